#include "numerics/kernels/contours.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace {

constexpr unsigned char kInside = 0x01;
constexpr unsigned char kEdgeTraced = 0x80;
constexpr unsigned char kNoMove = 4;
constexpr int kStepX[4] = {1, 0, -1, 0};
constexpr int kStepY[4] = {0, 1, 0, -1};

struct Grid {
    unsigned char* samples;
    std::ptrdiff_t stride;
    int width, height;

    unsigned char& at(int x, int y) const { return samples[y * stride + x]; }
    bool inside(int x, int y) const {
        return x >= 0 && y >= 0 && x < width && y < height && (at(x, y) & kInside);
    }
    void mark(int x, int y) const { at(x, y) |= kEdgeTraced; }
};

// The samples read as they are (inside where a sample differs from the value) with the traced-edge
// marks in a bit array of their own: the raster is left alone and no binarising pass is needed.
struct ValueGrid {
    const unsigned char* samples;
    std::ptrdiff_t stride;
    int width, height;
    unsigned char value;
    std::size_t wordsPerRow;
    std::vector<uint64_t> marks;

    ValueGrid(const unsigned char* s, std::ptrdiff_t rowStride, int w, int h, unsigned char v)
        : samples(s),
          stride(rowStride),
          width(w),
          height(h),
          value(v),
          wordsPerRow((static_cast<std::size_t>(std::max(w, 0)) + 63) / 64),
          marks(wordsPerRow * static_cast<std::size_t>(std::max(h, 0)), 0) {}

    bool inside(int x, int y) const {
        return x >= 0 && y >= 0 && x < width && y < height && samples[y * stride + x] != value;
    }
    void mark(int x, int y) { marks[y * wordsPerRow + x / 64] |= uint64_t(1) << (x % 64); }
    bool marked(int x, int y) const { return (marks[y * wordsPerRow + x / 64] >> (x % 64)) & 1; }
};

// The move out of corner (x, y) by the four pixels around it (code UL + 2 UR + 4 LR + 8 LL),
// keeping the inside on the right; kNoMove off a boundary. At a saddle the turn either keeps the
// two diagonal inside pixels apart or joins them.
template <class G>
unsigned char cornerMove(const G& g, int x, int y, unsigned char previous, bool joinDiagonals) {
    static constexpr unsigned char kMoves[16] = {kNoMove, 2, 3, 2, 0, 0, 3, 2, 1, 1, 1, 1, 0, 0, 3, kNoMove};
    const int code =
        g.inside(x - 1, y - 1) + 2 * g.inside(x, y - 1) + 4 * g.inside(x, y) + 8 * g.inside(x - 1, y);
    if (code == 5) {  // upper-left and lower-right inside
        if (joinDiagonals)
            return previous == 1 ? 0 : 2;
        return previous == 1 ? 2 : 0;
    }
    if (code == 10) {  // upper-right and lower-left inside
        if (joinDiagonals)
            return previous == 2 ? 1 : 3;
        return previous == 2 ? 3 : 1;
    }
    return kMoves[code];
}

// Walks from corner (x, y) until it stands there again about to repeat its first move, calling
// visit(corner x, corner y, move) before each move. A vertical move marks the pixel right of the
// edge. False off a boundary.
template <class G, class Visit>
bool walkBoundary(G& g, int x, int y, bool joinDiagonals, Visit&& visit) {
    if (x < 0 || y < 0 || x > g.width || y > g.height)
        return false;
    const unsigned char first = cornerMove(g, x, y, kNoMove, joinDiagonals);
    if (first == kNoMove)
        return false;
    const int startX = x, startY = y;
    unsigned char move = first;
    // Every unit edge is walked at most once per direction: a bound that stops a walk that could
    // not close.
    const int64_t limit = 4 * (int64_t(g.width) + 1) * (int64_t(g.height) + 1);
    for (int64_t steps = 0; steps < limit; ++steps) {
        visit(x, y, move);
        if (move == 3 && y - 1 < g.height && x < g.width)
            g.mark(x, y - 1);
        else if (move == 1 && y < g.height && x < g.width)
            g.mark(x, y);
        const unsigned char previous = move;
        x += kStepX[move];
        y += kStepY[move];
        move = cornerMove(g, x, y, previous, joinDiagonals);
        if (move == kNoMove)
            return false;
        if (x == startX && y == startY && move == first)
            return true;
    }
    return false;
}

