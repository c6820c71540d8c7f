/*
 * Checks the packed record formats by writing them to memory or to files in a temporary folder,
 * reading them back and comparing contents and exact byte sizes. Two small builders give the same
 * data on each call, so an expected value can be rebuilt instead of kept. The first two tests
 * cover round trips; the last two cut good bytes short or overwrite a count or an offset, and
 * require the readers to return false. The byte positions used there follow the written layout, so
 * a format change has to be carried into these numbers too.
 */
#include "network/jobs/record_streams.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "processing/features/keypoints.h"
#include "tasks/photo_matcher/photo_matcher.h"

namespace fs = std::filesystem;
using namespace network::jobs;

namespace {

// Builds n points with d descriptor bytes each. The result depends on the arguments alone, so a
// second call with the same ones serves as the expected value. The seed goes into the image width,
// the y coordinates and the descriptor bytes, which tells one set from another.
std::shared_ptr<Keypoints> keypointSet(std::size_t n, std::size_t d, std::uint64_t seed) {
    auto set = std::make_shared<Keypoints>();
    set->imageWidth = 640 + seed;
    set->imageHeight = 480;
    set->descriptorSize = d;
    for (std::size_t i = 0; i < n; ++i) {
        KeypointRecord record;
        record.x = static_cast<float>(i) + 0.25f;
        record.y = static_cast<float>(seed);
        record.size = 1.5f;
        record.response = -0.5f;
        record.classId = static_cast<std::int32_t>(0x10203 + i);
        record.red = 1;
        record.green = 2;
        record.blue = 3;
        record.spare = 0;
        set->points.push_back(record);
    }
    // The cast keeps the low eight bits: with seed 1, byte 11 is 78 and byte 40 is 281 - 256 = 25.
    for (std::size_t i = 0; i < n * d; ++i)
        set->descriptors.push_back(static_cast<std::uint8_t>(i * 7 + seed));
    return set;
}

// Compares the points byte for byte, spare byte included. descriptorSize is not compared, so a
// test that depends on it checks it separately.
void expectSame(const Keypoints& a, const Keypoints& b) {
    EXPECT_EQ(a.imageWidth, b.imageWidth);
    EXPECT_EQ(a.imageHeight, b.imageHeight);
    EXPECT_EQ(a.descriptors, b.descriptors);
    // ASSERT leaves this helper when the counts differ, so the memcmp below cannot run past the
    // shorter list; the calling test carries on.
    ASSERT_EQ(a.points.size(), b.points.size());
    if (!a.points.empty()) {
        EXPECT_EQ(std::memcmp(a.points.data(), b.points.data(), a.points.size() * sizeof(KeypointRecord)), 0);
    }
}

// The last two numbers of a pair are the start and length of its run in the match list: the first
// pair owns matches 0 and 1, the second owns match 2. With three matches, a run must end at 3 or
// below.
KeypointMatches someMatches() {
    KeypointMatches matches;
    matches.matches = {{0, 5}, {2, 9}, {3, 1}};
    matches.pairs = {{0, 4, 0, 2}, {1, 7, 2, 1}};
    return matches;
}

}  // namespace

