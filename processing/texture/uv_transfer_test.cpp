/*
 * Runs the UV transfer on generated models, largely with a known affine texture map, so the
 * coordinate wanted at a point follows from its x and y alone. The helpers build the shape first
 * and the chart second, because the chart is derived from the vertices and faces already present.
 * A recording callback captures the reported percentages, and the cancelling tests throw from
 * inside the callback. Where a target must be kept or emptied, it starts with a page number the
 * source does not use, so a mix-up shows.
 */
#include "processing/texture/uv_transfer.h"

#include <gtest/gtest.h>
#include <algorithm>

#include <memory>
#include <vector>

#include "document/products/mesh_model.h"
#include "foundation/progress.h"

namespace {

// Stores the percentage before throwing, so a cancelled run still records the report it stopped
// at.
class Percentages : public ProgressCallback {
public:
    std::vector<double> values;
    bool cancel = false;
    void progress(double percent) override {
        values.push_back(percent);
        if (cancel)
            throw aborted();
    }
    void subrange(double, double) override {}
    void status(const char*) override {}
};

// A known affine texture map of the plane.
MeshTexVertex affineUv(double x, double y) {
    // Linear interpolation reproduces an affine map in any triangle with area, and extrapolation
    // continues it outside, so the wanted value does not depend on which source face is matched.
    // Values may exceed 1: (4, 4) gives u = 1.5 and v = 2.1.
    return {static_cast<float>(0.5 + 0.25 * x), static_cast<float>(0.1 + 0.5 * y)};
}

void addVertex(MeshModel& m, float x, float y, float z) {
    MeshVertex v;
    v.x = x, v.y = y, v.z = z;
    m.mesh().vertices.push_back(v);
}

// A columns x rows grid of faces in z = 0 with the given spacing, two faces per cell.
std::shared_ptr<MeshModel> gridModel(int columns, int rows, float spacing, float z) {
    auto m = MeshModel::create();
    // The bounds are inclusive because n cells in a row need n + 1 vertices. Vertices are stored
    // row by row, which the index formula below relies on.
    for (int r = 0; r <= rows; ++r)
        for (int c = 0; c <= columns; ++c)
            addVertex(*m, c * spacing, r * spacing, z);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) {
            // a, b, e, d run round the cell, and both faces share the diagonal a-e with the same
            // winding. With 4 columns, the cell r = 1, c = 2 has a = 7, b = 8, d = 12 and e = 13.
            const std::int32_t a = r * (columns + 1) + c, b = a + 1, d = a + columns + 1, e = d + 1;
            m->mesh().faces.push_back(MeshFace{{a, b, e}, 0});
            m->mesh().faces.push_back(MeshFace{{a, e, d}, 0});
        }
    return m;
}

// One chart: UV vertex i belongs to vertex i and carries the affine map.
void giveAffineChart(MeshModel& m, std::int32_t page) {
    // The UV mesh must still be empty here: the faces reuse mesh vertex indices as UV indices,
    // which fits only if the first UV vertex appended gets index 0.
    for (const MeshVertex& v : m.mesh().vertices)
        m.texMesh().texVertices.push_back(affineUv(v.x, v.y));
    for (const MeshFace& f : m.mesh().faces)
        m.texMesh().texFaces.push_back(MeshTexFace{{f.vertices[0], f.vertices[1], f.vertices[2]}, page});
}

TEST(TransferTextureCoordinates, InterpolatesTheSourceMapAndHitsCornersExactly) {
    const auto source = gridModel(4, 4, 1.0f, 0.0f);
    giveAffineChart(*source, 2);
    // A finer grid over the same square, every other vertex on a source vertex, and a copy of it
    // lifted off the plane.
    for (float z : {0.0f, 0.05f}) {
        // Twice the cells at half the spacing span the same square, 0 to 4. Lifting changes z
        // alone, so the wanted coordinates are those of the point straight below.
        const auto target = gridModel(8, 8, 0.5f, z);
        Percentages progress;
        transferTextureCoordinates(*source, *target, &progress);
        // The 32 source and 128 target faces are fewer than one reporting interval, so no value
        // between 65 and 100 is expected.
        EXPECT_EQ(progress.values, (std::vector<double>{0, 65, 65, 65, 100}));
        const TexMesh& uv = target->texMesh();
        ASSERT_EQ(uv.texFaces.size(), target->mesh().faces.size());
        for (std::size_t f = 0; f < uv.texFaces.size(); ++f) {
            EXPECT_EQ(uv.texFaces[f].page, 2);
            for (int k = 0; k < 3; ++k) {
                const MeshVertex& p =
                    target->mesh().vertices[std::size_t(target->mesh().faces[f].vertices[k])];
                const MeshTexVertex& got = uv.texVertices[std::size_t(uv.texFaces[f].texVertices[k])];
                const MeshTexVertex want = affineUv(p.x, p.y);
                // Whole-number x and y mean a source vertex, since the source spacing is 1. Steps
                // of 0.5 are exact in float, so comparing with == is reliable.
                const bool onSourceVertex = z == 0 && p.x == float(int(p.x)) && p.y == float(int(p.y));
                if (onSourceVertex) {
                    EXPECT_EQ(got.u, want.u);
                    EXPECT_EQ(got.v, want.v);
                } else {
                    EXPECT_NEAR(got.u, want.u, 1e-6);
                    EXPECT_NEAR(got.v, want.v, 1e-6);
                }
            }
        }
    }
}

