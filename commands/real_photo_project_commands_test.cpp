// The aligned monstree photos saved through the save project command as an archive and as an
// unpacked project, and both opened again through the load project command.
#include <filesystem>

#include <gtest/gtest.h>
#include <QSettings>

#include "commands/command_load_project.h"
#include "commands/command_save_project.h"
#include "commands/command_services_test_util.h"
#include "commands/headless_ui_services.h"
#include "document/chunk.h"
#include "document/document_store.h"
#include "document/frame.h"
#include "document/temp_folder_test_util.h"
#include "document/tie_points/point_cloud.h"
#include "document/workspace.h"
#include "exports/real_photo_chain_test_util.h"
#include "project/archive_store.h"
#include "project/archive_writer.h"
#include "project/unpacked_project.h"
#include "tasks/photo_matcher/monstree_test_chunk.h"

namespace real_photo_project_commands_test {

class RealPhotoProjectCommands : public TempFolderTest {};

TEST_F(RealPhotoProjectCommands, MonstreeSavedAsArchiveAndUnpackedReopensTheSame) {
    const std::vector<std::string> files = monstreePhotoPaths();
    if (files.empty())
        GTEST_SKIP() << "the 12 monstree photos were not found";
    QSettings settings(path("settings.ini").c_str(), QSettings::IniFormat);
    HeadlessUiServices ui(settings);
    // Registering the unpacked store hands back the store it replaces. It is kept here so that the
    // last line can put it back for the tests that follow in the same process.
    const std::shared_ptr<DocumentStore> previousStore = registerUnpackedProjectStore();
    registerProjectArchiveStore();

    std::shared_ptr<Chunk> chunk;
    ASSERT_NO_FATAL_FAILURE(
        export_real_photo::buildMonstreeChunk(files, export_real_photo::MonstreeStage::Aligned, chunk));
    const std::shared_ptr<Workspace> workspace = Workspace::create();
    ASSERT_TRUE(workspace->addChunk(chunk));
    // Both workspaces are described under the same file name, so the name itself can never make
    // the two texts differ.
    const auto describe = [](const Workspace& w) {
        return ProjectArchiveWriter().buildDocument(w, "compare.lkz");
    };
    const std::string expected = describe(*workspace);
    const std::shared_ptr<PointCloud> cloud = chunk->frame()->pointCloud();
    ASSERT_TRUE(cloud && cloud->points());
    // The size comparisons below mean something only when the cloud is well filled; two empty
    // clouds would pass them too.
    ASSERT_GT(cloud->points()->records().size(), 1000u);

    // Only the file name differs between the rounds, so the extension is all the commands have to
    // tell the archive from the unpacked form.
    for (const char* name : {"monstree.lkz", "monstree.lkx"}) {
        SCOPED_TRACE(name);
        // GoogleTest allows one capture of stdout at a time. The checks up to its end are
        // therefore EXPECTs: a failed ASSERT would leave the test with the capture still running.
        testing::internal::CaptureStdout();
        EXPECT_TRUE(served(ui, CommandSaveProject(path(name))).execDocument(workspace));
        const std::shared_ptr<Workspace> reopened = Workspace::create();
        EXPECT_TRUE(served(ui, CommandLoadProject(path(name))).execDocument(reopened));
        testing::internal::GetCapturedStdout();
        // The services are shared by both commands and both rounds, so a message from any of them
        // shows up here.
        EXPECT_TRUE(ui.messages.empty());
        // An ASSERT, because front() below needs a chunk to exist.
        ASSERT_EQ(reopened->chunkCount(), 1u);
        const std::shared_ptr<Chunk> back = reopened->chunks().front();
        ASSERT_EQ(back->cameraCount(), files.size());
        std::size_t aligned = 0;
        for (const auto& camera : back->cameras())
            aligned += camera->aligned() ? 1 : 0;
        // Every photo has to be aligned, not just present as a camera.
        EXPECT_EQ(aligned, files.size());
        // Cameras, calibrations and the transform as the document states them, and the tie points.
        EXPECT_EQ(describe(*reopened), expected);
        const std::shared_ptr<PointCloud> backCloud = back->frame()->pointCloud();
        ASSERT_TRUE(backCloud && backCloud->points());
        // Points and tracks are compared by number of records only, not by their coordinates.
        EXPECT_EQ(backCloud->points()->records().size(), cloud->points()->records().size());
        ASSERT_TRUE(backCloud->tracks());
        EXPECT_EQ(backCloud->tracks()->records().size(), cloud->tracks()->records().size());
    }

    setDocumentStore(previousStore);
}

}  // namespace real_photo_project_commands_test
