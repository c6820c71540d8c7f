// The main window's launchers: which menu entry runs which command of the command table, and the
// few entries with launchers of their own. A test looks at each command just before its
// interactive entry runs through the launch observer. GUI thread only.
#pragma once

#include <utility>
#include <vector>

#include "commands/command_types.h"
#include "gui/shell/command_launch.h"

class QAction;

namespace main_window_commands {

using command_launch::LaunchObserver;
using command_launch::setLaunchObserver;

// The main action set's entries that run a command of the table, with its kind: the kind's
// applicability enables the entry. Empty before the actions exist.
std::vector<std::pair<QAction*, CommandType>> commandActions();

// The entries whose command or dialog is not built: disabled for good, never silent.
std::vector<QAction*> unbuiltActions();

}  // namespace main_window_commands
