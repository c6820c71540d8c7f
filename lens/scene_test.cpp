/*
 * Runs small commands through a real Scene and checks what comes back in three ways: the result or
 * exception of run, the lines printed and the signals sent. An OutputTap made before the run
 * catches the lines; the last is checked by expectFinishLine and, where others matter, taken off
 * so that the rest can be compared whole. Recorder gathers the signals. The tests of cancel and
 * pause use a second thread, with atomic flags that fix the order of the two sides, so that the
 * sleeps only pace the polling.
 */
#include "lens/scene.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <new>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/output_tap.h"

namespace lens {
namespace {

// What the Scene's signals carried, recorded on the worker thread as they come.
struct Recorder {
    // The slots hold a pointer to this recorder while the connections belong to the scene, so the
    // recorder must stay in place for as long as the scene can still emit. Direct connections run
    // each slot at once on the emitting thread: the events keep their order and need no event
    // loop, which these tests do not run.
    explicit Recorder(Scene& scene) {
        // Copied into each slot, since this local is gone once the constructor returns.
        auto add = [this](const std::string& text) {
            std::lock_guard<std::mutex> lock(mutex);
            events.push_back(text);
        };
        QObject::connect(
            &scene, &Scene::signal_start, &scene, [add] { add("start"); }, Qt::DirectConnection);
        QObject::connect(
            &scene, &Scene::signal_stop, &scene, [add] { add("stop"); }, Qt::DirectConnection);
        // to_string writes a double with six decimals, so 10.2 is recorded as "progress
        // 10.200000".
        QObject::connect(
            &scene, &Scene::signal_progress, &scene,
            [add](double p) { add("progress " + std::to_string(p)); }, Qt::DirectConnection);
        QObject::connect(
            &scene, &Scene::signal_split, &scene,
            [add](double a, double b) { add("split " + std::to_string(a) + " " + std::to_string(b)); },
            Qt::DirectConnection);
        QObject::connect(
            &scene, &Scene::signal_status, &scene,
            [add](const QString& text) { add("status '" + text.toStdString() + "'"); }, Qt::DirectConnection);
    }
    // Returns a copy made under the lock, so the caller compares without holding it.
    std::vector<std::string> taken() {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }
    std::mutex mutex;
    std::vector<std::string> events;
};

// The last line says how the command ended.
void expectFinishLine(const std::vector<std::string>& lines, int exitCode) {
    // Leaves this helper before back() is called on an empty vector, which would be undefined.
    ASSERT_FALSE(lines.empty());
    // The time differs from run to run, so any mix of digits, point, exponent and signs passes,
    // such as 1.2e-05. regex_match must fit the whole line, so extra text before or after it fails
    // too.
    const std::regex finish("Finished processing in [0-9.e+-]+ sec \\(exit code " + std::to_string(exitCode) +
                            "\\)");
    EXPECT_TRUE(std::regex_match(lines.back(), finish)) << lines.back();
}

// Has no std::exception base, so a handler for std::exception does not match it and only catch
// (...) can take it.
struct ThrowsInt {};

// Each failure prints one "Error: " line (before, the scene printed it and the relay once more).
TEST(LensScene, ResultsAndErrorsReachTheCaller) {
    // The values index the array expected further down, so both must keep the same order.
    enum Outcome {
        ReturnsTrue,
        ReturnsFalse,
        ThrowsAborted,
        ThrowsBadAlloc,
        ThrowsRuntime,
        ThrowsOpenCl,
        ThrowsOther
    };
    // errorLines are those between the command's own status line and the finish line. A command
    // that returns false ends with exit code 1 like one that throws, but prints no error line.
    const struct {
        Outcome outcome;
        std::vector<std::string> errorLines;
        int exitCode;
    } cases[] = {
        {ReturnsTrue, {}, 0},
        {ReturnsFalse, {}, 1},
        {ThrowsAborted, {"Error: aborted by user"}, 1},
        {ThrowsBadAlloc, {"Error: std::bad_alloc"}, 1},
        {ThrowsRuntime, {"Error: the pattern is too small"}, 1},
        {ThrowsOpenCl, {"Error: opencl not found"}, 1},
        {ThrowsOther, {"Error: Unknown exception"}, 1},
    };
    // One scene serves all the cases, so each run after a failure also shows that the failure left
    // it usable.
    Scene scene;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.outcome);
        OutputTap tap;
        const Scene::Command command = [&c](ProgressCallback* progress) -> bool {
            progress->status("measuring");
            switch (c.outcome) {
                case ReturnsTrue:
                    return true;
                case ReturnsFalse:
                    return false;
                case ThrowsAborted:
                    throw aborted();
                case ThrowsBadAlloc:
                    throw std::bad_alloc();
                case ThrowsRuntime:
                    throw std::runtime_error("the pattern is too small");
                case ThrowsOpenCl:
                    throw opencl_not_found();
                case ThrowsOther:
                    throw ThrowsInt{};
            }
            return false;
        };
        std::string raised = "none";
        bool result = false;
        // The narrower types are caught ahead of std::runtime_error, since a handler for a base
        // class placed first would also take the types derived from it.
        try {
            result = scene.run(command);
        } catch (const aborted& e) {
            raised = std::string("aborted: ") + e.what();
        } catch (const opencl_not_found& e) {
            raised = std::string("opencl_not_found: ") + e.what();
        } catch (const std::bad_alloc&) {
            raised = "bad_alloc";
        } catch (const std::runtime_error& e) {
            raised = std::string("runtime_error: ") + e.what();
        }
        // A type that is no std::exception reaches the caller as a std::runtime_error, with a text
        // that differs from the printed "Unknown exception".
        const char* expected[] = {"none",
                                  "none",
                                  "aborted: aborted by user",
                                  "bad_alloc",
                                  "runtime_error: the pattern is too small",
                                  "opencl_not_found: opencl not found",
                                  "runtime_error: Non-STL exception"};
        EXPECT_EQ(raised, expected[c.outcome]);
        EXPECT_EQ(result, c.outcome == ReturnsTrue);
        std::vector<std::string> lines = tap.lines();
        expectFinishLine(lines, c.exitCode);
        lines.pop_back();
        std::vector<std::string> expectedLines{"measuring"};
        expectedLines.insert(expectedLines.end(), c.errorLines.begin(), c.errorLines.end());
        EXPECT_EQ(lines, expectedLines);
        EXPECT_TRUE(scene.isIdle());
    }
}

