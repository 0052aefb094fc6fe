// A WHERE whose top-level OR repeats one join equality in every branch, as
// in "(p.k = l.k AND ...) OR (p.k = l.k AND ...)", holds only where that
// equality does: the split hands it out as a conjunct of its own (before the
// OR, which stays whole), so that a join can be keyed on it. So is a truth of
// one table that every branch repeats, so that the table's records are
// tested on it. An equality some branch lacks is not handed out.
//
// Of the terms of one table that are not shared, the split hands out the
// OR of each branch's AND of them, when every branch has some: the
// alternatives a record of that table must pass.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "sql/postfix_link.h"
#include "sql/tokens.h"
#include "sql/where_conjuncts.h"
#include "store/table_object.h"

namespace {

// Three tables a, b, c of three number fields x, y, z, and a link built from
// a postfix text over them ("a.x b.x = 1 a.y = AND"), its nodes bound as the
// check pass binds them.
class PostfixFixture {
public:
    PostfixFixture()
    {
        for (int t = 0; t < 3; ++t) {
            tables_.push_back(std::make_unique<TABLEOBJECT>());
            for (int f = 0; f < 3; ++f) {
                fields_.push_back(std::make_unique<recordinfo>());
                fields_.back()->type = 'N';
                fields_.back()->table = tables_.back().get();
            }
        }
    }

    POSTFIXLINK *Link(const std::string &postfix)
    {
        nodes_.clear();
        texts_.clear();
        std::istringstream in(postfix);
        for (std::string word; in >> word;) {
            nodes_.push_back(std::make_unique<POSTFIXLINK>());
            texts_.push_back(word);
            POSTFIXLINK *node = nodes_.back().get();
            if (word.size() == 3 && word[1] == '.') {
                const int t = word[0] - 'a';
                const int f = word[2] - 'x';
                node->kind = IDENTIFIER_DOT_IDENTIFIER;
                node->resolvedAs = kLinkBoundField;
                node->table = tables_[static_cast<size_t>(t)].get();
                node->field = fields_[static_cast<size_t>(t * 3 + f)].get();
            } else if (word == "=") {
                node->kind = EQ;
            } else if (word == "<") {
                node->kind = LESSTHAN;
            } else if (word == "AND") {
                node->kind = AND;
            } else if (word == "OR") {
                node->kind = OR;
            } else if (word == "NOT") {
                node->kind = NOT;
            } else {
                node->kind = NUMBER;
                node->value = std::stod(word);
            }
            if (nodes_.size() > 1)
                nodes_[nodes_.size() - 2]->next = node;
        }
        return nodes_.empty() ? nullptr : nodes_.front().get();
    }

    // A conjunct as the postfix words of its nodes.
    std::string Text(const WhereConjunct &c) const
    {
        std::string out;
        bool in = false;
        for (size_t i = 0; i < nodes_.size(); ++i) {
            if (nodes_[i].get() == c.first)
                in = true;
            if (in)
                out += (out.empty() ? "" : " ") + texts_[i];
            if (nodes_[i].get() == c.last)
                break;
        }
        return out;
    }

