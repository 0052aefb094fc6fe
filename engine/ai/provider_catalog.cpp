/*
 * Keeps a database's set of AI provider definitions by replaying an append-only file: nothing is
 * changed in place, and a create or a drop adds one record. Both go through Append, which under
 * one exclusive file lock replays the records into a Table, checks the change against that set and
 * writes a record with the next sequence number. Listing replays under the same lock and copies
 * the set out, and a lookup searches such a list. No set is kept in memory between calls, so a
 * call that reaches the file reads it from the start.
 */
#include "ai/provider_catalog.h"

#include <cstdio>
#include <cstring>

#include "ai/vector_page_file.h"
#include "core/byte_order.h"
#include "core/platform/file_lock.h"
#include "core/platform/files.h"
#include "core/platform/text.h"

namespace {

constexpr uint32_t kMagic = 0x43504941;  // "AIPC"
constexpr uint32_t kCreate = 1;
constexpr uint32_t kDrop = 2;
constexpr size_t kPathRoom = 512;

// The set as replayed so far. Only defs[0] to defs[count - 1] hold values; highest is the sequence
// number of the last record accepted, 0 for an empty file.
struct Table {
    AI_ProviderDef defs[AI_PROVIDER_CATALOG_MAX];
    int count = 0;
    uint64_t highest = 0;

    // Letter case is ignored, so "Main" and "MAIN" name one provider.
    int Find(const char *name) const
    {
        for (int i = 0; i < count; ++i)
            if (QRV_StrICmp(defs[i].name, name) == 0)
                return i;
        return -1;
    }
};

int32_t Fail(const char *message, int32_t code)
{
    zvec_set_error(message);
    return code;
}

bool CatalogPath(const char *directory, char *out)
{
    if (directory == nullptr || directory[0] == '\0')
        return false;
    size_t n = std::strlen(directory);
    // The longest directory accepted has 487 bytes. With a separator, the 15-byte file name and
    // the terminator that makes 504, within the kPathRoom bytes that out must have.
    if (n + 24 >= kPathRoom)
        return false;
    bool sep = directory[n - 1] != '/' && directory[n - 1] != '\\';
    std::snprintf(out, kPathRoom, "%s%sAI_PROVIDERS.V1", directory, sep ? "/" : "");
    return true;
}

// Clears the field first, so no stray bytes follow a short text into the checksum and the file. A
// text as long as the field is stored without a terminator, which GetText allows for.
void PutText(uint8_t *out, size_t width, const char *text)
{
    std::memset(out, 0, width);
    size_t n = std::strlen(text);
    std::memcpy(out, text, n < width ? n : width);
}

// Stops at the first zero byte, at the field's width or one byte short of room, whichever comes
// first, so out is terminated even when the field is not.
void GetText(char *out, size_t room, const uint8_t *in, size_t width)
{
    size_t n = 0;
    while (n < width && n + 1 < room && in[n] != 0)
        ++n;
    std::memcpy(out, in, n);
    out[n] = '\0';
}

// True for an empty text as well, so a name check must refuse that itself, and an empty credential
// alias passes on to the rule for its type.
bool AllOf(const char *text, bool upper_only)
{
    for (const char *p = text; *p != '\0'; ++p) {
        char c = *p;
        bool ok = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || (!upper_only && c >= 'a' && c <= 'z');
        if (!ok)
            return false;
    }
    return true;
}

// Covers all 512 bytes, with the checksum's own four at offset 8 counted as zero. The decoder can
// thus check a record without altering it.
uint32_t RecordChecksum(const uint8_t *record)
{
    static const uint8_t zero[4] = {};
    uint32_t h = zvec_fnv1a(record, 8);
    h = zvec_fnv1a_update(h, zero, 4);
    return zvec_fnv1a_update(h, record + 12, AI_PROVIDER_RECORD_SIZE - 12);
}

// Replays the file from its start into table: 0, -3 (read error), -9 (a torn
// or foreign record, or sequence numbers out of order), -1 (a 33rd provider).
int32_t Replay(FILE *fp, Table &table)
{
    // Where reading starts in a stream opened for appending differs between C libraries, so the
    // position is set explicitly.
    if (QRV_SeekFile(fp, 0, 0) != 0)
        return ZVEC_ERR_IO;
    uint8_t record[AI_PROVIDER_RECORD_SIZE];
    for (;;) {
        size_t got = std::fread(record, 1, sizeof record, fp);
        // Only an end exactly between two records is a good one; 100 bytes after the last whole
        // record give the corrupt code below.
        if (got == 0)
            return std::ferror(fp) ? ZVEC_ERR_IO : ZVEC_OK;
        if (got < sizeof record)
            return std::ferror(fp) ? ZVEC_ERR_IO : ZVEC_ERR_CORRUPT;
        uint32_t operation = 0;
        uint64_t sequence = 0;
        AI_ProviderDef def;
        // Sequence numbers must rise but may leave gaps: after 7, a 9 is accepted and a 7 or 6
        // refused.
        if (!ai_provider_record_decode(record, &operation, &sequence, def) || sequence <= table.highest)
            return ZVEC_ERR_CORRUPT;
        table.highest = sequence;
        int at = table.Find(def.name);
        if (operation == kCreate) {
            // A second create for a name replaces the definition here, although Append writes none
            // while the name is present.
            if (at >= 0) {
                table.defs[at] = def;
            } else {
                if (table.count == AI_PROVIDER_CATALOG_MAX)
                    return ZVEC_ERR_FAILURE;
                table.defs[table.count++] = def;
            }
        } else if (at >= 0) {
            // The last entry fills the gap, so table order is not creation order: dropping index 1
            // of 4 moves the entry at index 3 there and leaves a count of 3. A drop for an absent
            // name changes nothing.
            table.defs[at] = table.defs[--table.count];
        }
    }
}

// Opens the catalog (made when missing) and holds it exclusively: appenders
// exclude each other, and a reader never meets half an appended record.
FILE *OpenHeld(const char *path)
{
    // Made when missing, never emptied: every write goes to the end.
    FILE *fp = CwdOpenFile(path, "a+b");
    if (fp == nullptr)
        return nullptr;
    if (QRV_LockFileExclusive(fp, true) != 0) {
        std::fclose(fp);
        return nullptr;
    }
    return fp;
}

void Release(FILE *fp)
{
    QRV_LockFileExclusive(fp, false);
    std::fclose(fp);
}

// Replay, check and write share one hold of the lock. Were it given up in between, two processes
// could both find a name free and write the same sequence number, and the second record would make
// later replays fail.
int32_t Append(const char *path, uint32_t operation, const AI_ProviderDef &def)
{
    FILE *fp = OpenHeld(path);
    if (fp == nullptr)
        return ZVEC_ERR_IO;
    Table table;
    int32_t rc = Replay(fp, table);
    if (rc == ZVEC_OK) {
        int at = table.Find(def.name);
        if (operation == kCreate && at >= 0)
            rc = ZVEC_ERR_EXISTS;
        else if (operation == kCreate && table.count == AI_PROVIDER_CATALOG_MAX)
            rc = ZVEC_ERR_FAILURE;
        else if (operation == kDrop && at < 0)
            rc = ZVEC_ERR_NOT_FOUND;
    }
    if (rc == ZVEC_OK) {
        uint8_t record[AI_PROVIDER_RECORD_SIZE];
        // The replay has just met the end of the file, which is what lets a C stream turn from
        // reading to writing without a seek. In a new file highest is 0, so the first record gets
        // 1, as decoding refuses 0.
        ai_provider_record_encode(operation, table.highest + 1, def, record);
        if (std::fwrite(record, 1, sizeof record, fp) != sizeof record ||
            QRV_SyncStream(fp) != 0)
            rc = ZVEC_ERR_IO;
    }
    Release(fp);
    return rc;
}

int32_t ReplayPath(const char *path, Table &table)
{
    FILE *fp = OpenHeld(path);
    if (fp == nullptr)
        return ZVEC_ERR_IO;
    int32_t rc = Replay(fp, table);
    Release(fp);
    return rc;
}

} // namespace

