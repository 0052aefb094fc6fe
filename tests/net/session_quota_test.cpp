// The server's session table under logins that never log out: one user's
// sessions give way to her newer ones, and ordinary users together cannot
// take the places kept for administrators.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/instance.h"
#include "core/platform/text.h"
#include "core/statement.h"
#include "exec/startup.h"
#include "net/session_tokens.h"
#include "security/session_quota.h"

namespace {

constexpr uint32_t kPeer = 0x0100007f;

class SessionQuotaTest : public testing::Test {
protected:
    void SetUp() override
    {
        inst_ = CreateVelquorInstance();
        ASSERT_NE(inst_, nullptr);
        obj_ = NewVelquorObject(inst_);
        ASSERT_NE(obj_, nullptr);
        CopyText(obj_->database_name, sizeof obj_->database_name, "default");
    }
    void TearDown() override
    {
        for (const std::string &token : tokens_)
            RevokeSessionToken(token.c_str());
        SetSessionsPerUser(kDefaultSessionsPerUser);
        FreeVelquorObject(obj_);
        DeleteInstance(inst_);
    }

    // A session for the user with the privilege letter; its token, or "".
    std::string Login(const std::string &user, char privilege)
    {
        CopyText(obj_->user_name, sizeof obj_->user_name, user.c_str());
        CopyText(obj_->password, sizeof obj_->password, "stored");
        obj_->privilege = privilege;
        char token[kSessionTokenSize] = {};
        if (!MakeSessionToken(obj_, kPeer, token))
            return "";
        tokens_.push_back(token);
        return token;
    }

    static bool Live(const std::string &token)
    {
        SessionIdentity id;
        return LookupSessionToken(kPeer, token.c_str(), &id);
    }

    UserSlot *inst_ = nullptr;
    VELQUOR_OBJECT *obj_ = nullptr;
    std::vector<std::string> tokens_;
};

TEST_F(SessionQuotaTest, AUsersNewSessionsEndHerOldestOnes)
{
    SetSessionsPerUser(3);
    std::vector<std::string> mine;
    for (int n = 0; n < 5; ++n) {
        mine.push_back(Login("quotaclerk", 'O'));
        ASSERT_FALSE(mine.back().empty());
    }
    const bool expected[] = {false, false, true, true, true};
    for (size_t n = 0; n < mine.size(); ++n)
        EXPECT_EQ(Live(mine[n]), expected[n]) << n;
    // Using a session keeps it: the least recently used one goes next.
    EXPECT_TRUE(Live(mine[2]));
    EXPECT_TRUE(Live(mine[3]));
    ASSERT_FALSE(Login("quotaclerk", 'O').empty());
    EXPECT_FALSE(Live(mine[4]));
    EXPECT_TRUE(Live(mine[2]));
    // Another user's sessions are not touched.
    std::string other = Login("owen", 'O');
    EXPECT_TRUE(Live(other));
    EXPECT_TRUE(Live(mine[3]));
}

TEST_F(SessionQuotaTest, OrdinaryUsersCannotFillThePlacesOfAdministrators)
{
    // Every account of the database logs in and stays.
    int refused_at = -1;
    for (int n = 0; n < 5000 && refused_at < 0; ++n)
        if (Login("u" + std::to_string(n), 'O').empty())
            refused_at = n;
    ASSERT_GE(refused_at, 0);
    EXPECT_TRUE(Login("late", 'o').empty());
    // The administrator and the superuser still log in.
    EXPECT_FALSE(Login("quorvane", 'A').empty());
    EXPECT_FALSE(Login("system", 'S').empty());
}

TEST(SessionRoom, DecidesByUserAndPrivilege)
{
    SetSessionsPerUser(0);
    EXPECT_EQ(SessionsPerUser(), kDefaultSessionsPerUser);
    const size_t cap = 4096;
    const size_t open = cap - kAdminSessionReserve;
    EXPECT_EQ(DecideSessionRoom(0, cap, 0, 'O'), SessionRoom::Take);
    EXPECT_EQ(DecideSessionRoom(open - 1, cap, 0, 'O'), SessionRoom::Take);
    EXPECT_EQ(DecideSessionRoom(open, cap, 0, 'O'), SessionRoom::Refuse);
    EXPECT_EQ(DecideSessionRoom(open, cap, 0, 'a'), SessionRoom::Take);
    EXPECT_EQ(DecideSessionRoom(cap - 1, cap, 0, 'S'), SessionRoom::Take);
    EXPECT_EQ(DecideSessionRoom(cap, cap, 0, 'S'), SessionRoom::Refuse);
    EXPECT_EQ(DecideSessionRoom(cap, cap, kDefaultSessionsPerUser, 'O'), SessionRoom::ReplaceOldest);
    EXPECT_EQ(DecideSessionRoom(10, cap, kDefaultSessionsPerUser - 1, 'O'), SessionRoom::Take);
}

}  // namespace
