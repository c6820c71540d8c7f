// The monstree photos from aligned cameras to a textured model: the textured model of the run's
// shared chain (matched and aligned, a dense cloud and a model from eighth-size depth maps, a
// generic UV atlas, and one 4096-texel page blended in mosaic mode). The page is checked against
// the photos themselves.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <memory>
#include <numeric>
#include <string>
#include <unordered_map>
#include <vector>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/photos/file_utils.h"
#include "document/photos/metadata.h"
#include "document/products/dense_cloud.h"
#include "document/products/mesh_model.h"
#include "document/products/texture.h"
#include "document/records/camera.h"
#include "foundation/elapsed.h"
#include "foundation/image.h"
#include "numerics/matrix.h"
#include "processing/texture/texture_blender.h"
#include "tasks/dense_points_test_util.h"
#include "tasks/photo_matcher/monstree_test_chunk.h"
#include "tasks/real_photo_chain_test_util.h"
#include "tasks/task_build_texture.h"

namespace {

// What one aligned camera needs to tell whether and how it sees a point of the model.
struct CameraView {
    matrix4d worldToCamera;
    Calibration K;
    std::unique_ptr<image<unsigned char>> photo;  // RGB
    std::unique_ptr<image<float>> depth;          // camera-space depth of the nearest surface
    vector3d centre;
};

// The photo's colour (0..255) at pixel position (u, v), pixel i covering [i, i + 1).
std::array<double, 3> samplePhoto(const image<unsigned char>& photo, double u, double v) {
    const double x = std::clamp(u - 0.5, 0.0, double(photo.width) - 1.001);
    const double y = std::clamp(v - 0.5, 0.0, double(photo.height) - 1.001);
    const auto x0 = std::uint64_t(x), y0 = std::uint64_t(y);
    const double fx = x - double(x0), fy = y - double(y0);
    std::array<double, 3> c{};
    for (int k = 0; k < 3; ++k) {
        const auto at = [&](std::uint64_t xx, std::uint64_t yy) { return double(photo.row(yy)[xx * 3 + k]); };
        c[k] = (1 - fy) * ((1 - fx) * at(x0, y0) + fx * at(x0 + 1, y0)) +
               fy * ((1 - fx) * at(x0, y0 + 1) + fx * at(x0 + 1, y0 + 1));
    }
    return c;
}

// The depth image (rendered at pixel position (j, i)) at (u, v), nearest sample.
float depthAt(const image<float>& depth, double u, double v) {
    const auto x = std::uint64_t(std::clamp(std::lround(u), 0L, long(depth.width) - 1));
    const auto y = std::uint64_t(std::clamp(std::lround(v), 0L, long(depth.height) - 1));
    return depth.row(y)[x];
}

// Whether the camera sees the point unoccluded and inside its image; its pixel position then.
bool sees(const CameraView& view, const vector3d& P, ImagePoint& pixel) {
    const vector3d p = transformPointProjective(view.worldToCamera, P);
    if (p.z <= 0)
        return false;
    pixel = view.K.project(p);
    if (pixel.u < 2 || pixel.v < 2 || pixel.u > double(view.K.width) - 2 ||
        pixel.v > double(view.K.height) - 2)
        return false;
    return depthAt(*view.depth, pixel.u, pixel.v) > p.z * 0.99;
}

TEST(RealPhotoTexturing, MonstreeModelIsTexturedWithThePhotosColours) {
    const std::vector<std::string> files = monstreePhotoPaths();
    if (files.empty())
        GTEST_SKIP() << "the 12 monstree photos were not found";
    const auto started = std::chrono::steady_clock::now();
    // The textured model of the run's shared chain: photos matched at half size and aligned by the
    // tasks, eighth-size depth maps, the build model task's mesh, and the build UV and build
    // texture tasks at their defaults (built once per run, as the exports' tests take it).
    const TaskBuildTexture texture;
    ASSERT_EQ(texture.texture_size, 4096);
    ASSERT_EQ(texture.blending_mode, MosaicBlending);
    std::shared_ptr<Chunk> chunk;
    ASSERT_NO_FATAL_FAILURE(
        real_photo_chain::buildMonstreeChunk(files, real_photo_chain::MonstreeStage::Textured, chunk));
    std::cout << "textured model: " << secondsSince(started) << " s" << std::endl;
    ASSERT_GE(chunk->alignedCameraCount(), 10u);
    EXPECT_EQ(chunk->frame()->model()->meta()->value("model/depth_downscale", ""), "8");

    const std::shared_ptr<MeshModel> model = chunk->frame()->model();
    ASSERT_TRUE(model);
    const Mesh& mesh = model->mesh();
    const TexMesh& uvMesh = model->texMesh();
    ASSERT_EQ(uvMesh.texFaces.size(), mesh.faces.size());
    EXPECT_EQ(model->meta()->value("atlas/atlas_width", ""), "4096");
    EXPECT_EQ(model->meta()->value("atlas/atlas_mapping_mode", ""), "1");
    ASSERT_GE(model->textureCount(), 1u);
    std::vector<std::unique_ptr<image<unsigned char>>> pages;
    for (std::uint64_t i = 0; i < model->textureCount(); ++i) {
        ASSERT_TRUE(model->hasTexture(i)) << i;
        pages.emplace_back(model->texture(i)->decodeImage(ChannelLayout::fromPreset(ChannelLayout::RGBA)));
        ASSERT_TRUE(pages.back()) << "page " << i << " does not decode";
        ASSERT_EQ(pages.back()->width, 4096u);
        ASSERT_EQ(pages.back()->height, 4096u);
    }

    std::vector<CameraView> views;
    for (const auto& camera : chunk->frame()->cameras()) {
        if (!camera->base()->aligned())
            continue;
        CameraView view;
        const matrix4d T = camera->base()->transform();
        view.worldToCamera = invertMatrix4x4(T);
        view.centre = vector3d(T(0, 3), T(1, 3), T(2, 3));
        view.K = camera->base()->calibration();
        view.photo.reset(camera->image(ChannelLayout::fromPreset(ChannelLayout::RGB)));
        ASSERT_TRUE(view.photo);
        view.depth = std::make_unique<image<float>>(view.K.width, view.K.height, 1);
        ASSERT_TRUE(renderModelDepth(model.get(), view.depth.get(), T, view.K));
        views.push_back(std::move(view));
    }

    // Faces some camera sees head-on (within 30 degrees of its normal, the centroid unoccluded):
    // every texel whose centre lies in the face's UV triangle must be covered. Its colour is
    // compared with the photos at its surface point: the weighted mean over the cameras that see
    // the point (the blender's resolution weight, cosine times focal length over depth), which is
    // what the mosaic's low frequencies hold, per texel and per face. The model from eighth-size
    // depth maps is smoother than the bark, so the detail the mosaic takes from its best camera
    // lands a few pixels apart in the others: texels differ from that mean by about 12/255, faces
    // by about 6/255 (the registration itself is exact: shifting the photo samples by half a
    // pixel in any direction only raises the difference).
    const double headOn = std::cos(30 * M_PI / 180);
    std::uint64_t faces = 0, texels = 0, uncovered = 0, compared = 0, facesCompared = 0;
    double texelDifference = 0, faceDifference = 0, bestDifference = 0;
    for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
        vector3d P[3];
        for (int k = 0; k < 3; ++k) {
            const MeshVertex& v = mesh.vertices[mesh.faces[f].vertices[k]];
            P[k] = vector3d(v.x, v.y, v.z);
        }
        vector3d n = cross(P[1] - P[0], P[2] - P[0]);
        const double area = std::sqrt(dot(n, n));
        if (area == 0)
            continue;
        n = (1 / area) * n;
        const vector3d centroid = (1.0 / 3) * (P[0] + P[1] + P[2]);
        bool seenHeadOn = false;
        for (const CameraView& view : views) {
            const vector3d toCamera = view.centre - centroid;
            ImagePoint pixel;
            seenHeadOn |=
                dot(toCamera, n) / std::sqrt(dot(toCamera, toCamera)) > headOn && sees(view, centroid, pixel);
        }
        if (!seenHeadOn)
            continue;
        ++faces;
        const MeshTexFace& tf = uvMesh.texFaces[f];
        ASSERT_GE(tf.page, 0);
        ASSERT_LT(std::size_t(tf.page), pages.size());
        const image<unsigned char>& page = *pages[std::size_t(tf.page)];
        double tu[3], tv[3];  // texel coordinates, row 0 at v = 1
        for (int k = 0; k < 3; ++k) {
            const MeshTexVertex& t = uvMesh.texVertices[tf.texVertices[k]];
            tu[k] = t.u * 4096.0;
            tv[k] = (1.0 - t.v) * 4096.0;
        }
        const double det = (tu[1] - tu[0]) * (tv[2] - tv[0]) - (tu[2] - tu[0]) * (tv[1] - tv[0]);
        if (det == 0)
            continue;
        // perTexel[k]: barycentric coordinate k of a point one texel from the edge opposite corner
        // k. A texel centre within a thousandth of a texel of an edge lies on it: the blender walks the edges
        // of the face's projected pieces in its own rounding, so such a centre may fall on either side, and
        // on the chart's rim no other face takes it.
        double perTexel[3];
        for (int k = 0; k < 3; ++k) {
            const int a = (k + 1) % 3, b = (k + 2) % 3;
            perTexel[k] = std::hypot(tu[b] - tu[a], tv[b] - tv[a]) / std::fabs(det);
        }
        constexpr double kOnEdge = 1e-3;
        const int x0 = std::max(0, int(std::floor(std::min({tu[0], tu[1], tu[2]}))));
        const int x1 = std::min(4095, int(std::ceil(std::max({tu[0], tu[1], tu[2]}))));
        const int y0 = std::max(0, int(std::floor(std::min({tv[0], tv[1], tv[2]}))));
        const int y1 = std::min(4095, int(std::ceil(std::max({tv[0], tv[1], tv[2]}))));
        std::array<double, 3> faceTexel{}, facePhoto{};
        int faceTexels = 0;
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) {
                const double px = x + 0.5, py = y + 0.5;
                const double b1 = ((px - tu[0]) * (tv[2] - tv[0]) - (tu[2] - tu[0]) * (py - tv[0])) / det;
                const double b2 = ((tu[1] - tu[0]) * (py - tv[0]) - (px - tu[0]) * (tv[1] - tv[0])) / det;
                const double b0 = 1 - b1 - b2;
                if (b0 < kOnEdge * perTexel[0] || b1 < kOnEdge * perTexel[1] || b2 < kOnEdge * perTexel[2])
                    continue;
                const unsigned char* texel = page.row(std::uint64_t(y)) + std::size_t(x) * 4;
                ++texels;
                if (texel[3] == 0) {
                    ++uncovered;
                    continue;
                }
                const vector3d Q = b0 * P[0] + b1 * P[1] + b2 * P[2];
                std::array<double, 3> mean{}, best{};
                double weights = 0, bestWeight = 0;
                for (const CameraView& view : views) {
                    const vector3d toCamera = view.centre - Q;
                    const double cosine = dot(toCamera, n) / std::sqrt(dot(toCamera, toCamera));
                    ImagePoint pixel;
                    if (cosine <= 0 || !sees(view, Q, pixel))
                        continue;
                    const double w = cosine * view.K.fx / transformPointProjective(view.worldToCamera, Q).z;
                    const auto colour = samplePhoto(*view.photo, pixel.u, pixel.v);
                    for (int k = 0; k < 3; ++k)
                        mean[k] += w * colour[k];
                    weights += w;
                    if (w > bestWeight) {
                        bestWeight = w;
                        best = colour;
                    }
                }
                if (weights == 0)
                    continue;
                ++compared;
                ++faceTexels;
                for (int k = 0; k < 3; ++k) {
                    texelDifference += std::fabs(texel[k] - mean[k] / weights);
                    bestDifference += std::fabs(texel[k] - best[k]);
                    faceTexel[k] += texel[k];
                    facePhoto[k] += mean[k] / weights;
                }
            }
        if (faceTexels > 0) {
            ++facesCompared;
            for (int k = 0; k < 3; ++k)
                faceDifference += std::fabs(faceTexel[k] - facePhoto[k]) / faceTexels;
        }
    }
    const double perTexel = texelDifference / (3.0 * double(compared));
    const double perFace = faceDifference / (3.0 * double(facesCompared));
    std::cout << faces << " of " << mesh.faces.size() << " faces seen head-on, " << texels << " texels, "
              << uncovered << " uncovered; mean difference per texel " << perTexel << " (best camera alone "
              << bestDifference / (3.0 * double(compared)) << "), per face " << perFace << "; whole run "
              << secondsSince(started) << " s" << std::endl;
    EXPECT_GT(faces, mesh.faces.size() / 4);
    EXPECT_GT(compared, 100000u);
    EXPECT_EQ(uncovered, 0u);
    EXPECT_LT(perFace, 10.0);
    EXPECT_LT(perTexel, 14.0);

    // Every face, seen head-on or not: no texel centre inside its UV triangle is transparent, so a
    // render from any viewpoint finds colour wherever it samples the model.
    std::uint64_t footprint = 0, transparent = 0;
    for (const MeshTexFace& tf : uvMesh.texFaces) {
        const image<unsigned char>& page = *pages[std::size_t(tf.page)];
        double tu[3], tv[3];
        for (int k = 0; k < 3; ++k) {
            tu[k] = uvMesh.texVertices[tf.texVertices[k]].u * 4096.0;
            tv[k] = (1.0 - uvMesh.texVertices[tf.texVertices[k]].v) * 4096.0;
        }
        const double det = (tu[1] - tu[0]) * (tv[2] - tv[0]) - (tu[2] - tu[0]) * (tv[1] - tv[0]);
        if (det == 0)
            continue;
        const int x0 = std::max(0, int(std::floor(std::min({tu[0], tu[1], tu[2]}))));
        const int x1 = std::min(4095, int(std::ceil(std::max({tu[0], tu[1], tu[2]}))));
        const int y0 = std::max(0, int(std::floor(std::min({tv[0], tv[1], tv[2]}))));
        const int y1 = std::min(4095, int(std::ceil(std::max({tv[0], tv[1], tv[2]}))));
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) {
                const double px = x + 0.5, py = y + 0.5;
                const double b1 = ((px - tu[0]) * (tv[2] - tv[0]) - (tu[2] - tu[0]) * (py - tv[0])) / det;
                const double b2 = ((tu[1] - tu[0]) * (py - tv[0]) - (px - tu[0]) * (tv[1] - tv[0])) / det;
                if (b1 < 0 || b2 < 0 || b1 + b2 > 1)
                    continue;
                ++footprint;
                transparent += page.row(std::uint64_t(y))[std::size_t(x) * 4 + 3] == 0;
            }
    }
    EXPECT_GT(footprint, texels);
    EXPECT_EQ(transparent, 0u) << "of " << footprint << " texels inside the faces";

    // Layout: the charts are the faces joined through shared texture vertices. Crumbs (under 100
    // texels) lie side by side rather than strewn over the page: the box around them all is a small
    // part of the page; and the faces cover as much of the pages as before.
    std::vector<std::size_t> chartOf(uvMesh.texVertices.size());
    std::iota(chartOf.begin(), chartOf.end(), std::size_t(0));
    const auto chartRoot = [&](std::size_t v) {
        while (chartOf[v] != v)
            v = chartOf[v] = chartOf[chartOf[v]];
        return v;
    };
    for (const MeshTexFace& tf : uvMesh.texFaces)
        for (int k = 1; k < 3; ++k)
            chartOf[chartRoot(std::size_t(tf.texVertices[k]))] = chartRoot(std::size_t(tf.texVertices[0]));
    struct ChartExtent {
        double texels = 0, minU = 1e9, minV = 1e9, maxU = -1e9, maxV = -1e9;
        int page = 0;
    };
    std::unordered_map<std::size_t, ChartExtent> charts;
    for (const MeshTexFace& tf : uvMesh.texFaces) {
        ChartExtent& c = charts[chartRoot(std::size_t(tf.texVertices[0]))];
        c.page = tf.page;
        double u[3], v[3];
        for (int k = 0; k < 3; ++k) {
            u[k] = uvMesh.texVertices[tf.texVertices[k]].u * 4096.0;
            v[k] = uvMesh.texVertices[tf.texVertices[k]].v * 4096.0;
            c.minU = std::min(c.minU, u[k]);
            c.maxU = std::max(c.maxU, u[k]);
            c.minV = std::min(c.minV, v[k]);
            c.maxV = std::max(c.maxV, v[k]);
        }
        c.texels += std::fabs((u[1] - u[0]) * (v[2] - v[0]) - (u[2] - u[0]) * (v[1] - v[0])) / 2;
    }
    std::size_t crumbs = 0;
    std::vector<std::array<double, 4>> crumbBox(pages.size(), {1e9, 1e9, -1e9, -1e9});
    for (const auto& [root, c] : charts) {
        if (c.texels >= 100)
            continue;
        ++crumbs;
        std::array<double, 4>& b = crumbBox[std::size_t(c.page)];
        b = {std::min(b[0], c.minU), std::min(b[1], c.minV), std::max(b[2], c.maxU), std::max(b[3], c.maxV)};
    }
    double crumbArea = 0;
    for (const std::array<double, 4>& b : crumbBox)
        if (b[2] >= b[0])
            crumbArea += (b[2] - b[0]) * (b[3] - b[1]);
    const double pageUse = double(footprint) / (4096.0 * 4096.0 * double(pages.size()));
    std::cout << charts.size() << " charts, " << crumbs << " under 100 texels, in a box of "
              << crumbArea / (4096.0 * 4096.0) << " pages; faces cover " << pageUse << " of the pages"
              << std::endl;
    EXPECT_LT(crumbArea, 0.01 * double(pages.size()));
    EXPECT_GT(pageUse, 0.5);

    // Surface beyond the object: where the cloud stops at the photos' upper edges, a surface the
    // points do not hold up closes over them, and the photos paint it with what lies behind. Per
    // camera, the share of the surface it sees (projected face area, centroid unoccluded) whose
    // centroid lies farther than 8 cloud resolutions from every dense point. The cloud-to-texture
    // comparison above is the check that cutting it away costs the photos' own surface nothing.
    const double r = parseDouble(chunk->frame()->denseCloud()->meta()->value("dense_cloud/resolution", ""));
    ASSERT_GT(r, 0);
    const dense_points_test::NearPoints cloudPoints(dense_points_test::densePoints(*chunk->frame()->denseCloud()), 8 * r);
    ASSERT_GT(cloudPoints.size(), 10000u);
    std::vector<std::uint8_t> beyond(mesh.faces.size(), 0);
    for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
        vector3d c(0, 0, 0);
        for (int k = 0; k < 3; ++k) {
            const MeshVertex& v = mesh.vertices[mesh.faces[f].vertices[k]];
            c = c + (1.0 / 3) * vector3d(v.x, v.y, v.z);
        }
        beyond[f] = !cloudPoints(c);
    }
    double worstShare = 0;
    for (const CameraView& view : views) {
        double seen = 0, unsupported = 0;
        for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
            ImagePoint q[3];
            vector3d c(0, 0, 0);
            bool inFront = true;
            for (int k = 0; k < 3; ++k) {
                const MeshVertex& v = mesh.vertices[mesh.faces[f].vertices[k]];
                const vector3d P(v.x, v.y, v.z);
                c = c + (1.0 / 3) * P;
                const vector3d p = transformPointProjective(view.worldToCamera, P);
                inFront &= p.z > 0;
                if (inFront)
                    q[k] = view.K.project(p);
            }
            ImagePoint pixel;
            if (!inFront || !sees(view, c, pixel))
                continue;
            const double a =
                std::fabs((q[1].u - q[0].u) * (q[2].v - q[0].v) - (q[2].u - q[0].u) * (q[1].v - q[0].v)) / 2;
            seen += a;
            unsupported += beyond[f] ? a : 0;
        }
        if (seen > 0)
            worstShare = std::max(worstShare, unsupported / seen);
    }
    // Trimmed by density alone, up to 7.8 % of a view lay there; held to the points, 0.02 %.
    EXPECT_LT(worstShare, 0.01) << "of a camera's view on surface beyond 8 r of the dense points";
}

}  // namespace
