/*
 * Implements a fixed-function OpenGL renderer whose calls go through a table of entry points, with
 * GL's error state read back after nearly every call. setupState must run first with a GL context
 * current: it reads the extension flags that later choose between buffer objects and client
 * memory, and brings the cached lighting and line width in step with GL. Textures and buffers live
 * in shared records listed by the renderer, while callers hold plain pointers to them. Releasing
 * one only lowers its count; deleteReleasedResources later frees the storage and the record.
 * Drawing takes either raw client arrays or these records, and clears the buffer bindings it made,
 * so that later client pointers are not read as buffer offsets.
 */
#include "render/renderer_gl.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "foundation/crash_annotations.h"
#include "numerics/kernels/resample.h"

// The report of the call just made, with this line as its place.
#define RENDERER_GL_CHECK(call) checkError(__LINE__, call)
// As above, but reporting known errors by name. Both have to be macros, so that __LINE__ expands
// where the GL call stands and not inside the checking method.
#define RENDERER_GL_CHECK_NAMED() checkErrorNamed(__LINE__)

namespace render {

// GL's names give the memory order of the fields, so GL_N3F_V3F wants the normal before the
// position. Format 3 has the position first and thus no name here; the client-memory drawElements
// sets its pointers by hand. The result 0 for other values is no interleaved format, so
// isFormatSupported has to list the same cases as this switch.
GLenum encodeVertexFormat(int vformat) {
    switch (vformat) {
        case 1:
            return GL_V3F;
        case 2:
            return GL_N3F_V3F;
        case 4:
            return GL_C4UB_V3F;
        case 6:
            return GL_C4F_N3F_V3F;
        case 8:
            return GL_T2F_N3F_V3F;
        default:
            return 0;
    }
}

// 1 stands for 16-bit and 2 for 32-bit indices; any other value gives 0, which is not a GL index
// type.
GLenum encodeIndexFormat(int iformat) {
    return iformat == 1 ? GL_UNSIGNED_SHORT : iformat == 2 ? GL_UNSIGNED_INT : 0;
}

// Type 1 has no case of its own and reaches GL_POINTS through the default, as does any unknown
// value.
GLenum encodePrimitiveType(int type) {
    switch (type) {
        case 2:
            return GL_LINE_STRIP;
        case 3:
            return GL_LINES;
        case 4:
            return GL_TRIANGLE_STRIP;
        case 5:
            return GL_TRIANGLE_FAN;
        case 6:
            return GL_TRIANGLES;
        default:
            return GL_POINTS;
    }
}

}  // namespace render

namespace renderer_gl_detail {

// 1/255, rounded: a channel of 128 becomes about 0.502 and 255 becomes 1 to within float
// precision.
constexpr float byteToFloat = 0.003921569f;

// Holds the four floats by value for GL's vector calls. A pointer taken from a temporary one lasts
// to the end of the full expression, which is long enough for an argument of a GL call that copies
// the values.
struct Float4 {
    GLfloat v[4];
    const GLfloat* ptr() const { return v; }
};

Float4 colorToFloats(const Color& c) {
    return {{c.red * byteToFloat, c.green * byteToFloat, c.blue * byteToFloat, c.alpha * byteToFloat}};
}

// GL takes column-major matrices: the transpose of ours.
matrix4f transposed(const matrix4f& m) {
    matrix4f t;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            t(i, j) = m(j, i);
    return t;
}

// count x size in 64 bits; false when it overflows or does not fit a signed size (GL's
// GLsizeiptr, the allocator's ptrdiff_t).
bool checkedBytes(uint64_t count, uint64_t size, uint64_t& bytes) {
    // Dividing first finds the overflow before the multiplication can wrap; the test for zero
    // keeps the division defined. With size 4, a count of 2^62 fails here, because the product
    // would be 2^64.
    if (size != 0 && count > std::numeric_limits<uint64_t>::max() / size)
        return false;
    // A product can fit 64 bits and still be too large for a signed size: where ptrdiff_t has 64
    // bits, 2^61 times 4 is 2^63, one above the limit. In that case bytes has been written, so
    // callers must go by the result and not by the value.
    bytes = count * size;
    return bytes <= uint64_t(std::numeric_limits<std::ptrdiff_t>::max());
}

// A pointer value plus a byte offset, without arithmetic on a null pointer (buffer-object draws
// pass offsets as pointers).
const void* offsetPointer(const void* base, uint64_t bytes) {
    // With a null base and 12 bytes the result is the address 12, which GL reads as an offset
    // while a buffer is bound.
    return reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(base) + uintptr_t(bytes));
}

// The largest power of two not above n (n >= 1).
uint64_t floorPowerOfTwo(uint64_t n) {
    // Comparing with n / 2 rather than doubling p first keeps p from overflowing. For n = 1000 the
    // last doubling is at 256 <= 500, giving 512, and 512 > 500 ends the loop.
    uint64_t p = 1;
    while (p <= n / 2)
        p *= 2;
    return p;
}

}  // namespace renderer_gl_detail

// Uses the driver's own entry points. The other constructor accepts any table, and the GL state is
// left to setupState.
RendererGL::RendererGL() : RendererGL(render::driverGlApi()) {}

RendererGL::RendererGL(const render::GlApi& api) : gl(api) {}

// Deletes the records whose count is already zero. This calls GL, so the context has to be current
// still.
RendererGL::~RendererGL() {
    deleteReleasedResources();
}

// GL holds an error until it is read, so the code found here may come from an earlier call that
// was not checked. Reading it also clears it: a caller that needs the code must use the returned
// value, since a second check would not see it again.
GLenum RendererGL::checkError(int line, const char* call) {
    const GLenum code = gl.GetError();
    if (code != GL_NO_ERROR)
        std::cout << "renderer_gl line " << line << ": " << call << " failed, error " << code << std::endl;
    return code;
}

GLenum RendererGL::checkErrorNamed(int line) {
    static const char* const names[] = {"Invalid enum",   "Invalid value",   "Invalid operation",
                                        "Stack overflow", "Stack underflow", "Out of memory"};
    const GLenum code = gl.GetError();
    if (code == GL_NO_ERROR)
        return code;
    std::cout << "renderer_gl line " << line << ": ";
    // The six codes from GL_INVALID_ENUM (1280) to GL_OUT_OF_MEMORY (1285) are consecutive and
    // index the table directly: 1282 gives names[2], "Invalid operation".
    if (code >= 1280 && code <= 1285)
        std::cout << names[code - 1280];
    else
        std::cout << "error " << code;
    std::cout << std::endl;
    return code;
}

