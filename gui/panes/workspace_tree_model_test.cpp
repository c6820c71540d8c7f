/*
 * Checks what the item model of a loaded workspace shows and how it reacts to edits, selections
 * and drops. The tests build chunks, cameras and products in a real document, call refresh(), and
 * read the model by row paths that start at the workspace item. Document changes show in labels
 * and rows only after the next refresh, so change, refresh and compare follow in that order. Row
 * signals and persistent indexes show that a refresh touches only the rows that differ. Drops are
 * tried with recording handlers first and then with the model's own.
 */
#include "gui/panes/workspace_tree_model.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QLocale>
#include <QMimeData>
#include <QPersistentModelIndex>
#include <QTranslator>
#include <QTreeView>
#include <QUrl>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/photos/metadata.h"
#include "document/products/dense_cloud.h"
#include "document/products/depth_maps.h"
#include "document/products/mesh_model.h"
#include "document/records/camera.h"
#include "document/records/chunk_transform.h"
#include "document/records/marker.h"
#include "document/records/scalebar.h"
#include "document/records/sensor.h"
#include "document/tie_points/point_cloud.h"
#include "document/workspace.h"
#include "gui/shell/actions.h"
#include "gui/shell/scene.h"
#include "gui/shell/shell_test_application.h"

namespace workspace_tree_model_test {

// A scene over a loaded workspace, and the model over the scene.
struct TreeModelFixture : testing::Test {
    // The expected labels group digits with commas, as in "1,200 points", so the default locale is
    // fixed to US English first. The model already exists when this body runs, over a scene
    // without a workspace yet, and stays unfilled until a test calls refresh().
    TreeModelFixture() {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        workspace->setLoaded(true);
        scene.setWorkspace(workspace);
    }
    ~TreeModelFixture() override { QLocale::setDefault(QLocale::c()); }

    std::shared_ptr<Chunk> addChunk(const std::string& label, int cameras) {
        auto chunk = workspace->createChunk();
        chunk->setLabel(label);
        for (int i = 0; i < cameras; ++i)
            chunk->addCamera()->setLabel("IMG_" + std::to_string(i));
        return chunk;
    }
    QModelIndex top() const { return model.index(0, 0); }
    // Walks down from the workspace item, one row number per level: {0, 0, 1} is the second row in
    // the first folder of the first chunk, and an empty path gives the workspace item itself.
    QModelIndex at(std::vector<int> rows) const {
        QModelIndex index = top();
        for (int row : rows)
            index = model.index(row, 0, index);
        return index;
    }
    QString text(std::vector<int> rows) const { return at(std::move(rows)).data().toString(); }
    std::vector<QString> childTexts(const QModelIndex& parent) const {
        std::vector<QString> texts;
        for (int r = 0; r < model.rowCount(parent); ++r)
            texts.push_back(model.index(r, 0, parent).data().toString());
        return texts;
    }

