#include "gui/panes/workspace_pane.h"

#include <memory>

#include <gtest/gtest.h>
#include <QAction>
#include <QCoreApplication>
#include <QSettings>
#include <QSplitter>
#include <QToolBar>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/photos/photo.h"
#include "document/records/camera.h"
#include "document/temp_folder_test_util.h"
#include "document/workspace.h"
#include "gui/panes/preview_window.h"
#include "gui/panes/workspace_tree.h"
#include "gui/panes/workspace_tree_model.h"
#include "gui/shell/actions.h"
#include "gui/shell/scene.h"
#include "gui/shell/shell_test_application.h"

namespace workspace_pane_test {

class WorkspacePaneTest : public TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        shell_test::application();
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           QString::fromStdString(dir_.string()));
        QSettings().clear();
        workspace = Workspace::create();
        chunk = workspace->addChunkWithKey(0);
        chunk->addFrameWithKey(0);
        camera = chunk->addCameraWithKey(3);
        image<unsigned char> pixels(4, 3, 3);
        const auto photo = std::make_shared<Photo>();
        photo->setImageData(&pixels);
        chunk->frame()->camera(3)->setPhoto(photo);
        // The main action set, made once for the program as the main window would.
        static QObject* const actionOwner = [] {
            auto* owner = new QObject;
            Actions::instance().setupActions(owner);
            return owner;
        }();
        (void)actionOwner;
        workspace->setActiveChunk(chunk);
        scene.setWorkspace(workspace);
        pane = std::make_unique<WorkspacePane>(scene);
        QCoreApplication::processEvents();
    }
    void TearDown() override {
        pane.reset();
        scene.setWorkspace(nullptr);
        QSettings().clear();
        TempFolderTest::TearDown();
    }
    // The tree's index of the first item of the kind, depth first.
    QModelIndex find(const QModelIndex& parent, int kind) const {
        const QAbstractItemModel* model = pane->tree()->model();
        for (int row = 0; row < model->rowCount(parent); ++row) {
            const QModelIndex index = model->index(row, 0, parent);
            const WorkspaceItem* item = ItemModelWorkspace::itemOf(index);
            if (item && item->kind == kind)
                return index;
            const QModelIndex below = find(index, kind);
            if (below.isValid())
                return below;
        }
        return {};
    }

    Scene scene;
    std::shared_ptr<Workspace> workspace;
    std::shared_ptr<Chunk> chunk;
    std::shared_ptr<CameraBase> camera;
    std::unique_ptr<WorkspacePane> pane;
};

TEST_F(WorkspacePaneTest, TheTreeStandsAboveThePreviewUnderTheChunkAndItemActions) {
    Actions& actions = Actions::instance();
    const QList<QAction*> expected{
        actions.actChunkAdd,    actions.actPhotosAdd,    actions.actMarkerAdd,  nullptr,
        actions.actItemsEnable, actions.actItemsDisable, actions.actItemsRemove};
    const QList<QAction*> shown = pane->toolBar()->actions();
    ASSERT_EQ(shown.size(), expected.size());
    for (int i = 0; i < shown.size(); ++i) {
        if (expected[i])
            EXPECT_EQ(shown[i], expected[i]) << i;
        else
            EXPECT_TRUE(shown[i]->isSeparator()) << i;
    }
    EXPECT_EQ(pane->toolBar()->windowTitle(), "Actions");
    auto* splitter = qobject_cast<QSplitter*>(pane->tree()->parentWidget());
    ASSERT_NE(splitter, nullptr);
    EXPECT_EQ(splitter->orientation(), Qt::Vertical);
    EXPECT_EQ(splitter->widget(0), pane->tree());
    EXPECT_EQ(splitter->widget(1), pane->preview());
}

TEST_F(WorkspacePaneTest, ThePreviewFollowsTheTreesCurrentCamera) {
    const QModelIndex cameraIndex = find({}, ItemCamera);
    ASSERT_TRUE(cameraIndex.isValid());
    pane->tree()->setCurrentIndex(cameraIndex);
    EXPECT_EQ(pane->preview()->camera(), camera);
    const QModelIndex chunkIndex = find({}, ItemChunk);
    ASSERT_TRUE(chunkIndex.isValid());
    pane->tree()->setCurrentIndex(chunkIndex);
    EXPECT_EQ(pane->preview()->camera(), nullptr);
}

}  // namespace workspace_pane_test