TEST(JobRecordStreams, KeypointStreamsRoundTripRecordByRecord) {
    const std::vector<std::shared_ptr<Keypoints>> list{keypointSet(3, 4, 1), nullptr, keypointSet(0, 32, 2),
                                                       keypointSet(2, 0, 3)};
    list[0]->points[1].spare = 9;  // the pad byte is never written
    std::stringstream stream;
    ASSERT_TRUE(writeKeypointStream(stream, list));
    // Eight offset bytes per entry come first, here 32. The records add 100, 16, 16 and 64 bytes,
    // 228 in total.
    std::uint64_t size = 8 * list.size();
    for (const auto& keypoints : list)
        size += keypointsSize(keypoints.get());
    EXPECT_EQ(stream.str().size(), size);
    EXPECT_EQ(keypointsSize(nullptr), 16u);
    EXPECT_EQ(keypointsSize(list[0].get()), 16u + 3 * 24 + 12);
    // The empty slot is sixteen zero bytes.
    std::uint64_t slot = 0;
    // The offset of record 1 sits at byte 8 of the table. The temporary string lives until the end
    // of the statement, long enough for the copy.
    std::memcpy(&slot, stream.str().data() + 8, 8);
    EXPECT_EQ(stream.str().substr(slot, 16), std::string(16, '\0'));

    // The pad byte reads back as zero and expectSame compares it, so the source must be zero again
    // before the loop.
    list[0]->points[1].spare = 0;
    // The order jumps backwards as well as forwards, so each read has to find its record through
    // the offset table, not by following the previous one.
    for (std::size_t i : {3u, 0u, 2u, 1u}) {
        // Starts out filled with other points, so old content that a read fails to replace would
        // show up, most of all for the empty records.
        Keypoints back = *keypointSet(5, 8, 99);
        ASSERT_TRUE(seekToRecord(stream, i, back)) << i;
        expectSame(back, list[i] ? *list[i] : Keypoints());
    }
    Keypoints back;
    // A record without points still keeps its descriptor length.
    ASSERT_TRUE(seekToRecord(stream, 2, back));
    EXPECT_EQ(back.descriptorSize, 32u);
    EXPECT_TRUE(back.descriptors.empty());
}

TEST(JobRecordStreams, MatchesAndCacheLoadersRoundTrip) {
    const fs::path folder = fs::temp_directory_path() / "lumak_record_streams_loaders";
    fs::remove_all(folder);
    fs::create_directories(folder);
    const std::string points = (folder / "points0.dat").string();
    const std::string matchesFile = (folder / "matches0.dat").string();
    ASSERT_TRUE(writeKeypointsFile({keypointSet(1, 2, 5), keypointSet(4, 3, 6)}, points));
    ASSERT_TRUE(writeMatchesFile(someMatches(), matchesFile));
    // The parent folder does not exist, and the writers must report that instead of creating it;
    // the next line asks the same of an empty list.
    EXPECT_FALSE(writeMatchesFile(someMatches(), (folder / "no" / "such.dat").string()));
    EXPECT_FALSE(writeKeypointsFile({}, (folder / "no" / "such.dat").string()));
    EXPECT_EQ(fs::file_size(matchesFile), 8u + 2 * 32 + 3 * 8);
    Keypoints keypoints;
    ASSERT_TRUE(loadKeypointsFile(points, 1, keypoints));
    expectSame(keypoints, *keypointSet(4, 3, 6));
    // The stream stores no record count. Index 7 looks for its offset at byte 56, which is still
    // inside this 182-byte file, and the load must fail all the same.
    EXPECT_FALSE(loadKeypointsFile(points, 7, keypoints));
    EXPECT_FALSE(loadKeypointsFile((folder / "none.dat").string(), 0, keypoints));
    // The count alone: from the record's header, and only while its entries fit the file.
    std::uint64_t count = 0;
    ASSERT_TRUE(loadKeypointCount(points, 1, count));
    EXPECT_EQ(count, 4u);
    EXPECT_FALSE(loadKeypointCount(points, 7, count));
    // Dropping one byte cuts the last descriptor of record 1, so its count is refused although its
    // header is intact. Record 0 ends earlier and still answers.
    fs::resize_file(points, fs::file_size(points) - 1);
    EXPECT_FALSE(loadKeypointCount(points, 1, count));
    ASSERT_TRUE(loadKeypointCount(points, 0, count));
    EXPECT_EQ(count, 1u);
    KeypointMatches matches;
    ASSERT_TRUE(loadMatchesFile(matchesFile, matches));
    EXPECT_EQ(std::memcmp(matches.pairs.data(), someMatches().pairs.data(), 64), 0);
    EXPECT_EQ(std::memcmp(matches.matches.data(), someMatches().matches.data(), 24), 0);
    EXPECT_FALSE(loadMatchesFile((folder / "none.dat").string(), matches));

    // The small files of the alignment cache.
    const std::string counts = (folder / "matches.dat").string();
    const MatchCounts written{{{1, 4}, 120}, {{0, 9}, 7}, {{2, 3}, 45}};
    ASSERT_TRUE(writeMatchCounts(written, counts));
    EXPECT_EQ(fs::file_size(counts), 8u + 3 * 12);
    // The entry already in the map must be gone after the read: the reader replaces the content
    // and does not merge into it.
    MatchCounts read{{{5, 6}, 1}};
    ASSERT_TRUE(readMatchCounts(counts, read));
    EXPECT_EQ(read, written);

    const std::string index = (folder / "blocks1.dat").string();
    const BlockIndex blocks{{0, 0}, {0, 1}, {3, 0}};
    ASSERT_TRUE(writeBlockIndex(blocks, index));
    EXPECT_EQ(fs::file_size(index), 8u + 3 * 8);
    BlockIndex blocksBack;
    ASSERT_TRUE(readBlockIndex(index, blocksBack));
    EXPECT_EQ(blocksBack, blocks);

    const std::string merging = (folder / "align1.grp").string();
    MergingEntry entry;
    entry.block = 2;
    entry.transform[3] = 5.5;
    const std::vector<MergingGroup> groups{{entry, MergingEntry()}, {}};
    ASSERT_TRUE(writeMergingGroups(groups, merging));
    // The count takes 8 bytes and each group 8 more in the table, then each group has a 4-byte
    // entry count. An entry is 132 bytes, a 4-byte block number and 16 doubles; the empty group
    // adds just its count, giving 296.
    EXPECT_EQ(fs::file_size(merging), 8u + 16 + 4 + 2 * 132 + 4);
    std::vector<MergingGroup> groupsBack;
    ASSERT_TRUE(readMergingGroups(merging, groupsBack));
    ASSERT_EQ(groupsBack.size(), 2u);
    ASSERT_EQ(groupsBack[0].size(), 2u);
    EXPECT_EQ(groupsBack[0][0].block, 2u);
    EXPECT_EQ(groupsBack[0][0].transform[3], 5.5);
    EXPECT_EQ(groupsBack[0][1].transform[15], 1.0);
    MergingGroup one;
    // An empty group is a successful read, while an index equal to the group count is a failure.
    ASSERT_TRUE(readMergingGroup(merging, 1, one));
    EXPECT_TRUE(one.empty());
    EXPECT_FALSE(readMergingGroup(merging, 2, one));
    fs::remove_all(folder);
}

