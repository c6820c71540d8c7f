// The pixel size and tile size of the tiled model export, beside the local system and a zero
// shift, shown disabled (the export writes chunk coordinates). GUI thread only.
#pragma once

#include <memory>

#include <QDialog>
#include <QVariantMap>

#include "crs/coordinate_system.h"

class Chunk;
class QComboBox;
class QLineEdit;
class QShowEvent;
class TaskExportModelTiles;
class Workspace;

class ExportModelTilesDialog : public QDialog {
public:
    explicit ExportModelTilesDialog(QWidget* parent = nullptr);
    ~ExportModelTilesDialog() override;

    TaskExportModelTiles* task = nullptr;  // borrowed; set before exec
    Chunk* chunk = nullptr;                // borrowed
    CoordinateSystem crs;
    Datum restriction;

    // Writes pixel_size and tile_size and closes; a tile size combo without a current item keeps
    // the task's tile size.
    void accept() override;
    void onCoordinatesChanged();

    QComboBox* crsCombo;
    QLineEdit* shiftEdits[3];
    QLineEdit* pixelSizeEdit;
    QComboBox* tileSizeCombo;

protected:
    void showEvent(QShowEvent* event) override;
};

namespace export_model_tiles_dialog {

// The seam's "ExportModelTilesDialog" over the active chunk: "pixel_size" (a number or its text)
// and "tile_size" in, both out on OK.
bool exec(QWidget* parent, const std::shared_ptr<Workspace>& workspace, QVariantMap& values);

}  // namespace export_model_tiles_dialog
