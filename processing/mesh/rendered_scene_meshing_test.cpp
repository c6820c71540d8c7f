// The rendered plane-and-box scene meshed end to end by both arbitrary-surface builders: its
// cameras' true depths stand in for the depth maps, every pixel becoming a dense point with the
// normal of its depth neighbourhood; the trimmed Poisson mesh and the MLS mesh must lie on the
// true surface and cover every part of it that three cameras see.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <iostream>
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

namespace {

// The cloud's deepest-level points that keep(p) accepts, as a new cloud of the same step.
std::shared_ptr<DenseCloud> filteredCloud(const DenseCloud& cloud, double step,
                                          const std::function<bool(const vector3d&, size_t)>& keep) {
    std::vector<DenseInputPoint> input;
    size_t n = 0;
    for (DenseCloudIterator it(cloud); it.valid(); it.next())
        if (it.level() == cloud.depth() - 1)
            for (uint64_t i = 0; i < it.pointCount(); ++i) {
                const vector3d p = it.point(i);
                if (!keep(p, n++))
                    continue;
                const DensePoint& d = it.points()[i];
                DenseInputPoint q;
                q.x = float(p.x);
                q.y = float(p.y);
                q.z = float(p.z);
                q.nx = d.nx / 127.0f;
                q.ny = d.ny / 127.0f;
                q.nz = d.nz / 127.0f;
                q.red = q.green = q.blue = 128;
                q.classByte = 1;
                input.push_back(q);
            }
    auto out = DenseCloud::create();
    out->reset(box3d{{-3.5, -3.5, -1}, {3.5, 3.5, 2}}, step);
    out->buildFrom(input, true);
    out->meta()->setValue("dense_cloud/resolution", cloud.meta()->value("dense_cloud/resolution", ""));
    return out;
}

// The pixels of camera i whose faces of the mesh cover them (pixel centres inside a projected face
// in front of the camera).
std::vector<uint8_t> coveredPixels(const RenderedScene& scene, int i, const Mesh& mesh) {
    const auto& base = scene.cameras[size_t(i)]->base();
    const Calibration c = base->calibration();
    const matrix4d toCamera = invertMatrix4x4(base->transform());
    const int w = int(c.width), h = int(c.height);
    std::vector<uint8_t> mask(size_t(w) * size_t(h), 0);
    std::vector<ImagePoint> q(mesh.vertices.size());
    std::vector<uint8_t> front(mesh.vertices.size(), 0);
    for (size_t v = 0; v < mesh.vertices.size(); ++v) {
        const vector3d p = transformPointProjective(
            toCamera, vector3d{mesh.vertices[v].x, mesh.vertices[v].y, mesh.vertices[v].z});
        front[v] = p.z > 0;
        if (front[v])
            q[v] = c.project(p);
    }
    for (const MeshFace& f : mesh.faces) {
        const ImagePoint &a = q[size_t(f.vertices[0])], &b = q[size_t(f.vertices[1])],
                         &d = q[size_t(f.vertices[2])];
        if (!front[size_t(f.vertices[0])] || !front[size_t(f.vertices[1])] || !front[size_t(f.vertices[2])])
            continue;
        const double area = (b.u - a.u) * (d.v - a.v) - (d.u - a.u) * (b.v - a.v);
        if (area == 0)
            continue;
        const int j0 = std::max(0, int(std::floor(std::min({a.u, b.u, d.u}))));
        const int j1 = std::min(w - 1, int(std::ceil(std::max({a.u, b.u, d.u}))));
        const int i0 = std::max(0, int(std::floor(std::min({a.v, b.v, d.v}))));
        const int i1 = std::min(h - 1, int(std::ceil(std::max({a.v, b.v, d.v}))));
        for (int y = i0; y <= i1; ++y)
            for (int x = j0; x <= j1; ++x) {
                const double u = x + 0.5, v = y + 0.5;
                const double e0 = ((b.u - a.u) * (v - a.v) - (u - a.u) * (b.v - a.v)) / area;
                const double e1 = ((d.u - b.u) * (v - b.v) - (u - b.u) * (d.v - b.v)) / area;
                const double e2 = ((a.u - d.u) * (v - d.v) - (u - d.u) * (a.v - d.v)) / area;
                if (e0 >= 0 && e1 >= 0 && e2 >= 0)
                    mask[size_t(y) * size_t(w) + size_t(x)] = 1;
            }
    }
    return mask;
}

}  // namespace

