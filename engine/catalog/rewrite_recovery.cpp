#include "catalog/rewrite_recovery.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "catalog/catalog_rows.h"
#include "catalog/column_types.h"
#include "catalog/index_catalog.h"
#include "core/platform/file_lock.h"
#include "core/platform/files.h"
#include "core/platform/paths.h"
#include "core/platform/text.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "core/system_table_code.h"
#include "index/index_build.h"
#include "index/index_file.h"
#include "index/index_for.h"
#include "index/page_cache.h"
#include "store/field_list.h"
#include "store/open_table.h"
#include "store/table_lock.h"
#include "store/table_object.h"
#include "store/table_restructure.h"

namespace {

constexpr const char kMarkerSuffix[] = ".rebuild";
constexpr const char kStageSuffix[] = ".tmp";

// Header bytes that mark a table file as a view, by table format.
constexpr int kPlainViewByte = 37;
constexpr int kExtendedViewByte = 140;

std::string Lower(const char *text)
{
    std::string out(text);
    for (char &c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// index/.<name>.<suffix>: names that begin with '.' are never tables or
// indexes (the safe-name rule), so these name nothing else.
std::string HiddenIndexFile(const char *name, const char *suffix)
{
    return "index/." + Lower(ExtractFileName(name)) + suffix;
}

std::string MarkerOf(const char *table_path)
{
    return HiddenIndexFile(table_path, kMarkerSuffix);
}

// A path read back from a marker names a table of this database and nothing
// else.
bool IsTablePathText(VELQUOR_OBJECT *obj, const char *path)
{
    if (QRV_StrNICmp(path, "table/", 6) == 0)
        return IsSafeTableName(path + 6);
    return IsSafeTableName(path) && GetSystemTableCode(obj, path) != 0;
}

// A marker's text: the table's path on its first line, then the key
// indexes the rewrite carries, one a line (old index path, new field name,
// unique flag, apart by tabs). Empty when the marker cannot be read.
std::string ReadMarkerText(const std::string &marker)
{
    std::string text;
    FILE *file = CwdOpenFile(marker.c_str(), "rb");
    if (file == nullptr)
        return text;
    char buffer[4096];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0 && text.size() < (1u << 20);)
        text.append(buffer, got);
    std::fclose(file);
    return text;
}

std::string MarkerTablePath(const std::string &text)
{
    return text.substr(0, text.find('\n'));
}

// The carries a marker names; a line that does not read as one (an old
// index path of this table's key indexes or none, and a safe name) is left
// out.
std::vector<KeyIndexCarry> MarkerCarries(const std::string &text, const char *table_path)
{
    std::vector<KeyIndexCarry> carries;
    const std::string prefix = "index/" + KeyIndexBase(table_path, "");
    for (size_t at = text.find('\n'); at != std::string::npos;) {
        const size_t end = text.find('\n', at + 1);
        const std::string line = text.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
        at = end;
        const size_t tab = line.find('\t');
        const size_t tab2 = tab == std::string::npos ? tab : line.find('\t', tab + 1);
        if (tab2 == std::string::npos)
            continue;
        KeyIndexCarry carry{line.substr(0, tab), line.substr(tab + 1, tab2 - tab - 1), line.substr(tab2 + 1) == "1"};
        if ((!carry.old_path.empty() && (QRV_StrNICmp(carry.old_path.c_str(), prefix.c_str(), prefix.size()) != 0 ||
                                         !IsSafeTableName(carry.old_path.c_str() + 6))) ||
            carry.new_name.empty() || !KeyIndexNameFits(table_path, carry.new_name))
            continue;
        carries.push_back(std::move(carry));
    }
    return carries;
}

// Builds each key index the marker names under the field's name, unless a
// live one is there already (a recovery finishing what had begun), and lets
// the old one it replaces go. A table without the field is still its old
// version: its indexes stay. False when one could not be built.
bool CarryKeyIndexes(VELQUOR_OBJECT *obj, const char *table_path, const std::vector<KeyIndexCarry> &carries)
{
    if (carries.empty())
        return true;
    TABLEOBJECT *table = OpenTable(obj, table_path);
    if (table == nullptr)
        return !QRV_FileExists(table_path);
    bool all = true;
    for (const KeyIndexCarry &carry : carries) {
        if (FindFieldInfo(table->fields, carry.new_name.c_str()) == nullptr)
            continue;
        const std::string base = KeyIndexBase(table_path, carry.new_name);
        const std::string index_path = "index/" + base;
        char dropped = 0;
        if (FindIndexCatalogRow(obj, index_path.c_str(), &dropped) <= 0 || dropped == 'y' || dropped == 'Y') {
            const char *key = carry.new_name.c_str();
            if (BuildIndexOnFields(table, &key, 1, index_path.c_str(), carry.unique, nullptr) < 0 ||
                !WriteIndexCatalogRow(obj, table_path, base.c_str(), &key, 1)) {
                all = false;
                continue;
            }
        }
        if (carry.old_path.empty())
            continue;
        if (FindIndexCatalogRow(obj, carry.old_path.c_str(), &dropped) > 0)
            DeleteIndexCatalogRow(obj, carry.old_path.c_str());
        CwdRemoveFile(carry.old_path.c_str());
    }
    CloseDf(table);
    return all;
}

// What a rebuild keeps of an index: its key fields, uniqueness and record
// filter, and a FOR condition.
struct IndexShape {
    std::vector<std::string> keys;
    bool unique = false;
    int filter = kFilterActive;
    std::string for_text;
};

// The shape from the index file's header page; false when the file is
// missing or its header is not whole.
bool ReadIndexShape(const char *path, IndexShape *shape)
{
    FILE *file = CwdOpenFile(path, "rb");
    if (file == nullptr)
        return false;
    std::vector<uint8_t> page(kIndexPageSize);
    int32_t got = QRV_ReadChunked(file, page.data(), kIndexPageSize);
    std::fclose(file);
    if (got != kIndexPageSize)
        return false;
    const uint8_t *h = page.data();
    int64_t count = IdxKeyFieldCount(h);
    if (count == 0)
        count = 1;
    if (count < 0 || count > kMaxKeyFields)
        return false;
    for (int i = 0; i < count; ++i) {
        const char *name = IdxKeyFieldName(h, i);
        if (name == nullptr || name[0] == '\0')
            return false;
        shape->keys.emplace_back(name);
    }
    shape->unique = IdxUnique(h) != 0;
    uint8_t filter = IdxFilter(h);
    shape->filter = filter <= kFilterDeleted ? filter : kFilterActive;
    if (IdxForFlag(h) == 1 && IdxForText(h) != nullptr)
        shape->for_text = IdxForText(h);
    return true;
}

// The shape the catalog row records (key1 .. key6), for an index whose file
// is gone or was left half written.
bool CatalogIndexShape(VELQUOR_OBJECT *obj, const char *index_path, IndexShape *shape)
{
    bool missing = false;
    TABLEOBJECT *table = OpenExistingSystemTable(obj, "qvgindex", &missing);
    if (table == nullptr)
        return false;
    if (FindCatalogRow(table, "indexname", ExtractFileName(index_path), true) > 0) {
        for (int i = 1; i <= 6; ++i) {
            char column[8];
            char key[kNameSize];
            std::snprintf(column, sizeof column, "key%d", i);
            if (CatalogFieldTrimmed(table->records, column, key, sizeof key)[0] != '\0')
                shape->keys.emplace_back(key);
        }
    }
    CloseDf(table);
    return !shape->keys.empty();
}

// The indexes of the table path by file path, each with whether its row is
// dropped.
std::vector<std::pair<std::string, bool>> TableIndexPaths(VELQUOR_OBJECT *obj, const char *table_path)
{
    std::vector<std::pair<std::string, bool>> paths;
    bool missing = false;
    TABLEOBJECT *table = OpenExistingSystemTable(obj, "qvgindex", &missing);
    if (table == nullptr)
        return paths;
    for (int64_t n = 1; n <= table->RecordCount(); ++n) {
        recordinfo *list = ReadCatalogRow(table, n);
        if (list == nullptr || !IsCatalogRowLive(list) || !CatalogFieldEquals(list, "tablename", table_path, true))
            continue;
        char dropped = CatalogFieldLetter(list, "dropped");
        char base[kNameSize];
        CatalogFieldTrimmed(list, "indexname", base, sizeof base);
        if (IsSafeTableName(base))
            paths.emplace_back(std::string("index/") + base, dropped == 'y' || dropped == 'Y');
    }
    CloseDf(table);
    return paths;
}

// Builds the index of the shape into path (created or emptied). The entries,
// or -1 (*vanished when a key field is not the table's).
int64_t BuildShape(TABLEOBJECT *table, const IndexShape &shape, const char *path, bool *vanished)
{
    UnselectAllKeyFields(table->fields);
    for (const std::string &key : shape.keys) {
        if (SelectKeyField(table->fields, key.c_str()) == 0) {
            UnselectAllKeyFields(table->fields);
            *vanished = true;
            return -1;
        }
    }
    KEYINFO *keys = CreateKeyList(table->fields);
    POSTFIXLINK *condition = nullptr;
    const char *for_text = shape.for_text.empty() ? nullptr : shape.for_text.c_str();
    if (for_text != nullptr && !CompileIndexFor(table, for_text, &condition)) {
        FreeKeyList(&keys);
        return -1;
    }
    int64_t n = CreateIndex(table, &keys, 1, table->RecordCount(), path, &condition, shape.filter,
                            shape.unique ? 1 : 0, for_text, table->index_creation);
    FreeKeyList(&keys);
    ReleaseIndexFor(&condition);
    return n;
}

bool SyncFile(const char *path)
{
    FILE *file = QRV_OpenDataFile(path, QRV_O_RDWR | QRV_O_BINARY, QRV_S_IWRITE);
    if (file == nullptr)
        return false;
    bool synced = QRV_SyncStream(file) == 0;
    QRV_CloseFile(file);
    return synced;
}

void ReportRebuildFailure(VELQUOR_OBJECT *obj, const char *index_path)
{
    ReportSchemaErrorNamed(obj, "Index '%s' could not be rebuilt.", ExtractFileName(index_path));
}

}  // namespace

bool SchemaTablePath(VELQUOR_OBJECT *obj, const char *name, char *path, size_t size)
{
    if (name == nullptr || path == nullptr || size == 0)
        return false;
    if (GetSystemTableCode(obj, name) != 0) {
        if (std::strlen(name) >= size)
            return false;
        CopyText(path, size, name);
        return true;
    }
    int n = std::snprintf(path, size, "table/%s", name);
    return IsSafeTableName(name) && n > 0 && static_cast<size_t>(n) < size;
}

bool IsViewTableFile(const TABLEOBJECT *table)
{
    int at = table->IsExtended() ? kExtendedViewByte : kPlainViewByte;
    return at < table->HeaderSize() && table->header[at] == 1;
}

bool MarkTableRewrite(VELQUOR_OBJECT *obj, const char *table_path, const std::vector<KeyIndexCarry> &carries)
{
    std::string marker = MarkerOf(table_path);
    // The table's path, then a line per carried key index.
    std::string text = table_path;
    for (const KeyIndexCarry &carry : carries)
        text += "\n" + carry.old_path + "\t" + carry.new_name + "\t" + (carry.unique ? "1" : "0");
    if (QRV_ReplaceFileAtomic(marker.c_str(), text.data(), text.size()) != 0) {
        ReportSchemaErrorNamed(obj, "Can't write '%s'.", marker.c_str());
        return false;
    }
    return true;
}

bool IndexStageName(const char *index_path, char *out, size_t size)
{
    std::string stage = HiddenIndexFile(index_path, kStageSuffix);
    if (stage.size() >= size)
        return false;
    CopyText(out, size, stage.c_str());
    return true;
}

namespace {

// The complete staging file, synced, renamed over the index file (replace)
// or given the index's name beside its own.
bool PutStageUnderName(const char *stage, const char *index_path, bool replace)
{
    CrashAtStage("index-written");
    if (!SyncFile(stage) ||
        (replace ? QRV_ReplaceFile(stage, index_path) : CwdLinkFile(stage, index_path)) != 0) {
        CwdRemoveFile(stage);
        return false;
    }
    CrashAtStage("index-replaced");
    // A stream this process kept of a replaced file is of no use now.
    ForgetKeptIndexFile(index_path);
    return true;
}

}  // namespace

bool CommitIndexStage(const char *stage, const char *index_path)
{
    return PutStageUnderName(stage, index_path, true);
}

bool NameIndexStage(const char *stage, const char *index_path)
{
    return PutStageUnderName(stage, index_path, false);
}

bool IndexStageLeftNamed(const char *stage, const char *index_path)
{
    return CwdSameFile(stage, index_path);
}

bool RebuildIndexFile(TABLEOBJECT *table, const char *index_path, bool *vanished)
{
    *vanished = false;
    VELQUOR_OBJECT *obj = table->owner;
    IndexShape shape;
    if (!ReadIndexShape(index_path, &shape)) {
        shape = IndexShape{};
        if (!CatalogIndexShape(obj, index_path, &shape)) {
            ReportRebuildFailure(obj, index_path);
            return false;
        }
    }
    std::string stage = HiddenIndexFile(index_path, kStageSuffix);
    // A staging name left behind may still name a live index's file (a
    // creation killed before it dropped it): the build must make a new file,
    // not empty that one.
    CwdRemoveFile(stage.c_str());
    int64_t built = BuildShape(table, shape, stage.c_str(), vanished);
    if (built < 0) {
        CwdRemoveFile(stage.c_str());
        if (!*vanished)
            ReportRebuildFailure(obj, index_path);
        return false;
    }
    if (!CommitIndexStage(stage.c_str(), index_path)) {
        ReportRebuildFailure(obj, index_path);
        return false;
    }
    return true;
}

bool FinishTableRewrite(VELQUOR_OBJECT *obj, const char *table_path)
{
    std::string marker = MarkerOf(table_path);
    CrashAtStage("indexes");
    std::vector<std::pair<std::string, bool>> indexes = TableIndexPaths(obj, table_path);
    bool ok = true;
    if (!indexes.empty()) {
        TABLEOBJECT *table = OpenTable(obj, table_path);
        if (table == nullptr) {
            // A table that is gone has no indexes to follow it.
            if (QRV_FileExists(table_path))
                return false;
            CwdRemoveFile(marker.c_str());
            return true;
        }
        std::vector<std::string> vanished_indexes;
        for (const auto &[index, dropped] : indexes) {
            // A dropped index whose file is still there may be recovered:
            // it follows the table too, as far as its key fields allow.
            if (dropped && !QRV_FileExists(index.c_str()))
                continue;
            bool vanished = false;
            if (!RebuildIndexFile(table, index.c_str(), &vanished)) {
                if (vanished && !dropped)
                    vanished_indexes.push_back(index);
                else if (!vanished)
                    ok = false;
            }
        }
        CloseDf(table);
        for (const std::string &index : vanished_indexes)
            MarkIndexRowDropped(obj, index.c_str());
    }
    if (ok && !CarryKeyIndexes(obj, table_path, MarkerCarries(ReadMarkerText(marker), table_path))) {
        ReportSchemaError(obj, "Alter Table: the indexes of the key fields could not all be built.");
        ok = false;
    }
    CrashAtStage("rebuilt");
    if (ok)
        CwdRemoveFile(marker.c_str());
    return ok;
}

bool RecoverTableRewrite(VELQUOR_OBJECT *obj, const char *table_path)
{
    if (!QRV_FileExists(MarkerOf(table_path).c_str()))
        return true;
    return FinishTableRewrite(obj, table_path);
}

bool RecoverTableRewrites(VELQUOR_OBJECT *obj)
{
    std::vector<std::string> names;
    if (QRV_ListDirectory("index", names) != 0)
        return true;
    bool ok = true;
    const size_t suffix = sizeof kMarkerSuffix - 1;
    for (const std::string &name : names) {
        std::string path = "index/" + name;
        if (name.size() > 4 && name.compare(name.size() - 4, 4, kStageSuffix) == 0 && name[0] == '.' &&
            name.find(kMarkerSuffix) != std::string::npos) {
            // A marker whose write died: the rewrite never began.
            CwdRemoveFile(path.c_str());
            continue;
        }
        if (name.size() <= suffix + 1 || name[0] != '.' ||
            name.compare(name.size() - suffix, suffix, kMarkerSuffix) != 0)
            continue;
        char table_path[kNameSize] = {};
        if (!QRV_FileExists(path.c_str()))
            continue;
        CopyText(table_path, sizeof table_path, MarkerTablePath(ReadMarkerText(path)).c_str());
        if (!IsTablePathText(obj, table_path)) {
            CwdRemoveFile(path.c_str());
            continue;
        }
        // The marker may be of a rewrite that runs right now in another
        // process, which holds its table alone until its indexes are
        // rebuilt and its marker is gone. Held alone here too, the table
        // waits for that; a marker still there then is a dead rewrite's, and
        // its indexes are rebuilt with no statement of anyone appending.
        TABLEOBJECT *table = OpenTable(obj, table_path);
        const bool alone = table != nullptr && BeginTableRewrite(table, "RecoverTableRewrites") != 0;
        if (table == nullptr || alone) {
            if (QRV_FileExists(path.c_str()) && !FinishTableRewrite(obj, table_path))
                ok = false;
        } else {
            ok = false;
        }
        if (alone)
            EndTableRewrite(table);
        if (table != nullptr)
            CloseDf(table);
    }
    return ok;
}

int64_t BuildIndexOnFields(TABLEOBJECT *table, const char *const *fields, int count, const char *path, bool unique,
                           const char **missing_field)
{
    UnselectAllKeyFields(table->fields);
    for (int i = 0; i < count; ++i)
        if (SelectKeyField(table->fields, fields[i]) == 0) {
            UnselectAllKeyFields(table->fields);
            if (missing_field != nullptr)
                *missing_field = fields[i];
            return -1;
        }
    KEYINFO *keys = CreateKeyList(table->fields);
    POSTFIXLINK *no_condition = nullptr;
    int64_t n = CreateIndex(table, &keys, 1, table->RecordCount(), path, &no_condition, 1, unique ? 1 : 0, nullptr,
                            table->index_creation);
    FreeKeyList(&keys);
    return n;
}
