/*
 * Fills the renderer's function table in two stages. driverGlApi stores the OpenGL 1.1 functions,
 * which are linked directly and need no context, and puts initGlewExtensions in the table as the
 * hook for the second stage. That hook has to run with a context current, because glewInit queries
 * it; it then adds the buffer functions and sets the flags.
 */
#include "render/gl_api.h"

namespace render {
namespace {

bool initGlewExtensions(GlApi& api, GlExtensionFlags& flags) {
    // GLEW 2 needs this to look up entry points that the extension string does not announce.
    glewExperimental = GL_TRUE;
    // Leaving before the first assignment keeps the flags and the buffer pointers as the caller
    // had them.
    if (glewInit() != GLEW_OK)
        return false;
    flags.version15 = GLEW_VERSION_1_5;
    flags.vertexBufferObject = GLEW_ARB_vertex_buffer_object;
    flags.textureNonPowerOfTwo = GLEW_ARB_texture_non_power_of_two;
    // GLEW defines these names as pointer variables that glewInit fills, so copying them any
    // earlier would store nulls.
    api.GenBuffers = glGenBuffers;
    api.DeleteBuffers = glDeleteBuffers;
    api.BindBuffer = glBindBuffer;
    api.BufferData = glBufferData;
    api.MapBuffer = glMapBuffer;
    api.UnmapBuffer = glUnmapBuffer;
    return true;
}

}  // namespace

GlApi driverGlApi() {
    // The braces null every pointer, including the buffer functions that are not set here.
    GlApi api{};
    api.GetError = glGetError;
    api.GetString = glGetString;
    api.GetIntegerv = glGetIntegerv;
    api.GetBooleanv = glGetBooleanv;
    api.Enable = glEnable;
    api.Disable = glDisable;
    api.TexEnvf = glTexEnvf;
    api.MatrixMode = glMatrixMode;
    api.LoadIdentity = glLoadIdentity;
    api.LoadMatrixf = glLoadMatrixf;
    api.Materialfv = glMaterialfv;
    api.ColorMaterial = glColorMaterial;
    api.BlendFunc = glBlendFunc;
    api.ClearColor = glClearColor;
    api.Clear = glClear;
    api.LineWidth = glLineWidth;
    api.PointSize = glPointSize;
    api.PolygonOffset = glPolygonOffset;
    api.PolygonMode = glPolygonMode;
    api.DepthFunc = glDepthFunc;
    api.Viewport = glViewport;
    api.LightModelfv = glLightModelfv;
    api.Lightfv = glLightfv;
    api.Color4ub = glColor4ub;
    api.RasterPos2f = glRasterPos2f;
    api.DrawPixels = glDrawPixels;
    api.InterleavedArrays = glInterleavedArrays;
    api.EnableClientState = glEnableClientState;
    api.DisableClientState = glDisableClientState;
    api.VertexPointer = glVertexPointer;
    api.NormalPointer = glNormalPointer;
    api.DrawArrays = glDrawArrays;
    api.DrawElements = glDrawElements;
    api.GenTextures = glGenTextures;
    api.DeleteTextures = glDeleteTextures;
    api.BindTexture = glBindTexture;
    api.TexParameteri = glTexParameteri;
    api.TexImage2D = glTexImage2D;
    api.GetTexLevelParameteriv = glGetTexLevelParameteriv;
    api.initExtensions = initGlewExtensions;
    return api;
}

}  // namespace render
