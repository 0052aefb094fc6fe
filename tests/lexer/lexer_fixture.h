// A statement object of its own for every lexer test, and a sink that
// catches the message boxes the lexer's reports would show.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "core/instance.h"
#include "core/platform/text.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "exec/startup.h"
#include "sql/lexer.h"
#include "sql/tokens.h"

struct CaughtBox {
    int count = 0;
    std::string title;
    std::string message;
    int type = -1;
};

class LexerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        inst_ = CreateVelquorInstance();
        ASSERT_NE(inst_, nullptr);
        obj_ = NewVelquorObject(inst_);
        ASSERT_NE(obj_, nullptr);
        ASSERT_NE(InitCharClass(), 0);
        caught_ = CaughtBox{};
    }

    void TearDown() override
    {
        SetMessageBoxSink(nullptr);
        DeleteInstance(inst_);
    }

    // Lets reports reach the message box, where the test reads them.
    void CatchMessageBoxes()
    {
        inst_->messages_disabled = 0;
        inst_->console_flag = 0;
        SetMessageBoxSink([](const char *title, const char *message, int type) {
            ++caught_.count;
            caught_.title = title;
            caught_.message = message;
            caught_.type = type;
            return 1;
        });
    }

    LEXLOCALS &lx() { return obj_->locals; }
    std::string Status() { return GetSqlErrorText(obj_); }

    UserSlot *inst_ = nullptr;
    VELQUOR_OBJECT *obj_ = nullptr;
    static inline CaughtBox caught_;
};
