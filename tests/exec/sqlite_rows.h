// The SQLite side of the differential tests: running a statement there and
// reading back the rows it answers, each value as the text SQLite shows (its
// NULL as the blank it shows as here).
#pragma once
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using Rows = std::vector<std::vector<std::string>>;

// The result code of the statement; its error text through error.
inline int SqliteRun(sqlite3 *db, const std::string &text, std::string *error = nullptr)
{
    char *message = nullptr;
    int rc = sqlite3_exec(db, text.c_str(), nullptr, nullptr, &message);
    if (error != nullptr)
        *error = message != nullptr ? message : "";
    sqlite3_free(message);
    return rc;
}

// The rows of a query; a query SQLite cannot prepare answers no rows and
// names itself through error.
inline Rows SqliteRows(sqlite3 *db, const std::string &text, std::string *error = nullptr)
{
    Rows rows;
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(db, text.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        if (error != nullptr)
            *error = text + ": " + sqlite3_errmsg(db);
        return rows;
    }
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        rows.emplace_back();
        for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
            const unsigned char *v = sqlite3_column_text(stmt, c);
            rows.back().push_back(v == nullptr ? "" : reinterpret_cast<const char *>(v));
        }
    }
    sqlite3_finalize(stmt);
    return rows;
}

// A logged-in session beside an empty SQLite database in memory: the two
// sides a differential test runs each statement on.
template <typename Fixture>
class SqlitePeerTest : public Fixture {
protected:
    void SetUp() override
    {
        Fixture::SetUp();
        ASSERT_EQ(this->Exec("login quorvane,tolvibe;"), 32) << this->Status();
        ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
        this->against_plain_scans_ = true;
    }
    void TearDown() override
    {
        sqlite3_close(db_);
        Fixture::TearDown();
    }

    sqlite3 *db_ = nullptr;
};

// A text value trimmed and case-folded; a value that reads whole as a number
// printed to 9 significant digits: what both sides print alike.
inline std::string NormaliseValue(std::string v)
{
    v.erase(0, v.find_first_not_of(' '));
    v.erase(v.find_last_not_of(' ') + 1);
    if (!v.empty()) {
        char *end = nullptr;
        double d = std::strtod(v.c_str(), &end);
        if (end != nullptr && *end == '\0') {
            char text[64];
            std::snprintf(text, sizeof text, "%.9g", d == 0 ? 0.0 : d);
            return text;
        }
    }
    std::transform(v.begin(), v.end(), v.begin(), [](unsigned char c) { return std::tolower(c); });
    return v;
}

// Every value normalised; sorted too when the rows' order is not defined.
inline Rows NormaliseRows(Rows rows, bool ordered = true)
{
    for (auto &row : rows)
        for (auto &v : row)
            v = NormaliseValue(v);
    if (!ordered)
        std::sort(rows.begin(), rows.end());
    return rows;
}
