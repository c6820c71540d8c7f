/*
 * Serves the nodes of an octree point file as viewer tiles. A successful open leaves the index in
 * octree_ and passes its transform and coordinate system to the base class. The bounds, resolution
 * and child queries then answer from that index alone, while loadTile has the octree fetch one
 * node's points and turns their bytes into float arrays for drawing. Apart from loadTile, which
 * leaves the index to readNode, the queries check it first and answer a bad one with an empty box,
 * 0 or an empty list.
 */
#include "viewer/datasets/dataset_oc3.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include <osg/Geode>
#include <osg/Geometry>
#include <osg/Point>

#include "foundation/utf8.h"

bool DatasetOC3::open(const std::string& path) {
    if (!octree_.open(path)) {
        if (!utf8::isRegularFile(path))
            return refuse("can't open the file");
        // A file that cannot be opened at all (out of descriptors, no access) is not a damaged one.
        errno = 0;
        // The probe is opened just to learn the system's reason. errno is cleared before it so
        // that a value left by an earlier call is not reported, and EIO stands in when the stream
        // fails without setting one.
        const utf8::ifstream probe(path.c_str(), std::ios_base::in | std::ios_base::binary);
        if (!probe)
            return refuse("can't open the file: " + std::string(std::strerror(errno != 0 ? errno : EIO)));
        return refuse("not an octree point file, or its index is damaged");
    }
    // The index is in memory; the tiles the view pages open the file again, so that a playlist of
    // thousands of point files does not hold a descriptor for each of them.
    octree_.close();
    setTransform(octree_.transform);
    setCoordinateSystem(octree_.crs);
    return true;
}

osg::ref_ptr<osg::Node> DatasetOC3::loadTile(int index) {
    NodePoints points;
    if (!octree_.readNode(index, points))
        return nullptr;
    const size_t n = points.positions.size() / 3;
    osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array(static_cast<unsigned>(n));
    osg::ref_ptr<osg::Vec3Array> normals = new osg::Vec3Array(static_cast<unsigned>(n));
    osg::ref_ptr<osg::Vec3Array> colours = new osg::Vec3Array(static_cast<unsigned>(n));
    for (size_t i = 0; i < n; ++i) {
        // Three bytes per point in each array, so point i starts at 3 * i. With a minimum of 10
        // and a step of 2, position byte 255 lands at 520. The normal factor is 1/127, so byte
        // -128 gives about -1.008; the colour factor is 1/255.
        const uint8_t* p = &points.positions[3 * i];
        const int8_t* q = &points.normals[3 * i];
        const uint8_t* c = &points.colours[3 * i];
        (*vertices)[i].set(static_cast<float>(points.minimum.x + p[0] * points.cellSize.x),
                           static_cast<float>(points.minimum.y + p[1] * points.cellSize.y),
                           static_cast<float>(points.minimum.z + p[2] * points.cellSize.z));
        (*normals)[i].set(q[0] * 0.007874016f, q[1] * 0.007874016f, q[2] * 0.007874016f);
        (*colours)[i].set(c[0] * 0.003921569f, c[1] * 0.003921569f, c[2] * 0.003921569f);
    }
    osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
    geometry->setVertexArray(vertices.get());
    geometry->setNormalArray(normals.get(), osg::Array::BIND_PER_VERTEX);
    geometry->setColorArray(colours.get(), osg::Array::BIND_PER_VERTEX);
    geometry->addPrimitiveSet(new osg::DrawArrays(GL_POINTS, 0, static_cast<GLsizei>(n)));
    geometry->getOrCreateStateSet()->setAttributeAndModes(new osg::Point(2.0f), osg::StateAttribute::ON);
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->addDrawable(geometry.get());
    return geode;
}

box3d DatasetOC3::tileBounds(int index) const {
    if (!validIndex(index))
        return box3d::empty();
    const box3d cell = octree_.nodeBounds(index);
    box3d box;
    for (int k = 0; k < 3; ++k) {
        // A cell spanning 266..522 in x under bounds of 0..400 becomes 266..400.
        box.min[k] = std::max(cell.min[k], octree_.bounds.min[k]);
        box.max[k] = std::min(cell.max[k], octree_.bounds.max[k]);
    }
    return box;
}

double DatasetOC3::tileResolution(int index) const {
    if (!validIndex(index))
        return 0;
    const box3d cell = octree_.nodeBounds(index);
    // A cell of 512 x 256 gives (512 + 256) / 2 / 256 = 1.5; its height has no part in it.
    return ((cell.max.x - cell.min.x) + (cell.max.y - cell.min.y)) / 2 / 256;
}

std::vector<int> DatasetOC3::tileChildren(int index) const {
    std::vector<int> children;
    if (!validIndex(index))
        return children;
    // Negative entries mark absent children; the others keep their order.
    for (int32_t child : octree_.nodes[static_cast<size_t>(index)].children)
        if (child >= 0)
            children.push_back(child);
    return children;
}

bool DatasetOC3::hasChildren(int index) const {
    return !tileChildren(index).empty();
}
