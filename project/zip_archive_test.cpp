/*
 * Exercises ZipArchive from both sides: members are written to a file or a memory stream, then the
 * raw bytes are checked against the zip layout and read back through the class, python3 or unzip.
 * Small little-endian helpers read and patch header fields at fixed offsets, so a test can find a
 * record, alter it and see how the reader reacts. Reading is condensed into one word per entry,
 * which lets a whole archive's outcome be compared as a single string. The damage tests start from
 * one shared three-member archive, and their offsets rely on its order and its five-letter names.
 */
#include "project/zip_archive.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Edge sizes are derived from the class's own constant, so they keep straddling the buffer if its
// capacity changes.
constexpr uint64_t kCapacity = ZipArchive::kBufferCapacity;

// The method is the number stored in zip headers: 0 stored, 8 deflate, 12 bzip2. The data is the
// uncompressed content, so expected sizes and CRCs come straight from it.
struct Member {
    std::string name;
    int method;
    std::string data;
};

// Zip fields are little-endian. Each char passes through uint8_t first because a signed char
// holding 0xFF would extend to all ones and spoil the high byte. The index is not checked, so
// callers must know that both bytes exist.
uint16_t get16(const std::string& s, size_t at) {
    return uint16_t(uint8_t(s[at]) | (uint8_t(s[at + 1]) << 8));
}
// The bytes 50 4B 03 04 give 0x4B50 and 0x0403, joined to 0x04034B50, the local header signature.
// The high half is widened before the shift because a promoted int would overflow from 0x8000
// upward.
uint32_t get32(const std::string& s, size_t at) {
    return get16(s, at) | (uint32_t(get16(s, at + 2)) << 16);
}
uint64_t get64(const std::string& s, size_t at) {
    return get32(s, at) | (uint64_t(get32(s, at + 4)) << 32);
}
// Overwrites two bytes in place and does not grow the string, so the field must already exist.
// set32 and set64 build on this, low half first.
void set16(std::string& s, size_t at, uint16_t v) {
    s[at] = char(v);
    s[at + 1] = char(v >> 8);
}
void set32(std::string& s, size_t at, uint32_t v) {
    set16(s, at, uint16_t(v));
    set16(s, at + 2, uint16_t(v >> 16));
}
void set64(std::string& s, size_t at, uint64_t v) {
    set32(s, at, uint32_t(v));
    set32(s, at + 4, uint32_t(v >> 32));
}

// crc32 with a null buffer returns zlib's starting value, and crc32_z takes a size_t length, so
// large members need no splitting.
uint32_t crcOf(const std::string& data) {
    return uint32_t(crc32_z(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(data.data()), data.size()));
}

// The same seed gives the same bytes on every run, so a failure can be repeated.
std::string randomBytes(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    std::string s(size, '\0');
    for (size_t i = 0; i < size; i += 4) {
        const uint32_t v = random();
        // The last copy is clipped to what remains: a size of 10 takes 4, 4 and then 2 bytes. A
        // size of 0 never enters the loop.
        std::memcpy(&s[i], &v, std::min<size_t>(4, size - i));
    }
    return s;
}

// Repetitive lines with changing numbers give the codecs something to compress, unlike
// randomBytes.
std::string textBytes(size_t size) {
    std::string s;
    for (int line = 0; s.size() < size; ++line)
        s += "<camera id=\"" + std::to_string(line) + "\" label=\"IMG_" + std::to_string(line * 7) +
             ".JPG\"/>\n";
    // The loop ends at or past the wanted size, so this can only cut, usually in the middle of a
    // line.
    s.resize(size);
    return s;
}

// Entries are not closed here: the next beginEntry, or finish for the last one, has to complete
// the entry before it. The first refusal returns false without finishing the archive. The stream
// belongs to the caller and must outlive the call.
bool writeMembers(ZipStream* stream, const std::vector<Member>& members) {
    ZipArchive archive;
    archive.openForWrite(stream);
    for (const Member& m : members) {
        if (!archive.beginEntry(m.name.c_str(), m.method, 6) ||
            archive.writeData(m.data.data(), m.data.size()) != m.data.size())
            return false;
    }
    return archive.finish();
}

// A failed write is recorded as a test failure, but the bytes produced so far are still returned
// and the caller carries on.
std::string archiveInMemory(const std::vector<Member>& members) {
    std::ostringstream out;
    auto stream = newZipStreamCpp(static_cast<std::ostream*>(&out));
    EXPECT_TRUE(writeMembers(stream.get(), members));
    return out.str();
}

