/*
 * Checks field values before they are stored and turns them into their stored form: dates, times,
 * numbers, NOT NULL, primary keys and enum names. It also fills fields the statement left out,
 * refits formula results, and moves the auto-increment counters in both the table's descriptors
 * and the record list. The type validators edit the caller's text in place, so later steps must
 * use the text as they left it. Key tests go through the table's primary-key index and then ask
 * about other sessions' pending changes. A second group opens a table's indexes from a kept list
 * of catalog names and keeps their file times from falling behind the table's.
 */
#include "exec/field_rules.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "catalog/catalog_rows.h"
#include "catalog/index_catalog.h"
#include "core/platform/file_lock.h"
#include "core/platform/file_stamp.h"
#include "core/platform/file_times.h"
#include "core/platform/change_page.h"
#include "core/platform/files.h"
#include "core/platform/paths.h"
#include "core/platform/process.h"
#include "core/platform/text.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "core/trim.h"
#include "exec/transactions.h"
#include "index/index_object.h"
#include "index/kept_index_object.h"
#include "index/key_search.h"
#include "index/key_upkeep.h"
#include "index/navigation.h"
#include "sql/formula.h"
#include "sql/insert_values.h"
#include "sql/postfix_link.h"
#include "sql/tokens.h"
#include "store/open_table.h"
#include "store/record_list.h"
#include "store/table_file.h"
#include "store/table_object.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The test for '\0' is needed because strchr also finds the terminator of letters, so a field with
// no type set would otherwise match every list.
bool HasLetter(const char *letters, char c) { return c != '\0' && std::strchr(letters, c) != nullptr; }

// Expects text already trimmed on the right: the validators call RTrim first, so a text of blanks
// alone arrives here as empty.
bool IsNullOrEmpty(int64_t kind, const char *text)
{
    return kind == NULL_ || text[0] == '\0' || QRV_StrICmp(text, "NULL") == 0;
}

bool AllDigits(const char *text, size_t from, size_t count)
{
    for (size_t i = from; i < from + count; ++i)
        if (!IsDigit(text[i]))
            return false;
    return true;
}

// Only for text that AllDigits has accepted, since any other character would be added in as if it
// were a digit. The callers pass at most four digits, so the int can't overflow.
int DigitsValue(const char *text, size_t from, size_t count)
{
    int value = 0;
    for (size_t i = from; i < from + count; ++i)
        value = value * 10 + (text[i] - '0');
    return value;
}

// A pair of a time text: blanks trimmed, digits read up to the first other
// character, none read as 0.
int TimePairValue(const char *text)
{
    // The copy limits the reading to two characters, so digits of the next pair never join in:
    // "7:" gives 7, " 7" gives 7 and "123" gives 12.
    char pair[3] = {text[0], text[1], '\0'};
    const char *p = pair;
    while (*p == ' ')
        ++p;
    int value = 0;
    while (IsDigit(*p))
        value = value * 10 + (*p++ - '0');
    return value;
}

// dd?dd?dd: two digits, a separator, two digits, a separator, two digits.
bool IsClockForm(const char *text)
{
    // Reads eight characters without looking for the end, so the caller tests the length first. A
    // place fails when it is a digit where a separator belongs or the reverse: "10:30:00" passes,
    // "10300000" fails at index 2.
    for (int i = 0; i < 8; ++i) {
        bool separator = i == 2 || i == 5;
        if (IsDigit(text[i]) == separator)
            return false;
    }
    return true;
}

bool FieldNamed(const char *const *names, int count, const char *name)
{
    for (int i = 0; i < count; ++i)
        if (SameTrimmedName(names[i], name))
            return true;
    return false;
}

// Writes the value padded with blanks to the field's width, so "42" in a field of width 5 becomes
// "42" and three blanks. The buffer must hold width + 1 bytes. Longer text is cut without a
// report, which is why numbers go through FitNumberToField first.
void SetFieldText(recordinfo *field, const char *text)
{
    if (field->value == nullptr)
        return;
    size_t width = field->width > 0 ? static_cast<size_t>(field->width) : 0;
    std::memset(field->value, ' ', width);
    size_t n = std::strlen(text);
    std::memcpy(field->value, text, n < width ? n : width);
    field->value[width] = '\0';
}

