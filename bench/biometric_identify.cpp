// BIOMETRIC IDENTIFY against 1,000 enrolled fingerprints and 1,000 enrolled
// irises: the statement on a started engine (catalog read, every template
// file read, parsed and matched), beside the same comparisons made on
// templates already in memory, the floor the matchers set. Prints the time
// per comparison of each.
//
// CORVADB_BENCH_CANDIDATES sets the number of enrolled templates (default
// 1,000).
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench_common.h"

#include "bio/bio_provider.h"
#include "bio/iris_code.h"
#include "core/byte_order.h"
#include "core/instance.h"
#include "core/platform/paths.h"
#include "core/statement.h"
#include "exec/modes.h"
#include "exec/startup.h"

#ifndef CORVADB_ENGINE_BUILD
#define CORVADB_ENGINE_BUILD "unknown"
#endif

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

// Unset, non-numeric, zero and negative values all end as n <= 0 and so give 1000, because strtol
// returns 0 when it finds no digits.
int CandidateCount()
{
    const char *text = std::getenv("CORVADB_BENCH_CANDIDATES");
    long n = text != nullptr ? std::strtol(text, nullptr, 10) : 0;
    return n > 0 ? int(n) : 1000;
}

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// A BFP1 record of 35 minutiae spread over a 400 x 400 image.
Bytes FingerRecord(std::mt19937 &rng)
{
    const int n = 35;
    // The header takes 16 bytes and each minutia 12, so 35 of them make 436 bytes. Zero-filling
    // leaves bytes 9 to 11 of each entry, which the loop never writes, at 0.
    Bytes t(16 + 12 * n, 0);
    StoreLE32(t.data(), kFingerprintMagic);
    StoreLE16(t.data() + 8, 1);
    StoreLE16(t.data() + 10, 400);
    StoreLE16(t.data() + 12, 400);
    StoreLE16(t.data() + 14, n);
    // Both ends are inclusive, so every point keeps about 40 pixels away from the edges of the 400
    // x 400 image.
    std::uniform_int_distribution<int> pos(40, 360);
    std::uniform_real_distribution<float> dir(0.0f, 6.28f);
    for (int i = 0; i < n; ++i) {
        uint8_t *r = t.data() + 16 + 12 * i;
        StoreLE16(r, static_cast<uint16_t>(pos(rng)));
        StoreLE16(r + 2, static_cast<uint16_t>(pos(rng)));
        float d = dir(rng);
        uint32_t u;
        // Copying the float's bits into an integer lets StoreLE32 write the direction in a fixed
        // byte order, without a pointer cast that would break the aliasing rules.
        std::memcpy(&u, &d, sizeof u);
        StoreLE32(r + 4, u);
        r[8] = static_cast<uint8_t>(rng() % 2);
    }
    // The checksum covers everything after the 16-byte header, so it can only be computed once all
    // entries are in place; a later change to an entry would make it stale.
    StoreLE32(t.data() + 4, bio_fnv1a(t.data() + 16, t.size() - 16));
    return t;
}

// A BIR1 record with a random code and nine of ten mask bits set.
Bytes IrisRecord(std::mt19937 &rng)
{
    Bytes t(kIrisTemplateSize, 0);
    StoreLE32(t.data(), kIrisMagic);
    StoreLE16(t.data() + 4, 1);
    StoreLE16(t.data() + 6, kIrisRings);
    StoreLE16(t.data() + 8, kIrisSectors);
    // A position left out, about one in ten, keeps both its mask bit and its code bit at 0; a code
    // bit is drawn only where the mask bit is set.
    for (int n = 0; n < kIrisRings * kIrisSectors; ++n)
        if (rng() % 10 != 0) {
            iris_set_bit(t.data() + kIrisMaskOffset, n, true);
            iris_set_bit(t.data() + kIrisCodeOffset, n, rng() % 2 == 1);
        }
    // Covers the bytes from kIrisCodeOffset to the end of the record, so it has to follow the loop
    // that sets the bits.
    StoreLE32(t.data() + kIrisChecksumOffset,
              bio_fnv1a(t.data() + kIrisCodeOffset, kIrisTemplateSize - kIrisCodeOffset));
    return t;
}

// Replaces a file already at that path. The stream's destructor flushes and closes it on return,
// so a statement run afterwards reads the written bytes.
void WriteFile(const std::string &path, const void *bytes, size_t n)
{
    std::ofstream out(path, std::ios::binary);
    out.write(static_cast<const char *>(bytes), static_cast<std::streamsize>(n));
}

// An image the provider turns into the probe's template.
std::string EyePgm()
{
    const int size = 240;
    std::string out = "P5\n240 240\n255\n";
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            double dx = x - 120.0, dy = y - 120.0, r = std::sqrt(dx * dx + dy * dy);
            // A dark disc (0.08, stored as 20) lies inside radius 14 and a bright surround (0.75,
            // stored as 191) beyond 62. Between them the pattern swings from 0.2 to 0.8. The
            // factor 17 must stay a whole number, or the pattern would show a seam where atan2
            // jumps from pi to -pi.
            double v = r < 14 ? 0.08 : r > 62 ? 0.75 : 0.5 + 0.3 * std::sin(17 * std::atan2(dy, dx) + 0.4 * r);
            out.push_back(static_cast<char>(std::lround(v * 255)));
        }
    return out;
}

