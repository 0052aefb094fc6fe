// Generated statements run by two ordinary users over the same table: one
// of them has had one field withheld by REVOKE SELECT. Every statement that
// names the field anywhere (select list, WHERE, GROUP BY, ORDER BY, a
// sub-select, an UPDATE value) must be refused to her; every other one must
// give her exactly what it gives the table's owner.
#include <cctype>
#include <random>
#include <string>
#include <vector>

#include "exec/query_result.h"
#include "exec/result_api.h"
#include "login_fixture.h"

namespace {

// Three sessions take part: the fixture's own, which does the revoking, owen, who makes and fills
// both tables, and clerk, who lacks field c of t. Owen's answers serve as the expected ones, so no
// result has to be worked out by hand.
class WithheldFieldGeneratedTest : public LoginTest, public testing::WithParamInterface<unsigned> {
protected:
    void SetUp() override
    {
        LoginTest::SetUp();
        AddUser("owen", "owenpw1", "O");
        AddUser("clerk", "clerkpw1", "O");
        ASSERT_GT(Exec("login quorvane,tolvibe;"), 0) << Status();
        owen_ = NewObject();
        ASSERT_GT(Exec(owen_, "login owen,owenpw1;"), 0) << Status(owen_);
        clerk_ = NewObject();
        ASSERT_GT(Exec(clerk_, "login clerk,clerkpw1;"), 0) << Status(clerk_);
        ASSERT_GT(Exec(owen_, "create table t (a number(5), b char(10), c char(10), d number(6,2));"), 0);
        ASSERT_GT(Exec(owen_, "create table u (a number(5), e char(10));"), 0);
        // The remainders make values repeat, so that grouping, DISTINCT and equality have
        // something to work on: b runs over b0 to b6, c over c0 to c4, and d from 3.5 to 90.5. In
        // u the field a runs from 0 to 10, so a join on a finds two or three rows of u for the
        // rows 1 to 10 of t and none for the others.
        for (int i = 1; i <= 30; ++i) {
            ASSERT_GT(Exec(owen_, "insert into t values (" + std::to_string(i) + ", 'b" + std::to_string(i % 7) +
                                      "', 'c" + std::to_string(i % 5) + "', " + std::to_string(i * 3) + ".5);"),
                      0)
                << Status(owen_);
            ASSERT_GT(Exec(owen_, "insert into u values (" + std::to_string(i % 11) + ", 'e" + std::to_string(i % 3) +
                                      "');"),
                      0);
        }
        // The test rolls back after each statement, so the rows must be committed first or they
        // would go too.
        ASSERT_GT(Exec(owen_, "commit;"), 0);
        ASSERT_GT(Exec("revoke select c from t from clerk;"), 0) << Status();
    }

    // The rows of o's last statement, or its failure.
    static std::string Answer(VELQUOR_OBJECT *o, int32_t type)
    {
        // The test recognizes a refusal by this prefix, so the two must change together.
        if (type == 0)
            return "failed: " + Status(o);
        // The status text is part of the answer, so statements that leave no rows, such as UPDATE
        // and DELETE, are compared by it.
        std::string out = Status(o) + "\n";
        QUERYRESULT *q = o->ResultQuery;
        if (q == nullptr)
            return out;
        for (QUERYITEMSLIST *row = GetTopRow(q); row != nullptr; row = GetNextRow(q)) {
            // A row is the head of a linked list of its columns. A NULL value is written like an
            // empty one, so the two can't be told apart here.
            for (const recordinfo *column = row; column != nullptr; column = column->next)
                out += std::string(column->value != nullptr ? column->value : "") + ",";
            out += "\n";
        }
        return out;
    }

    VELQUOR_OBJECT *owen_ = nullptr;
    VELQUOR_OBJECT *clerk_ = nullptr;
};

// Whether the statement names field c (bare or qualified), outside quotes.
bool NamesC(const std::string &text)
{
    // A c counts only when neither neighbour is a letter or digit. In "select count(*) from t
    // where t.c = 'c3';" those in select and count are passed over, the one after the dot is
    // found, and the quoted one would not have counted.
    bool quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\'')
            quoted = !quoted;
        if (quoted || text[i] != 'c')
            continue;
        const bool starts = i == 0 || !std::isalnum(static_cast<unsigned char>(text[i - 1]));
        const bool ends = i + 1 == text.size() || !std::isalnum(static_cast<unsigned char>(text[i + 1]));
        if (starts && ends)
            return true;
    }
    return false;
}

