#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class Keypoints;
struct KeypointMatches;

// The packed records that the stages of the photo matching and camera alignment jobs hand to each
// other through the job cache folder. Every reader bounds the counts it meets by the bytes left
// in the file and checks the indices a record carries, so a partial file from a failed attempt
// reads as false; none prints anything.
namespace network::jobs {

// Keypoint records: the four header words, 24-byte entries, then the descriptor bytes. A null
// pointer writes the zero header of an empty slot.
bool writeKeypoints(std::ostream& out, const Keypoints* keypoints);
bool readKeypoints(std::istream& in, Keypoints& keypoints);
std::uint64_t keypointsSize(const Keypoints* keypoints);
// An uncounted indexed stream of one record per entry; record i through the offset at byte 8 i.
bool writeKeypointStream(std::ostream& out, const std::vector<std::shared_ptr<Keypoints>>& list);
bool seekToRecord(std::istream& in, std::uint64_t index, Keypoints& keypoints);

// One matches record: pair and match counts, 32-byte pair entries, 8-byte matches. A pair whose
// matches lie outside the match list makes the read fail.
bool writeMatches(std::ostream& out, const KeypointMatches& matches);
bool readMatchesRecord(std::istream& in, KeypointMatches& matches);

// Keypoint stream and matches files, truncated first; the keypoint stream goes through a 10 MiB
// buffer. True only when every write and the close succeeded.
bool writeKeypointsFile(const std::vector<std::shared_ptr<Keypoints>>& list, const std::string& path);
bool writeMatchesFile(const KeypointMatches& matches, const std::string& path);

// Record index of a keypoint stream file, and a matches file, by path.
bool loadKeypointsFile(const std::string& path, std::uint64_t index, Keypoints& keypoints);
bool loadMatchesFile(const std::string& path, KeypointMatches& matches);
// The keypoint count of record index of a keypoint stream file, from its header alone; false when
// the record's header or its entries and descriptors lie beyond the end of the file.
bool loadKeypointCount(const std::string& path, std::uint64_t index, std::uint64_t& count);

// Match counts between camera keys, the smaller key first.
using MatchCounts = std::map<std::pair<std::int32_t, std::int32_t>, std::int32_t>;
bool writeMatchCounts(const MatchCounts& counts, const std::string& path);
bool readMatchCounts(const std::string& path, MatchCounts& counts);

// A block of the level below and the 4x4 row-major transform that maps it into the merged block.
struct MergingEntry {
    std::uint64_t block = 0;
    double transform[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};
using MergingGroup = std::vector<MergingEntry>;
bool writeMergingGroups(const std::vector<MergingGroup>& groups, const std::string& path);
bool readMergingGroups(const std::string& path, std::vector<MergingGroup>& groups);
bool readMergingGroup(const std::string& path, std::uint64_t g, MergingGroup& group);

// Per block number of a level: the group whose stream holds it and its position there.
using BlockIndex = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
bool writeBlockIndex(const BlockIndex& index, const std::string& path);
bool readBlockIndex(const std::string& path, BlockIndex& index);

}  // namespace network::jobs
