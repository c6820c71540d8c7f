// Start-up of the lens program: the path codec, the application under the organisation "Velmoro"
// and the name "Lens", the window icon, the translators of the setting "main/language", crash
// reporting, and the main window with a new empty document. The program takes no options of its
// own; the arguments go to QApplication.
#pragma once

#include <functional>
#include <string>

#include <QString>

class QTranslator;

namespace lens {

class MainWindow;

struct InstalledTranslators {
    bool lens = false;
    bool qt = false;
};

// Loads folder + "lens_<language>.qm" and folder + "qt_<language>.qm" and installs each one that
// loaded; an empty language opens no file. folder ends in '/'.
InstalledTranslators installTranslators(const QString& language, const QString& folder,
                                        QTranslator& lensTranslator, QTranslator& qtTranslator);

// The crash submission address of the setting "main/crash_server_url": only an "https" address
// with a host is used, so that reports never travel in the clear; anything else gives the empty
// text (no report is sent).
std::string crashSubmissionUrl(const QString& setting);

// The whole program: returns the event loop's result. `started` (tests) runs once in the event
// loop after the window is shown and the document cleared.
int runProgram(int argc, char** argv, const std::function<void(MainWindow&)>& started = {});

}  // namespace lens
