// The aligned monstree chunk taken further from the workspace tree's context menus alone: a dense
// cloud (downscale 8, to keep it cheap) and a model built, a scale bar made between two cameras
// selected in the tree, and the model exported; a screenshot of the open chunk menu is kept under
// the build folder.
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QMenu>
#include <QSettings>
#include <QTemporaryDir>

#include "commands/command_export_model.h"
#include "commands/headless_ui_services.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/products/dense_cloud.h"
#include "document/products/mesh_model.h"
#include "document/records/camera.h"
#include "document/records/scalebar.h"
#include "document/workspace.h"
#include "exports/real_photo_chain_test_util.h"
#include "foundation/startup/test_paths.h"
#include "gui/panes/workspace_tree.h"
#include "gui/panes/workspace_tree_model.h"
#include "gui/shell/scene.h"
#include "gui/shell/shell_test_application.h"
#include "tasks/photo_matcher/monstree_test_chunk.h"

namespace real_photo_workspace_tree_context_test {

// Handling one event can queue another, so a single pass may leave work waiting. Ten passes let
// short chains of queued work run out, and the fixed count keeps the wait bounded.
void settle() {
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
}

// Looks only at the direct children of the parent and returns the first row of the wanted kind.
// With no match the result is an invalid index, so callers check isValid() or the rows they gather
// from it.
QModelIndex childOfKind(const QAbstractItemModel& model, const QModelIndex& parent, int kind) {
    for (int row = 0; row < model.rowCount(parent); ++row) {
        const QModelIndex index = model.index(row, 0, parent);
        if (ItemModelWorkspace::itemOf(index)->kind == kind)
            return index;
    }
    return {};
}

// An empty title searches the menu's own entries. A given title first finds the submenu of that
// name and then searches it with an empty title, so the lookup goes one level down at most. Texts
// must match exactly: "Process" with "Build Mesh..." finds the entry, "Build Mesh" without the
// dots gives null.
QAction* entryOf(const QMenu& menu, const QString& title, const QString& text) {
    for (QAction* action : menu.actions()) {
        if (title.isEmpty() && action->text() == text)
            return action;
        // The menu() test passes over a plain entry that happens to bear the submenu's title.
        if (!title.isEmpty() && action->text() == title && action->menu())
            return entryOf(*action->menu(), QString(), text);
    }
    return nullptr;
}

// Opens the item's menu and triggers the entry (in the titled submenu when given).
void trigger(TreeWorkspace& tree, const QModelIndex& index, const QString& title, const QString& text) {
    // The menu owns the entries found below, so it is held until the triggered work has settled.
    const std::unique_ptr<QMenu> menu = tree.contextMenu(index);
    ASSERT_TRUE(menu);
    QAction* action = entryOf(*menu, title, text);
    // A failed ASSERT leaves only this helper, which is why the test wraps each call in
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(action) << text.toStdString();
    // Triggering a disabled QAction does nothing, and the failure would otherwise show up only
    // later, as a missing product.
    ASSERT_TRUE(action->isEnabled()) << text.toStdString();
    // Keeps what the command prints out of the test log. GoogleTest allows one stdout capture at a
    // time, so it is ended right after the trigger.
    testing::internal::CaptureStdout();
    action->trigger();
    testing::internal::GetCapturedStdout();
    settle();
}

TEST(RealPhotoWorkspaceTreeContext, DenseCloudModelScaleBarAndExportFromTheMenus) {
    const std::vector<std::string> files = monstreePhotoPaths();
    // A partial set of photos skips the test too, not just an empty one.
    if (files.size() < 12)
        GTEST_SKIP() << "the 12 monstree photos were not found";
    shell_test::application();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QSettings settings(dir.filePath("commands.ini"), QSettings::IniFormat);
    HeadlessUiServices ui(settings);
    // Only the dense cloud dialog has a value changed; the other dialogs go through with the
    // values they bring.
    ui.dialogEdit = [](const QString& name, QVariantMap& values) {
        if (name == QStringLiteral("BuildDenseCloudDialog"))
            values[QStringLiteral("downscale")] = 8;
    };

    std::shared_ptr<Chunk> chain;
    ASSERT_NO_FATAL_FAILURE(
        export_real_photo::buildMonstreeChunk(files, export_real_photo::MonstreeStage::Aligned, chain));
    // The label, the products and the scale bar go to a copy, and the chunk that the builder
    // returned stays as it came.
    const std::shared_ptr<Chunk> chunk = chain->copy();
    chunk->setLabel("monstree");
    const std::shared_ptr<Workspace> workspace = Workspace::create();
    workspace->setLoaded(true);
    ASSERT_TRUE(workspace->addChunk(chunk));
    workspace->setActiveChunk(chunk);
    ui.setWorkspace(workspace);
    ui.setActiveChunk(chunk);
    // Locals are destroyed in reverse order, so the tree goes before the scene it refers to, and
    // the scene before the services it was given.
    Scene scene;
    scene.setServices(&ui);
    scene.setWorkspace(workspace);
    TreeWorkspace tree(scene);
    tree.resize(360, 480);
    tree.show();
    settle();
    QAbstractItemModel& model = *tree.model();
    // Row 0 at the top is the workspace item, and row 0 under it is its only chunk. The next check
    // confirms this before the index is used for the menus.
    const QModelIndex chunkIndex = model.index(0, 0, model.index(0, 0));
    ASSERT_EQ(ItemModelWorkspace::itemOf(chunkIndex)->chunk.lock(), chunk);

    // Process > Build Dense Cloud..., then Process > Build Mesh...
    ASSERT_NO_FATAL_FAILURE(trigger(tree, chunkIndex, "Process", "Build Dense Cloud..."));
    const std::shared_ptr<DenseCloud> dense = chunk->frameAt(0)->denseCloud();
    ASSERT_TRUE(dense) << "no dense cloud";
    // The floor of 1000 catches a cloud that exists but is almost empty, without tying the test to
    // an exact count.
    EXPECT_GT(dense->pointCount(), 1000u);
    ASSERT_NO_FATAL_FAILURE(trigger(tree, chunkIndex, "Process", "Build Mesh..."));
    const std::shared_ptr<MeshModel> mesh = chunk->frameAt(0)->model();
    ASSERT_TRUE(mesh) << "no model";
    EXPECT_GT(mesh->mesh().faces.size(), 1000u);
    // GoogleTest evaluates the streamed text only when the check fails, so front() is not called
    // on an empty list.
    EXPECT_TRUE(ui.messages.empty()) << ui.messages.front().text.toStdString();
    EXPECT_TRUE(childOfKind(model, chunkIndex, ItemDenseCloud).isValid());
    const QModelIndex modelIndex = childOfKind(model, chunkIndex, ItemModel);
    ASSERT_TRUE(modelIndex.isValid());

    // Two aligned cameras selected in the tree, then "Create Scale Bar" on one of them.
    const QModelIndex cameras = childOfKind(model, chunkIndex, ItemCameras);
    std::vector<QModelIndex> picked;
    // Stops at the second aligned camera; cameras without an alignment are passed over.
    for (int row = 0; row < model.rowCount(cameras) && picked.size() < 2; ++row) {
        const QModelIndex index = model.index(row, 0, cameras);
        const auto camera = ItemModelWorkspace::itemOf(index)->camera.lock();
        if (camera && camera->aligned())
            picked.push_back(index);
    }
    ASSERT_EQ(picked.size(), 2u);
    // The first call replaces the selection and the second adds to it. With ClearAndSelect in
    // both, only the last camera would stay selected.
    tree.selectionModel()->select(picked[0], QItemSelectionModel::ClearAndSelect);
    tree.selectionModel()->select(picked[1], QItemSelectionModel::Select);
    settle();
    // Shows that the selection made in the tree has reached the chunk, from which the expected
    // label is worked out below.
    ASSERT_EQ(chunk->selectedCameraCount(), 2u);
    ASSERT_NO_FATAL_FAILURE(trigger(tree, picked[0], QString(), "Create Scale Bar"));
    ASSERT_EQ(chunk->scalebarCount(), 1u);
    // The expected label follows the order of the chunk's selected keys, not the order of picking.
    // Ends labelled A and B in that order give "A_B".
    const auto ends = chunk->camerasByKeys(chunk->selectedCameraKeys());
    EXPECT_EQ(chunk->scalebarAt(0)->label(), ends[0]->label() + "_" + ends[1]->label());
    EXPECT_TRUE(childOfKind(model, chunkIndex, ItemScalebars).isValid());

    // The model's "Export Model..." into an OBJ file.
    const model_export::MeshFormat* obj = nullptr;
    // There is no break, so the last offered format with *.obj in its filter wins. The pointer
    // comes from formatOfCode, not from the loop variable, and so does not depend on how long the
    // offered list lives.
    for (const model_export::MeshFormat& format : model_export::offeredFormats())
        if (QString::fromLatin1(format.filter).contains(QStringLiteral("*.obj")))
            obj = model_export::formatOfCode(format.code);
    ASSERT_TRUE(obj);
    const QString file = dir.filePath("monstree.obj");
    // Both answers must be in place before the trigger, because the file dialog is answered while
    // the export entry runs. The filter is the format's own string.
    ui.fileAnswers = {{file}};
    ui.filterAnswers = {QString::fromLatin1(obj->filter)};
    ASSERT_NO_FATAL_FAILURE(trigger(tree, modelIndex, QString(), "Export Model..."));
    EXPECT_TRUE(ui.messages.empty()) << ui.messages.front().text.toStdString();
    std::ifstream in(file.toStdString());
    ASSERT_TRUE(in) << "the model was not exported";
    std::size_t faces = 0;
    // rfind with position 0 tests only the start of the line: "f 1 2 3" counts as one face, while
    // "vt 0.5 0.5" or "usemtl f 1" counts as none.
    for (std::string line; std::getline(in, line);)
        faces += line.rfind("f ", 0) == 0 ? 1 : 0;
    EXPECT_EQ(faces, mesh->mesh().faces.size());

    // What the user sees: the chunk's menu open over the expanded tree.
    tree.expandAll();
    settle();
    const std::unique_ptr<QMenu> menu = tree.contextMenu(chunkIndex);
    ASSERT_TRUE(menu);
    // popup() returns at once, whereas exec() would wait here for a user to choose an entry.
    menu->popup(tree.mapToGlobal(tree.visualRect(chunkIndex).center()));
    settle();
    const QImage shot = menu->grab().toImage();
    std::set<QRgb> colours;
    // Every second pixel in both directions is enough to tell a drawn menu from a flat picture.
    for (int y = 0; y < shot.height(); y += 2)
        for (int x = 0; x < shot.width(); x += 2)
            colours.insert(shot.pixel(x, y));
    EXPECT_GT(colours.size(), 8u) << "the screenshot is blank";
    EXPECT_TRUE(shot.save(QDir(QString(LUMAK_SCREENSHOT_DIR)).filePath("workspace_tree_chunk_menu.png")));
    EXPECT_TRUE(
        tree.grab().save(QDir(QString(LUMAK_SCREENSHOT_DIR)).filePath("workspace_tree_products.png")));
    menu->close();
}

}  // namespace real_photo_workspace_tree_context_test
