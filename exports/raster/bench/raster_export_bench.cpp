// From a rendered block to written tiles and pyramid, side by side with GDAL 3.6, at one thread
// and at all threads (argument 1 = 0 means all). The counter is MPix/s of the level-0 raster.
//
// The raster is one 8192² RGBA orthomosaic block held in memory (the whole grid is one block at
// both tile sizes, so every level comes from halving it). Ours writes it through the pyramid's
// block step: level-0 tiles cut as views, halved level by level, each tile a GeoTIFF file of its
// own, LZW-compressed as our TIFF writer does. GDAL reads the same buffer through a MEM dataset
// and does what "gdal_translate -co TILED=YES -co BLOCKXSIZE=t -co BLOCKYSIZE=t -co COMPRESS=LZW"
// followed by "gdaladdo -r average" does (GDALTranslate, GDALBuildOverviews): one tiled GeoTIFF
// with internal LZW overviews down to one tile, GDAL_NUM_THREADS (and the driver's NUM_THREADS)
// set to our thread count.
//
// KMZ: ours writes JPEG tiles of 256² into the archive with its super-overlay; GDAL's
// "-of KMLSUPEROVERLAY -co FORMAT=JPEG" writes its own 256² JPEG pyramid.
//
// A smaller block than the 20k mosaic keeps memory and scratch disk modest on a shared machine;
// the work per pixel is the same.

#include <benchmark/benchmark.h>
#include <cpl_conv.h>
#include <gdal.h>
#include <gdal_utils.h>
#include <omp.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "exports/raster/mosaic_exporter.h"
#include "exports/raster/mosaic_rendering.h"
#include "processing/ortho/tiles/pyramid_occupancy.h"

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kSide = 8192;
constexpr double kPixel = 0.05;
const double kRegion[4] = {500000.0, 4650000.0 - kPixel* kSide, 500000.0 + kPixel* kSide, 4650000.0};

int useThreads(const benchmark::State& state) {
    const int t = state.range(1) == 0 ? omp_get_num_procs() : static_cast<int>(state.range(1));
    omp_set_num_threads(t);
    CPLSetConfigOption("GDAL_NUM_THREADS", std::to_string(t).c_str());
    CPLSetConfigOption("COMPRESS_OVERVIEW", "LZW");
    return t;
}

fs::path scratch(const std::string& name) {
    const fs::path dir = fs::temp_directory_path() / ("lumak_raster_bench_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    return dir / name;
}

const image<unsigned char>& mosaic() {
    static const image<unsigned char> block = [] {
        image<unsigned char> img(kSide, kSide, 4);
        img.setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::RGBA));
#pragma omp parallel for schedule(static)
        for (int64_t r = 0; r < int64_t(kSide); ++r)
            for (uint64_t c = 0; c < kSide; ++c) {
                unsigned char* p = img.row(r) + 4 * c;
                const bool odd = ((c / 64) + (r / 64)) & 1;
                p[0] = static_cast<unsigned char>(odd ? 200 : 40 + (c & 31));
                p[1] = static_cast<unsigned char>(120 + (r & 15));
                p[2] = static_cast<unsigned char>(odd ? 40 : 160 + ((c * r) & 7));
                p[3] = 255;
            }
        return img;
    }();
    return block;
}

void setRate(benchmark::State& state) {
    state.counters["MPix/s"] = benchmark::Counter(static_cast<double>(kSide * kSide) / 1e6,
                                                  benchmark::Counter::kIsIterationInvariantRate);
}

// An exporter and grid over the block: every level-0 tile full, levels up to one top tile.
struct OurExport {
    MosaicExporter exporter{nullptr, 0};
    TilePyramid grid;
    int32_t blockLevel = 0;

    OurExport(uint64_t tile, int format, const fs::path& dir, const std::string& kmz) {
        exporter.exportFormat = format;
        exporter.crs = CoordinateSystem::fromEpsg(0);
        exporter.directory = dir.string() + "/";
        exporter.kmzPath = kmz;
        grid.baseName = "ortho";
        grid.format = format;
        grid.layOut(kSide, kSide, tile, tile, 0);
        grid.placeOnGround(kRegion, kPixel, kPixel, false);
        blockLevel = occupancySuperTileLevel(grid);
    }
    bool write() {
        std::fill(grid.occupancy.begin(), grid.occupancy.end(), TileOccupancy::Full);
        raster_export::TileImages<unsigned char> images;
        images.color = std::make_unique<image<unsigned char>>(mosaic());
        images.color->setChannelLayout(mosaic().channelLayout());
        if (!exporter.kmzPath.empty() && !exporter.zip.open(exporter.kmzPath))
            return false;
        bool ok = raster_export::writeRenderedBlock(exporter, grid, blockLevel, 0, 0, images);
        if (!exporter.kmzPath.empty())
            ok = grid.writeKml(exporter.zip, false) && exporter.zip.close() && ok;
        return ok;
    }
};

// writeRenderedBlock prints its progress; keep the benchmark's own output readable.
struct QuietStdout {
    int saved = -1;
    QuietStdout() {
        std::fflush(stdout);
        saved = ::dup(1);
        if (FILE* null = std::fopen("/dev/null", "w")) {
            ::dup2(::fileno(null), 1);
            std::fclose(null);
        }
    }
    ~QuietStdout() {
        std::fflush(stdout);
        if (saved >= 0) {
            ::dup2(saved, 1);
            ::close(saved);
        }
    }
};

