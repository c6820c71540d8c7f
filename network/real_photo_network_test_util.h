// What the real-photo tests of network processing share: the monstree photos, "lumak" processes
// started as server and nodes, projects made, opened and processed locally, and a batch run
// through the control client until it ends.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "document/chunk.h"
#include "document/document_store.h"
#include "document/frame.h"
#include "document/products/dense_cloud.h"
#include "document/products/oc3_file.h"
#include "document/records/camera.h"
#include "document/records/frame_base.h"
#include "document/temp_folder_test_util.h"
#include "document/tie_points/point_cloud.h"
#include "document/tie_points/point_cloud_parts.h"
#include "document/workspace.h"
#include "foundation/startup/test_paths.h"
#include "network/control_client.h"
#include "project/unpacked_project.h"
#include "tasks/batch_task_records.h"
#include "tasks/task_add_photos.h"
#include "tasks/task_align_cameras.h"
#include "tasks/task_build_dense_cloud.h"
#include "tasks/task_match_photos.h"
#include "tasks/task_project.h"

#ifndef LUMAK_SHARED_DATA
#define LUMAK_SHARED_DATA "../shared/data"
#endif
#ifndef LUMAK_PROGRAM
#define LUMAK_PROGRAM "lumak"
#endif

namespace real_photo_network_test {

namespace fs = std::filesystem;

inline std::vector<std::string> monstreePhotos(std::size_t n) {
    std::vector<std::string> files;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(fs::path(LUMAK_SHARED_DATA) / "monstree", error))
        if (entry.path().extension() == ".JPG")
            files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    if (files.size() < n)
        return {};
    files.resize(n);
    return files;
}

// One lumak process; its standard output goes to a pipe (read for the ports) or to a file. The
// pipe is read with plain reads: a stdio stream blocked in a read would hold the lock that the
// test's own output capture takes to flush every stream.
class LumakProcess {
public:
    // environment: NAME=value settings the process gets beside the test's own.
    LumakProcess(const std::vector<std::string>& arguments, const std::string& logFile,
                 const std::vector<std::string>& environment = {}) {
        int pipeEnds[2] = {-1, -1};
        if (logFile.empty() && ::pipe(pipeEnds) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            const int out =
                logFile.empty() ? pipeEnds[1] : ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(out, 1);
            ::dup2(out, 2);
            for (const std::string& setting : environment)
                ::putenv(const_cast<char*>(setting.c_str()));
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(LUMAK_PROGRAM));
            for (const std::string& argument : arguments)
                argv.push_back(const_cast<char*>(argument.c_str()));
            argv.push_back(nullptr);
            ::execv(LUMAK_PROGRAM, argv.data());
            ::_exit(127);
        }
        if (logFile.empty()) {
            ::close(pipeEnds[1]);
            output_ = pipeEnds[0];
        }
    }
    ~LumakProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (drain_.joinable())
            drain_.join();
        if (output_ != -1)
            ::close(output_);
    }
    bool started() const { return pid_ > 0; }
    // The port of the next line that starts with prefix and ends in ", port N"; 0 at the end.
    int readPort(const std::string& prefix) {
        for (;;) {
            const auto end = pending_.find('\n');
            if (end != std::string::npos) {
                const std::string line = pending_.substr(0, end);
                pending_.erase(0, end + 1);
                const auto at = line.rfind(", port ");
                if (line.rfind(prefix, 0) == 0 && at != std::string::npos)
                    return std::atoi(line.c_str() + at + 7);
                continue;
            }
            char block[4096];
            const ssize_t n = output_ == -1 ? 0 : ::read(output_, block, sizeof(block));
            if (n <= 0)
                return 0;
            pending_.append(block, static_cast<std::size_t>(n));
        }
    }
    // Reads the rest of the output, so that a full pipe never blocks the process.
    void drain() {
        drain_ = std::thread([this] {
            char block[4096];
            while (output_ != -1 && ::read(output_, block, sizeof(block)) > 0) {
            }
        });
    }

private:
    pid_t pid_ = -1;
    int output_ = -1;
    std::string pending_;
    std::thread drain_;
};

