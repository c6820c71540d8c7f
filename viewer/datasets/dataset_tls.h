// The tiled model file (.tls) as a viewer dataset: the tile index is read at open, and each tile's
// textured triangle pages are read on request into OpenSceneGraph geometry, one JPEG texture per
// page.
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include "exports/tiled_model/tile_tree.h"
#include "foundation/utf8.h"
#include "viewer/datasets/dataset.h"

namespace osg {
class Geometry;
class Texture2D;
}  // namespace osg

// True when the tree is one tree from node 0: every child number is -1 or a node number, and no
// node is reached twice (which a cycle or a second parent would do); offsets and sizes have one
// entry per node.
bool isSingleTileTree(const TileTree& tree);

// A decoded JPEG as an RGB texture, rows flipped so that the JPEG's first row is the texture's top
// (OpenGL's last row); grey files are widened to RGB. Null when the bytes do not decode or the
// image is larger than 16384 pixels on a side; then reason, when given, says why, with the
// decoder's own words about damaged data.
osg::ref_ptr<osg::Texture2D> decodeJpegTexture(const char* bytes, size_t size, std::string* reason = nullptr);

class DatasetTLS : public Dataset {
public:
    DatasetTLS() = default;

    int kind() const override { return 0; }
    // False for a file that does not open, a wrong header, an unreadable index, an index without
    // nodes and a tree that isSingleTileTree refuses. Prints "index loaded in <s> sec".
    bool open(const std::string& path) override;
    // A geode with one geometry per page; an empty geode for a tile of size 0; null for a tile
    // that cannot be read. Every count, byte count and vertex number is checked against the
    // tile's size and the page before anything is allocated or used. Pages may carry "NORM" and
    // "COLR" chunks (skipped) and lack "TEXC" and "TIMG" (shown untextured); a "TIMG" that is not
    // JPEG fails the tile, a JPEG that does not decode leaves its page untextured and prints "tile
    // <index>, page <page>: can't decode its texture: <reason>". A failed read
    // leaves the stream usable for the next tile.
    osg::ref_ptr<osg::Node> loadTile(int index) override;
    box3d tileBounds(int index) const override;
    double tileResolution(int index) const override;
    std::vector<int> tileChildren(int index) const override;
    bool hasChildren(int index) const override;

    const TileTree& index() const { return index_; }
    // Seeks done by loadTile so far; tiles read in file order need one for the first only.
    uint64_t seekCount() const { return seeks_; }

private:
    bool validIndex(int index) const {
        return index >= 0 && static_cast<size_t>(index) < index_.nodes.size();
    }

    utf8::ifstream stream_;
    TileTree index_;
    std::vector<box3d> boxes_;
    std::vector<double> resolutions_;
    // Where the stream stands after the last good read; -1 when unknown.
    int64_t position_ = -1;
    uint64_t seeks_ = 0;
};
