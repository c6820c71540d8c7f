// Raster tile writers side by side with GDAL 3.6, at one thread and at all threads (argument 0
// means all). Our GeoTIFF writer compresses its tiles on that many threads, the text and BIL writers
// run on one either way; GDAL gets GDAL_NUM_THREADS of the same count, which only its GeoTIFF
// compression and overview paths use.
//
// - DEM tile: a 2048² float tile (smooth terrain, one cell in ten nodata) from memory to a file in
//   the temporary folder, as the ASCII grid, BIL (+ .hdr), XYZ text and a tiled LZW GeoTIFF.
//   GDAL writes the same buffer through a MEM dataset with CreateCopy: AAIGrid with
//   DECIMAL_PRECISION=3, EHdr, XYZ with DECIMAL_PRECISION=6 and a tab separator, GTiff with
//   TILED=YES, BLOCKXSIZE/BLOCKYSIZE=256 and COMPRESS=LZW. The counter is MB/s of tile samples.
//   GDAL's XYZ writes nodata cells too (ours leaves them out), and its AAIGrid writes
//   "cellsize" only.
// - KMZ: a 2048² RGBA orthomosaic in 256² PNG tiles with a four-level super-overlay. Ours halves
//   the image per level with reducePyramidLevel, cuts and encodes the tiles, stores them and
//   writes the KML; GDAL's KMLSUPEROVERLAY driver (FORMAT=PNG) does its own downsampling.
// - writeKml alone on 12 to 14 levels of a sparse pyramid (a diagonal band of level-0 tiles),
//   into an archive in the temporary folder; no peer.

#include <benchmark/benchmark.h>
#include <cpl_conv.h>
#include <cpl_string.h>
#include <gdal.h>
#include <gdal_utils.h>
#include <omp.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/imageio/image_format.h"
#include "foundation/imageio/image_io.h"
#include "processing/ortho/mosaic/pyramid_kernels.h"
#include "processing/ortho/tiles/raster_files.h"
#include "processing/ortho/tiles/tile_pyramid.h"
#include "project/zip_writer.h"

namespace {

constexpr uint64_t kSide = 2048;
constexpr float kNodata = -32767.0f;
const double kFirst[2] = {500000.0, 4650000.0};
const double kSecond[2] = {500000.0 + 0.5 * kSide, 4650000.0 - 0.5 * kSide};

int useThreads(const benchmark::State& state) {
    const int t = state.range(0) == 0 ? omp_get_num_procs() : static_cast<int>(state.range(0));
    omp_set_num_threads(t);
    CPLSetConfigOption("GDAL_NUM_THREADS", std::to_string(t).c_str());
    return t;
}

std::string scratch(const std::string& name) {
    return (std::filesystem::temp_directory_path() /
            ("lumak_tiles_bench_" + std::to_string(::getpid()) + "_" + name))
        .string();
}

const image<float>& demTile() {
    static const image<float> tile = [] {
        image<float> img(kSide, kSide, 1);
        for (uint64_t r = 0; r < kSide; ++r)
            for (uint64_t c = 0; c < kSide; ++c)
                img.row(r)[c] =
                    (r * kSide + c) % 10 == 3
                        ? kNodata
                        : static_cast<float>(120.0 + 15.0 * std::sin(c * 0.01) * std::cos(r * 0.013));
        return img;
    }();
    return tile;
}

const image<unsigned char>& orthoImage() {
    static const image<unsigned char> ortho = [] {
        image<unsigned char> img(kSide, kSide, 4);
        img.setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::RGBA));
        for (uint64_t r = 0; r < kSide; ++r)
            for (uint64_t c = 0; c < kSide; ++c) {
                unsigned char* p = img.row(r) + 4 * c;
                const bool odd = ((c / 64) + (r / 64)) & 1;
                p[0] = static_cast<unsigned char>(odd ? 200 : 40 + (c & 31));
                p[1] = static_cast<unsigned char>(120 + (r & 15));
                p[2] = odd ? 40 : 160;
                p[3] = 255;
            }
        return img;
    }();
    return ortho;
}

void setBytes(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(kSide * kSide * 4));
}

// A MEM dataset over the tile's own buffer, georeferenced like our tile.
GDALDatasetH memDataset(const image<float>& tile) {
    char name[256];
    std::snprintf(name, sizeof name, "MEM:::DATAPOINTER=%p,PIXELS=%llu,LINES=%llu,BANDS=1,DATATYPE=Float32",
                  static_cast<const void*>(tile.data), static_cast<unsigned long long>(tile.width),
                  static_cast<unsigned long long>(tile.height));
    GDALDatasetH ds = GDALOpen(name, GA_Update);
    double transform[6] = {kFirst[0], 0.5, 0, kFirst[1], 0, -0.5};
    GDALSetGeoTransform(ds, transform);
    GDALSetRasterNoDataValue(GDALGetRasterBand(ds, 1), kNodata);
    return ds;
}

