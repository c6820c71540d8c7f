// The texture and report export commands: texture files per frame, numbered and then expanded,
// the frames asked only past one frame, the batch form; the report of the active frame alone,
// locally, in a batch job and in the network record.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QStringList>

#include "commands/command_kinds.h"
#include "commands/command_services_test_util.h"
#include "commands/export_scene_test_util.h"
#include "document/products/mesh_model.h"
#include "document/products/texture.h"
#include "processing/ortho/report/report_test_scene.h"

namespace export_texture_report_command_test {

namespace fs = std::filesystem;

const char* const kTextureFilters =
    "JPEG (*.jpg);;PNG (*.png);;TIFF (*.tif);;BMP (*.bmp);;OpenEXR (*.exr);;All Files (*)";

class ExportTextureCommandTest : public ExportSceneTest {
protected:
    // Runs the command as the menu does, the file answered and the frame dialog (when shown)
    // answered with the positions.
    bool exportTexture(const std::string& file, const QVariantList& positions = {}) {
        ui->fileAnswers = {{QString::fromStdString(path(file))}};
        ui->dialogEdit = [positions](const QString&, QVariantMap& values) { values["frames"] = positions; };
        ui->dialogsShown.clear();
        ui->fileDialogsShown.clear();
        return served(*ui, CommandExportTexture()).execChunk(chunk);
    }
};

TEST_F(ExportTextureCommandTest, OneFrameUsesThePathAsItStandsWithoutAskingFrames) {
    scene(1, true, false);
    ASSERT_TRUE(exportTexture("tex.jpg"));
    EXPECT_EQ(written(), (std::vector<std::string>{"tex.jpg", "tex1.jpg"}));
    EXPECT_TRUE(ui->dialogsShown.empty());
    ASSERT_EQ(ui->fileDialogsShown.size(), 1u);
    EXPECT_EQ(ui->fileDialogsShown[0].caption, QString());
    EXPECT_EQ(ui->fileDialogsShown[0].folderKey, "export");
    EXPECT_EQ(ui->fileDialogsShown[0].filter, kTextureFilters);
    EXPECT_EQ(ui->fileDialogsShown[0].selectedFilter, QString());
    // The page bytes as stored, since the format is theirs.
    EXPECT_EQ(scene_mesh_test::readBytes(path("tex1.jpg")), chunk->frame()->model()->textures().at(1)->bytes);
}

// A page that does not decode refuses the export with the page named, and no page is written.
TEST_F(ExportTextureCommandTest, APageThatDoesNotDecodeIsNamedAndNothingIsWritten) {
    scene(1, true, false);
    const std::shared_ptr<MeshModel> model = chunk->frame()->model();
    const std::string whole = model->texture(1)->bytes;
    const auto cut = makeTexture(whole.substr(0, whole.size() / 2));
    cut->origin = "member model0_1.jpg of /data/site.lkz";
    model->setTexture(1, cut);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(exportTexture("tex.jpg"));
    const std::string fault = "member model0_1.jpg of /data/site.lkz does not decode";
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "can't load texture page: " + fault + "\ncan't export texture: " + fault + "\n");
    EXPECT_TRUE(written().empty());
    ASSERT_EQ(ui->messages.size(), 1u);
}

// A name of no image format ("All Files" and a bare name, or another kind's extension) is refused
// with the reason, and nothing is written.
TEST_F(ExportTextureCommandTest, ANameOfNoImageFormatIsRefusedWithTheReason) {
    scene(1, true, false);
    for (const char* name : {"tex", "tex.obj"}) {
        SCOPED_TRACE(name);
        ui->messages.clear();
        testing::internal::CaptureStdout();
        EXPECT_FALSE(exportTexture(name));
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "can't export texture: " + std::string(name) +
                      ": the name's extension is no image format's (jpg, png, tif, bmp, exr)\n");
        EXPECT_TRUE(written().empty());
        ASSERT_EQ(ui->messages.size(), 1u);
        EXPECT_TRUE(ui->messages[0].text.contains("the name's extension is no image format's"))
            << ui->messages[0].text.toStdString();
    }
}

