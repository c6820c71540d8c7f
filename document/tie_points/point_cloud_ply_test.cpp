#include "document/tie_points/point_cloud_ply.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "document/tie_points/point_cloud.h"

namespace {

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
    for (uint8_t t = 0; t < 4; ++t)
        tracks->records().push_back({static_cast<uint8_t>(10 * t), 1, 2});
    auto points = std::make_shared<PointCloud::Points>();
    points->records() = {point(3, 0, 3), point(1, 1, 1)};
    cloud->setTracks(tracks);
    cloud->setPoints(points);
    return cloud;
}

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
    const size_t body = bytes.find("end_header\n") + 11;
    EXPECT_EQ(bytes.substr(0, body),
              "ply\nformat binary_little_endian 1.0\nelement vertex 4\nproperty float x\nproperty float y\n"
              "property float z\nproperty uchar red\nproperty uchar green\nproperty uchar blue\n"
              "property uint flags\nend_header\n");
    ASSERT_EQ(bytes.size() - body, 4u * 19);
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
    ASSERT_TRUE(readPointCloudPly(back, nullptr, file, nullptr));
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
        std::ofstream full("/dev/full", std::ios::binary);
        EXPECT_FALSE(writePointCloudPly(*cloud, nullptr, full, nullptr));
    }
}

TEST(PointCloudPly, MergedFilesWithoutFlagsOrColoursReadValidAndWhite) {
    std::string file =
        "ply\nformat binary_little_endian 1.0\nelement vertex 2\nproperty float x\nproperty float y\n"
        "property float z\nend_header\n";
    const float xyz[6] = {1, 2, 3, 4, 5, 6};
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
    EXPECT_EQ(cloud.points()->records()[1].z, 6);

    std::istringstream bad("ply\nformat binary_little_endian 1.0\nend_header\n");
    EXPECT_FALSE(readPointCloudPly(cloud, nullptr, bad, nullptr));
    EXPECT_EQ(cloud.points()->records().size(), 2u);  // untouched
}

TEST(PointCloudPly, VertexCountComesFromTheHeaderAlone) {
    struct Case {
        const char* header;
        bool ok;
        uint64_t count;
    };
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
        part.setLoaded(false);
        std::istringstream in(c.header);
        EXPECT_EQ(readPlyVertexCount(&part, in), c.ok) << c.header;
        EXPECT_EQ(part.storedCount(), c.count) << c.header;
        EXPECT_FALSE(part.isLoaded());
        EXPECT_TRUE(part.records().empty());
    }
    std::istringstream in(cases[0].header);
    EXPECT_FALSE(readPlyVertexCount(static_cast<PointCloudTracks*>(nullptr), in));
}

}  // namespace
