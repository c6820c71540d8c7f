#include "network/jobs/record_streams.h"

#include <cstring>
#include <filesystem>

#include "foundation/utf8.h"
#include "network/jobs/binary_io.h"
#include "processing/features/keypoints.h"
#include "tasks/photo_matcher/photo_matcher.h"

namespace network::jobs {

namespace {

constexpr std::size_t kKeypointStreamBuffer = 0xA00000;

constexpr std::uint64_t kMergingEntrySize = 4 + 16 * 8;

utf8::ifstream openForReading(const std::string& path) {
    return utf8::ifstream(path.c_str(), std::ios::binary);
}

utf8::ofstream openForWriting(const std::string& path) {
    return utf8::ofstream(path.c_str(), std::ios::binary | std::ios::trunc);
}

bool readMergingRecord(std::istream& in, MergingGroup& group) {
    std::uint32_t count = 0;
    if (!binary::readValue(in, count) || !binary::fits(in, count, kMergingEntrySize))
        return false;
    group.assign(count, MergingEntry());
    for (MergingEntry& entry : group) {
        std::uint32_t block = 0;
        binary::readValue(in, block);
        in.read(reinterpret_cast<char*>(entry.transform), sizeof(entry.transform));
        entry.block = block;
    }
    return static_cast<bool>(in);
}

}  // namespace

std::uint64_t keypointsSize(const Keypoints* keypoints) {
    if (!keypoints)
        return 16;
    return 16 + 24 * keypoints->points.size() + keypoints->descriptorSize * keypoints->points.size();
}

bool writeKeypoints(std::ostream& out, const Keypoints* keypoints) {
    if (!keypoints) {
        const std::uint32_t header[4] = {0, 0, 0, 0};
        out.write(reinterpret_cast<const char*>(header), sizeof(header));
        return static_cast<bool>(out);
    }
    const std::uint64_t n = keypoints->points.size();
    const std::uint64_t bytes = n * keypoints->descriptorSize;
    // The record counts in 32 bits, and its descriptor block must be whole.
    if (n > UINT32_MAX || keypoints->descriptorSize > UINT32_MAX || keypoints->imageWidth > UINT32_MAX ||
        keypoints->imageHeight > UINT32_MAX || keypoints->descriptors.size() < bytes) {
        out.setstate(std::ios::failbit);
        return false;
    }
    const std::uint32_t header[4] = {static_cast<std::uint32_t>(n),
                                     static_cast<std::uint32_t>(keypoints->descriptorSize),
                                     static_cast<std::uint32_t>(keypoints->imageWidth),
                                     static_cast<std::uint32_t>(keypoints->imageHeight)};
    out.write(reinterpret_cast<const char*>(header), sizeof(header));
    for (KeypointRecord record : keypoints->points) {
        record.spare = 0;
        binary::writeValue(out, record);
    }
    if (bytes != 0)
        out.write(reinterpret_cast<const char*>(keypoints->descriptors.data()),
                  static_cast<std::streamsize>(bytes));
    return static_cast<bool>(out);
}

bool readKeypoints(std::istream& in, Keypoints& keypoints) {
    std::uint32_t header[4];
    in.read(reinterpret_cast<char*>(header), sizeof(header));
    if (!in)
        return false;
    const std::uint64_t n = header[0];
    const std::uint64_t d = header[1];
    if (!binary::fits(in, n, 24 + d))
        return false;
    keypoints.descriptorSize = d;
    keypoints.imageWidth = header[2];
    keypoints.imageHeight = header[3];
    keypoints.points.resize(n);
    keypoints.descriptors.resize(n * d);
    if (n != 0)
        in.read(reinterpret_cast<char*>(keypoints.points.data()), static_cast<std::streamsize>(n * 24));
    if (n * d != 0)
        in.read(reinterpret_cast<char*>(keypoints.descriptors.data()), static_cast<std::streamsize>(n * d));
    for (KeypointRecord& record : keypoints.points)
        record.spare = 0;
    return static_cast<bool>(in);
}

bool writeKeypointStream(std::ostream& out, const std::vector<std::shared_ptr<Keypoints>>& list) {
    std::vector<std::uint64_t> table;
    table.reserve(list.size());
    std::uint64_t offset = 8 * list.size();
    for (const auto& keypoints : list) {
        table.push_back(offset);
        offset += keypointsSize(keypoints.get());
    }
    if (!table.empty())
        out.write(reinterpret_cast<const char*>(table.data()),
                  static_cast<std::streamsize>(table.size() * 8));
    for (const auto& keypoints : list)
        if (!writeKeypoints(out, keypoints.get()))
            return false;
    return static_cast<bool>(out);
}

bool seekToRecord(std::istream& in, std::uint64_t index, Keypoints& keypoints) {
    std::uint64_t offset = 0;
    if (index > UINT64_MAX / 8 - 1 || !binary::seekTo(in, 8 * index) || !binary::readValue(in, offset) ||
        !binary::seekTo(in, offset))
        return false;
    return readKeypoints(in, keypoints);
}

bool writeMatches(std::ostream& out, const KeypointMatches& matches) {
    static_assert(sizeof(PairMatches) == 32 && sizeof(KeypointMatch) == 8);
    if (matches.pairs.size() > UINT32_MAX || matches.matches.size() > UINT32_MAX) {
        out.setstate(std::ios::failbit);
        return false;
    }
    binary::writeValue(out, static_cast<std::uint32_t>(matches.pairs.size()));
    binary::writeValue(out, static_cast<std::uint32_t>(matches.matches.size()));
    if (!matches.pairs.empty())
        out.write(reinterpret_cast<const char*>(matches.pairs.data()),
                  static_cast<std::streamsize>(matches.pairs.size() * sizeof(PairMatches)));
    if (!matches.matches.empty())
        out.write(reinterpret_cast<const char*>(matches.matches.data()),
                  static_cast<std::streamsize>(matches.matches.size() * sizeof(KeypointMatch)));
    return static_cast<bool>(out);
}

bool readMatchesRecord(std::istream& in, KeypointMatches& matches) {
    std::uint32_t p = 0, m = 0;
    if (!binary::readValue(in, p) || !binary::readValue(in, m))
        return false;
    if (!binary::fits(in, p, 32) ||
        !binary::fits(in, static_cast<std::uint64_t>(p) * 32 + 8 * std::uint64_t(m), 1))
        return false;
    std::vector<PairMatches> pairs(p);
    std::vector<KeypointMatch> list(m);
    if (p != 0)
        in.read(reinterpret_cast<char*>(pairs.data()), static_cast<std::streamsize>(p * sizeof(PairMatches)));
    if (m != 0)
        in.read(reinterpret_cast<char*>(list.data()),
                static_cast<std::streamsize>(m * sizeof(KeypointMatch)));
    if (!in)
        return false;
    for (const PairMatches& pair : pairs)
        if (pair.offset > m || pair.count > m - pair.offset) {
            in.setstate(std::ios::failbit);
            return false;
        }
    matches.pairs = std::move(pairs);
    matches.matches = std::move(list);
    return true;
}

bool writeKeypointsFile(const std::vector<std::shared_ptr<Keypoints>>& list, const std::string& path) {
    std::vector<char> buffer(kKeypointStreamBuffer);
    utf8::ofstream out;
    out.rdbuf()->pubsetbuf(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    out.open(path.c_str(), std::ios::binary | std::ios::trunc);
    if (!out || !writeKeypointStream(out, list))
        return false;
    out.close();
    return static_cast<bool>(out);
}

bool writeMatchesFile(const KeypointMatches& matches, const std::string& path) {
    utf8::ofstream out = openForWriting(path);
    if (!out || !writeMatches(out, matches))
        return false;
    out.close();
    return static_cast<bool>(out);
}

bool loadKeypointsFile(const std::string& path, std::uint64_t index, Keypoints& keypoints) {
    utf8::ifstream in = openForReading(path);
    return in && seekToRecord(in, index, keypoints);
}

bool loadMatchesFile(const std::string& path, KeypointMatches& matches) {
    utf8::ifstream in = openForReading(path);
    return in && readMatchesRecord(in, matches);
}

bool loadKeypointCount(const std::string& path, std::uint64_t index, std::uint64_t& count) {
    utf8::ifstream in = openForReading(path);
    std::uint64_t offset = 0;
    std::uint32_t header[4];
    if (!in || index > UINT64_MAX / 8 - 1 || !binary::seekTo(in, 8 * index) ||
        !binary::readValue(in, offset) || !binary::seekTo(in, offset) || !binary::readValue(in, header) ||
        !binary::fits(in, header[0], 24 + std::uint64_t(header[1])))
        return false;
    count = header[0];
    return true;
}

bool writeMatchCounts(const MatchCounts& counts, const std::string& path) {
    utf8::ofstream out = openForWriting(path);
    if (!out)
        return false;
    binary::writeValue(out, static_cast<std::uint64_t>(counts.size()));
    for (const auto& [pair, count] : counts) {
        binary::writeValue(out, pair.first);
        binary::writeValue(out, pair.second);
        binary::writeValue(out, count);
    }
    out.close();
    return static_cast<bool>(out);
}

bool readMatchCounts(const std::string& path, MatchCounts& counts) {
    counts.clear();
    utf8::ifstream in = openForReading(path);
    std::uint64_t n = 0;
    if (!in || !binary::readValue(in, n) || !binary::fits(in, n, 12))
        return false;
    for (std::uint64_t i = 0; i < n; ++i) {
        std::int32_t entry[3];
        in.read(reinterpret_cast<char*>(entry), sizeof(entry));
        if (!in)
            return false;
        counts[{entry[0], entry[1]}] = entry[2];
    }
    return true;
}

bool writeMergingGroups(const std::vector<MergingGroup>& groups, const std::string& path) {
    std::vector<std::uint64_t> table{groups.size()};
    std::uint64_t offset = 8 * groups.size() + 8;
    for (const MergingGroup& group : groups) {
        table.push_back(offset);
        offset += 4 + kMergingEntrySize * group.size();
    }
    utf8::ofstream out = openForWriting(path);
    if (!out)
        return false;
    out.write(reinterpret_cast<const char*>(table.data()), static_cast<std::streamsize>(table.size() * 8));
    for (const MergingGroup& group : groups) {
        binary::writeValue(out, static_cast<std::uint32_t>(group.size()));
        for (const MergingEntry& entry : group) {
            if (entry.block > UINT32_MAX)
                return false;
            binary::writeValue(out, static_cast<std::uint32_t>(entry.block));
            out.write(reinterpret_cast<const char*>(entry.transform), sizeof(entry.transform));
        }
    }
    out.close();
    return static_cast<bool>(out);
}

bool readMergingGroups(const std::string& path, std::vector<MergingGroup>& groups) {
    groups.clear();
    utf8::ifstream in = openForReading(path);
    std::uint64_t n = 0;
    if (!in || !binary::readValue(in, n) || !binary::fits(in, n, 8 + 4))
        return false;
    std::vector<std::uint64_t> offsets(n);
    if (n != 0)
        in.read(reinterpret_cast<char*>(offsets.data()), static_cast<std::streamsize>(n * 8));
    if (!in)
        return false;
    groups.resize(n);
    for (std::uint64_t g = 0; g < n; ++g)
        if (!binary::seekTo(in, offsets[g]) || !readMergingRecord(in, groups[g]))
            return false;
    return true;
}

bool readMergingGroup(const std::string& path, std::uint64_t g, MergingGroup& group) {
    utf8::ifstream in = openForReading(path);
    std::uint64_t n = 0, offset = 0;
    if (!in || !binary::readValue(in, n) || g >= n || !binary::fits(in, n, 8 + 4))
        return false;
    if (!binary::seekTo(in, 8 * g + 8) || !binary::readValue(in, offset) || !binary::seekTo(in, offset))
        return false;
    return readMergingRecord(in, group);
}

bool writeBlockIndex(const BlockIndex& index, const std::string& path) {
    utf8::ofstream out = openForWriting(path);
    if (!out)
        return false;
    binary::writeValue(out, static_cast<std::uint64_t>(index.size()));
    for (const auto& [group, position] : index) {
        binary::writeValue(out, group);
        binary::writeValue(out, position);
    }
    out.close();
    return static_cast<bool>(out);
}

bool readBlockIndex(const std::string& path, BlockIndex& index) {
    index.clear();
    utf8::ifstream in = openForReading(path);
    std::uint64_t n = 0;
    if (!in || !binary::readValue(in, n) || !binary::fits(in, n, 8))
        return false;
    index.resize(n);
    for (auto& [group, position] : index) {
        binary::readValue(in, group);
        binary::readValue(in, position);
    }
    if (!in) {
        index.clear();
        return false;
    }
    return true;
}

}  // namespace network::jobs
