/*
 * Assembles the main window from actions, panes, the tabbed central view and dialogs, and carries
 * out the file, photo and calibration commands on the scene's document. The current path, the
 * modified flag and the lock on the project file belong together, and setCurrentFile is the place
 * where they meet. The document's signals drive the flag and the enabled actions: a reset clears
 * the flag, a change sets it. New, Open, the recent files, the test project and closing go through
 * maybeSave before the document is given up, and many handlers turn back while the scene is busy.
 */
#include "lens/gui/main_window.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QMenuBar>
#include <QSettings>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QTranslator>
#include <QUrl>

#include "camera/calibration.h"
#include "foundation/output_tap.h"
#include "foundation/project_lock.h"
#include "foundation/utf8.h"
#include "gui/dialogs/about_dialog.h"
#include "gui/dialogs/check_updates_dialog.h"
#include "lens/gui/actions.h"
#include "lens/gui/commands/cmd_calibrate.h"
#include "lens/gui/commands/cmd_convert.h"
#include "lens/gui/commands/cmd_synthesize.h"
#include "lens/gui/dialogs/chessboard_dialog.h"
#include "lens/gui/dialogs/exif_data_dialog.h"
#include "lens/gui/dialogs/preferences_dialog.h"
#include "lens/gui/dialogs/progress_dialog.h"
#include "lens/gui/lens_view.h"
#include "lens/gui/pane_output.h"
#include "lens/gui/pane_workspace.h"
#include "lens/scene.h"
#include "project/calibration_xml.h"

