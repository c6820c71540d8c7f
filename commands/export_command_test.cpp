#include "commands/export_command.h"

#include <functional>
#include <new>

#include <gtest/gtest.h>
#include <QSettings>
#include <QTemporaryDir>

#include "commands/command_kinds.h"
#include "commands/command_types.h"
#include "commands/headless_ui_services.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/products/mesh_model.h"
#include "document/workspace.h"
#include "foundation/progress.h"

namespace export_command_test {

// Stands in for an export of a given type whose run does what the case asks.
class ScriptedRun : public AbstractCommand {
public:
    CommandType type() const override { return CommandType(type_); }
    int scope() const override { return ChunkScope; }
    bool processChunk(const std::shared_ptr<Chunk>&, ProgressCallback*) override {
        ++runs;
        return run();
    }
    int type_ = 0;
    std::function<bool()> run;
    int runs = 0;
};

class ExportCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        settings = std::make_unique<QSettings>(dir.filePath("settings.ini"), QSettings::IniFormat);
        ui = std::make_unique<HeadlessUiServices>(*settings);
        workspace = Workspace::create();
        chunk = workspace->createChunk();
    }

    QTemporaryDir dir;
    std::unique_ptr<QSettings> settings;
    std::unique_ptr<HeadlessUiServices> ui;
    std::shared_ptr<Workspace> workspace;
    std::shared_ptr<Chunk> chunk;
};

TEST_F(ExportCommandTest, FailureTableOfTheRunWrapper) {
    struct Row {
        int type;
        const char* text;
        bool checksPhotos;
    };
    const std::vector<Row> rows = {
        {14, "Can't export cameras", false},   {15, "Can't export DEM", false},
        {16, "Can't export DEM", false},       {17, "Can't export depth", false},
        {19, "Can't export masks", false},     {20, "Can't export matches", false},
        {21, "Can't export model", false},     {22, "Can't export model", true},
        {23, "Can't export orthophoto", true}, {24, "Can't export orthophoto", true},
        {25, "Can't export panorama", false},  {26, "Can't export point cloud", false},
        {27, "Can't generate report", false},  {28, "Can't export texture", false},
        {40, "Can't save file", false},        {44, "Can't undistort photos", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.type);
        ASSERT_TRUE(commandTypeRow(row.type));
        EXPECT_EQ(QString(commandTypeRow(row.type)->failure), QString(row.text));
        EXPECT_EQ(commandTypeRow(row.type)->checksPhotos, row.checksPhotos);

        // The command the batch editor builds for the id fails on an empty chunk (an empty path,
        // nothing to export; the panorama and undistort runs over frames succeed on no station and
        // no photo, so those fail for want of a chunk): exactly one box with its row's text.
        ui->messages.clear();
        const std::shared_ptr<AbstractCommand> command = createCommand(CommandType(row.type), *ui);
        ASSERT_TRUE(command);
        // Commands whose configuration stops silently on such a chunk (the model, point, depth,
        // raster, camera, matches, report, texture, tile, panorama and undistort exports) have their
        // wrapped run called as the chunk entry would call it after its configuration; the texture,
        // panorama and undistort exports, which skip frames without their inputs, fail for want of
        // a chunk.
        const bool silent = row.type == 14 || row.type == 15 || row.type == 16 || row.type == 17 ||
                            row.type == 20 || row.type == 21 || row.type == 22 || row.type == 23 ||
                            row.type == 24 || row.type == 25 || row.type == 26 || row.type == 27 ||
                            row.type == 28 || row.type == 44;
        const std::shared_ptr<Chunk> target =
            row.type == 25 || row.type == 28 || row.type == 44 ? nullptr : chunk;
        const bool ok = command->scope() == DocumentScope ? command->execDocument(workspace)
                        : silent ? ui->runGuarded([&] { return command->runChunkWithProgress(target); })
                                 : command->execChunk(chunk);
        EXPECT_FALSE(ok);
        if (row.type == 19) {
            // The mask export refuses a chunk without cameras before any dialog, silently; a run
            // over no camera has nothing to fail on.
            EXPECT_TRUE(ui->messages.empty());
            EXPECT_TRUE(ui->dialogsShown.empty());
        } else {
            ASSERT_EQ(ui->messages.size(), 1u);
            EXPECT_EQ(ui->messages[0].kind, HeadlessUiServices::MessageKind::Warning);
            // The failure, after the reason the run printed when it printed one.
            const std::string text = ui->messages[0].text.toStdString();
            const std::string failure = row.text;
            ASSERT_GE(text.size(), failure.size());
            EXPECT_EQ(text.substr(text.size() - failure.size()), failure);
            EXPECT_TRUE(text.size() == failure.size() || text[text.size() - failure.size() - 1] == '\n')
                << text;
        }
        if (row.type == 40)
            continue;

        ExportCommand<ScriptedRun> scripted;
        scripted.setServices(*ui);
        scripted.type_ = row.type;
        // Success says nothing.
        ui->messages.clear();
        scripted.run = [] { return true; };
        EXPECT_TRUE(scripted.execChunk(chunk));
        EXPECT_TRUE(ui->messages.empty());
        // A raised error shows only the guarded entry's text.
        scripted.run = []() -> bool { throw std::bad_alloc(); };
        EXPECT_FALSE(scripted.execChunk(chunk));
        ASSERT_EQ(ui->messages.size(), 1u);
        EXPECT_EQ(ui->messages[0].text, QString("Not enough memory"));
        // A declined photo check runs nothing and says nothing; the others never ask.
        ui->messages.clear();
        scripted.runs = 0;
        scripted.run = [] { return false; };
        ui->imageCheckAnswers = {false};
        EXPECT_FALSE(scripted.execChunk(chunk));
        EXPECT_EQ(scripted.runs, row.checksPhotos ? 0 : 1);
        EXPECT_EQ(ui->messages.size(), row.checksPhotos ? 0u : 1u);
        EXPECT_EQ(ui->imageCheckAnswers.empty(), row.checksPhotos);
        ui->imageCheckAnswers.clear();
    }
    // A command outside the table is not wrapped: no text of its own.
    EXPECT_EQ(commandTypeRow(CommandType::BuildDenseCloud).failure, nullptr);
    EXPECT_EQ(commandTypeRow(CommandType::LoadProject).failure, nullptr);
}

