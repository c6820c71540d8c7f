// The point export command: the formats it offers with and without a dense cloud, the options it
// reads and keeps, the OC3 path without a dialog, numbered files per frame locally and on the
// network, and the batch parameters with their refused block sizes.
#include "commands/command_export_points.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "commands/command_kinds.h"
#include "commands/command_services_test_util.h"
#include "commands/export_scene_test_util.h"

namespace export_points_command_test {

// Used both as expected text and as the chooser's answer, so both strings have to match the format
// table letter by letter.
const QString kObj = "Wavefront OBJ (*.obj)";
const QString kOc3 = "Lumakorde OC3 (*.oc3)";

class ExportPointsCommandTest : public ExportSceneTest {
protected:
    // Queues the chooser's file and filter answers, forgets what earlier runs showed, then
    // configures. dialogEdit and dialogAnswers are left alone, so a test sets those itself before
    // the call.
    bool configure(CommandExportPoints& command, const QString& filter,
                   const std::string& file = "cloud.ply") {
        ui->fileAnswers = {{QString::fromStdString(path(file))}};
        ui->filterAnswers = {filter};
        ui->dialogValues.clear();
        ui->dialogsShown.clear();
        return command.configureChunk(chunk);
    }
};

// Covers which filters are listed with and without a dense cloud, which one is preselected for a
// stored code, and what the octree stores without a dialog.
TEST_F(ExportPointsCommandTest, Oc3IsOfferedOnlyWithADenseCloudAndSkipsTheDialog) {
    const QString withoutOc3 =
        "Wavefront OBJ (*.obj);;Stanford PLY (*.ply);;XYZ Point Cloud (*.txt);;ASPRS LAS (*.las);;"
        "ASTM E57 (*.e57);;U3D (*.u3d);;Adobe PDF (*.pdf);;potree (*.zip)";
    struct Case {
        bool dense;
        int stored;
        const char* preselected;
    };
    // A stored 10 is preselected only with a dense cloud; 3 and 6 have no row in the format table
    // and fall back to OBJ; 9 needs no dense cloud.
    const std::vector<Case> cases = {
        {false, 10, "Wavefront OBJ (*.obj)"}, {true, 10, "Lumakorde OC3 (*.oc3)"},
        {true, 3, "Wavefront OBJ (*.obj)"},   {true, 6, "Wavefront OBJ (*.obj)"},
        {false, 9, "ASTM E57 (*.e57)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "dense " << c.dense << " stored " << c.stored);
        scene(1, false, c.dense);
        settings->setValue("main/format_points", c.stored);
        ui->fileDialogsShown.clear();
        CommandExportPoints command;
        command.setServices(*ui);
        // An empty answer cancels the chooser, so configureChunk returns false, yet the request
        // with its filters has been recorded by then.
        ui->fileAnswers = {QStringList()};
        EXPECT_FALSE(command.configureChunk(chunk));
        ASSERT_EQ(ui->fileDialogsShown.size(), 1u);
        EXPECT_EQ(ui->fileDialogsShown[0].filter, c.dense ? withoutOc3 + ";;" + kOc3 : withoutOc3);
        EXPECT_EQ(ui->fileDialogsShown[0].selectedFilter, QString(c.preselected));
        // The command sets this before the chooser opens, so it holds even for the cancelled run.
        EXPECT_EQ(command.task_.dense_points, c.dense);
    }

    // OC3: no dialog, normals and colours on and stored, the frame selection kept.
    scene(2, false, true);
    CommandExportPoints command;
    command.setServices(*ui);
    // Set beforehand, because the octree path has no dialog to replace the selection and must
    // leave it alone.
    command.frames = {1};
    // Stored as off, so the 1 expected later shows that the forced value was saved over it.
    settings->setValue("points/export_normals", 0);
    ASSERT_TRUE(configure(command, kOc3, "cloud.oc3"));
    EXPECT_TRUE(ui->dialogsShown.empty());
    EXPECT_EQ(command.task_.format, 10);
    EXPECT_TRUE(command.task_.export_normals && command.task_.export_colors && command.task_.dense_points);
    EXPECT_EQ(command.frames, (std::set<std::size_t>{1}));
    EXPECT_EQ(settings->value("points/export_normals").toInt(), 1);
    EXPECT_EQ(settings->value("points/export_colors").toInt(), 1);
    EXPECT_EQ(settings->value("main/format_points").toInt(), 10);
}

// Each command exercises one part of the options: OBJ the normals, PDF a fixed encoding with a
// comment, PLY the chosen classes, and the last one a rejected dialog.
TEST_F(ExportPointsCommandTest, OptionsAreReadAndKeptOnlyForWhatTheWriterHas) {
    scene(1, false, true);
    settings->setValue("points/export_colors", 1);
    settings->setValue("points/export_comment", 1);
    settings->setValue("points/export_normals", 0);
    // OBJ has normals but neither colours nor a comment: those are off and their keys untouched.
    CommandExportPoints obj;
    obj.setServices(*ui);
    ui->dialogEdit = [](const QString&, QVariantMap& values) { values["export_normals"] = true; };
    ASSERT_TRUE(configure(obj, kObj, "cloud.obj"));
    ASSERT_EQ(ui->dialogsShown, (std::vector<QString>{"ExportPointsDialog"}));
    // The recorded values date from before dialogEdit ran, which is why normals read false here
    // and true in the task below.
    const QVariantMap offered = ui->dialogValues.back();
    EXPECT_FALSE(offered.value("export_normals").toBool());
    EXPECT_FALSE(offered.value("colors_offered").toBool() || offered.value("comment_offered").toBool());
    EXPECT_FALSE(offered.value("binary").toBool());  // text only
    EXPECT_FALSE(obj.task_.export_colors || obj.task_.export_comment || obj.task_.binary);
    EXPECT_TRUE(obj.task_.export_normals);
    EXPECT_EQ(settings->value("points/export_normals").toInt(), 1);
    // Still 1 from the setup although the task has colors off: options the writer lacks are
    // neither read nor saved.
    EXPECT_EQ(settings->value("points/export_colors").toInt(), 1);
    EXPECT_EQ(settings->value("points/export_comment").toInt(), 1);
    EXPECT_FALSE(settings->contains("points/comment"));

    // PDF: binary only, with a comment whose text is stored once it is switched on.
    CommandExportPoints pdf;
    pdf.setServices(*ui);
    // The view is set only now, so the PDF task gets a field of view of 45 while the OBJ task,
    // configured earlier, keeps the default.
    Viewpoint view;
    view.fov = 45;
    ui->modelView = view;
    ui->dialogEdit = [](const QString&, QVariantMap& values) {
        values["binary"] = false;  // fixed: the edit is ignored
        values["comment"] = "site A";
        values["frames"] = QVariantList{0};
    };
    ASSERT_TRUE(configure(pdf, "Adobe PDF (*.pdf)", "cloud.pdf"));
    // No comment text is stored yet, so the dialog starts from the default one.
    EXPECT_EQ(ui->dialogValues.back().value("comment").toString(),
              QString("Generated with Velmoro Lumakorde"));
    EXPECT_TRUE(pdf.task_.binary);
    EXPECT_EQ(pdf.task_.comment, "site A");
    EXPECT_EQ(settings->value("points/comment").toString(), QString("site A"));
    EXPECT_EQ(pdf.frames, (std::set<std::size_t>{0}));
    EXPECT_EQ(pdf.task_.viewpoint.fov, 45.0);
    EXPECT_EQ(obj.task_.viewpoint.fov, Viewpoint().fov);

    // The classes the dialog chose reach the task and are offered again next time.
    CommandExportPoints classes;
    classes.setServices(*ui);
    // The expectations run inside the dialog callback, where the values are still those the
    // command offered.
    ui->dialogEdit = [](const QString&, QVariantMap& values) {
        EXPECT_EQ(values.value("format").toInt(), 2);
        EXPECT_EQ(values.value("classes").toList(), QVariantList());
        values["classes"] = QVariantList{2, 6};
    };
    ASSERT_TRUE(configure(classes, "Stanford PLY (*.ply)"));
    EXPECT_EQ(classes.task_.classes, (std::set<std::int32_t>{2, 6}));
    ui->dialogEdit = [](const QString&, QVariantMap& values) {
        EXPECT_EQ(values.value("classes").toList(), (QVariantList{2, 6}));
        values["classes"] = QVariantList();
    };
    // The same command object is configured again: the classes come back from its task, as they
    // are not among the saved options.
    ASSERT_TRUE(configure(classes, "Stanford PLY (*.ply)"));
    EXPECT_TRUE(classes.task_.classes.empty());

    // A rejected dialog writes no option.
    settings->remove("points");
    CommandExportPoints rejected;
    rejected.setServices(*ui);
    ui->dialogEdit = nullptr;
    ui->dialogAnswers = {false};
    EXPECT_FALSE(configure(rejected, "Stanford PLY (*.ply)"));
    EXPECT_FALSE(settings->contains("points/export_normals"));
    // Code 2 is PLY: the format is saved before the dialog opens, so it survives the rejection.
    EXPECT_EQ(settings->value("main/format_points").toInt(), 2);
    // Without tie points in the active frame nothing is asked.
    EXPECT_FALSE(served(*ui, CommandExportPoints()).configureChunk(Chunk::create()));
}

// Each case runs the local export and the job creation on one command and expects the same file
// names from both, in the same order.
TEST_F(ExportPointsCommandTest, FramesGiveNumberedFilesLocallyAndOnTheNetwork) {
    scene(5, false, true);
    struct Case {
        std::set<std::size_t> frames;
        std::string name;
        std::vector<std::string> files;
    };
    // Positions count from 0 and file numbers from 1, so {1, 4} gives 2 and 5. A name without an
    // extension gets its number at the end, a lone frame gets none, and an empty set covers all
    // five frames.
    const std::vector<Case> cases = {
        {{1, 4}, "cloud.ply", {"cloud2.ply", "cloud5.ply"}},
        {{0, 1}, "cloud", {"cloud1", "cloud2"}},
        {{3}, "cloud.ply", {"cloud.ply"}},
        {{}, "c.ply", {"c1.ply", "c2.ply", "c3.ply", "c4.ply", "c5.ply"}},  // a batch run: every frame
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CommandExportPoints command;
        command.setServices(*ui);
        command.task_.format = 2;
        command.task_.path = path(c.name);
        command.frames = c.frames;
        ASSERT_TRUE(command.processChunk(chunk, nullptr));
        EXPECT_EQ(written(), c.files);

        std::vector<BatchTaskSpec> records;
        ASSERT_TRUE(command.createChunkJobs(records, {chunk}));
        // One record per file, each limited to one frame, so the path in a record is already the
        // final, numbered one.
        ASSERT_EQ(records.size(), c.files.size());
        for (std::size_t i = 0; i < records.size(); ++i) {
            EXPECT_EQ(records[i].name, "ExportPoints");
            EXPECT_EQ(records[i].frames.size(), 1u);
            EXPECT_EQ(records[i].params.at("path").toString(), path(c.files[i]));
        }
        // Removed so that written() lists only the next case's own files.
        for (const std::string& file : written())
            std::filesystem::remove(dir_ / file);
    }
    // One frame: the path as it stands, backslashes included.
    CommandExportPoints single;
    single.setServices(*ui);
    single.task_.path = "C:\\out\\cloud.ply";
    single.frames = {2};
    std::vector<BatchTaskSpec> records;
    ASSERT_TRUE(single.createChunkJobs(records, {chunk}));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].params.at("path").toString(), "C:\\out\\cloud.ply");
    // Records name frames by key, not by position, so position 2 is translated through frameAt.
    EXPECT_EQ(records[0].frames.begin()->second, (std::set<std::int32_t>{chunk->frameAt(2)->key()}));
}

