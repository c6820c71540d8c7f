#include "processing/dense/depth_conversion.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

#include "numerics/cpu_feature_levels_test_util.h"
#include "processing/dense/dense_test_scene.h"
#include "processing/dense/invalid_disparity.h"

namespace {

using namespace dense_test;

// The rectifying rotation of a baseline: x along it, y across it, z = x × y.
matrix3d rectifyingRotation(const vector3d& baseline) {
    const double n = std::sqrt(dot(baseline, baseline));
    const vector3d x = (1.0 / n) * baseline;
    vector3d y = cross(vector3d{0.3, 0.1, 1.0}, x);
    y = (1.0 / std::sqrt(dot(y, y))) * y;
    const vector3d z = cross(x, y);
    matrix3d R;
    for (int r = 0; r < 3; ++r) {
        R(r, 0) = x[r];
        R(r, 1) = y[r];
        R(r, 2) = z[r];
    }
    return R;
}

vector3d apply(const matrix3d& R, const vector3d& v) {
    vector3d r;
    transformVector3(R, v, false, r);
    return r;
}

// A rows-cropped band of the rectified grid of K columns, rows around the middle plane.
CorrectedCalibration band(uint64_t K, uint64_t rows) {
    CorrectedCalibration c = rectifiedGrid(K);
    c.height = rows;
    c.cy = rows / 2.0;
    return c;
}

TEST(DisparityToRange, RectifiedPairOverAPlaneGivesItsDistances) {
    const vector3d c1{2, -1, 0.5}, c2{3, -0.8, 0.4};
    const matrix3d R = rectifyingRotation(c2 - c1);
    CorrectedCalibration cal1 = band(2000, 40), cal2 = band(2000, 40);
    cal1.offset = 0.03, cal1.logScale = 0.05, cal1.cosTerm = -0.02, cal1.sinTerm = 0.04;
    cal2.offset = -0.03, cal2.logScale = -0.05, cal2.cosTerm = 0.02, cal2.sinTerm = -0.04;
    cal2.cx += 7.0;  // cropped elsewhere
    // The plane n·X = 8 in front of both cameras.
    const vector3d normal = apply(R, vector3d{0.1, -0.2, 1.0});
    const double offset = dot(normal, c1) + 8.0;
    DepthImage img(cal1.width, cal1.height);
    std::vector<double> truth(img.width * img.height, 0.0);
    for (uint64_t i = 0; i < img.height; ++i)
        for (uint64_t j = 0; j < img.width; ++j) {
            const vector3d ray = apply(R, unprojectRectified(cal1, {j + 0.5, i + 0.5}));
            const double t = (offset - dot(normal, c1)) / dot(normal, ray);
            float& d = img.data[i * img.width + j];
            d = INVALID_DISPARITY;
            if (!(t > 0.0 && t < 1e3))
                continue;
            vector3d q;
            transformVector3(R, c1 + t * ray - c2, true, q);
            d = static_cast<float>(j + 0.5 - projectRectified(cal2, q).u);
            truth[i * img.width + j] = t;
        }
    const matrix4d pose1 = pose(R, c1), pose2 = pose(R, c2);
    ASSERT_TRUE(disparityToRange(img, pose1, pose2, cal1, cal2));
    EXPECT_EQ(img.camera.offset, cal1.offset);
    EXPECT_EQ(img.transform(0, 3), 2.0);
    uint64_t checked = 0;
    for (std::size_t k = 0; k < truth.size(); ++k) {
        if (truth[k] == 0.0) {
            EXPECT_EQ(img.data[k], 0.0f);
            continue;
        }
        // Far points (rays near the baseline) lose their depth to the disparity's float rounding.
        if (truth[k] > 50.0)
            continue;
        EXPECT_NEAR(img.data[k] / truth[k], 1.0, 1e-6) << k;
        ++checked;
    }
    EXPECT_GT(checked, 40000u);
}

TEST(DisparityToRange, InvalidDivergingAndParallelRaysGiveNoDepth) {
    // Both grids alike: a disparity of 0 makes the two rays parallel.
    const CorrectedCalibration cal = band(200, 4);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        float disparity;
        bool depth;
    } cases[] = {
        {INVALID_DISPARITY, false},
        {0.0f, false},   // exactly parallel: 0 / 0
        {1e-7f, false},  // 1 - cos^2 about 1e-20: a huge distance, not a depth
        {-3.0f, false},  // diverging rays meet behind the camera
        {nan, false},
        {3.0f, true},
    };
    for (const auto& c : cases) {
        DepthImage img(200, 4);
        std::fill(img.data, img.data + 800, c.disparity);
        disparityToRange(img, translation({0, 0, 0}), translation({1, 0, 0}), cal, cal);
        const float v = img.data[2 * 200 + 100];
        EXPECT_TRUE(std::isfinite(v)) << c.disparity;
        EXPECT_EQ(v > 0.0f, c.depth) << c.disparity;
    }
}

