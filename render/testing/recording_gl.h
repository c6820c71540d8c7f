// A GL function table for tests that records every call with its arguments and answers queries
// from settings, so that renderer code runs without a driver. One recorder is active at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "render/gl_api.h"

namespace render_testing {

// One recorded call. Numbers of different GL types share one list of doubles, so a test can
// compare arguments without knowing whether a parameter was an enum, an int or a float.
struct GlCall {
    std::string name;          // "glDrawArrays"
    std::vector<double> args;  // numbers and pointer values in call order
};

// Tests create one of these, change the settings, hand api() to the code under test and then
// inspect calls. The table's functions are free functions that find the recorder through active(),
// so the recorder must stay alive for as long as the table is used.
struct RecordingGl {
    // GL calls in the order made, plus an extra "proxy" entry after each proxy texture upload.
    // glGetError leaves no entry, so error polling does not disturb counts or order.
    std::vector<GlCall> calls;
    // Settings the answers come from.
    GLint maxTextureSize = 16384;
    // Asked with width and height for each upload to the proxy target. A test can imitate a small
    // driver with a rule such as w <= 4096 && h <= 4096.
    std::function<bool(int, int)> proxyAccepts = [](int, int) { return true; };
    // Read when initExtensions runs, so a change made after the extensions are set up has no
    // effect on the flags already handed out.
    bool version15 = true;
    bool mapFails = false;
    // A call of this name makes the next glGetError return the code (once per listed call).
    std::map<std::string, GLenum> failingCalls;

    // A single slot, not a queue: a second failing call before glGetError replaces the code of the
    // first.
    GLenum pendingError = GL_NO_ERROR;
    // Textures and buffers draw from the same counter, so no two generated names are equal even
    // across kinds. It starts at 1 because GL reserves 0 for "no object".
    GLuint nextName = 1;
    // Backs the pointer that glMapBuffer returns. Unmapping leaves it alone, so a test can read
    // here what was written, until the next successful map zeroes it.
    std::vector<unsigned char> mapped;

    // Construction makes this the recorder that receives the calls. Destruction sets the pointer
    // to null instead of restoring an earlier one, so the lifetimes of two recorders must not
    // overlap.
    RecordingGl() { active() = this; }
    ~RecordingGl() { active() = nullptr; }
    // A copy would not register itself, yet its destructor would clear active() while the original
    // was still in use.
    RecordingGl(const RecordingGl&) = delete;
    RecordingGl& operator=(const RecordingGl&) = delete;

    // Returns a reference so that the constructor and destructor can assign through it. The static
    // inside an inline member function is one object for the whole program, so every source file
    // that includes this header sees the same recorder.
    static RecordingGl*& active() {
        static RecordingGl* current = nullptr;
        return current;
    }

    // Every recorded entry goes through here. The call is stored first, so a call set up to fail
    // still shows in the list. The entry in failingCalls is not erased, so each later call of that
    // name sets the error again.
    void record(const char* name, std::vector<double> args) {
        calls.push_back({name, std::move(args)});
        auto failing = failingCalls.find(name);
        if (failing != failingCalls.end())
            pendingError = failing->second;
    }
    // The calls of one name, in order.
    std::vector<GlCall> named(const std::string& name) const {
        // The result holds copies, so it stays usable after more calls are recorded, but it does
        // not grow with them.
        std::vector<GlCall> found;
        for (const GlCall& c : calls)
            if (c.name == name)
                found.push_back(c);
        return found;
    }
    bool has(const std::string& name) const { return !named(name).empty(); }

