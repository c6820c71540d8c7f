// The options of exporting a point cloud in one point format: only those the format's writer
// honours (its capability bits, read from a throw-away writer), the source cloud and the classes
// of a dense-cloud export, the output system with its shift, blocks of a given size, and the
// frames to export.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>

#include <QDialog>
#include <QVariantMap>

#include "crs/coordinate_system.h"
#include "gui/dialogs/export/model_export_parts.h"

class Chunk;
class ElidedLabel;
class PointsWriter;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QShowEvent;
class TaskExportPoints;
class Workspace;

class ExportPointsDialog : public QDialog {
public:
    using WriterFactory = std::function<std::unique_ptr<PointsWriter>(int format)>;

    explicit ExportPointsDialog(QWidget* parent = nullptr);
    ~ExportPointsDialog() override;

    // Borrowed; set before exec.
    TaskExportPoints* task = nullptr;
    Chunk* chunk = nullptr;
    // Makes the writer whose bits gate the options; createPointsWriter unless a test stubs it.
    WriterFactory writerFactory;
    // 0-based frame indices, filled by accept.
    std::set<std::uint64_t> frames;

    // The output system being chosen, and the datum that limits the systems offered.
    CoordinateSystem crs;
    Datum datum;

    // Writes the controls into the task and closes (the classes change only through
    // onSelectClasses). A georeferenced system the chunk's datum cannot reach is refused with
    // "Unsupported datum transformation", the task untouched and the dialog open.
    void accept() override;
    void onCoordinatesChanged();
    void updateControls();
    // The class chooser over a copy of the task's classes; on OK its set replaces them.
    void onSelectClasses();

    QComboBox* comboCoordinates;
    QLineEdit* editShiftX;
    QLineEdit* editShiftY;
    QLineEdit* editShiftZ;
    QComboBox* comboSourceData;
    QWidget* widgetClasses;
    ElidedLabel* labelClasses;
    QPushButton* buttonSelectClasses;
    QCheckBox* checkExportColors;
    QCheckBox* checkExportNormals;
    QCheckBox* checkComment;
    QLineEdit* editComment;
    QCheckBox* checkBinary;
    QLineEdit* editPrecision;
    QCheckBox* checkWriteTiles;
    QLineEdit* editTileWidth;
    QLineEdit* editTileHeight;
    ExportFramesGroup* groupFrames;

protected:
    void showEvent(QShowEvent* event) override;

private:
    model_export_parts::CoordinateControls coordinates_;
    QString baseTitle_;
};

namespace export_points_dialog {

// The format's name in the window title ("Stanford PLY", "PDF"); empty for an unknown code.
QString formatName(int format);

// The seam's "ExportPointsDialog" over the active chunk: format, binary, precision, the export
// flags, comment, dense_points, write_tiles, tile_width, tile_height and "classes" (class codes);
// on OK the edited values with "classes", "coordinates", "shift" (as typed: the command negates
// it) and "frames".
bool exec(QWidget* parent, const std::shared_ptr<Workspace>& workspace, QVariantMap& values,
          const ExportPointsDialog::WriterFactory& writers = {});

}  // namespace export_points_dialog
