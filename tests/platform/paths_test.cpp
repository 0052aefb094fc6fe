#include "core/platform/files.h"
#include "core/platform/path_watch.h"
#include "core/platform/paths.h"

#include "temp_home.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <functional>
#include <latch>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string ThreadDirText()
{
    char buf[kThreadDirSize];
    return CwdGetDir(buf, sizeof buf);
}

std::string ProcessDir()
{
    char buf[4096];
    return getcwd(buf, sizeof buf) ? buf : "";
}

std::string Resolve(const char *name, int size = 1024)
{
    char buf[1024];
    return CwdResolvePath(name, buf, size);
}

std::vector<std::string> List(const std::string &dir)
{
    std::vector<std::string> names;
    EXPECT_EQ(QRV_ListDirectory(dir.c_str(), names), 0) << dir;
    return names;
}

// Each test runs in its own thread so the thread directory it moves never
// leaks into the next test.
template <class F> void InFreshThread(F f)
{
    std::thread t(f);
    t.join();
}

} // namespace

TEST(Paths, IsAbsolutePath)
{
    struct Case { const char *name; bool absolute; } cases[] = {
        {nullptr, false}, {"", false},    {"/x", true},  {"\\x", true},
        {"x", false},     {"D:x", false}, {"C:\\x", false}, // no drives on Linux
        {"./x", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(IsAbsolutePath(c.name), c.absolute) << (c.name ? c.name : "(null)");
}

TEST(Paths, ResolverTable)
{
    TempHome home;
    InFreshThread([&] {
        ASSERT_EQ(CwdChangeDir(home.path().c_str()), 0);
        const std::string d = home.path();
        struct Case { const char *name; std::string expected; } cases[] = {
            {"table/a.dbf", d + "/table/a.dbf"},
            {"table\\a.dbf", d + "/table/a.dbf"},
            {"/x", "/x"},
            {"\\x\\y", "/x/y"},
            {"D:x", d + "/D:x"},        // "X:" is an ordinary name here
            {"", d + "/"},
            {"a/../b//c", d + "/a/../b//c"}, // passed on as it stands
            {"x ", d + "/x "},               // trailing blank kept
            {nullptr, ""},
        };
        for (const auto &c : cases)
            EXPECT_EQ(Resolve(c.name), c.expected) << (c.name ? c.name : "(null)");

        // Cut to size - 1 characters and terminated.
        EXPECT_EQ(Resolve("/abcdefghijklmnopqrstuvwxyz", 8), "/abcdef");
        EXPECT_EQ(Resolve("rel", 3), d.substr(0, 2));
        char one[1] = {'x'};
        EXPECT_STREQ(CwdResolvePath("/x", one, 1), "");

        // At the root no second separator is added.
        ASSERT_EQ(CwdChangeDir("/"), 0);
        EXPECT_EQ(Resolve("x"), "/x");
        EXPECT_EQ(Resolve(""), "/");
    });
}

TEST(Paths, ResolveOnDiskRefusesNamesThatDoNotFit)
{
    TempHome home;
    InFreshThread([&] {
        ASSERT_EQ(CwdChangeDir(home.path().c_str()), 0);
        std::string longname(1100, 'a');
        char out[kPathBufferSize];
        EXPECT_EQ(ResolveOnDisk(longname.c_str(), out, sizeof out, true), -1);
        EXPECT_EQ(CwdOpenFile(longname.c_str(), "w"), nullptr);
        // A result that would not fit the caller's buffer is refused, not cut.
        char small[8];
        EXPECT_EQ(ResolveOnDisk("x", small, sizeof small, true), -1);
        EXPECT_EQ(ResolveOnDisk(nullptr, out, sizeof out, false), -1);
    });
}

TEST(Paths, GetDirCutsAndReturnsOwnText)
{
    InFreshThread([] {
        ASSERT_EQ(CwdChangeDir("/tmp"), 0);
        char buf[4];
        EXPECT_STREQ(CwdGetDir(buf, sizeof buf), "/tm");
        EXPECT_STREQ(CwdGetDir(nullptr, 100), "/tmp");
        EXPECT_STREQ(QRV_GetCurrentDir(buf, 0), "/tmp");
        EXPECT_EQ(CwdGetDir(nullptr, 0), CwdGetDir(buf, -1));
    });
}

TEST(Paths, ChangeDirTable)
{
    TempHome home;
    home.mkdir("db1/sub");
    home.mkdir("Mixed");
    home.write("afile", "x");
    const std::string d = home.path();
    InFreshThread([&] {
        ASSERT_EQ(CwdChangeDir(d.c_str()), 0);
        struct Case { const char *name; int rc; std::string after; } cases[] = {
            {"db1 ", 0, d + "/db1"},              // trailing blank removed
            {"..", 0, d},
            {"db1\\sub\t\r\n", 0, d + "/db1/sub"},
            {"..", 0, d + "/db1"},
            {"./sub/..//sub/.", 0, d + "/db1/sub"}, // normalised
            {"/", 0, "/"},
            {"..", 0, "/"},                        // the root stays the root
            {d.c_str(), 0, d},
            {"afile", -1, d},                      // a file is no directory
            {"missing", -1, d},
            {"", -1, d},
            {nullptr, -1, d},
            {"mIXED", 0, d + "/Mixed"},            // on-disk spelling kept
            {"../DB1/SUB", 0, d + "/db1/sub"},
        };
        for (const auto &c : cases) {
            EXPECT_EQ(CwdChangeDir(c.name), c.rc) << (c.name ? c.name : "(null)");
            EXPECT_EQ(ThreadDirText(), c.after) << (c.name ? c.name : "(null)");
        }
        // A name that would not fit the thread directory is refused, not cut.
        std::string deep = d + "/" + std::string(1100, 'x');
        EXPECT_EQ(CwdChangeDir(deep.c_str()), -1);
        EXPECT_EQ(ThreadDirText(), d + "/db1/sub");
    });
}

TEST(Paths, ExtractFileNameTakesWhatFollowsTheLastSeparatorOfEitherKind)
{
    struct Case {
        const char *path;
        const char *name;
    } cases[] = {
        {"emp.dbf", "emp.dbf"},          {"/db/default/emp.dbf", "emp.dbf"}, {"db\\sub/emp.dbf", "emp.dbf"},
        {"db/sub\\emp.dbf", "emp.dbf"},  {"a\\b\\c", "c"},                   {"a/b/c", "c"},
        {"db/", ""},                     {"db\\", ""},                       {"/", ""},
        {"\\x", "x"},                    {"", ""},                           {"/a\\b/c\\d", "d"},
    };
    for (const Case &c : cases)
        EXPECT_STREQ(ExtractFileName(c.path), c.name) << c.path;
    EXPECT_EQ(ExtractFileName(nullptr), nullptr);
}

// Entering again on the watch's word takes only the very text the last
// watched change vouched for, and only while nothing on its way moved; it
// leaves the thread directory alone when it refuses.
TEST(Paths, ReenterWatchedOnlyTheVouchedTextWhileNothingMoved)
{
    TempHome home;
    home.mkdir("db/sales");
    home.mkdir("db/hr");
    const std::string d = home.path();
    const std::string sales = d + "/db/sales";
    const std::string hr = d + "/db/hr";
    InFreshThread([&] {
        ASSERT_EQ(CwdChangeDir(d.c_str()), 0);
        EXPECT_EQ(CwdReenterWatched(sales.c_str()), -1) << "nothing vouched yet";
        EXPECT_EQ(ThreadDirText(), d);
        ASSERT_EQ(CwdChangeDirWatched(sales.c_str()), 0);
        ASSERT_EQ(CwdChangeDir(d.c_str()), 0);
        EXPECT_EQ(CwdReenterWatched(sales.c_str()), 0);
        EXPECT_EQ(ThreadDirText(), sales);
        ASSERT_EQ(CwdChangeDir(d.c_str()), 0);
        for (const std::string &other : {hr, sales + "/", d + "/db/./sales", d + "/DB/sales", std::string("db/sales")}) {
            EXPECT_EQ(CwdReenterWatched(other.c_str()), -1) << other;
            EXPECT_EQ(ThreadDirText(), d) << other;
        }
        EXPECT_EQ(CwdReenterWatched(nullptr), -1);
        ASSERT_EQ(::rename(sales.c_str(), (d + "/db/moved").c_str()), 0);
        EXPECT_EQ(CwdReenterWatched(sales.c_str()), -1) << "moved away";
        EXPECT_EQ(ThreadDirText(), d);
        ASSERT_EQ(::rename((d + "/db/moved").c_str(), sales.c_str()), 0);
        EXPECT_EQ(CwdReenterWatched(sales.c_str()), -1) << "moved back: looked at again first";
        ASSERT_EQ(CwdChangeDirWatched(sales.c_str()), 0);
        ASSERT_EQ(CwdChangeDir(d.c_str()), 0);
        EXPECT_EQ(CwdReenterWatched(sales.c_str()), 0);
        QRV_RefusePathWatches(true);
        ASSERT_EQ(CwdChangeDir(d.c_str()), 0);
        EXPECT_EQ(CwdReenterWatched(sales.c_str()), -1) << "watches refused";
        QRV_RefusePathWatches(false);
    });
}

TEST(Paths, EveryThreadHasItsOwnDirectory)
{
    TempHome home;
    home.mkdir("a");
    home.mkdir("b");
    const std::string process_dir = ProcessDir();

    InFreshThread([&] {
        ASSERT_EQ(CwdChangeDir(home.sub("a").c_str()), 0);
        // A thread started after the change does not inherit it.
        std::string seen;
        std::thread later([&] { seen = Resolve("f"); });
        later.join();
        EXPECT_EQ(seen, process_dir + "/f");
        EXPECT_EQ(Resolve("f"), home.sub("a") + "/f");
    });

    // Two threads with different directories at the same time, each creating
    // "f" in its own.
    std::latch changed(2), written(2);
    auto worker = [&](const char *sub, const char *text) {
        EXPECT_EQ(CwdChangeDir(home.sub(sub).c_str()), 0);
        changed.arrive_and_wait();
        FILE *fp = CwdOpenFile("f", "w");
        ASSERT_NE(fp, nullptr);
        fputs(text, fp);
        fclose(fp);
        written.arrive_and_wait();
        EXPECT_EQ(ThreadDirText(), home.sub(sub));
    };
    std::thread ta(worker, "a", "from a"), tb(worker, "b", "from b");
    ta.join();
    tb.join();
    EXPECT_EQ(home.read("a/f"), "from a");
    EXPECT_EQ(home.read("b/f"), "from b");
    EXPECT_EQ(ThreadDirText(), process_dir);
}

TEST(Paths, UnreadableProcessDirectoryRetriedAtNextUse)
{
    TempHome home;
    home.mkdir("gone");
    const std::string saved = ProcessDir();
    ASSERT_EQ(chdir(home.sub("gone").c_str()), 0);
    ASSERT_EQ(rmdir(home.sub("gone").c_str()), 0);
    InFreshThread([&] {
        EXPECT_EQ(ThreadDirText(), "");
        // Relative names have nothing to resolve against: no file is made.
        EXPECT_EQ(CwdOpenFile("x", "w"), nullptr);
        EXPECT_EQ(QRV_MakeDir("d"), -1);
        EXPECT_EQ(CwdChangeDir(".."), -1);
        EXPECT_EQ(CwdChangeDir("sub"), -1);
        ASSERT_EQ(chdir(saved.c_str()), 0);
        EXPECT_EQ(ThreadDirText(), saved);
    });
    ASSERT_EQ(chdir(saved.c_str()), 0);
}

TEST(Paths, TrimTrailingSpace)
{
    struct Case { const char *in, *out; } cases[] = {
        {"abc \t\r\n", "abc"}, {" a b ", " a b"}, {"\n\n", ""}, {"", ""}, {"x\v", "x\v"},
    };
    for (const auto &c : cases) {
        char buf[32];
        snprintf(buf, sizeof buf, "%s", c.in);
        EXPECT_STREQ(TrimTrailingSpace(buf), c.out);
    }
    EXPECT_EQ(TrimTrailingSpace(nullptr), nullptr);
}

TEST(Paths, JoinPathRefusesACutPath)
{
    char out[8];
    EXPECT_TRUE(JoinPath(out, sizeof out, "/h", "db"));
    EXPECT_STREQ(out, "/h/db");
    EXPECT_TRUE(JoinPath(out, sizeof out, "/home", "x"));  // 7 characters: just fits
    EXPECT_STREQ(out, "/home/x");
    EXPECT_FALSE(JoinPath(out, sizeof out, "/home", "db"));
    EXPECT_STREQ(out, "/home/d");  // cut and terminated
}

TEST(Paths, ChangeDriveAlwaysFails)
{
    EXPECT_EQ(QRV_ChangeDrive(3), -1);
}

// Names are case-insensitive on disk: each row runs one operation in the home
// directory and states the names the directory holds afterwards.
TEST(Paths, CaseInsensitiveNames)
{
    TempHome home;
    InFreshThread([&] {
        ASSERT_EQ(CwdChangeDir(home.path().c_str()), 0);
        auto create = [](const char *name, const char *text) {
            FILE *fp = CwdOpenFile(name, "w+b");
            if (fp == nullptr)
                return -1;
            fputs(text, fp);
            return fclose(fp) == 0 ? 0 : -1;
        };
        auto content = [](const char *name) -> std::string {
            FILE *fp = CwdOpenFile(name, "rb");
            if (fp == nullptr)
                return "<none>";
            char buf[64] = {};
            size_t n = fread(buf, 1, sizeof buf - 1, fp);
            fclose(fp);
            return std::string(buf, n);
        };

        struct Step { const char *what; int rc; std::vector<std::string> listing; };
        std::vector<std::pair<std::function<int()>, Step>> steps = {
            {[&] { return create("EMP.dat", "one"); }, {"create EMP.dat", 0, {"EMP.dat"}}},
            {[&] { return create("Emp.dat", "two"); }, {"create reuses spelling", 0, {"EMP.dat"}}},
            {[&] { return content("emp.DAT") == "two" ? 0 : -1; }, {"open any case", 0, {"EMP.dat"}}},
            {[&] { return QRV_MakeDir("Sub"); }, {"mkdir Sub", 0, {"EMP.dat", "Sub"}}},
            {[&] { return QRV_MakeDir("SUB"); }, {"mkdir of a variant", -1, {"EMP.dat", "Sub"}}},
            {[&] { return create("sub/Inner.TXT", "in"); }, {"parent resolved", 0, {"EMP.dat", "Sub"}}},
            {[&] { return content("SUB/inner.txt") == "in" ? 0 : -1; }, {"nested open", 0, {"EMP.dat", "Sub"}}},
            {[&] { return CwdRenameFile("emp.dat", "New.Dat"); }, {"rename", 0, {"New.Dat", "Sub"}}},
            {[&] { return CwdRenameFile("NEW.DAT", "new.dat"); }, {"rename onto itself", 0, {"New.Dat", "Sub"}}},
            {[&] { return CwdRenameFile("missing", "x"); }, {"rename missing", -1, {"New.Dat", "Sub"}}},
            {[&] { return create("x/y", "z"); }, {"create in missing dir", -1, {"New.Dat", "Sub"}}},
            {[&] { return CwdSetFileMode("NEW.dat", 0) == 0 && !QRV_FileExists("nothing") ? 0 : -1; },
             {"chmod", 0, {"New.Dat", "Sub"}}},
            {[&] { return CwdRemoveFile("new.DAT"); }, {"remove", 0, {"Sub"}}},
            {[&] { return CwdRemoveFile("new.DAT"); }, {"remove again", -1, {"Sub"}}},
        };
        for (auto &[op, step] : steps) {
            EXPECT_EQ(op(), step.rc) << step.what;
            EXPECT_EQ(List(home.path()), step.listing) << step.what;
        }
        EXPECT_EQ(List("sUB"), std::vector<std::string>{"Inner.TXT"});
        EXPECT_TRUE(QRV_IsDirectory("SUB"));
        EXPECT_EQ(QRV_FileSize("sub/INNER.txt"), 2);
    });
}

TEST(Paths, ExactSpellingWinsOverVariants)
{
    TempHome home;
    // Linux can hold names that only differ in case; the exact one is used and
    // a third spelling picks one of them the same way every time.
    home.write("a.txt", "lower");
    home.write("A.txt", "upper");
    InFreshThread([&] {
        ASSERT_EQ(CwdChangeDir(home.path().c_str()), 0);
        char out[kPathBufferSize];
        ASSERT_EQ(ResolveOnDisk("a.txt", out, sizeof out, false), 0);
        EXPECT_EQ(std::string(out), home.sub("a.txt"));
        ASSERT_EQ(ResolveOnDisk("A.txt", out, sizeof out, false), 0);
        EXPECT_EQ(std::string(out), home.sub("A.txt"));
        ASSERT_EQ(ResolveOnDisk("A.TXT", out, sizeof out, true), 0);
        EXPECT_EQ(std::string(out), home.sub("A.txt"));
    });
}

// A name whose directories are there as spelt and whose last component is
// missing or spelt otherwise resolves as the walk over every component does:
// the variant's spelling, the name kept for a file to make, or none.
TEST(Paths, MissingLastComponentResolvesAsTheWalkDoes)
{
    TempHome home;
    home.write("Dir/Sub/File.txt", "x");
    InFreshThread([&] {
        ASSERT_EQ(CwdChangeDir(home.path().c_str()), 0);
        struct Case {
            const char *name;
            bool for_create;
            const char *found;  // below the home; NULL: none
        };
        const Case cases[] = {
            {"Dir/Sub/File.txt", false, "Dir/Sub/File.txt"},
            {"Dir/Sub/FILE.TXT", false, "Dir/Sub/File.txt"},
            {"Dir/Sub/FILE.TXT", true, "Dir/Sub/File.txt"},
            {"dir/sub/file.txt", false, "Dir/Sub/File.txt"},
            {"Dir/Sub/new.txt", true, "Dir/Sub/new.txt"},
            {"Dir/Sub/new.txt", false, nullptr},
            {"dir/SUB/New.txt", true, "Dir/Sub/New.txt"},
            {"Dir/Missing/x", true, nullptr},
            {"Dir/./Sub/file.TXT", false, "Dir/./Sub/File.txt"},
            {"Dir/Sub/File.txt/x", true, "Dir/Sub/File.txt/x"},
            {"Dir/Sub/File.txt/x", false, nullptr},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            char out[kPathBufferSize];
            const int rc = ResolveOnDisk(c.name, out, sizeof out, c.for_create);
            EXPECT_EQ(rc == 0, c.found != nullptr);
            if (rc == 0 && c.found != nullptr) {
                EXPECT_EQ(std::string(out), home.sub(c.found));
            }
        }
    });
}

// A maker that has just found a name absent makes it without a second look
// for a case variant: only a making, only under that exact path, only while
// its scope lives, and only below a directory that is there as spelt.
TEST(Paths, KnownAbsentNameSkipsOnlyTheMakersOwnLook)
{
    TempHome home;
    home.write("Dir/FILE.txt", "x");
    InFreshThread([&] {
        ASSERT_EQ(CwdChangeDir(home.path().c_str()), 0);
        const std::string exact = home.sub("Dir/file.txt");
        char out[kPathBufferSize];
        {
            KnownAbsentName known("Dir/file.txt", true);  // resolved as the making resolves it
            // The making takes the spelling it was given.
            ASSERT_EQ(ResolveOnDisk("Dir/file.txt", out, sizeof out, true), 0);
            EXPECT_EQ(std::string(out), exact);
            // A look that is no making, and another name, still find the file.
            ASSERT_EQ(ResolveOnDisk("Dir/file.txt", out, sizeof out, false), 0);
            EXPECT_EQ(std::string(out), home.sub("Dir/FILE.txt"));
            ASSERT_EQ(ResolveOnDisk("Dir/File.txt", out, sizeof out, true), 0);
            EXPECT_EQ(std::string(out), home.sub("Dir/FILE.txt"));
            // A directory spelt otherwise than on disk is still found.
            const std::string other = home.sub("dir/file.txt");
            KnownAbsentName inner(other.c_str(), true);
            ASSERT_EQ(ResolveOnDisk("dir/file.txt", out, sizeof out, true), 0);
            EXPECT_EQ(std::string(out), home.sub("Dir/FILE.txt"));
        }
        ASSERT_EQ(ResolveOnDisk("Dir/file.txt", out, sizeof out, true), 0);
        EXPECT_EQ(std::string(out), home.sub("Dir/FILE.txt"));
    });
}

// The one-call stat and open try the exact name first; what they find must be
// what the walk finds: the same file for any case, nothing for a dangling link.
TEST(Paths, StatAndOpenFindWhatTheWalkFinds)
{
    TempHome home;
    home.write("Data.bin", "12345");
    ASSERT_EQ(symlink("nowhere", home.sub("Dangling").c_str()), 0);
    InFreshThread([&] {
        ASSERT_EQ(CwdChangeDir(home.path().c_str()), 0);
        struct Case { const char *name; bool found; };
        for (const Case &c : {Case{"Data.bin", true}, Case{"DATA.BIN", true}, Case{"missing", false},
                              Case{"dangling", false}, Case{"Dangling", false}}) {
            char walked[kPathBufferSize];
            char seen[kPathBufferSize];
            struct stat st;
            bool walk = ResolveOnDisk(c.name, walked, sizeof walked, false) == 0 && stat(walked, &st) == 0;
            ASSERT_EQ(walk, c.found) << c.name;
            ASSERT_EQ(StatOnDisk(c.name, seen, sizeof seen, &st) == 0, c.found) << c.name;
            int fd = OpenOnDisk(c.name, O_RDONLY);
            EXPECT_EQ(fd >= 0, c.found) << c.name;
            if (fd >= 0)
                close(fd);
            if (c.found) {
                EXPECT_EQ(std::string(seen), std::string(walked)) << c.name;
                EXPECT_EQ(st.st_size, 5) << c.name;
            }
        }
    });
}
