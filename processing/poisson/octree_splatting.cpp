/*
 * Spreads point samples over the octree with a quadratic kernel that covers a node and its 26
 * neighbours. The density splat comes first; SplatOrientedPoint then reads that density to pick a
 * fractional depth for each sample and adds the scaled normal at one or two depths. Both tables
 * are addressed through nodeIndex and grow with the tree. Grading is a separate pass that splits
 * nodes near existing ones and rebuilds the sorted node table.
 */
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <stdexcept>

#include "processing/poisson/octree.h"

namespace poisson6 {

namespace {

// 1 / (0.125^2 + 0.75^2 + 0.125^2): the density splat's factor on the lower neighbour's weight.
constexpr double lowerDensityFactor = 1.6842105263157894;

}  // namespace

// With x = (centre - p) / width, the weights per axis are 0.5 (x + 0.5)^2 for the lower neighbour,
// 0.75 - x^2 for the node itself and the remainder to 1 for the upper one. This holds only for p
// inside the node, where x stays within -0.5 to 0.5. At x = 0.25 they are 0.28125, 0.6875 and
// 0.03125.
void splatKernelWeights(const Point3f& centre, float width, const Point3f& p, double weights[3][3]) {
    const float c[3] = {centre.x, centre.y, centre.z};
    const float q[3] = {p.x, p.y, p.z};
    const double w = width;
    for (int a = 0; a < 3; ++a) {
        const double t = static_cast<float>(c[a] - q[a]);
        const double u0 = (t - w) / w;
        weights[a][0] = 1.125 + 1.5 * u0 + 0.5 * u0 * u0;
        const double u1 = t / w;
        weights[a][1] = 0.75 - u1 * u1;
        weights[a][2] = 1.0 - weights[a][1] - weights[a][0];
    }
}

void Octree::splatDensity(std::vector<float>& densityWeights, OctNode* node, const Point3f& position,
                          NeighbourKey& key, float weight) {
    const Neighbours3& neighbours = key.setNeighbours(node);
    // Sized after the neighbour lookup, so the count includes whatever nodes exist by then.
    if (densityWeights.size() < static_cast<std::size_t>(OctNode::nodeCounter)) {
        densityWeights.resize(static_cast<std::size_t>(OctNode::nodeCounter), 0.0f);
    }
    Point3f centre;
    float width;
    node->centreAndWidth(centre, width);
    double dx[3][3];
    splatKernelWeights(centre, width, position, dx);
    // sampleWeight and splatNormal use the kernel without this factor.
    for (int a = 0; a < 3; ++a) {
        dx[a][0] *= lowerDensityFactor;
    }
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            for (int k = 0; k < 3; ++k) {
                const OctNode* n = neighbours.entries[i][j][k];
                if (n != nullptr) {
                    densityWeights[static_cast<std::size_t>(n->nodeIndex)] +=
                        static_cast<float>(dx[1][j] * dx[0][i] * weight * dx[2][k]);
                }
            }
        }
    }
}

// Returns the reciprocal of the kernel-weighted density, so sampleDepthAndWeight inverts it again.
// With no density nearby the sum is 0 and the result is infinity.
float Octree::sampleWeight(const std::vector<float>& densityWeights, OctNode* node, const Point3f& position,
                           NeighbourKey& key) {
    const Neighbours3& neighbours = key.setNeighbours(node);
    Point3f centre;
    float width;
    node->centreAndWidth(centre, width);
    double dx[3][3];
    splatKernelWeights(centre, width, position, dx);
    float sum = 0;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            for (int k = 0; k < 3; ++k) {
                const OctNode* n = neighbours.entries[i][j][k];
                if (n == nullptr) {
                    continue;
                }
                const std::size_t index = static_cast<std::size_t>(n->nodeIndex);
                // Nodes newer than the last density splat can lie past the table's end; they count
                // as zero density.
                const double density = index < densityWeights.size() ? densityWeights[index] : 0.0;
                sum += static_cast<float>(density * (dx[2][k] * (dx[0][i] * dx[1][j])));
            }
        }
    }
    return static_cast<float>(1.0 / sum);
}

// A node gets an entry in normals the first time a splat reaches it; until then its index is
// negative. Later splats add to the same entry.
void Octree::splatNormal(OctNode* node, const Point3f& position, const Point3f& normal,
                         NormalField& normalField, NeighbourKey& key) {
    const Neighbours3& neighbours = key.setNeighbours(node);
    growIndexTable(normalField.indices);
    Point3f centre;
    float width;
    node->centreAndWidth(centre, width);
    double dx[3][3];
    splatKernelWeights(centre, width, position, dx);
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            for (int k = 0; k < 3; ++k) {
                const OctNode* n = neighbours.entries[i][j][k];
                if (n == nullptr) {
                    continue;
                }
                int& index = normalField.indices[static_cast<std::size_t>(n->nodeIndex)];
                if (index < 0) {
                    if (normalField.normals.size() >=
                        static_cast<std::size_t>(std::numeric_limits<int>::max())) {
                        throw std::runtime_error("Index overflow");
                    }
                    index = static_cast<int>(normalField.normals.size());
                    normalField.normals.emplace_back();
                }
                const float v = static_cast<float>(dx[0][i] * dx[1][j] * dx[2][k]);
                // Taken after emplace_back, which may reallocate normals and would leave an
                // earlier reference dangling.
                Point3f& sum = normalField.normals[static_cast<std::size_t>(index)];
                sum.x += v * normal.x;
                sum.y += v * normal.y;
                sum.z += v * normal.z;
            }
        }
    }
}

