// The orthomosaic and DEM export tasks: their parameter exchange, the set-up of the driver from
// them (coordinate system, pixel size, KML, sample type of the output), the DEM's formats, and
// output paths under the network data root.

#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <string>

#include "document/records/chunk_transform.h"
#include "exports/export_tasks.h"
#include "exports/raster/raster_export_tasks.h"
#include "exports/raster/raster_test_commands.h"
#include "foundation/imageio/image_format.h"
#include "foundation/imageio/image_io.h"
#include "processing/ortho/mosaic/mosaic_test_scene.h"
#include "processing/ortho/tiles/tile_pyramid.h"
#include "tasks/network_data_root.h"
#include "tasks/task_factory.h"

namespace {

namespace fs = std::filesystem;

// Directory order is unspecified, so the names are sorted to compare with a literal list.
// Subfolders are listed by name too, without their contents.
std::vector<std::string> namesIn(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Same keys, kinds and values.
bool sameParams(const TaskParams& a, const TaskParams& b) {
    if (a.size() != b.size())
        return false;
    for (const auto& [key, value] : a) {
        const auto other = b.find(key);
        if (other == b.end() || other->second.kind() != value.kind())
            return false;
        if (value.kind() == TypedValue::String ? other->second.toString() != value.toString()
                                               : other->second.toDoubleVector() != value.toDoubleVector())
            return false;
    }
    return true;
}

// Gives each test a synthetic scene, an empty scratch folder and the captured output of its latest
// export. The chunk starts unreferenced and without cameras; a test adds what it needs with
// georeference and addCameras.
class RasterExportTask : public testing::Test {
protected:
    mosaic_test::Scene scene;
    fs::path dir;
    std::string log;

    void SetUp() override {
        // The process id keeps test processes running at once out of each other's folder; what an
        // earlier process of the same id left behind is deleted first.
        dir = fs::temp_directory_path() / ("lumak_raster_task_" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        // The default surface rises along x only, so a DEM of it has a range of heights.
        scene.setModel(8, [](double x, double) { return 0.1 * x; });
    }
    void TearDown() override {
        // The network data root is held outside the fixture, so a root set by one test would
        // change the paths of the next one in the same process.
        setNetworkDataRoot("");
        fs::remove_all(dir);
    }
    // Four cameras at height 3, over (-0.5, -0.5), (-0.5, 0.5), (0.5, -0.5) and (0.5, 0.5) in that
    // order. Each call adds four more. The tests that count photos in the log rely on the number
    // four.
    void addCameras() {
        for (double x : {-0.5, 0.5})
            for (double y : {-0.5, 0.5})
                scene.addCamera(mosaic_test::nadirPose(x, y, 3), mosaic_test::pinhole(64, 48),
                                mosaic_test::checkerboard, 64);
    }
    // The model placed at the latitude and longitude in WGS 84, one model unit 100 m, x east and
    // y north.
    void georeference(const char* authority, double latitude = 10, double longitude = 20) {
        CoordinateSystem wgs84;
        ASSERT_TRUE(wgs84.initFromAuthority("EPSG::4326"));
        // The geographic point goes in as longitude, latitude, height, the reverse of this
        // helper's parameter order.
        const vector3d g = wgs84.unproject(vector3d(longitude, latitude, 0));
        const matrix4d L = wgs84.localFrame(g);
        ChunkTransform t;
        // The transpose of the local frame is stored: row c of L becomes column c of the rotation,
        // which turns the model's x, y and z axes into the frame's directions.
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                t.storedRotation(r, c) = L(c, r);
        t.storedTranslation = g;
        t.storedScale = 100;
        // A DEM export is applicable only with translation, rotation and scale all marked as set,
        // so values stored without the flags would not reference the chunk.
        t.translationSet = t.rotationSet = t.scaleSet = true;
        scene.chunk->setTransform(t);
        CoordinateSystem crs;
        ASSERT_TRUE(crs.initFromAuthority(authority));
        scene.chunk->setCrs(crs);
    }
    // Runs the task on the whole chunk and keeps what it printed in log, replacing the text of the
    // call before. The result is held back until the capture has ended, so a failed export leaves
    // no capture open.
    template <class Task>
    bool apply(Task& task) {
        testing::internal::CaptureStdout();
        const bool ok = task.applyToChunk(scene.chunk, nullptr);
        log = testing::internal::GetCapturedStdout();
        return ok;
    }
};

TEST_F(RasterExportTask, DefaultTasksEncodeOnlyTheirCoordinateSystem) {
    // A task fresh from its constructor writes out just its coordinate system; other parameters at
    // their default values are left out of the map.
    for (const std::shared_ptr<AbstractTask>& task : std::vector<std::shared_ptr<AbstractTask>>{
             std::make_shared<TaskExportOrthophoto>(), std::make_shared<TaskExportDem>()}) {
        TaskParams params;
        task->encodeParams(params);
        ASSERT_EQ(params.size(), 1u) << task->name();
        EXPECT_EQ(params.at("projection_geo").kind(), TypedValue::String);
        EXPECT_EQ(params.at("projection_geo").toString(), "");
    }
    // The DEM's default format is one that its export refuses, as
    // DemRefusesFormatsWithoutElevation shows for 3, so a DEM test that expects a file must set
    // export_format.
    EXPECT_EQ(TaskExportDem().export_format, 3);
    TaskExportDem dem;
    // Once it differs from the default the no-data value is encoded, as a float; -9999 is a whole
    // number that a float holds exactly, so equality is a fair test.
    dem.nodata_value = -9999;
    TaskParams params;
    dem.encodeParams(params);
    ASSERT_EQ(params.count("nodata_value"), 1u);
    EXPECT_EQ(params.at("nodata_value").kind(), TypedValue::Float);
    EXPECT_EQ(params.at("nodata_value").toFloat(), -9999.0f);
}

TEST_F(RasterExportTask, ParametersRoundTrip) {
    // The fields are moved off their defaults, since a parameter left at its default would not be
    // encoded and the round trip would prove nothing about it.
    TaskExportOrthophoto o;
    o.projection_type = 1;
    o.size_type = 1;
    o.blend_mode = 1;
    o.mosaic_reduction = 2;
    o.write_alpha = false;
    o.pyramid_levels = 0;
    o.tile_width = 256;
    o.tile_height = 512;
    o.write_tiles = o.write_kml = o.write_world = o.color_correction = o.export_kmz = o.tmso_north_up = true;
    o.export_format = 1;
    o.kmz_section_depth = 3;
    o.resolution = 0.25;
    o.resolution_x = 0.5;
    o.resolution_y = 0.75;
    o.dimension = 1000;
    o.fill_holes = false;
    o.path = dir.string() + "/o.tif";
    // Sixteen different values, 0.5 to 15.5, so that a shifted or transposed matrix would not
    // compare equal.
    for (int i = 0; i < 16; ++i)
        o.projection_planar[i] = i + 0.5;
    const double region[4] = {1, 2, 3, 4};
    std::copy(region, region + 4, o.region);
    TaskParams params;
    o.encodeParams(params);
    EXPECT_EQ(params.size(), 24u);  // every scalar, the path, the matrix and the region
    // With projection type 1 the output plane comes from the matrix, and the coordinate system is
    // left out of the parameters.
    EXPECT_EQ(params.count("projection_geo"), 0u);
    TaskExportOrthophoto back;
    back.decodeParams(params);
    TaskParams again;
    back.encodeParams(again);
    // Comparing the two encoded maps checks all 24 parameters at once; the last elements of both
    // arrays are then read directly to show that they arrive at full length.
    EXPECT_TRUE(sameParams(again, params));
    EXPECT_EQ(back.region[3], 4);
    EXPECT_EQ(back.projection_planar[15], 15.5);
    EXPECT_EQ(back.path, o.path);

    // Arrays of the wrong length are ignored.
    params["projection_planar"] = TypedValue::fromDoubleBuffer(region, 4);
    // The lengths are swapped on purpose: the matrix is offered 4 values and the region 16.
    params["region"] = TypedValue::fromDoubleBuffer(o.projection_planar, 16);
    TaskExportOrthophoto kept;
    kept.decodeParams(params);
    EXPECT_EQ(kept.projection_planar[0], 0);
    // An unset region has element 0 above element 2. Had the 16 values been taken, it would begin
    // 0.5, 1.5, 2.5 and this would fail.
    EXPECT_GT(kept.region[0], kept.region[2]);

    TaskExportDem d;
    d.crop_borders = false;
    d.nodata_value = -1;
    d.export_format = 6;
    // The projection type stays at its default here, so unlike the planar orthomosaic above the
    // coordinate system is carried, and its authority code must survive the trip.
    d.projection_geo.initFromAuthority("EPSG::4326");
    TaskParams demParams;
    d.encodeParams(demParams);
    TaskExportDem demBack;
    demBack.decodeParams(demParams);
    EXPECT_FALSE(demBack.crop_borders);
    EXPECT_EQ(demBack.nodata_value, -1.0f);
    EXPECT_EQ(demBack.export_format, 6);
    EXPECT_EQ(demBack.projection_geo.authority(), "EPSG::4326");
}

TEST(RasterExportPaths, SplitPath) {
    struct Case {
        const char *path, *folder, *base, *extension;
    };
    // The cases fix the edges: a bare name has neither folder nor extension, only the last dot
    // splits ("a.b.jpg" gives "a.b" and "jpg"), and a name that starts with its only dot is all
    // extension, where std::filesystem would call ".tif" a stem.
    for (const Case& c :
         {Case{"C:\\out\\ortho.tif", "C:/out/", "ortho", "tif"}, Case{"ortho", "", "ortho", ""},
          Case{"maps/a.b.jpg", "maps/", "a.b", "jpg"}, Case{"out/.tif", "out/", "", "tif"}}) {
        std::string folder, base, extension;
        raster_export::splitPath(c.path, &folder, &base, &extension);
        EXPECT_EQ(folder, c.folder) << c.path;
        EXPECT_EQ(base, c.base) << c.path;
        EXPECT_EQ(extension, c.extension) << c.path;
    }
}

TEST_F(RasterExportTask, JobPathsStayInsideTheNetworkDataRoot) {
    // The root lies one level below the scratch folder, so a path that climbs out of it by one
    // step would land in dir, where the listing at the end would show it.
    const std::string root = (dir / "root").string();
    fs::create_directories(root);
    setNetworkDataRoot(root + "/");
    TaskExportOrthophoto o;
    o.path = root + "/sub/o.tif";
    TaskParams params;
    o.encodeParams(params);
    // Encoding strips the root and decoding puts it back, so the parameters hold a relative path
    // that does not depend on where the root is mounted.
    EXPECT_EQ(params.at("path").toString(), "sub/o.tif");
    TaskExportOrthophoto back;
    back.decodeParams(params);
    EXPECT_EQ(back.path, root + "/sub/o.tif");

    addCameras();
    // One path climbs out directly, one is absolute, one climbs out by way of a subfolder, one
    // names the root's parent itself, and one is empty. The "sub" in "sub/../../o.tif" cancels the
    // first "..", leaving "../o.tif".
    for (const char* text : {"../o.tif", "/tmp/o.tif", "sub/../../o.tif", "sub/../..", ""}) {
        SCOPED_TRACE(text);
        TaskExportOrthophoto task;
        // A pixel size is given so that the export can't fail for lack of one before the missing
        // path is reported.
        task.resolution = 0.1;
        // Decoding already prints the refusal, ahead of the capture in apply. Google Test allows
        // one stdout capture at a time, so this one is closed before apply opens its own.
        testing::internal::CaptureStdout();
        task.decodeParams({{"path", TypedValue::fromString(text)}});
        const std::string decodeLog = testing::internal::GetCapturedStdout();
        EXPECT_EQ(task.path, "");
        // The empty path is dropped without a claim about the message; the others must be named in
        // it as they were given.
        if (*text) {
            EXPECT_THAT(decodeLog,
                        testing::HasSubstr(std::string("path outside the network data root: ") + text));
        }
        EXPECT_FALSE(apply(task));
        EXPECT_THAT(log, testing::HasSubstr("Error: no output path"));
    }
    EXPECT_EQ(namesIn(dir), std::vector<std::string>{"root"});
    // Not even the folder "sub" was made inside the root.
    EXPECT_TRUE(fs::is_empty(root));
}

TEST_F(RasterExportTask, DemRefusesFormatsWithoutElevation) {
    georeference("EPSG::4326");
    addCameras();
    struct Case {
        int format;
        bool kmz;
        const char* message;
    };
    // Formats 0 to 3 and 8 are refused as files. Formats 5 and 7 are refused here because of the
    // archive, not for want of elevations.
    for (const Case& c :
         {Case{0, false, "holds no elevation data"}, Case{1, false, "holds no elevation data"},
          Case{2, false, "holds no elevation data"}, Case{3, false, "holds no elevation data"},
          Case{8, false, "holds no elevation data"}, Case{5, true, "can't be written into KMZ"},
          Case{7, true, "can't be written into KMZ"}}) {
        SCOPED_TRACE(c.format);
        TaskExportDem dem;
        dem.export_format = c.format;
        dem.export_kmz = c.kmz;
        // The same name serves all the formats; the message expected is about the format, not
        // about the name's extension.
        dem.path = (dir / "d.out").string();
        EXPECT_FALSE(apply(dem));
        EXPECT_THAT(log, testing::HasSubstr(c.message));
    }
    EXPECT_TRUE(fs::is_empty(dir));

    TaskExportDem dem;
    // The same scene with a format that can hold heights does export, so the refusals above are
    // not caused by the scene.
    dem.export_format = 4;  // GeoTIFF of elevations
    dem.path = (dir / "d.tif").string();
    ASSERT_TRUE(apply(dem)) << log;
    EXPECT_EQ(namesIn(dir), std::vector<std::string>{"d.tif"});
}

// The exporter names its files by the format: a path of another kind is refused with its reason,
// never written under the format's name beside it, over the file of that name. The format's
// extension in another case or spelling is the format's, and its file takes the name given.
TEST_F(RasterExportTask, APathOfAnotherKindIsRefusedNotWrittenUnderTheFormatsName) {
    georeference("EPSG::4326");
    addCameras();
    // This file has the name the exporter would choose for "o2" in format 2, so a write under the
    // format's name would destroy the text in it.
    std::ofstream(dir / "o2.tif") << "kept";
    const struct {
        const char* name;
        int format;
        bool kmz;
        bool written;
    } cases[] = {{"o2.obj", 2, false, false}, {"o2", 2, false, false},     {"o2.TIF", 2, false, true},
                 {"o2.tiff", 2, false, true}, {"o2.png", 2, false, false}, {"o2.kmz", 2, false, false},
                 {"o3.jpg", 1, false, true},  {"o3.JPEG", 1, false, true}, {"O6.PNG", 0, false, true},
                 {"o4.tif", 3, true, false},  {"o5.kmz", 3, true, true}};
    // Format 2 goes with .tif, 1 with .jpg, 0 with .png, and any export into an archive with .kmz
    // whatever its format. A missing extension is refused as well, not filled in.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TaskExportOrthophoto ortho;
        ortho.export_format = c.format;
        ortho.export_kmz = c.kmz;
        ortho.path = (dir / c.name).string();
        EXPECT_EQ(apply(ortho), c.written) << log;
        // The refused cases are either archives or format 2, so the extension to suggest is .kmz
        // or .tif and needs no table.
        if (!c.written) {
            EXPECT_THAT(log, testing::HasSubstr("can't export " + ortho.path +
                                                ": the name's extension is not the export format's; give the "
                                                "name the extension " +
                                                (c.kmz ? ".kmz" : ".tif")));
        }
        EXPECT_EQ(fs::exists(dir / c.name), c.written);
    }
    // "o2.TIF" and "o2.tiff" were written next to it in the loop. On a case-sensitive file system
    // those are different files, so this one must still hold its first text.
    std::ifstream kept(dir / "o2.tif");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "kept");
    TaskExportDem dem;
    dem.export_format = 4;
    dem.path = (dir / "d.asc").string();
    EXPECT_FALSE(apply(dem));
    EXPECT_FALSE(fs::exists(dir / "d.tif"));
}

// Cropped to where two photos see the model, a chunk without cameras has no elevation to write:
// that is a failure, not a success without a file.
TEST_F(RasterExportTask, AnExportThatWritesNoFileFails) {
    georeference("EPSG::4326");
    TaskExportDem dem;
    dem.export_format = 4;
    // No cameras were added, so no part of the model is seen by two photos and cropping leaves
    // nothing.
    dem.crop_borders = true;
    dem.path = (dir / "d.tif").string();
    EXPECT_FALSE(apply(dem));
    EXPECT_THAT(log, testing::HasSubstr("no data to export in the region: " + dem.path));
    EXPECT_TRUE(fs::is_empty(dir));
    // The same task without cropping writes its file, which pins the failure on the empty crop. It
    // also shows that a DEM finds a pixel size with neither a resolution nor a camera.
    dem.crop_borders = false;
    ASSERT_TRUE(apply(dem)) << log;
    EXPECT_EQ(namesIn(dir), std::vector<std::string>{"d.tif"});
}

// A DEM in degrees and in UTM as GeoTIFF, BIL and XYZ, read back by GDAL: the same grid and
// samples in GeoTIFF and BIL, and every XYZ position on its cell centre of the GeoTIFF's grid to
// the digits it states (9 decimals in degrees, 6 in metres).
TEST_F(RasterExportTask, DemFormatsAgreeWhenGdalReadsThem) {
    // commandOutput merges stderr into its result, so a missing tool yields the shell's error text
    // and not an empty string; hence the search for "GDAL".
    if (raster_test::commandOutput("gdalinfo --version").find("GDAL") == std::string::npos)
        GTEST_SKIP() << "gdalinfo is not installed";
    scene.setModel(8, [](double x, double y) { return 0.1 * x + 0.05 * y; });
    georeference("EPSG::4326");
    addCameras();
    const std::regex origin("Origin = \\((-?[0-9.]+),(-?[0-9.]+)\\)");
    // Unlike the origin, the pixel size may be printed with an exponent, because 4 m is a very
    // small number of degrees.
    const std::regex pixel("Pixel Size = \\((-?[0-9.e-]+),(-?[0-9.e-]+)\\)");
    const std::regex size("Size is ([0-9]+), ([0-9]+)");
    const std::regex statistics("Minimum=(-?[0-9.]+), Maximum=(-?[0-9.]+), Mean=(-?[0-9.]+)");
    // The model stands at longitude 20, inside UTM zone 34 (18 to 24 degrees east), so both
    // systems suit it.
    for (const char* system : {"EPSG::4326", "EPSG::32634"}) {
        SCOPED_TRACE(system);
        const bool degrees = std::string(system) == "EPSG::4326";
        std::string infos[3];
        const char* names[3] = {"d.tif", "d.bil", "d.xyz"};
        for (int i = 0; i < 3; ++i) {
            TaskExportDem dem;
            // A system set on the task takes the place of the chunk's, which stays at EPSG::4326
            // for both rounds.
            ASSERT_TRUE(dem.projection_geo.initFromAuthority(system));
            dem.export_format = i == 0   ? TileFormat::TiffElevation
                                : i == 1 ? TileFormat::Bil
                                         : TileFormat::Xyz;
            dem.resolution = 4;
            dem.path = (dir / names[i]).string();
            ASSERT_TRUE(apply(dem)) << log;
            // The statistics are computed from the samples, so comparing them compares what GDAL
            // read and not only the headers.
            infos[i] = raster_test::commandOutput("gdalinfo -stats " + dem.path);
        }
        std::smatch m;
        ASSERT_TRUE(std::regex_search(infos[0], m, origin)) << infos[0];
        // GDAL's origin is the outer corner of the first cell, not its centre, and dy is negative
        // for a raster with north at the top.
        const double x0 = std::stod(m[1]), y0 = std::stod(m[2]);
        ASSERT_TRUE(std::regex_search(infos[0], m, pixel));
        const double dx = std::stod(m[1]), dy = std::stod(m[2]);
        ASSERT_TRUE(std::regex_search(infos[0], m, size));
        // Copied into a string because m is overwritten by the next search.
        const std::string tifSize = m[0];
        ASSERT_TRUE(std::regex_search(infos[1], m, size)) << infos[1];
        EXPECT_EQ(m[0], tifSize);
        // The XYZ lists cells with data only: GDAL finds its grid on the same cells.
        EXPECT_THAT(infos[2], testing::HasSubstr("Driver: XYZ"));
        // GDAL reads the BIL as floats equal to the GeoTIFF's.
        EXPECT_THAT(infos[1], testing::HasSubstr("Type=Float32"));
        std::smatch a, b;
        ASSERT_TRUE(std::regex_search(infos[0], a, statistics)) << infos[0];
        ASSERT_TRUE(std::regex_search(infos[1], b, statistics)) << infos[1];
        EXPECT_EQ(a[0], b[0]);

        std::ifstream xyz(dir / "d.xyz");
        // Rounding to 9 decimals moves a value by at most 0.5e-9, and to 6 decimals by 0.5e-6; the
        // extra 0.01 is room for the arithmetic.
        const double tolerance = degrees ? 0.51e-9 : 0.51e-6;
        double worst = 0;
        std::size_t lines = 0;
        for (double x, y, z; xyz >> x >> y >> z; ++lines) {
            // Finds the cell a point lies in, then measures its distance from that cell's centre.
            // With x0 = 100 and dx = 4, x = 110 gives floor(2.5) = 2 and the centre 100 + 2.5 * 4
            // = 110. Dividing by the negative dy makes the rows count downwards in the same way.
            const double column = std::floor((x - x0) / dx), row = std::floor((y - y0) / dy);
            worst = std::max(
                {worst, std::fabs(x - (x0 + (column + 0.5) * dx)), std::fabs(y - (y0 + (row + 0.5) * dy))});
        }
        // An unreadable or empty file would end the loop at once with worst still 0, so the number
        // of lines is checked too.
        EXPECT_GT(lines, 100u);
        EXPECT_LE(worst, tolerance);
        for (const char* name : names)
            fs::remove(dir / name);
        // gdalinfo can leave side files with its statistics next to the rasters, so the whole
        // folder is emptied before the next system.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
}

TEST_F(RasterExportTask, KmlOnlyForWgs84Output) {
    struct Case {
        const char* chunkSystem;
        int projectionType;
        bool kml;
    };
    // The task names no system of its own, so the first two cases differ only in the chunk's. The
    // third keeps WGS 84 on the chunk but projects onto a plane, and that alone must stop the KML.
    for (const Case& c :
         {Case{"EPSG::4326", 0, true}, Case{"EPSG::32633", 0, false}, Case{"EPSG::4326", 1, false}}) {
        SCOPED_TRACE(std::string(c.chunkSystem) + " " + std::to_string(c.projectionType));
        // A new scene for each case, otherwise the cameras would pile up by four each round.
        scene = mosaic_test::Scene();
        scene.setModel(8, [](double, double) { return 0.0; });
        georeference(c.chunkSystem);
        addCameras();
        TaskExportOrthophoto o;
        o.projection_type = c.projectionType;
        // Elements 0, 5, 10 and 15 are the diagonal of the 4 by 4 matrix, making it the identity.
        // It has no effect for projection type 0.
        for (int i = 0; i < 4; ++i)
            o.projection_planar[5 * i] = 1;
        o.write_kml = o.write_tiles = true;
        o.tile_width = o.tile_height = 16;
        o.resolution = 2;  // metres, or planar units (geocentric metres)
        o.export_format = 0;
        o.path = (dir / "o.png").string();
        ASSERT_TRUE(apply(o)) << log;
        bool kml = false;
        for (const std::string& name : namesIn(dir))
            kml = kml || (name.size() > 4 && name.substr(name.size() - 4) == ".kml");
        EXPECT_EQ(kml, c.kml);
        // KML files left from the first case would be found in the later ones, which expect none.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
}

// The blocks of the last column and row have the longest names: when one has no room beside what a
// write adds, the export is refused naming it before anything is rendered, though the first
// block's name fits.
TEST_F(RasterExportTask, TheLastBlocksNameIsMeasuredBeforeAnythingIsRendered) {
    georeference("EPSG::4326");
    addCameras();
    TaskExportOrthophoto o;
    o.write_kml = o.write_tiles = true;
    o.tile_width = o.tile_height = 4;
    o.resolution = 2;
    o.export_format = 0;
    o.path = (dir / "p.png").string();
    // A first export under a short name serves to learn the size of the grid.
    ASSERT_TRUE(apply(o)) << log;
    // The grid's last column and row, from the blocks written ("p-<column>-<row>.png").
    unsigned long columns = 0, rows = 0;
    for (const std::string& name : namesIn(dir)) {
        unsigned long column = 0, row = 0;
        // sscanf returns 2 as soon as both numbers are read; names without a column and a row are
        // skipped.
        if (std::sscanf(name.c_str(), "p-%lu-%lu.png", &column, &row) == 2) {
            columns = std::max(columns, column);
            rows = std::max(rows, row);
        }
    }
    // The two maxima are taken separately, so this is the grid's corner name even if that block
    // itself was not written.
    const std::string last = "-" + std::to_string(columns) + "-" + std::to_string(rows) + ".png";
    // The case needs a suffix longer than the 8 characters of "-0-0.png", that is, a column or row
    // of two digits.
    ASSERT_GT(last.size(), std::string("-0-0.png").size()) << "the grid has fewer than 10 columns and rows";
    fs::remove_all(dir);
    fs::create_directories(dir);
    // 241 bytes with "-0-0.png": the longest name that leaves room for what a write adds.
    const std::string base(241 - 8, 'o');
    // The base has 233 characters, so the first block's name is 233 + 8 = 241 bytes and just fits,
    // while a last block such as "-10-9.png" would make 242.
    o.path = (dir / (base + ".png")).string();
    EXPECT_FALSE(apply(o)) << log;
    EXPECT_THAT(log, testing::HasSubstr(base + last + " can't be written: File name too long. The name is " +
                                        std::to_string(base.size() + last.size()) +
                                        " bytes long; at most 241 can be written here"));
    // The line about the blocks used must be absent, which shows the refusal came before the
    // rendering.
    EXPECT_THAT(log, testing::Not(testing::HasSubstr("blocks used")));
    EXPECT_TRUE(fs::is_empty(dir));
}

// A south-orientated Transverse Mercator raster shown north up starts at the region's (x1, y0):
// its world file runs x and y the other way.
TEST_F(RasterExportTask, SouthOrientatedOutputTurnedNorthUp) {
    // EPSG::2048 has its central meridian at 19 degrees east, so the model sits on it, south of
    // the equator.
    georeference("EPSG::4326", -30, 19);
    addCameras();
    std::vector<double> world[2];
    for (bool northUp : {false, true}) {
        TaskExportOrthophoto o;
        ASSERT_TRUE(o.projection_geo.initFromAuthority("EPSG::2048"));
        o.tmso_north_up = northUp;
        o.write_world = true;
        o.resolution = 4;
        o.export_format = 0;
        o.path = (dir / (northUp ? "up.png" : "south.png")).string();
        ASSERT_TRUE(apply(o)) << log;
        std::ifstream in(dir / (northUp ? "up.pgw" : "south.pgw"));
        double v;
        // A world file holds six numbers: the x step, two rotation terms, the y step, then the x
        // and y of the first pixel's centre. Indexes 0, 3, 4 and 5 are used below.
        while (in >> v)
            world[northUp].push_back(v);
        ASSERT_EQ(world[northUp].size(), 6u);
    }
    EXPECT_GT(world[0][0], 0);
    EXPECT_LT(world[0][3], 0);
    // Turning the raster by half a circle reverses both steps and keeps their size.
    EXPECT_DOUBLE_EQ(world[1][0], -world[0][0]);
    EXPECT_DOUBLE_EQ(world[1][3], -world[0][3]);
    EXPECT_GT(world[1][4], world[0][4]);  // from the x1 side
    EXPECT_LT(world[1][5], world[0][5]);  // from the y0 side
}

TEST_F(RasterExportTask, OutputLayoutFollowsTheFirstUsablePhoto) {
    addCameras();
    const auto cameras = scene.frame->cameras();
    // An RGB photo of 16-bit samples on the second camera; the first is unaligned.
    image<unsigned short> photo(8, 8, 3);
    std::fill(photo.data, photo.data + 8 * 8 * 3, 1000);
    photo.setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::RGB));
    const std::string path = (dir / "p16.tif").string();
    {
        std::ofstream out(path, std::ios::binary);
        ASSERT_TRUE(saveImage(out, ImageFormat::TIFF, photo));
    }
    // Leaves the first camera with a photo but without a pose, so the search has to pass over it
    // and take the second.
    cameras[0]->base()->resetTransform();
    auto p = std::make_shared<Photo>();
    p->setPath(path);
    cameras[1]->setPhoto(p);
    ChannelLayout layout;
    // outputFormatFromPhotos leaves its arguments alone when it fails, so a start value outside 0
    // to 2 can't be mistaken for a result.
    int pixelType = -1;
    ASSERT_TRUE(raster_export::outputFormatFromPhotos(*scene.frame, layout, pixelType));
    EXPECT_EQ(pixelType, 1);
    // The photo's three channels 0 to 2 keep their places and alpha is appended as channel 3.
    EXPECT_EQ(layout.count, 4);
    EXPECT_EQ(layout.alpha, 3);
    EXPECT_EQ(layout.blue, 2);

    // Alpha in the middle moves to the end, the roles above it down one.
    ChannelLayout mid;
    // Red at 0 lies below alpha and stays; green moves from 2 to 1, blue from 3 to 2, and alpha
    // takes 3.
    mid.count = 4, mid.red = 0, mid.alpha = 1, mid.green = 2, mid.blue = 3;
    const ChannelLayout moved = raster_export::layoutWithAlphaLast(mid);
    EXPECT_EQ(moved.count, 4);
    EXPECT_EQ(moved.alpha, 3);
    EXPECT_EQ(moved.green, 1);
    EXPECT_EQ(moved.blue, 2);
    EXPECT_EQ(raster_export::pixelTypeOf(SampleType::Float64), 2);
    // Signed 16-bit samples give 0, not the 1 that the unsigned photo above gave.
    EXPECT_EQ(raster_export::pixelTypeOf(SampleType::Int16), 0);
}

// Photos that cannot be read are named before the mosaic is rendered; with none left the export
// fails and the orthomosaic written before stays as it was.
TEST_F(RasterExportTask, OrthomosaicNamesMissingPhotosAndKeepsTheEarlierFileWithoutAny) {
    georeference("EPSG::32633");
    addCameras();
    // The photos as files beside the output.
    std::vector<std::string> paths;
    for (const auto& camera : scene.frame->cameras()) {
        const std::string path = (dir / ("photo" + std::to_string(paths.size()) + ".png")).string();
        std::ofstream(path, std::ios::binary) << camera->photo()->data();
        // The new photo knows only its path, so deleting the file later really makes it
        // unloadable. The temporary stream above has closed by then, and the file is complete.
        auto photo = std::make_shared<Photo>();
        photo->setPath(path);
        camera->setPhoto(photo);
        paths.push_back(path);
    }
    TaskExportOrthophoto o;
    o.resolution = 2;
    o.export_format = 0;
    o.path = (dir / "o.png").string();
    ASSERT_TRUE(apply(o)) << log;
    std::ifstream in(o.path, std::ios::binary);
    const std::string earlier((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(earlier.empty());
    // Matches the whole warning line, reason and line end included, for one photo.
    const auto named = [this](const std::string& path) {
        return log.find("Warning: can't load photo: " + path + " (no such file)\n") != std::string::npos;
    };

    // One of four missing: named once, the others render.
    fs::remove(paths[2]);
    ASSERT_TRUE(apply(o)) << log;
    EXPECT_TRUE(named(paths[2])) << log;
    // The first and the last occurrence are the same, so the path is printed exactly once.
    EXPECT_EQ(log.find(paths[2]), log.rfind(paths[2])) << log;
    EXPECT_THAT(log, testing::HasSubstr("blending 3 images... ***"));

    // All missing: every photo named, false before any file is written, the earlier file kept.
    for (const std::string& path : paths)
        fs::remove(path);
    { std::ofstream(o.path, std::ios::binary) << earlier; }
    // The export with three photos replaced o.png, so the first file's bytes were put back; any
    // write by this call would show as a difference.
    EXPECT_FALSE(apply(o));
    for (const std::string& path : paths)
        EXPECT_TRUE(named(path)) << log;
    EXPECT_THAT(log, testing::EndsWith("can't export orthomosaic: none of the 4 photos can be loaded\n"));
    std::ifstream again(o.path, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>()),
              earlier);
    // The photos are deleted by now, so anything beside o.png would be a leftover of the failed
    // export.
    EXPECT_EQ(namesIn(dir), std::vector<std::string>{"o.png"});
}

TEST_F(RasterExportTask, NoPixelSizeFromAnySourceWritesNothing) {
    // No camera: the frame estimates no mosaic resolution. The default format writes JPEG tiles.
    TaskExportOrthophoto o;
    o.path = (dir / "o.jpg").string();
    testing::internal::CaptureStdout();
    // Called on the frame directly. The name suits the default format, so the lack of a pixel size
    // is what stops it, and it does so without a message.
    EXPECT_FALSE(o.applyToFrame(scene.frame, nullptr));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(fs::is_empty(dir));
}

TEST_F(RasterExportTask, ApplicabilityAndCreationByName) {
    // createTask finds the tasks by name only after they have been registered.
    registerExportTasks();
    const auto ortho = createTask("ExportOrthophoto");
    const auto dem = createTask("ExportDem");
    ASSERT_TRUE(ortho && dem);
    EXPECT_EQ(ortho->type(), 18);
    EXPECT_EQ(dem->type(), 12);
    EXPECT_TRUE(ortho->isApplicableToChunk(scene.chunk));
    EXPECT_FALSE(dem->isApplicableToChunk(scene.chunk));  // not referenced
    ChunkTransform t;
    t.translationSet = t.rotationSet = true;
    scene.chunk->setTransform(t);
    // Translation and rotation without a scale are not enough for a DEM; an orthomosaic was
    // accepted above with no reference at all.
    EXPECT_FALSE(dem->isApplicableToChunk(scene.chunk));
    t.scaleSet = true;
    scene.chunk->setTransform(t);
    EXPECT_TRUE(dem->isApplicableToChunk(scene.chunk));
    const auto empty = Chunk::create();
    // A frame without a model offers nothing to project.
    empty->addFrame();
    EXPECT_FALSE(ortho->isApplicableToChunk(empty));
}

}  // namespace
