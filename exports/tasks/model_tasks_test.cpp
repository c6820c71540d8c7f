// The model export and import tasks on small models: round trips through files in local and
// projected output systems, the parameter map, datum refusal and KMZ placement.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

#include "crs/geoid.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/georeference_test_util.h"
#include "document/products/mesh_model.h"
#include "document/products/texture.h"
#include "document/records/chunk_transform.h"
#include "document/records/frame_base.h"
#include "exports/export_tasks.h"
#include "exports/tasks/task_coordinates.h"
#include "formats/mesh/hostile_collada_test_files.h"
#include "formats/mesh/scene_mesh_test_models.h"
#include "foundation/image.h"
#include "foundation/progress.h"
#include "tasks/network_data_root.h"

namespace model_task_test {

namespace fs = std::filesystem;

// A chunk of one frame holding a textured 4 x 3 grid, in a folder of its own.
class ModelTaskScene : public testing::Test {
protected:
    void SetUp() override {
        folder = fs::temp_directory_path() / ("lumak_model_tasks_" + std::to_string(::getpid()) + "_" +
                                              testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(folder);
        model = scene_mesh_test::grid(4, 3);
        model->setTexture(0, makeTexture(scene_mesh_test::jpegBytes(90)));
        frame->setModel(model);
    }
    void TearDown() override {
        setNetworkDataRoot("");
        fs::remove_all(folder);
    }
    std::string file(const std::string& name) const { return (folder / name).string(); }

    // A complete chunk transform: internal metres east-north-up at a geodetic point of WGS 84
    // (degrees, metres), the chunk's system geographic.
    void georeference(double longitude, double latitude, double height) {
        placeOnGlobe(*chunk, longitude, latitude, height);
    }

    // The vertices of the frame's model compared with those of the original.
    void expectModelInPlace(double tolerance, const char* what) {
        SCOPED_TRACE(what);
        const std::shared_ptr<MeshModel> back = frame->model();
        ASSERT_TRUE(back);
        ASSERT_NE(back, model);
        ASSERT_EQ(back->mesh().vertices.size(), model->mesh().vertices.size());
        ASSERT_EQ(back->mesh().faces.size(), model->mesh().faces.size());
        double error = 0;
        for (std::size_t i = 0; i < model->mesh().vertices.size(); ++i) {
            const MeshVertex& a = model->mesh().vertices[i];
            const MeshVertex& b = back->mesh().vertices[i];
            error = std::max({error, std::abs(double(a.x) - b.x), std::abs(double(a.y) - b.y),
                              std::abs(double(a.z) - b.z)});
        }
        EXPECT_LE(error, tolerance);
    }

    fs::path folder;
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<Frame> frame = chunk->addFrame();
    std::shared_ptr<MeshModel> model;
};

TEST_F(ModelTaskScene, ShiftedFilesComeBackWhereTheyWereExported) {
    ChunkTransform t;
    t.storedScale = 2;
    t.storedTranslation = vector3d(1000, 2000, 30);
    t.translationSet = t.scaleSet = true;
    chunk->setTransform(t);
    for (const char* name : {"model.obj", "model.ply"}) {
        TaskExportModel out;
        out.format = 0;
        out.path = file(name);
        out.shift = {-1000, -2000, 5};
        // The second format writes its page over the first's, as agreed.
        out.replace_files = "model.jpg";
        ASSERT_TRUE(out.applyToFrame(frame, nullptr)) << name;
        // The chunk transform and the shift both reach the file: vertex 1 (1, 0, 0) at (2, 0, 35).
        {
            WorldTransform world;
            ASSERT_TRUE(task_coordinates::fileTransform(*chunk, out.coordinates, out.shift, world));
            const vector3d p = world.toWorld(vector3d(1, 0, 0));
            EXPECT_NEAR(p.x, 2, 1e-12);
            EXPECT_NEAR(p.z, 35, 1e-12);
        }
        TaskImportModel in;
        in.path = out.path;
        in.shift = out.shift;
        ASSERT_TRUE(in.applyToFrame(frame, nullptr)) << name;
        expectModelInPlace(1e-5, name);
        frame->setModel(model);
    }
    // A missing file leaves the model; so does a format without reader.
    TaskImportModel missing;
    missing.path = file("none.obj");
    EXPECT_FALSE(missing.applyToFrame(frame, nullptr));
    missing.path = file("model.kmz");
    EXPECT_FALSE(missing.applyToFrame(frame, nullptr));
    EXPECT_EQ(frame->model(), model);
}

TEST_F(ModelTaskScene, ProjectedFilesOfAnotherDatumComeBackInPlace) {
    georeference(-1.5, 52.5, 120);
    // National grid on a datum with its own shift to WGS 84: a file written there and read as
    // if no datum shift applied would land a hundred metres away.
    const CoordinateSystem grid = CoordinateSystem::fromString("EPSG::27700");
    ASSERT_TRUE(grid.isProjected());
    const matrix4d D = datumTransform(chunk->crs().datum(), grid.datum());
    ASSERT_GT(std::abs(D(0, 3)) + std::abs(D(1, 3)) + std::abs(D(2, 3)), 50.0);
    for (int format : {1, 4}) {
        TaskExportModel out;
        out.format = format;
        out.precision = 12;
        out.coordinates = grid;
        out.shift = {-430000, -300000, 0};
        out.path = file("grid" + std::to_string(format));
        ASSERT_TRUE(out.applyToFrame(frame, nullptr)) << format;
        TaskImportModel in;
        in.format = format;
        in.coordinates = grid;
        in.shift = out.shift;
        in.path = out.path;
        ASSERT_TRUE(in.applyToFrame(frame, nullptr)) << format;
        expectModelInPlace(2e-3, format == 1 ? "OBJ" : "PLY");
        frame->setModel(model);
    }
    // The georeferenced chunk exported in local coordinates: metres east-north-up from the chunk
    // origin itself, so the internal grid comes out as it is.
    TaskExportModel local;
    local.path = file("local.obj");
    ASSERT_TRUE(local.applyToFrame(frame, nullptr));
    WorldTransform world;
    ASSERT_TRUE(task_coordinates::fileTransform(*chunk, local.coordinates, local.shift, world));
    const vector3d corner = world.toWorld(vector3d(4, 3, 0));
    EXPECT_NEAR(corner.x, 4, 1e-6);
    EXPECT_NEAR(corner.y, 3, 1e-6);
    EXPECT_NEAR(corner.z, 0, 1e-6);
}

// A 3D PDF of a georeferenced chunk with the task's default viewpoint, which the task takes for
// geocentric coordinates (the centre of the earth): the page still gets a view of the model, in
// local and in projected coordinates.
TEST_F(ModelTaskScene, GeoreferencedPdfWithTheDefaultViewpoint) {
    georeference(-1.5, 52.5, 120);
    for (const char* system : {"", "EPSG::32630"}) {
        SCOPED_TRACE(system);
        TaskExportModel out;
        out.format = 7;
        if (*system)
            out.coordinates = CoordinateSystem::fromString(system);
        out.path = file("model.pdf");
        testing::internal::CaptureStdout();
        const bool ok = out.applyToFrame(frame, nullptr);
        const std::string printed = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(ok) << printed;
        std::ifstream in(out.path, std::ios::binary);
        std::string signature(5, '\0');
        in.read(&signature[0], 5);
        EXPECT_EQ(signature, "%PDF-");
    }
}

TEST_F(ModelTaskScene, DatumsWithoutAWayBetweenThemAreRefused) {
    georeference(121, 24, 50);
    const CoordinateSystem twd67 = CoordinateSystem::fromString("EPSG::3828");
    ASSERT_TRUE(twd67.isProjected());
    ASSERT_FALSE(chunk->crs().datum().canTransformTo(twd67.datum()));
    TaskExportModel out;
    out.coordinates = twd67;
    out.path = file("refused.obj");
    testing::internal::CaptureStdout();
    EXPECT_FALSE(out.applyToFrame(frame, nullptr));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Unsupported datum transformation\n");
    EXPECT_FALSE(fs::exists(out.path));

    // The import makes the same test.
    TaskExportModel wgs;
    wgs.path = file("wgs.obj");
    ASSERT_TRUE(wgs.applyToFrame(frame, nullptr));
    TaskImportModel in;
    in.coordinates = twd67;
    in.path = wgs.path;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(in.applyToFrame(frame, nullptr));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Unsupported datum transformation\n");
    EXPECT_EQ(frame->model(), model);

    // KMZ needs WGS 84: a chunk on a datum that cannot reach it writes nothing.
    chunk->setCrs(twd67);
    TaskExportModel kmz;
    kmz.format = 10;
    kmz.path = file("refused.kmz");
    testing::internal::CaptureStdout();
    EXPECT_FALSE(kmz.applyToFrame(frame, nullptr));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Unsupported datum transformation\n");
    EXPECT_FALSE(fs::exists(kmz.path));
}

TEST_F(ModelTaskScene, KmzModelsSitAtTheChunkOriginAboveTheGeoid) {
    struct Case {
        double longitude, latitude, height, expectedLongitude;
    } const cases[] = {{180, 10, 250, -180}, {-1.5, 52.5, 120, -1.5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.longitude);
        georeference(c.longitude, c.latitude, c.height);
        WorldTransform world;
        task_coordinates::GeoLocation place;
        ASSERT_TRUE(task_coordinates::kmzTransform(*chunk, world, place));
        EXPECT_NEAR(place.longitude, c.expectedLongitude, 1e-9);
        EXPECT_NEAR(place.latitude, c.latitude, 1e-9);
        testing::internal::CaptureStdout();
        const double N = egm96GeoidHeight(c.expectedLongitude, c.latitude);
        testing::internal::GetCapturedStdout();
        EXPECT_NEAR(place.altitude, c.height - N, 1e-6);
        // The model's origin is the chunk origin itself, not its foot on the ellipsoid.
        const vector3d origin = world.toWorld(vector3d(0, 0, 0));
        EXPECT_NEAR(origin.x, 0, 1e-6);
        EXPECT_NEAR(origin.y, 0, 1e-6);
        EXPECT_NEAR(origin.z, 0, 1e-6);
        const vector3d up = world.toWorld(vector3d(0, 0, 10));
        EXPECT_NEAR(up.z, 10, 1e-6);
    }
    TaskExportModel kmz;
    kmz.format = 10;
    kmz.path = file("placed.kmz");
    testing::internal::CaptureStdout();
    ASSERT_TRUE(kmz.applyToFrame(frame, nullptr));
    testing::internal::GetCapturedStdout();
    const std::vector<std::string> members = scene_mesh_test::zipMemberNames(kmz.path);
    EXPECT_NE(std::find(members.begin(), members.end(), "doc.kml"), members.end());
}

// Out of the box the geoid comes from proj-data's EGM96 grid: at 10E 50N, a node of the grid,
// gdallocationinfo reads 48.0293502807617 m there, and the model written 300 m above the
// ellipsoid sits that much lower in doc.kml.
TEST_F(ModelTaskScene, KmzAltitudeIsAboveTheInstalledEgm96Geoid) {
    if (!fs::exists("/usr/share/proj/egm96_15.gtx"))
        GTEST_SKIP() << "no /usr/share/proj/egm96_15.gtx (proj-data)";
    georeference(10, 50, 300);
    const double expected = 300 - 48.0293502807617;
    WorldTransform world;
    task_coordinates::GeoLocation place;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(task_coordinates::kmzTransform(*chunk, world, place));
    EXPECT_EQ(testing::internal::GetCapturedStdout().find("Warning"), std::string::npos);
    EXPECT_NEAR(place.altitude, expected, 0.1);

    TaskExportModel kmz;
    kmz.format = 10;
    kmz.path = file("placed.kmz");
    testing::internal::CaptureStdout();
    ASSERT_TRUE(kmz.applyToFrame(frame, nullptr));
    testing::internal::GetCapturedStdout();
    std::string kml;
    ASSERT_EQ(scene_mesh_test::runTool("unzip -p '" + kmz.path + "' doc.kml", &kml), 0);
    const std::size_t at = kml.find("<altitude>");
    ASSERT_NE(at, std::string::npos) << kml;
    EXPECT_NEAR(std::stod(kml.substr(at + 10)), expected, 0.1);
}

// An output system the tasks cannot write in is refused before any work, naming the system; the
// text that names it leaves the task's system as it was. An unknown format is named too.
TEST_F(ModelTaskScene, UnusableOutputSystemsAndFormatsAreRefusedByName) {
    georeference(10, 50, 100);
    TaskExportModel seed;
    seed.path = file("seed.obj");
    ASSERT_TRUE(seed.applyToFrame(frame, nullptr));

    for (const char* system : {"EPSG::4978", "EPSG::99999", "GEOCCS[\"WGS 84\"]"}) {
        SCOPED_TRACE(system);
        TaskParams params;
        params["coordinates"] = TypedValue::fromString(system);
        const std::string expected = std::string("can't transform to ") + system + "\n";

        TaskExportModel model;
        params["path"] = TypedValue::fromString(file("model.obj"));
        model.decodeParams(params);
        EXPECT_EQ(model.coordinates.name(), "Local Coordinates");
        TaskExportPoints points;
        points.dense_points = false;
        params["path"] = TypedValue::fromString(file("points.txt"));
        points.decodeParams(params);
        TaskImportModel import;
        params["path"] = TypedValue::fromString(seed.path);
        import.decodeParams(params);
        for (AbstractTask* task : std::initializer_list<AbstractTask*>{&model, &points, &import}) {
            testing::internal::CaptureStdout();
            EXPECT_FALSE(task->applyToFrame(frame, nullptr)) << task->name();
            EXPECT_EQ(testing::internal::GetCapturedStdout(), expected) << task->name();
        }
        EXPECT_FALSE(fs::exists(file("model.obj")));
        EXPECT_FALSE(fs::exists(file("points.txt")));
        EXPECT_EQ(frame->model(), this->model);
    }

    // A usable text read afterwards clears the refusal.
    TaskExportModel model;
    TaskParams params;
    params["path"] = TypedValue::fromString(file("model.obj"));
    params["coordinates"] = TypedValue::fromString("EPSG::99999");
    model.decodeParams(params);
    params["coordinates"] = TypedValue::fromString("EPSG::4326");
    model.decodeParams(params);
    EXPECT_EQ(model.coordinates.authority(), "EPSG::4326");
    EXPECT_TRUE(model.applyToFrame(frame, nullptr));

    // A system set directly that is no output system (the empty one) is refused too.
    TaskExportModel empty;
    empty.path = file("empty.obj");
    empty.coordinates = CoordinateSystem();
    testing::internal::CaptureStdout();
    EXPECT_FALSE(empty.applyToFrame(frame, nullptr));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "can't transform to \n");
    EXPECT_FALSE(fs::exists(empty.path));

