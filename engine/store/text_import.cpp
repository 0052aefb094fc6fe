/*
 * Turns plain-text field definitions into new tables, altered tables or record lists, and fills
 * new tables from fixed-width text or from blocked binary data. A definition line goes from
 * DefnReader through DefnTokens and ReadDefnLine into a DefnField, which the caller passes to an
 * insert function before storing the auto-increment start value on the resulting field.
 * OpenDefinition has to run before any line is split, because it prepares the character table that
 * classifies the tokens. The session object holds the shared state: import_word counts definition
 * lines, import_name1 holds the last path built and import_name2 the last directory fetched.
 */
#include "store/text_import.h"

#include <cinttypes>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "core/char_class.h"
#include "core/instance.h"
#include "core/platform/files.h"
#include "core/platform/paths.h"
#include "core/platform/text.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "core/trim.h"
#include "store/field_list.h"
#include "store/open_table.h"
#include "store/record_append.h"
#include "store/record_list.h"
#include "store/table_create.h"
#include "store/table_restructure.h"

namespace {

// Upper limits for the sum of all field widths in InsertFieldToList, and for the length of a
// single T field there. MakesExtendedTables decides which of the two applies.
constexpr int64_t kPlainRecordRoom = 65468;
constexpr int64_t kExtendedRecordRoom = 327612;

// Reads one line without its line feed (and without a carriage return just
// before it). False at the end of the file with nothing read. *had_newline
// tells whether the line ended with a line feed.
bool ReadLine(FILE *file, std::string &line, bool *had_newline = nullptr)
{
    line.clear();
    if (had_newline != nullptr)
        *had_newline = false;
    // An int, not a char, so that the byte 0xFF stays distinct from EOF.
    int c;
    bool any = false;
    while ((c = fgetc(file)) != EOF) {
        any = true;
        if (c == '\n') {
            if (had_newline != nullptr)
                *had_newline = true;
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            return true;
        }
        line += static_cast<char>(c);
    }
    // A last line without a line feed still counts as read, with *had_newline left false. The
    // carriage return is stripped only in front of a line feed, so one at the very end of the file
    // stays in the line.
    return any;
}

// True for an empty line too. The carriage return is accepted because ReadLine can leave one on
// the last line of a file.
bool IsSkippedLine(const std::string &line)
{
    for (char c : line)
        if (c != ' ' && c != '\r' && c != '\n')
            return false;
    return true;
}

// The tokens of one definition line.
class DefnTokens {
public:
    enum Kind { End, Word, Number };

    explicit DefnTokens(const std::string &line) : line_(line) {}