// The first kNameSize - 1 bytes of text without the blanks around them.
const char *NamePart(const char *text, size_t *length)
{
    // A null name is read as an empty one, so the caller gets length 0 and a pointer it can still
    // copy from.
    if (text == nullptr)
        text = "";
    size_t end = strnlen(text, kNameSize - 1);
    while (end > 0 && text[end - 1] == ' ')
        --end;
    size_t start = 0;
    while (start < end && text[start] == ' ')
        ++start;
    *length = end - start;
    // The result points into the caller's text and isn't ended at the trimmed length, so it must
    // be used together with length.
    return text + start;
}

// "index/<table>_<field>", the primary-key index's path, into path (room for
// both names whole): built on every insert's key tests.
void KeyIndexPath(const char *table_name, const char *field_name, char (&path)[2 * kNameSize + 16])
{
    // The parts are at most kNameSize - 1 bytes each. With "index/", the underscore and the
    // terminator that makes 2 * kNameSize + 6 bytes, inside the array's 2 * kNameSize + 16. Table
    // "orders" and field " id " give "index/orders_id".
    size_t table_length = 0;
    size_t field_length = 0;
    const char *table_part = NamePart(table_name, &table_length);
    const char *field_part = NamePart(field_name, &field_length);
    char *out = path;
    auto put = [&out](const char *text, size_t length) {
        std::memcpy(out, text, length);
        out += length;
    };
    put("index/", 6);
    put(table_part, table_length);
    put("_", 1);
    put(field_part, field_length);
    *out = '\0';
}

}  // namespace

int HasNonDigit(const char *text)
{
    for (const char *p = text; *p != '\0'; ++p)
        if (!IsDigit(*p))
            return 1;
    return 0;
}

// Unlike IsNullOrEmpty this leaves the text as it is and skips blanks on both sides itself, so it
// can be used on constant text: " null " counts as null, "NULLS" does not.
bool IsNullValueText(const char *text)
{
    if (text == nullptr)
        return true;
    const char *p = text;
    while (*p == ' ')
        ++p;
    if (*p == '\0')
        return true;
    char copy[8];
    size_t n = std::strlen(p);
    while (n > 0 && p[n - 1] == ' ')
        --n;
    // Only a word of exactly four characters can be NULL; this test also keeps the copy below
    // within its eight bytes.
    if (n != 4)
        return false;
    std::memcpy(copy, p, 4);
    copy[4] = '\0';
    return QRV_StrICmp(copy, "NULL") == 0;
}

// Returns 1 with the text rewritten as yyyymmdd, or 0 with only its trailing blanks removed. A
// null or empty text is accepted and not rewritten, so callers can still see it as null
// afterwards.
int ValidateDateString(int64_t kind, char *text)
{
    RTrim(text);
    if (IsNullOrEmpty(kind, text))
        return 1;
    size_t length = std::strlen(text);
    if (length != 8 && length != 10)
        return 0;
    // Three forms are told apart by length and by whether a non-digit occurs: "03/15/24",
    // "20240315" and "03/15/2024". The last gives year 2024, month 03 and day 15, stored as
    // "20240315".
    char year[5];
    char month[3];
    char day[3];
    if (length == 8 && HasNonDigit(text)) {
        // mm?dd?yy: the year of two digits stands in the first century.
        year[0] = '0', year[1] = '0', year[2] = text[6], year[3] = text[7];
        month[0] = text[0], month[1] = text[1];
        day[0] = text[3], day[1] = text[4];
    } else if (length == 8) {
        std::memcpy(year, text, 4);
        month[0] = text[4], month[1] = text[5];
        day[0] = text[6], day[1] = text[7];
    } else {
        std::memcpy(year, text + 6, 4);
        month[0] = text[0], month[1] = text[1];
        day[0] = text[3], day[1] = text[4];
    }
    year[4] = month[2] = day[2] = '\0';
    // Catches separators standing in the wrong place, since the parts were cut out by position
    // alone. It has to come before DigitsValue, which does not test its characters.
    if (!AllDigits(year, 0, 4) || !AllDigits(month, 0, 2) || !AllDigits(day, 0, 2))
        return 0;
    int y = DigitsValue(year, 0, 4);
    int m = DigitsValue(month, 0, 2);
    int d = DigitsValue(day, 0, 2);
    if (m > 12)
        return 0;
    if (m >= 1 && d != 0) {
        static const int kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        int most = m == 2 ? (y % 4 == 0 ? 29 : 28) : kDays[m - 1];
        if (d > most)
            return 0;
    }
    // Writes eight characters and the terminator. The shortest text that gets here has eight
    // characters too, so the result always fits where the input stood.
    std::snprintf(text, 9, "%s%s%s", year, month, day);
    return 1;
}

