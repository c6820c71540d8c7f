/*
 * Builds and labels the actions of seven context sets from constant tables, with one table per set
 * class and one row per action. Each setupActions hands its table to createActions, which makes
 * the actions and stores them in the set's members. Each retranslateActions hands the same table
 * to translateActions, which writes texts and status tips through those members. Setup therefore
 * has to come first, once per set object, and translation after it, then again at each language
 * change. The tables are constant and shared by all objects of a class; what differs between
 * owners lives in the QAction objects.
 */
#include "gui/shell/context_actions.h"

#include <cstddef>

#include <QAction>
#include <QCoreApplication>

#include "gui/shell/actions.h"

namespace context_actions {

// One table row: the member of Set to fill and the strings for its action. Rows hold only literals
// and member pointers, so the tables are constant-initialized and depend on no start-up order.
template <class Set>
struct ContextActionSpec {
    // A pointer to data member, which names a slot in the class and becomes a real pointer only
    // when joined to an object, as in set->*spec.member. The targets share the type QAction*, so
    // the compiler rejects a member of another set class but not the wrong member of the right
    // one.
    QAction* Set::*member;
    // The translation context looked up at run time. It must equal the one inside the row's
    // QT_TRANSLATE_NOOP calls: the macro expands to the text alone, so a mismatch would look the
    // text up under a context it was not extracted for.
    const char* context;
    // The English text is also the lookup key, so rewording it detaches the translations filed
    // under the old wording.
    const char* text;
    const char* statusTip;
    // An icon name for Actions::icon, or an empty string for an action without an icon. It must
    // not be null, because createActions reads its first character.
    const char* icon;
};

// Makes one action per row, in row order. Set is deduced from both set and specs, so passing the
// table of another class does not compile, and N comes from the array, so no count needs upkeep.
// Run it once per set object: a second run would overwrite the members, and the former actions
// would stay children of parent with no member pointing at them.
template <class Set, std::size_t N>
void createActions(Set* set, QObject* parent, const ContextActionSpec<Set> (&specs)[N]) {
    // Icons are fetched once, at creation. translateActions does not fetch them again, so the
    // store should be filled before a set is built.
    const Actions& icons = Actions::instance();
    for (const ContextActionSpec<Set>& spec : specs) {
        // parent owns the action and deletes it; the set keeps a bare pointer, which must not be
        // used once parent is gone.
        auto* action = new QAction(parent);
        // Looks at the first character only: an empty name ends the test there and the action
        // keeps its null icon.
        if (*spec.icon)
            action->setIcon(icons.icon(QString::fromLatin1(spec.icon)));
        // For a ChunkActions set and the first row of kChunkActions this amounts to
        // set->chunkEnable = action. A member that no row names keeps the nullptr from its
        // declaration.
        set->*spec.member = action;
    }
}

// Rewrites the text and status tip of existing actions with whatever translators are installed at
// the moment. The actions are reused, not rebuilt, so icons, connections, and checked and enabled
// states outlast a language change, and the call can be repeated freely.
template <class Set, std::size_t N>
void translateActions(Set* set, const ContextActionSpec<Set> (&specs)[N]) {
    for (const ContextActionSpec<Set>& spec : specs) {
        // Used without a null check, so createActions must have run on this set with the same
        // table.
        QAction* action = set->*spec.member;
        // Looks up the pair of context and source text and returns the source text when no
        // installed translator knows it, so an entry without a translation shows in English. No
        // tool tip is set, so QAction derives one from this text.
        action->setText(QCoreApplication::translate(spec.context, spec.text));
        // The tip uses the same context as the text. For chunkExportReport, both "Generate
        // Report..." and its tip are looked up in "Actions".
        action->setStatusTip(QCoreApplication::translate(spec.context, spec.statusTip));
    }
}

// Row order is creation order, and so the order among the owner's children that the test compares.
// The first 24 rows, up to chunkSetMasterChannel, use the class's context; the nine after it use
// "Actions". Among those, chunkExportModelFile and chunkExportModel have the same status tip in
// the same context and so share one translation. A member added to the class needs a row here as
// well, or it stays null.
const ContextActionSpec<ChunkActions> kChunkActions[] = {
    {&ChunkActions::chunkEnable, "ChunkActions", QT_TRANSLATE_NOOP("ChunkActions", "Enable Chunks"),
     QT_TRANSLATE_NOOP("ChunkActions", "Enable selected chunks"), "enable.png"},
    {&ChunkActions::chunkDisable, "ChunkActions", QT_TRANSLATE_NOOP("ChunkActions", "Disable Chunks"),
     QT_TRANSLATE_NOOP("ChunkActions", "Disable selected chunks"), "disable.png"},
    {&ChunkActions::chunkRemove, "ChunkActions", QT_TRANSLATE_NOOP("ChunkActions", "Remove Chunks"),
     QT_TRANSLATE_NOOP("ChunkActions", "Remove selected chunks"), "delete.png"},
    {&ChunkActions::chunkAddPhotos, "ChunkActions", QT_TRANSLATE_NOOP("ChunkActions", "Add Photos..."),
     QT_TRANSLATE_NOOP("ChunkActions", "Load additional photos"), "add_photos.png"},
    {&ChunkActions::chunkAddMarker, "ChunkActions", QT_TRANSLATE_NOOP("ChunkActions", "Add Marker"),
     QT_TRANSLATE_NOOP("ChunkActions", "Create marker instance"), "add_marker.png"},
    {&ChunkActions::chunkAddCameraGroup, "ChunkActions",
     QT_TRANSLATE_NOOP("ChunkActions", "Add Camera Group"),
     QT_TRANSLATE_NOOP("ChunkActions", "Create new camera group"), "camera_station.png"},
    {&ChunkActions::chunkRename, "ChunkActions", QT_TRANSLATE_NOOP("ChunkActions", "Rename..."),
     QT_TRANSLATE_NOOP("ChunkActions", "Rename chunk"), ""},
    {&ChunkActions::chunkRemoveMasks, "ChunkActions", QT_TRANSLATE_NOOP("ChunkActions", "Remove Masks"),
     QT_TRANSLATE_NOOP("ChunkActions", "Remove masks from selected chunks"), ""},
    {&ChunkActions::chunkRemoveMarkers, "ChunkActions", QT_TRANSLATE_NOOP("ChunkActions", "Remove Markers"),
     QT_TRANSLATE_NOOP("ChunkActions", "Remove markers from selected chunks"), ""},
    {&ChunkActions::chunkRemoveDepthMaps, "ChunkActions",
     QT_TRANSLATE_NOOP("ChunkActions", "Remove Depth Maps"),
     QT_TRANSLATE_NOOP("ChunkActions", "Remove depth maps from selected chunks"), ""},
    {&ChunkActions::chunkRemoveDenseClouds, "ChunkActions",
     QT_TRANSLATE_NOOP("ChunkActions", "Remove Dense Clouds"),
     QT_TRANSLATE_NOOP("ChunkActions", "Remove dense clouds from selected chunks"), ""},
    {&ChunkActions::chunkRemoveModels, "ChunkActions", QT_TRANSLATE_NOOP("ChunkActions", "Remove Models"),
     QT_TRANSLATE_NOOP("ChunkActions", "Remove models from selected chunks"), ""},
    {&ChunkActions::chunkRemoveTextures, "ChunkActions", QT_TRANSLATE_NOOP("ChunkActions", "Remove Textures"),
     QT_TRANSLATE_NOOP("ChunkActions", "Remove model textures from selected chunks"), ""},
    {&ChunkActions::chunkAlignPhotos, "ChunkActions", QT_TRANSLATE_NOOP("ChunkActions", "Align Photos..."),
     QT_TRANSLATE_NOOP("ChunkActions", "Align cameras"), ""},
    {&ChunkActions::chunkOptimizeCameras, "ChunkActions",
     QT_TRANSLATE_NOOP("ChunkActions", "Optimize Cameras..."),
     QT_TRANSLATE_NOOP("ChunkActions", "Optimize camera alignment"), ""},
    {&ChunkActions::chunkBuildDenseCloud, "ChunkActions",
     QT_TRANSLATE_NOOP("ChunkActions", "Build Dense Cloud..."),
     QT_TRANSLATE_NOOP("ChunkActions", "Build dense point cloud"), ""},
    {&ChunkActions::chunkBuildModel, "ChunkActions", QT_TRANSLATE_NOOP("ChunkActions", "Build Mesh..."),
     QT_TRANSLATE_NOOP("ChunkActions", "Build polygonal model"), ""},
    {&ChunkActions::chunkBuildTexture, "ChunkActions", QT_TRANSLATE_NOOP("ChunkActions", "Build Texture..."),
     QT_TRANSLATE_NOOP("ChunkActions", "Generate texture atlas"), ""},
    {&ChunkActions::chunkSetActive, "ChunkActions", QT_TRANSLATE_NOOP("ChunkActions", "Set Active"),
     QT_TRANSLATE_NOOP("ChunkActions", "Set chunk as active"), "tick.png"},
    {&ChunkActions::chunkDuplicate, "ChunkActions", QT_TRANSLATE_NOOP("ChunkActions", "Duplicate"),
     QT_TRANSLATE_NOOP("ChunkActions", "Duplicate chunk"), "page_copy.png"},
    {&ChunkActions::chunkSplit, "ChunkActions", QT_TRANSLATE_NOOP("ChunkActions", "Split..."),
     QT_TRANSLATE_NOOP("ChunkActions", "Split chunk on individual frames"), ""},
    {&ChunkActions::chunkResetTransform, "ChunkActions", QT_TRANSLATE_NOOP("ChunkActions", "Reset Transform"),
     QT_TRANSLATE_NOOP("ChunkActions", "Reset chunk transform"), ""},
    {&ChunkActions::chunkShowInfo, "ChunkActions", QT_TRANSLATE_NOOP("ChunkActions", "Show Info..."),
     QT_TRANSLATE_NOOP("ChunkActions", "Show chunk information"), ""},
    {&ChunkActions::chunkSetMasterChannel, "ChunkActions",
     QT_TRANSLATE_NOOP("ChunkActions", "Set Master Channel..."),
     QT_TRANSLATE_NOOP("ChunkActions", "Set master channel for multispectral images"), ""},
    {&ChunkActions::chunkExportModelFile, "Actions", QT_TRANSLATE_NOOP("Actions", "Export OBJ/FBX/KMZ..."),
     QT_TRANSLATE_NOOP("Actions", "Export 3D model"), ""},
    {&ChunkActions::chunkExportModelTiles, "Actions", QT_TRANSLATE_NOOP("Actions", "Export Tiles..."),
     QT_TRANSLATE_NOOP("Actions", "Export 3D model in hierarchical tiles"), ""},
    {&ChunkActions::chunkExportModel, "Actions", QT_TRANSLATE_NOOP("Actions", "Export Model..."),
     QT_TRANSLATE_NOOP("Actions", "Export 3D model"), ""},
    {&ChunkActions::chunkExportPoints, "Actions", QT_TRANSLATE_NOOP("Actions", "Export Points..."),
     QT_TRANSLATE_NOOP("Actions", "Export sparse or dense point cloud"), ""},
    {&ChunkActions::chunkExportOrthophoto, "Actions", QT_TRANSLATE_NOOP("Actions", "Export JPEG/TIFF/PNG..."),
     QT_TRANSLATE_NOOP("Actions", "Export orthophoto in JPEG/TIFF/PNG file formats"), ""},
    {&ChunkActions::chunkExportOrthophotoKml, "Actions", QT_TRANSLATE_NOOP("Actions", "Export Google KMZ..."),
     QT_TRANSLATE_NOOP("Actions", "Export orthophoto as a Google Earth mosaic"), ""},
    {&ChunkActions::chunkExportDemFile, "Actions", QT_TRANSLATE_NOOP("Actions", "Export TIFF/BIL/XYZ..."),
     QT_TRANSLATE_NOOP("Actions", "Export elevation data"), ""},
    {&ChunkActions::chunkExportDemKml, "Actions", QT_TRANSLATE_NOOP("Actions", "Export Sputnik KMZ..."),
     QT_TRANSLATE_NOOP("Actions", "Export elevation data as a Sputnik KML mosaic"), ""},
    {&ChunkActions::chunkExportReport, "Actions", QT_TRANSLATE_NOOP("Actions", "Generate Report..."),
     QT_TRANSLATE_NOOP("Actions", "Generates processing report in PDF format"), ""},
};

// "Add Photos..." and its tip also stand in kChunkActions, but the contexts differ, so they are
// separate entries that can be translated differently. A row cannot say that an action is
// checkable; setupActions adds that for the two group types.
const ContextActionSpec<CameraGroupActions> kCameraGroupActions[] = {
    {&CameraGroupActions::groupAddPhotos, "CameraGroupActions",
     QT_TRANSLATE_NOOP("CameraGroupActions", "Add Photos..."),
     QT_TRANSLATE_NOOP("CameraGroupActions", "Load additional photos"), "add_photos.png"},
    {&CameraGroupActions::groupTypeFolder, "CameraGroupActions",
     QT_TRANSLATE_NOOP("CameraGroupActions", "Folder"),
     QT_TRANSLATE_NOOP("CameraGroupActions", "Set group type to folder"), ""},
    {&CameraGroupActions::groupTypeStation, "CameraGroupActions",
     QT_TRANSLATE_NOOP("CameraGroupActions", "Station"),
     QT_TRANSLATE_NOOP("CameraGroupActions", "Set group type to camera station"), ""},
    {&CameraGroupActions::groupRename, "CameraGroupActions",
     QT_TRANSLATE_NOOP("CameraGroupActions", "Rename..."),
     QT_TRANSLATE_NOOP("CameraGroupActions", "Rename camera group"), ""},
    {&CameraGroupActions::groupExportPanorama, "CameraGroupActions",
     QT_TRANSLATE_NOOP("CameraGroupActions", "Export Panorama..."),
     QT_TRANSLATE_NOOP("CameraGroupActions", "Export spherical panorama"), ""},
};

// One row for each of the 22 members. The wording is fixed: "Enable Cameras" stays plural however
// many cameras are selected, because translateActions passes no count to the lookup.
const ContextActionSpec<CameraActions> kCameraActions[] = {
    {&CameraActions::cameraOpen, "CameraActions", QT_TRANSLATE_NOOP("CameraActions", "Open"),
     QT_TRANSLATE_NOOP("CameraActions", "Open selected camera"), ""},
    {&CameraActions::cameraOpenNewTab, "CameraActions", QT_TRANSLATE_NOOP("CameraActions", "Open in New Tab"),
     QT_TRANSLATE_NOOP("CameraActions", "Open selected camera in new tab"), ""},
    {&CameraActions::cameraEnable, "CameraActions", QT_TRANSLATE_NOOP("CameraActions", "Enable Cameras"),
     QT_TRANSLATE_NOOP("CameraActions", "Enable selected cameras"), "enable.png"},
    {&CameraActions::cameraDisable, "CameraActions", QT_TRANSLATE_NOOP("CameraActions", "Disable Cameras"),
     QT_TRANSLATE_NOOP("CameraActions", "Disable selected cameras"), "disable.png"},
    {&CameraActions::cameraRemove, "CameraActions", QT_TRANSLATE_NOOP("CameraActions", "Remove Cameras"),
     QT_TRANSLATE_NOOP("CameraActions", "Remove selected cameras"), "delete.png"},
    {&CameraActions::cameraNewChunk, "CameraActions", QT_TRANSLATE_NOOP("CameraActions", "New Chunk"),
     QT_TRANSLATE_NOOP("CameraActions", "Create new chunk from selected cameras"), "add_chunk.png"},
    {&CameraActions::cameraNewGroup, "CameraActions", QT_TRANSLATE_NOOP("CameraActions", "New Camera Group"),
     QT_TRANSLATE_NOOP("CameraActions", "Create new camera group from selected cameras"), "add_folder.png"},
    {&CameraActions::cameraRotateLeft, "CameraActions", QT_TRANSLATE_NOOP("CameraActions", "Rotate Left"),
     QT_TRANSLATE_NOOP("CameraActions", "Rotate selected photos counterclockwise"), "rotate_left.png"},
    {&CameraActions::cameraRotateRight, "CameraActions", QT_TRANSLATE_NOOP("CameraActions", "Rotate Right"),
     QT_TRANSLATE_NOOP("CameraActions", "Rotate selected photos clockwise"), "rotate_right.png"},
    {&CameraActions::cameraAlign, "CameraActions",
     QT_TRANSLATE_NOOP("CameraActions", "Align Selected Cameras"),
     QT_TRANSLATE_NOOP("CameraActions", "Align selected cameras"), ""},
    {&CameraActions::cameraResetAlignment, "CameraActions",
     QT_TRANSLATE_NOOP("CameraActions", "Reset Camera Alignment"),
     QT_TRANSLATE_NOOP("CameraActions", "Reset camera alignment"), ""},
    {&CameraActions::cameraEstimateQuality, "CameraActions",
     QT_TRANSLATE_NOOP("CameraActions", "Estimate Image Quality"),
     QT_TRANSLATE_NOOP("CameraActions", "Estimate quality of selected images"), ""},
    {&CameraActions::cameraImportMasks, "CameraActions",
     QT_TRANSLATE_NOOP("CameraActions", "Import Masks..."),
     QT_TRANSLATE_NOOP("CameraActions", "Import masks"), ""},
    {&CameraActions::cameraExportMasks, "CameraActions",
     QT_TRANSLATE_NOOP("CameraActions", "Export Masks..."),
     QT_TRANSLATE_NOOP("CameraActions", "Export masks"), ""},
    {&CameraActions::cameraInvertMasks, "CameraActions",
     QT_TRANSLATE_NOOP("CameraActions", "Invert Masks..."),
     QT_TRANSLATE_NOOP("CameraActions", "Invert masks"), ""},
    {&CameraActions::cameraExportDepth, "CameraActions",
     QT_TRANSLATE_NOOP("CameraActions", "Export Depth..."),
     QT_TRANSLATE_NOOP("CameraActions", "Export depth map for a given camera"), ""},
    {&CameraActions::cameraLookThrough, "CameraActions", QT_TRANSLATE_NOOP("CameraActions", "Look Through"),
     QT_TRANSLATE_NOOP("CameraActions", "Switch view to selected camera viewpoint"), ""},
    {&CameraActions::cameraShowInfo, "CameraActions", QT_TRANSLATE_NOOP("CameraActions", "Show Info..."),
     QT_TRANSLATE_NOOP("CameraActions", "Show camera information"), ""},
    {&CameraActions::cameraChangePath, "CameraActions", QT_TRANSLATE_NOOP("CameraActions", "Change Path..."),
     QT_TRANSLATE_NOOP("CameraActions", "Change image path"), ""},
    {&CameraActions::cameraViewMatches, "CameraActions",
     QT_TRANSLATE_NOOP("CameraActions", "View Matches..."),
     QT_TRANSLATE_NOOP("CameraActions", "Show detected matches"), ""},
    {&CameraActions::cameraRename, "CameraActions", QT_TRANSLATE_NOOP("CameraActions", "Rename..."),
     QT_TRANSLATE_NOOP("CameraActions", "Rename camera"), ""},
    {&CameraActions::cameraCreateScalebar, "CameraActions",
     QT_TRANSLATE_NOOP("CameraActions", "Create Scale Bar"),
     QT_TRANSLATE_NOOP("CameraActions", "Create scale bar from selected cameras"), "scalebar_add.png"},
};

// markerCreateScalebar has the text and icon name of cameraCreateScalebar but a tip and context of
// its own. To keep the two alike, change both tables together.
const ContextActionSpec<MarkerActions> kMarkerActions[] = {
    {&MarkerActions::markerRemove, "MarkerActions", QT_TRANSLATE_NOOP("MarkerActions", "Remove Markers"),
     QT_TRANSLATE_NOOP("MarkerActions", "Remove selected markers"), "delete.png"},
    {&MarkerActions::markerCreateScalebar, "MarkerActions",
     QT_TRANSLATE_NOOP("MarkerActions", "Create Scale Bar"),
     QT_TRANSLATE_NOOP("MarkerActions", "Create scale bar from selected markers"), "scalebar_add.png"},
    {&MarkerActions::markerRename, "MarkerActions", QT_TRANSLATE_NOOP("MarkerActions", "Rename..."),
     QT_TRANSLATE_NOOP("MarkerActions", "Rename marker"), ""},
    {&MarkerActions::markerShowInfo, "MarkerActions", QT_TRANSLATE_NOOP("MarkerActions", "Show Info..."),
     QT_TRANSLATE_NOOP("MarkerActions", "Show marker information"), ""},
};

// The context is a literal that matches the class name but is not derived from it, so renaming the
// class would leave the context, and the translations filed under it, as they are.
const ContextActionSpec<ScalebarActions> kScalebarActions[] = {
    {&ScalebarActions::scalebarRemove, "ScalebarActions",
     QT_TRANSLATE_NOOP("ScalebarActions", "Remove Scale Bars"),
     QT_TRANSLATE_NOOP("ScalebarActions", "Remove selected scale bars"), "delete.png"},
    {&ScalebarActions::scalebarRename, "ScalebarActions", QT_TRANSLATE_NOOP("ScalebarActions", "Rename..."),
     QT_TRANSLATE_NOOP("ScalebarActions", "Rename scale bar"), ""},
};

// modelExport reads "Export Model..." like chunkExportModel, yet is looked up in "ModelActions"
// instead of "Actions", so a new translation of one does not reach the other.
const ContextActionSpec<ModelActions> kModelActions[] = {
    {&ModelActions::modelRemove, "ModelActions", QT_TRANSLATE_NOOP("ModelActions", "Remove Model"),
     QT_TRANSLATE_NOOP("ModelActions", "Remove selected model"), "delete.png"},
    {&ModelActions::modelRemoveTexture, "ModelActions", QT_TRANSLATE_NOOP("ModelActions", "Remove Texture"),
     QT_TRANSLATE_NOOP("ModelActions", "Remove model texture"), ""},
    {&ModelActions::modelExport, "ModelActions", QT_TRANSLATE_NOOP("ModelActions", "Export Model..."),
     QT_TRANSLATE_NOOP("ModelActions", "Export 3D model"), ""},
    {&ModelActions::modelChangeColor, "ModelActions", QT_TRANSLATE_NOOP("ModelActions", "Change Color..."),
     QT_TRANSLATE_NOOP("ModelActions", "Change model color"), ""},
};

// filterByPoints and filterByPoint differ by one letter in member, text and tip, and their icons
// are filter_points.png and filter_pointer.png. Swapped members would still compile, so take care
// with these two rows.
const ContextActionSpec<FilterActions> kFilterActions[] = {
    {&FilterActions::filterBySelection, "FilterActions",
     QT_TRANSLATE_NOOP("FilterActions", "Filter Photos by Selection"),
     QT_TRANSLATE_NOOP("FilterActions", "Filter photos by selection"), "filter_selection.png"},
    {&FilterActions::filterByMarkers, "FilterActions",
     QT_TRANSLATE_NOOP("FilterActions", "Filter Photos by Markers"),
     QT_TRANSLATE_NOOP("FilterActions", "Filter photos by markers"), "filter_markers.png"},
    {&FilterActions::filterByPoints, "FilterActions",
     QT_TRANSLATE_NOOP("FilterActions", "Filter Photos by Points"),
     QT_TRANSLATE_NOOP("FilterActions", "Filter photos by points"), "filter_points.png"},
    {&FilterActions::filterByPoint, "FilterActions",
     QT_TRANSLATE_NOOP("FilterActions", "Filter Photos by Point"),
     QT_TRANSLATE_NOOP("FilterActions", "Filter photos by point"), "filter_pointer.png"},
    {&FilterActions::filterReset, "FilterActions", QT_TRANSLATE_NOOP("FilterActions", "Reset Filter"),
     QT_TRANSLATE_NOOP("FilterActions", "Reset applied filter"), "reset_filter.png"},
};

}  // namespace context_actions