// Reads every entry: "ok" for the right bytes with a true close verdict,
// "info" when its sizes are refused, "open" when it does not open, "crc" when
// the close verdict is false, "short"/"diff" for missing or wrong bytes.
std::string readAll(ZipArchive& archive, const std::vector<Member>& members, uint64_t chunk = 4093) {
    std::string summary;
    for (uint64_t i = 0; i < archive.entryCount(); ++i) {
        if (!summary.empty())
            summary += ' ';
        ZipEntryInfo info;
        // A refused entry adds its word and the loop moves on, so the summary also shows whether
        // the entries after a damaged one stay readable.
        if (!archive.entryInfo(i, info)) {
            summary += "info";
            continue;
        }
        if (!archive.openEntry(i)) {
            summary += "open";
            continue;
        }
        std::string data;
        std::string piece(chunk, '\0');
        // readData gives 0 at the end of the data and also when decoding stops early, so the loop
        // alone cannot tell these apart. The close verdict and the size comparison below do that.
        while (uint64_t n = archive.readData(&piece[0], chunk))
            data.append(piece, 0, n);
        // The verdict is tested before the length, so "crc" wins over "short". A "short" therefore
        // means that closing returned true although bytes were missing, as in the damaged deflate
        // case below.
        const bool verdict = archive.closeEntry();
        // An entry past the expected list gets a null pointer and reports "entry?", so a surplus
        // entry cannot go unnoticed.
        const Member* expected = i < members.size() ? &members[i] : nullptr;
        if (!verdict)
            summary += "crc";
        else if (!expected || info.name != expected->name || info.uncompressedSize != expected->data.size())
            summary += "entry?";
        else if (data.size() != expected->data.size())
            summary += "short";
        else
            summary += data == expected->data ? "ok" : "diff";
    }
    return summary;
}

// The input and the stream are declared before the archive, so they are destroyed after it and its
// stream pointer stays valid throughout.
std::string summarize(const std::string& bytes, const std::vector<Member>& members) {
    std::istringstream in(bytes);
    auto stream = newZipStreamCpp(static_cast<std::istream*>(&in));
    ZipArchive archive;
    if (!archive.openForRead(stream.get()))
        return "refused";
    return readAll(archive, members);
}

// Captures standard output alone; callers add 2>&1 when error text matters. A nonzero status is
// appended, so a command that fails silently still differs from an expected empty string. The
// number is pclose's wait status, in which exit code 1 shows as 256.
std::string run(const std::string& command) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return "popen failed";
    char buffer[4096];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe))
        output.append(buffer, n);
    const int status = pclose(pipe);
    return status == 0 ? output : output + "\nexit status " + std::to_string(status);
}

// Binary mode keeps every byte at its offset. A file that cannot be opened yields an empty string.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Gives each test a file path and deletes the file afterwards. The process id keeps test processes
// running side by side apart; tests within one process use the same path in turn.
class ZipArchiveFileTest : public testing::Test {
protected:
    void SetUp() override { path_ = testing::TempDir() + "zip_archive_" + std::to_string(getpid()) + ".zip"; }
    void TearDown() override { std::remove(path_.c_str()); }

    // Python's zipfile checks each CRC as it reads; it lists name, size and CRC.
    std::string pythonListing() {
        return run(
            "/usr/bin/python3 -c 'import sys, zipfile, zlib\n"
            "z = zipfile.ZipFile(sys.argv[1])\n"
            "for i in z.infolist():\n"
            "    d = z.read(i)\n"
            "    print(i.filename, len(d), \"%08x\" % zlib.crc32(d))' " +
            path_);
    }

    std::string path_;
};