// Reports the driver to the log and the crash annotations, reads the extensions, then sets the
// state that the other methods build on. It can be run again for a new context, as it resets the
// extension flags and the cached values too.
void RendererGL::setupState() {
    const struct {
        GLenum name;
        const char* key;
        const char* label;
    } strings[] = {{GL_VENDOR, "OpenGLVendor", "OpenGL Vendor: "},
                   {GL_RENDERER, "OpenGLRenderer", "OpenGL Renderer: "},
                   {GL_VERSION, "OpenGLVersion", "OpenGL Version: "}};
    for (const auto& s : strings) {
        const GLubyte* text = gl.GetString(s.name);
        // GetString gives null on an error, for instance without a current context, and a
        // std::string must not be built from null.
        if (!text)
            continue;
        const std::string value(reinterpret_cast<const char*>(text));
        setCrashAnnotation(s.key, value);
        std::cout << s.label << value << std::endl;
    }
    GLint maxTextureSize = 0;
    gl.GetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTextureSize);
    setCrashAnnotation("OpenGLMaxTextureSize", std::to_string(maxTextureSize));
    std::cout << "Maximum Texture Size: " << maxTextureSize << std::endl;
    GLboolean stereo = GL_FALSE;
    gl.GetBooleanv(GL_STEREO, &stereo);
    setCrashAnnotation("OpenGLStereo", stereo ? "Yes" : "No");
    std::cout << "Quad Buffered Stereo: " << (stereo ? "enabled" : "not enabled") << std::endl;

    // The flags are cleared before the query and again if it fails, so that a half-filled set from
    // a failed query cannot switch on buffer objects.
    extensions = render::GlExtensionFlags();
    if (!gl.initExtensions || !gl.initExtensions(gl, extensions))
        extensions = render::GlExtensionFlags();
    setCrashAnnotation("ARB_vertex_buffer_object", extensions.vertexBufferObject ? "Yes" : "No");
    setCrashAnnotation("ARB_texture_non_power_of_two", extensions.textureNonPowerOfTwo ? "Yes" : "No");
    std::cout << "ARB_vertex_buffer_object: "
              << (extensions.vertexBufferObject ? "supported" : "not supported") << std::endl;
    std::cout << "ARB_texture_non_power_of_two: "
              << (extensions.textureNonPowerOfTwo ? "supported" : "not supported") << std::endl;

    gl.Enable(GL_DEPTH_TEST);
    RENDERER_GL_CHECK("glEnable(GL_DEPTH_TEST)");
    gl.Enable(GL_NORMALIZE);
    RENDERER_GL_CHECK("glEnable(GL_NORMALIZE)");
    gl.Enable(GL_LIGHTING);
    RENDERER_GL_CHECK("glEnable(GL_LIGHTING)");
    gl.Enable(GL_COLOR_MATERIAL);
    RENDERER_GL_CHECK("glEnable(GL_COLOR_MATERIAL)");
    gl.TexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    RENDERER_GL_CHECK("glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE)");
    // GL transforms a light's position by the modelview matrix current when it is set. With the
    // identity loaded here, the three lights set below are fixed relative to the eye.
    gl.MatrixMode(GL_MODELVIEW);
    RENDERER_GL_CHECK("glMatrixMode(GL_MODELVIEW)");
    gl.LoadIdentity();
    RENDERER_GL_CHECK("glLoadIdentity()");
    const GLfloat mcolor[4] = {0.5f, 0.5f, 0.6875f, 0.0f};
    gl.Materialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, mcolor);
    RENDERER_GL_CHECK("glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, mcolor)");
    // Only the blend function is chosen here, by source alpha; setBlending turns blending itself
    // on and off and relies on this choice.
    gl.BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    RENDERER_GL_CHECK("glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA)");

    // setLighting and setLineWidth skip a call that matches their cached value. These must
    // therefore agree with GL's real state, or the first change after setup could be dropped.
    lighting = true;
    lineWidthValue = 1.0;  // GL's own initial width

    // The directions in which the light travels; setLight turns them round for GL. Their length
    // has no effect, as GL normalises the vector to a light at infinity.
    const float directions[3][3] = {{0, 50, -50}, {50, -50, -50}, {-50, -50, -50}};
    for (int i = 0; i < 3; ++i) {
        Light light;
        light.type = 2;
        std::copy(directions[i], directions[i] + 3, light.direction);
        // Mid-grey, about 0.502 in each channel, so that the three lights add up without each
        // saturating a surface alone.
        light.color = Color::fromRgba32(0xff808080);
        setLight(i, light);
    }
    setAmbientLight(Color::fromRgba32(0xff333333));
}

// Red is in the lowest byte: 0x00FF8040 clears to red 64/255, green 128/255 and blue 1. The top
// byte is ignored and the alpha is cleared to 0. The depth buffer is cleared as well.
void RendererGL::clear(uint32_t color) {
    gl.ClearColor((color & 0xFF) / 255.f, ((color >> 8) & 0xFF) / 255.f, ((color >> 16) & 0xFF) / 255.f,
                  0.0f);
    RENDERER_GL_CHECK(
        "glClearColor((color & 0xFF) / 255.f, ((color >> 8) & 0xFF) / 255.f, ((color >> 16) & 0xFF) "
        "/ 255.f, 0.0f)");
    gl.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    RENDERER_GL_CHECK("glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT)");
}

void RendererGL::clearDepth() {
    gl.Clear(GL_DEPTH_BUFFER_BIT);
    RENDERER_GL_CHECK("glClear(GL_DEPTH_BUFFER_BIT)");
}

// The exact comparison is meant to catch repeated requests for the same width. Code that calls
// glLineWidth by another route would make the cached value stale and this test wrong.
void RendererGL::setLineWidth(double width) {
    if (width == lineWidthValue)
        return;
    lineWidthValue = width;
    gl.LineWidth(GLfloat(width));
    RENDERER_GL_CHECK("glLineWidth(w)");
}

void RendererGL::setPointSize(double size) {
    gl.PointSize(GLfloat(size));
    RENDERER_GL_CHECK("glPointSize((float) size)");
}

