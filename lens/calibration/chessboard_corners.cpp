#include "lens/calibration/chessboard_corners.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <exception>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>

#include <omp.h>

#include "foundation/elapsed.h"
#include "lens/calibration/board_cells.h"
#include "numerics/geometry/homography.h"
#include "numerics/kernels/convolution.h"
#include "numerics/kernels/gaussian_kernel.h"

namespace lens {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kPatch = 400;  // 4 pixels at 1/100-pixel steps

// The work of one sample of one saddle refinement step (bilinear grey and gradients, the normal
// equations' sums) and of one corner in a round of the lattice bound (its residual's stencils, its
// neighbours' look-ups and, past the tight allowance, its point symmetry), in multiply-adds.
constexpr long long kSaddleSampleWork = 8;
constexpr long long kLatticeRoundWork = 512;
// Of one sample of pointAsymmetry's window (two bilinear greys and an exponential), and of one
// sample of the coded refinement's edge bands (four bilinear greys for the gradient, eight each).
constexpr long long kAsymmetrySampleWork = 16;
constexpr long long kEdgeSampleWork = 32;

// Rows of `width` pixels at `perPixel` work each that make up kCheckpointWork, at least one.
int checkpointRows(int width, long long perPixel) {
    return int(std::max(1LL, kCheckpointWork / std::max(1LL, (long long)width * perPixel)));
}

// The 8-bit image as floats, smoothed by a Gaussian of sigma in both directions. With a checkpoint,
// the rows are filtered in bands into a whole intermediate image, then the columns in bands, and
// the checkpoint is called after each band (every kCheckpointWork multiply-adds): each row and
// column is filtered by the same kernel as in one call over the whole image, so the bits are the
// same, and no row is filtered twice.
std::vector<float> smoothed(const unsigned char* pixels, std::ptrdiff_t stride, int width, int height,
                            float sigma, const std::function<void()>& checkpoint = {}) {
    const gaussian_kernel kernel(sigma, 0);
    if (!checkpoint) {
        std::vector<float> image(std::size_t(width) * height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                image[std::size_t(y) * width + x] = pixels[y * stride + x];
        convolveSeparableSerial(image.data(), width, image.data(), width, width, height, 1, kernel.data(),
                                kernel.size, kernel.data(), kernel.size, false);
        return image;
    }
    // The rows alone: a column kernel of one tap of 1 leaves each filtered row as it is.
    const float one = 1.0f;
    std::vector<float> rows(std::size_t(width) * height), band;
    const int rowBand = checkpointRows(width, kernel.size);
    for (int y0 = 0; y0 < height; y0 += rowBand) {
        const int y1 = std::min(height, y0 + rowBand);
        band.resize(std::size_t(y1 - y0) * width);
        for (int y = y0; y < y1; ++y)
            for (int x = 0; x < width; ++x)
                band[std::size_t(y - y0) * width + x] = pixels[y * stride + x];
        convolveSeparableSerial(band.data(), width, rows.data() + std::size_t(y0) * width, width, width,
                                y1 - y0, 1, kernel.data(), kernel.size, &one, 1, false);
        checkpoint();
    }
    band = std::vector<float>();
    // The columns with the column kernel the whole-image call takes (double-precision sums), the
    // rows beyond the image's edges repeating its edge rows.
    const int symmetry = kernelSymmetry(kernel.data(), kernel.size);
    const auto columns = symmetry == kKernelSymmetric       ? convolveColumnsSymmetric
                         : symmetry == kKernelAntisymmetric ? convolveColumnsAntisymmetric
                                                            : convolveColumns;
    const int reach = (kernel.size - 1) / 2;
    std::vector<const float*> taps(std::size_t(kernel.size));
    std::vector<float> out(rows.size());
    const int columnBand = checkpointRows(width, kernel.size);
    for (int y0 = 0; y0 < height; y0 += columnBand) {
        const int y1 = std::min(height, y0 + columnBand);
        for (int y = y0; y < y1; ++y) {
            for (int j = 0; j < kernel.size; ++j)
                taps[std::size_t(j)] =
                    rows.data() + std::size_t(std::clamp(y + j - reach, 0, height - 1)) * width;
            columns(taps.data(), out.data() + std::size_t(y) * width, width, kernel.data(), kernel.size);
        }
        checkpoint();
    }
    return out;
}

// The checkpoint, when given, is called every kCheckpointWork of the pixels' sums.
std::vector<float> hessianResponse(const std::vector<float>& I, int width, int height,
                                   const std::function<void()>& checkpoint = {}) {
    std::vector<float> R(std::size_t(width) * height, 0.0f);
    auto at = [&](int x, int y) { return I[std::size_t(y) * width + x]; };
    const int band = checkpointRows(width, 8);
    for (int y = 1; y + 1 < height; ++y) {
        if (checkpoint && y % band == 0)
            checkpoint();
        for (int x = 1; x + 1 < width; ++x) {
            const float dxx = at(x + 1, y) + at(x - 1, y) - 2.0f * at(x, y);
            const float dyy = at(x, y + 1) + at(x, y - 1) - 2.0f * at(x, y);
            const float dxy =
                (at(x + 1, y + 1) - at(x - 1, y + 1) - at(x + 1, y - 1) + at(x - 1, y - 1)) * 0.25f;
            R[std::size_t(y) * width + x] = -(dxx * dyy - dxy * dxy);
        }
    }
    return R;
}

double wrap(double angle) {
    while (angle > kPi)
        angle -= 2 * kPi;
    while (angle < -kPi)
        angle += 2 * kPi;
    return angle;
}

double direction(const CornerCandidate& from, const CornerCandidate& to) {
    return std::atan2(-(to.y - from.y), to.x - from.x) - kPi / 4;
}

double squaredDistance(const CornerCandidate& a, const CornerCandidate& b) {
    return (a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y);
}

// The candidates by square cells, so that a search near a point looks at the cells around it
// instead of every candidate: the lattice's cost then grows with its corners, not their square.
class CandidateGrid {
public:
    CandidateGrid(const std::vector<CornerCandidate>& candidates, int width, int height) {
        // About two candidates a cell.
        const double area = std::max(1.0, double(width) * height);
        cell_ = std::max(8.0, std::sqrt(2.0 * area / double(std::max<std::size_t>(candidates.size(), 1))));
        columns_ = std::max(1, int(std::ceil(width / cell_)) + 1);
        rows_ = std::max(1, int(std::ceil(height / cell_)) + 1);
        std::vector<int> counts(std::size_t(columns_) * rows_ + 1, 0);
        for (const CornerCandidate& c : candidates)
            ++counts[cellOf(c.x, c.y) + 1];
        for (std::size_t i = 1; i < counts.size(); ++i)
            counts[i] += counts[i - 1];
        starts_ = counts;
        members_.resize(candidates.size());
        for (std::size_t i = 0; i < candidates.size(); ++i)
            members_[std::size_t(counts[cellOf(candidates[i].x, candidates[i].y)]++)] = i;
    }
    double cell() const { return cell_; }
    // The most rings a search needs to have seen every cell.
    int rings() const { return std::max(columns_, rows_); }
    // Every candidate of the cells on ring k (Chebyshev distance k in cells) around (x, y)'s cell.
    template <class Visit>
    void ring(double x, double y, int k, Visit visit) const {
        const int cx = column(x), cy = row(y);
        for (int gy = cy - k; gy <= cy + k; ++gy) {
            if (gy < 0 || gy >= rows_)
                continue;
            const bool edge = gy == cy - k || gy == cy + k;
            for (int gx = cx - k; gx <= cx + k; gx += edge || k == 0 ? 1 : 2 * k)
                if (gx >= 0 && gx < columns_)
                    cellMembers(gy * columns_ + gx, visit);
        }
    }
    // Every candidate of the cells that meet the square of half side `radius` around (x, y).
    template <class Visit>
    void near(double x, double y, double radius, Visit visit) const {
        const int x0 = std::max(0, column(x - radius)), x1 = std::min(columns_ - 1, column(x + radius));
        const int y0 = std::max(0, row(y - radius)), y1 = std::min(rows_ - 1, row(y + radius));
        for (int gy = y0; gy <= y1; ++gy)
            for (int gx = x0; gx <= x1; ++gx)
                cellMembers(gy * columns_ + gx, visit);
    }

private:
    int column(double x) const { return int(std::clamp(std::floor(x / cell_), -1.0, double(columns_))); }
    int row(double y) const { return int(std::clamp(std::floor(y / cell_), -1.0, double(rows_))); }
    std::size_t cellOf(double x, double y) const {
        return std::size_t(std::clamp(row(y), 0, rows_ - 1)) * columns_ +
               std::clamp(column(x), 0, columns_ - 1);
    }
    template <class Visit>
    void cellMembers(int index, Visit& visit) const {
        for (int m = starts_[std::size_t(index)]; m < starts_[std::size_t(index) + 1]; ++m)
            visit(members_[std::size_t(m)]);
    }
    double cell_ = 8.0;
    int columns_ = 1, rows_ = 1;
    std::vector<int> starts_;
    std::vector<std::size_t> members_;
};

// The assigned candidates by lattice place, in the order they were assigned.
using LatticeIndex = std::map<std::pair<int32_t, int32_t>, std::vector<std::size_t>>;

// Processes one assigned corner: finds its four neighbours and assigns the unassigned ones. The
// four nearest candidates are the least by (squared distance, index), as a scan in candidate order
// keeps them.
bool growFrom(std::vector<CornerCandidate>& candidates, const CandidateGrid& grid, LatticeIndex& lattice,
              std::size_t h, int& assigned, std::set<std::size_t>& members) {
    const CornerCandidate H = candidates[h];
    bool haveA = false, haveB = false;
    double axisA = 0, axisB = 0;
    // Of the assigned diagonal neighbours along each axis, the last in candidate order.
    std::size_t lastA = 0, lastB = 0;
    for (const int dx : {-1, 1})
        for (const int dy : {-1, 1}) {
            const auto at = lattice.find({H.gridX + dx, H.gridY + dy});
            if (at == lattice.end())
                continue;
            for (const std::size_t r : at->second) {
                if ((dx > 0) == (dy > 0)) {
                    if (!haveA || r > lastA)
                        lastA = r, haveA = true;
                } else if (!haveB || r > lastB) {
                    lastB = r, haveB = true;
                }
            }
        }
    if (haveA)
        axisA = direction(H, candidates[lastA]);
    if (haveB)
        axisB = direction(H, candidates[lastB]);
    std::size_t nearest[4];
    double nearestDistance[4];
    int kept = 0;
    auto consider = [&](std::size_t j) {
        const CornerCandidate& c = candidates[j];
        if (j == h || !(H.response * c.response > 0))
            return;
        if (haveA && haveB) {
            const double theta = direction(H, c);
            auto folded = [](double a) {
                a = wrap(a);
                if (a > kPi / 2)
                    a -= kPi;
                else if (a < -kPi / 2)
                    a += kPi;
                return std::fabs(a);
            };
            if (!(folded(theta - axisB) < kPi / 16 || folded(theta - axisA) < kPi / 16))
                return;
        }
        const double d = squaredDistance(H, c);
        auto before = [&](double da, std::size_t ja, double db, std::size_t jb) {
            return da < db || (da == db && ja < jb);
        };
        if (kept == 4 && !before(d, j, nearestDistance[3], nearest[3]))
            return;
        int position = kept == 4 ? 3 : kept++;
        while (position > 0 && before(d, j, nearestDistance[position - 1], nearest[position - 1])) {
            nearest[position] = nearest[position - 1];
            nearestDistance[position] = nearestDistance[position - 1];
            --position;
        }
        nearest[position] = j;
        nearestDistance[position] = d;
    };
    // Ring by ring: a candidate beyond ring k lies at least k cells away.
    for (int k = 0; k <= grid.rings(); ++k) {
        grid.ring(H.x, H.y, k, consider);
        const double beyond = k * grid.cell();
        if (kept == 4 && nearestDistance[3] < beyond * beyond)
            break;
    }
    if (kept < 4)
        return false;
    struct Neighbour {
        std::size_t index;
        double distance, theta;
    };
    Neighbour four[4];
    for (int k = 0; k < 4; ++k)
        four[k] = {nearest[k], nearestDistance[k], direction(H, candidates[nearest[k]])};
    std::stable_sort(four, four + 4,
                     [](const Neighbour& a, const Neighbour& b) { return a.theta < b.theta; });
    const bool accepted =
        std::fabs(four[0].distance - four[2].distance) <= 0.2 * (four[0].distance + four[2].distance) &&
        std::fabs(four[1].distance - four[3].distance) <= 0.2 * (four[1].distance + four[3].distance) &&
        std::fabs((four[2].theta - four[0].theta) - kPi) <= kPi / 20 &&
        std::fabs((four[3].theta - four[1].theta) - kPi) <= kPi / 20;
    if (!accepted)
        return false;
    bool any = false;
    for (const Neighbour& n : four) {
        CornerCandidate& c = candidates[n.index];
        if (c.state != 0)
            continue;
        double theta = n.theta;
        if (assigned == 1) {
            if (theta < -kPi)
                theta += 2 * kPi;
            c.gridX = H.gridX + 1;
            c.gridY = H.gridY + 1;
            c.angle = theta;
            candidates[h].angle = theta;
        } else {
            double d = std::fmod(theta - candidates[h].angle + kPi, 2 * kPi);
            if (d < 0)
                d += 2 * kPi;
            d -= kPi;
            if (std::fabs(d) < kPi / 4)
                c.gridX = H.gridX + 1, c.gridY = H.gridY + 1, c.angle = theta;
            else if (std::fabs(d + kPi / 2) < kPi / 4)
                c.gridX = H.gridX + 1, c.gridY = H.gridY - 1, c.angle = theta + kPi / 2;
            else if (std::fabs(d - kPi / 2) < kPi / 4)
                c.gridX = H.gridX - 1, c.gridY = H.gridY + 1, c.angle = theta - kPi / 2;
            else
                c.gridX = H.gridX - 1, c.gridY = H.gridY - 1, c.angle = theta + kPi;
        }
        c.state = 1;
        lattice[{c.gridX, c.gridY}].push_back(n.index);
        members.insert(n.index);
        ++assigned;
        any = true;
    }
    return any;
}

// The Catmull-Rom weights at 1/100-pixel offsets: of the samples at distance t and 1 + t.
struct CubicTable {
    float near[101];
    float far[101];
    CubicTable() {
        for (int i = 0; i <= 100; ++i) {
            const float t = float(i) / 100.0f;
            near[i] = (2.0f - 5.0f * t * t + 3.0f * t * t * t) / 2.0f;
            far[i] = (2.0f * t * t - t - t * t * t) / 2.0f;
        }
    }
};

void refinePoint(const float* I, int width, int height, int w, const CubicTable& table, float* patch,
                 float* gradient, CornerPoint2& point) {
    int C = int(point.x + 0.5), B = int(point.y + 0.5);
    // The search reads one pixel beyond its window and the resampling three beyond the pixel it
    // picks: a point nearer the edge keeps its position.
    if (C - w - 3 < 0 || B - w - 3 < 0 || C + w + 3 > width - 1 || B + w + 3 > height - 1)
        return;
    auto at = [&](int x, int y) { return I[std::size_t(y) * width + x]; };
    double best = 0.0;
    int bestC = C, bestB = B;
    bool first = true;
    for (int r = B - w; r <= B + w; ++r)
        for (int c = C - w; c <= C + w; ++c) {
            const double gx = 0.5 * (double(at(c + 1, r)) - at(c - 1, r));
            const double gy = 0.5 * (double(at(c, r + 1)) - at(c, r - 1));
            const double g2 = gx * gx + gy * gy;
            if (first || g2 < best)
                best = g2, bestC = c, bestB = r, first = false;
        }
    C = bestC, B = bestB;
    // Each patch row: first along the columns (the rows above and below), then along the row.
    float column[7];
    for (int v = 0; v < kPatch; ++v) {
        const int cellY = B - 2 + v / 100, ty = v % 100;
        const float wy[4] = {table.far[ty], table.near[ty], table.near[100 - ty], table.far[100 - ty]};
        for (int k = 0; k < 7; ++k) {
            const int x = C - 3 + k;
            column[k] = wy[0] * at(x, cellY - 1) + wy[1] * at(x, cellY) + wy[2] * at(x, cellY + 1) +
                        wy[3] * at(x, cellY + 2);
        }
        for (int u = 0; u < kPatch; ++u) {
            const int cell = u / 100, tx = u % 100;  // column index C - 2 + cell is column[cell + 1]
            patch[v * kPatch + u] = table.far[tx] * column[cell] + table.near[tx] * column[cell + 1] +
                                    table.near[100 - tx] * column[cell + 2] +
                                    table.far[100 - tx] * column[cell + 3];
        }
    }
    float largest = 0.0f;
    for (int v = 1; v < kPatch - 1; ++v)
        for (int u = 1; u < kPatch - 1; ++u) {
            const float gv = 0.5f * (patch[(v + 1) * kPatch + u] - patch[(v - 1) * kPatch + u]);
            const float gu = 0.5f * (patch[v * kPatch + u + 1] - patch[v * kPatch + u - 1]);
            const float g = gv * gv + gu * gu;
            gradient[v * kPatch + u] = g;
            largest = std::max(largest, g);
        }
    long long n = 0, sumU = 0, sumV = 0;
    for (int v = 1; v < kPatch - 1; ++v)
        for (int u = 1; u < kPatch - 1; ++u)
            if (gradient[v * kPatch + u] < 0.01f * largest)
                ++n, sumU += u, sumV += v;
    if (n == 0)
        return;
    point.x = (C - 2) + double(sumU) / (100.0 * double(n));
    point.y = (B - 2) + double(sumV) / (100.0 * double(n));
}

// Bilinear sample of a float image; the caller keeps (x, y) at least one pixel inside.
double bilinear(const float* I, int width, double x, double y) {
    const int x0 = int(std::floor(x)), y0 = int(std::floor(y));
    const double fx = x - x0, fy = y - y0;
    const float* row = I + std::size_t(y0) * width + x0;
    return (1 - fy) * ((1 - fx) * row[0] + fx * row[1]) + fy * ((1 - fx) * row[width] + fx * row[width + 1]);
}

void refineSaddle(const float* I, int width, int height, int w, CornerPoint2& point) {
    const CornerPoint2 start = point;
    double x = point.x, y = point.y;
    std::vector<double> weight(std::size_t(2 * w + 1));
    for (int i = -w; i <= w; ++i)
        weight[std::size_t(i + w)] = std::exp(-double(i) * i / (double(w) * w));
    for (int iteration = 0; iteration < kSaddleIterations; ++iteration) {
        // The window and its gradients read two pixels beyond it.
        if (x - w - 2 < 0 || y - w - 2 < 0 || x + w + 2 > width - 1 || y + w + 2 > height - 1) {
            point = start;
            return;
        }
        double a = 0, b = 0, c = 0, bx = 0, by = 0;
        for (int j = -w; j <= w; ++j)
            for (int i = -w; i <= w; ++i) {
                const double sx = x + i, sy = y + j;
                const double gx = 0.5 * (bilinear(I, width, sx + 1, sy) - bilinear(I, width, sx - 1, sy));
                const double gy = 0.5 * (bilinear(I, width, sx, sy + 1) - bilinear(I, width, sx, sy - 1));
                const double m = weight[std::size_t(i + w)] * weight[std::size_t(j + w)];
                const double gxx = gx * gx * m, gxy = gx * gy * m, gyy = gy * gy * m;
                a += gxx;
                b += gxy;
                c += gyy;
                bx += gxx * i + gxy * j;
                by += gxy * i + gyy * j;
            }
        const double det = a * c - b * b;
        if (!(std::fabs(det) > 1e-12 * (a * c)))
            break;
        const double dx = (c * bx - b * by) / det, dy = (a * by - b * bx) / det;
        x += dx;
        y += dy;
        if (dx * dx + dy * dy < kSaddleStep * kSaddleStep)
            break;
    }
    // A window that drifted off its corner found some other edge.
    if ((x - start.x) * (x - start.x) + (y - start.y) * (y - start.y) > double(w) * w ||
        !std::isfinite(x + y))
        return;
    point.x = x;
    point.y = y;
}

// How far the pixels around a point are from point symmetry, as an X-junction's are: the sum of
// squared differences of the samples at opposite offsets within half window w, Gaussian weighted
// as the saddle refinement weighs them. Infinite where the samples would leave the image.
double asymmetry(const float* I, int width, int height, const CornerPoint2& p, int w) {
    if (!(p.x - w - 1 >= 0 && p.y - w - 1 >= 0 && p.x + w + 1 <= width - 1 && p.y + w + 1 <= height - 1))
        return std::numeric_limits<double>::infinity();
    double sum = 0;
    for (int j = 0; j <= w; ++j)
        for (int i = -w; i <= w; ++i) {
            if (j == 0 && i <= 0)
                continue;
            const double d = bilinear(I, width, p.x + i, p.y + j) - bilinear(I, width, p.x - i, p.y - j);
            sum += std::exp(-double(i * i + j * j) / (double(w) * w)) * d * d;
        }
    return sum;
}

// The refinement of a corner on a board with codes in its white squares: a saddle window reaches
// the codes' edges, which pull the corner, so only the two edges of its squares through it count.
// Each is a band along a line through the point, kEdgeReachShare of the step along it to either
// side and kEdgeBandShare of the step across it (at least kLeastEdgeBand pixels) to either side,
// sampled in columns across the line, at most 32 along each half and 8 samples across each side
// (no closer than half a pixel along and a quarter across). A sample's gradient across the line
// counts where it is of the sign its half of the line holds most (a code's edge in a white square
// faces the other way) and within 45 degrees of the line's normal; in each column only the run of
// such samples from where the edge is expected counts, so a dark stroke's far edge, beyond its near
// edge of the other sign, never does. Each column gives where its edge lies (the run's centroid by
// squared gradient); the line (offset and turn) is fitted to those less the bend the lattice's line
// has there (`bend`, as h = bend t^2; a lens bends the board's lines, and a straight fit of a bent
// edge lies off the corner toward the inside of the bend), weighted by the columns' gradients and
// Gaussian along the band, columns off the line by more than kEdgeOutlier pixels dropped and the
// line fitted again (a glyph running into the square's edge bends it locally). The two halves of
// the line, fitted apart, must meet at the corner within kEdgeHalvesAgree pixels and turn alike
// within kEdgeHalvesTurn, and the columns kept must hold kEdgeLeastKept of the weight: otherwise
// the edge is not the square's own and the point keeps its position. The point moves to where the
// two lines meet, until it moves less than kEdgeStep pixels or after kEdgeIterations. The lines
// start as the lattice's: from each neighbour to the one opposite, or to the point where one side
// has none. A point whose bands would leave the image, whose lines end near parallel, or which
// would move more than kEdgeMostMoveShare of its nearest step, or more than kEdgeMostMove pixels
// (more than the codes pull a corner) where a line's columns lie off it by more than kEdgeTight
// pixels (RMS), keeps its position.
constexpr double kEdgeReachShare = 0.3;
constexpr double kEdgeBandShare = 0.1;
constexpr double kLeastEdgeBand = 1.0;
constexpr int kEdgeIterations = 20;
constexpr double kEdgeStep = 0.002;
constexpr double kEdgeMostMoveShare = 0.1;
constexpr double kEdgeMostMove = 0.45;
constexpr double kEdgeOutlier = 0.35;
constexpr double kEdgeHalvesAgree = 0.8;
constexpr double kEdgeHalvesTurn = 0.2;
constexpr double kEdgeLeastKept = 0.7;
constexpr double kEdgeTight = 0.1;
// Weighted least squares of h = offset + slope t over the columns [from, to) with `use` set.
struct EdgeColumn {
    double t, h, w;
    bool use;
};
bool fitEdgeLine(const std::vector<EdgeColumn>& columns, std::size_t from, std::size_t to, double& offset,
                 double& slope) {
    double s0 = 0, st = 0, stt = 0, sh = 0, sth = 0;
    for (std::size_t c = from; c < to; ++c) {
        const EdgeColumn& e = columns[c];
        if (!e.use)
            continue;
        s0 += e.w, st += e.w * e.t, stt += e.w * e.t * e.t, sh += e.w * e.h, sth += e.w * e.t * e.h;
    }
    const double det = s0 * stt - st * st;
    if (!(s0 > 0) || !(det > 1e-12 * s0 * stt))
        return false;
    offset = (stt * sh - st * sth) / det;
    slope = (s0 * sth - st * sh) / det;
    return true;
}
bool refineOnSquareEdges(const float* I, int width, int height, const double (&direction)[2][2],
                         const double (&reach)[2], const double (&bend)[2], CornerPoint2& point) {
    double d[2][2];
    for (int k = 0; k < 2; ++k) {
        const double n = std::hypot(direction[k][0], direction[k][1]);
        if (!(n > 0) || !(reach[k] > 0))
            return false;
        d[k][0] = direction[k][0] / n, d[k][1] = direction[k][1] / n;
    }
    const double nearest = std::min(reach[0], reach[1]);
    double x = point.x, y = point.y;
    double loosest = 0;  // the larger of the two lines' residuals (RMS over the columns kept)
    for (int iteration = 0; iteration < kEdgeIterations; ++iteration) {
        double fitted[2][2];
        loosest = 0;  // per line: its offset along the normal and its slope
        for (int k = 0; k < 2; ++k) {
            const double nx = -d[k][1], ny = d[k][0];
            const double length = kEdgeReachShare * reach[k];
            const double band = std::max(kLeastEdgeBand, kEdgeBandShare * reach[1 - k]);
            const double extent = length + band + 2;
            if (x - extent < 0 || y - extent < 0 || x + extent > width - 1 || y + extent > height - 1)
                return false;
            const double stepT = std::max(0.5, length / 32), stepH = std::max(0.25, band / 8);
            const int nt = int(length / stepT), nh = int(band / stepH);
            const double sigmaT = length / 2, sigmaH = band / 2;
            // Per column, the gradient across the line (0 where it runs within 45 degrees of the
            // line), and the sign it holds most on each half.
            const std::size_t across = std::size_t(2 * nh + 1);
            std::vector<double> gradient(std::size_t(2 * nt + 1) * across);
            double sideSum[2] = {0, 0};
            for (int a = -nt; a <= nt; ++a) {
                if (a == 0)
                    continue;
                const double t = a * stepT;
                for (int b = -nh; b <= nh; ++b) {
                    const double h = b * stepH;
                    const double sx = x + t * d[k][0] + h * nx, sy = y + t * d[k][1] + h * ny;
                    const double gx = 0.5 * (bilinear(I, width, sx + 1, sy) - bilinear(I, width, sx - 1, sy));
                    const double gy = 0.5 * (bilinear(I, width, sx, sy + 1) - bilinear(I, width, sx, sy - 1));
                    const double gn = gx * nx + gy * ny, gd = gx * d[k][0] + gy * d[k][1];
                    if (gd * gd > gn * gn)
                        continue;
                    gradient[std::size_t(a + nt) * across + std::size_t(b + nh)] = gn;
                    sideSum[a > 0] +=
                        std::exp(-0.5 * (t * t / (sigmaT * sigmaT) + h * h / (sigmaH * sigmaH))) * gn;
                }
            }
            // Each column's edge: the run of the half's sign from where the lattice's line has it.
            std::vector<EdgeColumn> columns;
            columns.reserve(std::size_t(2 * nt));
            std::size_t half = 0;  // the first column of the second half
            for (int a = -nt; a <= nt; ++a) {
                if (a == 0) {
                    half = columns.size();
                    continue;
                }
                const double t = a * stepT, sign = sideSum[a > 0] >= 0 ? 1 : -1;
                const double* g = &gradient[std::size_t(a + nt) * across];
                const int expected = std::clamp(int(std::lround(bend[k] * t * t / stepH)), -nh, nh);
                int start = -nh - 1;
                for (int r = 0; r <= 2 * nh && start < -nh; ++r)
                    for (const int b : {expected - r, expected + r})
                        if (b >= -nh && b <= nh && sign * g[b + nh] > 0 && start < -nh)
                            start = b;
                if (start < -nh)
                    continue;
                int low = start, high = start;
                while (low > -nh && sign * g[low - 1 + nh] > 0)
                    --low;
                while (high < nh && sign * g[high + 1 + nh] > 0)
                    ++high;
                double sw = 0, swh = 0;
                for (int b = low; b <= high; ++b) {
                    const double h = b * stepH,
                                 w = std::exp(-0.5 * h * h / (sigmaH * sigmaH)) * g[b + nh] * g[b + nh];
                    sw += w, swh += w * h;
                }
                if (sw > 0)
                    columns.push_back({t, swh / sw - bend[k] * t * t,
                                       sw * std::exp(-0.5 * t * t / (sigmaT * sigmaT)), true});
            }
            double total = 0;
            for (const EdgeColumn& e : columns)
                total += e.w;
            double offset = 0, slope = 0;
            for (int round = 0; round < 3; ++round) {
                if (!fitEdgeLine(columns, 0, columns.size(), offset, slope))
                    return false;
                bool dropped = false;
                for (EdgeColumn& e : columns)
                    if (e.use && std::fabs(e.h - offset - slope * e.t) > kEdgeOutlier)
                        e.use = false, dropped = true;
                if (!dropped)
                    break;
            }
            double kept = 0;
            for (const EdgeColumn& e : columns)
                kept += e.use ? e.w : 0;
            double offsets[2], slopes[2];
            if (!(kept >= kEdgeLeastKept * total) ||
                !fitEdgeLine(columns, 0, columns.size(), offset, slope) ||
                !fitEdgeLine(columns, 0, half, offsets[0], slopes[0]) ||
                !fitEdgeLine(columns, half, columns.size(), offsets[1], slopes[1]) ||
                std::fabs(offsets[0] - offsets[1]) > kEdgeHalvesAgree ||
                std::fabs(slopes[0] - slopes[1]) > kEdgeHalvesTurn)
                return false;
            double residual = 0;
            for (const EdgeColumn& e : columns)
                residual += e.use ? e.w * std::pow(e.h - offset - slope * e.t, 2) : 0;
            loosest = std::max(loosest, std::sqrt(residual / kept));
            fitted[k][0] = offset;
            fitted[k][1] = slope;
        }
        // The two fitted lines: through (x, y) + offset n, along d + slope n; where they meet.
        double p[2][2], u[2][2];
        for (int k = 0; k < 2; ++k) {
            const double nx = -d[k][1], ny = d[k][0];
            p[k][0] = x + fitted[k][0] * nx, p[k][1] = y + fitted[k][0] * ny;
            const double ux = d[k][0] + fitted[k][1] * nx, uy = d[k][1] + fitted[k][1] * ny;
            const double n = std::hypot(ux, uy);
            u[k][0] = ux / n, u[k][1] = uy / n;
        }
        const double cross = u[0][0] * u[1][1] - u[0][1] * u[1][0];
        if (!(std::fabs(cross) > 0.2))
            return false;
        const double s = ((p[1][0] - p[0][0]) * u[1][1] - (p[1][1] - p[0][1]) * u[1][0]) / cross;
        const double nx = p[0][0] + s * u[0][0], ny = p[0][1] + s * u[0][1];
        std::copy(&u[0][0], &u[0][0] + 4, &d[0][0]);
        const double step = std::hypot(nx - x, ny - y);
        x = nx, y = ny;
        if (step < kEdgeStep)
            break;
    }
    const double moved = std::hypot(x - point.x, y - point.y);
    if (!std::isfinite(x + y) || (moved > kEdgeMostMove && loosest > kEdgeTight) ||
        moved > kEdgeMostMoveShare * nearest)
        return false;
    point.x = x, point.y = y;
    return true;
}

}  // namespace

double pointAsymmetry(const float* I, int width, int height, const CornerPoint2& p, int w) {
    const double sum = asymmetry(I, width, height, p, w);
    if (!std::isfinite(sum))
        return sum;
    double lo = std::numeric_limits<double>::max(), hi = -lo, weights = 0;
    for (int j = -w; j <= w; ++j)
        for (int i = -w; i <= w; ++i) {
            const double v = bilinear(I, width, p.x + i, p.y + j);
            lo = std::min(lo, v), hi = std::max(hi, v);
            if (j > 0 || (j == 0 && i > 0))
                weights += std::exp(-double(i * i + j * j) / (double(w) * w));
        }
    return hi > lo ? sum / (weights * (hi - lo) * (hi - lo)) : std::numeric_limits<double>::infinity();
}

namespace {

// The photo as floats, row stride width.
std::vector<float> floatImage(const unsigned char* pixels, std::ptrdiff_t stride, int width, int height) {
    std::vector<float> image(std::size_t(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image[std::size_t(y) * width + x] = pixels[y * stride + x];
    return image;
}

}  // namespace

// Every corner of a board with codes in its white squares refined on its squares' edges
// (refineOnSquareEdges), the lines' directions from its lattice neighbours (places: board place to
// index); a corner without a neighbour along a line keeps its position. In parallel over the
// corners, each read only from the others' first positions: the same at any thread count. The
// calling thread (thread 0) calls `checkpoint`, when given, every kCheckpointWork of its corners'
// edge samples; what it throws passes on once the threads have stopped, with the points as they
// were. `onEdges`, where given, flags the corners so refined.
void refineCodedCorners(const unsigned char* pixels, std::ptrdiff_t stride, int width, int height,
                        const std::map<std::pair<int, int>, std::size_t>& places,
                        std::vector<CornerPoint2>& points, const std::function<void()>& checkpoint,
                        std::vector<char>* onEdges) {
    if (onEdges)
        onEdges->assign(points.size(), 0);
    const std::vector<float> image = floatImage(pixels, stride, width, height);
    if (checkpoint)
        checkpoint();
    const std::vector<CornerPoint2> first = points;
    std::vector<std::pair<std::pair<int, int>, std::size_t>> order(places.begin(), places.end());
    const int count = int(order.size());
    // A corner's most edge samples: each iteration, each line's two halves of up to 32 columns of up
    // to 17 samples across.
    constexpr long long kCornerWork = kEdgeIterations * 2LL * 64 * 17 * kEdgeSampleWork;
    CheckpointMeter meter(checkpoint);
    std::exception_ptr thrown;
    std::atomic<bool> stop{false};
#pragma omp parallel for schedule(static) if (count >= kLeastParallelPoints)
    for (int c = 0; c < count; ++c) {
        if (stop.load(std::memory_order_relaxed))
            continue;
        if (checkpoint && omp_get_thread_num() == 0) {
            try {
                meter.add(kCornerWork);
            } catch (...) {
                thrown = std::current_exception();
                stop.store(true, std::memory_order_relaxed);
                continue;
            }
        }
        const auto& [place, i] = order[std::size_t(c)];
        double direction[2][2], reach[2], bend[2];
        bool lines = true;
        for (int k = 0; k < 2; ++k) {
            const std::pair<int, int> back{place.first - (k == 0), place.second - (k == 1)},
                fore{place.first + (k == 0), place.second + (k == 1)};
            const auto b = places.find(back), f = places.find(fore);
            lines = b != places.end() || f != places.end();
            if (!lines)
                break;
            const CornerPoint2 &from = b == places.end() ? first[i] : first[b->second],
                               &to = f == places.end() ? first[i] : first[f->second];
            direction[k][0] = to.x - from.x, direction[k][1] = to.y - from.y;
            // The lattice line's bend at the corner: of the parabola through it and its two
            // neighbours, in the frame of the line between them.
            bend[k] = 0;
            if (b != places.end() && f != places.end()) {
                const double n = std::hypot(direction[k][0], direction[k][1]);
                const double dx = direction[k][0] / n, dy = direction[k][1] / n;
                const double ta = (from.x - first[i].x) * dx + (from.y - first[i].y) * dy,
                             ha = -(from.x - first[i].x) * dy + (from.y - first[i].y) * dx,
                             tc = (to.x - first[i].x) * dx + (to.y - first[i].y) * dy,
                             hc = -(to.x - first[i].x) * dy + (to.y - first[i].y) * dx;
                const double below = ta * tc * (ta - tc);
                if (std::fabs(below) > 0)
                    bend[k] = (ha * tc - hc * ta) / below;
            }
            reach[k] = std::numeric_limits<double>::max();
            for (const auto& n : {b, f})
                if (n != places.end())
                    reach[k] = std::min(reach[k], std::hypot(first[n->second].x - first[i].x,
                                                             first[n->second].y - first[i].y));
        }
        if (lines && refineOnSquareEdges(image.data(), width, height, direction, reach, bend, points[i]) &&
            onEdges)
            (*onEdges)[i] = 1;
    }
    if (thrown) {
        points = first;
        std::rethrow_exception(thrown);
    }
}

namespace {

// refineSaddles on the photo made floats once: the checks that refine one corner at a time call it
// for thousands of corners (a false board on a textile), each copy of a 12 MP photo 48 MB.
void refineSaddlesOf(const std::vector<float>& image, int width, int height,
                     const std::vector<int>& halfWindows, std::vector<CornerPoint2>& points, double scale,
                     const std::vector<char>* narrowing = nullptr,
                     const std::function<void()>& checkpoint = {});

}  // namespace

int refineSaddles(const unsigned char* pixels, std::ptrdiff_t stride, int width, int height,
                  const std::vector<int>& halfWindows, std::vector<CornerPoint2>& points, double scale,
                  const std::vector<char>* narrowing, const std::function<void()>& checkpoint) {
    refineSaddlesOf(floatImage(pixels, stride, width, height), width, height, halfWindows, points, scale,
                    narrowing, checkpoint);
    return 1;
}

namespace {

void refineSaddlesOf(const std::vector<float>& image, int width, int height,
                     const std::vector<int>& halfWindows, std::vector<CornerPoint2>& points, double scale,
                     const std::vector<char>* narrowing, const std::function<void()>& checkpoint) {
    const int least = leastSaddleWindow(scale);
    const double settled = kSaddleSettled * scale;
    const int count = int(points.size());
    const auto refine = [&](int i, CornerPoint2& point) {
        const int widest = halfWindows[std::size_t(i)];
        refineSaddle(image.data(), width, height, widest, point);
        if (narrowing && !(*narrowing)[std::size_t(i)])
            return;
        // A window that reaches past the corner's own squares (the thin last row of a steep or
        // curled board, whose outer edge runs parallel to the corner's) settles between the two
        // parallel edges. Narrower windows, each started where the wider one left the point, come
        // down to the saddle; there the point takes the widest window that stays on it. Where they
        // agree with the widest, the point keeps its position.
        CornerPoint2 narrow = point;
        for (int w = int(kSaddleShrink * widest); w >= least; w = int(kSaddleShrink * w))
            refineSaddle(image.data(), width, height, w, narrow);
        if (std::hypot(narrow.x - point.x, narrow.y - point.y) <= settled)
            return;
        CornerPoint2 settledPoint = narrow;
        for (int w = int(kSaddleShrink * widest); w >= least; w = int(kSaddleShrink * w)) {
            CornerPoint2 wider = narrow;
            refineSaddle(image.data(), width, height, w, wider);
            if (std::hypot(wider.x - narrow.x, wider.y - narrow.y) <= settled) {
                settledPoint = wider;
                break;
            }
        }
        // On a soft photo narrow windows see too little of the edges and drift instead: the point
        // about which the corner's own squares lie more nearly point-symmetric is the saddle.
        if (asymmetry(image.data(), width, height, settledPoint, least) <
            asymmetry(image.data(), width, height, point, least))
            point = settledPoint;
    };
    // Refined into a copy, so that a cancel leaves the points as they were.
    std::vector<CornerPoint2> refined = points;
    // Within a block the calling thread (thread 0 of the team) also calls the checkpoint, every
    // kCheckpointWork of its windows' samples (a large photo's windows are wide: a block of its
    // corners takes a good part of a second). What it throws may not leave the parallel region: it
    // is held, the other threads skip their remaining points, and it passes on after the region.
    std::exception_ptr thrown;
    std::atomic<bool> stop{false};
    long long work = 0;  // thread 0's since its last checkpoint
    for (int begin = 0; begin < count; begin += kRefineBlock) {
        if (checkpoint && begin > 0)
            checkpoint(), work = 0;
        const int end = std::min(count, begin + kRefineBlock);
#pragma omp parallel for schedule(static) if (end - begin >= kLeastParallelPoints)
        for (int i = begin; i < end; ++i) {
            if (stop.load(std::memory_order_relaxed))
                continue;
            refine(i, refined[std::size_t(i)]);
            if (!checkpoint || omp_get_thread_num() != 0)
                continue;
            const long long side = 2LL * halfWindows[std::size_t(i)] + 1;
            work += side * side * kSaddleIterations * kSaddleSampleWork;
            if (work < kCheckpointWork)
                continue;
            work = 0;
            try {
                checkpoint();
            } catch (...) {
                thrown = std::current_exception();
                stop.store(true, std::memory_order_relaxed);
            }
        }
        if (thrown)
            std::rethrow_exception(thrown);
    }
    points = std::move(refined);
}

}  // namespace

double photoScale(float refineSigma) {
    return double(refineSigma) / kLeastRefineSigma;
}

int leastSaddleWindow(double scale) {
    return std::max(kLeastSaddleWindow, int(kLeastSaddleWindow * scale));
}

int mostSaddleWindow(double scale) {
    return std::max(kMostSaddleWindow, int(kMostSaddleWindow * scale));
}

double edgeSpreadScale(const unsigned char* pixels, std::ptrdiff_t stride, int width, int height,
                       const std::vector<CornerPoint2>& points, const std::vector<int>& windows) {
    std::vector<double> spreads;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const int cx = int(points[i].x + 0.5), cy = int(points[i].y + 0.5), w = windows[i];
        if (cx - w - 1 < 0 || cy - w - 1 < 0 || cx + w + 1 >= width || cy + w + 1 >= height)
            continue;
        int lo = 255, hi = 0;
        double steepest = 0;
        for (int y = cy - w; y <= cy + w; ++y) {
            const unsigned char* row = pixels + std::ptrdiff_t(y) * stride;
            for (int x = cx - w; x <= cx + w; ++x) {
                lo = std::min<int>(lo, row[x]), hi = std::max<int>(hi, row[x]);
                const double gx = 0.5 * (int(row[x + 1]) - int(row[x - 1]));
                const double gy = 0.5 * (int(row[x + stride]) - int(row[x - stride]));
                steepest = std::max(steepest, gx * gx + gy * gy);
            }
        }
        // A step of contrast C blurred by a Gaussian of sigma s is C / (s sqrt(2 pi)) steep at most.
        if (steepest > 0)
            spreads.push_back(double(hi - lo) / (std::sqrt(2 * kPi * steepest)));
    }
    if (spreads.empty())
        return 1.0;
    std::nth_element(spreads.begin(), spreads.begin() + std::ptrdiff_t(spreads.size() / 2), spreads.end());
    return std::max(1.0, spreads[spreads.size() / 2] / kSharpEdgeSpread);
}

ChessboardScales chessboardScales(int width) {
    ChessboardScales scales;
    scales.sigma = width >= 1000 ? 0.005f * width : 5.0f;
    scales.refineSigma = width >= 1000 ? 0.0025f * width : 2.5f;
    // Beyond about one smoothing from a saddle the flattest pixel may be a square's flat inside.
    scales.halfWindow = std::max(2, int(kFlatSearchSigmas * scales.refineSigma));
    return scales;
}

bool borderLeavesPixels(int width, int height, int border) {
    const long long b = std::max(border, 1);
    return 2 * b + 2 < width && 2 * b + 2 < height;
}

std::vector<CornerCandidate> selectCornerCandidates(const float* R, int width, int height, int border,
                                                    const std::function<void()>& checkpoint) {
    // A border of (nearly) half the image leaves nothing, and beyond it b + 1 would overflow.
    if (!borderLeavesPixels(width, height, border))
        return {};
    const int b = std::max(border, 1);
    auto at = [&](int x, int y) { return R[std::size_t(y) * width + x]; };
    const int band = checkpointRows(width, 4);
    float M = 0.0f;
    for (int y = b + 1; y <= height - b - 2; ++y) {
        if (checkpoint && y % band == 0)
            checkpoint();
        for (int x = b + 1; x <= width - b - 2; ++x)
            M = std::max(M, at(x, y));
    }
    std::vector<CornerCandidate> candidates;
    // Without a saddle anywhere (an image of one value) no candidate could seed a board.
    if (!(M > 0.0f))
        return candidates;
    // The earlier candidates by 5 x 5 pixel cell: one closer than 5 pixels lies in the cell of the
    // block maximum or one beside it, so each test looks at a few candidates, not all of them. Two
    // points of a cell at least 5 apart leave no room for a third: two slots a cell.
    constexpr int kApart = 5;
    const int cellsX = width / kApart + 1, cellsY = height / kApart + 1;
    std::vector<std::int32_t> cells(std::size_t(cellsX) * cellsY * 2, -1);
    for (int y = b + 1; y < height - b - 1; y += 2) {
        // Every second row is scanned, each pixel's block of four.
        if (checkpoint && (y / 2) % band == 0)
            checkpoint();
        for (int x = b + 1; x < width - b - 1; x += 2) {
            int bx = x, by = y;
            float K = at(x, y);
            const int offsets[3][2] = {{1, 0}, {0, 1}, {1, 1}};
            for (const auto& o : offsets)
                if (at(x + o[0], y + o[1]) > K)
                    K = at(x + o[0], y + o[1]), bx = x + o[0], by = y + o[1];
            if (K < 0.1f * M)
                continue;
            bool peak = true;
            for (int dy = -1; dy <= 1 && peak; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    if ((dx || dy) && at(bx + dx, by + dy) > K) {
                        peak = false;
                        break;
                    }
            if (!peak)
                continue;
            const int cx = bx / kApart, cy = by / kApart;
            bool apart = true;
            for (int ny = std::max(cy - 1, 0); ny <= std::min(cy + 1, cellsY - 1) && apart; ++ny)
                for (int nx = std::max(cx - 1, 0); nx <= std::min(cx + 1, cellsX - 1) && apart; ++nx)
                    for (int slot = 0; slot < 2; ++slot) {
                        const std::int32_t i = cells[(std::size_t(ny) * cellsX + nx) * 2 + slot];
                        if (i < 0)
                            break;
                        const CornerCandidate& c = candidates[std::size_t(i)];
                        if ((c.x - bx) * (c.x - bx) + (c.y - by) * (c.y - by) < double(kApart * kApart)) {
                            apart = false;
                            break;
                        }
                    }
            if (!apart)
                continue;
            std::int32_t* slots = &cells[(std::size_t(cy) * cellsX + cx) * 2];
            slots[slots[0] < 0 ? 0 : 1] = std::int32_t(candidates.size());
            CornerCandidate candidate;
            candidate.x = bx;
            candidate.y = by;
            candidate.response = K;
            candidates.push_back(candidate);
        }
    }
    return candidates;
}

namespace {

// The lattice reachable from one seed by accepted four-neighbourhoods; its corners go to `members`.
// Each pass visits the assigned corners in candidate order, those assigned during the pass behind
// the one visited included, as a scan of every candidate would: its cost follows the lattice, so
// that the many seeds a photo without a board (noise) tries each cost little.
int growLattice(std::vector<CornerCandidate>& candidates, const CandidateGrid& grid, std::size_t seed,
                std::set<std::size_t>& members) {
    candidates[seed].gridX = candidates[seed].gridY = 0;
    candidates[seed].state = 1;
    LatticeIndex lattice{{{0, 0}, {seed}}};
    members = {seed};
    int assigned = 1;
    for (bool grew = true; grew;) {
        grew = false;
        for (auto h = members.begin(); h != members.end(); ++h)
            if (candidates[*h].state == 1 && growFrom(candidates, grid, lattice, *h, assigned, members))
                grew = true;
    }
    return assigned;
}

// Board coordinates of a lattice place: the lattice is the board's square grid turned by 45 degrees.
std::pair<int, int> boardPlace(const CornerCandidate& c) {
    return {(c.gridX + c.gridY) / 2, (c.gridX - c.gridY) / 2};
}

using Places = std::map<std::pair<int, int>, std::size_t>;

Places placesOf(const std::vector<CornerCandidate>& candidates) {
    Places places;
    for (std::size_t i = 0; i < candidates.size(); ++i)
        if (candidates[i].state == 1)
            places.emplace(boardPlace(candidates[i]), i);
    return places;
}

constexpr int kSteps[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};  // in board places

// Steep views foreshorten a corner's neighbourhood beyond the four-neighbourhood test, and the
// lattice stops short of the board's far rows. Along each row and column the spacing changes
// slowly: the corner one step beyond two assigned ones lies near their extrapolation. A candidate
// within kReach of that step's length, not much weaker than the corner it continues, takes the
// place. Repeated until nothing is added; candidate order keeps it deterministic.
void extendAlongLines(std::vector<CornerCandidate>& candidates, const CandidateGrid& grid) {
    constexpr double kReach = 0.3;
    for (bool grew = true; grew;) {
        grew = false;
        Places places = placesOf(candidates);
        for (std::size_t h = 0; h < candidates.size(); ++h) {
            if (candidates[h].state != 1)
                continue;
            const auto [u, v] = boardPlace(candidates[h]);
            for (const auto& step : kSteps) {
                const auto back = places.find({u - step[0], v - step[1]});
                if (back == places.end() || places.count({u + step[0], v + step[1]}))
                    continue;
                const CornerCandidate& H = candidates[h];
                const CornerCandidate& P = candidates[back->second];
                const double px = 2 * H.x - P.x, py = 2 * H.y - P.y;
                const double reach2 = kReach * kReach * squaredDistance(H, P);
                // The nearest by (squared distance, index), as a scan in candidate order finds it.
                std::size_t best = candidates.size();
                double bestDistance = reach2;
                grid.near(px, py, std::sqrt(reach2), [&](std::size_t j) {
                    const CornerCandidate& c = candidates[j];
                    if (c.state != 0 || !(c.response >= kEdgeResponseShare * H.response))
                        return;
                    const double d = (c.x - px) * (c.x - px) + (c.y - py) * (c.y - py);
                    if (d < bestDistance || (d == bestDistance && best != candidates.size() && j < best))
                        best = j, bestDistance = d;
                });
                if (best == candidates.size())
                    continue;
                CornerCandidate& c = candidates[best];
                const int nu = u + step[0], nv = v + step[1];
                c.gridX = nu + nv;
                c.gridY = nu - nv;
                c.state = 1;
                places.emplace(std::make_pair(nu, nv), best);
                grew = true;
            }
        }
    }
}

// The corners where the board's edge squares meet its margin take lattice places too, but are no
// X-junctions: their response is about a quarter of their inner neighbour's. A corner below
// kEdgeResponseShare of its strongest lattice neighbour is one of them and leaves the lattice,
// unless its four neighbours all stay.
void dropEdgeCorners(std::vector<CornerCandidate>& candidates) {
    const Places places = placesOf(candidates);
    std::vector<std::size_t> edge;
    for (const auto& [place, i] : places) {
        double strongest = 0.0;
        for (const auto& step : kSteps) {
            const auto n = places.find({place.first + step[0], place.second + step[1]});
            if (n != places.end())
                strongest = std::max(strongest, candidates[n->second].response);
        }
        if (candidates[i].response < kEdgeResponseShare * strongest)
            edge.push_back(i);
    }
    // A weak corner between four kept ones lies inside the board, beside an unusually strong
    // neighbour (a fold of a strong distortion, clutter): it stays.
    std::set<std::pair<int, int>> weak;
    for (const std::size_t i : edge)
        weak.insert(boardPlace(candidates[i]));
    for (const std::size_t i : edge) {
        const auto [u, v] = boardPlace(candidates[i]);
        const bool inside = std::all_of(std::begin(kSteps), std::end(kSteps), [&](const int* step) {
            const std::pair<int, int> n{u + step[0], v + step[1]};
            return places.count(n) && !weak.count(n);
        });
        if (!inside)
            candidates[i].state = 0;
    }
}

// Beyond the edge corners the growth may have reached clutter around the board; with the edge
// corners gone it lies apart. The largest set of places joined by row and column steps stays
// (the first found of equal ones, in place order).
void keepLargestPiece(std::vector<CornerCandidate>& candidates) {
    // A place the growth gave twice keeps its stronger corner.
    Places strongest;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (candidates[i].state != 1)
            continue;
        const auto [entry, fresh] = strongest.emplace(boardPlace(candidates[i]), i);
        if (!fresh) {
            std::size_t& kept = entry->second;
            const std::size_t weaker = candidates[i].response > candidates[kept].response ? kept : i;
            kept = weaker == kept ? i : kept;
            candidates[weaker].state = 0;
        }
    }
    const Places places = placesOf(candidates);
    std::map<std::pair<int, int>, int> piece;
    int best = -1, pieces = 0;
    std::size_t bestSize = 0;
    for (const auto& [start, index] : places) {
        if (piece.count(start))
            continue;
        const int id = pieces++;
        std::vector<std::pair<int, int>> open{start};
        piece[start] = id;
        std::size_t size = 0;
        while (!open.empty()) {
            const std::pair<int, int> at = open.back();
            open.pop_back();
            ++size;
            for (const auto& step : kSteps) {
                const std::pair<int, int> next{at.first + step[0], at.second + step[1]};
                if (places.count(next) && piece.emplace(next, id).second)
                    open.push_back(next);
            }
        }
        if (size > bestSize)
            best = id, bestSize = size;
    }
    for (const auto& [place, index] : places)
        if (piece[place] != best)
            candidates[index].state = 0;
}

// Each assigned corner's window: a share of the distance to its nearest lattice neighbour, so
// that it stays inside the corner's own four squares, and at most mostSaddleWindow: a wider one
// reaches into the bent lines of a strongly distorted view.
std::vector<int> saddleWindows(const std::vector<CornerCandidate>& candidates, double share, double scale) {
    const int most = mostSaddleWindow(scale);
    const int least = leastSaddleWindow(scale);
    const Places places = placesOf(candidates);
    std::vector<int> windows;
    for (const CornerCandidate& c : candidates) {
        if (c.state != 1)
            continue;
        const auto [u, v] = boardPlace(c);
        double nearest = std::numeric_limits<double>::max();
        for (const auto& step : kSteps) {
            const auto n = places.find({u + step[0], v + step[1]});
            if (n != places.end())
                nearest = std::min(nearest, squaredDistance(c, candidates[n->second]));
        }
        windows.push_back(std::clamp(int(share * std::sqrt(nearest)), least, most));
    }
    return windows;
}

// Whether each assigned corner (in candidate order) misses a row or column neighbour: the corners
// of the lattice's outline, beside the board's last squares.
std::vector<char> outlineCorners(const std::vector<CornerCandidate>& candidates) {
    const Places places = placesOf(candidates);
    std::vector<char> outline;
    for (const CornerCandidate& c : candidates) {
        if (c.state != 1)
            continue;
        const auto [u, v] = boardPlace(c);
        outline.push_back(std::any_of(std::begin(kSteps), std::end(kSteps), [&](const int* step) {
            return !places.count({u + step[0], v + step[1]});
        }));
    }
    return outline;
}

// The windows narrowed where the board's rows and columns bend (a fisheye's): the refinement takes
// the squares' edges for straight lines through the corner, and an edge of curvature k leaves its
// tangent by k w^2 / 2 at w from the corner. The curvature at a corner comes from the sagitta d of
// its row (or column) neighbours at s on either side (k = 2 d / s^2), measured on the points as
// the first refinement left them; a corner at the end of a row takes its neighbour's, times
// kEndBendGrowth: towards a fisheye's rim the bending grows from corner to corner. Each window is
// kept to where the edges stay within kMostSaddleBend of their tangents, at least
// kLeastSaddleWindow.
constexpr double kEndBendGrowth = 2.0;

void narrowBentWindows(const std::vector<CornerCandidate>& candidates,
                       const std::vector<CornerPoint2>& points, std::vector<int>& windows, double scale) {
    std::map<std::pair<int, int>, std::size_t> index;  // place -> point
    for (std::size_t i = 0, k = 0; i < candidates.size(); ++i)
        if (candidates[i].state == 1)
            index.emplace(boardPlace(candidates[i]), k++);
    // Sagitta over squared half-span, along u (0) and v (1), where both neighbours are found.
    auto bend = [&](const std::pair<int, int>& place, int axis, double& out) {
        const std::pair<int, int> next = axis == 0 ? std::make_pair(place.first + 1, place.second)
                                                   : std::make_pair(place.first, place.second + 1);
        const std::pair<int, int> back = axis == 0 ? std::make_pair(place.first - 1, place.second)
                                                   : std::make_pair(place.first, place.second - 1);
        const auto self = index.find(place), n = index.find(next), b = index.find(back);
        if (self == index.end() || n == index.end() || b == index.end())
            return false;
        const CornerPoint2 &P = points[self->second], &N = points[n->second], &B = points[b->second];
        const double cx = N.x - B.x, cy = N.y - B.y, chord = std::hypot(cx, cy);
        if (!(chord > 0))
            return false;
        const double mx = N.x + B.x - 2 * P.x, my = N.y + B.y - 2 * P.y;
        const double sagitta = std::fabs(cx * my - cy * mx) / chord / 2;
        out = sagitta / (chord * chord / 4);
        return true;
    };
    for (const auto& [place, k] : index) {
        double curvature = 0.0;
        for (int axis = 0; axis < 2; ++axis) {
            double c = 0.0;
            bool found = bend(place, axis, c);
            for (const int d : {-1, 1})
                if (!found) {
                    const std::pair<int, int> n = axis == 0 ? std::make_pair(place.first + d, place.second)
                                                            : std::make_pair(place.first, place.second + d);
                    found = bend(n, axis, c);
                    c *= kEndBendGrowth;
                }
            if (found)
                curvature = std::max(curvature, 2 * c);
        }
        if (curvature > 0) {
            const double bound = std::sqrt(2 * kMostSaddleBend * scale / curvature);
            windows[k] = std::max(leastSaddleWindow(scale), std::min(windows[k], int(bound)));
        }
    }
}

}  // namespace

int assignCornerGrid(std::vector<CornerCandidate>& candidates, int width, int height) {
    const CornerCandidate centre{0.5 * width, 0.5 * height};
    std::size_t seed = candidates.size();
    double seedDistance = 0.0;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (candidates[i].state != 0 || !(candidates[i].response > 0))
            continue;
        const double d = squaredDistance(candidates[i], centre);
        if (seed == candidates.size() || d < seedDistance)
            seed = i, seedDistance = d;
    }
    if (seed == candidates.size())
        return 0;
    std::set<std::size_t> members;
    return growLattice(candidates, CandidateGrid(candidates, width, height), seed, members);
}

bool isWholeBoard(const std::vector<CornerCandidate>& candidates) {
    std::set<std::pair<int, int>> places;
    std::set<int> rows, columns;
    for (const CornerCandidate& c : candidates) {
        if (c.state != 1)
            continue;
        const auto place = boardPlace(c);
        if (!places.insert(place).second)
            return false;
        columns.insert(place.first);
        rows.insert(place.second);
    }
    if (rows.size() < std::size_t(kLeastBoardLines) || columns.size() < std::size_t(kLeastBoardLines))
        return false;
    // One piece: every place reached from the first by row and column steps.
    std::set<std::pair<int, int>> reached{*places.begin()};
    std::vector<std::pair<int, int>> open{*places.begin()};
    while (!open.empty()) {
        const std::pair<int, int> at = open.back();
        open.pop_back();
        for (const auto& step : kSteps) {
            const std::pair<int, int> next{at.first + step[0], at.second + step[1]};
            if (places.count(next) && reached.insert(next).second)
                open.push_back(next);
        }
    }
    if (reached.size() != places.size())
        return false;
    return holesAreSetAside(places);
}

bool holesAreSetAside(const std::set<std::pair<int, int>>& places) {
    if (places.empty())
        return true;
    int u0 = places.begin()->first, u1 = u0, v0 = places.begin()->second, v1 = v0;
    for (const auto& [u, v] : places)
        u0 = std::min(u0, u), u1 = std::max(u1, u), v0 = std::min(v0, v), v1 = std::max(v1, v);
    // A hole: a missing place between four found neighbours, a corner inside the board that was
    // spoiled (a highlight, a smudge) or lost. (Where the outline frays, beside a fold of a strong
    // distortion, neighbours are missing too.)
    std::set<std::pair<int, int>> holes;
    for (int v = v0 + 1; v < v1; ++v)
        for (int u = u0 + 1; u < u1; ++u)
            if (!places.count({u, v}) &&
                std::all_of(std::begin(kSteps), std::end(kSteps), [&](const int* step) {
                    return places.count({u + step[0], v + step[1]}) > 0;
                }))
                holes.insert({u, v});
    if (holes.size() > places.size() / std::size_t(kCornersPerHole))
        return false;
    // Each hole alone: its eight neighbours found, so the lattice around it tells its place.
    for (const auto& [u, v] : holes)
        for (int dv = -1; dv <= 1; ++dv)
            for (int du = -1; du <= 1; ++du)
                if ((du || dv) && !places.count({u + du, v + dv}))
                    return false;
    return true;
}

int findBoardCorners(std::vector<CornerCandidate>& candidates, int width, int height,
                     const std::function<void()>& checkpoint) {
    const CornerCandidate centre{0.5 * width, 0.5 * height};
    std::vector<std::size_t> seeds;
    for (std::size_t i = 0; i < candidates.size(); ++i)
        if (candidates[i].response > 0)
            seeds.push_back(i);
    std::stable_sort(seeds.begin(), seeds.end(), [&](std::size_t a, std::size_t b) {
        return squaredDistance(candidates[a], centre) < squaredDistance(candidates[b], centre);
    });
    // A lattice that was refused refuses every seed inside it too. A lattice of a few corners (as
    // noise gives) costs what it holds; a larger one a pass over the candidates: a photo of clutter
    // without a board stops after kMostSeeds of them.
    std::vector<char> tried(candidates.size(), 0);
    const CandidateGrid grid(candidates, width, height);
    for (CornerCandidate& c : candidates)
        c.gridX = c.gridY = 0, c.angle = 0.0, c.state = 0;
    std::set<std::size_t> members;
    int tries = 0;
    CheckpointMeter meter(checkpoint);
    for (const std::size_t seed : seeds) {
        if (tried[seed])
            continue;
        if (++tries > kMostSeeds)
            break;
        // A lattice that grows passes over the candidates a few times; one of noise costs its few.
        meter.add(8 * (long long)candidates.size());
        tried[seed] = 1;
        if (growLattice(candidates, grid, seed, members) < 4) {
            // Only the lattice's corners were touched.
            for (const std::size_t i : members) {
                tried[i] = 1;
                candidates[i].gridX = candidates[i].gridY = 0, candidates[i].angle = 0.0,
                candidates[i].state = 0;
            }
            continue;
        }
        extendAlongLines(candidates, grid);
        dropEdgeCorners(candidates);
        keepLargestPiece(candidates);
        if (isWholeBoard(candidates))
            return int(std::count_if(candidates.begin(), candidates.end(),
                                     [](const CornerCandidate& c) { return c.state == 1; }));
        for (std::size_t i = 0; i < candidates.size(); ++i)
            if (candidates[i].state == 1)
                tried[i] = 1;
        for (CornerCandidate& c : candidates)
            c.gridX = c.gridY = 0, c.angle = 0.0, c.state = 0;
    }
    for (CornerCandidate& c : candidates)
        c.gridX = c.gridY = 0, c.angle = 0.0, c.state = 0;
    return 0;
}

namespace {

// The boards checkedBoard reads from one set of candidates and one image, read plain and read
// beside codes too, with their refusals and the most corners a lattice grew read either way. The
// plain reading grows both readings' lattices anyway (the second tells whether to read codes), so
// both boards are kept, and the coded reading after it takes them rather than growing them again.
struct CheckedBoards {
    bool known = false;
    std::vector<BoardCorner> plain, coded;
    std::string plainWhy, codedWhy;
    std::size_t largest = 0;
};

// The lattice findBoardCorners left, checked as a board, or the board grown from cells when that
// holds more corners; its corners get state 1 and their lattice places, the rest are cleared.
// `checked` holds both readings of these candidates and this image once read; with `widerSeeds`, the
// coded reading's cells are looked for among more of a seed's nearest (growBoardFromCells), and the
// plain reading is taken from `narrow` where that holds it (the same without wider seeds).
int checkedBoard(std::vector<CornerCandidate>& candidates, const float* image, int width, int height,
                 bool readCodes, std::string* noBoard, std::size_t* largest, CheckedBoards& checked,
                 bool widerSeeds, const CheckedBoards* narrow, const std::function<void()>& checkpoint) {
    if (!checked.known) {
        std::vector<BoardCorner> lattice;
        for (std::size_t i = 0; i < candidates.size(); ++i)
            if (candidates[i].state == 1) {
                const auto [u, v] = boardPlace(candidates[i]);
                lattice.push_back({u, v, i});
            }
        const double least = leastQuadrantContrast(image, width, height);
        // Read plain, then beside codes in the white squares too: each refuses corners the other
        // takes (a code covers the outer samples; small or steep squares put the side samples across
        // an edge), and the largest board of the two is kept.
        std::vector<BoardCorner> board;
        std::string why;
        for (const SquareSampling sampling : {SquareSampling::plain, SquareSampling::besideCodes}) {
            if (widerSeeds && sampling == SquareSampling::plain && narrow && narrow->known) {
                board = narrow->plain, why = narrow->plainWhy;
                checked.plain = narrow->plain, checked.plainWhy = narrow->plainWhy;
                checked.largest = narrow->largest;
                continue;
            }
            std::vector<BoardCorner> piece =
                checkBoardPiece(lattice, candidates, image, width, height, nullptr, least, sampling);
            if (piece.size() > board.size())
                board = std::move(piece);
            std::string refusal;
            std::size_t most = 0;
            std::vector<BoardCorner> grown =
                growBoardFromCells(candidates, image, width, height, &refusal, least, &most, sampling,
                                   widerSeeds && sampling == SquareSampling::besideCodes, checkpoint);
            if (grown.size() > board.size())
                board = std::move(grown);
            if (sampling == SquareSampling::plain || why.empty())
                why = refusal;
            checked.largest = std::max(checked.largest, most);
            if (sampling == SquareSampling::plain)
                checked.plain = board, checked.plainWhy = why;
        }
        checked.coded = std::move(board);
        checked.codedWhy = std::move(why);
        checked.known = true;
    }
    const std::vector<BoardCorner>& board = readCodes ? checked.coded : checked.plain;
    // How far a lattice grows read beside codes tells whether to read so, read so or not.
    if (largest)
        *largest = std::max(*largest, checked.largest);
    if (board.empty() && noBoard)
        *noBoard = std::none_of(candidates.begin(), candidates.end(),
                                [](const CornerCandidate& c) { return c.response > 0; })
                       ? kNoCornerInThePhoto
                       : (readCodes ? checked.codedWhy : checked.plainWhy);
    for (CornerCandidate& c : candidates)
        c.gridX = c.gridY = 0, c.angle = 0.0, c.state = 0;
    for (const BoardCorner& c : board) {
        CornerCandidate& candidate = candidates[c.candidate];
        candidate.gridX = c.u + c.v;
        candidate.gridY = c.u - c.v;
        candidate.state = 1;
    }
    return int(board.size());
}

}  // namespace

int refineCorners(const float* image, int width, int height, std::vector<CornerPoint2>& points,
                  const std::function<void()>& checkpoint, int halfWindow) {
    const int w = halfWindow > 0 ? halfWindow : chessboardScales(width).halfWindow;
    const CubicTable table;
    const int threads = omp_get_max_threads();
    std::vector<float> patches(std::size_t(threads) * kPatch * kPatch), gradients(patches.size());
    const int count = int(points.size());
    // Refined into a copy, so that a cancel leaves the points as they were.
    std::vector<CornerPoint2> refined = points;
    for (int begin = 0; begin < count; begin += kRefineBlock) {
        if (checkpoint && begin > 0)
            checkpoint();
        const int end = std::min(count, begin + kRefineBlock);
#pragma omp parallel for schedule(static) if (end - begin >= kLeastParallelPoints)
        for (int i = begin; i < end; ++i) {
            const std::size_t slot = std::size_t(omp_get_thread_num()) * kPatch * kPatch;
            refinePoint(image, width, height, w, table, &patches[slot], &gradients[slot], refined[i]);
        }
    }
    points = std::move(refined);
    return 1;
}

bool isFourArcSaddle(const float* I, int width, int height, const CornerPoint2& p, double r) {
    if (!(p.x - r - 1 >= 0 && p.y - r - 1 >= 0 && p.x + r + 1 <= width - 1 && p.y + r + 1 <= height - 1))
        return true;  // too near the image edge to tell; the refinement kept it
    const int n = std::max(32, int(std::ceil(2 * kPi * r)));
    std::vector<double> ring(std::size_t(n), 0.0);
    double lo = std::numeric_limits<double>::max(), hi = -lo;
    for (int k = 0; k < n; ++k) {
        const double a = 2 * kPi * k / n;
        ring[std::size_t(k)] = bilinear(I, width, p.x + r * std::cos(a), p.y + r * std::sin(a));
        lo = std::min(lo, ring[std::size_t(k)]), hi = std::max(hi, ring[std::size_t(k)]);
    }
    const double mid = 0.5 * (lo + hi), band = kArcHysteresis * (hi - lo);
    if (!(hi - lo > 0))
        return false;
    // Dark or light with hysteresis, from a sample that is clearly one of them.
    int start = 0;
    while (start < n && std::fabs(ring[std::size_t(start)] - mid) <= band)
        ++start;
    if (start == n)
        return false;
    std::vector<double> borders;
    bool light = ring[std::size_t(start)] > mid;
    for (int k = 1; k <= n; ++k) {
        const int at = (start + k) % n;
        const double v = ring[std::size_t(at)];
        if ((light && v < mid - band) || (!light && v > mid + band)) {
            light = !light;
            // The border where the ring last crossed the middle before this sample.
            int back = at;
            for (int b = 0; b < n; ++b) {
                const int prev = (back + n - 1) % n;
                if ((ring[std::size_t(prev)] > mid) != light)
                    break;
                back = prev;
            }
            const int prev = (back + n - 1) % n;
            const double a = ring[std::size_t(prev)], c = ring[std::size_t(back)];
            const double t = c != a ? (mid - a) / (c - a) : 0.5;
            borders.push_back(2 * kPi * (prev + std::clamp(t, 0.0, 1.0)) / n);
        }
    }
    if (borders.size() != 4)
        return false;
    std::sort(borders.begin(), borders.end());
    return std::fabs(wrap(borders[2] - borders[0] - kPi)) < kArcOpposite &&
           std::fabs(wrap(borders[3] - borders[1] - kPi)) < kArcOpposite;
}

namespace {

// The saddle response at the refinement's smoothing (fineResponse) around a refined corner, within
// kSaddleReachShare of the distance to its nearest neighbour. `between`: the point lies on a
// square's edge between two corners of the board that the coarser response merged into one peak,
// between two saddles of like strength (at least kFlankShare of each other) on opposite sides of it,
// each more than 1 / kSaddleShare times as strong as the strongest within kSaddleNear of the point.
// `off`: any saddle there is that much stronger; so lies also a point a refinement moved along an
// edge or into a square. A corner of the board's edge squares beside a true corner (where they meet
// what lies beyond the board) is no X-junction and a weaker saddle.
// Whether most white squares of the board hold something dark in their middle, as a code: each
// square between four corners, its mean over the middle (kCodeMiddle samples across) against its
// mean near its four corners (kCodeRim of the way to its middle); the squares lighter near their
// corners than the median are its white squares, and one is coded where its middle is darker by
// more than kCodeContrastShare of the white and black squares' contrast, or where at least
// kCodeStrokeShare of its inside (kCodeInside samples across, kCodeInsideMargin short of its sides)
// is nearer the black squares' grey than the white ones': glyph strokes and rings darken the
// middle's mean little, the ring passing round it, yet are codes all the same. A white square's
// inside is white short of its edges' blur.
constexpr int kCodeMiddle = 5;
constexpr double kCodeRim = 0.24;
constexpr double kCodeContrastShare = 0.25;
constexpr int kCodeInside = 11;
constexpr double kCodeInsideMargin = 0.15;
constexpr double kCodeStrokeShare = 0.08;
bool hasCodesInItsWhiteSquares(const float* image, int width, int height,
                               const std::vector<CornerPoint2>& points,
                               const std::map<std::pair<int, int>, std::size_t>& places) {
    struct Square {
        double rim, middle;
        std::vector<float> inside;
    };
    std::vector<Square> squares;
    auto sample = [&](double x, double y, double& value) {
        if (!(x >= 0 && y >= 0 && x < width - 1 && y < height - 1))
            return false;
        value = bilinear(image, width, x, y);
        return true;
    };
    for (const auto& [place, i00] : places) {
        const auto p10 = places.find({place.first + 1, place.second}),
                   p01 = places.find({place.first, place.second + 1}),
                   p11 = places.find({place.first + 1, place.second + 1});
        if (p10 == places.end() || p01 == places.end() || p11 == places.end())
            continue;
        const CornerPoint2* corners[4] = {&points[i00], &points[p10->second], &points[p11->second],
                                          &points[p01->second]};
        auto map = [&](double a, double b) {
            return CornerPoint2{(1 - a) * (1 - b) * corners[0]->x + a * (1 - b) * corners[1]->x +
                                    a * b * corners[2]->x + (1 - a) * b * corners[3]->x,
                                (1 - a) * (1 - b) * corners[0]->y + a * (1 - b) * corners[1]->y +
                                    a * b * corners[2]->y + (1 - a) * b * corners[3]->y};
        };
        Square square{0, 0, {}};
        bool inside = true;
        const double rim[4][2] = {{kCodeRim / 2, kCodeRim / 2},
                                  {1 - kCodeRim / 2, kCodeRim / 2},
                                  {1 - kCodeRim / 2, 1 - kCodeRim / 2},
                                  {kCodeRim / 2, 1 - kCodeRim / 2}};
        for (const auto& r : rim) {
            const CornerPoint2 p = map(r[0], r[1]);
            double v = 0;
            inside = inside && sample(p.x, p.y, v);
            square.rim += v / 4;
        }
        for (int b = 0; b < kCodeMiddle; ++b)
            for (int a = 0; a < kCodeMiddle; ++a) {
                const CornerPoint2 p =
                    map(0.35 + 0.3 * a / (kCodeMiddle - 1), 0.35 + 0.3 * b / (kCodeMiddle - 1));
                double v = 0;
                inside = inside && sample(p.x, p.y, v);
                square.middle += v / (kCodeMiddle * kCodeMiddle);
            }
        for (int b = 0; b < kCodeInside; ++b)
            for (int a = 0; a < kCodeInside; ++a) {
                const double reach = 1 - 2 * kCodeInsideMargin;
                const CornerPoint2 p = map(kCodeInsideMargin + reach * a / (kCodeInside - 1),
                                           kCodeInsideMargin + reach * b / (kCodeInside - 1));
                double v = 0;
                inside = inside && sample(p.x, p.y, v);
                square.inside.push_back(float(v));
            }
        if (inside)
            squares.push_back(square);
    }
    if (squares.size() < 4)
        return false;
    std::vector<double> rims;
    for (const Square& q : squares)
        rims.push_back(q.rim);
    std::nth_element(rims.begin(), rims.begin() + std::ptrdiff_t(rims.size() / 2), rims.end());
    const double median = rims[rims.size() / 2];
    double white = 0, black = 0;
    int whites = 0, blacks = 0;
    for (const Square& q : squares)
        if (q.rim > median)
            white += q.rim, ++whites;
        else
            black += q.rim, ++blacks;
    if (whites < 2 || blacks < 1)
        return false;
    const double contrast = white / whites - black / blacks;
    const double between = black / blacks + 0.5 * contrast;
    const std::size_t strokes = std::size_t(std::ceil(kCodeStrokeShare * kCodeInside * kCodeInside));
    const auto darkInside = [&](const Square& q) {
        return std::size_t(
            std::count_if(q.inside.begin(), q.inside.end(), [&](float v) { return v < between; }));
    };
    int coded = 0;
    for (const Square& q : squares)
        coded +=
            q.rim > median && (q.rim - q.middle > kCodeContrastShare * contrast || darkInside(q) >= strokes);
    return contrast > 0 && 2 * coded >= whites;
}

struct SaddleAround {
    bool between = false;
    bool off = false;
};

SaddleAround saddleAround(const std::vector<float>& fineResponse, int width, int height,
                          const CornerPoint2& p, double nearest) {
    const double reach = std::max(kSaddleNear + 1.0, kSaddleReachShare * nearest);
    const int x0 = std::max(1, int(std::floor(p.x - reach))),
              x1 = std::min(width - 2, int(std::ceil(p.x + reach)));
    const int y0 = std::max(1, int(std::floor(p.y - reach))),
              y1 = std::min(height - 2, int(std::ceil(p.y + reach)));
    // The strongest within a radius, in the half plane of positive dot product with (dx, dy) when
    // that is not zero.
    auto strongest = [&](double radius, double dx, double dy, double& atX, double& atY) {
        float best = -std::numeric_limits<float>::max();
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) {
                const double ox = x - p.x, oy = y - p.y;
                if (ox * ox + oy * oy > radius * radius || ((dx != 0 || dy != 0) && !(ox * dx + oy * dy > 0)))
                    continue;
                const float r = fineResponse[std::size_t(y) * width + x];
                if (r > best)
                    best = r, atX = ox, atY = oy;
            }
        return double(best);
    };
    SaddleAround around;
    double ax = 0, ay = 0, bx = 0, by = 0;
    const double near = strongest(kSaddleNear, 0, 0, ax, ay);
    const double first = strongest(reach, 0, 0, ax, ay);
    if (near >= kSaddleShare * first)
        return around;
    around.off = true;
    const double second = strongest(reach, -ax, -ay, bx, by);
    around.between = near < kSaddleShare * second && second >= kFlankShare * first;
    return around;
}

// The corners of a board checked in the fine response (saddleAround), one per point, and the
// smallest distance between lattice neighbours.
std::vector<SaddleAround> saddlesAround(const std::vector<float>& fineResponse, int width, int height,
                                        const std::vector<CornerPoint2>& points,
                                        const std::vector<CornerPoint3>& grid, double* smallestStep = nullptr,
                                        const std::function<void()>& checkpoint = {}) {
    std::map<std::pair<int, int>, std::size_t> places;
    for (std::size_t i = 0; i < grid.size(); ++i) {
        const int gx = int(std::lround(grid[i].x)), gy = int(std::lround(grid[i].y));
        places.emplace(std::make_pair((gx + gy) / 2, (gx - gy) / 2), i);
    }
    std::vector<SaddleAround> around(points.size());
    double smallest = std::numeric_limits<double>::max();
    CheckpointMeter meter(checkpoint);
    for (const auto& [place, i] : places) {
        double nearest = std::numeric_limits<double>::max();
        for (const auto& step : kSteps) {
            const auto n = places.find({place.first + step[0], place.second + step[1]});
            if (n != places.end())
                nearest = std::min(nearest, std::hypot(points[n->second].x - points[i].x,
                                                       points[n->second].y - points[i].y));
        }
        smallest = std::min(smallest, nearest);
        // Each corner searches the response three times within half the step to its neighbours.
        const double reach = std::min(double(std::max(width, height)),
                                      std::max(kSaddleNear + 1.0, kSaddleReachShare * nearest));
        const long long side = 2 * (long long)reach + 3;
        meter.add(3 * side * side);
        around[i] = saddleAround(fineResponse, width, height, points[i], nearest);
    }
    if (smallestStep)
        *smallestStep = smallest;
    return around;
}

// saddlesAround's check of point i alone, moved to `moved`: a point checks only its own
// neighbourhood, and checking every point once per point moved was most of a patterned photo's time.
SaddleAround saddleAroundMoved(const std::vector<float>& fineResponse, int width, int height,
                               const std::vector<CornerPoint2>& points, const std::vector<CornerPoint3>& grid,
                               std::size_t i, const CornerPoint2& moved) {
    const auto placeOf = [&](std::size_t k) {
        const int gx = int(std::lround(grid[k].x)), gy = int(std::lround(grid[k].y));
        return std::make_pair((gx + gy) / 2, (gx - gy) / 2);
    };
    // The first point of each place is the one checked there, as in saddlesAround.
    std::map<std::pair<int, int>, std::size_t> places;
    for (std::size_t k = 0; k < grid.size(); ++k)
        places.emplace(placeOf(k), k);
    const std::pair<int, int> place = placeOf(i);
    if (places.at(place) != i)
        return {};
    double nearest = std::numeric_limits<double>::max();
    for (const auto& step : kSteps) {
        const auto n = places.find({place.first + step[0], place.second + step[1]});
        if (n != places.end())
            nearest =
                std::min(nearest, std::hypot(points[n->second].x - moved.x, points[n->second].y - moved.y));
    }
    return saddleAround(fineResponse, width, height, moved, nearest);
}

std::vector<char> flags(const std::vector<SaddleAround>& around, bool SaddleAround::*flag) {
    std::vector<char> out;
    for (const SaddleAround& a : around)
        out.push_back(a.*flag);
    return out;
}

struct ScaleDetection {
    std::vector<CornerPoint2> points;
    std::vector<CornerPoint3> grid;
    std::string noBoard;
    std::vector<CornerPoint2> candidates;  // where each point's refinement started
    std::vector<int> windows;              // and its saddle window
    double scale = 1.0;                    // of the saddle refinement's pixel bounds
    std::vector<SetAsideCorner> setAside;  // of the board's corners, where the rest is kept
    std::size_t largestLattice = 0;        // the most corners of a lattice grown from cells
};

// The board less its corners flagged in `edges`, and nothing unless that is still a whole board.
void withoutEdgeCorners(ScaleDetection& found, const std::vector<char>& edges) {
    std::vector<CornerCandidate> kept;
    ScaleDetection rest;
    for (std::size_t i = 0; i < found.points.size(); ++i)
        if (!edges[i]) {
            rest.points.push_back(found.points[i]);
            rest.grid.push_back(found.grid[i]);
            CornerCandidate c;
            c.gridX = int32_t(std::lround(found.grid[i].x));
            c.gridY = int32_t(std::lround(found.grid[i].y));
            c.state = 1;
            kept.push_back(c);
        }
    if (kept.empty() || !isWholeBoard(kept))
        rest.points.clear(), rest.grid.clear();
    rest.noBoard = found.noBoard;
    if (!rest.points.empty())
        rest.setAside = std::move(found.setAside);
    found = std::move(rest);
}

// Where the squares are thin beside the first refinement's search (a steep view of the board's
// last row), its flattest pixel may lie inside a square, and the saddle refinement cannot come back
// from there. Such a point, flagged in `edges`, is refined again from its candidate by the saddle
// refinement alone, and keeps that position when it lies on its saddle.
void resaddleFromCandidates(const unsigned char* pixels, std::ptrdiff_t stride, int width, int height,
                            const std::vector<float>& fineResponse, ScaleDetection& found,
                            std::vector<char>& edges, const std::function<void()>& checkpoint) {
    if (std::all_of(edges.begin(), edges.end(), [](char e) { return e == 0; }))
        return;
    const std::vector<float> image = floatImage(pixels, stride, width, height);
    CheckpointMeter meter(checkpoint);
    for (std::size_t i = 0; i < found.points.size(); ++i) {
        if (!edges[i])
            continue;
        const long long side = 2LL * found.windows[i] + 1;
        meter.add(side * side * kSaddleIterations * kSaddleSampleWork);
        std::vector<CornerPoint2> point{found.candidates[i]};
        refineSaddlesOf(image, width, height, {found.windows[i]}, point, found.scale);
        if (!saddleAroundMoved(fineResponse, width, height, found.points, found.grid, i, point[0]).off)
            found.points[i] = point[0], edges[i] = 0;
    }
}

// The candidates with their lattice places as findBoardCorners left them, by the response's
// smoothing: they do not depend on how the squares are read, so reading codes after plain reading
// takes plain reading's rather than finding them again (most of a photo's time where none is a board).
// The boards read from them by the response's and the image's smoothing are kept for the same reason.
// Where both readings give one board, its refinement is the same too and is kept by the same keys.
// The last refinement smoothing made is kept with its sigma: the next finer scale's response
// smoothing is the same, and reading codes after plain reading starts at the finest scale's.
struct LatticeCandidates {
    std::map<float, std::vector<CornerCandidate>> bySigma;
    std::map<std::pair<float, float>, CheckedBoards> checked;
    // The boards read with wider seeds (checkedBoard), where that is asked for.
    bool widerSeeds = false;
    std::map<std::pair<float, float>, CheckedBoards> checkedWider;
    std::map<std::pair<float, float>, ScaleDetection> refined;
    float smoothingSigma = 0.0f;
    std::shared_ptr<const std::vector<float>> smoothing;
};

// The detection with the response smoothed by `sigma` and the saddle windows at `saddleShare` of
// the distance to the nearest neighbour; `image` is the photo smoothed for the refinement.
ScaleDetection detectAtScale(const unsigned char* pixels, std::ptrdiff_t stride, int width, int height,
                             int border, const ChessboardScales& scales, float sigma, double saddleShare,
                             const std::vector<float>& image, bool readCodes, LatticeCandidates& lattices,
                             const std::function<void()>& checkpoint, ChessboardStageTimes& times) {
    ScaleDetection found;
    auto start = std::chrono::steady_clock::now();
    std::vector<CornerCandidate> candidates;
    if (const auto known = lattices.bySigma.find(sigma); known != lattices.bySigma.end()) {
        candidates = known->second;
    } else {
        std::vector<float> response;
        if (sigma == scales.refineSigma) {
            // Looking again at the refinement's smoothing: `image` is that smoothing already.
            response = hessianResponse(image, width, height, checkpoint);
        } else if (lattices.smoothing && lattices.smoothingSigma == sigma) {
            response = hessianResponse(*lattices.smoothing, width, height, checkpoint);
            // The scale ends holding its refinement's smoothing instead: let go before the
            // candidates are taken, as a smoothing made here is.
            lattices.smoothing.reset();
        } else {
            const std::vector<float> smooth = smoothed(pixels, stride, width, height, sigma, checkpoint);
            if (checkpoint)
                checkpoint();
            response = hessianResponse(smooth, width, height, checkpoint);
        }
        times.response += secondsSince(start);
        if (checkpoint)
            checkpoint();
        start = std::chrono::steady_clock::now();
        candidates = selectCornerCandidates(response.data(), width, height, border, checkpoint);
        response = std::vector<float>();
        times.maxima += secondsSince(start);
        if (checkpoint)
            checkpoint();
        start = std::chrono::steady_clock::now();
        findBoardCorners(candidates, width, height, checkpoint);
        lattices.bySigma.emplace(sigma, candidates);
    }
    if (checkpoint)
        checkpoint();
    const std::pair<float, float> key{sigma, scales.refineSigma};
    const auto narrow = lattices.checked.find(key);
    CheckedBoards& checked = (lattices.widerSeeds ? lattices.checkedWider : lattices.checked)[key];
    const int assigned = checkedBoard(
        candidates, image.data(), width, height, readCodes, &found.noBoard, &found.largestLattice, checked,
        lattices.widerSeeds, narrow == lattices.checked.end() ? nullptr : &narrow->second, checkpoint);
    const auto same = [](const BoardCorner& a, const BoardCorner& b) {
        return a.u == b.u && a.v == b.v && a.candidate == b.candidate;
    };
    const bool oneBoard = assigned > 0 && std::equal(checked.plain.begin(), checked.plain.end(),
                                                     checked.coded.begin(), checked.coded.end(), same);
    if (oneBoard)
        if (const auto known = lattices.refined.find(key); known != lattices.refined.end()) {
            times.lattice += secondsSince(start);
            return known->second;
        }
    times.lattice += secondsSince(start);
    if (checkpoint)
        checkpoint();
    start = std::chrono::steady_clock::now();
    if (assigned > 0) {
        for (const CornerCandidate& c : candidates)
            if (c.state == 1) {
                found.points.push_back({c.x, c.y});
                found.grid.push_back({double(c.gridX), double(c.gridY), 0.0});
            }
        found.candidates = found.points;
        refineCorners(image.data(), width, height, found.points, checkpoint, scales.halfWindow);
        const float refineSigma = scales.refineSigma;
        found.windows = saddleWindows(candidates, saddleShare, photoScale(refineSigma));
        // An enlarged or soft photo spreads its edges over more pixels than its width implies.
        const double scale = std::max(photoScale(refineSigma), edgeSpreadScale(pixels, stride, width, height,
                                                                               found.points, found.windows));
        found.windows = saddleWindows(candidates, saddleShare, scale);
        narrowBentWindows(candidates, found.points, found.windows, scale);
        const std::vector<char> outline = outlineCorners(candidates);
        refineSaddles(pixels, stride, width, height, found.windows, found.points, scale, &outline,
                      checkpoint);
        found.scale = scale;
        if (oneBoard)
            lattices.refined.emplace(key, found);
    }
    times.refine += secondsSince(start);
    return found;
}

// Whether the grey at p lies in the middle half between the darkest and lightest of the circle of
// radius r about it, as where four squares meet: under a highlight over the corner it is as light
// as the light squares or lighter, whatever the edges around it say. True where the circle would
// leave the image.
bool isBetweenItsSquares(const float* I, int width, int height, const CornerPoint2& p, double r) {
    if (!(p.x - r - 1 >= 0 && p.y - r - 1 >= 0 && p.x + r + 1 <= width - 1 && p.y + r + 1 <= height - 1))
        return true;
    double lo = std::numeric_limits<double>::max(), hi = -lo;
    for (int k = 0; k < 32; ++k) {
        const double a = 2 * kPi * k / 32;
        const double v = bilinear(I, width, p.x + r * std::cos(a), p.y + r * std::sin(a));
        lo = std::min(lo, v), hi = std::max(hi, v);
    }
    const double centre = bilinear(I, width, p.x, p.y);
    return std::fabs(centre - 0.5 * (lo + hi)) <= 0.25 * (hi - lo);
}

// The flag the lattice bounds give a corner they set aside; callers flag their own with others.
constexpr char kOffLatticeFlag = 2;

// The lattice-prediction bound: a corner must lie within its allowance (latticeAllowance) of where
// its neighbours' lattice puts it; the worst beyond is set aside (flagged in `aside`) and the rest
// measured again without it, so that a false corner does not take a true neighbour with it, until
// all that stay lie within. Corners already in `aside` take no part; those it sets aside it flags
// kOffLatticeFlag. Returns whether any was set aside. Corners flagged in `fixed`, when given, are
// measured and predict the rest but are never set aside.
bool keepToTheLattice(const float* image, int width, int height, const ScaleDetection& found,
                      std::vector<char>& aside, const std::vector<char>* fixed = nullptr,
                      const std::function<void()>& checkpoint = {}) {
    std::map<std::pair<int, int>, std::size_t> places;
    for (std::size_t i = 0; i < found.grid.size(); ++i) {
        const int gx = int(std::lround(found.grid[i].x)), gy = int(std::lround(found.grid[i].y));
        places.emplace(std::make_pair((gx + gy) / 2, (gx - gy) / 2), i);
    }
    bool any = false;
    // A round sets one corner aside and looks at every corner again: a false lattice of thousands
    // (a gingham cloth's) takes hundreds of rounds.
    CheckpointMeter meter(checkpoint);
    for (;;) {
        meter.add(kLatticeRoundWork * (long long)places.size());
        const std::vector<double> residuals = latticeResiduals(found.points, found.grid, &aside);
        std::size_t worst = found.points.size();
        double worstExcess = 1.0;
        for (const auto& [place, i] : places) {
            if (aside[i] || (fixed && (*fixed)[i]))
                continue;
            int sides = 0;
            double nearest = std::numeric_limits<double>::max();
            for (const auto& step : kSteps) {
                const auto n = places.find({place.first + step[0], place.second + step[1]});
                if (n != places.end() && !aside[n->second]) {
                    ++sides;
                    nearest = std::min(nearest, std::hypot(found.points[n->second].x - found.points[i].x,
                                                           found.points[n->second].y - found.points[i].y));
                }
            }
            const LatticeAllowance allowance = latticeAllowance(sides);
            double limit = allowance.loose;
            if (residuals[i] > allowance.tight) {
                const int w = std::max(2, int(kArcRadiusShare * nearest));
                // Its window grows with the squares: on a coded board of large squares, most corners
                // pass the tight allowance and a round is mostly these windows.
                meter.add((2LL * w + 1) * (2LL * w + 1) * kAsymmetrySampleWork);
                if (!(pointAsymmetry(image, width, height, found.points[i], w) <= kLatticeAsymmetry))
                    limit = allowance.tight;
            }
            const double excess = residuals[i] / limit;
            if (excess > worstExcess)
                worst = i, worstExcess = excess;
        }
        if (worst == found.points.size())
            return any;
        aside[worst] = kOffLatticeFlag;
        any = true;
    }
}

// keepFourArcSaddles with the bound windows at `windowShare` of the distance to the nearest
// neighbour; returns whether every corner was refined so (the second round ran).
bool keepFourArcSaddlesWith(int width, int height, const std::vector<float>& image, bool coded,
                            double windowShare, ScaleDetection& found,
                            const std::function<void()>& checkpoint) {
    std::map<std::pair<int, int>, std::size_t> places;
    for (std::size_t i = 0; i < found.grid.size(); ++i) {
        const int gx = int(std::lround(found.grid[i].x)), gy = int(std::lround(found.grid[i].y));
        places.emplace(std::make_pair((gx + gy) / 2, (gx - gy) / 2), i);
    }
    std::vector<char> none(found.points.size(), 0);
    bool inside = false;
    std::size_t spoilt = 0;
    // Two rounds: where many corners of the board proved spoiled by what lies inside its squares (a
    // code in every white square pulls each corner a little, and some past the check), every corner
    // is refined again with the window its own squares bound, and takes that where it holds.
    const auto everyCorner = [&] {
        return coded || spoilt >= std::max<std::size_t>(2, places.size() / kSpoiltBoardShare);
    };
    bool secondRound = false;
    CheckpointMeter meter(checkpoint);
    for (int round = 0; round < 2; ++round)
        for (const auto& [place, i] : places) {
            if (round == 1 && (!everyCorner() || none[i]))
                continue;
            secondRound = secondRound || round == 1;
            double nearest = std::numeric_limits<double>::max();
            bool outline = false;
            for (const auto& step : kSteps) {
                const auto n = places.find({place.first + step[0], place.second + step[1]});
                if (n == places.end())
                    outline = true;
                else
                    nearest = std::min(nearest, std::hypot(found.points[n->second].x - found.points[i].x,
                                                           found.points[n->second].y - found.points[i].y));
            }
            const double r = std::max(kLeastArcRadius, kArcRadiusShare * nearest);
            if (round == 0 && isFourArcSaddle(image.data(), width, height, found.points[i], r))
                continue;
            spoilt += round == 0;
            // Spoiled by what lies inside its squares (a code, a highlight) the refinement's window
            // reaches: refined again from where the lattice puts it with a window the corner's own
            // squares bound, and kept where that is a saddle of four arcs nearer the corner.
            CornerPoint2 start = found.points[i];
            const auto at = [&](int du, int dv) {
                return places.find({place.first + du, place.second + dv});
            };
            if (!outline && round == 0) {
                const CornerPoint2 &l = found.points[at(-1, 0)->second], &rr = found.points[at(1, 0)->second],
                                   &u = found.points[at(0, -1)->second], &d = found.points[at(0, 1)->second];
                start = {(l.x + rr.x + u.x + d.x) / 4, (l.y + rr.y + u.y + d.y) / 4};
            }
            std::vector<CornerPoint2> again{start};
            const int window = std::max(leastSaddleWindow(found.scale), int(windowShare * nearest));
            meter.add((2LL * window + 1) * (2LL * window + 1) * kSaddleIterations * kSaddleSampleWork);
            refineSaddlesOf(image, width, height, {window}, again, found.scale);
            const double near = std::max(kLeastArcRadius, kBoundArcRadiusShare * nearest);
            if (std::hypot(again[0].x - start.x, again[0].y - start.y) <= kBoundSaddleWindowShare * nearest &&
                isFourArcSaddle(image.data(), width, height, again[0], near) &&
                isBetweenItsSquares(image.data(), width, height, again[0], near)) {
                found.points[i] = again[0];
                continue;
            }
            // A corner that passed at its own window keeps it.
            if (round == 1)
                continue;
            none[i] = 1;
            inside = inside || !outline;
        }
    const bool offLattice = keepToTheLattice(image.data(), width, height, found, none, nullptr, checkpoint);
    if (std::count(none.begin(), none.end(), 0) == std::ptrdiff_t(none.size()))
        return secondRound;
    for (std::size_t i = 0; i < none.size(); ++i)
        if (none[i])
            found.setAside.push_back(
                {found.grid[i], found.points[i],
                 none[i] == kOffLatticeFlag ? kOffTheLattice : kNotWhereFourSquaresMeet});
    withoutEdgeCorners(found, none);
    if (found.points.empty())
        found.noBoard = offLattice ? "a corner of the board found is not where the lattice of its neighbours "
                                     "puts it, and the lattice around it cannot tell its place"
                        : inside ? "corners inside the board found are not where four squares meet, and the "
                                   "lattice around them cannot tell their places"
                                 : "a corner of the board found is not where four squares meet";
    return secondRound;
}

// The median of the corners' lattice residuals (latticeResiduals), infinite without any.
double medianLatticeResidual(const ScaleDetection& found) {
    std::vector<double> told;
    for (const double r : latticeResiduals(found.points, found.grid))
        if (std::isfinite(r))
            told.push_back(r);
    if (told.empty())
        return std::numeric_limits<double>::infinity();
    std::nth_element(told.begin(), told.begin() + std::ptrdiff_t(told.size() / 2), told.end());
    return told[told.size() / 2];
}

// Every corner checked for a saddle of four arcs at kArcRadiusShare of the distance to its nearest
// lattice neighbour: a board with corners that are none loses them where the rest is still whole
// (on its outline, or inside as holes the lattice around tells), and is refused otherwise. Where
// every corner was refined again inside its squares, that is also done with windows of
// kCodedSaddleWindowShare, short of codes over most of the white squares that the wider windows
// reach, and that board is taken where it is much truer to its lattice (kTruerLattice).
void keepFourArcSaddles(const unsigned char* pixels, std::ptrdiff_t stride, int width, int height,
                        bool readCodes, ScaleDetection& found, const std::function<void()>& checkpoint) {
    const std::vector<float> image = floatImage(pixels, stride, width, height);
    if (!readCodes) {
        keepFourArcSaddlesWith(width, height, image, false, kBoundSaddleWindowShare, found, checkpoint);
        return;
    }
    std::map<std::pair<int, int>, std::size_t> places;
    for (std::size_t i = 0; i < found.grid.size(); ++i) {
        const int gx = int(std::lround(found.grid[i].x)), gy = int(std::lround(found.grid[i].y));
        places.emplace(std::make_pair((gx + gy) / 2, (gx - gy) / 2), i);
    }
    // A board with codes in its white squares has every corner pulled by them, even where it passes.
    const bool coded = hasCodesInItsWhiteSquares(image.data(), width, height, found.points, places);
    ScaleDetection narrow = found;
    if (!keepFourArcSaddlesWith(width, height, image, coded, kBoundSaddleWindowShare, found, checkpoint))
        return;
    keepFourArcSaddlesWith(width, height, image, coded, kCodedSaddleWindowShare, narrow, checkpoint);
    if (!narrow.points.empty() &&
        (found.points.empty() ||
         (narrow.points.size() >= found.points.size() &&
          medianLatticeResidual(narrow) < kTruerLattice * medianLatticeResidual(found))))
        found = std::move(narrow);
}

// The median distance between the board's lattice neighbours.
double medianStep(const ScaleDetection& found) {
    std::map<std::pair<int, int>, std::size_t> places;
    for (std::size_t i = 0; i < found.grid.size(); ++i) {
        const int gx = int(std::lround(found.grid[i].x)), gy = int(std::lround(found.grid[i].y));
        places.emplace(std::make_pair((gx + gy) / 2, (gx - gy) / 2), i);
    }
    std::vector<double> steps;
    for (const auto& [place, i] : places)
        for (const auto& step : {std::make_pair(1, 0), std::make_pair(0, 1)}) {
            const auto n = places.find({place.first + step.first, place.second + step.second});
            if (n != places.end())
                steps.push_back(std::hypot(found.points[n->second].x - found.points[i].x,
                                           found.points[n->second].y - found.points[i].y));
        }
    if (steps.empty())
        return 0.0;
    std::nth_element(steps.begin(), steps.begin() + std::ptrdiff_t(steps.size() / 2), steps.end());
    return steps[steps.size() / 2];
}

// The detection at one scale of the squares (see detectChessboardCorners); `finest`: the last of the
// scales tried. `largestLattice` grows to the most corners of a lattice or board grown at the
// response's smoothing, whatever the checks after leave of it.
constexpr std::size_t kLeastLatticeToLookAgain = 6;
constexpr std::size_t kUncrowdedCodedBoard = 48;
ScaleDetection detectWithScales(const unsigned char* pixels, std::ptrdiff_t stride, int width, int height,
                                int border, const ChessboardScales& scales, bool finest, bool readCodes,
                                LatticeCandidates& lattices, const std::function<void()>& checkpoint,
                                ChessboardStageTimes& times, std::size_t& largestLattice) {
    // A held smoothing that neither of this scale's smoothings reuses is let go before smoothing
    // again: kept beside them it costs one more float image of the photo.
    if (lattices.smoothingSigma != scales.refineSigma && lattices.smoothingSigma != scales.sigma)
        lattices.smoothing.reset();
    const std::shared_ptr<const std::vector<float>> smoothing =
        lattices.smoothing && lattices.smoothingSigma == scales.refineSigma
            ? lattices.smoothing
            : std::make_shared<const std::vector<float>>(
                  smoothed(pixels, stride, width, height, scales.refineSigma, checkpoint));
    const std::vector<float>& image = *smoothing;
    ScaleDetection found = detectAtScale(pixels, stride, width, height, border, scales, scales.sigma,
                                         kSaddleWindowShare, image, readCodes, lattices, checkpoint, times);
    lattices.smoothingSigma = scales.refineSigma;
    lattices.smoothing = smoothing;
    largestLattice = std::max({largestLattice, found.largestLattice, found.points.size()});
    // No board at the response's smoothing, where its squares hold codes or other detail that the
    // smoothing blurs into their corners: looked for again at the refinement's, as below, where a
    // lattice of at least kLeastLatticeToLookAgain corners was grown (a photo of noise grows none).
    // Only at the finest scale: the refinement's smoothing of any other is the next one's response
    // smoothing, which looks there anyway.
    if (readCodes && finest && found.points.empty() && found.largestLattice >= kLeastLatticeToLookAgain) {
        ScaleDetection again =
            detectAtScale(pixels, stride, width, height, border, scales, scales.refineSigma,
                          kFineSaddleWindowShare, image, readCodes, lattices, checkpoint, times);
        if (!again.points.empty()) {
            auto start = std::chrono::steady_clock::now();
            const std::vector<float> fine = hessianResponse(image, width, height, checkpoint);
            std::vector<char> againOff =
                flags(saddlesAround(fine, width, height, again.points, again.grid, nullptr, checkpoint),
                      &SaddleAround::off);
            resaddleFromCandidates(pixels, stride, width, height, fine, again, againOff, checkpoint);
            withoutEdgeCorners(again, againOff);
            times.refine += secondsSince(start);
            if (!again.points.empty()) {
                keepFourArcSaddles(pixels, stride, width, height, true, again, checkpoint);
                if (!again.points.empty())
                    return again;
            }
        }
        return found;
    }
    if (!found.points.empty()) {
        if (checkpoint)
            checkpoint();
        auto start = std::chrono::steady_clock::now();
        const std::vector<float> fine = hessianResponse(image, width, height, checkpoint);
        double smallestStep = 0.0;
        std::vector<char> edges =
            flags(saddlesAround(fine, width, height, found.points, found.grid, &smallestStep, checkpoint),
                  &SaddleAround::between);
        bool coded = false;
        if (readCodes) {
            std::map<std::pair<int, int>, std::size_t> places;
            for (std::size_t i = 0; i < found.grid.size(); ++i) {
                const int gx = int(std::lround(found.grid[i].x)), gy = int(std::lround(found.grid[i].y));
                places.emplace(std::make_pair((gx + gy) / 2, (gx - gy) / 2), i);
            }
            coded = hasCodesInItsWhiteSquares(image.data(), width, height, found.points, places);
        }
        times.refine += secondsSince(start);
        // Squares small beside the response's smoothing: their corners again at the refinement's
        // scale, with windows that stay within the small squares. There a corner off its saddle is
        // refined again from its candidate, and one that stays off is dropped. Of the two boards,
        // less what lies on an edge still, the larger that is whole; where the squares shrink to
        // nothing (the fold of a strong distortion) neither may be free of such points.
        std::optional<ScaleDetection> fineDetection;
        auto fineFound = [&]() -> const ScaleDetection& {
            if (!fineDetection) {
                fineDetection =
                    detectAtScale(pixels, stride, width, height, border, scales, scales.refineSigma,
                                  kFineSaddleWindowShare, image, readCodes, lattices, checkpoint, times);
                const auto begin = std::chrono::steady_clock::now();
                std::vector<char> againOff = flags(saddlesAround(fine, width, height, fineDetection->points,
                                                                 fineDetection->grid, nullptr, checkpoint),
                                                   &SaddleAround::off);
                resaddleFromCandidates(pixels, stride, width, height, fine, *fineDetection, againOff,
                                       checkpoint);
                withoutEdgeCorners(*fineDetection, againOff);
                times.refine += secondsSince(begin);
            }
            return *fineDetection;
        };
        auto finish = [&](ScaleDetection board, std::vector<char> onEdges) {
            if (std::count(onEdges.begin(), onEdges.end(), 1) > 0 ||
                smallestStep < kSmallSquare * scales.sigma) {
                withoutEdgeCorners(board, onEdges);
                if (fineFound().points.size() >= board.points.size())
                    board = fineFound();
                if (board.points.empty())
                    board.noBoard =
                        "a corner of the board found lies on the edge of a square, not where four "
                        "squares meet";
            }
            if (!board.points.empty())
                keepFourArcSaddles(pixels, stride, width, height, readCodes, board, checkpoint);
            return board;
        };
        ScaleDetection board = finish(found, edges);
        if (!coded)
            return board;
        // On a board with codes in its white squares, their cells' junctions beside each corner may
        // outdo it in the fine response, and it would be taken for a point between two saddles; the
        // coarse smoothing may blur the codes of small squares into their corners. Its corners are
        // then also all refined again inside their own squares and checked there, and the board is
        // also looked for at the refinement's smoothing: the largest of these is kept.
        if (std::count(edges.begin(), edges.end(), 1) > 0) {
            ScaleDetection inSquares = finish(found, std::vector<char>(edges.size(), 0));
            if (inSquares.points.size() >= board.points.size())
                board = std::move(inSquares);
        }
        ScaleDetection atFine = fineFound();
        if (!atFine.points.empty())
            keepFourArcSaddles(pixels, stride, width, height, true, atFine, checkpoint);
        if (atFine.points.size() > board.points.size())
            board = std::move(atFine);
        return board;
    }
    return found;
}

}  // namespace

