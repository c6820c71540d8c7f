/*
 * Frames the open project in a window and turns menu choices into loads, saves and clears of the
 * scene's document. The menu slots pick a path, openFile and saveFile do the work, and
 * setCurrentFile then records the path, takes the modified mark off and rebuilds the title. The
 * mark also follows the document's signals, which are program-wide and not tied to one document
 * object. Opening, saving and clearing from the menu are refused while the scene runs a command,
 * so the document is not swapped or written under it.
 */
#include "lens/main_window.h"

#include <QAction>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QIcon>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QWidget>

#include "lens/scene.h"

namespace lens {

namespace {
MainWindow* theWindow = nullptr;
// Holds the source text, since a constant is set before a translator can be installed; the file
// dialogs pass it through tr() when they open.
const char* const kProjectFilter = QT_TRANSLATE_NOOP("MainWindow", "Lens Project Files (*.lnz)");
}  // namespace

QMessageBox::StandardButton showWarning(QWidget* parent, const QString& text,
                                        QMessageBox::StandardButtons buttons,
                                        QMessageBox::StandardButton defaultButton) {
    // The text itself is the lookup key, so callers pass the untranslated English; text without a
    // translation is shown as it stands.
    return QMessageBox::warning(parent, QStringLiteral("Velmoro Lens"),
                                QCoreApplication::translate("MainWindow", text.toUtf8().constData()), buttons,
                                defaultButton);
}

MainWindow::MainWindow(Scene& scene) : scene_(scene) {
    theWindow = this;
    setCentralWidget(new QWidget(this));
    createMenus();
    statusBar()->showMessage(tr("Ready"));
    // has_slots keeps track of these connections, which is what lets the destructor drop them all
    // with one call.
    documentReset.connect(this, &MainWindow::onDocumentReset);
    documentChanged.connect(this, &MainWindow::onDocumentChanged);
    setCurrentFile(QString());
}

MainWindow::~MainWindow() {
    // A command still running could be using the document that is emptied below, so it has to end
    // first.
    if (!scene_.isIdle())
        scene_.cancel(true);
    // The document's signals reach this window no more once it starts to go.
    disconnect_all();
    scene_.document().clear();
    // A window created later has put itself here, and its pointer must survive the end of this
    // one.
    if (theWindow == this)
        theWindow = nullptr;
}

MainWindow* MainWindow::instance() {
    return theWindow;
}

void MainWindow::createMenus() {
    QMenu* file = menuBar()->addMenu(tr("&File"));
    QAction* newAction = file->addAction(QIcon(QStringLiteral(":/images/icon16_new.png")), tr("&New"));
    newAction->setShortcut(QKeySequence::New);
    newAction->setStatusTip(tr("Create a new file"));
    connect(newAction, &QAction::triggered, this, &MainWindow::onFileNew);
    QAction* openAction = file->addAction(QIcon(QStringLiteral(":/images/icon16_open.png")), tr("&Open..."));
    openAction->setShortcut(QKeySequence::Open);
    openAction->setStatusTip(tr("Open an existing file"));
    connect(openAction, &QAction::triggered, this, &MainWindow::onFileOpen);
    QAction* saveAction = file->addAction(QIcon(QStringLiteral(":/images/icon16_save.png")), tr("&Save"));
    saveAction->setShortcut(QKeySequence::Save);
    saveAction->setStatusTip(tr("Save the document to disk"));
    connect(saveAction, &QAction::triggered, this, &MainWindow::onFileSave);
    QAction* saveAsAction = file->addAction(tr("Save &As..."));
    saveAsAction->setShortcut(QKeySequence::SaveAs);
    saveAsAction->setStatusTip(tr("Save the document under a new name"));
    connect(saveAsAction, &QAction::triggered, this, &MainWindow::onFileSaveAs);
    file->addSeparator();
    QAction* exitAction = file->addAction(tr("E&xit"));
    exitAction->setShortcut(QKeySequence::Quit);
    // On macOS this role moves the entry to the application menu, whatever its translated text.
    exitAction->setMenuRole(QAction::QuitRole);
    exitAction->setStatusTip(tr("Exit the application"));
    // Closing the window, not quitting outright, sends it a close event first.
    connect(exitAction, &QAction::triggered, this, &QWidget::close);
}

void MainWindow::setTranslators(QTranslator* qtTranslator, QTranslator* lensTranslator) {
    qtTranslator_ = qtTranslator;
    lensTranslator_ = lensTranslator;
}

bool MainWindow::openFile(const QString& path, bool warn) {
    if (!scene_.isIdle())
        return false;
    if (!scene_.document().load(path.toUtf8().toStdString())) {
        if (warn)
            showWarning(this, QStringLiteral("Can't open file"), QMessageBox::Ok);
        return false;
    }
    // A successful load has already sent documentReset, whose slot clears the mark; setCurrentFile
    // clears it once more along with the title.
    setModified(false);
    setCurrentFile(path);
    return true;
}

bool MainWindow::saveFile(const QString& path, bool warn) {
    if (!scene_.isIdle())
        return false;
    if (!scene_.document().save(path.toUtf8().toStdString())) {
        if (warn)
            showWarning(this, QStringLiteral("Can't save file"), QMessageBox::Ok);
        return false;
    }
    // Reached only after the write succeeded, so a failed save keeps the old path, title and mark.
    setCurrentFile(path);
    return true;
}

void MainWindow::setCurrentFile(const QString& path) {
    currentFile_ = path;
    setModified(false);
    const QString name = path.isEmpty() ? tr("Untitled") : QFileInfo(path).fileName();
    // Qt replaces "[*]" with an asterisk while windowModified is set and with nothing otherwise,
    // so setModified needs no new title. For "/work/a.lnz" the name part is "a.lnz".
    setWindowTitle(name + QStringLiteral("[*] \u2014 Velmoro Lens"));
}

void MainWindow::setModified(bool modified) {
    modified_ = modified;
    setWindowModified(modified);
}

void MainWindow::onFileNew() {
    if (!scene_.isIdle())
        return;
    scene_.document().clear();
    setModified(false);
    setCurrentFile(QString());
}

void MainWindow::onFileOpen() {
    if (!scene_.isIdle())
        return;
    // The dialog runs its own event loop, so the idle check above may be outdated when it returns;
    // openFile checks again. A cancelled dialog gives an empty path.
    const QString path = QFileDialog::getOpenFileName(this, tr("Open File"), QString(), tr(kProjectFilter));
    if (!path.isEmpty())
        openFile(path);
}

bool MainWindow::onFileSave() {
    // An untitled document has no path to write to, so its first save asks for one. False means
    // the dialog was cancelled or the save was refused.
    return currentFile_.isEmpty() ? onFileSaveAs() : saveFile(currentFile_);
}

bool MainWindow::onFileSaveAs() {
    const QString path = QFileDialog::getSaveFileName(this, tr("Save File"), QString(), tr(kProjectFilter));
    // The chosen path becomes the current file only through saveFile, so cancelling leaves the
    // document tied to its old one.
    return !path.isEmpty() && saveFile(path);
}

void MainWindow::onDocumentReset() {
    setModified(false);
}

void MainWindow::onDocumentChanged() {
    setModified(true);
}

}  // namespace lens
