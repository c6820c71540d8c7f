/*
 * Checks the format helpers directly, and the view set-up through a RendererGL that is given a
 * recording table of GL functions instead of a driver. The view test reads the recorded calls by
 * name and position, so the order in which matrices are loaded matters: projection first, then
 * model-view. Clearing the record before beginOverlay makes index 0 mean the overlay's projection.
 */
#include "render/renderer.h"

#include <gtest/gtest.h>

#include "render/renderer_gl.h"
#include "render/testing/recording_gl.h"

namespace {

using render_testing::GlCall;
using render_testing::RecordingGl;

TEST(RendererFormats, ElementCountsAndSizes) {
    struct Count {
        int type;
        uint64_t n, expected;
    };
    // The input is a number of primitives and the result a number of vertices: 4 strip segments
    // need 5, 4 separate segments 8, 2 triangles 6. Types outside 1 to 6 give 0.
    const Count counts[] = {{1, 7, 7}, {2, 4, 5}, {3, 4, 8}, {4, 10, 12}, {5, 72, 74},
                            {6, 2, 6}, {0, 9, 0}, {7, 9, 0}, {-1, 9, 0}};
    for (const Count& c : counts)
        EXPECT_EQ(render::countElements(c.type, c.n), c.expected) << "type " << c.type;

    const int vertexBytes[] = {0, 12, 24, 24, 16, 16, 40, 28, 32, 32, 0};
    for (int f = 0; f <= 10; ++f)
        EXPECT_EQ(render::vertexSize(f), vertexBytes[f]) << "format " << f;
    EXPECT_EQ(render::vertexSize(-1), 0);
    EXPECT_EQ(render::indexSize(0), 0);
    EXPECT_EQ(render::indexSize(1), 2);
    EXPECT_EQ(render::indexSize(2), 4);
    EXPECT_EQ(render::indexSize(3), 0);
}

TEST(RendererFormats, ColorsReadLittleEndian) {
    // The lowest byte is red: 0xb0 = 176, then green and blue 0x80 = 128, and the top byte is
    // alpha.
    const Color c = Color::fromRgba32(0xff8080b0);
    EXPECT_EQ(c.red, 176);
    EXPECT_EQ(c.green, 128);
    EXPECT_EQ(c.blue, 128);
    EXPECT_EQ(c.alpha, 255);
    const Material m;
    EXPECT_EQ(m.colorMode, 5);
    EXPECT_EQ(m.diffuse.alpha, 0);
    EXPECT_EQ(m.texture, nullptr);
}

// GL matrices arrive column by column: the transpose of the row-major input.
std::vector<double> loadedMatrix(const RecordingGl& gl, size_t which) {
    // Index 0 is the first load since the record was last cleared; at() throws if there were fewer
    // loads.
    return gl.named("glLoadMatrixf").at(which).args;
}

TEST(RendererView, ApplyViewAndOverlay) {
    RecordingGl gl;
    RendererGL renderer(gl.api());
    ViewProjection& view = renderer.view;
    view.width = 800;
    view.height = 600;
    view.left = -1;
    view.right = 1;
    view.bottom = -0.75;
    view.top = 0.75;
    view.near = 1;
    view.far = 100;
    view.transform = render::identityMatrix4d();
    view.transform(0, 3) = 5;  // camera at x = 5
    renderer.applyView();

    EXPECT_DOUBLE_EQ(renderer.modelView(0, 3), -5);
    EXPECT_DOUBLE_EQ(renderer.projection(3, 2), -1);
    const auto viewports = gl.named("glViewport");
    ASSERT_EQ(viewports.size(), 1u);
    EXPECT_EQ(viewports[0].args, (std::vector<double>{0, 0, 800, 600}));
    const auto modes = gl.named("glMatrixMode");
    ASSERT_EQ(modes.size(), 2u);
    EXPECT_EQ(modes[0].args[0], GL_PROJECTION);
    EXPECT_EQ(modes[1].args[0], GL_MODELVIEW);
    const std::vector<double> P = loadedMatrix(gl, 0);
    EXPECT_FLOAT_EQ(P[4 * 2 + 3], -1);  // row 3, column 2
    // The depth term is -2 * far * near / (far - near) = -200 / 99.
    EXPECT_FLOAT_EQ(P[4 * 3 + 2], float(-200.0 / 99));
    const std::vector<double> identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // GL itself gets an identity model-view here. The camera's inverse stays in
    // renderer.modelView, and drawers multiply it in when they load their own matrix.
    EXPECT_EQ(loadedMatrix(gl, 1), identity);
    EXPECT_EQ(gl.calls.back().name, "glDepthFunc");
    EXPECT_EQ(gl.calls.back().args[0], GL_LESS);

    gl.calls.clear();
    renderer.beginOverlay();
    const std::vector<double> O = loadedMatrix(gl, 0);
    // Pixel (0, 0) reaches the viewport's lower-left corner and (800, 600) its upper-right one;
    // depth runs from the near plane at z = 0 to the far one at z = -1.
    EXPECT_FLOAT_EQ(O[12], -1);
    EXPECT_FLOAT_EQ(O[13], -1);
    // The x scale is 2 / 800, so 800 * 2 / 800 - 1 = 1.
    EXPECT_FLOAT_EQ(O[0] * 800 + O[12], 1);
    EXPECT_FLOAT_EQ(O[5] * 600 + O[13], 1);
    EXPECT_FLOAT_EQ(O[14], -1);
    EXPECT_FLOAT_EQ(O[10] * -1 + O[14], 1);
    EXPECT_EQ(loadedMatrix(gl, 1), identity);
    ASSERT_TRUE(gl.has("glDisable"));
    EXPECT_EQ(gl.named("glDepthFunc").back().args[0], GL_ALWAYS);
    EXPECT_EQ(gl.named("glDisable").back().args[0], GL_LIGHTING);
}

}  // namespace
