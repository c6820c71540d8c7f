#include "processing/markers/target_blobs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <utility>

#include "processing/markers/circle_targets.h"
#include "processing/markers/coded_targets.h"
#include "processing/markers/cross_targets.h"
#include "processing/markers/target_test_photos.h"

namespace {

using namespace target_test;

image<unsigned char> randomPhoto(int w, int h, int channels, unsigned seed) {
    std::mt19937 rng(seed);
    image<unsigned char> photo(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h), channels);
    for (std::size_t i = 0; i < photo.stride * photo.height; ++i)
        photo.data[i] = static_cast<unsigned char>(rng() % 256);
    return photo;
}

BinaryImage fromRows(const std::vector<std::string>& rows) {
    BinaryImage b(static_cast<int>(rows[0].size()), static_cast<int>(rows.size()), 255);
    for (int y = 0; y < b.height; ++y)
        for (int x = 0; x < b.width; ++x)
            b.at(x, y) = rows[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] == '#' ? 0 : 255;
    return b;
}

// A dark region of exactly count pixels: the pixels nearest to (cx, cy) in a light image, the
// distances stretched by the axis ratio along x.
BinaryImage digitalEllipse(int w, int h, double cx, double cy, int count, double ratio = 1.0) {
    std::vector<std::pair<double, int>> order;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            order.push_back({std::hypot((x - cx) / ratio, y - cy), y * w + x});
    std::sort(order.begin(), order.end());
    BinaryImage b(w, h, 255);
    for (int i = 0; i < count; ++i)
        b.samples[static_cast<std::size_t>(order[static_cast<std::size_t>(i)].second)] = 0;
    return b;
}

// Candidates of a binary image, as the list of their flags.
int candidateCount(const std::vector<RegionStats>& regions) {
    return static_cast<int>(
        std::count_if(regions.begin(), regions.end(), [](const RegionStats& r) { return r.candidate; }));
}

TEST(BinarizePhoto, MatchesTheRoundedWindowMeanWithRepeatedBorders) {
    struct Case {
        int w, h, channels, window, offset;
        bool inverted;
    };
    // Photos smaller than the window in one or both directions are thresholded like larger ones.
    for (const Case& c :
         {Case{40, 30, 1, 9, 10, false}, Case{40, 30, 1, 7, -3, true}, Case{23, 17, 3, 5, 10, false},
          Case{20, 15, 1, 75, 10, false}, Case{90, 12, 1, 31, 10, true}, Case{12, 40, 1, 13, 0, false}}) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " window " << c.window);
        const image<unsigned char> photo =
            randomPhoto(c.w, c.h, c.channels, static_cast<unsigned>(c.w * c.h));
        const BinaryImage b = binarizePhoto(photo, c.window, c.offset, c.inverted);
        ASSERT_EQ(b.width, c.w);
        ASSERT_EQ(b.height, c.h);
        const int r = c.window / 2;
        const auto sample = [&](int x, int y) {
            const int v = photo.row(static_cast<std::uint64_t>(
                std::min(std::max(y, 0), c.h - 1)))[std::min(std::max(x, 0), c.w - 1) * c.channels];
            return c.inverted ? 255 - v : v;
        };
        int mismatches = 0;
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) {
                long sum = 0;
                for (int j = -r; j <= r; ++j)
                    for (int i = -r; i <= r; ++i)
                        sum += sample(x + i, y + j);
                const long area = static_cast<long>(c.window) * c.window;
                const long mean = (2 * sum + area) / (2 * area);
                mismatches += b.at(x, y) != (sample(x, y) > mean - c.offset ? 255 : 0);
            }
        EXPECT_EQ(mismatches, 0);
    }
    // An even window thresholds nothing.
    const BinaryImage even = binarizePhoto(randomPhoto(30, 30, 1, 3), 10, 10, false);
    EXPECT_EQ(std::count(even.samples.begin(), even.samples.end(), 0), 0);
}

