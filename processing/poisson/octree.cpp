/*
 * Turns a stream of oriented samples into an octree and the arrays that hold its per-node values.
 * buildTree runs the stages in a fixed order: an optional density pass, the normal pass, finishing
 * of the accumulated screening points and normals, pruning, grading and renumbering. The tree
 * grows while samples are splatted, so arrays indexed by nodeIndex must be extended to the node
 * counter before they are read directly. Normals and screening points sit in compact lists reached
 * through per-node index tables, where a negative entry means none. Grading gives the nodes new
 * indices, so the per-node arrays are permuted last, through oldIndex.
 */
#include "processing/poisson/octree.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>

#include "processing/poisson/position_keys.h"

namespace poisson6 {

namespace {

// The index tables store list positions as int, so a list may not grow past what a 32-bit signed
// index can address.
constexpr std::size_t maxListSize = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());

// Subtracts the origin and divides by the width on each axis. With the origin 0 and width 1 that
// buildTree sets, coordinates pass through unchanged.
Point3f cubeCoordinate(const float p[3], const Point3f& origin, float width) {
    return Point3f((p[0] - origin.x) / width, (p[1] - origin.y) / width, (p[2] - origin.z) / width);
}

// Gathers by new index: slot i takes values[oldIndex[i]], and the result is as long as oldIndex. A
// negative or too large old index marks a node without an earlier value and yields missing. For
// example, values {a, b, c} with oldIndex {2, -1, 0} become {c, missing, a}.
template <class T>
void renumber(std::vector<T>& values, const std::vector<int>& oldIndex, T missing, std::int64_t stride,
              const std::function<void()>& heard) {
    std::vector<T> renumbered(oldIndex.size(), missing);
    for (std::size_t i = 0; i < oldIndex.size(); ++i) {
        if (heard && i > 0 && static_cast<std::int64_t>(i) % stride == 0) {
            heard();
        }
        const int old = oldIndex[i];
        if (old >= 0 && static_cast<std::size_t>(old) < values.size()) {
            renumbered[i] = values[static_cast<std::size_t>(old)];
        }
    }
    values.swap(renumbered);
}

}  // namespace

namespace {

// The node's own normal is not zero (NaN counts).
bool ownNormal(const OctNode* node, const std::vector<int>& normalIndex,
               const std::vector<Point3f>& normals) {
    const int index = lookupIndex(normalIndex, node);
    if (index >= 0) {
        const Point3f& n = normals[static_cast<std::size_t>(index)];
        return !(n.x == 0) || !(n.y == 0) || !(n.z == 0);
    }
    return false;
}

}  // namespace

bool hasNormal(const OctNode* node, const std::vector<int>& normalIndex,
               const std::vector<Point3f>& normals) {
    if (ownNormal(node, normalIndex, normals)) {
        return true;
    }
    if (node->children != nullptr) {
        for (int c = 0; c < 8; ++c) {
            if (hasNormal(node->children + c, normalIndex, normals)) {
                return true;
            }
        }
    }
    return false;
}

// A node already at or below targetDepth is returned unchanged. Otherwise each step compares
// position with the node's centre to pick one of eight children, so position must lie inside the
// node for the path to be meaningful.
OctNode* Octree::descend(OctNode* node, const Point3f& position, int targetDepth) {
    while (node->depth() < targetDepth) {
        if (node->children == nullptr) {
            node->initChildren();
        }
        Point3f centre;
        float width;
        node->centreAndWidth(centre, width);
        node = node->children + childBits(position, centre);
    }
    return node;
}

void Octree::densityPass(PointStream<float>& stream, std::vector<float>& densityWeights, NeighbourKey& key,
                         int& acceptedCount, Progress* progress) {
    acceptedCount = 0;
    stream.restart();
    float p[3], n[3];
    // The lower bound of 1 keeps the remainder below from dividing by zero when
    // setUpItemsPerReport is 0.
    const std::int64_t stride = std::max<std::int64_t>(setUpItemsPerReport, 1);
    // Counts every point read, including those outside the domain, so a long run of rejected
    // points still produces reports.
    for (std::int64_t read = 0; stream.readPoint(p, n); ++read) {
        if (progress != nullptr && read % stride == 0) {
            progress->report(0);
        }
        const Point3f position = cubeCoordinate(p, cubeOrigin, cubeWidth);
        if (!inDomain(position)) {
            continue;
        }
        OctNode* node = &root;
        // Splats once at each depth from 0 to splatDepth, the last after the loop: splatDepth 3
        // gives four splats, at depths 0, 1, 2 and 3.
        for (int d = 0; d < splatDepth; ++d) {
            splatDensity(densityWeights, node, position, key, 1.0f);
            node = descend(node, position, d + 1);
        }
        splatDensity(densityWeights, node, position, key, 1.0f);
        ++acceptedCount;
    }
}

