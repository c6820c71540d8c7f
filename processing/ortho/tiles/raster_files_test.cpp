/*
 * Writes small tiles through the raster writers and compares what arrives with literal text, bytes
 * or tag values, so that one changed digit, space or line end fails a test. The fixture supplies a
 * shared 3 × 2 tile, its corners and a folder that lives for one test. Text and BIL files are read
 * back as raw bytes, while TIFFs go to a string stream, are reopened with libtiff and have their
 * tags copied into a plain struct. Other tests provoke failures with missing folders, failed
 * streams and a full device, or build larger tiles to reach the range scan and the tiled layout.
 */
#include "processing/ortho/tiles/raster_files.h"

#include <tiffio.h>
#include <unistd.h>
#include <tiffio.hxx>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/image_properties.h"

namespace {

std::string readFile(const std::filesystem::path& path) {
    // Binary mode keeps "\r\n" as two bytes on every platform. A file that cannot be opened reads
    // as an empty string, so a test that expects empty content must check separately that the file
    // exists.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Builds a one-channel image from values listed row by row from the top: in a 3 × 2 tile, row 1
// and column 2 take values[5]. The list must hold at least w * h values, as the index is not
// checked.
image<float> demTile(uint64_t w, uint64_t h, const std::vector<float>& values) {
    image<float> img(w, h, 1);
    for (uint64_t r = 0; r < h; ++r)
        for (uint64_t c = 0; c < w; ++c)
            img.row(r)[c] = values[r * w + c];
    return img;
}

CoordinateSystem projected() {
    CoordinateSystem cs;
    // EXPECT and not ASSERT, because a fatal assertion needs a function that returns void. After a
    // failure here the caller still goes on with whatever state the system has.
    EXPECT_TRUE(cs.initFromAuthority("EPSG::32633"));
    return cs;
}

// Each test gets its own instance and its own folder. The expected literals in the tests are
// worked out from these corners and values, so changing one of them means recomputing the strings,
// bytes and cell centres below.
class RasterFiles : public testing::Test {
protected:
    std::filesystem::path dir;
    // The 3 × 2 tile from (100, 200) to (103, 198): one-unit cells, one nodata cell.
    const double first[2] = {100, 200};
    const double second[2] = {103, 198};
    const float nodata = -32767.0f;
    const image<float> tile = demTile(3, 2, {1.0f, 2.5f, -32767.0f, 4.25f, 5.0f, 6.125f});

    void SetUp() override {
        // A dot in the folder name must survive every side-file name.
        dir = std::filesystem::temp_directory_path() /
              ("lumak_raster_" + std::to_string(::getpid()) + "." +
               testing::UnitTest::GetInstance()->current_test_info()->name());
        // The process id and the test name keep tests that run in parallel processes out of each
        // other's files.
        std::filesystem::create_directories(dir);
    }
    // remove_all deletes symbolic links themselves and does not follow them, so the links to
    // /dev/full made by one of the tests leave the device alone.
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string at(const char* name) const { return (dir / name).string(); }
};

TEST_F(RasterFiles, AsciiGridIsByteExact) {
    // The lower-left corner in the expected text mixes both corners: x comes from the first (100)
    // and y from the second (198). The nodata cell is written out with 3 decimals like any other
    // value, since a grid row cannot skip a cell.
    ASSERT_TRUE(writeDemAsciiGrid(tile, at("t.asc"), first, second, nodata));
    EXPECT_EQ(readFile(dir / "t.asc"),
              "ncols        3\r\n"
              "nrows        2\r\n"
              "xllcorner    100\r\n"
              "yllcorner    198\r\n"
              "cellsize     1\r\n"
              "NODATA_value -32767.000\r\n"
              "1.000 2.500 -32767.000\r\n"
              "4.250 5.000 6.125\r\n");
}

TEST_F(RasterFiles, AsciiGridWritesBothCellSizesWhenCellsAreNotSquare) {
    struct Case {
        double height;  // of the 2 × 2 tile, whose width is 2
        const char* sizeLines;
    };
    // The width of 2 makes dx = 1, so dy is half the height. 2.00004 gives 1.00002, which is 2e-5
    // away and needs both lines; 2.000018 gives 1.000009, which is within 1e-5 and yields one
    // size, the mean 1.0000045. The last case is off by 2e-5 in the other direction, so the
    // comparison has to ignore the sign.
    const Case cases[] = {
        {2.00004, "dx           1\r\ndy           1.00002\r\n"},
        {2.000018, "cellsize     1.0000045\r\n"},  // relative difference just under 1e-5
        {1.99996, "dx           1\r\ndy           0.99998\r\n"},
    };
    const image<float> small = demTile(2, 2, {0, 0, 0, 0});
    for (const Case& c : cases) {
        const double a[2] = {0, c.height}, b[2] = {2, 0};
        ASSERT_TRUE(writeDemAsciiGrid(small, at("s.asc"), a, b, nodata));
        const std::string text = readFile(dir / "s.asc");
        // Matching from yllcorner through to NODATA_value leaves no room for an extra size line
        // between them.
        EXPECT_THAT(text,
                    testing::HasSubstr(std::string("yllcorner    0\r\n") + c.sizeLines + "NODATA_value "))
            << c.height;
    }
}

TEST_F(RasterFiles, BilHeaderAndDataAreByteExact) {
    ASSERT_TRUE(writeDemBil(tile, at("t.bil"), first, second, nodata));
    // The header is looked for at t.hdr although only t.bil was passed. ULXMAP and ULYMAP are half
    // a cell inside the corner: 100 + 0.5 and 200 − 0.5. A row takes 3 cells × 4 bytes = 12 bytes.
    EXPECT_EQ(readFile(dir / "t.hdr"),
              "BYTEORDER      I\r\n"
              "LAYOUT         BIL\r\n"
              "NROWS          2\r\n"
              "NCOLS          3\r\n"
              "NBANDS         1\r\n"
              "NBITS          32\r\n"
              "PIXELTYPE      FLOAT\r\n"
              "BANDROWBYTES   12\r\n"
              "TOTALROWBYTES  12\r\n"
              "BANDGAPBYTES   0\r\n"
              "NODATA         -32767\r\n"
              "ULXMAP         100.5\r\n"
              "ULYMAP         199.5\r\n"
              "XDIM           1\r\n"
              "YDIM           1\r\n");
    // Spelled out as bytes so that the order in the file is pinned whatever the host's own: 1.0f
    // is 0x3F800000 and must be stored as 00 00 80 3F.
    const unsigned char expected[24] = {
        0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x20, 0x40, 0x00, 0xFE, 0xFF, 0xC6,  // 1, 2.5, -32767
        0x00, 0x00, 0x88, 0x40, 0x00, 0x00, 0xA0, 0x40, 0x00, 0x00, 0xC4, 0x40,  // 4.25, 5, 6.125
    };
    // The explicit length is needed because the data begins with zero bytes, at which a string
    // built from the pointer alone would end.
    EXPECT_EQ(readFile(dir / "t.bil"), std::string(reinterpret_cast<const char*>(expected), 24));
    // Inside an archive the header lines end with a line feed alone.
    std::ostringstream member;
    ASSERT_TRUE(writeBilHeader(member, 3, 2, first, second, nodata, "\n"));
    EXPECT_THAT(member.str(),
                testing::StartsWith("BYTEORDER      I\nLAYOUT         BIL\nNROWS          2\n"));
    EXPECT_EQ(member.str().find('\r'), std::string::npos);
}

TEST_F(RasterFiles, XyzListsCellCentresWithData) {
    // The third cell is nodata and leaves no line, so 102.5 is absent from the first row. The last
    // cell is NaN, which is unequal to nodata, and keeps its line.
    image<float> withNan = demTile(3, 2, {1.0f, 2.5f, -32767.0f, 4.25f, 5.0f, std::nanf("")});
    ASSERT_TRUE(writeDemXyz(withNan, at("t.xyz"), first, second, nodata));
    EXPECT_EQ(readFile(dir / "t.xyz"),
              "100.500000\t199.500000\t1.000000\r\n"
              "101.500000\t199.500000\t2.500000\r\n"
              "100.500000\t198.500000\t4.250000\r\n"
              "101.500000\t198.500000\t5.000000\r\n"
              "102.500000\t198.500000\tnan\r\n");
    const image<float> empty = demTile(2, 2, {nodata, nodata, nodata, nodata});
    ASSERT_TRUE(writeDemXyz(empty, at("e.xyz"), first, second, nodata));
    // Since readFile returns an empty string for a missing file too, this check is what shows that
    // a tile without data still produces a file.
    EXPECT_TRUE(std::filesystem::exists(dir / "e.xyz"));
    EXPECT_EQ(readFile(dir / "e.xyz"), "");
    // Degrees keep 9 decimals (0.1 mm), heights 6.
    const double west[2] = {8.123456789, 46.5}, east[2] = {8.123457789, 46.499999};
    const image<float> one = demTile(1, 1, {412.25f});
    // The cell is 1e-6 degrees wide, so its centre lies 5e-7 from the corner: 8.123456789 +
    // 0.0000005 = 8.123457289. With 6 decimals that half cell would be lost.
    ASSERT_TRUE(writeDemXyz(one, at("g.xyz"), west, east, nodata,
                            xyzPlanarDecimals(CoordinateSystem::fromString("EPSG::4326"))));
    EXPECT_EQ(readFile(dir / "g.xyz"), "8.123457289\t46.499999500\t412.250000\r\n");
    EXPECT_EQ(xyzPlanarDecimals(CoordinateSystem::fromString("EPSG::32632")), 6);
}

TEST_F(RasterFiles, WorldAndProjectionFiles) {
    ASSERT_TRUE(writeWorldFile(at("t.tfw"), 3, 2, first, second));
    // The fourth line is negative because rows run downwards while y grows upwards; the last two
    // lines are the centre of the upper-left pixel, not its corner.
    EXPECT_EQ(readFile(dir / "t.tfw"), "1\r\n0.0\r\n0.0\r\n-1\r\n100.5\r\n199.5\r\n");
    // A 1 × 1 unit extent over 8 × 4 pixels gives sizes 0.125 and 0.25, so the centre is at
    // 500000.25 + 0.0625 and 4649776.5 − 0.125. These values are exact in binary, so the text
    // shows whether digits of large coordinates are dropped.
    const double a[2] = {500000.25, 4649776.5}, b[2] = {500001.25, 4649775.5};
    ASSERT_TRUE(writeWorldFile(at("f.tfw"), 8, 4, a, b));
    EXPECT_EQ(readFile(dir / "f.tfw"), "0.125\r\n0.0\r\n0.0\r\n-0.25\r\n500000.3125\r\n4649776.375\r\n");

    const CoordinateSystem cs = projected();
    // Without this guard, an empty WKT would match an empty projection file and the comparison
    // below would prove nothing.
    ASSERT_FALSE(cs.toWkt().empty());
    ASSERT_TRUE(writeProjectionFile(at("t.prj"), cs));
    EXPECT_EQ(readFile(dir / "t.prj"), cs.toWkt());
}

TEST(RasterFilePaths, SideFilesReplaceOnlyTheFileExtension) {
    struct Case {
        const char* path;
        const char* extension;
        const char* expected;
    };
    // The second path has no extension of its own, so the new one is appended and the dot in
    // "out.v2" stays. The third has two dots in its name, and only the last part is replaced.
    const Case cases[] = {
        {"out/tile.bil", ".hdr", "out/tile.hdr"},
        {"out.v2/tile", ".hdr", "out.v2/tile.hdr"},
        {"out.v2/tile.a.asc", ".prj", "out.v2/tile.a.prj"},
        {"tile.tif", ".tfw", "tile.tfw"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sideFilePath(c.path, c.extension), c.expected);
}

// A file that cannot be created or written is reported, never taken for written.
TEST_F(RasterFiles, UnwritablePathsFail) {
    const std::string missing = at("no-such-folder/t.asc");
    EXPECT_FALSE(writeDemAsciiGrid(tile, missing, first, second, nodata));
    EXPECT_FALSE(writeDemBil(tile, at("no-such-folder/t.bil"), first, second, nodata));
    EXPECT_FALSE(writeDemXyz(tile, at("no-such-folder/t.xyz"), first, second, nodata));
    EXPECT_FALSE(writeWorldFile(at("no-such-folder/t.tfw"), 3, 2, first, second));
    EXPECT_FALSE(writeProjectionFile(at("no-such-folder/t.prj"), projected()));
    // The header can be written but the data file is a folder.
    std::filesystem::create_directories(dir / "d.bil");
    EXPECT_FALSE(writeDemBil(tile, at("d.bil"), first, second, nodata));
    // A stream that has failed takes nothing.
    std::ostringstream broken;
    // badbit stands for a stream that failed before the call, so the writers have to report the
    // state of the stream and not just their own formatting.
    broken.setstate(std::ios::badbit);
    EXPECT_FALSE(writeBilHeader(broken, 3, 2, first, second, nodata));
    EXPECT_FALSE(writeBilData(broken, tile));
    EXPECT_FALSE(writeDemXyz(tile, broken, first, second, nodata));
    EXPECT_FALSE(writeProjection(broken, projected()));
}

// A file that opens but takes no bytes (a full disk) is reported too: the writers buffer their
// text, so only the flush at the end can tell.
TEST_F(RasterFiles, AFullDiskFailsTheWrite) {
    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    // Links in the test folder, so that side files (".hdr") land beside them and not in /dev.
    auto full = [&](const char* name) {
        // Creating a link that already exists throws, so each call within the test needs a new
        // name.
        std::filesystem::create_symlink("/dev/full", dir / name);
        return at(name);
    };
    EXPECT_FALSE(writeDemAsciiGrid(tile, full("t.asc"), first, second, nodata));
    EXPECT_FALSE(writeDemXyz(tile, full("t.xyz"), first, second, nodata));
    EXPECT_FALSE(writeWorldFile(full("t.tfw"), 3, 2, first, second));
    EXPECT_FALSE(writeProjectionFile(full("t.prj"), projected()));
    // The header is written; the data file is the full one.
    EXPECT_FALSE(writeDemBil(tile, full("t.bil"), first, second, nodata));
    // The failure must come from the data file: a regular t.hdr beside the link shows that the
    // header was written first and in the test folder.
    EXPECT_TRUE(std::filesystem::is_regular_file(dir / "t.hdr"));
}

// What libtiff reads back from a written TIFF.
struct TiffTags {
    bool opened = false;
    bool tiled = false;
    uint32_t tileWidth = 0;
    std::map<uint32_t, std::vector<double>> doubles;  // 33550, 33922, 34736
    std::vector<uint16_t> keys;                       // 34735
    std::map<uint32_t, std::string> texts;            // 34737, 42113
    double smin = 0, smax = 0;
    bool hasRange = false;
};

template <class T>
bool fetchArray(TIFF* tif, uint32_t tag, std::vector<T>& out) {
    const TIFFField* field = TIFFFieldWithTag(tif, tag);
    void* data = nullptr;
    uint64_t count = 0;
    // libtiff writes the count through a pointer whose width depends on the field: 32 bits for
    // TIFF_VARIABLE2, 16 bits for TIFF_VARIABLE. The variable passed must have that width, or the
    // call writes past it or fills only half of it.
    if (field && TIFFFieldReadCount(field) == TIFF_VARIABLE2) {
        uint32_t n = 0;
        if (!TIFFGetField(tif, tag, &n, &data))
            return false;
        count = n;
    } else {
        uint16_t n = 0;
        if (!TIFFGetField(tif, tag, &n, &data))
            return false;
        count = n;
    }
    const T* values = static_cast<const T*>(data);
    // The array belongs to the TIFF handle and goes away with TIFFClose, hence the copy.
    out.assign(values, values + count);
    return true;
}

TiffTags readTags(const std::string& bytes) {
    TiffTags tags;
    std::istringstream in(bytes);
    // libtiff reads from the stream on demand, so `in` has to outlive the handle; it does, as the
    // handle is closed before the function returns.
    TIFF* tif = TIFFStreamOpen("tile.tif", static_cast<std::istream*>(&in));
    if (!tif)
        return tags;
    tags.opened = true;
    tags.tiled = TIFFIsTiled(tif);
    // Left at 0 for a file stored in strips, which has no tile width; the test of large tiles
    // relies on that.
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tags.tileWidth);
    for (uint32_t tag : {33550u, 33922u, 34736u}) {
        std::vector<double> v;
        if (fetchArray(tif, tag, v))
            tags.doubles[tag] = v;
    }
    fetchArray(tif, 34735, tags.keys);
    for (uint32_t tag : {34737u, 42113u}) {
        const char* text = nullptr;
        if (TIFFGetField(tif, tag, &text) && text)
            tags.texts[tag] = text;
    }
    tags.hasRange = TIFFGetField(tif, TIFFTAG_SMINSAMPLEVALUE, &tags.smin) &&
                    TIFFGetField(tif, TIFFTAG_SMAXSAMPLEVALUE, &tags.smax);
    TIFFClose(tif);
    return tags;
}

// The value of an inline key of a GeoKey directory; -1 when the directory lacks it.
int geoKeyValue(const std::vector<uint16_t>& keys, uint16_t id) {
    // A GeoKey directory is a run of four-number groups. The first group is the header, with the
    // key count in its last place, so the search begins at 4. Each later group holds key,
    // location, count and value; location 0 means that the value itself is in the last place. The
    // bound i + 4 skips an incomplete group at the end.
    for (size_t i = 4; i + 4 <= keys.size(); i += 4)
        if (keys[i] == id && keys[i + 1] == 0)
            return keys[i + 3];
    return -1;
}

TEST_F(RasterFiles, GeoTiffCarriesGeoKeysOnlyForGeoreferencedSystems) {
    const CoordinateSystem utm = projected();
    std::vector<uint16_t> keys;
    std::vector<double> params;
    std::string ascii;
    ASSERT_TRUE(utm.toGeoTiffKeys(keys, params, ascii));
    // Colour bands have no unit: the system's keys without the vertical unit (4099).
    ASSERT_EQ(geoKeyValue(keys, 4099), 9001);
    // Keys are sorted by id and 4099 is the last here, so dropping the final four numbers removes
    // it; the check after this confirms that it was the last. The header's key count must fall by
    // one as well for the directory to equal the one in the file.
    keys.erase(keys.end() - 4, keys.end());
    --keys[3];
    ASSERT_EQ(geoKeyValue(keys, 4099), -1);
    image<unsigned short> ortho(3, 2, 1);
    for (uint64_t r = 0; r < 2; ++r)
        for (uint64_t c = 0; c < 3; ++c)
            ortho.row(r)[c] = static_cast<unsigned short>(1000 * r + c);
    // Only the first system is projected. The other two must still get a tie point and pixel
    // scale, but none of the GeoKey tags.
    for (const CoordinateSystem& cs : {utm, CoordinateSystem::fromEpsg(0), CoordinateSystem()}) {
        const bool georeferenced = cs.isProjected();
        SCOPED_TRACE(georeferenced);
        std::ostringstream out;
        ASSERT_TRUE(writeGeoTiff(ortho, out, cs, first, second));
        TiffTags tags = readTags(out.str());
        ASSERT_TRUE(tags.opened);
        // operator[] inserts an empty vector for a missing tag, so absence shows as a mismatch.
        // For the same reason the optional tags further down are tested with count() before they
        // are indexed.
        EXPECT_THAT(tags.doubles[33550], testing::ElementsAre(1, 1, 0));
        EXPECT_THAT(tags.doubles[33922], testing::ElementsAre(0, 0, 0, 100, 200, 0));
        EXPECT_FALSE(tags.tiled);
        EXPECT_EQ(tags.texts.count(42113), 0u);
        if (georeferenced) {
            EXPECT_EQ(tags.keys, keys);
            EXPECT_EQ(tags.doubles.count(34736), params.empty() ? 0u : 1u);
            if (!params.empty()) {
                EXPECT_EQ(tags.doubles[34736], params);
            }
            EXPECT_EQ(tags.texts.count(34737), ascii.empty() ? 0u : 1u);
        } else {
            EXPECT_TRUE(tags.keys.empty());
            EXPECT_EQ(tags.doubles.count(34736), 0u);
            EXPECT_EQ(tags.texts.count(34737), 0u);
        }
    }
}

TEST_F(RasterFiles, DemGeoTiffStoresRangeAndNodata) {
    struct Case {
        std::vector<float> values;
        float nodata;
        float smin, smax;
        const char* nodataText;
    };
    const float big = 3.4028235e38f;
    // Nodata has to be left out of the range, or the first case would have −32767 as its minimum.
    // In the second case no cell counts, and the range stays at its inverted start values. The
    // third puts NaN in the first cell, where it would spoil a scan seeded from that cell, and
    // uses 0 as nodata although 0 lies between the other values.
    const Case cases[] = {
        {{1.0f, 2.5f, -32767.0f, 4.25f, 5.0f, 6.125f}, -32767.0f, 1.0f, 6.125f, "-32767"},
        {{-32767.0f, -32767.0f, -32767.0f, -32767.0f, -32767.0f, -32767.0f}, -32767.0f, big, -big, "-32767"},
        {{std::nanf(""), 7.0f, -3.5f, 0.0f, 0.0f, 0.0f},
         0.0f,
         -3.5f,
         7.0f,
         "0"},  // NaN leaves the range alone
        {{2.0f, 2.0f, 2.0f, 2.0f, 2.0f, -9999.5f}, -9999.5f, 2.0f, 2.0f, "-9999.5"},
    };
    const CoordinateSystem utm = projected();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nodataText);
        std::ostringstream out;
        ASSERT_TRUE(writeDemGeoTiff(demTile(3, 2, c.values), out, utm, first, second, c.nodata));
        TiffTags tags = readTags(out.str());
        ASSERT_TRUE(tags.opened);
        ASSERT_TRUE(tags.hasRange);
        EXPECT_EQ(tags.smin, static_cast<double>(c.smin));
        EXPECT_EQ(tags.smax, static_cast<double>(c.smax));
        EXPECT_EQ(tags.texts[42113], c.nodataText);
        EXPECT_THAT(tags.doubles[33922], testing::ElementsAre(0, 0, 0, 100, 200, 0));
        // Elevations are in the system's vertical unit.
        EXPECT_EQ(geoKeyValue(tags.keys, 4099), 9001);
    }
}

