/*
 * Checks what a ModelView draws, which texts it writes and how its viewpoint follows the document,
 * by painting small hand-built chunks through a renderer that records calls, draws and texts. Free
 * functions build the clouds, the mesh and the placement, while the fixture owns the recorder,
 * scene, workspace, chunk and view. A typical test fills the chunk's frame, calls makeView,
 * changes a switch, a product or a signal, and paints before it reads the recorder or the view's
 * drawer lists. Since paint empties the recorder first, the assertions describe the latest frame
 * alone.
 */
#include "gui/views/model/model_view.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include <QAction>
#include <QLocale>
#include <QObject>
#include <QSettings>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/products/dense_cloud.h"
#include "document/products/mesh_model.h"
#include "document/products/mesh_test_util.h"
#include "document/records/camera.h"
#include "document/records/chunk_transform.h"
#include "document/records/frame_base.h"
#include "document/records/sensor.h"
#include "document/temp_folder_test_util.h"
#include "document/tie_points/point_cloud.h"
#include "document/workspace.h"
#include "gui/shell/actions.h"
#include "gui/shell/scene.h"
#include "gui/views/model/testing/display_test_application.h"
#include "render/testing/recording_renderer.h"

namespace model_view_test {

using render_testing::RecordingRenderer;

// Writes the diagonal alone, so it relies on a default-constructed matrix4d being zero elsewhere.
matrix4d identity4() {
    matrix4d m;
    for (int i = 0; i < 4; ++i)
        m(i, i) = 1;
    return m;
}

// Tie points along x at 0, 1, ...; flags 1 valid, 3 valid and selected.
std::shared_ptr<PointCloud> tieCloud(const std::vector<uint32_t>& flags) {
    // The number of flags sets the number of points, and point i lies at (i, 0, 0). Three flags
    // therefore give a box from x = 0 to x = 2, which the photo view test uses as its target.
    auto cloud = std::make_shared<PointCloud>();
    auto tracks = std::make_shared<PointCloud::Tracks>();
    tracks->records().push_back({10, 20, 30});
    cloud->setTracks(tracks);
    auto points = std::make_shared<PointCloud::Points>();
    for (size_t i = 0; i < flags.size(); ++i)
        points->records().push_back({float(i), 0, 0, flags[i], 0});
    cloud->setPoints(points);
    // Runs after the points are in place so that the selected count agrees with their flags: {3,
    // 1, 1, 1} has to read as 4 points, 1 selected.
    cloud->updateSelection();
    return cloud;
}

// One octree root of side 8 at the origin with three points.
std::shared_ptr<DenseCloud> denseCloud() {
    // The point count is set apart from the stored points. InformationTexts makes use of that: it
    // raises the count to 12345 on a cloud holding three points and expects the larger number in
    // the text.
    const auto cloud = DenseCloud::create();
    cloud->setGrid({0, 0, 0}, {0.125, 0.125, 0.125}, 2);
    std::vector<DensePoint> points(3);
    for (size_t i = 0; i < points.size(); ++i) {
        points[i].x = uint8_t(10 * i);
        points[i].red = 200;
    }
    cloud->points() = points;
    cloud->insertNode("", 0, points.size());
    cloud->setPointCount(points.size());
    return cloud;
}

// Two triangles; colours and the first face's selection on request.
std::shared_ptr<MeshModel> meshModel(bool colours, bool selected) {
    // The four vertices are the corners of a unit square, split along the diagonal from vertex 0
    // to vertex 2. A call with selected set marks the first of the two faces, which is why the
    // statistics text expects a selection of 1.
    auto model = MeshModel::create();
    model->mesh().vertices = {mesh_test::vertex(0, 0, 0), mesh_test::vertex(1, 0, 0),
                              mesh_test::vertex(1, 1, 0), mesh_test::vertex(0, 1, 0)};
    model->mesh().faces = {mesh_test::face(0, 1, 2, selected ? kFaceSelected : 0), mesh_test::face(0, 2, 3)};
    model->setHasColours(colours);
    model->updateSelection();
    return model;
}

// Sets the three flags that together make a chunk count as placed and leaves the transform's
// values at their defaults. Without this a chunk is left out when the aligned chunks are shown.
void place(Chunk& chunk) {
    ChunkTransform t;
    t.rotationSet = t.translationSet = t.scaleSet = true;
    chunk.setTransform(t);
}

// A view over a workspace of one chunk with one frame, its settings in the test's folder, painted
// through a recording renderer at 200 x 200 pixels, orthographic over x, y in 0..8.
class ModelViewTest : public TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        // The application has to exist before a test builds a widget, and Qt applies a settings
        // path only to QSettings objects made after setPath. The store is then cleared, so a view
        // starts from defaults unless the test writes values.
        model_view_testing::displayApplication();
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           QString::fromStdString(dir_.string()));
        QSettings().clear();
        // The expected texts contain grouped numbers such as "1,234", so the locale is pinned
        // instead of being taken from the machine.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        workspace = Workspace::create();
        chunk = workspace->createChunk();
        // Guarantees an active frame without adding a second one, since an extra frame would
        // change the frame counter and the totals.
        if (chunk->frameCount() == 0)
            chunk->addFrame();
        workspace->setActiveChunk(chunk);
    }
    void TearDown() override {
        // The view goes first because it works on the scene, and its drawers must be gone before
        // the recorder, which is destroyed with the fixture.
        view.reset();
        scene.setWorkspace(nullptr);
        QLocale::setDefault(QLocale::c());
        TempFolderTest::TearDown();
    }
    void makeView() {
        view = std::make_unique<ModelView>(scene, nullptr, 0);
        // The unique_ptr owns the widget. If Qt also deleted it on close, it would be freed twice.
        view->setAttribute(Qt::WA_DeleteOnClose, false);
        // The workspace is attached once the view exists, and the viewpoint is set after that, so
        // a fit made in response to the new workspace cannot replace the one the tests count on.
        scene.setWorkspace(workspace);
        Viewpoint vp;
        vp.width = vp.height = 200;
        vp.coo = {4, 4, 0};
        // The scale is in units per pixel: 8 / 200 = 0.04. Centred on (4, 4), the 200 pixels then
        // span 0 to 8 along both axes.
        vp.mag = 8.0 / 200;
        view->setViewpoint(vp);
    }
    void paint() {
        // Emptied before the render, so counts and orders are those of one frame. Pointers that
        // windowText returned earlier are invalid from here on.
        recorder.calls.clear();
        recorder.draws.clear();
        recorder.texts.clear();
        view->render(recorder, 0);
    }
    std::vector<std::string> windowTexts() const {
        // Keeps the order in which the texts were written, because the tests compare the whole
        // list. World texts, such as camera labels, are left out.
        std::vector<std::string> texts;
        for (const auto& t : recorder.texts)
            if (!t.world && t.text.size() > 1)  // not the axes' letters
                texts.push_back(t.text);
        return texts;
    }
    const render_testing::RecordedText* windowText(const std::string& start) const {
        // A match needs the text to begin with the given string, and the first one wins. The
        // result points into recorder.texts, so it has to be read before the next paint; null
        // means that no such text was written.
        for (const auto& t : recorder.texts)
            if (!t.world && t.text.rfind(start, 0) == 0)
                return &t;
        return nullptr;
    }

    RecordingRenderer recorder;  // outlives the view's drawers
    Scene scene;
    std::shared_ptr<Workspace> workspace;
    std::shared_ptr<Chunk> chunk;
    std::unique_ptr<ModelView> view;
};

