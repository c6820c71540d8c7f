// The calibration parameters of optimising the cameras, over sensors fixed, spherical, shared and
// single.
#include "gui/dialogs/optimize_cameras_dialog.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include <QCheckBox>

#include "camera/calibration.h"
#include "document/chunk.h"
#include "document/records/camera.h"
#include "document/records/sensor.h"
#include "document/workspace.h"
#include "gui/dialogs/processing_dialogs_test_util.h"
#include "gui/shell/shell_test_application.h"
#include "tasks/task_optimize_cameras.h"

namespace optimize_cameras_dialog_test {

using Flags = std::array<bool, 7>;

// The order is that of boxes() and of the expected rows: f, cx/cy, k1-k3, aspect, skew, p1/p2, k4.
// Changing one means changing the others, since the arrays are compared by position.
Flags taskFlags(const TaskOptimizeCameras& task) {
    return {task.fit_f,    task.fit_cxcy, task.fit_k1k2k3, task.fit_aspect,
            task.fit_skew, task.fit_p1p2, task.fit_k4};
}

// Reads either the enabled or the checked state of the seven boxes, so one helper serves both
// comparisons.
Flags boxes(const OptimizeCamerasDialog& dialog, bool enabled) {
    Flags flags{};
    const QCheckBox* all[] = {dialog.checkFitF,      dialog.checkFitCxCy, dialog.checkFitK1K2K3,
                              dialog.checkFitAspect, dialog.checkFitSkew, dialog.checkFitP1P2,
                              dialog.checkFitK4};
    for (std::size_t i = 0; i < flags.size(); ++i)
        flags[i] = enabled ? all[i]->isEnabled() : all[i]->isChecked();
    return flags;
}

// A chunk whose cameras sit on the sensors given by index: {0, 0} two cameras on one sensor.
std::shared_ptr<Chunk> chunkOf(Workspace& workspace, std::vector<int> sensorTypes, std::vector<bool> fixed,
                               std::vector<int> cameraSensors) {
    // sensorTypes and fixed run in parallel, one entry per sensor, and cameraSensors holds indexes
    // into them. {F, E}, {T, N}, {0, 1} makes a fixed frame sensor and a free fisheye one with one
    // camera each.
    const std::shared_ptr<Chunk> chunk = workspace.createChunk();
    std::vector<std::shared_ptr<Sensor>> sensors;
    for (std::size_t i = 0; i < sensorTypes.size(); ++i) {
        sensors.push_back(chunk->addSensor());
        sensors.back()->setType(sensorTypes[i]);
        sensors.back()->fixed = fixed[i];
    }
    for (const int sensor : cameraSensors)
        chunk->addCamera()->setSensor(sensors[std::size_t(sensor)]);
    return chunk;
}

TEST(OptimizeCamerasDialog, BoxesFollowTheSensorsAndTheTask) {
    shell_test::application();
    const std::shared_ptr<Workspace> workspace = Workspace::create();
    constexpr int F = Calibration::Frame, E = Calibration::Fisheye, S = Calibration::Spherical;
    constexpr bool T = true, N = false;
    // A task as an earlier edit left it: f off, skew and k4 on, aspect off.
    TaskOptimizeCameras edited;
    edited.fit_f = false;
    edited.fit_aspect = false;
    edited.fit_k4 = true;
    const TaskOptimizeCameras defaults;
    // An empty checked list means seven cleared boxes. For the free fisheye beside a fixed frame,
    // f is expected checked though the edited task has it off, aspect follows the task, and skew
    // is off because no sensor has two cameras.
    const struct {
        const char* name;
        std::shared_ptr<Chunk> chunk;
        const TaskOptimizeCameras* task;
        Flags checked;
        bool enabled;
    } cases[] = {
        {"all fixed", chunkOf(*workspace, {F, E}, {T, T}, {0, 0, 1}), &defaults, {}, false},
        {"spherical only", chunkOf(*workspace, {S}, {N}, {0, 0}), &defaults, {}, false},
        {"no chunk", nullptr, &defaults, {}, false},
        {"one camera per sensor",
         chunkOf(*workspace, {F, F}, {N, N}, {0, 1}),
         &defaults,
         {T, T, T, T, N, T, N},
         true},
        {"shared sensor", chunkOf(*workspace, {F}, {N}, {0, 0}), &defaults, {T, T, T, T, T, T, N}, true},
        {"fixed frame beside free fisheye",
         chunkOf(*workspace, {F, E}, {T, N}, {0, 1}),
         &edited,
         {T, T, T, N, N, T, T},
         true},
        {"shared fisheye, edited task",
         chunkOf(*workspace, {E}, {N}, {0, 0, 0}),
         &edited,
         {T, T, T, N, T, T, T},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The dialog writes into the task it is lent, so each case works on a copy.
        TaskOptimizeCameras task = *c.task;
        OptimizeCamerasDialog dialog;
        dialog.task = &task;
        dialog.chunk = c.chunk.get();
        // show() delivers the show event without a modal loop, which is enough to fill the boxes.
        dialog.show();
        EXPECT_EQ(boxes(dialog, false), c.checked);
        // Enabling is all or nothing, so one flag per case stands for the seven boxes.
        Flags enabled;
        enabled.fill(c.enabled);
        EXPECT_EQ(boxes(dialog, true), enabled);
        if (std::string(c.name) == "shared sensor")
            processing_dialogs_test::expectScreenshot(dialog, "optimize_cameras_dialog.png");
        // Cancel leaves the task as it was; OK writes the boxes, also seven false flags.
        dialog.reject();
        EXPECT_EQ(taskFlags(task), taskFlags(*c.task));
        // Showing again refills the boxes from the task, which the cancel left unchanged, so the
        // states accepted are those checked above.
        dialog.show();
        dialog.accept();
        EXPECT_EQ(taskFlags(task), c.checked);
    }
}

}  // namespace optimize_cameras_dialog_test