// A model of millions of faces takes seconds to carry: the passes over the source's and the
// target's faces report every kTransferFacesPerReport faces, rising with the target's, and a
// cancel there leaves the target's UV mesh as it was.
TEST(TransferTextureCoordinates, PassesReportEverySoManyFacesAndACancelKeepsTheTarget) {
    // Makes 64 * 40 * 2 = 5120 source faces, more than one interval of 4096. The target below has
    // 128 * 80 * 2 = 20480 faces, exactly five intervals.
    const auto source = gridModel(64, 40, 1.0f, 0.0f);
    giveAffineChart(*source, 0);
    const auto target = gridModel(128, 80, 0.5f, 0.0f);
    Percentages progress;
    transferTextureCoordinates(*source, *target, &progress);
    const std::size_t sourceFaces = source->mesh().faces.size(), targetFaces = target->mesh().faces.size();
    ASSERT_GT(sourceFaces, kTransferFacesPerReport);
    const auto at65 = std::count(progress.values.begin(), progress.values.end(), 65.0);
    const auto rising = std::count_if(progress.values.begin(), progress.values.end(),
                                      [](double v) { return v > 65 && v < 100; });
    // One report for the finished search plus one per started interval of source faces: 1 + (5120
    // + 4095) / 4096 = 3.
    EXPECT_GE(std::size_t(at65), 1 + (sourceFaces + kTransferFacesPerReport - 1) / kTransferFacesPerReport);
    // 20480 / 4096 - 1 = 4. One interval is left out because a report with no target face done yet
    // still reads 65 and does not count as rising.
    EXPECT_GE(std::size_t(rising), targetFaces / kTransferFacesPerReport - 1);
    EXPECT_TRUE(std::is_sorted(progress.values.begin(), progress.values.end()));

    const auto untouched = gridModel(128, 80, 0.5f, 0.0f);
    giveAffineChart(*untouched, 3);
    // Throws on the call that brings left to 0. left has no initial value and must be set to at
    // least 1 before use, since decrementing 0 would wrap round.
    struct CancelAt : ProgressCallback {
        std::size_t left;
        void progress(double) override {
            if (--left == 0)
                throw aborted();
        }
        void subrange(double, double) override {}
        void status(const char*) override {}
    } cancel;
    // The first run ended with 100 after at least four rising reports, so the third report from
    // the end falls inside the pass over the target's faces. Equal model sizes make the count
    // carry over to this run.
    cancel.left = progress.values.size() - 2;
    EXPECT_THROW(transferTextureCoordinates(*source, *untouched, &cancel), aborted);
    ASSERT_EQ(untouched->texMesh().texFaces.size(), targetFaces);
    EXPECT_EQ(untouched->texMesh().texFaces[0].page, 3);
}

// The source is the single triangle x + y <= 1, and the target's corners lie beyond it at
// differing heights. The map must continue outside: corner 1 at (2.5, 0.5) wants u = 1.125 and v =
// 0.35, whatever its z.
TEST(TransferTextureCoordinates, PointsBesideTheSourceExtrapolate) {
    auto source = MeshModel::create();
    addVertex(*source, 0, 0, 0);
    addVertex(*source, 1, 0, 0);
    addVertex(*source, 0, 1, 0);
    source->mesh().faces.push_back(MeshFace{{0, 1, 2}, 0});
    giveAffineChart(*source, 0);
    auto target = MeshModel::create();
    addVertex(*target, 2, 0.5f, 0.3f);
    addVertex(*target, 2.5f, 0.5f, 0.3f);
    addVertex(*target, 2, -1, -0.2f);
    target->mesh().faces.push_back(MeshFace{{0, 1, 2}, 0});
    transferTextureCoordinates(*source, *target, nullptr);
    const TexMesh& uv = target->texMesh();
    // All corners match the one source face, so each target vertex needs a single UV vertex.
    ASSERT_EQ(uv.texVertices.size(), 3u);
    for (int k = 0; k < 3; ++k) {
        const MeshVertex& p = target->mesh().vertices[std::size_t(k)];
        const MeshTexVertex& got = uv.texVertices[std::size_t(uv.texFaces[0].texVertices[k])];
        EXPECT_NEAR(got.u, affineUv(p.x, p.y).u, 1e-6);
        EXPECT_NEAR(got.v, affineUv(p.x, p.y).v, 1e-6);
    }
}

