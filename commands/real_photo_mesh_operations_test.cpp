// The monstree photos taken to a textured model, then inspected and repaired through the mesh
// operations with the dialogs' scripted answers: statistics with the topology fix, the UV analysis of
// every page, closing every hole, area and volume.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "commands/close_holes_preview.h"
#include "commands/command_kinds.h"
#include "commands/mesh_mapping.h"
#include "commands/mesh_operations_test_util.h"
#include "commands/mesh_statistics_ui.h"
#include "document/records/chunk_transform.h"
#include "document/records/frame_base.h"
#include "exports/real_photo_chain_test_util.h"
#include "processing/mesh/mesh_metrics.h"
#include "tasks/photo_matcher/monstree_test_chunk.h"

namespace real_photo_mesh_operations_test {

namespace fs = std::filesystem;

// Both calls take a copy of the counts, so the first map keeps its numbers after the fix changes
// the statistics object. The labels must match the lookups below letter for letter: operator[] on
// a missing key inserts 0, which would satisfy a check for zero.
std::map<QString, uint64_t> rows(const CmdMeshStatistics& s) {
    return {{"Total faces", s.totalFaces},         {"Out of range indices", s.outOfRangeIndices},
            {"Open edges", s.openEdges},           {"Multiple edges", s.multipleEdges},
            {"Flipped normals", s.flippedNormals}, {"Connected components", s.connectedComponents}};
}

TEST(RealPhotoMeshOperations, MonstreeModelInspectedRepairedClosedAndMeasured) {
    const std::vector<std::string> files = monstreePhotoPaths();
    if (files.empty())
        GTEST_SKIP() << "the 12 monstree photos were not found";
    std::shared_ptr<Chunk> chunk;
    // A fatal assertion inside the helper only returns from the helper; the wrapper ends the test
    // here instead of going on with a null chunk.
    ASSERT_NO_FATAL_FAILURE(export_real_photo::buildMonstreeChunk(
        files, export_real_photo::MonstreeStage::Textured, chunk, 1024));
    const std::shared_ptr<MeshModel> model = chunk->frame()->model();
    ASSERT_TRUE(model);
    ASSERT_GT(model->textureCount(), 0u);

    const fs::path folder = uniqueTestPath("mesh_operations");
    fs::remove_all(folder);
    fs::create_directories(folder);
    {
        // The settings and services live in an inner scope so that QSettings writes its file and
        // lets go of it before the folder is removed.
        QSettings settings(QString::fromStdString((folder / "settings.ini").string()), QSettings::IniFormat);
        HeadlessUiServices ui(settings);

        // Statistics, and the fix when the counting marked faces.
        std::map<QString, uint64_t> before, after;
        // The callback works on the dialog's own statistics object. When no face is marked there
        // is nothing to fix, and both maps hold the same counts.
        ui.meshStatisticsEdit = [&](UIMeshStatistics& statistics) {
            before = rows(statistics);
            if (statistics.hasMarkedFaces()) {
                testing::internal::CaptureStdout();
                statistics.fixTopology();
                testing::internal::GetCapturedStdout();
            }
            after = rows(statistics);
        };
        testing::internal::CaptureStdout();
        EXPECT_TRUE(UIMeshStatistics::showStatistics(ui, chunk));
        testing::internal::GetCapturedStdout();
        EXPECT_GT(before["Total faces"], 1000u);
        EXPECT_EQ(before["Out of range indices"], 0u);
        EXPECT_GE(before["Connected components"], 1u);
        // The recount is held against the mesh of the model fetched at the start, so the fix has
        // to work on that mesh and refresh the statistics too.
        EXPECT_EQ(after["Total faces"], model->mesh().faces.size());
        EXPECT_LE(after["Total faces"], before["Total faces"]);
        EXPECT_EQ(after["Multiple edges"], 0u);
        EXPECT_EQ(after["Flipped normals"], 0u);

        // Every page analysed; the texture covers part of its page, charts do not overlap much.
        ASSERT_TRUE(UIMeshMapping::isApplicable(chunk));
        size_t shownPages = 0;
        // The callback records only how many pages were shown; the ratios are checked on a second
        // mapping, run directly below.
        ui.meshMappingEdit = [&](const UIMeshMapping& shown) { shownPages = shown.colorImages.size(); };
        EXPECT_TRUE(UIMeshMapping::showMapping(ui, chunk));
        EXPECT_EQ(shownPages, model->textureCount());
        UIMeshMapping mapping;
        // A raw pointer is enough here because the shared pointer above outlives the mapping.
        mapping.model = model.get();
        ASSERT_TRUE(mapping.analyze(nullptr));
        ASSERT_EQ(mapping.fillRatios.size(), model->textureCount());
        for (size_t page = 0; page < mapping.fillRatios.size(); ++page) {
            SCOPED_TRACE(page);
            EXPECT_GT(mapping.fillRatios[page], 0.05);
            EXPECT_LE(mapping.fillRatios[page], 1.0);
            EXPECT_LT(mapping.overlapRatios[page], 0.2);
            // The smallest and largest scaling must bracket 1. Infinity would pass the lower bound
            // on the maximum, hence the separate finiteness check.
            EXPECT_LE(mapping.minScalings[page], 1.0);
            EXPECT_GE(mapping.maxScalings[page], 1.0);
            EXPECT_TRUE(std::isfinite(mapping.maxScalings[page]));
        }

        // Close every hole: the closed surface has no open edge left.
        const size_t facesBefore = model->mesh().faces.size();
        // The face count before closing is taken after the topology fix, which may have removed
        // faces. The level passed here, 100, must also turn up in the settings once the command
        // has run.
        ui.closeHolesEdit = [](CloseHolesPreview& preview) { preview.preview(100); };
        CommandCloseHoles closeHoles;
        closeHoles.setServices(ui);
        testing::internal::CaptureStdout();
        EXPECT_TRUE(closeHoles.execChunk(chunk));
        testing::internal::GetCapturedStdout();
        EXPECT_GT(model->mesh().faces.size(), facesBefore);
        EXPECT_EQ(settings.value("main/close_holes_level").toInt(), 100);
        CmdMeshStatistics closed;
        closed.setMesh(model.get());
        testing::internal::CaptureStdout();
        ASSERT_TRUE(closed.run(nullptr));
        testing::internal::GetCapturedStdout();
        // The baseline was counted before the topology fix, so the drop spans both the fix and the
        // closing.
        EXPECT_LT(closed.openEdges, before["Open edges"]);

        // Area and volume in the chunk's scaled units, printed and shown alike.
        if (!chunk->frameBase()->transform().scaleSet) {
            // The transform is copied, changed and handed back through the chunk; the measurement
            // is asked whether it applies only after the scale flag is set.
            ChunkTransform transform = chunk->frameBase()->transform();
            transform.scaleSet = true;
            chunk->setTransform(transform);
        }
        ASSERT_TRUE(CommandMeasureAreaVolume::isApplicable(chunk));
        // Neither start value can match a printed result, since the printed area must be positive
        // and the volume at least zero. A callback that never ran therefore fails the comparisons
        // below.
        double area = -1, volume = -1;
        ui.meshMetricsEdit = [&](const CmdMeshMetrics& metrics) {
            area = metrics.area;
            volume = metrics.volume;
        };
        CommandMeasureAreaVolume measure;
        measure.setServices(ui);
        testing::internal::CaptureStdout();
        EXPECT_TRUE(measure.execChunk(chunk));
        const std::string printed = testing::internal::GetCapturedStdout();
        // Reading starts at the area label and takes word, number, word, number: "Area: 12.5
        // Volume: 3.25" gives 12.5 and 3.25. Any extra word between the first number and the
        // second label would leave the volume at 0. Without the area label, substr throws and the
        // test fails.
        std::istringstream lines(printed.substr(printed.find("Area: ")));
        std::string label;
        double printedArea = 0, printedVolume = 0;
        lines >> label >> printedArea >> label >> printedVolume;
        EXPECT_GT(printedArea, 0);
        EXPECT_GE(printedVolume, 0);
        // Printed with six significant digits.
        EXPECT_NEAR(area, printedArea, 1e-5 * printedArea);
        // Rounding to six digits shifts a value by at most 5e-6 of its size, within the 1e-5
        // allowed: 123.4567 prints as 123.457, off by 0.0003 against a tolerance of about 0.0012.
        // The floor keeps the tolerance above zero when the printed volume is 0.
        EXPECT_NEAR(volume, printedVolume, 1e-5 * std::max(printedVolume, 1e-12));
        EXPECT_TRUE(ui.messages.empty());
    }
    fs::remove_all(folder);
}

}  // namespace real_photo_mesh_operations_test
