/*
 * Holds the parts of the renderer that need no OpenGL: freeing of client memory, element sizes and
 * counts per format code, and the two coordinate set-ups. applyView and beginOverlay work through
 * the virtual setters, so they act on whichever implementation is in use, and each replaces the
 * viewport, matrices and depth test of the other.
 */
#include "render/renderer.h"

#include <cstdlib>

RendererResource::~RendererResource() {
    // Null for a record without a client copy, which free accepts.
    std::free(buffer);
}

RendererMesh::~RendererMesh() {
    std::free(indices);
    std::free(vertices);
}

namespace render {

int vertexSize(int vformat) {
    switch (vformat) {
        case 1:
            return 12;
        case 2:
        case 3:
            return 24;
        case 4:
        case 5:
            return 16;
        case 6:
            return 40;
        case 7:
            return 28;
        case 8:
        case 9:
            return 32;
        default:
            return 0;
    }
}

int indexSize(int iformat) {
    return iformat == 1 ? 2 : iformat == 2 ? 4 : 0;
}

// Zero primitives still give 1 for a line strip and 2 for triangle strips and fans.
uint64_t countElements(int type, uint64_t n) {
    switch (type) {
        case 1:
            return n;
        case 2:
            return n + 1;
        case 3:
            return 2 * n;
        case 4:
        case 5:
            return n + 2;
        case 6:
            return 3 * n;
        default:
            return 0;
    }
}

matrix4f toFloatMatrix(const matrix4d& m) {
    matrix4f f;
    for (int i = 0; i < 16; ++i)
        f[i] = float(m[i]);
    return f;
}

matrix4d identityMatrix4d() {
    matrix4d m;
    for (int i = 0; i < 4; ++i)
        m(i, i) = 1;
    return m;
}

}  // namespace render

Renderer::~Renderer() = default;

void Renderer::applyView() {
    // view.transform places the camera in the world; its inverse takes world points to eye space.
    modelView = invertMatrix4x4(view.transform);
    projection = view.projectionMatrix();
    setViewport(0, 0, view.width, view.height);
    setProjectionMatrix(render::toFloatMatrix(projection));
    setModelViewMatrix(render::toFloatMatrix(render::identityMatrix4d()));
    setDepthTest(true);
}

void Renderer::beginOverlay() {
    setViewport(0, 0, view.width, view.height);
    matrix4d pixels;
    // For a width of 800, pixel 0 maps to -1, 400 to 0 and 800 to 1.
    pixels(0, 0) = 2.0 / view.width;
    pixels(0, 3) = -1;
    pixels(1, 1) = 2.0 / view.height;
    pixels(1, 3) = -1;
    pixels(2, 2) = -2;
    pixels(2, 3) = -1;
    pixels(3, 3) = 1;
    setProjectionMatrix(render::toFloatMatrix(pixels));
    setModelViewMatrix(render::toFloatMatrix(render::identityMatrix4d()));
    setDepthTest(false);
    setLighting(false);
}
