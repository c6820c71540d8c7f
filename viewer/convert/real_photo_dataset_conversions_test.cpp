// The dense cloud of the monstree photos exported as an octree point file, split into two files
// of half the points each and merged back: the merged file opens as a dataset and holds every
// point within one step. The monstree tiled model goes into a tile archive and back, and the
// result opens as a tiled model dataset with the source's tiles.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <osg/Geode>
#include <osg/Geometry>

#include "document/chunk.h"
#include "document/products/oc3_file.h"
#include "exports/export_tasks.h"
#include "exports/real_photo_chain_test_util.h"
#include "tasks/photo_matcher/monstree_test_chunk.h"
#include "viewer/convert/archive_converter.h"
#include "viewer/convert/dense_cloud_merge.h"
#include "viewer/convert/tiles_converter.h"
#include "viewer/datasets/dataset_oc3.h"
#include "viewer/datasets/dataset_tls.h"

namespace {

// A child slot holds a node index, and a negative value means no child there. One slot at zero or
// above makes the node an inner one.
bool isLeaf(const DenseOctreeNode& node) {
    for (int32_t child : node.children)
        if (child >= 0)
            return false;
    return true;
}

// The leaf points of a file in world coordinates, the finest step and the file's transform.
std::vector<vector3d> leafPoints(const std::string& path, double* step = nullptr,
                                 matrix4d* transform = nullptr) {
    // Opening is checked with EXPECT, so a file that does not open marks the test failed while the
    // function still returns a list.
    DenseOctree octree;
    EXPECT_TRUE(octree.open(path)) << path;
    if (transform)
        *transform = octree.transform;
    std::vector<vector3d> world;
    NodePoints points;
    // Only leaves are collected: writeHalf copies inner nodes whole into both halves, so counting
    // their points as well would spoil the comparison by number.
    for (size_t i = 0; i < octree.nodes.size(); ++i) {
        if (!isLeaf(octree.nodes[i]))
            continue;
        EXPECT_TRUE(octree.readNode(int32_t(i), points)) << i;
        // The largest cell edge over the leaves and axes read so far. The old value takes part in
        // the maximum, so the caller has to start it at a low number such as 0; cells of 0.5, 0.25
        // and 0.25 then give 0.5.
        if (step)
            *step = std::max({*step, points.cellSize.x, points.cellSize.y, points.cellSize.z});
        for (size_t j = 0; j < points.classes.size(); ++j) {
            // A class byte with its top bit set turns negative as int8_t, for instance 130 becomes
            // -126, and such a point is left out of the list.
            if (int8_t(points.classes[j]) < 0)
                continue;
            // Positions are stored as counts of cells from the node's minimum: a minimum of 10, a
            // cell of 0.5 and a stored 3 give 11.5.
            const vector3d local(points.minimum.x + points.positions[3 * j] * points.cellSize.x,
                                 points.minimum.y + points.positions[3 * j + 1] * points.cellSize.y,
                                 points.minimum.z + points.positions[3 * j + 2] * points.cellSize.z);
            world.push_back(transformPointProjective(octree.transform, local));
        }
    }
    return world;
}

// The file's tree with every leaf keeping the points of one parity (0 even, 1 odd).
bool writeHalf(const std::string& source, const std::string& target, int parity) {
    DenseOctree in;
    if (!in.open(source))
        return false;
    // The copy keeps the node numbering, so the child links stay valid as they are; just the
    // offsets and sizes of the records have to be worked out anew.
    DenseOctree out;
    out.nodes = in.nodes;
    out.origin = in.origin;
    out.rootExtent = in.rootExtent;
    out.storedDepth = in.storedDepth;
    out.bounds = in.bounds;
    out.transform = in.transform;
    out.crs = in.crs;
    out.offsets.assign(in.nodes.size(), 0);
    out.sizes.assign(in.nodes.size(), 0);
    std::ofstream file(target, std::ios::binary | std::ios::trunc);
    // The header goes first and the octree last, because the octree carries the offsets and sizes
    // that are known once the nodes are written.
    if (!writeOc3Header(file))
        return false;
    NodePoints p;
    for (size_t i = 0; i < in.nodes.size(); ++i) {
        if (!in.readNode(int32_t(i), p))
            return false;
        NodePoints keep;
        for (size_t j = 0; j < p.classes.size(); ++j) {
            // Parity goes by the position in the leaf, counting the points leafPoints would skip
            // too. A leaf of five gives points 0, 2 and 4 to the even file and 1 and 3 to the odd
            // one, so together the halves hold each leaf point exactly once. Inner nodes keep
            // everything.
            if (isLeaf(in.nodes[i]) && int(j % 2) != parity)
                continue;
            keep.positions.insert(keep.positions.end(), &p.positions[3 * j], &p.positions[3 * j] + 3);
            keep.normals.insert(keep.normals.end(), &p.normals[3 * j], &p.normals[3 * j] + 3);
            keep.colours.insert(keep.colours.end(), &p.colours[3 * j], &p.colours[3 * j] + 3);
            keep.classes.push_back(p.classes[j]);
        }
        // The record's size is the distance the write position moves: 100 before and 340 after
        // make a record of 240 bytes at offset 100. A leaf left without points still gets its
        // record.
        out.offsets[i] = uint64_t(file.tellp());
        if (!writeOc3Node(keep.positions, keep.normals, keep.colours, keep.classes, file))
            return false;
        out.sizes[i] = uint32_t(uint64_t(file.tellp()) - out.offsets[i]);
    }
    // The flush is part of the result, so bytes that were buffered and then fail to reach the disk
    // make the function return false.
    return writeOc3Octree(out, file) && file.flush();
}

// Pages, triangles per tile of a tiled model dataset.
std::vector<std::pair<size_t, size_t>> tileCounts(DatasetTLS& dataset) {
    // Entry i belongs to node i, so the lists of two datasets can be compared node by node. A tile
    // that does not load adds a pair of zeros besides the failed expectation, which keeps the
    // later entries in place.
    std::vector<std::pair<size_t, size_t>> counts;
    for (size_t i = 0; i < dataset.index().nodes.size(); ++i) {
        const osg::ref_ptr<osg::Node> node = dataset.loadTile(int(i));
        const osg::Geode* geode = node ? node->asGeode() : nullptr;
        EXPECT_NE(geode, nullptr) << i;
        size_t triangles = 0;
        // The triangles come from the first primitive set of each drawable, three indices to a
        // triangle: 36 indices count as 12.
        for (unsigned d = 0; geode && d < geode->getNumDrawables(); ++d)
            triangles += geode->getDrawable(d)->asGeometry()->getPrimitiveSet(0)->getNumIndices() / 3;
        counts.push_back({geode ? geode->getNumDrawables() : 0, triangles});
    }
    return counts;
}

}  // namespace

