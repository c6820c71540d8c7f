// The print markers command: what its dialog opens on and keeps in the settings, the file it
// asks for, the printed PDF's pages, and the quiet and reported ends.
#include "commands/command_print_markers.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "commands/command_services_test_util.h"
#include "commands/export_scene_test_util.h"
#include "formats/mesh/scene_mesh_test_models.h"

namespace print_markers_command_test {

namespace fs = std::filesystem;

class PrintMarkersCommandTest : public ExportSceneTest {
protected:
    // The dialog's values as the user leaves them.
    void answerDialog(const QVariantMap& edits) {
        ui->dialogEdit = [edits](const QString&, QVariantMap& values) {
            for (auto edit = edits.begin(); edit != edits.end(); ++edit)
                values[edit.key()] = edit.value();
        };
    }
    // The page count pdfinfo reads from the file; -1 when it reads none.
    static int pdfPages(const std::string& file) {
        std::string info;
        if (scene_mesh_test::runTool("pdfinfo '" + file + "'", &info) != 0)
            return -1;
        const std::size_t at = info.find("Pages:");
        return at == std::string::npos ? -1 : std::stoi(info.substr(at + 6));
    }
};

TEST_F(PrintMarkersCommandTest, TheRadiusAndCountAreKeptButTheTypeStartsAt12BitEachTime) {
    // 16 bit, radius 7.5 and 6 a page, then the file dialog cancelled: the two keys stay stored.
    answerDialog({{"marker_type", 5}, {"center_radius", "7.5"}, {"targets_per_page", 6}});
    ui->fileAnswers = {QStringList()};
    CommandPrintMarkers first;
    first.setServices(*ui);
    EXPECT_FALSE(first.exec());
    EXPECT_EQ(first.markerType, 5);
    EXPECT_FLOAT_EQ(first.centerRadius, 7.5f);
    settings->sync();
    EXPECT_EQ(settings->value("mask/target_radius").toString(), "7.5");
    EXPECT_EQ(settings->value("mask/target_count").toString(), "6");
    ASSERT_EQ(ui->dialogValues.size(), 1u);
    EXPECT_EQ(ui->dialogValues[0].value("marker_type").toInt(), 3);
    EXPECT_EQ(ui->dialogValues[0].value("center_radius").toString(), "10");
    EXPECT_EQ(ui->dialogValues[0].value("targets_per_page").toInt(), 5);
    ASSERT_EQ(ui->fileDialogsShown.size(), 1u);
    EXPECT_EQ(ui->fileDialogsShown[0].caption, QString());
    EXPECT_EQ(ui->fileDialogsShown[0].folderKey, "export");
    EXPECT_EQ(ui->fileDialogsShown[0].filter, "PDF Documents (*.pdf);;All Files (*.*)");
    EXPECT_EQ(ui->fileDialogsShown[0].selectedFilter, QString());
    EXPECT_TRUE(ui->messages.empty());

    // The next print opens on 12 bit, 7.5 and 6, and prints the 161 targets six a page.
    ui->dialogEdit = nullptr;
    ui->fileAnswers = {{QString::fromStdString(path("targets.pdf"))}};
    CommandPrintMarkers second;
    second.setServices(*ui);
    ASSERT_TRUE(second.exec());
    ASSERT_EQ(ui->dialogValues.size(), 2u);
    EXPECT_EQ(ui->dialogValues[1].value("marker_type").toInt(), 3);
    EXPECT_EQ(ui->dialogValues[1].value("center_radius").toString(), "7.5");
    EXPECT_EQ(ui->dialogValues[1].value("targets_per_page").toInt(), 6);
    EXPECT_EQ(second.path, path("targets.pdf"));
    EXPECT_EQ(pdfPages(path("targets.pdf")), 27);
    EXPECT_TRUE(ui->messages.empty());
}

TEST_F(PrintMarkersCommandTest, RejectedCancelledAndFailedPrints) {
    // Rejected: neither key is written and no file is asked.
    ui->dialogAnswers = {false};
    EXPECT_FALSE(served(*ui, CommandPrintMarkers()).exec());
    settings->sync();
    EXPECT_FALSE(settings->contains("mask/target_radius"));
    EXPECT_FALSE(settings->contains("mask/target_count"));
    EXPECT_TRUE(ui->fileDialogsShown.empty());

    // A radius that is no number goes on as 0; six significant digits are kept.
    answerDialog({{"center_radius", "wide"}});
    ui->fileAnswers = {QStringList()};
    CommandPrintMarkers unreadable;
    unreadable.setServices(*ui);
    EXPECT_FALSE(unreadable.exec());
    EXPECT_EQ(unreadable.centerRadius, 0.0f);
    answerDialog({{"center_radius", "2.3456789"}});
    ui->fileAnswers = {QStringList()};
    CommandPrintMarkers precise;
    precise.setServices(*ui);
    EXPECT_FALSE(precise.exec());
    settings->sync();
    EXPECT_EQ(settings->value("mask/target_radius").toString(), "2.34568");
    EXPECT_TRUE(ui->messages.empty());

    // A file that cannot be written: one warning.
    ui->dialogEdit = nullptr;
    ui->fileAnswers = {{QString::fromStdString(path("missing/targets.pdf"))}};
    EXPECT_FALSE(served(*ui, CommandPrintMarkers()).exec());
    ASSERT_EQ(ui->messages.size(), 1u);
    EXPECT_EQ(ui->messages[0].text, "Can't print markers");
    EXPECT_FALSE(fs::exists(path("missing")));

    // Made without services: refused on the console before any dialog.
    ui->messages.clear();
    ui->dialogsShown.clear();
    testing::internal::CaptureStdout();
    EXPECT_FALSE(CommandPrintMarkers().exec());
    EXPECT_NE(testing::internal::GetCapturedStdout().find("without user-interface services"),
              std::string::npos);
    EXPECT_TRUE(ui->dialogsShown.empty());
    EXPECT_TRUE(ui->messages.empty());
}

}  // namespace print_markers_command_test