void binarise(const Grid& g, unsigned char value) {
    for (int y = 0; y < g.height; ++y) {
        unsigned char* row = g.samples + y * g.stride;
        for (int x = 0; x < g.width; ++x)
            row[x] = row[x] != value ? kInside : 0;
    }
}

struct Crossing {
    int row;
    int x;
};

// Where the edges of the polygons cross the centre lines of the rows, dropping crossings at or past
// the width, which change no pixel.
std::vector<Crossing> rowCrossings(const std::vector<Contour>& polygons, int width, int height) {
    std::vector<Crossing> crossings;
    for (const Contour& p : polygons) {
        const std::size_t n = p.size();
        for (std::size_t i = 0; i < n; ++i) {
            const ContourPoint a = p[i], b = p[(i + 1) % n];
            if (a.y == b.y)
                continue;
            // Rows whose centre line r + 0.5 lies strictly between the two ends.
            const int first = std::max(std::min(a.y, b.y), 0);
            const int last = std::min(std::max(a.y, b.y) - 1, height - 1);
            const double slope = static_cast<double>(b.x - a.x) / static_cast<double>(b.y - a.y);
            for (int r = first; r <= last; ++r) {
                const double cx = a.x + (r + 0.5 - a.y) * slope;
                const double rounded = std::max(std::floor(cx + 0.5), 0.0);
                if (rounded < width)
                    crossings.push_back({r, static_cast<int>(rounded)});
            }
        }
    }
    return crossings;
}

}  // namespace

bool traceContours(unsigned char* samples, std::ptrdiff_t rowStride, int width, int height,
                   std::vector<Contour>& contours, unsigned char background) {
    const Grid g{samples, rowStride, width, height};
    binarise(g, background);
    // Every boundary, outer or of a hole, runs up the left edge of some foreground pixel; walked
    // from that edge's lower end with diagonal pixels joined.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if ((g.at(x, y) & kInside) && !(g.at(x, y) & kEdgeTraced) && !g.inside(x - 1, y)) {
                Contour contour;
                walkBoundary(g, x, y + 1, true, [&](int cx, int cy, unsigned char) {
                    contour.push_back({cx, cy});
                });
                contours.push_back(std::move(contour));
            }
    return true;
}

bool fillPolygons(const std::vector<Contour>& polygons, unsigned char* samples, std::ptrdiff_t rowStride,
                  int width, int height, unsigned char fill) {
    if (width <= 0 || height <= 0)
        return true;
    // Crossings bucketed by row, so each row visits only its own.
    const std::vector<Crossing> crossings = rowCrossings(polygons, width, height);
    std::vector<std::size_t> start(static_cast<std::size_t>(height) + 1, 0);
    for (const Crossing& c : crossings)
        ++start[c.row + 1];
    for (int r = 0; r < height; ++r)
        start[r + 1] += start[r];
    std::vector<int> xs(crossings.size());
    {
        std::vector<std::size_t> next(start.begin(), start.end() - 1);
        for (const Crossing& c : crossings)
            xs[next[c.row]++] = c.x;
    }
#pragma omp parallel for schedule(dynamic, 10)
    for (int r = 0; r < height; ++r) {
        unsigned char* row = samples + r * rowStride;
        std::fill(row, row + width, 0);
        for (std::size_t i = start[r]; i < start[r + 1]; ++i)
            row[xs[i]] ^= 0xFF;
        unsigned char inside = 0;
        for (int x = 0; x < width; ++x) {
            inside ^= row[x];
            row[x] = inside ? fill : 0;
        }
    }
    return true;
}

