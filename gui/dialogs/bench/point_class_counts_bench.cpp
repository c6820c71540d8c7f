// The class scan the class dialogs run when they open (points per class over every record of
// the dense cloud) against memchr over the same bytes, the speed of one pass reading memory.
// 10^8 class bytes in a row, and the same scan over 10-byte point records as the cloud holds
// them (10^7 records, the same 10^8 bytes read by memchr). The inputs are made before timing
// from a fixed seed; memchr looks for a byte that never occurs, so it reads every byte.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "gui/dialogs/point_class_counts.h"

namespace point_class_counts_bench {

constexpr std::size_t kClassBytes = 100000000;
constexpr std::size_t kRecords = 10000000;

// Classes of a classified survey: mostly ground and vegetation, some buildings and noise, in
// runs as the octree's leaves keep neighbours together; never 0xFF.
std::uint8_t nextClass(std::mt19937& random) {
    static const std::uint8_t classes[] = {1, 2, 2, 2, 3, 4, 5, 5, 6, 6, 7, 9, 0x42};
    return classes[random() % (sizeof classes)];
}

const std::vector<std::uint8_t>& classBytes() {
    static const std::vector<std::uint8_t> bytes = [] {
        std::mt19937 random(20261228);
        std::vector<std::uint8_t> made(kClassBytes);
        std::uint8_t c = 1;
        for (std::size_t i = 0; i < made.size(); ++i) {
            if (random() % 8 == 0)
                c = nextClass(random);
            made[i] = c;
        }
        return made;
    }();
    return bytes;
}

const std::vector<DensePoint>& records() {
    static const std::vector<DensePoint> points = [] {
        const std::vector<std::uint8_t>& bytes = classBytes();
        std::vector<DensePoint> made(kRecords);
        for (std::size_t i = 0; i < made.size(); ++i) {
            made[i].x = std::uint8_t(i % 251);  // no byte of a record is 0xFF
            made[i].classByte = bytes[i];
        }
        return made;
    }();
    return points;
}

void BM_ClassScanBytes(benchmark::State& state) {
    const std::vector<std::uint8_t>& bytes = classBytes();
    for (auto _ : state) {
        point_classes::ClassCounts counts{};
        point_classes::countClassBytes(bytes.data(), bytes.size(), 1, counts);
        benchmark::DoNotOptimize(counts);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes.size()));
}
BENCHMARK(BM_ClassScanBytes)->Unit(benchmark::kMillisecond);

void BM_MemchrBytes(benchmark::State& state) {
    const std::vector<std::uint8_t>& bytes = classBytes();
    for (auto _ : state) {
        const void* found = std::memchr(bytes.data(), 0xFF, bytes.size());
        benchmark::DoNotOptimize(found);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes.size()));
}
BENCHMARK(BM_MemchrBytes)->Unit(benchmark::kMillisecond);

void BM_ClassScanRecords(benchmark::State& state) {
    const std::vector<DensePoint>& points = records();
    for (auto _ : state) {
        point_classes::ClassCounts counts{};
        point_classes::countClasses(points.data(), points.size(), counts);
        benchmark::DoNotOptimize(counts);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) *
                            std::int64_t(points.size() * sizeof(DensePoint)));
}
BENCHMARK(BM_ClassScanRecords)->Unit(benchmark::kMillisecond);

void BM_MemchrRecords(benchmark::State& state) {
    const std::vector<DensePoint>& points = records();
    const std::size_t size = points.size() * sizeof(DensePoint);
    for (auto _ : state) {
        const void* found = std::memchr(points.data(), 0xFF, size);
        benchmark::DoNotOptimize(found);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(size));
}
BENCHMARK(BM_MemchrRecords)->Unit(benchmark::kMillisecond);

}  // namespace point_class_counts_bench
