#include "processing/dense/point_accumulator.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <random>
#include <stdexcept>
#include <utility>
#include <vector>

#include "document/products/dense_cloud.h"

namespace {

Region box(const vector3d& centre, const vector3d& size) {
    Region r;
    r.rotation(0, 0) = r.rotation(1, 1) = r.rotation(2, 2) = 1.0;
    r.center = centre;
    r.size = size;
    return r;
}

matrix4d identity4() {
    matrix4d M;
    for (int k = 0; k < 4; ++k)
        M(k, k) = 1.0;
    return M;
}

// Pinhole with unit focal length and the principal point at 0: sample (j, i) of depth z lies at
// (z (j + 0.5), z (i + 0.5), z).
Calibration unitPinhole(uint64_t w, uint64_t h) {
    Calibration c;
    c.type = Calibration::Pinhole;
    c.width = w, c.height = h;
    c.fx = c.fy = 1.0;
    return c;
}

size_t sampleCount(const DepthSampleLists& lists) {
    size_t n = 0;
    for (const auto& l : lists)
        n += l.size();
    return n;
}

std::vector<DenseInputPoint> cloudPoints(const DenseCloud& cloud) {
    std::vector<DenseInputPoint> out;
    for (DenseCloudIterator it = cloud.beginNodes(-1); it.valid(); it.nextAtLevel(-1))
        for (uint64_t i = 0; i < it.pointCount(); ++i) {
            DenseInputPoint p;
            p.red = it.points()[i].red, p.green = it.points()[i].green, p.blue = it.points()[i].blue;
            out.push_back(p);
        }
    return out;
}

TEST(DepthMesher, QuadFlagsFollowTheValidCornersAndTheFlatterDiagonal) {
    const struct {
        float tl, tr, bl, br;
        uint8_t flags;
    } cases[] = {
        {1, 1, 1, 5, 9},  // |TL - BR| = 4 > |TR - BL| = 0: split along TR-BL
        {5, 1, 1, 5, 6},  // equal differences: TL-BR
        {1, 2, 3, 1, 6}, {1, 1, 1, 0, 1}, {1, 1, 0, 1, 2}, {1, 0, 1, 1, 4},
        {0, 1, 1, 1, 8}, {1, 1, 0, 0, 0}, {0, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        float d[4] = {c.tl, c.tr, c.bl, c.br};
        const image<float> depth(2, 2, 1, d, 2);
        std::vector<uint8_t> flags;
        DepthMesher::quadTriangles(depth, flags);
        ASSERT_EQ(flags.size(), 4u);
        EXPECT_EQ(flags[0], c.flags) << c.tl << " " << c.tr << " " << c.bl << " " << c.br;
        EXPECT_EQ(flags[1] | flags[2] | flags[3], 0);
    }
}

TEST(PointAccumulator, LevelsCoverTheRegionAndCodesMustFit64Bits) {
    const struct {
        vector3d size;
        double cell;
        int32_t levels;
    } cases[] = {
        {{6, 6, 2}, 1.0, 3},         // int(6) + 2 = 8 = 2^3
        {{7, 1, 1}, 1.0, 4},         // 9 needs 2^4
        {{0.5, 0.2, 0.1}, 1.0, 1},   // below one cell: key bits -3, every trie is its root
        {{2097150, 1, 1}, 1.0, 21},  // 2^21 cells exactly
    };
    PointAccumulator acc;
    for (const auto& c : cases) {
        acc.reset(box({0, 0, 0}, c.size), c.cell);
        EXPECT_EQ(acc.levels, c.levels) << c.size.x;
        EXPECT_EQ(acc.buckets[17].keyBits, 3 * c.levels - 6);
    }
    // One cell more needs 22 levels: 66 code bits would wrap and merge distinct cells.
    try {
        acc.reset(box({0, 0, 0}, {2097151, 1, 1}), 1.0);
        FAIL() << "22 levels accepted";
    } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find("too many cells"), std::string::npos) << e.what();
    }
    for (double badCell : {0.0, -1.0, std::numeric_limits<double>::infinity(), std::nan("")})
        EXPECT_THROW(acc.reset(box({0, 0, 0}, {1, 1, 1}), badCell), std::invalid_argument) << badCell;
}

