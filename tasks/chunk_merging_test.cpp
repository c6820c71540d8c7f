/*
 * Builds small chunks with known transforms, merges them and compares the result with numbers
 * worked out by hand. Some helpers make chunks and put a cloud or mesh into their frame 0; others
 * create a merged chunk that takes the first source's transform, run the merge and peek at frame
 * 0. The first source therefore arrives unmoved, and the others are placed relative to it. A null
 * result from the merging helpers means that the merge set no product, which several tests rely
 * on.
 */
#include "tasks/chunk_merging.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/photos/file_utils.h"
#include "document/photos/metadata.h"
#include "document/products/dense_cloud.h"
#include "document/products/mesh_model.h"
#include "document/products/texture.h"
#include "document/records/chunk_transform.h"
#include "document/records/frame_base.h"

namespace {

// A chunk with one frame and a transform of the given scale and translation (all three parts set
// unless `complete` is false, which leaves the scale unset).
std::shared_ptr<Chunk> chunkWith(double scale, vector3d translation, bool complete = true) {
    auto chunk = Chunk::create();
    chunk->addFrame();
    ChunkTransform t;
    t.storedScale = scale;
    t.storedTranslation = translation;
    // Rotation counts as set while its stored value stays at the ChunkTransform default, so the
    // tests vary only scale and translation.
    t.translationSet = t.rotationSet = true;
    t.scaleSet = complete;
    chunk->setTransform(t);
    return chunk;
}

// n points on a line from `from` with step 0.01 along x (the clouds' resolution), normal +z, the
// class byte given.
std::vector<DenseInputPoint> line(std::size_t n, vector3d from = {0, 0, 0}, uint8_t classByte = 1) {
    std::vector<DenseInputPoint> points(n);
    for (std::size_t i = 0; i < n; ++i) {
        points[i].x = static_cast<float>(from.x + 0.01 * static_cast<double>(i));
        points[i].y = static_cast<float>(from.y);
        points[i].z = static_cast<float>(from.z);
        points[i].nz = 1;
        points[i].red = 200;
        points[i].classByte = classByte;
    }
    return points;
}

// A dense cloud of the points in frame 0 of the chunk, with the metadata entries (an empty value
// leaves the key out).
std::shared_ptr<DenseCloud> addCloud(const std::shared_ptr<Chunk>& chunk,
                                     const std::vector<DenseInputPoint>& points,
                                     const std::string& resolution, const std::string& downscale = "") {
    auto cloud = DenseCloud::create();
    box3d box = box3d::empty();
    for (const DenseInputPoint& p : points)
        expandBoundingBox(box, box3d{{p.x, p.y, p.z}, {p.x, p.y, p.z}});
    // The cell of 0.001 is far finer than the 0.01 spacing of the test points, so neighbours do
    // not share a cell in the source cloud.
    cloud->reset(box, 0.001);
    cloud->buildFrom(points, true);
    if (!resolution.empty())
        cloud->meta()->setValue("dense_cloud/resolution", resolution);
    if (!downscale.empty())
        cloud->meta()->setValue("dense_cloud/depth_downscale", downscale);
    chunk->frameAt(0)->setDenseCloud(cloud);
    return cloud;
}

struct LivePoint {
    vector3d position;
    DensePoint point;
};

// Takes every point the iterator gives without testing the removed bit, so a removed point that
// slipped through the merge would show up in the count.
std::vector<LivePoint> livePoints(const DenseCloud& cloud) {
    std::vector<LivePoint> out;
    for (DenseCloudIterator it = cloud.beginNodes(-1); it.valid(); it.nextAtLevel(-1)) {
        for (uint64_t i = 0; i < it.pointCount(); ++i)
            out.push_back({it.point(i), it.points()[i]});
    }
    return out;
}

// Needs at least one source, since the first lends its transform to the merged chunk. When batches
// is given, the size of each flushed batch is appended to it in order.
std::shared_ptr<DenseCloud> mergedCloud(const std::vector<std::shared_ptr<Chunk>>& sources,
                                        std::vector<std::size_t>* batches = nullptr,
                                        std::size_t batch = kDenseMergeBatch) {
    auto merged = Chunk::create();
    merged->addFrame();
    merged->setTransform(sources.front()->frameBase()->transform());
    mergeDenseClouds(merged, nullptr, sources, 0, batch, [&](std::size_t n) {
        if (batches)
            batches->push_back(n);
    });
    return merged->frameAt(0)->peekDenseCloud();
}

}  // namespace