// Checks the order and labels of the rows, then that edited rows reach the task, and last that
// unusable sizes change nothing.
TEST_F(ExportPointsCommandTest, BatchParametersRoundTripAndRefuseUnusableBlockSizes) {
    CommandExportPoints command;
    command.setServices(*ui);
    command.task_.path = "/out/cloud.las";
    command.task_.format = 5;
    const QList<BatchParameter*> parameters = command.batchParameters();
    QStringList names;
    for (const BatchParameter* parameter : parameters)
        names << parameter->displayText;
    // The order matters to the code below, which addresses rows by index, with 9 as the block row
    // that carries the two sizes.
    EXPECT_EQ(names.join("|"), QString("Path|Format|Source data|Binary encoding|Precision|Comment|"
                                       "Point normals|Point colors|Coordinate System|Split in blocks"));
    ASSERT_EQ(parameters[9]->children.size(), 2);
    EXPECT_EQ(parameters[9]->children[0]->displayText, QString("Block width"));
    // OC3 is among the choices although no chunk is involved here, because the batch form lists
    // the formats as if a dense cloud were present.
    EXPECT_EQ(parameters[1]->choiceTexts.join(","),
              QString("Wavefront OBJ,Stanford PLY,XYZ Point Cloud,ASPRS LAS,ASTM E57,U3D,Adobe PDF,potree,"
                      "Lumakorde OC3"));
    EXPECT_EQ(parameters[1]->valueText(), QString("ASPRS LAS"));
    EXPECT_TRUE(parameters[0]->fileFilter.endsWith("potree (*.zip);;Lumakorde OC3 (*.oc3)"));

    // Path and format change together, so the extension agrees with code 9 and the path must come
    // back as typed.
    parameters[0]->currentValue = "/out/other.e57";
    parameters[1]->currentValue = 9;
    parameters[2]->currentValue = false;
    parameters[3]->currentValue = false;
    parameters[4]->currentValue = 3;
    parameters[5]->currentValue = "note";
    parameters[6]->currentValue = false;
    parameters[7]->currentValue = false;
    parameters[9]->currentValue = true;
    parameters[9]->children[0]->currentValue = 250.0;
    parameters[9]->children[1]->currentValue = 0.5;
    command.applyBatchParameters();
    const TaskExportPoints& t = command.task_;
    EXPECT_EQ(t.path, "/out/other.e57");
    EXPECT_EQ(t.format, 9);
    EXPECT_FALSE(t.dense_points || t.binary || t.export_normals || t.export_colors);
    EXPECT_EQ(t.precision, 3);
    EXPECT_EQ(t.comment, "note");
    EXPECT_TRUE(t.write_tiles);
    EXPECT_EQ(t.tile_width, 250.0);
    EXPECT_EQ(t.tile_height, 0.5);
    // Applying the rows does not touch the frames, and the empty set still stands for every frame.
    EXPECT_TRUE(command.frames.empty());

    // Zero, negative, non-finite and non-numeric sizes leave the task's sizes as they were.
    const std::vector<QVariant> refused = {0.0,
                                           -10.0,
                                           std::numeric_limits<double>::quiet_NaN(),
                                           std::numeric_limits<double>::infinity(),
                                           -std::numeric_limits<double>::infinity(),
                                           QString("wide")};
    for (const QVariant& size : refused) {
        SCOPED_TRACE(size.toString().toStdString());
        // The rows are built again in each round, so they start from the task's 250 and 0.5 rather
        // than from the size refused before.
        const QList<BatchParameter*> again = command.batchParameters();
        again[9]->children[0]->currentValue = size;
        again[9]->children[1]->currentValue = size;
        command.applyBatchParameters();
        EXPECT_EQ(command.task_.tile_width, 250.0);
        EXPECT_EQ(command.task_.tile_height, 0.5);
    }
}