// Only whether both arguments are zero matters: (0, 0) turns the offset off, while (2, 0) and (0,
// 5) both give factor 1 and units 1. A positive offset pushes filled faces back in depth, which
// lets lines drawn on them show.
void RendererGL::setPolygonOffset(float factor, float units) {
    if (factor == 0 && units == 0) {
        gl.Disable(GL_POLYGON_OFFSET_FILL);
        return;
    }
    // Any non-zero request gets the one offset the drawers need.
    gl.PolygonOffset(1, 1);
    gl.Enable(GL_POLYGON_OFFSET_FILL);
}

// Replaces the matrix and leaves GL in modelview mode. Lights set after this are transformed by m,
// so the order of this call and setLight decides whether a light is fixed to the eye or to the
// scene.
void RendererGL::setModelViewMatrix(const matrix4f& m) {
    const matrix4f temp = renderer_gl_detail::transposed(m);
    gl.MatrixMode(GL_MODELVIEW);
    RENDERER_GL_CHECK("glMatrixMode(GL_MODELVIEW)");
    gl.LoadMatrixf(temp.data());
    RENDERER_GL_CHECK("glLoadMatrixf(temp.ptr())");
}

// Leaves GL in projection mode, so any code that goes on to work on the modelview matrix has to
// select its mode first, as setModelViewMatrix does.
void RendererGL::setProjectionMatrix(const matrix4f& m) {
    const matrix4f temp = renderer_gl_detail::transposed(m);
    gl.MatrixMode(GL_PROJECTION);
    RENDERER_GL_CHECK("glMatrixMode(GL_PROJECTION)");
    gl.LoadMatrixf(temp.data());
    RENDERER_GL_CHECK("glLoadMatrixf(temp.ptr())");
}

void RendererGL::setViewport(int x, int y, int width, int height) {
    gl.Viewport(x, y, width, height);
    RENDERER_GL_CHECK("glViewport(x, y, width, height)");
}

void RendererGL::setAmbientLight(const Color& color) {
    const renderer_gl_detail::Float4 col = renderer_gl_detail::colorToFloats(color);
    gl.LightModelfv(GL_LIGHT_MODEL_AMBIENT, col.ptr());
    RENDERER_GL_CHECK("glLightModelfv(GL_LIGHT_MODEL_AMBIENT, col.ptr())");
}

// Sets and enables one light; the index is added to GL_LIGHT0 without a range check, and GL
// guarantees at least eight lights, 0 to 7. The position is taken through the current modelview
// matrix at this moment and is not updated when the matrix changes later.
void RendererGL::setLight(int index, const Light& light) {
    renderer_gl_detail::Float4 position;
    // A fourth component of 0 marks a light at infinity, and GL wants the vector towards the
    // light, hence the signs: the direction (0, 50, -50) becomes (0, -50, 50, 0). A component of 1
    // makes it a light at a real position.
    if (light.type == 2)
        position = {{-light.direction[0], -light.direction[1], -light.direction[2], 0}};
    else
        position = {{light.position[0], light.position[1], light.position[2], 1}};
    const renderer_gl_detail::Float4 diffuse = renderer_gl_detail::colorToFloats(light.color);
    gl.Lightfv(GL_LIGHT0 + index, GL_POSITION, position.ptr());
    RENDERER_GL_CHECK("glLightfv(GL_LIGHT0 + index, GL_POSITION, position.ptr())");
    gl.Lightfv(GL_LIGHT0 + index, GL_DIFFUSE, diffuse.ptr());
    RENDERER_GL_CHECK("glLightfv(GL_LIGHT0 + index, GL_DIFFUSE, diffuse.ptr())");
    gl.Enable(GL_LIGHT0 + index);
    RENDERER_GL_CHECK("glEnable(GL_LIGHT0 + index)");
}

// With colour tracking on, GL takes one or two material components from the current colour. Mode 0
// turns tracking off, 1 to 5 pick the component from the table, and any other value leaves the
// tracking as it was and sets all three colours below.
void RendererGL::setMaterial(const Material& m) {
    currentMaterial = m;
    static const GLenum colorModes[] = {GL_DIFFUSE, GL_AMBIENT, GL_EMISSION, GL_SPECULAR,
                                        GL_AMBIENT_AND_DIFFUSE};
    if (m.colorMode == 0) {
        gl.Disable(GL_COLOR_MATERIAL);
    } else if (m.colorMode >= 1 && m.colorMode <= 5) {
        // The component is chosen before tracking is enabled, because enabling it at once copies
        // the current colour into whichever component is selected.
        gl.ColorMaterial(GL_FRONT_AND_BACK, colorModes[m.colorMode - 1]);
        gl.Enable(GL_COLOR_MATERIAL);
    }
    // A tracked component is left out, as it follows the current colour. Mode 5 tracks ambient and
    // diffuse, so only the emission is sent; mode 1 tracks diffuse, so ambient and emission are
    // sent; modes 0 and 4 send all three.
    if (m.colorMode != 2 && m.colorMode != 5)
        gl.Materialfv(GL_FRONT_AND_BACK, GL_AMBIENT, renderer_gl_detail::colorToFloats(m.ambient).ptr());
    if (m.colorMode != 1 && m.colorMode != 5)
        gl.Materialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, renderer_gl_detail::colorToFloats(m.diffuse).ptr());
    if (m.colorMode != 3)
        gl.Materialfv(GL_FRONT_AND_BACK, GL_EMISSION, renderer_gl_detail::colorToFloats(m.emission).ptr());
    if (m.texture) {
        // Decal: opaque texels replace the colour, transparent ones leave it black.
        gl.Color4ub(0, 0, 0, 0);
        RENDERER_GL_CHECK("glColor4ub(0, 0, 0, 0)");
        gl.TexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_DECAL);
        RENDERER_GL_CHECK("glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_DECAL)");
        gl.BindTexture(GL_TEXTURE_2D, GLuint(m.texture->handle));
        RENDERER_GL_CHECK("glBindTexture(GL_TEXTURE_2D, (GLuint) (size_t) material.texture->handle)");
        gl.Enable(GL_TEXTURE_2D);
        RENDERER_GL_CHECK("glEnable(GL_TEXTURE_2D)");
    } else {
        // Without a texture the unit is both unbound and disabled, so that geometry drawn next
        // does not pick up the previous material's texture.
        gl.BindTexture(GL_TEXTURE_2D, 0);
        RENDERER_GL_CHECK("glBindTexture(GL_TEXTURE_2D, 0)");
        gl.Disable(GL_TEXTURE_2D);
        RENDERER_GL_CHECK("glDisable(GL_TEXTURE_2D)");
    }
}