// Truncations at every byte and counts far beyond the file: false, and no allocation beyond what
// the file holds (a huge count would abort under the sanitizer's allocator limits).
TEST(JobRecordStreams, DamagedRecordsFailWithoutHugeAllocations) {
    std::stringstream keypointBytes;
    ASSERT_TRUE(writeKeypointStream(keypointBytes, {keypointSet(3, 4, 1)}));
    std::stringstream matchBytes;
    ASSERT_TRUE(writeMatches(matchBytes, someMatches()));
    const std::string goodKeypoints = keypointBytes.str();
    const std::string goodMatches = matchBytes.str();

    for (std::size_t keep = 0; keep < goodKeypoints.size(); ++keep) {
        std::istringstream in(goodKeypoints.substr(0, keep));
        Keypoints keypoints;
        EXPECT_FALSE(seekToRecord(in, 0, keypoints)) << keep;
    }
    for (std::size_t keep = 0; keep < goodMatches.size(); ++keep) {
        std::istringstream in(goodMatches.substr(0, keep));
        KeypointMatches matches;
        EXPECT_FALSE(readMatchesRecord(in, matches)) << keep;
    }
    // Overwrites width bytes at position at, in the keypoint bytes or else in the match bytes.
    struct Patch {
        const char* what;
        bool keypoints;
        std::size_t at;
        std::uint64_t value;
        std::size_t width;
    };
    // The one-entry offset table puts the keypoint header at byte 8. Two values are chosen by
    // wrap-around: UINT64_MAX - 3 plus a 16-byte header gives 12, and UINT64_MAX plus a run of 2
    // gives 1, so a bounds check that simply adds would accept both. A run of 4 exceeds the three
    // matches.
    const Patch patches[] = {
        {"keypoint count", true, 8, 0xFFFFFFFFu, 4},   {"descriptor length", true, 12, 0xFFFFFFFFu, 4},
        {"record offset", true, 0, UINT64_MAX - 3, 8}, {"pair count", false, 0, 0xFFFFFFFFu, 4},
        {"match count", false, 4, 0xFFFFFFFFu, 4},     {"pair offset", false, 8 + 16, UINT64_MAX, 8},
        {"pair match count", false, 8 + 24, 4, 8},
    };
    for (const Patch& patch : patches) {
        std::string bytes = patch.keypoints ? goodKeypoints : goodMatches;
        std::memcpy(bytes.data() + patch.at, &patch.value, patch.width);
        std::istringstream in(bytes);
        if (patch.keypoints) {
            Keypoints keypoints;
            EXPECT_FALSE(seekToRecord(in, 0, keypoints)) << patch.what;
        } else {
            KeypointMatches matches;
            EXPECT_FALSE(readMatchesRecord(in, matches)) << patch.what;
            // A refused record must not leave half-read pairs in the output.
            EXPECT_TRUE(matches.pairs.empty());
        }
    }
    Keypoints keypoints;
    std::istringstream in(goodKeypoints);
    // Eight times this index wraps to 2^64 - 8, so the position in the offset table has to be
    // checked before it is used.
    EXPECT_FALSE(seekToRecord(in, UINT64_MAX / 4, keypoints));
}

