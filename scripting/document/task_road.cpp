/*
 * Runs processing tasks for scripts and turns their outcome into a Python result. The chunk and
 * frame entries check that the item is in a document, then pass the write gate, and then call
 * runTask with a step that applies the task to the item. runTask checks thread, handler and
 * parameters before the host runs anything, and native exceptions from the run end in taskFailure.
 */
#include "scripting/document/task_road.h"

#include <exception>
#include <utility>

#include "commands/write_gate.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "foundation/progress.h"
#include "gui/shell/py_handler.h"
#include "scripting/document/item_owner.h"
#include "scripting/module.h"
#include "tasks/task.h"
#include "tasks/task_params.h"

namespace scripting {
namespace {

// Built on first use and empty until setTaskRecorder fills it, which means real runs.
TaskRecorder& recorder() {
    static TaskRecorder instance;
    return instance;
}

}  // namespace

void setTaskRecorder(TaskRecorder recorder) {
    // The qualified name is needed because the parameter hides the function.
    scripting::recorder() = std::move(recorder);
}

PyObject* runTask(const std::shared_ptr<AbstractTask>& task,
                  const std::function<bool(AbstractTask&, ProgressCallback*)>& apply) {
    if (!onProgramThread())
        return nullptr;
    // This copy keeps the handler alive until the run returns, even if another is installed
    // meanwhile.
    const std::shared_ptr<PyHandler> handler = pyHandler();
    if (!handler || !task)
        Py_RETURN_FALSE;
    // The task's declarations decide, as for a batch and the batch editor.
    const std::string refused = checkTaskParams(*task);
    if (!refused.empty()) {
        PyErr_SetString(PyExc_ValueError, refused.c_str());
        return nullptr;
    }
    // The worker may outlive nothing it was given: it holds the task and the apply step itself.
    const TaskRecorder record = recorder();
    // The recorder is copied in, so replacing it during a run has no effect on that run. It stands
    // in for the apply step only: the parameter check above and the host's progress call still
    // happen.
    const std::function<bool(ProgressCallback*)> work = [task, apply, record](ProgressCallback* progress) {
        return record ? record(*task) : apply(*task, progress);
    };
    try {
        return PyBool_FromLong(handler->runWithProgress(work));
    } catch (...) {
        return taskFailure(std::current_exception());
    }
}

PyObject* taskFailure(const std::exception_ptr& error) {
    PyErr_Clear();
    try {
        // Rethrown to sort it by type; aborted comes first so that a cancel is never reported as
        // an ordinary failure.
        std::rethrow_exception(error);
    } catch (const aborted&) {
        PyErr_SetString(PyExc_KeyboardInterrupt, "aborted by user");
        return nullptr;
    } catch (const std::exception& failure) {
        PySys_FormatStdout("Error: %.1000s\n", failure.what());
    } catch (...) {
        PySys_WriteStdout("Error: unknown failure\n");
    }
    Py_RETURN_FALSE;
}

bool passesWriteGate(const WriteSet& files, const std::shared_ptr<Chunk>& chunk) {
    const std::shared_ptr<Workspace> workspace = chunk ? chunk->workspace() : nullptr;
    // An empty refusal means the files may be written.
    const QString refused = write_gate::refusal(files, workspace.get());
    if (refused.isEmpty())
        return true;
    PyErr_SetString(PyExc_RuntimeError, refused.toUtf8().constData());
    return false;
}

PyObject* runOnChunk(const std::shared_ptr<AbstractTask>& task, const std::shared_ptr<Chunk>& chunk) {
    if (!chunk)
        Py_RETURN_FALSE;
    if (!chunkInDocument(chunk))
        return nullptr;
    // filesOfTask needs a real task, so a null one skips the gate and gets its False from runTask.
    if (task && !passesWriteGate(write_gate::filesOfTask(*task, chunk), chunk))
        return nullptr;
    return runTask(task, [chunk](AbstractTask& run, ProgressCallback* progress) {
        return run.applyToChunk(chunk, progress);
    });
}

PyObject* runOnFrame(const std::shared_ptr<AbstractTask>& task, const std::shared_ptr<Frame>& frame) {
    if (!frame)
        Py_RETURN_FALSE;
    if (!frameInDocument(frame))
        return nullptr;
    // The frame's chunk gives the gate its workspace.
    if (task && !passesWriteGate(write_gate::filesOfTask(*task, frame->chunk()), frame->chunk()))
        return nullptr;
    return runTask(task, [frame](AbstractTask& run, ProgressCallback* progress) {
        return run.applyToFrame(frame, progress);
    });
}

PyObject* refuseRun(const char* reason) {
    PySys_FormatStdout("%.1000s\n", reason);
    Py_RETURN_FALSE;
}

// Compares whole words, case included: "c" among {"a", "b", "c"} gives 2.
int wordIndex(const std::string& text, std::initializer_list<const char*> words) {
    int index = 0;
    for (const char* word : words) {
        if (text == word)
            return index;
        ++index;
    }
    return -1;
}

// Gives the entry's number, not its position: "y" in {{"x", 4}, {"y", 7}} gives 7. The first match
// wins.
int formatNumber(const std::string& text, const std::vector<FormatWord>& table) {
    for (const FormatWord& entry : table)
        if (text == entry.word)
            return entry.number;
    return -1;
}

}  // namespace scripting
