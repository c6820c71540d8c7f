/*
 * Runs a real tree widget over a workspace with one chunk and checks both directions of its link
 * to the document. Document changes arrive as scene signals that go through the event loop, so a
 * test changes something, calls settle(), and then looks at the tree. User actions go the other
 * way: selecting, activating or making an item current reaches the document, the view callbacks or
 * the preview signals at once. The last test stands apart and checks the text, alignment and
 * editor of the table delegate without any tree.
 */
#include "gui/panes/workspace_tree.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QApplication>
#include <QCoreApplication>
#include <QLineEdit>
#include <QLocale>
#include <QStandardItemModel>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/products/dense_cloud.h"
#include "document/products/mesh_model.h"
#include "document/records/camera.h"
#include "document/records/marker.h"
#include "document/tie_points/point_cloud.h"
#include "document/workspace.h"
#include "gui/panes/workspace_tree_model.h"
#include "gui/panes/workspace_tree_reference_delegate.h"
#include "gui/shell/scene.h"
#include "gui/shell/shell_test_application.h"

namespace workspace_tree_test {

// A tree over a loaded workspace with chunk A: four cameras, a marker, tie points, a dense cloud
// and a model. The tree's refreshes are counted by the model's whole-model dataChanged.
struct TreeFixture : testing::Test {
    TreeFixture() {
        workspace->setLoaded(true);
        chunk = workspace->createChunk();
        chunk->setLabel("A");
        for (int i = 0; i < 4; ++i)
            chunk->addCamera()->setLabel("IMG_" + std::to_string(i));
        marker = chunk->addMarker();
        marker->setLabel("m");
        const auto frame = chunk->frameAt(0);
        frame->setPointCloud(std::make_shared<PointCloud>());
        frame->setDenseCloud(DenseCloud::create());
        frame->setModel(MeshModel::create());
        scene.setWorkspace(workspace);
        // Delivers the events queued while the chunk was filled, so that they do not reach the
        // tree later and add to the refresh count.
        settle();
        tree = std::make_unique<TreeWorkspace>(scene);
        // Connected after the tree has filled itself, so that filling is not counted; a change
        // with a valid first index is a partial one and adds nothing.
        QObject::connect(tree->workspaceModel(), &QAbstractItemModel::dataChanged, &context,
                         [this](const QModelIndex& from) { refreshes += from.isValid() ? 0 : 1; });
        QObject::connect(tree.get(), &TreeWorkspace::signal_open_thumb, &context,
                         [this](CameraBase* camera) { previews.push_back(camera); });
        QObject::connect(tree.get(), &TreeWorkspace::signal_reset_thumb, &context,
                         [this] { previews.push_back(nullptr); });
        QObject::connect(&scene, &Scene::cameraSelected, &context, [this] { ++cameraSelections; });
    }

    // Several passes, because handling one queued event can post another, such as a refresh that
    // is put off to a later pass.
    static void settle() {
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }
    QModelIndex at(std::vector<int> rows) const {
        QModelIndex index = tree->model()->index(0, 0);
        for (int row : rows)
            index = tree->model()->index(row, 0, index);
        return index;
    }
    QItemSelectionModel& selection() const { return *tree->selectionModel(); }

