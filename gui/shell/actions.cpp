/*
 * Builds the application's QAction objects, menus and toolbars from static tables and shares them
 * through one global Actions object. A kActions row names the member to fill: setupActions creates
 * the action, setupMenus and the two toolbar fillers place it, and retranslateActions sets its
 * texts. setupActions has to run first, since the others use the pointers it stores; paneActions
 * and toolbarActions must be filled before setupMenus copies them. Until retranslateActions runs,
 * table actions and menus carry no text. detachViewActions disconnects and disables the actions
 * tied to a view.
 */
#include "gui/shell/actions.h"

#include <algorithm>
#include <utility>

#include <QAction>
#include <QActionGroup>
#include <QCoreApplication>
#include <QFileInfo>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>
#include <QStringList>
#include <QToolBar>
#include <QToolButton>
#include <QVariant>
#include <QWidgetAction>

namespace main_actions {

// Tells whether an action can be switched on and off. setupActions makes Checkable and Checked
// rows checkable in the same way; the starting on state comes from its explicit setChecked calls
// on actPhotoShowMask, actPhotoShowMarkers and actPhotoToolMove, the three rows marked Checked. A
// new row that should start switched on needs such a call as well.
enum class ActionCheck { None, Checkable, Checked };

// One row of kActions. The order of rows carries meaning: detachViewActions picks runs of actions
// by their first and last row, so a row inserted between actToolMove and actSelectionGradual, or
// between actPhotoSelectionAdd and actPhotoZoomOut, is disconnected and disabled with them. A row
// just creates the action; to be seen it must also be added to a menu or toolbar.
struct ActionSpec {
    // The data member that receives the new action. It also identifies the row when
    // detachViewActions looks for the ends of a range, so a member should have one row; with two,
    // the later action would replace the earlier one in the member.
    QAction* Actions::*member;
    // Untranslated source text, as is statusTip. QT_TRANSLATE_NOOP leaves the literal unchanged
    // and marks it for lupdate; the lookup happens in retranslateActions, so the table does not
    // depend on a translator being installed.
    const char* text;
    const char* statusTip;
    // File name without the size prefix, looked up through icon(). It has to match an entry of
    // kIconNames or the off name of a kTwoStateIcons pair; a misspelt name raises no error and
    // leaves the action with a null icon.
    const char* icon;
    // A portable key sequence; used when standardKey is UnknownKey.
    const char* shortcut;
    QKeySequence::StandardKey standardKey;
    ActionCheck check;
};

// Member order.
const ActionSpec kActions[] = {
    {&Actions::actFileNew, QT_TRANSLATE_NOOP("Actions", "&New"),
     QT_TRANSLATE_NOOP("Actions", "Create a new file"), "new.png", "", QKeySequence::New, ActionCheck::None},
    {&Actions::actFileOpen, QT_TRANSLATE_NOOP("Actions", "&Open..."),
     QT_TRANSLATE_NOOP("Actions", "Open an existing file"), "open.png", "", QKeySequence::Open,
     ActionCheck::None},
    {&Actions::actFileAppend, QT_TRANSLATE_NOOP("Actions", "Append..."),
     QT_TRANSLATE_NOOP("Actions", "Append an existing document"), "", "", QKeySequence::UnknownKey,
     ActionCheck::None},
    {&Actions::actFileSave, QT_TRANSLATE_NOOP("Actions", "&Save"),
     QT_TRANSLATE_NOOP("Actions", "Save the document to disk"), "save.png", "", QKeySequence::Save,
     ActionCheck::None},
    {&Actions::actFileSaveAs, QT_TRANSLATE_NOOP("Actions", "Save &As..."),
     QT_TRANSLATE_NOOP("Actions", "Save the document under a new name"), "", "", QKeySequence::SaveAs,
     ActionCheck::None},
    {&Actions::actFileSaveSelection, QT_TRANSLATE_NOOP("Actions", "Save Chunks..."),
     QT_TRANSLATE_NOOP("Actions", "Save selected chunks as a separate document"), "", "",
     QKeySequence::UnknownKey, ActionCheck::None},
    {&Actions::actFileExit, QT_TRANSLATE_NOOP("Actions", "E&xit"),
     QT_TRANSLATE_NOOP("Actions", "Exit the application"), "", "", QKeySequence::Quit, ActionCheck::None},
    {&Actions::actEditUndo, QT_TRANSLATE_NOOP("Actions", "Undo"),
     QT_TRANSLATE_NOOP("Actions", "Undo the last action"), "undo.png", "", QKeySequence::Undo,
     ActionCheck::None},
    {&Actions::actEditRedo, QT_TRANSLATE_NOOP("Actions", "Redo"),
     QT_TRANSLATE_NOOP("Actions", "Redo the previously undone action"), "redo.png", "", QKeySequence::Redo,
     ActionCheck::None},
    {&Actions::actHelpContents, QT_TRANSLATE_NOOP("Actions", "Contents"),
     QT_TRANSLATE_NOOP("Actions", "Display help contents"), "help.png", "", QKeySequence::UnknownKey,
     ActionCheck::None},
    {&Actions::actHelpAbout, QT_TRANSLATE_NOOP("Actions", "About Lumakorde..."),
     QT_TRANSLATE_NOOP("Actions", "Display program information, version number and copyright"), "about.png",
     "", QKeySequence::UnknownKey, ActionCheck::None},
    {&Actions::actCheckForUpdates, QT_TRANSLATE_NOOP("Actions", "Check for Updates..."),
     QT_TRANSLATE_NOOP("Actions", "Check for Lumakorde updates"), "", "", QKeySequence::UnknownKey,
     ActionCheck::None},
    {&Actions::actFullScreen, QT_TRANSLATE_NOOP("Actions", "Full Screen"),
     QT_TRANSLATE_NOOP("Actions", "Toggle full screen mode"), "", "F11", QKeySequence::UnknownKey,
     ActionCheck::None},
    {&Actions::actExportModel, QT_TRANSLATE_NOOP("Actions", "Export Model..."),
     QT_TRANSLATE_NOOP("Actions", "Export 3D model"), "", "", QKeySequence::UnknownKey, ActionCheck::None},
    {&Actions::actExportModelFile, QT_TRANSLATE_NOOP("Actions", "Export OBJ/FBX/KMZ..."),
     QT_TRANSLATE_NOOP("Actions", "Export 3D model"), "", "", QKeySequence::UnknownKey, ActionCheck::None},
    {&Actions::actExportModelTiles, QT_TRANSLATE_NOOP("Actions", "Export Tiles..."),
     QT_TRANSLATE_NOOP("Actions", "Export 3D model in hierarchical tiles"), "", "", QKeySequence::UnknownKey,
     ActionCheck::None},
    {&Actions::actExportPoints, QT_TRANSLATE_NOOP("Actions", "Export Points..."),
     QT_TRANSLATE_NOOP("Actions", "Export sparse or dense point cloud"), "", "", QKeySequence::UnknownKey,
     ActionCheck::None},
    {&Actions::actExportOrthophoto, QT_TRANSLATE_NOOP("Actions", "Export JPEG/TIFF/PNG..."),
     QT_TRANSLATE_NOOP("Actions", "Export orthophoto in JPEG/TIFF/PNG file formats"), "", "",
     QKeySequence::UnknownKey, ActionCheck::None},
    {&Actions::actExportOrthophotoKml, QT_TRANSLATE_NOOP("Actions", "Export Google KMZ..."),
     QT_TRANSLATE_NOOP("Actions", "Export orthophoto as a Google Earth mosaic"), "", "",
     QKeySequence::UnknownKey, ActionCheck::None},
    {&Actions::actExportDem, QT_TRANSLATE_NOOP("Actions", "Export DEM..."),
     QT_TRANSLATE_NOOP("Actions", "Export elevation data"), "", "", QKeySequence::UnknownKey,
     ActionCheck::None},
    {&Actions::actExportDemFile, QT_TRANSLATE_NOOP("Actions", "Export TIFF/BIL/XYZ..."),
     QT_TRANSLATE_NOOP("Actions", "Export elevation data"), "", "", QKeySequence::UnknownKey,
     ActionCheck::None},
    {&Actions::actExportDemKml, QT_TRANSLATE_NOOP("Actions", "Export Sputnik KMZ..."),
     QT_TRANSLATE_NOOP("Actions", "Export elevation data as a Sputnik KML mosaic"), "", "",
     QKeySequence::UnknownKey, ActionCheck::None},
    {&Actions::actExportCameras, QT_TRANSLATE_NOOP("Actions", "Export Cameras..."),
     QT_TRANSLATE_NOOP("Actions", "Export camera orientation parameters"), "", "", QKeySequence::UnknownKey,
     ActionCheck::None},
    {&Actions::actImportCameras, QT_TRANSLATE_NOOP("Actions", "Import Cameras..."),
     QT_TRANSLATE_NOOP("Actions", "Import camera orientation parameters"), "", "", QKeySequence::UnknownKey,
     ActionCheck::None},
    {&Actions::actExportMarkers, QT_TRANSLATE_NOOP("Actions", "Export Markers..."),
     QT_TRANSLATE_NOOP("Actions", "Export markers"), "", "", QKeySequence::UnknownKey, ActionCheck::None},
    {&Actions::actImportMarkers, QT_TRANSLATE_NOOP("Actions", "Import Markers..."),
     QT_TRANSLATE_NOOP("Actions", "Import markers"), "", "", QKeySequence::UnknownKey, ActionCheck::None},
    {&Actions::actExportMatches, QT_TRANSLATE_NOOP("Actions", "Export Matches..."),
     QT_TRANSLATE_NOOP("Actions", "Export point measurements"), "", "", QKeySequence::UnknownKey,
     ActionCheck::None},
    {&Actions::actExportReport, QT_TRANSLATE_NOOP("Actions", "Generate Report..."),
     QT_TRANSLATE_NOOP("Actions", "Generates processing report in PDF format"), "", "",
     QKeySequence::UnknownKey, ActionCheck::None},
    {&Actions::actChunkAdd, QT_TRANSLATE_NOOP("Actions", "Add Chunk"),
     QT_TRANSLATE_NOOP("Actions", "Create a new chunk"), "add_chunk.png", "", QKeySequence::UnknownKey,
     ActionCheck::None},
    {&Actions::actPhotosAdd, QT_TRANSLATE_NOOP("Actions", "Add Photos..."),
     QT_TRANSLATE_NOOP("Actions", "Load additional photos"), "add_photos.png", "", QKeySequence::UnknownKey,
     ActionCheck::None},
    {&Actions::actMarkerAdd, QT_TRANSLATE_NOOP("Actions", "Add Marker"),
     QT_TRANSLATE_NOOP("Actions", "Create marker instance"), "add_marker.png", "", QKeySequence::UnknownKey,
     ActionCheck::None},
    {&Actions::actFolderAdd, QT_TRANSLATE_NOOP("Actions", "Add Folder..."),
     QT_TRANSLATE_NOOP("Actions", "Load additional photos from folders"), "add_folder.png", "",
     QKeySequence::UnknownKey, ActionCheck::None},
    {&Actions::actItemsEnable, QT_TRANSLATE_NOOP("Actions", "Enable Items"),
     QT_TRANSLATE_NOOP("Actions", "Enable selected items"), "enable.png", "", QKeySequence::UnknownKey,
     ActionCheck::None},
    {&Actions::actItemsDisable, QT_TRANSLATE_NOOP("Actions", "Disable Items"),
     QT_TRANSLATE_NOOP("Actions", "Disable selected items"), "disable.png", "", QKeySequence::UnknownKey,
     ActionCheck::None},
    {&Actions::actItemsRemove, QT_TRANSLATE_NOOP("Actions", "Remove Items"),
     QT_TRANSLATE_NOOP("Actions", "Remove selected items"), "delete.png", "", QKeySequence::UnknownKey,
     ActionCheck::None},
    {&Actions::actAlignPhotos, QT_TRANSLATE_NOOP("Actions", "&Align Photos..."),
     QT_TRANSLATE_NOOP("Actions", "Align photos"), "", "", QKeySequence::UnknownKey, ActionCheck::None},
    {&Actions::actBuildPoints, QT_TRANSLATE_NOOP("Actions", "Build Point Cloud..."),
     QT_TRANSLATE_NOOP("Actions", "Build sparse point cloud"), "", "", QKeySequence::UnknownKey,
     ActionCheck::None},
    {&Actions::actOptimizeCameras, QT_TRANSLATE_NOOP("Actions", "Optimize Cameras..."),
     QT_TRANSLATE_NOOP("Actions", "Optimize camera parameters and point coordinates"), "optimize.png", "",
     QKeySequence::UnknownKey, ActionCheck::None},
    {&Actions::actBuildDenseCloud, QT_TRANSLATE_NOOP("Actions", "Build &Dense Cloud..."),
     QT_TRANSLATE_NOOP("Actions", "Build dense point cloud"), "", "", QKeySequence::UnknownKey,
     ActionCheck::None},
    {&Actions::actBuildModel, QT_TRANSLATE_NOOP("Actions", "Build &Mesh..."),
     QT_TRANSLATE_NOOP("Actions", "Build polygonal model"), "", "", QKeySequence::UnknownKey,
     ActionCheck::None},
    {&Actions::actBuildAtlas, QT_TRANSLATE_NOOP("Actions", "Build &Texture..."),
     QT_TRANSLATE_NOOP("Actions", "Generate texture atlas"), "", "", QKeySequence::UnknownKey,
     ActionCheck::None},
    {&Actions::actAlignChunks, QT_TRANSLATE_NOOP("Actions", "Align Chunks..."),
     QT_TRANSLATE_NOOP("Actions", "Align chunks"), "", "", QKeySequence::UnknownKey, ActionCheck::None},
    {&Actions::actMergeChunks, QT_TRANSLATE_NOOP("Actions", "Merge Chunks..."),
     QT_TRANSLATE_NOOP("Actions", "Merge chunks"), "", "", QKeySequence::UnknownKey, ActionCheck::None},
    {&Actions::actBatchProcess, QT_TRANSLATE_NOOP("Actions", "&Batch Process..."),
     QT_TRANSLATE_NOOP("Actions", "Batch process"), "", "", QKeySequence::UnknownKey, ActionCheck::None},
    {&Actions::actUndistortPhotos, QT_TRANSLATE_NOOP("Actions", "Undistort Photos..."),
     QT_TRANSLATE_NOOP("Actions", "Undistort photos"), "", "", QKeySequence::UnknownKey, ActionCheck::None},
    {&Actions::actExportPanorama, QT_TRANSLATE_NOOP("Actions", "Export Panorama..."),
     QT_TRANSLATE_NOOP("Actions", "Export spherical panorama"), "", "", QKeySequence::UnknownKey,
     ActionCheck::None},
    {&Actions::actDetectMarkers, QT_TRANSLATE_NOOP("Actions", "Detect Markers..."),
     QT_TRANSLATE_NOOP("Actions", "Create markers from coded targets"), "", "", QKeySequence::UnknownKey,
     ActionCheck::None},
    {&Actions::actTrackMarkers, QT_TRANSLATE_NOOP("Actions", "Track Markers..."),
     QT_TRANSLATE_NOOP("Actions", "Track marker projections across frame sequence"), "", "",
     QKeySequence::UnknownKey, ActionCheck::None},
    {&Actions::actRefineMarkers, QT_TRANSLATE_NOOP("Actions", "Refine Markers..."),
     QT_TRANSLATE_NOOP("Actions", "Refine marker projections"), "", "", QKeySequence::UnknownKey,
     ActionCheck::None},
    {&Actions::actPrintMarkers, QT_TRANSLATE_NOOP("Actions", "Print Markers..."),
     QT_TRANSLATE_NOOP("Actions", "Generate printable PDF file with coded targets"), "", "",
     QKeySequence::UnknownKey, ActionCheck::None},
    {&Actions::actUploadModel, QT_TRANSLATE_NOOP("Actions", "Upload Model..."),
     QT_TRANSLATE_NOOP("Actions", "Share 3D model online"), "", "", QKeySequence::UnknownKey,
     ActionCheck::None},
    {&Actions::actThinPoints, QT_TRANSLATE_NOOP("Actions", "Thin Point Cloud..."),
     QT_TRANSLATE_NOOP("Actions", "Thin sparse point cloud"), "", "", QKeySequence::UnknownKey,
     ActionCheck::None},
    {&Actions::actResetRegion, QT_TRANSLATE_NOOP("Actions", "Reset Region"),
     QT_TRANSLATE_NOOP("Actions", "Reset reconstruction volume selector to default position"), "", "",
     QKeySequence::UnknownKey, ActionCheck::None},
    {&Actions::actToolsCalibration, QT_TRANSLATE_NOOP("Actions", "Camera Calibration..."),
     QT_TRANSLATE_NOOP("Actions", "Setup camera calibration parameters"), "", "", QKeySequence::UnknownKey,
     ActionCheck::None},
    {&Actions::actToolsPreferences, QT_TRANSLATE_NOOP("Actions", "Preferences..."),
     QT_TRANSLATE_NOOP("Actions", "Show preferences dialog box"), "settings.png", "",
     QKeySequence::UnknownKey, ActionCheck::None},
    {&Actions::actRunScript, QT_TRANSLATE_NOOP("Actions", "Run Script..."),
     QT_TRANSLATE_NOOP("Actions", "Execute Python script"), "run_script.png", "", QKeySequence::UnknownKey,
     ActionCheck::None},
    {&Actions::actMeasureAreaVolume, QT_TRANSLATE_NOOP("Actions", "Measure Area and Volume..."),
     QT_TRANSLATE_NOOP("Actions", "Make area and volume measurements"), "", "", QKeySequence::UnknownKey,
     ActionCheck::None},
    {&Actions::actDenseSelect, QT_TRANSLATE_NOOP("Actions", "Select Masked Points..."),
     QT_TRANSLATE_NOOP("Actions", "Select masked dense cloud points"), "", "", QKeySequence::UnknownKey,
     ActionCheck::None},
    {&Actions::actDenseClassify, QT_TRANSLATE_NOOP("Actions", "Classify Ground Points..."),
     QT_TRANSLATE_NOOP("Actions", "Classify dense point cloud"), "", "", QKeySequence::UnknownKey,
     ActionCheck::None},
    {&Actions::actDenseAssignClass, QT_TRANSLATE_NOOP("Actions", "Assign Class..."),
     QT_TRANSLATE_NOOP("Actions", "Assign class to selected points"), "", "Ctrl+Shift+C",
     QKeySequence::UnknownKey, ActionCheck::None},
    {&Actions::actDenseResetClasses, QT_TRANSLATE_NOOP("Actions", "Reset Classification"),
     QT_TRANSLATE_NOOP("Actions", "Reset classes for all points"), "", "", QKeySequence::UnknownKey,
     ActionCheck::None},
    {&Actions::actToolMove, QT_TRANSLATE_NOOP("Actions", "Navigation"),
     QT_TRANSLATE_NOOP("Actions", "Navigation tool"), "pointer.png", "", QKeySequence::UnknownKey,
     ActionCheck::Checkable},
    {&Actions::actToolSelectRect, QT_TRANSLATE_NOOP("Actions", "Rectangle Selection"),
     QT_TRANSLATE_NOOP("Actions", "Rectangle selection tool"), "select_rect.png", "",
     QKeySequence::UnknownKey, ActionCheck::Checkable},
    {&Actions::actToolSelectCircle, QT_TRANSLATE_NOOP("Actions", "Circle Selection"),
     QT_TRANSLATE_NOOP("Actions", "Circle selection tool"), "select_circle.png", "", QKeySequence::UnknownKey,
     ActionCheck::Checkable},
    {&Actions::actToolSelectRegion, QT_TRANSLATE_NOOP("Actions", "Free-Form Selection"),
     QT_TRANSLATE_NOOP("Actions", "Free-form selection tool"), "select_region.png", "",
     QKeySequence::UnknownKey, ActionCheck::Checkable},
    {&Actions::actToolVolumeMove, QT_TRANSLATE_NOOP("Actions", "Resize Region"),
     QT_TRANSLATE_NOOP("Actions", "Resize reconstruction volume"), "volume_move.png", "",
     QKeySequence::UnknownKey, ActionCheck::Checkable},
    {&Actions::actToolVolumeRotate, QT_TRANSLATE_NOOP("Actions", "Rotate Region"),
     QT_TRANSLATE_NOOP("Actions", "Rotate reconstruction volume"), "volume_rotate.png", "",
     QKeySequence::UnknownKey, ActionCheck::Checkable},
    {&Actions::actEditDelete, QT_TRANSLATE_NOOP("Actions", "Delete Selection"),
     QT_TRANSLATE_NOOP("Actions", "Delete selected faces/points"), "delete.png", "", QKeySequence::UnknownKey,
     ActionCheck::None},
    {&Actions::actEditCrop, QT_TRANSLATE_NOOP("Actions", "Crop Selection"),
     QT_TRANSLATE_NOOP("Actions", "Crop selected faces/points"), "crop.png", "", QKeySequence::UnknownKey,
     ActionCheck::None},
    {&Actions::actShowCameras, QT_TRANSLATE_NOOP("Actions", "Show Cameras"),
     QT_TRANSLATE_NOOP("Actions", "Show or hide camera positions"), "cameras.png", "",
     QKeySequence::UnknownKey, ActionCheck::Checkable},
    {&Actions::actShowMarkers, QT_TRANSLATE_NOOP("Actions", "Show Markers"),
     QT_TRANSLATE_NOOP("Actions", "Show or hide marker positions"), "marker.png", "",
     QKeySequence::UnknownKey, ActionCheck::Checkable},
    {&Actions::actShowRegion, QT_TRANSLATE_NOOP("Actions", "Show Region"),
     QT_TRANSLATE_NOOP("Actions", "Show or hide region selector"), "volume.png", "", QKeySequence::UnknownKey,
     ActionCheck::Checkable},
    {&Actions::actShowChunks, QT_TRANSLATE_NOOP("Actions", "Show Aligned Chunks"),
     QT_TRANSLATE_NOOP("Actions", "Show or hide aligned chunks"), "aligned_chunks.png", "",
     QKeySequence::UnknownKey, ActionCheck::Checkable},
    {&Actions::actShowTrackball, QT_TRANSLATE_NOOP("Actions", "Show Trackball"),
     QT_TRANSLATE_NOOP("Actions", "Show or hide trackball"), "trackball.png", "", QKeySequence::UnknownKey,
     ActionCheck::Checkable},
    {&Actions::actShowInfo, QT_TRANSLATE_NOOP("Actions", "Show Info"),
     QT_TRANSLATE_NOOP("Actions", "Show or hide mesh information"), "info.png", "", QKeySequence::UnknownKey,
     ActionCheck::Checkable},
    {&Actions::actResetView, QT_TRANSLATE_NOOP("Actions", "Reset View"),
     QT_TRANSLATE_NOOP("Actions", "Reset viewpoint"), "reset_view.png", "0", QKeySequence::UnknownKey,
     ActionCheck::None},
    {&Actions::actViewPoints, QT_TRANSLATE_NOOP("Actions", "Point Cloud"),
     QT_TRANSLATE_NOOP("Actions", "Display sparse point cloud"), "points.png", "", QKeySequence::UnknownKey,
     ActionCheck::Checkable},
    {&Actions::actViewDenseColors, QT_TRANSLATE_NOOP("Actions", "Dense Cloud"),
     QT_TRANSLATE_NOOP("Actions", "Display dense point cloud"), "dense_points.png", "",
     QKeySequence::UnknownKey, ActionCheck::Checkable},
    {&Actions::actViewDenseClasses, QT_TRANSLATE_NOOP("Actions", "Dense Cloud Classes"),
     QT_TRANSLATE_NOOP("Actions", "Display dense point cloud colored by point classes"), "dense_classes.png",
     "", QKeySequence::UnknownKey, ActionCheck::Checkable},
    {&Actions::actViewTextured, QT_TRANSLATE_NOOP("Actions", "Textured"),
     QT_TRANSLATE_NOOP("Actions", "Display 3D model in textured mode"), "view_textured.png", "",
     QKeySequence::UnknownKey, ActionCheck::Checkable},
    {&Actions::actViewShaded, QT_TRANSLATE_NOOP("Actions", "Shaded"),
     QT_TRANSLATE_NOOP("Actions", "Display 3D model in shaded mode"), "view_shaded.png", "",
     QKeySequence::UnknownKey, ActionCheck::Checkable},
    {&Actions::actViewSolid, QT_TRANSLATE_NOOP("Actions", "Solid"),
     QT_TRANSLATE_NOOP("Actions", "Display 3D model in solid mode"), "view_solid.png", "",
     QKeySequence::UnknownKey, ActionCheck::Checkable},
    {&Actions::actViewWireframe, QT_TRANSLATE_NOOP("Actions", "Wireframe"),
     QT_TRANSLATE_NOOP("Actions", "Display 3D model in wireframe mode"), "view_wireframe.png", "",
     QKeySequence::UnknownKey, ActionCheck::Checkable},
    {&Actions::actViewPerspOrtho, QT_TRANSLATE_NOOP("Actions", "Perspective/Orthographic"),
     QT_TRANSLATE_NOOP("Actions", "Switch view to Perspective/Orthographic mode"), "", "5",
     QKeySequence::UnknownKey, ActionCheck::None},
    {&Actions::actViewStereo, QT_TRANSLATE_NOOP("Actions", "Stereo Mode"),
     QT_TRANSLATE_NOOP("Actions", "Enable/disable stereo mode"), "", "9", QKeySequence::UnknownKey,
     ActionCheck::Checkable},
    {&Actions::actViewTop, QT_TRANSLATE_NOOP("Actions", "Top"),
     QT_TRANSLATE_NOOP("Actions", "Switch to top view"), "", "7", QKeySequence::UnknownKey,
     ActionCheck::None},
    {&Actions::actViewBottom, QT_TRANSLATE_NOOP("Actions", "Bottom"),
     QT_TRANSLATE_NOOP("Actions", "Switch to bottom view"), "", "Ctrl+7", QKeySequence::UnknownKey,
     ActionCheck::None},
    {&Actions::actViewLeft, QT_TRANSLATE_NOOP("Actions", "Left"),
     QT_TRANSLATE_NOOP("Actions", "Switch to left view"), "", "Ctrl+3", QKeySequence::UnknownKey,
     ActionCheck::None},
    {&Actions::actViewRight, QT_TRANSLATE_NOOP("Actions", "Right"),
     QT_TRANSLATE_NOOP("Actions", "Switch to right view"), "", "3", QKeySequence::UnknownKey,
     ActionCheck::None},
    {&Actions::actViewFront, QT_TRANSLATE_NOOP("Actions", "Front"),
     QT_TRANSLATE_NOOP("Actions", "Switch to front view"), "", "1", QKeySequence::UnknownKey,
     ActionCheck::None},
    {&Actions::actViewBack, QT_TRANSLATE_NOOP("Actions", "Back"),
     QT_TRANSLATE_NOOP("Actions", "Switch to back view"), "", "Ctrl+1", QKeySequence::UnknownKey,
     ActionCheck::None},
    {&Actions::actViewRotateUp, QT_TRANSLATE_NOOP("Actions", "Rotate Up"),
     QT_TRANSLATE_NOOP("Actions", "Rotate view upwards"), "", "8", QKeySequence::UnknownKey,
     ActionCheck::None},
    {&Actions::actViewRotateDown, QT_TRANSLATE_NOOP("Actions", "Rotate Down"),
     QT_TRANSLATE_NOOP("Actions", "Rotate view downwards"), "", "2", QKeySequence::UnknownKey,
     ActionCheck::None},
    {&Actions::actViewRotateLeft, QT_TRANSLATE_NOOP("Actions", "Rotate Left"),
     QT_TRANSLATE_NOOP("Actions", "Rotate view to the left"), "", "4", QKeySequence::UnknownKey,
     ActionCheck::None},
    {&Actions::actViewRotateRight, QT_TRANSLATE_NOOP("Actions", "Rotate Right"),
     QT_TRANSLATE_NOOP("Actions", "Rotate view to the right"), "", "6", QKeySequence::UnknownKey,
     ActionCheck::None},
    {&Actions::actToolObjectRotate, QT_TRANSLATE_NOOP("Actions", "Rotate Object"),
     QT_TRANSLATE_NOOP("Actions", "Change object orientation"), "object_rotate.png", "",
     QKeySequence::UnknownKey, ActionCheck::Checkable},
    {&Actions::actSelectionGrow, QT_TRANSLATE_NOOP("Actions", "Grow Selection"),
     QT_TRANSLATE_NOOP("Actions", "Grow current selection"), "", "", QKeySequence::UnknownKey,
     ActionCheck::None},
    {&Actions::actSelectionShrink, QT_TRANSLATE_NOOP("Actions", "Shrink Selection"),
     QT_TRANSLATE_NOOP("Actions", "Shrink current selection"), "", "", QKeySequence::UnknownKey,
     ActionCheck::None},
    {&Actions::actSelectionInvert, QT_TRANSLATE_NOOP("Actions", "Invert Selection"),
     QT_TRANSLATE_NOOP("Actions", "Invert current selection"), "", "", QKeySequence::UnknownKey,
     ActionCheck::None},
    {&Actions::actSelectionGradual, QT_TRANSLATE_NOOP("Actions", "Gradual Selection..."),
     QT_TRANSLATE_NOOP("Actions", "Select faces/points based on specified criterion"), "", "",
     QKeySequence::UnknownKey, ActionCheck::None},
    {&Actions::actMeshDecimate, QT_TRANSLATE_NOOP("Actions", "Decimate Mesh..."),
     QT_TRANSLATE_NOOP("Actions", "Decimate mesh to the target face count"), "", "", QKeySequence::UnknownKey,
     ActionCheck::None},
    {&Actions::actMeshCloseHoles, QT_TRANSLATE_NOOP("Actions", "Close Holes..."),
     QT_TRANSLATE_NOOP("Actions", "Close small holes on the model surface"), "", "", QKeySequence::UnknownKey,
     ActionCheck::None},
    {&Actions::actImportMesh, QT_TRANSLATE_NOOP("Actions", "Import Mesh..."),
     QT_TRANSLATE_NOOP("Actions", "Import edited mesh from the external program"), "", "",
     QKeySequence::UnknownKey, ActionCheck::None},
    {&Actions::actImportTexture, QT_TRANSLATE_NOOP("Actions", "Import Texture..."),
     QT_TRANSLATE_NOOP("Actions", "Import edited texture from the external program"), "", "",
     QKeySequence::UnknownKey, ActionCheck::None},
    {&Actions::actExportTexture, QT_TRANSLATE_NOOP("Actions", "Export Texture..."),
     QT_TRANSLATE_NOOP("Actions", "Export texture for editing in the external program"), "", "",
     QKeySequence::UnknownKey, ActionCheck::None},
    {&Actions::actMeshStatistics, QT_TRANSLATE_NOOP("Actions", "View Mesh Statistics..."),
     QT_TRANSLATE_NOOP("Actions", "Collect and display mesh statistics"), "", "", QKeySequence::UnknownKey,
     ActionCheck::None},
    {&Actions::actMeshMapping, QT_TRANSLATE_NOOP("Actions", "View Mesh UVs..."),
     QT_TRANSLATE_NOOP("Actions", "Display mesh UV mapping"), "", "", QKeySequence::UnknownKey,
     ActionCheck::None},
    {&Actions::actPhotoToolMove, QT_TRANSLATE_NOOP("Actions", "Navigation"),
     QT_TRANSLATE_NOOP("Actions", "Navigation mode"), "pointer.png", "V", QKeySequence::UnknownKey,
     ActionCheck::Checked},
    {&Actions::actPhotoToolSelectRect, QT_TRANSLATE_NOOP("Actions", "Rectangle Selection"),
     QT_TRANSLATE_NOOP("Actions", "Rectangle selection tool"), "select_rect.png", "M",
     QKeySequence::UnknownKey, ActionCheck::Checkable},
    {&Actions::actPhotoToolScissors, QT_TRANSLATE_NOOP("Actions", "Intelligent Scissors"),
     QT_TRANSLATE_NOOP("Actions", "Intelligent scissors tool"), "lasso.png", "L", QKeySequence::UnknownKey,
     ActionCheck::Checkable},
    {&Actions::actPhotoToolPaint, QT_TRANSLATE_NOOP("Actions", "Intelligent Paint"),
     QT_TRANSLATE_NOOP("Actions", "Intelligent paint tool"), "intelligent_paint.png", "P",
     QKeySequence::UnknownKey, ActionCheck::Checkable},
    {&Actions::actPhotoToolWand, QT_TRANSLATE_NOOP("Actions", "Magic Wand"),
     QT_TRANSLATE_NOOP("Actions", "Magic wand tool"), "magic_wand.png", "W", QKeySequence::UnknownKey,
     ActionCheck::Checkable},
    {&Actions::actWandOptions, QT_TRANSLATE_NOOP("Actions", "Options..."),
     QT_TRANSLATE_NOOP("Actions", "Magic wand options"), "", "", QKeySequence::UnknownKey, ActionCheck::None},
    {&Actions::actPhotoSelectionAdd, QT_TRANSLATE_NOOP("Actions", "Add Selection"),
     QT_TRANSLATE_NOOP("Actions", "Add selection to the mask"), "selection_add.png", "Ctrl+Shift+A",
     QKeySequence::UnknownKey, ActionCheck::None},
    {&Actions::actPhotoSelectionSubtract, QT_TRANSLATE_NOOP("Actions", "Subtract Selection"),
     QT_TRANSLATE_NOOP("Actions", "Subtract selection from the mask"), "selection_sub.png", "Ctrl+Shift+S",
     QKeySequence::UnknownKey, ActionCheck::None},
    {&Actions::actPhotoSelectionInvert, QT_TRANSLATE_NOOP("Actions", "Invert Selection"),
     QT_TRANSLATE_NOOP("Actions", "Invert current selection"), "selection_invert.png", "Ctrl+Shift+I",
     QKeySequence::UnknownKey, ActionCheck::None},
    {&Actions::actPhotoRotateRight, QT_TRANSLATE_NOOP("Actions", "Rotate Right"),
     QT_TRANSLATE_NOOP("Actions", "Rotate photo clockwise"), "rotate_right.png", "", QKeySequence::UnknownKey,
     ActionCheck::None},
    {&Actions::actPhotoRotateLeft, QT_TRANSLATE_NOOP("Actions", "Rotate Left"),
     QT_TRANSLATE_NOOP("Actions", "Rotate photo counterclockwise"), "rotate_left.png", "",
     QKeySequence::UnknownKey, ActionCheck::None},
    {&Actions::actPhotoZoomIn, QT_TRANSLATE_NOOP("Actions", "Zoom In"),
     QT_TRANSLATE_NOOP("Actions", "Increase magnification"), "zoom_in.png", "", QKeySequence::UnknownKey,
     ActionCheck::None},
    {&Actions::actPhotoZoomOut, QT_TRANSLATE_NOOP("Actions", "Zoom Out"),
     QT_TRANSLATE_NOOP("Actions", "Decrease magnification"), "zoom_out.png", "", QKeySequence::UnknownKey,
     ActionCheck::None},
    {&Actions::actPhotoShowMask, QT_TRANSLATE_NOOP("Actions", "Turn Shading On/Off"),
     QT_TRANSLATE_NOOP("Actions", "Turn shading on/off"), "mask.png", "", QKeySequence::UnknownKey,
     ActionCheck::Checked},
    {&Actions::actPhotoShowMarkers, QT_TRANSLATE_NOOP("Actions", "Edit Markers"),
     QT_TRANSLATE_NOOP("Actions", "Marker editing mode"), "marker.png", "", QKeySequence::UnknownKey,
     ActionCheck::Checked},
    {&Actions::actPhotoShowPoints, QT_TRANSLATE_NOOP("Actions", "View Points"),
     QT_TRANSLATE_NOOP("Actions", "Point view mode"), "points.png", "", QKeySequence::UnknownKey,
     ActionCheck::Checkable},
    {&Actions::actPhotoInvertMask, QT_TRANSLATE_NOOP("Actions", "Invert Mask"),
     QT_TRANSLATE_NOOP("Actions", "Invert mask for the current photo"), "", "", QKeySequence::UnknownKey,
     ActionCheck::None},
    {&Actions::actPhotoResetMask, QT_TRANSLATE_NOOP("Actions", "Reset Mask"),
     QT_TRANSLATE_NOOP("Actions", "Reset mask for the current photo"), "delete.png", "",
     QKeySequence::UnknownKey, ActionCheck::None},
    {&Actions::actImportMasks, QT_TRANSLATE_NOOP("Actions", "Import Masks..."),
     QT_TRANSLATE_NOOP("Actions", "Import masks"), "", "", QKeySequence::UnknownKey, ActionCheck::None},
    {&Actions::actExportMasks, QT_TRANSLATE_NOOP("Actions", "Export Masks..."),
     QT_TRANSLATE_NOOP("Actions", "Export masks"), "", "", QKeySequence::UnknownKey, ActionCheck::None},
    {&Actions::actPhotoOpenNext, QT_TRANSLATE_NOOP("Actions", "Open Next Photo"),
     QT_TRANSLATE_NOOP("Actions", "Open next photo from the list"), "", "PgDown", QKeySequence::UnknownKey,
     ActionCheck::None},
    {&Actions::actPhotoOpenPrev, QT_TRANSLATE_NOOP("Actions", "Open Previous Photo"),
     QT_TRANSLATE_NOOP("Actions", "Open previous photo from the list"), "", "PgUp", QKeySequence::UnknownKey,
     ActionCheck::None},
};

// The icons that show an open form in the on state (an expanded tree item).
struct TwoStateIcon {
    // Also the name under which the pair is registered in iconNames(), so this is the key to pass
    // to icon().
    const char* off;
    // Reachable as the On state of the same QIcon, not by name: icon() finds nothing for
    // folder_open.png, because iconNames() lists just the off names.
    const char* on;
};
const TwoStateIcon kTwoStateIcons[] = {
    {"folder_close.png", "folder_open.png"},
    {"folder_closed_disabled.png", "folder_opened_disabled.png"},
    {"station_closed.png", "station_opened.png"},
    {"station_closed_disabled.png", "station_opened_disabled.png"},
};

// The single-state icons. The array position becomes the index in iconNames() and icons_, so
// new.png is 0 and open.png is 1. For icon() an entry may be inserted at any place, since both
// lists are built by walking this same array; if a name occurred twice, the first would be
// returned.
const char* const kIconNames[] = {
    "new.png",
    "open.png",
    "save.png",
    "pointer.png",
    "cameras.png",
    "camera_station.png",
    "marker.png",
    "add_marker.png",
    "scalebar.png",
    "scalebar_add.png",
    "add_chunk.png",
    "add_folder.png",
    "add_photos.png",
    "volume.png",
    "volume_move.png",
    "volume_rotate.png",
    "aligned_chunks.png",
    "reset_view.png",
    "undo.png",
    "redo.png",
    "delete.png",
    "crop.png",
    "points.png",
    "dense_points.png",
    "dense_classes.png",
    "object_rotate.png",
    "view_shaded.png",
    "view_solid.png",
    "view_textured.png",
    "view_wireframe.png",
    "trackball.png",
    "select_rect.png",
    "select_circle.png",
    "select_region.png",
    "filter_pointer.png",
    "filter_selection.png",
    "filter_points.png",
    "filter_markers.png",
    "reset_filter.png",
    "mask.png",
    "shade.png",
    "lasso.png",
    "magic_wand.png",
    "intelligent_paint.png",
    "rotate_left.png",
    "rotate_right.png",
    "zoom_in.png",
    "zoom_out.png",
    "selection_add.png",
    "selection_sub.png",
    "selection_invert.png",
    "enable.png",
    "disable.png",
    "run_script.png",
    "info.png",
    "help.png",
    "about.png",
    "page_copy.png",
    "tick.png",
    "prev.png",
    "next.png",
    "tiles_large.png",
    "tiles_medium.png",
    "tiles_small.png",
    "details.png",
    "bin_empty.png",
    "settings.png",
    "table_edit.png",
    "table_errors.png",
    "update.png",
    "convert.png",
    "table_open.png",
    "table_save.png",
    "import_exif.png",
    "optimize.png",
    "table_estimated.png",
    "time_add.png",
    "time_delete.png",
    "control_play.png",
    "control_stop.png",
    "workspace.png",
    "time.png",
    "photos.png",
    "console.png",
    "photo_enabled.png",
    "photo_disabled.png",
    "chunk_enabled.png",
    "chunk_disabled.png",
    "depth_map.png",
    "mesh.png",
    "marker_inactive.png",
    "marker_pinned.png",
    "empty.png",
};

// Adds both size variants of an image to one state of the icon. For new.png these are
// :/images/icon16_new.png and :/images/icon32_new.png in the Qt resources, and Qt picks the better
// fit when painting. Both files must be in the resources, because addFile returns nothing that
// would report a missing one. Just the Normal mode is supplied; QIcon derives the disabled look
// from it.
void addImage(QIcon& icon, const QString& name, QIcon::State state) {
    icon.addFile(QStringLiteral(":/images/icon16_") + name, QSize(), QIcon::Normal, state);
    icon.addFile(QStringLiteral(":/images/icon32_") + name, QSize(), QIcon::Normal, state);
}

// The context has to match the first argument of the QT_TRANSLATE_NOOP marks, or the translation
// is not found. Without a translation, translate returns the source text, so the English wording
// appears. The result depends on the translators installed at the moment of the call, which is why
// retranslateActions can be repeated after a language change.
QString translated(const char* text) {
    return QCoreApplication::translate("Actions", text);
}

}  // namespace main_actions

