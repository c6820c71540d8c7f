// The index "index.dat" of a tile archive (a zip of per-tile mesh files): the tile index header,
// the "TREE" and "CNTS" arrays and the coordinate-system record, without a trailer; and the older
// layout of named arrays, still read when the current one is not recognised. Every count, length
// and block size read is bounded by the bytes left before it is used; nothing throws.
#pragma once

#include <istream>
#include <ostream>
#include <string>

#include "exports/tiled_model/tile_tree.h"

class ZipReader;
class ZipWriter;

// Layout 2 at the current position; the mesh format code and the counts come from the tree. False
// when counts are held for some nodes but not all, or the stream fails.
bool writeArchiveIndex(const TileTree& tree, std::ostream& stream);
// Layout 2 from the current position to the end of the stream. Blocks of other tags are skipped
// by their size; the counts must be absent or one per node. Each count names that many mesh
// files, members of the archive: their sum must not exceed maxFiles, the mesh files the archive
// can hold, so that a forged count cannot make a reader list billions of names.
bool readArchiveIndex(TileTree& tree, std::istream& stream, uint64_t maxFiles);
// The old layout from the current position; offsets, sizes and counts must be absent or one per
// node, the counts within maxFiles as above, and a coordinate-system text that does not parse
// fails.
bool readOldArchiveIndex(TileTree& tree, std::istream& stream, uint64_t maxFiles);
// A new stored entry of that name holding layout 2.
bool saveArchiveIndex(const TileTree& tree, ZipWriter& zip, const std::string& entryName);
// The entry in the current layout, or else in the old one ("warning: old index format"); the
// counts may name at most the archive's other members.
bool loadArchiveIndex(TileTree& tree, ZipReader& zip, const std::string& entryName);
