// PNG load and save of a 12-megapixel RGB raster through loadImage/saveImage, side by side with
// libpng called directly on the same bytes. Reported in megapixels per second; the ratio of the
// two rates is the framework's overhead.
#include <benchmark/benchmark.h>
#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <memory>
#include <streambuf>
#include <string>
#include <vector>

#include "foundation/image.h"
#include "foundation/imageio/image_io.h"

namespace {

constexpr uint32_t kWidth = 4096;
constexpr uint32_t kHeight = 3072;
constexpr double kMegapixels = kWidth * static_cast<double>(kHeight) / 1e6;

// A smooth gradient with some texture, so that the filters and deflate have real work to do.
std::unique_ptr<image<unsigned char>> photo() {
    std::unique_ptr<image<unsigned char>> img(new image<unsigned char>(kWidth, kHeight, 3));
    uint32_t noise = 12345;
    for (uint32_t y = 0; y < kHeight; ++y) {
        unsigned char* row = img->row(y);
        for (uint32_t x = 0; x < kWidth; ++x) {
            // Unsigned arithmetic wraps modulo 2^32 and the seed is fixed, so the pixels are the
            // same in every run. The low bits of such a generator repeat quickly, so the grain
            // comes from bits 28 to 30 and lies in 0 to 7.
            noise = noise * 1664525u + 1013904223u;
            const uint32_t grain = (noise >> 28) & 7;
            // The divisors spread each gradient over one byte range: at x = 4095, 4095 / 16 is
            // 255, and a grain of 7 gives 262, which the mask wraps to 6.
            row[3 * x] = static_cast<unsigned char>((x / 16 + grain) & 0xFF);
            row[3 * x + 1] = static_cast<unsigned char>((y / 12 + grain) & 0xFF);
            row[3 * x + 2] = static_cast<unsigned char>(((x + y) / 28 + grain) & 0xFF);
        }
    }
    img->setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::RGB));
    return img;
}

const image<unsigned char>& sharedPhoto() {
    // Built at the first call and then shared; the benchmarks fetch it ahead of their loops, so
    // generating pixels is not timed.
    static const std::unique_ptr<image<unsigned char>> img = photo();
    return *img;
}

// Reads a byte range in place, with positioning so that the reader can check the length.
class MemoryInBuf : public std::streambuf {
public:
    MemoryInBuf(const char* data, size_t size) {
        // setg takes non-const pointers, hence the cast; nothing here writes through them. The
        // bytes are borrowed and must outlive the buffer. With no underflow override, reading past
        // the range gives end of file.
        char* p = const_cast<char*>(data);
        setg(p, p, p + size);
    }

protected:
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override {
        char* base = dir == std::ios_base::beg ? eback() : dir == std::ios_base::cur ? gptr() : egptr();
        char* target = base + off;
        // A target equal to egptr is valid, so seeking to the end yields the length. Anything
        // outside fails before setg and leaves the read position unchanged.
        if (target < eback() || target > egptr()) {
            return pos_type(-1);
        }
        setg(eback(), target, egptr());
        return pos_type(target - eback());
    }
    pos_type seekpos(pos_type pos, std::ios_base::openmode mode) override {
        return seekoff(off_type(pos), std::ios_base::beg, mode);
    }
};

// Writes into storage allocated once, so that the measure is not one of buffer growth.
class MemoryOutBuf : public std::streambuf {
public:
    explicit MemoryOutBuf(std::vector<char>& storage) {
        // The room is the vector's size, which must not change while this buffer is in use. With
        // no overflow override, a write beyond it fails instead of growing the storage.
        setp(storage.data(), storage.data() + storage.size());
    }
    size_t written() const { return static_cast<size_t>(pptr() - pbase()); }
};

std::vector<char> outputStorage() {
    // Leaves space even if the encoded form outgrows the raster: 37,748,736 raw bytes become
    // 41,523,609 + 1,048,576 = 42,572,185. The vector zero-fills them, so the memory is touched
    // before timing starts.
    return std::vector<char>(static_cast<size_t>(kWidth) * kHeight * 3 * 11 / 10 + (1 << 20));
}

const std::string& encodedPhoto() {
    static const std::string bytes = [] {
        std::vector<char> storage = outputStorage();
        MemoryOutBuf buf(storage);
        std::ostream out(&buf);
        saveImage(out, ImageFormat::PNG, sharedPhoto());
        return std::string(storage.data(), buf.written());
    }();
    return bytes;
}

void setRate(benchmark::State& state) {
    // kIsRate divides by the elapsed time, so the value must be the total over the iterations, set
    // after the loop: 10 iterations in 2 s give 125.82912 / 2, about 62.9 MP/s.
    state.counters["MP/s"] = benchmark::Counter(kMegapixels * static_cast<double>(state.iterations()),
                                                benchmark::Counter::kIsRate);
}

// --- libpng on its own ------------------------------------------------------------------------

struct MemorySource {
    const char* data;
    size_t size;
    size_t position;
};

void readMemory(png_structp png, png_bytep out, size_t length) {
    MemorySource* source = static_cast<MemorySource*>(png_get_io_ptr(png));
    // position never exceeds size, so the subtraction cannot wrap, whereas position + length
    // could. The callback cannot report a short read; png_error does not return but jumps to the
    // setjmp in decodeDirect.
    if (length > source->size - source->position) {
        png_error(png, "end of data");
    }
    std::memcpy(out, source->data + source->position, length);
    source->position += length;
}