// The weighted sum is 1000 * 0.01 + 3000 * 0.02 = 70 over 4000 points, so 0.0175, and a quarter of
// that is the cell size. The second line lies at y = 1, far from the first, so no points of the
// two meet in a cell and all 4000 stay.
TEST(DenseCloudMerging, ResolutionIsThePointWeightedMeanAndSetsTheCellSize) {
    auto a = chunkWith(1, {0, 0, 0});
    auto b = chunkWith(1, {0, 0, 0});
    addCloud(a, line(1000), "0.01");
    addCloud(b, line(3000, {0, 1, 0}), "0.02");
    const auto merged = mergedCloud({a, b});
    ASSERT_TRUE(merged);
    EXPECT_DOUBLE_EQ(parseDouble(merged->meta()->value("dense_cloud/resolution", "")), 0.0175);
    EXPECT_DOUBLE_EQ(merged->cellSize().x, 0.004375);
    EXPECT_EQ(merged->pointCount(), 4000u);
}

TEST(DenseCloudMerging, DownscaleIsKeptOnlyWhenAllCloudsAgree) {
    struct Case {
        const char* a;
        const char* b;
        const char* expected;  // empty: no key
    };
    // An empty string makes addCloud leave the key out, so the third case checks that a missing
    // value counts against agreement rather than being ignored.
    for (const Case& c : {Case{"2", "2", "2"}, Case{"2", "4", ""}, Case{"2", "", ""}}) {
        SCOPED_TRACE(std::string(c.a) + "/" + c.b);
        auto a = chunkWith(1, {0, 0, 0});
        auto b = chunkWith(1, {0, 0, 0});
        addCloud(a, line(10), "0.01", c.a);
        addCloud(b, line(10), "0.01", c.b);
        const auto merged = mergedCloud({a, b});
        ASSERT_TRUE(merged);
        EXPECT_EQ(merged->meta()->value("dense_cloud/depth_downscale", ""), c.expected);
        EXPECT_EQ(merged->meta()->contains("dense_cloud/depth_downscale"), *c.expected != 0);
    }
}

TEST(DenseCloudMerging, PointsArriveMappedInBatchesWithoutRemovedOnesOrTheKeptBit) {
    // A is the merged frame; B sits twice as large and shifted, so its points land at 2 p + (1, 0, 0).
    auto a = chunkWith(1, {0, 0, 0});
    auto b = chunkWith(2, {1, 0, 0});
    // 0x45 is class 5 with bit 6 set; the merge clears that bit and keeps the 5.
    addCloud(a, line(5, {0, 0, 0}, 0x45), "0.01");
    auto cloudB = addCloud(b, line(20, {0, 0, 0}, 0x45), "0.01");
    // Removed points of B never arrive.
    for (std::size_t i = 0; i < cloudB->points().size(); i += 4)
        cloudB->points()[i].classByte |= kDenseRemovedBit;
    // The count serves as B's weight in the mean, so it has to drop from 20 to 15 before the
    // merge.
    cloudB->updatePointCount();

    std::vector<std::size_t> batches;
    const auto merged = mergedCloud({a, b}, &batches, 7);
    ASSERT_TRUE(merged);
    // 5 points of A and 15 of B make 20, flushed in sevens with 6 left over. Batches run across
    // cloud borders: the first holds all of A and 2 of B.
    EXPECT_EQ(batches, (std::vector<std::size_t>{7, 7, 6}));
    const auto points = livePoints(*merged);
    ASSERT_EQ(points.size(), 20u);
    double largestX = 0;
    for (const LivePoint& p : points) {
        EXPECT_EQ(p.point.classByte, 5);
        // B's matrix doubles its normals too; 127 shows that they were brought back to unit
        // length.
        EXPECT_EQ(p.point.nz, 127);
        largestX = std::max(largestX, p.position.x);
    }
    // B's last point 0.19 maps to 1.38; the octree keeps it within a cell.
    EXPECT_NEAR(largestX, 1.38, merged->cellSize().x);
    EXPECT_DOUBLE_EQ(parseDouble(merged->meta()->value("dense_cloud/resolution", "")),
                     (5 * 0.01 + 15 * 0.02) / 20);
}

