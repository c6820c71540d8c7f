/*
 * Archives are written with ZipArchive, to a temporary file or into memory, then read back through
 * ZipReader or readXmlMember and compared with what went in. The fixture writes one archive for
 * its whole suite and opens it anew for each test, so a test may switch or close archives without
 * affecting the next. The damage tests build small archives in memory, two of them altering bytes
 * at fixed offsets before opening. An archive has to be finished before its bytes are taken,
 * because a zip's directory comes last.
 */
#include "project/zip_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The method is the zip format's number: 0 stored, 8 deflate, 12 bzip2, which are the three the
// reader expands.
struct Member {
    std::string name;
    int method;
    std::string data;
};

// Repeatable bytes with no short period: the i / 251 term shifts the sequence every 251 bytes, so
// data delivered from a wrong offset is likely to show. With seed 'A', byte 0 is 'A', byte 1 is
// 'H' (65 + 7) and byte 9 is 'C' (65 + 63 % 61).
std::string pattern(size_t size, char seed) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i)
        s[i] = char(seed + (i * 7 + i / 251) % 61);
    return s;
}

// Stops at the first member that fails, leaving the archive unfinished. The stream stays the
// caller's and must outlive this call only.
bool writeArchive(ZipStream* stream, const std::vector<Member>& members) {
    ZipArchive archive;
    archive.openForWrite(stream);
    for (const Member& m : members) {
        if (!archive.beginEntry(m.name.c_str(), m.method, 6) ||
            archive.writeData(m.data.data(), m.data.size()) != m.data.size())
            return false;
    }
    return archive.finish();
}

class ZipReaderTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // The process id keeps test processes that run at the same time from overwriting each
        // other's file.
        path_ = testing::TempDir() + "zip_reader_" + std::to_string(getpid()) + ".zip";
        auto stream = newZipStreamWin32(path_.c_str(), 1);
        // The stream is local, so the file is closed when this function returns, before any test
        // opens it.
        ASSERT_TRUE(writeArchive(stream.get(), members()));
    }
    static void TearDownTestSuite() { std::remove(path_.c_str()); }

    static const std::vector<Member>& members() {
        // Tests refer to members by position ([1] big.bin, [3] mask0.png, [5] the thumb), and one
        // adds up the sizes, so a change to this list has to be carried into them.
        static const std::vector<Member> list = {
            {"Doc.xml", 8, "<document version=\"1.1.0\"/>\n"},
            {"big.bin", 8, pattern(200000, 'A')},
            {"masks/", 0, ""},
            {"masks/mask0.png", 0, pattern(1000, 'a')},
            {"empty.txt", 0, ""},
            {"thumb\\x.jpg", 12, pattern(70000, '0')},
        };
        return list;
    }

    void SetUp() override { ASSERT_TRUE(reader_.openArchive(path_)); }

    static std::string path_;
    ZipReader reader_;
};
std::string ZipReaderTest::path_;

TEST_F(ZipReaderTest, IndexIsCaseInsensitiveAndSkipsFolders) {
    std::string text;
    // The stored name is "Doc.xml"; three other spellings of it are used here, one each for
    // opening, sizing and looking up.
    ASSERT_TRUE(reader_.open("DOC.xml").good());
    EXPECT_TRUE(reader_.readString(text, reader_.entrySize("doc.xml")));
    EXPECT_EQ(text, "<document version=\"1.1.0\"/>\n");
    EXPECT_TRUE(reader_.contains("doc.XML"));
    EXPECT_FALSE(reader_.contains("masks/"));

    // A folder entry answers like a missing name: size 0 here, and failbit from open below.
    EXPECT_EQ(reader_.entrySize("masks/"), 0u);
    EXPECT_TRUE(reader_.open("masks/").fail());
    EXPECT_EQ(reader_.entrySize("MASKS/Mask0.png"), 1000u);
    // The failed open above left failbit set, so this also shows that a successful open clears the
    // stream's state.
    EXPECT_TRUE(reader_.open("masks/mask0.png").good());
    EXPECT_EQ(reader_.entrySize("thumb/x.jpg"), 0u) << "separators are not translated";
    EXPECT_EQ(reader_.entrySize("thumb\\x.jpg"), 70000u);
    EXPECT_TRUE(reader_.open("missing").fail());
    // The sum is of uncompressed sizes, 271028 in all; the folder entry adds nothing.
    EXPECT_EQ(reader_.totalSize(), 28u + 200000u + 1000u + 0u + 70000u);
}

