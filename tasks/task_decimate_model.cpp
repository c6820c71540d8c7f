/*
 * Replaces a frame's model with a decimated copy that is built beside the old one and set on the
 * frame as the last change. The free functions in front fetch the model and pick the line to print
 * when there is none: modelToWorkOn reads it through modelHearingCancel and, on a null result,
 * asks noModelLineAfterRead whether a line is still due. A cancel arrives as an exception out of a
 * progress report, and since it can only strike before setModel, the frame then still holds its
 * old model.
 */
#include "tasks/task_decimate_model.h"

#include <chrono>
#include <cmath>
#include <iostream>
#include <memory>
#include <string>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/photos/metadata.h"
#include "document/products/mesh_model.h"
#include "foundation/elapsed.h"
#include "foundation/progress.h"
#include "processing/texture/mesh_decimation.h"
#include "tasks/task_params.h"

void copyModelMeta(const MeshModel& source, MeshModel& target) {
    // Both models must have a metadata object, as both pointers are dereferenced unchecked. Keys
    // found only in the target stay.
    const MetaData& from = *source.meta();
    MetaData& to = *target.meta();
    for (std::uint64_t i = 0; i < from.size(); ++i) {
        const auto item = from.itemAt(i);
        to.setValue(item.first, item.second);
    }
}

std::shared_ptr<MeshModel> modelHearingCancel(const Frame& frame, ProgressCallback* progress) {
    // Every value maps to the range's start: the step's own work has not begun.
    ProgressCallbackAdaptor reading(progress, 0, 0, false);
    // The adaptor lives on this stack frame, so it serves this one read only. Without a callback
    // the read gets null, not an adaptor around null.
    return frame.model(progress ? &reading : nullptr);
}

std::string modelRefusal(const Frame& frame) {
    // peekModel is used so that asking for the reason does not start another read of the file.
    const std::shared_ptr<MeshModel> unread =
        frame.isUnreadable(Frame::ModelChanged) ? frame.peekModel() : nullptr;
    if (!unread)
        return {};
    const std::string refusal = unread->loadRefusal();
    // The fallback covers a model that is marked unreadable but kept no text of its own.
    return refusal.empty() ? "can't load model: " + unread->path() + ": the file cannot be read" : refusal;
}

std::string noModelLine(const Frame& frame) {
    const std::string refusal = modelRefusal(frame);
    return refusal.empty() ? "no model" : refusal;
}

std::string noModelLineAfterRead(const Frame& frame, bool refusedBefore) {
    // Only one case gives an empty line: not refused before, unreadable now. A refusal from an
    // earlier run has to be printed again, and a frame that is not unreadable gets "no model".
    return refusedBefore || !frame.isUnreadable(Frame::ModelChanged) ? noModelLine(frame) : std::string();
}

std::shared_ptr<MeshModel> modelToWorkOn(const Frame& frame, ProgressCallback* progress) {
    // Must be taken before the read, which can itself change the answer.
    const bool refusedBefore = frame.isUnreadable(Frame::ModelChanged);
    std::shared_ptr<MeshModel> model = modelHearingCancel(frame, progress);
    if (const std::string line = model ? std::string() : noModelLineAfterRead(frame, refusedBefore);
        !line.empty())
        std::cout << line << std::endl;
    return model;
}

bool TaskDecimateModel::isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const {
    return chunk && chunk->hasModel();
}

bool TaskDecimateModel::applyToFrame(const std::shared_ptr<Frame>& frame, ProgressCallback* progress) {
    if (!frame)
        return false;
    if (progress)
        progress->status("Decimating mesh...");
    const std::shared_ptr<MeshModel> model = modelToWorkOn(*frame, progress);
    if (!model)
        return false;
    // A target of no face would leave no model (and a negative one wraps to a huge count).
    if (target_face_count < 1) {
        std::cout << "can't decimate mesh: the target face count must be at least 1" << std::endl;
        return false;
    }
    const std::uint64_t faces = model->mesh().faces.size();
    const auto target = static_cast<std::uint64_t>(target_face_count);
    // From here on 1 <= target < faces, so the decimation always has faces to remove: 800 faces
    // with a target of 800 return above, with 799 they go on.
    if (faces <= target)
        return true;

    const auto start = std::chrono::steady_clock::now();
    std::cout << "decimating mesh (" << faces << " -> " << target << ")... " << std::flush;
    const std::shared_ptr<MeshModel> decimated = MeshModel::create();
    // Fills the new model only; an exception from progress drops it with its last pointer.
    decimateModel(*model, *decimated, progress, target);
    std::cout << "done in " << secondsSince(start) << " sec" << std::endl;
    // The collapses can take the last faces of a target below what the mesh can be brought to:
    // a model of no face is no model, so the old one stays.
    if (decimated->mesh().faces.empty()) {
        std::cout << "can't decimate mesh to " << target << (target == 1 ? " face" : " faces")
                  << ": no face would be left" << std::endl;
        return false;
    }
    // The colour, the flag and the metadata are carried over by hand, as the copy started out as
    // an empty model.
    decimated->setColour(model->colour());
    decimated->setHasColours(model->hasColours());
    copyModelMeta(*model, *decimated);
    // The last report, where a cancel is heard, comes before the model changes.
    if (progress)
        progress->progress(100);
    frame->setModel(decimated);
    return true;
}

const std::vector<TaskParamRow>& TaskDecimateModel::paramRows() const {
    using T = TaskDecimateModel;
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid.
    static const TaskParamRows rows = {
        param("target_face_count", &T::target_face_count)
            .stored("main/mesh_decimate_target")
            .labelled("DecimateModelDialog", "Face count")
            .range(1, NAN),
    };
    return rows;
}
