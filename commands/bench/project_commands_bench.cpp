// Saving and opening the monstree project (12 photos matched and aligned, a dense cloud from
// eighth-size depth maps and its model) through the save and load project commands, as archives
// at compression levels 1 and 6, beside the zip and unzip programs on the same members.
//
// - Ours: CommandSaveProject run as the main window runs it (settings read, the task under the
//   progress runner): doc.xml built, every member serialised from memory, deflated and written;
//   CommandLoadProject of that archive into a new document: every member inflated, checked and
//   parsed into the document.
// - Peer: the members of our archive at that level, unpacked once before timing (and read once, so
//   they are in the page cache), zipped with "zip -q -X -<level>" (its fastest form: no extra file
//   attributes) into a new archive, and that archive unzipped to /dev/null ("unzip -p": inflated and
//   checked, nothing written). The peer neither builds nor parses the members, so its figures are
//   the container's own cost, under ours.
//
// Run pinned to one processor, so both sides run on one thread, with the four pairs interleaved:
//   taskset -c 2 bench_commands_project --benchmark_enable_random_interleaving=true
//       --benchmark_repetitions=5
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <QSettings>

#include "commands/command_load_project.h"
#include "commands/command_save_project.h"
#include "commands/headless_ui_services.h"
#include "document/chunk.h"
#include "document/document_store.h"
#include "document/workspace.h"
#include "foundation/quiet_stdout.h"
#include "project/archive_store.h"
#include "project/unpacked_project.h"
#include "tasks/photo_matcher/monstree_test_chunk.h"
#include "tasks/task_add_photos.h"
#include "tasks/task_align_cameras.h"
#include "tasks/task_build_dense_cloud.h"
#include "tasks/task_build_model.h"
#include "tasks/task_match_photos.h"

namespace project_commands_bench {

namespace fs = std::filesystem;

// Named after the process; made by scene().
std::string folder() {
    return (fs::temp_directory_path() / ("lumak_project_commands_bench_" + std::to_string(::getpid())))
        .string();
}

struct Scene {
    std::unique_ptr<QSettings> settings;
    std::unique_ptr<HeadlessUiServices> ui;
    std::shared_ptr<Workspace> workspace;
    std::string error;
};

// The processed project, built once per process; the services and stores stay registered.
Scene& scene() {
    static Scene s = [] {
        Scene out;
        fs::create_directories(folder());
        out.settings = std::make_unique<QSettings>(QString::fromStdString(folder() + "/settings.ini"),
                                                   QSettings::IniFormat);
        out.ui = std::make_unique<HeadlessUiServices>(*out.settings);
        registerUnpackedProjectStore();
        registerProjectArchiveStore();
        const std::vector<std::string> files = monstreePhotoPaths();
        if (files.empty()) {
            out.error = "the monstree photos were not found";
            return out;
        }
        QuietStdout quiet;
        out.workspace = Workspace::create();
        const std::shared_ptr<Chunk> chunk = out.workspace->createChunk();
        TaskAddPhotos add;
        add.filenames = files;
        TaskMatchPhotos match;
        match.downscale = 2;
        match.keypoint_limit = 10000;
        TaskAlignCameras align;
        TaskBuildDenseCloud dense;
        dense.downscale = 8;
        TaskBuildModel model;
        if (!add.applyToFrame(chunk->frame(), nullptr) || !match.applyToChunk(chunk, nullptr) ||
            !align.applyToChunk(chunk, nullptr) || !dense.applyToChunk(chunk, nullptr) ||
            !model.applyToChunk(chunk, nullptr))
            out.error = "the processing chain failed";
        return out;
    }();
    return s;
}

std::string archivePath(int level) {
    return folder() + "/ours" + std::to_string(level) + ".lkz";
}

bool saveThroughCommand(int level) {
    Scene& s = scene();
    s.settings->setValue("main/project_compression", level);
    CommandSaveProject save(archivePath(level));
    save.setServices(*s.ui);
    QuietStdout quiet;
    return save.execDocument(s.workspace);
}

// Our archive of the level unpacked into members<level>/, each member read once.
const std::string& memberFolder(int level) {
    static std::string folders[10];
    std::string& members = folders[level];
    if (!members.empty())
        return members;
    if (!fs::exists(archivePath(level)) && !saveThroughCommand(level))
        return members;
    const std::string dir = folder() + "/members" + std::to_string(level);
    fs::create_directories(dir);
    if (std::system(("unzip -q -o " + archivePath(level) + " -d " + dir).c_str()) != 0)
        return members;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (!entry.is_regular_file())
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        benchmark::DoNotOptimize(bytes.data());
    }
    members = dir;
    return members;
}