TEST(PointAccumulator, SamplesOfAFlatDepthMapKeepBothFacesOfTheRegion) {
    // 4 x 4 samples at depth 2: x, y = 1, 3, 5, 7, z = 2. The region's faces sit at x, y = 1 and 7
    // exactly, so the first and last columns lie on the near and far faces.
    std::vector<float> d(16, 2.0f);
    const image<float> depth(4, 4, 1, d.data(), 4);
    PointAccumulator acc;
    acc.reset(box({4, 4, 2}, {6, 6, 2}), 1.0);
    DepthSampleLists lists;
    ASSERT_TRUE(accumulateDepthPoints(acc, &depth, nullptr, identity4(), unitPinhole(4, 4), lists));
    ASSERT_EQ(sampleCount(lists), 16u);
    for (int b = 0; b < 64; ++b)
        for (const DepthSample& s : lists[b]) {
            EXPECT_FLOAT_EQ(s.z, 2.0f);
            EXPECT_FLOAT_EQ(s.nz, -1.0f);  // facing the camera
            EXPECT_EQ(s.colourWeight, 0.0f);
            EXPECT_GT(s.weight, 0.0f);
        }
    mergeDepthSamples(acc, lists);
    EXPECT_EQ(sampleCount(lists), 0u);
    size_t points = 0;
    for (const auto& bucket : acc.buckets)
        points += bucket.points.size();
    EXPECT_EQ(points, 16u);  // cells 0, 2, 4, 6 per axis: all distinct

    // A far face at x = 6 drops the last column and keeps the first on the near face.
    acc.reset(box({3.5, 4, 2}, {5, 6, 2}), 1.0);
    ASSERT_TRUE(accumulateDepthPoints(acc, &depth, nullptr, identity4(), unitPinhole(4, 4), lists));
    EXPECT_EQ(sampleCount(lists), 12u);
}

TEST(PointAccumulator, SamplesWithoutTrianglesAndMismatchedColoursGiveNothing) {
    PointAccumulator acc;
    acc.reset(box({0, 0, 0}, {100, 100, 100}), 1.0);
    DepthSampleLists lists;
    // A lone sample and a pair of neighbours form no triangle: no normal, no point.
    std::vector<float> d = {0, 0, 0, 0, 2, 2, 0, 0, 0};
    const image<float> depth(3, 3, 1, d.data(), 3);
    ASSERT_TRUE(accumulateDepthPoints(acc, &depth, nullptr, identity4(), unitPinhole(3, 3), lists));
    EXPECT_EQ(sampleCount(lists), 0u);

    std::vector<float> full(9, 2.0f);
    const image<float> fullDepth(3, 3, 1, full.data(), 3);
    const image<unsigned char> wrongSize(3, 2, 3), wrongChannels(3, 3, 4);
    EXPECT_FALSE(accumulateDepthPoints(acc, &fullDepth, &wrongSize, identity4(), unitPinhole(3, 3), lists));
    EXPECT_FALSE(
        accumulateDepthPoints(acc, &fullDepth, &wrongChannels, identity4(), unitPinhole(3, 3), lists));
    EXPECT_FALSE(accumulateDepthPoints(acc, nullptr, nullptr, identity4(), unitPinhole(3, 3), lists));
    EXPECT_EQ(sampleCount(lists), 0u);
}

TEST(PointAccumulator, CellKeepsTheHeaviestFirstSampleAndTheMeanOfColouredSamples) {
    PointAccumulator acc;
    acc.reset(box({0, 0, 0}, {100, 100, 100}), 1.0);
    auto sample = [](float x, float weight, float grey, bool coloured) {
        DepthSample s;
        s.key = 5;
        s.x = x, s.nz = 1;
        s.weight = weight;
        if (coloured) {
            s.red = s.green = s.blue = grey * weight;
            s.colourWeight = weight;
        }
        return s;
    };
    DepthSampleLists lists;
    lists[3] = {sample(1, 0.5f, 100, true), sample(2, 0.5f, 200, true), sample(3, 0.25f, 0, false)};
    mergeDepthSamples(acc, lists);
    ASSERT_EQ(acc.buckets[3].points.size(), 1u);
    const FusedPoint& p = acc.buckets[3].points[0];
    EXPECT_EQ(p.x, 1.0f);  // equal weights: the first arrival keeps the geometry
    EXPECT_FLOAT_EQ(p.weightSum, 1.25f);
    lists[3] = {sample(4, 0.75f, 0, true)};
    mergeDepthSamples(acc, lists);
    EXPECT_EQ(acc.buckets[3].points[0].x, 4.0f);  // strictly heavier: takes over

    // A region below one cell: every bucket's trie is its root, so each bucket holds one cell.
    PointAccumulator tiny;
    tiny.reset(box({0, 0, 0}, {0.5, 0.5, 0.5}), 1.0);
    lists[0] = {sample(1, 1, 0, false), sample(2, 1, 0, false)};
    lists[0][1].key = 0;
    lists[9] = {sample(3, 1, 0, false)};
    mergeDepthSamples(tiny, lists);
    EXPECT_EQ(tiny.buckets[0].points.size(), 1u);
    EXPECT_EQ(tiny.buckets[0].nodes.size(), 1u);
    EXPECT_EQ(tiny.buckets[9].points.size(), 1u);
}

