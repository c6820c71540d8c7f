/*
 * Runs two searches per drawable, the inherited triangle test and then a functor that receives the
 * drawable's vertex array and draw calls and keeps the last point close enough to the segment.
 * Cloning moves the segment into the local frame of each transform, so both searches compare it
 * with untransformed vertices. Clones name the intersector they came from as parent, which gathers
 * the hits of both searches in one set ordered by ratio.
 */
#include "viewer/datasets/tile_intersector.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <osg/Drawable>
#include <osgUtil/IntersectionVisitor>

PointFunctor::PointFunctor(const osg::Vec3d& start, const osg::Vec3d& end, double tolerance)
    : start_(start), tolerance_(tolerance) {
    osg::Vec3d direction = end - start;
    length_ = static_cast<float>(direction.length());
    // A segment of no length keeps a zero direction, so every vertex projects onto the start and
    // is judged by its distance from there.
    if (length_ > 0)
        direction /= direction.length();
    direction_ = osg::Vec3f(direction);
}

void PointFunctor::setVertexArray(unsigned int, const osg::Vec2*) {}

void PointFunctor::setVertexArray(unsigned int count, const osg::Vec3* vertices) {
    vertexCount_ = vertices ? count : 0;
    vertices_ = vertices;
}

void PointFunctor::setVertexArray(unsigned int, const osg::Vec4*) {}
void PointFunctor::setVertexArray(unsigned int, const osg::Vec2d*) {}
void PointFunctor::setVertexArray(unsigned int, const osg::Vec3d*) {}
void PointFunctor::setVertexArray(unsigned int, const osg::Vec4d*) {}

void PointFunctor::drawArrays(GLenum mode, GLint first, GLsizei count) {
    if (mode != GL_POINTS || !vertices_ || count <= 0 || first < 0)
        return;
    // The sum is taken in 64 bits so it cannot wrap, then cut to the array: first 2, count 5 over
    // 4 vertices tests 2 and 3.
    const uint64_t end = std::min<uint64_t>(uint64_t(first) + uint64_t(count), vertexCount_);
    for (uint64_t i = uint64_t(first); i < end; ++i)
        test(vertices_[i]);
}

void PointFunctor::drawElements(GLenum, GLsizei, const GLubyte*) {}
void PointFunctor::drawElements(GLenum, GLsizei, const GLushort*) {}
void PointFunctor::drawElements(GLenum, GLsizei, const GLuint*) {}

void PointFunctor::test(const osg::Vec3& p) {
    // The product of two vectors is their dot product, and with a unit direction it is the
    // distance along the segment.
    const float along = direction_ * (p - start_);
    if (along < 0 || along > length_)
        return;
    const osg::Vec3f foot = start_ + direction_ * along;
    const double distance = (foot - p).length();
    if (distance <= tolerance_) {
        found_ = true;
        ratio_ = length_ > 0 ? along / length_ : 0.0;
    }
}

TileIntersector::TileIntersector(const osg::Vec3d& start, const osg::Vec3d& end)
    : osgUtil::LineSegmentIntersector(start, end) {}

osgUtil::Intersector* TileIntersector::clone(osgUtil::IntersectionVisitor& visitor) {
    osg::ref_ptr<TileIntersector> copy;
    if (_coordinateFrame == MODEL && visitor.getModelMatrix() == nullptr) {
        copy = new TileIntersector(_start, _end);
    } else {
        const osg::Matrix matrix(getTransformation(visitor, _coordinateFrame));
        copy = new TileIntersector(_start * matrix, _end * matrix);
    }
    copy->_parent = this;
    copy->_intersectionLimit = _intersectionLimit;
    copy->setPrecisionHint(getPrecisionHint());
    return copy.release();
}

void TileIntersector::intersect(osgUtil::IntersectionVisitor& visitor, osg::Drawable* drawable) {
    osgUtil::LineSegmentIntersector::intersect(visitor, drawable);

    const osg::BoundingBox& box = drawable->getBoundingBox();
    const double dx = box.xMax() - box.xMin();
    const double dy = box.yMax() - box.yMin();
    const double dz = box.zMax() - box.zMin();
    // Box and segment are both in the drawable's own coordinates, so the tolerance scales with any
    // transform above it.
    const double tolerance = std::sqrt(dx * dx + dy * dy + dz * dz) / 2 / 32;
    PointFunctor points(_start, _end, tolerance);
    drawable->accept(points);
    if (!points.found())
        return;

    Intersection hit;
    hit.ratio = points.ratio();
    hit.nodePath = visitor.getNodePath();
    hit.drawable = drawable;
    hit.matrix = visitor.getModelMatrix();
    // The reported position is the foot on the segment, not the vertex itself, which may lie up to
    // the tolerance away.
    hit.localIntersectionPoint = _start * (1 - hit.ratio) + _end * hit.ratio;
    hit.localIntersectionNormal = osg::Vec3(1, 0, 0);
    hit.primitiveIndex = 0;
    insertIntersection(hit);
}