    // The members depend on each other in this order: the application must exist before the scene
    // and the model, and the model refers to the scene, so it is declared last and destroyed
    // first.
    QApplication& application = shell_test::application();
    std::shared_ptr<Workspace> workspace = Workspace::create();
    Scene scene;
    ItemModelWorkspace model{scene};
};

using TreeModel = TreeModelFixture;

// The row signals of a model: each removal and insertion with its parent and rows, and counts.
struct RowSignals {
    struct Rows {
        QModelIndex parent;
        int first, last;
    };
    explicit RowSignals(QAbstractItemModel& model) {
        // All four connections use context as their receiver, and it is a member, so they end with
        // this object and no lambda can run on a dead this.
        QObject::connect(&model, &QAbstractItemModel::rowsRemoved, &context,
                         [this](const QModelIndex& p, int f, int l) {
                             removed.push_back({p, f, l});
                         });
        QObject::connect(&model, &QAbstractItemModel::rowsInserted, &context,
                         [this](const QModelIndex& p, int f, int l) {
                             inserted.push_back({p, f, l});
                         });
        QObject::connect(&model, &QAbstractItemModel::modelReset, &context, [this] { ++resets; });
        QObject::connect(&model, &QAbstractItemModel::dataChanged, &context, [this] { ++changes; });
    }
    QObject context;
    std::vector<Rows> removed, inserted;
    int resets = 0, changes = 0;
};

TEST_F(TreeModel, WorkspaceLabelFollowsTheLoadedState) {
    EXPECT_EQ(model.rowCount(), 1);
    EXPECT_EQ(top().data().toString(), QString());  // unfilled before the first refresh
    model.refresh();
    EXPECT_EQ(top().data().toString(), QStringLiteral("Workspace (0 chunks, 0 cameras)"));
    EXPECT_EQ(model.rowCount(top()), 0);
    addChunk("A", 2);
    addChunk("B", 3);
    model.refresh();
    EXPECT_EQ(top().data().toString(), QStringLiteral("Workspace (2 chunks, 5 cameras)"));
    workspace->setLoaded(false);
    model.refresh();
    EXPECT_EQ(top().data().toString(), QStringLiteral("Workspace"));
    EXPECT_EQ(model.rowCount(top()), 2);
}

TEST_F(TreeModel, ChunkFolderAndObjectLabels) {
    // Chunk A: three cameras, one frame; P has no sensor, Q is aligned with a calibrated sensor,
    // R has a sensor without focal data and is aligned.
    const auto a = addChunk("A", 0);
    const auto calibrated = a->addSensor();
    calibrated->setResolution(100, 80);
    calibrated->focalLength = 4;
    calibrated->pixelWidth = calibrated->pixelHeight = 0.01;
    const auto bare = a->addSensor();
    a->addCamera()->setLabel("P");
    const auto q = a->addCamera();
    q->setLabel("Q");
    q->setSensor(calibrated);
    matrix4d T;
    T(0, 0) = T(1, 1) = T(2, 2) = T(3, 3) = 1;
    // A camera counts as aligned once it has a transform: Q and R get one and P does not, which
    // gives "2 aligned" out of 3 and the NA mark on P.
    q->setTransform(T);
    const auto r = a->addCamera();
    r->setLabel("R");
    r->setSensor(bare);
    r->setTransform(T);
    // Chunk B: no frames, so no products; groups but no cameras.
    const auto b = addChunk("B", 0);
    b->removeFrames(b->frameKeys());
    b->addCameraGroup()->setLabel("G1");
    b->addCameraGroup()->setLabel("G2");
    // Chunk C: two markers, a scale bar, a foreign-group camera after the groups.
    const auto c = addChunk("C", 0);
    const auto m1 = c->addMarker();
    m1->setLabel("m1");
    const auto m2 = c->addMarker();
    m2->setLabel("m2");
    c->addMarkerScalebar(m1, m2)->setLabel("m1_m2");
    const auto group = c->addCameraGroup();
    group->setLabel("G");
    const auto foreign = b->addCameraGroup();
    const auto stray = c->addCamera();
    stray->setLabel("stray");
    // The group belongs to B, so C's folder cannot nest this camera and lists it after its own
    // groups: row 1, behind G, although stray was added before member.
    stray->setGroup(foreign);
    const auto member = c->addCamera();
    member->setLabel("member");
    member->setGroup(group);
    model.refresh();

    struct Case {
        std::vector<int> rows;
        const char* label;
    };
    const Case cases[] = {
        {{0}, "A (3 cameras)"},
        {{0, 0}, "Cameras (3, 2 aligned)"},
        {{0, 0, 0}, "P, NC, NA"},
        {{0, 0, 1}, "Q"},
        {{0, 0, 2}, "R, NC"},
        {{1}, "B (0 cameras, 0 frames)"},
        {{1, 0}, "Cameras (0, 0 aligned)"},
        {{1, 0, 0}, "G1"},
        {{2}, "C (2 cameras, 2 markers)"},
        {{2, 0}, "Cameras (2, 0 aligned)"},
        {{2, 0, 0}, "G"},
        {{2, 0, 0, 0}, "member, NC, NA"},
        {{2, 0, 1}, "stray, NC, NA"},
        {{2, 1}, "Markers (2)"},
        {{2, 1, 1}, "m2"},
        {{2, 2}, "Scale Bars (1)"},
        {{2, 2, 0}, "m1_m2"},
    };
    for (const Case& test : cases)
        EXPECT_EQ(text(test.rows).toStdString(), test.label);
    // A folder row exists only when it has content: A has a frame but no markers or products, so
    // Cameras is its one child. B keeps its Cameras folder without any camera because of its
    // groups.
    EXPECT_EQ(model.rowCount(at({0})), 1);
    EXPECT_EQ(model.rowCount(at({1})), 1);
    EXPECT_EQ(model.rowCount(at({1, 0})), 3);  // G1, G2 and the foreign group of C's stray camera
    EXPECT_EQ(model.rowCount(at({2, 0})), 2);

    // Kinds, icons and edit texts.
    Actions& actions = Actions::instance();
    // QIcon has no equality operator; cacheKey() is equal for copies of the same icon, so the
    // checks hold as long as the model and actions.icon() hand out the same shared icon.
    const auto iconKey = [](const QModelIndex& index) {
        return index.data(Qt::DecorationRole).value<QIcon>().cacheKey();
    };
    EXPECT_EQ(ItemModelWorkspace::itemOf(at({2, 0, 1}))->kind, ItemCamera);
    EXPECT_EQ(ItemModelWorkspace::itemOf(at({2, 2, 0}))->kind, ItemScalebar);
    EXPECT_EQ(iconKey(at({1, 0, 0})), actions.icon("folder_close.png").cacheKey());  // empty group: normal
    EXPECT_EQ(iconKey(at({0})), actions.icon("chunk_enabled.png").cacheKey());
    EXPECT_EQ(at({0, 0, 1}).data(Qt::EditRole).toString(), QStringLiteral("Q"));
    EXPECT_EQ(at({0, 0}).data(Qt::EditRole).toString(), QString());
    // The group itself is not disabled here: its one camera is, and that is enough for the group
    // to show the disabled station icon. The empty group G1 above has the normal icon.
    member->setEnabled(false);
    group->setType(CameraGroup::Station);
    a->setEnabled(false);
    model.refresh();
    EXPECT_EQ(iconKey(at({2, 0, 0})), actions.icon("station_closed_disabled.png").cacheKey());
    EXPECT_EQ(iconKey(at({2, 0, 0, 0})), actions.icon("photo_disabled.png").cacheKey());
    EXPECT_EQ(iconKey(at({0})), actions.icon("chunk_disabled.png").cacheKey());

    // The active chunk is bold; the others are not.
    workspace->setActiveChunk(c);
    model.refresh();
    EXPECT_TRUE(at({2}).data(Qt::FontRole).value<QFont>().bold());
    EXPECT_FALSE(at({0}).data(Qt::FontRole).value<QFont>().bold());
}

// Records the count each "%L1 points" text is translated with; translates nothing.
class CountRecorder : public QTranslator {
public:
    // Qt asks an installed translator for each text it translates; the null string returned means
    // no translation, so the lookup falls back to the source text and the labels stay as written.
    // n is the plural count the caller passed.
    QString translate(const char* context, const char* source, const char*, int n) const override {
        if (QByteArray(context) == "WorkspacePane" && QByteArray(source) == "%L1 points")
            counts.push_back(n);
        return {};
    }
    bool isEmpty() const override { return false; }
    mutable std::vector<int> counts;
};

TEST_F(TreeModel, TransformMarksAndProductLabels) {
    const auto chunk = addChunk("T", 12);
    const auto frame = chunk->frameAt(0);
    struct Mark {
        bool translation, rotation, scale;
        const char* label;
    };
    for (const Mark& mark :
         {Mark{false, false, true, "T (12 cameras) [S]"}, Mark{true, true, true, "T (12 cameras) [R]"},
          Mark{true, false, true, "T (12 cameras) [S]"}, Mark{true, true, false, "T (12 cameras)"}}) {
        // Each pass replaces the whole transform. The expected marks are [S] for a set scale
        // without both translation and rotation, [R] for all three, and none without a scale. The
        // last case leaves the chunk label plain for the rest of the test.
        ChunkTransform transform;
        transform.translationSet = mark.translation;
        transform.rotationSet = mark.rotation;
        transform.scaleSet = mark.scale;
        chunk->setTransform(transform);
        model.refresh();
        EXPECT_EQ(text({0}).toStdString(), mark.label);
    }

    auto cloud = std::make_shared<PointCloud>();
    auto points = std::make_shared<PointCloud::Points>();
    for (std::uint32_t t = 0; t < 1234; ++t) {
        PointCloud::Point p;
        p.track = t;
        // Only the first 1200 of the 1234 points carry the Valid flag, and the label must count
        // those: "1,200 points", not "1,234".
        p.flags = t < 1200 ? static_cast<decltype(p.flags)>(PointCloud::Valid) : 0;
        points->records().push_back(p);
    }
    cloud->setPoints(points);
    frame->setPointCloud(cloud);
    const auto maps = DepthMaps::create();
    // Null depth maps are enough here: the label counts the cameras that have an entry, 12 of
    // them, not loaded images.
    for (const auto& camera : chunk->cameras())
        maps->setDepthMap(camera->key(), nullptr);
    frame->setDepthMaps(maps);
    const auto dense = DenseCloud::create();
    // The count does not fit in 32 bits (the largest unsigned value is 4,294,967,295), so the
    // label must come from the 64-bit value. The plural lookup takes an int, and a plain cast
    // would pass 705,032,705; the recorder expects 1, which agrees with the last digits of the
    // count, the part that plural rules look at.
    dense->setPointCount(5000000001ull);
    frame->setDenseCloud(dense);
    const auto mesh = MeshModel::create();
    mesh->mesh().faces.resize(2);
    frame->setModel(mesh);

    CountRecorder recorder;
    QCoreApplication::installTranslator(&recorder);
    model.refresh();
    QCoreApplication::removeTranslator(&recorder);
    EXPECT_EQ(childTexts(at({0})),
              (std::vector<QString>{"Cameras (12, 0 aligned)", "Tie Points (1,200 points)", "Depth Maps (12)",
                                    "Dense Cloud (5,000,000,001 points)", "3D Model (2 faces)"}));
    EXPECT_EQ(recorder.counts, std::vector<int>{1});  // the plural form of 1
    EXPECT_EQ(ItemModelWorkspace::itemOf(at({0, 4}))->kind, ItemModel);

    struct Quality {
        const char* value;
        const char* label;
    };
    for (const Quality& quality :
         {Quality{"3", "Depth Maps (12)"}, Quality{"1", "Depth Maps (12, Ultra high quality)"},
          Quality{"2", "Depth Maps (12, High quality)"}, Quality{"4", "Depth Maps (12, Medium quality)"},
          Quality{"8", "Depth Maps (12, Low quality)"}, Quality{"16", "Depth Maps (12, Lowest quality)"}}) {
        // The quality is read anew from the metadata at each refresh. The value 3 matches no named
        // level, so the label shows the count alone.
        maps->meta()->setValue("depth/depth_downscale", quality.value);
        model.refresh();
        EXPECT_EQ(text({0, 2}).toStdString(), quality.label);
    }
}

// A refresh has to patch the rows instead of rebuilding them: a reset would drop the view's
// selection and expansion and invalidate the persistent indexes. The view is attached to show this
// from the user's side as well as from the signals.
TEST_F(TreeModel, OneDeletionRemovesOneRowAndKeepsTheRest) {
    const auto chunk = addChunk("A", 6);
    addChunk("B", 2);
    const auto group = chunk->addCameraGroup();
    group->setLabel("G");
    // Cameras 4 and 5 move into the group, and groups come before loose cameras, so a loose IMG_n
    // sits at row n + 1.
    chunk->cameraAt(4)->setGroup(group);
    chunk->cameraAt(5)->setGroup(group);
    model.refresh();
    // Folder of A: G (IMG_4, IMG_5), IMG_0 .. IMG_3.
    ASSERT_EQ(text({0, 0, 0}), QStringLiteral("G"));
    QTreeView view;
    view.setModel(&model);
    view.setSelectionMode(QAbstractItemView::ExtendedSelection);
    view.expandAll();
    view.collapse(at({1}));
    const QPersistentModelIndex kept1 = at({0, 0, 1});   // IMG_0
    // A persistent index follows its row through announced removals and becomes invalid when that
    // row itself is reported as removed; a changed document alone does not do it.
    const QPersistentModelIndex doomed = at({0, 0, 2});  // IMG_1
    const QPersistentModelIndex kept2 = at({0, 0, 4});   // IMG_3
    const QPersistentModelIndex groupIndex = at({0, 0, 0});
    view.selectionModel()->select(kept1, QItemSelectionModel::Select);
    view.selectionModel()->select(kept2, QItemSelectionModel::Select);
    view.selectionModel()->select(at({0, 0, 0, 1}), QItemSelectionModel::Select);

    RowSignals rows(model);
    chunk->removeCamera(chunk->cameraAt(1)->key());
    model.refresh();
    ASSERT_EQ(rows.removed.size(), 1u);
    EXPECT_EQ(rows.removed[0].parent, at({0, 0}));
    EXPECT_EQ(rows.removed[0].first, 2);
    EXPECT_EQ(rows.removed[0].last, 2);
    EXPECT_EQ(rows.inserted.size(), 0u);
    EXPECT_EQ(rows.resets, 0);
    EXPECT_EQ(rows.changes, 1);
    EXPECT_FALSE(doomed.isValid());
    EXPECT_EQ(kept1.data().toString(), QStringLiteral("IMG_0, NC, NA"));
    EXPECT_EQ(kept2.data().toString(), QStringLiteral("IMG_3, NC, NA"));
    EXPECT_TRUE(view.selectionModel()->isSelected(kept1));
    EXPECT_TRUE(view.selectionModel()->isSelected(kept2));
    EXPECT_TRUE(view.selectionModel()->isSelected(at({0, 0, 0, 1})));
    EXPECT_EQ(view.selectionModel()->selectedIndexes().size(), 3);
    EXPECT_TRUE(view.isExpanded(groupIndex));
    EXPECT_FALSE(view.isExpanded(at({1})));
    EXPECT_EQ(text({1}), QStringLiteral("B (2 cameras)"));

    // Two new cameras and a third chunk: one insertion each, nothing removed.
    rows.removed.clear();
    chunk->addCamera()->setLabel("new1");
    chunk->addCamera()->setLabel("new2");
    addChunk("C", 0);
    // Parents are reported before children: chunk C first, at row 2 of the workspace, then new1
    // and new2 as one range in A's folder. That folder holds G, IMG_0, IMG_2 and IMG_3, so the
    // range is 4 to 5. C is empty and has no rows of its own to announce.
    model.refresh();
    EXPECT_EQ(rows.removed.size(), 0u);
    ASSERT_EQ(rows.inserted.size(), 2u);
    EXPECT_EQ(rows.inserted[0].parent, top());
    EXPECT_EQ(rows.inserted[0].first, 2);
    EXPECT_EQ(rows.inserted[0].last, 2);
    EXPECT_EQ(rows.inserted[1].parent, at({0, 0}));
    EXPECT_EQ(rows.inserted[1].first, 4);
    EXPECT_EQ(rows.inserted[1].last, 5);
    EXPECT_EQ(text({0, 0, 5}), QStringLiteral("new2, NC, NA"));
    EXPECT_TRUE(view.selectionModel()->isSelected(kept2));

    // A new order of the same cameras refills the rows in place: no row signals.
    rows.removed.clear();
    rows.inserted.clear();
    std::vector<std::int32_t> reversed;
    for (const auto& camera : chunk->cameras())
        reversed.insert(reversed.begin(), camera->key());
    chunk->reorderCameras(reversed);
    model.refresh();
    EXPECT_TRUE(rows.removed.empty());
    EXPECT_TRUE(rows.inserted.empty());
    EXPECT_EQ(text({0, 0, 1}), QStringLiteral("new2, NC, NA"));
    EXPECT_EQ(text({0, 0, 5}), QStringLiteral("IMG_0, NC, NA"));

    // Two runs of removed rows: the second at its row less the rows already gone.
    chunk->removeCameras({reversed[0], reversed[4]});  // new2 (row 1) and IMG_3 (row 3)
    model.refresh();
    // The rows were G, new2, new1, IMG_3, IMG_2, IMG_0. Once row 1 is gone, IMG_3 has moved from
    // row 3 to row 2, and so the second signal names row 2.
    ASSERT_EQ(rows.removed.size(), 2u);
    EXPECT_EQ(rows.removed[0].first, 1);
    EXPECT_EQ(rows.removed[1].first, 2);
    EXPECT_EQ(rows.removed[1].last, 2);
    EXPECT_EQ(text({0, 0, 2}), QStringLiteral("IMG_2, NC, NA"));
}

TEST_F(TreeModel, GoneObjectsAndRenaming) {
    const auto chunk = addChunk("A", 2);
    model.refresh();
    const QModelIndex camera = at({0, 0, 0});
    EXPECT_TRUE(model.setData(camera, QStringLiteral("Ünïcode"), Qt::EditRole));
    EXPECT_EQ(chunk->cameraAt(0)->label(), "Ünïcode");
    EXPECT_EQ(camera.data().toString(), QStringLiteral("IMG_0, NC, NA"));  // the refresh shows it
    EXPECT_TRUE(model.setData(camera, QString(), Qt::EditRole));
    EXPECT_EQ(chunk->cameraAt(0)->label(), "");
    // A true result does not prove that a label was written: with DisplayRole the call returns
    // true and the label stays empty. Of the calls here, only the one with an invalid index gives
    // false.
    EXPECT_TRUE(model.setData(camera, QStringLiteral("x"), Qt::DisplayRole));
    EXPECT_EQ(chunk->cameraAt(0)->label(), "");
    EXPECT_TRUE(model.setData(at({0}), QStringLiteral("Renamed"), Qt::EditRole));
    EXPECT_EQ(chunk->label(), "Renamed");
    EXPECT_TRUE(model.setData(at({0, 0}), QStringLiteral("folder"), Qt::EditRole));
    EXPECT_FALSE(model.setData(QModelIndex(), QStringLiteral("x"), Qt::EditRole));

    // A removed camera leaves its item until the next refresh: text kept, no edit text, no icon.
    chunk->removeCamera(chunk->cameraAt(0)->key());
    QCoreApplication::processEvents();  // the scene's queued events hold the camera until delivered
    EXPECT_EQ(camera.data().toString(), QStringLiteral("IMG_0, NC, NA"));
    EXPECT_EQ(camera.data(Qt::EditRole).toString(), QString());
    EXPECT_TRUE(camera.data(Qt::DecorationRole).isNull());
    EXPECT_TRUE(model.setData(camera, QStringLiteral("y"), Qt::EditRole));
    EXPECT_EQ(ItemModelWorkspace::chunkOf(ItemModelWorkspace::itemOf(camera)), chunk);
    EXPECT_EQ(ItemModelWorkspace::chunkOf(ItemModelWorkspace::itemOf(top())), nullptr);

    // Flags: editable objects, drops everywhere, the empty area included.
    EXPECT_TRUE(model.flags(at({0})) & Qt::ItemIsEditable);
    EXPECT_TRUE(model.flags(camera) & Qt::ItemIsEditable);
    EXPECT_FALSE(model.flags(at({0, 0})) & Qt::ItemIsEditable);
    EXPECT_FALSE(model.flags(top()) & Qt::ItemIsEditable);
    EXPECT_TRUE(model.flags(top()) & Qt::ItemIsDragEnabled);
    EXPECT_FALSE(model.flags(top()) & Qt::ItemIsUserCheckable);
    EXPECT_EQ(model.flags(QModelIndex()), Qt::ItemIsDropEnabled);
    // Rows cannot be added or removed from outside. Refusing removeRows() matters because Qt's
    // item views may call it on the source rows after a move drag.
    EXPECT_FALSE(model.insertRows(0, 1, QModelIndex()));
    EXPECT_FALSE(model.removeRows(0, 1, QModelIndex()));
    EXPECT_EQ(model.rowCount(top()), 1);
}

TEST_F(TreeModel, DocumentSelectionIsOneRangePerRun) {
    const auto chunk = addChunk("A", 5);
    const auto marker = chunk->addMarker();
    addChunk("B", 1)->setSelected(true);
    model.refresh();
    EXPECT_EQ(model.documentSelection().size(), 1);
    for (int i : {0, 1, 3})
        chunk->cameraAt(static_cast<std::size_t>(i))->setSelected(true);
    marker->setSelected(true);
    // The cameras and the marker were selected after the refresh, and no second one follows:
    // documentSelection() reads the selected state from the document at the time of the call.
    const QItemSelection selection = model.documentSelection();
    ASSERT_EQ(selection.size(), 4);
    // Chunk rows come first, then the cameras of A, then its marker. Cameras 0 and 1 are
    // neighbours and share a range; camera 3 stands alone, which with B and the marker makes four.
    EXPECT_EQ(selection[0].topLeft(), at({1}));  // chunk B
    EXPECT_EQ(selection[0].bottomRight(), at({1}));
    EXPECT_EQ(selection[1].topLeft(), at({0, 0, 0}));
    EXPECT_EQ(selection[1].bottomRight(), at({0, 0, 1}));
    EXPECT_EQ(selection[2].topLeft(), at({0, 0, 3}));
    EXPECT_EQ(selection[3].topLeft(), at({0, 1, 0}));
}

TEST_F(TreeModel, DropsFindTheirTarget) {
    const auto chunk = addChunk("A", 2);
    const auto group = chunk->addCameraGroup();
    chunk->cameraAt(1)->setGroup(group);
    const auto m1 = chunk->addMarker();
    const auto m2 = chunk->addMarker();
    chunk->addMarkerScalebar(m1, m2);
    const auto dense = DenseCloud::create();
    chunk->frameAt(0)->setDenseCloud(dense);
    model.refresh();
    // A: Cameras (G (IMG_1), IMG_0), Markers (2), Scale Bars (1), Dense Cloud.
    ASSERT_EQ(ItemModelWorkspace::itemOf(at({0, 3}))->kind, ItemDenseCloud);

    struct Call {
        std::shared_ptr<Chunk> chunk;
        std::shared_ptr<CameraGroup> group;
        std::vector<std::string> files;
    };
    std::vector<Call> added, moved;
    // The recording handlers take the place of the real actions, so no drop alters the document
    // and the same indexes serve all cases.
    model.setDropHandlers(
        [&](std::shared_ptr<Chunk>& target, const std::vector<std::string>& files) {
            added.push_back({target, nullptr, files});
            return true;
        },
        [&](Workspace& into, const std::shared_ptr<Chunk>& target, const std::shared_ptr<CameraGroup>& g) {
            EXPECT_EQ(&into, workspace.get());
            moved.push_back({target, g, {}});
        });

    QMimeData files;
    // An https URL has no local path, so its entry reaches the handler as an empty string in
    // second place instead of being left out.
    files.setUrls({QUrl::fromLocalFile("/photos/a b.jpg"), QUrl("https://example.com/c.jpg")});
    QMimeData items;
    // The payload is empty: the model goes by the presence of the format and does not need the
    // encoded rows.
    items.setData("application/x-qabstractitemmodeldatalist", QByteArray());
    QMimeData other;
    other.setText("plain");

    struct Case {
        const char* what;
        QModelIndex on;
        std::shared_ptr<Chunk> fileChunk;
        std::shared_ptr<Chunk> moveChunk;
        std::shared_ptr<CameraGroup> moveGroup;
        bool moves;
    };
    // Files and cameras differ on a group: cameras go into the group, files get no chunk. A
    // grouped camera as the target stands for its chunk, not for its group. On the workspace, the
    // scale bars folder and the empty area, files still reach the handler, with a null chunk, and
    // nothing moves.
    const Case cases[] = {
        {"chunk", at({0}), chunk, chunk, nullptr, true},
        {"cameras folder", at({0, 0}), chunk, chunk, nullptr, true},
        {"group", at({0, 0, 0}), nullptr, chunk, group, true},
        {"grouped camera", at({0, 0, 0, 0}), chunk, chunk, nullptr, true},
        {"camera", at({0, 0, 1}), chunk, chunk, nullptr, true},
        {"markers folder", at({0, 1}), chunk, chunk, nullptr, true},
        {"marker", at({0, 1, 0}), chunk, chunk, nullptr, true},
        {"scale bars folder", at({0, 2}), nullptr, nullptr, nullptr, false},
        {"scale bar", at({0, 2, 0}), chunk, chunk, nullptr, true},
        {"dense cloud", at({0, 3}), chunk, chunk, nullptr, true},
        {"workspace", top(), nullptr, nullptr, nullptr, false},
        {"empty area", QModelIndex(), nullptr, nullptr, nullptr, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        added.clear();
        moved.clear();
        // Row and column -1 are Qt's way to say that the drop fell on the item itself. The item
        // drop below passes row 3, a place between rows, and must find the same target, since only
        // the parent counts.
        EXPECT_TRUE(model.dropMimeData(&files, Qt::CopyAction, -1, -1, test.on));
        ASSERT_EQ(added.size(), 1u);
        EXPECT_EQ(added[0].chunk, test.fileChunk);
        EXPECT_EQ(added[0].files, (std::vector<std::string>{"/photos/a b.jpg", ""}));
        EXPECT_TRUE(model.dropMimeData(&items, Qt::MoveAction, 3, 0, test.on));
        ASSERT_EQ(moved.size(), test.moves ? 1u : 0u);
        if (test.moves) {
            EXPECT_EQ(moved[0].chunk, test.moveChunk);
            EXPECT_EQ(moved[0].group, test.moveGroup);
        }
        EXPECT_FALSE(model.dropMimeData(&other, Qt::CopyAction, -1, -1, test.on));
        EXPECT_EQ(moved.size(), test.moves ? 1u : 0u);
    }
    EXPECT_EQ(model.mimeTypes(), (QStringList{"application/x-qabstractitemmodeldatalist", "text/uri-list"}));
}

TEST_F(TreeModel, ItemDropMovesTheSelectedCamerasThroughTheWorkspace) {
    const auto from = addChunk("A", 3);
    const auto into = addChunk("B", 0);
    into->frameAt(0)->setDenseCloud(DenseCloud::create());
    from->cameraAt(0)->setSelected(true);
    from->cameraAt(2)->setSelected(true);
    model.refresh();
    ASSERT_EQ(ItemModelWorkspace::itemOf(at({1, 0}))->kind, ItemDenseCloud);
    QMimeData items;
    items.setData("application/x-qabstractitemmodeldatalist", QByteArray());
    // No handlers are set here, so the model's own move runs. It takes the cameras selected in the
    // document, 0 and 2, and moves them to the chunk of the target; CopyAction leaves no copies
    // behind.
    EXPECT_TRUE(model.dropMimeData(&items, Qt::CopyAction, -1, -1, at({1, 0})));
    EXPECT_EQ(from->cameraCount(), 1u);
    EXPECT_EQ(into->cameraCount(), 2u);
    model.refresh();
    EXPECT_EQ(text({1}), QStringLiteral("B (2 cameras)"));
}

}  // namespace workspace_tree_model_test