    // Skips blanks, then takes the longest run that fits the first character's class. A word may
    // contain digits but not start with one: "NAME20" is one Word, while "20C" gives the Number 20
    // and then the Word C. At End the text is empty, and further calls keep answering End.
    Kind Next()
    {
        text_.clear();
        while (pos_ < line_.size() && line_[pos_] == ' ')
            ++pos_;
        if (pos_ >= line_.size())
            return kind_ = End;
        uint8_t cls = CharClass[static_cast<uint8_t>(line_[pos_])];
        if (cls == kClassLetter || cls == kClassUnderscore) {
            while (pos_ < line_.size()) {
                uint8_t c = CharClass[static_cast<uint8_t>(line_[pos_])];
                if (c != kClassLetter && c != kClassDigit && c != kClassUnderscore)
                    break;
                text_ += line_[pos_++];
            }
            return kind_ = Word;
        }
        if (cls == kClassDigit) {
            while (pos_ < line_.size() && CharClass[static_cast<uint8_t>(line_[pos_])] == kClassDigit)
                text_ += line_[pos_++];
            return kind_ = Number;
        }
        // Anything else ends the line's tokens for good.
        pos_ = line_.size();
        return kind_ = End;
    }
    // Mark and Back give one-token lookahead: take the mark, call Next, and go back if the token
    // was not the expected one. Back restores the position only; Text and Is still describe the
    // rejected token until Next is called again.
    size_t Mark() const { return pos_; }
    void Back(size_t mark) { pos_ = mark; }
    const std::string &Text() const { return text_; }
    // Tests the token read last, without regard to case. It is false for numbers and at End, so
    // callers may call Next and go straight to Is without checking for the end of the line.
    bool Is(const char *word) const { return kind_ == Word && QRV_StrICmp(text_.c_str(), word) == 0; }
    // A run of digits, held at the top of the 32-bit range.
    int32_t Value() const
    {
        int64_t v = 0;
        for (char c : text_) {
            v = v * 10 + (c - '0');
            // Tested after each digit, so v cannot overflow 64 bits however long the run is:
            // "3000000000" gives 2147483647.
            if (v > INT32_MAX)
                return INT32_MAX;
        }
        return static_cast<int32_t>(v);
    }

private:
    // A reference, not a copy: the line must outlive the tokens and stay unchanged while they are
    // being read.
    const std::string &line_;
    size_t pos_ = 0;
    std::string text_;
    Kind kind_ = End;
};

// One parsed definition line. keytype is 'p', 'f', 'k' or 0, notnull is 'y' or 'n', and autoinc is
// 'y' or 0. The insert functions take no start value, so callers copy initial into lastincval once
// the field exists.
struct DefnField {
    char name[kNameSize];
    char type;
    int32_t length;
    int32_t decimals;
    char notnull;
    char keytype;
    uint8_t unique;
    char autoinc;
    uint64_t initial;
};

// Clause differs from the other errors: ParseClauses has already reported it, so callers only
// clean up and return without a second message.
enum class DefnError { None, Name, TypeId, TypeWord, Length, Decimals, Clause };

// The whole word must match, without regard to case. The list only decides whether a word is
// accepted; ReadDefnLine then keeps just its first letter as the type, so "VarChar" becomes 'V'
// and "number" becomes 'N'.
bool IsTypeWord(const std::string &word)
{
    static const char *const kWords[] = {"c", "Char", "VarChar", "d", "Date", "double", "t", "text", "time", "float",
                                         "long", "int", "s", "storage", "q", "n", "num", "number"};
    for (const char *w : kWords)
        if (QRV_StrICmp(word.c_str(), w) == 0)
            return true;
    return false;
}

// The clauses after the decimals. False when the auto-increment clause is
// malformed (reported here), which fails the whole definition.
bool ParseClauses(VELQUOR_OBJECT *obj, DefnTokens &tokens, DefnField &field, bool auto_clause)
{
    for (;;) {
        DefnTokens::Kind kind = tokens.Next();
        if (kind == DefnTokens::End)
            return true;
        // Stray numbers are passed over, and so are unknown words further down; neither makes the
        // definition fail.
        if (kind != DefnTokens::Word)
            continue;
        if (tokens.Is("primary") || tokens.Is("foreign") || tokens.Is("key")) {
            char kind_letter = tokens.Is("primary") ? 'p' : tokens.Is("foreign") ? 'f' : 'k';
            if (kind_letter != 'k') {
                size_t mark = tokens.Mark();
                tokens.Next();
                // A missing "key" is reported but not fatal. Going back to the mark lets the word
                // that stood in its place be read again as the start of a clause of its own.
                if (!tokens.Is("key")) {
                    ReportMessage(obj, nullptr, "Missing word 'key' in the field definition", "", kMsgInfo);
                    tokens.Back(mark);
                    continue;
                }
            }
            // With several key clauses on a line the last one sets the type, but unique stays set
            // once any of them had it. "primary key unique" gives 'p' and 1, a bare "key" gives
            // 'k' and leaves unique alone.
            field.keytype = kind_letter;
            size_t mark = tokens.Mark();
            tokens.Next();
            if (tokens.Is("unique"))
                field.unique = 1;
            else
                tokens.Back(mark);
            continue;
        }
        if (tokens.Is("not")) {
            size_t mark = tokens.Mark();
            tokens.Next();
            if (tokens.Is("null"))
                field.notnull = 'y';
            else
                tokens.Back(mark);
            continue;
        }
        // When the auto-increment clause is not allowed its words are ignored like unknown ones,
        // so a malformed clause cannot fail the definition either.
        if (!auto_clause || !(tokens.Is("auto") || tokens.Is("auto_increment")))
            continue;
        if (tokens.Is("auto")) {
            tokens.Next();
            if (!tokens.Is("increment")) {
                ReportMessage(obj, nullptr, "Missing word 'increment' in the field definition", "", kMsgInfo);
                return false;
            }
        }
        size_t mark = tokens.Mark();
        tokens.Next();
        // The start value is optional: "auto_increment initial 100" stores 100, while a plain
        // "auto_increment" leaves initial at 0. Once "initial" is there, though, a number has to
        // follow.
        if (tokens.Is("initial")) {
            if (tokens.Next() != DefnTokens::Number) {
                ReportMessage(obj, nullptr, "Missing initial value", "", kMsgInfo);
                return false;
            }
            field.initial = static_cast<uint64_t>(static_cast<int64_t>(tokens.Value()));
        } else {
            tokens.Back(mark);
        }
        field.autoinc = 'y';
    }
}

// Expects name, type, length and decimals in that order, then optional clauses. "id number 8 0
// primary key auto_increment initial 100" gives ID, type N, length 8, decimals 0, key type p, not
// null, auto-increment from 100. Only the shape of the line is checked here; whether length and
// type go together is left to the insert function.
DefnError ReadDefnLine(VELQUOR_OBJECT *obj, const std::string &line, DefnField &field, bool auto_always)
{
    // Callers reuse one DefnField for all lines, so it is cleared here to keep clauses of the
    // previous line from carrying over.
    field = DefnField{};
    field.notnull = 'n';
    DefnTokens tokens(line);
    if (tokens.Next() != DefnTokens::Word)
        return DefnError::Name;
    CopyText(field.name, sizeof field.name, tokens.Text().c_str());
    for (char *p = field.name; *p != '\0'; ++p)
        *p = static_cast<char>(QRV_ToUpper(static_cast<unsigned char>(*p)));
    if (tokens.Next() != DefnTokens::Word)
        return DefnError::TypeId;
    if (!IsTypeWord(tokens.Text()))
        return DefnError::TypeWord;
    field.type = static_cast<char>(QRV_ToUpper(static_cast<unsigned char>(tokens.Text()[0])));
    if (tokens.Next() != DefnTokens::Number)
        return DefnError::Length;
    field.length = tokens.Value();
    if (tokens.Next() != DefnTokens::Number)
        return DefnError::Decimals;
    field.decimals = tokens.Value();
    // Unless auto_always is set, the auto-increment clause counts only for fields without
    // decimals. The table builders pass false, the record list builder passes true.
    if (!ParseClauses(obj, tokens, field, auto_always || field.decimals == 0))
        return DefnError::Clause;
    // Done after the clauses so that a primary key is not null even where the line does not say
    // so.
    if (field.keytype == 'p')
        field.notnull = 'y';
    return DefnError::None;
}

// Gives nullptr for None and for Clause, so callers must deal with a clause error before they ask
// for a text.
const char *CreateDefnErrorText(DefnError error)
{
    switch (error) {
    case DefnError::Name: return "CreateFromTextDefn:Invalid data definition FIELDNAME";
    case DefnError::TypeId: return "CreateFromTextDefn:Invalid data definition FIELDTYPE ID";
    case DefnError::TypeWord: return "CreateFromTextDefn:Invalid data definition FIELDTYPE ERROR";
    case DefnError::Length: return "CreateFromTextDefn:Invalid data definition FIELDLENGTH";
    case DefnError::Decimals: return "CreateFromTextDefn:Invalid data definition DECIMALPOS";
    default: return nullptr;
    }
}

// Reads the definition lines one after the other, counting them.
class DefnReader {
public:
    // Takes ownership of the file: the destructor closes it on each return path of the callers,
    // which therefore never close it themselves.
    DefnReader(VELQUOR_OBJECT *obj, FILE *file) : obj_(obj), file_(file) { obj_->import_word = 0; }
    ~DefnReader() { QRV_CloseFile(file_); }
    bool Next(std::string &line)
    {
        while (ReadLine(file_, line)) {
            if (IsSkippedLine(line))
                continue;
            // Blank lines are not counted. If a file starts with two blank lines and its first
            // definition is bad, the count is 1, not 3.
            ++obj_->import_word;
            return true;
        }
        return false;
    }

private:
    VELQUOR_OBJECT *obj_;
    FILE *file_;
};

FILE *OpenDefinition(VELQUOR_OBJECT *obj, const char *defn_path, const char *text)
{
    // DefnTokens reads CharClass, so the table must be filled before the first line is split.
    InitCharClass();
    // Reset here as well as in DefnReader, so that a definition that cannot be opened leaves 0 and
    // not the count of an earlier import.
    obj->import_word = 0;
    FILE *file = defn_path != nullptr ? CwdOpenFile(defn_path, "r") : nullptr;
    if (file == nullptr)
        StoreMessageAlways(obj, defn_path != nullptr ? defn_path : kTitleStore, text);
    return file;
}

// The table's file name may only name one file in its directory.
bool SafeTablePath(const char *path)
{
    return path != nullptr && IsSafeTableName(PathFileName(path));
}

// Gives up a new table: closed and its file deleted.
bool DropNewTable(TABLEOBJECT *table)
{
    CloseAndRemoveTable(table);
    return false;
}

void ReportLengths(VELQUOR_OBJECT *obj, const char *text, int64_t input, int64_t record)
{
    char title[96];
    snprintf(title, sizeof title, "inputlen=%d reclen=%d", static_cast<int>(input), static_cast<int>(record));
    StoreMessage(obj, title, text);
}

}  // namespace