    QApplication& application = shell_test::application();
    std::shared_ptr<Workspace> workspace = Workspace::create();
    std::shared_ptr<Chunk> chunk;
    std::shared_ptr<MarkerBase> marker;
    Scene scene;
    std::unique_ptr<TreeWorkspace> tree;
    // Declared after the tree and so destroyed before it: the connections end first, and signals
    // sent while the tree is torn down no longer reach the counters.
    QObject context;
    int refreshes = 0;
    int cameraSelections = 0;
    std::vector<CameraBase*> previews;
};

using Tree = TreeFixture;

TEST_F(Tree, ShowsTheWorkspaceExpandedAtOnce) {
    // No refresh is requested here: the text is there as soon as the tree is constructed.
    EXPECT_EQ(at({}).data().toString(), QStringLiteral("Workspace (1 chunks, 4 cameras)"));
    EXPECT_TRUE(tree->isExpanded(at({})));
    EXPECT_EQ(tree->model()->rowCount(at({0})), 5);  // cameras, markers, tie points, dense cloud, model
    EXPECT_EQ(tree->sizeHint(), QSize(200, 200));
    EXPECT_FALSE(tree->rootIsDecorated());
    EXPECT_FALSE(tree->expandsOnDoubleClick());
    EXPECT_EQ(tree->editTriggers(), QAbstractItemView::EditKeyPressed);
}

TEST_F(Tree, OneRefreshPerEventLoopPass) {
    matrix4d T;
    T(0, 0) = T(1, 1) = T(2, 2) = T(3, 3) = 1;
    // Each of the four cameras gets the transform 250 times, and the thousand changes must fold
    // into one refresh, which already counts all four as aligned.
    for (int i = 0; i < 1000; ++i)
        chunk->cameraAt(static_cast<std::size_t>(i % 4))->setTransform(T);
    settle();
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(at({0, 0}).data().toString(), QStringLiteral("Cameras (4, 4 aligned)"));

    // Each signal alone, with its change bits: whether it refreshes the tree.
    CameraBase* camera = chunk->cameraAt(0).get();
    Chunk* raw = chunk.get();
    Frame* frame = chunk->frameAt(0).get();
    MeshModel* model = chunk->frameAt(0)->model().get();
    struct Case {
        const char* what;
        std::function<void()> emit;
        int refreshes;
    };
    // The second argument is a set of change bits, and only some of them refresh the tree. 0x14 is
    // 0x4 | 0x10: two ignored bits together are ignored too. For a frame, none of the low eight
    // bits causes a refresh, while 0x400 does.
    const Case cases[] = {
        {"camera orientation", [&] { scene.cameraModified(camera, 0x4); }, 0},
        {"camera photo", [&] { scene.cameraModified(camera, 0x10); }, 0},
        {"camera orientation and photo", [&] { scene.cameraModified(camera, 0x14); }, 0},
        {"camera label", [&] { scene.cameraModified(camera, 0x1); }, 1},
        {"camera group", [&] { scene.cameraModified(camera, 0x100); }, 1},
        {"chunk sensors", [&] { scene.chunkModified(raw, 0x1); }, 0},
        {"chunk active frame", [&] { scene.chunkModified(raw, 0x40); }, 0},
        {"chunk region", [&] { scene.chunkModified(raw, 0x200); }, 0},
        {"chunk master channel", [&] { scene.chunkModified(raw, 0x800); }, 0},
        {"chunk label", [&] { scene.chunkModified(raw, 0x20); }, 1},
        {"chunk transform", [&] { scene.chunkModified(raw, 0x400); }, 1},
        {"frame dense cloud", [&] { scene.frameModified(frame, 0x400); }, 1},
        {"frame other", [&] { scene.frameModified(frame, 0xff); }, 0},
        {"model texture", [&] { scene.modelModified(model, 0x2); }, 0},
        {"model geometry", [&] { scene.modelModified(model, 0x1); }, 1},
        {"workspace chunks", [&] { scene.workspaceModified(workspace.get(), 0x1); }, 1},
        {"workspace other", [&] { scene.workspaceModified(workspace.get(), 0x4); }, 0},
        {"camera enabled", [&] { scene.cameraEnabled(camera); }, 1},
        {"marker selected", [&] { scene.markerSelected(marker.get()); }, 0},
        {"selection and change",
         [&] {
             scene.cameraSelected(camera);
             scene.markerModified(marker.get());
         },
         1},
    };
    for (const Case& test : cases) {
        // Reset before and settled after each case, so that a late refresh cannot be counted for
        // the next one.
        refreshes = 0;
        test.emit();
        settle();
        EXPECT_EQ(refreshes, test.refreshes) << test.what;
    }
}

TEST_F(Tree, SelectionGoesToTheDocumentAndItsEchoWritesNothing) {
    const QModelIndex cameras = at({0, 0});
    for (int row : {0, 1, 3})
        selection().select(tree->model()->index(row, 0, cameras), QItemSelectionModel::Select);
    // Read without settle(): the tree writes to the document inside the selection call.
    EXPECT_TRUE(chunk->cameraAt(0)->selected());
    EXPECT_TRUE(chunk->cameraAt(1)->selected());
    EXPECT_FALSE(chunk->cameraAt(2)->selected());
    EXPECT_TRUE(chunk->cameraAt(3)->selected());
    settle();  // the echo: the document's selection applied back, blocked
    settle();
    // One signal for each selected camera. If applying the document's selection back wrote to the
    // document again, this count could be higher.
    EXPECT_EQ(cameraSelections, 3);
    EXPECT_EQ(selection().selectedIndexes().size(), 3);
    EXPECT_EQ(refreshes, 0);

    // Deselecting one (a Ctrl-click) reaches the document too.
    selection().select(tree->model()->index(1, 0, cameras), QItemSelectionModel::Deselect);
    EXPECT_FALSE(chunk->cameraAt(1)->selected());
    settle();
    EXPECT_EQ(cameraSelections, 4);

    // Clicking the tie points item: the cameras go, and the echo leaves nothing selected.
    selection().setCurrentIndex(at({0, 2}), QItemSelectionModel::ClearAndSelect);
    EXPECT_FALSE(chunk->cameraAt(0)->selected());
    EXPECT_FALSE(chunk->cameraAt(3)->selected());
    settle();
    EXPECT_TRUE(selection().selectedIndexes().isEmpty());
    EXPECT_EQ(tree->currentIndex(), at({0, 2}));

    // A document change of selection shows in the tree without a rebuild.
    marker->setSelected(true);
    settle();
    EXPECT_TRUE(selection().isSelected(at({0, 1, 0})));
    EXPECT_EQ(refreshes, 0);
}

TEST_F(Tree, ActivationOpensAndActivates) {
    std::vector<std::string> shown;
    TreeWorkspace::Views views;
    views.showCamera = [&](const std::shared_ptr<CameraBase>& c) { shown.push_back("camera " + c->label()); };
    views.showMesh = [&](const std::shared_ptr<MeshModel>& m) {
        shown.push_back(m == chunk->frame()->model() ? "model" : "other model");
    };
    views.showDenseCloud = [&](const std::shared_ptr<DenseCloud>& d) {
        shown.push_back(d == chunk->frame()->denseCloud() ? "dense" : "other dense");
    };
    tree->setViews(views);
    const auto other = workspace->createChunk();
    settle();
    // Chunk A is no longer the active one, yet its items must open its own model and dense cloud:
    // the target comes from the item's chunk.
    workspace->setActiveChunk(other);
    // The tie points, the workspace item and an invalid index open nothing, so six activations
    // leave three entries.
    for (const QModelIndex& index :
         {at({0, 0, 2}), at({0, 4}), at({0, 3}), at({0, 2}), at({}), QModelIndex()})
        Q_EMIT tree->activated(index);
    EXPECT_EQ(shown, (std::vector<std::string>{"camera IMG_2", "model", "dense"}));
    Q_EMIT tree->activated(at({0}));
    EXPECT_EQ(workspace->activeChunk(), chunk);
    settle();
    EXPECT_TRUE(at({0}).data(Qt::FontRole).value<QFont>().bold());
}

TEST_F(Tree, CurrentItemFeedsThePreview) {
    previews.clear();
    tree->setCurrentIndex(at({0, 0, 1}));
    tree->setCurrentIndex(at({0, 1, 0}));
    // A marker as the current item resets the preview, which the fixture records as a null
    // pointer.
    ASSERT_EQ(previews.size(), 2u);
    EXPECT_EQ(previews[0], chunk->cameraAt(1).get());
    EXPECT_EQ(previews[1], nullptr);
    tree->setCurrentIndex(at({0, 0, 3}));
    previews.clear();
    tree->refresh();  // repeated after the blocked refresh
    EXPECT_EQ(previews, std::vector<CameraBase*>{chunk->cameraAt(3).get()});
}

// The delegate's protected formatting, opened for the test.
struct OpenDelegate : TreeReferenceDelegate {
    using TreeReferenceDelegate::initStyleOption;
};

TEST(TreeReferenceDelegate, FormatsDoublesByColumnAndAlignsRight) {
    shell_test::application();
    QStandardItemModel table(1, 7);
    // Column 1 stays empty: the delegate returns before it sets the alignment, so that cell is not
    // right-aligned. Column 0 keeps the base formatting. Column 2 is below 5 and gets six
    // decimals, column 6 gets three, and the text in column 3 is only aligned.
    for (int column : {0, 2, 6})
        table.setData(table.index(0, column), 1.5);
    table.setData(table.index(0, 3), QStringLiteral("text"));
    OpenDelegate delegate;
    struct Case {
        int column;
        QString text;
        bool right;
    };
    for (const Case& test : {Case{0, "1.5", false}, Case{2, "1.500000", true}, Case{6, "1.500", true},
                             Case{3, "text", true}, Case{1, "", false}}) {
        QStyleOptionViewItem option;
        // Fixed to the C locale so that the decimal point does not depend on the machine.
        option.locale = QLocale::c();
        delegate.initStyleOption(&option, table.index(0, test.column));
        EXPECT_EQ(option.text, test.text) << test.column;
        EXPECT_EQ(option.displayAlignment == Qt::AlignRight, test.right) << test.column;
    }
    QWidget parent;
    QStyleOptionViewItem option;
    // The cell holds a double, for which the default factory would offer a spin box; the delegate
    // asks for a text editor instead. The parent widget owns the editor and deletes it.
    QWidget* editor = delegate.createEditor(&parent, option, table.index(0, 2));
    EXPECT_NE(qobject_cast<QLineEdit*>(editor), nullptr);
    EXPECT_EQ(delegate.createEditor(&parent, option, QModelIndex()), nullptr);
}

}  // namespace workspace_tree_test