bool ai_provider_name_valid(const char *name)
{
    if (name == nullptr || name[0] == '\0' || std::strlen(name) > 63)
        return false;
    return AllOf(name, false);
}

bool ai_provider_def_valid(const AI_ProviderDef *def)
{
    if (def == nullptr || !ai_provider_name_valid(def->name))
        return false;
    size_t model = strnlen(def->model, sizeof def->model);
    size_t endpoint = strnlen(def->endpoint_profile, sizeof def->endpoint_profile);
    size_t alias = strnlen(def->credential_alias, sizeof def->credential_alias);
    // Without a terminator strnlen gives the full array size, so these bounds also prove that the
    // alias ends before AllOf walks it.
    if (model < 1 || model > 127 || endpoint < 1 || endpoint > 63 || alias >= 128)
        return false;
    if (def->timeout_ms < 1000 || def->timeout_ms > 300000)
        return false;
    if (!AllOf(def->credential_alias, true))
        return false;
    // The type decides about the alias: the first needs one, the second must have none, and
    // another type is refused.
    if (std::strcmp(def->type, "openai") == 0)
        return alias > 0;
    if (std::strcmp(def->type, "deterministic") == 0)
        return alias == 0;
    return false;
}

void ai_provider_record_encode(uint32_t operation, uint64_t sequence, const AI_ProviderDef &def, uint8_t *out)
{
    std::memset(out, 0, AI_PROVIDER_RECORD_SIZE);
    StoreLE32(out + 0, kMagic);
    StoreLE16(out + 4, 1);
    StoreLE16(out + 6, static_cast<uint16_t>(AI_PROVIDER_RECORD_SIZE));
    StoreLE32(out + 12, operation);
    StoreLE64(out + 16, sequence);
    PutText(out + 32, 64, def.name);
    // A drop record carries only the name, and its other fields stay zero.
    if (operation == kCreate) {
        StoreLE32(out + 24, def.timeout_ms);
        StoreLE32(out + 28, def.enabled != 0 ? 1 : 0);
        PutText(out + 96, 32, def.type);
        PutText(out + 128, 64, def.endpoint_profile);
        PutText(out + 192, 128, def.model);
        PutText(out + 320, 128, def.credential_alias);
    }
    // Comes last because it covers the fields stored above.
    StoreLE32(out + 8, RecordChecksum(out));
}

