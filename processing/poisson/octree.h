#pragma once

#include <vector>

#include "processing/poisson/basis_functions.h"
#include "processing/poisson/neighbour_key.h"
#include "processing/poisson/node_arrays.h"
#include "processing/poisson/octree_node.h"
#include "processing/poisson/point3.h"
#include "processing/poisson/solver_adaptors.h"

// The octree part of the Poisson solver: the adaptive tree over the unit cube with its set-up
// values, and the set-up that turns oriented samples into the tree and its per-node arrays
// (normal field, sample density, centre weights, screening points).
//
// Splatting spreads a sample over the 3 x 3 x 3 same-depth neighbourhood of the node that holds it
// with the separable weights of the quadratic B-spline: per axis, with t = c - p (single
// precision, then double), w the node's width, u0 = (t - w) / w and u1 = t / w, the lower
// neighbour gets 1.125 + 1.5 u0 + 0.5 u0^2, the node's column 0.75 - u1^2 and the upper neighbour
// the rest of 1. Neighbourhoods are taken with NeighbourKey::setNeighbours, which may create nodes;
// per-node arrays grow with OctNode::nodeCounter. Everything here runs on one thread.

namespace poisson6 {

// True when the node or a node below it has a normal with a component other than 0 (NaN counts as
// other than 0). Nodes whose index lies outside normalIndex, or whose entry is negative, have no
// normal. Depth first, stopping at the first hit.
bool hasNormal(const OctNode* node, const std::vector<int>& normalIndex, const std::vector<Point3f>& normals);

// The per-axis kernel weights of a sample at position p for the node with the given centre and
// width: weights[axis][0] the lower neighbour, [1] the node's column, [2] the upper neighbour.
void splatKernelWeights(const Point3f& centre, float width, const Point3f& p, double weights[3][3]);

class Octree {
public:
    // Set-up values; buildTree writes them.
    float samplesPerNode = 1;
    int maxDepth = 0;
    int splatDepth = 0;
    int minDepth = 0;
    int fullDepth = 0;
    // The screening (point value) term is on.
    bool constrainValues = false;
    // Reflected basis functions at the cube's faces (Neumann).
    int boundaryType = 1;
    float cubeWidth = 1;
    Point3f cubeOrigin;
    // Threads of every parallel stage after the set-up.
    int threads = 1;

    BasisFunctionData basis;
    OctNode root;
    DepthSortedNodes sortedNodes;

    // Builds the tree from the samples of stream and fills the four per-node arrays (screening
    // points only with constraintWeight > 0); returns the number of samples used. Reads the
    // stream twice (once when splatDepth <= 0). maxDepth at most 19. The arrays come out indexed
    // by the final node indices, each as long as the tree. Progress, when given, goes from 30 to
    // 100. Samples outside [0, 1]^3 or with a normal of length <= 1e-6 or NaN are skipped (the
    // latter still count in the density); a sample whose path the density pass did not build is
    // skipped entirely. Throws std::runtime_error "Index overflow" when a list of normals or
    // screening points would pass 2^31 - 1 entries; the tree is then unusable.
    int buildTree(PointStream<float>& stream, int maxDepth, int splatDepth, float samplesPerNode,
                  float constraintWeight, ScreeningPoints& screening, NormalField& normalField,
                  std::vector<float>& densityWeights, std::vector<float>& centreWeights, Progress* progress);

    // Detaches the children of every node at or below the full depth whose eight subtrees carry
    // no normal (hasNormal). With an allocator installed the blocks stay in it.
    void pruneTree(const NormalField& normalField);

    // Adds the sample's kernel weights times weight into the density of node's neighbourhood,
    // the lower neighbours' weights scaled by 32 / 19 (the reciprocal of the kernel's sum of
    // squares).
    void splatDensity(std::vector<float>& densityWeights, OctNode* node, const Point3f& position,
                      NeighbourKey& key, float weight);
    // 1 / the kernel-weighted density around position at node's depth (+inf for none).
    float sampleWeight(const std::vector<float>& densityWeights, OctNode* node, const Point3f& position,
                       NeighbourKey& key);
    // Adds the kernel-weighted normal into the normal field of node's neighbourhood.
    void splatNormal(OctNode* node, const Point3f& position, const Point3f& normal, NormalField& normalField,
                     NeighbourKey& key);
    // The fractional depth at which the local density reaches samplesPerNode samples per node
    // (climbing towards the root while it is lower), and the weight 4^-depth.
    void sampleDepthAndWeight(const std::vector<float>& densityWeights, OctNode* node,
                              const Point3f& position, NeighbourKey& key, float samplesPerNode, float& depth,
                              float& weight);
    // Splats a normal at the depth the density asks for, split between the two depths around a
    // fractional one; returns the sample's weight, or -1 (nothing splatted, a line on standard
    // error) when the path to splatDepth was not built.
    float SplatOrientedPoint(const std::vector<float>& densityWeights, const Point3f& position,
                             const Point3f& normal, NormalField& normalField, NeighbourKey& key,
                             int splatDepth, float samplesPerNode, int minDepth, int maxDepth);
    // Gives children to every node of the 3 x 3 x 3 neighbourhood of each node's grandparent, deepest
    // depth first, then rebuilds sortedNodes and fills oldIndex.
    void gradeTree(std::vector<int>& oldIndex);

private:
    // The node at depth targetDepth on position's path from node, giving nodes children as needed.
    static OctNode* descend(OctNode* node, const Point3f& position, int targetDepth);
    void densityPass(PointStream<float>& stream, std::vector<float>& densityWeights, NeighbourKey& key,
                     int& acceptedCount);
    // Splats the normals of every usable sample; returns their count and adds their weights to
    // weightSum.
    int normalPass(PointStream<float>& stream, const std::vector<float>& densityWeights,
                   NormalField& normalField, ScreeningPoints& screening, NeighbourKey& key, int densityCount,
                   double& weightSum, Progress* progress);
    // Adds the sample to the screening point of every node on its path down to a leaf.
    void addScreeningSample(const Point3f& position, ScreeningPoints& screening);
    void finishScreeningPoints(ScreeningPoints& screening, float constraintWeight);
    void clearBoundaryNormals(NormalField& normalField);
    void renumberArrays(const std::vector<int>& oldIndex, ScreeningPoints& screening,
                        NormalField& normalField, std::vector<float>& densityWeights,
                        std::vector<float>& centreWeights) const;
};

}  // namespace poisson6