TEST_F(ExportCommandTest, FilterDecidesTheFormatAndTheBatchTheLowerCasedExtension) {
    const std::vector<export_command::OutputFormat> formats = {
        {"Camera XML (*.xml)", ".xml", 0}, {"CHAN (*.chan)", ".chan", 1}, {"Bundler (*.out)", ".out", 2}};
    struct Case {
        const char* selectedFilter;
        const char* path;
        int previous;
        int fromFilter;
        int fromPath;
    };
    const std::vector<Case> cases = {
        {"CHAN (*.chan)", "/out/cams.XML", 5, 1, 0},
        {"Bundler (*.out)", "/out/cams.Out", 0, 2, 2},
        {"Text (*.txt)", "/out/cams.txt", 1, 1, 1},
        {"", "/out/cams", 2, 2, 2},
        {"Camera XML (*.xml)", "/out/cams.chan.xml", 1, 0, 0},
        {"chan (*.chan)", "/out.chan/cams", 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(export_command::formatFromFilter(formats, c.selectedFilter, c.previous), c.fromFilter);
        EXPECT_EQ(export_command::formatFromPath(formats, c.path, c.previous), c.fromPath);
    }
    EXPECT_EQ(export_command::filterOfFormat(formats, 2), QString("Bundler (*.out)"));
    EXPECT_TRUE(export_command::filterOfFormat(formats, 9).isEmpty());

    // The dialog's answer: an extension naming another format decides; one the selected filter
    // shares with another (two flavours of one extension) keeps the filter's.
    const std::vector<export_command::OutputFormat> flavours = {
        {"OBJ (*.obj)", ".obj", 1}, {"DXF Polyline (*.dxf)", ".dxf", 8}, {"DXF 3DFace (*.dxf)", ".dxf", 13}};
    const struct {
        const char *selectedFilter, *path;
        int chosen;
    } answers[] = {{"OBJ (*.obj)", "/out/m.DXF", 8},
                   {"DXF 3DFace (*.dxf)", "/out/m.dxf", 13},
                   {"DXF 3DFace (*.dxf)", "/out/m.obj", 1},
                   {"DXF Polyline (*.dxf)", "/out/m.txt", 8},
                   {"OBJ (*.obj)", "/out/m", 1},
                   {"", "/out/m.tmp", 4}};
    for (const auto& a : answers)
        EXPECT_EQ(export_command::formatOfChoice(flavours, a.path, a.selectedFilter, 4), a.chosen) << a.path;

    // Availability: a default task's chunk test, and the depth export's own rule.
    const std::shared_ptr<Chunk> withCamera = workspace->createChunk();
    withCamera->addCamera();
    const std::shared_ptr<Chunk> withModel = workspace->createChunk();
    withModel->frame()->setModel(MeshModel::create());
    const std::shared_ptr<Chunk> withBoth = workspace->createChunk();
    withBoth->addCamera();
    withBoth->frame()->setModel(MeshModel::create());
    struct Availability {
        const char* name;
        std::function<bool(const std::shared_ptr<Chunk>&)> test;
        std::vector<bool> expected;  // none, empty, camera, model, both
    };
    const std::vector<Availability> availability = {
        {"model", export_command::taskApplies<TaskExportModel>, {false, false, false, true, true}},
        {"orthophoto", export_command::taskApplies<TaskExportOrthophoto>, {false, false, false, true, true}},
        {"undistort", export_command::taskApplies<TaskUndistortPhotos>, {false, false, true, false, true}},
        {"depth", CommandExportDepth::isApplicable, {false, false, false, false, true}},
    };
    const std::vector<std::shared_ptr<Chunk>> chunks = {nullptr, chunk, withCamera, withModel, withBoth};
    for (const Availability& a : availability) {
        for (std::size_t i = 0; i < chunks.size(); ++i) {
            SCOPED_TRACE(testing::Message() << a.name << " chunk " << i);
            EXPECT_EQ(a.test(chunks[i]), a.expected[i]);
        }
    }
}

TEST_F(ExportCommandTest, OutputFileRemembersTheExportFolderOnlyWhenChosen) {
    settings->setValue("folders/export", "/before");
    QString selected = "CHAN (*.chan)";
    ui->fileAnswers = {QStringList()};
    EXPECT_TRUE(
        export_command::chooseOutputFile(*ui, {"Camera XML (*.xml)", "CHAN (*.chan)"}, &selected).empty());
    EXPECT_EQ(settings->value("folders/export").toString(), QString("/before"));
    ASSERT_EQ(ui->fileDialogsShown.size(), 1u);
    EXPECT_TRUE(ui->fileDialogsShown[0].caption.isEmpty());
    EXPECT_EQ(ui->fileDialogsShown[0].folderKey, QString("export"));
    EXPECT_EQ(ui->fileDialogsShown[0].filter, QString("Camera XML (*.xml);;CHAN (*.chan)"));
    EXPECT_EQ(ui->fileDialogsShown[0].selectedFilter, QString("CHAN (*.chan)"));

    const QString chosen = dir.filePath("sub/cams.xml");
    ui->fileAnswers = {{chosen}};
    ui->filterAnswers = {"Camera XML (*.xml)"};
    EXPECT_EQ(export_command::chooseOutputFile(*ui, {"Camera XML (*.xml)"}, &selected), chosen.toStdString());
    EXPECT_EQ(selected, QString("Camera XML (*.xml)"));
    EXPECT_EQ(settings->value("folders/export").toString(), dir.filePath("sub"));
}

// The names' rule is the export tasks' own: a hidden name has no extension, so it is written as
// given and a batch gives it the format's; a hidden name with an extension is read by it.
TEST_F(ExportCommandTest, NamesWithoutExtensionAreReadAsTheTasksReadThem) {
    const std::vector<export_command::OutputFormat> formats = {
        {"Wavefront OBJ (*.obj)", ".obj", 1}, {"XYZ (*.txt)", ".txt", 4}, {"XYZ (*.xyz)", ".xyz", 4}};
    struct Case {
        const char* path;
        int format;
        const char* batchPath;  // withFormatExtension
        std::string refusal;
    } const cases[] = {
        {"/o/out", 1, "/o/out.obj", ""},
        {"/o/.out", 1, "/o/.out.obj", ""},
        {"/o/.obj", 1, "/o/.obj.obj", ""},
        {"/o/.out.obj", 1, "/o/.out.obj", ""},
        {"/o/.obj.obj", 1, "/o/.obj.obj", ""},
        {"/o/.out.ply", 1, "/o/.out.ply",
         "can't export .out.ply: the name's extension is not the export format's; give the name the "
         "extension .obj"},
        {"/o/p.xyz", 4, "/o/p.xyz", ""},
        {"/o/p.dat", 4, "/o/p.dat",
         "can't export p.dat: the name's extension is not the export format's; give the name the extension "
         ".txt or .xyz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(export_command::withFormatExtension(c.path, formats, c.format), c.batchPath);
        EXPECT_EQ(export_command::extensionRefusal(c.path, formats, c.format), c.refusal);
    }
}

}  // namespace export_command_test
