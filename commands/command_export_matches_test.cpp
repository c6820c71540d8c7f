// The match export command: the sensor check before any file is asked, the format from the file
// dialog, the parameters its dialog edits and the settings it keeps, the BINGO side files, and
// files of their own for every frame, locally and in the network records.
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "commands/command_kinds.h"
#include "commands/command_services_test_util.h"
#include "commands/export_scene_test_util.h"
#include "exports/cameras/match_test_scene.h"
#include "formats/mesh/scene_mesh_test_models.h"

namespace export_matches_command_test {

namespace fs = std::filesystem;

// These texts must equal the command's filter entries exactly, because the command finds the
// format by comparing the whole string.
const QString kBingo = "BINGO (*.dat)";
const QString kOrima = "ORIMA (*.txt)";
const QString kPatb = "PATB (*.ptb)";
const char* const kSensorWarning =
    "Pixel size and/or focal length are undefined for some cameras. Please enter correct values in the "
    "Camera Calibration dialog before export.";

// Drives the command through scripted answers: each test queues what the dialogs return, then
// looks at what the dialogs were shown, the messages, the settings and the files written.
class ExportMatchesCommandTest : public ExportSceneTest {
protected:
    // Answers the file dialog with the file and the filter, then the parameter dialog.
    bool configure(CommandExportMatches& command, const QString& filter, bool accept = true,
                   const std::string& file = "image.dat") {
        // The queues are replaced rather than extended, so an answer left unused by an earlier
        // call can't shift the ones meant for this call.
        ui->fileAnswers = {{QString::fromStdString(path(file))}};
        ui->filterAnswers = {filter};
        ui->dialogAnswers = {accept};
        // Cleared so that index 0 in the tests refers to the dialogs of the latest call.
        ui->dialogValues.clear();
        ui->fileDialogsShown.clear();
        return command.configureChunk(scene.chunk);
    }
    // Values are compared as text, which makes a stored "false" differ from a stored 0. That
    // difference is what shows whether a save has taken place.
    std::map<QString, QString> mainKeys() {
        settings->sync();
        std::map<QString, QString> keys;
        for (const QString& key : settings->allKeys())
            if (key.startsWith("main/"))
                keys[key] = settings->value(key).toString();
        return keys;
    }