namespace {

struct EdgeRef {
    const vector2<float>* a;
    const vector2<float>* b;
};

// Rows whose centre line an edge may cross, a row too many at either end: the exact test runs per
// row. False when the edge crosses none of the rows.
bool candidateRows(float y0, float y1, int height, int& first, int& last) {
    const double lo = std::min(y0, y1), hi = std::max(y0, y1);
    if (!(lo < hi) || hi < -1.0 || lo > double(height) + 1.0)  // also drops NaN
        return false;
    // The margin also covers the rounding of r + 0.5 in single precision on very tall rasters.
    first = static_cast<int>(std::max(std::floor(lo - 1.0 - std::fabs(lo) * 1e-6), 0.0));
    last = static_cast<int>(std::min(std::ceil(hi + 1.0 + std::fabs(hi) * 1e-6), double(height - 1)));
    return first <= last;
}

}  // namespace

bool rasterizePolygons(const PolygonSet& polygons, unsigned char* samples, std::ptrdiff_t rowStride,
                       int width, int height, unsigned char background) {
    if (width <= 0 || height <= 0)
        return true;
    // The edges bucketed by the rows they may cross, so a row visits only its own. The crossings
    // toggle bytes, and toggles commute: the order within a row does not change the bytes.
    std::vector<std::size_t> start(static_cast<std::size_t>(height) + 1, 0);
    for (const Polygon& polygon : polygons) {
        const std::size_t n = polygon.size();
        for (std::size_t i = 0; i < n; ++i) {
            int first, last;
            if (candidateRows(polygon[i].y, polygon[i + 1 < n ? i + 1 : 0].y, height, first, last)) {
                ++start[first];
                --start[last + 1];
            }
        }
    }
    // From the difference counts to the count per row, then to the start of each row's list.
    std::size_t running = 0, total = 0;
    for (int r = 0; r < height; ++r) {
        running += start[r];
        start[r] = total;
        total += running;
    }
    start[height] = total;
    std::vector<EdgeRef> edges(total);
    {
        std::vector<std::size_t> next(start.begin(), start.end() - 1);
        for (const Polygon& polygon : polygons) {
            const std::size_t n = polygon.size();
            for (std::size_t i = 0; i < n; ++i) {
                const vector2<float>* a = &polygon[i];
                const vector2<float>* b = &polygon[i + 1 < n ? i + 1 : 0];
                int first, last;
                if (candidateRows(a->y, b->y, height, first, last))
                    for (int r = first; r <= last; ++r)
                        edges[next[r]++] = {a, b};
            }
        }
    }
    const float columns = static_cast<float>(width);
#pragma omp parallel for schedule(dynamic, 10)
    for (int r = 0; r < height; ++r) {
        unsigned char* row = samples + r * rowStride;
        std::fill(row, row + width, 0);
        const float yc = static_cast<float>(r) + 0.5f;
        for (std::size_t k = start[r]; k < start[r + 1]; ++k) {
            const vector2<float>& p0 = *edges[k].a;
            const vector2<float>& p1 = *edges[k].b;
            if (!((yc > p0.y && yc <= p1.y) || (yc > p1.y && yc <= p0.y)))
                continue;
            float t = (static_cast<float>(r) + 0.5f - p0.y) / (p1.y - p0.y);
            t = std::min(std::max(t, 0.0f), 1.0f);
            const float x = (1.0f - t) * p0.x + t * p1.x + 0.5f;
            // Compared as floats first, so that no value out of the int range is converted.
            if (x >= columns)
                continue;
            const int e = x >= 1.0f ? static_cast<int>(x) : 0;
            row[e] = static_cast<unsigned char>(~row[e]);
        }
        unsigned char c = background;
        for (int x = 0; x < width; ++x) {
            c ^= row[x];
            row[x] = c;
        }
    }
    return true;
}

bool followContour(unsigned char* samples, std::ptrdiff_t rowStride, int width, int height, int x, int y,
                   ContourMoves& moves) {
    moves.clear();
    const Grid g{samples, rowStride, width, height};
    return walkBoundary(g, x, y, false, [&](int, int, unsigned char move) { moves.push_back(move); });
}

