/*
 * Performs semi-global aggregation of a cost volume on the device, one direction after another.
 * run clears the accumulator, then for each direction has penalties fill the P2 map from the image
 * and paths start the kernel that follows the direction's paths over the tile, and finally copies
 * the accumulator over the volume. The P2 map and the path table are shared by all directions and
 * rewritten for each, so the two steps must stay paired and in this order. The path tables are
 * computed on the processor from sgmPathTable; the kernel depends on the disparity count and the
 * device's work group limits.
 */
#include "processing/dense/stereo/stereo_ocl_aggregation.h"

#include <algorithm>

#include "processing/dense/stereo/semi_global.h"

namespace {

constexpr int kZeroEntries = 16;
constexpr int kMaxBlocks = 32;  // AGGREGATE_MAX_BLOCKS of the kernels

// Works for any step above zero, not just powers of two: 100 with step 16 gives 115 / 16 * 16 =
// 112.
size_t roundUp(size_t value, size_t step) {
    return (value + step - 1) / step * step;
}

template <typename... Args>
bool setArgs(OclEngine& engine, OclKernel& kernel, const Args&... args) {
    // Arguments are numbered from 0 in the order given, and the fold stops at the first failure.
    // The size comes from the C++ type, so callers have to pass exactly the type the kernel
    // declares, hence their cl_int casts.
    cl_uint index = 0;
    return (engine.setArg(kernel, index++, sizeof(Args), &args) && ...);
}

// Start pixel (u, v), number of pixels inside the tile, and the two steps that alternate along the
// path; index 0 is the step taken first.
struct DevicePath {
    int u, v, di[2], dj[2], length;
};

// Every path of the direction across the tile, in border order.
std::vector<DevicePath> tilePaths(int direction, int cols, int rows) {
    // A direction alternates between two steps, and the parity of u * bi + v * bj tells which one
    // leaves a pixel. Take steps (1, 0) and (1, 1) with bi = 1, bj = 0 in a 5 x 5 tile: pixel (0,
    // 3) has parity 0, its incoming step (1, 1) would come from (-1, 2) outside, so a path starts
    // there and runs over (1, 3), (2, 4) and (3, 4), giving length 4.
    const int* t = sgmPathTable[direction];
    const int di0 = t[0], di1 = t[1], dj0 = t[2], dj1 = t[3], bi = t[4], bj = t[5];
    std::vector<std::pair<int, int>> border;
    // The four loops share out the corners, so a tile of at least 2 x 2 has each border pixel
    // listed once: 4 x 3 gives 3 + 3 + 2 + 2 = 10.
    for (int u = 0; u <= cols - 2; ++u)
        border.emplace_back(u, 0);
    for (int u = cols - 1; u >= 1; --u)
        border.emplace_back(u, rows - 1);
    for (int v = 0; v <= rows - 2; ++v)
        border.emplace_back(cols - 1, v);
    for (int v = rows - 1; v >= 1; --v)
        border.emplace_back(0, v);
    auto inside = [&](int u, int v) { return u >= 0 && u < cols && v >= 0 && v < rows; };
    std::vector<DevicePath> paths;
    for (const auto& [u, v] : border) {
        const int w = (u * bi + v * bj) & 1;
        const int inI = w ? di0 : di1, inJ = w ? dj0 : dj1;
        // A predecessor inside the tile means that another path already passes through this pixel;
        // starting here too would add its costs twice.
        if (inside(u - inI, v - inJ))
            continue;
        DevicePath path{u, v, {w ? di1 : di0, w ? di0 : di1}, {w ? dj1 : dj0, w ? dj0 : dj1}, 0};
        for (int i = u, j = v, s = 0; inside(i, j); ++s) {
            ++path.length;
            i += path.di[s & 1];
            j += path.dj[s & 1];
        }
        paths.push_back(path);
    }
    return paths;
}

}  // namespace

std::vector<cl_int> sgmDevicePaths(int direction, int cols, int rows) {
    // At most 2 * (cols + rows) - 4 paths of four values fill 8 * cols + 8 * rows - 16 entries, so
    // at least 64 zeros follow the last path. They read as paths of length 0.
    std::vector<cl_int> table(8 * size_t(cols) + 8 * size_t(rows) + 48, 0);
    size_t n = 0;
    for (const DevicePath& p : tilePaths(direction, cols, rows)) {
        table[n++] = p.v * cols + p.u;
        table[n++] = p.length;
        // Steps become offsets in pixel index: with 100 columns, step (-1, 1) is 99.
        table[n++] = p.di[0] + cols * p.dj[0];
        table[n++] = p.di[1] + cols * p.dj[1];
    }
    return table;
}

