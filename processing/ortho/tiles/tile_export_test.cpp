// A rendered scene cut into a pyramid and written in every tile form, then read back: GeoTIFF
// tiles with world files, an ASCII-grid DEM with projection files, and a KMZ super-overlay.

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <tiffio.h>
#include <unistd.h>
#include <tiffio.hxx>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "foundation/imageio/image_format.h"
#include "foundation/imageio/image_io.h"
#include "foundation/progress.h"
#include "processing/ortho/mosaic/mosaic_builder.h"
#include "processing/ortho/mosaic/mosaic_test_scene.h"
#include "processing/ortho/tiles/pyramid_occupancy.h"
#include "processing/ortho/tiles/raster_files.h"
#include "processing/ortho/tiles/tile_pyramid.h"
#include "project/zip_reader.h"
#include "project/zip_writer.h"

namespace {

using TileKey = std::tuple<int32_t, uint64_t, uint64_t>;

// Binary mode keeps the bytes as stored. A file that cannot be opened gives an empty string, which
// then fails the caller's comparison.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Copies an array tag out of libtiff, which owns the data it hands back, so the result outlives
// TIFFClose. T must match the stored element type, as the pointer is cast unchecked. An absent tag
// gives an empty vector.
template <class T>
std::vector<T> tiffArray(TIFF* tif, uint32_t tag) {
    const TIFFField* field = TIFFFieldWithTag(tif, tag);
    void* data = nullptr;
    uint64_t count = 0;
    // libtiff writes the count through a pointer whose width depends on how the tag is registered:
    // 32 bits for TIFF_VARIABLE2, 16 bits otherwise. The wrong width would corrupt the count or
    // the memory beside it.
    if (field && TIFFFieldReadCount(field) == TIFF_VARIABLE2) {
        uint32_t n = 0;
        if (TIFFGetField(tif, tag, &n, &data))
            count = n;
    } else {
        uint16_t n = 0;
        if (TIFFGetField(tif, tag, &n, &data))
            count = n;
    }
    const T* v = static_cast<const T*>(data);
    return count ? std::vector<T>(v, v + count) : std::vector<T>();
}

// Texts of every element of that name, depth first.
void collect(xmlNode* node, const char* name, std::vector<std::string>& out) {
    // Visits a node before its children and its later siblings, so the first text found belongs to
    // the outermost, earliest element.
    for (; node; node = node->next) {
        if (node->type != XML_ELEMENT_NODE)
            continue;
        // libxml2 keeps the prefix apart from the name, so this matches the local name in any
        // namespace.
        if (xmlStrEqual(node->name, reinterpret_cast<const xmlChar*>(name))) {
            // The content is a fresh allocation that the caller must release with xmlFree.
            xmlChar* text = xmlNodeGetContent(node);
            out.emplace_back(reinterpret_cast<const char*>(text));
            xmlFree(text);
        }
        collect(node->children, name, out);
    }
}

// Keeps the latest stage text and percentage. The start value of -1 cannot be mistaken for a
// reported 0.
struct RecordingProgress : ProgressCallback {
    std::string stage;
    double last = -1;
    void progress(double percent) override { last = percent; }
    void subrange(double, double) override {}
    void status(const char* text) override { stage = text; }
};

class TileExport : public testing::Test {
protected:
    static constexpr uint64_t kTile = 16;
    // A sixteenth is exact in binary, so tile corners and pixel sizes can be compared for
    // equality. With 16 pixels a tile measures exactly one ground unit.
    static constexpr double kPixel = 0.0625;
    // The builder holds a raw pointer to the scene's chunk, so the scene is declared before it and
    // destroyed after it.
    mosaic_test::Scene scene;
    MosaicBuilder builder;
    TilePyramid pyramid;
    CoordinateSystem local = CoordinateSystem::fromEpsg(0);
    std::filesystem::path dir;
    // Rendered tiles by level, column and row; the map therefore iterates from full resolution up
    // to the top tile.
    std::map<TileKey, std::unique_ptr<image<unsigned char>>> ortho;
    RecordingProgress progress;

