// Shared by the expression tests: two tables in a temporary home opened
// through the record store and put in a FROM list, a compiler driver that
// returns the link in a readable form (or the error and its column), and an
// evaluator driver over the records.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../store/store_fixture.h"
#include "core/heap.h"
#include "sql/condition_eval.h"
#include "sql/from_list.h"
#include "sql/lexer.h"
#include "sql/postfix_link.h"
#include "sql/tokens.h"
#include "sql/where_compiler.h"
#include "store/table_object.h"

// A link written out: each node by its token name, with what it carries in
// brackets, separated by blanks; set elements and function arguments in
// braces, elements divided by '|'.
inline std::string LinkText(const POSTFIXLINK *link)
{
    std::string out;
    for (const POSTFIXLINK *n = link; n != nullptr; n = n->next) {
        if (!out.empty())
            out += ' ';
        out += TokenName(static_cast<int32_t>(n->kind));
        switch (n->kind) {
        case IDENTIFIER:
        case RECNO:
            out += std::string("[") + n->fieldName + "]";
            break;
        case IDENTIFIER_DOT_IDENTIFIER:
        case STRING_DOT_IDENTIFIER:
        case IDENTIFIER_DOT_RECORDNUMBER:
        case STRING_DOT_RECORDNUMBER:
            out += std::string("[") + n->qualifier + "." + n->fieldName;
            if (n->remote)
                out += std::string("@") + n->host;
            out += "]";
            break;
        case NUMBER:
        case STRING:
        case NUMBER_STRING:
            out += std::string("[") + (n->text != nullptr ? n->text : "") + "]";
            break;
        default:
            break;
        }
        if (n->args != nullptr)
            out.append("{").append(LinkText(n->args)).append("}");
        if (n->setList != nullptr) {
            out += "{";
            for (const POSTFIXLINK *e = n->setList; e != nullptr; e = e->nextElement) {
                if (e != n->setList)
                    out += "|";
                out += LinkText(e);
            }
            out += "}";
        }
    }
    return out;
}

class ExprTest : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        TableSpec emp;
        emp.fields = {{"NAME", 'C', 10}, {"AGE", 'N', 3},  {"SALARY", 'N', 8, 2},
                      {"BORN", 'D', 8},  {"CODE", 'C', 8}, {"KIND", 'E', 4}};
        emp.records = {
            Image(emp, ' ', {"  Smith", " 35", " 1000.50", "20240105", "abc123", "x"}),
            Image(emp, ' ', {"jones", "  0", "  200.00", "20240315", "xxABCxx", ""}),
            Image(emp, ' ', {"", " -7", "   -5.00", "", "", ""}),
            Image(emp, ' ', {"Brown", "  7", "    0.00", "19991231", "ab", "y"}),
        };
        empPath = Write("emp", BuildTableFile(emp));
        TableSpec dept;
        dept.fields = {{"DNAME", 'C', 10}, {"AGE", 'N', 3}, {"DNO", 'N', 2}};
        dept.records = {Image(dept, ' ', {"sales", " 40", " 1"})};
        deptPath = Write("dept", BuildTableFile(dept));
        ASSERT_NE(AddFromTable(obj, &from, empPath.c_str(), "", 0), nullptr);
        emp_ = from->table;
        ASSERT_NE(emp_, nullptr);
        ASSERT_NE(emp_->GoToEx(1), nullptr);
    }
    void TearDown() override
    {
        for (POSTFIXLINK *&link : links_)
            FreeExpressionLink(&link);
        FreeFromList();
        StoreTest::TearDown();
    }

    void FreeFromList()
    {
        while (from != nullptr) {
            FROMLISTENTRY *next = from->next;
            FreeFromTableEntry(from);
            from = next;
        }
    }

    // Adds dept to the FROM list (for ambiguity and qualified names).
    void AddDept()
    {
        ASSERT_NE(AddFromTable(obj, &from, deptPath.c_str(), "", 0), nullptr);
        ASSERT_NE(from->next->table->GoToEx(1), nullptr);
    }

    struct Compiled {
        bool ok = false;
        POSTFIXLINK *link = nullptr;
        std::string text;     // LinkText of the link
        std::string message;  // the last message reported
        int32_t column = 0;   // where the lexer stood after the compile
    };

    // Compiles a condition as a WHERE clause reads it: first token by
    // GetWhereToken, then WhereStatement. The link is freed by the fixture.
    Compiled Compile(const std::string &condition)
    {
        texts_.push_back(condition);
        CapturedMessages().clear();
        SetTokenInput(obj, texts_.back().c_str());
        ResetPartialEqualSlots(obj);
        GetWhereToken(obj);
        Compiled c;
        c.ok = WhereStatement(obj, &c.link);
        links_.push_back(c.link);
        c.text = LinkText(c.link);
        c.column = GetTokenColumn(obj);
        if (!CapturedMessages().empty()) {
            const std::string &m = CapturedMessages().back();
            c.message = m.substr(m.find('|') + 1);
        }
        return c;
    }

    // Frees a link Compile made before the fixture would.
    void Release(POSTFIXLINK *link)
    {
        for (POSTFIXLINK *&l : links_)
            if (l == link)
                FreeExpressionLink(&l);
    }

    // Check mode then evaluate mode on records 1 .. 4 of emp: the results,
    // or {check result} when the check did not pass.
    std::vector<int> Truth(const std::string &condition)
    {
        Compiled c = Compile(condition);
        EXPECT_TRUE(c.ok) << condition << ": " << c.message;
        if (!c.ok)
            return {-9};
        int check = EvalPostLink(obj, nullptr, c.link, from, kCheckMode);
        if (check != 1)
            return {check};
        std::vector<int> out;
        for (int64_t n = 1; n <= 4; ++n) {
            EXPECT_NE(emp_->GoToEx(n), nullptr);
            out.push_back(EvalPostLink(obj, nullptr, c.link, from, kEvaluateMode));
        }
        return out;
    }

    // The last message reported, without its title.
    std::string LastMessage() const
    {
        if (CapturedMessages().empty())
            return "";
        const std::string &m = CapturedMessages().back();
        return m.substr(m.find('|') + 1);
    }

    // Blocks in use in the statement object's heap.
    int InUse() const
    {
        int n = 0;
        for (VeshHeap *pool = obj->heap; pool != nullptr; pool = pool->nextheap)
            for (VeshBlock *b = pool->allocated_pool; b != nullptr; b = b->next)
                ++n;
        return n;
    }

    std::string empPath;
    std::string deptPath;
    FROMLISTENTRY *from = nullptr;
    TABLEOBJECT *emp_ = nullptr;

private:
    std::vector<std::string> texts_;  // the lexer reads them in place
    std::vector<POSTFIXLINK *> links_;
};