// Returns 1 with the text as hhmmsscc, or 0 when the length or one of the pairs is wrong. Null and
// empty text pass unchanged, as for dates.
int ValidateTimeString(int64_t kind, char *text)
{
    RTrim(text);
    if (IsNullOrEmpty(kind, text))
        return 1;
    size_t length = std::strlen(text);
    // hh:mm:ss with its separators is the time without hundredths. Read as
    // hhmmsscc it was kept as typed, a text that no key, comparison or
    // conversion takes for a time: 10:00:00 and 10:30:00 both read as 10.
    char clock[12];
    const char *read = text;
    if (length == 8 && IsClockForm(text)) {
        std::memcpy(clock, text, 8);
        // Copies four bytes, the last being the terminator, which fills clock exactly. "10:30:00"
        // becomes "10:30:00:00" and from here on takes the same way as a typed text of eleven
        // characters.
        std::memcpy(clock + 8, ":00", 4);
        read = clock;
        length = 11;
    }
    // The distance between the starts of two pairs: 2 when they stand side by side, 3 when a
    // separator lies between them. The loop below can then read both forms alike.
    size_t step;
    if (length == 8)
        step = 2;
    else if (length == 11)
        step = 3;
    else
        return 0;
    // The highest value of each pair in the order hours, minutes, seconds, hundredths. "24000000"
    // fails on the first pair, "10600000" on the second.
    static const int kLimits[4] = {23, 59, 59, 99};
    int values[4];
    for (int i = 0; i < 4; ++i) {
        values[i] = TimePairValue(read + i * step);
        if (values[i] > kLimits[i])
            return 0;
    }
    if (length == 11) {
        // The digits are gathered apart because read may be text itself. "10:30:15:07" is taken
        // from places 0, 3, 6 and 9 and becomes "10301507".
        char pairs[9];
        for (int i = 0; i < 4; ++i)
            pairs[2 * i] = read[i * 3], pairs[2 * i + 1] = read[i * 3 + 1];
        pairs[8] = '\0';
        std::memcpy(text, pairs, 9);
    }
    return 1;
}

// Accepts one leading sign, digits and at most one point: "-12.5" passes, while "1.2.3", "12e3"
// and a lone "-" fail. Only the form is judged here; whether the number fits the field is left to
// FitNumberToField.
int ValidateNumberString(int64_t kind, char *text)
{
    RTrim(text);
    if (IsNullOrEmpty(kind, text) || std::strcmp(text, "0") == 0)
        return 1;
    const char *p = text;
    if (*p == '-' || *p == '+')
        ++p;
    if (*p == '\0')
        return 0;
    int points = 0;
    for (; *p != '\0'; ++p) {
        if (*p == '.') {
            if (++points > 1)
                return 0;
        } else if (!IsDigit(*p)) {
            return 0;
        }
    }
    return 1;
}

int ValidateFloatString(int64_t kind, char *text) { return ValidateNumberString(kind, text); }

bool IsAutoIncrementNumber(const recordinfo *field)
{
    return (field->type == 'N' || field->type == 'n') && (field->autoinc == 'y' || field->autoinc == 'Y');
}

// Picks the validator by the type letter; a type with no validator here passes untouched. Dates
// and times come back in their stored form, so the caller must store text as it is after the call,
// not a copy made earlier.
int CheckFieldTypeValue(VELQUOR_OBJECT *obj, recordinfo *field, int64_t kind, char *text)
{
    bool valid = true;
    if (HasLetter("Dd", field->type)) {
        valid = ValidateDateString(kind, text) != 0;
    } else if (HasLetter("Ff", field->type)) {
        valid = ValidateFloatString(kind, text) != 0;
    } else if (HasLetter("Nn", field->type)) {
        valid = ValidateNumberString(kind, text) != 0;
        if (!valid && IsAutoIncrementNumber(field))
            valid = IsBlankString(text);
    } else if (field->type == 'Q') {
        valid = ValidateTimeString(kind, text) != 0;
    }
    if (!valid)
        ReportFormatted(obj, kTitleSql, kMsgError, "Field:'%s': Character to number conversion error.", field->name);
    return valid ? 1 : 0;
}

