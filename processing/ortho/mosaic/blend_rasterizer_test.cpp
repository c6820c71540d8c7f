/*
 * Checks the blending rules on scenes small enough to work out by hand, and pins the exact
 * accumulator bits of textured ones. Most tests put a two-triangle square under cameras looking
 * straight down, prepare an accumulator with elevation in channel 0, fold the cameras in one by
 * one, and compare either the normalised mosaic or the raw weight channel. The helpers build
 * cameras whose maps are constant, so one expected colour holds for the whole tile. The digest
 * test instead fills its images from a fixed hash, and its recorded values depend on every step of
 * that set-up.
 */
#include "processing/ortho/mosaic/blend_rasterizer.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cfloat>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "processing/ortho/mosaic/mosaic_blending.h"
#include "processing/ortho/mosaic/uv_mesh.h"

namespace {

// Over the square from -1 to 1 a tile pixel is 0.25 wide, and the centre of column 0 lies at
// -0.875.
constexpr uint64_t kTile = 8;
constexpr int kBands = 3;

// The square [-1, 1]² at model height 0, its mapped coordinates the position with height Z.
std::shared_ptr<UVMesh> flatSquare(float Z) {
    // Camera geometry uses position and the tile uses mapped, so Z changes the elevation test
    // without moving the square away from the camera.
    auto mesh = std::make_shared<UVMesh>();
    const float xy[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    for (const auto& p : xy) {
        MeshRenderer::UVMeshVertex v;
        v.position = {p[0], p[1], 0};
        v.mapped = {p[0], p[1], Z};
        mesh->vertices.push_back(v);
    }
    // The two triangles share the diagonal from corner 0 to corner 2 and together cover the whole
    // tile.
    MeshRenderer::UVMeshFace a, b;
    a.vertices[0] = 0, a.vertices[1] = 1, a.vertices[2] = 2;
    b.vertices[0] = 0, b.vertices[1] = 2, b.vertices[2] = 3;
    mesh->faces = {a, b};
    return mesh;
}

// A camera 4 above the origin looking straight down (x right, y down the image = −y of the model).
matrix4d nadirPose(double x, double y, double height) {
    // The third axis is turned to point down, so a model point at height 0 has a view depth equal
    // to the height argument. For a camera at height 4, the point (1, 1, 0) becomes (1, -1, 4) in
    // camera axes.
    matrix4d T;
    T(0, 0) = 1, T(1, 1) = -1, T(2, 2) = -1;
    T(0, 3) = x, T(1, 3) = y, T(2, 3) = height, T(3, 3) = 1;
    return T;
}

Calibration pinhole(uint64_t size, double f) {
    // The principal point sits in the image centre. With size and focal length 32 and a distance
    // of 4, the square's edge at x = 1 lies 32 / 4 = 8 pixels from the centre, at pixel position
    // 24, well inside the border.
    Calibration c;
    c.type = Calibration::Pinhole;
    c.width = c.height = size;
    c.fx = c.fy = f;
    c.cx = c.cy = 0.5 * static_cast<double>(size);
    return c;
}

std::unique_ptr<image<float>> constant(uint64_t w, uint64_t h, const std::vector<float>& values) {
    // One channel per value. The pixels are written back to back, which takes rows to be stored
    // without padding.
    auto img = std::make_unique<image<float>>(w, h, static_cast<int32_t>(values.size()));
    for (uint64_t i = 0; i < w * h; ++i)
        std::memcpy(img->data + i * values.size(), values.data(), values.size() * sizeof(float));
    return img;
}

// Built with braces in field order, so a new field belongs at the end and needs a default, or the
// constants and cases below change meaning.
struct Shot {
    std::vector<float> colour;
    float weight;
    bool hidden = false;
    std::vector<float> reduced = {};  // the coarse colour in mosaic mode; the colour when empty
};

// A camera of constant colour, weight and depth map (hidden: the map holds a nearer surface).
BlendCamera shotCamera(const Shot& s) {
    BlendCamera cam;
    cam.transform = nadirPose(0, 0, 4);
    cam.calibration = pinhole(32, 32);
    cam.colorFloat = constant(32, 32, s.colour);
    cam.reducedFloat = constant(5, 5, s.reduced.empty() ? s.colour : s.reduced);
    // The square is compared at 4 * 0.999 = 3.996: a map of 1 hides it everywhere, and FLT_MAX
    // never does.
    cam.depth = constant(32, 32, {s.hidden ? 1.0f : FLT_MAX});
    cam.weight = constant(32, 32, {s.weight});
    cam.faces = {0, 1};
    return cam;
}

// The inverse of bandCount in the rasterizer: 3 bands need 9 channels in mosaic mode and 5 in the
// others.
int accumulatorChannels(int mode, int bands) {
    return mode == MosaicBlending ? 2 * bands + 3 : bands + 2;
}

// The accumulator of a tile over the square after the shots, with the elevation pass done.
image<float> blendShots(int mode, bool fill, float Z, const std::vector<Shot>& shots) {
    const auto mesh = flatSquare(Z);
    const int channels = accumulatorChannels(mode, kBands);
    image<float> acc(kTile, kTile, channels);
    // Weights and sums must start at zero, since the modes add to them or compare with them. The
    // elevation has to follow this fill and precede the cameras, because each pixel update tests
    // against it.
    std::fill(acc.data, acc.data + kTile * kTile * channels, 0.0f);
    const double first[2] = {-1, -1}, second[2] = {1, 1};
    const auto elevation = renderTileElevation(*mesh, kTile, kTile, first, second);
    for (uint64_t i = 0; i < kTile * kTile; ++i)
        acc.data[i * channels] = elevation->data[i];
    BlendSettings settings;
    settings.mode = mode;
    settings.fillHoles = fill;
    // The order of the shots is the order of blending, on which the tie cases depend.
    for (const Shot& s : shots)
        EXPECT_TRUE(blendCameraFaces<32>(settings, mesh.get(), &acc, -1, -1, 1, 1, shotCamera(s)));
    return acc;
}

const Shot A{{0.2f, 0.4f, 0.6f}, 2};  // band sum 1.2
const Shot B{{0.8f, 0.1f, 0.1f}, 1};  // 1.0
const Shot C{{0.5f, 0.5f, 0.5f}, 3};  // 1.5
const Shot D{{0.1f, 0.1f, 0.8f}, 3};  // ties B's sum and C's weight

// This helper and the two after it work on a copy, so the constants above can be reused from case
// to case.
Shot hidden(Shot s) {
    s.hidden = true;
    return s;
}
Shot weighing(Shot s, float w) {
    s.weight = w;
    return s;
}
Shot coarse(Shot s, std::vector<float> low) {
    s.reduced = std::move(low);
    return s;
}

std::vector<float> mix(const std::vector<std::pair<float, Shot>>& terms) {
    // Weighted mean of the shots' colours. The weights are passed separately from Shot::weight, so
    // a case spells out the weights it expects. For A, B and C at 2, 1 and 3 the first band is
    // (0.4 + 0.8 + 1.5) / 6 = 0.45.
    std::vector<float> out(kBands, 0);
    float total = 0;
    for (const auto& t : terms) {
        total += t.first;
        for (int i = 0; i < kBands; ++i)
            out[i] += t.first * t.second.colour[i];
    }
    for (float& v : out)
        v /= total;
    return out;
}

// Each case folds its shots into a new accumulator, normalises it and expects the same result at
// all pixels of the tile, since neither the colours nor the weights vary across it.
TEST(BlendRasterizer, ModesOnAFlatSceneOfConstantColourCameras) {
    const Shot lowA = coarse(A, {0.3f, 0.3f, 0.3f});
    const Shot lowC = coarse(C, {0.4f, 0.6f, 0.2f});
    // The weighted mean of the coarse colours plus the detail of C, the heavier of the two. For
    // the first band that is (0.6 + 1.2) / 5 = 0.36 plus 0.5 - 0.4, giving 0.46.
    std::vector<float> mosaic(kBands);
    for (int i = 0; i < kBands; ++i)
        mosaic[i] = (2 * 0.3f + 3 * lowC.reduced[i]) / 5 + (C.colour[i] - lowC.reduced[i]);
    struct Case {
        const char* name;
        int mode;
        bool fill;
        float Z;
        std::vector<Shot> shots;
        std::vector<float> expected;  // empty: the pixel stays uncovered
    };
    // Ties are tried in both orders, which shows that the earlier camera wins and not a particular
    // colour. A lone camera must give back its own colour even at the tiny fill weight, because
    // the weight cancels in the division; in mosaic mode its coarse colour cancels against the
    // detail too.
    const Case cases[] = {
        {"average: weighted mean", AverageBlending, true, 1, {A, B, C}, mix({{2, A}, {1, B}, {3, C}})},
        {"min: smallest band sum", MinBlending, true, 1, {A, C, B}, B.colour},
        {"min: a tie keeps the first", MinBlending, true, 1, {A, B, D}, B.colour},
        {"min: a tie keeps the first (swapped)", MinBlending, true, 1, {A, D, B}, D.colour},
        {"max: largest band sum", MaxBlending, true, 1, {A, C, B}, C.colour},
        {"disabled: the heaviest camera unchanged", DisabledBlending, true, 1, {A, C, B}, C.colour},
        {"disabled: a tie keeps the first", DisabledBlending, true, 1, {A, C, D}, C.colour},
        {"disabled: a tie keeps the first (swapped)", DisabledBlending, true, 1, {A, D, C}, D.colour},
        {"mosaic: coarse sum plus the best detail", MosaicBlending, true, 1, {lowA, lowC}, mosaic},
        // Surface at the origin's height: the lifted elevation equals the stored one.
        {"equal elevation: average skips", AverageBlending, true, 0, {A}, {}},
        {"equal elevation: min skips", MinBlending, true, 0, {A}, {}},
        {"equal elevation: max skips", MaxBlending, true, 0, {A}, {}},
        {"equal elevation: disabled draws", DisabledBlending, true, 0, {A}, A.colour},
        {"equal elevation: mosaic draws", MosaicBlending, true, 0, {lowA}, A.colour},
        // Hidden ground points.
        {"hidden, filled: average", AverageBlending, true, 1, {hidden(A)}, A.colour},
        {"hidden, filled: disabled", DisabledBlending, true, 1, {hidden(A)}, A.colour},
        {"hidden, filled: mosaic", MosaicBlending, true, 1, {hidden(lowA)}, A.colour},
        {"hidden: min never", MinBlending, true, 1, {hidden(A)}, {}},
        {"hidden: max never", MaxBlending, true, 1, {hidden(A)}, {}},
        {"hidden, not filled: average", AverageBlending, false, 1, {hidden(A)}, {}},
        {"hidden, not filled: disabled", DisabledBlending, false, 1, {hidden(A)}, {}},
        {"hidden, not filled: mosaic", MosaicBlending, false, 1, {hidden(A)}, {}},
        // Weights at or below zero (image border, mask).
        {"no weight: average", AverageBlending, true, 1, {weighing(A, -1)}, {}},
        {"no weight: min", MinBlending, true, 1, {weighing(A, 0)}, {}},
        {"no weight: disabled", DisabledBlending, true, 1, {weighing(A, 0)}, {}},
        {"no weight: mosaic", MosaicBlending, true, 1, {weighing(A, -1)}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const image<float> acc = blendShots(c.mode, c.fill, c.Z, c.shots);
        // One channel more than the bands: the last holds the coverage, expected to be 1 where a
        // camera contributed and 0 elsewhere.
        image<float> out(kTile, kTile, kBands + 1);
        normalizeMosaic(acc, c.mode, kBands, out);
        for (uint64_t p = 0; p < kTile * kTile; ++p) {
            const float* o = out.data + p * (kBands + 1);
            if (c.expected.empty()) {
                // Only the coverage is checked on an empty pixel; its colour is left open.
                ASSERT_EQ(o[kBands], 0.0f) << p;
                continue;
            }
            ASSERT_EQ(o[kBands], 1.0f) << p;
            // The tolerance leaves room for float rounding in the weighted sums and the division.
            for (int i = 0; i < kBands; ++i)
                ASSERT_NEAR(o[i], c.expected[i], 2e-6) << p;
        }
    }
}

// Looks at the raw weight first, because normalising would divide it away, and then at its effect
// beside a visible camera.
TEST(BlendRasterizer, HiddenSamplesWeighAtMostTheFillWeight) {
    const image<float> alone = blendShots(AverageBlending, true, 1, {hidden(A)});
    const image<float> beside = blendShots(AverageBlending, true, 1, {hidden(A), C});
    image<float> out(kTile, kTile, kBands + 1);
    normalizeMosaic(beside, AverageBlending, kBands, out);
    for (uint64_t p = 0; p < kTile * kTile; ++p) {
        // Channel nb + 1, the sum of weights, which here comes from the hidden shot alone.
        const float total = alone.data[p * (kBands + 2) + kBands + 1];
        ASSERT_GT(total, 0.0f);
        ASSERT_LE(total, 1e-5f);
        // Against C's weight of 3, a fill weight of 1e-5 moves a band by about 1e-5 / 3 times the
        // colour difference of at most 0.3, some 1e-6 and well below the tolerance.
        for (int i = 0; i < kBands; ++i)
            ASSERT_NEAR(out.data[p * (kBands + 1) + i], C.colour[i], 1e-5);
    }
}

// Uses 33 bands, one more than the smallest capacity holds, so the instance for 32 must leave the
// tile alone while the one for 64 draws it.
TEST(BlendRasterizer, CapacityBoundsTheBandsAndUnknownModesDrawNothing) {
    const auto mesh = flatSquare(1);
    const int bands = 33;
    std::vector<float> colour(bands, 0.5f);
    BlendCamera cam = shotCamera({colour, 1});
    // The elevation stays at 0 as well, so the mesh at height 1 passes the surface test without an
    // elevation pass.
    auto fresh = [&] {
        image<float> acc(kTile, kTile, bands + 2);
        std::fill(acc.data, acc.data + acc.width * acc.height * acc.channels, 0.0f);
        return acc;
    };
    BlendSettings settings;
    settings.mode = AverageBlending;
    image<float> small = fresh();
    EXPECT_TRUE(blendCameraFaces<32>(settings, mesh.get(), &small, -1, -1, 1, 1, cam));
    image<float> large = fresh();
    EXPECT_TRUE(blendCameraFaces<64>(settings, mesh.get(), &large, -1, -1, 1, 1, cam));
    // One past the last mode. The call still returns true, so only the untouched weights show that
    // nothing was drawn.
    settings.mode = 5;
    image<float> unknown = fresh();
    EXPECT_TRUE(blendCameraFaces<64>(settings, mesh.get(), &unknown, -1, -1, 1, 1, cam));
    for (uint64_t p = 0; p < kTile * kTile; ++p) {
        // The weight channel tells the cases apart: zero where drawing was refused, and exactly
        // the camera's weight of 1 where it took place.
        ASSERT_EQ(small.data[p * (bands + 2) + bands + 1], 0.0f);
        ASSERT_EQ(unknown.data[p * (bands + 2) + bands + 1], 0.0f);
        ASSERT_EQ(large.data[p * (bands + 2) + bands + 1], 1.0f);
        ASSERT_EQ(large.data[p * (bands + 2) + bands], 0.5f);  // band 33
    }
    EXPECT_EQ(blendCapacityFor(33), 64);
    EXPECT_EQ(blendCapacityFor(1024), 1024);
    EXPECT_EQ(blendCapacityFor(1025), 0);
    // The mode is still the unknown 5 here; the null checks come before the mode check, so the
    // result is false and not true.
    EXPECT_FALSE(blendCameraFaces<32>(settings, nullptr, &small, -1, -1, 1, 1, cam));
    EXPECT_FALSE(blendCameraFaces<32>(settings, mesh.get(), nullptr, -1, -1, 1, 1, cam));
}

// The depth and weight maps of a camera over the flat square: the distance along the view where
// the square is seen, and weights that are positive there but −1 elsewhere and on masked pixels,
// so those never count.
TEST(BlendRasterizer, CameraBuffersExcludeBorderAndMaskedPixels) {
    const auto mesh = flatSquare(0);
    BlendCamera cam;
    cam.transform = nadirPose(0, 0, 4);
    cam.calibration = pinhole(32, 48);  // the square spans pixels 4 to 27
    cam.faces = {0, 1};
    // The mask and the face list must be in place before renderCameraBuffers, which works from the
    // camera it is handed.
    cam.mask = std::make_unique<image<unsigned char>>(32, 32, 1);
    for (uint64_t r = 0; r < 32; ++r)
        for (uint64_t c = 0; c < 32; ++c)
            cam.mask->row(r)[c] = c < 10 ? 0 : 255;
    const double up[3] = {0, 0, 1};
    renderCameraBuffers(cam, *mesh, up);
    for (uint64_t r = 0; r < 32; ++r)
        for (uint64_t c = 0; c < 32; ++c) {
            SCOPED_TRACE(testing::Message() << c << ", " << r);
            // At focal length 48 the edges lie 48 / 4 = 12 pixels either side of 16, from 4 to 28,
            // so the centres of pixels 4 to 27 fall inside.
            const bool seen = c >= 4 && c <= 27 && r >= 4 && r <= 27;
            // The camera stands 4 above the square, and the map keeps FLT_MAX where no surface was
            // drawn.
            ASSERT_FLOAT_EQ(cam.depth->row(r)[c], seen ? 4.0f : FLT_MAX);
            if (!seen || c < 10)
                ASSERT_EQ(cam.weight->row(r)[c], -1.0f);
            else
                ASSERT_GT(cam.weight->row(r)[c], 0.0f);
        }

    // Blended alone, the masked half of the image leaves its ground uncovered.
    cam.colorFloat = constant(32, 32, {0.5f, 0.5f, 0.5f});
    // The same positions with a mapped height of 1, so the depth map made from the first mesh
    // still fits. The accumulator's elevation is set to 1 by hand to match, and the lift to 1.0001
    // lets the faces pass.
    const auto mesh1 = flatSquare(1);
    image<float> acc(kTile, kTile, kBands + 2);
    std::fill(acc.data, acc.data + kTile * kTile * (kBands + 2), 0.0f);
    for (uint64_t i = 0; i < kTile * kTile; ++i)
        acc.data[i * (kBands + 2)] = 1.0f;
    BlendSettings settings;
    settings.mode = AverageBlending;
    // Y runs from 1 down to -1, so row 0 is the top of the square as the camera sees it, and the
    // vertical span is negative.
    ASSERT_TRUE(blendCameraFaces<32>(settings, mesh1.get(), &acc, -1, 1, 1, -1, cam));
    // Column 0 has its centre at x = -0.875, which projects to 16 - 10.5 = 5.5, inside the masked
    // columns below 10. Column 6 at x = 0.625 projects to 23.5, which the mask lets through.
    for (uint64_t r = 1; r + 1 < kTile; ++r) {
        EXPECT_EQ(acc.row(r)[0 * (kBands + 2) + kBands + 1], 0.0f) << r;  // masked columns
        EXPECT_GT(acc.row(r)[6 * (kBands + 2) + kBands + 1], 0.0f) << r;
    }
}

// Textured cameras over an oblique view, with hidden, masked and weightless pixels: the
// accumulator's bits per mode and colour type, as recorded before the per-pixel sampling was
// reorganised (one position split shared by the camera's same-sized images), at one thread and
// at four.
std::uint64_t accumulatorDigest(const image<float>& acc) {
    // Folds in the bit patterns rather than the values, so even a change from 0 to -0 shows. Each
    // step multiplies the running state, which makes the result depend on the order of the floats
    // as well.
    std::uint64_t h = 1469598103934665603ull;
    for (uint64_t i = 0; i < acc.height * acc.stride; ++i) {
        std::uint32_t bits;
        std::memcpy(&bits, acc.data + i, sizeof bits);
        h = (h ^ bits) * 1099511628211ull;
    }
    return h;
}

// Unsigned arithmetic wraps in a defined way, so the same coordinates and salt give the same
// pattern on every run. Changing anything here changes the images and with them the recorded
// digests.
std::uint32_t patternHash(std::uint64_t x, std::uint64_t y, std::uint64_t salt) {
    std::uint64_t h = (x * 73856093u) ^ (y * 19349663u) ^ (salt * 83492791u);
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    return static_cast<std::uint32_t>(h ^ (h >> 15));
}

// Renders true depth and weight maps first and then disturbs them, so that one camera has visible,
// hidden, masked-out and weightless pixels next to each other.
BlendCamera texturedCamera(const UVMesh& mesh, double x, double y, std::uint64_t salt, bool bytes) {
    BlendCamera cam;
    cam.transform = nadirPose(x, y, 4);
    cam.calibration = pinhole(48, 44);
    cam.faces = {0, 1};
    const double up[3] = {0, 0, 1};
    renderCameraBuffers(cam, mesh, up);
    for (uint64_t r = 0; r < 48; ++r)
        for (uint64_t c = 0; c < 48; ++c) {
            const std::uint32_t h = patternHash(c, r, salt);
            // About one pixel in seven gets a depth of 1, nearer than the square at 4, so bilinear
            // samples around it mix hidden and visible depths.
            if (h % 7 == 0)
                cam.depth->row(r)[c] = 1.0f;  // a nearer surface hides the ground here
            // Only positive weights are scaled, which leaves the -1 of excluded pixels alone. The
            // factor runs from 0 to 96 / 50 = 1.92, and a remainder of 0 removes the pixel's
            // weight.
            if (cam.weight->row(r)[c] > 0)
                cam.weight->row(r)[c] *= static_cast<float>(h % 97) / 50.0f;  // some weigh nothing
        }
    // Treats the channels as extra columns, so every band gets a pattern of its own. The values
    // are whole numbers from 0 to 255 for either pixel type.
    const auto fill = [&](uint64_t w, uint64_t salt2, auto& img) {
        for (uint64_t r = 0; r < w; ++r)
            for (uint64_t c = 0; c < w * kBands; ++c)
                img.row(r)[c] =
                    static_cast<std::remove_reference_t<decltype(*img.data)>>(patternHash(c, r, salt2) % 256);
    };
    // Sets one colour type and leaves the other null, since the rasterizer prefers the float image
    // whenever it is present.
    if (bytes) {
        cam.colorByte = std::make_unique<image<unsigned char>>(48, 48, kBands);
        cam.reducedByte = std::make_unique<image<unsigned char>>(6, 6, kBands);
        fill(48, salt + 1, *cam.colorByte);
        fill(6, salt + 2, *cam.reducedByte);
    } else {
        cam.colorFloat = std::make_unique<image<float>>(48, 48, kBands);
        cam.reducedFloat = std::make_unique<image<float>>(6, 6, kBands);
        fill(48, salt + 1, *cam.colorFloat);
        fill(6, salt + 2, *cam.reducedFloat);
        for (uint64_t i = 0; i < 48 * 48 * kBands; ++i)
            cam.colorFloat->data[i] /= 255.0f;
    }
    return cam;
}

// Compares exact bits, so reordering a float sum or changing a rounding step fails here even if
// the picture looks the same.
TEST(BlendRasterizer, TexturedCamerasGiveTheRecordedAccumulators) {
    struct Case {
        int mode;
        bool bytes;
        std::uint64_t digest;
    };
    const Case cases[] = {
        {AverageBlending, false, 10938047303194752404ull},  {AverageBlending, true, 14343980421435576106ull},
        {MinBlending, false, 14943648534006941290ull},      {MaxBlending, true, 17752314260159831090ull},
        {MosaicBlending, false, 6180882785648676708ull},    {MosaicBlending, true, 16688183446259150443ull},
        {DisabledBlending, false, 13194837089680772337ull}, {DisabledBlending, true, 9086536698992392931ull},
    };
    const auto mesh = flatSquare(0.5f);
    constexpr uint64_t tile = 40;
    // Kept so that the thread setting, which is shared by the whole process, can be put back after
    // the loop.
    const int threads = omp_get_max_threads();
    for (const Case& c : cases)
        for (int team : {1, 4}) {
            // drawBands reads this setting through omp_get_max_threads when it chooses its bands;
            // both settings must meet the same digest.
            omp_set_num_threads(team);
            const int channels = accumulatorChannels(c.mode, kBands);
            image<float> acc(tile, tile, channels);
            std::fill(acc.data, acc.data + tile * tile * channels, 0.0f);
            const double first[2] = {-1, -1}, second[2] = {1, 1};
            const auto elevation = renderTileElevation(*mesh, tile, tile, first, second);
            for (uint64_t i = 0; i < tile * tile; ++i)
                acc.data[i * channels] = elevation->data[i];
            BlendSettings settings;
            settings.mode = c.mode;
            settings.level = 3;
            // The two cameras stand at different places and use different salts, so their weights
            // and colours differ from pixel to pixel and the comparing modes have to choose
            // between them. They are rebuilt on each pass with identical content.
            const BlendCamera one = texturedCamera(*mesh, 0.13, -0.07, 11, c.bytes);
            const BlendCamera two = texturedCamera(*mesh, -0.21, 0.17, 23, c.bytes);
            ASSERT_TRUE(blendCameraFaces<32>(settings, mesh.get(), &acc, -1, -1, 1, 1, one));
            ASSERT_TRUE(blendCameraFaces<32>(settings, mesh.get(), &acc, -1, -1, 1, 1, two));
            EXPECT_EQ(accumulatorDigest(acc), c.digest)
                << "mode " << c.mode << (c.bytes ? " bytes" : " floats") << ", " << team << " threads";
        }
    omp_set_num_threads(threads);
}

}  // namespace
