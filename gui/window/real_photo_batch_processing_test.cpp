// The monstree photos taken to a mesh by one batch: Align Photos, Build Dense Cloud and Build Mesh
// run through the main window's Batch Process entry on a virtual display, the project saved after
// each step; the unpacked project then opens again with the mesh.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QSettings>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>

#include "commands/batch_list.h"
#include "commands/command_batch_process.h"
#include "commands/command_build_dense_cloud.h"
#include "commands/command_kinds.h"
#include "commands/command_types.h"
#include "document/chunk.h"
#include "document/document_store.h"
#include "document/frame.h"
#include "document/temp_folder_test_util.h"
#include "document/workspace.h"
#include "gui/dialogs/batch/batch_process_dialog.h"
#include "gui/dialogs/batch/batch_progress_dialog.h"
#include "gui/shell/actions.h"
#include "gui/shell/dialog_test_hook.h"
#include "gui/shell/scene.h"
#include "gui/views/model/testing/display_test_application.h"
#include "gui/window/main_window.h"
#include "project/archive_store.h"
#include "project/unpacked_project.h"
#include "tasks/photo_matcher/monstree_test_chunk.h"

namespace real_photo_batch_processing_test {

class RealPhotoBatchProcessing : public TempFolderTest {};

// The project stores the program registers at start, for the test's length.
struct UnpackedStore {
    // The initializer stores what the first registration returns, the store to go back to, before
    // the archive store is registered in the body.
    UnpackedStore() : previous(registerUnpackedProjectStore()) { registerProjectArchiveStore(); }
    // Puts the earlier store back even when an assertion ends the test early, since the destructor
    // runs on that return too.
    ~UnpackedStore() { setDocumentStore(previous); }
    // Shared ownership keeps the earlier store alive while another is in its place.
    std::shared_ptr<DocumentStore> previous;
};

// Goes the way a user would: add a chunk and photos, save the project, run the batch, open the
// project again. Steps that open modal dialogs are answered either in advance through the scripted
// dialogs or by a timer running in the dialog's own loop.
TEST_F(RealPhotoBatchProcessing, MonstreeToAMeshInOneBatchSavedAfterEachStep) {
    std::vector<std::string> sources = monstreePhotoPaths();
    if (sources.empty())
        GTEST_SKIP() << "the 12 monstree photos were not found";
    // Uses the first six photos; the camera count checked below is this number.
    sources.resize(6);
    QStringList photos;
    for (const std::string& source : sources) {
        const std::string copy = path(std::filesystem::path(source).filename().string());
        // The project refers to copies in the test's folder, not to the source photos. copy_file
        // throws if the target exists, so the file names must differ from one another.
        std::filesystem::copy_file(source, copy);
        photos << QString::fromStdString(copy);
    }
    model_view_testing::displayApplication();
    QSettings settings(QString::fromStdString(path("settings.ini")), QSettings::IniFormat);
    settings.setValue("main/check_updates", 0);
    Scene scene;
    scene.setWorkspace(Workspace::create());
    MainWindow window(scene, settings);
    window.show();
    QApplication::processEvents();

    Actions& a = Actions::instance();
    ScriptedDialogs dialogs;
    a.actChunkAdd->trigger();
    const std::shared_ptr<Chunk> chunk = scene.activeChunk();
    ASSERT_TRUE(chunk);
    // Each entry answers one file dialog and is itself a list of paths: here one answer with six
    // photos, later one answer with the single project path.
    dialogs.fileAnswers = {photos};
    a.actPhotosAdd->trigger();
    ASSERT_EQ(chunk->cameraCount(), 6u);
    const std::string project = path("monstree.lkx");
    // An unpacked project, as the program registers its store at start.
    const UnpackedStore store;
    dialogs.fileAnswers = {{QString::fromStdString(project)}};
    // The question whether to save unpacked, answered Yes.
    dialogs.buttonAnswers.push_back(QMessageBox::Yes);
    ASSERT_TRUE(window.onFileSaveAs());
    // Counted after the save, so its question is left out and any box the batch raises shows up as
    // a difference.
    const std::size_t boxesBefore = dialogs.boxes.size();
    ASSERT_EQ(scene.workspace()->path(), project);

    // The jobs at cheap settings: quarter-size matching, the coarsest depth maps, the smallest mesh.
    CommandBatchProcess making;
    // The program's shared job list, which the batch dialog shows. Jobs left from earlier are
    // cleared before the three are put in.
    std::shared_ptr<BatchList> list = CommandBatchProcess::programList();
    ASSERT_TRUE(list);
    list->jobs.clear();
    // createCommand returns a general command; the cast gives null if the kind does not match, and
    // one assertion below checks all three casts.
    auto align = std::dynamic_pointer_cast<CommandAlignPhotos>(createCommand(CommandType::AlignPhotos));
    auto dense =
        std::dynamic_pointer_cast<CommandBuildDenseCloud>(createCommand(CommandType::BuildDenseCloud));
    auto mesh = std::dynamic_pointer_cast<CommandBuildModel>(createCommand(CommandType::BuildModel));
    ASSERT_TRUE(align && dense && mesh);
    align->firstTask_.downscale = 4;
    dense->task_.downscale = 16;
    mesh->task_.face_count = TaskBuildModel::LowFaceCount;
    // Order matters: the dense cloud needs the alignment, and the mesh is built after the dense
    // cloud.
    list->jobs = {
        {align, BatchJob::AllChunks, {}}, {dense, BatchJob::AllChunks, {}}, {mesh, BatchJob::AllChunks, {}}};

    std::vector<QString> processed;
    bool listShown = false;
    QTimer driver;
    // Drives two dialogs in turn. The job list gets its save box checked and is accepted; the
    // progress dialog is left alone until it reports being finished, so the rows are not read half
    // done. Ticks that find another modal widget, or none, do nothing.
    QObject::connect(&driver, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* jobs = qobject_cast<BatchProcessDialog*>(modal)) {
            listShown = true;
            EXPECT_EQ(jobs->jobTree()->topLevelItemCount(), 3);
            jobs->saveProjectBox()->setChecked(true);
            jobs->accept();
        } else if (auto* progress = qobject_cast<BatchProgressDialog*>(modal);
                   progress && progress->isFinished()) {
            for (int i = 0; i < progress->jobTree()->topLevelItemCount(); ++i)
                processed.push_back(progress->jobTree()->topLevelItem(i)->text(1) + " " +
                                    progress->jobTree()->topLevelItem(i)->text(2));
            // Closes the finished dialog, which lets the trigger() call below return.
            progress->reject();
        }
    });
    driver.start(50);
    // Waits up to about half a second, 50 rounds of 10 ms, for the window to enable the action;
    // triggering a disabled action would do nothing.
    for (int pass = 0; pass < 50 && !a.actBatchProcess->isEnabled(); ++pass) {
        QApplication::processEvents();
        QThread::msleep(10);
    }
    ASSERT_TRUE(a.actBatchProcess->isEnabled());
    a.actBatchProcess->trigger();
    driver.stop();
    EXPECT_TRUE(listShown);
    EXPECT_EQ(processed, (std::vector<QString>{"1/1 0", "1/1 0", "1/1 0"}));
    EXPECT_EQ(dialogs.boxes.size(), boxesBefore) << dialogs.boxes.back().text.toStdString();
    ASSERT_TRUE(chunk->frameAt(0)->model());

    // The last save holds every step: the project opens again with the mesh.
    ASSERT_TRUE(window.openProject(QString::fromStdString(project)));
    // Taken from the workspace just opened, so the checks below look at what was read from disk
    // and not at the chunk the batch worked on.
    const std::shared_ptr<Chunk> reopened = scene.workspace()->chunk(0);
    ASSERT_TRUE(reopened);
    ASSERT_GE(reopened->frameCount(), 1u);
    // One of the six photos may fail to align without failing the test.
    EXPECT_GE(reopened->alignedCameraCount(), 5u);
    EXPECT_TRUE(reopened->frameAt(0)->model());
    // The list belongs to the program and outlives this test, so its jobs are removed again.
    list->jobs.clear();
}

}  // namespace real_photo_batch_processing_test
