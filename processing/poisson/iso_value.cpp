#include <cstddef>
#include <memory>

#include "processing/poisson/octree.h"
#include "processing/poisson/parallel_loop.h"

// The level of the implicit function that becomes the surface: the mean of its values at the
// centres of the nodes that carry sample normals, weighted by their centre weights.

namespace poisson6 {

void Octree::computeCentreValues(const std::vector<float>& solution, std::vector<float>& centreValues,
                                 Progress* progress) const {
    // The table holds every depth of the graded tree: no walk of its own.
    const int deepest = deepestDepth();
    std::vector<CentreValueTable> tables;
    basis.buildCentreValueTables(tables);
    std::vector<EvaluationStencils> stencils(static_cast<std::size_t>(deepest) + 1);
    for (int d = minDepth; d <= deepest; ++d) {
        setCentreStencils(tables, d, stencils[static_cast<std::size_t>(d)]);
    }
    std::vector<float> coarseSolution;
    // Seconds on a large tree, heard at the stage's start.
    ProgressAdaptor atStart(progress, 0, 0);
    PassProgress setUp(progress != nullptr ? &atStart : nullptr, 1);
    accumulateCoarseSolution(solution, coarseSolution, &setUp);
    centreValues.assign(static_cast<std::size_t>(sortedNodes.size()), 0.0f);
    std::vector<NeighbourKey> keys = makeNeighbourKeys();

    // A pass over the finest depth of a large tree takes seconds: the passes report a span of
    // nodes at a time.
    std::int64_t passNodes = 0;
    for (int d = deepest; d >= minDepth; --d) {
        passNodes += nodesOfDepth(d);
    }
    PassProgress passes(progress, passNodes);
    for (int d = deepest; d >= minDepth; --d) {
        const int last = (1 << d) - 2;
        forEachNodeOfDepth(
            d,
            [&](const OctNode* node, int thread) {
                float& value = centreValues[static_cast<std::size_t>(node->nodeIndex)];
                if (node->children != nullptr) {
                    // The mean of the children's values (computed in the previous, deeper pass), not
                    // the function at the node's own centre.
                    float sum = 0;
                    for (int c = 0; c < 8; ++c) {
                        sum += centreValues[static_cast<std::size_t>(node->children[c].nodeIndex)];
                    }
                    value = 0.125f * sum;
                    return;
                }
                int depth, o[3];
                decodeKey(node->key, depth, o[0], o[1], o[2]);
                const bool interior =
                    o[0] >= 2 && o[0] < last && o[1] >= 2 && o[1] < last && o[2] >= 2 && o[2] < last;
                NeighbourKey& key = keys[static_cast<std::size_t>(thread)];
                key.getNeighbours(node);
                value = getCenterValue(key, node, solution.data(), coarseSolution.data(), tables,
                                       stencils[static_cast<std::size_t>(d)], interior);
            },
            progress != nullptr ? &passes : nullptr);
    }
}

float Octree::averageIsoValue(const std::vector<float>& solution, const std::vector<float>& centreWeights,
                              Progress* progress) const {
    std::vector<float> values;
    computeCentreValues(solution, values, progress);
    const std::int64_t count = static_cast<std::int64_t>(values.size());
    // A weight that is not a number counts as non-zero, as any other weight but exactly 0.
    const auto weightOf = [&](std::int64_t i) {
        const float w = centreWeights[static_cast<std::size_t>(i)];
        return w == 0 ? 0.0f : w;
    };
    const float weightedSum = orderedSum<float>(threads, count, [&](std::int64_t i) {
        const float w = weightOf(i);
        return w == 0 ? 0.0f : w * values[static_cast<std::size_t>(i)];
    });
    const float weightSum = orderedSum<float>(threads, count, weightOf);
    // Without any weighted node there is no surface to place; 0 keeps the extraction empty.
    if (weightSum == 0) {
        return 0;
    }
    return weightedSum / weightSum;
}

}  // namespace poisson6
