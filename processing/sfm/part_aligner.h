#pragma once

// Registration of parts with their own coordinate frames into the frame of one reference part,
// through points they share. Each part observes some of a common set of points, with the
// point's coordinates in the part's frame; every part that can be reached gets a 4x4 transform
// (row-major, applied to (x, y, z, 1) with the division by the fourth row) into the reference
// frame: a similarity, or a rigid motion when fitScale is off.
//
// The registration grows from the reference: the shared points are estimated as the means of
// their observations over the parts placed so far, the placed parts are refitted to those
// points, and every part that sees at least three known points is placed; until no part can be
// added. Chunk alignment by cameras or markers knows this as its chunk similarity problem (run
// solves it, optimize refines the parts): parts are chunks, points the labels they share.

#include <array>
#include <cstdint>
#include <vector>

struct PartObservation {
    std::uint64_t point = 0;  // index of the shared point
    double x = 0.0;           // its coordinates in the part's frame
    double y = 0.0;
    double z = 0.0;
};

struct AlignerPart {
    std::array<double, 16> transform{};  // part frame -> common frame; all zero until placed
    bool placed = false;
    std::vector<PartObservation> observations;
};

class PartAligner {
public:
    // partCount parts without observations, pointCount points at the origin, none known.
    PartAligner(std::uint64_t partCount, std::uint64_t pointCount);

    // Places what can be reached from part reference (its index, below the part count), then
    // expresses every transform, placed or not, relative to the reference's, which ends at the
    // identity. Always true; a part never placed keeps placed = false and the caller leaves it
    // as it was. Prints "optimize: " and "adding " lines when verbose is set.
    bool run(std::uint64_t reference);
    // Places every unplaced part that sees known points, fitted to them (at least three pairs);
    // returns how many were placed.
    std::uint64_t addParts();
    // Every point seen by a placed part becomes the mean of those observations, mapped into the
    // common frame, and known; the others become unknown and keep their coordinates.
    void updatePoints();
    // Five rounds of updatePoints and a refit of every placed part to the known points; a part
    // whose fit fails keeps its transform.
    void optimize();

    std::vector<AlignerPart> parts;
    std::vector<std::array<double, 3>> points;  // current estimates in the common frame
    std::vector<std::uint8_t> known;            // 1 when a point has an estimate
    bool fitScale = true;
    std::int32_t verbose = 1;

private:
    // Fits part's transform to the known points it sees: false when fewer than three pairs, else
    // the transform and the summed squared distances after the fit.
    bool fitPart(const AlignerPart& part, std::array<double, 16>& transform, double& squaredError,
                 std::uint64_t& pairs) const;
};

// The chunk-alignment name of the same registration.
using ChunkSimilarityProblem = PartAligner;
