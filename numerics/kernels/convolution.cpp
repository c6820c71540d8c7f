/*
 * Filters float images with a horizontal and then a vertical kernel, repeating the edge samples.
 * The driver classifies both kernels, picks a row filter and a column kernel for the processor,
 * and keeps the horizontally filtered rows in one scratch block. Output rows are then summed from
 * a table of pointers into that block, either through a small ring per thread or, when source and
 * destination overlap, from a complete intermediate image. The public row and column functions at
 * the end are thin entries to the same loops and do no argument checks.
 */
#include "numerics/kernels/convolution.h"

#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>

#include "numerics/cpu_features.h"
#include "numerics/kernels/scratch_buffer.h"

namespace {

// Samples per block of the vectorisable loops; the blocks keep the summation
// order of each output identical to the one-sample-at-a-time form.
constexpr int kBlock = 64;

// An odd length gives a centre tap with (length - 1) / 2 taps on either side, which the loops
// below take for granted.
bool validLength(int length) {
    return length >= 1 && length % 2 == 1;
}

// Compares half-open byte ranges as integers, because the pointers may belong to unrelated arrays.
// Ranges that merely touch do not overlap.
bool rowsOverlap(const float* a, const float* b, std::ptrdiff_t count) {
    const auto pa = reinterpret_cast<std::uintptr_t>(a);
    const auto pb = reinterpret_cast<std::uintptr_t>(b);
    const auto bytes = static_cast<std::uintptr_t>(count) * sizeof(float);
    return pa < pb + bytes && pb < pa + bytes;
}

// The contribution of the taps at -i and +i around the centre k (k points at
// the centre tap) for the three kernel classes.
// The row loops are inlined into a plain and an AVX2 build of filterRow; both
// do the same float operations per sample, so they give the same bits.
#define LUMAK_ROW_LOOP __attribute__((always_inline)) inline

template <int Kind>
LUMAK_ROW_LOOP float pairTerm(const float* k, int i, float left, float right) {
    if (Kind == kKernelSymmetric)
        return k[i] * (left + right);
    if (Kind == kKernelAntisymmetric)
        return k[i] * (right - left);
    return k[-i] * left + k[i] * right;
}

// Filters the samples from..to-1 (sample indices, interleaved) whose taps all
// lie inside the row. step is the channel count.
template <int Kind>
LUMAK_ROW_LOOP void rowInterior(const float* src, float* dst, std::ptrdiff_t from, std::ptrdiff_t to,
                                int step, const float* k, int c, bool inPlace) {
    // Overlapping rows go one sample at a time, so that the left taps see outputs already written.
    // The block form below would read up to 64 samples ahead of its writes and give other results.
    if (inPlace) {
        for (std::ptrdiff_t t = from; t < to; ++t) {
            float s = k[0] * src[t];
            for (int i = 1; i <= c; ++i)
                s += pairTerm<Kind>(k, i, src[t - i * step], src[t + i * step]);
            dst[t] = s;
        }
        return;
    }
    // Sums one tap pair at a time over a whole block, which leaves simple inner loops to
    // vectorise. Each output still adds the centre first and then pairs 1 to c, so its rounding
    // matches the loop above.
    float acc[kBlock];
    for (std::ptrdiff_t t0 = from; t0 < to; t0 += kBlock) {
        // The last block may be short: samples 2 to 149 run as blocks of 64, 64 and 20.
        const int m = static_cast<int>(std::min<std::ptrdiff_t>(kBlock, to - t0));
        const float* s0 = src + t0;
        for (int j = 0; j < m; ++j)
            acc[j] = k[0] * s0[j];
        for (int i = 1; i <= c; ++i) {
            const float* l = s0 - i * step;
            const float* r = s0 + i * step;
            for (int j = 0; j < m; ++j)
                acc[j] += pairTerm<Kind>(k, i, l[j], r[j]);
        }
        std::copy(acc, acc + m, dst + t0);
    }
}

// One row of width >= length pixels: left stretch, interior, right stretch.
// Channels are independent, so each edge stretch runs channel by channel with
// its edge value read before that channel's first output is written.
template <int Kind>
LUMAK_ROW_LOOP void rowKernel(const float* src, float* dst, int width, int channels, const float* kernel,
                              int length) {
    const int c = (length - 1) / 2;
    // From here on k[-c] to k[c] are the valid taps.
    const float* k = kernel + c;
    const std::ptrdiff_t ch = channels;
    for (int q = 0; q < channels; ++q) {
        const float first = src[q];
        // Only left taps can leave the row here: x + i is at most 2c - 1, which is below width as
        // long as width >= length.
        for (int x = 0; x < c; ++x) {
            const std::ptrdiff_t t = x * ch + q;
            float s = k[0] * src[t];
            for (int i = 1; i <= c; ++i) {
                const float left = x - i >= 0 ? src[t - i * ch] : first;
                s += pairTerm<Kind>(k, i, left, src[t + i * ch]);
            }
            dst[t] = s;
        }
    }
    // Pixel bounds become sample bounds: with width 10, length 5 and 3 channels, c is 2 and the
    // interior covers samples 6 to 23. The taps step by the channel count, so channels can share
    // one loop without mixing.
    rowInterior<Kind>(src, dst, c * ch, (width - c) * ch, channels, k, c,
                      rowsOverlap(src, dst, static_cast<std::ptrdiff_t>(width) * ch));
    for (int q = 0; q < channels; ++q) {
        // In a row filtered in place this is still the original value, since the earlier stretches
        // stop before the last c pixels.
        const float last = src[(width - 1) * ch + q];
        // Mirror case of the left stretch: x - i is at least width - 2c, so left taps need no
        // check when width >= length.
        for (int x = width - c; x < width; ++x) {
            const std::ptrdiff_t t = x * ch + q;
            float s = k[0] * src[t];
            for (int i = 1; i <= c; ++i) {
                const float right = x + i < width ? src[t + i * ch] : last;
                s += pairTerm<Kind>(k, i, src[t - i * ch], right);
            }
            dst[t] = s;
        }
    }
}

// Any width: every tap clamped.
LUMAK_ROW_LOOP void rowClamped(const float* src, float* dst, int width, int channels, const float* kernel,
                               int length) {
    const int c = (length - 1) / 2;
    const float* k = kernel + c;
    const std::ptrdiff_t ch = channels;
    for (int q = 0; q < channels; ++q) {
        // Both edge values are taken before the channel's first write, so filtering in place does
        // not change what the clamped taps see. For width 2 and length 5, the first pixel uses the
        // first sample for both left taps, and the second sample for both right taps.
        const float first = src[q];
        const float last = src[(width - 1) * ch + q];
        for (int x = 0; x < width; ++x) {
            const std::ptrdiff_t t = x * ch + q;
            float s = k[0] * src[t];
            for (int i = 1; i <= c; ++i) {
                const float left = x - i >= 0 ? src[t - i * ch] : first;
                const float right = x + i < width ? src[t + i * ch] : last;
                // Uses the general form whatever the kernel's class, as a narrow row leaves little
                // to gain from a special one.
                s += pairTerm<kKernelGeneral>(k, i, left, right);
            }
            dst[t] = s;
        }
    }
}

template <int Kind>
void columnsScalar(const float* const* rows, float* dst, int count, const float* kernel, int length) {
    const int c = (length - 1) / 2;
    // Widening the taps to double makes the products and sums below double as well, with one
    // rounding to float at the end of the block.
    const double kc = kernel[c];
    // Only one block of sums is held at a time, so the buffer has a fixed size however long the
    // row is.
    double acc[kBlock];
    for (int x0 = 0; x0 < count; x0 += kBlock) {
        const int m = std::min(kBlock, count - x0);
        const float* centre = rows[c] + x0;
        for (int j = 0; j < m; ++j)
            acc[j] = kc * centre[j];
        for (int i = 1; i <= c; ++i) {
            const float* l = rows[c - i] + x0;
            const float* r = rows[c + i] + x0;
            const double kl = kernel[c - i], kr = kernel[c + i];
            if (Kind == kKernelSymmetric) {
                // The cast comes before the addition so that the pair is added in double; adding
                // two floats first could round the sum to single precision.
                for (int j = 0; j < m; ++j)
                    acc[j] += kr * (static_cast<double>(r[j]) + l[j]);
            } else if (Kind == kKernelAntisymmetric) {
                for (int j = 0; j < m; ++j)
                    acc[j] += kr * (static_cast<double>(r[j]) - l[j]);
            } else {
                for (int j = 0; j < m; ++j)
                    acc[j] += kl * l[j] + kr * r[j];
            }
        }
        // Written only after the block has finished reading its rows, so no sum in this block sees
        // its own output.
        for (int j = 0; j < m; ++j)
            dst[x0 + j] = static_cast<float>(acc[j]);
    }
}

LUMAK_ROW_LOOP void filterRowLoops(const float* src, float* dst, int width, int channels, const float* kernel,
                                   int length, int symmetry) {
    // The edge stretches of rowKernel rely on width >= length to leave one side unchecked;
    // narrower rows must take the fully clamped loop.
    if (width < length) {
        rowClamped(src, dst, width, channels, kernel, length);
        return;
    }
    switch (symmetry) {
        case kKernelSymmetric:
            rowKernel<kKernelSymmetric>(src, dst, width, channels, kernel, length);
            break;
        case kKernelAntisymmetric:
            rowKernel<kKernelAntisymmetric>(src, dst, width, channels, kernel, length);
            break;
        default:
            rowKernel<kKernelGeneral>(src, dst, width, channels, kernel, length);
            break;
    }
}

void filterRowDefault(const float* src, float* dst, int width, int channels, const float* kernel, int length,
                      int symmetry) {
    filterRowLoops(src, dst, width, channels, kernel, length, symmetry);
}

// The loops are inlined here so that they are compiled for AVX2. Call this only after checking
// kCpuAvx2, since other processors lack the instructions.
__attribute__((target("avx2"))) void filterRowAvx2(const float* src, float* dst, int width, int channels,
                                                   const float* kernel, int length, int symmetry) {
    filterRowLoops(src, dst, width, channels, kernel, length, symmetry);
}

using RowFilter = void (*)(const float*, float*, int, int, const float*, int, int);

using ColumnKernel = void (*)(const float* const*, float*, int, const float*, int);

// The order of the tests matters: AVX2 is preferred, then the plain single-precision twins catch
// processors without SSE, and what remains is SSE or the double-precision scalar form. With useSse
// false the processor is never consulted.
ColumnKernel columnKernelFor(int symmetry, bool useSse) {
    if (useSse && (cpuFeatures() & kCpuAvx2)) {
        switch (symmetry) {
            case kKernelSymmetric:
                return convolution_detail::convolveColumnsSymmetricAvx2;
            case kKernelAntisymmetric:
                return convolution_detail::convolveColumnsAntisymmetricAvx2;
            default:
                return convolution_detail::convolveColumnsAvx2;
        }
    }
    if (useSse && !(cpuFeatures() & kCpuSse)) {
        switch (symmetry) {
            case kKernelSymmetric:
                return convolution_detail::convolveColumnsSymmetricSingle;
            case kKernelAntisymmetric:
                return convolution_detail::convolveColumnsAntisymmetricSingle;
            default:
                return convolution_detail::convolveColumnsSingle;
        }
    }
    switch (symmetry) {
        case kKernelSymmetric:
            return useSse ? convolveColumnsSymmetricSse : convolveColumnsSymmetric;
        case kKernelAntisymmetric:
            return useSse ? convolveColumnsAntisymmetricSse : convolveColumnsAntisymmetric;
        default:
            return useSse ? convolveColumnsSse : convolveColumns;
    }
}

// a * b + c in size_t, false on overflow.
bool mulAdd(std::size_t a, std::size_t b, std::size_t c, std::size_t& out) {
    // Tests by division, because the product itself could wrap around before it was compared.
    // Subtracting c cannot underflow, and a zero b skips the division.
    if (b != 0 && a > (std::numeric_limits<std::size_t>::max() - c) / b)
        return false;
    out = a * b + c;
    return true;
}

// The address ranges of two images overlap.
bool imagesOverlap(const float* a, std::ptrdiff_t aStep, const float* b, std::ptrdiff_t bStep, int height,
                   std::ptrdiff_t rowSamples) {
    auto range = [&](const float* p, std::ptrdiff_t step) {
        const auto begin = reinterpret_cast<std::uintptr_t>(p);
        // The last row counts only its samples, not its full step: 3 rows with step 10 and 8
        // samples span 28 floats. Padding between rows is included, so two images side by side in
        // one buffer count as overlapping; that costs a larger buffer but does not change the
        // result.
        const auto span = static_cast<std::uintptr_t>((height - 1) * step + rowSamples) * sizeof(float);
        return std::pair<std::uintptr_t, std::uintptr_t>(begin, begin + span);
    };
    const auto ra = range(a, aStep), rb = range(b, bStep);
    return ra.first < rb.second && rb.first < ra.second;
}

// Multiply-adds a thread should get before another one is woken: below this,
// waking the team costs more than it saves (far more on a loaded machine), so
// small images stay on the calling thread. The split never changes the bits.
constexpr long long kWorkPerThread = 1LL << 17;

int threadsFor(int count, int height, int nx, int ny) {
    // Widened to long long before multiplying, as the product can exceed int. A 640 x 480
    // single-channel image with two kernels of length 5 makes 3072000 multiply-adds, enough for 23
    // threads before the cap of the OpenMP limit; a 100 x 100 one makes 100000 and stays on one
    // thread.
    const long long work = static_cast<long long>(count) * height * (nx + ny);
    // No more threads than rows, and at least one even when the division gives zero.
    const long long wanted = std::max(1LL, std::min<long long>(work / kWorkPerThread, height));
    return static_cast<int>(std::min<long long>(std::max(1, omp_get_max_threads()), wanted));
}

bool convolveSeparableImpl(const float* src, std::ptrdiff_t srcStep, float* dst, std::ptrdiff_t dstStep,
                           int width, int height, int channels, const float* kx, int nx, const float* ky,
                           int ny, bool useSse, bool parallel) {
    // Checked before the image size, so a bad kernel length is reported even for an empty image,
    // which otherwise succeeds without touching memory.
    if (!validLength(nx) || !validLength(ny))
        return false;
    if (width <= 0 || height <= 0 || channels <= 0)
        return true;
    const int symX = kernelSymmetry(kx, nx);
    const int symY = kernelSymmetry(ky, ny);
    const int count = width * channels;
    const int cy = (ny - 1) / 2;
    const ColumnKernel columns = columnKernelFor(symY, useSse);
    const RowFilter filterRow = (cpuFeatures() & kCpuAvx2) ? filterRowAvx2 : filterRowDefault;

    // When the destination overlaps the source, every source row is filtered
    // into a whole intermediate image before the first output row is written.
    // Otherwise each thread walks a band of output rows with a ring of ny
    // filtered rows, which stays in cache and needs no image-sized buffer.
    // Both give the same bits: each row and column is filtered by the same
    // kernel either way.
    const bool wholeImage = imagesOverlap(src, srcStep, dst, dstStep, height, count);
    const int threads = parallel ? threadsFor(count, height, nx, ny) : 1;
    // From here on the flag means that more than one thread is really wanted, so small images also
    // skip the OpenMP regions.
    parallel = threads > 1;

    // One aligned block: per-thread row-pointer tables, then the intermediate
    // rows, each padded to 4 floats so that it starts on 16 bytes.
    std::size_t tableBytes = 0, rowFloats = 0, interFloats = 0, totalBytes = 0;
    if (!mulAdd(static_cast<std::size_t>(threads) * static_cast<std::size_t>(ny), sizeof(const float*), 31,
                tableBytes))
        return false;
    // Together with the 31 added above, this rounds up to a multiple of 32, so the rows behind the
    // tables keep the block's alignment up to 32 bytes. One thread with ny = 5 and 8-byte pointers
    // needs 40 bytes and gets 64.
    tableBytes &= ~static_cast<std::size_t>(31);
    if (!mulAdd(static_cast<std::size_t>(width), static_cast<std::size_t>(channels), 3, rowFloats))
        return false;
    // Rounds up to a multiple of 4, so 10 samples take 12 floats. The SSE column kernels need
    // this, as they require rows on 16-byte boundaries.
    rowFloats &= ~static_cast<std::size_t>(3);
    // The ring form needs far fewer rows: 4 threads with ny = 5 hold 20, whatever the image
    // height.
    const std::size_t interRows = wholeImage
                                      ? static_cast<std::size_t>(height)
                                      : static_cast<std::size_t>(threads) * static_cast<std::size_t>(ny);
    if (!mulAdd(rowFloats, interRows, 0, interFloats))
        return false;
    if (!mulAdd(interFloats, sizeof(float), tableBytes, totalBytes))
        return false;
    // Kept by the calling thread between calls, so that the whole intermediate
    // image of a filter in place does not fault in fresh pages every time.
    thread_local ScratchBuffer scratch;
    void* block = scratch.get(totalBytes);
    if (!block)
        return false;
    // Worker threads must reach the block through these pointers. Naming scratch inside a parallel
    // region would select the worker's own thread-local buffer, not the one sized here.
    const float** tables = static_cast<const float**>(block);
    float* inter = reinterpret_cast<float*>(static_cast<unsigned char*>(block) + tableBytes);
    const std::ptrdiff_t interStep = static_cast<std::ptrdiff_t>(rowFloats);
    auto clampRow = [height](int row) { return std::min(std::max(row, 0), height - 1); };

    auto horizontal = [&](int row, float* out) {
        filterRow(src + row * srcStep, out, width, channels, kx, nx, symX);
    };
    auto vertical = [&](int y, const float** table, const float* rowsBase, int ringSize) {
        // Clamping the row number repeats the edge rows: for y = 0 and ny = 5 the table points at
        // rows 0, 0, 0, 1, 2. A ringSize of 0 means that rowsBase holds the whole image, indexed
        // directly.
        for (int j = 0; j < ny; ++j) {
            const int row = clampRow(y + j - cy);
            table[j] = rowsBase + (ringSize > 0 ? row % ringSize : row) * interStep;
        }
        columns(table, dst + y * dstStep, count, ky, ny);
    };
    // Output rows y0..y1-1 through a ring of ny rows: source row r sits in
    // slot r mod ny, filled just before the first output row that needs it.
    auto band = [&](int y0, int y1, int thread) {
        // Each thread owns ny ring rows and ny table entries, so bands share no writable scratch.
        float* ring = inter + static_cast<std::ptrdiff_t>(thread) * ny * interStep;
        const float** table = tables + static_cast<std::ptrdiff_t>(thread) * ny;
        // A band starts with the first source row its first output needs. Rows near a border are
        // therefore filtered again by both neighbours, which spares the threads from waiting for
        // each other.
        int next = clampRow(y0 - cy);
        for (int y = y0; y < y1; ++y) {
            // One output row uses at most ny consecutive source rows, which fall in different
            // slots. With ny = 5, filling row 7 for output row 5 replaces row 2, which no later
            // output row needs. Near the bottom last stays at height - 1 and nothing more is
            // filled.
            for (const int last = clampRow(y + cy); next <= last; ++next)
                horizontal(next, ring + (next % ny) * interStep);
            vertical(y, table, ring, ny);
        }
    };

    if (wholeImage) {
        // The first parallel loop ends with an implicit barrier, so the vertical pass starts only
        // when the whole intermediate image is ready. It must be, as the vertical pass may
        // overwrite source rows. Each thread fills its own pointer table, chosen by its thread
        // number.
        if (parallel) {
#pragma omp parallel for schedule(static) num_threads(threads)
            for (int y = 0; y < height; ++y)
                horizontal(y, inter + y * interStep);
#pragma omp parallel for schedule(static) num_threads(threads)
            for (int y = 0; y < height; ++y)
                vertical(y, tables + omp_get_thread_num() * ny, inter, 0);
        } else {
            for (int y = 0; y < height; ++y)
                horizontal(y, inter + y * interStep);
            for (int y = 0; y < height; ++y)
                vertical(y, tables, inter, 0);
        }
    } else if (parallel) {
#pragma omp parallel num_threads(threads)
        {
            // OpenMP may grant fewer threads than requested, so the bands are cut by the actual
            // team size; cutting by the requested number would leave rows unwritten. The scratch
            // block still suffices, as the team is never larger than requested.
            const int thread = omp_get_thread_num(), team = omp_get_num_threads();
            const auto h = static_cast<long long>(height);
            // Neighbouring bands share the same bound expression and so leave no gap: 10 rows on 4
            // threads split at 0, 2, 5, 7 and 10. The products are formed in long long to avoid
            // int overflow.
            band(static_cast<int>(h * thread / team), static_cast<int>(h * (thread + 1) / team), thread);
        }
    } else {
        band(0, height, 0);
    }
    return true;
}

}  // namespace

