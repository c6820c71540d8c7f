// The monitor program's entry: the help request, the application's identity, translations, crash
// reporting and the main window's run.
#pragma once

#include <string>

#include <QString>

class QApplication;
class QTranslator;

namespace monitor {

// The usage lines, each ending in a line feed.
const char* usageText();
// "Velmoro Monitor version 0.1.0 build 2038".
std::string versionLine();

// What the command line asks for, from the arguments after the program name: the usage text for
// "-h" or "--help", else the version for "--version", else a refusal of the first other entry
// starting with "-" (left in refused), else the window. Qt's own options are skipped with their
// values (dialog_paths::qtOptionValueCount); other entries are not the program's.
struct CommandLine {
    enum Request { Window, Help, Version, Refused };
    Request request = Window;
    std::string refused;
};
CommandLine parseCommandLine(int argc, char** argv);

// Loads "<dir>monitor_<language>.qm" into programTexts and "<dir>qt_<language>.qm" into qtTexts
// and installs each one that loaded; nothing for an empty language. A file that does not load is
// skipped without a message.
void loadTranslations(QApplication& application, const QString& language, const QString& dir,
                      QTranslator& programTexts, QTranslator& qtTexts);

// The whole program: returns its exit code (0 after the usage text or the version, 2 after an
// unknown option, else the event loop's result).
int runMonitor(int argc, char** argv);

}  // namespace monitor
