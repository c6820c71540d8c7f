#include "foundation/file_stamp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

class FileStampTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "lumak_file_stamp_XXXXXX").string();
        ASSERT_NE(::mkdtemp(&pattern[0]), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Writes bytes into the file in place (its inode stays) and sets its change time.
    static void writeInPlace(const std::string& file, const std::string& bytes, long seconds,
                             long nanoseconds) {
        {
            std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        }
        const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
        ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    }

    fs::path dir_;
};

// Where times are whole seconds, a file changed in the same second to the same size is told from
// the one stamped by its bytes, small or large (the large by its first and last 64 KiB); where
// they are finer the times tell and no byte is read.
TEST_F(FileStampTest, ASameSizeChangeInTheSameWholeSecondIsToldByTheBytes) {
    struct Case {
        const char* what;
        std::size_t size;
        std::size_t changedAt;  // the byte changed
        long nanoseconds;
        bool told;
        bool digested;
    };
    const std::size_t large = (std::size_t(1) << 20) + 4096;
    const Case cases[] = {
        {"small, whole seconds", 100, 50, 0, true, true},
        {"1 MiB exactly, its last byte", std::size_t(1) << 20, (std::size_t(1) << 20) - 1, 0, true, true},
        {"large, its last bytes", large, large - 10, 0, true, true},
        {"large, its first bytes", large, 10, 0, true, true},
        {"large, its middle", large, large / 2, 0, false, true},
        {"fine times", 100, 50, 123, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = (dir_ / "f").string();
        std::string bytes(c.size, 'a');
        { std::ofstream(file, std::ios::binary) << bytes; }
        writeInPlace(file, bytes, 1700000000, c.nanoseconds);
        FileStamp before;
        ASSERT_TRUE(fileStampOf(file, before));
        EXPECT_EQ(before.digest != 0, c.digested);
        bytes[c.changedAt] = 'b';
        writeInPlace(file, bytes, 1700000000, c.nanoseconds);
        FileStamp after;
        ASSERT_TRUE(fileStampOf(file, after));
        EXPECT_EQ(after != before, c.told);
        FileStamp again;
        ASSERT_TRUE(fileStampOf(file, again));
        EXPECT_EQ(again, after) << "the same bytes, the same stamp";
    }
}

}  // namespace
