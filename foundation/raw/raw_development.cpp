/*
 * Turns a sensor mosaic into 8-bit sRGB in two stages: one pass over the entire mosaic, then one
 * output row per call. A lookup by model ID supplies pattern, black, white and colour matrix; the
 * first stage uses them to scale the samples in place, derive the camera-to-sRGB matrix and build
 * the transfer curve, all kept in RawDevelopment. The second stage demosaics a full sensor row
 * into the shared row buffer, cuts out the active columns and sends each pixel through matrix,
 * clamp and curve. It refuses to run until the first stage has succeeded, and the first stage must
 * run once per mosaic because it overwrites its own input.
 */
#include "foundation/raw/raw_development.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "foundation/raw/demosaic.h"

namespace {

// One table row, copied into a RawCamera on a match. The matrix has to keep the type and length of
// RawCamera::matrix, since it is copied as raw bytes. White has to lie above black, or
// rawScaleRanges refuses the camera.
struct CameraRow {
    uint32_t modelId;
    int pattern;
    int32_t black;
    int32_t white;
    double matrix[9];
};

// XYZ-to-camera matrices by maker-note model ID.
const CameraRow kCameras[] = {
    {0x02230000, 0, 128, 4095, {0.8796, -0.3770, 0.0311, -0.4148, 1.1362, 0.3197, -0.0598, 0.0982, 0.5880}},
    {0x02460000, 0, 128, 4095, {0.7860, -0.1783, 0.0256, -0.3961, 1.0537, 0.3978, 0.0062, 0.0771, 0.4698}},
    {0x02490000, 3, 128, 4095, {1.3591, -0.6592, 0.0324, -0.3440, 1.0533, 0.3374, -0.0169, 0.1008, 0.5612}},
    {0x02700000, 0, 128, 4095, {1.9754, -1.3549, 0.0792, 0.0164, 0.8013, 0.2216, 0.0314, 0.0224, 0.5145}},
    {0x02720000, 0, 128, 4095, {2.0380, -1.4279, 0.0975, 0.0145, 0.7942, 0.2325, 0.0374, 0.0172, 0.5441}},
    {0x02920000, 0, 128, 4000, {1.4105, -0.7096, -0.0274, -0.1073, 0.9014, 0.2450, 0.0050, 0.0536, 0.5097}},
    {0x02950000, 0, 128, 4000, {1.5419, -0.8268, -0.0232, -0.0656, 0.8621, 0.2437, 0.0163, 0.0404, 0.5172}},
    {0x03080000, 0, 512, 16000, {0.8138, -0.2281, -0.0659, -0.3453, 1.1006, 0.2816, -0.0297, 0.1118, 0.6471}},
    {0x03110000, 3, 128, 4000, {0.9118, -0.3882, -0.0248, -0.2564, 0.9818, 0.3218, 0.0349, 0.0317, 0.4547}},
    {0x03330000, 3, 128, 4000, {0.8204, -0.3475, 0.0326, -0.2919, 0.9461, 0.4065, 0.0159, 0.0225, 0.4291}},
    {0x03340000, 0, 128, 4000, {1.3587, -0.6819, 0.0600, -0.1159, 0.8550, 0.3112, 0.0241, 0.0672, 0.5343}},
    {0x03360000, 3, 128, 4000, {0.9063, -0.4110, 0.0240, -0.2713, 0.9326, 0.3987, 0.0140, 0.0247, 0.4262}},
    {0x03540000, 0, 128, 4000, {0.9249, -0.4361, 0.0549, -0.2474, 0.9924, 0.2983, -0.0142, 0.0935, 0.6104}},
    {0x03550000, 0, 127, 4000, {1.0392, -0.5112, 0.0132, -0.2477, 1.0648, 0.2109, -0.0488, 0.1587, 0.5753}},
    {0x03640000, 0, 513, 16000, {0.8138, -0.2281, -0.0659, -0.3453, 1.1006, 0.2816, -0.0297, 0.1118, 0.6471}},
    {0x03750000, 0, 128, 4000, {1.5686, -0.8326, -0.0246, -0.1888, 1.0463, 0.1645, 0.0286, 0.0708, 0.6145}},
    {0x03780000, 0, 512, 4000, {1.1125, -0.5937, 0.0355, -0.2979, 1.0926, 0.2360, -0.0116, 0.0835, 0.6064}},
    {0x80000169,
     0,
     1024,
     15100,
     {0.7064, -0.1449, -0.0503, -0.6904, 1.4333, 0.2817, -0.0821, 0.1090, 0.7409}},
    {0x80000174, 0, 128, 3700, {0.7180, -0.1623, -0.0246, -0.6794, 1.4095, 0.2977, -0.0978, 0.1328, 0.8537}},
    {0x80000175, 0, 128, 4095, {0.7565, -0.1680, -0.0264, -0.6543, 1.3838, 0.2995, -0.0965, 0.1349, 0.7631}},
    {0x80000176,
     0,
     1024,
     16000,
     {0.6695, -0.1429, -0.0292, -0.5762, 1.2807, 0.3334, -0.1021, 0.1790, 0.7442}},
    {0x80000188, 3, 128, 3700, {0.7565, -0.1791, -0.0272, -0.6727, 1.4067, 0.2934, -0.0820, 0.1093, 0.7688}},
    {0x80000189, 0, 256, 4095, {0.6159, -0.0945, -0.0745, -0.6846, 1.3563, 0.3684, -0.0802, 0.1086, 0.7555}},
    {0x80000190,
     0,
     1024,
     16100,
     {0.7104, -0.1999, -0.0207, -0.6030, 1.3278, 0.3074, -0.1018, 0.1618, 0.7410}},
    {0x80000213, 0, 128, 3650, {0.7284, -0.1569, -0.0425, -0.6726, 1.4015, 0.2993, -0.0926, 0.1258, 0.7774}},
    {0x80000215,
     0,
     1024,
     15100,
     {0.6704, -0.1154, -0.0457, -0.6783, 1.4191, 0.2848, -0.0853, 0.1160, 0.7490}},
    {0x80000218,
     3,
     1024,
     15600,
     {0.5309, -0.0229, -0.0336, -0.6241, 1.3265, 0.3337, -0.0817, 0.1215, 0.6664}},
    {0x80000232, 0, 128, 3700, {0.7218, -0.1590, -0.0328, -0.6635, 1.3904, 0.3024, -0.0901, 0.1205, 0.8114}},
    {0x80000234, 0, 128, 4071, {0.7162, -0.1339, -0.0465, -0.6462, 1.3801, 0.2944, -0.0838, 0.1147, 0.7184}},
    {0x80000236, 0, 256, 4058, {0.7622, -0.2223, -0.0640, -0.6442, 1.3441, 0.3359, -0.0678, 0.0955, 0.7621}},
    {0x80000250, 3, 2047, 13600, {1.1620, -0.6350, 0.0005, -0.2558, 1.0146, 0.2813, 0.0024, 0.0858, 0.6926}},
    {0x80000252,
     0,
     1024,
     13200,
     {0.5660, -0.0436, -0.0088, -0.5034, 1.2093, 0.3347, -0.0926, 0.2289, 0.6588}},
    {0x80000254, 0, 256, 3600, {0.7599, -0.2193, -0.0387, -0.6082, 1.2908, 0.3584, -0.0679, 0.0963, 0.7357}},
    {0x80000261,
     3,
     1026,
     15500,
     {0.5852, -0.0578, -0.0041, -0.4691, 1.1696, 0.3427, -0.0886, 0.2323, 0.6879}},
    {0x80000269,
     0,
     2048,
     15100,
     {0.7151, -0.1143, -0.0790, -0.3998, 1.1400, 0.2975, -0.0477, 0.1398, 0.7690}},
    {0x80000270,
     3,
     2048,
     15000,
     {0.7755, -0.2449, -0.0349, -0.3106, 1.0222, 0.3362, -0.0156, 0.0986, 0.6409}},
    {0x80000281, 3, 2048, 15100, {0.9966, -0.4682, -0.0136, -0.2800, 1.0398, 0.2790, 0.0065, 0.0935, 0.6430}},
    {0x80000285,
     0,
     2048,
     15000,
     {0.7234, -0.1413, -0.0600, -0.3631, 1.1150, 0.2850, -0.0382, 0.1335, 0.6437}},
    {0x80000286,
     3,
     2048,
     13926,
     {0.7164, -0.1916, -0.0431, -0.3361, 1.0600, 0.3200, -0.0272, 0.1058, 0.6442}},
    {0x80000287,
     3,
     2048,
     12279,
     {0.7428, -0.1897, -0.0491, -0.3505, 1.0963, 0.2929, -0.0337, 0.1242, 0.6413}},
    {0x80000288,
     0,
     2046,
     15000,
     {0.6873, -0.1696, -0.0529, -0.3659, 1.0795, 0.3313, -0.0362, 0.1165, 0.7234}},
    {0x80000289,
     0,
     2047,
     13400,
     {0.7795, -0.2196, -0.0251, -0.3391, 1.0273, 0.3632, -0.0373, 0.1283, 0.6613}},
    {0x80000301,
     0,
     2047,
     12277,
     {0.6985, -0.1611, -0.0397, -0.3596, 1.0749, 0.3295, -0.0349, 0.1136, 0.6512}},
    {0x80000302,
     0,
     2047,
     15000,
     {0.7546, -0.1435, -0.0929, -0.3846, 1.1488, 0.2692, -0.0332, 0.1209, 0.6370}},
    {0x80000325,
     0,
     2049,
     15000,
     {0.7546, -0.1435, -0.0929, -0.3846, 1.1488, 0.2692, -0.0332, 0.1209, 0.6370}},
    {0x80000326,
     0,
     2048,
     15000,
     {0.6985, -0.1611, -0.0397, -0.3596, 1.0749, 0.3295, -0.0349, 0.1136, 0.6512}},
    {0x80000327,
     3,
     2048,
     15000,
     {0.7164, -0.1916, -0.0431, -0.3361, 1.0600, 0.3200, -0.0272, 0.1058, 0.6442}},
    {0x80000331,
     0,
     2048,
     15000,
     {0.6985, -0.1611, -0.0397, -0.3596, 1.0749, 0.3295, -0.0349, 0.1136, 0.6512}},
    {0x80000346,
     0,
     2047,
     12277,
     {0.6985, -0.1611, -0.0397, -0.3596, 1.0749, 0.3295, -0.0349, 0.1136, 0.6512}},
    {0x80000355,
     0,
     2048,
     11222,
     {0.9599, -0.3684, -0.0398, -0.3364, 1.1398, 0.2237, -0.0709, 0.1722, 0.6487}},
};

// Index into the four white-balance levels (red, first green, second green, blue) per cell
// position, by pattern code.
constexpr int kLevelIndex[4][4] = {{0, 1, 2, 3}, {1, 0, 3, 2}, {3, 2, 1, 0}, {2, 3, 0, 1}};

// Folds codes 0 to 7 onto the four rows of kLevelIndex by their low two bits, so 7 reads row 3 and
// 4 reads row 0. Other values, such as -1 or 8, fall back to row 0, which keeps the table index in
// bounds.
int normalisedPattern(int pattern) {
    return pattern >= 0 && pattern <= 7 ? pattern & 3 : 0;
}

// Linear sRGB to CIE XYZ, row-major.
constexpr double kSrgbToXyz[9] = {0.412453, 0.357580, 0.180423, 0.212671, 0.715160,
                                  0.072169, 0.019334, 0.119193, 0.950227};

// Row-major product a times b. The result is written while a and b are still being read, so out
// must not overlap either of them.
void multiply3x3(const double* a, const double* b, double* out) {
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            out[3 * r + c] = a[3 * r] * b[c] + a[3 * r + 1] * b[3 + c] + a[3 * r + 2] * b[6 + c];
        }
    }
}

