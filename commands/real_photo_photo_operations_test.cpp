// The monstree photos analysed through the analyze photos command, then copied to another
// folder and found there again through the relocation, saved and reopened.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QSettings>

#include "commands/command_analyze_photos.h"
#include "commands/command_load_project.h"
#include "commands/command_save_project.h"
#include "commands/command_services_test_util.h"
#include "commands/headless_ui_services.h"
#include "commands/relocate_photos.h"
#include "document/chunk.h"
#include "document/document_store.h"
#include "document/frame.h"
#include "document/photos/metadata.h"
#include "document/temp_folder_test_util.h"
#include "document/workspace.h"
#include "project/archive_store.h"
#include "project/unpacked_project.h"
#include "tasks/photo_matcher/monstree_test_chunk.h"

namespace real_photo_photo_operations_test {

namespace fs = std::filesystem;

class RealPhotoPhotoOperations : public TempFolderTest {};

TEST_F(RealPhotoPhotoOperations, MonstreeAnalysedThenMovedAndRelocatedReopensWithEveryPhoto) {
    if (monstreePhotoPaths().empty())
        GTEST_SKIP() << "the 12 monstree photos were not found";
    QSettings settings(path("settings.ini").c_str(), QSettings::IniFormat);
    HeadlessUiServices ui(settings);
    // The store that was registered before is kept so that the last line can put it back; the
    // registration outlives this test's own objects.
    const std::shared_ptr<DocumentStore> previousStore = registerUnpackedProjectStore();
    registerProjectArchiveStore();

    MonstreeChunk monstree;
    ASSERT_TRUE(monstree.complete());
    const std::shared_ptr<Workspace> workspace = Workspace::create();
    ui.setWorkspace(workspace);
    ASSERT_TRUE(workspace->addChunk(monstree.chunk));

    testing::internal::CaptureStdout();
    EXPECT_TRUE(served(ui, CommandAnalyzePhotos()).execChunk(monstree.chunk));
    testing::internal::GetCapturedStdout();
    for (const auto& camera : monstree.cameras) {
        SCOPED_TRACE(camera->label());
        // The default of -1 stands in for a missing entry: it parses as a number and then fails
        // the check for a positive quality, where an empty string would make stod throw.
        const double quality = std::stod(camera->photo()->meta()->value("Image/Quality", "-1"));
        EXPECT_GT(quality, 0.0);
        EXPECT_LE(quality, 1.0);
    }

    const std::string moved = path("moved photos");
    fs::create_directories(moved);
    // The copies keep their file names, and the originals stay where they are, so a photo that was
    // not relocated would still open; only the folder check at the end tells the two apart.
    for (const char* name : kMonstreePhotos)
        fs::copy_file(monstreeFolder() + name, moved + "/" + name);
    // One new path is given, for the fourth camera alone. The other photos have to be found from
    // it, as the loop at the end expects every camera in the new folder.
    ui.fileAnswers = {{QString::fromStdString(moved + "/" + kMonstreePhotos[3])}};
    ASSERT_TRUE(UIRelocatePhotos::relocatePhotos(ui, monstree.cameras[3]));

    testing::internal::CaptureStdout();
    EXPECT_TRUE(served(ui, CommandSaveProject(path("moved.lkz"))).execDocument(workspace));
    // Loading into a new workspace means that the paths and qualities checked below come from the
    // saved project and not from the objects still in memory.
    const std::shared_ptr<Workspace> reopened = Workspace::create();
    EXPECT_TRUE(served(ui, CommandLoadProject(path("moved.lkz"))).execDocument(reopened));
    testing::internal::GetCapturedStdout();
    // The messages are not cleared anywhere in this test, so this covers the analysis, the
    // relocation, the save and the load together.
    EXPECT_TRUE(ui.messages.empty());
    ASSERT_EQ(reopened->chunkCount(), 1u);
    const std::shared_ptr<Frame> frame = reopened->chunks().front()->frame();
    ASSERT_TRUE(frame);
    const auto cameras = frame->cameras();
    // Without the full count, a project that lost cameras would pass the loop below, which checks
    // only those present.
    ASSERT_EQ(cameras.size(), kMonstreePhotoCount);
    for (const auto& camera : cameras) {
        SCOPED_TRACE(camera->label());
        const std::shared_ptr<Photo> photo = camera->photo();
        ASSERT_TRUE(photo);
        EXPECT_EQ(fs::path(photo->path()).parent_path(), fs::path(moved));
        EXPECT_EQ(photo->imageInfo().width, 1600u) << "the photo is found and read at its new place";
        // The quality was stored by the analysis before the move, so finding it here shows that
        // relocating and saving kept the metadata.
        EXPECT_FALSE(photo->meta()->value("Image/Quality", "").empty());
    }

    setDocumentStore(previousStore);
}

}  // namespace real_photo_photo_operations_test
