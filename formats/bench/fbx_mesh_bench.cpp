// FBX export and import of a textured, coloured grid of about 10^6 faces, one thread, against
// Assimp alone on the same data: its exporter on a prepared scene of the same mesh and its
// importer on the same file, so the difference is the cost of our layer (scene building, the
// record tree, welding the control points, the conversion into the model). 3DS import of a
// smaller grid (3DS counts are 16-bit) against Assimp alone and Open3D. MB/s of the file.
#include <benchmark/benchmark.h>

#include <assimp/scene.h>
#include <open3d/geometry/TriangleMesh.h>
#include <open3d/io/TriangleMeshIO.h>
#include <assimp/Exporter.hpp>
#include <assimp/Importer.hpp>

#include <filesystem>
#include <memory>
#include <string>

#include "document/products/mesh_model.h"
#include "formats/bench/point_export_bench_runs.h"
#include "formats/mesh/fbx_mesh_reader.h"
#include "formats/mesh/fbx_mesh_writer.h"

namespace fbx_mesh_bench {

std::string outputPath(const char* name) {
    return point_export_bench::outputPath("lumak_fbx_bench_", name);
}

// An n x n grid of quads as 2 n^2 triangles, a UV per vertex on page 0, grey-ramp colours.
std::shared_ptr<MeshModel> gridModel(int n) {
    auto model = MeshModel::create();
    Mesh& mesh = model->mesh();
    TexMesh& tex = model->texMesh();
    for (int y = 0; y <= n; ++y)
        for (int x = 0; x <= n; ++x) {
            MeshVertex v;
            v.x = float(x) * 0.01f;
            v.y = float(y) * 0.01f;
            v.z = 0.001f * float((x * 7 + y * 13) % 101);
            v.red = v.green = v.blue = uint8_t((x + y) & 255);
            mesh.vertices.push_back(v);
            tex.texVertices.push_back({float(x) / float(n), float(y) / float(n)});
        }
    auto at = [n](int x, int y) { return int32_t(y * (n + 1) + x); };
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const int32_t a = at(x, y), b = at(x + 1, y), c = at(x + 1, y + 1), d = at(x, y + 1);
            for (const std::array<int32_t, 3>& t : {std::array<int32_t, 3>{a, b, c}, {a, c, d}}) {
                MeshFace f;
                MeshTexFace tf;
                for (int k = 0; k < 3; ++k)
                    f.vertices[k] = tf.texVertices[k] = t[size_t(k)];
                mesh.faces.push_back(f);
                tex.texFaces.push_back(tf);
            }
        }
    model->setHasColours(true);
    return model;
}

// The same mesh as an Assimp scene: one mesh with per-vertex UVs and colours, one material.
std::unique_ptr<aiScene> assimpScene(const MeshModel& model) {
    auto scene = std::make_unique<aiScene>();
    const Mesh& m = model.mesh();
    aiMesh* mesh = new aiMesh();
    mesh->mPrimitiveTypes = aiPrimitiveType_TRIANGLE;
    mesh->mNumVertices = unsigned(m.vertices.size());
    mesh->mVertices = new aiVector3D[m.vertices.size()];
    mesh->mColors[0] = new aiColor4D[m.vertices.size()];
    mesh->mTextureCoords[0] = new aiVector3D[m.vertices.size()];
    mesh->mNumUVComponents[0] = 2;
    for (size_t i = 0; i < m.vertices.size(); ++i) {
        const MeshVertex& v = m.vertices[i];
        mesh->mVertices[i] = aiVector3D(v.x, v.y, v.z);
        mesh->mColors[0][i] = aiColor4D(v.red / 255.f, v.green / 255.f, v.blue / 255.f, 1);
        const MeshTexVertex& t = model.texMesh().texVertices[i];
        mesh->mTextureCoords[0][i] = aiVector3D(t.u, t.v, 0);
    }
    mesh->mNumFaces = unsigned(m.faces.size());
    mesh->mFaces = new aiFace[m.faces.size()];
    for (size_t f = 0; f < m.faces.size(); ++f) {
        mesh->mFaces[f].mNumIndices = 3;
        mesh->mFaces[f].mIndices =
            new unsigned[3]{unsigned(m.faces[f].vertices[0]), unsigned(m.faces[f].vertices[1]),
                            unsigned(m.faces[f].vertices[2])};
    }
    scene->mNumMeshes = 1;
    scene->mMeshes = new aiMesh* [1] { mesh };
    scene->mNumMaterials = 1;
    scene->mMaterials = new aiMaterial* [1] { new aiMaterial() };
    scene->mRootNode = new aiNode("RootNode");
    aiNode* node = new aiNode("Model");
    node->mNumMeshes = 1;
    node->mMeshes = new unsigned[1]{0};
    scene->mRootNode->addChildren(1, &node);
    return scene;
}

// The input files of the import runs go when the program ends.
struct RemoveInputs {
    ~RemoveInputs() {
        std::filesystem::remove(outputPath("in.fbx"));
        std::filesystem::remove(outputPath("in.3ds"));
    }
} removeInputs;

constexpr int kFbxGrid = 707;      // 999 698 faces
constexpr int kThreeDsGrid = 170;  // 57 800 faces, 29 241 vertices

