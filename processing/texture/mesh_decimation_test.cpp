/*
 * Checks decimation on a coloured, textured sphere against an unrelated target model whose old
 * contents must either vanish or survive whole. The cases cover the exact copy, a real reduction
 * with its progress reports, cancelling from the callback, and a budget of zero. Most of them also
 * run in place, with the source as its own target, and compare with a freshly built sphere, so the
 * model builder has to give the same bytes on each call.
 */
#include "processing/texture/mesh_decimation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "document/products/mesh_model.h"
#include "document/products/texture.h"
#include "foundation/progress.h"
#include "processing/texture/decimation/decimation_test_meshes.h"

namespace {

// Keeps the reported percentages in order. With cancel set it throws after recording, as a user's
// cancel would reach the code from inside the callback.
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

// A sphere of radius 2 around (100, 200, 300) with colours, selected faces, one vertex no face
// uses, a UV mesh and a texture page.
std::shared_ptr<MeshModel> sphereModel() {
    const decimationtest::Shape s = decimationtest::icosphere(3);
    auto model = MeshModel::create();
    for (std::size_t i = 0; i < s.positions.size(); ++i) {
        MeshVertex v;
        v.x = 100 + 2 * s.positions[i][0];
        v.y = 200 + 2 * s.positions[i][1];
        v.z = 300 + 2 * s.positions[i][2];
        // The 9 in unused tells the two paths apart: an exact copy carries it over, while a
        // reduction writes 0.
        v.red = 40, v.green = 150, v.blue = 220, v.unused = 9;
        model->mesh().vertices.push_back(v);
    }
    // This vertex belongs to no face, so the exact copy must keep it and a reduction must drop it.
    MeshVertex loose;
    loose.x = 500;
    model->mesh().vertices.push_back(loose);
    for (std::size_t i = 0; i < s.faces.size(); ++i) {
        MeshFace f;
        for (int k = 0; k < 3; ++k)
            f.vertices[k] = std::int32_t(s.faces[i][std::size_t(k)]);
        // Every third face is selected, so that the copy has flags to preserve and the reduction
        // has flags to lose.
        f.flags = i % 3 == 0 ? kFaceSelected : 0;
        model->mesh().faces.push_back(f);
        model->texMesh().texFaces.push_back(MeshTexFace{{0, 0, 0}, 1});
    }
    model->texMesh().texVertices.push_back({0.5f, 0.5f});
    model->setTexture(1, std::make_shared<Texture>());
    model->setHasColours(true);
    return model;
}

// An unrelated model, so that a test sees whether the target was replaced.
std::shared_ptr<MeshModel> otherModel() {
    auto model = MeshModel::create();
    model->mesh().vertices.resize(3);
    model->mesh().faces.push_back(MeshFace{{0, 1, 2}, 0});
    model->texMesh().texVertices.resize(1);
    model->texMesh().texFaces.push_back(MeshTexFace{{0, 0, 0}, 0});
    model->setTexture(0, std::make_shared<Texture>());
    return model;
}

// Compares bytes, so flags and the unused field count too and 0.0 differs from -0.0. The sizes are
// compared first, which keeps memcmp within both arrays.
bool sameMesh(const Mesh& a, const Mesh& b) {
    return a.vertices.size() == b.vertices.size() && a.faces.size() == b.faces.size() &&
           std::memcmp(a.vertices.data(), b.vertices.data(), a.vertices.size() * sizeof(MeshVertex)) == 0 &&
           std::memcmp(a.faces.data(), b.faces.data(), a.faces.size() * sizeof(MeshFace)) == 0;
}

TEST(DecimateModel, NothingToRemoveCopiesTheMeshExactly) {
    const auto source = sphereModel();
    const std::uint64_t n = source->mesh().faces.size();
    // The exact count, one above it and the largest 64-bit value must all take the copying path.
    for (std::uint64_t targetFaces : {n, n + 1, std::uint64_t(-1)}) {
        const auto target = otherModel();
        decimateModel(*source, *target, nullptr, targetFaces);
        EXPECT_TRUE(sameMesh(target->mesh(), source->mesh())) << targetFaces;
        EXPECT_TRUE(target->texMesh().texVertices.empty());
        EXPECT_TRUE(target->texMesh().texFaces.empty());
        EXPECT_EQ(target->textureCount(), 0u);
        EXPECT_TRUE(target->hasColours());
    }
    // In place there is nothing to do: the model keeps its mesh, UV mesh and pages.
    const auto copy = sphereModel();
    decimateModel(*source, *source, nullptr, n);
    EXPECT_TRUE(sameMesh(source->mesh(), copy->mesh()));
    EXPECT_EQ(source->texMesh().texFaces.size(), n);
    EXPECT_EQ(source->textureCount(), 1u);
}

TEST(DecimateModel, ReducesToTheTargetNearTheSurface) {
    const auto source = sphereModel();
    const auto before = sphereModel();
    const auto target = otherModel();
    Percentages progress;
    // A slice of a nanosecond makes the simplifier return often, which gives the many progress
    // reports examined below.
    decimateModel(*source, *target, &progress, 300, 1e-9f);
    EXPECT_TRUE(sameMesh(source->mesh(), before->mesh()));
    const Mesh& out = target->mesh();
    EXPECT_LE(out.faces.size(), 300u);
    // Collapsing an edge inside a closed surface removes two faces, so a run that stops at the
    // first count not above 300 should end at 300 or 299.
    EXPECT_GE(out.faces.size(), 299u);
    EXPECT_TRUE(target->texMesh().texFaces.empty());
    EXPECT_TRUE(target->texMesh().texVertices.empty());
    EXPECT_EQ(target->textureCount(), 0u);
    EXPECT_TRUE(target->hasColours());
    // Every vertex is used (the loose one is gone) and lies near the sphere.
    std::vector<int> used(out.vertices.size(), 0);
    for (const MeshFace& f : out.faces) {
        EXPECT_EQ(f.flags, 0);
        for (std::int32_t v : f.vertices) {
            // The range checks are ASSERTs because the index is used right after them.
            ASSERT_GE(v, 0);
            ASSERT_LT(std::size_t(v), out.vertices.size());
            ++used[std::size_t(v)];
        }
    }
    for (std::size_t i = 0; i < out.vertices.size(); ++i) {
        const MeshVertex& v = out.vertices[i];
        EXPECT_GT(used[i], 0) << i;
        const double r = std::sqrt((v.x - 100.0) * (v.x - 100.0) + (v.y - 200.0) * (v.y - 200.0) +
                                   (v.z - 300.0) * (v.z - 300.0));
        // The tolerance is 2.5 percent of the radius. The subtraction runs in double, so that it
        // adds no float rounding of its own.
        EXPECT_NEAR(r, 2.0, 0.05) << i;
        // All sphere vertices share one colour, so blending along collapses must leave it
        // unchanged.
        EXPECT_EQ(v.red, 40);
        EXPECT_EQ(v.blue, 220);
        EXPECT_EQ(v.unused, 0);
    }
    // 0 before each pass of the set-up (the copy, the topology, the quadrics, the first slice),
    // then whole percentages, each reported once, rising.
    ASSERT_GT(progress.values.size(), 10u);
    // Index of the first report other than 0. Slices that have removed less than one percent also
    // report 0 and fall in this leading run, hence the lower bound instead of an exact count.
    const std::size_t setUp = std::size_t(
        std::find_if(progress.values.begin(), progress.values.end(), [](double v) { return v != 0; }) -
        progress.values.begin());
    EXPECT_GE(setUp, 4u);
    for (std::size_t i = setUp; i < progress.values.size(); ++i) {
        EXPECT_EQ(progress.values[i], std::floor(progress.values[i]));
        // Reports are made only while more faces than the target live, so 100 is not reached.
        EXPECT_LT(progress.values[i], 100.0);
        if (i > setUp) {
            EXPECT_GT(progress.values[i], progress.values[i - 1]);
        }
    }

    // In place it gives the same mesh.
    decimateModel(*source, *source, nullptr, 300);
    EXPECT_TRUE(sameMesh(source->mesh(), out));
    EXPECT_TRUE(source->texMesh().texFaces.empty());
}

TEST(DecimateModel, CancelLeavesTheTargetUnchanged) {
    const auto source = sphereModel();
    const auto target = otherModel();
    Percentages progress;
    // The very first report throws, which happens before the working mesh is built.
    progress.cancel = true;
    EXPECT_THROW(decimateModel(*source, *target, &progress, 100, 1e-9f), aborted);
    EXPECT_TRUE(sameMesh(target->mesh(), otherModel()->mesh()));
    EXPECT_EQ(target->texMesh().texFaces.size(), 1u);
    EXPECT_EQ(target->textureCount(), 1u);
    // The same recorder still cancels; here the model at stake is the source itself.
    EXPECT_THROW(decimateModel(*source, *source, &progress, 100, 1e-9f), aborted);
    EXPECT_TRUE(sameMesh(source->mesh(), sphereModel()->mesh()));
}

TEST(DecimateModel, TargetZeroKeepsWhatCannotCollapse) {
    const auto source = sphereModel();
    const auto target = otherModel();
    // No count is below zero, so the run goes on until the simplifier has nothing left to collapse
    // or no face is left.
    decimateModel(*source, *target, nullptr, 0);
    const Mesh& out = target->mesh();
    EXPECT_LT(out.faces.size(), 10u);
    std::vector<int> used(out.vertices.size(), 0);
    for (const MeshFace& f : out.faces)
        for (std::int32_t v : f.vertices)
            ++used[std::size_t(v)];
    // For an empty result this loop has nothing to check and the test still passes.
    for (int u : used)
        EXPECT_GT(u, 0);
}

}  // namespace
