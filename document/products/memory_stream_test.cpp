/*
 * Checks both stream buffers, partly through ordinary stream calls and partly on the buffer
 * itself, where a refused seek or put-back shows as a return value and not as a stream state. The
 * cases cover growth, the end of data, seeking, put-back and the open modes, then the fixed-block
 * reader.
 */
#include "document/products/memory_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using std::ios_base;

TEST(MemoryStream, EmptyStreamTellsZeroButHasNoPositionToSeekTo) {
    memorystream s;
    EXPECT_EQ(s.tellp(), std::streampos(0));
    memory_buffer* b = s.rdbuf();
    // With no area yet, seekoff accepts offset 0 alone, and seekpos refuses even position 0.
    EXPECT_EQ(b->pubseekoff(0, ios_base::beg, ios_base::out), std::streampos(0));
    EXPECT_EQ(b->pubseekoff(1, ios_base::beg, ios_base::out), std::streampos(-1));
    EXPECT_EQ(b->pubseekpos(0, ios_base::out), std::streampos(-1));
    EXPECT_EQ(s.str(), "");
    EXPECT_EQ(s.get(), std::char_traits<char>::eof());
}

TEST(MemoryStream, GrowsByHalfItsCapacityAtLeast32Bytes) {
    memorystream s;
    std::vector<uint64_t> capacities;
    std::string written;
    // 217 bytes are one more than the capacity of 216, which forces the last step of 108 to 324.
    for (int i = 0; i < 217; ++i) {
        const char c = static_cast<char>('a' + i % 26);
        s.put(c);
        written += c;
        if (capacities.empty() || capacities.back() != s.rdbuf()->capacity())
            capacities.push_back(s.rdbuf()->capacity());
        // The 33rd byte is the first that does not fit in 32, so this looks at the contents right
        // after a block was copied.
        if (i == 32) {
            EXPECT_EQ(s.rdbuf()->capacity(), 64u);
            EXPECT_EQ(s.str(), written);
        }
    }
    EXPECT_EQ(capacities, (std::vector<uint64_t>{32, 64, 96, 144, 216, 324}));
    EXPECT_EQ(s.str(), written);
}

TEST(MemoryStream, BytesWrittenAreReadBackUpToTheEndOfData) {
    memorystream s;
    s.write("xyz", 3);
    char got[3] = {};
    s.read(got, 3);
    EXPECT_EQ(std::string(got, 3), "xyz");
    EXPECT_EQ(s.get(), std::char_traits<char>::eof());
    // Spare capacity beyond the data is never returned.
    EXPECT_EQ(s.rdbuf()->capacity(), 32u);
    // The get at the end set the eof and fail bits, and write would store nothing while they
    // stand.
    s.clear();
    s.write("uv", 2);
    // Reading goes on at offset 3, where the new bytes landed, because the first read stopped at
    // the old end.
    EXPECT_EQ(s.get(), 'u');
    EXPECT_EQ(s.get(), 'v');
    EXPECT_EQ(s.get(), std::char_traits<char>::eof());
}

TEST(MemoryStream, RewritingInsideTheDataKeepsItsHighWaterMark) {
    memorystream s;
    s.write("0123456789", 10);
    // The seek records 10 as the end, so the two bytes written at 4 and 5 leave the last four in
    // place.
    s.seekp(4);
    s.write("ab", 2);
    EXPECT_EQ(s.str(), "0123ab6789");
    EXPECT_EQ(s.tellp(), std::streampos(6));
    s.seekg(0, ios_base::end);
    EXPECT_EQ(s.tellg(), std::streampos(10));
}