// Rows wider than the range scan's lanes, with a tail: the range is the one a scan in row order
// keeps, down to which zero comes out first.
TEST_F(RasterFiles, DemGeoTiffRangeOverWideRows) {
    struct Case {
        float base, step;                        // values base + step * index
        std::vector<std::pair<int, float>> set;  // then these
        float smin, smax;
        bool minNegative, maxNegative;  // sign bits of the range
    };
    const float nan = std::nanf(""), nodata = -9999.0f;
    // Indices run from 0 to 37 over two rows of 19, so 18 ends the first row and 37 the second.
    // With base 5 and step 0.25 the untouched maximum is 5 + 0.25 * 37 = 14.25. In the last four
    // cases a zero of each sign competes for one end of the range, and the one with the lower
    // index must win: −0.0 at 6 beats 0.0 at 30, whatever order the pairs are listed in.
    const Case cases[] = {
        {5.0f,
         0.25f,
         {{27, 0.5f}, {18, 40.0f}, {3, nodata}, {4, nan}, {37, nodata}},
         0.5f,
         40.0f,
         false,
         false},
        {5.0f, 0.25f, {{6, -0.0f}, {30, 0.0f}}, -0.0f, 5.0f + 0.25f * 37, true, false},
        {5.0f, 0.25f, {{6, 0.0f}, {30, -0.0f}}, 0.0f, 5.0f + 0.25f * 37, false, false},
        {-5.0f, -0.25f, {{20, -0.0f}, {5, 0.0f}, {0, nodata}}, -5.0f - 0.25f * 37, 0.0f, true, false},
        {-5.0f, -0.25f, {{20, 0.0f}, {5, -0.0f}}, -5.0f - 0.25f * 37, -0.0f, true, true},
    };
    const CoordinateSystem utm = projected();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.smin);
        std::vector<float> values(19 * 2);
        for (std::size_t i = 0; i < values.size(); ++i)
            values[i] = c.base + c.step * static_cast<float>(i);
        // In this loop `at` is a cell index and hides the fixture's path helper of the same name.
        for (const auto& [at, v] : c.set)
            values[std::size_t(at)] = v;
        std::ostringstream out;
        ASSERT_TRUE(writeDemGeoTiff(demTile(19, 2, values), out, utm, first, second, nodata));
        const TiffTags tags = readTags(out.str());
        ASSERT_TRUE(tags.hasRange);
        EXPECT_EQ(tags.smin, static_cast<double>(c.smin));
        EXPECT_EQ(tags.smax, static_cast<double>(c.smax));
        // 0.0 == −0.0 holds, so the comparisons above cannot tell the zeros apart; only the sign
        // bit can.
        EXPECT_EQ(std::signbit(tags.smin), c.minNegative);
        EXPECT_EQ(std::signbit(tags.smax), c.maxNegative);
    }
}

