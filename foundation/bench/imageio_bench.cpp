// Throughput of the image I/O framework on a 24-megapixel photo: PNM load and save through memory
// and files, and in-memory channel conversion. Reported in megapixels per second.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <streambuf>
#include <string>
#include <type_traits>
#include <vector>

#include <unistd.h>

#include "foundation/image.h"
#include "foundation/imageio/channel_mapping.h"
#include "foundation/imageio/image_io.h"

namespace {

constexpr uint64_t kWidth = 6000;
constexpr uint64_t kHeight = 4000;
constexpr double kMegapixels = kWidth * kHeight / 1e6;

const ChannelLayout kRGB = ChannelLayout::fromPreset(ChannelLayout::RGB);

// Integer photos hold 0 to 255, floating-point ones the same pattern scaled to 0 to 1: i = 10 in
// row 2 gives (70 + 6) % 256 = 76, or about 0.298.
template <class T>
std::unique_ptr<image<T>> photo() {
    std::unique_ptr<image<T>> img(new image<T>(kWidth, kHeight, 3));
    for (uint64_t y = 0; y < kHeight; ++y) {
        T* row = img->row(y);
        for (uint64_t i = 0; i < kWidth * 3; ++i) {
            row[i] = static_cast<T>((i * 7 + y * 3) % 256);
            // A plain if, so the division is compiled for integer types too, but it runs only for
            // floating-point ones.
            if (std::is_floating_point<T>::value) {
                row[i] = static_cast<T>(row[i] / 255);
            }
        }
    }
    img->setChannelLayout(kRGB);
    return img;
}

// Reads a byte range in place, with positioning so that readers can check the length.
class MemoryInBuf : public std::streambuf {
public:
    // Nothing is copied, so the bytes must outlive the buffer. The cast only satisfies setg, which
    // takes non-const pointers.
    MemoryInBuf(const char* data, size_t size) {
        char* p = const_cast<char*>(data);
        setg(p, p, p + size);
    }

protected:
    // Positions from 0 up to and including the end are accepted: in a 100-byte range, offset 0
    // from the end gives 100, while offset 1 gives -1 and leaves the position alone. Offset 0 from
    // the current position just reports it.
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override {
        char* base = dir == std::ios_base::beg ? eback() : dir == std::ios_base::cur ? gptr() : egptr();
        char* target = base + off;
        if (target < eback() || target > egptr()) {
            return pos_type(-1);
        }
        setg(eback(), target, egptr());
        return pos_type(target - eback());
    }
    // The base class refuses absolute positions, so without this seekg with a position would fail.
    pos_type seekpos(pos_type pos, std::ios_base::openmode mode) override {
        return seekoff(off_type(pos), std::ios_base::beg, mode);
    }
};

// Writes into a buffer allocated once, so that the measure is not one of string growth.
class MemoryOutBuf : public std::streambuf {
public:
    // The storage must already have its full size, not just reserved capacity, and must not be
    // resized while in use. Writing past it fails, since overflow is not overridden.
    explicit MemoryOutBuf(std::vector<char>& storage) {
        setp(storage.data(), storage.data() + storage.size());
    }
    size_t written() const { return static_cast<size_t>(pptr() - pbase()); }
};

// To be called after the loop, when the iteration count is final; kIsRate only divides by the
// time, so the total is worked out here.
void setRate(benchmark::State& state) {
    state.counters["MP/s"] = benchmark::Counter(kMegapixels * static_cast<double>(state.iterations()),
                                                benchmark::Counter::kIsRate);
}

std::string encodedPhoto() {
    // Three bytes for each pixel, and 64 to spare for the short PNM text header.
    std::vector<char> storage(kWidth * kHeight * 3 + 64);
    MemoryOutBuf buf(storage);
    std::ostream out(&buf);
    saveImage(out, ImageFormat::PNM, *photo<unsigned char>());
    return std::string(storage.data(), buf.written());
}

void BM_PNMSaveMemory(benchmark::State& state) {
    auto img = photo<unsigned char>();
    std::vector<char> storage(kWidth * kHeight * 3 + 64);
    for (auto _ : state) {
        // A new buffer for each iteration starts again at the front of the same storage.
        MemoryOutBuf buf(storage);
        std::ostream out(&buf);
        if (!saveImage(out, ImageFormat::PNM, *img)) {
            state.SkipWithError("save failed");
            break;
        }
        benchmark::DoNotOptimize(storage.data());
    }
    setRate(state);
}

void BM_PNMLoadMemory(benchmark::State& state) {
    const std::string file = encodedPhoto();
    for (auto _ : state) {
        MemoryInBuf buf(file.data(), file.size());
        std::istream in(&buf);
        // The image is owned inside the loop, so allocating and freeing it are part of the
        // measured time.
        std::unique_ptr<image<unsigned char>> img(loadImage<unsigned char>(in, ImageFormat::None, kRGB));
        if (!img) {
            state.SkipWithError("load failed");
            break;
        }
        benchmark::DoNotOptimize(img->data);
    }
    setRate(state);
}

// The process id keeps runs going on at the same time from using each other's file.
std::string tempPath() {
    return "/tmp/lumak_imageio_bench_" + std::to_string(::getpid()) + ".ppm";
}

void BM_PNMSaveFile(benchmark::State& state) {
    auto img = photo<unsigned char>();
    const std::string path = tempPath();
    for (auto _ : state) {
        // The stream is closed at the end of the loop body, so writing out its buffer is timed;
        // nothing here forces the data on to the disk.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        if (!saveImage(out, ImageFormat::PNM, *img)) {
            state.SkipWithError("save failed");
            break;
        }
    }
    std::remove(path.c_str());
    setRate(state);
}