// Every local header holds the final CRC and sizes, no data descriptor.
void checkLocalHeaders(const std::string& file, const std::vector<Member>& members) {
    // Headers are found by walking from one entry to the next, so a wrong size in one header makes
    // the next signature check fail.
    size_t at = 0;
    for (const Member& m : members) {
        SCOPED_TRACE(m.name);
        // 30 bytes is the fixed part of a local header. The checks that later offsets depend on
        // are ASSERTs, which leave this function at once, though not the test that called it.
        ASSERT_LE(at + 30, file.size());
        ASSERT_EQ(get32(file, at), 0x04034B50u);
        // Bit 3 of the flags would announce a data descriptor after the data.
        EXPECT_EQ(get16(file, at + 6) & 8, 0);
        EXPECT_EQ(get16(file, at + 8), m.method);
        EXPECT_EQ(get32(file, at + 14), crcOf(m.data));
        const size_t nameLength = get16(file, at + 26);
        // The extra field is 20 bytes: a 4-byte id and length, then two 8-byte sizes.
        ASSERT_EQ(get16(file, at + 28), 20);
        EXPECT_EQ(file.substr(at + 30, nameLength), m.name);
        uint64_t compressed = get32(file, at + 18);
        uint64_t uncompressed = get32(file, at + 22);
        // 0xFFFFFFFF marks sizes held in the Zip64 extra field. It starts at 30 + nameLength, so
        // past its 4-byte head the uncompressed size lies at 34 + nameLength and the compressed
        // size 8 bytes later.
        if (compressed == 0xFFFFFFFF) {
            uncompressed = get64(file, at + 34 + nameLength);
            compressed = get64(file, at + 42 + nameLength);
        }
        EXPECT_EQ(uncompressed, m.data.size());
        if (m.method == 0) {
            EXPECT_EQ(compressed, m.data.size());
        }
        // 50 is the 30-byte header plus the 20-byte extra field. A stored "a.txt" of 11 bytes
        // takes 50 + 5 + 11 = 66 bytes.
        at += 50 + nameLength + compressed;
    }
}

class ZipArchiveRoundTripTest : public ZipArchiveFileTest, public testing::WithParamInterface<int> {};

// Sizes around the 10 MiB buffer, with incompressible data so that deflate
// and bzip2 output crosses the buffer's edge too. bzip2 output of random data
// outgrows the buffer at either size, so bzip2, the slowest codec, takes only
// the larger one.
TEST_P(ZipArchiveRoundTripTest, MembersAtBufferEdgesRoundTripAndOtherToolsAcceptThem) {
    const int method = GetParam();
    // Covers an empty member, a single byte, and one size on each side of the buffer's capacity.
    std::vector<size_t> sizes = {0, 1, kCapacity - 4096, kCapacity + 1};
    if (method == 12)
        sizes.erase(sizes.begin() + 2);
    std::vector<Member> members;
    for (size_t size : sizes) {
        const std::string name = "m" + std::to_string(method) + "/size_" + std::to_string(size) + ".bin";
        // The seed mixes size and method, so members of different sizes do not share the same
        // leading bytes.
        members.push_back({name, method, randomBytes(size, uint32_t(size + method))});
    }
    members.push_back({"doc.xml", method, textBytes(300000)});
    {
        // The block ends the stream's life before the file is read back, so nothing below depends
        // on bytes it might still hold.
        auto stream = newZipStreamWin32(path_.c_str(), 1);
        ASSERT_NE(stream, nullptr);
        ASSERT_TRUE(writeMembers(stream.get(), members));
    }
    checkLocalHeaders(readFile(path_), members);

    auto stream = newZipStreamWin32(path_.c_str(), 0);
    ZipArchive archive;
    ASSERT_TRUE(archive.openForRead(stream.get()));
    ASSERT_EQ(archive.entryCount(), members.size());
    // One "ok" per member: five for stored and deflate, four for bzip2, which drops a size.
    std::string all = "ok";
    for (size_t i = 1; i < members.size(); ++i)
        all += " ok";
    // A chunk of 1 MiB plus 7 bytes divides neither the buffer nor the members evenly, so reads
    // end at uneven places.
    EXPECT_EQ(readAll(archive, members, (1 << 20) + 7), all);

    std::string expected;
    for (const Member& m : members) {
        // Eight hex digits and the terminating null.
        char crc[9];
        std::snprintf(crc, sizeof crc, "%08x", crcOf(m.data));
        expected += m.name + " " + std::to_string(m.data.size()) + " " + crc + "\n";
    }
    EXPECT_EQ(pythonListing(), expected);
    // With -tqq unzip tests every member and prints nothing when all pass, so any text or exit
    // status fails the comparison.
    EXPECT_EQ(run("unzip -tqq " + path_ + " 2>&1"), "");
}

INSTANTIATE_TEST_SUITE_P(Methods, ZipArchiveRoundTripTest, testing::Values(0, 8, 12),
                         [](const testing::TestParamInfo<int>& info) {
                             return info.param == 0 ? "Stored" : info.param == 8 ? "Deflate" : "Bzip2";
                         });