    struct FormatCase {
        int format;
        std::string path, line;
    } const formats[] = {
        {15, file("model.xyz"), "Unsupported model format: 15: " + file("model.xyz") + "\n"},
        {0, file("model.xyz"), "Unsupported model format: " + file("model.xyz") + "\n"},
    };
    for (const FormatCase& c : formats) {
        TaskExportModel out;
        out.format = c.format;
        out.path = c.path;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(out.applyToFrame(frame, nullptr));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
        EXPECT_FALSE(fs::exists(c.path));
        // A file that is there, so that its format is what the import refuses.
        if (c.format == 0)
            std::ofstream(c.path) << "x\n";
        TaskImportModel in;
        in.format = c.format;
        in.path = c.format == 0 ? c.path : seed.path;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(in.applyToFrame(frame, nullptr));
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  c.format == 0 ? c.line : "Unsupported model format: 15: " + seed.path + "\n");
        EXPECT_EQ(frame->model(), this->model);
    }
}

// Damaged copies of the chunk's own COLLADA export, whose reading crashes Assimp or runs away
// with its memory, or which our own count check refuses before Assimp reads them, fail the import
// with the reason and the file; the frame keeps its model and the next import reads.
TEST_F(ModelTaskScene, HostileColladaFailsTheImportAndKeepsTheModel) {
    TaskExportModel out;
    out.format = 5;
    out.path = file("model.dae");
    ASSERT_TRUE(out.applyToFrame(frame, nullptr));
    const std::string good = scene_mesh_test::readBytes(out.path);
    constexpr uint64_t MiB = uint64_t(1) << 20;
    struct Case {
        const char* name;
        std::string text;
        const char* reason;
        bool ourCheck;  // refused by the count check, naming the file first
    } const cases[] = {
        {"letter_in_list.dae", hostile_collada::letterInList(good), "ran out of memory (over 96 MiB)", false},
        {"empty_uvs.dae", hostile_collada::emptyUvArray(good), "a float_array states 0 values and holds 40",
         true},
        {"nested.dae", hostile_collada::nestedNodes(good), "crashed (signal 11: Segmentation fault)", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.text.empty());
        std::ofstream(file(c.name), std::ios::binary) << c.text;
        TaskImportModel in;
        in.path = file(c.name);
        in.readerLimits = fbx_import::ReaderLimits{96 * MiB, 120};
        testing::internal::CaptureStdout();
        EXPECT_FALSE(in.applyToFrame(frame, nullptr));
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  c.ourCheck ? "Error: can't import model: " + in.path + ": " + c.reason + "\n"
                             : "Error: can't import model: the model reader " + std::string(c.reason) + " (" +
                                   in.path + ")\n");
        EXPECT_EQ(frame->model(), model);
    }
    TaskImportModel in;
    in.path = out.path;
    ASSERT_TRUE(in.applyToFrame(frame, nullptr));
    ASSERT_NE(frame->model(), model);
    EXPECT_EQ(frame->model()->mesh().faces.size(), model->mesh().faces.size());
}

