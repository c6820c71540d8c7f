// Point export of 10^7 dense points through the shared walk into binary PLY, ASCII XYZ and LAS,
// one thread, against PCL's binary PLY writer and Open3D's point-cloud writer on the same output
// positions, normals and colours; LAS against a plain fwrite of the same records as the floor.
// The "one_thread:0" rows run our walk on the whole OpenMP team. Files go to /dev/shm (memory) so
// that the disk does not set the figures; every side writes to the same folder.
//
// Where the sides differ: our rows decode the octree and map every point through the output
// transform inside the timing, the peers write arrays prepared beforehand. Our PLY vertex is 27
// bytes (float position and normal, uchar colour); PCL's PointXYZRGBNormal adds a packed colour
// float and the curvature (31 bytes), Open3D writes doubles (51 bytes). Our XYZ line carries six
// decimals and byte colours; Open3D's ".xyzrgb" carries more digits and colours as reals, about
// twice the bytes. The LAS row also runs the pre-pass that bounds the exported points.
//
// Run pinned, e.g. taskset -c 2 ./bench_point_export --benchmark_filter='one_thread:1|Pcl|Open3d|Fwrite'

#include <benchmark/benchmark.h>

#include <open3d/geometry/PointCloud.h>
#include <open3d/io/PointCloudIO.h>
#include <pcl/io/ply_io.h>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "document/products/dense_cloud.h"
#include "document/tie_points/world_transform.h"
#include "formats/bench/point_export_bench_runs.h"
#include "formats/points/las_point_writer.h"
#include "formats/points/ply_point_writer.h"
#include "formats/points/point_export_random_cloud.h"
#include "formats/points/text_point_writers.h"

namespace {

constexpr int kPoints = 10000000;

std::string outputPath(const char* name) {
    return point_export_bench::outputPath("lumak_point_export_bench_", name);
}

// One cloud for every row: 10^7 points over a 100 x 100 x 10 m block at 1 cm cells, with the
// positions, normals and colours the walk exports, decoded once for the peers.
struct Scene {
    std::shared_ptr<DenseCloud> cloud = point_export_test::randomBlockCloud(kPoints, 2024, 2);
    std::vector<float> xyz, normals;
    std::vector<uint8_t> rgb;