TEST(PointAccumulator, CameraWithoutColoursDoesNotDarkenTheFusedColour) {
    // Two cameras see the same 6 x 6 plane; only the first has a photo (grey 200). The uncoloured
    // camera's weights must not enter the colour mean.
    std::vector<float> d(36, 2.0f);
    const image<float> depth(6, 6, 1, d.data(), 6);
    image<unsigned char> photo(6, 6, 3);
    for (uint64_t i = 0; i < 6; ++i)
        std::memset(photo.row(i), 200, 18);
    PointAccumulator acc;
    acc.reset(box({6, 6, 2}, {12, 12, 1}), 0.5);
    for (const image<unsigned char>* colour : std::vector<const image<unsigned char>*>{&photo, nullptr}) {
        DepthSampleLists lists;
        ASSERT_TRUE(accumulateDepthPoints(acc, &depth, colour, identity4(), unitPinhole(6, 6), lists));
        mergeDepthSamples(acc, lists);
    }
    const auto cloud = DenseCloud::create();
    cloud->reset({{0, 0, 0}, {12, 12, 4}}, 0.01);
    fuseDepthPoints(acc, *cloud);
    const auto points = cloudPoints(*cloud);
    ASSERT_EQ(points.size(), 36u);
    for (const auto& p : points)
        EXPECT_EQ(p.red, 200);
    for (const auto& bucket : acc.buckets)
        EXPECT_TRUE(bucket.points.empty() && bucket.nodes.empty());

    // Nothing accumulated: an empty cloud.
    const auto empty = DenseCloud::create();
    empty->reset({{0, 0, 0}, {1, 1, 1}}, 0.01);
    PointAccumulator none;
    none.reset(box({0, 0, 0}, {1, 1, 1}), 0.1);
    fuseDepthPoints(none, *empty);
    EXPECT_EQ(empty->pointCount(), 0u);
}

// Random samples of several cameras over few cells, merged in parallel with ordered turns, against
// a serial per-cell fusion in camera order: the same points, bit for bit, at any thread count.
TEST(PointAccumulator, OrderedParallelMergeEqualsPerCellReferenceAtAnyThreadCount) {
    const int cameras = 12;
    std::vector<DepthSampleLists> input(cameras);
    std::mt19937 random(7);
    for (int c = 0; c < cameras; ++c)
        for (int k = 0; k < 3000; ++k) {
            DepthSample s;
            const uint64_t code = random() % 4096;
            s.key = code >> 6;
            s.x = static_cast<float>(random() % 1000), s.nz = 1;
            s.weight = static_cast<float>(random() % 4 + 1) * 0.25f;  // many equal weights
            s.red = static_cast<float>(random() % 256) * s.weight;
            s.colourWeight = c % 3 ? s.weight : 0.0f;
            input[c][code & 63].push_back(s);
        }
    // Reference: per (bucket, key), in camera order.
    std::map<std::pair<int, uint64_t>, FusedPoint> reference;
    for (int c = 0; c < cameras; ++c)
        for (int b = 0; b < 64; ++b)
            for (const DepthSample& s : input[c][b]) {
                auto it = reference.find({b, s.key});
                if (it == reference.end()) {
                    FusedPoint p;
                    p.x = s.x, p.nz = s.nz, p.red = s.red, p.colourWeight = s.colourWeight;
                    p.weightSum = p.bestWeight = s.weight;
                    reference[{b, s.key}] = p;
                    continue;
                }
                FusedPoint& p = it->second;
                if (s.weight > p.bestWeight)
                    p.x = s.x, p.bestWeight = s.weight;
                p.red += s.red, p.colourWeight += s.colourWeight, p.weightSum += s.weight;
            }

    std::vector<std::vector<FusedPoint>> byThreads;
    for (int threads : {1, 8}) {
        PointAccumulator acc;
        acc.reset(box({0, 0, 0}, {15, 15, 15}), 1.0);  // 16 cells, 4 levels, 6 key bits
        std::vector<DepthSampleLists> lists = input;
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads)
        for (int c = 0; c < cameras; ++c)
            mergeDepthSamples(acc, lists[c], c);
        std::vector<FusedPoint> all;
        size_t matched = 0;
        for (int b = 0; b < 64; ++b) {
            for (const FusedPoint& p : acc.buckets[b].points)
                all.push_back(p);
        }
        for (const auto& entry : reference) {
            const auto& points = acc.buckets[entry.first.first].points;
            for (const FusedPoint& p : points)
                if (std::memcmp(&p, &entry.second, sizeof p) == 0) {
                    ++matched;
                    break;
                }
        }
        EXPECT_EQ(all.size(), reference.size()) << threads;
        EXPECT_EQ(matched, reference.size()) << threads;
        byThreads.push_back(all);
    }
    ASSERT_EQ(byThreads[0].size(), byThreads[1].size());
    EXPECT_EQ(std::memcmp(byThreads[0].data(), byThreads[1].data(), byThreads[0].size() * sizeof(FusedPoint)),
              0);
}

