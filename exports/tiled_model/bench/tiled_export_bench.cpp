// The tiled export of the rendered scene's dense cloud, and its JPEG work beside libjpeg-turbo.
//
// BM_TiledExport/<threads>/<pixel>/<block pixels>: the whole export (320 x 240 photos, 4 cameras, 256-pixel
// pages, finest pixel 0.01 or 0.005 units); counters: levels, texture pages, seconds per level and megabytes
// written per second of the whole export.
// BM_PyramidJpeg / BM_PyramidJpegLibjpeg: one camera's image pyramid (as many images as the export
// has levels) encoded at quality 90: ours through writeMultiPictureFile (the image writer, the MP
// index, one output stream), libjpeg-turbo's libjpeg API called directly into a buffer sized
// beforehand, with the same defaults (4:2:0, accurate DCT, no Huffman optimisation). tjbench and the
// TurboJPEG API are not installed here; tjbench drives the same codec through that thin API.
// BM_PageJpeg / BM_PageJpegLibjpeg: one 256 x 256 texture page (RGBA, alpha dropped by both), as
// each tile page is stored.
// The JPEG share of the export is the pyramids' time plus the pages' time (pages per export are
// printed by BM_TiledExport as the counter "pages") over the export's time. Inputs are built and
// encoded once before timing on both sides.
#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <omp.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>

#include "document/images/image_resize.h"
#include "document/photos/photo.h"
#include "document/products/texture.h"
#include "document/records/camera.h"
#include "exports/multi_picture_file.h"
#include "exports/tiled_model/tile_grid.h"
#include "exports/tiled_model_file.h"
#include "processing/dense/testing/rendered_scene.h"

namespace {

namespace fs = std::filesystem;

constexpr int kMaxLevels = 3;

struct Fixture {
    fs::path folder;
    dense_testing::RenderedScene scene;
    std::vector<std::unique_ptr<image<unsigned char>>> pyramid;

