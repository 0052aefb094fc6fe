// Failed LOGINs put their connection and address on hold; a LOGIN on hold is
// refused at once whatever its password where the thread serves others, and
// waits the hold out on a thread of its own; a name's failures lengthen the
// holds without holding back a client that has not failed. The time is a
// clock installed for the test, and a wait only moves it on.
#include <string>
#include <vector>

#include "login_fixture.h"
#include "security/login_throttle.h"

namespace {

constexpr int32_t kTypeLogin = 32;

int64_t g_now = 1000000;

std::vector<int64_t> g_waits;

int64_t TestClock()
{
    return g_now;
}

void RecordWait(int64_t ms)
{
    g_waits.push_back(ms);
    g_now += ms;
}

class LoginThrottleTest : public LoginTest {
protected:
    void SetUp() override
    {
        LoginTest::SetUp();
        AddUser("clerk", "pw2", "O");
        AddUser("ada", "pw3", "A", "Admin");
        g_now += 24 * 60 * 60 * 1000;  // past whatever an earlier test left
        SetLoginClock(TestClock);
        g_waits.clear();
        SetLoginSleeper(RecordWait);
    }
    void TearDown() override
    {
        SetLoginSleeper(nullptr);
        SetLoginClock(nullptr);
        LoginTest::TearDown();
    }
};

// As a server that polls all its connections on one thread serves them.
constexpr bool kSharedThread = true;

TEST_F(LoginThrottleTest, FailuresHoldTheConnectionLongerEachTimeUpToTheCap)
{
    ASSERT_EQ(LoginDelayBase(), 100);
    LoginClientScope client(0, 1, kSharedThread);
    const std::vector<int64_t> holds = {100, 200, 400, 800, 1600, 2000, 2000};
    for (size_t n = 0; n < holds.size(); ++n) {
        EXPECT_EQ(Exec("login clerk,guess" + std::to_string(n) + ";"), 0);
        EXPECT_EQ(Status(), "Login failed.");
        EXPECT_EQ(LoginHoldLeft(obj_), holds[n]) << "after failure " << n + 1;
        // On hold even the right password is refused, and the refusal does
        // not lengthen the hold.
        g_now += holds[n] - 1;
        EXPECT_EQ(Exec("login clerk,pw2;"), 0);
        EXPECT_EQ(Status(), "Login failed.");
        EXPECT_EQ(LoginHoldLeft(obj_), 1);
        g_now += 1;
    }
    // Another user's name on the same connection is held as long.
    EXPECT_EQ(Exec("login ada,guess;"), 0);
    EXPECT_EQ(LoginHoldLeft(obj_), 2000);
    EXPECT_EQ(Exec("login ada,pw3;"), 0);
    g_now += 2000;

    // Once the hold is over the right password goes through and clears it.
    EXPECT_EQ(Exec("login clerk,pw2;"), kTypeLogin) << Status();
    EXPECT_EQ(Exec("login clerk,guess;"), 0);
    EXPECT_EQ(LoginHoldLeft(obj_), 100);
    EXPECT_EQ(g_waits, std::vector<int64_t>{});
}

TEST_F(LoginThrottleTest, AThreadOfTheClientsOwnWaitsTheHoldOut)
{
    EXPECT_EQ(Exec("login clerk,guess;"), 0);
    EXPECT_EQ(Exec("login clerk,guess;"), 0);
    EXPECT_EQ(Exec("login clerk,pw2;"), kTypeLogin) << Status();
    EXPECT_EQ(g_waits, (std::vector<int64_t>{100, 200}));
}

TEST_F(LoginThrottleTest, FailuresUnderANameLengthenHoldsButDoNotLockItsOwnerOut)
{
    // Guesses at clerk's password, each on a connection of its own.
    for (int n = 0; n < 3; ++n) {
        VELQUOR_OBJECT *fresh = NewObject();
        EXPECT_EQ(Exec(fresh, "login Clerk,guess;"), 0);
        // The name compares without regard to case.
        EXPECT_EQ(LoginHoldLeft(fresh), 100 << n);
    }
    // Clerk herself, on a connection of hers, is answered at once.
    VELQUOR_OBJECT *own = NewObject();
    EXPECT_EQ(LoginHoldLeft(own), 0);
    EXPECT_EQ(Exec(own, "login clerk,pw2;"), kTypeLogin) << Status(own);
    EXPECT_EQ(Exec(NewObject(), "login ada,pw3;"), kTypeLogin);
    EXPECT_EQ(g_waits, std::vector<int64_t>{});
}

TEST_F(LoginThrottleTest, ConnectionsFromOneAddressShareTheHold)
{
    VELQUOR_OBJECT *first = NewObject();
    VELQUOR_OBJECT *second = NewObject();
    VELQUOR_OBJECT *other = NewObject();
    {
        LoginClientScope client(0x0200007F, 1, kSharedThread);
        EXPECT_EQ(Exec(first, "login ada,guess;"), 0);
    }
    {
        // A new connection from the same address is held back with the first.
        LoginClientScope client(0x0200007F, 2, kSharedThread);
        EXPECT_EQ(LoginHoldLeft(second), 100);
        EXPECT_EQ(Exec(second, "login clerk,pw2;"), 0);
        EXPECT_EQ(Status(second), "Login failed.");
    }
    {
        // Another address is not, not even for the name that was guessed at.
        LoginClientScope client(0x0100007F, 3, kSharedThread);
        EXPECT_EQ(LoginHoldLeft(other), 0);
        EXPECT_EQ(Exec(other, "login ada,pw3;"), kTypeLogin) << Status(other);
    }
    {
        // A statement object serving many connections holds none of them.
        LoginClientScope client(0x0300007F, 4, kSharedThread);
        EXPECT_EQ(LoginHoldLeft(first), 0);
    }
}

TEST_F(LoginThrottleTest, ABaseOfZeroTurnsTheHoldsOff)
{
    SetLoginDelayBase(0);
    for (int n = 0; n < 3; ++n)
        EXPECT_EQ(Exec("login clerk,guess;"), 0);
    EXPECT_EQ(LoginHoldLeft(obj_), 0);
    EXPECT_EQ(Exec("login clerk,pw2;"), kTypeLogin) << Status();
    SetLoginDelayBase(100);
}

}  // namespace