TABLEOBJECT *CreateFromTextDefn(VELQUOR_OBJECT *obj, const char *table_path, const char *defn_path)
{
    if (obj == nullptr)
        return nullptr;
    FILE *file = OpenDefinition(obj, defn_path, "CreateFromTextDefn:Can't open definition file");
    if (file == nullptr)
        return nullptr;
    // The definition is opened before the table is created, so a missing definition leaves no new
    // table file behind. From here on the reader owns the file.
    DefnReader reader(obj, file);
    TABLEOBJECT *table = SafeTablePath(table_path) ? CreateTableNew(obj, table_path) : nullptr;
    if (table == nullptr) {
        StoreMessageAlways(obj, table_path != nullptr ? table_path : kTitleStore, "CreateFromTextDefn:Can't Create Table");
        return nullptr;
    }
    std::string line;
    DefnField field;
    while (reader.Next(line)) {
        DefnError error = ReadDefnLine(obj, line, field, false);
        if (error == DefnError::Clause)
            { CloseAndRemoveTable(table); return nullptr; }
        if (error != DefnError::None) {
            StoreMessageAlways(obj, line.c_str(), CreateDefnErrorText(error));
            { CloseAndRemoveTable(table); return nullptr; }
        }
        FIELDINFO *f = InsertFieldDefinition(table, field.name, field.length, field.type, field.decimals,
                                             field.notnull, field.keytype, field.autoinc, field.unique);
        if (f == nullptr) {
            StoreMessageAlways(obj, kTitleStore, "CreateFromTextDefn:Table Creation Error");
            { CloseAndRemoveTable(table); return nullptr; }
        }
        f->lastincval = field.initial;
    }
    if (!UpdateField(table)) {
        StoreMessageAlways(obj, kTitleStore, "CreateFromTextDefn:Table Field Update Error");
        { CloseAndRemoveTable(table); return nullptr; }
    }
    // The name is copied before closing because the table is not to be touched after CloseDf, yet
    // the file has to be deleted when closing fails.
    char path[kNameSize];
    CopyText(path, sizeof path, table->file_name);
    if (!CloseDf(table)) {
        StoreMessageAlways(obj, kTitleStore, "CreateFromTextDefn:Table Closing Error");
        QRV_RemoveFile(path);
        return nullptr;
    }
    // The table returned is a fresh shared opening, not the object the fields were inserted into.
    return OpenDfShared(obj, table_path);
}

