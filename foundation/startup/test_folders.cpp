#include "foundation/startup/test_folders.h"

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace lumak_test {

namespace {

namespace fs = std::filesystem;

// Below home, the folders that hold settings and data, and the one of caches.
const char* const kSettingsAndData[] = {".config", ".local/share", ".local/state"};
const char* const kCache = ".cache";

std::string programName() {
    std::error_code error;
    std::string name = fs::read_symlink("/proc/self/exe", error).filename().string();
    if (error || name.empty())
        name = "program";
    // The name only tells a folder left by a killed run apart.
    if (name.size() > 48)
        name.resize(48);
    return name;
}

void makeFolder(const fs::path& folder) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error)
        throw std::runtime_error("cannot make the test folder " + folder.string() + ": " + error.message());
}

void point(const char* variable, const fs::path& folder) {
    makeFolder(folder);
    if (::setenv(variable, folder.c_str(), 1) != 0)
        throw std::runtime_error(std::string("cannot set ") + variable);
}

}  // namespace

OwnFolders::OwnFolders() {
    const char* inherited = std::getenv(kTestFoldersVariable);
    std::error_code error;
    if (inherited && *inherited && fs::is_directory(inherited, error)) {
        root_ = inherited;
        return;
    }
    const char* tmp = std::getenv("TMPDIR");
    const fs::path parent = tmp && *tmp ? fs::path(tmp) : fs::path("/tmp");
    makeFolder(parent);
    std::string pattern = (parent / ("lumak-test-" + programName() + "-XXXXXX")).string();
    std::vector<char> text(pattern.begin(), pattern.end());
    text.push_back('\0');
    if (!::mkdtemp(text.data()))
        throw std::runtime_error("cannot make a test folder below " + parent.string());
    root_ = text.data();
    made_ = true;
    const fs::path root(root_);
    const fs::path home = root / "home";
    point("HOME", home);
    point("XDG_CONFIG_HOME", home / kSettingsAndData[0]);
    point("XDG_DATA_HOME", home / kSettingsAndData[1]);
    point("XDG_STATE_HOME", home / kSettingsAndData[2]);
    point("XDG_CACHE_HOME", home / kCache);
    point("TMPDIR", root / "tmp");
    // The runtime folder holds the list of held projects; a run's own, private as the user's is.
    point("XDG_RUNTIME_DIR", root / "runtime");
    fs::permissions(root / "runtime", fs::perms::owner_all, error);
    point("TEST_TMPDIR", root / "tmp");
    if (::setenv(kTestFoldersVariable, root_.c_str(), 1) != 0)
        throw std::runtime_error(std::string("cannot set ") + kTestFoldersVariable);
}

OwnFolders::~OwnFolders() {
    remove();
}

void OwnFolders::remove() const {
    if (!made_)
        return;
    std::error_code ignored;
    fs::remove_all(root_, ignored);
}

void OwnFolders::clearSettingsAndData() const {
    // A child's tests (a death test's) run inside a test of the program that made the folders.
    if (!made_)
        return;
    const fs::path home = fs::path(root_) / "home";
    std::error_code ignored;
    // Whatever else a library wrote into home goes too; only the caches stay.
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(home, ignored), end; !ignored && it != end; it.increment(ignored))
        if (it->path().filename() != kCache)
            entries.push_back(it->path());
    for (const fs::path& entry : entries)
        fs::remove_all(entry, ignored);
    for (const char* folder : kSettingsAndData)
        fs::create_directories(home / folder, ignored);
}

}  // namespace lumak_test
