// CREATE BIOMETRIC, BIOMETRIC ENROLL, BIOMETRIC IDENTIFY and BIOMETRIC_VERIFY:
// the grammar, the rights check, the biometric directory with its template
// files and catalogs, and the ranking of IDENTIFY. Extraction and matching
// are the providers' (bio_provider.h).
#include "bio/bio_statements.h"

#include <atomic>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bio/bio_files.h"
#include "bio/bio_provider.h"
#include "bio/bio_types.h"
#include "core/platform/contained_file.h"
#include "core/platform/file_lock.h"
#include "core/platform/files.h"
#include "core/platform/paths.h"
#include "core/platform/process.h"
#include "core/platform/text.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "security/admission.h"

namespace {

constexpr const char *kTitle = "ZORQ BIOMETRIC";
constexpr size_t kWordSize = 32;
constexpr size_t kNameBufferSize = 64;
constexpr size_t kSamplePathSize = 1024;
// Keeps the catalog prefix within its buffer: two names of 48, a modality word of at most 11 and
// three bars make 110 characters, against 200 bytes.
constexpr size_t kSafeNameLimit = 48;
constexpr size_t kFileLimit = 16u * 1024u * 1024u;
constexpr size_t kCatalogLineSize = 1800;
constexpr int kCandidateLimit = 10000;
constexpr int kDefaultTop = 10;
constexpr int kMostTop = 100;
constexpr size_t kSubjectKept = 64;
constexpr double kDefaultDpi = 500.0;

// Reads the next token of the statement text at *cursor into buffer.
int bio_next_token(const char **cursor, char *buffer, size_t size)
{
    const char *p = *cursor;
    while (*p != '\0' && std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    // Emptied before the end test, so a caller that gets 0 still holds a valid string.
    buffer[0] = '\0';
    // The cursor stays on the semicolon, so further calls also return 0. This is how an optional
    // clause such as TOP is seen to be absent.
    if (*p == '\0' || *p == ';') {
        *cursor = p;
        return 0;
    }
    size_t kept = 0;
    // A quoted token may hold spaces and semicolons, which sample paths can need. The quote itself
    // has no escape, and an unclosed one runs to the end of the text.
    if (*p == '\'' || *p == '"') {
        char quote = *p++;
        while (*p != '\0' && *p != quote) {
            // An overlong token is cut but still consumed whole: of a 40-letter word in a 32-byte
            // buffer 31 letters are kept, and the other 9 do not come back as the next token.
            if (kept + 1 < size)
                buffer[kept++] = *p;
            ++p;
        }
        if (*p == quote)
            ++p;
    } else {
        while (*p != '\0' && *p != ';' && !std::isspace(static_cast<unsigned char>(*p))) {
            if (kept + 1 < size)
                buffer[kept++] = *p;
            ++p;
        }
    }
    buffer[kept] = '\0';
    *cursor = p;
    // An empty quoted token also returns 0, although the cursor has moved past it.
    return kept > 0 ? 1 : 0;
}

// Accepted names become parts of template file names and of catalog lines split at '|', so
// separators, dots and spaces have to stay out. The explicit ranges keep the answer independent of
// the locale, which isalnum would not.
int bio_is_safe_name(const char *text)
{
    size_t n = std::strlen(text);
    if (n < 1 || n > kSafeNameLimit)
        return 0;
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        bool ascii_alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!ascii_alnum && c != '_' && c != '-')
            return 0;
    }
    return 1;
}

bool bio_has_admin_power(VELQUOR_OBJECT *obj)
{
    return IsSuperUser(obj) == 1 || obj->privilege == 'A' || obj->privilege == 'M';
}

// Zero stands for an unknown word, and the callers test for it before they use the code.
int32_t bio_parse_modality(const char *word)
{
    if (QRV_StrICmp(word, "FINGERPRINT") == 0)
        return kBioFingerprint;
    if (QRV_StrICmp(word, "IRIS") == 0)
        return kBioIris;
    return 0;
}