// Edits text in place and returns 0 after a report when the number is too large. Types other than
// F and N, and null values, return 1 untouched.
int FitNumberToField(VELQUOR_OBJECT *obj, recordinfo *field, char *text)
{
    if (!HasLetter("FNfn", field->type) || IsNullValueText(text))
        return 1;
    // Decimals beyond the field's go, as the field declares; a point left
    // without decimals goes with them. Nothing else is ever cut.
    TruncateDecimals(field, text);
    RTrim(text);
    // The length is taken again because TruncateDecimals and RTrim may have shortened the text. A
    // remaining "12." becomes "12" here, which also saves a place in the width test below.
    size_t length = std::strlen(text);
    if (length > 0 && text[length - 1] == '.')
        text[--length] = '\0';
    const char *shown = LTrim(text);
    if (CheckNumberFitsField(obj, field, shown) == 0)
        return 0;
    // The sign and the point count towards the width: "-123.4" needs six places and is refused in
    // a field of width 5.
    if (static_cast<int64_t>(std::strlen(shown)) > field->width) {
        ReportFormatted(obj, kTitleSql, kMsgError, "Field:'%s': Number '%s' does not fit the field width %d.",
                        field->name, shown, field->width);
        return 0;
    }
    return 1;
}

// Returns 1 when the value is taken, 0 when it is free and -1 when the index can't be read, which
// has then been reported. Callers must treat -1 as a refusal. except_record is the record being
// rewritten, whose own key does not count.
int PrimaryKeyValueExists(VELQUOR_OBJECT *obj, TABLEOBJECT *table, recordinfo *field, const char *value,
                          int64_t except_record)
{
    char path[2 * kNameSize + 16];
    KeyIndexPath(ExtractFileName(table->file_name), field->name, path);
    // An index the statement holds open came from a live catalog row already.
    INDEXOBJECT *index = FindOpenIndex(table, path);
    // Remembers who owns the index. One opened here is closed again on the ways out below; one the
    // statement already held stays open for its later work.
    bool opened_here = index == nullptr;
    if (opened_here) {
        char dropped = 0;
        // Without a live catalog row there is no key index to ask, so the value counts as free.
        // The row is read before the opening, so that a dropped index isn't opened from a file
        // still lying there.
        if (FindIndexCatalogRow(obj, path, &dropped) <= 0 || dropped == 'y' || dropped == 'Y')
            return 0;
        index = OpenIndex(table, path);
        // An index a killed writer left torn is built again by the recovery
        // of its session, which another process may be running now: the
        // opening is asked again for a while before the value is refused.
        for (int tries = 0; index == nullptr && tries < 200; ++tries) {
            QRV_Sleep(10);
            // Asked again after each wait, since the index may be dropped meanwhile; without this
            // the loop would go on trying to open an index that is gone.
            if (FindIndexCatalogRow(obj, path, &dropped) <= 0 || dropped == 'y' || dropped == 'Y')
                return 0;
            index = OpenIndex(table, path);
        }
    }
    // An index that cannot be read answers nothing about the value: taken
    // for "not there", a duplicate would go in beside the key.
    if (index == nullptr || index->KeyCount() < 0) {
        if (opened_here)
            CloseIndex(table, &index);
        std::snprintf(obj->message, sizeof obj->message,
                      "Primary key index '%s' can't be read: the value '%s' can't be checked.", ExtractFileName(path),
                      value);
        ReportWriteFailure(obj, obj->message, kTitleSql, kMsgError);
        return -1;
    }
    // A test made while this thread holds the table's file (an insert's
    // last test before its append) holds the index from here on, as the
    // append's key work would: no other writer's key comes between the
    // answer and the key.
    if (!opened_here && table->file != nullptr && QRV_HeldSerial(table->file) != 0)
        HoldIndexesForKeyWork(table);
    // Every equal key is looked at: the record being rewritten may hold the
    // value itself, which is no duplicate.
    RewindIndex(table, index);
    // With except_record 7 and equal keys at records 7 and 12, the first is passed over and the
    // second sets found. If 7 is the only one, the seek runs out and found stays 0.
    int found = 0;
    for (int64_t n = SeekKeyEqual(index, value); n > 0; n = SeekKeyEqual(index, value)) {
        if (n != except_record) {
            found = 1;
            break;
        }
    }
    RewindIndex(table, index);
    if (opened_here)
        CloseIndex(table, &index);
    // A value another session's pending change took from its record is not
    // free: that change's ROLLBACK would give it back, beside this one.
    if (found == 0 && KeyHeldByOtherPendingChange(obj, table, field->name, value))
        found = 1;
    return found;
}

