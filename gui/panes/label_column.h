// The label column of a pane's table kept wide enough for its labels.
#pragma once

class QTreeView;

// From now on, whenever the view's model gets new rows, is reset, re-sorted or changes the data
// of the column, the column widens (never narrows) to show its labels and its header whole; the
// user may still widen or narrow it by hand until the next such change. Checks once per burst of
// changes, after the event loop's next turn. Call after setModel; a later model is not followed.
void keepColumnWideEnough(QTreeView* view, int column);
