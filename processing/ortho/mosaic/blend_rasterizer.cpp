/*
 * Blends one prepared camera into a tile's accumulator by scan-converting the camera's faces and
 * updating the tile pixels where the camera may contribute. Control narrows from a runtime band
 * count to a capacity N, then from the runtime mode to a template instance, so the pixel rule has
 * both as compile-time constants. blendCameraFaces turns face corners into tile positions and
 * camera attributes, drawBands sorts the faces into row bands, and blendPixel applies the
 * visibility tests and the mode's update. Channel 0 must hold the tile's elevation before the
 * first camera is drawn, and on equal scores the earlier camera stays.
 */
#include "processing/ortho/mosaic/blend_rasterizer.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "foundation/parallel_loop.h"
#include "numerics/kernels/bilinear_sampler.h"
#include "processing/ortho/mosaic/uv_mesh.h"

// Returns the first entry that fits, so kBlendCapacities must stay in ascending order: 33 bands
// give 64, and zero or a negative count gives 32.
int blendCapacityFor(int bands) {
    for (int n : kBlendCapacities)
        if (bands <= n)
            return n;
    return 0;
}

namespace {

// Inverts the channel layout: 9 channels in mosaic mode give (9 - 3) / 2 = 3 bands, 5 channels in
// another mode give 3 too. A one-channel accumulator gives -1, which both callers reject before
// indexing with it.
int bandCount(int mode, const image<float>& acc) {
    return mode == MosaicBlending ? (acc.channels - 3) / 2 : acc.channels - 2;
}

// The camera's colour at (u, v): the float image, or the 8-bit one scaled to 0 .. 1.
void sampleColor(const image<float>* f, const image<unsigned char>* b, double u, double v, float* out,
                 int nb) {
    // The float image wins when both are set; with neither, the bands are zeroed so that the
    // caller never reads an unset buffer.
    if (f)
        sampleBilinearFloat(*f, u, v, out, nb);
    else if (b)
        sampleBilinearByte(*b, u, v, out, nb);
    else
        std::fill(out, out + nb, 0.0f);
}

// Carries Mode and N in its type, so the mode tests inside blendPixel are constants in each
// instance. The context is only borrowed and must outlive the scan.
template <int Mode, int N>
struct BlendPixelOp {
    const BlendPixelContext* context;
    void operator()(int64_t c, int64_t r, const double* a) const { blendPixel<Mode, N>(*context, c, r, a); }
};

// The set-up and row walk of one mode over the rows [rowBegin, rowEnd) of the tile.
template <int Mode, int N>
void blendTriangle(const BlendVertex& a, const BlendVertex& b, const BlendVertex& c, uint64_t W,
                   int64_t rowBegin, int64_t rowEnd, const BlendPixelContext& context) {
    BlendPixelOp<Mode, N> op{&context};
    mosaic::scanTriangle<4>(a, b, c, W, rowBegin, rowEnd, op);
}

// Tile pixels a band of rows holds at most: one band is the work between two reports, a few
// milliseconds, whatever the tile's width.
constexpr int64_t kBandPixels = int64_t(1) << 17;

// Draws the faces marked in drawn, three consecutive corners each, in two stages: a counting sort
// of faces into row bands, then one task per band. Bands share no row, so tasks never write the
// same pixel and need no locks.
template <int Mode, int N>
void drawBands(const std::vector<BlendVertex>& corners, const std::vector<uint8_t>& drawn, uint64_t W,
               uint64_t H, const BlendPixelContext& context, const std::function<void()>& heard) {
    const int64_t faces = static_cast<int64_t>(drawn.size());
    const int64_t height = static_cast<int64_t>(H);
    const int threads = omp_get_max_threads();
    // Bands are only a division of work: a pixel's updates come from its own band's faces in face
    // order, whatever the number of bands.
    const int64_t bandRows = std::max<int64_t>(
        16, std::min<int64_t>((height + 4 * threads - 1) / (4 * static_cast<int64_t>(threads)),
                              kBandPixels / std::max<int64_t>(static_cast<int64_t>(W), 1)));
    // With a 4096 x 4096 tile and 8 threads, four bands per thread would mean 128 rows, but the
    // pixel limit allows 131072 / 4096 = 32, so there are 128 bands of 32 rows. On tiles wider
    // than 8192 pixels the floor of 16 rows takes over.
    const int64_t bands = (height + bandRows - 1) / bandRows;
    // The faces of each band, in face order: those whose rows meet the band's.
    const auto forEachBand = [&](int64_t f, auto&& take) {
        const BlendVertex* v = &corners[3 * f];
        const double ymin = std::min({v[0].y, v[1].y, v[2].y});
        const double ymax = std::max({v[0].y, v[1].y, v[2].y});
        // Every band before the one holding ymin ends at or above it (NaN starts at the first).
        int64_t band = 0;
        // Leaving here also keeps a huge ymin away from the integer conversion below.
        if (ymin >= static_cast<double>(height))
            return;
        // Starts one band early so that rounding in the division cannot skip a band. With 32-row
        // bands and ymin = 70 the walk starts at band 1, which ends at row 64 and is passed over,
        // and band 2 is the first taken.
        if (ymin > 0)
            band = std::max<int64_t>(0, static_cast<int64_t>(ymin / static_cast<double>(bandRows)) - 1);
        for (; band < bands; ++band) {
            const int64_t r0 = band * bandRows, r1 = std::min(height, r0 + bandRows);
            // Strict, so a face that ends exactly on a band's first row is still given to that
            // band.
            if (ymax < static_cast<double>(r0))
                break;
            if (!(ymin >= static_cast<double>(r1)))
                take(band);
        }
    };
    // Counts go one slot to the right, so that after the running sum first[b] is where band b's
    // faces start in bandFaces and first[b + 1] is where they end. Counts of 2, 0 and 3 become 0,
    // 2, 2, 5.
    std::vector<size_t> first(static_cast<size_t>(bands) + 1, 0);
    for (int64_t f = 0; f < faces; ++f)
        if (drawn[f])
            forEachBand(f, [&](int64_t band) { ++first[static_cast<size_t>(band) + 1]; });
    for (size_t b = 1; b < first.size(); ++b)
        first[b] += first[b - 1];
    // Holds positions in the camera's face list, the index used by corners and drawn, not face
    // numbers of the mesh.
    std::vector<uint32_t> bandFaces(first.back());
    {
        // Write cursors, kept apart because first is still needed for the band limits. This pass
        // must visit the same bands as the counting pass, and its ascending f is what keeps each
        // band in face order.
        std::vector<size_t> next(first.begin(), first.end() - 1);
        for (int64_t f = 0; f < faces; ++f)
            if (drawn[f])
                forEachBand(f, [&](int64_t band) {
                    bandFaces[next[static_cast<size_t>(band)]++] = static_cast<uint32_t>(f);
                });
    }
    // Small jobs stay on one thread: 2 faces over 1000 rows make 2000, below the 4096 needed for a
    // team.
    parallel::parallelForHeard(
        bands > 1 && faces * height > 4096 ? threads : 1, 0, bands, 1, heard, [&](int64_t band) {
            const int64_t r0 = band * bandRows, r1 = std::min(height, r0 + bandRows);
            for (size_t k = first[static_cast<size_t>(band)]; k < first[static_cast<size_t>(band) + 1]; ++k) {
                const BlendVertex* v = &corners[3 * size_t(bandFaces[k])];
                blendTriangle<Mode, N>(v[0], v[1], v[2], W, r0, r1, context);
            }
        });
}

}  // namespace

