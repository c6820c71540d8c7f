// The tile tree a tile archive describes in its XML entry "tiles.xml": per node a box, a
// resolution, the names of the node's mesh entries and the numbers of its children. Kept in the
// viewer's namespace, since the tile index of the export layer owns the plain name.
#pragma once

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

class TileTree {
public:
    // No nodes, the identity transform, the system of kind 0.
    TileTree();

    // Reads the entry: a root element "document" whose first child element is the root
    // "folder"; nested folders become children ("extent", "resolution" and "model" describe
    // their folder). Folders are numbered root first, each folder's child folders consecutively
    // as the folder is handled, the last-numbered pending folder handled first. False for a
    // missing or empty entry, a text that is not well formed, or a wrong root; the node list is
    // then empty unless the entry could not be read at all. Transform and system stay unchanged.
    bool loadXml(ZipReader& archive, const std::string& entryName);
    void clear() { nodes.clear(); }

    std::vector<TileTreeNode> nodes;
    matrix4d transform;
    CoordinateSystem crs;
};

}  // namespace viewer
