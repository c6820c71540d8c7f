#pragma once

// Helpers of the octree tests: a clean process-wide node state, random adaptive trees from fixed
// seeds, a reference lookup of nodes by depth and offsets, and synthetic oriented samples.

#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include "processing/poisson/octree_node.h"
#include "processing/poisson/poisson_interfaces.h"

namespace poisson6 {
namespace testing {

// Resets the node counter and leaves no allocator installed, before and after a test.
struct NodeStateScope {
    NodeStateScope() { reset(); }
    ~NodeStateScope() { reset(); }
    static void reset() {
        OctNode::nodeCounter = 0;
        OctNode::installAllocator(nullptr);
    }
};

// Splits every node above maxDepth with the given probability (the root always), depth first in
// child order, drawing from one generator seeded with seed.
inline void growRandomTree(OctNode& root, int maxDepth, std::uint32_t seed, double splitProbability) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> uniform(0, 1);
    std::vector<OctNode*> stack = {&root};
    while (!stack.empty()) {
        OctNode* node = stack.back();
        stack.pop_back();
        if (node->depth() >= maxDepth || (node != &root && uniform(random) >= splitProbability)) {
            continue;
        }
        if (node->children == nullptr) {
            node->initChildren();
        }
        for (int c = 7; c >= 0; --c) {
            stack.push_back(node->children + c);
        }
    }
}

using NodeAddress = std::array<int, 4>;  // depth, x, y, z

inline NodeAddress addressOf(const OctNode* node) {
    NodeAddress a;
    decodeKey(node->key, a[0], a[1], a[2], a[3]);
    return a;
}

// Every node of the tree by (depth, offsets), found by a recursive walk.
inline void collectNodes(OctNode* node, std::map<NodeAddress, OctNode*>& out) {
    out[addressOf(node)] = node;
    if (node->children != nullptr) {
        for (int c = 0; c < 8; ++c) {
            collectNodes(node->children + c, out);
        }
    }
}

inline OctNode* findNode(const std::map<NodeAddress, OctNode*>& nodes, int depth, int x, int y, int z) {
    const auto it = nodes.find({depth, x, y, z});
    return it == nodes.end() ? nullptr : it->second;
}

struct OrientedSample {
    float position[3];
    float normal[3];
};

// A point source over a fixed list, counting its resets.
class SampleStream : public PoissonPointStreamInterface {
public:
    std::vector<OrientedSample> samples;
    std::size_t next = 0;
    int resets = 0;

    explicit SampleStream(std::vector<OrientedSample> s) : samples(std::move(s)) {}
    void reset() override {
        next = 0;
        ++resets;
    }
    bool nextPoint(float point[3], float normal[3], unsigned char colour[3]) override {
        if (next >= samples.size()) {
            return false;
        }
        const OrientedSample& s = samples[next++];
        for (int a = 0; a < 3; ++a) {
            point[a] = s.position[a];
            normal[a] = s.normal[a];
            colour[a] = 0;
        }
        return true;
    }
};

// count samples on the sphere of the given centre and radius with outward unit normals, from a
// generator seeded with seed.
inline std::vector<OrientedSample> sphereSamples(int count, float cx, float cy, float cz, float radius,
                                                 std::uint32_t seed) {
    std::mt19937 random(seed);
    std::normal_distribution<float> gaussian(0, 1);
    std::vector<OrientedSample> samples;
    while (static_cast<int>(samples.size()) < count) {
        const float d[3] = {gaussian(random), gaussian(random), gaussian(random)};
        const float length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        if (length < 1e-3f) {
            continue;
        }
        OrientedSample s;
        const float centre[3] = {cx, cy, cz};
        for (int a = 0; a < 3; ++a) {
            s.normal[a] = d[a] / length;
            s.position[a] = centre[a] + radius * s.normal[a];
        }
        samples.push_back(s);
    }
    return samples;
}

// count samples of the plane z = height over [0.1, 0.9]^2 with normal (0, 0, 1), each moved along
// z by Gaussian noise of the given deviation.
inline std::vector<OrientedSample> noisyPlaneSamples(int count, float height, float noise,
                                                     std::uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> uniform(0.1f, 0.9f);
    std::normal_distribution<float> gaussian(0, noise);
    std::vector<OrientedSample> samples(static_cast<std::size_t>(count));
    for (OrientedSample& s : samples) {
        s.position[0] = uniform(random);
        s.position[1] = uniform(random);
        s.position[2] = height + gaussian(random);
        s.normal[0] = 0;
        s.normal[1] = 0;
        s.normal[2] = 1;
    }
    return samples;
}

}  // namespace testing
}  // namespace poisson6
