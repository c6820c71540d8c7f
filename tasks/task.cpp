/*
 * Gives a task its default behaviour, so that a subclass overrides only what differs. The chunk
 * and frame-key entry points gather frames and pass them to one private loop, which calls the
 * virtual applyToFrame for each and maps its progress into the whole run's. Parameter encoding and
 * decoding likewise walk the rows the virtual paramRows returns. The base keeps no state of its
 * own between calls.
 */
#include "tasks/task.h"

#include <algorithm>
#include <limits>

#include "document/chunk.h"
#include "document/frame.h"
#include "foundation/progress.h"
#include "tasks/task_params.h"

TypedValue getParamOrDefault(const TaskParams& params, const std::string& key, const TypedValue& def) {
    const auto it = params.find(key);
    return it == params.end() ? def : it->second;
}

// Clamping comes before the narrowing cast, and the explicit int64 argument widens both limits, so
// the comparison is made in 64 bits: 3000000000 gives 2147483647, not a wrapped negative number.
std::int32_t countToInt32(std::int64_t value) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

// ---- AbstractTask ----

AbstractTask::~AbstractTask() = default;

int AbstractTask::type() const {
    return 0;
}

std::string AbstractTask::name() const {
    return std::string();
}

int AbstractTask::level() const {
    return FrameLevel;
}

bool AbstractTask::applyToFrames(const std::shared_ptr<Chunk>& chunk, const std::set<std::int32_t>& frameKeys,
                                 ProgressCallback* progress) {
    if (level() != FrameLevel || !chunk)
        return false;
    return applyToFrameList(chunk->framesByKeys(frameKeys), progress);
}

bool AbstractTask::applyToDocument(const std::shared_ptr<Workspace>&, ProgressCallback*) {
    return false;
}

bool AbstractTask::applyToChunk(const std::shared_ptr<Chunk>& chunk, ProgressCallback* progress) {
    if (level() != FrameLevel || !chunk)
        return false;
    return applyToFrameList(chunk->frames(), progress);
}

bool AbstractTask::applyToFrame(const std::shared_ptr<Frame>&, ProgressCallback*) {
    return false;
}

bool AbstractTask::applyToFrameList(const std::vector<std::shared_ptr<Frame>>& frames,
                                    ProgressCallback* progress) {
    // With no frames n is 0, but the divisions by it sit inside the loop and are not reached.
    const double n = static_cast<double>(frames.size());
    bool result = false;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        // Of 4 frames, the one at i = 1 reports within 25 to 50. Each end equals the next start,
        // so the overall progress has no gaps.
        const double start = 100.0 * static_cast<double>(i) / n;
        const double end = 100.0 * static_cast<double>(i + 1) / n;
        ProgressCallbackAdaptor frameProgress(progress, start, end, true);
        // Called outside the try below, so a cancel during a frame's own work leaves the loop even
        // on the last frame. One true is enough for the result; a later false does not clear it.
        if (applyToFrame(frames[i], &frameProgress))
            result = true;
        // After the last frame the run is finished: a cancel heard at its closing report changes
        // nothing and must not end it as cancelled with the frames already changed.
        try {
            frameProgress.progress(100);
        } catch (const aborted&) {
            if (i + 1 < frames.size())
                throw;
        }
    }
    return result;
}

bool AbstractTask::isApplicableToDocument(const std::shared_ptr<Workspace>&) const {
    return false;
}

bool AbstractTask::isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const {
    if (level() != FrameLevel || !chunk)
        return false;
    // Stops at the first frame that passes; a chunk without frames gives false.
    for (const auto& frame : chunk->frames())
        if (isApplicableToFrame(frame))
            return true;
    return false;
}

bool AbstractTask::isApplicableToFrame(const std::shared_ptr<Frame>&) const {
    return false;
}

const std::vector<TaskParamRow>& AbstractTask::paramRows() const {
    // Static, because callers receive a reference that must outlive the call.
    static const TaskParamRows none;
    return none;
}

void AbstractTask::encodeParams(TaskParams& params) const {
    // The virtual call picks the subclass's rows, and each row is handed the task itself to work
    // on.
    for (const TaskParamRow& row : paramRows())
        row.encode(*this, params);
}

void AbstractTask::decodeParams(const TaskParams& params) {
    for (const TaskParamRow& row : paramRows())
        row.decode(*this, params);
}
