#include "processing/texture/texture_blender.h"

#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <vector>

#include "document/photos/photo.h"
#include "document/temp_folder_test_util.h"
#include "foundation/imageio/image_io.h"
#include "foundation/progress.h"
#include "processing/dense/testing/rendered_scene.h"
#include "processing/texture/testing/textured_box_scene.h"

namespace {

using texture_test::TexturedBoxScene;

constexpr int kPage = 128;
const std::array<float, 4> kUnitBox{{0.0f, 0.0f, 1.0f, 1.0f}};

ChannelCorrection constantGain(double g) {
    ChannelCorrection c;
    c.e[0] = static_cast<float>(g);
    return c;
}

// Blends the scene's page 0 (and the listed further pages) quietly.
std::shared_ptr<image<float>> blendScene(TextureBlender& blender, const TexturedBoxScene& scene,
                                         std::set<int> pages = {0}) {
    testing::internal::CaptureStdout();
    const bool ok = blender.blend(scene.model.get(), scene.cameras, pages, kPage, kPage, kUnitBox, nullptr);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(ok);
    return blender.page(0);
}

// Whether camera i sees the world point on side s: in front, inside the image away from its border,
// facing it and not hidden by the box.
bool sees(const TexturedBoxScene& scene, std::size_t i, int s, const std::array<double, 3>& P,
          double* weight) {
    const auto& base = scene.cameras[i]->base();
    const matrix4d& T = base->transform();
    const vector3d C(T(0, 3), T(1, 3), T(2, 3));
    const vector3d d(P[0] - C.x, P[1] - C.y, P[2] - C.z);
    vector3d p, n;
    const texture_test::BoxSide& b = texture_test::kSides[s];
    vector3d nw(0, 0, 0);
    nw[b.axis] = b.sign;
    for (int r = 0; r < 3; ++r) {
        p[r] = T(0, r) * d.x + T(1, r) * d.y + T(2, r) * d.z;
        n[r] = T(0, r) * nw.x + T(1, r) * nw.y + T(2, r) * nw.z;
    }
    if (p.z <= 0 || dot(nw, d) >= 0)
        return false;
    const Calibration K = base->calibration();
    const ImagePoint px = K.project(p);
    if (px.u < 3 || px.v < 3 || px.u > K.width - 3 || px.v > K.height - 3)
        return false;
    const double t = texture_test::hitBox(C, d);
    if (t < 1 - 1e-6)
        return false;
    const double len = std::sqrt(dot(p, p));
    *weight = -(dot(p, n) / len) * (K.fx + K.fy) / 2 / p.z;
    return true;
}

// Mean absolute error of the covered texels in the cell interiors against expected(s, P, colour),
// which returns false for a texel it has no expectation for; `covered` counts the texels compared.
double meanError(
    const image<float>& page,
    const std::function<bool(int, const std::array<double, 3>&, std::array<double, 3>&)>& expected,
    int* covered) {
    double sum = 0;
    int n = 0;
    for (int s = 0; s < 6; ++s) {
        const auto cell = texture_test::sideCell(s);
        for (int row = 0; row < kPage; ++row)
            for (int col = 0; col < kPage; ++col) {
                const double u = (col + 0.5) / kPage, v = 1 - (row + 0.5) / kPage;
                const double inset = 3.0 / kPage;
                if (u < cell[0] + inset || u > cell[2] - inset || v < cell[1] + inset || v > cell[3] - inset)
                    continue;
                const float* t = page.row(row) + col * 4;
                if (t[3] == 0)
                    continue;
                std::array<double, 3> want;
                if (!expected(s, texture_test::pointOnSide(s, u, v), want))
                    continue;
                for (int k = 0; k < 3; ++k)
                    sum += std::fabs(t[k] - want[k]);
                n += 3;
            }
    }
    *covered = n / 3;
    return n ? sum / n : 1e9;
}

// out is head, a non-negative number of seconds, then " sec" and the line end.
bool timingLine(const std::string& out, const std::string& head) {
    if (out.compare(0, head.size(), head) != 0 || out.size() < head.size() + 6 ||
        out.compare(out.size() - 5, 5, " sec\n") != 0)
        return false;
    const std::string seconds = out.substr(head.size(), out.size() - head.size() - 5);
    char* end = nullptr;
    const double value = std::strtod(seconds.c_str(), &end);
    return !seconds.empty() && *end == '\0' && value >= 0;
}

class TextureBlenderScene : public TempFolderTest {};

TEST_F(TextureBlenderScene, AverageMatchesTheSurfaceAndPagesOutsideTheSetAreNull) {
    TexturedBoxScene scene(dir_.string());
    TextureBlender blender;
    blender.mode = AverageBlending;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(blender.blend(scene.model.get(), scene.cameras, {0, 2, -3}, kPage, kPage, kUnitBox, nullptr));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(timingLine(out, "rendering 3 pages\nblending textures... *** done in ")) << out;
    ASSERT_TRUE(blender.page(0));
    int covered = 0;
    const double error = meanError(
        *blender.page(0),
        [](int, const std::array<double, 3>& P, std::array<double, 3>& want) {
            want = texture_test::surfaceColour(P[0], P[1], P[2]);
            return true;
        },
        &covered);
    EXPECT_LT(error, 2.0 / 255) << covered << " texels";
    EXPECT_GT(covered, 3000);
    // The unused page 2 is transparent; 1 (not requested), -1 and 3 are null.
    const auto unused = blender.page(2);
    ASSERT_TRUE(unused);
    EXPECT_EQ(unused->channels, 4);
    EXPECT_EQ(unused->channelLayout().alpha, 3);
    for (uint64_t i = 0; i < kPage * kPage * 4; ++i)
        ASSERT_EQ(unused->data[i], 0.0f);
    EXPECT_FALSE(blender.page(1));
    EXPECT_FALSE(blender.page(-1));
    EXPECT_FALSE(blender.page(3));
    // Texels outside every cell were never covered.
    EXPECT_EQ(blender.page(0)->row(0)[3], 0.0f);
}

TEST_F(TextureBlenderScene, MinMaxAndDisabledPickTheirCamera) {
    TexturedBoxScene scene(dir_.string(), {constantGain(0.15), constantGain(-0.15), constantGain(0.0)});
    struct Case {
        std::int32_t mode;
        const char* name;
    };
    for (const Case c :
         {Case{MinBlending, "min"}, Case{MaxBlending, "max"}, Case{DisabledBlending, "disabled"}}) {
        TextureBlender blender;
        blender.mode = c.mode;
        const auto page = blendScene(blender, scene);
        int covered = 0;
        const double error = meanError(
            *page,
            [&](int s, const std::array<double, 3>& P, std::array<double, 3>& want) {
                double best = 0, bestWeight = -1;
                bool any = false;
                for (std::size_t i = 0; i < scene.cameras.size(); ++i) {
                    double w;
                    if (!sees(scene, i, s, P, &w))
                        continue;
                    const double g = scene.gains[i].e[0];
                    if (!any || (c.mode == MinBlending && g < best) || (c.mode == MaxBlending && g > best) ||
                        (c.mode == DisabledBlending && w > bestWeight))
                        best = g, bestWeight = w;
                    any = true;
                }
                want = texture_test::surfaceColour(P[0], P[1], P[2]);
                for (double& v : want)
                    v *= std::exp(best);
                return any;
            },
            &covered);
        EXPECT_LT(error, 3.0 / 255) << c.name << ", " << covered << " texels";
        EXPECT_GT(covered, 2000) << c.name;
    }
}

TEST_F(TextureBlenderScene, CorrectionsUndoTheCameraGains) {
    TexturedBoxScene scene(dir_.string(), {constantGain(0.2), constantGain(-0.2), constantGain(0.1)});
    for (const bool corrected : {false, true}) {
        TextureBlender blender;
        blender.mode = AverageBlending;
        if (corrected)
            for (std::size_t i = 0; i < scene.cameras.size(); ++i)
                blender.setCorrection(scene.cameras[i], {scene.gains[i]});
        const auto page = blendScene(blender, scene);
        int covered = 0;
        const double error = meanError(
            *page,
            [](int, const std::array<double, 3>& P, std::array<double, 3>& want) {
                want = texture_test::surfaceColour(P[0], P[1], P[2]);
                return true;
            },
            &covered);
        if (corrected)
            EXPECT_LT(error, 2.0 / 255);
        else
            EXPECT_GT(error, 10.0 / 255);
    }
}

TEST_F(TextureBlenderScene, OneAndEightThreadsAgree) {
    // Bit for bit in every mode, the weighted sums of Average and Mosaic included: each texel sees
    // its cameras in list order whatever the thread count.
    TexturedBoxScene scene(dir_.string(), {constantGain(0.1), constantGain(-0.1), constantGain(0.05)});
    const int saved = omp_get_max_threads();
    for (const std::int32_t mode :
         {AverageBlending, MinBlending, MaxBlending, MosaicBlending, DisabledBlending}) {
        for (const bool fill : {false, true}) {
            std::shared_ptr<image<float>> one;
            for (const int threads : {1, 2, 3, 8}) {
                omp_set_num_threads(threads);
                TextureBlender blender;
                blender.mode = mode;
                blender.fillHoles = fill;
                const auto page = blendScene(blender, scene);
                ASSERT_TRUE(page);
                if (!one) {
                    one = page;
                    continue;
                }
                EXPECT_EQ(std::memcmp(one->data, page->data, kPage * kPage * 4 * sizeof(float)), 0)
                    << "mode " << mode << " fill " << fill << " at " << threads << " threads";
            }
        }
    }
    omp_set_num_threads(saved);
}

TEST_F(TextureBlenderScene, MosaicKeepsTheLowFrequenciesOfAllAndTheDetailOfTheBest) {
    TexturedBoxScene scene(dir_.string());
    TextureBlender blender;  // Mosaic by default
    ASSERT_EQ(blender.mode, MosaicBlending);
    const auto page = blendScene(blender, scene);
    int covered = 0;
    const double error = meanError(
        *page,
        [](int, const std::array<double, 3>& P, std::array<double, 3>& want) {
            want = texture_test::surfaceColour(P[0], P[1], P[2]);
            return true;
        },
        &covered);
    EXPECT_LT(error, 3.0 / 255) << covered;
    EXPECT_GT(covered, 2500);
}

TEST_F(TextureBlenderScene, RefusedInputAndEmptySets) {
    TexturedBoxScene scene(dir_.string());
    TextureBlender blender;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(blender.blend(nullptr, scene.cameras, {0}, kPage, kPage, kUnitBox, nullptr));
    scene.model->texMesh().texFaces.pop_back();
    EXPECT_FALSE(blender.blend(scene.model.get(), scene.cameras, {0}, kPage, kPage, kUnitBox, nullptr));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    scene.model->texMesh().texFaces.push_back(scene.model->texMesh().texFaces.back());

    // No page to fill: true, and nothing to read back.
    for (const std::set<int>& set : {std::set<int>{}, std::set<int>{-1, -2}}) {
        testing::internal::CaptureStdout();
        EXPECT_TRUE(blender.blend(scene.model.get(), scene.cameras, set, kPage, kPage, kUnitBox, nullptr));
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "rendering " + std::to_string(set.size()) + " pages\n");
        EXPECT_TRUE(blender.pages.empty());
        EXPECT_FALSE(blender.page(0));
    }