TEST(DenseCloudMerging, OverlappingPointsKeepOnePerCellAsTheProjectFileStoresThem) {
    // The same cloud twice: every point meets its twin in one cell of the merged octree, which a
    // saved project holds one point of.
    auto a = chunkWith(1, {0, 0, 0});
    auto b = chunkWith(1, {0, 0, 0});
    addCloud(a, line(10), "0.01");
    addCloud(b, line(10), "0.01");
    const auto merged = mergedCloud({a, b});
    ASSERT_TRUE(merged);
    EXPECT_EQ(merged->pointCount(), 10u);
    EXPECT_EQ(merged->keepOnePointPerCell(), 0u);
}

TEST(DenseCloudMerging, CloudsWithoutACompleteTransformOrAUsableResolutionAreLeftOut) {
    // No usable resolution anywhere: no merged cloud (and no endless octree sizing).
    for (const char* bad : {"", "0", "-0.01", "abc", "nan", "inf"}) {
        // The empty string leaves the key out, 0 and -0.01 fail the test for a positive value, and
        // nan and inf the one for a finite value.
        SCOPED_TRACE(bad);
        auto a = chunkWith(1, {0, 0, 0});
        addCloud(a, line(10), bad);
        EXPECT_FALSE(mergedCloud({a}));

        // Beside a good cloud the bad one contributes neither points nor box.
        auto b = chunkWith(1, {0, 0, 0});
        addCloud(b, line(10, {5, 5, 5}), "0.01");
        const auto merged = mergedCloud({a, b});
        ASSERT_TRUE(merged);
        EXPECT_EQ(merged->pointCount(), 10u);
        EXPECT_EQ(merged->meta()->value("dense_cloud/resolution", ""), "0.01");
        // The bad cloud starts at x = 0 and the good one at 5, so an origin near 5 shows that the
        // bad one did not widen the box.
        EXPECT_GE(merged->origin().x, 4.999);
    }
    // The merged chunk is set up by hand here, because mergedCloud would copy the incomplete
    // transform of the only source. This way the source alone lacks its scale.
    auto merged = Chunk::create();
    merged->addFrame();
    merged->setTransform(chunkWith(1, {0, 0, 0})->frameBase()->transform());
    auto scaleless = chunkWith(1, {0, 0, 0}, false);
    addCloud(scaleless, line(10), "0.01");
    mergeDenseClouds(merged, nullptr, {scaleless}, 0);
    EXPECT_FALSE(merged->frameAt(0)->peekDenseCloud());
}

