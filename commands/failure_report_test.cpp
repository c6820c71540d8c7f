// The refusal box of the import commands: a file the import refuses gives the file and the reason
// before the command's failure text, as the processing and open boxes do.
#include "commands/failure_report.h"

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/camera_scope_commands.h"
#include "commands/command_import_cameras.h"
#include "commands/command_import_model.h"
#include "commands/command_kinds.h"
#include "commands/export_commands_test_fixture.h"
#include "document/chunk.h"

namespace failure_report_test {

using export_commands_test::ExportCommandsFixture;

// Adds broken input files to the fixture; they go in its temporary folder and vanish with it.
class ImportRefusalBoxTest : public ExportCommandsFixture {
protected:
    // The stream is a temporary, so the file is flushed and closed when that statement ends,
    // before a command can open it. Binary mode keeps the bytes exactly as given on every
    // platform.
    std::string write(const std::string& name, const std::string& bytes) const {
        const std::string file = dir.filePath(QString::fromStdString(name)).toStdString();
        std::ofstream(file, std::ios::binary) << bytes;
        return file;
    }
};

// Runs each import command on input it has to refuse and compares the whole box text, so a change
// in the printed reason or in the failure text shows up here.
TEST_F(ImportRefusalBoxTest, EveryImportGivesTheFileAndTheReason) {
    addModels();
    chunk->addCamera();
    const std::string notImage = write("texture.png", "not an image");
    // Neither the chunk nor the document element is closed, so an XML parser reaches the end of
    // the file too early.
    const std::string unclosed = write("unclosed.xml", "<document version=\"1.2.0\"><chunk>");
    // Only the path is made; no file is written there.
    const std::string missing = dir.filePath("missing_mask.png").toStdString();
    struct Row {
        const char* name;
        std::function<std::shared_ptr<AbstractCommand>()> command;
        std::string text;
    };
    // In each expected text the path stands once, inside a reason that already names it, so no
    // "<path>: " comes before the reason.
    const std::vector<Row> rows = {
        {"texture",
         [&] {
             auto command = std::make_shared<CommandImportTexture>();
             command->framePaths = {{0, notImage}};
             return command;
         },
         "can't load texture: " + notImage + ": not an image file the program reads\nCan't import texture"},
        {"cameras",
         [&] {
             auto command = std::make_shared<CommandImportCameras>();
             command->task_.path = unclosed;
             return command;
         },
         "can't import cameras from " + unclosed + "\nCan't import cameras"},
        {"cameras in a batch",
         [&] {
             auto command = std::make_shared<CommandBatchImportCameras>();
             command->importTask_.path = unclosed;
             return command;
         },
         "can't import cameras from " + unclosed + "\nCan't import cameras"},
        {"markers",
         [&] {
             auto command = std::make_shared<CommandImportMarkers>();
             command->path = unclosed;
             return command;
         },
         "can't import markers from " + unclosed + "\nCan't import markers"},
        {"markers, no file",
         [&] {
             auto command = std::make_shared<CommandImportMarkers>();
             command->path = missing;
             return command;
         },
         "can't open file: " + missing + ": No such file or directory\nCan't import markers"},
        {"masks",
         [&] {
             auto command = std::make_shared<CommandImportMasks>();
             command->task_.method = 1;
             command->task_.path = missing;
             return command;
         },
         "can't open file: " + missing + ": No such file or directory\nCan't import masks"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The rows share one set of services, so what the row before left is cleared; otherwise
        // the size checks below would count its box too.
        ui->messages.clear();
        ui->warningDetails.clear();
        const std::shared_ptr<AbstractCommand> command = row.command();
        command->setServices(*ui);
        // The capture ends right after the run, ahead of the first check, so a failing ASSERT
        // can't leave stdout captured.
        testing::internal::CaptureStdout();
        const bool ran = command->runChunkWithProgress(chunk);
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_FALSE(ran);
        // An ASSERT, because the next line reads the first message.
        ASSERT_EQ(ui->messages.size(), 1u);
        EXPECT_EQ(ui->messages[0].text.toStdString(), row.text);
        // The details hold what the import printed.
        EXPECT_EQ(ui->warningDetails.size(), 1u);
        // The check above lets the test go on after a failure, so the index needs its own guard.
        if (!ui->warningDetails.empty()) {
            // The details are the nonblank lines joined by line breaks, so they are found only if
            // they form one unbroken run of the printed text.
            EXPECT_NE(printed.find(ui->warningDetails[0].toStdString()), std::string::npos) << printed;
        }
    }
    // Nothing was imported over what the chunk held.
    EXPECT_EQ(chunk->cameraCount(), 1u);
    EXPECT_TRUE(chunk->frame()->model());
}

}  // namespace failure_report_test
