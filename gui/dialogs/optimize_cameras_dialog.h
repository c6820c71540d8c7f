// The calibration parameters that optimising the camera alignment may change.
#pragma once

#include <memory>

#include <QDialog>
#include <QVariantMap>

class Chunk;
class QCheckBox;
class QShowEvent;
class TaskOptimizeCameras;
class Workspace;

class OptimizeCamerasDialog : public QDialog {
public:
    explicit OptimizeCamerasDialog(QWidget* parent = nullptr);

    // Borrowed; set before exec. chunk may stay null.
    TaskOptimizeCameras* task = nullptr;
    Chunk* chunk = nullptr;

    // The seven check states go into the task's seven flags, in order; never refuses.
    void accept() override;

    // Some frame or fisheye sensor of the chunk is not fixed (the only ones the boxes apply to).
    static bool hasAdjustableSensor(const Chunk& chunk);
    // Some sensor has two or more cameras: only then can the skew be fitted.
    static bool hasSharedSensor(const Chunk& chunk);

    QCheckBox* checkFitF;
    QCheckBox* checkFitCxCy;
    QCheckBox* checkFitK1K2K3;
    QCheckBox* checkFitAspect;
    QCheckBox* checkFitSkew;
    QCheckBox* checkFitP1P2;
    QCheckBox* checkFitK4;

protected:
    // f, cx/cy and k1-k3 start checked whatever the task holds; without an adjustable sensor
    // every box is cleared and disabled.
    void showEvent(QShowEvent* event) override;
};

namespace optimize_cameras_dialog {

// The seam's "OptimizeCamerasDialog" over the active chunk: fit_f, fit_cxcy, fit_k1k2k3,
// fit_aspect, fit_skew, fit_p1p2 and fit_k4 in and out.
bool exec(QWidget* parent, const std::shared_ptr<Workspace>& workspace, QVariantMap& values);

}  // namespace optimize_cameras_dialog
