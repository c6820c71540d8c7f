#include "lens/calibration/synthetic_chessboard.h"

#include <gtest/gtest.h>

#include <vector>

#include <omp.h>

#include "numerics/random.h"

namespace lens {
namespace {

SynthesisParameters flatBoard() {
    SynthesisParameters p;
    p.fx = p.fy = 1000.0;
    p.cellSize = 20.0;
    p.maxTilt = 0.0;
    p.blur = 0.3;
    p.noise = 0.0;
    p.clampHi = p.clampLo = 0.0;
    return p;
}

std::vector<unsigned char> render(const SynthesisParameters& p, int width, int height) {
    std::vector<unsigned char> pixels(std::size_t(width) * height, 7);
    EXPECT_TRUE(synthesizeChessboardImage(pixels.data(), width, width, height, p));
    return pixels;
}

// Untilted and undistorted: cells of cellSize pixels along rows and columns, the corner of four
// cells at the image centre, black in the cell right and below it; the edges at half level.
TEST(SyntheticChessboard, UntiltedBoardHasItsCornerAtTheCentre) {
    const int width = 301, height = 201;  // centre (150, 100)
    const std::vector<unsigned char> image = render(flatBoard(), width, height);
    auto at = [&](int c, int r) { return int(image[std::size_t(r) * width + c]); };
    for (int cell = -7; cell < 7; ++cell)
        for (int row = -4; row < 4; ++row) {
            const int c = 150 + 20 * cell + 10, r = 100 + 20 * row + 10;
            const bool white = (cell + row) % 2 != 0;
            EXPECT_EQ(at(c, r), white ? 255 : 0) << c << " " << r;
        }
    // Across a vertical edge (column 150 + 20k) the level passes half way.
    for (int k = -7; k <= 7; ++k) {
        EXPECT_NEAR(at(150 + 20 * k, 110), 127, 3) << k;
        EXPECT_NEAR(at(160, 100 + 20 * (k % 5)), 127, 3) << k;
    }
    // The aspect stretches the cells down: fy = 2 fx gives cells 40 pixels high.
    SynthesisParameters tall = flatBoard();
    tall.fy = 2000.0;
    const std::vector<unsigned char> stretched = render(tall, width, height);
    EXPECT_EQ(stretched[std::size_t(100 + 30) * width + 160], 0);
    EXPECT_EQ(stretched[std::size_t(100 + 50) * width + 160], 255);
}

TEST(SyntheticChessboard, LevelStretchCutsTheClampedRange) {
    const struct {
        double value, lo, hi;
        int level;
    } cases[] = {{25.5, 0.1, 0.1, 0},    {229.5, 0.1, 0.1, 255}, {20.0, 0.1, 0.1, 0},
                 {240.0, 0.1, 0.1, 255}, {127.5, 0.1, 0.1, 127}, {127.5, 0.0, 0.0, 127},
                 {255.0, 0.0, 0.1, 255}, {26.0, 0.1, 0.0, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(stretchLevel(c.value, c.lo, c.hi), c.level) << c.value << " " << c.lo << " " << c.hi;
}

// The tilt and the noise come from the thread's generator: the same state, the same photo.
TEST(SyntheticChessboard, SameGeneratorStateGivesTheSamePhoto) {
    SynthesisParameters p = flatBoard();
    p.maxTilt = 0.5;
    p.noise = 10.0;
    p.blur = 1.5;
    seedRandom15(11);
    const std::vector<unsigned char> first = render(p, 120, 90);
    const std::vector<unsigned char> next = render(p, 120, 90);
    seedRandom15(11);
    EXPECT_EQ(render(p, 120, 90), first);
    EXPECT_NE(next, first);
}

// The board and the blur run on several threads: one thread and three give the same photo.
TEST(SyntheticChessboard, SamePhotoAtAnyThreadCount) {
    SynthesisParameters p = flatBoard();
    p.maxTilt = 0.5;
    p.noise = 10.0;
    p.blur = 3.0;
    p.k1 = -0.2;
    p.p1 = 1e-3;
    std::vector<std::vector<unsigned char>> photos;
    const int before = omp_get_max_threads();
    for (int threads : {1, 3}) {
        omp_set_num_threads(threads);
        seedRandom15(21);
        photos.push_back(render(p, 257, 173));
    }
    omp_set_num_threads(before);
    EXPECT_EQ(photos[0], photos[1]);
}

// A blur of 0 defines no Gaussian and clamps adding up to the whole range divide by zero: both
// are refused with the output untouched.
TEST(SyntheticChessboard, RefusesParametersWithoutAKernelOrARange) {
    SynthesisParameters noBlur = flatBoard(), noRange = flatBoard(), justRange = flatBoard();
    noBlur.blur = 0.0;
    noRange.clampLo = 0.4;
    noRange.clampHi = 0.6;
    justRange.clampLo = 0.4;
    justRange.clampHi = 0.59;
    for (const SynthesisParameters& p : {noBlur, noRange}) {
        std::vector<unsigned char> pixels(40 * 30, 7);
        EXPECT_FALSE(synthesizeChessboardImage(pixels.data(), 40, 40, 30, p));
        EXPECT_EQ(pixels, std::vector<unsigned char>(40 * 30, 7));
    }
    std::vector<unsigned char> pixels(40 * 30, 7);
    EXPECT_TRUE(synthesizeChessboardImage(pixels.data(), 40, 40, 30, justRange));
}

}  // namespace
}  // namespace lens