TEST(ModelTaskParams, DefaultsCarryOnlyTheSystemAndFormatAndThePdfViewpointIsFixed) {
    TaskParams params;
    TaskExportModel().encodeParams(params);
    ASSERT_EQ(params.size(), 2u);
    EXPECT_EQ(params.at("coordinates").toString(), CoordinateSystem::fromEpsg(0).toWkt());
    EXPECT_EQ(params.at("format").toInt(), 1);

    TaskExportModel pdf;
    pdf.format = 7;
    params.clear();
    pdf.encodeParams(params);
    EXPECT_EQ(params.size(), 3u);
    EXPECT_EQ(params.at("format").toInt(), 7);
    EXPECT_EQ(params.at("viewpoint").toDoubleVector(),
              (std::vector<double>{1, 30, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}));

    // Every member through the map and back.
    TaskExportModel set;
    set.format = 4, set.texture_format = 3, set.precision = 9, set.binary = false;
    set.export_normals = set.export_colors = set.export_uv = false;
    set.export_comment = set.export_cameras = set.export_texture = false;
    set.comment = "survey", set.strip_camera_ext = true, set.path = "/data/out.ply";
    set.coordinates = CoordinateSystem::fromString("EPSG::32633");
    set.shift = {1, 2, 3};
    params.clear();
    set.encodeParams(params);
    TaskExportModel back;
    back.decodeParams(params);
    EXPECT_EQ(back.format, 4);
    EXPECT_EQ(back.texture_format, 3);
    EXPECT_EQ(back.precision, 9);
    EXPECT_FALSE(back.binary || back.export_normals || back.export_colors || back.export_uv ||
                 back.export_comment || back.export_cameras || back.export_texture);
    EXPECT_EQ(back.comment, "survey");
    EXPECT_TRUE(back.strip_camera_ext);
    EXPECT_EQ(back.path, "/data/out.ply");
    EXPECT_EQ(back.coordinates, set.coordinates);
    EXPECT_EQ(back.shift, set.shift);

    // Arrays of the wrong length change nothing.
    TaskParams wrong;
    wrong["shift"] = TypedValue::fromDoubleArray({5, 6});
    wrong["viewpoint"] = TypedValue::fromDoubleArray(std::vector<double>(15, 2.0));
    back.decodeParams(wrong);
    EXPECT_EQ(back.shift, set.shift);
    EXPECT_EQ(back.viewpoint.mag, 1.0);
    TaskParams right;
    right["viewpoint"] = TypedValue::fromDoubleArray(std::vector<double>(14, 2.0));
    back.decodeParams(right);
    EXPECT_EQ(back.viewpoint.mag, 2.0);
    EXPECT_EQ(back.viewpoint.rot(2, 1), 2.0);

    TaskImportModel import;
    params.clear();
    import.encodeParams(params);
    EXPECT_EQ(params.size(), 1u);
    import.format = 1;
    params.clear();
    import.encodeParams(params);
    EXPECT_EQ(params.size(), 2u);
    EXPECT_EQ(params.at("format").toInt(), 1);
}

