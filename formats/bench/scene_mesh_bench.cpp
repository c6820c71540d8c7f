// The scene mesh writers on a textured height field of a million faces over two pages, one
// thread each side: VRML, COLLADA (whole and split), DXF (both flavours), 3DS and OpenCTM into
// in-memory files against Assimp's COLLADA and 3DS exporters into memory blobs, and an OpenCTM
// load-and-save round against the ctmconv tool doing the same conversion. Page images are left
// out on both sides (texture format 0); texture coordinates and the two materials stay.

#include <benchmark/benchmark.h>

#include <assimp/scene.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "document/products/mesh_model.h"
#include "formats/bench/assimp_bench_scenes.h"
#include "formats/bench/mesh_bench_models.h"
#include "formats/mesh/3ds_mesh_writer.h"
#include "formats/mesh/ctm_mesh_writer.h"
#include "formats/mesh/dae_mesh_writer.h"
#include "formats/mesh/dxf_mesh_writer.h"
#include "formats/mesh/kmz_mesh_writer.h"
#include "formats/mesh/vrml_mesh_writer.h"

namespace {

constexpr int kColumns = 1000, kRows = 500;  // 1001 x 501 vertices, 1,000,000 faces

// Half the faces on page 1; one texture vertex per vertex, reaching 1 at the last one.
std::shared_ptr<MeshModel> heightField() {
    mesh_bench::WavyGrid grid;
    grid.columns = kColumns + 1;
    grid.rows = kRows + 1;
    grid.uSpan = kColumns;
    grid.vSpan = kRows;
    grid.pages = 2;
    return mesh_bench::wavyGrid(grid);
}

const std::shared_ptr<MeshModel>& model() {
    static const std::shared_ptr<MeshModel> m = heightField();
    return m;
}

void report(benchmark::State& state, uint64_t bytes) {
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
    state.counters["faces_per_second"] = benchmark::Counter(double(model()->mesh().faces.size()),
                                                            benchmark::Counter::kIsIterationInvariantRate);
    state.counters["MB"] = double(bytes) / 1e6;
}

void runWriter(benchmark::State& state, MeshWriter& writer, const char* name) {
    writer.uv = true;
    writer.textureFormat = 0;
    uint64_t bytes = 0;
    for (auto _ : state) {
        std::map<std::string, std::string> files;
        if (!writer.writeFiles(*model(), files, name, nullptr)) {
            state.SkipWithError("writeFiles failed");
            return;
        }
        bytes = files.begin()->second.size();
        benchmark::DoNotOptimize(files);
    }
    report(state, bytes);
}

void BM_WriteVRML(benchmark::State& state) {
    MeshWriterVRML writer;
    runWriter(state, writer, "model.wrl");
}
BENCHMARK(BM_WriteVRML)->Unit(benchmark::kMillisecond);

void BM_WriteCOLLADA(benchmark::State& state) {
    MeshWriterDAE writer;
    runWriter(state, writer, "model.dae");
}
BENCHMARK(BM_WriteCOLLADA)->Unit(benchmark::kMillisecond);

void BM_WriteCOLLADASplit(benchmark::State& state) {
    MeshWriterDAE writer;
    writer.splitGeometries = true;
    runWriter(state, writer, "model.dae");
}
BENCHMARK(BM_WriteCOLLADASplit)->Unit(benchmark::kMillisecond);

void BM_WriteDXFPolylines(benchmark::State& state) {
    MeshWriterDXF writer(true);
    runWriter(state, writer, "model.dxf");
}
BENCHMARK(BM_WriteDXFPolylines)->Unit(benchmark::kMillisecond);

void BM_WriteDXFFaces(benchmark::State& state) {
    MeshWriterDXF writer(false);
    runWriter(state, writer, "model.dxf");
}
BENCHMARK(BM_WriteDXFFaces)->Unit(benchmark::kMillisecond);

void BM_Write3DS(benchmark::State& state) {
    MeshWriter3DS writer;
    runWriter(state, writer, "model.3ds");
}
BENCHMARK(BM_Write3DS)->Unit(benchmark::kMillisecond);

void BM_WriteCTM(benchmark::State& state) {
    MeshWriterCTM writer;
    runWriter(state, writer, "model.ctm");
}
BENCHMARK(BM_WriteCTM)->Unit(benchmark::kMillisecond);

// The KMZ archive: split COLLADA deflated at level 6 plus the placement, to a file.
void BM_WriteKMZFile(benchmark::State& state) {
    MeshWriterKMZ writer;
    const std::string path = (std::filesystem::temp_directory_path() / "lumak_bench_scene.kmz").string();
    uint64_t bytes = 0;
    for (auto _ : state) {
        if (!writer.writeFile(*model(), path, nullptr)) {
            state.SkipWithError("writeFile failed");
            return;
        }
        bytes = std::filesystem::file_size(path);
    }
    std::filesystem::remove(path);
    report(state, bytes);
}
BENCHMARK(BM_WriteKMZFile)->Unit(benchmark::kMillisecond);

// The same model as an Assimp scene: one mesh and one material per page, positions, colours and
// one texture coordinate per vertex (the model's texture vertices coincide with its vertices).
std::unique_ptr<aiScene> assimpScene(const MeshModel& m) {
    auto scene = std::make_unique<aiScene>();
    scene->mRootNode = new aiNode();
    scene->mRootNode->mNumMeshes = 2;
    scene->mRootNode->mMeshes = new unsigned[2]{0, 1};
    scene->mNumMaterials = 2;
    scene->mMaterials = new aiMaterial* [2] { new aiMaterial(), new aiMaterial() };
    scene->mNumMeshes = 2;
    scene->mMeshes = new aiMesh* [2] { new aiMesh(), new aiMesh() };
    const auto& vertices = m.mesh().vertices;
    const auto& faces = m.mesh().faces;
    for (unsigned page = 0; page < 2; ++page) {
        aiMesh* mesh = scene->mMeshes[page];
        mesh->mMaterialIndex = page;
        mesh->mPrimitiveTypes = aiPrimitiveType_TRIANGLE;
        // The page's faces over the vertices they use, renumbered.
        std::vector<int64_t> number(vertices.size(), -1);
        std::vector<unsigned> used, corners;
        for (size_t f = 0; f < faces.size(); ++f)
            if (unsigned(m.texMesh().texFaces[f].page) == page)
                for (int32_t v : faces[f].vertices) {
                    if (number[size_t(v)] < 0)
                        number[size_t(v)] = int64_t(used.size()), used.push_back(unsigned(v));
                    corners.push_back(unsigned(number[size_t(v)]));
                }
        mesh->mNumVertices = unsigned(used.size());
        mesh->mVertices = new aiVector3D[used.size()];
        mesh->mColors[0] = new aiColor4D[used.size()];
        mesh->mTextureCoords[0] = new aiVector3D[used.size()];
        mesh->mNumUVComponents[0] = 2;
        for (size_t i = 0; i < used.size(); ++i) {
            const MeshVertex& v = vertices[used[i]];
            mesh->mVertices[i] = aiVector3D(v.x, v.y, v.z);
            mesh->mColors[0][i] = aiColor4D(v.red / 255.0f, v.green / 255.0f, v.blue / 255.0f, 1);
            const MeshTexVertex& t = m.texMesh().texVertices[used[i]];
            mesh->mTextureCoords[0][i] = aiVector3D(t.u, t.v, 0);
        }
        mesh->mNumFaces = unsigned(corners.size() / 3);
        mesh->mFaces = new aiFace[mesh->mNumFaces];
        for (unsigned f = 0; f < mesh->mNumFaces; ++f) {
            mesh->mFaces[f].mNumIndices = 3;
            mesh->mFaces[f].mIndices =
                new unsigned[3]{corners[3 * f], corners[3 * f + 1], corners[3 * f + 2]};
        }
    }
    return scene;
}

void runAssimp(benchmark::State& state, const char* format) {
    const std::unique_ptr<aiScene> scene = assimpScene(*model());
    if (const auto bytes = assimp_bench::timeExportToBlob(state, *scene, format))
        report(state, bytes->main);
}

void BM_AssimpExportCOLLADA(benchmark::State& state) {
    runAssimp(state, "collada");
}
BENCHMARK(BM_AssimpExportCOLLADA)->Unit(benchmark::kMillisecond);

void BM_AssimpExport3DS(benchmark::State& state) {
    runAssimp(state, "3ds");
}
BENCHMARK(BM_AssimpExport3DS)->Unit(benchmark::kMillisecond);

// ---- OpenCTM conversion: load a file and save it again, uncompressed ----

struct CtmFiles {
    std::string input = (std::filesystem::temp_directory_path() / "lumak_bench_scene_in.ctm").string();
    std::string output = (std::filesystem::temp_directory_path() / "lumak_bench_scene_out.ctm").string();
    CtmFiles() {
        MeshWriterCTM writer;
        writer.uv = true;
        writer.colors = true;
        writer.writeFile(*model(), input, nullptr);
    }
    ~CtmFiles() {
        std::filesystem::remove(input);
        std::filesystem::remove(output);
    }
};

const CtmFiles& ctmFiles() {
    static const CtmFiles files;
    return files;
}

void BM_CtmLoadAndSave(benchmark::State& state) {
    const CtmFiles& files = ctmFiles();
    MeshWriterCTM writer;
    writer.uv = true;
    writer.colors = true;
    for (auto _ : state) {
        const auto m = MeshModel::create();
        if (!MeshReaderCTM().readFile(*m, files.input, nullptr) ||
            !writer.writeFile(*m, files.output, nullptr)) {
            state.SkipWithError("round failed");
            return;
        }
    }
    report(state, std::filesystem::file_size(files.output));
}
BENCHMARK(BM_CtmLoadAndSave)->Unit(benchmark::kMillisecond)->UseRealTime();

// The tool as a process of its own on the same file (its start-up is part of the figure).
void BM_CtmconvLoadAndSave(benchmark::State& state) {
    const CtmFiles& files = ctmFiles();
    const std::string command =
        "ctmconv '" + files.input + "' '" + files.output + "' --method RAW > /dev/null";
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("ctmconv failed");
            return;
        }
    report(state, std::filesystem::file_size(files.output));
}
// Wall time: the work happens in the child process.
BENCHMARK(BM_CtmconvLoadAndSave)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