// Works like CreateFromTextDefn but on a table in memory: there is no file to delete, so failures
// end in ForceCloseDf, and the object that was built is itself returned.
TABLEOBJECT *CreateTableFromTextDefn(VELQUOR_OBJECT *obj, const char *defn_path)
{
    if (obj == nullptr)
        return nullptr;
    FILE *file = OpenDefinition(obj, defn_path, "CreateFromTextDefn:Can't open definition file");
    if (file == nullptr)
        return nullptr;
    DefnReader reader(obj, file);
    TABLEOBJECT *table = CreateMemoryTableObject(obj);
    if (table == nullptr) {
        StoreMessageAlways(obj, kTitleStore, "CreateTableFromTextDefn:Can't Create Table");
        return nullptr;
    }
    std::string line;
    DefnField field;
    char text[512];
    while (reader.Next(line)) {
        DefnError error = ReadDefnLine(obj, line, field, false);
        const char *format = nullptr;
        switch (error) {
        case DefnError::None: break;
        // ParseClauses has already reported this one, hence no message.
        case DefnError::Clause: ForceCloseDf(table); return nullptr;
        case DefnError::Name:
            StoreMessageAlways(obj, line.c_str(), "CreateFromTextDefn:Invalid data definition FIELDNAME");
            ForceCloseDf(table);
            return nullptr;
        case DefnError::TypeId: format = "CreateFromTextDefn:Invalid data definition FIELDNAME ERROR.\n%s"; break;
        case DefnError::TypeWord: format = "CreateFromTextDefn:Invalid data definition FIELDTYPE ERROR.\n%s"; break;
        case DefnError::Length: format = "CreateFromTextDefn:Invalid data definition FIELDLENGTH ERROR.\n%s"; break;
        case DefnError::Decimals: format = "CreateFromTextDefn:Invalid data definition DECIMAL DIGIT ERROR.\n%s"; break;
        }
        if (format != nullptr) {
            // snprintf cuts a long definition line to fit text; only the message is shortened.
            snprintf(text, sizeof text, format, line.c_str());
            StoreMessageAlways(obj, kTitleStore, text);
            ForceCloseDf(table);
            return nullptr;
        }
        FIELDINFO *f = InsertFieldDefinition(table, field.name, field.length, field.type, field.decimals,
                                             field.notnull, field.keytype, field.autoinc, field.unique);
        if (f == nullptr) {
            StoreMessageAlways(obj, kTitleStore, "CreateFromTextDefn:Table Creation Error");
            ForceCloseDf(table);
            return nullptr;
        }
        f->lastincval = field.initial;
    }
    if (!UpdateField(table)) {
        StoreMessageAlways(obj, kTitleStore, "CreateFromTextDefn:Table Field Update Error");
        ForceCloseDf(table);
        return nullptr;
    }
    return table;
}

