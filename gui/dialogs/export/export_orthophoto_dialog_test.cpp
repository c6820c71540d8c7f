/*
 * Runs the export dialog without a user. The fixture fills the values block and shows the dialog,
 * which loads the block into the widgets. A test then edits those public widgets, calls the
 * dialog's own methods and reads back either the block or the text of the edits. ScriptedDialogs
 * records message boxes and input prompts, so it has to exist before the call that raises one. The
 * last test goes through the named dialog entry instead, with a QVariantMap in place of the block.
 */
#include "gui/dialogs/export/export_orthophoto_dialog.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTimer>

#include "document/frame.h"
#include "gui/dialogs/coordinate_system_test_util.h"
#include "gui/dialogs/export/raster_dialogs_test_util.h"
#include "gui/dialogs/export/raster_projection.h"
#include "gui/dialogs/named_dialogs.h"
#include "gui/dialogs/processing_dialog_parts.h"
#include "gui/dialogs/processing_dialogs_test_util.h"
#include "gui/shell/dialog_test_hook.h"

namespace export_orthophoto_dialog_test {

using namespace raster_dialogs_test;

// A dialog over a chunk, its values as the plain export command fills them for a georeferenced
// chunk: into the system, by pixel size, default pixel 0.05 m at the model's corner.
class ExportOrthophotoDialogTest : public coordinate_system_test::RecentStoreTest {
protected:
    std::shared_ptr<Workspace> workspace = Workspace::create();
    // Owns the object behind the dialog's borrowed chunk pointer. Members are destroyed in reverse
    // order, so at teardown the dialog goes before the chunk it points to.
    std::shared_ptr<Chunk> chunk;
    std::unique_ptr<ExportOrthophotoDialog> dialog;

    // Replaces the dialog with a fresh one, so a test may call this in a loop without widget state
    // leaking between cases. The values must be set before show(), because showing is what copies
    // them into the widgets; later changes to the block need an explicit update call or a hide and
    // show.
    void open(const std::shared_ptr<Chunk>& on, const char* system) {
        chunk = on;
        dialog = std::make_unique<ExportOrthophotoDialog>();
        dialog->chunk = chunk.get();
        dialog->crs = system ? CoordinateSystem::fromString(system) : CoordinateSystem::fromEpsg(0);
        dialog->projectionType = 0;
        dialog->sizeType = 0;
        // Differs from the default pixel size of 0.05 on purpose: a test can tell from the edit's
        // text which of the two was loaded.
        dialog->pixelSizeX = dialog->pixelSizeY = 1;
        dialog->maxDimension = 4096;
        dialog->blendingMode = 3;
        dialog->defaultPixelSize = 0.05;
        // The chunk's local origin carried into world coordinates. Conversions between metres and
        // degrees depend on where they are made, so tests compare against scales taken at this
        // same point.
        dialog->referencePoint =
            transformPointProjective(chunk->frameBase()->transform().matrix(), vector3d{0, 0, 0});
        dialog->show();
    }
    void openGround(const char* system) { open(groundChunk(*workspace, system), system); }

