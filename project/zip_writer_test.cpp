/*
 * Writes archives into a temporary folder and reads them back with ZipReader, then checks that a
 * failed writer keeps refusing work.
 */
#include "project/zip_writer.h"

#include <gtest/gtest.h>

#include "document/temp_folder_test_util.h"
#include "project/zip_reader.h"

namespace {

class ZipWriterTest : public TempFolderTest {};

std::string member(const std::string& archive, const std::string& name) {
    ZipReader zip;
    std::string bytes;
    EXPECT_TRUE(zip.openArchive(archive));
    EXPECT_TRUE(zip.open(name).good()) << name;
    EXPECT_TRUE(zip.readString(bytes, zip.entrySize(name)));
    return bytes;
}

}  // namespace

TEST_F(ZipWriterTest, StreamedSmallAndLargeWritesComeBackWhole) {
    std::string large(ZipWriter_buffer::kDataSize * 3 + 17, '\0');
    // The pattern repeats every 251 bytes, which does not divide 65536, so a lost or repeated
    // buffer would shift the contents and show.
    for (size_t i = 0; i < large.size(); ++i)
        large[i] = char(i * 7 % 251);
    const std::string file = path("a.zip");
    for (const int level : {6, 0}) {
        ZipWriter zip;
        zip.setLevel(level);
        ASSERT_TRUE(zip.open(file));
        ASSERT_TRUE(zip.beginEntry("text.txt", true));
        // These numbers and spaces come to 48,890 bytes, less than one buffer, so it is the next
        // beginEntry that pushes them into text.txt.
        for (int i = 0; i < 10000; ++i)
            zip << i << ' ';
        ASSERT_TRUE(zip.beginEntry("large.bin", false));
        // One pending byte makes the large write, 196,625 bytes, flush before it goes straight to
        // the archive; the wrong order would misplace the x.
        zip << 'x';
        ASSERT_TRUE(zip.writeString(large));
        ASSERT_TRUE(zip.beginEntry("empty", true));
        ASSERT_TRUE(zip.close());
        EXPECT_FALSE(zip.close()) << "nothing left to close";

        std::string expected;
        for (int i = 0; i < 10000; ++i)
            expected += std::to_string(i) + ' ';
        EXPECT_EQ(member(file, "text.txt"), expected);
        EXPECT_EQ(member(file, "large.bin"), 'x' + large);
        ZipReader reader;
        ASSERT_TRUE(reader.openArchive(file));
        EXPECT_EQ(reader.entrySize("empty"), 0u);
    }
}

TEST_F(ZipWriterTest, FailuresStickUntilClose) {
    ZipWriter unopened;
    EXPECT_FALSE(unopened.beginEntry("a", true));
    EXPECT_FALSE(unopened.writeString("x"));
    EXPECT_FALSE(unopened.close());

    ZipWriter blocked;
    EXPECT_FALSE(blocked.open(path("no/such/folder/a.zip")));
    EXPECT_TRUE(blocked.bad());

    ZipWriter noEntry;
    ASSERT_TRUE(noEntry.open(path("b.zip")));
    EXPECT_FALSE(noEntry.writeString("bytes before any entry"));
    EXPECT_FALSE(noEntry.beginEntry("late", true)) << "a failed stream stays failed";
    // Closing still tears the archive down, but reports the earlier failure.
    EXPECT_FALSE(noEntry.close());
}
