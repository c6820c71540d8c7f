// The tiled point export task beside a PCL CropBox splitter over the same cloud, and the model
// export task in binary PLY and OBJ beside Assimp's exporters over the same mesh.
//
// Points: one random block cloud (100 x 100 x 10 m) cut into 1, 16 and 256 tiles, each tile
// written as a binary PLY of positions and colours; PCL crops a PointXYZRGB copy of the cloud
// with one CropBox per tile and saves each crop with savePLYFileBinary. Counter: cloud points per
// second. Model: a flat grid of 2·cols·rows faces, positions and faces only; Assimp exports an
// aiScene of the same vertices and faces ("plyb", "obj"). Counter: output bytes per second.
// Both sides build their input before timing and write to the same temporary folder.
#include <benchmark/benchmark.h>

#include <assimp/scene.h>
#include <pcl/filters/crop_box.h>
#include <pcl/io/ply_io.h>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>
#include <assimp/Exporter.hpp>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include <unistd.h>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/products/dense_cloud.h"
#include "document/products/mesh_model.h"
#include "exports/export_tasks.h"
#include "formats/points/point_export_random_cloud.h"

namespace product_exports_bench {

namespace fs = std::filesystem;

constexpr int kCloudPoints = 2000000;

// The benchmark's own folder, made on demand; each benchmark removes it when it ends.
fs::path scratch() {
    const fs::path folder =
        fs::temp_directory_path() / ("lumak_product_exports_bench_" + std::to_string(::getpid()));
    fs::create_directories(folder);
    return folder;
}

void removeScratch() {
    std::error_code ignored;
    fs::remove_all(scratch(), ignored);
}

std::uint64_t folderBytes(const fs::path& folder) {
    std::uint64_t bytes = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            bytes += entry.file_size();
    return bytes;
}

void emptyFolder(const fs::path& folder) {
    fs::remove_all(folder);
    fs::create_directories(folder);
}

// The frame of a chunk holding the random cloud, and the same points for PCL.
struct CloudScene {
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<Frame> frame = chunk->addFrame();
    pcl::PointCloud<pcl::PointXYZRGB>::Ptr pclCloud{new pcl::PointCloud<pcl::PointXYZRGB>};
    CloudScene() {
        const auto cloud = point_export_test::randomBlockCloud(kCloudPoints, 7);
        frame->setDenseCloud(cloud);
        // The live leaf points as the exports see them, in chunk coordinates.
        const std::int32_t deepest = cloud->depth() - 1;
        for (DenseCloudIterator it(*cloud); it.valid(); it.next())
            if (it.level() == deepest)
                for (std::uint64_t i = 0; i < it.pointCount(); ++i) {
                    const DensePoint& d = it.points()[i];
                    if (d.removed())
                        continue;
                    const vector3d p = transformPointProjective(cloud->transform(), it.point(i));
                    pcl::PointXYZRGB q;
                    q.x = float(p.x), q.y = float(p.y), q.z = float(p.z);
                    q.r = d.red, q.g = d.green, q.b = d.blue;
                    pclCloud->push_back(q);
                }
    }
    static CloudScene& get() {
        static CloudScene scene;
        return scene;
    }
};

// Tile side for k tiles along an extent of 100 m: a hair over 100 / k, so the grid is k wide.
double tileSide(int k) {
    return 100.0 / k * (1 + 1e-6);
}

void BM_TiledPointExport(benchmark::State& state) {
    CloudScene& scene = CloudScene::get();
    const int k = int(std::lround(std::sqrt(double(state.range(0)))));
    const fs::path folder = scratch() / "ours";
    TaskExportPoints task;
    task.format = 2;
    task.export_normals = false;
    task.write_tiles = true;
    task.tile_width = task.tile_height = tileSide(k);
    task.path = (folder / "cloud.ply").string();
    // One untimed run touches the cloud and the writer's buffers.
    emptyFolder(folder);
    std::streambuf* quiet = std::cout.rdbuf(nullptr);
    task.applyToFrame(scene.frame, nullptr);
    std::cout.rdbuf(quiet);
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        emptyFolder(folder);
        state.ResumeTiming();
        std::streambuf* kept = std::cout.rdbuf(nullptr);
        const bool ok = task.applyToFrame(scene.frame, nullptr);
        std::cout.rdbuf(kept);
        if (!ok)
            state.SkipWithError("export failed");
        state.PauseTiming();
        bytes = folderBytes(folder);
        state.ResumeTiming();
    }
    state.counters["points/s"] =
        benchmark::Counter(double(scene.pclCloud->size()), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["MB"] = double(bytes) / 1e6;
    removeScratch();
}

void BM_PclCropBoxSplitter(benchmark::State& state) {
    CloudScene& scene = CloudScene::get();
    const int k = int(std::lround(std::sqrt(double(state.range(0)))));
    const double side = tileSide(k);
    const fs::path folder = scratch() / "pcl";
    {
        // One untimed crop touches the cloud.
        pcl::CropBox<pcl::PointXYZRGB> warm;
        pcl::PointCloud<pcl::PointXYZRGB> all;
        warm.setInputCloud(scene.pclCloud);
        warm.setMin(Eigen::Vector4f(-1.f, -1.f, -10.f, 1.f));
        warm.setMax(Eigen::Vector4f(101.f, 101.f, 20.f, 1.f));
        warm.filter(all);
    }
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        emptyFolder(folder);
        state.ResumeTiming();
        pcl::CropBox<pcl::PointXYZRGB> crop;
        crop.setInputCloud(scene.pclCloud);
        pcl::PointCloud<pcl::PointXYZRGB> tile;
        for (int j = 0; j < k; ++j)
            for (int i = 0; i < k; ++i) {
                crop.setMin(Eigen::Vector4f(float(i * side), float(j * side), -10.f, 1.f));
                crop.setMax(Eigen::Vector4f(float((i + 1) * side), float((j + 1) * side), 20.f, 1.f));
                crop.filter(tile);
                if (!tile.empty())
                    pcl::io::savePLYFileBinary(
                        (folder / ("cloud-" + std::to_string(i) + "-" + std::to_string(j) + ".ply")).string(),
                        tile);
            }
        state.PauseTiming();
        bytes = folderBytes(folder);
        state.ResumeTiming();
    }
    state.counters["points/s"] =
        benchmark::Counter(double(scene.pclCloud->size()), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["MB"] = double(bytes) / 1e6;
    removeScratch();
}

// A flat grid of 2·cols·rows faces in a frame, and the same mesh as an aiScene.
struct MeshScene {
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<Frame> frame = chunk->addFrame();
    aiScene scene;
    explicit MeshScene(std::int64_t faces) {
        const int cols = int(std::sqrt(double(faces) / 2)), rows = int(faces / 2 / cols);
        const auto model = MeshModel::create();
        auto& vertices = model->mesh().vertices;
        auto& triangles = model->mesh().faces;
        for (int r = 0; r <= rows; ++r)
            for (int c = 0; c <= cols; ++c) {
                MeshVertex v;
                v.x = float(c) * 0.01f, v.y = float(r) * 0.01f, v.z = float((c * 7 + r * 3) % 11) * 0.001f;
                vertices.push_back(v);
            }
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c) {
                const std::int32_t a = r * (cols + 1) + c, b = a + 1, d = a + cols + 1, e = d + 1;
                MeshFace f;
                f.vertices[0] = a, f.vertices[1] = b, f.vertices[2] = e;
                triangles.push_back(f);
                f.vertices[0] = a, f.vertices[1] = e, f.vertices[2] = d;
                triangles.push_back(f);
            }
        frame->setModel(model);

