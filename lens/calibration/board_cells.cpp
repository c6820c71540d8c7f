#include "lens/calibration/board_cells.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>

namespace lens {

namespace {

using Place = std::pair<int, int>;
using PlaceMap = std::map<Place, std::size_t>;  // place -> candidate

// The most seeds tried, nearest the image centre first, and the most neighbours of a seed looked
// at for its cell; with wider seeds, more (see growBoardFromCells).
constexpr std::size_t kMostCellSeeds = 400;
constexpr std::size_t kSeedNeighbours = 8;
constexpr std::size_t kWiderSeedNeighbours = 12;
static_assert(kWiderSeedNeighbours >= kSeedNeighbours);
// The farthest a board grows from its seed, in places: beyond any real board.
constexpr int kMostPlaces = 64;

struct Point {
    double x = 0.0, y = 0.0;
};

Point at(const std::vector<CornerCandidate>& candidates, std::size_t i) {
    return {candidates[i].x, candidates[i].y};
}

double distance(const Point& a, const Point& b) {
    return std::hypot(a.x - b.x, a.y - b.y);
}

// Bilinear sample; false outside the image.
bool sample(const float* image, int width, int height, double x, double y, double& value) {
    if (!(x >= 0.0 && y >= 0.0 && x <= width - 1.0 && y <= height - 1.0))
        return false;
    const int x0 = std::min(int(x), width - 2), y0 = std::min(int(y), height - 2);
    const double fx = x - x0, fy = y - y0;
    const float* row = image + std::size_t(y0) * width + x0;
    value = (1 - fy) * ((1 - fx) * row[0] + fx * row[1]) + fy * ((1 - fx) * row[width] + fx * row[width + 1]);
    return true;
}

// The step along u (axis 0) or v (axis 1) at a found place: central where both neighbours are
// found, else one-sided; false when neither is.
bool stepAlong(const PlaceMap& places, const std::vector<CornerCandidate>& candidates, const Place& p,
               int axis, Point& step) {
    const Place next = axis == 0 ? Place{p.first + 1, p.second} : Place{p.first, p.second + 1};
    const Place back = axis == 0 ? Place{p.first - 1, p.second} : Place{p.first, p.second - 1};
    const auto self = places.find(p), n = places.find(next), b = places.find(back);
    if (self == places.end())
        return false;
    const Point P = at(candidates, self->second);
    if (n != places.end() && b != places.end()) {
        const Point N = at(candidates, n->second), B = at(candidates, b->second);
        step = {(N.x - B.x) / 2, (N.y - B.y) / 2};
    } else if (n != places.end()) {
        const Point N = at(candidates, n->second);
        step = {N.x - P.x, N.y - P.y};
    } else if (b != places.end()) {
        const Point B = at(candidates, b->second);
        step = {P.x - B.x, P.y - B.y};
    } else {
        return false;
    }
    return true;
}

// Both steps at a found place; a step it lacks is taken from a neighbour across the other axis.
bool stepsAt(const PlaceMap& places, const std::vector<CornerCandidate>& candidates, const Place& p, Point& a,
             Point& b) {
    Point steps[2];
    for (int axis = 0; axis < 2; ++axis) {
        if (stepAlong(places, candidates, p, axis, steps[axis]))
            continue;
        bool found = false;
        for (const int d : {-1, 1}) {
            const Place q = axis == 0 ? Place{p.first, p.second + d} : Place{p.first + d, p.second};
            if (places.count(q) && stepAlong(places, candidates, q, axis, steps[axis])) {
                found = true;
                break;
            }
        }
        if (!found)
            return false;
    }
    a = steps[0];
    b = steps[1];
    return true;
}

double parity(const Place& p) {
    return (p.first + p.second) % 2 == 0 ? 1.0 : -1.0;
}

// The contrast of a found place, 0 when its steps are unknown.
double contrastAt(const PlaceMap& places, const std::vector<CornerCandidate>& candidates, const float* image,
                  int width, int height, const Place& p, SquareSampling sampling) {
    Point a, b;
    if (!stepsAt(places, candidates, p, a, b))
        return 0.0;
    const Point P = at(candidates, places.at(p));
    return quadrantContrast(image, width, height, P.x, P.y, a.x, a.y, b.x, b.y, sampling);
}

// Where the corner of an unfound place is expected, from the found corners beside it, and the
// length of the step it continues; false without a prediction.
bool predict(const PlaceMap& places, const std::vector<CornerCandidate>& candidates, const Place& p,
             Point& where, double& step) {
    double sx = 0, sy = 0, length = 0;
    int count = 0;
    auto found = [&](int u, int v, Point& q) {
        const auto f = places.find({u, v});
        if (f == places.end())
            return false;
        q = at(candidates, f->second);
        return true;
    };
    const int directions[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
    for (const auto& d : directions) {
        Point p1, p2, p3;
        if (!found(p.first - d[0], p.second - d[1], p1) ||
            !found(p.first - 2 * d[0], p.second - 2 * d[1], p2))
            continue;
        // Quadratic along a bent row where three are found, else linear.
        if (found(p.first - 3 * d[0], p.second - 3 * d[1], p3))
            sx += 3 * p1.x - 3 * p2.x + p3.x, sy += 3 * p1.y - 3 * p2.y + p3.y;
        else
            sx += 2 * p1.x - p2.x, sy += 2 * p1.y - p2.y;
        length += distance(p1, p2);
        ++count;
    }
    for (const int du : {-1, 1})
        for (const int dv : {-1, 1}) {
            Point side1, side2, diagonal;
            if (!found(p.first + du, p.second, side1) || !found(p.first, p.second + dv, side2) ||
                !found(p.first + du, p.second + dv, diagonal))
                continue;
            sx += side1.x + side2.x - diagonal.x, sy += side1.y + side2.y - diagonal.y;
            length += std::min(distance(side1, diagonal), distance(side2, diagonal));
            ++count;
        }
    if (count == 0)
        return false;
    where = {sx / count, sy / count};
    step = length / count;
    return true;
}

// Grows the board from a seeded map: each pass visits the unfound places beside found ones in
// place order and takes the strongest candidate near the prediction whose contrast has the sign of
// its place and at least `least` in size.
void grow(PlaceMap& places, std::vector<char>& taken, const std::vector<CornerCandidate>& candidates,
          const float* image, int width, int height, double sign, double least, SquareSampling sampling,
          CheckpointMeter& meter) {
    for (bool grew = true; grew;) {
        grew = false;
        std::set<Place> frontier;
        for (const auto& [p, index] : places)
            for (const auto& q : {Place{p.first + 1, p.second}, Place{p.first - 1, p.second},
                                  Place{p.first, p.second + 1}, Place{p.first, p.second - 1}})
                if (!places.count(q) && std::abs(q.first) <= kMostPlaces && std::abs(q.second) <= kMostPlaces)
                    frontier.insert(q);
        for (const Place& p : frontier) {
            // Each place looks at every candidate: a lattice grown through a photo's clutter has
            // thousands of places.
            meter.add(4 * (long long)candidates.size());
            Point where;
            double step = 0;
            if (!predict(places, candidates, p, where, step))
                continue;
            const double reach = kPredictionReach * step;
            std::vector<std::pair<double, std::size_t>> near;
            for (std::size_t j = 0; j < candidates.size(); ++j) {
                if (taken[j] || !(candidates[j].response > 0))
                    continue;
                // As in seedCell: the square tells most are out of reach.
                const double dx = candidates[j].x - where.x, dy = candidates[j].y - where.y;
                if (dx * dx + dy * dy > reach * reach * (1 + 1e-9))
                    continue;
                const double d = distance(at(candidates, j), where);
                if (d < reach)
                    near.emplace_back(d, j);
            }
            // Of the X-junctions there, the strongest: a shadow's edge across a square's makes a
            // weaker saddle beside the corner.
            std::size_t best = candidates.size();
            for (const auto& [d, j] : near) {
                if (best != candidates.size() && !(candidates[j].response > candidates[best].response))
                    continue;
                places[p] = j;
                if (contrastAt(places, candidates, image, width, height, p, sampling) * sign * parity(p) >=
                    least)
                    best = j;
                places.erase(p);
            }
            if (best != candidates.size()) {
                places[p] = best;
                taken[best] = 1;
                grew = true;
            }
        }
    }
}

// A seed cell at candidate `seed`: two of its nearest neighbours along different axes and the
// candidate completing the parallelogram, all four X-junctions of alternating sign. Fills the map
// with places (0, 0), (1, 0), (0, 1), (1, 1) and returns the sign of (0, 0) and the least contrast
// taken for the board; false without such a cell.
bool seedCell(const std::vector<CornerCandidate>& candidates, const std::vector<char>& taken,
              std::size_t seed, const float* image, int width, int height, double leastContrast,
              PlaceMap& places, double& sign, double& least, SquareSampling sampling, bool widerSeeds) {
    const Point C = at(candidates, seed);
    const std::size_t neighbours = widerSeeds ? kWiderSeedNeighbours : kSeedNeighbours;
    // The `neighbours` nearest by (distance, index). Where there are many candidates (noise), only
    // those whose squared distance lies within a hair of the `neighbours`-th least can be
    // among them: the distances are taken of those alone, and the fourth corner is looked for
    // among those near enough to reach it. The outcome is that of measuring every candidate.
    std::vector<std::pair<double, std::size_t>> squared;
    squared.reserve(candidates.size());
    for (std::size_t j = 0; j < candidates.size(); ++j)
        if (j != seed && !taken[j] && candidates[j].response > 0) {
            const double dx = candidates[j].x - C.x, dy = candidates[j].y - C.y;
            squared.emplace_back(dx * dx + dy * dy, j);
        }
    std::vector<std::pair<double, std::size_t>> nearest;
    if (squared.size() > neighbours) {
        // The `neighbours` least squared distances, ascending, in one pass (the photo's many
        // candidates, once per seed, made a full selection most of a patterned photo's time).
        double smallest[kWiderSeedNeighbours];
        std::size_t held = 0;
        for (const auto& [d2, j] : squared) {
            if (held == neighbours && !(d2 < smallest[neighbours - 1]))
                continue;
            std::size_t k = held < neighbours ? held++ : neighbours - 1;
            for (; k > 0 && smallest[k - 1] > d2; --k)
                smallest[k] = smallest[k - 1];
            smallest[k] = d2;
        }
        const double within = smallest[neighbours - 1] * (1 + 1e-6);
        for (const auto& [d2, j] : squared)
            if (d2 <= within)
                nearest.emplace_back(distance(C, at(candidates, j)), j);
    } else {
        for (const auto& [d2, j] : squared)
            nearest.emplace_back(distance(C, at(candidates, j)), j);
    }
    std::sort(nearest.begin(), nearest.end());
    nearest.resize(std::min(nearest.size(), neighbours));
    // A fourth corner lies within 0.3 of the shorter side of the fourth place A + B - C, so within
    // 2.3 times the farthest neighbour of C.
    std::vector<std::size_t> reachable;
    if (!nearest.empty()) {
        const double reach = 2.3 * nearest.back().first * (1 + 1e-6) + 1e-9;
        for (const auto& [d2, j] : squared)
            if (d2 <= reach * reach)
                reachable.push_back(j);
    }
    struct Pair {
        double length;
        std::size_t a, b;
    };
    std::vector<Pair> pairs;
    for (std::size_t i = 0; i < nearest.size(); ++i)
        for (std::size_t k = i + 1; k < nearest.size(); ++k) {
            const Point A = at(candidates, nearest[i].second), B = at(candidates, nearest[k].second);
            const double la = nearest[i].first, lb = nearest[k].first;
            const double cosine = ((A.x - C.x) * (B.x - C.x) + (A.y - C.y) * (B.y - C.y)) / (la * lb);
            if (std::fabs(cosine) > 0.77 || la > 2.5 * lb || lb > 2.5 * la)
                continue;
            pairs.push_back({la + lb, nearest[i].second, nearest[k].second});
        }
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const Pair& x, const Pair& y) { return x.length < y.length; });
    for (const Pair& pair : pairs) {
        const Point A = at(candidates, pair.a), B = at(candidates, pair.b);
        const Point D{A.x + B.x - C.x, A.y + B.y - C.y};
        const double reach = 0.3 * std::min(distance(A, C), distance(B, C));
        std::size_t fourth = candidates.size();
        double best = reach;
        for (const std::size_t j : reachable) {
            if (j == pair.a || j == pair.b)
                continue;
            // Most lie well beyond the best so far: the square, with a margin for its rounding,
            // tells without the slower exact distance.
            const double dx = candidates[j].x - D.x, dy = candidates[j].y - D.y;
            if (dx * dx + dy * dy > best * best * (1 + 1e-9))
                continue;
            const double d = distance(at(candidates, j), D);
            if (d < best)
                best = d, fourth = j;
        }
        if (fourth == candidates.size())
            continue;
        PlaceMap cell{{{0, 0}, seed}, {{1, 0}, pair.a}, {{0, 1}, pair.b}, {{1, 1}, fourth}};
        double contrasts[4], sum = 0.0;
        int k = 0;
        for (const auto& [p, index] : cell) {
            contrasts[k] = contrastAt(cell, candidates, image, width, height, p, sampling) * parity(p);
            sum += contrasts[k++];
        }
        const double s = sum >= 0 ? 1.0 : -1.0;
        const double threshold = std::max(leastContrast, kQuadrantContrastShare * std::fabs(sum) / 4);
        if (std::all_of(contrasts, contrasts + 4, [&](double c) { return c * s >= threshold; })) {
            places = cell;
            sign = s;
            least = threshold;
            return true;
        }
    }
    return false;
}

}  // namespace

