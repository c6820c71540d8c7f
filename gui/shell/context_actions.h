// The context action sets: one small set per kind of workspace item (chunks, camera groups,
// cameras, markers, scale bars, models, photo filters). Every owner (workspace tree, photos pane,
// reference pane, model view) holds sets of its own, so one operation is a separate action in
// each owner, connected to that owner's slot and enabled by it. A set gives its actions texts,
// status tips and icons (from the main action set's store) and holds no menu, no shortcut and no
// connection. Each translates in its class's context. GUI thread only.
#pragma once

#include <QObject>

class QAction;

class ChunkActions : public QObject {
    // For translation only: no signals, no slots.
    Q_OBJECT

public:
    // Creates every member with owner as Qt parent and gives the members with an icon their icon.
    // No text is set.
    void setupActions(QObject* owner);
    // Texts and status tips; the export and report entries read, and translate, like the File
    // menu's (context "Actions").
    void retranslateActions();

    QAction* chunkEnable = nullptr;
    QAction* chunkDisable = nullptr;
    QAction* chunkRemove = nullptr;
    QAction* chunkAddPhotos = nullptr;
    QAction* chunkAddMarker = nullptr;
    QAction* chunkAddCameraGroup = nullptr;
    QAction* chunkRename = nullptr;
    QAction* chunkRemoveMasks = nullptr;
    QAction* chunkRemoveMarkers = nullptr;
    QAction* chunkRemoveDepthMaps = nullptr;
    QAction* chunkRemoveDenseClouds = nullptr;
    QAction* chunkRemoveModels = nullptr;
    QAction* chunkRemoveTextures = nullptr;
    QAction* chunkAlignPhotos = nullptr;
    QAction* chunkOptimizeCameras = nullptr;
    QAction* chunkBuildDenseCloud = nullptr;
    QAction* chunkBuildModel = nullptr;
    QAction* chunkBuildTexture = nullptr;
    QAction* chunkSetActive = nullptr;
    QAction* chunkDuplicate = nullptr;
    QAction* chunkSplit = nullptr;
    QAction* chunkResetTransform = nullptr;
    QAction* chunkShowInfo = nullptr;
    QAction* chunkSetMasterChannel = nullptr;
    QAction* chunkExportModelFile = nullptr;
    QAction* chunkExportModelTiles = nullptr;
    QAction* chunkExportModel = nullptr;
    QAction* chunkExportPoints = nullptr;
    QAction* chunkExportOrthophoto = nullptr;
    QAction* chunkExportOrthophotoKml = nullptr;
    QAction* chunkExportDemFile = nullptr;
    QAction* chunkExportDemKml = nullptr;
    QAction* chunkExportReport = nullptr;
};

class CameraGroupActions : public QObject {
    // For translation only: no signals, no slots.
    Q_OBJECT

public:
    // Creates every member with owner as Qt parent and gives the members with an icon their icon;
    // the group types are checkable. No text is set.
    void setupActions(QObject* owner);
    void retranslateActions();

    QAction* groupAddPhotos = nullptr;
    QAction* groupTypeFolder = nullptr;
    QAction* groupTypeStation = nullptr;
    QAction* groupRename = nullptr;
    QAction* groupExportPanorama = nullptr;
};

class CameraActions : public QObject {
    // For translation only: no signals, no slots.
    Q_OBJECT

public:
    // Creates every member with owner as Qt parent and gives the members with an icon their icon.
    // No text is set.
    void setupActions(QObject* owner);
    void retranslateActions();

    QAction* cameraOpen = nullptr;
    QAction* cameraOpenNewTab = nullptr;
    QAction* cameraEnable = nullptr;
    QAction* cameraDisable = nullptr;
    QAction* cameraRemove = nullptr;
    QAction* cameraNewChunk = nullptr;
    QAction* cameraNewGroup = nullptr;
    QAction* cameraRotateLeft = nullptr;
    QAction* cameraRotateRight = nullptr;
    QAction* cameraAlign = nullptr;
    QAction* cameraResetAlignment = nullptr;
    QAction* cameraEstimateQuality = nullptr;
    QAction* cameraImportMasks = nullptr;
    QAction* cameraExportMasks = nullptr;
    QAction* cameraInvertMasks = nullptr;
    QAction* cameraExportDepth = nullptr;
    QAction* cameraLookThrough = nullptr;
    QAction* cameraShowInfo = nullptr;
    QAction* cameraChangePath = nullptr;
    QAction* cameraViewMatches = nullptr;
    QAction* cameraRename = nullptr;
    QAction* cameraCreateScalebar = nullptr;
};

class MarkerActions : public QObject {
    // For translation only: no signals, no slots.
    Q_OBJECT

public:
    // Creates every member with owner as Qt parent and gives the members with an icon their icon.
    // No text is set.
    void setupActions(QObject* owner);
    void retranslateActions();

    QAction* markerRemove = nullptr;
    QAction* markerCreateScalebar = nullptr;
    QAction* markerRename = nullptr;
    QAction* markerShowInfo = nullptr;
};

class ScalebarActions : public QObject {
    // For translation only: no signals, no slots.
    Q_OBJECT

public:
    // Creates every member with owner as Qt parent and gives the members with an icon their icon.
    // No text is set.
    void setupActions(QObject* owner);
    void retranslateActions();

    QAction* scalebarRemove = nullptr;
    QAction* scalebarRename = nullptr;
};

class ModelActions : public QObject {
    // For translation only: no signals, no slots.
    Q_OBJECT

public:
    // Creates every member with this set as Qt parent (owner is not used) and gives the members
    // with an icon their icon. No text is set.
    void setupActions(QObject* owner);
    void retranslateActions();

    QAction* modelRemove = nullptr;
    QAction* modelRemoveTexture = nullptr;
    QAction* modelExport = nullptr;
    QAction* modelChangeColor = nullptr;
};

class FilterActions : public QObject {
    // For translation only: no signals, no slots.
    Q_OBJECT

public:
    // Creates every member with owner as Qt parent and gives the members with an icon their icon.
    // No text is set.
    void setupActions(QObject* owner);
    void retranslateActions();

    QAction* filterBySelection = nullptr;
    QAction* filterByMarkers = nullptr;
    QAction* filterByPoints = nullptr;
    QAction* filterByPoint = nullptr;
    QAction* filterReset = nullptr;
};
