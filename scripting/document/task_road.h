// The one road from a script call to a processing task: the caller builds the task and sets its
// parameters, and this runs it on its scope item through the host's progress window. The callable
// holds its own references to the task and the item, so both outlive the run.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "scripting/python_api.h"

class AbstractTask;
class Chunk;
struct WriteSet;
class Frame;
class ProgressCallback;

namespace scripting {

// True or False as the run returned. A cancel raises KeyboardInterrupt "aborted by user"; any
// other failure prints "Error: " and its text on the script's output and gives False. Without
// host callbacks nothing runs and the result is False. Returns a new reference, or null with the
// interrupt set.
// finish, when given, runs on the script's thread once the run returned, before its step ends
// (PyHandler::runWithProgressThen).
PyObject* runTask(const std::shared_ptr<AbstractTask>& task,
                  const std::function<bool(AbstractTask&, ProgressCallback*)>& apply,
                  const std::function<void(bool)>& finish = {});

// runTask at chunk scope (applyToChunk) and at frame scope (applyToFrame); False without the item,
// RuntimeError for a chunk that is in no document (chunkInDocument). A task that writes files
// passes the write gate first (passesWriteGate).
PyObject* runOnChunk(const std::shared_ptr<AbstractTask>& task, const std::shared_ptr<Chunk>& chunk);
PyObject* runOnFrame(const std::shared_ptr<AbstractTask>& task, const std::shared_ptr<Frame>& frame);

// The write gate of a script, which has no one to ask: a script naming a path means it, so existing
// files are replaced, but never the open project's own file, its chunk folders or its photos. False
// with RuntimeError naming the file for such a set.
bool passesWriteGate(const WriteSet& files, const std::shared_ptr<Chunk>& chunk);

// False, with the reason for it as a line on the script's output, where the tasks print theirs:
// every False of a processing, import or export method comes with its reason.
PyObject* refuseRun(const char* reason);

// The position of text among the option words of a method, or -1.
int wordIndex(const std::string& text, std::initializer_list<const char*> words);

// An option word and the task number it stands for.
struct FormatWord {
    const char* word;
    int number;
};
// The number of text in the table, or -1.
int formatNumber(const std::string& text, const std::vector<FormatWord>& table);

// A keyword table as PyArg_ParseTupleAndKeywords takes it.
template <std::size_t N>
char** keywordList(const char* (&keywords)[N]) {
    return const_cast<char**>(keywords);
}

// The outcome of a native exception that leaves a processing method, while its task is set up or
// while it runs: a cancel (aborted) raises KeyboardInterrupt "aborted by user" and gives null; any
// other exception prints "Error: " and its text ("unknown failure" for one that is not a
// std::exception) on the script's output and gives False. An interpreter error left pending by
// the failed step is dropped, so that the False never reaches the interpreter beside an error.
PyObject* taskFailure(const std::exception_ptr& error);

// The entry of a method that runs a task: unlike the item entries, a native exception of its
// setting up ends as a failed run does (taskFailure), so the script sees False and the reason.
template <auto F>
struct TaskGuard;
template <class... Args, PyObject* (*F)(Args...)>
struct TaskGuard<F> {
    static PyObject* call(Args... args) noexcept {
        try {
            return F(args...);
        } catch (...) {
            return taskFailure(std::current_exception());
        }
    }
};
template <auto F>
PyCFunction taskMethod() {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&TaskGuard<F>::call));
}

// For tests of the parameter mapping: while set, runTask hands each task to the recorder, whose
// answer is the run's result, instead of applying it. An empty function restores real runs.
using TaskRecorder = std::function<bool(AbstractTask&)>;
void setTaskRecorder(TaskRecorder recorder);

}  // namespace scripting
