#include "gui/panes/workspace_pane.h"

#include <QSplitter>
#include <QToolBar>
#include <QVBoxLayout>
#include <QWidget>

#include "document/records/camera.h"
#include "gui/panes/preview_window.h"
#include "gui/panes/workspace_tree.h"
#include "gui/shell/actions.h"

WorkspacePane::WorkspacePane(Scene& scene, QWidget* parent, Qt::WindowFlags flags)
    : QDockWidget(parent, flags) {
    splitter_ = new QSplitter(Qt::Vertical);
    toolBar_ = new QToolBar(QStringLiteral("Actions"));
    tree_ = new TreeWorkspace(scene, splitter_);
    preview_ = new PreviewWindow(scene, splitter_);
    splitter_->addWidget(tree_);
    splitter_->addWidget(preview_);

    auto* inner = new QWidget(this);
    auto* layout = new QVBoxLayout(inner);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(toolBar_);
    layout->addWidget(splitter_);
    setWidget(inner);

    Actions& actions = Actions::instance();
    toolBar_->addActions({actions.actChunkAdd, actions.actPhotosAdd, actions.actMarkerAdd});
    toolBar_->addSeparator();
    toolBar_->addActions({actions.actItemsEnable, actions.actItemsDisable, actions.actItemsRemove});

    connect(tree_, &TreeWorkspace::signal_open_thumb, preview_, &PreviewWindow::openThumb);
    connect(tree_, &TreeWorkspace::signal_reset_thumb, preview_, &PreviewWindow::resetThumb);
}

WorkspacePane::~WorkspacePane() = default;
