/*
 * Gives a command its services, shows it to the one process-wide observer, then enters it by scope
 * and returns that entry's result.
 */
#include "gui/shell/command_launch.h"

#include <utility>

#include "commands/command.h"

namespace command_launch {

namespace {

// Built on the first call, so it is usable even during static initialization.
LaunchObserver& launchObserver() {
    static LaunchObserver observer;
    return observer;
}

}  // namespace

LaunchObserver setLaunchObserver(LaunchObserver observer) {
    return std::exchange(launchObserver(), std::move(observer));
}

void announce(const std::shared_ptr<AbstractCommand>& command, const std::shared_ptr<Chunk>& chunk,
              const std::shared_ptr<Workspace>& workspace) {
    // Calling an empty std::function would throw std::bad_function_call.
    if (launchObserver())
        launchObserver()(command, chunk, workspace);
}

bool run(UiServices& services, const std::shared_ptr<AbstractCommand>& command,
         const std::shared_ptr<Chunk>& chunk, const std::shared_ptr<Workspace>& workspace) {
    command->setServices(services);
    if (command->scope() == DocumentScope) {
        // The observer sees a null chunk here even if the caller passed one.
        announce(command, nullptr, workspace);
        return command->execDocument(workspace);
    }
    announce(command, chunk, nullptr);
    return command->execChunk(chunk);
}

}  // namespace command_launch