TEST(ClipDepthToCamera, BorderMaskAndPointsBehindTheCamera) {
    EXPECT_EQ(depthClipBorder(frameCalibration(999, 10, 1)), 5);
    EXPECT_EQ(depthClipBorder(frameCalibration(2000, 10, 1)), 10);
    EXPECT_EQ(depthClipBorder(frameCalibration(2199, 10, 1)), 10);
    EXPECT_EQ(depthClipBorder(initCalibration(Calibration::Spherical, 4000, 2000)), 0);

    // The depth image is the camera's own grid, so sample (j, i) projects to (j + 0.5, i + 0.5).
    const Calibration frame = frameCalibration(40, 30, 50.0);
    Cameras cameras;
    const auto camera = cameras.add(frame, translation({1, 2, 3}));
    const auto fill = [&](DepthImage& d, const matrix4d& transform) {
        d.camera = CorrectedCalibration(frame);
        d.transform = transform;
        std::fill(d.data, d.data + 40 * 30, 10.0f);
    };
    image<unsigned char> mask(40, 30, 1), smallMask(20, 15, 1);
    std::fill(mask.data, mask.data + 1200, 255);
    std::fill(smallMask.data, smallMask.data + 300, 0);
    mask.row(10)[20] = 0;

    DepthImage d(40, 30);
    fill(d, camera->transform());
    clipDepthToCamera(d, *camera, &mask, 5, 0.0f);
    const struct {
        int x, y;
        bool kept;
    } cases[] = {{4, 10, false}, {5, 10, true},  {34, 10, true},  {35, 10, false}, {10, 4, false},
                 {10, 5, true},  {10, 24, true}, {10, 25, false}, {20, 10, false}, {21, 10, true}};
    for (const auto& c : cases)
        EXPECT_EQ(d.data[c.y * 40 + c.x] != 0.0f, c.kept) << c.x << "," << c.y;

    // A mask of another size is ignored.
    fill(d, camera->transform());
    clipDepthToCamera(d, *camera, &smallMask, 0, 0.0f);
    EXPECT_EQ(d.validCount(), 1200u);

    // Points behind the camera (the grid turned half round about y) are cut, though the frame
    // model would put them on the photo.
    fill(d, multiplyMatrix4x4(camera->transform(), pose(rotation({0, 1, 0}, M_PI), {0, 0, 0})));
    clipDepthToCamera(d, *camera, nullptr, 0, 0.0f);
    EXPECT_EQ(d.validCount(), 0u);

    // A panoramic camera sees every direction.
    const auto panorama =
        cameras.add(initCalibration(Calibration::Spherical, 400, 200), translation({1, 2, 3}));
    fill(d, multiplyMatrix4x4(camera->transform(), pose(rotation({0, 1, 0}, M_PI), {0, 0, 0})));
    clipDepthToCamera(d, *panorama, nullptr, 0, 0.0f);
    EXPECT_EQ(d.validCount(), 1200u);
}

