// The 22 TPC-H-like queries of the benchmark (tests/support/tpch_data.h)
// over a small copy of its data, here and in SQLite: each query's rows must
// agree, as a list where the query orders them totally, else as a multiset.
// Each query runs with the indexes the benchmark makes (keys and join keys)
// and without any index, since an index may change how a statement reads
// and never what it answers.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <tuple>
#include <vector>

#include "select_fixture.h"
#include "sqlite_rows.h"
#include "tpch_data.h"

namespace {

using Case = std::tuple<int, bool>;  // the query's place in tpch::Queries(), with indexes

class TpchQueriesTest : public SqlitePeerTest<SelectFixture>, public ::testing::WithParamInterface<Case> {
protected:
    void SetUp() override
    {
        SqlitePeerTest<SelectFixture>::SetUp();
        // Plain scans of up to eight tables in written order multiply their
        // record counts past any test's time; every query here orders by a
        // total key, so its rows and their order are checked against
        // SQLite's as planned, with and without indexes.
        against_plain_scans_ = false;
    }

    void Load(bool indexes)
    {
        for (const tpch::Table &t : tpch::Generate(tpch::SmallSizes())) {
            std::vector<Field> fields;
            std::string create = std::string("create table ") + t.name + " (";
            std::string insert = std::string("insert into ") + t.name + " values (";
            for (size_t f = 0; f < t.columns.size(); ++f) {
                const tpch::Column &c = t.columns[f];
                fields.push_back({c.name, c.type, c.width, c.decimals});
                create += std::string(f > 0 ? ", " : "") + c.name + " " + tpch::SqliteType(c);
                insert += f > 0 ? ", ?" : "?";
            }
            std::vector<std::string> records;
            for (const auto &row : t.rows)
                records.push_back(tpch::FixedRecord(t, row));
            ASSERT_NO_FATAL_FAILURE(MakeTable(t.name, fields, records));

            ASSERT_EQ(SqliteRun(db_, create + ");"), SQLITE_OK) << create;
            ASSERT_EQ(SqliteRun(db_, "begin;"), SQLITE_OK);
            sqlite3_stmt *put = nullptr;
            ASSERT_EQ(sqlite3_prepare_v2(db_, (insert + ")").c_str(), -1, &put, nullptr), SQLITE_OK);
            for (const auto &row : t.rows) {
                for (size_t f = 0; f < t.columns.size(); ++f) {
                    const tpch::Column &c = t.columns[f];
                    const int n = static_cast<int>(f) + 1;
                    if (c.type == 'C')
                        sqlite3_bind_text(put, n, row[f].c_str(), -1, SQLITE_TRANSIENT);
                    else if (c.decimals > 0)
                        sqlite3_bind_double(put, n, std::stod(row[f]));
                    else
                        sqlite3_bind_int64(put, n, std::stoll(row[f]));
                }
                ASSERT_EQ(sqlite3_step(put), SQLITE_DONE);
                sqlite3_reset(put);
            }
            sqlite3_finalize(put);
            ASSERT_EQ(SqliteRun(db_, "commit;"), SQLITE_OK);
        }
        if (!indexes)
            return;
        for (const tpch::Index &i : tpch::Indexes()) {
            const std::string text =
                std::string("create index ") + i.name + " on " + i.table + " (" + i.fields + ");";
            ASSERT_NE(Exec(text), 0) << text << ": " << Status();
            ASSERT_EQ(SqliteRun(db_, text), SQLITE_OK) << text;
        }
    }
};

std::string CaseName(const ::testing::TestParamInfo<Case> &info)
{
    return "Q" + std::to_string(std::get<0>(info.param) + 1) + (std::get<1>(info.param) ? "Indexed" : "NoIndex");
}

INSTANTIATE_TEST_SUITE_P(Queries, TpchQueriesTest,
                         ::testing::Combine(::testing::Range(0, static_cast<int>(tpch::Queries().size())),
                                            ::testing::Bool()),
                         CaseName);

TEST_P(TpchQueriesTest, AnswersAsSqliteDoes)
{
    const tpch::Query &q = tpch::Queries()[static_cast<size_t>(std::get<0>(GetParam()))];
    ASSERT_NO_FATAL_FAILURE(Load(std::get<1>(GetParam())));
    SCOPED_TRACE(q.name);
    std::string error;
    const Rows theirs = SqliteRows(db_, tpch::SqliteText(q), &error);
    ASSERT_EQ(error, "");
    EXPECT_EQ(NormaliseRows(Select(q.ours), q.ordered), NormaliseRows(theirs, q.ordered)) << q.ours;
}

}  // namespace
