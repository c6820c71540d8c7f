/*
 * Takes the program from its arguments to its exit code. runMonitor() sets up crash state and the
 * text codec, parses the command line, and then either prints an answer or creates the application
 * and hands it to runApplication(). Help, version and refusals are answered before any
 * QApplication exists, so they need no display. What was set up is taken down in reverse order.
 */
#include "monitor/monitor_app.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QIcon>
#include <QLocale>
#include <QSettings>
#include <QTranslator>

#include <clocale>
#include <cstdio>
#include <cstring>

#include "foundation/utf8.h"
#include "gui/shell/crash_report.h"
#include "gui/shell/dialog_paths.h"
#include "gui/shell/qt_utf8_codec.h"
#include "monitor/main_window.h"

// The compiled-in icons.
static void registerMonitorResources() {
    Q_INIT_RESOURCE(monitor);
}

static void unregisterMonitorResources() {
    Q_CLEANUP_RESOURCE(monitor);
}

namespace monitor {

namespace {

// The crash submission endpoint (its host is ours to choose).
constexpr const char* kCrashServerUrl = "https://crash.velmoro.com/crash/submit.php";

// Expects the resources to be registered and the organization and application names set, as the
// icons and the default QSettings depend on them.
int runApplication(QApplication& application) {
    QTranslator programTexts;
    QTranslator qtTexts;
    QIcon icon;
    for (const char* name : {":/images/app_icon16.png", ":/images/app_icon32.png", ":/images/app_icon48.png"})
        icon.addFile(QString::fromLatin1(name));
    QApplication::setWindowIcon(icon);

    const QString language = QSettings().value(QStringLiteral("main/language")).toString();
    // Runs before the window is built, so that texts translated during its construction find the
    // translators. Without a stored language the string is empty and nothing is loaded.
    loadTranslations(application, language, QCoreApplication::applicationDirPath() + QStringLiteral("/lang/"),
                     programTexts, qtTexts);

    setCrashVendor("Velmoro");
    setCrashProductName("Monitor");
    setCrashVersion(kVersionMajor, kVersionMinor, kVersionRevision, kVersionBuild);
    setCrashServerUrl(kCrashServerUrl);
    // Called after the setters, so a crash from here on finds the product and version filled in.
    installCrashReporter();

    int result = 0;
    {
        MainWindow window;
        window.show();
        // The loop normally ends when the last window closes. With no visible window it could wait
        // forever, so it isn't entered and the result stays 0.
        if (window.isVisible())
            result = QApplication::exec();
        // The application holds only pointers to these local translators, so they are taken out
        // before they go.
        QCoreApplication::removeTranslator(&programTexts);
        QCoreApplication::removeTranslator(&qtTexts);
    }
    return result;
}

}  // namespace

const char* usageText() {
    return "Usage: monitor [flags]\n"
           "       -h, --help     display this command line help\n"
           "       --version      display the program's version\n";
}

std::string versionLine() {
    return "Velmoro Monitor version " + std::to_string(kVersionMajor) + "." + std::to_string(kVersionMinor) +
           "." + std::to_string(kVersionRevision) + " build " + std::to_string(kVersionBuild);
}

CommandLine parseCommandLine(int argc, char** argv) {
    CommandLine line;
    for (int i = 1; i < argc; ++i) {
        // Returns at once, so help wins even after an unknown flag: "--bad -h" gives Help.
        if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0)
            return CommandLine{CommandLine::Help, std::string()};
        // A negative count means the option isn't Qt's. For a count of 1 at index 2, i becomes 3
        // and the loop moves on to 4, so a value such as "-h" is never read as a flag.
        if (const int values = dialog_paths::qtOptionValueCount(argv[i]); values >= 0) {
            // Qt's own, with its value: the application object takes them.
            i += values;
        } else if (std::strcmp(argv[i], "--version") == 0) {
            // Doesn't replace a refusal, whereas an unknown flag replaces this: "--version --bad"
            // ends as Refused.
            if (line.request == CommandLine::Window)
                line.request = CommandLine::Version;
        } else if (argv[i][0] == '-' && argv[i][1] != '\0' && line.request != CommandLine::Refused) {
            // Only the first unknown flag is kept. A lone "-" doesn't count as a flag.
            line.request = CommandLine::Refused;
            line.refused = argv[i];
        }
    }
    return line;
}

void loadTranslations(QApplication& application, const QString& language, const QString& dir,
                      QTranslator& programTexts, QTranslator& qtTexts) {
    if (language.isEmpty())
        return;
    // The folder is joined as it stands, so it must end in a separator. Installing takes no
    // ownership: the caller keeps both translators alive.
    if (programTexts.load(dir + QStringLiteral("monitor_%1.qm").arg(language)))
        application.installTranslator(&programTexts);
    if (qtTexts.load(dir + QStringLiteral("qt_%1.qm").arg(language)))
        application.installTranslator(&qtTexts);
}

int runMonitor(int argc, char** argv) {
    initCrashState();
    int result = 0;
    {
        QtUtf8Codec codec;
        // The codec is a local object, so the previous one is put back before this scope ends.
        utf8::Utf8Codec* const previous = utf8::setCodec(&codec);
        // Parsed before QApplication is built, since that removes Qt's own options from argc and
        // argv.
        const CommandLine line = parseCommandLine(argc, argv);
        if (line.request == CommandLine::Help || line.request == CommandLine::Refused) {
            // A mistyped flag is refused rather than ignored.
            if (line.request == CommandLine::Refused) {
                std::fprintf(stderr, "monitor: unknown option: %s\n", line.refused.c_str());
                result = 2;
            }
            std::fputs(usageText(), stdout);
            std::fflush(stdout);
        } else if (line.request == CommandLine::Version) {
            std::printf("%s\n", versionLine().c_str());
            std::fflush(stdout);
        } else if (!dialog_paths::displayAvailable()) {
            // Without a display Qt aborts in its platform plugin with a hint to reinstall.
            std::fprintf(
                stderr, "%s\n",
                dialog_paths::missingDisplayLine(QStringLiteral("monitor")).toLocal8Bit().constData());
            result = 1;
        } else {
            // Registered before the application and released after it is destroyed, so no icon
            // loses its data while in use.
            registerMonitorResources();
            {
                QApplication application(argc, argv);
                QCoreApplication::setOrganizationName(QStringLiteral("Velmoro"));
                QCoreApplication::setApplicationName(QStringLiteral("Monitor"));
                QLocale::setDefault(QLocale::c());
                // Must follow the QApplication constructor, which on Unix adopts the user's
                // locale. Otherwise C functions could write 0.5 as "0,5".
                std::setlocale(LC_NUMERIC, "C");
                result = runApplication(application);
            }
            unregisterMonitorResources();
        }
        utf8::setCodec(previous);
    }
    releaseCrashState();
    return result;
}

}  // namespace monitor
