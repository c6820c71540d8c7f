// The renderer's overlay primitives and scene overlays, built only from its virtual operations.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "camera/calibration.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/records/camera.h"
#include "document/records/frame_base.h"
#include "document/records/marker.h"
#include "document/records/marker_position.h"
#include "document/records/scalebar.h"
#include "processing/align/polygon_triangulation.h"
#include "render/renderer.h"

namespace overlay_drawing {

constexpr double kPi = 3.14159265358979323846;

const Color kBlack{0, 0, 0, 255};

// Colour bytes and a position in format 4, or 5 where only that one is drawn.
struct ColorVertices {
    int format;
    std::vector<uint8_t> bytes;
    uint64_t count = 0;

    // Tests format 4 alone. Format 5 is the fallback and is taken without asking whether it is
    // supported.
    explicit ColorVertices(const Renderer& r) : format(r.isFormatSupported(4) ? 4 : 5) {}
    void add(double x, double y, double z, const Color& c) {
        uint8_t v[16];
        const float p[3] = {float(x), float(y), float(z)};
        // Format 4 is RGBA bytes followed by the position, while format 5 is the position followed
        // by BGRA bytes, hence the swap of red and blue. Both come to 16 bytes per vertex, so the
        // insert below serves either.
        uint8_t rgba[4] = {c.red, c.green, c.blue, c.alpha};
        if (format == 4) {
            std::memcpy(v, rgba, 4);
            std::memcpy(v + 4, p, 12);
        } else {
            std::swap(rgba[0], rgba[2]);
            std::memcpy(v, p, 12);
            std::memcpy(v + 12, rgba, 4);
        }
        bytes.insert(bytes.end(), v, v + 16);
        ++count;
    }
    void add(const WindowPoint& p, const Color& c) { add(p.x, p.y, 0, c); }
    void add(const vector3d& p, const Color& c) { add(p.x, p.y, p.z, c); }
};

// Float colour, normal and position in format 6, or 7 where only that one is drawn.
struct LitVertices {
    int format;
    std::vector<uint8_t> bytes;

    explicit LitVertices(const Renderer& r) : format(r.isFormatSupported(6) ? 6 : 7) {}
    // Format 6 packs four float colour channels, the normal and the position into 40 bytes. Format
    // 7 packs position, normal and four BGRA bytes into 28. The stride follows from the format, so
    // the bytes must be drawn with this object's own format value.
    void add(const vector3d& p, const vector3d& n, const Color& c) {
        const float pos[3] = {float(p.x), float(p.y), float(p.z)};
        const float nor[3] = {float(n.x), float(n.y), float(n.z)};
        const float col[4] = {c.red / 255.f, c.green / 255.f, c.blue / 255.f, c.alpha / 255.f};
        uint8_t v[40];
        if (format == 6) {
            std::memcpy(v, col, 16);
            std::memcpy(v + 16, nor, 12);
            std::memcpy(v + 28, pos, 12);
            bytes.insert(bytes.end(), v, v + 40);
        } else {
            const uint8_t bgra[4] = {c.blue, c.green, c.red, c.alpha};
            std::memcpy(v, pos, 12);
            std::memcpy(v + 12, nor, 12);
            std::memcpy(v + 24, bgra, 4);
            bytes.insert(bytes.end(), v, v + 28);
        }
    }
};

// Transforms a point with an implied w of 1 and divides by the resulting w, so projective matrices
// work too. The matrix must not send the point to w = 0.
vector3d apply(const matrix4d& M, const vector3d& p) {
    double h[4];
    for (int i = 0; i < 4; ++i)
        h[i] = M(i, 0) * p.x + M(i, 1) * p.y + M(i, 2) * p.z + M(i, 3);
    return {h[0] / h[3], h[1] / h[3], h[2] / h[3]};
}

// Transforms a direction: the translation column is left out, so moving the frame does not change
// the result. Any scale in M stays in the length, and callers that need a unit vector must
// normalise it.
vector3d rotate(const matrix4d& M, const vector3d& v) {
    return {M(0, 0) * v.x + M(0, 1) * v.y + M(0, 2) * v.z, M(1, 0) * v.x + M(1, 1) * v.y + M(1, 2) * v.z,
            M(2, 0) * v.x + M(2, 1) * v.y + M(2, 2) * v.z};
}

// A vector shorter than 1e-20 becomes the zero vector instead of being divided by almost nothing,
// so degenerate input gives no NaN or infinity.
vector3d unit(const vector3d& v) {
    const double len = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return len < 1e-20 ? vector3d{0, 0, 0} : vector3d{v.x / len, v.y / len, v.z / len};
}

// Chunk to world coordinates. A null chunk gives the identity, which leaves coordinates as they
// are.
matrix4d chunkMatrix(const std::shared_ptr<Chunk>& chunk) {
    return chunk ? chunk->frameBase()->transform().matrix() : render::identityMatrix4d();
}

Material coloured(const Color& c) {
    Material m;
    m.colorMode = 0;
    m.ambient = m.diffuse = c;
    return m;
}

// The rim of the 2D circles: 73 points from the top, clockwise in window coordinates.
std::vector<WindowPoint> rim(const WindowPoint& c, double r) {
    std::vector<WindowPoint> points;
    for (int i = 0; i <= 72; ++i) {
        // Steps of 5 degrees with sine on x and cosine on y: i = 0 gives (c.x, c.y + r) and i = 18
        // gives (c.x + r, c.y). i = 72 repeats the first direction, so a strip or fan of 72
        // primitives closes without extra work by the caller.
        const double t = i * 5 * kPi / 180;
        points.push_back({c.x + r * std::sin(t), c.y + r * std::cos(t)});
    }
    return points;
}

// The built-in 16 x 16 icons, drawn once on first use.
struct Icon {
    // Zeroed, so a pixel that is not painted keeps alpha 0.
    uint8_t pixels[16 * 16 * 4] = {};
    // The image points into this object's pixels, so the Icon must outlive it. The static icons
    // below do.
    PixelImage image() const { return {16, 16, 4, pixels}; }
};

Icon disc(double radius, const Color& inner, const Color& rim) {
    Icon icon;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            // Distance from the pixel's centre to the icon's centre at (8, 8). The half-pixel
            // shift keeps the disc symmetric in an even-sized icon.
            const double d = std::hypot(x + 0.5 - 8, y + 0.5 - 8);
            if (d > radius)
                continue;
            // Blend factor, 0 at the centre and 1 at the edge. For the plain marker with radius 4,
            // pixel (8, 8) has d = 0.707 and t = 0.177, so red is 255 - 111 * 0.177, stored as
            // 235.
            const double t = d / radius;
            uint8_t* p = icon.pixels + 4 * (16 * y + x);
            p[0] = uint8_t(inner.red + (rim.red - inner.red) * t);
            p[1] = uint8_t(inner.green + (rim.green - inner.green) * t);
            p[2] = uint8_t(inner.blue + (rim.blue - inner.blue) * t);
            p[3] = 255;
        }
    return icon;
}

