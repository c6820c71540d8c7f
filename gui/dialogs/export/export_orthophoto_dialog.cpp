/*
 * Lets the user choose projection, raster size, tiling and region for an orthophoto or DEM export,
 * with exportKind 1 meaning DEM. exec copies a value map into the public fields, showEvent loads
 * the fields into the widgets, and collectValues reads the widgets back before exec writes the
 * map. While the dialog is open, slots keep the enabled states, the suggested pixel size and the
 * total size in step with the projection. The fields must be filled before the dialog is shown.
 * collectValues serves both OK and Estimate, so an estimate uses the same values an export would
 * get.
 */
#include "gui/dialogs/export/export_orthophoto_dialog.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/records/chunk_transform.h"
#include "document/records/frame_base.h"
#include "document/records/marker.h"
#include "document/workspace.h"
#include "exports/raster/mosaic_exporter.h"
#include "gui/dialogs/coordinate_system_combo.h"
#include "gui/dialogs/export/raster_dialog_parts.h"
#include "gui/dialogs/export/raster_projection.h"
#include "gui/dialogs/processing_dialog_parts.h"
#include "gui/shell/input_dialogs.h"
#include "gui/shell/message_boxes.h"
#include "gui/shell/progress_workers.h"

using namespace processing_dialogs;
using namespace raster_dialogs;

namespace {

// Names the translation context and the dialog object, and is also passed to the shared dialog
// helpers.
constexpr char kContext[] = "ExportOrthophotoDialog";

QString text(const char* source) {
    return QCoreApplication::translate(kContext, source);
}

}  // namespace

