// Packaging a model for upload: a generated mesh of 10^6 faces with texture coordinates and four
// 2048 x 2048 JPEG pages, as one zip archive at deflate level 6, beside the zip program.
//
// - Ours, whole step: model_upload::packageModel, as the upload runs it: the OBJ text and its
//   material written entry by entry into the in-memory archive, then the kept JPEG pages.
// - Ours, container only: the same files as the peer gets (made once before timing), put into an
//   archive file beside the peer's by our zip writer: deflate and headers, no OBJ text.
// - Peer: "zip -q -X -6" (its fastest form: no extra file attributes) of those files, read from the
//   page cache, into a new archive in the same folder. It neither builds the OBJ text nor keeps
//   the archive in memory, so it lies under our whole step; the container rows compare alike.
//
// Peak memory: ours, the highest rise of the bytes held through operator new over one run (this
// program counts them) plus, for the whole step, the archive's bytes in its anonymous in-memory
// file (not resident in this process, so not in its resident size); the peer, the zip process's
// peak resident size (its whole process: code, buffers and all).
//
// Both sides run on one thread. Interleaved and pinned, on one and on four processors:
//   taskset -c 2 bench_commands_upload_packaging --benchmark_enable_random_interleaving=true
//       --benchmark_repetitions=5
//   taskset -c 2-5 bench_commands_upload_packaging ...
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <malloc.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "commands/model_upload.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/products/mesh_model.h"
#include "document/products/texture.h"
#include "formats/zip_entries.h"
#include "foundation/image.h"
#include "foundation/imageio/image_io.h"
#include "project/zip_reader.h"
#include "project/zip_writer.h"

extern char** environ;

// Every allocation of this program counted: the bytes held now and the most held since a reset.
namespace heap_count {
std::atomic<std::size_t> held{0};
std::atomic<std::size_t> peak{0};

void* take(std::size_t size) {
    void* block = std::malloc(size ? size : 1);
    if (!block)
        throw std::bad_alloc();
    const std::size_t now = held += malloc_usable_size(block);
    std::size_t seen = peak.load();
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
    return block;
}

void give(void* block) {
    if (!block)
        return;
    held -= malloc_usable_size(block);
    std::free(block);
}

// The peak starts again from what is held now; the rise over it after a run is the run's peak.
std::size_t restart() {
    peak = held.load();
    return peak;
}
}  // namespace heap_count

void* operator new(std::size_t size) {
    return heap_count::take(size);
}
void* operator new[](std::size_t size) {
    return heap_count::take(size);
}
void operator delete(void* block) noexcept {
    heap_count::give(block);
}
void operator delete[](void* block) noexcept {
    heap_count::give(block);
}
void operator delete(void* block, std::size_t) noexcept {
    heap_count::give(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    heap_count::give(block);
}

namespace upload_packaging_bench {

namespace fs = std::filesystem;

constexpr int kColumns = 1000;
constexpr int kRows = 500;  // 2 x 1000 x 500 = 10^6 faces
constexpr int kPages = 4;
constexpr int kPageSize = 2048;

// A page of smooth colour bands with some detail, as texture pages look to a JPEG coder.
std::string pageBytes(int page) {
    image<unsigned char> img(kPageSize, kPageSize, 3);
    for (int y = 0; y < kPageSize; ++y) {
        unsigned char* row = img.row(y);
        for (int x = 0; x < kPageSize; ++x) {
            row[3 * x] = static_cast<unsigned char>(128 + 100 * std::sin(0.01 * x + page));
            row[3 * x + 1] = static_cast<unsigned char>(128 + 100 * std::cos(0.013 * y));
            row[3 * x + 2] = static_cast<unsigned char>((x * 7 + y * 3 + page * 50) & 0xff);
        }
    }
    img.setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::RGB));
    std::ostringstream out;
    saveImage(out, 1, img);
    return out.str();
}

std::shared_ptr<MeshModel> generatedModel() {
    const auto model = MeshModel::create();
    Mesh& mesh = model->mesh();
    TexMesh& tex = model->texMesh();
    for (int r = 0; r <= kRows; ++r)
        for (int c = 0; c <= kColumns; ++c) {
            MeshVertex v;
            v.x = float(c) * 0.01f;
            v.y = float(r) * 0.01f;
            v.z = 0.05f * std::sin(0.05f * float(c)) * std::cos(0.07f * float(r));
            mesh.vertices.push_back(v);
            tex.texVertices.push_back({float(c) / kColumns, float(r) / kRows});
        }
    const auto at = [](int r, int c) { return r * (kColumns + 1) + c; };
    for (int r = 0; r < kRows; ++r)
        for (int c = 0; c < kColumns; ++c) {
            const int page = (2 * r / kRows) * 2 + (2 * c / kColumns);
            const int a = at(r, c), b = at(r, c + 1), d = at(r + 1, c), e = at(r + 1, c + 1);
            for (const std::array<int, 3> corners :
                 {std::array<int, 3>{a, b, d}, std::array<int, 3>{b, e, d}}) {
                MeshFace face;
                MeshTexFace texFace;
                for (int k = 0; k < 3; ++k)
                    face.vertices[k] = texFace.texVertices[k] = corners[k];
                texFace.page = page;
                mesh.faces.push_back(face);
                tex.texFaces.push_back(texFace);
            }
        }
    for (int page = 0; page < kPages; ++page)
        model->setTexture(std::uint64_t(page), makeTexture(pageBytes(page)));
    return model;
}

