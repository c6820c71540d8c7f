// A Renderer that records what is drawn, for tests of the scene drawers and overlays. Buffers
// live in client memory; every state change and draw is kept in call order. Header-only.
#pragma once

#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "render/renderer.h"

namespace render_testing {

// A snapshot of one draw call with the state in force at that moment, so later state changes do
// not alter it. The two buffer pointers do not own anything: they dangle once
// deleteReleasedResources has dropped the buffer.
struct RecordedDraw {
    int type = 0;
    uint64_t count = 0;  // primitives
    int vformat = 0;
    uint64_t offset = 0;
    bool indexed = false;
    const RendererVertexBuffer* vbuffer = nullptr;  // null for draws from memory
    const RendererIndexBuffer* ibuffer = nullptr;
    std::vector<uint8_t> vertices;  // the vertices drawn from memory (indexed: all of them)
    Material material;
    bool lighting = false;
    bool blending = false;
    double pointSize = 0;
    double lineWidth = 0;
    matrix4f modelView;
};

// One drawn text. The overload taking a vector3d sets world and fills all three coordinates; the
// one taking x and y leaves world false and z at 0.
struct RecordedText {
    std::string text;
    Color color;
    bool world = false;
    double x = 0, y = 0, z = 0;
};

// Setters log their name and, where a field exists for it, keep the value; each draw then copies
// the state it needs from those fields. Buffers and textures live in the lists of the base class
// until they are released and then dropped.
class RecordingRenderer : public Renderer {
public:
    // Names only, without arguments. Both overloads of a draw log the same name, and mapping,
    // unmapping and releasing log nothing.
    std::vector<std::string> calls;  // operation names in order
    std::vector<RecordedDraw> draws;
    std::vector<RecordedText> texts;
    // Formats that isFormatSupported accepts. Erasing one lets a test drive the fallback path of a
    // drawer; the draw functions themselves do not consult the set.
    std::set<int> supported{1, 2, 3, 4, 5, 6, 7, 8, 9};
    // createTexture calls (0 the first) that fail; any buffer creation fails while set.
    std::set<int> refusedTextures;
    bool refuseBuffers = false;
    int textureCalls = 0;

    // Of these, lighting and blending are copied into each RecordedDraw. Culling, depth test and
    // wireframe are not, so a test has to read them here, where they show the latest setting.
    bool lighting = false, blending = false, culling = false, depthTest = false, wireframe = false;
    double pointSize = 1, width = 1;
    Material current;
    matrix4f modelViewF;

    void clear(uint32_t) override { calls.push_back("clear"); }
    void clearDepth() override { calls.push_back("clearDepth"); }
    void setLineWidth(double w) override {
        calls.push_back("setLineWidth");
        width = w;
    }
    void setPointSize(double s) override {
        calls.push_back("setPointSize");
        pointSize = s;
    }
    void setPolygonOffset(float, float) override { calls.push_back("setPolygonOffset"); }
    // Kept because each draw stores the matrix it was made with. The projection, viewport and
    // lights are only logged by name.
    void setModelViewMatrix(const matrix4f& m) override {
        calls.push_back("setModelViewMatrix");
        modelViewF = m;
    }
    void setProjectionMatrix(const matrix4f&) override { calls.push_back("setProjectionMatrix"); }
    void setViewport(int, int, int, int) override { calls.push_back("setViewport"); }
    void setAmbientLight(const Color&) override { calls.push_back("setAmbientLight"); }
    void setLight(int, const Light&) override { calls.push_back("setLight"); }
    void setMaterial(const Material& m) override {
        calls.push_back("setMaterial");
        current = m;
    }
    Material material() const override { return current; }
    double lineWidth() const override { return width; }
    void setLighting(bool on) override {
        calls.push_back("setLighting");
        lighting = on;
    }
    void setBlending(bool on) override {
        calls.push_back("setBlending");
        blending = on;
    }
    void setCulling(bool on) override {
        calls.push_back("setCulling");
        culling = on;
    }
    void setDepthTest(bool on) override {
        calls.push_back("setDepthTest");
        depthTest = on;
    }
    void setUseVertexBuffers(bool) override { calls.push_back("setUseVertexBuffers"); }
    void setWireframe(bool on) override {
        calls.push_back("setWireframe");
        wireframe = on;
    }
    void drawText(double x, double y, const std::string& text, const Color& color) override {
        calls.push_back("drawText");
        texts.push_back({text, color, false, x, y, 0});
    }
    void drawText(const vector3d& p, const std::string& text, const Color& color) override {
        calls.push_back("drawText");
        texts.push_back({text, color, true, p.x, p.y, p.z});
    }
    void drawPixels(double, double, const PixelImage&) override { calls.push_back("drawPixels"); }
    bool isFormatSupported(int vformat) const override { return supported.count(vformat) != 0; }

