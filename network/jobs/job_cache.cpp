/*
 * Makes and removes the per-job folders below a project's ".cache", and splits work into groups
 * that are stored in a partition file. Creation and removal build their path from the same list of
 * levels, so a job's folder is found again from the same keys. A partition file holds a group
 * count, a table of byte offsets and then one record per group, which lets a subtask read its own
 * group without going through the others. The templates do the file work for both item types, and
 * the public overloads choose the type. The last functions format the log lines.
 */
#include "network/jobs/job_cache.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <locale>
#include <ostream>
#include <sstream>
#include <unordered_set>

#include "foundation/utf8.h"
#include "network/jobs/binary_io.h"
#include "network/network_job.h"

namespace network::jobs {

namespace {

// The classic locale keeps digit grouping out of file names: under another global locale 12345
// could become "12,345".
std::string decimal(std::uint64_t value) {
    std::ostringstream text;
    text.imbue(std::locale::classic());
    text << value;
    return text.str();
}

// The levels below the project folder: ".cache", the batch key where given, the chunk, the
// frame where present, the word.
std::vector<std::string> cacheLevels(const std::string& batchKey, std::uint32_t chunkKey,
                                     std::int64_t frameKey, const std::string& word) {
    // Batch "b1", chunk 0, frame 2 and word "match" give .cache/b1/0/2/match; without a batch and
    // with frame -1 it is .cache/0/match.
    std::vector<std::string> levels{".cache"};
    if (!batchKey.empty())
        levels.push_back(batchKey);
    levels.push_back(decimal(chunkKey));
    // Frame 0 is a real frame and gets its level.
    if (frameKey >= 0)
        levels.push_back(decimal(static_cast<std::uint64_t>(frameKey)));
    levels.push_back(word);
    return levels;
}

// A link anywhere below the project folder could carry a removal elsewhere: the folder must be
// its own canonical path and no link itself.
bool ownCanonicalFolder(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    std::error_code error;
    // Resolves links in the part that exists and keeps a missing tail as it is, so a folder that
    // does not exist can still pass.
    const fs::path canonical = fs::weakly_canonical(folder, error);
    if (error || canonical != folder)
        return false;
    // symlink_status looks at the link itself. A link whose target is missing does not count as
    // existing above and would be left unresolved there, so it is caught here.
    return !fs::is_symlink(fs::symlink_status(folder, error));
}

// Removes the levels above folder up to and including ".cache" while they are empty; a level
// another job still uses stays, and so do the ones above it.
void removeEmptyLevels(std::filesystem::path folder, std::size_t levels) {
    std::error_code error;
    // The folder itself is already gone, so the walk starts at its parent. For .cache/b1/0/2/match
    // the caller passes 4: the frame, chunk, batch and ".cache".
    for (std::size_t i = 0; i < levels; ++i) {
        folder = folder.parent_path();
        // remove refuses a directory that is not empty, so a file that another job adds after the
        // is_empty check is kept and the walk ends there.
        if (!std::filesystem::is_empty(folder, error) || error || !std::filesystem::remove(folder, error))
            return;
    }
}

bool validWord(const std::string& word) {
    // The word becomes a single path level, so separators of either kind and the dot names, which
    // would lead to another folder, are refused.
    return !word.empty() && word != "." && word != ".." && word.find_first_of("/\\") == std::string::npos;
}

template <typename Item>
bool writePartition(const std::vector<std::vector<Item>>& groups, const std::string& path) {
    const std::uint64_t count = groups.size();
    std::vector<std::uint64_t> header;
    header.reserve(count + 1);
    header.push_back(count);
    // The first record follows the count and the table. Two index groups of 3 and 0 items start at
    // 8 + 8 * 2 = 24 and at 24 + 4 + 12 = 40, and the file ends at 44.
    std::uint64_t offset = 8 + 8 * count;
    for (const auto& group : groups) {
        header.push_back(offset);
        offset += 4 + group.size() * sizeof(Item);
    }
    utf8::ofstream out(path.c_str(), std::ios::binary | std::ios::trunc);
    if (!out)
        return false;
    // The table and the items are written as they lie in memory, so a reader needs the same byte
    // order and item layout.
    out.write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size() * 8));
    for (const auto& group : groups) {
        // An empty group still gets its four-byte count; the offsets computed above rely on that.
        binary::writeValue(out, static_cast<std::uint32_t>(group.size()));
        if (!group.empty())
            out.write(reinterpret_cast<const char*>(group.data()),
                      static_cast<std::streamsize>(group.size() * sizeof(Item)));
    }
    out.close();
    // Tested after close, because a write still buffered can fail when it is flushed there.
    return static_cast<bool>(out);
}

template <typename Item>
bool readPartitionRecord(std::istream& in, std::vector<Item>& out) {
    std::uint32_t n = 0;
    // The count is checked against the file before the resize, since a damaged one could ask for
    // more than four billion items.
    if (!binary::readValue(in, n) || !binary::fits(in, n, sizeof(Item)))
        return false;
    out.resize(n);
    if (n != 0)
        in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(n * sizeof(Item)));
    return static_cast<bool>(in);
}