std::vector<cl_int> sgmDeviceBlockPaths(int direction, int cols, int rows) {
    // Six values per path leave at least 96 zeros at the end. No length is stored, which is why
    // the kernels using this table also get the tile size.
    std::vector<cl_int> table(12 * size_t(cols) + 12 * size_t(rows) + 72, 0);
    size_t n = 0;
    for (const DevicePath& p : tilePaths(direction, cols, rows)) {
        table[n++] = p.u;
        table[n++] = p.v;
        table[n++] = p.di[0];
        table[n++] = p.di[1];
        table[n++] = p.dj[0];
        table[n++] = p.dj[1];
    }
    return table;
}

bool OclAggregationKernels::create(cl_program program) {
    return engine_.createKernel(memzero_, program, "memzero") &&
           engine_.createKernel(smooth8u_, program, "smooth8u") &&
           engine_.createKernel(smooth32f_, program, "smooth32f") &&
           engine_.createKernel(aggregateB1_, program, "aggregate_b1") &&
           engine_.createKernel(aggregateBn_, program, "aggregate_bn") &&
           engine_.createKernel(aggregate64_, program, "aggregate64") &&
           engine_.createKernel(aggregate128_, program, "aggregate128") &&
           engine_.createKernel(aggregate192_, program, "aggregate192") &&
           engine_.createKernel(aggregate256_, program, "aggregate256");
}

bool OclAggregationKernels::clear(cl_mem buffer, size_t bytes) {
    // Counts 4-byte words, each covering two 16-bit costs. The disparity count is a multiple of
    // 32, so the division loses nothing.
    const cl_int size = cl_int(bytes / 4);
    if (!setArgs(engine_, memzero_, buffer, size))
        return false;
    const size_t local[1] = {256};
    // Work is capped at 128 groups of 256 items: 1000 words give 4 groups, while anything above
    // 32768 words leaves several words to each item.
    const size_t global[1] = {256 * std::min<size_t>((size_t(size) + 255) / 256, 128)};
    return engine_.run(memzero_, 1, nullptr, global, local);
}

bool OclAggregationKernels::penalties(int direction, cl_mem leftImage, cl_mem p2Map, int tileColumn,
                                      int tileRow, int tileColumns, int tileRows, int stripWidth,
                                      int channels, int bitsPerSample) {
    // Sample sizes other than 8 and 32 bits have no kernel and make the aggregation fail.
    OclKernel* kernel = bitsPerSample == 8 ? &smooth8u_ : bitsPerSample == 32 ? &smooth32f_ : nullptr;
    if (!kernel)
        return false;
    const int* t = sgmPathTable[direction];
    // Offset and step count samples, not pixels or bytes: three channels, strip width 2000 and a
    // tile at (10, 2) give 3 * (10 + 4000) = 12030 and a step of 6000.
    const cl_int imOffs = channels * (tileColumn + stripWidth * tileRow);
    const cl_int imStep = channels * stripWidth;
    if (!setArgs(engine_, *kernel, leftImage, p2Map, cl_int(tileColumns), cl_int(tileRows), cl_int(P1),
                 cl_int(P2), cl_int(t[0]), cl_int(t[1]), cl_int(t[2]), cl_int(t[3]), cl_int(t[4]),
                 cl_int(t[5]), imOffs, imStep, cl_int(channels)))
        return false;
    const size_t local[2] = {16, 16};
    // The global size has to be a multiple of the 16 x 16 group, so items can lie beyond the tile;
    // the kernel gets the true tile size as arguments.
    const size_t global[2] = {roundUp(size_t(tileColumns), 16), roundUp(size_t(tileRows), 16)};
    return engine_.run(*kernel, 2, nullptr, global, local);
}