TEST_F(ModelViewTest, PointsAreDrawnBeforeDenseCloudsAcrossTheShownChunks) {
    // The active chunk (first in document order) shows its dense cloud, the second chunk has only
    // tie points: its points still come first.
    const auto second = workspace->createChunk();
    if (second->frameCount() == 0)
        second->addFrame();
    // Both chunks are placed, otherwise showing the aligned chunks would leave them out.
    place(*chunk);
    place(*second);
    chunk->frame()->setDenseCloud(denseCloud());
    // The active chunk holds tie points as well as a dense cloud. With dense colours requested it
    // should show the dense cloud alone, so the single point drawer expected below belongs to the
    // second chunk.
    chunk->frame()->setPointCloud(tieCloud({1, 1}));
    second->frame()->setPointCloud(tieCloud({1, 1, 1}));
    makeView();
    view->onShowChunks();
    view->onViewDenseColors();
    paint();
    ASSERT_EQ(view->pointRenderers().size(), 1u);
    ASSERT_EQ(view->denseRenderers().size(), 1u);
    EXPECT_TRUE(view->modelRenderers().empty());
    EXPECT_EQ(view->pointRenderers()[0]->pointCloud(), second->frame()->pointCloud());
    // The draws are reduced to a string of letters, P for those using the point drawer's vertex
    // buffer and D for those of the dense cloud, which come without one. Other draws, such as the
    // axes, leave no letter.
    std::string order;
    for (const auto& d : recorder.draws) {
        if (d.vbuffer && d.vbuffer == view->pointRenderers()[0]->vertexBuffer)
            order += 'P';
        else if (!d.vbuffer && d.vformat == 6 && d.type == 1)
            order += 'D';
    }
    // Both letters must be present first, as npos would make the comparison below meaningless. The
    // last P is then compared with the first D, so "PPD" passes and "PDP" fails.
    ASSERT_NE(order.find('P'), std::string::npos);
    ASSERT_NE(order.find('D'), std::string::npos);
    EXPECT_LT(order.rfind('P'), order.find('D')) << order;
    // Drawers are drawn after the clear and the view.
    EXPECT_EQ(recorder.calls.front(), "clear");

    // A chunk that is not placed stays out of the view of aligned chunks.
    second->resetTransform();
    // With the second chunk gone no point drawer is left, because the remaining chunk shows its
    // dense cloud.
    paint();
    EXPECT_TRUE(view->pointRenderers().empty());
    EXPECT_EQ(view->visibleChunkKeys(), (std::set<int32_t>{chunk->key()}));
}

