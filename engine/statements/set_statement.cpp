/*
 * Reads one SET statement and changes what its option word names. SetStatement makes a SetReader,
 * whose Run points the lexer at the statement text, reads the option word and picks the method for
 * it. The methods share the lexer's current token, kept in the object, so the order of their reads
 * is the grammar. The usual order is admission check, words, end of statement and only then the
 * change, so that a malformed statement leaves the setting as it was. Failures are reported where
 * they are found; callers only pass the result on.
 */
#include "statements/set_statement.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "catalog/systable_rows.h"
#include "core/instance.h"
#include "core/platform/text.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "exec/modes.h"
#include "security/access_table.h"
#include "security/admission.h"
#include "security/database_home.h"
#include "security/database_list.h"
#include "security/rights.h"
#include "sql/lexer.h"
#include "sql/tokens.h"
#include "statements/access/background_commands.h"
#include "statements/access/user_admin.h"
#include "statements/dispatch.h"
#include "store/open_table.h"

namespace {

constexpr const char *kNoTitle = "";
constexpr size_t kDatabaseNameSize = 257;  // 256 characters
constexpr size_t kUserNameSize = 65;       // 64 characters

// The order is shared with the array in PermissionField: a word's index here picks the field
// there. A word added or moved in one must be added or moved in the other.
constexpr const char *kPermissionWords[] = {
    "groupread", "groupwrite", "groupalter", "grouplock", "groupdrop", "grouprevoke", "groupdelete",
    "allread",   "allwrite",   "allalter",   "alllock",   "alldrop",   "allrevoke",   "alldelete",
};

// One SET statement being read. Every method that fails has reported.
class SetReader {
public:
    // Reads obj->slot at once, so obj must not be null; SetStatement tests both pointers before it
    // makes a reader.
    explicit SetReader(VELQUOR_OBJECT *obj) : obj_(obj), inst_(obj->slot) {}
    int Run();

private:
    TOKENCODE Next() { return GetSqlToken(obj_); }
    // Points into the object's token buffer, which the next read overwrites. A word needed later
    // has to be copied first.
    const char *Text() const { return obj_->locals.TokenText; }
    bool TextIs(const char *word) const { return QRV_StrICmp(Text(), word) == 0; }
    bool NextIs(const char *word)
    {
        Next();
        return TextIs(word);
    }
    // Gives 0 so that a method can report and leave in one return statement.
    int Fail(const char *message, const char *title = kNoTitle, int type = kMsgInfo)
    {
        ReportMessage(obj_, nullptr, message, title, type);
        return 0;
    }
    template <typename... Args>
    int FailFormatted(const char *title, int type, const char *format, Args... args)
    {
        ReportFormatted(obj_, title, type, format, args...);
        return 0;
    }
    int Succeed(const char *message)
    {
        ReportMessage(obj_, nullptr, message, kNoTitle, kMsgInfo);
        return 1;
    }
    // Reads one more token before testing it. Where the closing token may have been read already,
    // as in Monitor, ExpectToken is called directly instead.
    bool EndCheck()
    {
        Next();
        return ExpectToken(obj_, EndOfStatementSet, nullptr, nullptr) == 1;
    }
    bool Admitted() { return CheckStatementAllowed(obj_) == 1; }
    bool Privileged() const { return obj_->privilege == 'S' || obj_->privilege == 'A'; }
    int NotPrivileged()
    {
        return Fail("You need the privilege of the superuser or a database administrator", kTitleSql, kMsgError);
    }
    // The current token into out; false when it does not fit.
    bool TakeText(char *out, size_t size) const
    {
        // The size counts the NUL: with kUserNameSize of 65, a name of 64 characters passes and
        // one of 65 is refused rather than cut.
        if (std::strlen(Text()) >= size)
            return false;
        CopyText(out, size, Text());
        return true;
    }

    // ON / OFF by token code; anything else leaves the switch alone.
    // -1 failure (reported), 0 nothing to do, 1 the switch was set.
    int CodeSwitch(uint8_t *field, bool needs_privilege);
    // The admission check, then ON / OFF by token code into the field.
    int CodeSwitched(uint8_t *field, bool needs_privilege, const char *success);
    // on / off by text: 1 on, 0 off, -1 failure (reported).
    int TextSwitch(const char *missing);
    // The admission check, then on / off by text, handed to turn(bool on).
    template <typename Turn>
    int TextSwitched(const char *missing, const char *success, Turn turn);
    int SimpleTextSwitch(uint8_t *field, const char *missing, const char *success);