    // Picks the plane by the value stored with the combo item, not by its index. In these tests 0
    // is the current view and 7 the plane through markers.
    void choosePlane(int plane) {
        dialog->planarRadio->setChecked(true);
        processing_dialogs::selectValue(dialog->planeCombo, plane);
    }
    // Takes both x bounds and then both y bounds, in the order of the edits. The region array is
    // ordered differently: min x, min y, max x, max y.
    void setBounds(const char* x0, const char* x1, const char* y0, const char* y1) {
        dialog->boundariesCheck->setChecked(true);
        dialog->minXEdit->setText(x0);
        dialog->maxXEdit->setText(x1);
        dialog->minYEdit->setText(y0);
        dialog->maxYEdit->setText(y1);
    }
    // The first three numbers of row r, which are the world direction of that output axis. The
    // fourth, the offset, is left out, so comparisons made with this check orientation and not
    // position.
    vector3d matrixRow(int r) const {
        return {dialog->projectionMatrix[4 * r], dialog->projectionMatrix[4 * r + 1],
                dialog->projectionMatrix[4 * r + 2]};
    }
    // Gives "333x166" when a size is shown and a bare "x" when both edits are empty, which is how
    // the tests recognise that no size could be computed.
    QString totalSize() const {
        return dialog->totalWidthEdit->text() + "x" + dialog->totalHeightEdit->text();
    }
};

void expectNear(const vector3d& a, const vector3d& b, const std::string& what) {
    EXPECT_NEAR(a.x, b.x, 1e-9) << what;
    EXPECT_NEAR(a.y, b.y, 1e-9) << what;
    EXPECT_NEAR(a.z, b.z, 1e-9) << what;
}

TEST_F(ExportOrthophotoDialogTest, PlanesOfAGeoreferencedChunkFollowEastNorthAndTheRotation) {
    openGround("EPSG::4326");
    // Rows 0 and 1 of the local frame are the east and north directions at the reference point.
    // The expected axes are built from them because world x and y do not point east and north on a
    // georeferenced chunk.
    const matrix4d enu = CoordinateSystem::fromString("EPSG::4326").localFrame(dialog->referencePoint);
    const vector3d east{enu(0, 0), enu(0, 1), enu(0, 2)}, north{enu(1, 0), enu(1, 1), enu(1, 2)};
    const vector3d west{-east.x, -east.y, -east.z}, south{-north.x, -north.y, -north.z};
    // Axes that none of the fixed planes would produce here, so a match for plane 0 can come only
    // from the view.
    dialog->viewAxisX = {0, 0, 1};
    dialog->viewAxisY = {0, 1, 0};
    struct Case {
        int plane, rotation;
        vector3d x, y;
    };
    // A rotation of 90 turns the pair east, north into north, west. Plane 2 keeps x on east and
    // points y south. The third case selects 90 for the view plane and still expects the view axes
    // as given, since rotation does not apply there and its combo is disabled.
    const std::vector<Case> cases = {
        {1, 90, north, west},
        {2, 0, east, south},
        {0, 90, {0, 0, 1}, {0, 1, 0}},
    };
    for (const Case& c : cases) {
        choosePlane(c.plane);
        processing_dialogs::selectValue(dialog->rotationCombo, c.rotation);
        EXPECT_EQ(dialog->rotationCombo->isEnabled(), c.plane != 0);
        ASSERT_TRUE(dialog->collectValues());
        EXPECT_EQ(dialog->projectionType, 1);
        expectNear(matrixRow(0), c.x, "x of plane " + std::to_string(c.plane));
        expectNear(matrixRow(1), c.y, "y of plane " + std::to_string(c.plane));
    }
    // Geographic leaves the matrix as the last planar collection made it.
    const std::vector<double> before(dialog->projectionMatrix, dialog->projectionMatrix + 16);
    // Collecting as geographic must change the type to 0 without touching the sixteen matrix
    // values saved above.
    dialog->geographicRadio->setChecked(true);
    ASSERT_TRUE(dialog->collectValues());
    EXPECT_EQ(dialog->projectionType, 0);
    EXPECT_EQ(std::vector<double>(dialog->projectionMatrix, dialog->projectionMatrix + 16), before);
}

TEST_F(ExportOrthophotoDialogTest, MarkerPlanePutsTheFirstMarkerAtTheOriginAndXAlongItsPair) {
    // Seen from A, B lies at (4, 0, 0) and C at (1, 4, 1). The x axis therefore runs along A to B
    // and keeps its length, giving B the output (4, 0, 0). C keeps x = 1, and its remainder (0, 4,
    // 1), about 4.12 long, falls wholly on y, which leaves z at 0.
    const vector3d a{1, 2, 3}, b{5, 2, 3}, c{2, 6, 4};
    open(markerChunk(*workspace, {a, b, c}), nullptr);
    choosePlane(7);
    EXPECT_TRUE(dialog->horizontalFirstCombo->isEnabled());
    EXPECT_FALSE(dialog->rotationCombo->isEnabled());
    // The dialog preselects the markers in order, so a plane is defined without the user touching
    // the combos. The cases of the refusal test start from this selection.
    EXPECT_EQ(dialog->horizontalFirstCombo->currentText(), "A");
    EXPECT_EQ(dialog->horizontalSecondCombo->currentText(), "B");
    EXPECT_EQ(dialog->verticalSecondCombo->currentText(), "C");
    ScriptedDialogs boxes;
    dialog->accept();
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    matrix4d p;
    // Both sides hold sixteen doubles row by row, so a plain copy is enough and no transposition
    // is needed.
    std::copy(dialog->projectionMatrix, dialog->projectionMatrix + 16, p.m);
    expectNear(transformPointProjective(p, a), {0, 0, 0}, "A");
    expectNear(transformPointProjective(p, b), {4, 0, 0}, "B");
    const vector3d projectedC = transformPointProjective(p, c);
    EXPECT_NEAR(projectedC.z, 0, 1e-9);
    EXPECT_NEAR(projectedC.x, 1, 1e-9);
    EXPECT_GT(projectedC.y, 0);
}

TEST_F(ExportOrthophotoDialogTest, MarkerPlaneRefusalsWarnAndKeepTheDialogOpen) {
    struct Case {
        const char* what;
        std::vector<vector3d> markers;
        // Edits the selection after the dialog preselected it.
        std::function<void(ExportOrthophotoDialog&)> pick;
        QString warning;
    };
    // Finds the marker through the key stored in the combo item. The location is cleared after the
    // dialog has filled its combos, so C is still selected when accept() looks for its position.
    const auto unlocated = [](ExportOrthophotoDialog& d) {
        d.chunk->marker(d.verticalSecondCombo->currentData().toInt())->reference.locationSet = false;
    };
    // Each case breaks one condition and leaves the earlier ones intact. In the last, the second
    // and third markers lie at (1, 1, 0) and (3, 3, 0) from the first: the directions are
    // parallel, their cross product is zero, and no plane normal exists.
    const std::vector<Case> cases = {
        {"two markers", {{0, 0, 0}, {1, 0, 0}}, {}, "Not enough markers for plane definition."},
        {"one marker twice",
         {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}},
         [](ExportOrthophotoDialog& d) { d.verticalSecondCombo->setCurrentIndex(0); },
         "A pair of different markers for each axis is required."},
        {"a marker without location",
         {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}},
         unlocated,
         "Location of marker C is undefined."},
        {"markers on one line",
         {{0, 0, 0}, {1, 1, 0}, {3, 3, 0}},
         {},
         "The markers of the two axes must not lie on one line."},
    };
    for (const Case& c : cases) {
        open(markerChunk(*workspace, c.markers), nullptr);
        choosePlane(7);
        // An empty std::function tests false, so cases given as {} keep the preselected markers.
        if (c.pick)
            c.pick(*dialog);
        ScriptedDialogs boxes;
        dialog->accept();
        // Exactly one box: a refusal must stop at the first problem found, not go on to report
        // others. The size is asserted before element 0 is read.
        ASSERT_EQ(boxes.boxes.size(), 1u) << c.what;
        EXPECT_EQ(boxes.boxes[0].text, c.warning) << c.what;
        EXPECT_EQ(boxes.boxes[0].icon, QMessageBox::Warning) << c.what;
        EXPECT_TRUE(dialog->isVisible()) << c.what;
        EXPECT_NE(dialog->result(), QDialog::Accepted) << c.what;
    }
}

