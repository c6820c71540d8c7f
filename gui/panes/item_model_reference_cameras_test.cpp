/*
 * Builds small documents in memory and checks what the camera reference table shows, accepts and
 * announces. A fixture holds one workspace, chunk, scene and table; a test adds cameras to the
 * chunk, brings the rows up to date and reads cells back by label. Document signals and table
 * refreshes are queued, so a change made through the document shows after flush(), while rebuild()
 * and updateValues() act at once. Because the error worker is not started, pixel errors arrive
 * when a test serves the cache itself. The selection tests add a selection model over the same
 * table and scene.
 */
#include "gui/panes/item_model_reference_cameras.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QCoreApplication>

#include "camera/calibration.h"
#include "crs/coordinate_system.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/records/camera.h"
#include "document/records/chunk_transform.h"
#include "document/records/frame_base.h"
#include "document/records/sensor.h"
#include "document/tie_points/point_cloud.h"
#include "document/workspace.h"
#include "gui/panes/error_cache.h"
#include "gui/shell/scene.h"
#include "gui/shell/shell_test_application.h"

namespace reference_cameras_test {

// A camera looking straight down (camera z along world -z) with its centre at c.
matrix4d lookingDownAt(const vector3d& c) {
    // The unassigned entries are taken as zero from the default constructor. The diagonal 1, -1,
    // -1 is a half turn about x, so its determinant is +1 and this stays a proper rotation;
    // negating z alone would give a mirrored camera.
    matrix4d T;
    T(0, 0) = 1;
    T(1, 1) = T(2, 2) = -1;
    T(3, 3) = 1;
    T(0, 3) = c.x;
    T(1, 3) = c.y;
    T(2, 3) = c.z;
    return T;
}

// One active chunk of one frame in a workspace the scene shows; the table's error worker is
// driven by hand.
class ReferenceCamerasTest : public testing::Test {
protected:
    // The chunk is given its frame and made active before the scene sees the workspace. The
    // closing flush delivers the signals this raises, so that a test starts with nothing pending
    // from the set-up.
    void SetUp() override {
        chunk->addFrameWithKey(0);
        workspace->addChunk(chunk);
        workspace->setActiveChunk(chunk);
        scene.setWorkspace(workspace);
        flush();
    }

    // A null centre leaves the camera without a transform, which makes it unaligned: it gets a
    // row, but its estimated and error cells stay empty.
    std::shared_ptr<CameraBase> addCamera(const std::string& label, const vector3d* centre) {
        const auto camera = chunk->addCamera();
        camera->setLabel(label);
        if (centre)
            camera->setTransform(lookingDownAt(*centre));
        return camera;
    }

    // Full reference: p' = t + 2·Rz(90°)·p.
    void referenceChunk(const CoordinateSystem& crs) {
        // The rotation takes (x, y, z) to (-y, x, z). The point (1, 2, 3) thus becomes (-2, 1, 3),
        // doubled (-4, 2, 6), and after the translation (6, 22, 36), the estimate the first test
        // expects.
        ChunkTransform transform;
        transform.storedTranslation = {10, 20, 30};
        transform.storedRotation = matrix3d();
        transform.storedRotation(0, 1) = -1;
        transform.storedRotation(1, 0) = 1;
        transform.storedRotation(2, 2) = 1;
        transform.storedScale = 2;
        // The three flags count, not just the numbers: with one of them off the chunk has no full
        // reference and the table estimates nothing, as the end of the first test shows.
        transform.translationSet = transform.rotationSet = transform.scaleSet = true;
        chunk->setTransform(transform);
        chunk->setCrs(crs);
    }

    // Delivers the scene's queued signals and the tables' posted refreshes.
    static void flush() {
        // Several passes, because handling a queued scene signal may post a table refresh, which
        // then needs a further pass to run.
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }

    // Searches the displayed names, so it follows the current sort order and also finds the last
    // row by the label "Total Error". With duplicate labels the first row wins; an unknown label
    // gives -1, for which the model makes an invalid index.
    int rowOf(const std::string& label) const {
        for (int row = 0; row < model.rowCount(); ++row)
            if (model.data(model.index(row, 0)).toString().toStdString() == label)
                return row;
        return -1;
    }
    QVariant cell(const std::string& label, int column) const {
        return model.data(model.index(rowOf(label), column));
    }
    // rowCount() includes the total row, which stays last whatever the sort, so the last index is
    // the total as long as a chunk is active.
    QVariant total(int column) const { return model.data(model.index(model.rowCount() - 1, column)); }
    bool edit(const std::string& label, int column, const QVariant& value, int role = Qt::EditRole) {
        return model.setData(model.index(rowOf(label), column), value, role);
    }

