/*
 * Exercises the PLY readers and the merged writer of tie point clouds, mostly on in-memory
 * streams. Clouds written in the merged layout, where one vertex record holds a track's colour
 * together with its point, are read back and compared. Hand-made headers and bodies cover other
 * input: absent properties, text and big-endian bodies, lists and truncated data. A refused read
 * must return false, and the merged reader must then leave the cloud as it was. Throughout, bit 0
 * of flags marks a valid point.
 */
#include "document/tie_points/point_cloud_ply.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "document/tie_points/point_cloud.h"

namespace {

// All coordinates follow from x, so one number identifies a point: x = 3 gives (3, 6, -3).
PointCloudPoint point(float x, uint32_t flags, uint32_t track) {
    PointCloudPoint p;
    p.x = x;
    p.y = 2 * x;
    p.z = -x;
    p.flags = flags;
    p.track = track;
    return p;
}

// Four tracks; points only for tracks 1 (valid) and 3 (removed), listed out of order.
std::shared_ptr<PointCloud> sparseCloud() {
    const auto cloud = std::make_shared<PointCloud>();
    auto tracks = std::make_shared<PointCloud::Tracks>();
    // Red is 10 * t, so the red byte alone (0, 10, 20 or 30) tells which track a record belongs
    // to.
    for (uint8_t t = 0; t < 4; ++t)
        tracks->records().push_back({static_cast<uint8_t>(10 * t), 1, 2});
    auto points = std::make_shared<PointCloud::Points>();
    points->records() = {point(3, 0, 3), point(1, 1, 1)};
    cloud->setTracks(tracks);
    cloud->setPoints(points);
    return cloud;
}

// The fields of one 19-byte file record: 12 bytes of coordinates, 3 of colour, 4 of flags. The
// compiler pads the struct to align flags, so it has to be filled field by field and not with a
// single copy.
struct MergedRecord {
    float xyz[3];
    uint8_t rgb[3];
    uint32_t flags;
};

TEST(PointCloudPly, MergedLayoutWritesEveryTrackAndReadsBack) {
    const auto cloud = sparseCloud();
    std::stringstream file;
    ASSERT_TRUE(writePointCloudPly(*cloud, nullptr, file, nullptr));
    const std::string bytes = file.str();
    // 11 is the length of "end_header\n", so body is the offset of the first vertex byte.
    const size_t body = bytes.find("end_header\n") + 11;
    EXPECT_EQ(bytes.substr(0, body),
              "ply\nformat binary_little_endian 1.0\nelement vertex 4\nproperty float x\nproperty float y\n"
              "property float z\nproperty uchar red\nproperty uchar green\nproperty uchar blue\n"
              "property uint flags\nend_header\n");
    ASSERT_EQ(bytes.size() - body, 4u * 19);
    // Records follow track order, not the order of the points. Tracks 0 and 2 have no point and
    // get x 0 with flags 0; the removed point of track 3 keeps its x of 3 but has flags 0 as well.
    const float expectedX[4] = {0, 1, 0, 3};
    const uint32_t expectedFlags[4] = {0, 1, 0, 0};
    for (int t = 0; t < 4; ++t) {
        MergedRecord r;
        std::memcpy(r.xyz, bytes.data() + body + 19 * t, 12);
        std::memcpy(r.rgb, bytes.data() + body + 19 * t + 12, 3);
        std::memcpy(&r.flags, bytes.data() + body + 19 * t + 15, 4);
        EXPECT_EQ(r.xyz[0], expectedX[t]) << t;
        EXPECT_EQ(r.rgb[0], 10 * t) << t;
        EXPECT_EQ(r.flags, expectedFlags[t]) << t;
    }

    PointCloud back;
    // str() above copied the buffer without moving the read position, so the same stream can now
    // be read from its start.
    ASSERT_TRUE(readPointCloudPly(back, nullptr, file, nullptr));
    // Reading makes one point per vertex: the source had two points, the copy has four. Tracks
    // without a point come back with an invalid one, and a point's track is the position of its
    // vertex.
    ASSERT_EQ(back.points()->records().size(), 4u);
    EXPECT_EQ(back.points()->records()[1].x, 1);
    EXPECT_EQ(back.points()->records()[1].flags & 1, 1u);
    EXPECT_EQ(back.points()->records()[3].flags & 1, 0u);
    EXPECT_EQ(back.points()->records()[3].track, 3u);
    EXPECT_EQ(back.tracks()->records()[2].red, 20);

    // A frame list goes along when it covers every track; a short one is refused unwritten.
    const std::vector<uint32_t> frames = {5, 6, 7, 8};
    std::stringstream withFrames;
    ASSERT_TRUE(writePointCloudPly(*cloud, nullptr, withFrames, &frames));
    std::vector<uint32_t> readFrames;
    PointCloud framed;
    ASSERT_TRUE(readPointCloudPly(framed, nullptr, withFrames, &readFrames));
    EXPECT_EQ(readFrames, frames);
    const std::vector<uint32_t> shortFrames = {5, 6, 7};
    std::ostringstream refused;
    EXPECT_FALSE(writePointCloudPly(*cloud, nullptr, refused, &shortFrames));
    EXPECT_TRUE(refused.str().empty());

    // A full disk is a failure.
    if (std::filesystem::exists("/dev/full")) {
        // Writing to this device fails for lack of space. The output is small enough to sit in the
        // stream's buffer, so the error may show only on a flush; the writer has to notice it
        // before it returns.
        std::ofstream full("/dev/full", std::ios::binary);
        EXPECT_FALSE(writePointCloudPly(*cloud, nullptr, full, nullptr));
    }
}

TEST(PointCloudPly, MergedFilesWithoutFlagsOrColoursReadValidAndWhite) {
    std::string file =
        "ply\nformat binary_little_endian 1.0\nelement vertex 2\nproperty float x\nproperty float y\n"
        "property float z\nend_header\n";
    const float xyz[6] = {1, 2, 3, 4, 5, 6};
    // The floats go in as they lie in memory, which matches the header's format only on a
    // little-endian machine.
    file.append(reinterpret_cast<const char*>(xyz), sizeof xyz);
    std::istringstream in(file);
    PointCloud cloud;
    ASSERT_TRUE(readPointCloudPly(cloud, nullptr, in, nullptr));
    ASSERT_EQ(cloud.points()->records().size(), 2u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(cloud.points()->records()[i].flags & 1, 1u);
        const PointCloudTrack& t = cloud.tracks()->records()[i];
        EXPECT_TRUE(t.red == 255 && t.green == 255 && t.blue == 255);
    }
    // The sixth float: without colours and flags a record is 12 bytes, so vertex 1 starts at the
    // fourth.
    EXPECT_EQ(cloud.points()->records()[1].z, 6);

    // A header without a vertex element is refused. The cloud still holds the two points read
    // above, which shows that a failed read replaces nothing.
    std::istringstream bad("ply\nformat binary_little_endian 1.0\nend_header\n");
    EXPECT_FALSE(readPointCloudPly(cloud, nullptr, bad, nullptr));
    EXPECT_EQ(cloud.points()->records().size(), 2u);  // untouched
}

TEST(PointCloudPly, VertexCountComesFromTheHeaderAlone) {
    // A count of 99 is the value set before the call, so in the refused cases it means that the
    // stored count was not touched.
    struct Case {
        const char* header;
        bool ok;
        uint64_t count;
    };
    // With two vertex elements the last one counts, 7 and not 12. The count must be a plain
    // integer: "1e3" is refused, not read as 1000 or 1. No data follows any header, and the
    // accepted ones need none.
    const Case cases[] = {
        {"ply\nformat binary_little_endian 1.0\nelement vertex 1500\nproperty float x\nend_header\n", true,
         1500},
        {"ply\nformat ascii 1.0\nelement face 3\nproperty int a\nelement vertex 12\nproperty float x\n"
         "element vertex 7\nproperty float x\nend_header\n",
         true, 7},
        {"ply\nformat binary_little_endian 1.0\nelement face 3\nproperty int a\nend_header\n", false, 99},
        {"ply\nformat binary_little_endian 1.0\nelement vertex 1e3\nproperty float x\nend_header\n", false,
         99},
        {"plx\nformat binary_little_endian 1.0\nend_header\n", false, 99},
    };
    for (const Case& c : cases) {
        PointCloudPoints part;
        part.setCount(99);
        // Marked as not loaded, so that the checks below show that taking the count neither loads
        // the part nor adds records.
        part.setLoaded(false);
        std::istringstream in(c.header);
        EXPECT_EQ(readPlyVertexCount(&part, in), c.ok) << c.header;
        EXPECT_EQ(part.storedCount(), c.count) << c.header;
        EXPECT_FALSE(part.isLoaded());
        EXPECT_TRUE(part.records().empty());
    }
    std::istringstream in(cases[0].header);
    // A null part is refused even with a good header. The cast gives the null pointer a part type
    // for the call to be resolved by.
    EXPECT_FALSE(readPlyVertexCount(static_cast<PointCloudTracks*>(nullptr), in));
}

}  // namespace