TEST_F(ExportOrthophotoDialogTest, TotalSizeFromTheBoundsAndThePixelSize) {
    open(markerChunk(*workspace, {}), nullptr);
    // Planar output of a chunk without a coordinate system is measured in metres, so the default
    // pixel size goes into the edits unconverted.
    dialog->planarRadio->setChecked(true);
    EXPECT_EQ(dialog->pixelSizeRadio->text(), "Pixel size (m):");
    EXPECT_EQ(dialog->pixelXEdit->text(), "0.05") << "the default pixel size replaces the caller's";
    struct Case {
        const char* what;
        const char *px, *py;
        double defaultPixel;
        QString size;
    };
    // The bounds span 100 by 50. At 0.3 that is 333.3 by 166.7, and both are cut down to 333 by
    // 166. With x empty, the default 0.5 serves both sides, although y still reads 0.3: 200 by
    // 100, not 200 by 166. A default of 0 counts as none, and a negative or NaN size yields no
    // total.
    const std::vector<Case> cases = {
        {"0.3", "0.3", "0.3", 0.05, "333x166"},    {"empty edit: the default", "", "0.3", 0.5, "200x100"},
        {"no default either", "", "", 0, "x"},     {"negative", "-1", "0.3", 0.05, "x"},
        {"not a number", "nan", "0.3", 0.05, "x"},
    };
    for (const Case& c : cases) {
        dialog->defaultPixelSize = c.defaultPixel;
        setBounds("110", "10", "-5", "45");  // reversed bounds are ordered
        dialog->pixelXEdit->setText(c.px);
        dialog->pixelYEdit->setText(c.py);
        dialog->updateResolution();
        EXPECT_EQ(totalSize(), c.size) << c.what;
    }
    // With a maximum dimension the pixel size is not known in advance, so even valid edits of 1 by
    // 1 must leave the total empty.
    dialog->maxDimensionRadio->setChecked(true);
    dialog->pixelXEdit->setText("1");
    dialog->pixelYEdit->setText("1");
    dialog->updateResolution();
    EXPECT_EQ(totalSize(), "x") << "no size by maximum dimension";
    EXPECT_FALSE(dialog->pixelXEdit->isEnabled());
    ASSERT_TRUE(dialog->collectValues());
    // The region comes back ordered although 110 was typed as the minimum x and 10 as the maximum.
    EXPECT_EQ(std::vector<double>(dialog->region, dialog->region + 4),
              (std::vector<double>{10, -5, 110, 45}));
    EXPECT_EQ(dialog->sizeType, 1);
}