// owner becomes the parent of the actions, not of this set, so the lifetimes are separate: once
// owner is destroyed, the 33 members no longer point at live actions.
void ChunkActions::setupActions(QObject* owner) {
    context_actions::createActions(this, owner, context_actions::kChunkActions);
}

// Needs setupActions first; before it the members are null, and the first row would already be
// used through a null pointer.
void ChunkActions::retranslateActions() {
    context_actions::translateActions(this, context_actions::kChunkActions);
}

void CameraGroupActions::setupActions(QObject* owner) {
    // Has to come before the two lines below, which use members that are null until this call
    // fills them.
    context_actions::createActions(this, owner, context_actions::kCameraGroupActions);
    // Checkable lets an owner mark the current group type. No QActionGroup is made here, so
    // checking one of the two does not clear the other.
    groupTypeFolder->setCheckable(true);
    groupTypeStation->setCheckable(true);
}

// Leaves the check marks of the two group types as they are, since only text and tip are written.
void CameraGroupActions::retranslateActions() {
    context_actions::translateActions(this, context_actions::kCameraGroupActions);
}

// The new actions are added after any children owner already has, so their position in its child
// list is fixed only relative to each other.
void CameraActions::setupActions(QObject* owner) {
    context_actions::createActions(this, owner, context_actions::kCameraActions);
}

