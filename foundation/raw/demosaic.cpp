/*
 * Rebuilds full colour for one row of a colour filter mosaic, taking each pixel's two missing
 * colours from its immediate neighbours. The two public overloads forward to one template, so
 * 8-bit and 16-bit samples get identical arithmetic. At red and blue cells the neighbours go
 * through robustMean, which can drop an outlier; at green cells pairMean averages two opposite
 * neighbours. No state is kept between calls, so rows can be produced in any order.
 */
#include "foundation/raw/demosaic.h"

#include <cstddef>

namespace {

// Cell positions of red, the green in red rows, the green in blue rows and blue, by pattern code.
struct PatternPositions {
    int red;
    int greenRedRow;
    int greenBlueRow;
    int blue;
};

// Indexed by pattern code. Code 1 (G R / B G) has red at position 1, the greens at 0 and 3, and
// blue at 2.
constexpr PatternPositions kPatterns[4] = {{0, 1, 2, 3}, {1, 0, 3, 2}, {3, 2, 1, 0}, {2, 3, 0, 1}};

const PatternPositions& patternPositions(int pattern) {
    return kPatterns[pattern >= 0 && pattern <= 7 ? pattern & 3 : 0];
}

// With no neighbour on that axis, as in a mosaic one pixel wide or high, the colour becomes 0.
int pairMean(const int* values, int n) {
    if (n == 2) {
        return (values[0] + values[1]) >> 1;
    }
    return n == 1 ? values[0] : 0;
}

template <class T>
void demosaicRow(const T* mosaic, int width, int height, int pattern, T* output, int y) {
    if (!mosaic || !output || width <= 0 || height <= 0 || y < 0 || y >= height) {
        return;
    }
    const PatternPositions& cell = patternPositions(pattern);
    const size_t w = static_cast<size_t>(width);
    const T* row = mosaic + static_cast<size_t>(y) * w;
    // A null row pointer marks the top or bottom border; the neighbour counts then shrink instead
    // of samples being repeated or mirrored.
    const T* up = y > 0 ? row - w : nullptr;
    const T* down = y < height - 1 ? row + w : nullptr;

    for (int x = 0; x < width; ++x) {
        const bool hasLeft = x > 0;
        const bool hasRight = x < width - 1;
        const int s = row[x];
        // Uses the row's position in the whole mosaic, so y must not be relative to a strip: y =
        // 3, x = 2 gives p = 2.
        const int p = 2 * (y & 1) + (x & 1);

        int cross[4];
        int nCross = 0;
        int across[2];  // left, right
        int nAcross = 0;
        int along[2];  // up, down
        int nAlong = 0;
        if (hasLeft) {
            across[nAcross++] = row[x - 1];
        }
        if (hasRight) {
            across[nAcross++] = row[x + 1];
        }
        if (up) {
            along[nAlong++] = up[x];
        }
        if (down) {
            along[nAlong++] = down[x];
        }

        int r;
        int g;
        int b;
        if (p == cell.red || p == cell.blue) {
            // Green from the 4-neighbourhood, the opposite colour from the diagonals.
            if (hasLeft) {
                cross[nCross++] = row[x - 1];
            }
            if (up) {
                cross[nCross++] = up[x];
            }
            if (hasRight) {
                cross[nCross++] = row[x + 1];
            }
            if (down) {
                cross[nCross++] = down[x];
            }
            int diagonal[4];
            int nDiagonal = 0;
            if (up && hasLeft) {
                diagonal[nDiagonal++] = up[x - 1];
            }
            if (up && hasRight) {
                diagonal[nDiagonal++] = up[x + 1];
            }
            if (down && hasLeft) {
                diagonal[nDiagonal++] = down[x - 1];
            }
            if (down && hasRight) {
                diagonal[nDiagonal++] = down[x + 1];
            }
            g = robustMean(cross, nCross);
            const int opposite = robustMean(diagonal, nDiagonal);
            r = p == cell.red ? s : opposite;
            b = p == cell.red ? opposite : s;
        } else {
            // In a red row the left and right neighbours are red and those above and below blue;
            // in a blue row it is the reverse.
            g = s;
            const int horizontal = pairMean(across, nAcross);
            const int vertical = pairMean(along, nAlong);
            const bool redRow = p == cell.greenRedRow;
            r = redRow ? horizontal : vertical;
            b = redRow ? vertical : horizontal;
        }
        // Output starts at the row's own first pixel, with no offset for y. The casts lose
        // nothing, since a mean cannot exceed its largest sample.
        T* out = output + 3 * static_cast<size_t>(x);
        out[0] = static_cast<T>(r);
        out[1] = static_cast<T>(g);
        out[2] = static_cast<T>(b);
    }
}

}  // namespace

int robustMean(const int* values, int n) {
    if (!values || n < 1 || n > 4) {
        return 0;
    }
    int sum = 0;
    for (int i = 0; i < n; ++i) {
        sum += values[i];
    }
    if (n < 4) {
        return sum / n;
    }
    const int mean = sum >> 2;
    int above = 0;
    int aboveSum = 0;
    for (int i = 0; i < 4; ++i) {
        if (values[i] > mean) {
            ++above;
            aboveSum += values[i];
        }
    }
    // For 10, 10, 10, 100 the mean is 32 and only 100 lies above, so the result is 30 / 3 = 10.
    if (above == 1) {
        return (sum - aboveSum) / 3;
    }
    // For 100, 100, 100, 10 the mean is 77 and the low value is dropped, giving 100. A two-two
    // split or four equal values keep the plain mean.
    if (above == 3) {
        return aboveSum / 3;
    }
    return mean;
}

void demosaicBayerRow(const unsigned short* mosaic, int width, int height, int pattern,
                      unsigned short* output, int y) {
    demosaicRow(mosaic, width, height, pattern, output, y);
}

void demosaicBayerRow(const unsigned char* mosaic, int width, int height, int pattern, unsigned char* output,
                      int y) {
    demosaicRow(mosaic, width, height, pattern, output, y);
}