    Fixture() {
        folder = fs::temp_directory_path() / ("lumak_tiled_export_bench_" + std::to_string(::getpid()));
        fs::create_directories(folder / "photos");
        scene = dense_testing::renderSceneWithTrueCloud((folder / "photos").string(), 320, 0.01, 0.05);
        pyramid.emplace_back(scene.cameras[0]->photo()->image(ChannelLayout::fromPreset(ChannelLayout::RGB)));
        for (int k = 1; k < kMaxLevels; ++k)
            pyramid.emplace_back(halveImage(pyramid.back().get()));
    }
    ~Fixture() { fs::remove_all(folder); }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

TiledModelExporter settings(const std::string& path, double pixelSize) {
    TiledModelExporter e;
    e.lod_type = 1;
    e.tile_size = 256;
    e.pixel_size = pixelSize;
    e.path = path;
    return e;
}

void BM_TiledExport(benchmark::State& state) {
    Fixture& f = fixture();
    omp_set_num_threads(static_cast<int>(state.range(0)));
    const std::string path = (f.folder / "bench.tls").string();
    double seconds = 0, bytes = 0, levels = 0, pages = 0;
    for (auto _ : state) {
        TiledModelExporter exporter = settings(path, 1e-4 * static_cast<double>(state.range(1)));
        exporter.block_pixels = static_cast<int32_t>(state.range(2));
        std::ostringstream quiet;
        std::streambuf* old = std::cout.rdbuf(quiet.rdbuf());
        const auto start = std::chrono::steady_clock::now();
        const bool ok = exporter.exportModelTiles(f.scene.frame, nullptr);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::cout.rdbuf(old);
        if (!ok) {
            state.SkipWithError("export failed");
            return;
        }
        bytes += static_cast<double>(fs::file_size(path));
        std::ifstream in(path, std::ios::binary);
        TileTree index;
        readTileIndex(in, index);
        levels = index.levelCount;
        const std::string all((std::istreambuf_iterator<char>(in.seekg(0))),
                              std::istreambuf_iterator<char>());
        pages = 0;
        for (size_t at = all.find("TIMG"); at != std::string::npos; at = all.find("TIMG", at + 4))
            ++pages;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["levels"] = levels;
    state.counters["pages"] = pages;
    state.counters["s_per_level"] = seconds / n / levels;
    state.counters["MB_per_s"] = bytes / 1e6 / seconds;
}
// Arguments: threads, finest pixel size in 1e-4 units (100: 2 levels, 50: 3 levels), the texture
// span of one solve (4096: one block per level here; 256: one block per tile, solved side by side).
BENCHMARK(BM_TiledExport)
    ->Args({1, 100, 4096})
    ->Args({4, 100, 4096})
    ->Args({1, 50, 4096})
    ->Args({4, 50, 4096})
    ->Args({1, 50, 256})
    ->Args({4, 50, 256})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

std::string libjpegEncode(const image<unsigned char>& img, std::vector<unsigned char>& buffer) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr errors;
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    unsigned char* out = buffer.data();
    unsigned long size = buffer.size();
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = static_cast<JDIMENSION>(img.width);
    cinfo.image_height = static_cast<JDIMENSION>(img.height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 90, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    // RGB rows go to the codec as they are; RGBA rows lose their alpha first.
    const uint64_t width = img.width;
    const int channels = img.channels;
    std::vector<unsigned char> row(width * 3);
    while (cinfo.next_scanline < cinfo.image_height) {
        const unsigned char* src = img.row(cinfo.next_scanline);
        JSAMPROW p = const_cast<JSAMPROW>(src);
        if (channels != 3) {
            unsigned char* dst = row.data();
            for (uint64_t x = 0; x < width; ++x, src += channels, dst += 3) {
                dst[0] = src[0];
                dst[1] = src[1];
                dst[2] = src[2];
            }
            p = row.data();
        }
        jpeg_write_scanlines(&cinfo, &p, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    if (out != buffer.data()) {  // grew past the buffer: libjpeg allocated its own
        std::string s(reinterpret_cast<char*>(out), size);
        free(out);
        return s;
    }
    return std::string();
}

double pixelsOf(const std::vector<const image<unsigned char>*>& images) {
    double p = 0;
    for (const auto* img : images)
        p += static_cast<double>(img->width * img->height);
    return p;
}

void BM_PyramidJpeg(benchmark::State& state) {
    Fixture& f = fixture();
    std::vector<const image<unsigned char>*> images;
    for (int k = 0; k < state.range(0); ++k)
        images.push_back(f.pyramid[static_cast<size_t>(k)].get());
    for (auto _ : state) {
        std::ostringstream out(std::ios::binary);
        benchmark::DoNotOptimize(writeMultiPictureFile(out, images));
    }
    state.counters["Mpixel_per_s"] = benchmark::Counter(
        pixelsOf(images) / 1e6 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
// Argument: pyramid images, one per export level.
BENCHMARK(BM_PyramidJpeg)->Arg(2)->Arg(3)->Unit(benchmark::kMicrosecond);

void BM_PyramidJpegLibjpeg(benchmark::State& state) {
    Fixture& f = fixture();
    std::vector<const image<unsigned char>*> images;
    for (int k = 0; k < state.range(0); ++k)
        images.push_back(f.pyramid[static_cast<size_t>(k)].get());
    std::vector<unsigned char> buffer(4 * f.pyramid[0]->width * f.pyramid[0]->height + 65536, 1);
    for (auto _ : state)
        for (const auto* img : images)
            benchmark::DoNotOptimize(libjpegEncode(*img, buffer));
    state.counters["Mpixel_per_s"] = benchmark::Counter(
        pixelsOf(images) / 1e6 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PyramidJpegLibjpeg)->Arg(2)->Arg(3)->Unit(benchmark::kMicrosecond);

// A page with texture in every block, as the blender leaves it.
const image<unsigned char>& page() {
    static const auto img = [] {
        auto p = std::make_unique<image<unsigned char>>(256, 256, 4);
        p->setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::RGBA));
        uint32_t noise = 7;
        for (uint64_t y = 0; y < 256; ++y)
            for (uint64_t x = 0; x < 256; ++x) {
                noise = noise * 1664525u + 1013904223u;
                unsigned char* px = p->row(y) + 4 * x;
                px[0] = static_cast<unsigned char>(x + (noise >> 29));
                px[1] = static_cast<unsigned char>(y + (noise >> 29));
                px[2] = static_cast<unsigned char>(((x ^ y) & 64) + 60);
                px[3] = 255;
            }
        return p;
    }();
    return *img;
}

void BM_PageJpeg(benchmark::State& state) {
    const image<unsigned char>& img = page();
    for (auto _ : state) {
        Texture texture;
        benchmark::DoNotOptimize(texture.setImage(&img, 1));
    }
}
BENCHMARK(BM_PageJpeg)->Unit(benchmark::kMicrosecond);

void BM_PageJpegLibjpeg(benchmark::State& state) {
    const image<unsigned char>& img = page();
    std::vector<unsigned char> buffer(4 * 256 * 256 + 65536, 1);
    for (auto _ : state)
        benchmark::DoNotOptimize(libjpegEncode(img, buffer));
}
BENCHMARK(BM_PageJpegLibjpeg)->Unit(benchmark::kMicrosecond);

}  // namespace