// Until finishScreeningPoints runs, a screening point holds the sum of its positions and, in
// weight, the number of samples. The path ends at the node that is a leaf at this moment, so nodes
// created below it later do not receive this sample.
void Octree::addScreeningSample(const Point3f& position, ScreeningPoints& screening) {
    OctNode* node = &root;
    while (true) {
        // The table must cover this node before the reference below is taken. Adding to the points
        // list afterwards does not disturb that reference, as it points into the index table.
        growIndexTable(screening.indices);
        int& index = screening.indices[static_cast<std::size_t>(node->nodeIndex)];
        if (index < 0) {
            if (screening.points.size() >= maxListSize) {
                throw std::runtime_error("Index overflow");
            }
            index = static_cast<int>(screening.points.size());
            ScreeningPoint point;
            point.x = position.x;
            point.y = position.y;
            point.z = position.z;
            point.weight = 1;
            screening.points.push_back(point);
        } else {
            ScreeningPoint& point = screening.points[static_cast<std::size_t>(index)];
            point.x += position.x;
            point.y += position.y;
            point.z += position.z;
            point.weight += 1;
        }
        if (node->children == nullptr) {
            return;
        }
        Point3f centre;
        float width;
        node->centreAndWidth(centre, width);
        node = node->children + childBits(position, centre);
    }
}

// Turns sums into means, then scales each count by 2^depth and constraintWeight. Two samples at x
// 0.2 and 0.4 in a depth-3 node with constraintWeight 0.5 give x 0.3 and weight 2 * 8 * 0.5 = 8.
// It must run exactly once, after the last sample was added.
void Octree::finishScreeningPoints(ScreeningPoints& screening, float constraintWeight, Progress* progress) {
    const std::int64_t stride = std::max<std::int64_t>(setUpItemsPerReport, 1);
    std::int64_t walked = 0;
    for (OctNode* node = nextInWalk(&root, nullptr); node != nullptr; node = nextInWalk(&root, node)) {
        if (progress != nullptr && ++walked % stride == 0) {
            progress->report(60);
        }
        const int index = lookupIndex(screening.indices, node);
        if (index < 0) {
            continue;
        }
        ScreeningPoint& point = screening.points[static_cast<std::size_t>(index)];
        // The position is divided first, while weight is still the plain sample count.
        point.x /= point.weight;
        point.y /= point.weight;
        point.z /= point.weight;
        point.weight *= static_cast<float>(1 << node->depth());
        point.weight *= constraintWeight;
    }
}

// Zeroes the normal component along each axis on which the node touches a cube face. At depth 3
// the outer offsets are 0 and 7, so a node at (0, 3, 7) keeps only y. At depths 0 and 1 every
// offset is an outer one, so the whole normal becomes zero.
void Octree::clearBoundaryNormals(NormalField& normalField, Progress* progress) {
    const std::int64_t stride = std::max<std::int64_t>(setUpItemsPerReport, 1);
    std::int64_t walked = 0;
    for (OctNode* node = nextInWalk(&root, nullptr); node != nullptr; node = nextInWalk(&root, node)) {
        if (progress != nullptr && walked++ % stride == 0) {
            progress->report(60);
        }
        const int index = lookupIndex(normalField.indices, node);
        if (index < 0) {
            continue;
        }
        int depth, o[3];
        decodeKey(node->key, depth, o[0], o[1], o[2]);
        const int last = (1 << depth) - 1;
        Point3f& normal = normalField.normals[static_cast<std::size_t>(index)];
        float* components[3] = {&normal.x, &normal.y, &normal.z};
        for (int a = 0; a < 3; ++a) {
            if (o[a] == 0 || o[a] == last) {
                *components[a] = 0;
            }
        }
    }
}