    QApplication& application = shell_test::application();  // before the table takes its icons
    // Members are built in this order and destroyed in reverse: the table holds a pointer to the
    // scene, so the scene has to be declared before it and outlive it.
    std::shared_ptr<Workspace> workspace = Workspace::create();
    std::shared_ptr<Chunk> chunk = Chunk::create();
    Scene scene;
    ItemModelReferenceCameras model{&scene, nullptr, false};
};

// Four cameras cover the combinations: location and angles set, angles alone, no reference, and a
// reference without alignment. Errors are estimate minus reference, and the total row holds root
// mean squares over the checked rows that have the value.
TEST_F(ReferenceCamerasTest, EstimatesErrorsAndTotalsInALocalSystem) {
    referenceChunk(CoordinateSystem::fromEpsg(0));
    ASSERT_TRUE(chunk->crs().isLocal());
    const vector3d c{1, 2, 3};
    const auto both = addCamera("both", &c);
    both->reference.location = {5, 22, 40};
    // The estimated angles are (270, 0, 0), so the raw differences are 270 + 80 = 350 and 0 - 190
    // = -190, which wrap to -10 and 170.
    both->reference.rotation = {-80, 190, 0};  // errors 350 and -190 before wrapping
    both->reference.locationSet = both->reference.rotationSet = true;
    const auto angles = addCamera("angles", &c);
    angles->reference.location = {1000, 1000, 1000};  // stale numbers of an unset location
    angles->reference.rotation = {280, 0, 0};
    angles->reference.rotationSet = true;
    const auto none = addCamera("none", &c);
    addCamera("unaligned", nullptr)->reference.locationSet = true;
    model.rebuild();
    // Four cameras and the total row.
    ASSERT_EQ(model.rowCount(), 5);
    EXPECT_EQ(total(0).toString(), "Total Error");

    model.setViewMode(EstimatedValues);
    // (10, 20, 30) + 2·Rz(90°)·(1, 2, 3); the view turned by 90° about the vertical.
    const double estimate[] = {6, 22, 36, 270, 0, 0};
    // Maps 0 to 5 onto columns 1, 2, 3, 5, 6, 7; column 4 is the length of the location error and
    // is skipped. The camera "none" is used since an estimate needs no reference.
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR(cell("none", i < 3 ? 1 + i : 2 + i).toDouble(), estimate[i], 1e-9) << i;
    // A reference flag does not stand in for an alignment: without a camera transform there is no
    // estimate.
    EXPECT_FALSE(cell("unaligned", 1).isValid());

    model.setViewMode(ErrorValues);
    struct Expected {
        const char* label;
        std::vector<double> values;  // columns 1 to 8; NaN for an empty cell
    };
    const double none_ = std::nan("");
    // For "both" the location differs by (6, 22, 36) - (5, 22, 40) = (1, 0, -4), of length
    // sqrt(17). In the total Z is 4, as squaring drops the sign. Pitch averages 170² and 0 over
    // two rows, and the angle length averages 170² + 100 and 100, giving 100 + 170²/2 under the
    // root.
    const Expected expected[] = {
        {"both", {1, 0, -4, std::sqrt(17.0), -10, 170, 0, std::sqrt(100.0 + 170 * 170)}},
        {"angles", {none_, none_, none_, none_, -10, 0, 0, 10}},
        {"none", {none_, none_, none_, none_, none_, none_, none_, none_}},
        // Checked rows only: the location of "both", the angles of both.
        {"Total Error",
         {1, 0, 4, std::sqrt(17.0), 10, std::sqrt(170.0 * 170 / 2), 0, std::sqrt(100 + 170.0 * 170 / 2)}},
    };
    for (const Expected& e : expected) {
        for (int column = 1; column <= 8; ++column) {
            const QVariant v = cell(e.label, column);
            const double want = e.values[static_cast<std::size_t>(column - 1)];
            // NaN marks an expected empty cell. It needs isnan because NaN compares unequal even
            // to itself, and an empty cell must be told from an error of 0, which is a valid
            // value.
            if (std::isnan(want))
                EXPECT_FALSE(v.isValid()) << e.label << " " << column;
            else
                EXPECT_NEAR(v.toDouble(), want, 1e-9) << e.label << " " << column;
        }
    }
    // The box shows whether the row takes part in the total, so a camera without a reference
    // appears unchecked.
    EXPECT_EQ(model.data(model.index(rowOf("none"), 0), Qt::CheckStateRole).toInt(), Qt::Unchecked);
    EXPECT_FALSE(total(9).isValid());

    // Unchecking changes the total at once.
    ASSERT_TRUE(edit("both", 0, Qt::Unchecked, Qt::CheckStateRole));
    EXPECT_FALSE(total(1).isValid());
    EXPECT_NEAR(total(5).toDouble(), 10, 1e-9);

    // Without the chunk scale nothing is estimated; sources and check boxes stay.
    ChunkTransform partial = chunk->frameBase()->transform();
    partial.scaleSet = false;
    chunk->setTransform(partial);
    model.updateValues();
    // The view still shows errors here; with the estimate gone there is no difference to show.
    EXPECT_FALSE(cell("angles", 5).isValid());
    model.setViewMode(SourceValues);
    EXPECT_NEAR(cell("angles", 5).toDouble(), 280, 0);
    // The stored location is (1000, 1000, 1000), but its flag is off, so the source cell is empty
    // too.
    EXPECT_FALSE(cell("angles", 1).isValid());
    EXPECT_EQ(model.data(model.index(rowOf("angles"), 0), Qt::CheckStateRole).toInt(), Qt::Checked);
}

// At most one full turn is added or subtracted, so 540 ends at 180. Both ends of the range are
// kept as they are: 180 does not become -180 nor the reverse. Exact comparison works because these
// inputs and results are exact in binary.
TEST(ReferenceTables, AngleDifferencesAreBroughtIntoRangeOnce) {
    const double cases[][2] = {{350, -10},      {-190, 170},     {180, 180}, {-180, -180},
                               {180.5, -179.5}, {-180.5, 179.5}, {540, 180}, {0, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(reference_tables::wrapAngleDifference(c[0]), c[1]) << c[0];
}

// In a geographic system the reference is in degrees and metres, yet errors must be in metres
// along local axes. A known shift of one metre north makes the expected error (0, 1, 0) with
// length 1.
TEST_F(ReferenceCamerasTest, GeographicErrorsAreEastNorthUpMetres) {
    const CoordinateSystem wgs84 = CoordinateSystem::fromString("EPSG::4326");
    ASSERT_TRUE(wgs84.isGeographic());
    const vector3d S{10, 50, 100};
    // Q is the reference position in Cartesian coordinates. The rows of the rotation in its local
    // frame are the east, north and up directions, so row 1 is the unit vector north.
    const vector3d Q = wgs84.unproject(S);
    const matrix4d L = wgs84.localFrame(Q);
    const vector3d north{L(1, 0), L(1, 1), L(1, 2)};
    // The chunk only moves the camera at the origin to one metre north of the reference.
    ChunkTransform transform;
    // The camera sits at the chunk's origin, which rotation and scale leave in place, so the
    // translation alone decides where its centre lands.
    transform.storedTranslation = Q + north;
    transform.translationSet = transform.rotationSet = transform.scaleSet = true;
    chunk->setTransform(transform);
    chunk->setCrs(wgs84);
    const vector3d origin{0, 0, 0};
    const auto camera = addCamera("north", &origin);
    camera->reference.location = S;
    camera->reference.locationSet = true;
    model.rebuild();
    model.setViewMode(ErrorValues);
    EXPECT_NEAR(cell("north", 1).toDouble(), 0, 1e-6);
    EXPECT_NEAR(cell("north", 2).toDouble(), 1, 1e-6);
    EXPECT_NEAR(cell("north", 3).toDouble(), 0, 1e-6);
    EXPECT_NEAR(cell("north", 4).toDouble(), 1, 1e-6);
    model.setViewMode(EstimatedValues);
    EXPECT_NEAR(cell("north", 1).toDouble(), 10, 1e-9);
    // One metre is roughly 0.000009 degrees of latitude, so the check is just that the estimate
    // lies north of 50. Moving along the tangent also raises the height, but by far less than the
    // tolerance of the next check.
    EXPECT_GT(cell("north", 2).toDouble(), 50);
    EXPECT_NEAR(cell("north", 3).toDouble(), 100, 1e-3);
    EXPECT_EQ(reference_tables::coordinateModeOf(wgs84), GeographicCoordinates);
}

// Runs a series of edits on one camera. Each case starts from what the one before left, so their
// order matters and a case cannot be moved or dropped alone.
TEST_F(ReferenceCamerasTest, EditsStoreMarkTheChunkAndSignal) {
    const auto camera = addCamera("cam", nullptr);
    model.rebuild();
    flush();
    int announced = 0;
    QObject::connect(&scene, &Scene::cameraModified, [&] { ++announced; });
    using Ref = CameraReference;
    struct Case {
        const char* what;
        int column;
        const char* text;
        bool accepted;
        std::function<bool(const Ref&)> holds;
    };
    // Setting one number of an unset group turns the group on with the others at 0; clearing one
    // number turns the whole group off. The groups are independent, and a refused text leaves the
    // reference as it was. After the yaw is cleared, a roll of -3 gives (0, 0, -3): the earlier
    // pitch of 4 does not come back.
    const Case cases[] = {
        {"Z of no location", 3, "12.5", true,
         [](const Ref& r) { return r.locationSet && r.location == vector3d(0, 0, 12.5) && !r.rotationSet; }},
        {"X kept Z", 1, " 2 ", true, [](const Ref& r) { return r.location == vector3d(2, 0, 12.5); }},
        {"not a number", 2, "abc", false, [](const Ref& r) { return r.location == vector3d(2, 0, 12.5); }},
        {"other locale", 2, "1,5", false, [](const Ref& r) { return r.location == vector3d(2, 0, 12.5); }},
        {"not finite", 2, "inf", false, [](const Ref& r) { return r.location == vector3d(2, 0, 12.5); }},
        {"pitch of no rotation", 6, "4", true,
         [](const Ref& r) { return r.rotationSet && r.rotation == vector3d(0, 4, 0); }},
        {"derived column", 4, "", true, [](const Ref& r) { return r.rotationSet && r.locationSet; }},
        {"empty yaw", 5, "", true, [](const Ref& r) { return !r.rotationSet && r.locationSet; }},
        {"roll again", 7, "-3", true, [](const Ref& r) { return r.rotation == vector3d(0, 0, -3); }},
        {"empty X", 1, "", true, [](const Ref& r) { return !r.locationSet && !r.rotationSet; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both marks are reset per case, so that a change or signal seen below belongs to this
        // edit and not to an earlier one.
        chunk->setModified(false);
        announced = 0;
        EXPECT_EQ(edit("cam", c.column, QString::fromUtf8(c.text)), c.accepted);
        EXPECT_TRUE(c.holds(camera->reference));
        // The scene passes its signal on through the event queue; without this the count would
        // still be 0.
        flush();
        // An edit of the derived column 4 is accepted but stores nothing, so it must neither mark
        // the chunk nor signal.
        const bool stored = c.accepted && c.column != 4;
        EXPECT_EQ(chunk->isModified(), stored);
        EXPECT_EQ(announced, stored ? 1 : 0);
    }
    // The source view shows what was stored; the name edits the label.
    ASSERT_TRUE(edit("cam", 3, "7"));
    EXPECT_NEAR(cell("cam", 3).toDouble(), 7, 0);
    EXPECT_NEAR(cell("cam", 1).toDouble(), 0, 0);
    ASSERT_TRUE(edit("cam", 0, "renamed"));
    EXPECT_EQ(camera->label(), "renamed");
    flush();
    EXPECT_GE(rowOf("renamed"), 0);
}

// Cameras a, b and c are selected and d is not; c has no reference. Unchecking a must reach b,
// skip c and leave d alone.
TEST_F(ReferenceCamerasTest, ACheckOnASelectedRowAppliesToTheSelectionWithAReference) {
    std::vector<std::shared_ptr<CameraBase>> cameras;
    for (const char* label : {"a", "b", "c", "d"}) {
        cameras.push_back(addCamera(label, nullptr));
        cameras.back()->reference.locationSet = true;
    }
    cameras[2]->reference.locationSet = false;  // selected, no reference
    for (int i : {0, 1, 2})
        cameras[static_cast<std::size_t>(i)]->setSelected(true);
    model.rebuild();
    // The box has two states and lives in column 0, so a partial state and any other column are
    // refused without touching the camera.
    EXPECT_FALSE(edit("a", 0, Qt::PartiallyChecked, Qt::CheckStateRole));
    EXPECT_FALSE(edit("a", 1, Qt::Unchecked, Qt::CheckStateRole));
    EXPECT_TRUE(cameras[0]->reference.enabled);
    ASSERT_TRUE(edit("a", 0, Qt::Unchecked, Qt::CheckStateRole));
    // Selection changes are suppressed from the check until the posted refresh has run, so that
    // clicking a box does not collapse the selection it applies to.
    EXPECT_TRUE(model.suppressSelection());
    const bool enabled[] = {false, false, true, true};
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(cameras[i]->reference.enabled, enabled[i]) << i;
    EXPECT_TRUE(cameras[0]->selected() && cameras[1]->selected() && !cameras[3]->selected());
    flush();
    EXPECT_FALSE(model.suppressSelection());
    EXPECT_EQ(model.data(model.index(rowOf("b"), 0), Qt::CheckStateRole).toInt(), Qt::Unchecked);
    // An unselected camera changes alone, also without a reference, which still shows Unchecked.
    cameras[2]->setSelected(false);
    // Turned off by hand first, so that the check has something to change. The flag is stored,
    // while the box goes on showing Unchecked because there is no reference to use.
    cameras[2]->reference.enabled = false;
    ASSERT_TRUE(edit("c", 0, Qt::Checked, Qt::CheckStateRole));
    EXPECT_TRUE(cameras[2]->reference.enabled);
    EXPECT_FALSE(cameras[0]->reference.enabled);
    EXPECT_EQ(model.data(model.index(rowOf("c"), 0), Qt::CheckStateRole).toInt(), Qt::Unchecked);
}

// With two cameras the valid rows are 0 to 2, and row 2 is the total. It can be selected but has
// no key and takes neither an edit nor a check.
TEST_F(ReferenceCamerasTest, RowsOutsideTheTableAndTheTotalRowAreRefused) {
    for (const char* label : {"a", "b"})
        addCamera(label, nullptr);
    model.rebuild();
    const QModelIndex last = model.index(2, 0);
    ASSERT_TRUE(last.isValid());
    EXPECT_FALSE(model.index(3, 0).isValid());
    EXPECT_FALSE(model.index(-1, 0).isValid());
    EXPECT_FALSE(model.index(0, ItemModelReferenceCameras::kColumnCount).isValid());
    for (int row : {-1, 2, 3})
        EXPECT_EQ(model.keyAt(row), -1) << row;
    EXPECT_EQ(model.flags(last), Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    EXPECT_FALSE(model.setData(last, "x"));
    EXPECT_FALSE(model.setData(last, Qt::Checked, Qt::CheckStateRole));
    // An index kept from before the rows shrank.
    const QModelIndex stale = model.index(1, 1);
    chunk->removeCameras({chunk->cameras().front()->key(), chunk->cameras().back()->key()});
    model.rebuild();
    ASSERT_EQ(model.rowCount(), 1);
    EXPECT_FALSE(model.data(stale).isValid());
    EXPECT_EQ(model.flags(stale), Qt::NoItemFlags);
    EXPECT_FALSE(model.setData(stale, "1"));
    // Without an active chunk there are no rows at all.
    scene.setWorkspace(Workspace::create());
    // With no active chunk even the total row is gone, unlike a chunk without cameras, which still
    // has that one row.
    model.rebuild();
    EXPECT_EQ(model.rowCount(), 0);
}

// Names sort with their digits read as numbers, so cam2 comes before cam10. Empty cells sort below
// any value: first when ascending, last when descending. The total row takes no part in either
// direction.
TEST_F(ReferenceCamerasTest, TheTotalRowStaysLastInAnySort) {
    referenceChunk(CoordinateSystem::fromEpsg(0));
    const double zs[] = {3, 1, 2};
    const char* labels[] = {"cam10", "cam2", "cam1"};
    for (int i = 0; i < 3; ++i) {
        const vector3d c{0, 0, zs[i]};
        const auto camera = addCamera(labels[i], &c);
        camera->reference.location = {0, 0, 0};
        // cam2 gets no location reference, so it has an estimate but no error and shares the empty
        // end of the order with "loose".
        camera->reference.locationSet = i != 1;
    }
    addCamera("loose", nullptr);
    model.rebuild();
    model.setViewMode(ErrorValues);
    const auto labelsInOrder = [&] {
        std::vector<std::string> out;
        for (int row = 0; row < model.rowCount(); ++row)
            out.push_back(model.data(model.index(row, 0)).toString().toStdString());
        return out;
    };
    using Order = std::vector<std::string>;
    struct Case {
        int column;
        Qt::SortOrder order;
        Order labels;
    };
    // Z errors: cam10 at 30 + 6, cam1 at 30 + 4; cam2 and loose have none.
    const Case cases[] = {
        {0, Qt::AscendingOrder, {"cam1", "cam2", "cam10", "loose", "Total Error"}},
        {0, Qt::DescendingOrder, {"loose", "cam10", "cam2", "cam1", "Total Error"}},
        {3, Qt::DescendingOrder, {"cam10", "cam1"}},
    };
    for (const Case& c : cases) {
        model.sort(c.column, c.order);
        Order got = labelsInOrder();
        // A case with two labels checks just the first two rows. The remaining two cameras have
        // empty cells, and their order between themselves is left open.
        if (c.labels.size() == 2)
            got = Order(got.begin(), got.begin() + 2);
        EXPECT_EQ(got, c.labels) << c.column;
        EXPECT_EQ(labelsInOrder().back(), "Total Error");
    }
    model.sort(3, Qt::AscendingOrder);
    const Order ascending = labelsInOrder();
    // Skips the two empty rows, which come first in ascending order; then 34 for cam1 stands
    // before 36 for cam10.
    EXPECT_EQ(Order(ascending.begin() + 2, ascending.end()), Order({"cam1", "cam10", "Total Error"}));
    // A persistent index follows its row; a value refresh keeps the order.
    const QPersistentModelIndex cam10 = model.index(rowOf("cam10"), 0);
    model.sort(0, Qt::DescendingOrder);
    EXPECT_EQ(cam10.row(), rowOf("cam10"));
    EXPECT_EQ(model.rowOfKey(model.keyAt(cam10.row())), cam10.row());
    model.updateValues();
    EXPECT_EQ(labelsInOrder().front(), "loose");
    // A column outside the table emits nothing.
    int layouts = 0;
    QObject::connect(&model, &QAbstractItemModel::layoutChanged, [&] { ++layouts; });
    // Column 11 is one past the last. Neither call may change the layout.
    model.sort(ItemModelReferenceCameras::kColumnCount, Qt::AscendingOrder);
    model.sort(-1, Qt::AscendingOrder);
    EXPECT_EQ(layouts, 0);
}

// The view mode decides the ending of the header texts and the coordinate mode the names of the
// three location columns. "Projections" and the error lengths keep their texts in each view.
TEST_F(ReferenceCamerasTest, HeadersFollowTheViewAndCoordinateModes) {
    const auto header = [&](int section) { return model.headerData(section, Qt::Horizontal).toString(); };
    std::vector<std::pair<int, int>> changed;
    QObject::connect(&model, &QAbstractItemModel::headerDataChanged,
                     [&](Qt::Orientation, int first, int last) { changed.emplace_back(first, last); });
    struct Case {
        int view, coordinates;
        QStringList texts;  // sections 1 to 3, 5 and 9
    };
    const Case cases[] = {
        {SourceValues, LocalCoordinates, {"X (m)", "Y (m)", "Z (m)", "Yaw", "Projections"}},
        {SourceValues, SouthOrientedCoordinates, {"Westing", "Southing", "Altitude", "Yaw", "Projections"}},
        {ErrorValues,
         SouthOrientedCoordinates,
         {"West err (m)", "South err (m)", "Alt. err (m)", "Yaw err", "Projections"}},
        {ErrorValues,
         GeographicCoordinates,
         {"Long. err (m)", "Lat. err (m)", "Alt. err (m)", "Yaw err", "Projections"}},
        {EstimatedValues,
         ProjectedCoordinates,
         {"East est", "North est", "Alt. est", "Yaw est", "Projections"}},
    };
    for (const Case& c : cases) {
        model.setViewMode(c.view);
        model.setCoordinateMode(c.coordinates);
        EXPECT_EQ(QStringList({header(1), header(2), header(3), header(5), header(9)}), c.texts);
    }
    EXPECT_EQ(header(0), "Cameras");
    EXPECT_EQ(header(4), "Error (m)");
    EXPECT_EQ(header(8), "Error (deg)");
    EXPECT_EQ(header(10), "Error (pix)");
    EXPECT_FALSE(model.headerData(11, Qt::Horizontal).isValid());
    EXPECT_FALSE(model.headerData(0, Qt::Vertical).isValid());
    EXPECT_EQ(model.headerData(0, Qt::Horizontal, Qt::TextAlignmentRole).toInt(), Qt::AlignLeft);
    EXPECT_EQ(model.headerData(7, Qt::Horizontal, Qt::TextAlignmentRole).toInt(), Qt::AlignRight);
    // The same mode again announces nothing; each change one header change over all columns.
    changed.clear();
    // The last case left these very modes in force, so setting them again must emit nothing.
    model.setViewMode(EstimatedValues);
    model.setCoordinateMode(ProjectedCoordinates);
    EXPECT_TRUE(changed.empty());
    model.setViewMode(SourceValues);
    EXPECT_EQ(changed, (std::vector<std::pair<int, int>>{{0, 10}}));
    // Mode of each kind of system.
    EXPECT_EQ(reference_tables::coordinateModeOf(CoordinateSystem()), LocalCoordinates);
    EXPECT_EQ(reference_tables::coordinateModeOf(CoordinateSystem::fromString("EPSG::32633")),
              ProjectedCoordinates);
}

// Calls the model's slots directly with chosen masks, so that what gets a refresh posted can be
// tested apart from the signals that normally lead there.
TEST_F(ReferenceCamerasTest, DocumentSignalsCoalesceIntoOneRefresh) {
    addCamera("a", nullptr);
    model.rebuild();
    flush();
    // Changes the rows do not show post nothing.
    model.onCameraModified(chunk->cameras().front().get(),
                           CameraBase::PhotoChanged | CameraBase::MaskChanged);
    model.onChunkModified(chunk.get(), Chunk::LabelChanged | Chunk::RegionChanged);
    // Each bit except the point cloud's is set, which proves that no other frame change leads to a
    // refresh.
    model.onFrameModified(chunk->frame().get(), ~Frame::PointCloudChanged);
    model.onWorkspaceModified(workspace.get(), 4);
    EXPECT_FALSE(model.updatePosted());
    int inserted = 0, changed = 0;
    // Inserted rows tell a rebuild from a refresh of values in place, which emits just
    // dataChanged.
    QObject::connect(&model, &QAbstractItemModel::rowsInserted, [&] { ++inserted; });
    QObject::connect(&model, &QAbstractItemModel::dataChanged, [&] { ++changed; });
    // Three changes that matter and one that does not arrive before the event loop runs. They must
    // end in a single dataChanged, and the photo change must not cancel the refresh already
    // posted.
    model.onChunkModified(chunk.get(), Chunk::TransformChanged);
    model.onCameraModified(chunk->cameras().front().get(), CameraBase::ReferenceChanged);
    model.onCameraModified(chunk->cameras().front().get(), CameraBase::PhotoChanged);
    model.onFrameModified(chunk->frame().get(), Frame::PointCloudChanged);
    EXPECT_TRUE(model.updatePosted());
    flush();
    EXPECT_EQ(inserted, 0);
    EXPECT_EQ(changed, 1);
    // A camera added: the rows are rebuilt once, whatever else arrived.
    addCamera("b", nullptr);
    model.onChunkModified(chunk.get(), Chunk::ActiveFrameChanged);
    model.onWorkspaceModified(workspace.get(), Workspace::ActiveChunkChanged);
    flush();
    // Two cameras and the total row, inserted in one go although several signals asked for the
    // rebuild.
    EXPECT_EQ(inserted, 1);
    EXPECT_EQ(model.rowCount(), 3);
    EXPECT_FALSE(model.updatePosted());
}

// Gives one camera four projections with a known offset from where the points really project, then
// checks that the count and the pixel error reach its row.
TEST_F(ReferenceCamerasTest, PixelErrorsFillInFromTheErrorCache) {
    const auto sensor = chunk->addSensor();
    sensor->setResolution(1000, 800);
    Calibration calibration = initCalibration(Calibration::Frame, 1000, 800);
    calibration.fx = calibration.fy = 1000;
    calibration.cx = 500;
    calibration.cy = 400;
    sensor->setUserCalibration(calibration);
    const vector3d c{0, 0, 10};
    const auto camera = addCamera("pix", &c);
    camera->setSensor(sensor);
    auto cloud = std::make_shared<PointCloud>();
    auto points = std::make_shared<PointCloud::Points>();
    auto projections = std::make_shared<PointCloud::Projections>();
    for (std::uint32_t t = 0; t < 4; ++t) {
        PointCloud::Point p;
        p.x = 0.5f * static_cast<float>(t);
        p.y = -0.25f;
        p.z = 0;
        // The track number joins a projection to its point: the third field of the projection
        // record below holds the same t.
        p.track = t;
        p.flags = PointCloud::Valid;
        points->records().push_back(p);
        ImagePoint pixel;
        camera->project({p.x, p.y, p.z, 1.0}, pixel);
        // Each measurement is off by (3, -4) pixels, a length of 5, so the root mean square over
        // the four is 5 as well. The coordinates are stored as float, hence the wide tolerance of
        // the final check.
        projections->records().push_back(
            {static_cast<float>(pixel.u + 3), static_cast<float>(pixel.v - 4), t});
    }
    cloud->setPoints(points);
    cloud->setProjections(camera->key(), projections);
    chunk->frame()->setPointCloud(cloud);
    flush();
    model.rebuild();
    EXPECT_FALSE(cell("pix", 9).isValid());
    std::vector<int> changed;
    QObject::connect(&model, &QAbstractItemModel::dataChanged,
                     [&](const QModelIndex& first, const QModelIndex& last) {
                         // Keeps the changes that cover a single row, as a newly loaded error
                         // does; a refresh spanning several rows is not counted.
                         if (first.row() == last.row())
                             changed.push_back(first.row());
                     });
    ErrorCache& cache = model.errorCache();
    // Plays the part of the unstarted worker: serves requests until none is pending, and after
    // each one lets the cache take over the result, which is what makes the row change.
    while (cache.worker().servePending())
        cache.updateError();
    EXPECT_EQ(changed, std::vector<int>({rowOf("pix")}));
    EXPECT_EQ(cell("pix", 9).toInt(), 4);
    EXPECT_NEAR(cell("pix", 10).toDouble(), 5.0, 1e-4);
    // The total stays empty here although the camera's row has a pixel error; the camera has no
    // reference set.
    EXPECT_FALSE(total(10).isValid());
}

// A selection in the table reaches the cameras at once, while a selection made in the document
// reaches the table after the posted update.
TEST_F(ReferenceCamerasTest, SelectionMirrorsTheDocumentBothWays) {
    for (const char* label : {"a", "b", "c", "d"})
        addCamera(label, nullptr);
    model.rebuild();
    // Sorting by name puts a to d in rows 0 to 3, the order they were added in, so a row number
    // below is also an index into the chunk's cameras.
    model.sort(0, Qt::AscendingOrder);
    SelectionModelReferenceCameras selection(&model, &scene);
    flush();
    selection.select(QItemSelection(model.index(1, 0), model.index(2, 0)),
                     QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    std::vector<bool> selected;
    for (const auto& camera : chunk->cameras())
        selected.push_back(camera->selected());
    EXPECT_EQ(selected, std::vector<bool>({false, true, true, false}));
    // The document selects by other means: a, and d; the rows follow after the posted update.
    chunk->cameras()[1]->setSelected(false);
    chunk->cameras()[2]->setSelected(false);
    chunk->cameras()[0]->setSelected(true);
    chunk->cameras()[3]->setSelected(true);
    flush();
    QList<int> rows;
    for (const QModelIndex& index : selection.selectedRows())
        rows << index.row();
    // selectedRows() promises no order, so the rows are sorted before they are compared.
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, QList<int>({0, 3}));
    // Selecting everything in the table never selects a document object for the total row.
    selection.select(QItemSelection(model.index(0, 0), model.index(4, 0)),
                     QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    for (const auto& camera : chunk->cameras())
        EXPECT_TRUE(camera->selected());
}

// The table's rows are built anew when cameras come or go and when another chunk becomes
// active; the rows that leave must not deselect the document's cameras of the same keys.
TEST_F(ReferenceCamerasTest, RebuiltRowsKeepTheDocumentsSelection) {
    for (const char* label : {"a", "b", "c"})
        addCamera(label, nullptr);
    // These are selected before the selection model exists, so it has to pick up the state it
    // finds in the document.
    chunk->cameras()[0]->setSelected(true);
    chunk->cameras()[1]->setSelected(true);
    SelectionModelReferenceCameras selection(&model, &scene);
    flush();
    const auto selectedRows = [&] {
        QList<int> rows;
        for (const QModelIndex& index : selection.selectedRows())
            rows << index.row();
        std::sort(rows.begin(), rows.end());
        return rows;
    };
    ASSERT_EQ(selectedRows(), QList<int>({0, 1}));
    // The new camera makes the table drop its rows and build new ones. Qt removes the old rows
    // from the selection, and that removal must not be taken for the user deselecting a and b.
    addCamera("d", nullptr);
    flush();
    EXPECT_EQ(chunk->selectedCameraCount(), 2u);
    EXPECT_EQ(selectedRows(), QList<int>({0, 1}));

    // Another chunk with the same camera keys, its second one selected, becomes active.
    const std::shared_ptr<Chunk> other = Chunk::create();
    other->addFrameWithKey(0);
    workspace->addChunk(other);
    for (int i = 0; i < 3; ++i)
        other->addCamera();
    other->cameras()[1]->setSelected(true);
    workspace->setActiveChunk(other);
    flush();
    // The first chunk keeps its two selected cameras although its rows have left the table, and
    // its selection of the first key is not carried over to the other chunk.
    EXPECT_EQ(chunk->selectedCameraCount(), 2u);
    EXPECT_EQ(other->selectedCameraCount(), 1u);
    EXPECT_EQ(selectedRows(), QList<int>({1}));
}

}  // namespace reference_cameras_test
