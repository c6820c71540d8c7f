#include "numerics/kernels/component_labelling.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

const float X = FLT_MAX;  // the invalid marker of disparity maps and height grids
const float nan = std::numeric_limits<float>::quiet_NaN();

TEST(LabelComponents, RegionsNumberedInRasterOrderAcrossRowsAboveAndBelow) {
    // A U of 1s around an invalid notch: the right arm is reached only through the bottom row.
    const std::vector<float> v = {1, X, 1,  //
                                  1, X, 1,  //
                                  1, 1, 1};
    std::vector<int32_t> labels(9);
    EXPECT_EQ(labelComponents(v.data(), X, labels.data(), 3, 3, 0.0f), 2);
    EXPECT_EQ(labels, (std::vector<int32_t>{0, 1, 0, 0, 1, 0, 0, 0, 0}));

    // A spiral forces runs upward and downward more than once.
    const std::vector<float> s = {1, 1, 1, 1, 1,  //
                                  X, X, X, X, 1,  //
                                  1, 1, 1, X, 1,  //
                                  1, X, X, X, 1,  //
                                  1, 1, 1, 1, 1};
    std::vector<int32_t> sl(25);
    EXPECT_EQ(labelComponents(s.data(), X, sl.data(), 5, 5, 0.0f), 2);
    for (int i = 0; i < 25; ++i)
        EXPECT_EQ(sl[i], s[i] == X ? 1 : 0) << i;
}

TEST(LabelComponents, NaNMaskAndRelativeRule) {
    // Absolute rule: a NaN is valid but joins nothing, so it is a region of its own.
    const std::vector<float> v = {5, nan, 5, 5};
    std::vector<int32_t> labels(4);
    EXPECT_EQ(labelComponents(v.data(), X, labels.data(), 4, 1, 100.0f), 3);
    EXPECT_EQ(labels, (std::vector<int32_t>{0, 1, 2, 2}));
    // Relative rule with t = 0 joins every pair of valid values, NaN included.
    EXPECT_EQ(labelComponentsRelative(v.data(), nullptr, labels.data(), 4, 1, 0.0f, X), 1);
    // t = 0.1: 10 and 12 join (2 <= 2.2), 12 and 15 do not (3 > 2.7); masked pixels stay -1.
    const std::vector<float> d = {10, 12, 15, 15, X, X};
    const std::vector<uint8_t> mask = {1, 1, 1, 0, 1, 1};
    std::vector<int32_t> l6(6);
    EXPECT_EQ(labelComponentsRelative(d.data(), mask.data(), l6.data(), 6, 1, 0.1f, X), 3);
    EXPECT_EQ(l6, (std::vector<int32_t>{0, 0, 1, -1, 2, 2}));
}

// Images tall enough to be labelled by bands: at one thread the image is one band (the labelling
// as it always ran), at more threads bands of 32 to 150 rows joined afterwards; labels and counts
// must not change. Regions cross the band borders many times: a random disparity field with
// invalid pixels and NaNs, a comb whose teeth join only in the last row (so that regions first
// seen in the top band are joined from the bottom one), and the relative rule with a mask.
TEST(LabelComponents, TheSameLabelsAtAnyThreadCount) {
    const uint64_t w = 61, h = 300;
    std::mt19937 random(7);
    std::vector<float> field(w * h);
    float walk = 100;
    for (float& v : field) {
        walk += static_cast<float>(static_cast<int>(random() % 13) - 6);
        const unsigned kind = random() % 100;
        v = kind < 15 ? X : kind < 17 ? nan : walk;
    }
    std::vector<float> comb(w * h, X);
    for (uint64_t y = 0; y < h; ++y)
        for (uint64_t x = 0; x < w; ++x)
            if (x % 2 == 0 || y == h - 1)
                comb[y * w + x] = 1.0f;
    std::vector<uint8_t> mask(w * h);
    for (uint8_t& m : mask)
        m = random() % 10 != 0;

    const int threadsBefore = omp_get_max_threads();
    const auto labelAll = [&](int threads) {
        omp_set_num_threads(threads);
        std::vector<std::vector<int32_t>> out(4, std::vector<int32_t>(w * h, 0));
        std::vector<int32_t> counts = {
            labelComponents(field.data(), X, out[0].data(), w, h, 4.0f),
            labelComponents(comb.data(), X, out[1].data(), w, h, 0.0f),
            labelComponentsRelative(field.data(), mask.data(), out[2].data(), w, h, 0.02f, X),
            labelComponentsRelative(field.data(), nullptr, out[3].data(), w, h, 0.0f, X),
        };
        return std::make_pair(counts, out);
    };
    const auto one = labelAll(1);
    // The comb: the teeth form one region, each gap between them one of its own.
    EXPECT_EQ(one.first[1], 1 + static_cast<int32_t>(w / 2));
    EXPECT_EQ(one.second[1][1], 1);
    EXPECT_EQ(one.second[1][w - 2], static_cast<int32_t>(w / 2));
    EXPECT_GT(one.first[0], 100);
    for (const int threads : {2, 3, 4, 7, 9}) {
        SCOPED_TRACE(threads);
        const auto many = labelAll(threads);
        EXPECT_EQ(many.first, one.first);
        for (std::size_t k = 0; k < one.second.size(); ++k)
            EXPECT_EQ(many.second[k], one.second[k]) << k;
    }
    omp_set_num_threads(threadsBefore);
}