const Icon& markerIcon(bool highlighted) {
    // Function-local statics are built on the first call and live until the program ends, so the
    // returned reference can be kept.
    static const Icon plain = disc(4, {255, 198, 0, 255}, {144, 112, 0, 255});
    static const Icon lit = disc(5, {241, 33, 33, 255}, {42, 6, 6, 255});
    return highlighted ? lit : plain;
}

const Icon& flagIcon() {
    static const Icon flag = [] {
        Icon icon;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                uint8_t* p = icon.pixels + 4 * (16 * y + x);
                if (x == 0) {
                    p[0] = 140, p[1] = 100, p[2] = 40, p[3] = 255;  // the pole
                } else if (y >= 9 && x <= 9) {
                    // Squares of one pixel alternate between two blues over columns 1 to 9 and
                    // rows 9 to 15. The pole fills column 0 over all 16 rows, and the rest stays
                    // transparent.
                    const bool dark = (x + y) % 2 == 0;
                    p[0] = dark ? 30 : 70, p[1] = dark ? 80 : 130, p[2] = dark ? 170 : 220, p[3] = 255;
                }
            }
        return icon;
    }();
    return flag;
}

}  // namespace overlay_drawing

namespace render {

// Builds a sphere around the origin from two pole vertices and stacks - 1 rings of slices
// vertices. Each vertex is six floats, position then normal. Returns null for unusable arguments,
// too many vertices or failed allocation, so callers must check the result.
std::shared_ptr<RendererMesh> createSphereMesh(float radius, int slices, int stacks) {
    // Written as a negated comparison so that a NaN radius is rejected along with negative ones.
    if (!(radius >= 0) || slices < 2 || stacks < 2)
        return nullptr;
    // For 40 slices and 20 stacks this gives 40 * 19 + 2 = 762 vertices and 2 * 40 * 19 = 1520
    // triangles. The arithmetic is 64-bit so that large arguments cannot wrap before the limit is
    // tested.
    const uint64_t vertexCount = uint64_t(slices) * uint64_t(stacks - 1) + 2;
    const uint64_t triangleCount = 2 * uint64_t(slices) * uint64_t(stacks - 1);
    // Indices are 16-bit, so the highest usable vertex number is 65535.
    if (vertexCount > 65536)
        return nullptr;
    auto mesh = std::make_shared<RendererMesh>();
    mesh->vertices = static_cast<float*>(std::malloc(size_t(vertexCount) * 6 * sizeof(float)));
    mesh->indices = static_cast<uint16_t*>(std::malloc(size_t(triangleCount) * 3 * sizeof(uint16_t)));
    if (!mesh->vertices || !mesh->indices)
        return nullptr;
    mesh->vertexCount = uint32_t(vertexCount);
    mesh->triangleCount = uint32_t(triangleCount);
    float* v = mesh->vertices;
    // Takes a unit direction, writes it scaled by the radius as the position, then unscaled as the
    // normal. The pointer only moves forward, so the order of calls fixes the vertex numbers that
    // the index code relies on.
    const auto put = [&](float x, float y, float z) {
        *v++ = radius * x, *v++ = radius * y, *v++ = radius * z;
        *v++ = x, *v++ = y, *v++ = z;
    };
    put(0, 0, 1);
    // Negative, so each ring runs clockwise seen from +z, starting at +y. The triangle orders
    // below depend on this direction.
    const float step = float(-2 * overlay_drawing::kPi / slices);
    for (int k = 1; k < stacks; ++k) {
        const double phi = k * overlay_drawing::kPi / stacks;
        float theta = 1.5707964f;
        for (int l = 0; l < slices; ++l, theta += step)
            put(float(std::sin(phi) * std::cos(theta)), float(std::sin(phi) * std::sin(theta)),
                float(std::cos(phi)));
    }
    put(0, 0, -1);
    uint16_t* t = mesh->indices;
    // Every triangle is listed counter-clockwise as seen from outside the sphere. Keep that when
    // changing the order, because the gizmo and the spherical camera draw this mesh with culling
    // on.
    const auto tri = [&](uint64_t a, uint64_t b, uint64_t c) {
        *t++ = uint16_t(a), *t++ = uint16_t(b), *t++ = uint16_t(c);
    };
    // Index of vertex l on ring k, with rings counted from 1 because vertex 0 is the pole. The
    // modulo closes the ring: with 40 slices, at(2, 40) is 41, the same vertex as at(2, 0). No
    // duplicate seam vertices are stored.
    const auto at = [&](int k, int l) { return uint64_t(1 + (k - 1) * slices + (l % slices)); };
    for (int l = 1; l < slices; ++l)
        tri(0, uint64_t(l + 1), uint64_t(l));
    // Closes the top fan between the last ring vertex and the first.
    tri(0, 1, uint64_t(slices));
    // Two triangles for each cell between neighbouring rings. With 2 stacks there is a single
    // ring, this loop does nothing and the two fans share that ring.
    for (int k = 1; k + 1 < stacks; ++k)
        for (int m = 0; m < slices; ++m) {
            tri(at(k, m), at(k, m + 1), at(k + 1, m));
            tri(at(k, m + 1), at(k + 1, m + 1), at(k + 1, m));
        }
    for (int m = 0; m < slices; ++m)
        tri(at(stacks - 1, m), at(stacks - 1, m + 1), vertexCount - 1);
    return mesh;
}

}  // namespace render

