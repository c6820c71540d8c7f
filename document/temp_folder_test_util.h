// A fresh folder for each test of a fixture, under the system's temporary folder and named after
// the process and the test, so parallel test runs never share files.
#pragma once

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

// A path under the temporary folder named after the stem, the process and the running test.
inline std::filesystem::path uniqueTestPath(const std::string& stem) {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::filesystem::temp_directory_path() /
           ("lumak_" + stem + "_" + std::to_string(::getpid()) + "_" + (test ? test->name() : "none"));
}

class TempFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ =
            std::filesystem::temp_directory_path() / ("lumak_" + std::string(test->test_suite_name()) + "_" +
                                                      std::to_string(::getpid()) + "_" + test->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // A file name inside the folder.
    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    std::filesystem::path dir_;
};
