// The monstree photos taken to a textured model and a dense cloud, then exported through the
// model and point export commands on the headless services in every format they offer, each file
// read back by our readers, by the assimp tool or by its signature where neither reads it.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>

#include <gtest/gtest.h>
#include <QSettings>

#include "commands/command_export_model.h"
#include "commands/command_export_points.h"
#include "commands/command_kinds.h"
#include "commands/headless_ui_services.h"
#include "crs/coordinate_system.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/georeference_test_util.h"
#include "document/products/dense_cloud.h"
#include "document/products/mesh_model.h"
#include "document/records/chunk_transform.h"
#include "document/temp_folder_test_util.h"
#include "document/tie_points/viewpoint.h"
#include "exports/real_photo_chain_test_util.h"
#include "formats/format_factories.h"
#include "formats/mesh/scene_mesh_test_models.h"
#include "tasks/photo_matcher/monstree_test_chunk.h"

namespace real_photo_export_commands_test {

namespace fs = std::filesystem;

// The extension of a filter "Name (*.ext)", with its dot.
std::string filterExtension(const char* filter) {
    const std::string text = filter;
    const std::size_t star = text.find("(*");
    return text.substr(star + 2, text.size() - star - 3);
}

std::string head(const fs::path& file, std::size_t n) {
    std::ifstream in(file, std::ios::binary);
    std::string bytes(n, '\0');
    in.read(&bytes[0], std::streamsize(n));
    bytes.resize(std::size_t(in.gcount()));
    return bytes;
}

// The number of points each format states or holds: OBJ vertex lines, XYZ lines, the PLY header's
// vertex count, the LAS header's point count; nullopt for the others.
std::optional<std::uint64_t> statedPointCount(int code, const fs::path& file) {
    if (code == 1 || code == 4) {
        std::ifstream in(file);
        std::uint64_t lines = 0;
        for (std::string line; std::getline(in, line);)
            lines += code == 1 ? line.rfind("v ", 0) == 0 : !line.empty();
        return lines;
    }
    if (code == 2) {
        std::ifstream in(file, std::ios::binary);
        for (std::string line; std::getline(in, line) && line != "end_header";)
            if (line.rfind("element vertex ", 0) == 0)
                return std::stoull(line.substr(15));
        return std::nullopt;
    }
    if (code == 5) {
        const std::string bytes = head(file, 111);
        if (bytes.size() < 111)
            return std::nullopt;
        std::uint32_t count = 0;
        for (int i = 3; i >= 0; --i)
            count = count << 8 | std::uint8_t(bytes[std::size_t(107 + i)]);
        return count;
    }
    return std::nullopt;
}

// A complete transform putting the chunk's origin on the globe, which KMZ needs.
void georeference(const std::shared_ptr<Chunk>& chunk) {
    placeOnGlobe(*chunk, 8.5, 47.4, 400);
}

TEST(RealPhotoExportCommands, MonstreeModelAndCloudsInEveryOfferedFormat) {
    const std::vector<std::string> files = monstreePhotoPaths();
    if (files.empty())
        GTEST_SKIP() << "the 12 monstree photos were not found";
    std::shared_ptr<Chunk> chunk;
    ASSERT_NO_FATAL_FAILURE(export_real_photo::buildMonstreeChunk(
        files, export_real_photo::MonstreeStage::Textured, chunk, 1024));
    const std::shared_ptr<MeshModel> model = chunk->frame()->model();
    const std::shared_ptr<DenseCloud> dense = chunk->frame()->denseCloud();
    ASSERT_TRUE(model && dense);
    ASSERT_GT(model->textureCount(), 0u);

    const fs::path folder = uniqueTestPath("export_commands");
    fs::remove_all(folder);
    fs::create_directories(folder);
    QSettings settings(QString::fromStdString((folder / "settings.ini").string()), QSettings::IniFormat);
    // The photos' positions place the chunk on the globe; KMZ needs it.
    if (!chunk->hasFullReference() || !chunk->crs().isValid() || chunk->crs().isLocal())
        georeference(chunk);
    HeadlessUiServices ui(settings);
    // A model view framing the model, as the main window hands it over: built in internal
    // coordinates, then moved into the world as the views keep it.
    const box3f box = meshBoundingBox(model->mesh().vertices);
    Viewpoint view;
    view.coo =
        vector3d((box.min.x + box.max.x) / 2, (box.min.y + box.max.y) / 2, (box.min.z + box.max.z) / 2);
    view.mag = double(box.max.y - box.min.y) / view.height * 2;
    transformCameraPose(view, invertMatrix4x4(chunk->frameBase()->transform().matrix()));
    ui.modelView = view;

    for (const model_export::MeshFormat& format : model_export::offeredFormats()) {
        SCOPED_TRACE(format.filter);
        ui.messages.clear();
        const fs::path file =
            folder / ("model" + std::to_string(format.code) + filterExtension(format.filter));
        ui.fileAnswers = {{QString::fromStdString(file.string())}};
        ui.filterAnswers = {format.filter};
        CommandExportModel command;
        command.setServices(ui);
        testing::internal::CaptureStdout();
        const bool ok = command.execChunk(chunk);
        const std::string log = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(ok) << log;
        EXPECT_TRUE(ui.messages.empty());
        ASSERT_TRUE(fs::exists(file));
        std::unique_ptr<MeshReader> reader = createMeshReader(format.code);
        if (reader) {
            const std::shared_ptr<MeshModel> back = MeshModel::create();
            testing::internal::CaptureStdout();
            const bool read = reader->readFile(*back, file.string(), nullptr);
            testing::internal::GetCapturedStdout();
            ASSERT_TRUE(read);
            EXPECT_EQ(back->mesh().faces.size(), model->mesh().faces.size());
        } else if (format.code == 13) {
            std::string summary;
            EXPECT_TRUE(scene_mesh_test::assimpImports(file.string(), &summary)) << summary;
        } else {
            const std::map<int, std::string> signatures = {{3, "#VRML V2.0"}, {7, "%PDF-"}, {10, "PK"}};
            const std::string& signature = signatures.at(format.code);
            EXPECT_EQ(head(file, signature.size()), signature);
        }
    }

    // Every format that states its points writes the same set: the live points in the region. A
    // read-back cloud may hold fewer: binary PLY keeps single precision, in which neighbouring
    // points of geographic output share a position, and the reader keeps one point per cell.
    std::map<int, std::uint64_t> counts;
    for (const points_export::PointFormat& format : points_export::offeredFormats(true)) {
        SCOPED_TRACE(format.filter);
        ui.messages.clear();
        const fs::path file =
            folder / ("cloud" + std::to_string(format.code) + filterExtension(format.filter));
        ui.fileAnswers = {{QString::fromStdString(file.string())}};
        ui.filterAnswers = {format.filter};
        CommandExportPoints command;
        command.setServices(ui);
        testing::internal::CaptureStdout();
        const bool ok = command.execChunk(chunk);
        const std::string log = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(ok) << log;
        EXPECT_TRUE(command.task_.dense_points);
        EXPECT_TRUE(ui.messages.empty());
        ASSERT_TRUE(fs::exists(file));
        if (const std::optional<std::uint64_t> count = statedPointCount(format.code, file))
            counts[format.code] = *count;
        std::unique_ptr<PointsReader> reader;
        if (format.code == 2)
            reader = std::make_unique<PointsReaderPLY>();
        else if (format.code == 10)
            reader = std::make_unique<PointsReaderOC3>();
        if (reader) {
            const std::shared_ptr<DenseCloud> back = DenseCloud::create();
            ASSERT_TRUE(reader->readFile(*back, file.string(), nullptr));
            EXPECT_GT(back->pointCount(), 1000u);
            if (format.code == 2) {
                EXPECT_LE(back->pointCount(), dense->pointCount());
            }
        } else {
            const std::map<int, std::string> signatures = {
                {1, "v "}, {4, ""}, {5, "LASF"}, {7, "U3D"}, {8, "%PDF-"}, {9, "ASTM-E57"}, {11, "PK"}};
            const std::string& signature = signatures.at(format.code);
            if (format.code == 11) {
                const std::vector<std::string> members = scene_mesh_test::zipMemberNames(file.string());
                EXPECT_NE(std::find(members.begin(), members.end(), "cloud.js"), members.end());
                // The point data beside the description.
                EXPECT_NE(std::find(members.begin(), members.end(), "data/r.bin"), members.end());
            } else {
                EXPECT_GT(fs::file_size(file), 1000u);
            }
            if (!signature.empty()) {
                EXPECT_EQ(head(file, signature.size()), signature);
            }
            if (format.code == 4) {
                std::ifstream in(file);
                std::uint64_t lines = 0;
                for (std::string line; std::getline(in, line);)
                    lines += !line.empty();
                EXPECT_GT(lines, 1000u);
            }
        }
    }
    // The live points inside the chunk's region, counted here from the cloud itself.
    const Region& region = chunk->frameBase()->region();
    std::uint64_t inRegion = 0;
    for (DenseCloudIterator it = dense->beginNodes(-1); it.valid(); it.nextAtLevel(-1))
        for (std::uint64_t j = 0; j < it.pointCount(); ++j)
            if (!it.points()[j].removed() && (region.isNull() || region.contains(transformPointProjective(
                                                                     dense->transform(), it.point(j)))))
                ++inRegion;
    ASSERT_EQ(counts.size(), 4u);
    for (const auto& [code, count] : counts) {
        EXPECT_EQ(count, inRegion) << "format " << code;
    }
    fs::remove_all(folder);
}

}  // namespace real_photo_export_commands_test
