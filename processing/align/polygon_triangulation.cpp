/*
 * Turns a polygon into triangles by driving the GLU tessellator and converting the primitives it
 * reports. The free functions are C-style callbacks that forward to the PolygonTessellator passed
 * as polygon data. Each primitive arrives as begin, a run of vertices and end, which appends index
 * triples; a combine call adds a vertex in between. triangulatePolygon then replaces the indices
 * by coordinates.
 */
#include "processing/align/polygon_triangulation.h"

#include <GL/glu.h>

#include <cstdint>
#include <stdexcept>

namespace {

// The tessellator hands the polygon data back to every callback; vertex data carry the index.
void onBegin(GLenum type, void* data) {
    static_cast<PolygonTessellator*>(data)->begin(type);
}

void onVertex(void* vertexData, void* data) {
    // The pointer is never dereferenced: it is the vertex index itself, cast on the way in by
    // tessellate or onCombine.
    static_cast<PolygonTessellator*>(data)->vertex(
        static_cast<int>(reinterpret_cast<std::intptr_t>(vertexData)));
}

void onEnd(void* data) {
    static_cast<PolygonTessellator*>(data)->end();
}

void onCombine(GLdouble coords[3], void* /*neighbours*/[4], GLfloat /*weights*/[4], void** out, void* data) {
    *out = reinterpret_cast<void*>(
        static_cast<std::intptr_t>(static_cast<PolygonTessellator*>(data)->combine(coords[0], coords[1])));
}

}  // namespace

void PolygonTessellator::begin(unsigned type) {
    primitive = type;
    current.clear();
}

void PolygonTessellator::vertex(int index) {
    current.push_back(index);
}

int PolygonTessellator::combine(double x, double y) {
    // Appending keeps the earlier indices valid. For a four-point polygon the first crossing gets
    // index 4, which GLU hands back to onVertex like any other vertex.
    vertices.push_back({x, y});
    return static_cast<int>(vertices.size()) - 1;
}

void PolygonTessellator::end() {
    const std::size_t n = current.size();
    const std::vector<int>& v = current;
    switch (primitive) {
        case GL_TRIANGLES:
            // Written as j + 2 < n because n is unsigned: n − 2 would wrap for fewer than two
            // vertices.
            for (std::size_t j = 0; j + 2 < n; j += 3)
                triangles.insert(triangles.end(), {v[j], v[j + 1], v[j + 2]});
            break;
        case GL_TRIANGLE_STRIP:
            for (std::size_t j = 0; j + 2 < n; ++j) {
                // Indices 0 to 4 give (0, 1, 2), (2, 1, 3), (2, 3, 4).
                if (j % 2 == 0)
                    triangles.insert(triangles.end(), {v[j], v[j + 1], v[j + 2]});
                else
                    triangles.insert(triangles.end(), {v[j + 1], v[j], v[j + 2]});
            }
            break;
        case GL_TRIANGLE_FAN:
            for (std::size_t k = 0; k + 2 < n; ++k)
                triangles.insert(triangles.end(), {v[0], v[k + 1], v[k + 2]});
            break;
        default:
            break;
    }
    current.clear();
}

void PolygonTessellator::tessellate(const std::vector<PolygonPoint>& polygon) {
    // The input points come first, so the index i passed to gluTessVertex is also the position in
    // vertices.
    vertices = polygon;
    triangles.clear();
    GLUtesselator* tess = gluNewTess();
    if (!tess)
        throw std::bad_alloc();
    gluTessCallback(tess, GLU_TESS_BEGIN_DATA, reinterpret_cast<_GLUfuncptr>(onBegin));
    gluTessCallback(tess, GLU_TESS_VERTEX_DATA, reinterpret_cast<_GLUfuncptr>(onVertex));
    gluTessCallback(tess, GLU_TESS_END_DATA, reinterpret_cast<_GLUfuncptr>(onEnd));
    gluTessCallback(tess, GLU_TESS_COMBINE_DATA, reinterpret_cast<_GLUfuncptr>(onCombine));
    gluTessProperty(tess, GLU_TESS_WINDING_RULE, GLU_TESS_WINDING_ODD);
    gluTessBeginPolygon(tess, this);
    gluTessBeginContour(tess);
    // The tessellator keeps pointers to the coordinates until the polygon ends.
    std::vector<GLdouble> coords(3 * polygon.size());
    // coords has its full size before the loop, so no reallocation can move coordinates that GLU
    // already points to.
    for (std::size_t i = 0; i < polygon.size(); ++i) {
        coords[3 * i] = polygon[i][0];
        coords[3 * i + 1] = polygon[i][1];
        coords[3 * i + 2] = 0.0;
        gluTessVertex(tess, &coords[3 * i], reinterpret_cast<void*>(static_cast<std::intptr_t>(i)));
    }
    gluTessEndContour(tess);
    gluTessEndPolygon(tess);
    gluDeleteTess(tess);
}

void triangulatePolygon(const std::vector<PolygonPoint>& polygon, std::vector<PolygonPoint>& points) {
    PolygonTessellator tessellator;
    tessellator.tessellate(polygon);
    points.resize(tessellator.triangles.size());
    for (std::size_t i = 0; i < points.size(); ++i)
        points[i] = tessellator.vertices[static_cast<std::size_t>(tessellator.triangles[i])];
}
