#include "numerics/kernels/contours.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

std::vector<unsigned char> parse(const std::vector<std::string>& rows) {
    std::vector<unsigned char> m;
    for (const std::string& r : rows)
        for (char c : r)
            m.push_back(c == '#' ? 7 : 0);
    return m;
}

// Foreground-to-background transitions along rows and columns, the image border counting as
// background: the length of all boundaries together.
int boundaryEdges(const std::vector<unsigned char>& m, int w, int h) {
    auto fg = [&](int x, int y) { return x >= 0 && y >= 0 && x < w && y < h && m[y * w + x] != 0; };
    int edges = 0;
    for (int y = -1; y < h; ++y)
        for (int x = -1; x < w; ++x) {
            edges += fg(x, y) != fg(x + 1, y) && y >= 0;
            edges += fg(x, y) != fg(x, y + 1) && x >= 0;
        }
    return edges;
}

std::vector<int> lengths(const std::vector<Contour>& contours) {
    std::vector<int> n;
    for (const Contour& c : contours)
        n.push_back(static_cast<int>(c.size()));
    return n;
}

TEST(TraceContours, SinglePixelAndItsCorners) {
    std::vector<unsigned char> m = parse({"....", "..#.", "...."});
    std::vector<Contour> contours;
    ASSERT_TRUE(traceContours(m.data(), 4, 4, 3, contours, 0));
    ASSERT_EQ(contours.size(), 1u);
    const Contour& c = contours[0];
    ASSERT_EQ(c.size(), 4u);
    const int expected[4][2] = {{2, 2}, {2, 1}, {3, 1}, {3, 2}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(c[i].x, expected[i][0]) << i;
        EXPECT_EQ(c[i].y, expected[i][1]) << i;
    }
    // Rewritten to 0 and 1, with the traced edges marked in the high bits.
    EXPECT_EQ(m[6] & 1, 1);
    EXPECT_EQ(m[5], 0);
}

TEST(TraceContours, AreasHolesAndDiagonals) {
    const struct {
        const char* name;
        std::vector<std::string> rows;
        std::vector<int> lengths;  // in tracing order
    } cases[] = {
        {"ring: outer boundary and hole", {"#####", "#...#", "#.#.#", "#...#", "#####"}, {20, 12, 4}},
        {"diagonal pixels join", {"#..", ".#.", "..#"}, {12}},
        {"diagonal background gaps split holes", {"####", "#.##", "##.#", "####"}, {16, 4, 4}},
        {"full image", {"###", "###"}, {10}},
        {"background only", {"...", "..."}, {}},
    };
    for (const auto& c : cases) {
        const int w = static_cast<int>(c.rows[0].size()), h = static_cast<int>(c.rows.size());
        std::vector<unsigned char> m = parse(c.rows);
        std::vector<Contour> contours;
        traceContours(m.data(), w, w, h, contours, 0);
        EXPECT_EQ(lengths(contours), c.lengths) << c.name;
    }
}

// Random masks of several densities: every boundary edge is traced once, and filling the
// boundaries by the even-odd rule gives back the mask, on one thread and on several.
TEST(TraceContours, FillingTheBoundariesRestoresTheMask) {
    const int w = 37, h = 29;
    uint32_t state = 7;
    const int threads = omp_get_max_threads();
    for (int density : {10, 35, 50, 65, 90}) {
        std::vector<unsigned char> m(w * h);
        for (unsigned char& v : m) {
            state = state * 1664525u + 1013904223u;
            v = static_cast<int>((state >> 16) % 100) < density ? 200 : 3;
        }
        std::vector<unsigned char> original(m.size());
        for (size_t i = 0; i < m.size(); ++i)
            original[i] = m[i] != 3 ? 255 : 0;
        std::vector<Contour> contours;
        traceContours(m.data(), w, w, h, contours, 3);
        int total = 0;
        for (const Contour& c : contours)
            total += static_cast<int>(c.size());
        EXPECT_EQ(total, boundaryEdges(original, w, h)) << density;
        for (int n : {1, 4}) {
            omp_set_num_threads(n);
            std::vector<unsigned char> filled(w * h, 99);
            ASSERT_TRUE(fillPolygons(contours, filled.data(), w, w, h, 255));
            EXPECT_EQ(filled, original) << density << " on " << n << " threads";
        }
    }
    omp_set_num_threads(threads);
}

TEST(FillPolygons, EvenOddRowsWithRoundedCrossings) {
    const int w = 10, h = 10;
    std::vector<unsigned char> m(w * h, 1);
    // Row r's centre line meets the slanted edge at 7.5 - r, which rounds to 8 - r.
    const std::vector<Contour> triangle = {{{0, 0}, {8, 0}, {0, 8}}};
    ASSERT_TRUE(fillPolygons(triangle, m.data(), w, w, h, 200));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            ASSERT_EQ(m[y * w + x], x < 8 - y ? 200 : 0) << x << "," << y;

    // Crossings left of the image start at 0; those at or right of the width change nothing;
    // a square inside another one is a hole.
    const std::vector<Contour> shapes = {
        {{-5, 1}, {3, 1}, {3, 2}, {-5, 2}},
        {{6, 3}, {14, 3}, {14, 4}, {6, 4}},
        {{1, 5}, {9, 5}, {9, 10}, {1, 10}},
        {{3, 7}, {6, 7}, {6, 8}, {3, 8}},
    };
    ASSERT_TRUE(fillPolygons(shapes, m.data(), w, w, h, 255));
    const char* expected[] = {"..........", "###.......", "..........", "......####", "..........",
                              ".########.", ".########.", ".##...###.", ".########.", ".########."};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            ASSERT_EQ(m[y * w + x], expected[y][x] == '#' ? 255 : 0) << x << "," << y;
}

}  // namespace