// Builds the widgets and fills the fixed lists first and connects the slots last, so that adding
// the first plane does not run updateControls on a half-built dialog. Values that depend on the
// export are loaded in showEvent.
ExportOrthophotoDialog::ExportOrthophotoDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      planarRadio(new QRadioButton(text("Planar"), this)),
      geographicRadio(new QRadioButton(text("Geographic"), this)),
      projectionPages(new QStackedWidget(this)),
      planeCombo(new QComboBox(this)),
      rotationCombo(new QComboBox(this)),
      horizontalAxisRadio(new QRadioButton(text("Horizontal axis:"), this)),
      verticalAxisRadio(new QRadioButton(text("Vertical axis:"), this)),
      horizontalFirstCombo(new QComboBox(this)),
      horizontalSecondCombo(new QComboBox(this)),
      verticalFirstCombo(new QComboBox(this)),
      verticalSecondCombo(new QComboBox(this)),
      crsCombo(new QComboBox(this)),
      northUpCheck(new QCheckBox(text("Export data in North Up orientation"), this)),
      parameterPages(new QStackedWidget(this)),
      blendingCombo(new QComboBox(this)),
      colorCorrectionCheck(new QCheckBox(text("Enable color correction"), this)),
      cropInvalidCheck(new QCheckBox(text("Crop invalid DEM"), this)),
      nodataEdit(new QLineEdit(this)),
      pixelSizeRadio(new QRadioButton(text("Pixel size:"), this)),
      pixelXEdit(new QLineEdit(this)),
      pixelYEdit(new QLineEdit(this)),
      metresButton(new QPushButton(text("Metres..."), this)),
      maxDimensionRadio(new QRadioButton(text("Max. dimension (pix):"), this)),
      maxDimensionEdit(new QLineEdit(this)),
      splitCheck(new QCheckBox(text("Split in blocks (pix):"), this)),
      blockWidthEdit(new QLineEdit(this)),
      blockHeightEdit(new QLineEdit(this)),
      boundariesCheck(new QCheckBox(text("Setup boundaries:"), this)),
      minXEdit(new QLineEdit(this)),
      maxXEdit(new QLineEdit(this)),
      minYEdit(new QLineEdit(this)),
      maxYEdit(new QLineEdit(this)),
      estimateButton(new QPushButton(text("Estimate"), this)),
      totalWidthEdit(new QLineEdit(this)),
      totalHeightEdit(new QLineEdit(this)),
      writeKmlCheck(new QCheckBox(text("Write KML file"), this)),
      writeWorldCheck(new QCheckBox(text("Write World file"), this)),
      projectionGroup_(new QButtonGroup(this)) {
    setObjectName(QString::fromLatin1(kContext));
    setWindowTitle(text("Export Mosaic"));
    projectionGroup_->setExclusive(true);
    projectionGroup_->addButton(planarRadio);
    projectionGroup_->addButton(geographicRadio);
    // Each pair of radios has its own group, so choosing a size mode cannot clear the projection
    // type or the axis choice.
    auto* sizeGroup = new QButtonGroup(this);
    sizeGroup->addButton(pixelSizeRadio);
    sizeGroup->addButton(maxDimensionRadio);
    auto* axisGroup = new QButtonGroup(this);
    axisGroup->addButton(horizontalAxisRadio);
    axisGroup->addButton(verticalAxisRadio);
    // The totals are results of updateResolution and are never read back.
    totalWidthEdit->setReadOnly(true);
    totalHeightEdit->setReadOnly(true);

    // Projection: the type, then the page of the checked type.
    auto* projection = new QGroupBox(text("Projection"), this);
    auto* projectionGrid = new QGridLayout(projection);
    projectionGrid->addWidget(new QLabel(text("Type:"), projection), 0, 0);
    projectionGrid->addLayout(row({planarRadio, geographicRadio}), 0, 1);
    auto* planarPage = new QWidget(projectionPages);
    auto* planarGrid = new QGridLayout(planarPage);
    planarGrid->setContentsMargins(0, 0, 0, 0);
    planarGrid->addWidget(new QLabel(text("Projection plane:"), planarPage), 0, 0);
    planarGrid->addWidget(planeCombo, 0, 1);
    planarGrid->addWidget(new QLabel(text("Rotation angle:"), planarPage), 1, 0);
    planarGrid->addWidget(rotationCombo, 1, 1);
    planarGrid->addWidget(horizontalAxisRadio, 2, 0);
    planarGrid->addLayout(
        row({horizontalFirstCombo, new QLabel(QStringLiteral("->"), planarPage), horizontalSecondCombo}), 2,
        1);
    planarGrid->addWidget(verticalAxisRadio, 3, 0);
    planarGrid->addLayout(
        row({verticalFirstCombo, new QLabel(QStringLiteral("->"), planarPage), verticalSecondCombo}), 3, 1);
    auto* geographicPage = new QWidget(projectionPages);
    auto* geographicBox = new QVBoxLayout(geographicPage);
    geographicBox->setContentsMargins(0, 0, 0, 0);
    geographicBox->addWidget(crsCombo);
    geographicBox->addWidget(northUpCheck);
    geographicBox->addStretch(1);
    // The page order matters: updateControls shows page 0 for planar and page 1 for geographic.
    // This is the reverse of projectionType, where 0 is geographic and 1 is planar.
    projectionPages->addWidget(planarPage);
    projectionPages->addWidget(geographicPage);
    projectionGrid->addWidget(projectionPages, 1, 0, 1, 2);

    // Image: the export's own parameters, then the raster size.
    auto* image = new QGroupBox(text("Image"), this);
    auto* imageGrid = new QGridLayout(image);
    auto* orthophotoPage = new QWidget(parameterPages);
    auto* orthophotoGrid = new QGridLayout(orthophotoPage);
    orthophotoGrid->setContentsMargins(0, 0, 0, 0);
    orthophotoGrid->addWidget(new QLabel(text("Blending mode:"), orthophotoPage), 0, 0);
    orthophotoGrid->addWidget(blendingCombo, 0, 1);
    orthophotoGrid->addWidget(colorCorrectionCheck, 1, 0, 1, 2);
    auto* demPage = new QWidget(parameterPages);
    auto* demGrid = new QGridLayout(demPage);
    demGrid->setContentsMargins(0, 0, 0, 0);
    demGrid->addWidget(cropInvalidCheck, 0, 0, 1, 2);
    demGrid->addWidget(new QLabel(text("No-data value:"), demPage), 1, 0);
    demGrid->addWidget(nodataEdit, 1, 1);
    // showEvent selects these pages by index: 0 for an orthophoto, 1 for a DEM.
    parameterPages->addWidget(orthophotoPage);
    parameterPages->addWidget(demPage);
    imageGrid->addWidget(parameterPages, 0, 0, 1, 2);
    imageGrid->addWidget(pixelSizeRadio, 1, 0);
    imageGrid->addLayout(row({pixelXEdit, new QLabel(QStringLiteral("X"), image)}), 1, 1);
    imageGrid->addWidget(metresButton, 2, 0);
    imageGrid->addLayout(row({pixelYEdit, new QLabel(QStringLiteral("Y"), image)}), 2, 1);
    imageGrid->addWidget(maxDimensionRadio, 3, 0);
    imageGrid->addWidget(maxDimensionEdit, 3, 1);
    imageGrid->addWidget(splitCheck, 4, 0);
    imageGrid->addLayout(row({blockWidthEdit, new QLabel(QStringLiteral("x"), image), blockHeightEdit}), 4,
                         1);

    auto* regionBox = new QGroupBox(text("Region"), this);
    auto* regionGrid = new QGridLayout(regionBox);
    regionGrid->addWidget(boundariesCheck, 0, 0);
    regionGrid->addLayout(row({minXEdit, new QLabel(QStringLiteral("-"), regionBox), maxXEdit,
                               new QLabel(QStringLiteral("X"), regionBox)}),
                          0, 1);
    regionGrid->addWidget(estimateButton, 1, 0);
    regionGrid->addLayout(row({minYEdit, new QLabel(QStringLiteral("-"), regionBox), maxYEdit,
                               new QLabel(QStringLiteral("Y"), regionBox)}),
                          1, 1);
    regionGrid->addWidget(new QLabel(text("Total size (pix):"), regionBox), 2, 0);
    regionGrid->addLayout(row({totalWidthEdit, new QLabel(QStringLiteral("x"), regionBox), totalHeightEdit}),
                          2, 1);
    regionGrid->addWidget(writeKmlCheck, 3, 0);
    regionGrid->addWidget(writeWorldCheck, 3, 1);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(projection);
    layout->addWidget(image);
    layout->addWidget(regionBox);
    layout->addWidget(exportButtons(this, kContext));

    // Each item carries its plane constant as data, and the code reads that rather than the row,
    // so the rows can be reordered without changing the result.
    addItems(planeCombo, kContext,
             {{"Current View", raster_projection::CurrentView},
              {"Markers", raster_projection::Markers},
              {"Top XY", raster_projection::TopXY},
              {"Bottom XY", raster_projection::BottomXY},
              {"Front XZ", raster_projection::FrontXZ},
              {"Back XZ", raster_projection::BackXZ},
              {"Right YZ", raster_projection::RightYZ},
              {"Left YZ", raster_projection::LeftYZ}});
    for (int angle : {0, 90, 180, 270})
        rotationCombo->addItem(QString::number(angle), angle);

    connect(estimateButton, &QPushButton::clicked, this, &ExportOrthophotoDialog::onRegionEstimate);
    connect(metresButton, &QPushButton::clicked, this, &ExportOrthophotoDialog::onResolutionMetres);
    // activated reports a user's pick only, whereas currentIndexChanged on the plane combo also
    // fires when code changes the row. That is why showEvent blocks the signals of the plane combo
    // but not of this one.
    connect(crsCombo, &QComboBox::activated, this, &ExportOrthophotoDialog::onCoordinatesChanged);
    connect(planeCombo, &QComboBox::currentIndexChanged, this, &ExportOrthophotoDialog::updateControls);
    // Switching the type toggles both radios, so the slot runs twice. It works from the current
    // state of the widgets, so the second run does not add to the first.
    for (QRadioButton* radio : {planarRadio, geographicRadio})
        connect(radio, &QRadioButton::toggled, this, &ExportOrthophotoDialog::updateControlsAndResolution);
    for (QAbstractButton* button : std::initializer_list<QAbstractButton*>{splitCheck, boundariesCheck,
                                                                           pixelSizeRadio, maxDimensionRadio})
        connect(button, &QAbstractButton::toggled, this, &ExportOrthophotoDialog::updateControls);
    // textEdited fires for typing but not for setText. Code that fills these edits therefore has
    // to call updateResolution itself when the totals should follow.
    for (QLineEdit* edit : {pixelXEdit, pixelYEdit, minXEdit, maxXEdit, minYEdit, maxYEdit})
        connect(edit, &QLineEdit::textEdited, this, &ExportOrthophotoDialog::updateResolution);
}

