#pragma once

// The conversion pattern shared by every outside calibration format. Models are
// never mapped parameter by parameter: one model is sampled over the image and
// the other is fitted to the samples by least squares.
//
// To a format: sampleCalibration, the format's fit through fitFormatParameters,
// then ConversionError and printConversionResult (or printConversionFailed).
// From a format: sample the format's model into matches, then
// calibrationFromMatches.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <istream>
#include <map>
#include <optional>
#include <string>
#include <utility>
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

// Derivatives of a format's residual (or pixel): 2 rows (u, v) by the free
// parameters in fit order and then X, Y, Z, stored column by column, each
// column holding (du, dv).
template <int ParameterCount>
struct FormatJacobian {
    static constexpr int kParameterColumns = ParameterCount;
    static constexpr int kColumns = ParameterCount + 3;

    double values[2 * kColumns] = {};

    double& du(int column) { return values[2 * column]; }
    double& dv(int column) { return values[2 * column + 1]; }
    double du(int column) const { return values[2 * column]; }
    double dv(int column) const { return values[2 * column + 1]; }
};

// The pixels of sampleCalibration's grid, (i*W/99, j*H/99) with j outer, for
// the formats that are sampled from pixels to rays.
std::vector<ImagePoint> conversionPixelGrid(std::uint64_t width, std::uint64_t height);

// Whether every coordinate of every match is finite.
bool matchesFinite(const std::vector<PointMatch>& matches);

// Fits the free parameters of fit.camera to fit.matches with
// fitFormatParameters. Model describes the format:
//   using Camera; static constexpr int kCount;
//   static void get(const Camera&, double* parameters);
//   static void set(const double* parameters, Camera&);
//   static ImagePoint residual(const Camera&, const PointMatch&);
//   static void jacobian(const Camera&, const PointMatch&, double* du, double* dv);
// and Fit holds `camera` and `matches`. On failure the camera is unchanged.
template <class Model, class Fit>
bool fitFormat(Fit& fit);

// Pattern A from start on: fits start to the samples of calibration and
// prints "Calibration converted, ..." with the errors times
// Model::toPixels(fitted camera). Returns nothing, after printing "Calibration
// conversion failed", when the samples or the fitted errors are not finite or
// the fit fails: an unfitted start record is no conversion.
template <class Model, class Fit>
std::optional<typename Model::Camera> convertToFormat(const Calibration& calibration,
                                                      const typename Model::Camera& start);

// The local date and time now, for the headers of written files.
std::tm localTimeNow();

// C's asctime form without its line break, "Thu Dec 17 11:31:07 2026", in
// English whatever the locale; empty for a time whose weekday or month is out
// of range.
std::string asctimeText(const std::tm& time);

// strftime's "%d %B, %Y   %H:%M:%S" in English whatever the locale, "17
// December, 2026   11:31:07"; empty for a month out of range.
std::string longDateText(const std::tm& time);

// label with every space replaced by an underscore, as the camera name of a
// one-word header field.
std::string underscoredLabel(const std::string& label);

// The image size of a calibration file's text: decimal digits only, from 1 to
// 2^31 - 1. False for anything else ("-5", "12x", "0", ""), which would give a
// size the file does not hold.
bool parseImageSize(const std::string& text, std::uint64_t& size);

// Why the last read of an outside calibration file on this thread refused it, where the read
// says ("line 9: the term F is given a second time", "the term H: \"6000.0\" is not a whole
// number of pixels"); each reader clears it as it starts.
std::string& outsideFormatFault();

// parseImageSize of values[key], noting the term in outsideFormatFault when it does not read.
bool parseImageSizeTerm(const std::map<std::string, std::string>& values, const char* key,
                        std::uint64_t& size);

// A term of a calibration file read whole as a finite number in the classic
// form (a leading '+' allowed); false, leaving value, for text that does not
// read ("abc", "12x", "", "nan", "1e999").
bool parseTerm(const std::string& text, double& value);

