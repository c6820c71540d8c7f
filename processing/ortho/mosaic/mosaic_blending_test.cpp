#include "processing/ortho/mosaic/mosaic_blending.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "document/images/stored_images.h"
#include "foundation/abort_at_report_test_util.h"
#include "foundation/progress.h"
#include "processing/ortho/mosaic/mosaic_test_scene.h"
#include "processing/ortho/mosaic/uv_mesh.h"

namespace {

using mosaic_test::checkerboard;
using mosaic_test::nadirPose;
using mosaic_test::pinhole;

// An n x n grid over [-1, 1]² at height(x, y); mapped coordinates equal the positions.
std::shared_ptr<UVMesh> gridMesh(int n, double (*height)(double, double)) {
    auto mesh = std::make_shared<UVMesh>();
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) {
            MeshRenderer::UVMeshVertex v;
            const float x = static_cast<float>(-1.0 + 2.0 * i / n),
                        y = static_cast<float>(-1.0 + 2.0 * j / n);
            v.position = {x, y, static_cast<float>(height(x, y))};
            v.mapped = v.position;
            mesh->vertices.push_back(v);
        }
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const uint32_t a = j * (n + 1) + i, b = a + 1, c = a + n + 1, d = c + 1;
            MeshRenderer::UVMeshFace f0, f1;
            f0.vertices[0] = a, f0.vertices[1] = b, f0.vertices[2] = d;
            f1.vertices[0] = a, f1.vertices[1] = d, f1.vertices[2] = c;
            mesh->faces.push_back(f0);
            mesh->faces.push_back(f1);
        }
    return mesh;
}

double flat(double, double) {
    return 0;
}
double bumpy(double x, double y) {
    return 0.1 * std::sin(3 * x) * std::cos(2 * y);
}

class CancelAtFirstReport : public ProgressCallback {
public:
    int calls = 0;
    void progress(double) override {
        ++calls;
        throw aborted();
    }
    void subrange(double, double) override {}
    void status(const char*) override {}
};

class TileBlending : public testing::Test {
protected:
    mosaic_test::Scene scene;
    BlendRequest request;
    // The tile (-2, 2) to (2, -2): the model covers its middle half.
    const double first[2] = {-2, 2};
    const double second[2] = {2, -2};

    void SetUp() override {
        request.channelLayout = ChannelLayout::fromPreset(ChannelLayout::RGBA);
        request.mesh = gridMesh(4, flat);
        request.upDirection[2] = 1;
    }
    std::shared_ptr<Camera> camera(double x, double y, uint64_t photoSize = 64) {
        return scene.addCamera(nadirPose(x, y, 3), pinhole(64, 48), checkerboard, photoSize);
    }
};

TEST_F(TileBlending, WithoutCamerasTheTileIsEmpty) {
    testing::internal::CaptureStdout();
    const auto tile = blendMosaic<unsigned char>(request, {}, 0, 16, 16, first, second, nullptr);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_THAT(out, testing::MatchesRegex("blending 0 images\\.\\.\\.  done in [0-9.e-]+ sec\n"));
    ASSERT_EQ(tile->channels, 4);
    for (uint64_t i = 0; i < 16 * 16 * 4; ++i)
        ASSERT_EQ(tile->data[i], 0);
}

TEST_F(TileBlending, ACameraWhosePhotoDiffersFromItsCalibrationIsSkipped) {
    const auto small = camera(0, 0, 32);
    const auto none = camera(0, 0, 0);
    testing::internal::CaptureStdout();
    const auto tile = blendMosaic<unsigned char>(request, {small, none}, 0, 16, 16, first, second, nullptr);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_THAT(out, testing::StartsWith("blending 2 images... ??"));
    for (uint64_t i = 0; i < 16 * 16 * 4; ++i)
        ASSERT_EQ(tile->data[i], 0);
}

