// The target face count of decimating the mesh, and the frames to decimate.
#pragma once

#include <cstdint>
#include <memory>
#include <set>

#include <QDialog>
#include <QVariantMap>

class Chunk;
class FramesGroup;
class QLineEdit;
class QShowEvent;
class TaskDecimateModel;
class Workspace;

class DecimateModelDialog : public QDialog {
public:
    explicit DecimateModelDialog(QWidget* parent = nullptr);

    // Set before exec; not owned.
    TaskDecimateModel* task = nullptr;
    Chunk* chunk = nullptr;
    // Filled by accept: the 0-based frames chosen.
    std::set<std::uint64_t> frames;

    // A target that is not a whole number, or below 1, is refused with a warning and the dialog
    // stays open; one below 1000 faces and below the source's count is asked about first (No, the
    // default, keeps the dialog open).
    void accept() override;

    QLineEdit* sourceEdit;
    QLineEdit* targetEdit;
    FramesGroup* framesGroup;

protected:
    void showEvent(QShowEvent* event) override;
};

namespace decimate_model_dialog {

// The seam's "DecimateModelDialog": "target_face_count" in and out, "frames" out.
bool exec(QWidget* parent, const std::shared_ptr<Workspace>& workspace, QVariantMap& values);

}  // namespace decimate_model_dialog
