#pragma once

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <new>

// Runs band(first, end) over contiguous bands of the rows 0 .. rows - 1 on the
// OpenMP threads (as many as omp_get_max_threads() gives). There are about
// bandsPerThread bands per thread (four unless the kernel asks otherwise),
// none shorter than minRows, handed out as threads come free, so a thread that
// the system holds back delays little. Kernels whose
// output rows are independent give the same bits for any split. band returns
// false when it could not get its working memory; the call then throws
// std::bad_alloc once every band has finished (what the others wrote stays
// written).
template <typename Band>
void forEachRowBand(int rows, int minRows, Band band, int bandsPerThread = 4) {
    if (rows <= 0)
        return;
    minRows = std::max(minRows, 1);
    const int threads = std::max(1, std::min(omp_get_max_threads(), rows / minRows));
    if (threads == 1) {
        if (!band(0, rows))
            throw std::bad_alloc();
        return;
    }
    const int bands = std::max(threads, std::min(std::max(bandsPerThread, 1) * threads, rows / minRows));
    std::atomic<bool> failed{false};
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads)
    for (int b = 0; b < bands; ++b) {
        const long long first = static_cast<long long>(rows) * b / bands;
        const long long end = static_cast<long long>(rows) * (b + 1) / bands;
        if (!band(static_cast<int>(first), static_cast<int>(end)))
            failed = true;
    }
    if (failed)
        throw std::bad_alloc();
}
