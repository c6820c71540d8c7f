/*
 * Checks the seven context action sets on real QAction objects. Owners builds one of each set,
 * each with an owner object of its own, and collects the actions by walking child lists, so their
 * order follows the creation order. The first test compares that list entry by entry with a table
 * of expected values, the second shows that two Owners share no action, and the third translates
 * again under a marking translator to see which context each text is looked up in.
 */
#include "gui/shell/context_actions.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <QAction>
#include <QCoreApplication>
#include <QObject>
#include <QString>

#include "gui/shell/actions.h"
#include "gui/shell/shell_test_application.h"
#include "gui/shell/shell_translator_test_util.h"

namespace context_actions_test {

// An owner with one of each set, made and translated in the order owners follow. Each set's
// actions are the children of its own owner object (of the set itself for ModelActions), in
// member order.
struct Owners {
    // The members are built before this body runs, but they are plain QObjects with null action
    // pointers; the first QAction is made only after the application and the icons are set up.
    Owners() {
        shell_test::application();
        // Has to precede the setups, because createActions takes each icon from this store once,
        // at creation.
        Actions::instance().loadIcons();
        // A separate owner object per set keeps the child lists apart, so all() can tell which set
        // an action belongs to.
        chunk.setupActions(&chunkOwner);
        group.setupActions(&groupOwner);
        camera.setupActions(&cameraOwner);
        marker.setupActions(&markerOwner);
        scalebar.setupActions(&scalebarOwner);
        // Passed like the other owners although ModelActions does not use it; the first test
        // checks that it gets no children.
        model.setupActions(&modelOwner);
        filter.setupActions(&filterOwner);
        // Must follow the setups, since it writes through the members they fill. Until then the
        // actions have no text.
        retranslate();
    }
    // Kept apart from the constructor so that a test can run it again after installing a
    // translator. The order of the calls does not matter, as each one touches only its own set's
    // actions.
    void retranslate() {
        chunk.retranslateActions();
        group.retranslateActions();
        camera.retranslateActions();
        marker.retranslateActions();
        scalebar.retranslateActions();
        model.retranslateActions();
        filter.retranslateActions();
    }
    // Every action with the name of its set, in set and member order.
    std::vector<std::pair<const char*, QAction*>> all() const {
        std::vector<std::pair<const char*, QAction*>> actions;
        // Pairs each set's name with the object whose children are its actions, which for
        // ModelActions is the set itself. The order must match the table of cases in the first
        // test, and the names double as translation contexts in the last one.
        const std::pair<const char*, const QObject*> parents[] = {
            {"ChunkActions", &chunkOwner},       {"CameraGroupActions", &groupOwner},
            {"CameraActions", &cameraOwner},     {"MarkerActions", &markerOwner},
            {"ScalebarActions", &scalebarOwner}, {"ModelActions", &model},
            {"FilterActions", &filterOwner}};
        for (const auto& [name, parent] : parents) {
            // Children are listed in the order they were added, which for these objects is the row
            // order of the set's table. Only direct children are taken, so an action is counted
            // just for its own parent.
            for (QAction* action : parent->findChildren<QAction*>(Qt::FindDirectChildrenOnly))
                actions.emplace_back(name, action);
        }
        return actions;
    }

