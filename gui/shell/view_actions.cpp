/*
 * Moves the shared view actions from one view to the next, detaching them before anything new is
 * filled or attached.
 */
#include "gui/shell/view_actions.h"

#include <QToolBar>
#include <QWidget>

#include "gui/shell/actions.h"

ViewActionsClient::~ViewActionsClient() = default;

void switchViewActions(Actions& actions, QToolBar* toolbar, QWidget* current) {
    if (!current)
        return;
    actions.detachViewActions();
    // A cross cast: QWidget and ViewActionsClient are unrelated types, so the interface is found
    // at run time.
    auto* view = dynamic_cast<ViewActionsClient*>(current);
    if (!view)
        return;
    if (view->viewActionsKind() == ViewActionsClient::ViewKind::Model)
        actions.fillModelViewToolBar(toolbar);
    else
        actions.fillPhotoViewToolBar(toolbar);
    view->attachViewActions(actions);
}