// ---- 2D primitives ----

void Renderer::drawLine2D(const WindowPoint& p, const WindowPoint& q, const Color& color) {
    using namespace overlay_drawing;
    ColorVertices v(*this);
    v.add(p, color);
    v.add(q, color);
    // The second argument counts primitives, not vertices: one line here from two vertices. The
    // strips, fans and triangle lists below follow the same rule.
    drawArrays(3, 1, v.bytes.data(), v.format, 0);
}

void Renderer::drawRectangle2D(const WindowPoint& p, const WindowPoint& q, const Color& color) {
    using namespace overlay_drawing;
    ColorVertices v(*this);
    // The first corner is repeated at the end, so the five points make a closed strip of four
    // segments.
    for (const WindowPoint& c : {p, WindowPoint{q.x, p.y}, q, WindowPoint{p.x, q.y}, p})
        v.add(c, color);
    drawArrays(2, 4, v.bytes.data(), v.format, 0);
}

void Renderer::fillRectangle2D(const WindowPoint& p, const WindowPoint& q, const Color& color) {
    using namespace overlay_drawing;
    fillQuad2D(p, {q.x, p.y}, q, {p.x, q.y}, color);
}

// Splits the quad along the diagonal from a to c. The corners must follow the outline in order,
// and a convex shape is expected; otherwise the two triangles would not match the outline.
void Renderer::fillQuad2D(const WindowPoint& a, const WindowPoint& b, const WindowPoint& c,
                          const WindowPoint& d, const Color& color) {
    using namespace overlay_drawing;
    ColorVertices v(*this);
    for (const WindowPoint& p : {a, b, c, a, c, d})
        v.add(p, color);
    drawArrays(6, 2, v.bytes.data(), v.format, 0);
}