// Runs the tests from cheap to costly: elevation, weight, depth, and only then colour. A pixel
// that fails one is left exactly as it was.
template <int Mode, int N>
void blendPixel(const BlendPixelContext& context, int64_t c, int64_t r, const double* a) {
    image<float>& acc = *context.accumulator;
    const BlendCamera& cam = *context.camera;
    const int nb = bandCount(Mode, acc);
    // The buffers col and low hold N floats each, so more bands than N would overrun the stack.
    if (nb > N || nb < 0)
        return;
    float* P = acc.data + r * acc.stride + c * acc.channels;

    // Visible from above: the face must be the tile's top surface here.
    const double z = a[0];
    // The elevation in a[0] is lifted by a ten-thousandth of its size, so a face passes against
    // its own stored height: 1.0001 against 1. At height 0 there is no lift and both sides are
    // equal; mosaic and disabled mode accept that, the other modes do not.
    if (Mode == MosaicBlending || Mode == DisabledBlending) {
        if (P[0] > static_cast<float>(z))
            return;
    } else if (!(z > static_cast<double>(P[0]))) {
        return;
    }

    const double u = a[1], v = a[2];
    const image<float>& depth = *cam.depth;
    const image<float>& weight = *cam.weight;
    const image<float>* colorFloat = cam.colorFloat.get();
    const image<unsigned char>* colorByte = cam.colorByte.get();
    // The depth, weight and colour images normally share the camera's size: one position split
    // serves all three (the same bits as three separate samples).
    const bool shared = depth.width == weight.width && depth.height == weight.height && depth.width > 0 &&
                        depth.height > 0 && depth.channels > 0 && weight.channels > 0;
    // Filled only when shared is true; sameSize tests shared first, so the colour lookup never
    // uses an empty point.
    BilinearPoint point{};
    float ds = 0, w = 0;
    if (shared) {
        point = bilinearPoint(depth.width, depth.height, static_cast<float>(u), static_cast<float>(v));
        sampleToFloatAt(weight, point, &w, 1);
    } else {
        sampleBilinearFloat(weight, u, v, &w, 1);
    }
    // Every mode leaves the pixel alone without a positive weight: the weights it compares with
    // start at 0 and only grow.
    if (!(w > 0))
        return;
    if (shared)
        sampleToFloatAt(depth, point, &ds, 1);
    else
        sampleBilinearFloat(depth, u, v, &ds, 1);
    // a[3] is the camera distance times 0.999, which keeps a surface from hiding itself: a point
    // at distance 4 compares 3.996 with a stored 4 and is visible, while a stored 1 hides it.
    if (a[3] >= static_cast<double>(ds)) {  // hidden from the camera
        // Min and Max store a colour without its weight, so a hidden sample could not be faded
        // there and is dropped whatever fillHoles says.
        if (Mode == MinBlending || Mode == MaxBlending || !context.fillHoles)
            return;
        w = std::min(w, 0.00001f);
    }

    float col[N];
    const auto sameSize = [&](const auto* img) {
        return shared && img && img->width == depth.width && img->height == depth.height &&
               nb <= img->channels;
    };
    // A colour image of another size, or with fewer channels than nb, cannot use the shared point
    // and is sampled from u and v by sampleColor.
    if (colorFloat ? sameSize(colorFloat) : sameSize(colorByte)) {
        if (colorFloat)
            sampleToFloatAt(*colorFloat, point, col, nb);
        else
            sampleToFloatAt(*colorByte, point, col, nb);
    } else {
        sampleColor(colorFloat, colorByte, u, v, col, nb);
    }

    if (Mode == AverageBlending) {
        if (w > 0) {
            for (int i = 0; i < nb; ++i)
                P[1 + i] += w * col[i];
            P[nb + 1] += w;
        }
    } else if (Mode == MinBlending || Mode == MaxBlending) {
        if (w > 0) {
            // Whole colours compete by the sum of their bands, so the result never mixes bands of
            // two cameras. The comparison is strict, and an equal sum keeps the earlier camera.
            float s = 0, t = 0;
            for (int i = 0; i < nb; ++i) {
                s += col[i];
                t += P[1 + i];
            }
            const bool replace = Mode == MinBlending ? t > s : s > t;
            // The zero flag marks a pixel no camera has set; without this test its zero colour
            // would beat every positive colour in Min mode.
            if (P[nb + 1] == 0 || replace) {
                for (int i = 0; i < nb; ++i)
                    P[1 + i] = col[i];
                P[nb + 1] = 1;
            }
        }
    } else if (Mode == DisabledBlending) {
        // The colour is stored times its weight, as in Average, so dividing by channel nb + 1
        // gives it back in both modes.
        if (w > P[nb + 1]) {
            for (int i = 0; i < nb; ++i)
                P[1 + i] = w * col[i];
            P[nb + 1] = w;
        }
    } else {  // MosaicBlending
        const image<float>* rf = cam.reducedFloat.get();
        const image<unsigned char>* rb = cam.reducedByte.get();
        // A missing image counts as one pixel wide and high, which keeps the divisions below
        // defined.
        const double fw = static_cast<double>(cam.colorFloat ? cam.colorFloat->width
                                                             : (cam.colorByte ? cam.colorByte->width : 1));
        const double fh = static_cast<double>(cam.colorFloat ? cam.colorFloat->height
                                                             : (cam.colorByte ? cam.colorByte->height : 1));
        const double rw = static_cast<double>(rf ? rf->width : (rb ? rb->width : 1));
        const double rh = static_cast<double>(rf ? rf->height : (rb ? rb->height : 1));
        // Goes from u to a full-size pixel position with centres at integers, scales it, and
        // normalises by the reduced size. With fw = 32, scale 1/8 and rw = 4, pixel 8 (u = 8.5 /
        // 32) lands on reduced pixel 1, ur = 1.5 / 4.
        const double ur = ((fw * u - 0.5) * context.scale + 0.5) / rw;
        const double vr = ((fh * v - 0.5) * context.scale + 0.5) / rh;
        float low[N];
        sampleColor(rf, rb, ur, vr, low, nb);
        // Detail comes from the single heaviest camera while the coarse colour is summed over all
        // accepted ones, so the best weight has a channel of its own beside the sum in nb + 1.
        if (w > P[2 * nb + 2]) {
            for (int i = 0; i < nb; ++i)
                P[nb + 2 + i] = col[i] - low[i];
            P[2 * nb + 2] = w;
        }
        if (w > 0) {
            for (int i = 0; i < nb; ++i)
                P[1 + i] += w * low[i];
            P[nb + 1] += w;
        }
    }
}