namespace {
// Made before main runs, destroyed at exit.
Actions g_actions;
}  // namespace

// Creates no icons, actions or menus: g_actions is built before main, when there is no
// QApplication yet, and Qt's GUI classes need one. That work waits for setupActions and
// setupMenus.
Actions::Actions() = default;

// For g_actions this runs after main has returned. The members named in kActions are raw pointers
// and are not deleted here; the actions belong to the parent given to setupActions.
Actions::~Actions() = default;

// Must not be called from static initialisers in other source files: the order in which static
// objects are constructed across source files is not fixed, so g_actions might not exist yet.
Actions& Actions::instance() {
    return g_actions;
}

// Lists the names icon() accepts in the order in which loadIcons fills icons_: first kIconNames,
// then the off name of each two-state pair. The pairing of name and icon rests on this common
// order alone, so a change to one method has to be made in the other. The list is built once, at
// the first call, and does not need loadIcons to have run.
const std::vector<QString>& Actions::iconNames() {
    static const std::vector<QString> names = [] {
        std::vector<QString> all;
        for (const char* name : main_actions::kIconNames)
            all.push_back(QString::fromLatin1(name));
        // One entry per pair, matching the one QIcon per pair in loadIcons. Pushing the on name as
        // well would shift the positions after it, and folder_closed_disabled.png would be paired
        // with the station_closed.png icon.
        for (const main_actions::TwoStateIcon& icon : main_actions::kTwoStateIcons)
            all.push_back(QString::fromLatin1(icon.off));
        return all;
    }();
    return names;
}

