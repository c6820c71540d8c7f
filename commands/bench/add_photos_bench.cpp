// Files per second of the add-photos load step (file facts and the description of every frame,
// Exif included) against the exiv2 tool printing the Exif tags of the same files in one run
// ("exiv2 -pt" with every path as an argument, its output discarded). Inputs: 2,000 generated
// 640 x 480 JPEGs with an Exif block, and 200 TIFFs of three 256 x 192 pages. Every file is read
// once before timing (warm cache), and the process (with the tool it starts) is pinned to one
// processor. The peer's side is skipped when exiv2 is not installed (make bench installs it).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <QSettings>

#include "commands/add_photos.h"
#include "commands/add_photos_test_util.h"
#include "commands/headless_ui_services.h"
#include "document/chunk.h"

extern char** environ;

namespace add_photos_bench {

namespace fs = std::filesystem;

constexpr int kJpegs = 2000;
constexpr int kTiffs = 200;

// The generated files, removed at exit.
struct Corpus {
    fs::path dir;
    std::vector<std::string> jpegs;
    std::vector<std::string> tiffs;

    Corpus() : dir(fs::temp_directory_path() / ("lumak_add_photos_bench_" + std::to_string(::getpid()))) {
        fs::create_directories(dir);
        add_photos_fixtures::ExifTags tags;
        tags.gps = true;
        for (int i = 0; i < kJpegs; ++i) {
            jpegs.push_back((dir / ("IMG_" + std::to_string(i) + ".jpg")).string());
            add_photos_fixtures::writeJpeg(jpegs.back(), 640, 480, tags);
        }
        for (int i = 0; i < kTiffs; ++i) {
            tiffs.push_back((dir / ("PAGES_" + std::to_string(i) + ".tif")).string());
            add_photos_fixtures::writeTiff(tiffs.back(), {{256, 192}, {256, 192}, {256, 192}});
        }
        // Warm cache: every byte read once.
        std::vector<char> buffer(1 << 16);
        for (const auto* list : {&jpegs, &tiffs})
            for (const std::string& path : *list) {
                std::ifstream in(path, std::ios::binary);
                while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())))
                    ;
            }
    }
    ~Corpus() { fs::remove_all(dir); }
};

Corpus& corpus() {
    static Corpus files;
    return files;
}

void pinToOneProcessor() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0)
        return;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &allowed)) {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(cpu, &one);
            sched_setaffinity(0, sizeof(one), &one);
            return;
        }
}

const std::vector<std::string>& filesOf(const benchmark::State& state) {
    return state.range(0) == 0 ? corpus().jpegs : corpus().tiffs;
}

void BM_LoadStep(benchmark::State& state) {
    pinToOneProcessor();
    const std::vector<std::string>& files = filesOf(state);
    std::shared_ptr<Chunk> chunk;
    // The load step asks nothing; the request still needs services to be made.
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, "lumak-bench", "add-photos");
    HeadlessUiServices ui(settings);
    for (auto _ : state) {
        UIAddPhotos request(ui, chunk);
        PhotoFolder folder;
        for (const std::string& path : files)
            folder.sources.push_back({path, FileInfo(), {}});
        request.folders = {std::move(folder)};
        if (!request.loadImages(nullptr) || request.folders.front().sources.size() != files.size())
            state.SkipWithError("a generated file was not loaded");
        benchmark::DoNotOptimize(request.folders);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(files.size()));
}

// The exiv2 program on the search path, empty when there is none.
std::string exiv2Program() {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        const std::size_t end = std::min(dirs.find(':', start), dirs.size());
        const fs::path candidate = fs::path(dirs.substr(start, end - start)) / "exiv2";
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate.string();
        start = end + 1;
    }
    return {};
}

void BM_Exiv2PrintTags(benchmark::State& state) {
    pinToOneProcessor();
    const std::string program = exiv2Program();
    if (program.empty()) {
        state.SkipWithError("exiv2 is not installed");
        return;
    }
    const std::vector<std::string>& files = filesOf(state);
    std::vector<std::string> args = {program, "-q", "-pt"};
    args.insert(args.end(), files.begin(), files.end());
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    for (auto _ : state) {
        pid_t child = 0;
        int status = 0;
        if (posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ) != 0 ||
            waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
            state.SkipWithError("exiv2 did not run");
            break;
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(files.size()));
}

// Argument 0: the JPEGs, 1: the TIFFs.
BENCHMARK(BM_LoadStep)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Exiv2PrintTags)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace add_photos_bench
