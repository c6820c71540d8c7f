#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QSettings>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "crs/coordinate_system.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/products/mesh_model.h"
#include "document/products/mesh_test_util.h"
#include "document/records/camera.h"
#include "document/records/chunk_transform.h"
#include "document/records/frame_base.h"
#include "document/temp_folder_test_util.h"
#include "document/tie_points/point_cloud.h"
#include "document/workspace.h"
#include "gui/shell/scene.h"
#include "gui/views/model/model_view.h"
#include "gui/views/model/testing/display_test_application.h"
#include "numerics/rotation.h"

namespace model_view_navigation_test {

matrix3d rows(const vector3d& r0, const vector3d& r1, const vector3d& r2) {
    matrix3d m;
    for (int c = 0; c < 3; ++c)
        m(0, c) = r0[c], m(1, c) = r1[c], m(2, c) = r2[c];
    return m;
}

vector3d columnOf(const matrix3d& m, int c) {
    return {m(0, c), m(1, c), m(2, c)};
}

vector3d apply(const matrix3d& m, const vector3d& v) {
    vector3d out;
    transformVector3(m, v, false, out);
    return out;
}

void expectNear(const vector3d& actual, const vector3d& expected, double tolerance) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

void expectNear(const matrix3d& actual, const matrix3d& expected, double tolerance) {
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(actual[i], expected[i], tolerance) << "entry " << i;
}

// Tie points along x at 0, 1, ... (the box centre is then on the x axis).
std::shared_ptr<PointCloud> tieCloud(int count) {
    auto cloud = std::make_shared<PointCloud>();
    auto tracks = std::make_shared<PointCloud::Tracks>();
    tracks->records().push_back({10, 20, 30});
    cloud->setTracks(tracks);
    auto points = std::make_shared<PointCloud::Points>();
    for (int i = 0; i < count; ++i)
        points->records().push_back({float(i), 0, 0, 1, 0});
    cloud->setPoints(points);
    cloud->updateSelection();
    return cloud;
}

// A strip of twelve triangles, face i on vertices i, i+1, i+2; the first `selected` faces selected.
std::shared_ptr<MeshModel> strip(int selected) {
    auto model = MeshModel::create();
    for (int i = 0; i < 14; ++i)
        model->mesh().vertices.push_back(mesh_test::vertex(float(i), float(i % 2), 0));
    for (int i = 0; i < 12; ++i)
        model->mesh().faces.push_back(mesh_test::face(i, i + 1, i + 2, i < selected ? kFaceSelected : 0));
    model->updateSelection();
    return model;
}

// A view of 200 x 200 pixels over a workspace of one chunk with one frame, fed with synthetic
// input events.
class ModelViewNavigationTest : public TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        model_view_testing::displayApplication();
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           QString::fromStdString(dir_.string()));
        QSettings().clear();
        workspace = Workspace::create();
        chunk = workspace->createChunk();
        if (chunk->frameCount() == 0)
            chunk->addFrame();
        workspace->setActiveChunk(chunk);
        view = std::make_unique<ModelView>(scene, nullptr, 0);
        view->setAttribute(Qt::WA_DeleteOnClose, false);
        view->resize(200, 200);
        scene.setWorkspace(workspace);
        Viewpoint vp;
        vp.width = vp.height = 200;
        vp.mag = 0.01;
        view->setViewpoint(vp);
    }
    void TearDown() override {
        view.reset();
        scene.setWorkspace(nullptr);
        TempFolderTest::TearDown();
    }
    // Widget pixels, origin top-left.
    void mouse(QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::KeyboardModifiers modifiers = {}) {
        const Qt::MouseButtons held =
            type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
        QMouseEvent event(type, at, view->mapToGlobal(at), button, held, modifiers);
        QApplication::sendEvent(view.get(), &event);
    }
    void drag(QPointF from, QPointF to, Qt::MouseButton button, Qt::KeyboardModifiers modifiers = {}) {
        mouse(QEvent::MouseButtonPress, from, button, modifiers);
        mouse(QEvent::MouseMove, to, button, modifiers);
        mouse(QEvent::MouseButtonRelease, to, button, modifiers);
    }
    void wheel(int delta, Qt::KeyboardModifiers modifiers = {}) {
        const QPointF at(100, 100);
        QWheelEvent event(at, view->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, modifiers,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(view.get(), &event);
    }
    void key(int code, Qt::KeyboardModifiers modifiers = {}) {
        QKeyEvent event(QEvent::KeyPress, code, modifiers);
        QApplication::sendEvent(view.get(), &event);
    }

    Scene scene;
    std::shared_ptr<Workspace> workspace;
    std::shared_ptr<Chunk> chunk;
    std::unique_ptr<ModelView> view;
};

