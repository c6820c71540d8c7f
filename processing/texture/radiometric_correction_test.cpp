/*
 * Runs the radiometric correction on small rendered scenes and compares the outcome with known
 * gains. The scene helper makes photos with a chosen gain per camera, the estimate runs with its
 * output captured, and the tests read both the printed lines and the public maps. Further cases
 * cover a photo that fails to load, cameras that see nothing, refused frames and the placing of
 * control points. Two mesh builders supply flat models whose cells and pixel positions can be
 * worked out by hand.
 */
#include "processing/texture/radiometric_correction.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstring>
#include <sstream>

#include "document/temp_folder_test_util.h"
#include "processing/texture/testing/textured_box_scene.h"
#include "processing/texture/texture_blender.h"

namespace {

using texture_test::TexturedBoxScene;

// Fills the first six coefficients and leaves the rest at their defaults, so the gain stays within
// the quadratic order that the estimator fits.
ChannelCorrection quadraticGain(float c0, float cx, float cy, float cxx, float cyy, float cxy) {
    ChannelCorrection g;
    const float e[6] = {c0, cx, cy, cxx, cyy, cxy};
    std::copy(e, e + 6, g.e);
    return g;
}

std::vector<ChannelCorrection> sceneGains() {
    return {quadraticGain(0.10f, 0.05f, -0.08f, 0.06f, -0.04f, 0.03f),
            quadraticGain(-0.05f, -0.07f, 0.04f, -0.05f, 0.06f, 0.0f),
            quadraticGain(0.0f, 0.06f, 0.05f, 0.0f, 0.0f, -0.05f)};
}

// The numbers D of the "disabled D out of N points" lines.
std::vector<long> disabledCounts(const std::string& out) {
    std::vector<long> counts;
    std::istringstream lines(out);
    std::string line;
    // The rfind call with position 0 matches only at the start of a line. The prefix is nine
    // characters long, and stol stops at the first character after the number.
    while (std::getline(lines, line))
        if (line.rfind("disabled ", 0) == 0)
            counts.push_back(std::stol(line.substr(9)));
    return counts;
}

// Returns the captured output and passes the result through ok, so that callers can show the
// output when an assertion fails.
std::string estimateQuietly(RadiometricCorrection& rc, const TexturedBoxScene& scene,
                            const std::vector<std::shared_ptr<Camera>>& cameras, bool* ok) {
    testing::internal::CaptureStdout();
    *ok = rc.estimate(*scene.frame, cameras, nullptr);
    return testing::internal::GetCapturedStdout();
}

class RadiometricCorrectionScene : public TempFolderTest {};

TEST_F(RadiometricCorrectionScene, RecoversKnownGainsAndShrinksTheColourSpread) {
    TexturedBoxScene scene(dir_.string(), sceneGains(), 640, 480, 600);
    RadiometricCorrection rc;
    bool ok = false;
    const std::string out = estimateQuietly(rc, scene, scene.cameras, &ok);
    ASSERT_TRUE(ok) << out;
    EXPECT_NE(out.find("collecting control points... collected "), std::string::npos) << out;
    EXPECT_NE(out.find("analyzing 3 images... "), std::string::npos) << out;
    EXPECT_NE(out.find("estimating corrections... \n"), std::string::npos) << out;
    EXPECT_NE(out.find("finished RBA in "), std::string::npos) << out;
    const auto disabled = disabledCounts(out);
    // One line is printed per pass, so three lines mean that no pass ended early.
    ASSERT_EQ(disabled.size(), 3u) << out;
    // Rejected points do not come back, so the counts cannot fall.
    EXPECT_LE(disabled[0], disabled[1]);
    EXPECT_LE(disabled[1], disabled[2]);
    EXPECT_GT(rc.pointCount, 100);

    // Gains are fixed up to one common factor: g_est - g_true is the same constant for every
    // camera, channel and observed position, within a few percent.
    std::vector<double> differences;
    for (std::size_t i = 0; i < scene.cameras.size(); ++i) {
        ASSERT_TRUE(rc.hasCamera(scene.cameras[i]));
        const auto records = rc.correction(scene.cameras[i]);
        ASSERT_EQ(records.size(), 3u);
        const auto& list = *rc.projections.at(scene.cameras[i]);
        // Compares the gains at positions where the camera has observations, since the polynomial
        // is not constrained elsewhere. Every fifth position is enough.
        for (std::int32_t k = 0; k < list.count; k += 5) {
            // Half of the 640 x 480 image, which repeats the normalisation used by the estimator.
            const double x = (list.positions[k][0] - 320.0) / 320.0,
                         y = (list.positions[k][1] - 240.0) / 240.0;
            for (const ChannelCorrection& r : records)
                differences.push_back(r.gainExponent(x, y) - scene.gains[i].gainExponent(x, y));
        }
    }
    double mean = 0;
    for (double d : differences)
        mean += d;
    // Adding a constant to all exponents while dividing all point colours by its exponential
    // leaves the photos unchanged, so the true and estimated gains may differ by this mean. What
    // remains after subtracting it is the actual error.
    mean /= differences.size();
    double worst = 0, rms = 0;
    for (double d : differences) {
        worst = std::max(worst, std::fabs(d - mean));
        rms += (d - mean) * (d - mean);
    }
    rms = std::sqrt(rms / differences.size());
    // The limits apply to exponents: 0.04 is a brightness error of about 4 percent, and 0.15 about
    // 16 percent.
    EXPECT_LT(rms, 0.04);
    EXPECT_LT(worst, 0.15);

    // Spread of the cameras' values per point before and after the correction.
    std::vector<std::vector<std::array<double, 6>>> seen(static_cast<std::size_t>(rc.pointCount));
    for (std::size_t i = 0; i < scene.cameras.size(); ++i) {
        const auto records = rc.correction(scene.cameras[i]);
        const auto& list = *rc.projections.at(scene.cameras[i]);
        for (std::int32_t k = 0; k < list.count; ++k) {
            const double x = (list.positions[k][0] - 320.0) / 320.0,
                         y = (list.positions[k][1] - 240.0) / 240.0;
            std::array<double, 6> v;
            for (int c = 0; c < 3; ++c) {
                v[c] = list.values[k * 3 + c];
                // Dividing by the fitted gain brings the sample back to the point's common colour.
                // No offset needs removing because the solver is told not to fit one.
                v[3 + c] = v[c] * std::exp(-records[c].gainExponent(x, y));
            }
            seen[list.points[k]].push_back(v);
        }
    }
    double before = 0, after = 0;
    for (const auto& values : seen) {
        // A point seen by one camera has no spread and would add zero to both sums.
        if (values.size() < 2)
            continue;
        for (int c = 0; c < 3; ++c) {
            double m0 = 0, m1 = 0;
            for (const auto& v : values)
                m0 += v[c], m1 += v[3 + c];
            m0 /= values.size(), m1 /= values.size();
            for (const auto& v : values) {
                before += (v[c] - m0) * (v[c] - m0);
                after += (v[3 + c] - m1) * (v[3 + c] - m1);
            }
        }
    }
    // The sums are of squares, so a factor of 100 means the typical deviation shrinks more than
    // tenfold.
    EXPECT_GT(before, 100 * after) << "spread " << std::sqrt(before) << " -> " << std::sqrt(after);
}

TEST_F(RadiometricCorrectionScene, APhotoThatDoesNotLoadTakesNoPart) {
    TexturedBoxScene scene(dir_.string(), sceneGains(), 320, 240, 300,
                           {{4.0, -3.0, 2.5}, {-3.5, -3.5, 2.0}, {0.5, 4.5, 3.0}, {3.0, 3.0, -3.0}});
    const auto broken = scene.cameras[3];
    // Only the path changes. The camera keeps its pose, so it can still receive projections, and
    // the failure comes when the photo is sampled.
    broken->photo()->setPath(dir_.string() + "/missing.png");
    RadiometricCorrection withBroken, without;
    bool ok1 = false, ok2 = false;
    const std::string out = estimateQuietly(withBroken, scene, scene.cameras, &ok1);
    estimateQuietly(without, scene, {scene.cameras[0], scene.cameras[1], scene.cameras[2]}, &ok2);
    ASSERT_TRUE(ok1 && ok2);
    EXPECT_NE(out.find("Can't load image: " + dir_.string() + "/missing.png\n"), std::string::npos) << out;
    EXPECT_FALSE(withBroken.hasCamera(broken));
    // The others come out exactly as without the broken camera.
    for (int i = 0; i < 3; ++i) {
        const auto a = withBroken.correction(scene.cameras[i]), b = without.correction(scene.cameras[i]);
        ASSERT_EQ(a.size(), b.size());
        // Bitwise equality is possible because the solver receives the same system both times.
        // Points seen by the broken camera alone have no sampled observation, so the first pass
        // disables them, and the renumbering closes the gaps they leave.
        EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(ChannelCorrection)), 0) << i;
        // Without this check the comparison would also hold if both estimates had stayed at the
        // identity.
        EXPECT_NE(a[0].e[0], 0.0f);
    }
}

