/*
 * Checks the marker table against a small artificial chunk whose cameras and pixel offsets are
 * chosen so that the expected errors can be worked out by hand. Cells are read by marker label,
 * and flush() runs the work the table puts off to the event loop, so assertions before and after
 * it tell deferred effects from immediate ones. The tests go from computed values and totals
 * through edits and checks to headers, signals and the selection in both directions.
 */
#include "gui/panes/item_model_reference_markers.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "gui/panes/reference_tables_test_util.h"

namespace reference_markers_test {

using reference_tables_test::ReferenceChunkFixture;

// The fixture base supplies the scene and chunk and is built before the members, so the model can
// take the scene. The cells helper refers to the model and must stay declared after it.
class ReferenceMarkersTest : public testing::Test, public ReferenceChunkFixture {
protected:
    // Four cameras 10 above the origin, one unit out along each axis, and one not aligned.
    void addCameras() {
        // The order matters: 0 and 1 form a baseline along X, 2 and 3 one along Y, and the pixel
        // offsets used later rely on these pairs.
        const vector3d centres[] = {{-1, 0, 10}, {1, 0, 10}, {0, -1, 10}, {0, 1, 10}};
        for (int i = 0; i < 4; ++i)
            cameras.push_back(addCamera("cam" + std::to_string(i), &centres[i]));
        loose = addCamera("loose", nullptr);
    }
    // Writes the fields directly and sends no signal, so the table must be rebuilt or updated
    // before it shows the reference.
    void setReference(const std::shared_ptr<Marker>& marker, const vector3d& location, bool enabled = true) {
        marker->base()->reference.location = location;
        marker->base()->reference.locationSet = true;
        marker->base()->reference.enabled = enabled;
    }
    // Looks the row up by its current label, so after a rename the new label has to be used.
    bool edit(const std::string& label, int column, const QVariant& value, int role = Qt::EditRole) {
        return model.setData(model.index(cells.rowOf(label), column), value, role);
    }
    int checkState(const std::string& label) const {
        return cells.cell(label, 0, Qt::CheckStateRole).toInt();
    }

    std::vector<std::shared_ptr<CameraBase>> cameras;
    std::shared_ptr<CameraBase> loose;
    ItemModelReferenceMarkers model{&scene};
    reference_tables_test::TableCells<ItemModelReferenceMarkers> cells{model};
};

TEST_F(ReferenceMarkersTest, PixelErrorsAndTheirTotalWeighProjections) {
    setTransform(1, true);
    addCameras();
    const vector3d origin{0, 0, 0};
    // Offsets across each pair's baseline that no point can meet: every ray misses by d pixels.
    const auto across = [&](double d, bool four) {
        std::vector<std::pair<std::shared_ptr<CameraBase>, ImagePoint>> on = {{cameras[0], {0, d}},
                                                                              {cameras[1], {0, -d}}};
        if (four) {
            on.push_back({cameras[2], {d, 0}});
            on.push_back({cameras[3], {-d, 0}});
        }
        return on;
    };
    setReference(addMarker("pair", origin, across(3, false)), {0, 0, 0.5});
    auto on = across(1, true);
    on.push_back({loose, {0, 0}});  // not aligned: not counted
    // Five projections are set, but the expected count is 4 because of the loose camera. The
    // reference at X = 0.3 gives an X error of -0.3.
    setReference(addMarker("four", origin, on), {0.3, 0, 0});
    // One view that fits exactly: one projection with error 0, yet no location.
    addMarker("single", origin, {{cameras[0], {0, 0}}});
    addMarker("bare", origin, {});
    // No projections at all, but a reference to take the estimate from, so the errors are 0 and
    // the count is a shown 0, unlike the blanks of "bare".
    setReference(addMarker("anchored", origin, {}), {5, 5, 0});
    // Its 10 pixel error is far larger than the others, so the total would visibly change if an
    // unchecked row were counted.
    setReference(addMarker("unchecked", origin, across(10, false)), {0, 0, 0}, false);
    model.rebuild();
    // Six markers and the total row.
    ASSERT_EQ(model.rowCount(), 7);

    // Marks a cell that must be empty. It is recognised with isnan, since NaN compares unequal
    // even to itself.
    const double none = std::nan("");
    struct Expected {
        const char* label;
        double error[4];  // columns 1 to 4 in the error view
        double projections, pixels;
    };
    // Three checked rows have a location error: "pair", "four" and "anchored". The total in X is
    // therefore sqrt((0 + 0.09 + 0) / 3), about 0.173, and the zero of "anchored" still counts in
    // the divisor. In pixels, 2 projections of 3 and 4 of 1 give sqrt(22 / 6).
    const Expected expected[] = {
        {"pair", {0, 0, -0.5, 0.5}, 2, 3},
        {"four", {-0.3, 0, 0, 0.3}, 4, 1},
        {"single", {none, none, none, none}, 1, 0},
        {"bare", {none, none, none, none}, none, none},
        {"anchored", {0, 0, 0, 0}, 0, 0},
        {"unchecked", {0, 0, 0, 0}, 2, 10},
        // Checked rows only; every projection weighs the same, and the total shows no count.
        {"Total Error",
         {std::sqrt(0.09 / 3), 0, std::sqrt(0.25 / 3), std::sqrt(0.34 / 3)},
         none,
         std::sqrt((2 * 9 + 4 * 1) / 6.0)},
    };
    model.setViewMode(ErrorValues);
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.label);
        const double want[] = {e.error[0], e.error[1], e.error[2], e.error[3], e.projections, e.pixels};
        for (int column = 1; column <= 6; ++column) {
            const QVariant v = cells.cell(e.label, column);
            const double w = want[column - 1];
            if (std::isnan(w))
                EXPECT_FALSE(v.isValid()) << column;
            else
                EXPECT_NEAR(v.toDouble(), w, 1e-6) << column;
        }
    }
    // The count must stay an integer; the numeric comparison above would accept a double as well.
    EXPECT_EQ(cells.cell("four", 5).typeId(), QMetaType::Int);
    // Only an estimate from several views, or one pulled to a reference, is a location.
    model.setViewMode(EstimatedValues);
    EXPECT_NEAR(cells.cell("anchored", 1).toDouble(), 5, 1e-9);
    EXPECT_NEAR(cells.cell("four", 3).toDouble(), 0, 1e-6);
    EXPECT_FALSE(cells.cell("single", 1).isValid());
    // Without a full chunk reference nothing is located, but pixel errors stay.
    setTransform(1, false);
    // Called directly, so the new values can be read without a flush.
    model.updateValues();
    EXPECT_FALSE(cells.cell("four", 1).isValid());
    EXPECT_FALSE(cells.cell("four", 4).isValid());
    EXPECT_NEAR(cells.cell("four", 6).toDouble(), 1, 1e-6);
    // The pixel total is the same as before, while the location total turns blank because no row
    // has a location error left.
    EXPECT_NEAR(cells.total(6).toDouble(), std::sqrt((2 * 9 + 4 * 1) / 6.0), 1e-6);
    EXPECT_FALSE(cells.total(4).isValid());
}