// Answers the same table pointer on success. On nullptr the table still belongs to the caller, who
// has to close it.
TABLEOBJECT *AlterFromTextDefn(VELQUOR_OBJECT *obj, TABLEOBJECT *table, const char *defn_path)
{
    if (obj == nullptr || table == nullptr)
        return nullptr;
    FILE *file = OpenDefinition(obj, defn_path, "CreateFromTextDefn:Can't open definition file");
    if (file == nullptr)
        return nullptr;
    DefnReader reader(obj, file);
    int32_t limit = MakesExtendedTables(obj) ? kExtendedNameLimit : kPlainNameLimit;
    // The whole definition is gathered in a separate list first, so a bad line in the middle
    // returns before the table has been changed at all.
    FIELDINFO *list = nullptr;
    std::string line;
    DefnField field;
    while (reader.Next(line)) {
        DefnError error = ReadDefnLine(obj, line, field, false);
        if (error == DefnError::Clause) {
            FreeFieldList(&list);
            return nullptr;
        }
        if (error != DefnError::None) {
            StoreMessageAlways(obj, line.c_str(), CreateDefnErrorText(error));
            FreeFieldList(&list);
            return nullptr;
        }
        FIELDINFO *f = InsertFieldToList(obj, &list, field.name, field.length, field.type, field.decimals, limit,
                                         field.notnull, field.keytype, field.autoinc, field.unique);
        if (f == nullptr) {
            StoreMessageAlways(obj, kTitleStore, "CreateFromTextDefn:Table Creation Error");
            FreeFieldList(&list);
            return nullptr;
        }
        f->lastincval = field.initial;
    }
    // An empty definition would leave the table without fields.
    if (list == nullptr) {
        StoreMessageAlways(obj, kTitleStore, "CreateFromTextDefn:Table Creation Error");
        return nullptr;
    }
    int done = AlterTableStructure(table, list);
    // The list stays ours whether or not the alteration worked, so it is freed before the result
    // is looked at.
    FreeFieldList(&list);
    return done ? table : nullptr;
}

TABLEOBJECT *CreateOrAlterFromTextDefn(VELQUOR_OBJECT *obj, const char *table_path, const char *defn_path)
{
    if (obj == nullptr || table_path == nullptr)
        return nullptr;
    // A table that exists but cannot be opened is not replaced by a new one:
    // its records would be lost.
    if (!QRV_FileExists(table_path))
        return CreateFromTextDefn(obj, table_path, defn_path);
    TABLEOBJECT *table = OpenDfShared(obj, table_path);
    if (table == nullptr)
        return nullptr;
    if (AlterFromTextDefn(obj, table, defn_path) == nullptr) {
        // The table was opened here and the caller gets nullptr, so nobody else could close it.
        CloseDf(table);
        return nullptr;
    }
    return table;
}

// The caller owns the list returned. An empty definition also gives nullptr; GetTextDefnLineNumber
// is then 0, as it is when the file cannot be opened.
recordinfo *CreateRecordListFromTextDefn(VELQUOR_OBJECT *obj, const char *defn_path)
{
    if (obj == nullptr)
        return nullptr;
    FILE *file = OpenDefinition(obj, defn_path, "CreateRecordListFromTextDefn:Can't open definition file");
    if (file == nullptr)
        return nullptr;
    DefnReader reader(obj, file);
    recordinfo *list = nullptr;
    std::string line;
    DefnField field;
    char text[512];
    while (reader.Next(line)) {
        // True allows the auto-increment clause here whatever the number of decimals, unlike in
        // the table builders.
        DefnError error = ReadDefnLine(obj, line, field, true);
        const char *format = nullptr;
        switch (error) {
        case DefnError::None: break;
        case DefnError::Clause: FreeRecordList(&list); return nullptr;
        case DefnError::Name:
            StoreMessageAlways(obj, line.c_str(), "CreateRecordListFromTextDefn:Invalid data definition FIELDNAME");
            FreeRecordList(&list);
            return nullptr;
        case DefnError::TypeId:
            format = "CreateRecordListFromTextDefn:Invalid data definition FIELDNAME ERROR.\n%s";
            break;
        case DefnError::TypeWord:
            format = "CreateRecordListFromTextDefn:Invalid data definition FIELDTYPE ERROR.\n%s";
            break;
        case DefnError::Length:
            format = "CreateRecordListFromTextDefn:Invalid data definition FIELDLENGTH ERROR.\n%s";
            break;
        case DefnError::Decimals:
            format = "CreateRecordListFromTextDefn:Invalid data definition DECIMAL DIGIT ERROR.\n%s";
            break;
        }
        if (format != nullptr) {
            snprintf(text, sizeof text, format, line.c_str());
            StoreMessageAlways(obj, kTitleStore, text);
            FreeRecordList(&list);
            return nullptr;
        }
        recordinfo *node = AddFieldToRecordList(obj, &list, kExtendedNameLimit, field.name, field.type, field.length,
                                                field.decimals, field.notnull, field.keytype, field.autoinc,
                                                field.unique);
        if (node == nullptr) {
            StoreMessageAlways(obj, kTitleStore, "CreateRecordListFromTextDefn:Table Creation Error");
            FreeRecordList(&list);
            return nullptr;
        }
        // The list adder answers the head; the new node is found by name.
        recordinfo *added = findfield(list, field.name);
        if (added != nullptr)
            added->lastincval = field.initial;
    }
    return list;
}