// 65,535 is 0xFFFF, the value that a 16-bit count field uses as its marker, and so the smallest
// count for which the writer must add the Zip64 records.
TEST_F(ZipArchiveFileTest, Entries65535GiveZip64EndRecordAndLocator) {
    std::vector<Member> members;
    for (int i = 0; i < 65535; ++i)
        members.push_back({"e" + std::to_string(i), 0, std::to_string(i * 3)});
    {
        auto stream = newZipStreamWin32(path_.c_str(), 1);
        ASSERT_TRUE(writeMembers(stream.get(), members));
    }
    const std::string file = readFile(path_);
    // Without an archive comment the end record is exactly the last 22 bytes. The 20-byte locator
    // stands right before it and the 56-byte Zip64 record before that.
    const size_t end = file.size() - 22;
    ASSERT_EQ(get32(file, end), 0x06054B50u);
    EXPECT_EQ(get16(file, end + 8), 0xFFFF);
    EXPECT_EQ(get16(file, end + 10), 0xFFFF);
    const size_t locator = end - 20;
    ASSERT_EQ(get32(file, locator), 0x07064B50u);
    const size_t zip64 = locator - 56;
    // The locator holds the Zip64 record's offset at byte 8 and the number of disks at byte 16.
    EXPECT_EQ(get64(file, locator + 8), zip64);
    EXPECT_EQ(get32(file, locator + 16), 1u);
    ASSERT_EQ(get32(file, zip64), 0x06064B50u);
    // Byte 24 is the entry count on this disk, 32 the total count, 40 the directory's size and 48
    // its offset.
    EXPECT_EQ(get64(file, zip64 + 24), 65535u);
    EXPECT_EQ(get64(file, zip64 + 32), 65535u);
    EXPECT_EQ(get64(file, zip64 + 40) + get64(file, zip64 + 48), zip64)
        << "directory ends at the Zip64 record";

    auto stream = newZipStreamWin32(path_.c_str(), 0);
    ZipArchive archive;
    ASSERT_TRUE(archive.openForRead(stream.get()));
    ASSERT_EQ(archive.entryCount(), 65535u);
    // The first, a middle and the last entry are opened in turn without closeEntry, so openEntry
    // must also work while an earlier entry is still open.
    for (uint64_t i : {0u, 40000u, 65534u}) {
        ZipEntryInfo info;
        ASSERT_TRUE(archive.entryInfo(i, info));
        EXPECT_EQ(info.name, members[i].name);
        ASSERT_TRUE(archive.openEntry(i));
        // The longest content is 65534 * 3 = 196602, six digits, so 16 bytes hold any entry in one
        // read.
        char data[16];
        const uint64_t n = archive.readData(data, sizeof data);
        EXPECT_EQ(std::string(data, n), members[i].data);
    }
    // testzip returns None when no member fails its CRC check.
    EXPECT_EQ(run("/usr/bin/python3 -c 'import sys, zipfile\n"
                  "z = zipfile.ZipFile(sys.argv[1])\n"
                  "print(len(z.infolist()), z.testzip())' " +
                  path_),
              "65535 None\n");
    EXPECT_EQ(run("unzip -tqq " + path_ + " 2>&1"), "");
}

// Exactly 65,535 entries fit the plain end record, whose count then reads 0xFFFF with no zip64
// record behind it, as other tools write them.
TEST_F(ZipArchiveFileTest, PlainArchiveOf65535EntriesOpens) {
    // The script prints nothing on success, so empty output shows that the archive was written.
    ASSERT_EQ(run("/usr/bin/python3 -c 'import sys, zipfile\n"
                  "with zipfile.ZipFile(sys.argv[1], \"w\") as z:\n"
                  "    for i in range(65535): z.writestr(\"e%d\" % i, str(i * 3))' " +
                  path_),
              "");
    const std::string file = readFile(path_);
    const size_t end = file.size() - 22;
    ASSERT_EQ(get32(file, end), 0x06054B50u);
    ASSERT_EQ(get16(file, end + 10), 0xFFFF);
    // If there were a locator, it would occupy the 20 bytes before the end record.
    ASSERT_NE(get32(file, end - 20), 0x07064B50u) << "no zip64 locator";

    auto stream = newZipStreamWin32(path_.c_str(), 0);
    ZipArchive archive;
    ASSERT_TRUE(archive.openForRead(stream.get()));
    ASSERT_EQ(archive.entryCount(), 65535u);
    // The last index shows that the marker value was taken as a real count and the directory was
    // read to its end.
    for (uint64_t i : {0u, 65534u}) {
        ZipEntryInfo info;
        ASSERT_TRUE(archive.entryInfo(i, info));
        EXPECT_EQ(info.name, "e" + std::to_string(i));
        ASSERT_TRUE(archive.openEntry(i));
        char data[16];
        const uint64_t n = archive.readData(data, sizeof data);
        EXPECT_EQ(std::string(data, n), std::to_string(i * 3));
    }
}