// Returns 0, the statements' failure value, so a handler can report and leave in one return.
int bio_report_error(VELQUOR_OBJECT *obj, const char *text)
{
    ReportMessage(obj, nullptr, text, kTitle, kMsgError);
    SetSqlError(obj, 1, text);
    return 0;
}

// The caller has to fill obj->message first, since that text is recorded along with the success
// code.
int Succeed(VELQUOR_OBJECT *obj)
{
    SetSqlError(obj, 0, obj->message);
    return 1;
}

// The biometric directory, created when missing. False when the path does
// not fit.
bool bio_directory(VELQUOR_OBJECT *obj, char *out, size_t size)
{
    // The home directory serves only when no database root is set.
    const char *home = obj->database_root[0] != '\0' ? obj->database_root : obj->home_dir;
    if (!JoinPath(out, size, home, "biometric"))
        return false;
    QRV_MakeDir(out);  // an existing directory is no failure
    return true;
}

// Text that does not fit counts as failure, so a cut path is never used: with a size of 8, seven
// characters pass and eight do not. Formats with fewer than four placeholders ignore the surplus
// empty arguments.
bool BuildPath(char *out, size_t size, const char *format, const char *a, const char *b = "", const char *c = "",
               const char *d = "")
{
    int n = std::snprintf(out, size, format, a, b, c, d);
    return n >= 0 && static_cast<size_t>(n) < size;
}

// Uses the words as typed, giving for example alice_IRIS_iris.bio, so one engine's two provider
// names lead to two different files. bio_store_template builds the same pattern, and the two have
// to stay alike or enrolled templates will not be found.
bool TemplatePath(VELQUOR_OBJECT *obj, const char *subject, const char *modality, const char *provider, char *out,
                  size_t size)
{
    char dir[kPathBufferSize];
    return bio_directory(obj, dir, sizeof dir) &&
           BuildPath(out, size, "%s/%s_%s_%s.bio", dir, subject, modality, provider);
}

// A file the engine named itself (template, catalog), read whole.
bool ReadEngineFile(const char *path, std::vector<uint8_t> *out)
{
    return QRV_ReadRegularFile(path, kFileLimit, out) == RegularFileRead::Done;
}

bool bio_load_template(VELQUOR_OBJECT *obj, const char *subject, const char *modality, const char *provider,
                       std::vector<uint8_t> *out)
{
    char path[kPathBufferSize];
    return TemplatePath(obj, subject, modality, provider, path, sizeof path) && ReadEngineFile(path, out);
}

// Serialises the check-and-append of the enrolments catalog among every
// session of every process, so that two enrolments of the same names add one
// line: a hold on the biometric directory (each hold is a description of its
// own, so threads of one process exclude each other as processes do).
class CatalogLock : public QRV_DirectoryHold {
public:
    // The wait can run out after 30 seconds, so callers have to test held() before they touch the
    // catalog.
    explicit CatalogLock(const char *dir) : QRV_DirectoryHold(dir, kCatalogWaitMs) {}

private:
    static constexpr int kCatalogWaitMs = 30000;
};

// A catalog line names its template by the path the enrolment wrote. Only a
// file directly in the biometric directory is read, so that a changed
// catalog line cannot make IDENTIFY read any other file.
bool ReadCatalogTemplate(const char *dir, const char *path, std::vector<uint8_t> *out)
{
    size_t n = std::strlen(dir);
    // The character after the prefix has to be a slash; otherwise "/db/biometric2/x.bio" would
    // pass for a file in "/db/biometric".
    if (std::strncmp(path, dir, n) != 0 || path[n] != '/')
        return false;
    const char *name = path + n + 1;
    if (std::strchr(name, '/') != nullptr || std::strchr(name, '\\') != nullptr)
        return false;
    return ReadContainedFile(dir, name, kFileLimit, out) == RegularFileRead::Done;
}