// Goes to GL only on a change, so lighting has to be switched through this method for the cached
// flag to stay true.
void RendererGL::setLighting(bool on) {
    if (on == lighting)
        return;
    lighting = on;
    if (on) {
        gl.Enable(GL_LIGHTING);
        RENDERER_GL_CHECK("glEnable(GL_LIGHTING)");
    } else {
        gl.Disable(GL_LIGHTING);
        RENDERER_GL_CHECK("glDisable(GL_LIGHTING)");
    }
}

// Nothing is cached here, unlike in setLighting: each call reaches GL. The same holds for the
// culling, depth and wireframe switches below.
void RendererGL::setBlending(bool on) {
    if (on) {
        gl.Enable(GL_BLEND);
        RENDERER_GL_CHECK("glEnable(GL_BLEND)");
    } else {
        gl.Disable(GL_BLEND);
        RENDERER_GL_CHECK("glDisable(GL_BLEND)");
    }
}

void RendererGL::setCulling(bool on) {
    if (on) {
        gl.Enable(GL_CULL_FACE);
        RENDERER_GL_CHECK("glEnable(GL_CULL_FACE)");
    } else {
        gl.Disable(GL_CULL_FACE);
        RENDERER_GL_CHECK("glDisable(GL_CULL_FACE)");
    }
}

// Disabling the test also stops depth writes in GL, so what is drawn meanwhile does not hide later
// geometry. Turning it on restores GL_LESS as well, since turning it off leaves GL_ALWAYS behind.
void RendererGL::setDepthTest(bool on) {
    if (on) {
        gl.Enable(GL_DEPTH_TEST);
        RENDERER_GL_CHECK("glEnable(GL_DEPTH_TEST)");
        gl.DepthFunc(GL_LESS);
        RENDERER_GL_CHECK("glDepthFunc(GL_LESS)");
    } else {
        gl.Disable(GL_DEPTH_TEST);
        RENDERER_GL_CHECK("glDisable(GL_DEPTH_TEST)");
        gl.DepthFunc(GL_ALWAYS);
        RENDERER_GL_CHECK("glDepthFunc(GL_ALWAYS)");
    }
}

void RendererGL::setWireframe(bool on) {
    if (on) {
        gl.PolygonMode(GL_FRONT, GL_LINE);
        RENDERER_GL_CHECK("glPolygonMode(GL_FRONT, GL_LINE)");
    } else {
        gl.PolygonMode(GL_FRONT_AND_BACK, GL_FILL);
        RENDERER_GL_CHECK("glPolygonMode(GL_FRONT_AND_BACK, GL_FILL)");
    }
}

// The colour is set before the text call because the text renderer is given none. Without a text
// renderer only the current colour changes.
void RendererGL::drawText(double x, double y, const std::string& text, const Color& color) {
    gl.Color4ub(color.red, color.green, color.blue, color.alpha);
    RENDERER_GL_CHECK("glColor4ub(color[0], color[1], color[2], color[3])");
    if (textRenderer)
        textRenderer->drawText(int(x), int(y), text);
    RENDERER_GL_CHECK("drawText()");
}

void RendererGL::drawText(const vector3d& world, const std::string& text, const Color& color) {
    const vector3d eye = transformPointProjective(modelView, world);
    gl.Color4ub(color.red, color.green, color.blue, color.alpha);
    RENDERER_GL_CHECK("glColor4ub(color[0], color[1], color[2], color[3])");
    if (textRenderer)
        textRenderer->drawText(double(float(eye.x)), double(float(eye.y)), double(float(eye.z)), text);
    RENDERER_GL_CHECK("drawText()");
}

// The position goes through the current matrices like a vertex, and GL draws nothing if the
// resulting point is clipped. The pixels are read as four bytes each, in the order red, green,
// blue, alpha.
void RendererGL::drawPixels(double x, double y, const PixelImage& image) {
    gl.RasterPos2f(GLfloat(x), GLfloat(y));
    gl.DrawPixels(GLsizei(image.width), GLsizei(image.height), GL_RGBA, GL_UNSIGNED_BYTE, image.pixels);
}

// The formats that encodeVertexFormat can name. Format 3 is not among them, though the
// client-memory drawElements accepts it.
bool RendererGL::isFormatSupported(int vformat) const {
    return vformat == 1 || vformat == 2 || vformat == 4 || vformat == 6 || vformat == 8;
}

// Here count is in primitives and offset in vertices; countElements turns the first into a number
// of vertices. No buffer may be bound to GL_ARRAY_BUFFER at this point, or GL would read vertices
// as an offset into it.
void RendererGL::drawArrays(int type, uint64_t count, const void* vertices, int vformat, uint64_t offset) {
    gl.InterleavedArrays(render::encodeVertexFormat(vformat), 0, vertices);
    RENDERER_GL_CHECK("glInterleavedArrays(encodeFormat(vformat), 0, vertices)");
    gl.DrawArrays(render::encodePrimitiveType(type), GLint(offset),
                  GLsizei(render::countElements(type, count)));
    RENDERER_GL_CHECK(
        "glDrawArrays(encodePrimitiveType(type), (GLsizei) offset, (GLsizei) countElements(type, "
        "count))");
}

// Points GL at the vertices in whichever storage the record has. False means it has none, as after
// setUseVertexBuffers, and nothing was bound. After a true result with a handle the buffer is
// still bound, and the caller has to unbind it.
bool RendererGL::bindVertexSide(VertexBuffer* vbuffer) {
    if (vbuffer->handle) {
        gl.BindBuffer(GL_ARRAY_BUFFER, GLuint(vbuffer->handle));
        RENDERER_GL_CHECK("glBindBuffer(GL_ARRAY_BUFFER, (GLuint) (size_t) vbuffer->handle)");
        // GL ties the array pointers to the buffer bound at the time of this call, so the binding
        // has to come first. The null pointer is then offset 0 in the buffer, and stride 0 means
        // tightly packed vertices.
        gl.InterleavedArrays(render::encodeVertexFormat(vbuffer->format), 0, nullptr);
        RENDERER_GL_CHECK("glInterleavedArrays(encodeFormat(vbuffer->format), 0, NULL)");
        return true;
    }
    if (!vbuffer->buffer)
        return false;
    gl.InterleavedArrays(render::encodeVertexFormat(vbuffer->format), 0, vbuffer->buffer);
    RENDERER_GL_CHECK("glInterleavedArrays(encodeFormat(vbuffer->format), 0, vbuffer->buffer)");
    return true;
}