// Adjugate over determinant; a determinant of exactly 0 gives the zero matrix.
void invert3x3(const double* m, double* out) {
    // Cofactors of the first row: they give the determinant by expansion and reappear as the first
    // column of the result (out[0], out[3], out[6]), because the adjugate is the transposed
    // cofactor matrix. m is read until the last assignment, so out must be a different array.
    const double c00 = m[4] * m[8] - m[5] * m[7];
    const double c01 = m[5] * m[6] - m[3] * m[8];
    const double c02 = m[3] * m[7] - m[4] * m[6];
    const double det = m[0] * c00 + m[1] * c01 + m[2] * c02;
    const double f = det == 0 ? 0.0 : 1.0 / det;
    out[0] = c00 * f;
    out[1] = (m[2] * m[7] - m[1] * m[8]) * f;
    out[2] = (m[1] * m[5] - m[2] * m[4]) * f;
    out[3] = c01 * f;
    out[4] = (m[0] * m[8] - m[2] * m[6]) * f;
    out[5] = (m[2] * m[3] - m[0] * m[5]) * f;
    out[6] = c02 * f;
    out[7] = (m[1] * m[6] - m[0] * m[7]) * f;
    out[8] = (m[0] * m[4] - m[1] * m[3]) * f;
}

// Camera RGB to linear sRGB: invert the camera's sRGB-to-camera matrix with rows normalised, so
// that white maps to white.
void outputColorMatrix(const double* cameraMatrix, double* out) {
    double c[9];
    multiply3x3(cameraMatrix, kSrgbToXyz, c);
    for (int r = 0; r < 3; ++r) {
        // A row's sum is that camera channel's response to sRGB white (1, 1, 1). Dividing by it
        // makes each channel answer 1 to white, so the inverse sends equal camera values to equal
        // sRGB values and balanced greys stay neutral.
        const double sum = c[3 * r] + c[3 * r + 1] + c[3 * r + 2];
        for (int k = 0; k < 3; ++k) {
            c[3 * r + k] /= sum;
        }
    }
    invert3x3(c, out);
}

