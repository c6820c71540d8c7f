// The monitor program's entry: the help request, the application's identity, translations, crash
// reporting and the main window's run.
#pragma once

#include <QString>

class QApplication;
class QTranslator;

namespace monitor {

// The two usage lines, each ending in a line feed.
const char* usageText();

// True when an argument after the program name is "-h" or "--help".
bool isHelpRequest(int argc, char** argv);

// Loads "<dir>monitor_<language>.qm" into programTexts and "<dir>qt_<language>.qm" into qtTexts
// and installs each one that loaded; nothing for an empty language. A file that does not load is
// skipped without a message.
void loadTranslations(QApplication& application, const QString& language, const QString& dir,
                      QTranslator& programTexts, QTranslator& qtTexts);

// The whole program: returns its exit code (0 after the usage text, else the event loop's result).
int runMonitor(int argc, char** argv);

}  // namespace monitor
