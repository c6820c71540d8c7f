// The dense cloud job's two own algorithms against what a user could run instead:
//   - joining region octrees (the points of every region of one chunk, one root box) into one
//     octree point file: our joiner (nodes copied by octant path as stored, one input file open at
//     a time), a plain copy of the same input bytes into one file (the storage's ceiling, no
//     octree), and PCL 1.13's OctreePointCloud built over the concatenated points in memory
//     (points decoded before timing; no file is written, so it does less work than ours);
//   - the spatial camera grouping: our bisection with quickSelectByValue against the same
//     bisection with std::nth_element.
// Files live in /dev/shm and are removed at the end. Points per second count the same points on
// every side; "open_files" is the most file descriptors the process held during the join.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#ifdef LUMAK_HAVE_PCL
#include <pcl/octree/octree_pointcloud.h>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>
#endif

#include "document/chunk.h"
#include "document/frame.h"
#include "document/products/oc3_file.h"
#include "document/records/camera.h"
#include "foundation/progress.h"
#include "network/jobs/camera_groups.h"
#include "network/jobs/dense_cloud_joiner.h"
#include "numerics/svd.h"

namespace dense_join_bench {

namespace fs = std::filesystem;

// The process id in the name keeps two runs at the same time from writing to each other's files.
std::string scratch(const std::string& name) {
    return "/dev/shm/lumak_dense_join_bench_" + std::to_string(::getpid()) + "_" + name;
}

// The listing itself opens a descriptor, which is counted too. It is there in each call, so the
// difference between two calls isn't affected.
std::size_t openDescriptors() {
    std::size_t n = 0;
    for (auto it = fs::directory_iterator("/proc/self/fd"); it != fs::directory_iterator(); ++it)
        ++n;
    return n;
}

// The root box of all region files. Sharing it gives an octant path the same place in space in
// each file, which is what allows nodes to be joined by path. The PCL run takes it as its bounding
// box.
const vector3d kOrigin{0, 0, 0};
const vector3d kExtent{64, 64, 64};

// Region r of a chunk cut into 64 tiles: a branch of two levels by r, then eight leaves holding
// the region's points, and a few in the upper nodes, as region clouds of the dense job look.
struct RegionFiles {
    std::vector<std::string> files;
    std::uint64_t points = 0;

