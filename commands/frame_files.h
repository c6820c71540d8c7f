// What the model and point exports share: one file per frame of a selection, the frame's number
// (its position plus 1) between the base name and the extension once there are several frames, on
// the local run and in the network records alike.
#pragma once

#include <cstddef>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "document/chunk.h"
#include "document/frame.h"
#include "foundation/progress.h"
#include "tasks/batch_task_records.h"

namespace frame_files {

// Every '\' turned into '/', then the number put between the base name (up to the last '.' of
// the name after the last '/') and the extension (from that '.' on; empty without one).
std::string numberedFrameFileName(const std::string& path, std::size_t frameNumber);

// The loaded frames at the positions (past the end skipped), in key order; every frame when the
// positions give none.
std::vector<std::shared_ptr<Frame>> selectedFrames(const std::shared_ptr<Chunk>& chunk,
                                                   const std::set<std::size_t>& positions);

// The file each frame of the selection writes: the path numbered past one frame, then its
// template fields expanded for the frame.
std::vector<std::string> frameFileNames(const std::string& path, const std::shared_ptr<Chunk>& chunk,
                                        const std::set<std::size_t>& positions);

// One frame: the task as it stands. Several: a copy of the task per frame with the numbered
// path, each on its share of the progress; the first failure ends the run with false.
template <class Task>
bool exportFrames(const Task& task, const std::shared_ptr<Chunk>& chunk,
                  const std::set<std::size_t>& positions, ProgressCallback* progress) {
    if (!chunk)
        return false;
    const std::vector<std::shared_ptr<Frame>> frames = selectedFrames(chunk, positions);
    if (frames.empty())
        return true;
    if (frames.size() == 1) {
        Task single = task;
        return single.applyToFrame(frames.front(), progress);
    }
    Task numbered = task;
    const double n = double(frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        numbered.path = numberedFrameFileName(task.path, frames[i]->index() + 1);
        ProgressCallbackAdaptor share(progress, 100.0 * double(i) / n, 100.0 * double(i + 1) / n, false);
        if (!numbered.applyToFrame(frames[i], progress ? &share : nullptr))
            return false;
        if (progress)
            progress->progress(100.0 * double(i + 1) / n);
    }
    return true;
}

// The network form of exportFrames: per chunk one record of its one frame with the path as it
// stands, or one record per frame with the numbered path.
template <class Task>
bool appendFrameRecords(const Task& task, std::vector<BatchTaskSpec>& records,
                        const std::vector<std::shared_ptr<Chunk>>& chunks,
                        const std::set<std::size_t>& positions) {
    for (const std::shared_ptr<Chunk>& chunk : chunks) {
        if (!chunk)
            continue;
        const std::vector<std::shared_ptr<Frame>> frames = selectedFrames(chunk, positions);
        for (const std::shared_ptr<Frame>& frame : frames) {
            Task copy = task;
            if (frames.size() > 1)
                copy.path = numberedFrameFileName(task.path, frame->index() + 1);
            TaskParams params;
            copy.encodeParams(params);
            records.emplace_back(copy.name(), params, std::vector<std::shared_ptr<Frame>>{frame});
        }
    }
    return true;
}

}  // namespace frame_files