// A sphere of radius 10 around the centre seen in the full rectified grid of K columns.
void sphere(DepthImage& source, uint64_t K, const matrix4d& transform) {
    source.resize(K, 2 * K);
    source.camera = rectifiedGrid(K);
    source.transform = transform;
    std::fill(source.data, source.data + 2 * K * K, 10.0f);
}

TEST(WarpDepthImage, DistanceBecomesZDepthInAFrameCamera) {
    const vector3d centre{5, -3, 2};
    DepthImage source;
    sphere(source, 400, pose(rotation({0.6, 0.8, 0}, 0.3), centre));
    DepthImage destination(101, 81);
    destination.camera = CorrectedCalibration(frameCalibration(101, 81, 100.0));
    destination.transform = pose(rotation({0, 0.6, 0.8}, -0.4), centre);
    ASSERT_TRUE(warpDepthImage(source, destination));
    // Pixel (50, 40) lies on the axis: the distance itself.
    EXPECT_NEAR(destination.data[40 * 101 + 50], 10.0f, 1e-3);
    for (const int x : {0, 20, 90})
        for (const int y : {0, 70}) {
            const double rx = (x + 0.5 - 50.5) / 100.0, ry = (y + 0.5 - 40.5) / 100.0;
            EXPECT_NEAR(destination.data[y * 101 + x], 10.0 / std::sqrt(rx * rx + ry * ry + 1.0), 2e-3)
                << x << "," << y;
        }
}

TEST(WarpDepthImage, HolesAndDepthStepsStayEmpty) {
    const matrix4d at = translation({0, 0, 0});
    DepthImage destination(101, 81);
    destination.camera = CorrectedCalibration(frameCalibration(101, 81, 100.0));
    destination.transform = at;

    // A zero sample empties every destination pixel whose triangle has it as a corner, and only
    // those: the value is never extrapolated across a hole.
    DepthImage source;
    sphere(source, 400, at);
    const ImagePoint s = projectRectified(source.camera, {0, 0, 1});  // where the axis falls
    const int64_t hx = static_cast<int64_t>(s.u - 0.5), hy = static_cast<int64_t>(s.v - 0.5);
    source.data[hy * 400 + hx] = 0.0f;
    warpDepthImage(source, destination);
    EXPECT_EQ(destination.data[40 * 101 + 50], 0.0f);
    EXPECT_GT(destination.data[40 * 101 + 60], 9.0f);
    EXPECT_GT(destination.validCount(), 101u * 81u - 10u);

    // A step from 10 to 20 between two source columns: the triangles across it are seen edge-on.
    sphere(source, 400, at);
    const int64_t stepColumn = static_cast<int64_t>(s.u - 0.5) + 1;
    for (uint64_t y = 0; y < 800; ++y)
        for (int64_t x = stepColumn; x < 400; ++x)
            source.data[y * 400 + x] = 20.0f;
    warpDepthImage(source, destination);
    int empty = 0;
    for (uint64_t j = 0; j < 101; ++j) {
        const float v = destination.data[40 * 101 + j];
        const double rx = (j + 0.5 - 50.5) / 100.0;
        const double along = std::sqrt(rx * rx + 1.0);
        if (v == 0.0f)
            ++empty;
        else
            EXPECT_TRUE(std::fabs(v * along - 10.0) < 0.01 || std::fabs(v * along - 20.0) < 0.01) << j;
    }
    EXPECT_GE(empty, 1);
    EXPECT_LE(empty, 2);
}

TEST(WarpDepthImage, NeverExtrapolatesBeforeTheFirstSample) {
    // Frame grids alike but for the destination's principal point, half a pixel to the right:
    // destination column j samples the source at s = j - 0.5.
    Calibration frame = frameCalibration(10, 10, 10.0);
    DepthImage source(10, 10), destination(10, 10);
    source.camera = CorrectedCalibration(frame);
    frame.cx += 0.5;
    destination.camera = CorrectedCalibration(frame);
    source.transform = destination.transform = translation({0, 0, 0});
    std::fill(source.data, source.data + 100, 10.0f);
    warpDepthImage(source, destination);
    EXPECT_EQ(destination.data[4 * 10 + 0], 0.0f);  // s = -0.5
    EXPECT_NEAR(destination.data[4 * 10 + 1], 10.0f, 1e-5);
    EXPECT_NEAR(destination.data[4 * 10 + 9], 10.0f, 1e-5);  // s = 8.5
}

