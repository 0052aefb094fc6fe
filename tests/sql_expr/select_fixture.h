// Shared by the select-item tests: a query object whose FROM list is the
// expression fixture's, a compiler driver for one select item (the item's
// link in readable form, or the error), and the passes of the evaluator.
#pragma once
#include <gtest/gtest.h>

#include <list>
#include <string>

#include "core/statement.h"
#include "exec/query_result.h"
#include "expr_fixture.h"
#include "sql/select_compiler.h"
#include "sql/select_eval.h"
#include "sql/select_item.h"
#include "sql/select_token.h"

class SelectItemTest : public ExprTest {
protected:
    void SetUp() override
    {
        ExprTest::SetUp();
        query = AllocQueryObject(obj);
        ASSERT_NE(query, nullptr);
        query->FromList = from;
    }
    void TearDown() override
    {
        // The FROM list is the expression fixture's to release.
        query->FromList = nullptr;
        FreeQueryObject(obj, &query);
        ExprTest::TearDown();
    }

    struct CompiledItem {
        bool ok = false;
        SELECTITEM *item = nullptr;
        std::string text;     // the link in readable form
        std::string message;  // the last message reported
        TOKENCODE next = NOTOKEN;  // the token after the item
        std::string nextText;
    };

    // Compiles one select item as the select-list parser does: the first
    // token by GetSelectItemToken, then SelectItemExpression. update makes it
    // an UPDATE value. The item belongs to the query.
    CompiledItem CompileItem(const std::string &text, bool update = false)
    {
        texts_.push_back(text);
        CapturedMessages().clear();
        SetTokenInput(obj, texts_.back().c_str());
        ResetPartialEqualSlots(obj);
        query->DmlToken = update ? static_cast<uint8_t>(UPDATE) : 0;
        CompiledItem c;
        c.item = NewSelectItem(obj, &query->SelectItems);
        EXPECT_NE(c.item, nullptr);
        GetSelectItemToken(obj);
        c.ok = SelectItemExpression(obj, query, c.item) == 1;
        c.text = LinkText(c.item->Link);
        c.message = LastMessage();
        c.next = obj->locals.Token;
        c.nextText = obj->locals.TokenText;
        return c;
    }

    // A compiled item that passed the check pass against the FROM list.
    SELECTITEM *Checked(const std::string &text)
    {
        CompiledItem c = CompileItem(text);
        EXPECT_TRUE(c.ok) << text << ": " << c.message;
        if (!c.ok)
            return nullptr;
        int check = CheckSelectItem(obj, query, c.item, from);
        EXPECT_EQ(check, 1) << text << ": " << LastMessage();
        return check == 1 ? c.item : nullptr;
    }

    // The computing pass on the current records.
    int Compute(SELECTITEM *item, int64_t count = 1)
    {
        return EvalSelectItemLink(obj, query, item->Link, from, kEvaluateMode, 0, count);
    }

    QUERYRESULT *query = nullptr;

private:
    std::list<std::string> texts_;  // the lexer reads them in place
};