// One camera's samples of a map of several pieces: the reports come between the pieces of every
// pass, the samples are those taken without reports, and a throw from a report is raised.
TEST(PointAccumulator, ACamerasSamplesReportBetweenPiecesAndStopAtAThrow) {
    const uint64_t w = 700, h = 800;  // 374 rows a piece: three pieces a pass
    std::vector<float> d(static_cast<size_t>(w * h));
    std::mt19937 random(3);
    for (float& v : d)
        v = random() % 9 == 0 ? 0.0f : 2.0f + static_cast<float>(random() % 100) * 0.001f;
    const image<float> depth(w, h, 1, d.data(), w);
    PointAccumulator acc;
    acc.reset(box({740, 840, 2}, {1500, 1700, 1}), 0.5);
    const auto samples = [&](const DepthSampleLists& lists) {
        std::vector<DepthSample> all;
        for (const auto& list : lists)
            all.insert(all.end(), list.begin(), list.end());
        return all;
    };
    DepthSampleLists quiet;
    ASSERT_TRUE(accumulateDepthPoints(acc, &depth, nullptr, identity4(), unitPinhole(w, h), quiet));
    const std::vector<DepthSample> expected = samples(quiet);
    ASSERT_GT(expected.size(), w * h / 2);
    int reports = 0;
    DepthSampleLists heard;
    ASSERT_TRUE(accumulateDepthPoints(acc, &depth, nullptr, identity4(), unitPinhole(w, h), heard,
                                      [&] { ++reports; }));
    const std::vector<DepthSample> got = samples(heard);
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_EQ(std::memcmp(got.data(), expected.data(), got.size() * sizeof(DepthSample)), 0);
    // Two between the three pieces of each of the points' two passes and the sampling, and those
    // around the weights' transform and the triangles.
    EXPECT_GE(reports, 3 * 2 + 4);
    for (const int at : {1, reports / 2, reports}) {
        int count = 0;
        DepthSampleLists cut;
        EXPECT_THROW(accumulateDepthPoints(acc, &depth, nullptr, identity4(), unitPinhole(w, h), cut,
                                           [&] {
                                               if (++count == at)
                                                   throw std::runtime_error("stop");
                                           }),
                     std::runtime_error)
            << at;
        EXPECT_EQ(count, at);
    }
}

// A merge reports between buckets with no bucket held; a throw there leaves the later buckets
// their lists and their turn.
TEST(PointAccumulator, AMergeReportsBetweenBucketsAndAThrowLeavesTheRestUnmerged) {
    DepthSampleLists lists;
    for (int b = 0; b < 64; ++b) {
        DepthSample s;
        s.key = 1;
        s.x = static_cast<float>(b), s.nz = 1, s.weight = 1;
        lists[b].push_back(s);
    }
    PointAccumulator acc;
    acc.reset(box({0, 0, 0}, {15, 15, 15}), 1.0);
    DepthSampleLists whole = lists;
    int reports = 0;
    mergeDepthSamples(acc, whole, 0, [&] {
        for (AccumulatorBucket& bucket : acc.buckets) {
            std::unique_lock<std::mutex> free(bucket.lock, std::try_to_lock);
            EXPECT_TRUE(free.owns_lock());
        }
        ++reports;
    });
    EXPECT_EQ(reports, 63);
    EXPECT_EQ(sampleCount(whole), 0u);

    acc.reset(box({0, 0, 0}, {15, 15, 15}), 1.0);
    DepthSampleLists cut = lists;
    int count = 0;
    EXPECT_THROW(mergeDepthSamples(acc, cut, 0,
                                   [&] {
                                       if (++count == 3)
                                           throw std::runtime_error("stop");
                                   }),
                 std::runtime_error);
    EXPECT_EQ(sampleCount(cut), 61u);
    int merged = 0;
    for (int b = 0; b < 64; ++b) {
        const bool done = cut[b].empty();
        merged += done;
        EXPECT_EQ(acc.buckets[b].points.size(), done ? 1u : 0u) << b;
        EXPECT_EQ(acc.buckets[b].turn, done ? 1u : 0u) << b;
    }
    EXPECT_EQ(merged, 3);
}

}  // namespace