ExportOrthophotoDialog::~ExportOrthophotoDialog() = default;

// The state of the Metres button set here holds until updatePixelSize sets it again from the
// projection type and the coordinate system.
void ExportOrthophotoDialog::setGeographicEnabled(bool enabled) {
    geographicRadio->setEnabled(enabled);
    metresButton->setEnabled(enabled);
}

void ExportOrthophotoDialog::setPixelSizeEnabled(bool enabled) {
    pixelSizeRadio->setEnabled(enabled);
}

// Reloads everything from the fields at each showing: first the part for the export kind, then the
// marker lists, then the common widgets with signals blocked, and last the derived states.
void ExportOrthophotoDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    setWindowTitle(exportKind == 1 ? text("Export DEM") : text("Export Orthophoto"));
    // Emptied first, as the items are added again at each showing and would otherwise pile up. For
    // a DEM it stays empty.
    blendingCombo->clear();
    if (exportKind == 1) {
        nodataEdit->setText(numberText(nodataValue));
        cropInvalidCheck->setChecked(cropInvalidDem);
        parameterPages->setCurrentIndex(1);
    } else {
        addBlendingItems(blendingCombo, kContext);
        selectValue(blendingCombo, blendingMode);
        colorCorrectionCheck->setChecked(colorCorrection);
        parameterPages->setCurrentIndex(0);
    }
    QComboBox* markerCombos[] = {horizontalFirstCombo, horizontalSecondCombo, verticalFirstCombo,
                                 verticalSecondCombo};
    for (QComboBox* combo : markerCombos)
        combo->clear();
    // All four combos list the same markers in the same order. The key is stored unsigned and
    // computePlanarMatrix reads it with toUInt before casting it back, so the two conversions have
    // to stay matched.
    if (const std::shared_ptr<Frame> frame = chunk ? chunk->frame() : nullptr)
        for (const std::shared_ptr<Marker>& marker : frame->markers())
            for (QComboBox* combo : markerCombos)
                combo->addItem(QString::fromStdString(marker->label()), static_cast<uint32_t>(marker->key()));
    // The first choices give two axes from one origin. With markers A, B and C the horizontal axis
    // is A -> B and the vertical one A -> C. With only two markers the vertical end stays unset,
    // and a marker plane is refused until the user picks one.
    horizontalFirstCombo->setCurrentIndex(horizontalFirstCombo->count() > 0 ? 0 : -1);
    verticalFirstCombo->setCurrentIndex(verticalFirstCombo->count() > 0 ? 0 : -1);
    horizontalSecondCombo->setCurrentIndex(horizontalSecondCombo->count() > 1 ? 1 : -1);
    verticalSecondCombo->setCurrentIndex(verticalSecondCombo->count() > 2 ? 2 : -1);
    {
        // The slots run once, at the end, over the whole loaded state.
        const QSignalBlocker quietPlanar(planarRadio), quietGeographic(geographicRadio),
            quietPixel(pixelSizeRadio), quietDimension(maxDimensionRadio), quietSplit(splitCheck),
            quietBounds(boundariesCheck), quietPlane(planeCombo);
        (projectionType == 0 ? geographicRadio : planarRadio)->setChecked(true);
        (sizeType == 0 ? pixelSizeRadio : maxDimensionRadio)->setChecked(true);
        // These texts last only if updatePixelSize, called at the end, returns early; otherwise
        // the default pixel size replaces them.
        pixelXEdit->setText(numberText(pixelSizeX));
        pixelYEdit->setText(numberText(pixelSizeY));
        maxDimensionEdit->setText(QString::number(maxDimension));
        blockWidthEdit->setText(QString::number(blockWidth));
        blockHeightEdit->setText(QString::number(blockHeight));
        splitCheck->setChecked(splitInBlocks != 0);
        northUpCheck->setChecked(northUp);
        writeKmlCheck->setChecked(writeKml != 0);
        writeWorldCheck->setChecked(writeWorld != 0);
        // The plane is not among the stored values, so each opening starts from the top view.
        selectValue(planeCombo, raster_projection::TopXY);
        horizontalAxisRadio->setChecked(true);
        // Every opening starts without boundaries and without a total size.
        boundariesCheck->setChecked(false);
        for (QLineEdit* edit : {minXEdit, maxXEdit, minYEdit, maxYEdit, totalWidthEdit, totalHeightEdit})
            edit->clear();
    }
    fillCoordinateSystemCombo(crsCombo, crs, crs.datum(), false);
    updateControls();
    // Runs after the radios are loaded, because the suggested size depends on the projection type.
    // updateResolution is not called, which leaves the totals blank until an edit, a projection
    // change or an estimate.
    updatePixelSize();
}