template <typename Item>
bool readOneGroup(const std::string& path, std::uint64_t k, std::vector<Item>& out) {
    utf8::ifstream in(path.c_str(), std::ios::binary);
    if (!in)
        return false;
    std::uint64_t count = 0;
    // Every group needs its table slot and its count; more groups than that is a damaged file.
    if (!binary::readValue(in, count) || k >= count || !binary::fits(in, count, 8 + 4))
        return false;
    std::uint64_t offset = 0;
    // Slot k lies behind the count, at 8 * (k + 1): byte 24 for group 2. The first test keeps that
    // product from wrapping around.
    if (k > (UINT64_MAX - 16) / 8 || !binary::seekTo(in, 8 * (k + 1)) || !binary::readValue(in, offset) ||
        !binary::seekTo(in, offset))
        return false;
    return readPartitionRecord(in, out);
}

template <typename Item>
bool readAllGroups(const std::string& path, std::vector<std::vector<Item>>& out) {
    // When the file cannot be opened out is left empty, but a later failure can leave some groups
    // filled, so out is complete only after true.
    out.clear();
    utf8::ifstream in(path.c_str(), std::ios::binary);
    if (!in)
        return false;
    std::uint64_t count = 0;
    if (!binary::readValue(in, count) || !binary::fits(in, count, 8 + 4))
        return false;
    std::vector<std::uint64_t> offsets(count);
    if (count != 0)
        in.read(reinterpret_cast<char*>(offsets.data()), static_cast<std::streamsize>(count * 8));
    if (!in)
        return false;
    out.resize(count);
    // Each record is found through its offset, so the records need not follow one another in table
    // order.
    for (std::uint64_t k = 0; k < count; ++k)
        if (!binary::seekTo(in, offsets[k]) || !readPartitionRecord(in, out[k]))
            return false;
    return static_cast<bool>(in);
}

}  // namespace

bool cacheFolder(const std::string& root, const std::string& projectPath, const std::string& batchKey,
                 std::uint32_t chunkKey, std::int64_t frameKey, const std::string& word, bool create,
                 std::string& folder) {
    folder.clear();
    std::string project;
    // Checked before a path is built or a folder made, so refused keys touch nothing on disk.
    if (!validWord(word) || (!batchKey.empty() && !network::validBatchKey(batchKey)) ||
        !network::resolveUnderRoot(root, projectPath, project))
        return false;
    const std::filesystem::path base = std::filesystem::u8path(project).parent_path();
    std::filesystem::path path;
    // A second pass when the folder is still missing: another job of the batch that just ended
    // may have removed a level it had left empty between two of these.
    for (int pass = 0; pass < (create ? 2 : 1); ++pass) {
        // Each pass starts again at the project's folder, as the first one has already appended
        // the levels.
        path = base;
        for (const std::string& level : cacheLevels(batchKey, chunkKey, frameKey, word)) {
            path /= level;
            if (create)
                utf8::mkdir(path.generic_u8string());
        }
        std::error_code error;
        // Without create the path is only computed, and whether it exists does not matter.
        if (!create || std::filesystem::is_directory(path, error))
            break;
    }
    folder = path.generic_u8string();
    return true;
}

bool removeCacheFolder(const std::string& root, const std::string& projectPath, const std::string& batchKey,
                       std::uint32_t chunkKey, std::int64_t frameKey, const std::string& word) {
    namespace fs = std::filesystem;
    std::string folder;
    // Passes create as false, so a removal never makes the folder it is about to delete.
    if (!cacheFolder(root, projectPath, batchKey, chunkKey, frameKey, word, false, folder))
        return false;
    const fs::path lexical = fs::u8path(folder);
    if (!ownCanonicalFolder(lexical))
        return false;
    std::error_code error;
    // A folder that does not exist is no error for remove_all, so removing twice succeeds.
    fs::remove_all(lexical, error);
    if (error)
        return false;
    // Every level between the project folder and the word: the frame, chunk, batch and ".cache".
    removeEmptyLevels(lexical, cacheLevels(batchKey, chunkKey, frameKey, word).size() - 1);
    return true;
}

bool removeBatchCache(const std::string& root, const std::string& projectPath, const std::string& batchKey) {
    namespace fs = std::filesystem;
    std::string project;
    // Unlike in cacheFolder, an empty key is not exempt from the check: it would name ".cache" as
    // a whole, with the folders of other batches.
    if (!network::validBatchKey(batchKey) || !network::resolveUnderRoot(root, projectPath, project))
        return false;
    const fs::path folder = fs::u8path(project).parent_path() / ".cache" / batchKey;
    std::error_code error;
    // The link itself is examined, so one with a missing target counts as present and goes on to
    // the check below instead of being reported as gone.
    if (!fs::exists(fs::symlink_status(folder, error)))
        return true;
    if (!ownCanonicalFolder(folder))
        return false;
    fs::remove_all(folder, error);
    if (error)
        return false;
    // One level, as only ".cache" lies between the batch folder and the project folder.
    removeEmptyLevels(folder, 1);
    return true;
}

