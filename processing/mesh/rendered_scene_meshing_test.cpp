// The rendered plane-and-box scene meshed end to end by both arbitrary-surface builders: its
// cameras' true depths stand in for the depth maps, every pixel becoming a dense point with the
// normal of its depth neighbourhood; the trimmed Poisson mesh and the MLS mesh must lie on the
// true surface and cover every part of it that three cameras see.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/photos/metadata.h"
#include "document/products/dense_cloud.h"
#include "document/products/mesh_model.h"
#include "document/records/camera.h"
#include "document/records/frame_base.h"
#include "document/temp_folder_test_util.h"
#include "processing/dense/testing/rendered_scene.h"
#include "processing/mesh/mesh_distance_test_util.h"
#include "processing/mesh/mesh_statistics.h"
#include "processing/mesh/mls_mesh_builder.h"
#include "processing/mesh/poisson_model_builder.h"

namespace {

using dense_testing::RenderedScene;
using mesh_test::MeshDistance;

// The scene's box: centred at (0, 0, 0.35), half sizes (0.6, 0.4, 0.35), turned 20 degrees
// about z; the ground z = 0 spans |x|, |y| <= 3.
constexpr double kTurn = 20.0 * M_PI / 180.0;
const vector3d kBoxCentre{0, 0, 0.35};
const vector3d kBoxHalf{0.6, 0.4, 0.35};

vector3d boxLocal(const vector3d& p) {
    const vector3d d = p - kBoxCentre;
    return {std::cos(kTurn) * d.x + std::sin(kTurn) * d.y, -std::sin(kTurn) * d.x + std::cos(kTurn) * d.y,
            d.z};
}

vector3d boxWorld(const vector3d& l) {
    return vector3d{std::cos(kTurn) * l.x - std::sin(kTurn) * l.y,
                    std::sin(kTurn) * l.x + std::cos(kTurn) * l.y, l.z} +
           kBoxCentre;
}

// Distance from the ground (outside the box's footprint) and the box's five visible faces.
double truthDistance(const vector3d& p) {
    const auto outside = [](double v, double h) { return std::max(std::abs(v) - h, 0.0); };
    const vector3d l = boxLocal(p);
    double best = 1e30;
    if (std::abs(l.x) >= kBoxHalf.x || std::abs(l.y) >= kBoxHalf.y)
        best = std::sqrt(std::pow(outside(p.x, 3), 2) + std::pow(outside(p.y, 3), 2) + p.z * p.z);
    else {  // over the footprint: the ground begins at its edge
        const double edge = std::min(kBoxHalf.x - std::abs(l.x), kBoxHalf.y - std::abs(l.y));
        best = std::sqrt(edge * edge + p.z * p.z);
    }
    for (int axis = 0; axis < 3; ++axis)
        for (int sign : {-1, 1}) {
            if (axis == 2 && sign < 0)
                continue;
            double sum = std::pow(l[axis] - sign * kBoxHalf[axis], 2);
            for (int other = 0; other < 3; ++other)
                if (other != axis)
                    sum += std::pow(outside(l[other], kBoxHalf[other]), 2);
            best = std::min(best, std::sqrt(sum));
        }
    return best;
}

// Samples of the true surface every `step` inside the box [lo, hi].
std::vector<vector3d> truthSamples(double step, const vector3d& lo, const vector3d& hi) {
    std::vector<vector3d> out;
    for (double x = lo.x; x <= hi.x; x += step)
        for (double y = lo.y; y <= hi.y; y += step) {
            const vector3d l = boxLocal({x, y, 0});
            if (std::abs(l.x) >= kBoxHalf.x || std::abs(l.y) >= kBoxHalf.y)
                out.push_back({x, y, 0});
        }
    for (int axis = 0; axis < 3; ++axis)
        for (int sign : {-1, 1}) {
            if (axis == 2 && sign < 0)
                continue;
            const int u = axis == 0 ? 1 : 0, v = axis == 2 ? 1 : 2;
            for (double a = -kBoxHalf[u]; a <= kBoxHalf[u]; a += step)
                for (double b = -kBoxHalf[v]; b <= kBoxHalf[v]; b += step) {
                    vector3d l;
                    l[axis] = sign * kBoxHalf[axis];
                    l[u] = a;
                    l[v] = b;
                    out.push_back(boxWorld(l));
                }
        }
    return out;
}

class RenderedSceneMeshing : public TempFolderTest {};

}  // namespace

TEST_F(RenderedSceneMeshing, PoissonAndMlsMeshesFollowThePlaneAndBox) {
    const double r = 0.045;
    const RenderedScene scene = dense_testing::renderSceneWithTrueCloud(dir_.string(), 300, 0.002, r);
    const Region region = scene.chunk->frameBase()->region();

    const vector3d lo = region.center - 0.5 * region.size + vector3d{2 * r, 2 * r, 2 * r};
    const vector3d hi = region.center + 0.5 * region.size - vector3d{2 * r, 2 * r, 2 * r};
    std::vector<vector3d> seen;
    for (const vector3d& p : truthSamples(r, lo, hi)) {
        int cameras = 0;
        for (int i = 0; i < static_cast<int>(scene.cameras.size()); ++i)
            cameras += scene.sees(i, p);
        if (cameras >= 3)
            seen.push_back(p);
    }
    ASSERT_GT(seen.size(), 1000u);

    const auto poisson = MeshModel::create();
    const auto mls = MeshModel::create();
    testing::internal::CaptureStdout();
    PoissonModelBuilder poissonBuilder;
    poissonBuilder.trim = true;
    poissonBuilder.pointWeight = 0;
    ASSERT_TRUE(poissonBuilder.buildModelPoisson(*scene.frame, {}, nullptr));
    ASSERT_TRUE(poissonBuilder.extractModel(*poisson, nullptr));
    MlsMeshBuilder mlsBuilder;
    ASSERT_TRUE(mlsBuilder.buildModelMls(*scene.frame, *mls, nullptr));
    testing::internal::GetCapturedStdout();

    for (const auto& [name, model] : {std::make_pair("Poisson", poisson), std::make_pair("MLS", mls)}) {
        const Mesh& mesh = model->mesh();
        ASSERT_GT(mesh.faces.size(), 1000u) << name;
        size_t near = 0;
        for (const MeshVertex& v : mesh.vertices)
            near += truthDistance({v.x, v.y, v.z}) <= 2 * r;
        EXPECT_GE(near, mesh.vertices.size() * 95 / 100) << name;
        const MeshDistance distance(mesh, 3 * r);
        size_t far = 0;
        double worst = 0;
        for (const vector3d& p : seen) {
            const double d = distance(p);
            worst = std::max(worst, d);
            if (d >= 3 * r && far++ < 5)
                ADD_FAILURE() << name << ": " << p.x << ", " << p.y << ", " << p.z << " is " << d / r
                              << " resolutions from the mesh";
        }
        EXPECT_EQ(far, 0u) << name << " of " << seen.size() << ", worst " << worst / r;
    }
}
