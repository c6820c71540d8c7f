#include "scripting/extension/interrupt_progress.h"

#include <atomic>
#include <csignal>

#include "foundation/progress.h"
#include "scripting/python_api.h"

namespace {

std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler may only touch a lock-free flag");
// Runs under way: only the outermost installs the handler.
std::atomic<int> depth{0};

extern "C" void noteInterrupt(int) {
    interrupted.store(true);
}

// Reports may come from any thread of the step; the flag is all they read.
class InterruptProgress : public ProgressCallback {
public:
    void progress(double) override {
        if (interrupted.load())
            throw aborted();
    }
    void subrange(double, double) override {}
    void status(const char*) override {}
};

// The earlier disposition of SIGINT, put back however the work ends.
class InterruptHandler {
public:
    InterruptHandler() {
        struct sigaction own {};
        own.sa_handler = &noteInterrupt;
        sigemptyset(&own.sa_mask);
        own.sa_flags = SA_RESTART;  // the step's reads and writes go on until it reports
        installed_ = ::sigaction(SIGINT, nullptr, &previous_) == 0 && previous_.sa_handler != SIG_IGN &&
                     ::sigaction(SIGINT, &own, nullptr) == 0;
    }
    ~InterruptHandler() {
        if (installed_)
            ::sigaction(SIGINT, &previous_, nullptr);
    }
    InterruptHandler(const InterruptHandler&) = delete;
    InterruptHandler& operator=(const InterruptHandler&) = delete;
    bool installed() const { return installed_; }

private:
    struct sigaction previous_ {};
    bool installed_ = false;
};

struct DepthGuard {
    DepthGuard() { ++depth; }
    ~DepthGuard() { --depth; }
};

}  // namespace

bool runHearingInterrupt(const std::function<bool(ProgressCallback*)>& work,
                         const std::function<void(bool)>& finish) {
    InterruptProgress progress;
    if (depth.load() > 0) {
        const bool done = work(&progress);
        if (finish)
            finish(done);
        return done;
    }
    const DepthGuard nested;
    interrupted.store(false);
    bool result = false;
    {
        const InterruptHandler handler;
        // A SIGINT that came before ours was installed was noted by the interpreter's own handler,
        // which raises it only at the next line: after this step had run whole. Ours is installed
        // first, so none falls between the two; heard here, the step is cancelled before it starts.
        if (PyErr_CheckSignals() < 0) {
            if (!PyErr_ExceptionMatches(PyExc_KeyboardInterrupt))
                return false;  // the script's own handler raised; the caller hands its error on
            PyErr_Clear();
            throw aborted();
        }
        try {
            result = work(handler.installed() ? &progress : nullptr);
        } catch (const aborted&) {
            interrupted.store(false);
            throw;
        }
        if (finish)
            finish(result);
    }
    // Heard after the step's last report: the step did its work, and it stands. Left to the
    // interpreter, the KeyboardInterrupt would come at the call's own line, before its result is
    // kept, as though the step had been cancelled; so the script's handler runs here, inside the
    // call, and the default one's KeyboardInterrupt after a step that returned True is answered by
    // a line instead.
    if (interrupted.exchange(false))
        PyErr_SetInterrupt();
    if (PyErr_CheckSignals() < 0) {
        // A step that failed changed nothing either: its KeyboardInterrupt is as true as a cancel.
        if (!result || !PyErr_ExceptionMatches(PyExc_KeyboardInterrupt))
            return result;
        PyErr_Clear();
        PySys_WriteStdout("warning: Ctrl+C came once the step had finished; what it did stands\n");
    }
    return result;
}
