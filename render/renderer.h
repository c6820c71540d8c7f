// The abstract drawing interface of the 3D model view, shaped like a fixed-function pipeline:
// viewport, projection and model-view matrices, one material, numbered lights, state switches and
// draws of interleaved vertex arrays with optional index arrays. Nothing outside the OpenGL
// implementation calls OpenGL.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "document/tie_points/view_projection.h"
#include "foundation/image.h"
#include "numerics/matrix.h"

// Red, green, blue, alpha bytes. As one 32-bit integer it is little-endian: 0xAABBGGRR.
struct Color {
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;
    uint8_t alpha = 0;

    static Color fromRgba32(uint32_t abgr) {
        return {uint8_t(abgr & 0xFF), uint8_t((abgr >> 8) & 0xFF), uint8_t((abgr >> 16) & 0xFF),
                uint8_t((abgr >> 24) & 0xFF)};
    }
    const uint8_t* ptr() const { return &red; }
};
static_assert(sizeof(Color) == 4, "Color is four packed bytes");

// One light, in eye space.
struct Light {
    int32_t type = 2;  // 0 and 1: positional at position; 2: directional along direction
    float position[3] = {0, 0, 0};
    float direction[3] = {0, 0, -1};  // the way the light travels
    Color color;                      // diffuse colour
};

// The renderer's resource record, shared by vertex buffers, index buffers and textures. The
// renderer owns every record; callers hold plain pointers until deleteReleasedResources deletes
// the released ones. A buffer with neither handle nor buffer has lost its storage and must be
// rebuilt.
struct RendererResource {
    uintptr_t handle = 0;    // GL buffer or texture name; 0 when the data lives in buffer
    void* buffer = nullptr;  // client-memory copy (C allocator, freed with the record)
    int32_t format = 0;      // vertex or index format; unused for textures
    uint64_t count = 0;      // vertices or indices
    uint64_t size = 0;       // bytes: count x the format's element size
    int32_t refs = 1;        // use count; release lowers it while above 0

    RendererResource() = default;
    RendererResource(const RendererResource&) = delete;
    RendererResource& operator=(const RendererResource&) = delete;
    ~RendererResource();
};

struct RendererVertexBuffer : RendererResource {};
struct RendererIndexBuffer : RendererResource {};
struct RendererTexture : RendererResource {};

// The current material. The default one (every scene drawer's starting point) follows the vertex
// colour for ambient and diffuse, has all colours transparent black and no texture.
struct Material {
    int32_t colorMode = 5;  // material colour following the vertex colour: 0 none, 1 diffuse,
                            // 2 ambient, 3 emission, 4 specular, 5 ambient and diffuse
    Color ambient;          // not applied while colorMode is 2 or 5
    Color diffuse;          // not applied while colorMode is 1 or 5
    Color emission;         // not applied while colorMode is 3
    uint32_t reserved = 0;  // kept with the material, applied by no renderer
    RendererTexture* texture = nullptr;
};

// RGBA pixels for drawPixels, rows bottom first, no padding.
struct PixelImage {
    uint32_t width = 0;
    uint32_t height = 0;
    uint64_t bytesPerPixel = 4;
    const uint8_t* pixels = nullptr;
};

// A unit sphere mesh: three 16-bit indices per triangle, vertices in format 3 (position, normal).
// Both arrays come from the C allocator and go back to it with the mesh.
struct RendererMesh {
    uint16_t* indices = nullptr;
    float* vertices = nullptr;
    uint32_t vertexCount = 0;
    uint32_t triangleCount = 0;

    RendererMesh() = default;
    RendererMesh(const RendererMesh&) = delete;
    RendererMesh& operator=(const RendererMesh&) = delete;
    ~RendererMesh();
};

class Camera;
class Chunk;
class Marker;
class Scalebar;

// Draws overlay text for the renderer; the view's widget implements it. Not owned by the renderer.
class TextRenderer {
public:
    // At an eye-space point.
    virtual void drawText(double x, double y, double z, const std::string& text) = 0;
    // At window pixels counted from the lower-left corner.
    virtual void drawText(int x, int y, const std::string& text) = 0;

protected:
    ~TextRenderer() = default;
};