TEST_F(RadiometricCorrectionScene, NothingSeenKeepsIdentityCorrections) {
    TexturedBoxScene scene(dir_.string(), sceneGains());
    for (const auto& camera : scene.cameras) {
        // Turn every camera half round about its y axis: it looks away from the box.
        matrix4d T = camera->base()->transform();
        // Negating the x and z columns together is a half turn about the camera's own y axis.
        // Negating one alone would make a mirror image. The fourth column is untouched, so the
        // camera stays in place.
        for (int r = 0; r < 3; ++r) {
            T(r, 0) = -T(r, 0);
            T(r, 2) = -T(r, 2);
        }
        camera->base()->setTransform(T);
    }
    RadiometricCorrection rc;
    bool ok = false;
    const std::string out = estimateQuietly(rc, scene, scene.cameras, &ok);
    ASSERT_TRUE(ok);
    // With no points the first pass counts no observations and leaves the loop before printing its
    // line, which is why no "disabled" appears in the output.
    EXPECT_EQ(rc.pointCount, 0);
    EXPECT_EQ(out.find("nan"), std::string::npos) << out;
    EXPECT_EQ(out.find("disabled"), std::string::npos) << out;
    for (const auto& camera : scene.cameras) {
        // Seeing nothing still stores a record, unlike a photo that does not load.
        ASSERT_TRUE(rc.hasCamera(camera));
        const auto records = rc.correction(camera);
        ASSERT_EQ(records.size(), 3u);
        for (const ChannelCorrection& r : records)
            for (int k = 0; k < 10; ++k)
                EXPECT_EQ(r.e[k], 0.0f);
    }
}