    int Debug();
    int ServerDisplay();
    int CursorMode();
    int Personal();
    int Distributed();
    int Database();
    bool MayChangeDatabase(const char *name) const;
    int Table();
    int TablePermissions(SysTableEntry *entry);
    int Monitor();
    int LogFileSize();
    int UserInfo();
    int DatabaseHome();

    VELQUOR_OBJECT *obj_;
    UserSlot *inst_;
};

// The field is written last, after the end of the statement and the privilege have been tested.
// Callers treat only -1 as failure: for "SET DEBUG;" the token is neither ON nor OFF, the result
// is 0 and the statement succeeds with the switch unchanged.
int SetReader::CodeSwitch(uint8_t *field, bool needs_privilege)
{
    TOKENCODE code = Next();
    if (code != ON && code != OFF)
        return 0;
    if (!EndCheck())
        return -1;
    // Only turning a switch on asks for the privilege; OFF skips this test.
    if (code == ON && needs_privilege && !Privileged()) {
        NotPrivileged();
        return -1;
    }
    *field = code == ON ? 1 : 0;
    return 1;
}

// Stricter than CodeSwitch: a word other than on or off is a failure here, reported with the
// caller's own text. Nothing is changed in this method; the caller applies the result.
int SetReader::TextSwitch(const char *missing)
{
    Next();
    int on;
    if (TextIs("on"))
        on = 1;
    else if (TextIs("off"))
        on = 0;
    else {
        Fail(missing);
        return -1;
    }
    if (!EndCheck())
        return -1;
    return on;
}

// Shared by the options whose switch follows the option word directly. ServerDisplay and
// CursorMode have a keyword in between and so call CodeSwitch themselves.
int SetReader::CodeSwitched(uint8_t *field, bool needs_privilege, const char *success)
{
    if (!Admitted())
        return 0;
    if (CodeSwitch(field, needs_privilege) < 0)
        return 0;
    return Succeed(success);
}

// turn is called once, after the word and the end of the statement have been accepted. It is a
// callable because SET ERROR and SET MESSAGE switch through functions, while SimpleTextSwitch
// writes a field.
template <typename Turn>
int SetReader::TextSwitched(const char *missing, const char *success, Turn turn)
{
    if (!Admitted())
        return 0;
    int on = TextSwitch(missing);
    if (on < 0)
        return 0;
    turn(on == 1);
    return Succeed(success);
}

int SetReader::SimpleTextSwitch(uint8_t *field, const char *missing, const char *success)
{
    return TextSwitched(missing, success, [field](bool on) { *field = on ? 1 : 0; });
}

int SetReader::Debug()
{
    return CodeSwitched(DebugSwitch(obj_), true, "Set debug mode command successful.");
}

int SetReader::ServerDisplay()
{
    if (!Admitted())
        return 0;
    if (NextIs("display") && CodeSwitch(&inst_->display_on, true) < 0)
        return 0;
    return Succeed("Set server display command successful.");
}

int SetReader::CursorMode()
{
    if (!Admitted())
        return 0;
    // MODE must stand between CURSOR and the switch word; CodeSwitch then reads the token after
    // it.
    if (!NextIs("mode"))
        return Fail("Missing keyword 'MODE'.");
    if (CodeSwitch(CursorModeSwitch(obj_), false) < 0)
        return 0;
    return Succeed("Set cursor mode command successful.");
}

int SetReader::Personal()
{
    // A switch of the whole instance: only a logged-in session turns it.
    if (!RequireLoggedIn(obj_))
        return 0;
    // Folds the three results into two: -1 becomes 0, while 0 and 1 both count as success. No
    // success message is reported here, unlike the other switches.
    return CodeSwitch(&inst_->personal_mode, false) < 0 ? 0 : 1;
}

int SetReader::Distributed()
{
    return CodeSwitched(&inst_->distributed_mode, false, "Set distributed command successful.");
}

// Reads SET DATABASE name INFO ip|port = value. The name, the field word and the value are each
// copied out before the next token replaces them.
int SetReader::Database()
{
    if (!Admitted())
        return 0;
    char name[kDatabaseNameSize];
    Next();
    if (!TakeText(name, sizeof name))
        return Fail("Database name too long.");
    if (!NextIs("info"))
        return Fail("Missing database name or keyword 'info'");
    // Eight bytes are enough because the word is copied only after it has been found to be "ip" or
    // "port".
    char field[8];
    Next();
    if (!TextIs("ip") && !TextIs("port"))
        return Fail("Missing keyword 'ip' or 'port'.");
    CopyText(field, sizeof field, Text());
    if (Next() != ASSIGN)
        return Fail("Missing keyword '='.");
    char value[kNameSize];
    Next();
    if (!TakeText(value, sizeof value))
        return Fail("Database address too long.");
    // The statement is read to its end before the rights are tested and the list is changed, so a
    // trailing word stops the change.
    if (!EndCheck())
        return 0;
    // Before the database is looked up, so that a refused session learns
    // nothing of which databases exist.
    if (!MayChangeDatabase(name))
        return NotPrivileged();
    if (SetDatabaseListField(obj_, name, field, value) == 0)
        return 0;
    return Succeed("Set table command successful.");
}

// A database's address is for the superuser or that database's own
// administrator: an administrator's letter holds in the database it logged
// in to, not in the others.
bool SetReader::MayChangeDatabase(const char *name) const
{
    if (IsSuperUser(obj_))
        return true;
    // The privilege letter is accepted in either case, but it counts only together with the
    // session's own database.
    return (obj_->privilege == 'A' || obj_->privilege == 'a') && IsSessionDatabase(obj_, name);
}

// Handles three forms, PERMISSION, GROUP and OWNER, in the same way: load the table's systable
// row, change the copy in memory, write the whole row back. Since the whole row is written, the
// entry must have been loaded in full first.
int SetReader::Table()
{
    if (!Admitted())
        return 0;
    enum { PERMISSION, GROUP_FIELD, OWNER } form;
    Next();
    if (TextIs("permission"))
        form = PERMISSION;
    else if (TextIs("group"))
        form = GROUP_FIELD;
    else if (TextIs("owner"))
        form = OWNER;
    else
        return Fail("Missing keyword 'permission' or 'groupname' or owner.");

    char name[kNameSize];
    Next();
    if (!TakeText(name, sizeof name) || name[0] == '\0')
        return FailFormatted(kNoTitle, kMsgInfo, "Table '%.200s' not found.", Text());
    // The lookup answers row 1 for names it lets through without a row (system
    // tables, debug mode): the row written back must be the table's own.
    char dropped = ' ';
    const int64_t row = FindSysTableRow(obj_, name, &dropped);
    SysTableEntry entry{};
    // Three cases give the same "not found" answer: no row of its own, a row marked dropped, and a
    // row that cannot be read.
    if (row <= 0 || dropped == 'y' || dropped == 'Y' || GetSysTableEntry(obj_, name, &entry) <= 0)
        return FailFormatted(kNoTitle, kMsgInfo, "Table '%s' not found.", name);
    // Asked once the entry is loaded, because ownership is judged from the row itself, and before
    // any new value is read.
    if (!IsTableOwnerOrManager(obj_, &entry))
        return Fail("Authorization failure.");

    if (form == PERMISSION) {
        if (!TablePermissions(&entry))
            return 0;
    } else {
        char *target = form == GROUP_FIELD ? entry.group : entry.owner;
        Next();
        // An empty name is refused, as is one that would leave no room for the NUL, so CopyText
        // never has to cut it.
        if (Text()[0] == '\0' || std::strlen(Text()) >= sizeof entry.group)
            return Fail(form == GROUP_FIELD ? "Invalid group name." : "Invalid owner name.");
        CopyText(target, sizeof entry.group, Text());
        if (!EndCheck())
            return 0;
    }
    // Reached only when the new values and the end of the statement were accepted; until here the
    // changes exist in the local entry alone.
    if (!WriteSysTableEntry(obj_, row, &entry))
        return FailFormatted(kNoTitle, kMsgInfo, "Table '%s' could not be written.", name);
    return Succeed("Set table command successful.");
}

// Field of a permission word (NULL for groupdelete and alldelete); -1 for a
// word that is none.
int PermissionIndex(const char *word)
{
    // The index returned is only meaningful to PermissionField, for example 7 for "allread" in
    // both arrays.
    for (size_t i = 0; i < sizeof kPermissionWords / sizeof kPermissionWords[0]; ++i)
        if (QRV_StrICmp(word, kPermissionWords[i]) == 0)
            return static_cast<int>(i);
    return -1;
}

char *PermissionField(SysTableEntry *entry, int index)
{
    // Matches kPermissionWords position by position. The null entries at 6 and 13 keep the places
    // of groupdelete and alldelete, so that the all... fields still start at 7.
    char *fields[] = {entry->groupread, entry->groupwrite, entry->groupalter, entry->grouplock,
                      entry->groupdrop, entry->grouprevoke, nullptr,
                      entry->allread,   entry->allwrite,   entry->allalter,   entry->alllock,
                      entry->alldrop,   entry->allrevoke,   nullptr};
    return fields[index];
}

// Reads a list such as (groupread = y, allwrite = n) into the entry. A word given twice keeps its
// last value. A failure halfway leaves the entry partly changed, which does no harm because Table
// then returns without writing it.
int SetReader::TablePermissions(SysTableEntry *entry)
{
    if (Next() != LPAREN)
        return Fail("Missing (");
    for (;;) {
        Next();
        const int index = PermissionIndex(Text());
        if (index < 0)
            return FailFormatted(kTitleSql, kMsgInfo, "%.200s is not a valid table permission", Text());
        if (Next() != ASSIGN)
            return Fail("Missing =");
        Next();
        if (!TextIs("y") && !TextIs("n"))
            return Fail("Missing 'y' or 'n' ");
        // groupdelete and alldelete have no field, so they are accepted and change nothing. The
        // letter is stored as typed, 'Y' or 'y', since TextIs ignores case; code that reads a flag
        // has to accept both.
        if (char *field = PermissionField(entry, index))
            CopyText(field, sizeof entry->groupread, Text());
        TOKENCODE code = Next();
        if (code == RPAREN)
            break;
        if (code != COMMA)
            return Fail("Missing )");
    }
    return EndCheck() ? 1 : 0;
}

// Takes OFF, OUTPUT SCREEN or LOGFILE, or ON with an optional FOR and two words. Each branch
// finishes reading the statement before it touches the instance.
int SetReader::Monitor()
{
    if (!Admitted())
        return 0;
    Next();
    if (TextIs("off")) {
        if (!EndCheck())
            return 0;
        inst_->monitor_on = 0;
    } else if (TextIs("output")) {
        Next();
        // Held in a local until the end check has passed; 0 stands for the screen and 1 for the
        // log file.
        uint8_t destination;
        if (TextIs("screen"))
            destination = 0;
        else if (TextIs("logfile"))
            destination = 1;
        else
            return Fail("Missing keyword 'screen' or 'logfile'.");
        if (!EndCheck())
            return 0;
        inst_->monitor_destination = destination;
    } else if (TextIs("on")) {
        // The two words are gathered here first, so that a statement that fails later leaves the
        // instance's earlier words in place.
        char words[2][kNameSize] = {"", ""};
        bool named = false;
        if (NextIs("for")) {
            for (char *word : words) {
                Next();
                if (!TakeText(word, kNameSize))
                    return Fail("Monitor name too long.");
            }
            named = true;
            Next();
        }
        // The token to test is already current: NextIs read it when there was no FOR, and the
        // extra Next read it after the two words. EndCheck would read one token too far.
        if (ExpectToken(obj_, EndOfStatementSet, nullptr, nullptr) != 1)
            return 0;
        // A plain SET MONITOR ON skips the copy and so keeps the words of an earlier FOR.
        if (named)
            for (int i = 0; i < 2; ++i)
                CopyText(inst_->monitor_words[i], kNameSize, words[i]);
        inst_->monitor_on = 1;
    } else {
        return Fail("Missing keyword 'on' or 'off' or 'output'.");
    }
    return Succeed("Set monitor command successful.");
}

int SetReader::LogFileSize()
{
    if (!Admitted())
        return 0;
    Next();
    const char *text = Text();
    // Leading blanks are skipped by hand so that text points at the first other character. If
    // strtoll then finds no digits, end equals text and the test below sees it.
    while (*text == ' ' || *text == '\t')
        ++text;
    char *end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
    // refuse a good number.
    errno = 0;
    const long long size = std::strtoll(text, &end, 10);
    // Blanks after the number are allowed, anything else is not: "10 " gives 10, while "10x" stops
    // at the x and is refused. So are 0 and 2147483648, one above the 32-bit limit.
    while (end != nullptr && (*end == ' ' || *end == '\t'))
        ++end;
    // Text that is no whole number, or one beyond the 32-bit field, is no size.
    if (end == text || *end != '\0' || errno == ERANGE || size < 1 || size > INT32_MAX)
        return Fail("Invalid log file size.");
    if (!EndCheck())
        return 0;
    inst_->log_file_size = static_cast<int32_t>(size);
    return Succeed("Set logfilesize command successful.");
}

// Reads SET USER INFO name (option = value, ...). The user's record is loaded once, the options
// are applied to that copy, and it is written once after the closing parenthesis and the end of
// the statement, so a bad option late in the list discards the earlier ones too.
int SetReader::UserInfo()
{
    if (!Admitted())
        return 0;
    if (!NextIs("info"))
        return Fail("Missing keyword 'info' !!");
    char name[kUserNameSize];
    Next();
    if (!TakeText(name, sizeof name))
        return FailFormatted(kNoTitle, kMsgInfo, "User '%.64s...' could not be found !!", Text());
    if (Next() != LPAREN)
        return Fail("Missing '(' ");
    UserInfoRecord info{};
    if (!ReadUserInfo(obj_, name, &info))
        return FailFormatted(kNoTitle, kMsgInfo, "User '%s' could not be found !!", name);
    TOKENCODE code;
    do {
        Next();
        // Checked before the copy, so only known option words reach key. The copy is needed
        // because reading '=' and the value replaces the token text.
        if (!IsUserInfoOption(Text()))
            return FailFormatted(kNoTitle, kMsgInfo, "Invalid user info option '%.200s' !!", Text());
        char key[32];
        CopyText(key, sizeof key, Text());
        if (Next() != ASSIGN)
            return Fail("Missing '='");
        Next();
        SetUserInfoField(&info, key, Text());
        code = Next();
    } while (code == COMMA);
    if (code != RPAREN)
        return Fail("Missing ')' ");
    if (!EndCheck())
        return 0;
    if (!WriteUserInfo(obj_, &info))
        return Fail("Set user info error!!");
    return Succeed("Set user info command successful.");
}

int SetReader::DatabaseHome()
{
    // The path is taken raw from the statement text, from the lexer's column onward, instead of
    // token by token. A column of zero or less falls back to the start of the text.
    const int32_t column = GetTokenColumn(obj_);
    const char *rest = obj_->StatementText + (column > 0 ? column : 0);
    if (!IsValidDatabaseHome(rest))
        return FailFormatted(kNoTitle, kMsgInfo, "'%.1000s' is not a valid Velquor Database Home.", rest);
    return 0;
}

int SetReader::Run()
{
    // The character classes and the input must be set before the first token is read. The
    // statement is read again from the start, whatever was read from it earlier.
    InitCharClass();
    SetTokenInput(obj_, obj_->StatementText);
    if (GetStatementToken(obj_) != SET)
        return 0;
    // DEBUG is recognised by its token code and the options below by their text. They all test
    // this same token, so nothing may be read between the comparisons.
    if (Next() == DEBUG)
        return Debug();
    if (TextIs("server"))
        return ServerDisplay();
    if (TextIs("cursor"))
        return CursorMode();
    if (TextIs("personal"))
        return Personal();
    if (TextIs("distributed"))
        return Distributed();
    if (TextIs("database"))
        return Database();
    if (TextIs("table"))
        return Table();
    if (TextIs("compression"))
        return SimpleTextSwitch(CompressionSwitch(obj_), "Missing keyword 'on' or 'off'.",
                                "Set compression command successful.");
    if (TextIs("encryption"))
        return SimpleTextSwitch(EncryptionSwitch(obj_), "Missing keyword 'on' or 'off'.",
                                "Set encryption command successful.");
    if (TextIs("monitor"))
        return Monitor();
    if (TextIs("logfilesize"))
        return LogFileSize();
    // Admission is checked here, before the rest of the statement is left to
    // SetBackgroundCommandAttributes.
    if (TextIs("background"))
        return Admitted() ? SetBackgroundCommandAttributes(obj_) : 0;
    if (TextIs("user"))
        return UserInfo();
    if (TextIs("error"))
        return TextSwitched("Missing keyword 'on/off' !!", "Set error command successful.", [this](bool on) {
            if (on)
                StorageMessagesOn(inst_);
            else
                StorageMessagesOff(inst_);
        });
    if (TextIs("message"))
        return TextSwitched("Missing keyword 'on/off' !!", "Set message command successful.", [this](bool on) {
            if (on)
                EnableMessage(inst_);
            else
                DisableMessage(inst_);
        });
    if (TextIs("commdebug"))
        return SimpleTextSwitch(CommTraceSwitch(obj_), "Missing keyword 'on/off' !!",
                                "Set message command successful.");
    if (TextIs("memdebug"))
        return SimpleTextSwitch(MemDebugSwitch(obj_), "Missing keyword 'on/off' !!", "Set message command successful.");
    if (TextIs("dbhome"))
        return DatabaseHome();
    return Fail("Set type not recognized");
}

}  // namespace

int IsValidDatabaseHome(const char *)
{
    // Refuses whatever it is given, so SET DBHOME always ends in the report made by DatabaseHome.
    return 0;
}

int SetStatement(VELQUOR_OBJECT *obj)
{
    // The reader's constructor and methods use both pointers without testing them again.
    if (obj == nullptr || obj->slot == nullptr)
        return 0;
    return SetReader(obj).Run();
}
