/*
 * Undoes a smooth gain and offset on an image in place, row by row. The public functions choose
 * the full scale, 1 for floats and 255 for bytes, and how the rows are shared out; correctRow
 * evaluates the polynomials at each pixel centre and passes the result to the toSample overload
 * for the sample type. A row reads and writes no samples but its own, so the parallel loop needs
 * no locking.
 */
#include "camera/channel_correction.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace {

// The ten cubic monomials at (x, y), in coefficient order.
double evaluate(const float* c, double x, double y) {
    const double xx = x * x, yy = y * y;
    return c[0] + c[1] * x + c[2] * y + c[3] * xx + c[4] * yy + c[5] * x * y + c[6] * xx * x + c[7] * yy * y +
           c[8] * xx * y + c[9] * x * yy;
}

// Normalised coordinate of the centre of pixel i along an axis of n pixels.
double centre(uint64_t i, uint64_t n) {
    // For n = 4 the results are −0.75, −0.25, 0.25 and 0.75: symmetric about zero and short of ±1
    // at the borders.
    const double half = static_cast<double>(n) / 2.0;
    return (static_cast<double>(i) + 0.5 - half) / half;
}

// The unnamed second parameter just selects the overload, through T() at the call. Floats are not
// clamped, so negative values and values above 1 survive.
float toSample(double value, float) {
    return static_cast<float>(value);
}

// Clamped to 0..255 and truncated; written so that a NaN also lands on 0
// instead of reaching an undefined conversion.
unsigned char toSample(double value, unsigned char) {
    if (!(value > 0.0))
        return 0;
    if (value >= 255.0)
        return 255;
    return static_cast<unsigned char>(value);
}

// Needs a non-empty list, because front() is undefined on an empty one; both callers check this
// first.
template <class T>
void correctRow(const std::vector<ChannelCorrection>& corrections, image<T>& img, uint64_t j,
                double fullScale) {
    const int32_t channels = img.channels;
    const double y = centre(j, img.height);
    T* row = img.row(j);
    if (corrections.size() == static_cast<size_t>(channels)) {
        for (uint64_t i = 0; i < img.width; ++i) {
            const double x = centre(i, img.width);
            T* pixel = row + i * static_cast<uint64_t>(channels);
            for (int32_t k = 0; k < channels; ++k) {
                const ChannelCorrection& c = corrections[static_cast<size_t>(k)];
                const double gain = std::exp(-c.gainExponent(x, y));
                pixel[k] = toSample((pixel[k] - fullScale * c.offset(x, y)) * gain, T());
            }
        }
        return;
    }
    const ChannelCorrection& c = corrections.front();
    for (uint64_t i = 0; i < img.width; ++i) {
        const double x = centre(i, img.width);
        // Gain and bias depend on position alone here, so one evaluation serves all channels of
        // the pixel.
        const double gain = std::exp(-c.gainExponent(x, y));
        const double bias = fullScale * c.offset(x, y);
        T* pixel = row + i * static_cast<uint64_t>(channels);
        int32_t k = 0;
        // Whole blocks of four, then the rest: five channels take indices 0 to 3 here and index 4
        // in the loop below.
        for (; k + 4 <= channels; k += 4) {
            pixel[k] = toSample((pixel[k] - bias) * gain, T());
            pixel[k + 1] = toSample((pixel[k + 1] - bias) * gain, T());
            pixel[k + 2] = toSample((pixel[k + 2] - bias) * gain, T());
            pixel[k + 3] = toSample((pixel[k + 3] - bias) * gain, T());
        }
        for (; k < channels; ++k)
            pixel[k] = toSample((pixel[k] - bias) * gain, T());
    }
}

template <class T>
void correctSerial(const std::vector<ChannelCorrection>& corrections, image<T>& img, double fullScale) {
    if (corrections.empty() || img.channels <= 0)
        return;
    for (uint64_t j = 0; j < img.height; ++j)
        correctRow(corrections, img, j, fullScale);
}

}  // namespace

double ChannelCorrection::gainExponent(double x, double y) const {
    return evaluate(e, x, y);
}

double ChannelCorrection::offset(double x, double y) const {
    return evaluate(o, x, y);
}

void applyChannelCorrection(const std::vector<ChannelCorrection>& corrections, image<float>& img) {
    correctSerial(corrections, img, 1.0);
}

void applyChannelCorrection(const std::vector<ChannelCorrection>& corrections, image<unsigned char>& img) {
    correctSerial(corrections, img, 255.0);
}

void applyChannelCorrectionParallel(const std::vector<ChannelCorrection>& corrections, image<float>& img) {
    if (corrections.empty() || img.channels <= 0)
        return;
    // A signed counter, since early OpenMP accepts no unsigned loop variable.
    const int64_t height = static_cast<int64_t>(img.height);
#pragma omp parallel for schedule(static)
    for (int64_t j = 0; j < height; ++j)
        correctRow(corrections, img, static_cast<uint64_t>(j), 1.0);
}