    // No camera: the timing line, progress 100 and transparent pages; one page prints no count.
    struct Recorder : ProgressCallback {
        std::vector<double> values;
        void progress(double p) override { values.push_back(p); }
        void subrange(double, double) override {}
        void status(const char*) override {}
    } recorder;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(blender.blend(scene.model.get(), {}, {1}, 8, 8, kUnitBox, &recorder));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(timingLine(out, "blending textures...  done in ")) << out;
    EXPECT_EQ(recorder.values, std::vector<double>{100});
    ASSERT_TRUE(blender.page(1));
    EXPECT_EQ(blender.page(1)->row(7)[7 * 4 + 3], 0.0f);
    EXPECT_FALSE(blender.page(0));
}

struct ThrowingProgress : ProgressCallback {
    std::function<void()> thrower;
    int calls = 0;
    void progress(double) override {
        ++calls;
        thrower();
    }
    void subrange(double, double) override {}
    void status(const char*) override {}
};

TEST_F(TextureBlenderScene, ErrorsOfACameraAreRaisedAfterTheLoopWithoutPages) {
    TexturedBoxScene scene(dir_.string());
    TextureBlender blender;
    blendScene(blender, scene);
    ASSERT_TRUE(blender.page(0));
    const int saved = omp_get_max_threads();
    omp_set_num_threads(1);
    ThrowingProgress failing;
    failing.thrower = [] { throw std::runtime_error("photo decoder failed"); };
    testing::internal::CaptureStdout();
    try {
        blender.blend(scene.model.get(), scene.cameras, {0}, kPage, kPage, kUnitBox, &failing);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "photo decoder failed");
    }
    // After the first error the other cameras do nothing: no mark, no progress, and no marks line.
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "Error: photo decoder failed\n");
    EXPECT_EQ(failing.calls, 1);
    EXPECT_FALSE(blender.page(0));

    ThrowingProgress cancel;
    cancel.thrower = [] { throw aborted(); };
    testing::internal::CaptureStdout();
    EXPECT_THROW(blender.blend(scene.model.get(), scene.cameras, {0}, kPage, kPage, kUnitBox, &cancel),
                 aborted);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(blender.pages.empty());
    omp_set_num_threads(saved);
}