void Octree::renumberArrays(const std::vector<int>& oldIndex, ScreeningPoints& screening,
                            NormalField& normalField, std::vector<float>& densityWeights,
                            std::vector<float>& centreWeights, const std::function<void()>& heard) const {
    const std::int64_t stride = std::max<std::int64_t>(setUpItemsPerReport, 1);
    // Only the index tables are permuted. The lists of points and normals keep their order, since
    // the table entries still point to the same positions in them.
    if (constrainValues) {
        renumber(screening.indices, oldIndex, -1, stride, heard);
    }
    renumber(normalField.indices, oldIndex, -1, stride, heard);
    renumber(centreWeights, oldIndex, 0.0f, stride, heard);
    renumber(densityWeights, oldIndex, 0.0f, stride, heard);
}

int Octree::buildTree(PointStream<float>& stream, int depth, int splat, float perNode, float constraintWeight,
                      ScreeningPoints& screening, NormalField& normalField,
                      std::vector<float>& densityWeights, std::vector<float>& centreWeights,
                      Progress* progress) {
    // Settings.
    maxDepth = depth;
    splatDepth = std::max(splat, 0);
    minDepth = std::min(0, depth);
    // Depth 8 gives a full depth of 5, while depth 3 gives 3, so the complete part never goes
    // deeper than the tree.
    fullDepth = std::max(minDepth, std::min(5, depth));
    boundaryType = 1;
    samplesPerNode = perNode;
    constrainValues = constraintWeight > 0;
    basis.set(depth, boundaryType);
    NeighbourKey key;
    key.set(depth);
    root.refineToDepth(fullDepth);
    cubeWidth = 1.0f;
    cubeOrigin = Point3f(0.5f - cubeWidth / 2, 0.5f - cubeWidth / 2, 0.5f - cubeWidth / 2);

    int densityCount = 0;
    if (splatDepth > 0) {
        densityPass(stream, densityWeights, key, densityCount, progress);
    }
    // normalPass takes this array as const and cannot extend it, so it gets an entry for every
    // node existing now. Without a density pass it is all zeros.
    densityWeights.resize(static_cast<std::size_t>(OctNode::nodeCounter), 0.0f);

    double weightSum = 0;
    const int used =
        normalPass(stream, densityWeights, normalField, screening, key, densityCount, weightSum, progress);

    // The factor is the mean sample weight times constraintWeight: four samples with weights
    // summing to 2 and a constraintWeight of 4 give 2 * 4 / 4 = 2. Testing used avoids a division
    // by zero.
    if (constrainValues && used > 0) {
        finishScreeningPoints(screening, static_cast<float>(weightSum) * constraintWeight / used, progress);
    }
    // Must come before the centre weights and the pruning, as both read the normals and should see
    // the cleared components.
    clearBoundaryNormals(normalField, progress);

    // The counter is read only after the normal pass, which may have added nodes. The loop below
    // writes by nodeIndex without a bounds check.
    const std::size_t counted = static_cast<std::size_t>(OctNode::nodeCounter);
    centreWeights.resize(counted, 0.0f);
    densityWeights.resize(counted, 0.0f);
    const std::int64_t stride = std::max<std::int64_t>(setUpItemsPerReport, 1);
    std::int64_t walked = 0;
    for (OctNode* node = nextInWalk(&root, nullptr); node != nullptr; node = nextInWalk(&root, node)) {
        if (progress != nullptr && walked++ % stride == 0) {
            progress->report(60);
        }
        const int index = lookupIndex(normalField.indices, node);
        const Point3f* n = index >= 0 ? &normalField.normals[static_cast<std::size_t>(index)] : nullptr;
        centreWeights[static_cast<std::size_t>(node->nodeIndex)] =
            n != nullptr ? std::sqrt(n->x * n->x + n->y * n->y + n->z * n->z) : 0.0f;
    }

    if (progress != nullptr) {
        progress->report(60);
    }
    pruneTree(normalField, progress);
    if (progress != nullptr) {
        progress->report(62);
    }
    // Pruning comes before grading, so nodes that grading adds are not removed again for lacking
    // normals. The arrays keep their old numbering until renumberArrays applies oldIndex.
    std::vector<int> oldIndex;
    gradeTree(oldIndex, progress);
    if (progress != nullptr) {
        progress->report(100);
    }
    renumberArrays(oldIndex, screening, normalField, densityWeights, centreWeights, [progress] {
        if (progress != nullptr) {
            progress->report(100);
        }
    });
    return used;
}

