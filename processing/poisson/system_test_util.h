#pragma once

// Helpers of the linear-system tests: octrees set up by hand (complete or random, sorted, with
// their basis), solver trees from sampled spheres, random coefficients, and the implicit function
// evaluated by brute force from the basis functions themselves.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <unordered_map>
#include <vector>

#include "processing/poisson/octree.h"
#include "processing/poisson/octree_test_util.h"
#include "processing/poisson/poisson_solver.h"

namespace poisson6 {
namespace testing {

// Sets up tree's basis for maxDepth and sorts its current nodes (without renumbering any array).
inline void finishTree(Octree& tree, int maxDepth, int threads) {
    tree.maxDepth = maxDepth;
    tree.minDepth = 0;
    tree.threads = threads;
    tree.basis.set(maxDepth, 1);
    tree.sortedNodes.build(&tree.root, nullptr);
}

// A tree complete down to depth.
inline void completeTree(Octree& tree, int depth, int threads = 1) {
    tree.root.refineToDepth(depth);
    finishTree(tree, depth, threads);
}

// A random adaptive tree (see growRandomTree), graded as the solver grades its trees: every node's
// parent has its whole 3 x 3 x 3 neighbourhood, which evaluation relies on.
inline void randomTree(Octree& tree, int depth, std::uint32_t seed, double splitProbability,
                       int threads = 1) {
    growRandomTree(tree.root, depth, seed, splitProbability);
    std::vector<int> oldIndex;
    tree.gradeTree(oldIndex);
    finishTree(tree, depth, threads);
}

inline std::vector<float> randomValues(std::size_t count, std::uint32_t seed, float low = -1,
                                       float high = 1) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> uniform(low, high);
    std::vector<float> values(count);
    for (float& v : values) {
        v = uniform(random);
    }
    return values;
}

// A 64-bit FNV-1a digest of the values' bits, for pinning a result across changes of the code.
inline std::uint64_t bitsDigest(const std::vector<float>& values) {
    std::uint64_t h = 14695981039346656037ull;
    for (float v : values) {
        std::uint32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        for (int k = 0; k < 4; ++k) {
            h = (h ^ ((bits >> (8 * k)) & 0xffu)) * 1099511628211ull;
        }
    }
    return h;
}

inline bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

// Builds solver's tree from samples, dropping the set-up's lines.
inline void buildSolverTree(PoissonSolver& solver, std::vector<OrientedSample> samples) {
    SampleStream stream(std::move(samples));
    ::testing::internal::CaptureStdout();
    const bool built = solver.setInput(stream, nullptr);
    ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(built);
}

// The nodes of a sorted tree by key.
class NodeLookup {
public:
    explicit NodeLookup(const Octree& tree) {
        for (int i = 0; i < tree.sortedNodes.size(); ++i) {
            byKey_[tree.sortedNodes.nodes[i]->key] = tree.sortedNodes.nodes[i];
        }
    }
    const OctNode* find(int depth, int x, int y, int z) const {
        const int count = 1 << depth;
        if (x < 0 || y < 0 || z < 0 || x >= count || y >= count || z >= count) {
            return nullptr;
        }
        const auto it = byKey_.find(encodeKey(depth, x, y, z));
        return it == byKey_.end() ? nullptr : it->second;
    }

private:
    std::unordered_map<std::uint64_t, const OctNode*> byKey_;
};

// The sum over the nodes of depths up to maxDepth of coefficient x basis function at p (with the
// first derivative along derivativeAxis, or none for -1), straight from the basis functions.
inline double bruteForceValue(const Octree& tree, const NodeLookup& lookup, const float* coefficients,
                              const double p[3], int maxDepth, int derivativeAxis = -1) {
    double sum = 0;
    for (int d = 0; d <= maxDepth && d < tree.sortedNodes.levels; ++d) {
        const int count = 1 << d;
        int cell[3];
        for (int a = 0; a < 3; ++a) {
            cell[a] = std::min(count - 1, std::max(0, static_cast<int>(std::floor(p[a] * count))));
        }
        for (int i = -1; i <= 1; ++i) {
            for (int j = -1; j <= 1; ++j) {
                for (int k = -1; k <= 1; ++k) {
                    const OctNode* n = lookup.find(d, cell[0] + i, cell[1] + j, cell[2] + k);
                    if (n == nullptr) {
                        continue;
                    }
                    const int o[3] = {cell[0] + i, cell[1] + j, cell[2] + k};
                    double product = coefficients[n->nodeIndex];
                    for (int a = 0; a < 3; ++a) {
                        product *= tree.basis.basisValue(d, o[a], p[a], a == derivativeAxis);
                    }
                    sum += product;
                }
            }
        }
    }
    return sum;
}

// count oriented samples on a sphere about (0.5, 0.5, 0.5) (slightly off the cube's centre planes
// so that no sample lies on a cell face).
inline std::vector<OrientedSample> centredSphere(int count, float radius, std::uint32_t seed) {
    return sphereSamples(count, 0.503f, 0.497f, 0.5011f, radius, seed);
}

}  // namespace testing
}  // namespace poisson6
