// JPEG decoding (full size, one eighth, grey) and encoding at quality 90 of a 24-megapixel photo,
// through loadImage/saveImage and through libjpeg-turbo called directly, side by side. Rates are
// megapixels of the full-size photo per second; the direct runs are the floor of our overhead.
// BM_Djpeg runs libjpeg-turbo's djpeg program on the same bytes (a temporary file, output to
// /dev/null, full size or one eighth, or full size into a file in memory), starting it each time
// as a user would; skipped without it.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <istream>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "foundation/image.h"
#include "foundation/image_properties.h"
#include "foundation/imageio/image_io.h"

namespace {

constexpr uint64_t kWidth = 6000;
constexpr uint64_t kHeight = 4000;
constexpr double kMegapixels = kWidth * kHeight / 1e6;
constexpr int kQuality = 90;

const ChannelLayout kRGB = ChannelLayout::fromPreset(ChannelLayout::RGB);

// Smooth shading with fine texture, so that the coder has real work in every block.
const image<unsigned char>& photo() {
    static const std::unique_ptr<image<unsigned char>> img = [] {
        std::unique_ptr<image<unsigned char>> p(new image<unsigned char>(kWidth, kHeight, 3));
        uint32_t noise = 12345;
        for (uint64_t y = 0; y < kHeight; ++y) {
            unsigned char* row = p->row(y);
            for (uint64_t x = 0; x < kWidth; ++x) {
                noise = noise * 1664525u + 1013904223u;
                const int grain = static_cast<int>(noise >> 28) - 8;
                row[3 * x] = static_cast<unsigned char>((x * 200 / kWidth) + 20 + grain);
                row[3 * x + 1] = static_cast<unsigned char>((y * 200 / kHeight) + 20 + grain);
                row[3 * x + 2] = static_cast<unsigned char>(((x + y) % 512 < 256 ? 60 : 180) + grain);
            }
        }
        p->setChannelLayout(kRGB);
        return p;
    }();
    return *img;
}

std::string encodeDirect(const image<unsigned char>& img, unsigned char* buffer, unsigned long capacity,
                         unsigned long& size) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr errors;
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    unsigned char* out = buffer;
    size = capacity;
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = static_cast<JDIMENSION>(img.width);
    cinfo.image_height = static_cast<JDIMENSION>(img.height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, kQuality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(img.row(cinfo.next_scanline));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::string result;
    if (out != buffer) {  // the library had to grow the buffer
        result.assign(reinterpret_cast<const char*>(out), size);
        std::free(out);
    }
    return result;
}

const std::string& encodedPhoto() {
    static const std::string file = [] {
        std::vector<unsigned char> buffer(kWidth * kHeight * 3);
        unsigned long size = 0;
        std::string grown = encodeDirect(photo(), buffer.data(), buffer.size(), size);
        return grown.empty() ? std::string(reinterpret_cast<const char*>(buffer.data()), size) : grown;
    }();
    return file;
}

// Reads a byte range in place, with positioning as file streams have.
class MemoryInBuf : public std::streambuf {
public:
    MemoryInBuf(const char* data, size_t size) {
        char* p = const_cast<char*>(data);
        setg(p, p, p + size);
    }

protected:
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override {
        char* base = dir == std::ios_base::beg ? eback() : dir == std::ios_base::cur ? gptr() : egptr();
        char* target = base + off;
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

// Writes into a buffer allocated once, so that the measure is not one of string growth.
class MemoryOutBuf : public std::streambuf {
public:
    explicit MemoryOutBuf(std::vector<char>& storage) {
        setp(storage.data(), storage.data() + storage.size());
    }
};

void setRate(benchmark::State& state) {
    state.counters["MP/s"] = benchmark::Counter(kMegapixels * static_cast<double>(state.iterations()),
                                                benchmark::Counter::kIsRate);
}

enum Mode { Full, Eighth, Grey };

ImageProperties optionsFor(Mode mode) {
    ImageProperties options;
    if (mode == Eighth) {
        options[ImageKey::JpegScale] = TypedValue::fromInt(8);
    } else if (mode == Grey) {
        options[ImageKey::JpegGrey] = TypedValue::fromInt(1);
    }
    return options;
}

void BM_LoadImage(benchmark::State& state) {
    const std::string& file = encodedPhoto();
    const ImageProperties options = optionsFor(static_cast<Mode>(state.range(0)));
    for (auto _ : state) {
        MemoryInBuf buf(file.data(), file.size());
        std::istream in(&buf);
        std::unique_ptr<image<unsigned char>> img(
            loadImage<unsigned char>(in, 0, ChannelLayout(), 0, options));
        if (!img) {
            state.SkipWithError("loadImage failed");
            break;
        }
        benchmark::DoNotOptimize(img->data);
    }
    setRate(state);
}

// The library on its own: memory source, the same settings, rows in the batches it offers, into a
// freshly allocated image as loadImage returns.
void BM_DirectDecode(benchmark::State& state) {
    const std::string& file = encodedPhoto();
    const Mode mode = static_cast<Mode>(state.range(0));
    for (auto _ : state) {
        jpeg_decompress_struct cinfo;
        jpeg_error_mgr errors;
        cinfo.err = jpeg_std_error(&errors);
        jpeg_create_decompress(&cinfo);
        jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(file.data()), file.size());
        jpeg_read_header(&cinfo, TRUE);
        if (mode == Grey) {
            cinfo.out_color_space = JCS_GRAYSCALE;
        }
        if (mode == Eighth) {
            cinfo.scale_num = 1;
            cinfo.scale_denom = 8;
            cinfo.dct_method = JDCT_IFAST;
            cinfo.do_fancy_upsampling = FALSE;
            cinfo.do_block_smoothing = FALSE;
        }
        jpeg_start_decompress(&cinfo);
        const size_t stride = static_cast<size_t>(cinfo.output_width) * cinfo.output_components;
        std::unique_ptr<unsigned char[]> pixels(new unsigned char[stride * cinfo.output_height]);
        std::vector<JSAMPROW> rows(cinfo.output_height);
        for (size_t y = 0; y < rows.size(); ++y) {
            rows[y] = pixels.get() + y * stride;
        }
        while (cinfo.output_scanline < cinfo.output_height) {
            jpeg_read_scanlines(&cinfo, rows.data() + cinfo.output_scanline,
                                cinfo.output_height - cinfo.output_scanline);
        }
        jpeg_finish_decompress(&cinfo);
        jpeg_destroy_decompress(&cinfo);
        benchmark::DoNotOptimize(pixels.get());
    }
    setRate(state);
}

void BM_SaveImage(benchmark::State& state) {
    const image<unsigned char>& img = photo();
    std::vector<char> storage(kWidth * kHeight * 3);
    for (auto _ : state) {
        MemoryOutBuf buf(storage);
        std::ostream out(&buf);
        if (!saveImage(out, ImageFormat::JPEG, img)) {
            state.SkipWithError("saveImage failed");
            break;
        }
    }
    setRate(state);
}

void BM_DirectEncode(benchmark::State& state) {
    const image<unsigned char>& img = photo();
    std::vector<unsigned char> storage(kWidth * kHeight * 3);
    for (auto _ : state) {
        unsigned long size = 0;
        benchmark::DoNotOptimize(encodeDirect(img, storage.data(), storage.size(), size));
    }
    setRate(state);
}

// The encoded photo in a temporary file, removed at exit.
struct EncodedFile {
    EncodedFile() {
        char pattern[] = "/tmp/lumak-jpeg-bench-XXXXXX";
        const int fd = ::mkstemp(pattern);
        if (fd < 0)
            return;
        ::close(fd);
        std::ofstream out(pattern, std::ios::binary);
        out.write(encodedPhoto().data(), static_cast<std::streamsize>(encodedPhoto().size()));
        if (out.flush())
            path = pattern;
    }
    ~EncodedFile() {
        if (!path.empty())
            std::remove(path.c_str());
    }
    std::string path;
};

extern "C" char** environ;

void BM_Djpeg(benchmark::State& state) {
    static const EncodedFile file;
    if (file.path.empty()) {
        state.SkipWithError("the photo could not be written");
        return;
    }
    // Argument 2 writes the full-size pixels into a file in memory (/dev/shm), so that they exist
    // somewhere as a loaded image's do; /dev/null leaves them in a few rows of the cache.
    std::string output = "/dev/null";
    if (state.range(0) == 2) {
        if (::access("/dev/shm", W_OK) != 0) {
            state.SkipWithError("/dev/shm cannot be written");
            return;
        }
        output = "/dev/shm/" + file.path.substr(file.path.rfind('/') + 1) + ".ppm";
    }
    std::vector<std::string> words = {"djpeg", "-outfile", output};
    if (state.range(0) == 1)
        words.insert(words.end(), {"-scale", "1/8"});
    words.push_back(file.path);
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    for (auto _ : state) {
        pid_t pid = 0;
        int status = 0;
        if (::posix_spawnp(&pid, "djpeg", nullptr, nullptr, argv.data(), environ) != 0 ||
            ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("djpeg is not installed or failed");
            return;
        }
    }
    if (state.range(0) == 2)
        std::remove(output.c_str());
    setRate(state);
}

BENCHMARK(BM_LoadImage)->ArgName("full0_eighth1_grey2")->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirectDecode)->ArgName("full0_eighth1_grey2")->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Djpeg)
    ->ArgName("full0_eighth1_full_in_memory2")
    ->DenseRange(0, 2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_SaveImage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirectEncode)->Unit(benchmark::kMillisecond);

}  // namespace
