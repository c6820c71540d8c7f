// The program's network modes: the processing server (control and dispatch servers over one
// batch queue) and the processing node.
#pragma once

#include "app/command_line.h"

// Binds both servers and runs them until the process ends; false after its message when a
// server cannot be bound.
bool runServer(const CommandLineOptions& options);
// Connects to the dispatch server and runs its work items, reconnecting for ever; false after
// its one-line message when the root (--root) is missing or not a folder, before connecting.
bool runNode(const CommandLineOptions& options);
// Whether the node's root is usable: given and an existing folder. Otherwise the reason.
bool usableRoot(const std::string& root, std::string& reason);
