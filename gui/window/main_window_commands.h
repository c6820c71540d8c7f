// What the main window's launchers hand over: a test's look at each command just before its
// interactive entry runs, with the reference it gets. GUI thread only.
#pragma once

#include <functional>
#include <memory>

class AbstractCommand;
class Chunk;
class Workspace;

namespace main_window_commands {

// The command (the launcher keeps the only strong reference), and the chunk or the workspace it
// is run on; both empty for a command that takes neither.
using LaunchObserver =
    std::function<void(const std::shared_ptr<AbstractCommand>& command, const std::shared_ptr<Chunk>& chunk,
                       const std::shared_ptr<Workspace>& workspace)>;

// Installs the observer (empty removes it); returns the one installed before.
LaunchObserver setLaunchObserver(LaunchObserver observer);

}  // namespace main_window_commands