void BM_OursTiledPyramid(benchmark::State& state) {
    useThreads(state);
    mosaic();
    const fs::path dir = scratch("ours_tiles");
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(dir);
        fs::create_directories(dir);
        OurExport run(static_cast<uint64_t>(state.range(0)), TileFormat::TiffOrtho, dir, "");
        state.ResumeTiming();
        QuietStdout quiet;
        if (!run.write()) {
            state.SkipWithError("the tiles could not be written");
            break;
        }
    }
    fs::remove_all(dir);
    setRate(state);
}

GDALDatasetH memDataset() {
    const image<unsigned char>& block = mosaic();
    char name[512];
    std::snprintf(name, sizeof name,
                  "MEM:::DATAPOINTER=%p,PIXELS=%llu,LINES=%llu,BANDS=4,DATATYPE=Byte,PIXELOFFSET=4,"
                  "LINEOFFSET=%llu,BANDOFFSET=1",
                  static_cast<const void*>(block.data), static_cast<unsigned long long>(kSide),
                  static_cast<unsigned long long>(kSide), static_cast<unsigned long long>(block.stride));
    GDALDatasetH ds = GDALOpen(name, GA_Update);
    double transform[6] = {kRegion[0], kPixel, 0, kRegion[3], 0, -kPixel};
    GDALSetGeoTransform(ds, transform);
    return ds;
}

// gdal_translate with the options, then, when overviews is set, gdaladdo -r average down to one
// tile.
bool gdalTranslate(GDALDatasetH source, const std::string& path, std::vector<std::string> args, uint64_t tile,
                   bool overviews) {
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    GDALTranslateOptions* options = GDALTranslateOptionsNew(argv.data(), nullptr);
    int error = 0;
    GDALDatasetH out = GDALTranslate(path.c_str(), source, options, &error);
    GDALTranslateOptionsFree(options);
    if (!out)
        return false;
    bool ok = true;
    if (overviews) {
        std::vector<int> factors;
        for (uint64_t f = 2; kSide / f >= tile; f *= 2)
            factors.push_back(static_cast<int>(f));
        ok = GDALBuildOverviews(out, "AVERAGE", static_cast<int>(factors.size()), factors.data(), 0, nullptr,
                                nullptr, nullptr) == CE_None;
    }
    GDALClose(out);
    return ok && error == 0;
}

void BM_GdalTiledPyramid(benchmark::State& state) {
    const int threads = useThreads(state);
    GDALAllRegister();
    GDALDatasetH source = memDataset();
    const uint64_t tile = static_cast<uint64_t>(state.range(0));
    const fs::path path = scratch("gdal.tif");
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove(path);
        state.ResumeTiming();
        if (!gdalTranslate(source, path.string(),
                           {"-of", "GTiff", "-co", "TILED=YES", "-co", "BLOCKXSIZE=" + std::to_string(tile),
                            "-co", "BLOCKYSIZE=" + std::to_string(tile), "-co", "COMPRESS=LZW", "-co",
                            "NUM_THREADS=" + std::to_string(threads)},
                           tile, true)) {
            state.SkipWithError("GDAL could not write the raster");
            break;
        }
    }
    GDALClose(source);
    fs::remove_all(path.parent_path());
    setRate(state);
}

void BM_OursKmz(benchmark::State& state) {
    useThreads(state);
    mosaic();
    const fs::path path = scratch("ours.kmz");
    for (auto _ : state) {
        state.PauseTiming();
        OurExport run(static_cast<uint64_t>(state.range(0)), TileFormat::Jpeg, path.parent_path(),
                      path.string());
        state.ResumeTiming();
        QuietStdout quiet;
        if (!run.write()) {
            state.SkipWithError("the KMZ could not be written");
            break;
        }
    }
    fs::remove_all(path.parent_path());
    setRate(state);
}

void BM_GdalKmz(benchmark::State& state) {
    useThreads(state);
    GDALAllRegister();
    GDALDatasetH source = memDataset();
    // The super-overlay wants geographic coordinates: the same pixels over a small box in degrees.
    double transform[6] = {10.0, 1e-6, 0, 50.0, 0, -1e-6};
    GDALSetGeoTransform(source, transform);
    GDALSetProjection(source, "EPSG:4326");
    const fs::path path = scratch("gdal.kmz");
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove(path);
        state.ResumeTiming();
        if (!gdalTranslate(source, path.string(), {"-of", "KMLSUPEROVERLAY", "-co", "FORMAT=JPEG"}, 256,
                           false)) {
            state.SkipWithError("GDAL could not write the KMZ");
            break;
        }
    }
    GDALClose(source);
    fs::remove_all(path.parent_path());
    setRate(state);
}

void tileAndThreads(benchmark::internal::Benchmark* b) {
    for (int64_t tile : {256, 1024})
        for (int64_t threads : {1, 0})
            b->Args({tile, threads});
    b->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
}

void kmzThreads(benchmark::internal::Benchmark* b) {
    b->Args({256, 1})->Args({256, 0})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
}

BENCHMARK(BM_OursTiledPyramid)->Apply(tileAndThreads);
BENCHMARK(BM_GdalTiledPyramid)->Apply(tileAndThreads);
BENCHMARK(BM_OursKmz)->Apply(kmzThreads);
BENCHMARK(BM_GdalKmz)->Apply(kmzThreads);

}  // namespace

BENCHMARK_MAIN();
