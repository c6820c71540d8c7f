// The viewer's start-up: its command line, usage text, translators and crash address, and the
// program itself started as a user starts it.
#include "viewer/app/viewer_startup.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QLibraryInfo>
#include <QProcess>
#include <QSettings>
#include <QTranslator>

#include "viewer/app/viewer_program_test_util.h"
#include "viewer/scene/scene.h"
#include "viewer/scene/scene_test_files.h"

#ifndef LUMAK_SCREENSHOT_DIR
#define LUMAK_SCREENSHOT_DIR "."
#endif

namespace {

// Compared with the program's whole output, so it has to match printUsage() character for
// character.
const char* const kUsage =
    "Usage: viewer [playlist]\n"
    "       -h, --help     display this command line help\n"
    "       --version      display the program's version\n";

// A playlist of one site over a small tiled model, in the folder.
QString writePlaylist(const QString& folder, const QString& name) {
    // Two playlists written to one folder share this model; the second call writes it again.
    const std::string model = QDir(folder).filePath(QStringLiteral("grid.tls")).toStdString();
    scene_test::writeTls(model);
    viewer::Scene scene;
    EXPECT_TRUE(scene.addDatasets({model}, nullptr));
    const QString path = QDir(folder).filePath(name);
    EXPECT_TRUE(scene.savePlaylist(path.toUtf8().toStdString()));
    return path;
}

}  // namespace

TEST(ViewerStartup, CommandLine) {
    // Each row gives the arguments, the result and the fields the parser must leave. False comes
    // with an empty refused for help and with the offending entry for an unknown option. What was
    // found before the stop is kept, as a.3dv is before --help.
    const struct {
        std::vector<std::string> arguments;
        bool result;
        std::string playlist;
        std::string refused = "";
        bool version = false;
    } cases[] = {
        {{"viewer"}, true, ""},
        {{"viewer", "a.3dv", "b.3dv"}, true, "a.3dv"},
        {{"viewer", "a.3dv", "--help"}, false, "a.3dv"},
        {{"viewer", "-h"}, false, ""},
        {{"viewer", "a.3dv", "b.3dv", "-h"}, false, "a.3dv"},
        {{"viewer", "--version"}, true, "", "", true},
        {{"viewer", "a.3dv", "--version"}, true, "a.3dv", "", true},
        // Only the whole entries are options; any other is refused, not opened as a playlist.
        {{"viewer", "-help"}, false, "", "-help"},
        {{"viewer", "a.3dv", "--helpme"}, false, "a.3dv", "--helpme"},
        {{"viewer", "-"}, true, "-"},
        // Qt's own options pass with their values.
        {{"viewer", "a.3dv", "-geometry", "1280x860", "-reverse"}, true, "a.3dv"},
        {{"viewer", "-platform", "xcb", "--version"}, true, "", "", true},
        {{"viewer", "-style=fusion", "-platforms"}, false, "", "-platforms"},
        {{}, true, ""},
    };
    for (const auto& c : cases) {
        viewer::ViewerCommandLine options;
        // A second parse replaces what the first found.
        options.playlistPath = "left over";
        options.program = "left over";
        options.refused = "left over";
        // The opposite of what is expected, so the check below fails unless the parser sets the
        // field itself, in rows with and without --version.
        options.showVersion = !c.version;
        EXPECT_EQ(viewer::parseCommandLine(options, c.arguments), c.result) << c.arguments.size();
        EXPECT_EQ(options.playlistPath, c.playlist);
        EXPECT_EQ(options.refused, c.refused);
        EXPECT_EQ(options.showVersion, c.version);
        EXPECT_EQ(options.program, c.arguments.empty() ? "" : c.arguments[0]);
    }
    viewer_program_test::application();
    viewer::ViewerCommandLine options;
    // Cyrillic and Japanese letters in one path have to come through as the same UTF-8 bytes.
    EXPECT_TRUE(viewer::parseQtArguments(options, {"viewer", QString::fromUtf8("Путь/日本.3dv")}));
    EXPECT_EQ(options.playlistPath, "Путь/日本.3dv");
}

