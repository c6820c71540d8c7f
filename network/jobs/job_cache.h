#pragma once

#include <cstdint>
#include <iosfwd>
#include <set>
#include <string>
#include <utility>
#include <vector>

// What every staged job shares: its cache folder below the project, the group partition file
// that tells each subtask which photos or pairs it handles, the two grouping rules and the form
// of the timing lines.
namespace network::jobs {

using IndexGroup = std::vector<std::int32_t>;
using IndexPair = std::pair<std::int32_t, std::int32_t>;
using PairGroup = std::vector<IndexPair>;

// The cache folder "<project dir>/.cache/[<batch>/]<chunk>[/<frame>]/<word>" of a job whose
// project path (relative to root, as the job parameters carry it) must resolve inside root;
// false, leaving folder empty, otherwise, and for a batch key network::validBatchKey refuses. An
// empty batch key leaves the batch level out (servers that send none); a negative frame key
// leaves the frame level out. With create set the levels are made one after another; a level
// that exists or cannot be made is not an error here (the first write into a missing folder
// fails and its stage says so).
bool cacheFolder(const std::string& root, const std::string& projectPath, const std::string& batchKey,
                 std::uint32_t chunkKey, std::int64_t frameKey, const std::string& word, bool create,
                 std::string& folder);

// Removes the job folder that cacheFolder gives and everything in it, then the levels above it
// up to ".cache" that are left empty; a level other jobs still use stays. Refused (false) when
// the folder is not its own canonical path (a link on the way) or cannot be removed.
bool removeCacheFolder(const std::string& root, const std::string& projectPath, const std::string& batchKey,
                       std::uint32_t chunkKey, std::int64_t frameKey, const std::string& word);

// Removes "<project dir>/.cache/<batch>" with everything in it, and ".cache" when that is left
// empty: what an ended batch made. True when nothing of it is left (also when it never
// existed); false for an invalid key, a project outside root, or a link on the way.
bool removeBatchCache(const std::string& root, const std::string& projectPath, const std::string& batchKey);

// "<folder>/<stem><group><suffix>", the number in plain decimal.
std::string cacheFile(const std::string& folder, const std::string& stem, std::uint64_t group,
                      const std::string& suffix);

bool writeGroupPartition(const std::vector<IndexGroup>& groups, const std::string& path);
bool writeGroupPartition(const std::vector<PairGroup>& groups, const std::string& path);
// Group k only. False for a missing or short file, a group index beyond the stored count or a
// count that the file cannot hold.
bool readPartitionGroup(const std::string& path, std::uint64_t k, IndexGroup& out);
bool readPartitionGroup(const std::string& path, std::uint64_t k, PairGroup& out);
bool readPartitionGroup(const std::string& path, std::uint64_t k, std::set<std::int32_t>& out);
bool readGroupPartition(const std::string& path, std::vector<IndexGroup>& out);
bool readGroupPartition(const std::string& path, std::vector<PairGroup>& out);

// Indices 0 .. n - 1 dealt round-robin into ceil(n / size) groups, at most 100.
void partitionIndices(std::uint64_t n, std::uint64_t size, std::vector<IndexGroup>& out);
// Consecutive runs of pairs in ceil(P / (4 size)) groups, at most 100; prints the group sizes
// and how often photos are shared between groups to log.
void partitionPairs(const std::vector<IndexPair>& pairs, std::uint64_t size, std::vector<PairGroup>& out,
                    std::ostream& log);

// "<used> of <distinct> used (<percent>%)": how often one photo is loaded across the groups.
std::string usageLine(std::uint64_t used, std::uint64_t distinct);

// "<label><seconds> sec" for a span in milliseconds.
std::string timingLine(const std::string& label, std::int64_t milliseconds);
// Milliseconds of a steady clock, for timing lines.
std::int64_t elapsedMilliseconds();

}  // namespace network::jobs
