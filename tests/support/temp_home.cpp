/*
 * Gives a test its own uniquely named directory and resolves every relative name through sub(), so
 * files written, read or checked share one root.
 */
#include "temp_home.h"

#include "core/platform/change_page.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

TempHome::TempHome()
{
    std::string tmpl = (fs::temp_directory_path() / "corvadb-test-XXXXXX").string();
    // mkdtemp fills in the X's within tmpl itself, so path_ is copied only afterwards.
    if (mkdtemp(tmpl.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempHome::~TempHome()
{
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(path_, ec);
}

std::string TempHome::sub(const std::string &rel) const
{
    return path_ + "/" + rel;
}

void TempHome::write(const std::string &rel, const std::string &bytes) const
{
    fs::path p = sub(rel);
    fs::create_directories(p.parent_path());
    // Counted on the home's change page as the engine's own writes are, so
    // that processes keeping what they read see it.
    QRV_ChangeBegun(p.c_str());
    {
        // The inner scope closes the stream, flushing its bytes before QRV_ChangeEnded runs.
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    QRV_ChangeEnded(p.c_str());
}

std::string TempHome::read(const std::string &rel) const
{
    // A missing file reads as an empty string, like an empty one; exists() tells them apart.
    std::ifstream in(sub(rel), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool TempHome::exists(const std::string &rel) const
{
    return fs::exists(sub(rel));
}

void TempHome::mkdir(const std::string &rel) const
{
    fs::create_directories(sub(rel));
}
