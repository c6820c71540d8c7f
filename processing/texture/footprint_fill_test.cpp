#include "processing/texture/footprint_fill.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "document/products/mesh_model.h"
#include "foundation/progress.h"

namespace {

// Faces given by texel positions (x right, y down) on a size x size page 0, one texture vertex
// per corner.
std::shared_ptr<MeshModel> facesAtTexels(const std::vector<std::array<double, 6>>& faces, double size) {
    auto model = MeshModel::create();
    TexMesh& uv = model->texMesh();
    for (const auto& f : faces) {
        MeshTexFace face;
        for (int k = 0; k < 3; ++k) {
            face.texVertices[k] = static_cast<int32_t>(uv.texVertices.size());
            uv.texVertices.push_back(
                {static_cast<float>(f[2 * k] / size), static_cast<float>(1 - f[2 * k + 1] / size)});
        }
        uv.texFaces.push_back(face);
    }
    return model;
}

constexpr std::array<float, 4> kWholePage = {0, 0, 1, 1};

TEST(FootprintFill, FootprintsTakeTexelCentresWithinTheMarginOfAFace) {
    // A right triangle (0, 0), (8, 0), (0, 8): centres (x + 0.5, y + 0.5) with x + y + 1 <= 8 lie in it.
    const auto model = facesAtTexels({{0, 0, 8, 0, 0, 8}}, 16);
    const auto inside = footprint_fill::faceFootprints(*model, 0, 16, 16, kWholePage, 0.0);
    EXPECT_EQ(inside[0 * 16 + 7], 1);  // (7.5, 0.5): on the hypotenuse's inner side
    EXPECT_EQ(inside[3 * 16 + 4], 1);  // (4.5, 3.5): on it
    EXPECT_EQ(inside[4 * 16 + 4], 0);  // (4.5, 4.5): a texel past it
    EXPECT_EQ(footprint_fill::faceFootprints(*model, 1, 16, 16, kWholePage, 0.0)[0], 0);  // other page
    // One texel of margin: 1/sqrt(2) texels past the hypotenuse is in, 1.41 is not.
    const auto ring = footprint_fill::faceFootprints(*model, 0, 16, 16, kWholePage, 1.0);
    EXPECT_EQ(ring[4 * 16 + 4], 1);
    EXPECT_EQ(ring[5 * 16 + 4], 0);
    // A page spanning the upper-left quarter of UV space doubles every distance.
    const auto quarter = footprint_fill::faceFootprints(*model, 0, 16, 16, {0, 0.5f, 0.5f, 1}, 0.0);
    EXPECT_EQ(quarter[7 * 16 + 8], 1);
    EXPECT_EQ(quarter[8 * 16 + 8], 0);
}

TEST(FootprintFill, UncoveredFootprintTexelsTakeTheNearestColourOrTheMean) {
    // Two faces sharing the edge x = 4 (left one covered, right one not) and a lone face far off.
    const auto model = facesAtTexels({{0, 0, 4, 0, 4, 4},
                                      {0, 0, 4, 4, 0, 4},
                                      {4, 0, 8, 0, 8, 4},
                                      {4, 0, 8, 4, 4, 4},
                                      {12, 12, 16, 12, 16, 16}},
                                     16);
    image<float> page(16, 16, 4);
    std::fill(page.data, page.data + 16 * 16 * 4, 0.0f);
    for (uint64_t y = 0; y < 4; ++y)
        for (uint64_t x = 0; x < 4; ++x) {
            float* t = page.row(y) + 4 * x;
            t[0] = static_cast<float>(x), t[1] = static_cast<float>(y), t[2] = 9, t[3] = 1;
        }
    const auto footprint = footprint_fill::faceFootprints(*model, 0, 16, 16, kWholePage, 0.0);
    const image<float> before(page);
    const uint64_t filled = footprint_fill::fillFootprints(page, footprint);
    uint64_t expected = 0;
    for (uint64_t i = 0; i < 16 * 16; ++i) {
        const float* t = page.row(i / 16) + 4 * (i % 16);
        const float* old = before.row(i / 16) + 4 * (i % 16);
        if (footprint[i]) {
            EXPECT_EQ(t[3], 1.0f) << i;
            expected += old[3] == 0;
        } else {
            EXPECT_EQ(t[3], old[3]) << i;  // nothing outside the footprints changes
            EXPECT_EQ(t[0], old[0]) << i;
        }
    }
    EXPECT_EQ(filled, expected);
    // Row 2 of the right faces takes the colour of the covered texel (3, 2) it is nearest to.
    for (uint64_t x = 4; x < 8; ++x) {
        EXPECT_EQ(page.row(2)[4 * x], 3.0f) << x;
        EXPECT_EQ(page.row(2)[4 * x + 1], 2.0f) << x;
    }
    // The lone face reaches no covered texel: the mean of the covered ones (x and y average 1.5).
    EXPECT_FLOAT_EQ(page.row(14)[4 * 14], 1.5f);
    EXPECT_FLOAT_EQ(page.row(14)[4 * 14 + 1], 1.5f);
    EXPECT_FLOAT_EQ(page.row(14)[4 * 14 + 2], 9.0f);

    // Nothing covered: nothing to take a colour from, the page stays.
    image<float> empty(16, 16, 4);
    std::fill(empty.data, empty.data + 16 * 16 * 4, 0.0f);
    EXPECT_EQ(footprint_fill::fillFootprints(empty, footprint), 0u);
    EXPECT_EQ(empty.row(1)[4 * 5 + 3], 0.0f);
}

// Both passes report after every block of texels, from rows of a face's box to the rows and the
// walk of the fill, give the same bytes as without reports, and let a cancel out.
TEST(FootprintFill, PassesReportAfterEveryBlockAndAgreeWithoutReports) {
    const auto model =
        facesAtTexels({{0, 0, 16, 0, 16, 16}, {0, 0, 16, 16, 0, 16}, {12, 12, 16, 12, 16, 16}}, 16);
    image<float> page(16, 16, 4);
    std::fill(page.data, page.data + 16 * 16 * 4, 0.0f);
    for (uint64_t x = 0; x < 16; ++x)
        page.row(0)[4 * x + 3] = 1, page.row(0)[4 * x] = static_cast<float>(x);
    const auto footprint = footprint_fill::faceFootprints(*model, 0, 16, 16, kWholePage, 1.0);
    image<float> plain(page);
    footprint_fill::fillFootprints(plain, footprint);

    int reports = 0;
    const std::function<void()> count = [&reports] { ++reports; };
    // Two faces' boxes of 16 rows of 16 texels and a small one, 16 texels a report.
    EXPECT_EQ(footprint_fill::faceFootprints(*model, 0, 16, 16, kWholePage, 1.0, 16, count), footprint);
    EXPECT_GE(reports, 32);
    // Three scans of 16 rows and a walk over the 240 texels to fill.
    reports = 0;
    image<float> heard(page);
    EXPECT_EQ(footprint_fill::fillFootprints(heard, footprint, 16, count), 240u);
    EXPECT_GE(reports, 3 * 16 + 240 / 16);
    EXPECT_EQ(std::memcmp(plain.data, heard.data, 16 * 16 * 4 * sizeof(float)), 0);

    const std::function<void()> cancel = [] { throw aborted(); };
    EXPECT_THROW(footprint_fill::faceFootprints(*model, 0, 16, 16, kWholePage, 1.0, 16, cancel), aborted);
    image<float> cut(page);
    EXPECT_THROW(footprint_fill::fillFootprints(cut, footprint, 16, cancel), aborted);
}

}  // namespace