// The prefix ends in '|', so "al|IRIS|iris|" does not match a line for provider "iris2". Letter
// case is ignored. A catalog that cannot be opened counts as having no such line, which lets the
// first enrolment create it.
bool CatalogHasPrefix(const char *catalog, const char *prefix)
{
    FILE *in = CwdOpenFile(catalog, "r");
    if (in == nullptr)
        return false;
    char line[kCatalogLineSize];
    bool found = false;
    TextLineRead r;
    while (!found && (r = QRV_ReadTextLine(in, line, sizeof line)) != TextLineRead::End)
        found = r == TextLineRead::Line && QRV_StrNICmp(line, prefix, std::strlen(prefix)) == 0;
    std::fclose(in);
    return found;
}

bool AppendLine(const char *file, const char *line)
{
    FILE *out = CwdOpenFile(file, "a");
    if (out == nullptr)
        return false;
    size_t n = std::strlen(line);
    // A buffered write may fail only at flush or close, so all three results count. Each call
    // stands before "&& ok" so that it runs even after an earlier failure; otherwise the stream
    // could stay open.
    bool ok = std::fwrite(line, 1, n, out) == n;
    ok = std::fflush(out) == 0 && ok;
    ok = std::fclose(out) == 0 && ok;
    return ok;
}

// The template is put in place before its catalog line is added, so a line never names a file that
// has not been written yet.
int bio_store_template(VELQUOR_OBJECT *obj, const char *subject, const char *modality, const char *provider,
                       const BioTemplate *tmpl)
{
    char dir[kPathBufferSize], path[kPathBufferSize], catalog[kPathBufferSize];
    if (!bio_directory(obj, dir, sizeof dir) ||
        !BuildPath(path, sizeof path, "%s/%s_%s_%s.bio", dir, subject, modality, provider) ||
        !BuildPath(catalog, sizeof catalog, "%s/%s", dir, "enrollments.catalog"))
        return 0;
    // Written under a name of this enrolment alone, synced, and renamed over
    // the old template: the template is whole, old or new, at every moment,
    // and concurrent enrolments never write into one temporary file.
    static std::atomic<uint64_t> sequence{0};
    char suffix[64];
    // The process id separates processes and the counter separates enrolments within one, as in
    // ".4711.0.tmp". Relaxed order is enough because only the uniqueness of the number matters.
    std::snprintf(suffix, sizeof suffix, ".%" PRId64 ".%" PRIu64 ".tmp", QRV_ProcessId(),
                  sequence.fetch_add(1, std::memory_order_relaxed));
    if (QRV_ReplaceFileAtomicVia(path, suffix, tmpl->data, tmpl->size) != 0)
        return 0;

    char prefix[kNameBufferSize * 3 + 8];
    std::snprintf(prefix, sizeof prefix, "%s|%s|%s|", subject, modality, provider);
    // Held until the function returns, so the lookup and the append count as one step. Released
    // between them, two sessions could both miss the line and both add it.
    CatalogLock lock(dir);
    if (!lock.held())
        return 0;
    // A repeated enrolment has already replaced the file, and the existing line leads to it, so
    // nothing is added.
    if (CatalogHasPrefix(catalog, prefix))
        return 1;
    char line[kCatalogLineSize + kPathBufferSize];
    if (!BuildPath(line, sizeof line, "%s%s\n", prefix, path))
        return 0;
    return AppendLine(catalog, line) ? 1 : 0;
}

