// The command type ids (0 to 45), their display names and the factory that rebuilds a command
// by id for the batch editor. They are not task type ids.
#pragma once

#include <memory>

#include <QString>

class AbstractCommand;

constexpr int kCommandTypeCount = 46;

// The display name, translated in the context "BatchProcessDialog"; empty for the ids without
// one and for any value outside 0 to 45.
QString commandDisplayName(int type);

// A new command of the id's class with its constructor defaults; empty for any other value.
std::shared_ptr<AbstractCommand> createCommand(int type);