void Renderer::drawCircle2D(const WindowPoint& centre, double radius, const Color& color) {
    using namespace overlay_drawing;
    ColorVertices v(*this);
    for (const WindowPoint& p : rim(centre, radius))
        v.add(p, color);
    drawArrays(2, 72, v.bytes.data(), v.format, 0);
}

void Renderer::fillCircle2D(const WindowPoint& centre, double radius, const Color& color) {
    using namespace overlay_drawing;
    ColorVertices v(*this);
    v.add(centre, color);
    for (const WindowPoint& p : rim(centre, radius))
        v.add(p, color);
    // A fan of the centre and 73 rim points, which makes 72 triangles.
    drawArrays(5, 72, v.bytes.data(), v.format, 0);
}

void Renderer::drawPolygon2D(const std::vector<WindowPoint>& points, const Color& color) {
    using namespace overlay_drawing;
    if (points.empty())
        return;
    ColorVertices v(*this);
    for (const WindowPoint& p : points)
        v.add(p, color);
    // Returning to the first point makes the number of segments equal the number of points.
    v.add(points.front(), color);
    drawArrays(2, points.size(), v.bytes.data(), v.format, 0);
}

void Renderer::fillPolygon2D(const std::vector<WindowPoint>& points, const Color& color) {
    using namespace overlay_drawing;
    if (points.empty())
        return;
    std::vector<PolygonPoint> polygon, triangles;
    for (const WindowPoint& p : points)
        polygon.push_back({p.x, p.y});
    // Triangulating first lets concave outlines be filled, which a plain fan from one corner would
    // not do correctly. The result is a flat list with three points per triangle.
    triangulatePolygon(polygon, triangles);
    // Fewer than three points means there is no triangle to draw, as with an outline that encloses
    // no area.
    if (triangles.size() < 3)
        return;
    ColorVertices v(*this);
    for (const PolygonPoint& p : triangles)
        v.add(p[0], p[1], 0, color);
    drawArrays(6, triangles.size() / 3, v.bytes.data(), v.format, 0);
}

// ---- World primitives ----

void Renderer::drawLine3D(const vector3d& p, const vector3d& q, const Color& color) {
    using namespace overlay_drawing;
    // The end points are multiplied by modelView here, so the vertices reach the renderer already
    // transformed. The zero normal fills the slot in the lit format, as a line has no surface
    // direction.
    LitVertices v(*this);
    v.add(apply(modelView, p), {0, 0, 0}, color);
    v.add(apply(modelView, q), {0, 0, 0}, color);
    drawArrays(3, 1, v.bytes.data(), v.format, 0);
}

void Renderer::drawCircle3D(const vector3d& centre, const vector3d& normal, double radius,
                            const Color& color) {
    using namespace overlay_drawing;
    const vector3d c = apply(modelView, centre);
    const vector3d n = rotate(modelView, normal);
    // The radius is a length in world units, so it needs the scale of modelView, just as the
    // centre is transformed by it.
    const double r = radius * matrixScale(modelView);
    const double ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
    // Picks the coordinate axis least aligned with the normal, so that the cross product below
    // cannot come close to zero. For n = (0, 0, 1) it picks x, giving u = (0, 1, 0) and w = (-1,
    // 0, 0).
    const vector3d k = ax <= ay && ax <= az   ? vector3d{1, 0, 0}
                       : ay <= ax && ay <= az ? vector3d{0, 1, 0}
                                              : vector3d{0, 0, 1};
    // u and w are perpendicular unit vectors in the plane of the circle, so the normal passed in
    // need not have unit length. A zero normal makes both zero and shrinks the circle to its
    // centre.
    const vector3d u = unit(cross(n, k));
    const vector3d w = unit(cross(n, u));
    ColorVertices v(*this);
    for (int i = 0; i <= 72; ++i) {
        const double t = i * 5 * kPi / 180;
        v.add(c + r * (std::cos(t) * u + std::sin(t) * w), color);
    }
    drawArrays(2, 72, v.bytes.data(), v.format, 0);
}

void Renderer::fillQuad3D(const vector3d& a, const vector3d& b, const vector3d& c, const vector3d& d,
                          const Color& color) {
    using namespace overlay_drawing;
    const vector3d ea = apply(modelView, a), eb = apply(modelView, b), ec = apply(modelView, c),
                   ed = apply(modelView, d);
    // One flat normal for all six vertices, taken from the first three corners. Its sign follows
    // the corner order, so reversing the order turns the lit side round.
    const vector3d n = unit(cross(eb - ea, ec - ea));
    LitVertices v(*this);
    for (const vector3d& p : {ea, eb, ec, ea, ec, ed})
        v.add(p, n, color);
    drawArrays(6, 2, v.bytes.data(), v.format, 0);
}

