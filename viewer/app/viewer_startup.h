// Start-up of the viewer program: the command line, the application under the organisation
// "Velmoro" and the name "3D Viewer", the C numeric locale, the one Scene, the geoid folder, the
// window icon, the translators of the setting "main/language" and crash reporting. The windows are
// the program's own part (main.cpp), handed in as the window runner.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <QString>
#include <QStringList>

class QSettings;
class QTranslator;

namespace viewer {

class Scene;

struct ViewerCommandLine {
    std::string program;       // UTF-8
    std::string playlistPath;  // UTF-8; empty when none was given
    // --version: the program prints its version and ends.
    bool showVersion = false;
    // The option the program does not know (an entry starting with "-"); empty when none.
    std::string refused;
};

// Clears the fields, then: the first entry is the program, the second the playlist, later ones
// are ignored. False (show the usage) when an entry after the program is "-h" or "--help", or an
// option other than "--version" and Qt's own (dialog_paths::qtOptionValueCount, skipped with
// their values), which is left in refused (the usage text, and an error): a mistyped flag would
// otherwise open as a playlist of that name.
bool parseCommandLine(ViewerCommandLine& options, const std::vector<std::string>& arguments);
bool parseArguments(ViewerCommandLine& options, int argc, char** argv);
// The application's arguments, which keep a path outside the locale's characters whole.
bool parseQtArguments(ViewerCommandLine& options, const QStringList& arguments);
// The usage lines on standard output.
void printUsage();
// "Velmoro Viewer version 0.3.0 build 2038".
const char* versionLine();

// Loads folder + "viewer_<language>.qm" and folder + "qt_<language>.qm" and installs each one that
// loaded; an empty language opens no file. folder ends in '/'. Which were installed.
struct InstalledTranslators {
    bool viewer = false;
    bool qt = false;
};
InstalledTranslators installTranslators(const QString& language, const QString& folder,
                                        QTranslator& viewerTranslator, QTranslator& qtTranslator);

// Where crash reports go when the setting "main/crash_server_url" is absent.
inline constexpr const char* kDefaultCrashServerUrl = "https://crash.velmoro.com/crash/submit.php";

// The crash submission address of a value of "main/crash_server_url": only an "https" address
// with a host is used, so that reports never travel in the clear; anything else gives the empty
// text (no report is sent).
std::string crashSubmissionUrl(const QString& setting);
// The same for the settings' value, kDefaultCrashServerUrl when they have none; an empty value
// turns reports off.
std::string crashSubmissionUrl(const QSettings& settings);

// Shows the main window over the scene with the two translators handed to it, opens the command
// line's playlist (or starts an empty one) and runs the event loop while the window is visible;
// the exit code.
using WindowRunner = std::function<int(const ViewerCommandLine& options, Scene& scene,
                                       QTranslator& qtTranslator, QTranslator& viewerTranslator)>;

// The whole program: 0 after the usage text or the version, 2 after an unknown option (no Qt
// object is made for any of them), else the window runner's result.
int runViewer(int argc, char** argv, const WindowRunner& runWindow);

}  // namespace viewer
