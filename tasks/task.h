// The base of every processing operation: a task holds its parameters as plain fields, writes
// them into and reads them from a parameter map, says at which scope it runs (document, chunk or
// frame) and runs there with a progress callback. Commands, scripts and processing nodes drive
// tasks only through this interface.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "foundation/typed_value.h"

class Chunk;
class Frame;
class ProgressCallback;
class TaskParamRow;
class Workspace;

// A task's parameters by name (snake_case, such as "downscale"). Bools and ints travel as int32,
// unsigned values as uint32, floats and doubles in their own kinds, texts as text, key sets as
// ascending uint32 arrays, vectors of doubles as double arrays. A default task writes nothing,
// so a receiver starts from a default task.
using TaskParams = std::map<std::string, TypedValue>;

// Which apply operation a caller uses: frame-level tasks run frame by frame (applyToFrame, or
// the frame loops of applyToChunk and applyToFrames), chunk-level ones on a whole chunk,
// document-level ones on the workspace.
enum TaskLevel : int { FrameLevel = 0, ChunkLevel = 1, DocumentLevel = 2 };

// A copy of the value under key (exact, case-sensitive), or of def when the map has none.
TypedValue getParamOrDefault(const TaskParams& params, const std::string& key, const TypedValue& def);

// A 64-bit count in the 32 bits it travels or is stored in: clamped to the int32 range.
std::int32_t countToInt32(std::int64_t value);

// A processing operation. Created on the heap and held by shared pointer; used by one thread at
// a time and holding no locks (the document objects guard themselves).
//
// An apply operation returns true when it did its work and changed the object it ran on, false
// when it did nothing (not applicable, nothing to work on, a parameter out of its range, a stage
// that failed); false is no error report. Real errors leave as exceptions (aborted on cancel,
// opencl_not_found, std::bad_alloc, std::runtime_error with a message) and pass through the
// frame loops unchanged; frames finished before keep their results.
class AbstractTask {
public:
    virtual ~AbstractTask();

    // The class's constants: the task table's type id and name (0 and empty here).
    virtual int type() const;
    virtual std::string name() const;
    // A TaskLevel (frame level here).
    virtual int level() const;

    // The frame loop over the chunk's frames whose keys are in frameKeys (all loaded first, in
    // ascending key order): frame i of n gets a subrange [100 i / n, 100 (i + 1) / n] of progress
    // announced through a ProgressCallbackAdaptor in subrange mode, then applyToFrame, then
    // progress(100). True when some frame returned true; false, without a progress call, when
    // there is no such frame; false at once for a task that is not frame level.
    virtual bool applyToFrames(const std::shared_ptr<Chunk>& chunk, const std::set<std::int32_t>& frameKeys,
                               ProgressCallback* progress);
    // False here.
    virtual bool applyToDocument(const std::shared_ptr<Workspace>& workspace, ProgressCallback* progress);
    // The frame loop of applyToFrames over every frame of the chunk.
    virtual bool applyToChunk(const std::shared_ptr<Chunk>& chunk, ProgressCallback* progress);
    // False here.
    virtual bool applyToFrame(const std::shared_ptr<Frame>& frame, ProgressCallback* progress);

    // Cheap checks that enable commands; they change nothing in the document. False here, except
    // that the chunk test of a frame-level task loads the chunk's frames and is true when one of
    // them passes isApplicableToFrame.
    virtual bool isApplicableToDocument(const std::shared_ptr<Workspace>& workspace) const;
    virtual bool isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const;
    virtual bool isApplicableToFrame(const std::shared_ptr<Frame>& frame) const;

    // The class's parameter rows (tasks/task_params.h); none here.
    virtual const std::vector<TaskParamRow>& paramRows() const;

    // Writes the parameters that differ from a default task of the class into params; reads them
    // back, keeping a scalar field whose key is missing. Here: each of paramRows() by its kind.
    virtual void encodeParams(TaskParams& params) const;
    virtual void decodeParams(const TaskParams& params);

private:
    bool applyToFrameList(const std::vector<std::shared_ptr<Frame>>& frames, ProgressCallback* progress);
};
