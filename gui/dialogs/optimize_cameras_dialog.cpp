/*
 * Lets the user choose which calibration parameters an optimisation may change, passing the choice
 * through a task object. exec fills a local task from the command's values and lends it to the
 * dialog; showEvent turns the task and the chunk's sensors into check states, accept writes the
 * states back into the task, and exec copies the task's flags into the values once the dialog is
 * accepted.
 */
#include "gui/dialogs/optimize_cameras_dialog.h"

#include <map>

#include <QCheckBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QShowEvent>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "camera/calibration.h"
#include "commands/batch_parameter.h"
#include "document/chunk.h"
#include "document/records/camera.h"
#include "document/records/sensor.h"
#include "document/workspace.h"
#include "tasks/task_optimize_cameras.h"

namespace {

// Used as the translation context and as the object name. The class has no Q_OBJECT macro, so tr()
// would look the texts up under QDialog instead.
constexpr char kOptimizeContext[] = "OptimizeCamerasDialog";

QCheckBox* fitBox(const char* name, const char* source, QWidget* parent) {
    auto* check = new QCheckBox(QCoreApplication::translate(kOptimizeContext, source), parent);
    check->setObjectName(QString::fromLatin1(name));
    return check;
}

}  // namespace

OptimizeCamerasDialog::OptimizeCamerasDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      checkFitF(fitBox("checkFitF", "Fit f", this)),
      checkFitCxCy(fitBox("checkFitCxCy", "Fit cx, cy", this)),
      checkFitK1K2K3(fitBox("checkFitK1K2K3", "Fit k1, k2, k3", this)),
      checkFitAspect(fitBox("checkFitAspect", "Fit aspect", this)),
      checkFitSkew(fitBox("checkFitSkew", "Fit skew", this)),
      checkFitP1P2(fitBox("checkFitP1P2", "Fit p1, p2", this)),
      checkFitK4(fitBox("checkFitK4", "Fit k4", this)) {
    setObjectName(QString::fromLatin1(kOptimizeContext));
    setWindowTitle(QCoreApplication::translate(kOptimizeContext, "Optimize Camera Alignment"));
    auto* grid = new QGridLayout;
    grid->setObjectName(QStringLiteral("gridLayout"));
    grid->addWidget(checkFitF, 0, 0);
    grid->addWidget(checkFitCxCy, 1, 0);
    grid->addWidget(checkFitK1K2K3, 2, 0);
    grid->addWidget(checkFitAspect, 0, 1);
    grid->addWidget(checkFitSkew, 1, 1);
    grid->addWidget(checkFitP1P2, 2, 1);
    grid->addWidget(checkFitK4, 3, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName(QStringLiteral("buttonBox"));
    buttons->setCenterButtons(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &OptimizeCamerasDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    layout->addLayout(grid);
    // Takes up the extra height when the dialog is enlarged, so the boxes stay together at the
    // top.
    layout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    layout->addWidget(buttons);
    resize(280, 144);
}

// One match is enough: a fixed frame sensor beside a free fisheye one gives true, while a free
// spherical sensor alone gives false, as does a chunk without sensors.
bool OptimizeCamerasDialog::hasAdjustableSensor(const Chunk& chunk) {
    for (std::size_t i = 0; i < chunk.sensorCount(); ++i) {
        const std::shared_ptr<Sensor> sensor = chunk.sensorAt(i);
        if (sensor && !sensor->fixed &&
            (sensor->type() == Calibration::Frame || sensor->type() == Calibration::Fisheye))
            return true;
    }
    return false;
}

// Cameras are tallied by sensor address and the scan stops at the first tally of 2: cameras on
// sensors A, B, A end it at the third. Cameras without a sensor are not counted.
bool OptimizeCamerasDialog::hasSharedSensor(const Chunk& chunk) {
    std::map<const Sensor*, int> cameras;
    for (std::size_t i = 0; i < chunk.cameraCount(); ++i)
        if (const std::shared_ptr<CameraBase> camera = chunk.cameraAt(i))
            if (const std::shared_ptr<Sensor> sensor = camera->sensor())
                if (++cameras[sensor.get()] >= 2)
                    return true;
    return false;
}

void OptimizeCamerasDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Spontaneous show events come from the window system, for example when a minimised window is
    // restored; refilling the boxes then would discard the user's edits.
    if (event->spontaneous() || !task)
        return;
    const bool adjustable = chunk && hasAdjustableSensor(*chunk);
    const bool shared = chunk && hasSharedSensor(*chunk);
    checkFitF->setChecked(adjustable);
    checkFitCxCy->setChecked(adjustable);
    checkFitK1K2K3->setChecked(adjustable);
    checkFitAspect->setChecked(adjustable && task->fit_aspect);
    // Skew needs a shared sensor too: with two free sensors of one camera each it starts cleared
    // even if the task has fit_skew set.
    checkFitSkew->setChecked(adjustable && shared && task->fit_skew);
    checkFitP1P2->setChecked(adjustable && task->fit_p1p2);
    checkFitK4->setChecked(adjustable && task->fit_k4);
    for (QCheckBox* check :
         {checkFitF, checkFitCxCy, checkFitK1K2K3, checkFitAspect, checkFitSkew, checkFitP1P2, checkFitK4})
        check->setEnabled(adjustable);
}

void OptimizeCamerasDialog::accept() {
    // Boxes cleared for want of an adjustable sensor are written as well, so OK then sets the
    // seven flags to false.
    if (task) {
        task->fit_f = checkFitF->isChecked();
        task->fit_cxcy = checkFitCxCy->isChecked();
        task->fit_k1k2k3 = checkFitK1K2K3->isChecked();
        task->fit_aspect = checkFitAspect->isChecked();
        task->fit_skew = checkFitSkew->isChecked();
        task->fit_p1p2 = checkFitP1P2->isChecked();
        task->fit_k4 = checkFitK4->isChecked();
    }
    QDialog::accept();
}

namespace optimize_cameras_dialog {

bool exec(QWidget* parent, const std::shared_ptr<Workspace>& workspace, QVariantMap& values) {
    static const std::vector<const char*> edited{"fit_f",    "fit_cxcy", "fit_k1k2k3", "fit_aspect",
                                                 "fit_skew", "fit_p1p2", "fit_k4"};
    const std::shared_ptr<Chunk> chunk = workspace ? workspace->activeChunk() : nullptr;
    // Declared, like chunk, before the dialog, which borrows both by raw pointer: they are
    // destroyed after it.
    TaskOptimizeCameras task;
    applyDialogValues(task, values, edited);
    OptimizeCamerasDialog dialog(parent);
    dialog.task = &task;
    dialog.chunk = chunk.get();
    if (dialog.exec() != QDialog::Accepted)
        return false;
    // Reached on OK only, so a cancel leaves values untouched.
    values.insert(dialogValues(task, edited));
    return true;
}

}  // namespace optimize_cameras_dialog
