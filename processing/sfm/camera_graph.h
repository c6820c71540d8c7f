#pragma once

// Grouping of cameras or camera blocks by their strongest links: a maximum spanning forest of a
// weighted graph cut into stars. Hierarchical alignment uses it twice: to merge camera groups
// into blocks of about two dozen cameras (CameraPartition), and to decide which aligned blocks
// are merged onto which (a CameraGraph over the blocks, weighted by robust match counts).

#include <cstdint>
#include <vector>

class ProgressCallback;

// An ordered list of vertex indices; a list of groups is a vector of such lists.
using VertexGroup = std::vector<std::uint64_t>;
using VertexGroups = std::vector<VertexGroup>;

// An edge of the maximum spanning forest: child is the vertex the edge brought into the forest,
// parent the forest vertex it joined.
struct SpanningEdge {
    std::int32_t weight = 0;
    std::uint64_t parent = 0;
    std::uint64_t child = 0;
};

// Undirected graph over the vertices 0..N-1 with integer edge weights (match counts). Built, given
// its edges, asked once for its forest or its star groups, and discarded: the forest consumes the
// working arrays. One caller, one thread.
class CameraGraph {
public:
    // N vertices without edges. verbose prints the diagnostic lines of the operations below.
    CameraGraph(std::uint64_t vertexCount, bool verbose);
    CameraGraph(const CameraGraph&) = delete;
    CameraGraph& operator=(const CameraGraph&) = delete;

    std::uint64_t vertexCount() const { return vertexCount_; }

    // Adds the edge to the lists of both ends, after their earlier edges; a loop (a == b) or an
    // end past the vertex count is ignored, parallel edges are kept.
    void addEdge(std::uint64_t a, std::uint64_t b, std::int32_t weight);

    // Prim's algorithm, maximising, with a linear scan per step (O(N² + E), no queue): the forest
    // edges in the order they joined. Vertex 0 roots the first tree; when no vertex outside the
    // forest has a link above 0, the lowest-index remaining vertex roots the next tree. Edges of
    // weight 0 or less never join two trees; of parallel edges the heaviest counts; on equal
    // weights the lower vertex index joins first. With k trees, N − k edges. Verbose prints
    // "<k> roots found".
    std::vector<SpanningEdge> maximumSpanningForest();

    // The number of the given edges at each vertex (N entries).
    std::vector<std::uint64_t> treeDegrees(const std::vector<SpanningEdge>& edges) const;

    // The forest thinned to disjoint stars: from the weakest edge up, an edge whose two ends both
    // keep another edge is dropped. Each star is one group, its centre first, then its leaves by
    // decreasing weight (a one-edge star lists parent, then child); groups come in the order of
    // their strongest edge, strongest first. Vertices without a forest edge are in no group
    // (appendUngrouped adds them), except that a forest without edges gives [[0]]. Equal weights
    // keep the forest's order when sorted. Requires N ≥ 1. Verbose prints "Spanning tree size is
    // <E> Vertex number is <N>".
    VertexGroups starGroups();

private:
    struct Link {
        std::int32_t weight;
        std::uint64_t neighbour;
    };

    void relax(std::uint64_t u);

    bool verbose_;
    std::vector<std::vector<Link>> adjacency_;
    std::vector<std::uint64_t> parent_;
    std::vector<std::int32_t> key_;  // best link to the forest so far; -1 once in the forest
    std::uint64_t vertexCount_;
};

// Appends every vertex below vertexCount that no group names as a group of its own, ascending.
void appendUngrouped(VertexGroups& groups, std::uint64_t vertexCount);

// A partition of N cameras into groups with the N × N pair weights (match counts), merged step by
// step along star groups of the graph over the groups.
class CameraPartition {
public:
    // counts: row-major N × N (at least N² entries, else std::invalid_argument), each entry the
    // weight of a camera pair, symmetric with a zero diagonal. The groups become [0], ..., [N-1].
    void init(std::uint64_t cameraCount, const std::vector<std::int32_t>& counts);

    const VertexGroups& groups() const { return groups_; }

    // G × G row-major, G the group count: entry [i][j] with i < j is the sum of the ten largest
    // non-zero camera-pair weights between groups i and j (all of them when fewer); the other
    // entries are 0.
    std::vector<std::uint64_t> groupWeights() const;

    // The next partition over group indices: the star groups of the graph over the groups
    // weighted by groupWeights (truncated to 32 bits), then every group that no star names as a
    // group of its own, ascending, so no camera is lost.
    VertexGroups proposeMerge() const;

    // Replaces the groups: entry k of meta becomes the concatenation of the old groups it names,
    // in its order. Old groups named nowhere leave the partition with their cameras; indices past
    // the group count are skipped. Verbose prints "Groups number is <G>".
    void regroup(const VertexGroups& meta);

private:
    std::uint64_t cameraCount_ = 0;
    std::vector<std::int64_t> weights_;  // row-major cameraCount × cameraCount
    VertexGroups groups_;
    bool verbose_ = false;
};

// Merges the partition's groups of cameraCount cameras into blocks: repeats
// regroup(proposeMerge()) until a step leaves one group or as many groups as before, or until the
// groups hold more than 24 cameras on average (cameraCount > 24 × groups). Nothing happens
// without groups. A report follows each step, where an abort is heard.
void coarsenPartition(CameraPartition& partition, std::uint64_t cameraCount,
                      ProgressCallback* progress = nullptr);