TEST_F(ModelTaskScene, JobPathsStayInsideTheNetworkDataRoot) {
    const fs::path root = folder / "root";
    fs::create_directories(root);
    setNetworkDataRoot(root.string());
    for (const char* stored : {"../escaped.obj", "/tmp/escaped.obj"}) {
        TaskParams params;
        params["path"] = TypedValue::fromString(stored);
        TaskExportModel out;
        testing::internal::CaptureStdout();
        out.decodeParams(params);
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_NE(log.find("path outside the network data root"), std::string::npos) << stored;
        EXPECT_FALSE(out.applyToFrame(frame, nullptr)) << stored;
        TaskImportModel in;
        testing::internal::CaptureStdout();
        in.decodeParams(params);
        testing::internal::GetCapturedStdout();
        EXPECT_FALSE(in.applyToFrame(frame, nullptr)) << stored;
    }
    EXPECT_FALSE(fs::exists(folder / "escaped.obj"));
    TaskParams inside;
    inside["path"] = TypedValue::fromString("sub/../kept.obj");
    TaskExportModel out;
    out.decodeParams(inside);
    EXPECT_TRUE(out.applyToFrame(frame, nullptr));
    EXPECT_TRUE(fs::exists(root / "kept.obj"));
    TaskParams encoded;
    out.encodeParams(encoded);
    EXPECT_EQ(encoded.at("path").toString(), "kept.obj");
}

