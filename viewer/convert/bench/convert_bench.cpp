// Tile archive writing against the command-line peers, on the same files of one folder.
//  - MB/s of archive writing: 16 tile files (binary PLY meshes of a 160 x 160 grid with colours and
//    texture coordinates, each with a 1024 x 1024 JPEG page), read from the folder and deflated at
//    level 6 into a new archive by ZipWriter (as the converter writes them), against `zip -q -6`
//    on the same files. Both read the files from the page cache and write the archive to disk.
//  - OpenCTM tile writing: one 512 x 512 grid (262144 vertices, 522242 triangles) read from a
//    .ctm file and written as a new .ctm by our reader and writer, against `ctmconv` doing the same
//    with the RAW method that our writer uses, so the process start is a small part of its time.
// Run pinned and interleaved, with `uptime` noted, for example:
//   uptime; taskset -c 2 bench_viewer_convert --benchmark_enable_random_interleaving=true \
//     --benchmark_repetitions=5
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "document/products/mesh_model.h"
#include "document/products/mesh_reader.h"
#include "document/products/mesh_writer.h"
#include "document/products/texture.h"
#include "formats/format_factories.h"
#include "foundation/image.h"
#include "project/zip_writer.h"

namespace {

constexpr int kTiles = 16;

std::shared_ptr<MeshModel> gridModel(int n, bool textured) {
    auto model = MeshModel::create();
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            MeshVertex v;
            v.x = float(i) * 0.37f, v.y = float(j) * 0.41f, v.z = float((i * 7 + j * 3) % 11) * 0.1f;
            v.red = uint8_t(i), v.green = uint8_t(j), v.blue = uint8_t(i + j);
            model->mesh().vertices.push_back(v);
            model->texMesh().texVertices.push_back({float(i) / float(n - 1), float(j) / float(n - 1)});
        }
    }
    for (int j = 0; j + 1 < n; ++j) {
        for (int i = 0; i + 1 < n; ++i) {
            const int32_t a = j * n + i, b = a + 1, c = a + n, d = c + 1;
            const int32_t tris[2][3] = {{a, b, d}, {a, d, c}};
            for (const auto& t : tris) {
                MeshFace f;
                MeshTexFace tf;
                for (int k = 0; k < 3; ++k)
                    f.vertices[k] = tf.texVertices[k] = t[k];
                model->mesh().faces.push_back(f);
                model->texMesh().texFaces.push_back(tf);
            }
        }
    }
    if (textured) {
        image<unsigned char> img(1024, 1024, 3);
        std::mt19937 random(11);
        for (size_t k = 0; k < size_t(1024) * 1024 * 3; ++k)
            img.data[k] = static_cast<unsigned char>((k / 24 * 37 % 200) + random() % 40);
        auto page = std::make_shared<Texture>();
        page->setImage(&img, 1);
        model->setTexture(0, page);
    }
    return model;
}

struct BenchFiles {
    std::string dir;
    std::vector<std::string> tiles;  // names inside dir
    uint64_t tileBytes = 0;
    std::string ctm;
    uint64_t ctmBytes = 0;
    BenchFiles() {
        dir = (std::filesystem::temp_directory_path() / ("convert_bench_" + std::to_string(::getpid())))
                  .string();
        std::filesystem::create_directories(dir);
        const auto tile = gridModel(160, true);
        for (int k = 0; k < kTiles; ++k) {
            const std::string name = "b" + std::to_string(k % 8) + "/a" + std::to_string(k) + ".ply";
            std::filesystem::create_directories(dir + "/b" + std::to_string(k % 8));
            const std::unique_ptr<MeshWriter> writer = createMeshWriter(4);
            writer->textureFormat = 1;
            writer->writeFile(*tile, dir + "/" + name, nullptr);
            tiles.push_back(name);
            tiles.push_back(name.substr(0, name.size() - 4) + ".jpg");
        }
        for (const std::string& name : tiles)
            tileBytes += std::filesystem::file_size(dir + "/" + name);
        ctm = dir + "/grid.ctm";
        const std::unique_ptr<MeshWriter> writer = createMeshWriter(11);
        writer->textureFormat = 0;
        writer->writeFile(*gridModel(512, false), ctm, nullptr);
        ctmBytes = std::filesystem::file_size(ctm);
    }
    ~BenchFiles() {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
};

BenchFiles& files() {
    static BenchFiles instance;
    return instance;
}

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void BM_ArchiveZipWriter(benchmark::State& state) {
    BenchFiles& f = files();
    for (const std::string& name : f.tiles)
        readAll(f.dir + "/" + name);
    for (auto _ : state) {
        ZipWriter zip;
        zip.setLevel(6);
        bool ok = zip.open(f.dir + "/own.zip");
        for (const std::string& name : f.tiles)
            ok = ok && zip.beginEntry(name, true) && zip.writeString(readAll(f.dir + "/" + name));
        if (!(zip.close() && ok))
            state.SkipWithError("write failed");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.tileBytes));
}

void BM_ArchiveZipProgram(benchmark::State& state) {
    BenchFiles& f = files();
    std::string command = "cd " + f.dir + " && rm -f peer.zip && zip -q -6 peer.zip";
    for (const std::string& name : f.tiles)
        command += " " + name;
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("zip failed");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.tileBytes));
}

void BM_CtmTileOwn(benchmark::State& state) {
    BenchFiles& f = files();
    for (auto _ : state) {
        const auto model = MeshModel::create();
        const std::unique_ptr<MeshReader> reader = createMeshReader(11);
        const std::unique_ptr<MeshWriter> writer = createMeshWriter(11);
        writer->textureFormat = 0;
        if (!reader->readFile(*model, f.ctm, nullptr) ||
            !writer->writeFile(*model, f.dir + "/own.ctm", nullptr))
            state.SkipWithError("ctm failed");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.ctmBytes));
}

void BM_CtmTileCtmconv(benchmark::State& state) {
    BenchFiles& f = files();
    const std::string command = "ctmconv " + f.ctm + " " + f.dir + "/peer.ctm --method RAW > /dev/null";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("ctmconv failed");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.ctmBytes));
}

}  // namespace

BENCHMARK(BM_ArchiveZipWriter)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ArchiveZipProgram)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CtmTileOwn)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CtmTileCtmconv)->Unit(benchmark::kMillisecond)->UseRealTime();