// Counts the writes that reach the stream.
class CountingStream : public ZipStream {
public:
    // This stream serves writing alone, so reads report no data.
    uint64_t read(void*, uint64_t) override { return 0; }
    uint64_t write(const void* bytes, uint64_t count) override {
        // Counts calls and not bytes, which is what the buffering test needs.
        ++writes;
        return inner.write(bytes, count);
    }
    int64_t tell() override { return inner.tell(); }
    bool seek(int64_t offset, int origin) override { return inner.seek(offset, origin); }

    std::ostringstream out;
    // inner is given the address of out, so out must be declared first: it is then constructed
    // before inner and destroyed after it.
    ZipStreamCpp inner{static_cast<std::ostream*>(&out)};
    int writes = 0;
};

TEST(ZipArchiveTest, SmallEntryIsWrittenWholeAtCloseAndBigOneRewritesItsHeader) {
    CountingStream stream;
    ZipArchive archive;
    ASSERT_TRUE(archive.openForWrite(&stream));
    // A null name is accepted and stored as "-", which the member list below expects.
    ASSERT_TRUE(archive.beginEntry(nullptr, 8, 6));
    EXPECT_EQ(archive.writeData("hello", 5), 5u);
    // The five bytes stay in the archive's buffer until the entry is closed.
    EXPECT_EQ(stream.writes, 0);
    EXPECT_TRUE(archive.closeEntry());
    EXPECT_EQ(stream.writes, 1) << "header and data in one write";

    // The 53 header bytes and kCapacity + 10 data bytes exceed one buffer but not two, so
    // writeData causes a single further write and leaves the rest for closeEntry.
    const std::string big = randomBytes(kCapacity + 10, 7);
    ASSERT_TRUE(archive.beginEntry("big", 0, 0));
    EXPECT_EQ(archive.writeData(big.data(), big.size()), big.size());
    EXPECT_EQ(stream.writes, 2) << "the full buffer, placeholder header included";
    EXPECT_TRUE(archive.closeEntry());
    EXPECT_TRUE(archive.finish());

    const std::vector<Member> members = {{"-", 8, "hello"}, {"big", 0, big}};
    // Matching CRC and sizes for "big" show that its placeholder header was filled in after its
    // first part had already gone out.
    checkLocalHeaders(stream.out.str(), members);
    EXPECT_EQ(summarize(stream.out.str(), members), "ok ok");
}

TEST(ZipArchiveTest, BeginEntryRefusesUnknownMethodsPasswordsAndOverlongNames) {
    std::ostringstream out;
    auto stream = newZipStreamCpp(static_cast<std::ostream*>(&out));
    ZipArchive archive;
    archive.openForWrite(stream.get());
    EXPECT_FALSE(archive.beginEntry("a", 9, 6));
    EXPECT_FALSE(archive.beginEntry("a", 0, 6, "secret"));
    // 70,000 characters do not fit the header's 16-bit name length, whose largest value is 65,535.
    EXPECT_FALSE(archive.beginEntry(std::string(70000, 'n').c_str(), 0, 6));
    EXPECT_FALSE(archive.beginEntry("a", 12, 0)) << "bzip2 block size 0 is invalid";
    EXPECT_EQ(archive.writeData("x", 1), 0u) << "no entry is open";
    EXPECT_TRUE(archive.beginEntry("a", 0, 6));
    EXPECT_TRUE(archive.finish());
    // A single "ok" shows that the refused calls left no entries behind, since each extra one
    // would add a word.
    EXPECT_EQ(summarize(out.str(), {{"a", 0, ""}}), "ok");
}

// ------------------------------------------------------------ damaged input

