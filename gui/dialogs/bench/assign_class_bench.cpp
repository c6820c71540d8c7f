// Opening Assign Class: the walk over the octree in step with the encoded selection that finds the
// classes of the selected points, against a flat scan of every point with a per-point selection
// bitmap (the bitmap built before timing). Both find the same classes; the selection is 10 % or
// 50 % of the leaves, whole.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "document/products/dense_cloud.h"
#include "document/products/dense_cloud_selection.h"
#include "gui/dialogs/assign_class_dialog.h"

namespace {

constexpr int kDepth = 4;  // 512 leaves

struct Scene {
    std::shared_ptr<DenseCloud> cloud = DenseCloud::create();
    std::vector<std::uint8_t> bitmap;  // one byte per point, for the flat scan
};

// Appends the pre-order encoding of the subtree with the first `selectedLeaves` leaves (in
// pre-order) taken whole: 0 none selected (nothing appended), 1 partly, 2 wholly. A wholly
// selected leaf's 0 byte is appended by its parent, which drops it when the parent is whole too.
int encode(int level, std::uint64_t& leaf, std::uint64_t selectedLeaves, std::vector<std::uint8_t>& out) {
    if (level == kDepth - 1)
        return leaf++ < selectedLeaves ? 2 : 0;
    const std::size_t at = out.size();
    out.push_back(0);
    std::uint8_t mask = 0;
    bool all = true;
    for (int c = 0; c < 8; ++c) {
        const int state = encode(level + 1, leaf, selectedLeaves, out);
        if (state == 2 && level + 1 == kDepth - 1)
            out.push_back(0);
        if (state != 0)
            mask |= std::uint8_t(1u << c);
        all = all && state == 2;
    }
    if (mask == 0) {
        out.resize(at);
        return 0;
    }
    if (all) {
        out.resize(at + 1);
        out[at] = 0;
        return 2;
    }
    out[at] = mask;
    return 1;
}

void addNodes(DenseCloud& cloud, const std::string& path, int level, std::uint64_t& next,
              std::uint64_t perLeaf) {
    if (level == kDepth - 1) {
        cloud.insertNode(path, next, perLeaf);
        next += perLeaf;
        return;
    }
    cloud.insertNode(path, next, 0);
    for (char c = 0; c < 8; ++c)
        addNodes(cloud, path + c, level + 1, next, perLeaf);
}

std::unique_ptr<Scene> makeScene(std::uint64_t points, int percent) {
    auto scene = std::make_unique<Scene>();
    DenseCloud& cloud = *scene->cloud;
    cloud.setGrid({0, 0, 0}, {1, 1, 1}, kDepth);
    const std::uint64_t leaves = 512, perLeaf = points / leaves;
    cloud.points().resize(leaves * perLeaf);
    for (std::uint64_t i = 0; i < cloud.points().size(); ++i)
        cloud.points()[i].classByte = std::uint8_t((i / 977) % 10);
    std::uint64_t next = 0;
    addNodes(cloud, "", 0, next, perLeaf);
    cloud.updatePointCount();
    const std::uint64_t selectedLeaves = leaves * std::uint64_t(percent) / 100;
    auto selection = std::make_shared<DenseCloudSelection>();
    selection->assign(cloud);
    std::uint64_t leaf = 0;
    encode(0, leaf, selectedLeaves, selection->tree);
    cloud.setSelection(selection);
    scene->bitmap.assign(cloud.points().size(), 0);
    for (std::uint64_t i = 0; i < selectedLeaves * perLeaf; ++i)
        scene->bitmap[i] = 1;  // leaves are stored in pre-order
    return scene;
}

void BM_AssignClassOctreeWalk(benchmark::State& state) {
    const std::unique_ptr<Scene> scene = makeScene(std::uint64_t(state.range(0)), int(state.range(1)));
    for (auto _ : state) {
        point_classes::ClassPresence presence{};
        if (!point_classes::selectedClasses(*scene->cloud, presence))
            state.SkipWithError("walk refused the cloud");
        benchmark::DoNotOptimize(presence);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_AssignClassFlatBitmapScan(benchmark::State& state) {
    const std::unique_ptr<Scene> scene = makeScene(std::uint64_t(state.range(0)), int(state.range(1)));
    const std::vector<DensePoint>& points = scene->cloud->points();
    for (auto _ : state) {
        point_classes::ClassPresence presence{};
        for (std::size_t i = 0; i < points.size(); ++i)
            if (scene->bitmap[i] && !points[i].removed())
                presence[points[i].classByte & kDenseClassMask] = true;
        benchmark::DoNotOptimize(presence);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

BENCHMARK(BM_AssignClassOctreeWalk)
    ->Args({100000000, 10})
    ->Args({100000000, 50})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AssignClassFlatBitmapScan)
    ->Args({100000000, 10})
    ->Args({100000000, 50})
    ->Unit(benchmark::kMillisecond);