// Takes "PROVIDER name MODALITY word" or "INDEX name ON word". The provider's modality has to be a
// known one, while the index form only needs a word there. The kind decides which of the two
// catalogs gets the line.
int bio_create(VELQUOR_OBJECT *obj, const char *cursor)
{
    if (!bio_has_admin_power(obj))
        return bio_report_error(obj, "BIOMETRIC administration requires S, A, or M power");
    char kind[kWordSize], name[kNameBufferSize], word[kWordSize], modality[kNameBufferSize];
    if (!bio_next_token(&cursor, kind, sizeof kind) || !bio_next_token(&cursor, name, sizeof name) ||
        !bio_is_safe_name(name))
        return bio_report_error(obj, "CREATE BIOMETRIC requires PROVIDER|INDEX and a safe name");
    char dir[kPathBufferSize];
    if (!bio_directory(obj, dir, sizeof dir))
        return bio_report_error(obj, "Cannot update biometric catalog");
    const char *file;
    if (QRV_StrICmp(kind, "PROVIDER") == 0) {
        if (!bio_next_token(&cursor, word, sizeof word) || QRV_StrICmp(word, "MODALITY") != 0 ||
            !bio_next_token(&cursor, modality, sizeof modality) || bio_parse_modality(modality) == 0)
            return bio_report_error(obj, "Expected MODALITY IRIS|FINGERPRINT");
        file = "providers.catalog";
    } else if (QRV_StrICmp(kind, "INDEX") == 0) {
        if (!bio_next_token(&cursor, word, sizeof word) || QRV_StrICmp(word, "ON") != 0 ||
            !bio_next_token(&cursor, modality, sizeof modality))
            return bio_report_error(obj, "Expected ON modality");
        file = "indexes.catalog";
    } else {
        return bio_report_error(obj, "Unknown CREATE BIOMETRIC object");
    }
    char catalog[kPathBufferSize], line[kNameBufferSize * 3 + 8];
    // A line reads like "scan1|PROVIDER|IRIS", with the kind and modality in the letter case the
    // statement used.
    if (!BuildPath(catalog, sizeof catalog, "%s/%s", dir, file) ||
        !BuildPath(line, sizeof line, "%s|%s|%s\n", name, kind, modality) || !AppendLine(catalog, line))
        return bio_report_error(obj, "Cannot update biometric catalog");
    std::snprintf(obj->message, sizeof obj->message, "BIOMETRIC %s %s created", kind, name);
    return Succeed(obj);
}

// The parsed form of the clause that ENROLL, VERIFY and IDENTIFY share. The code is the numeric
// modality for the provider, while the word itself goes into file names and catalog lines. For
// IDENTIFY the subject stays empty.
struct SubjectClause {
    char subject[kNameBufferSize];
    char modality[kWordSize];
    char provider[kNameBufferSize];
    char sample[kSamplePathSize];
    int32_t code;
};

// The token is consumed even when it differs, so this suits required keywords only; an optional
// one has to be read and compared by the caller.
bool ExpectWord(const char **cursor, const char *keyword)
{
    char word[kWordSize];
    return bio_next_token(cursor, word, sizeof word) && QRV_StrICmp(word, keyword) == 0;
}

// [subject] MODALITY word PROVIDER name SAMPLE 'file'
bool ReadClause(const char **cursor, bool with_subject, bool safe_provider, SubjectClause *c)
{
    if (with_subject &&
        (!bio_next_token(cursor, c->subject, sizeof c->subject) || !bio_is_safe_name(c->subject)))
        return false;
    if (!ExpectWord(cursor, "MODALITY") || !bio_next_token(cursor, c->modality, sizeof c->modality))
        return false;
    c->code = bio_parse_modality(c->modality);
    // The name rule applies where the provider becomes part of a file name. IDENTIFY leaves it out
    // because it only compares the provider with catalog fields.
    if (c->code == 0 || !ExpectWord(cursor, "PROVIDER") || !bio_next_token(cursor, c->provider, sizeof c->provider) ||
        (safe_provider && !bio_is_safe_name(c->provider)))
        return false;
    return ExpectWord(cursor, "SAMPLE") && bio_next_token(cursor, c->sample, sizeof c->sample);
}

bool ReadSample(const char *path, std::vector<uint8_t> *out)
{
    return bio_read_statement_file(path, kFileLimit, out) == RegularFileRead::Done;
}