const std::vector<Member>& baseMembers() {
    // One member per method, built once and shared. The cases below address them by index: 0
    // stored, 1 deflate, 2 bzip2.
    static const std::vector<Member> members = {
        {"a.txt", 0, "hello world"},
        {"b.xml", 8, textBytes(5000)},
        {"c.bin", 12, textBytes(3000)},
    };
    return members;
}

// Holds only while the archive has no comment, so a mutation must patch the end record before it
// appends one.
size_t endRecord(const std::string& s) {
    return s.size() - 22;
}
// Reads the 32-bit offset from the end record, so it does not apply once toZip64 has saturated
// that field or leading bytes have shifted the archive.
size_t directoryStart(const std::string& s) {
    return get32(s, endRecord(s) + 16);
}
// Directory records vary in length: 46 fixed bytes, then name, extra field and comment, whose
// lengths stand at bytes 28, 30 and 32. Reaching record 2 means stepping over records 0 and 1.
size_t centralHeader(const std::string& s, int index) {
    size_t at = directoryStart(s);
    for (int i = 0; i < index; ++i)
        at += 46 + get16(s, at + 28) + get16(s, at + 30) + get16(s, at + 32);
    return at;
}
// Byte 42 of a directory record holds the offset of the member's local header.
size_t localHeader(const std::string& s, int index) {
    return get32(s, centralHeader(s, index) + 42);
}

// Recasts the archive in Zip64 form: Zip64 end record and locator in front of
// an end record whose fields are saturated.
void toZip64(std::string& s) {
    // Needs an archive without a comment. The new record takes the old end record's place, which
    // is why the locator below points to this offset.
    const size_t end = endRecord(s);
    std::string record(56, '\0');
    set32(record, 0, 0x06064B50);
    // The stated size leaves out the 4-byte signature and this 8-byte field itself: 56 - 12 = 44.
    set64(record, 4, 44);
    // 45 stands for version 4.5 of the format, the one that Zip64 requires.
    set16(record, 12, 45);
    set16(record, 14, 45);
    set64(record, 24, get16(s, end + 10));
    set64(record, 32, get16(s, end + 10));
    set64(record, 40, get32(s, end + 12));
    set64(record, 48, get32(s, end + 16));
    std::string locator(20, '\0');
    set32(locator, 0, 0x07064B50);
    set64(locator, 8, end);
    set32(locator, 16, 1);
    // The saturated fields send the reader to the Zip64 record. The real values were copied from s
    // before this point.
    std::string tail = s.substr(end);
    set16(tail, 8, 0xFFFF);
    set16(tail, 10, 0xFFFF);
    set32(tail, 12, 0xFFFFFFFF);
    set32(tail, 16, 0xFFFFFFFF);
    s = s.substr(0, end) + record + locator + tail;
}

// Drops the last n bytes of the directory and shrinks its stated size to match.
std::function<void(std::string&)> cutDirectory(uint32_t n) {
    // The size field shrinks with the bytes, so the end record still agrees with the file and the
    // fault has to be found in the records. A cut of 1 leaves "c.bi"; a cut of 10 takes the name
    // and 5 bytes of the fixed header.
    return [n](std::string& s) {
        const size_t end = endRecord(s);
        std::string tail = s.substr(end);
        set32(tail, 12, get32(tail, 12) - n);
        s = s.substr(0, end - n) + tail;
    };
}

