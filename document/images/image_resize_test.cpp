#include "document/images/image_resize.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

namespace {

template <class T>
std::unique_ptr<image<T>> makeImage(uint64_t w, uint64_t h, int cn, const std::vector<T>& samples) {
    std::unique_ptr<image<T>> img(new image<T>(w, h, cn));
    std::memcpy(img->data, samples.data(), samples.size() * sizeof(T));
    return img;
}

template <class T>
std::vector<T> samplesOf(const image<T>& img) {
    return std::vector<T>(img.data, img.data + img.width * img.height * img.channels);
}

TEST(HalveImage, OddSizesRepeatTheLastRowAndColumn) {
    auto img = makeImage<unsigned char>(3, 3, 1, {0, 0, 9, 0, 0, 9, 9, 9, 9});
    std::unique_ptr<image<unsigned char>> half(halveImage(img.get()));
    ASSERT_TRUE(half);
    ASSERT_EQ(half->width, 2u);
    ASSERT_EQ(half->height, 2u);
    EXPECT_EQ(samplesOf(*half), (std::vector<unsigned char>{0, 9, 9, 9}));

    // The mean rounds half up: (1 + 2 + 2 + 2 + 2) >> 2.
    auto rgb = makeImage<unsigned char>(2, 2, 3, {1, 0, 255, 2, 0, 255, 2, 1, 255, 2, 1, 254});
    rgb->setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::RGB));
    half.reset(halveImage(rgb.get()));
    ASSERT_EQ(half->width, 1u);
    EXPECT_EQ(samplesOf(*half), (std::vector<unsigned char>{2, 1, 255}));
    EXPECT_EQ(half->channelLayout().blue, 2);
}

TEST(FitImageToSize, KeepsAspectAndNeverEnlarges) {
    const struct {
        uint64_t w, h, mw, mh, ew, eh;
    } cases[] = {
        {4000, 3000, 160, 160, 160, 120}, {3000, 4000, 160, 160, 120, 160}, {100, 50, 160, 160, 100, 50},
        {800, 600, 192, 192, 192, 144},   {1, 1000, 10, 10, 0, 0},
    };
    for (const auto& c : cases) {
        image<unsigned char> img(c.w, c.h, 1);
        std::memset(img.data, 80, c.w * c.h);
        std::unique_ptr<image<unsigned char>> fit(fitImageToSize(&img, c.mw, c.mh));
        ASSERT_TRUE(fit) << c.w << "x" << c.h;
        EXPECT_EQ(fit->width, c.ew) << c.w << "x" << c.h;
        EXPECT_EQ(fit->height, c.eh) << c.w << "x" << c.h;
        if (fit->width > 0 && fit->height > 0) {
            EXPECT_EQ(fit->data[0], 80);
            EXPECT_EQ(fit->data[fit->width * fit->height - 1], 80);
        }
    }
}

TEST(FitImageToSize, NullCases) {
    image<unsigned char> img(10, 10, 3);
    img.setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::RGB));
    image<unsigned char> empty(0, 10, 3);
    EXPECT_EQ(fitImageToSize(nullptr, 10, 10), nullptr);
    EXPECT_EQ(fitImageToSize(&img, 0, 10), nullptr);
    EXPECT_EQ(fitImageToSize(&img, 10, 0), nullptr);
    EXPECT_EQ(fitImageToSize(&empty, 10, 10), nullptr);
    // Boxes near the 64-bit limit must not wrap the size arithmetic.
    std::unique_ptr<image<unsigned char>> fit(fitImageToSize(&img, UINT64_MAX, UINT64_MAX));
    ASSERT_TRUE(fit);
    EXPECT_EQ(fit->width, 10u);
    EXPECT_EQ(fit->height, 10u);
    EXPECT_EQ(fit->channelLayout().green, 1);
}