// The same merged cloud in the other two encodings: values arrive as text or byte-reversed, an
// element before "vertex" is skipped, a list stands in for nothing and only bit 0 of flags counts.
TEST(PointCloudPly, MergedFilesReadFromTextAndBigEndianBodies) {
    const std::string header =
        "element face 1\nproperty list uchar int vertex_indices\nelement vertex 2\nproperty float x\n"
        "property double y\nproperty float z\nproperty uchar red\nproperty uchar green\n"
        "property uchar blue\nproperty list uchar int extra\nproperty int frame\nproperty uint flags\n"
        "end_header\n";
    const std::string ascii = "ply\nformat ascii 1.0\n" + header +
                              "3 0 1 2\n1.5 2.25 -3 10 20 30 2 7 7 4 1\n4 5 6 200 100 50 0 9 2\n";
    std::string big = "ply\nformat binary_big_endian 1.0\n" + header;
    // Appends the bytes last to first, which turns a little-endian value into a big-endian one:
    // the int 1 becomes 00 00 00 01.
    auto put = [&big](const void* value, size_t n) {
        const char* bytes = static_cast<const char*>(value);
        for (size_t i = n; i-- > 0;)
            big.push_back(bytes[i]);
    };
    const uint8_t three = 3;
    const int32_t corners[3] = {0, 1, 2};
    put(&three, 1);
    for (int32_t c : corners)
        put(&c, 4);
    // Held in host order and written member by member below, since the struct has padding that the
    // file must not contain. y is a double here and is narrowed to the point's float on reading.
    const struct {
        float x;
        double y;
        float z;
        uint8_t rgb[3];
        int32_t frame;
        uint32_t flags;
    } records[2] = {{1.5f, 2.25, -3, {10, 20, 30}, 4, 1}, {4, 5, 6, {200, 100, 50}, 9, 2}};
    const uint8_t two = 2;
    const int32_t extra[2] = {7, 7};
    for (const auto& r : records) {
        put(&r.x, 4);
        put(&r.y, 8);
        put(&r.z, 4);
        // Three separate single-byte values: put() on the whole array would swap red and blue.
        big.append(reinterpret_cast<const char*>(r.rgb), 3);
        // A list is its one-byte entry count followed by the entries. The reader has to step over
        // 1 + 2 * 4 bytes here to find frame.
        put(&two, 1);
        put(&extra[0], 4);
        put(&extra[1], 4);
        put(&r.frame, 4);
        put(&r.flags, 4);
    }
    for (const std::string& file : {ascii, big}) {
        std::istringstream in(file);
        PointCloud cloud;
        std::vector<uint32_t> frames;
        // The first 30 characters include the format line, so a failure tells which encoding it
        // came from.
        ASSERT_TRUE(readPointCloudPly(cloud, nullptr, in, &frames)) << file.substr(0, 30);
        const auto& points = cloud.points()->records();
        const auto& tracks = cloud.tracks()->records();
        ASSERT_EQ(points.size(), 2u);
        ASSERT_EQ(tracks.size(), 2u);
        EXPECT_EQ(points[0].x, 1.5f);
        EXPECT_EQ(points[0].y, 2.25f);
        EXPECT_EQ(points[0].z, -3.0f);
        EXPECT_EQ(points[0].flags, 1u);
        EXPECT_EQ(points[1].flags, 0u);  // flags 2: bit 0 clear
        EXPECT_EQ(points[1].track, 1u);
        EXPECT_EQ(tracks[1].red, 200);
        EXPECT_EQ(tracks[1].blue, 50);
        EXPECT_EQ(frames, (std::vector<uint32_t>{4, 9}));
    }

    // A text body that ends inside the last vertex is refused, the cloud left as it was.
    std::istringstream shortText("ply\nformat ascii 1.0\n" + header + "3 0 1 2\n1 2 3 4 5 6 0 1 1\n4 5");
    PointCloud cloud;
    EXPECT_FALSE(readPointCloudPly(cloud, nullptr, shortText, nullptr));
    // A new cloud has no points part, so both a missing part and an empty one pass.
    EXPECT_FALSE(cloud.points() && !cloud.points()->records().empty());
}

