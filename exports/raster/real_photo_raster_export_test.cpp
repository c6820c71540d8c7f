// The monstree photos taken to a textured model as the real-photo texture test does, then the
// orthomosaic and the DEM exported by task name as GeoTIFF tiles and as KMZ archives, read back
// by gdalinfo and unzip.

#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/records/camera.h"
#include "exports/export_tasks.h"
#include "exports/raster/raster_test_commands.h"
#include "exports/real_photo_chain_test_util.h"
#include "tasks/photo_matcher/monstree_test_chunk.h"
#include "tasks/task_factory.h"

namespace {

namespace fs = std::filesystem;

using export_real_photo::runQuietly;
using raster_test::commandOutput;

// A plane seen from where the cameras look from: rows east, north and up, with up against the
// cameras' mean viewing direction (the chunk is not referenced, so its z need not be up).
std::vector<double> viewFromTheCameras(const Chunk& chunk) {
    vector3d down(0, 0, 0);
    for (const auto& camera : chunk.frame()->cameras())
        if (camera->base()->aligned()) {
            // The third column of a camera's transform is its viewing axis in chunk coordinates.
            // Summing the axes gives the mean direction, as the length is removed afterwards.
            const matrix4d T = camera->base()->transform();
            down = down + vector3d(T(0, 2), T(1, 2), T(2, 2));
        }
    const double n = std::sqrt(dot(down, down));
    const vector3d up(-down.x / n, -down.y / n, -down.z / n);
    // The helper must not be parallel to up, or the cross product would vanish. For up = (1, 0, 0)
    // the y axis is used instead of x.
    const vector3d helper = std::fabs(up.x) < 0.9 ? vector3d(1, 0, 0) : vector3d(0, 1, 0);
    // East is simply a direction in the plane, not a compass bearing. For up = (0, 0, 1) it is (0,
    // -1, 0) and north becomes (1, 0, 0), still a right-handed set.
    vector3d east = cross(helper, up);
    east = (1 / std::sqrt(dot(east, east))) * east;
    // The cross product of two perpendicular unit vectors has length 1, so north needs no scaling.
    const vector3d north = cross(up, east);
    return {east.x, east.y, east.z, 0, north.x, north.y, north.z, 0, up.x, up.y, up.z, 0, 0, 0, 0, 1};
}

// The extension is compared exactly, with its dot and its case. Sorting makes the order of the
// checks repeatable.
std::vector<fs::path> filesWithExtension(const fs::path& dir, const std::string& extension) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().extension() == extension)
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

TEST(RealPhotoRasterExport, MonstreeOrthomosaicAndDemAsGeoTiffTilesAndKmz) {
    const std::vector<std::string> files = monstreePhotoPaths();
    if (files.empty())
        GTEST_SKIP() << "the 12 monstree photos were not found";
    if (commandOutput("gdalinfo --version").find("GDAL") == std::string::npos)
        GTEST_SKIP() << "gdalinfo is not installed";
    std::shared_ptr<Chunk> chunk;
    // A fatal failure inside the helper returns only from the helper; this wrapper ends the test
    // there, before the chunk is used.
    ASSERT_NO_FATAL_FAILURE(
        export_real_photo::buildMonstreeChunk(files, export_real_photo::MonstreeStage::Textured, chunk));
    ASSERT_GE(chunk->alignedCameraCount(), 10u);

    const fs::path dir =
        fs::temp_directory_path() / ("lumak_real_photo_raster_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    registerExportTasks();
    const std::vector<double> plane = viewFromTheCameras(*chunk);
    struct Export {
        const char* task;
        const char* folder;
        int format;
        bool kmz;
    };
    // Each task runs once as separate tiles and once as an archive. The orthomosaic changes its
    // tile format from 2 to 3 for the archive, while the DEM keeps 4 in both.
    for (const Export& e :
         {Export{"ExportOrthophoto", "ortho", 2, false}, Export{"ExportDem", "dem", 4, false},
          Export{"ExportOrthophoto", "ortho_kmz", 3, true}, Export{"ExportDem", "dem_kmz", 4, true}}) {
        SCOPED_TRACE(e.folder);
        // Every export has its own folder, so the tiles found below can only come from it.
        fs::create_directories(dir / e.folder);
        const std::shared_ptr<AbstractTask> task = createTask(e.task);
        ASSERT_TRUE(task);
        const std::string path = (dir / e.folder / (e.kmz ? "out.kmz" : "out.tif")).string();
        // The settings go in by parameter name, as for a task created by name. What is not listed,
        // such as the pixel size and the no-data value, stays at its default.
        task->decodeParams({{"projection_type", TypedValue::fromInt(1)},
                            {"projection_planar", TypedValue::fromDoubleArray(plane)},
                            {"write_tiles", TypedValue::fromInt(1)},
                            {"tile_width", TypedValue::fromInt(256)},
                            {"tile_height", TypedValue::fromInt(256)},
                            {"export_format", TypedValue::fromInt(e.format)},
                            {"export_kmz", TypedValue::fromInt(e.kmz ? 1 : 0)},
                            {"path", TypedValue::fromString(path)}});
        ASSERT_NO_FATAL_FAILURE(runQuietly(*task, chunk, e.folder));
        if (e.kmz) {
            // unzip -t unpacks each entry and checks its checksum, so a truncated archive fails
            // here.
            EXPECT_THAT(commandOutput("unzip -t " + path), testing::HasSubstr("No errors detected"));
            EXPECT_THAT(commandOutput("unzip -l " + path), testing::HasSubstr("doc.kml"));
            // An archive is a single file, so the checks on loose tiles don't apply.
            continue;
        }
        const auto tiles = filesWithExtension(dir / e.folder, ".tif");
        // At least two tiles show that the raster was really split.
        ASSERT_GE(tiles.size(), 2u);
        for (const fs::path& tile : tiles) {
            SCOPED_TRACE(tile.filename().string());
            const std::string info = commandOutput("gdalinfo -mm " + tile.string());
            EXPECT_THAT(info, testing::HasSubstr("Driver: GTiff/GeoTIFF"));
            // Tiles at the border have the full size too; they are not cut to the data.
            EXPECT_THAT(info, testing::HasSubstr("Size is 256, 256"));
            EXPECT_THAT(info, testing::HasSubstr("Origin = ("));
            if (e.format == 4) {
                EXPECT_THAT(info, testing::HasSubstr("Type=Float32"));
                // The task was given no such value, so this is the default reaching the file.
                EXPECT_THAT(info, testing::HasSubstr("NoData Value=-32767"));
                // Only tiles with heights are written: each has a range of valid values.
                EXPECT_THAT(info, testing::HasSubstr("Computed Min/Max="));
            } else {
                // A fourth band means that alpha was written beside the three colour channels.
                EXPECT_THAT(info, testing::HasSubstr("Band 4"));
            }
        }
    }
    fs::remove_all(dir);
}

}  // namespace