TEST_P(WithheldFieldGeneratedTest, AStatementNamingTheFieldIsRefusedAndNoOtherAnswerChanges)
{
    // The seed fixes the sequence of draws, so a failing statement comes up again when the same
    // build is run again.
    std::mt19937 random(GetParam());
    const std::vector<std::string> fields = {"a", "b", "c", "d", "t.a", "t.b", "t.c", "t.d"};
    auto field = [&] { return fields[random() % fields.size()]; };
    auto condition = [&] {
        const std::string f = field();
        // The last letter is the bare field name, with or without "t." before it; a and d are the
        // number fields and take unquoted values.
        const bool number = f.back() == 'a' || f.back() == 'd';
        // Texts are made like the stored ones, such as 'b3', so that conditions can match rows.
        // For c the values 'c5' and 'c6' match none.
        const std::string value = number ? std::to_string(random() % 40)
                                         : "'" + std::string(1, f.back()) + std::to_string(random() % 7) + "'";
        switch (random() % 6) {
        case 0: return f + " = " + value;
        case 1: return f + " > " + value;
        case 2: return number ? f + " between 3 and 20" : f + " like '" + std::string(1, f.back()) + "%'";
        case 3: return f + " in (" + value + ", " + value + ")";
        case 4: return "not " + f + " = " + value;
        default: return f + " <> " + value;
        }
    };
    int refused = 0;
    int answered = 0;
    for (int step = 0; step < 300; ++step) {
        // About a third of the statements get no condition, a third one and a third two. It is
        // drawn before the kind of statement, so the join below leaves it unused and draws its
        // own.
        const std::string where =
            random() % 3 != 0 ? " where " + condition() + (random() % 2 != 0 ? " and " + condition() : "") : "";
        std::string text;
        switch (random() % 9) {
        case 0: text = "select " + field() + " from t" + where + ";"; break;
        case 1: text = "select " + field() + ", " + field() + " from t" + where + ";"; break;
        case 2: text = "select " + field() + ", count(*) from t" + where + " group by " + field() + ";"; break;
        case 3: text = "select distinct " + field() + " from t" + where + ";"; break;
        case 4: text = "select t.a, u.e from t, u where t.a = u.a and " + condition() + ";"; break;
        case 5: text = "select u.e from u where u.a in ((select " + field() + " from t" + where + "));"; break;
        // A field on the right of the assignment is read as well, so c there must be refused
        // although only b is written.
        case 6: text = "update t set b = " + (random() % 2 != 0 ? field() : std::string("'zz'")) + where + ";"; break;
        case 7: text = "delete from t" + where + ";"; break;
        default: text = "select " + field() + " from t" + where + " order by " + field() + ";"; break;
        }
        const std::string hers = Answer(clerk_, Exec(clerk_, text));
        // Undoes an UPDATE or DELETE, so that the owner's run and the next steps start from the
        // same rows.
        Exec(clerk_, "rollback;");
        if (NamesC(text)) {
            EXPECT_EQ(hers.rfind("failed: ", 0), 0u) << text << "\n" << hers;
            ++refused;
            continue;
        }
        const std::string owners = Answer(owen_, Exec(owen_, text));
        Exec(owen_, "rollback;");
        // Failures are compared too: a statement refused to both with the same status passes and
        // counts as answered.
        EXPECT_EQ(hers, owners) << text;
        ++answered;
    }
    // Both kinds came up often enough to mean something.
    EXPECT_GT(refused, 50);
    EXPECT_GT(answered, 50);
}

// Each seed runs its own 300 statements on a newly set up fixture.
INSTANTIATE_TEST_SUITE_P(Seeds, WithheldFieldGeneratedTest, testing::Values(20261216u, 5u));

}  // namespace