TEST_F(ModelTaskScene, OptionsReachTheWriter) {
    model->mesh().vertices[0].red = 255;
    TaskExportModel out;
    out.format = 11;
    out.export_texture = false;
    out.export_comment = false;
    out.comment = "hidden remark";
    out.path = file("plain.ctm");
    ASSERT_TRUE(out.applyToFrame(frame, nullptr));
    const std::string text = scene_mesh_test::readBytes(out.path);
    EXPECT_EQ(text.rfind("OCTM", 0), 0u);
    EXPECT_EQ(text.find("hidden remark"), std::string::npos);
    EXPECT_FALSE(fs::exists(file("plain.jpg")));
    out.export_comment = true;
    out.export_texture = true;
    out.path = file("commented.ctm");
    ASSERT_TRUE(out.applyToFrame(frame, nullptr));
    EXPECT_NE(scene_mesh_test::readBytes(out.path).find("hidden remark"), std::string::npos);
    EXPECT_TRUE(fs::exists(file("commented.jpg")));
    // An extension without mesh format writes nothing.
    out.format = 0;
    out.path = file("cloud.xyz");
    EXPECT_FALSE(out.applyToFrame(frame, nullptr));
    EXPECT_FALSE(fs::exists(out.path));
}

// A page whose stored bytes do not decode is found by the export, which is the page's first use
// when nothing showed it: the model is refused with the page named, and no file is written.
TEST_F(ModelTaskScene, APageThatDoesNotDecodeRefusesTheExportNamingIt) {
    const std::string whole = model->texture(0)->bytes;
    const auto damaged = makeTexture(whole.substr(0, whole.size() / 2));
    damaged->origin = "member model0.jpg of /data/site.lkz";
    model->setTexture(0, damaged);
    TaskExportModel out;
    out.format = 1;
    out.export_texture = true;
    out.path = file("damaged.obj");
    testing::internal::CaptureStdout();
    EXPECT_FALSE(out.applyToFrame(frame, nullptr));
    const std::string fault = "member model0.jpg of /data/site.lkz does not decode";
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "can't load texture page: " + fault + "\ncan't load texture page 0: " + fault + "\n");
    EXPECT_FALSE(fs::exists(out.path));
    EXPECT_FALSE(fs::exists(file("damaged.jpg")));
    // Without its texture the model is written.
    out.export_texture = false;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(out.applyToFrame(frame, nullptr));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    // U3D and PDF carry the pages inside with the texture coordinates, whatever the texture option:
    // the damaged page is named, and not passed off as a file that could not be written. Without
    // the coordinates they carry no page, and the model is written.
    const struct {
        int format;
        bool texture, uv, written;
    } cases[] = {{6, false, true, false}, {6, true, true, false},  {7, false, true, false},
                 {7, true, true, false},  {6, false, false, true}, {7, false, false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.format) + (c.texture ? " texture" : "") + (c.uv ? " uv" : ""));
        TaskExportModel inside;
        inside.format = c.format;
        inside.export_texture = c.texture;
        inside.export_uv = c.uv;
        inside.path = file("inside" + std::to_string(&c - cases) + (c.format == 6 ? ".u3d" : ".pdf"));
        testing::internal::CaptureStdout();
        EXPECT_EQ(inside.applyToFrame(frame, nullptr), c.written);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  c.written ? "" : "can't load texture page 0: " + fault + "\n");
        EXPECT_EQ(fs::exists(inside.path), c.written);
    }
}

// A page that did not read holds no bytes: a stored page refused at the open (a member missing or
// damaged) and a page whose file does not read refuse the export naming the page and the reason,
// where the writer then failed as a file that could not be written. The fault is said once, in
// the export's line with the file and the reason; a second export gives the kept reason without
// reading the file again.
TEST_F(ModelTaskScene, APageThatDidNotReadRefusesEveryExportNamingItsReasonOnce) {
    const std::string unread = file("unread.png");
    std::ofstream(unread, std::ios::binary).close();
    const struct {
        const char* what;
        std::function<std::shared_ptr<Texture>()> page;
        std::string fault;
    } cases[] = {
        {"a stored page refused without bytes",
         [] {
             const auto refused = makeTexture(std::string());
             refused->origin = "member model0_1.png of /data/site.lkz";
             refused->refuse("the member is missing", false);
             return refused;
         },
         "member model0_1.png of /data/site.lkz: the member is missing"},
        {"a page whose file is empty",
         [&unread] {
             auto page = std::make_shared<Texture>();
             page->path = unread;
             page->loaded = false;
             page->modified = false;
             return page;
         },
         unread + ": the file is empty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        model->setTexture(0, c.page());
        for (const int round : {0, 1}) {
            TaskExportModel out;
            out.format = 1;
            out.export_texture = true;
            out.path = file("unread" + std::to_string(round) + ".obj");
            testing::internal::CaptureStdout();
            EXPECT_FALSE(out.applyToFrame(frame, nullptr));
            EXPECT_EQ(testing::internal::GetCapturedStdout(), "can't load texture page 0: " + c.fault + "\n");
            EXPECT_FALSE(fs::exists(out.path));
        }
    }
}

// A page of distinct pixels per page number, stored as PNG so that every export carries it as it is.
std::shared_ptr<Texture> gradientPage(int page) {
    image<unsigned char> img(8, 4, 3);
    for (uint64_t y = 0; y < img.height; ++y)
        for (uint64_t x = 0; x < 3 * img.width; ++x)
            img.row(y)[x] = static_cast<unsigned char>(30 * x + 50 * y + 100 * page);
    img.setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::RGB));
    auto texture = std::make_shared<Texture>();
    EXPECT_TRUE(texture->setImage(&img, 3));
    return texture;
}

