// Descriptor matching of 40,000 query keypoints against 40,000 indexed ones, side by side with
// FLANN's randomised kd-trees at the two budgets of photo matching: 8 trees with 64 checks, and
// one tree with 200 checks (our single balanced tree; FLANN's one randomised tree). Both sides
// index each keypoint class separately with the same trees and checks, find two neighbours and
// apply the ratio test 0.49 on squared distances.
//
// The descriptors are real: our blob detector and descriptor on eight photos of the monstree set
// (four indexed, four queried; two photos give about 25,000 keypoints, short of the count).
// Counters: "queries/s"; "recall", the share of the exact matches (exhaustive search with the same
// ratio test) that a side finds; "agreement", the share of queries whose answer, match or none,
// equals the exact one. Build time is measured apart. FLANN builds on one thread, so its build is
// compared at one thread.

#include <benchmark/benchmark.h>
#include <omp.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <flann/flann.hpp>

#include "foundation/image.h"
#include "foundation/imageio/image_io.h"
#include "numerics/random.h"
#include "processing/features/descriptor_index.h"
#include "processing/features/gradient_grid.h"
#include "processing/features/log_detector.h"
#include "processing/features/single_tree_index.h"

namespace {

constexpr std::uint64_t kCount = 40000;
constexpr float kRatio = 0.49f;
const char* const kPhotos = LUMAK_MONSTREE;

// Keypoints with descriptors of the named photos, in file order, cut to kCount and grouped by
// class.
void describePhotos(const std::vector<std::string>& names, FeatureSet& out) {
    out.clear();
    for (const std::string& name : names) {
        std::ifstream file(std::string(kPhotos) + "/" + name, std::ios::binary);
        std::unique_ptr<image<float>> photo(
            loadImage<float>(file, 0, ChannelLayout::fromPreset(ChannelLayout::Intensity)));
        if (!photo)
            throw std::runtime_error("cannot read " + name);
        std::vector<float> values(photo->width * photo->height);
        for (std::uint64_t y = 0; y < photo->height; ++y)
            for (std::uint64_t x = 0; x < photo->width; ++x)
                values[y * photo->width + x] = photo->row(y)[x] * 255.0f;
        LoG log(1, 6, 3, 1.6, 0.0f, 10);
        GradientGrid grid(4, 8);
        FeatureSet found;
        log.detect(values.data(), static_cast<std::ptrdiff_t>(photo->width), photo->width, photo->height,
                   found);
        grid.describe(log.pyramid(), found, found);
        out.appendSet(found);
    }
    out.resize(std::min(out.size(), kCount), out.descriptorSize());
    out.sortByClass();
}

struct Data {
    FeatureSet indexed, query;
    std::vector<std::int32_t> exact;
    std::size_t exactMatches = 0;
};

const Data& data() {
    static Data* d = [] {
        auto* d = new Data;
        describePhotos({"IMG_1025.JPG", "IMG_1028.JPG", "IMG_1036.JPG", "IMG_1038.JPG"}, d->indexed);
        describePhotos({"IMG_1027.JPG", "IMG_1029.JPG", "IMG_1037.JPG", "IMG_1040.JPG"}, d->query);
        if (d->indexed.size() < kCount || d->query.size() < kCount)
            throw std::runtime_error("the photos give fewer keypoints than the benchmark's count");
        // A single tree whose budget covers every point searches exhaustively.
        SingleTreeIndex exact;
        exact.setChecks(static_cast<int>(kCount));
        exact.build(d->indexed, true);
        d->exact.resize(d->query.size());
        exact.match(d->query, d->exact.data(), true);
        d->exactMatches = static_cast<std::size_t>(
            std::count_if(d->exact.begin(), d->exact.end(), [](std::int32_t m) { return m >= 0; }));
        return d;
    }();
    return *d;
}

int threadsOf(std::int64_t arg) {
    return arg == 0 ? omp_get_num_procs() : static_cast<int>(arg);
}

void report(benchmark::State& state, const std::vector<std::int32_t>& out) {
    const Data& d = data();
    std::size_t found = 0, same = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        same += out[i] == d.exact[i];
        found += d.exact[i] >= 0 && out[i] == d.exact[i];
    }
    state.counters["queries/s"] =
        benchmark::Counter(static_cast<double>(out.size() * state.iterations()), benchmark::Counter::kIsRate);
    state.counters["recall"] = static_cast<double>(found) / static_cast<double>(d.exactMatches);
    state.counters["agreement"] = static_cast<double>(same) / static_cast<double>(out.size());
    state.counters["indexed"] = static_cast<double>(d.indexed.size());
    state.counters["queries"] = static_cast<double>(out.size());
}

// FLANN indexes per class over the same class runs as ours.
struct FlannIndexes {
    std::vector<std::unique_ptr<flann::Index<flann::L2<float>>>> perClass;
    std::vector<std::int32_t> start;

    void build(const FeatureSet& set, int trees) {
        perClass.clear();
        start.clear();
        const Keypoint* k = set.keypoints();
        const std::size_t d = set.descriptorSize();
        for (std::size_t i = 0; i < set.size();) {
            std::size_t j = i;
            while (j < set.size() && k[j].classId == k[i].classId)
                ++j;
            const auto c = static_cast<std::size_t>(k[i].classId);
            if (perClass.size() <= c) {
                perClass.resize(c + 1);
                start.resize(c + 1, 0);
            }
            flann::Matrix<float> points(const_cast<float*>(set.descriptors()) + i * d, j - i, d);
            perClass[c] =
                std::make_unique<flann::Index<flann::L2<float>>>(points, flann::KDTreeIndexParams(trees));
            perClass[c]->buildIndex();
            start[c] = static_cast<std::int32_t>(i);
            i = j;
        }
    }

