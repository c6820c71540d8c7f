/*
 * Checks the zip streams through their shared read, write, seek and tell calls, first on real
 * files and then over C++ string streams. Each file test deletes its path before it starts, so a
 * leftover cannot change which modes open. Seeks take an offset and an origin, where 0 is the
 * start, 1 the current position and 2 the end. The expected positions follow from the bytes
 * written just before.
 */
#include "project/zip_stream.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>

namespace {

std::string tempPath(const std::string& name) {
    // The process id keeps test processes that run side by side off each other's files.
    return testing::TempDir() + "zip_stream_" + std::to_string(getpid()) + "_" + name;
}

// Both file-backed kinds behave alike: missing files do not open for
// reading, mode 1 creates, and data read back is what was written.
TEST(ZipStreamTest, FileStreamsOpenWriteSeekAndRead) {
    using Factory = std::unique_ptr<ZipStream> (*)(const char*, int);
    const struct {
        const char* label;
        Factory factory;
    } kinds[] = {{"platform", newZipStreamWin32}, {"C", newZipStreamC}};
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.label);
        const std::string path = tempPath(kind.label);
        std::remove(path.c_str());
        EXPECT_EQ(kind.factory(path.c_str(), 0), nullptr);
        EXPECT_EQ(kind.factory(nullptr, 1), nullptr);
        EXPECT_EQ(kind.factory(path.c_str(), 3), nullptr);
        {
            auto out = kind.factory(path.c_str(), 1);
            ASSERT_NE(out, nullptr);
            EXPECT_EQ(out->write("0123456789", 10), 10u);
            EXPECT_EQ(out->tell(), 10);
            // Overwriting from offset 2 turns 0123456789 into 01ab456789 and leaves the length at
            // 10.
            EXPECT_TRUE(out->seek(2, 0));
            EXPECT_EQ(out->write("ab", 2), 2u);
            EXPECT_FALSE(out->seek(0, 3));
        }
        // The writer went out of scope above, so this read relies on its destruction having put
        // the bytes in the file.
        auto in = kind.factory(path.c_str(), 0);
        ASSERT_NE(in, nullptr);
        // Four before the end of 10 bytes is 6, and six back from there is the start again.
        EXPECT_TRUE(in->seek(-4, 2));
        EXPECT_EQ(in->tell(), 6);
        EXPECT_TRUE(in->seek(-6, 1));
        char bytes[16] = {};
        EXPECT_EQ(in->read(bytes, 16), 10u) << "a file stream reports the bytes it got";
        EXPECT_EQ(std::string(bytes, 10), "01ab456789");
        EXPECT_EQ(in->write("x", 1), 0u) << "opened for reading only";
        std::remove(path.c_str());
    }
}

TEST(ZipStreamTest, PlatformUpdateModeNeedsAnExistingFile) {
    const std::string path = tempPath("update");
    std::remove(path.c_str());
    EXPECT_EQ(newZipStreamWin32(path.c_str(), 2), nullptr);
    // The temporary stream dies with this statement, leaving an empty file for mode 2 to open.
    ASSERT_NE(newZipStreamWin32(path.c_str(), 1), nullptr);
    auto update = newZipStreamWin32(path.c_str(), 2);
    ASSERT_NE(update, nullptr);
    EXPECT_EQ(update->write("abc", 3), 3u);
    EXPECT_TRUE(update->seek(0, 0));
    char bytes[3];
    EXPECT_EQ(update->read(bytes, 3), 3u);
    std::remove(path.c_str());
}

TEST(ZipStreamTest, CppStreamReportsShortReadAsZeroAndSeeksOutputForRewrites) {
    std::istringstream in("abcdef");
    auto reader = newZipStreamCpp(static_cast<std::istream*>(&in));
    char bytes[8];
    EXPECT_EQ(reader->read(bytes, 4), 4u);
    EXPECT_EQ(reader->tell(), 4);
    // Only "ef" is left of the six bytes, and a partial read counts as nothing here, unlike the
    // file streams above.
    EXPECT_EQ(reader->read(bytes, 4), 0u) << "end reached in the middle of the read";
    EXPECT_EQ(reader->write("x", 1), 0u);

    std::ostringstream out;
    auto writer = newZipStreamCpp(static_cast<std::ostream*>(&out));
    EXPECT_EQ(writer->write("hello world", 11), 11u);
    EXPECT_EQ(writer->tell(), 11);
    EXPECT_TRUE(writer->seek(0, 0));
    EXPECT_EQ(writer->write("J", 1), 1u);
    // Seeking to the end returns to 11, since rewriting the first byte did not shorten the text.
    EXPECT_TRUE(writer->seek(0, 2));
    EXPECT_EQ(writer->tell(), 11);
    EXPECT_FALSE(writer->seek(0, -1));
    EXPECT_EQ(writer->read(bytes, 1), 0u);
    EXPECT_EQ(out.str(), "Jello world");

    ZipStreamCpp none(static_cast<std::istream*>(nullptr));
    EXPECT_EQ(none.tell(), -1);
    EXPECT_FALSE(none.seek(0, 0));
}

}  // namespace