TEST_F(RasterFiles, LargeTilesAreWrittenInTiles) {
    struct Case {
        uint64_t w, h;
        bool tiled;
    };
    // One side short by a single pixel is enough to keep strips, which pins both the limit of 2048
    // and that it applies to both sides.
    const Case cases[] = {{2048, 2048, true}, {2048, 2047, false}, {2047, 2048, false}};
    const CoordinateSystem local = CoordinateSystem::fromEpsg(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
        image<unsigned char> ortho(c.w, c.h, 1);
        std::fill(ortho.data, ortho.data + c.w * c.h, 7);
        // The far corner moves with the size, so the pixel scale stays 1 in every case.
        const double b[2] = {100 + double(c.w), 200 - double(c.h)};
        std::ostringstream out;
        ASSERT_TRUE(writeGeoTiff(ortho, out, local, first, b));
        TiffTags tags = readTags(out.str());
        EXPECT_EQ(tags.tiled, c.tiled);
        EXPECT_EQ(tags.tileWidth, c.tiled ? 256u : 0u);
        EXPECT_THAT(tags.doubles[33550], testing::ElementsAre(1, 1, 0));

        image<float> dem(c.w, c.h, 1);
        std::fill(dem.data, dem.data + c.w * c.h, 12.5f);
        std::ostringstream demOut;
        ASSERT_TRUE(writeDemGeoTiff(dem, demOut, local, first, b, -32767.0f));
        tags = readTags(demOut.str());
        EXPECT_EQ(tags.tiled, c.tiled);
        // Also shows that the file opened, since a failed open would leave smin at 0 and, for the
        // cases in strips, match the expected layout.
        EXPECT_EQ(tags.smin, 12.5);
    }
}

}  // namespace
