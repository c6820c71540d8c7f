// The monstree folder added through the add folder entry on the headless services: the chooser
// is offered, its first layout makes one camera per photo on one sensor in one frame.
#include <filesystem>
#include <set>

#include <gtest/gtest.h>
#include <QSettings>
#include <QTemporaryDir>

#include "commands/add_photos.h"
#include "commands/headless_ui_services.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/records/camera.h"
#include "document/workspace.h"
#include "tasks/photo_matcher/monstree_test_chunk.h"

namespace real_photo_add_photos_test {

TEST(RealPhotoAddPhotos, MonstreeFolderAddedAsTwelveCamerasOnOneSensorInOneFrame) {
    if (monstreePhotoPaths().empty())
        GTEST_SKIP() << "the 12 monstree photos were not found";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QSettings settings(dir.filePath("settings.ini"), QSettings::IniFormat);
    HeadlessUiServices ui(settings);
    const std::shared_ptr<Workspace> workspace = Workspace::create();
    ui.setWorkspace(workspace);

    ui.fileAnswers.push_back({QString::fromStdString(monstreeFolder())});
    std::shared_ptr<Chunk> noChunk;
    EXPECT_TRUE(UIAddPhotos::addFolder(ui, noChunk));

    EXPECT_TRUE(ui.messages.empty());
    // One folder: each file a camera, or the folder one multiframe camera.
    EXPECT_EQ(ui.dialogsShown, std::vector<QString>{"AddPhotosDialog"});
    ASSERT_EQ(workspace->chunkCount(), 1u);
    const std::shared_ptr<Chunk> chunk = workspace->chunk(0);
    EXPECT_EQ(chunk->frameCount(), 1u);
    ASSERT_EQ(chunk->cameraCount(), 12u);
    EXPECT_EQ(chunk->sensorCount(), 1u);
    std::set<std::string> labels;
    for (const auto& camera : chunk->cameras()) {
        labels.insert(camera->label());
        EXPECT_EQ(camera->orientation(), 6) << camera->label();
        EXPECT_TRUE(chunk->frameAt(0)->matchingCamera(camera)->photo()) << camera->label();
    }
    EXPECT_EQ(chunk->cameras().front()->label(), "IMG_1025.JPG");
    EXPECT_EQ(chunk->cameras().back()->label(), "IMG_1046.JPG");
    EXPECT_EQ(labels.size(), 12u);
}

}  // namespace real_photo_add_photos_test