namespace lens {

namespace {
// The window that instance() hands out: the one built last, or null once that one is destroyed.
MainWindow* theWindow = nullptr;
const char* const kProjectFilter = QT_TRANSLATE_NOOP("MainWindow", "Lens Project Files (*.lnz)");
const QString kRecentKey = QStringLiteral("recentFileList");
}  // namespace

// The order matters: the photos pane takes its actions ready made, the menus need the panes'
// toggle actions, and the stored layout needs the docks and the toolbar in place. The document's
// signals are connected near the end, when the widgets and actions their slots touch exist.
MainWindow::MainWindow(Scene& scene)
    : languageFolder(QCoreApplication::applicationDirPath() + QStringLiteral("/lang/")), scene_(scene) {
    theWindow = this;
    setDockNestingEnabled(true);
    setDocumentMode(true);
    setCorner(Qt::TopLeftCorner, Qt::LeftDockWidgetArea);
    setCorner(Qt::BottomLeftCorner, Qt::LeftDockWidgetArea);
    setCorner(Qt::TopRightCorner, Qt::RightDockWidgetArea);
    setCorner(Qt::BottomRightCorner, Qt::RightDockWidgetArea);
    actions_ = std::make_unique<Actions>();
    actions_->createActions(this);

    toolBar_ = new QToolBar(this);
    // saveState and restoreState know toolbars and docks by object name, so this name and those of
    // the panes must stay unique and unchanged, or a stored layout no longer finds them.
    toolBar_->setObjectName(QStringLiteral("Toolbar"));
    toolBar_->setIconSize(QSize(16, 16));
    addToolBar(toolBar_);

    centralView_ = new LensView(scene_, this);
    centralView_->addTab(new ReportView(scene_), tr("Report"));
    setCentralWidget(centralView_);
    outputPane_ = new PaneOutput(this);
    outputPane_->setObjectName(QStringLiteral("Output"));
    addDockWidget(Qt::BottomDockWidgetArea, outputPane_);
    outputPane_->close();
    photosPane_ = new PaneWorkspace(scene_, actions_->addPhotos, actions_->removePhotos, this);
    photosPane_->setObjectName(QStringLiteral("Workspace"));
    addDockWidget(Qt::LeftDockWidgetArea, photosPane_);
    // Wide enough for a camera's file names beside their size and point count; a stored layout
    // restores its own width.
    resizeDocks({photosPane_}, {kPhotosPaneWidth}, Qt::Horizontal);

    actions_->paneToggles = {outputPane_->toggleViewAction(), photosPane_->toggleViewAction()};
    actions_->toolBarToggles = {toolBar_->toggleViewAction()};
    actions_->createMenus(menuBar());
    actions_->fillToolBar(toolBar_);
    // Comes after the docks and the toolbar are added, because restoreState places just those it
    // finds. A stored layout also overrides the default width and the closed output pane set
    // above.
    restoreWindowState();
    retranslateUi();

    connect(photosPane_->tree(), &TreeWorkspace::signal_open_photo, centralView_, &LensView::openPhoto);
    const Actions& a = *actions_;
    connect(a.helpContents, &QAction::triggered, this, &MainWindow::onHelpContents);
    connect(a.helpAbout, &QAction::triggered, this, &MainWindow::onHelpAbout);
    connect(a.fileNew, &QAction::triggered, this, &MainWindow::onFileNew);
    connect(a.fileOpen, &QAction::triggered, this, &MainWindow::onFileOpen);
    connect(a.fileSave, &QAction::triggered, this, &MainWindow::onFileSave);
    connect(a.fileSaveAs, &QAction::triggered, this, &MainWindow::onFileSaveAs);
    // Goes through close(), so that leaving by the menu asks about unsaved changes just as the
    // title bar's button does.
    connect(a.exit, &QAction::triggered, this, &QWidget::close);
    connect(a.checkForUpdates, &QAction::triggered, this, &MainWindow::onCheckForUpdates);
    connect(a.showChessboard, &QAction::triggered, this, &MainWindow::onChessboard);
    connect(a.viewExifData, &QAction::triggered, this, &MainWindow::onViewExifData);
    for (QAction* recent : a.recentFiles)
        connect(recent, &QAction::triggered, this, &MainWindow::onOpenRecentFile);
    connect(a.preferences, &QAction::triggered, this, &MainWindow::onToolsPreferences);
    connect(a.addPhotos, &QAction::triggered, this, &MainWindow::onPhotosAdd);
    connect(a.removePhotos, &QAction::triggered, this, &MainWindow::onPhotosRemove);
    connect(a.calibrate, &QAction::triggered, this, &MainWindow::onCalibrate);
    connect(a.convert, &QAction::triggered, this, &MainWindow::onConvert);
    connect(a.testProject, &QAction::triggered, this, &MainWindow::onSynthesize);
    connect(a.saveCalibration, &QAction::triggered, this, &MainWindow::onExportCalib);

    // Queued: the worker emits, the slots run here in the order it emitted.
    progressDialog_ = new ProgressDialog(scene_, this);
    const auto queued = Qt::QueuedConnection;
    connect(&scene_, &Scene::signal_start, progressDialog_, &ProgressDialog::event_start, queued);
    connect(&scene_, &Scene::signal_stop, progressDialog_, &ProgressDialog::event_stop, queued);
    connect(&scene_, &Scene::signal_status, progressDialog_, &ProgressDialog::event_status, queued);
    connect(&scene_, &Scene::signal_progress, progressDialog_, &ProgressDialog::event_progress, queued);
    connect(&scene_, &Scene::signal_split, progressDialog_, &ProgressDialog::event_split, queued);
    connect(&scene_, &Scene::signal_pause, progressDialog_, &ProgressDialog::event_pause, queued);
    connect(&scene_, &Scene::signal_resume, progressDialog_, &ProgressDialog::event_resume, queued);

    // Hidden until a check from the menu or a newer version; one automatic check after start-up.
    updates_ = std::make_unique<CheckUpdatesDialog>(lensProgram());
    // On unless the setting says 0. The dialog is the timer's context object, so a window
    // destroyed within the five seconds takes the pending check with it.
    if (QSettings().value(QStringLiteral("main/check_updates"), 1).toInt() != 0)
        QTimer::singleShot(5000, updates_.get(), &CheckUpdatesDialog::checkUpdates);

    documentReset.connect(this, &MainWindow::onDocumentReset);
    documentChanged.connect(this, &MainWindow::onDocumentChanged);
    setCurrentFile(QString());
}

MainWindow::~MainWindow() {
    // A running command is cancelled before the document is cleared below.
    if (!scene_.isIdle())
        scene_.cancel(true);
    // The document's signals reach this window no more once it starts to go.
    disconnect_all();
    releaseProjectFile(&scene_.document());
    scene_.document().clear();
    // A window built later may have taken the place already; then its pointer is left alone.
    if (theWindow == this)
        theWindow = nullptr;
}

MainWindow* MainWindow::instance() {
    return theWindow;
}

void MainWindow::setTranslators(QTranslator* qtTranslator, QTranslator* lensTranslator) {
    qtTranslator_ = qtTranslator;
    lensTranslator_ = lensTranslator;
}

// For the code "de" this loads qt_de.qm and lens_de.qm from the language folder. Loading throws
// away a translator's earlier contents, and for an installed one Qt sends LanguageChange, which
// brings changeEvent to retranslateUi. A file that is not there leaves the translator empty, so
// texts fall back to the source language, which is why the results can be ignored.
void MainWindow::setLanguage(const QString& code) {
    const QString& folder = languageFolder;
    if (qtTranslator_)
        (void)qtTranslator_->load(folder + QStringLiteral("qt_%1.qm").arg(code));
    if (lensTranslator_)
        (void)lensTranslator_->load(folder + QStringLiteral("lens_%1.qm").arg(code));
}

void MainWindow::retranslateUi() {
    actions_->retranslateActions();
    // Qt takes the text of a dock's or toolbar's toggle action from its window title, so these
    // titles name the menu entries too.
    toolBar_->setWindowTitle(tr("Toolbar"));
    photosPane_->setWindowTitle(tr("Photos"));
    outputPane_->setWindowTitle(tr("Output"));
    toolBar_->toggleViewAction()->setStatusTip(tr("Show or hide toolbar"));
    photosPane_->toggleViewAction()->setStatusTip(tr("Show or hide Photos pane"));
    outputPane_->toggleViewAction()->setStatusTip(tr("Show or hide Output pane"));
    statusBar()->showMessage(tr("Ready"));
}

void MainWindow::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange)
        retranslateUi();
    QMainWindow::changeEvent(event);
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Back from minimised while a command runs: the progress comes back with the window.
    if (!scene_.isIdle() && !progressDialog_->isVisible())
        QTimer::singleShot(0, progressDialog_, &ProgressDialog::maybeShow);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (maybeSave()) {
        saveWindowState();
        event->accept();
    } else {
        event->ignore();
    }
}

