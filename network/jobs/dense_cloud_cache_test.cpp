/*
 * Checks the cache files both ways: the raw bytes against hand-computed offsets, and the values
 * after a round trip through the writers and readers. Sample builders fill the fields with telling
 * numbers so that a swapped or dropped field shows up. Damaged inputs are made by patching or
 * cutting a good file, and the readers have to refuse them. The per-camera files are tested
 * through the folder functions, with standard output captured to check the messages.
 */
#include "network/jobs/dense_cloud_cache.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/images/image_files.h"
#include "document/images/stored_images.h"
#include "document/products/depth_maps.h"
#include "document/records/camera.h"
#include "document/temp_folder_test_util.h"

namespace fs = std::filesystem;
using namespace network::jobs;

namespace {

// A file that cannot be opened gives an empty string, so a missing file shows up as a size or
// content mismatch.
std::string cacheBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void putBytes(const std::string& path, const std::string& bytes) {
    // The temporary stream is destroyed at the end of the statement, so the bytes are flushed
    // before a reader opens the file.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

template <typename T>
void patch(std::string& bytes, std::size_t at, T value) {
    // Overwrites sizeof(T) bytes in place and leaves the length alone, so at + sizeof(T) must lie
    // within the string. Callers spell out T to match the width of the stored field.
    std::memcpy(bytes.data() + at, &value, sizeof(T));
}

// The floating-point fields of one block differ from each other, so two of them read in the wrong
// order would be noticed. The seed tells blocks apart: seed 1 gives width 641 and fx 501, seed 2
// gives 642 and 502.
CorrectedCalibration calibrationBlock(double seed) {
    CorrectedCalibration c;
    c.type = Calibration::TransverseSpherical;
    c.width = 640 + static_cast<std::uint64_t>(seed);
    c.height = 480;
    c.fx = 500 + seed;
    c.fy = 501 + seed;
    c.cx = 320.5;
    c.cy = 240.25;
    c.skew = 0.1;
    c.k1 = -0.01;
    c.k2 = 0.002;
    c.k3 = 0.0003;
    c.k4 = 0.00004;
    c.p1 = 1e-5;
    c.p2 = -2e-5;
    c.distortionLimit = 4.5;
    c.offset = 0.01 * seed;
    c.logScale = -0.02;
    c.cosTerm = 0.003;
    c.sinTerm = -0.004;
    return c;
}

StereoPair filledPair(std::int32_t first, std::int32_t second) {
    StereoPair p;
    p.firstKey = first;
    p.secondKey = second;
    for (int i = 0; i < 16; ++i) {
        // Each element depends on its index and on the camera key: for keys 5 and 6, element 2 is
        // 6.0 in the first pose and 5.5 in the second. Swapped poses or shifted elements therefore
        // compare unequal.
        p.firstPose[i] = 0.5 * i + first;
        p.secondPose[i] = -0.25 * i + second;
    }
    p.firstCalibration = calibrationBlock(1);
    p.secondCalibration = calibrationBlock(2);
    p.width = 700;
    p.height = 500;
    p.disparityOffset = -12;
    p.disparityCount = 96;
    // Deliberately not zero: the angle is not stored, and the round trip test expects 0 back.
    p.angle = 0.3;
    return p;
}

// Compares exactly, without a tolerance, because the binary format copies doubles bit for bit. The
// angle is left out as it does not survive the file; 128 is the size of a pose, 16 doubles.
bool samePair(const StereoPair& a, const StereoPair& b) {
    const auto sameBlock = [](const CorrectedCalibration& x, const CorrectedCalibration& y) {
        return x.type == y.type && x.width == y.width && x.height == y.height && x.fx == y.fx &&
               x.fy == y.fy && x.cx == y.cx && x.cy == y.cy && x.skew == y.skew && x.k1 == y.k1 &&
               x.k2 == y.k2 && x.k3 == y.k3 && x.k4 == y.k4 && x.p1 == y.p1 && x.p2 == y.p2 &&
               x.distortionLimit == y.distortionLimit && x.offset == y.offset && x.logScale == y.logScale &&
               x.cosTerm == y.cosTerm && x.sinTerm == y.sinTerm;
    };
    return a.firstKey == b.firstKey && a.secondKey == b.secondKey &&
           std::memcmp(a.firstPose.data(), b.firstPose.data(), 128) == 0 &&
           std::memcmp(a.secondPose.data(), b.secondPose.data(), 128) == 0 &&
           sameBlock(a.firstCalibration, b.firstCalibration) &&
           sameBlock(a.secondCalibration, b.secondCalibration) && a.width == b.width &&
           a.height == b.height && a.disparityOffset == b.disparityOffset &&
           a.disparityCount == b.disparityCount;
}

// One group of two items with 1 and 0 pairs, and a second group of one item with 2 pairs.
std::vector<DepthMapGroup> sampleGroups() {
    // Written to a file, the two groups follow a 24-byte head. The first takes 4 + 592 + 8 = 604
    // bytes from offset 24, the second 4 + 8 + 2 * 584 = 1180 bytes from offset 628, so the file
    // has 1808 bytes. The patches in the damage test rest on these positions.
    DepthWorkItem a{5, {filledPair(5, 6)}};
    DepthWorkItem b{6, {}};
    DepthWorkItem c{9, {filledPair(9, 5), filledPair(9, 6)}};
    return {{a, b}, {c}};
}

class DenseCloudCacheFiles : public TempFolderTest {};

}  // namespace

TEST_F(DenseCloudCacheFiles, DepthGroupsHaveThePackedLayoutAndReadBackEveryFieldButTheAngle) {
    ASSERT_TRUE(writeDepthGroups(path("empty.grp"), {}));
    // With no groups there is no table either, and the file is just the 64-bit count of zero.
    EXPECT_EQ(cacheBytes(path("empty.grp")), std::string(8, '\0'));

    const std::vector<DepthMapGroup> one = {sampleGroups()[0]};
    ASSERT_TRUE(writeDepthGroups(path("depth.grp"), one));
    const std::string bytes = cacheBytes(path("depth.grp"));
    // 8 for the count, 8 for one offset, 4 for the item count, 8 + 584 for the item with a pair
    // and 8 for the item without one.
    ASSERT_EQ(bytes.size(), 620u);
    std::uint64_t offset = 0;
    // The table follows the 8-byte count, and its only entry points right behind itself, to byte
    // 16.
    std::memcpy(&offset, bytes.data() + 8, 8);
    EXPECT_EQ(offset, 16u);
    std::int32_t key = 0, width = 0;
    // The group starts with its 4-byte item count, so the first item's key comes 4 bytes in.
    std::memcpy(&key, bytes.data() + 16 + 4, 4);
    // The first pair starts 12 bytes into the group, after item count, key and pair count. Its
    // width lies behind the keys, poses and calibration blocks: 8 + 256 + 304 = 568.
    std::memcpy(&width, bytes.data() + 16 + 12 + 568, 4);
    EXPECT_EQ(key, 5);
    EXPECT_EQ(width, 700);

    const std::vector<DepthMapGroup> groups = sampleGroups();
    ASSERT_TRUE(writeDepthGroups(path("two.grp"), groups));
    std::vector<DepthMapGroup> all;
    ASSERT_TRUE(readDepthGroups(path("two.grp"), all));
    DepthMapGroup second;
    // Reads the second group alone, which works only if its table entry is right; a reader that
    // took the groups in sequence would not show that.
    ASSERT_TRUE(readDepthGroup(path("two.grp"), 1, second));
    ASSERT_EQ(all.size(), 2u);
    ASSERT_EQ(all[0].size(), 2u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].key, 9);
    ASSERT_EQ(second[0].pairs.size(), 2u);
    for (std::size_t g = 0; g < groups.size(); ++g)
        for (std::size_t i = 0; i < groups[g].size(); ++i) {
            EXPECT_EQ(all[g][i].key, groups[g][i].key);
            ASSERT_EQ(all[g][i].pairs.size(), groups[g][i].pairs.size());
            for (std::size_t j = 0; j < groups[g][i].pairs.size(); ++j) {
                EXPECT_TRUE(samePair(all[g][i].pairs[j], groups[g][i].pairs[j]));
                // The samples carry 0.3, so 0 shows that the reader starts each pair from its
                // default.
                EXPECT_EQ(all[g][i].pairs[j].angle, 0.0);
            }
        }
    EXPECT_TRUE(samePair(second[0].pairs[1], groups[1][0].pairs[1]));
}

