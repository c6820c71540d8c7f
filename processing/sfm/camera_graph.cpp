/*
 * Merges cameras into groups by how strongly they are linked. A CameraPartition starts with one
 * group per camera, weighs pairs of groups from the camera counts and hands those weights to a
 * CameraGraph whose vertices are the groups. The graph builds a maximum spanning forest and cuts
 * it into stars, and each star becomes one larger group. coarsenPartition repeats this round until
 * the groups are large enough or nothing joins any more. Vertex numbers in a proposal are
 * positions in the current group list, so a proposal must be applied before that list changes.
 */
#include "processing/sfm/camera_graph.h"

#include <algorithm>
#include <deque>
#include <iostream>
#include <stdexcept>

#include "foundation/progress.h"

// A key doubles as the state of its vertex: 0 is not reached yet, a positive value is the weight
// of the best link into the growing tree, and -1 means already taken into the forest.
CameraGraph::CameraGraph(std::uint64_t vertexCount, bool verbose)
    : verbose_(verbose),
      adjacency_(vertexCount),
      parent_(vertexCount, 0),
      key_(vertexCount, 0),
      vertexCount_(vertexCount) {}

// The link is stored at both ends because relax follows it from whichever end joins first. Self
// links and unknown vertices are ignored silently. A repeated pair keeps both links, and the
// heavier one wins in relax.
void CameraGraph::addEdge(std::uint64_t a, std::uint64_t b, std::int32_t weight) {
    if (a == b || a >= vertexCount_ || b >= vertexCount_)
        return;
    adjacency_[a].push_back({weight, b});
    adjacency_[b].push_back({weight, a});
}

// Offers the links of a newly joined vertex to its neighbours outside the forest. As an unreached
// key is 0, links of zero or negative weight are never used; on equal weights the earlier parent
// stays.
void CameraGraph::relax(std::uint64_t u) {
    for (const Link& link : adjacency_[u]) {
        const std::uint64_t v = link.neighbour;
        if (key_[v] != -1 && key_[v] < link.weight) {
            key_[v] = link.weight;
            parent_[v] = u;
        }
    }
}

// Prim's method with the largest key first. With links 0-1 of weight 5, 0-2 of 3 and 1-2 of 4,
// vertex 1 joins under 0, which raises the key of vertex 2 from 3 to 4 and makes 1 its parent. The
// run uses up the keys, so all links must be added beforehand and the forest is built once per
// graph.
std::vector<SpanningEdge> CameraGraph::maximumSpanningForest() {
    std::vector<SpanningEdge> edges;
    if (vertexCount_ == 0)
        return edges;
    key_[0] = -1;
    relax(0);
    std::uint64_t trees = 1;
    for (std::uint64_t iteration = 1; iteration < vertexCount_; ++iteration) {
        // Only a strictly larger key replaces the choice: on equal keys the lowest index joins.
        std::uint64_t best = vertexCount_;
        for (std::uint64_t v = 0; v < vertexCount_; ++v)
            if (key_[v] > 0 && (best == vertexCount_ || key_[v] > key_[best]))
                best = v;
        if (best != vertexCount_) {
            // Reads the key before it is overwritten with -1 below.
            edges.push_back({key_[best], parent_[best], best});
        } else {
            // The current tree is complete: the lowest vertex still outside roots the next one.
            best = 0;
            while (best < vertexCount_ && key_[best] != 0)
                ++best;
            if (best == vertexCount_)
                break;
            ++trees;
        }
        key_[best] = -1;
        relax(best);
    }
    if (verbose_)
        std::cout << trees << " roots found" << std::endl;
    return edges;
}

std::vector<std::uint64_t> CameraGraph::treeDegrees(const std::vector<SpanningEdge>& edges) const {
    std::vector<std::uint64_t> degree(vertexCount_, 0);
    for (const SpanningEdge& e : edges) {
        ++degree[e.parent];
        ++degree[e.child];
    }
    return degree;
}

// In a path a-b-c-d with weights 5, 3 and 4, the middle edge goes because b and c each keep
// another, leaving the groups {a, b} and {c, d}. Vertices without an edge are not in the result,
// except that a graph with no edges at all yields the one group {0}; appendUngrouped fills in the
// rest.
VertexGroups CameraGraph::starGroups() {
    std::vector<SpanningEdge> edges = maximumSpanningForest();
    if (edges.empty())
        return {{0}};
    if (verbose_)
        std::cout << "Spanning tree size is " << edges.size() << " Vertex number is " << vertexCount_
                  << std::endl;
    std::vector<std::uint64_t> degree = treeDegrees(edges);
    // Stability keeps equal weights in the order they joined the forest, so the same input gives
    // the same stars.
    std::stable_sort(edges.begin(), edges.end(),
                     [](const SpanningEdge& a, const SpanningEdge& b) { return a.weight < b.weight; });

    // From the weakest edge up, drop every edge whose two ends both keep another one: what is
    // left are disjoint stars, and no vertex loses its last edge.
    std::vector<bool> kept(edges.size(), true);
    for (std::size_t i = 0; i < edges.size(); ++i) {
        const SpanningEdge& e = edges[i];
        if (degree[e.parent] > 1 && degree[e.child] > 1) {
            kept[i] = false;
            --degree[e.parent];
            --degree[e.child];
        }
    }

    // Strongest first: a star's centre (two or more edges left) goes to the front of its group,
    // its leaves to the back, so they follow by decreasing weight.
    std::vector<std::int32_t> groupOf(vertexCount_, -1);
    std::vector<std::deque<std::uint64_t>> stars;
    const auto place = [&](std::uint64_t vertex, std::int32_t group) {
        // In a star of just two vertices both have degree 1, so the parent comes first.
        if (degree[vertex] >= 2)
            stars[group].push_front(vertex);
        else
            stars[group].push_back(vertex);
    };
    for (std::size_t i = edges.size(); i-- > 0;) {
        if (!kept[i])
            continue;
        const std::uint64_t p = edges[i].parent, c = edges[i].child;
        const std::int32_t gp = groupOf[p], gc = groupOf[c];
        // Only the centre of a star can have a group already, since a leaf has a single edge. The
        // larger value is therefore that group, or -1 when the star is new.
        std::int32_t g = std::max(gp, gc);
        if (g == -1) {
            g = static_cast<std::int32_t>(stars.size());
            stars.emplace_back();
        }
        groupOf[p] = groupOf[c] = g;
        if (gp == -1)
            place(p, g);
        if (gc == -1)
            place(c, g);
    }
    VertexGroups groups;
    groups.reserve(stars.size());
    for (const auto& star : stars)
        groups.emplace_back(star.begin(), star.end());
    return groups;
}