// On a first start the settings hold nothing; both calls get an empty array, fail and leave the
// layout as built. The version 0 has to match the one given to saveState, or the stored state is
// refused.
void MainWindow::restoreWindowState() {
    QSettings settings;
    restoreGeometry(settings.value(QStringLiteral("geometry")).toByteArray());
    restoreState(settings.value(QStringLiteral("windowState")).toByteArray(), 0);
}

void MainWindow::saveWindowState() {
    QSettings settings;
    settings.setValue(QStringLiteral("geometry"), saveGeometry());
    settings.setValue(QStringLiteral("windowState"), saveState(0));
}

// True means the caller may drop the document: nothing was modified, the user chose Discard, or
// the save succeeded. Cancel, a dismissed file chooser and a failed save give false, so the caller
// must stop.
bool MainWindow::maybeSave() {
    if (!modified_)
        return true;
    const QMessageBox::StandardButton answer = showWarning(
        this, QStringLiteral("The document has been modified.\nDo you want to save your changes?"),
        QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel);
    if (answer == QMessageBox::Save)
        return currentFile_.isEmpty() ? onFileSaveAs() : saveFile(currentFile_);
    return answer == QMessageBox::Discard;
}

// Returns false while a command runs or when the load fails; in both cases this function leaves
// the current path, the title and the lock as they were. With warn off no box is shown for a
// failure.
bool MainWindow::openFile(const QString& path, bool warn) {
    if (!scene_.isIdle())
        return false;
    // What the reader prints on the way holds the reason of a refusal.
    const OutputTap tap;
    if (!scene_.document().load(path.toUtf8().toStdString())) {
        if (warn) {
            // The box names the file and the reason before the failure, which alone is translated.
            const std::string reason = OutputTap::reason(tap.lines());
            const QString first =
                reason.empty() ? path : path + QStringLiteral(": ") + QString::fromStdString(reason);
            showWarning(
                this,
                first + QLatin1Char('\n') + QCoreApplication::translate("MainWindow", "Can't open file"),
                QMessageBox::Ok);
        }
        return false;
    }
    setModified(false);
    setCurrentFile(path);
    return true;
}