struct MemorySink {
    char* data;
    size_t capacity;
    size_t size;
};

void writeMemory(png_structp png, png_bytep in, size_t length) {
    MemorySink* sink = static_cast<MemorySink*>(png_get_io_ptr(png));
    if (length > sink->capacity - sink->size) {
        png_error(png, "out of space");
    }
    std::memcpy(sink->data + sink->size, in, length);
    sink->size += length;
}

// A real function is needed because a null flush callback makes libpng use its default, which
// treats the io pointer as a FILE.
void flushNothing(png_structp) {}

// The setjmp frames hold only trivial locals: libpng leaves them by longjmp.
bool decodeDirect(png_structp png, png_infop info, png_bytepp rows) {
    // setjmp first returns 0; a later png_error comes back here with a nonzero value. The caller
    // owns both structs and destroys them either way.
    if (setjmp(png_jmpbuf(png))) {
        return false;
    }
    png_read_info(png, info);
    // Must precede png_read_image, which writes through the row pointers without knowing their
    // room. A row has 4096 * 3 = 12,288 bytes; 8-bit RGBA of this width would write 16,384.
    if (png_get_image_width(png, info) != kWidth || png_get_image_height(png, info) != kHeight ||
        png_get_color_type(png, info) != PNG_COLOR_TYPE_RGB || png_get_bit_depth(png, info) != 8) {
        return false;
    }
    png_read_update_info(png, info);
    png_read_image(png, rows);
    png_read_end(png, nullptr);
    return true;
}

bool encodeDirect(png_structp png, png_infop info, png_bytepp rows) {
    if (setjmp(png_jmpbuf(png))) {
        return false;
    }
    png_set_IHDR(png, info, kWidth, kHeight, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, nullptr);
    return true;
}

std::vector<png_bytep> rowPointers(const image<unsigned char>& img) {
    std::vector<png_bytep> rows(img.height);
    for (uint64_t y = 0; y < img.height; ++y) {
        // Points into the raster without copying, so img must outlive the result. The cast serves
        // libpng's signature; encoding only reads the rows.
        rows[y] = const_cast<png_bytep>(img.row(y));
    }
    return rows;
}

// --- benchmarks -------------------------------------------------------------------------------

void BM_PngLoad_LoadImage(benchmark::State& state) {
    const std::string& bytes = encodedPhoto();
    for (auto _ : state) {
        MemoryInBuf buf(bytes.data(), bytes.size());
        std::istream in(&buf);
        std::unique_ptr<image<unsigned char>> img(
            loadImage<unsigned char>(in, ImageFormat::PNG, ChannelLayout()));
        if (!img) {
            state.SkipWithError("load failed");
            break;
        }
        benchmark::DoNotOptimize(img->data);
    }
    setRate(state);
}
BENCHMARK(BM_PngLoad_LoadImage)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PngLoad_Libpng(benchmark::State& state) {
    const std::string& bytes = encodedPhoto();
    for (auto _ : state) {
        // Allocating the target is part of a load, as it is for loadImage.
        std::unique_ptr<image<unsigned char>> img(new image<unsigned char>(kWidth, kHeight, 3));
        // The raster is new in each iteration, so its row table is rebuilt inside the timing;
        // BM_PngSave_Libpng reuses one table made before its loop.
        std::vector<png_bytep> rows = rowPointers(*img);
        MemorySource source{bytes.data(), bytes.size(), 0};
        png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        png_set_read_fn(png, &source, &readMemory);
        const bool ok = decodeDirect(png, info, rows.data());
        // Runs before the result is looked at, so a failed decode frees the structs too.
        png_destroy_read_struct(&png, &info, nullptr);
        if (!ok) {
            state.SkipWithError("decode failed");
            break;
        }
        benchmark::DoNotOptimize(img->data);
    }
    setRate(state);
}
BENCHMARK(BM_PngLoad_Libpng)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PngSave_SaveImage(benchmark::State& state) {
    const image<unsigned char>& img = sharedPhoto();
    std::vector<char> storage = outputStorage();
    for (auto _ : state) {
        // A new buffer over the same storage starts again at its first byte, so each iteration
        // overwrites the previous output.
        MemoryOutBuf buf(storage);
        std::ostream out(&buf);
        if (!saveImage(out, ImageFormat::PNG, img)) {
            state.SkipWithError("save failed");
            break;
        }
        benchmark::DoNotOptimize(buf.written());
    }
    setRate(state);
}
BENCHMARK(BM_PngSave_SaveImage)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PngSave_Libpng(benchmark::State& state) {
    const image<unsigned char>& img = sharedPhoto();
    std::vector<png_bytep> rows = rowPointers(img);
    std::vector<char> storage = outputStorage();
    for (auto _ : state) {
        MemorySink sink{storage.data(), storage.size(), 0};
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        png_set_write_fn(png, &sink, &writeMemory, &flushNothing);
        const bool ok = encodeDirect(png, info, rows.data());
        png_destroy_write_struct(&png, &info);
        if (!ok) {
            state.SkipWithError("encode failed");
            break;
        }
        benchmark::DoNotOptimize(sink.size);
    }
    setRate(state);
}
BENCHMARK(BM_PngSave_Libpng)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
