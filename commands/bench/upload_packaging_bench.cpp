// Packaging a model for upload: a generated mesh of 10^6 faces with texture coordinates and four
// 2048 x 2048 JPEG pages, as one zip archive at deflate level 6, beside the zip program.
//
// - Ours, whole step: model_upload::packageModel, as the upload runs it: the OBJ text and its
//   material written entry by entry into the in-memory archive, pages stored as they are kept.
// - Ours, container only: the same files as the peer gets (written once before timing), put into
//   an in-memory archive by our zip writer: deflate and headers, no OBJ text.
// - Peer: "zip -q -X -6" (its fastest form: no extra file attributes) of those files, read from the
//   page cache, into a new archive in the same folder. It neither builds the OBJ text nor keeps
//   the archive in memory, so it lies under our whole step; the container rows compare alike.
//
// Peak memory: the rise of this process's peak resident size over one run (ours; the peak is reset
// before each run through /proc/self/clear_refs), the zip process's own peak (peer).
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

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "commands/model_upload.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/products/mesh_model.h"
#include "document/products/texture.h"
#include "formats/format_factories.h"
#include "formats/zip_entries.h"
#include "foundation/image.h"
#include "foundation/imageio/image_io.h"
#include "project/zip_writer.h"

extern char** environ;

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
        // The package's own entries, written out once for the container rows.
        const std::string archive = model_upload::packageModel(s->chunk, 1, nullptr);
        std::unique_ptr<MeshWriter> writer = createMeshWriter(1);
        writer->textureFormat = 1;
        writer->writeFiles(*s->chunk->frame()->model(), s->files, "model.obj", nullptr);
        s->folder = fs::temp_directory_path() / ("lumak_upload_bench_" + std::to_string(getpid()));
        fs::create_directories(s->folder);
        for (const auto& [name, bytes] : s->files) {
            s->names.push_back(name);
            std::ofstream(s->folder / name, std::ios::binary) << bytes;
        }
        std::atexit([] { fs::remove_all(scene().folder); });
        (void)archive;
        return s;
    }();
    return *made;
}

// The process's peak resident size in KiB, reset first when asked.
long peakResidentKiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

void resetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

double inputMiB() {
    double bytes = 0;
    for (const auto& [name, content] : scene().files)
        bytes += double(content.size());
    return bytes / (1024.0 * 1024.0);
}

void BM_OursPackageModel(benchmark::State& state) {
    Scene& s = scene();
    long peak = 0;
    std::size_t size = 0;
    for (auto _ : state) {
        state.PauseTiming();
        resetPeak();
        const long before = peakResidentKiB();
        state.ResumeTiming();
        const std::string archive = model_upload::packageModel(s.chunk, 1, nullptr);
        benchmark::DoNotOptimize(archive.data());
        state.PauseTiming();
        peak = std::max(peak, peakResidentKiB() - before);
        size = archive.size();
        state.ResumeTiming();
    }
    state.counters["peak_MiB"] = double(peak) / 1024.0;
    state.counters["archive_MiB"] = double(size) / (1024.0 * 1024.0);
    state.counters["input_MiB"] = inputMiB();
}

void BM_OursZipFiles(benchmark::State& state) {
    Scene& s = scene();
    const fs::path out = s.folder / "ours.zip";
    long peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        resetPeak();
        const long before = peakResidentKiB();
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
        peak = std::max(peak, peakResidentKiB() - before);
        state.ResumeTiming();
    }
    state.counters["peak_MiB"] = double(peak) / 1024.0;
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