TEST_F(DenseCloudCacheFiles, DamagedFilesAreRefusedWithoutTrustingCountsOrIndices) {
    ASSERT_TRUE(writeDepthGroups(path("depth.grp"), sampleGroups()));
    const std::string good = cacheBytes(path("depth.grp"));
    CameraVolumes volumes;
    volumes[3] = CameraVolume();
    ASSERT_TRUE(writeCameraVolumes(path("volumes.dat"), volumes));
    const std::string goodVolumes = cacheBytes(path("volumes.dat"));
    ASSERT_TRUE(writeRegions(path("regions.dat"), std::vector<Region>(2)));
    const std::string goodRegions = cacheBytes(path("regions.dat"));

    struct Case {
        const char* what;
        std::string bytes;
        std::uint64_t group;  // the group read alone
    };
    std::string hugeGroupCount = good;
    // Eight times this count does not fit 64 bits, so a bound computed by plain multiplication
    // would wrap around.
    patch<std::uint64_t>(hugeGroupCount, 0, std::numeric_limits<std::uint64_t>::max() / 4);
    std::string offsetPastEnd = good;
    // Byte 16 holds the offset of the second group. The first stays readable, which is why this
    // case asks for group 1.
    patch<std::uint64_t>(offsetPastEnd, 16, good.size() + 100);
    std::string hugeItemCount = good;
    // Byte 24 is where the first group begins, with its item count.
    patch<std::uint32_t>(hugeItemCount, 24, 0x7fffffffu);
    std::string hugePairCount = good;
    // The first item's pair count follows the item count and the key, 4 bytes each. At 584 bytes a
    // pair, this number would ask for well over 100 GB if it were taken at its word.
    patch<std::uint32_t>(hugePairCount, 24 + 8, 0x10000000u);
    // Of the two cuts, 300 bytes ends within the first pair, which spans bytes 36 to 620. 12 bytes
    // leaves a count of two groups with only 4 of the 16 table bytes behind it.
    const std::vector<Case> cases = {
        {"group index at the stored count", good, 2},
        {"group index far beyond", good, 1u << 30},
        {"group count beyond the file", hugeGroupCount, 0},
        {"offset past the end", offsetPastEnd, 1},
        {"item count beyond the file", hugeItemCount, 0},
        {"pair count beyond the file", hugePairCount, 0},
        {"cut inside a pair", good.substr(0, 300), 0},
        {"cut inside the table", good.substr(0, 12), 0},
        {"empty", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        putBytes(path("bad.grp"), c.bytes);
        DepthMapGroup items;
        std::vector<DepthMapGroup> groups;
        EXPECT_FALSE(readDepthGroup(path("bad.grp"), c.group, items));
        // The remaining cases spoil the file itself, so reading it whole has to fail as well as
        // reading the one group.
        if (c.group < 2) {
            EXPECT_FALSE(readDepthGroups(path("bad.grp"), groups));
        }
    }
    // Only the group index was wrong in the first two cases: the whole file is fine.
    putBytes(path("bad.grp"), good);
    std::vector<DepthMapGroup> groups;
    EXPECT_TRUE(readDepthGroups(path("bad.grp"), groups));

    std::string hugeVolumes = goodVolumes;
    patch<std::uint32_t>(hugeVolumes, 0, 0xffffffffu);
    std::string hugeRegions = goodRegions;
    // Only one more than the two regions stored: 3 * 120 bytes are asked for where 240 are left,
    // so the bound has to be tight and not just catch huge numbers.
    patch<std::uint32_t>(hugeRegions, 0, 3);
    // The cut keeps the count of one volume but only 196 of its 272 bytes, and the empty string
    // lacks even the count.
    for (const std::string& bytes : {hugeVolumes, goodVolumes.substr(0, 200), std::string()}) {
        putBytes(path("bad.dat"), bytes);
        CameraVolumes read;
        EXPECT_FALSE(readCameraVolumes(path("bad.dat"), read));
    }
    // The cut leaves 116 bytes behind a count of two regions. The single byte is shorter than the
    // 4-byte count.
    for (const std::string& bytes : {hugeRegions, goodRegions.substr(0, 120), std::string("\1")}) {
        putBytes(path("bad.dat"), bytes);
        std::vector<Region> read;
        EXPECT_FALSE(readRegions(path("bad.dat"), read));
    }
    DepthMapGroup items;
    EXPECT_FALSE(readDepthGroup(path("missing.grp"), 0, items));
}

TEST_F(DenseCloudCacheFiles, VolumesAndRegionsAreFixedRecordsInKeyAndRegionOrder) {
    CameraVolumes volumes;
    ASSERT_TRUE(writeCameraVolumes(path("volumes.dat"), volumes));
    EXPECT_EQ(cacheBytes(path("volumes.dat")).size(), 4u);

    CameraVolume seen;
    // Bounds and depth are distinct values, so a mix-up in the order of the five floats would
    // change what is read back.
    seen.xMin = 1;
    seen.yMin = 2;
    seen.xMax = 30;
    seen.yMax = 40;
    seen.maxDepth = 12.5f;
    for (int i = 0; i < 16; ++i)
        seen.transform[i] = i * 1.5;
    seen.calibration = calibrationBlock(3);
    // Inserted as 7, 2, 4 so that the ascending order in the file is shown to come from the map
    // and not from insertion.
    volumes[7] = seen;
    volumes[2] = CameraVolume();  // a depth map without a valid pixel
    volumes[4] = seen;
    ASSERT_TRUE(writeCameraVolumes(path("volumes.dat"), volumes));
    const std::string bytes = cacheBytes(path("volumes.dat"));
    ASSERT_EQ(bytes.size(), 4u + 3 * 272);
    std::int32_t keys[3];
    for (int i = 0; i < 3; ++i)
        std::memcpy(&keys[i], bytes.data() + 4 + 272 * i, 4);
    EXPECT_EQ(keys[0], 2);
    EXPECT_EQ(keys[1], 4);
    EXPECT_EQ(keys[2], 7);
    // Looks at the filler in the second record. The calibration starts after key, floats and
    // transform, 4 + 20 + 128 = 152 bytes in, and its zero word follows the 4-byte type, at 156.
    EXPECT_EQ(bytes.substr(4 + 272 + 156, 4), std::string(4, '\0'));

    CameraVolumes read;
    read[99] = seen;  // cleared first
    ASSERT_TRUE(readCameraVolumes(path("volumes.dat"), read));
    ASSERT_EQ(read.size(), 3u);
    const CameraVolume& empty = read.at(2);
    // A volume without points keeps its inverted bounds, minimum above maximum. They must come
    // back exactly, so that such a camera can still be told from one with a real extent.
    EXPECT_EQ(empty.xMin, std::numeric_limits<float>::max());
    EXPECT_EQ(empty.yMin, std::numeric_limits<float>::max());
    EXPECT_EQ(empty.xMax, -std::numeric_limits<float>::max());
    EXPECT_EQ(empty.yMax, -std::numeric_limits<float>::max());
    EXPECT_EQ(empty.maxDepth, 0.0f);
    EXPECT_EQ(empty.calibration.distortionLimit, 1e9);
    const CameraVolume& back = read.at(7);
    EXPECT_EQ(back.xMax, 30.0f);
    EXPECT_EQ(back.maxDepth, 12.5f);
    EXPECT_EQ(std::memcmp(back.transform.data(), seen.transform.data(), 128), 0);
    EXPECT_EQ(back.calibration.fy, seen.calibration.fy);
    EXPECT_EQ(back.calibration.distortionLimit, 4.5);
    EXPECT_EQ(back.calibration.type, Calibration::TransverseSpherical);

    std::vector<Region> regions(3);
    for (std::size_t i = 0; i < regions.size(); ++i) {
        for (int j = 0; j < 9; ++j)
            regions[i].rotation[j] = 0.1 * j + static_cast<double>(i);
        regions[i].center = {1.0 * static_cast<double>(i), 2, 3};
        regions[i].size = {4, 5, 6.0 + static_cast<double>(i)};
    }
    ASSERT_TRUE(writeRegions(path("regions.dat"), regions));
    EXPECT_EQ(cacheBytes(path("regions.dat")).size(), 4u + 3 * 120);
    // Starts with more elements than the file holds, to show that the reader replaces the contents
    // and does not append or keep a tail.
    std::vector<Region> regionsBack(7);
    ASSERT_TRUE(readRegions(path("regions.dat"), regionsBack));
    ASSERT_EQ(regionsBack.size(), 3u);
    for (std::size_t i = 0; i < regions.size(); ++i)
        EXPECT_EQ(std::memcmp(&regionsBack[i], &regions[i], sizeof(Region)), 0) << i;

    // The empty group in the middle has to keep its place, since a group is identified by its
    // position.
    const std::vector<CameraKeyGroup> filter = {{3, 1, 2}, {}, {10}};
    ASSERT_TRUE(writeFilterGroups(path("filtered.grp"), filter));
    std::vector<CameraKeyGroup> filterBack;
    ASSERT_TRUE(readFilterGroups(path("filtered.grp"), filterBack));
    EXPECT_EQ(filterBack, filter);
}

TEST_F(DenseCloudCacheFiles, DepthMapsTravelAsTheirStoredBytesWithTheirCalibration) {
    const auto maps = DepthMaps::create();
    for (std::int32_t key : {3, 11}) {
        auto map = std::make_shared<DepthMap>();
        // The explicit length keeps the zero byte, at which a plain C string would end. The key is
        // appended so that the two maps differ and files written under the wrong key would be
        // noticed.
        map->data = std::string("\x76\x2f\x31\x01 not decoded \0\xff", 18) + std::to_string(key);
        map->calibration = calibrationBlock(key);
        map->calibration.type = Calibration::Frame;
        maps->setDepthMap(key, map);
    }
    testing::internal::CaptureStdout();
    ASSERT_TRUE(writeDepthMapFiles(dir_.string(), *maps, {3, 11}));
    const std::string saved = testing::internal::GetCapturedStdout();
    EXPECT_NE(saved.find("depth maps saved in "), std::string::npos);
    EXPECT_NE(saved.find("calibrations saved in "), std::string::npos);
    // The file has to be the stored data byte for byte, without decoding or encoding on the way.
    EXPECT_EQ(cacheBytes(path("depth11.exr")), maps->find(11)->data);

    const auto back = DepthMaps::create();
    testing::internal::CaptureStdout();
    ASSERT_TRUE(readDepthMapFiles(dir_.string(), *back, {3, 11}));
    testing::internal::GetCapturedStdout();
    // The collection starts empty, so its keys come from the reader alone.
    EXPECT_EQ(back->cameraKeys(), (std::set<std::int32_t>{3, 11}));
    for (std::int32_t key : {3, 11}) {
        const Calibration& a = maps->find(key)->calibration;
        const Calibration& b = back->find(key)->calibration;
        EXPECT_EQ(back->find(key)->data, maps->find(key)->data);
        EXPECT_EQ(b.width, a.width);
        EXPECT_EQ(b.height, a.height);
        // The calibration passes through XML text, so doubles are compared with a tolerance of a
        // few last digits, unlike in the binary files; the sizes must be equal.
        EXPECT_DOUBLE_EQ(b.fx, a.fx);
        EXPECT_DOUBLE_EQ(b.cy, a.cy);
        EXPECT_DOUBLE_EQ(b.k4, a.k4);
        EXPECT_DOUBLE_EQ(b.p2, a.p2);
    }

    struct Failure {
        std::set<std::int32_t> keys;
        const char* removed;
        const char* message;
    };
    // The first case asks for key 12, which was not written. The second removes a calibration
    // file, and since it stays removed, the order of the cases matters.
    for (const Failure& f : {Failure{{3, 11, 12}, nullptr, "can't load depth maps\n"},
                             Failure{{3, 11}, "depth3.xml", "can't load calibrations\n"}}) {
        if (f.removed)
            fs::remove(path(f.removed));
        const auto partial = DepthMaps::create();
        testing::internal::CaptureStdout();
        EXPECT_FALSE(readDepthMapFiles(dir_.string(), *partial, f.keys));
        const std::string log = testing::internal::GetCapturedStdout();
        // Searches the output instead of comparing it whole: when only a calibration fails, the
        // timing line for the loaded depth maps is printed before the message.
        EXPECT_NE(log.find(f.message), std::string::npos) << log;
    }
    testing::internal::CaptureStdout();
    // Key 4 is not in the collection, so the writer fails in its first pass. The exact comparison
    // shows that neither a timing line nor the calibration message is printed.
    EXPECT_FALSE(writeDepthMapFiles(dir_.string(), *maps, {3, 4}));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "can't save depth maps\n");
}