// True for a taken value and for an index that couldn't be read. Only the first is reported here,
// because PrimaryKeyValueExists has already reported the second.
bool PrimaryKeyValueRefused(VELQUOR_OBJECT *obj, TABLEOBJECT *table, recordinfo *field, const char *value,
                            int64_t except_record)
{
    int taken = PrimaryKeyValueExists(obj, table, field, value, except_record);
    if (taken > 0)
        ReportFormatted(obj, kTitleSql, kMsgError, "Primary key value:'%s' already exist in the table", value);
    return taken != 0;
}

// Returns 1 when the value may be stored, 0 after a report. The null tests come first, so the
// index is never searched for a null key. With test_key false the key's uniqueness isn't looked
// up, and the caller has to see to it some other way.
int CheckFieldValueRules(VELQUOR_OBJECT *obj, TABLEOBJECT *table, recordinfo *field, const char *text,
                         int64_t except_record, bool test_key)
{
    bool null_value = IsNullValueText(text);
    if ((field->notnull == 'y' || field->notnull == 'Y') && null_value) {
        ReportFormatted(obj, kTitleSql, kMsgError, "Field '%s' is defined to be NOT NULL", field->name);
        return 0;
    }
    if (field->keytype == 'p' || field->keytype == 'P') {
        if (null_value) {
            ReportFormatted(obj, kTitleSql, kMsgError, "Field:%s: is a primay key and cannot be null", field->name);
            return 0;
        }
        if (test_key && PrimaryKeyValueRefused(obj, table, field, text, except_record))
            return 0;
    }
    if (field->type == 'E') {
        if (null_value) {
            ReportFormatted(obj, kTitleSql, kMsgError, "Field '%s' is enum type and cannot be null or empty string",
                            field->name);
            return 0;
        }
        // The enum names lie one after another, each with its terminator, so the step is the
        // name's length plus one: from "red" to the next name is 4 bytes. Both the count and the
        // end of the block stop the walk.
        const char *name = field->enum_values.data();
        const char *end = name + kEnumBlockSize;
        for (int i = 0; i < field->enum_count && name < end; ++i) {
            if (SameTrimmedName(name, text))
                return 1;
            name += std::strlen(name) + 1;
        }
        ReportFormatted(obj, kTitleSql, kMsgError, "Enum value '%s' does not exist for field '%s'", text,
                        field->name);
        return 0;
    }
    return 1;
}

namespace {

// The index names of each table looked up before; a kept list serves only
// while the index catalog's stamp is unchanged, so an index made or dropped
// by any session or process is seen by the next statement.
KeptFileReads<std::vector<std::string>> g_kept_index_names(256);
// The constant exists so that the call runs during static initialization. It must stay below
// g_kept_index_names, because objects of one source file are initialized in the order they are
// written.
const bool g_kept_index_names_guarded = g_kept_index_names.GuardAcrossFork();

// The names of the table's live indexes in the index catalog; false when the
// catalog cannot be opened.
bool ReadIndexNames(VELQUOR_OBJECT *obj, const char *table_path, std::vector<std::string> *names)
{
    bool missing = false;
    TABLEOBJECT *catalog = OpenExistingSystemTable(obj, "qvgindex", &missing);
    if (catalog == nullptr)
        return false;
    // Limits the list, and with it the indexes opened for one table, to 64; the scan of the
    // catalog stops as soon as that many names are found.
    constexpr size_t kMostIndexes = 64;
    names->clear();
    for (int64_t n = 1; n <= catalog->RecordCount() && names->size() < kMostIndexes; ++n) {
        recordinfo *row = ReadCatalogRow(catalog, n);
        if (row == nullptr || !IsCatalogRowLive(row))
            continue;
        char owner[kNameSize];
        CatalogFieldTrimmed(row, "tablename", owner, sizeof owner);
        // Only the file-name parts are compared, so the same table matches whether or not either
        // side carries a directory.
        if (!SameTrimmedName(ExtractFileName(owner), ExtractFileName(table_path)))
            continue;
        char letter = CatalogFieldLetter(row, "dropped");
        if (letter == 'y' || letter == 'Y')
            continue;
        char name[kNameSize];
        CatalogFieldTrimmed(row, "indexname", name, sizeof name);
        if (name[0] != '\0' && IsSafeTableName(name))
            names->emplace_back(name);
    }
    CloseDf(catalog);
    return true;
}

} // namespace

