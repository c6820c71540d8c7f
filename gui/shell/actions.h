// The main action set: every action of the main window's menus and toolbar with its text, status
// tip, icon, shortcut and check state, the menus, the exclusive photo tools with the magic-wand
// button, the recent-file entries, and the icon store from which panes, models and views take
// their icons by image name. It knows nothing of what the actions do: the main window and the
// current view connect them. One instance in the process (Actions::instance()); GUI thread only.
#pragma once

#include <vector>

#include <QIcon>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

class QAction;
class QActionGroup;
class QMenu;
class QMenuBar;
class QToolBar;
class QToolButton;
class QWidgetAction;

class Actions : public QObject {
    // For translation only: no signals, no slots.
    Q_OBJECT

public:
    // Only initialises: icons empty, every pointer null, both lists empty. Owns nothing but the
    // icons and the lists' storage; the actions and menus belong to their Qt parents.
    Actions();
    ~Actions() override;
    Actions(const Actions&) = delete;
    Actions& operator=(const Actions&) = delete;

    static Actions& instance();

    // The number of recent files the File menu shows.
    static constexpr int kRecentFileCount = 5;

    // Fills the icon store (once) and creates every action, the recent-file actions and the
    // photo-tool group with parent as Qt parent. No text is set.
    void setupActions(QObject* parent);
    // Builds the menus as children of menuBar, puts the top-level ones on it and shows the
    // recent files. paneActions and toolbarActions must be filled before.
    void setupMenus(QMenuBar* menuBar);
    // Sets the translated texts, status tips and menu titles (context "Actions").
    void retranslateActions();
    // Shows the first entries of the setting "recentFileList" as "&<n> <file name>".
    void updateRecentFileActions();
    // The same from a list already read (the main window's own settings store).
    void updateRecentFileActions(const QStringList& files);

    // The view switch: the view actions disconnected from every receiver and disabled; the
    // toolbar cleared and filled for a model view or a photo view.
    void detachViewActions();
    void fillModelViewToolBar(QToolBar* toolbar);
    void fillPhotoViewToolBar(QToolBar* toolbar);

    static QString strippedName(const QString& path);

    // Builds the icon store from the resource ":/images/" if not built yet. setupActions does it;
    // owners of the context action sets need no more than this.
    void loadIcons();
    // The icon of an image name of the store ("marker.png"); a null icon for other names.
    QIcon icon(const QString& imageName) const;
    // The image names of the store, in member order.
    static const std::vector<QString>& iconNames();

