// Semi-global aggregation of a tile's cost volume on the device (Hirschmüller, "Stereo Processing
// by Semiglobal Matching and Mutual Information", PAMI 2008), over the first numPaths directions
// of sgmPathTable, giving the processor optimiser's path sums.
#pragma once

#include <cstdint>
#include <vector>

#include "processing/dense/ocl_engine/ocl_engine.h"

// The paths of direction `direction` (a row of sgmPathTable) across a cols x rows tile, four
// integers each: start offset (row * cols + column), length, first and second step offset (di +
// cols * dj); then 16 zero entries. Paths start at the border pixels whose predecessor lies
// outside the tile, walked top row, bottom row (right to left), right column, left column
// (bottom to top). The vector holds 8 * cols + 8 * rows + 48 integers.
std::vector<cl_int> sgmDevicePaths(int direction, int cols, int rows);

// The same paths as six integers each: start column, start row, first and second column step,
// first and second row step; then 16 zero entries. Holds 12 * cols + 12 * rows + 72 integers.
std::vector<cl_int> sgmDeviceBlockPaths(int direction, int cols, int rows);

// Bytes of the two path tables of a tile.
inline size_t sgmPathTableBytes(int cols, int rows) {
    return (8 * size_t(cols) + 8 * size_t(rows) + 64) * 4;
}
inline size_t sgmBlockPathTableBytes(int cols, int rows) {
    return (12 * size_t(cols) + 12 * size_t(rows) + 72) * 4;
}

class OclAggregationKernels {
public:
    explicit OclAggregationKernels(OclEngine& engine) : engine_(engine) {}
    bool create(cl_program program);

    // Aggregates volume (tile columns x rows x D costs, D a multiple of 32) in place, with
    // accumulator as scratch of the same size, the strip's left image (interleaved, 8 or 32 bits
    // per sample) for the penalties, p2Map (tile pixels x 4 bytes) and the two path tables.
    // False at the first failing step.
    bool run(cl_mem volume, cl_mem accumulator, cl_mem leftImage, cl_mem p2Map, cl_mem pathTable,
             cl_mem blockPathTable, int tileColumn, int tileRow, int tileColumns, int tileRows,
             int stripWidth, int stripRows, int channels, int bitsPerSample, int disparityCount);

    int P1 = 40;
    int P2 = 200;
    int numPaths = 16;
    // Largest work group the path kernels may use, below the device's limits when non-zero; lets
    // tests take the block geometry of smaller devices.
    uint64_t pathGroupLimit = 0;

private:
    bool clear(cl_mem buffer, size_t bytes);
    bool penalties(int direction, cl_mem leftImage, cl_mem p2Map, int tileColumn, int tileRow,
                   int tileColumns, int tileRows, int stripWidth, int channels, int bitsPerSample);
    bool paths(int direction, cl_mem volume, cl_mem accumulator, cl_mem p2Map, cl_mem pathTable,
               cl_mem blockPathTable, int tileColumns, int tileRows, int disparityCount);

    OclEngine& engine_;
    OclKernel memzero_, smooth8u_, smooth32f_, aggregateB1_, aggregateBn_;
    OclKernel aggregate64_, aggregate128_, aggregate192_, aggregate256_;
};