    match_test_scene::Scene scene;
};

// Every row ends in a refused configuration, so the return value alone can't tell a failed sensor
// check from a cancelled file dialog. The number of file dialogs and of messages does: one and
// none when the check passes, none and one when it fails.
TEST_F(ExportMatchesCommandTest, CamerasWithoutSensorDataGetTheWarningInsteadOfTheFileDialog) {
    struct Case {
        const char* what;
        std::function<void(Sensor&)> spoil;
        bool passes;
    };
    const Case cases[] = {
        {"complete", [](Sensor&) {}, true},
        {"pixel width zero", [](Sensor& s) { s.pixelWidth = 0; }, false},
        {"pixel height zero", [](Sensor& s) { s.pixelHeight = 0; }, false},
        {"focal length zero", [](Sensor& s) { s.focalLength = 0; }, false},
        {"focal length NaN", [](Sensor& s) { s.focalLength = std::nan(""); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new scene per row keeps one row's spoiled sensor from reaching the next.
        match_test_scene::Scene fresh;
        c.spoil(*fresh.sensor);
        ui->messages.clear();
        ui->fileDialogsShown.clear();
        // The empty answer is a cancel, which ends the rows that get past the sensor check.
        ui->fileAnswers = {QStringList()};
        EXPECT_FALSE(served(*ui, CommandExportMatches()).configureChunk(fresh.chunk));
        EXPECT_EQ(ui->fileDialogsShown.size(), c.passes ? 1u : 0u);
        ASSERT_EQ(ui->messages.size(), c.passes ? 0u : 1u);
        if (!c.passes) {
            EXPECT_EQ(ui->messages[0].text, kSensorWarning);
        }
    }
    // A camera of the chunk without a sensor fails too, even with no projection in the frame.
    scene.chunk->addCamera();
    // The sensor of the scene is still complete here, so the warning can come only from the camera
    // added without one.
    ui->messages.clear();
    EXPECT_FALSE(served(*ui, CommandExportMatches()).configureChunk(scene.chunk));
    ASSERT_EQ(ui->messages.size(), 1u);
    EXPECT_EQ(ui->messages[0].text, kSensorWarning);
}

// Runs a chain of configurations over one settings store, where each step starts from what the
// previous one left. The order of the blocks therefore matters: the last format check relies on
// the value saved just before it.
TEST_F(ExportMatchesCommandTest, TheSevenKeysAreReadBeforeAndWrittenAfterTheDialog) {
    // The switches are stored in mixed forms, as "false", 1, "true" and 0, so that reading has to
    // cope with text and numbers alike.
    settings->setValue("main/matches_export_format", 2);
    settings->setValue("main/matches_export_precision", 5);
    settings->setValue("main/matches_export_points", "false");
    settings->setValue("main/matches_export_markers", 1);
    settings->setValue("main/matches_export_labels", "true");
    settings->setValue("main/bingo_export_geoin", 0);
    settings->setValue("main/bingo_export_gps", 1);
    const std::map<QString, QString> stored = mainKeys();

    // PATB preselected from the store; the user keeps it, then rejects the dialog: nothing stored.
    CommandExportMatches rejected;
    rejected.setServices(*ui);
    // The file dialog is accepted and the parameter dialog refused, which would reveal a save made
    // too early between the two.
    EXPECT_FALSE(configure(rejected, kPatb, false));
    EXPECT_EQ(ui->fileDialogsShown[0].folderKey, "export");
    EXPECT_EQ(ui->fileDialogsShown[0].filter, "BINGO (*.dat);;ORIMA (*.txt);;PATB (*.ptb)");
    EXPECT_EQ(ui->fileDialogsShown[0].selectedFilter, kPatb);
    ASSERT_EQ(ui->dialogValues.size(), 1u);
    const QVariantMap shown = ui->dialogValues[0];
    EXPECT_EQ(shown.value("precision").toString(), "5");
    EXPECT_FALSE(shown.value("export_points").toBool());
    EXPECT_TRUE(shown.value("export_markers").toBool());
    EXPECT_TRUE(shown.value("use_labels").toBool());
    EXPECT_FALSE(shown.value("bingo_export_geoin").toBool());
    EXPECT_TRUE(shown.value("bingo_export_gps").toBool());
    // The BINGO group is hidden because the format in use is PATB; the two switches above are
    // still passed with their stored values.
    EXPECT_FALSE(shown.value("bingo_visible").toBool());
    EXPECT_TRUE(shown.value("title").toString().endsWith(" - PATB"));
    // A save would have turned "false" into "0", so equal maps show that nothing was rewritten,
    // not merely that the values mean the same.
    EXPECT_EQ(mainKeys(), stored);

    // Switched to ORIMA in the file dialog and accepted with edits: the BINGO switches, hidden,
    // keep their values and are stored again; all seven written as integers.
    ui->dialogEdit = [](const QString&, QVariantMap& values) {
        values["precision"] = "7";
        values["export_points"] = true;
        values["use_labels"] = false;
    };
    CommandExportMatches accepted;
    accepted.setServices(*ui);
    // The store still says format 2, and the picked ORIMA entry replaces it with 1, its position
    // in the filter list.
    ASSERT_TRUE(configure(accepted, kOrima));
    EXPECT_EQ(accepted.task_.path, path("image.dat"));
    EXPECT_EQ(accepted.task_.format, 1);
    EXPECT_EQ(accepted.task_.precision, 7);
    // Precision, points and labels come from the edits, the format from the file dialog; markers
    // and the two BINGO switches pass through unchanged.
    EXPECT_EQ(mainKeys(), (std::map<QString, QString>{{"main/matches_export_format", "1"},
                                                      {"main/matches_export_precision", "7"},
                                                      {"main/matches_export_points", "1"},
                                                      {"main/matches_export_markers", "1"},
                                                      {"main/matches_export_labels", "0"},
                                                      {"main/bingo_export_geoin", "0"},
                                                      {"main/bingo_export_gps", "1"}}));
    // Removed so that the following configurations get the dialog's values back unedited.
    ui->dialogEdit = nullptr;

    // A stored format naming none preselects BINGO; the format then follows the entry picked, and
    // a filter matching none keeps it.
    settings->setValue("main/matches_export_format", 5);
    CommandExportMatches unknown;
    unknown.setServices(*ui);
    ASSERT_TRUE(configure(unknown, kBingo));
    EXPECT_EQ(ui->fileDialogsShown[0].selectedFilter, kBingo);
    EXPECT_EQ(unknown.task_.format, 0);
    EXPECT_TRUE(ui->dialogValues[0].value("bingo_visible").toBool());
    CommandExportMatches kept;
    kept.setServices(*ui);
    // The text matches no entry, so the loaded format stays. It is 0 because the configuration
    // above has just stored BINGO.
    ASSERT_TRUE(configure(kept, "All Files (*)"));
    EXPECT_EQ(kept.task_.format, 0);

    // A cancelled file dialog asks nothing more.
    ui->fileAnswers = {QStringList()};
    ui->dialogsShown.clear();
    // With the sensors complete and the file answer empty, the command stops between the two
    // dialogs.
    EXPECT_FALSE(served(*ui, CommandExportMatches()).configureChunk(scene.chunk));
    EXPECT_TRUE(ui->dialogsShown.empty());
}

TEST_F(ExportMatchesCommandTest, BingoSideFilesLandBesideTheMainFile) {
    CommandExportMatches command;
    command.setServices(*ui);
    // Only the GPS switch needs turning on; the other companion is written by default, as the file
    // list below confirms.
    ui->dialogEdit = [](const QString&, QVariantMap& values) { values["bingo_export_gps"] = true; };
    ASSERT_TRUE(configure(command, kBingo, true, "out.dat"));
    EXPECT_EQ(ui->dialogValues[0].value("bingo_path_geoin").toString(), "geoin.dat");
    EXPECT_EQ(ui->dialogValues[0].value("bingo_path_gps").toString(), "gps-imu.dat");
    ASSERT_TRUE(command.runChunkWithProgress(scene.chunk));
    // The companions have bare names in the task, yet they end up in the folder of the main file
    // and not in the working directory.
    EXPECT_EQ(written(), (std::vector<std::string>{"geoin.dat", "gps-imu.dat", "out.dat"}));
    EXPECT_NE(scene_mesh_test::readBytes(path("out.dat")).find("C000012"), std::string::npos);

    // A main file that cannot be written: the task's reason naming it, then the wrapper's message.
    command.task_.path = path("missing/out.dat");
    // The path is set on the configured task directly, so the run fails at the writing stage
    // without passing through the dialogs again.
    EXPECT_FALSE(command.runChunkWithProgress(scene.chunk));
    // One message in all: the successful run above reported nothing, and the failure joins its
    // reason and the general text in a single warning.
    ASSERT_EQ(ui->messages.size(), 1u);
    EXPECT_EQ(ui->messages[0].text.toStdString(), "can't create file: " + path("missing/out.dat") +
                                                      ": No such file or directory\nCan't export matches");
}

// Three frames, of which two have tie points, make the chunk's frame count exceed one, so the
// numbered names apply. The same configured command is then used for the local run and for the
// network records, which must name the same files.
TEST_F(ExportMatchesCommandTest, EveryFrameKeepsItsOwnFiles) {
    // A second frame whose cloud has one point on camera 13 at the image centre.
    const std::shared_ptr<Frame> second = scene.chunk->addFrame();
    const auto cloud = std::make_shared<PointCloud>();
    auto tracks = std::make_shared<PointCloud::Tracks>();
    // One track for the one point, whose last field is its track index 0.
    tracks->records().resize(1);
    cloud->setTracks(tracks);
    auto points = std::make_shared<PointCloud::Points>();
    points->records() = {{1, 2, 3, PointCloud::Valid, 0}};
    cloud->setPoints(points);
    auto projections = std::make_shared<PointCloud::Projections>();
    // The point is observed once, at pixel (2000, 1500); at the image centre both coordinates in
    // the expected file come out as 0.000.
    projections->records() = {{2000.0f, 1500.0f, 0}};
    cloud->setProjections(13, projections);
    second->setPointCloud(cloud);
    // A third frame without tie points has nothing to write.
    scene.chunk->addFrame();

    CommandExportMatches command;
    command.setServices(*ui);
    ASSERT_TRUE(configure(command, kBingo, true, "image.dat"));
    ASSERT_TRUE(command.runChunkWithProgress(scene.chunk));
    // No image3.dat appears, as the third frame is skipped. No GPS file appears either, since its
    // switch was left off.
    EXPECT_EQ(written(), (std::vector<std::string>{"geoin1.dat", "geoin2.dat", "image1.dat", "image2.dat"}));
    const std::string first = scene_mesh_test::readBytes(path("image1.dat"));
    const std::string last = scene_mesh_test::readBytes(path("image2.dat"));
    EXPECT_NE(first.find("C000012"), std::string::npos) << first;
    // The whole file is compared, line ends included, so any change in column widths or CRLF
    // handling shows up here.
    EXPECT_EQ(last,
              "            C000012            S000004\r\n"
              "        -99\r\n"
              "            C000013\r\n"
              "             10           0.000           0.000\r\n"
              "        -99\r\n");

    // The network records: one per frame with its numbered files.
    std::vector<BatchTaskSpec> records;
    ASSERT_TRUE(command.createChunkJobs(records, {scene.chunk}));
    // The frame without tie points gets no record, matching the local run.
    ASSERT_EQ(records.size(), 2u);
    const std::vector<std::shared_ptr<Frame>> frames = {scene.frame, second};
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const std::string n = std::to_string(i + 1);
        EXPECT_EQ(records[i].name, "ExportMatches");
        TaskExportMatches decoded;
        // Decoding into a fresh task shows that the numbered names survive the trip through the
        // parameters.
        decoded.decodeParams(records[i].params);
        EXPECT_EQ(decoded.path, path("image" + n + ".dat"));
        EXPECT_EQ(decoded.bingo_path_geoin, "geoin" + n + ".dat");
        // The GPS path is numbered although its switch is off: the numbering depends on the path
        // being set, not on the switch.
        EXPECT_EQ(decoded.bingo_path_gps, "gps-imu" + n + ".dat");
        // Each record names its single frame by keys, under the key of its chunk, and not by
        // position.
        EXPECT_EQ(records[i].frames,
                  (std::map<std::int32_t, std::set<std::int32_t>>{{scene.chunk->key(), {frames[i]->key()}}}));
    }
}

TEST_F(ExportMatchesCommandTest, OfferedOnlyWhenTheActiveFrameHasTiePoints) {
    EXPECT_TRUE(CommandExportMatches::isApplicable(scene.chunk));
    EXPECT_FALSE(CommandExportMatches::isApplicable(nullptr));
    scene.chunk->addFrame();
    // Position 1 is the new frame without a cloud. The first frame still has one, so this tells
    // the active frame's state from the chunk's.
    scene.chunk->setActiveFrame(1);
    EXPECT_FALSE(CommandExportMatches::isApplicable(scene.chunk));
    // The refusal comes before the sensor check and before the file dialog, hence neither a
    // message nor a dialog.
    EXPECT_FALSE(served(*ui, CommandExportMatches()).configureChunk(scene.chunk));
    EXPECT_TRUE(ui->fileDialogsShown.empty());
    EXPECT_TRUE(ui->messages.empty());
}

}  // namespace export_matches_command_test