    render::GlApi api() const;
};

// Addresses become doubles to fit the argument list. A double holds integers exactly up to 2^53,
// so the usual 48-bit user addresses compare equal without rounding. With a buffer bound, GL takes
// the pointer argument as a byte offset, and an offset of 24 is recorded as 24.0.
inline double ptrValue(const void* p) {
    return double(reinterpret_cast<uintptr_t>(p));
}

namespace recording_gl_detail {

// There is no null check, so a RecordingGl must exist before any function of the table is called.
inline RecordingGl& rec() {
    return *RecordingGl::active();
}

// Reading the error also clears it, as in GL, so a loop that polls until GL_NO_ERROR ends after
// one round. GLAPIENTRY has to stay on each GL function here, since on 32-bit Windows it selects
// the calling convention that the table's pointers expect.
inline GLenum GLAPIENTRY getError() {
    const GLenum e = rec().pendingError;
    rec().pendingError = GL_NO_ERROR;
    return e;
}
// The same text answers every name, vendor, renderer and version alike. It is static because GL
// callers keep the pointer without freeing it.
inline const GLubyte* GLAPIENTRY getString(GLenum name) {
    rec().record("glGetString", {double(name)});
    static const char vendor[] = "Recorder";
    return reinterpret_cast<const GLubyte*>(vendor);
}
// Writes exactly one value, and 0 for any name but the texture size. A query that returns several
// values, such as the viewport, would leave the rest of the caller's array untouched.
inline void GLAPIENTRY getIntegerv(GLenum name, GLint* value) {
    rec().record("glGetIntegerv", {double(name)});
    *value = name == GL_MAX_TEXTURE_SIZE ? rec().maxTextureSize : 0;
}
inline void GLAPIENTRY getBooleanv(GLenum name, GLboolean* value) {
    rec().record("glGetBooleanv", {double(name)});
    *value = GL_FALSE;
}
inline void GLAPIENTRY enable(GLenum cap) {
    rec().record("glEnable", {double(cap)});
}
inline void GLAPIENTRY disable(GLenum cap) {
    rec().record("glDisable", {double(cap)});
}
inline void GLAPIENTRY texEnvf(GLenum target, GLenum name, GLfloat value) {
    rec().record("glTexEnvf", {double(target), double(name), double(value)});
}
inline void GLAPIENTRY matrixMode(GLenum mode) {
    rec().record("glMatrixMode", {double(mode)});
}
inline void GLAPIENTRY loadIdentity() {
    rec().record("glLoadIdentity", {});
}
// Copies all 16 values at once, so the caller may reuse its matrix. In GL's column order, the
// translation is found in args 12, 13 and 14.
inline void GLAPIENTRY loadMatrixf(const GLfloat* m) {
    rec().record("glLoadMatrixf", std::vector<double>(m, m + 16));
}
// Four values are read whatever the parameter name, so v must point to at least four floats. The
// same holds for the two light functions below.
inline void GLAPIENTRY materialfv(GLenum face, GLenum name, const GLfloat* v) {
    rec().record("glMaterialfv", {double(face), double(name), v[0], v[1], v[2], v[3]});
}
inline void GLAPIENTRY colorMaterial(GLenum face, GLenum mode) {
    rec().record("glColorMaterial", {double(face), double(mode)});
}
inline void GLAPIENTRY blendFunc(GLenum s, GLenum d) {
    rec().record("glBlendFunc", {double(s), double(d)});
}
// Floats widen to double inside the braces without a cast; integer types would be a narrowing
// error there, hence the double(...) elsewhere. A recorded 0.1f is about 0.100000001, so compare
// it with 0.1f and not with 0.1.
inline void GLAPIENTRY clearColor(GLfloat r, GLfloat g, GLfloat b, GLfloat a) {
    rec().record("glClearColor", {r, g, b, a});
}
inline void GLAPIENTRY clear(GLbitfield mask) {
    rec().record("glClear", {double(mask)});
}
inline void GLAPIENTRY lineWidth(GLfloat w) {
    rec().record("glLineWidth", {w});
}
inline void GLAPIENTRY pointSize(GLfloat s) {
    rec().record("glPointSize", {s});
}
inline void GLAPIENTRY polygonOffset(GLfloat f, GLfloat u) {
    rec().record("glPolygonOffset", {f, u});
}
inline void GLAPIENTRY polygonMode(GLenum face, GLenum mode) {
    rec().record("glPolygonMode", {double(face), double(mode)});
}
inline void GLAPIENTRY depthFunc(GLenum f) {
    rec().record("glDepthFunc", {double(f)});
}
inline void GLAPIENTRY viewport(GLint x, GLint y, GLsizei w, GLsizei h) {
    rec().record("glViewport", {double(x), double(y), double(w), double(h)});
}
inline void GLAPIENTRY lightModelfv(GLenum name, const GLfloat* v) {
    rec().record("glLightModelfv", {double(name), v[0], v[1], v[2], v[3]});
}
inline void GLAPIENTRY lightfv(GLenum light, GLenum name, const GLfloat* v) {
    rec().record("glLightfv", {double(light), double(name), v[0], v[1], v[2], v[3]});
}
inline void GLAPIENTRY color4ub(GLubyte r, GLubyte g, GLubyte b, GLubyte a) {
    rec().record("glColor4ub", {double(r), double(g), double(b), double(a)});
}
inline void GLAPIENTRY rasterPos2f(GLfloat x, GLfloat y) {
    rec().record("glRasterPos2f", {x, y});
}
inline void GLAPIENTRY drawPixels(GLsizei w, GLsizei h, GLenum format, GLenum type, const void* p) {
    rec().record("glDrawPixels", {double(w), double(h), double(format), double(type), ptrValue(p)});
}
inline void GLAPIENTRY interleavedArrays(GLenum format, GLsizei stride, const void* p) {
    rec().record("glInterleavedArrays", {double(format), double(stride), ptrValue(p)});
}
inline void GLAPIENTRY enableClientState(GLenum a) {
    rec().record("glEnableClientState", {double(a)});
}
inline void GLAPIENTRY disableClientState(GLenum a) {
    rec().record("glDisableClientState", {double(a)});
}
inline void GLAPIENTRY vertexPointer(GLint size, GLenum type, GLsizei stride, const void* p) {
    rec().record("glVertexPointer", {double(size), double(type), double(stride), ptrValue(p)});
}
inline void GLAPIENTRY normalPointer(GLenum type, GLsizei stride, const void* p) {
    rec().record("glNormalPointer", {double(type), double(stride), ptrValue(p)});
}
inline void GLAPIENTRY drawArrays(GLenum mode, GLint first, GLsizei count) {
    rec().record("glDrawArrays", {double(mode), double(first), double(count)});
}
inline void GLAPIENTRY drawElements(GLenum mode, GLsizei count, GLenum type, const void* p) {
    rec().record("glDrawElements", {double(mode), double(count), double(type), ptrValue(p)});
}
// Only the count and the first name are recorded: asking for 3 textures from a fresh recorder
// writes 1, 2, 3 and records {3, 1}. As t[0] is read in any case, n must be at least 1.
inline void GLAPIENTRY genTextures(GLsizei n, GLuint* t) {
    for (GLsizei i = 0; i < n; ++i)
        t[i] = rec().nextName++;
    rec().record("glGenTextures", {double(n), double(t[0])});
}
inline void GLAPIENTRY deleteTextures(GLsizei n, const GLuint* t) {
    rec().record("glDeleteTextures", {double(n), double(t[0])});
}
inline void GLAPIENTRY bindTexture(GLenum target, GLuint t) {
    rec().record("glBindTexture", {double(target), double(t)});
}
inline void GLAPIENTRY texParameteri(GLenum target, GLenum name, GLint v) {
    rec().record("glTexParameteri", {double(target), double(name), double(v)});
}
inline void GLAPIENTRY texImage2D(GLenum target, GLint level, GLint internal, GLsizei w, GLsizei h,
                                  GLint border, GLenum format, GLenum type, const void* p) {
    rec().record("glTexImage2D", {double(target), double(level), double(internal), double(w), double(h),
                                  double(border), double(format), double(type), ptrValue(p)});
    // A proxy upload tests whether a size would be accepted without storing an image. The verdict
    // goes into its own entry as {width, height, 1 or 0}, which glGetTexLevelParameteriv reads
    // back later.
    if (target == GL_PROXY_TEXTURE_2D)
        rec().record("proxy", {double(w), double(h), rec().proxyAccepts(w, h) ? 1.0 : 0.0});
}
// Answers from the latest "proxy" entry, whatever level and name are asked for. After an accepted
// 4096 by 2048 test the value is 4096; after a refused one, or with no test yet, it is 0.
inline void GLAPIENTRY getTexLevelParameteriv(GLenum target, GLint level, GLenum name, GLint* v) {
    rec().record("glGetTexLevelParameteriv", {double(target), double(level), double(name)});
    // The width of the last proxy test, 0 when refused.
    const std::vector<GlCall> proxies = rec().named("proxy");
    *v = !proxies.empty() && proxies.back().args[2] != 0 ? GLint(proxies.back().args[0]) : 0;
}
inline void GLAPIENTRY genBuffers(GLsizei n, GLuint* b) {
    for (GLsizei i = 0; i < n; ++i)
        b[i] = rec().nextName++;
    rec().record("glGenBuffers", {double(n), double(b[0])});
}
inline void GLAPIENTRY deleteBuffers(GLsizei n, const GLuint* b) {
    rec().record("glDeleteBuffers", {double(n), double(b[0])});
}
inline void GLAPIENTRY bindBuffer(GLenum target, GLuint b) {
    rec().record("glBindBuffer", {double(target), double(b)});
}
// Only the address of the data is kept, not its bytes, and the size given here does not affect
// what glMapBuffer returns.
inline void GLAPIENTRY bufferData(GLenum target, GLsizeiptr size, const void* data, GLenum usage) {
    rec().record("glBufferData", {double(target), double(size), ptrValue(data), double(usage)});
}
// All targets share one block of 4096 zeroed bytes, so callers may write at most that much per
// mapping. With mapFails set, the call is still recorded before null is returned.
inline void* GLAPIENTRY mapBuffer(GLenum target, GLenum access) {
    rec().record("glMapBuffer", {double(target), double(access)});
    if (rec().mapFails)
        return nullptr;
    rec().mapped.assign(4096, 0);
    return rec().mapped.data();
}
inline GLboolean GLAPIENTRY unmapBuffer(GLenum target) {
    rec().record("glUnmapBuffer", {double(target)});
    return GL_TRUE;
}
// Fills in the six buffer functions, which api() leaves out, and so must run before any of them is
// used. The pointers are set even when version15 is false; in that case only the two flags tell
// the renderer not to use buffers.
inline bool initExtensions(render::GlApi& api, render::GlExtensionFlags& flags) {
    flags.version15 = rec().version15;
    flags.vertexBufferObject = rec().version15;
    flags.textureNonPowerOfTwo = true;
    api.GenBuffers = genBuffers;
    api.DeleteBuffers = deleteBuffers;
    api.BindBuffer = bindBuffer;
    api.BufferData = bufferData;
    api.MapBuffer = mapBuffer;
    api.UnmapBuffer = unmapBuffer;
    return true;
}

}  // namespace recording_gl_detail

inline render::GlApi RecordingGl::api() const {
    namespace d = recording_gl_detail;
    // Value initialisation first, so plain pointer entries that are not assigned below start out
    // null instead of holding garbage.
    render::GlApi a{};
    a.GetError = d::getError;
    a.GetString = d::getString;
    a.GetIntegerv = d::getIntegerv;
    a.GetBooleanv = d::getBooleanv;
    a.Enable = d::enable;
    a.Disable = d::disable;
    a.TexEnvf = d::texEnvf;
    a.MatrixMode = d::matrixMode;
    a.LoadIdentity = d::loadIdentity;
    a.LoadMatrixf = d::loadMatrixf;
    a.Materialfv = d::materialfv;
    a.ColorMaterial = d::colorMaterial;
    a.BlendFunc = d::blendFunc;
    a.ClearColor = d::clearColor;
    a.Clear = d::clear;
    a.LineWidth = d::lineWidth;
    a.PointSize = d::pointSize;
    a.PolygonOffset = d::polygonOffset;
    a.PolygonMode = d::polygonMode;
    a.DepthFunc = d::depthFunc;
    a.Viewport = d::viewport;
    a.LightModelfv = d::lightModelfv;
    a.Lightfv = d::lightfv;
    a.Color4ub = d::color4ub;
    a.RasterPos2f = d::rasterPos2f;
    a.DrawPixels = d::drawPixels;
    a.InterleavedArrays = d::interleavedArrays;
    a.EnableClientState = d::enableClientState;
    a.DisableClientState = d::disableClientState;
    a.VertexPointer = d::vertexPointer;
    a.NormalPointer = d::normalPointer;
    a.DrawArrays = d::drawArrays;
    a.DrawElements = d::drawElements;
    a.GenTextures = d::genTextures;
    a.DeleteTextures = d::deleteTextures;
    a.BindTexture = d::bindTexture;
    a.TexParameteri = d::texParameteri;
    a.TexImage2D = d::texImage2D;
    a.GetTexLevelParameteriv = d::getTexLevelParameteriv;
    a.initExtensions = d::initExtensions;
    return a;
}

}  // namespace render_testing
