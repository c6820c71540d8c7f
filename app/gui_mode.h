// The graphical mode of the program: translations, the main window, the start-up scripts and the
// project named on the command line, then the event loop.
#pragma once

#include <string>
#include <vector>

#include <QStringList>

#include "app/command_line.h"

class Scene;
class ScriptHost;

// Parses the Qt application's (Unicode) argument list, converted to UTF-8.
bool parseQtArguments(CommandLineOptions& options, const QStringList& arguments);

// True when the console of standard output was made for this process alone; never here, since
// the program shares the terminal it was started from.
bool isOwnConsole();

namespace gui_mode {

// The start-up scripts of the folders, in folder order: each folder's regular files (no links)
// matching "*.py" or "*.pyc", by file name compared without regard to case, a script before its
// compiled file. Missing folders are skipped.
std::vector<std::string> startupScripts(const std::vector<std::string>& folders);

// The folders searched for start-up scripts: beside the program, then below the user's data
// folder, which is created.
std::vector<std::string> startupScriptFolders();

// The interpreter's folders on the host, in every mode: its home "/python/" below the program's
// folder and the program's own path (UTF-8).
void setInterpreterFolders(ScriptHost& host);

}  // namespace gui_mode

// The graphical mode on the scene; the exit code. With a scripting host installed, the host gets
// the windowed host callbacks and starts before the window is built, and runs the start-up
// scripts once the window is shown.
int runGui(const CommandLineOptions& options, Scene& scene);
