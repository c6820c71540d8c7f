// The tile tree a tile archive describes in its XML entry "tiles.xml": per node a box, a
// resolution, the names of the node's mesh entries and the numbers of its children. Kept in the
// viewer's namespace, since the tile index of the export layer owns the plain name.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "crs/coordinate_system.h"
#include "numerics/matrix.h"

class ZipReader;

namespace viewer {

struct TileTreeNode {
    box3d box = box3d::empty();
    double resolution = 0;
    // Archive entry names, as the document gives them (not checked here).
    std::vector<std::string> meshes;
    // Node numbers in the tree's node list; every one is larger than the node's own.
    std::vector<int> children;
};

// What the archive around the tree can hold bounds the tree, so that a small archive cannot make
// the reader (or the pager after it) hold gigabytes. A tile the writer describes shows its mesh
// entries and textures as members and takes 18 tags (folder, extent, its six sides, resolution,
// each opened and closed) in under 1 KiB of text. With M the archive's members: at most
// kTilesFloor + kTilesPerMember x M tiles (a small tree costs nothing whatever it holds), at most M mesh
// names that are members (counted after a folder's repeated names are dropped), a text of at most
// kXmlBytesFloor + kXmlBytesPerMember x M bytes (checked before it is read) and at most kXmlTagsFloor +
// kXmlTagsPerTile x tiles + 2 x M tags (counted before it is parsed).
constexpr uint64_t kTilesFloor = 64;
constexpr uint64_t kTilesPerMember = 2;
constexpr uint64_t kXmlBytesFloor = 64 * 1024;
constexpr uint64_t kXmlBytesPerMember = 2 * 1024;
constexpr uint64_t kXmlTagsFloor = 4096;
constexpr uint64_t kXmlTagsPerTile = 24;

class TileTree {
public:
    // No nodes, the identity transform, the system of kind 0.
    TileTree();

    // Reads the entry: a root element "document" whose only child element is the root
    // "folder"; nested folders become children ("extent" with its six sides, "resolution" and
    // "model" with its "mesh" describe their folder; an element of another name, a side missing,
    // an extent or resolution given twice, a model naming no mesh, or a mesh whose name leads out
    // of the archive or is of a kind no tile reader reads is refused as damage, naming it). Folders are numbered root first, each folder's child folders consecutively
    // as the folder is handled, the last-numbered pending folder handled first. A name a folder
    // lists again is kept once. False for a missing or empty entry, a text that is not well
    // formed, a wrong root, a tree past the bounds above (checked before the text is read where
    // its size tells), or a bound or resolution that does not read ("tiles.xml is damaged: element
    // xmin: \"abc\" is not a number"); the node list is then empty unless the entry could not be
    // read at all, and error() says why. Transform and system stay unchanged.
    bool loadXml(ZipReader& archive, const std::string& entryName);
    void clear() { nodes.clear(); }
    // Why the last loadXml failed, in words; empty after one that succeeded.
    const std::string& error() const { return error_; }

    std::vector<TileTreeNode> nodes;
    matrix4d transform;
    CoordinateSystem crs;

private:
    bool refuse(const std::string& reason);

    std::string error_;
};

}  // namespace viewer