namespace {

// A corner's place predicted from corners along its row or column: at offsets t from it, the
// point at t = 0 of the polynomial through them and the polynomial's direction there.
struct LineStencil {
    int count;
    int t[4];
    double place[4];
    double direction[4];
    int stepFrom, stepTo;  // offsets whose distance, over their difference, is the step
};
// The most exact first: interpolation between both sides, then beyond the line's last corners.
constexpr LineStencil kLineStencils[] = {
    {4,
     {-2, -1, 1, 2},
     {-1.0 / 6, 2.0 / 3, 2.0 / 3, -1.0 / 6},
     {1.0 / 12, -2.0 / 3, 2.0 / 3, -1.0 / 12},
     -1,
     1},
    {3, {-2, -1, 1}, {-1.0 / 3, 1.0, 1.0 / 3}, {1.0 / 6, -1.0, 0.5}, -1, 1},
    {3, {2, 1, -1}, {-1.0 / 3, 1.0, 1.0 / 3}, {-1.0 / 6, 1.0, -0.5}, -1, 1},
    {2, {-1, 1}, {0.5, 0.5}, {-0.5, 0.5}, -1, 1},
    {3, {1, 2, 3}, {3.0, -3.0, 1.0}, {-2.5, 4.0, -1.5}, 1, 2},
    {3, {-1, -2, -3}, {3.0, -3.0, 1.0}, {2.5, -4.0, 1.5}, -2, -1},
    {2, {1, 2}, {2.0, -1.0}, {-1.0, 1.0}, 1, 2},
    {2, {-1, -2}, {2.0, -1.0}, {1.0, -1.0}, -2, -1},
};

}  // namespace