TEST(MemoryStream, SeeksOutsideTheDataFailAndMoveNothing) {
    memorystream s;
    s.write("0123456789", 10);
    s.seekg(3);
    memory_buffer* b = s.rdbuf();
    EXPECT_EQ(b->pubseekpos(11, ios_base::in), std::streampos(-1));
    EXPECT_EQ(b->pubseekoff(-1, ios_base::beg, ios_base::in), std::streampos(-1));
    EXPECT_EQ(b->pubseekoff(1, ios_base::end, ios_base::out), std::streampos(-1));
    // The current position is ambiguous for both areas at once.
    EXPECT_EQ(b->pubseekoff(0, ios_base::cur, ios_base::in | ios_base::out), std::streampos(-1));
    // After four refused seeks the read position is still 3 and the write position still 10.
    EXPECT_EQ(s.tellg(), std::streampos(3));
    EXPECT_EQ(s.tellp(), std::streampos(10));
    EXPECT_EQ(b->pubseekpos(10, ios_base::in), std::streampos(10));
    // Seeking both areas moves both.
    EXPECT_EQ(b->pubseekpos(2, ios_base::in | ios_base::out), std::streampos(2));
    EXPECT_EQ(s.tellp(), std::streampos(2));
    EXPECT_EQ(s.get(), '2');
}

TEST(MemoryStream, ReadOnlyStreamRefusesWritesAndGivesItsData) {
    memorystream s(ios_base::in);
    s.str(std::string("\x89PNG", 4));
    // With no put area the byte goes to overflow, which returns eof, and the stream turns that
    // into the bad bit.
    s.put('x');
    EXPECT_TRUE(s.bad());
    s.clear();
    EXPECT_EQ(s.str(), std::string("\x89PNG", 4));
    // The byte must come back as a positive 0x89; as a negative char value it could be mistaken
    // for eof.
    EXPECT_EQ(s.get(), 0x89);
    // Putting back the byte just read works; another byte is refused in read-only mode.
    EXPECT_TRUE(s.rdbuf()->sungetc() != std::char_traits<char>::eof());
    EXPECT_EQ(s.get(), 0x89);
    EXPECT_EQ(s.rdbuf()->sputbackc('q'), std::char_traits<char>::eof());
}

TEST(MemoryStream, WritableBufferTakesPutBackBytes) {
    memorystream s;
    s.str("abc");
    EXPECT_EQ(s.rdbuf()->sputbackc('z'), std::char_traits<char>::eof());  // nothing read yet
    EXPECT_EQ(s.get(), 'a');
    // The byte put back replaces the 'a' in the block, so the next get returns 'z'.
    EXPECT_EQ(s.rdbuf()->sputbackc('z'), 'z');
    EXPECT_EQ(s.get(), 'z');
}

TEST(MemoryStream, StrSetsWritePositionByMode) {
    memorystream start(ios_base::in | ios_base::out);
    start.str("abc");
    start.put('X');
    EXPECT_EQ(start.str(), "Xbc");

    memorystream atEnd(ios_base::in | ios_base::out | ios_base::ate);
    atEnd.str("abc");
    // Writing starts at 3, which is also the capacity, so this byte makes the block grow before it
    // is stored.
    atEnd.put('X');
    EXPECT_EQ(atEnd.str(), "abcX");

    memorystream writeOnly(ios_base::out);
    writeOnly.write("abc", 3);
    EXPECT_EQ(writeOnly.str(), "abc");
    // A write-only buffer has no get area, so reading ends at once although three bytes are
    // stored.
    EXPECT_EQ(writeOnly.get(), std::char_traits<char>::eof());
}

}  // namespace

namespace {

// Reading stops exactly at the block's end, and positioning is refused.
TEST(MemoryStreamBlock, ReadsTheBlockInOrderAndNothingBeyond) {
    const char block[] = "abcdef";
    {
        // With size 0 the begin and end of the get area coincide, and the first get already meets
        // the end.
        membuf empty(block, 0);
        std::istream in(&empty);
        EXPECT_EQ(in.get(), std::char_traits<char>::eof());
        EXPECT_TRUE(in.eof());
    }
    for (std::size_t size : {std::size_t{1}, std::size_t{6}}) {
        membuf buffer(block, size);
        std::istream in(&buffer);
        std::string read(size, '\0');
        EXPECT_TRUE(in.read(&read[0], static_cast<std::streamsize>(size))) << size;
        EXPECT_EQ(read, std::string(block, size));
        EXPECT_EQ(in.get(), std::char_traits<char>::eof()) << size;
    }
    membuf buffer(block, 6);
    std::istream in(&buffer);
    // One byte is read first, so the seek to 0 would be a real move; the base class refuses it and
    // the stream sets its fail bit.
    in.get();
    in.seekg(0);
    EXPECT_TRUE(in.fail());
}

}  // namespace
