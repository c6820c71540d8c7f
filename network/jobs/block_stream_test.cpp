/*
 * Checks the block stream by writing hand-built camera blocks and reading them back, in memory and
 * through files. One helper builds a block whose fields hold distinct values, some of them
 * deliberately unset, invalid or exact, and the tests compare what returns with what the format is
 * meant to keep. The last test works on raw bytes, so its offsets repeat the record layout and
 * must change along with it.
 */
#include "network/jobs/block_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <sstream>

#include "processing/sfm/camera_block.h"

namespace fs = std::filesystem;
using namespace network::jobs;

namespace {

// The seed shifts the first sensor's width, the first camera's key and the last track, so blocks
// from different seeds can be told apart after reading. Seed 2 gives width 4002, key 42 and track
// 14. The lists have fixed lengths whatever the seed, which the size and offset sums in the tests
// depend on.
std::shared_ptr<CameraBlock> sampleBlock(std::uint32_t seed) {
    auto block = std::make_shared<CameraBlock>();
    BlockSensor sensor;
    sensor.calibration.type = Calibration::Fisheye;
    sensor.calibration.width = 4000 + seed;
    sensor.calibration.height = 3000;
    sensor.calibration.fx = 3100.5;
    sensor.calibration.k3 = -0.25;
    sensor.calibration.distortionLimit = 7.5;
    sensor.key = 3;
    sensor.fixed = 1;
    block->sensors = {sensor, BlockSensor()};
    BlockStation station;
    station.groupKey = 8;
    station.valid = 1;
    station.position[1] = 2.5;
    block->stations = {station, BlockStation()};
    BlockCamera camera;
    // Points at the second sensor and second station, the highest valid index in each list, so an
    // off-by-one bound in the reader would reject this block.
    camera.sensor = 1;
    camera.station = 1;
    camera.key = 40 + seed;
    camera.valid = 1;
    camera.rotation[1] = 0.5;
    camera.hasReference = 1;
    camera.reference[2] = 100.0;
    camera.referenceWeight = 0.1;
    BlockCamera unreferenced;
    unreferenced.reference[0] = 9.0;  // not present: does not come back
    block->cameras = {camera, unreferenced};
    BlockMarker marker;
    marker.position[0] = 1.0;
    marker.valid = 1;
    marker.hasReference = 1;
    marker.reference[1] = 4.0;
    marker.referenceWeight = 2.0;
    marker.projectionWeight = 0.5;
    // Two projections here and one on the next marker make the three 24-byte projection records
    // counted in the size check. The camera indices run 1, 0 so that a reader which sorted them
    // would show.
    marker.projections = {{1, 10.5, 20.5}, {0, 30.0, 40.0}};
    // An exact reference carries weight 0 here, and the reader is expected to supply the weight
    // itself.
    BlockMarker exact;
    exact.hasReference = 1;
    exact.referenceExact = 1;
    exact.referenceWeight = 0.0;
    exact.projections = {{0, 1.0, 2.0}};
    block->markers = {marker, exact};
    BlockScalebar bar;
    bar.end0 = 1;
    bar.end0IsCamera = 0;
    bar.end1 = 0;
    bar.end1IsCamera = 1;
    bar.distance = 3.5;
    bar.weight = 1.25;
    // An end of -1 means not set and must survive the round trip. The damage test checks that
    // another negative value, -7, is refused.
    BlockScalebar halfSet;
    halfSet.end0 = 0;
    halfSet.end1 = -1;
    block->scalebars = {bar, halfSet};
    block->tracks = {5, 9, 12 + seed};
    for (std::uint32_t t = 0; t < 3; ++t) {
        BlockPoint point;
        point.track = t;
        // Point 0 is valid, point 1 is not, and point 2 is valid and fixed. The gap in the middle
        // forces the reader's renumbering to do real work.
        point.flags = t == 1 ? 0u : kBlockValid | (t == 2 ? kBlockFixed : 0u);
        point.position[0] = t;
        point.scale = 0.01 * t;
        block->points.push_back(point);
    }
    block->transform.storedScale = 2.0;
    block->transform.scaleSet = true;
    block->transform.storedTranslation = vector3d(1, 2, 3);  // not set: must read back absent
    return block;
}

}  // namespace