TEST_F(ExportOrthophotoDialogTest, GeographicPixelSizesAreInTheUnitsOfTheSystem) {
    openGround("EPSG::4326");
    // Metres per degree in x and in y at the reference point. The two differ away from the equator
    // because meridians converge, so one ground size gives two different degree values.
    const std::array<double, 2> scale =
        CoordinateSystem::fromString("EPSG::4326").unitScale(dialog->referencePoint);
    EXPECT_EQ(dialog->pixelSizeRadio->text(), "Pixel size (deg):");
    EXPECT_EQ(dialog->pixelXEdit->text(), QString::number(0.05 / scale[0], 'g', 6));
    EXPECT_EQ(dialog->pixelYEdit->text(), QString::number(0.05 / scale[1], 'g', 6));
    EXPECT_TRUE(dialog->metresButton->isEnabled());
    EXPECT_TRUE(dialog->writeKmlCheck->isEnabled());

    // The metres prompt proposes the mean of the two sides in metres; cancelling changes nothing.
    dialog->pixelXEdit->setText("0.001");
    dialog->pixelYEdit->setText("0.002");
    {
        // Its own scope ends this recorder before the next one is made. No answer is queued, so
        // the prompt counts as cancelled.
        ScriptedDialogs answers;
        dialog->onResolutionMetres();
        ASSERT_EQ(answers.inputs.size(), 1u);
        EXPECT_EQ(answers.inputs[0].title, "Velmoro Lumakorde");
        EXPECT_EQ(answers.inputs[0].label, "Resolution in metres:");
        EXPECT_EQ(answers.inputs[0].textValue,
                  QString::number((scale[0] * 0.001 + scale[1] * 0.002) / 2, 'g', 6));
        EXPECT_EQ(dialog->pixelXEdit->text(), "0.001");
    }
    ScriptedDialogs answers;
    // One answer in metres is divided by each axis scale, so both edits change and describe the
    // same ground distance.
    answers.inputAnswers.push_back(QString("0.5"));
    dialog->onResolutionMetres();
    EXPECT_EQ(dialog->pixelXEdit->text(), QString::number(0.5 / scale[0], 'g', 6));
    EXPECT_EQ(dialog->pixelYEdit->text(), QString::number(0.5 / scale[1], 'g', 6));

    // Another system: projected in metres, KML refused, the prompt off.
    dialog->writeKmlCheck->setChecked(true);
    dialog->crs = CoordinateSystem::fromString("EPSG::32632");
    // Assigning crs alone does not refresh any widget. The box was ticked beforehand to show that
    // leaving the geographic system also clears it, not merely disables it.
    dialog->updateControlsAndResolution();
    EXPECT_EQ(dialog->pixelSizeRadio->text(), "Pixel size (m):");
    EXPECT_FALSE(dialog->metresButton->isEnabled());
    EXPECT_FALSE(dialog->writeKmlCheck->isEnabled());
    EXPECT_FALSE(dialog->writeKmlCheck->isChecked());
}

