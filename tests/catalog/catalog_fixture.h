// A started instance (local mode) on a temporary home with its db directory,
// one statement object on it, and the thread directory put back afterwards.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "core/instance.h"
#include "core/platform/paths.h"
#include "core/platform/text.h"
#include "core/startup.h"
#include "core/statement.h"
#include "temp_home.h"

class CatalogTest : public testing::Test {
protected:
    void SetUp() override
    {
        CwdGetDir(saved_dir_, sizeof saved_dir_);
        home_.mkdir("db");
        CwdChangeDir(home_.path().c_str());
        inst_ = CreateVelquorInstance();
        ASSERT_NE(inst_, nullptr);
        inst_->local_mode = 1;
        // A successful start returns the instance itself; anything else fails here with the status
        // text.
        ASSERT_EQ(StartVelquor(inst_, home_.path().c_str(), nullptr, nullptr), inst_) << inst_->status_text;
        obj_ = NewVelquorObject(inst_);
        ASSERT_NE(obj_, nullptr);
    }
    void TearDown() override
    {
        // TearDown also runs when SetUp stopped at a failed assertion, so either pointer may still
        // be null. The object goes before the instance it was made on.
        if (obj_ != nullptr)
            FreeVelquorObject(obj_);
        if (inst_ != nullptr)
            DeleteInstance(inst_);
        // Done before home_ is destroyed, so the thread directory no longer points into the
        // temporary home by then.
        CwdChangeDir(saved_dir_);
    }

    UserSlot *inst() { return inst_; }
    VELQUOR_OBJECT *obj() { return obj_; }
    std::string Status() { return obj_->status_text; }
    std::string ThreadDir() { return CwdGetDir(nullptr, 0); }
    // Puts user and privilege straight into the statement object, without running a login.
    void SetUser(const char *name, char privilege)
    {
        CopyText(obj_->user_name, sizeof obj_->user_name, name);
        obj_->privilege = privilege;
    }

    TempHome home_;

private:
    char saved_dir_[kThreadDirSize];
    UserSlot *inst_ = nullptr;
    VELQUOR_OBJECT *obj_ = nullptr;
};
