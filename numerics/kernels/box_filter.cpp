/*
 * Sums a kw x kh window around every sample, with edge samples repeated outward, and passes each
 * sum through a per-type store step that converts, clamps or averages it. The boxFilter overloads
 * choose the accumulator and the store step, and boxFilterImpl then copies, filters serially or
 * filters in row bands. Both filtering forms work in two stages: rows are reduced to horizontal
 * sums, and a running sum per column gains the entering row and loses the leaving one. Recent row
 * sums stay in a ring so that the leaving row need not be recomputed.
 */
#include "numerics/kernels/box_filter.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "numerics/cpu_features.h"
#include "numerics/kernels/row_bands.h"
#include "numerics/kernels/scratch_buffer.h"

namespace {

// Slides one running sum per channel along the row. Before the loops, s is the window centred on
// sample -1: rx + 1 copies of the first sample plus samples 0 to rx - 1. For the row 1 2 3 with rx
// = 1 it starts at 2 + 1 = 3, and the steps +2-1, +3-1 and +3-1 give 4, 6 and 8. The row needs at
// least one sample.
template <typename T, typename Acc>
void rowSum(const T* row, Acc* sums, int width, int channels, int rx) {
    const std::ptrdiff_t ch = channels;
    const int last = width - 1;
    for (int q = 0; q < channels; ++q) {
        const T* r = row + q;
        Acc* out = sums + q;
        Acc s = static_cast<Acc>(rx + 1) * static_cast<Acc>(r[0]);
        for (int i = 0; i < rx; ++i)
            s += static_cast<Acc>(r[std::min(i, last) * ch]);
        // The clamps apply only near the two ends; the middle reads directly.
        const int inner0 = std::min(rx + 1, width), inner1 = std::max(inner0, width - rx);
        int i = 0;
        for (; i < inner0; ++i) {
            s += static_cast<Acc>(r[std::min(i + rx, last) * ch]) - static_cast<Acc>(r[0]);
            out[i * ch] = s;
        }
        for (; i < inner1; ++i) {
            s += static_cast<Acc>(r[(i + rx) * ch]) - static_cast<Acc>(r[(i - rx - 1) * ch]);
            out[i * ch] = s;
        }
        for (; i < width; ++i) {
            s += static_cast<Acc>(r[last * ch]) - static_cast<Acc>(r[(i - rx - 1) * ch]);
            out[i * ch] = s;
        }
    }
}

// Runs from top to bottom on one thread and also filters exactly in place: source row y + ry is
// summed into the ring before output row y is written, and later windows use the ring, not the
// overwritten rows. The height must be at least kh, which boxFilterImpl ensures, because the first
// ry rows are read without a clamp.
template <typename T, typename Acc, typename Store>
void boxFilterSerial(const T* src, std::ptrdiff_t srcStride, T* dst, std::ptrdiff_t dstStride, int width,
                     int height, int channels, int kw, int kh, Store store) {
    const int rx = (kw - 1) / 2, ry = (kh - 1) / 2;
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(channels);

    // A ring of kh rows of horizontal sums; window lists the rows of the
    // current vertical window, oldest first, as a circular list of kh entries.
    std::vector<Acc> ring(count * static_cast<std::size_t>(kh));
    std::vector<Acc> columns(count, Acc(0));
    std::vector<const Acc*> window(static_cast<std::size_t>(kh));
    auto slot = [&](int row) { return ring.data() + static_cast<std::size_t>(row % kh) * count; };

    // The window of the row before the first: row 0 repeated ry + 1 times,
    // then rows 0 to ry - 1. Row 0 is summed even for ry = 0, where the list
    // still names it.
    for (int row = 0; row < std::max(ry, 1); ++row)
        rowSum(src + row * srcStride, slot(row), width, channels, rx);
    int head = 0, size = 0;
    auto append = [&](const Acc* r) {
        window[(head + size) % kh] = r;
        ++size;
        for (std::size_t i = 0; i < count; ++i)
            columns[i] += r[i];
    };
    // These two loops fill the list with exactly kh entries, as the ring arithmetic in append
    // requires. For kh = 3 the list is rows 0, 0, 0; output row 0 drops one and adds row 1,
    // leaving 0, 0, 1.
    for (int i = 0; i <= ry; ++i)
        append(slot(0));
    for (int row = 0; row < ry; ++row)
        append(slot(row));

    for (int y = 0; y < height; ++y) {
        // The oldest row has to be subtracted before the new one is summed: rows y + ry and y - ry
        // - 1 are kh apart and share a slot, so rowSum overwrites those values.
        const Acc* oldest = window[head];
        for (std::size_t i = 0; i < count; ++i)
            columns[i] -= oldest[i];
        head = (head + 1) % kh;
        --size;
        if (y < height - ry) {
            Acc* fresh = slot(y + ry);
            rowSum(src + (y + ry) * srcStride, fresh, width, channels, rx);
            append(fresh);
        } else {
            // Past the bottom edge the newest entry, the last image row, is listed again without
            // being recomputed. With 5 rows and ry = 1, output row 4 uses rows 3, 4, 4.
            append(window[(head + size - 1) % kh]);
        }
        T* out = dst + y * dstStride;
        for (std::size_t i = 0; i < count; ++i)
            out[i] = store(columns[i]);
    }
}

// Horizontal window sums of one row for integer sums: interior samples add
// their window directly (vector code for short windows), the rx at either end
// clamp; exact, so equal to the running sums of rowSum.
template <typename T, typename Acc>
__attribute__((always_inline)) inline void rowSumInteger(const T* row, Acc* sums, int width, int channels,
                                                         int rx) {
    const int kw = 2 * rx + 1;
    // The direct form costs about kw additions per sample while the running sum costs two
    // operations at any width, so long windows go to rowSum. A row shorter than the window goes
    // there too, since the two end ranges below would otherwise overlap or leave the row.
    if (kw > 15 || width < kw) {
        rowSum(row, sums, width, channels, rx);
        return;
    }
    const std::ptrdiff_t c = channels;
    auto clamped = [&](int x) {
        for (std::ptrdiff_t q = 0; q < c; ++q) {
            Acc s = 0;
            for (int k = x - rx; k <= x + rx; ++k)
                s += static_cast<Acc>(row[std::min(std::max(k, 0), width - 1) * c + q]);
            sums[x * c + q] = s;
        }
    };
    for (int x = 0; x < rx; ++x)
        clamped(x);
    for (int x = width - rx; x < width; ++x)
        clamped(x);
    // From here the index counts samples, not pixels, and all channels are handled together,
    // because neighbours of the same channel are c apart. Each pass adds one window position to
    // the whole interior. With rx = 1 and c = 3, sums[3] becomes row[0] + row[3] + row[6].
    const std::ptrdiff_t begin = rx * c, end = (width - rx) * c;
    for (std::ptrdiff_t i = begin; i < end; ++i)
        sums[i] = static_cast<Acc>(row[i - rx * c]);
    for (int k = 1; k < kw; ++k) {
        const T* shifted = row + (k - rx) * c;
        for (std::ptrdiff_t i = begin; i < end; ++i)
            sums[i] += static_cast<Acc>(shifted[i]);
    }
}

// Output rows y0 .. y1 - 1 of the integer box filter. Integer sums are exact,
// so a band sums the window of its first row afresh and then slides it like
// the serial form, with the same results. Rows of horizontal sums go through
// a ring of kh + 1 rows.
template <typename T, typename Acc, typename Store>
__attribute__((always_inline)) inline bool boxBand(const T* src, std::ptrdiff_t srcStride, T* dst,
                                                   std::ptrdiff_t dstStride, int width, int height,
                                                   int channels, int kw, int kh, const Store& store, int y0,
                                                   int y1) {
    const int rx = (kw - 1) / 2, ry = (kh - 1) / 2;
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(channels);
    // One slot more than the window height, because the entering row y + ry and the leaving row y
    // - ry - 1 are both needed at the same time and lie kh apart.
    const int slots = kh + 1;
    // Each thread has its own buffer, so bands running at once do not share sums. It holds the
    // slots rows of the ring followed by one row of column sums. If it cannot be had, the band
    // returns false before writing any output.
    thread_local ScratchBuffer scratch;
    Acc* ring = scratch.get<Acc>(count * (slots + 1));
    if (!ring)
        return false;
    Acc* columns = ring + count * slots;
    // Rows above the image have negative numbers, and % keeps the sign, hence the second addition:
    // with 6 slots, row -2 maps to slot 4.
    auto slot = [&](int y) { return ring + static_cast<std::size_t>(((y % slots) + slots) % slots) * count; };
    auto rowSums = [&](int y) {
        Acc* out = slot(y);
        // Only the source row is clamped, not the slot number. Repeated edge rows therefore occupy
        // slots of their own, and the sliding step needs no special case at the top or bottom.
        rowSumInteger(src + std::min(std::max(y, 0), height - 1) * srcStride, out, width, channels, rx);
        return out;
    };
    std::fill(columns, columns + count, Acc(0));
    for (int y = y0 - ry; y <= y0 + ry; ++y) {
        const Acc* r = rowSums(y);
        for (std::size_t i = 0; i < count; ++i)
            columns[i] += r[i];
    }
    for (int y = y0; y < y1; ++y) {
        // The first row's window has just been summed in full, so sliding starts with the second
        // row of the band.
        if (y > y0) {
            const Acc* oldest = slot(y - ry - 1);
            const Acc* fresh = rowSums(y + ry);
            for (std::size_t i = 0; i < count; ++i)
                columns[i] += fresh[i] - oldest[i];
        }
        T* out = dst + y * dstStride;
        for (std::size_t i = 0; i < count; ++i)
            out[i] = store(columns[i]);
    }
    return true;
}

// boxBand and rowSumInteger are forced inline, so each wrapper gets its own copy built for the
// wrapper's instruction set. This one uses the build's default target.
template <typename T, typename Acc, typename Store>
bool boxBandDefault(const T* src, std::ptrdiff_t srcStride, T* dst, std::ptrdiff_t dstStride, int width,
                    int height, int channels, int kw, int kh, const Store& store, int y0, int y1) {
    return boxBand<T, Acc>(src, srcStride, dst, dstStride, width, height, channels, kw, kh, store, y0, y1);
}

// The same body compiled with AVX2 allowed. It may be called only after the CPU check in
// boxFilterBands, as the instructions would fault on a processor without them.
template <typename T, typename Acc, typename Store>
__attribute__((target("avx2"))) bool boxBandAvx2(const T* src, std::ptrdiff_t srcStride, T* dst,
                                                 std::ptrdiff_t dstStride, int width, int height,
                                                 int channels, int kw, int kh, const Store& store, int y0,
                                                 int y1) {
    return boxBand<T, Acc>(src, srcStride, dst, dstStride, width, height, channels, kw, kh, store, y0, y1);
}

template <typename T, typename Acc, typename Store>
void boxFilterBands(const T* src, std::ptrdiff_t srcStride, T* dst, std::ptrdiff_t dstStride, int width,
                    int height, int channels, int kw, int kh, const Store& store) {
    const auto band = (cpuFeatures() & kCpuAvx2) ? boxBandAvx2<T, Acc, Store> : boxBandDefault<T, Acc, Store>;
    forEachRowBand(height, 8, [&](int y0, int y1) {
        return band(src, srcStride, dst, dstStride, width, height, channels, kw, kh, store, y0, y1);
    });
}

// Compares the whole byte spans from first to last row, gaps between rows included. Two
// side-by-side regions of one buffer therefore count as overlapping even if they share no sample:
// with 2 rows of 10 bytes and stride 20, spans 0..30 and 10..40 intersect. That costs only the
// parallel form. Addresses are compared as integers, since ordering pointers into unrelated arrays
// is unspecified.
bool imagesOverlap(const void* src, std::ptrdiff_t srcStrideBytes, const void* dst,
                   std::ptrdiff_t dstStrideBytes, int height, std::size_t rowBytes) {
    const auto s = reinterpret_cast<std::uintptr_t>(src), d = reinterpret_cast<std::uintptr_t>(dst);
    const auto sEnd = s + static_cast<std::uintptr_t>((height - 1) * srcStrideBytes) + rowBytes;
    const auto dEnd = d + static_cast<std::uintptr_t>((height - 1) * dstStrideBytes) + rowBytes;
    return s < dEnd && d < sEnd;
}

// Checks the window and copies when it does nothing; then the banded form for
// integer sums that do not filter in place, the serial form otherwise.
template <typename T, typename Acc, typename Store>
void boxFilterImpl(const T* src, std::ptrdiff_t srcStride, T* dst, std::ptrdiff_t dstStride, int width,
                   int height, int channels, int kw, int kh, Store store) {
    // An even or non-positive window, like an empty image below, returns silently and leaves dst
    // untouched.
    if (kw < 1 || kh < 1 || kw % 2 == 0 || kh % 2 == 0)
        return;
    if (width <= 0 || height <= 0 || channels <= 0)
        return;
    const int rx = (kw - 1) / 2, ry = (kh - 1) / 2;
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(channels);
    // An image smaller than the window in either direction is copied unfiltered, without going
    // through store. Rows already in place are skipped, and memmove permits overlap within a row.
    if ((rx == 0 && ry == 0) || width < kw || height < kh) {
        for (int y = 0; y < height; ++y)
            if (src + y * srcStride != dst + y * dstStride)
                std::memmove(dst + y * dstStride, src + y * srcStride, count * sizeof(T));
        return;
    }
    // Sliding float sums round differently when they start elsewhere, and a
    // filter in place must not read rows another band has written.
    if (std::is_floating_point<Acc>::value ||
        imagesOverlap(src, srcStride * static_cast<std::ptrdiff_t>(sizeof(T)), dst,
                      dstStride * static_cast<std::ptrdiff_t>(sizeof(T)), height, count * sizeof(T)))
        boxFilterSerial<T, Acc>(src, srcStride, dst, dstStride, width, height, channels, kw, kh, store);
    else
        boxFilterBands<T, Acc>(src, srcStride, dst, dstStride, width, height, channels, kw, kh, store);
}

}  // namespace