// Returns how many of the table's indexes are open afterwards, counting those that were open
// before. An index that fails to open is left out of the count and does not stop the others.
int OpenTableIndexes(VELQUOR_OBJECT *obj, TABLEOBJECT *table, const char *table_path)
{
    // The names first: opening an index must not move the catalog's record.
    std::vector<std::string> names;
    const std::string key = FoldedName(ExtractFileName(table_path));
    if (!g_kept_index_names.Get("qvgindex", key, &names,
                                [&](std::vector<std::string> *out) { return ReadIndexNames(obj, table_path, out); }))
        return 0;
    int opened = 0;
    for (const std::string &name : names) {
        char path[kNameSize + 8];
        CopyText(path, sizeof path, "index/");
        AppendText(path, sizeof path, name.c_str());
        if (FindOpenIndex(table, path) != nullptr || OpenUnopenedIndex(table, path) != nullptr)
            ++opened;
    }
    // Set only once the names could be read; when the catalog could not be opened, the return
    // above leaves the mark as it was. It does not promise that each listed index opened.
    table->indexes_listed = 1;
    return opened;
}

// The names are copied, so the list can still be used after the indexes are closed, for instance
// with MarkIndexesCurrent. A null table gives an empty list.
std::vector<std::string> OpenIndexNames(TABLEOBJECT *table)
{
    std::vector<std::string> names;
    for (INDEXOBJECT *index = table != nullptr ? table->indexes : nullptr; index != nullptr; index = index->next)
        names.emplace_back(index->file_name);
    return names;
}

void MarkIndexesCurrent(const std::vector<std::string> &names, const std::string &table_file)
{
    MarkIndexesCurrent(nullptr, names, table_file);
}

void MarkIndexesCurrent(VELQUOR_OBJECT *obj, const std::vector<std::string> &names, const std::string &table_file)
{
    for (const std::string &name : names)
        MarkIndexCurrent(obj, name.c_str(), table_file.c_str());
}

// An index file already later than the table's is only noted as such. Otherwise its time is moved
// forward, through the kept index object if there is one, else on the file directly. An empty
// table_file skips the comparison and goes straight to the touch.
void MarkIndexCurrent(VELQUOR_OBJECT *obj, const char *name, const char *table_file)
{
    if (table_file[0] != '\0' && QRV_ChangedAfter(name, table_file))
        NoteKeptIndexNotOlder(obj, name);
    else if (!TouchKeptIndexObject(obj, name))
        QRV_TouchFile(name);
}

namespace {

// The index files found not older than their table before a write of it.
struct NotOlderByName {
    const TABLEOBJECT *table = nullptr;
    std::vector<std::string> paths;
};
// One slot per thread: the call before a write and the call after it must come from the same
// thread, with no other table's call between them, or the first table's list is lost.
thread_local NotOlderByName t_not_older_by_name;

} // namespace

// Called in pairs around a write of the table. With before true it records which index files are
// not older than the table; with before false it marks those as current again, since the write has
// made the table's file the later one. An index that was already behind is not recorded, so it is
// never made to look current.
void KeepTableIndexesNotOlder(TABLEOBJECT *table, bool before)
{
    if (table == nullptr || table->file == nullptr)
        return;
    // With indexes open the work is left to KeepIndexesNotOlder; the slot by names serves only
    // tables written with none open.
    if (table->indexes != nullptr) {
        KeepIndexesNotOlder(table, before);
        return;
    }
    NotOlderByName &kept = t_not_older_by_name;
    if (!before) {
        if (kept.table == table)
            for (const std::string &path : kept.paths)
                if (!QRV_ChangedAfter(path.c_str(), table->file_name))
                    MarkIndexCurrent(table->owner, path.c_str(), "");
        // Emptied even when it belonged to another table, so that a table object made later at the
        // same address can't match an old entry.
        kept = NotOlderByName{};
        return;
    }
    // Cleared before the tests below, so an early return leaves nothing for the call after the
    // write to mark.
    kept = NotOlderByName{};
    // The catalog and the indexes are the thread directory's: a table of
    // another place has no names here.
    const char *base = ExtractFileName(table->file_name);
    char resolved[kPathBufferSize];
    char here[kPathBufferSize];
    CwdResolvePath(table->file_name, resolved, sizeof resolved);
    CwdResolvePath(("table/" + std::string(base)).c_str(), here, sizeof here);
    std::vector<std::string> names;
    // Peek is given no reader, unlike the Get in OpenTableIndexes, so only names already kept are
    // used and the catalog isn't scanned for every write. Without kept names nothing is recorded.
    int64_t table_ns = 0;
    if (std::strcmp(resolved, here) != 0 || !g_kept_index_names.Peek("qvgindex", FoldedName(base), &names) ||
        names.empty() || !QRV_FileModifiedNs(table->file_name, &table_ns))
        return;
    kept.table = table;
    for (const std::string &name : names) {
        std::string path = "index/" + name;
        int64_t index_ns = 0;
        // By the times only when the index's is the later: one in the same
        // tick of the file clock may predate the table's last change, which
        // the write is then left to show.
        if (QRV_ChangedAfter(path.c_str(), table->file_name) ||
            (QRV_FileModifiedNs(path.c_str(), &index_ns) && index_ns > table_ns))
            kept.paths.push_back(std::move(path));
    }
}