TEST(JobRecordStreams, DamagedAlignmentFilesFail) {
    const fs::path folder = fs::temp_directory_path() / "lumak_record_streams_damaged";
    fs::remove_all(folder);
    fs::create_directories(folder);
    const std::string file = (folder / "damaged.dat").string();
    auto fileBytes = [&] {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    auto writeBytes = [&](const std::string& bytes) {
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file before a reader opens it.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    };
    ASSERT_TRUE(writeMatchCounts({{{1, 2}, 3}, {{2, 3}, 4}}, file));
    const std::string counts = fileBytes();
    ASSERT_TRUE(writeBlockIndex({{0, 0}, {1, 0}}, file));
    const std::string index = fileBytes();
    ASSERT_TRUE(writeMergingGroups({{MergingEntry()}, {MergingEntry(), MergingEntry()}}, file));
    const std::string merging = fileBytes();

    const std::uint64_t huge = UINT64_MAX / 3;
    for (const std::string* good : {&counts, &index, &merging}) {
        std::vector<std::string> damaged;
        // The cuts leave an empty file, half a count, a count with nothing behind it, a break
        // further in, and a file short of its last byte.
        for (std::size_t keep :
             {std::size_t(0), std::size_t(5), std::size_t(8), std::size_t(17), good->size() - 1})
            damaged.push_back(good->substr(0, keep));
        std::string hugeCount = *good;
        std::memcpy(hugeCount.data(), &huge, 8);
        damaged.push_back(hugeCount);
        for (const std::string& bytes : damaged) {
            writeBytes(bytes);
            MatchCounts c;
            BlockIndex b;
            std::vector<MergingGroup> m;
            MergingGroup g;
            if (good == &counts)
                EXPECT_FALSE(readMatchCounts(file, c)) << bytes.size();
            else if (good == &index)
                EXPECT_FALSE(readBlockIndex(file, b)) << bytes.size();
            else {
                EXPECT_FALSE(readMergingGroups(file, m)) << bytes.size();
                // Asks for group 1 because it is stored last: with just the final byte missing,
                // group 0 would still be complete.
                EXPECT_FALSE(readMergingGroup(file, 1, g)) << bytes.size();
            }
        }
    }
    fs::remove_all(folder);
}