LatticeAllowance latticeAllowance(int sides) {
    if (sides >= 4)
        return {0.05, 0.15};
    if (sides == 3)
        return {0.06, 0.3};
    return {0.06, 0.5};
}

std::vector<double> latticeResiduals(const std::vector<CornerPoint2>& points,
                                     const std::vector<CornerPoint3>& grid,
                                     const std::vector<char>* ignored) {
    std::map<std::pair<int, int>, std::size_t> places;
    for (std::size_t i = 0; i < grid.size(); ++i) {
        if (ignored && (*ignored)[i])
            continue;
        const int gx = int(std::lround(grid[i].x)), gy = int(std::lround(grid[i].y));
        places.emplace(std::make_pair((gx + gy) / 2, (gx - gy) / 2), i);
    }
    std::vector<double> residuals(points.size(), std::numeric_limits<double>::infinity());
    for (std::size_t i = 0; i < points.size(); ++i) {
        const int gx = int(std::lround(grid[i].x)), gy = int(std::lround(grid[i].y));
        const int u = (gx + gy) / 2, v = (gx - gy) / 2;
        auto at = [&](int pu, int pv) -> const CornerPoint2* {
            const auto n = places.find({pu, pv});
            return n == places.end() || n->second == i ? nullptr : &points[n->second];
        };
        double across[2] = {0, 0};
        bool told[2] = {false, false};
        for (int axis = 0; axis < 2; ++axis) {
            // The corner at offset t along the line through (pu, pv).
            auto q = [&](int pu, int pv, int t) { return axis == 0 ? at(pu + t, pv) : at(pu, pv + t); };
            // The stencil's point and direction on the line through (pu, pv); false where a corner is
            // missing.
            auto apply = [&](const LineStencil& k, int pu, int pv, double& x, double& y, double& dx,
                             double& dy) {
                x = y = dx = dy = 0;
                for (int j = 0; j < k.count; ++j) {
                    const CornerPoint2* c = q(pu, pv, k.t[j]);
                    if (!c)
                        return false;
                    x += k.place[j] * c->x, y += k.place[j] * c->y;
                    dx += k.direction[j] * c->x, dy += k.direction[j] * c->y;
                }
                return true;
            };
            const LineStencil* stencil = nullptr;
            double x = 0, y = 0, dx = 0, dy = 0;
            for (const LineStencil& k : kLineStencils)
                if (apply(k, u, v, x, y, dx, dy)) {
                    stencil = &k;
                    break;
                }
            if (!stencil)
                continue;
            const CornerPoint2 *from = q(u, v, stencil->stepFrom), *to = q(u, v, stencil->stepTo);
            const double step =
                std::hypot(to->x - from->x, to->y - from->y) / (stencil->stepTo - stencil->stepFrom);
            // The same prediction's miss on the parallel lines beside it: the bending and the change
            // of spacing that the polynomial misses change slowly from line to line.
            auto miss = [&](int o, double& ex, double& ey) {
                const int pu = axis == 0 ? u : u + o, pv = axis == 0 ? v + o : v;
                double mx, my, mdx, mdy;
                const CornerPoint2* actual = at(pu, pv);
                if (!actual || !apply(*stencil, pu, pv, mx, my, mdx, mdy))
                    return false;
                ex = actual->x - mx, ey = actual->y - my;
                return true;
            };
            double e1x = 0, e1y = 0, e2x = 0, e2y = 0, cx = 0, cy = 0;
            const bool below = miss(-1, e1x, e1y), above = miss(1, e2x, e2y);
            if (below && above) {
                cx = 0.5 * (e1x + e2x), cy = 0.5 * (e1y + e2y);
            } else if (below || above) {
                const int s = below ? -1 : 1;
                const double nx = below ? e1x : e2x, ny = below ? e1y : e2y;
                double fx, fy;
                if (miss(2 * s, fx, fy))
                    cx = 2 * nx - fx, cy = 2 * ny - fy;
                else
                    cx = nx, cy = ny;
            }
            x += cx, y += cy;
            const double length = std::hypot(dx, dy);
            if (!(step > 0 && length > 0))
                continue;
            const CornerPoint2& p = points[i];
            across[axis] = std::hypot(p.x - x, p.y - y) / step;
            told[axis] = true;
        }
        if (told[0] || told[1])
            residuals[i] = std::max(told[0] ? across[0] : 0.0, told[1] ? across[1] : 0.0);
    }
    return residuals;
}