// Fills the fields that names doesn't list, in two passes: plain defaults and default functions
// first, then formulas, so a formula can use the defaults of fields that stand after it.
// Auto-increment fields are left to their counters. Returns 0 when a field is refused or a formula
// fails.
int ApplyFieldDefaults(VELQUOR_OBJECT *obj, recordinfo *list, const char *const *names, int count)
{
    for (recordinfo *f = list; f != nullptr; f = f->next) {
        if (FieldNamed(names, count, f->name) || f->autoinc != 0)
            continue;
        // A NOT NULL field the statement left out is refused here, before its default is looked
        // at.
        if (f->notnull == 'y' || f->notnull == 'Y') {
            ReportFormatted(obj, kTitleSql, kMsgError, "Field '%s'  is a NOT NULL field. It must have a value.",
                            f->name);
            return 0;
        }
        if (f->defaultvalue[0] == '=')
            continue;
        char text[kAttributeTextSize + 32];
        if (GetDefaultFunctionValue(f->defaultvalue, text)) {
            // A date field keeps yyyymmdd, a time field hhmmsscc.
            if (HasLetter("Dd", f->type)) {
                // Squeezes the text in place: out never gets ahead of p, so no character is
                // overwritten before it is read. "2024-03-15" becomes "20240315".
                char *out = text;
                for (const char *p = text; *p != '\0'; ++p)
                    if (IsDigit(*p))
                        *out++ = *p;
                *out = '\0';
            } else if (f->type == 'Q') {
                ValidateTimeString(0, text);
            }
        } else {
            CopyText(text, sizeof text, f->defaultvalue);
        }
        text[kAttributeTextSize - 1 < 255 ? kAttributeTextSize - 1 : 255] = '\0';
        SetFieldText(f, text);
    }
    for (recordinfo *f = list; f != nullptr; f = f->next) {
        if (FieldNamed(names, count, f->name) || f->autoinc != 0 || f->defaultvalue[0] != '=')
            continue;
        // The field is blanked before its own formula runs, so nothing left in it from before can
        // enter the result.
        SetFieldText(f, "");
        char result[kFormulaResultSize];
        result[0] = '\0';
        if (EvalFormula(obj, f, list, result, kEvaluateMode) == 0)
            return 0;
        // A result over 255 characters is refused whole, while a plain default in the first pass
        // is cut at that length.
        if (std::strlen(result) > 255 || !FitNumberToField(obj, f, result))
            return 0;
        SetFieldText(f, LTrim(result));
    }
    return 1;
}

// Works in two steps: EvalComputedFields sets the values, then each numeric result is cut to the
// field's decimals and tested against its width. Returns 0 if either step fails; fields handled
// before the failure keep their new values.
int RecomputeFormulas(VELQUOR_OBJECT *obj, recordinfo *list)
{
    if (!EvalComputedFields(obj, list))
        return 0;
    for (recordinfo *f = list; f != nullptr; f = f->next) {
        if (f->defaultvalue[0] != '=' || f->autoinc != 0 || !HasLetter("FNfn", f->type) || f->value == nullptr)
            continue;
        // Works on a copy because SetFieldText blanks the field's buffer before it copies; passing
        // it f->value itself would lose the number.
        char text[kFormulaResultSize];
        CopyText(text, sizeof text, f->value);
        if (!FitNumberToField(obj, f, text))
            return 0;
        SetFieldText(f, LTrim(text));
    }
    return 1;
}