// Builds the table from the definition and appends one record for each line that is not blank. Any
// failure before the final close removes the new table again, so no half-filled one remains; the
// data file is closed first on those paths.
bool CreateTableFromTextFileAddRecord(VELQUOR_OBJECT *obj, const char *table_path, const char *defn_path,
                                      const char *data_path)
{
    if (obj == nullptr)
        return false;
    TABLEOBJECT *table = CreateFromTextDefn(obj, table_path, defn_path);
    if (table == nullptr) {
        StoreMessage(obj, kTitleStore, "CreateTableFromTextFileAddRecord: Can't create dbf from definition");
        return false;
    }
    FILE *data = data_path != nullptr ? CwdOpenFile(data_path, "r") : nullptr;
    if (data == nullptr) {
        StoreMessage(obj, data_path != nullptr ? data_path : kTitleStore,
                     "CreateTableFromTextFileAddRecord: Can't open input file");
        return DropNewTable(table);
    }
    // The record length includes one byte in front of the fields, which the text does not supply;
    // width is the field data alone.
    int64_t width = table->RecordLength() - 1;
    std::string line;
    bool newline = false;
    ReadLine(data, line, &newline);
    // Only the first line is measured, and its line feed counts as one character. For a width of
    // 80, a line of 79 characters plus line feed gives 80 and matches; 80 plus line feed gives 81,
    // which is reported but still imported.
    int64_t first = static_cast<int64_t>(line.size()) + (newline ? 1 : 0);
    if (first != width)
        ReportLengths(obj, "CreateTableFromTextFileAddRecord: Input length does not match the Record length", first,
                      width);
    if (first < width) {
        ReportLengths(obj, "CreateTableFromTextFileAddRecord: Input length is smaller than the Record length", first,
                      width);
        QRV_CloseFile(data);
        return DropNewTable(table);
    }
    // The first line was read only to be measured; going back makes it the first record.
    rewind(data);
    while (ReadLine(data, line)) {
        if (IsBlankString(line.c_str()))
            continue;
        // A line shorter than the record leaves its last fields blank.
        line.resize(static_cast<size_t>(width), ' ');
        // The record is passed as a C string, which a NUL inside the line would end early, so such
        // a line fails the import.
        if (std::memchr(line.data(), '\0', line.size()) != nullptr || !AddRecordNoTranslation(table, line.c_str())) {
            StoreMessage(obj, kTitleStore, "CreateTableFromTextFileAddRecord: Can't add text data");
            QRV_CloseFile(data);
            return DropNewTable(table);
        }
    }
    QRV_CloseFile(data);
    return CloseDf(table);
}

