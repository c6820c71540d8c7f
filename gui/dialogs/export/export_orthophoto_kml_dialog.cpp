/*
 * Asks for the parameters of a KMZ export, which is always in WGS 84, so pixel sizes and bounds
 * are in degrees. exec() copies the caller's map into the dialog's fields, showEvent() loads these
 * into the widgets, and accept() reads the widgets back before exec() writes the map. Until
 * accept(), the edits and not the fields hold what the user has entered. The export kind selects
 * which page is shown and which values are read and returned.
 */
#include "gui/dialogs/export/export_orthophoto_kml_dialog.h"

#include <array>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "crs/coordinate_system.h"
#include "document/chunk.h"
#include "document/workspace.h"
#include "gui/dialogs/export/raster_dialog_parts.h"
#include "gui/dialogs/processing_dialog_parts.h"

using namespace processing_dialogs;
using namespace raster_dialogs;

namespace {

// Serves as translation context and object name, and is handed to the shared helpers along with
// the dialog, so a change here affects the lookup of translated strings too.
constexpr char kContext[] = "ExportOrthophotoKmlDialog";

QString text(const char* source) {
    return QCoreApplication::translate(kContext, source);
}

// The one system used for both the unit scale and the region estimate. Using different systems for
// them would mix units between pixel size and bounds.
CoordinateSystem wgs84() {
    return CoordinateSystem::fromString("EPSG::4326");
}

}  // namespace

ExportOrthophotoKmlDialog::ExportOrthophotoKmlDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      parameterPages(new QStackedWidget(this)),
      blendingCombo(new QComboBox(this)),
      colorCorrectionCheck(new QCheckBox(text("Enable color correction"), this)),
      cropInvalidCheck(new QCheckBox(text("Crop invalid DEM"), this)),
      nodataEdit(new QLineEdit(this)),
      pixelXEdit(new QLineEdit(this)),
      pixelYEdit(new QLineEdit(this)),
      metresButton(new QPushButton(text("Metres..."), this)),
      tileSizeCombo(new QComboBox(this)),
      boundariesCheck(new QCheckBox(text("Setup boundaries:"), this)),
      minXEdit(new QLineEdit(this)),
      maxXEdit(new QLineEdit(this)),
      minYEdit(new QLineEdit(this)),
      maxYEdit(new QLineEdit(this)),
      estimateButton(new QPushButton(text("Estimate"), this)) {
    setObjectName(QString::fromLatin1(kContext));
    setWindowTitle(text("Export KMZ"));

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
    // The order of these two calls fixes the page indices: 0 for the orthophoto, 1 for the DEM.
    // showEvent() selects pages by these numbers.
    parameterPages->addWidget(orthophotoPage);
    parameterPages->addWidget(demPage);
    imageGrid->addWidget(parameterPages, 0, 0, 1, 2);
    imageGrid->addWidget(new QLabel(text("Pixel size:"), image), 1, 0);
    imageGrid->addLayout(row({pixelXEdit, new QLabel(QStringLiteral("X"), image)}), 1, 1);
    imageGrid->addWidget(metresButton, 2, 0);
    imageGrid->addLayout(row({pixelYEdit, new QLabel(QStringLiteral("Y"), image)}), 2, 1);
    imageGrid->addWidget(new QLabel(text("Tile size:"), image), 3, 0);
    imageGrid->addWidget(tileSizeCombo, 3, 1);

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

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(image);
    layout->addWidget(regionBox);
    layout->addWidget(exportButtons(this, kContext));

    // Filled once at construction, not on showing, so opening the dialog again does not append the
    // items a second time.
    addBlendingItems(blendingCombo, kContext);
    addItems(tileSizeCombo, kContext,
             {{"256x256", 256}, {"512x512", 512}, {"1024x1024", 1024}, {"2048x2048", 2048}});
    connect(estimateButton, &QPushButton::clicked, this, &ExportOrthophotoKmlDialog::onRegionEstimate);
    connect(metresButton, &QPushButton::clicked, this, &ExportOrthophotoKmlDialog::onResolutionMetres);
    // toggled also fires when code changes the box, so the edits follow it either way. It does not
    // fire for the initial state, which showEvent() covers by calling updateControls() itself.
    connect(boundariesCheck, &QCheckBox::toggled, this, &ExportOrthophotoKmlDialog::updateControls);
}