// Derives page, enabled states and visibility from the checked buttons, the chosen plane and crs.
// It can be called at any time and in any number, since it keeps no state of its own.
void ExportOrthophotoDialog::updateControls() {
    projectionPages->setCurrentIndex(planarRadio->isChecked() ? 0 : 1);
    blockWidthEdit->setEnabled(splitCheck->isChecked());
    blockHeightEdit->setEnabled(splitCheck->isChecked());
    pixelXEdit->setEnabled(pixelSizeRadio->isChecked());
    pixelYEdit->setEnabled(pixelSizeRadio->isChecked());
    maxDimensionEdit->setEnabled(maxDimensionRadio->isChecked());
    const int plane = currentValue(planeCombo, -1);
    const bool markers = plane == raster_projection::Markers;
    for (QWidget* widget :
         std::initializer_list<QWidget*>{horizontalFirstCombo, horizontalSecondCombo, verticalFirstCombo,
                                         verticalSecondCombo, horizontalAxisRadio, verticalAxisRadio})
        widget->setEnabled(markers);
    // A rotation applies only to the fixed planes. The current view and the markers bring their
    // own axes.
    rotationCombo->setEnabled(plane != raster_projection::CurrentView && !markers);
    for (QLineEdit* edit : {minXEdit, maxXEdit, minYEdit, maxYEdit})
        edit->setEnabled(boundariesCheck->isChecked());
    // KML output is offered for WGS 84 only. The tick is removed as well as disabled, because
    // collectValues reads a disabled box too. Returning to EPSG:4326 enables the box but does not
    // bring the tick back.
    const bool wgs84 = crs.authority() == "EPSG::4326";
    if (!wgs84)
        writeKmlCheck->setChecked(false);
    writeKmlCheck->setEnabled(wgs84);
    // Shown only for a south-oriented transverse Mercator projection. A hidden box keeps its tick,
    // and collectValues still reads it.
    northUpCheck->setVisible(crs.isProjected() && crs.method == MethodTransverseMercatorSouth);
}