int bio_enroll(VELQUOR_OBJECT *obj, const char *cursor)
{
    if (!bio_has_admin_power(obj))
        return bio_report_error(obj, "BIOMETRIC ENROLL requires S, A, or M power");
    SubjectClause c{};
    if (!ReadClause(&cursor, true, true, &c))
        return bio_report_error(obj,
                                "Syntax: BIOMETRIC ENROLL subject MODALITY type PROVIDER name SAMPLE 'file'");
    std::vector<uint8_t> sample;
    if (!ReadSample(c.sample, &sample))
        return bio_report_error(obj, "Cannot read biometric sample or sample exceeds 16MB");
    BioTemplate tmpl{};
    BioStatus st = bio_provider_extract(c.provider, c.code, sample.data(), sample.size(), kDefaultDpi, &tmpl);
    // The raw sample is wiped before the status is examined, so the failure path cannot leave it
    // in memory.
    bio_wipe_buffer(&sample);
    if (st != BIO_OK) {
        std::snprintf(obj->message, sizeof obj->message, "Enrollment failed: %s", bio_status_name(st));
        return bio_report_error(obj, obj->message);
    }
    // The result is kept until the template is freed, so both outcomes release it. The message has
    // to be built before that, as it reads the template's quality and size.
    int stored = bio_store_template(obj, c.subject, c.modality, c.provider, &tmpl);
    std::snprintf(obj->message, sizeof obj->message, "BIOMETRIC ENROLL subject=%s quality=%.3f bytes=%lu", c.subject,
                  tmpl.quality, static_cast<unsigned long>(tmpl.size));
    bio_template_free(&tmpl);
    if (!stored)
        return bio_report_error(obj, "Cannot atomically store biometric template");
    return Succeed(obj);
}

int bio_verify(VELQUOR_OBJECT *obj, const char *cursor)
{
    if (!bio_has_admin_power(obj))
        return bio_report_error(obj, "BIOMETRIC_VERIFY requires S, A, or M power until subject binding is implemented");
    SubjectClause c{};
    if (!ReadClause(&cursor, true, true, &c))
        return bio_report_error(obj,
                                "Syntax: BIOMETRIC_VERIFY subject MODALITY type PROVIDER name SAMPLE 'file'");
    std::vector<uint8_t> probe, enrolled;
    // Both reads run before either result is tested, and the single message does not tell whether
    // the probe or the enrolment was missing.
    bool have_probe = ReadSample(c.sample, &probe);
    bool have_enrolled = bio_load_template(obj, c.subject, c.modality, c.provider, &enrolled);
    if (!have_probe || !have_enrolled) {
        bio_wipe_buffer(&probe);
        bio_wipe_buffer(&enrolled);
        return bio_report_error(obj, "Probe or enrolled template not found");
    }
    BioTemplate tmpl{};
    BioMatchResult result{};
    BioStatus st = bio_provider_extract(c.provider, c.code, probe.data(), probe.size(), kDefaultDpi, &tmpl);
    bio_wipe_buffer(&probe);
    // Matching runs only on a successful extraction, and st carries the first failure of the two.
    // The buffers are released before it is tested, so both outcomes share one cleanup.
    if (st == BIO_OK)
        st = bio_provider_match(c.provider, tmpl.data, tmpl.size, enrolled.data(), enrolled.size(), 0.0, &result);
    bio_wipe_buffer(&enrolled);
    bio_template_free(&tmpl);
    if (st != BIO_OK) {
        std::snprintf(obj->message, sizeof obj->message, "Verification failed: %s", bio_status_name(st));
        return bio_report_error(obj, obj->message);
    }
    // A probe that does not match is still a successful statement; the caller has to read
    // matched=0 from the message. For fingerprints compared_bits stays 0, because fp_match does
    // not set it.
    std::snprintf(obj->message, sizeof obj->message,
                  "BIOMETRIC_VERIFY matched=%d score=%.8f threshold=%.8f compared_bits=%lu", result.matched,
                  result.score, result.threshold, static_cast<unsigned long>(result.compared_bits));
    return Succeed(obj);
}

// The subject is copied because the split fields point into the line buffer, which the next
// catalog read overwrites.
struct Candidate {
    char subject[kSubjectKept];
    double score;
};