// Two members whose names differ at most in case would leave one of them unread: such an archive
// does not open, and says which name it is.
TEST(ZipReaderDamageTest, DuplicateNamesRefuseTheArchive) {
    std::stringstream memory;
    {
        // A stringstream is both an input and an output stream, so the cast is needed to pick one
        // of the two factory overloads.
        auto stream = newZipStreamCpp(static_cast<std::ostream*>(&memory));
        ASSERT_TRUE(
            writeArchive(stream.get(), {{"Doc.xml", 8, "<a/>"}, {"b", 0, "b"}, {"doc.XML", 0, "<b/>"}}));
    }
    std::istringstream in(memory.str());
    ZipReader reader;
    // The first and third names both lower-case to "doc.xml". The error gives the later one as it
    // is stored, and even the unaffected member "b" cannot be found afterwards.
    EXPECT_FALSE(reader.openArchive(in));
    EXPECT_EQ(reader.error(), "member doc.XML appears twice");
    EXPECT_FALSE(reader.contains("b"));
}

TEST_F(ZipReaderTest, EmptyMemberHasSizeZeroAndReadsAsEndOfFile) {
    // Size 0 alone does not tell an empty member from a missing one; the successful open does.
    EXPECT_EQ(reader_.entrySize("empty.txt"), 0u);
    ASSERT_TRUE(reader_.open("empty.txt").good());
    EXPECT_EQ(reader_.get(), std::char_traits<char>::eof());
    EXPECT_TRUE(reader_.eof());
}

TEST_F(ZipReaderTest, ReadingPastTheEndSetsEofAndSelectingAgainClearsIt) {
    std::string data(1001, '\0');
    ASSERT_TRUE(reader_.open("masks/mask0.png").good());
    // One byte more than the member holds: read delivers 1000, then sets eofbit and failbit
    // together.
    reader_.read(&data[0], 1001);
    EXPECT_TRUE(reader_.eof());
    EXPECT_TRUE(reader_.fail());
    EXPECT_EQ(reader_.gcount(), 1000);
    EXPECT_EQ(data.substr(0, 1000), members()[3].data);

    EXPECT_TRUE(reader_.open("masks/mask0.png").good());
    std::string text;
    // The false result does not discard what arrived: all 1000 bytes are in the string.
    EXPECT_FALSE(reader_.readString(text, 2000)) << "fewer bytes than asked";
    EXPECT_EQ(text, members()[3].data);
}

TEST_F(ZipReaderTest, SwitchingMembersMidReadDeliversTheNewMembersFirstBytes) {
    const std::string& big = members()[1].data;
    const std::string& thumb = members()[5].data;
    std::string part(70000, '\0');
    ASSERT_TRUE(reader_.open("big.bin").good());
    reader_.read(&part[0], 70000);  // past the first refill of the buffer
    EXPECT_EQ(part, big.substr(0, 70000));
    // The putback area holds the last bytes of this member.
    for (int i = 0; i < 8; ++i)
        EXPECT_TRUE(reader_.unget().good()) << i;
    // Eight steps back from 70000 put the read position at 69992.
    EXPECT_EQ(reader_.get(), big[70000 - 8]);

    ASSERT_TRUE(reader_.open("thumb\\X.JPG").good());
    // A failed unget sets badbit, which fail() reports too; the open that follows has to clear it
    // and start again from the member's first byte.
    EXPECT_TRUE(reader_.unget().fail()) << "no byte of the earlier member remains";
    ASSERT_TRUE(reader_.open("thumb\\x.jpg").good());
    std::string text;
    EXPECT_TRUE(reader_.readString(text, thumb.size()));
    EXPECT_EQ(text, thumb);
    reader_.closeEntry();
    EXPECT_TRUE(reader_.good());

    // big.bin was left partly read above; selecting it again starts from byte 0, not from 70000.
    ASSERT_TRUE(reader_.open("big.bin").good());
    EXPECT_TRUE(reader_.readString(text, big.size()));
    EXPECT_EQ(text, big);
}