TEST_F(TileBlending, ACancelStopsTheLoopWithAborted) {
    const auto cams = std::vector<std::shared_ptr<Camera>>{camera(0, 0), camera(0.5, 0), camera(0, 0.5)};
    CancelAtFirstReport cancel;
    testing::internal::CaptureStdout();
    EXPECT_THROW(blendMosaic<float>(request, cams, 0, 16, 16, first, second, &cancel), aborted);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(cancel.calls, 1);
}

// Alpha is full exactly where a camera covered the pixel, in each sample type.
TEST_F(TileBlending, AlphaIsFullExactlyOnTheModel) {
    const auto cams = std::vector<std::shared_ptr<Camera>>{camera(0, 0)};
    testing::internal::CaptureStdout();
    const auto bytes = blendMosaic<unsigned char>(request, cams, 0, 16, 16, first, second, nullptr);
    const auto words = blendMosaic<unsigned short>(request, cams, 0, 16, 16, first, second, nullptr);
    const auto floats = blendMosaic<float>(request, cams, 0, 16, 16, first, second, nullptr);
    testing::internal::GetCapturedStdout();
    for (uint64_t r = 0; r < 16; ++r)
        for (uint64_t c = 0; c < 16; ++c) {
            // Pixel centres at ±(c + 0.5)/4 − 2: on the model from pixel 4 to 11.
            const bool on = c >= 4 && c <= 11 && r >= 4 && r <= 11;
            SCOPED_TRACE(testing::Message() << c << ", " << r);
            ASSERT_EQ(bytes->row(r)[4 * c + 3], on ? 255 : 0);
            ASSERT_EQ(words->row(r)[4 * c + 3], on ? 65535 : 0);
            ASSERT_EQ(floats->row(r)[4 * c + 3], on ? 1.0f : 0.0f);
        }
    request.channelLayout = ChannelLayout::fromPreset(ChannelLayout::RGB);
    testing::internal::CaptureStdout();
    EXPECT_EQ(blendMosaic<float>(request, cams, 0, 16, 16, first, second, nullptr)->channels, 3);
    testing::internal::GetCapturedStdout();
}

// A camera's colour correction (here an offset of 0.1 of full scale on every channel) is taken
// off its photo before sampling; other cameras' corrections do not touch it.
TEST_F(TileBlending, ColourCorrectionsApplyToTheirCamera) {
    const auto cam = camera(0, 0);
    const auto other = camera(0.5, 0.5);
    const std::vector<std::shared_ptr<Camera>> cams{cam};
    testing::internal::CaptureStdout();
    const auto plain = blendMosaic<unsigned char>(request, cams, 0, 16, 16, first, second, nullptr);
    ChannelCorrection offset;
    offset.o[0] = 0.1f;
    request.colorCorrections[other->base()] = {offset};
    const auto untouched = blendMosaic<unsigned char>(request, cams, 0, 16, 16, first, second, nullptr);
    request.colorCorrections[cam->base()] = {offset};
    const auto corrected = blendMosaic<unsigned char>(request, cams, 0, 16, 16, first, second, nullptr);
    testing::internal::GetCapturedStdout();
    // Pixel (6, 6) lies inside a square of colour (200, 120, 40).
    const unsigned char* p = plain->row(6) + 4 * 6;
    const unsigned char* u = untouched->row(6) + 4 * 6;
    const unsigned char* c = corrected->row(6) + 4 * 6;
    EXPECT_NEAR(p[0], 200, 2);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(u[k], p[k]) << k;
        EXPECT_NEAR(c[k], p[k] - 25.5, 1.5) << k;
    }
}

TEST_F(TileBlending, TilesAreBitIdenticalAtAnyThreadCount) {
    request.mesh = gridMesh(24, bumpy);
    const auto cams = std::vector<std::shared_ptr<Camera>>{camera(-0.4, -0.3), camera(0.5, 0.1),
                                                           camera(0, 0.6), camera(0.2, -0.5)};
    const int saved = omp_get_max_threads();
    for (int mode : {AverageBlending, MosaicBlending, MaxBlending}) {
        SCOPED_TRACE(mode);
        request.blendingMode = mode;
        testing::internal::CaptureStdout();
        omp_set_num_threads(1);
        const auto one = blendMosaic<float>(request, cams, 0, 64, 64, first, second, nullptr);
        omp_set_num_threads(8);
        const auto eight = blendMosaic<float>(request, cams, 0, 64, 64, first, second, nullptr);
        omp_set_num_threads(saved);
        EXPECT_THAT(testing::internal::GetCapturedStdout(), testing::HasSubstr("****"));
        EXPECT_EQ(std::memcmp(one->data, eight->data, 64 * 64 * 4 * sizeof(float)), 0);
    }
}

