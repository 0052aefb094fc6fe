// The shared library exports exactly the names of the export list.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace {

// One name per line; a carriage return at the end is dropped and blank lines are skipped. A name
// listed twice is held once, so it shows up as a size below the expected count.
std::set<std::string> ExportList()
{
    std::set<std::string> names;
    std::ifstream in(CORVADB_EXPORT_LIST);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            names.insert(line);
    }
    return names;
}

// The dynamic symbols the library defines, by running nm on it.
std::set<std::string> DefinedDynamicSymbols(std::string &error)
{
    std::set<std::string> names;
    // The quotes keep a path with spaces in one piece, and 2>&1 brings nm's complaints into the
    // same pipe.
    std::string command = std::string("nm -D --defined-only '") + CORVADB_LIBRARY + "' 2>&1";
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        error = "cannot run nm";
        return names;
    }
    char line[1024];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::istringstream fields(line);
        std::string address, kind, name;
        // A defined symbol prints as address, kind and name; a line with fewer fields is kept as
        // error text.
        if (!(fields >> address >> kind >> name)) {
            error += line;
            continue;
        }
        names.insert(name);
    }
    // A non-zero exit status counts as an error even when nm printed nothing.
    if (pclose(pipe) != 0)
        error += "nm failed";
    return names;
}

TEST(ExportsTest, LibraryExportsExactlyTheExportList)
{
    std::set<std::string> expected = ExportList();
    // A list that cannot be opened reads as an empty set, so the size is checked before anything
    // is compared.
    ASSERT_EQ(expected.size(), 194u);
    std::string error;
    std::set<std::string> actual = DefinedDynamicSymbols(error);
    ASSERT_TRUE(error.empty()) << error;

    // Both differences are gathered in full, so one run names every mismatch.
    std::string missing, extra;
    for (const std::string &name : expected)
        if (actual.count(name) == 0)
            missing += " " + name;
    for (const std::string &name : actual)
        if (expected.count(name) == 0)
            extra += " " + name;
    EXPECT_TRUE(missing.empty()) << "not exported:" << missing;
    EXPECT_TRUE(extra.empty()) << "exported beyond the list:" << extra;
    EXPECT_EQ(actual.count("DllMain"), 0u);
}

} // namespace