bool OclAggregationKernels::paths(int direction, cl_mem volume, cl_mem accumulator, cl_mem p2Map,
                                  cl_mem pathTable, cl_mem blockPathTable, int tileColumns, int tileRows,
                                  int disparityCount) {
    uint64_t groupLimit = engine_.maxWorkGroupSize();
    uint64_t itemLimit0 = engine_.maxWorkItemSizes()[0];
    if (groupLimit == 0 || itemLimit0 == 0 || engine_.maxWorkItemSizes()[1] == 0)
        return false;
    // Zero means no extra cap; another value can only lower the device's limits.
    if (pathGroupLimit != 0) {
        groupLimit = std::min(groupLimit, pathGroupLimit);
        itemLimit0 = std::min(itemLimit0, pathGroupLimit);
    }
    const size_t D = size_t(disparityCount);
    // Splits the disparities into n blocks of h until one block fits a work group. For D = 256 and
    // a limit of 100, n = 2 gives 128, still too many, and n = 3 gives 86 rounded up to 96. The
    // blocks may cover more than D, here 288.
    size_t h = D, n = 1;
    while (h > groupLimit || h > itemLimit0) {
        ++n;
        h = roundUp((D + n - 1) / n, 32);
    }
    if (n > size_t(kMaxBlocks))
        return false;

    const std::vector<cl_int> table = sgmDevicePaths(direction, tileColumns, tileRows);
    // The table ends in zeros, so its size does not tell the number of paths.
    const size_t pathCount = tilePaths(direction, tileColumns, tileRows).size();
    const cl_int P1value = P1;
    // n == 1 means that at least 64 items fit in a group, which is also the total of the 32 x 2
    // group used here. Other counts, such as 96, take the general kernels below.
    if (n == 1 && (D == 64 || D == 128 || D == 192 || D == 256)) {
        OclKernel& kernel = D == 64    ? aggregate64_
                            : D == 128 ? aggregate128_
                            : D == 192 ? aggregate192_
                                       : aggregate256_;
        if (!engine_.writeBuffer(pathTable, true, 0, table.size() * sizeof(cl_int), table.data()) ||
            !setArgs(engine_, kernel, volume, accumulator, p2Map, pathTable, P1value))
            return false;
        const size_t local[2] = {32, 2};
        // An odd number of paths is rounded up to fill the last group; the zeros at the table's
        // end provide an entry for the extra item.
        const size_t global[2] = {32, roundUp(pathCount, 2)};
        return engine_.run(kernel, 2, nullptr, global, local);
    }
    const std::vector<cl_int> blocks = sgmDeviceBlockPaths(direction, tileColumns, tileRows);
    if (!engine_.writeBuffer(blockPathTable, true, 0, blocks.size() * sizeof(cl_int), blocks.data()))
        return false;
    OclKernel& kernel = n == 1 ? aggregateB1_ : aggregateBn_;
    // Argument 4 has a size but no value, which in OpenCL reserves local memory, here D costs of
    // two bytes.
    if (!setArgs(engine_, kernel, volume, accumulator, p2Map, blockPathTable) ||
        !engine_.setArg(kernel, 4, D * 2, nullptr) ||
        !engine_.setArg(kernel, 5, sizeof(cl_int), &tileColumns) ||
        !engine_.setArg(kernel, 6, sizeof(cl_int), &tileRows) ||
        !engine_.setArg(kernel, 7, sizeof(cl_int), &P1value))
        return false;
    // Only aggregate_bn has these two arguments, as it works through a path's blocks within one
    // group.
    if (n > 1) {
        const cl_int blockCount = cl_int(n);
        if (!engine_.setArg(kernel, 8, sizeof(cl_int), &disparityCount) ||
            !engine_.setArg(kernel, 9, sizeof(cl_int), &blockCount))
            return false;
    }
    // One group per path with one item per disparity of a block; a second local size of 1 needs no
    // rounding of the path count.
    const size_t local[2] = {h, 1};
    const size_t global[2] = {h, pathCount};
    return engine_.run(kernel, 2, nullptr, global, local);
}

bool OclAggregationKernels::run(cl_mem volume, cl_mem accumulator, cl_mem leftImage, cl_mem p2Map,
                                cl_mem pathTable, cl_mem blockPathTable, int tileColumn, int tileRow,
                                int tileColumns, int tileRows, int stripWidth, int /*stripRows*/,
                                int channels, int bitsPerSample, int disparityCount) {
    if (disparityCount % 32 != 0)
        return false;
    // Uses the unpadded column count, matching the path tables, whose pixel index is v * cols + u.
    const size_t bytes = size_t(tileColumns) * tileRows * disparityCount * 2;
    if (!clear(accumulator, bytes))
        return false;
    // Takes the first numPaths directions of the table, at most 16. With none, the cleared
    // accumulator still replaces the volume.
    for (int k = 0; k < std::clamp(numPaths, 0, 16); ++k)
        if (!penalties(k, leftImage, p2Map, tileColumn, tileRow, tileColumns, tileRows, stripWidth, channels,
                       bitsPerSample) ||
            !paths(k, volume, accumulator, p2Map, pathTable, blockPathTable, tileColumns, tileRows,
                   disparityCount))
            return false;
    // Every direction has to read the original costs, so the sums are collected apart and replace
    // the volume only at the end.
    return engine_.copyBuffer(accumulator, volume, 0, 0, bytes);
}