template <int N>
bool blendCameraFaces(const BlendSettings& settings, const UVMesh* mesh, image<float>* accumulator, double X0,
                      double Y0, double X1, double Y1, const BlendCamera& camera,
                      const std::function<void()>& heard) {
    if (!mesh || !accumulator)
        return false;
    // Rotation and centre are taken apart here so that model points can be brought into the camera
    // by a subtraction and a transposed product.
    const matrix3d Rc = rotationWithoutScale(camera.transform);
    const double hw = camera.transform(3, 3);
    const vector3d centre(camera.transform(0, 3) / hw, camera.transform(1, 3) / hw,
                          camera.transform(2, 3) / hw);
    BlendPixelContext context;
    context.camera = &camera;
    context.accumulator = accumulator;
    context.fillHoles = settings.fillHoles;
    // The double modulo also folds negative levels into 0 .. 31: 3 gives 1/8, 35 gives 1/8 as
    // well, and -1 counts as 31.
    context.scale = static_cast<float>(1.0 / std::ldexp(1.0, ((settings.level % 32) + 32) % 32));
    if (camera.faces.empty())
        return true;
    const int mode = settings.mode;
    if (mode < AverageBlending || mode > DisabledBlending)
        return true;
    const int nb = bandCount(mode, *accumulator);
    // blendPixel dereferences depth and weight without a test, so this check must come before any
    // drawing.
    if (nb > N || nb < 0 || !camera.depth || !camera.weight)
        return true;

    const uint64_t W = accumulator->width, H = accumulator->height;
    const double calW = static_cast<double>(camera.calibration.width);
    const double calH = static_cast<double>(camera.calibration.height);
    // a[3] has to be the same measure as the depth map it is compared with: distance along the
    // view axis, or straight distance from the centre for panoramic cameras.
    const bool alongView = !camera.calibration.isPanoramic();
    const int64_t count = static_cast<int64_t>(camera.faces.size());
    std::vector<BlendVertex> corners(3 * camera.faces.size());
    // Bytes rather than vector<bool>, whose packed bits could not be written by several threads at
    // once. Each iteration below writes only its own flag and its own three corners.
    std::vector<uint8_t> drawn(camera.faces.size(), 0);
    // Either span may be negative, which flips the tile: with Y0 = 1 and Y1 = -1, row 0 begins at
    // y = 1 and y = 0.5 gives sy = 0.25.
    const double dX = X1 - X0, dY = Y1 - Y0;

#pragma omp parallel for schedule(static) if (count >= 1024)
    for (int64_t f = 0; f < count; ++f) {
        const uint32_t faceIndex = camera.faces[f];
        if (faceIndex >= mesh->faces.size())
            continue;
        const auto& face = mesh->faces[faceIndex];
        double sxMin = 1e300, sxMax = -1e300, syMin = 1e300, syMax = -1e300;
        for (int k = 0; k < 3; ++k) {
            const auto& vert = mesh->vertices[face.vertices[k]];
            const double sx = (vert.mapped.x - X0) / dX;
            const double sy = (vert.mapped.y - Y0) / dY;
            sxMin = std::min(sxMin, sx), sxMax = std::max(sxMax, sx);
            syMin = std::min(syMin, sy), syMax = std::max(syMax, sy);
            const vector3d d(vert.position.x - centre.x, vert.position.y - centre.y,
                             vert.position.z - centre.z);
            // Multiplies by the transpose of Rc, the inverse of a rotation, to go from model to
            // camera axes.
            const vector3d p(Rc(0, 0) * d.x + Rc(1, 0) * d.y + Rc(2, 0) * d.z,
                             Rc(0, 1) * d.x + Rc(1, 1) * d.y + Rc(2, 1) * d.z,
                             Rc(0, 2) * d.x + Rc(1, 2) * d.y + Rc(2, 2) * d.z);
            const double depth = alongView ? p.z : std::sqrt(dot(p, p));
            const ImagePoint px = camera.calibration.project(p);
            BlendVertex& v = corners[3 * f + k];
            // The half pixel puts centres at integers: in a tile 8 wide, sx = 0 becomes -0.5 and
            // sx = 1 becomes 7.5.
            v.x = sx * static_cast<double>(W) - 0.5;
            v.y = sy * static_cast<double>(H) - 0.5;
            const float Z = vert.mapped.z;
            // The absolute value makes the lift point upwards below zero too: -2 becomes -1.9998.
            v.a[0] = static_cast<double>(Z) + 0.0001 * static_cast<double>(std::fabs(Z));
            v.a[1] = px.u / calW;
            v.a[2] = px.v / calH;
            v.a[3] = depth * 0.999;
        }
        // Boxes that merely touch the tile's edge are kept. If all three corners are NaN on one
        // axis, its limits stay at their start values and the face is skipped.
        drawn[f] = !(sxMin > 1 || syMin > 1 || sxMax < 0 || syMax < 0);
    }

    // Needs no default, as modes outside the range have already returned.
    switch (mode) {
        case AverageBlending:
            drawBands<AverageBlending, N>(corners, drawn, W, H, context, heard);
            break;
        case MinBlending:
            drawBands<MinBlending, N>(corners, drawn, W, H, context, heard);
            break;
        case MaxBlending:
            drawBands<MaxBlending, N>(corners, drawn, W, H, context, heard);
            break;
        case MosaicBlending:
            drawBands<MosaicBlending, N>(corners, drawn, W, H, context, heard);
            break;
        case DisabledBlending:
            drawBands<DisabledBlending, N>(corners, drawn, W, H, context, heard);
            break;
    }
    return true;
}

