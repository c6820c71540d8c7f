/*
 * Takes the viewer from its raw arguments to an exit code. runViewer() settles help, errors, the
 * version and a missing display without making a QApplication; otherwise it builds the
 * application, the locale and the Scene, and runGui() sets up translators, crash reporting and the
 * tile reader around the caller's window runner. The organisation and application names are set
 * before the first QSettings() is made, which finds its file through them. Crash state is set up
 * before parsing and released after the application is gone.
 */
#include "viewer/app/viewer_startup.h"

#include <clocale>
#include <cstdio>

#include <QApplication>
#include <QCoreApplication>
#include <QIcon>
#include <QLocale>
#include <QSettings>
#include <QTranslator>
#include <QUrl>

#include "crs/geoid.h"
#include "gui/shell/crash_report.h"
#include "gui/shell/dialog_paths.h"
#include "viewer/datasets/reader_writer_lod.h"
#include "viewer/scene/scene.h"

namespace viewer {

bool parseCommandLine(ViewerCommandLine& options, const std::vector<std::string>& arguments) {
    options = ViewerCommandLine();
    if (!arguments.empty())
        options.program = arguments[0];
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "-h" || argument == "--help")
            return false;
        // Asked before the check for unknown options, because Qt's start with a dash too; a
        // negative count means the option is not Qt's. In "viewer a.3dv -geometry 1280x860
        // -reverse" the one value at index 3 is stepped over and the loop goes on at 4.
        if (const int values = dialog_paths::qtOptionValueCount(argument); values >= 0) {
            // Qt's own, with its value: the application object takes them.
            i += std::size_t(values);
        } else if (argument == "--version") {
            // Parsing goes on, so a later -h or unknown option still turns the result to false.
            options.showVersion = true;
        } else if (argument.size() > 1 && argument[0] == '-') {
            // A lone "-" does not get here and can be a playlist name.
            options.refused = argument;
            return false;
        } else if (i == 1) {
            options.playlistPath = argument;
        }
    }
    return true;
}

bool parseArguments(ViewerCommandLine& options, int argc, char** argv) {
    return parseCommandLine(options, std::vector<std::string>(argv, argv + argc));
}

bool parseQtArguments(ViewerCommandLine& options, const QStringList& arguments) {
    std::vector<std::string> utf8;
    utf8.reserve(std::size_t(arguments.size()));
    for (const QString& argument : arguments)
        utf8.push_back(argument.toUtf8().toStdString());
    return parseCommandLine(options, utf8);
}

void printUsage() {
    std::fputs("Usage: viewer [playlist]\n", stdout);
    std::fputs("       -h, --help     display this command line help\n", stdout);
    std::fputs("       --version      display the program's version\n", stdout);
    std::fflush(stdout);
}

// The version numbers are repeated in setUpCrashReporting(), so both places have to change
// together.
const char* versionLine() {
    return "Velmoro Viewer version 0.3.0 build 2038";
}

InstalledTranslators installTranslators(const QString& language, const QString& folder,
                                        QTranslator& viewerTranslator, QTranslator& qtTranslator) {
    InstalledTranslators installed;
    if (language.isEmpty())
        return installed;
    const auto loadAndInstall = [&](QTranslator& translator, const QString& pattern) {
        return translator.load(folder + pattern.arg(language)) &&
               QCoreApplication::installTranslator(&translator);
    };
    // The two files are independent, so either may be missing. Qt searches the translator
    // installed last first, so a text is looked up in Qt's file before the viewer's.
    installed.viewer = loadAndInstall(viewerTranslator, QStringLiteral("viewer_%1.qm"));
    installed.qt = loadAndInstall(qtTranslator, QStringLiteral("qt_%1.qm"));
    return installed;
}

std::string crashSubmissionUrl(const QString& setting) {
    const QUrl url(setting.trimmed(), QUrl::StrictMode);
    const bool secure = url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty();
    return secure ? url.toString(QUrl::FullyEncoded).toStdString() : std::string();
}