TEST(ZipArchiveTest, DamagedArchives) {
    using Mutation = std::function<void(std::string&)>;
    // Each case names a change and the summary it must give, one word per member, or "refused" for
    // the whole archive. Offsets such as 50 + 5 + 3 skip header, extra field and name to reach the
    // fourth data byte, the first "l" of "hello world", which the flip turns into "L".
    const struct {
        const char* label;
        Mutation mutate;
        const char* expected;
    } cases[] = {
        {"intact", [](std::string&) {}, "ok ok ok"},
        {"leading junk shifts every offset", [](std::string& s) { s = std::string(1000, 'J') + s; },
         "ok ok ok"},
        {"archive comment",
         [](std::string& s) {
             // The comment length, 7, is set before the text is appended, because endRecord finds
             // the record only while it is last.
             set16(s, endRecord(s) + 20, 7);
             s += "comment";
         },
         "ok ok ok"},
        {"end record alone at offset 0", [](std::string& s) { s = archiveInMemory({}); }, "refused"},
        {"end record beyond the comment scan",
         [](std::string& s) {
             // The longest comment the field allows puts the record 22 + 65,535 = 65,557 bytes
             // before the end of the file.
             set16(s, endRecord(s) + 20, 0xFFFF);
             s += std::string(0xFFFF, 'c');
         },
         "refused"},
        {"nonzero disk number", [](std::string& s) { set16(s, endRecord(s) + 4, 1); }, "refused"},
        {"nonzero directory disk", [](std::string& s) { set16(s, endRecord(s) + 6, 1); }, "refused"},
        {"entry counts differ", [](std::string& s) { set16(s, endRecord(s) + 8, 2); }, "refused"},
        {"directory size beyond the file", [](std::string& s) { set32(s, endRecord(s) + 12, 0x7FFFFFF0); },
         "refused"},
        {"directory offset beyond the file", [](std::string& s) { set32(s, endRecord(s) + 16, 0x7FFFFFF0); },
         "refused"},
        // A damaged directory entry refuses the whole archive rather than hiding the entries after it.
        {"damaged directory entry", [](std::string& s) { set32(s, centralHeader(s, 2), 0x12345678); },
         "refused"},
        // The last record is 46 fixed bytes and the 5-byte name "c.bin".
        {"directory cut inside the last name by 1", cutDirectory(1), "refused"},
        {"directory cut inside the last name by 3", cutDirectory(3), "refused"},
        {"directory cut inside the last fixed header", cutDirectory(10), "refused"},
        {"more entries stated than present",
         [](std::string& s) {
             // Both counts change together, so the check that they agree passes and the refusal
             // must come from the missing records.
             set16(s, endRecord(s) + 8, 9);
             set16(s, endRecord(s) + 10, 9);
         },
         "refused"},
        {"fewer entries stated than present",
         [](std::string& s) {
             // Here the counts agree too, and it is the directory bytes left over after two
             // records that give the archive away.
             set16(s, endRecord(s) + 8, 2);
             set16(s, endRecord(s) + 10, 2);
         },
         "refused"},
        {"unknown method",
         [](std::string& s) {
             // Local and central headers get the same number, so they still match. The entry's
             // info remains available, and opening it is what fails.
             set16(s, centralHeader(s, 1) + 10, 99);
             set16(s, localHeader(s, 1) + 8, 99);
         },
         "ok open ok"},
        {"local method differs", [](std::string& s) { set16(s, localHeader(s, 1) + 8, 0); }, "ok open ok"},
        {"local CRC differs", [](std::string& s) { set32(s, localHeader(s, 0) + 14, 1); }, "open ok ok"},
        {"local size differs", [](std::string& s) { set32(s, localHeader(s, 2) + 22, 1); }, "ok ok open"},
        {"local name length differs", [](std::string& s) { set16(s, localHeader(s, 0) + 26, 4); },
         "open ok ok"},
        {"data descriptor flag skips CRC and size checks",
         [](std::string& s) {
             // With bit 3 set, the local CRC and sizes are not compared, so the wrong values below
             // do no harm and the directory's values are used.
             set16(s, localHeader(s, 0) + 6, 8);
             set32(s, localHeader(s, 0) + 14, 1);
             set32(s, localHeader(s, 0) + 18, 0);
         },
         "ok ok ok"},
        {"local extra field runs into the directory",
         [](std::string& s) { set16(s, localHeader(s, 2) + 28, 0xFFFF); }, "ok ok open"},
        // The last entry's data ends where the directory begins: one more extra
        // byte pushes its final byte into the directory.
        {"longer local extra field pushes the data into the directory",
         [](std::string& s) { set16(s, localHeader(s, 2) + 28, get16(s, localHeader(s, 2) + 28) + 1); },
         "ok ok open"},
        {"encrypted entry", [](std::string& s) { set16(s, localHeader(s, 0) + 6, 1); }, "open ok ok"},
        {"local header offset beyond the directory",
         [](std::string& s) { set32(s, centralHeader(s, 1) + 42, 0x7FFFFFF0); }, "ok info ok"},
        {"compressed size beyond the directory",
         [](std::string& s) { set32(s, centralHeader(s, 0) + 20, 0x10000000); }, "info ok ok"},
        {"saturated size without Zip64 field",
         [](std::string& s) { set32(s, centralHeader(s, 0) + 24, 0xFFFFFFFF); }, "info ok ok"},
        {"stored data damaged", [](std::string& s) { s[localHeader(s, 0) + 50 + 5 + 3] ^= 0x20; },
         "crc ok ok"},
        {"deflate data damaged", [](std::string& s) { s[localHeader(s, 1) + 50 + 5 + 40] ^= 0x55; },
         "ok short ok"},
        {"Zip64 form", toZip64, "ok ok ok"},
        {"Zip64 locator points past its end record",
         [](std::string& s) {
             toZip64(s);
             // The locator starts 42 bytes before the end. Its offset field is set to the file's
             // length, where no record can start.
             set64(s, s.size() - 22 - 20 + 8, s.size());
         },
         "refused"},
        {"Zip64 record counts differ",
         [](std::string& s) {
             toZip64(s);
             // The Zip64 record starts 98 bytes before the end. Its count for this disk becomes 2
             // while the total stays 3.
             set64(s, s.size() - 22 - 20 - 56 + 24, 2);
         },
         "refused"},
        {"Zip64 locator names two disks",
         [](std::string& s) {
             toZip64(s);
             set32(s, s.size() - 22 - 20 + 16, 2);
         },
         "refused"},
        {"Zip64 fields without a locator",
         [](std::string& s) {
             // Both counts read 0xFFFF while the directory holds three records. Without a locator
             // the value is taken literally, which works for PlainArchiveOf65535EntriesOpens but
             // not here.
             set16(s, endRecord(s) + 8, 0xFFFF);
             set16(s, endRecord(s) + 10, 0xFFFF);
         },
         "refused"},
        {"empty input", [](std::string& s) { s.clear(); }, "refused"},
    };
    const std::string base = archiveInMemory(baseMembers());
    for (const auto& c : cases) {
        // Each case works on its own copy, so changes do not add up.
        std::string bytes = base;
        c.mutate(bytes);
        EXPECT_EQ(summarize(bytes, baseMembers()), c.expected) << c.label;
    }
}