// The page's size and RGB samples; empty without the page.
std::vector<unsigned char> pagePixels(const MeshModel& model, uint64_t page, uint64_t& width,
                                      uint64_t& height) {
    width = height = 0;
    if (!model.hasTexture(page))
        return {};
    std::unique_ptr<image<unsigned char>> img(
        model.texture(page)->decodeImage(ChannelLayout::fromPreset(ChannelLayout::RGB)));
    if (!img)
        return {};
    width = img->width, height = img->height;
    std::vector<unsigned char> samples;
    for (uint64_t y = 0; y < img->height; ++y)
        samples.insert(samples.end(), img->row(y), img->row(y) + 3 * img->width);
    return samples;
}

// Every textured format the import reads comes back with the pages the export wrote beside the
// model: as many pages, each of the same size and pixels, and every face on the page of the image
// it had (Assimp numbers an FBX file's materials by first use, so page numbers may change). The
// second page sits on the grid's first row.
TEST_F(ModelTaskScene, TexturedImportsKeepTheExportedPages) {
    model->setTexture(0, gradientPage(0));
    model->setTexture(1, gradientPage(1));
    for (std::size_t f = 0; f < 8; ++f)
        model->texMesh().texFaces[f].page = 1;
    struct Case {
        int format;
        const char* name;
    } const cases[] = {
        {1, "my model.obj"}, {4, "my model.ply"}, {2, "model.3ds"}, {5, "my model.dae"}, {9, "my model.fbx"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        frame->setModel(model);
        TaskExportModel out;
        out.format = c.format;
        out.texture_format = 3;
        out.path = file(c.name);
        // Each format writes its page over the one before, as agreed.
        out.replace_files = "my model.png|my model1.png";
        ASSERT_TRUE(out.applyToFrame(frame, nullptr));
        TaskImportModel in;
        in.path = out.path;
        testing::internal::CaptureStdout();
        const bool imported = in.applyToFrame(frame, nullptr);
        const std::string printed = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(imported) << printed;
        EXPECT_EQ(printed.find("warning"), std::string::npos) << printed;
        const std::shared_ptr<MeshModel> back = frame->model();
        ASSERT_NE(back, model);
        ASSERT_EQ(back->textureCount(), 2u);
        ASSERT_EQ(back->texMesh().texFaces.size(), model->mesh().faces.size());
        // Faces are matched by their centres: writers may group them by page.
        auto centre = [](const MeshModel& m, std::size_t f) {
            long key[3] = {0, 0, 0};
            for (int k = 0; k < 3; ++k) {
                const MeshVertex& v = m.mesh().vertices[std::size_t(m.mesh().faces[f].vertices[k])];
                key[0] += std::lround(v.x * 1000), key[1] += std::lround(v.y * 1000),
                    key[2] += std::lround(v.z * 1000);
            }
            return std::to_string(key[0]) + "," + std::to_string(key[1]) + "," + std::to_string(key[2]);
        };
        std::map<std::string, int32_t> pageOfFace;
        for (std::size_t f = 0; f < model->mesh().faces.size(); ++f)
            pageOfFace[centre(*model, f)] = model->texMesh().texFaces[f].page;
        for (std::size_t f = 0; f < back->mesh().faces.size(); ++f) {
            const auto found = pageOfFace.find(centre(*back, f));
            ASSERT_NE(found, pageOfFace.end()) << f;
            const int32_t pageBack = back->texMesh().texFaces[f].page;
            ASSERT_GE(pageBack, 0) << f;
            uint64_t w0, h0, w1, h1;
            const std::vector<unsigned char> original = pagePixels(*model, uint64_t(found->second), w0, h0);
            const std::vector<unsigned char> read = pagePixels(*back, uint64_t(pageBack), w1, h1);
            ASSERT_EQ(w1, w0) << f;
            ASSERT_EQ(h1, h0) << f;
            ASSERT_TRUE(read == original) << f;
        }
    }
}

// A page the export decodes anew (a JPEG page written as PNG) that does not fit in the memory a
// page may take stops the write: the refusal says so, where it said only that the file could not
// be written. The page passed its check at an eighth of its size before.
TEST_F(ModelTaskScene, AWriteStoppedByAPageTooLargeForMemorySaysSo) {
    image<unsigned char> pixels(1024, 1024, 3);
    std::fill(pixels.data, pixels.data + 3 * 1024 * 1024, 90);
    pixels.setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::RGB));
    const auto page = std::make_shared<Texture>();
    ASSERT_TRUE(page->setImage(&pixels, 1));
    model->setTexture(0, page);
    TaskExportModel out;
    out.format = 1;
    out.texture_format = 3;
    out.path = file("large page.obj");
    Texture::setDecodedPageBound(uint64_t(1) << 20);
    testing::internal::CaptureStdout();
    const bool written = out.applyToFrame(frame, nullptr);
    const std::string printed = testing::internal::GetCapturedStdout();
    Texture::setDecodedPageBound(0);
    EXPECT_FALSE(written);
    const std::string line = "can't write file: " + out.path +
                             ": a texture page does not fit in memory: its 1024 x 1024 pixels take ";
    EXPECT_NE(printed.find(line), std::string::npos) << printed;
    EXPECT_NE(printed.find("more than the 1 MiB one page may take\n"), std::string::npos) << printed;
    EXPECT_FALSE(fs::exists(out.path));
}