// Reaches only the actions of this object. A CameraActions set held by another owner needs its own
// call to follow a language change.
void CameraActions::retranslateActions() {
    context_actions::translateActions(this, context_actions::kCameraActions);
}

// A set serves one owner. A second owner needs a second MarkerActions object, because another call
// on this one would replace its four pointers.
void MarkerActions::setupActions(QObject* owner) {
    context_actions::createActions(this, owner, context_actions::kMarkerActions);
}

// Puts the table's wording back, so a text that an owner sets on one of these actions lasts only
// until the next call.
void MarkerActions::retranslateActions() {
    context_actions::translateActions(this, context_actions::kMarkerActions);
}

// The actions come out enabled and unconnected. An owner can connect or disable them only after
// this call, when the members are set.
void ScalebarActions::setupActions(QObject* owner) {
    context_actions::createActions(this, owner, context_actions::kScalebarActions);
}

// Needed once even when no translator is installed, because it is also what puts the English texts
// on the actions.
void ScalebarActions::retranslateActions() {
    context_actions::translateActions(this, context_actions::kScalebarActions);
}

// Parenting to the set ties the actions' lifetime to it: they are deleted with the set, and
// destroying the object passed as owner does not affect them. A search through that object's
// children does not find them.
void ModelActions::setupActions(QObject* /*owner*/) {
    // The first argument is the set whose members are filled, the second the parent of the new
    // actions; here they are the same object.
    context_actions::createActions(this, this, context_actions::kModelActions);
}

// Works as in the other sets despite the different parent, because the actions are reached through
// the members and not through a child list.
void ModelActions::retranslateActions() {
    context_actions::translateActions(this, context_actions::kModelActions);
}

// The order of the five rows becomes the order of the actions among owner's children, with
// filterReset last.
void FilterActions::setupActions(QObject* owner) {
    context_actions::createActions(this, owner, context_actions::kFilterActions);
}

// Uses the same table as setupActions, which keeps each text on the action made for its row.
void FilterActions::retranslateActions() {
    context_actions::translateActions(this, context_actions::kFilterActions);
}