TEST(FillTransparent, BytePushPull) {
    // 1 x 1: nothing to do.
    auto one = makeImage<unsigned char>(1, 1, 4, {1, 2, 3, 0});
    EXPECT_TRUE(fillTransparent(one.get()));
    EXPECT_EQ(samplesOf(*one), (std::vector<unsigned char>{1, 2, 3, 0}));

    // A transparent pixel next to an opaque red one becomes red and stays transparent.
    auto two = makeImage<unsigned char>(2, 1, 4, {255, 0, 0, 255, 0, 9, 0, 0});
    EXPECT_TRUE(fillTransparent(two.get()));
    EXPECT_EQ(samplesOf(*two), (std::vector<unsigned char>{255, 0, 0, 255, 255, 0, 0, 0}));

    // Nothing opaque: every colour becomes 0.
    auto none = makeImage<unsigned char>(3, 2, 4, std::vector<unsigned char>(24, 0));
    for (int i = 0; i < 6; ++i)
        none->data[i * 4] = 50;
    EXPECT_TRUE(fillTransparent(none.get()));
    EXPECT_EQ(samplesOf(*none), std::vector<unsigned char>(24, 0));

    // Partly transparent pixels keep their colour; a hole between red and blue takes both.
    auto row = makeImage<unsigned char>(4, 1, 4, {200, 0, 0, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 200, 100});
    EXPECT_TRUE(fillTransparent(row.get()));
    const auto s = samplesOf(*row);
    EXPECT_EQ(s[12], 0);
    EXPECT_EQ(s[14], 200);
    EXPECT_EQ(s[7], 0);
    EXPECT_GT(s[4], 0);
    EXPECT_GT(s[6], 0);
    EXPECT_GT(s[4], s[8]);  // nearer the red end, redder

    image<unsigned char> rgb(2, 2, 3);
    EXPECT_FALSE(fillTransparent(&rgb));
    EXPECT_FALSE(fillTransparent(static_cast<image<unsigned char>*>(nullptr)));
}

TEST(FillTransparent, AlphaWeightedHalving) {
    // Colours weigh by opacity; a zero-alpha pixel does not count.
    auto img = makeImage<unsigned char>(3, 1, 4, {100, 0, 0, 255, 0, 200, 0, 0, 10, 20, 30, 0});
    std::unique_ptr<image<unsigned char>> half(halveImageAlphaWeighted(img.get()));
    ASSERT_TRUE(half);
    ASSERT_EQ(half->width, 2u);
    ASSERT_EQ(half->height, 1u);
    EXPECT_EQ(samplesOf(*half), (std::vector<unsigned char>{100, 0, 0, 255, 0, 0, 0, 0}));
    image<unsigned char> rgb(2, 2, 3);
    EXPECT_EQ(halveImageAlphaWeighted(&rgb), nullptr);
}

TEST(FillTransparent, FloatPushPull) {
    auto two = makeImage<float>(2, 1, 4, {1.0f, 0.0f, 0.5f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f});
    EXPECT_TRUE(fillTransparent(two.get()));
    EXPECT_EQ(samplesOf(*two), (std::vector<float>{1.0f, 0.0f, 0.5f, 1.0f, 1.0f, 0.0f, 0.5f, 0.0f}));

    // A larger hole gets a smooth colour from the two ends, without truncation.
    const uint64_t w = 16;
    std::vector<float> samples(w * 4, 0.0f);
    samples[0] = 1.0f;
    samples[3] = 1.0f;
    samples[(w - 1) * 4 + 2] = 1.0f;
    samples[(w - 1) * 4 + 3] = 1.0f;
    auto line = makeImage<float>(w, 1, 4, samples);
    EXPECT_TRUE(fillTransparent(line.get()));
    for (uint64_t x = 1; x + 1 < w; ++x) {
        const float* p = line->data + x * 4;
        EXPECT_EQ(p[3], 0.0f);
        EXPECT_NEAR(p[0] + p[2], 1.0f, 1e-5f) << x;
        EXPECT_LE(p[0], line->data[(x - 1) * 4] + 1e-6f) << x;  // red fades along the row
    }
    image<float> rgb(2, 2, 3);
    EXPECT_FALSE(fillTransparent(&rgb));
}