TEST_F(ModelViewTest, SignalsClearTheFlagsOfTheMatchingDrawersOnly) {
    const auto cloud = tieCloud({1, 1});
    chunk->frame()->setPointCloud(cloud);
    const auto model = meshModel(true, false);
    chunk->frame()->setModel(model);
    // These two belong to no frame. Signals that name them must leave the flags of the shown
    // drawers alone.
    const auto other = tieCloud({1});
    const auto otherModel = meshModel(true, false);
    makeView();
    struct Case {
        const char* name;
        int category;
        std::function<void()> emitSignal;
        bool geometry, selection;
    };
    // The two booleans are the flag values expected after the signal, so true means left alone.
    // For a point cloud a selection signal clears one flag and a geometry signal the other, and a
    // null cloud addresses them all. For a model the change bits 1 and 2 clear both flags, while
    // bit 4 clears neither.
    const Case cases[] = {
        {"point selection", 0, [&] { Q_EMIT scene.pointCloudSelChanged(cloud.get()); }, true, false},
        {"point geometry", 0, [&] { Q_EMIT scene.pointCloudModified(cloud.get()); }, false, true},
        {"another cloud", 0, [&] { Q_EMIT scene.pointCloudSelChanged(other.get()); }, true, true},
        {"every cloud", 0, [&] { Q_EMIT scene.pointCloudModified(nullptr); }, false, true},
        {"face selection", 2, [&] { Q_EMIT scene.modelSelChanged(model.get()); }, true, false},
        {"model geometry", 2, [&] { Q_EMIT scene.modelModified(model.get(), 1); }, false, false},
        {"model textures", 2, [&] { Q_EMIT scene.modelModified(model.get(), 2); }, false, false},
        {"model metadata", 2, [&] { Q_EMIT scene.modelModified(model.get(), 4); }, true, true},
        {"another model", 2, [&] { Q_EMIT scene.modelSelChanged(otherModel.get()); }, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view->setViewCategory(c.category);
        // The drawer for the category just set is made while painting, so the list is read after
        // this call.
        paint();
        if (c.category == 0) {
            ASSERT_EQ(view->pointRenderers().size(), 1u);
            PointRenderer& d = *view->pointRenderers()[0];
            // Both flags are raised by hand, so a false seen afterwards can come from the signal
            // alone and not from the state the paint left behind.
            d.geometryValid = d.selectionValid = true;
            c.emitSignal();
            EXPECT_EQ(d.geometryValid, c.geometry);
            EXPECT_EQ(d.selectionValid, c.selection);
        } else {
            ASSERT_EQ(view->modelRenderers().size(), 1u);
            ModelRenderer& d = *view->modelRenderers()[0];
            d.valid = d.selectionValid = true;
            c.emitSignal();
            EXPECT_EQ(d.valid, c.geometry);
            EXPECT_EQ(d.selectionValid, c.selection);
        }
    }
}

TEST_F(ModelViewTest, AReplacedCloudGetsANewDrawerAndTheOldOneIsReleased) {
    chunk->frame()->setPointCloud(tieCloud({1, 1}));
    makeView();
    view->setViewCategory(0);
    paint();
    ASSERT_EQ(view->pointRenderers().size(), 1u);
    // Held weakly so that the test does not keep the drawer alive. Its expiry then proves that the
    // view dropped its own reference.
    std::weak_ptr<PointRenderer> old = view->pointRenderers()[0];
    paint();
    EXPECT_EQ(view->pointRenderers()[0], old.lock()) << "kept while its cloud is shown";

    const auto replacement = tieCloud({1, 1, 1});
    // No signal is emitted by the test here: the next paint has to find out that the frame holds
    // another cloud.
    chunk->frame()->setPointCloud(replacement);
    paint();
    EXPECT_TRUE(old.expired());
    ASSERT_EQ(view->pointRenderers().size(), 1u);
    EXPECT_EQ(view->pointRenderers()[0]->pointCloud(), replacement);
    // A change of display object frees the drawer too.
    chunk->frame()->setModel(meshModel(false, false));
    view->setViewCategory(2);
    paint();
    EXPECT_TRUE(view->pointRenderers().empty());
    EXPECT_EQ(view->modelRenderers().size(), 1u);
}

TEST_F(ModelViewTest, CameraLabelsAreLeftOutFromAHundredVisibleCameras) {
    const auto sensor = chunk->addSensor();
    // The limit counts cameras in view, not cameras in the chunk. The first case has 100 cameras
    // with 99 of them visible and still gets 99 labels, while 100 visible ones get none.
    const struct {
        int inView, outOfView;
        size_t labels;
    } cases[] = {{99, 1, 99}, {100, 0, 0}, {100, 3, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.inView << " in view, " << c.outOfView << " out of it");
        // The chunk is reused, so the cameras of the previous case have to go or they would be
        // counted again.
        chunk->removeCameras(chunk->cameraKeys());
        for (int i = 0; i < c.inView + c.outOfView; ++i) {
            const auto camera = chunk->addCamera();
            camera->setSensor(sensor);
            matrix4d pose = identity4();
            // Visible cameras run from x = 0.5 to 0.5 + 0.07 * 99 = 7.43, inside the 0 to 8 that
            // the viewport spans. The others start at x = 100 + i, far outside it.
            pose(0, 3) = i < c.inView ? 0.5 + 0.07 * i : 100 + i;
            pose(1, 3) = 4;
            camera->setTransform(pose);
        }
        // Made in the first round, when the cameras are already there, and kept for the later
        // ones.
        if (!view)
            makeView();
        paint();
        size_t labels = 0;
        // Camera labels are recorded as world texts, which sets them apart from the information
        // texts and the axes' letters.
        for (const auto& t : recorder.texts)
            labels += t.world ? 1 : 0;
        EXPECT_EQ(labels, c.labels);
    }
}

TEST_F(ModelViewTest, InformationTexts) {
    chunk->frame()->setPointCloud(tieCloud(std::vector<uint32_t>(1234, 1)));
    makeView();
    view->setViewCategory(0);
    paint();
    EXPECT_EQ(windowTexts(), (std::vector<std::string>{"Perspective 30\u00b0", "1,234 points"}));
    // These pointers refer to the recorder's current texts and are used up before the next paint.
    const auto* projection = windowText("Perspective");
    ASSERT_NE(projection, nullptr);
    EXPECT_EQ(projection->x, 10);
    EXPECT_EQ(projection->y, 180);
    EXPECT_EQ(projection->color.blue, 255);
    EXPECT_EQ(projection->color.red, 0);
    EXPECT_EQ(windowText("1,234")->y, 10);

    // The switch turns the default perspective into an orthographic view. Setting a non-zero fov
    // below brings the perspective back, and the fraction shows in 12.5 although 30 is written
    // without decimals.
    view->onViewPerspOrtho();
    paint();
    EXPECT_NE(windowText("Orthographic"), nullptr);
    Viewpoint vp = view->viewpoint();
    vp.fov = 12.5;
    view->setViewpoint(vp);
    paint();
    EXPECT_NE(windowText("Perspective 12.5\u00b0"), nullptr);

    // Five frames, the second active, with selected points in two of them.
    chunk->frame()->setPointCloud(tieCloud({1, 3, 3}));
    for (int i = 0; i < 4; ++i)
        chunk->addFrame();
    // Frame indices start at 0 while the counter starts at 1, so index 1 among five frames reads
    // "Frame 2/5".
    chunk->setActiveFrame(1);
    chunk->frame()->setPointCloud(tieCloud({3, 1, 1, 1}));
    paint();
    // The active frame has 4 points with 1 selected and the first frame has 3 with 2 selected,
    // which makes 7 and 3 in total. Frames without a cloud add nothing.
    EXPECT_NE(windowText("4 points, 1 selected (7 points, 3 selected total)"), nullptr);
    const auto* counter = windowText("Frame ");
    ASSERT_NE(counter, nullptr);
    EXPECT_EQ(counter->text, "Frame 2/5");
    // Half of the 200 pixel width, at the same height as the projection text.
    EXPECT_EQ(counter->x, 100);
    EXPECT_EQ(counter->y, 180);

    // Model and dense statistics of the active frame.
    chunk->frame()->setModel(meshModel(true, true));
    view->setViewCategory(2);
    paint();
    EXPECT_NE(windowText("faces: 2 vertices: 4 selection: 1"), nullptr);
    const auto dense = denseCloud();
    // Larger than the three stored points, so the text must come from the cloud's count, with
    // digits grouped.
    dense->setPointCount(12345);
    chunk->frame()->setDenseCloud(dense);
    view->setViewCategory(1);
    paint();
    EXPECT_NE(windowText("points: 12,345"), nullptr);
    // A frame without the object shows no statistics for it.
    chunk->setActiveFrame(2);
    view->setViewCategory(0);
    paint();
    EXPECT_NE(windowText("0 points (7 points, 3 selected total)"), nullptr);
    // Without information nothing is written.
    view->onShowInfo();
    paint();
    EXPECT_TRUE(windowTexts().empty());
}

TEST_F(ModelViewTest, AMissingObjectFallsBackWhileTheRequestStays) {
    Actions actions;
    QObject owner;
    actions.setupActions(&owner);
    chunk->frame()->setPointCloud(tieCloud({1}));
    chunk->frame()->setDenseCloud(denseCloud());
    makeView();
    view->attachActions(actions);
    // Goes through the action instead of calling the view, so the connection made by attachActions
    // is tested as well.
    actions.actViewDenseColors->trigger();
    EXPECT_EQ(view->displayCategory(), 1);
    EXPECT_TRUE(actions.actViewDenseColors->isChecked());

    chunk->frame()->setDenseCloud(nullptr);
    // After the removal viewCategory still holds the request, 1, while displayCategory falls back
    // to the tie points, 0. The checked action follows what is displayed and not what was asked
    // for.
    Q_EMIT scene.frameModified(chunk->frame().get(), Frame::DenseCloudChanged);
    EXPECT_EQ(view->viewCategory(), 1);
    EXPECT_EQ(view->displayCategory(), 0);
    EXPECT_TRUE(actions.actViewPoints->isChecked());
    EXPECT_FALSE(actions.actViewDenseColors->isEnabled());
    EXPECT_FALSE(actions.actViewDenseClasses->isEnabled());
    paint();
    EXPECT_EQ(view->pointRenderers().size(), 1u);

    chunk->frame()->setDenseCloud(denseCloud());
    Q_EMIT scene.frameModified(chunk->frame().get(), Frame::DenseCloudChanged);
    // The request was kept, so the view returns to the dense cloud without a new command once the
    // frame has one again.
    EXPECT_EQ(view->displayCategory(), 1);
    EXPECT_TRUE(actions.actViewDenseColors->isChecked());

    // "Textured" on a model without texture pages: vertex colours check "Shaded", none "Solid".
    const struct {
        bool colours;
        QAction* checked;
        int drawerMode;
        bool vertexColours;
    } models[] = {{true, actions.actViewShaded, 1, true}, {false, actions.actViewSolid, 2, false}};
    for (const auto& m : models) {
        SCOPED_TRACE(m.colours ? "vertex colours" : "no colours");
        chunk->frame()->setModel(meshModel(m.colours, false));
        Q_EMIT scene.frameModified(chunk->frame().get(), Frame::ModelChanged);
        // The same request is made for both models. What differs is the fallback: with vertex
        // colours the drawer gets mode 1 and uses them, without them it gets mode 2.
        view->onViewTextured();
        EXPECT_FALSE(actions.actViewTextured->isEnabled());
        EXPECT_FALSE(actions.actViewTextured->isChecked());
        EXPECT_TRUE(m.checked->isChecked());
        paint();
        ASSERT_EQ(view->modelRenderers().size(), 1u);
        EXPECT_EQ(view->modelRenderers()[0]->mode, m.drawerMode);
        EXPECT_EQ(view->modelRenderers()[0]->useVertexColors, m.vertexColours);
    }
    // One chunk: "Show Aligned Chunks" is off and unchecked, whatever the switch says.
    actions.actShowChunks->trigger();
    EXPECT_FALSE(actions.actShowChunks->isEnabled());
    EXPECT_FALSE(actions.actShowChunks->isChecked());
}

TEST_F(ModelViewTest, SettingsAreReadOnceAtConstruction) {
    // The colour is read as an unsigned number: 4294967295 is the largest 32-bit value and would
    // not fit a signed int. A text that is no number, or a missing key, gives 0x808080. For the
    // buffers both "1" and "true" mean on, and a missing key means off.
    const struct {
        const char* background;
        const char* vbo;
        bool showModel;
        unsigned colour;
        bool useVbo;
        int category;
    } cases[] = {
        {"255", "1", false, 255u, true, 0},
        {"4294967295", "0", true, 4294967295u, false, 2},
        {"red", "true", true, 0x808080u, true, 2},
        {nullptr, nullptr, true, 0x808080u, false, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.background ? c.background : "defaults");
        // Clears what the previous round wrote, including the values changed after its view was
        // built. In the last case the background and buffer keys then really are absent.
        QSettings().clear();
        if (c.background)
            QSettings().setValue("main/background_color", QString::fromLatin1(c.background));
        if (c.vbo)
            QSettings().setValue("main/enable_vbo", QString::fromLatin1(c.vbo));
        QSettings().setValue("main/show_model", c.showModel);
        // Stereo is set to the opposite of the model switch, so both of its values are covered
        // without another column.
        QSettings().setValue("main/stereo_enable", !c.showModel);
        QSettings().setValue("main/stereo_base", c.showModel ? "1.5" : "3");
        makeView();
        EXPECT_EQ(view->stereoEnabled(), !c.showModel);
        EXPECT_EQ(view->stereoBase(), c.showModel ? 1.5 : 3);
        EXPECT_EQ(view->backgroundColor(), c.colour);
        EXPECT_EQ(view->useVbo(), c.useVbo);
        EXPECT_EQ(view->viewCategory(), c.category);
        // Changed behind the view's back. The paint that follows must still use the values read by
        // the constructor.
        QSettings().setValue("main/background_color", "1");
        QSettings().setValue("main/show_model", !c.showModel);
        paint();
        EXPECT_EQ(view->backgroundColor(), c.colour);
        EXPECT_EQ(view->viewCategory(), c.category);
    }
}

TEST_F(ModelViewTest, ResetViewFitsTheCamerasAndAPhotoViewNeedsATarget) {
    const auto camera = chunk->addCamera();
    matrix4d pose = identity4();
    pose(0, 3) = 2, pose(1, 3) = 3, pose(2, 3) = -10;  // looking along +z at the origin
    camera->setTransform(pose);
    makeView();
    view->resetView();
    EXPECT_EQ(view->viewpoint().coo, (vector3d{2, 3, -10}));
    // A lone camera has no extent to fit, yet the scale stays finite: 4 units across 200 pixels,
    // or 0.02 per pixel.
    EXPECT_DOUBLE_EQ(view->viewpoint().mag, 4.0 / 200);

    // A camera moved to x refits the view on a new transform or a replaced product only.
    const struct {
        std::function<void()> emitSignal;
        bool refits;
    } signals_[] = {
        {[&] { Q_EMIT scene.chunkModified(chunk.get(), Chunk::RegionChanged); }, false},
        {[&] { Q_EMIT scene.workspaceModified(workspace.get(), Workspace::ActiveChunkChanged); }, false},
        {[&] { Q_EMIT scene.frameModified(chunk->frame().get(), Frame::DepthMapsChanged); }, false},
        {[&] { Q_EMIT scene.chunkModified(chunk.get(), Chunk::TransformChanged); }, true},
        {[&] { Q_EMIT scene.frameModified(chunk->frame().get(), Frame::PointCloudChanged); }, true},
        {[&] { Q_EMIT scene.frameModified(chunk->frame().get(), Frame::DenseCloudChanged); }, true},
        {[&] { Q_EMIT scene.frameModified(chunk->frame().get(), Frame::ModelChanged); }, true},
    };
    // The camera moves by 4 before each signal. At x = 6, 10 and 14 the first three signals leave
    // the view at 2; the fourth must bring it to 18, and the rest to 22, 26 and 30.
    double x = 2;
    for (const auto& s : signals_) {
        // Read before the camera moves, so a refit caused by the move alone would also fail the
        // comparison.
        const double before = view->viewpoint().coo.x;
        x += 4;
        pose(0, 3) = x;
        camera->setTransform(pose);
        s.emitSignal();
        EXPECT_EQ(view->viewpoint().coo.x, s.refits ? x : before);
    }
    // Puts the camera back at x = 2, where the eye is expected in the checks below.
    pose(0, 3) = 2;
    camera->setTransform(pose);

    // No model and no tie points: nothing to orbit about, the view stays.
    const Viewpoint before = view->viewpoint();
    view->resetViewpoint(camera);
    EXPECT_EQ(view->viewpoint().coo, before.coo);
    EXPECT_EQ(view->viewpoint().mag, before.mag);

    // With a target the view's eye sits on the camera, looking along its axis, at any fov.
    chunk->frame()->setPointCloud(tieCloud({1, 1, 1}));  // the box about (1, 0, 0)
    // A fov of 0 is the orthographic case. The eye has to sit on the camera there too, although no
    // perspective depends on it.
    for (double fov : {30.0, 0.0}) {
        Viewpoint vp = view->viewpoint();
        vp.fov = fov;
        view->setViewpoint(vp);
        view->resetViewpoint(camera);
        const Viewpoint after = view->viewpoint();
        const vector3d eye = after.center();
        EXPECT_NEAR(eye.x, 2, 1e-9);
        EXPECT_NEAR(eye.y, 3, 1e-9);
        EXPECT_NEAR(eye.z, -10, 1e-9);
        EXPECT_NEAR(after.rot(2, 2), -1, 1e-12);  // the view's z points back, against the photo's
    }
}

}  // namespace model_view_test

