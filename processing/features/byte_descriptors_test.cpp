#include "processing/features/byte_descriptors.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "numerics/cpu_features.h"
#include "numerics/random.h"
#include "numerics/squared_distance.h"
#include "processing/features/descriptor_index.h"
#include "processing/features/feature_set.h"
#include "processing/features/keypoints.h"
#include "processing/features/single_tree_index.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Byte rows of d elements: random ones, the extremes (all 255, all 0, one element) and rows whose
// largest element is not 255 (they are scaled up by the quantisation, so come back scaled).
std::vector<Bytes> sampleRows(int d, std::mt19937& rng) {
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<Bytes> rows;
    for (int r = 0; r < 20; ++r) {
        Bytes b(static_cast<std::size_t>(d));
        for (auto& v : b)
            v = static_cast<std::uint8_t>(byte(rng) / (1 + r % 4));
        b[static_cast<std::size_t>(r) % b.size()] = 255;
        rows.push_back(b);
    }
    rows.push_back(Bytes(static_cast<std::size_t>(d), 255));
    rows.push_back(Bytes(static_cast<std::size_t>(d), 0));
    Bytes one(static_cast<std::size_t>(d), 0);
    one.back() = 255;
    rows.push_back(one);
    return rows;
}

FeatureSet& expanded(const std::vector<Bytes>& rows, int d, FeatureSet& out) {
    Keypoints compact;
    compact.descriptorSize = static_cast<std::uint64_t>(d);
    for (const Bytes& b : rows) {
        compact.points.emplace_back();
        compact.descriptors.insert(compact.descriptors.end(), b.begin(), b.end());
    }
    expandKeypoints(compact, out);
    return out;
}

// The unit-length floats matching sees give back the stored bytes, and the byte distances are
// those of the floats, from dot products that every instruction set sums to the same value
// (lengths with tails past the 32-byte steps, all-255 rows at the largest sums).
TEST(ByteDescriptors, ExpandedRowsQuantiseBackAndTheirDistancesComeFromExactDotProducts) {
    std::mt19937 rng(3);
    for (const int d : {1, 31, 32, 33, 128, 200}) {
        const std::vector<Bytes> rows = sampleRows(d, rng);
        FeatureSet set;
        expanded(rows, d, set);
        std::vector<ByteRow> forms;
        std::vector<Bytes> back(rows.size(), Bytes(static_cast<std::size_t>(d)));
        for (std::size_t r = 0; r < rows.size(); ++r) {
            quantiseDescriptor(set.descriptors() + r * static_cast<std::size_t>(d), d, back[r].data());
            if (rows[r][static_cast<std::size_t>(std::max_element(rows[r].begin(), rows[r].end()) -
                                                 rows[r].begin())] == 255) {
                EXPECT_EQ(back[r], rows[r]) << "row " << r << " of " << d;
            }
            ByteRow form;
            form.bytes = back[r].data();
            form.inverseLength = inverseByteLength(back[r].data(), d);
            form.unit = form.inverseLength > 0.0 ? 1.0 : 0.0;
            forms.push_back(form);
        }
        for (std::size_t a = 0; a < rows.size(); ++a)
            for (std::size_t b = 0; b < rows.size(); ++b) {
                std::uint64_t exact = 0;
                for (int k = 0; k < d; ++k)
                    exact += std::uint64_t{back[a][static_cast<std::size_t>(k)]} *
                             back[b][static_cast<std::size_t>(k)];
                const std::uint32_t portable = byteDotPortable(back[a].data(), back[b].data(), d);
                ASSERT_EQ(portable, exact) << d;
                if (cpuFeatures() & kCpuAvx2) {
                    ASSERT_EQ(byteDotAvx2(back[a].data(), back[b].data(), d), portable) << d;
                }
                const float floats =
                    squaredDistancePortable(set.descriptors() + a * static_cast<std::size_t>(d),
                                            set.descriptors() + b * static_cast<std::size_t>(d), d);
                EXPECT_NEAR(unitSquaredDistance(forms[a], forms[b], portable), floats, 2e-6f) << d;
            }
    }
}

