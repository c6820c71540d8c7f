/*
 * Checks the cache that carries data between job stages: the folder paths built from project,
 * batch, chunk and frame, their removal, the partition files, and the split of photos and pairs
 * into groups. The fixture gives the tests that touch the disk an empty root of their own. The
 * file tests write through the cache's own functions, then inspect or damage the raw bytes and
 * read them back. Much of the rest is about refusals: bad project paths, bad batch keys, links,
 * pipes and cut files must make a call return false and leave files elsewhere as they were.
 */
#include "network/jobs/job_cache.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "network/jobs/block_stream.h"
#include "network/jobs/record_streams.h"
#include "processing/features/keypoints.h"
#include "processing/sfm/camera_block.h"
#include "tasks/photo_matcher/photo_matcher.h"

namespace fs = std::filesystem;
using namespace network::jobs;

namespace {

// Holds one root folder for the length of a test. "site" under it is the project's folder; the
// project file itself is not created, so the path checks have to work without it.
class JobCacheFolder : public ::testing::Test {
protected:
    void SetUp() override {
        // The test's name is part of the folder name, so two tests of this fixture do not share a
        // root.
        root_ = fs::temp_directory_path() /
                ("lumak_job_cache_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                 "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that was killed skips TearDown, so leftovers under the same name go first;
        // remove_all on a missing path is no error.
        fs::remove_all(root_);
        fs::create_directories(root_ / "site");
    }
    void TearDown() override { fs::remove_all(root_); }
    // Generic form, with forward slashes, since the expected paths are written that way.
    std::string path(const std::string& relative) const { return (root_ / relative).generic_string(); }
    std::string root() const { return root_.generic_string(); }
    fs::path root_;
};

std::string fileBytes(const std::string& path) {
    // Binary mode, because the sizes and offsets compared later must be those on disk, without any
    // translation of line ends.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST_F(JobCacheFolder, PathLevelsAreMadeOnRequestAndCleanupRemovesOnlyTheJobFolder) {
    std::string folder;
    ASSERT_TRUE(cacheFolder(root(), "site/project.lkx", "", 0, 1, "match", false, folder));
    // Without a batch key the levels are chunk 0, frame 1 and the job's word. With false as the
    // create argument the name is worked out and nothing is made on disk.
    EXPECT_EQ(folder, path("site/.cache/0/1/match"));
    EXPECT_FALSE(fs::exists(folder));

    ASSERT_TRUE(cacheFolder(root(), "site/project.lkx", "", 12345, -1, "align", true, folder));
    // Frame -1 adds no level: chunk 12345 is followed at once by "align".
    EXPECT_EQ(folder, path("site/.cache/12345/align"));
    ASSERT_TRUE(fs::is_directory(folder));
    std::ofstream(folder + "/matches.dat") << "x";
    // A sibling job's folder keeps the chunk level from becoming empty, so the removal below has
    // to stop at "align".
    fs::create_directories(path("site/.cache/12345/dense"));
    // A second first run makes nothing new and fails nothing.
    ASSERT_TRUE(cacheFolder(root(), "site/project.lkx", "", 12345, -1, "align", true, folder));

    EXPECT_TRUE(removeCacheFolder(root(), "site/project.lkx", "", 12345, -1, "align"));
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(fs::is_directory(path("site/.cache/12345/dense")));
    EXPECT_TRUE(fs::is_directory(path("site/.cache/12345")));
    // The last job of the chunk leaves no empty folders behind.
    fs::remove(path("site/.cache/12345/dense"));
    fs::create_directories(path("site/.cache/12345/align"));
    EXPECT_TRUE(removeCacheFolder(root(), "site/project.lkx", "", 12345, -1, "align"));
    // With "dense" gone, removing "align" empties 12345 and then .cache, and both go. The climb
    // ends there: "site" is empty by now as well, yet it stays.
    EXPECT_FALSE(fs::exists(path("site/.cache")));
    EXPECT_TRUE(fs::is_directory(path("site")));
}

// Each batch has its own level, so two batches of one project never share a file, and the
// end of one removes only its own.
TEST_F(JobCacheFolder, ABatchKeyGivesTheBatchItsOwnLevelAndItsEndRemovesIt) {
    std::string first;
    std::string second;
    ASSERT_TRUE(cacheFolder(root(), "site/project.lkx", "1767000000000-0", 0, 1, "match", true, first));
    // The batch key goes between .cache and the chunk level.
    EXPECT_EQ(first, path("site/.cache/1767000000000-0/0/1/match"));
    ASSERT_TRUE(cacheFolder(root(), "site/project.lkx", "1767000000000-1", 0, -1, "align", true, second));
    EXPECT_EQ(second, path("site/.cache/1767000000000-1/0/align"));
    std::ofstream(first + "/points0.dat") << "x";
    std::ofstream(second + "/matches.dat") << "x";

    // A finished job: its folder and the levels left empty go, the other batch stays.
    EXPECT_TRUE(removeCacheFolder(root(), "site/project.lkx", "1767000000000-0", 0, 1, "match"));
    // points0.dat goes with its folder; the levels 1, 0 and the batch key are then empty one after
    // the other and go too.
    EXPECT_FALSE(fs::exists(path("site/.cache/1767000000000-0")));
    EXPECT_TRUE(fs::exists(second + "/matches.dat"));
    // An ended batch: everything below its level, then ".cache" once empty.
    EXPECT_TRUE(removeBatchCache(root(), "site/project.lkx", "1767000000000-1"));
    EXPECT_FALSE(fs::exists(path("site/.cache")));
    // Removing what is already gone counts as success, so the end of a batch can be handled twice.
    EXPECT_TRUE(removeBatchCache(root(), "site/project.lkx", "1767000000000-1"));

    std::string folder;
    // A key becomes a folder name, so separators, dots and spaces are refused, while the digits
    // and hyphens used above pass.
    for (const char* key : {"..", ".", "a/b", "a\\b", "K 1", "K.1"}) {
        EXPECT_FALSE(cacheFolder(root(), "site/project.lkx", key, 0, -1, "match", true, folder)) << key;
        EXPECT_FALSE(removeCacheFolder(root(), "site/project.lkx", key, 0, -1, "match")) << key;
        EXPECT_FALSE(removeBatchCache(root(), "site/project.lkx", key)) << key;
    }
    // An empty key means "no batch level" in the other calls. Here it would leave .cache itself as
    // the thing to remove, so it is refused.
    EXPECT_FALSE(removeBatchCache(root(), "site/project.lkx", ""));
    EXPECT_FALSE(removeBatchCache(root(), "../project.lkx", "K1"));
    EXPECT_TRUE(fs::is_directory(path("site")));

    // A batch level that is a link elsewhere is not followed.
    fs::create_directories(path("elsewhere/0"));
    std::ofstream(path("elsewhere/0/keep.dat")) << "x";
    fs::create_directories(path("site/.cache"));
    fs::create_directory_symlink(path("elsewhere"), path("site/.cache/K1"));
    EXPECT_FALSE(removeBatchCache(root(), "site/project.lkx", "K1"));
    EXPECT_TRUE(fs::exists(path("elsewhere/0/keep.dat")));
}

TEST_F(JobCacheFolder, RefusesProjectsOutsideTheRootAndLinksOutOfTheCache) {
    std::string folder;
    // In turn: no path, an absolute one, one step up, and a path that enters "site" but climbs two
    // levels and so ends above the root.
    for (const char* project : {"", "/etc/project.lkx", "../project.lkx", "site/../../project.lkx"}) {
        EXPECT_FALSE(cacheFolder(root(), project, "", 0, -1, "match", true, folder)) << project;
        // A refusal leaves the output empty, so a caller has no half-built path to go on with.
        EXPECT_TRUE(folder.empty());
        EXPECT_FALSE(removeCacheFolder(root(), project, "", 0, -1, "match")) << project;
    }
    // The job's word is a folder name as well, and a bad one is refused even when nothing would be
    // created.
    for (const char* word : {"", "..", "a/b"})
        EXPECT_FALSE(cacheFolder(root(), "site/project.lkx", "", 0, -1, word, false, folder)) << word;

    // ".cache" a link to a folder elsewhere: clean-up must not follow it.
    fs::create_directories(path("elsewhere/0/match"));
    std::ofstream(path("elsewhere/0/match/keep.dat")) << "x";
    fs::create_directory_symlink(path("elsewhere"), path("site/.cache"));
    EXPECT_FALSE(removeCacheFolder(root(), "site/project.lkx", "", 0, -1, "match"));
    EXPECT_TRUE(fs::exists(path("elsewhere/0/match/keep.dat")));
}

// A FIFO in place of a cache file would hold the stage for ever waiting for a writer; it and a
// folder fail at once, as a missing file does, and the stage reports the file.
TEST_F(JobCacheFolder, AFifoOrAFolderInPlaceOfACacheFileIsRefusedAtOnce) {
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
    fs::create_directories(path("folder"));
    // A reader that opened the pipe the plain way would block here, so the test would hang and not
    // merely fail.
    for (const char* name : {"fifo", "folder"}) {
        const std::string file = path(name);
        IndexGroup group;
        std::vector<IndexGroup> groups;
        EXPECT_FALSE(readPartitionGroup(file, 0, group)) << name;
        EXPECT_FALSE(readGroupPartition(file, groups)) << name;
        std::vector<std::shared_ptr<CameraBlock>> blocks;
        CameraBlock block;
        EXPECT_FALSE(readBlocks(file, blocks)) << name;
        EXPECT_FALSE(readBlock(file, 0, block)) << name;
        KeypointMatches matches;
        MatchCounts counts;
        BlockIndex index;
        std::vector<MergingGroup> merging;
        EXPECT_FALSE(loadMatchesFile(file, matches)) << name;
        EXPECT_FALSE(readMatchCounts(file, counts)) << name;
        EXPECT_FALSE(readBlockIndex(file, index)) << name;
        EXPECT_FALSE(readMergingGroups(file, merging)) << name;
        Keypoints keypoints;
        EXPECT_FALSE(loadKeypointsFile(file, 0, keypoints)) << name;
    }
    // Writing into a folder's name fails as well.
    EXPECT_FALSE(writeGroupPartition(std::vector<IndexGroup>{{1}}, path("folder")));
    EXPECT_FALSE(writeMatchCounts(MatchCounts(), path("folder")));
    EXPECT_FALSE(writeBlocks({}, path("folder")));
}

TEST_F(JobCacheFolder, PartitionFilesAreByteExactAndRoundTrip) {
    const std::string file = path("groups.grp");
    ASSERT_TRUE(writeGroupPartition(std::vector<IndexGroup>{{7, -3}, {}}, file));
    const std::string bytes = fileBytes(file);
    // Eight bytes of group count, two eight-byte offsets, then the groups: 4 + 2 * 4 bytes for {7,
    // -3} and 4 for the empty one, so 24 + 12 + 4 = 40.
    ASSERT_EQ(bytes.size(), 40u);
    std::uint64_t head[3];
    std::memcpy(head, bytes.data(), 24);
    EXPECT_EQ(head[0], 2u);
    // Offsets count from the start of the file: the first group follows the 24-byte head and the
    // second lies 12 bytes further on.
    EXPECT_EQ(head[1], 24u);
    EXPECT_EQ(head[2], 36u);

    IndexGroup group;
    ASSERT_TRUE(readPartitionGroup(file, 0, group));
    EXPECT_EQ(group, (IndexGroup{7, -3}));
    ASSERT_TRUE(readPartitionGroup(file, 1, group));
    // The vector form replaces what the group held: 7 and -3 from the read before are gone.
    EXPECT_TRUE(group.empty());
    EXPECT_FALSE(readPartitionGroup(file, 2, group));
    // The set form adds to what is there, so 100 stays beside the two values read.
    std::set<std::int32_t> set{100};
    ASSERT_TRUE(readPartitionGroup(file, 0, set));
    EXPECT_EQ(set, (std::set<std::int32_t>{-3, 7, 100}));
    std::vector<IndexGroup> all;
    ASSERT_TRUE(readGroupPartition(file, all));
    EXPECT_EQ(all, (std::vector<IndexGroup>{{7, -3}, {}}));
    EXPECT_FALSE(readPartitionGroup(path("missing.grp"), 0, group));

    ASSERT_TRUE(writeGroupPartition(std::vector<IndexGroup>{}, file));
    // Without groups just the eight-byte count is left, and reading that clears the two groups
    // still held in all.
    EXPECT_EQ(fileBytes(file).size(), 8u);
    ASSERT_TRUE(readGroupPartition(file, all));
    EXPECT_TRUE(all.empty());

    const std::vector<PairGroup> pairs{{{0, 1}, {2, 5}}, {{3, 4}}};
    ASSERT_TRUE(writeGroupPartition(pairs, file));
    // A pair takes eight bytes: the count, two offsets, then 4 + 16 and 4 + 8, which makes 56.
    EXPECT_EQ(fileBytes(file).size(), 8u + 16u + 4u + 16u + 4u + 8u);
    std::vector<PairGroup> pairsBack;
    ASSERT_TRUE(readGroupPartition(file, pairsBack));
    EXPECT_EQ(pairsBack, pairs);
    PairGroup one;
    ASSERT_TRUE(readPartitionGroup(file, 1, one));
    EXPECT_EQ(one, pairs[1]);
}

TEST_F(JobCacheFolder, DamagedPartitionFilesFailWithoutHugeAllocations) {
    const std::string file = path("groups.grp");
    ASSERT_TRUE(writeGroupPartition(std::vector<IndexGroup>{{1, 2, 3}, {4}}, file));
    const std::string good = fileBytes(file);
    // One way to spoil the file: cut it to keep bytes, then overwrite part of it if patched is
    // set. The good file has 48 bytes: the head up to 24, group 0 from 24 to 39 and group 1 from
    // 40 to 47.
    struct Damage {
        const char* what;
        std::size_t keep;     // bytes kept of the good file
        std::size_t patchAt;  // where eight bytes of patch go, if patch
        std::uint64_t patch;
        bool patched;
    };
    // A cut at 20 ends inside the second offset; one at 40 leaves group 0 whole and takes all of
    // group 1. UINT64_MAX / 2 groups times eight bytes per offset overflows 64 bits, so a size
    // check by plain multiplication would be misled.
    const Damage cases[] = {
        {"empty", 0, 0, 0, false},
        {"half a count", 4, 0, 0, false},
        {"table cut", 20, 0, 0, false},
        {"record count cut", 34, 0, 0, false},
        {"items cut", 40, 0, 0, false},
        {"last item cut", good.size() - 1, 0, 0, false},
        {"huge group count", good.size(), 0, UINT64_MAX / 2, true},
        {"offset past the end", good.size(), 8, 1u << 30, true},
        {"huge item count", good.size(), 24, 0xFFFFFFF0u, true},
    };
    for (const Damage& damage : cases) {
        std::string bytes = good.substr(0, damage.keep);
        // Offset 24 holds group 0's item count, which is four bytes wide; eight bytes there would
        // spill over its first item.
        if (damage.patched)
            std::memcpy(bytes.data() + damage.patchAt, &damage.patch, damage.patchAt == 24 ? 4 : 8);
        std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
        std::vector<IndexGroup> all;
        IndexGroup group;
        std::set<std::int32_t> set;
        EXPECT_FALSE(readGroupPartition(file, all)) << damage.what;
        // Damage to one group can leave the other readable, as the cut at 40 does for group 0. So
        // at least one of the two single reads must fail, while the read of the whole file must
        // fail in every case.
        const bool first = readPartitionGroup(file, 0, group);
        const bool second = readPartitionGroup(file, 1, set);
        EXPECT_FALSE(first && second) << damage.what;
    }
}

TEST(JobCachePartitions, IndicesAreDealtRoundRobinUnderTheCap) {
    std::vector<IndexGroup> groups;
    partitionIndices(0, 20, groups);
    EXPECT_TRUE(groups.empty());
    // 45 photos at 20 each need 3 groups. Dealing them in turn makes the groups even, 15 each and
    // not 20, 20 and 5.
    partitionIndices(45, 20, groups);
    ASSERT_EQ(groups.size(), 3u);
    for (std::int32_t g = 0; g < 3; ++g) {
        ASSERT_EQ(groups[g].size(), 15u);
        for (std::size_t i = 0; i < 15; ++i)
            EXPECT_EQ(groups[g][i], g + 3 * static_cast<std::int32_t>(i));
    }
    // 2500 / 20 would be 125 groups, but 100 is the limit, so each group grows to 25, above the
    // size asked for.
    partitionIndices(2500, 20, groups);
    ASSERT_EQ(groups.size(), 100u);
    for (const IndexGroup& group : groups)
        EXPECT_EQ(group.size(), 25u);
}

TEST(JobCachePartitions, PairsAreCutIntoRunsAndTheGroupLinesPrinted) {
    // The pairs (i % 7, i % 7 + 1) name 8 photos in all, 0 to 7, which the usage line below
    // depends on.
    auto pairsOf = [](std::size_t count) {
        std::vector<IndexPair> pairs;
        for (std::size_t i = 0; i < count; ++i)
            pairs.emplace_back(static_cast<std::int32_t>(i % 7), static_cast<std::int32_t>(i % 7 + 1));
        return pairs;
    };
    std::vector<PairGroup> groups;
    std::ostringstream log;
    partitionPairs({}, 20, groups, log);
    EXPECT_TRUE(groups.empty());
    EXPECT_EQ(log.str(), "");

    // A group takes up to 4 * 20 = 80 pairs, so 81 need two. The run length is 81 / 2 rounded up,
    // 41, and the last run gets the 40 left.
    partitionPairs(pairsOf(81), 20, groups, log);
    EXPECT_EQ(log.str().substr(0, log.str().find('\n')), "groups: 41 40");
    ASSERT_EQ(groups.size(), 2u);
    // Runs keep the order of the input: the second one begins at pair 41.
    EXPECT_EQ(groups[1].front(), pairsOf(81)[41]);

    log.str("");
    partitionPairs(pairsOf(161), 20, groups, log);
    // Each of the three runs uses all 8 photos, which counts as 3 * 8 = 24 uses of 8 photos, or
    // 300%.
    EXPECT_EQ(log.str(), "groups: 54 54 53\n24 of 8 used (300%)\n");

    log.str("");
    partitionPairs(pairsOf(8001), 20, groups, log);
    // 8001 / 80 rounds up to 101, held to 100. The run length is 8001 / 100 rounded up, 81: 98
    // runs take 7938 pairs, the next takes the remaining 63 and the last stays empty.
    ASSERT_EQ(groups.size(), 100u);
    for (std::size_t g = 0; g < 98; ++g)
        EXPECT_EQ(groups[g].size(), 81u);
    EXPECT_EQ(groups[98].size(), 63u);
    EXPECT_TRUE(groups[99].empty());

    EXPECT_EQ(usageLine(57, 50), "57 of 50 used (114%)");
    // With a total of 0 the share is printed as 0%, without a division by zero.
    EXPECT_EQ(usageLine(0, 0), "0 of 0 used (0%)");
    EXPECT_EQ(timingLine("partition saved in ", 15), "partition saved in 0.015 sec");
    EXPECT_EQ(cacheFile("/p/.cache/0/match", "points", 3, ".dat"), "/p/.cache/0/match/points3.dat");
}
