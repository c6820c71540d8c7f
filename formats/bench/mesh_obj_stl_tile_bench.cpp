// OBJ and STL reading and writing against tinyobjloader (OBJ reading), Assimp (OBJ and STL
// export, STL import) and admesh (STL reading and writing, run as its program on the same file),
// and tile streams encoded and decoded per second (no packaged peer). One thread each side; the
// model, its texts and files are made and touched before timing. Times are wall-clock, since
// admesh runs as a process of its own.
//
// The model is a textured height field of LUMAK_MESH_BENCH_FACES faces (default 1,000,000; the
// grid is rounded to whole rows), one texture vertex per vertex so that Assimp's per-vertex
// coordinates carry the same data.
//
// Our STL reading welds the corners into shared vertices, Assimp's (no post-processing) does not:
// BM_StlWeldOfBinaryReadOurs times that welding apart, so our reading without it is the
// difference of the two rows.

#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <tiny_obj_loader.h>
#include <assimp/Importer.hpp>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "document/products/memory_stream.h"
#include "document/products/mesh_model.h"
#include "document/products/mesh_ply.h"
#include "document/products/texture.h"
#include "formats/bench/assimp_bench_scenes.h"
#include "formats/bench/mesh_bench_models.h"
#include "formats/mesh/obj_mesh_reader.h"
#include "formats/mesh/obj_mesh_writer.h"
#include "formats/mesh/stl_mesh_reader.h"
#include "formats/mesh/stl_mesh_writer.h"
#include "formats/mesh/tls_tile_reader.h"
#include "formats/mesh/tls_tile_writer.h"

namespace mesh_files_bench {

namespace {

size_t requestedFaces() {
    const char* text = std::getenv("LUMAK_MESH_BENCH_FACES");
    const long long value = text ? std::atoll(text) : 0;
    return value > 0 ? size_t(value) : 1000000;
}

// A side x side grid of vertices, one texture vertex per vertex, the columns split over pages.
std::shared_ptr<MeshModel> heightField(int side, int pages) {
    mesh_bench::WavyGrid grid;
    grid.columns = grid.rows = grid.uSpan = grid.vSpan = side;
    grid.pages = pages;
    return mesh_bench::wavyGrid(grid);
}

struct Inputs {
    std::shared_ptr<MeshModel> model;
    std::string objText, stlBinary;
    std::filesystem::path folder;
    std::string stlBinaryPath;