    // The letter of a table.
    char TableName(const TABLEOBJECT *table) const
    {
        for (size_t t = 0; t < tables_.size(); ++t)
            if (tables_[t].get() == table)
                return static_cast<char>('a' + t);
        return '?';
    }

private:
    std::vector<std::unique_ptr<TABLEOBJECT>> tables_;
    std::vector<std::unique_ptr<recordinfo>> fields_;
    std::vector<std::unique_ptr<POSTFIXLINK>> nodes_;
    std::vector<std::string> texts_;
};

struct SplitCase {
    const char *title;
    const char *postfix;
    std::vector<std::string> conjuncts;  // in the order the split gives them
};

TEST(WhereSplit, AJoinEqualityInEveryBranchOfAnOrIsAConjunctOfItsOwn)
{
    const SplitCase cases[] = {
        {"shared, first in each branch",
         "a.x b.x = a.y 1 = AND a.x b.x = a.y 2 = AND OR",
         {"a.x b.x =", "a.x b.x = a.y 1 = AND a.x b.x = a.y 2 = AND OR"}},
        {"shared in different positions, three branches",
         "a.y 1 = a.x b.x = AND a.x b.x = a.y 2 = AND OR b.z 3 < a.z 1 = AND a.x b.x = AND OR",
         {"a.x b.x =", "a.y 1 = a.x b.x = AND a.x b.x = a.y 2 = AND OR b.z 3 < a.z 1 = AND a.x b.x = AND OR"}},
        {"a branch that is the equality alone",
         "a.x b.x = a.y 1 = AND a.x b.x = OR",
         {"a.x b.x =", "a.x b.x = a.y 1 = AND a.x b.x = OR"}},
        {"an OR among other conjuncts",
         "c.z 5 = a.x b.x = a.y 1 = AND a.x b.x = a.z 2 = AND OR AND",
         {"c.z 5 =", "a.x b.x =", "a.x b.x = a.y 1 = AND a.x b.x = a.z 2 = AND OR"}},
        {"two shared equalities, in the first branch's order",
         "a.x b.x = b.y c.y = AND a.y 1 = AND b.y c.y = a.x b.x = AND OR",
         {"a.x b.x =", "b.y c.y =", "a.x b.x = b.y c.y = AND a.y 1 = AND b.y c.y = a.x b.x = AND OR"}},
        {"an OR inside a branch",
         "a.x b.x = a.y 1 = a.y 2 = OR AND a.x b.x = a.z 3 = AND OR",
         {"a.x b.x =", "a.x b.x = a.y 1 = a.y 2 = OR AND a.x b.x = a.z 3 = AND OR"}},
        {"one branch lacks it",
         "a.x b.x = a.y 1 = AND a.y 2 = OR",
         {"a.x b.x = a.y 1 = AND a.y 2 = OR"}},
        {"the branches join other fields",
         "a.x b.x = a.y 1 = AND a.x b.y = a.y 2 = AND OR",
         {"a.x b.x = a.y 1 = AND a.x b.y = a.y 2 = AND OR"}},
        {"the same equality written the other way round",
         "a.x b.x = a.y 1 = AND b.x a.x = a.y 2 = AND OR",
         {"a.x b.x = a.y 1 = AND b.x a.x = a.y 2 = AND OR"}},
        {"an equality within one table",
         "a.x a.y = b.y 1 = AND a.x a.y = b.y 2 = AND OR",
         {"a.x a.y =", "a.x a.y = b.y 1 = AND a.x a.y = b.y 2 = AND OR"}},
        {"a comparison with a constant",
         "a.x 1 = a.y 1 = AND a.x 1 = a.y 2 = AND OR",
         {"a.x 1 =", "a.x 1 = a.y 1 = AND a.x 1 = a.y 2 = AND OR"}},
        {"a shared term of one table beside a shared equality, as the first branch orders them",
         "b.z 3 < a.x b.x = AND a.y 1 = AND a.x b.x = b.z 3 < AND OR",
         {"b.z 3 <", "a.x b.x =", "b.z 3 < a.x b.x = AND a.y 1 = AND a.x b.x = b.z 3 < AND OR"}},
        {"the same field against other constants",
         "a.x 1 = a.y 1 = AND a.x 2 = a.y 1 = AND OR",
         {"a.y 1 =", "a.x 1 = a.y 1 = AND a.x 2 = a.y 1 = AND OR"}},
        {"a bare column is no truth: OR and AND read its value differently",
         "a.z a.y 1 = AND a.z a.y 2 = AND OR",
         {"a.z a.y 1 = AND a.z a.y 2 = AND OR"}},
        {"an OR under NOT",
         "a.x b.x = a.y 1 = AND a.x b.x = OR NOT",
         {"a.x b.x = a.y 1 = AND a.x b.x = OR NOT"}},
    };
    for (const SplitCase &c : cases) {
        SCOPED_TRACE(c.title);
        PostfixFixture fixture;
        std::vector<std::string> got;
        for (const WhereConjunct &conjunct : SplitWhereConjuncts(fixture.Link(c.postfix)))
            got.push_back(fixture.Text(conjunct));
        EXPECT_EQ(got, c.conjuncts);
    }
}

struct AlternativesCase {
    const char *title;
    const char *postfix;
    // Per table with alternatives, in the first branch's order: "a: t1 & t2 | t3".
    std::vector<std::string> alternatives;
};

TEST(WhereSplit, EachTablesTermsInEveryBranchOfAnOrAreItsAlternatives)
{
    const AlternativesCase cases[] = {
        {"terms of both tables in both branches",
         "a.x b.x = a.y 1 = AND b.z 2 = AND a.x b.x = a.y 2 = AND b.z 3 < AND OR",
         {"a: a.y 1 = | a.y 2 =", "b: b.z 2 = | b.z 3 <"}},
        {"a branch without a term of b",
         "a.y 1 = b.z 2 = AND a.y 2 = OR",
         {"a: a.y 1 = | a.y 2 ="}},
        {"several terms in a branch, and a term every branch shares left out",
         "a.y 1 = a.z 1 = AND a.x 4 < AND a.y 1 = a.z 2 = AND OR",
         {"a: a.z 1 = & a.x 4 < | a.z 2 ="}},
        {"terms all shared",
         "a.y 1 = b.z 1 = AND a.y 1 = b.z 1 = AND OR",
         {}},
        {"NOT and an inner OR as terms",
         "a.y 1 = NOT b.z 1 = AND a.y 2 = a.z 3 = OR b.z 2 = AND OR",
         {"a: a.y 1 = NOT | a.y 2 = a.z 3 = OR", "b: b.z 1 = | b.z 2 ="}},
        {"a term of two tables is no table's",
         "a.y b.y < a.z 1 = AND a.z 2 = b.x c.x = AND OR",
         {"a: a.z 1 = | a.z 2 ="}},
        {"three branches, the last without a",
         "a.y 1 = b.y 1 = AND a.y 2 = b.y 2 = AND b.y 3 = OR OR",
         {"b: b.y 1 = | b.y 2 = | b.y 3 ="}},
        {"a bare column as a branch",
         "a.z a.y 1 = OR",
         {}},
        {"an OR under NOT",
         "a.y 1 = a.y 2 = OR NOT",
         {}},
    };
    for (const AlternativesCase &c : cases) {
        SCOPED_TRACE(c.title);
        PostfixFixture fixture;
        std::vector<TableAlternatives> alternatives;
        SplitWhereConjuncts(fixture.Link(c.postfix), &alternatives);
        std::vector<std::string> got;
        for (const TableAlternatives &a : alternatives) {
            std::string text = std::string(1, fixture.TableName(a.table)) + ":";
            for (size_t b = 0; b < a.branches.size(); ++b)
                for (size_t t = 0; t < a.branches[b].size(); ++t)
                    text += std::string(t > 0 ? " &" : b > 0 ? " |" : "") + " " + fixture.Text(a.branches[b][t]);
            got.push_back(text);
        }
        EXPECT_EQ(got, c.alternatives);
    }
}

}  // namespace