// Clamped to 0..65535 before the conversion to integer, so no out-of-range or NaN value is ever
// converted; for finite values this equals truncation followed by clamping.
int toCurveIndex(double v) {
    // Negated rather than written as v <= 0, because every comparison with NaN is false and NaN
    // has to end up here too.
    if (!(v > 0)) {
        return 0;
    }
    if (v >= 65535) {
        return 65535;
    }
    return static_cast<int>(v);
}

}  // namespace

RawCamera rawCameraForModel(uint32_t modelId) {
    RawCamera camera;
    // There is no early exit, so if an ID were listed twice the later row would win.
    for (const CameraRow& row : kCameras) {
        if (row.modelId == modelId) {
            camera.pattern = row.pattern;
            camera.black = row.black;
            camera.white = row.white;
            std::memcpy(camera.matrix, row.matrix, sizeof(camera.matrix));
        }
    }
    return camera;
}

bool rawScaleRanges(const RawCamera& camera, const uint16_t levels[4], int32_t range[4]) {
    // Widened before subtracting: a large white with a negative black would overflow 32 bits.
    const int64_t full = static_cast<int64_t>(camera.white) - camera.black;
    if (full <= 0 || full > INT32_MAX) {
        return false;
    }
    uint16_t smallest = levels[0];
    for (int i = 1; i < 4; ++i) {
        smallest = levels[i] < smallest ? levels[i] : smallest;
    }
    const int pattern = normalisedPattern(camera.pattern);
    for (int p = 0; p < 4; ++p) {
        // Picks the level of the colour at cell position p. With pattern 3 (G B / R G), position 2
        // reads levels[0], the red one.
        const uint16_t level = levels[kLevelIndex[pattern][p]];
        int64_t r = full;
        // A zero smallest level means the balance is incomplete: it would zero the other ranges.
        if (smallest != 0) {
            // With 128/4095 and levels 2000, 1000, 1000, 1500 the full span is 3967: red gets 3967
            // * 1000 / 2000 = 1983 and blue 2644, while the greens keep 3967. The divisor cannot
            // be 0 here, as no level is below the smallest, and the product fits easily in 64
            // bits.
            r = full * smallest / level;
        }
        // A very large gain could truncate a range to 0; one raw step is the narrowest span.
        range[p] = static_cast<int32_t>(r < 1 ? 1 : r);
    }
    return true;
}