// A camera's blend over a large tile reports between its bands of rows, a few milliseconds of work
// each, so that a cancel is heard within the camera, where one camera's blend over a large tile
// was seconds without a report on a loaded thread: the same camera reports more often over a
// larger tile, and a cancel at its last report within the blend ends the tile there. The tile is
// the same bits at any thread count, with or without a listener.
TEST_F(TileBlending, ACamerasBlendReportsBetweenBandsOfRows) {
    request.mesh = gridMesh(24, bumpy);
    const auto cams = std::vector<std::shared_ptr<Camera>>{camera(0.1, -0.1)};
    const int saved = omp_get_max_threads();
    omp_set_num_threads(1);
    testing::internal::CaptureStdout();
    AbortAtReport small(0), large(0);
    blendMosaic<float>(request, cams, 0, 16, 16, first, second, &small);
    const auto alone = blendMosaic<float>(request, cams, 0, 1024, 1024, first, second, &large);
    testing::internal::GetCapturedStdout();
    // 16 rows are one band; 1024 rows of 1024 pixels take at least eight.
    EXPECT_GE(large.values.size(), small.values.size() + 7);
    // The camera's blend reports at 0 (no camera folded in yet), then 100 once folded in.
    const size_t lastInBlend =
        size_t(std::find(large.values.begin(), large.values.end(), 100.0) - large.values.begin());
    ASSERT_LT(lastInBlend, large.values.size());
    AbortAtReport cancel(lastInBlend);
    testing::internal::CaptureStdout();
    EXPECT_THROW(blendMosaic<float>(request, cams, 0, 1024, 1024, first, second, &cancel), aborted);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(cancel.values.size(), lastInBlend);
    for (const int threads : {1, 2, 3, 8})
        for (const bool listening : {false, true}) {
            SCOPED_TRACE(testing::Message() << threads << " threads, listening " << listening);
            omp_set_num_threads(threads);
            AbortAtReport heard(0);
            testing::internal::CaptureStdout();
            const auto tile =
                blendMosaic<float>(request, cams, 0, 1024, 1024, first, second, listening ? &heard : nullptr);
            testing::internal::GetCapturedStdout();
            EXPECT_EQ(std::memcmp(alone->data, tile->data, 1024 * 1024 * 4 * sizeof(float)), 0);
        }
    omp_set_num_threads(saved);
}

// The cameras of a batch are prepared on every thread; the calling thread reports every stage of
// every camera, its own and, once none is left for it, the others' as they come, so the count of
// reports is the same at any thread count. Only the calling thread's own cameras were heard, and a
// cancel waited for the rest of the batch. (One band of rows: the blend adds no report.)
TEST_F(TileBlending, EveryCamerasPreparationIsReportedAtAnyThreadCount) {
    request.mesh = gridMesh(8, bumpy);
    const auto cams = std::vector<std::shared_ptr<Camera>>{camera(-0.4, -0.3), camera(0.5, 0.1),
                                                           camera(0, 0.6), camera(0.2, -0.5)};
    struct Counting : ProgressCallback {
        size_t calls = 0;
        void progress(double) override { ++calls; }
        void subrange(double, double) override {}
        void status(const char*) override {}
    };
    const int saved = omp_get_max_threads();
    const auto reports = [&](int threads) {
        omp_set_num_threads(threads);
        Counting counting;
        testing::internal::CaptureStdout();
        blendMosaic<float>(request, cams, 0, 16, 16, first, second, &counting);
        testing::internal::GetCapturedStdout();
        return counting.calls;
    };
    const size_t alone = reports(1);
    // Four stages a camera, a report after each is folded in, at the start and the end.
    EXPECT_EQ(alone, 4u * 4u + 4u + 3u);
    for (const int threads : {2, 3, 8})
        EXPECT_EQ(reports(threads), alone) << threads << " threads";
    omp_set_num_threads(saved);
}

