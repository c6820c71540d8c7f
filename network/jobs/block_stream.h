#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

struct CameraBlock;

// Camera block records of the camera alignment job's cache: sensors, stations, cameras, markers
// with their projections, scale bars, the valid tie points and the block transform. Observations,
// lines and the other work lists are not written; the alignment refills them from the chunk.
// Readers bound every count by the bytes left and check every index a record carries against the
// count it refers to, so a damaged or partial file reads as false.
namespace network::jobs {

std::uint64_t blockRecordSize(const CameraBlock& block);
bool writeBlockRecord(std::ostream& out, const CameraBlock& block);
// Into a freshly constructed block. Points come back numbered densely in their old order, with
// one block track per point.
bool readBlockRecord(std::istream& in, CameraBlock& block);
// A counted indexed stream: N, N offsets, the records.
bool writeBlockStream(std::ostream& out, const std::vector<std::shared_ptr<CameraBlock>>& blocks);
bool readBlockRecordAt(std::istream& in, std::uint64_t index, CameraBlock& block);
bool readBlockStream(std::istream& in, std::vector<std::shared_ptr<CameraBlock>>& blocks);

// The block stream files "blocks<level>_<group>.dat".
bool writeBlocks(const std::vector<std::shared_ptr<CameraBlock>>& blocks, const std::string& path);
bool writeBlock(const std::shared_ptr<CameraBlock>& block, const std::string& path);
bool readBlock(const std::string& path, std::uint64_t position, CameraBlock& block);
bool readBlocks(const std::string& path, std::vector<std::shared_ptr<CameraBlock>>& blocks);

}  // namespace network::jobs
