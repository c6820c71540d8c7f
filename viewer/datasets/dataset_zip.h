// A tile archive (.zip of mesh tiles) as a viewer dataset: the tree comes from the binary index
// "index.dat" or, without one, from the XML tile tree "tiles.xml"; each tile's mesh entries are
// read on request with the mesh reader of their extension and shown with their texture pages.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "exports/tiled_model/tile_tree.h"
#include "project/zip_reader.h"
#include "viewer/datasets/dataset.h"
#include "viewer/datasets/xml_tile_tree.h"

class MeshModel;
class MeshReader;

namespace osg {
class Geometry;
}  // namespace osg

// The mesh as one triangle geometry: vertices in order, one triangle per face, texture
// coordinates only when the mesh has exactly one UV vertex per vertex, texture page 0 on unit 0
// (modulating the lit colour) when it decodes. Null for a mesh without vertices or faces, or with
// a face corner that is not a vertex number. A page that does not decode is left off; with a
// tile name it prints "<tile>, page <page>: can't decode its texture: <reason>".
osg::ref_ptr<osg::Geometry> meshGeometry(const MeshModel& model, const std::string& tile = std::string());
// The geometries a tile shows for the mesh. A mesh whose texture faces are not simply one UV per
// vertex on page 0 (a PLY file's per-face texture coordinates read back, or faces on several
// pages) gives one geometry per texture page its faces use, in page order, each face corner a
// vertex of its own with its UV and the page's texture; any other mesh gives meshGeometry's one
// geometry, or none where that is null. Null-free: a face corner that is not a vertex gives none.
std::vector<osg::ref_ptr<osg::Geometry>> meshGeometries(const MeshModel& model,
                                                        const std::string& tile = std::string());

// The reader of a tile entry, by its extension: the mesh reader factory's, and for ".wrl" the
// VRML reader, which reads the tiles of the viewer's own archives though the model import offers
// none. Null for an extension without a reader.
std::unique_ptr<MeshReader> createTileReader(const std::string& entryName);

// True for an entry name that stays inside the archive's own folder when extracted: not empty,
// not absolute (no leading '/' or '\\', no drive letter) and without a ".." component.
bool isArchiveInternalName(const std::string& name);

// "index.dat" may hold at most kIndexBytesFloor plus kIndexBytesPerArchiveByte bytes per byte of
// the archive file: the writer stores it whole, five bytes a tile beside the tile's own entries.
constexpr uint64_t kIndexBytesFloor = 64 * 1024;
constexpr uint64_t kIndexBytesPerArchiveByte = 16;

class DatasetZIP : public Dataset {
public:
    DatasetZIP() = default;

    int kind() const override { return 0; }
    // Prints "archive opened in <s> sec" and "index loaded in <s> sec" (also when neither tree
    // entry exists). "index.dat" of non-zero size wins over "tiles.xml". False when the archive
    // does not open, the tree entry does not read, no tree has a node, the index's counts name
    // more entries than the archive holds, or index.dat is larger than the bound above; error()
    // says which, and the caller gives the one line naming the archive and it.
    bool open(const std::string& path) override;
    // A geode with one geometry per mesh entry that reads; entries without a reader, that fail to
    // read, or whose names leave the archive's folder are left out, each with a line naming the
    // tile, the archive and why. Null outside the tree.
    osg::ref_ptr<osg::Node> loadTile(int index) override;
    box3d tileBounds(int index) const override;
    double tileResolution(int index) const override;
    std::vector<int> tileChildren(int index) const override;
    bool hasChildren(int index) const override;

    const TileTree& index() const { return index_; }
    const viewer::TileTree& xmlTree() const { return xml_; }
    // The mesh entry names of a tile, empty outside the trees.
    std::vector<std::string> entryNames(int index) const;

private:
    bool inIndex(int index) const { return index >= 0 && size_t(index) < index_.nodes.size(); }
    bool inXml(int index) const { return !inIndex(index) && index >= 0 && size_t(index) < xml_.nodes.size(); }
    bool prepareIndex();

    ZipReader zip_;
    TileTree index_;
    viewer::TileTree xml_;
    // Per index node: its path, its clipped cell and its resolution.
    std::vector<std::string> paths_;
    std::vector<box3d> boxes_;
    std::vector<double> resolutions_;
};
