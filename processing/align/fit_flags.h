#pragma once

// The calibration parameters the camera optimisation frees, from the task's switches.

#include <cstdint>

// The camera optimisation task's switches, under the names the task stores them by, with the
// task's defaults (everything but "fit_k4").
struct FitParameters {
    bool fitF = true;       // "fit_f": focal length
    bool fitAspect = true;  // "fit_aspect": the focal length per axis; nothing without fitF
    bool fitCxCy = true;    // "fit_cxcy"
    bool fitSkew = true;    // "fit_skew"
    bool fitK1K2K3 = true;  // "fit_k1k2k3"
    bool fitK4 = false;     // "fit_k4"
    bool fitP1P2 = true;    // "fit_p1p2"
};

// The SFM::FitFlags bit set for CameraBlock::optimize: 1 for the focal length alone, 2 instead
// when the aspect is fitted too; 4 cx and cy; 8 skew; 16, 32, 64 k1 to k3; 128 k4; 256 and 512
// p1 and p2. "fit_f" with "fit_aspect" alone gives 2, "fit_k1k2k3" alone 112.
std::int32_t fitFlags(const FitParameters& parameters);
