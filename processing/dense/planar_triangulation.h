#pragma once

// Incremental two-dimensional Delaunay triangulation of float points with a payload per vertex
// (a grid index for the height-grid interpolation, a height for the ground surface), and the
// per-thread evaluator of natural-neighbour (Sibson) weights over a finished triangulation.
// Orientation tests are exact for float coordinates (differences exact in double, products
// recovered with fused multiply-add); in-circle tests are evaluated in double precision.

#include <cstdint>
#include <vector>

// True when p lies strictly inside the circle through the counter-clockwise triangle a, b, c
// (the lifted in-circle determinant, positive inside).
bool inCircle(const double a[2], const double b[2], const double c[2], const double p[2]);

struct PlanarLocation {
    std::int32_t face = -1;  // -1 when location failed
    std::uint32_t edge = 0;
    // 1 strictly inside the face, 2 on the located edge, 3 on an end of that edge, 4 outside the
    // hull beyond the located edge of a hull face.
    int kind = 0;
};

template <class Payload>
class PlanarTriangulation {
public:
    struct Vertex {
        float x, y;
        Payload payload;
    };
    struct Link {
        std::int32_t face;  // -1 on the hull
        std::uint32_t edge;
    };
    // Counter-clockwise; edge k runs from v[k] to v[(k + 1) % 3]. flag is 0 on every face that an
    // insertion creates or reshapes and otherwise left to the user.
    struct Face {
        std::uint32_t v[3];
        Link link[3];
        std::uint8_t flag;
    };

    // Inserts the point, locating it from the hint face (face 0 for an invalid hint). True when
    // it became a vertex; false, with nothing changed, for a duplicate position, a non-finite
    // coordinate or a failed location. Until three points not on one line have arrived the
    // points are only collected; then the first face is built from the last three and the others
    // are inserted again, so vertex indices are renumbered once at that moment.
    bool insert(const Vertex& point, std::int32_t hint);

    // Inserts many points at once, in the order of a Hilbert curve over their bounding box (ties
    // in input order) and each located from the previous insertion, so that every walk is short.
    // Returns the number that became vertices. Same input, same triangulation.
    std::size_t insertAll(const std::vector<Vertex>& points);

    // Walks from the start face towards p. The walk crosses a violated edge picked by a fixed
    // pseudo-random sequence, which ends in any valid triangulation; it is cut off after
    // max(100000, faceCount()) steps.
    PlanarLocation locate(float x, float y, std::int32_t start) const;

    std::size_t vertexCount() const { return vertices_.size(); }
    std::size_t faceCount() const { return faces_.size(); }
    const std::vector<Vertex>& vertices() const { return vertices_; }
    const std::vector<Face>& faces() const { return faces_; }
    std::vector<Face>& faces() { return faces_; }

private:
    bool startUp(const Vertex& point);
    bool insertLocated(std::uint32_t vertex, const PlanarLocation& at);
    void setLink(std::int32_t f, std::uint32_t e, Link other);
    std::int32_t addFace(std::uint32_t a, std::uint32_t b, std::uint32_t c);
    void splitFace(std::uint32_t p, std::int32_t f, std::uint32_t& startFace, std::uint32_t& startEdge);
    void splitEdge(std::uint32_t p, std::int32_t f, std::uint32_t e, std::uint32_t& startFace,
                   std::uint32_t& startEdge);
    bool insertOutside(std::uint32_t p, std::int32_t f, std::uint32_t e, std::uint32_t& startFace,
                       std::uint32_t& startEdge);
    void restoreDelaunay(std::uint32_t p, std::uint32_t face, std::uint32_t edge);
    double cross(std::uint32_t a, std::uint32_t b, double px, double py) const;

    std::vector<Vertex> vertices_;
    std::vector<Face> faces_;
    std::int32_t lastFace_ = 0;  // a face of the latest insertion, where insertAll walks from
};

// Natural-neighbour weights of query points over a triangulation that no longer changes; one
// evaluator per thread, any number reading one triangulation.
template <class Payload>
class NaturalNeighbourWeights {
public:
    struct Weight {
        std::uint32_t vertex;
        double weight;
    };

    explicit NaturalNeighbourWeights(const PlanarTriangulation<Payload>& triangulation);

    // Watson's construction of Sibson's coordinates at (x, y). On true, weights() holds one
    // entry per natural neighbour (negative areas clipped to 0), not normalised: the caller
    // divides by their sum. False outside the hull, on a hull edge or when location fails. A
    // query on a vertex gives that vertex alone with weight 1. Location walks from a face found
    // in a coarse grid over the vertices, so a query costs the same wherever the previous one was.
    bool compute(float x, float y);
    const std::vector<Weight>& weights() const { return result_; }

private:
    void advanceMarks();
    std::size_t cellOf(double x, double y) const;

    const PlanarTriangulation<Payload>& triangulation_;
    std::vector<std::uint32_t> faceMarks_, vertexMarks_;
    std::uint32_t faceMark_ = 0, vertexMark_ = 0;
    // Start faces: one per cell of a gridWidth_ by gridHeight_ grid from gridOrigin_ in steps of
    // gridStep_, the lowest-numbered face whose centroid lies in the cell (a neighbour's if none).
    std::vector<std::int32_t> startFaces_;
    std::uint32_t gridWidth_ = 0, gridHeight_ = 0;
    double gridOrigin_[2] = {0, 0}, gridStep_ = 1;
    std::vector<double> area_;
    std::vector<std::int32_t> queue_, cavity_;
    std::vector<std::uint32_t> touched_;
    std::vector<Weight> result_;
};