TEST_F(ModelViewNavigationTest, ProjectionOfEachEyeAgainstKnownFrusta) {
    // 200 x 100 pixels, 0.01 units per pixel, stereo base 2: the focus distance is
    // 0.5 / tan 15° = 1.8660254, one eye unit s = 0.3732051 world units, and the eyes stand
    // 2 · focus / 20 = 0.1866 world units apart.
    Viewpoint vp;
    vp.width = 200, vp.height = 100;
    vp.coo = {1, 2, 3};
    vp.mag = 0.01;
    view->setStereoBase(2);
    const double s = 0.37320508075688773, focus = 1.8660254037844386;
    const double top30 = 0.013397459621556135, topOrtho = 1.3397459621556136, shift = 0.0025;
    // In perspective the centre of orbit has no parallax; an orthographic pair has no depth cue,
    // and there the whole picture stands (b / 2 + shift) eye units aside.
    const double orthoX = 200 * (0.25 + shift) / (4 * topOrtho);
    const struct {
        double fov;
        int eye;
        double left, right, top, eyeX, cooX;
        bool perspective;
    } cases[] = {
        {30, 0, -2 * top30, 2 * top30, top30, 1, 100, true},
        {30, 1, -2 * top30 - shift, 2 * top30 - shift, top30, 1 - s * 0.25, 100, true},
        {30, 2, -2 * top30 + shift, 2 * top30 + shift, top30, 1 + s * 0.25, 100, true},
        {0, 0, -2 * topOrtho, 2 * topOrtho, topOrtho, 1, 100, false},
        {0, 1, -2 * topOrtho - shift, 2 * topOrtho - shift, topOrtho, 1 - s * 0.25, 100 + orthoX, false},
        {0, 2, -2 * topOrtho + shift, 2 * topOrtho + shift, topOrtho, 1 + s * 0.25, 100 - orthoX, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "fov " << c.fov << ", eye " << c.eye);
        vp.fov = c.fov;
        view->setViewpoint(vp);
        const ViewProjection p = view->viewProjection(c.eye);
        EXPECT_EQ(p.width, 200);
        EXPECT_EQ(p.height, 100);
        EXPECT_EQ(p.perspective, c.perspective);
        EXPECT_NEAR(p.near, 0.05, 1e-12);
        EXPECT_NEAR(p.far, 500, 1e-9);
        EXPECT_NEAR(p.left, c.left, 1e-12);
        EXPECT_NEAR(p.right, c.right, 1e-12);
        EXPECT_NEAR(p.bottom, -c.top, 1e-12);
        EXPECT_NEAR(p.top, c.top, 1e-12);
        for (int r = 0; r < 4; ++r)
            for (int col = 0; col < (r < 3 ? 3 : 4); ++col)
                EXPECT_NEAR(p.transform(r, col), r == col ? (r < 3 ? s : 1) : 0, 1e-12) << r << "," << col;
        expectNear(vector3d{p.transform(0, 3), p.transform(1, 3), p.transform(2, 3)},
                   vector3d{c.eyeX, 2, 3 + focus}, 1e-12);
        EXPECT_NEAR(p.project(vp.coo).x, c.cooX, 1e-9);
        EXPECT_NEAR(p.project(vp.coo).y, 50, 1e-9);
    }
}