void Actions::loadIcons() {
    // Keeps a repeated call from appending a second set, which would leave icons_ longer than
    // iconNames().
    if (!icons_.empty())
        return;
    // An icon is pushed for each name whether or not its image files are found, so positions stay
    // in step with iconNames().
    for (const char* name : main_actions::kIconNames) {
        QIcon icon;
        main_actions::addImage(icon, QString::fromLatin1(name), QIcon::Off);
        icons_.push_back(icon);
    }
    // Both states go into one QIcon, so a view that paints with QIcon::On gets the open picture
    // without extra code. For the first pair, Off is folder_close.png and On is folder_open.png.
    for (const main_actions::TwoStateIcon& names : main_actions::kTwoStateIcons) {
        QIcon icon;
        main_actions::addImage(icon, QString::fromLatin1(names.off), QIcon::Off);
        main_actions::addImage(icon, QString::fromLatin1(names.on), QIcon::On);
        icons_.push_back(icon);
    }
}

// Finds the position of the name in iconNames() and returns the icon at that position in icons_.
// The match is exact and case-sensitive. An unknown name, or a call before loadIcons, gives a null
// QIcon, which can be assigned but draws nothing.
QIcon Actions::icon(const QString& imageName) const {
    const std::vector<QString>& names = iconNames();
    // The second bound covers the time before loadIcons: icons_ then has size 0, and the loop ends
    // at once although the names are already there.
    for (std::size_t i = 0; i < names.size() && i < icons_.size(); ++i) {
        if (names[i] == imageName)
            return icons_[i];
    }
    return QIcon();
}

