/*
 * Opens a dataset through its subclass, applies the sidecar files found beside it, and turns the
 * tile tree into OpenSceneGraph nodes one level at a time. load comes first, because both the
 * sidecar names and the paging names derive from the path it stores. rootNode expands the children
 * of tile 0; a child with children of its own becomes a paged node, whose ".lod" name leads the
 * pager to the next level.
 */
#include "viewer/datasets/dataset.h"

#include <cmath>
#include <iostream>
#include <limits>

#include <osg/PagedLOD>

#include "foundation/utf8.h"

Dataset::Dataset() {
    for (int i = 0; i < 4; ++i)
        transform_(i, i) = 1;
}

bool Dataset::load(const std::string& path) {
    error_.clear();
    if (!open(path)) {
        // A reason recorded through refuse wins; the general texts serve only when open gave none.
        if (error_.empty())
            error_ = utf8::isRegularFile(path) ? "the file is damaged" : "can't open the file";
        return false;
    }
    path_ = utf8::fullPath(path);
    readSidecars();
    return true;
}

bool Dataset::refuse(const std::string& reason) {
    error_ = reason;
    return false;
}

void Dataset::readSidecars() {
    const size_t dot = path_.rfind('.');
    const std::string base = dot == std::string::npos ? path_ : path_.substr(0, dot);

    utf8::ifstream xfm((base + ".xfm").c_str());
    if (xfm.is_open()) {
        // Numbers that cannot be read stay 0: the stream fails at the first and reads no more.
        matrix4d sidecar;
        for (int i = 0; i < 16; ++i) {
            double value = 0;
            if (xfm >> value)
                sidecar[i] = value;
        }
        transform_ = multiplyMatrix4x4(sidecar, transform_);
    }

    utf8::ifstream prj((base + ".prj").c_str());
    if (prj.is_open()) {
        std::string text;
        std::string line;
        while (std::getline(prj, line)) {
            // getline leaves the '\r' of a CRLF ending. The lines are then joined with no
            // separator, so a definition spread over several lines reaches init as one string.
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            text += line;
        }
        // init leaves a half-read system behind on failure, so it reads into a copy.
        CoordinateSystem crs;
        if (crs.init(text))
            crs_ = crs;
    }
}

osg::ref_ptr<osg::Node> Dataset::tileNode(int index) {
    const box3d box = tileBounds(index);
    const double resolution = tileResolution(index);
    const osg::Vec3d centre((box.min.x + box.max.x) / 2, (box.min.y + box.max.y) / 2,
                            (box.min.z + box.max.z) / 2);
    const double radius = std::sqrt((box.max.x - box.min.x) * (box.max.x - box.min.x) +
                                    (box.max.y - box.min.y) * (box.max.y - box.min.y) +
                                    (box.max.z - box.min.z) * (box.max.z - box.min.z)) /
                          2;

    osg::ref_ptr<osg::Node> own;
    {
        // The lock covers loadTile alone: bounds, resolution and child queries run outside it,
        // possibly from several pager threads at once.
        std::lock_guard<std::mutex> lock(tileMutex_);
        own = loadTile(index);
    }
    if (!own)
        std::cout << "failed to load tile" << std::endl;
    // A leaf that failed to load returns null here, which childrenNode leaves out of its group.
    if (!hasChildren(index))
        return own;

    osg::ref_ptr<osg::PagedLOD> paged = new osg::PagedLOD;
    if (own)
        paged->addChild(own.get());
    paged->setFileName(1, path_ + "." + std::to_string(index) + ".lod");
    paged->setRangeMode(osg::LOD::PIXEL_SIZE_ON_SCREEN);
    // Centre and radius come from the tile's box, so switching does not depend on which children
    // are loaded.
    paged->setCenterMode(osg::LOD::USER_DEFINED_CENTER);
    paged->setCenter(osg::Vec3(centre));
    paged->setRadius(static_cast<float>(radius));
    // Resolution 0 gives an infinite threshold: the own node stays and children are never asked.
    const float threshold =
        resolution > 0 ? static_cast<float>(radius / resolution) : std::numeric_limits<float>::infinity();
    // For a 6 x 8 x 0 box the radius is 5; at resolution 0.01 the threshold is 500, so the own
    // node shows below 500 pixels on screen and the children from there on.
    const float largest = std::numeric_limits<float>::max();
    paged->setRange(0, 0, threshold);
    paged->setRange(1, threshold, largest);
    return paged;
}

osg::ref_ptr<osg::Group> Dataset::childrenNode(int index) {
    osg::ref_ptr<osg::Group> group = new osg::Group;
    for (int child : tileChildren(index)) {
        osg::ref_ptr<osg::Node> node = tileNode(child);
        if (node)
            group->addChild(node.get());
    }
    return group;
}

osg::ref_ptr<osg::Node> Dataset::rootNode() {
    if (!root_) {
        root_ = childrenNode(0);
        if (!visible_)
            root_->setNodeMask(0);
    }
    return root_;
}

void Dataset::setVisible(bool visible) {
    if (visible == visible_)
        return;
    visible_ = visible;
    // Before the first rootNode call only the flag changes, and rootNode applies it when it builds
    // the group.
    if (root_)
        root_->setNodeMask(visible ? 0xFFFFFFFFu : 0u);
}

std::string Dataset::label() const {
    const size_t slash = path_.find_last_of("/\\");
    return slash == std::string::npos ? path_ : path_.substr(slash + 1);
}
