/*
 * Launches two OpenCL kernels over two-dimensional ranges in groups of 16 x 16 items. Each class
 * first creates its kernel from a built program; run then passes buffers, steps and sizes in the
 * kernel's parameter order and returns false when an argument is refused.
 */
#include "processing/dense/stereo/stereo_ocl_selection.h"

namespace {

size_t roundUp(size_t value, size_t step) {
    return (value + step - 1) / step * step;
}

template <typename... Args>
bool setArgs(OclEngine& engine, OclKernel& kernel, const Args&... args) {
    cl_uint index = 0;
    // The fold sets the arguments left to right and stops at the first failure.
    return (engine.setArg(kernel, index++, sizeof(Args), &args) && ...);
}

}  // namespace

bool OclTransposeKernel::create(cl_program program) {
    return engine_.createKernel(transpose_, program, "transpose");
}

bool OclTransposeKernel::run(cl_mem source, int sourceRowBytes, cl_mem destination, int destinationRowBytes,
                             int tileColumns, int disparityCount, int tileRows) {
    // A source row of 2 D bytes makes D a multiple of 32: D = 48 gives 96 bytes and is refused.
    if (sourceRowBytes % 64 != 0 || destinationRowBytes % 64 != 0)
        return false;
    const cl_int step0 = sourceRowBytes / 4, step1 = destinationRowBytes / 4;
    const cl_int width = tileColumns, height = disparityCount, slices = tileRows;
    if (!setArgs(engine_, transpose_, source, step0, destination, step1, width, height, slices))
        return false;
    const size_t local[2] = {16, 16};
    // One group per started block of 32 x 32 costs: 77 columns give 3 groups, 48 items.
    const size_t global[2] = {16 * ((size_t(tileColumns) + 31) / 32),
                              16 * ((size_t(disparityCount) + 31) / 32)};
    return engine_.run(transpose_, 2, nullptr, global, local);
}

bool OclWtaKernel::create(cl_program program) {
    return engine_.createKernel(wta_, program, "wta");
}

bool OclWtaKernel::run(cl_mem transposed, int dsiRowBytes, cl_mem disparities, cl_mem confidences,
                       int tileColumn, int tileColumns, int tileRows, int stripWidth, int firstDisparity,
                       int disparityCount) {
    // Counted in 16-bit costs, whereas the transposition takes its steps in 4-byte units.
    const cl_int dsiStep = dsiRowBytes / 2;
    if (!setArgs(engine_, wta_, transposed, dsiStep, disparities, confidences, cl_int(tileColumns),
                 cl_int(tileRows), cl_int(tileColumn), cl_int(stripWidth), cl_int(firstDisparity),
                 cl_int(disparityCount), cl_int(lrCheck)))
        return false;
    const size_t local[2] = {16, 16};
    // Whole groups only: 77 columns become 80 items, and the true sizes go along as arguments.
    const size_t global[2] = {roundUp(size_t(tileColumns), 16), roundUp(size_t(tileRows), 16)};
    return engine_.run(wta_, 2, nullptr, global, local);
}