// An estimate holds only for the projection it was made in, so it is dropped first. The pixel size
// comes before the totals because updateResolution reads the pixel edits.
void ExportOrthophotoDialog::updateControlsAndResolution() {
    setEmptyRegion(estimatedRegion);
    updateControls();
    updatePixelSize();
    updateResolution();
}

void ExportOrthophotoDialog::onCoordinatesChanged() {
    // crs has to change before the refresh: the KML state, the unit scale and the pixel size label
    // are all derived from it.
    crs = selectedCoordinateSystem(crsCombo, crs, crs.datum(), false);
    updateControlsAndResolution();
}

// Gives the divisors that turn the default pixel size into units of the coordinate system at
// referencePoint. With a scale of 100000, a default of 0.5 becomes 0.000005. If the scale cannot
// be found both are 1, so the division leaves the size as it is.
void ExportOrthophotoDialog::unitScale(double& sx, double& sy) const {
    bool ok = false;
    const std::array<double, 2> scale = crs.unitScale(referencePoint, &ok);
    sx = ok ? scale[0] : 1.0;
    sy = ok ? scale[1] : 1.0;
}

// Puts the default pixel size into the edits, converted for a geographic export, and replaces
// whatever was typed there. Without a chunk, a model or a default size, the edits, the Metres
// button and the label stay as they are.
void ExportOrthophotoDialog::updatePixelSize() {
    if (!chunk || defaultPixelSize == 0)
        return;
    const std::shared_ptr<Frame> frame = chunk->frame();
    if (!frame || !frame->model())
        return;
    double x = defaultPixelSize, y = defaultPixelSize;
    const bool geographic = geographicRadio->isChecked();
    if (geographic) {
        double sx = 1, sy = 1;
        unitScale(sx, sy);
        x /= sx;
        y /= sy;
    }
    pixelXEdit->setText(numberText(x));
    pixelYEdit->setText(numberText(y));
    // Converting from metres is offered only where the coordinate system is itself geographic; a
    // projected one chosen on the same page leaves the button disabled.
    metresButton->setEnabled(geographic && crs.isGeographic());
    pixelSizeRadio->setText(text(raster_projection::pixelSizeLabel(geographic, crs)));
}

// Computes the raster's width and height from a rectangle and the pixel size. The rectangle is the
// last estimate unless boundaries are ticked, in which case the edits supply it.
void ExportOrthophotoDialog::updateResolution() {
    double rect[4];
    std::copy(estimatedRegion, estimatedRegion + 4, rect);
    if (boundariesCheck->isChecked())
        editsRect(minXEdit, maxXEdit, minYEdit, maxYEdit, rect);
    // Cleared before the checks, so that each early return leaves blank totals instead of those of
    // an earlier state.
    totalWidthEdit->clear();
    totalHeightEdit->clear();
    // With a maximum dimension the pixel edits do not determine the size, so no total is shown.
    if (!pixelSizeRadio->isChecked())
        return;
    double dx = processing_dialogs::readDouble(pixelXEdit->text()),
           dy = processing_dialogs::readDouble(pixelYEdit->text());
    // One zero is enough to replace both sizes with the default. With X empty and Y 0.2, the total
    // is computed from the default in both directions, while the edits keep their text.
    if (dx == 0 || dy == 0) {
        dx = dy = defaultPixelSize;
        if (geographicRadio->isChecked()) {
            double sx = 1, sy = 1;
            unitScale(sx, sy);
            dx /= sx;
            dy /= sy;
        }
    }
    uint64_t width = 0, height = 0;
    // When no size can be computed the totals stay blank.
    if (!raster_projection::totalSize(rect, dx, dy, width, height))
        return;
    totalWidthEdit->setText(QString::number(width));
    totalHeightEdit->setText(QString::number(height));
}

