// The raster export driver on the checkerboard scene: its size arithmetic and refusals, which
// tiles are rendered and written with which names and side files, the pyramid's halving, the KMZ
// archive, reproducibility over thread counts, and the files read back by gdalinfo and unzip.

#include <omp.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "exports/raster/mosaic_exporter.h"
#include "exports/raster/mosaic_rendering.h"
#include "exports/raster/mosaic_tile_files.h"
#include "exports/raster/raster_test_commands.h"
#include "foundation/imageio/image_format.h"
#include "foundation/imageio/image_io.h"
#include "processing/ortho/mosaic/mosaic_test_scene.h"
#include "processing/ortho/tiles/pyramid_occupancy.h"

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened yields an empty string, so a comparison with expected text fails
// without a separate check. Binary mode keeps the CR LF pairs that the world file tests compare.
std::string fileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every file below the folder by its relative name.
std::map<std::string, std::string> folderBytes(const fs::path& dir) {
    // The map sorts by relative name, so two snapshots compare equal whatever order the directory
    // iterator visits the entries in.
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), dir).string()] = fileBytes(entry.path());
    return files;
}

using raster_test::commandOutput;

// Gives each test a scene with a flat model and four cameras, plus an empty folder. A test takes
// an exporter from exporter(), changes the fields it is about, calls run() and then looks at log
// and dir.
class MosaicExport : public testing::Test {
protected:
    mosaic_test::Scene scene;
    fs::path dir;
    std::string log;