// bands only selects the instance; blendCameraFaces works out the real count from the accumulator
// and checks it against N again. A capacity added to kBlendCapacities needs a case here and an
// instance below, otherwise it ends in the default.
bool blendCameraFacesForBands(int bands, const BlendSettings& settings, const UVMesh* mesh,
                              image<float>* accumulator, double X0, double Y0, double X1, double Y1,
                              const BlendCamera& camera, const std::function<void()>& heard) {
    switch (blendCapacityFor(bands)) {
        case 32:
            return blendCameraFaces<32>(settings, mesh, accumulator, X0, Y0, X1, Y1, camera, heard);
        case 64:
            return blendCameraFaces<64>(settings, mesh, accumulator, X0, Y0, X1, Y1, camera, heard);
        case 128:
            return blendCameraFaces<128>(settings, mesh, accumulator, X0, Y0, X1, Y1, camera, heard);
        case 256:
            return blendCameraFaces<256>(settings, mesh, accumulator, X0, Y0, X1, Y1, camera, heard);
        case 512:
            return blendCameraFaces<512>(settings, mesh, accumulator, X0, Y0, X1, Y1, camera, heard);
        case 1024:
            return blendCameraFaces<1024>(settings, mesh, accumulator, X0, Y0, X1, Y1, camera, heard);
        default:
            return false;
    }
}

// The templates are defined in this source file, so other translation units can link only against
// the instances listed here.
#define LUMAK_BLEND_INSTANCES(N)                                                                             \
    template bool blendCameraFaces<N>(const BlendSettings&, const UVMesh*, image<float>*, double, double,    \
                                      double, double, const BlendCamera&, const std::function<void()>&);     \
    template void blendPixel<AverageBlending, N>(const BlendPixelContext&, int64_t, int64_t, const double*); \
    template void blendPixel<MinBlending, N>(const BlendPixelContext&, int64_t, int64_t, const double*);     \
    template void blendPixel<MaxBlending, N>(const BlendPixelContext&, int64_t, int64_t, const double*);     \
    template void blendPixel<MosaicBlending, N>(const BlendPixelContext&, int64_t, int64_t, const double*);  \
    template void blendPixel<DisabledBlending, N>(const BlendPixelContext&, int64_t, int64_t, const double*);

LUMAK_BLEND_INSTANCES(32)
LUMAK_BLEND_INSTANCES(64)
LUMAK_BLEND_INSTANCES(128)
LUMAK_BLEND_INSTANCES(256)
LUMAK_BLEND_INSTANCES(512)
LUMAK_BLEND_INSTANCES(1024)