// A "lumak --server --root root" on loopback with ephemeral ports (holding what the nodes declare
// to the cameras of the projects there) and two "lumak --node --root root" processes logging to
// the two files; controlPort is 0 when the server did not come up. Without
// startSecond the second node waits for startSecondNode. firstEnvironment goes to the first node
// alone (LUMAK_CPU_FEATURES, say).
class LocalCluster {
public:
    LocalCluster(const std::string& root, const std::string& firstLog, const std::string& secondLog,
                 bool startSecond = true, const std::vector<std::string>& firstEnvironment = {})
        : server_({"--server", "--root", root, "--control", "127.0.0.1:0", "--dispatch", "127.0.0.1:0"}, ""),
          root_(root),
          secondLog_(secondLog) {
        if (!server_.started())
            return;
        const int control = server_.readPort("control server listening");
        const int dispatch = server_.readPort("dispatch server listening");
        server_.drain();
        if (control <= 0 || dispatch <= 0)
            return;
        address_ = "127.0.0.1:" + std::to_string(dispatch);
        first_ = std::make_unique<LumakProcess>(
            std::vector<std::string>{"--node", "--root", root, "--dispatch", address_}, firstLog, firstEnvironment);
        if (startSecond)
            startSecondNode();
        controlPort = control;
    }
    void startSecondNode() {
        second_ = std::make_unique<LumakProcess>(
            std::vector<std::string>{"--node", "--root", root_, "--dispatch", address_}, secondLog_);
    }
    // SIGKILL, as a crash or a pulled plug ends a node.
    void killFirstNode() { first_.reset(); }
    int controlPort = 0;

private:
    LumakProcess server_;
    std::string root_;
    std::string secondLog_;
    std::string address_;
    std::unique_ptr<LumakProcess> first_;
    std::unique_ptr<LumakProcess> second_;
};

class RealPhotoNetwork : public TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        previous_ = registerUnpackedProjectStore();
    }
    void TearDown() override {
        setDocumentStore(previous_);
        TempFolderTest::TearDown();
    }

    bool createProject(const std::string& project, const std::vector<std::string>& files) {
        const auto workspace = Workspace::create();
        const auto chunk = workspace->createChunk();
        TaskAddPhotos add;
        add.filenames = files;
        TaskSaveProject save;
        save.path = project;
        testing::internal::CaptureStdout();
        const bool ok = add.applyToFrame(chunk->frame(), nullptr) && save.applyToDocument(workspace, nullptr);
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(ok) << log;
        return ok;
    }

    // A copy of the project folder <dir_>/root/<name> as <dir_>/local/<name>: a project stores its
    // photo paths relative to its folder, so the copy keeps the original's depth for them to lead
    // to the same photos wherever the temporary folder lies. Returns the copy's project file.
    std::string copyProjectFolder(const std::string& name) {
        const fs::path copy = dir_ / "local" / name;
        fs::create_directories(copy.parent_path());
        fs::copy(dir_ / "root" / name, copy, fs::copy_options::recursive);
        return (copy / "project.lkx").string();
    }

    std::shared_ptr<Workspace> open(const std::string& project) {
        const auto workspace = Workspace::create();
        TaskLoadProject load;
        load.path = project;
        testing::internal::CaptureStdout();
        const bool ok = load.applyToDocument(workspace, nullptr);
        testing::internal::GetCapturedStdout();
        return ok ? workspace : nullptr;
    }

    // What the program does without the network: the task on the chunk or on each of its
    // frames, then what it changed saved.
    bool runLocally(AbstractTask& task, const std::string& project) {
        const auto workspace = Workspace::create();
        if (!workspace->open(project) || workspace->chunkCount() != 1)
            return false;
        const auto chunk = workspace->chunk(0);
        testing::internal::CaptureStdout();
        bool ok = chunk->load();
        if (task.level() == ChunkLevel) {
            ok = task.applyToChunk(chunk, nullptr) && chunk->save(nullptr);
        } else {
            for (const auto& frame : chunk->frames())
                ok = ok && task.applyToFrame(frame, nullptr) && frame->save(nullptr);
        }
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(ok) << task.name() << "\n" << log;
        return ok;
    }

    std::shared_ptr<DocumentStore> previous_;
};

// The batch of the two tasks for every chunk (chunk-level tasks) or frame of the project.
inline std::vector<BatchTaskSpec> batchOf(const std::shared_ptr<Workspace>& workspace,
                                          const std::vector<AbstractTask*>& tasks) {
    std::vector<BatchTaskSpec> batch;
    for (AbstractTask* task : tasks) {
        TaskParams params;
        task->encodeParams(params);
        if (task->level() == ChunkLevel) {
            batch.emplace_back(task->name(), params, workspace->chunks());
        } else {
            std::vector<std::shared_ptr<Frame>> frames;
            for (const auto& chunk : workspace->chunks())
                for (const auto& frame : chunk->frames())
                    frames.push_back(frame);
            batch.emplace_back(task->name(), params, frames);
        }
    }
    return batch;
}

// Creates the batch, resumes it and polls its status until it is completed or aborted (15
// minutes at most); the last status, -1 when the batch could not be started.
inline std::int32_t runBatch(int controlPort, const std::string& project,
                             const std::vector<BatchTaskSpec>& tasks) {
    ControlClient client;
    if (!client.connect("127.0.0.1", controlPort))
        return -1;
    const std::int32_t id = client.createBatch(project, tasks);
    if (id < 0 || !client.resumeBatch(id))
        return -1;
    ControlClient::BatchStatus status;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(15);
    while (client.getBatchStatus(id, status) && status.status != 2 && status.status != 4 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    client.disconnect();
    return status.status;
}

}  // namespace real_photo_network_test
