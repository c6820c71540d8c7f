#include "exports/cameras/camera_import.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "crs/coordinate_system.h"
#include "document/records/chunk_transform.h"
#include "document/records/frame_base.h"
#include "document/tie_points/world_transform.h"
#include "exports/cameras/camera_export.h"
#include "exports/cameras/match_test_scene.h"
#include "numerics/matrix.h"
#include "project/xml_member_test_util.h"

namespace {

namespace fs = std::filesystem;

matrix4d nadirAt(double x, double y, double z) {
    matrix4d T;
    T(0, 0) = 1;
    T(1, 1) = -1;
    T(2, 2) = -1;
    T(0, 3) = x;
    T(1, 3) = y;
    T(2, 3) = z;
    T(3, 3) = 1;
    return T;
}

struct ImportScene : match_test_scene::Scene {
    fs::path folder;

    ImportScene() {
        folder = fs::path(testing::TempDir()) /
                 ("camera_import_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
        fs::remove_all(folder);
        fs::create_directories(folder);
        first->setTransform(nadirAt(100, 0, 50));
        second->setTransform(nadirAt(200, 0, 50));
        sensor->setCalibration(initCalibration(Calibration::Frame, 4000, 3000));
    }
    ~ImportScene() { fs::remove_all(folder); }

    std::string write(const std::string& name, const std::string& text) const {
        const std::string path = (folder / name).string();
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    // The orientation the import would drop, unchanged.
    void expectUntouched() const {
        EXPECT_TRUE(first->aligned());
        EXPECT_TRUE(second->aligned());
        EXPECT_EQ(first->transform()(0, 3), 100.0);
        EXPECT_EQ(cloud->points()->records()[0].x, 1.0f);
        EXPECT_EQ(frame->pointCloud(), cloud);
    }
};

std::string oria(const std::string& name, double x) {
    char line[256];
    std::snprintf(line, sizeof(line), "ORIA%16s%14.3f%14.3f%11.3f%10.4f%10.4f%10.4f%16s\r\n", name.c_str(), x,
                  0.0, 50.0, 0.0, 0.0, 0.0, "S000004");
    return line;
}

TEST(CameraImport, FailuresLeaveTheChunkUntouched) {
    ImportScene scene;
    const std::string bingo = scene.write("cams.txt", oria("C000012", 1.0));
    const std::string missing = (scene.folder / "none.txt").string();
    const std::string folder = scene.folder.string();
    const std::string grid = (scene.folder / "grid.txt").string();
    struct Case {
        const char* what;
        std::string path;
        int format;
        std::vector<std::string> grids;
        std::string line;  // what it prints, when it says something
    } const cases[] = {
        {"missing BINGO file",
         missing,
         camera_exchange::ImportBingo,
         {},
         "can't open file: " + missing + "\n"},
        {"missing XML file", (scene.folder / "none.xml").string(), camera_exchange::ImportXml, {}, ""},
        {"XML that does not parse", scene.write("bad.xml", "<document"), camera_exchange::ImportXml, {}, ""},
        {"XML nested deeper than the parser takes",
         scene.write("deep.xml",
                     "<document version=\"1.1.0\"><chunk/>" + nestedElements(256, "x") + "</document>"),
         camera_exchange::ImportXml,
         {},
         "can't import cameras: " + (scene.folder / "deep.xml").string() +
             " is damaged: elements nested deeper than 256\n"},
        {"XML with a sensor width that does not read",
         scene.write(
             "width.xml",
             "<document version=\"1.1.0\"><chunk><sensors><sensor id=\"0\" label=\"s\" type=\"frame\">"
             "<resolution width=\"abc\" height=\"10\"/></sensor></sensors></chunk></document>"),
         camera_exchange::ImportXml,
         {},
         "can't import cameras: " + (scene.folder / "width.xml").string() +
             " is damaged: element resolution, attribute width: \"abc\" is not an integer\n"},
        {"XML with a camera flag that does not read",
         scene.write("enabled.xml",
                     "<document version=\"1.1.0\"><chunk><cameras><camera id=\"0\" label=\"a\" "
                     "enabled=\"nan\"/></cameras></chunk></document>"),
         camera_exchange::ImportXml,
         {},
         "can't import cameras: " + (scene.folder / "enabled.xml").string() +
             " is damaged: element camera, attribute enabled: \"nan\" is not a flag (true or false)\n"},
        {"XML with a chunk scale past the range of a double",
         scene.write("scale.xml",
                     "<document version=\"1.1.0\"><chunk><transform><scale>1e999</scale>"
                     "</transform></chunk></document>"),
         camera_exchange::ImportXml,
         {},
         "can't import cameras: " + (scene.folder / "scale.xml").string() +
             " is damaged: element scale: \"1e999\" is not a number\n"},
        {"bundle file with a wrong camera count",
         scene.write("bad.out", "# Bundle file v0.3\n5 0\n"),
         camera_exchange::ImportBundler,
         {},
         "can't import cameras: " + (scene.folder / "bad.out").string() +
             ": the file holds 5 cameras, the frame 2\n"},
        {"unknown format", bingo, 4, {}, "Unsupported camera format: 4\n"},
        {"format far out", bingo, 9, {}, "Unsupported camera format: 9\n"},
        {"missing distortion grid",
         bingo,
         camera_exchange::ImportBingo,
         {grid},
         "can't load distortion grid: " + grid + "\n"},
    };
    std::vector<Case> all(std::begin(cases), std::end(cases));
    // Every format refuses a folder and a FIFO at the open, with a line, and never waits on the FIFO.
    const std::string fifo = (scene.folder / "pipe.txt").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (int format = camera_exchange::ImportXml; format <= camera_exchange::ImportSurveyReport; ++format) {
        all.push_back({"a folder", folder, format, {}, "can't open file: " + folder + "\n"});
        all.push_back({"a FIFO", fifo, format, {}, "can't open file: " + fifo + "\n"});
    }
    all.push_back({"a FIFO as distortion grid",
                   bingo,
                   camera_exchange::ImportBingo,
                   {fifo},
                   "can't load distortion grid: " + fifo + "\n"});
    for (const Case& c : all) {
        SCOPED_TRACE(std::string(c.what) + " " + std::to_string(c.format));
        testing::internal::CaptureStdout();
        bool imported = true;
        EXPECT_NO_THROW(imported = camera_exchange::importCameras(scene.chunk, c.path, c.format, c.grids));
        EXPECT_FALSE(imported);
        const std::string log = testing::internal::GetCapturedStdout();
        if (!c.line.empty()) {
            EXPECT_EQ(log, c.line);
        }
        scene.expectUntouched();
    }
}

TEST(CameraImport, BingoResultsAreRecentredWithTheTiePoints) {
    ImportScene scene;
    const std::string path =
        scene.write("cams.txt", oria("C000012", 1000.0) + oria("IMG0002.JPG", 1.0) + oria("C000013", 3000.0));
    ASSERT_TRUE(camera_exchange::importCameras(scene.chunk, path, camera_exchange::ImportBingo, {}));
    // The last line for camera 13 wins; the label without its '_' matches no label ("IMG_..." is
    // what the exports write) and is no identifier.
    EXPECT_EQ(scene.first->center().x, -1000.0);
    EXPECT_EQ(scene.second->center().x, 1000.0);
    EXPECT_EQ(scene.first->center().z, 0.0);
    EXPECT_EQ(scene.cloud->points()->records()[0].x, 1.0f - 2000.0f);
    EXPECT_EQ(scene.cloud->points()->records()[0].z, 3.0f - 50.0f);
    EXPECT_TRUE(scene.chunk->frame()->pointCloud()->points()->isModified());
}

TEST(CameraImport, BundleFileRoundTripTakesTheLocalSystem) {
    ImportScene scene;
    const std::string path = (scene.folder / "cams.out").string();
    camera_exchange::CameraExportSettings settings;
    settings.format = camera_exchange::ExportBundler;
    ASSERT_TRUE(camera_exchange::exportCameras(scene.chunk, path, WorldTransform(), settings));
    ASSERT_TRUE(camera_exchange::importCameras(scene.chunk, path, camera_exchange::ImportBundler, {}));
    EXPECT_NEAR(scene.first->center().x, -50.0, 1e-7);
    EXPECT_NEAR(scene.second->center().x, 50.0, 1e-7);
    EXPECT_NEAR(scene.first->center().z, 0.0, 1e-7);
    EXPECT_EQ(scene.chunk->crs().name(), "Local Coordinates");
}

// Photos with GPS references in degrees: the bundle import keeps the chunk's geographic system,
// so the chunk transform is fitted to geocentric metres and places every camera at its reference.
TEST(CameraImport, BundleFileIntoAGeoreferencedChunkFitsTheReferencesInMetres) {
    ImportScene scene;
    const std::shared_ptr<CameraBase> third = scene.chunk->addCameraWithKey(14);
    third->setLabel("IMG 0003.JPG");
    third->setSensor(scene.sensor);
    third->setTransform(nadirAt(100, 100, 50));
    const CoordinateSystem wgs84 = CoordinateSystem::fromString("EPSG::4326");
    scene.chunk->setCrs(wgs84);
    // Internal metres east, north and up from a point at 10E 50N, 300 m above the ellipsoid.
    const vector3d base = wgs84.unproject(vector3d(10, 50, 300));
    const matrix4d enu = wgs84.localFrame(base);
    auto geocentric = [&](const vector3d& p) {
        vector3d g = base;
        for (int r = 0; r < 3; ++r) {
            const double v = r == 0 ? p.x : r == 1 ? p.y : p.z;
            g.x += enu(r, 0) * v;
            g.y += enu(r, 1) * v;
            g.z += enu(r, 2) * v;
        }
        return g;
    };
    const std::vector<std::shared_ptr<CameraBase>> cameras = {scene.first, scene.second, third};
    std::vector<vector3d> truth;
    for (const std::shared_ptr<CameraBase>& camera : cameras) {
        truth.push_back(geocentric(camera->center()));
        camera->reference.location = wgs84.project(truth.back());
        camera->reference.locationSet = true;
    }
    const std::string path = (scene.folder / "cams.out").string();
    camera_exchange::CameraExportSettings settings;
    settings.format = camera_exchange::ExportBundler;
    ASSERT_TRUE(camera_exchange::exportCameras(scene.chunk, path, WorldTransform(), settings));
    ASSERT_TRUE(camera_exchange::importCameras(scene.chunk, path, camera_exchange::ImportBundler, {}));

    EXPECT_EQ(scene.chunk->crs(), wgs84);
    ASSERT_TRUE(scene.chunk->hasFullReference());
    const ChunkTransform& transform = scene.chunk->frameBase()->transform();
    EXPECT_NEAR(transform.storedScale, 1.0, 1e-6);
    for (std::size_t i = 0; i < cameras.size(); ++i) {
        const vector3d placed = transformPointProjective(transform.matrix(), cameras[i]->center());
        EXPECT_NEAR(placed.x, truth[i].x, 1e-3) << i;
        EXPECT_NEAR(placed.y, truth[i].y, 1e-3) << i;
        EXPECT_NEAR(placed.z, truth[i].z, 1e-3) << i;
    }
}

TEST(CameraImport, XmlRoundTripKeepsTheOrientation) {
    ImportScene scene;
    const std::string path = (scene.folder / "cams.xml").string();
    ASSERT_TRUE(camera_exchange::exportCameras(scene.chunk, path, WorldTransform(),
                                               camera_exchange::CameraExportSettings()));
    scene.first->setTransform(nadirAt(1, 2, 3));
    ASSERT_TRUE(camera_exchange::importCameras(scene.chunk, path, camera_exchange::ImportXml, {}));
    EXPECT_EQ(scene.first->center().x, 100.0) << "no recentring after an XML import";
    EXPECT_EQ(scene.second->center().x, 200.0);
}

}  // namespace
