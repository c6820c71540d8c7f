#include "processing/texture/mesh_decimation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "document/products/mesh_model.h"
#include "document/products/texture.h"
#include "foundation/progress.h"
#include "processing/texture/decimation/decimation_test_meshes.h"

namespace {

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
        v.red = 40, v.green = 150, v.blue = 220, v.unused = 9;
        model->mesh().vertices.push_back(v);
    }
    MeshVertex loose;
    loose.x = 500;
    model->mesh().vertices.push_back(loose);
    for (std::size_t i = 0; i < s.faces.size(); ++i) {
        MeshFace f;
        for (int k = 0; k < 3; ++k)
            f.vertices[k] = std::int32_t(s.faces[i][std::size_t(k)]);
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

bool sameMesh(const Mesh& a, const Mesh& b) {
    return a.vertices.size() == b.vertices.size() && a.faces.size() == b.faces.size() &&
           std::memcmp(a.vertices.data(), b.vertices.data(), a.vertices.size() * sizeof(MeshVertex)) == 0 &&
           std::memcmp(a.faces.data(), b.faces.data(), a.faces.size() * sizeof(MeshFace)) == 0;
}

TEST(DecimateModel, NothingToRemoveCopiesTheMeshExactly) {
    const auto source = sphereModel();
    const std::uint64_t n = source->mesh().faces.size();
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
    decimateModel(*source, *target, &progress, 300, 1e-9f);
    EXPECT_TRUE(sameMesh(source->mesh(), before->mesh()));
    const Mesh& out = target->mesh();
    EXPECT_LE(out.faces.size(), 300u);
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
        EXPECT_NEAR(r, 2.0, 0.05) << i;
        EXPECT_EQ(v.red, 40);
        EXPECT_EQ(v.blue, 220);
        EXPECT_EQ(v.unused, 0);
    }
    // 0 before each pass of the set-up (the copy, the topology, the quadrics, the first slice),
    // then whole percentages, each reported once, rising, then 100 while the result is written.
    ASSERT_GT(progress.values.size(), 10u);
    const std::size_t setUp = std::size_t(
        std::find_if(progress.values.begin(), progress.values.end(), [](double v) { return v != 0; }) -
        progress.values.begin());
    EXPECT_GE(setUp, 4u);
    std::size_t writing = progress.values.size();
    while (writing > setUp && progress.values[writing - 1] == 100.0)
        --writing;
    EXPECT_LT(writing, progress.values.size());
    for (std::size_t i = setUp; i < writing; ++i) {
        EXPECT_EQ(progress.values[i], std::floor(progress.values[i]));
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
    progress.cancel = true;
    EXPECT_THROW(decimateModel(*source, *target, &progress, 100, 1e-9f), aborted);
    EXPECT_TRUE(sameMesh(target->mesh(), otherModel()->mesh()));
    EXPECT_EQ(target->texMesh().texFaces.size(), 1u);
    EXPECT_EQ(target->textureCount(), 1u);
    EXPECT_THROW(decimateModel(*source, *source, &progress, 100, 1e-9f), aborted);
    EXPECT_TRUE(sameMesh(source->mesh(), sphereModel()->mesh()));
}

TEST(DecimateModel, TargetZeroKeepsWhatCannotCollapse) {
    const auto source = sphereModel();
    const auto target = otherModel();
    decimateModel(*source, *target, nullptr, 0);
    const Mesh& out = target->mesh();
    EXPECT_LT(out.faces.size(), 10u);
    std::vector<int> used(out.vertices.size(), 0);
    for (const MeshFace& f : out.faces)
        for (std::int32_t v : f.vertices)
            ++used[std::size_t(v)];
    for (int u : used)
        EXPECT_GT(u, 0);
}

// A mesh of millions of faces takes seconds to copy, size, link and write out: each of those passes
// reports every kRecordsPerBeat records (0 through the set-up, 100 through the write-out), and a
// cancel at any report leaves the target as it was. Reports never change the result.
TEST(DecimateModel, EveryPassOverTheWholeMeshReportsEverySoManyRecords) {
    const decimationtest::Shape grid = decimationtest::flatGrid(300, 300);
    const auto source = MeshModel::create();
    for (const auto& p : grid.positions) {
        MeshVertex v;
        v.x = p[0], v.y = p[1], v.z = float(2 * std::sin(0.1 * p[0]) * std::cos(0.13 * p[1]));
        source->mesh().vertices.push_back(v);
    }
    for (const auto& f : grid.faces)
        source->mesh().faces.push_back(
            MeshFace{{std::int32_t(f[0]), std::int32_t(f[1]), std::int32_t(f[2])}, 0});
    const std::size_t vertices = source->mesh().vertices.size(), faces = source->mesh().faces.size();
    const auto blocks = [](std::size_t n) {
        return (n + decimation_memory::kRecordsPerBeat - 1) / decimation_memory::kRecordsPerBeat;
    };
    ASSERT_GT(blocks(vertices), 1u);

    const auto plain = MeshModel::create();
    decimateModel(*source, *plain, nullptr, 2000);
    Percentages progress;
    const auto target = MeshModel::create();
    decimateModel(*source, *target, &progress, 2000);
    EXPECT_TRUE(sameMesh(target->mesh(), plain->mesh()));

    const std::vector<double>& values = progress.values;
    const std::size_t setUp = std::size_t(
        std::find_if(values.begin(), values.end(), [](double v) { return v != 0; }) - values.begin());
    // Sizing the vertex, face, list and quadric records, copying the vertices and faces in, linking
    // the faces, and the quadrics' passes over the vertices, the faces and the edges.
    EXPECT_GE(setUp, 5 * blocks(vertices) + 4 * blocks(faces) + blocks(3 * faces / 2));
    const std::size_t written = std::size_t(
        std::find_if(values.rbegin(), values.rend(), [](double v) { return v != 100; }) - values.rbegin());
    // Numbering the vertices kept, writing them and writing the faces.
    EXPECT_GE(written, 2 * blocks(vertices) + blocks(faces));

    // At the 3rd report and the set-up's last (counted among all reports), and at the write-out's
    // last (counted among the reports of 100): the slices between report as time goes.
    struct CancelAt : ProgressCallback {
        std::size_t left;
        bool amongWritten;
        void progress(double percent) override {
            if ((!amongWritten || percent == 100) && --left == 0)
                throw aborted();
        }
        void subrange(double, double) override {}
        void status(const char*) override {}
    };
    const std::pair<std::size_t, bool> cases[] = {{3, false}, {setUp, false}, {written, true}};
    for (const auto& [at, amongWritten] : cases) {
        const auto kept = otherModel();
        CancelAt cancel;
        cancel.left = at;
        cancel.amongWritten = amongWritten;
        EXPECT_THROW(decimateModel(*source, *kept, &cancel, 2000), aborted) << at;
        EXPECT_TRUE(sameMesh(kept->mesh(), otherModel()->mesh())) << at;
        EXPECT_EQ(kept->textureCount(), 1u) << at;
    }
}

}  // namespace
