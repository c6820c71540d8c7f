// A chessboard's inner corners as cells of X-junctions: a lattice grown place by place from one
// cell of four corner candidates, each new corner predicted from the corners beside it (along its
// row or column, quadratically where three are found, or as the fourth corner of a cell), and
// taken only when the image around it is an X-junction of the board's alternating squares. This
// holds where a fisheye lens bends the board's rows strongly, and it keeps out what merely lies on
// the lattice: the corners where the board's edge squares meet its margin (two of their four
// quadrants are margin), and the clip or clutter beside the board (no X-junction of the right
// colours, or off the prediction).
//
// Pixel convention: x is the column index, y the row index; pixel (0, 0)'s centre is at (0, 0).
// Board places (u, v) step by one along the board's rows and columns.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "lens/calibration/chessboard_corners.h"

namespace lens {

struct BoardCorner {
    int u = 0;
    int v = 0;
    std::size_t candidate = 0;  // index into the candidates
};

// Where the quadrants of a corner are sampled: this share of its two half-diagonals (a ± b) / 2,
// a and b the steps to its row and column neighbours, and half of it; inside its squares even
// where they bend.
constexpr double kQuadrantShare = 0.6;
// How the outer samples are read: plain, or besideCodes, where each is the median of itself and two
// taken kQuadrantSideShare of the steps in from the quadrant's two sides, short of a code that
// covers a white square's middle 64 % (but across an edge where squares are small or steep).
enum class SquareSampling { plain, besideCodes };
constexpr double kQuadrantSideShare = 0.12;
// A quadrant pair must differ from the other by this many grey levels at least, and by this share
// of the contrast of the cell the board was grown from.
constexpr double kLeastQuadrantContrast = 8.0;
// In a dim photo (an underexposed one) whose smoothed grey values span less than this, the least
// contrast shrinks with the span: its squares differ by fewer grey levels, the noise too.
constexpr double kFullContrastSpan = 96.0;
// The least contrast for a smoothed photo (width x height floats): kLeastQuadrantContrast times
// the span of its values over kFullContrastSpan, at most kLeastQuadrantContrast.
double leastQuadrantContrast(const float* image, int width, int height);
constexpr double kQuadrantContrastShare = 0.2;
// A predicted corner is looked for within this share of the step it continues.
constexpr double kPredictionReach = 0.35;

// The contrast of the corner at (x, y) with steps a (to the next place along u) and b (along v):
// the darker of the quadrants along a + b less the lighter of those along a - b, or the reverse
// (times -1) when the other pair is the dark one, the smaller of the two sample rings; 0 when no
// pair is uniformly darker in both rings, or the rings disagree. A corner of
// even u + v and one of odd u + v on the same board have opposite signs. image: width x height
// floats, row stride width; a quadrant outside the image gives 0.
double quadrantContrast(const float* image, int width, int height, double x, double y, double ax, double ay,
                        double bx, double by, SquareSampling sampling = SquareSampling::plain);

// The board grown from the seed cells nearest the image centre, the largest of those that satisfy
// checkBoardPiece; empty when none does, with the reason the largest lattice grown was refused in
// `why` when given, and the most corners of any lattice grown in `largest`. image: the smoothed
// photo, width x height floats. With `widerSeeds` a seed's cell is looked for among its 12 nearest
// candidates rather than 8: where the squares are large beside the smoothing, the corners of codes'
// rings in the two white squares at a corner lie nearer it than its row and column neighbours.
// `checkpoint`, when given, is called among the seeds and the places the lattices grow to, as a
// CheckpointMeter counts their passes over the candidates; what it throws passes on.
std::vector<BoardCorner> growBoardFromCells(
    const std::vector<CornerCandidate>& candidates, const float* image, int width, int height,
    std::string* why = nullptr, double leastContrast = kLeastQuadrantContrast, std::size_t* largest = nullptr,
    SquareSampling sampling = SquareSampling::plain, bool widerSeeds = false,
    const std::function<void()>& checkpoint = {});

// What of a lattice is taken as a board: every corner an X-junction whose sign alternates with
// u + v (the sign most of them agree on), then only the corners of complete cells (four found
// corners around one square) in the largest piece of cells joined by their sides. Empty unless
// that piece holds a block of 3 x 3 corners and its places missing between four found neighbours
// are set aside (holesAreSetAside); then `why`, when given, says which of these failed.
std::vector<BoardCorner> checkBoardPiece(const std::vector<BoardCorner>& corners,
                                         const std::vector<CornerCandidate>& candidates, const float* image,
                                         int width, int height, std::string* why = nullptr,
                                         double leastContrast = kLeastQuadrantContrast,
                                         SquareSampling sampling = SquareSampling::plain);

}  // namespace lens