// FNV-1a of an image's samples.
template <class T>
uint64_t tileDigest(const image<T>& img) {
    uint64_t h = 1469598103934665603ull;
    for (uint64_t r = 0; r < img.height; ++r) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(img.row(r));
        for (uint64_t i = 0; i < img.width * img.channels * sizeof(T); ++i)
            h = (h ^ bytes[i]) * 1099511628211ull;
    }
    return h;
}

// The tiles of every mode, recorded before the per-call buffers were reused across cameras and
// normalising was fused with the conversion: the same samples at 1 and 8 threads. The cameras
// mix two photo sizes (a reused buffer must take each camera's own) and one has a mask.
TEST_F(TileBlending, TilesKeepTheirRecordedDigests) {
    request.mesh = gridMesh(24, bumpy);
    std::vector<std::shared_ptr<Camera>> cams{camera(-0.4, -0.3), camera(0.5, 0.1), camera(0, 0.6)};
    cams.push_back(scene.addCamera(nadirPose(0.2, -0.5, 3), pinhole(48, 40), checkerboard, 48));
    cams.push_back(scene.addCamera(nadirPose(-0.3, 0.4, 2.5), pinhole(64, 52), checkerboard, 64));
    image<unsigned char> maskPixels(64, 64, 1);
    maskPixels.setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::Intensity));
    for (uint64_t y = 0; y < 64; ++y)
        for (uint64_t x = 0; x < 64; ++x)
            maskPixels.row(y)[x] = (x / 8 + y / 8) % 3 == 0 ? 0 : 255;
    auto mask = std::make_shared<Mask>();
    mask->setImage(&maskPixels);
    cams[1]->setMask(mask);
    struct Case {
        int mode;
        uint64_t floats, bytes, words;
    };
    const Case cases[] = {
        {AverageBlending, 6932733775887101183ull, 2832464460666046105ull, 1238846140333200773ull},
        {MinBlending, 5927747014579399293ull, 8938663795369812292ull, 183682520011417099ull},
        {MaxBlending, 7666589593217965974ull, 18386143102054509383ull, 10395093482731371261ull},
        {MosaicBlending, 12022516344997954309ull, 12465237786641069074ull, 485412133157877003ull},
        {DisabledBlending, 12410084344323832950ull, 14982168845239988185ull, 3532236123938528011ull},
    };
    const int saved = omp_get_max_threads();
    for (const Case& c : cases) {
        request.blendingMode = c.mode;
        for (int threads : {1, 8}) {
            SCOPED_TRACE(testing::Message() << "mode " << c.mode << ", " << threads << " threads");
            omp_set_num_threads(threads);
            testing::internal::CaptureStdout();
            const auto floats = blendMosaic<float>(request, cams, 0, 56, 48, first, second, nullptr);
            const auto bytes = blendMosaic<unsigned char>(request, cams, 0, 56, 48, first, second, nullptr);
            request.channelLayout = ChannelLayout::fromPreset(ChannelLayout::RGB);
            const auto words = blendMosaic<unsigned short>(request, cams, 0, 56, 48, first, second, nullptr);
            request.channelLayout = ChannelLayout::fromPreset(ChannelLayout::RGBA);
            EXPECT_THAT(testing::internal::GetCapturedStdout(), testing::HasSubstr("*****"));
            EXPECT_EQ(tileDigest(*floats), c.floats);
            EXPECT_EQ(tileDigest(*bytes), c.bytes);
            EXPECT_EQ(tileDigest(*words), c.words);
        }
    }
    omp_set_num_threads(saved);
}

}  // namespace
