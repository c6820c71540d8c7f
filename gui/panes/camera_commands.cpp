#include "gui/panes/camera_commands.h"

#include "commands/camera_scope_commands.h"
#include "commands/command_analyze_photos.h"
#include "commands/command_kinds.h"
#include "gui/shell/command_launch.h"

namespace camera_commands {

std::shared_ptr<AbstractCommand> onCameras(CommandType type, const std::set<std::int32_t>& cameraKeys) {
    std::shared_ptr<AbstractCommand> command = createCommand(type);
    if (auto* scoped = dynamic_cast<CameraScopeCommand*>(command.get()))
        scoped->givenCameras = cameraKeys;
    else if (auto* align = dynamic_cast<CommandAlignCameras*>(command.get()))
        align->task_.cameras = cameraKeys;
    else if (auto* analyze = dynamic_cast<CommandAnalyzePhotos*>(command.get()))
        analyze->task_.cameras = cameraKeys;
    else
        return nullptr;
    return command;
}

bool run(UiServices& services, CommandType type, const std::set<std::int32_t>& cameraKeys, const std::shared_ptr<Chunk>& chunk) {
    const std::shared_ptr<AbstractCommand> command = onCameras(type, cameraKeys);
    return chunk && command && command_launch::run(services, command, chunk, nullptr);
}

}  // namespace camera_commands