bool CreateFromFortranFileAddRecord(VELQUOR_OBJECT *obj, const char *table_path, const char *defn_path,
                                    const char *block_path)
{
    if (obj == nullptr)
        return false;
    TABLEOBJECT *table = CreateFromTextDefn(obj, table_path, defn_path);
    if (table == nullptr) {
        StoreMessage(obj, kTitleStore, "CreateFromFortranFileAddRecord:Can't create dbf from definition");
        return false;
    }
    FILE *data = block_path != nullptr ? CwdOpenFile(block_path, "r+b") : nullptr;
    if (data == nullptr) {
        StoreMessage(obj, block_path != nullptr ? block_path : kTitleStore,
                     "CreateFromFortranFileAddRecord:No Fortran file supplied");
        return DropNewTable(table);
    }
    uint8_t header[8] = {};
    int32_t got = QRV_ReadChunked(data, header, 8);
    // The block length is the little-endian pair of bytes after the marker: FB 50 00 gives 0x50 =
    // 80, which matches a record length of 81. A short read or another first byte gives 0.
    int64_t block = (got >= 3 && header[0] == 0xFB) ? (header[1] | (header[2] << 8)) : 0;
    int64_t width = table->RecordLength() - 1;
    if (block != width)
        ReportLengths(obj, "CreateFromFortranFileAddRecord:WARNING:Input length does not match the Record length",
                      block, width);
    // Zero means that no usable header was found, and the report above has already shown it; the
    // second report is for a real length that is too small.
    if (block == 0 || block < width) {
        if (block != 0)
            ReportLengths(obj, "CreateFromFortranFileAddRecord:Input length does not match the Record length", block,
                          width);
        QRV_CloseFile(data);
        return DropNewTable(table);
    }
    // One byte more than a block, for the NUL that ends each record.
    std::vector<char> buffer(static_cast<size_t>(block) + 1);
    // The header takes up a whole block, so the first record starts at offset block, not right
    // after the marker bytes.
    if (QRV_SeekFile(data, block, SEEK_SET) == block) {
        for (;;) {
            int32_t n = QRV_ReadChunked(data, buffer.data(), static_cast<int32_t>(block));
            // Leaves the loop at the end of the file, where a read returns fewer bytes; an
            // incomplete last block of another length is not imported.
            if (n != width)
                break;
            buffer[static_cast<size_t>(block)] = '\0';
            if (!AddRecordNoTranslation(table, buffer.data())) {
                StoreMessage(obj, kTitleStore, "CreateFromFortranFileAddRecord:Can't add fortran data");
                QRV_CloseFile(data);
                return DropNewTable(table);
            }
        }
    }
    QRV_CloseFile(data);
    char text[64];
    // The count has to be taken before CloseDf, after which the table is no longer used.
    snprintf(text, sizeof text, "totoal import=%" PRId64, table->RecordCount());
    StoreMessage(obj, kTitleStore, text, kMsgInfo);
    return CloseDf(table);
}

// Adds a field to the end of the list, or redefines the one that already has the name, and answers
// that field. Most refusals leave the list as it was, with two exceptions: running out of memory
// frees the whole list, and a failing width check at the end leaves the field linked. Callers
// should therefore drop the list on nullptr.
FIELDINFO *InsertFieldToList(VELQUOR_OBJECT *obj, FIELDINFO **head, const char *name, int32_t length, char type,
                             int32_t decimals, int32_t name_limit, char notnull, char keytype, char autoinc,
                             uint8_t unique)
{
    if (obj == nullptr || head == nullptr || name == nullptr || *name == '\0')
        return nullptr;
    bool extended = MakesExtendedTables(obj);
    if (type == 'T' || type == 't') {
        if (length < 1 || length > (extended ? kExtendedRecordRoom : kPlainRecordRoom)) {
            StoreMessage(obj, kTitleStore, "InsertField:invalid field length");
            return nullptr;
        }
    } else if (type != 'X' && type != 'R') {
        // A password field always takes its fixed width, whatever length
        // the caller asked for (CREATE TABLE passes 300 for it).
        if (length < 1 || length > 255) {
            StoreMessage(obj, kTitleStore, "InsertField:invalid field length");
            return nullptr;
        }
    }
    // Decimals may not exceed the length, so a length of 2 with 3 decimals is refused.
    if (name_limit < 1 || decimals > 20 || decimals < 0 || length < decimals)
        return nullptr;
    // strchr also finds the terminating NUL of its string, so a type of '\0' has to be excluded
    // explicitly, here and in the next check.
    if (std::strchr("GMPgmp", type) != nullptr && type != '\0') {
        StoreMessage(obj, kTitleStore, "InsertField: This field type is not supported");
        return nullptr;
    }
    if (type == '\0' || std::strchr("CDEFLNQRSTVWXYZcdflnstv", type) == nullptr)
        return nullptr;

    char upper[kNameSize];
    CopyText(upper, sizeof upper, name);
    for (char *p = upper; *p != '\0'; ++p)
        *p = static_cast<char>(QRV_ToUpper(static_cast<unsigned char>(*p)));
    // A field of the same name is reused: it keeps its place in the list while its attributes are
    // overwritten below, so the last definition of a name wins.
    FIELDINFO *field = LookupFieldInfo(*head, upper, name_limit);
    if (field == nullptr) {
        field = AllocFieldInfo(obj);
        if (field == nullptr) {
            StoreMessage(obj, kTitleStore, "InsertField:Out of ram space tmp2 ");
            if (*head != nullptr)
                FreeFieldList(head);
            *head = nullptr;
            return nullptr;
        }
        if (*head == nullptr) {
            *head = field;
        } else {
            FIELDINFO *last = *head;
            while (last->next != nullptr)
                last = last->next;
            last->next = field;
            field->prev = last;
        }
    }
    // Both the name limit and the buffer bound the copy; n is at most limit, so the terminator
    // lands at index kNameSize - 1 at the latest.
    int32_t limit = name_limit < kNameSize - 1 ? name_limit : kNameSize - 1;
    std::memset(field->name, 0, static_cast<size_t>(limit));
    char *trimmed = AllTrim(upper);
    size_t n = strnlen(trimmed, static_cast<size_t>(limit));
    std::memcpy(field->name, trimmed, n);
    field->name[n] = '\0';
    char letter = static_cast<char>(QRV_ToUpper(static_cast<unsigned char>(type)));
    field->type = letter;
    field->notnull = notnull;
    field->keytype = keytype;
    field->autoinc = autoinc;
    field->unique = unique;
    // Some types fix their own width and ignore the length given: a D field defined with 10 still
    // gets 8. Decimals survive only for F and N, so N 10 2 keeps 2 decimals, while C 20 3 ends
    // with 0.
    switch (letter) {
    case 'D': case 'Q': field->width = 8; field->decimals = 0; break;
    case 'F': case 'N': field->width = length; field->decimals = static_cast<uint8_t>(decimals); break;
    case 'L': field->width = 1; field->decimals = 0; break;
    case 'R': field->width = 300; field->decimals = 0; break;
    case 'S': field->width = 255; field->decimals = 0; break;
    default: field->width = length; field->decimals = 0; break;
    }
    field->data = nullptr;

    // Offsets are computed again for the whole list, because redefining a field can change its
    // width and move those after it. They start at 1 for the byte in front of the fields: widths
    // 10, 8 and 1 give offsets 1, 11 and 19 and a sum of 19.
    int64_t sum = 0;
    uint32_t offset = 1;
    for (FIELDINFO *f = *head; f != nullptr; f = f->next) {
        f->record_offset = offset;
        offset += static_cast<uint32_t>(f->width);
        sum += f->width;
    }
    if (sum == 0 || sum > (extended ? kExtendedRecordRoom : kPlainRecordRoom))
        return nullptr;
    return field;
}