        auto* mesh = new aiMesh;
        mesh->mPrimitiveTypes = aiPrimitiveType_TRIANGLE;
        mesh->mNumVertices = unsigned(vertices.size());
        mesh->mVertices = new aiVector3D[vertices.size()];
        for (std::size_t i = 0; i < vertices.size(); ++i)
            mesh->mVertices[i] = aiVector3D(vertices[i].x, vertices[i].y, vertices[i].z);
        mesh->mNumFaces = unsigned(triangles.size());
        mesh->mFaces = new aiFace[triangles.size()];
        for (std::size_t i = 0; i < triangles.size(); ++i) {
            aiFace& face = mesh->mFaces[i];
            face.mNumIndices = 3;
            face.mIndices = new unsigned[3];
            for (int k = 0; k < 3; ++k)
                face.mIndices[k] = unsigned(triangles[i].vertices[k]);
        }
        scene.mNumMeshes = 1;
        scene.mMeshes = new aiMesh* [1] { mesh };
        scene.mNumMaterials = 1;
        scene.mMaterials = new aiMaterial* [1] { new aiMaterial };
        scene.mRootNode = new aiNode;
        scene.mRootNode->mNumMeshes = 1;
        scene.mRootNode->mMeshes = new unsigned[1]{0};
    }
    static MeshScene& get(std::int64_t faces) {
        static std::unique_ptr<MeshScene> kept;
        static std::int64_t keptFaces = 0;
        if (!kept || keptFaces != faces) {
            kept.reset();
            kept = std::make_unique<MeshScene>(faces);
            keptFaces = faces;
        }
        return *kept;
    }
};

// range(0): faces; range(1): 4 binary PLY, 1 OBJ.
void BM_ModelExportTask(benchmark::State& state) {
    MeshScene& scene = MeshScene::get(state.range(0));
    TaskExportModel task;
    task.format = int(state.range(1));
    task.export_normals = task.export_colors = task.export_uv = false;
    task.export_cameras = task.export_texture = false;
    task.path = (scratch() / (task.format == 4 ? "ours.ply" : "ours.obj")).string();
    // Each pass writes over the material of the one before, as agreed.
    task.replace_files = "ours.mtl";
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        if (!task.applyToFrame(scene.frame, nullptr))
            state.SkipWithError("export failed");
        state.PauseTiming();
        bytes = fs::file_size(task.path);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(std::int64_t(bytes) * state.iterations());
    removeScratch();
}

void BM_AssimpExport(benchmark::State& state) {
    MeshScene& scene = MeshScene::get(state.range(0));
    const bool ply = state.range(1) == 4;
    const std::string path = (scratch() / (ply ? "assimp.ply" : "assimp.obj")).string();
    Assimp::Exporter exporter;
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        if (exporter.Export(&scene.scene, ply ? "plyb" : "objnomtl", path) != AI_SUCCESS)
            state.SkipWithError(exporter.GetErrorString());
        state.PauseTiming();
        bytes = fs::file_size(path);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(std::int64_t(bytes) * state.iterations());
    removeScratch();
}

BENCHMARK(BM_TiledPointExport)->Arg(1)->Arg(16)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PclCropBoxSplitter)->Arg(1)->Arg(16)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ModelExportTask)
    ->Args({10000000, 4})
    ->Args({10000000, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);
BENCHMARK(BM_AssimpExport)
    ->Args({10000000, 4})
    ->Args({10000000, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

}  // namespace product_exports_bench
