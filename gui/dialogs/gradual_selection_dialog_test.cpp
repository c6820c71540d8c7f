/*
 * Drives the point and mesh selection dialogs through their own widgets over small scenes built in
 * memory, then reads the selection bits back from the cloud or mesh. CloudChunk and MeshChunk own
 * the workspace a dialog works on, and StoredLevel fixes the slider level it opens with. A test
 * sets the stored level and fills the scene before it constructs the dialog, because construction
 * already computes the values and applies the level. Later slider moves, typed levels, accept and
 * reject are checked against lists worked out by hand. Settings, the cloud's selection signal and
 * the OpenMP thread count outlive a single test, so tests that change them put them back or
 * disconnect.
 */
#include "gui/dialogs/gradual_selection_dialog.h"

#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <QSlider>

#include "camera/calibration.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/products/mesh_model.h"
#include "document/records/camera.h"
#include "document/records/frame_base.h"
#include "document/records/sensor.h"
#include "document/tie_points/point_cloud.h"
#include "document/workspace.h"
#include "gui/dialogs/processing_dialogs_test_util.h"
#include "gui/shell/shell_test_application.h"

namespace gradual_selection_dialog_test {

using processing_dialogs_test::expectScreenshot;

// A workspace whose active chunk has `frames` frames sharing three cameras at x = 0, 1, 2 that
// look along +z (1000 x 800 pixels, f = 1000), each frame with an empty cloud.
struct CloudChunk {
    // The member initializer of workspace has already run here, so the body can create the chunk
    // at once. Sensor and cameras live in the chunk's frame base and are made once, while clouds
    // are made per frame.
    explicit CloudChunk(int frames = 1) {
        chunk = workspace->createChunk();
        workspace->setActiveChunk(chunk);
        // Counts up to the wanted number instead of adding that many, so a frame the new chunk may
        // already have is included.
        while (int(chunk->frames().size()) < frames)
            chunk->addFrame();
        const std::shared_ptr<FrameBase> base = chunk->frameBase();
        sensor = base->addSensorWithKey(0);
        sensor->setResolution(1000, 800);
        Calibration c = initCalibration(Calibration::Frame, 1000, 800);
        c.fx = c.fy = 1000;
        c.cx = 500;
        c.cy = 400;
        sensor->setUserCalibration(c);
        // Keys 0 to 2 also serve as indexes into the projection lists in setPoints, so they must
        // stay consecutive from 0.
        for (int key = 0; key < 3; ++key) {
            const auto camera = base->addCameraWithKey(key);
            camera->setSensor(sensor);
            matrix4d T;
            T(0, 0) = T(1, 1) = T(2, 2) = T(3, 3) = 1;
            // The key is the camera's x position, which puts neighbouring cameras one unit apart
            // and gives points seen by two of them a real angle between their rays.
            T(0, 3) = key;
            camera->setTransform(T);
        }
        // Each frame needs its own camera entries for the shared base cameras, and a cloud object,
        // because setPoints fills the existing cloud and does not create one.
        for (const std::shared_ptr<Frame>& frame : chunk->frames()) {
            for (int key = 0; key < 3; ++key)
                frame->createCamera(base->camera(key));
            frame->setPointCloud(std::make_shared<PointCloud>());
        }
    }

    // Gives the error-free pixel of a point, using the same calibration and transform the chunk
    // holds. setPoints adds its offset to this, so the offset alone decides the reprojection
    // error.
    ImagePoint pixelOf(int key, const PointCloud::Point& p) const {
        ImagePoint pixel;
        chunk->frameBase()->camera(key)->project({p.x, p.y, p.z, 1.0}, pixel);
        return pixel;
    }