TEST(ViewerStartup, TranslatorsAndCrashAddress) {
    viewer_program_test::application();
    QTemporaryDir folder;
    // A translation of one text, made by Qt's own tool.
    QFile source(folder.filePath("qt_de.ts"));
    ASSERT_TRUE(source.open(QIODevice::WriteOnly));
    source.write(R"(<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS><TS version="2.1" language="de"><context><name>QPlatformTheme</name>
<message><source>Cancel</source><translation>Abbrechen</translation></message></context></TS>
)");
    // Closing flushes the text to disk before lrelease, a separate process, reads it.
    source.close();
    const QString lrelease = QLibraryInfo::path(QLibraryInfo::BinariesPath) + "/lrelease";
    // execute() gives the tool's exit code, or a negative value when it cannot start or crashes,
    // so 0 means that it ran and succeeded; the checks below need its qt_de.qm.
    ASSERT_EQ(QProcess::execute(lrelease, {"-silent", source.fileName(), "-qm", folder.filePath("qt_de.qm")}),
              0)
        << lrelease.toStdString();
    QTranslator viewerTexts, qtTexts;
    // Only Qt's file exists: Qt's texts are translated, the viewer's are not.
    viewer::InstalledTranslators installed =
        viewer::installTranslators("de", folder.path() + "/", viewerTexts, qtTexts);
    EXPECT_FALSE(installed.viewer);
    EXPECT_TRUE(installed.qt);
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), "Abbrechen");
    QCoreApplication::removeTranslator(&qtTexts);
    // An empty language returns before either file is tried, so both flags are false although
    // qt_de.qm is still in the folder.
    installed = viewer::installTranslators("", folder.path() + "/", viewerTexts, qtTexts);
    EXPECT_FALSE(installed.viewer || installed.qt);

    // The rows in turn: empty, a wrong scheme twice, https without a host, text that is no
    // address, and a good address whose outer spaces are trimmed.
    const struct {
        const char* setting;
        const char* used;
    } urls[] = {
        {"", ""},
        {"http://crash.velmoro.com/crash/submit.php", ""},
        {"ftp://crash.velmoro.com/crash/submit.php", ""},
        {"https:///crash/submit.php", ""},
        {"not a url", ""},
        {" https://crash.velmoro.com/crash/submit.php ", "https://crash.velmoro.com/crash/submit.php"},
    };
    for (const auto& c : urls)
        EXPECT_EQ(viewer::crashSubmissionUrl(QString::fromUtf8(c.setting)), c.used) << c.setting;

    // Without the setting reports go to the maker's address, over https; a plain http value, or
    // an empty one, sends none.
    QSettings settings(folder.filePath("viewer.conf"), QSettings::IniFormat);
    // Read before anything is stored: an absent key takes the default, whereas the empty value
    // stored below counts as a value and gives the empty text.
    EXPECT_EQ(viewer::crashSubmissionUrl(settings), "https://crash.velmoro.com/crash/submit.php");
    const struct {
        const char* setting;
        const char* used;
    } stored[] = {
        {"http://crash.velmoro.com/crash/submit.php", ""},
        {"", ""},
        {"https://reports.example.org/submit", "https://reports.example.org/submit"},
    };
    for (const auto& c : stored) {
        settings.setValue("main/crash_server_url", QString::fromUtf8(c.setting));
        EXPECT_EQ(viewer::crashSubmissionUrl(settings), c.used) << c.setting;
    }
}

TEST(ViewerProgram, HelpPrintsTheUsageAndOpensNoWindow) {
    const viewer_program_test::Program program;
    // Without any display: a window, or any Qt object needing one, would fail to start.
    for (const QStringList& arguments : {QStringList{"-h"}, QStringList{"tour.3dv", "--help"}}) {
        // No snapshot is asked for, so there is no report to read, just the exit code and the
        // text. tour.3dv need not exist: the help option ends the run before a playlist is opened.
        const viewer_program_test::Run run = program.run(arguments, QString(), {}, false, 60);
        ASSERT_TRUE(run.finished) << arguments.join(' ').toStdString();
        EXPECT_EQ(run.exitCode, 0) << run.output;
        // The run merges standard error into the output, so equality also shows that no error line
        // or Qt warning came along.
        EXPECT_EQ(run.output, kUsage);
    }
}

// Without a display the program says so in one line and ends with 1, as lumak does, before Qt's
// platform plugin could abort it.
TEST(ViewerProgram, WithoutADisplayOneLineAndExitCodeOne) {
    const viewer_program_test::Program program;
    // With no arguments parsing succeeds and no version is asked for, so the display check is the
    // next thing reached.
    const viewer_program_test::Run run = program.run({}, QString(), {}, false, 60);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_EQ(run.output, "viewer: the window needs an X display (DISPLAY is not set)\n");
}

TEST(ViewerProgram, StartsUntitledOrWithTheFirstPlaylistAndReportsOneItCannotOpen) {
    const viewer_program_test::Program program;
    const QString first = writePlaylist(program.folder(), QString::fromUtf8("Экскурсия 日本.3dv"));
    const QString second = writePlaylist(program.folder(), "second.3dv");
    // The row with two playlists must show one site and the first file's title, as the later entry
    // is ignored; the missing file leaves the untitled state behind its box.
    const struct {
        QStringList arguments;
        std::string title;
        std::string box;
        std::string sites;
    } cases[] = {
        {{}, "Untitled[*] — Velmoro Viewer", "", "0"},
        {{first, second}, "Экскурсия 日本.3dv[*] — Velmoro Viewer", "", "1"},
        {{"missing.3dv"}, "Untitled[*] — Velmoro Viewer", "Can't open file", "0"},
    };
    // Numbers the pictures 0 to 2, so that the rows do not overwrite one another's.
    int shot = 0;
    for (const auto& c : cases) {
        const QString snapshot =
            QString(LUMAK_SCREENSHOT_DIR) + QStringLiteral("/viewer_program_start_%1.png").arg(shot++);
        // The default limit of 600 seconds is longer than the snapshot's own 300, so a view that
        // does not get ready in time can end with code 3 and a report instead of being killed.
        const viewer_program_test::Run run = program.run(c.arguments, snapshot);
        ASSERT_TRUE(run.finished) << c.title;
        EXPECT_EQ(run.exitCode, 0) << run.output;
        // A key that is not in the report gives the empty text, which is how a row states that no
        // box appeared. Several boxes would be joined by line breaks and fail the comparison.
        auto value = [&run](const char* key) {
            const auto found = run.report.find(key);
            return found == run.report.end() ? std::string() : found->second;
        };
        EXPECT_EQ(value("title"), c.title);
        EXPECT_EQ(value("box"), c.box) << c.title;
        EXPECT_EQ(value("sites"), c.sites) << c.title;
        EXPECT_FALSE(run.shot.isNull()) << snapshot.toStdString();
    }
}