// A large page's check before the model, and its decode and encode after it, take seconds: each
// reports every 64 rows, so that a cancel there is heard, leaving no file, and what is written is
// the same bits with and without progress, in every format that carries pages.
TEST_F(ModelTaskScene, APageReportsAsItIsCheckedDecodedAndEncodedAndACancelThereLeavesNoFile) {
    struct Counting : ProgressCallback {
        explicit Counting(std::size_t at) : cancelAt(at) {}
        void progress(double) override {
            if (++reports == cancelAt)
                throw aborted();
        }
        void subrange(double, double) override {}
        void status(const char*) override {}
        std::size_t cancelAt, reports = 0;
    };
    // A PNG page of 1024 rows written as JPEG: 16 reports each to check, decode and encode it
    // (U3D encodes its own JPEG from the same decode).
    image<unsigned char> pixels(1024, 1024, 3);
    for (std::size_t i = 0; i < 3 * 1024 * 1024; ++i)
        pixels.data[i] = static_cast<unsigned char>(i % 251 + i / 7919);
    pixels.setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::RGB));
    const auto png = std::make_shared<Texture>();
    ASSERT_TRUE(png->setImage(&pixels, 3));
    const std::size_t pageReports = 3 * 1024 / 64;
    const struct {
        int format;
        const char* name;
    } cases[] = {{1, "m.obj"}, {2, "m.3ds"}, {3, "m.wrl"}, {4, "m.ply"}, {5, "m.dae"}, {6, "m.u3d"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto exportTo = [&](const std::string& folder, bool texture, ProgressCallback* progress) {
            fs::create_directories(file(folder));
            // A page of its own each time, so that its check is not already known.
            model->setTexture(0, makeTexture(png->bytes));
            frame->setModel(model);
            TaskExportModel out;
            out.format = c.format;
            out.texture_format = 1;
            out.export_texture = texture;
            out.export_uv = texture;
            out.path = file(folder + "/" + c.name);
            testing::internal::CaptureStdout();
            try {
                EXPECT_TRUE(out.applyToFrame(frame, progress));
            } catch (const aborted&) {
                testing::internal::GetCapturedStdout();
                throw;
            }
            testing::internal::GetCapturedStdout();
        };
        // COLLADA states when it was written: two exports a second apart differ there alone.
        const auto filesOf = [&](const std::string& folder) {
            std::map<std::string, std::string> files;
            for (const auto& entry : fs::directory_iterator(file(folder))) {
                std::ifstream in(entry.path(), std::ios::binary);
                std::string bytes(std::istreambuf_iterator<char>(in), {});
                for (const char* tag : {"created>", "modified>"}) {
                    const std::size_t open = bytes.find(std::string("<") + tag);
                    const std::size_t close = bytes.find(std::string("</") + tag, open);
                    if (open != std::string::npos && close != std::string::npos)
                        bytes.erase(open, close - open);
                }
                files[entry.path().filename().string()] = bytes;
            }
            return files;
        };
        Counting bare(0), whole(0);
        exportTo(std::string("bare") + c.name, false, &bare);
        exportTo(std::string("whole") + c.name, true, &whole);
        exportTo(std::string("silent") + c.name, true, nullptr);
        EXPECT_GE(whole.reports, bare.reports + pageReports);
        EXPECT_EQ(filesOf(std::string("whole") + c.name), filesOf(std::string("silent") + c.name));
        // In the check (before the model), in the decode and encode after it, and at the last.
        for (const std::size_t at : {std::size_t(5), whole.reports - pageReports / 2, whole.reports}) {
            SCOPED_TRACE(at);
            const std::string folder = "cut" + std::to_string(at) + c.name;
            Counting cancelling(at);
            EXPECT_THROW(exportTo(folder, true, &cancelling), aborted);
            EXPECT_TRUE(filesOf(folder).empty());
        }
    }
}