    Inputs() {
        const size_t faces = requestedFaces();
        const int side = int(std::lround(std::sqrt(double(faces) / 2))) + 1;
        model = heightField(side, 1);
        std::ostringstream obj;
        writeObjText(MeshWriterOBJ(), *model, obj, "model.obj", nullptr);
        objText = obj.str();
        MeshWriterSTL stl;
        std::ostringstream binary(std::ios::binary);
        writeStlText(stl, *model, binary, "model.stl", nullptr);
        stlBinary = binary.str();
        folder = std::filesystem::temp_directory_path() / ("lumak_mesh_bench_" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        stlBinaryPath = (folder / "model_binary.stl").string();
        std::ofstream(stlBinaryPath, std::ios::binary) << stlBinary;
    }
    ~Inputs() { std::filesystem::remove_all(folder); }
};

const Inputs& inputs() {
    static const Inputs in;
    return in;
}

// The ASCII file, made only when an ASCII benchmark runs (about 250 bytes a face).
struct AsciiInputs {
    uint64_t size = 0;
    std::string path = (inputs().folder / "model_ascii.stl").string();
    AsciiInputs() {
        MeshWriterSTL stl;
        stl.binary = false;
        std::ofstream out(path, std::ios::binary);
        writeStlText(stl, *inputs().model, out, "model.stl", nullptr);
        size = uint64_t(out.tellp());
    }
};

const AsciiInputs& asciiInputs() {
    static const AsciiInputs in;
    return in;
}

void setRates(benchmark::State& state, uint64_t bytes) {
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
    state.counters["faces"] = double(inputs().model->mesh().faces.size());
}

void assimpExport(benchmark::State& state, const char* format, bool uv) {
    const std::unique_ptr<aiScene> scene = assimp_bench::singleMeshScene(*inputs().model, uv);
    if (const auto bytes = assimp_bench::timeExportToBlob(state, *scene, format))
        setRates(state, bytes->all);
}

// Runs admesh on a file; false when it fails.
bool runAdmesh(const std::vector<std::string>& arguments) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<char*> argv{const_cast<char*>("admesh")};
        for (const std::string& a : arguments)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::freopen("/dev/null", "w", stdout);
        ::execv("/usr/bin/admesh", argv.data());
        ::_exit(127);
    }
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// ---- OBJ ----

void BM_ObjWriteOurs(benchmark::State& state) {
    const MeshModel& model = *inputs().model;
    MeshWriterOBJ writer;
    uint64_t bytes = 0;
    for (auto _ : state) {
        memorystream out(std::ios::out | std::ios::binary);
        writeObjText(writer, model, out, "model.obj", nullptr);
        bytes = out.str().size();
        benchmark::DoNotOptimize(bytes);
    }
    setRates(state, bytes);
}
BENCHMARK(BM_ObjWriteOurs)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ObjWriteAssimp(benchmark::State& state) {
    assimpExport(state, "objnomtl", true);
}
BENCHMARK(BM_ObjWriteAssimp)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ObjReadOurs(benchmark::State& state) {
    const std::string& text = inputs().objText;
    MeshReaderOBJ reader;
    for (auto _ : state) {
        const auto model = MeshModel::create();
        std::istringstream in(text);
        readObjText(reader, *model, in, nullptr);
        benchmark::DoNotOptimize(model->mesh().faces.data());
    }
    setRates(state, text.size());
}
BENCHMARK(BM_ObjReadOurs)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ObjReadTinyObjLoader(benchmark::State& state) {
    const std::string& text = inputs().objText;
    for (auto _ : state) {
        tinyobj::attrib_t attrib;
        std::vector<tinyobj::shape_t> shapes;
        std::vector<tinyobj::material_t> materials;
        std::string warn, err;
        std::istringstream in(text);
        // The faces are triangles already: no triangulation, no material reader.
        if (!tinyobj::LoadObj(&attrib, &shapes, &materials, &warn, &err, &in, nullptr, false)) {
            state.SkipWithError(err.c_str());
            return;
        }
        benchmark::DoNotOptimize(shapes.data());
    }
    setRates(state, text.size());
}
BENCHMARK(BM_ObjReadTinyObjLoader)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- STL ----

void stlWriteOurs(benchmark::State& state, bool binary) {
    const MeshModel& model = *inputs().model;
    MeshWriterSTL writer;
    writer.binary = binary;
    uint64_t bytes = 0;
    for (auto _ : state) {
        memorystream out(std::ios::out | std::ios::binary);
        writeStlText(writer, model, out, "model.stl", nullptr);
        bytes = out.str().size();
        benchmark::DoNotOptimize(bytes);
    }
    setRates(state, bytes);
}

void BM_StlWriteBinaryOurs(benchmark::State& state) {
    stlWriteOurs(state, true);
}
BENCHMARK(BM_StlWriteBinaryOurs)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StlWriteBinaryAssimp(benchmark::State& state) {
    assimpExport(state, "stlb", false);
}
BENCHMARK(BM_StlWriteBinaryAssimp)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StlWriteAsciiOurs(benchmark::State& state) {
    stlWriteOurs(state, false);
}
BENCHMARK(BM_StlWriteAsciiOurs)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StlWriteAsciiAssimp(benchmark::State& state) {
    assimpExport(state, "stl", false);
}
BENCHMARK(BM_StlWriteAsciiAssimp)->Unit(benchmark::kMillisecond)->UseRealTime();

void stlReadOurs(benchmark::State& state, const std::string& path, uint64_t bytes) {
    MeshReaderSTL reader;
    for (auto _ : state) {
        const auto model = MeshModel::create();
        if (!reader.readFile(*model, path, nullptr)) {
            state.SkipWithError("read failed");
            return;
        }
        benchmark::DoNotOptimize(model->mesh().faces.data());
    }
    setRates(state, bytes);
}

void BM_StlReadBinaryOurs(benchmark::State& state) {
    stlReadOurs(state, inputs().stlBinaryPath, inputs().stlBinary.size());
}
BENCHMARK(BM_StlReadBinaryOurs)->Unit(benchmark::kMillisecond)->UseRealTime();

// The welding inside our binary reading timed apart, so that the reading without it can be set
// beside Assimp's, which joins nothing: weldVertices on the records our reader hands it (one per
// distinct position of the file's corners, in the order they first come) and its faces.
void BM_StlWeldOfBinaryReadOurs(benchmark::State& state) {
    std::ifstream in(inputs().stlBinaryPath, std::ios::binary);
    in.seekg(84);
    std::vector<MeshVertex> vertices;
    std::vector<MeshFace> faces;
    std::unordered_map<std::string, int32_t> first;
    char record[50];
    while (in.read(record, sizeof record)) {
        MeshFace f;
        for (int k = 0; k < 3; ++k) {
            const std::string key(record + 12 + 12 * k, 12);
            const auto found = first.emplace(key, int32_t(vertices.size()));
            if (found.second) {
                MeshVertex v;
                std::memcpy(&v.x, record + 12 + 12 * k, 12);
                vertices.push_back(v);
            }
            f.vertices[k] = found.first->second;
        }
        faces.push_back(f);
    }
    std::vector<MeshVertex> v;
    std::vector<MeshFace> f;
    for (auto _ : state) {
        state.PauseTiming();
        v = vertices;
        f = faces;
        state.ResumeTiming();
        weldVertices(v, f);
        benchmark::DoNotOptimize(v.data());
    }
    setRates(state, inputs().stlBinary.size());
}
BENCHMARK(BM_StlWeldOfBinaryReadOurs)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StlReadAsciiOurs(benchmark::State& state) {
    stlReadOurs(state, asciiInputs().path, asciiInputs().size);
}
BENCHMARK(BM_StlReadAsciiOurs)->Unit(benchmark::kMillisecond)->UseRealTime();

void stlReadAssimp(benchmark::State& state, const std::string& path, uint64_t bytes) {
    for (auto _ : state) {
        Assimp::Importer importer;
        // No post-processing: vertices stay unjoined, as read.
        if (!importer.ReadFile(path, 0)) {
            state.SkipWithError(importer.GetErrorString());
            return;
        }
        benchmark::DoNotOptimize(importer.GetScene());
    }
    setRates(state, bytes);
}

void BM_StlReadBinaryAssimp(benchmark::State& state) {
    stlReadAssimp(state, inputs().stlBinaryPath, inputs().stlBinary.size());
}
BENCHMARK(BM_StlReadBinaryAssimp)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StlReadAsciiAssimp(benchmark::State& state) {
    stlReadAssimp(state, asciiInputs().path, asciiInputs().size);
}
BENCHMARK(BM_StlReadAsciiAssimp)->Unit(benchmark::kMillisecond)->UseRealTime();

// admesh reads (no checks) the file and, with an output, writes it binary again; ours does the
// same from file to file. Both include opening the files; admesh also its process start.
void BM_StlReadWriteBinaryOurs(benchmark::State& state) {
    const std::string out = (inputs().folder / "ours_out.stl").string();
    MeshReaderSTL reader;
    MeshWriterSTL writer;
    for (auto _ : state) {
        const auto model = MeshModel::create();
        if (!reader.readFile(*model, inputs().stlBinaryPath, nullptr) ||
            !writer.writeFile(*model, out, nullptr)) {
            state.SkipWithError("read or write failed");
            return;
        }
    }
    setRates(state, 2 * inputs().stlBinary.size());
}
BENCHMARK(BM_StlReadWriteBinaryOurs)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StlReadWriteBinaryAdmesh(benchmark::State& state) {
    const std::string out = (inputs().folder / "admesh_out.stl").string();
    for (auto _ : state)
        if (!runAdmesh({"-c", "-b", out, inputs().stlBinaryPath})) {
            state.SkipWithError("admesh failed");
            return;
        }
    setRates(state, 2 * inputs().stlBinary.size());
}
BENCHMARK(BM_StlReadWriteBinaryAdmesh)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StlReadBinaryAdmesh(benchmark::State& state) {
    for (auto _ : state)
        if (!runAdmesh({"-c", inputs().stlBinaryPath})) {
            state.SkipWithError("admesh failed");
            return;
        }
    setRates(state, inputs().stlBinary.size());
}
BENCHMARK(BM_StlReadBinaryAdmesh)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StlReadAsciiAdmesh(benchmark::State& state) {
    for (auto _ : state)
        if (!runAdmesh({"-c", asciiInputs().path})) {
            state.SkipWithError("admesh failed");
            return;
        }
    setRates(state, asciiInputs().size);
}
BENCHMARK(BM_StlReadAsciiAdmesh)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- Tile streams ----

// A tile as the tiled export makes them: about 20,000 faces on two texture pages, with texture
// coordinates and a small JPEG-tagged page image each.
struct TileInputs {
    std::shared_ptr<MeshModel> model = heightField(101, 2);
    MeshWriterTLS writer;
    std::string bytes;
    TileInputs() {
        for (uint64_t page = 0; page < 2; ++page)
            model->setTexture(page, makeTexture(std::string("\xFF\xD8") + std::string(30000, char(page))));
        writer.uv = true;
        writer.textureFormat = 1;
        std::ostringstream out(std::ios::binary);
        writeTlsTile(writer, *model, out, nullptr);
        bytes = out.str();
    }
};

const TileInputs& tileInputs() {
    static const TileInputs in;
    return in;
}

void BM_TileEncode(benchmark::State& state) {
    const TileInputs& t = tileInputs();
    for (auto _ : state) {
        memorystream out(std::ios::out | std::ios::binary);
        writeTlsTile(t.writer, *t.model, out, nullptr);
        benchmark::DoNotOptimize(out.rdbuf());
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(t.bytes.size()));
    state.counters["tile_faces"] = double(t.model->mesh().faces.size());
}
BENCHMARK(BM_TileEncode)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_TileDecode(benchmark::State& state) {
    const TileInputs& t = tileInputs();
    MeshReaderTLS reader;
    for (auto _ : state) {
        const auto model = MeshModel::create();
        std::istringstream in(t.bytes);
        if (!readTlsTile(reader, *model, in, nullptr)) {
            state.SkipWithError("decode failed");
            return;
        }
        benchmark::DoNotOptimize(model->mesh().faces.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(t.bytes.size()));
}
BENCHMARK(BM_TileDecode)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

}  // namespace mesh_files_bench
