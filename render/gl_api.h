// The OpenGL entry points the OpenGL renderer calls, as one table of function pointers, so that
// the renderer can run against the driver or against a recording stand-in.
#pragma once

#include <GL/glew.h>

namespace render {

// What the extension set-up learned about the context.
struct GlExtensionFlags {
    bool version15 = false;             // OpenGL 1.5, with the buffer-object entry points
    bool vertexBufferObject = false;    // ARB_vertex_buffer_object
    bool textureNonPowerOfTwo = false;  // ARB_texture_non_power_of_two
};

struct GlApi {
    // OpenGL 1.1.
    GLenum(GLAPIENTRY* GetError)();
    const GLubyte*(GLAPIENTRY* GetString)(GLenum name);
    void(GLAPIENTRY* GetIntegerv)(GLenum name, GLint* value);
    void(GLAPIENTRY* GetBooleanv)(GLenum name, GLboolean* value);
    void(GLAPIENTRY* Enable)(GLenum cap);
    void(GLAPIENTRY* Disable)(GLenum cap);
    void(GLAPIENTRY* TexEnvf)(GLenum target, GLenum name, GLfloat value);
    void(GLAPIENTRY* MatrixMode)(GLenum mode);
    void(GLAPIENTRY* LoadIdentity)();
    void(GLAPIENTRY* LoadMatrixf)(const GLfloat* m);
    void(GLAPIENTRY* Materialfv)(GLenum face, GLenum name, const GLfloat* value);
    void(GLAPIENTRY* ColorMaterial)(GLenum face, GLenum mode);
    void(GLAPIENTRY* BlendFunc)(GLenum source, GLenum destination);
    void(GLAPIENTRY* ClearColor)(GLfloat red, GLfloat green, GLfloat blue, GLfloat alpha);
    void(GLAPIENTRY* Clear)(GLbitfield mask);
    void(GLAPIENTRY* LineWidth)(GLfloat width);
    void(GLAPIENTRY* PointSize)(GLfloat size);
    void(GLAPIENTRY* PolygonOffset)(GLfloat factor, GLfloat units);
    void(GLAPIENTRY* PolygonMode)(GLenum face, GLenum mode);
    void(GLAPIENTRY* DepthFunc)(GLenum func);
    void(GLAPIENTRY* Viewport)(GLint x, GLint y, GLsizei width, GLsizei height);
    void(GLAPIENTRY* LightModelfv)(GLenum name, const GLfloat* value);
    void(GLAPIENTRY* Lightfv)(GLenum light, GLenum name, const GLfloat* value);
    void(GLAPIENTRY* Color4ub)(GLubyte red, GLubyte green, GLubyte blue, GLubyte alpha);
    void(GLAPIENTRY* RasterPos2f)(GLfloat x, GLfloat y);
    void(GLAPIENTRY* DrawPixels)(GLsizei width, GLsizei height, GLenum format, GLenum type,
                                 const void* pixels);
    void(GLAPIENTRY* InterleavedArrays)(GLenum format, GLsizei stride, const void* pointer);
    void(GLAPIENTRY* EnableClientState)(GLenum array);
    void(GLAPIENTRY* DisableClientState)(GLenum array);
    void(GLAPIENTRY* VertexPointer)(GLint size, GLenum type, GLsizei stride, const void* pointer);
    void(GLAPIENTRY* NormalPointer)(GLenum type, GLsizei stride, const void* pointer);
    void(GLAPIENTRY* DrawArrays)(GLenum mode, GLint first, GLsizei count);
    void(GLAPIENTRY* DrawElements)(GLenum mode, GLsizei count, GLenum type, const void* indices);
    void(GLAPIENTRY* GenTextures)(GLsizei n, GLuint* textures);
    void(GLAPIENTRY* DeleteTextures)(GLsizei n, const GLuint* textures);
    void(GLAPIENTRY* BindTexture)(GLenum target, GLuint texture);
    void(GLAPIENTRY* TexParameteri)(GLenum target, GLenum name, GLint value);
    void(GLAPIENTRY* TexImage2D)(GLenum target, GLint level, GLint internalFormat, GLsizei width,
                                 GLsizei height, GLint border, GLenum format, GLenum type,
                                 const void* pixels);
    void(GLAPIENTRY* GetTexLevelParameteriv)(GLenum target, GLint level, GLenum name, GLint* value);

    // OpenGL 1.5 buffer objects: null until initExtensions finds them.
    void(GLAPIENTRY* GenBuffers)(GLsizei n, GLuint* buffers);
    void(GLAPIENTRY* DeleteBuffers)(GLsizei n, const GLuint* buffers);
    void(GLAPIENTRY* BindBuffer)(GLenum target, GLuint buffer);
    void(GLAPIENTRY* BufferData)(GLenum target, GLsizeiptr size, const void* data, GLenum usage);
    void*(GLAPIENTRY* MapBuffer)(GLenum target, GLenum access);
    GLboolean(GLAPIENTRY* UnmapBuffer)(GLenum target);

    // Resolves the extension entry points of the current context into the table (the buffer
    // functions above) and reports the context's flags. False when that cannot be done; the
    // buffer functions then stay null.
    bool (*initExtensions)(GlApi& api, GlExtensionFlags& flags);
};

// The table of the driver: OpenGL 1.1 from libGL, the rest through GLEW once a context is current.
GlApi driverGlApi();

}  // namespace render