// Where the cloud stops (beyond x = 0.8, as points stop at the photos' edges) the solver closes
// the surface with a bulge no point holds up; near the cameras (y < -0.5) the points are thin, as
// on grazing paving. The trim removes the bulge and keeps all the photographed surface: each
// camera's view of the footprint (true surface points three cameras see, x <= 0.8) is covered
// by the trimmed mesh within 1 % of the untrimmed one, with no hole the trim opened inside it.
TEST_F(RenderedSceneMeshing, TrimKeepsThePhotographedSurfaceAndDropsTheBulge) {
    const double r = 0.045, step = 0.002, stop = 0.8;
    RenderedScene scene = dense_testing::renderSceneWithTrueCloud(dir_.string(), 300, step, r);
    const Region region = scene.chunk->frameBase()->region();
    const auto thinned = filteredCloud(*scene.frame->denseCloud(), step, [&](const vector3d& p, size_t n) {
        return p.x <= stop && (p.y >= -0.5 || n % 1500 == 0);
    });
    scene.frame->setDenseCloud(thinned);

    const auto build = [&](bool trim) {
        const auto model = MeshModel::create();
        PoissonModelBuilder builder;
        builder.trim = trim;
        builder.pointWeight = 0;
        testing::internal::CaptureStdout();
        EXPECT_TRUE(builder.buildModelPoisson(*scene.frame, {}, nullptr));
        EXPECT_TRUE(builder.extractModel(*model, nullptr));
        testing::internal::GetCapturedStdout();
        return model;
    };
    const auto untrimmed = build(false);
    const auto trimmed = build(true);
    ASSERT_GT(trimmed->mesh().faces.size(), 1000u);

    // Per camera: the pixels whose true surface lies in the footprint and in the region.
    const vector3d lo = region.center - 0.5 * region.size + vector3d{2 * r, 2 * r, 2 * r};
    const vector3d hi = region.center + 0.5 * region.size - vector3d{2 * r, 2 * r, 2 * r};
    double worstLoss = 0;
    for (int i = 0; i < int(scene.cameras.size()); ++i) {
        const auto& base = scene.cameras[size_t(i)]->base();
        const Calibration c = base->calibration();
        const matrix4d& T = base->transform();
        const std::vector<float> depth = scene.trueDepth(c, T);
        const std::vector<uint8_t> before = coveredPixels(scene, i, untrimmed->mesh());
        const std::vector<uint8_t> after = coveredPixels(scene, i, trimmed->mesh());
        size_t footprint = 0, coveredBefore = 0, coveredAfter = 0;
        for (uint64_t y = 0; y < c.height; ++y)
            for (uint64_t x = 0; x < c.width; ++x) {
                const size_t k = size_t(y * c.width + x);
                if (!(depth[k] > 0))
                    continue;
                const vector3d ray = c.unproject({x + 0.5, y + 0.5});
                vector3d P{T(0, 3), T(1, 3), T(2, 3)};
                for (int a = 0; a < 3; ++a)
                    P[a] += depth[k] / ray.z * (T(a, 0) * ray.x + T(a, 1) * ray.y + T(a, 2) * ray.z);
                if (P.x > stop - 2 * r || P.x < lo.x || P.y < lo.y || P.z < lo.z - 3 * r || P.x > hi.x ||
                    P.y > hi.y || P.z > hi.z)
                    continue;
                int cameras = 0;
                for (int j = 0; j < int(scene.cameras.size()); ++j)
                    cameras += scene.sees(j, P);
                if (cameras < 3)
                    continue;
                ++footprint;
                coveredBefore += before[k];
                coveredAfter += after[k];
            }
        ASSERT_GT(footprint, 1000u) << i;
        const double b = double(coveredBefore) / double(footprint),
                     a = double(coveredAfter) / double(footprint);
        std::cout << "camera " << i << ": footprint coverage untrimmed " << 100 * b << " %, trimmed "
                  << 100 * a << " %" << std::endl;
        worstLoss = std::max(worstLoss, b - a);
    }
    EXPECT_LE(worstLoss, 0.01);

    // The bulge: surface beyond the footprint, farther than 8 r from the last points.
    const auto beyond = [&](const Mesh& mesh) {
        double area = 0;
        for (const MeshFace& f : mesh.faces) {
            vector3d p[3];
            for (int k = 0; k < 3; ++k) {
                const MeshVertex& v = mesh.vertices[size_t(f.vertices[k])];
                p[k] = {v.x, v.y, v.z};
            }
            if ((p[0].x + p[1].x + p[2].x) / 3 > stop + 8 * r) {
                const vector3d n = cross(p[1] - p[0], p[2] - p[0]);
                area += 0.5 * std::sqrt(dot(n, n));
            }
        }
        return area;
    };
    const double bulgeBefore = beyond(untrimmed->mesh()), bulgeAfter = beyond(trimmed->mesh());
    std::cout << "surface beyond the footprint: untrimmed " << bulgeBefore << ", trimmed " << bulgeAfter
              << std::endl;
    EXPECT_GT(bulgeBefore, 0.1);
    EXPECT_LE(bulgeAfter, 0.01 * bulgeBefore);
}