TEST(DepthConversion, ImagesLargerThanTheirModelsStateStayInside) {
    // The ray tables follow the image, not the size its calibration states.
    CorrectedCalibration grid = rectifiedGrid(50);
    grid.width = 10;
    grid.height = 10;
    DepthImage source(60, 120);
    source.camera = grid;
    source.transform = translation({0, 0, 0});
    std::fill(source.data, source.data + 60 * 120, 5.0f);
    Cameras cameras;
    const auto camera = cameras.add(frameCalibration(40, 30, 30.0), translation({0, 0, 0}));
    clipDepthToCamera(source, *camera, nullptr, 0, 0.0f);
    EXPECT_GT(source.validCount(), 0u);
    DepthImage destination(40, 30);
    Calibration small = frameCalibration(40, 30, 30.0);
    small.width = small.height = 2;
    destination.camera = CorrectedCalibration(small);
    destination.transform = source.transform;
    warpDepthImage(source, destination);
    disparityToRange(source, translation({0, 0, 0}), translation({1, 0, 0}), grid, grid);
    EXPECT_GT(destination.validCount(), 0u);
}

TEST(DepthConversion, SameResultAtAnyThreadCount) {
    DepthImage source;
    sphere(source, 300, pose(rotation({1, 0, 0}, 0.2), {1, 1, 1}));
    uint32_t state = 7;
    for (uint64_t i = 0; i < 300 * 600; ++i) {
        state = state * 1664525u + 1013904223u;
        source.data[i] = (state >> 28) == 0 ? 0.0f : 8.0f + (state >> 16) % 100 * 0.01f;
    }
    Cameras cameras;
    const auto camera =
        cameras.add(frameCalibration(640, 480, 400.0), pose(rotation({0, 1, 0}, 0.3), {1, 1, 1}));
    const auto run = [&](int threads) {
        omp_set_num_threads(threads);
        DepthImage clipped(300, 600);
        clipped.camera = source.camera;
        clipped.transform = source.transform;
        std::copy(source.data, source.data + 300 * 600, clipped.data);
        clipDepthToCamera(clipped, *camera, nullptr, 5, 0.0f);
        DepthImage destination(320, 240);
        destination.camera = CorrectedCalibration(frameCalibration(320, 240, 200.0));
        destination.transform = camera->transform();
        warpDepthImage(clipped, destination);
        DepthImage range(300, 4);
        for (uint64_t i = 0; i < 1200; ++i)
            range.data[i] = 1.0f + (i % 50) * 0.5f;
        disparityToRange(range, translation({1, 1, 1}), translation({1.5, 1, 1}), source.camera,
                         source.camera);
        std::vector<float> out(destination.data, destination.data + 320 * 240);
        out.insert(out.end(), range.data, range.data + 1200);
        return out;
    };
    const int threads = omp_get_max_threads();
    const std::vector<float> serial = run(1);
    EXPECT_GT(std::count_if(serial.begin(), serial.end(), [](float v) { return v != 0.0f; }), 20000);
    // The bits as recorded before the warp's inner loop was reworked for speed.
    uint64_t digest = 14695981039346656037ull;
    for (const float v : serial) {
        uint32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        digest = (digest ^ bits) * 1099511628211ull;
    }
    EXPECT_EQ(digest, 11286936027818476078ull);
    for (int n : {3, 8}) {
        const std::vector<float> parallel = run(n);
        EXPECT_EQ(std::memcmp(serial.data(), parallel.data(), serial.size() * sizeof(float)), 0) << n;
    }
    // The AVX2 forms of the warp's mapping and of the rectified cells, and the scalar ones.
    for (const cpu_levels::Level& level : cpu_levels::levelsOfThisProcessor()) {
        const cpu_levels::LimitFeatures limit(level.mask);
        const std::vector<float> narrower = run(1);
        EXPECT_EQ(std::memcmp(serial.data(), narrower.data(), serial.size() * sizeof(float)), 0)
            << level.name;
    }
    omp_set_num_threads(threads);
}