TEST_F(ExportOrthophotoDialogTest, EstimateCoversTheModelVerticesInTheOutputSystem) {
    struct Case {
        const char* system;
        int decimals;
    };
    // Six decimals of a degree are roughly 0.1 m on the ground, while three decimals of a metre
    // are a millimetre.
    for (const Case& c : std::vector<Case>{{"EPSG::4326", 6}, {"EPSG::32632", 3}}) {
        openGround(c.system);
        const CoordinateSystem crs = dialog->crs;
        // The bounds computed independently from the model's vertices, as min x, min y, max x, max
        // y. That is why the maximum x edit is compared with element 2 and the minimum y edit with
        // element 1.
        const std::vector<double> expected =
            vertexBounds(*chunk, [&](const vector3d& p) { return crs.project(p); });
        ScriptedDialogs boxes;
        dialog->onRegionEstimate();
        EXPECT_TRUE(boxes.boxes.empty()) << c.system;
        EXPECT_EQ(dialog->minXEdit->text(), QString::number(expected[0], 'f', c.decimals)) << c.system;
        EXPECT_EQ(dialog->maxXEdit->text(), QString::number(expected[2], 'f', c.decimals)) << c.system;
        EXPECT_EQ(dialog->minYEdit->text(), QString::number(expected[1], 'f', c.decimals)) << c.system;
        EXPECT_EQ(dialog->maxYEdit->text(), QString::number(expected[3], 'f', c.decimals)) << c.system;
        // The tolerance is absolute for values up to 1 and grows with the magnitude beyond that.
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(dialog->estimatedRegion[i], expected[i], 1e-6 * std::max(1.0, std::abs(expected[i])));
        EXPECT_FALSE(dialog->boundariesCheck->isChecked()) << "the estimate is not yet the region";
        // The total size follows from the estimate at the pixel size shown.
        uint64_t w = 0, h = 0;
        // Uses the pixel size as displayed, since the dialog also works from the text, which is
        // rounded. The exact quotient could give a slightly different pixel count.
        ASSERT_TRUE(raster_projection::totalSize(dialog->estimatedRegion,
                                                 dialog->pixelXEdit->text().toDouble(),
                                                 dialog->pixelYEdit->text().toDouble(), w, h));
        EXPECT_EQ(totalSize(), QString("%1x%2").arg(w).arg(h)) << c.system;
        // Switching the projection forgets the estimate.
        dialog->planarRadio->setChecked(true);
        EXPECT_EQ(totalSize(), "x") << c.system;
    }
    // Planar output: 3 decimals, the vertices under the plane's matrix.
    choosePlane(1);
    // The estimate itself brings projectionMatrix up to date for the chosen plane; collectValues()
    // has not been called for it, and the matrix is read straight afterwards.
    dialog->onRegionEstimate();
    matrix4d p;
    std::copy(dialog->projectionMatrix, dialog->projectionMatrix + 16, p.m);
    const std::vector<double> planar =
        vertexBounds(*chunk, [&](const vector3d& v) { return transformPointProjective(p, v); });
    EXPECT_EQ(dialog->minXEdit->text(), QString::number(planar[0], 'f', 3));
    EXPECT_EQ(dialog->maxYEdit->text(), QString::number(planar[3], 'f', 3));
    // Grid north of the projected system turns the model a little: wider than its 40 by 30.
    EXPECT_GT(planar[2] - planar[0], 40);
    // A turn by an angle t makes the width 40 cos t + 30 sin t. One degree would already give
    // about 40.52, so the limit holds the turn below that.
    EXPECT_LT(planar[2] - planar[0], 40.5);
    EXPECT_EQ(dialog->pixelXEdit->text(), "0.05");
    uint64_t w = 0, h = 0;
    ASSERT_TRUE(raster_projection::totalSize(planar.data(), 0.05, 0.05, w, h));
    EXPECT_EQ(totalSize(), QString("%1x%2").arg(w).arg(h));

    // Without a model there are no vertices to bound. The typed 7 shows that a failed estimate
    // leaves the edits alone, while the total size from the previous estimate is dropped.
    chunk->frame()->clearModel();
    ScriptedDialogs boxes;
    dialog->minXEdit->setText("7");
    dialog->onRegionEstimate();
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, "Can't estimate region");
    EXPECT_EQ(dialog->minXEdit->text(), "7");
    EXPECT_EQ(totalSize(), "x");
}