namespace {

// The places inside the board that hold no corner (their four row and column neighbours found)
// and are not set aside already: a corner the lattice never took (a glare spot hid it), at the
// mean of its neighbours.
void addHoles(const std::vector<CornerPoint2>& points, const std::vector<CornerPoint3>& grid,
              std::vector<SetAsideCorner>& setAside) {
    std::map<std::pair<int, int>, std::size_t> places;
    for (std::size_t i = 0; i < grid.size(); ++i) {
        const int gx = int(std::lround(grid[i].x)), gy = int(std::lround(grid[i].y));
        places.emplace(std::make_pair((gx + gy) / 2, (gx - gy) / 2), i);
    }
    std::set<std::pair<int, int>> named;
    for (const SetAsideCorner& c : setAside) {
        const int gx = int(std::lround(c.grid.x)), gy = int(std::lround(c.grid.y));
        named.insert({(gx + gy) / 2, (gx - gy) / 2});
    }
    std::set<std::pair<int, int>> holes;
    for (const auto& [place, i] : places)
        for (const auto& step : kSteps) {
            const std::pair<int, int> hole{place.first + step[0], place.second + step[1]};
            if (places.count(hole) || named.count(hole))
                continue;
            CornerPoint2 mean{0, 0};
            bool inside = true;
            for (const auto& around : kSteps) {
                const auto n = places.find({hole.first + around[0], hole.second + around[1]});
                if (n == places.end()) {
                    inside = false;
                    break;
                }
                mean.x += points[n->second].x / 4, mean.y += points[n->second].y / 4;
            }
            if (inside && holes.insert(hole).second)
                setAside.push_back({{double(hole.first + hole.second), double(hole.first - hole.second), 0.0},
                                    mean,
                                    kNoCornerFound});
        }
}

// The board found at the finest scale, looked at again finer than any scale of the photo's, where
// its squares are small beside that scale's refinement smoothing (see lookedAtFiner).
void lookFiner(const unsigned char* pixels, std::ptrdiff_t stride, int width, int height, int border,
               bool readCodes, const std::function<void()>& checkpoint, ChessboardStageTimes& times,
               int finerLooks, ScaleDetection& found);

// The detection at the scales of chessboardScaleWidths in turn (see detectChessboardCorners);
// `largestLattice` gets the most corners of a lattice grown from cells at any of them. `finerLooks`:
// how many times more a board's squares may be looked at finer than the finest scale.
constexpr int kMostFinerLooks = 2;
ScaleDetection detectOverScales(const unsigned char* pixels, std::ptrdiff_t stride, int width, int height,
                                int border, bool readCodes, LatticeCandidates& lattices,
                                const std::function<void()>& checkpoint, ChessboardStageTimes& times,
                                std::size_t& largestLattice, int finerLooks = kMostFinerLooks) {
    // The photo's own scale first, then finer ones: a board small in a large photo (far off, or a
    // crop pasted into a canvas) has squares its width's smoothing blurs away. A photo without a
    // saddle anywhere (of one value) has none at any scale.
    ScaleDetection found;
    int foundWidth = 0;
    // A board whose squares are small for the scale it was found at (a piece of it, where the
    // smoothing blurred the rest) is looked at on the next finer scale too, and the larger kept.
    const std::vector<int> scaleWidths = chessboardScaleWidths(width);
    for (const int scaleWidth : scaleWidths) {
        const ChessboardScales scales = chessboardScales(scaleWidth);
        ScaleDetection at =
            detectWithScales(pixels, stride, width, height, border, scales, scaleWidth == scaleWidths.back(),
                             readCodes, lattices, checkpoint, times, largestLattice);
        if (at.points.size() > found.points.size() || found.points.empty())
            found = std::move(at), foundWidth = scaleWidth;
        if (found.noBoard == kNoCornerInThePhoto && found.points.empty())
            break;
        if (!found.points.empty() && medianStep(found) >= kSmallSquare * chessboardScales(scaleWidth).sigma)
            break;
    }
    if (!found.points.empty() && foundWidth == scaleWidths.back() && finerLooks > 0)
        lookFiner(pixels, stride, width, height, border, readCodes, checkpoint, times, finerLooks, found);
    return found;
}

// The board's places (as keepFourArcSaddles reads them) to its corners' indices.
std::map<std::pair<int, int>, std::size_t> boardPlaces(const ScaleDetection& found) {
    std::map<std::pair<int, int>, std::size_t> places;
    for (std::size_t i = 0; i < found.grid.size(); ++i) {
        const int gx = int(std::lround(found.grid[i].x)), gy = int(std::lround(found.grid[i].y));
        places.emplace(std::make_pair((gx + gy) / 2, (gx - gy) / 2), i);
    }
    return places;
}

// Whether `wider` holds the corners of `board` as the same lattice: each within kAgreeingStep of
// the board's median step of a corner of its own, no two at one, and the board's row and column
// neighbours neighbours there too. A lattice shifted along the board, or grown through points of
// its codes beside its corners, does not. Where `wider` holds more corners, it may miss one in
// kSpoiltBoardShare of the board's (corners it set aside as spoiled by a code). `matched`, when
// given, gets each board place matched to the place of `wider` there.
constexpr double kAgreeingStep = 0.15;
using PlaceMatch = std::map<std::pair<int, int>, std::pair<int, int>>;
bool holdsBoard(const ScaleDetection& wider, const ScaleDetection& board, PlaceMatch* matchedOut = nullptr) {
    const double tolerance = kAgreeingStep * medianStep(board);
    const std::map<std::pair<int, int>, std::size_t> places = boardPlaces(board);
    std::vector<std::pair<int, int>> widerPlace(wider.grid.size());
    for (std::size_t j = 0; j < wider.grid.size(); ++j) {
        const int gx = int(std::lround(wider.grid[j].x)), gy = int(std::lround(wider.grid[j].y));
        widerPlace[j] = {(gx + gy) / 2, (gx - gy) / 2};
    }
    std::map<std::pair<int, int>, std::pair<int, int>> matched;
    std::set<std::size_t> taken;
    std::size_t missed = 0;
    const std::size_t mayMiss =
        wider.points.size() > board.points.size() ? places.size() / kSpoiltBoardShare : 0;
    for (const auto& [place, i] : places) {
        std::size_t nearest = wider.points.size();
        double least = tolerance;
        for (std::size_t j = 0; j < wider.points.size(); ++j) {
            const double d =
                std::hypot(wider.points[j].x - board.points[i].x, wider.points[j].y - board.points[i].y);
            if (d <= least)
                least = d, nearest = j;
        }
        if (nearest == wider.points.size()) {
            if (++missed > mayMiss)
                return false;
            continue;
        }
        if (!taken.insert(nearest).second)
            return false;
        matched[place] = widerPlace[nearest];
    }
    for (const auto& [place, at] : matched)
        for (const auto& step : {std::make_pair(1, 0), std::make_pair(0, 1)}) {
            const auto n = matched.find({place.first + step.first, place.second + step.second});
            if (n != matched.end() &&
                std::abs(n->second.first - at.first) + std::abs(n->second.second - at.second) != 1)
                return false;
        }
    if (matchedOut)
        *matchedOut = std::move(matched);
    return true;
}

// Whether a corner of `board` lies inside a square of `other` (between four of its corners at the
// places of one square, or on its edges), off each of the four by more than kAgreeingStep of the
// square's shortest side: no corner of a true board lies inside a square of another true board
// over the same squares, so one of the two holds points that are no corners (a plain reading of
// large codes takes the points where a code comes near its square's edge for corners, a lattice
// turned by 45 degrees at the squares' scale).
bool hasCornerInsideSquaresOf(const ScaleDetection& board, const ScaleDetection& other) {
    const std::map<std::pair<int, int>, std::size_t> places = boardPlaces(other);
    const auto cross = [](const CornerPoint2& a, const CornerPoint2& b, const CornerPoint2& p) {
        return (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
    };
    for (const auto& [place, i] : places) {
        const auto right = places.find({place.first + 1, place.second});
        const auto far = places.find({place.first + 1, place.second + 1});
        const auto down = places.find({place.first, place.second + 1});
        if (right == places.end() || far == places.end() || down == places.end())
            continue;
        const CornerPoint2 square[4] = {other.points[i], other.points[right->second],
                                        other.points[far->second], other.points[down->second]};
        double side = std::numeric_limits<double>::max();
        for (int k = 0; k < 4; ++k)
            side = std::min(
                side, std::hypot(square[(k + 1) % 4].x - square[k].x, square[(k + 1) % 4].y - square[k].y));
        for (const CornerPoint2& p : board.points) {
            bool negative = false, positive = false, nearCorner = false;
            for (int k = 0; k < 4; ++k) {
                const double c = cross(square[k], square[(k + 1) % 4], p);
                negative = negative || c < 0, positive = positive || c > 0;
                nearCorner =
                    nearCorner || std::hypot(p.x - square[k].x, p.y - square[k].y) <= kAgreeingStep * side;
            }
            if (!(negative && positive) && !nearCorner)
                return true;
        }
    }
    return false;
}

// The least distance between the board's lattice neighbours.
double leastStep(const ScaleDetection& found) {
    const std::map<std::pair<int, int>, std::size_t> places = boardPlaces(found);
    double least = std::numeric_limits<double>::infinity();
    for (const auto& [place, i] : places)
        for (const auto& step : {std::make_pair(1, 0), std::make_pair(0, 1)}) {
            const auto n = places.find({place.first + step.first, place.second + step.second});
            if (n != places.end())
                least = std::min(least, std::hypot(found.points[n->second].x - found.points[i].x,
                                                   found.points[n->second].y - found.points[i].y));
        }
    return least;
}

// Pixels (x0, y0) to (x0 + w, y0 + h) of the photo enlarged kFinerLook times (pixel centres map as
// x' + 0.5 = kFinerLook (x - x0 + 0.5)), Catmull-Rom cubic, the photo's edge pixels repeated beyond it.
constexpr int kFinerLook = 2;
std::vector<unsigned char> enlargedPiece(const unsigned char* pixels, std::ptrdiff_t stride, int width,
                                         int height, int x0, int y0, int w, int h) {
    // The four taps of each of the kFinerLook phases, from the pixel before the one below.
    double taps[kFinerLook][4];
    for (int k = 0; k < kFinerLook; ++k) {
        const double s = (k + 0.5) / kFinerLook - 0.5, t = s - std::floor(s);
        taps[k][0] = (-t + 2 * t * t - t * t * t) / 2;
        taps[k][1] = (2 - 5 * t * t + 3 * t * t * t) / 2;
        taps[k][2] = (t + 4 * t * t - 3 * t * t * t) / 2;
        taps[k][3] = (-t * t + t * t * t) / 2;
    }
    const auto below = [](int k) { return int(std::floor((k + 0.5) / kFinerLook - 0.5)); };
    const int W = w * kFinerLook, H = h * kFinerLook;
    // Rows first, into floats, then columns.
    // Rows y0 - 2 to y0 + h + 1: the taps of the first output row start one before y0 - 1, those of
    // the last end two after y0 + h - 1.
    std::vector<float> rows(std::size_t(W) * (h + 4));
    for (int r = 0; r < h + 4; ++r) {
        const unsigned char* row = pixels + std::ptrdiff_t(std::clamp(y0 + r - 2, 0, height - 1)) * stride;
        for (int X = 0; X < W; ++X) {
            const int x = x0 + X / kFinerLook + below(X % kFinerLook);
            const double* k = taps[X % kFinerLook];
            double v = 0;
            for (int j = 0; j < 4; ++j)
                v += k[j] * row[std::clamp(x - 1 + j, 0, width - 1)];
            rows[std::size_t(r) * W + X] = float(v);
        }
    }
    std::vector<unsigned char> out(std::size_t(W) * H);
    for (int Y = 0; Y < H; ++Y) {
        const int r = Y / kFinerLook + below(Y % kFinerLook) + 2;
        const double* k = taps[Y % kFinerLook];
        for (int X = 0; X < W; ++X) {
            double v = 0;
            for (int j = 0; j < 4; ++j)
                v += k[j] * rows[std::size_t(r - 1 + j) * W + X];
            out[std::size_t(Y) * W + X] = (unsigned char)std::clamp(std::lround(v), 0L, 255L);
        }
    }
    return out;
}

// Where the board's squares are small beside the finest scale's refinement smoothing (its nearest
// neighbours closer than kSmallSquare of it), the corners where they are smallest may be lost to
// it, whatever the photo's width: the piece of the photo around the board, kFinerLook times
// enlarged, is read again, and its board taken where it holds more corners and holds this one as
// the same lattice. Its piece reaches kFinerMargin steps beyond the board's corners, for the corners
// the board lost; looked at finer again, up to finerLooks times, where its squares are small still,
// while the piece enlarged holds no more pixels than the photo (or than a photo of the finest
// scale's width squared).
constexpr double kFinerMargin = 2.0;
void lookFiner(const unsigned char* pixels, std::ptrdiff_t stride, int width, int height, int border,
               bool readCodes, const std::function<void()>& checkpoint, ChessboardStageTimes& times,
               int finerLooks, ScaleDetection& found) {
    const ChessboardScales finest = chessboardScales(chessboardScaleWidths(width).back());
    if (!(leastStep(found) < kSmallSquare * finest.refineSigma))
        return;
    if (checkpoint)
        checkpoint();
    double left = width, top = height, right = 0, bottom = 0;
    for (const CornerPoint2& p : found.points)
        left = std::min(left, p.x), top = std::min(top, p.y), right = std::max(right, p.x),
        bottom = std::max(bottom, p.y);
    const double margin = kFinerMargin * medianStep(found);
    const int x0 = std::max(0, int(std::floor(left - margin))),
              y0 = std::max(0, int(std::floor(top - margin)));
    const int x1 = std::min(width, int(std::ceil(right + margin)) + 1),
              y1 = std::min(height, int(std::ceil(bottom + margin)) + 1);
    const int w = x1 - x0, h = y1 - y0;
    // No more pixels than the photo's own, or than the finest scale's width squared: a board that
    // fills the photo and only where a strong distortion folds it has small squares is not enlarged.
    const double most = std::max(double(width) * height, double(kSmallestScaleWidth) * kSmallestScaleWidth);
    if (double(kFinerLook * w) * (kFinerLook * h) > most)
        return;
    const std::vector<unsigned char> piece = enlargedPiece(pixels, stride, width, height, x0, y0, w, h);
    // The photo's border where the piece reaches the photo's edge; elsewhere the piece's own edge is
    // a margin away from the board.
    const bool atEdge = x0 == 0 || y0 == 0 || x1 == width || y1 == height;
    const int pieceBorder = atEdge ? kFinerLook * border : 0;
    LatticeCandidates lattices;
    std::size_t unused = 0;
    ScaleDetection finer =
        detectOverScales(piece.data(), kFinerLook * w, kFinerLook * w, kFinerLook * h, pieceBorder, readCodes,
                         lattices, checkpoint, times, unused, finerLooks - 1);
    if (finer.points.size() <= found.points.size())
        return;
    const auto back = [&](CornerPoint2& p) {
        p.x = (p.x + 0.5) / kFinerLook - 0.5 + x0;
        p.y = (p.y + 0.5) / kFinerLook - 0.5 + y0;
    };
    for (CornerPoint2& p : finer.points)
        back(p);
    for (CornerPoint2& p : finer.candidates)
        back(p);
    for (SetAsideCorner& c : finer.setAside)
        back(c.image);
    if (holdsBoard(finer, found))
        found = std::move(finer);
}

// The distance from p to the nearest of place's lattice neighbours on board; the largest double
// where it has none.
double nearestNeighbourDistance(const ScaleDetection& board,
                                const std::map<std::pair<int, int>, std::size_t>& places,
                                const std::pair<int, int>& place, const CornerPoint2& p) {
    double nearest = std::numeric_limits<double>::max();
    for (const auto& step : kSteps) {
        const auto n = places.find({place.first + step[0], place.second + step[1]});
        if (n != places.end())
            nearest = std::min(nearest,
                               std::hypot(board.points[n->second].x - p.x, board.points[n->second].y - p.y));
    }
    return nearest;
}

// Whether a corner at p, at `place` of `board`, passes the per-corner checks plain reading makes of
// its own (keepFourArcSaddles): a saddle of four arcs at kArcRadiusShare of the step to its nearest
// neighbour, or at kBoundArcRadiusShare of it where it is also as grey as the middle of its squares
// (no highlight).
bool passesCornerChecks(const std::vector<float>& image, int width, int height, const ScaleDetection& board,
                        const std::map<std::pair<int, int>, std::size_t>& places,
                        const std::pair<int, int>& place, const CornerPoint2& p) {
    const double nearest = nearestNeighbourDistance(board, places, place, p);
    if (nearest == std::numeric_limits<double>::max())
        return false;
    const double r = std::max(kLeastArcRadius, kArcRadiusShare * nearest);
    const double near = std::max(kLeastArcRadius, kBoundArcRadiusShare * nearest);
    return isFourArcSaddle(image.data(), width, height, p, r) ||
           (isFourArcSaddle(image.data(), width, height, p, near) &&
            isBetweenItsSquares(image.data(), width, height, p, near));
}

// How far the pixels within kCodedSaddleWindowShare of the step (short of codes over most of the
// white squares) are from point symmetry about p (pointAsymmetry).
double symmetryShortOfCodes(const std::vector<float>& image, int width, int height,
                            const ScaleDetection& board,
                            const std::map<std::pair<int, int>, std::size_t>& places,
                            const std::pair<int, int>& place, const CornerPoint2& p) {
    const double nearest = nearestNeighbourDistance(board, places, place, p);
    if (nearest == std::numeric_limits<double>::max())
        return std::numeric_limits<double>::infinity();
    return pointAsymmetry(image.data(), width, height, p,
                          std::max(2, int(kCodedSaddleWindowShare * nearest)));
}

// The local bound on corners reading codes gives that plain reading does not: a corner must lie
// within kLocalMiss pixels (kLocalMissShare of the step to its nearest neighbour, where that is
// more) of where the homography through its lattice neighbours up to kLocalReach places away puts
// it, and be point-symmetric short of the codes (symmetryShortOfCodes at most kCodedAsymmetry). A
// code's edges pull a corner along the board's lines, which the polynomial prediction along rows
// and columns (keepToTheLattice), reaching far on a steep board, lets pass; the plane about it does
// not. Where no corner is `fixed` (a board plain reading did not find), the allowance is also
// kLocalMissGrowth times the median miss of the corner's eight neighbours: a fisheye's lines bend
// away from any plane over two places, and its true corners miss alike. Towards its rim, where the
// steps change by half from one place to the next, true corners miss by more than twice their
// neighbours' median: `growth` may allow more, for a board only the wider seeds read, and then no
// corner is vouched for by plain reading or the narrower seeds: every one must be as
// point-symmetric short of the codes as a corner plain reading set aside must be to come back
// (kLatticeAsymmetry), pass the per-corner checks of plain reading (passesCornerChecks: a corner
// under a highlight does not) and be told (an end corner beside a code, too near the end for the
// plane about it, may lie off within any allowance); and a told one's allowance is at most `growth`
// times its neighbours' median miss with it left out of their planes (a corner pulled off spoils
// its neighbours' planes too, and so their median miss). Where most told corners of such a board
// miss by more than kRoughMissShare of the least allowance and are less point-symmetric than
// kRoughAsymmetry (a blurred board through a coarse JPEG, whose corners miss by up to a pixel at
// random, and a corner a pixel off passes within three times its neighbours' median), its off
// corners cannot be told from its true ones and every corner is set aside; a fisheye's corners miss
// by more, but alike, and are as point-symmetric as on a plain board. As keepToTheLattice: the
// worst beyond is flagged 2 in `aside` (the asymmetric first) and the rest measured again; corners
// in `aside` take no part; those of `fixed` predict but are never set aside; a corner with fewer
// than kLeastLocal neighbours, or all on one line, is not told. Returns whether any was set aside.
constexpr int kLocalReach = 2;
constexpr int kLeastLocal = 6;
constexpr double kLocalMiss = 0.85;  // px
constexpr double kLocalMissShare = 0.02;
constexpr double kLocalMissGrowth = 2.0;
constexpr double kWiderLocalMissGrowth = 3.0;
constexpr double kRoughMissShare = 0.5;
constexpr double kRoughAsymmetry = 0.01;
constexpr double kCodedAsymmetry = 0.06;
bool keepToLocalHomography(const std::vector<float>& image, int width, int height,
                           const ScaleDetection& found, std::vector<char>& aside,
                           const std::vector<char>* fixed = nullptr, double growth = kLocalMissGrowth) {
    const std::map<std::pair<int, int>, std::size_t> places = boardPlaces(found);
    // The miss at `place` and its allowance, the corner `without` left out of the prediction; no
    // allowance (0) where it is not told.
    const auto miss = [&](const std::pair<int, int>& place, std::size_t i, double& limit,
                          std::size_t without) {
        std::vector<double> from, to;
        double nearest = std::numeric_limits<double>::max();
        const CornerPoint2& p = found.points[i];
        for (int dv = -kLocalReach; dv <= kLocalReach; ++dv)
            for (int du = -kLocalReach; du <= kLocalReach; ++du) {
                const auto n = places.find({place.first + du, place.second + dv});
                if ((du == 0 && dv == 0) || n == places.end() || aside[n->second] || n->second == without)
                    continue;
                const CornerPoint2& q = found.points[n->second];
                from.insert(from.end(), {double(du), double(dv)});
                to.insert(to.end(), {q.x - p.x, q.y - p.y});
                if (std::abs(du) + std::abs(dv) == 1)
                    nearest = std::min(nearest, std::hypot(q.x - p.x, q.y - p.y));
            }
        const int count = int(from.size() / 2);
        double H[9];
        if (count < kLeastLocal || nearest == std::numeric_limits<double>::max() ||
            !estimateHomography(H, from.data(), to.data(), count, nullptr) || !(std::fabs(H[8]) > 0))
            return 0.0;
        limit = std::max(kLocalMiss, kLocalMissShare * nearest);
        // The place itself is the origin: the homography puts the corner at (h02, h12) / h22.
        return std::hypot(H[2] / H[8], H[5] / H[8]);
    };
    // With a wider growth (a board or corners only the wider seeds read) no corner is vouched for.
    const bool strict = growth > kLocalMissGrowth;
    bool any = false;
    for (;;) {
        std::vector<double> misses(found.points.size(), 0), limits(found.points.size(), 0);
        for (const auto& [place, i] : places)
            if (!aside[i])
                misses[i] = miss(place, i, limits[i], found.points.size());
        // Where most told corners miss by more than kRoughMissShare of the least allowance and
        // are less point-symmetric than kRoughAsymmetry, the board is too rough to tell its off
        // corners from its true ones.
        if (strict && !fixed && !any) {
            std::vector<double> shares, asymmetries;
            for (const auto& [place, i] : places)
                if (limits[i] > 0) {
                    shares.push_back(misses[i] / limits[i]);
                    asymmetries.push_back(
                        symmetryShortOfCodes(image, width, height, found, places, place, found.points[i]));
                }
            if (!shares.empty()) {
                const auto median = [](std::vector<double>& values) {
                    std::nth_element(values.begin(), values.begin() + std::ptrdiff_t(values.size() / 2),
                                     values.end());
                    return values[values.size() / 2];
                };
                if (median(shares) > kRoughMissShare && median(asymmetries) > kRoughAsymmetry) {
                    std::fill(aside.begin(), aside.end(), char(2));
                    return true;
                }
            }
        }
        // The median of `place`'s eight neighbours' misses that are told, each with the corner
        // `without` left out of its plane where that is given; -1 where none is told.
        const auto medianAround = [&](const std::pair<int, int>& place, std::size_t without) {
            std::vector<double> around;
            for (int dv = -1; dv <= 1; ++dv)
                for (int du = -1; du <= 1; ++du) {
                    const auto n = places.find({place.first + du, place.second + dv});
                    if (!(du || dv) || n == places.end() || !(limits[n->second] > 0))
                        continue;
                    double told = 0;
                    const double m = without < found.points.size() ? miss(n->first, n->second, told, without)
                                                                   : misses[n->second];
                    if (without == found.points.size() || told > 0)
                        around.push_back(m);
                }
            if (around.empty())
                return -1.0;
            std::nth_element(around.begin(), around.begin() + std::ptrdiff_t(around.size() / 2),
                             around.end());
            return around[around.size() / 2];
        };
        std::size_t worst = found.points.size();
        double worstExcess = 1.0;
        bool worstAsymmetric = false;
        for (const auto& [place, i] : places) {
            if (aside[i] || (fixed && (*fixed)[i]) || (!(limits[i] > 0) && !strict))
                continue;
            const CornerPoint2& p = found.points[i];
            const double asymmetry = symmetryShortOfCodes(image, width, height, found, places, place, p);
            bool spoiled = asymmetry > (strict ? kLatticeAsymmetry : kCodedAsymmetry);
            if (strict && !spoiled)
                spoiled =
                    !(limits[i] > 0) || !passesCornerChecks(image, width, height, found, places, place, p);
            if (spoiled) {
                if (!worstAsymmetric || asymmetry > worstExcess)
                    worst = i, worstExcess = asymmetry, worstAsymmetric = true;
                continue;
            }
            if (worstAsymmetric || !(limits[i] > 0))
                continue;
            double limit = limits[i];
            if (!fixed && misses[i] > limit) {
                const double median = medianAround(place, found.points.size());
                if (median >= 0)
                    limit = std::max(limit, growth * median);
                if (strict && misses[i] <= limit) {
                    const double without = medianAround(place, i);
                    limit = std::min(limit, std::max(limits[i], growth * std::max(0.0, without)));
                }
            }
            if (misses[i] / limit > worstExcess)
                worst = i, worstExcess = misses[i] / limit;
        }
        if (worst == found.points.size())
            return any;
        aside[worst] = kOffLatticeFlag;
        any = true;
    }
}

// Whether the board's lattice leaves cells unread: corners set aside, or fewer corners than the
// rectangle of places they span (a hole or a ragged side, where a code may have hidden a corner).
bool hasUnreadCells(const ScaleDetection& board) {
    if (!board.setAside.empty())
        return true;
    int lowU = std::numeric_limits<int>::max(), lowV = lowU, highU = std::numeric_limits<int>::min(),
        highV = highU;
    for (const auto& [place, i] : boardPlaces(board)) {
        lowU = std::min(lowU, place.first), highU = std::max(highU, place.first);
        lowV = std::min(lowV, place.second), highV = std::max(highV, place.second);
    }
    return board.points.empty() ||
           std::size_t(highU - lowU + 1) * std::size_t(highV - lowV + 1) > board.points.size();
}

// A board reading codes found where plain reading found none, less the corners the local bound
// (keepToLocalHomography) sets aside; no corner where the rest is not whole.
void keepToLocalHomographies(const unsigned char* pixels, std::ptrdiff_t stride, int width, int height,
                             ScaleDetection& found, double growth) {
    const std::vector<float> image = floatImage(pixels, stride, width, height);
    std::vector<char> off(found.points.size(), 0);
    if (!keepToLocalHomography(image, width, height, found, off, nullptr, growth))
        return;
    for (std::size_t i = 0; i < off.size(); ++i)
        if (off[i])
            found.setAside.push_back({found.grid[i], found.points[i], kOffTheLattice});
    withoutEdgeCorners(found, off);
}

// `board` with the corners of `coded`, a coded reading that holds it as the same lattice
// (`matched`, from holdsBoard). A coded corner is added at a place the board has none at, and at one
// the board set aside only where it is also point-symmetric short of the codes
// (symmetryShortOfCodes at most kLatticeAsymmetry) and not under a highlight; it replaces the
// board's own corner at its place only where they lie kReplaceDistance apart or more and it is much
// more point-symmetric there (below kTruerSymmetry times the board's: the codes pulled the plain
// refinement, whose window reaches them, off the saddle). Each passes the per-corner checks plain
// reading makes (passesCornerChecks) and the lattice bound beside the board's corners (those that
// fail it return to the board's own); an added one also the local bound (keepToLocalHomography),
// and the board stays whole. With `widerSeeds` (`coded` read among more of a seed's nearest), every
// corner added or replaced is held as a readmitted one, and the added ones to the local bound with
// the wider seeds' growth (told, and as point-symmetric). The rest of the board's corners stay as
// they are, first and in their order.
constexpr double kReplaceDistance = 0.3;  // px
constexpr double kTruerSymmetry = 0.2;
ScaleDetection withCodedCorners(const unsigned char* pixels, std::ptrdiff_t stride, int width, int height,
                                const ScaleDetection& board, const ScaleDetection& coded,
                                const PlaceMatch& matched, bool widerSeeds) {
    // The coded reading's places in the board's: one of the lattice's eight turns and flips and a
    // shift, that every matched place agrees on.
    constexpr int kTurns[8][4] = {{1, 0, 0, 1},  {0, -1, 1, 0}, {-1, 0, 0, -1}, {0, 1, -1, 0},
                                  {-1, 0, 0, 1}, {0, 1, 1, 0},  {1, 0, 0, -1},  {0, -1, -1, 0}};
    if (matched.empty())
        return board;
    const int* turn = nullptr;
    std::pair<int, int> shift;
    for (const auto& m : kTurns) {
        const auto& [to, from] = *matched.begin();
        const std::pair<int, int> t{to.first - (m[0] * from.first + m[1] * from.second),
                                    to.second - (m[2] * from.first + m[3] * from.second)};
        if (std::all_of(matched.begin(), matched.end(), [&](const auto& pair) {
                return pair.first ==
                       std::make_pair(m[0] * pair.second.first + m[1] * pair.second.second + t.first,
                                      m[2] * pair.second.first + m[3] * pair.second.second + t.second);
            })) {
            turn = m, shift = t;
            break;
        }
    }
    if (!turn)
        return board;
    std::map<std::pair<int, int>, std::size_t> aside;
    for (std::size_t k = 0; k < board.setAside.size(); ++k) {
        const int gx = int(std::lround(board.setAside[k].grid.x)),
                  gy = int(std::lround(board.setAside[k].grid.y));
        aside.emplace(std::make_pair((gx + gy) / 2, (gx - gy) / 2), k);
    }
    const std::vector<float> image = floatImage(pixels, stride, width, height);
    const std::map<std::pair<int, int>, std::size_t> places = boardPlaces(board);
    // Replacements of the board's corners (index, point), and corners added at new places.
    std::vector<std::pair<std::size_t, CornerPoint2>> replaced;
    std::vector<std::pair<std::pair<int, int>, CornerPoint2>> added;
    std::vector<char> readmitted;
    for (std::size_t j = 0; j < coded.points.size(); ++j) {
        const int gx = int(std::lround(coded.grid[j].x)), gy = int(std::lround(coded.grid[j].y));
        const std::pair<int, int> from{(gx + gy) / 2, (gx - gy) / 2};
        const std::pair<int, int> to{turn[0] * from.first + turn[1] * from.second + shift.first,
                                     turn[2] * from.first + turn[3] * from.second + shift.second};
        const CornerPoint2& p = coded.points[j];
        if (const auto own = places.find(to); own != places.end()) {
            const CornerPoint2& q = board.points[own->second];
            const double asymmetry = symmetryShortOfCodes(image, width, height, board, places, to, p);
            if (std::hypot(p.x - q.x, p.y - q.y) >= kReplaceDistance &&
                asymmetry <
                    kTruerSymmetry * symmetryShortOfCodes(image, width, height, board, places, to, q) &&
                passesCornerChecks(image, width, height, board, places, to, p) &&
                (!widerSeeds ||
                 (asymmetry <= kLatticeAsymmetry &&
                  isBetweenItsSquares(
                      image.data(), width, height, p,
                      std::max(kLeastArcRadius,
                               kBoundArcRadiusShare * nearestNeighbourDistance(board, places, to, p))))))
                replaced.push_back({own->second, p});
            continue;
        }
        added.push_back({to, p});
        readmitted.push_back(aside.count(to) > 0);
    }
    if (added.empty() && replaced.empty())
        return board;
    // The board with the replacements flagged in `swap` and the added corners flagged in `keep`;
    // a place set aside that a corner is added at is no longer.
    const auto with = [&](const std::vector<char>& swap, const std::vector<char>& keep) {
        ScaleDetection w = board;
        for (std::size_t r = 0; r < replaced.size(); ++r)
            if (swap[r])
                w.points[replaced[r].first] = replaced[r].second;
        std::set<std::size_t> filled;
        for (std::size_t k = 0; k < added.size(); ++k)
            if (keep[k]) {
                const auto& [place, point] = added[k];
                w.points.push_back(point);
                w.grid.push_back(
                    {double(place.first + place.second), double(place.first - place.second), 0.0});
                if (readmitted[k])
                    filled.insert(aside.at(place));
            }
        if (!filled.empty()) {
            w.setAside.clear();
            for (std::size_t k = 0; k < board.setAside.size(); ++k)
                if (!filled.count(k))
                    w.setAside.push_back(board.setAside[k]);
        }
        return w;
    };
    const auto whole = [&](const ScaleDetection& w) {
        std::vector<CornerCandidate> lattice(w.grid.size());
        for (std::size_t i = 0; i < w.grid.size(); ++i) {
            lattice[i].gridX = int32_t(std::lround(w.grid[i].x));
            lattice[i].gridY = int32_t(std::lround(w.grid[i].y));
            lattice[i].state = 1;
        }
        return isWholeBoard(lattice);
    };
    std::vector<char> swap(replaced.size(), 1), keep(added.size(), 1);
    {
        const ScaleDetection all = with(swap, keep);
        const std::map<std::pair<int, int>, std::size_t> allPlaces = boardPlaces(all);
        for (std::size_t k = 0; k < added.size(); ++k) {
            const auto& [place, point] = added[k];
            keep[k] = passesCornerChecks(image, width, height, all, allPlaces, place, point);
            if (keep[k] && (readmitted[k] || widerSeeds)) {
                const double near = std::max(kLeastArcRadius, kBoundArcRadiusShare * medianStep(board));
                keep[k] = symmetryShortOfCodes(image, width, height, all, allPlaces, place, point) <=
                              kLatticeAsymmetry &&
                          isBetweenItsSquares(image.data(), width, height, point, near);
            }
        }
    }
    // The lattice bound and, on the added corners, the local one, then the largest whole board the rest
    // leaves (taken a corner at a time beside the board or one taken before), until neither sets aside any
    // more.
    for (bool changed = true; changed;) {
        changed = false;
        ScaleDetection w = with(swap, keep);
        std::vector<char> fixed(w.points.size(), 1), none(w.points.size(), 0);
        std::fill(fixed.begin() + std::ptrdiff_t(board.points.size()), fixed.end(), 0);
        for (std::size_t r = 0; r < replaced.size(); ++r)
            fixed[replaced[r].first] = !swap[r];
        keepToTheLattice(image.data(), width, height, w, none, &fixed);
        std::vector<char> own(w.points.size(), 1);
        std::fill(own.begin() + std::ptrdiff_t(board.points.size()), own.end(), 0);
        keepToLocalHomography(image, width, height, w, none, &own,
                              widerSeeds ? kWiderLocalMissGrowth : kLocalMissGrowth);
        for (std::size_t r = 0; r < replaced.size(); ++r)
            if (swap[r] && none[replaced[r].first])
                swap[r] = 0, changed = true;
        for (std::size_t k = 0, i = board.points.size(); k < added.size(); ++k)
            if (keep[k] && none[i++])
                keep[k] = 0, changed = true;
        if (changed || whole(with(swap, keep)))
            continue;
        std::vector<char> grown(added.size(), 0);
        for (bool more = true; more;) {
            more = false;
            for (std::size_t k = 0; k < added.size(); ++k) {
                if (!keep[k] || grown[k])
                    continue;
                grown[k] = 1;
                if (whole(with(swap, grown)))
                    more = true;
                else
                    grown[k] = 0;
            }
        }
        keep = std::move(grown);
        changed = true;
    }
    return with(swap, keep);
}

}  // namespace

std::vector<int> chessboardScaleWidths(int width) {
    std::vector<int> widths{width};
    while (widths.back() >= 2 * kSmallestScaleWidth)
        widths.push_back(widths.back() / 2);
    if (widths.back() > kSmallestScaleWidth)
        widths.push_back(kSmallestScaleWidth);
    return widths;
}

namespace {

// The photo reduced kCoarserLook times (each pixel the mean of kCoarserLook x kCoarserLook), row
// stride its width; pixel centres map as x = kCoarserLook x' + (kCoarserLook - 1) / 2.
constexpr int kCoarserLook = 2;
constexpr double kCoarseSquare = 5.0;
// The least width and height of the reduced photo looked at.
constexpr int kLeastCoarseWidth = 64;
std::vector<unsigned char> reducedPhoto(const unsigned char* pixels, std::ptrdiff_t stride, int width,
                                        int height) {
    const int w = width / kCoarserLook, h = height / kCoarserLook;
    std::vector<unsigned char> out(std::size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int sum = 0;
            for (int j = 0; j < kCoarserLook; ++j)
                for (int i = 0; i < kCoarserLook; ++i)
                    sum += pixels[(kCoarserLook * y + j) * stride + kCoarserLook * x + i];
            out[std::size_t(y) * w + x] =
                (unsigned char)((sum + kCoarserLook * kCoarserLook / 2) / (kCoarserLook * kCoarserLook));
        }
    return out;
}

// The reduced photo's board on the photo, every corner refined and checked there as a board found
// at the photo's own scales is (`refineSigma`, the refinement smoothing of its first): at the reduced
// size a corner a blot or a highlight spoils may pass the checks that refuse it on the photo, and
// each lies where the reduced photo's refinement put it, a pixel or more off. A plain board's
// corners are refined by the saddle refinement, and those on a square's edge in the fine response
// dropped; a coded board's on their squares' edges (refineCodedCorners), or where that fails by the
// saddle refinement in a window short of its codes (kCodedSaddleWindowShare of the step), and then
// passing the per-corner checks (passesCornerChecks). A corner no refinement moves from where the
// reduced photo put it is set aside: nothing on the photo vouches for it. The rest must then pass
// plain reading's checks (keepFourArcSaddles), or a coded board's the lattice bound, the codes
// spoiling the saddle checks of corners refined on their edges. Then every corner is held as one only
// the wider seeds read (keepToLocalHomographies with kWiderLocalMissGrowth): point-symmetric, passing
// the per-corner checks and within its local plane's bound against its neighbours' median with it left
// out, as a line across a corner moves it on the photo too. No board where the rest is not whole.
void toPhotoSize(const unsigned char* pixels, std::ptrdiff_t stride, int width, int height, float refineSigma,
                 const std::function<bool(const ScaleDetection&)>& isCoded,
                 const std::function<void()>& checkpoint, ScaleDetection& board) {
    const auto full = [](CornerPoint2& p) {
        p.x = kCoarserLook * p.x + (kCoarserLook - 1) / 2.0,
        p.y = kCoarserLook * p.y + (kCoarserLook - 1) / 2.0;
    };
    for (CornerPoint2& p : board.points)
        full(p);
    for (SetAsideCorner& a : board.setAside)
        full(a.image);
    board.candidates.clear(), board.windows.clear();
    const bool coded = isCoded(board);
    std::vector<CornerCandidate> candidates;
    for (std::size_t i = 0; i < board.points.size(); ++i) {
        CornerCandidate c;
        c.x = board.points[i].x, c.y = board.points[i].y, c.state = 1;
        c.gridX = int32_t(std::lround(board.grid[i].x)), c.gridY = int32_t(std::lround(board.grid[i].y));
        candidates.push_back(c);
    }
    std::vector<int> windows = saddleWindows(candidates, kSaddleWindowShare, photoScale(refineSigma));
    const double scale = std::max(photoScale(refineSigma),
                                  edgeSpreadScale(pixels, stride, width, height, board.points, windows));
    const std::vector<float> image = floatImage(pixels, stride, width, height);
    const std::vector<CornerPoint2> reduced = board.points;
    const std::map<std::pair<int, int>, std::size_t> places = boardPlaces(board);
    constexpr char kUnrefined = 1, kOnAnEdge = 3;
    std::vector<char> off(board.points.size(), 0);
    if (!coded) {
        windows = saddleWindows(candidates, kSaddleWindowShare, scale);
        narrowBentWindows(candidates, board.points, windows, scale);
        const std::vector<char> outline = outlineCorners(candidates);
        refineSaddlesOf(image, width, height, windows, board.points, scale, &outline, checkpoint);
        if (checkpoint)
            checkpoint();
        const std::vector<float> fine =
            hessianResponse(smoothed(pixels, stride, width, height, refineSigma, checkpoint), width, height);
        const std::vector<char> edges =
            flags(saddlesAround(fine, width, height, board.points, board.grid), &SaddleAround::between);
        for (std::size_t i = 0; i < off.size(); ++i)
            off[i] = edges[i] ? kOnAnEdge : 0;
    } else {
        std::vector<char> onEdges;
        refineCodedCorners(pixels, stride, width, height, places, board.points, checkpoint, &onEdges);
        std::vector<CornerPoint2> again = board.points;
        for (const auto& [place, i] : places) {
            if (onEdges[i])
                continue;
            const double nearest = nearestNeighbourDistance(board, places, place, board.points[i]);
            if (nearest == std::numeric_limits<double>::max())
                continue;
            std::vector<CornerPoint2> point{board.points[i]};
            refineSaddlesOf(image, width, height,
                            {std::max(leastSaddleWindow(scale), int(kCodedSaddleWindowShare * nearest))},
                            point, scale);
            again[i] = point[0];
        }
        for (const auto& [place, i] : places)
            if (!onEdges[i] && !passesCornerChecks(image, width, height, board, places, place, again[i]))
                off[i] = kUnrefined;
        board.points = std::move(again);
    }
    for (std::size_t i = 0; i < off.size(); ++i)
        if (!off[i] && board.points[i].x == reduced[i].x && board.points[i].y == reduced[i].y)
            off[i] = kUnrefined;
    bool offLattice = false;
    if (coded)
        offLattice = keepToTheLattice(image.data(), width, height, board, off, nullptr, checkpoint);
    if (std::count(off.begin(), off.end(), 0) < std::ptrdiff_t(off.size())) {
        for (std::size_t i = 0; i < off.size(); ++i)
            if (off[i] == kUnrefined || off[i] == kOffLatticeFlag)
                board.setAside.push_back(
                    {board.grid[i], board.points[i],
                     off[i] == kOffLatticeFlag ? kOffTheLattice : kNotWhereFourSquaresMeet});
        withoutEdgeCorners(board, off);
    }
    // Nothing at the photo's own scales vouches for any corner: each is held as one only the wider
    // seeds read, a stroke over a corner moving it as it does there.
    if (!board.points.empty())
        keepToLocalHomographies(pixels, stride, width, height, board, kWiderLocalMissGrowth);
    board.scale = scale;
    if (board.points.empty()) {
        board.noBoard = offLattice ? "a corner of the board found is not where the lattice of its neighbours "
                                     "puts it, and the lattice around it cannot tell its place"
                                   : "a corner of the board found is not where four squares meet";
        return;
    }
    if (!coded)
        keepFourArcSaddles(pixels, stride, width, height, false, board, checkpoint);
}

ScaleDetection detectBoard(const unsigned char* pixels, std::ptrdiff_t stride, int width, int height,
                           int border, const std::function<void()>& checkpoint, ChessboardStageTimes& times,
                           bool lookCoarser) {
    // Read plain first. Reading codes in the white squares finds coded boards plain reading
    // refuses, and corners of those it finds that it lacks, but may grow a lattice through a code's points
    // or lose a board plain reading gives: it is tried on a board with codes in its white squares,
    // where the board kept is smaller than a lattice grown, and where no board was found but a
    // lattice of kLeastLatticeToLookAgain corners grew (a photo of noise or of one value grows
    // fewer, and costs what it did), and taken where it holds plain reading's board as the same
    // lattice (holdsBoard), or where plain reading found none and its own board has codes in its
    // white squares (a lattice grown through the codes of a few squares has none in its own), less
    // its corners off the local bound (keepToLocalHomographies): no plain corner vouches for them. Where
    // it holds plain reading's board, that board's corners stay unless a coded one is shown truer,
    // and coded corners are added where they pass plain reading's checks (withCodedCorners): a
    // coded corner up to kAgreeingStep from a plain one is not truer by being coded, and one beside
    // a highlight plain reading set aside would come back.
    std::size_t largestLattice = 0;
    LatticeCandidates lattices;
    ScaleDetection found = detectOverScales(pixels, stride, width, height, border, false, lattices,
                                            checkpoint, times, largestLattice);
    const auto isCoded = [&](const ScaleDetection& board) {
        if (checkpoint)
            checkpoint();
        const std::vector<float> image = floatImage(pixels, stride, width, height);
        if (checkpoint)
            checkpoint();
        return hasCodesInItsWhiteSquares(image.data(), width, height, board.points, boardPlaces(board));
    };
    bool readCodes = false;
    if (found.points.empty()) {
        readCodes = largestLattice >= kLeastLatticeToLookAgain;
    } else {
        readCodes = largestLattice > found.points.size() || isCoded(found);
    }
    if (readCodes || found.points.empty()) {
        // No scale's lattice read with codes holds a board either (a patterned photo without one):
        // the coded reading could only find one looking again at the finest scale's refinement
        // smoothing, which it does where that scale grew a lattice of kLeastLatticeToLookAgain.
        const bool finestOnly =
            found.points.empty() && std::none_of(lattices.checked.begin(), lattices.checked.end(),
                                                 [](const auto& c) { return !c.second.coded.empty(); });
        // The coded reading with seeds among a corner's 8 nearest, then with seeds among its 12
        // nearest (where the squares are large, the corners of the codes' rings crowd a corner's
        // row and column neighbours out of the nearest 8): where no board is taken yet, the
        // second's is taken with a wider local bound, and where one is, the second only adds its
        // corners to it (withCodedCorners, where its lattice holds the board), so never replaces
        // the first's board. Where no board was found and no lattice grew far enough
        // to read codes, the wider seeds look again at the finest scale alone: the crowded lattice
        // stays small. Where no board was found and the first reading grew a coded board of
        // kUncrowdedCodedBoard corners at some scale, cells form among the 8 nearest there, and
        // on a patterned photo without a board the wider seeds only grow more lattices to refuse.
        // Where a board is taken, the wider seeds are looked with only where its lattice leaves
        // cells unread (hasUnreadCells): elsewhere they could add nothing, and cost as much again;
        // where the reading with 8 nearest took it, as where it took none, only below
        // kUncrowdedCodedBoard.
        std::size_t mostCoded = 0;
        for (const auto& [key, boards] : lattices.checked)
            mostCoded = std::max(mostCoded, boards.coded.size());
        const auto readWithCodes = [&](bool widerSeeds) {
            lattices.widerSeeds = widerSeeds;
            std::size_t unused = 0;
            ScaleDetection coded;
            if (finestOnly) {
                const std::vector<int> scaleWidths = chessboardScaleWidths(width);
                const ChessboardScales finest = chessboardScales(scaleWidths.back());
                const auto at = lattices.checked.find({finest.sigma, finest.refineSigma});
                std::size_t largest = at != lattices.checked.end() ? at->second.largest : 0;
                if (widerSeeds) {
                    // The finest scale's candidates grown with wider seeds on its refinement smoothing,
                    // kept from plain reading: looking again costs a response and a selection more.
                    const auto candidates = lattices.bySigma.find(finest.sigma);
                    if (candidates != lattices.bySigma.end() && lattices.smoothing &&
                        lattices.smoothingSigma == finest.refineSigma) {
                        const std::vector<float>& image = *lattices.smoothing;
                        growBoardFromCells(candidates->second, image.data(), width, height, nullptr,
                                           leastQuadrantContrast(image.data(), width, height), &largest,
                                           SquareSampling::besideCodes, true, checkpoint);
                    } else {
                        largest = kLeastLatticeToLookAgain;
                    }
                }
                if (largest >= kLeastLatticeToLookAgain)
                    coded = detectWithScales(pixels, stride, width, height, border, finest, true, true,
                                             lattices, checkpoint, times, unused);
            } else {
                coded = detectOverScales(pixels, stride, width, height, border, true, lattices, checkpoint,
                                         times, unused);
            }
            if (checkpoint)
                checkpoint();
            PlaceMatch matched;
            if (found.points.empty()) {
                if (coded.points.empty() || !isCoded(coded))
                    return;
                keepToLocalHomographies(pixels, stride, width, height, coded,
                                        widerSeeds ? kWiderLocalMissGrowth : kLocalMissGrowth);
                if (!coded.points.empty())
                    found = std::move(coded);
                return;
            }
            if (holdsBoard(coded, found, &matched)) {
                found = withCodedCorners(pixels, stride, width, height, found, coded, matched, widerSeeds);
                return;
            }
            // A larger coded board over plain reading's, with a plain corner inside one of its
            // squares: plain reading grew through its codes, and the coded board is taken as where
            // plain reading found none.
            if (coded.points.size() <= found.points.size() || !hasCornerInsideSquaresOf(found, coded) ||
                !isCoded(coded))
                return;
            keepToLocalHomographies(pixels, stride, width, height, coded,
                                    widerSeeds ? kWiderLocalMissGrowth : kLocalMissGrowth);
            if (coded.points.size() > found.points.size() && hasCornerInsideSquaresOf(found, coded))
                found = std::move(coded);
        };
        const bool plainBoard = !found.points.empty();
        if (readCodes)
            readWithCodes(false);
        if ((plainBoard || mostCoded < kUncrowdedCodedBoard) &&
            (found.points.empty() || hasUnreadCells(found)))
            readWithCodes(true);
    }
    // No board at the photo's scale or finer ones, plain or read with codes: where its squares are
    // large and hold codes, the strokes that smoothing keeps give saddles that crowd a corner's
    // neighbours out of its nearest candidates. Looked for once more in the photo reduced
    // kCoarserLook times, as in any photo, and taken where its squares are at least kCoarseSquare
    // of the reduced photo's smoothings apart: a board of smaller squares the photo's scales
    // refused (blurred, its corners spoiled) is no board the codes hid, and the reduced photo's
    // corners of such a board lie up to 1.4 px off.
    if (lookCoarser && found.points.empty() && found.noBoard != kNoCornerInThePhoto &&
        width >= kCoarserLook * kLeastCoarseWidth && height >= kCoarserLook * kLeastCoarseWidth) {
        const int w = width / kCoarserLook, h = height / kCoarserLook;
        const std::vector<unsigned char> reduced = reducedPhoto(pixels, stride, width, height);
        ScaleDetection coarse =
            detectBoard(reduced.data(), w, w, h, border / kCoarserLook, checkpoint, times, false);
        if (!coarse.points.empty() &&
            medianStep(coarse) >= kCoarseSquare * chessboardScales(chessboardScaleWidths(w).front()).sigma) {
            toPhotoSize(pixels, stride, width, height, chessboardScales(width).refineSigma, isCoded,
                        checkpoint, coarse);
            if (!coarse.points.empty())
                found = std::move(coarse);
        }
    }
    if (!found.points.empty() && isCoded(found)) {
        if (checkpoint)
            checkpoint();
        refineCodedCorners(pixels, stride, width, height, boardPlaces(found), found.points, checkpoint);
    }
    return found;
}

}  // namespace

bool detectChessboardCorners(const unsigned char* pixels, std::ptrdiff_t stride, int width, int height,
                             int border, std::vector<CornerPoint2>& imagePoints,
                             std::vector<CornerPoint3>& gridPoints, ChessboardStageTimes* stages,
                             std::string* noBoard, const std::function<void()>& checkpoint,
                             std::vector<SetAsideCorner>* setAside) {
    ChessboardStageTimes times;
    if (setAside)
        setAside->clear();
    if (checkpoint)
        checkpoint();
    ScaleDetection found = detectBoard(pixels, stride, width, height, border, checkpoint, times, true);
    if (!found.points.empty()) {
        imagePoints = std::move(found.points);
        gridPoints = std::move(found.grid);
        if (setAside) {
            *setAside = std::move(found.setAside);
            addHoles(imagePoints, gridPoints, *setAside);
        }
    } else if (noBoard) {
        *noBoard = found.noBoard;
    }
    if (stages)
        *stages = times;
    return true;
}

}  // namespace lens
