// The inner corners of a photographed chessboard in one grey image: a Hessian saddle response on
// the smoothed image, its local maxima at least 5 pixels apart, a lattice grown from a seed near
// the image centre (neighbours differ by ±1 in both grid coordinates, the seed at (0, 0)) that
// must form a whole board, or, where that holds fewer corners, the board grown from cells of
// X-junctions that follows a fisheye's bending (board_cells.h), both checked as a piece of the
// board's inner corners; then each corner moved to the centroid of the flat region of the
// bicubically upsampled surface around it, then to the saddle of the image gradients; a board with
// a point on a square's edge (two corners merged by the coarse smoothing) or with squares small
// beside the smoothing is detected again at the refinement's smoothing (kSmallSquare below), and so
// is a photo that gives no board at the coarse one (codes in its squares blurred into their
// corners); last, every corner must be a saddle of four arcs at the scale of its squares
// (isFourArcSaddle), or the board sets it aside (from its outline, or inside it where the lattice
// around tells its place) or is refused. All this at the photo width's scale, then at finer ones
// until a board is found, and where none is, once more in the photo reduced by half, its board
// taken where its squares are large there (codes in large squares hide them at the photo's scales); reading
// the white squares for codes in them (sampled beside the code, refined in windows short of it) is added
// where plain reading finds a coded board, a board smaller than a lattice it grew, or none; where it holds
// plain reading's board it adds corners at places that board has none at, each passing the same checks, and
// takes the place of one of its own only where it is much more point-symmetric short of the codes; a larger
// coded board that does not hold it but has one of its corners inside a square takes that board's place. The
// lattice is grown through a grid of the candidates, so its cost grows with the corners, not their square. No
// pattern size is needed: a board cut by the image edge still yields its visible corners, as long as the
// lattice tells every place inside it.
//
// Pixel convention: x is the column index, y the row index; pixel (0, 0)'s centre is at (0, 0).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "lens/calibration/calibration_solver.h"