double quadrantContrast(const float* image, int width, int height, double x, double y, double ax, double ay,
                        double bx, double by, SquareSampling sampling) {
    // Near the corner, and farther out: a board's edge corner whose margin is narrow has the
    // clipboard's dark beyond it, which the outer samples alone take for a square.
    double contrast = 0.0;
    for (const double share : {kQuadrantShare / 2, kQuadrantShare}) {
        const double h = share / 2;
        double q[4];
        const double offsets[4][2] = {
            {ax + bx, ay + by}, {-ax - bx, -ay - by}, {ax - bx, ay - by}, {bx - ax, by - ay}};
        for (int k = 0; k < 4; ++k)
            if (!sample(image, width, height, x + h * offsets[k][0], y + h * offsets[k][1], q[k]))
                return 0.0;
        if (sampling == SquareSampling::besideCodes && share == kQuadrantShare) {
            // A code in a white square covers its middle, which the outer sample reaches: each
            // quadrant there is also sampled beside its two sides, kQuadrantSideShare of the step
            // in, and takes the median of the three. The dark beyond a narrow margin covers all
            // three; a code only the middle one.
            const double sides[4][2][2] = {{{ax, ay}, {bx, by}},
                                           {{-ax, -ay}, {-bx, -by}},
                                           {{ax, ay}, {-bx, -by}},
                                           {{-ax, -ay}, {bx, by}}};
            for (int k = 0; k < 4; ++k) {
                double s[2];
                for (int j = 0; j < 2; ++j) {
                    const double* along = sides[k][j];
                    const double* across = sides[k][1 - j];
                    if (!sample(image, width, height, x + h * along[0] + kQuadrantSideShare * across[0],
                                y + h * along[1] + kQuadrantSideShare * across[1], s[j]))
                        return 0.0;
                }
                q[k] = std::max(std::min(s[0], s[1]), std::min(std::max(s[0], s[1]), q[k]));
            }
        }
        const double lightLow = std::min(q[0], q[1]), lightHigh = std::max(q[0], q[1]);
        const double otherLow = std::min(q[2], q[3]), otherHigh = std::max(q[2], q[3]);
        double c = 0.0;
        if (lightLow > otherHigh)
            c = lightLow - otherHigh;
        else if (otherLow > lightHigh)
            c = -(otherLow - lightHigh);
        if (c == 0.0 || (contrast != 0.0 && (c > 0) != (contrast > 0)))
            return 0.0;
        contrast = contrast == 0.0 || std::fabs(c) < std::fabs(contrast) ? c : contrast;
    }
    return contrast;
}