// Splits a catalog line into subject, modality word, provider name and the
// template path (the rest up to a line end); runs of '|' count as one.
bool SplitCatalogLine(char *line, const char *parts[4])
{
    char *p = line;
    // Each pass ends a field by writing a zero over its bar, so the parts point into the line
    // itself. "bob|IRIS|iris|/db/biometric/b.bio" yields the three names here, and the rest is
    // left for the path.
    for (int i = 0; i < 3; ++i) {
        while (*p == '|')
            ++p;
        if (*p == '\0')
            return false;
        parts[i] = p;
        while (*p != '\0' && *p != '|')
            ++p;
        // The text ended before a bar, so at least the path is missing and the line is rejected.
        if (*p == '\0')
            return false;
        *p++ = '\0';
    }
    while (*p == '|')
        ++p;
    char *end = p;
    while (*end != '\0' && *end != '\r' && *end != '\n')
        ++end;
    *end = '\0';
    parts[3] = p;
    return *p != '\0';
}

// Places a compared candidate into the best-first list of at most top
// entries; an equal score stays behind the earlier candidate.
void Rank(std::vector<Candidate> *list, int top, bool lower_is_better, const char *subject, double score)
{
    // Stops at the first entry the new score strictly beats. With fingerprint scores 80, 55, 55,
    // another 55 gets position 3: it is dropped when top is 3 and appended when top is 5.
    size_t k = 0;
    while (k < list->size() && !(lower_is_better ? score < (*list)[k].score : score > (*list)[k].score))
        ++k;
    if (k >= static_cast<size_t>(top))
        return;
    // The worst entry leaves before the insertion, so the list never exceeds top. The position
    // stays valid: with top 3 and position 2, two entries remain and the new one goes at the end.
    if (list->size() >= static_cast<size_t>(top))
        list->pop_back();
    Candidate c{};
    CopyText(c.subject, sizeof c.subject, subject);
    c.score = score;
    list->insert(list->begin() + static_cast<std::ptrdiff_t>(k), c);
}