TEST_F(ExportTextureCommandTest, FramesAreNumberedThenTheirTemplateFieldsExpanded) {
    scene(3, true, false);
    // Only the current (first) frame: one set of files named with the number 1.
    ASSERT_TRUE(exportTexture("tex.png", {0}));
    EXPECT_EQ(ui->dialogsShown, (std::vector<QString>{"ExportTextureDialog"}));
    EXPECT_EQ(written(), (std::vector<std::string>{"tex1.png", "tex11.png"}));
    fs::remove(path("tex1.png"));
    fs::remove(path("tex11.png"));

    // Every frame, "{frame}" expanded in the numbered name; a frame without a model is skipped.
    chunk->frameAt(1)->setModel(nullptr);
    ASSERT_TRUE(exportTexture("t{frame}_.png"));
    EXPECT_EQ(written(), (std::vector<std::string>{"t1_1.png", "t1_11.png", "t3_3.png", "t3_31.png"}));
    for (const std::string& name : written())
        fs::remove(path(name));
    // The number goes before the extension the template gives, not one a field brings in.
    chunk->setLabel("b.png");
    ASSERT_TRUE(exportTexture("x.{chunklabel}", {0}));
    EXPECT_EQ(written(), (std::vector<std::string>{"x1.b.png", "x1.b1.png"}));
    for (const std::string& name : written())
        fs::remove(path(name));
    // A label that becomes a file name adds no folder: the files stay in the one chosen.
    chunk->setLabel("../up");
    ASSERT_TRUE(exportTexture("{chunklabel}.png", {0}));
    EXPECT_EQ(written(), (std::vector<std::string>{".._up1.png", ".._up11.png"}));

    // A rejected frame dialog exports nothing.
    ui->dialogAnswers = {false};
    EXPECT_FALSE(exportTexture("other.png"));
    EXPECT_FALSE(fs::exists(path("other1.png")));
    EXPECT_TRUE(ui->messages.empty());
}

TEST_F(ExportTextureCommandTest, OfferedForAnyTexturedFrameButConfiguredOnlyForTheActiveOne) {
    scene(2, false, false);
    EXPECT_FALSE(CommandExportTexture::isApplicable(chunk));
    chunk->frameAt(1)->setModel(scene_mesh_test::twoPages());
    EXPECT_TRUE(CommandExportTexture::isApplicable(chunk));
    EXPECT_FALSE(exportTexture("tex.png"));
    EXPECT_TRUE(ui->fileDialogsShown.empty());
    EXPECT_TRUE(ui->messages.empty());
    chunk->setActiveFrame(1);
    ui->fileAnswers = {QStringList()};
    EXPECT_FALSE(served(*ui, CommandExportTexture()).execChunk(chunk)) << "cancelled";
    EXPECT_TRUE(ui->messages.empty());
    EXPECT_FALSE(CommandExportTexture::isApplicable(nullptr));
}

TEST_F(ExportTextureCommandTest, ABatchJobExportsEveryTexturedFrame) {
    scene(3, true, false);
    chunk->frameAt(2)->setModel(scene_mesh_test::grid(2, 2));
    CommandExportTexture command;
    command.setServices(*ui);
    command.frames = {1};
    const QList<BatchParameter*> parameters = command.batchParameters();
    ASSERT_EQ(parameters.size(), 1);
    EXPECT_EQ(parameters[0]->displayText, "Path");
    EXPECT_TRUE(parameters[0]->isPath);
    EXPECT_EQ(parameters[0]->pathMode, 1);
    EXPECT_EQ(parameters[0]->fileFilter, kTextureFilters);
    parameters[0]->setValue(QString::fromStdString(path("job.tif")));
    command.applyBatchParameters();
    EXPECT_TRUE(command.frames.empty());
    EXPECT_TRUE(command.task() == nullptr) << "no record for network processing";
    ASSERT_TRUE(command.processChunk(chunk, nullptr));
    EXPECT_EQ(written(), (std::vector<std::string>{"job1.tif", "job11.tif", "job2.tif", "job21.tif"}));
    EXPECT_EQ(command.batchParameters()[0]->currentValue.toString(), QString::fromStdString(path("job.tif")));

    // A page that cannot be written fails the run; the wrapper shows its message.
    command.path = path("missing/deeper/job.tif");
    EXPECT_FALSE(command.runChunkWithProgress(chunk));
    ASSERT_EQ(ui->messages.size(), 1u);
    EXPECT_EQ(ui->messages[0].text, "Can't export texture");
}

// The report tests' survey with a second frame of the same cameras and tie points.
struct TwoFrameSurvey : report_test::Survey {
    std::shared_ptr<Sensor> sensor = addSensor(1000, 1000, 1000);
    std::shared_ptr<Frame> second;
    TwoFrameSurvey() {
        addCamera(sensor, -20, 0, 100);
        addCamera(sensor, 20, 0, 100);
        addGrid(11, 50);
        commit();
        second = chunk->addFrame();
        for (const auto& camera : chunk->cameras())
            second->matchingCamera(camera);
        second->setPointCloud(cloud->copy());
    }
};

