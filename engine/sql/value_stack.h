// The operand stack of the value evaluators (field formulas, INSERT values):
// cells of an evaluation stack (postfix_link.h) with every push checked
// against the depth and every operator's operands checked before they are
// read, so that no evaluation writes above the stack or reads below it.
#pragma once
#include <cstdint>

#include "core/reporter.h"
#include "sql/postfix_link.h"

class ValueStack {
public:
    // noValue: the message when an operator, or the end, finds no value.
    ValueStack(VELQUOR_OBJECT *obj, EVALCELL *cells, const char *noValue)
        : obj_(obj), cells_(cells), size_(EvalStackSize()), noValue_(noValue)
    {
    }

    // False after a report when the stack is full.
    bool Push(int64_t kind, double value, const char *text)
    {
        if (top_ + 1 >= size_)
            return Fail("EvalPostLink: Expression too complex for the evaluation stack.");
        EVALCELL &cell = cells_[++top_];
        cell.kind = kind;
        cell.value = value;
        cell.text = text;
        cell.setList = nullptr;
        return true;
    }

    // True when n values are there, else false after the no-value message.
    bool Has(int64_t n) { return top_ + 1 >= n || Fail(noValue_); }

    // The top cell (Has(1) first); Pop takes it off and leaves it readable
    // until the next push.
    EVALCELL &Top() { return cells_[top_]; }
    EVALCELL &Pop() { return cells_[top_--]; }

    bool Fail(const char *text)
    {
        ReportMessage(obj_, nullptr, text, kTitleSql, kMsgInfo);
        return false;
    }

private:
    VELQUOR_OBJECT *obj_;
    EVALCELL *cells_;
    int64_t size_;
    const char *noValue_;
    int64_t top_ = -1;
};