// These overloads expose the running row sum by itself, with edges repeated and no scaling. Float
// rows accumulate in double, integer rows in int.
void boxRowSum(const float* row, double* sums, int width, int channels, int rx) {
    rowSum(row, sums, width, channels, rx);
}
void boxRowSum(const int* row, int* sums, int width, int channels, int rx) {
    rowSum(row, sums, width, channels, rx);
}
void boxRowSum(const unsigned short* row, int* sums, int width, int channels, int rx) {
    rowSum(row, sums, width, channels, rx);
}
void boxRowSum(const unsigned char* row, int* sums, int width, int channels, int rx) {
    rowSum(row, sums, width, channels, rx);
}

// The result is the plain window sum, not the mean. It is accumulated in double and narrowed to
// float only when stored.
void boxFilter(const float* src, std::ptrdiff_t srcStride, float* dst, std::ptrdiff_t dstStride, int width,
               int height, int channels, int kw, int kh) {
    boxFilterImpl<float, double>(src, srcStride, dst, dstStride, width, height, channels, kw, kh,
                                 [](double s) { return static_cast<float>(s); });
}

// Also an undivided sum, held in int from start to end, so every window total must fit in an int.
void boxFilter(const int* src, std::ptrdiff_t srcStride, int* dst, std::ptrdiff_t dstStride, int width,
               int height, int channels, int kw, int kh) {
    boxFilterImpl<int, int>(src, srcStride, dst, dstStride, width, height, channels, kw, kh,
                            [](int s) { return s; });
}

