/*
 * Makes tasks from a type id or a name through one process-wide table of creator functions. The
 * table is built on first use with the classes known here, and setTaskCreator can swap a row
 * afterwards. createTask walks the rows in id order, makes a task from each filled row and returns
 * the first whose own name() matches, so no separate list of names has to be kept in step.
 */
#include "tasks/task_factory.h"

#include <array>
#include <atomic>

#include "tasks/task_add_photos.h"
#include "tasks/task_align_cameras.h"
#include "tasks/task_align_chunks.h"
#include "tasks/task_analyze_photos.h"
#include "tasks/task_build_dense_cloud.h"
#include "tasks/task_build_model.h"
#include "tasks/task_build_texture.h"
#include "tasks/task_build_uv.h"
#include "tasks/task_classify_ground_points.h"
#include "tasks/task_decimate_model.h"
#include "tasks/task_detect_markers.h"
#include "tasks/task_match_photos.h"
#include "tasks/task_merge_chunks.h"
#include "tasks/task_optimize_cameras.h"
#include "tasks/task_project.h"
#include "tasks/task_refine_markers.h"
#include "tasks/task_refine_points.h"
#include "tasks/task_select_masked_points.h"
#include "tasks/task_smooth_model.h"
#include "tasks/task_track_markers.h"
#include "tasks/task_triangulate_points.h"

namespace {

// Each instantiation is a plain function of the TaskCreator signature, so its address fits a table
// row.
template <class T>
std::shared_ptr<AbstractTask> make() {
    return std::make_shared<T>();
}

// The processing tasks of this library by type id; rows without a class here stay null until
// their class registers.
struct Table {
    std::array<std::atomic<TaskCreator>, kTaskTypeCount> rows;

    Table() {
        // Nulls go in before the known rows, since a default-made std::atomic holds no defined
        // value before C++20. Ids 11 to 25 and 37 keep the null.
        for (auto& row : rows)
            row.store(nullptr);
        rows[0].store(&make<TaskAddPhotos>);
        rows[1].store(&make<TaskAlignCameras>);
        rows[2].store(&make<TaskAlignChunks>);
        rows[3].store(&make<TaskAnalyzePhotos>);
        rows[4].store(&make<TaskBuildDenseCloud>);
        rows[5].store(&make<TaskBuildModel>);
        rows[6].store(&make<TaskBuildTexture>);
        rows[7].store(&make<TaskBuildUV>);
        rows[8].store(&make<TaskClassifyGroundPoints>);
        rows[9].store(&make<TaskDecimateModel>);
        rows[10].store(&make<TaskDetectMarkers>);
        rows[26].store(&make<TaskLoadProject>);
        rows[27].store(&make<TaskMatchPhotos>);
        rows[28].store(&make<TaskMergeChunks>);
        rows[29].store(&make<TaskOptimizeCameras>);
        rows[30].store(&make<TaskRefineMarkers>);
        rows[31].store(&make<TaskRefinePoints>);
        rows[32].store(&make<TaskSaveProject>);
        rows[33].store(&make<TaskSelectMaskedPoints>);
        rows[34].store(&make<TaskSmoothModel>);
        rows[35].store(&make<TaskTrackMarkers>);
        rows[36].store(&make<TaskTriangulatePoints>);
    }
};

// The local static is constructed once, on the first call, so registration works even from another
// file's static initialiser.
std::array<std::atomic<TaskCreator>, kTaskTypeCount>& table() {
    static Table instance;
    return instance.rows;
}

}  // namespace

TaskCreator taskCreator(int type) {
    if (type < 0 || type >= kTaskTypeCount)
        return nullptr;
    return table()[static_cast<std::size_t>(type)].load();
}

TaskCreator setTaskCreator(int type, TaskCreator creator) {
    if (type < 0 || type >= kTaskTypeCount)
        return nullptr;
    // The exchange is one atomic step, so the creator returned is exactly the one replaced.
    return table()[static_cast<std::size_t>(type)].exchange(creator);
}

std::shared_ptr<AbstractTask> createTask(const std::string& name) {
    for (int type = 0; type < kTaskTypeCount; ++type) {
        // The pointer is read once, so the one tested is the one called even if the row changes in
        // between.
        const TaskCreator creator = taskCreator(type);
        if (!creator)
            continue;
        std::shared_ptr<AbstractTask> task = creator();
        if (task && task->name() == name)
            return task;
    }
    return nullptr;
}