// bzip2 packs 8 MiB of zeros into a few dozen bytes, far past the expansion rule. A directory
// that stretches the member's compressed size over the next member's bytes passes the rule on the
// sizes, so the rule is held again while it inflates, against the bytes the decoder has taken.
TEST(ZipArchiveTest, BombPaddedToPassTheSizeRuleFailsWhileItInflates) {
    const std::vector<Member> members = {{"zeros.bin", 12, std::string(8 << 20, '\0')},
                                         {"pad.bin", 0, randomBytes(200000, 7)}};
    const std::string base = archiveInMemory(members);
    // As written, the first member is already refused by its sizes, before anything is decoded.
    EXPECT_EQ(summarize(base, members), "info ok");
    std::string padded = base;
    const size_t local = localHeader(padded, 0);
    const size_t data = local + 30 + get16(padded, local + 26) + get16(padded, local + 28);
    // The stretch covers the first member's data, the 57 header bytes of "pad.bin" and its 200,000
    // data bytes. 8,388,608 bytes over more than 200,057 is a ratio below 42.
    const uint32_t stretched = uint32_t(directoryStart(padded) - data);
    // Both headers get the same size, because an entry whose local sizes differ from the
    // directory's does not open.
    set32(padded, centralHeader(padded, 0) + 20, stretched);
    set32(padded, local + 18, stretched);
    // Decoding is stopped and closing returns false, while the second member, whose own records
    // are unchanged, still reads.
    EXPECT_EQ(summarize(padded, members), "crc ok");
}

TEST(ZipArchiveTest, PartlyReadEntryClosesTrueAndCommentIsKept) {
    std::string bytes = archiveInMemory(baseMembers());
    set16(bytes, endRecord(bytes) + 20, 5);
    bytes += "notes";
    std::istringstream in(bytes);
    auto stream = newZipStreamCpp(static_cast<std::istream*>(&in));
    ZipArchive archive;
    ASSERT_TRUE(archive.openForRead(stream.get()));
    EXPECT_EQ(archive.comment(), "notes");
    ASSERT_TRUE(archive.openEntry(1));
    char data[10];
    // Ten of 5,000 bytes are read. The CRC covers the whole member, so an early close gives no
    // verdict against it and returns true.
    EXPECT_EQ(archive.readData(data, sizeof data), sizeof data);
    EXPECT_TRUE(archive.closeEntry());
    // Three members have indexes 0 to 2, so 3 is the first one out of range.
    EXPECT_FALSE(archive.openEntry(3));
    ZipEntryInfo info;
    EXPECT_FALSE(archive.entryInfo(3, info));
}

}  // namespace