void Renderer::drawSphere(const vector3d& centre, double radius, int slices, int stacks) {
    using namespace overlay_drawing;
    // Meshes are cached by slices and stacks alone. They have radius 1, and the matrix below
    // supplies the real size and place, so changing the radius does not add entries.
    std::shared_ptr<RendererMesh>& cached = sphereMeshes[{slices, stacks}];
    if (!cached)
        cached = render::createSphereMesh(1, slices, stacks);
    if (!cached) {
        // Looking up the key inserted an empty entry, which is removed again. The reference is
        // invalid after the erase, so the function must leave here.
        sphereMeshes.erase({slices, stacks});
        return;
    }
    const RendererMesh& mesh = *cached;
    // Scales the unit sphere, then moves it. With radius 2 and centre (1, 0, 0), the pole (0, 0,
    // 1) lands on (1, 0, 2).
    matrix4d place = render::identityMatrix4d();
    for (int i = 0; i < 3; ++i)
        place(i, i) = radius;
    place(0, 3) = centre.x, place(1, 3) = centre.y, place(2, 3) = centre.z;
    // view.transform goes from eye to world, so its inverse takes the placed sphere into eye
    // coordinates. The mesh itself stays untouched in the cache.
    setModelViewMatrix(render::toFloatMatrix(multiplyMatrix4x4(invertMatrix4x4(view.transform), place)));
    // Format 3 matches the mesh as stored. It is also used when neither format is reported as
    // supported, so the copy is made only when format 2 is the one available.
    if (isFormatSupported(3) || !isFormatSupported(2)) {
        drawElements(6, mesh.triangleCount, mesh.vertices, 3, mesh.indices, 1, 0);
    } else {
        // Normal before position where the renderer takes only that order.
        std::vector<float> swapped(size_t(mesh.vertexCount) * 6);
        for (uint32_t i = 0; i < mesh.vertexCount; ++i) {
            std::memcpy(&swapped[6 * i], mesh.vertices + 6 * i + 3, 3 * sizeof(float));
            std::memcpy(&swapped[6 * i + 3], mesh.vertices + 6 * i, 3 * sizeof(float));
        }
        drawElements(6, mesh.triangleCount, swapped.data(), 2, mesh.indices, 1, 0);
    }
    // The line, circle and quad functions send vertices that are already transformed, so a matrix
    // left behind here would be applied to them as well.
    setModelViewMatrix(render::toFloatMatrix(render::identityMatrix4d()));
}

// ---- Selection shapes ----

namespace overlay_drawing {
const Color kSelectionFill = Color::fromRgba32(0x808080b0u);
const Color kSelectionOutline = Color::fromRgba32(0x808080ccu);
}  // namespace overlay_drawing

void Renderer::drawSelectionRectangle(const WindowPoint& start, const WindowPoint& current) {
    using namespace overlay_drawing;
    setLighting(false);
    setBlending(true);
    beginOverlay();
    // The fill goes first so that the outline is blended over it.
    fillRectangle2D(start, current, kSelectionFill);
    drawRectangle2D(start, current, kSelectionOutline);
    applyView();
    // These calls set fixed states and do not bring back the caller's: lighting ends on and
    // blending off, whatever they were before.
    setLighting(true);
    setBlending(false);
}

void Renderer::drawSelectionCircle(const WindowPoint& centre, double radius) {
    using namespace overlay_drawing;
    setLighting(false);
    setBlending(true);
    beginOverlay();
    fillCircle2D(centre, radius, kSelectionFill);
    drawCircle2D(centre, radius, kSelectionOutline);
    applyView();
    setLighting(true);
    setBlending(false);
}

void Renderer::drawSelectionPolygon(const std::vector<WindowPoint>& points) {
    using namespace overlay_drawing;
    // Returns before any state is changed, so an empty polygon leaves lighting, blending and the
    // view alone.
    if (points.empty())
        return;
    setLighting(false);
    setBlending(true);
    beginOverlay();
    fillPolygon2D(points, kSelectionFill);
    drawPolygon2D(points, kSelectionOutline);
    applyView();
    setLighting(true);
    setBlending(false);
}

// ---- Gizmo, region, cameras, markers, scale bars, axes ----

