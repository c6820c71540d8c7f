/*
 * Resamples a patch from an 8-bit image along two freely chosen axes, and scores two float patches
 * of equal shape by a Gaussian-weighted normalised correlation. The functions share no state: a
 * caller can fill patches with the first and pass them to the second, which screens out flat
 * patches before it computes any sums.
 */
#include "numerics/kernels/patch_correlation.h"

#include <cmath>
#include <cstdint>

#include "numerics/kernels/gaussian_kernel.h"

namespace patch_match {
namespace patch_detail {

// Every channel holds one value throughout. Such a patch has no variance, but its weighted mean
// need not come out as exactly that value, so the sums alone could leave a rounding residue.
bool isFlat(const image<float>& p) {
    const int C = p.channels;
    // The first pixel is the model for the rest. With three channels, sample 7 of a row is
    // compared with first[1].
    const float* first = p.row(0);
    for (uint64_t r = 0; r < p.height; ++r) {
        const float* row = p.row(r);
        for (uint64_t i = 0; i < p.width * static_cast<uint64_t>(C); ++i)
            if (row[i] != first[i % static_cast<uint64_t>(C)])
                return false;
    }
    return true;
}

}  // namespace patch_detail

// The caller sizes the patch beforehand; its dimensions set how many samples are taken, and the
// lengths of the axes set their spacing. A channel mismatch returns false with the patch
// unwritten.
bool resamplePatch(const image<unsigned char>& source, const std::array<double, 2>& centre,
                   const std::array<double, 2>& columnAxis, const std::array<double, 2>& rowAxis,
                   image<float>& patch) {
    if (patch.channels != source.channels)
        return false;
    const int C = patch.channels;
    // Offsets are symmetric about the centre: a width of 5 gives -2 to 2, a width of 4 gives -1.5
    // to 1.5.
    const double halfW = (static_cast<double>(patch.width) - 1.0) / 2.0;
    const double halfH = (static_cast<double>(patch.height) - 1.0) / 2.0;
    const double lastX = static_cast<double>(source.width) - 1.0,
                 lastY = static_cast<double>(source.height) - 1.0;
    for (uint64_t r = 0; r < patch.height; ++r) {
        float* out = patch.row(r);
        const double dr = static_cast<double>(r) - halfH;
        for (uint64_t c = 0; c < patch.width; ++c, out += C) {
            const double dc = static_cast<double>(c) - halfW;
            // Coordinates put pixel centres at half integers, so 10.5 becomes index 10.
            const double x = centre[0] + dc * columnAxis[0] + dr * rowAxis[0] - 0.5;
            const double y = centre[1] + dc * columnAxis[1] + dr * rowAxis[1] - 0.5;
            // trunc(x) in 0 .. width - 2 exactly when -1 < x < width - 1 (NaN fails too).
            if (!(x > -1.0 && x < lastX && y > -1.0 && y < lastY)) {
                // Positions outside the source become zero in each channel, and the call still
                // returns true.
                for (int k = 0; k < C; ++k)
                    out[k] = 0.0f;
                continue;
            }
            const uint64_t ix = static_cast<uint64_t>(static_cast<int64_t>(x));
            const uint64_t iy = static_cast<uint64_t>(static_cast<int64_t>(y));
            const double fx = x - static_cast<double>(ix), fy = y - static_cast<double>(iy);
            const unsigned char* s0 = source.row(iy) + ix * static_cast<uint64_t>(C);
            const unsigned char* s1 = source.row(iy + 1) + ix * static_cast<uint64_t>(C);
            // For x = 2.25 and a whole y, this is 0.75 of column 2 plus 0.25 of column 3. Rounding
            // to float happens once, at the end.
            for (int k = 0; k < C; ++k)
                out[k] = static_cast<float>((1 - fx) * (1 - fy) * s0[k] + fx * (1 - fy) * s0[k + C] +
                                            (1 - fx) * fy * s1[k] + fx * fy * s1[k + C]);
        }
    }
    return true;
}

// Returns 0 for mismatched shapes or more channels than the three means it holds, and -1 for empty
// or flat patches.
double patchCorrelation(const image<float>& a, const image<float>& b, float sigma) {
    if (a.width != b.width || a.height != b.height || a.channels != b.channels || a.channels > 3)
        return 0.0;
    const int C = a.channels;
    const int W = static_cast<int>(a.width), H = static_cast<int>(a.height);
    // The size tests must come first, as isFlat reads row 0 and divides by the channel count.
    if (W <= 0 || H <= 0 || C <= 0 || patch_detail::isFlat(a) || patch_detail::isFlat(b))
        return -1.0;
    const gaussian_kernel gx(sigma, W), gy(sigma, H);
    const float* kx = gx.data();
    const float* ky = gy.data();
    double S = 0, ma[3] = {0, 0, 0}, mb[3] = {0, 0, 0};
    for (int r = 0; r < H; ++r) {
        const float* pa = a.row(static_cast<uint64_t>(r));
        const float* pb = b.row(static_cast<uint64_t>(r));
        for (int c = 0; c < W; ++c) {
            const float w = ky[r] * kx[c];
            S += w;
            for (int k = 0; k < C; ++k) {
                ma[k] += w * pa[c * C + k];
                mb[k] += w * pb[c * C + k];
            }
        }
    }
    for (int k = 0; k < C; ++k) {
        // Dividing by the summed weights means the kernels need not add up to 1.
        ma[k] /= S;
        mb[k] /= S;
    }
    double saa = 0, sbb = 0, sab = 0;
    for (int r = 0; r < H; ++r) {
        const float* pa = a.row(static_cast<uint64_t>(r));
        const float* pb = b.row(static_cast<uint64_t>(r));
        for (int c = 0; c < W; ++c) {
            const float w = ky[r] * kx[c];
            for (int k = 0; k < C; ++k) {
                // Both deviations carry the weight, so it enters the products squared: w = 0.5
                // with deviations 2 and 4 adds 1 * 2 to sab.
                const double da = w * (pa[c * C + k] - ma[k]);
                const double db = w * (pb[c * C + k] - mb[k]);
                saa += da * da;
                sbb += db * db;
                sab += da * db;
            }
        }
    }
    // Gain and offset cancel: for b = 2a + 3, sab is 2 saa and D is 2 saa, giving 1 up to
    // rounding.
    const double D = std::sqrt(saa * sbb);
    return D == 0 ? -1.0 : sab / D;
}

}  // namespace patch_match
