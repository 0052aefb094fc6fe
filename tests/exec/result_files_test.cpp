// Result tables end with the statement object or instance that made them,
// whichever thread frees it and wherever that thread stands.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "exec_fixture.h"

namespace {

class ResultFilesTest : public ExecTest {
protected:
    // Searches the whole tree under the home directory, so a result table is found in whichever
    // subdirectory it was put. Comparing rfind at position 0 with 0 is a starts-with test.
    std::vector<std::string> ResultFiles() const
    {
        std::vector<std::string> found;
        for (const auto &entry : std::filesystem::recursive_directory_iterator(home_.path())) {
            if (entry.path().filename().string().rfind("qrv_", 0) == 0)
                found.push_back(entry.path().string());
        }
        return found;
    }
};

enum class Ending { FreeObjectHere, FreeObjectOnAnotherThread, DeleteInstanceOnAnotherThread };

// Runs each statement with each ending, nine rounds on shared members. A round must leave one
// result file before the ending and none after it, so a leftover would also upset the count of the
// next round.
TEST_F(ResultFilesTest, TheLastResultGoesWithItsObjectOrInstance)
{
    const char *const statements[] = {"help;", "describe qvgaccss;", "list database;"};
    const Ending endings[] = {Ending::FreeObjectHere, Ending::FreeObjectOnAnotherThread,
                              Ending::DeleteInstanceOnAnotherThread};
    for (const char *statement : statements) {
        for (Ending ending : endings) {
            SCOPED_TRACE(std::string(statement).append(" ending ").append(std::to_string(static_cast<int>(ending))));
            // The previous round may have deleted the instance, and its object with it; this round
            // then needs new ones.
            if (inst_ == nullptr) {
                inst_ = CreateVelquorInstance();
                ASSERT_NE(inst_, nullptr);
                obj_ = NewVelquorObject(inst_);
            }
            Start();
            SetOwnerAccess(obj_);
            ASSERT_GT(ExecStatement(obj_, statement), 0) << Status();
            ASSERT_EQ(ResultFiles().size(), 1u);
            switch (ending) {
            case Ending::FreeObjectHere:
                FreeVelquorObject(obj_);
                break;
            case Ending::FreeObjectOnAnotherThread:
                // A new thread starts in the process's directory, not in the
                // session's database directory.
                std::thread([this] { FreeVelquorObject(obj_); }).join();
                break;
            case Ending::DeleteInstanceOnAnotherThread:
                // Joining at once means the deletion is complete before the files are counted.
                std::thread([this] { DeleteInstance(inst_); }).join();
                // The pointer is dangling now; null tells the code below and the next round to
                // treat the instance as gone.
                inst_ = nullptr;
                break;
            }
            obj_ = inst_ != nullptr ? NewVelquorObject(inst_) : nullptr;
            EXPECT_EQ(ResultFiles(), std::vector<std::string>{});
        }
    }
}

} // namespace
