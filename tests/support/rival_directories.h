// Another process of the same user that makes every directory a moment before
// the code under test does: while a RivalDirectories lives, each directory
// asked for whose path holds the given text is made first by the "rival", so
// the code's own make finds it existing. The window between looking for a
// directory and making it is hit every time, not once in a hundred runs.
#pragma once

class RivalDirectories {
public:
    explicit RivalDirectories(const char *below);
    ~RivalDirectories();
    RivalDirectories(const RivalDirectories &) = delete;
    RivalDirectories &operator=(const RivalDirectories &) = delete;

    // Directories the rival made: none means the window was never reached.
    int Made() const;
};