const MeshModel& fbxModel() {
    static const std::shared_ptr<MeshModel> model = gridModel(kFbxGrid);
    return *model;
}

void setFileRate(benchmark::State& state, const std::string& path) {
    const double bytes = double(std::filesystem::file_size(path));
    state.counters["MB/s"] =
        benchmark::Counter(bytes * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
    state.counters["file MB"] = bytes / 1e6;
}

void BM_FbxExport_Ours(benchmark::State& state) {
    const MeshModel& model = fbxModel();
    const std::string path = outputPath("ours.fbx");
    MeshWriterFBX writer;
    writer.binary = state.range(0) != 0;
    for (auto _ : state)
        if (!writer.writeFile(model, path, nullptr))
            state.SkipWithError("write failed");
    setFileRate(state, path);
    std::filesystem::remove(path);
}
BENCHMARK(BM_FbxExport_Ours)->Arg(1)->Arg(0)->ArgName("binary")->Unit(benchmark::kMillisecond);

void BM_FbxExport_Assimp(benchmark::State& state) {
    const std::unique_ptr<aiScene> scene = assimpScene(fbxModel());
    const std::string path = outputPath("assimp.fbx");
    Assimp::Exporter exporter;
    const char* format = state.range(0) ? "fbx" : "fbxa";
    for (auto _ : state)
        if (exporter.Export(scene.get(), format, path) != AI_SUCCESS)
            state.SkipWithError("export failed");
    setFileRate(state, path);
    std::filesystem::remove(path);
}
BENCHMARK(BM_FbxExport_Assimp)->Arg(1)->Arg(0)->ArgName("binary")->Unit(benchmark::kMillisecond);

// Our binary file, written once and read by both sides (Assimp cannot read its own 5.2 binary).
const std::string& fbxFile() {
    static const std::string path = [] {
        const std::string p = outputPath("in.fbx");
        MeshWriterFBX writer;
        writer.writeFile(fbxModel(), p, nullptr);
        return p;
    }();
    return path;
}

// Our reader on the file each iteration; with expectedFaces, a model of another face count fails.
void importOurs(benchmark::State& state, const std::string& path, size_t expectedFaces) {
    MeshReaderFBX reader;
    for (auto _ : state) {
        const auto model = MeshModel::create();
        if (!reader.readFile(*model, path, nullptr) ||
            (expectedFaces != 0 && model->mesh().faces.size() != expectedFaces))
            state.SkipWithError("read failed");
    }
    setFileRate(state, path);
}

// Assimp's importer on the file each iteration, with no post-processing steps.
void importAssimp(benchmark::State& state, const std::string& path) {
    Assimp::Importer importer;
    for (auto _ : state)
        if (!importer.ReadFile(path, 0))
            state.SkipWithError("read failed");
    setFileRate(state, path);
}

void BM_FbxImport_Ours(benchmark::State& state) {
    importOurs(state, fbxFile(), fbxModel().mesh().faces.size());
}
BENCHMARK(BM_FbxImport_Ours)->Unit(benchmark::kMillisecond);

void BM_FbxImport_Assimp(benchmark::State& state) {
    importAssimp(state, fbxFile());
}
BENCHMARK(BM_FbxImport_Assimp)->Unit(benchmark::kMillisecond);

const std::string& threeDsFile() {
    static const std::string path = [] {
        const std::string p = outputPath("in.3ds");
        const auto model = gridModel(kThreeDsGrid);
        const std::unique_ptr<aiScene> scene = assimpScene(*model);
        Assimp::Exporter().Export(scene.get(), "3ds", p);
        return p;
    }();
    return path;
}

void BM_ThreeDsImport_Ours(benchmark::State& state) {
    importOurs(state, threeDsFile(), 0);
}
BENCHMARK(BM_ThreeDsImport_Ours)->Unit(benchmark::kMillisecond);

void BM_ThreeDsImport_Assimp(benchmark::State& state) {
    importAssimp(state, threeDsFile());
}
BENCHMARK(BM_ThreeDsImport_Assimp)->Unit(benchmark::kMillisecond);

// Open3D's generic reader picks by extension; where it does not take ".3ds", its Assimp path
// (no post-processing, as its option default) reads the same file.
void BM_ThreeDsImport_Open3D(benchmark::State& state) {
    const std::string& path = threeDsFile();
    open3d::geometry::TriangleMesh probe;
    const bool generic = open3d::io::ReadTriangleMesh(path, probe);
    state.SetLabel(generic ? "ReadTriangleMesh"
                           : "ReadTriangleMeshUsingASSIMP (ReadTriangleMesh refuses .3ds)");
    for (auto _ : state) {
        open3d::geometry::TriangleMesh mesh;
        const bool ok = generic ? open3d::io::ReadTriangleMesh(path, mesh)
                                : open3d::io::ReadTriangleMeshUsingASSIMP(path, mesh, {});
        if (!ok || mesh.triangles_.empty())
            state.SkipWithError("read failed");
    }
    setFileRate(state, path);
}
BENCHMARK(BM_ThreeDsImport_Open3D)->Unit(benchmark::kMillisecond);

}  // namespace fbx_mesh_bench
