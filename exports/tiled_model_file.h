// The tiled model file (.tls): a 16-byte header, the tile records one after another, and at the
// end the tile index (header, "TREE", "OFFS" and "SIZE" arrays in pre-order of the node tree, the
// coordinate-system record with the matrix) and a 32-byte trailer that locates it. Little-endian.
#pragma once

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "exports/tiled_model/tile_tree.h"

class MeshModel;

// The 16-byte file header: magic 0x02014C54, 0, header size 16. True when the stream is good.
bool writeTlsHeader(std::ostream& stream);
// Reads 16 bytes; true when they are that header.
bool checkTlsHeader(std::istream& stream);

// Writes over a stream it does not own. Every write checks the stream: a full disk or a closed file
// is reported, never taken for success.
class TileStreamWriter {
public:
    explicit TileStreamWriter(std::ostream& stream) : stream_(stream) {}

    // Magic 0x02014C54, 0, header size 16.
    bool writeHeader();
    // One tile record of the mesh: texture coordinates on, JPEG images, no normals nor colours.
    bool writeTile(const MeshModel& mesh);
    // The bytes at the current position; false when the stream has failed.
    bool writeBytes(const std::string& bytes);
    // The current write position; 0 when the stream cannot say.
    uint64_t position();
    // The index at the current position and the trailer. Nodes are written in pre-order from each
    // root (a node whose parent is -1) in node order, children by slot; a node number out of
    // range, a node reached twice, or offset and size arrays shorter than the nodes fail before
    // anything is written. False also when the stream has failed afterwards.
    bool writeIndex(const TileTree& index);

private:
    std::ostream& stream_;
};

// Reads the index through the trailer at the end of the stream into index, nodes numbered in
// file (pre-order) order; a file with several roots gives several parentless nodes. Checks every
// magic, block size and element size against the file length before reading; false on any
// mismatch, a truncated file, offset or size arrays that do not have one entry per node, or a tile
// that does not lie between the 16-byte header and the index.
// Prints "index size: <MB> MB" once the trailer has been found.
bool readTileIndex(std::istream& stream, TileTree& index);
