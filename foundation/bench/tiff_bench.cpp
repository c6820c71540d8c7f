// TIFF load and save of a 24-megapixel RGB raster through loadImage/saveImage, side by side with
// libtiff driven directly over the same streams, compression and strip layout: the difference is
// our overhead. Reported in megapixels per second.
#include <tiffio.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <sstream>
#include <streambuf>
#include <string>
#include <tiffio.hxx>
#include <vector>

#include "foundation/image.h"
#include "foundation/image_properties.h"
#include "foundation/imageio/image_io.h"

namespace {

constexpr uint32_t kWidth = 6000;
constexpr uint32_t kHeight = 4000;
constexpr double kMegapixels = kWidth * static_cast<double>(kHeight) / 1e6;

const ChannelLayout kRGB = ChannelLayout::fromPreset(ChannelLayout::RGB);

// A photo-like raster: smooth gradients with a little noise, so that LZW has real work to do.
const image<unsigned char>& photo() {
    static std::unique_ptr<image<unsigned char>> img = [] {
        std::unique_ptr<image<unsigned char>> p(new image<unsigned char>(kWidth, kHeight, 3));
        uint32_t state = 12345;
        for (uint32_t y = 0; y < kHeight; ++y) {
            unsigned char* row = p->row(y);
            for (uint32_t x = 0; x < kWidth; ++x) {
                state = state * 1664525u + 1013904223u;
                // Shifting by 29 leaves three high bits and the mask keeps two of them, so the
                // noise is 0 to 3. The gradients top out at 249 (5999 / 24, 3999 / 16 and 9998 /
                // 40), so the sums reach at most 252 and never wrap.
                const unsigned noise = (state >> 29) & 3;
                row[3 * x] = static_cast<unsigned char>((x / 24 + noise) & 255);
                row[3 * x + 1] = static_cast<unsigned char>((y / 16 + noise) & 255);
                row[3 * x + 2] = static_cast<unsigned char>(((x + y) / 40 + noise) & 255);
            }
        }
        p->setChannelLayout(kRGB);
        return p;
    }();
    return *img;
}

ImageProperties compressionOption(int compression) {
    ImageProperties options;
    options[ImageKey::Compression] = TypedValue::fromInt(compression);
    return options;
}

// Reads a byte range in place, with the positioning libtiff needs.
class MemoryInBuf : public std::streambuf {
public:
    explicit MemoryInBuf(const std::string& bytes) {
        char* p = const_cast<char*>(bytes.data());
        setg(p, p, p + bytes.size());
    }

protected:
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override {
        char* base = dir == std::ios_base::beg ? eback() : dir == std::ios_base::cur ? gptr() : egptr();
        char* target = base + off;
        // In a file of 1000 bytes with the read position at 200, cur + 300 gives 500 and end + 0
        // gives 1000, while end + 1 returns -1 and leaves the position at 200.
        if (target < eback() || target > egptr()) {
            return pos_type(-1);
        }
        setg(eback(), target, egptr());
        return pos_type(target - eback());
    }
    pos_type seekpos(pos_type pos, std::ios_base::openmode which) override {
        return seekoff(off_type(pos), std::ios_base::beg, which);
    }
};

// The file loadImage and the direct reader both decode.
const std::string& encoded(int compression) {
    static std::string files[2];
    // Slot 1 is LZW and slot 0 any other value, which fits the two schemes registered below; a
    // third would share slot 0 and get whichever bytes came first. A slot is filled at first use,
    // before the caller's timing loop.
    std::string& bytes = files[compression == COMPRESSION_LZW ? 1 : 0];
    if (bytes.empty()) {
        std::ostringstream out;
        saveImage(out, ImageFormat::TIFF, photo(), compressionOption(compression));
        bytes = out.str();
    }
    return bytes;
}

void setRate(benchmark::State& state) {
    // This flag multiplies by the iteration count itself, so the value is for one image: 10
    // iterations in 3 s give 24 * 10 / 3 = 80 MP/s. Passing a total would count the iterations
    // twice.
    state.counters["MP/s"] = benchmark::Counter(kMegapixels, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_SaveImage(benchmark::State& state) {
    const int compression = static_cast<int>(state.range(0));
    const image<unsigned char>& img = photo();
    const ImageProperties options = compressionOption(compression);
    for (auto _ : state) {
        // A fresh stream per iteration, so growing its buffer is part of the time here as in
        // BM_LibtiffWrite.
        std::ostringstream out;
        if (!saveImage(out, ImageFormat::TIFF, img, options)) {
            state.SkipWithError("save failed");
            break;
        }
        benchmark::DoNotOptimize(out.tellp());
    }
    setRate(state);
}

// Same tags, strips of 32 rows and compression, without per-row checkpoints or our layers.
void BM_LibtiffWrite(benchmark::State& state) {
    const int compression = static_cast<int>(state.range(0));
    const image<unsigned char>& img = photo();
    for (auto _ : state) {
        std::ostringstream out;
        TIFF* tif = TIFFStreamOpen("bench", static_cast<std::ostream*>(&out));
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kWidth);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kHeight);
        // TIFFSetField is variadic and reads each value with the type its tag calls for, here 32
        // bits unsigned, hence 32u. The image becomes 4000 / 32 = 125 strips of 576,000 raw bytes.
        // The tags must be in place before the first scanline is written, which fixes the layout.
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 32u);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
        for (uint32_t y = 0; y < kHeight; ++y) {
            // Rows go in ascending order because compressed strips cannot be filled at random. The
            // break leaves only the row loop, so TIFFClose still runs.
            if (TIFFWriteScanline(tif, const_cast<unsigned char*>(img.row(y)), y, 0) != 1) {
                state.SkipWithError("write failed");
                break;
            }
        }
        // Closing flushes the last strip and writes the directory, so it belongs inside the timing
        // and must come while out still exists.
        TIFFClose(tif);
        benchmark::DoNotOptimize(out.tellp());
    }
    setRate(state);
}