// With reports, the image is labelled in bands of about 2^18 pixels with a report between teams of
// them on the calling thread: the same labels as without at any thread count, and a throw from a
// report is raised.
TEST(LabelComponents, RelativeRuleReportsBetweenBandsAndStopsAtAThrow) {
    const uint64_t w = 600, h = 1000;  // three bands or more
    std::mt19937 random(3);
    std::vector<float> field(w * h);
    float walk = 100;
    for (float& v : field) {
        walk += static_cast<float>(static_cast<int>(random() % 13) - 6);
        v = random() % 100 < 15 ? X : walk;
    }
    std::vector<int32_t> quiet(w * h), heard(w * h);
    const int threadsBefore = omp_get_max_threads();
    omp_set_num_threads(1);
    const int32_t count = labelComponentsRelative(field.data(), nullptr, quiet.data(), w, h, 0.02f, X);
    EXPECT_GT(count, 100);
    for (const int threads : {1, 3}) {
        SCOPED_TRACE(threads);
        omp_set_num_threads(threads);
        int reports = 0;
        EXPECT_EQ(
            labelComponentsRelative(field.data(), nullptr, heard.data(), w, h, 0.02f, X, [&] { ++reports; }),
            count);
        EXPECT_EQ(heard, quiet);
        EXPECT_GE(reports, 1);
        if (threads == 1) {
            EXPECT_GE(reports, static_cast<int>(w * h / (1 << 18)));  // between bands and before the relabel
        }
        int calls = 0;
        EXPECT_THROW(labelComponentsRelative(field.data(), nullptr, heard.data(), w, h, 0.02f, X,
                                             [&] {
                                                 if (++calls == 1)
                                                     throw std::runtime_error("stop");
                                             }),
                     std::runtime_error);
        EXPECT_EQ(calls, 1);
    }
    omp_set_num_threads(threadsBefore);
}

// One filter call on a small image.
struct FilterCase {
    std::string name;
    uint64_t width, height;
    std::vector<float> input;
    bool fill;  // fillSmallHoles, else removeSmallComponents
    int64_t size;
    std::function<void(std::vector<float>&)> expect;  // turns the input into the expected output
};

// A w x h image of value v with the listed cells changed.
std::vector<float> image(uint64_t w, uint64_t h, float v, std::vector<std::pair<int, float>> cells = {}) {
    std::vector<float> img(w * h, v);
    for (const auto& c : cells)
        img[static_cast<std::size_t>(c.first)] = c.second;
    return img;
}

