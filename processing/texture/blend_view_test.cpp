#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <stdexcept>
#include <vector>

#include "document/products/mesh_model.h"
#include "processing/texture/texture_blender.h"

namespace {

template <class T>
std::unique_ptr<image<T>> filled(uint64_t w, uint64_t h, int channels,
                                 T (*value)(uint64_t x, uint64_t y, int c)) {
    auto img = std::make_unique<image<T>>(w, h, channels);
    for (uint64_t y = 0; y < h; ++y)
        for (uint64_t x = 0; x < w; ++x)
            for (int c = 0; c < channels; ++c)
                img->row(y)[x * channels + c] = value(x, y, c);
    return img;
}

TEST(ReduceHalf, SizesTapsAtTheBorderAndIntegerDivision) {
    // 5 x 5 -> 4 x 4. Column 3 of the output centres on input column 6 and only input column 4
    // (weight 1) falls inside; output (3, 3) is therefore input (4, 4) itself.
    auto src =
        filled<float>(5, 5, 2, [](uint64_t x, uint64_t y, int c) { return float(x * 10 + y + 100 * c); });
    const auto out = reduceHalf(*src);
    ASSERT_EQ(out->width, 4u);
    ASSERT_EQ(out->height, 4u);
    EXPECT_EQ(out->row(3)[3 * 2], 44.0f);
    EXPECT_EQ(out->row(3)[3 * 2 + 1], 144.0f);
    // Output (0, 0): taps 0..2 weighted 6, 4, 1 on each axis of the ramp 10 x + y.
    EXPECT_FLOAT_EQ(out->row(0)[0], (0 * 6 + 10 * 4 + 20 * 1) / 11.0f + (0 * 6 + 1 * 4 + 2 * 1) / 11.0f);
    // Output pixel 1 uses taps 0..4 of a linear ramp: the centre value exactly.
    EXPECT_FLOAT_EQ(out->row(1)[1 * 2], 22.0f);

    const uint64_t sizes[][2] = {{1, 1}, {2, 3}, {6, 7}, {640, 480}};
    for (const auto& s : sizes) {
        image<unsigned char> small(s[0], s[1], 3);
        std::memset(small.data, 7, s[0] * s[1] * 3);
        const auto r = reduceHalf(small);
        EXPECT_EQ(r->width, (s[0] + 3) / 2);
        EXPECT_EQ(r->height, (s[1] + 3) / 2);
        EXPECT_EQ(r->row(r->height - 1)[(r->width - 1) * 3], 7);
    }
    // 8-bit sums are divided as integers: 1 4 6 4 1 over 0 0 255 0 0 -> 255 * 6 / 16 = 95.6 -> 95 in
    // one direction, 255 * 36 / 256 = 35.86 -> 35 for a single bright pixel.
    auto dot = filled<unsigned char>(
        5, 5, 1, [](uint64_t x, uint64_t y, int) { return (unsigned char)(x == 2 && y == 2 ? 255 : 0); });
    EXPECT_EQ(reduceHalf(*dot)->row(1)[1], 35);
    auto line = filled<unsigned char>(
        5, 5, 1, [](uint64_t x, uint64_t, int) { return (unsigned char)(x == 2 ? 255 : 0); });
    EXPECT_EQ(reduceHalf(*line)->row(1)[1], 95);
}

TEST(ReduceHalf, EightBitMatchesTheDirectSumOfTheTapsInside) {
    const int taps[5] = {1, 4, 6, 4, 1};
    for (const auto& size :
         {std::array<int, 3>{13, 9, 3}, std::array<int, 3>{6, 5, 1}, std::array<int, 3>{1, 4, 4}}) {
        const int W = size[0], H = size[1], C = size[2];
        image<unsigned char> src(W, H, C);
        for (int i = 0; i < W * H * C; ++i)
            src.data[i] = static_cast<unsigned char>((i * 73 + 19) % 256);
        const auto out = reduceHalf(src);
        ASSERT_EQ(out->width, uint64_t(W + 3) / 2);
        for (int j = 0; j < (H + 3) / 2; ++j)
            for (int k = 0; k < (W + 3) / 2; ++k)
                for (int c = 0; c < C; ++c) {
                    int sum = 0, weight = 0;
                    for (int ty = 0; ty < 5; ++ty)
                        for (int tx = 0; tx < 5; ++tx) {
                            const int y = 2 * j - 2 + ty, x = 2 * k - 2 + tx;
                            if (x < 0 || y < 0 || x >= W || y >= H)
                                continue;
                            sum += taps[ty] * taps[tx] * src.row(y)[x * C + c];
                            weight += taps[ty] * taps[tx];
                        }
                    ASSERT_EQ(out->row(j)[k * C + c], weight ? sum / weight : 0) << W << " " << j << " " << k;
                }
    }
}

TEST(CameraViewGeometry, DownscaleAndCubeFaces) {
    Calibration K = initCalibration(Calibration::Frame, 4000, 3000);
    K.fx = 3000, K.fy = 3003, K.cx = 2001, K.cy = 1499, K.skew = 1.5;
    const Calibration R = reducedCalibration(K, 3);
    EXPECT_EQ(R.width, 1334u);
    EXPECT_EQ(R.height, 1000u);
    EXPECT_DOUBLE_EQ(R.fx, 1000);
    EXPECT_DOUBLE_EQ(R.fy, 1001);
    EXPECT_DOUBLE_EQ(R.cx, 667);
    EXPECT_DOUBLE_EQ(R.cy, 1499.0 / 3);
    EXPECT_DOUBLE_EQ(R.skew, 0.5);

    // The photo reduces to the same size, the last column the mean of the one column left.
    auto photo = filled<unsigned char>(4000, 30, 1, [](uint64_t x, uint64_t y, int) {
        return (unsigned char)(x == 3999 ? 200 : (x + y) % 7);
    });
    const auto reduced = reduceByFactor(*photo, 3);
    ASSERT_TRUE(reduced);
    EXPECT_EQ(reduced->width, 1334u);
    EXPECT_EQ(reduced->height, 10u);
    EXPECT_EQ(reduced->row(0)[1333], 200);
    EXPECT_EQ(reduced->row(0)[0], (0 + 1 + 2 + 1 + 2 + 3 + 2 + 3 + 4) / 9);
    EXPECT_FALSE(reduceByFactor(*photo, 0));
    EXPECT_FALSE(reduceByFactor(*photo, 31));

    const Calibration pano = initCalibration(Calibration::Spherical, 8000, 4000);
    const Calibration face = cubeFaceCalibration(pano);
    EXPECT_EQ(face.type, Calibration::Frame);
    EXPECT_EQ(face.width, 2550u);
    EXPECT_EQ(face.height, 2550u);
    EXPECT_NEAR(face.fx, 1273.24, 0.005);
    EXPECT_EQ(face.fy, face.fx);
    EXPECT_EQ(face.cx, 1275.0);
    EXPECT_EQ(face.k1, 0.0);
}

BlendView weightView(uint64_t w, uint64_t h, float value) {
    BlendView view;
    view.calibration.width = w, view.calibration.height = h;
    view.weight = std::make_shared<image<float>>(w, h, 1);
    for (uint64_t y = 0; y < h; ++y)
        for (uint64_t x = 0; x < w; ++x)
            view.weight->row(y)[x] = (x == 0 || y == 0 || x + 1 == w || y + 1 == h) ? -1.0f : value;
    return view;
}

TEST(MosaicWeights, RampTowardsTheBorderAndCapByTheLocalMinimum) {
    BlendView view = weightView(100, 60, 2.0f);
    ASSERT_TRUE(TextureBlender::prepareMosaicWeights(view));
    const image<float>& m = *view.mosaicWeight;
    // ramp = min(1, 20 d / 160): d = 3 gives 3 / 8, d >= 8 gives 1.
    EXPECT_FLOAT_EQ(m.row(30)[3], 2.0f * 3 / 8);
    EXPECT_FLOAT_EQ(m.row(5)[50], 2.0f * 5 / 8);
    EXPECT_FLOAT_EQ(m.row(30)[50], 2.0f);
    EXPECT_EQ(m.row(0)[50], -1.0f);
    EXPECT_EQ(view.weight->row(0)[50], -1.0f);
    EXPECT_FLOAT_EQ(view.weight->row(30)[50], 2.0f);

    // A patch of weight 0.5 caps the detail weight around it; far away it stays.
    BlendView patch = weightView(200, 100, 2.0f);
    for (int y = 45; y < 55; ++y)
        for (int x = 95; x < 105; ++x)
            patch.weight->row(y)[x] = 0.5f;
    TextureBlender::prepareMosaicWeights(patch);
    EXPECT_EQ(patch.weight->row(50)[100], 0.5f);
    EXPECT_LT(patch.weight->row(50)[115], 1.5f);
    EXPECT_GT(patch.weight->row(50)[115], 0.5f);
    EXPECT_FLOAT_EQ(patch.weight->row(50)[170], 2.0f);
}

// Two squares facing the camera at the origin (40 x 30 pixels, f = 40): z = 4 over the whole
// centre and z = 2 over the upper-left quarter of the view.
std::shared_ptr<MeshModel> twoSquares() {
    auto model = MeshModel::create();
    auto square = [&](float x0, float y0, float x1, float y1, float z) {
        const std::int32_t first = static_cast<std::int32_t>(model->mesh().vertices.size());
        const float corners[4][2] = {{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}};
        for (const auto& c : corners) {
            MeshVertex v;
            v.x = c[0], v.y = c[1], v.z = z;
            model->mesh().vertices.push_back(v);
            model->texMesh().texVertices.push_back(MeshTexVertex{});
        }
        for (const auto& t : {std::array<int, 3>{0, 1, 2}, std::array<int, 3>{0, 2, 3}}) {
            MeshFace f;
            MeshTexFace tf;
            for (int k = 0; k < 3; ++k)
                f.vertices[k] = tf.texVertices[k] = first + t[k];
            model->mesh().faces.push_back(f);
            model->texMesh().texFaces.push_back(tf);
        }
    };
    square(-1, -1, 1, 1, 4);
    square(-2, -2, 0, 0, 2);
    return model;
}

Calibration smallCamera() {
    Calibration K = initCalibration(Calibration::Pinhole, 40, 30);
    K.fx = K.fy = 40;
    return K;
}

matrix4d identity4() {
    matrix4d T;
    for (int i = 0; i < 4; ++i)
        T(i, i) = 1;
    return T;
}

TEST(DepthPass, NearestSurfaceDepthAndResolutionWeight) {
    const auto model = twoSquares();
    const Calibration K = smallCamera();
    image<float> depth(40, 30, 1);
    ASSERT_TRUE(renderModelDepth(model.get(), &depth, identity4(), K));
    EXPECT_FLOAT_EQ(depth.row(20)[28], 4.0f);  // image position (28, 20): x = 0.2 z, y = 0.125 z
    EXPECT_FLOAT_EQ(depth.row(10)[12], 2.0f);
    // Pixels sample their top-left corner: position 20 lies on the near square's right edge (x = 0,
    // included), while the pixel's centre 20.5 would see the far one.
    EXPECT_FLOAT_EQ(depth.row(12)[20], 2.0f);
    EXPECT_FLOAT_EQ(depth.row(12)[21], 4.0f);
    EXPECT_EQ(depth.row(1)[38], 0.0f);  // no surface
    // Rows in parallel give the same image at any thread count.
    const int saved = omp_get_max_threads();
    omp_set_num_threads(1);
    image<float> serial(40, 30, 1);
    renderModelDepth(model.get(), &serial, identity4(), K);
    omp_set_num_threads(saved);
    EXPECT_EQ(std::memcmp(serial.data, depth.data, 40 * 30 * sizeof(float)), 0);

    EXPECT_FALSE(renderModelDepth(nullptr, &depth, identity4(), K));
    EXPECT_FALSE(renderModelDepth(model.get(), nullptr, identity4(), K));
    const auto empty = MeshModel::create();
    EXPECT_FALSE(renderModelDepth(empty.get(), &depth, identity4(), K));
    EXPECT_EQ(depth.row(20)[28], 0.0f);  // cleared

    // The blender's pass: the largest float and -1 where there is nothing; f / |p| head-on.
    BlendView view;
    view.transform = identity4();
    view.calibration = K;
    for (std::int32_t f = 0; f < 4; ++f)
        view.visibleFaces.push_back(f);
    ASSERT_TRUE(TextureBlender::renderDepth(*model, view));
    EXPECT_EQ(view.depth->row(1)[38], std::numeric_limits<float>::max());
    EXPECT_EQ(view.weight->row(1)[38], -1.0f);
    EXPECT_FLOAT_EQ(view.depth->row(20)[28], 4.0f);
    const double p = std::hypot(0.5 / 40 * 4, 0.5 / 40 * 4, 4.0);  // pixel (20, 15)'s point
    EXPECT_NEAR(view.weight->row(15)[20], 40 / p, 0.02);
    model->texMesh().texFaces.pop_back();
    EXPECT_FALSE(TextureBlender::renderDepth(*model, view));
}

// A wavy grid of 2 x 189 x 189 faces filling the view of the camera at the origin.
std::shared_ptr<MeshModel> wavyGrid() {
    auto model = MeshModel::create();
    constexpr int n = 190;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            MeshVertex v;
            v.x = -2.2f + 4.4f * float(j) / (n - 1);
            v.y = -1.7f + 3.4f * float(i) / (n - 1);
            v.z = 4.0f + 0.3f * std::sin(7.0f * v.x) * std::cos(5.0f * v.y);
            model->mesh().vertices.push_back(v);
            model->texMesh().texVertices.push_back(MeshTexVertex{});
        }
    for (int i = 0; i + 1 < n; ++i)
        for (int j = 0; j + 1 < n; ++j) {
            const std::int32_t a = i * n + j, b = a + 1, c = a + n, d = c + 1;
            for (const auto& t :
                 {std::array<std::int32_t, 3>{a, b, d}, std::array<std::int32_t, 3>{a, d, c}}) {
                MeshFace f;
                MeshTexFace tf;
                for (int k = 0; k < 3; ++k)
                    f.vertices[k] = tf.texVertices[k] = t[k];
                model->mesh().faces.push_back(f);
                model->texMesh().texFaces.push_back(tf);
            }
        }
    return model;
}

