// Failed LOGINs slow the next ones down, per statement object and per user,
// and a successful one clears the count. The waits are recorded by a sleeper
// installed for the test instead of being slept.
#include <string>
#include <vector>

#include "login_fixture.h"
#include "security/login_throttle.h"

namespace {

constexpr int32_t kTypeLogin = 32;

std::vector<int64_t> g_waits;

void RecordWait(int64_t ms)
{
    g_waits.push_back(ms);
}

class LoginThrottleTest : public LoginTest {
protected:
    void SetUp() override
    {
        LoginTest::SetUp();
        AddUser("clerk", "pw2", "O");
        AddUser("ada", "pw3", "A", "Admin");
        g_waits.clear();
        SetLoginSleeper(RecordWait);
    }
    void TearDown() override
    {
        SetLoginSleeper(nullptr);
        LoginTest::TearDown();
    }

    // Waits recorded since the last call.
    static std::vector<int64_t> Waits()
    {
        std::vector<int64_t> out;
        out.swap(g_waits);
        return out;
    }
};

using Ms = std::vector<int64_t>;

TEST_F(LoginThrottleTest, FailuresOnOneConnectionGrowTheWaitUpToTheCap)
{
    ASSERT_EQ(LoginDelayBase(), 100);
    for (int n = 0; n < 7; ++n) {
        EXPECT_EQ(Exec("login clerk,guess" + std::to_string(n) + ";"), 0);
        EXPECT_EQ(Status(), "Login failed.");
    }
    EXPECT_EQ(Waits(), (Ms{100, 200, 400, 800, 1600, 2000}));

    // Another user's name on the same connection waits as long.
    EXPECT_EQ(Exec("login ada,guess;"), 0);
    EXPECT_EQ(Waits(), Ms{2000});

    // The right password waits too, then clears the count.
    EXPECT_EQ(Exec("login clerk,pw2;"), kTypeLogin) << Status();
    EXPECT_EQ(Waits(), Ms{2000});
    EXPECT_EQ(Exec("login clerk,pw2;"), kTypeLogin) << Status();
    EXPECT_EQ(Waits(), Ms{});
}

TEST_F(LoginThrottleTest, FailuresForOneUserFollowHerToEveryConnection)
{
    for (int n = 0; n < 3; ++n) {
        VELQUOR_OBJECT *fresh = NewObject();
        EXPECT_EQ(Exec(fresh, "login Clerk,guess;"), 0);
    }
    EXPECT_EQ(Waits(), (Ms{100, 200}));
    // The name compares without regard to case; another user is not slowed.
    EXPECT_EQ(LoginFailureDelay(NewObject(), "clerk"), 400);
    EXPECT_EQ(LoginFailureDelay(NewObject(), "ada"), 0);
    EXPECT_EQ(Exec(NewObject(), "login ada,pw3;"), kTypeLogin);
    EXPECT_EQ(Waits(), Ms{});
}

TEST_F(LoginThrottleTest, ABaseOfZeroTurnsTheWaitsOff)
{
    SetLoginDelayBase(0);
    for (int n = 0; n < 3; ++n)
        EXPECT_EQ(Exec("login clerk,guess;"), 0);
    SetLoginDelayBase(100);
    EXPECT_EQ(Waits(), Ms{});
}

}  // namespace