bool MainWindow::saveFile(const QString& path, bool warn) {
    if (!scene_.isIdle())
        return false;
    const OutputTap tap;
    if (!scene_.document().save(path.toUtf8().toStdString())) {
        if (warn)
            showRefusal(this, QStringLiteral("Can't save file"), printedLines(tap));
        return false;
    }
    // Reached after a successful save alone: takes over the path, clears the modified flag and
    // sees to the lock. A failed save returns before this, so the changes still count as unsaved.
    setCurrentFile(path);
    return true;
}

// An empty path means an untitled document, which holds no lock and does not enter the recent
// files. The flag is cleared on every call, so a caller with an unsaved document must set it again
// afterwards, as onSynthesize does.
void MainWindow::setCurrentFile(const QString& path) {
    currentFile_ = path;
    setModified(false);
    // The lock of the file the window now shows; another window or program holding it open is
    // told once. Nothing is refused: a save over the other's is refused by the save's own check.
    if (path.isEmpty()) {
        releaseProjectFile(&scene_.document());
    } else if (!holdsProjectFile(&scene_.document(), path.toUtf8().toStdString())) {
        // Reached when the lock for this path is not held yet, so saving again to a file already
        // held repeats no notice.
        const std::string file = path.toUtf8().toStdString();
        const std::string notice = openElsewhereNotice(file, holdProjectFile(&scene_.document(), file));
        if (!notice.empty())
            showInformation(this, QString::fromStdString(notice));
    }
    if (!path.isEmpty()) {
        QSettings settings;
        QStringList files = settings.value(kRecentKey).toStringList();
        // Taking the path out before putting it in front avoids duplicates: with A, B, C stored,
        // opening C gives C, A, B. Entries beyond the limit fall off the end.
        files.removeAll(path);
        files.prepend(path);
        while (files.size() > Actions::kRecentFiles)
            files.removeLast();
        settings.setValue(kRecentKey, files);
        actions_->updateRecentFiles();
    }
    const QString name = path.isEmpty() ? tr("Untitled") : QFileInfo(path).fileName();
    // Qt shows "[*]" as an asterisk while the window counts as modified and hides it otherwise;
    // setWindowModified needs the marker in the title.
    setWindowTitle(name + QStringLiteral("[*] \u2014 Velmoro Lens"));
}

void MainWindow::setModified(bool modified) {
    modified_ = modified;
    setWindowModified(modified);
}

// Called from both document slots. All three actions need an idle scene; beyond that, calibrating
// needs a group, exporting a report, and removing a photo in some group.
void MainWindow::updateActions() {
    const bool idle = scene_.isIdle();
    actions_->calibrate->setEnabled(idle && !scene_.document().groups.empty());
    actions_->saveCalibration->setEnabled(idle && scene_.document().report != nullptr);
    // Nothing to remove without photos.
    const auto& groups = scene_.document().groups;
    actions_->removePhotos->setEnabled(
        idle &&
        std::any_of(groups.begin(), groups.end(), [](const LensGroupPtr& g) { return !g->photos.empty(); }));
}

void MainWindow::onDocumentReset() {
    setModified(false);
    updateActions();
}

void MainWindow::onDocumentChanged() {
    setModified(true);
    updateActions();
}

// The idle test stands first, so a busy scene returns before any question is put. The flag and the
// path are reset after clear(), whose signals may touch the flag.
void MainWindow::onFileNew() {
    if (!scene_.isIdle() || !maybeSave())
        return;
    scene_.document().clear();
    setModified(false);
    setCurrentFile(QString());
}

void MainWindow::onFileOpen() {
    if (!scene_.isIdle() || !maybeSave())
        return;
    const QString path = chooseOpenFile(this, tr("Open File"), QStringLiteral("default"), tr(kProjectFilter));
    if (!path.isEmpty())
        openFile(path);
}

