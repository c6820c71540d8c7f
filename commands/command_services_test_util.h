// Services handed to a command made in place for one call, as in
// `served(ui, CommandExportPoints()).configureChunk(chunk)`.
#pragma once

#include <utility>

#include "commands/command.h"

template <class Command>
Command& served(UiServices& services, Command&& command) {
    command.setServices(services);
    return command;
}