// Asks for a size in metres and lets askMetres fill both pixel edits using the scale at the
// reference point. Filling them from code does not emit textEdited, hence the explicit
// updateResolution. A cancelled question changes no totals.
void ExportOrthophotoDialog::onResolutionMetres() {
    if (!geographicRadio->isChecked())
        return;
    double sx = 1, sy = 1;
    unitScale(sx, sy);
    double metres = 0;
    if (!askMetres(this, kContext, sx, sy, pixelXEdit, pixelYEdit, metres))
        return;
    updateResolution();
}

// Finds one marker's position for the plane definition, or warns and returns false. chunk must not
// be null here; computePlanarMatrix has by then found each marker through it.
bool ExportOrthophotoDialog::markerPosition(int32_t key, vector3d& position) {
    const std::shared_ptr<Frame> frame = chunk->frame();
    const std::shared_ptr<Marker> marker = frame ? frame->marker(key) : nullptr;
    if (!marker || !marker->isLocatable()) {
        // The warning names the marker by its label, or by its key if there is no marker to ask.
        const QString label = marker ? QString::fromStdString(marker->label()) : QString::number(key);
        showWarning(this, text("Location of marker %1 is undefined.").arg(label));
        return false;
    }
    const vector4d p = marker->estimatedPosition();
    position = {p[0], p[1], p[2]};
    // The estimate is homogeneous: (2, 4, 6, 2) stands for the point (1, 2, 3). With a fourth
    // component of 0 there is nothing to divide by, and the first three are kept as they are.
    if (p[3] != 0)
        position = (1.0 / p[3]) * position;
    // In a referenced chunk the point is carried through the transform of the frame base;
    // otherwise it stays in the chunk's own coordinates. All four markers take the same path, so
    // their positions can be compared.
    if (raster_projection::isReferenced(*chunk))
        position = transformPointProjective(chunk->frameBase()->transform().matrix(), position);
    return true;
}

// Builds the planar projection from a fixed plane, the current view or four markers.
// projectionMatrix is written only at the end, so a refused definition leaves the previous matrix
// in place.
bool ExportOrthophotoDialog::computePlanarMatrix() {
    const int plane = currentValue(planeCombo, raster_projection::TopXY);
    matrix4d p;
    if (plane != raster_projection::Markers) {
        // Without a chunk the default axes are used.
        const raster_projection::LocalAxes axes =
            chunk ? raster_projection::localAxes(*chunk) : raster_projection::LocalAxes();
        p = raster_projection::planeMatrix(plane, currentValue(rotationCombo, 0), axes, viewAxisX, viewAxisY);
    } else {
        QComboBox* combos[] = {horizontalFirstCombo, horizontalSecondCombo, verticalFirstCombo,
                               verticalSecondCombo};
        int32_t keys[4];
        // Checks that each combo has a choice and that its marker still exists before any position
        // is looked up. The 0 is only a filler for an unset combo, since that case returns at
        // once.
        for (int i = 0; i < 4; ++i) {
            const std::shared_ptr<Frame> frame = chunk ? chunk->frame() : nullptr;
            const bool picked = combos[i]->currentIndex() >= 0;
            keys[i] = picked ? static_cast<int32_t>(combos[i]->currentData().toUInt()) : 0;
            if (!picked || !frame || !frame->marker(keys[i])) {
                showWarning(parentWidget(), text("Not enough markers for plane definition."));
                return false;
            }
        }
        // Only the two ends of one axis must differ. A marker may serve both axes, as in A -> B
        // with A -> C, which is what showEvent preselects.
        if (keys[0] == keys[1] || keys[2] == keys[3]) {
            showWarning(parentWidget(), text("A pair of different markers for each axis is required."));
            return false;
        }
        vector3d positions[4];
        for (int i = 0; i < 4; ++i)
            if (!markerPosition(keys[i], positions[i]))
                return false;
        // Different markers can still fail to span a plane when they lie on one line. The checked
        // radio tells the helper which of the two axes was chosen.
        if (!raster_projection::markerPlaneMatrix(positions[0], positions[1], positions[2], positions[3],
                                                  horizontalAxisRadio->isChecked(), p)) {
            showWarning(parentWidget(), text("The markers of the two axes must not lie on one line."));
            return false;
        }
    }
    std::copy(p.m, p.m + 16, projectionMatrix);
    return true;
}

