/*
 * Tests the scale-bar table against a small chunk of cameras and markers with known positions. The
 * fixture builds labelled bars between two cameras or two markers, and the tests read cells back
 * by label, so they do not depend on the row order. Covered are the estimates and signed errors
 * with their total, the storing and announcing of edits, the headers, and the selection in both
 * directions. flush() stands between a document change and the checks that rely on its delayed
 * effects.
 */
#include "gui/panes/item_model_reference_scalebars.h"

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "document/records/scalebar.h"
#include "gui/panes/reference_tables_test_util.h"

namespace reference_scalebars_test {

using reference_tables_test::ReferenceChunkFixture;

class ReferenceScalebarsTest : public testing::Test, public ReferenceChunkFixture {
protected:
    std::shared_ptr<ScalebarBase> between(const std::string& label, const std::shared_ptr<CameraBase>& a,
                                          const std::shared_ptr<CameraBase>& b, double reference) {
        return labelled(chunk->addCameraScalebar(a, b), label, reference);
    }
    std::shared_ptr<ScalebarBase> between(const std::string& label, const std::shared_ptr<Marker>& a,
                                          const std::shared_ptr<Marker>& b, double reference) {
        return labelled(chunk->addMarkerScalebar(a->base(), b->base()), label, reference);
    }
    // A reference of 0 stands for no distance: the bar is left with distanceSet false.
    static std::shared_ptr<ScalebarBase> labelled(const std::shared_ptr<ScalebarBase>& bar,
                                                  const std::string& label, double reference) {
        bar->setLabel(label);
        bar->reference.distance = reference;
        bar->reference.distanceSet = reference > 0;
        return bar;
    }
    // The row is looked up by label at each call, since sorting may have moved it. The result is
    // setData's own answer.
    bool edit(const std::string& label, int column, const QVariant& value, int role = Qt::EditRole) {
        return model.setData(model.index(cells.rowOf(label), column), value, role);
    }

    // The scene comes from the fixture base class, which is built before the members, so the model
    // can take its address here.
    ItemModelReferenceScalebars model{&scene};
    reference_tables_test::TableCells<ItemModelReferenceScalebars> cells{model};
};

// Each bar stands for one way an end can or cannot be placed: two aligned cameras, one unaligned,
// two located markers, a marker seen once, and a marker whose estimate is a direction. The last
// part takes the scale away and expects the figures to vanish.
TEST_F(ReferenceScalebarsTest, DistancesNeedOnlyTheScaleAndErrorsAreSigned) {
    // Only the scale: estimates are twice the internal distances.
    setTransform(2, false);
    // The centres lie 5 (c0 to c1), 5 (c0 to c2) and 10 (c1 to c2) apart, which the scale of 2
    // turns into the 10, 10 and 20 expected below.
    const vector3d at[] = {{0, 0, 10}, {3, 4, 10}, {-3, -4, 10}};
    const auto c0 = addCamera("c0", &at[0]), c1 = addCamera("c1", &at[1]), c2 = addCamera("c2", &at[2]);
    const auto unaligned = addCamera("unaligned", nullptr);
    const std::shared_ptr<Marker> m0 = addMarker("m0", {0, 0, 0}, {{c0, {0, 0}}, {c1, {0, 0}}});
    const std::shared_ptr<Marker> m1 = addMarker("m1", {1, 0, 0}, {{c0, {0, 0}}, {c2, {0, 0}}});
    // One sighting gives a ray and not a point, so this marker has no place.
    const std::shared_ptr<Marker> seenOnce = addMarker("once", {1, 1, 0}, {{c0, {0, 0}}});
    // Locatable through two aligned cameras that have no sensor to see with: no point comes back.
    const vector3d far[] = {{10, 0, 10}, {12, 0, 10}};
    const auto blindA = addCamera("blindA", &far[0], false), blindB = addCamera("blindB", &far[1], false);
    const std::shared_ptr<Marker> direction = addMarker("direction", {0, 0, 0}, {});
    direction->setProjectionByKey(blindA->key(), {400, 400, true});
    direction->setProjectionByKey(blindB->key(), {600, 400, true});
    ASSERT_TRUE(direction->isLocatable());
    // A fourth coordinate of 0 marks the estimate as a direction. The marker still counts as
    // locatable, so isLocatable alone would not keep it out.
    ASSERT_EQ(direction->estimatedPosition()[3], 0);

    between("longer", c0, c1, 9.98);
    between("shorter", c0, c2, 10.03);
    between("unchecked", c1, c2, 19)->reference.enabled = false;
    between("no reference", c0, c1, 0);
    between("half aligned", c0, unaligned, 5);
    between("markers", m0, m1, 2.5);
    between("unlocated end", m0, seenOnce, 3);
    between("direction end", m0, direction, 3);
    model.rebuild();
    // Eight bars and the total row.
    ASSERT_EQ(model.rowCount(), 9);

    // NaN stands for an empty cell in the tables below. It equals nothing, itself included, so it
    // has to be tested with isnan.
    const double none = std::nan("");
    struct Expected {
        const char* label;
        double estimate, error;
    };
    const Expected expected[] = {
        {"longer", 10, 0.02},
        {"shorter", 10, -0.03},
        {"unchecked", 20, 1},
        {"no reference", 10, none},
        {"half aligned", none, none},
        {"markers", 2, -0.5},
        {"unlocated end", none, none},
        {"direction end", none, none},
        // Root mean square over the checked bars with an error, never negative.
        {"Total Error", none, std::sqrt((0.02 * 0.02 + 0.03 * 0.03 + 0.25) / 3)},
    };
    const auto expectCell = [](const QVariant& v, double want) {
        if (std::isnan(want))
            EXPECT_FALSE(v.isValid());
        else
            EXPECT_NEAR(v.toDouble(), want, 1e-6);
    };
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.label);
        model.setViewMode(EstimatedValues);
        expectCell(cells.cell(e.label, 1), e.estimate);
        expectCell(cells.cell(e.label, 2), e.error);
        // The error view shows the same error in both columns.
        model.setViewMode(ErrorValues);
        expectCell(cells.cell(e.label, 1), e.error);
        expectCell(cells.cell(e.label, 2), e.error);
    }
    model.setViewMode(SourceValues);
    EXPECT_NEAR(cells.cell("longer", 1).toDouble(), 9.98, 0);
    EXPECT_FALSE(cells.cell("no reference", 1).isValid());
    EXPECT_FALSE(cells.total(1).isValid());

    // Without the scale nothing is estimated.
    ChunkTransform unscaled = chunk->frameBase()->transform();
    unscaled.scaleSet = false;
    chunk->setTransform(unscaled);
    // Refreshes directly, without waiting for the event loop.
    model.updateValues();
    for (int view : {ErrorValues, EstimatedValues}) {
        model.setViewMode(view);
        for (const char* label : {"longer", "markers", "Total Error"})
            for (int column : {1, 2})
                EXPECT_FALSE(cells.cell(label, column).isValid()) << label << " " << view << " " << column;
    }
}

