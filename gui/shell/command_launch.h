// The one way the menus, context menus and panes start a command: its interactive entry on the
// chunk or the workspace its scope asks for, with a test's look at each command just before the
// entry runs. GUI thread only.
#pragma once

#include <functional>
#include <memory>

class AbstractCommand;
class Chunk;
class UiServices;
class Workspace;

namespace command_launch {

// The command (the launcher keeps the only strong reference), and the chunk or the workspace it
// is run on; both empty for a command that takes neither.
using LaunchObserver =
    std::function<void(const std::shared_ptr<AbstractCommand>& command, const std::shared_ptr<Chunk>& chunk,
                       const std::shared_ptr<Workspace>& workspace)>;

// Installs the observer (empty removes it); returns the one installed before.
LaunchObserver setLaunchObserver(LaunchObserver observer);

// Tells the observer of a command about to run on the chunk or the workspace given.
void announce(const std::shared_ptr<AbstractCommand>& command, const std::shared_ptr<Chunk>& chunk,
              const std::shared_ptr<Workspace>& workspace);

// A document command's entry on the workspace, any other's on the chunk, with the services given
// (the window's, or a test's); the entry's result. The command reports its own failures.
bool run(UiServices& services, const std::shared_ptr<AbstractCommand>& command,
         const std::shared_ptr<Chunk>& chunk, const std::shared_ptr<Workspace>& workspace);

}  // namespace command_launch