// Copies the widgets into the fields. It fails only when the planar matrix cannot be built;
// projectionType is then already updated while the fields further down keep their old values.
bool ExportOrthophotoDialog::collectValues() {
    if (geographicRadio->isChecked()) {
        projectionType = 0;
    } else if (planarRadio->isChecked()) {
        projectionType = 1;
        if (!computePlanarMatrix())
            return false;
    }
    if (pixelSizeRadio->isChecked())
        sizeType = 0;
    else if (maxDimensionRadio->isChecked())
        sizeType = 1;
    pixelSizeX = processing_dialogs::readDouble(pixelXEdit->text());
    pixelSizeY = processing_dialogs::readDouble(pixelYEdit->text());
    maxDimension = readInt(maxDimensionEdit->text());
    // Block sizes are read even when splitting is off, so they return to the caller and can be
    // offered again next time. The same holds for the pixel size and the maximum dimension that
    // the size mode leaves unused.
    blockWidth = readInt(blockWidthEdit->text());
    blockHeight = readInt(blockHeightEdit->text());
    splitInBlocks = splitCheck->isChecked() ? 1 : 0;
    writeKml = writeKmlCheck->isChecked() ? 1 : 0;
    writeWorld = writeWorldCheck->isChecked() ? 1 : 0;
    northUp = northUpCheck->isChecked();
    // Only the values of the current kind are read. The other page was not loaded, so its widgets
    // do not hold the field values.
    if (exportKind == 1) {
        nodataValue = processing_dialogs::readDouble(nodataEdit->text());
        cropInvalidDem = cropInvalidCheck->isChecked();
    } else {
        blendingMode = currentValue(blendingCombo, 0);
        colorCorrection = colorCorrectionCheck->isChecked();
    }
    // Emptied first, so a region left by an earlier call does not survive once the boundaries are
    // unticked.
    setEmptyRegion(region);
    if (boundariesCheck->isChecked())
        editsRect(minXEdit, maxXEdit, minYEdit, maxYEdit, region);
    return true;
}

// If the values cannot be collected the dialog stays open, after the warning, so the user can
// correct the markers.
void ExportOrthophotoDialog::accept() {
    if (collectValues())
        QDialog::accept();
}

void ExportOrthophotoDialog::onRegionEstimate() {
    // The estimate depends on projectionType and projectionMatrix, which are current only after
    // the widgets have been collected.
    if (!collectValues())
        return;
    // The old estimate is dropped before the new one starts, so a failed run cannot leave it in
    // use for the totals.
    setEmptyRegion(estimatedRegion);
    if (estimateRegion(this, kContext, chunk, projectionType, crs, projectionMatrix, estimatedRegion)) {
        // Degrees need more decimals than linear units: 0.000001 degree is about 0.11 m on the
        // ground at the equator, while three decimals of a metre are millimetres.
        const int decimals = projectionType == 0 && crs.isGeographic() ? 6 : 3;
        showRegion(estimatedRegion, decimals, minXEdit, maxXEdit, minYEdit, maxYEdit);
    }
    // Also runs after a failed estimate, so that the totals match the region now in effect.
    updateResolution();
}

