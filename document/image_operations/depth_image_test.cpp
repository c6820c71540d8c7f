/*
 * Exercises DepthImage on small synthetic grids whose correct answers can be worked out by hand or
 * compared between two runs. Most tests hand the image a borrowed vector, so in-place edits show
 * up in that vector and the test keeps ownership of the samples. A sample of 0 stands for no depth
 * throughout, while NaN and negative values count as depths. The larger tests fill their grids
 * from a fixed integer recurrence, so they repeat exactly, and they check that thread count and
 * progress callbacks leave the result unchanged.
 */
#include "document/image_operations/depth_image.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <stdexcept>
#include <vector>

namespace {

// Compares unequal to everything, itself included, so it appears only in inputs and never as a
// value expected through ==.
const float nan = std::numeric_limits<float>::quiet_NaN();

// Takes the depths by value because DepthImage wants a mutable pointer; the copy outlives the
// image, which only borrows it. The output starts at -5, outside the range of weights, so a sample
// left unwritten would fail the comparisons.
std::vector<float> weightsOf(std::vector<float> depths, uint64_t w, uint64_t h, bool parallel) {
    const DepthImage img(w, h, depths.data());
    std::vector<float> out(depths.size(), -5.0f);
    img.borderWeights(out.data(), parallel);
    return out;
}

// A frame camera of 100 x 80 with f = 1000 looking down +z from the origin.
void setFrameCamera(DepthImage& d) {
    // Reads d.width and d.height, so the image must already have its size.
    d.camera = CorrectedCalibration(initCalibration(Calibration::Frame, d.width, d.height));
    d.camera.fx = d.camera.fy = 1000.0;
    d.camera.cx = d.width / 2.0;
    d.camera.cy = d.height / 2.0;
    // A new image's transform has 0 even at (3, 3), so the whole diagonal has to be set, the
    // homogeneous 1 included.
    for (int i = 0; i < 4; ++i)
        d.transform(i, i) = 1.0;
}

TEST(DepthImage, OwnershipAndValidCount) {
    const DepthImage empty(0, 7);
    EXPECT_EQ(empty.data, nullptr);
    EXPECT_EQ(empty.buffer, nullptr);
    EXPECT_EQ(empty.validCount(), 0u);
    EXPECT_EQ(empty.camera.type, Calibration::Frame);
    EXPECT_EQ(empty.camera.distortionLimit, 1e9);
    EXPECT_EQ(empty.transform(3, 3), 0.0);  // not the identity

    // Two of the six samples are 0, which leaves the 4 that validCount reports.
    std::vector<float> borrowed = {1.0f, 0.0f, nan, 2.0f, 0.0f, -3.0f};
    DepthImage img(3, 2, borrowed.data());
    EXPECT_EQ(img.data, borrowed.data());
    EXPECT_EQ(img.buffer, nullptr);
    EXPECT_EQ(img.validCount(), 4u);  // NaN and negative values are depths
    // Resizing a borrowing image must move it to storage of its own. The fill below would
    // otherwise run 20 samples into a vector of 6.
    img.resize(4, 5);
    EXPECT_NE(img.data, borrowed.data());
    EXPECT_EQ(img.data, img.buffer.get());
    EXPECT_EQ(img.width, 4u);
    EXPECT_EQ(img.height, 5u);
    std::fill(img.data, img.data + 20, 0.0f);
    EXPECT_EQ(borrowed[0], 1.0f);
    EXPECT_EQ(borrowed[5], -3.0f);

    const DepthImage owned(2, 2);
    EXPECT_NE(owned.data, nullptr);
    EXPECT_EQ(owned.data, owned.buffer.get());
    DepthImage huge;
    // The product 2^80 wraps to 0 in 64 bits, so an unchecked multiplication would request an
    // empty buffer and not throw.
    EXPECT_THROW(huge.resize(uint64_t(1) << 40, uint64_t(1) << 40), std::bad_alloc);
}

TEST(DepthImage, BorderWeightsDistanceToTheNearestEmptySample) {
    // 1000 wide, one empty sample at (500, 2): the weight reaches 1 at 20 samples.
    const uint64_t w = 1000, h = 5;
    std::vector<float> depths(w * h, 3.0f);
    depths[2 * w + 500] = 0.0f;
    depths[4 * w + 900] = nan;  // a NaN counts as a depth
    const std::vector<float> out = weightsOf(depths, w, h, true);
    // Weights grow by 0.05 per sample of Euclidean distance. At (506, 4) the offset is (6, 2), so
    // the distance is sqrt(40), about 6.32, and the weight about 0.316. The empty sample itself
    // gets 1e-6, not 0.
    const struct {
        uint64_t x, y;
        float expected;
    } cases[] = {
        {500, 2, 1e-6f}, {510, 2, 0.5f},  {490, 2, 0.5f}, {506, 2 + 2, std::sqrt(40.0f) * 0.05f},
        {519, 2, 0.95f}, {520, 2, 1.0f},  {530, 2, 1.0f}, {0, 0, 1.0f},
        {900, 4, 1.0f},  {501, 2, 0.05f},
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(out[c.y * w + c.x], c.expected) << c.x << "," << c.y;

    // With no depth anywhere each weight is the floor; with no empty sample there is no distance
    // to measure and each weight is 1.
    for (float v : weightsOf(std::vector<float>(12, 0.0f), 4, 3, false))
        EXPECT_EQ(v, 1e-6f);
    for (float v : weightsOf(std::vector<float>(12, 7.0f), 4, 3, true))
        EXPECT_EQ(v, 1.0f);
    // No image, nothing written.
    float untouched = -5.0f;
    DepthImage(0, 3).borderWeights(&untouched, true);
    EXPECT_EQ(untouched, -5.0f);
}

TEST(DepthImage, BorderWeightsParallelEqualsSerialBitForBit) {
    const uint64_t w = 301, h = 157;
    std::vector<float> depths(w * h);
    uint32_t state = 99;
    for (float& d : depths) {
        // Unsigned arithmetic wraps by definition, so the sequence is the same on each platform.
        // The top byte is below 3 for about 3 in 256 samples, which become empty; the others get
        // whole depths from 1 to 50.
        state = state * 1664525u + 1013904223u;
        d = (state >> 24) < 3 ? 0.0f : 1.0f + (state >> 20) % 50;
    }
    const std::vector<float> serial = weightsOf(depths, w, h, false);
    // The setting outlasts the test, so it is saved here and put back after the loop.
    const int threads = omp_get_max_threads();
    for (int n : {1, 3, 8}) {
        omp_set_num_threads(n);
        const std::vector<float> parallel = weightsOf(depths, w, h, true);
        // Compares bytes, which is stricter than ==: a zero of the other sign would count as a
        // difference.
        EXPECT_EQ(std::memcmp(serial.data(), parallel.data(), serial.size() * sizeof(float)), 0) << n;
    }
    omp_set_num_threads(threads);
    // Guards against a trivial match: more than 1000 of the 47257 weights must lie strictly
    // between floor and ceiling.
    int between = 0;
    for (float v : serial)
        between += v > 1e-6f && v < 1.0f;
    EXPECT_GT(between, 1000);
}

// Reports between the passes and inside the transform's give the same weights; a throw from one
// is raised.
TEST(DepthImage, BorderWeightsReportAndStopAtAThrow) {
    const uint64_t w = 1400, h = 1200;  // the transform's passes in pieces at one and three threads
    std::vector<float> depths(w * h);
    uint32_t state = 7;
    for (float& d : depths) {
        state = state * 1664525u + 1013904223u;
        d = (state >> 24) < 3 ? 0.0f : 1.0f + (state >> 20) % 50;
    }
    const std::vector<float> quiet = weightsOf(depths, w, h, false);
    const DepthImage img(w, h, depths.data());
    const int threads = omp_get_max_threads();
    for (int n : {1, 3}) {
        SCOPED_TRACE(n);
        omp_set_num_threads(n);
        std::vector<float> heard(depths.size());
        int reports = 0;
        // The counter is a plain int, so the count relies on reports not overlapping.
        img.borderWeights(heard.data(), true, [&] { ++reports; });
        EXPECT_EQ(std::memcmp(quiet.data(), heard.data(), quiet.size() * sizeof(float)), 0);
        EXPECT_GE(reports, 5);  // the start and end passes, and within both of the transform's
        // Stops at the first report, at an early one and at the very last. The last case needs the
        // same number of reports on each run with the same thread count.
        for (const int stopAt : {1, 3, reports}) {
            int calls = 0;
            EXPECT_THROW(img.borderWeights(heard.data(), true,
                                           [&] {
                                               if (++calls == stopAt)
                                                   throw std::runtime_error("stop");
                                           }),
                         std::runtime_error);
            // No further report may arrive once one has thrown.
            EXPECT_EQ(calls, stopAt);
        }
    }
    omp_set_num_threads(threads);
}

TEST(DepthImage, WorldToCameraOfAScaledTransformIsRigid) {
    // transform = (3 R p + t) / 2 with R a rotation about z by 30 degrees.
    DepthImage d;
    // The scale 3 and the homogeneous 2 give an overall factor of 1.5, which has to drop out of
    // worldToCamera. What remains is the transpose of R, hence the swapped indices R[3 * k + r]
    // below.
    const double c = std::cos(M_PI / 6), s = std::sin(M_PI / 6);
    const double R[9] = {c, -s, 0, s, c, 0, 0, 0, 1};
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k)
            d.transform(r, k) = 3.0 * R[3 * r + k];
    d.transform(0, 3) = 4.0;
    d.transform(1, 3) = -2.0;
    d.transform(2, 3) = 6.0;
    d.transform(3, 3) = 2.0;
    // The translation (4, -2, 6) divided by the homogeneous 2 is the centre (2, -1, 3) used below.
    const std::array<double, 12> M = d.worldToCamera();
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(M[4 * r + k], R[3 * k + r], 1e-15);
    // The centre (2, -1, 3) maps to the origin.
    for (int r = 0; r < 3; ++r)
        EXPECT_NEAR(M[4 * r] * 2.0 - M[4 * r + 1] + M[4 * r + 2] * 3.0 + M[4 * r + 3], 0.0, 1e-14);
    EXPECT_EQ(d.cameraCenter(), (vector3d{2.0, -1.0, 3.0}));
}

TEST(DepthImage, FilterComponentsJoinsDepthsByTheRelativeStep) {
    // f = 1000 and step 4: t = 0.002, so 10 and 10.04 join (0.04 <= 0.04008), 10.04 and 10.1 do
    // not (0.06 > 0.04028).
    const struct {
        const char* name;
        std::vector<float> input;
        float step;
        int64_t minimum;
        std::vector<float> expected;
    } cases[] = {
        {"joined pair kept", {10.0f, 10.04f, 10.1f, 0.0f}, 4.0f, 2, {10.0f, 10.04f, 0.0f, 0.0f}},
        {"region of exactly the minimum kept",
         {10.0f, 10.04f, 0.0f, 20.0f},
         4.0f,
         1,
         {10.0f, 10.04f, 0.0f, 20.0f}},
        {"step 0 joins every neighbour", {10.0f, 50.0f, 0.0f, 20.0f}, 0.0f, 2, {10.0f, 50.0f, 0.0f, 0.0f}},
        {"a NaN stands alone", {10.0f, nan, 10.0f, 10.0f}, 4.0f, 2, {0.0f, 0.0f, 10.0f, 10.0f}},
    };
    for (const auto& c : cases) {
        std::vector<float> values = c.input;
        DepthImage d(4, 1, values.data());
        // The focal lengths differ but average 1000. With 1100 alone, t would be about 0.00182 and
        // the allowance 0.0364, too little to join 10 and 10.04.
        d.camera.fx = 900.0;
        d.camera.fy = 1100.0;
        EXPECT_TRUE(d.filterComponents(c.minimum, c.step, 0.0f));
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(values[i], c.expected[i]) << c.name << " " << i;
    }
}

// With reports the same samples go; a throw from any report leaves every sample as it was.
TEST(DepthImage, FilterComponentsReportsAndAThrowChangesNothing) {
    const uint64_t w = 600, h = 1000;
    std::vector<float> input(w * h);
    uint32_t state = 5;
    float walk = 10.0f;
    for (float& v : input) {
        state = state * 1664525u + 1013904223u;
        // Depth moves by at most 0.012 between neighbours in a row, well within the allowance of
        // about 0.04 at depth 10. Samples one row apart are 600 steps apart and may differ by
        // more, so regions of many shapes arise.
        walk += ((state >> 20) % 13 - 6.0f) * 0.002f;
        v = (state >> 24) < 40 ? 0.0f : walk;
    }
    // Builds a new image over the caller's vector on each call, so the vector itself holds the
    // filtered result afterwards.
    const auto filtered = [&](std::vector<float>& values, const std::function<void()>& heard) {
        DepthImage d(w, h, values.data());
        d.camera.fx = d.camera.fy = 1000.0;
        return d.filterComponents(50, 4.0f, 0.0f, heard);
    };
    std::vector<float> quiet = input;
    ASSERT_TRUE(filtered(quiet, nullptr));
    // The walk holds no NaN, so comparing whole vectors is meaningful. If nothing had been
    // removed, the checks below would prove little.
    ASSERT_NE(quiet, input);  // some regions went
    std::vector<float> heard = input;
    int reports = 0;
    ASSERT_TRUE(filtered(heard, [&] { ++reports; }));
    EXPECT_EQ(heard, quiet);
    EXPECT_GE(reports, 3);  // within the labelling and between the passes
    // Tries each report in turn, the last included, so no removal may be visible in the samples
    // while a report can still throw.
    for (int stopAt = 1; stopAt <= reports; ++stopAt) {
        std::vector<float> stopped = input;
        int calls = 0;
        EXPECT_THROW(filtered(stopped,
                              [&] {
                                  if (++calls == stopAt)
                                      throw std::runtime_error("stop");
                              }),
                     std::runtime_error);
        EXPECT_EQ(stopped, input) << stopAt;
    }
}

TEST(DepthImage, PointsNormalsAndProjectionOfAPlane) {
    // A plane tilted about the y axis, z = 5 + 0.5 x, seen by a frame camera.
    DepthImage d(100, 80);
    setFrameCamera(d);
    for (uint64_t r = 0; r < d.height; ++r)
        for (uint64_t c = 0; c < d.width; ++c) {
            // The ray through a pixel centre has x = rx * z, and putting that into z = 5 + 0.5 x
            // gives z = 5 / (1 - 0.5 rx). Column 30 has rx = -0.0195 and a depth of about 4.952.
            const double rx = (c + 0.5 - d.camera.cx) / 1000.0;
            d.data[r * d.width + c] = static_cast<float>(5.0 / (1.0 - 0.5 * rx));
        }
    // Shifting the camera moves the plane with it, so in world coordinates it becomes z = 5 + 0.5
    // (x - 1), the form checked below.
    d.transform(0, 3) = 1.0;                                               // camera at (1, 0, 0)
    const double nz = -1.0 / std::sqrt(1.25), nx = 0.5 / std::sqrt(1.25);  // facing the camera

    vector3d point, normal;
    // pixelPoint takes whole pixel indices and project returns positions with centres at .5, so
    // pixel (30, 20) comes back as (30.5, 20.5).
    ASSERT_TRUE(d.pixelPoint(30, 20, point, normal));
    EXPECT_NEAR(point.z, 5.0 + 0.5 * (point.x - 1.0), 1e-5);
    EXPECT_NEAR(normal.x, nx, 1e-4);
    EXPECT_NEAR(normal.z, nz, 1e-4);
    double x, y, depth;
    d.project(point, x, y, depth);
    EXPECT_NEAR(x, 30.5, 1e-6);
    EXPECT_NEAR(y, 20.5, 1e-6);
    ASSERT_TRUE(d.pixelPoint(0, 20, point, normal));  // on the edge: no normal
    EXPECT_EQ(normal, vector3d());
    EXPECT_FALSE(d.pixelPoint(100, 20, point, normal));

    // surfacePoint counts from pixel centres, so 30.25 lies a quarter of the way from the centre
    // of column 30 to that of 31 and projects to 30.75.
    ASSERT_TRUE(d.surfacePoint(30.25, 20.5, point, normal));
    EXPECT_NEAR(point.z, 5.0 + 0.5 * (point.x - 1.0), 1e-5);
    EXPECT_NEAR(normal.x, nx, 1e-4);
    EXPECT_NEAR(normal.z, nz, 1e-4);
    d.project(point, x, y, depth);
    EXPECT_NEAR(x, 30.75, 1e-3);
    EXPECT_NEAR(y, 21.0, 1e-3);
    // Column 99 is the last, so there is no right-hand neighbour to form a quad with.
    EXPECT_FALSE(d.surfacePoint(99.0, 20.0, point, normal));

    // Three corners form their triangle; the position in the missing corner's half has none.
    d.data[21 * d.width + 31] = 0.0f;  // bottom-right of the quad at (30, 20)
    // Within the quad the fractions 0.2 + 0.3 stay below 1, on the side of the three remaining
    // corners; 0.8 + 0.7 lies beyond the diagonal.
    EXPECT_TRUE(d.surfacePoint(30.2, 20.3, point, normal));
    EXPECT_FALSE(d.surfacePoint(30.8, 20.7, point, normal));

    // The same camera's pixels sample the surface at their centres.
    std::vector<SurfaceSample> samples;
    // These positions have centres at .5, so (10.5, 10.5) matches surfacePoint(10, 10), and (31.3,
    // 21.2) falls at (30.8, 20.7), in the missing half. A miss yields a zero point rather than
    // being dropped, so results stay aligned with the positions.
    d.samplePixels({{10.5, 10.5}, {31.3, 21.2}, {-5.0, 3.0}}, samples, d.transform, d.camera);
    ASSERT_EQ(samples.size(), 3u);
    ASSERT_TRUE(d.surfacePoint(10.0, 10.0, point, normal));
    EXPECT_NEAR(samples[0].point.x, point.x, 1e-12);
    EXPECT_NEAR(samples[0].point.z, point.z, 1e-12);
    EXPECT_EQ(samples[1].point, vector3d());
    EXPECT_EQ(samples[2].point, vector3d());

    EXPECT_EQ(backProject(2.0, 3.0, 2.0, d.camera.inverseCameraMatrix(), {1, 1, 1}).z, 3.0);
}

TEST(DepthImage, ToImageShowsInverseDepth) {
    std::vector<float> v = {2.0f, 4.0f, -1.0f};
    const DepthImage d(3, 1, v.data());
    const std::unique_ptr<image<unsigned char>> c = d.toImage(3, -1.0f);
    ASSERT_TRUE(c);
    // The nearer depth 2 is strongest in the first channel, the farther 4 in the last, and the
    // negative sample comes out black.
    EXPECT_EQ(std::vector<unsigned char>(c->data, c->data + 9),
              (std::vector<unsigned char>{221, 51, 51, 51, 51, 221, 0, 0, 0}));
    EXPECT_EQ(d.toImage(2, 0.0f), nullptr);
}

}  // namespace