void MainWindow::onOpenRecentFile() {
    // sender() is the menu action that fired, and its data holds the path. When the slot is not
    // run by a signal it gives null and nothing happens.
    const QAction* action = qobject_cast<const QAction*>(sender());
    // Unsaved changes are asked about here as well as on Open.
    if (!action || !scene_.isIdle() || !maybeSave())
        return;
    openFile(action->data().toString());
}

bool MainWindow::onFileSave() {
    return currentFile_.isEmpty() ? onFileSaveAs() : saveFile(currentFile_);
}

bool MainWindow::onFileSaveAs() {
    // The project's own name is offered; an untitled project offers none.
    // A name of another kind ("frame01.jpg") gets the project's extension, so that the project's
    // zip never replaces a photo; the chooser asks about the name it gives.
    const QString path = chooseSaveFileName(this, tr("Save File"), QStringLiteral("default"),
                                            tr(kProjectFilter), QFileInfo(currentFile_).fileName(),
                                            {QString(), photoFiles(scene_.document()), &scene_.document()});
    if (path.isEmpty())
        return false;
    return saveFile(path);
}

void MainWindow::onPhotosAdd() {
    if (!scene_.isIdle())
        return;
    const QString filter = QStringLiteral(
        "All Formats (*.jpg *.tif *.png *.bmp *.pgm *.ppm *.cr2);;JPEG (*.jpg);;TIFF (*.tif);;PNG (*.png);;"
        "BMP (*.bmp);;Portable Bit Map (*.pgm *.ppm);;Camera Raw (*.cr2);;Multi-Picture Object (*.mpo)");
    const QStringList chosen =
        chooseOpenFiles(this, QStringLiteral("Add Photos"), QStringLiteral("photos"), filter);
    if (chosen.isEmpty())
        return;
    std::vector<std::string> paths;
    for (const QString& path : chosen)
        paths.push_back(path.toUtf8().toStdString());
    // The tap has to exist before addPhotos to catch what that prints. A count below the number
    // asked for means some files were refused: 3 of 5 brings up the box with the printed lines,
    // and nothing here takes the 3 back out.
    const OutputTap tap;
    if (scene_.document().addPhotos(paths) < int(paths.size()))
        showRefusal(this, QStringLiteral("Some files failed to load"), printedLines(tap));
}

void MainWindow::onPhotosRemove() {
    if (scene_.isIdle())
        scene_.document().removeSelectedPhotos();
}

namespace {

// The calibration written whole beside file, then renamed over it, as a project is saved: a file
// replaced in place would change every other name of it too (a hard link to a project elsewhere),
// and a failed write would leave it cut short. Empty when written, else why not.
std::string writeCalibrationFile(const std::string& file, const Calibration& calibration) {
    std::ostringstream xml;
    if (!writeCalibrationXml(xml, calibration))
        return "can't write " + file;
    const std::string text = xml.str();
    std::string temporary;
    // Beside the target means the same folder, so the rename below stays within one file system,
    // where it can replace the file in a single step.
    const int fd = utf8::createTemporaryBeside(file, temporary);
    if (fd < 0)
        return "can't create " + file + ": " + std::strerror(errno);
    // write() may take less than it is given. Of 5000 bytes it might take 4096; done becomes 4096
    // and the next call offers the remaining 904. A call interrupted by a signal before writing
    // anything is repeated.
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += std::size_t(n);
    }
    // Read before close(), which can set errno itself.
    const int writeError = done == text.size() ? 0 : errno;
    // close() stands first in the condition, so the descriptor is released after a failed write
    // too. Its own failure counts, as some file systems report write errors that late; the earlier
    // error wins in the message.
    if (::close(fd) != 0 || writeError != 0) {
        const int error = writeError ? writeError : errno;
        utf8::remove(temporary);
        return "can't write " + file + ": " + std::strerror(error);
    }
    if (std::rename(temporary.c_str(), file.c_str()) != 0) {
        // Kept before the temporary file is removed, since that call can overwrite errno.
        const int error = errno;
        utf8::remove(temporary);
        return "can't replace " + file + ": " + std::strerror(error);
    }
    return std::string();
}

}  // namespace