namespace render {

// Vertex formats: 1 position (12 bytes); 2 normal, position (24); 3 position, normal (24);
// 4 colour bytes RGBA, position (16); 5 position, colour bytes BGRA (16); 6 colour floats, normal,
// position (40); 7 position, normal, colour bytes BGRA (28); 8 texture coordinates, normal,
// position (32); 9 position, normal, texture coordinates (32). Any other code: 0.
int vertexSize(int vformat);
// Index formats: 1 16-bit (2 bytes), 2 32-bit (4 bytes); any other code: 0.
int indexSize(int iformat);
// Vertices or indices that n primitives need: points n, line strip n + 1, lines 2n, triangle strip
// and fan n + 2, triangles 3n; 0 for any other type code.
uint64_t countElements(int type, uint64_t n);
// The matrix rounded to single precision, still row by row.
matrix4f toFloatMatrix(const matrix4d& m);
matrix4d identityMatrix4d();
// A sphere around the origin in format 3: a pole vertex, stacks - 1 rings of slices vertices and
// the other pole; 2 x slices x (stacks - 1) triangles of 16-bit indices. Null for a negative
// radius, fewer than 2 slices or stacks, more vertices than 16-bit indices reach, or no memory.
std::shared_ptr<RendererMesh> createSphereMesh(float radius, int slices, int stacks);

}  // namespace render

// Every count argument of the draws is a number of primitives; every offset counts vertices
// (non-indexed draws) or indices (indexed draws). Primitive types: 1 points, 2 line strip,
// 3 lines, 4 triangle strip, 5 triangle fan, 6 triangles; others draw as points. Colours are
// passed as four bytes; matrices row by row. All calls run on the GUI thread with the GL context
// current.
class Renderer {
public:
    using VertexBuffer = RendererVertexBuffer;
    using IndexBuffer = RendererIndexBuffer;
    using Texture = RendererTexture;

    // The matrices start zero (not the identity), the lists and the sphere cache empty.
    Renderer() = default;
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;
    // Drops the cache and the records without any GL call.
    virtual ~Renderer();

    // Clears colour and depth; the clear colour takes red, green and blue of 0xAABBGGRR, alpha 0.
    virtual void clear(uint32_t color) = 0;
    virtual void clearDepth() = 0;
    virtual void setLineWidth(double width) = 0;
    virtual void setPointSize(double size) = 0;
    // Both 0: filled faces without offset; otherwise with one.
    virtual void setPolygonOffset(float factor, float units) = 0;
    virtual void setModelViewMatrix(const matrix4f& m) = 0;
    virtual void setProjectionMatrix(const matrix4f& m) = 0;
    virtual void setViewport(int x, int y, int width, int height) = 0;
    virtual void setAmbientLight(const Color& color) = 0;
    // Sets and enables light index (0, 1 and 2 are used).
    virtual void setLight(int index, const Light& light) = 0;
    virtual void setMaterial(const Material& material) = 0;
    virtual Material material() const = 0;
    virtual double lineWidth() const = 0;
    virtual void setLighting(bool on) = 0;
    virtual void setBlending(bool on) = 0;
    virtual void setCulling(bool on) = 0;
    // On: the closer fragment wins; off: everything passes.
    virtual void setDepthTest(bool on) = 0;
    // Whether new buffers may live in GL buffer objects; a switch drops every buffer's storage.
    virtual void setUseVertexBuffers(bool on) = 0;
    // Front faces as lines, or all faces filled.
    virtual void setWireframe(bool on) = 0;
    // Overlay text at window pixels from the lower-left corner.
    virtual void drawText(double x, double y, const std::string& text, const Color& color) = 0;
    // Text anchored at a world point.
    virtual void drawText(const vector3d& world, const std::string& text, const Color& color) = 0;
    // The image with its lower-left corner at (x, y), transformed by the current matrices.
    virtual void drawPixels(double x, double y, const PixelImage& image) = 0;
    // Whether the draws take this vertex format directly.
    virtual bool isFormatSupported(int vformat) const = 0;
    virtual void drawArrays(int type, uint64_t count, const void* vertices, int vformat, uint64_t offset) = 0;
    virtual void drawArrays(int type, uint64_t count, VertexBuffer* vbuffer, uint64_t offset) = 0;
    virtual void drawElements(int type, uint64_t count, const void* vertices, int vformat,
                              const void* indices, int iformat, uint64_t offset) = 0;
    virtual void drawElements(int type, uint64_t count, VertexBuffer* vbuffer, IndexBuffer* ibuffer,
                              uint64_t offset) = 0;
    // Uploads a 4-channel image; null for other images and on failure.
    virtual Texture* createTexture(const image<unsigned char>& rgba) = 0;
    // Uninitialised storage for count elements; null when it cannot be had.
    virtual VertexBuffer* createVertexBuffer(int vformat, uint64_t count) = 0;
    virtual IndexBuffer* createIndexBuffer(int iformat, uint64_t count) = 0;
    // Writable memory of the buffer until the matching unmap; null on failure (abandon the fill).
    virtual void* mapVertexBuffer(VertexBuffer* vbuffer) = 0;
    virtual void* mapIndexBuffer(IndexBuffer* ibuffer) = 0;
    virtual void unmapVertexBuffer(VertexBuffer* vbuffer) = 0;
    virtual void unmapIndexBuffer(IndexBuffer* ibuffer) = 0;
    // Lower refs by one while above 0; null is ignored. The record stays drawable until
    // deleteReleasedResources.
    virtual void releaseTexture(Texture* texture) = 0;
    virtual void releaseIndexBuffer(IndexBuffer* ibuffer) = 0;
    virtual void releaseVertexBuffer(VertexBuffer* vbuffer) = 0;
    // Deletes every record whose refs is 0; the base does nothing.
    virtual void deleteReleasedResources() {}

