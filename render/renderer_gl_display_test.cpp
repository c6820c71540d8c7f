// Draws through the driver into an offscreen buffer and reads the pixels back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "foundation/imageio/image_io.h"
#include "render/renderer_gl.h"
#include "render/testing/glx_context.h"

namespace {

constexpr int kWidth = 64;
constexpr int kHeight = 48;

struct ColoredVertex {  // format 4: colour bytes R G B A, position
    uint8_t rgba[4];
    float xyz[3];
};
struct TexturedVertex {  // format 8: texture coordinates, normal, position
    float st[2];
    float normal[3];
    float xyz[3];
};

// The frame read back, rows top first, as an RGBA image.
image<unsigned char> readFrame() {
    image<unsigned char> bottomUp(kWidth, kHeight, 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, bottomUp.data);
    image<unsigned char> frame(kWidth, kHeight, 4);
    for (int y = 0; y < kHeight; ++y)
        std::copy(bottomUp.row(kHeight - 1 - y), bottomUp.row(kHeight - 1 - y) + 4 * kWidth, frame.row(y));
    return frame;
}

// Pixel (x, y) counted from the lower-left corner, as GL's window coordinates are.
std::vector<int> pixelAt(const image<unsigned char>& frame, int x, int y) {
    const unsigned char* p = frame.row(kHeight - 1 - y) + 4 * x;
    return {p[0], p[1], p[2]};
}

TEST(RendererGLDisplay, ColouredTriangleAndTexturedQuad) {
    render_testing::GlxContext context(kWidth, kHeight);
    if (!context.ok())
        GTEST_SKIP() << context.error();
    RendererGL renderer;
    testing::internal::CaptureStdout();
    renderer.setupState();
    const std::string report = testing::internal::GetCapturedStdout();
    EXPECT_NE(report.find("OpenGL Version: "), std::string::npos) << report;

    // A pixel coordinate system over the whole buffer, no lighting.
    renderer.view.width = kWidth;
    renderer.view.height = kHeight;
    renderer.beginOverlay();
    renderer.clear(0xff404040);  // grey
    Material plain;
    renderer.setMaterial(plain);

    // A green triangle over the left half, through a buffer object.
    auto* triangle = renderer.createVertexBuffer(4, 3);
    ASSERT_NE(triangle, nullptr);
    auto* vertices = static_cast<ColoredVertex*>(renderer.mapVertexBuffer(triangle));
    ASSERT_NE(vertices, nullptr);
    vertices[0] = {{0, 255, 0, 255}, {2, 2, -0.5f}};
    vertices[1] = {{0, 255, 0, 255}, {30, 2, -0.5f}};
    vertices[2] = {{0, 255, 0, 255}, {2, 46, -0.5f}};
    renderer.unmapVertexBuffer(triangle);
    renderer.drawArrays(6, 1, triangle, 0);

    // A 4 x 4 page on a quad over the right half, 7 x 11 pixels a texel. Top row red, blue, then
    // transparent; second row white, then transparent with a green colour. The alpha mask grows
    // by a texel, so the green one shows; the texels two away stay transparent, and decal leaves
    // the current colour, black, there.
    image<unsigned char> page(4, 4, 4);
    std::fill(page.data, page.data + 64, 0);
    const unsigned char top[8] = {255, 0, 0, 255, 0, 0, 255, 255};
    const unsigned char second[8] = {255, 255, 255, 255, 0, 255, 0, 0};
    std::copy(top, top + 8, page.row(0));
    std::copy(second, second + 8, page.row(1));
    Material textured = plain;
    textured.texture = renderer.createTexture(page);
    ASSERT_NE(textured.texture, nullptr);
    renderer.setMaterial(textured);
    const TexturedVertex quad[6] = {
        {{0, 0}, {0, 0, 1}, {34, 2, -0.5f}},  {{1, 0}, {0, 0, 1}, {62, 2, -0.5f}},
        {{1, 1}, {0, 0, 1}, {62, 46, -0.5f}}, {{0, 0}, {0, 0, 1}, {34, 2, -0.5f}},
        {{1, 1}, {0, 0, 1}, {62, 46, -0.5f}}, {{0, 1}, {0, 0, 1}, {34, 46, -0.5f}},
    };
    renderer.drawArrays(6, 2, quad, 8, 0);
    renderer.setMaterial(plain);

    const image<unsigned char> frame = readFrame();
    const std::vector<int> green{0, 255, 0}, grey{64, 64, 64}, black{0, 0, 0};
    EXPECT_EQ(pixelAt(frame, 6, 6), green);
    EXPECT_EQ(pixelAt(frame, 20, 40), grey) << "beside the triangle";
    EXPECT_EQ(pixelAt(frame, 37, 40), (std::vector<int>{255, 0, 0}));
    EXPECT_EQ(pixelAt(frame, 44, 40), (std::vector<int>{0, 0, 255}));
    EXPECT_EQ(pixelAt(frame, 37, 30), (std::vector<int>{255, 255, 255}));
    EXPECT_EQ(pixelAt(frame, 44, 30), green) << "the grown texel";
    EXPECT_EQ(pixelAt(frame, 58, 8), black) << "a transparent texel";
    EXPECT_EQ(pixelAt(frame, 63, 47), grey) << "beside the quad";

    // A screenshot for whoever looks at the run.
    const std::filesystem::path folder = std::filesystem::path(testing::TempDir()) / "renderer_gl_display";
    std::filesystem::create_directories(folder);
    const std::filesystem::path png = folder / "triangle_and_quad.png";
    // The clear leaves alpha 0: save the colours only.
    image<unsigned char> rgb(kWidth, kHeight, 3);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            std::copy(frame.row(y) + 4 * x, frame.row(y) + 4 * x + 3, rgb.row(y) + 3 * x);
    std::ofstream out(png, std::ios::binary);
    ASSERT_TRUE(saveImage(out, ImageFormat::PNG, rgb));
    out.close();
    std::cout << "screenshot: " << png.string() << std::endl;
}

}  // namespace