    // The fixed seed gives each benchmark the same points. Paths repeat after 64 regions: region
    // 10 hangs below child 2 of the root and child 1 of that node, and region 64 falls on the
    // branch of region 0. With 100 regions the joiner therefore meets leaves that occur in two
    // files, besides the shared upper nodes.
    RegionFiles(int regions, int pointsPerRegion) {
        std::mt19937 random(11);
        std::uniform_int_distribution<int> byte(0, 255);
        for (int r = 0; r < regions; ++r) {
            DenseOctree octree;
            octree.origin = kOrigin;
            octree.rootExtent = kExtent;
            octree.storedDepth = 4;
            // Node 0 is the root, 1 and 2 are the branch and 3 to 10 the leaves. The indices are
            // positions in this vector, and offsets and sizes are later filled in the same order.
            octree.nodes.resize(11);
            octree.nodes[0].children[r % 8] = 1;
            octree.nodes[1].parent = 0;
            octree.nodes[1].children[(r / 8) % 8] = 2;
            octree.nodes[2].parent = 1;
            for (int k = 0; k < 8; ++k) {
                octree.nodes[2].children[k] = 3 + k;
                octree.nodes[static_cast<std::size_t>(3 + k)].parent = 2;
            }
            const std::string file = scratch("region" + std::to_string(r) + ".oc3");
            std::ofstream out(file, std::ios::binary | std::ios::trunc);
            writeOc3Header(out);
            for (int node = 0; node < 11; ++node) {
                // With 20000 points the three upper nodes get 200 each and the eight leaves 19400
                // / 8 = 2425 each, 20000 in all. Other counts may lose a remainder: 1000 gives 3 *
                // 10 + 8 * 121 = 998. That is why points adds up what was written.
                const int n =
                    node < 3 ? pointsPerRegion / 100 : (pointsPerRegion - 3 * (pointsPerRegion / 100)) / 8;
                // Three bytes a point for position, colour and normal, and one for the class. A
                // position is a cell number within the node on each axis, which the PCL run turns
                // back into coordinates.
                std::vector<std::uint8_t> positions(3 * static_cast<std::size_t>(n)),
                    colours(positions.size()), classes(static_cast<std::size_t>(n), 1);
                std::vector<std::int8_t> normals(positions.size());
                for (std::size_t i = 0; i < positions.size(); ++i) {
                    positions[i] = static_cast<std::uint8_t>(byte(random));
                    colours[i] = static_cast<std::uint8_t>(byte(random));
                    normals[i] = static_cast<std::int8_t>(byte(random) - 128);
                }
                // The node's place is read from the stream and not computed, so it holds whatever
                // the header and the nodes before it take up.
                const auto start = static_cast<std::uint64_t>(out.tellp());
                writeOc3Node(positions, normals, colours, classes, out);
                octree.offsets.push_back(start);
                octree.sizes.push_back(
                    static_cast<std::uint32_t>(static_cast<std::uint64_t>(out.tellp()) - start));
                points += static_cast<std::uint64_t>(n);
            }
            // Written last because it carries the offsets and sizes, known only when all nodes are
            // in the file.
            writeOc3Octree(octree, out);
            files.push_back(file);
        }
    }
    // The files live as long as this object, so a benchmark must keep it while it still reads
    // them.
    ~RegionFiles() {
        for (const std::string& file : files)
            fs::remove(file);
    }
};

// Samples the open descriptors whenever the joiner reports progress. The peak is the highest of
// these samples; a file opened and closed between two reports isn't seen. The counting takes place
// inside the timed join.
struct DescriptorPeak : ProgressCallback {
    std::size_t peak = 0;
    void progress(double) override { peak = std::max(peak, openDescriptors()); }
    void subrange(double, double) override {}
    void status(const char*) override {}
};

void BM_JoinRegionOctrees(benchmark::State& state) {
    const RegionFiles regions(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    std::vector<std::shared_ptr<DenseOctree>> inputs;
    for (const std::string& file : regions.files) {
        auto octree = std::make_shared<DenseOctree>();
        // Opening reads the octree's description and closing gives the descriptor back, so the
        // inputs hold no files when the join starts.
        octree->open(file);
        octree->close();
        inputs.push_back(octree);
    }
    const std::string output = scratch("joined.oc3");
    // Taken with all inputs closed, so that what is above it later belongs to the join, its output
    // file included.
    const std::size_t before = openDescriptors();
    std::size_t peak = 0;
    for (auto _ : state) {
        network::jobs::DenseCloudJoiner joiner;
        joiner.open(output);
        DescriptorPeak progress;
        if (!joiner.join(inputs, &progress))
            state.SkipWithError("join failed");
        peak = std::max(peak, progress.peak);
    }
    fs::remove(output);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * regions.points));
    // The comparison guards the unsigned subtraction: a peak of 5 against 7 before would wrap to a
    // huge number instead of giving 0.
    state.counters["open_files"] = static_cast<double>(peak > before ? peak - before : 0);
}

void BM_PlainCopyOfTheRegionFiles(benchmark::State& state) {
    const RegionFiles regions(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const std::string output = scratch("copied.bin");
    std::vector<char> buffer;
    for (auto _ : state) {
        // Opened and closed within the iteration, so the last flush is timed too, and each round
        // writes the file anew instead of adding to it.
        std::ofstream out(output, std::ios::binary | std::ios::trunc);
        for (const std::string& file : regions.files) {
            std::ifstream in(file, std::ios::binary);
            buffer.assign(std::istreambuf_iterator<char>(in), {});
            out.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        }
    }
    fs::remove(output);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * regions.points));
    // Not measured: the loop has one input and the output open at a time.
    state.counters["open_files"] = 2;
}