TEST(LensScene, ProgressSignalsOnWholePercentChanges) {
    Scene scene;
    Recorder recorder(scene);
    OutputTap tap;
    EXPECT_TRUE(scene.run([](ProgressCallback* progress) {
        // Seen as the second split signal. The progress values that follow are signalled as given,
        // not scaled into 20 to 40.
        progress->subrange(20, 40);
        // 10.2 is signalled, 10.9 is still in percent 10 and is dropped, 11.0 is signalled and
        // 11.99 dropped. -0.5 leaves percent 11, so it is signalled too, neither clamped to 0 nor
        // held back for going down.
        for (double p : {10.2, 10.9, 11.0, 11.99, -0.5})
            progress->progress(p);
        return true;
    }));
    // The command causes only the second split and the three progress values after it; the signals
    // before and after those come from run itself, the closing 100 included.
    const std::vector<std::string> expected{"start",
                                            "split 0.000000 100.000000",
                                            "progress 0.000000",
                                            "status ''",
                                            "split 20.000000 40.000000",
                                            "progress 10.200000",
                                            "progress 11.000000",
                                            "progress -0.500000",
                                            "progress 100.000000",
                                            "status ''",
                                            "stop"};
    EXPECT_EQ(recorder.taken(), expected);
    expectFinishLine(tap.lines(), 0);
}