std::string crashSubmissionUrl(const QSettings& settings) {
    return crashSubmissionUrl(
        settings.value(QStringLiteral("main/crash_server_url"), QString::fromLatin1(kDefaultCrashServerUrl))
            .toString());
}

namespace {

void setUpCrashReporting() {
    const std::string url = crashSubmissionUrl(QSettings());
    setCrashVendor("Velmoro");
    setCrashProductName("Viewer");
    setCrashVersion(0, 3, 0, 2038);
    setCrashServerUrl(url.c_str());
    // The viewer runs whether or not reports can be made.
    installCrashReporter();
}

int runGui(const ViewerCommandLine& options, Scene& scene, const WindowRunner& runWindow) {
    // Declared here so that both outlive the window's run; they are taken out of the application
    // before they are destroyed.
    QTranslator viewerTranslator;
    QTranslator qtTranslator;
    QIcon icon;
    for (const char* name : {":/images/app_icon16.png", ":/images/app_icon32.png", ":/images/app_icon48.png"})
        icon.addFile(QString::fromLatin1(name));
    QApplication::setWindowIcon(icon);
    const QString language = QSettings().value(QStringLiteral("main/language")).toString();
    installTranslators(language, QCoreApplication::applicationDirPath() + QStringLiteral("/lang/"),
                       viewerTranslator, qtTranslator);
    setUpCrashReporting();
    // The pager asks the datasets for finer tiles through their ".lod" names.
    const ReaderWriterLODRegistration lodReader;
    // The runner takes Qt's translator first, the reverse of installTranslators(). Both have the
    // same type, so the compiler would not notice a swap.
    const int result = runWindow(options, scene, qtTranslator, viewerTranslator);
    QCoreApplication::removeTranslator(&viewerTranslator);
    QCoreApplication::removeTranslator(&qtTranslator);
    return result;
}

}  // namespace

int runViewer(int argc, char** argv, const WindowRunner& runWindow) {
    initCrashState();
    ViewerCommandLine options;
    int result = 0;
    if (!parseArguments(options, argc, argv)) {
        // Help leaves refused empty and ends with 0; an unknown option adds a line on standard
        // error and ends with 2. The usage follows in both cases.
        if (!options.refused.empty()) {
            std::fprintf(stderr, "viewer: unknown option: %s\n", options.refused.c_str());
            result = 2;
        }
        printUsage();
    } else if (options.showVersion) {
        std::printf("%s\n", versionLine());
    } else if (!dialog_paths::displayAvailable()) {
        // Without a display Qt aborts in its platform plugin with a hint to reinstall.
        std::fprintf(stderr, "%s\n",
                     dialog_paths::missingDisplayLine(QStringLiteral("viewer")).toLocal8Bit().constData());
        result = 1;
    } else {
        // Qt takes the options it knows out of argc and argv, so the second parse can find a
        // playlist the first did not: in "viewer -platform xcb tour.3dv" the file moves from index
        // 3 to index 1.
        QApplication application(argc, argv);
        // The application's arguments keep a path outside the locale's characters whole.
        parseQtArguments(options, QCoreApplication::arguments());
        QCoreApplication::setOrganizationName(QStringLiteral("Velmoro"));
        QCoreApplication::setApplicationName(QStringLiteral("3D Viewer"));
        // Numbers in files are read and written with a decimal point.
        QLocale::setDefault(QLocale::c());
        // Has to follow the QApplication, whose constructor on Unix takes the C library's locale
        // from the environment and would undo this. QLocale's default covers Qt's conversions,
        // this one the C functions.
        std::setlocale(LC_NUMERIC, "C");
        {
            // Made after the application and destroyed before it, so the scene has a live
            // application throughout.
            Scene scene;
            setGeoidPath(QCoreApplication::applicationDirPath().toUtf8().toStdString() + "/geoids/");
            result = runGui(options, scene, runWindow);
        }
    }
    releaseCrashState();
    return result;
}

}  // namespace viewer