TEST(ComponentLabeler, SpeckleRemovalAndHoleFillingTable) {
    // 20 x 11: a 10 x 10 block of 1s (100 pixels) and one of 50s less a pixel (99), split by an
    // invalid column and row.
    std::vector<float> blocks(20 * 11, X);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) {
            blocks[y * 20 + x] = 1.0f;
            blocks[y * 20 + 10 + x] = 50.0f;
        }
    blocks[9 * 20 + 19] = X;

    // 4 x 3 whose middle row holds a hole of two: every border value is 10 + column.
    std::vector<float> ramp = image(4, 3, 0.0f);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            ramp[y * 4 + x] = 10.0f + x;
    ramp[5] = ramp[6] = X;

    // 5 x 3: a hole of one between a region of 10s (left, above and below it) and one of 30s.
    const std::vector<float> twoSides = {10, 10, 10, 30, 30,  //
                                         10, 10, X,  30, 30,  //
                                         10, 10, 10, 30, 30};

    const std::vector<FilterCase> cases = {
        {"99 pixels removed, 100 kept", 20, 11, blocks, false, 100,
         [](std::vector<float>& e) {
             for (float& v : e)
                 if (v == 50.0f)
                     v = X;
         }},
        {"step 4.0 joins, 4.01 does not",
         3,
         1,
         {10.0f, 14.0f, 18.01f},
         false,
         2,
         [](std::vector<float>& e) { e[2] = X; }},
        {"no valid pixel: removal changes nothing", 3, 3, image(3, 3, X), false, 0,
         [](std::vector<float>&) {}},
        {"no valid pixel: no hole inside the edges", 3, 3, image(3, 3, X), true, 0,
         [](std::vector<float>&) {}},
        {"hole of exactly the maximum size filled", 4, 3, ramp, true, 2,
         [](std::vector<float>& e) {
             // Inverse-distance weights of the six border pixels, as the filter sums them.
             const auto fillAt = [](int x, int y) {
                 const int cells[6][2] = {{0, 1}, {3, 1}, {1, 0}, {2, 0}, {1, 2}, {2, 2}};
                 float num = 0.0f, den = 0.0f;
                 for (int order : {2, 3, 0, 1, 4, 5}) {  // raster order of the border pixels
                     const float dx = static_cast<float>(cells[order][0] - x);
                     const float dy = static_cast<float>(cells[order][1] - y);
                     const float d = std::sqrt(dx * dx + dy * dy);
                     num += (10.0f + cells[order][0]) / d;
                     den += 1.0f / d;
                 }
                 return num / den;
             };
             e[5] = fillAt(1, 1);
             e[6] = fillAt(2, 1);
         }},
        {"hole one larger than the maximum stays", 4, 3, ramp, true, 1, [](std::vector<float>&) {}},
        {"hole touching the edge stays", 3, 3, image(3, 3, 7.0f, {{3, X}}), true, 100,
         [](std::vector<float>&) {}},
        {"hole filled from the side of the lowest mean", 5, 3, twoSides, true, 1,
         [](std::vector<float>& e) { e[7] = 10.0f; }},
    };
    for (const FilterCase& c : cases) {
        std::vector<float> values = c.input, expected = c.input;
        c.expect(expected);
        ComponentLabeler labeler(4.0f);
        ASSERT_TRUE(labeler.resize(c.width, c.height));
        EXPECT_TRUE(c.fill ? labeler.fillSmallHoles(values.data(), c.size, X)
                           : labeler.removeSmallComponents(values.data(), c.size, X));
        EXPECT_EQ(values, expected) << c.name;
    }
}

// A map of a quarter of a million one-pixel holes, each between two regions: before any hole is
// filled the fill reports between pieces of its border records too (its sort and its choice of
// side), not only between its passes, and the reports change no value.
TEST(ComponentLabeler, HoleFillingReportsBetweenPiecesOfItsBorderRecords) {
    const uint64_t w = 1536, h = 1536;
    std::vector<float> input(w * h);
    std::vector<std::size_t> holes;
    for (uint64_t y = 0; y < h; ++y)
        for (uint64_t x = 0; x < w; ++x) {
            const std::size_t i = y * w + x;
            input[i] = x % 6 < 2 ? 0.0f : 10.0f;
            if (x % 3 == 1 && y % 3 == 1) {
                input[i] = X;
                holes.push_back(i);
            }
        }
    ComponentLabeler labeler(4.0f);
    ASSERT_TRUE(labeler.resize(w, h));
    int labelling = 0;
    std::vector<int32_t> labels(w * h);
    labelComponents(input.data(), X, labels.data(), w, h, 4.0f, [&] { ++labelling; });
    std::vector<float> plain = input, heard = input;
    ASSERT_TRUE(labeler.fillSmallHoles(plain.data(), 4, X));
    int beforeFill = 0;
    ASSERT_TRUE(labeler.fillSmallHoles(heard.data(), 4, X, [&] {
        for (const std::size_t i : holes)
            if (heard[i] != X)
                return;
        ++beforeFill;
    }));
    EXPECT_EQ(heard, plain);
    EXPECT_NE(plain[holes.front()], X);
    // The labelling's reports and one after each of the seven passes before the filling; over a
    // million border records add a report every 2^18 of them in each of three passes.
    EXPECT_GE(beforeFill, labelling + 7 + 8);
}

TEST(ComponentLabeler, ResizeKeepsTheLabelImageOfTheSameSize) {
    ComponentLabeler labeler(4.0f);
    labeler.resize(8, 2);
    const int32_t* first = labeler.labels();
    labeler.resize(8, 2);
    EXPECT_EQ(labeler.labels(), first);
    labeler.resize(3, 3);
    EXPECT_EQ(labeler.width(), 3u);
    EXPECT_EQ(labeler.height(), 3u);
    std::vector<float> v = image(3, 3, 1.0f);
    EXPECT_TRUE(labeler.removeSmallComponents(v.data(), 9, X));
    EXPECT_EQ(v, image(3, 3, 1.0f));
}

}  // namespace