TEST(LensScene, CancelStopsTheCommandAtItsNextProgressCall) {
    Scene scene;
    // The two flags make a handshake: the cancel waits until the command is inside run, and the
    // command waits until the cancel has been made, so its next progress call surely comes after
    // the request.
    std::atomic<bool> inside{false};
    std::atomic<int> callsAfterCancel{0};
    std::atomic<bool> cancelled{false};
    // Cancels from another thread once the command runs, as the progress dialog does.
    std::thread canceller([&] {
        while (!inside)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Must return while the command still runs: the command waits for the flag set on the next
        // line, so a cancel that waited for its end would block both threads.
        scene.cancel(false);
        cancelled = true;
    });
    OutputTap tap;
    bool threw = false;
    try {
        scene.run([&](ProgressCallback* progress) {
            inside = true;
            while (!cancelled)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ++callsAfterCancel;
            progress->progress(50.0);
            // Not reached if progress throws, which is why the count must stay at 1.
            ++callsAfterCancel;
            return true;
        });
    } catch (const aborted&) {
        threw = true;
    }
    // Joined before the flags it refers to go out of scope; destroying a thread that is still
    // joinable would end the program.
    canceller.join();
    EXPECT_TRUE(threw);
    EXPECT_EQ(callsAfterCancel, 1);
    EXPECT_TRUE(scene.isAborted());
    std::vector<std::string> lines = tap.lines();
    expectFinishLine(lines, 1);
    lines.pop_back();
    EXPECT_EQ(lines, (std::vector<std::string>{"Error: aborted by user"}));

    // A request left from before does not stop the next command; a cancel while idle does nothing.
    EXPECT_TRUE(scene.cancel(true));
    EXPECT_TRUE(scene.run([](ProgressCallback* progress) {
        progress->progress(1.0);
        return true;
    }));
    // The new run has cleared the aborted state that the first one left.
    EXPECT_FALSE(scene.isAborted());
    EXPECT_TRUE(scene.cancel(false));
    EXPECT_FALSE(scene.isAborted());
}

TEST(LensScene, APausedCommandWaitsAndACancelEndsThePause) {
    Scene scene;
    // Atomic because the slot counts on the emitting thread while the canceller polls.
    std::atomic<int> pauses{0};
    QObject::connect(
        &scene, &Scene::signal_pause, &scene, [&] { ++pauses; }, Qt::DirectConnection);
    std::atomic<bool> inside{false};
    // Asked for while no command runs, and it has to hold for the run that follows.
    scene.pause();
    std::thread canceller([&] {
        while (pauses == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        scene.cancel(false);
    });
    EXPECT_THROW(scene.run([&](ProgressCallback* progress) {
        inside = true;
        // The exception has to come out of this call, the only one the command makes.
        progress->progress(5.0);
        return true;
    }),
                 aborted);
    canceller.join();
    EXPECT_TRUE(inside);
    EXPECT_EQ(pauses, 1);
}

TEST(LensScene, CancelAndWaitReturnsOnceTheCommandHasStopped) {
    // Declared outside the inner block, as is the thread, so that they outlive the scene and can
    // be read after it is gone.
    std::atomic<bool> inside{false};
    std::atomic<bool> stopped{false};
    std::thread runner;
    {
        Scene scene;
        // The caller blocked in run on one thread, the cancel with wait on another.
        runner = std::thread([&] {
            try {
                scene.run([&](ProgressCallback* progress) {
                    inside = true;
                    for (;;) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                        // The loop ends only by the exception thrown here. Repeating 1.0 lets the
                        // cancel land on a call that changes no whole percent.
                        progress->progress(1.0);
                    }
                    return true;
                });
            } catch (const aborted&) {
                // Caught inside the thread, since an exception leaving a thread's function ends
                // the program.
                stopped = true;
            }
        });
        while (!inside)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        scene.cancel(true);
        EXPECT_TRUE(scene.isIdle());
        // The scene is idle by now, but run may not yet have returned on the other thread; the
        // join makes sure it has before the scene is destroyed and stopped is read.
        runner.join();
    }
    EXPECT_TRUE(stopped);
}

}  // namespace
}  // namespace lens