namespace export_orthophoto_dialog {

// Runs the dialog over the active chunk and returns true only after OK. Without a chunk, or on
// cancel, values is not touched. A missing number reads as 0 and a missing flag as false, so a map
// without "projection_type" opens as geographic.
bool exec(QWidget* parent, const std::shared_ptr<Workspace>& workspace, QVariantMap& values) {
    const std::shared_ptr<Chunk> chunk = workspace ? workspace->activeChunk() : nullptr;
    if (!chunk)
        return false;
    ExportOrthophotoDialog dialog(parent);
    // Borrowed from the shared pointer above, which outlives the dialog because it is declared
    // first.
    dialog.chunk = chunk.get();
    dialog.exportKind = values.value(QStringLiteral("mode")).toInt();
    dialog.crs = values.value(QStringLiteral("crs")).value<CoordinateSystem>();
    dialog.projectionType = values.value(QStringLiteral("projection_type")).toInt();
    dialog.sizeType = values.value(QStringLiteral("size_type")).toInt();
    dialog.nodataValue = values.value(QStringLiteral("nodata_value")).toDouble();
    dialog.pixelSizeX = values.value(QStringLiteral("resolution_x")).toDouble();
    dialog.pixelSizeY = values.value(QStringLiteral("resolution_y")).toDouble();
    dialog.maxDimension = values.value(QStringLiteral("dimension")).toInt();
    dialog.blendingMode = values.value(QStringLiteral("blend_mode")).toInt();
    dialog.northUp = values.value(QStringLiteral("tmso_north_up")).toBool();
    dialog.colorCorrection = values.value(QStringLiteral("color_correction")).toBool();
    dialog.cropInvalidDem = values.value(QStringLiteral("crop_borders")).toBool();
    dialog.blockWidth = values.value(QStringLiteral("tile_width")).toInt();
    dialog.blockHeight = values.value(QStringLiteral("tile_height")).toInt();
    dialog.splitInBlocks = values.value(QStringLiteral("write_tiles")).toBool() ? 1 : 0;
    dialog.writeKml = values.value(QStringLiteral("write_kml")).toBool() ? 1 : 0;
    dialog.writeWorld = values.value(QStringLiteral("write_world")).toBool() ? 1 : 0;
    readDoubles(values.value(QStringLiteral("projection_planar")), dialog.projectionMatrix, 16);
    dialog.defaultPixelSize = values.value(QStringLiteral("reference_resolution")).toDouble();
    double centre[3] = {0, 0, 0};
    readDoubles(values.value(QStringLiteral("center")), centre, 3);
    // The unit scale is taken at this point, so it affects the suggested pixel size and the
    // conversion from metres.
    dialog.referencePoint = {centre[0], centre[1], centre[2]};
    // Six numbers in a row: the view's X axis, then its Y axis, starting from (1, 0, 0) and (0, 1,
    // 0). They are used for the current view plane.
    double axes[6] = {1, 0, 0, 0, 1, 0};
    readDoubles(values.value(QStringLiteral("view_axes")), axes, 6);
    dialog.viewAxisX = {axes[0], axes[1], axes[2]};
    dialog.viewAxisY = {axes[3], axes[4], axes[5]};
    dialog.setGeographicEnabled(values.value(QStringLiteral("geographic_enabled")).toBool());
    dialog.setPixelSizeEnabled(values.value(QStringLiteral("pixel_size_enabled")).toBool());
    // Showing the dialog runs showEvent, so a field set after this call would not reach the
    // widgets.
    if (dialog.exec() != QDialog::Accepted)
        return false;

    values[QStringLiteral("crs")] = QVariant::fromValue(dialog.crs);
    values[QStringLiteral("projection_type")] = dialog.projectionType;
    values[QStringLiteral("size_type")] = dialog.sizeType;
    values[QStringLiteral("resolution_x")] = dialog.pixelSizeX;
    values[QStringLiteral("resolution_y")] = dialog.pixelSizeY;
    values[QStringLiteral("dimension")] = dialog.maxDimension;
    values[QStringLiteral("tmso_north_up")] = dialog.northUp;
    values[QStringLiteral("tile_width")] = dialog.blockWidth;
    values[QStringLiteral("tile_height")] = dialog.blockHeight;
    values[QStringLiteral("write_tiles")] = dialog.splitInBlocks != 0;
    values[QStringLiteral("write_kml")] = dialog.writeKml != 0;
    values[QStringLiteral("write_world")] = dialog.writeWorld != 0;
    // Only the keys of the current kind are written; those of the other kind keep what the caller
    // passed in.
    if (dialog.exportKind == 1) {
        values[QStringLiteral("nodata_value")] = dialog.nodataValue;
        values[QStringLiteral("crop_borders")] = dialog.cropInvalidDem;
    } else {
        values[QStringLiteral("blend_mode")] = dialog.blendingMode;
        values[QStringLiteral("color_correction")] = dialog.colorCorrection;
    }
    // Written for a geographic export too. The matrix is then the one passed in, or the one from
    // the last planar values collected while the dialog was open.
    values[QStringLiteral("projection_planar")] = doubleList(dialog.projectionMatrix, 16);
    // This is the region from the boundary edits, not the estimate. An estimate gets here only
    // through those edits and only if the boundaries box is ticked; otherwise the region is empty.
    values[QStringLiteral("region")] = regionList(dialog.region);
    return true;
}

}  // namespace export_orthophoto_dialog
