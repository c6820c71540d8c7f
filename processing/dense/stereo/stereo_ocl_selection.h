// Host launchers of the last device stages of a tile: the transposition of the cost volume to
// disparity-major rows and the winner selection with left-right test and sub-pixel refinement.
//
// Transposed volume: for tile row y and disparity index k a row of `pitch` 16-bit costs (tile
// columns rounded up to 32), cost of tile column x at ((y * D) + k) * pitch + x.
#pragma once

#include "processing/dense/ocl_engine/ocl_engine.h"

class OclTransposeKernel {
public:
    explicit OclTransposeKernel(OclEngine& engine) : engine_(engine) {}
    bool create(cl_program program);
    // Pixel-major source (rows of sourceRowBytes = 2 D) into disparity-major rows of
    // destinationRowBytes = 2 pitch. Both row sizes must be multiples of 64 bytes.
    bool run(cl_mem source, int sourceRowBytes, cl_mem destination, int destinationRowBytes, int tileColumns,
             int disparityCount, int tileRows);

private:
    OclEngine& engine_;
    OclKernel transpose_;
};

class OclWtaKernel {
public:
    explicit OclWtaKernel(OclEngine& engine) : engine_(engine) {}
    bool create(cl_program program);
    // Winner selection on the transposed volume (rows of dsiRowBytes = 2 pitch) of the tile at
    // tileColumn of a strip stripWidth wide. A pixel's disparity and confidence (its cost, lower
    // is better; tile columns x rows floats each) change only where the winner's cost is lower.
    bool run(cl_mem transposed, int dsiRowBytes, cl_mem disparities, cl_mem confidences, int tileColumn,
             int tileColumns, int tileRows, int stripWidth, int firstDisparity, int disparityCount);

    int lrCheck = 1;

private:
    OclEngine& engine_;
    OclKernel wta_;
};