    // Declared before the sets and so destroyed after them. The sets hold bare pointers and delete
    // nothing through them; the owners then delete the actions. The actions of model go with model
    // itself.
    QObject chunkOwner, groupOwner, cameraOwner, markerOwner, scalebarOwner, modelOwner, filterOwner;
    ChunkActions chunk;
    CameraGroupActions group;
    CameraActions camera;
    MarkerActions marker;
    ScalebarActions scalebar;
    ModelActions model;
    FilterActions filter;
};

TEST(ContextActions, EverySetHoldsItsActionsWithTextsTipsAndIcons) {
    // The expected state of one action. The strings are written out again instead of being read
    // from the set's table, so an unintended edit there shows up as a mismatch. checkable is true
    // for two entries, the group types Folder and Station.
    struct ContextActionCase {
        const char* set;
        const char* text;
        const char* statusTip;
        const char* icon;
        bool checkable;
    };
    // Every action starts enabled and unchecked, with no shortcut and no tool tip of its own.
    const ContextActionCase cases[] = {
        {"ChunkActions", "Enable Chunks", "Enable selected chunks", "enable.png", false},
        {"ChunkActions", "Disable Chunks", "Disable selected chunks", "disable.png", false},
        {"ChunkActions", "Remove Chunks", "Remove selected chunks", "delete.png", false},
        {"ChunkActions", "Add Photos...", "Load additional photos", "add_photos.png", false},
        {"ChunkActions", "Add Marker", "Create marker instance", "add_marker.png", false},
        {"ChunkActions", "Add Camera Group", "Create new camera group", "camera_station.png", false},
        {"ChunkActions", "Rename...", "Rename chunk", "", false},
        {"ChunkActions", "Remove Masks", "Remove masks from selected chunks", "", false},
        {"ChunkActions", "Remove Markers", "Remove markers from selected chunks", "", false},
        {"ChunkActions", "Remove Depth Maps", "Remove depth maps from selected chunks", "", false},
        {"ChunkActions", "Remove Dense Clouds", "Remove dense clouds from selected chunks", "", false},
        {"ChunkActions", "Remove Models", "Remove models from selected chunks", "", false},
        {"ChunkActions", "Remove Textures", "Remove model textures from selected chunks", "", false},
        {"ChunkActions", "Align Photos...", "Align cameras", "", false},
        {"ChunkActions", "Optimize Cameras...", "Optimize camera alignment", "", false},
        {"ChunkActions", "Build Dense Cloud...", "Build dense point cloud", "", false},
        {"ChunkActions", "Build Mesh...", "Build polygonal model", "", false},
        {"ChunkActions", "Build Texture...", "Generate texture atlas", "", false},
        {"ChunkActions", "Set Active", "Set chunk as active", "tick.png", false},
        {"ChunkActions", "Duplicate", "Duplicate chunk", "page_copy.png", false},
        {"ChunkActions", "Split...", "Split chunk on individual frames", "", false},
        {"ChunkActions", "Reset Transform", "Reset chunk transform", "", false},
        {"ChunkActions", "Show Info...", "Show chunk information", "", false},
        {"ChunkActions", "Set Master Channel...", "Set master channel for multispectral images", "", false},
        {"ChunkActions", "Export OBJ/FBX/KMZ...", "Export 3D model", "", false},
        {"ChunkActions", "Export Tiles...", "Export 3D model in hierarchical tiles", "", false},
        {"ChunkActions", "Export Model...", "Export 3D model", "", false},
        {"ChunkActions", "Export Points...", "Export sparse or dense point cloud", "", false},
        {"ChunkActions", "Export JPEG/TIFF/PNG...", "Export orthophoto in JPEG/TIFF/PNG file formats", "",
         false},
        {"ChunkActions", "Export Google KMZ...", "Export orthophoto as a Google Earth mosaic", "", false},
        {"ChunkActions", "Export TIFF/BIL/XYZ...", "Export elevation data", "", false},
        {"ChunkActions", "Export Sputnik KMZ...", "Export elevation data as a Sputnik KML mosaic", "", false},
        {"ChunkActions", "Generate Report...", "Generates processing report in PDF format", "", false},
        {"CameraGroupActions", "Add Photos...", "Load additional photos", "add_photos.png", false},
        {"CameraGroupActions", "Folder", "Set group type to folder", "", true},
        {"CameraGroupActions", "Station", "Set group type to camera station", "", true},
        {"CameraGroupActions", "Rename...", "Rename camera group", "", false},
        {"CameraGroupActions", "Export Panorama...", "Export spherical panorama", "", false},
        {"CameraActions", "Open", "Open selected camera", "", false},
        {"CameraActions", "Open in New Tab", "Open selected camera in new tab", "", false},
        {"CameraActions", "Enable Cameras", "Enable selected cameras", "enable.png", false},
        {"CameraActions", "Disable Cameras", "Disable selected cameras", "disable.png", false},
        {"CameraActions", "Remove Cameras", "Remove selected cameras", "delete.png", false},
        {"CameraActions", "New Chunk", "Create new chunk from selected cameras", "add_chunk.png", false},
        {"CameraActions", "New Camera Group", "Create new camera group from selected cameras",
         "add_folder.png", false},
        {"CameraActions", "Rotate Left", "Rotate selected photos counterclockwise", "rotate_left.png", false},
        {"CameraActions", "Rotate Right", "Rotate selected photos clockwise", "rotate_right.png", false},
        {"CameraActions", "Align Selected Cameras", "Align selected cameras", "", false},
        {"CameraActions", "Reset Camera Alignment", "Reset camera alignment", "", false},
        {"CameraActions", "Estimate Image Quality", "Estimate quality of selected images", "", false},
        {"CameraActions", "Import Masks...", "Import masks", "", false},
        {"CameraActions", "Export Masks...", "Export masks", "", false},
        {"CameraActions", "Invert Masks...", "Invert masks", "", false},
        {"CameraActions", "Export Depth...", "Export depth map for a given camera", "", false},
        {"CameraActions", "Look Through", "Switch view to selected camera viewpoint", "", false},
        {"CameraActions", "Show Info...", "Show camera information", "", false},
        {"CameraActions", "Change Path...", "Change image path", "", false},
        {"CameraActions", "View Matches...", "Show detected matches", "", false},
        {"CameraActions", "Rename...", "Rename camera", "", false},
        {"CameraActions", "Create Scale Bar", "Create scale bar from selected cameras", "scalebar_add.png",
         false},
        {"MarkerActions", "Remove Markers", "Remove selected markers", "delete.png", false},
        {"MarkerActions", "Create Scale Bar", "Create scale bar from selected markers", "scalebar_add.png",
         false},
        {"MarkerActions", "Rename...", "Rename marker", "", false},
        {"MarkerActions", "Show Info...", "Show marker information", "", false},
        {"ScalebarActions", "Remove Scale Bars", "Remove selected scale bars", "delete.png", false},
        {"ScalebarActions", "Rename...", "Rename scale bar", "", false},
        {"ModelActions", "Remove Model", "Remove selected model", "delete.png", false},
        {"ModelActions", "Remove Texture", "Remove model texture", "", false},
        {"ModelActions", "Export Model...", "Export 3D model", "", false},
        {"ModelActions", "Change Color...", "Change model color", "", false},
        {"FilterActions", "Filter Photos by Selection", "Filter photos by selection", "filter_selection.png",
         false},
        {"FilterActions", "Filter Photos by Markers", "Filter photos by markers", "filter_markers.png",
         false},
        {"FilterActions", "Filter Photos by Points", "Filter photos by points", "filter_points.png", false},
        {"FilterActions", "Filter Photos by Point", "Filter photos by point", "filter_pointer.png", false},
        {"FilterActions", "Reset Filter", "Reset applied filter", "reset_filter.png", false},
    };
    Owners owners;
    const auto all = owners.all();
    // An ASSERT, because the loop uses the index of all on cases and would read past its end if
    // all were longer. Both hold 75 entries: 33 + 5 + 22 + 4 + 2 + 4 + 5, in set order.
    ASSERT_EQ(all.size(), std::size(cases));
    // Shows that the model actions were not parented to the object passed to setupActions.
    EXPECT_TRUE(owners.modelOwner.children().isEmpty());
    for (std::size_t i = 0; i < all.size(); ++i) {
        const ContextActionCase& c = cases[i];
        const QAction* action = all[i].second;
        // Names the set along with the text in failure messages, since a text such as "Rename..."
        // occurs in five sets.
        SCOPED_TRACE(std::string(c.set) + " " + c.text);
        EXPECT_STREQ(all[i].first, c.set);
        EXPECT_EQ(action->text(), c.text);
        EXPECT_EQ(action->statusTip(), c.statusTip);
        EXPECT_EQ(action->isCheckable(), c.checkable);
        EXPECT_FALSE(action->isChecked());
        EXPECT_TRUE(action->isEnabled());
        EXPECT_TRUE(action->shortcut().isEmpty());
        // A copied QIcon keeps its cacheKey, so equal keys show that the action carries the
        // store's own icon and not another one loaded under the same name. For an empty name the
        // icon must be null.
        if (*c.icon)
            EXPECT_EQ(action->icon().cacheKey(), Actions::instance().icon(c.icon).cacheKey());
        else
            EXPECT_TRUE(action->icon().isNull());
    }
    // Members name the same actions as the children.
    EXPECT_EQ(owners.chunk.chunkEnable, all.front().second);
    // The two kinds of parent, by example: the owner object for a camera group action, and the set
    // itself for a model action.
    EXPECT_EQ(owners.group.groupTypeStation->parent(), &owners.groupOwner);
    EXPECT_EQ(owners.model.modelChangeColor->parent(), &owners.model);
    // filterReset is the last row of the last set, so it is entry 74 counted from 0, as
    // chunkEnable is entry 0.
    EXPECT_EQ(owners.filter.filterReset, all.back().second);
}

// Two Owners stand for two panes with the same sets. cameraRemove serves as the sample for both
// enabled state and signal.
TEST(ContextActions, EachOwnerHasActionsOfItsOwn) {
    Owners tree;
    Owners reference;
    int treeRemoves = 0;
    int referenceRemoves = 0;
    // The lambdas capture the counters by reference and run directly inside trigger(), so the
    // counts are up to date when they are checked.
    QObject::connect(tree.camera.cameraRemove, &QAction::triggered, &tree.cameraOwner,
                     [&] { ++treeRemoves; });
    QObject::connect(reference.camera.cameraRemove, &QAction::triggered, &reference.cameraOwner,
                     [&] { ++referenceRemoves; });
    // Disabling one action while its counterpart stays enabled shows that the state is not shared.
    reference.camera.cameraRemove->setEnabled(false);
    EXPECT_TRUE(tree.camera.cameraRemove->isEnabled());
    // The tree's count goes from 0 to 1, while the one connected to the reference action stays 0.
    tree.camera.cameraRemove->trigger();
    EXPECT_EQ(treeRemoves, 1);
    EXPECT_EQ(referenceRemoves, 0);
}

// The expected strings have the form context, colon, source text, so each one tells which context
// was used for the lookup.
TEST(ContextActions, ALanguageChangeReachesEverySetAndTheChunkExportsReadLikeTheFileMenu) {
    Owners owners;
    shell_test::ContextMarkingTranslator translator;
    // Installing a translator does not alter texts already stored in the actions, so retranslate()
    // has to run while it is installed.
    QCoreApplication::installTranslator(&translator);
    owners.retranslate();
    // The marked texts stay stored in the actions, so the checks can run without the translator,
    // and later tests do not meet it.
    QCoreApplication::removeTranslator(&translator);
    // The nine rows of kChunkActions whose context is "Actions".
    const QAction* const exports[] = {
        owners.chunk.chunkExportModelFile,  owners.chunk.chunkExportModelTiles,
        owners.chunk.chunkExportModel,      owners.chunk.chunkExportPoints,
        owners.chunk.chunkExportOrthophoto, owners.chunk.chunkExportOrthophotoKml,
        owners.chunk.chunkExportDemFile,    owners.chunk.chunkExportDemKml,
        owners.chunk.chunkExportReport};
    for (const QAction* action : exports)
        EXPECT_TRUE(action->text().startsWith("Actions:")) << action->text().toStdString();
    // The tip is checked in full for one export, to show that it takes the same context as the
    // text.
    EXPECT_EQ(owners.chunk.chunkExportReport->statusTip(),
              "Actions:Generates processing report in PDF format");
    // The contrast: an ordinary chunk entry keeps the context of its class.
    EXPECT_EQ(owners.chunk.chunkRename->text(), "ChunkActions:Rename...");
    // Either prefix is accepted for any set, because ChunkActions mixes two contexts; the loop
    // above has already pinned the entries that must use "Actions".
    for (const auto& [set, action] : owners.all()) {
        const QString context = QString::fromLatin1(set) + ':';
        EXPECT_TRUE(action->text().startsWith(context) || action->text().startsWith("Actions:"))
            << action->text().toStdString();
        // section(':', 0, 0) is the part before the first colon. From "Actions:Export Tiles..." it
        // gives "Actions", so the tip must start with "Actions:". This ties the tip to the text's
        // context, whichever of the two it is.
        EXPECT_TRUE(action->statusTip().startsWith(action->text().section(':', 0, 0) + ':'));
    }
}

}  // namespace context_actions_test