// A large page's fold takes seconds: it reports before every block of rows of about
// foldTexelsPerReport texels, the pages are the same bits as without reports at any thread count,
// and a cancel inside a fold ends the blend without pages.
TEST_F(TextureBlenderScene, AFoldReportsEveryBlockOfRowsAndACancelThereLeavesNoPages) {
    struct Recorder : ProgressCallback {
        std::vector<double> values;
        std::size_t cancelAt = 0;
        void progress(double p) override {
            values.push_back(p);
            if (values.size() == cancelAt)
                throw aborted();
        }
        void subrange(double, double) override {}
        void status(const char*) override {}
    };
    TexturedBoxScene scene(dir_.string());
    TextureBlender plain;
    const auto expected = blendScene(plain, scene);
    ASSERT_TRUE(expected);
    const int saved = omp_get_max_threads();
    for (const int threads : {1, 3}) {
        omp_set_num_threads(threads);
        TextureBlender blender;
        blender.foldTexelsPerReport = kPage * 8;
        Recorder whole;
        testing::internal::CaptureStdout();
        ASSERT_TRUE(blender.blend(scene.model.get(), scene.cameras, {0}, kPage, kPage, kUnitBox, &whole));
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(blender.page(0));
        EXPECT_EQ(std::memcmp(expected->data, blender.page(0)->data, kPage * kPage * 4 * sizeof(float)), 0)
            << threads;
        // Every contributing camera's fold of these few large faces: a report before each block
        // of rows, several a fold.
        ASSERT_GT(blender.contributedCameras, 0);
        EXPECT_GE(whole.values.size(), std::size_t(blender.contributedCameras) * 8) << threads;
        EXPECT_TRUE(std::is_sorted(whole.values.begin(), whole.values.end()));
        // The first camera's fold: its report before the fold, then its blocks.
        TextureBlender cut;
        cut.foldTexelsPerReport = kPage * 8;
        Recorder cancel;
        cancel.cancelAt = 4;
        testing::internal::CaptureStdout();
        EXPECT_THROW(cut.blend(scene.model.get(), scene.cameras, {0}, kPage, kPage, kUnitBox, &cancel),
                     aborted);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(cancel.values.size(), cancel.cancelAt);
        EXPECT_TRUE(cut.pages.empty());
    }
    omp_set_num_threads(saved);
}

// The sums and owners a cancel leaves (several GB for a large page) take seconds to free: they go
// to the blender's releaser whole, so that the cancel reaches the caller at once, wherever it
// lands (clearing the sums, a fold, the finishing passes); the next blend gives the same pages.
TEST_F(TextureBlenderScene, ACancelHandsTheSumsToTheReleaserWithoutFreeingThemOnTheCallersThread) {
    struct Cancel : ProgressCallback {
        std::size_t calls = 0, cancelAt = 0;
        void progress(double) override {
            if (++calls == cancelAt)
                throw aborted();
        }
        void subrange(double, double) override {}
        void status(const char*) override {}
    };
    TexturedBoxScene scene(dir_.string());
    TextureBlender plain;
    const auto expected = blendScene(plain, scene);
    ASSERT_TRUE(expected);
    // A blend first waits, reporting, for the releases earlier cancels left running (this test's
    // default releaser, the tests before): each count starts with none, so that the reports it
    // counts are the blend's own.
    TextureBlender::awaitAsideReleases();
    Cancel whole;
    {
        TextureBlender counting;
        counting.sumFloatsPerReport = kPage * 8;
        counting.foldTexelsPerReport = kPage * 8;
        testing::internal::CaptureStdout();
        ASSERT_TRUE(counting.blend(scene.model.get(), scene.cameras, {0}, kPage, kPage, kUnitBox, &whole));
        testing::internal::GetCapturedStdout();
    }
    ASSERT_GT(whole.calls, std::size_t(4));
    for (const std::size_t at : {std::size_t(2), whole.calls / 2, whole.calls - 1}) {
        TextureBlender::awaitAsideReleases();
        TextureBlender blender;
        blender.sumFloatsPerReport = kPage * 8;
        blender.foldTexelsPerReport = kPage * 8;
        std::vector<std::function<void()>> jobs;
        blender.asideReleaser = [&jobs](std::function<void()> job) { jobs.push_back(std::move(job)); };
        Cancel cancel;
        cancel.cancelAt = at;
        testing::internal::CaptureStdout();
        EXPECT_THROW(blender.blend(scene.model.get(), scene.cameras, {0}, kPage, kPage, kUnitBox, &cancel),
                     aborted);
        testing::internal::GetCapturedStdout();
        EXPECT_TRUE(blender.pages.empty()) << at;
        ASSERT_EQ(jobs.size(), std::size_t(1)) << at;
        std::thread(jobs[0]).join();
        // The default releaser: a thread of its own, joined by the next blend.
        blender.asideReleaser = nullptr;
        cancel.calls = 0;
        TextureBlender::awaitAsideReleases();
        testing::internal::CaptureStdout();
        EXPECT_THROW(blender.blend(scene.model.get(), scene.cameras, {0}, kPage, kPage, kUnitBox, &cancel),
                     aborted);
        ASSERT_TRUE(blender.blend(scene.model.get(), scene.cameras, {0}, kPage, kPage, kUnitBox, nullptr));
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(blender.page(0)) << at;
        EXPECT_EQ(std::memcmp(expected->data, blender.page(0)->data, kPage * kPage * 4 * sizeof(float)), 0)
            << at;
    }
    TextureBlender::awaitAsideReleases();
}

// A fold's rows go in blocks of about foldTexelsPerReport texels, with a report before each,
// however its faces crowd into a few rows of the page (an atlas's charts need not spread over
// it); the sums are the same bits as a fold without reports, at any thread count.
TEST_F(TextureBlenderScene, AFoldOfFacesCrowdedIntoAFewRowsReportsEveryBlockOfTexels) {
    // Far cameras: a face is split into a few triangles, whose boxes on the page are near their
    // areas; the atlas is squeezed into the page's top 32 of 1024 rows.
    TexturedBoxScene scene(dir_.string(), {}, 320, 240, 300,
                           {{28.0, -21.0, 17.5}, {-24.5, -24.5, 14.0}, {3.5, 31.5, 21.0}});
    for (MeshTexVertex& t : scene.model->texMesh().texVertices)
        t.v = 1.0f - (1.0f - t.v) / 32.0f;
    constexpr int kSide = 1024;
    constexpr std::uint64_t kLimit = 4096;
    // The most texels whose sums changed between two reports.
    struct Changes : ProgressCallback {
        const image<float>* sums = nullptr;
        std::vector<float> seen;
        std::size_t reports = 0, most = 0;
        void progress(double) override {
            ++reports;
            const float* now = sums->data;
            std::size_t changed = 0;
            for (std::size_t i = 0; i < seen.size(); i += 4)
                changed += std::memcmp(now + i, seen.data() + i, 4 * sizeof(float)) != 0 ? 1 : 0;
            most = std::max(most, changed);
            seen.assign(now, now + seen.size());
        }
        void subrange(double, double) override {}
        void status(const char*) override {}
    };
    const int saved = omp_get_max_threads();
    const auto fold = [&](Changes* changes, int threads) {
        omp_set_num_threads(threads);
        TextureBlender blender;
        blender.mode = AverageBlending;
        blender.foldTexelsPerReport = kLimit;
        BlendAccumulators acc;
        acc.pages.push_back(std::make_unique<image<float>>(kSide, kSide, 4));
        std::fill(acc.pages[0]->data, acc.pages[0]->data + kSide * kSide * 4, 0.0f);
        acc.owners.resize(1);
        if (changes) {
            changes->sums = acc.pages[0].get();
            changes->seen.assign(std::size_t(kSide) * kSide * 4, 0.0f);
        }
        for (std::size_t i = 0; i < scene.cameras.size(); ++i)
            for (const BlendView& view : blender.prepareCamera(*scene.model, scene.cameras[i], {true}))
                EXPECT_TRUE(blender.blendView(*scene.model, view, kUnitBox, acc, static_cast<std::int32_t>(i),
                                              changes));
        if (changes)
            changes->progress(100);
        return std::vector<float>(acc.pages[0]->data, acc.pages[0]->data + kSide * kSide * 4);
    };
    const std::vector<float> plain = fold(nullptr, 1);
    for (const int threads : {1, 3}) {
        SCOPED_TRACE(threads);
        Changes changes;
        EXPECT_EQ(fold(&changes, threads), plain);
        EXPECT_LE(changes.most, kLimit);
        EXPECT_GT(changes.reports, std::size_t(8));
    }
    omp_set_num_threads(saved);
    ASSERT_GT(std::count_if(plain.begin(), plain.end(), [](float v) { return v != 0; }), 4 * int(kLimit));
}