TEST_F(ReferenceMarkersTest, AnEstimateThatIsNoPointShowsNoLocation) {
    setTransform(1, true);
    // Seen by two aligned cameras, so locatable, but neither has a sensor to see it with: the
    // estimate comes back as the zero vector.
    const vector3d a{-1, 0, 10}, b{1, 0, 10};
    const auto camA = addCamera("a", &a, false), camB = addCamera("b", &b, false);
    const std::shared_ptr<Marker> marker = addMarker("nowhere", {0, 0, 0}, {});
    marker->setProjectionByKey(camA->key(), {400, 400, true});
    marker->setProjectionByKey(camB->key(), {600, 400, true});
    // Both assertions guard the setup. If the marker were not locatable, or had a real estimate,
    // the test would not reach the case it is meant for.
    ASSERT_TRUE(marker->isLocatable());
    ASSERT_EQ(marker->estimatedPosition()[3], 0);
    model.rebuild();
    for (int view : {ErrorValues, EstimatedValues}) {
        model.setViewMode(view);
        // Columns 5 and 6 are blank as well, although two projections exist: an all-zero estimate
        // has nothing to reproject.
        for (int column = 1; column <= 6; ++column)
            EXPECT_FALSE(cells.cell("nowhere", column).isValid()) << view << " " << column;
    }
}

