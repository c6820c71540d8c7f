/*
 * Drives the context menus of the workspace tree against a small document and checks both the text
 * of the menus and what triggering an entry does to that document. The shared fixture builds two
 * chunks, a scene and the tree; find() locates a row, menuOf() turns its menu into text, and run()
 * opens the menu, triggers one entry and lets pending events run. Questions to the user are
 * answered from a script and recorded, so a test sets the answer before run() and reads the
 * recorded boxes after it. Some tests walk through tables whose rows build on the state left by
 * the rows before, so the order of those rows matters.
 */
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QMenu>
#include <QSettings>
#include <QTemporaryDir>

#include "commands/headless_ui_services.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/products/dense_cloud.h"
#include "document/products/depth_maps.h"
#include "document/products/mesh_model.h"
#include "document/products/texture.h"
#include "document/records/camera.h"
#include "document/records/chunk_transform.h"
#include "document/records/frame_base.h"
#include "document/records/marker.h"
#include "document/records/scalebar.h"
#include "document/records/sensor.h"
#include "document/tie_points/point_cloud.h"
#include "document/workspace.h"
#include "gui/dialogs/master_channel_dialog.h"
#include "gui/panes/workspace_tree.h"
#include "gui/panes/workspace_tree_model.h"
#include "gui/shell/actions.h"
#include "gui/shell/dialog_test_hook.h"
#include "gui/shell/headless_widget_services_test_util.h"
#include "gui/shell/scene.h"
#include "gui/shell/shell_test_application.h"

namespace workspace_tree_context_test {

// The menu as text: entries joined by "|", separators "-", submenus as "Title{...}"; with
// states, a disabled entry ends in "~" and a ticked one in "*".
std::string describe(const QMenu& menu, bool states) {
    std::string text;
    for (QAction* action : menu.actions()) {
        if (!text.empty())
            text += "|";
        // A separator is written as "-" and nothing else, so it never gets a submenu or a state
        // mark.
        if (action->isSeparator()) {
            text += "-";
            continue;
        }
        text += action->text().toStdString();
        // The submenu is described before the state marks are added, so a disabled submenu reads
        // "Title{...}~" and its own entries keep their marks inside the braces.
        if (QMenu* sub = action->menu())
            text += "{" + describe(*sub, states) + "}";
        // The two marks are independent and come in this order: an entry that is both disabled and
        // ticked ends in "~*".
        if (states && !action->isEnabled())
            text += "~";
        if (states && action->isChecked())
            text += "*";
    }
    return text;
}

// The entry at a path of texts ("Move Cameras/New Chunk"); null when absent.
QAction* entry(const QMenu& menu, const std::string& path) {
    // Without a slash, find() gives npos and substr(0, npos) is the whole path, so the last part
    // of a path needs no special case. A text that itself contains a slash, such as "Export
    // TIFF/BIL/XYZ...", cannot be reached, because it would be cut at its first slash.
    const std::size_t slash = path.find('/');
    const QString head = QString::fromStdString(path.substr(0, slash));
    for (QAction* action : menu.actions()) {
        if (action->text() != head)
            continue;
        if (slash == std::string::npos)
            return action;
        // The first entry with the right text decides: if it has no submenu the search ends with
        // null and later entries of the same text are not tried. "Move Cameras/Chunks/B" goes down
        // with "Chunks/B" and then with "B".
        return action->menu() ? entry(*action->menu(), path.substr(slash + 1)) : nullptr;
    }
    return nullptr;
}

// Workspace with chunk A (frame with tie points, depth maps, dense cloud and a model; cameras
// c0-c3 of which c0 and c1 aligned with a sensor; camera group G holding c2 and c3; markers m0,
// m1; scale bar c0_c1) and chunk B (one camera b0). The main action set exists, so that the
// chunk menu can show its "Save Chunks...".
struct ContextFixture : testing::Test {
    // The body runs after the members are built, so the application, the workspace and the
    // scripted dialogs already exist here. The tree is made last, once the document is complete.
    ContextFixture() {
        // Static, because the action set is a singleton made once per process: the owner has to
        // outlive the fixture, which is built anew for each test.
        static QObject mainActionsOwner;
        // The initialiser of a function static runs once, so later fixtures skip the setup and go
        // on with the same actions.
        static const bool mainActionsMade = [] {
            Actions::instance().setupActions(&mainActionsOwner);
            Actions::instance().retranslateActions();
            return true;
        }();
        (void)mainActionsMade;
        // The model adds the chunk and camera counts to the workspace row only for a loaded
        // workspace.
        workspace->setLoaded(true);
        a = workspace->createChunk();
        a->setLabel("A");
        b = workspace->createChunk();
        b->setLabel("B");
        b->addCamera()->setLabel("b0");
        const auto sensor = a->addSensor();
        group = a->addCameraGroup();
        group->setLabel("G");
        // Having a transform is what makes c0 and c1 count as aligned. c2 and c3 get neither a
        // transform nor a sensor, and the tests use them as the unaligned cameras.
        matrix4d T;
        T(0, 0) = T(1, 1) = T(2, 2) = T(3, 3) = 1;
        for (int i = 0; i < 4; ++i) {
            const auto camera = a->addCamera();
            camera->setLabel("c" + std::to_string(i));
            // The split gives both kinds of camera row: c0 and c1 stay directly under the cameras
            // folder, while c2 and c3 appear below group G.
            if (i < 2) {
                camera->setSensor(sensor);
                camera->setTransform(T);
            } else {
                camera->setGroup(group);
            }
        }
        for (int i = 0; i < 2; ++i)
            a->addMarker()->setLabel("m" + std::to_string(i));
        // This is scale bar 0 of chunk A; a bar made later by a test is therefore found at index
        // 1.
        a->addCameraScalebar(a->cameraAt(0), a->cameraAt(1));
        const auto frame = a->frameAt(0);
        frame->setPointCloud(std::make_shared<PointCloud>());
        frame->setDepthMaps(DepthMaps::create());
        frame->setDenseCloud(DenseCloud::create());
        // The mesh is kept in a member as well, so that tests can still look at its textures and
        // colour after menu actions.
        model = MeshModel::create();
        frame->setModel(model);
        // Chunk A is made active explicitly, since tests later compare the active chunk with it to
        // see whether an action has changed it.
        workspace->setActiveChunk(a);
        scene.setWorkspace(workspace);
        // Events caused by building the document are handled before the tree exists, and those
        // caused by making the tree are handled by the second call, so a test starts with nothing
        // pending from the setup.
        settle();
        tree = std::make_unique<TreeWorkspace>(scene);
        settle();
    }

