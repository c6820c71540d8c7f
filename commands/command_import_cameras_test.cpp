// The import cameras commands: the format taken from the filter and stored, the distortion grids,
// the batch job's parameters and records, and a bad file that leaves the chunk as it was.
#include "commands/command_import_cameras.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QSettings>

#include "commands/command_services_test_util.h"
#include "commands/export_commands_test_fixture.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/products/dense_cloud.h"
#include "document/products/mesh_model.h"
#include "document/records/camera.h"
#include "document/records/sensor.h"
#include "exports/export_tasks.h"

namespace command_import_cameras_test {

// Fixture for the import tests. It fills the chunk with what an import can take away, namely
// camera orientations, a model and a dense cloud, so a test can tell a refused import from an
// applied one by looking at the chunk alone.
class ImportCamerasCommandTest : public export_commands_test::ExportCommandsFixture {
protected:
    // Two aligned cameras with a sensor of 40 x 30 pixels, a model and a dense cloud.
    void addAlignedCameras() {
        auto sensor = chunk->addSensorWithKey(0);
        sensor->setResolution(40, 30);
        for (int key = 0; key < 2; ++key) {
            auto base = chunk->addCameraWithKey(key);
            base->setSensor(sensor);
            base->setLabel("cam" + std::to_string(key));
            // Only the diagonal and one translation element are written; the other elements stay
            // as the matrix's default constructor leaves them. The diagonal runs to index 3, so
            // the bottom-right element of the homogeneous matrix is 1 as well.
            matrix4d T;
            for (int i = 0; i < 4; ++i)
                T(i, i) = 1;
            // Camera 0 stands at x = 10 and camera 1 at x = 20, so the two orientations differ.
            T(0, 3) = 10.0 * (key + 1);
            base->setTransform(T);
        }
        addModels();
        chunk->frame()->setDenseCloud(DenseCloud::create());
    }
    // Writes the text into the fixture's directory and returns the full path. Binary mode keeps
    // the bytes as given, and the temporary stream closes at the end of its statement, so the file
    // is complete before a command opens it.
    std::string write(const std::string& name, const std::string& text) const {
        const std::string file = dir.filePath(QString::fromStdString(name)).toStdString();
        std::ofstream(file, std::ios::binary) << text;
        return file;
    }
    // Checks the three things addAlignedCameras() set up. The checks are EXPECTs, so one call
    // reports everything that was lost, and a camera that lost its orientation is named by its
    // label.
    void expectUntouched() const {
        for (const auto& base : chunk->cameras())
            EXPECT_TRUE(base->aligned()) << base->label();
        EXPECT_TRUE(chunk->frame()->model());
        EXPECT_TRUE(chunk->frame()->denseCloud());
    }
};

// Runs configureChunk() only, with queued answers standing in for the user; no file is read, which
// is why names such as "a.out" need not exist.
TEST_F(ImportCamerasCommandTest, FilterDecidesTheFormatAndIsStored) {
    addAlignedCameras();
    struct Row {
        int stored;
        const char* preselected;
        const char* chosenFilter;
        const char* file;
        int format;
    };
    // The extension plays no part: a ".xml" file under the BINGO filter is read as BINGO.
    for (const Row& row :
         std::vector<Row>{{2, "Bundler (*.out)", "Lumakorde XML (*.xml)", "a.out", 0},
                          {3, "VisionMap Detailed Report (*.txt)", "BINGO (*.dat)", "a.xml", 1},
                          {7, "Lumakorde XML (*.xml)", "Bundler (*.out)", "a.txt", 2}}) {
        SCOPED_TRACE(row.stored);
        // The stored number is a position in the filter list: 2 preselects Bundler and 3
        // VisionMap. With four filters the valid positions are 0 to 3, so the stored 7 covers the
        // fallback to the first filter.
        settings->setValue("main/format_import_cameras", row.stored);
        // The same ui serves every row, so the record is cleared to make index 0 this row's first
        // dialog.
        ui->fileDialogsShown.clear();
        // One answer is queued per row. In the BINGO row the second dialog, for the grids,
        // therefore finds none and counts as cancelled.
        ui->fileAnswers = {{row.file}};
        ui->filterAnswers = {row.chosenFilter};
        CommandImportCameras command;
        command.setServices(*ui);
        ASSERT_TRUE(command.configureChunk(chunk));
        ASSERT_FALSE(ui->fileDialogsShown.empty());
        EXPECT_EQ(ui->fileDialogsShown[0].selectedFilter, QString(row.preselected));
        EXPECT_EQ(ui->fileDialogsShown[0].filter,
                  "Lumakorde XML (*.xml);;BINGO (*.dat);;Bundler (*.out);;VisionMap Detailed Report (*.txt)");
        EXPECT_EQ(command.task_.format, row.format);
        EXPECT_EQ(command.task_.path, row.file);
        // The chosen filter's position replaces the stored one, so in the first row the setting
        // goes from 2 to 0.
        EXPECT_EQ(settings->value("main/format_import_cameras").toInt(), row.format);
        // Only BINGO asks for the grids; cancelled, the list stays empty and the import goes on.
        ASSERT_EQ(ui->fileDialogsShown.size(), row.format == 1 ? 2u : 1u);
        EXPECT_TRUE(command.task_.distortion_grids.empty());
        if (row.format == 1) {
            EXPECT_EQ(ui->fileDialogsShown[1].caption, "Open Distortion Grids");
            EXPECT_EQ(ui->fileDialogsShown[1].filter, "Z/I Deformation Grid (*.dat)");
        }
    }

    // Grids chosen are appended; a cancelled file dialog stops quietly, the setting unchanged.
    ui->fileAnswers = {{"cams.dat"}, {"g1.dat", "g2.dat"}};
    // The first answer above is for the cameras and the second for the grids, so this one command
    // uses up both.
    ui->filterAnswers = {"BINGO (*.dat)"};
    CommandImportCameras bingo;
    bingo.setServices(*ui);
    ASSERT_TRUE(bingo.configureChunk(chunk));
    EXPECT_EQ(bingo.task_.distortion_grids, (std::vector<std::string>{"g1.dat", "g2.dat"}));
    // No file answer is left, so this command's first dialog is cancelled. The setting must still
    // hold the 1 that the BINGO command stored.
    CommandImportCameras cancelled;
    cancelled.setServices(*ui);
    EXPECT_FALSE(cancelled.configureChunk(chunk));
    EXPECT_EQ(settings->value("main/format_import_cameras").toInt(), 1);
    EXPECT_TRUE(ui->messages.empty());

    // A chunk without cameras asks nothing.
    ui->fileDialogsShown.clear();
    // The chunk test has to come before the first dialog: configureChunk() returns false here and
    // the list of dialogs, just cleared, stays empty.
    const auto bare = workspace->createChunk();
    EXPECT_FALSE(CommandImportCameras::isApplicable(bare));
    EXPECT_FALSE(served(*ui, CommandImportCameras()).configureChunk(bare));
    EXPECT_FALSE(CommandBatchImportCameras::isApplicable(bare));
    EXPECT_TRUE(ui->fileDialogsShown.empty());
}

// Goes through both commands with one broken file, then through the batch job with a good one. The
// second half shows that the chunk survives the broken file because of the early stop, not because
// an import never drops anything.
TEST_F(ImportCamerasCommandTest, BadFileLeavesTheChunkAsItWas) {
    addAlignedCameras();
    // The start tag is never closed, so the text is not well-formed XML and fails while being
    // parsed.
    const std::string bad = write("bad.xml", "<document");
    // Interactive: the warning once, with the file, nothing of the chunk dropped.
    const std::string refused = "can't import cameras from " + bad + "\nCan't import cameras";
    ui->fileAnswers = {{QString::fromStdString(bad)}};
    CommandImportCameras interactive;
    interactive.setServices(*ui);
    // execChunk() takes the whole interactive path, from the file dialog to the failing run, so a
    // second warning from either stage would show in the message count.
    EXPECT_FALSE(interactive.execChunk(chunk));
    ASSERT_EQ(ui->messages.size(), 1u);
    EXPECT_EQ(ui->messages[0].text.toStdString(), refused);
    expectUntouched();

    // The batch job stops before matching, and before anything was cleared.
    CommandBatchImportCameras batch;
    batch.setServices(*ui);
    // The path is set on the task directly, since configureChunk() of the batch command never asks
    // for one.
    batch.importTask_.path = bad;
    // A null progress is passed on purpose: the job has to run without a callback too.
    EXPECT_FALSE(batch.processChunk(chunk, nullptr));
    expectUntouched();
    // The box belongs to runChunkWithProgress(), so the job is run again through it. The
    // interactive warning is still in the list, hence back() for the newest message.
    EXPECT_FALSE(batch.runChunkWithProgress(chunk));
    EXPECT_EQ(ui->messages.back().text.toStdString(), refused);

    // A good file is applied: the import itself drops the model and the dense cloud.
    const std::string good = dir.filePath("cams.xml").toStdString();
    // The good file is exported from this same chunk, so it describes cameras the chunk has and
    // the import can align them again.
    TaskExportCameras exporter;
    exporter.path = good;
    ASSERT_TRUE(exporter.applyToChunk(chunk, nullptr));
    CommandBatchImportCameras applied;
    applied.setServices(*ui);
    applied.importTask_.path = good;
    // Keeps what the run prints out of the test's own output; the captured text is dropped.
    testing::internal::CaptureStdout();
    // False comes from the matching step, after the import has succeeded. Nothing is rolled back,
    // so the checks below see the imported state.
    EXPECT_FALSE(applied.processChunk(chunk, nullptr));  // no photos to match
    testing::internal::GetCapturedStdout();
    for (const auto& base : chunk->cameras())
        EXPECT_TRUE(base->aligned());
    EXPECT_FALSE(chunk->frame()->model());
    EXPECT_FALSE(chunk->frame()->denseCloud());
}

// Follows the batch command from its settings through the edited parameters to the records it
// sends. The steps build on each other: the values set in the form are the ones expected in the
// records.
TEST_F(ImportCamerasCommandTest, BatchFormAsksNothingAndSendsThreeRecordsInOrder) {
    addAlignedCameras();
    // With a second frame, the matching record can be seen to cover every frame and not just the
    // active one.
    chunk->addFrame();
    CommandBatchImportCameras command;
    command.setServices(*ui);
    EXPECT_FALSE(command.execChunk(chunk));
    EXPECT_TRUE(ui->fileDialogsShown.empty());
    EXPECT_TRUE(ui->dialogsShown.empty());
    EXPECT_TRUE(ui->messages.empty());
    EXPECT_EQ(command.task(), nullptr);

    // Only four matching values come from the settings; blob threshold goes back to 0.
    settings->setValue("main/match_trees", 3);
    settings->setValue("main/match_neighbours", 17);
    settings->setValue("main/match_select_neighbors", 5);
    settings->setValue("main/match_network_distribute", 1);
    // This value and the next are stored but must be ignored. The checks below expect downscale 1
    // and a key point limit of 40000, not 8 and 99.
    settings->setValue("main/match_downscale", 8);
    settings->setValue("main/match_point_limit", 99);
    // Set away from 0 first, so that the reset by loadSettings() can be seen.
    command.matchTask_.blob_threshold = 2;
    command.loadSettings(*settings);
    EXPECT_EQ(command.matchTask_.ntrees, 3);
    EXPECT_EQ(command.matchTask_.neighbour_checks, 17);
    EXPECT_EQ(command.matchTask_.select_neighbors, 5);
    EXPECT_TRUE(command.matchTask_.network_distribute);
    EXPECT_EQ(command.matchTask_.downscale, 1);
    EXPECT_EQ(command.matchTask_.keypoint_limit, 40000);
    EXPECT_EQ(command.matchTask_.blob_threshold, 0.0f);

    const QList<BatchParameter*> top = command.batchParameters();
    ASSERT_EQ(top.size(), 2);
    EXPECT_EQ(top[0]->displayText, "Path");
    EXPECT_TRUE(top[0]->isPath);
    EXPECT_EQ(top[0]->pathMode, 0);
    EXPECT_EQ(top[0]->fileFilter, "Lumakorde XML (*.xml)");
    EXPECT_EQ(top[1]->displayText, "Image Matching");
    QStringList children;
    for (const BatchParameter* child : top[1]->children)
        children << child->displayText;
    EXPECT_EQ(children, (QStringList{"Accuracy", "Preselect image pairs", "Key point limit",
                                     "Tie point limit", "Constrain features by mask"}));
    // The children are reached by position, which is safe to read only because their order was
    // checked just above.
    BatchParameter* accuracy = top[1]->children[0];
    EXPECT_EQ(accuracy->choiceTexts, (QStringList{"High", "Medium", "Low"}));
    // Index 2 is "Low" in the choice texts, and its value arrives in the task as downscale 4.
    accuracy->setValue(accuracy->choiceValues[2]);
    top[1]->children[1]->setValue(2);
    top[1]->children[2]->setValue(5000);
    top[1]->children[3]->setValue(700);
    top[1]->children[4]->setValue(false);
    top[0]->setValue(QString("D:/cams.xml"));
    // Set to the opposite of the form's value, so the later false can only come from
    // applyBatchParameters().
    command.matchTask_.filter_mask = true;
    command.applyBatchParameters();
    EXPECT_EQ(command.matchTask_.downscale, 4);
    EXPECT_EQ(command.matchTask_.select_pairs, 2);
    EXPECT_EQ(command.matchTask_.keypoint_limit, 5000);
    EXPECT_EQ(command.matchTask_.tiepoint_limit, 700);
    EXPECT_FALSE(command.matchTask_.filter_mask);
    EXPECT_EQ(command.importTask_.path, "D:/cams.xml");
    // Format 0 is the camera XML, matching the single filter the path parameter offers.
    EXPECT_EQ(command.importTask_.format, 0);

    std::vector<BatchTaskSpec> records;
    ASSERT_TRUE(command.createChunkJobs(records, {chunk}));
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].name, "ImportCameras");
    EXPECT_EQ(records[0].chunks, (std::set<std::int32_t>{chunk->key()}));
    EXPECT_EQ(records[0].params.at("path").toString(), "D:/cams.xml");
    EXPECT_EQ(records[1].name, "MatchPhotos");
    // The matching record names its target by frames, keyed by the chunk's key, and leaves the
    // chunk set empty; the records before and after it name the chunk itself.
    EXPECT_TRUE(records[1].chunks.empty());
    EXPECT_EQ(records[1].frames.at(chunk->key()), chunk->frameKeys());
    EXPECT_EQ(records[1].frames.at(chunk->key()).size(), 2u);
    EXPECT_EQ(records[1].params.at("downscale").toInt(), 4);
    EXPECT_EQ(records[2].name, "TriangulatePoints");
    EXPECT_EQ(records[2].chunks, (std::set<std::int32_t>{chunk->key()}));
}

}  // namespace command_import_cameras_test