TEST_F(RadiometricCorrectionScene, RefusedFramesAndCamerasOutsideTheEstimation) {
    TexturedBoxScene scene(dir_.string());
    // Without a model: false, nothing printed.
    const auto chunk = Chunk::create();
    const auto empty = chunk->addFrame();
    RadiometricCorrection rc;
    testing::internal::CaptureStdout();
    // The model is checked before the first line is printed, hence the empty output.
    EXPECT_FALSE(rc.estimate(*empty, scene.cameras, nullptr));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // A model without a resolution in a chunk without aligned cameras to estimate one from: false
    // after the first line.
    auto model = texture_test::boxModel();
    model->meta()->setValue("model/resolution", "0");
    empty->setModel(model);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(rc.estimate(*empty, {}, nullptr));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "collecting control points... ");
    EXPECT_TRUE(rc.corrections.empty());
    EXPECT_FALSE(rc.hasCamera(scene.cameras[0]));
    const auto records = rc.correction(scene.cameras[0]);
    // These records are the fallback for a camera that is not stored, one identity record per
    // channel.
    ASSERT_EQ(records.size(), 3u);
    for (const ChannelCorrection& r : records)
        for (int k = 0; k < 10; ++k)
            EXPECT_TRUE(r.e[k] == 0.0f && r.o[k] == 0.0f);
}

// Squares of four triangles around their centres (each face's third corner), in the plane z = 0.
std::shared_ptr<MeshModel> fans(const std::vector<std::array<float, 3>>& squares, double resolution) {
    auto model = MeshModel::create();
    for (const auto& q : squares) {  // centre x, y and half size
        const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
        const std::int32_t first = static_cast<std::int32_t>(model->mesh().vertices.size());
        for (const auto& c : corners) {
            MeshVertex v;
            v.x = q[0] + q[2] * c[0], v.y = q[1] + q[2] * c[1];
            model->mesh().vertices.push_back(v);
        }
        MeshVertex centre;
        centre.x = q[0], centre.y = q[1];
        model->mesh().vertices.push_back(centre);
        // The modulo closes the fan from the last corner back to the first. For the second square
        // first is 5 and its centre 9, giving the faces (5, 6, 9), (6, 7, 9), (7, 8, 9) and (8, 5,
        // 9).
        for (int k = 0; k < 4; ++k) {
            MeshFace f;
            f.vertices[0] = first + k, f.vertices[1] = first + (k + 1) % 4, f.vertices[2] = first + 4;
            model->mesh().faces.push_back(f);
        }
    }
    model->meta()->setValue("model/resolution", std::to_string(resolution));
    model->meta()->setValue("model/depth_downscale", "1");
    return model;
}