// Results are compared as raw bytes, so the order of the points has to match as well as their
// values. Two clouds of 90000 points give 180000, sent as batches of 100000 and 80000.
TEST(DenseCloudMerging, MergedCloudIsBitIdenticalAtAnyThreadCount) {
    // Enough points for the octree builder to run in parallel, in two batches.
    auto a = chunkWith(1, {0, 0, 0});
    auto b = chunkWith(1.5, {0.25, 0, 0});
    std::vector<DenseInputPoint> grid;
    for (int i = 0; i < 300; ++i)
        for (int j = 0; j < 300; ++j) {
            DenseInputPoint p;
            p.x = 0.01f * static_cast<float>(i);
            p.y = 0.01f * static_cast<float>(j);
            p.z = 0.001f * static_cast<float>((i * 7 + j * 3) % 50);
            p.nx = 0.6f;
            p.nz = 0.8f;
            p.green = static_cast<uint8_t>(i);
            p.classByte = static_cast<uint8_t>(j % 4);
            grid.push_back(p);
        }
    addCloud(a, grid, "0.01");
    addCloud(b, grid, "0.01");
    // Saved because omp_set_num_threads stays in force for later tests.
    const int threads = omp_get_max_threads();
    std::vector<std::vector<DensePoint>> results;
    for (int n : {1, 4}) {
        omp_set_num_threads(n);
        const auto merged = mergedCloud({a, b}, nullptr, 100000);
        ASSERT_TRUE(merged);
        results.push_back(merged->points());
    }
    omp_set_num_threads(threads);
    ASSERT_EQ(results[0].size(), results[1].size());
    EXPECT_EQ(std::memcmp(results[0].data(), results[1].data(), results[0].size() * sizeof(DensePoint)), 0);
}

namespace {

// A mesh of n vertices at (i, 0, 0) and f faces (i, i + 1, i + 2) modulo n, with one UV face per
// face on the given pages (cycled) when textured.
std::shared_ptr<MeshModel> addMesh(const std::shared_ptr<Chunk>& chunk, int n, int f, std::vector<int> pages,
                                   const std::string& resolution = "", const std::string& faceCount = "") {
    auto model = MeshModel::create();
    for (int i = 0; i < n; ++i) {
        MeshVertex v;
        v.x = static_cast<float>(i);
        v.red = 7;
        model->mesh().vertices.push_back(v);
    }
    for (int i = 0; i < f; ++i) {
        MeshFace face;
        face.vertices[0] = i % n;
        face.vertices[1] = (i + 1) % n;
        face.vertices[2] = (i + 2) % n;
        face.flags = 4;
        model->mesh().faces.push_back(face);
    }
    if (!pages.empty()) {
        // All faces share three UV vertices, so a textured mesh moves the UV offset of the next by
        // 3 whatever its face count.
        model->texMesh().texVertices.resize(3);
        for (int i = 0; i < f; ++i) {
            MeshTexFace face;
            face.texVertices[0] = 0;
            face.texVertices[1] = 1;
            face.texVertices[2] = 2;
            face.page = pages[static_cast<std::size_t>(i) % pages.size()];
            model->texMesh().texFaces.push_back(face);
        }
        for (int page : pages)
            model->setTexture(static_cast<uint64_t>(page), makeTexture("page " + std::to_string(page)));
    }
    if (!resolution.empty())
        model->meta()->setValue("model/resolution", resolution);
    if (!faceCount.empty())
        model->meta()->setValue("model/mesh_face_count", faceCount);
    // The model is returned as well as stored, so a caller can still change it before the merge,
    // as one test does with setHasColours.
    chunk->frameAt(0)->setModel(model);
    return model;
}

std::shared_ptr<MeshModel> mergedModel(const std::vector<std::shared_ptr<Chunk>>& sources) {
    auto merged = Chunk::create();
    merged->addFrame();
    merged->setTransform(sources.front()->frameBase()->transform());
    mergeModels(merged, nullptr, sources, 0);
    return merged->frameAt(0)->peekModel();
}

}  // namespace