// Reads of any size, from the get area, straight into the caller's memory or across both, give a
// member's bytes in order, keep its last 8 bytes as putback, and leave it to finish whole.
TEST(ZipReaderReadsTest, AnyMixOfReadSizesGivesTheBytesAndThePutback) {
    const std::string data = pattern(600000, 'k');
    std::stringstream memory;
    {
        auto stream = newZipStreamCpp(static_cast<std::ostream*>(&memory));
        ASSERT_TRUE(writeArchive(stream.get(), {{"stored.bin", 0, data}, {"deflated.bin", 8, data}}));
    }
    const std::string bytes = memory.str();
    // Each plan is a list of read sizes around the 65536-byte get area: 65535 is one below it and
    // 65537 one above. The first four add up to exactly 600000; the last two ask for more than is
    // left, so their final read comes up short. In {5, 3, 700000} it gets 599992.
    const std::vector<std::vector<size_t>> plans = {{600000},           {1, 599999},
                                                    {70000, 3, 529997}, {65535, 65537, 2, 468926},
                                                    {5, 3, 700000},     {300000, 4, 7, 400000}};
    for (const char* name : {"stored.bin", "deflated.bin"}) {
        for (size_t p = 0; p < plans.size(); ++p) {
            SCOPED_TRACE(std::string(name) + " plan " + std::to_string(p));
            std::istringstream in(bytes);
            ZipReader reader;
            ASSERT_TRUE(reader.openArchive(in));
            ASSERT_TRUE(reader.open(name).good());
            size_t at = 0;
            for (const size_t step : plans[p]) {
                std::string part(step, '\0');
                reader.read(&part[0], std::streamsize(step));
                const size_t got = size_t(reader.gcount());
                ASSERT_EQ(got, std::min(step, data.size() - at));
                ASSERT_EQ(part.substr(0, got), data.substr(at, got));
                at += got;
                // A short read leaves failbit set, and unget does nothing but fail while it is.
                reader.clear();
                // Early on fewer than 8 bytes have been read: the plan starting with 5 can step
                // back 5 bytes after its first read and 8 after its second.
                const size_t back = std::min<size_t>(ZipReader_buffer::kPutback, at);
                for (size_t i = 0; i < back; ++i)
                    ASSERT_TRUE(reader.unget().good()) << i;
                std::string again(back, '\0');
                // Reading the returned bytes again also brings the position back to `at`, where
                // the next step has to begin.
                reader.read(&again[0], std::streamsize(back));
                ASSERT_EQ(again, data.substr(at - back, back));
            }
            // The CRC must match even after the steps back, so putback must not disturb the count
            // or checksum of the member's bytes.
            EXPECT_TRUE(reader.finishEntry());
        }
    }
}

TEST_F(ZipReaderTest, CloseAndReopenWithAnotherArchive) {
    EXPECT_TRUE(reader_.close());
    // With no archive open, close() has nothing to close and says so by returning false.
    EXPECT_FALSE(reader_.close());
    EXPECT_EQ(reader_.entrySize("big.bin"), 0u);
    EXPECT_TRUE(reader_.open("big.bin").fail());
    EXPECT_FALSE(reader_.openArchive(path_ + ".missing"));

    std::stringstream memory;
    auto stream = newZipStreamCpp(static_cast<std::ostream*>(&memory));
    ASSERT_TRUE(writeArchive(stream.get(), {{"only.txt", 8, "in memory"}}));
    // The same reader takes another archive after a close and a failed open, this time through the
    // overload for input streams.
    ASSERT_TRUE(reader_.openArchive(memory));
    EXPECT_EQ(reader_.entrySize("doc.xml"), 0u) << "the first archive's index is gone";
    std::string text;
    ASSERT_TRUE(reader_.open("ONLY.txt").good());
    EXPECT_TRUE(reader_.readString(text, 9));
    EXPECT_EQ(text, "in memory");
}