// Every term from values by its key with parseTerm; false when one is missing
// or does not read, or one of positive is not above 0 (a focal length of 0 is
// no camera), noting the term in outsideFormatFault. What is read before a failure is written.
bool parseTerms(const std::map<std::string, std::string>& values,
                const std::vector<std::pair<const char*, double*>>& terms,
                const std::vector<const char*>& positive);

// The rows of a keyword table: a row of a key holds the key, then one of
// columnCounts columns (the value among them at valueIndex), then perhaps the unit
// "(mm)". With sameColumns every row of a key in one file holds as many: the
// columns after the value are optional, but a row without them among rows with
// them has lost one.
struct KeywordRows {
    std::size_t valueIndex;
    std::vector<std::size_t> columnCounts;
    bool sameColumns = false;
};

// The keyword table of the Australis-style camera files: lines "H <pixels> <mm>"
// and "V <pixels> <mm>" give the image size (under "H" and "V") and pixel size
// (under "PH" and "PV"); a line whose first token is one of keys gives that key
// its token at rows.valueIndex. Shorter lines and other keywords (lower case among
// them) are ignored. Nothing, with the reason in outsideFormatFault, when H, V or one
// of keys is missing or given twice (two values of one term), or a row is not of the
// shape rows says, or an H or V line goes on with a number (its size cut in two or
// doubled): the value would be another column's.
std::optional<std::map<std::string, std::string>> readKeywordTable(std::istream& in,
                                                                   const std::vector<std::string>& keys,
                                                                   const KeywordRows& rows);

namespace convert_detail {

template <class Model, class Fit>
int formatResiduals(const LmProblem* problem, const double* parameters, double* out) {
    const Fit& fit = *static_cast<const Fit*>(problem->userData);
    typename Model::Camera trial = fit.camera;
    Model::set(parameters, trial);
    for (std::size_t i = 0; i < fit.matches.size(); ++i) {
        const ImagePoint r = Model::residual(trial, fit.matches[i]);
        out[2 * i] = r.u;
        out[2 * i + 1] = r.v;
    }
    return 0;
}

template <class Model, class Fit>
int formatJacobian(const LmProblem* problem, const double* parameters, double* out) {
    const Fit& fit = *static_cast<const Fit*>(problem->userData);
    typename Model::Camera trial = fit.camera;
    Model::set(parameters, trial);
    for (std::size_t i = 0; i < fit.matches.size(); ++i) {
        double* du = out + 2 * i * Model::kCount;
        Model::jacobian(trial, fit.matches[i], du, du + Model::kCount);
    }
    return 0;
}

}  // namespace convert_detail

template <class Model, class Fit>
bool fitFormat(Fit& fit) {
    double parameters[Model::kCount];
    Model::get(fit.camera, parameters);
    if (!fitFormatParameters(parameters, Model::kCount, fit.matches.size(),
                             convert_detail::formatResiduals<Model, Fit>,
                             convert_detail::formatJacobian<Model, Fit>, &fit)) {
        return false;
    }
    Model::set(parameters, fit.camera);
    return true;
}

template <class Model, class Fit>
std::optional<typename Model::Camera> convertToFormat(const Calibration& calibration,
                                                      const typename Model::Camera& start) {
    Fit fit;
    fit.camera = start;
    fit.matches = sampleCalibration(calibration);
    if (matchesFinite(fit.matches) && fitFormat<Model>(fit)) {
        ConversionError error;
        for (const PointMatch& m : fit.matches) {
            const ImagePoint r = Model::residual(fit.camera, m);
            error.add(r.u, r.v);
        }
        const double toPixels = Model::toPixels(fit.camera);
        if (std::isfinite(error.mean(toPixels)) && std::isfinite(error.max(toPixels))) {
            printConversionResult(error, toPixels);
            return fit.camera;
        }
    }
    printConversionFailed();
    return std::nullopt;
}