namespace lens {

// The smoothing widths and the refinement's half window for an image width: the smoothings grow
// with the width from 1000 pixels, and the search for the flattest pixel reaches kFlatSearchSigmas
// refinement smoothings (at least 2 pixels), short of the flat inside of a square beside the corner.
struct ChessboardScales {
    float sigma = 0.0f;        // of the response's smoothing
    int halfWindow = 0;        // of the refinement's search for the flattest pixel
    float refineSigma = 0.0f;  // of the refinement's smoothing
};
constexpr float kLeastRefineSigma = 2.5f;
constexpr double kFlatSearchSigmas = 0.8;
ChessboardScales chessboardScales(int width);
// The widths whose scales the detection tries, in turn, until one gives a board: the photo's own,
// then half of it while that is at least kSmallestScaleWidth, and last kSmallestScaleWidth, the
// scale of the smallest squares found (about 16 px), whatever the photo's width. A board found
// there whose squares are smaller still is read again from its piece of the photo, enlarged.
constexpr int kSmallestScaleWidth = 1000;
std::vector<int> chessboardScaleWidths(int width);
// Why no board was found where the photo holds no saddle at any scale (a photo of one value).
constexpr const char* kNoCornerInThePhoto = "no corner in the photo";

struct CornerCandidate {
    double x = 0.0;
    double y = 0.0;
    double response = 0.0;
    int32_t gridX = 0;
    int32_t gridY = 0;
    double angle = 0.0;
    int32_t state = 0;  // 0 unassigned, 1 assigned
};

// The candidates of a response map (width x height floats, row stride width) in scan order: 2 x 2
// block maxima at least a tenth of the largest response, not below any of their eight
// neighbours, and at least 5 pixels from every earlier candidate. Candidates lie in rows and
// columns border + 1 and up to border + 2 from the far edge; a border below 1 counts as 1, the
// least that keeps the neighbour test inside the map. None when no response is positive (an image
// of one value: no candidate could seed a board) or the border leaves no place for one.
// `checkpoint`, when given, is called every few million pixels; what it throws passes on.
std::vector<CornerCandidate> selectCornerCandidates(const float* response, int width, int height, int border,
                                                    const std::function<void()>& checkpoint = {});
// Whether a border leaves any place for a candidate in a width x height image.
bool borderLeavesPixels(int width, int height, int border);

// A lattice corner below this share of the response of its strongest lattice neighbour is a corner
// of the board's edge (where its edge squares meet the margin), no X-junction; a line is only
// extended by a candidate of at least this share of the corner it continues.
constexpr double kEdgeResponseShare = 0.5;
// The fewest rows and columns of board corners taken for a board.
constexpr int kLeastBoardLines = 3;

// Grows the lattice from the seed nearest the image centre alone, by accepted four-neighbourhoods
// (see the header comment); returns the number of corners assigned (0 without a seed).
int assignCornerGrid(std::vector<CornerCandidate>& candidates, int width, int height);

// Whether the assigned candidates (state 1) form a whole board in board places ((gridX + gridY) / 2,
// (gridX - gridY) / 2): no place twice, at least kLeastBoardLines rows and columns, one piece, and
// its holes set aside (holesAreSetAside). Its outline may be any: a board in full view gives a
// rectangle, one the image or a strong distortion cuts off gives what is seen of it. A lone corner
// is no board.
bool isWholeBoard(const std::vector<CornerCandidate>& candidates);

// A hole is a missing place whose four neighbours along its row and column are found: a corner
// inside the board that a highlight, a smudge or a code spoiled, set aside as that one corner.
// The board is still told where each hole lies alone (all eight places around it found) and there
// is at most one hole for every kCornersPerHole places found; otherwise (corners lost in a row, a
// lattice that skipped a line) it is not.
constexpr int kCornersPerHole = 12;
bool holesAreSetAside(const std::set<std::pair<int, int>>& places);

// The most seeds findBoardCorners tries, the nearest the image centre first.
constexpr int kMostSeeds = 1024;

// The board's corners: lattices grown from seeds in order of distance from the image centre (so a
// board beside the centre, or clutter nearest it, does not end the search), each extended along
// its rows and columns and cleared of the board's edge corners, until one is a whole board. Its
// corners keep state 1 and their grid places; returns their number. 0, every candidate
// unassigned, when no lattice is a whole board.
// `checkpoint`, when given, is called now and then; what it throws (a cancel) passes on.
int findBoardCorners(std::vector<CornerCandidate>& candidates, int width, int height,
                     const std::function<void()>& checkpoint = {});

// The detection's passes over the photo (smoothing, response, candidates) call their checkpoint
// every kCheckpointWork multiply-adds or so (a few milliseconds on one core), the lattices before
// each seed and each place grown, the saddle refinement within its blocks where the windows are
// wide: a cancel is heard within a fraction of a second on a 48 MP photo.
constexpr long long kCheckpointWork = 1LL << 24;
// Calls a checkpoint, when there is one, each time the work added since its last call (in
// multiply-adds or samples, as estimated by the loop that adds it) reaches kCheckpointWork: a loop
// over seeds or corners calls it as often on a large photo as a pass over the pixels does, and on a
// small one hardly at all.
class CheckpointMeter {
public:
    explicit CheckpointMeter(const std::function<void()>& checkpoint) : checkpoint_(checkpoint) {}
    void add(long long work) {
        if (!checkpoint_)
            return;
        work_ += work;
        if (work_ < kCheckpointWork)
            return;
        work_ = 0;
        checkpoint_();
    }

private:
    const std::function<void()>& checkpoint_;
    long long work_ = 0;
};

// Moves each point to its refined position in place, in parallel over the points (the same result
// at any thread count). image: width x height smoothed floats, row stride width. A point whose
// search and resampling would read outside the image keeps its position. Returns 1.
// Both refinements take the points kRefineBlock at a time, and call `checkpoint`, when given,
// between the blocks; what it throws passes on, and leaves the points as they were. A block of
// fewer than kLeastParallelPoints (one corner refined again, a small board) is refined on the
// calling thread: waking the others costs more than the work, most where the cores are busy and
// they spin.
constexpr int kRefineBlock = 256;
constexpr int kLeastParallelPoints = 32;
// halfWindow: of the search for the flattest pixel, or 0 for the photo width's (chessboardScales).
int refineCorners(const float* image, int width, int height, std::vector<CornerPoint2>& points,
                  const std::function<void()>& checkpoint = {}, int halfWindow = 0);

// The refinement of a board with codes in its white squares: each corner moved to where the edges
// of its own squares through it meet, their directions from its lattice neighbours (places: board
// place (u, v) to index in points); a corner without a neighbour along a line keeps its position.
// In parallel over the corners, the same at any thread count. The calling thread calls
// `checkpoint`, when given, every kCheckpointWork of its corners' samples; what it throws passes
// on, and leaves the points as they were. `onEdges`, where given, flags the corners refined on
// their edges.
void refineCodedCorners(const unsigned char* pixels, std::ptrdiff_t stride, int width, int height,
                        const std::map<std::pair<int, int>, std::size_t>& places,
                        std::vector<CornerPoint2>& points, const std::function<void()>& checkpoint = {},
                        std::vector<char>* onEdges = nullptr);

// The last refinement: each point moved to where the image gradients in a window around it are
// all orthogonal to their offsets from it (the saddle of an X-junction; Förstner and Gülch, 1987),
// solved by Gauss-Newton steps on the 8-bit pixels, bilinearly sampled, with Gaussian weights
// falling to 1/e at the window's half width. halfWindows: one per point, in pixels (the detection
// gives each corner kSaddleWindowShare of the distance to its nearest lattice neighbour, at least
// kLeastSaddleWindow and at most mostSaddleWindow). Steps stop below kSaddleStep pixels or after
// kSaddleIterations, as usual for this refinement; a point whose
// window would leave the image or that would move more than its half window keeps its position.
// Then it is refined on with windows kSaddleShrink times as wide in turn, down to
// kLeastSaddleWindow: a window that reaches another edge parallel to the corner's leaves it between
// them. Where the narrowest ends more than kSaddleSettled pixels away, the point takes the widest
// narrower window that, started there, stays within kSaddleSettled of it, if the pixels around
// are more nearly point-symmetric about that point (as about a saddle) than about the first.
// In parallel over the points, the same result at any thread count. Returns 1. Within a block the
// calling thread calls `checkpoint` too, after each kCheckpointWork of its windows' work (the
// square of a window's width times kSaddleIterations steps of a few multiply-adds per point); what
// it throws there passes on once the block's threads have stopped.
constexpr int kSaddleIterations = 30;
constexpr double kSaddleStep = 0.1;
constexpr double kSaddleWindowShare = 0.6;
constexpr int kLeastSaddleWindow = 3;
constexpr int kMostSaddleWindow = 11;
// A photo's scale for the saddle refinement: the larger of photoScale (the refinement's smoothing
// over kLeastRefineSigma: 1 up to 1000 pixels wide, then width / 1000) and edgeSpreadScale (more
// where its edges spread over more pixels, as an enlarged or soft photo's do). The widest and the
// narrowest saddle windows, kSaddleSettled and kMostSaddleBend grow with it, so that its edges fill
// a window as a sharp photo's do.
double photoScale(float refineSigma);
// The median over the points of the edge spread in each window (a step's contrast over its
// steepest gradient, as of a Gaussian blur) over kSharpEdgeSpread, at least 1.
constexpr double kSharpEdgeSpread = 1.1;
double edgeSpreadScale(const unsigned char* pixels, std::ptrdiff_t stride, int width, int height,
                       const std::vector<CornerPoint2>& points, const std::vector<int>& windows);
int mostSaddleWindow(double scale);
int leastSaddleWindow(double scale);
constexpr double kSaddleShrink = 0.7;
constexpr double kSaddleSettled = 0.5;
// Where the board's lines bend, a window reaches only as far as they stay within this many pixels
// of their tangents at the corner.
constexpr double kMostSaddleBend = 0.12;
// `scale` (photoScale) widens the narrowest window and kSaddleSettled; `narrowing`, when given, one
// flag per point, limits the narrower windows to the points flagged (the detection flags the
// lattice's outline, beside the board's last squares: inside the board a wide window sees only the
// corner's own squares, and narrow ones on a soft photo see too little of their edges to hold).
int refineSaddles(const unsigned char* pixels, std::ptrdiff_t stride, int width, int height,
                  const std::vector<int>& halfWindows, std::vector<CornerPoint2>& points, double scale = 1.0,
                  const std::vector<char>* narrowing = nullptr, const std::function<void()>& checkpoint = {});

// Where a board's squares are small beside the response's smoothing, two corners merge into one
// peak on the square's edge between them, and that point is taken for a corner; where they are thin
// beside the refinements' windows, a refinement may move a corner along an edge or into a square. In
// the response at the refinement's smoothing, the merged point lies between two saddles of like
// strength (at least kFlankShare of each other), on opposite sides within kSaddleReachShare of the
// distance to its nearest neighbour, each more than 1 / kSaddleShare times the strongest within
// kSaddleNear pixels of it. A board with such a point, or whose nearest lattice neighbours lie closer
// than kSmallSquare times the response's smoothing, is detected again with the response at the
// refinement's smoothing and saddle windows of kFineSaddleWindowShare; there a corner off its
// saddle (a saddle within that reach more than 1 / kSaddleShare times the strongest near it) is
// refined again from its candidate by the saddle refinement alone, and dropped when it stays off.
// A board whose white squares hold codes (their junctions may outdo its corners in that response)
// is not looked at so; its corners are refined again inside their own squares (kSpoiltBoardShare).
// Of the two boards less such points, the larger that is whole is taken.
constexpr double kSaddleNear = 2.0;
constexpr double kSaddleReachShare = 0.5;
constexpr double kSaddleShare = 0.5;
constexpr double kFlankShare = 0.5;
// Boards of ordinary photos keep their neighbours 4.5 smoothings apart and more; the fisheye's
// smallest squares, where the coarse view fails, lie 2 to 3.2 apart.
constexpr double kSmallSquare = 3.5;
constexpr double kFineSaddleWindowShare = 0.4;

// The last check of every corner: the circle about it at kArcRadiusShare of the distance to its
// nearest lattice neighbour (at least kLeastArcRadius pixels) crosses four arcs, dark and light in
// turn (kArcHysteresis of the circle's range either side of its middle), whose borders lie in
// opposite pairs within kArcOpposite radians.
constexpr double kArcRadiusShare = 0.25;
constexpr double kLeastArcRadius = 2.5;
constexpr double kArcHysteresis = 0.1;
constexpr double kArcOpposite = 0.5;
// A corner that fails it is refined again from where its four neighbours put it, with a saddle
// window of kBoundSaddleWindowShare of that distance (inside the corner's own squares, short of a
// code in their middle), and kept where it moved less than that and passes the check at
// kBoundArcRadiusShare.
constexpr double kBoundSaddleWindowShare = 0.15;
constexpr double kBoundArcRadiusShare = 0.15;
// Where every corner is refined so, also with windows of kCodedSaddleWindowShare: a code over 80 %
// of its square's side leaves a margin of a tenth of it, which the wider window reaches.
constexpr double kCodedSaddleWindowShare = 0.08;
// The narrow windows' board is taken where the wide ones give none, or where it holds as many
// corners or more and its median lattice residual is below kTruerLattice times the wide windows'
// (on a blurred photo the narrow windows see too little of the edges, and drift).
constexpr double kTruerLattice = 0.5;
// Where one corner in kSpoiltBoardShare (at least two) fails the check, or most white squares hold
// something dark in their middle (a code in every white square pulls every corner, those that pass
// too), every corner is refined so, and keeps that where it passes the same.
constexpr std::size_t kSpoiltBoardShare = 8;
// Whether the circle of radius r about p crosses four arcs, dark and light in turn, whose four
// borders lie in opposite pairs (two lines through p): a corner where four squares meet, not a
// corner of the board's outline, a point on an edge, a code inside a square or a blob. image:
// width x height floats, row stride width, sampled bilinearly. True where the circle would leave
// the image (nothing to tell).
bool isFourArcSaddle(const float* image, int width, int height, const CornerPoint2& p, double r);

// How far each corner lies from where the lattice of its neighbours puts it, in units of the
// lattice's step there, the larger of two predictions: along its row and along its column, the
// point at its place of the polynomial through the line's corners beside it (interpolated between
// both sides where it can be, else extrapolated beyond the line's last corners), moved by the miss
// of the same polynomial on the parallel lines next to it (the bending and the change of spacing
// the polynomial leaves out change slowly from line to line). points and grid as
// detectChessboardCorners gives them (grid points at lattice places); `ignored`, when given, one
// flag per point, leaves those out of every prediction. Infinite for a corner that neither its row
// nor its column predicts (fewer than two corners beside it on both).
std::vector<double> latticeResiduals(const std::vector<CornerPoint2>& points,
                                     const std::vector<CornerPoint3>& grid,
                                     const std::vector<char>* ignored = nullptr);
// How far from the lattice's prediction a corner may lie, by how many of its four row and column
// neighbours are found (inside the board four, on its outline three, at its corners two or fewer:
// the fewer, the farther the prediction reaches beyond the corners that make it). Within `tight`
// it is kept; up to `loose` only where the pixels within kArcRadiusShare of its step are also
// point-symmetric about it as about a saddle (pointAsymmetry at most kLatticeAsymmetry: a point
// beside a highlight or on an edge is not), and never beyond. Clean photos of a strongly bent
// fisheye board keep inside 0.02, on the outline 0.06 and at the corners 0.11 (beside a corner set
// aside, where the prediction reaches farther, up to 0.48), and their corners are symmetric (0.035
// at most); a corner taken beside a glare spot lies 0.066 to 0.4 off and is no saddle of its own
// squares (0.06 and more). On the outline the tight allowance stays near the clean lattice's, so
// that such a point there needs both to pass.
struct LatticeAllowance {
    double tight;
    double loose;
};
LatticeAllowance latticeAllowance(int sides);
constexpr double kLatticeAsymmetry = 0.045;
// How far the pixels within w (Gaussian weighted, falling to 1/e at w) are from point symmetry
// about p: the weighted mean of the squared differences of opposite samples over the square of
// their range. 0 for an X-junction of four uniform squares; image as isFourArcSaddle's. Infinite
// where the window would leave the image or holds one value.
double pointAsymmetry(const float* image, int width, int height, const CornerPoint2& p, int w);

// The whole detection on 8-bit grey pixels, at the scales of chessboardScaleWidths in turn until one
// gives a board (the board's scale follows its squares, not the photo's width). Always true; fills
// both outputs (one entry per corner
// of the board found, in candidate order, grid points with z 0) when there is one, else leaves
// them as they were: a photo gives a whole board or nothing, never a lone corner, a lattice with
// a corner lost inside, a point on a square's edge or a point that is no four-arc saddle.
// Prints nothing; the stages' seconds go to `stages` when one is given (the benchmarks), and why no
// board was found to `noBoard` when one is given and none was. `checkpoint`, when given, is called
// between the stages and within the long ones (the calibrate command's cancel); what it throws
// passes on.
struct ChessboardStageTimes {
    double response = 0.0;  // smoothing and the Hessian response
    double maxima = 0.0;    // the corner candidates
    double lattice = 0.0;   // the board's lattice
    double refine = 0.0;    // both refinements
};
// A corner of the board found that the detection set aside, with the rest of the board kept: its
// grid point (as gridPoints'), where it was found, and why (kNotWhereFourSquaresMeet,
// kOffTheLattice, or kNoCornerFound for a place inside the board that the lattice took no corner
// at, given at the mean of its four neighbours).
struct SetAsideCorner {
    CornerPoint3 grid;
    CornerPoint2 image;
    std::string why;
};
constexpr const char* kNotWhereFourSquaresMeet = "not where four squares meet";
constexpr const char* kOffTheLattice = "not where the lattice of its neighbours puts it";
constexpr const char* kNoCornerFound = "no corner found where the lattice puts one";
// `setAside`, when given, gets the board's corners set aside (none when no board is found).
bool detectChessboardCorners(const unsigned char* pixels, std::ptrdiff_t stride, int width, int height,
                             int border, std::vector<CornerPoint2>& imagePoints,
                             std::vector<CornerPoint3>& gridPoints, ChessboardStageTimes* stages = nullptr,
                             std::string* noBoard = nullptr, const std::function<void()>& checkpoint = {},
                             std::vector<SetAsideCorner>* setAside = nullptr);

}  // namespace lens