TEST(LabelRegions, FourConnectedRegionsInRasterOrder) {
    // Reference: a breadth-first fill from each unlabelled pixel in raster order.
    const auto reference = [](const BinaryImage& b) {
        std::vector<std::int32_t> labels(b.samples.size(), -1);
        std::int32_t next = 0;
        for (int start = 0; start < b.width * b.height; ++start) {
            if (labels[static_cast<std::size_t>(start)] != -1)
                continue;
            std::vector<int> queue{start};
            labels[static_cast<std::size_t>(start)] = next;
            for (std::size_t q = 0; q < queue.size(); ++q) {
                const int p = queue[q], x = p % b.width, y = p / b.width;
                const int nx[4] = {x - 1, x + 1, x, x}, ny[4] = {y, y, y - 1, y + 1};
                for (int k = 0; k < 4; ++k) {
                    if (nx[k] < 0 || ny[k] < 0 || nx[k] >= b.width || ny[k] >= b.height)
                        continue;
                    const int n = ny[k] * b.width + nx[k];
                    if (labels[static_cast<std::size_t>(n)] == -1 &&
                        b.samples[static_cast<std::size_t>(n)] == b.samples[static_cast<std::size_t>(p)]) {
                        labels[static_cast<std::size_t>(n)] = next;
                        queue.push_back(n);
                    }
                }
            }
            ++next;
        }
        return labels;
    };
    std::mt19937 rng(7);
    for (double density : {0.3, 0.5, 0.7}) {
        BinaryImage b(61, 47, 255);
        for (unsigned char& s : b.samples)
            s = std::uniform_real_distribution<double>(0, 1)(rng) < density ? 0 : 255;
        std::vector<std::int32_t> labels;
        const int count = labelRegions(b, labels);
        const std::vector<std::int32_t> expected = reference(b);
        EXPECT_EQ(labels, expected) << density;
        EXPECT_EQ(count, *std::max_element(expected.begin(), expected.end()) + 1);
    }
    // A spiral: one region whose runs turn back on themselves.
    const BinaryImage spiral = fromRows({"#########", "........#", "######..#", "#....#..#", "#.##.#..#",
                                         "#..#....#", "####.####", "....#....", "#########"});
    std::vector<std::int32_t> labels;
    const std::vector<std::int32_t> spiralLabels = reference(spiral);
    EXPECT_EQ(labelRegions(spiral, labels), *std::max_element(spiralLabels.begin(), spiralLabels.end()) + 1);
    EXPECT_EQ(labels, spiralLabels);
    // Diagonal neighbours do not join: a one-pixel checkerboard is one region per pixel.
    BinaryImage checker(9, 7, 0);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 9; ++x)
            checker.at(x, y) = (x + y) % 2 ? 255 : 0;
    EXPECT_EQ(labelRegions(checker, labels), 63);
    EXPECT_EQ(labelRegions(BinaryImage(0, 0, 0), labels), 0);
}