// Compares each tap with its mirror image and ignores the centre: 1, 2, 1 is symmetric, -1, 5, 1
// antisymmetric and 1, 2, 3 general.
int kernelSymmetry(const float* kernel, int length) {
    const int c = (length - 1) / 2;
    bool symmetric = true, antisymmetric = true;
    for (int i = 1; i <= c; ++i) {
        symmetric = symmetric && kernel[c + i] == kernel[c - i];
        antisymmetric = antisymmetric && kernel[c + i] == -kernel[c - i];
    }
    // Tested first, so a kernel whose side taps are all zero, which meets both conditions, counts
    // as symmetric.
    if (symmetric)
        return kKernelSymmetric;
    if (antisymmetric)
        return kKernelAntisymmetric;
    return kKernelGeneral;
}

bool convolveSeparable(const float* src, std::ptrdiff_t srcStep, float* dst, std::ptrdiff_t dstStep,
                       int width, int height, int channels, const float* kx, int nx, const float* ky, int ny,
                       bool useSse) {
    return convolveSeparableImpl(src, srcStep, dst, dstStep, width, height, channels, kx, nx, ky, ny, useSse,
                                 true);
}

bool convolveSeparableSerial(const float* src, std::ptrdiff_t srcStep, float* dst, std::ptrdiff_t dstStep,
                             int width, int height, int channels, const float* kx, int nx, const float* ky,
                             int ny, bool useSse) {
    // With the last argument false the thread count is fixed at 1 and no OpenMP region is entered.
    return convolveSeparableImpl(src, srcStep, dst, dstStep, width, height, channels, kx, nx, ky, ny, useSse,
                                 false);
}

