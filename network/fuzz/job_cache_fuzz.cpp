// Fuzz target: the job cache readers on outside bytes. The first byte picks the reader, the rest
// is the file; the file readers get it through a scratch file.
#include <unistd.h>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "network/jobs/block_stream.h"
#include "network/jobs/job_cache.h"
#include "network/jobs/record_streams.h"
#include "processing/features/keypoints.h"
#include "processing/sfm/camera_block.h"
#include "tasks/photo_matcher/photo_matcher.h"

namespace job_cache_fuzz {

// Runs one input through one family of readers per call and ignores what most of them return, so
// rejected bytes are a normal outcome and only a crash or sanitizer report counts. The stream
// readers parse from memory. The file readers share one path per process, named by its pid so that
// parallel fuzz processes don't overwrite each other, and rewritten on each call.
std::string scratchFile(const std::string& bytes) {
    const std::string path =
        (std::filesystem::temp_directory_path() / ("lumak_job_cache_fuzz_" + std::to_string(getpid())))
            .string();
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    return path;
}

// The same bytes go to every file reader in turn, whatever format each expects, and the file is
// removed only after the last has run.
void readFiles(const std::string& bytes) {
    using namespace network::jobs;
    const std::string path = scratchFile(bytes);
    std::vector<IndexGroup> groups;
    std::vector<PairGroup> pairGroups;
    IndexGroup group;
    std::set<std::int32_t> set;
    readGroupPartition(path, groups);
    readGroupPartition(path, pairGroups);
    readPartitionGroup(path, 1, group);
    readPartitionGroup(path, 0, set);
    MatchCounts counts;
    readMatchCounts(path, counts);
    std::vector<MergingGroup> merging;
    MergingGroup one;
    readMergingGroups(path, merging);
    readMergingGroup(path, 0, one);
    BlockIndex index;
    readBlockIndex(path, index);
    std::uint64_t keypointCount = 0;
    loadKeypointCount(path, 1, keypointCount);
    std::filesystem::remove(path);
}

}  // namespace job_cache_fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace network::jobs;
    // Without a first byte there is no selector, and size - 1 below would wrap around.
    if (size == 0)
        return 0;
    const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    // A first byte of 7 gives 3 and lands in default, the file readers.
    switch (data[0] % 4) {
        case 0: {
            for (std::uint64_t i = 0; i < 3; ++i) {
                // A fresh stream per index, so each seek starts from the first byte.
                std::istringstream in(bytes);
                Keypoints keypoints;
                seekToRecord(in, i, keypoints);
            }
            break;
        }
        case 1: {
            std::istringstream in(bytes);
            KeypointMatches matches;
            if (readMatchesRecord(in, matches))
                for (const PairMatches& pair : matches.pairs)
                    for (std::uint64_t m = pair.offset; m < pair.offset + pair.count; ++m)
                        (void)matches.matches[m];
            break;
        }
        case 2: {
            std::istringstream in(bytes);
            std::vector<std::shared_ptr<CameraBlock>> blocks;
            if (readBlockStream(in, blocks)) {
                // What the reader accepts must be safe to write again.
                std::ostringstream out;
                writeBlockStream(out, blocks);
            }
            // The first stream has already been read from, so the lookup by index gets its own.
            std::istringstream again(bytes);
            CameraBlock block;
            readBlockRecordAt(again, 1, block);
            break;
        }
        default:
            job_cache_fuzz::readFiles(bytes);
    }
    return 0;
}