    static void settle() {
        // Handling one event can post further ones, for example a queued call that starts another,
        // so a single pass might stop halfway through such a chain.
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }
    // The first index, depth first, of the item of that kind (in chunk A, which comes first) and,
    // when given, a label that starts so.
    QModelIndex find(int kind, const QString& label = QString(), QModelIndex from = QModelIndex()) const {
        // An invalid starting index stands for the level above the workspace row, whose row count
        // is 1, so the default argument searches the whole tree.
        QAbstractItemModel& m = *tree->model();
        for (int row = 0; row < m.rowCount(from); ++row) {
            const QModelIndex index = m.index(row, 0, from);
            const WorkspaceItem* item = ItemModelWorkspace::itemOf(index);
            // Labels are compared by their beginning because the shown text carries suffixes:
            // camera c2 reads "c2, NC, NA" and a chunk's name is followed by its counts. A prefix
            // such as "c1" would also match "c10", so labels in a test should not begin with one
            // another.
            if (item->kind == kind && (label.isEmpty() || item->label.startsWith(label)))
                return index;
            // The subtree of a row is searched before its next sibling. That is why "c0" or a
            // marker is found in chunk A even when chunk B has a match too.
            if (const QModelIndex below = find(kind, label, index); below.isValid())
                return below;
        }
        return {};
    }
    std::string menuOf(const QModelIndex& index, bool states = false) {
        // The tree may return no menu at all, as it does for the scale bars folder; that case
        // becomes "(none)", to tell it apart from an empty menu.
        const std::unique_ptr<QMenu> menu = tree->contextMenu(index);
        return menu ? describe(*menu, states) : "(none)";
    }
    // Opens the item's menu and triggers the entry at the path; false when it is absent.
    bool run(const QModelIndex& index, const std::string& path) {
        // The menu belongs to this function and lives until it returns, so the action is still
        // there while its handler and the events after it run.
        const std::unique_ptr<QMenu> menu = tree->contextMenu(index);
        QAction* action = menu ? entry(*menu, path) : nullptr;
        if (!action)
            return false;
        // True means only that the entry was found and triggered. Whether it changed anything is
        // for the caller to check in the document.
        action->trigger();
        settle();
        return true;
    }
    // Only adds to the selection: cameras selected earlier stay selected. Tests use this to go
    // from one to two to three selected cameras.
    void select(const std::vector<std::shared_ptr<CameraBase>>& cameras) {
        for (const auto& camera : cameras)
            camera->setSelected(true);
    }
    // Looks in chunk A only and gives -1 for an unknown label. Searching by label stays right when
    // cameras have been moved and their positions have shifted.
    std::int32_t cameraKey(const std::string& label) const {
        for (const auto& camera : a->cameras())
            if (camera->label() == label)
                return camera->key();
        return -1;
    }
    // Gives the texts in the order the boxes were shown, counted from the start of the test or
    // from the last time dialogs.boxes was cleared.
    std::vector<QString> questions() const {
        std::vector<QString> texts;
        for (const ScriptedDialogs::Box& box : dialogs.boxes)
            texts.push_back(box.text);
        return texts;
    }