// The three passes report between pieces of rows on the calling thread, give the same bits with
// the reports at any thread count, and stop at a throw from a report.
TEST(DepthConversion, PassesReportBetweenPiecesOfRowsAndStopAtAThrow) {
    DepthImage source;
    sphere(source, 300, pose(rotation({1, 0, 0}, 0.2), {1, 1, 1}));  // 300 x 600
    uint32_t state = 11;
    for (uint64_t i = 0; i < 300 * 600; ++i) {
        state = state * 1664525u + 1013904223u;
        source.data[i] = (state >> 28) == 0 ? 0.0f : 8.0f + (state >> 16) % 100 * 0.01f;
    }
    Cameras cameras;
    const auto camera =
        cameras.add(frameCalibration(640, 480, 400.0), pose(rotation({0, 1, 0}, 0.3), {1, 1, 1}));
    const auto copySource = [&](DepthImage& copy) {
        copy.camera = source.camera;
        copy.transform = source.transform;
        std::copy(source.data, source.data + 300 * 600, copy.data);
    };
    DepthImage clippedOnce(300, 600);
    copySource(clippedOnce);
    clipDepthToCamera(clippedOnce, *camera, nullptr, 5, 0.0f);
    // Each pass on fresh inputs, with what it wrote.
    using Pass = std::function<std::vector<float>(const std::function<void()>&)>;
    const std::vector<std::pair<const char*, Pass>> passes = {
        {"clip",
         [&](const std::function<void()>& heard) {
             DepthImage d(300, 600);
             copySource(d);
             clipDepthToCamera(d, *camera, nullptr, 5, 0.0f, heard);
             return std::vector<float>(d.data, d.data + 300 * 600);
         }},
        {"warp",
         [&](const std::function<void()>& heard) {
             DepthImage d(640, 480);
             d.camera = CorrectedCalibration(frameCalibration(640, 480, 400.0));
             d.transform = camera->transform();
             warpDepthImage(clippedOnce, d, heard);
             return std::vector<float>(d.data, d.data + 640 * 480);
         }},
        {"range",
         [&](const std::function<void()>& heard) {
             DepthImage d(300, 600);
             for (uint64_t i = 0; i < 300 * 600; ++i)
                 d.data[i] = 1.0f + (i % 50) * 0.5f;
             disparityToRange(d, translation({1, 1, 1}), translation({1.5, 1, 1}), source.camera,
                              source.camera, heard);
             return std::vector<float>(d.data, d.data + 300 * 600);
         }},
    };
    const int threads = omp_get_max_threads();
    for (const auto& [name, pass] : passes) {
        SCOPED_TRACE(name);
        omp_set_num_threads(1);
        const std::vector<float> quiet = pass(nullptr);
        EXPECT_GT(std::count_if(quiet.begin(), quiet.end(), [](float v) { return v != 0.0f; }), 10000);
        for (int n : {1, 3}) {
            SCOPED_TRACE(n);
            omp_set_num_threads(n);
            int reports = 0;
            const std::vector<float> heard = pass([&] { ++reports; });
            ASSERT_EQ(heard.size(), quiet.size());
            EXPECT_EQ(std::memcmp(quiet.data(), heard.data(), quiet.size() * sizeof(float)), 0);
            // At least a report for every two pieces of 65,536 pixels.
            EXPECT_GE(reports, static_cast<int>(quiet.size() / (2 * 65536)));
            EXPECT_GE(reports, 1);
            int calls = 0;
            EXPECT_THROW(pass([&] {
                             if (++calls == 1)
                                 throw std::runtime_error("stop");
                         }),
                         std::runtime_error);
            EXPECT_EQ(calls, 1);
        }
    }
    omp_set_num_threads(threads);
}

}  // namespace