class ExportReportCommandTest : public ExportSceneTest {};

TEST_F(ExportReportCommandTest, OnlyTheActiveFrameIsReportedAlsoInABatchJob) {
    TwoFrameSurvey s;
    s.chunk->setActiveFrame(1);
    CommandExportReport command;
    command.setServices(*ui);
    EXPECT_EQ(command.selectFrames(s.chunk), (std::set<std::int32_t>{s.second->key()}));

    ui->fileAnswers = {{QString::fromStdString(path("report{frame}.pdf"))}};
    testing::internal::CaptureStdout();
    const bool reported = command.execChunk(s.chunk);
    const std::string log = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(reported) << log;
    EXPECT_EQ(written(), (std::vector<std::string>{"report2.pdf"}));
    ASSERT_EQ(ui->fileDialogsShown.size(), 1u);
    EXPECT_EQ(ui->fileDialogsShown[0].folderKey, "export");
    EXPECT_EQ(ui->fileDialogsShown[0].filter, "PDF Documents (*.pdf);;All Files (*.*)");
    EXPECT_EQ(ui->fileDialogsShown[0].selectedFilter, QString());
    std::string text;
    EXPECT_EQ(scene_mesh_test::runTool("pdftotext '" + path("report2.pdf") + "' -", &text), 0) << text;
    EXPECT_NE(text.find("Survey Data"), std::string::npos) << text.substr(0, 400);
    fs::remove(path("report2.pdf"));

    // The batch form: the path record, then the base run over the active frame alone.
    CommandExportReport job;
    job.setServices(*ui);
    const QList<BatchParameter*> parameters = job.batchParameters();
    ASSERT_EQ(parameters.size(), 1);
    EXPECT_EQ(parameters[0]->displayText, "Path");
    EXPECT_EQ(parameters[0]->pathMode, 1);
    EXPECT_EQ(parameters[0]->fileFilter, "PDF Documents (*.pdf)");
    parameters[0]->setValue(QString::fromStdString(path("job{frame}.pdf")));
    job.applyBatchParameters();
    EXPECT_EQ(job.task_.path, path("job{frame}.pdf"));
    testing::internal::CaptureStdout();
    EXPECT_TRUE(job.processChunk(s.chunk, nullptr));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(written(), (std::vector<std::string>{"job2.pdf"}));

    // The network record names the active frame alone.
    std::vector<BatchTaskSpec> records;
    ASSERT_TRUE(job.createChunkJobs(records, {s.chunk}));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].name, "ExportReport");
    EXPECT_EQ(records[0].frames,
              (std::map<std::int32_t, std::set<std::int32_t>>{{s.chunk->key(), {s.second->key()}}}));

    // A report that cannot be written: the wrapper's message.
    job.task_.path = path("missing/report.pdf");
    testing::internal::CaptureStdout();
    EXPECT_FALSE(job.runChunkWithProgress(s.chunk));
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(ui->messages.size(), 1u);
    // The reason the writer printed first, the wrapper's failure after it.
    const QStringList lines = ui->messages[0].text.split('\n');
    ASSERT_EQ(lines.size(), 2) << ui->messages[0].text.toStdString();
    EXPECT_FALSE(lines[0].isEmpty());
    EXPECT_EQ(lines[1].toStdString(), "Can't generate report");
}

TEST_F(ExportReportCommandTest, AnUnreferencedChunkIsReportedAndNoTiePointsAsksNothing) {
    TwoFrameSurvey s;
    EXPECT_TRUE(CommandExportReport::isApplicable(s.chunk));
    // Without scale the report is made in chunk units: the command stays enabled.
    ChunkTransform t = s.chunk->frameBase()->transform();
    t.scaleSet = false;
    s.chunk->setTransform(t);
    EXPECT_TRUE(CommandExportReport::isApplicable(s.chunk));
    t.scaleSet = true;
    s.chunk->setTransform(t);
    // The active frame decides: a third frame without tie points.
    s.chunk->addFrame();
    s.chunk->setActiveFrame(2);
    EXPECT_FALSE(CommandExportReport::isApplicable(s.chunk));
    EXPECT_FALSE(served(*ui, CommandExportReport()).configureChunk(s.chunk));
    EXPECT_TRUE(ui->fileDialogsShown.empty());
    EXPECT_TRUE(ui->messages.empty());
    EXPECT_FALSE(CommandExportReport::isApplicable(nullptr));
}

}  // namespace export_texture_report_command_test
