/*
 * Launches the census, Hamming and box filter kernels, which turn two strip images into a filtered
 * cost volume for a tile. Census descriptors of both images feed the Hamming kernel, whose volume
 * the box filter then smooths in two passes. Each launcher needs a successful create before run,
 * and reads its public settings at the time of the call. Global sizes are rounded up to whole work
 * groups, so the true sizes travel as kernel arguments.
 */
#include "processing/dense/stereo/stereo_ocl_costs.h"

namespace {

// For example, 83 with step 16 gives 98 / 16 = 6 groups, hence 96; exact multiples stay as they
// are.
size_t roundUp(size_t value, size_t step) {
    return (value + step - 1) / step * step;
}

// Sets the kernel's arguments in order; false at the first failure.
template <typename... Args>
bool setArgs(OclEngine& engine, OclKernel& kernel, const Args&... args) {
    // The fold runs left to right and stops at the first failure. The size comes from the C++
    // type, so each value must have the exact width of the kernel's parameter: a size_t in place
    // of a cl_int would be passed as a different size.
    cl_uint index = 0;
    return (engine.setArg(kernel, index++, sizeof(Args), &args) && ...);
}

}  // namespace

bool OclCensusKernels::create(cl_program program) {
    return engine_.createKernel(census8uC1_, program, "census8u_c1") &&
           engine_.createKernel(census8uC3_, program, "census8u_c3") &&
           engine_.createKernel(census32fC1_, program, "census32f_c1") &&
           engine_.createKernel(census32fC3_, program, "census32f_c3");
}

bool OclCensusKernels::run(cl_mem image, cl_mem descriptors, int width, int rows, int channels,
                           int bitsPerSample, int censusSize) {
    OclKernel* kernel = nullptr;
    if (channels == 1 && bitsPerSample == 8)
        kernel = &census8uC1_;
    else if (channels == 1 && bitsPerSample == 32)
        kernel = &census32fC1_;
    else if (channels == 3 && bitsPerSample == 8)
        kernel = &census8uC3_;
    else if (channels == 3 && bitsPerSample == 32)
        kernel = &census32fC3_;
    else
        return false;
    const cl_int radius = (censusSize - 1) / 2;
    // Counted in samples, not bytes.
    const cl_int srcStep = width * channels;
    // A 16 x 16 group needs its pixels plus a window radius on each side. For window 7 that is 22
    // x 22 pixels; with 3 float channels, 66 * 22 * 4 = 5808 bytes of local memory.
    const cl_int lstep = channels * (2 * radius + 16);
    const cl_int lheight = 2 * radius + 16;
    const cl_int wsize = censusSize;
    const cl_int w = width, h = rows;
    const size_t localBytes = size_t(lstep) * size_t(lheight) * size_t(bitsPerSample / 8);
    // Arguments 0 to 8 are values; argument 9 has a size but a null pointer, which is how OpenCL
    // reserves local memory for each group.
    if (!setArgs(engine_, *kernel, image, descriptors, srcStep, w, h, radius, lstep, lheight, wsize) ||
        !engine_.setArg(*kernel, 9, localBytes, nullptr))
        return false;
    const size_t local[2] = {16, 16};
    const size_t global[2] = {roundUp(size_t(width), 16), roundUp(size_t(rows), 16)};
    return engine_.run(*kernel, 2, nullptr, global, local);
}

bool OclHammingKernel::create(cl_program program) {
    return engine_.createKernel(hamming_, program, "hamming");
}

bool OclHammingKernel::run(cl_mem leftDescriptors, cl_mem rightDescriptors, cl_mem volume, int tileColumn,
                           int tileRow, int tileColumns, int tileRows, int stripWidth, int stripRows,
                           int words) {
    if (disparityCount % 32 != 0 || engine_.maxWorkGroupSize() < 32)
        return false;
    size_t c = 4;
    // Shrinks the 32 x c x c group until it fits: a limit of 512 keeps c = 4, 256 gives c = 2 (128
    // items), and anything below 128 gives c = 1, which the check above guarantees to fit.
    while (c > 1 && 32 * c * c > engine_.maxWorkGroupSize())
        c /= 2;
    const cl_int args[] = {tileColumn, tileRow, tileColumns,    tileRows,       stripWidth,
                           stripRows,  words,   firstDisparity, disparityCount, matchMax};
    if (!setArgs(engine_, hamming_, leftDescriptors, rightDescriptors, volume))
        return false;
    for (cl_uint i = 0; i < 10; ++i)
        if (!engine_.setArg(hamming_, 3 + i, sizeof(cl_int), &args[i]))
            return false;
    const size_t local[3] = {32, c, c};
    const size_t global[3] = {32, roundUp(size_t(tileColumns), c), roundUp(size_t(tileRows), c)};
    return engine_.run(hamming_, 3, nullptr, global, local);
}

bool OclBoxFilterKernel::create(cl_program program) {
    return engine_.createKernel(boxFilter_, program, "boxFilter");
}

// Filters along X, whatever image axis that is: the pitches are distances in 32-bit words between
// neighbours on a line and between lines.
bool OclBoxFilterKernel::pass(cl_mem source, cl_mem destination, int pitchX, int pitchY, int sizeX, int sizeY,
                              int words, int radius) {
    if (!setArgs(engine_, boxFilter_, source, destination, cl_int(pitchX), cl_int(pitchY), cl_int(sizeX),
                 cl_int(sizeY), cl_int(words), cl_int(radius)))
        return false;
    const size_t local[2] = {32, 4};
    const size_t global[2] = {roundUp(size_t(words), 32), roundUp(size_t(sizeY), 4)};
    return engine_.run(boxFilter_, 2, nullptr, global, local);
}

bool OclBoxFilterKernel::run(cl_mem volumeA, cl_mem volumeB, int tileColumns, int tileRows,
                             int disparityCount) {
    const int words = disparityCount / 2;
    // The second pass swaps pitches and sizes, so the same kernel runs down the columns and the
    // result lands back in volumeA. With 37 columns and D = 32, words is 16 and the pitches are 16
    // and 592, then 592 and 16.
    return pass(volumeA, volumeB, words, tileColumns * words, tileColumns, tileRows, words,
                (width - 1) / 2) &&
           pass(volumeB, volumeA, tileColumns * words, words, tileRows, tileColumns, words, (height - 1) / 2);
}