void RendererGL::drawArrays(int type, uint64_t count, VertexBuffer* vbuffer, uint64_t offset) {
    if (!vbuffer || count == 0)
        return;
    if (!bindVertexSide(vbuffer))
        return;
    const GLenum mode = render::encodePrimitiveType(type);
    // Points and separate triangles share no vertices between primitives, so a long list can be
    // cut anywhere between two of them. A strip or fan would lose the primitives that span the
    // cut, so those types go out in one call.
    if ((type == 1 || type == 6) && count > render::maxPrimitivesPerDraw) {
        for (uint64_t remaining = count; remaining > 0;) {
            // With a limit of L primitives, a count of 2L + 5 is drawn as L, L and 5. The offset
            // moves on by vertices and the remainder by primitives, which differ for triangles.
            const uint64_t chunk = std::min(remaining, render::maxPrimitivesPerDraw);
            const uint64_t elements = render::countElements(type, chunk);
            gl.DrawArrays(mode, GLint(offset), GLsizei(elements));
            RENDERER_GL_CHECK(
                "glDrawArrays(encodePrimitiveType(type), (GLsizei) offset, (GLsizei) "
                "countElements(type, chunk))");
            offset += elements;
            remaining -= chunk;
        }
    } else {
        gl.DrawArrays(mode, GLint(offset), GLsizei(render::countElements(type, count)));
        RENDERER_GL_CHECK(
            "glDrawArrays(encodePrimitiveType(type), (GLsizei) offset, (GLsizei) countElements(type, "
            "count))");
    }
    if (vbuffer->handle) {
        gl.BindBuffer(GL_ARRAY_BUFFER, 0);
        RENDERER_GL_CHECK("glBindBuffer(GL_ARRAY_BUFFER, 0)");
    }
}

// Vertices and indices may each be in a buffer object or in client memory, independently of one
// another. The offset counts indices, not bytes or triangles.
void RendererGL::drawElements(int type, uint64_t count, VertexBuffer* vbuffer, IndexBuffer* ibuffer,
                              uint64_t offset) {
    if (!vbuffer || !ibuffer)
        return;
    // Both sides are checked before anything is bound, so this return leaves no binding behind,
    // and the result of bindVertexSide needs no test below.
    if ((!vbuffer->handle && !vbuffer->buffer) || (!ibuffer->handle && !ibuffer->buffer))
        return;
    bindVertexSide(vbuffer);
    // Stays null when the indices are in a buffer object, so that adding the byte offset gives a
    // plain offset into that buffer; otherwise it is the real address.
    const void* indices = nullptr;
    if (ibuffer->handle) {
        gl.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, GLuint(ibuffer->handle));
        RENDERER_GL_CHECK("glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, (GLuint) (size_t) ibuffer->handle)");
    } else {
        indices = ibuffer->buffer;
    }
    const uint64_t indexBytes = uint64_t(render::indexSize(ibuffer->format));
    // With two-byte indices an offset of 6 starts at byte 12.
    uint64_t byteOffset = offset * indexBytes;
    const GLenum mode = render::encodePrimitiveType(type);
    const GLenum indexType = render::encodeIndexFormat(ibuffer->format);
    if (type == 6 && count > render::maxPrimitivesPerDraw) {
        for (uint64_t remaining = count; remaining > 0;) {
            const uint64_t chunk = std::min(remaining, render::maxPrimitivesPerDraw);
            gl.DrawElements(mode, GLsizei(render::countElements(type, chunk)), indexType,
                            renderer_gl_detail::offsetPointer(indices, byteOffset));
            RENDERER_GL_CHECK(
                "glDrawElements(encodePrimitiveType(type), (GLsizei) countElements(type, chunk), "
                "encodeFormat(ibuffer->format), (GLvoid *) ((char *) indices + offset))");
            // Each triangle uses three indices, so a piece of 1000 triangles with two-byte indices
            // moves the start on by 6000 bytes.
            byteOffset += 3 * chunk * indexBytes;
            remaining -= chunk;
        }
    } else {
        gl.DrawElements(mode, GLsizei(render::countElements(type, count)), indexType,
                        renderer_gl_detail::offsetPointer(indices, byteOffset));
        RENDERER_GL_CHECK(
            "glDrawElements(encodePrimitiveType(type), (GLsizei) countElements(type, count), "
            "encodeFormat(ibuffer->format), (GLvoid *) ((char *) indices + offset))");
    }
    // Each target is unbound only if it was bound here. A buffer left bound would make the next
    // draw from client memory take its pointers as offsets.
    if (vbuffer->handle) {
        gl.BindBuffer(GL_ARRAY_BUFFER, 0);
        RENDERER_GL_CHECK("glBindBuffer(GL_ARRAY_BUFFER, 0)");
    }
    if (ibuffer->handle) {
        gl.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
        RENDERER_GL_CHECK("glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0)");
    }
}

// Draws straight from the caller's arrays, in one call whatever the count. Both targets have to be
// unbound, and the arrays must stay valid until the call returns.
void RendererGL::drawElements(int type, uint64_t count, const void* vertices, int vformat,
                              const void* indices, int iformat, uint64_t offset) {
    if (!vertices || !indices)
        return;
    const bool separate = vformat == 3;
    if (separate) {
        // Position then normal has no interleaved GL layout: two pointers, and no other array.
        const GLsizei stride = GLsizei(render::vertexSize(vformat));
        gl.EnableClientState(GL_VERTEX_ARRAY);
        RENDERER_GL_CHECK("glEnableClientState(GL_VERTEX_ARRAY)");
        gl.EnableClientState(GL_NORMAL_ARRAY);
        RENDERER_GL_CHECK("glEnableClientState(GL_NORMAL_ARRAY)");
        // InterleavedArrays leaves the colour array enabled after a format with colours. Still
        // enabled here, it would be read from an old pointer.
        gl.DisableClientState(GL_COLOR_ARRAY);
        RENDERER_GL_CHECK("glDisableClientState(GL_COLOR_ARRAY)");
        gl.VertexPointer(3, GL_FLOAT, stride, vertices);
        RENDERER_GL_CHECK("glVertexPointer(3, GL_FLOAT, (GLsizei) vertexSize(vformat), (float *) vertices)");
        // The normal follows the three position floats, so it starts 12 bytes into each vertex,
        // and both pointers step by the whole vertex size.
        gl.NormalPointer(GL_FLOAT, stride, static_cast<const float*>(vertices) + 3);
        RENDERER_GL_CHECK("glNormalPointer(GL_FLOAT, (GLsizei) vertexSize(vformat), (float *) vertices + 3)");
    } else {
        if (!isFormatSupported(vformat))
            return;
        gl.InterleavedArrays(render::encodeVertexFormat(vformat), 0, vertices);
        RENDERER_GL_CHECK("glInterleavedArrays(encodeFormat(vformat), 0, vertices)");
    }
    const uint64_t byteOffset = offset * uint64_t(render::indexSize(iformat));
    gl.DrawElements(render::encodePrimitiveType(type), GLsizei(render::countElements(type, count)),
                    render::encodeIndexFormat(iformat),
                    renderer_gl_detail::offsetPointer(indices, byteOffset));
    RENDERER_GL_CHECK(
        "glDrawElements(encodePrimitiveType(type), (GLsizei) countElements(type, count), "
        "encodeFormat(iformat), (GLvoid *) ((char *) indices + offset))");
    // These arrays were enabled by hand and are disabled by hand. The other branch needs no such
    // step, because InterleavedArrays chooses the enabled arrays anew on each call.
    if (separate) {
        gl.DisableClientState(GL_VERTEX_ARRAY);
        RENDERER_GL_CHECK("glDisableClientState(GL_VERTEX_ARRAY)");
        gl.DisableClientState(GL_NORMAL_ARRAY);
        RENDERER_GL_CHECK("glDisableClientState(GL_NORMAL_ARRAY)");
    }
}