void gdalCopy(benchmark::State& state, const char* driverName, std::vector<const char*> options,
              const char* ext) {
    useThreads(state);
    GDALAllRegister();
    GDALDatasetH source = memDataset(demTile());
    GDALDriverH driver = GDALGetDriverByName(driverName);
    options.push_back(nullptr);
    const std::string path = scratch(std::string("gdal") + ext);
    for (auto _ : state) {
        GDALDatasetH out = GDALCreateCopy(driver, path.c_str(), source, FALSE,
                                          const_cast<char**>(options.data()), nullptr, nullptr);
        if (!out) {
            state.SkipWithError("GDAL could not write the tile");
            break;
        }
        GDALClose(out);
    }
    GDALClose(source);
    GDALDeleteDataset(driver, path.c_str());
    setBytes(state);
}

template <class Write>
void ours(benchmark::State& state, const char* ext, const Write& write) {
    useThreads(state);
    const image<float>& tile = demTile();
    const std::string path = scratch(std::string("ours") + ext);
    for (auto _ : state) {
        if (!write(tile, path)) {
            state.SkipWithError("the tile could not be written");
            break;
        }
    }
    std::filesystem::remove(path);
    std::filesystem::remove(sideFilePath(path, ".hdr"));
    setBytes(state);
}

void BM_AsciiGrid(benchmark::State& state) {
    ours(state, ".asc", [](const image<float>& t, const std::string& p) {
        return writeDemAsciiGrid(t, p, kFirst, kSecond, kNodata);
    });
}
void BM_GdalAAIGrid(benchmark::State& state) {
    gdalCopy(state, "AAIGrid", {"DECIMAL_PRECISION=3"}, ".asc");
}

void BM_Bil(benchmark::State& state) {
    ours(state, ".bil", [](const image<float>& t, const std::string& p) {
        return writeDemBil(t, p, kFirst, kSecond, kNodata);
    });
}
void BM_GdalEHdr(benchmark::State& state) {
    gdalCopy(state, "EHdr", {}, ".bil");
}

void BM_Xyz(benchmark::State& state) {
    ours(state, ".xyz", [](const image<float>& t, const std::string& p) {
        return writeDemXyz(t, p, kFirst, kSecond, kNodata);
    });
}
void BM_GdalXYZ(benchmark::State& state) {
    gdalCopy(state, "XYZ", {"DECIMAL_PRECISION=6", "COLUMN_SEPARATOR=\t"}, ".xyz");
}

void BM_DemGeoTiff(benchmark::State& state) {
    const CoordinateSystem cs = CoordinateSystem::fromEpsg(0);
    ours(state, ".tif", [&](const image<float>& t, const std::string& p) {
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        return writeDemGeoTiff(t, out, cs, kFirst, kSecond, kNodata);
    });
}
void BM_GdalGTiff(benchmark::State& state) {
    gdalCopy(state, "GTiff", {"TILED=YES", "BLOCKXSIZE=256", "BLOCKYSIZE=256", "COMPRESS=LZW"}, ".tif");
}

// Our KMZ: halve per level, cut 256² tiles, encode them as PNG, store them, write the KML.
bool writeOurKmz(const std::string& path) {
    TilePyramid p;
    p.baseName = "ortho";
    p.layOut(kSide, kSide, 256, 256, 0);
    p.originX = 10.0, p.originY = 50.0, p.tileSizeX = 256 * 1e-5, p.tileSizeY = -256 * 1e-5;
    std::fill(p.occupancy.begin(), p.occupancy.end(), TileOccupancy::Full);
    ZipWriter zip;
    if (!zip.open(path))
        return false;
    std::unique_ptr<image<unsigned char>> reduced;
    const image<unsigned char>* level = &orthoImage();
    image<unsigned char> tile(256, 256, 4);
    tile.setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::RGBA));
    for (int32_t l = 0; l < p.levels; ++l) {
        if (l > 0) {
            reduced = reducePyramidLevel(*level);
            level = reduced.get();
        }
        for (uint64_t r = 0; r < p.rowsAtLevel(l); ++r)
            for (uint64_t c = 0; c < p.columnsAtLevel(l); ++c) {
                std::fill(tile.data, tile.data + 256 * 256 * 4, 0);
                for (uint64_t y = 0; y < 256 && r * 256 + y < level->height; ++y) {
                    const uint64_t w =
                        std::min<uint64_t>(256, level->width - std::min(level->width, c * 256));
                    std::copy_n(level->row(r * 256 + y) + 4 * c * 256, 4 * w, tile.row(y));
                }
                std::ostringstream png;
                if (!saveImage(png, ImageFormat::PNG, tile) ||
                    !zip.beginEntry(p.kmzTilePath(l, c, r), false) || !zip.writeString(png.str()))
                    return false;
            }
    }
    return p.writeKml(zip, false) && zip.close();
}