TEST_F(ReferenceMarkersTest, EditsStoreMarkTheChunkSignalAndShowOnTheNextPass) {
    const std::shared_ptr<Marker> marker = addMarker("m", {0, 0, 0}, {});
    const std::shared_ptr<MarkerBase> base = marker->base();
    model.rebuild();
    flush();
    int announced = 0;
    QObject::connect(&scene, &Scene::markerModified, [&] { ++announced; });
    using Ref = MarkerReference;
    // "accepted" is what setData must return; "stored" says whether the chunk must become modified
    // and exactly one signal go out. The two differ for a derived column, which accepts the edit
    // and stores nothing.
    struct Case {
        const char* what;
        int column;
        const char* text;
        bool accepted, stored;
        std::function<bool(const Ref&)> holds;
    };
    // The cases run in order on one marker, each starting from what the last one left: (0, 0,
    // 12.5), then (2, 0, 12.5), which the refused texts must not disturb, and finally no location.
    const Case cases[] = {
        {"Z of no location", 3, "12.5", true, true,
         [](const Ref& r) { return r.locationSet && r.location == vector3d(0, 0, 12.5); }},
        {"X keeps Z", 1, " 2 ", true, true, [](const Ref& r) { return r.location == vector3d(2, 0, 12.5); }},
        {"not a number", 2, "abc", false, false,
         [](const Ref& r) { return r.location == vector3d(2, 0, 12.5); }},
        {"not finite", 2, "nan", false, false,
         [](const Ref& r) { return r.location == vector3d(2, 0, 12.5); }},
        {"derived column", 6, "4", true, false, [](const Ref& r) { return r.locationSet; }},
        {"empty Y", 2, "", true, true, [](const Ref& r) { return !r.locationSet; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both records are reset for each case, or an earlier stored edit would hide a later one
        // that stores nothing.
        chunk->setModified(false);
        announced = 0;
        EXPECT_EQ(edit("m", c.column, QString::fromUtf8(c.text)), c.accepted);
        EXPECT_TRUE(c.holds(base->reference));
        flush();
        EXPECT_EQ(chunk->isModified(), c.stored);
        EXPECT_EQ(announced, c.stored ? 1 : 0);
    }
    // The last case cleared the location, and a box is ticked only with a location present.
    EXPECT_EQ(checkState("m"), Qt::Unchecked);
    // A value shows on the next pass, not during the call.
    ASSERT_TRUE(edit("m", 1, "7"));
    // The reference already holds 7 here, but the row is still the one from before the edit.
    EXPECT_FALSE(cells.cell("m", 1).isValid());
    EXPECT_TRUE(model.updatePosted());
    flush();
    EXPECT_NEAR(cells.cell("m", 1).toDouble(), 7, 0);
    // Clearing the location did not touch the enabled flag, so the box is ticked again as soon as
    // a location exists.
    EXPECT_EQ(checkState("m"), Qt::Checked);
    // Unchecking and renaming are edits of the document too.
    for (const auto& [column, value, role] :
         {std::tuple<int, QVariant, int>{0, Qt::Unchecked, Qt::CheckStateRole},
          {0, "renamed", Qt::EditRole}}) {
        chunk->setModified(false);
        announced = 0;
        // Addressed by row number because the rename changes the label that a lookup would need.
        ASSERT_TRUE(model.setData(model.index(0, column), value, role));
        flush();
        EXPECT_TRUE(chunk->isModified()) << role;
        EXPECT_EQ(announced, 1) << role;
    }
    EXPECT_FALSE(base->reference.enabled);
    EXPECT_EQ(cells.cell("renamed", 0, Qt::CheckStateRole).toInt(), Qt::Unchecked);
}

TEST_F(ReferenceMarkersTest, ACheckOnASelectedRowAppliesToTheSelectionWithAReference) {
    std::vector<std::shared_ptr<MarkerBase>> markers;
    for (const char* label : {"a", "b", "c", "d"}) {
        markers.push_back(addMarker(label, {0, 0, 0}, {})->base());
        markers.back()->reference.locationSet = true;
    }
    // Sets up four situations: "a" and "b" are selected with a reference, "c" is selected without
    // one, and "d" has one but is not selected.
    markers[2]->reference.locationSet = false;
    for (int i : {0, 1, 2})
        markers[static_cast<std::size_t>(i)]->setSelected(true);
    model.rebuild();
    // Three refusals: a half-checked state, a check outside column 0, and a check on the total
    // row, which stands for no marker.
    EXPECT_FALSE(edit("a", 0, Qt::PartiallyChecked, Qt::CheckStateRole));
    EXPECT_FALSE(edit("a", 2, Qt::Unchecked, Qt::CheckStateRole));
    EXPECT_FALSE(model.setData(model.index(model.rowCount() - 1, 0), Qt::Unchecked, Qt::CheckStateRole));
    ASSERT_TRUE(edit("a", 0, Qt::Unchecked, Qt::CheckStateRole));
    // Suppression lasts from the check until the refresh has run, so it must be on here and off
    // after the flush.
    EXPECT_TRUE(model.suppressSelection());
    // "c" is skipped for want of a reference and "d" because it is not selected; both keep their
    // flag.
    const bool enabled[] = {false, false, true, true};
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(markers[i]->reference.enabled, enabled[i]) << i;
    flush();
    EXPECT_FALSE(model.suppressSelection());
    EXPECT_EQ(checkState("b"), Qt::Unchecked);
    EXPECT_EQ(checkState("d"), Qt::Checked);
}

TEST_F(ReferenceMarkersTest, HeadersRowsAndSignals) {
    const auto header = [&](int section) { return model.headerData(section, Qt::Horizontal).toString(); };
    model.setCoordinateMode(GeographicCoordinates);
    model.setViewMode(ErrorValues);
    EXPECT_EQ(
        QStringList({header(0), header(1), header(3), header(4), header(5), header(6)}),
        QStringList({"Markers", "Long. err (m)", "Alt. err (m)", "Error (m)", "Projections", "Error (pix)"}));
    EXPECT_FALSE(model.headerData(7, Qt::Horizontal).isValid());
    scene.announceWorkspace();  // loaded again, now that the table listens
    flush();
    // No markers yet, so the total stands alone.
    EXPECT_EQ(model.rowCount(), 1);
    addMarker("b", {0, 0, 0}, {});
    addMarker("a", {0, 0, 0}, {});
    int inserted = 0, changed = 0;
    QObject::connect(&model, &QAbstractItemModel::rowsInserted, [&] { ++inserted; });
    QObject::connect(&model, &QAbstractItemModel::dataChanged, [&] { ++changed; });
    // Descending puts "b" before "a", yet the total stays last: sorting does not move it.
    model.sort(0, Qt::DescendingOrder);
    flush();  // the markers added rebuild the rows once
    EXPECT_EQ(inserted, 1);
    ASSERT_EQ(model.rowCount(), 3);
    EXPECT_EQ(cells.total(0).toString(), "Total Error");
    EXPECT_EQ(model.data(model.index(0, 0)).toString(), "b");
    EXPECT_FALSE(model.data(model.index(2, 0), Qt::DecorationRole).isValid());
    EXPECT_TRUE(model.data(model.index(0, 0), Qt::DecorationRole).isValid());
    // The error view shows computed values, so its coordinate cells are not editable.
    EXPECT_EQ(model.flags(model.index(0, 1)), Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    // Marker changes and the transform refresh the values once; camera changes are not followed.
    changed = 0;
    // The front marker is "b", the first one added. As "c" it still sorts first in descending
    // order, so row 0 must show the new label.
    chunk->markers().front()->setLabel("c");
    chunk->markers().back()->emitModified();
    model.onChunkModified(chunk.get(), Chunk::TransformChanged);
    flush();
    // Three causes, one announcement, and no rows inserted again.
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(inserted, 1);
    EXPECT_EQ(model.data(model.index(0, 0)).toString(), "c");
    // A new chunk label affects no value in the table, so nothing may be posted.
    model.onChunkModified(chunk.get(), Chunk::LabelChanged);
    EXPECT_FALSE(model.updatePosted());
}

TEST_F(ReferenceMarkersTest, SelectionMirrorsTheDocumentBothWays) {
    for (const char* label : {"a", "b", "c"})
        addMarker(label, {0, 0, 0}, {});
    model.rebuild();
    model.sort(0, Qt::AscendingOrder);
    SelectionModelReferenceMarkers selection(&model, &scene);
    flush();
    // Rows 1 to 3 are "b", "c" and the total. Including the total checks that a row without a
    // marker does no harm.
    selection.select(QItemSelection(model.index(1, 0), model.index(3, 0)),
                     QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    std::vector<bool> selected;
    for (const auto& marker : chunk->markers())
        selected.push_back(marker->selected());
    EXPECT_EQ(selected, std::vector<bool>({false, true, true}));
    // Now the document changes first: "b" goes, "a" comes, and "c" stays, so rows 0 and 2 are
    // expected.
    chunk->markers()[1]->setSelected(false);
    chunk->markers()[0]->setSelected(true);
    flush();
    QList<int> rows;
    for (const QModelIndex& index : selection.selectedRows())
        rows << index.row();
    // selectedRows() promises no order, so the rows are sorted before they are compared.
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, QList<int>({0, 2}));
}

// Markers added to the chunk rebuild the rows; those that leave keep the document's selection.
TEST_F(ReferenceMarkersTest, RebuiltRowsKeepTheDocumentsSelection) {
    for (const char* label : {"a", "b"})
        addMarker(label, {0, 0, 0}, {});
    // Selected before the selection model exists, so the model has to pick the state up from the
    // document.
    chunk->markers()[0]->setSelected(true);
    SelectionModelReferenceMarkers selection(&model, &scene);
    flush();
    ASSERT_EQ(selection.selectedRows().size(), 1);
    chunk->addMarker();
    flush();
    // The rebuild replaces the rows, and the table's loss of its selection must not be written
    // back as a deselection of the marker.
    EXPECT_EQ(chunk->selectedMarkerCount(), 1u);
    ASSERT_EQ(selection.selectedRows().size(), 1);
    // Compared by key, because the marker's row number may change in a rebuild.
    EXPECT_EQ(model.keyAt(selection.selectedRows()[0].row()), chunk->markers()[0]->key());
}

}  // namespace reference_markers_test
