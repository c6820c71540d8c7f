// The coordinate system and shift in which an imported mesh's coordinates are given. A chunk
// that is not referenced in a georeferenced system only takes meshes in local coordinates.
#pragma once

#include <memory>

#include <QDialog>
#include <QVariantMap>

#include "crs/coordinate_system.h"

class Chunk;
class QComboBox;
class QLineEdit;
class QShowEvent;
class TaskImportModel;
class Workspace;

class ImportMeshDialog : public QDialog {
public:
    explicit ImportMeshDialog(QWidget* parent = nullptr);
    ~ImportMeshDialog() override;

    // Borrowed; set before exec. On OK the task's coordinates become the choice and its shift the
    // negated typed numbers (text that is no number counts as 0).
    TaskImportModel* task = nullptr;
    Chunk* chunk = nullptr;

    void accept() override;
    void onCoordinatesChanged();

    QComboBox* comboCoordinates;
    QLineEdit* editShiftX;
    QLineEdit* editShiftY;
    QLineEdit* editShiftZ;

protected:
    // Starts on "Local Coordinates"; the combo is offered only for a chunk referenced in a
    // georeferenced system, with the systems its datum can be transformed to.
    void showEvent(QShowEvent* event) override;

private:
    CoordinateSystem crs_;
    Datum filter_;
};

namespace import_mesh_dialog {

// The seam's "ImportMeshDialog" over the active chunk: "coordinates" (a CoordinateSystem) and
// "shift" (three numbers as typed, the command negating them) out on OK.
bool exec(QWidget* parent, const std::shared_ptr<Workspace>& workspace, QVariantMap& values);

}  // namespace import_mesh_dialog