    // The 3D view: modelView = inverse(view.transform), projection = view's projection; viewport,
    // projection (rounded to floats) and an identity model-view go to the renderer, depth test on.
    // Drawers multiply world points by modelView in double precision themselves.
    void applyView();
    // A pixel coordinate system for 2D overlays: x 0..width and y 0..height onto the viewport,
    // z 0..1 onto the depth range; depth test and lighting off. Close with applyView.
    void beginOverlay();

    // ---- Overlay primitives: window pixels from the lower-left corner at z = 0, between
    // beginOverlay and applyView. None changes lighting, blending or depth state. ----
    void drawLine2D(const WindowPoint& p, const WindowPoint& q, const Color& color);
    // The outline p -> (q.x, p.y) -> q -> (p.x, q.y) -> p.
    void drawRectangle2D(const WindowPoint& p, const WindowPoint& q, const Color& color);
    void fillRectangle2D(const WindowPoint& p, const WindowPoint& q, const Color& color);
    // Triangles (a, b, c) and (a, c, d).
    void fillQuad2D(const WindowPoint& a, const WindowPoint& b, const WindowPoint& c, const WindowPoint& d,
                    const Color& color);
    // 72 segments through (cx + r sin t, cy + r cos t), t = 0, 5, ..., 360 degrees.
    void drawCircle2D(const WindowPoint& centre, double radius, const Color& color);
    void fillCircle2D(const WindowPoint& centre, double radius, const Color& color);
    // Closed outline; nothing for no point.
    void drawPolygon2D(const std::vector<WindowPoint>& points, const Color& color);
    // Triangulated with the odd winding rule; nothing for no triangle.
    void fillPolygon2D(const std::vector<WindowPoint>& points, const Color& color);

    // ---- World primitives: points go through modelView in double precision and are drawn under
    // the identity GL model-view. ----
    void drawLine3D(const vector3d& p, const vector3d& q, const Color& color);
    // 72 segments in the plane through the centre perpendicular to the normal.
    void drawCircle3D(const vector3d& centre, const vector3d& normal, double radius, const Color& color);
    // Triangles (a, b, c), (a, c, d) with the eye-space face normal.
    void fillQuad3D(const vector3d& a, const vector3d& b, const vector3d& c, const vector3d& d,
                    const Color& color);
    // The cached unit sphere, scaled and moved, in the caller's material and lighting.
    void drawSphere(const vector3d& centre, double radius, int slices, int stacks);

    // ---- Scene overlays; each sets and restores the state it needs. ----
    void drawSelectionRectangle(const WindowPoint& start, const WindowPoint& current);
    void drawSelectionCircle(const WindowPoint& centre, double radius);
    void drawSelectionPolygon(const std::vector<WindowPoint>& points);
    // A sphere with the three axis circles of the rotation (rows: axes) at a window position;
    // the highlighted axis (0 to 2) is drawn opaque.
    void drawRotationGizmo(const WindowPoint& centre, double radius, const matrix3d& rotation,
                           int highlighted);
    // The chunk's region box; highlighted is the corner under the cursor (-1 for none).
    void drawRegion(const std::shared_ptr<Chunk>& chunk, bool faces, bool corners, int highlighted);
    void drawCamera(const std::shared_ptr<Camera>& camera, bool label);
    void drawMarker(const std::shared_ptr<Marker>& marker, bool highlighted);
    void drawScalebar(const std::shared_ptr<Scalebar>& scalebar, bool selected);
    // The rows of axes are world directions, drawn as the corner axes indicator.
    void drawAxes(const matrix3d& axes);

    ViewProjection view;
    matrix4d modelView;
    matrix4d projection;
    std::vector<std::shared_ptr<VertexBuffer>> vertexBuffers;
    std::vector<std::shared_ptr<IndexBuffer>> indexBuffers;
    std::vector<std::shared_ptr<Texture>> textures;
    std::map<std::pair<int, int>, std::shared_ptr<RendererMesh>> sphereMeshes;  // (slices, stacks)
};
