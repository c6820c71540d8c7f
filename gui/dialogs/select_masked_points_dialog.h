// The edge softness of selecting the dense points under masks, and the cameras whose masks count.
#pragma once

#include <memory>

#include <QDialog>
#include <QIcon>
#include <QVariantMap>

class Chunk;
class QLineEdit;
class QShowEvent;
class QSlider;
class QTreeWidget;
class TaskSelectMaskedPoints;
class Workspace;

// Lists the cameras of the active frame that have a photo; only those with a mask whose camera is
// aligned can be ticked.
class SelectMaskedPointsDialog : public QDialog {
public:
    explicit SelectMaskedPointsDialog(QWidget* parent = nullptr);

    // Set before exec; not owned.
    TaskSelectMaskedPoints* task = nullptr;
    Chunk* chunk = nullptr;

    void accept() override;
    void updateControls();

    QSlider* softnessSlider;
    QLineEdit* softnessEdit;
    QTreeWidget* cameraTree;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QIcon enabledIcon_;
    QIcon disabledIcon_;
};

namespace select_masked_points_dialog {

// The seam's "SelectMaskedPointsDialog": "softness" and "cameras" in and out.
bool exec(QWidget* parent, const std::shared_ptr<Workspace>& workspace, QVariantMap& values);

}  // namespace select_masked_points_dialog
