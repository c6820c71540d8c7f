// Host launchers of the device matching-cost kernels: census transform of a strip image, Hamming
// cost volume of a tile and the box filter of that volume. Each sets its kernel's arguments in
// order and launches it through the engine, which waits; any failing step gives false (the engine
// prints which call failed).
//
// Layouts: census descriptors are plane-major (word k of strip pixel (x, y) at k * width * rows +
// y * width + x); cost volumes are pixel-major 16-bit costs, (y * tile columns + x) * D + k for
// disparity first + k. Pixel (x, y) of the left image matches (x - disparity, y) of the right.
#pragma once

#include "processing/dense/ocl_engine/ocl_engine.h"

// The four census kernels, by channel count (1 or 3) and bits per sample (8 or 32).
class OclCensusKernels {
public:
    explicit OclCensusKernels(OclEngine& engine) : engine_(engine) {}
    bool create(cl_program program);
    // Descriptors of a width x rows image of interleaved samples with a censusSize^2 window
    // (odd); false for another channel or sample kind.
    bool run(cl_mem image, cl_mem descriptors, int width, int rows, int channels, int bitsPerSample,
             int censusSize);

private:
    OclEngine& engine_;
    OclKernel census8uC1_, census8uC3_, census32fC1_, census32fC3_;
};

class OclHammingKernel {
public:
    explicit OclHammingKernel(OclEngine& engine) : engine_(engine) {}
    bool create(cl_program program);
    // Costs of the tile at (tileColumn, tileRow) of the strip into volume, min(Hamming distance,
    // matchMax), matchMax where the match column leaves the strip. The disparity count must be a
    // multiple of 32 and the device must take work groups of 32.
    bool run(cl_mem leftDescriptors, cl_mem rightDescriptors, cl_mem volume, int tileColumn, int tileRow,
             int tileColumns, int tileRows, int stripWidth, int stripRows, int words);

    int firstDisparity = 0;
    int disparityCount = 0;
    int matchMax = 255;

private:
    OclEngine& engine_;
    OclKernel hamming_;
};

class OclBoxFilterKernel {
public:
    explicit OclBoxFilterKernel(OclEngine& engine) : engine_(engine) {}
    bool create(cl_program program);
    // Box sum of width x height costs (odd sides, borders repeated) over each disparity plane: x
    // pass from volumeA into volumeB, y pass back into volumeA. Each sum must stay below 65536,
    // since two costs share a 32-bit word; lines must be at least as long as the window.
    bool run(cl_mem volumeA, cl_mem volumeB, int tileColumns, int tileRows, int disparityCount);

    int width = 15;
    int height = 15;

private:
    bool pass(cl_mem source, cl_mem destination, int pitchX, int pitchY, int sizeX, int sizeY, int words,
              int radius);

    OclEngine& engine_;
    OclKernel boxFilter_;
};