// A has 100 vertices, 3 UV vertices and pages 0 and 1, so B's indices move up by 100 and 3 and its
// pages by 2. B's faces start at 150, after all of A's.
TEST(ModelMerging, FacesAreReindexedVerticesMappedAndTexturePagesRenumbered) {
    auto a = chunkWith(1, {0, 0, 0});
    auto b = chunkWith(2, {0, 10, 0});
    addMesh(a, 100, 150, {0, 1}, "0.05", "200000");
    addMesh(b, 50, 80, {0}, "0.1", "200000")->setHasColours(true);
    const auto G = mergedModel({a, b});
    ASSERT_TRUE(G);
    ASSERT_EQ(G->mesh().vertices.size(), 150u);
    ASSERT_EQ(G->mesh().faces.size(), 230u);
    EXPECT_EQ(G->mesh().faces[150].vertices[0], 100);
    // B's last face is number 79 of its own; its third vertex is 81 mod 50 = 31, which becomes
    // 131.
    EXPECT_EQ(G->mesh().faces[229].vertices[2], 100 + (79 + 2) % 50);
    EXPECT_EQ(G->mesh().faces[150].flags, 4);
    // B's vertex 3 at (3, 0, 0) lands at (6, 10, 0), its colour word unchanged.
    EXPECT_FLOAT_EQ(G->mesh().vertices[103].x, 6);
    EXPECT_FLOAT_EQ(G->mesh().vertices[103].y, 10);
    EXPECT_EQ(G->mesh().vertices[103].red, 7);
    EXPECT_TRUE(G->hasColours());

    ASSERT_EQ(G->texMesh().texFaces.size(), 230u);
    EXPECT_EQ(G->texMesh().texFaces[150].page, 2);
    EXPECT_EQ(G->texMesh().texFaces[150].texVertices[0], 3);
    EXPECT_EQ(G->textureIndices(), (std::set<uint64_t>{0, 1, 2}));
    // Page 2 is B's page 0 under its new number, so its bytes still say page 0.
    EXPECT_EQ(G->texture(2)->bytes, "page 0");
    EXPECT_EQ(G->texture(1)->bytes, "page 1");

    // Vertex-weighted, each scaled by its transform relative to A: (100·0.05 + 50·2·0.1) / 150.
    EXPECT_DOUBLE_EQ(parseDouble(G->meta()->value("model/resolution", "")), (100 * 0.05 + 50 * 0.2) / 150);
    EXPECT_EQ(G->meta()->value("model/mesh_face_count", ""), "200000");
}

TEST(ModelMerging, UntexturedSourceDropsTheUvMeshAndDisagreeingFactsAreLeftOut) {
    auto a = chunkWith(1, {0, 0, 0});
    auto b = chunkWith(1, {0, 0, 0});
    addMesh(a, 1000, 10, {0}, "0.05", "200000");
    // B has 10 faces and no UV faces, which drops the UVs and textures of A too.
    addMesh(b, 1000, 10, {}, "0.1", "100000");
    const auto G = mergedModel({a, b});
    ASSERT_TRUE(G);
    EXPECT_TRUE(G->texMesh().texFaces.empty());
    EXPECT_TRUE(G->texMesh().texVertices.empty());
    EXPECT_EQ(G->textureCount(), 0u);
    EXPECT_FALSE(G->meta()->contains("model/mesh_face_count"));
    // Equal vertex counts give the plain mean: (1000 * 0.05 + 1000 * 0.1) / 2000 = 0.075.
    EXPECT_DOUBLE_EQ(parseDouble(G->meta()->value("model/resolution", "")), 0.075);
    EXPECT_FALSE(G->hasColours());

    // A source without a complete transform gives nothing; without any mesh no model is set.
    auto partial = chunkWith(1, {0, 0, 0}, false);
    addMesh(partial, 10, 10, {});
    const auto withPartial = mergedModel({a, partial});
    ASSERT_TRUE(withPartial);
    EXPECT_EQ(withPartial->mesh().vertices.size(), 1000u);
    EXPECT_EQ(withPartial->meta()->value("model/resolution", ""), "0.05");
    // The first chunk has a complete transform but no mesh, the second a mesh but no complete
    // transform, so no source is left and the frame stays without a model.
    EXPECT_FALSE(mergedModel({chunkWith(1, {0, 0, 0}), partial}));
}