TEST(CandidateRegions, ShapeTests) {
    // All dark: one region of the image's size. A filled rectangle covers pi/3 of its moment
    // ellipse, within the fill bounds, so a squat one stays a candidate until its pattern is found
    // to leave the image; a long one fails the axis ratio.
    for (const auto& size : {std::make_pair(40, 30), std::make_pair(50, 20)}) {
        const BinaryImage dark(size.first, size.second, 0);
        const std::vector<RegionStats> regions = findCandidateRegions(dark, 50);
        ASSERT_EQ(regions.size(), 1u);
        EXPECT_EQ(regions[0].count, size.first * size.second);
        EXPECT_NEAR(M_PI * regions[0].a * regions[0].b / regions[0].count, M_PI / 3, 0.01);
        EXPECT_EQ(regions[0].candidate, size.first == 40);
        BinaryImage polar;
        EXPECT_FALSE(resamplePolar(dark, regions[0], 180, kCodedTargetCandidates.radiusSamples, polar));
        EXPECT_FALSE(resamplePolar(dark, regions[0], 150, kCircleTargetCandidates.radiusSamples, polar));
    }

    struct Case {
        int count;
        double ratio;
        double minimumCount;
        bool candidate;
    };
    for (const Case& c : {Case{49, 1, kCodedTargetCandidates.minimumCount, false},
                          Case{50, 1, kCodedTargetCandidates.minimumCount, true},
                          Case{99, 1, kCircleTargetCandidates.minimumCount, false},
                          Case{100, 1, kCircleTargetCandidates.minimumCount, true}, Case{400, 1.8, 50, true},
                          Case{400, 2.5, 50, false}, Case{400, 1 / 2.5, 50, false}}) {
        SCOPED_TRACE(testing::Message() << c.count << " pixels, ratio " << c.ratio);
        const std::vector<RegionStats> regions =
            findCandidateRegions(digitalEllipse(60, 50, 30.3, 24.6, c.count, c.ratio), c.minimumCount);
        EXPECT_EQ(candidateCount(regions), c.candidate ? 1 : 0);
        for (const RegionStats& r : regions)
            if (!r.light && r.count == c.count) {
                EXPECT_NEAR(r.cx, 30.3, 0.6);
                EXPECT_NEAR(r.cy, 24.6, 0.6);
            }
    }
    // Regions that do not fill their moment ellipse: a disc with a hole of 0.3 its radius covers
    // 1 / 1.2 of it, one with a hole of 0.2 still 1 / 1.08.
    for (double hole : {0.2, 0.3}) {
        SCOPED_TRACE(hole);
        BinaryImage b(60, 60, 255);
        for (int y = 0; y < 60; ++y)
            for (int x = 0; x < 60; ++x) {
                const double rho = std::hypot(x - 29.6, y - 30.2);
                if (rho <= 20 && rho >= 20 * hole)
                    b.at(x, y) = 0;
            }
        EXPECT_EQ(candidateCount(findCandidateRegions(b, 50)), hole < 0.25 ? 1 : 0);
    }
    // Pixel centres spread less than the area they cover: a 2 x 2 block has pi a b / count =
    // pi / 4, a 3 x 3 block 0.93; a single row has b = 0.
    for (const std::vector<std::string>& rows :
         {std::vector<std::string>{"....", ".##.", ".##.", "...."},
          std::vector<std::string>{".....", ".###.", ".###.", ".###.", "....."},
          std::vector<std::string>{".....", ".###.", "....."}}) {
        const std::vector<RegionStats> regions = findCandidateRegions(fromRows(rows), 1);
        EXPECT_EQ(candidateCount(regions), rows.size() == 5 && rows[2] == ".###." ? 1 : 0) << rows.size();
    }

    // A filled ellipse gives its own semi-axes and direction.
    BinaryImage tilted(80, 80, 255);
    const double a = 20, b = 12, angle = 0.5;
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 80; ++x) {
            const double dx = x - 40.2, dy = y - 39.7;
            const double u = std::cos(angle) * dx + std::sin(angle) * dy,
                         v = -std::sin(angle) * dx + std::cos(angle) * dy;
            if (u * u / (a * a) + v * v / (b * b) <= 1)
                tilted.at(x, y) = 0;
        }
    int found = 0;
    for (const RegionStats& r : findCandidateRegions(tilted, 50))
        if (r.candidate) {
            ++found;
            EXPECT_NEAR(r.a, a, 0.1);
            EXPECT_NEAR(r.b, b, 0.1);
            EXPECT_NEAR(std::fmod(r.angle + 2 * M_PI, M_PI), angle, 0.01);
            EXPECT_NEAR(r.cx, 40.2, 0.1);
            EXPECT_NEAR(r.cy, 39.7, 0.1);
        }
    EXPECT_EQ(found, 1);
}