    void SetUp() override {
        dir = std::filesystem::temp_directory_path() / ("lumak_tile_export_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        // The checkerboard plane over [-1, 1]² seen by four nadir cameras.
        scene.setModel(8, [](double, double) { return 0.0; });
        for (double x : {-0.5, 0.5})
            for (double y : {-0.5, 0.5})
                scene.addCamera(mosaic_test::nadirPose(x, y, 3), mosaic_test::pinhole(64, 48),
                                mosaic_test::checkerboard, 64);
        builder.chunk = scene.chunk.get();
        matrix4d identity;
        for (int i = 0; i < 4; ++i)
            identity(i, i) = 1;
        // Swallows console output. GoogleTest allows one capture at a time, so each start needs
        // its matching GetCapturedStdout before the next.
        testing::internal::CaptureStdout();
        builder.prepareLocal(identity);
        testing::internal::GetCapturedStdout();

        // Region x −1.5 .. 2.5, y −1.5 .. 1.5 north up: 4 × 3 tiles of one unit, the last column
        // beyond the model.
        pyramid.baseName = "ortho";
        // 64 × 48 pixels in tiles of 16 give 4 × 3 tiles, then 2 × 2, then 1: three levels.
        pyramid.layOut(64, 48, kTile, kTile, 0);
        // West, south, east, north. At 0.0625 per pixel, 64 pixels span 4 units and 48 span 3,
        // which fits this region exactly.
        const double region[4] = {-1.5, -1.5, 2.5, 1.5};
        pyramid.placeOnGround(region, kPixel, kPixel, false);
        testing::internal::CaptureStdout();
        // Needs the prepared builder and the placed grid. It fills the occupancy that the tests
        // use to skip empty tiles.
        estimatePyramidOccupancy(pyramid, builder, &progress);
        testing::internal::GetCapturedStdout();
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // Each level-0 tile decided by a coverage mask of its own at a quarter of the resolution.
    std::vector<uint8_t> occupancyTileByTile() const {
        // A local copy shadows the member, so the fixture's own occupancy stays untouched for the
        // comparison.
        TilePyramid pyramid = this->pyramid;
        for (uint64_t r = 0; r < pyramid.rows; ++r)
            for (uint64_t c = 0; c < pyramid.columns; ++c) {
                double first[2], second[2];
                pyramid.tileBounds(0, c, r, first, second);
                // A 4 × 4 mask per tile, so 16 covered pixels mean Full, none Empty and anything
                // between Partial. The centre tile lies inside the model and is Full; the corner
                // tile from −1.5 to −0.5 crosses its edge and is Partial.
                const auto mask = builder.estimateOccupancy(kTile / 4, kTile / 4, first, second);
                int covered = 0;
                for (uint64_t y = 0; y < kTile / 4; ++y)
                    for (uint64_t x = 0; x < kTile / 4; ++x)
                        covered += mask->row(y)[x] != 0;
                pyramid.setOccupancy(c, r,
                                     covered == 0                         ? TileOccupancy::Empty
                                     : covered == int(kTile * kTile / 16) ? TileOccupancy::Full
                                                                          : TileOccupancy::Partial);
            }
        return pyramid.occupancy;
    }

    // Every tile that holds data, at every level, rendered once.
    void renderPyramid() {
        testing::internal::CaptureStdout();
        for (int32_t level = 0; level < pyramid.levels; ++level)
            for (uint64_t r = 0; r < pyramid.rowsAtLevel(level); ++r)
                for (uint64_t c = 0; c < pyramid.columnsAtLevel(level); ++c) {
                    if (pyramid.tileOccupancy(level, c, r) == TileOccupancy::Empty)
                        continue;
                    double first[2], second[2];
                    pyramid.tileBounds(level, c, r, first, second);
                    // Every tile has 16 × 16 pixels whatever its level, while its ground box
                    // doubles per level, so upper tiles are coarser rather than larger.
                    ortho[{level, c, r}] =
                        builder.renderTile<unsigned char>(kTile, kTile, first, second, nullptr);
                }
        testing::internal::GetCapturedStdout();
    }
};

TEST_F(TileExport, PyramidOfTheCheckerboardScene) {
    EXPECT_EQ(pyramid.levels, 3);
    // One super-tile of level 2 holds the whole grid; it decides as the tiles' own masks do.
    EXPECT_EQ(occupancySuperTileLevel(pyramid), 2);
    // Row by row from the north, with 0 empty, 1 partial and 2 full: only the centre tile lies
    // wholly inside the model, and the fourth column is empty in each row.
    EXPECT_EQ(pyramid.occupancy, std::vector<uint8_t>({1, 1, 1, 0, 1, 2, 1, 0, 1, 1, 1, 0}));
    EXPECT_EQ(pyramid.occupancy, occupancyTileByTile());
    EXPECT_EQ(progress.stage, "Estimating mosaic occupancy...");
    EXPECT_EQ(progress.last, 100);
    renderPyramid();
    // Nine of twelve tiles at level 0, all four at level 1 because column 2 reaches into the
    // right-hand ones, and the top tile.
    ASSERT_EQ(ortho.size(), 9u + 4u + 1u);

    // GeoTIFF tiles with world files for the full-resolution level.
    pyramid.format = TileFormat::TiffOrtho;
    for (const auto& [key, img] : ortho) {
        const auto [level, c, r] = key;
        double first[2], second[2];
        pyramid.tileBounds(level, c, r, first, second);
        std::ofstream out(dir / pyramid.tilePath(level, c, r), std::ios::binary);
        ASSERT_TRUE(writeGeoTiff(*img, out, local, first, second));
        if (level == 0) {
            ASSERT_TRUE(writeWorldFile((dir / pyramid.worldFileName(level, c, r)).string(), kTile, kTile,
                                       first, second));
        }
    }
    for (const auto& [key, img] : ortho) {
        const auto [level, c, r] = key;
        SCOPED_TRACE(pyramid.tilePath(level, c, r));
        double first[2], second[2];
        pyramid.tileBounds(level, c, r, first, second);
        TIFF* tif = TIFFOpen((dir / pyramid.tilePath(level, c, r)).c_str(), "r");
        ASSERT_NE(tif, nullptr);
        // Pixel size doubles per level: 0.0625, 0.125, then 0.25 at the top.
        const double scale = kPixel * double(1 << level);
        // Ties pixel (0, 0) to the tile's upper-left corner, where first holds west and north.
        EXPECT_THAT(tiffArray<double>(tif, 33922), testing::ElementsAre(0, 0, 0, first[0], first[1], 0));
        EXPECT_THAT(tiffArray<double>(tif, 33550), testing::ElementsAre(scale, scale, 0));
        // The local coordinate system leaves this tag out, which tiffArray reports as empty.
        EXPECT_TRUE(tiffArray<uint16_t>(tif, 34735).empty());
        uint32_t width = 0;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
        EXPECT_EQ(width, kTile);
        TIFFClose(tif);
        if (level == 0) {
            std::istringstream world(readFile(dir / pyramid.worldFileName(level, c, r)));
            std::vector<double> v(6);
            for (double& x : v)
                world >> x;
            // A world file places the centre of the upper-left pixel, not its corner, hence the
            // half-pixel shift. For the centre tile, whose corner is (−0.5, 0.5), that gives
            // −0.46875 and 0.46875. The fourth value is negative because rows run south.
            EXPECT_THAT(
                v, testing::ElementsAre(kPixel, 0, 0, -kPixel, first[0] + kPixel / 2, first[1] - kPixel / 2));
        }
    }
    // The number after L grows with detail: level 0 of three is L3 and level 1 is L2. Column comes
    // before row.
    EXPECT_TRUE(std::filesystem::exists(dir / "ortho-L3-1-1.tfw"));
    EXPECT_FALSE(std::filesystem::exists(dir / "ortho-L3-3-1.tif"));  // beyond the model
    EXPECT_FALSE(std::filesystem::exists(dir / "ortho-L2-0-0.tfw"));

    // The centre tile read back shows the checkerboard where the ground says.
    std::ifstream in(dir / "ortho-L3-1-1.tif", std::ios::binary);
    // The loaded image is owned here. Asking for RGBA fixes four bytes per pixel, which the index
    // below relies on.
    std::unique_ptr<image<unsigned char>> back(
        loadImage<unsigned char>(in, ImageFormat::TIFF, ChannelLayout::fromPreset(ChannelLayout::RGBA)));
    ASSERT_NE(back, nullptr);
    for (const auto& [column, row] : {std::pair<int, int>(4, 4), {12, 4}, {4, 12}, {12, 12}}) {
        // Ground position of the pixel's centre: column 4 gives −0.5 + 4.5 × 0.0625 = −0.21875.
        const double x = -0.5 + (column + 0.5) * kPixel, y = 0.5 - (row + 0.5) * kPixel;
        unsigned char rgb[3];
        mosaic_test::checkerboard(x, y, rgb);
        const unsigned char* p = back->row(row) + 4 * column;
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(p[k], rgb[k], 2) << column << ", " << row;
        EXPECT_EQ(p[3], 255);
    }
}

// Tiles under 4 pixels still own one mask pixel each, so coverage is seen.
TEST_F(TileExport, TinyTilesStillSeeCoverage) {
    TilePyramid tiny;
    // 24 × 24 tiles of 2 pixels. A quarter of the tile size, 2 / 4, is zero in integers, so a mask
    // sized that way would see nothing.
    tiny.layOut(48, 48, 2, 2, 0);
    const double region[4] = {-1.5, -1.5, 1.5, 1.5};
    tiny.placeOnGround(region, kPixel, kPixel, false);
    testing::internal::CaptureStdout();
    estimatePyramidOccupancy(tiny, builder, nullptr);
    testing::internal::GetCapturedStdout();
    // Tile 12 starts at −1.5 + 12 × 0.125 = 0, well inside the model, while tile 0 ends at −1.375,
    // outside it. The top tile covers both kinds and must be Partial.
    EXPECT_EQ(tiny.tileOccupancy(0, 12, 12), TileOccupancy::Full);
    EXPECT_EQ(tiny.tileOccupancy(0, 0, 0), TileOccupancy::Empty);
    EXPECT_EQ(tiny.tileOccupancy(tiny.levels - 1, 0, 0), TileOccupancy::Partial);
}

TEST_F(TileExport, ElevationTilesAsAsciiGrids) {
    pyramid.format = TileFormat::AsciiGrid;
    pyramid.baseName = "dem";
    testing::internal::CaptureStdout();
    int written = 0;
    for (uint64_t r = 0; r < pyramid.rows; ++r)
        for (uint64_t c = 0; c < pyramid.columns; ++c) {
            if (pyramid.tileOccupancy(0, c, r) == TileOccupancy::Empty)
                continue;
            double first[2], second[2];
            pyramid.tileBounds(0, c, r, first, second);
            const auto dem = builder.renderDemTile(kTile, kTile, first, second, nullptr);
            const std::string path = (dir / pyramid.tilePath(0, c, r)).string();
            ASSERT_TRUE(writeDemAsciiGrid(*dem, path, first, second, builder.nodata));
            // The projection file takes the grid's path with its extension replaced, as the name
            // read back below shows.
            ASSERT_TRUE(writeProjectionFile(sideFilePath(path, ".prj"), local));
            ++written;
        }
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(written, 9);
    EXPECT_EQ(readFile(dir / "dem-L3-0-0.prj"), local.toWkt());

    // Header and cells of the upper-left tile: the model's edge x = −1 lies 8 cells in.
    std::istringstream grid(readFile(dir / "dem-L3-0-0.asc"));
    std::string key;
    double ncols, nrows, xll, yll, cellsize, nodata;
    // The keywords are read into key and discarded, so the values are matched by their order
    // alone.
    grid >> key >> ncols >> key >> nrows >> key >> xll >> key >> yll >> key >> cellsize >> key >> nodata;
    EXPECT_EQ(ncols, 16);
    EXPECT_EQ(nrows, 16);
    EXPECT_EQ(xll, -1.5);
    // The header gives the lower-left corner although the rows run from the top: 1.5 − 16 × 0.0625
    // = 0.5.
    EXPECT_EQ(yll, 0.5);
    EXPECT_EQ(cellsize, kPixel);
    EXPECT_EQ(nodata, -32767);
    std::vector<double> cells(16 * 16);
    for (double& v : cells)
        grid >> v;
    // Also fails when the file holds fewer than 256 readable cells.
    ASSERT_FALSE(grid.fail());
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 16; ++c) {
            // Cells hold the surface at their upper-left corner; one cell of slack at the edges.
            const double x = -1.5 + c * kPixel, y = 1.5 - r * kPixel;
            // With the slack, a cell whose column or row is 6 or less must be nodata, and one with
            // both at 10 or more must be 0. The cells between them are left undecided, since the
            // model's edge falls there.
            if (x < -1 - kPixel || y > 1 + kPixel) {
                EXPECT_EQ(cells[r * 16 + c], -32767) << c << ", " << r;
            } else if (x > -1 + kPixel && y < 1 - kPixel) {
                EXPECT_EQ(cells[r * 16 + c], 0) << c << ", " << r;
            }
        }
}

TEST_F(TileExport, KmzSuperOverlay) {
    renderPyramid();
    pyramid.format = TileFormat::Png;
    const std::string path = (dir / "ortho.kmz").string();
    {
        ZipWriter zip;
        ASSERT_TRUE(zip.open(path));
        // Tiles go in first and the document last; the names come from kmzTilePath, so the hrefs
        // in the KML must resolve to them.
        for (const auto& [key, img] : ortho) {
            const auto [level, c, r] = key;
            std::ostringstream png;
            ASSERT_TRUE(saveImage(png, ImageFormat::PNG, *img));
            ASSERT_TRUE(zip.beginEntry(pyramid.kmzTilePath(level, c, r), false));
            ASSERT_TRUE(zip.writeString(png.str()));
        }
        ASSERT_TRUE(pyramid.writeKml(zip, false));
        ASSERT_TRUE(zip.close());
    }
    ZipReader reader;
    ASSERT_TRUE(reader.openArchive(path));
    ASSERT_TRUE(reader.contains("doc.kml"));
    std::string kml;
    reader.open("doc.kml");
    ASSERT_TRUE(reader.readString(kml, reader.entrySize("doc.kml")));
    xmlDoc* doc = xmlReadMemory(kml.data(), int(kml.size()), "doc.kml", nullptr, XML_PARSE_NONET);
    ASSERT_NE(doc, nullptr);
    std::vector<std::string> hrefs, wests, norths;
    // The texts are copied into strings, so the document can be freed before they are used.
    collect(xmlDocGetRootElement(doc), "href", hrefs);
    collect(xmlDocGetRootElement(doc), "west", wests);
    collect(xmlDocGetRootElement(doc), "north", norths);
    xmlFreeDoc(doc);
    // Three levels fit one document: every tile is an overlay in it.
    EXPECT_EQ(hrefs.size(), ortho.size());
    for (const std::string& href : hrefs) {
        SCOPED_TRACE(href);
        // The only document sits at the archive's root, so an href is the member name itself.
        ASSERT_TRUE(reader.contains(href));
        std::string bytes;
        reader.open(href);
        ASSERT_TRUE(reader.readString(bytes, reader.entrySize(href)));
        std::istringstream in(bytes);
        std::unique_ptr<image<unsigned char>> tile(
            loadImage<unsigned char>(in, ImageFormat::PNG, ChannelLayout::fromPreset(ChannelLayout::RGBA)));
        ASSERT_NE(tile, nullptr);
        EXPECT_EQ(tile->width, kTile);
    }
    EXPECT_EQ(hrefs.front(), "a.png");
    // The top tile spans four level-0 tiles each way from the grid's corner.
    ASSERT_FALSE(wests.empty());
    // The outermost folder comes first in the traversal, so these are the top tile's edges. It
    // reaches four units east to 2.5 and four south to −2.5, past the three rows of the grid.
    EXPECT_EQ(wests.front(), "-1.5");
    EXPECT_EQ(norths.front(), "1.5");
}

}  // namespace