double leastQuadrantContrast(const float* image, int width, int height) {
    if (width <= 0 || height <= 0)
        return kLeastQuadrantContrast;
    const auto [low, high] = std::minmax_element(image, image + std::size_t(width) * height);
    return kLeastQuadrantContrast * std::min(1.0, double(*high - *low) / kFullContrastSpan);
}

std::vector<BoardCorner> checkBoardPiece(const std::vector<BoardCorner>& corners,
                                         const std::vector<CornerCandidate>& candidates, const float* image,
                                         int width, int height, std::string* why, double leastContrast,
                                         SquareSampling sampling) {
    auto refuse = [&](const std::string& reason) {
        if (why)
            *why = reason;
        return std::vector<BoardCorner>();
    };
    PlaceMap places;
    for (const BoardCorner& c : corners)
        if (!places.emplace(Place{c.u, c.v}, c.candidate).second)
            return refuse("two corners took one place of the board");
    // The sign most corners agree on, and the contrast a corner needs.
    std::map<Place, double> contrast;
    std::vector<double> sizes;
    int positive = 0, negative = 0;
    for (const auto& [p, index] : places) {
        const double c = contrastAt(places, candidates, image, width, height, p, sampling) * parity(p);
        contrast[p] = c;
        sizes.push_back(std::fabs(c));
        positive += c > 0;
        negative += c < 0;
    }
    if (sizes.empty())
        return refuse("no corners of a board");
    std::nth_element(sizes.begin(), sizes.begin() + sizes.size() / 2, sizes.end());
    const double least = std::max(leastContrast, kQuadrantContrastShare * sizes[sizes.size() / 2]);
    const double sign = positive >= negative ? 1.0 : -1.0;
    std::set<Place> kept;
    for (const auto& [p, c] : contrast)
        if (c * sign >= least)
            kept.insert(p);
    // The complete cells, by their lowest place, and their largest piece.
    std::set<Place> cells;
    for (const Place& p : kept)
        if (kept.count({p.first + 1, p.second}) && kept.count({p.first, p.second + 1}) &&
            kept.count({p.first + 1, p.second + 1}))
            cells.insert(p);
    std::set<Place> best, seen;
    for (const Place& start : cells) {
        if (seen.count(start))
            continue;
        std::set<Place> piece{start};
        std::vector<Place> open{start};
        seen.insert(start);
        while (!open.empty()) {
            const Place c = open.back();
            open.pop_back();
            for (const Place& n : {Place{c.first + 1, c.second}, Place{c.first - 1, c.second},
                                   Place{c.first, c.second + 1}, Place{c.first, c.second - 1}})
                if (cells.count(n) && seen.insert(n).second)
                    piece.insert(n), open.push_back(n);
        }
        if (piece.size() > best.size())
            best = piece;
    }
    const bool block = std::any_of(best.begin(), best.end(), [&](const Place& c) {
        return best.count({c.first + 1, c.second}) && best.count({c.first, c.second + 1}) &&
               best.count({c.first + 1, c.second + 1});
    });
    if (!block)
        return refuse(
            "no 3 x 3 corners form a piece of a chessboard (the largest lattice of corners found "
            "holds " +
            std::to_string(kept.size()) + ")");
    std::set<Place> board;
    for (const Place& c : best)
        for (const Place& p : {c, Place{c.first + 1, c.second}, Place{c.first, c.second + 1},
                               Place{c.first + 1, c.second + 1}})
            board.insert(p);
    // A place missing between four found neighbours is a corner spoiled inside the board: set
    // aside where the lattice around tells it.
    if (!holesAreSetAside(board))
        return refuse(
            "corners are missing inside the board where the lattice around them cannot tell their places");
    std::vector<BoardCorner> out;
    for (const Place& p : board)
        out.push_back({p.first, p.second, places.at(p)});
    return out;
}

