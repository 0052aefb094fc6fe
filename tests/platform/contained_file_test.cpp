#include "core/platform/contained_file.h"

#include "temp_home.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

TEST(ContainedFile, NamesArePlainRelativeComponents)
{
    struct Case {
        const char *name;
        const char *clean;  // NULL: refused
    } cases[] = {
        {"a.txt", "a.txt"},   {"sub/a.txt", "sub/a.txt"}, {"sub\\a.txt", "sub/a.txt"}, {"..a", "..a"},
        {"a..b/c", "a..b/c"}, {"", nullptr},              {"/etc/passwd", nullptr},     {"\\etc", nullptr},
        {"..", nullptr},      {"../a", nullptr},          {"a/../../b", nullptr},       {"a\\..\\b", nullptr},
        {".", nullptr},       {"./a", nullptr},           {"a//b", nullptr},            {"a/", nullptr},
        {"a\nb", nullptr},    {"a\x7f", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        char out[64];
        EXPECT_EQ(CleanContainedName(c.name, out, sizeof out), c.clean != nullptr);
        if (c.clean != nullptr) {
            EXPECT_STREQ(out, c.clean);
        }
    }
    char small[4];
    EXPECT_FALSE(CleanContainedName("abcd", small, sizeof small));
    EXPECT_FALSE(CleanContainedName(nullptr, small, sizeof small));
}

// Only regular files below the directory are read or written: a link (at
// the end or on the way), a directory and a FIFO are refused at once; names
// are found without regard to case.
TEST(ContainedFile, OnlyRegularFilesBelowTheDirectoryWithoutLinks)
{
    TempHome home;
    home.write("outside.txt", "outside");
    home.write("dir/Sub/File.TXT", "inside");
    home.mkdir("dir/adir");
    ASSERT_EQ(::symlink(home.sub("outside.txt").c_str(), home.sub("dir/link.txt").c_str()), 0);
    ASSERT_EQ(::symlink(home.path().c_str(), home.sub("dir/up").c_str()), 0);
    ASSERT_EQ(::mkfifo(home.sub("dir/fifo").c_str(), 0600), 0);
    const std::string dir = home.sub("dir");

    std::vector<uint8_t> bytes;
    EXPECT_EQ(ReadContainedFile(dir.c_str(), "sub/file.txt", 100, &bytes), RegularFileRead::Done);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "inside");
    int64_t size = 0;
    EXPECT_EQ(ReadContainedFile(dir.c_str(), "Sub/File.TXT", 3, &bytes, &size), RegularFileRead::TooLarge);
    EXPECT_EQ(size, 6);
    struct Case {
        const char *name;
        RegularFileRead read;
    } refused[] = {
        {"link.txt", RegularFileRead::NotRegular}, {"up/outside.txt", RegularFileRead::Missing},
        {"adir", RegularFileRead::NotRegular},     {"fifo", RegularFileRead::NotRegular},
        {"../outside.txt", RegularFileRead::Missing}, {"none.txt", RegularFileRead::Missing},
    };
    for (const Case &c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ReadContainedFile(dir.c_str(), c.name, 100, &bytes), c.read);
        EXPECT_EQ(OpenContainedStream(dir.c_str(), c.name), nullptr);
        EXPECT_EQ(WriteContainedFile(dir.c_str(), c.name, "x", 1), c.name == std::string("none.txt") ? 1 : -1);
    }
    EXPECT_EQ(home.read("outside.txt"), "outside");
    EXPECT_EQ(WriteContainedFile(dir.c_str(), "nodir/new.txt", "x", 1), -1);

    // A write replaces the file it finds, in its own spelling, and makes a
    // new one for its owner only.
    EXPECT_EQ(WriteContainedFile(dir.c_str(), "SUB/file.txt", "new", 3), 3);
    EXPECT_EQ(home.read("dir/Sub/File.TXT"), "new");
    struct stat st;
    ASSERT_EQ(::stat(home.sub("dir/none.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    FILE *fp = OpenContainedStream(dir.c_str(), "sub\\FILE.txt");
    ASSERT_NE(fp, nullptr);
    char buf[8] = {};
    EXPECT_EQ(std::fread(buf, 1, sizeof buf - 1, fp), 3u);
    EXPECT_STREQ(buf, "new");
    std::fclose(fp);
}

// The directory in its place is a link elsewhere, or a file in it is a
// second name of a file outside (the access table of a database, say): the
// names below the link reach nothing, the file's bytes are not handed out,
// and a write leaves the file outside as it was.
TEST(ContainedFile, NeitherALinkedDirectoryNorAHardLinkLeadsOutside)
{
    TempHome home;
    home.write("secret/access.dat", "secret");
    home.mkdir("dir");
    ASSERT_EQ(::symlink(home.sub("secret").c_str(), home.sub("blobs").c_str()), 0);
    ASSERT_EQ(::link(home.sub("secret/access.dat").c_str(), home.sub("dir/blob.dat").c_str()), 0);
    struct Case {
        std::string dir;
        const char *name;
    } cases[] = {
        {home.sub("blobs"), "access.dat"},
        {home.sub("dir"), "blob.dat"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dir + " " + c.name);
        std::vector<uint8_t> bytes;
        EXPECT_NE(ReadContainedFile(c.dir.c_str(), c.name, 100, &bytes), RegularFileRead::Done);
        EXPECT_TRUE(bytes.empty());
        FILE *fp = OpenContainedStream(c.dir.c_str(), c.name);
        EXPECT_EQ(fp, nullptr);
        if (fp != nullptr)
            std::fclose(fp);
    }
    EXPECT_EQ(WriteContainedFile(home.sub("blobs").c_str(), "access.dat", "x", 1), -1);
    EXPECT_EQ(WriteContainedFile(home.sub("blobs").c_str(), "new.dat", "x", 1), -1);
    EXPECT_FALSE(std::filesystem::exists(home.sub("secret/new.dat")));
    EXPECT_EQ(home.read("secret/access.dat"), "secret");
}

// A write the system cuts short (a full disk, or as here the process's file
// size limit, which cuts a write the same way) leaves the file of that name
// as it was, makes none where there was none, and leaves nothing beside
// them; a whole write then replaces the file and keeps its permissions.
TEST(ContainedFile, AWriteCutShortLeavesTheFileAsItWas)
{
    TempHome home;
    home.write("dir/keep.txt", "before");
    ASSERT_EQ(::chmod(home.sub("dir/keep.txt").c_str(), 0640), 0);
    const std::string dir = home.sub("dir");
    const std::string big(20000, 'z');
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto old_handler = signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const int64_t replaced = WriteContainedFile(dir.c_str(), "keep.txt", big.data(), big.size());
    const int64_t made = WriteContainedFile(dir.c_str(), "new.txt", big.data(), big.size());
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, old_handler);
    EXPECT_EQ(replaced, 4096);
    EXPECT_EQ(made, 4096);
    EXPECT_EQ(home.read("dir/keep.txt"), "before");
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"keep.txt"});

    EXPECT_EQ(WriteContainedFile(dir.c_str(), "keep.txt", "after", 5), 5);
    EXPECT_EQ(home.read("dir/keep.txt"), "after");
    struct stat st;
    ASSERT_EQ(::stat(home.sub("dir/keep.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

}  // namespace
