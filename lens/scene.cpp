/*
 * Runs one long command at a time on a worker thread and keeps the caller's event loop alive
 * meanwhile. Scene::run lends the worker pointers to its own locals, starts it and polls until it
 * ends; the worker calls the command with a SceneProgress, which turns progress calls into signals
 * and obeys the pause and abort bits in requests_. An exception is caught on the worker, stored as
 * a class and text, and raised again in the caller.
 */
#include "lens/scene.h"

#include <chrono>
#include <cmath>
#include <iostream>
#include <stdexcept>

#include <QCoreApplication>
#include <QEventLoop>

#include "foundation/parallel_errors.h"
#include "gui/shell/crash_report.h"

namespace lens {

namespace {
Scene* theScene = nullptr;
}  // namespace

// The command's progress callback: signals on whole-percent changes, stage lines on standard
// output, and the one place where a pause waits and a cancel throws.
class SceneProgress : public ProgressCallback {
public:
    explicit SceneProgress(Scene& scene) : scene_(scene) {}

    double lastPercent = -1.0;

    void progress(double percent) override {
        // Compares whole parts but sends the full value: after 41.2, a call with 41.9 emits
        // nothing and 42.0 emits.
        if (std::trunc(percent) != std::trunc(lastPercent)) {
            Q_EMIT scene_.signal_progress(percent);
            lastPercent = percent;
        }
        // The pause check must come before the abort check: a cancel during a pause changes the
        // bits from 2 to 1, which ends the wait loop, emits the resume signal and then throws
        // below.
        if (scene_.requests_.load() & Scene::PauseRequest) {
            Q_EMIT scene_.signal_pause();
            while (scene_.requests_.load() & Scene::PauseRequest)
                QThread::msleep(100);
            Q_EMIT scene_.signal_resume();
        }
        if (scene_.requests_.load() & Scene::AbortRequest)
            throw aborted();
    }

    void subrange(double begin, double end) override { Q_EMIT scene_.signal_split(begin, end); }

    void status(const char* text) override {
        std::cout << text << std::endl;
        Q_EMIT scene_.signal_status(QString::fromUtf8(text));
    }

private:
    Scene& scene_;
};

void SceneThread::run() {
    SceneProgress progress(scene_);
    Q_EMIT scene_.signal_start();
    const auto start = std::chrono::steady_clock::now();
    Q_EMIT scene_.signal_split(0.0, 100.0);
    Q_EMIT scene_.signal_progress(0.0);
    Q_EMIT scene_.signal_status(QString());
    progress.lastPercent = -1.0;
    // As a process's exit code reads: 0 for success, 1 for a failure, a cancel or an error.
    int code = 1;
    try {
        // An empty command throws std::bad_function_call here.
        code = (*command)(&progress) ? 0 : 1;
    } catch (const std::exception& error) {
        // The relay prints the one "Error: " line of the failure.
        reportException(*errorCode, error);
        // Only this class needs its text; the others are raised again from the code alone.
        if (errorCode->load() == OtherError)
            *errorText = error.what();
    } catch (...) {
        reportUnknownException(*errorCode);
        *errorText = "Non-STL exception";
    }
    // Sent after a failure or a cancel too, so 100 percent means ended, not succeeded.
    Q_EMIT scene_.signal_progress(100.0);
    Q_EMIT scene_.signal_status(QString());
    const auto end = std::chrono::steady_clock::now();
    Q_EMIT scene_.signal_stop();
    const double seconds =
        double(std::chrono::duration_cast<std::chrono::milliseconds>(end - start).count()) / 1000.0;
    std::cout << "Finished processing in " << seconds << " sec (exit code " << code << ")" << std::endl;
    exitCode = code;
}

Scene::CrashStateGuard::CrashStateGuard() {
    initCrashState();
}

Scene::CrashStateGuard::~CrashStateGuard() {
    releaseCrashState();
}

Scene::Scene() : thread_(*this) {
    if (!theScene)
        theScene = this;
}

Scene::~Scene() {
    if (thread_.isRunning()) {
        // The worker uses requests_ and the signals of this object, so it must end before any
        // member is destroyed.
        requests_.store(AbortRequest);
        thread_.wait();
    }
    if (theScene == this)
        theScene = nullptr;
}

Scene* Scene::instance() {
    return theScene;
}

bool Scene::run(const Command& command) {
    std::atomic<int> errorCode{NoParallelError};
    std::string errorText;
    thread_.command = &command;
    thread_.errorCode = &errorCode;
    thread_.errorText = &errorText;
    // Clears the abort bit alone: a pause requested while idle survives and holds the new command
    // at its first progress call.
    requests_.fetch_and(~unsigned(AbortRequest));
    thread_.start(QThread::InheritPriority);
    while (thread_.isRunning()) {
        // Slots run inside this call, so a cancel button's handler can execute while run is still
        // on the stack.
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QThread::msleep(10);
    }
    thread_.wait();
    // The class alone would lose the message of an unexpected error: it goes up with its text.
    if (errorCode.load() == OtherError)
        throw std::runtime_error(errorText);
    rethrowStoredError(errorCode);
    return thread_.exitCode == 0;
}

bool Scene::cancel(bool wait) {
    if (!thread_.isRunning())
        return true;
    requests_.store(AbortRequest);
    // The calling thread delivers no events during this wait.
    if (wait)
        thread_.wait();
    return true;
}

bool Scene::pause() {
    requests_.fetch_or(PauseRequest);
    return true;
}

bool Scene::resume() {
    requests_.fetch_and(~unsigned(PauseRequest));
    return true;
}

bool Scene::isAborted() const {
    // Stays true after a cancelled command has ended, until the next run clears the bit.
    return (requests_.load() & AbortRequest) != 0;
}

bool Scene::isIdle() const {
    return !thread_.isRunning();
}

}  // namespace lens