// The stream size is compared both with blockRecordSize and with a sum written out by hand, so the
// writer and the size function cannot drift together unnoticed.
TEST(JobBlockStreams, BlockRecordsRoundTripWithTheirExactSize) {
    const auto block = sampleBlock(0);
    std::stringstream stream;
    ASSERT_TRUE(writeBlockRecord(stream, *block));
    EXPECT_EQ(stream.str().size(), blockRecordSize(*block));
    // The terms are the fixed part, then sensors, stations, cameras, markers, projections, scale
    // bars and points, 1132 bytes in all. Points count twice, not three times, because the invalid
    // one is not written.
    EXPECT_EQ(blockRecordSize(*block), 164u + 2 * 128 + 2 * 32 + 2 * 128 + 2 * 88 + 3 * 24 + 2 * 32 + 2 * 40);

    CameraBlock back;
    ASSERT_TRUE(readBlockRecord(stream, back));
    ASSERT_EQ(back.sensors.size(), 2u);
    EXPECT_EQ(back.sensors[0].calibration.type, Calibration::Fisheye);
    EXPECT_EQ(back.sensors[0].calibration.width, 4000u);
    EXPECT_EQ(back.sensors[0].calibration.k3, -0.25);
    EXPECT_EQ(back.sensors[0].calibration.distortionLimit, 7.5);
    EXPECT_EQ(back.sensors[0].key, 3u);
    EXPECT_TRUE(back.sensors[0].fixed);
    EXPECT_EQ(back.stations[0].groupKey, 8);
    EXPECT_TRUE(back.stations[0].valid);
    EXPECT_EQ(back.stations[0].position[1], 2.5);
    ASSERT_EQ(back.cameras.size(), 2u);
    EXPECT_EQ(back.cameras[0].sensor, 1u);
    EXPECT_EQ(back.cameras[0].station, 1u);
    EXPECT_EQ(back.cameras[0].key, 40u);
    EXPECT_EQ(back.cameras[0].rotation[1], 0.5);
    EXPECT_TRUE(back.cameras[0].hasReference);
    EXPECT_EQ(back.cameras[0].reference[2], 100.0);
    EXPECT_FALSE(back.cameras[1].hasReference);
    EXPECT_EQ(back.cameras[1].reference[0], 0.0);

    ASSERT_EQ(back.markers.size(), 2u);
    ASSERT_EQ(back.markers[0].projections.size(), 2u);
    EXPECT_EQ(back.markers[0].projections[0].camera, 1u);
    EXPECT_EQ(back.markers[0].projections[1].x, 30.0);
    EXPECT_EQ(back.markers[0].referenceWeight, 2.0);
    EXPECT_EQ(back.markers[0].projectionWeight, 0.5);
    EXPECT_TRUE(back.markers[1].referenceExact);
    // The weight written was 0. For an exact reference the reader gives 1e10 instead.
    EXPECT_EQ(back.markers[1].referenceWeight, 1e10);
    ASSERT_EQ(back.markers[1].projections.size(), 1u);

    ASSERT_EQ(back.scalebars.size(), 2u);
    EXPECT_EQ(back.scalebars[0].end0, 1);
    EXPECT_EQ(back.scalebars[0].end0IsCamera, 0);
    EXPECT_EQ(back.scalebars[0].end1, 0);
    EXPECT_EQ(back.scalebars[0].end1IsCamera, 1);
    EXPECT_EQ(back.scalebars[0].distance, 3.5);
    EXPECT_EQ(back.scalebars[1].end1, -1);
    EXPECT_EQ(back.scalebars[1].end1IsCamera, 0);

    // Only the valid points, renumbered densely.
    ASSERT_EQ(back.points.size(), 2u);
    // Track 9 belonged to the invalid point and goes with it. Old point 2 becomes point 1 and
    // refers to track 1, while its position 2.0 shows that the data moved along with the number.
    EXPECT_EQ(back.tracks, (std::vector<std::uint32_t>{5, 12}));
    EXPECT_EQ(back.points[1].track, 1u);
    EXPECT_EQ(back.points[1].flags, kBlockValid | kBlockFixed);
    EXPECT_EQ(back.points[1].position[0], 2.0);
    // One entry more than there are points: two points give three offsets.
    EXPECT_EQ(back.ofs.size(), 3u);

    EXPECT_TRUE(back.transform.scaleSet);
    EXPECT_EQ(back.transform.storedScale, 2.0);
    EXPECT_FALSE(back.transform.translationSet);
    EXPECT_FALSE(back.transform.rotationSet);
    EXPECT_EQ(back.transform.storedTranslation.x, 0.0);

    // An empty block: counts and the transform only.
    CameraBlock empty;
    // Six list counts of 8 bytes make 48, which leaves 116 bytes for the transform.
    std::stringstream bare;
    ASSERT_TRUE(writeBlockRecord(bare, empty));
    EXPECT_EQ(bare.str().size(), 164u);
}

