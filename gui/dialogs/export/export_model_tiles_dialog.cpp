/*
 * Asks for the pixel size and tile size of a tiled model export and passes both through a borrowed
 * TaskExportModelTiles. exec fills a task from the value map, showEvent copies the task into the
 * widgets, accept copies the widgets back, and exec writes the map only after OK, so a cancel
 * leaves the caller's values as they were. The task must be set before the dialog is shown, since
 * both copies are skipped without one. The coordinate system and shift never reach the task.
 */
#include "gui/dialogs/export/export_model_tiles_dialog.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QShowEvent>
#include <QVBoxLayout>

#include "document/chunk.h"
#include "document/workspace.h"
#include "exports/export_tasks.h"
#include "gui/dialogs/coordinate_system_combo.h"
#include "gui/dialogs/export/raster_dialog_parts.h"
#include "gui/dialogs/export/raster_projection.h"
#include "gui/dialogs/processing_dialog_parts.h"

using namespace processing_dialogs;
using namespace raster_dialogs;

namespace {

constexpr char kContext[] = "ExportModelTilesDialog";

QString text(const char* source) {
    return QCoreApplication::translate(kContext, source);
}

}  // namespace

ExportModelTilesDialog::ExportModelTilesDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      crsCombo(new QComboBox(this)),
      shiftEdits{new QLineEdit(this), new QLineEdit(this), new QLineEdit(this)},
      pixelSizeEdit(new QLineEdit(this)),
      tileSizeCombo(new QComboBox(this)) {
    setObjectName(QString::fromLatin1(kContext));
    setWindowTitle(text("Export Tiles"));
    auto* system = new QGroupBox(text("Coordinate System"), this);
    auto* systemForm = new QFormLayout(system);
    systemForm->addRow(crsCombo);
    systemForm->addRow(text("Shift:"), row({shiftEdits[0], shiftEdits[1], shiftEdits[2]}));
    auto* parameters = new QGroupBox(text("Export Parameters"), this);
    auto* parameterForm = new QFormLayout(parameters);
    parameterForm->addRow(text("Pixel size (m):"), pixelSizeEdit);
    parameterForm->addRow(text("Tile size:"), tileSizeCombo);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setCenterButtons(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &ExportModelTilesDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(system);
    layout->addWidget(parameters);
    layout->addStretch(1);
    layout->addWidget(buttons);
    // Up to the largest the tiling takes (TaskExportModelTiles::kMaxTileSize): a larger one would
    // only be refused when the export starts.
    for (int size : {256, 512, 1024, 2048, 4096})
        tileSizeCombo->addItem(QString::number(size), size);
    // activated fires for a user's pick only, so filling the combo in showEvent does not call the
    // slot.
    connect(crsCombo, &QComboBox::activated, this, &ExportModelTilesDialog::onCoordinatesChanged);
}

ExportModelTilesDialog::~ExportModelTilesDialog() = default;

void ExportModelTilesDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    for (QLineEdit* edit : shiftEdits)
        edit->setText(QStringLiteral("0"));
    if (task) {
        pixelSizeEdit->setText(numberText(task->pixel_size));
        // A size that is not listed, such as 300, leaves the combo without a current item, and
        // accept then keeps the 300.
        selectValue(tileSizeCombo, task->tile_size);
    }
    crs = CoordinateSystem::fromEpsg(0);
    // Falls back to the datum of the local system just assigned, so crs has to be set first. The
    // null test on chunk guards the isReferenced call.
    restriction = chunk && raster_projection::isReferenced(*chunk) ? chunk->crs().datum() : crs.datum();
    fillCoordinateSystemCombo(crsCombo, crs, restriction, true);
    crsCombo->setEnabled(false);
    for (QLineEdit* edit : shiftEdits)
        edit->setEnabled(false);
    resizeToContents(this);
}

void ExportModelTilesDialog::onCoordinatesChanged() {
    crs = selectedCoordinateSystem(crsCombo, crs, restriction, true);
}

void ExportModelTilesDialog::accept() {
    if (task) {
        // Text that is no number is stored as 0; the dialog still closes with OK.
        task->pixel_size = processing_dialogs::readDouble(pixelSizeEdit->text());
        task->tile_size = currentValue(tileSizeCombo, task->tile_size);
    }
    QDialog::accept();
}

namespace export_model_tiles_dialog {

bool exec(QWidget* parent, const std::shared_ptr<Workspace>& workspace, QVariantMap& values) {
    const std::shared_ptr<Chunk> chunk = workspace ? workspace->activeChunk() : nullptr;
    TaskExportModelTiles task;
    task.pixel_size = values.value(QStringLiteral("pixel_size")).toDouble();
    task.tile_size = values.value(QStringLiteral("tile_size"), task.tile_size).toInt();
    ExportModelTilesDialog dialog(parent);
    dialog.task = &task;
    // The dialog holds a raw pointer; the shared pointer above keeps the chunk alive while the
    // dialog runs.
    dialog.chunk = chunk.get();
    if (dialog.exec() != QDialog::Accepted)
        return false;
    values[QStringLiteral("pixel_size")] = task.pixel_size;
    values[QStringLiteral("tile_size")] = task.tile_size;
    return true;
}

}  // namespace export_model_tiles_dialog