TEST_F(ExportOrthophotoDialogTest, OpeningLoadsTheValuesForEachExportKind) {
    openGround("EPSG::32632");
    // Values are loaded when the dialog is shown, so it is hidden, given a new block and shown
    // again.
    dialog->hide();
    dialog->exportKind = 1;
    dialog->nodataValue = -32767;
    dialog->cropInvalidDem = true;
    // Matches no blending item on purpose. The DEM page does not use it, but the later orthophoto
    // opening must cope with it: nothing is selected, and collecting then yields 0.
    dialog->blendingMode = 9;
    dialog->writeKml = 1;
    dialog->splitInBlocks = 1;
    dialog->blockWidth = 300;
    dialog->blockHeight = 200;
    dialog->show();
    EXPECT_EQ(dialog->windowTitle(), "Export DEM");
    EXPECT_EQ(dialog->parameterPages->currentIndex(), 1);
    EXPECT_EQ(dialog->blendingCombo->count(), 0);
    EXPECT_EQ(dialog->nodataEdit->text(), "-32767");
    EXPECT_TRUE(dialog->cropInvalidCheck->isChecked());
    EXPECT_FALSE(dialog->writeKmlCheck->isChecked()) << "KML only for WGS 84";
    EXPECT_TRUE(dialog->blockWidthEdit->isEnabled());
    EXPECT_EQ(dialog->blockWidthEdit->text(), "300");
    EXPECT_EQ(dialog->planeCombo->currentText(), "Top XY");
    EXPECT_TRUE(dialog->geographicRadio->isChecked());
    EXPECT_EQ(dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->text(), "Export...");

    dialog->hide();
    dialog->exportKind = 0;
    dialog->show();
    EXPECT_EQ(dialog->windowTitle(), "Export Orthophoto");
    EXPECT_EQ(dialog->blendingCombo->count(), 5) << "the items are not appended twice";
    EXPECT_EQ(dialog->blendingCombo->currentIndex(), -1) << "no item has mode 9";
    ASSERT_TRUE(dialog->collectValues());
    EXPECT_EQ(dialog->blendingMode, 0);
    processing_dialogs_test::expectScreenshot(*dialog, "export_orthophoto_dialog.png");

    // A fresh dialog's block holds defined values before any caller sets them.
    ExportOrthophotoDialog fresh;
    EXPECT_EQ(fresh.exportKind, 0);
    EXPECT_EQ(fresh.pixelSizeX, 0);
    EXPECT_EQ(fresh.chunk, nullptr);
    // The minimum starts at DBL_MAX and the maximum at -DBL_MAX, so an untouched region reads as
    // empty and not as a point at the origin.
    EXPECT_GT(fresh.region[0], fresh.region[2]);
    EXPECT_EQ(std::vector<double>(fresh.projectionMatrix, fresh.projectionMatrix + 16),
              std::vector<double>(16, 0));
}