    // Must stay the first member: members are built in the order of declaration, and the scene and
    // the tree below need a running QApplication.
    QApplication& application = shell_test::application();
    std::shared_ptr<Workspace> workspace = Workspace::create();
    // While a test holds these pointers, a chunk taken out of the workspace still exists. A test
    // that needs the chunk to be really gone has to reset the pointer too.
    std::shared_ptr<Chunk> a;
    std::shared_ptr<Chunk> b;
    std::shared_ptr<CameraGroup> group;
    std::shared_ptr<MeshModel> model;
    // The tree is given this scene by reference; being declared after it, the tree is destroyed
    // first.
    Scene scene;
    std::unique_ptr<TreeWorkspace> tree;
    ScriptedDialogs dialogs;
};

using TreeContext = ContextFixture;

// Fixes the exact entries and their order for the different kinds of row. States are left out
// here, since the next test covers them.
TEST_F(TreeContext, MenusByItemKind) {
    // Shared by both camera cases. It ends with a separator and a "|", so a case only appends its
    // last entries; "Export Depth..." and "Look Through" appear just for the aligned camera.
    const std::string camerasMenu =
        "Enable Cameras|Disable Cameras|Remove Cameras|Move Cameras{New Chunk|Chunks{A|B}|-|New Camera "
        "Group|Camera Groups{G}}|-|Create Scale Bar|Reset Camera Alignment|Align Selected Cameras|Filter "
        "Photos by Selection|-|";
    const struct {
        const char* what;
        // The indexes are taken once, while the table is built. That holds because the loop only
        // opens menus and triggers nothing that could change the rows.
        QModelIndex index;
        std::string entries;
    } cases[] = {
        {"empty space", QModelIndex(), "Add Chunk"},
        {"workspace", tree->model()->index(0, 0), "Add Chunk"},
        {"chunk", find(ItemChunk),
         "Add Photos...|Add Marker|-|Enable Chunks|Disable Chunks|Remove Chunks|Save Chunks...|-|Set "
         "Active|Duplicate|Split...|Reset Transform|Remove{Remove Masks|Remove Markers|Remove Depth "
         "Maps|Remove Dense Clouds|Remove Models|Remove Textures}|Process{Align Photos...|Optimize "
         "Cameras...|Build Dense Cloud...|Build Mesh...|Build Texture...}|Export{Export Model{Export "
         "OBJ/FBX/KMZ...|Export Tiles...}|Export Points...|Export Orthophoto{Export JPEG/TIFF/PNG...|Export "
         "Google KMZ...}|Export DEM{Export TIFF/BIL/XYZ...|Export Sputnik KMZ...}|Generate "
         "Report...}|-|Rename...|Set Master Channel...|Show Info..."},
        {"camera group", find(ItemCameraGroup),
         "Add Photos...|-|Enable Cameras|Disable Cameras|Remove Cameras|-|Export Panorama...|-|Set Group "
         "Type{Folder|Station}|Rename..."},
        {"aligned camera with sensor", find(ItemCamera, "c0"),
         camerasMenu + "Export Depth...|Look Through|Rename...|Show Info..."},
        {"unaligned camera", find(ItemCamera, "c2"), camerasMenu + "Rename...|Show Info..."},
        {"model", find(ItemModel), "Remove Model|Remove Texture|Export Model...|-|Change Color..."},
        {"marker", find(ItemMarker),
         "Create Scale Bar|Remove Markers|Filter Photos by Markers|-|Rename...|Show Info..."},
        {"scale bar", find(ItemScalebar), "Remove Scale Bars|-|Rename..."},
        {"cameras folder", find(ItemCameras), "Add Photos...|Add Camera Group"},
        {"markers folder", find(ItemMarkers), "Add Marker"},
        {"scale bars folder", find(ItemScalebars), "(none)"},
        {"tie points", find(ItemTiePoints), "Remove Tie Points"},
        {"depth maps", find(ItemDepthMaps), "Remove Depth Maps"},
        {"dense cloud", find(ItemDenseCloud), "Remove Dense Cloud"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // An item that was not found would give an invalid index, and that opens the menu of the
        // empty space. The check makes a failed search visible instead of leaving only a puzzling
        // difference in the texts.
        EXPECT_TRUE(c.what == std::string("empty space") || c.index.isValid());
        EXPECT_EQ(menuOf(c.index), c.entries);
    }
}

// Checks when single entries are present, enabled and ticked, as the selection, the alignment, the
// group type and the products change.
TEST_F(TreeContext, EnabledAndTickedRules) {
    const auto camera = [this](int i) { return a->cameraAt(std::size_t(i)); };
    const struct {
        const char* what;
        // The change and the search are functions rather than values, so they run when their case
        // is reached. Values would all be worked out from the state before the first case.
        std::function<void()> change;
        std::function<QModelIndex()> item;
        std::string path;
        bool present;
        bool enabled;
        bool checked;
    } cases[] = {
        {"split one frame", [] {}, [&] { return find(ItemChunk); }, "Split...", true, false, false},
        {"split two frames", [&] { a->addFrame(); }, [&] { return find(ItemChunk); }, "Split...", true, true,
         false},
        {"scale bar, one camera", [&] { select({camera(0)}); }, [&] { return find(ItemCamera, "c0"); },
         "Create Scale Bar", true, false, false},
        {"scale bar, two cameras", [&] { select({camera(1)}); }, [&] { return find(ItemCamera, "c0"); },
         "Create Scale Bar", true, true, false},
        {"scale bar, three cameras", [&] { select({camera(2)}); }, [&] { return find(ItemCamera, "c0"); },
         "Create Scale Bar", true, false, false},
        {"depth, unaligned", [] {}, [&] { return find(ItemCamera, "c2"); }, "Export Depth...", false, false,
         false},
        {"look through, unaligned", [] {}, [&] { return find(ItemCamera, "c2"); }, "Look Through", false,
         false, false},
        {"depth with a model", [] {}, [&] { return find(ItemCamera, "c0"); }, "Export Depth...", true, true,
         false},
        {"own chunk listed, disabled", [] {}, [&] { return find(ItemCamera, "c0"); }, "Move Cameras/Chunks/A",
         true, false, false},
        {"other chunk enabled", [] {}, [&] { return find(ItemCamera, "c0"); }, "Move Cameras/Chunks/B", true,
         true, false},
        {"own group disabled", [] {}, [&] { return find(ItemCamera, "c2"); }, "Move Cameras/Camera Groups/G",
         true, false, false},
        {"other group enabled", [] {}, [&] { return find(ItemCamera, "c0"); }, "Move Cameras/Camera Groups/G",
         true, true, false},
        {"folder ticked", [] {}, [&] { return find(ItemCameraGroup); }, "Set Group Type/Folder", true, true,
         true},
        {"panorama of a folder", [] {}, [&] { return find(ItemCameraGroup); }, "Export Panorama...", true,
         false, false},
        {"station ticked", [&] { group->setType(1); }, [&] { return find(ItemCameraGroup); },
         "Set Group Type/Station", true, true, true},
        {"folder unticked", [] {}, [&] { return find(ItemCameraGroup); }, "Set Group Type/Folder", true, true,
         false},
        {"panorama of a station", [] {}, [&] { return find(ItemCameraGroup); }, "Export Panorama...", true,
         true, false},
        {"texture, none", [] {}, [&] { return find(ItemModel); }, "Remove Texture", true, false, false},
        {"texture, one", [&] { a->frameAt(0)->model()->setTexture(0, std::make_shared<Texture>()); },
         [&] { return find(ItemModel); }, "Remove Texture", true, true, false},
        {"depth without a model", [&] { a->clearModels(); }, [&] { return find(ItemCamera, "c0"); },
         "Export Depth...", true, false, false},
        {"marker scale bar, one", [&] { a->markerAt(0)->setSelected(true); },
         [&] { return find(ItemMarker); }, "Create Scale Bar", true, false, false},
        {"marker scale bar, two", [&] { a->markerAt(1)->setSelected(true); },
         [&] { return find(ItemMarker); }, "Create Scale Bar", true, true, false},
    };
    // Cases run in order, each on the state the ones before left.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // An empty change means the case looks at what an earlier one left. For example "folder
        // unticked" relies on "station ticked" having set the type to 1, and "scale bar, three
        // cameras" adds c2 to the c0 and c1 selected before.
        c.change();
        settle();
        const std::unique_ptr<QMenu> menu = tree->contextMenu(c.item());
        ASSERT_TRUE(menu);
        QAction* action = entry(*menu, c.path);
        // For a case marked as not present, a missing entry is the expected result, and there is
        // no state left to check. For the others a missing entry ends the test here, before the
        // null pointer is used.
        ASSERT_EQ(action != nullptr, c.present);
        if (!action)
            continue;
        EXPECT_EQ(action->isEnabled(), c.enabled);
        EXPECT_EQ(action->isChecked(), c.checked);
    }
    // Without a group object behind the item nothing is ticked and the panorama is off.
    const QModelIndex groupItem = find(ItemCameraGroup);
    a->removeCameraGroups({group->key()});
    // The model's items hold weak pointers, so the group is gone for them only once the fixture's
    // own reference is released as well.
    group.reset();
    const std::unique_ptr<QMenu> menu = tree->contextMenu(groupItem);
    ASSERT_TRUE(menu);
    // "Export Panorama...~" shows the disabled entry, and neither Folder nor Station carries a
    // "*". The other entries stay enabled although the group no longer exists.
    EXPECT_EQ(
        describe(*menu, true),
        "Add Photos...|-|Enable Cameras|Disable Cameras|Remove Cameras|-|Export Panorama...~|-|Set Group "
        "Type{Folder|Station}|Rename...");
}

TEST_F(TreeContext, RemoveCamerasCountsGroupsAndCamerasThenRemovesBoth) {
    // Group G with four cameras, two other selected cameras; c0_c1 ends on removed cameras and a
    // bar from a kept camera to a group camera goes with the group's camera.
    for (int i = 0; i < 2; ++i)
        a->addCamera()->setLabel("g" + std::to_string(i));
    // The fixture made cameras 0 to 3, so the two new ones are 4 and 5. Together with c2 and c3
    // they bring group G to four members.
    a->cameraAt(4)->setGroup(group);
    a->cameraAt(5)->setGroup(group);
    const auto kept = a->addCamera();
    kept->setLabel("kept");
    a->addCameraScalebar(kept, a->cameraAt(2));
    // A bar from the kept camera to itself touches no removed camera, so it is the one that has to
    // survive.
    a->addCameraScalebar(kept, kept);
    group->setSelected(true);
    select({a->cameraAt(0), a->cameraAt(1)});
    settle();
    // The same index serves both runs, because answering No leaves the row where it is.
    const QModelIndex item = find(ItemCamera, "c0");

    dialogs.buttonAnswers = {QMessageBox::No};
    ASSERT_TRUE(run(item, "Remove Cameras"));
    // The four cameras of G count although only the group is selected, and c0 and c1 add two: 4 +
    // 2 = 6. The camera "kept" is neither selected nor in a group.
    EXPECT_EQ(questions(), std::vector<QString>{QStringLiteral("Remove 6 cameras?")});
    EXPECT_EQ(dialogs.boxes[0].title, QStringLiteral("Velmoro Lumakorde"));
    EXPECT_EQ(dialogs.boxes[0].buttons, QMessageBox::Yes | QMessageBox::No);
    // 4 from the fixture, 2 added to the group and 1 kept make 7, so the refusal has removed
    // nothing.
    EXPECT_EQ(a->cameraCount(), 7u);
    EXPECT_EQ(a->cameraGroupCount(), 1u);

    dialogs.buttonAnswers = {QMessageBox::Yes};
    ASSERT_TRUE(run(item, "Remove Cameras"));
    ASSERT_EQ(a->cameraCount(), 1u);
    EXPECT_EQ(a->cameraAt(0)->label(), "kept");
    EXPECT_EQ(a->cameraGroupCount(), 0u);
    EXPECT_EQ(a->scalebarCount(), 1u);  // only kept_kept
    // Chunk B's camera was not selected and must not be touched by a removal started in chunk A.
    EXPECT_EQ(b->cameraCount(), 1u);

    // An empty selected group goes without a question.
    const auto empty = a->addCameraGroup();
    empty->setSelected(true);
    settle();
    // The boxes of the two earlier runs are still recorded and would hide whether this run asks
    // anything.
    dialogs.boxes.clear();
    // Group G has been removed, so the first group row is the empty one just added.
    ASSERT_TRUE(run(find(ItemCameraGroup), "Remove Cameras"));
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_EQ(a->cameraGroupCount(), 0u);
    EXPECT_EQ(a->cameraCount(), 1u);
}

// Moving differs from removing: cameras that are only members of a selected group are not taken
// along.
TEST_F(TreeContext, MoveCamerasCountsSelectedCamerasOnly) {
    // Only a group selected: nothing asked, nothing moved.
    group->setSelected(true);
    settle();
    ASSERT_TRUE(run(find(ItemCamera, "c2"), "Move Cameras/New Chunk"));
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_EQ(workspace->chunkCount(), 2u);
    EXPECT_EQ(a->cameraCount(), 4u);

    // Three cameras into a new chunk: one question, the new chunk not made active.
    group->setSelected(false);
    // The selection spans both chunks, so b0 is counted and moved too, although the menu is opened
    // on a camera of chunk A.
    select({a->cameraAt(0), a->cameraAt(1), b->cameraAt(0)});
    settle();
    dialogs.buttonAnswers = {QMessageBox::Yes};
    ASSERT_TRUE(run(find(ItemCamera, "c0"), "Move Cameras/New Chunk"));
    EXPECT_EQ(questions(), std::vector<QString>{QStringLiteral("Move 3 cameras?")});
    ASSERT_EQ(workspace->chunkCount(), 3u);
    // The new chunk receives c0, c1 and b0; chunk A keeps c2 and c3, and chunk B is left empty.
    EXPECT_EQ(workspace->chunk(2)->cameraCount(), 3u);
    EXPECT_EQ(a->cameraCount(), 2u);
    EXPECT_EQ(b->cameraCount(), 0u);
    EXPECT_EQ(workspace->activeChunk(), a);

    // Into a listed chunk; No leaves everything.
    for (const auto& camera : workspace->chunk(2)->cameras())
        camera->setSelected(false);
    // Index 0 of chunk A is c2 by now. The moved cameras were deselected just before, since they
    // would otherwise be moved along with it.
    select({a->cameraAt(0)});
    settle();
    dialogs.buttonAnswers = {QMessageBox::No};
    ASSERT_TRUE(run(find(ItemCamera, "c2"), "Move Cameras/Chunks/B"));
    EXPECT_EQ(a->cameraCount(), 2u);
    dialogs.buttonAnswers = {QMessageBox::Yes};
    ASSERT_TRUE(run(find(ItemCamera, "c2"), "Move Cameras/Chunks/B"));
    // c3 stays in chunk A, and c2 is now the only camera of chunk B, which the earlier move had
    // emptied.
    EXPECT_EQ(a->cameraCount(), 1u);
    EXPECT_EQ(b->cameraCount(), 1u);
}

TEST_F(TreeContext, GroupsAndScaleBarsFromTheSelection) {
    // No selected camera: no group.
    ASSERT_TRUE(run(find(ItemCamera, "c0"), "Move Cameras/New Camera Group"));
    // The one group is the G of the fixture. A camera entry works on the selection, so opening the
    // menu on c0 does not by itself put c0 into a group.
    EXPECT_EQ(a->cameraGroupCount(), 1u);
    // Two selected: a new group holds them, and the scale bar joins their labels.
    select({a->cameraAt(0), a->cameraAt(2)});
    settle();
    ASSERT_TRUE(run(find(ItemCamera, "c0"), "Move Cameras/New Camera Group"));
    ASSERT_EQ(a->cameraGroupCount(), 2u);
    // Grouping leaves the order of the cameras in the chunk alone, so c0 and c2 are still at
    // positions 0 and 2. c2 has left group G for the new group.
    EXPECT_EQ(a->cameraAt(0)->group(), a->cameraGroupAt(1));
    EXPECT_EQ(a->cameraAt(2)->group(), a->cameraGroupAt(1));
    // The selection is still c0 and c2, exactly the two cameras that this entry needs.
    ASSERT_TRUE(run(find(ItemCamera, "c0"), "Create Scale Bar"));
    ASSERT_EQ(a->scalebarCount(), 2u);
    EXPECT_EQ(a->scalebarAt(1)->label(), "c0_c2");
    // Into the listed group.
    ASSERT_TRUE(run(find(ItemCamera, "c0"), "Move Cameras/Camera Groups/G"));
    EXPECT_EQ(a->cameraAt(0)->group(), group);

    // Group type of every selected group; enabling reaches the cameras of selected groups.
    group->setSelected(true);
    settle();
    ASSERT_TRUE(run(find(ItemCameraGroup), "Set Group Type/Station"));
    EXPECT_EQ(group->type(), 1);
    // Selected cameras and the members of selected groups are both reached, and a camera that
    // qualifies in both ways, like c0, is no special case.
    ASSERT_TRUE(run(find(ItemCameraGroup), "Disable Cameras"));
    // c0 and c2 selected, c3 (and c0) in G; c1 neither, nor B's camera.
    for (const char* label : {"c0", "c2", "c3"})
        EXPECT_FALSE(a->camera(cameraKey(label))->enabled()) << label;
    EXPECT_TRUE(a->camera(cameraKey("c1"))->enabled());
    EXPECT_TRUE(b->cameraAt(0)->enabled());
}

// Every table row is run twice, first refused and then accepted. "unchanged" states what holds
// before the change and must turn false after it.
TEST_F(TreeContext, ConfirmationsCountTheWholeWorkspaceAndNoChangesNothing) {
    a->setSelected(true);
    b->setSelected(true);
    b->addMarker()->setSelected(true);
    a->markerAt(0)->setSelected(true);
    a->markerAt(1)->setSelected(true);
    a->scalebarAt(0)->setSelected(true);
    select({a->cameraAt(0), b->cameraAt(0)});
    // Chunk B gets a dense cloud of its own, because the one in chunk A is removed by an earlier
    // row of the table; the row for the chunk entry needs something left to remove.
    b->frameAt(0)->setDenseCloud(DenseCloud::create());
    ChunkTransform placed;
    // With translation, rotation and scale all set the chunk has a full reference, and that is
    // what the reset must take away.
    placed.translationSet = placed.rotationSet = placed.scaleSet = true;
    a->setTransform(placed);
    settle();
    // Holding the frame lets the product checks ask the same object throughout.
    const std::shared_ptr<Frame> frame = a->frameAt(0);
    // The numbers count the selection in both chunks: m0, m1 and the marker of B make 3. b0 was
    // never aligned, yet it counts for "2 cameras", so the question gives the number of selected
    // cameras and not of aligned ones. Removing the chunks has to come last, as the rows before it
    // need them.
    const struct {
        const char* question;
        std::function<QModelIndex()> item;
        std::string path;
        std::function<bool()> unchanged;
    } cases[] = {
        {"Remove 3 markers?", [&] { return find(ItemMarker); }, "Remove Markers",
         [&] { return a->markerCount() == 2 && b->markerCount() == 1; }},
        {"Remove 1 scale bars?", [&] { return find(ItemScalebar); }, "Remove Scale Bars",
         [&] { return a->scalebarCount() == 1; }},
        {"Reset alignment for 2 cameras?", [&] { return find(ItemCamera, "c0"); }, "Reset Camera Alignment",
         [&] { return a->cameraAt(0)->aligned(); }},
        {"Remove model?", [&] { return find(ItemModel); }, "Remove Model",
         [&] { return bool(frame->model()); }},
        {"Remove tie points?", [&] { return find(ItemTiePoints); }, "Remove Tie Points",
         [&] { return bool(frame->pointCloud()); }},
        {"Remove depth maps?", [&] { return find(ItemDepthMaps); }, "Remove Depth Maps",
         [&] { return bool(frame->depthMaps()); }},
        {"Remove dense point cloud?", [&] { return find(ItemDenseCloud); }, "Remove Dense Cloud",
         [&] { return bool(frame->denseCloud()); }},
        {"Remove dense clouds from 2 chunks?", [&] { return find(ItemChunk); }, "Remove/Remove Dense Clouds",
         [&] { return b->hasDenseCloud(); }},
        {"Reset transform for 2 chunks?", [&] { return find(ItemChunk); }, "Reset Transform",
         [&] { return a->hasFullReference(); }},
        {"Remove 2 chunks?", [&] { return find(ItemChunk); }, "Remove Chunks",
         [&] { return workspace->chunkCount() == 2; }},
    };
    // Each question first answered No (nothing changes), then Yes (the change is made).
    for (const auto& c : cases) {
        SCOPED_TRACE(c.question);
        const QModelIndex item = c.item();
        ASSERT_TRUE(item.isValid());
        dialogs.boxes.clear();
        dialogs.buttonAnswers = {QMessageBox::No};
        ASSERT_TRUE(run(item, c.path));
        EXPECT_EQ(questions(), std::vector<QString>{QString::fromLatin1(c.question)});
        EXPECT_TRUE(c.unchanged());
        dialogs.buttonAnswers = {QMessageBox::Yes};
        // The item is searched again here and for each new case, because actions before it may
        // have changed the rows that an older index points to.
        ASSERT_TRUE(run(c.item(), c.path));
        EXPECT_FALSE(c.unchanged());
    }
    // Both chunks were selected and the last row of the table has removed them.
    EXPECT_EQ(workspace->chunkCount(), 0u);
}

TEST_F(TreeContext, NothingSelectedAsksNothing) {
    // Gives the model something to lose; without a texture, an unchanged count would prove
    // nothing.
    model->setTexture(0, std::make_shared<Texture>());
    for (const char* path :
         {"Remove/Remove Textures", "Remove/Remove Models", "Remove Chunks", "Reset Transform"})
        ASSERT_TRUE(run(find(ItemChunk), path)) << path;
    ASSERT_TRUE(run(find(ItemCamera, "c0"), "Reset Camera Alignment"));
    ASSERT_TRUE(run(find(ItemMarker), "Remove Markers"));
    ASSERT_TRUE(run(find(ItemScalebar), "Remove Scale Bars"));
    // The menus were opened on existing items, but none of them was selected, and these entries
    // act on the selection only.
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_EQ(model->textureCount(), 1u);
    EXPECT_EQ(workspace->chunkCount(), 2u);
    EXPECT_EQ(a->markerCount(), 2u);

    // Selected, then Yes: every frame's model loses its textures.
    a->setSelected(true);
    settle();
    dialogs.buttonAnswers = {QMessageBox::Yes};
    ASSERT_TRUE(run(find(ItemChunk), "Remove/Remove Textures"));
    EXPECT_EQ(questions(), std::vector<QString>{QStringLiteral("Remove textures from 1 chunks?")});
    EXPECT_EQ(model->textureCount(), 0u);
}

TEST_F(TreeContext, ChunkEntriesAddAndDuplicate) {
    ASSERT_TRUE(run(QModelIndex(), "Add Chunk"));
    ASSERT_EQ(workspace->chunkCount(), 3u);
    // A chunk added from the menu becomes the active one, so A has to be made active again for the
    // next step.
    EXPECT_EQ(workspace->activeChunk(), workspace->chunk(2));
    ASSERT_TRUE(run(find(ItemChunk), "Set Active"));
    EXPECT_EQ(workspace->activeChunk(), a);
    // Unlike the entries that act on the selection, this one works on the chunk whose menu was
    // opened: nothing is selected here.
    ASSERT_TRUE(run(find(ItemChunk), "Duplicate"));
    ASSERT_EQ(workspace->chunkCount(), 4u);
    // The copy goes to the end of the list and becomes active, and its four cameras show that the
    // contents were copied.
    EXPECT_EQ(workspace->chunk(3)->label(), "Copy of A");
    EXPECT_EQ(workspace->activeChunk(), workspace->chunk(3));
    EXPECT_EQ(workspace->chunk(3)->cameraCount(), 4u);
    ASSERT_TRUE(run(find(ItemMarkers), "Add Marker"));
    EXPECT_EQ(a->markerCount(), 3u);
    ASSERT_TRUE(run(find(ItemCameras), "Add Camera Group"));
    EXPECT_EQ(a->cameraGroupCount(), 2u);
    // A target that has gone: the edit does nothing.
    const QModelIndex item = find(ItemChunk, "B");  // the label with its counts
    ASSERT_TRUE(item.isValid());
    // The menu is opened while chunk B still exists and kept beyond its removal, so that its
    // actions are triggered with a target that is gone.
    const std::unique_ptr<QMenu> menu = tree->contextMenu(item);
    workspace->removeChunk(b->key());
    // Without this the test's own pointer would keep the chunk alive and the actions would still
    // find it.
    b.reset();
    entry(*menu, "Add Marker")->trigger();
    entry(*menu, "Duplicate")->trigger();
    // Four chunks less B make three; a duplicate made from the vanished chunk would show up as a
    // fourth.
    EXPECT_EQ(workspace->chunkCount(), 3u);
}

TEST_F(TreeContext, SplitInformationAndChannelGoThroughTheDialogs) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The settings live in a temporary folder that goes with the test, so the user's own settings
    // are not read or changed.
    QSettings settings(dir.filePath("ui.ini"), QSettings::IniFormat);
    HeadlessWidgetServices ui(settings);
    ui.setWorkspace(workspace);
    scene.setServices(&ui);
    // "Split..." is enabled only from two frames on, and the fixture gives chunk A just one.
    a->addFrame();
    settle();
    ASSERT_TRUE(run(find(ItemChunk), "Split..."));
    // Splitting adds one chunk for each of the two frames and keeps the source: 2 + 2 = 4, with
    // both frames still in A.
    ASSERT_EQ(workspace->chunkCount(), 4u);
    EXPECT_EQ(workspace->chunk(2)->label(), "A 1");
    EXPECT_EQ(workspace->chunk(3)->label(), "A 2");
    EXPECT_EQ(workspace->chunk(3)->frameCount(), 1u);
    EXPECT_EQ(a->frameCount(), 2u);

