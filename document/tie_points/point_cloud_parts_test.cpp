/*
 * Drives the three part classes through save, load and clone, and the PLY readers and writers
 * directly on streams, comparing results with headers and bodies built by hand. A typical path
 * saves a part into the temporary folder, checks the file byte for byte, then opens a second,
 * unloaded part on the same path and compares the records. Malformed input goes in as small edits
 * to one good header and body, so that a case differs from a loadable file in a single respect.
 * Stream buffers that cannot seek or that run out of room stand in for files where a real one
 * could not produce the condition.
 */
#include "document/tie_points/point_cloud_parts.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "document/concurrent_load_test_util.h"
#include "document/temp_folder_test_util.h"
#include "document/tie_points/point_cloud_ply.h"
#include "document/tie_points/point_cloud_test_scene.h"
#include "foundation/progress.h"

namespace {

namespace fs = std::filesystem;
using namespace point_cloud_test;

class PointCloudPartsTest : public TempFolderTest {
protected:
    // Yields an empty string when the file cannot be opened, so a missing file shows up as a
    // mismatch against the expected bytes and not as an error of its own.
    static std::string contents(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static void write(const std::string& file, const std::string& bytes) {
        // The stream is a temporary, destroyed at the end of the statement, so the bytes are
        // flushed and the file closed before the caller loads it. An existing file is truncated,
        // which lets a loop reuse one name.
        std::ofstream(file, std::ios::binary) << bytes;
    }

    // A part that stands for the file as the project reader makes it: path set, nothing loaded.
    template <class Part>
    static std::shared_ptr<Part> onDisk(const std::string& file) {
        auto part = std::make_shared<Part>();
        part->path() = file;
        // A new part starts out loaded and modified. Without this line load would take its early
        // return, reporting true with no records and without opening the file.
        part->setLoaded(false);
        part->setModified(false);
        return part;
    }
};

// The object's bytes in memory order, so the argument's type decides the length: bytesOf(2.5f)
// gives 4 bytes and bytesOf(2.5) gives 8. The order agrees with the little-endian bodies only on a
// little-endian machine.
template <class T>
std::string bytesOf(const T& value) {
    return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

// These three headers are compared with the writers' output character for character, so property
// names, types, order and line ends all count. The vertex count is fixed at 2, hence the tests
// that use them store two records.
const char kTracksHeader[] =
    "ply\nformat binary_little_endian 1.0\nelement vertex 2\n"
    "property uchar red\nproperty uchar green\nproperty uchar blue\nend_header\n";
const char kPointsHeader[] =
    "ply\nformat binary_little_endian 1.0\nelement vertex 2\n"
    "property float x\nproperty float y\nproperty float z\nproperty uint id\nend_header\n";
const char kProjectionsHeader[] =
    "ply\nformat binary_little_endian 1.0\nelement vertex 2\n"
    "property float x\nproperty float y\nproperty int id\nend_header\n";

TEST_F(PointCloudPartsTest, SaveThenLazyLoadReproducesTheRecords) {
    auto tracks = makeTracks(2);
    tracks->path() = path("cloud/tracks.ply");  // the last folder level is made
    ASSERT_TRUE(tracks->save(nullptr));
    // No FileTransaction is open here, so the step that clears the flag has already run when save
    // returns; inside one it would wait for the commit.
    EXPECT_FALSE(tracks->isModified());
    // The length 6 is given because the body starts with zero bytes, at which a plain C string
    // would end.
    EXPECT_EQ(contents(tracks->path()), kTracksHeader + std::string("\x00\x00\x00\x01\x02\x03", 6));

    // Only valid points reach the file; they come back valid and unselected.
    auto points = makePoints({point(1.5f, -2, 3, 7, PointCloud::Valid | PointCloud::Selected),
                              point(9, 9, 9, 8, PointCloud::Selected), point(4, 5, -6.25f, 0xFFFFFFF0u)});
    points->path() = path("cloud/points.ply");
    ASSERT_TRUE(points->save(nullptr));
    EXPECT_EQ(contents(points->path()), kPointsHeader + bytesOf(1.5f) + bytesOf(-2.0f) + bytesOf(3.0f) +
                                            bytesOf(uint32_t(7)) + bytesOf(4.0f) + bytesOf(5.0f) +
                                            bytesOf(-6.25f) + bytesOf(uint32_t(0xFFFFFFF0u)));

    auto projections = std::make_shared<PointCloud::Projections>();
    // The largest track index has the same four bytes as -1, which is how it fits a property
    // declared as int; the reload below must bring back 0xFFFFFFFF.
    projections->records() = {{10.5f, 20.25f, 3}, {-1, 2, 0xFFFFFFFFu}};
    projections->path() = path("cloud/p0.ply");
    ASSERT_TRUE(projections->save());
    EXPECT_EQ(contents(projections->path()), kProjectionsHeader + bytesOf(10.5f) + bytesOf(20.25f) +
                                                 bytesOf(uint32_t(3)) + bytesOf(-1.0f) + bytesOf(2.0f) +
                                                 bytesOf(uint32_t(0xFFFFFFFFu)));

    auto tracksBack = onDisk<PointCloud::Tracks>(tracks->path());
    tracksBack->setCount(2);
    EXPECT_EQ(tracksBack->recordCount(), 2u);  // the stored count until loaded
    ASSERT_TRUE(tracksBack->load(nullptr));
    EXPECT_TRUE(tracksBack->isLoaded());
    EXPECT_FALSE(tracksBack->isModified());
    ASSERT_EQ(tracksBack->records().size(), 2u);
    EXPECT_EQ(tracksBack->records()[1].green, 2);

    auto pointsBack = onDisk<PointCloud::Points>(points->path());
    ASSERT_TRUE(pointsBack->load(nullptr));
    ASSERT_EQ(pointsBack->records().size(), 2u);
    EXPECT_EQ(pointsBack->records()[0].x, 1.5f);
    EXPECT_EQ(pointsBack->records()[1].z, -6.25f);
    // The file has no flags property, so the reader sets the valid bit itself: the first point
    // went out valid and selected (3) and comes back as 1.
    EXPECT_EQ(flagsOf(*pointsBack), (std::vector<uint32_t>{1, 1}));
    EXPECT_EQ(tracksOf(*pointsBack), (std::vector<uint32_t>{7, 0xFFFFFFF0u}));

    auto projectionsBack = onDisk<PointCloud::Projections>(projections->path());
    ASSERT_TRUE(projectionsBack->load());
    ASSERT_EQ(projectionsBack->records().size(), 2u);
    EXPECT_EQ(projectionsBack->records()[0].y, 20.25f);
    EXPECT_EQ(tracksOf(*projectionsBack), (std::vector<uint32_t>{3, 0xFFFFFFFFu}));
}

TEST_F(PointCloudPartsTest, BadFilesFailAndLeaveThePartUnloaded) {
    // Two projection records of 12 bytes, 24 in all, with tracks 5 and 6.
    const std::string goodBody = bytesOf(1.0f) + bytesOf(2.0f) + bytesOf(uint32_t(5)) + bytesOf(3.0f) +
                                 bytesOf(4.0f) + bytesOf(uint32_t(6));
    struct Case {
        const char* what;
        std::string bytes;
    };
    const std::string header = kProjectionsHeader;
    // The text to replace must occur in the header: find would otherwise return npos and replace
    // would throw. Only the first occurrence changes.
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string text = header;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    // The length cases work from the 24-byte body: one byte short leaves 23, and a count of 3
    // would need 36. The count 18446744073709551615 is the largest 64-bit value, so multiplying it
    // by a record size overflows. Dropping the last 11 characters of the header removes exactly
    // the end_header line with its newline.
    const std::vector<Case> cases = {
        {"one byte short", header + goodBody.substr(0, goodBody.size() - 1)},
        {"count one more than the records", replaced("vertex 2", "vertex 3") + goodBody},
        {"count far beyond the file", replaced("vertex 2", "vertex 18446744073709551615") + goodBody},
        {"ascii format", replaced("binary_little_endian", "ascii") + goodBody},
        {"big-endian body one byte short",
         replaced("binary_little_endian", "binary_big_endian") + goodBody.substr(0, goodBody.size() - 1)},
        {"missing id", replaced("property int id\n", "property int other\n") + goodBody},
        {"unknown type", replaced("property int id", "property long id") + goodBody},
        {"list property", replaced("end_header", "property list uchar int refs\nend_header") + goodBody},
        {"negative count", replaced("vertex 2", "vertex -2") + goodBody},
        {"not a PLY", "plx\n" + goodBody},
        {"no end of header", header.substr(0, header.size() - 11)},
        {"endless header line", "ply\n" + std::string(5000, 'a')},
        {"empty file", ""},
    };
    for (const Case& c : cases) {
        const std::string file = path("bad.ply");
        write(file, c.bytes);
        auto part = onDisk<PointCloud::Projections>(file);
        // A failed load must leave no partly read records behind, since several of these files
        // hold at least one complete record before the damage.
        EXPECT_FALSE(part->load()) << c.what;
        EXPECT_FALSE(part->isLoaded()) << c.what;
        EXPECT_TRUE(part->records().empty()) << c.what;
    }

    // The same file with exactly its records loads; a failed part reads the file again later.
    auto part = onDisk<PointCloud::Projections>(path("late.ply"));
    // The failure leaves the loaded flag unset, so the next load gets past its early return and
    // opens the path again.
    EXPECT_FALSE(part->load());  // missing
    write(path("late.ply"), header + goodBody);
    ASSERT_TRUE(part->load());
    EXPECT_EQ(tracksOf(*part), (std::vector<uint32_t>{5, 6}));

    // The same records stored big-endian load as they are.
    std::string bigBody = goodBody;
    // All three fields are four bytes wide, so reversing the body in groups of four swaps every
    // field in place. The float 1.0, stored as 00 00 80 3F, becomes 3F 80 00 00.
    for (size_t i = 0; i < bigBody.size(); i += 4)
        std::reverse(bigBody.begin() + static_cast<std::ptrdiff_t>(i),
                     bigBody.begin() + static_cast<std::ptrdiff_t>(i + 4));
    write(path("big.ply"), replaced("binary_little_endian", "binary_big_endian") + bigBody);
    auto big = onDisk<PointCloud::Projections>(path("big.ply"));
    ASSERT_TRUE(big->load());
    EXPECT_EQ(tracksOf(*big), (std::vector<uint32_t>{5, 6}));
    EXPECT_EQ(big->records()[1].x, 3.0f);
}

// A stream that cannot seek, so that the readers cannot check the count in advance.
class ForwardOnly : public std::streambuf {
public:
    explicit ForwardOnly(std::string bytes) : bytes_(std::move(bytes)) {
        // The whole string is the get area. The base class's underflow reports the end once it is
        // used up, and its seekoff reports failure, which is what makes the stream forward-only.
        // The pointers lead into bytes_, so that string must not change afterwards.
        setg(&bytes_[0], &bytes_[0], &bytes_[0] + bytes_.size());
    }

private:
    std::string bytes_;
};

// The camera element takes 8 bytes to skip; a vertex then takes 19: id 2, y 8, flag 1, x 8.
// Reading at the wrong offset or in the wrong order would give other values than those checked.
// The lines end in CR LF at first and in a bare LF later, and both must be accepted.
TEST_F(PointCloudPartsTest, ReadersTakeOtherLayoutsAndFailOnShortReadsWithoutLength) {
    // Another element first, the properties in another order and of other types, an extra one.
    const std::string bytes =
        std::string("ply\r\nformat binary_little_endian 1.0\r\ncomment made elsewhere\r\n") +
        "element camera 1\nproperty double f\n"
        "element vertex 2\nproperty short id\nproperty double y\nproperty uchar flag\n"
        "property double x\nend_header\n" +
        bytesOf(0.5) + bytesOf(int16_t(-1)) + bytesOf(2.5) + '\x01' + bytesOf(-3.0) + bytesOf(int16_t(4)) +
        bytesOf(7.0) + '\0' + bytesOf(8.0);
    {
        std::istringstream in(bytes);
        PointCloud::Projections part;
        ASSERT_TRUE(readProjectionsPly(&part, in));
        ASSERT_EQ(part.records().size(), 2u);
        EXPECT_EQ(part.records()[0].track, 0xFFFFFFFFu);  // -1 wraps into the no-track value
        EXPECT_EQ(part.records()[0].x, -3.0f);
        EXPECT_EQ(part.records()[0].y, 2.5f);
        EXPECT_EQ(part.records()[1].track, 4u);
    }
    {
        // The same bytes without a known length must still load: being unable to check the count
        // beforehand is no reason to refuse.
        ForwardOnly buffer(bytes);
        std::istream in(&buffer);
        PointCloud::Projections part;
        EXPECT_TRUE(readProjectionsPly(&part, in));
    }
    {
        // The second vertex now has 18 of its 19 bytes. The first one is complete, yet the part
        // must end up empty, and the reader has to see to that itself because loadFrom is not
        // involved here.
        ForwardOnly buffer(bytes.substr(0, bytes.size() - 1));
        std::istream in(&buffer);
        PointCloud::Projections part;
        EXPECT_FALSE(readProjectionsPly(&part, in));
        EXPECT_TRUE(part.records().empty());
    }
    std::istringstream in(bytes);
    EXPECT_FALSE(readProjectionsPly(nullptr, in));

    // Points in doubles with an unsigned byte id come back as floats, valid.
    std::istringstream points(std::string("ply\nformat binary_little_endian 1.0\nelement vertex 1\n") +
                              "property uchar id\nproperty double z\nproperty double y\nproperty double x\n"
                              "end_header\n" +
                              '\xFE' + bytesOf(-0.5) + bytesOf(1e10) + bytesOf(0.25));
    PointCloud::Points part;
    // The id byte FE must be read as unsigned, giving track 254 and not -2. The properties come in
    // the order id, z, y, x, so the values have to be matched by name.
    ASSERT_TRUE(readPointsPly(&part, nullptr, points));
    ASSERT_EQ(part.records().size(), 1u);
    EXPECT_EQ(part.records()[0].x, 0.25f);
    EXPECT_EQ(part.records()[0].y, 1e10f);
    EXPECT_EQ(part.records()[0].z, -0.5f);
    EXPECT_EQ(part.records()[0].flags, 1u);
    EXPECT_EQ(part.records()[0].track, 254u);
}

// Text and big-endian bodies are read item by item through the elements before the vertices:
// items of no bytes there would run to billions without reading a byte, and are refused.
TEST_F(PointCloudPartsTest, ItemsOfNoBytesBeforeTheVerticesAreRefused) {
    for (const char* format : {"ascii", "binary_big_endian"}) {
        const std::string vertex = "element vertex 1\nproperty float x\nproperty float y\nproperty int id\n";
        // One vertex either way: three numbers as text, or 12 zero bytes for two floats and an
        // int.
        const std::string body = std::string(format) == "ascii" ? "1 2 3\n" : std::string(12, '\0');
        const std::string head = std::string("ply\nformat ") + format + " 1.0\n";
        {
            // An element without properties is acceptable while its count is 0, so it is the
            // number of empty items that gets the second header refused and not the empty element
            // as such.
            std::istringstream in(head + "element camera 0\n" + vertex + "end_header\n" + body);
            PointCloud::Projections part;
            EXPECT_TRUE(readProjectionsPly(&part, in)) << format;
            EXPECT_EQ(part.records().size(), 1u) << format;
        }
        std::istringstream in(head + "element camera 2147483647\n" + vertex + "end_header\n" + body);
        PointCloud::Projections part;
        EXPECT_FALSE(readProjectionsPly(&part, in)) << format;
        EXPECT_TRUE(part.records().empty()) << format;
    }
}

// Fails every write once limit bytes have gone through.
class FailingSink : public std::streambuf {
public:
    explicit FailingSink(size_t limit) : limit_(limit) {}

protected:
    // The sink sets up no put area, so single characters arrive here and longer runs in xsputn;
    // both count towards the same limit.
    int_type overflow(int_type c) override {
        if (written_ >= limit_)
            return traits_type::eof();
        ++written_;
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char*, std::streamsize n) override {
        // written_ cannot pass limit_, because both functions stop at it, so the unsigned
        // subtraction does not wrap. Returning fewer than n characters is how a stream buffer
        // tells the ostream that the write failed.
        const std::streamsize room = static_cast<std::streamsize>(limit_ - written_);
        const std::streamsize taken = n < room ? n : room;
        written_ += static_cast<size_t>(taken);
        return taken;
    }

private:
    size_t limit_;
    size_t written_ = 0;
};

TEST_F(PointCloudPartsTest, FailedWritesReportFalseAndKeepThePartModified) {
    auto tracks = makeTracks(300);
    // The limits stop the writer at its first byte, inside the header, and inside the body. sizeof
    // counts the terminating zero and the count 300 is two digits longer than 2, so the last limit
    // lets 9 body bytes through, three of the 300 records.
    for (size_t limit : {size_t(0), size_t(50), sizeof(kTracksHeader) + 10}) {
        FailingSink sink(limit);
        std::ostream out(&sink);
        EXPECT_FALSE(writeTrackColorsPly(tracks.get(), nullptr, out)) << limit;
    }
    std::ostringstream fine;
    EXPECT_FALSE(writeTrackColorsPly(nullptr, nullptr, fine));
    EXPECT_FALSE(writePointsPly(nullptr, nullptr, fine));
    EXPECT_FALSE(writeProjectionsPly(nullptr, fine));

    // A folder two levels down cannot be made: the save fails and the edits stay marked.
    auto points = pointsOfTracks({1, 2});
    // saveWith creates only the last level, missing/deeper, which fails because missing itself
    // does not exist. That failure is not reported there; it shows when the file is written.
    points->path() = path("missing/deeper/points.ply");
    EXPECT_FALSE(points->save(nullptr));
    EXPECT_TRUE(points->isModified());
    EXPECT_FALSE(fs::exists(path("missing")) && fs::exists(points->path()));
    // An empty path has no slash, so no folder is attempted and the write itself has to refuse.
    points->path().clear();
    EXPECT_FALSE(points->save(nullptr));
    EXPECT_TRUE(points->isModified());

    // A failed save leaves an earlier file as it was.
    auto projections = projectionsOfTracks({4});
    projections->path() = path("keep.ply");
    write(projections->path(), "old");
    // Saving goes through a temporary file beside the target, so taking write permission from the
    // folder is enough to make it fail, although the old file itself stays writable.
    fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
    const bool writable = ::access(dir_.c_str(), W_OK) == 0;  // root ignores the permission
    if (!writable) {
        EXPECT_FALSE(projections->save());
        EXPECT_TRUE(projections->isModified());
        EXPECT_EQ(contents(projections->path()), "old");
    }
    // Restored whether or not the checks ran, since files in a folder without write permission
    // cannot be removed.
    fs::permissions(dir_, fs::perms::owner_all);
}

class Recorder : public ProgressCallback {
public:
    void progress(double percent) override { values.push_back(percent); }
    void subrange(double, double) override {}
    void status(const char*) override {}
    std::vector<double> values;
};

TEST_F(PointCloudPartsTest, ProgressSteps) {
    auto tracks = makeTracks(600);
    std::ostringstream out;
    Recorder written;
    ASSERT_TRUE(writeTrackColorsPly(tracks.get(), &written, out));
    EXPECT_EQ(written.values.size(), 6u);  // every 100 records
    EXPECT_DOUBLE_EQ(written.values.front(), 100.0 / 6);

    std::istringstream in(out.str());
    PointCloud::Tracks back;
    Recorder read;
    ASSERT_TRUE(readTrackColorsPly(&back, &read, in));
    // The reader reports after blocks of 256 records, unlike the writer's 100: at 256, at 512, and
    // at 600 after the last 88.
    EXPECT_EQ(read.values, (std::vector<double>{100.0 * 256 / 600, 100.0 * 512 / 600, 100.0}));
    EXPECT_EQ(back.records().size(), 600u);
    // The blue value wraps in its byte: 3 * 599 = 1797, which is 5 modulo 256.
    EXPECT_EQ(back.records()[599].blue, static_cast<uint8_t>(3 * 599));
}

TEST_F(PointCloudPartsTest, CloneCopiesRecordsAndCountButNotTheFile) {
    // The second list holds the flags: valid, neither, valid and selected. Two points have the
    // valid bit, which is the validCount expected below.
    auto source = pointsOfTracks({1, 2, 3}, {1, 0, 3});
    source->path() = "somewhere/points.ply";
    source->setModified(false);
    const auto clone = source->clone();
    EXPECT_EQ(tracksOf(*clone), tracksOf(*source));
    EXPECT_EQ(flagsOf(*clone), flagsOf(*source));
    EXPECT_EQ(clone->storedCount(), 3u);
    EXPECT_TRUE(clone->path().empty());
    EXPECT_TRUE(clone->isLoaded());
    // The source was marked unmodified, but the copy keeps the flags a new part starts with: it
    // has no file yet, so its records still need saving.
    EXPECT_TRUE(clone->isModified());
    // Equal record counts do not make the two interchangeable for an undo record; the copy drew
    // its own generation number when it was constructed.
    EXPECT_NE(clone->generation(), source->generation());
    clone->records()[0].track = 99;
    EXPECT_EQ(source->records()[0].track, 1u);
    EXPECT_EQ(clone->validCount(), 2u);

    // An unloaded source passes on the count its file stands for, and the file itself, unread:
    // a copy that held no records as loaded would be saved empty.
    auto unloaded = onDisk<PointCloud::Tracks>("t.ply");
    unloaded->setCount(12);
    const auto unread = unloaded->clone();
    EXPECT_EQ(unread->storedCount(), 12u);
    EXPECT_EQ(unread->path(), unloaded->path());
    EXPECT_FALSE(unread->isLoaded() || unread->isModified());
}

TEST_F(PointCloudPartsTest, ConcurrentLoadsReadTheFileOnce) {
    // Round brackets make 5000 elements of value 3; braces would make a list of the two values
    // 5000 and 3.
    auto source = pointsOfTracks(std::vector<uint32_t>(5000, 3));
    source->path() = path("points.ply");
    ASSERT_TRUE(source->save(nullptr));
    auto part = onDisk<PointCloud::Points>(source->path());
    // char and not bool, because vector<bool> packs its elements into shared bytes, which threads
    // cannot write independently.
    std::vector<char> results;
    const int opens = concurrent_load_test::opensOfConcurrentLoads(
        source->path(), part.get(), 4, [&] { return part->load(nullptr); }, results);
    for (char r : results)
        EXPECT_TRUE(r);
    EXPECT_EQ(part->records().size(), 5000u);
    // load checks the loaded flag only after taking the part's mutex, so callers that waited find
    // the part loaded and return true without opening the file. A check made only before the lock
    // would let them read it again.
    EXPECT_EQ(opens, 1);
}

}  // namespace
