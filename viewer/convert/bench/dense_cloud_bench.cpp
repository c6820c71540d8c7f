// Octree point files: decoding every node as the viewer does against PCL reading the same points
// from a binary PCD file, and merging a cloud into a new octree file against PCL building an
// OctreePointCloudPointVector of the same points (read from the PCD file) at the leaf step. Both
// sides read a file of the same points from memory-backed storage (/dev/shm when present), warmed
// by one read before timing; run pinned (taskset) with --benchmark_enable_random_interleaving.
// Peak resident memory is the process's, so compare it with one benchmark per run
// (--benchmark_filter).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <pcl/io/pcd_io.h>
#include <pcl/octree/octree_pointcloud_pointvector.h>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "document/products/oc3_file.h"
#include "viewer/convert/dense_cloud_merge.h"
#include "viewer/datasets/dataset_oc3.h"

namespace {

constexpr int kDepth = 4;  // 8^(kDepth - 1) leaves
constexpr double kSide = 100;

// The lambda runs once, on the first call; later calls get the same path. The process number in
// the name keeps benchmarks running at the same time out of each other's files.
std::string folder() {
    static const std::string path = [] {
        const std::filesystem::path base = std::filesystem::exists("/dev/shm")
                                               ? std::filesystem::path("/dev/shm")
                                               : std::filesystem::temp_directory_path();
        const std::filesystem::path dir = base / ("lumak_dense_cloud_bench_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        return dir.string();
    }();
    // The files go with the process; destroyed before the path, which was made first.
    static const struct Cleanup {
        std::string dir;
        ~Cleanup() {
            std::error_code ignored;
            std::filesystem::remove_all(dir, ignored);
        }
    } cleanup{path};
    return path;
}

// The same points in both forms. step is the edge of one position unit in the octree file, kept
// for the leaf size of the PCL octree.
struct Files {
    std::string oc3, pcd;
    double step = 0;
};

// n points on a wavy surface over the cube, one file in each form; leaves of kDepth levels.
const Files& files(int64_t n) {
    // The library may call a benchmark function several times for one size, so the files are made
    // once per n. Later insertions do not move a map's elements, so the returned references stay
    // valid.
    static std::map<int64_t, Files> made;
    auto found = made.find(n);
    if (found != made.end())
        return found->second;
    Files f;
    f.oc3 = folder() + "/cloud" + std::to_string(n) + ".oc3";
    f.pcd = folder() + "/cloud" + std::to_string(n) + ".pcd";
    // 8 cells to a side at kDepth 4, so a leaf is 12.5 wide and a step is 12.5 / 256 =
    // 0.048828125.
    const int cells = 1 << (kDepth - 1);
    const double leaf = kSide / cells;
    f.step = leaf / 256;
    // A fixed seed, so that repeated runs work on the same points.
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> unit(0, 1);
    std::vector<std::vector<std::array<uint8_t, 10>>> leaves(size_t(cells) * cells * cells);
    pcl::PointCloud<pcl::PointXYZRGBNormal> cloud;
    cloud.resize(size_t(n));
    for (int64_t i = 0; i < n; ++i) {
        const double x = kSide * unit(random), y = kSide * unit(random);
        // The wave keeps z between 20 and 80, cell layers 1 to 6 of 8; the leaves of the outer two
        // layers are still written, without points.
        const double z = std::min(kSide * 0.999, kSide * (0.5 + 0.3 * std::sin(x / 7) * std::cos(y / 11)));
        const int cx = int(x / leaf), cy = int(y / leaf), cz = int(z / leaf);
        // Ten bytes a point: 0 to 2 position, 3 to 5 normal, 6 to 8 colour, 9 class.
        std::array<uint8_t, 10> p{};
        // The position within the leaf in whole steps, rounded down: x = 30 lies in cell 2, which
        // starts at 25, and 5 / 0.048828125 = 102.4 is stored as 102.
        p[0] = uint8_t((x - cx * leaf) / f.step);
        p[1] = uint8_t((y - cy * leaf) / f.step);
        p[2] = uint8_t((z - cz * leaf) / f.step);
        // The largest signed byte for the normal's z, the counterpart of normal_z = 1 in the PCL
        // point.
        p[5] = 127;
        p[6] = uint8_t(i);
        p[7] = uint8_t(i >> 8);
        p[8] = 90;
        p[9] = 1;
        leaves[size_t((cz * cells + cy) * cells + cx)].push_back(p);
        pcl::PointXYZRGBNormal& q = cloud[size_t(i)];
        // Computed from the stored bytes and not from x, so both files describe the same
        // positions: x = 30 becomes 25 + 102 steps = 29.98046875.
        q.x = float(cx * leaf + p[0] * f.step);
        q.y = float(cy * leaf + p[1] * f.step);
        q.z = float(cz * leaf + p[2] * f.step);
        q.normal_x = q.normal_y = 0;
        q.normal_z = 1;
        q.r = p[6];
        q.g = p[7];
        q.b = p[8];
    }
    pcl::io::savePCDFileBinary(f.pcd, cloud);

    // The full tree down to the leaves, numbered depth first; inner nodes without points.
    DenseOctree octree;
    octree.origin = {0, 0, 0};
    octree.rootExtent = {kSide, kSide, kSide};
    octree.storedDepth = kDepth;
    octree.bounds = {{0, 0, 0}, {kSide, kSide, kSide}};
    std::vector<int> leafOf;  // per node, the leaf cell or -1
    // A std::function because the lambda calls itself. x, y and z count cells at the node's own
    // level, from 0 at the root to 7 at the leaves; the whole tree has 1 + 8 + 64 + 512 = 585
    // nodes.
    std::function<void(int32_t, int, int, int, int)> add = [&](int32_t parent, int level, int x, int y,
                                                               int z) {
        const int32_t at = int32_t(octree.nodes.size());
        octree.nodes.push_back(DenseOctreeNode());
        octree.nodes.back().parent = parent;
        // The same cell number as for leaves above, so a node finds its points by it; -1 marks an
        // inner node.
        leafOf.push_back(level == kDepth - 1 ? (z * cells + y) * cells + x : -1);
        if (level == kDepth - 1)
            return;
        for (int o = 0; o < 8; ++o) {
            // The present size is the number the child gets when add pushes it, so it is stored
            // first. The parent is reached by index because the recursion grows the vector and may
            // move its nodes.
            octree.nodes[size_t(at)].children[o] = int32_t(octree.nodes.size());
            // Bits 0, 1 and 2 of o choose the half in x, y and z: child 5 of cell (1, 0, 1) is
            // cell (3, 0, 3).
            add(at, level + 1, 2 * x + (o & 1), 2 * y + (o >> 1 & 1), 2 * z + (o >> 2 & 1));
        }
    };
    add(-1, 0, 0, 0, 0);
    std::ofstream out(f.oc3, std::ios::binary | std::ios::trunc);
    writeOc3Header(out);
    // Nodes are written in number order, so entry i of offsets and sizes belongs to node i.
    for (size_t i = 0; i < octree.nodes.size(); ++i) {
        std::vector<uint8_t> positions, colours, classes;
        std::vector<int8_t> normals;
        if (leafOf[i] >= 0)
            for (const auto& p : leaves[size_t(leafOf[i])]) {
                // Splits the ten-byte records into the separate arrays that writeOc3Node takes; an
                // inner node passes four empty ones.
                positions.insert(positions.end(), p.begin(), p.begin() + 3);
                normals.insert(normals.end(), {int8_t(p[3]), int8_t(p[4]), int8_t(p[5])});
                colours.insert(colours.end(), p.begin() + 6, p.begin() + 9);
                classes.push_back(p[9]);
            }
        octree.offsets.push_back(uint64_t(out.tellp()));
        writeOc3Node(positions, normals, colours, classes, out);
        octree.sizes.push_back(uint32_t(uint64_t(out.tellp()) - octree.offsets.back()));
    }
    // The octree follows the nodes, because their offsets and sizes are known only now.
    writeOc3Octree(octree, out);
    out.close();
    // Returns the map's own copy; a reference to f would dangle.
    return made.emplace(n, f).first->second;
}

void warm(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> buffer(1 << 20);
    // The last block is usually short: read fails then but gcount is above 0, so the loop goes
    // round once more and ends on the empty read.
    while (in.read(buffer.data(), std::streamsize(buffer.size())) || in.gcount() > 0) {
    }
}

double peakMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Linux gives ru_maxrss in kilobytes. The peak covers the whole process so far, the making of
    // the files included.
    return double(usage.ru_maxrss) / 1024;
}

void BM_Oc3Decode(benchmark::State& state) {
    const Files& f = files(state.range(0));
    warm(f.oc3);
    auto dataset = std::make_shared<DatasetOC3>();
    // Opening the file is left out of the time; the loop below measures the loading of the tiles.
    if (!dataset->load(f.oc3)) {
        state.SkipWithError("the octree file does not open");
        return;
    }
    for (auto _ : state) {
        size_t points = 0;
        for (int i = 0; i < int(dataset->octree().nodes.size()); ++i) {
            // The reference is dropped at the end of each round, so freeing the node is part of
            // the time, as freeing the cloud is on the PCL side.
            osg::ref_ptr<osg::Node> node = dataset->loadTile(i);
            benchmark::DoNotOptimize(node.get());
            // The sizes are in bytes, at ten bytes a point.
            points += dataset->octree().sizes[size_t(i)] / 10;
        }
        benchmark::DoNotOptimize(points);
    }
    // Counted in points on both sides, so the rates can be compared directly.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_PclPcdDecode(benchmark::State& state) {
    const Files& f = files(state.range(0));
    warm(f.pcd);
    for (auto _ : state) {
        // Made anew in each round, so that its memory is allocated and freed within the time
        // measured.
        pcl::PointCloud<pcl::PointXYZRGBNormal> cloud;
        pcl::io::loadPCDFile(f.pcd, cloud);
        benchmark::DoNotOptimize(cloud.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_MergeDenseClouds(benchmark::State& state) {
    const Files& f = files(state.range(0));
    warm(f.oc3);
    auto dataset = std::make_shared<DatasetOC3>();
    if (!dataset->load(f.oc3)) {
        state.SkipWithError("the octree file does not open");
        return;
    }
    const std::string output = folder() + "/merged.oc3";
    // Without a buffer std::cout drops what the merge prints. The old buffer has to be put back
    // before the function ends, as the library reports its results there; putting it back also
    // clears the stream's error state.
    std::streambuf* quiet = std::cout.rdbuf(nullptr);
    for (auto _ : state) {
        // Each round writes to the same path, and the file is removed after the last one.
        if (!viewer::mergeDenseClouds(output, {dataset}, nullptr))
            state.SkipWithError("the merge failed");
    }
    std::cout.rdbuf(quiet);
    std::filesystem::remove(output);
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.counters["peak_MB"] = peakMegabytes();
}

void BM_PclOctreeFromPcd(benchmark::State& state) {
    const Files& f = files(state.range(0));
    warm(f.pcd);
    for (auto _ : state) {
        pcl::PointCloud<pcl::PointXYZRGBNormal>::Ptr cloud(new pcl::PointCloud<pcl::PointXYZRGBNormal>);
        // Inside the loop, so reading the file counts towards the time of building the octree.
        pcl::io::loadPCDFile(f.pcd, *cloud);
        // Leaves of the merge's leaf size: 256 steps.
        pcl::octree::OctreePointCloudPointVector<pcl::PointXYZRGBNormal> octree(256 * f.step);
        octree.setInputCloud(cloud);
        octree.addPointsFromInputCloud();
        benchmark::DoNotOptimize(octree.getLeafCount());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.counters["peak_MB"] = peakMegabytes();
}

// The arguments are point counts, which the functions read as state.range(0).
BENCHMARK(BM_Oc3Decode)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PclPcdDecode)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond)->UseRealTime();
// Two rounds are fixed here instead of letting the library choose their number; the PCL
// counterpart below has the same setting.
BENCHMARK(BM_MergeDenseClouds)
    ->Arg(1000000)
    ->Arg(10000000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);
BENCHMARK(BM_PclOctreeFromPcd)
    ->Arg(1000000)
    ->Arg(10000000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

}  // namespace
