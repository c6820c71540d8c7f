#pragma once

#include <cstddef>

// Separable filtering of single-precision images. Filters are correlations
// (tap c + i multiplies the sample at offset +i, c = (length - 1) / 2) and
// samples beyond the image edge repeat the nearest edge sample. Pixels of
// several channels are interleaved; row steps count floats, not bytes.

// Kernel symmetry classes of kernelSymmetry().
enum KernelSymmetry : int {
    kKernelGeneral = 0,
    kKernelSymmetric = 1,      // k[c + i] == k[c - i]
    kKernelAntisymmetric = 2,  // k[c + i] == -k[c - i]; the centre tap is free
};

// The class of a kernel of odd length, by exact float comparison (a NaN makes
// it general). A kernel of length 1 is symmetric.
int kernelSymmetry(const float* kernel, int length);

// Filters the rows with kx (length nx), then the columns with ky (length ny),
// on the OpenMP threads (small images, under about 2^17 multiply-adds per
// thread, on fewer threads or the calling thread alone). The destination may
// be the source. useSse selects the single-precision column kernels for the
// vertical pass (the SSE kernels, their AVX2 twins where the processor has AVX2
// and plain twins below SSE, all with the same bits), otherwise the
// double-precision scalar ones: the choice must not hang on the processor.
// Returns false, writing nothing, when a kernel length is not a positive odd
// number or the working memory cannot be allocated. The working memory (a few
// rows per thread, the whole intermediate image in place) stays with the
// calling thread for the next call.
bool convolveSeparable(const float* src, std::ptrdiff_t srcStep, float* dst, std::ptrdiff_t dstStep,
                       int width, int height, int channels, const float* kx, int nx, const float* ky, int ny,
                       bool useSse);

// The same result, computed on the calling thread.
bool convolveSeparableSerial(const float* src, std::ptrdiff_t srcStep, float* dst, std::ptrdiff_t dstStep,
                             int width, int height, int channels, const float* kx, int nx, const float* ky,
                             int ny, bool useSse);

// Row kernels: one row of width pixels, single-precision sums, replicated
// ends. Outputs are written left to right, each from the current content of
// the source, so a row filtered in place sees its already filtered samples in
// the left taps (the left edge value is the first sample as it was before the
// call). The plain forms need width >= length; the clamped ones take any
// width. The symmetric and antisymmetric forms need a kernel of that class.
void convolveRowClamped(const float* src, float* dst, int width, const float* kernel, int length);
void convolveRow(const float* src, float* dst, int width, const float* kernel, int length);
void convolveRowSymmetric(const float* src, float* dst, int width, const float* kernel, int length);
void convolveRowAntisymmetric(const float* src, float* dst, int width, const float* kernel, int length);
void convolveRowClampedInterleaved(const float* src, float* dst, int width, int channels, const float* kernel,
                                   int length);
void convolveRowInterleaved(const float* src, float* dst, int width, int channels, const float* kernel,
                            int length);
void convolveRowSymmetricInterleaved(const float* src, float* dst, int width, int channels,
                                     const float* kernel, int length);
void convolveRowAntisymmetricInterleaved(const float* src, float* dst, int width, int channels,
                                         const float* kernel, int length);

// Column kernels: dst[x] = sum over j of kernel[j] * rows[j][x] for x < count,
// where rows holds the length source rows of one output row, already replicated
// at the image edges. The scalar forms sum in double precision.
void convolveColumns(const float* const* rows, float* dst, int count, const float* kernel, int length);
void convolveColumnsSymmetric(const float* const* rows, float* dst, int count, const float* kernel,
                              int length);
void convolveColumnsAntisymmetric(const float* const* rows, float* dst, int count, const float* kernel,
                                  int length);

// SSE twins of the column kernels, summing in single precision. Every row
// must start on a 16-byte boundary; the destination may be unaligned.
void convolveColumnsSse(const float* const* rows, float* dst, int count, const float* kernel, int length);
void convolveColumnsSymmetricSse(const float* const* rows, float* dst, int count, const float* kernel,
                                 int length);
void convolveColumnsAntisymmetricSse(const float* const* rows, float* dst, int count, const float* kernel,
                                     int length);

namespace convolution_detail {
// AVX2 twins of the SSE column kernels for processors with kCpuAvx2: eight
// lanes doing each lane's operations in the SSE order, so the same bits; no
// alignment needed. convolveSeparable picks them when asked for SSE.
void convolveColumnsAvx2(const float* const* rows, float* dst, int count, const float* kernel, int length);
void convolveColumnsSymmetricAvx2(const float* const* rows, float* dst, int count, const float* kernel,
                                  int length);
void convolveColumnsAntisymmetricAvx2(const float* const* rows, float* dst, int count, const float* kernel,
                                      int length);
// Plain twins of the SSE column kernels, one sample at a time in the lanes' order of operations
// (the same bits, single precision), for processors held below SSE by limitCpuFeatures.
void convolveColumnsSingle(const float* const* rows, float* dst, int count, const float* kernel, int length);
void convolveColumnsSymmetricSingle(const float* const* rows, float* dst, int count, const float* kernel,
                                    int length);
void convolveColumnsAntisymmetricSingle(const float* const* rows, float* dst, int count, const float* kernel,
                                        int length);
}  // namespace convolution_detail