TEST_F(ModelViewNavigationTest, TrackballRingsAndRotationsAgainstKnownAnswers) {
    const double h = std::sqrt(0.5), l = std::sqrt(250100.0);
    const struct {
        WindowPoint offset;
        double radius;
        vector3d expected;
    } vectors[] = {
        {{30, 40}, 100, {0.3, 0.4, std::sqrt(0.75)}},                      // on the sphere
        {{std::sqrt(5000.0), 0}, 100, {h, 0, h}},                          // where the two sheets meet
        {{300, 400}, 100, {300 / l, 400 / l, 10 / l}},                     // on the hyperbolic sheet
        {{0, 0}, 50, {0, 0, 1}},                                           // the centre
        {{0, 0}, 0, {0, 0, 0}},                                            // degenerate: zero
        {{1e-25, 0}, 1e-25, {2 / std::sqrt(5.0), 0, 1 / std::sqrt(5.0)}},  // tiny but not degenerate
    };
    for (const auto& v : vectors) {
        SCOPED_TRACE(testing::Message() << v.offset.x << ", " << v.offset.y << " radius " << v.radius);
        expectNear(ModelView::trackballVector(v.offset, v.radius), v.expected, 1e-12);
    }

    // Rings of radius 100; with the identity ring 0 is the vertical line, 1 the horizontal one and
    // 2 the rim. The permuted orientation has the columns (0, 1, 0), (0, 0, 1), (1, 0, 0).
    matrix3d I;
    identityMatrix3x3(I);
    const matrix3d permuted = rows({0, 0, 1}, {1, 0, 0}, {0, 1, 0});
    const struct {
        WindowPoint offset;
        const matrix3d* orientation;
        int ring;
    } rings[] = {
        {{4.9, 50}, &I, 0},         // 4.9 pixels from ring 0
        {{5.1, 50}, &I, -1},        // 5.1 pixels: none
        {{2, 2}, &I, 0},            // as near to rings 0 and 1: the lower index
        {{60, 78}, &I, 2},          // near the rim
        {{103, 0}, &I, 1},          // outside: the rim point, on rings 1 and 2
        {{0, 0}, &I, 0},            // the centre lies on rings 0 and 1
        {{50, 4.9}, &permuted, 0},  // the columns count, not the rows
        {{50, 4.9}, &I, 1},
    };
    for (const auto& r : rings) {
        SCOPED_TRACE(testing::Message() << r.offset.x << ", " << r.offset.y);
        EXPECT_EQ(ModelView::axisUnderCursor(r.offset, 100, *r.orientation), r.ring);
    }
    EXPECT_EQ(ModelView::axisUnderCursor({0, 0}, 0, I), -1);

    const matrix3d quarterZ = rows({0, -1, 0}, {1, 0, 0}, {0, 0, 1});
    const struct {
        vector3d a, b;
        int axis;
        const matrix3d* expected;
    } rotations[] = {
        {{1, 0, 0}, {2, 0, 0}, -1, &I},   // parallel
        {{1, 0, 0}, {-3, 0, 0}, -1, &I},  // antiparallel: no defined axis
        {{0, 0, 0}, {0, 1, 0}, -1, &I},   // zero
        {{1, 0, 0}, {0, 1, 0}, -1, &quarterZ}, {{1, 0, 1}, {0, 1, 5}, 2, &quarterZ},  // only the turn about z
        {{1, 0, 0}, {1, 1, 0}, 0, &I},  // nothing left off the x axis
        {{0, 0, 1}, {0, 0, 2}, 2, &I},
    };
    for (const auto& r : rotations) {
        SCOPED_TRACE(testing::Message() << r.a.x << " " << r.a.y << " " << r.a.z << " to " << r.b.x << " "
                                        << r.b.y << " " << r.b.z << " about " << r.axis);
        expectNear(ModelView::axisRotation(r.a, r.b, r.axis), *r.expected, 1e-12);
    }
    // A general turn takes the direction of a to that of b.
    const vector3d a{1, 2, 3}, b{-2, 0.5, 1};
    const vector3d turned = apply(ModelView::axisRotation(a, b, -1), a);
    expectNear((1 / std::sqrt(dot(turned, turned))) * turned, (1 / std::sqrt(dot(b, b))) * b, 1e-12);
}

