#include "render/scene_drawers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/products/dense_cloud.h"
#include "document/products/dense_cloud_selection.h"
#include "document/products/mesh_model.h"
#include "document/products/texture.h"
#include "document/records/camera.h"
#include "document/records/sensor.h"
#include "document/tie_points/point_cloud.h"
#include "render/testing/recording_renderer.h"

namespace {

using render_testing::RecordedDraw;
using render_testing::RecordingRenderer;

// Looking down -z at x, y in 0..size with one pixel per unit.
ViewProjection pixelView(int size) {
    ViewProjection view;
    view.width = view.height = size;
    view.transform(0, 0) = view.transform(1, 1) = view.transform(2, 2) = view.transform(3, 3) = 1;
    view.transform(2, 3) = 1000;
    view.left = view.bottom = 0;
    view.right = view.top = size;
    view.near = 1;
    view.far = 5000;
    view.perspective = false;
    return view;
}

void prepare(RecordingRenderer& r, int size) {
    r.view = pixelView(size);
    r.applyView();
    r.calls.clear();
}

std::shared_ptr<PointCloud::Points> tiePoints(const std::vector<uint32_t>& flags, uint32_t track = 0) {
    auto points = std::make_shared<PointCloud::Points>();
    for (size_t i = 0; i < flags.size(); ++i)
        points->records().push_back({float(i), 0, 0, flags[i], track});
    return points;
}

TEST(PointRenderer, RunsOfFlagsInvalidPointsAndCountChanges) {
    RecordingRenderer r;
    prepare(r, 100);
    auto cloud = std::make_shared<PointCloud>();
    auto tracks = std::make_shared<PointCloud::Tracks>();
    tracks->records().push_back({10, 20, 30});
    cloud->setTracks(tracks);
    cloud->setPoints(tiePoints({0, 0}));
    PointRenderer drawer(&r, cloud);
    drawer.render();
    EXPECT_EQ(drawer.vertexBuffer, nullptr);
    EXPECT_TRUE(r.draws.empty());
    EXPECT_EQ(RecordingRenderer::live(r.vertexBuffers), 0u);

    cloud->setPoints(tiePoints({1, 1, 3, 0, 1}));
    cloud->points()->records()[4].track = 7;  // beyond the track table
    drawer.invalidate();
    drawer.render();
    ASSERT_NE(drawer.vertexBuffer, nullptr);
    ASSERT_EQ(r.draws.size(), 3u);
    EXPECT_EQ(r.draws[0].count, 2u);
    EXPECT_EQ(r.draws[0].pointSize, 2);
    EXPECT_FALSE(r.draws[0].lighting);
    EXPECT_EQ(r.draws[1].count, 1u);
    EXPECT_EQ(r.draws[1].offset, 2u);
    EXPECT_EQ(r.draws[1].pointSize, 4);
    EXPECT_TRUE(r.draws[1].lighting);
    EXPECT_EQ(r.draws[1].material.emission.red, 0xb0);
    const uint8_t* v = static_cast<const uint8_t*>(drawer.vertexBuffer->buffer);
    EXPECT_EQ(v[0], 10);
    EXPECT_EQ(v[3 * 16], 0x80);  // the untracked point takes the fallback grey
    EXPECT_EQ(v[3 * 16 + 3], 255);

    // Invalidated since the build: not drawn, without a rebuild.
    r.draws.clear();
    cloud->points()->records()[0].flags = 0;
    drawer.render();
    EXPECT_EQ(r.draws.size(), 3u);
    EXPECT_EQ(r.draws[0].count, 1u);
    EXPECT_EQ(r.draws[0].offset, 1u);
    // Points added without the modified hook: the main cloud stops until the hook runs.
    r.draws.clear();
    cloud->points()->records().push_back({0, 0, 0, 1, 0});
    drawer.render();
    EXPECT_TRUE(r.draws.empty());
    drawer.invalidate();
    drawer.render();
    EXPECT_FALSE(r.draws.empty());
}

TEST(PointRenderer, CameraGroupPointsSitAtTheGroupOriginWithASafeTrackColour) {
    RecordingRenderer r;
    prepare(r, 100);
    const auto chunk = Chunk::create();
    const auto group = chunk->addCameraGroup();
    const auto camera = chunk->addCamera();
    camera->setGroup(group);
    matrix4d pose = render::identityMatrix4d();
    pose(0, 3) = 5;
    pose(1, 3) = 6;
    camera->setTransform(pose);
    const auto frame = Frame::create(chunk->frameBase(), 0);
    auto cloud = std::make_shared<PointCloud>();
    frame->setPointCloud(cloud);
    auto tracks = std::make_shared<PointCloud::Tracks>();
    tracks->records().push_back({1, 2, 3});
    cloud->setTracks(tracks);
    auto groupPoints = tiePoints({1, 3, 1});
    groupPoints->records()[2].track = 99999;  // far outside the track table
    cloud->setGroupPoints(group->key(), groupPoints);
    PointRenderer drawer(&r, cloud);
    drawer.render();
    ASSERT_EQ(r.draws.size(), 2u);
    ASSERT_EQ(r.draws[0].vertices.size(), 2u * 16);
    float x;
    std::memcpy(&x, r.draws[0].vertices.data() + 4, 4);
    EXPECT_EQ(x, 5.f);
    EXPECT_EQ(r.draws[0].vertices[0], 1);
    EXPECT_EQ(r.draws[0].vertices[16], 0x80);
    EXPECT_EQ(r.draws[1].pointSize, 4);
    EXPECT_EQ(r.draws[1].vertices.size(), 16u);
}

// One root with one leaf child below it, cell 1; every point's class from the list.
std::shared_ptr<DenseCloud> denseCloud(const std::vector<uint8_t>& classes) {
    const auto cloud = DenseCloud::create();
    cloud->setGrid({0, 0, 0}, {0.125, 0.125, 0.125}, 2);  // root side 64, leaf side 32
    std::vector<DensePoint> points;
    for (size_t i = 0; i < classes.size(); ++i) {
        DensePoint p;
        p.x = uint8_t(10 * i);
        p.red = 200;
        p.classByte = classes[i];
        points.push_back(p);
    }
    points.push_back(DensePoint{});  // the leaf's point
    cloud->points() = points;
    cloud->insertNode("", 0, classes.size());
    cloud->insertNode(std::string(1, '\0'), classes.size(), 1);
    return cloud;
}

TEST(DenseRenderer, ClassColoursAndTheLevelOfDetailEdge) {
    RecordingRenderer r;
    prepare(r, 200);
    // The root cube, seen face on, covers exactly 64 x 64 pixels: drawn, not split.
    const auto cloud = denseCloud({0x85, 0x0c, 10, 2});
    EXPECT_DOUBLE_EQ(DenseRenderer::projectedArea(r.view, cloud->transform(),
                                                  {cloud->origin(), cloud->origin() + cloud->rootSide()}),
                     4096);
    DenseRenderer drawer(&r, cloud);
    drawer.colorMode = 1;
    drawer.render();
    ASSERT_EQ(r.draws.size(), 1u);
    ASSERT_EQ(r.draws[0].vertices.size(), 3u * 40);  // the removed point is skipped
    float c[3][4];
    for (int i = 0; i < 3; ++i)
        std::memcpy(c[i], r.draws[0].vertices.data() + 40 * i, 16);
    EXPECT_EQ(c[0][0], 1.f);  // class 12: yellow
    EXPECT_EQ(c[0][1], 1.f);
    EXPECT_EQ(c[0][2], 0.f);
    EXPECT_FLOAT_EQ(c[1][0], 192 / 255.f);  // class 10: light grey
    EXPECT_FLOAT_EQ(c[2][1], 55 / 255.f);   // class 2
    EXPECT_EQ(r.draws[0].pointSize, 2);

    // One pixel more per side: the root is split and its leaf drawn instead.
    r.draws.clear();
    r.view = pixelView(199);
    r.view.right = r.view.top = 197;
    r.applyView();
    drawer.render();
    ASSERT_EQ(r.draws.size(), 1u);
    EXPECT_EQ(r.draws[0].vertices.size(), 40u);

    // A selection of the whole root: the points go to the selected array.
    r.draws.clear();
    r.view = pixelView(200);
    r.applyView();
    auto all = std::make_shared<DenseCloudSelection>();
    all->assign(*cloud);
    all->tree = {0};
    cloud->setSelection(all);
    drawer.colorMode = 0;
    drawer.render();
    ASSERT_EQ(r.draws.size(), 1u);
    EXPECT_EQ(r.draws[0].pointSize, 4);
    EXPECT_TRUE(r.draws[0].lighting);
    // A damaged stream draws what it can and never reads past itself.
    all->tree = {0x01, 0x03};
    r.draws.clear();
    drawer.render();
    EXPECT_EQ(r.draws.size(), 1u);
}

// Two triangles over four vertices, with colours; face 1 hidden.
std::shared_ptr<MeshModel> quadModel(int pages) {
    auto model = MeshModel::create();
    Mesh& mesh = model->mesh();
    mesh.vertices = {
        {0, 0, 0, 255, 0, 0, 0}, {1, 0, 0, 0, 255, 0, 0}, {1, 1, 0, 0, 0, 255, 0}, {0, 1, 0, 9, 9, 9, 0}};
    mesh.faces = {{{0, 1, 2}, 0}, {{0, 2, 3}, kFaceHidden}, {{0, 1, 3}, 0}, {{1, 2, 3}, kFaceSelected}};
    model->setHasColours(true);
    TexMesh& tex = model->texMesh();
    tex.texVertices = {{0, 0}, {1, 0}, {1, 1}};
    for (int f = 0; f < 4; ++f)
        tex.texFaces.push_back({{0, 1, 2}, f % pages});
    image<unsigned char> page(4, 4, 3);
    std::memset(page.data, 128, 4 * 4 * 3);
    for (int p = 0; p < pages; ++p) {
        auto texture = std::make_shared<Texture>();
        EXPECT_TRUE(texture->setImage(&page, 3));
        model->setTexture(uint64_t(p), texture);
    }
    return model;
}

TEST(ModelRenderer, HiddenFacesRefusedPagesAndModeSwitches) {
    for (int mode : {0, 1, 2}) {
        RecordingRenderer r;
        prepare(r, 100);
        const auto model = quadModel(3);
        ModelRenderer drawer(&r, model);
        drawer.mode = mode;
        r.refusedTextures = {1};
        testing::internal::CaptureStdout();
        drawer.render();
        drawer.render();
        const std::string out = testing::internal::GetCapturedStdout();
        uint64_t drawn = 0;
        for (const RecordedDraw& d : r.draws)
            for (uint64_t f = d.offset / 3; f < d.offset / 3 + d.count; ++f) {
                EXPECT_NE(f, 1u) << "mode " << mode;  // the hidden face
                ++drawn;
            }
        EXPECT_EQ(drawn, 6u) << mode;
        EXPECT_EQ(drawer.hiddenFaces, 1u);
        EXPECT_EQ(drawer.selectedFaces, 1u);
        if (mode == 0) {
            EXPECT_EQ(out, "can't load texture\n");
            ASSERT_EQ(drawer.textures.size(), 3u);
            EXPECT_EQ(drawer.textures[1], nullptr);
            // Page-1 faces (face 1 hidden, face 4 would be page 0) draw untextured, unlit.
            EXPECT_EQ(r.draws[0].material.texture, drawer.textures[0]);
            EXPECT_FALSE(r.draws[0].lighting);
            EXPECT_EQ(drawer.vertexFormat, 8);
            EXPECT_EQ(drawer.indexBuffer, nullptr);
            // Textured to shaded: the pages go, an indexed buffer comes.
            drawer.mode = 1;
            r.draws.clear();
            drawer.render();
            EXPECT_TRUE(drawer.textures.empty());
            EXPECT_EQ(RecordingRenderer::live(r.textures), 0u);
            ASSERT_NE(drawer.indexBuffer, nullptr);
            EXPECT_EQ(drawer.vertexCount, 4u);
            ASSERT_FALSE(r.draws.empty());
            EXPECT_TRUE(r.draws[0].indexed);
        } else {
            EXPECT_EQ(out, "");
            EXPECT_EQ(drawer.indexBuffer != nullptr, mode == 1);
        }
    }
}

// The window decodes each page once to show it: drawing again or rebuilding the mesh decodes
// nothing, and a page of a project file that does not decode is named once, by the use that found
// it.
TEST(ModelRenderer, PagesAreDecodedOnceAndAPageThatDoesNotDecodeIsNamed) {
    RecordingRenderer r;
    prepare(r, 100);
    const auto model = quadModel(2);
    const auto damaged = makeTexture(model->texture(1)->bytes.substr(0, 40));
    damaged->origin = "member model0_1.png of /data/site.lkz";
    model->setTexture(1, damaged);
    ModelRenderer drawer(&r, model);
    const uint64_t before = Texture::decodeCount();
    testing::internal::CaptureStdout();
    drawer.render();
    drawer.render();
    EXPECT_EQ(Texture::decodeCount(), before + 1) << "page 0 once; page 1's header does not read";
    // A rebuild (the mesh edited) keeps the page uploaded and names the damaged one no more.
    Renderer::Texture* const uploaded = drawer.textures[0];
    drawer.invalidate();
    drawer.render();
    EXPECT_EQ(Texture::decodeCount(), before + 1);
    EXPECT_EQ(drawer.textures[0], uploaded);
    // A page replaced is decoded and uploaded anew.
    model->setTexture(0, makeTexture(model->texture(0)->bytes));
    drawer.invalidate();
    drawer.render();
    EXPECT_EQ(Texture::decodeCount(), before + 2);
    EXPECT_EQ(RecordingRenderer::live(r.textures), 1u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "can't load texture page: member model0_1.png of /data/site.lkz does not decode\n");
    ASSERT_EQ(drawer.textures.size(), 2u);
    EXPECT_NE(drawer.textures[0], nullptr);
    EXPECT_EQ(drawer.textures[1], nullptr);
}

TEST(ModelRenderer, AFailedDecodeDrawsUntexturedWithoutAMessage) {
    RecordingRenderer r;
    prepare(r, 100);
    const auto model = quadModel(2);
    model->setTexture(1, makeTexture("not an image"));
    ModelRenderer drawer(&r, model);
    testing::internal::CaptureStdout();
    drawer.render();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_EQ(drawer.textures.size(), 2u);
    EXPECT_NE(drawer.textures[0], nullptr);
    EXPECT_EQ(drawer.textures[1], nullptr);
    // Buffers that cannot be had draw nothing.
    RecordingRenderer refusing;
    prepare(refusing, 100);
    refusing.refuseBuffers = true;
    ModelRenderer none(&refusing, model);
    none.render();
    EXPECT_TRUE(refusing.draws.empty());
}

}  // namespace