// The dialog's block sizes go through the same check as the batch's: one that is not positive and
// finite leaves the task's size.
TEST_F(ExportPointsCommandTest, DialogBlockSizesThatAreNoSizesAreRefused) {
    scene(1, false, false);
    // One unusable and one usable size in the same dialog: they are judged separately, so the
    // width keeps its default while the height becomes 12.5.
    ui->dialogEdit = [](const QString&, QVariantMap& values) {
        values["write_tiles"] = true;
        values["tile_width"] = 0.0;
        values["tile_height"] = 12.5;
    };
    CommandExportPoints command;
    command.setServices(*ui);
    ASSERT_TRUE(configure(command, kObj, "cloud.obj"));
    EXPECT_TRUE(command.task_.write_tiles);
    EXPECT_EQ(command.task_.tile_width, TaskExportPoints().tile_width);
    EXPECT_EQ(command.task_.tile_height, 12.5);
    ui->dialogEdit = [](const QString&, QVariantMap& values) {
        values["tile_width"] = std::numeric_limits<double>::infinity();
        values["tile_height"] = -1.0;
    };
    // The second run starts from the task the first one left, so the refused -1 keeps 12.5 and
    // does not bring back the default height.
    ASSERT_TRUE(configure(command, kObj, "cloud.obj"));
    EXPECT_EQ(command.task_.tile_width, TaskExportPoints().tile_width);
    EXPECT_EQ(command.task_.tile_height, 12.5);
}

}  // namespace export_points_command_test
