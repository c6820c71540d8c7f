// The main window's central area: a horizontal splitter of one or two tab groups. The first group
// holds the model view as its first tab; every other tab is a photo view. The current tab of the
// active group is the current view, and the main action set's view actions and the main toolbar
// (object name "Toolbar" in the area's window) always serve it. GUI thread only.
#pragma once

#include <memory>

#include <QSplitter>

class CameraBase;
class Chunk;
class DenseCloud;
class MeshModel;
class ModelView;
class PhotoView;
class QToolBar;
class Scene;
class TabGroup;

class ScanView : public QSplitter {
    Q_OBJECT

public:
    // Creates the first group, active, and follows the scene's workspace and chunk signals and the
    // application's focus. Installs itself as the photo views' central area. The scene must
    // outlive the area.
    explicit ScanView(Scene& scene, QWidget* parent = nullptr);
    ~ScanView() override;

    QSize sizeHint() const override;

    // The first model view, scanning groups and tabs in order; none before setupModelView.
    ModelView* modelView() const;
    // The current widget of the active group; none without an active group or in an empty one.
    QWidget* currentView() const;
    // Takes the stereo mode into the model view, or rebuilds it as tab 0 of the first group.
    void setupModelView(int stereoMode);

    // The groups in splitter order.
    int groupCount() const;
    TabGroup* group(int index) const;
    // The first active group; none when no group is active.
    TabGroup* activeGroup() const;
    // The first photo view, groups and tabs in order, that shows the camera.
    PhotoView* findPhotoView(const CameraBase* camera) const;
    // Makes the view's group active and the view its current tab, with the keyboard focus.
    void showView(QWidget* view);
    void activateGroup(TabGroup* group);
    // Removes empty groups but the last one; a single group left becomes the active one.
    void pruneGroups();
    // Moves the tab to the other group, creating it on the right when there is only one.
    void moveTab(TabGroup* group, int index);
    // Closes every photo view whose camera has left the scene's current workspace.
    void closeStalePhotoViews();

public Q_SLOTS:
    void openCamera(const std::shared_ptr<CameraBase>& camera);
    void openCameraNewTab(const std::shared_ptr<CameraBase>& camera);
    void openMesh(MeshModel* mesh);
    void openDenseCloud(DenseCloud* cloud);
    // Hands the view actions and the toolbar to the current view.
    void onCurrentWidgetChanged();

private Q_SLOTS:
    void resetViewpoint(const std::shared_ptr<CameraBase>& camera);
    void onFocusChanged(QWidget* old, QWidget* now);
    void onWorkspaceModified();
    void onChunkModified(Chunk* chunk, int mask);

private:
    // The main toolbar of the area's window; none outside a window that has one.
    QToolBar* toolbar() const;
    void showChunkInModelView(const std::shared_ptr<Chunk>& chunk);
    // Sets the active flag on the group only, repainting every group.
    void markActive(TabGroup* group);

    Scene& scene_;
};