#ifdef LUMAK_HAVE_PCL
void BM_PclOctreeOverTheSamePoints(benchmark::State& state) {
    pcl::PointCloud<pcl::PointXYZRGB>::Ptr cloud(new pcl::PointCloud<pcl::PointXYZRGB>);
    double leaf = 0;
    {
        // The files are needed only for filling the cloud and are removed at the end of this
        // block, before the timing starts.
        const RegionFiles regions(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
        for (const std::string& file : regions.files) {
            DenseOctree octree;
            octree.open(file);
            for (DenseOctreeCursor cursor(octree); cursor.isValid(); cursor.next()) {
                NodePoints points;
                octree.readNode(cursor.node(), points);
                leaf = points.cellSize.x;
                for (std::size_t i = 0; i < points.classes.size(); ++i) {
                    pcl::PointXYZRGB p;
                    // Turns a cell number into a coordinate: with a minimum of 8 and cells of 0.5,
                    // byte 4 becomes 8 + 4 * 0.5 = 10. PCL keeps single precision, hence the cast.
                    p.x = static_cast<float>(points.minimum.x + points.positions[3 * i] * points.cellSize.x);
                    p.y = static_cast<float>(points.minimum.y +
                                             points.positions[3 * i + 1] * points.cellSize.y);
                    p.z = static_cast<float>(points.minimum.z +
                                             points.positions[3 * i + 2] * points.cellSize.z);
                    p.r = points.colours[3 * i];
                    p.g = points.colours[3 * i + 1];
                    p.b = points.colours[3 * i + 2];
                    cloud->push_back(p);
                }
            }
        }
    }
    for (auto _ : state) {
        // Leaves of the finest cell of our files, the bounding box given up front (its fastest
        // documented use: no box growth while adding).
        pcl::octree::OctreePointCloud<pcl::PointXYZRGB> octree(leaf);
        octree.defineBoundingBox(kOrigin.x, kOrigin.y, kOrigin.z, kExtent.x, kExtent.y, kExtent.z);
        octree.setInputCloud(cloud);
        octree.addPointsFromInputCloud();
        // Uses a result of the build, so that the compiler can't drop it as unneeded.
        benchmark::DoNotOptimize(octree.getLeafCount());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * cloud->size()));
}
BENCHMARK(BM_PclOctreeOverTheSamePoints)->Args({100, 20000})->Unit(benchmark::kMillisecond);
#endif

// 100 regions of 20000 points, two million points an iteration, the same for the three
// contestants; a change to one needs the same change in the others.
BENCHMARK(BM_JoinRegionOctrees)->Args({100, 20000})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainCopyOfTheRegionFiles)->Args({100, 20000})->Unit(benchmark::kMillisecond);

// ---- Camera grouping ----

struct PlacedChunk {
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::vector<std::shared_ptr<Camera>> cameras;

    explicit PlacedChunk(int n) {
        chunk->addFrame();
        std::mt19937 random(5);
        std::uniform_real_distribution<double> coordinate(-100, 100);
        std::set<std::int32_t> keys;
        for (int k = 0; k < n; ++k) {
            matrix4d m;
            m(0, 0) = m(1, 1) = m(2, 2) = m(3, 3) = 1;
            m(0, 3) = coordinate(random);
            m(1, 3) = coordinate(random);
            // A tenth of the spread in x and y, so the cameras lie in a flat slab, as over
            // terrain, and the longest direction is close to horizontal.
            m(2, 3) = 0.1 * coordinate(random);
            chunk->addCameraWithKey(k)->setTransform(m);
            keys.insert(k);
        }
        cameras = chunk->frame()->camerasByKeys(keys);
    }
};

// The same bisection as ours with the selection done by std::nth_element on (value, index)
// pairs.
void bisectWithNthElement(network::jobs::CameraPoint* points, std::uint64_t a, std::uint64_t b) {
    // With one side empty there is nothing to divide, and the points keep their order. It also
    // keeps n from being 0 in the mean below.
    if (a == 0 || b == 0)
        return;
    const std::uint64_t n = a + b;
    double mean[3] = {0, 0, 0};
    for (std::uint64_t j = 0; j < n; ++j) {
        mean[0] += points[j].x;
        mean[1] += points[j].y;
        mean[2] += points[j].z;
    }
    for (double& m : mean)
        m /= static_cast<double>(n);
    double s[9] = {};
    for (std::uint64_t j = 0; j < n; ++j) {
        const double d[3] = {points[j].x - mean[0], points[j].y - mean[1], points[j].z - mean[2]};
        // Adds up the products of the deviations from the mean. The matrix is not divided by n,
        // which would scale it but not turn its axes.
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                s[3 * r + c] += d[r] * d[c];
    }
    double w[3], u[9], v[9], work[6];
    computeSvd(s, 3, 3, 3, w, u, 3, v, 3, work);
    std::vector<std::pair<float, std::uint64_t>> order(n);
    // Projects each point on the first direction in v. The mean isn't subtracted, as that shifts
    // all values alike and leaves their order. The index in the pair decides between equal values,
    // so the split comes out the same each time.
    for (std::uint64_t j = 0; j < n; ++j)
        order[j] = {static_cast<float>(v[0] * points[j].x + v[1] * points[j].y + v[2] * points[j].z), j};
    std::nth_element(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(a), order.end());
    // The points are reordered from a copy, because writing in place would overwrite some that a
    // later position still needs.
    const std::vector<network::jobs::CameraPoint> copy(points, points + n);
    for (std::uint64_t j = 0; j < n; ++j)
        points[j] = copy[order[j].second];
}

