// Thumbnails per second over 500 generated 2000 x 1500 JPEG photos, against vipsthumbnail at the
// same 192-pixel bound, on one thread each (VIPS_CONCURRENCY=1; our loader is one thread):
// - FromPhotos: cameras without thumbnails. Ours decodes each JPEG at one eighth, fits it into
//   192 x 192, stores the thumbnail on the camera as PNG, decodes it again and turns it into the
//   pixmap the pane shows; vipsthumbnail shrinks on load and writes a PNG file per photo.
// - FromStoredThumbnails: cameras already holding their 192-pixel PNG thumbnails; ours decodes and
//   converts them, vipsthumbnail reads the same PNG files and writes them again.
// The mask picture is left out on our side (bit 1 only), as vipsthumbnail makes none. Files are
// read once before timing so both sides find them in the page cache. Compare them interleaved:
//   taskset -c 3 bench_gui_panes_thumbnails --benchmark_enable_random_interleaving=true
//     --benchmark_repetitions=5
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>
#include <QApplication>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/images/stored_images.h"
#include "document/photos/photo.h"
#include "document/records/camera.h"
#include "document/records/sensor.h"
#include "foundation/imageio/image_io.h"
#include "gui/panes/thumbnail_cache.h"
#include "gui/shell/shell_test_application.h"

namespace thumbnail_bench {

namespace fs = std::filesystem;

constexpr int kPhotos = 500;
constexpr std::uint64_t kWidth = 2000, kHeight = 1500;

struct Files {
    fs::path folder;
    std::vector<std::string> photos;      // JPEG
    std::vector<std::string> thumbnails;  // PNG, 192 x 144
};

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// A textured photo that differs per index, so that no two files are the same.
std::unique_ptr<image<unsigned char>> photoImage(int index) {
    auto img = std::make_unique<image<unsigned char>>(kWidth, kHeight, 3);
    for (std::uint64_t y = 0; y < kHeight; ++y) {
        unsigned char* row = img->row(y);
        for (std::uint64_t x = 0; x < kWidth; ++x) {
            const std::uint64_t v = x * 7 + y * 3 + static_cast<std::uint64_t>(index) * 11;
            row[3 * x] = static_cast<unsigned char>(v ^ (y >> 2));
            row[3 * x + 1] = static_cast<unsigned char>((x >> 3) + (y >> 1));
            row[3 * x + 2] = static_cast<unsigned char>(v >> 3);
        }
    }
    img->setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::RGB));
    return img;
}

// The generated files go when the program ends.
struct Cleanup {
    fs::path folder;
    ~Cleanup() {
        std::error_code ignored;
        if (!folder.empty())
            fs::remove_all(folder, ignored);
    }
} cleanup;

const Files& files() {
    static const Files made = [] {
        Files f;
        f.folder = fs::temp_directory_path() / ("lumak_thumbnail_bench_" + std::to_string(::getpid()));
        fs::create_directories(f.folder / "out");
        cleanup.folder = f.folder;
        for (int i = 0; i < kPhotos; ++i) {
            const auto img = photoImage(i);
            const std::string photo = (f.folder / ("photo" + std::to_string(i) + ".jpg")).string();
            const std::string thumb = (f.folder / ("thumb" + std::to_string(i) + ".png")).string();
            std::ofstream jpeg(photo, std::ios::binary);
            saveImage(jpeg, ImageFormat::JPEG, *img);
            jpeg.close();
            const auto photoObject = std::make_shared<Photo>();
            photoObject->setPath(photo);
            const auto small = photoObject->createThumbnail(192, 192);
            std::ofstream png(thumb, std::ios::binary);
            png << small->data;
            f.photos.push_back(photo);
            f.thumbnails.push_back(thumb);
        }
        return f;
    }();
    return made;
}

// The chunk of one frame with a camera per photo; with stored thumbnails when asked.
std::shared_ptr<Chunk> makeChunk(bool storedThumbnails) {
    const Files& f = files();
    auto chunk = Chunk::create();
    chunk->addFrameWithKey(0);
    const auto sensor = chunk->addSensor();
    sensor->setResolution(kWidth, kHeight);
    const auto frame = chunk->frameByKey(0);
    for (int i = 0; i < kPhotos; ++i) {
        const auto base = chunk->addCameraWithKey(i);
        base->setSensor(sensor);
        const auto camera = frame->camera(i);
        const auto photo = std::make_shared<Photo>();
        photo->setPath(f.photos[static_cast<std::size_t>(i)]);
        camera->setPhoto(photo);
        if (storedThumbnails) {
            const auto thumb = std::make_shared<Thumbnail>();
            thumb->data = readAll(f.thumbnails[static_cast<std::size_t>(i)]);
            camera->setThumbnail(thumb);
        }
    }
    return chunk;
}

void warmFiles() {
    for (const std::string& p : files().photos)
        benchmark::DoNotOptimize(readAll(p).size());
    for (const std::string& p : files().thumbnails)
        benchmark::DoNotOptimize(readAll(p).size());
}

void ours(benchmark::State& state, bool storedThumbnails) {
    shell_test::application();
    warmFiles();
    int delivered = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const auto chunk = makeChunk(storedThumbnails);
        ThumbnailCache cache(nullptr, false);
        QObject::connect(&cache, &ThumbnailCache::thumbnailLoaded, [&] { ++delivered; });
        cache.rebuild(chunk);
        // The pane's thumbnails only: take the mask bit off every request.
        for (int i = 0; i < kPhotos; ++i) {
            thumbnails::PictureKey key;
            std::uint32_t bits = 0;
            cache.takeRequest(key, bits);
        }
        for (int i = 0; i < kPhotos; ++i)
            cache.request(i, 0, thumbnails::WantThumbnail);
        state.ResumeTiming();
        while (cache.loader().servePending()) {
        }
        cache.updateIcon();
    }
    state.counters["thumbnails/s"] =
        benchmark::Counter(static_cast<double>(kPhotos), benchmark::Counter::kIsIterationInvariantRate);
    if (delivered != kPhotos * static_cast<int>(state.iterations()))
        state.SkipWithError("not every thumbnail arrived");
}

void vips(benchmark::State& state, bool fromThumbnails) {
    warmFiles();
    const Files& f = files();
    std::string command =
        "VIPS_CONCURRENCY=1 vipsthumbnail --size 192x192 -o '" + (f.folder / "out").string() + "/%s.png'";
    for (const std::string& p : fromThumbnails ? f.thumbnails : f.photos)
        command += " '" + p + "'";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("vipsthumbnail failed");
            break;
        }
    }
    state.counters["thumbnails/s"] =
        benchmark::Counter(static_cast<double>(kPhotos), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_CacheFromPhotos(benchmark::State& state) {
    ours(state, false);
}
void BM_VipsFromPhotos(benchmark::State& state) {
    vips(state, false);
}
void BM_CacheFromStoredThumbnails(benchmark::State& state) {
    ours(state, true);
}
void BM_VipsFromThumbnails(benchmark::State& state) {
    vips(state, true);
}

BENCHMARK(BM_CacheFromPhotos)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_VipsFromPhotos)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CacheFromStoredThumbnails)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_VipsFromThumbnails)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace thumbnail_bench
