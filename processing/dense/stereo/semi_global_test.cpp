#include "processing/dense/stereo/semi_global.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <thread>
#include <vector>

#include "processing/dense/stereo/stereo_test_support.h"

namespace {

using stereo_test::CpuFeatureLimit;
using stereo_test::OmpThreads;

struct SgmRun {
    std::vector<std::uint16_t> sums;
    std::vector<float> disparity, cost;
    SgmVariant variant;
};

SgmRun runSgm(int paths, int P1, int P2, const std::uint8_t* image, int W, int H, int channels, int x0,
              int y0, int width, int height, int D, const std::uint16_t* volume) {
    StereoOptSG sg(paths, P1, P2, 0, 1);
    EXPECT_TRUE(sg.prepare8u(image, image, W, H, channels));
    SgmRun run;
    run.disparity.assign(static_cast<std::size_t>(width) * height, INVALID_DISPARITY);
    run.cost = run.disparity;
    EXPECT_TRUE(sg.compute(x0, y0, 0, width, height, D, volume, run.disparity.data(), run.cost.data()));
    run.sums.assign(sg.summedVolume(), sg.summedVolume() + static_cast<std::size_t>(width) * height * D);
    run.variant = sg.lastVariant();
    return run;
}

// Every vector variant gives the scalar sums and selection on random volumes whose sums stay below
// 32768, for disparity counts that are multiples of 8 (AVX2 of 16, else SSE4.1 runs); other
// counts run the scalar kernels whatever the processor offers. The penalties vary with a random
// left image.
TEST(SemiGlobal, VariantsEqualScalar) {
    struct Variant {
        int mask;
        SgmVariant expected;
    };
    const int sse41 = kCpuSse2 | kCpuSsse3 | kCpuSse41;
    const Variant variants[] = {{kCpuSse2, SgmVariant::Sse2},
                                {kCpuSse2 | kCpuSsse3, SgmVariant::Ssse3},
                                {sse41, SgmVariant::Sse41},
                                {sse41 | kCpuAvx | kCpuAvx2, SgmVariant::Avx2},
                                {sse41 | kCpuAvx | kCpuAvx2 | kCpuAvx512, SgmVariant::Avx512}};
    auto variantFor = [](const Variant& v, int D) {
        if (D % 8 != 0)
            return SgmVariant::Scalar;
        if (v.expected == SgmVariant::Avx512 && D % 32 != 0)
            return D % 16 == 0 ? SgmVariant::Avx2 : SgmVariant::Sse41;
        if (v.expected == SgmVariant::Avx2 && D % 16 != 0)
            return SgmVariant::Sse41;
        return v.expected;
    };
    const int W = 40, H = 30, x0 = 5, y0 = 4, width = 23, height = 17;
    for (int D : {64, 256, 48, 24, 12}) {
        for (int paths : {16, 8, 4}) {
            SCOPED_TRACE(::testing::Message() << "D " << D << " paths " << paths);
            const std::vector<std::uint8_t> image = stereo_test::randomImage(W, H, 3, D + paths);
            AlignedBuffer<std::uint16_t> volume;
            stereo_test::fillRandom(volume, static_cast<std::size_t>(width) * height * D, 600, D * paths);
            // 16 paths of at most 600 + 900 each: below 32768.
            SgmRun scalar;
            {
                CpuFeatureLimit limit(0);
                scalar =
                    runSgm(paths, 30, 900, image.data(), W, H, 3, x0, y0, width, height, D, volume.data());
            }
            ASSERT_EQ(scalar.variant, SgmVariant::Scalar);
            for (const Variant& v : variants) {
                if ((cpuFeatures() & v.mask) != v.mask)
                    continue;
                CpuFeatureLimit limit(v.mask);
                const SgmRun vector =
                    runSgm(paths, 30, 900, image.data(), W, H, 3, x0, y0, width, height, D, volume.data());
                EXPECT_EQ(vector.variant, variantFor(v, D));
                EXPECT_EQ(vector.sums, scalar.sums);
                EXPECT_EQ(vector.disparity, scalar.disparity);
                EXPECT_EQ(vector.cost, scalar.cost);
            }
            // The paths are handed out to the threads in any order; one thread gives the same.
            CpuFeatureLimit limit(0);
            OmpThreads one(1);
            const SgmRun serial =
                runSgm(paths, 30, 900, image.data(), W, H, 3, x0, y0, width, height, D, volume.data());
            EXPECT_EQ(serial.sums, scalar.sums);
            EXPECT_EQ(serial.disparity, scalar.disparity);
        }
    }
}

// The AVX2 sweeps run the pixels of every direction whose predecessors lie in the band through
// the run kernels, by column parity where the steps alternate along the row, and the rest one by
// one; on several bands of either boundary parity they still give the scalar sums and selection.
// Four paths on several threads go by directions; the runs along rows keep a pixel's path costs in
// registers up to 128 disparities.
TEST(SemiGlobal, Avx2RunsOnBandsEqualScalar) {
    const int avx2 = kCpuSse2 | kCpuSsse3 | kCpuSse41 | kCpuAvx | kCpuAvx2;
    if ((cpuFeatures() & avx2) != avx2)
        GTEST_SKIP() << "no AVX2";
    const int W = 110, H = 30, x0 = 3, y0 = 2;
    const std::vector<std::uint8_t> image = stereo_test::randomImage(W, H, 1, 61);
    for (int D : {32, 64})
        for (int width : {97, 100}) {
            const int height = 25;
            AlignedBuffer<std::uint16_t> volume;
            stereo_test::fillRandom(volume, static_cast<std::size_t>(width) * height * D, 600, 67 + width);
            for (int paths : {4, 8, 16}) {
                SgmRun scalar;
                {
                    CpuFeatureLimit limit(0);
                    OmpThreads one(1);
                    scalar = runSgm(paths, 30, 900, image.data(), W, H, 1, x0, y0, width, height, D,
                                    volume.data());
                }
                for (int threads : {1, 2, 3, 5}) {
                    SCOPED_TRACE(::testing::Message() << "D " << D << " width " << width << " paths " << paths
                                                      << " threads " << threads);
                    CpuFeatureLimit limit(avx2);
                    OmpThreads scoped(threads);
                    const SgmRun run = runSgm(paths, 30, 900, image.data(), W, H, 1, x0, y0, width, height, D,
                                              volume.data());
                    EXPECT_EQ(run.variant, SgmVariant::Avx2);
                    EXPECT_EQ(run.sums, scalar.sums);
                    EXPECT_EQ(run.disparity, scalar.disparity);
                    EXPECT_EQ(run.cost, scalar.cost);
                }
            }
        }
}

// Where sums pass 32767 the unsigned variants part from the signed ones; AVX2 and AVX-512 still
// give what SSE4.1 gives, saturation at 65535 included.
TEST(SemiGlobal, WideVariantsEqualSse41BeyondTheSignedRange) {
    const int sse41 = kCpuSse2 | kCpuSsse3 | kCpuSse41, avx2 = sse41 | kCpuAvx | kCpuAvx2;
    if ((cpuFeatures() & avx2) != avx2)
        GTEST_SKIP() << "no AVX2";
    const int W = 30, H = 20, width = 30, height = 20, D = 32;
    const std::vector<std::uint8_t> image = stereo_test::randomImage(W, H, 1, 41);
    AlignedBuffer<std::uint16_t> volume;
    stereo_test::fillRandom(volume, static_cast<std::size_t>(width) * height * D, 6000, 43);
    const struct {
        int mask;
        SgmVariant variant;
    } variants[] = {
        {sse41, SgmVariant::Sse41}, {avx2, SgmVariant::Avx2}, {avx2 | kCpuAvx512, SgmVariant::Avx512}};
    SgmRun runs[3];
    for (int i = 0; i < 3; ++i) {
        if ((cpuFeatures() & variants[i].mask) != variants[i].mask)
            continue;
        CpuFeatureLimit limit(variants[i].mask);
        runs[i] = runSgm(16, 500, 8000, image.data(), W, H, 1, 0, 0, width, height, D, volume.data());
        EXPECT_EQ(runs[i].variant, variants[i].variant);
        EXPECT_EQ(runs[i].sums, runs[0].sums) << i;
        EXPECT_EQ(runs[i].disparity, runs[0].disparity) << i;
    }
    EXPECT_GT(*std::max_element(runs[0].sums.begin(), runs[0].sums.end()), 32767);
    EXPECT_GT(std::count(runs[0].sums.begin(), runs[0].sums.end(), 65535), 0);
}

// Sums larger than a last-level cache are written past the caches in the first sweep; the next
// sweep still reads what SSE4.1 computes, on one band and on several.
TEST(SemiGlobal, SumsPastTheCachesEqualSse41) {
    const int sse41 = kCpuSse2 | kCpuSsse3 | kCpuSse41, avx2 = sse41 | kCpuAvx | kCpuAvx2;
    if ((cpuFeatures() & avx2) != avx2)
        GTEST_SKIP() << "no AVX2";
    const int W = 200, H = 330, D = 256;  // 33.8 MB of sums
    const std::vector<std::uint8_t> image = stereo_test::randomImage(W, H, 1, 47);
    AlignedBuffer<std::uint16_t> volume;
    stereo_test::fillRandom(volume, static_cast<std::size_t>(W) * H * D, 60, 53);
    for (int paths : {4, 8})
        for (int threads : {1, 3}) {
            SCOPED_TRACE(::testing::Message() << "paths " << paths << " threads " << threads);
            OmpThreads scoped(threads);
            SgmRun runs[2];
            for (int i = 0; i < 2; ++i) {
                CpuFeatureLimit limit(i == 0 ? sse41 : avx2);
                runs[i] = runSgm(paths, 10, 120, image.data(), W, H, 1, 0, 0, W, H, D, volume.data());
            }
            EXPECT_EQ(runs[1].variant, SgmVariant::Avx2);
            EXPECT_EQ(runs[1].sums, runs[0].sums);
            EXPECT_EQ(runs[1].disparity, runs[0].disparity);
            EXPECT_EQ(runs[1].cost, runs[0].cost);
        }
}

// The sums of a direction-by-direction walk of every path, in 32-bit arithmetic (no sum here
// comes near 65536), with the penalties of an 8-bit grey image.
std::vector<std::uint16_t> walkEveryPath(int paths, int P1, int P2, const std::uint8_t* image, int W,
                                         int width, int height, int D, const std::uint16_t* volume) {
    std::vector<int> sums(static_cast<std::size_t>(width) * height * D, 0);
    auto inside = [&](int u, int t) { return u >= 0 && u < width && t >= 0 && t < height; };
    for (int row = 0; row < paths; ++row) {
        const int* dir = sgmPathTable[row];
        auto parity = [dir](int u, int t) { return (u * dir[4] + t * dir[5]) & 1; };
        for (int t0 = 0; t0 < height; ++t0) {
            for (int u0 = 0; u0 < width; ++u0) {
                const int q0 = parity(u0, t0);
                if (inside(u0 - (q0 == 0 ? dir[1] : dir[0]), t0 - (q0 == 0 ? dir[3] : dir[2])))
                    continue;  // not the start of a path
                std::vector<int> previous(D, 0);
                int m = 0, pu = -1000, pt = -1000;
                for (int u = u0, t = t0; inside(u, t);) {
                    int p2 = P2;
                    if (inside(pu, pt)) {
                        const int g = std::abs(image[t * W + u] - image[pt * W + pu]) / 4;
                        if (g > 0)
                            p2 = P2 / g;
                    }
                    p2 = std::max(p2, P1 + 1);
                    std::vector<int> current(D);
                    for (int d = 0; d < D; ++d) {
                        int best = std::min(previous[d], m + p2);
                        if (d > 0)
                            best = std::min(best, previous[d - 1] + P1);
                        if (d + 1 < D)
                            best = std::min(best, previous[d + 1] + P1);
                        current[d] = volume[(t * width + u) * D + d] + best - m;
                        sums[(t * width + u) * D + d] += current[d];
                    }
                    m = *std::min_element(current.begin(), current.end());
                    previous = current;
                    pu = u;
                    pt = t;
                    const int q = parity(u, t);
                    u += q == 0 ? dir[0] : dir[1];
                    t += q == 0 ? dir[2] : dir[3];
                }
            }
        }
    }
    return std::vector<std::uint16_t>(sums.begin(), sums.end());
}

// The row sweeps add up what walking every path one by one adds, at any thread count: the bands
// of columns hand their edges to their neighbours, over more rows than the hand-over keeps.
TEST(SemiGlobal, SweepsEqualPathWalks) {
    const int W = 310, H = 74, width = 300, height = 70, D = 8;
    const std::vector<std::uint8_t> image = stereo_test::randomImage(W, H, 1, 31);
    AlignedBuffer<std::uint16_t> volume;
    stereo_test::fillRandom(volume, static_cast<std::size_t>(width) * height * D, 40, 37);
    for (int paths : {4, 8, 16}) {
        const std::vector<std::uint16_t> walked =
            walkEveryPath(paths, 7, 90, image.data(), W, width, height, D, volume.data());
        for (int threads : {1, 2, 3, 8, 16}) {
            SCOPED_TRACE(::testing::Message() << "paths " << paths << " threads " << threads);
            OmpThreads scoped(threads);
            const SgmRun run =
                runSgm(paths, 7, 90, image.data(), W, H, 1, 0, 0, width, height, D, volume.data());
            EXPECT_EQ(run.sums, walked);
        }
    }
}

// Costs made by rows, in bands of columns, kept for the second sweep or made again, give what the
// volume of the same costs gives, at any thread count.
TEST(SemiGlobal, CostsByRowsEqualTheVolume) {
    const int W = 130, H = 50, x0 = 4, y0 = 3, width = 120, height = 45, D = 32;
    const std::vector<std::uint8_t> image = stereo_test::randomImage(W, H, 1, 53);
    AlignedBuffer<std::uint16_t> volume;
    stereo_test::fillRandom(volume, static_cast<std::size_t>(width) * height * D, 200, 59);
    const StereoOptSG::CostRowSource rows = [&](int t, int u0, int u1, std::uint16_t* out) {
        const std::uint16_t* row = volume.data() + (static_cast<std::size_t>(t) * width + u0) * D;
        std::copy(row, row + static_cast<std::size_t>(u1 - u0) * D, out);
    };
    for (int paths : {4, 16}) {
        const SgmRun expected =
            runSgm(paths, 11, 300, image.data(), W, H, 1, x0, y0, width, height, D, volume.data());
        for (std::size_t kept : {std::size_t(0), std::size_t(64) << 20}) {
            for (int threads : {1, 5}) {
                SCOPED_TRACE(::testing::Message()
                             << "paths " << paths << " kept " << kept << " threads " << threads);
                OmpThreads scoped(threads);
                StereoOptSG sg(paths, 11, 300, 0, 1);
                sg.setKeptCostBytes(kept);
                ASSERT_TRUE(sg.prepare8u(image.data(), image.data(), W, H, 1));
                std::vector<float> disparity(static_cast<std::size_t>(width) * height, INVALID_DISPARITY);
                std::vector<float> cost = disparity;
                // Twice over the same tile, as the tiled estimation runs its chunks.
                for (int run = 0; run < 2; ++run)
                    ASSERT_TRUE(
                        sg.computeByRows(x0, y0, 0, width, height, D, rows, disparity.data(), cost.data()));
                EXPECT_EQ(std::vector<std::uint16_t>(sg.summedVolume(), sg.summedVolume() + volume.size()),
                          expected.sums);
                EXPECT_EQ(disparity, expected.disparity);
                EXPECT_EQ(cost, expected.cost);
            }
        }
    }
}

// A run reports on the calling thread as its rows are made, at most reportCells path-cost cells
// apart and at least 32 times, with the same values at any thread count and without changing a
// bit; what a report throws ends the run with it (no thread left waiting), and the next run gives
// the clean result.
TEST(SemiGlobal, RunsReportOnTheCallingThreadAndStopAtAThrow) {
    const int W = 130, H = 50, x0 = 4, y0 = 3, width = 120, height = 45, D = 32;
    const std::vector<std::uint8_t> image = stereo_test::randomImage(W, H, 1, 61);
    AlignedBuffer<std::uint16_t> volume;
    stereo_test::fillRandom(volume, static_cast<std::size_t>(width) * height * D, 200, 67);
    std::atomic<int> rowsMade{0};
    const StereoOptSG::CostRowSource rows = [&](int t, int u0, int u1, std::uint16_t* out) {
        ++rowsMade;
        const std::uint16_t* row = volume.data() + (static_cast<std::size_t>(t) * width + u0) * D;
        std::copy(row, row + static_cast<std::size_t>(u1 - u0) * D, out);
    };
    enum Source { Volume, RowsKept, RowsAgain };
    struct Stop {};
    for (int paths : {4, 16}) {
        const std::int64_t cells = std::int64_t(width) * height * D * paths;
        for (std::int64_t reportCells : {std::int64_t(1) << 30, cells / 100}) {
            const std::size_t least = reportCells > cells ? 32 : 100;
            for (Source source : {Volume, RowsKept, RowsAgain}) {
                std::vector<double> oneThread;
                for (int threads : {1, 3, 8}) {
                    SCOPED_TRACE(::testing::Message() << "paths " << paths << " cells " << reportCells
                                                      << " source " << source << " threads " << threads);
                    OmpThreads scoped(threads);
                    StereoOptSG sg(paths, 11, 300, 0, 1);
                    sg.setKeptCostBytes(source == RowsKept ? std::size_t(64) << 20 : 0);
                    sg.setReportCells(reportCells);
                    ASSERT_TRUE(sg.prepare8u(image.data(), image.data(), W, H, 1));
                    struct Outputs {
                        std::vector<float> disparity, cost;
                    };
                    auto run = [&](Outputs& out) {
                        out.disparity.assign(static_cast<std::size_t>(width) * height, INVALID_DISPARITY);
                        out.cost = out.disparity;
                        return source == Volume ? sg.compute(x0, y0, 0, width, height, D, volume.data(),
                                                             out.disparity.data(), out.cost.data())
                                                : sg.computeByRows(x0, y0, 0, width, height, D, rows,
                                                                   out.disparity.data(), out.cost.data());
                    };
                    Outputs clean, heard;
                    ASSERT_TRUE(run(clean));

                    std::vector<double> values;
                    bool elsewhere = false;
                    const std::thread::id caller = std::this_thread::get_id();
                    sg.setHeard([&](double done) {
                        values.push_back(done);
                        elsewhere = elsewhere || std::this_thread::get_id() != caller;
                    });
                    ASSERT_TRUE(run(heard));
                    EXPECT_EQ(heard.disparity, clean.disparity);
                    EXPECT_EQ(heard.cost, clean.cost);
                    EXPECT_FALSE(elsewhere);
                    ASSERT_GE(values.size(), least);
                    EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
                    EXPECT_GT(values.front(), 0.0);
                    EXPECT_LE(values.back(), 1.0);
                    if (threads == 1)
                        oneThread = values;
                    EXPECT_EQ(values, oneThread);

                    for (std::size_t at : {std::size_t(1), values.size() / 2, values.size()}) {
                        std::size_t calls = 0;
                        int rowsAtThrow = 0;
                        sg.setHeard([&](double) {
                            if (++calls == at) {
                                rowsAtThrow = rowsMade.load();
                                throw Stop();
                            }
                        });
                        Outputs cut;
                        EXPECT_THROW(run(cut), Stop) << at;
                        EXPECT_EQ(calls, at);
                        // On one thread nothing is made after the throw (on several, how far the
                        // others get before they see it depends on the machine).
                        if (threads == 1) {
                            EXPECT_EQ(rowsMade.load(), rowsAtThrow) << at;
                        }
                    }
                    sg.setHeard(nullptr);
                    Outputs again;
                    ASSERT_TRUE(run(again));
                    EXPECT_EQ(again.disparity, clean.disparity);
                    EXPECT_EQ(again.cost, clean.cost);
                }
            }
        }
    }
}

// With every cost c, every path cost is c, so each pixel's sum counts the paths through it: c
// times the path count exactly when a pixel lies on one path of each direction, whatever the tile
// shape (one pixel wide or high included).
TEST(SemiGlobal, EachPixelOnOnePathPerDirection) {
    const int shapes[][2] = {{1, 1}, {1, 9}, {9, 1}, {2, 2}, {7, 5}, {16, 3}, {3, 11}};
    const int c = 3, D = 8;
    for (const auto& shape : shapes) {
        for (int paths : {4, 8, 16}) {
            SCOPED_TRACE(::testing::Message() << shape[0] << "x" << shape[1] << " paths " << paths);
            const int width = shape[0], height = shape[1];
            const std::vector<std::uint16_t> volume(static_cast<std::size_t>(width) * height * D, c);
            const SgmRun run =
                runSgm(paths, 10, 100, nullptr, 100, 100, 1, 0, 0, width, height, D, volume.data());
            for (std::size_t i = 0; i < run.sums.size(); ++i)
                ASSERT_EQ(run.sums[i], c * paths) << "entry " << i;
        }
    }
}

// A one-pixel-wide tile: horizontal paths have length one, vertical ones run along the column. The
// same costs as a one-pixel-high tile give the same sums with the roles of the directions swapped.
TEST(SemiGlobal, OnePixelWideTileMirrorsOnePixelHighTile) {
    const int n = 13, D = 16;
    AlignedBuffer<std::uint16_t> volume;
    stereo_test::fillRandom(volume, n * D, 40, 7);
    const SgmRun column = runSgm(4, 5, 60, nullptr, 100, 100, 1, 0, 0, 1, n, D, volume.data());
    const SgmRun row = runSgm(4, 5, 60, nullptr, 100, 100, 1, 0, 0, n, 1, D, volume.data());
    EXPECT_EQ(column.sums, row.sums);
    // Two directions of length one contribute C each: the sums exceed 2 C.
    for (int i = 0; i < n * D; ++i)
        ASSERT_GE(column.sums[i], 2 * volume[i]);
}

// A changed cost at the centre reaches the pixels downstream on the paths through it: along the
// row and column with 4 paths, also the diagonals with 8, also lines of slope 1/2 and 2 with 16.
TEST(SemiGlobal, PathCountSelectsDirections) {
    const int size = 15, D = 8, centre = 7;
    AlignedBuffer<std::uint16_t> volume;
    stereo_test::fillRandom(volume, size * size * D, 30, 11);
    for (int paths : {4, 8, 16}) {
        SCOPED_TRACE(paths);
        const SgmRun before = runSgm(paths, 4, 40, nullptr, 100, 100, 1, 0, 0, size, size, D, volume.data());
        std::vector<std::uint16_t> changed(volume.data(), volume.data() + size * size * D);
        for (int k = 0; k < D; ++k)
            changed[(centre * size + centre) * D + k] = k == 2 ? 0 : 200;
        const SgmRun after = runSgm(paths, 4, 40, nullptr, 100, 100, 1, 0, 0, size, size, D, changed.data());
        bool straight = false, diagonal = false, other = false;
        for (int t = 0; t < size; ++t) {
            for (int u = 0; u < size; ++u) {
                const int du = std::abs(u - centre), dt = std::abs(t - centre);
                bool differs = false;
                for (int k = 0; k < D; ++k)
                    differs =
                        differs || before.sums[(t * size + u) * D + k] != after.sums[(t * size + u) * D + k];
                if (!differs || (du == 0 && dt == 0))
                    continue;
                if (du == 0 || dt == 0)
                    straight = true;
                else if (du == dt)
                    diagonal = true;
                else
                    other = true;
            }
        }
        EXPECT_TRUE(straight);
        EXPECT_EQ(diagonal, paths >= 8);
        EXPECT_EQ(other, paths == 16);
    }
}

// A P2 beyond 16 bits is held at 65535, not cut to its low 16 bits (70000 would become 4464).
TEST(SemiGlobal, LargePenaltiesSaturate) {
    CpuFeatureLimit limit(0);
    const int D = 8;
    std::vector<std::uint16_t> volume(2 * D, 0);
    for (int k = 1; k < D; ++k)
        volume[k] = 60000;
    const std::uint8_t pixels[] = {100, 100};
    const SgmRun run = runSgm(4, 40, 70000, pixels, 2, 1, 1, 0, 0, 2, 1, D, volume.data());
    EXPECT_EQ(run.sums[D + 4], 60000);
}

// P2 across an edge of the left image: a row of two pixels, the first preferring index 0 by far,
// the second indifferent. Its sum at an index far from 0 is then exactly the penalty P2* between
// the two pixels (the other three directions add nothing).
TEST(SemiGlobal, EdgesLowerTheLargePenalty) {
    struct Case {
        const char* name;
        int channels;
        std::vector<std::uint8_t> pixels;  // two pixels
        int P1, P2, expected;
    };
    const Case cases[] = {
        {"step 40: 2000 / 10", 1, {100, 140}, 40, 2000, 200},
        {"step 8: 2000 / 2", 1, {100, 108}, 40, 2000, 1000},
        {"step 7: g = 1 keeps 2000", 1, {100, 107}, 40, 2000, 2000},
        {"step 3: g = 0 keeps 2000", 1, {103, 100}, 40, 2000, 2000},
        {"step 255: at least P1 + 1", 1, {0, 255}, 40, 2000, 41},
        {"colour: the largest channel step", 3, {100, 100, 100, 110, 60, 90}, 40, 2000, 200},
        {"colour: channel 0 alone is not the rule", 3, {100, 100, 100, 100, 140, 100}, 40, 2000, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int D = 8;
        std::vector<std::uint16_t> volume(2 * D, 0);
        for (int k = 1; k < D; ++k)
            volume[k] = 5000;
        const SgmRun run =
            runSgm(4, c.P1, c.P2, c.pixels.data(), 2, 1, c.channels, 0, 0, 2, 1, D, volume.data());
        EXPECT_EQ(run.sums[D + 4], c.expected);
        EXPECT_EQ(run.sums[D + 1], c.P1);
    }
    // Float images: the step times 64.
    const float floats[] = {0.25f, 0.25f + 40.0f / 255.0f};
    StereoOptSG sg(4, 40, 2000, 0, 1);
    ASSERT_TRUE(sg.prepare32f(floats, floats, 2, 1, 1));
    std::vector<std::uint16_t> volume(16, 0);
    for (int k = 1; k < 8; ++k)
        volume[k] = 5000;
    float disparity[2], cost[2];
    ASSERT_TRUE(sg.compute(0, 0, 0, 2, 1, 8, volume.data(), disparity, cost));
    EXPECT_EQ(sg.summedVolume()[8 + 4], 200);  // 40 / 255 x 64 = 10.04
}

}  // namespace