// Creates the actions with parent as their owner and stores them in the members named by the
// table. It is meant to run once: a second call would overwrite the members with a new set, while
// menus and connections kept the old actions, which live on until parent is deleted.
void Actions::setupActions(QObject* parent) {
    // Has to come before the loop, because icon() returns null icons as long as icons_ is empty.
    loadIcons();
    for (const main_actions::ActionSpec& spec : main_actions::kActions) {
        auto* action = new QAction(parent);
        if (*spec.icon)
            action->setIcon(icon(QString::fromLatin1(spec.icon)));
        if (spec.check != main_actions::ActionCheck::None)
            action->setCheckable(true);
        // Every binding the platform has for the role (Redo: Ctrl+Shift+Z and Ctrl+Y on some).
        if (spec.standardKey != QKeySequence::UnknownKey)
            action->setShortcuts(spec.standardKey);
        else if (*spec.shortcut)
            action->setShortcut(QKeySequence(QString::fromLatin1(spec.shortcut)));
        // Writes through the member pointer, so the row with &Actions::actFileNew sets actFileNew.
        // The statements after the loop rely on these members being set.
        this->*spec.member = action;
    }
    // Placed after the loop, when the actions exist and are checkable. The actions are new and
    // have no outside connections yet, so code that connects to toggled later has to read
    // isChecked() for the starting state.
    actPhotoShowMask->setChecked(true);
    actPhotoShowMarkers->setChecked(true);
    // On macOS these roles make Qt move Preferences, About and Quit into the application menu;
    // without them Qt would guess from the text, which changes with the language. They are set
    // before setupMenus adds the actions to menus. Other platforms leave the entries where
    // setupMenus puts them.
    actToolsPreferences->setMenuRole(QAction::PreferencesRole);
    actHelpAbout->setMenuRole(QAction::AboutRole);
    actFileExit->setMenuRole(QAction::QuitRole);

    // The recent-file slots are made up front, hidden and without text, and setupMenus adds them
    // to menuFile once. updateRecentFileActions just rewrites, shows or hides them, so the menu
    // need not be rebuilt and connections to the slots last.
    for (QAction*& recent : recentFileActions) {
        recent = new QAction(parent);
        recent->setVisible(false);
    }

    // QActionGroup is exclusive by default: switching one photo tool on switches the previous one
    // off, and clicking the active tool does not switch it off. The model view tools such as
    // actToolMove are not put in a group here.
    photoToolGroup = new QActionGroup(parent);
    for (QAction* tool : {actPhotoToolMove, actPhotoToolSelectRect, actPhotoToolScissors, actPhotoToolPaint,
                          actPhotoToolWand})
        photoToolGroup->addAction(tool);
    actPhotoToolMove->setChecked(true);
}

