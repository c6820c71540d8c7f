// The lens program's holder of the open document and its one runner of long operations: a
// command runs on the Scene's worker thread while the calling (user-interface) thread keeps
// delivering events; its progress calls become Qt signals and lines on standard output, and are
// where a cancel request stops it.
//
// Exactly one Scene serves the program, created after the QApplication and destroyed before it
// (Scene::instance). Only one command runs at a time: every entry point that starts a command or
// touches the document asks isIdle first.
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include <QObject>
#include <QString>
#include <QThread>

#include "foundation/progress.h"
#include "lens/lens_document.h"

namespace lens {

class Scene;

// The worker thread: runs one command, prints and classifies what it throws, and keeps the exit
// code (1 the command returned true, 0 false, -1 it threw).
class SceneThread : public QThread {
public:
    explicit SceneThread(Scene& scene) : scene_(scene) {}

    // Set by Scene::run before the thread starts; the worker reads them.
    const std::function<bool(ProgressCallback*)>* command = nullptr;
    // Error class: 0 none, 1 any other, 2 out of memory, 3 cancelled, 4 no OpenCL.
    std::atomic<int>* errorCode = nullptr;
    // The text of a class-1 error.
    std::string* errorText = nullptr;
    // Atomic: the hand-over at the thread's end goes through Qt's lock, which the thread checker
    // does not see.
    std::atomic<int> exitCode{1};  // 0 when the command succeeded

protected:
    void run() override;

private:
    Scene& scene_;
};

class Scene : public QObject {
    Q_OBJECT
public:
    using Command = std::function<bool(ProgressCallback*)>;

    // Starts the crash state (released again by the destructor); the first Scene becomes the
    // instance.
    Scene();
    // Stops a running command at its next progress call and waits for it.
    ~Scene() override;
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    // The program's Scene; null while none exists.
    static Scene* instance();

    // Runs the command on the worker and returns its result, delivering the calling thread's
    // events every 10 ms meanwhile. Clears a cancel request left from before. What the command
    // threw is raised again here: aborted, std::bad_alloc, opencl_not_found, and any other error
    // as std::runtime_error with its text ("Non-STL exception" for one that is no standard
    // exception).
    bool run(const Command& command);
    // Asks a running command to stop at its next progress call (also out of a pause), waiting
    // for it when `wait`; nothing when no command runs. Always true.
    bool cancel(bool wait);
    // A paused command waits in its next progress call until resumed.
    bool pause();
    bool resume();
    bool isAborted() const;
    bool isIdle() const;

    LensDocument& document() { return document_; }
    const LensDocument& document() const { return document_; }

Q_SIGNALS:
    // All emitted on the worker thread.
    void signal_start();
    void signal_stop();
    void signal_progress(double percent);
    void signal_split(double begin, double end);
    // A copy of the stage text, so that a queued delivery never reads text the command freed.
    void signal_status(const QString& text);
    void signal_pause();
    void signal_resume();

private:
    friend class SceneThread;
    friend class SceneProgress;

    enum Request : unsigned { AbortRequest = 1, PauseRequest = 2 };

    struct CrashStateGuard {
        CrashStateGuard();
        ~CrashStateGuard();
    };

    LensDocument document_;
    CrashStateGuard crashState_;
    // Abort and pause side by side, so that a cancel sets one and clears the other in one store.
    std::atomic<unsigned> requests_{0};
    SceneThread thread_;
};

}  // namespace lens