void appendUngrouped(VertexGroups& groups, std::uint64_t vertexCount) {
    std::vector<bool> named(vertexCount, false);
    for (const VertexGroup& group : groups)
        for (const std::uint64_t v : group)
            if (v < vertexCount)
                named[v] = true;
    for (std::uint64_t v = 0; v < vertexCount; ++v)
        if (!named[v])
            groups.push_back({v});
}

void CameraPartition::init(std::uint64_t cameraCount, const std::vector<std::int32_t>& counts) {
    // Dividing avoids overflow in cameraCount * cameraCount. For 3 cameras, 8 counts give 8 / 3 =
    // 2 and throw, while 9 pass; surplus counts are ignored.
    if (cameraCount != 0 && counts.size() / cameraCount < cameraCount)
        throw std::invalid_argument("camera partition: fewer counts than camera pairs");
    cameraCount_ = cameraCount;
    weights_.assign(counts.begin(), counts.begin() + static_cast<std::ptrdiff_t>(cameraCount * cameraCount));
    groups_.clear();
    groups_.reserve(cameraCount);
    for (std::uint64_t i = 0; i < cameraCount; ++i)
        groups_.push_back({i});
}

// Fills just the cells with i < j; the diagonal and the lower half stay 0. A pair is weighed by
// its ten strongest camera links, so large groups do not win by sheer number of weak ones: links
// of 12 down to 1 give 75, not 78.
std::vector<std::uint64_t> CameraPartition::groupWeights() const {
    const std::size_t G = groups_.size();
    std::vector<std::uint64_t> W(G * G, 0);
    std::vector<std::uint64_t> largest;
    for (std::size_t i = 0; i < G; ++i) {
        for (std::size_t j = i + 1; j < G; ++j) {
            largest.clear();
            for (const std::uint64_t u : groups_[i])
                for (const std::uint64_t v : groups_[j]) {
                    // After merging, u may be larger than v, so the counts must be filled in on
                    // both sides of the diagonal.
                    const auto w = static_cast<std::uint64_t>(weights_[u * cameraCount_ + v]);
                    if (w != 0)
                        largest.push_back(w);
                }
            const std::size_t n = std::min<std::size_t>(10, largest.size());
            std::partial_sort(largest.begin(), largest.begin() + static_cast<std::ptrdiff_t>(n),
                              largest.end(), [](std::uint64_t a, std::uint64_t b) { return a > b; });
            std::uint64_t sum = 0;
            for (std::size_t k = 0; k < n; ++k)
                sum += largest[k];
            W[i * G + j] = sum;
        }
    }
    return W;
}

VertexGroups CameraPartition::proposeMerge() const {
    const std::size_t G = groups_.size();
    const std::vector<std::uint64_t> W = groupWeights();
    CameraGraph graph(G, verbose_);
    for (std::size_t i = 0; i < G; ++i)
        for (std::size_t j = i; j < G; ++j)
            if (W[i * G + j] != 0)
                graph.addEdge(i, j, static_cast<std::int32_t>(W[i * G + j]));
    // Without this, starGroups would name a group 0 that does not exist.
    if (G == 0)
        return {};
    VertexGroups merged = graph.starGroups();
    // A group without any weighted link lies in no star; it stays a group of its own rather than
    // leaving the partition with its cameras.
    appendUngrouped(merged, G);
    return merged;
}

// Cameras are carried over just through the groups that meta names: a group left out loses its
// cameras, and one named twice has them doubled. Numbers past the end are skipped.
void CameraPartition::regroup(const VertexGroups& meta) {
    VertexGroups next;
    next.reserve(meta.size());
    for (const VertexGroup& entry : meta) {
        VertexGroup joined;
        for (const std::uint64_t old : entry)
            if (old < groups_.size())
                joined.insert(joined.end(), groups_[old].begin(), groups_[old].end());
        next.push_back(std::move(joined));
    }
    groups_ = std::move(next);
    if (verbose_)
        std::cout << "Groups number is " << groups_.size() << std::endl;
}

void coarsenPartition(CameraPartition& partition, std::uint64_t cameraCount, ProgressCallback* progress) {
    for (;;) {
        const std::uint64_t before = partition.groups().size();
        if (before == 0)
            return;
        partition.regroup(partition.proposeMerge());
        const std::uint64_t after = partition.groups().size();
        // The groups shrink towards cameraCount / 24; how far they came is the share done.
        if (progress)
            progress->progress(
                100.0 * std::min(1.0, double(cameraCount) / double(24 * std::max<std::uint64_t>(after, 1))));
        // Stops at one group, when a round joined nothing, or once groups average more than 24
        // cameras. For 100 cameras, 5 groups go on (120) and 4 stop (96).
        if (after == 1 || after == before || cameraCount > 24 * after)
            return;
    }
}