std::vector<BoardCorner> growBoardFromCells(const std::vector<CornerCandidate>& candidates,
                                            const float* image, int width, int height, std::string* why,
                                            double leastContrast, std::size_t* largest,
                                            SquareSampling sampling, bool widerSeeds,
                                            const std::function<void()>& checkpoint) {
    if (largest)
        *largest = 0;
    std::vector<std::size_t> seeds;
    for (std::size_t i = 0; i < candidates.size(); ++i)
        if (candidates[i].response > 0)
            seeds.push_back(i);
    const Point centre{0.5 * width, 0.5 * height};
    std::stable_sort(seeds.begin(), seeds.end(), [&](std::size_t a, std::size_t b) {
        return distance(at(candidates, a), centre) < distance(at(candidates, b), centre);
    });
    seeds.resize(std::min(seeds.size(), kMostCellSeeds));
    std::vector<BoardCorner> best;
    double bestStrength = 0.0;
    // The reason of the largest lattice refused.
    std::size_t largestRefused = 0;
    if (why)
        *why = "no four corners form a square of a chessboard";
    // A corner of a board already grown seeds no other.
    std::vector<char> done(candidates.size(), 0);
    CheckpointMeter meter(checkpoint);
    for (const std::size_t seed : seeds) {
        if (done[seed])
            continue;
        // A seed looks at every candidate: on a cluttered photo, a pass over hundreds of thousands.
        meter.add(8 * (long long)candidates.size());
        std::vector<char> taken(candidates.size(), 0);
        PlaceMap places;
        double sign = 1.0, least = 0.0;
        if (!seedCell(candidates, taken, seed, image, width, height, leastContrast, places, sign, least,
                      sampling, widerSeeds))
            continue;
        for (const auto& [p, index] : places)
            taken[index] = 1;
        grow(places, taken, candidates, image, width, height, sign, least, sampling, meter);
        std::vector<BoardCorner> corners;
        for (const auto& [p, index] : places) {
            corners.push_back({p.first, p.second, index});
            done[index] = 1;
        }
        std::string refusal;
        std::vector<BoardCorner> board =
            checkBoardPiece(corners, candidates, image, width, height, &refusal, leastContrast, sampling);
        if (largest)
            *largest = std::max(*largest, corners.size());
        if (board.empty() && corners.size() > largestRefused && why)
            largestRefused = corners.size(), *why = refusal;
        // Of boards of equal size the strongest: a seed on a shadow's saddle beside a corner grows
        // the board with that saddle in the corner's place, the corner itself then seeds the same
        // board with the corner.
        double strength = 0.0;
        for (const BoardCorner& c : board)
            strength += candidates[c.candidate].response;
        if (board.size() > best.size() || (board.size() == best.size() && strength > bestStrength))
            best = std::move(board), bestStrength = strength;
    }
    return best;
}

}  // namespace lens
