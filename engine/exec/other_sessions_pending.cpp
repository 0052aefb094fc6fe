// What the other sessions of a table's users have pending: whether any has
// a journal open, and the keys and records their pending changes hold, which
// a statement of this session must not take or give again.
#include "exec/transactions.h"
#include "exec/transactions_internal.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/platform/file_stamp.h"
#include "core/platform/process.h"
#include "core/platform/text.h"
#include "core/statement.h"
#include "core/trim.h"
#include "exec/journal_sessions.h"
#include "index/index_object.h"
#include "index/key_fold.h"
#include "security/admission.h"
#include "security/lock_table.h"
#include "store/open_table.h"
#include "store/table_create.h"

using namespace transactions_internal;

// ---------------------------------------------------------------------------
// Names and hooks

bool UserJournalDir(VELQUOR_OBJECT *obj, const char *user, char *out, size_t size)
{
    if (obj == nullptr || user == nullptr)
        return false;
    char name[kNameSize];
    CopyText(name, sizeof name, user);
    TrimInPlace(name);
    if (!IsSafeTableName(name))
        return false;
    return JoinPath(out, size, IsSuperUser(obj) ? "user/system" : "user", name);
}

namespace transactions_internal {

// The listed session directories of the user (live or gone) in the current
// directory's database.
std::vector<ListedSession> UserSessions(VELQUOR_OBJECT *obj, const char *user)
{
    std::vector<ListedSession> found;
    char user_dir[kNameSize];
    std::vector<ListedSession> listed;
    if (!UserJournalDir(obj, user, user_dir, sizeof user_dir) || !ListSessions(nullptr, &listed))
        return found;
    const size_t length = std::strlen(user_dir);
    for (ListedSession &session : listed)
        if (session.dir.size() > length && session.dir[length] == '/' &&
            QRV_StrNICmp(session.dir.c_str(), user_dir, length) == 0)
            found.push_back(std::move(session));
    return found;
}

// The statement object's own open object of the journal file ("<table>.trn"
// of the session's user), or NULL.
TransactionInfo *FindInfoOfJournal(VELQUOR_OBJECT *obj, const char *file)
{
    if (obj == nullptr || obj->slot == nullptr)
        return nullptr;
    const char *user = SessionUser(obj);
    std::lock_guard<std::mutex> guard(g_list_mutex);
    for (TransactionInfo *info = obj->slot->transactions; info != nullptr; info = info->next) {
        // Only the object's own: the tables of another statement object live
        // in that object's heap.
        if (info->table == nullptr || info->table->owner != obj)
            continue;
        // The object's user name was kept trimmed.
        if (QRV_StrICmp(info->journal_name, file) == 0 && SameTrimmedName(info->user_name, user) &&
            info->session_tag == obj->session_tag)
            return info;
    }
    return nullptr;
}

// Whether the statement object's own journal object of the table holds
// the journal its opening found under the journal's name, touched since by
// nothing but this session's writes through it: then it is still there, and
// the statement needs to ask the system nothing more (its opening's look
// was its one look).
bool OwnJournalKnownThere(VELQUOR_OBJECT *obj, const char *journal_file)
{
    if (t_recovered_dir != nullptr)
        return false;
    TransactionInfo *info = FindInfoOfJournal(obj, journal_file);
    return info != nullptr && JournalStillThere(info->journal, info->journal_view);
}

} // namespace transactions_internal

bool OtherSessionsPending(VELQUOR_OBJECT *obj)
{
    char own[kNameSize * 2];
    char own_dir[kNameSize * 2] = "";
    if (SessionFilePath(obj, SessionUser(obj), kTransTableName, false, own, sizeof own))
        CopyText(own_dir, sizeof own_dir, own);
    for (const ListedSession &session : UserSessions(obj, SessionUser(obj))) {
        std::string trans = session.dir + "/" + kTransTableName;
        if (QRV_StrICmp(trans.c_str(), own_dir) != 0 && TransTableFileHoldsRows(trans.c_str()))
            return true;
    }
    return false;
}

// The statement locks of the user go with the last of its sessions'
// transactions.
void DeleteStatementLocksUnlessShared(VELQUOR_OBJECT *obj)
{
    if (!OtherSessionsPending(obj))
        DeleteStatementLocks(obj);
}