// Uses a real file with an empty block in the middle, so the third record is found only if the
// offsets allow for records of different lengths.
TEST(JobBlockStreams, StreamFilesReadOneRecordOrAll) {
    const fs::path folder = fs::temp_directory_path() / "lumak_block_streams";
    // The folder name is fixed, so leftovers of an earlier run are cleared first.
    fs::remove_all(folder);
    fs::create_directories(folder);
    const std::string path = (folder / "blocks1_0.dat").string();
    const std::vector<std::shared_ptr<CameraBlock>> blocks{sampleBlock(1), std::make_shared<CameraBlock>(),
                                                           sampleBlock(2)};
    ASSERT_TRUE(writeBlocks(blocks, path));
    CameraBlock third;
    ASSERT_TRUE(readBlock(path, 2, third));
    EXPECT_EQ(third.cameras[0].key, 42u);
    // Positions count from zero: with three records, 3 is the first one past the end.
    CameraBlock none;
    EXPECT_FALSE(readBlock(path, 3, none));
    std::vector<std::shared_ptr<CameraBlock>> all;
    ASSERT_TRUE(readBlocks(path, all));
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0]->sensors[0].calibration.width, 4001u);
    EXPECT_TRUE(all[1]->cameras.empty());
    EXPECT_EQ(all[2]->tracks.back(), 14u);

    // Writing over the three-block file and reading into the still filled list must leave one
    // block, so both the file and the list are replaced rather than extended.
    ASSERT_TRUE(writeBlock(sampleBlock(5), path));
    ASSERT_TRUE(readBlocks(path, all));
    ASSERT_EQ(all.size(), 1u);
    EXPECT_FALSE(readBlocks((folder / "missing.dat").string(), all));
    fs::remove_all(folder);
}

// Every truncation point, huge counts and indices beyond their lists: false, no crash, and no
// list sized beyond what the bytes could hold.
TEST(JobBlockStreams, DamagedBlockRecordsFail) {
    const auto block = sampleBlock(0);
    std::stringstream stream;
    ASSERT_TRUE(writeBlockStream(stream, {block}));
    const std::string good = stream.str();
    // The prefixes run from empty to one byte short of the whole 1148 bytes: a 16-byte table and a
    // 1132-byte record. Both the list reader and the single-record reader must refuse each one.
    for (std::size_t keep = 0; keep < good.size(); ++keep) {
        std::istringstream in(good.substr(0, keep));
        std::vector<std::shared_ptr<CameraBlock>> blocks;
        EXPECT_FALSE(readBlockStream(in, blocks)) << keep;
        std::istringstream again(good.substr(0, keep));
        CameraBlock one;
        EXPECT_FALSE(readBlockRecordAt(again, 0, one)) << keep;
    }
    // Offsets inside the record (behind the 16-byte table).
    const std::size_t sensors = 16;
    // Each list starts with an 8-byte count followed by its records, so stations begin at 280,
    // cameras at 352 and markers at 616.
    const std::size_t stations = sensors + 8 + 2 * 128;
    const std::size_t cameras = stations + 8 + 2 * 32;
    const std::size_t markers = cameras + 8 + 2 * 128;
    // The projections of both markers follow the last marker record and have no count of their
    // own; each marker holds its own. They begin at 800, scale bars at 872 and points at 944.
    const std::size_t projections = markers + 8 + 2 * 88;
    const std::size_t scalebars = projections + 3 * 24;
    const std::size_t points = scalebars + 8 + 2 * 32;
    struct Patch {
        const char* what;
        std::size_t at;
        std::uint64_t value;
        std::size_t width;
    };
    // The values aim at arithmetic as well as range. A block count of UINT64_MAX / 8 makes 8 + 8 *
    // N wrap to 0 in 64 bits, and counts such as 1 << 33 have 32 zero low bits, so they would look
    // empty if narrowed. Index 2 is the first one past a list of two.
    const Patch patches[] = {
        {"block count", 0, UINT64_MAX / 8, 8},
        {"block offset", 8, UINT64_MAX - 7, 8},
        {"sensor count", sensors, UINT64_MAX / 2, 8},
        {"station count", stations, 1ull << 40, 8},
        {"camera count", cameras, 1ull << 33, 8},
        {"camera sensor index", cameras + 8, 2, 4},
        {"camera station index", cameras + 8 + 4, 7, 4},
        {"marker count", markers, 1ull << 50, 8},
        {"marker projection count", markers + 8 + 28, 0xFFFFFFF0u, 4},
        {"projection camera index", projections, 2, 4},
        {"scale bar count", scalebars, 1ull << 36, 8},
        {"scale bar kind", scalebars + 8, 5, 4},
        {"scale bar marker end", scalebars + 8 + 8, 2, 4},
        {"scale bar camera end", scalebars + 8 + 12, 2, 4},
        {"scale bar negative end", scalebars + 8 + 8, static_cast<std::uint32_t>(-7), 4},
        {"point count", points, UINT64_MAX, 8},
    };
    for (const Patch& patch : patches) {
        std::string bytes = good;
        // A four-byte patch takes the first half of the 64-bit value in memory, which is its low
        // half on a little-endian host.
        std::memcpy(bytes.data() + patch.at, &patch.value, patch.width);
        std::istringstream in(bytes);
        std::vector<std::shared_ptr<CameraBlock>> blocks;
        EXPECT_FALSE(readBlockStream(in, blocks)) << patch.what;
    }
}