// Creates the menus, fills them and hangs the top-level ones on the bar. The menus hold the same
// QAction objects as the toolbars, so a change to an action's text, enabled state or checked state
// shows in both places.
void Actions::setupMenus(QMenuBar* menuBar) {
    // QMenu::addMenu does not take ownership of a submenu, so submenus too get menuBar as parent
    // and are deleted with it.
    auto menu = [menuBar] { return new QMenu(menuBar); };
    menuFile = menu();
    menuExportModel = menu();
    menuExportDem = menu();
    menuExportOrthophoto = menu();
    menuEdit = menu();
    menuView = menu();
    menuShowHide = menu();
    menuPredefinedViews = menu();
    menuWorkflow = menu();
    menuPanes = menu();
    menuTools = menu();
    menuMesh = menu();
    menuDenseCloud = menu();
    menuTiePoints = menu();
    menuMarkers = menu();
    menuImport = menu();
    menuExport = menu();
    menuPhoto = menu();
    menuHelp = menu();

    menuFile->addActions({actFileNew, actFileOpen, actFileAppend, actFileSave, actFileSaveAs});
    menuFile->addSeparator();
    menuFile->addAction(actExportModel);
    menuExportModel->addActions({actExportModelFile, actExportModelTiles});
    menuFile->addMenu(menuExportModel);
    menuFile->addAction(actExportPoints);
    menuExportOrthophoto->addActions({actExportOrthophoto, actExportOrthophotoKml});
    menuFile->addMenu(menuExportOrthophoto);
    menuExportDem->addActions({actExportDemFile, actExportDemKml});
    menuFile->addMenu(menuExportDem);
    menuFile->addActions({actExportDem, actExportReport, actUploadModel});
    // Kept in a member because its visibility depends on the list: updateRecentFileActions hides
    // it when there is nothing to show, and the separator before actFileExit remains as the one
    // divider after the export entries.
    recentFilesSeparator = menuFile->addSeparator();
    for (QAction* recent : recentFileActions)
        menuFile->addAction(recent);
    menuFile->addSeparator();
    menuFile->addAction(actFileExit);

    menuEdit->addActions({actEditUndo, actEditRedo});
    menuEdit->addSeparator();
    menuEdit->addActions({actEditDelete, actEditCrop});
    menuEdit->addSeparator();
    menuEdit->addActions({actSelectionInvert, actSelectionGrow, actSelectionShrink});
    menuEdit->addSeparator();
    menuEdit->addAction(actSelectionGradual);

    menuView->addActions({actViewPoints, actViewDenseColors, actViewDenseClasses, actViewShaded, actViewSolid,
                          actViewWireframe, actViewTextured});
    menuView->addSeparator();
    menuView->addAction(actFullScreen);
    menuShowHide->addActions({actShowCameras, actShowMarkers, actShowRegion, actShowTrackball, actShowInfo});
    menuView->addMenu(menuShowHide);
    menuPredefinedViews->addActions(
        {actViewTop, actViewBottom, actViewLeft, actViewRight, actViewFront, actViewBack});
    menuPredefinedViews->addSeparator();
    menuPredefinedViews->addActions(
        {actViewRotateUp, actViewRotateDown, actViewRotateLeft, actViewRotateRight});
    menuView->addMenu(menuPredefinedViews);
    menuView->addActions({actViewPerspOrtho, actViewStereo});
    menuView->addSeparator();
    // The lists as they stand now; later additions do not show.
    menuPanes->addActions(paneActions);
    menuPanes->addSeparator();
    menuPanes->addActions(toolbarActions);
    menuView->addMenu(menuPanes);

    menuWorkflow->addActions({actPhotosAdd, actFolderAdd});
    menuWorkflow->addSeparator();
    menuWorkflow->addActions({actAlignPhotos, actBuildDenseCloud, actBuildModel, actBuildAtlas});
    menuWorkflow->addSeparator();
    menuWorkflow->addActions({actAlignChunks, actMergeChunks});
    menuWorkflow->addSeparator();
    menuWorkflow->addAction(actBatchProcess);

    menuMesh->addActions({actMeshDecimate, actMeshCloseHoles});
    menuMesh->addSeparator();
    menuMesh->addActions({actMeshStatistics, actMeshMapping});
    menuMesh->addSeparator();
    menuMesh->addAction(actMeasureAreaVolume);
    menuTools->addMenu(menuMesh);
    menuDenseCloud->addActions({actDenseClassify, actDenseAssignClass, actDenseResetClasses});
    menuDenseCloud->addSeparator();
    menuDenseCloud->addAction(actDenseSelect);
    menuTools->addMenu(menuDenseCloud);
    menuTiePoints->addActions({actBuildPoints, actThinPoints});
    menuTools->addMenu(menuTiePoints);
    menuMarkers->addActions({actDetectMarkers, actTrackMarkers, actPrintMarkers});
    menuTools->addMenu(menuMarkers);
    menuTools->addSeparator();
    menuImport->addActions(
        {actImportMesh, actImportTexture, actImportCameras, actImportMarkers, actImportMasks});
    menuTools->addMenu(menuImport);
    menuExport->addActions({actExportTexture, actExportCameras, actExportMarkers, actExportMatches,
                            actExportMasks, actExportPanorama, actUndistortPhotos});
    menuTools->addMenu(menuExport);
    menuTools->addSeparator();
    menuTools->addActions({actToolsCalibration, actOptimizeCameras, actResetRegion, actToolsPreferences});
    menuTools->addSeparator();
    menuTools->addAction(actRunScript);

    menuPhoto->addActions({actPhotoOpenNext, actPhotoOpenPrev});
    menuPhoto->addSeparator();
    // These are the actions of photoToolGroup, so choosing a tool here also changes the pressed
    // button on the photo toolbar.
    menuPhoto->addActions({actPhotoToolMove, actPhotoToolSelectRect, actPhotoToolScissors, actPhotoToolPaint,
                           actPhotoToolWand});
    menuPhoto->addSeparator();
    menuPhoto->addActions({actPhotoSelectionAdd, actPhotoSelectionSubtract, actPhotoSelectionInvert,
                           actPhotoInvertMask, actPhotoResetMask});
    menuPhoto->addSeparator();
    menuPhoto->addActions({actPhotoShowMask, actPhotoShowMarkers, actPhotoShowPoints});

    menuHelp->addAction(actHelpContents);
    menuHelp->addSeparator();
    menuHelp->addActions({actCheckForUpdates, actHelpAbout});

    // The order of this list is the order on the menu bar. The submenus are absent because they
    // already sit in their parent menus; adding one here would show it a second time at the top.
    for (QMenu* top : {menuFile, menuEdit, menuView, menuWorkflow, menuTools, menuPhoto, menuHelp})
        menuBar->addMenu(top);

    // The submenus stand in for the two single entries.
    menuExportDem->menuAction()->setVisible(true);
    menuExportModel->menuAction()->setVisible(true);
    // Visibility belongs to the action, not to the menu, so this hides actExportDem wherever it
    // has been added, without removing it. setVisible(true) would bring it back at its old place;
    // the same goes for actExportModel.
    actExportDem->setVisible(false);
    actExportModel->setVisible(false);

    // Comes after recentFilesSeparator has been assigned, so that the separator is shown or hidden
    // together with the slots.
    updateRecentFileActions();
}