bool HasPendingJournal(VELQUOR_OBJECT *obj, const char *table)
{
    char base[kNameSize];
    char file[kNameSize];
    if (obj == nullptr || !TableBaseName(table, base, sizeof base) || !JournalFileName(base, file, sizeof file))
        return false;
    if (OwnJournalKnownThere(obj, file))
        return true;
    // Any session of the user: they share the user's statement locks, and a
    // table restructured under one session's pending changes could not have
    // them rolled back. A session keeps its journals, emptied, from one
    // transaction to the next: its own TRANSTBL says whether the table has
    // changes pending, and another session's journal does by its rows.
    char own[kNameSize * 2] = "";
    if (SessionFilePath(obj, SessionUser(obj), file, false, own, sizeof own) &&
        SessionTransTableLists(obj, SessionUser(obj), base))
        return true;
    for (const ListedSession &session : UserSessions(obj, SessionUser(obj))) {
        const std::string path = session.dir + "/" + file;
        if (QRV_StrICmp(path.c_str(), own) != 0 && TransTableFileHoldsRows(path.c_str()))
            return true;
    }
    return false;
}

namespace {

// A value of the key field as the field's index compares it: folded as
// key_fold.h folds a key (a text that cannot be folded stays as it is).
std::string FoldedKey(const FIELDINFO *field, const char *text, size_t length)
{
    const std::string value(text, length);
    const int32_t kind = CompareKindForType(field->type) == kCompareNumeric ? kCompareNumeric : kCompareText;
    std::vector<uint8_t> folded(length + kFoldedNumberSize + 2);
    const int64_t n = FoldKeyValue(value.c_str(), kind, folded.data(), static_cast<int64_t>(folded.size()));
    return n < 0 ? value : std::string(reinterpret_cast<const char *>(folded.data()), static_cast<size_t>(n));
}

// One row of another session's journal, as the key tests read it: the
// record it names, whether the change added that record, and otherwise the
// key field of the record's image from before the change.
struct JournalRowKey {
    int64_t recno;
    bool added;
    std::string key;
};

// What has been read of another session's journal file for one key field:
// its rows up to `rows`. Journals only grow until their transaction ends and
// they go (one made again is another file), so the rows read before are not
// read again.
struct JournalKeys {
    QRV_FileIdentity identity{};
    uint64_t ends = 0;  // the user's count of transaction ends when read
    std::string field;
    int64_t rows = 0;
    std::set<std::string> keys;             // of the before-images
    std::map<int64_t, std::string> imaged;  // record: key before the change
    std::set<int64_t> added;                // records the changes added
    // Every record the rows name, shared with the statements that asked for
    // them (RecordsOfOtherPendingChanges): copied before a change while one
    // still holds it.
    std::shared_ptr<std::set<int64_t>> records = std::make_shared<std::set<int64_t>>();
};
std::mutex g_journal_keys_mutex;
const bool g_journal_keys_mutex_guarded = QRV_GuardAcrossFork(g_journal_keys_mutex);
std::map<std::string, JournalKeys> *g_journal_keys = new std::map<std::string, JournalKeys>;

// Lets go what was read of the journal file at path, for every field (the
// entries are kept under the path, a line feed and the field's name).
void ForgetJournalKeys(const std::string &path)
{
    std::lock_guard<std::mutex> guard(g_journal_keys_mutex);
    const std::string prefix = path + '\n';
    for (auto it = g_journal_keys->lower_bound(prefix);
         it != g_journal_keys->end() && it->first.compare(0, prefix.size(), prefix) == 0;)
        it = g_journal_keys->erase(it);
}

void NoteJournalRow(JournalKeys *known, const JournalRowKey &row)
{
    if (known->records.use_count() > 1)
        known->records = std::make_shared<std::set<int64_t>>(*known->records);
    known->records->insert(row.recno);
    if (row.added) {
        known->added.insert(row.recno);
        return;
    }
    known->keys.insert(row.key);
    // The first image of a record is the one its ROLLBACK writes back.
    known->imaged.emplace(row.recno, row.key);
}

// The count of transaction ends in the lock file of the user whose session
// journals at path (absolute: the user's directory, then the session's); 0
// when there is none yet. A journal made again after an end may get the
// inode of the one that went: the count tells them apart.
uint64_t UserEndsOfJournal(const std::string &path)
{
    const size_t session = path.rfind('/');
    const size_t user = session == std::string::npos || session == 0 ? std::string::npos : path.rfind('/', session - 1);
    uint64_t ends = 0;
    if (user == std::string::npos)
        return ends;
    FILE *lock = CwdOpenFile((path.substr(0, user) + "/" + kJournalLockName).c_str(), "rb");
    if (lock != nullptr) {
        ReadEndCount(lock, &ends);
        std::fclose(lock);
    }
    return ends;
}

// One look at the journal file at path (LookAtJournal) under the user's
// count of transaction ends read before it was opened. False when there is
// no such journal.
template <typename Decide>
bool LookAtJournalOnce(const std::string &path, uint64_t ends, int64_t record_length, const FIELDINFO *field,
                       Decide decide)
{
    FILE *file = CwdOpenFile(path.c_str(), "rb");
    if (file == nullptr) {
        // Its transaction has ended.
        ForgetJournalKeys(path);
        return false;
    }
    uint8_t header[kExtendedHeaderSize] = {};
    QRV_FileIdentity identity{};
    const int64_t size = QRV_StreamSize(file);
    const int32_t got = QRV_ReadAt(file, 0, header, kPlainHeaderSize);
    bool ok = got == kPlainHeaderSize && QRV_StreamIdentity(file, &identity) == 0 &&
              (HeaderSizeOf(header[kHdrType]) == kPlainHeaderSize ||
               QRV_ReadAt(file, 0, header, kExtendedHeaderSize) == kExtendedHeaderSize);
    const int64_t row_length = 1 + kJournalPrefix + record_length;
    const int64_t start = ok ? HeaderHeaderLength(header) : 0;
    ok = ok && HeaderRecordLength(header) == static_cast<uint32_t>(row_length) && start > 0 &&
         (field == nullptr || static_cast<int64_t>(field->record_offset) + field->width <= record_length);
    bool answer = false;
    if (ok) {
        // Every whole row: the file's size grows past a row's bytes only once
        // they are written (a row cut short by a kill is not whole), and a
        // journal's rows are only appended, or stored over free room after
        // every row written before them, state byte last (a failed
        // statement's are marked dropped, which at worst keeps a value taken
        // until the journal goes).
        const int64_t whole = size > start ? (size - start) / row_length : 0;
        const std::string field_name = field != nullptr ? field->name : "";
        std::lock_guard<std::mutex> guard(g_journal_keys_mutex);
        JournalKeys &known = (*g_journal_keys)[path + '\n' + field_name];
        if (known.identity.device != identity.device || known.identity.inode != identity.inode ||
            known.ends != ends || known.field != field_name || known.rows > whole) {
            known = JournalKeys{};
            known.identity = identity;
            known.ends = ends;
            known.field = field_name;
        }
        // The new rows are read some at a time, as many as fit in a block.
        // Removed rows at the end are read again the next time: free room
        // of the journal's appends, which its session's next rows go over
        // in place, looks the same.
        constexpr int64_t kBlockBytes = 64 * 1024;
        const int64_t per_block = std::max<int64_t>(1, kBlockBytes / row_length);
        std::vector<char> block(static_cast<size_t>(per_block * row_length));
        int64_t read = known.rows;
        while (read < whole) {
            const int64_t count = std::min(per_block, whole - read);
            const int64_t bytes = count * row_length;
            if (QRV_ReadAt(file, start + read * row_length, block.data(), static_cast<int32_t>(bytes)) != bytes)
                break;
            for (int64_t k = 0; k < count; ++k) {
                const char *row = block.data() + k * row_length;
                // A row dropped with its failed statement changed nothing.
                if (row[0] == kRecordRemoved)
                    continue;
                known.rows = read + k + 1;
                const char *image = row + 1 + kJournalPrefix;
                // A record that was deleted before the change (an UNDELETE)
                // holds its key only by the change, as an added one does.
                const bool added = IsAddedRowType(row[1]) || image[0] == kRecordDeleted;
                NoteJournalRow(&known, JournalRowKey{ParseRecno(std::string(row + 2, kRecnoWidth).c_str()), added,
                                                     added || field == nullptr
                                                         ? std::string()
                                                         : FoldedKey(field, image + field->record_offset,
                                                                     static_cast<size_t>(field->width))});
            }
            read += count;
        }
        answer = decide(known);
    }
    std::fclose(file);
    return answer;
}

// Reads the journal file at path (absolute), of a table whose records are
// record_length long, for the key field, and answers decide(what is known of
// its rows). The file is read as it stands, without its lock: its session
// holds that for its whole transaction. What was read is kept, and only the
// rows added since are read the next time. A look during which the user's
// transactions ended (the journal may have gone and been made again, perhaps
// on the same inode) is made again from nothing kept. False when there is no
// such journal.
template <typename Decide>
bool LookAtJournal(const std::string &path, int64_t record_length, const FIELDINFO *field, Decide decide)
{
    bool answer = false;
    uint64_t ends = UserEndsOfJournal(path);
    for (int attempt = 0; attempt < 3; ++attempt) {
        answer = LookAtJournalOnce(path, ends, record_length, field, decide);
        const uint64_t after = UserEndsOfJournal(path);
        if (after == ends)
            return answer;
        ends = after;
        ForgetJournalKeys(path);
    }
    return answer;
}

// The sessions listed beside the statement object's own in the database of
// the thread's directory: their directories, resolved. Asked before every
// change of a keyed or locked table, so the answer is kept on the thread
// while the list's mark, the sessions this process holds and the statement
// object's session stay as they were: nothing is listed or resolved then.
struct OtherSessions {
    const UserSlot *inst = nullptr;
    uint64_t tag = 0;
    std::string user;
    std::string cwd;
    QRV_MarkPlace place{nullptr, 0, 0};
    uint64_t mark = 0;  // 0: nothing kept
    uint64_t moved = 0;
    uint64_t fork = 0;
    std::vector<std::string> dirs;
};
thread_local OtherSessions t_other_sessions;

bool OtherSessionsStillKnown(const OtherSessions &kept, VELQUOR_OBJECT *obj, const char *cwd)
{
    return kept.mark != 0 && kept.inst == obj->slot && kept.tag == obj->session_tag &&
           kept.moved == SessionsMoved() && kept.fork == QRV_ForkGeneration() && kept.cwd == cwd &&
           QRV_StrICmp(kept.user.c_str(), SessionUser(obj)) == 0 && QRV_PlaceMark(kept.place) == kept.mark;
}

// NULL when no other session is listed (or the list cannot be read).
const OtherSessions *OtherSessionsOf(VELQUOR_OBJECT *obj)
{
    // A gone session's rollback names its journals by its own directory.
    const bool keep = t_recovered_dir == nullptr;
    const char *cwd = CwdGetDir(nullptr, 0);
    OtherSessions &kept = t_other_sessions;
    if (keep && OtherSessionsStillKnown(kept, obj, cwd))
        return kept.dirs.empty() ? nullptr : &kept;
    OtherSessions now;
    now.inst = obj->slot;
    now.tag = obj->session_tag;
    now.user = SessionUser(obj);
    now.cwd = cwd;
    now.moved = SessionsMoved();
    now.fork = QRV_ForkGeneration();
    now.place = QRV_FindMarkPlace(kSessionList);
    now.mark = QRV_PlaceMark(now.place);
    std::vector<ListedSession> listed;
    if (!ListSessions(nullptr, &listed) || listed.empty()) {
        kept.mark = 0;
        return nullptr;
    }
    char own[kNameSize * 2] = "";
    char own_dir[kNameSize * 2] = "";
    if (SessionFilePath(obj, SessionUser(obj), kTransTableName, false, own, sizeof own)) {
        CopyText(own_dir, sizeof own_dir, own);
        if (char *slash = std::strrchr(own_dir, '/'))
            *slash = '\0';
    }
    std::set<std::string> resolved_dirs;
    for (const ListedSession &session : listed) {
        char resolved[kPathBufferSize];
        CwdResolvePath(session.dir.c_str(), resolved, sizeof resolved);
        resolved_dirs.insert(resolved);
        if (QRV_StrICmp(session.dir.c_str(), own_dir) != 0)
            now.dirs.push_back(resolved);
    }
    {
        // What was read of journals whose sessions have gone from the list
        // is let go, so that a server's many sessions do not pile up here.
        std::lock_guard<std::mutex> guard(g_journal_keys_mutex);
        if (g_journal_keys->size() > 4 * listed.size() + 16)
            for (auto it = g_journal_keys->begin(); it != g_journal_keys->end();)
                it = resolved_dirs.count(it->first.substr(0, it->first.rfind('/'))) != 0
                         ? std::next(it)
                         : g_journal_keys->erase(it);
    }
    // Kept only when the list did not move while it was read.
    if (!keep || now.mark == 0 || QRV_PlaceMark(now.place) != now.mark)
        now.mark = 0;
    kept = std::move(now);
    return kept.dirs.empty() ? nullptr : &kept;
}

// Whether decide holds for the journal of the table of any session of the
// database but the statement object's own (see LookAtJournal).
template <typename Decide>
bool AnyOtherJournal(VELQUOR_OBJECT *obj, TABLEOBJECT *table, const FIELDINFO *field, Decide decide)
{
    const OtherSessions *others = OtherSessionsOf(obj);
    if (others == nullptr)
        return false;
    char base[kNameSize];
    char file[kNameSize];
    if (!TableBaseName(table->file_name, base, sizeof base) || !JournalFileName(base, file, sizeof file))
        return false;
    for (const std::string &dir : others->dirs)
        if (LookAtJournal(dir + "/" + file, table->RecordLength(), field, decide))
            return true;
    return false;
}

// AnyOtherJournal for the key field field_name of table, with decide also
// given the value as the index compares it.
template <typename Decide>
bool AnyOtherJournalForKey(VELQUOR_OBJECT *obj, TABLEOBJECT *table, const char *field_name, const char *value,
                           Decide decide)
{
    if (obj == nullptr || table == nullptr || value == nullptr || OtherSessionsOf(obj) == nullptr)
        return false;
    const FIELDINFO *field = FindTableField(table, field_name);
    if (field == nullptr)
        return false;
    // Folded only for a journal that holds keys: most statements find none.
    std::string key;
    bool folded = false;
    return AnyOtherJournal(obj, table, field, [&](const JournalKeys &known) {
        if (!folded) {
            key = FoldedKey(field, value, std::strlen(value));
            folded = true;
        }
        return decide(known, key);
    });
}

} // namespace