// A plane z = 0 of nx x ny squares of side `step` from (x0, y0), each split into two triangles
// over shared vertices.
std::shared_ptr<MeshModel> planeGrid(float x0, float y0, int nx, int ny, float step, double resolution) {
    auto model = MeshModel::create();
    for (int j = 0; j <= ny; ++j)
        for (int i = 0; i <= nx; ++i) {
            MeshVertex v;
            v.x = x0 + step * i, v.y = y0 + step * j;
            model->mesh().vertices.push_back(v);
        }
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            // A row holds nx + 1 vertices. With nx = 56, the first square of the second row has a
            // = 57, b = 58, c = 114 and d = 115, and its two triangles share the diagonal from a
            // to d.
            const std::int32_t a = j * (nx + 1) + i, b = a + 1, c = a + nx + 1, d = c + 1;
            for (const auto& t :
                 {std::array<std::int32_t, 3>{a, b, d}, std::array<std::int32_t, 3>{a, d, c}}) {
                MeshFace f;
                std::copy(t.begin(), t.end(), f.vertices);
                model->mesh().faces.push_back(f);
            }
        }
    model->meta()->setValue("model/resolution", std::to_string(resolution));
    model->meta()->setValue("model/depth_downscale", "1");
    return model;
}

TEST_F(RadiometricCorrectionScene, ControlPointsOnePerCellAndAPixelAwayFromTheFarBorders) {
    // One camera 5 above the plane z = 0 looking down (80 x 60 pixels, f = 75: the view spans
    // x in [-2.67, 2.67]), a plane of 0.1-unit squares beyond the view and cells of 0.016 units
    // (0.24 pixels).
    TexturedBoxScene scene(dir_.string(), {}, 80, 60, 75, {{0.0, 0.0, 5.0}});
    // The grid reaches 2.8 by 2.1 units from the centre, while the view ends at 40 / 75 * 5 = 2.67
    // by 30 / 75 * 5 = 2.0. The outermost positions are thus set by the visibility test and not by
    // the edge of the mesh.
    scene.frame->setModel(planeGrid(-2.8f, -2.1f, 56, 42, 0.1f, 0.001));
    RadiometricCorrection rc;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(rc.collectControlPoints(*scene.frame, scene.cameras));
    testing::internal::GetCapturedStdout();
    const auto& list = *rc.projections.at(scene.cameras[0]);
    ASSERT_GT(list.count, 1000);
    float maxX = 0, maxY = 0, minX = 1e9f, minY = 1e9f;
    for (const auto& p : list.positions) {
        maxX = std::max(maxX, p[0]), maxY = std::max(maxY, p[1]);
        minX = std::min(minX, p[0]), minY = std::min(minY, p[1]);
    }
    // Interpolating the depth needs a right and a lower neighbour, so positions from 79 across and
    // from 59 down are refused. The lower limits show that points are accepted right up to that
    // bound.
    EXPECT_LT(maxX, 79.0f);
    EXPECT_GT(maxX, 78.5f);
    EXPECT_LT(maxY, 59.0f);
    EXPECT_GT(maxY, 58.5f);
    // The near borders have no such margin, because column 0 has its right neighbour.
    EXPECT_LT(minX, 0.5f);
    EXPECT_GE(minX, 0.0f);
    EXPECT_GE(minY, 0.0f);

    // Faces inside one cell give one point between them; a face in the next cell one more.
    // Two fans in the cell [0.1, 1.1) (the grid starts at the smallest vertex coordinates), one in
    // the next cell along x.
    scene.frame->setModel(fans({{0.3f, 0.3f, 0.2f}, {0.8f, 0.8f, 0.2f}, {1.5f, 0.5f, 0.2f}}, 0.0625));
    // A resolution of 0.0625 makes cells 16 * 0.0625 = 1 unit wide, starting at 0.1. The first two
    // fans span 0.1 to 0.5 and 0.6 to 1.0 and share a cell; the third spans 1.3 to 1.7 along x and
    // falls in the next one.
    RadiometricCorrection cells;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(cells.collectControlPoints(*scene.frame, scene.cameras));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("collecting control points... collected 2 points in ", 0), 0u) << out;
    EXPECT_EQ(cells.pointCount, 2);
    const auto& seen = *cells.projections.at(scene.cameras[0]);
    ASSERT_EQ(seen.count, 2);
    // The first sample of a face is its third corner, the fan's centre.
    EXPECT_NEAR(seen.positions[0][0], 40 + 75 * 0.3 / 5, 1e-3);
    // The centres at x = 0.3 and 1.5 project to 44.5 and 62.5. The second fan gives no position,
    // as the first had already taken its cell.
    EXPECT_NEAR(seen.positions[1][0], 40 + 75 * 1.5 / 5, 1e-3);
}

}  // namespace