// Sets the texts of the table's actions and the menu titles for the current language, and can be
// called again when the translators change. setupActions must have run, as the action members are
// used without a check. The recent-file entries are left alone, since their text is a number and a
// file name.
void Actions::retranslateActions() {
    using main_actions::translated;
    for (const main_actions::ActionSpec& spec : main_actions::kActions) {
        QAction* action = this->*spec.member;
        action->setText(translated(spec.text));
        action->setStatusTip(translated(spec.statusTip));
    }
    // Not static, so a call reads the current menu pointers; a static array would keep the values
    // from the first call, which may have come before setupMenus.
    const std::pair<QMenu*, const char*> titles[] = {
        {menuFile, QT_TRANSLATE_NOOP("Actions", "&File")},
        {menuExportModel, QT_TRANSLATE_NOOP("Actions", "Export Model")},
        {menuExportDem, QT_TRANSLATE_NOOP("Actions", "Export DEM")},
        {menuExportOrthophoto, QT_TRANSLATE_NOOP("Actions", "Export Orthophoto")},
        {menuEdit, QT_TRANSLATE_NOOP("Actions", "&Edit")},
        {menuView, QT_TRANSLATE_NOOP("Actions", "&View")},
        {menuShowHide, QT_TRANSLATE_NOOP("Actions", "Show/Hide Items")},
        {menuPredefinedViews, QT_TRANSLATE_NOOP("Actions", "Predefined Views")},
        {menuWorkflow, QT_TRANSLATE_NOOP("Actions", "&Workflow")},
        {menuPanes, QT_TRANSLATE_NOOP("Actions", "Panes")},
        {menuTools, QT_TRANSLATE_NOOP("Actions", "&Tools")},
        {menuMesh, QT_TRANSLATE_NOOP("Actions", "&Mesh")},
        {menuDenseCloud, QT_TRANSLATE_NOOP("Actions", "&Dense Cloud")},
        {menuTiePoints, QT_TRANSLATE_NOOP("Actions", "&Tie Points")},
        {menuMarkers, QT_TRANSLATE_NOOP("Actions", "Markers")},
        {menuImport, QT_TRANSLATE_NOOP("Actions", "Import")},
        {menuExport, QT_TRANSLATE_NOOP("Actions", "Export")},
        {menuPhoto, QT_TRANSLATE_NOOP("Actions", "&Photo")},
        {menuHelp, QT_TRANSLATE_NOOP("Actions", "&Help")},
    };
    for (const auto& [menu, title] : titles) {
        // Skips a null menu pointer, so that the actions can get their texts even when a menu has
        // not been made.
        if (menu)
            menu->setTitle(translated(title));
    }
}