bool KeyHeldByOtherPendingChange(VELQUOR_OBJECT *obj, TABLEOBJECT *table, const char *field_name, const char *value)
{
    return AnyOtherJournalForKey(
        obj, table, field_name, value,
        [](const JournalKeys &known, const std::string &key) { return known.keys.count(key) != 0; });
}

bool OtherPendingRecords::Contains(int64_t recno) const
{
    for (const auto &records : kept)
        if (records->count(recno) != 0)
            return true;
    return false;
}

OtherPendingRecords RecordsOfOtherPendingChanges(VELQUOR_OBJECT *obj, TABLEOBJECT *table)
{
    OtherPendingRecords found;
    if (obj == nullptr || table == nullptr)
        return found;
    AnyOtherJournal(obj, table, nullptr, [&found](const JournalKeys &known) {
        if (!known.records->empty())
            found.kept.push_back(known.records);
        return false;
    });
    return found;
}

bool KeyGivenByOtherPendingChange(VELQUOR_OBJECT *obj, TABLEOBJECT *table, const char *field_name, int64_t recno,
                                  const char *value)
{
    // The record's first row tells: a record the change added (or brought
    // back from deleted), or one whose image from before the change holds
    // another key, loses the value with the change's ROLLBACK.
    return AnyOtherJournalForKey(
        obj, table, field_name, value,
        [recno](const JournalKeys &known, const std::string &key) {
            if (known.added.count(recno) != 0)
                return true;
            auto imaged = known.imaged.find(recno);
            return imaged != known.imaged.end() && imaged->second != key;
        });
}

void SetAiTransactionHooks(AiCommitHook commit, AiTransactionHook rollback)
{
    g_ai_commit = commit;
    g_ai_rollback = rollback;
}