    // Main points of frame f, each seen by the cameras of its row with the pixel offset along x.
    struct Seen {
        PointCloud::Point point;
        std::vector<int> cameras;
        double offset;
    };
    // Replaces the tracks, points and projections of one frame's cloud. Point i gets track i, and
    // every projection of it carries that number, which is the only link between the two. A row
    // without cameras still gets its point and track but no projection.
    void setPoints(std::size_t f, const std::vector<Seen>& seen) {
        const std::shared_ptr<PointCloud> cloud = chunk->frames()[f]->pointCloud();
        auto points = std::make_shared<PointCloud::Points>();
        std::vector<std::shared_ptr<PointCloud::Projections>> projections(3);
        // Every camera gets a list, if only an empty one, since all three are handed to the cloud
        // below.
        for (auto& p : projections)
            p = std::make_shared<PointCloud::Projections>();
        auto tracks = std::make_shared<PointCloud::Tracks>();
        for (std::size_t i = 0; i < seen.size(); ++i) {
            PointCloud::Point p = seen[i].point;
            p.track = std::uint32_t(i);
            points->records().push_back(p);
            tracks->records().push_back({0, 0, 0});
            for (std::size_t k = 0; k < seen[i].cameras.size(); ++k) {
                const int key = seen[i].cameras[k];
                const ImagePoint pixel = pixelOf(key, p);
                // Only the first camera carries the offset, so it is the point's largest error.
                const double dx = k == 0 ? seen[i].offset : 0.0;
                // The shift is along x only, so its length is the error in pixels: an offset of
                // 1.8 gives an error of 1.8. Pixels are stored as float, which is why the tests
                // compare errors with a tolerance of 1e-3.
                projections[std::size_t(key)]->records().push_back(
                    {float(pixel.u + dx), float(pixel.v), p.track});
            }
        }
        cloud->setTracks(tracks);
        cloud->setPoints(points);
        for (int key = 0; key < 3; ++key)
            cloud->setProjections(key, projections[std::size_t(key)]);
    }

    // Reads the main points only, in stored order; points of a camera group have to be checked
    // separately.
    std::vector<bool> selected(std::size_t f) const {
        std::vector<bool> result;
        for (const auto& p : chunk->frames()[f]->pointCloud()->points()->records())
            result.push_back((p.flags & PointCloud::Selected) != 0);
        return result;
    }