ExportOrthophotoKmlDialog::~ExportOrthophotoKmlDialog() = default;

// Loads the fields on every showing, so the caller must set them first. The pixel sizes written
// here are replaced at the end by onResolutionEstimate(), which derives them from
// defaultPixelSize; the caller's own sizes do not survive the opening. The tile combo is chosen by
// width alone.
void ExportOrthophotoKmlDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    setWindowTitle(text("Export KMZ"));
    pixelXEdit->setText(numberText(pixelSizeX));
    pixelYEdit->setText(numberText(pixelSizeY));
    selectValue(tileSizeCombo, tileWidth);
    if (exportKind == 1) {
        nodataEdit->setText(numberText(nodataValue));
        cropInvalidCheck->setChecked(cropInvalidDem);
        parameterPages->setCurrentIndex(1);
    } else {
        selectValue(blendingCombo, blendingMode);
        colorCorrectionCheck->setChecked(colorCorrection);
        parameterPages->setCurrentIndex(0);
    }
    updateControls();
    onResolutionEstimate();
}

// The bounds can be typed only while the box is ticked, matching accept(), which ignores them
// otherwise. An estimate can still fill the disabled edits.
void ExportOrthophotoKmlDialog::updateControls() {
    for (QLineEdit* edit : {minXEdit, maxXEdit, minYEdit, maxYEdit})
        edit->setEnabled(boundariesCheck->isChecked());
}

// Metres per degree along x and y at the reference point. If the system cannot supply a scale,
// both become 1, which keeps the divisions in onResolutionEstimate() defined and treats metres and
// degrees as equal.
void ExportOrthophotoKmlDialog::unitScale(double& sx, double& sy) const {
    bool ok = false;
    const std::array<double, 2> scale = wgs84().unitScale(referencePoint, &ok);
    sx = ok ? scale[0] : 1.0;
    sy = ok ? scale[1] : 1.0;
}

// Turns the default size in metres into degrees for each axis. At 60 degrees latitude a degree of
// longitude is about half as long as one of latitude, so the x size comes out about twice the y
// size. A default of 0 gives 0 for both.
void ExportOrthophotoKmlDialog::onResolutionEstimate() {
    double sx = 1, sy = 1;
    unitScale(sx, sy);
    pixelSizeX = defaultPixelSize / sx;
    pixelSizeY = defaultPixelSize / sy;
    pixelXEdit->setText(numberText(pixelSizeX));
    pixelYEdit->setText(numberText(pixelSizeY));
    metresButton->setEnabled(true);
}

// Works on the edits alone. pixelSizeX and pixelSizeY keep their former values until accept()
// reads the edits.
void ExportOrthophotoKmlDialog::onResolutionMetres() {
    double sx = 1, sy = 1;
    unitScale(sx, sy);
    double metres = 0;
    askMetres(this, kContext, sx, sy, pixelXEdit, pixelYEdit, metres);
}

void ExportOrthophotoKmlDialog::onRegionEstimate() {
    double estimate[4];
    setEmptyRegion(estimate);
    // The projection type passed below is 0, into a coordinate system, so no plane matrix applies
    // and zeros fill the parameter.
    const double none[16] = {};
    // When the estimate fails, the edits keep their text. On success the bounds are shown with six
    // decimals, about 0.1 m on the ground, but the box is not ticked here, so they do not yet
    // limit the export.
    if (estimateRegion(this, kContext, chunk, 0, wgs84(), none, estimate))
        showRegion(estimate, 6, minXEdit, maxXEdit, minYEdit, maxYEdit);
}