bool ai_provider_record_decode(const uint8_t *in, uint32_t *operation, uint64_t *sequence, AI_ProviderDef &def)
{
    std::memset(&def, 0, sizeof def);
    if (LoadLE32(in) != kMagic || LoadLE16(in + 4) != 1 || LoadLE16(in + 6) != AI_PROVIDER_RECORD_SIZE ||
        LoadLE32(in + 8) != RecordChecksum(in))
        return false;
    *operation = LoadLE32(in + 12);
    *sequence = LoadLE64(in + 16);
    // operation and sequence are already written at this point, so a caller must not use them
    // after false.
    if ((*operation != kCreate && *operation != kDrop) || *sequence == 0)
        return false;
    def.timeout_ms = LoadLE32(in + 24);
    def.enabled = LoadLE32(in + 28) != 0 ? 1 : 0;
    GetText(def.name, sizeof def.name, in + 32, 64);
    GetText(def.type, sizeof def.type, in + 96, 32);
    GetText(def.endpoint_profile, sizeof def.endpoint_profile, in + 128, 64);
    GetText(def.model, sizeof def.model, in + 192, 128);
    GetText(def.credential_alias, sizeof def.credential_alias, in + 320, 128);
    return ai_provider_name_valid(def.name);
}

int32_t ai_provider_catalog_create(const char *directory, const AI_ProviderDef *def)
{
    char path[kPathRoom];
    if (!CatalogPath(directory, path) || !ai_provider_def_valid(def))
        return Fail("AI provider definition is invalid", ZVEC_ERR_ARGUMENT);
    int32_t rc = Append(path, kCreate, *def);
    if (rc == ZVEC_ERR_EXISTS)
        return Fail("AI provider already exists", rc);
    if (rc != ZVEC_OK)
        return Fail("AI provider catalog write or replay failed", rc);
    zvec_set_error(nullptr);
    return ZVEC_OK;
}

int32_t ai_provider_catalog_drop(const char *directory, const char *name)
{
    char path[kPathRoom];
    if (!CatalogPath(directory, path) || !ai_provider_name_valid(name))
        return Fail("AI provider name is invalid", ZVEC_ERR_ARGUMENT);
    AI_ProviderDef def = {};
    CopyText(def.name, sizeof def.name, name);
    int32_t rc = Append(path, kDrop, def);
    if (rc == ZVEC_ERR_NOT_FOUND)
        return Fail("AI provider does not exist", rc);
    if (rc != ZVEC_OK)
        return Fail("AI provider catalog write or replay failed", rc);
    zvec_set_error(nullptr);
    return ZVEC_OK;
}

int32_t ai_provider_catalog_list(const char *directory, AI_ProviderDef *out, uint32_t capacity, uint32_t *count)
{
    // Set before the checks, so a failed call reports no entries.
    if (count != nullptr)
        *count = 0;
    char path[kPathRoom];
    if (out == nullptr || count == nullptr || capacity == 0 || !CatalogPath(directory, path))
        return Fail("AI provider catalog arguments are invalid", ZVEC_ERR_ARGUMENT);
    Table table;
    int32_t rc = ReplayPath(path, table);
    if (rc != ZVEC_OK)
        return Fail("AI provider catalog is corrupt or unavailable", rc);
    // All or nothing: 5 providers and a capacity of 4 copy none.
    if (static_cast<uint32_t>(table.count) > capacity)
        return Fail("AI provider catalog output capacity is too small", ZVEC_ERR_ARGUMENT);
    for (int i = 0; i < table.count; ++i)
        out[i] = table.defs[i];
    *count = static_cast<uint32_t>(table.count);
    zvec_set_error(nullptr);
    return ZVEC_OK;
}

int32_t ai_provider_catalog_get(const char *directory, const char *name, AI_ProviderDef *out)
{
    if (name == nullptr || out == nullptr)
        return ZVEC_ERR_ARGUMENT;
    // Room for the largest set a replay accepts, so the list cannot refuse this capacity.
    AI_ProviderDef all[AI_PROVIDER_CATALOG_MAX];
    uint32_t count = 0;
    int32_t rc = ai_provider_catalog_list(directory, all, AI_PROVIDER_CATALOG_MAX, &count);
    if (rc != ZVEC_OK)
        return rc;
    for (uint32_t i = 0; i < count; ++i) {
        if (QRV_StrICmp(all[i].name, name) == 0) {
            *out = all[i];
            zvec_set_error(nullptr);
            return ZVEC_OK;
        }
    }
    return Fail("AI provider does not exist", ZVEC_ERR_NOT_FOUND);
}