// A cancel after the blend (while its pages are converted and encoded) unwinds through the
// blender: the finished pages it still holds (4 GB at 16384) go to its releaser rather than being
// freed on the caller's thread; a blender that goes out of scope otherwise frees them at once.
TEST_F(TextureBlenderScene, FinishedPagesLeftByACancelGoToTheReleaserAndOtherwiseAreFreedAtOnce) {
    TexturedBoxScene scene(dir_.string());
    std::vector<std::function<void()>> jobs;
    const auto releaser = [&jobs](std::function<void()> job) { jobs.push_back(std::move(job)); };
    std::weak_ptr<image<float>> page;
    try {
        TextureBlender blender;
        blender.asideReleaser = releaser;
        page = blendScene(blender, scene, {0, 1});
        ASSERT_FALSE(page.expired());
        throw aborted();
    } catch (const aborted&) {
    }
    ASSERT_EQ(jobs.size(), std::size_t(1));
    EXPECT_FALSE(page.expired()) << "the page was freed as the cancel unwound";
    std::thread(jobs[0]).join();
    jobs.clear();
    EXPECT_TRUE(page.expired());
    {
        TextureBlender blender;
        blender.asideReleaser = releaser;
        page = blendScene(blender, scene);
    }
    EXPECT_TRUE(jobs.empty());
    EXPECT_TRUE(page.expired());
}

// The next blend waits for a release a cancelled one left running (seconds for a large page), and
// reports meanwhile: a cancel there is heard while the release still runs.
TEST_F(TextureBlenderScene, TheWaitForAnEarlierReleaseReportsAndHearsACancel) {
    TexturedBoxScene scene(dir_.string());
    std::mutex mutex;
    std::condition_variable changed;
    bool letGo = false, waitedOut = false;
    // Bounded, so that a blend that waits without hearing the cancel fails here rather than hangs.
    TextureBlender::releaseAside([&] {
        std::unique_lock<std::mutex> lock(mutex);
        waitedOut = !changed.wait_for(lock, std::chrono::minutes(2), [&] { return letGo; });
    });
    struct CancelAtFirst : ProgressCallback {
        void progress(double) override { throw aborted(); }
        void subrange(double, double) override {}
        void status(const char*) override {}
    } cancel;
    TextureBlender blender;
    blender.mode = MosaicBlending;
    testing::internal::CaptureStdout();
    EXPECT_THROW(blender.blend(scene.model.get(), scene.cameras, {0}, kPage, kPage, kUnitBox, &cancel),
                 aborted);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(blender.pages.empty());
    {
        std::lock_guard<std::mutex> lock(mutex);
        letGo = true;
    }
    changed.notify_all();
    TextureBlender::awaitAsideReleases();
    EXPECT_FALSE(waitedOut) << "the blend heard no cancel while the release ran";
    testing::internal::CaptureStdout();
    EXPECT_TRUE(blender.blend(scene.model.get(), scene.cameras, {0}, kPage, kPage, kUnitBox, nullptr));
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(blender.page(0));
}

// The passes over a finished page (normalising, the footprints and the hole filling) take most of
// a second each on a large page: each reports after every block of about finishTexelsPerReport
// texels, from the calling thread, the pages are the same bits as without reports at any thread
// count, and a cancel at any of those reports leaves no pages and the blender ready for the next
// blend.
TEST_F(TextureBlenderScene, TheFinishingPassesReportEveryBlockAndACancelThereLeavesNoPages) {
    struct Recorder : ProgressCallback {
        std::size_t calls = 0, cancelAt = 0;
        void progress(double) override {
            if (++calls == cancelAt)
                throw aborted();
        }
        void subrange(double, double) override {}
        void status(const char*) override {}
    };
    TexturedBoxScene scene(dir_.string());
    const auto blendWith = [&](std::uint64_t perReport, Recorder& recorder) {
        TextureBlender blender;
        blender.fillHoles = true;
        blender.finishTexelsPerReport = perReport;
        testing::internal::CaptureStdout();
        EXPECT_TRUE(blender.blend(scene.model.get(), scene.cameras, {0}, kPage, kPage, kUnitBox, &recorder));
        testing::internal::GetCapturedStdout();
        return blender.page(0);
    };
    TextureBlender plain;
    plain.fillHoles = true;
    const auto expected = blendScene(plain, scene);
    ASSERT_TRUE(expected);
    const int saved = omp_get_max_threads();
    for (const int threads : {1, 3}) {
        omp_set_num_threads(threads);
        // A whole page a block: the blend's own reports only.
        Recorder folds;
        ASSERT_TRUE(blendWith(std::uint64_t(kPage) * kPage, folds));
        Recorder blocks;
        const auto page = blendWith(kPage * 8, blocks);
        ASSERT_TRUE(page);
        EXPECT_EQ(std::memcmp(expected->data, page->data, kPage * kPage * 4 * sizeof(float)), 0) << threads;
        // On one thread 16 blocks of 8 rows in the normalising pass and in each of the fill's
        // three scans, and the faces' boxes in the footprints pass; on more the calling thread
        // reports between the blocks it takes.
        if (threads == 1) {
            EXPECT_GE(blocks.calls, folds.calls + 4 * 15 + 16);
            continue;
        }
        // A cancel at every report, up to the first blend that ends before it.
        for (std::size_t at = 1;; ++at) {
            TextureBlender cut;
            cut.fillHoles = true;
            cut.finishTexelsPerReport = kPage * 8;
            Recorder cancel;
            cancel.cancelAt = at;
            testing::internal::CaptureStdout();
            try {
                cut.blend(scene.model.get(), scene.cameras, {0}, kPage, kPage, kUnitBox, &cancel);
            } catch (const aborted&) {
                testing::internal::GetCapturedStdout();
                EXPECT_TRUE(cut.pages.empty()) << at;
                EXPECT_FALSE(cut.page(0)) << at;
                continue;
            }
            testing::internal::GetCapturedStdout();
            EXPECT_LT(cancel.calls, at);
            EXPECT_GT(at, folds.calls + 16) << "the finishing passes report";
            ASSERT_TRUE(cut.page(0));
            EXPECT_EQ(std::memcmp(expected->data, cut.page(0)->data, kPage * kPage * 4 * sizeof(float)), 0);
            break;
        }
    }
    omp_set_num_threads(saved);
}