// Asks through the proxy target, which makes GL check the size and format without allocating or
// uploading anything. A refused size shows up as a width of 0 in the proxy's state and need not
// raise an error, so both are tested.
bool RendererGL::isTextureSizeSupported(int w, int h) {
    gl.TexImage2D(GL_PROXY_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    if (RENDERER_GL_CHECK_NAMED() != GL_NO_ERROR)
        return false;
    GLint width = 0;
    gl.GetTexLevelParameteriv(GL_PROXY_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    if (RENDERER_GL_CHECK_NAMED() != GL_NO_ERROR)
        return false;
    return width != 0;
}

void RendererGL::dilateAlpha(image<unsigned char>& rgba) {
    const uint64_t w = rgba.width, h = rgba.height;
    if (rgba.channels != 4 || w == 0 || h == 0)
        return;
    // A texel ends up opaque when it or one of its eight neighbours had non-zero alpha: the
    // row pass, the two column sweeps and the final threshold together grow the mask by a 3 x 3
    // box. One pass here: each row's horizontal mask (its left, own and right alpha) is kept for
    // the rows above and below, and the alpha is written from three of them.
    std::vector<unsigned char> masks(3 * w), opaque(w + 2, 0);
    // Builds one row's mask from the alpha as it stands, so it must run before that row's alpha is
    // rewritten. With w = 4 and alphas 9, 0, 0, 0, opaque holds 0, 1, 0, 0, 0, 0 and the mask
    // becomes 1, 1, 0, 0.
    const auto horizontalMask = [&](uint64_t y, unsigned char* mask) {
        // Whole pixels as little-endian words (alpha in the top byte), which vectorise; opaque
        // has a zero on either side so that the neighbours need no edge test.
        const unsigned char* row = rgba.row(y);
        for (uint64_t x = 0; x < w; ++x) {
            uint32_t pixel;
            std::memcpy(&pixel, row + 4 * x, 4);
            opaque[x + 1] = (pixel >> 24) != 0;
        }
        for (uint64_t x = 0; x < w; ++x)
            mask[x] = opaque[x] | opaque[x + 1] | opaque[x + 2];
    };
    unsigned char* above = masks.data();
    unsigned char* current = above + w;
    unsigned char* below = current + w;
    // There is no row above the first one, so its mask counts as transparent; the row below the
    // last one is treated likewise in the loop.
    std::fill(above, above + w, 0);
    horizontalMask(0, current);
    for (uint64_t y = 0; y < h; ++y) {
        // The next row's mask is taken before the next turn of the loop rewrites that row. This
        // keeps the growth to one texel: alpha written here is not read back as if it were
        // original.
        if (y + 1 < h)
            horizontalMask(y + 1, below);
        else
            std::fill(below, below + w, 0);
        unsigned char* row = rgba.row(y);
        for (uint64_t x = 0; x < w; ++x) {
            uint32_t pixel;
            std::memcpy(&pixel, row + 4 * x, 4);
            const uint32_t opaque = (above[x] | current[x] | below[x]) ? 0xFF000000u : 0u;
            // Only the alpha byte is replaced, with 255 or 0; the colour stays, so a texel that
            // becomes opaque here shows the colour it already had.
            pixel = (pixel & 0x00FFFFFFu) | opaque;
            std::memcpy(row + 4 * x, &pixel, 4);
        }
        // The three row pointers rotate without copying: above takes the old current, current the
        // old below, and below gets the old above, whose contents the next turn overwrites.
        std::swap(above, current);  // the row just written becomes the one above
        std::swap(current, below);
    }
}

// Makes a nearest-filtered texture from four-channel pixels, scaled down if GL cannot take their
// size, flipped and with its alpha grown by dilateAlpha. The caller's image is not changed. Null
// means that the input was rejected or the texture could not be made. The returned pointer belongs
// to the textures list and is valid until deleteReleasedResources drops the record.
RendererGL::Texture* RendererGL::createTexture(const image<unsigned char>& rgba) {
    if (rgba.channels != 4)
        return nullptr;
    // GL takes int sizes, and the copies below need a compact byte count that fits.
    const uint64_t maxSide = uint64_t(INT_MAX);
    uint64_t sourceBytes = 0;
    if (rgba.width == 0 || rgba.height == 0 || rgba.width > maxSide || rgba.height > maxSide ||
        rgba.stride < 4 * rgba.width || !rgba.data ||
        !renderer_gl_detail::checkedBytes(rgba.height, rgba.stride, sourceBytes))
        return nullptr;

    GLuint handle = 0;
    gl.GenTextures(1, &handle);
    RENDERER_GL_CHECK("glGenTextures(1, &handle)");
    gl.BindTexture(GL_TEXTURE_2D, handle);
    RENDERER_GL_CHECK("glBindTexture(GL_TEXTURE_2D, handle)");
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP);
    RENDERER_GL_CHECK("glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP)");
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP);
    RENDERER_GL_CHECK("glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP)");
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    RENDERER_GL_CHECK("glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST)");
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    RENDERER_GL_CHECK("glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST)");
    RENDERER_GL_CHECK_NAMED();

    GLint maxTextureSize = 0;
    gl.GetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTextureSize);
    RENDERER_GL_CHECK("glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_texture_size)");
    // The query leaves the 0 above in place if it fails. A limit of at least 1 keeps both sides
    // from becoming zero.
    const uint64_t limit = uint64_t(std::max<GLint>(maxTextureSize, 1));
    uint64_t w = std::min(rgba.width, limit);
    uint64_t h = std::min(rgba.height, limit);
    // A size within the limit may still be refused. Each side then drops to a power of two on its
    // own, so the proportions can change: 1000 x 600 becomes 512 x 512, and with a limit of 256 it
    // becomes 256 x 256.
    if (!isTextureSizeSupported(int(w), int(h))) {
        w = renderer_gl_detail::floorPowerOfTwo(rgba.width);
        h = renderer_gl_detail::floorPowerOfTwo(rgba.height);
        while (w > limit)
            w /= 2;
        while (h > limit)
            h /= 2;
    }

    // For failures between creating the texture name and uploading: frees the name and leaves no
    // texture bound.
    const auto giveUp = [&]() -> Texture* {
        gl.DeleteTextures(1, &handle);
        RENDERER_GL_CHECK("glDeleteTextures(1, &handle)");
        gl.BindTexture(GL_TEXTURE_2D, 0);
        RENDERER_GL_CHECK("glBindTexture(GL_TEXTURE_2D, 0)");
        return nullptr;
    };
    uint64_t uploadBytes = 0;
    // Neither side exceeds INT_MAX, so w * h cannot wrap in 64 bits; the check is for the four
    // bytes per texel on top of that.
    if (!renderer_gl_detail::checkedBytes(w * h, 4, uploadBytes))
        return giveUp();
    std::unique_ptr<image<unsigned char>> flipped;
    try {
        std::unique_ptr<image<unsigned char>> resized;
        // Starts as the caller's own pixels, so an image that already has the right size is not
        // copied an extra time before the flip.
        const image<unsigned char>* source = &rgba;
        if (w != rgba.width || h != rgba.height) {
            resized = std::make_unique<image<unsigned char>>(w, h, 4);
            resampleImage(rgba.data, std::ptrdiff_t(rgba.stride), int(rgba.width), int(rgba.height),
                          resized->data, std::ptrdiff_t(resized->stride), int(w), int(h), 4);
            source = resized.get();
        }
        // GL's first row is the bottom one.
        flipped = std::make_unique<image<unsigned char>>(w, h, 4);
        // Goes row by row because the source rows may be padded to a longer stride; only 4 * w
        // bytes of each are copied. With h = 4, source row 0 lands in row 3.
        for (uint64_t y = 0; y < h; ++y)
            std::memcpy(flipped->row(h - 1 - y), source->row(y), size_t(4 * w));
    } catch (const std::bad_alloc&) {
        return giveUp();
    }
    dilateAlpha(*flipped);

    gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, GLsizei(w), GLsizei(h), 0, GL_RGBA, GL_UNSIGNED_BYTE,
                  flipped->data);
    // The result of the upload is read and kept at once, since reading clears it and the check
    // after the unbind would otherwise consume it.
    const GLenum uploadError = RENDERER_GL_CHECK_NAMED();
    gl.BindTexture(GL_TEXTURE_2D, 0);
    RENDERER_GL_CHECK("glBindTexture(GL_TEXTURE_2D, 0)");
    if (uploadError != GL_NO_ERROR) {
        gl.DeleteTextures(1, &handle);
        RENDERER_GL_CHECK("glDeleteTextures(1, &handle)");
        return nullptr;
    }
    auto texture = std::make_shared<Texture>();
    texture->handle = handle;
    textures.push_back(texture);
    return texture.get();
}