TEST_F(DenseCloudCacheFiles, ColourImagesAreReadPerCameraAndAMissingOneFails) {
    const auto chunk = Chunk::create();
    chunk->addFrame();
    chunk->addCameraWithKey(4);
    chunk->addCameraWithKey(8);
    const auto cameras = chunk->frame()->camerasByKeys({4, 8});
    ASSERT_EQ(cameras.size(), 2u);
    image<unsigned char> rgb(8, 6, 3);
    std::fill(rgb.data, rgb.data + 8 * 6 * 3, static_cast<unsigned char>(90));
    rgb.setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::RGB));
    // Only camera 4 has its image at this point, so the first read has to fail on camera 8.
    ASSERT_TRUE(saveImage(path("color4.jpg"), rgb));
    std::vector<std::shared_ptr<image<unsigned char>>> images;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(readColorImages(dir_.string(), cameras, images));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "can't load color maps\n");
    ASSERT_TRUE(saveImage(path("color8.jpg"), rgb));
    testing::internal::CaptureStdout();
    // The same vector is passed again after the failed call, so it also shows that the reader
    // resets it.
    ASSERT_TRUE(readColorImages(dir_.string(), cameras, images));
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(images.size(), 2u);
    // Index 1 belongs to camera 8, the second key asked for. Size and channel count are checked
    // but not pixel values, as JPEG is lossy.
    ASSERT_TRUE(images[1]);
    EXPECT_EQ(images[1]->width, 8u);
    EXPECT_EQ(images[1]->channels, 3);
}
