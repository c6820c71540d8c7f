// E57 and Potree export of 10^7 dense points, one thread each side, with our all-thread figures
// beside ("one_thread:0"). No E57 or Potree tool is packaged, so:
// - E57 runs against our binary PLY writer on the same selection, the floor of a binary point
//   format through the same walk (E57 adds the bit packing, the pages and their checksums);
// - Potree runs against PCL's OctreePointCloudVoxelCentroid building the same number of levels
//   over the same output positions (8: the cube of 163.84 m down to 1.28 m leaves), the octree
//   and its centroids only; ours also samples every level, encodes the node files and deflates
//   them into the archive.
// Files go to /dev/shm so that the disk does not set the figures.
//
// Run pinned, e.g. taskset -c 2 ./bench_e57_potree --benchmark_filter='one_thread:1|Pcl'

#include <benchmark/benchmark.h>

#include <pcl/octree/octree_pointcloud_voxelcentroid.h>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "document/photos/metadata.h"
#include "document/products/dense_cloud.h"
#include "formats/bench/point_export_bench_runs.h"
#include "formats/points/e57_point_writer.h"
#include "formats/points/ply_point_writer.h"
#include "formats/points/point_export_random_cloud.h"
#include "formats/points/potree_point_writer.h"

namespace {

constexpr int kPoints = 10000000;

std::string outputPath(const char* name) {
    return point_export_bench::outputPath("lumak_e57_potree_bench_", name);
}

// 10^7 points over a 100 x 100 x 10 m block at 1 cm cells, resolution 0.01 for Potree.
struct Scene {
    std::shared_ptr<DenseCloud> cloud = point_export_test::randomBlockCloud(kPoints, 2024, 2);
    pcl::PointCloud<pcl::PointXYZ>::Ptr positions{new pcl::PointCloud<pcl::PointXYZ>};
    uint64_t live = 0;

    Scene() {
        cloud->meta()->setValue("dense_cloud/resolution", "0.01");
        for (DenseCloudIterator it = cloud->beginNodes(-1); it.valid(); it.nextAtLevel(-1))
            for (uint64_t j = 0; j < it.pointCount(); ++j) {
                if (it.points()[j].removed())
                    continue;
                const vector3d p = it.point(j);
                positions->push_back(pcl::PointXYZ(float(p.x), float(p.y), float(p.z)));
            }
        live = positions->size();
    }
};

const Scene& scene() {
    static const Scene s;
    return s;
}

void finish(benchmark::State& state, const std::string& path) {
    point_export_bench::finishWrite(state, scene().live, path);
}

template <class Writer>
void ourWriter(benchmark::State& state, Writer& writer, const char* name) {
    const std::string path = outputPath(name);
    point_export_bench::timeWriteFile(state, writer, *scene().cloud, path);
    finish(state, path);
}

void BM_OurE57(benchmark::State& state) {
    PointsWriterE57 writer;  // scaled integers and byte colours
    ourWriter(state, writer, "ours.e57");
}

void BM_OurPlyBinaryFloor(benchmark::State& state) {
    PointsWriterPLY writer;  // float position, uchar colour, as the E57 selection
    writer.exportNormals = false;
    ourWriter(state, writer, "ours.ply");
}

void BM_OurPotree(benchmark::State& state) {
    PointsWriterPotree writer;
    ourWriter(state, writer, "ours.zip");
}

void BM_PclOctreeVoxelCentroid(benchmark::State& state) {
    const Scene& s = scene();
    for (auto _ : state) {
        pcl::octree::OctreePointCloudVoxelCentroid<pcl::PointXYZ> octree(1.28);
        octree.defineBoundingBox(0, 0, 0, 163.84, 163.84, 163.84);  // 2^7 leaves per side: 8 levels
        octree.setInputCloud(s.positions);
        octree.addPointsFromInputCloud();
        pcl::PointCloud<pcl::PointXYZ>::VectorType centroids;
        octree.getVoxelCentroids(centroids);
        benchmark::DoNotOptimize(centroids.data());
        state.counters["depth"] = octree.getTreeDepth();
    }
    finish(state, "");
}

}  // namespace

BENCHMARK(BM_OurE57)->Arg(1)->Arg(0)->ArgName("one_thread")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OurPlyBinaryFloor)
    ->Arg(1)
    ->Arg(0)
    ->ArgName("one_thread")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_OurPotree)
    ->Arg(1)
    ->Arg(0)
    ->ArgName("one_thread")
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_PclOctreeVoxelCentroid)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