TEST_F(ReferenceScalebarsTest, EditsStoreMarkTheChunkSignalAndShowAtOnce) {
    setTransform(1, false);
    const vector3d at[] = {{0, 0, 10}, {3, 4, 10}};
    // The cameras are 5 apart at a scale of 1, so a reference of 4.5 gives an error of 0.5 and one
    // of 5.25 gives -0.25.
    const auto bar = between("bar", addCamera("a", &at[0]), addCamera("b", &at[1]), 0);
    model.rebuild();
    // Delivers what the setup left pending, so that it is not counted as an edit below.
    flush();
    int announced = 0;
    QObject::connect(&scene, &Scene::scalebarModified, [&] { ++announced; });
    using Ref = ScalebarReference;
    struct Case {
        const char* what;
        int column;
        const char* text;
        bool accepted, stored;
        std::function<bool(const Ref&)> holds;
        double error;  // column 2 right after the call; NaN for empty
    };
    const double none = std::nan("");
    // The cases build on one another: the refused texts must leave the 4.5 stored by the first,
    // and the last one clears the 5.25. Their order must stay.
    const Case cases[] = {
        {"distance", 1, "4.5", true, true, [](const Ref& r) { return r.distanceSet && r.distance == 4.5; },
         0.5},
        {"not a number", 1, "five", false, false, [](const Ref& r) { return r.distance == 4.5; }, 0.5},
        {"not finite", 1, "-inf", false, false, [](const Ref& r) { return r.distance == 4.5; }, 0.5},
        {"error column", 2, "1", true, false, [](const Ref& r) { return r.distanceSet; }, 0.5},
        {"again", 1, " 5.25 ", true, true, [](const Ref& r) { return r.distance == 5.25; }, -0.25},
        {"empty", 1, "", true, true, [](const Ref& r) { return !r.distanceSet; }, none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        chunk->setModified(false);
        announced = 0;
        EXPECT_EQ(edit("bar", c.column, QString::fromUtf8(c.text)), c.accepted);
        EXPECT_TRUE(c.holds(bar->reference));
        // Read before the flush on purpose: the new error has to show without a turn of the event
        // loop.
        const QVariant error = cells.cell("bar", 2);
        if (std::isnan(c.error))
            EXPECT_FALSE(error.isValid());
        else
            EXPECT_NEAR(error.toDouble(), c.error, 1e-9);
        flush();
        EXPECT_EQ(chunk->isModified(), c.stored);
        // An edit that stores nothing must leave the chunk unflagged and send no signal.
        EXPECT_EQ(announced, c.stored ? 1 : 0);
    }
    // Cleared: unchecked and out of the total.
    EXPECT_EQ(cells.cell("bar", 0, Qt::CheckStateRole).toInt(), Qt::Unchecked);
    EXPECT_FALSE(cells.total(2).isValid());
    // Unchecking and renaming are edits of the document too.
    ASSERT_TRUE(edit("bar", 1, "5"));
    EXPECT_TRUE(cells.total(2).isValid());
    flush();
    for (const auto& [value, role] : {std::pair<QVariant, int>{Qt::Unchecked, Qt::CheckStateRole},
                                      std::pair<QVariant, int>{"renamed", Qt::EditRole}}) {
        chunk->setModified(false);
        announced = 0;
        ASSERT_TRUE(model.setData(model.index(0, 0), value, role));
        if (role == Qt::CheckStateRole) {
            EXPECT_FALSE(cells.total(2).isValid());  // at once
        }
        flush();
        EXPECT_TRUE(chunk->isModified()) << role;
        EXPECT_EQ(announced, 1) << role;
    }
    EXPECT_EQ(bar->label(), "renamed");
    EXPECT_FALSE(model.setData(model.index(1, 0), Qt::Checked, Qt::CheckStateRole));  // the total row
}

// The coordinate mode changes along with the view in each case, so a header that depended on it
// would differ from the expected texts. Section 3 lies past the last column and is empty.
TEST_F(ReferenceScalebarsTest, HeadersFollowOnlyTheViewMode) {
    const auto headers = [&] {
        QStringList out;
        for (int section = 0; section < 4; ++section)
            out << model.headerData(section, Qt::Horizontal).toString();
        return out;
    };
    struct Case {
        int view, coordinates;
        QStringList texts;
    };
    const Case cases[] = {
        {SourceValues, LocalCoordinates, {"Scale Bars", "Distance (m)", "Error (m)", ""}},
        {ErrorValues, GeographicCoordinates, {"Scale Bars", "Distance err", "Error (m)", ""}},
        {EstimatedValues, SouthOrientedCoordinates, {"Scale Bars", "Distance est", "Error (m)", ""}},
    };
    for (const Case& c : cases) {
        model.setViewMode(c.view);
        model.setCoordinateMode(c.coordinates);
        EXPECT_EQ(headers(), c.texts);
    }
    EXPECT_EQ(model.coordinateMode(), SouthOrientedCoordinates);
}

TEST_F(ReferenceScalebarsTest, SelectionMirrorsTheDocumentBothWays) {
    const vector3d at[] = {{0, 0, 10}, {3, 4, 10}};
    const auto a = addCamera("a", &at[0]), b = addCamera("b", &at[1]);
    for (const char* label : {"s1", "s2", "s3"})
        between(label, a, b, 1);
    model.rebuild();
    SelectionModelReferenceScalebars selection(&model, &scene);
    flush();
    // From the table to the document: selecting row 2 sets the flag at once. The other direction,
    // tested next, needs a flush before the table follows.
    selection.select(model.index(2, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    EXPECT_TRUE(chunk->scalebars()[2]->selected());
    EXPECT_FALSE(chunk->scalebars()[0]->selected());
    chunk->scalebars()[0]->setSelected(true);
    flush();
    EXPECT_EQ(selection.selectedRows().size(), 2);
    EXPECT_TRUE(selection.isRowSelected(0));
    // A check-box click on a selected bar applies to the selection and leaves it alone.
    ASSERT_TRUE(model.setData(model.index(0, 0), Qt::Unchecked, Qt::CheckStateRole));
    // Stands for the select call a view makes after a click on the box. It asks for row 1, yet
    // bars 0 and 2 must stay selected, and the unchecking has reached both of them.
    selection.select(model.index(1, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    EXPECT_FALSE(chunk->scalebars()[0]->reference.enabled || chunk->scalebars()[2]->reference.enabled);
    EXPECT_TRUE(chunk->scalebars()[1]->reference.enabled);
    EXPECT_TRUE(chunk->scalebars()[0]->selected());
    EXPECT_FALSE(chunk->scalebars()[1]->selected());
}

}  // namespace reference_scalebars_test