    // The photos here are not on disk: the scan offers "Default" and one channel.
    QStringList offered;
    // The hook also sees the dialogs for splitting and information; the cast gives null for them,
    // and they are left as they are.
    ui.widgetDialogEdit = [&offered](QDialog& dialog) {
        auto* channel = qobject_cast<MasterChannelDialog*>(&dialog);
        if (!channel)
            return;
        channel->show();
        for (int i = 0; i < channel->comboMasterChannel->count(); ++i)
            offered << channel->comboMasterChannel->itemText(i);
        channel->comboMasterChannel->setCurrentIndex(1);
    };
    ASSERT_TRUE(run(find(ItemChunk), "Set Master Channel..."));
    EXPECT_EQ(offered, QStringList({"Default", "Channel 1"}));
    // Entry 1 of the list, "Channel 1", is stored as channel 0: "Default" takes the first place,
    // so the channel number is one less than the position.
    EXPECT_EQ(a->frameBase()->masterChannel(), 0);
    ASSERT_TRUE(run(find(ItemChunk), "Show Info..."));
    ASSERT_TRUE(run(find(ItemCamera, "c0"), "Show Info..."));
    ASSERT_TRUE(run(find(ItemMarker), "Show Info..."));
    // The dialogs must appear in the order of the runs above: split, channel, then the information
    // on the chunk, the camera and the marker.
    EXPECT_EQ(ui.dialogsShown,
              (std::vector<QString>{"SplitChunkDialog", "MasterChannelDialog", "InformationDialog",
                                    "InformationDialog", "InformationDialog"}));
    EXPECT_TRUE(ui.messages.empty());
    // The scene is a member of the fixture and outlives the local services, so its pointer to them
    // has to be cleared before they are destroyed.
    scene.setServices(nullptr);
}