// Compares one probe with the enrolments listed under the same modality and provider, and ranks
// them by score. Lines that cannot be split, read or compared are passed over, so one damaged
// template does not stop the search.
int bio_identify(VELQUOR_OBJECT *obj, const char *cursor)
{
    if (!bio_has_admin_power(obj))
        return bio_report_error(obj, "BIOMETRIC IDENTIFY requires S, A, or M power");
    SubjectClause c{};
    if (!ReadClause(&cursor, false, false, &c))
        return bio_report_error(obj,
                                "Syntax: BIOMETRIC IDENTIFY MODALITY type PROVIDER name SAMPLE 'file' [TOP n]");
    int top = kDefaultTop;
    char word[kWordSize];
    if (bio_next_token(&cursor, word, sizeof word)) {
        char number[kWordSize];
        if (QRV_StrICmp(word, "TOP") != 0 || !bio_next_token(&cursor, number, sizeof number))
            return bio_report_error(obj, "TOP must be between 1 and 100");
        // Text without a leading number gives 0 and fails the range test below.
        top = std::atoi(number);
        if (top < 1 || top > kMostTop)
            return bio_report_error(obj, "TOP must be between 1 and 100");
    }
    std::vector<uint8_t> probe;
    if (!ReadSample(c.sample, &probe))
        return bio_report_error(obj, "Cannot read identification probe");
    BioTemplate tmpl{};
    BioStatus st = bio_provider_extract(c.provider, c.code, probe.data(), probe.size(), kDefaultDpi, &tmpl);
    bio_wipe_buffer(&probe);
    if (st != BIO_OK)
        return bio_report_error(obj, bio_status_name(st));

    char dir[kPathBufferSize], catalog[kPathBufferSize];
    FILE *in = nullptr;
    // A path that does not fit and a catalog that does not open both leave the stream null and
    // share the exit below, which frees the probe template.
    if (bio_directory(obj, dir, sizeof dir) && BuildPath(catalog, sizeof catalog, "%s/%s", dir, "enrollments.catalog"))
        in = CwdOpenFile(catalog, "r");
    if (in == nullptr) {
        bio_template_free(&tmpl);
        return bio_report_error(obj, "No biometric enrollments catalog");
    }
    std::vector<Candidate> list;
    int candidates = 0;
    char line[kCatalogLineSize];
    TextLineRead r;
    std::vector<uint8_t> enrolled;
    while ((r = QRV_ReadTextLine(in, line, sizeof line)) != TextLineRead::End) {
        const char *parts[4];
        // The order matters: the parts are set only once the line was read and split. Providers
        // are compared by name, so a probe under "iris" skips lines enrolled as "zorq_iris".
        if (r != TextLineRead::Line || !SplitCatalogLine(line, parts) || QRV_StrICmp(parts[1], c.modality) != 0 ||
            QRV_StrICmp(parts[2], c.provider) != 0)
            continue;
        // Counts the lines that match, even if their template then proves unreadable. The 10000th
        // still passes; the next one ends the statement with an error and no partial ranking.
        if (++candidates > kCandidateLimit) {
            std::fclose(in);
            bio_template_free(&tmpl);
            return bio_report_error(obj, "Candidate limit 10000 exceeded; narrow the index scope");
        }
        if (!ReadCatalogTemplate(dir, parts[3], &enrolled))
            continue;
        BioMatchResult result{};
        BioStatus ms = bio_provider_match(c.provider, tmpl.data, tmpl.size, enrolled.data(), enrolled.size(), 0.0,
                                          &result);
        // Wiped before the status test, so skipping a failed comparison leaves no enrolled bytes
        // behind.
        bio_wipe_buffer(&enrolled);
        if (ms != BIO_OK)
            continue;
        // Iris results rank from the lowest score up, fingerprint results from the highest down.
        // The matched flag is not consulted, so the best subject may still miss the threshold.
        Rank(&list, top, c.code == kBioIris, parts[0], result.score);
    }
    std::fclose(in);
    bio_template_free(&tmpl);
    if (list.empty())
        return bio_report_error(obj, "No compatible biometric candidates");
    // Candidates counts matching catalog lines and returned the ranked ones, so the first can be
    // larger through TOP or skipped templates. Only the leading entry is named.
    std::snprintf(obj->message, sizeof obj->message,
                  "BIOMETRIC IDENTIFY candidates=%d returned=%d best_subject=%s best_score=%.8f", candidates,
                  static_cast<int>(list.size()), list[0].subject, list[0].score);
    return Succeed(obj);
}

} // namespace

int bio_statement(VELQUOR_OBJECT *obj)
{
    // Admission is settled before any of the text is parsed. A refusal, like an empty statement
    // below, returns 0 with no report from here.
    if (CheckStatementAllowed(obj) == 0)
        return 0;
    // The handlers get this cursor just past the words that chose them, so they parse their
    // arguments only.
    const char *cursor = obj->StatementText;
    char word[kWordSize];
    if (!bio_next_token(&cursor, word, sizeof word))
        return 0;
    if (QRV_StrICmp(word, "CREATE") == 0) {
        if (!bio_next_token(&cursor, word, sizeof word) || QRV_StrICmp(word, "BIOMETRIC") != 0)
            return bio_report_error(obj, "Expected CREATE BIOMETRIC");
        return bio_create(obj, cursor);
    }
    // The underscore does not end a token, so this verb arrives as one word and is not mistaken
    // for BIOMETRIC.
    if (QRV_StrICmp(word, "BIOMETRIC_VERIFY") == 0)
        return bio_verify(obj, cursor);
    if (QRV_StrICmp(word, "BIOMETRIC") == 0) {
        if (!bio_next_token(&cursor, word, sizeof word))
            return bio_report_error(obj, "Missing BIOMETRIC operation");
        if (QRV_StrICmp(word, "ENROLL") == 0)
            return bio_enroll(obj, cursor);
        if (QRV_StrICmp(word, "IDENTIFY") == 0)
            return bio_identify(obj, cursor);
        return bio_report_error(obj, "Unknown BIOMETRIC operation");
    }
    return bio_report_error(obj, "Expected BIOMETRIC command");
}
