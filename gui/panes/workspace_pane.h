// The workspace dock: the workspace tree above the preview of the chosen photo, under a toolbar of
// the main action set's chunk and item actions.
#pragma once

#include <QDockWidget>

class PreviewWindow;
class QSplitter;
class QToolBar;
class Scene;
class TreeWorkspace;

class WorkspacePane : public QDockWidget {
    Q_OBJECT

public:
    WorkspacePane(Scene& scene, QWidget* parent = nullptr, Qt::WindowFlags flags = {});
    ~WorkspacePane() override;

    TreeWorkspace* tree() const { return tree_; }
    PreviewWindow* preview() const { return preview_; }
    QToolBar* toolBar() const { return toolBar_; }

private:
    TreeWorkspace* tree_ = nullptr;
    PreviewWindow* preview_ = nullptr;
    QSplitter* splitter_ = nullptr;
    QToolBar* toolBar_ = nullptr;
};
