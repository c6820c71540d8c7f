// The command kinds that work on a chosen set of cameras (camera alignment, photo analysis, the
// mask and depth commands), built through the command table and launched through the one start
// path, for the panes' context entries on selected cameras.
#pragma once

#include <cstdint>
#include <memory>
#include <set>

#include "commands/command_types.h"

class AbstractCommand;
class Chunk;
class UiServices;

namespace camera_commands {

// The kind's command at its defaults with the cameras as its set; null for a kind that takes no
// cameras.
std::shared_ptr<AbstractCommand> onCameras(CommandType type, const std::set<std::int32_t>& cameraKeys);

// onCameras run on the chunk; false when the chunk is gone, the kind takes no cameras, or the
// command declines or fails (it reports its own failures).
bool run(UiServices& services, CommandType type, const std::set<std::int32_t>& cameraKeys, const std::shared_ptr<Chunk>& chunk);

}  // namespace camera_commands