std::string cacheFile(const std::string& folder, const std::string& stem, std::uint64_t group,
                      const std::string& suffix) {
    return folder + "/" + stem + decimal(group) + suffix;
}

bool writeGroupPartition(const std::vector<IndexGroup>& groups, const std::string& path) {
    return writePartition(groups, path);
}

bool writeGroupPartition(const std::vector<PairGroup>& groups, const std::string& path) {
    // Pairs are written as raw memory, so they must be two 4-byte indices without padding.
    static_assert(sizeof(IndexPair) == 8);
    return writePartition(groups, path);
}

bool readPartitionGroup(const std::string& path, std::uint64_t k, IndexGroup& out) {
    return readOneGroup(path, k, out);
}

bool readPartitionGroup(const std::string& path, std::uint64_t k, PairGroup& out) {
    return readOneGroup(path, k, out);
}

bool readPartitionGroup(const std::string& path, std::uint64_t k, std::set<std::int32_t>& out) {
    IndexGroup items;
    if (!readOneGroup(path, k, items))
        return false;
    // Adds to what the set already holds, whereas the vector overloads replace their content.
    // Repeated indices collapse into one.
    out.insert(items.begin(), items.end());
    return true;
}

bool readGroupPartition(const std::string& path, std::vector<IndexGroup>& out) {
    return readAllGroups(path, out);
}

bool readGroupPartition(const std::string& path, std::vector<PairGroup>& out) {
    return readAllGroups(path, out);
}

void partitionIndices(std::uint64_t n, std::uint64_t size, std::vector<IndexGroup>& out) {
    out.clear();
    if (size == 0)
        size = 1;
    // 250 indices with size 100 give 3 groups, of 84, 83 and 83. With 1000 indices and size 5 the
    // limit turns 200 groups into 100 of 10 each. For n = 0 the count is 0, and the loop that
    // divides by it does not run.
    const std::uint64_t count = std::min<std::uint64_t>((n + size - 1) / size, 100);
    out.resize(count);
    for (std::uint64_t i = 0; i < n; ++i)
        out[i % count].push_back(static_cast<std::int32_t>(i));
}

void partitionPairs(const std::vector<IndexPair>& pairs, std::uint64_t size, std::vector<PairGroup>& out,
                    std::ostream& log) {
    out.clear();
    if (size == 0)
        size = 1;
    const std::uint64_t total = pairs.size();
    const std::uint64_t count = std::min<std::uint64_t>((total + 4 * size - 1) / (4 * size), 100);
    // Leaves before the division by count below; nothing is logged for an empty list.
    if (count == 0)
        return;
    out.resize(count);
    // Rounded up so that count runs cover the whole list: 10 pairs with size 1 make 3 groups, per
    // is 4, and the runs hold 4, 4 and 2.
    const std::uint64_t per = (total + count - 1) / count;
    for (std::uint64_t j = 0; j < count; ++j) {
        // Rounding up can use up the pairs early. For 401 pairs with size 1 there are 100 groups
        // and per is 5, so group 80 gets one pair and the clamped bounds leave groups 81 to 99
        // empty.
        const std::uint64_t begin = std::min(j * per, total);
        const std::uint64_t end = std::min((j + 1) * per, total);
        out[j].assign(pairs.begin() + static_cast<std::ptrdiff_t>(begin),
                      pairs.begin() + static_cast<std::ptrdiff_t>(end));
    }
    log << "groups:";
    for (const PairGroup& group : out)
        log << ' ' << group.size();
    log << std::endl;

    std::uint64_t used = 0;
    std::unordered_set<std::int32_t> all;
    for (const PairGroup& group : out) {
        std::unordered_set<std::int32_t> seen;
        for (const IndexPair& pair : group) {
            seen.insert(pair.first);
            seen.insert(pair.second);
        }
        // An index counts once per group it occurs in, but once overall in all. Groups {(1,2),
        // (2,3)} and {(3,4)} give used 3 + 2 = 5 and 4 distinct, logged as "5 of 4 used (125%)".
        used += seen.size();
        all.insert(seen.begin(), seen.end());
    }
    log << usageLine(used, all.size()) << std::endl;
}

std::string usageLine(std::uint64_t used, std::uint64_t distinct) {
    std::ostringstream line;
    // A frame without cameras loads nothing: 0 %, not the quotient's NaN.
    const double percent =
        distinct == 0 ? 0.0 : 100.0 * static_cast<double>(used) / static_cast<double>(distinct);
    line << used << " of " << distinct << " used (" << percent << "%)";
    return line.str();
}

std::string timingLine(const std::string& label, std::int64_t milliseconds) {
    std::ostringstream line;
    // The label brings its own separator: "match: " with 1500 gives "match: 1.5 sec".
    line << label << static_cast<double>(milliseconds) / 1000.0 << " sec";
    return line.str();
}

// The value has no meaning as a time of day; the difference of two calls is the span, and setting
// the system clock does not disturb it.
std::int64_t elapsedMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace network::jobs
