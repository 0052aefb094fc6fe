// Writers and removers of rights rows. Rights are stored as revocations: a
// REVOKE appends a row to the target user's rights table unless an equal or
// wider row is already there, a GRANT deletes the rows it gives back. Every
// operation first asks whether the session may manage the target, and works
// on the target's own rights table (user/<target>/<target>.rht), whoever
// the session is. Nothing here reports a message: the statement does.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct VELQUOR_OBJECT;
struct NameListNode;

// What a GRANT or REVOKE hands over besides the operation word. object is
// the table path, index path or name as written ("" for none); from and to
// are the record range (0 and 0 for none); names and all are used by the
// field words "select" and "updatetable" only.
struct RightsTarget {
    const char *user;
    const char *object;
    int64_t from;
    int64_t to;
    NameListNode *names;
    bool all;
    // The SELECT form: the table's field names. A GRANT of some fields that
    // takes away a revocation of ALL withdraws the other fields again, so
    // that it gives back no more than it names.
    const std::vector<std::string> *table_fields = nullptr;
    // Set by GrantRemover when it took a row away.
    bool *removed = nullptr;
};

// True for the operation words a rights row may carry.
bool IsRightsWord(const char *word);

// 1 done (also when nothing had to be appended or nothing matched), 0 when
// the session may not manage the target, the rights table cannot be opened
// or changed, the word is unknown, or a field word got neither names nor the
// all marker.
int RevokeWriter(VELQUOR_OBJECT *obj, const char *word, const RightsTarget &target);
int GrantRemover(VELQUOR_OBJECT *obj, const char *word, const RightsTarget &target);

// Every writer in turn with a blank object, no range and the all markers
// set; stops at the first that answers 0 (rows appended before stay).
int RevokeAll(VELQUOR_OBJECT *obj, const char *user);
// Empties the target's rights table: every right given back. 1 or 0.
int GrantAll(VELQUOR_OBJECT *obj, const char *user);

// The record count of the target's rights table, or -1 when it cannot be
// opened. A writer that appended or a remover that took rows away (and
// packed) changes it; one that had nothing to do leaves it as it was.
int64_t RightsRowCount(VELQUOR_OBJECT *obj, const char *user);

// After ALTER TABLE ... RENAME of fields of the table at path ("table/<name>"):
// the SELECT and UPDATE rows of every user's rights table that name a field
// by its old name name it by its new one, so that a withdrawn right follows
// its field. The session need not manage those users: it gives and takes no
// right. 1, or 0 when the users or a rights table could not be read or
// changed (rows changed before stay changed).
int CarryFieldRightsOnRename(VELQUOR_OBJECT *obj, const char *path,
                             const std::vector<std::pair<std::string, std::string>> &renames);
