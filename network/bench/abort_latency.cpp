// How soon a node stops after abortBatch, task by task: a control and a dispatch server on
// loopback with one node in this process, over a project of the monstree photos that each task
// builds on in turn (match, align, dense cloud, model, texture, then the exports). Each task runs
// once whole, which gives its duration D and the products the next task needs, then again aborted
// through the control client at a quarter, half and three quarters of D after its first job began.
// The figure is the time from the abort to the end of the node's last job, which comes after the
// job's last write; a task that ends before its abort is said so.
//
// Usage: network_abort_latency [folder (a new one in TMPDIR)] [photos (12)] [label prefix of the
// rows to abort (all)]. Prints one row per task on standard error; the node's own lines go to
// <folder>/node.log.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/workspace.h"
#include "foundation/json_connection.h"
#include "network/batch_queue.h"
#include "network/control_client.h"
#include "network/control_server.h"
#include "network/dispatch_client.h"
#include "network/dispatch_server.h"
#include "network/network_job.h"
#include "project/unpacked_project.h"
#include "tasks/batch_task_records.h"
#include "tasks/network_data_root.h"
#include "tasks/task_add_photos.h"
#include "tasks/task_factory.h"
#include "tasks/task_project.h"

#ifndef LUMAK_SHARED_DATA
// A relative path, so without a build definition the photos are found only when the program starts
// in a folder that has ../shared/data beside it.
#define LUMAK_SHARED_DATA "../shared/data"
#endif

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// When the node's jobs begin and end, for the harness to wait on.
struct JobClock {
    // Guards every field below. The node's thread writes them through start() and end(), while
    // main reads them in runOnce, so a read without the lock could pair a new running with an old
    // lastEnd.
    std::mutex mutex;
    std::condition_variable changed;
    // Jobs between their start() and end(). Zero alone doesn't mean that a batch is over, since a
    // task made of several jobs passes through zero between them; runOnce therefore asks for the
    // batch's status as well.
    int running = 0;
    bool begun = false;
    // Steady clock times, so a change of the system's date during a run can't bend a figure.
    // firstStart holds for the current run only once begun is true.
    Clock::time_point firstStart, lastEnd;

    // Makes the next start() count as the first of a new run. It leaves running alone on purpose:
    // a job still at work would later take itself off the count in end(), and a zeroed count would
    // then drop to -1 and never match the test for 0.
    void reset() {
        std::lock_guard<std::mutex> guard(mutex);
        begun = false;
    }
    void start() {
        std::lock_guard<std::mutex> guard(mutex);
        // Only the first job after reset() sets the time. With jobs starting at 3 s, 5 s and 9 s,
        // firstStart stays at 3 s and the abort is timed from there.
        if (!begun)
            firstStart = Clock::now();
        begun = true;
        ++running;
        changed.notify_all();
    }
    void end() {
        std::lock_guard<std::mutex> guard(mutex);
        --running;
        lastEnd = Clock::now();
        changed.notify_all();
    }
};

// The task's own job, timed: its end, aborted or not, comes after its last write.
class TimedJob : public NetworkJob {
public:
    // Wraps the real job, to which run() hands the work. The clock is borrowed and must outlive
    // the job; main keeps it until the node's thread has been joined.
    TimedJob(std::shared_ptr<NetworkJob> inner, const std::shared_ptr<NetworkJobParams>& parameters,
             const std::string& root, JobClock* clock)
        : NetworkJob(nullptr, parameters, root), inner_(std::move(inner)), clock_(clock) {}
    bool run(ProgressCallback* progress) override {
        clock_->start();
        // A guard object instead of a plain call after run(): its destructor runs once the inner
        // job's result is there, and also when the inner job throws, so running goes down again on
        // both ways out.
        struct Ended {
            JobClock* clock;
            ~Ended() { clock->end(); }
        } ended{clock_};
        return inner_->run(progress);
    }

private:
    std::shared_ptr<NetworkJob> inner_;
    JobClock* clock_;
};

