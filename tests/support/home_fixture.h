// An instance and one statement object per test, a temporary home, and the
// thread directory put back afterwards. StartedHomeTest starts the instance
// in local mode on the temporary home (with its db directory) first.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "core/instance.h"
#include "core/platform/paths.h"
#include "core/statement.h"
#include "exec/startup.h"
#include "instance_helpers.h"
#include "temp_home.h"

class HomeTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The start looks for its configuration file in the thread's directory:
        // the temporary home holds none.
        CwdChangeDir(home_.path().c_str());
        inst_ = CreateVelquorInstance();
        ASSERT_NE(inst_, nullptr);
        obj_ = NewVelquorObject(inst_);
        ASSERT_NE(obj_, nullptr);
    }
    void TearDown() override
    {
        if (obj_ != nullptr)
            FreeVelquorObject(obj_);
        if (inst_ != nullptr)
            DeleteInstance(inst_);
    }

    UserSlot *inst() { return inst_; }
    VELQUOR_OBJECT *obj() { return obj_; }
    std::string Status() { return obj_->status_text; }
    std::string ThreadDir() { return CwdGetDir(nullptr, 0); }

    // A fresh statement object of the started instance, in place of the first.
    void RenewObject()
    {
        FreeVelquorObject(obj_);
        obj_ = NewVelquorObject(inst_);
        ASSERT_NE(obj_, nullptr);
    }
    bool Start()
    {
        CwdChangeDir(home_.path().c_str());
        inst_->local_mode = 1;
        return StartVelquor(inst_, home_.path().c_str(), nullptr, nullptr) == inst_;
    }

    TempHome home_;

private:
    ThreadDirGuard dir_guard_;
    UserSlot *inst_ = nullptr;
    VELQUOR_OBJECT *obj_ = nullptr;
};

class StartedHomeTest : public HomeTest {
protected:
    void SetUp() override
    {
        HomeTest::SetUp();
        home_.mkdir("db");
        ASSERT_TRUE(Start()) << inst()->status_text;
        RenewObject();
    }
    // The path of a file of the default database.
    std::string Db(const std::string &rel) { return "db/default/" + rel; }
};