// The depth pass and the Mosaic weights of a large photo each take most of a second under load:
// heard is called from this thread between their pieces (the clipping every so many faces, the
// raster in rounds of bands, the weights' passes), a throw there leaves the pass, and the images
// are the same bits as without it at any thread count.
TEST(DepthPass, TheBlendersPassesHearACancelBetweenPiecesAndGiveTheSameImages) {
    const auto model = wavyGrid();
    Calibration K = initCalibration(Calibration::Pinhole, 320, 240);
    K.fx = K.fy = 320;
    struct Images {
        std::vector<float> depth, weight, mosaic;
        bool operator==(const Images& o) const {
            return depth == o.depth && weight == o.weight && mosaic == o.mosaic;
        }
    };
    const auto run = [&](int threads, const std::function<void()>& heard) {
        omp_set_num_threads(threads);
        BlendView view;
        view.transform = identity4();
        view.calibration = K;
        for (std::size_t f = 0; f < model->mesh().faces.size(); ++f)
            view.visibleFaces.push_back(static_cast<std::int32_t>(f));
        EXPECT_TRUE(TextureBlender::renderDepth(*model, view, heard));
        EXPECT_TRUE(TextureBlender::prepareMosaicWeights(view, heard));
        const auto copy = [](const image<float>& img) {
            return std::vector<float>(img.data, img.data + img.width * img.height);
        };
        return Images{copy(*view.depth), copy(*view.weight), copy(*view.mosaicWeight)};
    };
    const int saved = omp_get_max_threads();
    const Images plain = run(1, {});
    for (const int threads : {1, 3}) {
        SCOPED_TRACE(threads);
        std::size_t calls = 0;
        EXPECT_TRUE(run(threads, [&calls] { ++calls; }) == plain);
        ASSERT_GT(calls, std::size_t(8));
        for (const std::size_t at : {std::size_t(1), calls / 2, calls}) {
            std::size_t heardSoFar = 0;
            EXPECT_THROW(run(threads,
                             [&] {
                                 if (++heardSoFar == at)
                                     throw std::runtime_error("cancelled");
                             }),
                         std::runtime_error)
                << at;
        }
    }
    omp_set_num_threads(saved);
    EXPECT_LT(std::count(plain.depth.begin(), plain.depth.end(), std::numeric_limits<float>::max()),
              static_cast<std::ptrdiff_t>(plain.depth.size() / 2));
}

}  // namespace