void BM_PNMLoadFile(benchmark::State& state) {
    const std::string path = tempPath();
    {
        // The inner block closes the file before the first load, or its last bytes could still be
        // in the stream's buffer.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        const std::string file = encodedPhoto();
        out.write(file.data(), static_cast<std::streamsize>(file.size()));
    }
    for (auto _ : state) {
        std::ifstream in(path, std::ios::binary);
        std::unique_ptr<image<unsigned char>> img(loadImage<unsigned char>(in, ImageFormat::None, kRGB));
        if (!img) {
            state.SkipWithError("load failed");
            break;
        }
        benchmark::DoNotOptimize(img->data);
    }
    // Also reached after a failed load, since the loop is left by break and not by return.
    std::remove(path.c_str());
    setRate(state);
}

// S is the value type of the source, built once outside the loop, and D that of the result. Each
// iteration allocates and frees a result, and the rate counts pixels, not channel values.
template <class D, class S>
void convertBench(benchmark::State& state, int preset) {
    auto img = photo<S>();
    const ChannelLayout target = ChannelLayout::fromPreset(preset);
    for (auto _ : state) {
        std::unique_ptr<image<D>> out(convertImageChannels<D>(img.get(), target));
        benchmark::DoNotOptimize(out->data);
    }
    setRate(state);
}

void BM_ConvertRGBToIntensity(benchmark::State& state) {
    convertBench<unsigned char, unsigned char>(state, ChannelLayout::Intensity);
}
void BM_ConvertRGBToRGBA(benchmark::State& state) {
    convertBench<unsigned char, unsigned char>(state, ChannelLayout::RGBA);
}
// The layout is RGB on both sides, so only the value type changes.
void BM_ConvertFloatTo8Bit(benchmark::State& state) {
    convertBench<unsigned char, float>(state, ChannelLayout::RGB);
}

}  // namespace

// With UseRealTime the rates are taken over elapsed time, so that waiting for files counts, which
// CPU time would leave out.
BENCHMARK(BM_PNMSaveMemory)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PNMLoadMemory)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PNMSaveFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PNMLoadFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ConvertRGBToIntensity)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ConvertRGBToRGBA)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ConvertFloatTo8Bit)->Unit(benchmark::kMillisecond)->UseRealTime();
