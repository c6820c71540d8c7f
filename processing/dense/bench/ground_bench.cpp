// Ground classification against PCL's ProgressiveMorphologicalFilter on one synthetic scene: hilly
// terrain every 0.25 m with box buildings 6 m high (roofs only) and covered points 5 m below the
// terrain. Both run on one thread (PCL's filter has no parallel path) over the same points, the
// leaf points of the dense cloud. The counters give points per second and the share of points
// each method labels right (terrain ground, roofs and low points not) and the share on which
// both agree. PCL gets the settings of its ground-filter example (cell 1 m, window up to 20
// cells, slope 1, initial distance 0.5 m, largest distance 3 m); ours its defaults with 10 m
// seed cells. Arguments: the side of the square scene in metres, and 1 to add the low points (the
// morphological filter has no defence against them: an opening pulls the surface down to them).

#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>
#include <cstdint>
#include <iostream>
#include <memory>
#include <sstream>
#include <vector>

#include <pcl/point_cloud.h>
#include <pcl/point_types.h>
#include <pcl/segmentation/progressive_morphological_filter.h>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/photos/metadata.h"
#include "document/products/dense_cloud.h"
#include "processing/dense/ground_classifier.h"

namespace {

enum Kind : std::uint8_t { Terrain, Roof, Noise };

struct Scene {
    std::shared_ptr<Chunk> chunk;
    std::shared_ptr<DenseCloud> cloud;
    std::vector<std::uint8_t> classes;  // the cloud's class bytes as built
    std::vector<std::uint64_t> leafIndex;
    std::vector<Kind> leafKind;
    pcl::PointCloud<pcl::PointXYZ>::Ptr pclCloud{new pcl::PointCloud<pcl::PointXYZ>};
};

double hills(double x, double y) {
    return 2.0 * std::sin(x / 15.0) * std::cos(y / 20.0) + 0.03 * y;
}

bool underRoof(double x, double y) {
    const double fx = std::fmod(x, 40.0), fy = std::fmod(y, 40.0);
    return fx >= 10 && fx <= 22 && fy >= 12 && fy <= 24;
}

Scene makeScene(double side, bool lowPoints) {
    std::vector<DenseInputPoint> input;
    box3d box = box3d::empty();
    auto add = [&](double x, double y, double z, Kind kind) {
        DenseInputPoint q;
        q.x = float(x);
        q.y = float(y);
        q.z = float(z);
        q.red = kind;
        q.classByte = 1;
        input.push_back(q);
        extendBox(box, vector3d(q.x, q.y, q.z));
    };
    const int n = int(side / 0.25);
    for (int i = 0; i <= n; ++i)
        for (int j = 0; j <= n; ++j) {
            const double x = 0.25 * j, y = 0.25 * i;
            if (underRoof(x, y))
                add(x, y, hills(x, y) + 6.0, Roof);
            else
                add(x, y, hills(x, y), Terrain);
        }
    for (double x = 4.1; lowPoints && x < side - 4; x += 7.3)
        for (double y = 3.7; y < side - 4; y += 6.1)
            if (!underRoof(x, y))
                add(x, y, hills(x, y) - 5.0, Noise);
    Scene scene;
    scene.cloud = DenseCloud::create();
    scene.cloud->reset(box, 0.05);
    scene.cloud->buildFrom(input, true);
    scene.cloud->meta()->setValue("dense_cloud/resolution", "0.25");
    scene.chunk = Chunk::create();
    scene.chunk->addFrame()->setDenseCloud(scene.cloud);
    for (const DensePoint& p : scene.cloud->points())
        scene.classes.push_back(p.classByte);
    for (DenseCloudIterator it(*scene.cloud); it.valid(); it.next()) {
        const DenseNode& node = scene.cloud->nodes()[std::size_t(it.node())];
        if (!node.isLeaf())
            continue;
        for (std::uint64_t i = 0; i < it.pointCount(); ++i) {
            if (it.points()[i].removed())
                continue;
            const vector3d p = it.point(i);
            scene.leafIndex.push_back(node.first + i);
            scene.leafKind.push_back(Kind(it.points()[i].red));
            scene.pclCloud->push_back(pcl::PointXYZ(float(p.x), float(p.y), float(p.z)));
        }
    }
    return scene;
}

const Scene& scene(const benchmark::State& state) {
    static std::unique_ptr<Scene> cached;
    static std::int64_t cachedKey = -1;
    const std::int64_t key = state.range(0) * 2 + state.range(1);
    if (!cached || cachedKey != key) {
        cached = std::make_unique<Scene>(makeScene(double(state.range(0)), state.range(1) != 0));
        cachedKey = key;
    }
    return *cached;
}

// Ground flags of our classifier over the leaf points.
std::vector<std::uint8_t> classifyOurs(const Scene& s) {
    for (std::size_t i = 0; i < s.classes.size(); ++i)
        s.cloud->points()[i].classByte = s.classes[i];
    GroundClassifier classifier;
    classifier.cellSize = 10;
    std::ostringstream quiet;
    std::streambuf* old = std::cout.rdbuf(quiet.rdbuf());
    classifyGroundPoints(classifier, s.cloud.get(), nullptr);
    std::cout.rdbuf(old);
    std::vector<std::uint8_t> ground(s.leafIndex.size());
    for (std::size_t k = 0; k < s.leafIndex.size(); ++k)
        ground[k] = (s.cloud->points()[s.leafIndex[k]].classByte & kDenseClassMask) == 2;
    return ground;
}

std::vector<std::uint8_t> classifyPcl(const Scene& s) {
    pcl::ProgressiveMorphologicalFilter<pcl::PointXYZ> filter;
    filter.setInputCloud(s.pclCloud);
    filter.setCellSize(1.0f);
    filter.setMaxWindowSize(20);
    filter.setSlope(1.0f);
    filter.setInitialDistance(0.5f);
    filter.setMaxDistance(3.0f);
    pcl::Indices indices;
    filter.extract(indices);
    std::vector<std::uint8_t> ground(s.leafIndex.size(), 0);
    for (const auto i : indices)
        ground[std::size_t(i)] = 1;
    return ground;
}

double rightShare(const Scene& s, const std::vector<std::uint8_t>& ground) {
    std::size_t right = 0;
    for (std::size_t k = 0; k < ground.size(); ++k)
        right += (ground[k] != 0) == (s.leafKind[k] == Terrain);
    return double(right) / double(ground.size());
}

void BM_GroundClassification(benchmark::State& state) {
    const Scene& s = scene(state);
    const int threads = omp_get_max_threads();
    omp_set_num_threads(1);
    std::vector<std::uint8_t> ground;
    for (auto _ : state)
        ground = classifyOurs(s);
    omp_set_num_threads(threads);
    const std::vector<std::uint8_t> peer = classifyPcl(s);
    std::size_t agree = 0;
    for (std::size_t k = 0; k < ground.size(); ++k)
        agree += ground[k] == peer[k];
    state.counters["points/s"] = benchmark::Counter(double(s.leafIndex.size()) * double(state.iterations()),
                                                    benchmark::Counter::kIsRate);
    state.counters["right"] = rightShare(s, ground);
    state.counters["agreement"] = double(agree) / double(ground.size());
}

void BM_PclProgressiveMorphologicalFilter(benchmark::State& state) {
    const Scene& s = scene(state);
    std::vector<std::uint8_t> ground;
    for (auto _ : state)
        ground = classifyPcl(s);
    state.counters["points/s"] = benchmark::Counter(double(s.leafIndex.size()) * double(state.iterations()),
                                                    benchmark::Counter::kIsRate);
    state.counters["right"] = rightShare(s, ground);
}

}  // namespace

BENCHMARK(BM_GroundClassification)->ArgsProduct({{100, 200}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PclProgressiveMorphologicalFilter)
    ->ArgsProduct({{100, 200}, {0, 1}})
    ->Unit(benchmark::kMillisecond);