// A buffer object is used only if the version flag, all six entry points, the size and the user's
// choice allow it. A size equal to the maximum already goes to client memory.
bool RendererGL::useBufferObjectFor(uint64_t bytes) const {
    const bool entryPoints =
        gl.GenBuffers && gl.DeleteBuffers && gl.BindBuffer && gl.BufferData && gl.MapBuffer && gl.UnmapBuffer;
    return extensions.version15 && entryPoints && bytes < render::maxBufferObjectBytes && useVertexBuffers;
}

// Gives the record storage of one kind: a GL buffer, with handle set and buffer null, or client
// memory, with handle 0 and buffer set. The drawing and mapping methods tell the two apart by the
// handle. The record is written only on success, so a failure leaves it as it was.
bool RendererGL::allocateBuffer(RendererResource& record, GLenum target, uint64_t count, int elementSize) {
    uint64_t bytes = 0;
    if (!renderer_gl_detail::checkedBytes(count, uint64_t(elementSize), bytes))
        return false;
    GLuint handle = 0;
    bool inClientMemory = true;
    if (useBufferObjectFor(bytes)) {
        const bool array = target == GL_ARRAY_BUFFER;
        gl.GenBuffers(1, &handle);
        RENDERER_GL_CHECK("glGenBuffers(1, &handle)");
        gl.BindBuffer(target, handle);
        RENDERER_GL_CHECK(array ? "glBindBuffer(GL_ARRAY_BUFFER, handle)"
                                : "glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, handle)");
        // The null pointer reserves the space without filling it; the contents come later through
        // mapBuffer. Running out of memory is reported by this call, so its error decides whether
        // client memory is used instead.
        gl.BufferData(target, GLsizeiptr(bytes), nullptr, GL_STATIC_DRAW);
        const GLenum dataError = RENDERER_GL_CHECK_NAMED();
        gl.BindBuffer(target, 0);
        RENDERER_GL_CHECK(array ? "glBindBuffer(GL_ARRAY_BUFFER, 0)"
                                : "glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0)");
        if (dataError == GL_NO_ERROR) {
            inClientMemory = false;
        } else {
            // The driver cannot hold it: client memory, silently apart from the report.
            gl.DeleteBuffers(1, &handle);
            RENDERER_GL_CHECK("glDeleteBuffers(1, &handle)");
            // Back to 0, which marks the record as held in client memory.
            handle = 0;
        }
    }
    void* memory = nullptr;
    if (inClientMemory) {
        memory = std::malloc(size_t(bytes));
        if (!memory)
            return false;
    }
    record.handle = handle;
    record.buffer = memory;
    record.count = count;
    record.size = bytes;
    // The one reference belongs to whoever asked for the buffer and is given back through the
    // release methods.
    record.refs = 1;
    return true;
}

