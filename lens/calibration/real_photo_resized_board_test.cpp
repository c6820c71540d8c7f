// The shared fisheye chessboard photos (640 x 720, 4 x 6 inner corners) enlarged, blurred and with
// codes drawn into their white squares, in memory: each copy gives the board's true inner corners
// or no board, and the enlarged sets calibrate as the photos do, scaled.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "foundation/image_properties.h"
#include "foundation/imageio/image_format.h"
#include "foundation/imageio/image_io.h"
#include "foundation/startup/test_paths.h"
#include "lens/calibration/altered_photo_test_util.h"
#include "lens/calibration/calibration_solver.h"
#include "lens/calibration/chessboard_corners.h"

namespace lens {
namespace {

using namespace altered_photo;

constexpr int kBorder = 10;  // the calibrate command's default frame border

struct Board {
    std::vector<CornerPoint2> image;
    std::vector<CornerPoint3> grid;
    std::string noBoard;
};

Board detect(const Grey& grey) {
    Board board;
    detectChessboardCorners(grey.pixels.data(), grey.width, grey.width, grey.height, kBorder, board.image,
                            board.grid, nullptr, &board.noBoard);
    return board;
}

std::vector<std::string> sharedPhotos() {
    std::vector<std::string> paths;
    for (int i = 1; i <= 25; i += 2) {
        char name[32];
        std::snprintf(name, sizeof name, "/fisheye%02d.jpg", i);
        paths.push_back(std::string(LUMAK_SHARED_DATA) + "/fisheye-chessboard" + name);
    }
    paths.push_back(std::string(LUMAK_SHARED_DATA) + "/fisheye-chessboard-edge/fisheye26.jpg");
    return paths;
}

using Place = std::pair<int, int>;

Place placeOf(const CornerPoint3& g) {
    const int gx = int(std::lround(g.x)), gy = int(std::lround(g.y));
    return {(gx + gy) / 2, (gx - gy) / 2};
}

// A copy with a code in every white square between four corners of the board: a black ring
// holding 4 x 4 black and white cells, over the middle 64 % of the square, as marker boards carry.
Grey withCodes(const Grey& in, const Board& board) {
    Grey out = in;
    std::map<Place, CornerPoint2> at;
    for (std::size_t i = 0; i < board.image.size(); ++i)
        at[placeOf(board.grid[i])] = board.image[i];
    unsigned bits = 0x9e3779b9u;
    for (const auto& [place, p00] : at) {
        const auto p10 = at.find({place.first + 1, place.second}),
                   p01 = at.find({place.first, place.second + 1}),
                   p11 = at.find({place.first + 1, place.second + 1});
        if (p10 == at.end() || p01 == at.end() || p11 == at.end())
            continue;
        auto map = [&](double a, double b) {
            return CornerPoint2{(1 - a) * (1 - b) * p00.x + a * (1 - b) * p10->second.x +
                                    (1 - a) * b * p01->second.x + a * b * p11->second.x,
                                (1 - a) * (1 - b) * p00.y + a * (1 - b) * p10->second.y +
                                    (1 - a) * b * p01->second.y + a * b * p11->second.y};
        };
        const CornerPoint2 centre = map(0.5, 0.5);
        const double white = in.at(int(std::lround(centre.x)), int(std::lround(centre.y)));
        if (white < 128)
            continue;
        const double span = std::hypot(p11->second.x - p00.x, p11->second.y - p00.y);
        const double step = 0.25 / std::max(span, 1.0);
        std::vector<char> dark(36);
        for (int m = 0; m < 36; ++m) {
            const int r = m / 6, c = m % 6;
            bits = bits * 1664525u + 1013904223u;
            dark[std::size_t(m)] = r == 0 || c == 0 || r == 5 || c == 5 || (bits >> 16) % 2;
        }
        for (double b = 0.18; b < 0.82; b += step)
            for (double a = 0.18; a < 0.82; a += step) {
                const int c = std::min(5, int((a - 0.18) / 0.64 * 6)),
                          r = std::min(5, int((b - 0.18) / 0.64 * 6));
                if (!dark[std::size_t(r * 6 + c)])
                    continue;
                const CornerPoint2 p = map(a, b);
                const int x = int(std::lround(p.x)), y = int(std::lround(p.y));
                if (x >= 0 && y >= 0 && x < out.width && y < out.height)
                    out.pixels[std::size_t(y) * out.width + x] = 30;
            }
    }
    return out;
}

// How the corners of a copy lie against the true ones (`truth`, in the copy's pixels): how many lie
// farther than `within` from every true corner, the largest distance, and whether each is a
// distinct true corner on a whole 4 x 6 block.
struct Against {
    int off = 0;
    double largest = 0;
    bool whole = false;
    bool distinct = false;  // no true corner twice
    // Distinct, with at most one true corner in kCornersPerHole missing (spoiled corners set aside).
    bool board = false;
};

Against against(const Board& found, const std::vector<CornerPoint2>& truth, double within) {
    Against a;
    std::set<std::size_t> matched;
    for (const CornerPoint2& p : found.image) {
        double nearest = std::numeric_limits<double>::max();
        std::size_t which = 0;
        for (std::size_t t = 0; t < truth.size(); ++t) {
            const double d = std::hypot(truth[t].x - p.x, truth[t].y - p.y);
            if (d < nearest)
                nearest = d, which = t;
        }
        a.off += nearest > within;
        a.largest = std::max(a.largest, nearest);
        matched.insert(which);
    }
    a.distinct = matched.size() == found.image.size();
    a.whole = a.distinct && found.image.size() == truth.size();
    a.board = a.distinct && !found.image.empty() &&
              found.image.size() + truth.size() / kCornersPerHole >= truth.size();
    return a;
}

struct Fit {
    bool solved = false;
    double rms = 0, cx = 0, cy = 0;
};

Fit calibrate(const std::vector<Board>& boards, int width, int height) {
    CalibrationOptions options;
    options.width = width;
    options.height = height;
    options.type = Calibration::Fisheye;
    CalibrationSolver solver(int(boards.size()), options);
    for (std::size_t i = 0; i < boards.size(); ++i)
        solver.setPhoto(int(i), boards[i].image, boards[i].grid);
    Fit fit;
    fit.solved = solver.solve();
    fit.rms = solver.rms();
    fit.cx = solver.calibration().cx;
    fit.cy = solver.calibration().cy;
    return fit;
}

class RealPhotoAlteredBoards : public testing::Test {
protected:
    void SetUp() override {
        for (const std::string& path : sharedPhotos()) {
            if (!std::filesystem::exists(path))
                GTEST_SKIP() << "no fisheye chessboard photos in " << LUMAK_SHARED_DATA;
            photos_.push_back(loadGrey(path));
            ASSERT_GT(photos_.back().width, 0) << path;
            boards_.push_back(detect(photos_.back()));
            ASSERT_EQ(boards_.back().image.size(), 24u) << path;
        }
    }
    std::vector<Grey> photos_;
    std::vector<Board> boards_;  // of the photos as they are, which the fisheye tests hold true
};

// Enlarged 1.6 (1024 wide), 2, 3 and 4 times: every corner within 0.6 px of the true corner, scaled
// (or no board), and the fit within 1.5 x the scale x the photos' own RMS, its centre within 3 px of
// theirs scaled. Before, from 1000 px wide the first refinement moved corners by up to 7 px into a
// square, and soft copies scattered their corners by pixels.
TEST_F(RealPhotoAlteredBoards, EnlargedCopiesGiveTheTrueCornersAndCalibrateAsThePhotos) {
    const Fit original = calibrate(boards_, photos_[0].width, photos_[0].height);
    ASSERT_TRUE(original.solved);
    std::cout << "photos as they are: rms " << original.rms << " px, centre (" << original.cx << ", "
              << original.cy << ")" << std::endl;
    struct Copy {
        double scale;
        Resampling kind;
    };
    const Copy copies[] = {{1.6, Resampling::Cubic},
                           {2.0, Resampling::Linear},
                           {3.0, Resampling::Cubic},
                           {4.0, Resampling::Cubic},
                           {4.0, Resampling::Linear}};
    for (const Copy& copy : copies) {
        SCOPED_TRACE("x" + std::to_string(copy.scale) +
                     (copy.kind == Resampling::Cubic ? " cubic" : " linear"));
        std::vector<Board> boards;
        std::vector<double> errors;
        int off = 0, refused = 0;
        double largest = 0;
        int width = 0, height = 0;
        // Soft copies blur each corner as much as they enlarge it.
        const double within = std::max(1.0, 0.6 * copy.scale);
        for (std::size_t i = 0; i < photos_.size(); ++i) {
            const Grey big = enlarged(photos_[i], copy.scale, copy.kind);
            width = big.width, height = big.height;
            const Board found = detect(big);
            std::vector<CornerPoint2> truth;
            for (const CornerPoint2& p : boards_[i].image)
                truth.push_back(scaled(p, copy.scale));
            const Against a = against(found, truth, within);
            off += a.off;
            largest = std::max(largest, a.largest);
            if (found.image.empty()) {
                ++refused;
                EXPECT_FALSE(found.noBoard.empty());
                continue;
            }
            EXPECT_TRUE(a.board) << "photo " << i << ": " << found.image.size() << " corners";
            EXPECT_EQ(a.off, 0) << "photo " << i << ": largest distance " << a.largest;
            boards.push_back(found);
        }
        const Fit fit = calibrate(boards, width, height);
        std::cout << "x" << copy.scale << (copy.kind == Resampling::Cubic ? " cubic" : " linear") << ": "
                  << off << " corners off by more than " << within << " px (largest " << largest << "), "
                  << refused << " refused; rms " << fit.rms << " px, centre (" << fit.cx << ", " << fit.cy
                  << ")" << (fit.solved ? "" : " (failed)") << std::endl;
        EXPECT_LE(refused, 2);
        EXPECT_TRUE(fit.solved);
        EXPECT_LT(fit.rms, 1.5 * copy.scale * original.rms);
        const CornerPoint2 centre = scaled({original.cx, original.cy}, copy.scale);
        EXPECT_NEAR(fit.cx, centre.x, 3.0);
        EXPECT_NEAR(fit.cy, centre.y, 3.0);
    }
}

// The hard photo and two others blurred by sigma 3: only inner corners, each within 3 px of its true
// corner (the blur bends a fisheye's corners by up to 2.5 px), or no board. Before, the blurred edge photo
// gave corners of black squares against the margin.
TEST_F(RealPhotoAlteredBoards, BlurredCopiesGiveOnlyInnerCornersOrNoBoard) {
    for (const std::size_t i : {photos_.size() - 1, std::size_t(0), std::size_t(6)}) {
        SCOPED_TRACE("photo " + std::to_string(i));
        const Board found = detect(blurred(photos_[i], 3.0f));
        const Against a = against(found, boards_[i].image, 3.0);
        std::cout << "photo " << i << " blurred: " << found.image.size() << " corners, " << a.off
                  << " off by more than 3 px (largest " << a.largest << ")"
                  << (found.image.empty() ? " (" + found.noBoard + ")" : std::string()) << std::endl;
        EXPECT_EQ(a.off, 0);
        EXPECT_TRUE(a.distinct);
        if (found.image.empty()) {
            EXPECT_FALSE(found.noBoard.empty());
        }
    }
}

// Codes drawn into the white squares, on the photos and on copies 1.6 and 2 times their size: only true
// corners, within 1 px of the truth (1.2 px on the copies twice the size), or no board. Before, larger
// copies gave points on the codes, beside missing true corners. The codes spoil the corners' pixels
// that the board's checks and refinements read: a white square's middle, sampled for its colour, is
// a code's; the smoothing that finds the corners of the smaller squares blurs their codes into
// them; the codes' junctions outdo the corners in the fine response; and the refinement's window
// reaches the code's edges; on the larger copies the corners of the codes' rings lie nearer a
// corner than its neighbours, so a cell of four corners is looked for among more of its nearest;
// and towards the fisheye's rim true corners miss the local plane of their neighbours by more than
// twice their neighbours' median miss. The photos give 14 boards of 14, the larger copies 13 and
// 11, where OpenCV's two detectors find 13 at each scale (before, 7, 1 and 1; with the nearest
// eight alone, 13, 11 and 10; with twice the median miss allowed, 14, 12 and 11; with only the
// corners the wider allowance alone admits held to the symmetry and highlight, 14, 13 and 12).
TEST_F(RealPhotoAlteredBoards, CodesInTheWhiteSquaresGiveOnlyTrueCornersOrNoBoard) {
    const struct {
        double scale;
        double within;  // px
        int boards;     // the fewest found
    } copies[] = {{1.0, 1.0, 14}, {1.6, 1.0, 13}, {2.0, 1.2, 11}};
    for (const auto& [scale, within, least] : copies) {
        int off = 0, refused = 0, found24 = 0;
        std::map<std::string, int> reasons;
        double largest = 0;
        for (std::size_t i = 0; i < photos_.size(); ++i) {
            SCOPED_TRACE("photo " + std::to_string(i) + " x" + std::to_string(scale));
            const Grey coded = withCodes(photos_[i], boards_[i]);
            const Grey copy = scale == 1.0 ? coded : enlarged(coded, scale, Resampling::Cubic);
            const Board found = detect(copy);
            std::vector<CornerPoint2> truth;
            for (const CornerPoint2& p : boards_[i].image)
                truth.push_back(scaled(p, scale));
            // A point on a code lies 8 px and more off.
            const Against a = against(found, truth, within);
            off += a.off;
            largest = std::max(largest, a.largest);
            refused += found.image.empty();
            if (found.image.empty())
                ++reasons[found.noBoard];
            found24 += a.whole;
            EXPECT_EQ(a.off, 0) << "largest distance " << a.largest;
            if (found.image.empty()) {
                EXPECT_FALSE(found.noBoard.empty());
            }
        }
        std::cout << "codes x" << scale << ": " << found24 << " whole boards, " << refused << " refused, "
                  << off << " corners off by more than " << within << " px (largest " << largest << ")"
                  << std::endl;
        for (const auto& [reason, count] : reasons)
            std::cout << "  " << count << " refused: " << reason << std::endl;
        EXPECT_GE(int(photos_.size()) - refused, least) << "x" << scale;
    }
}

// A white disc of radius 5 px (a glare spot) over the inner corner nearest the board's middle:
// every photo gives its board, its true corners within 0.6 px and that one set aside at most.
// Before, the spoiled corner refused the board.
TEST_F(RealPhotoAlteredBoards, AGlareSpotOverOneCornerKeepsTheBoard) {
    int boards = 0;
    for (std::size_t i = 0; i < photos_.size(); ++i) {
        SCOPED_TRACE("photo " + std::to_string(i));
        Grey spot = photos_[i];
        CornerPoint2 middle{0, 0};
        for (const CornerPoint2& p : boards_[i].image)
            middle.x += p.x / 24, middle.y += p.y / 24;
        const CornerPoint2* under = &boards_[i].image[0];
        for (const CornerPoint2& p : boards_[i].image)
            if (std::hypot(p.x - middle.x, p.y - middle.y) <
                std::hypot(under->x - middle.x, under->y - middle.y))
                under = &p;
        for (int y = 0; y < spot.height; ++y)
            for (int x = 0; x < spot.width; ++x)
                if (std::hypot(x - under->x, y - under->y) <= 5.0)
                    spot.pixels[std::size_t(y) * spot.width + x] = 255;
        const Board found = detect(spot);
        const Against a = against(found, boards_[i].image, 0.6);
        EXPECT_EQ(a.off, 0) << "largest distance " << a.largest;
        EXPECT_TRUE(a.board) << found.image.size() << " corners; " << found.noBoard;
        boards += a.board;
    }
    std::cout << "glare spot: " << boards << " of " << photos_.size() << " boards" << std::endl;
}

// A photo made grey as the lens program makes a colour JPEG grey: its luma as the file stores it.
Grey loadLuma(const std::string& path) {
    Grey out;
    ImageProperties options;
    setImageProperty(options, ImageKey::JpegGrey, 1);
    std::ifstream stream(path, std::ios::binary);
    const std::unique_ptr<image<unsigned char>> grey(loadImage<unsigned char>(
        stream, ImageFormat::JPEG, ChannelLayout::fromPreset(ChannelLayout::Intensity), 0, options));
    if (!grey)
        return out;
    out.width = int(grey->width), out.height = int(grey->height);
    out.pixels.resize(std::size_t(out.width) * out.height);
    for (int y = 0; y < out.height; ++y)
        std::copy(grey->data + std::size_t(y) * grey->stride,
                  grey->data + std::size_t(y) * grey->stride + out.width,
                  out.pixels.begin() + std::ptrdiff_t(y) * out.width);
    return out;
}

// The same disc over other corners, where the detection once kept a point beside it, on the edge
// of a square 5 to 9 px from the corner the disc hides, because it passed as a saddle of four arcs
// on the circle its step gives: now no corner lies off the true ones, and the board is still
// found (that corner set aside). The glare spot over every corner of every photo (336 copies) gave
// 6 such corners, the edge photo made grey by its luma one more, and discs of 4 and 6 px one each
// (3.7 and 5.1 px off, on the board's outline, where the lattice alone cannot tell them).
TEST_F(RealPhotoAlteredBoards, AGlareSpotBesideWhichAnEdgeLooksLikeACornerGivesNoFalseCorner) {
    const struct {
        std::size_t photo;   // in sharedPhotos order
        std::size_t corner;  // of the photo's own corners, in the order found
        bool luma;           // grey as the lens program reads the JPEG, else as loadGrey
        double radius;       // of the disc, px
    } cases[] = {{0, 10, false, 5},  {9, 21, false, 5}, {10, 8, false, 5},
                 {10, 10, false, 5}, {11, 2, false, 5}, {11, 9, false, 5},
                 {13, 7, true, 5},   {10, 4, false, 4}, {10, 22, false, 6}};
    for (const auto& c : cases) {
        SCOPED_TRACE("photo " + std::to_string(c.photo) + ", disc of " + std::to_string(int(c.radius)) +
                     " on corner " + std::to_string(c.corner) + (c.luma ? " (luma)" : ""));
        Grey spot = c.luma ? loadLuma(sharedPhotos()[c.photo]) : photos_[c.photo];
        ASSERT_GT(spot.width, 0);
        const Board clean = c.luma ? detect(spot) : boards_[c.photo];
        ASSERT_EQ(clean.image.size(), 24u);
        const CornerPoint2 under = clean.image[c.corner];
        for (int y = 0; y < spot.height; ++y)
            for (int x = 0; x < spot.width; ++x)
                if (std::hypot(x - under.x, y - under.y) <= c.radius)
                    spot.pixels[std::size_t(y) * spot.width + x] = 255;
        const Board found = detect(spot);
        const Against a = against(found, clean.image, 1.0);
        EXPECT_EQ(a.off, 0) << "largest distance " << a.largest;
        EXPECT_TRUE(a.distinct);
        EXPECT_GE(found.image.size(), 20u) << found.noBoard;
    }
}

// Reduced to 0.6 (area-averaged) and pasted into grey canvases of 4000 x 3000 and 6000 x 4000: every
// photo gives its 24 corners, within 0.6 px of the true ones. Before, the scale followed the
// canvas's width and found no board, a piece of the board found at a coarse scale ended the
// search before the scale of its squares, and the finest scale lost corners where the fisheye
// squeezes the squares to 8 px (photos 5 and 26).
TEST_F(RealPhotoAlteredBoards, ReducedAndPastedIntoLargeCanvasesGiveTheirCorners) {
    constexpr double kScale = 0.6;
    for (const auto& [width, height] : {std::pair{4000, 3000}, std::pair{6000, 4000}})
        for (std::size_t i = 0; i < photos_.size(); ++i) {
            SCOPED_TRACE("photo " + std::to_string(i) + " in " + std::to_string(width));
            const Grey& in = photos_[i];
            const int w = int(std::lround(in.width * kScale)), h = int(std::lround(in.height * kScale));
            Grey canvas;
            canvas.width = width, canvas.height = height;
            canvas.pixels.assign(std::size_t(width) * height, 128);
            const int x0 = width / 3, y0 = height / 3;
            // Each reduced pixel the mean of the photo's area under it.
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    double sum = 0, weight = 0;
                    for (int sy = int(y / kScale); sy <= int((y + 1) / kScale) && sy < in.height; ++sy)
                        for (int sx = int(x / kScale); sx <= int((x + 1) / kScale) && sx < in.width; ++sx) {
                            const double ox =
                                std::min((x + 1) / kScale, sx + 1.0) - std::max(x / kScale, double(sx));
                            const double oy =
                                std::min((y + 1) / kScale, sy + 1.0) - std::max(y / kScale, double(sy));
                            if (ox > 0 && oy > 0)
                                sum += ox * oy * in.at(sx, sy), weight += ox * oy;
                        }
                    canvas.pixels[std::size_t(y + y0) * width + x + x0] =
                        (unsigned char)std::clamp(std::lround(sum / weight), 0L, 255L);
                }
            std::vector<CornerPoint2> truth;
            for (const CornerPoint2& p : boards_[i].image) {
                const CornerPoint2 q = scaled(p, kScale);
                truth.push_back({q.x + x0, q.y + y0});
            }
            const Board found = detect(canvas);
            const Against a = against(found, truth, 0.6);
            EXPECT_TRUE(a.whole) << found.image.size() << " corners; " << found.noBoard;
            EXPECT_EQ(a.off, 0) << "largest distance " << a.largest;
        }
}

}  // namespace
}  // namespace lens
