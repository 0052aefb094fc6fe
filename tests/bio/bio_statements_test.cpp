/*
 * Runs the biometric SQL statements through ExecStatement and checks the status text together with
 * the files under db/biometric. The fixture logs in and writes sample images; a test then enrols
 * some of them, which stores a template file plus a line in enrollments.catalog, and verifies or
 * identifies other samples against what is stored. A statement result of 0 means refusal, with the
 * reason in the status text. Several tests change or delete the stored files by hand, or enrol
 * from two threads or two processes, to pin down what is counted, skipped and kept whole.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "core/platform/file_lock.h"
#include "core/platform/files.h"
#include "core/statement.h"
#include "exec/statement_types.h"
#include "finger_images.h"
#include "home_fixture.h"

namespace {

// One 256th of a full turn in radians, so the turn of 4 * kSector used for alice2.pgm is about
// 0.098 rad, or 5.6 degrees.
constexpr double kSector = 6.283185307179586 / 256;

// Every test starts logged in, with the four eye samples on disk but nothing enrolled, so each
// test enrols its own subjects first.
class BiometricTest : public StartedHomeTest {
protected:
    void SetUp() override
    {
        StartedHomeTest::SetUp();
        // The biometric statements check the user's power before anything else, so the login must
        // come first. A fatal failure in SetUp keeps the test body from running.
        ASSERT_NE(Run("login quorvane,tolvibe;"), 0) << Status();
        home_.write(Db("alice.pgm"), EyeImage(240, 7, 0).Pgm());
        // Shares its second argument with alice.pgm and differs only in the turn: the same eye,
        // but an image that yields a different template. The re-enrolment and concurrency tests
        // depend on that difference.
        home_.write(Db("alice2.pgm"), EyeImage(240, 7, 4 * kSector).Pgm());
        home_.write(Db("bob.pgm"), EyeImage(240, 11, 0).Pgm());
        home_.write(Db("carol.pgm"), EyeImage(240, 12345, 0).Pgm());
    }
    // Returns the statement code, or 0 on refusal; the text that goes with it is read through
    // Status() before the next statement replaces it.
    int32_t Run(const std::string &text) { return ExecStatement(obj(), text.c_str()); }
    std::string Bio(const std::string &rel) { return "db/biometric/" + rel; }
    // Splits the catalog on newlines. The newline after the last entry yields no extra empty
    // string, so size() is the number of entries.
    std::vector<std::string> CatalogLines()
    {
        std::istringstream in(home_.read(Bio("enrollments.catalog")));
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    // The subject goes in without quotes and the sample within single quotes, so only the sample
    // name may hold blanks or ';'. A failed ASSERT leaves this helper, not the test that called
    // it.
    void Enroll(const std::string &subject, const std::string &sample)
    {
        ASSERT_EQ(Run("biometric enroll " + subject + " modality iris provider zorq_iris sample '" + sample + "';"),
                  STATEMENT_BIOMETRIC)
            << Status();
    }
};

TEST_F(BiometricTest, EnrolVerifyIdentifyIris)
{
    Enroll("alice", "alice.pgm");
    EXPECT_EQ(Status().rfind("BIOMETRIC ENROLL subject=alice quality=", 0), 0u) << Status();
    // The size in the status text and the size of the stored file, checked just below, must agree.
    EXPECT_NE(Status().find(" bytes=2086"), std::string::npos) << Status();
    ASSERT_TRUE(home_.exists(Bio("alice_iris_zorq_iris.bio")));
    EXPECT_EQ(home_.read(Bio("alice_iris_zorq_iris.bio")).size(), 2086u);
    Enroll("bob", "bob.pgm");
    Enroll("carol", "carol.pgm");
    std::vector<std::string> lines = CatalogLines();
    ASSERT_EQ(lines.size(), 3u);
    // A catalog line has four fields split by '|': subject, modality, provider and the path of the
    // template. IDENTIFY finds its templates through the last one, so the path has to be the real
    // one.
    EXPECT_EQ(lines[0], "alice|iris|zorq_iris|" + home_.sub(Bio("alice_iris_zorq_iris.bio")));

    // The turned sample of alice matches her and no one else.
    ASSERT_EQ(Run("biometric_verify alice modality iris provider zorq_iris sample 'alice2.pgm';"),
              STATEMENT_BIOMETRIC_VERIFY)
        << Status();
    // The prefix "score=0." accepts any score below 1 without fixing its digits, which depend on
    // the image. For iris a lower score is a closer match: an identical sample scores 0.
    EXPECT_EQ(Status().rfind("BIOMETRIC_VERIFY matched=1 score=0.", 0), 0u) << Status();
    EXPECT_NE(Status().find(" threshold=0.32000000 compared_bits="), std::string::npos) << Status();
    // Upper-case keywords and provider, double quotes and a missing ';' must all be understood.
    // The provider still has to find the template that was enrolled in lower case.
    ASSERT_NE(Run("BIOMETRIC_VERIFY bob MODALITY IRIS PROVIDER ZORQ_IRIS SAMPLE \"alice2.pgm\""), 0) << Status();
    EXPECT_EQ(Status().rfind("BIOMETRIC_VERIFY matched=0 ", 0), 0u) << Status();

    ASSERT_NE(Run("biometric identify modality iris provider zorq_iris sample 'alice2.pgm';"), 0) << Status();
    EXPECT_EQ(Status().rfind("BIOMETRIC IDENTIFY candidates=3 returned=3 best_subject=alice best_score=0.", 0), 0u)
        << Status();
    // TOP cuts only the returned count: all three catalog lines are still compared and reported as
    // candidates. Probing with the enrolled image itself gives a score of exactly 0, so the whole
    // text can be compared.
    ASSERT_NE(Run("biometric identify modality iris provider zorq_iris sample 'bob.pgm' top 1;"), 0) << Status();
    EXPECT_EQ(Status(), "BIOMETRIC IDENTIFY candidates=3 returned=1 best_subject=bob best_score=0.00000000");
    // Another provider name spelling serves the same engine but names other
    // catalog lines.
    EXPECT_EQ(Run("biometric identify modality iris provider iris sample 'bob.pgm';"), 0);
    EXPECT_EQ(Status(), "No compatible biometric candidates");
}

TEST_F(BiometricTest, ReEnrolmentReplacesTheTemplateAndKeepsOneLine)
{
    Enroll("alice", "alice.pgm");
    std::string first = home_.read(Bio("alice_iris_zorq_iris.bio"));
    // Subject, modality and provider are spelled in other cases here but must lead to the same
    // file name and catalog line. Without case folding there would be a second template and a
    // second line.
    ASSERT_EQ(Run("biometric enroll ALICE modality IRIS provider Zorq_Iris sample 'alice2.pgm';"), STATEMENT_BIOMETRIC)
        << Status();
    std::string second = home_.read(Bio("alice_iris_zorq_iris.bio"));
    // Shows that the file was really rewritten; a statement that succeeded but kept the old
    // template would pass the other checks.
    EXPECT_NE(first, second);
    EXPECT_EQ(CatalogLines().size(), 1u);
    // Nothing but the template and the catalog is left behind.
    std::vector<std::string> names;
    // Listing the directory also catches a leftover temporary or lock file. The comparison is of
    // whole vectors, so the order of the names counts too.
    ASSERT_EQ(QRV_ListDirectory(home_.sub("db/biometric").c_str(), names), 0);
    EXPECT_EQ(names, (std::vector<std::string>{"alice_iris_zorq_iris.bio", "enrollments.catalog"}));
}

TEST_F(BiometricTest, TamperedTemplateIsIncompatible)
{
    Enroll("alice", "alice.pgm");
    Enroll("bob", "bob.pgm");
    std::string bytes = home_.read(Bio("alice_iris_zorq_iris.bio"));
    // Flips a single bit and keeps the length, so the refusal has to come from a check of the
    // contents and not of the file size.
    bytes[100] ^= 0x40;
    home_.write(Bio("alice_iris_zorq_iris.bio"), bytes);
    // The probe is the very image alice was enrolled with, so nothing but the damaged template can
    // make this fail.
    EXPECT_EQ(Run("biometric_verify alice modality iris provider zorq_iris sample 'alice.pgm';"), 0);
    EXPECT_EQ(Status(), "Verification failed: INCOMPATIBLE_TEMPLATE");
    // IDENTIFY counts the line and skips it.
    ASSERT_NE(Run("biometric identify modality iris provider zorq_iris sample 'alice.pgm';"), 0) << Status();
    // Shows how the two counts differ: candidates is the number of fitting catalog lines (2),
    // returned the number of templates that could be compared (1).
    EXPECT_EQ(Status().rfind("BIOMETRIC IDENTIFY candidates=2 returned=1 best_subject=bob ", 0), 0u) << Status();
    // A template that is gone is skipped the same way.
    std::remove(home_.sub(Bio("bob_iris_zorq_iris.bio")).c_str());
    // Both lines are still in the catalog, but neither template can be used. The statement then
    // fails instead of reporting an empty result.
    EXPECT_EQ(Run("biometric identify modality iris provider zorq_iris sample 'alice.pgm';"), 0);
    EXPECT_EQ(Status(), "No compatible biometric candidates");
}

// Both subjects are enrolled from one image, so both score 0 and only the tie rule decides who is
// named best: the line that comes earlier in the catalog.
TEST_F(BiometricTest, EqualScoresKeepCatalogOrder)
{
    Enroll("first", "alice.pgm");
    Enroll("second", "alice.pgm");
    // 100 is the highest TOP allowed, and asking for more than there are candidates is no error:
    // two are returned.
    ASSERT_NE(Run("biometric identify modality iris provider zorq_iris sample 'alice.pgm' top 100;"), 0) << Status();
    EXPECT_EQ(Status(), "BIOMETRIC IDENTIFY candidates=2 returned=2 best_subject=first best_score=0.00000000");
}

TEST_F(BiometricTest, FingerprintsEndToEnd)
{
    home_.write(Db("f1.pgm"), FingerPgm(FingerPlants(0)));
    // The layout of f1.pgm moved 20 pixels to the right: the same finger placed differently, so a
    // match cannot rest on equal positions.
    home_.write(Db("f1moved.pgm"), FingerPgm(FingerPlants(0, 20, 0)));
    home_.write(Db("f2.pgm"), FingerPgm(FingerPlants(1)));
    ASSERT_NE(Run("biometric enroll ann modality fingerprint provider zorq_finger sample 'f1.pgm';"), 0) << Status();
    EXPECT_EQ(Status().rfind("BIOMETRIC ENROLL subject=ann quality=", 0), 0u) << Status();
    ASSERT_NE(Run("biometric enroll ben modality fingerprint provider zorq_finger sample 'f2.pgm';"), 0) << Status();
    ASSERT_NE(Run("biometric_verify ann modality fingerprint provider zorq_finger sample 'f1moved.pgm';"), 0)
        << Status();
    EXPECT_EQ(Status().rfind("BIOMETRIC_VERIFY matched=1 ", 0), 0u) << Status();
    // Both modalities share one status format. Here the threshold is 40 instead of the 0.32 used
    // for iris, and compared_bits reads 0.
    EXPECT_NE(Status().find(" threshold=40.00000000 compared_bits=0"), std::string::npos) << Status();
    ASSERT_NE(Run("biometric identify modality fingerprint provider zorq_finger sample 'f1moved.pgm';"), 0)
        << Status();
    EXPECT_EQ(Status().rfind("BIOMETRIC IDENTIFY candidates=2 returned=2 best_subject=ann ", 0), 0u) << Status();
    // An iris template under a fingerprint provider name is incompatible.
    Enroll("ann", "alice.pgm");
    // Overwrites ann's fingerprint template with her intact iris template. File name and catalog
    // line still fit, so the mismatch can be found only in the template itself.
    home_.write(Bio("ann_fingerprint_zorq_finger.bio"), home_.read(Bio("ann_iris_zorq_iris.bio")));
    EXPECT_EQ(Run("biometric_verify ann modality fingerprint provider zorq_finger sample 'f1.pgm';"), 0);
    EXPECT_EQ(Status(), "Verification failed: INCOMPATIBLE_TEMPLATE");
}

TEST_F(BiometricTest, CreateAppendsCatalogLines)
{
    ASSERT_EQ(Run("create biometric provider eyes modality iris;"), STATEMENT_BIOMETRIC) << Status();
    EXPECT_EQ(Status(), "BIOMETRIC provider eyes created");
    ASSERT_NE(Run("CREATE BIOMETRIC INDEX idx1 ON anything"), 0) << Status();
    EXPECT_EQ(Status(), "BIOMETRIC INDEX idx1 created");
    // Creating the same provider again succeeds and appends a second, equal line; this catalog is
    // a plain append log, unlike enrollments.catalog, which keeps one line per enrolment.
    ASSERT_NE(Run("create biometric provider eyes modality iris;"), 0) << Status();
    EXPECT_EQ(home_.read(Bio("providers.catalog")), "eyes|provider|iris\neyes|provider|iris\n");
    // The middle field holds the object word as it was typed: "INDEX" here, but "provider" above.
    // The word after ON is taken as it stands, while a provider's modality is checked.
    EXPECT_EQ(home_.read(Bio("indexes.catalog")), "idx1|INDEX|anything\n");
}

// Each statement must return 0 with exactly the message given. Alice is enrolled first so that the
// VERIFY and IDENTIFY cases get past the template lookup and reach the check they are meant for.
TEST_F(BiometricTest, Refusals)
{
    Enroll("alice", "alice.pgm");
    home_.write(Db("empty.pgm"), "");
    // A readable image of one flat grey: it passes the file checks and is refused only when its
    // quality is judged.
    home_.write(Db("grey.pgm"), GreyImage(240, 240, 128).Pgm());
    home_.mkdir(Db("adir"));
    // A valid eye image outside the sample directory, named below by a climbing path and by its
    // full path. The refusal therefore stems from where the file lies, not from what it holds.
    home_.write("outside.pgm", EyeImage(240, 7, 0).Pgm());
    const std::string outside = home_.sub("outside.pgm");
    const std::string enroll_syntax = "Syntax: BIOMETRIC ENROLL subject MODALITY type PROVIDER name SAMPLE 'file'";
    const std::string verify_syntax = "Syntax: BIOMETRIC_VERIFY subject MODALITY type PROVIDER name SAMPLE 'file'";
    const std::string identify_syntax = "Syntax: BIOMETRIC IDENTIFY MODALITY type PROVIDER name SAMPLE 'file' [TOP n]";
    const std::string cannot_read = "Cannot read biometric sample or sample exceeds 16MB";
    const std::string top = "TOP must be between 1 and 100";
    // The longest subject allowed and one character more, testing the limit from both sides: 49 is
    // refused in the table, 48 is accepted at the end.
    const std::string name48(48, 'a');
    const std::string name49(49, 'a');
    struct Case {
        std::string sql;
        std::string message;
    };
    // The same problem reads differently per statement: an unreadable sample has its own message
    // in ENROLL and IDENTIFY, while VERIFY uses one text for a missing probe and a missing
    // template. Any stray word after the IDENTIFY sample is reported as a TOP error.
    const Case cases[] = {
        {"biometric;", "Missing BIOMETRIC operation"},
        {"biometric delete x;", "Unknown BIOMETRIC operation"},
        {"create biometric;", "CREATE BIOMETRIC requires PROVIDER|INDEX and a safe name"},
        {"create biometric provider 'a.b' modality iris;", "CREATE BIOMETRIC requires PROVIDER|INDEX and a safe name"},
        {"create biometric provider p modality face;", "Expected MODALITY IRIS|FINGERPRINT"},
        {"create biometric index i;", "Expected ON modality"},
        {"create biometric table t;", "Unknown CREATE BIOMETRIC object"},
        {"biometric enroll " + name49 + " modality iris provider zorq_iris sample 'alice.pgm';", enroll_syntax},
        {"biometric enroll '' modality iris provider zorq_iris sample 'alice.pgm';", enroll_syntax},
        {"biometric enroll 'a b' modality iris provider zorq_iris sample 'alice.pgm';", enroll_syntax},
        {"biometric enroll 'a.b' modality iris provider zorq_iris sample 'alice.pgm';", enroll_syntax},
        {"biometric enroll 'a\\b' modality iris provider zorq_iris sample 'alice.pgm';", enroll_syntax},
        {"biometric enroll x modality face provider zorq_iris sample 'alice.pgm';", enroll_syntax},
        {"biometric enroll x modality iris provider zorq_iris;", enroll_syntax},
        {"biometric_verify " + name49 + " modality iris provider zorq_iris sample 'alice.pgm';", verify_syntax},
        {"biometric_verify x modality iris provider '../p' sample 'alice.pgm';", verify_syntax},
        {"biometric identify modality iris provider zorq_iris;", identify_syntax},
        {"biometric enroll x modality iris provider zorq_iris sample 'none.pgm';", cannot_read},
        {"biometric enroll x modality iris provider zorq_iris sample 'empty.pgm';", cannot_read},
        {"biometric enroll x modality iris provider zorq_iris sample 'adir';", cannot_read},
        {"biometric enroll x modality iris provider zorq_iris sample '../../outside.pgm';", cannot_read},
        {"biometric enroll x modality iris provider zorq_iris sample '" + outside + "';", cannot_read},
        {"biometric enroll x modality iris provider zorq_iris sample 'grey.pgm';", "Enrollment failed: LOW_QUALITY"},
        {"biometric enroll x modality iris provider zorq_finger sample 'alice.pgm';",
         "Enrollment failed: PROVIDER_UNAVAILABLE"},
        {"biometric_verify nobody modality iris provider zorq_iris sample 'alice.pgm';",
         "Probe or enrolled template not found"},
        {"biometric_verify alice modality iris provider zorq_iris sample 'none.pgm';",
         "Probe or enrolled template not found"},
        {"biometric_verify alice modality iris provider zorq_iris sample 'grey.pgm';",
         "Verification failed: LOW_QUALITY"},
        {"biometric identify modality iris provider zorq_iris sample 'alice.pgm' top 0;", top},
        {"biometric identify modality iris provider zorq_iris sample 'alice.pgm' top 101;", top},
        {"biometric identify modality iris provider zorq_iris sample 'alice.pgm' top many;", top},
        {"biometric identify modality iris provider zorq_iris sample 'alice.pgm' top;", top},
        {"biometric identify modality iris provider zorq_iris sample 'alice.pgm' stray;", top},
        {"biometric identify modality iris provider zorq_iris sample 'none.pgm';", "Cannot read identification probe"},
        {"biometric identify modality iris provider zorq_iris sample 'grey.pgm';", "LOW_QUALITY"},
    };
    // EXPECT instead of ASSERT lets the remaining cases run after a failure, and the streamed
    // statement tells which one failed.
    for (const Case &c : cases) {
        EXPECT_EQ(Run(c.sql), 0) << c.sql;
        EXPECT_EQ(Status(), c.message) << c.sql;
    }
    // Nothing of the refused enrolments reached the directory.
    EXPECT_EQ(CatalogLines().size(), 1u);
    // A subject of 48 safe characters is accepted; a quoted path may hold
    // blanks and ';'.
    home_.write(Db("a b;c.pgm"), EyeImage(240, 7, 0).Pgm());
    Enroll(name48, "a b;c.pgm");
    EXPECT_EQ(CatalogLines().size(), 2u);
}

TEST_F(BiometricTest, ConcurrentEnrolmentsOfOneSubject)
{
    // Two sessions enrol the same names over and over: every statement
    // succeeds, the template is always one whole record, and the catalog
    // keeps one line.
    Enroll("alice", "alice.pgm");
    const std::string one = home_.read(Bio("alice_iris_zorq_iris.bio"));
    Enroll("alice", "alice2.pgm");
    const std::string two = home_.read(Bio("alice_iris_zorq_iris.bio"));
    // The torn-template check below accepts either of these two contents, and the threads can only
    // be seen replacing each other's template if the two differ.
    ASSERT_NE(one, two);
    // Removing the catalog makes the two sessions race to create it as well, so the single line at
    // the end cannot be left over from the setup above.
    std::remove(home_.sub(Bio("enrollments.catalog")).c_str());

    // Each thread gets a session of its own on the shared instance, and each session has to log in
    // for itself.
    VELQUOR_OBJECT *sessions[2] = {NewVelquorObject(inst()), NewVelquorObject(inst())};
    // Each thread writes only its own slot and the slots are read after the join, so they need no
    // lock.
    std::string failures[2];
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&, t] {
            VELQUOR_OBJECT *o = sessions[t];
            if (ExecStatement(o, "login quorvane,tolvibe;") == 0) {
                failures[t] = std::string("login: ") + o->status_text;
                return;
            }
            for (int i = 0; i < 6; ++i) {
                // In any round the threads use different samples: for i = 0 thread 0 takes
                // alice.pgm and thread 1 alice2.pgm, for i = 1 they swap.
                std::string sql = std::string("biometric enroll alice modality iris provider zorq_iris sample '") +
                                  (i % 2 == t ? "alice.pgm" : "alice2.pgm") + "';";
                if (ExecStatement(o, sql.c_str()) == 0)
                    failures[t] += std::string(o->status_text) + "; ";
                // Reads the file directly, while the other session may be replacing it. A template
                // written in place could be seen half done here.
                std::string now = home_.read(Bio("alice_iris_zorq_iris.bio"));
                if (now != one && now != two)
                    failures[t] += "a torn template; ";
            }
        });
    // The threads use the sessions and the local variables by reference, so both must have ended
    // before anything is freed or compared.
    for (std::thread &th : threads)
        th.join();
    for (VELQUOR_OBJECT *o : sessions)
        FreeVelquorObject(o);
    EXPECT_EQ(failures[0], "");
    EXPECT_EQ(failures[1], "");
    EXPECT_EQ(CatalogLines().size(), 1u);
    std::vector<std::string> names;
    ASSERT_EQ(QRV_ListDirectory(home_.sub("db/biometric").c_str(), names), 0);
    EXPECT_EQ(names, (std::vector<std::string>{"alice_iris_zorq_iris.bio", "enrollments.catalog"}));
}

TEST_F(BiometricTest, AnEnrolmentInAnotherProcessWaitsForTheCatalogHold)
{
    // While this process holds the biometric directory, an enrolment in
    // another process must not touch the catalog; once it is given back the
    // enrolment adds its one line.
    Enroll("alice", "alice.pgm");
    int go[2];
    // The pipe is the starting signal: the child blocks in read until the parent has taken the
    // hold and sent a byte.
    ASSERT_EQ(pipe(go), 0);
    // The child is made before the hold: a hold's descriptor must not be
    // shared with it.
    pid_t child = fork();
    if (child == 0) {
        char c;
        if (read(go[0], &c, 1) != 1)
            _exit(3);
        // _exit ends the child without running destructors or exit handlers, so it does not tear
        // down the home directory the parent is still using. Status 3 means that no signal came, 1
        // that the enrolment failed.
        _exit(ExecStatement(obj(), "biometric enroll zed modality iris provider zorq_iris sample 'bob.pgm';") ==
                      STATEMENT_BIOMETRIC
                  ? 0
                  : 1);
    }
    ASSERT_GT(child, 0);
    int held = QRV_HoldDirectory(home_.sub("db/biometric").c_str(), 1000);
    ASSERT_GE(held, 0);
    // Sent only once the hold is taken; sent earlier, the child could finish its enrolment before
    // there was anything to wait for.
    ASSERT_EQ(write(go[1], "g", 1), 1);
    // Long enough for an enrolment that does not wait to have written its
    // line (it takes a fraction of this); one that waits never can.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(CatalogLines().size(), 1u);
    // Must come before waitpid, since the child is waiting for this hold. Its enrolment also has
    // to be patient enough to outlast the sleep above.
    QRV_ReleaseDirectory(held);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(CatalogLines().size(), 2u);
    close(go[0]);
    close(go[1]);
}

TEST_F(BiometricTest, IdentifyReadsTemplatesOfTheBiometricDirectoryOnly)
{
    Enroll("alice", "alice.pgm");
    Enroll("bob", "bob.pgm");
    // A catalog line changed to name a file elsewhere (here a copy of a
    // real template, so that reading it would match) is counted and skipped.
    home_.write(Db("stolen.bio"), home_.read(Bio("alice_iris_zorq_iris.bio")));
    std::vector<std::string> lines = CatalogLines();
    ASSERT_EQ(lines.size(), 2u);
    std::string outside = home_.sub(Db("stolen.bio"));
    // Starts inside the biometric directory and climbs out with "..", so comparing only the
    // beginning of the path would let it through.
    std::string inside_up = home_.sub(Bio("../default/stolen.bio"));
    for (const std::string &path : {outside, inside_up}) {
        SCOPED_TRACE(path);
        // Keeps everything up to and including the last '|' and swaps the path:
        // "alice|iris|zorq_iris|" followed by the forged one.
        std::string forged = lines[0].substr(0, lines[0].rfind('|') + 1) + path;
        home_.write(Bio("enrollments.catalog"), forged + "\n" + lines[1] + "\n");
        ASSERT_NE(Run("biometric identify modality iris provider zorq_iris sample 'alice.pgm';"), 0) << Status();
        // Had the copy been read, alice would have scored 0 and been named best. Bob's untouched
        // line shows that one bad line does not stop the statement.
        EXPECT_EQ(Status().rfind("BIOMETRIC IDENTIFY candidates=2 returned=1 best_subject=bob ", 0), 0u) << Status();
    }
}

TEST_F(BiometricTest, RightsComeFirst)
{
    // The clerk gets power o, which is none of the S, A or M that the statements ask for.
    ASSERT_NE(Run("add user clerk,clerk1pw,o;"), 0) << Status();
    ASSERT_NE(Run("login clerk,clerk1pw;"), 0) << Status();
    // The statements are incomplete on purpose. If the syntax were checked before the rights, they
    // would be answered with a syntax message instead.
    const struct {
        const char *sql, *message;
    } cases[] = {
        {"create biometric nonsense", "BIOMETRIC administration requires S, A, or M power"},
        {"biometric enroll", "BIOMETRIC ENROLL requires S, A, or M power"},
        {"biometric_verify", "BIOMETRIC_VERIFY requires S, A, or M power until subject binding is implemented"},
        {"biometric identify", "BIOMETRIC IDENTIFY requires S, A, or M power"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Run(c.sql), 0) << c.sql;
        EXPECT_EQ(Status(), c.message) << c.sql;
    }
}

} // namespace