int Octree::normalPass(PointStream<float>& stream, const std::vector<float>& densityWeights,
                       NormalField& normalField, ScreeningPoints& screening, NeighbourKey& key,
                       int densityCount, double& weightSum, Progress* progress) {
    int used = 0;
    stream.restart();
    float p[3], n[3];
    while (stream.readPoint(p, n)) {
        Point3f normal(-n[0], -n[1], -n[2]);
        const Point3f position = cubeCoordinate(p, cubeOrigin, cubeWidth);
        if (!inDomain(position)) {
            continue;
        }
        const float length = std::sqrt(normal.x * normal.x + normal.y * normal.y + normal.z * normal.z);
        // NaN needs its own test because comparing it with the limit is false.
        if (std::isnan(length) || length <= 1e-6) {
            continue;
        }
        // After this step the input normal's length no longer matters; the sample's weight alone
        // sets its strength.
        normal /= length;

        float weight;
        // With a density pass and a positive samplesPerNode the density chooses the splat depth.
        // Otherwise every normal goes in at maxDepth, weighted by the inverse density at
        // splatDepth, or by 1 when there was no density pass.
        if (samplesPerNode > 0 && splatDepth != 0) {
            weight = SplatOrientedPoint(densityWeights, position, normal, normalField, key, splatDepth,
                                        samplesPerNode, minDepth, maxDepth);
            // A sample whose path the density pass did not build is dropped altogether: its -1 must
            // neither lower the weight sum that scales the screening term nor count as a sample.
            if (weight < 0) {
                continue;
            }
        } else {
            OctNode* node = &root;
            weight = 1;
            if (splatDepth > 0) {
                node = descend(node, position, splatDepth);
                weight = sampleWeight(densityWeights, node, position, key);
            }
            normal *= weight;
            node = descend(node, position, maxDepth);
            splatNormal(node, position, normal, normalField, key);
        }
        weightSum += weight;

        // Done after the splat, so the sample's path already exists and its screening points reach
        // down to the nodes just built.
        if (constrainValues) {
            addScreeningSample(position, screening);
        }
        ++used;
        if (used % 10000 == 0 && progress != nullptr) {
            // Without a density pass the sample count is unknown; the stage then stays at its start.
            const double fraction = densityCount > 0 ? std::min(1.0, double(used) / densityCount) : 0.0;
            // With densityCount 40000, the 10000th sample reports 37.5. Samples with unusable
            // normals are in densityCount but not in used, so the pass may end below 60.
            progress->report(30 + 30 * fraction);
        }
    }
    return used;
}

void Octree::pruneTree(const NormalField& normalField, Progress* progress) {
    const std::int64_t stride = std::max<std::int64_t>(setUpItemsPerReport, 1);
    std::int64_t walked = 0;
    // Shared by the outer walk and the subtree searches, so a long search inside one node also
    // produces reports.
    const auto visit = [&] {
        if (progress != nullptr && ++walked % stride == 0) {
            progress->report(60);
        }
    };
    // hasNormal as a walk that counts what it visits: a subtree without normals is walked whole.
    const auto subtreeHasNormal = [&](const OctNode* top) {
        for (const OctNode* n = nextInWalk(top, nullptr); n != nullptr; n = nextInWalk(top, n)) {
            visit();
            if (ownNormal(n, normalField.indices, normalField.normals)) {
                return true;
            }
        }
        return false;
    };
    for (OctNode* node = nextInWalk(&root, nullptr); node != nullptr; node = nextInWalk(&root, node)) {
        visit();
        // With a fullDepth of 5, nodes at depth 4 keep their children while those at depth 5 may
        // lose theirs.
        if (node->children == nullptr || node->depth() < fullDepth) {
            continue;
        }
        bool keep = false;
        // The node's own normal is not consulted, because detaching the children leaves it in
        // place. The search stops at the first child whose subtree has a normal.
        for (int c = 0; c < 8 && !keep; ++c) {
            keep = subtreeHasNormal(node->children + c);
        }
        if (!keep) {
            // The node itself remains, so it is still a valid place for nextInWalk to continue
            // from.
            node->removeChildren();
        }
    }
}

}  // namespace poisson6