TEST(RealPhotoDatasetConversions, MonstreeCloudSplitAndMergedAndModelThroughAnArchive) {
    const std::vector<std::string> files = monstreePhotoPaths();
    if (files.empty())
        GTEST_SKIP() << "the 12 monstree photos were not found";
    registerExportTasks();
    std::shared_ptr<Chunk> chunk;
    // A fatal assertion inside the helper returns from the helper alone. This wrapper ends the
    // test as well, so the steps below don't run on a chunk that was not built.
    ASSERT_NO_FATAL_FAILURE(
        export_real_photo::buildMonstreeChunk(files, export_real_photo::MonstreeStage::Model, chunk));
    // The process number in the name keeps test runs going on at the same time out of each other's
    // files.
    const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                         ("viewer_conversions_real_photo_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string cloud = (folder / "monstree.oc3").string();
    TaskParams points;
    points["format"] = TypedValue::fromInt(10);
    points["path"] = TypedValue::fromString(cloud);
    ASSERT_TRUE(export_real_photo::runByName("ExportPoints", points, chunk));

    const std::vector<vector3d> expected = leafPoints(cloud);
    // With no points the search at the end would find nothing missing and pass, so a real cloud is
    // demanded first.
    ASSERT_GT(expected.size(), 1000u);
    const std::string a = (folder / "even.oc3").string(), b = (folder / "odd.oc3").string();
    ASSERT_TRUE(writeHalf(cloud, a, 0));
    ASSERT_TRUE(writeHalf(cloud, b, 1));
    auto first = std::make_shared<DatasetOC3>(), second = std::make_shared<DatasetOC3>();
    ASSERT_TRUE(first->load(a));
    ASSERT_TRUE(second->load(b));
    const std::string merged = (folder / "merged.oc3").string();
    // The merge's output is held back and shown with the assertion only if the merge fails.
    testing::internal::CaptureStdout();
    const bool ok = viewer::mergeDenseClouds(merged, {first, second}, nullptr);
    const std::string log = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ok) << log;
    auto dataset = std::make_shared<DatasetOC3>();
    ASSERT_TRUE(dataset->load(merged));
    EXPECT_NE(dataset->loadTile(0), nullptr);

    // Starts at zero because leafPoints takes the maximum with the value it is given.
    double step = 0;
    matrix4d toWorld;
    std::vector<vector3d> back = leafPoints(merged, &step, &toWorld);
    // The search below goes one way, from source to merged points, and would not notice extra
    // ones. Equal numbers rule those out.
    ASSERT_EQ(back.size(), expected.size());
    ASSERT_GT(step, 0);
    // Every source point has a merged point within one step along each axis of the merged file's
    // frame, in which its points are quantised (grid of step cells).
    const matrix4d toFrame = invertMatrix4x4(toWorld);
    for (vector3d& p : back)
        p = transformPointProjective(toFrame, p);
    // Buckets with an edge of one step spare comparing every pair: a point at most one step away
    // on each axis lies in the same cell or in one of the 26 around it.
    std::unordered_map<int64_t, std::vector<size_t>> grid;
    auto cellOf = [&](const vector3d& p, int dx, int dy, int dz) {
        // Rounding down, not towards zero, keeps the cells equally wide across the origin: with a
        // step of 0.5, -0.2 falls in cell -1 and 0.2 in cell 0.
        const int64_t x = int64_t(std::floor(p.x / step)) + dx, y = int64_t(std::floor(p.y / step)) + dy,
                      z = int64_t(std::floor(p.z / step)) + dz;
        // Different cells may share a key. That only adds candidates, since the distance is
        // checked for each of them.
        return (x * 73856093) ^ (y * 19349663) ^ (z * 83492791);
    };
    for (size_t i = 0; i < back.size(); ++i)
        grid[cellOf(back[i], 0, 0, 0)].push_back(i);
    size_t far = 0;
    for (const vector3d& world : expected) {
        const vector3d p = transformPointProjective(toFrame, world);
        bool found = false;
        for (int dx = -1; dx <= 1 && !found; ++dx)
            for (int dy = -1; dy <= 1 && !found; ++dy)
                for (int dz = -1; dz <= 1 && !found; ++dz) {
                    const auto it = grid.find(cellOf(p, dx, dy, dz));
                    if (it == grid.end())
                        continue;
                    for (size_t i : it->second) {
                        const vector3d d = back[i] - p;
                        // The largest difference along an axis decides, not the straight distance.
                        // The millionth on top lets a point exactly one step away pass despite
                        // rounding.
                        if (std::max({std::fabs(d.x), std::fabs(d.y), std::fabs(d.z)}) <= step * (1 + 1e-6)) {
                            found = true;
                            break;
                        }
                    }
                }
        far += found ? 0 : 1;
    }
    EXPECT_EQ(far, 0u) << "of " << expected.size() << " points, step " << step;

    // The tiled model through a tile archive and back.
    const std::string tls = (folder / "monstree.tls").string();
    TaskParams tiles;
    tiles["path"] = TypedValue::fromString(tls);
    ASSERT_TRUE(export_real_photo::runByName("ExportModelTiles", tiles, chunk));
    auto source = std::make_shared<DatasetTLS>();
    ASSERT_TRUE(source->load(tls));
    TilesConverter toZip;
    toZip.source = tls;
    toZip.output = (folder / "monstree.zip").string();
    // The converter writes the transform and system it is given, not those in the file, so both
    // directions get the source's own.
    toZip.transform = source->transform();
    toZip.crs = source->coordinateSystem();
    ASSERT_TRUE(toZip.toArchive(nullptr));
    ArchiveConverter toTls;
    toTls.source = toZip.output;
    toTls.output = (folder / "back.tls").string();
    toTls.transform = source->transform();
    toTls.crs = source->coordinateSystem();
    ASSERT_TRUE(toTls.toTiles(nullptr));
    auto result = std::make_shared<DatasetTLS>();
    ASSERT_TRUE(result->load(toTls.output));
    ASSERT_EQ(result->index().nodes.size(), source->index().nodes.size());
    // The default mesh format is OpenCTM, which splits a tile into one file per page. Equal counts
    // show that the way back joins those files into one tile with the same pages.
    EXPECT_EQ(tileCounts(*result), tileCounts(*source));
    for (int node = 0; node < int(source->index().nodes.size()); ++node)
        EXPECT_EQ(result->tileChildren(node), source->tileChildren(node));

    // With an error code the removal does not throw, and a folder that cannot be removed does not
    // fail the test.
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}
