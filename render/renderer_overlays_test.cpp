/*
 * Calls the renderer's sphere, circle, selection, region, camera, scale bar, axes, gizmo and
 * marker methods on a RecordingRenderer and checks the draws, texts and call names it keeps. Each
 * test sets the view with lookDown before drawing, so expected window positions and model-view
 * values follow from one known camera. Vertex checks copy raw bytes at fixed offsets and so depend
 * on the byte layout of the vertex format in use. The recorded lists grow with each call; a step
 * that indexes or counts them from zero must clear them first.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "camera/calibration.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/records/camera.h"
#include "document/records/chunk_transform.h"
#include "document/records/frame_base.h"
#include "document/records/marker.h"
#include "document/records/scalebar.h"
#include "document/records/sensor.h"
#include "render/renderer.h"
#include "render/testing/recording_renderer.h"

namespace {

// Writes just the diagonal, so the zeros elsewhere must come from matrix3d's default constructor.
matrix3d identity() {
    matrix3d m;
    m(0, 0) = m(1, 1) = m(2, 2) = 1;
    return m;
}

using render_testing::RecordedDraw;
using render_testing::RecordingRenderer;

// A perspective view from z = 100 looking down -z, 200 x 200 pixels.
void lookDown(RecordingRenderer& r) {
    r.view.width = r.view.height = 200;
    r.view.transform = render::identityMatrix4d();
    // The transform holds the camera's position in its last column, and the view is its inverse: a
    // point at z = 3 gets the view depth 3 - 100 = -97.
    r.view.transform(2, 3) = 100;
    // With half-extents of 1 at near distance 1, the view at distance 100 spans -100 to 100 over
    // 200 pixels. In the plane z = 0 one unit is therefore one pixel, and the origin lands on
    // window (100, 100).
    r.view.left = r.view.bottom = -1;
    r.view.right = r.view.top = 1;
    r.view.near = 1;
    r.view.far = 1000;
    r.view.perspective = true;
    r.applyView();
    // Drops what applyView recorded, so that later counts see the calls of the test alone.
    r.calls.clear();
}

// Window x, y of vertex i of a format-4 draw.
std::pair<float, float> xyAt(const RecordedDraw& d, size_t i) {
    float p[2];
    // A format-4 vertex takes 16 bytes: four colour bytes, then x, y and z as floats. Skipping 4
    // and copying 8 gives x and y.
    std::memcpy(p, d.vertices.data() + 16 * i + 4, 8);
    return {p[0], p[1]};
}

TEST(RendererOverlays, SphereMeshesAndTheirCache) {
    const struct {
        int slices, stacks;
        // Two poles plus slices * (stacks - 1) ring vertices: 40 * 19 + 2 = 762. The triangles
        // number 2 * slices * (stacks - 1), here 2 * 40 * 19 = 1520.
        uint32_t vertices, triangles;
    } cases[] = {{40, 20, 762, 1520}, {20, 10, 182, 360}};
    for (const auto& c : cases) {
        const auto mesh = render::createSphereMesh(1, c.slices, c.stacks);
        ASSERT_NE(mesh, nullptr);
        EXPECT_EQ(mesh->vertexCount, c.vertices);
        EXPECT_EQ(mesh->triangleCount, c.triangles);
        for (uint32_t i = 0; i < 3 * mesh->triangleCount; ++i)
            ASSERT_LT(mesh->indices[i], mesh->vertexCount);
        // Every vertex on the unit sphere; the first ring starts at azimuth 90 degrees.
        for (uint32_t i = 0; i < mesh->vertexCount; ++i) {
            // Vertices are six floats apart, and the position is the first three.
            const float* v = mesh->vertices + 6 * i;
            EXPECT_NEAR(v[0] * v[0] + v[1] * v[1] + v[2] * v[2], 1, 1e-5);
        }
        // Vertex 0 is a pole, so the first ring begins at vertex 1, hence the offset of 6 floats.
        EXPECT_NEAR(mesh->vertices[6 + 0], 0, 1e-6);
        EXPECT_GT(mesh->vertices[6 + 1], 0);
    }
    EXPECT_EQ(render::createSphereMesh(1, 1, 10), nullptr);
    EXPECT_EQ(render::createSphereMesh(-1, 10, 10), nullptr);

    RecordingRenderer r;
    lookDown(r);
    // The first two spheres share the tessellation 20 x 10 and differ in centre and radius, so one
    // cached mesh serves both. The third asks for a single slice, gets no mesh and adds neither a
    // draw nor a cache entry.
    r.drawSphere({1, 2, 3}, 2, 20, 10);
    r.drawSphere({0, 0, 0}, 1, 20, 10);
    r.drawSphere({0, 0, 0}, 1, 1, 10);
    EXPECT_EQ(r.sphereMeshes.size(), 1u);
    ASSERT_EQ(r.draws.size(), 2u);
    EXPECT_EQ(r.draws[0].count, 360u);
    // The cached mesh has unit radius: the sphere's radius enters as the matrix scale and its
    // centre as the translation.
    EXPECT_EQ(r.draws[0].modelView(0, 0), 2.f);
    EXPECT_EQ(r.draws[0].modelView(2, 3), 3.f - 100);
}

TEST(RendererOverlays, CirclesStartAtTheTopAndSelectionShapesKeepTheirOrder) {
    RecordingRenderer r;
    lookDown(r);
    r.drawCircle2D({50, 60}, 10, Color{1, 2, 3, 4});
    r.fillCircle2D({50, 60}, 10, Color{1, 2, 3, 4});
    ASSERT_EQ(r.draws.size(), 2u);
    EXPECT_EQ(r.draws[0].type, 2);
    EXPECT_EQ(r.draws[0].count, 72u);
    // 72 segments in a strip need 73 vertices; the last repeats the first to close the ring.
    ASSERT_EQ(r.draws[0].vertices.size(), 73u * 16);
    EXPECT_EQ(xyAt(r.draws[0], 0), std::make_pair(50.f, 70.f));
    EXPECT_EQ(xyAt(r.draws[0], 72), std::make_pair(50.f, 70.f));
    // Vertices are 360 / 72 = 5 degrees apart, so number 18 is a quarter turn from the top, at
    // (60, 60).
    EXPECT_NEAR(xyAt(r.draws[0], 18).first, 60, 1e-4);  // 90 degrees: to the right
    EXPECT_EQ(r.draws[1].type, 5);
    // The filled circle puts its centre before the 73 rim vertices, which makes 74.
    ASSERT_EQ(r.draws[1].vertices.size(), 74u * 16);
    EXPECT_EQ(xyAt(r.draws[1], 0), std::make_pair(50.f, 60.f));
    EXPECT_EQ(xyAt(r.draws[1], 1), std::make_pair(50.f, 70.f));

    // One point: no fill, and an outline of one zero-length segment.
    r.draws.clear();
    r.calls.clear();
    r.drawSelectionPolygon({{5, 5}});
    ASSERT_EQ(r.draws.size(), 1u);
    EXPECT_EQ(r.draws[0].type, 2);
    EXPECT_EQ(r.draws[0].count, 1u);
    EXPECT_EQ(xyAt(r.draws[0], 0), xyAt(r.draws[0], 1));
    EXPECT_TRUE(r.draws[0].blending);
    EXPECT_FALSE(r.draws[0].lighting);
    // The draw itself ran unlit and blended; these two check that the renderer's own state is back
    // to what it was before.
    EXPECT_TRUE(r.lighting);
    EXPECT_FALSE(r.blending);
    r.draws.clear();
    r.drawSelectionPolygon({});
    EXPECT_TRUE(r.draws.empty());
    r.drawSelectionPolygon({{0, 0}, {10, 0}, {10, 10}, {0, 10}});
    ASSERT_EQ(r.draws.size(), 2u);
    EXPECT_EQ(r.draws[0].type, 6);
    EXPECT_EQ(r.draws[0].count, 2u);
    // Byte 0 of a format-4 vertex is red, enough to tell the fill from the outline.
    EXPECT_EQ(r.draws[0].vertices[0], 0xb0);  // fill colour, then the outline's
    EXPECT_EQ(r.draws[1].vertices[0], 0xcc);
    r.draws.clear();
    // Two opposite corners expand to the same shapes as a four-point polygon: two triangles of
    // fill and a closed outline of four segments.
    r.drawSelectionRectangle({10, 10}, {20, 30});
    ASSERT_EQ(r.draws.size(), 2u);
    EXPECT_EQ(r.draws[0].count, 2u);
    EXPECT_EQ(r.draws[1].count, 4u);
}

std::shared_ptr<Chunk> chunkWithRegion() {
    const auto chunk = Chunk::create();
    Region region;
    region.rotation = identity();
    region.center = {0, 0, 0};
    // The box reaches from -10 to 10 in x, -5 to 5 in y and -2 to 2 in z. As the three sizes
    // differ, a tick measured along the wrong axis would not come out as 0.2.
    region.size = {20, 10, 4};
    chunk->frameBase()->setRegion(region);
    return chunk;
}

TEST(RendererOverlays, RegionEdgesTicksCornersAndFaces) {
    RecordingRenderer r;
    lookDown(r);
    r.drawRegion(nullptr, true, true, 0);
    EXPECT_TRUE(r.draws.empty());
    const auto chunk = chunkWithRegion();
    r.drawRegion(chunk, false, false, -1);
    // Twelve box edges and two ticks, each a draw of its own with one segment.
    ASSERT_EQ(r.draws.size(), 14u);
    for (const RecordedDraw& d : r.draws) {
        EXPECT_EQ(d.type, 3);
        EXPECT_EQ(d.count, 1u);
    }
    for (size_t i = 0; i < 14; ++i)
        EXPECT_EQ(r.draws[i].lineWidth, i < 4 ? 2 : 1) << i;
    EXPECT_EQ(r.width, 1);
    EXPECT_FALSE(r.blending);
    // The tick from the upper front edge runs down by 5 % of the height of 4.
    float from[3], to[3];
    // These vertices are 40 bytes long: 16 of colour, 12 of normal, then the position at byte 28.
    // The second vertex therefore has its position at 40 + 28.
    std::memcpy(from, r.draws[12].vertices.data() + 28, 12);
    std::memcpy(to, r.draws[12].vertices.data() + 40 + 28, 12);
    EXPECT_NEAR(from[2] - to[2], 0.2, 1e-5);
    EXPECT_NEAR(from[1], -5, 1e-5);

    r.draws.clear();
    r.drawRegion(chunk, true, true, 3);
    size_t spheres = 0, quads = 0;
    for (const RecordedDraw& d : r.draws) {
        spheres += d.indexed;
        // The corner spheres are indexed draws, so leaving indexed draws out keeps them from being
        // counted as faces.
        quads += d.type == 6 && !d.indexed;
    }
    EXPECT_EQ(spheres, 8u);
    EXPECT_EQ(quads, 6u);
    // Corner spheres come first in the draw list, so draw 3 is the corner whose index was passed;
    // the earlier call passed -1 and highlighted none.
    EXPECT_EQ(r.draws[3].material.diffuse.alpha, 255);  // the highlighted corner
    EXPECT_EQ(r.draws[0].material.diffuse.alpha, 128);
}

TEST(RendererOverlays, CameraFramesSpheresAndScaleBarEnds) {
    RecordingRenderer r;
    lookDown(r);
    const auto chunk = Chunk::create();
    const auto frameSensor = chunk->addSensor();
    const auto sphereSensor = chunk->addSensor();
    sphereSensor->setType(Calibration::Spherical);
    const auto a = chunk->addCamera();
    const auto b = chunk->addCamera();
    // This camera gets neither a sensor nor a transform, which makes it the unaligned case for
    // both the camera and the scale bar checks.
    const auto c = chunk->addCamera();
    a->setSensor(frameSensor);
    b->setSensor(sphereSensor);
    matrix4d pose = render::identityMatrix4d();
    a->setTransform(pose);
    pose(0, 3) = 3;
    b->setTransform(pose);
    a->setSelected(true);
    const auto bar = chunk->addCameraScalebar(a, b);
    const auto halfBar = chunk->addCameraScalebar(a, c);
    const auto frame = chunk->addFrame();
    ASSERT_NE(frame->camera(a->key()), nullptr);

    r.drawCamera(frame->camera(a->key()), true);
    ASSERT_EQ(r.draws.size(), 2u);
    EXPECT_EQ(r.draws[0].type, 6);  // the image plane
    EXPECT_EQ(r.draws[1].type, 3);  // the line to it
    float colour[4];
    std::memcpy(colour, r.draws[0].vertices.data(), 16);
    EXPECT_EQ(colour[0], 1.f);  // selected
    ASSERT_EQ(r.texts.size(), 1u);
    EXPECT_TRUE(r.texts[0].world);

    r.draws.clear();
    r.drawCamera(frame->camera(b->key()), false);
    ASSERT_EQ(r.draws.size(), 2u);
    EXPECT_TRUE(r.draws[0].indexed);  // the sphere
    EXPECT_EQ(r.draws[0].material.diffuse.alpha, 128);
    EXPECT_EQ(r.draws[1].type, 2);  // the black ring
    EXPECT_EQ(r.draws[1].count, 72u);
    EXPECT_FALSE(r.culling);
    EXPECT_FALSE(r.blending);
    r.draws.clear();
    r.drawCamera(frame->camera(c->key()), true);  // unaligned, no reference
    EXPECT_TRUE(r.draws.empty());

    r.texts.clear();
    // This bar ends at the unaligned camera, so there is no second end point to draw a line to.
    r.drawScalebar(frame->scalebar(halfBar->key()), false);
    EXPECT_TRUE(r.draws.empty());
    EXPECT_TRUE(r.texts.empty());
    r.drawScalebar(frame->scalebar(bar->key()), true);
    ASSERT_EQ(r.draws.size(), 1u);
    EXPECT_EQ(r.draws[0].lineWidth, 3);
    float red;
    std::memcpy(&red, r.draws[0].vertices.data(), 4);
    EXPECT_FLOAT_EQ(red, 240 / 255.f);
    EXPECT_EQ(r.texts.size(), 1u);

    r.draws.clear();
    r.texts.clear();
    r.drawAxes(identity());
    ASSERT_EQ(r.draws.size(), 3u);
    EXPECT_EQ(xyAt(r.draws[0], 1), std::make_pair(185.f, 55.f));
    ASSERT_EQ(r.texts.size(), 3u);
    EXPECT_EQ(r.texts[1].text, "Y");
    EXPECT_EQ(r.texts[1].y, 100);
}

TEST(RendererOverlays, GizmoRestoresTheViewAndMarkersDrawTheirIcons) {
    RecordingRenderer r;
    lookDown(r);
    // A copy, not a reference: the comparison after the gizmo is drawn needs the values from
    // before it.
    const ViewProjection before = r.view;
    r.drawRotationGizmo({100, 100}, 30, identity(), 1);
    ASSERT_EQ(r.draws.size(), 4u);
    EXPECT_TRUE(r.draws[0].indexed);
    // 1520 triangles is the count of the 40 x 20 sphere mesh.
    EXPECT_EQ(r.draws[0].count, 1520u);
    EXPECT_EQ(r.draws[0].material.diffuse.alpha, 64);
    std::vector<int> alphas;
    for (size_t i = 1; i < 4; ++i)
        alphas.push_back(r.draws[i].vertices[3]);
    // Draw 0 is the sphere, so the rings are draws 1 to 3. Passing 1 highlights the middle one,
    // whose alpha byte is 255 while the others have 64.
    EXPECT_EQ(alphas, (std::vector<int>{64, 255, 64}));
    EXPECT_EQ(r.view.transform(2, 3), before.transform(2, 3));
    EXPECT_TRUE(r.view.perspective);
    EXPECT_FALSE(r.culling);

    const auto chunk = Chunk::create();
    ChunkTransform t;
    t.translationSet = t.rotationSet = t.scaleSet = true;
    chunk->frameBase()->setTransform(t);
    const auto base = chunk->addMarker();
    base->reference.location = {0, 0, 0};
    base->reference.locationSet = true;
    const auto frame = chunk->addFrame();
    const auto marker = frame->marker(base->key());
    ASSERT_NE(marker, nullptr);
    r.calls.clear();
    r.texts.clear();
    ASSERT_TRUE(marker->isLocatable());
    r.drawMarker(marker, true);
    EXPECT_EQ(std::count(r.calls.begin(), r.calls.end(), "drawPixels"), 2);
    ASSERT_EQ(r.texts.size(), 1u);
    // The marker at the origin projects to the window's centre (100, 100), and the label sits 16
    // pixels right of it and 8 above.
    EXPECT_EQ(r.texts[0].x, 100 + 16);
    EXPECT_EQ(r.texts[0].y, 100 + 8);
    EXPECT_FALSE(r.blending);
    // Outside the view: nothing.
    base->reference.location = {500, 0, 0};
    r.calls.clear();
    // At one pixel per unit, x = 500 lands on window x = 600, beyond the width of 200. The frame's
    // marker was fetched before the move, yet follows the chunk marker's new location.
    r.drawMarker(marker, false);
    EXPECT_EQ(std::count(r.calls.begin(), r.calls.end(), "drawPixels"), 0);
}

}  // namespace