TEST(CandidateRegions, InvertedSwapsThePolarity) {
    for (bool lightDisc : {false, true})
        for (bool inverted : {false, true}) {
            SCOPED_TRACE(testing::Message() << "light disc " << lightDisc << ", inverted " << inverted);
            const image<unsigned char> photo = lightDisc
                                                   ? renderPhoto(60, 60, disc(30, 30, 8), 4, kLight, kDark)
                                                   : renderPhoto(60, 60, disc(30, 30, 8));
            const BinaryImage b = binarizePhoto(photo, kCodedTargetCandidates.window, 10, inverted);
            EXPECT_EQ(candidateCount(findCandidateRegions(b, 50)), lightDisc == inverted ? 1 : 0);
        }
}

TEST(ResamplePolar, PatternMustStayInsideThePhoto) {
    // A disc of radius 6 three semi-axes (18 pixels) from each edge: the coded pattern reaches
    // 5.5 semi-axes and leaves the photo, the circle's 1.16 does not; six semi-axes away both fit.
    const int size = 120;
    struct Case {
        double x, y;
        bool coded;
    };
    for (const Case& c : {Case{18, 60, false}, Case{size - 18, 60, false}, Case{60, 18, false},
                          Case{60, size - 18, false}, Case{36.5, 60, true}, Case{size - 36.5, 60, true},
                          Case{60, 36.5, true}, Case{60, size - 36.5, true}}) {
        SCOPED_TRACE(testing::Message() << c.x << ", " << c.y);
        BinaryImage b(size, size, 255);
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
                if (std::hypot(x - c.x + 0.5, y - c.y + 0.5) <= 6)
                    b.at(x, y) = 0;
        const std::vector<RegionStats> regions = findCandidateRegions(b, 50);
        ASSERT_EQ(candidateCount(regions), 1);
        const RegionStats& r =
            *std::find_if(regions.begin(), regions.end(), [](const RegionStats& s) { return s.candidate; });
        BinaryImage polar;
        EXPECT_EQ(resamplePolar(b, r, 180, kCodedTargetCandidates.radiusSamples, polar), c.coded);
        ASSERT_TRUE(resamplePolar(b, r, 150, kCircleTargetCandidates.radiusSamples, polar));
        ASSERT_EQ(polar.width, 150);
        ASSERT_EQ(polar.height, kPolarRows);
        // The disc's edge at row 85 in every direction.
        for (int k = 0; k < 150; ++k) {
            EXPECT_EQ(polar.at(k, 75), 0) << k;
            EXPECT_EQ(polar.at(k, 95), 255) << k;
        }
    }
    // Pixels at the last row and column are never read past.
    BinaryImage corner(10, 10, 255);
    RegionStats r;
    r.cx = 8.5, r.cy = 8.5, r.a = r.b = 1, r.angle = 0;
    BinaryImage polar;
    EXPECT_FALSE(resamplePolar(corner, r, 150, 85, polar));
}

TEST(FitsRegionLabels, PhotosBeyondInt32PixelsGiveNothing) {
    EXPECT_TRUE(fitsRegionLabels(46340, 46340));
    EXPECT_FALSE(fitsRegionLabels(46341, 46341));
    EXPECT_FALSE(fitsRegionLabels(1, std::uint64_t(1) << 32));
    // A view whose size is never read through: one real sample.
    unsigned char sample = 0;
    const image<unsigned char> huge(50000, 50000, 1, &sample, 50000);
    EXPECT_EQ(binarizePhoto(huge, 75, 10, false).width, 0);
    EXPECT_TRUE(detectCodedTargets(huge, buildCodeTable(3, false, false), 12, 50, false).empty());
    EXPECT_TRUE(detectCircleTargets(huge, 50, false).empty());
    EXPECT_TRUE(detectCrossTargets(huge).empty());
}

}  // namespace