void Renderer::drawRotationGizmo(const WindowPoint& centre, double radius, const matrix3d& rotation,
                                 int highlighted) {
    using namespace overlay_drawing;
    // The view is swapped for an orthographic one in which one unit is one pixel, so drawSphere
    // and drawCircle3D can take window positions and pixel radii. The depth range of twice the
    // radius on either side holds the whole sphere. The copy is put back at the end.
    const ViewProjection saved = view;
    view.transform = render::identityMatrix4d();
    view.perspective = false;
    view.left = 0, view.right = view.width, view.bottom = 0, view.top = view.height;
    view.near = -2 * radius, view.far = 2 * radius;
    applyView();
    setLighting(true);
    setCulling(true);
    setBlending(true);
    // Drops the scene's depth values, so that geometry already drawn cannot hide the gizmo.
    clearDepth();
    // The circles have the same radius as the sphere and lie on its surface. Pushing the sphere's
    // polygons back in depth keeps them from flickering through the lines.
    setPolygonOffset(1, 1);
    const Material material0 = material();
    setMaterial(coloured(Color::fromRgba32(0x40c0c0c0u)));
    drawSphere({centre.x, centre.y, 0}, radius, 40, 20);
    setMaterial(material0);
    setPolygonOffset(0, 0);
    setLighting(false);
    // Row i of A is column i of rotation, expressed in the eye axes of the scene. It has to use
    // the saved transform, because view.transform is the identity by now.
    const matrix3d A = multiplyMatrix3x3(transposeMatrix3x3(rotation), rotationWithoutScale(saved.transform));
    setLineWidth(1);
    for (int i = 0; i < 3; ++i) {
        // The highlighted axis is opaque and the others have alpha 64. A value outside 0 to 2
        // highlights none.
        Color c{0, 0, 0, uint8_t(i == highlighted ? 255 : 64)};
        (i == 0 ? c.red : i == 1 ? c.green : c.blue) = 255;
        drawCircle3D({centre.x, centre.y, 0}, {A(i, 0), A(i, 1), A(i, 2)}, radius, c);
    }
    setLighting(true);
    setBlending(false);
    setCulling(false);
    view = saved;
    applyView();
}