// A large page's sums take seconds to clear as the blend starts and most of a second to free
// once the page is normalised: both go a piece of sumFloatsPerReport floats (owners: entries) at a
// time with a report between, in every mode, the pages the same bits as in one piece, and a cancel
// at those reports (a sample of them) leaves no pages.
TEST_F(TextureBlenderScene, ThePageSumsAreClearedAndFreedInPiecesWithAReportBetween) {
    struct Counter : ProgressCallback {
        // serial: the reports outside the batch's parallel preparation, where the calling
        // thread's share of photo decodes (and their reports) is the scheduler's.
        std::size_t calls = 0, serial = 0, cancelAt = 0;
        void progress(double) override {
            if (!omp_in_parallel())
                ++serial;
            if (++calls == cancelAt)
                throw aborted();
        }
        void subrange(double, double) override {}
        void status(const char*) override {}
    };
    TexturedBoxScene scene(dir_.string());
    constexpr std::uint64_t kPiece = 4096;  // 16 KB: 4 memory pages
    const std::uint64_t texels = std::uint64_t(kPage) * kPage;
    const int saved = omp_get_max_threads();
    for (const auto& [mode, floats, owners] :
         {std::tuple{MosaicBlending, 8, true}, std::tuple{AverageBlending, 4, false},
          std::tuple{MaxBlending, 4, true}}) {
        const auto blendWith = [&, mode = mode](std::uint64_t piece, Counter& counter) {
            TextureBlender blender;
            blender.mode = mode;
            blender.sumFloatsPerReport = piece;
            testing::internal::CaptureStdout();
            EXPECT_TRUE(
                blender.blend(scene.model.get(), scene.cameras, {0}, kPage, kPage, kUnitBox, &counter));
            testing::internal::GetCapturedStdout();
            return blender.page(0);
        };
        const std::uint64_t sumPieces = texels * floats / kPiece, ownerPieces = owners ? texels / kPiece : 0;
        for (const int threads : {1, 3}) {
            SCOPED_TRACE("mode " + std::to_string(mode) + ", " + std::to_string(threads) + " threads");
            omp_set_num_threads(threads);
            Counter whole, pieces;
            const auto expected = blendWith(texels * 8, whole);
            const auto page = blendWith(kPiece, pieces);
            ASSERT_TRUE(expected && page);
            EXPECT_EQ(std::memcmp(expected->data, page->data, texels * 4 * sizeof(float)), 0);
            // Clearing: one report before each piece but the first; freeing: one before it and
            // one before each piece but the first of the whole memory pages inside the buffer.
            const std::uint64_t cleared = (sumPieces - 1) + (owners ? ownerPieces - 1 : 0);
            const std::uint64_t freed = (sumPieces - 1) + (owners ? ownerPieces - 1 : 0);
            EXPECT_GE(pieces.serial, whole.serial + cleared + freed);
        }
        // A cancel at every fourth report, and at each of the first and last eight, up to the
        // first blend that ends before it: each phase (clearing, the cameras, freeing) is cut
        // several times, at a quarter of the cost of a blend per report.
        omp_set_num_threads(1);
        Counter run;
        blendWith(kPiece, run);
        const std::size_t total = run.calls;
        for (std::size_t at = 1;; ++at) {
            if (at > 8 && at + 8 <= total && at % 4 != 0)
                continue;
            Counter cancel;
            cancel.cancelAt = at;
            TextureBlender cut;
            cut.mode = mode;
            cut.sumFloatsPerReport = kPiece;
            testing::internal::CaptureStdout();
            try {
                cut.blend(scene.model.get(), scene.cameras, {0}, kPage, kPage, kUnitBox, &cancel);
            } catch (const aborted&) {
                testing::internal::GetCapturedStdout();
                EXPECT_TRUE(cut.pages.empty()) << at;
                ASSERT_LT(at, 2 * total + 2) << "a blend that ends";
                continue;
            }
            testing::internal::GetCapturedStdout();
            EXPECT_LT(cancel.calls, at);
            ASSERT_TRUE(cut.page(0));
            break;
        }
    }
    omp_set_num_threads(saved);
}

// Preparing a camera (finding its faces, decoding its photo, rendering its depth, its Mosaic
// weights) takes a few tenths of a second on a large model: a camera prepared alone on the calling
// thread, as one thread does, reports after each of those stages (and within the decode and the
// depth pass); more threads prepare several at once, the calling thread reporting within the
// cameras it takes (how many is the scheduler's), so only the reports outside the batch's parallel
// preparation are compared; the pages are the same bits.
TEST_F(TextureBlenderScene, ALoneCameraReportsBetweenTheStagesOfItsPreparation) {
    struct Counter : ProgressCallback {
        std::size_t calls = 0;
        void progress(double) override {
            if (!omp_in_parallel())
                ++calls;
        }
        void subrange(double, double) override {}
        void status(const char*) override {}
    };
    TexturedBoxScene scene(dir_.string());
    const int saved = omp_get_max_threads();
    for (const auto& [mode, stages] : {std::pair{MosaicBlending, 4u}, std::pair{AverageBlending, 3u}}) {
        SCOPED_TRACE(mode);
        std::map<int, std::size_t> calls;
        std::map<int, std::shared_ptr<image<float>>> pages;
        for (const int threads : {1, 8}) {
            omp_set_num_threads(threads);
            TextureBlender blender;
            blender.mode = mode;
            Counter counter;
            testing::internal::CaptureStdout();
            EXPECT_TRUE(
                blender.blend(scene.model.get(), scene.cameras, {0}, kPage, kPage, kUnitBox, &counter));
            testing::internal::GetCapturedStdout();
            ASSERT_EQ(blender.contributedCameras, scene.cameras.size());
            calls[threads] = counter.calls;
            pages[threads] = blender.page(0);
        }
        EXPECT_GE(calls[1], calls[8] + stages * scene.cameras.size());
        EXPECT_EQ(std::memcmp(pages[1]->data, pages[8]->data, std::size_t(kPage) * kPage * 4 * sizeof(float)),
                  0);
    }
    omp_set_num_threads(saved);
}

// Whether a file of these paths is open in this process, as a photo is while it decodes.
bool anyOpen(const std::set<std::string>& paths) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        std::error_code unreadable;
        const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), unreadable);
        if (!unreadable && paths.count(target.string()))
            return true;
    }
    return false;
}

