// A small dense cloud with a selection and a selection shape drawn through the driver, read back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "document/products/dense_cloud.h"
#include "document/products/dense_cloud_selection.h"
#include "foundation/imageio/image_io.h"
#include "render/renderer_gl.h"
#include "render/scene_drawers.h"
#include "render/testing/glx_context.h"

namespace {

constexpr int kSize = 128;

// 16 x 32 red points two pixels apart at window (4i + 2, 4j + 2): a 256-unit root seen from
// above at half a pixel per unit.
std::shared_ptr<DenseCloud> gridCloud() {
    const auto cloud = DenseCloud::create();
    cloud->setGrid({0, 0, 0}, {1, 1, 1}, 1);
    for (int j = 0; j < 32; ++j)
        for (int i = 0; i < 16; ++i) {
            DensePoint p;
            // A coordinate of 8i + 4 units is 4i + 2 pixels at half a pixel per unit. The largest
            // value, 8 * 31 + 4 = 252 in y, still fits a byte.
            p.x = uint8_t(8 * i + 4);
            p.y = uint8_t(8 * j + 4);
            p.z = 100;
            p.red = 200;
            cloud->points().push_back(p);
        }
    // One node covers all 16 * 32 = 512 points, so the drawer has no finer level to go down to.
    cloud->insertNode("", 0, cloud->points().size());
    cloud->updatePointCount();
    return cloud;
}

ViewProjection topView() {
    ViewProjection view;
    view.width = view.height = kSize;
    for (int i = 0; i < 4; ++i)
        view.transform(i, i) = 1;
    // The camera stands at z = 500 and the points at z = 100, a distance of 400 that lies between
    // near and far.
    view.transform(2, 3) = 500;
    view.left = view.bottom = 0;
    view.right = view.top = 256;
    view.near = 1;
    view.far = 1000;
    view.perspective = false;
    return view;
}

TEST(SceneDisplay, DenseCloudSelectionAndSelectionShape) {
    render_testing::GlxContext context(kSize, kSize);
    if (!context.ok())
        GTEST_SKIP() << context.error();
    RendererGL renderer;
    // Captures and drops whatever setupState prints.
    testing::internal::CaptureStdout();
    renderer.setupState();
    testing::internal::GetCapturedStdout();

    const auto cloud = gridCloud();
    auto selection = std::make_shared<DenseCloudSelection>();
    // Window x from 0 to 32 takes in columns 0 to 7, the last at 4 * 7 + 2 = 30, while column 8 is
    // at 34. That selects 8 * 32 = 256 points, half the cloud.
    selection->selectRectangle(*cloud, topView(), WindowPoint{0, 0}, WindowPoint{32, 128});
    cloud->setSelection(selection);

    renderer.view = topView();
    renderer.clear(0xff000000);
    renderer.applyView();
    DenseRenderer drawer(&renderer, cloud);
    drawer.render();
    renderer.drawSelectionRectangle({80, 20}, {120, 100});

    image<unsigned char> frame(kSize, kSize, 3);  // rows bottom first, as read
    // Makes GL write rows of 3 * 128 = 384 bytes with no padding between them.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, kSize, kSize, GL_RGB, GL_UNSIGNED_BYTE, frame.data);
    int red = 0, selected = 0, shape = 0, stray = 0;
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            const unsigned char* p = frame.row(y) + 3 * x;
            if (p[0] == 0 && p[1] == 0 && p[2] == 0)
                continue;
            // The exact point colour is tested before position, so a point in the selected area
            // that was drawn unselected counts as red and upsets both totals.
            if (p[0] == 200 && p[1] == 0 && p[2] == 0)
                ++red;
            else if (x < 32)
                ++selected;
            else if (x >= 79 && x <= 121 && y >= 19 && y <= 101)
                ++shape;
            else
                ++stray;
        }
    EXPECT_EQ(red, 256 * 4);        // unselected points: 2 x 2 pixels each
    // Selected points are 4 pixels wide and 4 apart, so they tile without gaps: 256 * 16 = 32 *
    // 128.
    EXPECT_EQ(selected, 256 * 16);  // selected ones: 4 x 4, filling their quarter
    // The fill is 40 x 80; the outline may add up to one pixel on each side, giving 42 x 82.
    EXPECT_GE(shape, 40 * 80);
    EXPECT_LE(shape, 42 * 82);
    EXPECT_EQ(stray, 0);

    const std::filesystem::path folder = std::filesystem::path(testing::TempDir()) / "scene_display";
    std::filesystem::create_directories(folder);
    const std::filesystem::path png = folder / "dense_cloud_and_selection.png";
    image<unsigned char> topDown(kSize, kSize, 3);
    // GL returns the bottom row first and the image file wants the top row first, so the rows are
    // copied in reverse.
    for (int y = 0; y < kSize; ++y)
        std::copy(frame.row(kSize - 1 - y), frame.row(kSize - 1 - y) + 3 * kSize, topDown.row(y));
    std::ofstream out(png, std::ios::binary);
    ASSERT_TRUE(saveImage(out, ImageFormat::PNG, topDown));
    out.close();
    std::cout << "screenshot: " << png.string() << std::endl;
}

}  // namespace