TEST_F(TreeContext, ChangeColorMarksSignalsAndRedraws) {
    model->setColour(0x00102030);
    // Clears the flags left by the setup, so that a set flag later can only come from the colour
    // change.
    model->setModified(false, 0);
    const std::shared_ptr<Frame> frame = a->frameAt(0);
    frame->setModified(false, 0);
    std::vector<int> emitted;
    // The connection ends with this object. Declared after the list, it is destroyed before it, so
    // the handler cannot write to a list that is gone.
    QObject context;
    QObject::connect(&scene, &Scene::modelModified, &context, [&](MeshModel* changed, int mask) {
        // A signal for another model is recorded as -1 and would fail the comparison at the end
        // instead of passing unnoticed.
        emitted.push_back(changed == model.get() ? mask : -1);
    });
    QColor offered;
    QColor answer;  // invalid: cancelled
    // The chooser reads the answer through a reference, so assigning a new one below changes what
    // the next run returns.
    tree->setColorChooser([&](const QColor& initial, QWidget*) {
        offered = initial;
        return answer;
    });

    ASSERT_TRUE(run(find(ItemModel), "Change Color..."));
    // The stored colour has red in its lowest byte: 0x00102030 gives red 0x30, green 0x20 and blue
    // 0x10.
    EXPECT_EQ(offered, QColor(0x30, 0x20, 0x10));
    EXPECT_EQ(model->colour(), 0x00102030u);
    EXPECT_FALSE(model->isModified());
    EXPECT_TRUE(emitted.empty());

    // The same order on the way back: red 0x11 goes to the lowest byte, green 0x22 and blue 0x33
    // above it, which makes 0x00332211.
    answer = QColor(0x11, 0x22, 0x33, 0x80);
    ASSERT_TRUE(run(find(ItemModel), "Change Color..."));
    EXPECT_EQ(model->colour(), 0x00332211u);  // alpha dropped
    EXPECT_TRUE(model->isModified());
    EXPECT_TRUE(frame->isModified());
    // The geometry bit: the model views drop their cached renderer and redraw.
    EXPECT_EQ(emitted, std::vector<int>{MeshModel::GeometryChanged});
}

}  // namespace workspace_tree_context_test