uint64_t memberBytes(int level) {
    uint64_t total = 0;
    for (const auto& entry : fs::recursive_directory_iterator(memberFolder(level)))
        if (entry.is_regular_file())
            total += entry.file_size();
    return total;
}

bool ready(benchmark::State& state) {
    if (!scene().error.empty()) {
        state.SkipWithError(scene().error.c_str());
        return false;
    }
    if (memberFolder(int(state.range(0))).empty()) {
        state.SkipWithError("the archive could not be written or unpacked");
        return false;
    }
    return true;
}

void counters(benchmark::State& state, const std::string& archive) {
    const int level = int(state.range(0));
    state.SetBytesProcessed(int64_t(state.iterations() * memberBytes(level)));
    state.counters["members_MB"] = double(memberBytes(level)) / 1e6;
    state.counters["archive_MB"] = double(fs::file_size(archive)) / 1e6;
}

void BM_SaveCommand(benchmark::State& state) {
    if (!ready(state))
        return;
    const int level = int(state.range(0));
    for (auto _ : state) {
        if (!saveThroughCommand(level))
            state.SkipWithError("save failed");
    }
    counters(state, archivePath(level));
}

void BM_ZipProgram(benchmark::State& state) {
    if (!ready(state))
        return;
    const int level = int(state.range(0));
    const std::string peer = folder() + "/peer" + std::to_string(level) + ".zip";
    const std::string command = "cd " + memberFolder(level) + " && rm -f " + peer + " && zip -q -X -r -" +
                                std::to_string(level) + " " + peer + " .";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("zip failed");
    }
    counters(state, peer);
}

void BM_LoadCommand(benchmark::State& state) {
    if (!ready(state))
        return;
    const int level = int(state.range(0));
    for (auto _ : state) {
        const std::shared_ptr<Workspace> workspace = Workspace::create();
        CommandLoadProject load(archivePath(level));
        load.setServices(*scene().ui);
        QuietStdout quiet;
        if (!load.execDocument(workspace))
            state.SkipWithError("load failed");
        benchmark::DoNotOptimize(workspace.get());
    }
    counters(state, archivePath(level));
}

void BM_UnzipProgram(benchmark::State& state) {
    if (!ready(state))
        return;
    const int level = int(state.range(0));
    const std::string peer = folder() + "/peer" + std::to_string(level) + ".zip";
    if (!fs::exists(peer))
        std::system(
            ("cd " + memberFolder(level) + " && zip -q -X -r -" + std::to_string(level) + " " + peer + " .")
                .c_str());
    const std::string command = "unzip -p " + peer + " > /dev/null";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("unzip failed");
    }
    counters(state, peer);
}

// Scratch files go with the process.
struct RemoveFolder {
    ~RemoveFolder() {
        std::error_code error;
        fs::remove_all(folder(), error);
    }
} removeFolder;

}  // namespace project_commands_bench

using namespace project_commands_bench;

BENCHMARK(BM_SaveCommand)->Arg(1)->Arg(6)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ZipProgram)->Arg(1)->Arg(6)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadCommand)->Arg(1)->Arg(6)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UnzipProgram)->Arg(1)->Arg(6)->Unit(benchmark::kMillisecond)->UseRealTime();