// One line of the table. The label is printed and matched against the prefix from the command
// line; the task is the name given to createTask and the batch. They differ where one task has
// several rows, such as the distributed ones.
struct Row {
    const char* label;
    const char* task;
    // The parameters of run n (paths of their own per run, so that no run meets another's files).
    std::function<TaskParams(int run)> params;
};

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path folder =
        argc > 1 ? fs::path(argv[1])
                 : fs::temp_directory_path() / ("lumak_abort_latency_" + std::to_string(::getpid()));
    const std::size_t photoCount = argc > 2 ? std::size_t(std::atoi(argv[2])) : 12;
    // Rows whose label begins with this are aborted; the others run whole only.
    const std::string abortedRows = argc > 3 ? argv[3] : "";
    // The root absolute: the nodes resolve the batch's paths against it.
    const fs::path root = fs::absolute(folder) / "root";
    // Empties what an earlier run left in the same folder. Without it fs::copy_file below would
    // throw on a photo that is there already, and old exports could pass for new ones. Only the
    // "root" folder inside the given one is removed.
    fs::remove_all(root);
    fs::create_directories(root / "photos");
    fs::create_directories(root / "out");
    std::vector<std::string> photos;
    for (const auto& entry : fs::directory_iterator(fs::path(LUMAK_SHARED_DATA) / "monstree"))
        if (entry.path().extension() == ".JPG")
            photos.push_back(entry.path().string());
    // A directory is listed in no fixed order, so the names are sorted before the cut; the same
    // photo count then picks the same photos on each run.
    std::sort(photos.begin(), photos.end());
    if (photos.size() < photoCount) {
        std::cerr << "monstree photos not found under " << LUMAK_SHARED_DATA << std::endl;
        return 1;
    }
    photos.resize(photoCount);
    // Copies each photo below the root and puts the copy's path in the list, so that the project
    // made below refers to files inside the root and not to the shared data.
    for (std::string& photo : photos) {
        const fs::path copy = root / "photos" / fs::path(photo).filename();
        fs::copy_file(photo, copy);
        photo = copy.string();
    }
    // The node's lines and the tasks' progress go to the log.
    std::ofstream log(folder / "node.log");
    // From here std::cout writes into the log. The old buffer must be put back before main
    // returns, because log is destroyed there while std::cout is still flushed at exit; hence the
    // same call on the error paths and at the end.
    std::streambuf* const console = std::cout.rdbuf(log.rdbuf());
    registerUnpackedProjectStore();
    registerNodeTasks();
    setNetworkDataRoot(root.string());
    DispatchClient::recordOutputLines();

    const std::string project = "p.lkx";
    std::int32_t chunkKey = 0, frameKey = 0;
    {
        // The workspace lives only in this block. The project reaches the node through the saved
        // file, and main keeps just the two keys, which scopeOf needs to name the chunk and the
        // frame in a batch.
        const auto workspace = Workspace::create();
        const auto chunk = workspace->createChunk();
        TaskAddPhotos add;
        add.filenames = photos;
        TaskSaveProject save;
        save.path = (root / project).string();
        if (!add.applyToFrame(chunk->frame(), nullptr) || !save.applyToDocument(workspace, nullptr)) {
            std::cout.rdbuf(console);
            std::cerr << "can't make the project" << std::endl;
            return 1;
        }
        chunkKey = chunk->key();
        frameKey = chunk->frame()->key();
    }

    // Shared by both servers: the control server puts batches in and the dispatch server hands
    // their work to the node. Declared before them, it is destroyed after them.
    BatchQueue queue;
    DispatchServer dispatch(&queue);
    ControlServer control(&queue);
    // Port 0 lets the system pick a free port, so runs side by side don't collide; the clients
    // below ask localPort() for the real one.
    if (!dispatch.bind("127.0.0.1:0", DispatchServer::kDefaultPort) ||
        !control.bind("127.0.0.1:0", ControlServer::kDefaultPort)) {
        std::cout.rdbuf(console);
        std::cerr << "can't bind the servers" << std::endl;
        return 1;
    }
    dispatch.start();
    control.start();
    JobClock clock;
    JsonConnection nodeConnection;
    // The node runs in a thread of this process, which lets its jobs write straight into clock. It
    // stays in processRequests until its connection ends, and that is how the shutdown below gets
    // it to finish.
    std::thread node([&] {
        if (!nodeConnection.connect("127.0.0.1", dispatch.localPort()))
            return;
        DispatchClient::processRequests(
            nodeConnection, root.string(),
            [&clock](const std::shared_ptr<NetworkJobParams>& parameters,
                     const std::string& nodeRoot) -> std::shared_ptr<NetworkJob> {
                const std::shared_ptr<NetworkJob> job = createNetworkJob(parameters, nodeRoot);
                // A job that couldn't be created stays null instead of being wrapped, since
                // TimedJob::run would call through the empty pointer.
                return job ? std::make_shared<TimedJob>(job, parameters, nodeRoot, &clock) : nullptr;
            });
    });
    ControlClient client;
    if (!client.connect("127.0.0.1", control.localPort())) {
        std::cout.rdbuf(console);
        std::cerr << "can't connect to the control server" << std::endl;
        return 1;
    }

    const auto text = [](const std::string& value) { return TypedValue::fromString(value); };
    const auto number = [](std::int32_t value) { return TypedValue::fromInt(value); };
    // Puts the run's number before the name: out("m.obj", 2) gives out/2_m.obj below the root. An
    // aborted export thus can't damage the file of run 0.
    const auto out = [&](const std::string& name, int run) {
        return (root / "out" / (std::to_string(run) + "_" + name)).string();
    };
    // The order matters, as a row works on the project as the rows before it left it. A new row
    // belongs after those that make its input and before those that need its result.
    const std::vector<Row> rows = {
        {"MatchPhotos", "MatchPhotos",
         [&](int) {
             return TaskParams{{"downscale", number(1)}};
         }},
        {"MatchPhotos (distributed)", "MatchPhotos",
         [&](int) {
             return TaskParams{{"downscale", number(1)}, {"network_distribute", number(1)}};
         }},
        {"AlignCameras", "AlignCameras", [&](int) { return TaskParams{}; }},
        {"AlignCameras (distributed)", "AlignCameras",
         [&](int) {
             return TaskParams{{"network_distribute", number(1)}};
         }},
        {"OptimizeCameras", "OptimizeCameras", [&](int) { return TaskParams{}; }},
        {"TriangulatePoints", "TriangulatePoints", [&](int) { return TaskParams{}; }},
        {"RefinePoints", "RefinePoints", [&](int) { return TaskParams{}; }},
        {"BuildDenseCloud", "BuildDenseCloud",
         [&](int) {
             return TaskParams{{"downscale", number(2)}};
         }},
        {"BuildDenseCloud (distributed)", "BuildDenseCloud",
         [&](int) {
             return TaskParams{{"downscale", number(2)}, {"network_distribute", number(1)}};
         }},
        {"ClassifyGroundPoints", "ClassifyGroundPoints", [&](int) { return TaskParams{}; }},
        {"BuildModel", "BuildModel",
         [&](int) {
             return TaskParams{{"source_data", number(1)}, {"face_count", number(0)}};
         }},
        {"SmoothModel", "SmoothModel",
         [&](int) {
             return TaskParams{{"npasses", number(1000)}};
         }},
        {"BuildUV", "BuildUV", [&](int) { return TaskParams{}; }},
        {"BuildTexture", "BuildTexture",
         [&](int) {
             return TaskParams{{"texture_size", number(4096)}};
         }},
        {"ExportModel", "ExportModel",
         [&](int run) {
             return TaskParams{{"path", text(out("m.obj", run))}, {"format", number(1)}};
         }},
        {"ExportPoints", "ExportPoints",
         [&](int run) {
             return TaskParams{
                 {"path", text(out("p.ply", run))}, {"format", number(2)}, {"dense_points", number(1)}};
         }},
        {"ExportOrthophoto", "ExportOrthophoto",
         [&](int run) {
             return TaskParams{{"path", text(out("o.png", run))}, {"export_format", number(0)}};
         }},
        {"ExportDem", "ExportDem",
         [&](int run) {
             return TaskParams{{"path", text(out("d.tif", run))}, {"export_format", number(4)}};
         }},
        {"ExportModelTiles", "ExportModelTiles",
         [&](int run) {
             return TaskParams{{"path", text(out("t.tls", run))}};
         }},
        {"ExportCameras", "ExportCameras",
         [&](int run) {
             return TaskParams{{"path", text(out("c.xml", run))}};
         }},
        {"ExportMatches", "ExportMatches",
         [&](int run) {
             return TaskParams{{"path", text(out("m.txt", run))}};
         }},
        {"ExportReport", "ExportReport",
         [&](int run) {
             return TaskParams{{"path", text(out("r.pdf", run))}};
         }},
        {"ExportDepth", "ExportDepth",
         [&](int run) {
             return TaskParams{{"path_depth", text(out("{filename}_depth.png", run))},
                               {"path_diffuse", text(out("{filename}_diffuse.png", run))},
                               {"path_normals", text(out("{filename}_normals.png", run))}};
         }},
        {"UndistortPhotos", "UndistortPhotos",
         [&](int run) {
             return TaskParams{{"path", text(out("{filename}.png", run))}};
         }},
        {"ImportModel", "ImportModel",
         [&](int) {
             // Reads the file of run 0, the whole run of ExportModel, whatever the import's own
             // run is; the files of runs 1 to 3 come from aborted exports and may be incomplete.
             // ImportCameras does the same with c.xml.
             return TaskParams{{"path", text(out("m.obj", 0))}};
         }},
        {"DecimateModel (after ImportModel)", "DecimateModel",
         [&](int) {
             return TaskParams{{"target_face_count", number(20000)}};
         }},
        {"ImportCameras", "ImportCameras",
         [&](int) {
             return TaskParams{{"path", text(out("c.xml", 0))}};
         }},
        {"DecimateModel", "DecimateModel",
         [&](int) {
             return TaskParams{{"target_face_count", number(20000)}};
         }},
        {"DetectMarkers", "DetectMarkers", [&](int) { return TaskParams{}; }},
        {"AnalyzePhotos", "AnalyzePhotos", [&](int) { return TaskParams{}; }},
        {"SaveProject", "SaveProject",
         [&](int run) {
             // A relative path, unlike the exports: the node resolves it against its root, so run
             // 1 saves to copy1.lkx beside the project and leaves p.lkx as it is.
             return TaskParams{{"path", text("copy" + std::to_string(run) + ".lkx")}};
         }},
    };

    std::cerr << "task | whole run (s) | abort to the node's last job end (ms) at 1/4, 1/2, 3/4 | status"
              << std::endl;
    for (const Row& row : rows) {
        const auto scopeOf = [&](int run) {
            BatchTaskSpec spec;
            spec.name = row.task;
            spec.params = row.params(run);
            // The task is created only to ask for its level, which decides how the batch names its
            // target: the chunk's key, the chunk's key with the frame's, or neither for the
            // remaining levels.
            const std::shared_ptr<AbstractTask> task = createTask(row.task);
            if (task && task->level() == ChunkLevel)
                spec.chunks = {chunkKey};
            else if (task && task->level() == FrameLevel)
                spec.frames = {{chunkKey, {frameKey}}};
            return spec;
        };
        // Runs the batch; with an abort after the fraction of whole, the latency in ms (-1: ended before).
        const auto runOnce = [&](int run, double fraction, double whole, double& latency,
                                 std::int32_t& status) {
            // Must come before the batch is resumed, because its first job may start at once and a
            // later reset would wipe out that start.
            clock.reset();
            const std::int32_t id = client.createBatch(project, {scopeOf(run)});
            if (id < 0 || !client.resumeBatch(id))
                return false;
            // The whole run is measured from here, just after the resume, so D includes the wait
            // for the first job. The abort's delay counts from firstStart instead.
            const Clock::time_point made = Clock::now();
            if (fraction > 0) {
                std::unique_lock<std::mutex> guard(clock.mutex);
                clock.changed.wait_for(guard, std::chrono::minutes(10), [&] { return clock.begun; });
                // With whole at 8 s and a fraction of 0.25 the abort is due 2 s after the first
                // job began. The cast is needed because the clock counts in whole ticks and the
                // product is a double.
                const Clock::time_point at =
                    clock.firstStart + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(fraction * whole));
                // Released before the sleep, since a job needs this mutex in start() and end();
                // holding it would stall the node until the abort.
                guard.unlock();
                std::this_thread::sleep_until(at);
                // Taken before the call, so the request's way through the control server is part
                // of the latency.
                const Clock::time_point aborted = Clock::now();
                client.abortBatch(id);
                ControlClient::BatchStatus state;
                for (;;) {
                    if (!client.getBatchStatus(id, state))
                        break;
                    std::unique_lock<std::mutex> wait(clock.mutex);
                    // Both halves are needed: the batch can already be aborted while its job is
                    // still winding down, and no job may be running although the batch goes on.
                    // The 5 ms between polls don't blur the figure, as lastEnd was stamped by the
                    // job itself.
                    if ((state.status == StatusAborted || state.status == StatusCompleted) &&
                        clock.running == 0) {
                        latency = clock.lastEnd > aborted ? seconds(clock.lastEnd - aborted) * 1000 : -1;
                        break;
                    }
                    wait.unlock();
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
                status = state.status;
                return true;
            }
            ControlClient::BatchStatus state;
            while (client.getBatchStatus(id, state) && state.status != StatusAborted &&
                   state.status != StatusCompleted)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            status = state.status;
            std::lock_guard<std::mutex> guard(clock.mutex);
            // In seconds, unlike the milliseconds of an aborted run, because the caller uses it as
            // D. If no job began, the present time stands in for the missing end.
            latency = seconds((clock.begun ? clock.lastEnd : Clock::now()) - made);
            return true;
        };
        double whole = 0;
        std::int32_t status = -1;
        if (!runOnce(0, 0, 0, whole, status)) {
            std::cerr << row.label << " | not made" << std::endl;
            continue;
        }
        std::string line = std::string(row.label) + " | " + std::to_string(whole) + " |";
        std::string ends;
        // A whole run that didn't complete is only noted. The aborted runs still follow, with
        // their delays taken from whatever time it lasted.
        if (status != StatusCompleted)
            ends = " whole run status " + std::to_string(status) + ";";
        int run = 1;
        for (const double fraction : {0.25, 0.5, 0.75}) {
            // Looks for the prefix at position 0 only. "Export" selects the export rows,
            // "DecimateModel" both rows of that task, and the empty default matches every label.
            if (std::string(row.label).rfind(abortedRows, 0) != 0)
                break;
            double latency = 0;
            std::int32_t aborted = -1;
            if (!runOnce(run++, fraction, whole, latency, aborted)) {
                line += " not made";
                continue;
            }
            char figure[64];
            if (latency < 0)
                std::snprintf(figure, sizeof(figure), " ended before");
            else
                std::snprintf(figure, sizeof(figure), " %.0f", latency);
            line += figure;
            // Shows runs that finished in spite of the abort. run was already raised in the call
            // above, so run - 1 is the number of the run just made.
            if (aborted != StatusAborted)
                ends += " run " + std::to_string(run - 1) + " status " + std::to_string(aborted) + ";";
        }
        std::cerr << line << " |" << ends << std::endl;
    }
    client.disconnect();
    // Dropping the connection ends processRequests, so this has to come before the join, which
    // would otherwise wait for good. The join in turn precedes the end of clock and
    // nodeConnection, which the thread uses.
    dispatch.disconnectNodes();
    node.join();
    control.stop();
    dispatch.stop();
    control.wait();
    dispatch.wait();
    std::cout.rdbuf(console);
    return 0;
}