// Moves the counters in the table's own field list. It doesn't test for the upper limit, so
// AutoIncrementHasRoom has to be asked first. longest_value follows the digits: going from 99 to
// 100 raises it from 2 to 3.
void IncrementFieldAutoIncrement(FIELDINFO *fields)
{
    for (FIELDINFO *f = fields; f != nullptr; f = f->next) {
        if (f->autoinc == 0)
            continue;
        ++f->lastincval;
        char text[32];
        int n = std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(f->lastincval));
        if (n > f->longest_value)
            f->longest_value = n;
    }
}

bool AutoIncrementHasRoom(VELQUOR_OBJECT *obj, const FIELDINFO *fields)
{
    for (const FIELDINFO *f = fields; f != nullptr; f = f->next) {
        if (f->autoinc != 0 && f->lastincval >= kMostLastIncVal) {
            ReportFormatted(obj, kTitleSql, kMsgError, "Auto-increment field '%s' has no value left after %llu",
                            f->name, static_cast<unsigned long long>(kMostLastIncVal));
            return false;
        }
    }
    return true;
}

// Takes back one IncrementFieldAutoIncrement. longest_value is not lowered again, so it may stay
// larger than the longest value stored.
void DecrementFieldAutoIncrement(FIELDINFO *fields)
{
    for (FIELDINFO *f = fields; f != nullptr; f = f->next)
        if (f->autoinc != 0)
            --f->lastincval;
}

// The record list's side of the step: besides raising the counter it writes the new number into
// the field's value, so the record carries it when stored.
void IncrementRecordAutoIncrement(recordinfo *list)
{
    for (recordinfo *f = list; f != nullptr; f = f->next) {
        if (f->autoinc == 0)
            continue;
        ++f->lastincval;
        char text[32];
        int n = std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(f->lastincval));
        SetFieldText(f, text);
        if (n > 0 && static_cast<uint32_t>(n) > f->longest_value)
            f->longest_value = static_cast<uint32_t>(n);
    }
}

void DecrementRecordAutoIncrement(recordinfo *list)
{
    for (recordinfo *f = list; f != nullptr; f = f->next) {
        if (f->autoinc == 0)
            continue;
        --f->lastincval;
        char text[32];
        std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(f->lastincval));
        SetFieldText(f, text);
    }
}

// Brings in counters that other writers have raised in the file since the table was opened. A
// counter only ever rises here: 12 in memory and 15 on disk give 15, while 15 in memory and 12 on
// disk stay 15, so a number already given out isn't given again.
void ReloadAutoIncrementCounters(TABLEOBJECT *table, recordinfo *list)
{
    if (table == nullptr || table->file == nullptr)
        return;
    int32_t size = table->DescriptorSize();
    int64_t offset = table->HeaderSize();
    uint8_t image[kExtendedDescriptorSize];
    // The descriptors follow the header in the order of the field list. The offset moves on in the
    // loop's own step, so fields skipped by continue are still counted.
    for (FIELDINFO *f = table->fields; f != nullptr; f = f->next, offset += size) {
        if (f->autoinc == 0)
            continue;
        FIELDINFO disk;
        std::memset(static_cast<void *>(&disk), 0, sizeof disk);
        // Positioned: the stream's position stays where it was.
        if (size > static_cast<int32_t>(sizeof image) || QRV_ReadAt(table->file, offset, image, size) != size ||
            image[0] == kDescriptorTerminator)
            break;
        DecodeFieldDescriptor(image, table->Type(), &disk);
        if (disk.lastincval > f->lastincval)
            f->lastincval = disk.lastincval;
        // The record list takes the counter even when the disk did not raise it, so both sides
        // hold the same number before the next increment.
        for (recordinfo *r = list; r != nullptr; r = r->next)
            if (r->autoinc != 0 && SameTrimmedName(r->name, f->name))
                r->lastincval = f->lastincval;
    }
}

// Gives the last number handed out, not the next one, from the first auto-increment field; 0 when
// there is none or the table is null.
int64_t GetAutoIncrementValue(TABLEOBJECT *table)
{
    for (FIELDINFO *f = table != nullptr ? table->fields : nullptr; f != nullptr; f = f->next)
        if (f->autoinc == 'y' || f->autoinc == 'Y')
            return static_cast<int64_t>(f->lastincval);
    return 0;
}
