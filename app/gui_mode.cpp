#include "app/gui_mode.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <memory>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QLibraryInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QTranslator>

#include "commands/ui_services.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/workspace.h"
#include "foundation/utf8.h"
#include "gui/shell/scene.h"
#include "gui/shell/script_host.h"
#include "gui/shell/source_language.h"
#include "gui/window/main_window.h"
#include "gui/window/window_services.h"
#include "project/archive_store.h"
#include "project/unpacked_project.h"

bool parseQtArguments(CommandLineOptions& options, const QStringList& arguments) {
    std::vector<std::string> texts;
    texts.reserve(static_cast<std::size_t>(arguments.size()));
    for (const QString& argument : arguments)
        texts.push_back(argument.toStdString());
    return parseCommandLine(options, texts);
}

bool isOwnConsole() {
    return false;
}

namespace gui_mode {

std::vector<std::string> startupScripts(const std::vector<std::string>& folders) {
    std::vector<std::string> scripts;
    for (const std::string& folder : folders) {
        const QDir dir(QString::fromStdString(folder));
        if (folder.empty() || !dir.exists())
            continue;
        QFileInfoList files = dir.entryInfoList({QStringLiteral("*.py"), QStringLiteral("*.pyc")},
                                                QDir::Files | QDir::NoSymLinks | QDir::Hidden);
        // Case-blind by name; "a.py" sorts before "a.pyc" as its prefix.
        std::stable_sort(files.begin(), files.end(), [](const QFileInfo& a, const QFileInfo& b) {
            return a.fileName().compare(b.fileName(), Qt::CaseInsensitive) < 0;
        });
        for (const QFileInfo& file : files)
            scripts.push_back(folder + "/" + file.fileName().toStdString());
    }
    return scripts;
}

std::vector<std::string> startupScriptFolders() {
    std::vector<std::string> folders;
    const QString programFolder = QCoreApplication::applicationDirPath();
    if (!programFolder.isEmpty())
        folders.push_back(programFolder.toStdString() + "/scripts");
    const QString dataFolder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (!dataFolder.isEmpty()) {
        const QString scripts = dataFolder + QStringLiteral("/scripts");
        QDir().mkpath(scripts);
        folders.push_back(scripts.toStdString());
    }
    return folders;
}

void setInterpreterFolders(ScriptHost& host) {
    host.setPythonHome(
        (QCoreApplication::applicationDirPath() + QStringLiteral("/python/")).toUtf8().toStdString());
    host.setProgramName(QCoreApplication::applicationFilePath().toUtf8().toStdString());
}

// Loads the program's and Qt's translations of the stored language over the English plural forms;
// a missing file leaves the texts untranslated without a message.
void loadTranslations(QSettings& settings, QTranslator& qtTranslator, QTranslator& programTranslator) {
    source_language::installPluralForms();
    const QString language = settings.value(QStringLiteral("main/language"), QString()).toString();
    if (language.isEmpty())
        return;
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/lang/");
    if (programTranslator.load(folder + QStringLiteral("lumakorde_%1.qm").arg(language)))
        QCoreApplication::installTranslator(&programTranslator);
    const QString qtFile = QStringLiteral("qtbase_%1.qm").arg(language);
    if (qtTranslator.load(folder + qtFile) ||
        qtTranslator.load(qtFile, QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(&qtTranslator);
}

// Opens the project as File > Open does, taking its lock and telling once of another holder; a
// project that cannot be read was reported by its command, and the empty workspace stays.
void openProject(MainWindow& window, const std::string& path) {
    if (!window.openProject(QString::fromStdString(path)))
        return;
    const std::shared_ptr<Workspace> workspace = window.workspace();
    const std::shared_ptr<Chunk> chunk = workspace ? workspace->activeChunk() : nullptr;
    if (chunk && chunk->frame() && chunk->frame()->model())
        window.openMesh(chunk->frame()->model());
}

}  // namespace gui_mode

int runGui(const CommandLineOptions& options, Scene& scene) {
    // Projects open and save as archives and as unpacked folders.
    registerUnpackedProjectStore();
    registerProjectArchiveStore();
    // Scripts reach the window through the callbacks from the start; the interpreter starts
    // before the window, whose console makes its console object in it.
    ScriptHost* host = scriptHost();
    if (host) {
        host->setHandler(std::make_shared<WindowServices>());
        host->initialize();
    }
    QIcon icon;
    for (const char* name : {":/images/app_icon16.png", ":/images/app_icon32.png", ":/images/app_icon48.png"})
        icon.addFile(QString::fromLatin1(name));
    QApplication::setWindowIcon(icon);

    QSettings settings;
    QTranslator qtTranslator;
    QTranslator programTranslator;
    gui_mode::loadTranslations(settings, qtTranslator, programTranslator);

    auto window = std::make_unique<MainWindow>(scene, settings);
    std::cout << "Velmoro Lumakorde Version: 1.1.6 build 2038 (64 bit)" << std::endl;
    window->setTranslators(&qtTranslator, &programTranslator);
    window->show();

    // A script that fails has printed its error; the next one runs.
    if (host)
        for (const std::string& script : gui_mode::startupScripts(gui_mode::startupScriptFolders()))
            host->runScriptFile(script);

    scene.setWorkspace(Workspace::create());
    if (!options.projectPath.empty())
        gui_mode::openProject(*window, utf8::fullPath(options.projectPath));
    else
        window->startNewProject();

    // A start-up script may have closed the window: then there is nothing to wait for.
    const int exitCode = window->isVisible() ? QApplication::exec() : 0;
    QCoreApplication::removeTranslator(&qtTranslator);
    QCoreApplication::removeTranslator(&programTranslator);
    window.reset();
    return exitCode;
}
