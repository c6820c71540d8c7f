// The monstree photos taken to a dense cloud and a textured model as the other real-photo tests
// do it, then the model, the dense cloud and the report exported by task name in every
// registered format, each file read back, and the model imported back by task name; the tiled
// model of the dense cloud in the chain's GPS placement, as a ".tls" file and composed into a tile
// archive with its KML, read back from both.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/products/dense_cloud.h"
#include "document/products/mesh_model.h"
#include "document/products/points_files.h"
#include "document/records/camera.h"
#include "document/records/chunk_transform.h"
#include "document/records/frame_base.h"
#include "exports/export_tasks.h"
#include "exports/real_photo_chain_test_util.h"
#include "exports/tiled_model/tile_archive_test_util.h"
#include "formats/format_factories.h"
#include "formats/mesh/scene_mesh_test_models.h"
#include "project/xml_document.h"
#include "project/zip_reader.h"
#include "tasks/photo_matcher/monstree_test_chunk.h"
#include "tasks/task_factory.h"

namespace product_exchange_test {

namespace fs = std::filesystem;

using export_real_photo::runByName;

std::size_t linesStartingWith(const std::string& path, const std::string& prefix) {
    std::ifstream in(path);
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);)
        n += !line.empty() && line.compare(0, prefix.size(), prefix) == 0;
    return n;
}

bool startsWith(const std::string& bytes, const char* prefix) {
    return bytes.compare(0, std::strlen(prefix), prefix) == 0;
}

// The number in the first <tag> element of an XML text; NaN when there is none.
double firstNumber(const std::string& text, const std::string& tag) {
    const std::size_t at = text.find("<" + tag + ">");
    return at == std::string::npos ? std::nan("") : std::atof(text.c_str() + at + tag.size() + 2);
}