// Gives the first half of the groups to a recursive call and goes on with the rest in the loop.
// Points are reordered on the way, so numbers[i] belongs to the point now at i and not to the one
// there at the start.
void groupWithNthElement(network::jobs::CameraPoint* points, std::uint64_t* numbers, std::uint64_t count,
                         std::uint64_t groupCount, std::uint64_t firstGroup) {
    while (groupCount > 1) {
        const std::uint64_t half = groupCount / 2;
        // Shares the points in proportion to the groups: 10 points in 3 groups split off 10 * 1 /
        // 3 = 3, then 7 * 1 / 2 = 3, and leave 4. The last group thus takes up the rounding.
        const std::uint64_t d = count * half / groupCount;
        bisectWithNthElement(points, d, count - d);
        groupWithNthElement(points, numbers, d, half, firstGroup);
        points += d;
        numbers += d;
        count -= d;
        firstGroup += half;
        groupCount -= half;
    }
    std::fill(numbers, numbers + count, firstGroup);
}

void BM_GroupCamerasSpatially(benchmark::State& state) {
    const PlacedChunk placed(static_cast<int>(state.range(0)));
    std::vector<network::jobs::CameraKeyGroup> groups;
    for (auto _ : state) {
        // The 20 must agree with the group size in BM_NthElementBisection, or the two would do
        // different amounts of work.
        network::jobs::groupCamerasSpatially(placed.cameras, groups, 20);
        benchmark::DoNotOptimize(groups.data());
    }
    // A rate turned over, so time per camera, held in seconds: 1000 iterations over 2500 cameras
    // in 0.5 s give 2e-7, that is 200 ns.
    state.counters["ns_per_camera"] =
        benchmark::Counter(static_cast<double>(state.iterations() * placed.cameras.size()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_NthElementBisection(benchmark::State& state) {
    const PlacedChunk placed(static_cast<int>(state.range(0)));
    std::vector<network::jobs::CameraKeyGroup> groups;
    for (auto _ : state) {
        // The same steps as ours around the selection: points from the cameras, then the sets.
        const std::uint64_t n = placed.cameras.size();
        // One group per 20 cameras, rounded up, and at most 100: 41 cameras make 3 groups, while
        // the 2500 used here would make 125 and are held to 100, or 25 cameras each.
        const std::uint64_t g = std::min<std::uint64_t>(100, (n + 19) / 20);
        // Built again in each iteration since the grouping reorders the points; reusing them would
        // hand later rounds a list that is already sorted into groups.
        std::vector<network::jobs::CameraPoint> points;
        for (const auto& camera : placed.cameras) {
            const vector3d c = camera->base()->center();
            points.push_back({camera->key(), c.x, c.y, c.z});
        }
        std::vector<std::uint64_t> numbers(n);
        groupWithNthElement(points.data(), numbers.data(), n, g, 0);
        groups.assign(g, {});
        for (std::uint64_t i = 0; i < n; ++i)
            groups[numbers[i]].insert(points[i].key);
        benchmark::DoNotOptimize(groups.data());
    }
    state.counters["ns_per_camera"] =
        benchmark::Counter(static_cast<double>(state.iterations() * placed.cameras.size()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_GroupCamerasSpatially)->Arg(2500);
BENCHMARK(BM_NthElementBisection)->Arg(2500);

}  // namespace dense_join_bench