TEST(TransferTextureCoordinates, PagesFollowTheNearestFaceAndFacesWithoutAreaGiveTheirFirstCorner) {
    // Three charts of one face each: two triangles and a face shrunk to a point.
    auto source = MeshModel::create();
    for (float x : {0.0f, 10.0f}) {
        addVertex(*source, x, 0, 0);
        addVertex(*source, x + 1, 0, 0);
        addVertex(*source, x, 1, 0);
    }
    for (int k = 0; k < 3; ++k)
        addVertex(*source, 5, 5, 0);
    for (std::int32_t f = 0; f < 3; ++f) {
        // The pages become 3, 7 and 11, unlike the face indices 0, 1 and 2, so a result that mixed
        // up index and page would fail.
        source->mesh().faces.push_back(MeshFace{{3 * f, 3 * f + 1, 3 * f + 2}, 0});
        source->texMesh().texFaces.push_back(MeshTexFace{{3 * f, 3 * f + 1, 3 * f + 2}, 3 + 4 * f});
    }
    source->texMesh().texVertices = {{0, 0}, {1, 0},       {0, 1},       {0, 0},      {1, 0},
                                     {0, 1}, {0.7f, 0.8f}, {0.1f, 0.1f}, {0.2f, 0.9f}};
    auto target = MeshModel::create();
    // The first and fourth triangles sit over a source face, the second and third between the
    // charts, the last near the point at (5, 5). At x = 4 the left face is nearest, about 3 away
    // against 6 for the right one; at x = 6.5 the right one is, at 3.5 against about 5.5.
    const float centres[][2] = {{0.3f, 0.3f}, {4.0f, 0.5f}, {6.5f, 0.5f}, {10.2f, 0.2f}, {5.0f, 5.5f}};
    for (const auto& c : centres) {
        const std::int32_t base = std::int32_t(target->mesh().vertices.size());
        addVertex(*target, c[0] - 0.1f, c[1] - 0.1f, 0.2f);
        addVertex(*target, c[0] + 0.1f, c[1] - 0.1f, 0.2f);
        addVertex(*target, c[0], c[1] + 0.1f, 0.2f);
        target->mesh().faces.push_back(MeshFace{{base, base + 1, base + 2}, 0});
    }
    transferTextureCoordinates(*source, *target, nullptr);
    const TexMesh& uv = target->texMesh();
    ASSERT_EQ(uv.texFaces.size(), 5u);
    const std::int32_t pages[] = {3, 3, 7, 7, 11};
    for (std::size_t f = 0; f < 5; ++f)
        EXPECT_EQ(uv.texFaces[f].page, pages[f]) << f;
    // Source face 2 has no area to interpolate in, so each corner must take its first UV vertex,
    // index 6. Exact comparison rules out a blend with the other two.
    for (std::int32_t k : uv.texFaces[4].texVertices) {
        EXPECT_EQ(uv.texVertices[std::size_t(k)].u, 0.7f);
        EXPECT_EQ(uv.texVertices[std::size_t(k)].v, 0.8f);
    }
}

TEST(TransferTextureCoordinates, SourceWithoutAUsableUvMeshLeavesAnEmptyUvMesh) {
    enum Fault { NoUvFaces, FewerUvFaces, NoFaces, UvIndexOutOfRange };
    for (Fault fault : {NoUvFaces, FewerUvFaces, NoFaces, UvIndexOutOfRange}) {
        auto source = gridModel(2, 2, 1.0f, 0.0f);
        giveAffineChart(*source, 0);
        switch (fault) {
            case NoUvFaces:
                source->texMesh().texFaces.clear();
                break;
            case FewerUvFaces:
                source->texMesh().texFaces.pop_back();
                break;
            case NoFaces:
                // Both lists are cleared so that their counts still agree and the lack of faces is
                // what gets tested.
                source->mesh().faces.clear();
                source->texMesh().texFaces.clear();
                break;
            case UvIndexOutOfRange:
                // The 3 x 3 source vertices have UV indices 0 to 8, so 9 is the first one out of
                // range.
                source->texMesh().texFaces[3].texVertices[1] = 9;
                break;
        }
        auto target = gridModel(3, 3, 0.6f, 0.0f);
        // The target starts with a filled UV mesh, so finding it empty afterwards shows that it
        // was cleared.
        giveAffineChart(*target, 5);
        Percentages progress;
        transferTextureCoordinates(*source, *target, &progress);
        EXPECT_TRUE(target->texMesh().texFaces.empty()) << fault;
        EXPECT_TRUE(target->texMesh().texVertices.empty()) << fault;
        EXPECT_EQ(progress.values, (std::vector<double>{65, 100}));
    }
}

TEST(TransferTextureCoordinates, CancelAtTheFirstReportLeavesTheTargetUnchanged) {
    const auto source = gridModel(2, 2, 1.0f, 0.0f);
    giveAffineChart(*source, 0);
    const auto target = gridModel(3, 3, 0.6f, 0.0f);
    giveAffineChart(*target, 5);
    const std::size_t uvVertices = target->texMesh().texVertices.size();
    Percentages progress;
    // The very first report throws, so both the UV vertex count and page 5 must survive.
    progress.cancel = true;
    EXPECT_THROW(transferTextureCoordinates(*source, *target, &progress), aborted);
    EXPECT_EQ(target->texMesh().texVertices.size(), uvVertices);
    EXPECT_EQ(target->texMesh().texFaces[0].page, 5);
}

}  // namespace