// The record joins the list only once it has storage; on failure the local pointer frees it. The
// list owns the record, and the returned pointer stays valid until deleteReleasedResources removes
// it.
RendererGL::VertexBuffer* RendererGL::createVertexBuffer(int vformat, uint64_t count) {
    auto record = std::make_shared<VertexBuffer>();
    record->format = vformat;
    if (!allocateBuffer(*record, GL_ARRAY_BUFFER, count, render::vertexSize(vformat)))
        return nullptr;
    vertexBuffers.push_back(record);
    return record.get();
}

RendererGL::IndexBuffer* RendererGL::createIndexBuffer(int iformat, uint64_t count) {
    auto record = std::make_shared<IndexBuffer>();
    record->format = iformat;
    if (!allocateBuffer(*record, GL_ELEMENT_ARRAY_BUFFER, count, render::indexSize(iformat)))
        return nullptr;
    indexBuffers.push_back(record);
    return record.get();
}

// Gives an address to fill: the memory itself for a client-memory record, or a mapping of the GL
// buffer. A mapped buffer stays bound until unmapBuffer, so there should be no other mapping or
// draw on that target in between. Null also comes back for a record whose storage was dropped.
void* RendererGL::mapBuffer(RendererResource* record, GLenum target) {
    if (!record)
        return nullptr;
    if (!record->handle)
        return record->buffer;
    const bool array = target == GL_ARRAY_BUFFER;
    gl.BindBuffer(target, GLuint(record->handle));
    RENDERER_GL_CHECK(array ? "glBindBuffer(GL_ARRAY_BUFFER, handle)"
                            : "glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, handle)");
    // The mapping is for writing only; reading through the pointer is undefined.
    void* mapped = gl.MapBuffer(target, GL_WRITE_ONLY);
    RENDERER_GL_CHECK_NAMED();
    if (!mapped) {
        // Client-memory draws follow a failed fill; a bound buffer would turn their pointers
        // into offsets into it.
        gl.BindBuffer(target, 0);
        RENDERER_GL_CHECK(array ? "glBindBuffer(GL_ARRAY_BUFFER, 0)"
                                : "glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0)");
    }
    return mapped;
}

// UnmapBuffer works on whatever is bound to the target, so it relies on the binding that mapBuffer
// left in place. Client memory was never mapped and needs nothing.
void RendererGL::unmapBuffer(RendererResource* record, GLenum target) {
    if (!record || !record->handle)
        return;
    gl.UnmapBuffer(target);
    gl.BindBuffer(target, 0);
    RENDERER_GL_CHECK(target == GL_ARRAY_BUFFER ? "glBindBuffer(GL_ARRAY_BUFFER, 0)"
                                                : "glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0)");
}

void* RendererGL::mapVertexBuffer(VertexBuffer* vbuffer) {
    return mapBuffer(vbuffer, GL_ARRAY_BUFFER);
}

void* RendererGL::mapIndexBuffer(IndexBuffer* ibuffer) {
    return mapBuffer(ibuffer, GL_ELEMENT_ARRAY_BUFFER);
}

void RendererGL::unmapVertexBuffer(VertexBuffer* vbuffer) {
    unmapBuffer(vbuffer, GL_ARRAY_BUFFER);
}

void RendererGL::unmapIndexBuffer(IndexBuffer* ibuffer) {
    unmapBuffer(ibuffer, GL_ELEMENT_ARRAY_BUFFER);
}

// Only the count goes down here; the GL texture and the record stay until deleteReleasedResources,
// so the pointer does not dangle at once. At zero a further release does nothing. The two buffer
// versions below work the same way.
void RendererGL::releaseTexture(Texture* texture) {
    if (texture && texture->refs > 0)
        --texture->refs;
}

void RendererGL::releaseIndexBuffer(IndexBuffer* ibuffer) {
    if (ibuffer && ibuffer->refs > 0)
        --ibuffer->refs;
}

void RendererGL::releaseVertexBuffer(VertexBuffer* vbuffer) {
    if (vbuffer && vbuffer->refs > 0)
        --vbuffer->refs;
}

// Frees whichever storage the record has and clears both fields, so a second call does nothing.
// Format, count, size and references are kept, and the record stays in its list.
void RendererGL::dropStorage(RendererResource& record) {
    if (record.handle) {
        GLuint handle = GLuint(record.handle);
        gl.DeleteBuffers(1, &handle);
        RENDERER_GL_CHECK("glDeleteBuffers(1, &handle)");
        record.handle = 0;
    }
    std::free(record.buffer);
    record.buffer = nullptr;
}

// The records and the pointers to them stay valid, but until they are rebuilt they have neither
// handle nor buffer: drawing from them returns early and mapping them gives null. Setting the
// value already in force keeps all storage.
void RendererGL::setUseVertexBuffers(bool on) {
    if (on == useVertexBuffers)
        return;
    // Every buffer loses its storage; the drawers see that and rebuild under the new choice.
    for (auto& vbuffer : vertexBuffers)
        dropStorage(*vbuffer);
    for (auto& ibuffer : indexBuffers)
        dropStorage(*ibuffer);
    useVertexBuffers = on;
}

// Frees what has been released since the last call, in two steps per list: first the storage, then
// the records. The order matters, because a record holds a bare GL name, which would be lost if
// the record were erased first. Pointers to the erased records must not be used afterwards.
void RendererGL::deleteReleasedResources() {
    const auto released = [](const auto& record) { return record->refs == 0; };
    for (auto& texture : textures) {
        if (!released(texture))
            continue;
        GLuint h = GLuint(texture->handle);
        gl.DeleteTextures(1, &h);
        RENDERER_GL_CHECK("glDeleteTextures(1, &h)");
    }
    // The same test picks the records for both steps, so the ones erased are exactly those whose
    // storage was just freed.
    textures.erase(std::remove_if(textures.begin(), textures.end(), released), textures.end());
    for (auto& vbuffer : vertexBuffers)
        if (released(vbuffer))
            dropStorage(*vbuffer);
    vertexBuffers.erase(std::remove_if(vertexBuffers.begin(), vertexBuffers.end(), released),
                        vertexBuffers.end());
    for (auto& ibuffer : indexBuffers)
        if (released(ibuffer))
            dropStorage(*ibuffer);
    indexBuffers.erase(std::remove_if(indexBuffers.begin(), indexBuffers.end(), released),
                       indexBuffers.end());
}