// A 12 MP photo decodes for most of a second under load: a camera this thread prepares reports as
// its photo's rows come, a cancel at any of those reports stops the blend with no pages and no
// photo left open (the other threads leave theirs at their next piece), and the pages are the
// same bits with and without a callback at one and three threads.
TEST_F(TextureBlenderScene, APhotosDecodeReportsAsItsRowsComeAndACancelThereStopsTheBlend) {
    struct Watch : ProgressCallback {
        const std::set<std::string>* photos = nullptr;
        int calls = 0, cancelAt = -1;
        std::vector<int> whileDecoding;
        void progress(double) override {
            if (anyOpen(*photos))
                whileDecoding.push_back(calls);
            if (calls++ == cancelAt)
                throw aborted();
        }
        void subrange(double, double) override {}
        void status(const char*) override {}
    };
    TexturedBoxScene scene(dir_.string());
    std::set<std::string> photos;
    for (const auto& camera : scene.cameras)
        photos.insert(std::filesystem::canonical(camera->photo()->path()).string());
    const ImageInfo info = scene.cameras[0]->photo()->imageInfo();
    const uint64_t rows = imageRowsAReport(info.width);
    const std::size_t blocks = static_cast<std::size_t>((info.height + rows - 1) / rows);
    const std::size_t bytes = std::size_t(kPage) * kPage * 4 * sizeof(float);
    const int saved = omp_get_max_threads();
    omp_set_num_threads(1);
    TextureBlender plain;
    const std::shared_ptr<image<float>> silent = blendScene(plain, scene);
    ASSERT_TRUE(silent);
    for (const int threads : {1, 3}) {
        SCOPED_TRACE(threads);
        omp_set_num_threads(threads);
        Watch watch;
        watch.photos = &photos;
        {
            TextureBlender blender;
            testing::internal::CaptureStdout();
            EXPECT_TRUE(blender.blend(scene.model.get(), scene.cameras, {0}, kPage, kPage, kUnitBox, &watch));
            testing::internal::GetCapturedStdout();
            ASSERT_TRUE(blender.page(0));
            EXPECT_EQ(std::memcmp(blender.page(0)->data, silent->data, bytes), 0);
        }
        if (threads == 1) {
            EXPECT_EQ(watch.whileDecoding.size(), blocks * scene.cameras.size());
        }
        for (const int k : watch.whileDecoding) {
            Watch cancel;
            cancel.photos = &photos;
            cancel.cancelAt = k;
            TextureBlender blender;
            bool thrown = false, done = false;
            testing::internal::CaptureStdout();
            try {
                done = blender.blend(scene.model.get(), scene.cameras, {0}, kPage, kPage, kUnitBox, &cancel);
            } catch (const aborted&) {
                thrown = true;
            }
            testing::internal::GetCapturedStdout();
            EXPECT_FALSE(anyOpen(photos)) << k;
            // At three threads how many cameras this thread prepares is the scheduler's: a run
            // that ends before the cancel's report gives the same pages.
            if (threads == 1 || cancel.calls > k) {
                EXPECT_TRUE(thrown) << k;
                EXPECT_FALSE(blender.page(0)) << k;
            } else {
                ASSERT_TRUE(done && blender.page(0)) << k;
                EXPECT_EQ(std::memcmp(blender.page(0)->data, silent->data, bytes), 0) << k;
            }
        }
    }
    omp_set_num_threads(saved);
}

TEST_F(TextureBlenderScene, DownscaledViewsAndSubstitutePhotos) {
    TexturedBoxScene scene(dir_.string());
    const int saved = omp_get_max_threads();
    omp_set_num_threads(1);
    TextureBlender reduced;
    reduced.mode = AverageBlending;
    reduced.downscale = 3;  // 320 x 240 -> 107 x 80
    // Camera 0 gets a substitute of the wrong size and is dropped; camera 1 one of the right size
    // holding a uniform colour, which shows up where only camera 1 sees the box.
    image<unsigned char> wrong(106, 80, 3), right(107, 80, 3);
    std::memset(wrong.data, 0, 106 * 80 * 3);
    std::memset(right.data, 51, 107 * 80 * 3);
    wrong.setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::RGB));
    right.setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::RGB));
    auto substitute = [&](const image<unsigned char>& img, const std::string& name) {
        texture_test::writePng(img, dir_.string() + "/" + name);
        auto photo = std::make_shared<Photo>();
        photo->setPath(dir_.string() + "/" + name);
        return photo;
    };
    reduced.setCameraPhoto(scene.cameras[0], substitute(wrong, "wrong.png"));
    reduced.setCameraPhoto(scene.cameras[1], substitute(right, "right.png"));
    testing::internal::CaptureStdout();
    ASSERT_TRUE(reduced.blend(scene.model.get(), scene.cameras, {0}, kPage, kPage, kUnitBox, nullptr));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.substr(0, 24), "blending textures... ?**");
    omp_set_num_threads(saved);
    // Texels seen by camera 1 alone carry its substitute's 0.2.
    int alone = 0, matching = 0;
    for (int s = 0; s < 6; ++s)
        for (int row = 0; row < kPage; row += 3)
            for (int col = 0; col < kPage; col += 3) {
                const auto cell = texture_test::sideCell(s);
                const double u = (col + 0.5) / kPage, v = 1 - (row + 0.5) / kPage;
                if (u < cell[0] + 0.03 || u > cell[2] - 0.03 || v < cell[1] + 0.03 || v > cell[3] - 0.03)
                    continue;
                const auto P = texture_test::pointOnSide(s, u, v);
                double w;
                if (!sees(scene, 1, s, P, &w) || sees(scene, 2, s, P, &w))
                    continue;
                ++alone;
                matching += std::fabs(reduced.page(0)->row(row)[col * 4] - 0.2f) < 1e-3;
            }
    EXPECT_GT(alone, 20);
    EXPECT_GT(matching, alone * 9 / 10);
}

