// The tile files of a tiled model, one thread: parsing the tile index of a tiled model file and of
// a tile archive with 10^6 nodes (bytes per second; the open time is the time of one iteration),
// decoding tile records (records per second), and TileSelector::selectCells per block of a
// 64 x 64 grid against testing every cell of the same grid with the same cameras (brute force).
// No packaged reader of these files exists, so the reference is the brute-force selection only.
// Inputs are built and encoded before timing; the index size line the reader prints goes to a
// discarding buffer.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <random>
#include <sstream>
#include <streambuf>

#include "document/products/mesh_model.h"
#include "document/records/camera.h"
#include "exports/tile_selector.h"
#include "exports/tiled_model/tile_archive_index.h"
#include "exports/tiled_model/tile_grid.h"
#include "exports/tiled_model_file.h"
#include "formats/mesh/tile_obj_stl_test_models.h"
#include "formats/mesh/tls_tile_reader.h"
#include "formats/mesh/tls_tile_writer.h"
#include "processing/dense/testing/rendered_scene.h"

namespace {

// No put area is set, so written characters arrive at overflow and are dropped there. Returning c,
// which for a real character is not the end-of-file value, counts as success and keeps std::cout
// out of a failed state.
class DiscardBuffer : public std::streambuf {
protected:
    int overflow(int c) override { return c; }
};

// Pre-order masks of a random octree of 9 levels, each slot filled with probability 3/4 while
// fewer than `count` masks exist: about 10^6 nodes.
void growTree(std::mt19937& rng, int depth, size_t count, std::vector<uint8_t>& masks) {
    uint8_t mask = 0;
    // At depth 8, or once count masks exist, the mask stays 0 and the node is a leaf. Children
    // already promised by an ancestor's mask still get their own entry, so the list can run past
    // count: by up to 8 children of a depth 7 node plus 7 pending children of each of its 7
    // ancestors, 57 in all, within the 64 spare entries bigTree reserves.
    if (depth < 8 && masks.size() < count)
        for (int i = 0; i < 8; ++i)
            if (rng() % 4 < 3)
                mask = static_cast<uint8_t>(mask | (1u << i));
    // The mask is stored before the recursion, which makes the list pre-order: a parent, then the
    // whole subtree of each filled slot from 0 to 7.
    masks.push_back(mask);
    for (int i = 0; i < 8; ++i)
        if (mask & (1u << i))
            growTree(rng, depth + 1, count, masks);
}

TileTree bigTree(size_t count) {
    std::vector<uint8_t> masks;
    masks.reserve(count + 64);
    // The fixed seed gives the same tree on each run and in both parse benchmarks, so their
    // figures stay comparable.
    std::mt19937 rng(3);
    growTree(rng, 0, count, masks);
    TileTree tree;
    if (!tree.rebuildNodes(masks))
        std::abort();
    tree.levelCount = 12;
    tree.tileSizePixels = 256;
    tree.tileSize = {1, 1, 1};
    tree.offsets.assign(tree.nodes.size(), 16);
    tree.sizes.assign(tree.nodes.size(), 0);
    // A non-empty counts array makes writeArchiveIndex add its second array. With 1 per node the
    // sum equals the node count, exactly the file limit BM_ArchiveIndexParse passes.
    tree.counts.assign(tree.nodes.size(), 1);
    return tree;
}

void BM_TileIndexParse(benchmark::State& state) {
    const TileTree tree = bigTree(1000000);
    std::stringstream file(std::ios::in | std::ios::out | std::ios::binary);
    TileStreamWriter writer(file);
    writer.writeHeader();
    writer.writeIndex(tree);
    const std::string bytes = file.str();
    DiscardBuffer discard;
    // discard is local while std::cout outlives this function, so the old buffer has to be put
    // back before returning; otherwise std::cout would point to a destroyed object.
    std::streambuf* saved = std::cout.rdbuf(&discard);
    for (auto _ : state) {
        // Each iteration needs a fresh stream at position 0. Constructing it copies the bytes, so
        // that copy is part of the measured time.
        std::istringstream in(bytes);
        TileTree back;
        benchmark::DoNotOptimize(readTileIndex(in, back));
    }
    std::cout.rdbuf(saved);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
    state.counters["nodes"] = static_cast<double>(tree.nodes.size());
}
BENCHMARK(BM_TileIndexParse)->Unit(benchmark::kMillisecond);

void BM_ArchiveIndexParse(benchmark::State& state) {
    const TileTree tree = bigTree(1000000);
    std::ostringstream out(std::ios::binary);
    writeArchiveIndex(tree, out);
    const std::string bytes = out.str();
    for (auto _ : state) {
        std::istringstream in(bytes);
        TileTree back;
        benchmark::DoNotOptimize(readArchiveIndex(back, in, tree.nodes.size()));  // one file per tile
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_ArchiveIndexParse)->Unit(benchmark::kMillisecond);

void BM_TileRecordDecode(benchmark::State& state) {
    auto model = mesh_file_test::cube(true, [](int side) { return side % 2; });
    MeshWriterTLS writer;
    writer.uv = true;
    std::ostringstream out(std::ios::binary);
    writeTlsTile(writer, *model, out, nullptr);
    const std::string record = out.str();
    MeshReaderTLS reader;
    for (auto _ : state) {
        std::istringstream in(record);
        // The reader is reused, but the stream and the model are new in each iteration, so their
        // construction is timed with the decoding.
        const auto back = MeshModel::create();
        benchmark::DoNotOptimize(readTlsTile(reader, *back, in, nullptr));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_TileRecordDecode);

// The cameras, the selector and the cell boxes shared by both selection benchmarks. The cells form
// one flat layer, 0.1 thick, spanning -8 to 8 in x and y, each 0.25 wide.
struct SelectorFixture {
    dense_testing::RenderedScene scene;
    TileSelector selector;
    std::vector<box3d> boxes;
    static constexpr uint64_t n = 64;
    std::string dir;
    ~SelectorFixture() {
        // The error_code overload reports a failed removal without throwing a filesystem error,
        // which would end the process if it left a destructor.
        std::error_code error;
        std::filesystem::remove_all(dir, error);
    }
    SelectorFixture() {
        dense_testing::SceneSettings s;
        s.width = 64;
        s.height = 48;
        // mkdtemp overwrites the X characters in place, so the template must be a writable array,
        // not a pointer to a literal.
        char folder[] = "/tmp/tile_files_bench_XXXXXX";
        if (!mkdtemp(folder))
            std::abort();
        dir = folder;
        scene = dense_testing::renderScene(s, dir);
        selector.init(n, n, 1);
        for (uint64_t y = 0; y < n; ++y)
            for (uint64_t x = 0; x < n; ++x) {
                // 16.0 comes first to keep the arithmetic in double; an integer x / n would be 0
                // for each cell. Cell 28 starts at -8 + 16 * 28 / 64 = -1 and ends at -0.75.
                const double x0 = -8 + 16.0 * x / n, y0 = -8 + 16.0 * y / n;
                const box3d b{{x0, y0, 0}, {x0 + 16.0 / n, y0 + 16.0 / n, 0.1}};
                // x runs fastest, so cell (x, y) lands at x + n * y, the index the brute-force
                // benchmark uses.
                boxes.push_back(b);
                selector.setCellBox(x, y, 0, b);
            }
        selector.finish(WorldTransform());
    }
};

// Built on the first call, before the timed loop of whichever selection benchmark runs first, then
// shared, so the scene is rendered once.
SelectorFixture& selectorFixture() {
    static SelectorFixture f;
    return f;
}

// The middle 8 x 8 cells; the upper limits are excluded, so cells 28 to 35 cover -1 to 1 in x and
// y.
TileBlock centreBlock() {
    return TileBlock{28, 28, 0, 36, 36, 1};
}

void BM_SelectCells(benchmark::State& state) {
    SelectorFixture& f = selectorFixture();
    size_t cells = 0;
    for (auto _ : state) {
        const auto selected = f.selector.selectCells(f.scene.cameras, centreBlock());
        // The last iteration's count becomes the counter. BM_SelectCellsBruteForce reports the
        // same one, so differing results show up in the output.
        cells = selected.size();
        benchmark::DoNotOptimize(cells);
    }
    state.counters["cells"] = static_cast<double>(cells);
}
BENCHMARK(BM_SelectCells)->Unit(benchmark::kMillisecond);

void BM_SelectCellsBruteForce(benchmark::State& state) {
    SelectorFixture& f = selectorFixture();
    const TileBlock block = centreBlock();
    size_t cells = 0;
    for (auto _ : state) {
        std::set<TileSelector::CellKey> selected;
        for (uint64_t y = 0; y < SelectorFixture::n; ++y)
            for (uint64_t x = 0; x < SelectorFixture::n; ++x) {
                const box3d& b = f.boxes[x + SelectorFixture::n * y];
                const bool inBlock =
                    static_cast<int32_t>(x) >= block.x0 && static_cast<int32_t>(x) < block.x1 &&
                    static_cast<int32_t>(y) >= block.y0 && static_cast<int32_t>(y) < block.y1;
                // Cells of the block itself are selected without asking a camera.
                bool seen = inBlock;
                if (!seen) {
                    // The region is made once per cell, not per camera, and the search stops at
                    // the first camera that sees it; a cell no camera sees costs the full loop.
                    const Region region = f.selector.cellRegion(b);
                    for (const auto& camera : f.scene.cameras)
                        if (camera->base()->seesRegion(region)) {
                            seen = true;
                            break;
                        }
                }
                if (seen)
                    selected.insert({x, y, 0});
            }
        cells = selected.size();
        benchmark::DoNotOptimize(cells);
    }
    state.counters["cells"] = static_cast<double>(cells);
}
BENCHMARK(BM_SelectCellsBruteForce)->Unit(benchmark::kMillisecond);

}  // namespace