    std::shared_ptr<Workspace> workspace = Workspace::create();
    std::shared_ptr<Chunk> chunk;
    std::shared_ptr<Sensor> sensor;
};

// The flags argument replaces the default and is not added to it, so passing Selected alone makes
// a point that is selected but not valid.
PointCloud::Point at(float x, float y, float z, std::uint32_t flags = PointCloud::Valid) {
    PointCloud::Point p;
    p.x = x;
    p.y = y;
    p.z = z;
    p.flags = flags;
    return p;
}

// Ten valid points with largest errors 0.5, 1.5, ..., 9.5 pixels, an invalid one with 50, and a
// valid one no aligned camera sees.
std::vector<CloudChunk::Seen> errorPoints() {
    std::vector<CloudChunk::Seen> seen;
    // Index i has error i + 0.5, so an expected list can be read straight off a level: above 6.65
    // are indexes 7, 8 and 9. The invalid point follows at index 10 and the unseen one at 11.
    for (int i = 0; i < 10; ++i)
        seen.push_back({at(float(i) * 0.1f, 0.2f, 10), {0, 1, 2}, i + 0.5});
    seen.push_back({at(0.3f, 0.3f, 10, PointCloud::Selected), {0, 1}, 50.0});
    seen.push_back({at(0.4f, 0.4f, 10), {}, 0.0});
    return seen;
}

// Holds a settings key at a given value for the length of a scope. An invalid QVariant removes the
// key, so the dialog falls back to its default level. The destructor removes the key and does not
// bring back an earlier value. Declare it before the dialog, which reads the level while it is
// constructed.
struct StoredLevel {
    StoredLevel(const char* key, QVariant value) : key(key) {
        if (value.isValid())
            QSettings().setValue(key, value);
        else
            QSettings().remove(key);
    }
    ~StoredLevel() { QSettings().remove(key); }
    QString key;
};

TEST(SelectPointsDialog, FormAndReprojectionErrorLevels) {
    // Qt needs the application object before the first widget is created.
    shell_test::application();
    const StoredLevel stored("main/select_points_level", QVariant());
    CloudChunk scene;
    scene.setPoints(0, errorPoints());
    SelectPointsDialog dialog(scene.workspace);
    EXPECT_EQ(dialog.objectName(), "GradualSelectionDialog");
    EXPECT_EQ(dialog.windowTitle(), "Gradual Selection");
    EXPECT_EQ(dialog.size(), QSize(347, 162));
    ASSERT_EQ(dialog.comboCriterion->count(), 3);
    EXPECT_EQ(dialog.comboCriterion->itemText(1), "Reconstruction uncertainty");
    EXPECT_EQ(dialog.comboCriterion->itemData(2).toInt(), 2);

    // Opened at the default 30: errors above 0.7 x 9.5 = 6.65, and the invalid point untouched.
    EXPECT_EQ(dialog.sliderLevel->value(), 30);
    // The invalid and the unseen point have entries too, which keeps the list aligned with the
    // points. The invalid one does not stretch the scale: it starts at 9.5, not 50.
    ASSERT_EQ(dialog.values.size(), 12u);
    EXPECT_NEAR(dialog.scaleStart, 9.5, 1e-3);
    EXPECT_EQ(dialog.scaleEnd, 0);
    EXPECT_EQ(dialog.labelMin->text(), "9.5");
    EXPECT_EQ(dialog.labelMax->text(), "0.0");
    EXPECT_EQ(dialog.editLevel->text(), "6.65");
    const std::vector<bool> at30 = {false, false, false, false, false, false,
                                    false, true,  true,  true,  true,  false};
    EXPECT_EQ(scene.selected(0), at30);

    // Position p stands for the level 9.5 x (1 - p / 100), and only larger errors are selected. At
    // 0 the level is 9.5 and even the largest valid error stays out; at 90 it is 0.95 and only the
    // 0.5 point stays out; at 100 it is 0 and the unseen point still stays out. Index 10 is true
    // throughout because the invalid point keeps the bit it was built with.
    const struct {
        int position;
        std::vector<bool> selected;
    } cases[] = {
        {0, {false, false, false, false, false, false, false, false, false, false, true, false}},
        {100, {true, true, true, true, true, true, true, true, true, true, true, false}},
        {90, {false, true, true, true, true, true, true, true, true, true, true, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.position);
        dialog.sliderLevel->setValue(c.position);
        EXPECT_EQ(scene.selected(0), c.selected);
    }

    // Typed levels go through a slider position: above the largest value clamps to 0, 0 to 100.
    const struct {
        const char* text;
        int position;
    } typed[] = {{"20", 0}, {"0", 100}, {"4.7", 50}, {"x", 100}};
    // 4.7 lies (9.5 - 4.7) / 9.5 = 50.5 % along the scale, and the fraction is dropped to give 50.
    // Text that is no number acts like 0, which is the far end of this scale.
    for (const auto& t : typed) {
        SCOPED_TRACE(t.text);
        dialog.editLevel->setText(t.text);
        // QLineEdit::setText does not emit textEdited, so the signal is sent by hand to act as a
        // user's typing.
        Q_EMIT dialog.editLevel->textEdited(t.text);
        EXPECT_EQ(dialog.sliderLevel->value(), t.position);
        // Moving the slider must not write its own level back: after "20" the slider is at 0,
        // whose level is 9.5, yet the field still reads 20.
        EXPECT_EQ(dialog.editLevel->text(), t.text);
    }
}

TEST(SelectPointsDialog, UncertaintyAndImageCount) {
    shell_test::application();
    const StoredLevel stored("main/select_points_level", 30);
    CloudChunk scene;
    scene.setPoints(0, {{at(0.5f, 0.1f, 5), {0, 1, 2}, 0},
                        {at(0.5f, 0.1f, 5), {1}, 0},
                        {at(0.5f, 0.1f, 5), {0, 2}, 0},
                        {at(0.5f, 0.1f, 5), {}, 0}});
    // Camera 2 and 0 belong to a group with direction points of their own.
    const std::shared_ptr<CameraGroup> group = scene.chunk->addCameraGroup();
    scene.chunk->frameBase()->camera(0)->setGroup(group);
    scene.chunk->frameBase()->camera(2)->setGroup(group);
    const std::shared_ptr<PointCloud> cloud = scene.chunk->frame()->pointCloud();
    auto groupPoints = std::make_shared<PointCloud::Points>();
    groupPoints->records().push_back(at(0, 0, 1));
    // Shares track 0 with the first main point, whose projections are in all three cameras. Only
    // cameras 0 and 2 are in the group, so this point counts 2 images where the main point counts
    // 3.
    groupPoints->records().back().track = 0;
    cloud->setGroupPoints(group->key(), groupPoints);

    SelectPointsDialog dialog(scene.workspace);
    dialog.comboCriterion->setCurrentIndex(1);
    // Four main points come first, then the group point at index 4.
    ASSERT_EQ(dialog.values.size(), 5u);
    // Several rays give a finite value between the limits. A single ray leaves the depth open and
    // gets the cap of 1000, which also sets the start of the scale; no ray at all gives NaN.
    EXPECT_GT(dialog.values[0], 1.0);
    EXPECT_LT(dialog.values[0], 1000.0);
    EXPECT_EQ(dialog.values[1], 1000.0);
    EXPECT_LT(dialog.values[2], 1000.0);
    EXPECT_TRUE(std::isnan(dialog.values[3]));
    EXPECT_EQ(dialog.values[4], 1.0);
    EXPECT_EQ(dialog.scaleStart, 1000.0);
    dialog.sliderLevel->setValue(100);
    // The point without projections (NaN) is never selected.
    EXPECT_EQ(scene.selected(0), (std::vector<bool>{true, true, true, false}));
    EXPECT_TRUE(cloud->groupPoints(group->key())->records()[0].flags & PointCloud::Selected);

    // The slider goes to 0 before the switch, so the new range of 2 to 3 leaves it at its lower
    // end and not at its upper one.
    dialog.sliderLevel->setValue(0);
    dialog.comboCriterion->setCurrentIndex(2);
    EXPECT_EQ(dialog.sliderLevel->minimum(), 2);
    EXPECT_EQ(dialog.sliderLevel->maximum(), 3);
    EXPECT_EQ(dialog.sliderLevel->value(), 2);
    EXPECT_EQ(dialog.labelMin->text(), "2");
    EXPECT_EQ(dialog.labelMax->text(), "3");
    EXPECT_EQ(dialog.imageCounts, (std::vector<int>{3, 1, 2, 0, 2}));
    // This criterion selects points with at most as many images as the level, the opposite
    // direction to the other two. At 2 the counts 1, 2 and 0 are in and 3 is out, so the point
    // that was NaN before is now selected.
    EXPECT_EQ(scene.selected(0), (std::vector<bool>{false, true, true, true}));
    dialog.sliderLevel->setValue(3);
    EXPECT_EQ(scene.selected(0), (std::vector<bool>{true, true, true, true}));
    dialog.editLevel->setText("9");
    Q_EMIT dialog.editLevel->textEdited("9");
    EXPECT_EQ(dialog.sliderLevel->value(), 3);
    expectScreenshot(dialog, "select_points_dialog.png");
}

TEST(SelectPointsDialog, FramesOkAndCancel) {
    shell_test::application();
    for (const bool ok : {true, false}) {
        SCOPED_TRACE(ok);
        const StoredLevel stored("main/select_points_level", 50);
        CloudChunk scene(2);
        // The second frame's values follow the first's in one running list.
        scene.setPoints(0, {{at(0, 0, 10), {0, 1}, 1.0}, {at(0, 0, 10), {0, 1}, 1.8}});
        scene.setPoints(1, {{at(0, 0, 10), {0, 1}, 4.0}, {at(0, 0, 10), {0, 1}, 3.0}});
        int changes = 0;
        const PointCloud* second = scene.chunk->frames()[1]->pointCloud().get();
        // The signal is shared by all clouds, so the handler counts only those sent for the second
        // frame's cloud. One is expected from opening the dialog and one from the slider move.
        sigslot::connection counting =
            PointCloud::selChanged.connect([&](PointCloud* c) { changes += c == second; });
        SelectPointsDialog dialog(scene.workspace);
        EXPECT_EQ(changes, 1);
        ASSERT_EQ(dialog.values.size(), 4u);
        EXPECT_NEAR(dialog.values[2], 4.0, 1e-3);
        // Level 50: 2 pixels; 60: 1.6.
        EXPECT_EQ(scene.selected(0), (std::vector<bool>{false, false}));
        EXPECT_EQ(scene.selected(1), (std::vector<bool>{true, true}));
        dialog.sliderLevel->setValue(60);
        EXPECT_EQ(changes, 2);
        EXPECT_EQ(scene.selected(0), (std::vector<bool>{false, true}));
        if (ok) {
            dialog.accept();
            EXPECT_EQ(QSettings().value("main/select_points_level").toInt(), 60);
            EXPECT_EQ(scene.selected(1), (std::vector<bool>{true, true}));
        } else {
            dialog.reject();
            EXPECT_EQ(QSettings().value("main/select_points_level").toInt(), 50);
            EXPECT_EQ(scene.selected(0), (std::vector<bool>{false, false}));
            EXPECT_EQ(scene.selected(1), (std::vector<bool>{false, false}));
        }
        // The signal outlives this pass of the loop, while the handler refers to local variables
        // that end with it.
        counting.disconnect();
    }
}

// ---- Mesh components ----

// Strips of triangles (face i joins vertices i, i + 1, i + 2 of its strip), one per size, apart.
std::shared_ptr<MeshModel> strips(const std::vector<int>& sizes) {
    auto model = MeshModel::create();
    Mesh& mesh = model->mesh();
    for (std::size_t s = 0; s < sizes.size(); ++s) {
        const std::int32_t first = std::int32_t(mesh.vertices.size());
        for (int v = 0; v < sizes[s] + 2; ++v) {
            MeshVertex vertex;
            vertex.x = float(v);
            vertex.y = float(v % 2);
            vertex.z = float(10 * s);
            mesh.vertices.push_back(vertex);
        }
        for (int f = 0; f < sizes[s]; ++f) {
            MeshFace face;
            face.vertices[0] = first + f;
            face.vertices[1] = first + f + 1;
            face.vertices[2] = first + f + 2;
            mesh.faces.push_back(face);
        }
    }
    return model;
}

struct MeshChunk {
    explicit MeshChunk(const std::shared_ptr<MeshModel>& mesh) : model(mesh) {
        chunk = workspace->createChunk();
        workspace->setActiveChunk(chunk);
        chunk->frame()->setModel(model);
    }
    std::vector<bool> selected() const {
        std::vector<bool> result;
        for (const MeshFace& f : model->mesh().faces)
            result.push_back((f.flags & kFaceSelected) != 0);
        return result;
    }
    std::shared_ptr<Workspace> workspace = Workspace::create();
    std::shared_ptr<Chunk> chunk;
    std::shared_ptr<MeshModel> model;
};

// Writes out an expected list from run lengths: {70, false}, {10, true} becomes 70 times false,
// then 10 times true, in face order.
std::vector<bool> runs(const std::vector<std::pair<int, bool>>& parts) {
    std::vector<bool> result;
    for (const auto& [count, on] : parts)
        result.insert(result.end(), std::size_t(count), on);
    return result;
}

TEST(SelectComponentsDialog, ComponentShares) {
    shell_test::application();
    const StoredLevel stored("main/select_components_level", QVariant());
    // 70, 10 and 20 faces; then two equal parts of 5, the first-numbered one first.
    MeshChunk scene(strips({70, 10, 20}));
    SelectComponentsDialog dialog(scene.workspace);
    EXPECT_EQ(dialog.objectName(), "GradualSelectionDialog");
    EXPECT_EQ(dialog.labelMin->text(), "0%");
    EXPECT_EQ(dialog.labelMax->text(), "100%");
    EXPECT_EQ(dialog.sliderLevel->value(), 30);
    EXPECT_EQ(dialog.maxValue, 100.0f);
    // Components are added up from the smallest: 10 faces reach 10, 20 more reach 30, and 70 more
    // reach 100. Every face of a component has the same running count, so a component is selected
    // as a whole once the level reaches that count.
    EXPECT_EQ(scene.selected(), runs({{70, false}, {10, true}, {20, true}}));
    const struct {
        int position;
        std::vector<bool> selected;
    } cases[] = {
        {29, runs({{70, false}, {10, true}, {20, false}})},
        {9, runs({{100, false}})},
        {99, runs({{70, false}, {30, true}})},
        {100, runs({{100, true}})},
    };
    // At 29 the 20-face strip, with its running count of 30, is just out of reach. At 99 the
    // largest strip is still missing, and at 9 even the smallest is.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.position);
        dialog.sliderLevel->setValue(c.position);
        EXPECT_EQ(scene.selected(), c.selected);
    }
    const struct {
        const char* text;
        int position;
    } typed[] = {{"150", 100}, {"", 0}, {"-4", 0}, {"30", 30}};
    // Numbers outside 0 to 100 are clamped, and empty text counts as 0, which here is the end that
    // selects the least.
    for (const auto& t : typed) {
        SCOPED_TRACE(t.text);
        dialog.editLevel->setText(t.text);
        Q_EMIT dialog.editLevel->textEdited(t.text);
        EXPECT_EQ(dialog.sliderLevel->value(), t.position);
    }
    expectScreenshot(dialog, "select_components_dialog.png");

    MeshChunk equal(strips({5, 5}));
    SelectComponentsDialog equalDialog(equal.workspace);
    // The running counts are 5 and 10 of 10 faces, so 50 % takes exactly one of the two strips and
    // shows how a tie is ordered.
    equalDialog.sliderLevel->setValue(50);
    EXPECT_EQ(equal.selected(), runs({{5, true}, {5, false}}));
}

TEST(SelectComponentsDialog, OkKeepsCancelClears) {
    shell_test::application();
    for (const bool ok : {true, false}) {
        SCOPED_TRACE(ok);
        const StoredLevel stored("main/select_components_level", 100);
        MeshChunk scene(strips({4, 6}));
        SelectComponentsDialog dialog(scene.workspace);
        EXPECT_EQ(scene.selected(), runs({{10, true}}));
        // 40 % of 10 faces is 4, exactly the running count of the smaller strip, so equality is
        // enough to select it.
        dialog.sliderLevel->setValue(40);
        if (ok) {
            dialog.accept();
            EXPECT_EQ(QSettings().value("main/select_components_level").toInt(), 40);
            EXPECT_EQ(scene.selected(), runs({{4, true}, {6, false}}));
        } else {
            dialog.reject();
            EXPECT_EQ(QSettings().value("main/select_components_level").toInt(), 100);
            EXPECT_EQ(scene.selected(), runs({{10, false}}));
        }
    }
}

TEST(SelectComponentsDialog, ValuesOfAnotherFaceCountSelectNothing) {
    shell_test::application();
    const StoredLevel stored("main/select_components_level", 0);
    MeshChunk scene(strips({3, 2}));
    SelectComponentsDialog dialog(scene.workspace);
    // A face added behind the dialog's back: its values no longer cover the mesh.
    MeshFace extra;
    scene.model->mesh().faces.push_back(extra);
    // Level 100 would select all five original faces if the values were still used, so an empty
    // selection shows that a differing face count switches them off for the whole mesh.
    dialog.sliderLevel->setValue(100);
    EXPECT_EQ(scene.selected(), runs({{6, false}}));
}

// A small triangle a, b, c inside three long ones, each on one of its edges.
std::shared_ptr<MeshModel> fan() {
    auto model = MeshModel::create();
    const float xy[][2] = {{0, 0}, {1, 0}, {0, 1}, {0.5f, -3}, {3, 3}, {-3, 0.5f}, {9, 9}};
    for (const auto& p : xy) {
        MeshVertex v;
        v.x = p[0];
        v.y = p[1];
        model->mesh().vertices.push_back(v);
    }
    const int faces[][3] = {{0, 1, 2}, {0, 1, 3}, {1, 2, 4}, {2, 0, 5}, {1, 4, 6}};
    for (const auto& f : faces) {
        MeshFace face;
        std::copy(f, f + 3, face.vertices);
        model->mesh().faces.push_back(face);
    }
    return model;
}

TEST(SelectComponentsDialog, PolygonSizeClosesGaps) {
    shell_test::application();
    const StoredLevel stored("main/select_components_level", 0);
    // Without the far face: areas 0.5 (small), 1.5, 2.5, 1.5; total 6.
    std::shared_ptr<MeshModel> model = fan();
    // The far face has area 3 and would change the total and the order, so it is left out of the
    // share test.
    model->mesh().faces.pop_back();
    MeshChunk scene(model);
    SelectComponentsDialog dialog(scene.workspace);
    dialog.comboCriterion->setCurrentIndex(1);
    // Areas are added up from the largest: 2.5, 4.0, 5.5 and, with the small face last, 6.0. That
    // is why the small face has the value 6 and is not reached by the level 5.52 itself.
    EXPECT_FLOAT_EQ(dialog.maxValue, 6.0f);
    EXPECT_FLOAT_EQ(dialog.values[0], 6.0f);
    EXPECT_EQ(scene.selected(), (std::vector<bool>{false, false, false, false}));
    // 92 % = 5.52 covers the three long faces; the small one joins through its marked corners.
    dialog.sliderLevel->setValue(92);
    EXPECT_EQ(scene.selected(), (std::vector<bool>{true, true, true, true}));

    // Directly: a face with two marked corners stays out; one pass only.
    std::shared_ptr<MeshModel> direct = fan();
    Mesh& mesh = direct->mesh();
    // Selecting faces 1 and 3 marks vertices 0, 1, 2, 3 and 5. Face 0 has all its corners among
    // them and joins; face 2 lacks vertex 4 and stays out. A joining face has three marked corners
    // already, so it could not bring in others.
    const struct {
        std::vector<int> selected;
        std::vector<bool> after;
    } cases[] = {
        {{1, 2, 3}, {true, true, true, true, false}},
        {{1, 3}, {true, true, false, true, false}},
        {{2}, {false, false, true, false, false}},
        {{4}, {false, false, false, false, true}},
    };
    for (const auto& c : cases) {
        // The cases share one mesh, so the selection of the case before has to go first.
        for (MeshFace& f : mesh.faces)
            f.flags = 0;
        for (const int s : c.selected)
            mesh.faces[std::size_t(s)].flags = kFaceSelected;
        closeSelection(mesh);
        std::vector<bool> after;
        for (const MeshFace& f : mesh.faces)
            after.push_back(f.flags & kFaceSelected);
        EXPECT_EQ(after, c.after);
    }
}

// A grid of 120 x 120 vertices in two triangles per cell, a random fifth of the faces selected, a
// few hidden and a few with a corner outside the vertex list: every thread count gives the bytes a
// plain one-pass walk gives, other flag bits kept.
TEST(SelectComponentsDialog, CloseSelectionGivesTheSameFacesAtAnyThreadCount) {
    constexpr int side = 120;
    Mesh grid;
    grid.vertices.resize(std::size_t(side * side));
    // The fixed seed gives the same grid on every run.
    std::mt19937 random(7);
    for (int y = 0; y + 1 < side; ++y)
        for (int x = 0; x + 1 < side; ++x) {
            const int v = y * side + x;
            for (const auto& corners :
                 {std::array<int, 3>{v, v + 1, v + side}, {v + 1, v + side + 1, v + side}}) {
                MeshFace face;
                std::copy(corners.begin(), corners.end(), face.vertices);
                // One draw decides all properties of a face: below 20 it is selected, a multiple
                // of 7 makes it hidden, and 0, 7 and 14 make it both. Hidden faces mark vertices
                // and join like others.
                const unsigned draw = random() % 100;
                face.flags = (draw < 20 ? kFaceSelected : 0) | (draw % 7 == 0 ? kFaceHidden : 0);
                if (draw == 99)
                    face.vertices[random() % 3] = draw % 2 ? -1 : side * side;
                grid.faces.push_back(face);
            }
        }

    // The expected faces: marks from the selection before, one pass.
    std::vector<bool> marked(grid.vertices.size(), false);
    const auto inRange = [&](const MeshFace& f) {
        return std::all_of(f.vertices, f.vertices + 3, [&](int v) { return v >= 0 && v < side * side; });
    };
    for (const MeshFace& f : grid.faces)
        if ((f.flags & kFaceSelected) && inRange(f))
            for (const int v : f.vertices)
                marked[std::size_t(v)] = true;
    std::vector<MeshFace> expected = grid.faces;
    std::size_t joined = 0;
    // The range test has to come before the marks are read, because a corner outside the list
    // would index past them. Marks stay fixed during this walk, so the order of the faces does not
    // matter.
    for (MeshFace& f : expected)
        if (!(f.flags & kFaceSelected) && inRange(f) &&
            std::all_of(f.vertices, f.vertices + 3, [&](int v) { return marked[std::size_t(v)]; })) {
            f.flags |= kFaceSelected;
            ++joined;
        }
    // Makes sure the grid really has gaps to close; with no joining faces the comparison below
    // would prove little.
    ASSERT_GT(joined, 100u);

    // The thread count set below stays in force for later tests, so the present limit is kept and
    // put back at the end.
    const int threads = omp_get_max_threads();
    for (const int n : {1, 2, 3, 8}) {
        omp_set_num_threads(n);
        // closeSelection works in place, so each thread count starts from a fresh copy of the
        // grid.
        Mesh mesh = grid;
        closeSelection(mesh);
        // Must hold before the byte comparison, which reads the expected length from both arrays.
        ASSERT_EQ(mesh.faces.size(), expected.size());
        // Whole records are compared, so a changed vertex index or a lost hidden bit fails as much
        // as a wrong selection.
        EXPECT_EQ(std::memcmp(mesh.faces.data(), expected.data(), expected.size() * sizeof(MeshFace)), 0)
            << n << " threads";
    }
    omp_set_num_threads(threads);
}

}  // namespace gradual_selection_dialog_test