TEST_F(TextureBlenderScene, PanoramasAreBlendedThroughSixCubeFaces) {
    TexturedBoxScene scene(dir_.string(), {}, 320, 240, 300, {{1.8, -1.4, 1.0}, {-1.7, -1.5, -0.9}});
    // Both cameras become equirectangular panoramas of 1024 x 512 pixels (cube faces of 330 pixels),
    // turned 50 degrees about their y and x axes so that the box spans the +z face and a side face.
    for (std::size_t i = 0; i < scene.cameras.size(); ++i) {
        const auto base = scene.cameras[i]->base();
        const double a = 50 * M_PI / 180, c = std::cos(a), sn = std::sin(a);
        matrix4d turn;
        turn(3, 3) = 1;
        if (i == 0) {
            turn(0, 0) = c, turn(0, 2) = sn, turn(1, 1) = 1, turn(2, 0) = -sn, turn(2, 2) = c;
        } else {
            turn(0, 0) = 1, turn(1, 1) = c, turn(1, 2) = -sn, turn(2, 1) = sn, turn(2, 2) = c;
        }
        base->setTransform(multiplyMatrix4x4(base->transform(), turn));
        const Calibration K = initCalibration(Calibration::Spherical, 1024, 512);
        const auto sensor = base->sensor();
        sensor->setType(K.type);
        sensor->setResolution(1024, 512);
        sensor->setUserCalibration(K);
        sensor->setCalibration(K);
        ASSERT_EQ(base->calibration().type, Calibration::Spherical);
        texture_test::writePng(*texture_test::renderPhoto(base->transform(), K, ChannelCorrection{}),
                               scene.cameras[i]->photo()->path());
    }
    TextureBlender blender;
    blender.mode = AverageBlending;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(blender.blend(scene.model.get(), scene.cameras, {0}, kPage, kPage, kUnitBox, nullptr));
    EXPECT_EQ(testing::internal::GetCapturedStdout().substr(0, 23), "blending textures... **");
    int covered = 0;
    const double error = meanError(
        *blender.page(0),
        [](int, const std::array<double, 3>& P, std::array<double, 3>& want) {
            want = texture_test::surfaceColour(P[0], P[1], P[2]);
            return true;
        },
        &covered);
    EXPECT_LT(error, 3.0 / 255) << covered;
    // A panorama sees all around: every texel facing a camera and not hidden by the box is covered,
    // whichever cube face it falls in.
    int expected = 0;
    for (int s = 0; s < 6; ++s) {
        const auto cell = texture_test::sideCell(s);
        for (int row = 0; row < kPage; ++row)
            for (int col = 0; col < kPage; ++col) {
                const double u = (col + 0.5) / kPage, v = 1 - (row + 0.5) / kPage, inset = 3.0 / kPage;
                if (u < cell[0] + inset || u > cell[2] - inset || v < cell[1] + inset || v > cell[3] - inset)
                    continue;
                const auto P = texture_test::pointOnSide(s, u, v);
                const texture_test::BoxSide& b = texture_test::kSides[s];
                bool seen = false;
                for (const auto& camera : scene.cameras) {
                    const matrix4d& T = camera->base()->transform();
                    const vector3d C(T(0, 3), T(1, 3), T(2, 3)), d(P[0] - C.x, P[1] - C.y, P[2] - C.z);
                    seen |= b.sign * d[b.axis] < 0 && texture_test::hitBox(C, d) > 1 - 1e-6;
                }
                expected += seen;
            }
    }
    EXPECT_GT(covered, expected * 0.97) << expected;
}

// The ground plane of the shared rendered scene (a textured plane with a box standing on it, seen
// from a row of cameras above), UV-mapped whole onto one page: u = (x + h) / 2h, v = (y + h) / 2h.
std::shared_ptr<MeshModel> groundPlane(double half, int n) {
    auto model = MeshModel::create();
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) {
            MeshVertex v;
            v.x = static_cast<float>(-half + 2 * half * i / n),
            v.y = static_cast<float>(-half + 2 * half * j / n);
            model->mesh().vertices.push_back(v);
            MeshTexVertex t;
            t.u = static_cast<float>(i) / n, t.v = static_cast<float>(j) / n;
            model->texMesh().texVertices.push_back(t);
        }
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const std::int32_t a = j * (n + 1) + i, b = a + 1, c = a + n + 1, d = c + 1;
            // Normals up (+z), towards the cameras.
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

TEST_F(TextureBlenderScene, RenderedGroundPlaneMatchesItsTextureWhereSeen) {
    dense_testing::SceneSettings settings;
    // The scene this check was tuned on: small photos of a wide plane seen by a tight row.
    settings.width = 200;
    settings.height = 150;
    settings.spacing = 0.6;
    settings.planeHalfSize = 3.0;
    settings.frameCameras = 3;
    settings.textureCell = 0.3;        // about 16 pixels of a photo: smooth at the page's texel size
    settings.sixteenBitCameras = {1};  // decoded as float samples
    const auto scene = dense_testing::renderScene(settings, dir_.string());
    const double half = settings.planeHalfSize;
    const auto model = groundPlane(half, 24);
    constexpr int kSize = 256;
    for (const std::int32_t mode : {AverageBlending, MosaicBlending}) {
        TextureBlender blender;
        blender.mode = mode;
        testing::internal::CaptureStdout();
        ASSERT_TRUE(blender.blend(model.get(), scene.cameras, {0}, kSize, kSize, kUnitBox, nullptr));
        EXPECT_EQ(testing::internal::GetCapturedStdout().substr(0, 24), "blending textures... ***");
        const image<float>& page = *blender.page(0);
        double sum = 0;
        int compared = 0, hidden = 0;
        for (int row = 2; row < kSize - 2; ++row)
            for (int col = 2; col < kSize - 2; ++col) {
                const double u = (col + 0.5) / kSize, v = 1 - (row + 0.5) / kSize;
                const vector3d P(-half + 2 * half * u, -half + 2 * half * v, 0);
                const vector3d above(P.x, P.y, 10), down(0, 0, -1);
                if (std::fabs(scene.geometry->cast(above, down) - 10) > 1e-6)
                    continue;  // under the box
                bool seen = false, anyCamera = false;
                for (int i = 0; i < 3; ++i) {
                    seen |= scene.sees(i, P, 3);
                    anyCamera |= scene.sees(i, P, -1);
                }
                const float* t = page.row(row) + col * 4;
                if (!anyCamera) {
                    hidden += t[3] == 0;
                    continue;
                }
                if (!seen || t[3] == 0)
                    continue;
                double rgb[3];
                scene.geometry->shade(above, down, rgb);
                for (int k = 0; k < 3; ++k)
                    sum += std::fabs(t[k] - rgb[k] / 255);
                ++compared;
            }
        EXPECT_GT(compared, kSize * kSize / 4) << mode;
        EXPECT_GT(hidden, 0) << mode;
        EXPECT_LT(sum / (3 * compared), 3.0 / 255) << mode;
    }
}

// One camera at the origin looking along +z at a far square (page 0, UV over the whole page) and a
// nearer small square without a page that hides the far square's centre.
struct OcclusionScene {
    std::shared_ptr<MeshModel> model = MeshModel::create();
    BlendView view;

    OcclusionScene() {
        auto square = [&](float half, float z, std::int32_t page) {
            const std::int32_t first = static_cast<std::int32_t>(model->mesh().vertices.size());
            const float corners[4][2] = {{-half, -half}, {-half, half}, {half, half}, {half, -half}};
            const float uvs[4][2] = {{0, 1}, {0, 0}, {1, 0}, {1, 1}};
            for (int k = 0; k < 4; ++k) {
                MeshVertex v;
                v.x = corners[k][0], v.y = corners[k][1], v.z = z;
                model->mesh().vertices.push_back(v);
                MeshTexVertex t;
                t.u = uvs[k][0], t.v = uvs[k][1];
                model->texMesh().texVertices.push_back(t);
            }
            for (const auto& t : {std::array<int, 3>{0, 1, 2}, std::array<int, 3>{0, 2, 3}}) {
                MeshFace f;
                MeshTexFace tf;
                for (int k = 0; k < 3; ++k)
                    f.vertices[k] = tf.texVertices[k] = first + t[k];
                tf.page = page;
                model->mesh().faces.push_back(f);
                model->texMesh().texFaces.push_back(tf);
            }
        };
        square(2.0f, 4.0f, 0);  // fills the image
        square(0.3f, 2.0f, -1);
        for (int i = 0; i < 4; ++i)
            view.transform(i, i) = 1;
        view.calibration = initCalibration(Calibration::Pinhole, 64, 64);
        view.calibration.fx = view.calibration.fy = 64;
        view.visibleFaces = {0, 1, 2, 3};
    }