namespace {

// The first column from i on where the row stops being inside (a sample equal to value) or,
// outside, starts being inside (one that differs); width when there is none. Eight samples at a
// time: most of a mask is long runs.
int nextChange(const unsigned char* row, int i, int width, unsigned char value, bool inside) {
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the lowest byte of a word comes first");
    const uint64_t repeated = 0x0101010101010101ull * value;
    for (; i + 8 <= width; i += 8) {
        uint64_t word;
        std::memcpy(&word, row + i, 8);
        const uint64_t diff = word ^ repeated;  // zero bytes where the sample equals value
        // The lowest zero byte is found exactly; borrows only disturb the bytes above it.
        const uint64_t hit = inside ? (diff - 0x0101010101010101ull) & ~diff & 0x8080808080808080ull : diff;
        if (hit)
            return i + __builtin_ctzll(hit) / 8;
    }
    for (; i < width; ++i)
        if ((row[i] != value) != inside)
            return i;
    return width;
}

}  // namespace

bool traceContours(const unsigned char* samples, std::ptrdiff_t rowStride, int width, int height,
                   PolygonSet& out, unsigned char value) {
    out.clear();
    if (width <= 0 || height <= 0)
        return true;
    ValueGrid g(samples, rowStride, width, height, value);
    for (int r = 0; r < height; ++r) {
        const unsigned char* row = samples + r * rowStride;
        bool inside = false;
        for (int i = nextChange(row, 0, width, value, inside); i < width;
             i = nextChange(row, i + 1, width, value, inside)) {
            inside = !inside;
            if (!g.marked(i, r)) {
                Polygon polygon;
                walkBoundary(g, i, r, false, [&](int cx, int cy, unsigned char) {
                    polygon.push_back({static_cast<float>(cx), static_cast<float>(cy)});
                });
                out.push_back(std::move(polygon));
            }
        }
    }
    return true;
}

Polygon simplifyPolygon(const Polygon& polygon, float tolerance) {
    const float tol2 = tolerance * tolerance;
    std::size_t n = polygon.size();
    auto dist2 = [&](std::size_t i, std::size_t j) {
        const float dx = polygon[i].x - polygon[j].x, dy = polygon[i].y - polygon[j].y;
        return dx * dx + dy * dy;
    };
    while (n > 2 && dist2(n - 1, 0) <= tol2)
        --n;
    Polygon result;
    if (n <= 2)
        return result;
    result.push_back(polygon[0]);
    std::vector<std::pair<std::size_t, std::size_t>> stack{{0, n - 1}};
    while (!stack.empty()) {
        const auto [a, b] = stack.back();
        stack.pop_back();
        if (b == a + 1) {
            result.push_back(polygon[b]);
            continue;
        }
        const vector2<float>& pa = polygon[a];
        const vector2<float>& pb = polygon[b];
        const float cx = pb.x - pa.x, cy = pb.y - pa.y;
        std::size_t farthest = a + 1;
        float largest = -1.0f;
        for (std::size_t i = a + 1; i < b; ++i) {
            const float cross = std::fabs((polygon[i].y - pa.y) * cx - (polygon[i].x - pa.x) * cy);
            if (cross > largest) {
                largest = cross;
                farthest = i;
            }
        }
        if ((cx * cx + cy * cy) * tol2 >= largest * largest) {
            result.push_back(pb);
        } else {
            stack.push_back({farthest, b});
            stack.push_back({a, farthest});
        }
    }
    return result;
}

PolygonSet simplifyPolygons(const PolygonSet& polygons, float tolerance) {
    PolygonSet result;
    for (const Polygon& polygon : polygons) {
        Polygon simplified = simplifyPolygon(polygon, tolerance);
        if (simplified.size() >= 3)
            result.push_back(std::move(simplified));
    }
    return result;
}

PolygonBounds polygonBounds(const PolygonSet& polygons) {
    PolygonBounds b{FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX};
    for (const Polygon& polygon : polygons)
        for (const vector2<float>& p : polygon) {
            b.minX = std::min(b.minX, p.x);
            b.minY = std::min(b.minY, p.y);
            b.maxX = std::max(b.maxX, p.x);
            b.maxY = std::max(b.maxY, p.y);
        }
    return b;
}

