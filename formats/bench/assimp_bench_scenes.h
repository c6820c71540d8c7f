// A model as an Assimp scene and the timed loop of Assimp's in-memory exporter, for the mesh
// format benchmarks that compare against it.
#pragma once

#include <benchmark/benchmark.h>

#include <assimp/scene.h>
#include <assimp/Exporter.hpp>

#include <cstdint>
#include <memory>
#include <optional>

#include "document/products/mesh_model.h"

namespace assimp_bench {

// One mesh of the model's positions and faces and one material; with uv, one texture coordinate
// per vertex (Assimp has no per-corner coordinates), taken from the model's texture vertex of the
// same number.
inline std::unique_ptr<aiScene> singleMeshScene(const MeshModel& model, bool uv) {
    auto scene = std::make_unique<aiScene>();
    scene->mRootNode = new aiNode();
    scene->mRootNode->mNumMeshes = 1;
    scene->mRootNode->mMeshes = new unsigned[1]{0};
    scene->mNumMaterials = 1;
    scene->mMaterials = new aiMaterial* [1] { new aiMaterial() };
    scene->mNumMeshes = 1;
    scene->mMeshes = new aiMesh* [1] { new aiMesh() };
    aiMesh* mesh = scene->mMeshes[0];
    const auto& vertices = model.mesh().vertices;
    mesh->mPrimitiveTypes = aiPrimitiveType_TRIANGLE;
    mesh->mNumVertices = unsigned(vertices.size());
    mesh->mVertices = new aiVector3D[vertices.size()];
    if (uv) {
        mesh->mTextureCoords[0] = new aiVector3D[vertices.size()];
        mesh->mNumUVComponents[0] = 2;
    }
    for (size_t i = 0; i < vertices.size(); ++i) {
        mesh->mVertices[i] = aiVector3D(vertices[i].x, vertices[i].y, vertices[i].z);
        if (uv) {
            const MeshTexVertex& t = model.texMesh().texVertices[i];
            mesh->mTextureCoords[0][i] = aiVector3D(t.u, t.v, 0);
        }
    }
    const auto& faces = model.mesh().faces;
    mesh->mNumFaces = unsigned(faces.size());
    mesh->mFaces = new aiFace[faces.size()];
    for (size_t f = 0; f < faces.size(); ++f) {
        mesh->mFaces[f].mNumIndices = 3;
        mesh->mFaces[f].mIndices = new unsigned[3];
        for (int k = 0; k < 3; ++k)
            mesh->mFaces[f].mIndices[k] = unsigned(faces[f].vertices[k]);
    }
    return scene;
}

// The sizes of one export: the first blob (the main file) and all of them together.
struct BlobBytes {
    uint64_t main = 0, all = 0;
};

// Exports `scene` as `format` to memory each iteration, with no post-processing steps (the
// exporter's fastest path). The last round's sizes; nothing, with the state skipped with
// Assimp's message, when an export fails.
inline std::optional<BlobBytes> timeExportToBlob(benchmark::State& state, const aiScene& scene,
                                                 const char* format) {
    Assimp::Exporter exporter;
    BlobBytes bytes;
    for (auto _ : state) {
        const aiExportDataBlob* blob = exporter.ExportToBlob(&scene, format, 0);
        if (!blob) {
            state.SkipWithError(exporter.GetErrorString());
            return std::nullopt;
        }
        bytes.main = blob->size;
        bytes.all = 0;
        for (const aiExportDataBlob* b = blob; b; b = b->next)
            bytes.all += b->size;
        benchmark::DoNotOptimize(blob->data);
        exporter.FreeBlob();
    }
    return bytes;
}

}  // namespace assimp_bench