void BM_LoadImage(benchmark::State& state) {
    const std::string& bytes = encoded(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        MemoryInBuf buf(bytes);
        std::istream in(&buf);
        std::unique_ptr<image<unsigned char>> img(loadImage<unsigned char>(in, ImageFormat::TIFF, kRGB));
        if (!img) {
            state.SkipWithError("load failed");
            break;
        }
        benchmark::DoNotOptimize(img->data);
    }
    setRate(state);
}

// Decodes the same file row by row into a freshly allocated raster, as loadImage does.
void BM_LibtiffRead(benchmark::State& state) {
    const std::string& bytes = encoded(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        MemoryInBuf buf(bytes);
        std::istream in(&buf);
        TIFF* tif = TIFFStreamOpen("bench", &in);
        // new[] without an initialiser leaves the 72,000,000 bytes unset, so no time goes into
        // clearing them.
        std::unique_ptr<unsigned char[]> pixels(new unsigned char[size_t(kWidth) * kHeight * 3]);
        for (uint32_t y = 0; y < kHeight; ++y) {
            // Row y starts at y * 18,000 (row 2 at 36,000), so a scanline of the file must be
            // 18,000 bytes long. Ascending order lets an LZW strip be decoded once; going back
            // would restart it.
            if (TIFFReadScanline(tif, pixels.get() + size_t(y) * kWidth * 3, y, 0) < 0) {
                state.SkipWithError("read failed");
                break;
            }
        }
        TIFFClose(tif);
        benchmark::DoNotOptimize(pixels.get());
    }
    setRate(state);
}

void compressions(benchmark::internal::Benchmark* b) {
    // The argument given here is what state.range(0) returns, so each benchmark using this runs
    // once per scheme.
    b->ArgName("compression")->Arg(COMPRESSION_NONE)->Arg(COMPRESSION_LZW)->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_SaveImage)->Apply(compressions);
BENCHMARK(BM_LibtiffWrite)->Apply(compressions);
BENCHMARK(BM_LoadImage)->Apply(compressions);
BENCHMARK(BM_LibtiffRead)->Apply(compressions);

}  // namespace