void ExportOrthophotoKmlDialog::accept() {
    pixelSizeX = processing_dialogs::readDouble(pixelXEdit->text());
    pixelSizeY = processing_dialogs::readDouble(pixelYEdit->text());
    tileWidth = currentValue(tileSizeCombo, tileWidth);
    // The dialog offers square tiles only. A caller passing 512 by 256 gets 512 by 512 back.
    tileHeight = tileWidth;
    // Fields of the other export kind are left as the caller set them, since their widgets were
    // not loaded when the dialog was shown.
    if (exportKind == 1) {
        cropInvalidDem = cropInvalidCheck->isChecked();
        nodataValue = processing_dialogs::readDouble(nodataEdit->text());
    } else {
        blendingMode = currentValue(blendingCombo, blendingMode);
        colorCorrection = colorCorrectionCheck->isChecked();
    }
    // Emptied first, so that an unticked box returns an empty region and not bounds left from an
    // earlier acceptance.
    setEmptyRegion(region);
    if (boundariesCheck->isChecked())
        editsRect(minXEdit, maxXEdit, minYEdit, maxYEdit, region);
    QDialog::accept();
}

namespace export_orthophoto_kml_dialog {

// Returns false without opening anything when there is no workspace or no active chunk. The local
// shared pointer keeps the chunk alive while the dialog, which holds a bare pointer, runs its
// event loop.
bool exec(QWidget* parent, const std::shared_ptr<Workspace>& workspace, QVariantMap& values) {
    const std::shared_ptr<Chunk> chunk = workspace ? workspace->activeChunk() : nullptr;
    if (!chunk)
        return false;
    ExportOrthophotoKmlDialog dialog(parent);
    dialog.chunk = chunk.get();
    dialog.exportKind = values.value(QStringLiteral("mode")).toInt();
    // The fallback 3 applies only when the key is absent; a stored 0 stays 0. The other rows fall
    // back to zero or false.
    dialog.blendingMode = values.value(QStringLiteral("blend_mode"), 3).toInt();
    dialog.colorCorrection = values.value(QStringLiteral("color_correction")).toBool();
    dialog.nodataValue = values.value(QStringLiteral("nodata_value")).toDouble();
    dialog.cropInvalidDem = values.value(QStringLiteral("crop_borders")).toBool();
    dialog.pixelSizeX = values.value(QStringLiteral("resolution_x")).toDouble();
    dialog.pixelSizeY = values.value(QStringLiteral("resolution_y")).toDouble();
    dialog.tileWidth = values.value(QStringLiteral("tile_width")).toInt();
    dialog.tileHeight = values.value(QStringLiteral("tile_height")).toInt();
    // Decides the pixel size the user first sees. If the row is missing it reads as 0, and both
    // edits open at 0.
    dialog.defaultPixelSize = values.value(QStringLiteral("reference_resolution")).toDouble();
    double centre[3] = {0, 0, 0};
    readDoubles(values.value(QStringLiteral("center")), centre, 3);
    dialog.referencePoint = {centre[0], centre[1], centre[2]};
    // A cancelled dialog leaves the map exactly as it was, because nothing is written before this
    // point.
    if (dialog.exec() != QDialog::Accepted)
        return false;
    values[QStringLiteral("resolution_x")] = dialog.pixelSizeX;
    values[QStringLiteral("resolution_y")] = dialog.pixelSizeY;
    values[QStringLiteral("tile_width")] = dialog.tileWidth;
    values[QStringLiteral("tile_height")] = dialog.tileHeight;
    if (dialog.exportKind == 1) {
        values[QStringLiteral("nodata_value")] = dialog.nodataValue;
        values[QStringLiteral("crop_borders")] = dialog.cropInvalidDem;
    } else {
        values[QStringLiteral("blend_mode")] = dialog.blendingMode;
        values[QStringLiteral("color_correction")] = dialog.colorCorrection;
    }
    // Written after every acceptance, so a region from an earlier run does not linger in the map
    // once the user unticks the boundaries.
    values[QStringLiteral("region")] = regionList(dialog.region);
    return true;
}

}  // namespace export_orthophoto_kml_dialog