void BM_Kmz(benchmark::State& state) {
    useThreads(state);
    orthoImage();
    const std::string path = scratch("ours.kmz");
    for (auto _ : state)
        if (!writeOurKmz(path)) {
            state.SkipWithError("the KMZ could not be written");
            break;
        }
    std::filesystem::remove(path);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(kSide * kSide * 4));
}

void BM_GdalKmlSuperOverlay(benchmark::State& state) {
    useThreads(state);
    GDALAllRegister();
    const image<unsigned char>& ortho = orthoImage();
    char name[256];
    std::snprintf(
        name, sizeof name,
        "MEM:::DATAPOINTER=%p,PIXELS=%llu,LINES=%llu,BANDS=4,DATATYPE=Byte,PIXELOFFSET=4,LINEOFFSET=%llu,"
        "BANDOFFSET=1",
        static_cast<const void*>(ortho.data), static_cast<unsigned long long>(kSide),
        static_cast<unsigned long long>(kSide), static_cast<unsigned long long>(4 * kSide));
    GDALDatasetH source = GDALOpen(name, GA_Update);
    double transform[6] = {10.0, 1e-5, 0, 50.0, 0, -1e-5};
    GDALSetGeoTransform(source, transform);
    GDALSetProjection(
        source,
        "GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,298.257223563]],"
        "PRIMEM[\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433],AUTHORITY[\"EPSG\",\"4326\"]]");
    GDALSetRasterColorInterpretation(GDALGetRasterBand(source, 4), GCI_AlphaBand);
    GDALDriverH driver = GDALGetDriverByName("KMLSUPEROVERLAY");
    const char* options[] = {"FORMAT=PNG", nullptr};
    const std::string path = scratch("gdal.kmz");
    for (auto _ : state) {
        GDALDatasetH out = GDALCreateCopy(driver, path.c_str(), source, FALSE, const_cast<char**>(options),
                                          nullptr, nullptr);
        if (!out) {
            state.SkipWithError("GDAL could not write the KMZ");
            break;
        }
        GDALClose(out);
    }
    GDALClose(source);
    std::filesystem::remove(path);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(kSide * kSide * 4));
}

// writeKml alone: levels from the argument, data along the diagonal of the level-0 grid.
void BM_WriteKml(benchmark::State& state) {
    const int32_t levels = static_cast<int32_t>(state.range(0));
    TilePyramid p;
    p.tileWidth = p.tileHeight = 256;
    p.columns = p.rows = uint64_t(1) << (levels - 1);
    p.levels = levels;
    p.format = TileFormat::TiffElevation;
    p.tileSizeX = 1, p.tileSizeY = -1;
    p.occupancy.assign(p.columns * p.rows, TileOccupancy::Empty);
    for (uint64_t i = 0; i < p.columns; ++i)
        p.setOccupancy(i, i, TileOccupancy::Full);
    const std::string path = scratch("kml.kmz");
    for (auto _ : state) {
        ZipWriter zip;
        if (!zip.open(path) || !p.writeKml(zip, true) || !zip.close()) {
            state.SkipWithError("the KML could not be written");
            break;
        }
    }
    std::filesystem::remove(path);
    state.counters["level0_tiles"] = static_cast<double>(p.columns);
}

}  // namespace

#define LUMAK_THREADS ->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()
BENCHMARK(BM_AsciiGrid) LUMAK_THREADS;
BENCHMARK(BM_GdalAAIGrid) LUMAK_THREADS;
BENCHMARK(BM_Bil) LUMAK_THREADS;
BENCHMARK(BM_GdalEHdr) LUMAK_THREADS;
BENCHMARK(BM_Xyz) LUMAK_THREADS;
BENCHMARK(BM_GdalXYZ) LUMAK_THREADS;
BENCHMARK(BM_DemGeoTiff) LUMAK_THREADS;
BENCHMARK(BM_GdalGTiff) LUMAK_THREADS;
BENCHMARK(BM_Kmz) LUMAK_THREADS;
BENCHMARK(BM_GdalKmlSuperOverlay) LUMAK_THREADS;
BENCHMARK(BM_WriteKml)->Arg(12)->Arg(13)->Arg(14)->Unit(benchmark::kMillisecond)->UseRealTime();
