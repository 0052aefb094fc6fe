// A fresh temporary directory per test, removed with everything in it.
#pragma once
#include <string>

class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome &) = delete;
    TempHome &operator=(const TempHome &) = delete;

    const std::string &path() const { return path_; }
    // path() + "/" + rel
    std::string sub(const std::string &rel) const;
    // Creates a file (and its parent directories) holding the given bytes,
    // counted on a change page as the engine counts its writes.
    void write(const std::string &rel, const std::string &bytes) const;
    std::string read(const std::string &rel) const;
    bool exists(const std::string &rel) const;
    void mkdir(const std::string &rel) const;

private:
    std::string path_;
};
