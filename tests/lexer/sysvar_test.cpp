/*
 * Exercises the table of named variables and functions that hangs off an instance. MakeVar and
 * MakeFunc add entries through a statement object, FindSysVar looks them up, GetSysVarDouble reads
 * them as numbers, and FreeSysVarTable drops the whole table. The list head is inst_->sysvartable,
 * so the tests check results both through the calls and by looking at that pointer. Refused
 * entries report through a message box, which the last test catches in caught_ and compares word
 * for word.
 */
#include <string>

#include "lexer_fixture.h"
#include "sql/sysvar.h"

namespace {

// Gives MakeFunc a non-null address to register; these tests never need it to do anything.
void NoOp() {}

}  // namespace

TEST_F(LexerTest, EmptyTableFindsNothing)
{
    for (const char *name : {"x", "", "  today  ", "ROWID"})
        EXPECT_EQ(FindSysVar(obj_, name), nullptr) << name;
    // Freeing when nothing was added must work too, and a lookup afterwards still has to return
    // null rather than touch a stale head.
    FreeSysVarTable(obj_);
    EXPECT_EQ(inst_->sysvartable, nullptr);
    EXPECT_EQ(FindSysVar(obj_, "x"), nullptr);
}

TEST_F(LexerTest, VariablesAreFoundByTrimmedCaseBlindName)
{
    int32_t count = -7;
    int32_t total = 123456;
    float ratio = 0.5f;
    double price = 12.25;
    // The date, time and string variables are char arrays, so they are passed below without an
    // ampersand, unlike the numbers.
    char day[] = "20240131";
    char hour[] = "0x10";  // never read as hexadecimal
    char label[] = "42";
    ASSERT_NE(MakeVar(obj_, "count", "int", &count), nullptr);
    ASSERT_NE(MakeVar(obj_, "total", "LONG", &total), nullptr);
    ASSERT_NE(MakeVar(obj_, "ratio", "float", &ratio), nullptr);
    ASSERT_NE(MakeVar(obj_, "price", "double", &price), nullptr);
    ASSERT_NE(MakeVar(obj_, "day", "date", day), nullptr);
    ASSERT_NE(MakeVar(obj_, "hour", "time", hour), nullptr);
    ASSERT_NE(MakeVar(obj_, "label", "string", label), nullptr);

    // Date and time text counts as numeric ('n') and is read as decimal digits: "20240131" gives
    // 20240131, while "0x10" stops at the x and gives 0. A string is class 'c' and reads as 0 even
    // when its text is "42".
    const struct {
        const char *name;
        char data_class;
        double value;
    } expected[] = {
        {"  COUNT ", 'n', -7}, {"Total", 'n', 123456}, {"ratio", 'n', 0.5},
        {"price", 'n', 12.25}, {"DAY", 'n', 20240131}, {"hour", 'n', 0},
        {"label", 'c', 0},
    };
    for (const auto &e : expected) {
        SysVarEntry *v = FindSysVar(obj_, e.name);
        ASSERT_NE(v, nullptr) << e.name;
        EXPECT_EQ(v->kind, kSysVarVariable);
        EXPECT_EQ(v->data_class, e.data_class) << e.name;
        EXPECT_DOUBLE_EQ(GetSysVarDouble(v), e.value) << e.name;
    }
    EXPECT_STREQ(static_cast<const char *>(FindSysVar(obj_, "label")->value), "42");
    // A leading part of a name is no match: "coun" must not find "count".
    EXPECT_EQ(FindSysVar(obj_, "coun"), nullptr);

    // Every statement object of the instance sees the same table.
    VELQUOR_OBJECT *other = NewVelquorObject(inst_);
    ASSERT_NE(other, nullptr);
    EXPECT_NE(FindSysVar(other, "price"), nullptr);
    // Freed through the second object, the table is gone for obj_ as well. The object itself
    // remains and needs its own FreeVelquorObject.
    FreeSysVarTable(other);
    EXPECT_EQ(inst_->sysvartable, nullptr);
    EXPECT_EQ(FindSysVar(obj_, "price"), nullptr);
    FreeVelquorObject(other);
}

TEST_F(LexerTest, MakeVarAndMakeFuncRefuseBadEntries)
{
    CatchMessageBoxes();
    int32_t value = 1;
    ASSERT_NE(MakeVar(obj_, "taken", "int", &value), nullptr);
    ASSERT_NE(MakeFunc(obj_, "fn", "double", NoOp, "string"), nullptr);
    EXPECT_EQ(FindSysVar(obj_, "FN")->kind, kSysVarFunction);
    EXPECT_DOUBLE_EQ(GetSysVarDouble(FindSysVar(obj_, "fn")), 0);

    // 64 characters is the longest name accepted; 65 is refused in the rows below.
    const std::string name64(64, 'v');
    const std::string name65(65, 'v');
    ASSERT_NE(MakeVar(obj_, name64.c_str(), "int", &value), nullptr);

    // A row with target false passes a null pointer. The title is the product name except for a
    // bad data type, where it is the type word itself. " TAKEN" collides with "taken" after
    // trimming and case folding, yet the message repeats the name as passed, hence the two spaces
    // after the colon.
    const struct {
        bool function;
        const char *name;
        const char *type;
        bool target;
        std::string message;
        std::string title;
    } refusals[] = {
        {false, "", "int", true, "MakeVar: Empty Variable name.", "QUORVANE DBMS"},
        {false, nullptr, "int", true, "MakeVar: Empty Variable name.", "QUORVANE DBMS"},
        {false, "v", "int", false, "MakeVar: Variable name points to NULL: v", "QUORVANE DBMS"},
        {false, name65.c_str(), "int", true, "MakeVar: Variable name is too QINT64: " + name65,
         "QUORVANE DBMS"},
        {false, " TAKEN", "int", true, "MakeVar: Variable already defined:  TAKEN", "QUORVANE DBMS"},
        {false, "v", "bool", true, "MakeVar: Invalid data type", "bool"},
        {true, "", "int", true, "MakeFunc: Empty Function name.", "QUORVANE DBMS"},
        {true, "f", "int", false, "MakeFunc: Function name points to NULL: f", "QUORVANE DBMS"},
        {true, name65.c_str(), "int", true, "MakeFunc: Function name is too QINT64: " + name65,
         "QUORVANE DBMS"},
        {true, "fn", "int", true, "MakeFunc: Function already defined: fn", "QUORVANE DBMS"},
        {true, "f", "char", true, "MakeFunc: Invalid data type", "char"},
    };
    for (const auto &r : refusals) {
        // Cleared for each row, so a refusal that shows no box cannot pass on text left by the row
        // before.
        caught_ = CaughtBox{};
        SysVarEntry *made =
            r.function ? MakeFunc(obj_, r.name, r.type, r.target ? NoOp : nullptr, "int")
                       : MakeVar(obj_, r.name, r.type, r.target ? &value : nullptr);
        EXPECT_EQ(made, nullptr) << r.message;
        EXPECT_EQ(caught_.message, r.message);
        EXPECT_EQ(caught_.title, r.title);
        EXPECT_EQ(caught_.type, 0);
    }
    // Only "taken", "fn" and the 64-character name may be linked; a refusal that still added its
    // entry would raise the count.
    int entries = 0;
    for (SysVarEntry *e = inst_->sysvartable; e != nullptr; e = e->next)
        ++entries;
    EXPECT_EQ(entries, 3);
}