struct Scene {
    std::shared_ptr<Chunk> chunk;
    fs::path folder;
    std::vector<std::string> names;  // the files of the package, in archive order
    std::map<std::string, std::string> files;
};

Scene& scene() {
    static Scene* made = [] {
        auto* s = new Scene;
        s->chunk = Chunk::create();
        s->chunk->addFrame()->setModel(generatedModel());
        // The package's own entries, unpacked once for the container rows.
        const std::string archive = model_upload::packageModel(s->chunk, 1, nullptr);
        std::istringstream bytes(archive);
        ZipReader zip;
        zip.openArchive(bytes);
        std::vector<std::string> names = {"model.obj", "model.mtl", "model.jpg"};
        for (int page = 1; page < kPages; ++page)
            names.push_back("model" + std::to_string(page) + ".jpg");
        for (const std::string& name : names) {
            std::string entry;
            zip.open(name);
            zip.readString(entry, zip.entrySize(name));
            s->files[name] = entry;
        }
        s->folder = fs::temp_directory_path() / ("lumak_upload_bench_" + std::to_string(getpid()));
        fs::create_directories(s->folder);
        s->names = names;
        for (const auto& [name, content] : s->files)
            std::ofstream(s->folder / name, std::ios::binary) << content;
        std::atexit([] { fs::remove_all(scene().folder); });
        return s;
    }();
    return *made;
}

double inputMiB() {
    double bytes = 0;
    for (const auto& [name, content] : scene().files)
        bytes += double(content.size());
    return bytes / (1024.0 * 1024.0);
}

void BM_OursPackageModel(benchmark::State& state) {
    Scene& s = scene();
    std::size_t peak = 0;
    std::size_t size = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::size_t before = heap_count::restart();
        state.ResumeTiming();
        const std::string archive = model_upload::packageModel(s.chunk, 1, nullptr);
        benchmark::DoNotOptimize(archive.data());
        state.PauseTiming();
        peak = std::max(peak, heap_count::peak - before);
        size = archive.size();
        state.ResumeTiming();
    }
    // The archive was also held once in the in-memory file before it became the string.
    state.counters["peak_MiB"] = double(peak + size) / (1024.0 * 1024.0);
    state.counters["archive_MiB"] = double(size) / (1024.0 * 1024.0);
    state.counters["input_MiB"] = inputMiB();
}

void BM_OursZipFiles(benchmark::State& state) {
    Scene& s = scene();
    const fs::path out = s.folder / "ours.zip";
    std::size_t peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::size_t before = heap_count::restart();
        state.ResumeTiming();
        ZipWriter zip;
        zip.setLevel(6);
        zip.open(out.string());
        ZipEntryWriter entries(zip);
        for (const std::string& name : s.names) {
            std::ostream* stream = entries.beginEntry(name, true);
            const std::string& bytes = s.files.at(name);
            stream->write(bytes.data(), std::streamsize(bytes.size()));
        }
        zip.close();
        state.PauseTiming();
        peak = std::max(peak, heap_count::peak - before);
        state.ResumeTiming();
    }
    state.counters["peak_MiB"] = double(peak) / (1024.0 * 1024.0);
    state.counters["archive_MiB"] = double(fs::file_size(out)) / (1024.0 * 1024.0);
}

void BM_PeerZipProgram(benchmark::State& state) {
    Scene& s = scene();
    const std::string out = (s.folder / "peer.zip").string();
    std::vector<std::string> args = {"zip", "-q", "-X", "-6", out};
    args.insert(args.end(), s.names.begin(), s.names.end());
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    long peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove(out);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addchdir_np(&actions, s.folder.c_str());
        state.ResumeTiming();
        pid_t child = 0;
        if (posix_spawnp(&child, "zip", &actions, nullptr, argv.data(), environ) != 0) {
            state.SkipWithError("zip could not be started");
            break;
        }
        int status = 0;
        struct rusage usage {};
        wait4(child, &status, 0, &usage);
        state.PauseTiming();
        posix_spawn_file_actions_destroy(&actions);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("zip failed");
            break;
        }
        peak = std::max(peak, long(usage.ru_maxrss));
        state.ResumeTiming();
    }
    state.counters["peak_MiB"] = double(peak) / 1024.0;
    if (fs::exists(out))
        state.counters["archive_MiB"] = double(fs::file_size(out)) / (1024.0 * 1024.0);
}

BENCHMARK(BM_OursPackageModel)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_OursZipFiles)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PeerZipProgram)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace upload_packaging_bench