TEST_F(ModelViewNavigationTest, WheelZoomsAndCtrlWheelChangesTheFieldOfView) {
    wheel(120);
    EXPECT_NEAR(view->viewpoint().mag, 0.01 * std::pow(1.001, -120), 1e-15);
    wheel(-240);
    EXPECT_NEAR(view->viewpoint().mag, 0.01 * std::pow(1.001, 120), 1e-15);

    // From 30 degrees six notches towards the user reach orthographic, and it stays there.
    const double fovs[] = {25, 20, 15, 10, 5, 0, 0};
    for (double fov : fovs) {
        wheel(-120, Qt::ControlModifier);
        EXPECT_DOUBLE_EQ(view->viewpoint().fov, fov);
    }
    EXPECT_NEAR(view->viewpoint().mag, 0.01 * std::pow(1.001, 120), 1e-15) << "Ctrl leaves mag";
    view->onViewPerspOrtho();
    EXPECT_EQ(view->viewpoint().fov, 30);
    view->onViewPerspOrtho();
    EXPECT_EQ(view->viewpoint().fov, 0);
    Viewpoint vp = view->viewpoint();
    vp.fov = 172;
    view->setViewpoint(vp);
    wheel(120, Qt::ControlModifier);
    EXPECT_EQ(view->viewpoint().fov, 175);
}