void translatePolygons(PolygonSet& polygons, float dx, float dy) {
    for (Polygon& polygon : polygons)
        for (vector2<float>& p : polygon) {
            p.x += dx;
            p.y += dy;
        }
}

namespace {

bool allFinite(const PolygonSet& polygons) {
    for (const Polygon& polygon : polygons)
        for (const vector2<float>& p : polygon)
            if (!std::isfinite(p.x) || !std::isfinite(p.y))
                return false;
    return true;
}

// The frame around the bounds, widened by 10 pixels, in 64 bits: bounds from stored coordinates may
// lie anywhere in the float range.
bool frameAround(const PolygonSet& a, const PolygonSet& b, int64_t frame[4]) {
    PolygonBounds box = polygonBounds(a);
    const PolygonBounds other = polygonBounds(b);
    if (!other.empty()) {
        box.minX = std::min(box.minX, other.minX);
        box.minY = std::min(box.minY, other.minY);
        box.maxX = std::max(box.maxX, other.maxX);
        box.maxY = std::max(box.maxY, other.maxY);
    }
    if (box.empty())
        return false;
    // Beyond 2^62 no frame could be allocated anyway; the clamp keeps the conversion defined.
    constexpr double kFar = 4.6e18;
    auto trunc = [&](float v) {
        return static_cast<int64_t>(std::clamp(static_cast<double>(v), -kFar, kFar));
    };
    frame[0] = trunc(box.minX) - 10;
    frame[1] = trunc(box.minY) - 10;
    frame[2] = trunc(box.maxX) + 10;
    frame[3] = trunc(box.maxY) + 10;
    return true;
}

struct RasterPair {
    unsigned char* a = nullptr;
    unsigned char* b = nullptr;
    ~RasterPair() {
        delete[] a;
        delete[] b;
    }
};

}  // namespace

bool combinePolygons(const PolygonSet& a, const PolygonSet& b, PolygonSet& out, int kind,
                     PolygonFrame frame) {
    if (!allFinite(a) || !allFinite(b))
        return false;
    int64_t f[4] = {frame.x0, frame.y0, frame.x1, frame.y1};
    if (frame.empty() && !frameAround(a, b, f)) {
        out.clear();
        return false;
    }
    // Rasters are addressed with int rows and columns and the vertices are shifted in floats.
    constexpr int64_t kMaxSide = 1 << 30;
    const int64_t w = f[2] - f[0], h = f[3] - f[1];
    if (w < 0 || h < 0 || w > kMaxSide || h > kMaxSide || std::llabs(f[0]) > kMaxSide ||
        std::llabs(f[1]) > kMaxSide)
        return false;
    const std::size_t bytes = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    RasterPair rasters;
    if (bytes > 0) {
        rasters.a = new (std::nothrow) unsigned char[bytes];
        rasters.b = new (std::nothrow) unsigned char[bytes];
        if (!rasters.a || !rasters.b)
            return false;
    }
    PolygonSet shiftedA = a, shiftedB = b;
    const float dx = static_cast<float>(f[0]), dy = static_cast<float>(f[1]);
    translatePolygons(shiftedA, -dx, -dy);
    translatePolygons(shiftedB, -dx, -dy);
    const int width = static_cast<int>(w), height = static_cast<int>(h);
    rasterizePolygons(shiftedA, rasters.a, width, width, height, 0);
    rasterizePolygons(shiftedB, rasters.b, width, width, height, 0);
    if (kind == static_cast<int>(PolygonCombine::Union)) {
        for (std::size_t i = 0; i < bytes; ++i)
            rasters.a[i] |= rasters.b[i];
    } else if (kind == static_cast<int>(PolygonCombine::Difference)) {
        for (std::size_t i = 0; i < bytes; ++i)
            rasters.a[i] &= static_cast<unsigned char>(~rasters.b[i]);
    }
    PolygonSet traced;
    traceContours(rasters.a, width, width, height, traced, 0);
    translatePolygons(traced, dx, dy);
    out = simplifyPolygons(traced, 0.1f);
    return true;
}