    // Copies the vertices because the caller may reuse its memory after the call. The offset
    // counts vertices, not bytes: with 24-byte vertices, offset 3 and 6 elements, bytes 72 up to
    // 216 are copied, 144 in all.
    void drawArrays(int type, uint64_t count, const void* vertices, int vformat, uint64_t offset) override {
        RecordedDraw d = state(type, count, vformat, offset);
        const size_t size = size_t(render::vertexSize(vformat));
        const uint8_t* v = static_cast<const uint8_t*>(vertices);
        d.vertices.assign(v + offset * size, v + (offset + render::countElements(type, count)) * size);
        record(std::move(d));
    }
    // Keeps the buffer pointer instead of the bytes; the format comes from the buffer, so vbuffer
    // must not be null.
    void drawArrays(int type, uint64_t count, VertexBuffer* vbuffer, uint64_t offset) override {
        RecordedDraw d = state(type, count, vbuffer->format, offset);
        d.vbuffer = vbuffer;
        record(std::move(d));
    }
    void drawElements(int type, uint64_t count, const void* vertices, int vformat, const void*, int,
                      uint64_t offset) override {
        RecordedDraw d = state(type, count, vformat, offset);
        d.indexed = true;
        (void)vertices;
        record(std::move(d));
    }
    // Here indexed is true and both buffer pointers are set, which tells this draw from an indexed
    // one out of memory, where both stay null.
    void drawElements(int type, uint64_t count, VertexBuffer* vbuffer, IndexBuffer* ibuffer,
                      uint64_t offset) override {
        RecordedDraw d = state(type, count, vbuffer->format, offset);
        d.indexed = true;
        d.vbuffer = vbuffer;
        d.ibuffer = ibuffer;
        record(std::move(d));
    }

    Texture* createTexture(const image<unsigned char>& rgba) override {
        calls.push_back("createTexture");
        // The counter sits in the first operand, so it advances on every call, including refused
        // ones. With refusedTextures holding 0 and 2, the first and third calls fail and the
        // second succeeds if it has four channels.
        if (refusedTextures.count(textureCalls++) || rgba.channels != 4)
            return nullptr;
        auto t = std::make_shared<Texture>();
        // One more than the number of textures held, so a handle is never 0.
        t->handle = uintptr_t(textures.size() + 1);
        textures.push_back(t);
        return t.get();
    }
    // The name is logged before the attempt, so refused creations appear in calls too. A format
    // whose vertex size is 0 yields null from make.
    VertexBuffer* createVertexBuffer(int vformat, uint64_t count) override {
        calls.push_back("createVertexBuffer");
        return make(vertexBuffers, vformat, count, uint64_t(render::vertexSize(vformat)));
    }
    IndexBuffer* createIndexBuffer(int iformat, uint64_t count) override {
        calls.push_back("createIndexBuffer");
        return make(indexBuffers, iformat, count, uint64_t(render::indexSize(iformat)));
    }
    // Hands out the buffer's own memory, which is why unmapping has nothing to copy back.
    void* mapVertexBuffer(VertexBuffer* b) override { return b ? b->buffer : nullptr; }
    void* mapIndexBuffer(IndexBuffer* b) override { return b ? b->buffer : nullptr; }
    void unmapVertexBuffer(VertexBuffer*) override {}
    void unmapIndexBuffer(IndexBuffer*) override {}
    void releaseTexture(Texture* t) override { release(t); }
    void releaseIndexBuffer(IndexBuffer* b) override { release(b); }
    void releaseVertexBuffer(VertexBuffer* b) override { release(b); }
    // Second half of a release: releasing only lowers the count, and records stay in the lists,
    // with their pointers valid, until this runs.
    void deleteReleasedResources() override {
        calls.push_back("deleteReleasedResources");
        drop(vertexBuffers);
        drop(indexBuffers);
        drop(textures);
    }

    // Live (unreleased) records of each kind.
    template <class List>
    static size_t live(const List& list) {
        // A record that was released but not yet dropped is still in the list and is not counted,
        // so a leak check works before deleteReleasedResources too.
        size_t n = 0;
        for (const auto& r : list)
            n += r->refs > 0;
        return n;
    }

private:
    // Collects what all four draw overloads share; each then adds its own buffers, flag or
    // vertices before calling record.
    RecordedDraw state(int type, uint64_t count, int vformat, uint64_t offset) const {
        RecordedDraw d;
        d.type = type, d.count = count, d.vformat = vformat, d.offset = offset;
        d.material = current, d.lighting = lighting, d.blending = blending;
        d.pointSize = pointSize, d.lineWidth = width, d.modelView = modelViewF;
        return d;
    }
    // Adds to both lists together, so draws holds one entry for each "drawArrays" or
    // "drawElements" in calls, in the same order.
    void record(RecordedDraw&& d) {
        calls.push_back(d.indexed ? "drawElements" : "drawArrays");
        draws.push_back(std::move(d));
    }
    // The list owns the record and the caller gets a plain pointer, which stays valid as the list
    // grows because only the shared pointers move. 10 elements of 24 bytes give a size of 240.
    template <class T>
    T* make(std::vector<std::shared_ptr<T>>& list, int format, uint64_t count, uint64_t element) {
        if (refuseBuffers || element == 0)
            return nullptr;
        auto r = std::make_shared<T>();
        r->format = format, r->count = count, r->size = count * element;
        // At least one byte is requested, so that a buffer of zero elements still has a pointer
        // that is not null. The memory starts zeroed, which keeps test results repeatable.
        r->buffer = std::calloc(size_t(r->size ? r->size : 1), 1);
        list.push_back(r);
        return r.get();
    }
    // Accepts null, and stops at 0, so a second release of the same resource does not push the
    // count below zero.
    static void release(RendererResource* r) {
        if (r && r->refs > 0)
            --r->refs;
    }
    // Rebuilds the list from the records still referenced. The others lose the list's ownership
    // when the old vector is destroyed at the end, after which pointers to them must not be used.
    template <class T>
    static void drop(std::vector<std::shared_ptr<T>>& list) {
        std::vector<std::shared_ptr<T>> kept;
        for (auto& r : list)
            if (r->refs > 0)
                kept.push_back(r);
        list.swap(kept);
    }
};

}  // namespace render_testing