bool hasMember(const std::string& zip, const std::string& suffix) {
    for (const std::string& name : scene_mesh_test::zipMemberNames(zip))
        if (name.size() >= suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            return true;
    return false;
}

TEST(RealPhotoProductExchange, MonstreeModelCloudAndReportLeaveInEveryFormatAndComeBack) {
    const std::vector<std::string> files = monstreePhotoPaths();
    if (files.empty())
        GTEST_SKIP() << "the 12 monstree photos were not found";
    registerExportTasks();
    const fs::path folder =
        fs::temp_directory_path() / ("lumak_product_exchange_" + std::to_string(::getpid()));
    fs::create_directories(folder);

    std::shared_ptr<Chunk> chunk;
    // The texture size the other export tests ask for, so that the run builds that texture once.
    ASSERT_NO_FATAL_FAILURE(export_real_photo::buildMonstreeChunk(
        files, export_real_photo::MonstreeStage::Textured, chunk, 1024));
    // The chain's own placement, fitted to the photos' GPS, for the tiled model below.
    const ChunkTransform chained = chunk->frameBase()->transform();
    const CoordinateSystem chainedCrs = chunk->crs();
    ASSERT_TRUE(chained.translationSet && chained.rotationSet && chained.scaleSet);
    ASSERT_FALSE(chainedCrs.isLocal());
    // A complete (identity) chunk transform makes the report applicable.
    ChunkTransform reference;
    reference.translationSet = reference.rotationSet = reference.scaleSet = true;
    chunk->setTransform(reference);

    const std::shared_ptr<Frame> frame = chunk->frame();
    const std::shared_ptr<MeshModel> model = frame->model();
    ASSERT_TRUE(model);
    const std::size_t faces = model->mesh().faces.size();
    ASSERT_GT(faces, 1000u);

    // The model in every mesh format, each read back by our reader of the format or checked by
    // an outside tool where we have no reader.
    const char* const meshExtensions[] = {"",     ".obj", ".3ds", ".wrl", ".ply", ".dae", ".u3d", ".pdf",
                                          ".dxf", ".fbx", ".kmz", ".ctm", ".stl", ".dxf", ".tls"};
    for (int format = 1; format <= 14; ++format) {
        SCOPED_TRACE("mesh format " + std::to_string(format));
        const std::string path =
            (folder / ("model" + std::to_string(format) + meshExtensions[format])).string();
        TaskParams params;
        params["format"] = TypedValue::fromInt(format);
        params["path"] = TypedValue::fromString(path);
        if (format == 10) {
            // KMZ needs a place on the globe: the identity transform puts the chunk at the
            // Earth's centre, which WGS 84 cannot place, so the export runs in a geographic chunk.
            continue;
        }
        ASSERT_TRUE(runByName("ExportModel", params, chunk));
        ASSERT_TRUE(fs::exists(path));
        std::string output;
        if (format == 3) {
            // Assimp has no VRML 2 reader: the file must hold the indexed faces.
            const std::string text = scene_mesh_test::readBytes(path);
            EXPECT_TRUE(startsWith(text, "#VRML V2.0 utf8"));
            EXPECT_NE(text.find("coordIndex"), std::string::npos);
        } else if (format == 7) {
            EXPECT_EQ(scene_mesh_test::runTool("pdftotext '" + path + "' -", &output), 0) << output;
        } else {
            const std::unique_ptr<MeshReader> reader = createMeshReader(format == 13 ? 8 : format);
            ASSERT_TRUE(reader);
            const std::shared_ptr<MeshModel> back = MeshModel::create();
            testing::internal::CaptureStdout();
            const bool read = reader->readFile(*back, path, nullptr);
            testing::internal::GetCapturedStdout();
            ASSERT_TRUE(read);
            EXPECT_GT(back->mesh().faces.size(), faces / 2);
        }
    }
    {
        // KMZ of the chunk placed on the globe.
        ChunkTransform placed = reference;
        placed.storedTranslation =
            CoordinateSystem::fromString("EPSG::4326").unproject(vector3d(13.4, 52.5, 40));
        chunk->setTransform(placed);
        chunk->setCrs(CoordinateSystem::fromString("EPSG::4326"));
        const std::string path = (folder / "model10.kmz").string();
        TaskParams params;
        params["format"] = TypedValue::fromInt(10);
        params["path"] = TypedValue::fromString(path);
        EXPECT_TRUE(runByName("ExportModel", params, chunk));
        EXPECT_TRUE(hasMember(path, "doc.kml"));
        EXPECT_TRUE(hasMember(path, "model.dae"));
        chunk->setTransform(reference);
        chunk->setCrs(CoordinateSystem::fromEpsg(0));
    }

    // The dense cloud in every point format; the text formats must agree on the point count.
    const char* const pointExtensions[] = {"",     ".obj", ".ply", ".oct", ".xyz", ".las",
                                           ".pts", ".u3d", ".pdf", ".e57", ".oc3", ".zip"};
    for (int format = 1; format <= 11; ++format) {
        const std::string path =
            (folder / ("cloud" + std::to_string(format) + pointExtensions[format])).string();
        TaskParams params;
        params["format"] = TypedValue::fromInt(format);
        params["path"] = TypedValue::fromString(path);
        EXPECT_TRUE(runByName("ExportPoints", params, chunk)) << "point format " << format;
    }
    auto cloudPath = [&](int format) {
        return (folder / ("cloud" + std::to_string(format) + pointExtensions[format])).string();
    };
    const std::size_t points = linesStartingWith(cloudPath(4), "");
    ASSERT_GT(points, 1000u);
    EXPECT_EQ(linesStartingWith(cloudPath(1), "v "), points);
    EXPECT_NE(scene_mesh_test::readBytes(cloudPath(6)).find("nofpoints " + std::to_string(points) + "\n"),
              std::string::npos);
    {
        const std::string las = scene_mesh_test::readBytes(cloudPath(5));
        ASSERT_GT(las.size(), 111u);
        ASSERT_TRUE(startsWith(las, "LASF"));
        std::uint32_t count = 0;
        std::memcpy(&count, las.data() + 107, 4);
        EXPECT_EQ(count, points);
    }
    for (int format : {2, 3, 10}) {
        const std::shared_ptr<DenseCloud> back = DenseCloud::create();
        bool read = false;
        if (format == 10) {
            read = PointsReaderOC3().readFile(*back, cloudPath(format), nullptr);
        } else {
            read = createPointsReader(format)->readFile(*back, cloudPath(format), nullptr);
        }
        ASSERT_TRUE(read) << "point format " << format;
        back->updatePointCount();
        EXPECT_GT(back->pointCount(), points / 2) << "point format " << format;
    }
    EXPECT_TRUE(startsWith(scene_mesh_test::readBytes(cloudPath(7)), "U3D"));
    std::string output;
    EXPECT_EQ(scene_mesh_test::runTool("pdftotext '" + cloudPath(8) + "' -", &output), 0) << output;
    EXPECT_TRUE(startsWith(scene_mesh_test::readBytes(cloudPath(9)), "ASTM-E57"));
    EXPECT_TRUE(hasMember(cloudPath(11), "cloud.js"));

    // The report, read by pdftotext.
    const std::string report = (folder / "report.pdf").string();
    TaskParams reportParams;
    reportParams["path"] = TypedValue::fromString(report);
    ASSERT_TRUE(createTask("ExportReport")->isApplicableToChunk(chunk));
    ASSERT_TRUE(runByName("ExportReport", reportParams, chunk));
    ASSERT_EQ(scene_mesh_test::runTool("pdftotext '" + report + "' -", &output), 0) << output;
    EXPECT_NE(output.find("Survey Data"), std::string::npos) << output.substr(0, 400);

    // The OBJ and PLY files come back by task name as the frame's model.
    for (int format : {1, 4}) {
        TaskParams params;
        params["path"] = TypedValue::fromString(
            (folder / ("model" + std::to_string(format) + meshExtensions[format])).string());
        ASSERT_TRUE(runByName("ImportModel", params, chunk)) << format;
        ASSERT_NE(frame->model(), model);
        EXPECT_EQ(frame->model()->mesh().faces.size(), faces) << format;
        EXPECT_EQ(frame->model()->mesh().vertices.size(), model->mesh().vertices.size()) << format;
    }

    // The tiled model of the dense cloud by task name in the chain's placement, read back through
    // its index and tile reader, then composed into a tile archive with its KML and read back.
    chunk->setTransform(chained);
    chunk->setCrs(chainedCrs);
    const std::string tls = (folder / "tiles.tls").string();
    TaskParams tileParams;
    tileParams["path"] = TypedValue::fromString(tls);
    ASSERT_TRUE(runByName("ExportModelTiles", tileParams, chunk));
    TileTree tree;
    tile_archive_test::NodeTiles tiles;
    ASSERT_NO_FATAL_FAILURE(tile_archive_test::readTiledModelFile(tls, tree, tiles));
    EXPECT_FALSE(tree.crs.isLocal());
    EXPECT_GE(tree.levelCount, 2);
    std::size_t tileCount = 0, tileFaces = 0;
    box3f tileBounds = box3f::empty();
    for (const auto& tile : tiles)
        if (tile) {
            ++tileCount;
            tileFaces += tile->mesh().faces.size();
            EXPECT_FALSE(tile->mesh().faces.empty());
            ASSERT_EQ(tile->texMesh().texFaces.size(), tile->mesh().faces.size());
            for (const MeshTexFace& face : tile->texMesh().texFaces)
                ASSERT_TRUE(tile->hasTexture(static_cast<uint64_t>(face.page)));
            expandBoundingBox(tileBounds, meshBoundingBox(tile->mesh().vertices));
        }
    ASSERT_GT(tileCount, 1u);
    EXPECT_GT(tileFaces, 1000u);
    // The bounds are the union of the tile meshes' boxes.
    for (int k = 0; k < 3; ++k) {
        const double tolerance = 1e-4 * (tree.box.max[k] - tree.box.min[k]);
        EXPECT_NEAR(tileBounds.min[k], tree.box.min[k], tolerance) << k;
        EXPECT_NEAR(tileBounds.max[k], tree.box.max[k], tolerance) << k;
    }

    const std::string archive = (folder / "tiles.zip").string();
    ASSERT_NO_FATAL_FAILURE(tile_archive_test::writeTileArchive(tree, tiles, archive, true));
    TileTree back;
    tile_archive_test::NodeFiles backFiles;
    ASSERT_NO_FATAL_FAILURE(tile_archive_test::readTileArchive(archive, back, backFiles));
    ASSERT_EQ(back.nodes.size(), tree.nodes.size());
    EXPECT_EQ(back.levelCount, tree.levelCount);
    EXPECT_EQ(back.tileSizePixels, tree.tileSizePixels);
    EXPECT_TRUE(back.crs == tree.crs);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(back.matrix(r, c), tree.matrix(r, c));
    EXPECT_EQ(tile_archive_test::nodePaths(back), tile_archive_test::nodePaths(tree));
    for (std::size_t k = 0; k < tree.nodes.size(); ++k) {
        SCOPED_TRACE("node " + std::to_string(k));
        const auto parts =
            tiles[k] ? tile_archive_test::splitByPage(*tiles[k]) : std::vector<std::shared_ptr<MeshModel>>();
        ASSERT_EQ(backFiles[k].size(), parts.size());
        for (std::size_t i = 0; i < parts.size(); ++i) {
            EXPECT_EQ(backFiles[k][i]->mesh().faces.size(), parts[i]->mesh().faces.size());
            EXPECT_EQ(backFiles[k][i]->textureIndices(), std::set<uint64_t>{0});
        }
    }

    // Every KML file and the description parse; the root region lies where the photos were taken.
    const std::vector<std::string> members = scene_mesh_test::zipMemberNames(archive);
    ASSERT_FALSE(members.empty());
    EXPECT_EQ(members.back(), "doc.kml");  // a KML file follows every file below it
    ZipReader zip;
    ASSERT_TRUE(zip.openArchive(archive));
    const bool haveXmllint = scene_mesh_test::runTool("xmllint --version") == 0;
    std::size_t descriptionFolders = 0;
    for (const std::string& name : members) {
        const bool kml = name.size() > 4 && name.compare(name.size() - 4, 4, ".kml") == 0;
        if (!kml && name != "tiles.xml")
            continue;
        SCOPED_TRACE(name);
        std::string text;
        ASSERT_FALSE(zip.open(name).fail());
        ASSERT_TRUE(zip.readString(text, zip.entrySize(name)));
        XMLDocument document;
        ASSERT_TRUE(document.parse(text));
        EXPECT_EQ(document.root->name, kml ? "kml" : "document");
        if (!kml)
            descriptionFolders = scene_mesh_test::countOf(text, "<folder>");
        if (name == "doc.kml") {
            double lon = 0, lat = 0;
            std::size_t placed = 0;
            for (const auto& camera : frame->cameras())
                if (camera->base()->reference.locationSet) {
                    lon += camera->base()->reference.location.x;
                    lat += camera->base()->reference.location.y;
                    ++placed;
                }
            ASSERT_GT(placed, 0u);
            lon /= double(placed);
            lat /= double(placed);
            // About 100 m: the model stands among the cameras.
            EXPECT_NEAR(0.5 * (firstNumber(text, "west") + firstNumber(text, "east")), lon, 1e-3);
            EXPECT_NEAR(0.5 * (firstNumber(text, "south") + firstNumber(text, "north")), lat, 1e-3);
        }
        if (haveXmllint) {
            const std::string copy = (folder / "lint.xml").string();
            std::ofstream(copy, std::ios::binary) << text;
            std::string messages;
            EXPECT_TRUE(scene_mesh_test::xmllintAccepts(copy, &messages)) << messages;
        }
    }
    EXPECT_EQ(descriptionFolders, tree.nodes.size());
    fs::remove_all(folder);
}

}  // namespace product_exchange_test
