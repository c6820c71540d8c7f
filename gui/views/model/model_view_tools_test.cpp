/*
 * Drives a real ModelView with synthetic mouse and key events and checks what they change in the
 * chunk, its point cloud, its mesh and the view itself. Each test starts from a fixture that
 * builds a fresh workspace, chunk, scene and view with a fixed viewpoint, so world points map to
 * known pixels. Mouse events are sent directly and take effect at once, while the scene's change
 * notifications are counted only after posted events have been flushed. Numeric tool, mode and
 * drag-state values are compared as they stand, so renumbering them in the view breaks these
 * tests.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QSettings>

#include <QAction>
#include <QMenu>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/products/mesh_model.h"
#include "document/products/mesh_test_util.h"
#include "document/records/camera.h"
#include "document/records/chunk_transform.h"
#include "document/records/frame_base.h"
#include "document/records/marker.h"
#include "document/records/scalebar.h"
#include "document/temp_folder_test_util.h"
#include "document/tie_points/point_cloud.h"
#include "document/workspace.h"
#include "gui/shell/actions.h"
#include "gui/shell/dialog_test_hook.h"
#include "gui/shell/scene.h"
#include "gui/views/model/model_view.h"
#include "gui/views/model/testing/display_test_application.h"

namespace model_view_tools_test {

// Tie points along x at 0, 1, ...
std::shared_ptr<PointCloud> pointsAlongX(int count) {
    // Builds the cloud from separately allocated tracks and points. The selection is refreshed
    // last, once both sets of records are in place, because the tests go on to compare selected
    // counts.
    auto cloud = std::make_shared<PointCloud>();
    auto tracks = std::make_shared<PointCloud::Tracks>();
    tracks->records().push_back({10, 20, 30});
    cloud->setTracks(tracks);
    auto points = std::make_shared<PointCloud::Points>();
    // The explicit float conversion is required: a braced initializer does not accept a
    // non-constant int where a float is expected.
    for (int i = 0; i < count; ++i)
        points->records().push_back({float(i), 0, 0, 1, 0});
    cloud->setPoints(points);
    cloud->updateSelection();
    return cloud;
}

// A 200 x 200 view, orthographic, 0.05 units per pixel, centred on (2, 0, 0): the points along x
// land 20 pixels apart on the middle row.
class ModelViewToolsTest : public TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        // Qt needs its application object before the first widget is constructed, so this has to
        // precede the creation of the view.
        model_view_testing::displayApplication();
        // The path has to be set before a QSettings object is constructed, because existing
        // objects are not affected by a later change.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           QString::fromStdString(dir_.string()));
        QSettings().clear();
        workspace = Workspace::create();
        chunk = workspace->createChunk();
        // The tests attach clouds and models through chunk->frame(), so at least one frame must
        // exist.
        if (chunk->frameCount() == 0)
            chunk->addFrame();
        workspace->setActiveChunk(chunk);
        view = std::make_unique<ModelView>(scene, nullptr, 0);
        // The unique_ptr owns the view. If closing also deleted it, the pointer would later free
        // the same object again.
        view->setAttribute(Qt::WA_DeleteOnClose, false);
        view->resize(200, 200);
        scene.setWorkspace(workspace);
        // The viewpoint is set after the resize and after the workspace is assigned, so whatever
        // view those steps leave behind is overwritten. With fov 0 the scale is the same at every
        // depth: one world unit is 1 / 0.05 = 20 pixels.
        Viewpoint vp;
        vp.width = vp.height = 200;
        vp.mag = 0.05;
        vp.fov = 0;
        vp.coo = {2, 0, 0};
        view->setViewpoint(vp);
        // Counts only notifications whose mask includes the transform bit; other chunk changes
        // pass unnoticed. The lambda captures the fixture, which also owns the scene that emits
        // the signal.
        QObject::connect(&scene, &Scene::chunkModified, [this](Chunk*, int mask) {
            if (mask & Chunk::TransformChanged)
                ++transformSignals;
        });
    }
    void TearDown() override {
        // The view goes first, while the scene it was constructed with still has its workspace;
        // the temporary folder is cleaned up last.
        view.reset();
        scene.setWorkspace(nullptr);
        TempFolderTest::TearDown();
    }
    // Widget position of a world point.
    QPointF at(const vector3d& world) const {
        // Projected y grows upwards and widget y downwards, hence the flip against the fixed
        // height of 200. For example (3, 0, 0) gives pixel (120, 100) and (1, 2, 0) gives (80,
        // 60). The result follows the view's current viewpoint, so a test that moves the view gets
        // different pixels afterwards.
        const vector3d w = view->viewProjection(0).project(world);
        return {w.x, 200 - w.y};
    }
    void mouse(QEvent::Type type, QPointF where, Qt::MouseButton button,
               Qt::KeyboardModifiers modifiers = {}) {
        // Qt reports the buttons still down after the event, so a release carries none. A move
        // sent with NoButton therefore acts as a hover, and a move with a button as part of a
        // drag.
        const Qt::MouseButtons held =
            type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
        QMouseEvent event(type, where, view->mapToGlobal(where), button, held, modifiers);
        // sendEvent runs the handler before it returns, so a test can check the result on its next
        // line. It also delivers positions outside the widget, which the region corner test uses.
        QApplication::sendEvent(view.get(), &event);
    }
    void drag(QPointF from, QPointF to, Qt::KeyboardModifiers modifiers = {}) {
        // There is a single move, straight to the end point, so a free-form outline drawn this way
        // has just two distinct points. Outlines with more corners have to be sent event by event.
        mouse(QEvent::MouseButtonPress, from, Qt::LeftButton, modifiers);
        mouse(QEvent::MouseMove, to, Qt::LeftButton, modifiers);
        mouse(QEvent::MouseButtonRelease, to, Qt::LeftButton, modifiers);
    }
    // Flushes queued notifications. Call it before resetting or reading transformSignals, or
    // signals from earlier steps are counted late or missed.
    void deliver() { QCoreApplication::sendPostedEvents(); }

    Scene scene;
    std::shared_ptr<Workspace> workspace;
    std::shared_ptr<Chunk> chunk;
    std::unique_ptr<ModelView> view;
    // Transform notifications received since a test last set this to zero.
    int transformSignals = 0;
};

TEST_F(ModelViewToolsTest, ModesCombinationsAndStrictInsideTests) {
    // Modes are 0 for replace, 1 for add and -1 for subtract. Shift wins when both Shift and Ctrl
    // are held, and Alt has no influence.
    const struct {
        Qt::KeyboardModifiers modifiers;
        int mode;
    } modes[] = {{Qt::NoModifier, 0},
                 {Qt::ShiftModifier, -1},
                 {Qt::ControlModifier, 1},
                 {Qt::ShiftModifier | Qt::ControlModifier, -1},
                 {Qt::AltModifier, 0}};
    for (const auto& m : modes)
        EXPECT_EQ(ModelView::selectionMode(m.modifiers), m.mode) << int(m.modifiers);

    // mode, hit, selected before -> after
    const int combinations[][4] = {{0, 1, 0, 1}, {0, 0, 1, 0},  {1, 1, 0, 1},  {1, 0, 1, 1},
                                   {1, 0, 0, 0}, {-1, 1, 1, 0}, {-1, 0, 1, 1}, {-1, 0, 0, 0}};
    for (const auto& c : combinations)
        EXPECT_EQ(ModelView::combinedSelection(c[0], c[1] != 0, c[2] != 0), c[3] != 0)
            << c[0] << " " << c[1] << " " << c[2];

    // Only the pixel in column 3 of row 2 is set, so the free-form cases below can tell a hit from
    // the neighbouring row and from positions outside the 4 x 3 mask.
    image<unsigned char> mask(4, 3, 1);
    for (uint64_t y = 0; y < 3; ++y)
        std::memset(mask.row(y), 0, 4);
    mask.row(2)[3] = 255;
    // For the rectangle these are opposite corners, and points on an edge are outside. For the
    // circle a is the centre and b lies on the rim, giving a radius of sqrt(10² + 20²), about
    // 22.36: (10, 31) is 21 away and inside, while b itself is not. For the mask, fractional
    // positions fall into their pixel, so (3.9, 2.9) reads column 3 of row 2.
    const WindowPoint a{10, 10}, b{20, 30};
    const struct {
        int tool;
        WindowPoint point;
        bool inside;
    } shapes[] = {
        {1, {15, 20}, true},   {1, {10, 20}, false}, {1, {15, 30}, false},           {1, {20.5, 20}, false},
        {2, {10, 31}, true},   {2, {20, 30}, false}, {2, {10 + 10, 10 + 20}, false}, {3, {3.9, 2.9}, true},
        {3, {3, 1.99}, false}, {3, {4, 2}, false},   {3, {-0.1, 2}, false},
    };
    for (const auto& s : shapes)
        EXPECT_EQ(ModelView::insideShape(s.tool, a, b, &mask, s.point), s.inside)
            << "tool " << s.tool << " at " << s.point.x << ", " << s.point.y;
    // A click circle has no inside.
    EXPECT_FALSE(ModelView::insideShape(2, a, a, nullptr, a));
}

TEST_F(ModelViewToolsTest, ReleasesSelectTheShownCloudByToolAndModeAndDeleteUndoes) {
    const auto cloud = pointsAlongX(5);
    chunk->frame()->setPointCloud(cloud);
    // Category 0 puts the tie points on show, and both the selection drags and Delete act on what
    // is shown.
    view->setViewCategory(0);
    view->onToolSelectRect();
    ASSERT_EQ(view->tool, 1);
    // Eight pixels is less than half the 20-pixel spacing, so a box padded by this much never
    // reaches a neighbour. The first drag covers x from 72 to 108, which holds the points at 80
    // and 100 but not those at 60 and 120.
    const QPointF d(8, 8);
    // Points 1 and 2.
    drag(at({1, 0, 0}) - d, at({2, 0, 0}) + d);
    EXPECT_EQ(cloud->selectedPointCount(), 2);
    // Ctrl adds point 4; Shift with Ctrl subtracts point 1.
    drag(at({4, 0, 0}) - d, at({4, 0, 0}) + d, Qt::ControlModifier);
    EXPECT_EQ(cloud->selectedPointCount(), 3);
    drag(at({1, 0, 0}) - d, at({1, 0, 0}) + d, Qt::ShiftModifier | Qt::ControlModifier);
    EXPECT_EQ(cloud->selectedPointCount(), 2);
    // A circle around point 0 through a point 15 pixels off replaces.
    view->onToolSelectCircle();
    // The radius of 15 stays short of point 1, which is 20 pixels away.
    drag(at({0, 0, 0}), at({0, 0, 0}) + QPointF(15, 0));
    EXPECT_EQ(cloud->selectedPointCount(), 1);
    // A free-form outline of two points encloses nothing: in replace mode the selection clears.
    view->onToolSelectRegion();
    drag(at({0, 0, 0}) - d, at({0, 0, 0}) + d);
    EXPECT_EQ(cloud->selectedPointCount(), 0);
    // A triangle around point 3.
    const QPointF p3 = at({3, 0, 0});
    // The corners are (110, 110), (130, 110) and (120, 90), with point 3 at (120, 100) inside and
    // its neighbours at 100 and 140 outside. The release repeats the last corner.
    mouse(QEvent::MouseButtonPress, p3 + QPointF(-10, 10), Qt::LeftButton);
    mouse(QEvent::MouseMove, p3 + QPointF(10, 10), Qt::LeftButton);
    mouse(QEvent::MouseMove, p3 + QPointF(0, -10), Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, p3 + QPointF(0, -10), Qt::LeftButton);
    EXPECT_EQ(cloud->selectedPointCount(), 1);

    // None of the selections above may have left an undo step. That way the single undo further
    // down must empty the history, which shows that Delete recorded exactly one step.
    ASSERT_FALSE(cloud->canUndo());
    QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
    QApplication::sendEvent(view.get(), &del);
    EXPECT_EQ(cloud->selectedPointCount(), 0);
    EXPECT_TRUE(cloud->canUndo());
    view->onEditUndo();
    EXPECT_FALSE(cloud->canUndo());
    EXPECT_TRUE(cloud->canRedo());
}

TEST_F(ModelViewToolsTest, AMarkerClickTouchesOnlyMarkers) {
    ChunkTransform placed;
    // Setting all three parts marks the chunk as placed; the markers below are then expected to be
    // locatable from their reference locations alone.
    placed.rotationSet = placed.translationSet = placed.scaleSet = true;
    chunk->setTransform(placed);
    const auto cloud = pointsAlongX(5);
    chunk->frame()->setPointCloud(cloud);
    std::vector<std::shared_ptr<MarkerBase>> bases;
    for (double x : {1.0, 3.0}) {
        const auto base = chunk->addMarker();
        base->reference.location = {x, 2, 0};
        base->reference.locationSet = true;
        bases.push_back(base);
    }
    // The bases belong to the chunk and carry the selection, while the frame supplies the markers
    // that have positions. The test relies on both lists having the same order.
    const std::vector<std::shared_ptr<Marker>> markers = chunk->frame()->markers();
    ASSERT_EQ(markers.size(), 2u);
    ASSERT_TRUE(markers[0]->isLocatable());
    // The position is homogeneous, so it has to be divided by its fourth component before it can
    // be projected.
    const vector4d e = markers[0]->estimatedPosition();
    const QPointF m0 = at({e[0] / e[3], e[1] / e[3], e[2] / e[3]});

    view->onToolSelectRect();
    drag(at({2, 0, 0}) - QPointF(5, 5), at({2, 0, 0}) + QPointF(5, 5));
    // This one selected point is the witness: its count must stay at 1 through every marker click
    // that follows.
    ASSERT_EQ(cloud->selectedPointCount(), 1);
    // Selected beforehand so that the plain click can be seen to replace the marker selection, not
    // merely add to it.
    bases[1]->setSelected(true);
    // Hover, then a click 1 pixel off: only the markers change.
    mouse(QEvent::MouseMove, m0, Qt::NoButton);
    // The click acts on the hovered marker, so the hover has to be in place before the press. The
    // rectangle tool is still active, yet a drag of one pixel counts as a click on the marker and
    // not as a box.
    ASSERT_EQ(view->hoveredMarker, markers[0]);
    drag(m0, m0 + QPointF(1, 0));
    EXPECT_TRUE(bases[0]->selected());
    EXPECT_FALSE(bases[1]->selected());
    EXPECT_EQ(cloud->selectedPointCount(), 1);
    // Shift deselects just that marker.
    bases[1]->setSelected(true);
    drag(m0, m0, Qt::ShiftModifier);
    EXPECT_FALSE(bases[0]->selected());
    EXPECT_TRUE(bases[1]->selected());
    EXPECT_EQ(cloud->selectedPointCount(), 1);
    // Hidden markers keep their selection even in replace mode.
    view->onShowMarkers();
    drag(at({0, 0, 0}), at({4, 4, 0}));
    EXPECT_TRUE(bases[1]->selected());
}

TEST_F(ModelViewToolsTest, ACornerDraggedPastTheOppositeFaceFlipsAndKeepsThatFace) {
    Region region;
    identityMatrix3x3(region.rotation);
    region.center = {0, 0, 0};
    region.size = {2, 2, 2};
    chunk->setRegion(region);
    view->onToolVolumeMove();
    // Corner 1 is at (+1, -1, -1); the view looks down z, so the screen plane through it is z = -1.
    mouse(QEvent::MouseMove, at({1, -1, -1}), Qt::NoButton);
    // Handles are grabbed by hover: the press that follows drags whichever corner was found here.
    ASSERT_EQ(view->hoveredRegionCorner, 1);
    mouse(QEvent::MouseButtonPress, at({1, -1, -1}), Qt::LeftButton, Qt::ControlModifier);
    ASSERT_EQ(view->dragState, 5);
    // The face at x = -1 is the fixed one. Pulling the corner from x = 1 to x = -3 leaves a box
    // from -3 to -1, so the size is 2 again and the centre is -2. The held corner is now on the
    // low x side, which changes its index from 1 to 0.
    mouse(QEvent::MouseMove, at({-3, -1, -1}), Qt::LeftButton);
    Region r = chunk->frameBase()->region();
    EXPECT_NEAR(r.size.x, 2, 1e-9);
    EXPECT_NEAR(r.center.x, -2, 1e-9);
    EXPECT_NEAR(r.size.y, 2, 1e-9);
    EXPECT_NEAR(r.center.y, 0, 1e-9);
    EXPECT_EQ(view->hoveredRegionCorner, 0);
    // The handle now moves the former -x side; x = -1 stays.
    mouse(QEvent::MouseMove, at({-5, -1, -1}), Qt::LeftButton);
    r = chunk->frameBase()->region();
    EXPECT_NEAR(r.center.x - r.size.x / 2, -5, 1e-9);
    EXPECT_NEAR(r.center.x + r.size.x / 2, -1, 1e-9);
    mouse(QEvent::MouseButtonRelease, at({-5, -1, -1}), Qt::LeftButton);
    EXPECT_EQ(view->dragState, 0);

    // A degenerate box axis frame leaves the ray without a plane to meet: nothing moves.
    Region flat = region;
    flat.rotation = matrix3d();
    chunk->setRegion(flat);
    mouse(QEvent::MouseMove, at({0, 0, 0}), Qt::NoButton);
    // With this rotation a handle is found at the box centre, where the normal box has none: its
    // corners are 20 pixels away in x and y. That gives the press something to grab.
    ASSERT_EQ(view->hoveredRegionCorner, 0);
    mouse(QEvent::MouseButtonPress, at({0, 0, 0}), Qt::LeftButton);
    mouse(QEvent::MouseMove, at({0, 0, 0}) + QPointF(30, 20), Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, at({0, 0, 0}) + QPointF(30, 20), Qt::LeftButton);
    r = chunk->frameBase()->region();
    // Exact comparison is intended: the drag must leave the stored values untouched, not recompute
    // them to nearly the same numbers.
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(r.size[k], 2);
        EXPECT_EQ(r.center[k], 0);
    }
}

TEST_F(ModelViewToolsTest, ARegionTurnedOnItsXRingKeepsItsXAxis) {
    Region region;
    identityMatrix3x3(region.rotation);
    region.center = {2, 0, 0};
    region.size = {1, 2, 3};
    chunk->setRegion(region);
    view->onToolVolumeRotate();
    // The region centre projects to (100, 100), so the press is 10 pixels below it.
    mouse(QEvent::MouseButtonPress, {100, 110}, Qt::LeftButton);
    ASSERT_EQ(view->dragState, 6);
    // The axis is set by hand after the press, so the test does not depend on which ring the press
    // position would pick.
    view->highlightedAxis = 0;
    mouse(QEvent::MouseMove, {110, 130}, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, {110, 130}, Qt::LeftButton);
    const Region r = chunk->frameBase()->region();
    // Column 0 holds the box's x axis, which a turn about that axis leaves at (1, 0, 0). The bound
    // on element (1, 1), the cosine of the angle, demands a turn of more than about 2.5 degrees.
    EXPECT_NEAR(r.rotation(0, 0), 1, 1e-12);
    EXPECT_NEAR(r.rotation(1, 0), 0, 1e-12);
    EXPECT_NEAR(r.rotation(2, 0), 0, 1e-12);
    EXPECT_LT(r.rotation(1, 1), 0.999) << "the box turned";
    EXPECT_EQ(r.center, region.center);
    EXPECT_EQ(r.size, region.size);
}

TEST_F(ModelViewToolsTest, ObjectRotationIsAnnouncedOnceHoweverTheDragEnds) {
    const struct {
        const char* name;
        Qt::MouseButton end;
    } endings[] = {{"left release", Qt::LeftButton},
                   {"right press", Qt::RightButton},
                   {"middle press", Qt::MiddleButton}};
    for (const auto& e : endings) {
        SCOPED_TRACE(e.name);
        // Each ending starts from the same state. Resetting the transform sends notifications of
        // its own, so they are flushed before the counter is cleared.
        chunk->resetTransform();
        workspace->setModified(false);
        deliver();
        transformSignals = 0;
        view->onToolObjectRotate();
        ASSERT_EQ(view->tool, 6);
        // An earlier ending may have moved the view, so the centre of orbit is put back before the
        // pivot is taken from it.
        Viewpoint vp = view->viewpoint();
        vp.coo = {2, 0, 0};
        view->setViewpoint(vp);
        // The inverse transform carries the centre of orbit into the chunk's own coordinates,
        // giving the object point that the rotation must hold in place.
        const vector3d pivot = transformPointProjective(
            invertMatrix4x4(chunk->frameBase()->transform().matrix()), view->viewpoint().coo);
        mouse(QEvent::MouseButtonPress, {110, 100}, Qt::LeftButton);
        mouse(QEvent::MouseMove, {120, 95}, Qt::LeftButton);
        mouse(QEvent::MouseMove, {130, 90}, Qt::LeftButton);
        deliver();
        // During the drag the transform is already updated, but neither the signal nor the
        // modified flag may appear until the drag ends. Otherwise each mouse move would be
        // announced.
        EXPECT_EQ(transformSignals, 0);
        EXPECT_FALSE(workspace->isModified());
        const ChunkTransform& t = chunk->frameBase()->transform();
        // Only the rotation may be marked as set. With all three flags on, the chunk would count
        // as placed and could no longer be turned with this tool.
        EXPECT_TRUE(t.rotationSet);
        EXPECT_FALSE(t.translationSet);
        EXPECT_FALSE(t.scaleSet);
        // The object point under the centre of orbit stays there.
        const vector3d now = transformPointProjective(invertMatrix4x4(t.matrix()), view->viewpoint().coo);
        EXPECT_NEAR(now.x, pivot.x, 1e-9);
        EXPECT_NEAR(now.y, pivot.y, 1e-9);
        EXPECT_NEAR(now.z, pivot.z, 1e-9);
        if (e.end == Qt::LeftButton) {
            mouse(QEvent::MouseButtonRelease, {130, 90}, Qt::LeftButton);
        } else {
            // Pressing another button in the middle of the drag must finish the rotation. The move
            // and release after it belong to that new button and must not announce a second
            // transform change.
            mouse(QEvent::MouseButtonPress, {130, 90}, e.end);
            mouse(QEvent::MouseMove, {135, 90}, e.end);
            mouse(QEvent::MouseButtonRelease, {135, 90}, e.end);
        }
        deliver();
        EXPECT_TRUE(workspace->isModified());
        EXPECT_EQ(transformSignals, 1);
        // The other endings continue with a move under their own button, so the pivot is compared
        // again only after a left release. Both paths go back to the navigation tool before the
        // next round.
        if (e.end != Qt::LeftButton) {
            view->onToolMove();
            continue;
        }
        // The view keeps following the turned object instead of refitting.
        const vector3d after = transformPointProjective(
            invertMatrix4x4(chunk->frameBase()->transform().matrix()), view->viewpoint().coo);
        EXPECT_NEAR(after.x, pivot.x, 1e-6);
        EXPECT_NEAR(after.y, pivot.y, 1e-6);
        view->onToolMove();
    }
}

TEST_F(ModelViewToolsTest, ActionStatesFollowTheShownObjectAndTheChunk) {
    Actions actions;
    QObject owner;
    actions.setupActions(&owner);
    const auto cloud = pointsAlongX(5);
    chunk->frame()->setPointCloud(cloud);
    auto model = MeshModel::create();
    // A strip, face i on vertices i, i+1, i+2, the first one selected.
    for (int i = 0; i < 8; ++i)
        model->mesh().vertices.push_back(mesh_test::vertex(float(i), float(i % 2), 0));
    for (int i = 0; i < 6; ++i)
        model->mesh().faces.push_back(mesh_test::face(i, i + 1, i + 2, i == 0 ? kFaceSelected : 0));
    model->updateSelection();
    chunk->frame()->setModel(model);
    view->attachActions(actions);
    // One digit per action, in the order of the list: select rectangle, rotate object, undo,
    // delete, grow, gradual selection.
    auto states = [&] {
        std::string out;
        for (QAction* a : {actions.actToolSelectRect, actions.actToolObjectRotate, actions.actEditUndo,
                           actions.actEditDelete, actions.actSelectionGrow, actions.actSelectionGradual})
            out += a->isEnabled() ? '1' : '0';
        return out;
    };
    view->setViewCategory(0);
    view->updateActions();
    EXPECT_EQ(states(), "110001");  // no point selected
    view->setViewCategory(2);
    view->updateActions();
    // The mesh is now shown and has a selected face, so delete and grow become available. Undo
    // stays off since nothing has been edited.
    EXPECT_EQ(states(), "110111");
    actions.actSelectionGrow->trigger();
    const uint64_t grown = model->selectedFaceCount();
    EXPECT_GT(grown, 1u);
    // Shrink acts on the model whatever is shown.
    view->setViewCategory(0);
    view->onSelectionShrink();
    EXPECT_LT(model->selectedFaceCount(), grown);

    // A placed chunk cannot be turned; without a chunk every tool falls back to navigation.
    view->onToolObjectRotate();
    EXPECT_TRUE(actions.actToolObjectRotate->isChecked());
    ChunkTransform placed;
    placed.rotationSet = placed.translationSet = placed.scaleSet = true;
    chunk->setTransform(placed);
    view->updateActions();
    EXPECT_EQ(view->tool, 0);
    EXPECT_FALSE(actions.actToolObjectRotate->isEnabled());
    // A tool other than navigation is chosen first, so that the zero checked below is a real
    // fallback and not left over from the step above.
    view->onToolSelectCircle();
    scene.setWorkspace(nullptr);
    view->updateActions();
    EXPECT_EQ(view->tool, 0);
    EXPECT_EQ(states(), "000000");
}

// The texts of the menu's entries in order, separators as "-", with a "*" on enabled ones and the
// status tip of the scale bar entry.
std::vector<std::string> entries(QMenu& menu) {
    // Turning the menu into plain strings lets a whole menu be compared at once. The tip is needed
    // because the marker and the camera scale bar entries share the same text and differ only
    // there.
    std::vector<std::string> out;
    for (QAction* action : menu.actions()) {
        if (action->isSeparator()) {
            out.push_back("-");
            continue;
        }
        std::string text = action->text().toStdString() + (action->isEnabled() ? "*" : "");
        if (action->text() == "Create Scale Bar")
            text += " (" + action->statusTip().toStdString() + ")";
        out.push_back(text);
    }
    return out;
}

TEST_F(ModelViewToolsTest, ContextMenuEntriesFollowTheSelectionAndOneScaleBarEntryIsShown) {
    std::vector<std::shared_ptr<CameraBase>> cameras;
    for (int i = 0; i < 3; ++i)
        cameras.push_back(chunk->addCamera());
    std::vector<std::shared_ptr<MarkerBase>> markers;
    for (int i = 0; i < 2; ++i)
        markers.push_back(chunk->addMarker());
    const std::string markerBar = "Create Scale Bar (Create scale bar from selected markers)";
    const std::string cameraBar = "Create Scale Bar (Create scale bar from selected cameras)";
    // The first 16 characters are the text "Create Scale Bar", so the substr calls insert the "*"
    // of an enabled entry between the text and its tip. The marker variant is shown when nothing
    // is selected and when two markers are; two cameras with one marker give the camera variant.
    const struct {
        int cameras, markers;
        std::vector<std::string> expected;
    } cases[] = {
        {0,
         0,
         {"Center View", "Create Marker", markerBar, "-", "Enable Cameras", "Disable Cameras",
          "Remove Cameras", "Reset Camera Alignment", "-", "Filter Photos by Point*",
          "Filter Photos by Selection", "Filter Photos by Points", "Filter Photos by Markers"}},
        {2,
         1,
         {"Center View", "Create Marker", cameraBar.substr(0, 16) + "*" + cameraBar.substr(16), "-",
          "Enable Cameras*", "Disable Cameras*", "Remove Cameras*", "Reset Camera Alignment*", "-",
          "Filter Photos by Point*", "Filter Photos by Selection*", "Filter Photos by Points",
          "Filter Photos by Markers*"}},
        {2,
         2,
         {"Center View", "Create Marker", markerBar.substr(0, 16) + "*" + markerBar.substr(16), "-",
          "Enable Cameras*", "Disable Cameras*", "Remove Cameras*", "Reset Camera Alignment*", "-",
          "Filter Photos by Point*", "Filter Photos by Selection*", "Filter Photos by Points",
          "Filter Photos by Markers*"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cameras << " cameras, " << c.markers << " markers");
        // Each pass both selects and deselects, so no case inherits a selection from the one
        // before.
        for (int i = 0; i < 3; ++i)
            cameras[size_t(i)]->setSelected(i < c.cameras);
        for (int i = 0; i < 2; ++i)
            markers[size_t(i)]->setSelected(i < c.markers);
        const std::unique_ptr<QMenu> menu = view->contextMenu({7, 9});
        EXPECT_EQ(entries(*menu), c.expected);
        // A second menu built while the first is still alive must have the same number of entries,
        // so entries must not pile up from call to call.
        EXPECT_EQ(view->contextMenu({7, 9})->actions().size(), menu->actions().size());
    }
    // Two markers win over two cameras.
    view->onContextCreateScalebar();
    ASSERT_EQ(chunk->scalebars().size(), 1u);
    EXPECT_EQ(chunk->scalebars()[0]->marker0(), markers[0]);
    EXPECT_EQ(chunk->scalebars()[0]->marker1(), markers[1]);
    // One selected marker is not enough for a scale bar, so the two cameras that are still
    // selected supply its ends.
    markers[1]->setSelected(false);
    view->onContextCreateScalebar();
    ASSERT_EQ(chunk->scalebars().size(), 2u);
    EXPECT_EQ(chunk->scalebars()[1]->camera0(), cameras[0]);
    EXPECT_EQ(chunk->scalebars()[1]->camera1(), cameras[1]);

    // Removing asks with the count; No keeps the cameras.
    cameras[2]->setSelected(true);
    ScriptedDialogs dialogs;
    // Answers are used in order, one for each question: the first removal is refused and the
    // second goes through.
    dialogs.buttonAnswers = {QMessageBox::No, QMessageBox::Yes};
    view->onContextCameraRemove();
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text.toStdString(), "Remove 3 cameras?");
    EXPECT_EQ(chunk->cameras().size(), 3u);
    view->onContextCameraRemove();
    EXPECT_EQ(chunk->cameras().size(), 0u);
}

TEST_F(ModelViewToolsTest, ThePickOnAQuadCentresTheViewAndPlacesAMarker) {
    // Two triangles over x in [0, 4], y in [-1, 1] at z = 0.5.
    auto model = MeshModel::create();
    for (const vector3d& v :
         {vector3d{0, -1, 0.5}, vector3d{4, -1, 0.5}, vector3d{4, 1, 0.5}, vector3d{0, 1, 0.5}})
        model->mesh().vertices.push_back(mesh_test::vertex(float(v.x), float(v.y), float(v.z)));
    model->mesh().faces.push_back(mesh_test::face(0, 1, 2));
    model->mesh().faces.push_back(mesh_test::face(0, 2, 3));
    model->updateSelection();
    // Without a model the pick entries are off, the point filter stays on and does nothing.
    bool filtered = false;
    // Stands in for the photo filter and only records that it was called.
    view->photoFilters.byPoint = [&](const vector3d&) { filtered = true; };
    std::unique_ptr<QMenu> menu = view->contextMenu(at({3, 0.5, 0.5}).toPoint());
    EXPECT_FALSE(menu->actions()[0]->isEnabled());
    // Separators count as entries, so index 9 is "Filter Photos by Point" and index 0 is "Center
    // View".
    EXPECT_TRUE(menu->actions()[9]->isEnabled());
    view->onContextFilterPoint();
    EXPECT_FALSE(filtered);

    chunk->frame()->setModel(model);
    const Viewpoint before = view->viewpoint();
    // Widget pixels are whole: the point the pick should hit is the one under that pixel.
    const QPoint pixel = at({3, 0.5, 0.5}).toPoint();
    // Undoes the y flip made by at(). Looking down z without perspective, x and y do not depend on
    // the depth passed in, so 0 will do; the expected z of 0.5 comes from the quad itself.
    const vector3d expected = view->viewProjection(0).unproject({double(pixel.x()), 200.0 - pixel.y(), 0});
    // The menu has to be built again because the earlier one was made before the model existed.
    // The context actions below work on the pick belonging to this new menu.
    menu = view->contextMenu(pixel);
    EXPECT_TRUE(menu->actions()[0]->isEnabled());
    view->onContextFilterPoint();
    EXPECT_TRUE(filtered);
    view->onContextCenterView();
    const Viewpoint centred = view->viewpoint();
    EXPECT_NEAR(centred.coo.x, expected.x, 1e-5);
    EXPECT_NEAR(centred.coo.y, expected.y, 1e-5);
    EXPECT_NEAR(centred.coo.z, 0.5, 1e-5);
    // Centring may only move the centre of orbit; rotation, scale and field of view must stay
    // exactly as they were.
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(centred.rot[i], before.rot[i]);
    EXPECT_EQ(centred.mag, before.mag);
    EXPECT_EQ(centred.fov, before.fov);
    // Restored so that at() gives the same pixels as before for the pick further down.
    view->setViewpoint(before);
    view->onContextCreateMarker();
    ASSERT_EQ(chunk->frame()->markers().size(), 1u);
    // Off the quad: no hit, no marker.
    view->contextMenu(at({-2, 0, 0.5}).toPoint());
    view->onContextCreateMarker();
    EXPECT_EQ(chunk->frame()->markers().size(), 1u);
}

}  // namespace model_view_tools_test
