/*
 * Drives MosaicBuilder end to end on a small synthetic chunk and compares the masks, images and
 * rasters with values worked out by formula. The fixture points the builder at the scene's chunk;
 * a test then sets the model, adds cameras, prepares the builder and renders. The model must be
 * set before preparation, which copies the mesh. Most tests prepare with the identity, so output
 * coordinates equal model coordinates and expected pixels follow directly from the tile's corners.
 * Standard output is captured around builder calls, because the printed camera and face counts are
 * part of what is checked.
 */
#include "processing/ortho/mosaic/mosaic_builder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "document/records/chunk_transform.h"
#include "document/records/frame_base.h"
#include "foundation/abort_at_report_test_util.h"
#include "foundation/progress.h"
#include "processing/ortho/mosaic/mosaic_test_scene.h"

namespace {

using mosaic_test::checkerboard;
using mosaic_test::nadirPose;
using mosaic_test::pinhole;

// Sets the diagonal only and so relies on a default matrix4d being all zeros.
matrix4d identity4() {
    matrix4d M;
    for (int i = 0; i < 4; ++i)
        M(i, i) = 1;
    return M;
}

// The search resumes one character after each hit, so overlapping matches count as well.
size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

TEST(MosaicBuilderLayout, AlphaBecomesTheLastChannel) {
    // Arguments run count, red, green, blue, alpha, intensity; -1 marks a role the layout does not
    // have.
    auto layout = [](int count, int r, int g, int b, int a, int i = -1) {
        ChannelLayout l;
        l.count = count, l.red = r, l.green = g, l.blue = b, l.alpha = a, l.intensity = i;
        return l;
    };
    struct Case {
        const char* name;
        ChannelLayout in, expected;
    };
    // In the middle case alpha leaves channel 1, so green 2 and blue 3 move down to 1 and 2 and
    // alpha returns as 3. An alpha of 7 in three channels counts as missing, so a fourth channel
    // is appended. In the last case intensity sits on alpha's own channel 0 and is lost with it,
    // while the count stays 2.
    const Case cases[] = {
        {"RGBA stays", layout(4, 0, 1, 2, 3), layout(4, 0, 1, 2, 3)},
        {"RGB gains alpha", layout(3, 0, 1, 2, -1), layout(4, 0, 1, 2, 3)},
        {"alpha first moves last", layout(4, 1, 2, 3, 0), layout(4, 0, 1, 2, 3)},
        {"alpha in the middle", layout(4, 0, 2, 3, 1), layout(4, 0, 1, 2, 3)},
        {"alpha out of range is absent", layout(3, 0, 1, 2, 7), layout(4, 0, 1, 2, 3)},
        {"a role on the alpha channel is dropped", layout(2, -1, -1, -1, 0, 0), layout(2, -1, -1, -1, 1, -1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MosaicBuilder builder;
        builder.setChannelLayout(c.in);
        const ChannelLayout& l = builder.channelLayout;
        EXPECT_EQ(l.count, c.expected.count);
        EXPECT_EQ(l.red, c.expected.red);
        EXPECT_EQ(l.green, c.expected.green);
        EXPECT_EQ(l.blue, c.expected.blue);
        EXPECT_EQ(l.alpha, c.expected.alpha);
        EXPECT_EQ(l.intensity, c.expected.intensity);
    }
}

// Gives every test a fresh scene and builder. The builder keeps a plain pointer to the chunk that
// the scene owns; as it is declared after the scene, it is destroyed first.
class MosaicBuilderScene : public testing::Test {
protected:
    mosaic_test::Scene scene;
    MosaicBuilder builder;
    // North up: row 0 at the larger y.
    const double first[2] = {-1.5, 1.5};
    // The rectangle is 3 units a side and leaves a margin of 0.5 around a model over [-1, 1], so
    // each tile has covered and empty pixels. At 48 pixels a side one pixel is 0.0625 units.
    const double second[2] = {1.5, -1.5};

    void SetUp() override {
        builder.chunk = scene.chunk.get();
        builder.blendingMode = MosaicBlending;
    }
    // From height 3 with focal length 48 and 64 pixels, a camera sees 32 / 48 · 3 = 2 units to
    // each side on the plane z = 0. The one at x = 0.5 reaches from -1.5 to 2.5, so each of the
    // four covers the whole test rectangle.
    void addCameras(uint64_t photoSize) {
        for (double x : {-0.5, 0.5})
            for (double y : {-0.5, 0.5})
                scene.addCamera(nadirPose(x, y, 3), pinhole(64, 48), checkerboard, photoSize);
    }
};

// Cameras are present, so the empty results come from the missing model alone. The renderers must
// still return full-size rasters, not null.
TEST_F(MosaicBuilderScene, WithoutAModelNothingIsRendered) {
    addCameras(64);
    testing::internal::CaptureStdout();
    builder.prepareLocal(identity4());
    const auto e = builder.extent();
    EXPECT_GT(e[0], e[2]);
    EXPECT_GT(e[1], e[3]);
    const auto mask = builder.estimateOccupancy(8, 8, first, second);
    const auto tile = builder.renderTile<unsigned char>(8, 8, first, second, nullptr);
    const auto dem = builder.renderDemTile(8, 8, first, second, nullptr);
    // The capture spans preparation, mask, orthomosaic and elevation, and only the elevation tile
    // prints: an orthomosaic block without faces ends before its "selected" line.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "selected 0 faces\n");
    for (int i = 0; i < 64; ++i) {
        ASSERT_EQ(mask->data[i], 0);
        ASSERT_EQ(dem->data[i], builder.nodata);
    }
    // Four samples a pixel in the default RGBA layout, so this also checks that alpha is 0.
    for (int i = 0; i < 64 * 4; ++i)
        ASSERT_EQ(tile->data[i], 0);
}

// The model is set, so the false result must come from the datum and not from a missing mesh.
// After the failure the extent is inverted, which shows the mesh was left empty, and the projected
// flag is still off.
TEST_F(MosaicBuilderScene, AnUnreachableDatumFailsProjectedPreparation) {
    scene.setModel(4, [](double, double) { return 0.0; });
    scene.chunk->setCrs(CoordinateSystem::fromEpsg(0));  // local
    CoordinateSystem wgs84;
    ASSERT_TRUE(wgs84.initFromAuthority("EPSG::4326"));
    testing::internal::CaptureStdout();
    EXPECT_FALSE(builder.prepareProjected(wgs84));
    EXPECT_THAT(testing::internal::GetCapturedStdout(),
                testing::HasSubstr("Unsupported datum transformation\n"));
    const auto e = builder.extent();
    EXPECT_GT(e[0], e[2]);
    EXPECT_EQ(builder.projected, 0);
}

// A model placed on the ellipsoid (model x east, y north, z up) and carried into a transverse
// Mercator grid keeps its size, lies around the projected model centre and keeps up as up.
TEST_F(MosaicBuilderScene, ProjectedPreparationCarriesTheModelIntoTheGrid) {
    scene.setModel(4, [](double, double) { return 0.0; });
    CoordinateSystem geographic, utm;
    ASSERT_TRUE(geographic.initFromAuthority("EPSG::4326"));
    ASSERT_TRUE(utm.initFromAuthority("EPSG::32632"));
    scene.chunk->setCrs(geographic);
    const double lat = 45 * M_PI / 180, lon = 10 * M_PI / 180;
    // Geographic coordinates go in as longitude, latitude, height, in degrees and metres; the
    // result is the geocentric point where the model's origin will stand.
    const vector3d g = geographic.unproject(vector3d(10, 45, 100));
    // The rows are the unit vectors east, north and up at that point, in geocentric axes.
    const double axes[3][3] = {
        {-std::sin(lon), std::cos(lon), 0},
        {-std::sin(lat) * std::cos(lon), -std::sin(lat) * std::sin(lon), std::cos(lat)},
        {std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon), std::sin(lat)}};
    matrix4d M = identity4();
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            M(r, c) = axes[c][r];  // columns: east, north, up
    M(0, 3) = g.x, M(1, 3) = g.y, M(2, 3) = g.z;
    ChunkTransform transform;
    transform.setMatrix(M);
    // The transform has to be in place before preparation, which carries the mesh through it.
    scene.chunk->setTransform(transform);

    testing::internal::CaptureStdout();
    ASSERT_TRUE(builder.prepareProjected(utm));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(builder.projected, 1);
    // The flat model's box is centred on its own (0, 0, 0), which the transform puts at g. The
    // builder's origin must therefore be g projected into the grid, with the height of 100 kept.
    const vector3d centre = utm.project(g);
    EXPECT_NEAR(builder.origin[0], centre.x, 1e-3);
    EXPECT_NEAR(builder.origin[1], centre.y, 1e-3);
    EXPECT_NEAR(builder.origin[2], 100, 1e-3);
    const auto e = builder.extent();
    EXPECT_NEAR(0.5 * (e[0] + e[2]), centre.x, 1e-3);
    EXPECT_NEAR(0.5 * (e[1] + e[3]), centre.y, 1e-3);
    // Two metres a side, turned by the meridian convergence (under a degree here).
    EXPECT_NEAR(e[2] - e[0], 2.0, 0.05);
    // At 45° north and one degree east of the zone's central meridian the grid turns by about
    // 0.71°. The box around the turned square then measures about 2 · (cos 0.71° + sin 0.71°) =
    // 2.02, inside the tolerance of 0.05.
    EXPECT_NEAR(e[3] - e[1], 2.0, 0.05);
    // Row 2 of the rotation is the output's up in model axes; the model was placed with z up, so
    // it must be (0, 0, 1).
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(builder.rotation(2, k), k == 2 ? 1.0 : 0.0, 1e-6) << k;
}

// A checkerboard plane seen by four cameras comes out as the checkerboard, opaque on the model
// and transparent off it.
TEST_F(MosaicBuilderScene, CheckerboardPlaneRendersTrueColours) {
    scene.setModel(8, [](double, double) { return 0.0; });
    addCameras(64);
    testing::internal::CaptureStdout();
    builder.prepareLocal(identity4());
    testing::internal::GetCapturedStdout();
    const auto e = builder.extent();
    // The corners at ±1 and the centre at 0 are exact in float, so the extent can be compared for
    // equality.
    EXPECT_THAT(e, testing::ElementsAre(-1.0, -1.0, 1.0, 1.0));
    // A flat model lies at the origin's height, where only these two modes draw.
    for (int mode : {MosaicBlending, DisabledBlending}) {
        SCOPED_TRACE(mode);
        builder.blendingMode = mode;
        testing::internal::CaptureStdout();
        const auto tile = builder.renderTile<unsigned char>(48, 48, first, second, nullptr);
        EXPECT_THAT(testing::internal::GetCapturedStdout(), testing::HasSubstr("selected 4 cameras"));
        ASSERT_EQ(tile->channels, 4);
        EXPECT_EQ(tile->channelLayout().alpha, 3);
        const double px = 3.0 / 48;
        // True within 2.5 pixels, about 0.156 units, of a multiple of 0.5, where two squares meet
        // and sampling mixes their colours. For v = 0.4 the nearest line is 0.5, and the distance
        // of 0.1 counts as near.
        auto nearLine = [&](double v) {
            const double k = std::round(v / 0.5) * 0.5;
            return std::fabs(v - k) < 2.5 * px;
        };
        for (int r = 0; r < 48; ++r)
            for (int c = 0; c < 48; ++c) {
                // Pixels are compared at their centres; y falls as the row grows because row 0
                // lies at the larger y.
                const double X = -1.5 + (c + 0.5) * px, Y = 1.5 - (r + 0.5) * px;
                const unsigned char* p = tile->row(r) + 4 * c;
                SCOPED_TRACE(testing::Message() << c << ", " << r);
                // Alpha is checked only more than one pixel away from the model's edge, on either
                // side. The band between is left open, and since ±1 are also colour lines, its
                // colours are skipped below too.
                if (std::fabs(X) > 1 + px || std::fabs(Y) > 1 + px) {
                    ASSERT_EQ(p[3], 0);
                    continue;
                }
                if (std::fabs(X) < 1 - px && std::fabs(Y) < 1 - px) {
                    ASSERT_EQ(p[3], 255);
                }
                if (nearLine(X) || nearLine(Y))
                    continue;
                unsigned char rgb[3];
                checkerboard(X, Y, rgb);
                for (int k = 0; k < 3; ++k)
                    EXPECT_LE(std::abs(p[k] - rgb[k]), 2)
                        << k << " got " << int(p[k]) << " want " << int(rgb[k]);
            }
    }
    // Pixel (24, 24) has its centre at x = 0.031, on the model; pixel (2, 2) has it at x = -1.344,
    // off the model.
    const auto mask = builder.estimateOccupancy(48, 48, first, second);
    EXPECT_EQ(mask->row(24)[24], 255);
    EXPECT_EQ(mask->row(2)[2], 0);
}

// A tile reports between the stages of each camera it blends (its faces, its photo, its mask,
// its buffers) and before the first, so that a cancel is heard within a camera: a cancel at any
// report ends the tile with aborted, and the reports change no pixel, at one and three threads.
// At three threads the calling thread draws as many of a camera's bands of rows as the scheduler
// gives it, so the count of reports differs between runs: a run with fewer reports than the
// cancel's index ends normally with the same pixels, and every index the run reaches stops it there.
TEST_F(MosaicBuilderScene, ATileReportsWithinEachCameraAndACancelAtAnyReportStopsIt) {
    scene.setModel(8, [](double, double) { return 0.0; });
    addCameras(64);
    testing::internal::CaptureStdout();
    builder.prepareLocal(identity4());
    testing::internal::GetCapturedStdout();
    for (int threads : {1, 3}) {
        SCOPED_TRACE(threads);
        // The thread count outlives this test, so it is remembered here and put back after each
        // round.
        const int previous = omp_get_max_threads();
        omp_set_num_threads(threads);
        testing::internal::CaptureStdout();
        const auto plain = builder.renderTile<unsigned char>(48, 48, first, second, nullptr);
        // Index 0 lets the run go through to its end, so this one just collects the reported
        // values.
        AbortAtReport heard(0);
        const auto reported = builder.renderTile<unsigned char>(48, 48, first, second, &heard);
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(plain && reported);
        const auto samePixels = [&](const image<unsigned char>& tile) {
            return std::equal(plain->data, plain->data + 48 * 48 * 4, tile.data);
        };
        EXPECT_TRUE(samePixels(*reported));
        // Progress may repeat a value but must not go back.
        EXPECT_TRUE(std::is_sorted(heard.values.begin(), heard.values.end()));
        if (threads == 1) {
            // Four stages a camera on the calling thread, four cameras.
            EXPECT_GE(heard.values.size(), 4u * 4u + 2u);
        }
        // Cancels at the first report, then at the second, and so on, rendering the tile anew each
        // time, until a run ends before its cancel's index is reached.
        size_t at = 1;
        for (;; ++at) {
            ASSERT_LT(at, 1000u) << "a tile that never ends reporting";
            AbortAtReport cancel(at);
            bool stopped = false;
            testing::internal::CaptureStdout();
            try {
                const auto tile = builder.renderTile<unsigned char>(48, 48, first, second, &cancel);
                ASSERT_TRUE(tile);
                EXPECT_TRUE(samePixels(*tile)) << at;
            } catch (const aborted&) {
                stopped = true;
            }
            testing::internal::GetCapturedStdout();
            EXPECT_TRUE(std::is_sorted(cancel.values.begin(), cancel.values.end())) << at;
            if (!stopped) {
                // Ran to its end without reaching the cancel's index.
                EXPECT_LT(cancel.values.size(), at);
                break;
            }
            // The count equals the index exactly, so nothing more is reported once the cancel has
            // been raised.
            EXPECT_EQ(cancel.values.size(), at);
        }
        // With one thread the count repeats: had the uncancelled run made 18 reports, indexes 1 to
        // 18 would each stop a tile and 19 would be the first to let it finish.
        if (threads == 1)
            EXPECT_EQ(at, heard.values.size() + 1);
        else
            // One report after each camera is folded in, one at the end, whoever prepared them.
            EXPECT_GT(at, 4u + 1u);
        omp_set_num_threads(previous);
    }
}

// Tiles wider than maxBlockSize are rendered in equal blocks, the last one cropped; the blocks
// put together equal the tile rendered in one piece.
TEST_F(MosaicBuilderScene, WideTilesAreCutIntoBlocks) {
    scene.setModel(4, [](double, double) { return 0.0; });
    addCameras(64);
    testing::internal::CaptureStdout();
    builder.prepareLocal(identity4());
    // A strip 3 units wide and 0.01 high, rendered as a single row, keeps a tile of over 8000
    // columns cheap.
    const double a[2] = {-1.5, 0.01}, b[2] = {1.5, 0.0};
    testing::internal::GetCapturedStdout();
    struct Run {
        uint64_t width, block;
        size_t blocks;
    };
    // One pixel above the limit is enough to force a second block. Each block prints its own
    // camera line if it holds faces, so the number of lines gives the number of blocks here.
    for (const Run& run : {Run{8192, 8192, 1}, Run{8193, 8192, 2}}) {
        SCOPED_TRACE(run.width);
        builder.maxBlockSize = run.block;
        testing::internal::CaptureStdout();
        const auto split = builder.renderTile<unsigned char>(run.width, 1, a, b, nullptr);
        EXPECT_EQ(occurrences(testing::internal::GetCapturedStdout(), "selected 4 cameras"), run.blocks);
        // Above both widths, so the reference tile is rendered in one block.
        builder.maxBlockSize = 16384;
        testing::internal::CaptureStdout();
        const auto whole = builder.renderTile<unsigned char>(run.width, 1, a, b, nullptr);
        testing::internal::GetCapturedStdout();
        int opaque = 0;
        for (uint64_t i = 0; i < run.width * 4; ++i) {
            ASSERT_LE(std::abs(split->data[i] - whole->data[i]), 1) << i;
            opaque += i % 4 == 3 && split->data[i] == 255;
        }
        // The model covers 2 of the strip's 3 units, about 5461 of 8192 pixels. Asking for more
        // than half rules out a match between two empty tiles.
        EXPECT_GT(opaque, static_cast<int>(run.width / 2));
    }
}

// Heights come from a plane, which flat triangles reproduce between their vertices up to float
// rounding, so any cell can be checked against the formula. The model's box is centred at height
// 0.3, so a raster left relative to the origin would fail.
class TiltedPlaneDem : public MosaicBuilderScene {
protected:
    static double plane(double x, double y) { return 0.25 * x + 0.1 * y + 0.3; }
    void SetUp() override {
        // The base fixture has to run first: it sets the chunk that prepareLocal reads the model
        // from.
        MosaicBuilderScene::SetUp();
        scene.setModel(8, plane);
        builder.nodata = -9999;
        testing::internal::CaptureStdout();
        builder.prepareLocal(identity4());
        testing::internal::GetCapturedStdout();
    }
    std::unique_ptr<image<float>> dem() {
        testing::internal::CaptureStdout();
        auto out = builder.renderDemTile(24, 24, first, second, nullptr);
        EXPECT_THAT(testing::internal::GetCapturedStdout(), testing::StartsWith("selected "));
        return out;
    }
};

TEST_F(TiltedPlaneDem, CellsHoldTheHeightAtTheirUpperLeftCorner) {
    const auto out = dem();
    for (int r = 0; r < 24; ++r)
        for (int c = 0; c < 24; ++c) {
            // No half cell is added here, unlike for orthomosaic pixels. Column 6, row 8 stands at
            // (-0.75, 0.5), where the plane is -0.1875 + 0.05 + 0.3 = 0.1625 high.
            const double X = -1.5 + 0.125 * c, Y = 1.5 - 0.125 * r;
            SCOPED_TRACE(testing::Message() << c << ", " << r);
            if (std::fabs(std::fabs(X) - 1) < 1e-9 || std::fabs(std::fabs(Y) - 1) < 1e-9)
                continue;  // on the model's edge
            const float v = out->row(r)[c];
            if (std::fabs(X) < 1 && std::fabs(Y) < 1)
                ASSERT_NEAR(v, plane(X, Y), 1e-5);
            else
                ASSERT_EQ(v, -9999.0f);
        }
}

TEST_F(TiltedPlaneDem, CropKeepsCellsSeenByEnoughCameras) {
    scene.addCamera(nadirPose(0, 0, 3), pinhole(64, 48), checkerboard, 0);    // sees the whole model
    scene.addCamera(nadirPose(1.5, 0, 3), pinhole(64, 48), checkerboard, 0);  // only x above about -0.3
    // Rendered while minCameraCount is still 0, so this raster is uncropped and serves as the
    // reference.
    const auto full = dem();
    builder.minCameraCount = 2;
    const auto cropped = dem();
    int kept = 0, cut = 0;
    // Rows and columns 5 to 19 lie within ±0.875, strictly inside the model, so a nodata cell in
    // the cropped raster can only come from the crop.
    for (int r = 5; r < 20; ++r)
        for (int c = 5; c < 20; ++c) {
            const double X = -1.5 + 0.125 * c;
            ASSERT_NE(full->row(r)[c], -9999.0f);
            if (X < -0.6) {
                ASSERT_EQ(cropped->row(r)[c], -9999.0f) << c << ", " << r;
                ++cut;
            } else if (X > 0) {
                ASSERT_EQ(cropped->row(r)[c], full->row(r)[c]) << c << ", " << r;
                ++kept;
            }
        }
    // Both counts must be positive, or the loop would have passed without testing one of the two
    // sides.
    EXPECT_GT(kept, 0);
    EXPECT_GT(cut, 0);
    // With the crop on, a null image is a failure; with it off, the call succeeds without needing
    // an image.
    EXPECT_FALSE(builder.cropDemToCameraCoverage(nullptr, first, second));
    builder.minCameraCount = 0;
    EXPECT_TRUE(builder.cropDemToCameraCoverage(nullptr, first, second));
}

}  // namespace