// Another program's text parts: float colours truncate (0.5 reads 0), a signed id keeps its bits.
TEST(PointCloudPly, PartFilesReadFromText) {
    std::istringstream tracksFile(
        "ply\nformat ascii 1.0\nelement vertex 2\nproperty float red\nproperty float green\n"
        "property float blue\nend_header\n0.5 1.9 255\n3 4 5\n");
    PointCloudTracks tracks;
    ASSERT_TRUE(readTrackColorsPly(&tracks, nullptr, tracksFile));
    ASSERT_EQ(tracks.records().size(), 2u);
    EXPECT_EQ(tracks.records()[0].red, 0);
    EXPECT_EQ(tracks.records()[0].green, 1);
    EXPECT_EQ(tracks.records()[0].blue, 255);
    EXPECT_EQ(tracks.records()[1].blue, 5);

    std::istringstream pointsFile(
        "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nproperty float y\nproperty float z\n"
        "property int id\nend_header\n1 2 3 -1\n");
    PointCloudPoints points;
    ASSERT_TRUE(readPointsPly(&points, nullptr, pointsFile));
    ASSERT_EQ(points.records().size(), 1u);
    // The "id" property supplies the track: -1 has the same 32 bits as 0xFFFFFFFF.
    EXPECT_EQ(points.records()[0].track, 0xFFFFFFFFu);
    // Without a flags property the point counts as valid.
    EXPECT_EQ(points.records()[0].flags, 1u);

    std::istringstream projectionsFile(
        "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nproperty float y\nend_header\n1 2\n");
    PointCloudProjections projections;
    EXPECT_FALSE(readProjectionsPly(&projections, projectionsFile));  // no "id"
}
