// One 8-bit grey photo of an endless chessboard seen through a camera of known focal lengths and
// radial and tangential distortion, with a random tilt, a Gaussian blur, uniform noise and a level
// stretch: the test photos whose true calibration is known.
//
// Pixel convention: pixel (0, 0)'s centre is at (0, 0); the principal point is the image centre
// ((width - 1) / 2, (height - 1) / 2), where the untilted board shows the common corner of four
// cells. One cell spans cellSize pixels across and cellSize * fy / fx down when untilted.
//
// Random numbers are the calling thread's 15-bit draws (numerics/random.h): two for the tilt,
// then one per pixel for the noise in row order, so the same generator state gives the same
// photo. The board and the blur run on OpenMP's threads without draws; the noise on the calling
// thread: the same bits at any thread count.
#pragma once

#include <cstddef>

namespace lens {

struct SynthesisParameters {
    double fx = 4000.0;  // focal lengths, pixels
    double fy = 4000.0;
    double k1 = 0.0;  // radial distortion of the frame model
    double k2 = 0.0;
    double p1 = 0.0;  // tangential: p1 multiplies 2xy in x and r^2 + 2y^2 in y, p2 the converse
    double p2 = 0.0;
    double cellSize = 150.0;              // pixels, untilted
    double maxTilt = 0.5235987755982988;  // radians (30 degrees)
    double blur = 5.0;                    // Gaussian sigma, pixels
    double noise = 10.0;                  // uniform noise amplitude, grey levels
    double clampHi = 0.1;                 // fraction of the grey range cut at the top
    double clampLo = 0.0;                 // and at the bottom

    // A blur above 0 (a Gaussian needs a positive sigma) and clamps that leave part of the grey
    // range (clampLo + clampHi below 1; at 1 the stretch divides by zero).
    bool valid() const;
};

// The level stretch of the last step: the integer part of (value - lo) * 255 / (hi - lo) with
// lo = 255 clampLo and hi = 255 (1 - clampHi), limited to 0 to 255.
unsigned char stretchLevel(double value, double clampLo, double clampHi);

// Writes width x height grey bytes, rows `stride` bytes apart. False, leaving the output
// untouched, when the float work buffer cannot be allocated or the parameters are not valid.
bool synthesizeChessboardImage(unsigned char* pixels, std::ptrdiff_t stride, int width, int height,
                               const SynthesisParameters& parameters);

}  // namespace lens
