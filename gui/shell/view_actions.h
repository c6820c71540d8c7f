// The hand-over of the main action set's view actions to the current view. The model view and the
// photo view implement ViewActionsClient; the central view area calls switchViewActions whenever
// its current widget changes or another tab group becomes active. GUI thread only.
#pragma once

class Actions;
class QToolBar;
class QWidget;

class ViewActionsClient {
public:
    enum class ViewKind { Model, Photo };

    virtual ~ViewActionsClient();
    // Which toolbar filling the view takes.
    virtual ViewKind viewActionsKind() const = 0;
    // Connects the view actions it serves to its own slots and sets their enabled and checked
    // states from its state. Called after the toolbar was filled for it.
    virtual void attachViewActions(Actions& actions) = 0;
};

// With no current widget nothing happens. Otherwise the view actions are detached; a model view or
// a photo view (a widget implementing ViewActionsClient) then gets its toolbar filling and attaches
// itself. Any other widget leaves the detached actions disabled and the toolbar as it was.
void switchViewActions(Actions& actions, QToolBar* toolbar, QWidget* current);
