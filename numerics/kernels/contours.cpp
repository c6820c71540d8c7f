#include "numerics/kernels/contours.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

constexpr unsigned char kLeftEdgeTraced = 0x80;
constexpr unsigned char kRightEdgeTraced = 0x40;

// Directions in clockwise order on the screen (y grows downward): right, down, left, up.
constexpr int kDown = 1, kUp = 3;
constexpr int kStepX[4] = {1, 0, -1, 0};
constexpr int kStepY[4] = {0, 1, 0, -1};

struct Mask {
    unsigned char* samples;
    std::ptrdiff_t stride;
    int width, height;

    unsigned char& at(int x, int y) const { return samples[y * stride + x]; }
    bool foreground(int x, int y) const {
        return x >= 0 && y >= 0 && x < width && y < height && (at(x, y) & 1);
    }
};

// The direction after corner (vx, vy) reached going d, with the foreground kept on the right:
// turn left when the pixel ahead on the left is foreground (diagonal neighbours join, so areas are
// 8-connected and holes 4-connected), go straight when only the one ahead on the right is, else
// turn right.
int nextDirection(const Mask& m, int vx, int vy, int d) {
    // Pixels ahead on the left and on the right for each direction, as offsets from the corner.
    static constexpr int kLeftX[4] = {0, 0, -1, -1}, kLeftY[4] = {-1, 0, 0, -1};
    static constexpr int kRightX[4] = {0, -1, -1, 0}, kRightY[4] = {0, 0, -1, -1};
    if (m.foreground(vx + kLeftX[d], vy + kLeftY[d]))
        return (d + 3) % 4;
    if (m.foreground(vx + kRightX[d], vy + kRightY[d]))
        return d;
    return (d + 1) % 4;
}

// Follows the boundary that starts up the left edge of pixel (x, y) until it returns there.
Contour traceFrom(const Mask& m, int x, int y) {
    Contour contour;
    const int startX = x, startY = y + 1;
    int vx = startX, vy = startY, d = kUp;
    do {
        contour.push_back({vx, vy});
        if (d == kUp)
            m.at(vx, vy - 1) |= kLeftEdgeTraced;
        else if (d == kDown)
            m.at(vx - 1, vy) |= kRightEdgeTraced;
        vx += kStepX[d];
        vy += kStepY[d];
        d = nextDirection(m, vx, vy, d);
    } while (vx != startX || vy != startY || d != kUp);
    return contour;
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
    const Mask m{samples, rowStride, width, height};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            m.at(x, y) = m.at(x, y) != background ? 1 : 0;
    // Every boundary, outer or of a hole, has the left edge of some foreground pixel.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if ((m.at(x, y) & 1) && !(m.at(x, y) & kLeftEdgeTraced) && !m.foreground(x - 1, y))
                contours.push_back(traceFrom(m, x, y));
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