TEST(ZipReaderDamageTest, CrcMismatchFailsTheMembersRead) {
    std::stringstream memory;
    {
        auto stream = newZipStreamCpp(static_cast<std::ostream*>(&memory));
        ASSERT_TRUE(writeArchive(stream.get(), {{"a.bin", 0, pattern(100000, 'a')}, {"b.txt", 0, "fine"}}));
    }
    std::string bytes = memory.str();
    // The member is stored, so one flipped bit changes neither its length nor how it expands; the
    // CRC alone reveals it.
    bytes[50 + 5 + 99990] ^= 1;  // a byte near the end of a.bin's stored data
    std::istringstream in(bytes);
    ZipReader reader;
    ASSERT_TRUE(reader.openArchive(in));
    std::string text;
    ASSERT_TRUE(reader.open("a.bin").good());
    // The mismatch already shows while reading: the read falls short of the full size instead of
    // handing over all the bytes and leaving the verdict to closeEntry.
    EXPECT_FALSE(reader.readString(text, 100000));
    EXPECT_LT(text.size(), 100000u);
    reader.closeEntry();
    EXPECT_TRUE(reader.fail());

    // Damage to one member does not carry over: opening the next clears the failure, and its own
    // CRC decides.
    ASSERT_TRUE(reader.open("b.txt").good());
    EXPECT_TRUE(reader.readString(text, 4));
    EXPECT_EQ(text, "fine");
    reader.closeEntry();
    EXPECT_TRUE(reader.good());
}

// Writes v with its low byte first, as zip headers store numbers: 60000 (0xEA60) becomes 60 EA 00
// 00 in hex. The four bytes from `at` must already exist.
void set32(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        s[at + i] = char(v >> (8 * i));
}

// A member whose stated size is larger than its data: one beyond what the data could expand to is
// refused when the archive opens; one within it reads what arrives, not its stated size, and
// finishing it reports the shortfall.
TEST(ZipReaderDamageTest, FalseLargeSizesAreRefusedOrNotAllocated) {
    std::stringstream memory;
    {
        auto stream = newZipStreamCpp(static_cast<std::ostream*>(&memory));
        ASSERT_TRUE(writeArchive(stream.get(), {{"a.bin", 8, "tiny"}}));
    }
    const std::string bytes = memory.str();
    // The end record closes the archive and, without a comment, holds the directory's offset in
    // the four bytes starting 6 from the end. The low two are enough for an archive this small.
    const size_t directory = uint8_t(bytes[bytes.size() - 6]) | uint8_t(bytes[bytes.size() - 5]) << 8;
    for (uint32_t stated : {0xFFFFFFF0u, 60000u}) {
        std::string damaged = bytes;
        // The uncompressed size stands at offset 22 of the member's local header and at offset 24
        // of its directory entry. Both are changed so that they agree with each other.
        set32(damaged, 22, stated);
        set32(damaged, directory + 24, stated);
        std::istringstream in(damaged);
        ZipReader reader;
        if (stated > 60000u) {
            EXPECT_FALSE(reader.openArchive(in));
            EXPECT_EQ(reader.error(), "member a.bin is damaged");
            continue;
        }
        ASSERT_TRUE(reader.openArchive(in));
        ASSERT_EQ(reader.entrySize("a.bin"), stated);
        ASSERT_TRUE(reader.open("a.bin").good());
        std::string text;
        EXPECT_FALSE(reader.readString(text, reader.entrySize("a.bin")));
        EXPECT_EQ(text, "tiny");
        // The CRC field was left alone and still fits the four bytes, so it is the missing length
        // that makes this false.
        EXPECT_FALSE(reader.finishEntry());
    }
}