// A large page's fill takes most of a second: it reports from the calling thread after every block
// of rows of each level, gives the same bits at any block size and thread count, and lets a
// cancel out.
TEST(FillTransparent, FloatReportsEveryBlockOfRowsAndAgreesWithoutReports) {
    const uint64_t w = 64, h = 48;
    std::vector<float> samples(w * h * 4, 0.0f);
    for (uint64_t i = 0; i < w * h; i += 7) {
        for (int c = 0; c < 3; ++c)
            samples[i * 4 + c] = static_cast<float>((i * (c + 3)) % 17) / 16.0f;
        samples[i * 4 + 3] = 1.0f;
    }
    auto plain = makeImage<float>(w, h, 4, samples);
    ASSERT_TRUE(fillTransparent(plain.get()));
    const int saved = omp_get_max_threads();
    for (const int threads : {1, 3}) {
        omp_set_num_threads(threads);
        int reports = 0;
        auto heard = makeImage<float>(w, h, 4, samples);
        ASSERT_TRUE(fillTransparent(heard.get(), w, [&reports] { ++reports; }));
        EXPECT_EQ(samplesOf(*heard), samplesOf(*plain)) << threads;
        // On one thread a row a block at the top level: its halving (24 blocks of two rows) and
        // its fill (48).
        if (threads == 1) {
            EXPECT_GE(reports, 23 + 47);
        }
        auto cut = makeImage<float>(w, h, 4, samples);
        EXPECT_THROW(fillTransparent(cut.get(), w, [] { throw std::runtime_error("cancelled"); }),
                     std::runtime_error);
    }
    omp_set_num_threads(saved);
}

// The half-size levels below a large page take most of a second to free: every level of at least
// the report's pixels goes to the releaser however the fill ends, returned or cancelled at any
// report, the smaller ones are freed in place, and the page is the same bits as without one.
TEST(FillTransparent, LargeLevelsGoToTheReleaserHoweverTheFillEnds) {
    const uint64_t w = 64, h = 48;  // levels 32 x 24, 16 x 12, 8 x 6, 4 x 3, 2 x 2, 1 x 1
    std::vector<float> samples(w * h * 4, 0.0f);
    for (uint64_t i = 0; i < w * h; i += 11) {
        for (int c = 0; c < 3; ++c)
            samples[i * 4 + c] = static_cast<float>((i * (c + 5)) % 13) / 12.0f;
        samples[i * 4 + 3] = 1.0f;
    }
    auto plain = makeImage<float>(w, h, 4, samples);
    ASSERT_TRUE(fillTransparent(plain.get()));
    // Jobs held until the fill has returned, as a release thread may run them late.
    std::vector<std::function<void()>> jobs;
    const std::function<void(std::function<void()>)> aside = [&jobs](std::function<void()> job) {
        jobs.push_back(std::move(job));
    };
    struct Row {
        uint64_t pixelsPerReport;
        std::size_t handed;  // levels of at least that many pixels
    };
    // One thread, so that the reports, hence the cancels, come at the same work on every run.
    const int saved = omp_get_max_threads();
    omp_set_num_threads(1);
    for (const Row& row : {Row{192, 2}, Row{12, 4}, Row{1000, 0}}) {
        SCOPED_TRACE(row.pixelsPerReport);
        jobs.clear();
        int reports = 0;
        auto page = makeImage<float>(w, h, 4, samples);
        ASSERT_TRUE(fillTransparent(
            page.get(), row.pixelsPerReport, [&reports] { ++reports; }, aside));
        EXPECT_EQ(samplesOf(*page), samplesOf(*plain));
        EXPECT_EQ(jobs.size(), row.handed);
        for (const auto& job : jobs)
            job();
        // A cancel at any report: the levels made so far that are large enough are handed over.
        for (int k = 0; k < reports; ++k) {
            jobs.clear();
            int heard = 0;
            auto cut = makeImage<float>(w, h, 4, samples);
            EXPECT_THROW(fillTransparent(
                             cut.get(), row.pixelsPerReport,
                             [&heard, k] {
                                 if (heard++ == k)
                                     throw std::runtime_error("cancelled");
                             },
                             aside),
                         std::runtime_error);
            EXPECT_EQ(jobs.empty(), row.handed == 0) << k;
            for (const auto& job : jobs)
                job();
        }
    }
    omp_set_num_threads(saved);
    // A releaser that cannot take the job leaves the level to be freed here.
    auto page = makeImage<float>(w, h, 4, samples);
    EXPECT_TRUE(fillTransparent(page.get(), 12, {}, [](std::function<void()>) { throw std::bad_alloc(); }));
    EXPECT_EQ(samplesOf(*page), samplesOf(*plain));
}

}  // namespace
