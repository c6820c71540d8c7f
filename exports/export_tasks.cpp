/*
 * Ties task type ids to functions that each build a default-constructed export, import or mask
 * task.
 */
#include "exports/export_tasks.h"

#include <memory>

#include "tasks/task_factory.h"

namespace {

// Every instantiation has the same signature, whatever T is, so its address can serve as a
// creator.
template <class T>
std::shared_ptr<AbstractTask> make() {
    return std::make_shared<T>();
}

}  // namespace

void registerExportTasks() {
    // Each number must equal the type() of its class, as 11 does here; nothing in this function
    // compares them.
    setTaskCreator(11, &make<TaskExportCameras>);
    setTaskCreator(12, &make<TaskExportDem>);
    setTaskCreator(13, &make<TaskExportDepth>);
    setTaskCreator(14, &make<TaskExportMasks>);
    setTaskCreator(15, &make<TaskExportMatches>);
    setTaskCreator(16, &make<TaskExportModel>);
    setTaskCreator(17, &make<TaskExportModelTiles>);
    setTaskCreator(18, &make<TaskExportOrthophoto>);
    setTaskCreator(19, &make<TaskExportPanorama>);
    setTaskCreator(20, &make<TaskExportPoints>);
    setTaskCreator(21, &make<TaskExportReport>);
    setTaskCreator(22, &make<TaskImportCameras>);
    setTaskCreator(23, &make<TaskImportMasks>);
    setTaskCreator(24, &make<TaskImportModel>);
    setTaskCreator(25, &make<TaskInvertMasks>);
    // The ids are not contiguous: 37 follows 25.
    setTaskCreator(37, &make<TaskUndistortPhotos>);
}