    void SetUp() override {
        // The process id keeps test processes running side by side apart. Tests of one process
        // share the path, which is why the folder is cleared before and after each of them.
        dir = fs::temp_directory_path() / ("lumak_mosaic_export_" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        // The checkerboard plane over [-1, 1]² seen by four nadir cameras.
        scene.setModel(8, [](double, double) { return 0.0; });
        // The cameras hang at height 3 over (±0.5, ±0.5).
        for (double x : {-0.5, 0.5})
            for (double y : {-0.5, 0.5})
                scene.addCamera(mosaic_test::nadirPose(x, y, 3), mosaic_test::pinhole(64, 48),
                                mosaic_test::checkerboard, 64);
    }
    void TearDown() override { fs::remove_all(dir); }

    // Planar output of the model's own x and y over x −1.5 .. 2.5, y −1.5 .. 1.5 in 16-pixel tiles
    // of 1/16 unit: 4 × 3 tiles, the last column beyond the model.
    std::unique_ptr<MosaicExporter> exporter(int kind, int format) {
        // Nothing is rendered here; the caller may still change any field before run(). kind also
        // picks the base name, so file names start with ortho or dem.
        auto ex = std::make_unique<MosaicExporter>(scene.chunk, 0);
        ex->kind = kind;
        ex->exportFormat = format;
        ex->projectionType = 1;
        // Index 5 * i walks the diagonal 0, 5, 10, 15 of the row-major 4 × 4 matrix. The other
        // entries are zero from the member's initialiser, which leaves an identity.
        for (int i = 0; i < 4; ++i)
            ex->planarMatrix[5 * i] = 1;
        const double region[4] = {-1.5, -1.5, 2.5, 1.5};
        std::copy(region, region + 4, ex->region);
        // 1/16 has an exact binary value, so 4 / (1/16) = 64 and 3 / (1/16) = 48 come out whole
        // and truncation loses no pixel. With 16-pixel tiles that gives the 4 × 3 grid; column 3
        // starts at x = -1.5 + 48/16 = 1.5, past the model's edge at 1.
        ex->resolutionX = ex->resolutionY = 1.0 / 16;
        ex->writeTiles = true;
        ex->tileWidth = ex->tileHeight = 16;
        ex->directory = dir.string() + "/";
        ex->baseName = kind == 0 ? "ortho" : "dem";
        ex->nodataValue = -9999;
        return ex;
    }

    // Passes no progress callback, so no cancel can occur. log holds the output of the latest run
    // alone, which is why assertions about it follow directly after the call.
    bool run(MosaicExporter& ex) {
        testing::internal::CaptureStdout();
        const bool ok = ex.run(nullptr);
        log = testing::internal::GetCapturedStdout();
        return ok;
    }
};

// A region 10.9 wide at pixel size 1 gives 10 columns, not 11: the part of a pixel left over at
// the far edge is dropped.
TEST(MosaicExportArithmetic, RasterSizeTruncatesAndRefusesWhatACountCannotHold) {
    uint64_t w = 0, h = 0;
    const double region[4] = {0, 0, 10.9, 3};
    ASSERT_TRUE(raster_export::rasterSize(region, 1, 1, w, h));
    EXPECT_EQ(w, 10u);
    EXPECT_EQ(h, 3u);
    EXPECT_FALSE(raster_export::rasterSize(region, 0, 1, w, h));
    EXPECT_FALSE(raster_export::rasterSize(region, 1, -1, w, h));
    // NaN compares false with everything, so a guard written as dx <= 0 would let it through; the
    // check has to ask for a positive size instead.
    EXPECT_FALSE(raster_export::rasterSize(region, NAN, 1, w, h));
    // 2^64 pixels is one more than the count holds; the double just below it fits.
    const double at[4] = {0, 0, 18446744073709551616.0, 1};
    EXPECT_FALSE(raster_export::rasterSize(at, 1, 1, w, h));
    // Doubles just below 2^64 lie 2048 apart, so this is 2^64 - 2048, the largest side that can be
    // passed in and still converted to uint64_t.
    const double below[4] = {0, 0, 18446744073709549568.0, 1};
    ASSERT_TRUE(raster_export::rasterSize(below, 1, 1, w, h));
    EXPECT_EQ(w, 18446744073709549568u);
}

// Partial tiles count as whole ones: 65 / 16 rounds up to 5 columns and 33 / 16 to 3 rows. Tile
// size 0 stands for the whole side and gives a single tile.
TEST(MosaicExportArithmetic, TileGridIsCappedBeforeItsOccupancyIsAllocated) {
    uint64_t c = 0, r = 0;
    ASSERT_TRUE(raster_export::tileGrid(65, 33, 16, 16, c, r));
    EXPECT_EQ(c, 5u);
    EXPECT_EQ(r, 3u);
    ASSERT_TRUE(raster_export::tileGrid(65, 33, 0, 0, c, r));
    EXPECT_EQ(c * r, 1u);
    // 2^14 × 2^14 one-pixel tiles are exactly the cap; one more column passes it, and a product
    // that wraps 64 bits must not look small.
    EXPECT_TRUE(raster_export::tileGrid(1u << 14, 1u << 14, 1, 1, c, r));
    EXPECT_FALSE(raster_export::tileGrid((1u << 14) + 1, 1u << 14, 1, 1, c, r));
    // 2^32 × 2^32 is 2^64, which wraps to 0 in 64 bits; a cap tested on the plain product would
    // accept it.
    EXPECT_FALSE(raster_export::tileGrid(uint64_t(1) << 32, uint64_t(1) << 32, 1, 1, c, r));
    // Here the product with one row does not wrap, but the column count 2^64 - 1 is itself far
    // above the cap.
    EXPECT_FALSE(raster_export::tileGrid(~uint64_t(0), 1, 1, 1, c, r));
}

// The level count follows from halving the grid, rounding up, until one tile is left: 40, 20, 10,
// 5, 3, 2, 1 makes 7 levels, and 5, 3, 2, 1 makes 4.
TEST(MosaicExportArithmetic, BlockAndPyramidLevels) {
    // tile is the side of a square tile in pixels, and columns and rows are the grid at full
    // resolution. blockLevel and levels are the expected results.
    struct Case {
        uint64_t tile, columns, rows;
        int32_t blockLevel, levels;
    };
    // The expected block levels agree with doubling the tile side while it stays within 8192
    // pixels, without going above the top level. 3000 doubles once to 6000, 4097 would reach 8194
    // and stays at 0, and 256 reaches 8192 after 5 doublings. The two small grids stop earlier, at
    // levels - 1.
    for (const Case& k : {Case{3000, 40, 40, 1, 7}, Case{4097, 40, 40, 0, 7}, Case{256, 40, 40, 5, 7},
                          Case{256, 3, 2, 2, 3}, Case{256, 5, 3, 3, 4}}) {
        TilePyramid grid;
        // The final 0 asks for as many levels as it takes to reach a single tile on top.
        grid.layOut(k.tile * k.columns, k.tile * k.rows, k.tile, k.tile, 0);
        EXPECT_EQ(occupancySuperTileLevel(grid), k.blockLevel) << k.tile << " " << k.columns << "x" << k.rows;
        EXPECT_EQ(grid.levels, k.levels) << k.tile << " " << k.columns << "x" << k.rows;
    }
    EXPECT_EQ(raster_export::formatLimit(TileFormat::Jpeg), 65535u);
    // This format can write a tile as JPEG, so it has to keep to JPEG's limit although its partly
    // covered tiles become PNG.
    EXPECT_EQ(raster_export::formatLimit(TileFormat::JpegWhenFull), 65535u);
    EXPECT_EQ(raster_export::formatLimit(TileFormat::Png), 4294967295u);
}

// For colour the alpha channel decides, for elevation the comparison with the nodata value. The
// image that does not apply is passed as null.
TEST(MosaicExportArithmetic, PixelOccupancyByAlphaAndNodata) {
    image<unsigned char> color(4, 4, 4);
    std::fill(color.data, color.data + 64, 255);
    EXPECT_EQ(raster_export::pixelOccupancy<unsigned char>(&color, nullptr, 0), TileOccupancy::Full);
    // Clears the alpha of the last pixel in the last row. One transparent pixel out of 16 is
    // enough to turn Full into Partial, and a scan that stopped early would miss it.
    color.row(3)[3 * 4 + 3] = 0;
    EXPECT_EQ(raster_export::pixelOccupancy<unsigned char>(&color, nullptr, 0), TileOccupancy::Partial);
    for (uint64_t i = 0; i < 16; ++i)
        color.data[4 * i + 3] = 0;
    color.data[0] = 255;  // colour without alpha is no data
    EXPECT_EQ(raster_export::pixelOccupancy<unsigned char>(&color, nullptr, 0), TileOccupancy::Empty);

    image<float> dem(3, 2, 1);
    std::fill(dem.data, dem.data + 6, -9999.0f);
    EXPECT_EQ(raster_export::pixelOccupancy<unsigned char>(nullptr, &dem, -9999), TileOccupancy::Empty);
    // A NaN sample differs from -9999 and therefore counts as data, which makes this tile Partial
    // rather than Empty.
    dem.data[4] = NAN;
    EXPECT_EQ(raster_export::pixelOccupancy<unsigned char>(nullptr, &dem, -9999), TileOccupancy::Partial);
    // With NaN as the nodata value no sample matches, not even the NaN one, because NaN is unequal
    // to itself. The whole tile counts as data.
    EXPECT_EQ(raster_export::pixelOccupancy<unsigned char>(nullptr, &dem, NAN), TileOccupancy::Full);
}

// Covers both outcomes: a region computed through the planar matrix, and a refusal that leaves the
// fields as they were.
TEST_F(MosaicExport, EstimateRegionIsTheModelsExtentInTheExportPlane) {
    auto ex = exporter(0, TileFormat::Png);
    for (int i = 0; i < 16; ++i)
        ex->planarMatrix[i] = 0;
    // x and y swapped and x doubled.
    ex->planarMatrix[1] = 2, ex->planarMatrix[4] = 1, ex->planarMatrix[10] = 1, ex->planarMatrix[15] = 1;
    ASSERT_TRUE(ex->estimateRegion(nullptr));
    EXPECT_THAT(std::vector<double>(ex->region, ex->region + 4), testing::ElementsAre(-2, -1, 2, 1));

    mosaic_test::Scene bare;
    MosaicExporter none(bare.chunk, 0);
    // A marker value: it has to survive the failed call, which shows that region is written on
    // success and not cleared beforehand.
    none.region[0] = 7;
    EXPECT_FALSE(none.estimateRegion(nullptr));
    EXPECT_EQ(none.region[0], 7);
    EXPECT_TRUE(none.regionEmpty());
}

// Each case spoils a working exporter in one respect and expects run() to return false with the
// given message and no file in the folder.
TEST_F(MosaicExport, RefusalsPrintTheirMessages) {
    // what names the case in a failure report, change alters the exporter before the run, and
    // message is text that must appear somewhere in the output.
    struct Case {
        const char* what;
        std::function<void(MosaicExporter&)> change;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"65536 wide JPEG in one piece",
         [](MosaicExporter& ex) {
             // 65536 columns at pixel size 1, one more than the JPEG limit. Tile size 0 together
             // with writeTiles off makes the raster a single image, so the limit applies to its
             // full width.
             const double r[4] = {100, 100, 100 + 65536, 101};
             std::copy(r, r + 4, ex.region);
             ex.resolutionX = ex.resolutionY = 1;
             ex.writeTiles = false;
             ex.tileWidth = ex.tileHeight = 0;
             ex.exportFormat = TileFormat::Jpeg;
         },
         "Raster size exceeds export format limit (65535x65535)\n"},
        {"JPEG tiles larger than JPEG allows",
         [](MosaicExporter& ex) {
             ex.exportFormat = TileFormat::JpegWhenFull;
             // The raster itself is just 64 pixels wide, so this refusal rests on the tile size
             // asked for, not on the pixels a tile would hold.
             ex.tileWidth = 65536;
         },
         "Raster size exceeds export format limit (65535x65535)\n"},
        {"pixel size 0", [](MosaicExporter& ex) { ex.resolutionX = 0; }, "Raster size overflow\n"},
        {"negative pixel size", [](MosaicExporter& ex) { ex.resolutionY = -1; }, "Raster size overflow\n"},
        {"2^64 pixels",
         [](MosaicExporter& ex) {
             // At this magnitude the offset of -1.5 is lost in rounding, so the width comes to
             // 2^64 pixels, the first value uint64_t cannot hold.
             ex.region[2] = ex.region[0] + 18446744073709551616.0;
             ex.resolutionX = 1;
         },
         "Raster size overflow\n"},
        {"negative tile width", [](MosaicExporter& ex) { ex.tileWidth = -16; },
         "Error: invalid tile size -16x16\n"},
        {"tiles of no height", [](MosaicExporter& ex) { ex.tileHeight = 0; },
         "Error: invalid tile size 16x0\n"},
        {"2^40 one-pixel tiles",
         [](MosaicExporter& ex) {
             // The pixel size 4 / 2^20 gives 1048576 columns and 3 / (4 / 2^20) = 786432 rows.
             // With one-pixel tiles that is far more than kMaxTiles, which is 2^28.
             ex.resolutionX = ex.resolutionY = 4.0 / (1 << 20);
             ex.tileWidth = ex.tileHeight = 1;
         },
         "Error: too many tiles for a raster of 1048576x786432\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh exporter for each case keeps one case's changes from reaching the next.
        auto ex = exporter(0, TileFormat::Png);
        c.change(*ex);
        EXPECT_FALSE(run(*ex));
        EXPECT_THAT(log, testing::HasSubstr(c.message));
        // The refusal must come before any output is created; a file left by one case would also
        // fail the cases after it.
        EXPECT_TRUE(fs::is_empty(dir));
    }
}

// Both runs succeed although no tile is used: a model that covers no block is a valid empty
// result, unlike a covered block to which no photo contributes.
TEST_F(MosaicExport, SizeFromDimensionAndTilesWithinTheJpegLimit) {
    // Far from the model: nothing is rendered, so only the arithmetic and the estimate run.
    auto ex = exporter(0, TileFormat::Jpeg);
    const double region[4] = {1000, 1000, 3000, 2000};
    std::copy(region, region + 4, ex->region);
    // The longer side gets the 4096 pixels: 2000 / 4096 is the pixel size on both axes, and 1000
    // units of height then make 2048 rows. 1024-pixel tiles cut this into 4 × 2.
    ex->sizeType = 1;
    ex->dimension = 4096;
    ex->tileWidth = ex->tileHeight = 1024;
    ASSERT_TRUE(run(*ex)) << log;
    EXPECT_THAT(log, testing::HasSubstr("Raster size: 4096x2048\n0 blocks used from 4x2 (0%)\n"));
    // run() stores the pixel size it derived in the exporter, replacing the 1/16 set by the
    // fixture.
    EXPECT_EQ(ex->resolutionX, 2000.0 / 4096);
    EXPECT_EQ(ex->resolutionY, 2000.0 / 4096);

    // 65536 pixels wide in 4096-pixel JPEG tiles passes the limit that one image fails.
    auto wide = exporter(0, TileFormat::Jpeg);
    // 65536 columns in tiles of 4096 make 16 tiles. For tiled output the limit is held against the
    // tile side, which is well inside 65535.
    const double far[4] = {1000, 1000, 1000 + 65536, 1001};
    std::copy(far, far + 4, wide->region);
    wide->resolutionX = wide->resolutionY = 1;
    wide->tileWidth = wide->tileHeight = 4096;
    ASSERT_TRUE(run(*wide)) << log;
    EXPECT_THAT(log, testing::HasSubstr("Raster size: 65536x1\n0 blocks used from 16x1 (0%)\n"));
    EXPECT_TRUE(fs::is_empty(dir));
}

// The model spans x and y from -1 to 1 and a tile is one unit wide. The centre tile covers -0.5 ..
// 0.5 and is full, so it becomes JPEG; the eight around it are cut by the model's edge and need
// PNG for their transparency. That makes 9 of 12 tiles, or 75%.
TEST_F(MosaicExport, OnlyTilesWithDataAreWrittenJpegWhenFullPngWhenPartial) {
    auto ex = exporter(0, TileFormat::JpegWhenFull);
    ex->writeWorld = true;
    ASSERT_TRUE(run(*ex)) << log;
    EXPECT_THAT(log, testing::HasSubstr("Raster size: 64x48\n9 blocks used from 4x3 (75%)\n"));
    std::vector<std::string> names;
    for (const auto& [name, bytes] : folderBytes(dir))
        names.push_back(name);
    // The centre tile lies wholly on the model; the column beyond it stays unwritten.
    EXPECT_THAT(names, testing::UnorderedElementsAre("ortho-0-0.png", "ortho-0-0.pgw", "ortho-1-0.png",
                                                     "ortho-1-0.pgw", "ortho-2-0.png", "ortho-2-0.pgw",
                                                     "ortho-0-1.png", "ortho-0-1.pgw", "ortho-1-1.jpg",
                                                     "ortho-1-1.jgw", "ortho-2-1.png", "ortho-2-1.pgw",
                                                     "ortho-0-2.png", "ortho-0-2.pgw", "ortho-1-2.png",
                                                     "ortho-1-2.pgw", "ortho-2-2.png", "ortho-2-2.pgw"));
    // The last two lines give the centre of the tile's upper left pixel, half a pixel inside the
    // corner: x = -1.5 + 1 + 0.03125 = -0.46875 and y = 1.5 - 1 - 0.03125 = 0.46875. The row step
    // is negative because rows run from north to south.
    EXPECT_EQ(fileBytes(dir / "ortho-1-1.jgw"), "0.0625\r\n0.0\r\n0.0\r\n-0.0625\r\n-0.46875\r\n0.46875\r\n");
    std::ifstream in(dir / "ortho-0-0.png", std::ios::binary);
    std::unique_ptr<image<unsigned char>> corner(
        loadImage<unsigned char>(in, ImageFormat::PNG, ChannelLayout()));
    ASSERT_TRUE(corner);
    ASSERT_EQ(corner->channels, 4);
    // Row 0, column 0 is the raster's corner at (-1.5, 1.5), half a unit outside the model on both
    // axes. The opposite corner of the tile lies near (-0.5, 0.5), on the model.
    EXPECT_EQ(corner->row(0)[3], 0);              // outside the model: transparent
    EXPECT_EQ(corner->row(15)[4 * 15 + 3], 255);  // inside
}

// A side file or archive that cannot be written must make run() return false, even when the tile
// images themselves are fine.
TEST_F(MosaicExport, SideFileWritesFailTheRun) {
    auto ex = exporter(0, TileFormat::Png);
    ex->writeWorld = true;
    // A folder of the same name blocks creating the file even for a user whom file permissions
    // would not stop. The tile is the full centre one, so its world file is sure to be attempted.
    fs::create_directories(dir / "ortho-1-1.pgw");  // the world file cannot be created
    EXPECT_FALSE(run(*ex));

    auto kmz = exporter(0, TileFormat::Png);
    // The parent folder does not exist, so the archive cannot even be opened.
    kmz->kmzPath = (dir / "missing" / "out.kmz").string();
    EXPECT_FALSE(run(*kmz));
    // The device exists on Linux and refuses writes as if the disk were full; on other systems
    // this part is passed over.
    if (fs::exists("/dev/full")) {
        // The archive opens but none of its bytes reach the device: close reports it.
        auto full = exporter(0, TileFormat::Png);
        full->kmzPath = "/dev/full";
        EXPECT_FALSE(run(*full));
    }
}

// Calls the side file writers directly, without rendering, so the expected numbers follow from the
// grid alone.
TEST_F(MosaicExport, WorldFileAndGroundOverlayOfOneTile) {
    auto ex = exporter(0, TileFormat::TiffOrtho);
    ex->writeWorld = ex->writeKml = true;
    TilePyramid grid;
    grid.baseName = "t";
    grid.format = TileFormat::TiffOrtho;
    // One tile on one level: the file is named t.tfw with no tile indices. The name comes from the
    // grid, not from the exporter's own base name.
    grid.layOut(256, 256, 256, 256, 1);
    const double region[4] = {1000, 2000, 1256, 2256};
    grid.placeOnGround(region, 1, 1, false);
    ASSERT_TRUE(raster_export::writeTileSideFiles(*ex, grid, 0, 0));
    // With one unit per pixel the upper left pixel's centre is 1000 + 0.5 and 2256 - 0.5; y counts
    // from the region's northern edge.
    EXPECT_EQ(fileBytes(dir / "t.tfw"), "1\r\n0.0\r\n0.0\r\n-1\r\n1000.5\r\n2255.5\r\n");

    std::ostringstream kml;
    // The bounds go in as north, south, west, east. The four values differ, so swapping any two
    // would show in the text.
    ASSERT_TRUE(raster_export::writeGroundOverlayKml("t.tif", kml, 11, 10, 20, 21));
    EXPECT_THAT(kml.str(),
                testing::ContainsRegex("<Icon>\\s*<href>t.tif</href>\\s*</Icon>\\s*<LatLonBox>\\s*"
                                       "<north>11</north>\\s*<south>10</south>\\s*<east>21</east>\\s*"
                                       "<west>20</west>\\s*</LatLonBox>\\s*<name>t.tif</name>\\s*"
                                       "<drawOrder>1</drawOrder>"));
    EXPECT_THAT(kml.str(), testing::HasSubstr("xmlns=\"http://www.opengis.net/kml/2.2\""));
}

// Has an independent reader confirm size, placement, nodata value and samples for three elevation
// formats. The first format, TIFF, serves as the reference for the other two.
TEST_F(MosaicExport, ElevationFilesReadBackByGdal) {
    if (commandOutput("gdalinfo --version").find("GDAL") == std::string::npos)
        GTEST_SKIP() << "gdalinfo is not installed";
    // A sloped model, so that float samples read as integers could not pass for themselves.
    scene.setModel(8, [](double x, double y) { return 0.25 * x + 0.5 * y; });
    // The map is filled by key, so a value printed more than once still counts once, and three
    // entries mean that all the statistics were found.
    const std::regex statistic("(Minimum|Maximum|Mean)=(-?[0-9.e+-]+)");
    std::map<std::string, double> statistics[3];
    int index = 0;
    for (int format : {TileFormat::TiffElevation, TileFormat::AsciiGrid, TileFormat::Bil}) {
        SCOPED_TRACE(format);
        auto ex = exporter(1, format);
        ASSERT_TRUE(run(*ex)) << log;
        const std::string extension = format == TileFormat::TiffElevation ? ".tif"
                                      : format == TileFormat::AsciiGrid   ? ".asc"
                                                                          : ".bil";
        if (format != TileFormat::TiffElevation) {
            // The side file goes with a written tile: column 1 is covered by the model and gets
            // one, while column 3 lies beyond it and gets none.
            EXPECT_TRUE(fs::exists(dir / "dem-1-1.prj"));
            EXPECT_FALSE(fs::exists(dir / "dem-3-1.prj"));
        }
        if (format == TileFormat::Bil) {
            EXPECT_TRUE(fs::exists(dir / "dem-1-1.hdr"));
        }
        // Tile (1, 0) starts one unit east of the region's left edge, at x = -0.5, and at the
        // region's top, y = 1.5. The 0* in the patterns allows however many trailing zeros are
        // printed.
        const std::string info = commandOutput("gdalinfo " + (dir / ("dem-1-0" + extension)).string());
        EXPECT_THAT(info, testing::HasSubstr("Size is 16, 16"));
        EXPECT_THAT(info, testing::ContainsRegex("Origin = \\(-0\\.50*,1\\.50*\\)"));
        EXPECT_THAT(info, testing::ContainsRegex("Pixel Size = \\(0\\.06250*,-0\\.06250*\\)"));
        EXPECT_THAT(info, testing::ContainsRegex("NoData Value=-9999"));
        // The samples as GDAL reads them: floats in the binary formats, equal in every format.
        const std::string stats =
            commandOutput("gdalinfo -stats " + (dir / ("dem-1-0" + extension)).string());
        // An ASCII grid holds plain text and records no sample type, so the type is checked for
        // the binary formats alone.
        if (format != TileFormat::AsciiGrid) {
            EXPECT_THAT(stats, testing::HasSubstr("Type=Float32"));
        }
        for (std::sregex_iterator it(stats.begin(), stats.end(), statistic), end; it != end; ++it)
            statistics[index][(*it)[1]] = std::stod((*it)[2]);
        EXPECT_EQ(statistics[index].size(), 3u) << stats;
        ++index;
        // Tiles of different formats share side file names, such as dem-1-1.prj for .asc and .bil.
        // Without clearing, a file left by one format would satisfy the checks on the next.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    // Confirms that the slope reached the file; with a constant surface the comparison between
    // formats would prove little.
    EXPECT_LT(statistics[0]["Minimum"], statistics[0]["Maximum"]);
    for (int i = 1; i < 3; ++i)
        for (const char* key : {"Minimum", "Maximum", "Mean"})
            EXPECT_NEAR(statistics[i][key], statistics[0][key], 1e-3) << i << " " << key;
}

// Reads tiles of two neighbouring levels back and recomputes the coarser one. pyramidLevels 0 on a
// 4 × 3 grid gives three levels: L3 at full resolution, L2 with 2 × 2 tiles and L1 with one.
TEST_F(MosaicExport, PyramidLevelsAreTheMeansOfTheirChildren) {
    auto ex = exporter(0, TileFormat::TiffOrtho);
    ex->pyramidLevels = 0;
    ex->georeference = false;
    ASSERT_TRUE(run(*ex)) << log;
    const auto load = [&](const std::string& name) {
        std::ifstream in(dir / name, std::ios::binary);
        return std::unique_ptr<image<unsigned char>>(
            loadImage<unsigned char>(in, ImageFormat::TIFF, ChannelLayout()));
    };
    // Level L2 tile (0, 0) holds the four L3 tiles (0..1, 0..1), each halved into a quadrant.
    const auto parent = load("ortho-L2-0-0.tif");
    ASSERT_TRUE(parent);
    for (int k = 0; k < 4; ++k) {
        // Bit 0 of k is the child's column and bit 1 its row, so the same pair also picks the 8 ×
        // 8 quadrant of the parent that the child fills.
        const int i = k & 1, j = k >> 1;
        const auto child = load("ortho-L3-" + std::to_string(i) + "-" + std::to_string(j) + ".tif");
        ASSERT_TRUE(child);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                for (int c = 0; c < 4; ++c) {
                    int sum = 0;
                    for (int d = 0; d < 4; ++d)
                        sum += child->row(2 * y + (d >> 1))[4 * (2 * x + (d & 1)) + c];
                    // The mean is truncated and taken for each channel alone, alpha included:
                    // samples 255, 255, 0, 0 sum to 510 and give 127. The comparison is exact, so
                    // rounding to nearest would fail.
                    ASSERT_EQ(parent->row(8 * j + y)[4 * (8 * i + x) + c], sum / 4)
                        << k << " " << x << "," << y;
                }
    }
    // A child without data leaves no file, yet the levels above it are still built up to the
    // single top tile.
    EXPECT_FALSE(fs::exists(dir / "ortho-L3-3-0.tif"));
    EXPECT_TRUE(fs::exists(dir / "ortho-L1-0-0.tif"));
}

// Elevation differs from colour in that nodata samples are left out of the mean instead of being
// averaged in, which would pull heights at the model's edge towards -9999.
TEST_F(MosaicExport, ElevationPyramidAveragesOnlyValidValues) {
    scene.setModel(8, [](double x, double y) { return 0.25 * x + 0.5 * y; });
    auto ex = exporter(1, TileFormat::TiffElevation);
    // Stops after two levels, so here L2 is the full resolution and L1 the top, which still has
    // more than one tile.
    ex->pyramidLevels = 2;
    ex->georeference = false;
    ASSERT_TRUE(run(*ex)) << log;
    const auto load = [&](const std::string& name) {
        std::ifstream in(dir / name, std::ios::binary);
        return std::unique_ptr<image<float>>(loadImage<float>(in, ImageFormat::TIFF, ChannelLayout()));
    };
    const auto parent = load("dem-L1-0-0.tif");
    ASSERT_TRUE(parent);
    int mixed = 0;
    for (int k = 0; k < 4; ++k) {
        const int i = k & 1, j = k >> 1;
        const auto child = load("dem-L2-" + std::to_string(i) + "-" + std::to_string(j) + ".tif");
        ASSERT_TRUE(child);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                double sum = 0;
                int n = 0;
                for (int d = 0; d < 4; ++d) {
                    const float v = child->row(2 * y + (d >> 1))[2 * x + (d & 1)];
                    // The exact comparison works because -9999 is representable as a float and is
                    // stored unchanged. For samples 0.2, 0.4 and two of -9999 the expected mean is
                    // 0.3, from n = 2; with n = 0 the parent is nodata too.
                    if (v != -9999.0f)
                        sum += v, ++n;
                }
                // Counts cells that hold both kinds of samples. Cells that are all valid or all
                // nodata would pass even if the mean ignored the nodata rule.
                mixed += n > 0 && n < 4;
                const float expected = n ? float(sum / n) : -9999.0f;
                ASSERT_FLOAT_EQ(parent->row(8 * j + y)[8 * i + x], expected) << k << " " << x << "," << y;
            }
    }
    EXPECT_GT(mixed, 0);  // the model's edge runs through some 2 × 2 cells
}

// Checks the archives with an external tool: PNG images are already compressed and go in stored,
// while KML and raw elevation files are deflated.
TEST_F(MosaicExport, KmzArchiveTestsCleanWithImagesStoredAndDataDeflated) {
    if (commandOutput("unzip -v").find("UnZip") == std::string::npos)
        GTEST_SKIP() << "unzip is not installed";
    auto ortho = exporter(0, TileFormat::Png);
    ortho->pyramidLevels = 0;
    ortho->kmzPath = (dir / "ortho.kmz").string();
    ASSERT_TRUE(run(*ortho)) << log;
    EXPECT_THAT(log, testing::HasSubstr("Writing KML file...\n"));
    EXPECT_THAT(commandOutput("unzip -t " + ortho->kmzPath), testing::HasSubstr("No errors detected"));
    const std::string orthoListing = commandOutput("unzip -v " + ortho->kmzPath);
    // [^\n]* keeps a match within one line of the listing, so the method and the member name
    // belong to the same entry.
    EXPECT_THAT(orthoListing, testing::ContainsRegex("Stored[^\n]* a\\.png"));
    EXPECT_THAT(orthoListing, testing::Not(testing::ContainsRegex("Defl:N[^\n]*\\.png")));
    EXPECT_THAT(orthoListing, testing::ContainsRegex("Defl:N[^\n]* doc\\.kml"));

    // One level asked for: the archive still gets the levels up to a single top tile, since
    // every tile of one level would otherwise take the same member name.
    auto dem = exporter(1, TileFormat::Bil);
    dem->kmzPath = (dir / "dem.kmz").string();
    ASSERT_TRUE(run(*dem)) << log;
    EXPECT_THAT(commandOutput("unzip -t " + dem->kmzPath), testing::HasSubstr("No errors detected"));
    const std::string demListing = commandOutput("unzip -v " + dem->kmzPath);
    // The letters a, b and c stand for the three levels of the 4 × 3 grid, with a the single top
    // tile. The .hdr and .prj files have to travel with the image inside the archive.
    for (const char* member : {"a\\.bil", "a\\.hdr", "a\\.prj", "b1\\.bil", "c01\\.bil"})
        EXPECT_THAT(demListing, testing::ContainsRegex(std::string("Defl:N[^\n]* ") + member)) << member;
    EXPECT_THAT(demListing, testing::Not(testing::ContainsRegex("Stored")));
}

// Runs the same six exports with one and with eight threads and compares all files by content.
// This holds as long as no result depends on the order in which threads finish.
TEST_F(MosaicExport, OutputIsByteIdenticalAtOneAndEightThreads) {
    const int threads = omp_get_max_threads();
    std::map<std::string, std::string> reference;
    for (int n : {1, 8}) {
        omp_set_num_threads(n);
        for (int kind : {0, 1}) {
            auto single = exporter(kind, kind == 0 ? TileFormat::JpegWhenFull : TileFormat::TiffElevation);
            single->writeWorld = true;
            ASSERT_TRUE(run(*single)) << log;
            auto pyramid = exporter(kind, kind == 0 ? TileFormat::Png : TileFormat::Bil);
            pyramid->pyramidLevels = 0;
            // The changed base name keeps the pyramid's files from mixing with those of the
            // single-level export in the same folder.
            pyramid->baseName += "p";
            ASSERT_TRUE(run(*pyramid)) << log;
            auto kmz = exporter(kind, kind == 0 ? TileFormat::Png : TileFormat::TiffElevation);
            // The archive is compared byte for byte as well, so anything in it that varied from
            // run to run would fail the test.
            kmz->kmzPath = (dir / ("k" + std::to_string(kind) + ".kmz")).string();
            ASSERT_TRUE(run(*kmz)) << log;
        }
        const auto files = folderBytes(dir);
        // Guards against two nearly empty folders comparing equal.
        EXPECT_GT(files.size(), 40u);
        if (n == 1) {
            reference = files;
        } else {
            // A plain boolean keeps a failure short; EXPECT_EQ would print the binary contents of
            // both maps.
            EXPECT_TRUE(files == reference);
        }
        // The second round must start empty, or a file it failed to write would still be there
        // from the first.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    // The thread count is a process-wide setting here, so it is put back for the tests that
    // follow.
    omp_set_num_threads(threads);
}

}  // namespace