void convolveRowClamped(const float* src, float* dst, int width, const float* kernel, int length) {
    rowClamped(src, dst, width, 1, kernel, length);
}
void convolveRow(const float* src, float* dst, int width, const float* kernel, int length) {
    // Runs the loops as built for the baseline processor; only the image functions choose the AVX2
    // build. A width below length would read outside the row.
    rowKernel<kKernelGeneral>(src, dst, width, 1, kernel, length);
}
void convolveRowSymmetric(const float* src, float* dst, int width, const float* kernel, int length) {
    // The class is not verified: only the centre and right taps are read, so another kernel would
    // be treated as if its right half were mirrored.
    rowKernel<kKernelSymmetric>(src, dst, width, 1, kernel, length);
}
void convolveRowAntisymmetric(const float* src, float* dst, int width, const float* kernel, int length) {
    rowKernel<kKernelAntisymmetric>(src, dst, width, 1, kernel, length);
}
void convolveRowClampedInterleaved(const float* src, float* dst, int width, int channels, const float* kernel,
                                   int length) {
    // Width counts pixels, so the row holds width * channels samples.
    rowClamped(src, dst, width, channels, kernel, length);
}
void convolveRowInterleaved(const float* src, float* dst, int width, int channels, const float* kernel,
                            int length) {
    rowKernel<kKernelGeneral>(src, dst, width, channels, kernel, length);
}
void convolveRowSymmetricInterleaved(const float* src, float* dst, int width, int channels,
                                     const float* kernel, int length) {
    rowKernel<kKernelSymmetric>(src, dst, width, channels, kernel, length);
}
void convolveRowAntisymmetricInterleaved(const float* src, float* dst, int width, int channels,
                                         const float* kernel, int length) {
    rowKernel<kKernelAntisymmetric>(src, dst, width, channels, kernel, length);
}

void convolveColumns(const float* const* rows, float* dst, int count, const float* kernel, int length) {
    // Unlike the row forms, count is in samples, because columns need no knowledge of the
    // channels.
    columnsScalar<kKernelGeneral>(rows, dst, count, kernel, length);
}
void convolveColumnsSymmetric(const float* const* rows, float* dst, int count, const float* kernel,
                              int length) {
    columnsScalar<kKernelSymmetric>(rows, dst, count, kernel, length);
}
void convolveColumnsAntisymmetric(const float* const* rows, float* dst, int count, const float* kernel,
                                  int length) {
    // As in the antisymmetric row form the centre tap still contributes, so it need not be zero.
    columnsScalar<kKernelAntisymmetric>(rows, dst, count, kernel, length);
}