// A doc.xml's text may be 48 times its stored bytes plus 64 MiB, a margin over the most any real
// document needs, and not a byte more. Blanks between elements, which the tree does not keep, are set to the
// bound by rounds of writing and measuring: deflate's output for them moves by a byte now and then, either
// way, so each round also pads the first tag by one more blank until a length and the next one
// store alike.
TEST(ReadXmlMemberTest, TextUpToItsBoundOpensAndOneByteMoreIsTooLarge) {
    const std::string tail = "<b/></a>";
    // Builds a document of exactly `length` bytes whatever `pad` is: blanks added to the tag are
    // taken from those between the elements. `length` must be at least 11 + pad, or the
    // subtraction below wraps around.
    const auto archive = [&](size_t length, size_t pad) {
        const std::string head = "<a" + std::string(pad, ' ') + ">";
        std::stringstream memory;
        auto stream = newZipStreamCpp(static_cast<std::ostream*>(&memory));
        ZipArchive zip;
        zip.openForWrite(stream.get());
        const std::string piece(size_t(1) << 20, ' ');
        bool written =
            zip.beginEntry("doc.xml", 8, 6) && zip.writeData(head.data(), head.size()) == head.size();
        for (size_t left = length - head.size() - tail.size(); written && left > 0;) {
            const size_t n = std::min(left, piece.size());
            written = zip.writeData(piece.data(), n) == n;
            left -= n;
        }
        written = written && zip.writeData(tail.data(), tail.size()) == tail.size() && zip.finish();
        EXPECT_TRUE(written);
        return memory.str();
    };
    const auto stored = [](const std::string& bytes) {
        std::istringstream in(bytes);
        ZipReader zip;
        return zip.openArchive(in) ? zip.storedSize("doc.xml") : 0;
    };
    const uint64_t perStoredByte = 48, slack = uint64_t(64) << 20;
    // A starting guess: the stored size of a text as long as the slack alone.
    uint64_t storedBytes = stored(archive(slack, 0));
    std::string fits, over;
    for (size_t round = 0;; ++round) {
        ASSERT_LT(round, 32u) << "no length meets the bound";
        // The bound depends on the stored size, which depends on the length, so the loop seeks a
        // length that agrees with itself. If 1000 bytes were stored, it would be 48 * 1000 +
        // 67108864 = 67156864.
        const size_t length = size_t(perStoredByte * storedBytes + slack);
        fits = archive(length, round);
        over = archive(length + 1, round);
        const uint64_t s = stored(fits);
        // Both texts must store in the same number of bytes. If the longer one took a byte more,
        // its bound would rise by 48 and it would fit.
        if (s == storedBytes && stored(over) == s)
            break;
        storedBytes = s;
    }
    const struct {
        const std::string* bytes;
        const char* refusal;
    } cases[] = {{&fits, ""}, {&over, "doc.xml is too large"}};
    for (const auto& c : cases) {
        std::istringstream in(*c.bytes);
        ZipReader zip;
        ASSERT_TRUE(zip.openArchive(in));
        XMLDocument doc;
        // The size limit of 1 GiB lies far above both lengths, so the refusal comes from the text
        // bound and not from the stated size.
        EXPECT_EQ(readXmlMember(zip, "doc.xml", uint64_t(1) << 30, doc), c.refusal);
    }
}

TEST(AddFileEntryTest, FirstBytesOfANameStay) {
    std::map<std::string, std::string> files;
    EXPECT_TRUE(addFileEntry(files, "model.ply", "first"));
    // Names here are compared exactly, unlike a ZipReader's members, so the two spellings are
    // separate entries.
    EXPECT_TRUE(addFileEntry(files, "Model.ply", "other case"));
    EXPECT_FALSE(addFileEntry(files, "model.ply", "second"));
    EXPECT_EQ(files.at("model.ply"), "first");
    EXPECT_EQ(files.size(), 2u);
}

}  // namespace