std::vector<unsigned short> buildOutputCurve() {
    std::vector<unsigned short> curve(65536);
    for (int i = 0; i < 65536; ++i) {
        unsigned short entry = 65535;
        const double x = i / 65535.0;
        // False only for the last index, which keeps the preset 65535 instead of depending on how
        // pow rounds at 1.
        if (x < 1) {
            // The linear toe covers indices up to 199 (0.00304 * 65535 is about 199.2); the power
            // segment takes over from 200.
            const double y = x <= 0.00304 ? 12.92 * x : 1.055 * std::pow(x, 1 / 2.4) - 0.055;
            entry = static_cast<unsigned short>(y * 65535);
        }
        curve[i] = entry;
    }
    return curve;
}

bool prepareRawDevelopment(RawDevelopment& d) {
    if (d.sensorWidth <= 0 || d.sensorHeight <= 0 ||
        d.mosaic.size() != static_cast<size_t>(d.sensorWidth) * static_cast<size_t>(d.sensorHeight)) {
        return false;
    }
    // Compares against the space left of the origin instead of adding left and outputWidth, so
    // huge sizes cannot overflow. The sign tests come first and keep the subtractions in range.
    if (d.left < 0 || d.top < 0 || d.outputWidth <= 0 || d.outputHeight <= 0 ||
        d.outputWidth > d.sensorWidth - d.left || d.outputHeight > d.sensorHeight - d.top) {
        return false;
    }
    // The last check that can fail comes before the first write to the mosaic, so a refusal leaves
    // the samples as they were.
    int32_t range[4];
    if (!rawScaleRanges(d.camera, d.whiteBalance, range)) {
        return false;
    }
    uint32_t scale[4];
    for (int p = 0; p < 4; ++p) {
        // Fixed-point factor with 16 fraction bits. Because it is rounded down, factor times range
        // never exceeds 0xFFFFFFFF, so the product below fits in 32 bits. A range is at least 1,
        // which rules out division by zero.
        scale[p] = 0xFFFFFFFFu / static_cast<uint32_t>(range[p]);
    }

    // Black level and white balance in one integer multiply per sample: each colour reaches 65535
    // where it reaches white over its gain.
    const int32_t black = d.camera.black;
    const size_t width = static_cast<size_t>(d.sensorWidth);
    for (size_t y = 0; y < static_cast<size_t>(d.sensorHeight); ++y) {
        unsigned short* row = d.mosaic.data() + y * width;
        for (size_t x = 0; x < width; ++x) {
            // Cell position from sensor coordinates, not active-area ones, so an odd left or top
            // does not swap the colours.
            const int p = static_cast<int>(2 * (y & 1) + (x & 1));
            int64_t v = static_cast<int64_t>(row[x]) - black;
            // The upper clamp is what keeps the multiply from wrapping; the lower one stops
            // samples below black from turning into huge unsigned values.
            v = v < 0 ? 0 : (v > range[p] ? range[p] : v);
            // For range 1983 the factor is 2165893: a sample 1983 above black gives 65535, one 991
            // above black gives 32751.
            row[x] = static_cast<unsigned short>((scale[p] * static_cast<uint32_t>(v)) >> 16);
        }
    }

    outputColorMatrix(d.camera.matrix, d.colorMatrix);
    d.curve = buildOutputCurve();
    // Three values for each sensor column, not just the active ones, because whole sensor rows are
    // demosaiced.
    d.rowBuffer.assign(width * 3, 0);
    d.prepared = true;
    return true;
}

