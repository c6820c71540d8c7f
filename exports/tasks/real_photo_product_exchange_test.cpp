// The monstree photos taken to a dense cloud and a textured model as the other real-photo tests
// do it, then the model, the dense cloud and the report exported by task name in every
// registered format, each file read back, and the model imported back by task name.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/products/dense_cloud.h"
#include "document/products/mesh_model.h"
#include "document/products/points_files.h"
#include "document/records/chunk_transform.h"
#include "exports/export_tasks.h"
#include "exports/real_photo_chain_test_util.h"
#include "formats/format_factories.h"
#include "formats/mesh/scene_mesh_test_models.h"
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
    ASSERT_NO_FATAL_FAILURE(export_real_photo::buildMonstreeChunk(
        files, export_real_photo::MonstreeStage::Textured, chunk, 2048));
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
    fs::remove_all(folder);
}

}  // namespace product_exchange_test