    Scene() {
        for (DenseCloudIterator it = cloud->beginNodes(-1); it.valid(); it.nextAtLevel(-1)) {
            for (uint64_t j = 0; j < it.pointCount(); ++j) {
                const DensePoint& q = it.points()[j];
                if (q.removed())
                    continue;
                const vector3d p = it.point(j);
                xyz.insert(xyz.end(), {float(p.x), float(p.y), float(p.z)});
                normals.insert(normals.end(), {q.nx / 127.0f, q.ny / 127.0f, q.nz / 127.0f});
                rgb.insert(rgb.end(), {q.red, q.green, q.blue});
            }
        }
    }
    size_t size() const { return rgb.size() / 3; }
};

const Scene& scene() {
    static const Scene s;
    return s;
}

void finish(benchmark::State& state, const std::string& path) {
    point_export_bench::finishWrite(state, scene().size(), path);
}

template <class Writer>
void ourWriter(benchmark::State& state, Writer& writer, const char* name) {
    const std::string path = outputPath(name);
    point_export_bench::timeWriteFile(state, writer, *scene().cloud, path);
    finish(state, path);
}

void BM_OurPlyBinary(benchmark::State& state) {
    PointsWriterPLY writer;  // float x y z nx ny nz, uchar colour: 27 bytes
    ourWriter(state, writer, "ours.ply");
}

void BM_OurXyzAscii(benchmark::State& state) {
    PointsWriterXYZ writer;  // x y z r g b, six decimals
    ourWriter(state, writer, "ours.txt");
}

void BM_OurLas(benchmark::State& state) {
    PointsWriterLAS writer;  // format 2, 26 bytes
    ourWriter(state, writer, "ours.las");
}

// Float against double positions: the same cloud through the same plain output transform, moved
// to the origin (float positions, the file the writer made before it chose) or 5,000 km away
// (double positions: float steps there pass a tenth of the 1 cm spacing). Row far:0 against far:1
// is the cost of the double records (39 bytes against 27).
void BM_OurPlyPositions(benchmark::State& state) {
    PointsWriterPLY writer;
    if (state.range(1) == 1) {
        matrix4d far;
        far(0, 0) = far(1, 1) = far(2, 2) = far(3, 3) = 1;
        far(0, 3) = 500000.3;
        far(1, 3) = 5000000.7;
        writer.worldTransform = WorldTransform(far);
    }
    ourWriter(state, writer, "positions.ply");
    state.counters["double"] = writer.doublePositions;
}

// Six decimals (the default in metres) against nine (what degrees now get): the same XYZ writer
// on the same cloud and transform, only the digits of the positions differ.
void BM_OurXyzDecimals(benchmark::State& state) {
    PointsWriterXYZ writer;
    writer.precision = int(state.range(1));
    ourWriter(state, writer, "decimals.txt");
}

void BM_PclPlyBinary(benchmark::State& state) {
    const Scene& s = scene();
    pcl::PointCloud<pcl::PointXYZRGBNormal> cloud;
    cloud.resize(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        pcl::PointXYZRGBNormal& p = cloud[i];
        p.x = s.xyz[3 * i], p.y = s.xyz[3 * i + 1], p.z = s.xyz[3 * i + 2];
        p.normal_x = s.normals[3 * i], p.normal_y = s.normals[3 * i + 1], p.normal_z = s.normals[3 * i + 2];
        p.r = s.rgb[3 * i], p.g = s.rgb[3 * i + 1], p.b = s.rgb[3 * i + 2];
    }
    const std::string path = outputPath("pcl.ply");
    for (auto _ : state)
        if (pcl::io::savePLYFileBinary(path, cloud) != 0)
            state.SkipWithError("write failed");
    finish(state, path);
}

std::shared_ptr<open3d::geometry::PointCloud> open3dCloud() {
    const Scene& s = scene();
    auto cloud = std::make_shared<open3d::geometry::PointCloud>();
    cloud->points_.resize(s.size());
    cloud->normals_.resize(s.size());
    cloud->colors_.resize(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        cloud->points_[i] = {s.xyz[3 * i], s.xyz[3 * i + 1], s.xyz[3 * i + 2]};
        cloud->normals_[i] = {s.normals[3 * i], s.normals[3 * i + 1], s.normals[3 * i + 2]};
        cloud->colors_[i] = {s.rgb[3 * i] / 255.0, s.rgb[3 * i + 1] / 255.0, s.rgb[3 * i + 2] / 255.0};
    }
    return cloud;
}

void BM_Open3dPlyBinary(benchmark::State& state) {
    const auto cloud = open3dCloud();
    const std::string path = outputPath("open3d.ply");
    for (auto _ : state)
        if (!open3d::io::WritePointCloud(path, *cloud, open3d::io::WritePointCloudOption(false)))
            state.SkipWithError("write failed");
    finish(state, path);
}

// Open3D's text form with colours (".xyzrgb"); without normals, as our XYZ row.
void BM_Open3dXyzRgbAscii(benchmark::State& state) {
    auto cloud = open3dCloud();
    cloud->normals_.clear();
    const std::string path = outputPath("open3d.xyzrgb");
    for (auto _ : state)
        if (!open3d::io::WritePointCloud(path, *cloud, open3d::io::WritePointCloudOption(true)))
            state.SkipWithError("write failed");
    finish(state, path);
}

// The floor under the LAS writer: the same 26-byte records, made beforehand, written by fwrite.
void BM_FwriteLasRecords(benchmark::State& state) {
    const Scene& s = scene();
    PointsWriterLAS las;
    const std::string lasPath = outputPath("floor_source.las");
    las.writeFile(*s.cloud, lasPath, nullptr);
    std::FILE* source = std::fopen(lasPath.c_str(), "rb");
    std::vector<char> bytes(std::filesystem::file_size(lasPath));
    if (!source || std::fread(bytes.data(), 1, bytes.size(), source) != bytes.size())
        state.SkipWithError("no source file");
    if (source)
        std::fclose(source);
    std::filesystem::remove(lasPath);
    const std::string path = outputPath("fwrite.las");
    for (auto _ : state) {
        std::FILE* out = std::fopen(path.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), out);
        std::fclose(out);
    }
    finish(state, path);
}

}  // namespace

BENCHMARK(BM_OurPlyBinary)
    ->Arg(1)
    ->Arg(0)
    ->ArgName("one_thread")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_OurPlyPositions)
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({0, 0})
    ->Args({0, 1})
    ->ArgNames({"one_thread", "far"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_OurXyzDecimals)
    ->Args({1, 6})
    ->Args({1, 9})
    ->Args({0, 6})
    ->Args({0, 9})
    ->ArgNames({"one_thread", "precision"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_PclPlyBinary)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Open3dPlyBinary)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OurXyzAscii)
    ->Arg(1)
    ->Arg(0)
    ->ArgName("one_thread")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Open3dXyzRgbAscii)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OurLas)->Arg(1)->Arg(0)->ArgName("one_thread")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FwriteLasRecords)->Unit(benchmark::kMillisecond)->UseRealTime();