// Reads the list from the default QSettings, which are found through the organisation and
// application names set on the application object. A missing key gives an invalid QVariant whose
// toStringList() is empty, so the overload taking a list hides the slots and the separator.
void Actions::updateRecentFileActions() {
    updateRecentFileActions(QSettings().value(QStringLiteral("recentFileList")).toStringList());
}

// Shows the given paths in the prepared slots, in list order, and does not write them to the
// settings. Paths beyond kRecentFileCount are ignored. With two files, slots 0 and 1 are filled
// and the second loop hides whatever slots follow; those keep their old text and data, so
// visibility alone marks them as unused.
void Actions::updateRecentFileActions(const QStringList& files) {
    // The explicit int lets the two values be compared even if their integer types differ, where
    // std::min could not deduce one type. The result is at most kRecentFileCount, the limit for
    // indexing recentFileActions.
    const int shown = std::min<int>(files.size(), kRecentFileCount);
    for (int i = 0; i < shown; ++i) {
        QAction* recent = recentFileActions[i];
        // For i = 1 and /work/site/roof.psz the text is &2 roof.psz, which makes 2 the key that
        // picks the entry. The number goes in first: if the name did, a %1 or similar inside a
        // file name would be taken for a placeholder by the next arg().
        recent->setText(QStringLiteral("&%1 %2").arg(i + 1).arg(strippedName(files[i])));
        // The visible text has lost the directory, so the full path is kept in the action's data,
        // where a handler of triggered can fetch it. The status tip shows the path too, which
        // tells two files of the same name apart.
        recent->setData(files[i]);
        recent->setVisible(true);
        recent->setStatusTip(files[i]);
    }
    for (int i = shown; i < kRecentFileCount; ++i)
        recentFileActions[i]->setVisible(false);
    // Allows a refresh when there is no separator yet. The slots themselves must exist, so
    // setupActions is still needed first.
    if (recentFilesSeparator)
        recentFilesSeparator->setVisible(shown > 0);
}