    QAction* actFileNew = nullptr;
    QAction* actFileOpen = nullptr;
    QAction* actFileAppend = nullptr;
    QAction* actFileSave = nullptr;
    QAction* actFileSaveAs = nullptr;
    QAction* actFileSaveSelection = nullptr;
    QAction* actFileExit = nullptr;
    QAction* actEditUndo = nullptr;
    QAction* actEditRedo = nullptr;
    QAction* actHelpContents = nullptr;
    QAction* actHelpAbout = nullptr;
    QAction* actCheckForUpdates = nullptr;
    QAction* actFullScreen = nullptr;
    QAction* actExportModel = nullptr;
    QAction* actExportModelFile = nullptr;
    QAction* actExportModelTiles = nullptr;
    QAction* actExportPoints = nullptr;
    QAction* actExportOrthophoto = nullptr;
    QAction* actExportOrthophotoKml = nullptr;
    QAction* actExportDem = nullptr;
    QAction* actExportDemFile = nullptr;
    QAction* actExportDemKml = nullptr;
    QAction* actExportCameras = nullptr;
    QAction* actImportCameras = nullptr;
    QAction* actExportMarkers = nullptr;
    QAction* actImportMarkers = nullptr;
    QAction* actExportMatches = nullptr;
    QAction* actExportReport = nullptr;
    QAction* actChunkAdd = nullptr;
    QAction* actPhotosAdd = nullptr;
    QAction* actMarkerAdd = nullptr;
    QAction* actFolderAdd = nullptr;
    QAction* actItemsEnable = nullptr;
    QAction* actItemsDisable = nullptr;
    QAction* actItemsRemove = nullptr;
    QAction* actAlignPhotos = nullptr;
    QAction* actBuildPoints = nullptr;
    QAction* actOptimizeCameras = nullptr;
    QAction* actBuildDenseCloud = nullptr;
    QAction* actBuildModel = nullptr;
    QAction* actBuildAtlas = nullptr;
    QAction* actAlignChunks = nullptr;
    QAction* actMergeChunks = nullptr;
    QAction* actBatchProcess = nullptr;
    QAction* actUndistortPhotos = nullptr;
    QAction* actExportPanorama = nullptr;
    QAction* actDetectMarkers = nullptr;
    QAction* actTrackMarkers = nullptr;
    QAction* actRefineMarkers = nullptr;
    QAction* actPrintMarkers = nullptr;
    QAction* actUploadModel = nullptr;
    QAction* actThinPoints = nullptr;
    QAction* actResetRegion = nullptr;
    QAction* actToolsCalibration = nullptr;
    QAction* actToolsPreferences = nullptr;
    QAction* actRunScript = nullptr;
    QAction* actMeasureAreaVolume = nullptr;
    QAction* actDenseSelect = nullptr;
    QAction* actDenseClassify = nullptr;
    QAction* actDenseAssignClass = nullptr;
    QAction* actDenseResetClasses = nullptr;
    QAction* actToolMove = nullptr;
    QAction* actToolSelectRect = nullptr;
    QAction* actToolSelectCircle = nullptr;
    QAction* actToolSelectRegion = nullptr;
    QAction* actToolVolumeMove = nullptr;
    QAction* actToolVolumeRotate = nullptr;
    QAction* actEditDelete = nullptr;
    QAction* actEditCrop = nullptr;
    QAction* actShowCameras = nullptr;
    QAction* actShowMarkers = nullptr;
    QAction* actShowRegion = nullptr;
    QAction* actShowChunks = nullptr;
    QAction* actShowTrackball = nullptr;
    QAction* actShowInfo = nullptr;
    QAction* actResetView = nullptr;
    QAction* actViewPoints = nullptr;
    QAction* actViewDenseColors = nullptr;
    QAction* actViewDenseClasses = nullptr;
    QAction* actViewTextured = nullptr;
    QAction* actViewShaded = nullptr;
    QAction* actViewSolid = nullptr;
    QAction* actViewWireframe = nullptr;
    QAction* actViewPerspOrtho = nullptr;
    QAction* actViewStereo = nullptr;
    QAction* actViewTop = nullptr;
    QAction* actViewBottom = nullptr;
    QAction* actViewLeft = nullptr;
    QAction* actViewRight = nullptr;
    QAction* actViewFront = nullptr;
    QAction* actViewBack = nullptr;
    QAction* actViewRotateUp = nullptr;
    QAction* actViewRotateDown = nullptr;
    QAction* actViewRotateLeft = nullptr;
    QAction* actViewRotateRight = nullptr;
    QAction* actToolObjectRotate = nullptr;
    QAction* actSelectionGrow = nullptr;
    QAction* actSelectionShrink = nullptr;
    QAction* actSelectionInvert = nullptr;
    QAction* actSelectionGradual = nullptr;
    QAction* actMeshDecimate = nullptr;
    QAction* actMeshCloseHoles = nullptr;
    QAction* actImportMesh = nullptr;
    QAction* actImportTexture = nullptr;
    QAction* actExportTexture = nullptr;
    QAction* actMeshStatistics = nullptr;
    QAction* actMeshMapping = nullptr;
    QAction* actPhotoToolMove = nullptr;
    QAction* actPhotoToolSelectRect = nullptr;
    QAction* actPhotoToolScissors = nullptr;
    QAction* actPhotoToolPaint = nullptr;
    QAction* actPhotoToolWand = nullptr;
    QAction* actWandOptions = nullptr;
    QAction* actPhotoSelectionAdd = nullptr;
    QAction* actPhotoSelectionSubtract = nullptr;
    QAction* actPhotoSelectionInvert = nullptr;
    QAction* actPhotoRotateRight = nullptr;
    QAction* actPhotoRotateLeft = nullptr;
    QAction* actPhotoZoomIn = nullptr;
    QAction* actPhotoZoomOut = nullptr;
    QAction* actPhotoShowMask = nullptr;
    QAction* actPhotoShowMarkers = nullptr;
    QAction* actPhotoShowPoints = nullptr;
    QAction* actPhotoInvertMask = nullptr;
    QAction* actPhotoResetMask = nullptr;
    QAction* actImportMasks = nullptr;
    QAction* actExportMasks = nullptr;
    QAction* actPhotoOpenNext = nullptr;
    QAction* actPhotoOpenPrev = nullptr;

    QMenu* menuFile = nullptr;
    QMenu* menuExportModel = nullptr;
    QMenu* menuExportDem = nullptr;
    QMenu* menuExportOrthophoto = nullptr;
    QMenu* menuEdit = nullptr;
    QMenu* menuView = nullptr;
    QMenu* menuShowHide = nullptr;
    QMenu* menuPredefinedViews = nullptr;
    QMenu* menuWorkflow = nullptr;
    QMenu* menuPanes = nullptr;
    QMenu* menuTools = nullptr;
    QMenu* menuMesh = nullptr;
    QMenu* menuDenseCloud = nullptr;
    QMenu* menuTiePoints = nullptr;
    QMenu* menuMarkers = nullptr;
    QMenu* menuImport = nullptr;
    QMenu* menuExport = nullptr;
    QMenu* menuPhoto = nullptr;
    QMenu* menuHelp = nullptr;

    // Exclusive: exactly one photo tool is checked, Navigation at creation.
    QActionGroup* photoToolGroup = nullptr;

    // Made by the first photo-toolbar filling, as children of that toolbar; they go with it, and
    // the next filling makes them again for its own.
    QPointer<QToolButton> wandButton;
    QPointer<QMenu> wandMenu;
    QPointer<QWidgetAction> wandButtonAction;

    QAction* recentFilesSeparator = nullptr;
    QAction* recentFileActions[kRecentFileCount] = {};

    // Filled by the main window before setupMenus: the show/hide actions of the docked panes
    // (Workspace, Timeline, Reference, Photos, Console) and of the toolbar.
    QList<QAction*> paneActions;
    QList<QAction*> toolbarActions;

private:
    // Parallel to iconNames().
    std::vector<QIcon> icons_;
};
