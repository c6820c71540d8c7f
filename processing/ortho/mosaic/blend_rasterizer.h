#pragma once

// Folding one camera's colours into an orthomosaic tile's accumulator. Every tile pixel covered by
// a face the camera sees looks up the camera's colour at that ground point (through the camera's
// projection, interpolated across the face) and combines it with what earlier cameras left there,
// by the blending mode.
//
// Accumulator layout (float image of the tile's size, nb colour bands):
//   channel 0                  surface elevation of the tile (the elevation pass), read only here
//   1 .. nb                    Average: Σ w·colour; Min/Max: chosen colour; Disabled: w·colour of
//                              the heaviest camera; Mosaic: Σ w·reduced colour
//   nb + 1                     Average/Mosaic: Σ w; Min/Max: 1 once set; Disabled: best weight
//   nb + 2 .. 2nb + 1          Mosaic only: detail (full − reduced colour) of the heaviest camera
//   2nb + 2                    Mosaic only: weight of the heaviest camera
// nb is channels − 2, or (channels − 3) / 2 in mosaic mode. The caller creates the accumulator
// with every channel but 0 at zero.
//
// Cameras are folded one after another; a camera's faces are drawn in parallel row bands of the
// tile, each band drawing the faces that meet its rows in face-list order, so every pixel sees the
// same sequence of updates at any thread count and the result is bit-identical.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "camera/calibration.h"
#include "foundation/image.h"
#include "numerics/matrix.h"
#include "processing/ortho/mosaic/scan_conversion.h"
#include "processing/texture/blending_mode.h"

class UVMesh;

// The blending stage's own settings for one tile.
struct BlendSettings {
    int32_t mode = MosaicBlending;
    uint8_t fillHoles = 1;  // hidden ground points still count, with a weight of at most 1e-5
    int32_t level = 3;      // halvings of the coarse band in mosaic mode (taken modulo 32)
};

// One camera prepared for a tile. Exactly one of the colour images is set; the reduced copies
// exist in mosaic mode only. depth and weight have the camera's size; weight is −1 on the first and
// last row and column and where the mask excludes the pixel, so bilinear samples fade out there.
struct BlendCamera {
    std::unique_ptr<image<unsigned char>> mask;
    std::unique_ptr<image<float>> colorFloat;
    std::unique_ptr<image<float>> reducedFloat;
    std::unique_ptr<image<unsigned char>> colorByte;
    std::unique_ptr<image<unsigned char>> reducedByte;
    std::unique_ptr<image<float>> depth;
    std::unique_ptr<image<float>> weight;
    matrix4d transform;  // camera to model coordinates
    Calibration calibration;
    std::vector<uint32_t> faces;  // tile-mesh faces this camera draws
};

// Corner of a blended triangle: x, y in tile pixels (centres at integers), then the attributes
// lifted elevation, u, v (camera image position over the calibration's size) and depth.
using BlendVertex = mosaic::ScanVertex<4>;

// Handed unchanged to every pixel of one camera's faces.
struct BlendPixelContext {
    const BlendCamera* camera = nullptr;
    image<float>* accumulator = nullptr;
    uint8_t fillHoles = 0;
    float scale = 1.0f;  // mosaic mode: 1 / 2^level, full-resolution to reduced pixel positions
};

// Band capacities of the blending instances: the per-pixel sample buffers hold N floats on the
// stack, so each capacity refuses more bands than N.
constexpr int kBlendCapacities[] = {32, 64, 128, 256, 512, 1024};
// The smallest capacity not below bands; 0 above 1024.
int blendCapacityFor(int bands);

// Draws the camera's faces (its face list, in order) into the accumulator spanning the tile from
// corner (X0, Y0), where column 0 and row 0 begin, to (X1, Y1), both in the mesh's mapped
// coordinates. False only without mesh or accumulator. An accumulator of more bands than N, or a
// mode outside 0 .. 4, is left untouched; faces whose normalised box lies beyond the tile are
// skipped before set-up. heard, when given, runs on the calling thread between the bands of rows
// it draws (a band holds a few milliseconds of work; a camera over a large tile takes seconds on a
// loaded thread); what it throws passes out, the accumulator then partly drawn.
template <int N>
bool blendCameraFaces(const BlendSettings& settings, const UVMesh* mesh, image<float>* accumulator, double X0,
                      double Y0, double X1, double Y1, const BlendCamera& camera,
                      const std::function<void()>& heard = nullptr);

// blendCameraFaces of the capacity blendCapacityFor(bands) gives; false when there is none.
bool blendCameraFacesForBands(int bands, const BlendSettings& settings, const UVMesh* mesh,
                              image<float>* accumulator, double X0, double Y0, double X1, double Y1,
                              const BlendCamera& camera, const std::function<void()>& heard = nullptr);

// The per-pixel update of one mode and capacity at tile pixel (c, r) with the interpolated
// attributes (lifted elevation, u, v, depth); exposed for the tests of the pixel rule.
template <int Mode, int N>
void blendPixel(const BlendPixelContext& context, int64_t c, int64_t r, const double* attributes);