// Finds the depth at which the density would equal perNode, and the weight 4^-depth. The search
// starts at node and only climbs; greater depths are extrapolated.
void Octree::sampleDepthAndWeight(const std::vector<float>& densityWeights, OctNode* node,
                                  const Point3f& position, NeighbourKey& key, float perNode, float& depth,
                                  float& weight) {
    OctNode* current = node;
    float estimate = 1.0f / sampleWeight(densityWeights, current, position, key);
    // Assumes the density falls fourfold per depth: 16 at depth 4 with perNode 1 gives log4(16) +
    // 4 = 6.
    if (estimate >= perNode) {
        depth = static_cast<float>(std::log(estimate / perNode) / std::log(4.0) + current->depth());
    } else {
        float previous = estimate;
        while (perNode > estimate && current->parent != nullptr) {
            current = current->parent;
            previous = estimate;
            estimate = 1.0f / sampleWeight(densityWeights, current, position, key);
        }
        // Interpolates in log space between current and the depth just left: 0.5 at depth 4 and 2
        // at depth 3 with perNode 1 give ln 2 / ln 4 + 3 = 3.5. If both densities are equal, as
        // when the search starts at the root, the divisor is 0 and the depth is not finite.
        depth = std::log(estimate / perNode) / std::log(estimate / previous) +
                static_cast<float>(current->depth());
    }
    weight = static_cast<float>(std::pow(4.0, -static_cast<double>(depth)));
}

// Returns the sample's weight, or -1 with normalField untouched if the tree has no path down to
// depth splat. A finite weight keeps the depth from before the clamp.
float Octree::SplatOrientedPoint(const std::vector<float>& densityWeights, const Point3f& position,
                                 const Point3f& normal, NormalField& normalField, NeighbourKey& key,
                                 int splat, float perNode, int minimum, int maximum) {
    OctNode* node = &root;
    while (node->depth() < splat) {
        if (node->children == nullptr) {
            std::fputs("Octree::SplatOrientedPoint error\n", stderr);
            return -1;
        }
        Point3f centre;
        float width;
        node->centreAndWidth(centre, width);
        node = node->children + childBits(position, centre);
    }

    float depth, weight;
    sampleDepthAndWeight(densityWeights, node, position, key, perNode, depth, weight);
    // NaN goes to the minimum depth too, so the depth always converts to an int.
    if (!(depth >= minimum)) {
        depth = static_cast<float>(minimum);
    }
    if (depth > maximum) {
        depth = static_cast<float>(maximum);
    }
    // A density that does not change between depths gives an infinite depth and weight; the clamped
    // depth's weight is the sound limit.
    if (!std::isfinite(weight)) {
        weight = static_cast<float>(std::pow(4.0, -static_cast<double>(depth)));
    }
    // Depth 6.25 gives top = 7 and dx = 1 - (7 - 6.25) = 0.25: a quarter goes to depth 7 and the
    // rest to depth 6. A whole depth gives dx = 1.
    int top = static_cast<int>(std::ceil(depth));
    float dx = 1.0f - (static_cast<float>(top) - depth);
    if (top <= minimum) {
        top = minimum;
        dx = 1;
    } else if (top > maximum) {
        top = maximum;
        dx = 1;
    }

    // sampleDepthAndWeight climbs with its own pointer, so node is still at depth splat and may be
    // too deep or too shallow for top.
    while (node->depth() > top) {
        node = node->parent;
    }
    node = descend(node, position, top);

    // 1 / width^3 is 8^top, so the normal is divided by the node's volume. The shift needs top
    // below 31.
    float width = 1.0f / static_cast<float>(1 << top);
    Point3f n = normal * weight * (1.0f / (width * width * width)) * dx;
    splatNormal(node, position, n, normalField, key);
    if (std::fabs(1.0f - dx) > 1e-6f && node->parent != nullptr) {
        node = node->parent;
        width = 1.0f / static_cast<float>(1 << (top - 1));
        n = normal * weight * (1.0f / (width * width * width)) * (1.0f - dx);
        splatNormal(node, position, n, normalField, key);
    }
    return weight;
}

// Gives children to the same-depth neighbours of the grandparent of each node at depth 2 or more.
void Octree::gradeTree(std::vector<int>& oldIndex, Progress* progress) {
    const auto heard = [progress] {
        if (progress != nullptr) {
            progress->report(62);
        }
    };
    // Each walk passes every node above depth d: seconds on a large tree.
    const std::int64_t stride = std::max<std::int64_t>(setUpItemsPerReport, 1);
    const int depth =
        countSubtree(&root, stride, progress != nullptr ? heard : std::function<void()>()).depth;
    NeighbourKey key;
    key.set(depth);
    std::int64_t walked = 0;
    // Deepest first: children made in this pass land at depth d - 1 and get their own turn in the
    // next one.
    for (int d = depth; d >= 2; --d) {
        OctNode* node = nextInWalk(&root, nullptr);
        while (node != nullptr) {
            if (progress != nullptr && walked++ % stride == 0) {
                progress->report(62);
            }
            if (node->depth() != d) {
                node = nextInWalk(&root, node);
                continue;
            }
            Neighbours3& neighbours = key.setNeighbours(node->parent->parent);
            for (int i = 0; i < 3; ++i) {
                for (int j = 0; j < 3; ++j) {
                    for (int k = 0; k < 3; ++k) {
                        OctNode* n = neighbours.entries[i][j][k];
                        if (n != nullptr && n->children == nullptr) {
                            n->initChildren();
                        }
                    }
                }
            }
            // Nothing below depth d takes part at this depth.
            node = nextAfterSubtree(&root, node);
        }
    }
    heard();
    // Has to follow the last split, or the table would miss the new nodes.
    sortedNodes.build(&root, &oldIndex, heard, stride);
}

}  // namespace poisson6