void MainWindow::onExportCalib() {
    const CalibrationReportPtr report = scene_.document().report;
    if (!scene_.isIdle() || !report)
        return;
    // An export never replaces the open project or one of its photos ("All Files" keeps any name).
    const QString path =
        chooseSaveFileName(this, QString(), QStringLiteral("default"),
                           QStringLiteral("Lumakorde Calibration (*.xml);;All Files (*)"), QString(),
                           {currentFile_, photoFiles(scene_.document()), &scene_.document()});
    if (path.isEmpty())
        return;
    // When calibratedCount() is below two, 50 is used without a question. From two up it is the
    // value first offered, and the answer comes back in the same variable; refusing the dialog
    // ends the export.
    double focalLength = 50.0;
    if (report->calibratedCount() >= 2 && !lensUi().focalLength(this, focalLength, focalLength))
        return;
    Calibration calibration;
    std::string reason;
    // Both failures end in reason, whether the report has no calibration to give or the file could
    // not be written; an empty reason is success and shows nothing.
    if (!report->calibrationAt(focalLength, calibration)) {
        reason = "the report holds no calibration";
    } else {
        reason = writeCalibrationFile(path.toUtf8().toStdString(), calibration);
    }
    if (!reason.empty()) {
        std::cout << reason << std::endl;
        showRefusal(this, QStringLiteral("Can't save calibration"), {reason});
    }
}

void MainWindow::onHelpContents() {
    // The help file opens in whatever the desktop has for it.
    const QString help = QCoreApplication::applicationDirPath() + QStringLiteral("/help/lens.chm");
    // The warning names the file and why it did not open.
    if (!QFileInfo(help).isFile())
        showWarning(this,
                    QStringLiteral("Failed to launch help.\nThe help file %1 does not exist.").arg(help),
                    QMessageBox::Ok);
    else if (!QDesktopServices::openUrl(QUrl::fromLocalFile(help)))
        showWarning(this,
                    QStringLiteral("Failed to launch help.\nNo program opened the help file %1.").arg(help),
                    QMessageBox::Ok);
}

void MainWindow::onCheckForUpdates() {
    updates_->checkUpdates();
    updates_->show();
}

void MainWindow::onHelpAbout() {
    AboutDialog dialog(lensProgram(), this);
    dialog.exec();
}

void MainWindow::onToolsPreferences() {
    if (!scene_.isIdle())
        return;
    PreferencesDialog dialog(this);
    dialog.exec();
}

void MainWindow::onSynthesize() {
    // The test project replaces the document as New does: unsaved work is asked about first, and
    // the new document belongs to no file. Its photos live in memory only, so it counts as unsaved.
    if (!scene_.isIdle() || !maybeSave())
        return;
    CmdSynthesize command(scene_, this);
    // Carries the command's result out of the lambda. Unless execute() returned true it stays
    // false, and the path and the modified flag are not touched below.
    bool made = false;
    runGuarded(this, [&] { return made = command.execute(); });
    if (made) {
        // The order counts: setCurrentFile clears the modified flag, so setting it first would be
        // undone.
        setCurrentFile(QString());
        setModified(true);
    }
}

void MainWindow::onViewExifData() {
    if (!scene_.isIdle())
        return;
    ExifDataDialog dialog(scene_.document(), this);
    dialog.exec();
}

// Is given neither the scene nor the document, so it does not wait for an idle scene as the EXIF
// dialog does.
void MainWindow::onChessboard() {
    ChessBoardDialog dialog(this);
    dialog.exec();
}

void MainWindow::onCalibrate() {
    // The command lives in this call and the lambda refers to it, so the lambda must not be kept
    // beyond runGuarded; the same holds in onConvert.
    CmdCalibrate command(scene_, this);
    runGuarded(this, [&command] { return command.execute(); });
}

void MainWindow::onConvert() {
    CmdConvert command(scene_, this);
    runGuarded(this, [&command] { return command.execute(); });
}

}  // namespace lens