// Empties the file by closing it and opening it again with truncation, so its contents are lost.
// The old handle is closed first and is gone even on failure, when *file is NULL.
bool ReopenTruncated(FILE **file, const char *path)
{
    if (file == nullptr || path == nullptr)
        return false;
    QRV_CloseFile(*file);
    *file = QRV_OpenDataFile(path, QRV_O_BINARY | QRV_O_RDWR | QRV_O_CREAT | QRV_O_TRUNC, QRV_S_IWRITE);
    return *file != nullptr;
}

// Answers a buffer inside obj that the next call overwrites; callers copy it if they need it
// longer.
char *BuildSessionPath(VELQUOR_OBJECT *obj, const char *directory, const char *name)
{
    if (obj == nullptr)
        return nullptr;
    char dir[sizeof obj->import_name1];
    char file[sizeof obj->import_name1];
    // Both parts go into local buffers before import_name1 is written, so a path from an earlier
    // call can itself be passed as the directory or the name.
    CopyText(dir, sizeof dir, directory);
    CopyText(file, sizeof file, name);
    CopyText(obj->import_name1, sizeof obj->import_name1, AllTrim(dir));
    AppendText(obj->import_name1, sizeof obj->import_name1, "/");
    AppendText(obj->import_name1, sizeof obj->import_name1, AllTrim(file));
    return obj->import_name1;
}

// Fetches the current directory into the session; GetSessionDirectory only hands out what was
// stored here and does not ask the system again.
int GetSessionCurrentDir(VELQUOR_OBJECT *obj)
{
    if (obj == nullptr)
        return 0;
    if (CwdGetDir(obj->import_name2, 201) == nullptr) {
        // Cleared on failure, so that a directory from an earlier call is not taken for the
        // current one.
        obj->import_name2[0] = '\0';
        StoreMessage(obj, kTitleStore, "Can't Get Path");
        return 0;
    }
    return 1;
}

const char *GetSessionDirectory(VELQUOR_OBJECT *obj)
{
    return obj != nullptr ? obj->import_name2 : "";
}

// After a failed definition this is the position of the offending line among the lines that are
// not blank; after a complete one it is the number of definition lines read.
int64_t GetTextDefnLineNumber(VELQUOR_OBJECT *obj)
{
    return obj != nullptr ? obj->import_word : 0;
}
