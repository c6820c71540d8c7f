#include "gui/shell/shell_ui_services.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QSettings>
#include <QTimer>
#include <QWidget>

#include "document/temp_folder_test_util.h"
#include "gui/shell/dialog_test_hook.h"
#include "gui/shell/file_dialogs.h"
#include "gui/shell/headless_widget_services_test_util.h"
#include "gui/shell/shell_test_application.h"

namespace shell_ui_services_test {

// The seam over a window, with the calls these tests do not make left inert.
class WindowUiServices : public ShellUiServices {
public:
    explicit WindowUiServices(QWidget* window)
        : window_(window), settings_("unused.ini", QSettings::IniFormat) {}
    bool execDialog(const QString&, QVariantMap&) override { return false; }
    bool runWithProgress(const std::function<bool(ProgressCallback*)>&) override { return false; }
    bool runBatchProcessing(const std::shared_ptr<Workspace>&, const BatchList&) override { return false; }
    bool runNetworkProcessing(const std::shared_ptr<Workspace>&, const std::vector<BatchTaskSpec>&) override {
        return false;
    }
    bool checkImagesOfFrames(const std::shared_ptr<Chunk>&, const std::set<std::int32_t>&,
                             const std::set<std::int32_t>&) override {
        return true;
    }
    QSettings& settings() override { return settings_; }
    std::shared_ptr<Workspace> workspace() override { return nullptr; }
    std::shared_ptr<Chunk> activeChunk() override { return nullptr; }
    void announceWorkspace() override {}
    void startNewProject() override {}
    void showMeshStatistics(UIMeshStatistics&) override {}
    void showMeshMapping(const UIMeshMapping&) override {}
    bool chooseCloseHolesLevel(CloseHolesPreview&) override { return false; }
    void showMeshMetrics(const CmdMeshMetrics&) override {}

protected:
    QWidget* dialogParent() const override { return window_; }

private:
    QWidget* window_;
    QSettings settings_;
};

class ShellUiSeam : public TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        shell_test::application();
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           QString::fromStdString(dir_.string()));
    }
};

TEST_F(ShellUiSeam, BoxesAndDialogsOpenOverTheWindowAndRememberFolders) {
    QWidget window;
    WindowUiServices ui(&window);
    ScriptedDialogs dialogs;
    dialogs.buttonAnswers = {QMessageBox::Ok, QMessageBox::No, QMessageBox::Yes};

    ui.showWarning("Unexpected error");
    EXPECT_FALSE(ui.askQuestion("Replace?"));
    EXPECT_TRUE(ui.askQuestion("Replace?"));
    ASSERT_EQ(dialogs.boxes.size(), 3u);
    EXPECT_EQ(dialogs.boxes[0].icon, QMessageBox::Warning);
    EXPECT_EQ(dialogs.boxes[0].parent, &window);
    EXPECT_EQ(dialogs.boxes[1].icon, QMessageBox::Question);
    EXPECT_EQ(dialogs.boxes[1].buttons, QMessageBox::Yes | QMessageBox::No);

    setLastFolder("project", "/data/projects");
    dialogs.fileAnswers = {{"/data/saved/scan.lkz"}};
    EXPECT_EQ(ui.chooseSaveFile("Save Project As", "project/scan.lkz", "Projects (*.lkz)", nullptr),
              "/data/saved/scan.lkz");
    ASSERT_EQ(dialogs.fileRequests.size(), 1u);
    EXPECT_EQ(dialogs.fileRequests[0].parent, &window);
    EXPECT_EQ(dialogs.fileRequests[0].location, "/data/projects/scan.lkz");
    EXPECT_EQ(lastFolder("project"), "/data/saved");
}

// The interface's own dialogs run through the services given: over the window with the window's
// services, answered from the script with headless ones.
TEST_F(ShellUiSeam, WidgetDialogsRunOverTheWindowOrFromTheScript) {
    QWidget window;
    WindowUiServices windowed(&window);
    for (const bool accept : {true, false}) {
        QDialog dialog;
        QTimer::singleShot(0, &dialog, accept ? &QDialog::accept : &QDialog::reject);
        EXPECT_EQ(execWidgetDialog(windowed, dialog), accept);
        EXPECT_EQ(dialog.parentWidget(), &window);
    }
    QSettings store(QString::fromStdString(path("headless.ini")), QSettings::IniFormat);
    HeadlessUiServices headless(store);
    headless.dialogAnswers = {false};
    QDialog named;
    named.setObjectName("MissingImagesDialog");
    EXPECT_FALSE(execWidgetDialog(headless, named));
    EXPECT_TRUE(execWidgetDialog(headless, named));
    EXPECT_EQ(headless.dialogsShown, std::vector<QString>(2, "MissingImagesDialog"));
    HeadlessWidgetServices scripted(store);
    QString seen;
    scripted.widgetDialogEdit = [&](QDialog& dialog) { seen = dialog.objectName(); };
    EXPECT_TRUE(execWidgetDialog(scripted, named));
    EXPECT_EQ(seen, "MissingImagesDialog");
}

}  // namespace shell_ui_services_test
