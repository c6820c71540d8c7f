#pragma once

// The folders a test program keeps its settings, data, caches and temporary files in, so that a
// test run leaves the user's home as it found it and no program sees another's settings.

#include <string>

namespace lumak_test {

// The variable that names the folders of the running test program.
inline constexpr const char* kTestFoldersVariable = "LUMAK_TEST_FOLDERS";

// Makes a fresh folder below the temporary folder the program was started with ($TMPDIR, else
// /tmp) and points the environment into it: HOME at its "home", with XDG_CONFIG_HOME,
// XDG_DATA_HOME, XDG_CACHE_HOME and XDG_STATE_HOME at their usual places below it (set, since
// the user's own may be set), XDG_RUNTIME_DIR at its "runtime" (mode 0700), and TMPDIR and
// TEST_TMPDIR at its "tmp". LUMAK_TEST_FOLDERS names the folder. A program started with
// LUMAK_TEST_FOLDERS naming a folder that exists (a test program's own child) keeps its parent's
// folders and never removes them. Call before any thread starts: it changes the environment.
// Throws std::runtime_error naming the folder that could not be made.
class OwnFolders {
public:
    OwnFolders();
    // Removes the folder when this object made it.
    ~OwnFolders();
    // The same at once, for a program about to end without its destructors. Any thread.
    void remove() const;
    OwnFolders(const OwnFolders&) = delete;
    OwnFolders& operator=(const OwnFolders&) = delete;

    const std::string& root() const { return root_; }
    // Empties the settings, data and state folders: the next test starts with none of them. The
    // caches (outside libraries' compiled kernels and shaders) and the temporary folder stay.
    // Nothing in a program that uses its parent's folders.
    void clearSettingsAndData() const;

private:
    std::string root_;
    bool made_ = false;
};

}  // namespace lumak_test
