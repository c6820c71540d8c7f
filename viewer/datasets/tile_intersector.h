// Picking that hits point clouds as well as meshes: the standard segment test finds triangles
// only, so each drawable is also searched for a point near the segment, with a tolerance that
// grows with the drawable's size.
#pragma once

#include <osg/PrimitiveSet>
#include <osg/Vec3>
#include <osg/Vec3d>
#include <osgUtil/LineSegmentIntersector>

// Looks for GL_POINTS vertices (float 3-vector arrays, drawn by arrays) within the tolerance of a
// segment. Every accepted vertex overwrites the ratio: the last one in drawing order is reported,
// not the nearest.
class PointFunctor : public osg::PrimitiveFunctor {
public:
    PointFunctor(const osg::Vec3d& start, const osg::Vec3d& end, double tolerance);

    void setVertexArray(unsigned int count, const osg::Vec2* vertices) override;
    void setVertexArray(unsigned int count, const osg::Vec3* vertices) override;
    void setVertexArray(unsigned int count, const osg::Vec4* vertices) override;
    void setVertexArray(unsigned int count, const osg::Vec2d* vertices) override;
    void setVertexArray(unsigned int count, const osg::Vec3d* vertices) override;
    void setVertexArray(unsigned int count, const osg::Vec4d* vertices) override;
    // Only GL_POINTS with a vertex array is examined, vertices first to first + count - 1 (those
    // beyond the array are not).
    void drawArrays(GLenum mode, GLint first, GLsizei count) override;
    void drawElements(GLenum mode, GLsizei count, const GLubyte* indices) override;
    void drawElements(GLenum mode, GLsizei count, const GLushort* indices) override;
    void drawElements(GLenum mode, GLsizei count, const GLuint* indices) override;

    // Accepts p when its foot on the segment lies between the ends and it is within the tolerance.
    void test(const osg::Vec3& p);

    bool found() const { return found_; }
    // 0 at the start, 1 at the end.
    double ratio() const { return ratio_; }

private:
    double ratio_ = 0;
    unsigned vertexCount_ = 0;
    const osg::Vec3* vertices_ = nullptr;
    osg::Vec3f start_;
    osg::Vec3f direction_;
    float length_ = 0;
    double tolerance_ = 0;
    bool found_ = false;
};

// The segment intersector that also hits points: tolerance half the drawable's bounding-box
// diagonal over 32; a point hit has normal (1, 0, 0) and primitive index 0.
class TileIntersector : public osgUtil::LineSegmentIntersector {
public:
    TileIntersector(const osg::Vec3d& start, const osg::Vec3d& end);

    // As the base class's, but the copy is a TileIntersector, so points are hit below transforms.
    osgUtil::Intersector* clone(osgUtil::IntersectionVisitor& visitor) override;
    void intersect(osgUtil::IntersectionVisitor& visitor, osg::Drawable* drawable) override;
};
