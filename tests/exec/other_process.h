// A child process that runs statements through one session when told, and
// stays alive between the batches, so that its uncommitted changes stay (a
// gone session's are rolled back).
#pragma once
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

class OtherProcess {
public:
    using Run = std::function<bool(const std::string &)>;

    OtherProcess(const std::vector<std::vector<std::string>> &batches, Run run)
    {
        if (pipe(go_) != 0 || pipe(done_) != 0)
            return;
        child_ = fork();
        if (child_ == 0) {
            close(go_[1]);
            close(done_[0]);
            char byte = 0;
            for (const std::vector<std::string> &batch : batches) {
                if (read(go_[0], &byte, 1) != 1)
                    _exit(2);
                char answer = 'y';
                for (const std::string &text : batch)
                    if (!run(text))
                        answer = 'n';
                if (write(done_[1], &answer, 1) != 1)
                    _exit(2);
            }
            _exit(read(go_[0], &byte, 1) == 1 ? 0 : 3);
        }
        close(go_[0]);
        close(done_[1]);
    }

    // Runs the next batch there; true when each of its statements succeeded.
    bool Next()
    {
        char byte = 'g';
        return child_ > 0 && write(go_[1], &byte, 1) == 1 && read(done_[0], &byte, 1) == 1 && byte == 'y';
    }

    // Lets the child end; true when it ended well.
    bool End()
    {
        char byte = 'e';
        bool told = child_ > 0 && write(go_[1], &byte, 1) == 1;
        close(go_[1]);
        close(done_[0]);
        int status = 0;
        return told && waitpid(child_, &status, 0) == child_ && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

private:
    int go_[2] = {-1, -1};
    int done_[2] = {-1, -1};
    pid_t child_ = -1;
};
