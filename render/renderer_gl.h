// The renderer on the OpenGL 1.x fixed-function pipeline. Nearly every GL call is followed by an
// error check that prints one line on standard output ("renderer_gl line <n>: <call> failed,
// error <code>") and carries on; nothing throws. Vertex and index data live in GL buffer objects
// when the context has OpenGL 1.5 and the user allows them, else in client memory.
#pragma once

#include <cstdint>
#include <string>

#include "render/gl_api.h"
#include "render/renderer.h"

namespace render {
// GL encodings: vertex formats 1, 2, 4, 6 and 8 as their interleaved layouts, else 0; index
// formats 1 GL_UNSIGNED_SHORT, 2 GL_UNSIGNED_INT, else 0; primitive types as their GL modes,
// unknown ones GL_POINTS.
GLenum encodeVertexFormat(int vformat);
GLenum encodeIndexFormat(int iformat);
GLenum encodePrimitiveType(int type);
// Largest draw of points or triangles from a buffer, in primitives.
constexpr uint64_t maxPrimitivesPerDraw = 0xFFFFF;
// Buffers of this many bytes or more stay in client memory.
constexpr uint64_t maxBufferObjectBytes = 0x40000000;
}  // namespace render

class RendererGL : public Renderer {
public:
    // No GL call: the context may not exist yet. The driver's table by default.
    RendererGL();
    explicit RendererGL(const render::GlApi& api);
    // Deletes what was released; the rest goes without GL calls.
    ~RendererGL() override;

    void setTextRenderer(TextRenderer* renderer) { textRenderer = renderer; }
    // Once, with the context current: prints and annotates the driver's vendor, renderer,
    // version, texture limit, stereo and extensions, resolves the buffer entry points, and sets
    // the initial state with three grey eye-fixed directional lights.
    void setupState();

    // Makes the alpha of a 4-channel image binary and grows its non-zero part by one texel in
    // every direction (a 3 x 3 box), so that faces sampling just outside a chart show its colour
    // rather than black; colours untouched.
    static void dilateAlpha(image<unsigned char>& rgba);
    // Whether the driver takes a w x h RGBA texture, by the proxy texture.
    bool isTextureSizeSupported(int w, int h);

    void clear(uint32_t color) override;
    void clearDepth() override;
    void setLineWidth(double width) override;
    void setPointSize(double size) override;
    void setPolygonOffset(float factor, float units) override;
    void setModelViewMatrix(const matrix4f& m) override;
    void setProjectionMatrix(const matrix4f& m) override;
    void setViewport(int x, int y, int width, int height) override;
    void setAmbientLight(const Color& color) override;
    void setLight(int index, const Light& light) override;
    void setMaterial(const Material& material) override;
    Material material() const override { return currentMaterial; }
    double lineWidth() const override { return lineWidthValue; }
    void setLighting(bool on) override;
    void setBlending(bool on) override;
    void setCulling(bool on) override;
    void setDepthTest(bool on) override;
    void setUseVertexBuffers(bool on) override;
    void setWireframe(bool on) override;
    void drawText(double x, double y, const std::string& text, const Color& color) override;
    void drawText(const vector3d& world, const std::string& text, const Color& color) override;
    void drawPixels(double x, double y, const PixelImage& image) override;
    bool isFormatSupported(int vformat) const override;
    void drawArrays(int type, uint64_t count, const void* vertices, int vformat, uint64_t offset) override;
    void drawArrays(int type, uint64_t count, VertexBuffer* vbuffer, uint64_t offset) override;
    void drawElements(int type, uint64_t count, const void* vertices, int vformat, const void* indices,
                      int iformat, uint64_t offset) override;
    void drawElements(int type, uint64_t count, VertexBuffer* vbuffer, IndexBuffer* ibuffer,
                      uint64_t offset) override;
    // Clamps the size to the driver's limit, falls back to powers of two when the proxy test
    // refuses it, flips the rows (GL's first row is the bottom) and grows the alpha mask by one
    // texel (dilateAlpha). Null for images without 4 channels, of no pixels, with sizes beyond
    // GL's int range or a stride below the row, and when the upload fails.
    Texture* createTexture(const image<unsigned char>& rgba) override;
    // Null, creating nothing, when the byte count does not fit in 64 bits and a signed size, or
    // when client memory cannot be had. A buffer object the driver refuses falls back to client
    // memory.
    VertexBuffer* createVertexBuffer(int vformat, uint64_t count) override;
    IndexBuffer* createIndexBuffer(int iformat, uint64_t count) override;
    // Null when the driver cannot map the buffer; nothing stays bound then.
    void* mapVertexBuffer(VertexBuffer* vbuffer) override;
    void* mapIndexBuffer(IndexBuffer* ibuffer) override;
    void unmapVertexBuffer(VertexBuffer* vbuffer) override;
    void unmapIndexBuffer(IndexBuffer* ibuffer) override;
    void releaseTexture(Texture* texture) override;
    void releaseIndexBuffer(IndexBuffer* ibuffer) override;
    void releaseVertexBuffer(VertexBuffer* vbuffer) override;
    void deleteReleasedResources() override;

    TextRenderer* textRenderer = nullptr;
    Material currentMaterial;
    bool useVertexBuffers = true;
    bool lighting = true;
    double lineWidthValue = 1.0;

private:
    // The report after a checked call; returns the error code.
    GLenum checkError(int line, const char* call);
    // The report by name after calls that may run out of memory; returns the error code.
    GLenum checkErrorNamed(int line);
    bool useBufferObjectFor(uint64_t bytes) const;
    // Storage of count elements of elementSize bytes in target, into record; false on failure.
    bool allocateBuffer(RendererResource& record, GLenum target, uint64_t count, int elementSize);
    void* mapBuffer(RendererResource* record, GLenum target);
    void unmapBuffer(RendererResource* record, GLenum target);
    void dropStorage(RendererResource& record);
    // Binds the vertex side of a buffer draw; false when there is nothing to draw from.
    bool bindVertexSide(VertexBuffer* vbuffer);

    render::GlApi gl;
    render::GlExtensionFlags extensions;
};
