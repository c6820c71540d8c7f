#pragma once

// The conversion pattern shared by every outside calibration format. Models are
// never mapped parameter by parameter: one model is sampled over the image and
// the other is fitted to the samples by least squares.
//
// To a format: sampleCalibration, the format's fit through fitFormatParameters,
// then ConversionError and printConversionResult (or printConversionFailed).
// From a format: sample the format's model into matches, then
// calibrationFromMatches.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "camera/calibration.h"
#include "camera/calibration_fit.h"
#include "numerics/levenberg_marquardt.h"

// Side of the sampling grid: 100 x 100 samples per conversion.
constexpr int kConversionGridSize = 100;

// The maximal runs of characters of line that are not among delimiters, in
// order; never an empty token.
std::vector<std::string> splitTokens(const std::string& line, const char* delimiters);

// 10 000 matches in row order over the image edge to edge: pixel (u, v) =
// (i*W/99, j*H/99), its ideal ray ((u - cx)/fx, (v - cy)/fy, 1) (skew kept), and
// the distorted pixel calibration.project gives for that ray.
std::vector<PointMatch> sampleCalibration(const Calibration& calibration);

// A Frame calibration of the given size with a fresh sensor's start values (a
// 50 mm lens on a 36 x 24 mm frame, principal point in the centre) fitted to
// the matches with fromPointMatches; returned whatever the fit's result.
Calibration calibrationFromMatches(std::uint64_t width, std::uint64_t height,
                                   const std::vector<PointMatch>& matches);

// The optimiser set-up every format fit shares: count free parameters, 2 *
// matchCount residuals against zero targets, a residual-major analytic
// Jacobian, thirty steps, progress line on. residual writes match i at 2i and
// 2i + 1; jacobian writes rows 2i and 2i + 1 of count values each. fit becomes
// the problem's userData. On success parameters holds the result; on failure
// prints "lm_opt error" and returns false with parameters unchanged.
bool fitFormatParameters(double* parameters, int count, std::size_t matchCount, LmResidualFunction residual,
                         LmJacobianFunction jacobian, void* fit);

// Running pixel statistics of a converted model over its matches.
class ConversionError {
public:
    // One residual (du, dv), in the format's units.
    void add(double du, double dv);
    // Root mean square and largest distance, times toPixels.
    double mean(double toPixels = 1.0) const;
    double max(double toPixels = 1.0) const;

private:
    double sumSquared_ = 0.0;
    double maxSquared_ = 0.0;
    std::size_t count_ = 0;
};

// "Calibration converted, mean error = <mean> pix, max error = <max> pix".
void printConversionResult(const ConversionError& error, double toPixels = 1.0);
// "Calibration conversion failed".
void printConversionFailed();
