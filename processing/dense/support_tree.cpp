/*
 * Sorts scaled support balls into a tree of axis-aligned boxes, so that a query reads the list of
 * a single leaf. The build starts from a box around all balls and halves it recursively, handing a
 * ball to both halves when it reaches into both. A query walks down to the leaf on its side of
 * each split and tests that leaf's balls exactly. Both sides use radius × radiusScale, so changing
 * the scale requires a rebuild before the next query.
 */
#include "processing/dense/support_tree.h"

#include <algorithm>
#include <cfloat>

namespace {

// Zero inside the box, whose layout is three minima then three maxima; with x from 0 to 1, a point
// at x = 3 level with the box gives 4.
float squaredDistanceToBox(const float p[3], const float box[6]) {
    float d = 0;
    for (int i = 0; i < 3; ++i) {
        if (p[i] < box[i])
            d += (p[i] - box[i]) * (p[i] - box[i]);
        else if (p[i] > box[i + 3])
            d += (p[i] - box[i + 3]) * (p[i] - box[i + 3]);
    }
    return d;
}

}  // namespace

void SupportTree::build() {
    root_.reset();
    root_ = std::make_unique<SupportTreeNode>();
    std::vector<int32_t> indices(points_.size());
    for (size_t i = 0; i < indices.size(); ++i)
        indices[i] = static_cast<int32_t>(i);
    float box[6] = {FLT_MAX, FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX, -FLT_MAX};
    for (const MlsPoint& p : points_) {
        const float r = p.radius * radiusScale;
        for (int i = 0; i < 3; ++i) {
            box[i] = std::min(box[i], p.position[i] - r);
            box[i + 3] = std::max(box[i + 3], p.position[i] + r);
        }
    }
    buildNode(*root_, indices, box, 0);
}

void SupportTree::buildNode(SupportTreeNode& node, std::vector<int32_t>& indices, const float box[6],
                            int32_t depth) {
    const int32_t m = static_cast<int32_t>(indices.size());
    float radiusSum = 0;
    for (int32_t i : indices)
        radiusSum += points_[static_cast<size_t>(i)].radius;
    const float rho = radiusSum * radiusScale / static_cast<float>(m);
    const float e[3] = {box[3] - box[0], box[4] - box[1], box[5] - box[2]};
    // Splitting stops once the mean scaled radius exceeds a fifth of the longest edge, since such
    // balls would mostly land in both halves: mean 1 with edge 4 makes a leaf, with edge 5 it may
    // still split.
    const float E = std::max({e[0], e[1], e[2]});
    // m = 0 makes rho NaN; the size test alone then makes it a leaf.
    if (m < leafSize || 5.0 * double(rho) > double(E) || depth >= maxDepth) {
        node.leaf = true;
        node.count = static_cast<uint32_t>(m);
        if (m > 0) {
            node.indices = std::make_unique<int32_t[]>(static_cast<size_t>(m));
            std::copy(indices.begin(), indices.end(), node.indices.get());
        }
        return;
    }
    int axis = 0;
    if (e[1] > e[0])
        axis = 1;
    if (e[2] > e[axis])
        axis = 2;
    const float s = static_cast<float>((double(box[axis]) + double(box[axis + 3])) * 0.5);
    node.axis = static_cast<uint8_t>(axis);
    node.split = s;
    node.leaf = false;
    float first[6], second[6];
    std::copy(box, box + 6, first);
    std::copy(box, box + 6, second);
    first[axis + 3] = s;
    second[axis] = s;
    std::vector<int32_t> firstList, secondList;
    for (int32_t i : indices) {
        const MlsPoint& p = points_[static_cast<size_t>(i)];
        const float b = (p.radius * radiusScale) * (p.radius * radiusScale);
        // Strict like the test in neighbours, so a ball that only touches a half is left out
        // without losing a result.
        if (squaredDistanceToBox(p.position, first) < b)
            firstList.push_back(i);
        if (squaredDistanceToBox(p.position, second) < b)
            secondList.push_back(i);
    }
    // Frees the parent's list before recursing; clear() would keep its capacity allocated through
    // the whole descent.
    std::vector<int32_t>().swap(indices);
    node.children = std::make_unique<SupportTreeNode[]>(2);
    buildNode(node.children[0], firstList, first, depth + 1);
    buildNode(node.children[1], secondList, second, depth + 1);
}

void SupportTree::neighbours(const float q[3], MlsNeighbourhood& neighbourhood) const {
    const SupportTreeNode* node = root_.get();
    // A query exactly on the plane goes to the second child, which suffices because a ball
    // strictly holding it reaches into both halves.
    while (!node->leaf)
        node = &node->children[q[node->axis] - node->split < 0 ? 0 : 1];
    neighbourhood.clear();
    for (uint32_t k = 0; k < node->count; ++k) {
        const int32_t i = node->indices[k];
        const MlsPoint& p = points_[static_cast<size_t>(i)];
        const float dx = q[0] - p.position[0], dy = q[1] - p.position[1], dz = q[2] - p.position[2];
        const float d2 = dx * dx + dy * dy + dz * dz;
        const float r = p.radius * radiusScale;
        if (r * r > d2) {
            MlsNeighbour n;
            n.index = i;
            for (int a = 0; a < 3; ++a) {
                n.position[a] = p.position[a];
                n.normal[a] = p.normal[a];
            }
            n.radius = p.radius;
            n.squaredDistance = d2;
            neighbourhood.push_back(n);
        }
    }
}
