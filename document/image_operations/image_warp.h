// Images sampled from another image through a geometric mapping: plane-to-plane warps with lens
// distortion, undistortion at the same intrinsics, and reprojection into a camera that shares the
// source camera's centre. Every operation maps each target pixel centre to a source position and
// samples the source there; nothing is splatted forward.
//
// Pixel convention: pixel (x, y) covers [x, x + 1) x [y, y + 1) with its centre at (x + 0.5,
// y + 0.5); mappings start from target centres and give source positions in the same convention.
//
// Source sampling: with x = u - 0.5, y = v - 0.5, the 2 x 2 cell at (trunc(x), trunc(y)) is used
// when -1 < x < width - 1 and -1 < y < height - 1 (so the first column and row are extrapolated by
// up to a pixel, and a position on the last column's or row's centre is outside); the bilinear
// value is computed in double, then truncated toward zero and clamped to the type's range for
// 16-bit samples, or rounded to single precision for float. 8-bit samples inside the cells (0 <= x
// < width - 1, y alike) are blended in fixed point with 10-bit fractions (sampleBilinearRowBytes),
// at most one level from the double value truncated; the extrapolated first column and row keep
// the double form. Positions outside, non-finite or huge, give 0 in every channel. Source and
// target never overlap. Every operation gives the same bytes at any thread count.
#pragma once

#include <memory>

#include "camera/calibration.h"
#include "foundation/image.h"
#include "numerics/matrix.h"

// ((h00 x + h01 y + h02) / w, (h10 x + h11 y + h12) / w) with w = h20 x + h21 y + h22; w = 0 gives
// non-finite values.
ImagePoint applyHomography(const matrix3d& H, const ImagePoint& p);

// Fills the whole target: each pixel is sampled from the source at K.distortPoint(H^-1 applied to
// its centre). H maps positions of the distortion-free source to target positions (Kt Ks^-1 for a
// change of intrinsics); a singular H makes the whole target 0. The target keeps its size and
// channel roles. Rows over OpenMP threads. False, with the target untouched, when either image is
// null or their channel counts differ. For unsigned char, unsigned short and float.
template <class T>
bool warpImage(const image<T>* source, image<T>* target, const matrix3d& H, const Calibration& K);

// warpImage for a source reduced by the whole factor f (downsampleImage), with H and K describing
// the full-size photo: H is replaced by H diag(f, f, 1) and K's fx, fy, cx, cy and skew are divided
// by f. f = 1 is warpImage itself. False as warpImage, and for f < 1.
bool warpImageScaled(const image<unsigned char>* reduced, image<unsigned char>* target, const matrix3d& H,
                     const Calibration& K, int factor);

// The same from the full-size source, which is reduced by f first. False as warpImageScaled, and
// when the reduction gives no image (f larger than the source's width or height).
bool warpImageScaledFromFullSize(const image<unsigned char>* full, image<unsigned char>* target,
                                 const matrix3d& H, const Calibration& K, int factor);

// Fills the whole target with H = A3 B3^-1 of the upper-left 3 x 3 blocks of the 4 x 4 transforms
// A and B; unlike warpImage, H itself maps the target pixel centre to the distortion-free source
// position, which K.distortPoint then distorts. Rows over OpenMP threads. False, with the target
// untouched, when either image is null or their channel counts differ. For unsigned char and float.
template <class T>
bool warpImageByTransforms(const image<T>* source, image<T>* target, const matrix4d& A, const matrix4d& B,
                           const Calibration& K);

// The source without lens distortion at the same fx, fy, cx, cy and skew: a new image of the
// source's size, channels and channel roles, each pixel sampled at K.distortPoint(centre). Rows over
// OpenMP threads. Null for a null source. For unsigned char and float.
template <class T>
std::unique_ptr<image<T>> undistortImage(const image<T>* source, const Calibration& K);

// The source photo as seen by a target camera sharing its centre: a new image of Kt.width x
// Kt.height with the source's channels and channel roles. Ts and Tt map source and target camera
// coordinates into one space; only the rotation R = rotationWithoutScale(Ts^-1 Tt) is used. Each
// target pixel's ray d = Kt.unproject(centre) is sampled at Ks.project(R d); a ray that does not
// point in front of a frame-type source camera (z <= 0) gives 0. Runs on the calling thread. Null
// for a null source. For unsigned char and float.
template <class T>
std::unique_ptr<image<T>> reprojectImage(const image<T>* source, const matrix4d& Ts, const matrix4d& Tt,
                                         const Calibration& Ks, const Calibration& Kt);

// reprojectImage with the rows split over OpenMP threads; the same result. For unsigned char,
// unsigned short and float.
template <class T>
std::unique_ptr<image<T>> reprojectImageParallel(const image<T>* source, const matrix4d& Ts,
                                                 const matrix4d& Tt, const Calibration& Ks,
                                                 const Calibration& Kt);
