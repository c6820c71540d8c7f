// Fixed development of a decoded camera raw mosaic into 8-bit sRGB rows: black level and white
// balance folded into one scaling, bilinear demosaic, camera-to-sRGB matrix and the sRGB curve.
#pragma once

#include <cstdint>
#include <vector>

// One camera model: Bayer pattern code (demosaic.h), black and white levels and the matrix mapping
// CIE XYZ to the camera's red, green and blue, row-major. The initial values are the defaults for
// models the table does not know.
struct RawCamera {
    int pattern = 0;
    int32_t black = 128;
    int32_t white = 4095;
    double matrix[9] = {0.6347, -0.0479, -0.0972, -0.8297, 1.5954, 0.2480, -0.1968, 0.2131, 0.7649};
};

// The table's parameters for a maker-note model ID, or the defaults when no row matches.
RawCamera rawCameraForModel(uint32_t modelId);

// Per cell position p (0..3) the span of raw values above black that maps to full scale: white
// minus black, narrowed by the white-balance gain of p's colour (level over the smallest level).
// Levels are red, first green, second green, blue. When any level is 0 the white balance is
// incomplete and is ignored. False, leaving `range` untouched, when white is not above black.
bool rawScaleRanges(const RawCamera& camera, const uint16_t levels[4], int32_t range[4]);

// A decoded sensor mosaic and its development state.
struct RawDevelopment {
    // Filled by the reader before prepareRawDevelopment.
    std::vector<unsigned short> mosaic;  // sensorWidth x sensorHeight samples, row-major
    int sensorWidth = 0;
    int sensorHeight = 0;
    int left = 0;  // active area: first column and row, then its size
    int top = 0;
    int outputWidth = 0;
    int outputHeight = 0;
    uint16_t whiteBalance[4] = {0, 0, 0, 0};  // red, first green, second green, blue; 0: none given
    RawCamera camera;

    // Set by prepareRawDevelopment.
    double colorMatrix[9] = {};             // camera RGB to linear sRGB, row-major
    std::vector<unsigned short> curve;      // 65536 entries
    std::vector<unsigned short> rowBuffer;  // one demosaiced sensor row
    bool prepared = false;
};

// Scales the mosaic in place (black level and white balance), computes the output colour matrix and
// builds the curve. False, changing nothing, when the mosaic does not hold sensorWidth x
// sensorHeight samples, the active area does not lie inside it, or white is not above black.
bool prepareRawDevelopment(RawDevelopment& development);

// The sRGB transfer curve over 16-bit values: 65536 entries, entry 0 is 0 and entry 65535 is 65535.
std::vector<unsigned short> buildOutputCurve();

// Writes outputWidth x 3 bytes (red, green, blue) of active-area row `row`. False when the
// development is not prepared or the row lies outside the active area.
bool developRawRow(RawDevelopment& development, int row, unsigned char* buffer);