// Keypoints in the form photo matching stores them: bytes of a pool of words with a little noise
// per copy. The indexed set holds the pool in two classes; queries are noisy copies of every
// second word and unrelated rows.
void byteScene(int n, FeatureSet& indexed, FeatureSet& query, Bytes& queryBytes) {
    constexpr int kLength = 128;
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> byte(0, 255), noise(-6, 6);
    const auto word = [&] {
        Bytes b(kLength);
        // Few large elements, as gradient histograms have.
        for (auto& v : b)
            v = static_cast<std::uint8_t>(byte(rng) > 200 ? byte(rng) : byte(rng) / 8);
        return b;
    };
    std::vector<Bytes> pool, indexedRows, queryRows;
    for (int i = 0; i < n; ++i)
        pool.push_back(word());
    Keypoints in, out;
    in.descriptorSize = out.descriptorSize = kLength;
    const auto add = [](Keypoints& set, const Bytes& b, int classId) {
        KeypointRecord r;
        r.classId = classId;
        set.points.push_back(r);
        set.descriptors.insert(set.descriptors.end(), b.begin(), b.end());
    };
    for (int i = 0; i < n; ++i)
        add(in, pool[static_cast<std::size_t>(i)], i < n / 2 ? 0 : 1);
    for (int i = 0; i < n; i += 2) {
        Bytes b = pool[static_cast<std::size_t>(i)];
        for (auto& v : b)
            v = static_cast<std::uint8_t>(std::clamp(int(v) + noise(rng), 0, 255));
        add(out, b, i < n / 2 ? 0 : 1);
        add(out, word(), (i / 2) % 2);
    }
    expandKeypoints(in, indexed);
    expandKeypoints(out, query);
    queryBytes = out.descriptors;
}

// Both index kinds in the byte form, every way of searching, find the same matches bit for bit
// with and without AVX2, at 1 and 8 threads and with the queries' stored bytes handed over; they are the
// nearest neighbours of the float form but for the rounding of near ties, and nearly always the brute-force
// answers.
TEST(ByteDescriptors, IndexesMatchTheSameAtEveryInstructionSetAndThreadCountAndAsTheFloatForm) {
    FeatureSet indexed, query;
    Bytes queryBytes;
    byteScene(4000, indexed, query, queryBytes);
    // Brute force on the floats with the ratio test.
    std::vector<std::int32_t> truth;
    const int d = static_cast<int>(indexed.descriptorSize());
    for (std::uint64_t q = 0; q < query.size(); ++q) {
        const int c = query.keypoints()[q].classId;
        float best = INFINITY, second = INFINITY;
        std::int32_t at = -1;
        for (std::uint64_t i = 0; i < indexed.size(); ++i) {
            if (indexed.keypoints()[i].classId != c)
                continue;
            const float s =
                squaredDistancePortable(query.descriptors() + q * d, indexed.descriptors() + i * d, d);
            if (s < best) {
                second = best;
                best = s;
                at = static_cast<std::int32_t>(i);
            } else if (s < second) {
                second = s;
            }
        }
        truth.push_back(best < 0.49f * second ? at : -1);
    }
    struct Way {
        const char* name;
        int trees;  // 0: the single tree
        DescriptorIndex::Searches searches;
    };
    const Way ways[] = {{"single tree", 0, DescriptorIndex::Searches::BySize},
                        {"forest, by size", 8, DescriptorIndex::Searches::BySize},
                        {"forest, one by one", 8, DescriptorIndex::Searches::OneByOne},
                        {"forest, side by side", 8, DescriptorIndex::Searches::SideBySide}};
    const int threads = omp_get_max_threads();
    for (const Way& way : ways) {
        // bytes: the byte form; stored: with the queries' stored bytes handed over.
        const auto run = [&](bool bytes, bool stored = false) {
            const std::uint8_t* given = stored ? queryBytes.data() : nullptr;
            std::vector<std::int32_t> out(query.size());
            if (way.trees == 0) {
                SingleTreeIndex index;
                index.setChecks(64);
                index.setByteDescriptors(bytes);
                index.build(indexed, true);
                index.match(query, out.data(), true, given);
            } else {
                DescriptorIndex index;
                index.setTreeCount(way.trees);
                index.setChecks(64);
                index.setSearches(way.searches);
                index.setByteDescriptors(bytes);
                const ScopedRandom15 draws(5);
                index.build(indexed, true);
                index.match(query, out.data(), true, given);
            }
            return out;
        };
        const std::vector<std::int32_t> floats = run(false);
        omp_set_num_threads(1);
        const std::vector<std::int32_t> reference = run(true);
        int matched = 0, same = 0, right = 0;
        for (std::size_t q = 0; q < reference.size(); ++q) {
            matched += reference[q] >= 0;
            same += reference[q] == floats[q];
            right += reference[q] == truth[q];
        }
        EXPECT_GT(matched, static_cast<int>(query.size()) / 3) << way.name;
        EXPECT_GE(same, static_cast<int>(query.size()) - 2) << way.name;
        EXPECT_GT(right, static_cast<int>(query.size()) * 95 / 100) << way.name;
        for (const int mask : {~0, ~kCpuAvx2}) {
            const int previous = limitCpuFeatures(mask);
            for (const int t : {1, 8}) {
                omp_set_num_threads(t);
                EXPECT_EQ(run(true), reference) << way.name << ", " << t << " threads, mask " << mask;
                EXPECT_EQ(run(true, true), reference) << way.name << ", stored bytes, " << t << " threads";
            }
            limitCpuFeatures(previous);
        }
        omp_set_num_threads(threads);
    }
}

}  // namespace