// Files that hold no whole model fail the import with the reason and the file; the frame keeps
// its model.
TEST_F(ModelTaskScene, ImportsOfNoWholeModelFailAndKeepTheModel) {
    const std::string plyHeader =
        "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\n"
        "property float y\nproperty float z\n";
    struct Case {
        const char* name;
        std::string text;
        const char* reason;
        bool alone = false;  // the reason is the one line printed
    } const cases[] = {
        {"empty.obj", "", "the file holds no faces"},
        {"letter.obj", "v 0 0 0\nv 1 abc 0\nv 0 1 0\nf 1 2 3\n", "line 2: \"abc\" is not a number", true},
        {"two_corners.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\nf 2 3\n",
         "line 5: a face of 2 corners is no polygon", true},
        {"letter_corner.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 2 3 x\n", "line 4: \"x\" is not a face corner",
         true},
        {"faces_only.obj", "f 1 2 3\nf 1 3 4\n", "the file holds no faces"},
        {"vertices_only.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\n", "the file holds no faces"},
        {"short.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\nf 1 3 5\nf 6 7 2\n",
         "3 face corners name vertices past the 3 the file holds"},
        {"short.ply",
         plyHeader + "element face 1\nproperty list uchar int vertex_indices\nend_header\n"
                     "0 0 0\n1 0 0\n0 1 0\n3 0 1 7\n",
         "1 face corners name vertices past the 3 the file holds"},
        {"no_faces.ply",
         plyHeader + "element face 0\nproperty list uchar int vertex_indices\nend_header\n"
                     "0 0 0\n1 0 0\n0 1 0\n",
         "the file holds no faces"},
        {"one_face_of_two.ply",
         plyHeader + "element face 2\nproperty list uchar int vertex_indices\nend_header\n"
                     "0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n",
         "line 14: the body ends before item 2 of the 2 of element face"},
        {"letter.ply",
         plyHeader + "element face 1\nproperty list uchar int vertex_indices\nend_header\n"
                     "0 0 0\n1 x 0\n0 1 0\n3 0 1 2\n",
         "line 11: \"x\" is not a number of type float (element vertex, property y)"},
        {"count_lowered.stl",
         [] {
             std::string stl(80, '\0');
             const uint32_t count = 1;
             stl.append(reinterpret_cast<const char*>(&count), 4);
             for (int r = 0; r < 2; ++r) {
                 const float record[12] = {0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, float(r)};
                 stl.append(reinterpret_cast<const char*>(record), sizeof record);
                 stl.append(2, '\0');
             }
             return stl;
         }(),
         "the header counts 1 triangles, which take 84 + 50 x 1 = 134 bytes, but the file holds 184"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(file(c.name), std::ios::binary) << c.text;
        TaskImportModel in;
        in.path = file(c.name);
        testing::internal::CaptureStdout();
        EXPECT_FALSE(in.applyToFrame(frame, nullptr));
        const std::string printed = testing::internal::GetCapturedStdout();
        const std::string line =
            "Error: can't import model: " + std::string(c.reason) + " (" + in.path + ")\n";
        EXPECT_NE(printed.find(line), std::string::npos) << printed;
        if (c.alone) {
            EXPECT_EQ(printed, line);
        }
        EXPECT_EQ(frame->model(), model);
    }
}

// A reader that fails without a word (U3D bytes that do not decode) is named by the import, also
// when the program's progress has printed its status line meanwhile.
TEST_F(ModelTaskScene, AReaderThatFailsWithoutAWordIsNamed) {
    struct PrintingProgress : ProgressCallback {
        void progress(double) override {}
        void subrange(double, double) override {}
        void status(const char* text) override { std::cout << text << std::endl; }
    } printing;
    std::ofstream(file("damaged.u3d"), std::ios::binary) << std::string("U3D\0\xff\xff\x01\x02", 8);
    for (ProgressCallback* progress :
         {static_cast<ProgressCallback*>(nullptr), static_cast<ProgressCallback*>(&printing)}) {
        SCOPED_TRACE(progress ? "with status" : "without progress");
        TaskImportModel in;
        in.path = file("damaged.u3d");
        testing::internal::CaptureStdout();
        EXPECT_FALSE(in.applyToFrame(frame, progress));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string(progress ? "Importing mesh...\n" : "") +
                                                              "can't import model from " + in.path + "\n");
        EXPECT_EQ(frame->model(), model);
    }
}

// A face count that no body can hold is refused before anything is read, in either encoding,
// with the reason.
TEST_F(ModelTaskScene, CountsPastTheFileAreRefused) {
    const std::string vertex = "element vertex 3\nproperty float x\nproperty float y\nproperty float z\n";
    const std::string face = "property list uchar int vertex_indices\nend_header\n";
    std::string body;
    for (float v : {0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 1.f, 0.f})
        body.append(reinterpret_cast<const char*>(&v), 4);
    body += std::string("\x03\0\0\0\0\x01\0\0\0\x02\0\0\0", 13);
    const std::string binary = "ply\nformat binary_little_endian 1.0\n" + vertex;
    struct Case {
        const char* name;
        std::string text;
        std::string reason;
    } const cases[] = {
        {"huge.ply", binary + "element face 4294967280\n" + face + body,
         "element face: the count is not a decimal of at most 2147483647"},
        {"wide.ply", binary + "element face 2147483647\n" + face + body,
         "element face: 2147483647 items do not fit the 49 bytes of the body"},
        // The body holds the first face and one byte of the second.
        {"one_more.ply", binary + "element face 2\n" + face + body + '\x03',
         "the body ends before the items the header declares"},
        {"huge_text.ply",
         "ply\nformat ascii 1.0\n" + vertex + "element face 4294967280\n" + face +
             "0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n",
         "element face: the count is not a decimal of at most 2147483647"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(file(c.name), std::ios::binary) << c.text;
        TaskImportModel in;
        in.path = file(c.name);
        testing::internal::CaptureStdout();
        EXPECT_FALSE(in.applyToFrame(frame, nullptr));
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "Error: can't import model: " + c.reason + " (" + in.path + ")\n");
        EXPECT_EQ(frame->model(), model);
    }
    // The same body with the count it holds reads.
    std::ofstream(file("fits.ply"), std::ios::binary) << binary + "element face 1\n" + face + body;
    TaskImportModel in;
    in.path = file("fits.ply");
    EXPECT_TRUE(in.applyToFrame(frame, nullptr));
    EXPECT_EQ(frame->model()->mesh().faces.size(), 1u);
}
}  // namespace model_task_test