// Keeps what follows the last slash, so /work/site/roof.psz gives roof.psz. QFileInfo works this
// out from the string alone, so a file that no longer exists still gets a name. A path ending in a
// slash gives an empty string.
QString Actions::strippedName(const QString& path) {
    return QFileInfo(path).fileName();
}

// Cuts the collected actions off from their receivers and greys them out; code that wants to use
// them again has to connect and enable them itself. The tools in photoToolGroup, actWandOptions
// and the toggles actPhotoShowMask, actPhotoShowMarkers and actPhotoShowPoints are not collected,
// so they keep their connections and state.
void Actions::detachViewActions() {
    // Undo and redo stand near the top of the table, outside both ranges, so they are listed by
    // hand.
    std::vector<QAction*> detached = {actEditUndo, actEditRedo};
    // actToolMove … actSelectionGradual and actPhotoSelectionAdd … actPhotoZoomOut, in member order.
    const auto appendRange = [&detached](QAction* Actions::*first, QAction* Actions::*last,
                                         const Actions* self) {
        // Switched on at first and kept on from there. It is updated before the push, and last is
        // tested after it, so both ends are included. If last stood before first in the table, the
        // loop would stop with nothing collected; if last were absent, it would run on to the end
        // of the table.
        bool inside = false;
        for (const main_actions::ActionSpec& spec : main_actions::kActions) {
            inside = inside || spec.member == first;
            if (inside)
                detached.push_back(self->*spec.member);
            if (spec.member == last)
                break;
        }
    };
    // Takes in the model tools, delete and crop, the show toggles, the view modes and directions,
    // and the selection commands. The row after it, actMeshDecimate, is left out.
    appendRange(&Actions::actToolMove, &Actions::actSelectionGradual, this);
    appendRange(&Actions::actPhotoSelectionAdd, &Actions::actPhotoZoomOut, this);
    // Named one by one because a range from actPhotoInvertMask to actPhotoOpenPrev would also take
    // in actImportMasks and actExportMasks, which stand between them in the table.
    for (QAction* action : {actPhotoResetMask, actPhotoInvertMask, actPhotoOpenNext, actPhotoOpenPrev})
        detached.push_back(action);
    for (QAction* action : detached) {
        // Null for signal, receiver and method matches every outgoing connection of the action,
        // wherever in the program it was made. It comes before setEnabled so that the old
        // receivers are not told about that change.
        QObject::disconnect(action, nullptr, nullptr, nullptr);
        action->setEnabled(false);
    }
}

namespace main_actions {

// Clears the toolbar, deleting the separators an earlier filling made, so that switching views
// does not pile them up.
void clearToolBar(QToolBar* toolbar) {
    // QToolBar::clear() takes actions off the bar without deleting them. That is right for the
    // shared actions but would leave the separators behind as children of the toolbar, so they are
    // gathered while the bar still lists them.
    std::vector<QAction*> separators;
    for (QAction* action : toolbar->actions()) {
        // addSeparator() makes the separator a child of the toolbar, which the parent test relies
        // on; a separator owned by another object is left alone. The isSeparator test spares
        // wandButtonAction, which can also be a child of this toolbar and has to live on for the
        // next filling.
        if (action->isSeparator() && action->parent() == toolbar)
            separators.push_back(action);
    }
    toolbar->clear();
    for (QAction* separator : separators)
        delete separator;
}

}  // namespace main_actions

// Empties the bar and fills it for the model view, so it can be called again when the view
// changes. setupActions must have run. The bar shows the shared actions but does not become their
// owner; just the separators made here belong to it.
void Actions::fillModelViewToolBar(QToolBar* toolbar) {
    main_actions::clearToolBar(toolbar);
    toolbar->addActions({actFileNew, actFileOpen, actFileSave});
    toolbar->addSeparator();
    toolbar->addActions({actEditUndo, actEditRedo});
    toolbar->addSeparator();
    toolbar->addActions({actToolMove, actToolSelectRect, actToolSelectCircle, actToolSelectRegion,
                         actToolVolumeMove, actToolVolumeRotate, actToolObjectRotate});
    toolbar->addSeparator();
    toolbar->addActions({actEditDelete, actEditCrop});
    toolbar->addSeparator();
    toolbar->addActions({actViewPoints, actViewDenseColors, actViewDenseClasses, actViewShaded, actViewSolid,
                         actViewWireframe, actViewTextured});
    toolbar->addSeparator();
    // setupMenus puts neither actShowChunks nor actResetView in a menu, unlike actShowCameras and
    // actShowMarkers, which are also in menuShowHide and stay in step with these buttons.
    toolbar->addActions({actShowCameras, actShowMarkers, actShowChunks, actResetView});
}

// Fills the bar for the photo view, again from the shared actions. The wand button, its menu and
// the action that wraps it are made when first needed, with the toolbar of that call as parent,
// and are used again by later calls.
void Actions::fillPhotoViewToolBar(QToolBar* toolbar) {
    // The three pieces build on each other: the button needs the menu, and the wrapping action
    // needs the button, so the order of these blocks has to stay.
    if (!wandMenu) {
        wandMenu = new QMenu(toolbar);
        wandMenu->addAction(actWandOptions);
    }
    // A separate button is needed because the plain one a toolbar makes for actPhotoToolWand would
    // have no options menu. Through setDefaultAction it takes icon, text and checked state from
    // actPhotoToolWand, so it follows photoToolGroup like the other tools. setMenu does not take
    // ownership of wandMenu.
    if (!wandButton) {
        wandButton = new QToolButton(toolbar);
        wandButton->setDefaultAction(actPhotoToolWand);
        wandButton->setMenu(wandMenu);
        // The main part triggers the tool, the arrow opens the options.
        wandButton->setPopupMode(QToolButton::MenuButtonPopup);
    }
    // addActions accepts actions, not widgets, so the button is wrapped in a QWidgetAction. That
    // action owns the button and gets it back when the bar is cleared, which lets the same button
    // be shown at the next filling. The button can be in one toolbar at a time.
    if (!wandButtonAction) {
        wandButtonAction = new QWidgetAction(toolbar);
        wandButtonAction->setDefaultWidget(wandButton);
    }
    main_actions::clearToolBar(toolbar);
    toolbar->addActions({actFileNew, actFileOpen, actFileSave});
    toolbar->addSeparator();
    toolbar->addActions({actEditUndo, actEditRedo});
    toolbar->addSeparator();
    // wandButtonAction stands in for actPhotoToolWand, which is already the button's default
    // action; adding both would show the wand twice.
    toolbar->addActions({actPhotoToolMove, actPhotoToolSelectRect, actPhotoToolScissors, actPhotoToolPaint,
                         wandButtonAction});
    toolbar->addSeparator();
    toolbar->addActions({actPhotoSelectionAdd, actPhotoSelectionSubtract, actPhotoSelectionInvert});
    toolbar->addSeparator();
    // Rotation and zoom are not in menuPhoto, whereas the selection commands before them and the
    // show toggles after them are.
    toolbar->addActions({actPhotoRotateRight, actPhotoRotateLeft, actPhotoZoomIn, actPhotoZoomOut});
    toolbar->addSeparator();
    toolbar->addActions({actPhotoShowMask, actPhotoShowMarkers, actPhotoShowPoints});
}