// Sums saturate instead of wrapping: a 3 x 3 window of 10000s totals 90000 and is stored as 65535.
// The clamp acts on the finished int sum, which itself has to fit; for full-range samples that
// allows windows of up to 32767 samples.
void boxFilter(const unsigned short* src, std::ptrdiff_t srcStride, unsigned short* dst,
               std::ptrdiff_t dstStride, int width, int height, int channels, int kw, int kh) {
    boxFilterImpl<unsigned short, int>(src, srcStride, dst, dstStride, width, height, channels, kw, kh,
                                       [](int s) { return static_cast<unsigned short>(std::min(s, 65535)); });
}

// Unlike the other overloads, this one stores the mean, rounded to nearest. In a 3 x 3 window a
// sum of 1000 gives 111.1 and stores 111, while 1004 gives 111.6 and stores 112. An all-255 window
// reaches about 255.5 before truncation, so the result stays within a byte.
void boxFilter(const unsigned char* src, std::ptrdiff_t srcStride, unsigned char* dst,
               std::ptrdiff_t dstStride, int width, int height, int channels, int kw, int kh) {
    const double scale = 1.0 / (static_cast<double>(kw) * kh);
    boxFilterImpl<unsigned char, int>(
        src, srcStride, dst, dstStride, width, height, channels, kw, kh,
        [scale](int s) { return static_cast<unsigned char>(static_cast<int>(s * scale + 0.5)); });
}