std::string FingerPgm()
{
    const int size = 400;
    std::string out = "P5\n400 400\n255\n";
    // Each entry is x, y and the direction in which the ridge phase winds around that point.
    const double plants[][3] = {{100, 100, 1}, {200, 110, -1}, {300, 90, 1}, {110, 210, -1},
                                {205, 200, 1}, {290, 220, -1}, {120, 300, 1}, {250, 310, -1}};
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            // Plain vertical ridges 9 pixels apart; each plant then adds or takes one full turn of
            // phase around its point, so a ridge begins or ends there. The jump in atan2 is a
            // whole period, so the cosine hides it.
            double phase = 2 * M_PI * x / 9.0;
            for (const auto &p : plants)
                phase += p[2] * std::atan2(y - p[1], x - p[0]);
            // The cosine term keeps values between 17.5 and 237.5, so the floor always fits in a
            // byte.
            out.push_back(static_cast<char>(std::floor(127.5 + 110 * std::cos(phase))));
        }
    return out;
}

// One kind of template to measure: word and provider go into the SQL text, file names and catalog,
// code into the direct extraction call, and record makes the enrolled templates.
struct Modality {
    const char *word;
    const char *provider;
    int32_t code;
    std::string sample;
    Bytes (*record)(std::mt19937 &);
};

} // namespace

int main()
{
    const int candidates = CandidateCount();
    // mkdtemp overwrites the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char home_template[] = "/tmp/corvadb-bench-bio-XXXXXX";
    if (mkdtemp(home_template) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string home = home_template;
    std::filesystem::create_directories(home + "/db/biometric");
    std::filesystem::create_directories(home + "/db/default");
    CwdChangeDir(home.c_str());
    UserSlot *inst = CreateVelquorInstance();
    NoNetworkMode(inst);
    if (StartVelquor(inst, home.c_str(), nullptr, nullptr) != inst) {
        std::fprintf(stderr, "start failed: %s\n", inst->status_text);
        return 1;
    }
    VELQUOR_OBJECT *obj = NewVelquorObject(inst);
    if (ExecStatement(obj, "login quorvane,tolvibe;") == 0) {
        std::fprintf(stderr, "login failed: %s\n", obj->status_text);
        return 1;
    }

    std::printf("engine build: %s\n", CORVADB_ENGINE_BUILD);
    std::printf("BIOMETRIC IDENTIFY against %d enrolled templates\n", candidates);
    Modality modalities[] = {{"fingerprint", "zorq_finger", kBioFingerprint, FingerPgm(), FingerRecord},
                             {"iris", "zorq_iris", kBioIris, EyePgm(), IrisRecord}};
    int status = 0;
    for (Modality &m : modalities) {
        // A fixed seed, set anew for each modality, gives the same templates on every run,
        // whatever was generated before.
        std::mt19937 rng(42);
        std::vector<Bytes> records;
        std::string catalog;
        for (int i = 0; i < candidates; ++i) {
            // The same bytes are kept in memory and written to disk, so both measurements compare
            // against identical templates.
            records.push_back(m.record(rng));
            char subject[16];
            std::snprintf(subject, sizeof subject, "s%d", i);
            std::string path = home + "/db/biometric/" + subject + "_" + m.word + "_" + m.provider + ".bio";
            WriteFile(path, records.back().data(), records.back().size());
            // One line per template, for example "s0|fingerprint|zorq_finger|" followed by the
            // path of its file.
            catalog += std::string(subject) + "|" + m.word + "|" + m.provider + "|" + path + "\n";
        }
        WriteFile(home + "/db/biometric/enrollments.catalog", catalog.data(), catalog.size());
        WriteFile(home + "/db/default/probe.pgm", m.sample.data(), m.sample.size());

        std::string sql = std::string("biometric identify modality ") + m.word + " provider " + m.provider +
                          " sample 'probe.pgm' top 10;";
        ExecStatement(obj, sql.c_str());  // warm-up: file cache, tables
        Clock::time_point start = Clock::now();
        int ok = ExecStatement(obj, sql.c_str());
        double statement = Seconds(start);
        // A failed statement skips this modality's figures but not the next one; the program still
        // ends with exit status 1.
        if (ok == 0) {
            std::fprintf(stderr, "%s: %s\n", m.word, obj->status_text);
            status = 1;
            continue;
        }

        // The floor: the same comparisons on templates in memory.
        BioTemplate probe{};
        // Extraction happens before the clock is restarted, so the floor holds matching alone.
        bio_provider_extract(m.provider, m.code, reinterpret_cast<const uint8_t *>(m.sample.data()), m.sample.size(),
                             500.0, &probe);
        start = Clock::now();
        int compared = 0;
        for (const Bytes &r : records) {
            BioMatchResult result{};
            // Only successful matches are counted, while the printed time per comparison divides
            // by all candidates; a count below that number means some pairs did not match up as
            // valid input.
            if (bio_provider_match(m.provider, probe.data, probe.size, r.data(), r.size(), 0.0, &result) == BIO_OK)
                ++compared;
        }
        double in_memory = Seconds(start);
        bio_template_free(&probe);
        std::printf("%s (%s)\n", m.word, obj->status_text);
        std::printf("  statement:                 %.3f ms per comparison (%.1f ms in all)\n",
                    statement / candidates * 1e3, statement * 1e3);
        std::printf("  in-memory matching (floor): %.3f ms per comparison, %d compared\n",
                    in_memory / candidates * 1e3, compared);
        // The in-memory time is the peer here, so a floor of 40 ms against a statement of 50 ms
        // prints 0.800; the closer to 1, the less the statement adds to the matching.
        bench::PrintRatio((std::string(m.word) + ", peer in-memory matching (the floor)").c_str(), in_memory, statement);
        std::filesystem::remove(home + "/db/biometric/enrollments.catalog");
    }
    // The object is released before the instance it was made on, and the home directory is removed
    // only after both.
    FreeVelquorObject(obj);
    DeleteInstance(inst);
    std::filesystem::remove_all(home);
    return status;
}