namespace model_view_test {

TEST_F(ModelViewTest, AnEmptyDocumentShowsOnlyTheProjectionAxesAndTrackball) {
    // Replaces the fixture's workspace before the view is made, so the scene has no chunk at all.
    workspace = Workspace::create();
    makeView();
    paint();
    EXPECT_EQ(windowTexts(), (std::vector<std::string>{"Perspective 30\u00b0"}));
    EXPECT_TRUE(view->pointRenderers().empty());
    EXPECT_EQ(recorder.calls.front(), "clear");
    EXPECT_FALSE(recorder.draws.empty());  // the axes and the trackball
    // With the information and the trackball both switched off, the axes and their letters
    // disappear as well, which is why draws and texts are expected to be empty.
    view->onShowInfo();
    view->onShowTrackball();
    paint();
    EXPECT_TRUE(recorder.draws.empty());
    EXPECT_TRUE(recorder.texts.empty());
    // Without a workspace nothing at all is drawn, not even the background.
    scene.setWorkspace(nullptr);
    paint();
    EXPECT_TRUE(recorder.calls.empty());
}

TEST_F(ModelViewTest, PerspectiveEyesConvergeOnTheCentreOfOrbit) {
    makeView();
    view->setStereoBase(2);
    Viewpoint vp = view->viewpoint();
    // Away from the world origin, so eyes converging on the origin instead of the centre of orbit
    // would fail the test.
    vp.coo = {1, 2, 3};
    view->setViewpoint(vp);
    // A point between the centre of orbit and the eye.
    const vector3d nearer =
        vp.coo + 0.5 * vp.focusDistance() * vector3d{vp.rot(0, 2), vp.rot(1, 2), vp.rot(2, 2)};
    // Filled in the order of the loop: index 0 is the mono view, 1 the left eye and 2 the right.
    // The sampled point lies half the focus distance from the centre towards the eye.
    std::vector<double> nearerX;
    for (int eye : {0, 1, 2}) {
        SCOPED_TRACE(eye);
        const ViewProjection eyeView = view->viewProjection(eye);
        const vector3d centre = eyeView.project(vp.coo);
        // The middle of the 200 pixel viewport. The centre of orbit has to land there for all
        // three eyes, at a depth strictly between the near and far limits.
        EXPECT_NEAR(centre.x, 100, 1e-9);
        EXPECT_NEAR(centre.y, 100, 1e-9);
        EXPECT_GT(centre.z, 0);
        EXPECT_LT(centre.z, 1);
        nearerX.push_back(eyeView.project(nearer).x);
    }
    // Crossed parallax in front of the centre: the left eye sees the point further right.
    EXPECT_NEAR(nearerX[0], 100, 1e-9);
    // The half pixel margin makes sure that there is a real separation and not just rounding. The
    // check after the next one asks for equal shifts on both sides.
    EXPECT_GT(nearerX[1], 100.5);
    EXPECT_LT(nearerX[2], 99.5);
    EXPECT_NEAR(nearerX[1] - 100, 100 - nearerX[2], 1e-9);
    // Orthographic: the mono view still centres on the orbit point, the eyes stand symmetric.
    vp.fov = 0;
    view->setViewpoint(vp);
    EXPECT_NEAR(view->viewProjection(0).project(vp.coo).x, 100, 1e-9);
    EXPECT_NEAR(view->viewProjection(1).project(vp.coo).x - 100,
                100 - view->viewProjection(2).project(vp.coo).x, 1e-9);
}

}  // namespace model_view_test
