// The options of exporting a model in one mesh format: only those the format's writer honours
// (its capability bits, read from a throw-away writer), the output system with its shift, and the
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
class MeshWriter;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QRadioButton;
class QShowEvent;
class TaskExportModel;
class Workspace;

class ExportModelDialog : public QDialog {
public:
    using WriterFactory = std::function<std::unique_ptr<MeshWriter>(int format)>;

    explicit ExportModelDialog(QWidget* parent = nullptr);
    ~ExportModelDialog() override;

    // Borrowed; set before exec.
    TaskExportModel* task = nullptr;
    Chunk* chunk = nullptr;
    // Some frame's mesh has a texture, vertex colours: without them the option is disabled.
    bool hasTexture = false;
    bool hasVertexColors = false;
    // Makes the writer whose bits gate the options; createMeshWriter unless a test stubs it.
    WriterFactory writerFactory;
    // 0-based frame indices, filled by accept.
    std::set<std::uint64_t> frames;

    // The output system being chosen, and the datum that limits the systems offered.
    CoordinateSystem crs;
    Datum datum;

    // Writes the controls into the task and closes. A georeferenced system the chunk's datum
    // cannot reach is refused with "Unsupported datum transformation" (as the task would refuse
    // it), the task untouched and the dialog open.
    void accept() override;
    void onCoordinatesChanged();
    void updateControls();

    QComboBox* comboCoordinates;
    QLineEdit* editShiftX;
    QLineEdit* editShiftY;
    QLineEdit* editShiftZ;
    QCheckBox* checkExportColors;
    QCheckBox* checkExportCameras;
    QCheckBox* checkExportNormals;
    QCheckBox* checkExportTexture;
    QRadioButton* radioTextureJPEG;
    QRadioButton* radioTexturePNG;
    QRadioButton* radioTextureTIFF;
    QRadioButton* radioTextureEXR;
    QCheckBox* checkComment;
    QLineEdit* editComment;
    QCheckBox* checkBinary;
    QLineEdit* editPrecision;
    ExportFramesGroup* groupFrames;

protected:
    void showEvent(QShowEvent* event) override;

private:
    model_export_parts::CoordinateControls coordinates_;
    QString baseTitle_;
};

namespace export_model_dialog {

// The format's name in the window title ("Wavefront OBJ", "PLY"); empty for an unknown code.
QString formatName(int format);

// The seam's "ExportModelDialog" over the active chunk: format, binary, precision, the export
// flags, comment, the command's facts "has_texture" and "has_colors"; on OK the edited values
// with texture_format, "coordinates", "shift" (as typed: the command negates it) and "frames".
bool exec(QWidget* parent, const std::shared_ptr<Workspace>& workspace, QVariantMap& values,
          const ExportModelDialog::WriterFactory& writers = {});

}  // namespace export_model_dialog
