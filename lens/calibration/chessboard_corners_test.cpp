#include "lens/calibration/chessboard_corners.h"

#include "lens/calibration/altered_photo_test_util.h"
#include "lens/calibration/board_cells.h"
#include "lens/calibration/calibration_solver.h"
#include "lens/calibration/rendered_board_test_util.h"
#include "lens/calibration/synthetic_chessboard.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <stdexcept>
#include <string>

#include "foundation/output_tap.h"
#include "foundation/startup/test_paths.h"
#include "numerics/kernels/convolution.h"
#include "numerics/kernels/gaussian_kernel.h"
#include "numerics/random.h"
#include "numerics/rotation.h"

namespace lens {
namespace {

using Rendered = RenderedBoard;

Rendered render(const Calibration& camera, const std::vector<BoardPose>& boards) {
    return renderBoards(camera, boards);
}

Calibration camera640() {
    return vgaCamera();
}

BoardPose poseAt(const Calibration& camera, double u, double v, double depth, double rx, double ry,
                 double rz) {
    return boardPoseAt(camera, u, v, depth, rx, ry, rz);
}

// A synthetic board photo of a fixed seed, tilted up to 0.2 rad, and the corners detection finds
// in it: the refinements' tests start from those.
struct SyntheticBoard {
    int width = 0, height = 0;
    std::vector<unsigned char> pixels;
    std::vector<CornerPoint2> found;
};

SyntheticBoard syntheticBoard(int width, int height, double focal, double cellSize, double blur, int seed) {
    SynthesisParameters parameters;
    parameters.fx = parameters.fy = focal;
    parameters.cellSize = cellSize;
    parameters.maxTilt = 0.2;
    parameters.blur = blur;
    seedRandom15(seed);
    SyntheticBoard board{width, height, std::vector<unsigned char>(std::size_t(width) * height), {}};
    if (synthesizeChessboardImage(board.pixels.data(), width, width, height, parameters)) {
        std::vector<CornerPoint3> grid;
        detectChessboardCorners(board.pixels.data(), width, width, height, 10, board.found, grid);
    }
    return board;
}

TEST(ChessboardCorners, ScalesFollowTheImageWidth) {
    const struct {
        int width;
        float sigma;
        int halfWindow;
        float refineSigma;
    } cases[] = {
        {999, 5.0f, 2, 2.5f}, {1000, 5.0f, 2, 2.5f}, {2000, 10.0f, 4, 5.0f}, {4000, 20.0f, 8, 10.0f}};
    for (const auto& c : cases) {
        const ChessboardScales s = chessboardScales(c.width);
        EXPECT_FLOAT_EQ(s.sigma, c.sigma) << c.width;
        EXPECT_EQ(s.halfWindow, c.halfWindow) << c.width;
        EXPECT_FLOAT_EQ(s.refineSigma, c.refineSigma) << c.width;
    }
    // The scales tried: the photo's own, halved, and last always the smallest squares' scale, so
    // that the smallest square found does not grow with the photo's width.
    const struct {
        int width;
        std::vector<int> widths;
    } ladders[] = {{640, {640}},
                   {1000, {1000}},
                   {1224, {1224, 1000}},
                   {1999, {1999, 1000}},
                   {2000, {2000, 1000}},
                   {4000, {4000, 2000, 1000}},
                   {6000, {6000, 3000, 1500, 1000}},
                   {8000, {8000, 4000, 2000, 1000}}};
    for (const auto& l : ladders) {
        EXPECT_EQ(chessboardScaleWidths(l.width), l.widths) << l.width;
        EXPECT_FLOAT_EQ(chessboardScales(chessboardScaleWidths(l.width).back()).sigma, 5.0f) << l.width;
    }
}

TEST(ChessboardCorners, CandidatesAreLocalMaximaFivePixelsApart) {
    const int width = 60, height = 50;
    const struct {
        int secondX, secondY;
        std::size_t count;
    } cases[] = {{25, 23, 1}, {25, 24, 2}};  // sqrt(20) and exactly 5 pixels from (21, 21)
    for (const auto& c : cases) {
        std::vector<float> response(width * height, 0.0f);
        response[21 * width + 21] = 10.0f;
        // Stronger, but found later in scan order.
        response[c.secondY * width + c.secondX] = 20.0f;
        // Exactly a tenth of the largest passes; a plateau of equal neighbours does not reject.
        const float tenth = 0.1f * 20.0f;
        response[30 * width + 41] = tenth;
        response[30 * width + 42] = tenth;
        // Just below a tenth.
        response[12 * width + 45] = std::nextafter(tenth, 0.0f);
        const std::vector<CornerCandidate> found = selectCornerCandidates(response.data(), width, height, 10);
        std::vector<std::pair<double, double>> places;
        for (const CornerCandidate& candidate : found)
            places.emplace_back(candidate.x, candidate.y);
        std::vector<std::pair<double, double>> expected{{21, 21}};
        if (c.count == 2)
            expected.emplace_back(c.secondX, c.secondY);
        expected.emplace_back(41, 30);
        EXPECT_EQ(places, expected) << c.secondY;
    }
}

// A response without a saddle (a photo of one value) gives no candidate at all; a plateau of one
// positive value gives the candidates of the scan against every earlier one, a grid 5 pixels apart
// (a test against a few of them, so the cost grows with the pixels). A border that leaves no pixel,
// up to the largest int, gives none.
TEST(ChessboardCorners, CandidatesOfFlatResponsesAndBordersThatLeaveNoPixel) {
    const int width = 97, height = 61;
    EXPECT_TRUE(
        selectCornerCandidates(std::vector<float>(width * height, 0.0f).data(), width, height, 10).empty());
    const std::vector<float> plateau(width * height, 3.0f);
    const std::vector<CornerCandidate> found = selectCornerCandidates(plateau.data(), width, height, 2);
    std::vector<std::pair<int, int>> expected;
    for (int y = 3; y < height - 3; y += 2)
        for (int x = 3; x < width - 3; x += 2)
            if (std::all_of(expected.begin(), expected.end(), [&](const std::pair<int, int>& e) {
                    return (e.first - x) * (e.first - x) + (e.second - y) * (e.second - y) >= 25;
                }))
                expected.emplace_back(x, y);
    std::vector<std::pair<int, int>> places;
    for (const CornerCandidate& c : found)
        places.emplace_back(int(c.x), int(c.y));
    EXPECT_EQ(places, expected);
    const struct {
        int border;
        bool leaves;
    } borders[] = {{-5, true}, {0, true}, {29, true}, {30, false}, {1000, false}, {2147483647, false}};
    for (const auto& b : borders) {
        SCOPED_TRACE(b.border);
        EXPECT_EQ(borderLeavesPixels(width, height, b.border), b.leaves);
        EXPECT_EQ(selectCornerCandidates(plateau.data(), width, height, b.border).empty(), !b.leaves);
    }
}

// The checkpoint is called within the detection, and what it throws passes on: a cancel is heard
// while a large photo is examined, not after it.
TEST(ChessboardCorners, TheCheckpointIsCalledWithinTheDetectionAndWhatItThrowsPassesOn) {
    const Calibration camera = camera640();
    const Rendered board = render(camera, {poseAt(camera, 320, 240, 16, 0.3, -0.5, 0.4)});
    std::vector<CornerPoint2> image;
    std::vector<CornerPoint3> grid;
    int calls = 0;
    detectChessboardCorners(board.pixels.data(), board.width, board.width, board.height, 10, image, grid,
                            nullptr, nullptr, [&calls] { ++calls; });
    EXPECT_GE(calls, 5);
    ASSERT_EQ(image.size(), 54u);
    for (int at = 1; at <= calls; ++at) {
        SCOPED_TRACE(at);
        std::vector<CornerPoint2> none;
        std::vector<CornerPoint3> noGrid;
        int count = 0;
        EXPECT_THROW(detectChessboardCorners(board.pixels.data(), board.width, board.width, board.height, 10,
                                             none, noGrid, nullptr, nullptr,
                                             [&] {
                                                 if (++count == at)
                                                     throw std::runtime_error("cancelled");
                                             }),
                     std::runtime_error);
        EXPECT_TRUE(none.empty());
    }
}

// With a checkpoint the smoothing runs in bands of rows and then of columns: the photo gives the
// same corners, bit for bit, as without.
TEST(ChessboardCorners, TheSameCornersWithAndWithoutACheckpoint) {
    SynthesisParameters parameters;
    parameters.fx = parameters.fy = 900.0;
    parameters.cellSize = 40.0;
    parameters.blur = 1.5;
    const int width = 1000, height = 1100;
    seedRandom15(3);
    std::vector<unsigned char> pixels(std::size_t(width) * height);
    ASSERT_TRUE(synthesizeChessboardImage(pixels.data(), width, width, height, parameters));
    std::vector<CornerPoint2> plain, checked;
    std::vector<CornerPoint3> plainGrid, checkedGrid;
    detectChessboardCorners(pixels.data(), width, width, height, 10, plain, plainGrid);
    int calls = 0;
    detectChessboardCorners(pixels.data(), width, width, height, 10, checked, checkedGrid, nullptr, nullptr,
                            [&calls] { ++calls; });
    EXPECT_GT(plain.size(), 100u);
    ASSERT_EQ(checked.size(), plain.size());
    for (std::size_t i = 0; i < plain.size(); ++i) {
        EXPECT_EQ(checked[i].x, plain[i].x) << i;
        EXPECT_EQ(checked[i].y, plain[i].y) << i;
        EXPECT_EQ(checkedGrid[i].x, plainGrid[i].x) << i;
        EXPECT_EQ(checkedGrid[i].y, plainGrid[i].y) << i;
    }
    EXPECT_GE(calls, 8);
}

namespace {

// A photo of clutter: overlapping blocks of random grey from 4 to 40 pixels wide, whose corners
// make saddles of every strength, with a synthetic board in the middle third.
std::vector<unsigned char> clutteredPhoto(int width, int height) {
    std::mt19937 random(11);
    std::vector<unsigned char> pixels(std::size_t(width) * height, 128);
    for (int k = 0; k < width * height / 200; ++k) {
        const int w = 4 + int(random() % 37), h = 4 + int(random() % 37);
        const int x0 = int(random() % unsigned(width)), y0 = int(random() % unsigned(height));
        const auto grey = (unsigned char)(20 + random() % 216);
        for (int y = y0; y < std::min(height, y0 + h); ++y)
            for (int x = x0; x < std::min(width, x0 + w); ++x)
                pixels[std::size_t(y) * width + x] = grey;
    }
    SynthesisParameters parameters;
    parameters.fx = parameters.fy = 900.0;
    parameters.cellSize = 30.0;
    parameters.blur = 1.0;
    seedRandom15(4);
    std::vector<unsigned char> chessboard(pixels.size());
    synthesizeChessboardImage(chessboard.data(), width, width, height, parameters);
    for (int y = height / 3; y < 2 * height / 3; ++y)
        for (int x = width / 3; x < 2 * width / 3; ++x)
            pixels[std::size_t(y) * width + x] = chessboard[std::size_t(y) * width + x];
    return pixels;
}

struct Cancelled {};

// A refinement of start (refine: points, checkpoint) cancelled at each of the checkpoint's calls
// ats: the one exception passes on, no call follows it, and the points are as they were.
void expectCancelsLeaveThePoints(
    const std::vector<CornerPoint2>& start, const std::set<int>& ats,
    const std::function<void(std::vector<CornerPoint2>&, const std::function<void()>&)>& refine) {
    for (const int at : ats) {
        SCOPED_TRACE(at);
        std::vector<CornerPoint2> cancelled = start;
        int count = 0, after = 0;
        EXPECT_THROW(refine(cancelled,
                            [&] {
                                after += count >= at;
                                if (++count == at)
                                    throw Cancelled();
                            }),
                     Cancelled);
        EXPECT_EQ(after, 0);
        for (std::size_t i = 0; i < start.size(); ++i)
            ASSERT_TRUE(cancelled[i].x == start[i].x && cancelled[i].y == start[i].y) << i;
    }
}

}  // namespace

// A cancel at any of the checkpoint calls of a cluttered photo's detection (the first, the last and
// a spread between, over every stage) passes on as the one exception it is, no call follows it,
// and the outputs stay as they were; a detection afterwards gives what one before did, bit for bit.
TEST(ChessboardCorners, ACancelAnywhereInTheDetectionOfAClutteredPhotoPassesOnAndChangesNothing) {
    const int width = 1200, height = 900;
    const std::vector<unsigned char> pixels = clutteredPhoto(width, height);
    std::vector<CornerPoint2> first;
    std::vector<CornerPoint3> firstGrid;
    std::vector<SetAsideCorner> firstAside;
    int calls = 0;
    detectChessboardCorners(
        pixels.data(), width, width, height, 10, first, firstGrid, nullptr, nullptr, [&calls] { ++calls; },
        &firstAside);
    ASSERT_GT(first.size(), 20u);
    ASSERT_GE(calls, 8);
    std::set<int> ats{1, 2, calls - 1, calls};
    for (int k = 1; k < 12; ++k)
        ats.insert(std::max(1, calls * k / 12));
    for (const int at : ats) {
        SCOPED_TRACE(at);
        std::vector<CornerPoint2> points{{-1.0, -2.0}};
        std::vector<CornerPoint3> grid{{-3.0, -4.0, 0.0}};
        std::string noBoard = "before";
        int count = 0, after = 0;
        EXPECT_THROW(
            detectChessboardCorners(pixels.data(), width, width, height, 10, points, grid, nullptr, &noBoard,
                                    [&] {
                                        after += count >= at;
                                        if (++count == at)
                                            throw Cancelled();
                                    }),
            Cancelled);
        EXPECT_EQ(count, at);
        EXPECT_EQ(after, 0);
        ASSERT_EQ(points.size(), 1u);
        EXPECT_TRUE(points[0].x == -1.0 && points[0].y == -2.0 && grid[0].x == -3.0 && grid[0].y == -4.0);
        EXPECT_EQ(noBoard, "before");
    }
    std::vector<CornerPoint2> again;
    std::vector<CornerPoint3> againGrid;
    std::vector<SetAsideCorner> againAside;
    detectChessboardCorners(
        pixels.data(), width, width, height, 10, again, againGrid, nullptr, nullptr, [] {}, &againAside);
    ASSERT_EQ(again.size(), first.size());
    for (std::size_t i = 0; i < first.size(); ++i)
        ASSERT_TRUE(again[i].x == first[i].x && again[i].y == first[i].y &&
                    againGrid[i].x == firstGrid[i].x && againGrid[i].y == firstGrid[i].y)
            << i;
    EXPECT_EQ(againAside.size(), firstAside.size());
}

// The smoothings are the longest passes over the photo: each calls the checkpoint at least once
// per kCheckpointWork of its multiply-adds (rows and columns, the kernel's taps per pixel each), so
// that a 48 MP photo is not silent for seconds at a time. Counted on a blank photo, whose detection
// is the two smoothings of the photo's own scale and little else.
TEST(ChessboardCorners, TheSmoothingsCallTheCheckpointEveryFewMillionMultiplyAdds) {
    const int width = 2000, height = 1500;
    const std::vector<unsigned char> pixels(std::size_t(width) * height, 90);
    std::vector<CornerPoint2> points;
    std::vector<CornerPoint3> grid;
    std::string noBoard;
    int calls = 0;
    detectChessboardCorners(pixels.data(), width, width, height, 10, points, grid, nullptr, &noBoard,
                            [&calls] { ++calls; });
    EXPECT_EQ(noBoard, kNoCornerInThePhoto);
    const ChessboardScales scales = chessboardScales(width);
    long long work = 0;
    for (const float sigma : {scales.sigma, scales.refineSigma})
        work += 2LL * width * height * gaussian_kernel(sigma, 0).size;
    EXPECT_GE(calls, work / kCheckpointWork);
}

// A block of corners whose saddle windows are wide (a large photo's) is no silent stretch: the
// calling thread calls the checkpoint within it. A cancel there leaves the parallel region as the
// one exception it is, after which no call follows, and the points stay as they were; without a
// cancel the points are the same, bit for bit, with and without a checkpoint, at 1 and 2 threads.
// A window of 40 pixels is 81 x 81 samples for up to kSaddleIterations steps: a block of 256
// corners makes several checkpoints' work on one thread, and on the first of two.
TEST(ChessboardCorners, TheSaddleRefinementCallsTheCheckpointWithinABlockOfWideWindows) {
    const SyntheticBoard board = syntheticBoard(1200, 900, 3000.0, 60.0, 2.0, 6);
    const int width = board.width, height = board.height;
    const std::vector<unsigned char>& pixels = board.pixels;
    std::vector<CornerPoint2> found = board.found;
    ASSERT_GE(found.size(), std::size_t(kRefineBlock));
    found.resize(std::size_t(kRefineBlock));  // one block
    const std::vector<int> windows(found.size(), 40);
    std::vector<CornerPoint2> plain = found;
    refineSaddles(pixels.data(), width, width, height, windows, plain, 1.0);
    for (const int threads : {1, 2}) {
        SCOPED_TRACE(threads);
        omp_set_num_threads(threads);
        std::vector<CornerPoint2> points = found;
        int calls = 0;
        refineSaddles(pixels.data(), width, width, height, windows, points, 1.0, nullptr,
                      [&calls] { ++calls; });
        EXPECT_GE(calls, threads == 1 ? 2 : 1);
        for (std::size_t i = 0; i < points.size(); ++i)
            ASSERT_TRUE(points[i].x == plain[i].x && points[i].y == plain[i].y) << i;
        expectCancelsLeaveThePoints(
            found, {1, (calls + 1) / 2, calls},
            [&](std::vector<CornerPoint2>& points, const std::function<void()>& checkpoint) {
                refineSaddles(pixels.data(), width, width, height, windows, points, 1.0, nullptr, checkpoint);
            });
    }
    omp_set_num_threads(omp_get_num_procs());
}

// An underexposed photo (4 % of the light: squares a few grey levels apart) gives its board all the
// same, each corner where the well exposed photo has it.
TEST(ChessboardCorners, ADimPhotoGivesItsBoard) {
    const Calibration camera = camera640();
    Rendered board = render(camera, {poseAt(camera, 320, 240, 16, 0.3, -0.5, 0.4)});
    std::vector<CornerPoint2> bright, dim;
    std::vector<CornerPoint3> brightGrid, dimGrid;
    detectChessboardCorners(board.pixels.data(), board.width, board.width, board.height, 10, bright,
                            brightGrid);
    ASSERT_EQ(bright.size(), 54u);
    for (unsigned char& p : board.pixels)
        p = static_cast<unsigned char>(std::lround(0.04 * p));
    detectChessboardCorners(board.pixels.data(), board.width, board.width, board.height, 10, dim, dimGrid);
    ASSERT_EQ(dim.size(), 54u);
    const Match m = match(dim, board.corners, 54);
    EXPECT_TRUE(m.eachOnce);
    EXPECT_LT(*std::max_element(m.errors.begin(), m.errors.end()), 0.5);
}

// The detection prints nothing (a calibration runs it once per photo); the stages' times go only
// to a caller that asks for them.
TEST(ChessboardCorners, AUniformImageHasNoCornersAndTheDetectionPrintsNothing) {
    std::vector<unsigned char> grey(200 * 150, 90);
    std::vector<CornerPoint2> image{{1.0, 2.0}};
    std::vector<CornerPoint3> grid{{3.0, 4.0, 0.0}};
    OutputTap tap;
    EXPECT_TRUE(detectChessboardCorners(grey.data(), 200, 200, 150, 10, image, grid));
    EXPECT_EQ(image.size(), 1u);
    EXPECT_EQ(grid.size(), 1u);
    ChessboardStageTimes stages;
    stages.response = -1.0;
    EXPECT_TRUE(detectChessboardCorners(grey.data(), 200, 200, 150, 10, image, grid, &stages));
    EXPECT_GE(stages.response, 0.0);
    EXPECT_GE(stages.refine, 0.0);
    EXPECT_EQ(tap.lines(), std::vector<std::string>{});
}

TEST(ChessboardCorners, FindsEveryInnerCornerOfARenderedBoardOnceOnALattice) {
    const Calibration camera = camera640();
    const std::vector<BoardPose> poses = {poseAt(camera, 320, 240, 16, 0.3, -0.5, 0.4),
                                          poseAt(camera, 300, 250, 14, -0.6, 0.2, -1.2)};
    for (const BoardPose& pose : poses) {
        const Rendered board = render(camera, {pose});
        std::vector<CornerPoint2> image;
        std::vector<CornerPoint3> grid;
        ASSERT_TRUE(detectChessboardCorners(board.pixels.data(), board.width, board.width, board.height, 10,
                                            image, grid));
        const Match m = match(image, board.corners, 54);
        EXPECT_TRUE(m.eachOnce);
        ASSERT_EQ(m.errors.size(), 54u);
        EXPECT_LT(median(m.errors), 0.05);
        EXPECT_LT(*std::max_element(m.errors.begin(), m.errors.end()), 0.3);
        EXPECT_EQ(m.elsewhere, 0);
        std::cout << "inner corners " << m.errors.size() << ", on the edge " << m.elsewhere
                  << ", median error " << median(m.errors) << " px" << std::endl;
        // Lattice neighbours: every corner has one at (±1, ±1), and no grid position is taken twice.
        std::map<std::pair<int, int>, int> taken;
        for (const CornerPoint3& g : grid)
            ++taken[{int(g.x), int(g.y)}];
        EXPECT_EQ(taken.size(), image.size());
        EXPECT_EQ(taken.count({0, 0}), 1u);
        for (const auto& [cell, count] : taken) {
            int neighbours = 0;
            for (int dx : {-1, 1})
                for (int dy : {-1, 1})
                    neighbours += int(taken.count({cell.first + dx, cell.second + dy}));
            EXPECT_GE(neighbours, 1);
        }
    }
}

// What is seen of a board must be one piece of at least 3 x 3 corners: a board covered but for
// one row and one column of its corners (an L of eleven, three rows and seven columns in all)
// gives none, and says why.
TEST(ChessboardCorners, AnLOfCornersIsNoBoard) {
    const int width = 640, height = 480, cell = 40;
    std::vector<unsigned char> pixels(std::size_t(width) * height, 128);
    // 8 x 6 squares from (160, 120); squares in columns 0 and 1 or rows 0 and 1 are in view.
    for (int y = 0; y < 6 * cell; ++y)
        for (int x = 0; x < 8 * cell; ++x) {
            const int i = x / cell, j = y / cell;
            if (i < 2 || j < 2)
                pixels[std::size_t(120 + y) * width + 160 + x] = (i + j) % 2 ? 30 : 225;
        }
    std::vector<CornerPoint2> image;
    std::vector<CornerPoint3> grid;
    std::string why;
    detectChessboardCorners(pixels.data(), width, width, height, 10, image, grid, nullptr, &why);
    EXPECT_TRUE(image.empty()) << image.size() << " corners";
    EXPECT_EQ(why.rfind("no 3 x 3 corners form a piece of a chessboard (the largest lattice", 0), 0u) << why;
}

// Paints a small X-junction (two dark and two light squares of `size` pixels meeting at (x, y)):
// clutter with a saddle as strong as a board corner's but no board around it.
void paintJunction(Rendered& photo, int x, int y, int size) {
    for (int dy = -size; dy < size; ++dy)
        for (int dx = -size; dx < size; ++dx)
            photo.pixels[std::size_t(y + dy) * photo.width + (x + dx)] = (dx < 0) == (dy < 0) ? 40 : 220;
}

// As in a portrait photo whose sitter holds the board beside him: the board, upright, fills the
// right half of the frame and the image centre shows clutter. The board is found whole.
TEST(ChessboardCorners, ABoardFillingHalfTheFrameBesideTheCentreIsFoundWhole) {
    const Calibration camera = camera640();
    const double quarterTurn = 1.5707963267948966;
    for (const double tilt : {0.0, 0.35}) {
        SCOPED_TRACE(tilt);
        Rendered photo = render(camera, {poseAt(camera, 480, 240, 14, tilt, 0.0, quarterTurn)});
        paintJunction(photo, 322, 242, 6);
        std::vector<CornerPoint2> image;
        std::vector<CornerPoint3> grid;
        detectChessboardCorners(photo.pixels.data(), photo.width, photo.width, photo.height, 10, image, grid);
        const Match m = match(image, photo.corners, 54);
        EXPECT_TRUE(m.eachOnce);
        EXPECT_EQ(m.elsewhere, 0);
        ASSERT_EQ(m.errors.size(), 54u);
        // Out at the frame's side the distortion bends the board's lines inside a corner's window.
        EXPECT_LT(median(m.errors), 0.1);
        EXPECT_LT(*std::max_element(m.errors.begin(), m.errors.end()), 0.3);
        std::cout << "median error " << median(m.errors) << " px, largest "
                  << *std::max_element(m.errors.begin(), m.errors.end()) << " px" << std::endl;
    }
}

// A code in every white square between four inner corners of a rendered board (9 x 6 inner corners,
// row by row): a black ring holding 4 x 4 random black and white cells over the middle `coverage`
// of the square's side, as marker boards carry.
void drawCodes(Rendered& board, double coverage = 0.64) {
    unsigned bits = 0x2545f491u;
    for (int gy = 0; gy + 1 < 6; ++gy)
        for (int gx = 0; gx + 1 < 9; ++gx) {
            const CornerPoint2 &p00 = board.corners[std::size_t(gy * 9 + gx)],
                               &p10 = board.corners[std::size_t(gy * 9 + gx + 1)],
                               &p01 = board.corners[std::size_t((gy + 1) * 9 + gx)],
                               &p11 = board.corners[std::size_t((gy + 1) * 9 + gx + 1)];
            auto map = [&](double a, double b) {
                return CornerPoint2{
                    (1 - a) * (1 - b) * p00.x + a * (1 - b) * p10.x + (1 - a) * b * p01.x + a * b * p11.x,
                    (1 - a) * (1 - b) * p00.y + a * (1 - b) * p10.y + (1 - a) * b * p01.y + a * b * p11.y};
            };
            const CornerPoint2 centre = map(0.5, 0.5);
            if (board.pixels[std::size_t(std::lround(centre.y)) * board.width + std::lround(centre.x)] < 128)
                continue;
            bool dark[36];
            for (int m = 0; m < 36; ++m) {
                bits = bits * 1664525u + 1013904223u;
                dark[m] = m / 6 == 0 || m % 6 == 0 || m / 6 == 5 || m % 6 == 5 || (bits >> 16) % 2;
            }
            const double step = 0.25 / std::hypot(p11.x - p00.x, p11.y - p00.y);
            const double from = (1 - coverage) / 2, to = (1 + coverage) / 2;
            for (double b = from; b < to; b += step)
                for (double a = from; a < to; a += step)
                    if (dark[std::min(5, int((b - from) / coverage * 6)) * 6 +
                             std::min(5, int((a - from) / coverage * 6))]) {
                        const CornerPoint2 p = map(a, b);
                        board.pixels[std::size_t(std::lround(p.y)) * board.width + std::lround(p.x)] = 30;
                    }
        }
}

// Boards with a code in every white square, at VGA and at 1224 x 1024: every board is found, at most
// a ninth of its corners set aside (those of the smallest squares, on the outline), each corner found
// within 0.5 px of the truth. Before, the outer samples of a white square's colour fell on its code and no
// board was found; where the coarse smoothing blurred the codes into the corners no lattice was grown; and
// the refinement's window reached the codes' edges.
TEST(ChessboardCorners, BoardsWithCodesInTheirWhiteSquaresAreFoundWithTrueCorners) {
    Calibration large = camera640();
    large.width = 1224, large.height = 1024, large.fx = large.fy = 1100, large.cx = 610, large.cy = 515;
    const struct {
        Calibration camera;
        BoardPose pose;
    } photos[] = {{camera640(), poseAt(camera640(), 320, 240, 16, 0.3, -0.5, 0.4)},
                  {camera640(), poseAt(camera640(), 300, 250, 14, -0.6, 0.2, -1.2)},
                  {camera640(), poseAt(camera640(), 330, 230, 24, 0.2, 0.3, 0.1)},
                  {large, poseAt(large, 612, 512, 17, 0.4, 0.3, 0.2)}};
    for (const auto& photo : photos) {
        SCOPED_TRACE(std::to_string(photo.camera.width) + " at depth " +
                     std::to_string(photo.pose.translation[2]));
        Rendered board = render(photo.camera, {photo.pose});
        drawCodes(board);
        std::vector<CornerPoint2> image;
        std::vector<CornerPoint3> grid;
        std::string noBoard;
        detectChessboardCorners(board.pixels.data(), board.width, board.width, board.height, 10, image, grid,
                                nullptr, &noBoard);
        const Match m = match(image, board.corners, 54);
        EXPECT_EQ(m.elsewhere, 0);
        EXPECT_GE(m.errors.size(), 48u) << noBoard;
        if (!m.errors.empty()) {
            std::cout << image.size() << " corners, median error " << median(m.errors) << " px, largest "
                      << *std::max_element(m.errors.begin(), m.errors.end()) << " px" << std::endl;
            EXPECT_LT(*std::max_element(m.errors.begin(), m.errors.end()), 0.5);
        }
    }
}

// Boards whose codes cover half to four fifths of their white squares' side, at VGA and 2448 x 2048,
// turned and at several distances: at least the corners below (no fewer than the squares read plain
// give), none off by more than 1 px. Before, the squares read only beside their codes lost corners
// of small or steep squares that plain reading takes (13 of 47, down to 0); where a code left a
// margin narrower than the refinement's window, the corners were pulled up to 1.25 px toward it;
// and a board plain reading found at the coarse smoothing was not looked for at the fine one; and
// where the squares were large (VGA at depth 12), the corners of the codes' rings took the places of
// a corner's neighbours among its nearest candidates and no cell of four corners was found (13 of
// 54 corners); and where the squares are larger still (80 to 100 px at 1224 x 1024), the codes'
// saddles at the photo's scales kept every cell from forming, and no board was found.
TEST(ChessboardCorners, BoardsCodedOverMostOfTheirWhiteSquaresKeepEveryCornerTrue) {
    Calibration big = camera640();
    big.width = 2448, big.height = 2048, big.fx = big.fy = 2200, big.cx = 1224, big.cy = 1030;
    Calibration mid = camera640();
    mid.width = 1224, mid.height = 1024, mid.fx = mid.fy = 1100, mid.cx = 610, mid.cy = 515;
    const double turns[][3] = {{0.3, -0.5, 0.4}, {0.2, 0.3, 0.1}, {0.5, 0.1, 0.8}};
    const struct {
        Calibration camera;
        double depth;
        int turn;
        double coverage;
        std::size_t fewest;
    } boards[] = {
        {camera640(), 13, 2, 0.50, 54}, {camera640(), 16, 0, 0.65, 53}, {camera640(), 16, 2, 0.75, 46},
        {camera640(), 20, 0, 0.64, 34}, {camera640(), 20, 2, 0.64, 52}, {camera640(), 24, 0, 0.64, 47},
        {big, 16, 1, 0.75, 54},         {big, 16, 0, 0.80, 14},         {camera640(), 12, 1, 0.75, 53},
        {mid, 11, 1, 0.64, 54},         {mid, 14, 1, 0.75, 54}};
    for (const auto& b : boards) {
        SCOPED_TRACE(std::to_string(b.camera.width) + " at depth " + std::to_string(b.depth) +
                     ", codes over " + std::to_string(b.coverage));
        const double* turn = turns[b.turn];
        Rendered board =
            render(b.camera, {poseAt(b.camera, b.camera.width / 2.0 + 7, b.camera.height / 2.0 - 5, b.depth,
                                     turn[0], turn[1], turn[2])});
        drawCodes(board, b.coverage);
        std::vector<CornerPoint2> image;
        std::vector<CornerPoint3> grid;
        std::string noBoard;
        detectChessboardCorners(board.pixels.data(), board.width, board.width, board.height, 10, image, grid,
                                nullptr, &noBoard);
        const Match m = match(image, board.corners, 54);
        EXPECT_EQ(m.elsewhere, 0);
        EXPECT_GE(m.errors.size(), b.fewest) << noBoard;
        for (const double e : m.errors)
            EXPECT_LE(e, 1.0);
    }
}

// A rendered board photo of testdata (NAME.png) and its true corners (NAME.txt: two comment
// lines, columns rows, then x y row by row); columns 0 where either does not read.
struct TrueBoardPhoto {
    int columns = 0, rows = 0;
    std::vector<CornerPoint2> truth;
    altered_photo::Grey grey;
};

TrueBoardPhoto loadTrueBoardPhoto(const std::string& name) {
    const std::string base = std::string(LUMAK_TESTDATA) + "/" + name;
    TrueBoardPhoto photo;
    std::ifstream file(base + ".txt");
    std::string comment;
    std::getline(file, comment), std::getline(file, comment);
    file >> photo.columns >> photo.rows;
    photo.truth.resize(std::size_t(std::max(0, photo.columns * photo.rows)));
    for (CornerPoint2& t : photo.truth)
        file >> t.x >> t.y;
    photo.grey = altered_photo::loadGrey(base + ".png");
    if (!file || photo.columns <= 0 || photo.grey.width <= 0)
        photo.columns = 0;
    return photo;
}

std::size_t nearestTrueCorner(const std::vector<CornerPoint2>& truth, const CornerPoint2& p) {
    std::size_t best = 0;
    for (std::size_t t = 1; t < truth.size(); ++t)
        if (std::hypot(truth[t].x - p.x, truth[t].y - p.y) <
            std::hypot(truth[best].x - p.x, truth[best].y - p.y))
            best = t;
    return best;
}

// The board found in testdata's rendered photo `name`: at least `fewest` corners, each within a
// pixel of a true corner, and corners neighbours on the board found neighbours on the true board.
void expectTrueBoard(const std::string& name, std::size_t fewest) {
    const TrueBoardPhoto rendered = loadTrueBoardPhoto(name);
    ASSERT_TRUE(rendered.columns > 0 && rendered.grey.width > 0) << name;
    const int columns = rendered.columns;
    const std::vector<CornerPoint2>& truth = rendered.truth;
    const altered_photo::Grey& grey = rendered.grey;
    std::vector<CornerPoint2> image;
    std::vector<CornerPoint3> grid;
    std::string noBoard;
    detectChessboardCorners(grey.pixels.data(), grey.width, grey.width, grey.height, 0, image, grid, nullptr,
                            &noBoard);
    EXPECT_GE(image.size(), fewest) << noBoard;
    std::map<std::pair<int, int>, std::size_t> trueAt;  // place found -> true corner
    for (std::size_t i = 0; i < image.size(); ++i) {
        const std::size_t best = nearestTrueCorner(truth, image[i]);
        EXPECT_LE(std::hypot(truth[best].x - image[i].x, truth[best].y - image[i].y), 1.0)
            << "corner at " << image[i].x << ", " << image[i].y;
        const int gx = int(std::lround(grid[i].x)), gy = int(std::lround(grid[i].y));
        trueAt[{(gx + gy) / 2, (gx - gy) / 2}] = best;
    }
    for (const auto& [place, t] : trueAt)
        for (const auto& step : {std::make_pair(1, 0), std::make_pair(0, 1)}) {
            const auto n = trueAt.find({place.first + step.first, place.second + step.second});
            if (n == trueAt.end())
                continue;
            const int dc = std::abs(int(n->second % columns) - int(t % columns));
            const int dr = std::abs(int(n->second / columns) - int(t / columns));
            EXPECT_EQ(dc + dr, 1) << "places " << place.first << "," << place.second << " and its neighbour";
        }
}

// Rendered photos of boards with codes in their white squares (testdata/coded_board_*.png, their
// true corners in the .txt beside each): a steep board whose lattice, read with the codes, grew
// through the codes' edges beside its corners (23 of 24 corners off their places where plain
// reading finds all 60 true); a soft board in a JPEG that reading the codes lost; a board blurred
// by motion and a coarse JPEG that plain reading finds whole and true, where coded corners taken
// for its own lay up to 1.17 px off; and a board with a glare spot over one corner, which plain
// reading sets aside and reading the codes brought back 1.93 px off; and two motion-blurred boards
// plain reading finds none of, where reading the codes gave corners up to 1.82 and 1.56 px off
// (a steep board under disc codes; a soft one through a coarse JPEG); and a small board of 12 x 4
// at VGA under circle codes that no scale's lattice holds, read plain or with codes, and only the
// look again at the finest refinement smoothing finds (47 of its 48 corners); and a board of large
// squares under black discs over most of their side, where plain reading took the points where the
// discs come near their squares' edges for a board of 8 corners, each 25 px off, and kept it over
// the coded reading's board of every corner in view, which does not hold it. Each gives at least the
// corners plain reading does (those two, a board of true corners or none), each within a pixel
// of a true corner of its own, and corners neighbours on the board found are neighbours on the
// true board.
TEST(ChessboardCorners, ReadingCodesNeitherShiftsNorLosesABoardPlainReadingGives) {
    const struct {
        const char* name;
        std::size_t fewest;
    } photos[] = {{"coded_board_circles_tilted", 56},    {"coded_board_circles_soft", 53},
                  {"coded_board_bits_motion", 54},       {"coded_board_discs_glare", 59},
                  {"coded_board_discs_steep_motion", 0}, {"coded_board_bits_soft_motion", 0},
                  {"coded_board_circles_small", 47},     {"coded_board_discs_large_squares", 46}};
    for (const auto& photo : photos) {
        SCOPED_TRACE(photo.name);
        expectTrueBoard(photo.name, photo.fewest);
    }
}

// Rendered photos of coded boards that plain reading finds none of, read with codes where a seed's
// cell was looked for among its 12 nearest candidates and a corner allowed three times its
// neighbours' median miss of the local plane: a fisheye's board under glare whose lattice linked
// every second row (11 corners, neighbours on it two rows apart on the board); a steep board whose
// corner beside a glare spot lay 5.2 px off, within three times a median its own miss had raised;
// a board whose rim corner beside glare, too near the rim for the plane about it, lay 3.7 px off;
// and two boards the reading with 8 nearest finds that the wider reading lost (35 corners) and
// thinned (19 to 14); a sharp steep board whose end corner beside a code, too near the end for the
// plane about it, lay 3.1 px off within the narrower allowance; and three blurred boards through a
// coarse JPEG whose corners, all missing their planes by up to a pixel, lay up to 1.4 px off; and a
// board of large squares under thin lines that only the photo reduced by half gives, whose corners
// under a line lay up to 3.1 px off, held to none of these bounds. Each gives a board of true
// corners, or none, and the lost and thinned ones what the reading with 8 nearest gives; the sharp
// steep one and the one under lines keep their boards, less the corners they cannot tell.
TEST(ChessboardCorners, ReadingCodesWithWiderSeedsKeepsOnlyTrueLatticesAndTheNarrowReadingsBoards) {
    const struct {
        const char* name;
        std::size_t fewest;
    } photos[] = {
        {"coded_board_bits_fisheye_glare", 0},          {"coded_board_circles_glare_steep", 29},
        {"coded_board_circles_glare_rim", 0},           {"coded_board_bits_blurred_steep", 35},
        {"coded_board_circles_coarse_jpeg", 19},        {"coded_board_circles_steep_glare_sharp", 20},
        {"coded_board_circles_blurred_coarse_jpeg", 0}, {"coded_board_circles_steep_coarse_jpeg", 0},
        {"coded_board_circles_soft_coarse_jpeg", 0},    {"coded_board_clutter_lines_large_squares", 25}};
    for (const auto& photo : photos) {
        SCOPED_TRACE(photo.name);
        expectTrueBoard(photo.name, photo.fewest);
    }
}

// Rendered photos of boards with codes in their white squares, each with every corner: the RMS of
// the corners against the truth and the farthest corner within their bounds, a code's edges pulling
// none. A saddle window reaching the codes gave 0.034 px on the tilted circle codes, 0.091 on the
// large squares of text codes (0.33 at worst), 0.117 on the blurred circle codes, 0.052 on the disc
// codes beside glare, 0.211 on the small board under circle codes. Glyph strokes running into a
// square's edge, and thin dark frames inside the white squares (a stroke's far edge faces as the
// square's edge does), are not the square's own edge: fitted as one, they pulled the corners of
// the text codes to 0.404 px RMS (0.84 at worst) and those of the frames to 0.775 (1.49 at worst).
// Glyphs of thin strokes and rings darken the middle of a white square little, and were not seen as
// codes: the board under glyphs gave no corner (its coded reading's board refused as uncoded), and
// the rings' corners were refined as a plain board's, two pulled 1.05 px toward a ring.
// The same corners at one thread and at eight.
TEST(ChessboardCorners, CornersOfCodedBoardsAreRefinedOnTheirSquaresEdgesAlone) {
    const struct {
        const char* name;
        double rms, farthest;
    } photos[] = {
        {"coded_board_circles_tilted", 0.02, 0.1},  {"coded_board_text_large_squares", 0.03, 0.1},
        {"coded_board_circles_blurred", 0.07, 0.2}, {"coded_board_discs_glare", 0.035, 0.1},
        {"coded_board_circles_small", 0.16, 0.4},   {"coded_board_text_strokes_at_edges", 0.15, 0.6},
        {"coded_board_thin_frames", 0.55, 1.1},     {"coded_board_text_thin_strokes", 0.05, 0.15},
        {"coded_board_rings", 0.04, 0.15}};
    for (const auto& photo : photos) {
        SCOPED_TRACE(photo.name);
        const TrueBoardPhoto rendered = loadTrueBoardPhoto(photo.name);
        ASSERT_TRUE(rendered.columns > 0 && rendered.grey.width > 0) << photo.name;
        const altered_photo::Grey& grey = rendered.grey;
        std::vector<CornerPoint2> image, oneThread;
        std::vector<CornerPoint3> grid;
        std::string noBoard;
        omp_set_num_threads(1);
        detectChessboardCorners(grey.pixels.data(), grey.width, grey.width, grey.height, 0, oneThread, grid);
        omp_set_num_threads(8);
        detectChessboardCorners(grey.pixels.data(), grey.width, grey.width, grey.height, 0, image, grid,
                                nullptr, &noBoard);
        omp_set_num_threads(omp_get_num_procs());
        ASSERT_FALSE(image.empty()) << noBoard;
        ASSERT_EQ(image.size(), oneThread.size());
        for (std::size_t i = 0; i < image.size(); ++i)
            EXPECT_TRUE(image[i].x == oneThread[i].x && image[i].y == oneThread[i].y) << "corner " << i;
        double sum = 0;
        std::set<std::size_t> seen;
        for (std::size_t i = 0; i < image.size(); ++i) {
            const CornerPoint2& p = image[i];
            const std::size_t t = nearestTrueCorner(rendered.truth, p);
            EXPECT_TRUE(seen.insert(t).second) << "two corners at true corner " << t;
            const double off = std::hypot(rendered.truth[t].x - p.x, rendered.truth[t].y - p.y);
            EXPECT_LE(off, photo.farthest) << "corner " << i;
            sum += off * off;
        }
        EXPECT_LE(std::sqrt(sum / double(image.size())), photo.rms) << image.size() << " corners";
    }
}

// The refinement of a coded board's corners is no silent stretch: each corner's edge bands are up to
// 20 iterations of two lines' 64 columns of 17 samples, four bilinear greys each (over a million
// multiply-adds), so the calling thread calls the checkpoint at least every 16 of its corners, and
// once before them. A cancel there passes on as the one exception it is, with no
// call after it and the points as they were; without one the points are the same, bit for bit,
// with and without a checkpoint, at 1 and 2 threads.
TEST(ChessboardCorners, TheCodedRefinementCallsTheCheckpointEveryFewCornersAndACancelChangesNothing) {
    const TrueBoardPhoto rendered = loadTrueBoardPhoto("coded_board_text_large_squares");
    ASSERT_TRUE(rendered.columns > 0 && rendered.grey.width > 0);
    const altered_photo::Grey& grey = rendered.grey;
    std::vector<CornerPoint2> found;
    std::vector<CornerPoint3> grid;
    detectChessboardCorners(grey.pixels.data(), grey.width, grey.width, grey.height, 0, found, grid);
    ASSERT_GE(found.size(), std::size_t(40));
    std::map<std::pair<int, int>, std::size_t> places;
    for (std::size_t i = 0; i < grid.size(); ++i) {
        const int gx = int(std::lround(grid[i].x)), gy = int(std::lround(grid[i].y));
        places.emplace(std::make_pair((gx + gy) / 2, (gx - gy) / 2), i);
    }
    std::vector<CornerPoint2> plain = found;
    refineCodedCorners(grey.pixels.data(), grey.width, grey.width, grey.height, places, plain);
    for (const int threads : {1, 2}) {
        SCOPED_TRACE(threads);
        omp_set_num_threads(threads);
        std::vector<CornerPoint2> points = found;
        int calls = 0;
        refineCodedCorners(grey.pixels.data(), grey.width, grey.width, grey.height, places, points,
                           [&calls] { ++calls; });
        EXPECT_GE(calls, 1 + int(found.size()) / (16 * threads));
        for (std::size_t i = 0; i < points.size(); ++i)
            ASSERT_TRUE(points[i].x == plain[i].x && points[i].y == plain[i].y) << i;
        expectCancelsLeaveThePoints(
            found, {1, 2, (calls + 1) / 2, calls},
            [&](std::vector<CornerPoint2>& points, const std::function<void()>& checkpoint) {
                refineCodedCorners(grey.pixels.data(), grey.width, grey.width, grey.height, places, points,
                                   checkpoint);
            });
    }
    omp_set_num_threads(omp_get_num_procs());
}

// Rendered photos whose outcome hangs on two shortcuts being exact: a seed's cell is looked for
// among its 8 nearest candidates, found by their squared distances alone, and a corner one check
// moved is checked again where it moved to. Small squares of blurred circle codes (all 20 corners;
// 2 are lost where the check looks at the corner's old place) and large squares of text codes (60
// of 63; with one candidate fewer the board's grid grows from another seed). Each
// corner lies within a pixel of a true one, and the true corners at grid points (0, 0), (1, 1) and
// (1, -1) are those of the exact search's seed.
TEST(ChessboardCorners, BoardsGrowFromASeedsExactNearestCandidates) {
    const struct {
        const char* name;
        std::size_t fewest;
        std::size_t origin, along, across;  // true corners at grid (0, 0), (1, 1), (1, -1)
    } photos[] = {{"coded_board_circles_blurred", 20, 19, 15, 18},
                  {"coded_board_text_large_squares", 60, 4, 3, 11}};
    for (const auto& photo : photos) {
        SCOPED_TRACE(photo.name);
        const TrueBoardPhoto rendered = loadTrueBoardPhoto(photo.name);
        ASSERT_TRUE(rendered.columns > 0 && rendered.grey.width > 0) << photo.name;
        std::vector<CornerPoint2> image;
        std::vector<CornerPoint3> grid;
        std::string noBoard;
        detectChessboardCorners(rendered.grey.pixels.data(), rendered.grey.width, rendered.grey.width,
                                rendered.grey.height, 0, image, grid, nullptr, &noBoard);
        EXPECT_GE(image.size(), photo.fewest) << noBoard;
        std::map<std::pair<int, int>, std::size_t> trueAt;  // grid point -> true corner
        for (std::size_t i = 0; i < image.size(); ++i) {
            const std::size_t t = nearestTrueCorner(rendered.truth, image[i]);
            EXPECT_LE(std::hypot(rendered.truth[t].x - image[i].x, rendered.truth[t].y - image[i].y), 1.0)
                << "corner at " << image[i].x << ", " << image[i].y;
            trueAt[{int(std::lround(grid[i].x)), int(std::lround(grid[i].y))}] = t;
        }
        const auto at = [&](int x, int y) {
            const auto found = trueAt.find({x, y});
            return found == trueAt.end() ? rendered.truth.size() : found->second;
        };
        EXPECT_EQ(at(0, 0), photo.origin) << "true corner at grid (0, 0)";
        EXPECT_EQ(at(1, 1), photo.along) << "true corner at grid (1, 1)";
        EXPECT_EQ(at(1, -1), photo.across) << "true corner at grid (1, -1)";
    }
}

// A white disc of radius 5 px (a glare spot) over one inner corner, at VGA and at 1224 x 1024: the
// board is found with that one corner set aside, and every corner found is true. Before, the
// spoiled corner refused the whole board.
TEST(ChessboardCorners, AGlareSpotOverOneCornerSetsAsideThatCornerAlone) {
    Calibration large = camera640();
    large.width = 1224, large.height = 1024, large.fx = large.fy = 1100, large.cx = 610, large.cy = 515;
    const struct {
        Calibration camera;
        BoardPose pose;
        std::size_t spoiled;  // index of the true corner under the disc
    } photos[] = {{camera640(), poseAt(camera640(), 320, 240, 16, 0.3, -0.5, 0.4), 22},
                  {camera640(), poseAt(camera640(), 300, 250, 14, -0.6, 0.2, -1.2), 31},
                  {large, poseAt(large, 612, 512, 17, 0.4, 0.3, 0.2), 40}};
    for (const auto& photo : photos) {
        SCOPED_TRACE(std::to_string(photo.camera.width) + " spoiled " + std::to_string(photo.spoiled));
        Rendered board = render(photo.camera, {photo.pose});
        const CornerPoint2 centre = board.corners[photo.spoiled];
        for (int y = int(centre.y) - 6; y <= int(centre.y) + 6; ++y)
            for (int x = int(centre.x) - 6; x <= int(centre.x) + 6; ++x)
                if (std::hypot(x - centre.x, y - centre.y) <= 5.0)
                    board.pixels[std::size_t(y) * board.width + x] = 255;
        std::vector<CornerPoint2> image;
        std::vector<CornerPoint3> grid;
        std::string noBoard;
        std::vector<SetAsideCorner> setAside;
        detectChessboardCorners(board.pixels.data(), board.width, board.width, board.height, 10, image, grid,
                                nullptr, &noBoard, {}, &setAside);
        const Match m = match(image, board.corners, 54);
        // The corner missing is named, where the disc hides it, with why.
        EXPECT_EQ(setAside.size() + image.size(), 54u);
        for (const SetAsideCorner& c : setAside) {
            EXPECT_LT(std::hypot(c.image.x - centre.x, c.image.y - centre.y), 6.0);
            EXPECT_FALSE(c.why.empty());
        }
        EXPECT_EQ(m.elsewhere, 0);
        EXPECT_GE(m.errors.size(), 53u) << noBoard;
        EXPECT_EQ(m.errors.size(), image.size());
        if (!m.errors.empty()) {
            EXPECT_LT(*std::max_element(m.errors.begin(), m.errors.end()), 0.5);
        }
        // The corners kept take distinct places.
        std::set<std::pair<int, int>> places;
        for (const CornerPoint3& g : grid)
            places.insert({int(g.x), int(g.y)});
        EXPECT_EQ(places.size(), image.size());
    }
}

// Plain boards the photo's scales refuse, with grey blots beside some inner corners or highlights
// over them: where the photo reduced by half gives such a board, each corner kept is refined and
// checked on the photo, and lies on its true corner. Before, the reduced photo's corners were kept
// as they were, up to 2.4 px off beside a blot and 4.4 px under a highlight.
TEST(ChessboardCorners, APlainBoardOfThePhotoReducedByHalfKeepsOnlyCornersTrueOnThePhoto) {
    const struct {
        double depth, rx, ry, rz;
        bool highlight;         // else a grey blot
        double radius, offset;  // of the step
    } photos[] = {{10, 0.3, -0.5, 0.4, false, 0.08, 0.18}, {10, 0.5, 0.1, 0.8, true, 0.14, 0.18}};
    for (const auto& photo : photos) {
        SCOPED_TRACE(photo.highlight ? "highlights" : "blots");
        Rendered board =
            render(camera640(), {poseAt(camera640(), 320, 240, photo.depth, photo.rx, photo.ry, photo.rz)});
        const double step =
            std::hypot(board.corners[1].x - board.corners[0].x, board.corners[1].y - board.corners[0].y);
        for (std::size_t k = 3; k < board.corners.size(); k += photo.highlight ? 5 : 7) {
            const double a = 0.7 + 1.3 * double(k);
            const double cx = board.corners[k].x + photo.offset * step * std::cos(a),
                         cy = board.corners[k].y + photo.offset * step * std::sin(a);
            const double r = (photo.highlight ? 2.0 : 1.0) * photo.radius * step;
            for (int y = std::max(0, int(cy - 3 * r)); y <= std::min(board.height - 1, int(cy + 3 * r)); ++y)
                for (int x = std::max(0, int(cx - 3 * r)); x <= std::min(board.width - 1, int(cx + 3 * r));
                     ++x) {
                    unsigned char& p = board.pixels[std::size_t(y) * board.width + x];
                    const double d = std::hypot(x - cx, y - cy);
                    if (photo.highlight)
                        p = (unsigned char)std::min(255.0, p + 255 * std::exp(-d * d / (2 * r * r)));
                    else if (d <= r)
                        p = 90;
                }
        }
        std::vector<CornerPoint2> image;
        std::vector<CornerPoint3> grid;
        std::string noBoard;
        detectChessboardCorners(board.pixels.data(), board.width, board.width, board.height, 0, image, grid,
                                nullptr, &noBoard);
        const Match m = match(image, board.corners, 54);
        EXPECT_EQ(m.elsewhere, 0);
        for (const double e : m.errors)
            EXPECT_LT(e, 0.5);
        if (image.empty()) {
            EXPECT_FALSE(noBoard.empty());
        }
    }
}

// A lattice bent as a fisheye bends a board, seen in perspective: every corner lies within the
// tight allowance of its place as its row and column neighbours predict it, and one moved by a
// fifth of a step (as a point on a square's edge beside a glare spot) lies beyond, inside the
// board, on its outline and at its corner, while its neighbours, measured without it, stay within.
TEST(ChessboardCorners, ACornerOffTheLatticeOfItsNeighboursIsMeasuredSo) {
    std::vector<CornerPoint2> points;
    std::vector<CornerPoint3> grid;
    for (int v = 0; v < 6; ++v)
        for (int u = 0; u < 4; ++u) {
            // Perspective, then a radial squeeze about the image centre.
            const double w = 1.0 + 0.04 * u + 0.02 * v;
            double x = (60.0 * u - 90) / w, y = (55.0 * v - 140) / w;
            const double r2 = (x * x + y * y) / (300.0 * 300.0);
            x *= 1 - 0.25 * r2, y *= 1 - 0.25 * r2;
            points.push_back({320 + x, 360 + y});
            grid.push_back({double(u + v), double(u - v), 0.0});
        }
    const std::vector<double> clean = latticeResiduals(points, grid);
    for (std::size_t i = 0; i < points.size(); ++i) {
        const int u = int(i % 4), v = int(i / 4);
        const int sides = (u > 0) + (u < 3) + (v > 0) + (v < 5);
        EXPECT_LE(clean[i], latticeAllowance(sides).tight) << "place " << u << "," << v;
    }
    for (const std::size_t moved : {std::size_t(9), std::size_t(8), std::size_t(0)}) {
        SCOPED_TRACE("moved " + std::to_string(moved));
        std::vector<CornerPoint2> off = points;
        off[moved].y += 0.2 * 55 / 1.1;
        const int u = int(moved % 4), v = int(moved / 4);
        const int sides = (u > 0) + (u < 3) + (v > 0) + (v < 5);
        EXPECT_GT(latticeResiduals(off, grid)[moved], latticeAllowance(sides).tight);
        std::vector<char> ignored(points.size(), 0);
        ignored[moved] = 1;
        const std::vector<double> without = latticeResiduals(off, grid, &ignored);
        for (std::size_t i = 0; i < points.size(); ++i)
            if (i != moved) {
                EXPECT_LE(without[i], latticeAllowance(0).loose) << "corner " << i;
            }
    }
    // A symmetric X-junction is point-symmetric; beside a white disc it is not.
    Rendered board = render(camera640(), {poseAt(camera640(), 320, 240, 16, 0.0, 0.0, 0.0)});
    std::vector<float> image(board.pixels.begin(), board.pixels.end());
    const CornerPoint2 c = board.corners[22];
    EXPECT_LE(pointAsymmetry(image.data(), board.width, board.height, c, 5), kLatticeAsymmetry);
    for (int y = int(c.y) - 6; y <= int(c.y) + 6; ++y)
        for (int x = int(c.x) - 6; x <= int(c.x) + 6; ++x)
            if (std::hypot(x - c.x, y - c.y) <= 5.0)
                image[std::size_t(y) * board.width + x] = 255;
    EXPECT_GT(pointAsymmetry(image.data(), board.width, board.height, {c.x, c.y - 7}, 5), kLatticeAsymmetry);
}

// A photo without a board (clutter, shading and noise) gives no corner at all, and the outputs
// stay as the caller passed them; so does a lone junction.
TEST(ChessboardCorners, APhotoWithoutABoardGivesNoCorners) {
    const Calibration camera = camera640();
    Rendered photo = render(camera, {});
    for (int y = 0; y < photo.height; ++y)
        for (int x = 0; x < photo.width; ++x) {
            unsigned char& p = photo.pixels[std::size_t(y) * photo.width + x];
            const double disc =
                std::hypot(x - 200.0, y - 150.0) < 60 || std::hypot(x - 450.0, y - 330.0) < 35;
            p = (unsigned char)std::clamp(int(p) - 40 + x / 8 - (disc ? 60 : 0), 0, 255);
        }
    paintJunction(photo, 320, 240, 7);
    paintJunction(photo, 100, 400, 5);
    std::vector<CornerPoint2> image;
    std::vector<CornerPoint3> grid;
    detectChessboardCorners(photo.pixels.data(), photo.width, photo.width, photo.height, 10, image, grid);
    EXPECT_TRUE(image.empty()) << image.size() << " corners";
    EXPECT_TRUE(grid.empty());
}

// The test project's photos of an endless board through a strong barrel distortion that folds
// over towards the image corners: the lattice frays out at the fold, and is still taken, every
// corner once.
TEST(ChessboardCorners, AnEndlessBoardFrayingAtAFoldOfTheDistortionIsTaken) {
    SynthesisParameters parameters;
    parameters.fx = parameters.fy = 400.0;
    parameters.k1 = -0.1;
    parameters.cellSize = 40.0;
    parameters.blur = 2.0;
    const int width = 1746, height = 1163;
    seedRandom15(1);
    std::vector<std::vector<CornerPoint2>> images;
    std::vector<std::vector<CornerPoint3>> grids;
    for (int photo = 0; photo < 3; ++photo) {
        SCOPED_TRACE(photo);
        std::vector<unsigned char> pixels(std::size_t(width) * height);
        ASSERT_TRUE(synthesizeChessboardImage(pixels.data(), width, width, height, parameters));
        images.emplace_back();
        grids.emplace_back();
        detectChessboardCorners(pixels.data(), width, width, height, 10, images.back(), grids.back());
        EXPECT_GT(images.back().size(), 200u);
        std::set<std::pair<int, int>> places;
        for (const CornerPoint3& g : grids.back())
            places.insert({int(g.x), int(g.y)});
        EXPECT_EQ(places.size(), grids.back().size());
    }
    // The corners out towards the fold still give the camera back.
    CalibrationOptions options;
    options.width = width;
    options.height = height;
    CalibrationSolver solver(3, options);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(solver.setPhoto(i, images[std::size_t(i)], grids[std::size_t(i)]));
    ASSERT_TRUE(solver.solve());
    EXPECT_NEAR(solver.calibration().fx, 400.0, 4.0);
    EXPECT_NEAR(solver.calibration().k1, -0.1, 0.01);
}

// Lattices that are no whole board: holes the lattice around cannot tell (corner to corner, beside a
// lost place, in a board too small for one, more than one in kCornersPerHole places), two pieces, a
// place twice, too few rows or a lone corner; a board the image cuts off, with a corner of its
// outline lost, or with lone holes (spoiled corners set aside), is whole.
TEST(ChessboardCorners, ALatticeWithAHoleOrInPiecesIsNoWholeBoard) {
    struct Place {
        int u, v;
    };
    const auto lattice = [](const std::vector<Place>& places) {
        std::vector<CornerCandidate> candidates;
        for (const Place& p : places) {
            CornerCandidate c;
            c.gridX = p.u + p.v;
            c.gridY = p.u - p.v;
            c.state = 1;
            candidates.push_back(c);
        }
        return candidates;
    };
    const auto rectangle = [](int columns, int rows) {
        std::vector<Place> places;
        for (int v = 0; v < rows; ++v)
            for (int u = 0; u < columns; ++u)
                places.push_back({u - 2, v - 1});
        return places;
    };
    // Places of a 9 x 6 board (u from -2, v from -1) by their index u + 2 + 9 (v + 1), highest first.
    const auto without = [](std::vector<Place> places, std::vector<std::size_t> indices) {
        std::sort(indices.rbegin(), indices.rend());
        for (const std::size_t index : indices)
            places.erase(places.begin() + std::ptrdiff_t(index));
        return places;
    };
    // Rows of different lengths, as where the image cuts a turned board off.
    std::vector<Place> cutOff;
    for (int v = 0; v < 8; ++v)
        for (int u = std::abs(v - 3); u < 12 - std::abs(v - 4); ++u)
            cutOff.push_back({u, v});
    std::vector<Place> apart = rectangle(9, 6);
    apart.push_back({6, 6});  // beyond an empty row
    std::vector<Place> doubled = rectangle(3, 3);
    doubled.push_back(doubled.front());
    const struct {
        const char* name;
        std::vector<Place> places;
        bool whole;
    } cases[] = {
        {"9 x 6", rectangle(9, 6), true},
        {"3 x 3", rectangle(3, 3), true},
        {"cut off", cutOff, true},
        {"a corner of the outline lost", without(rectangle(9, 6), {0}), true},
        {"a place of the edge lost", without(rectangle(9, 6), {4}), true},
        {"a hole", without(rectangle(9, 6), {20}), true},
        {"four lone holes", without(rectangle(9, 6), {11, 15, 38, 42}), true},
        {"five lone holes, one in fewer than 12 places", without(rectangle(9, 6), {11, 13, 15, 38, 42}),
         false},
        {"two holes corner to corner", without(rectangle(9, 6), {20, 30}), false},
        {"a hole beside a lost corner of the outline", without(rectangle(9, 6), {10, 0}), false},
        {"the middle of 3 x 3", without(rectangle(3, 3), {4}), false},
        {"the middle of 5 x 5 (one in 24)", without(rectangle(5, 5), {12}), true},
        {"two pieces", apart, false},
        {"a place twice", doubled, false},
        {"3 x 2", rectangle(3, 2), false},
        {"one corner", {{0, 0}}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isWholeBoard(lattice(c.places)), c.whole) << c.name;
}

// A board piece refused for corners missing where the lattice cannot tell their places says so:
// two corners lost corner to corner inside a rendered board. Before, that refusal gave no reason,
// and the photo's line read "no chessboard found: " with nothing after it.
TEST(ChessboardCorners, ABoardPieceRefusedForMissingCornersSaysWhy) {
    const Calibration camera = camera640();
    const Rendered board = render(camera, {poseAt(camera, 320, 240, 16, 0.2, -0.3, 0.1)});
    const std::vector<float> image(board.pixels.begin(), board.pixels.end());
    std::vector<CornerCandidate> candidates;
    std::vector<BoardCorner> corners;
    for (std::size_t k = 0; k < 54; ++k) {
        const int u = int(k % 9), v = int(k / 9);
        CornerCandidate c;
        c.x = board.corners[k].x, c.y = board.corners[k].y, c.response = 1.0;
        candidates.push_back(c);
        corners.push_back({u, v, k});
    }
    std::string why;
    EXPECT_EQ(checkBoardPiece(corners, candidates, image.data(), board.width, board.height, &why).size(),
              54u);
    // Lost corner to corner at (3, 2) and (4, 3).
    std::vector<BoardCorner> holed;
    for (const BoardCorner& c : corners)
        if (!((c.u == 3 && c.v == 2) || (c.u == 4 && c.v == 3)))
            holed.push_back(c);
    why.clear();
    EXPECT_TRUE(checkBoardPiece(holed, candidates, image.data(), board.width, board.height, &why).empty());
    EXPECT_EQ(why,
              "corners are missing inside the board where the lattice around them cannot tell their places");
}

TEST(ChessboardCorners, ASecondBoardFarOffStaysUnassigned) {
    const Calibration camera = camera640();
    const Rendered boards = render(
        camera, {poseAt(camera, 300, 230, 22, 0.2, 0.1, 0.1), poseAt(camera, 560, 80, 60, 0.0, 0.3, 0.7)});
    std::vector<CornerPoint2> image;
    std::vector<CornerPoint3> grid;
    detectChessboardCorners(boards.pixels.data(), boards.width, boards.width, boards.height, 10, image, grid);
    const Match m = match(image, boards.corners, 54);
    EXPECT_TRUE(m.eachOnce);
    EXPECT_EQ(image.size(), 54u);
}

TEST(ChessboardCorners, RefinementIsTheSameAtAnyThreadCountAndStaysInsideTheImage) {
    const Calibration camera = camera640();
    // The board reaches the image edge: with border 0 the corners there keep their positions
    // rather than read outside (the address sanitizer watches the reads).
    const Rendered board = render(camera, {poseAt(camera, 330, 250, 9, 0.1, -0.2, 0.05)});
    std::vector<std::vector<CornerPoint2>> results;
    for (int threads : {1, 8}) {
        omp_set_num_threads(threads);
        std::vector<CornerPoint2> image;
        std::vector<CornerPoint3> grid;
        detectChessboardCorners(board.pixels.data(), board.width, board.width, board.height, 0, image, grid);
        results.push_back(image);
    }
    omp_set_num_threads(omp_get_num_procs());
    ASSERT_FALSE(results[0].empty());
    ASSERT_EQ(results[0].size(), results[1].size());
    for (std::size_t i = 0; i < results[0].size(); ++i) {
        EXPECT_EQ(results[0][i].x, results[1][i].x);
        EXPECT_EQ(results[0][i].y, results[1][i].y);
    }
}

// A board of more corners than a refinement block: both refinements call the checkpoint between
// blocks, and what it throws passes on, leaving the points as they were, so a cancel is heard
// within the refinement of thousands of corners. The corners come out the same, bit for bit, with
// and without one and at 1 and 4 threads.
TEST(ChessboardCorners, ABoardOfManyCornersIsRefinedInBlocksTheSameAtAnyThreadCount) {
    const SyntheticBoard board = syntheticBoard(480, 360, 700.0, 13.0, 1.0, 5);
    const int width = board.width, height = board.height;
    const std::vector<unsigned char>& pixels = board.pixels;
    std::vector<CornerPoint2> found = board.found;
    ASSERT_GT(found.size(), std::size_t(2 * kRefineBlock));
    found.resize(std::size_t(2 * kRefineBlock + 1));  // three blocks, the last of one corner
    const std::vector<int> windows(found.size(), 5);
    std::vector<std::vector<CornerPoint2>> results;
    for (const int threads : {1, 4}) {
        omp_set_num_threads(threads);
        for (const bool checked : {false, true}) {
            int calls = 0;
            const std::function<void()> checkpoint = [&calls] { ++calls; };
            std::vector<float> image(pixels.begin(), pixels.end());
            std::vector<CornerPoint2> points = found;
            refineCorners(image.data(), width, height, points, checked ? checkpoint : nullptr);
            EXPECT_EQ(calls, checked ? int((points.size() - 1) / kRefineBlock) : 0);
            refineSaddles(pixels.data(), width, width, height, windows, points, 1.0, nullptr,
                          checked ? checkpoint : nullptr);
            EXPECT_EQ(calls, checked ? 2 * int((points.size() - 1) / kRefineBlock) : 0);
            results.push_back(points);
        }
    }
    omp_set_num_threads(omp_get_num_procs());
    for (std::size_t r = 1; r < results.size(); ++r)
        for (std::size_t i = 0; i < found.size(); ++i)
            ASSERT_TRUE(results[r][i].x == results[0][i].x && results[r][i].y == results[0][i].y)
                << r << " " << i;
    // A cancel between the blocks leaves the points as they were, those of the blocks before too.
    std::vector<CornerPoint2> points = found;
    EXPECT_THROW(refineSaddles(pixels.data(), width, width, height, windows, points, 1.0, nullptr,
                               [] { throw std::runtime_error("cancelled"); }),
                 std::runtime_error);
    std::vector<float> image(pixels.begin(), pixels.end());
    EXPECT_THROW(
        refineCorners(image.data(), width, height, points, [] { throw std::runtime_error("cancelled"); }),
        std::runtime_error);
    for (std::size_t i = 0; i < found.size(); ++i)
        ASSERT_TRUE(points[i].x == found[i].x && points[i].y == found[i].y) << i;
}

// A corner of a board's last row seen edge-on (as in a steep or curled view): below the corner the
// row's squares are only a few pixels tall before the white margin, whose edge runs parallel to the
// corner's own. The saddle refinement's usual window reaches both and, whatever the start, must
// still end on the saddle, not between the two edges. Squares area-sampled, then lightly blurred.
TEST(ChessboardCorners, TheSaddleRefinementKeepsToTheCornerBesideAThinLastRow) {
    const int width = 80, height = 64;
    const double cornerX = 40.3, cornerY = 30.6;
    std::vector<double> area(std::size_t(width) * height);
    for (const double row : {6.0, 9.0, 12.0}) {  // the last row's height, pixels
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                double sum = 0.0;
                for (int j = 0; j < 8; ++j)
                    for (int i = 0; i < 8; ++i) {
                        const double px = x - 0.5 + (i + 0.5) / 8, py = y - 0.5 + (j + 0.5) / 8;
                        const bool right = px > cornerX;
                        const bool white = py < cornerY ? right : py < cornerY + row ? !right : true;
                        sum += white ? 230.0 : 25.0;
                    }
                area[std::size_t(y) * width + x] = sum / 64;
            }
        // Twice the binomial [1 2 1] / 4 along rows and columns: symmetric, so the edges stay put.
        for (int pass = 0; pass < 4; ++pass) {
            std::vector<double> next = area;
            const bool alongRows = pass % 2 == 0;
            for (int y = 1; y < height - 1; ++y)
                for (int x = 1; x < width - 1; ++x) {
                    const std::size_t k = std::size_t(y) * width + x,
                                      step = alongRows ? 1 : std::size_t(width);
                    next[k] = 0.25 * area[k - step] + 0.5 * area[k] + 0.25 * area[k + step];
                }
            area = std::move(next);
        }
        std::vector<unsigned char> pixels(area.size());
        for (std::size_t k = 0; k < area.size(); ++k)
            pixels[k] = static_cast<unsigned char>(std::lround(area[k]));
        for (const CornerPoint2 start :
             {CornerPoint2{41.0, 32.0}, CornerPoint2{cornerX, cornerY + row / 2}, CornerPoint2{39.5, 29.5}}) {
            std::vector<CornerPoint2> points{start};
            refineSaddles(pixels.data(), width, width, height, {kMostSaddleWindow}, points);
            EXPECT_LT(std::hypot(points[0].x - cornerX, points[0].y - cornerY), 0.25)
                << "last row " << row << " px, from (" << start.x << ", " << start.y << "): at ("
                << points[0].x << ", " << points[0].y << ")";
        }
    }
}

// Detection and fit together: rendered boards of a known camera give the camera back.
TEST(ChessboardCorners, CornersOfRenderedBoardsCalibrateTheirCamera) {
    const Calibration camera = camera640();
    std::vector<Rendered> photos;
    for (int i = 0; i < 12; ++i) {
        // The board covers the image centre, where the lattice starts, tilted up to 40 degrees.
        const double u = 320 + 50 * std::sin(1.7 * i), v = 240 + 40 * std::cos(2.3 * i);
        const double tilt = 0.7 * std::sin(0.8 * i + 0.4);
        photos.push_back(render(camera, {poseAt(camera, u, v, 9.5 + i % 3, tilt,
                                                0.7 * std::cos(1.1 * i) * 0.8, 0.3 * std::sin(2.1 * i))}));
    }
    // As the calibrate command does, photos without four corners are left out (a seed whose
    // neighbours are foreshortened beyond the lattice test by the strongest tilts gives none).
    std::vector<std::vector<CornerPoint2>> images;
    std::vector<std::vector<CornerPoint3>> grids;
    for (const Rendered& photo : photos) {
        std::vector<CornerPoint2> image;
        std::vector<CornerPoint3> grid;
        detectChessboardCorners(photo.pixels.data(), 640, 640, 480, 10, image, grid);
        if (image.size() >= 4) {
            // Only inner corners; the steepest views lose a few to the lattice's length test.
            EXPECT_EQ(match(image, photo.corners, 54).elsewhere, 0);
            EXPECT_GE(image.size(), 48u);
            images.push_back(image);
            grids.push_back(grid);
        }
    }
    ASSERT_GE(images.size(), 10u);
    CalibrationOptions options;
    options.width = 640;
    options.height = 480;
    CalibrationSolver solver(int(images.size()), options);
    for (std::size_t i = 0; i < images.size(); ++i)
        ASSERT_TRUE(solver.setPhoto(int(i), images[i], grids[i]));
    ASSERT_TRUE(solver.solve());
    const Calibration fit = solver.calibration();
    std::cout << "fx " << fit.fx << " fy " << fit.fy << " cx " << fit.cx << " cy " << fit.cy << " k1 "
              << fit.k1 << " k2 " << fit.k2 << " k3 " << fit.k3 << std::endl;
    EXPECT_NEAR(fit.fx, camera.fx, camera.fx * 0.002);
    EXPECT_NEAR(fit.fy, camera.fy, camera.fy * 0.002);
    EXPECT_NEAR(fit.cx, camera.cx, 1.0);
    EXPECT_NEAR(fit.cy, camera.cy, 1.0);
    const ImagePoint corner(0.0, 0.0);
    // The distortion's displacement at the image corner, as far out as the boards reach.
    const ImagePoint fitted = fit.undistortPoint(corner), truth = camera.undistortPoint(corner);
    EXPECT_NEAR(std::hypot(fitted.u, fitted.v), std::hypot(truth.u, truth.v), 0.3);
}

// Only a point where four squares meet passes the four-arc check: not a point beside it, a
// corner of the board's outline, an edge, a blob or a code inside a square.
TEST(ChessboardCorners, OnlyAPointWhereFourSquaresMeetIsAFourArcSaddle) {
    const int size = 61;
    const double cx = 30.3, cy = 29.6, deg = M_PI / 180.0;
    // Dark (30) or light (230) at each point, averaged over 4 x 4 samples a pixel.
    using Pattern = std::function<bool(double, double)>;
    auto across = [](double a, double x, double y) { return -std::sin(a) * x + std::cos(a) * y > 0; };
    const Pattern square = [&](double x, double y) { return across(0, x, y) != across(90 * deg, x, y); };
    const Pattern steep = [&](double x, double y) {
        return across(10 * deg, x, y) != across(65 * deg, x, y);
    };
    const Pattern outline = [](double x, double y) { return x > 0 && y > 0; };
    const Pattern edge = [](double, double y) { return y > 0; };
    const Pattern blob = [](double x, double y) { return x * x + y * y < 6.0; };
    const Pattern code = [](double x, double y) {
        const int i = int(std::floor(x / 2.5)) + 8, j = int(std::floor(y / 2.5)) + 8;
        return i >= 4 && j >= 4 && i < 12 && j < 12 && ((i * 7 + j * 13) % 5) < 2;
    };
    const Pattern flat = [](double, double) { return false; };
    const struct {
        const char* what;
        const Pattern& pattern;
        double dx, dy, radius;
        bool saddle;
    } cases[] = {
        {"four squares", square, 0, 0, 6, true},
        {"four squares seen steeply", steep, 0, 0, 6, true},
        {"half a pixel beside the corner", square, 0.4, -0.3, 6, true},
        {"three pixels beside the corner", square, 2.1, 2.1, 6, false},
        {"on the edge between two corners", square, 4.0, 0.0, 3, false},
        {"a corner of the outline", outline, 0, 0, 6, false},
        {"an edge", edge, 0, 0, 6, false},
        {"a blob", blob, 0, 0, 6, false},
        {"a code", code, 0, 0, 6, false},
        {"no contrast", flat, 0, 0, 6, false},
        {"a circle beyond the image", edge, 0, 0, 40, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<float> image(std::size_t(size) * size);
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x) {
                float sum = 0;
                for (int j = 0; j < 4; ++j)
                    for (int i = 0; i < 4; ++i)
                        sum +=
                            c.pattern(x - 0.375 + 0.25 * i - cx, y - 0.375 + 0.25 * j - cy) ? 30.0f : 230.0f;
                image[std::size_t(y) * size + x] = sum / 16;
            }
        EXPECT_EQ(isFourArcSaddle(image.data(), size, size, {cx + c.dx, cy + c.dy}, c.radius), c.saddle);
    }
}

}  // namespace
}  // namespace lens