void Renderer::drawRegion(const std::shared_ptr<Chunk>& chunk, bool faces, bool corners, int highlighted) {
    using namespace overlay_drawing;
    if (!chunk)
        return;
    const Region& region = chunk->frameBase()->region();
    // Takes the region's own coordinates to chunk coordinates, then to world.
    const matrix4d M = multiplyMatrix4x4(chunkMatrix(chunk), transformToMatrix4x4(region));
    const vector3d o = apply(M, {0, 0, 0});
    vector3d h[3];
    // Half-edge vectors: the columns of M are the region's axes in world space, each scaled by
    // half the size along it.
    for (int a = 0; a < 3; ++a)
        h[a] = (region.size[a] / 2) * vector3d{M(0, a), M(1, a), M(2, a)};
    vector3d c[8];
    for (int i = 0; i < 8; ++i) {
        // Bit a of the corner number picks the side along axis a. Corner 5 is binary 101, so it is
        // o + h[0] - h[1] + h[2]. Corners 0 to 3 therefore form the lower face, and the edge and
        // face tables below depend on this numbering.
        c[i] = o;
        for (int a = 0; a < 3; ++a)
            c[i] = (i >> a) & 1 ? c[i] + h[a] : c[i] - h[a];
    }
    setBlending(true);
    if (corners) {
        setLighting(true);
        for (int i = 0; i < 8; ++i) {
            const Material saved = material();
            setMaterial(coloured(Color::fromRgba32(i == highlighted ? 0xffa56e3au : 0x80a56e3au)));
            // The radius is multiplied by the size of a pixel at that corner, so the handles stay
            // about 5 pixels in radius at any distance.
            drawSphere(c[i], 5 * view.pixelSize(c[i]), 20, 10);
            setMaterial(saved);
        }
    }
    setLighting(false);
    const Color lower = Color::fromRgba32(0x200000ffu), edge = Color::fromRgba32(0x20000000u);
    setLineWidth(2);
    static const int lowerEdges[4][2] = {{0, 1}, {1, 3}, {3, 2}, {2, 0}};
    static const int otherEdges[8][2] = {{4, 5}, {5, 7}, {7, 6}, {6, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
    for (const auto& e : lowerEdges)
        drawLine3D(c[e[0]], c[e[1]], lower);
    setLineWidth(1);
    for (const auto& e : otherEdges)
        drawLine3D(c[e[0]], c[e[1]], edge);
    const vector3d up = c[4] - c[0];
    // Two short ticks, each 5 percent of the height, point inwards from the middles of the top and
    // bottom edges on the negative side of the second axis. They show which way round the box is.
    const vector3d top = 0.5 * (c[4] + c[5]), bottom = 0.5 * (c[0] + c[1]);
    drawLine3D(top, top - 0.05 * up, edge);
    drawLine3D(bottom, bottom + 0.05 * up, edge);
    if (faces) {
        setLighting(true);
        const Color lowerFace = Color::fromRgba32(0x208080ffu), face = Color::fromRgba32(0x20808080u);
        // Corners are ordered so that the normal fillQuad3D derives points out of the box.
        // Reordering a row can flip the lighting of that face.
        fillQuad3D(c[0], c[2], c[3], c[1], lowerFace);
        fillQuad3D(c[4], c[5], c[7], c[6], face);
        fillQuad3D(c[0], c[1], c[5], c[4], face);
        fillQuad3D(c[2], c[6], c[7], c[3], face);
        fillQuad3D(c[0], c[4], c[6], c[2], face);
        fillQuad3D(c[1], c[3], c[7], c[5], face);
    }
    setBlending(false);
}

void Renderer::drawCamera(const std::shared_ptr<Camera>& camera, bool label) {
    using namespace overlay_drawing;
    const std::shared_ptr<Chunk> chunk = camera ? camera->chunk() : nullptr;
    if (!chunk)
        return;
    const std::shared_ptr<CameraBase>& base = camera->base();
    // Selection takes precedence over the enabled state, so a disabled camera that is selected
    // still shows the selection colour.
    const Color colour = Color::fromRgba32(base->selected()  ? 0xff8080ffu
                                           : base->enabled() ? 0xffa56e3au
                                                             : 0xffface87u);
    if (base->aligned()) {
        const matrix4d M = multiplyMatrix4x4(chunkMatrix(chunk), base->transform());
        const matrix3d R = rotationWithoutScale(M);
        const vector3d p{M(0, 3) / M(3, 3), M(1, 3) / M(3, 3), M(2, 3) / M(3, 3)};
        // World length of about 50 pixels at the camera's position, which keeps the symbol the
        // same size on screen while zooming.
        const double c = 50 * view.pixelSize(p);
        setLighting(false);
        if (base->calibration().type == Calibration::Spherical) {
            setLighting(true);
            setCulling(true);
            setBlending(true);
            setPolygonOffset(1, 1);
            const Material saved = material();
            setMaterial(coloured({colour.red, colour.green, colour.blue, 128}));
            drawSphere(p, 0.6 * c, 40, 20);
            setMaterial(saved);
            setPolygonOffset(0, 0);
            setLighting(false);
            setLineWidth(1);
            // The circle around the camera's y axis has the sphere's radius, so the polygon offset
            // above is what keeps it visible on the surface.
            drawCircle3D(p, unit({R(0, 1), R(1, 1), R(2, 1)}), 0.6 * c, kBlack);
            setLighting(true);
            setBlending(false);
            setCulling(false);
        } else {
            const vector3d x{R(0, 0), R(1, 0), R(2, 0)}, y{R(0, 1), R(1, 1), R(2, 1)},
                z{R(0, 2), R(1, 2), R(2, 2)};
            const vector3d q = p + c * z;
            // The image plane sits at distance c along the camera's z axis and measures 1.6c by
            // 1.2c, about 80 by 60 pixels when seen face on. The line after it joins the camera
            // centre to the middle of the plane.
            fillQuad3D(q - 0.6 * c * y - 0.8 * c * x, q - 0.6 * c * y + 0.8 * c * x,
                       q + 0.6 * c * y + 0.8 * c * x, q + 0.6 * c * y - 0.8 * c * x, colour);
            setLineWidth(1);
            drawLine3D(p, q, kBlack);
        }
        if (label)
            drawText(p, camera->label(), kBlack);
        return;
    }
    vector3d position;
    // A camera that is not aligned is shown as a small sphere at its reference position, or not at
    // all when it has none.
    if (cameraReferenceIfSet(chunk, base, position)) {
        setLighting(true);
        const Material saved = material();
        setMaterial(coloured(colour));
        drawSphere(position, 5 * view.pixelSize(position), 20, 10);
        setMaterial(saved);
        if (label)
            drawText(position, camera->label(), kBlack);
    }
}

void Renderer::drawMarker(const std::shared_ptr<Marker>& marker, bool highlighted) {
    using namespace overlay_drawing;
    const std::shared_ptr<Chunk> chunk = marker ? marker->chunk() : nullptr;
    if (!chunk)
        return;
    vector3d position;
    if (marker->isLocatable()) {
        const vector4d e = marker->estimatedPosition();
        const matrix4d C = chunkMatrix(chunk);
        double h[4];
        // The estimate is homogeneous, so its fourth component goes through the matrix and the
        // division comes last. With an identity chunk matrix, (2, 4, 6, 2) becomes (1, 2, 3).
        for (int i = 0; i < 4; ++i)
            h[i] = C(i, 0) * e[0] + C(i, 1) * e[1] + C(i, 2) * e[2] + C(i, 3) * e[3];
        position = {h[0] / h[3], h[1] / h[3], h[2] / h[3]};
    } else {
        const ChunkTransform& t = chunk->frameBase()->transform();
        // The reference position stands in only while the chunk's rotation, translation or scale
        // is still unset. Once all three are set, a marker that cannot be located is not drawn.
        if ((t.rotationSet && t.translationSet && t.scaleSet) ||
            !markerReferenceIfSet(chunk, marker->base(), position))
            return;
    }
    if (!view.isVisible(position))
        return;
    const vector3d w = view.project(position);
    beginOverlay();
    setLighting(false);
    setBlending(true);
    // Moving by 8 puts the middle of the 16-pixel icon on the marker. For a marker at (100, 200),
    // the disc starts at (92, 192), the flag at (99, 204) and the label at (116, 208).
    drawPixels(w.x - 8, w.y - 8, markerIcon(highlighted).image());
    drawPixels(w.x - 1, w.y + 4, flagIcon().image());
    drawText(w.x + 16, w.y + 8, marker->label(), kBlack);
    applyView();
    setBlending(false);
}

void Renderer::drawScalebar(const std::shared_ptr<Scalebar>& scalebar, bool selected) {
    using namespace overlay_drawing;
    if (!scalebar)
        return;
    // Finds one end in chunk coordinates, trying the marker first and the aligned camera second.
    // It returns false when neither gives a position, or when the marker's estimate has w = 0 and
    // so lies at infinity.
    const auto end = [](const std::shared_ptr<Marker>& marker, const std::shared_ptr<Camera>& camera,
                        vector3d& out) {
        if (marker && marker->isLocatable()) {
            const vector4d e = marker->estimatedPosition();
            if (e[3] == 0)
                return false;
            out = {e[0] / e[3], e[1] / e[3], e[2] / e[3]};
            return true;
        }
        if (camera && camera->base()->aligned()) {
            out = camera->base()->center();
            return true;
        }
        return false;
    };
    vector3d a, b;
    // Both ends are needed, so nothing is drawn and no state changes if either one is missing.
    if (!end(scalebar->marker0(), scalebar->camera0(), a) ||
        !end(scalebar->marker1(), scalebar->camera1(), b))
        return;
    if (const std::shared_ptr<Chunk> chunk = scalebar->base()->chunk()) {
        a = apply(chunkMatrix(chunk), a);
        b = apply(chunkMatrix(chunk), b);
    }
    if (!view.isBoxVisible({a, b}))
        return;
    setLighting(false);
    setBlending(true);
    setLineWidth(3);
    drawLine3D(a, b, Color::fromRgba32(selected ? 0xff2121f0u : 0xff0da9f0u));
    // The label is placed from the middle of the projected ends, so it stays at the centre of the
    // line on screen even under perspective. Ends at (100, 50) and (300, 150) put it at (216,
    // 108).
    const vector3d wa = view.project(a), wb = view.project(b);
    beginOverlay();
    drawText((wa.x + wb.x) / 2 + 16, (wa.y + wb.y) / 2 + 8, scalebar->label(), kBlack);
    applyView();
    setBlending(false);
}

void Renderer::drawAxes(const matrix3d& axes) {
    using namespace overlay_drawing;
    matrix3d N;
    for (int i = 0; i < 3; ++i) {
        // Normalising each row removes the scale from modelView, so the axes keep their length at
        // any zoom.
        const vector3d row = unit({modelView(i, 0), modelView(i, 1), modelView(i, 2)});
        N(i, 0) = row.x, N(i, 1) = row.y, N(i, 2) = row.z;
    }
    // Entry (i, j) is the dot product of row i of axes with eye axis j, so each row of axes must
    // hold one direction.
    const matrix3d A = multiplyMatrix3x3(axes, transposeMatrix3x3(N));
    beginOverlay();
    const double width0 = lineWidth();
    setLineWidth(2);
    const WindowPoint centre{view.width - 55.0, 55.0};
    static const char* const names[3] = {"X", "Y", "Z"};
    for (int i = 0; i < 3; ++i) {
        Color c{0, 0, 0, 255};
        (i == 0 ? c.red : i == 1 ? c.green : c.blue) = 192;
        // Only the x and y parts are used, so an axis tilted towards the viewer looks shorter and
        // one pointing straight at the viewer shrinks to a point. An axis lying along the screen's
        // x runs from 55 to 15 pixels off the right edge.
        drawLine2D(centre, {centre.x + 40 * A(i, 0), centre.y + 40 * A(i, 1)}, c);
    }
    // A separate pass, so that no axis line is drawn over a letter.
    for (int i = 0; i < 3; ++i)
        drawText(centre.x + 45 * A(i, 0), centre.y + 45 * A(i, 1), names[i], kBlack);
    setLineWidth(width0);
    applyView();
}
