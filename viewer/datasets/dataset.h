// The viewer's dataset: one file a site shows, with its transform into world coordinates, its
// coordinate system, its visibility and the paged scene of its tile tree. Subclasses open their
// file and answer questions about single tiles; the paging is the same for all of them.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <osg/Group>
#include <osg/Node>
#include <osg/ref_ptr>

#include "crs/coordinate_system.h"
#include "numerics/matrix.h"

// Tiles are named by int indexes, 0 the root. Boxes and resolutions are in the dataset's internal
// coordinates. Always created and held through a shared pointer of its concrete class, which is
// why the destructor is protected and not virtual.
class Dataset : public std::enable_shared_from_this<Dataset> {
public:
    Dataset(const Dataset&) = delete;
    Dataset& operator=(const Dataset&) = delete;

    // 0 for tiled models, 1 for point clouds.
    virtual int kind() const = 0;
    // Opens the file, reads its header and tile index, and takes the transform and coordinate
    // system from the file where the format carries them. Called once, by load.
    virtual bool open(const std::string& path) = 0;
    // A new node with the tile's own geometry, or null when it cannot be read. The base class
    // never calls it for one dataset from two threads at once.
    virtual osg::ref_ptr<osg::Node> loadTile(int index) = 0;
    // The tile's box; the empty box for an index outside the tree.
    virtual box3d tileBounds(int index) const = 0;
    // The size in internal units one pixel of the tile's detail stands for; 0 outside the tree.
    virtual double tileResolution(int index) const = 0;
    // The tile's children in child order; empty for a leaf and outside the tree.
    virtual std::vector<int> tileChildren(int index) const = 0;
    virtual bool hasChildren(int index) const = 0;

    // Opens the path, then stores its full path and applies the ".xfm" and ".prj" sidecars found
    // beside it (base name: the stored path up to its last "."). False when open fails; error()
    // then says why.
    bool load(const std::string& path);
    // Why the last load failed, in words ("can't open the file", "tiles.xml names 12 meshes, more
    // than the archive's 3 members"); empty after a load that succeeded.
    const std::string& error() const { return error_; }
    // The tile's own node, inside an osg::PagedLOD whose range 1 names "<path>.<index>.lod" when
    // the tile has children. Prints "failed to load tile" when its geometry cannot be read.
    osg::ref_ptr<osg::Node> tileNode(int index);
    // A new group with the tile node of each child, in order; what the ".lod" loader returns.
    osg::ref_ptr<osg::Group> childrenNode(int index);
    // Built from the children of tile 0 on the first call (node mask 0 when hidden then), kept.
    osg::ref_ptr<osg::Node> rootNode();

    void setVisible(bool visible);
    bool isVisible() const { return visible_; }
    // The text after the last separator of the path, backslashes counting as "/".
    std::string label() const;

    const std::string& path() const { return path_; }
    // Row by row, column vectors: internal coordinates to world coordinates.
    const matrix4d& transform() const { return transform_; }
    const CoordinateSystem& coordinateSystem() const { return crs_; }

protected:
    Dataset();
    ~Dataset() = default;

    void setTransform(const matrix4d& transform) { transform_ = transform; }
    void setCoordinateSystem(const CoordinateSystem& crs) { crs_ = crs; }
    // Records why open fails, for error(); returns false so that open can return it.
    bool refuse(const std::string& reason);

private:
    void readSidecars();

    osg::ref_ptr<osg::Node> root_;
    bool visible_ = true;
    std::string path_;
    std::string error_;
    matrix4d transform_;
    CoordinateSystem crs_;
    // Tiles are read through one stream per dataset, and the pager may run several threads.
    std::mutex tileMutex_;
};