    // A uniform photo of the colour.
    void setPhoto(unsigned char r, unsigned char g, unsigned char b) {
        view.photo = std::make_shared<image<unsigned char>>(64, 64, 3);
        for (uint64_t i = 0; i < 64 * 64; ++i) {
            view.photo->data[3 * i] = r, view.photo->data[3 * i + 1] = g, view.photo->data[3 * i + 2] = b;
        }
    }
};

BlendAccumulators accumulators(int mode, int size) {
    BlendAccumulators acc;
    const int floats = mode == MosaicBlending ? 8 : 4;
    acc.pages.push_back(std::make_unique<image<float>>(size, size, floats));
    std::fill(acc.pages[0]->data, acc.pages[0]->data + size * size * floats, 0.0f);
    acc.owners.emplace_back(size * size, -1);
    return acc;
}

TEST(TextureBlenderRules, OccludedTexelsOnlyWithHoleFillingAndNeverForMinOrMax) {
    const std::array<float, 4> box = kUnitBox;
    struct Case {
        std::int32_t mode;
        bool fill;
        bool centreFilled;
    };
    const Case cases[] = {
        {AverageBlending, false, false}, {AverageBlending, true, true},  {DisabledBlending, false, false},
        {DisabledBlending, true, true},  {MosaicBlending, false, false}, {MosaicBlending, true, true},
        {MinBlending, true, false},      {MaxBlending, true, false},
    };
    for (const Case& c : cases) {
        OcclusionScene s;
        s.setPhoto(255, 102, 51);
        TextureBlender blender;
        blender.mode = c.mode;
        blender.fillHoles = c.fill;
        BlendAccumulators acc = accumulators(c.mode, 32);
        ASSERT_TRUE(blender.renderView(*s.model, s.view, box, acc, 0));
        const float* centre = acc.pages[0]->row(16) + 16 * acc.pages[0]->channels;
        const float* seen = acc.pages[0]->row(3) + 3 * acc.pages[0]->channels;
        const int wIndex = c.mode == MosaicBlending ? 7 : 3;
        EXPECT_EQ(centre[wIndex] != 0, c.centreFilled) << c.mode << " fill " << c.fill;
        EXPECT_GT(seen[wIndex], 0.0f) << c.mode;
        if (c.mode == AverageBlending) {
            EXPECT_NEAR(seen[0] / seen[3], 1.0, 1e-6);
            EXPECT_NEAR(seen[1] / seen[3], 0.4, 1e-6);
            if (c.fill) {
                EXPECT_NEAR(centre[3], 0.00001, 1e-9);  // the capped weight
            }
        }
    }
}

TEST(TextureBlenderRules, EqualValuesKeepTheColourOfTheEarlierCamera) {
    // Colours of equal channel sum (Min, Max) and equal weight (Disabled): the first camera of the
    // list keeps its colour whichever arrives first.
    for (const std::int32_t mode : {MinBlending, MaxBlending, DisabledBlending}) {
        for (const bool earlierFirst : {true, false}) {
            OcclusionScene first, second;
            first.setPhoto(51, 153, 102);
            second.setPhoto(153, 51, 102);
            TextureBlender blender;
            blender.mode = mode;
            BlendAccumulators acc = accumulators(mode, 32);
            if (earlierFirst) {
                blender.renderView(*first.model, first.view, kUnitBox, acc, 0);
                blender.renderView(*second.model, second.view, kUnitBox, acc, 1);
            } else {
                blender.renderView(*second.model, second.view, kUnitBox, acc, 1);
                blender.renderView(*first.model, first.view, kUnitBox, acc, 0);
            }
            const float* t = acc.pages[0]->row(3) + 3 * 4;
            ASSERT_GT(t[3], 0.0f);
            EXPECT_NEAR(t[0] / (mode == DisabledBlending ? t[3] : 1.0f), 0.2f, 1e-6)
                << mode << " " << earlierFirst;
            EXPECT_NEAR(t[1] / (mode == DisabledBlending ? t[3] : 1.0f), 0.6f, 1e-6)
                << mode << " " << earlierFirst;
        }
    }
    // A strictly better colour replaces: Min takes the darker second photo.
    OcclusionScene a, b;
    a.setPhoto(200, 200, 200);
    b.setPhoto(100, 100, 100);
    TextureBlender blender;
    blender.mode = MinBlending;
    BlendAccumulators acc = accumulators(MinBlending, 32);
    blender.renderView(*a.model, a.view, kUnitBox, acc, 0);
    blender.renderView(*b.model, b.view, kUnitBox, acc, 1);
    EXPECT_NEAR(acc.pages[0]->row(3)[3 * 4], 100 / 255.0f, 1e-6);
}

TEST(TextureBlenderRules, ViewsOfAnotherSizeOrMaskedPixelsGiveNothing) {
    OcclusionScene s;
    s.setPhoto(255, 255, 255);
    TextureBlender blender;
    blender.mode = AverageBlending;
    BlendAccumulators acc = accumulators(AverageBlending, 32);
    s.view.calibration.width = 65;  // the photo is 64 wide
    EXPECT_FALSE(blender.renderView(*s.model, s.view, kUnitBox, acc, 0));
    s.view.calibration.width = 64;
    // A mask of the view's size removes its zero pixels; one of another size only the border.
    s.view.mask = std::make_shared<image<unsigned char>>(64, 64, 1);
    std::memset(s.view.mask->data, 255, 64 * 64);
    for (int y = 0; y < 64; ++y)
        std::memset(s.view.mask->row(y), 0, 32);  // left half
    ASSERT_TRUE(blender.renderView(*s.model, s.view, kUnitBox, acc, 0));
    EXPECT_EQ(acc.pages[0]->row(3)[3 * 4 + 3], 0.0f);
    EXPECT_GT(acc.pages[0]->row(3)[28 * 4 + 3], 0.0f);
    EXPECT_EQ(s.view.weight->row(40)[20], -1.0f);

    BlendAccumulators other = accumulators(AverageBlending, 32);
    s.view.mask = std::make_shared<image<unsigned char>>(32, 32, 1);
    std::memset(s.view.mask->data, 0, 32 * 32);
    ASSERT_TRUE(blender.renderView(*s.model, s.view, kUnitBox, other, 0));
    EXPECT_GT(other.pages[0]->row(3)[3 * 4 + 3], 0.0f);
    EXPECT_GT(s.view.weight->row(40)[20], 0.0f);
    EXPECT_EQ(s.view.weight->row(0)[20], -1.0f);
    EXPECT_EQ(s.view.weight->row(40)[63], -1.0f);
}

}  // namespace
