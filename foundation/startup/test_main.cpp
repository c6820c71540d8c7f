// The main of every test program: the process-wide OpenMP waiting default first, standard output
// a line at a time as in the programs, folders of its own for settings, data, caches and
// temporary files (each test starting without the settings and data of the one before), then
// GoogleTest (and GoogleMock's flags).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <exception>
#include <optional>

#include "foundation/openmp_waiting.h"
#include "foundation/output_tap.h"
#include "foundation/startup/test_folders.h"

namespace {

class FreshSettingsForEachTest : public testing::EmptyTestEventListener {
public:
    explicit FreshSettingsForEachTest(const lumak_test::OwnFolders& folders) : folders_(folders) {}
    void OnTestStart(const testing::TestInfo&) override { folders_.clearSettingsAndData(); }

private:
    const lumak_test::OwnFolders& folders_;
};

}  // namespace

int main(int argc, char** argv) {
    startup::restartWithOpenMpWaitingDefault(argv);
    // Static, so that it is removed after the objects of the tests that outlive main (the
    // application, whose settings may still be written at exit).
    static std::optional<lumak_test::OwnFolders> folders;
    try {
        folders.emplace();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    installLineOutput();
    testing::InitGoogleMock(&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new FreshSettingsForEachTest(*folders));
    return RUN_ALL_TESTS();
}