// The buffer must have room for outputWidth * 3 bytes. Each call overwrites d.rowBuffer, so calls
// on the same development must not run at the same time.
bool developRawRow(RawDevelopment& d, int row, unsigned char* buffer) {
    if (!d.prepared || !buffer || row < 0 || row >= d.outputHeight) {
        return false;
    }
    // Works on the full mosaic with a sensor row number, so the colour phase follows the sensor
    // and pixels at the edge of the active area can still draw on neighbours outside it.
    demosaicBayerRow(d.mosaic.data(), d.sensorWidth, d.sensorHeight, d.camera.pattern, d.rowBuffer.data(),
                     d.top + row);
    const double* m = d.colorMatrix;
    const unsigned short* in = d.rowBuffer.data() + 3 * static_cast<size_t>(d.left);
    for (int x = 0; x < d.outputWidth; ++x, in += 3, buffer += 3) {
        const double c0 = in[0];
        const double c1 = in[1];
        const double c2 = in[2];
        for (int k = 0; k < 3; ++k) {
            // Saturated or out-of-gamut colours can fall below 0 or above 65535 after the matrix;
            // the clamp keeps the index within the 65536 curve entries.
            const int v = toCurveIndex(m[3 * k] * c0 + m[3 * k + 1] * c1 + m[3 * k + 2] * c2);
            // Keeps the high byte, so curve values from 65280 up become 255.
            buffer[k] = static_cast<unsigned char>(d.curve[v] >> 8);
        }
    }
    return true;
}