TEST_F(ExportOrthophotoDialogTest, TheSeamCarriesTheValuesBothWays) {
    const std::shared_ptr<Chunk> ground = groundChunk(*workspace, "EPSG::4326");
    workspace->setActiveChunk(ground);
    // The view axes are x = (0, 1, 0) and y = (0, 0, 1), unlike the identity default, so the
    // result reveals whether they were passed on. Tile width and height differ to expose a swap.
    QVariantMap values{{"mode", 0},
                       {"crs", QVariant::fromValue(CoordinateSystem::fromString("EPSG::4326"))},
                       {"projection_type", 0},
                       {"size_type", 0},
                       {"geographic_enabled", true},
                       {"pixel_size_enabled", true},
                       {"reference_resolution", 0.05},
                       {"center", QVariantList{0, 0, 0}},
                       {"blend_mode", 1},
                       {"tile_width", 512},
                       {"tile_height", 256},
                       {"write_world", true},
                       {"view_axes", QVariantList{0, 1, 0, 0, 0, 1}}};
    // Prepared before exec, which blocks until the dialog closes. The steps in the lambda
    // therefore run while the dialog is open.
    auto answer = coordinate_system_test::answerModal<QDialog>([](QDialog& modal) {
        auto& d = dynamic_cast<ExportOrthophotoDialog&>(modal);
        EXPECT_EQ(d.blendingCombo->currentText(), "Min intensity");
        d.planarRadio->setChecked(true);
        processing_dialogs::selectValue(d.planeCombo, 0);
        d.boundariesCheck->setChecked(true);
        // Only the maxima are typed. The minima are left as they are and come back as 0, giving
        // the region 0, 0, 4, 2.
        d.maxXEdit->setText("4");
        d.maxYEdit->setText("2");
        d.accept();
    });
    ASSERT_TRUE(named_dialogs::exec("ExportOrthophotoDialog", values, {nullptr, workspace}));
    EXPECT_EQ(values["projection_type"].toInt(), 1);
    EXPECT_EQ(values["blend_mode"].toInt(), 1);
    EXPECT_EQ(values["tile_width"].toInt(), 512);
    EXPECT_EQ(values["tile_height"].toInt(), 256);
    EXPECT_TRUE(values["write_world"].toBool());
    EXPECT_EQ(values["region"].toList(), (QVariantList{0.0, 0.0, 4.0, 2.0}));
    const QVariantList planar = values["projection_planar"].toList();
    ASSERT_EQ(planar.size(), 16);
    // The list is row by row: index 1 is row 0, column 1, the y part of the x axis, and index 6 is
    // row 1, column 2, the z part of the y axis. A transposed matrix would have these ones at 4
    // and 9.
    EXPECT_EQ(planar[1].toDouble(), 1) << "x along the view's x";
    EXPECT_EQ(planar[6].toDouble(), 1) << "y along the view's y";
}

}  // namespace export_orthophoto_dialog_test