TEST_F(ModelViewNavigationTest, DragsPanZoomAndTurnByButtonAndModifiers) {
    // Widget (100, 100) is the centre; moving right by 10 and up by 10 pixels.
    const struct {
        const char* name;
        Qt::MouseButton button;
        Qt::KeyboardModifiers modifiers;
        vector3d coo;
        double mag;
        bool turns;
    } cases[] = {
        {"left turns", Qt::LeftButton, {}, {0, 0, 0}, 0.01, true},
        {"Ctrl and Shift pan",
         Qt::LeftButton,
         Qt::ControlModifier | Qt::ShiftModifier,
         {-0.1, -0.1, 0},
         0.01,
         false},
        {"Shift zooms", Qt::LeftButton, Qt::ShiftModifier, {0, 0, 0}, 0.01 * std::pow(1.005, -10), false},
        {"middle pans", Qt::MiddleButton, Qt::ShiftModifier, {-0.1, -0.1, 0}, 0.01, false},
        {"right pans", Qt::RightButton, {}, {-0.1, -0.1, 0}, 0.01, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Viewpoint vp = view->viewpoint();
        identityMatrix3x3(vp.rot);
        vp.coo = {0, 0, 0};
        vp.mag = 0.01;
        view->setViewpoint(vp);
        mouse(QEvent::MouseButtonPress, {100, 100}, c.button, c.modifiers);
        EXPECT_NE(view->dragState, 0);
        mouse(QEvent::MouseMove, {110, 90}, c.button, c.modifiers);
        mouse(QEvent::MouseButtonRelease, {110, 90}, c.button, c.modifiers);
        EXPECT_EQ(view->dragState, 0);
        const Viewpoint after = view->viewpoint();
        expectNear(after.coo, c.coo, 1e-12);
        EXPECT_NEAR(after.mag, c.mag, 1e-15);
        EXPECT_EQ(after.rot(0, 0) != 1 || after.rot(1, 1) != 1, c.turns);
        // The rotation stays a rotation.
        expectNear(multiplyMatrix3x3(transposeMatrix3x3(after.rot), after.rot), vp.rot, 1e-12);
    }
}

TEST_F(ModelViewNavigationTest, ADragStartedOnARingTurnsAboutItsAxisOnly) {
    // The trackball has radius 30 about (100, 100); ring 0, about the view's x axis, is the
    // vertical line through the centre. Both drags end off the ring.
    const struct {
        const char* name;
        QPointF hover;
        int ring;
        bool keepsX;
    } cases[] = {
        {"on ring 0", {100, 80}, 0, true},
        {"off the rings", {112, 85}, -1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Viewpoint vp = view->viewpoint();
        identityMatrix3x3(vp.rot);
        view->setViewpoint(vp);
        mouse(QEvent::MouseMove, c.hover, Qt::NoButton);
        EXPECT_EQ(view->highlightedAxis, c.ring);
        mouse(QEvent::MouseButtonPress, c.hover, Qt::LeftButton);
        mouse(QEvent::MouseMove, {125, 110}, Qt::LeftButton);
        EXPECT_EQ(view->highlightedAxis, c.ring) << "kept through the drag";
        mouse(QEvent::MouseButtonRelease, {125, 110}, Qt::LeftButton);
        const matrix3d rot = view->viewpoint().rot;
        EXPECT_GT(std::abs(rot(1, 1) - 1), 1e-3) << "the view turned";
        const bool keepsX =
            std::abs(rot(0, 0) - 1) < 1e-12 && std::abs(rot(1, 0)) < 1e-12 && std::abs(rot(2, 0)) < 1e-12;
        EXPECT_EQ(keepsX, c.keepsX);
    }
}

TEST_F(ModelViewNavigationTest, SpaceTogglesBetweenNavigationAndTheLastTool) {
    const struct {
        std::function<void()> act;
        int tool;
    } steps[] = {
        {[&] { key(Qt::Key_Space); }, 1},  // the first Space picks the rectangle
        {[&] { key(Qt::Key_Space); }, 0},         {[&] { view->onToolVolumeRotate(); }, 5},
        {[&] { key(Qt::Key_Space); }, 0},         {[&] { key(Qt::Key_Space); }, 5},
        {[&] { view->onToolMove(); }, 0},         {[&] { key(Qt::Key_Space); }, 5},
        {[&] { view->onToolSelectCircle(); }, 2}, {[&] { key(Qt::Key_Space); }, 0},
        {[&] { key(Qt::Key_Space); }, 2},
    };
    int i = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(i++);
        step.act();
        EXPECT_EQ(view->tool, step.tool);
    }
    // A left press in a selection tool starts a shape instead of a turn.
    const matrix3d before = view->viewpoint().rot;
    drag({100, 100}, {150, 60}, Qt::LeftButton);
    expectNear(view->viewpoint().rot, before, 0);
}

TEST_F(ModelViewNavigationTest, PageKeysGrowAndShrinkTheShownFaceSelection) {
    chunk->frame()->setPointCloud(tieCloud(3));
    const struct {
        const char* name;
        int category, selected, key;
        Qt::KeyboardModifiers modifiers;
        uint64_t after;
    } cases[] = {
        {"grow one step", 2, 1, Qt::Key_PageUp, {}, 3},
        {"grow five steps", 2, 1, Qt::Key_PageUp, Qt::ShiftModifier, 11},
        {"shrink one step", 2, 10, Qt::Key_PageDown, {}, 8},
        {"shrink five steps", 2, 10, Qt::Key_PageDown, Qt::ShiftModifier, 0},
        {"points shown", 0, 1, Qt::Key_PageUp, {}, 1},
        {"nothing selected", 2, 0, Qt::Key_PageUp, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto model = strip(c.selected);
        chunk->frame()->setModel(model);
        view->setViewCategory(c.category);
        key(c.key, c.modifiers);
        EXPECT_EQ(model->selectedFaceCount(), c.after);
    }
}

TEST_F(ModelViewNavigationTest, StandardViewsAndTurns) {
    // A chunk in local coordinates: the world axes are east, north and up.
    const struct {
        const char* name;
        void (ModelView::*slot)();
        vector3d right, up, eye;  // the eye's direction from the centre of orbit
    } views[] = {
        {"top", &ModelView::onViewTop, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
        {"bottom", &ModelView::onViewBottom, {1, 0, 0}, {0, -1, 0}, {0, 0, -1}},
        {"left", &ModelView::onViewLeft, {0, -1, 0}, {0, 0, 1}, {-1, 0, 0}},
        {"right", &ModelView::onViewRight, {0, 1, 0}, {0, 0, 1}, {1, 0, 0}},
        {"front", &ModelView::onViewFront, {1, 0, 0}, {0, 0, 1}, {0, -1, 0}},
        {"back", &ModelView::onViewBack, {-1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
    };
    Viewpoint vp = view->viewpoint();
    vp.coo = {5, 6, 7};
    vp.mag = 0.25;
    vp.fov = 20;
    view->setViewpoint(vp);
    for (const auto& v : views) {
        SCOPED_TRACE(v.name);
        (view.get()->*v.slot)();
        const Viewpoint after = view->viewpoint();
        expectNear(after.axisX(), v.right, 1e-15);
        expectNear(after.axisY(), v.up, 1e-15);
        expectNear(columnOf(after.rot, 2), v.eye, 1e-15);
        EXPECT_EQ(after.coo, vp.coo);
        EXPECT_EQ(after.mag, vp.mag);
        EXPECT_EQ(after.fov, vp.fov);
    }

    // Turns about the view's own axes, from the top view: the eye moves the named way.
    const struct {
        const char* name;
        void (ModelView::*slot)();
        void (ModelView::*back)();
        vector3d eye;
    } turns[] = {
        {"up", &ModelView::onViewRotateUp, &ModelView::onViewRotateDown, {0, 1, 0}},
        {"down", &ModelView::onViewRotateDown, &ModelView::onViewRotateUp, {0, -1, 0}},
        {"left", &ModelView::onViewRotateLeft, &ModelView::onViewRotateRight, {-1, 0, 0}},
        {"right", &ModelView::onViewRotateRight, &ModelView::onViewRotateLeft, {1, 0, 0}},
    };
    matrix3d I;
    identityMatrix3x3(I);
    for (const auto& t : turns) {
        SCOPED_TRACE(t.name);
        view->onViewTop();
        (view.get()->*t.slot)();
        expectNear(columnOf(view->viewpoint().rot, 2), t.eye, 1e-15);
        (view.get()->*t.back)();
        expectNear(view->viewpoint().rot, I, 1e-15);
        for (int i = 0; i < 4; ++i)
            (view.get()->*t.slot)();
        expectNear(view->viewpoint().rot, I, 1e-15);
    }

    // A georeferenced, placed chunk: the local east, north and up at the centre of orbit
    // (geodetic 45° N, 10° E).
    chunk->setCrs(CoordinateSystem::fromString("EPSG::4326"));
    ChunkTransform placed;
    placed.rotationSet = placed.translationSet = placed.scaleSet = true;
    chunk->setTransform(placed);
    vp.coo = CoordinateSystem::fromString("EPSG::4326").unproject({10, 45, 100});
    view->setViewpoint(vp);
    const double d = 3.14159265358979323846 / 180, lat = 45 * d, lon = 10 * d;
    const vector3d east{-std::sin(lon), std::cos(lon), 0};
    const vector3d north{-std::sin(lat) * std::cos(lon), -std::sin(lat) * std::sin(lon), std::cos(lat)};
    const vector3d up{std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon), std::sin(lat)};
    expectNear(view->worldFrame(), rows(east, north, up), 1e-9);
    view->onViewTop();
    expectNear(view->viewpoint().axisX(), east, 1e-9);
    expectNear(view->viewpoint().axisY(), north, 1e-9);
    view->onViewFront();
    expectNear(view->viewpoint().axisY(), up, 1e-9);
    expectNear(columnOf(view->viewpoint().rot, 2), -1 * north, 1e-9);
    // Not placed but aligned: the world axes again.
    chunk->resetTransform();
    const auto camera = chunk->addCamera();
    matrix4d pose;
    for (int i = 0; i < 4; ++i)
        pose(i, i) = 1;
    camera->setTransform(pose);
    expectNear(view->worldFrame(), I, 0);
}

// Four photos around a box of tie points (internal 0..4 x 0..2 x 0..1, inside the region), held
// so that their displayed up is internal -z: a chunk seen upside down in the internal axes.
void ringAroundBox(Chunk& chunk) {
    auto cloud = std::make_shared<PointCloud>();
    auto tracks = std::make_shared<PointCloud::Tracks>();
    tracks->records().push_back({10, 20, 30});
    cloud->setTracks(tracks);
    auto points = std::make_shared<PointCloud::Points>();
    for (int i = 0; i < 8; ++i)
        points->records().push_back(
            {float(4 * (i & 1)), float(2 * ((i >> 1) & 1)), float((i >> 2) & 1), 1, 0});
    points->records().push_back({2, 1, 0.5f, 1, 0});
    cloud->setPoints(points);
    cloud->updateSelection();
    chunk.frame()->setPointCloud(cloud);
    Region region;
    identityMatrix3x3(region.rotation);
    region.center = {2, 1, 0.5};
    region.size = {4.5, 2.5, 1.5};
    chunk.frameBase()->setRegion(region);
    for (int k = 0; k < 4; ++k) {
        const double a = k * 3.14159265358979323846 / 2, c = std::cos(a), s = std::sin(a);
        matrix4d pose;
        const vector3d x{s, -c, 0}, y{0, 0, 1}, z{-c, -s, 0};  // image right, down, forward
        for (int r = 0; r < 3; ++r)
            pose(r, 0) = x[r], pose(r, 1) = y[r], pose(r, 2) = z[r];
        pose(0, 3) = 2 + 10 * c, pose(1, 3) = 1 + 10 * s, pose(2, 3) = 0.5, pose(3, 3) = 1;
        chunk.addCamera()->setTransform(pose);
    }
}

TEST_F(ModelViewNavigationTest, ResetViewFramesTheTiePointsUprightByTheReferenceOrThePhotos) {
    ringAroundBox(*chunk);
    const CoordinateSystem wgs84 = CoordinateSystem::fromString("EPSG::4326");
    // Placed at 45° N, 10° E, 100 m by a similarity of scale 3 turned 30° about (1, 2, 2) / 3.
    matrix4d M;
    {
        const double w[3] = {1.0 / 3 * 0.5236, 2.0 / 3 * 0.5236, 2.0 / 3 * 0.5236};
        matrix3d R;
        angleAxisToRotation(w, R, nullptr);
        const vector3d t = wgs84.unproject({10, 45, 100});
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c)
                M(r, c) = 3 * R(r, c);
            M(r, 3) = t[r];
        }
        M(3, 3) = 1;
    }
    const double d = 3.14159265358979323846 / 180, lat = 45 * d, lon = 10 * d;
    const vector3d localUp{std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon), std::sin(lat)};
    const struct {
        const char* name;
        bool georeferenced;
        vector3d up;  // screen up, world coordinates
    } cases[] = {
        {"local chunk: the photos' mean up", false, {0, 0, -1}},
        {"georeferenced chunk: the local up", true, localUp},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        matrix4d toWorld;
        for (int i = 0; i < 4; ++i)
            toWorld(i, i) = 1;
        if (c.georeferenced) {
            chunk->setCrs(wgs84);
            ChunkTransform t;
            t.setMatrix(M);
            chunk->setTransform(t);
            toWorld = M;
        }
        for (double fov : {30.0, 0.0}) {
            Viewpoint vp = view->viewpoint();
            vp.fov = fov;
            vp.width = 300;
            vp.height = 200;
            view->setViewpoint(vp);
            view->resetView();
            const Viewpoint fitted = view->viewpoint();
            // (The local up at the centre of orbit, some metres from the frame's origin.)
            expectNear(fitted.axisY(), c.up, 1e-5);
            expectNear(fitted.coo, transformPointProjective(toWorld, vector3d{2, 1, 0.5}), 1e-6);
            // Every corner of the box is inside the window, and the box spans most of it one way
            // (in perspective less: the near face of this deep box is the larger).
            const ViewProjection projection = view->viewProjection(0);
            double left = 1e300, right = -1e300, bottom = 1e300, top = -1e300;
            for (int i = 0; i < 8; ++i) {
                const vector3d corner{4.0 * (i & 1), 2.0 * ((i >> 1) & 1), double((i >> 2) & 1)};
                const vector3d p = projection.project(transformPointProjective(toWorld, corner));
                left = std::min(left, p.x), right = std::max(right, p.x);
                bottom = std::min(bottom, p.y), top = std::max(top, p.y);
            }
            EXPECT_GE(left, 0);
            EXPECT_LE(right, 300);
            EXPECT_GE(bottom, 0);
            EXPECT_LE(top, 200);
            EXPECT_GT(std::max((right - left) / 300, (top - bottom) / 200), fov == 0 ? 0.85 : 0.6)
                << "fov " << fov;
        }
    }
}

// A resize paints the new size at once (the base class paints during the event, and a window
// that grows repaints nothing else), and an untouched fit stays a fit of the new window while a
// view the user zoomed keeps its mag.
TEST_F(ModelViewNavigationTest, AResizePaintsTheNewSizeAndKeepsAnUntouchedFit) {
    ringAroundBox(*chunk);
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    view->setParent(&window);
    layout->addWidget(view.get());
    window.resize(200, 200);
    window.show();
    const auto settle = [] {
        for (int i = 0; i < 10; ++i)
            QApplication::processEvents();
    };
    settle();
    view->resetView();
    settle();
    const double fitted = view->viewpoint().mag;
    window.resize(400, 200);
    settle();
    EXPECT_EQ(view->glRenderer().view.width, 400);
    EXPECT_EQ(view->glRenderer().view.height, 200);
    const double resized = view->viewpoint().mag;
    view->resetView();
    EXPECT_DOUBLE_EQ(resized, view->viewpoint().mag);
    EXPECT_NE(fitted, resized);
    wheel(120);
    const double zoomed = view->viewpoint().mag;
    window.resize(300, 300);
    settle();
    EXPECT_EQ(view->viewpoint().mag, zoomed);
    EXPECT_EQ(view->glRenderer().view.width, 300);
    view->setParent(nullptr);
}

TEST_F(ModelViewNavigationTest, LookingThroughAPhotoKeepsItUpright) {
    // The photo camera sits at (2, 3, -10) in the chunk, turned about y, in a chunk placed by a
    // similarity of scale 2; the tie points lie along the x axis.
    chunk->frame()->setPointCloud(tieCloud(3));
    ChunkTransform t;
    t.setMatrix([] {
        matrix4d m;
        matrix3d R;
        rotationMatrixZ(R, 0.3);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                m(r, c) = 2 * R(r, c);
        m(0, 3) = 10, m(1, 3) = -4, m(2, 3) = 1, m(3, 3) = 1;
        return m;
    }());
    chunk->setTransform(t);
    const matrix4d M = t.matrix();
    const matrix3d chunkRotation = rotationWithoutScale(M);
    matrix3d Rc;
    rotationMatrixY(Rc, 0.2);
    const auto camera = chunk->addCamera();
    matrix4d pose = matrix3x3ToMatrix4x4(Rc);
    pose(0, 3) = 2, pose(1, 3) = 3, pose(2, 3) = -10;
    camera->setTransform(pose);
    const vector3d centre = transformPointProjective(M, {2, 3, -10});
    // Screen right and up in the photo camera's axes (x right, y down in the stored image) for
    // each Exif orientation.
    const struct {
        int orientation;
        vector3d right, up;
    } cases[] = {
        {1, {1, 0, 0}, {0, -1, 0}},
        {6, {0, -1, 0}, {-1, 0, 0}},
        {3, {-1, 0, 0}, {0, 1, 0}},
        {8, {0, 1, 0}, {1, 0, 0}},
    };
    for (const auto& c : cases) {
        for (double fov : {30.0, 0.0}) {
            SCOPED_TRACE(testing::Message() << "orientation " << c.orientation << ", fov " << fov);
            camera->setOrientation(c.orientation);
            Viewpoint vp = view->viewpoint();
            vp.fov = fov;
            view->setViewpoint(vp);
            view->resetViewpoint(camera);
            const Viewpoint after = view->viewpoint();
            expectNear(after.center(), centre, 1e-9);
            const matrix3d toWorld = multiplyMatrix3x3(chunkRotation, Rc);
            expectNear(after.axisX(), apply(toWorld, c.right), 1e-12);
            expectNear(after.axisY(), apply(toWorld, c.up), 1e-12);
            EXPECT_EQ(after.fov, fov);
            // The centre of orbit lies on the photo's axis at the target's distance.
            const vector3d target = transformPointProjective(M, {1, 0, 0});
            const vector3d toTarget = target - centre, toCoo = after.coo - centre;
            EXPECT_NEAR(std::sqrt(dot(toCoo, toCoo)), std::sqrt(dot(toTarget, toTarget)), 1e-9);
        }
    }
    // A camera that is not aligned leaves the view as it is.
    const Viewpoint before = view->viewpoint();
    camera->resetTransform();
    view->resetViewpoint(camera);
    EXPECT_EQ(view->viewpoint().coo, before.coo);
    expectNear(view->viewpoint().rot, before.rot, 0);
}

}  // namespace model_view_navigation_test