    // Two neighbours per query of each class, then the ratio test.
    void match(const FeatureSet& query, std::vector<std::int32_t>& out, int checks, int threads) {
        const std::size_t d = query.descriptorSize();
        const Keypoint* k = query.keypoints();
        out.assign(query.size(), -1);
        flann::SearchParams params(checks, 0.0f, true);
        params.cores = threads;
        for (std::size_t i = 0; i < query.size();) {
            std::size_t j = i;
            while (j < query.size() && k[j].classId == k[i].classId)
                ++j;
            const auto c = static_cast<std::size_t>(k[i].classId);
            if (c < perClass.size() && perClass[c]) {
                flann::Matrix<float> q(const_cast<float*>(query.descriptors()) + i * d, j - i, d);
                indices.resize((j - i) * 2);
                distances.resize((j - i) * 2);
                flann::Matrix<size_t> idx(indices.data(), j - i, 2);
                flann::Matrix<float> dist(distances.data(), j - i, 2);
                perClass[c]->knnSearch(q, idx, dist, 2, params);
                for (std::size_t r = 0; r < j - i; ++r)
                    if (dist[r][1] > 0 && dist[r][0] < kRatio * dist[r][1])
                        out[i + r] = start[c] + static_cast<std::int32_t>(idx[r][0]);
            }
            i = j;
        }
    }

    std::vector<size_t> indices;
    std::vector<float> distances;
};

// Arguments: trees (0 = our single tree), threads.
void BM_OurBuild(benchmark::State& state) {
    const Data& d = data();
    omp_set_num_threads(threadsOf(state.range(1)));
    for (auto _ : state) {
        if (state.range(0) == 0) {
            SingleTreeIndex index;
            index.build(d.indexed, true);
            benchmark::DoNotOptimize(index.classCount());
        } else {
            DescriptorIndex index;
            index.setTreeCount(static_cast<int>(state.range(0)));
            index.build(d.indexed, true);
            benchmark::DoNotOptimize(index.classCount());
        }
    }
}

void BM_FlannBuild(benchmark::State& state) {
    const Data& d = data();
    for (auto _ : state) {
        FlannIndexes index;
        index.build(d.indexed, static_cast<int>(std::max<std::int64_t>(1, state.range(0))));
        benchmark::DoNotOptimize(index.perClass.size());
    }
}

// Arguments: trees (0 = our single tree), checks, threads.
void BM_OurMatch(benchmark::State& state) {
    const Data& d = data();
    omp_set_num_threads(threadsOf(state.range(2)));
    std::vector<std::int32_t> out(d.query.size());
    DescriptorIndex forest;
    SingleTreeIndex tree;
    const bool single = state.range(0) == 0;
    if (single) {
        tree.setChecks(static_cast<int>(state.range(1)));
        tree.build(d.indexed, true);
    } else {
        forest.setTreeCount(static_cast<int>(state.range(0)));
        forest.setChecks(static_cast<int>(state.range(1)));
        // The same trees on every call, whatever ran before.
        const ScopedRandom15 draws(1);
        forest.build(d.indexed, true);
    }
    auto run = [&] {
        single ? tree.match(d.query, out.data(), true) : forest.match(d.query, out.data(), true);
    };
    run();
    for (auto _ : state)
        run();
    report(state, out);
}

void BM_FlannMatch(benchmark::State& state) {
    const Data& d = data();
    std::vector<std::int32_t> out(d.query.size());
    FlannIndexes index;
    index.build(d.indexed, static_cast<int>(std::max<std::int64_t>(1, state.range(0))));
    const int threads = threadsOf(state.range(2));
    index.match(d.query, out, static_cast<int>(state.range(1)), threads);
    for (auto _ : state)
        index.match(d.query, out, static_cast<int>(state.range(1)), threads);
    report(state, out);
}

void buildArgs(benchmark::internal::Benchmark* b) {
    b->ArgNames({"trees", "threads"});
    for (int trees : {8, 0})
        for (int threads : {1, 0})
            b->Args({trees, threads});
    b->UseRealTime()->Unit(benchmark::kMillisecond);
}

void flannBuildArgs(benchmark::internal::Benchmark* b) {
    b->ArgNames({"trees"});
    b->Arg(8)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);
}

void matchArgs(benchmark::internal::Benchmark* b) {
    b->ArgNames({"trees", "checks", "threads"});
    for (int threads : {1, 0}) {
        b->Args({8, 64, threads});
        b->Args({0, 200, threads});
    }
    b->UseRealTime()->Unit(benchmark::kMillisecond);
}

void flannMatchArgs(benchmark::internal::Benchmark* b) {
    b->ArgNames({"trees", "checks", "threads"});
    for (int threads : {1, 0}) {
        b->Args({8, 64, threads});
        b->Args({1, 200, threads});
    }
    b->UseRealTime()->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(BM_OurBuild)->Apply(buildArgs);
BENCHMARK(BM_FlannBuild)->Apply(flannBuildArgs);
BENCHMARK(BM_OurMatch)->Apply(matchArgs);
BENCHMARK(BM_FlannMatch)->Apply(flannMatchArgs);
