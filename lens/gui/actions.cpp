/*
 * Builds the program's actions and hangs them in the menus and the toolbar. createActions comes
 * first, since createMenus, fillToolBar and updateRecentFiles use the action pointers it sets;
 * paneToggles and toolBarToggles must be filled before createMenus copies them into the View menu.
 * Texts, status tips and menu titles are set in retranslateActions alone, which both creation
 * steps call at their end and which can run again after a change of language. The recent entries
 * take their text from the settings instead, through updateRecentFiles.
 */
#include "lens/gui/actions.h"

#include <QAction>
#include <QFileInfo>
#include <QIcon>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>
#include <QStringList>
#include <QToolBar>

namespace lens {

namespace {
// Set by the constructor and cleared by the destructor, not owned; the instance constructed last
// wins.
Actions* theActions = nullptr;

// A null icon gives an action without one. The text stays empty until retranslateActions sets it.
QAction* make(QWidget* parent, const char* icon) {
    QAction* action =
        icon ? new QAction(QIcon(QString::fromLatin1(icon)), QString(), parent) : new QAction(parent);
    return action;
}
}  // namespace

Actions::Actions() {
    theActions = this;
}

Actions::~Actions() {
    // An older instance that goes after a newer one was made must not clear the newer one's
    // pointer.
    if (theActions == this)
        theActions = nullptr;
}

Actions* Actions::instance() {
    return theActions;
}

void Actions::createActions(QWidget* parent) {
    fileNew = make(parent, ":/images/icon16_new.png");
    fileOpen = make(parent, ":/images/icon16_open.png");
    fileSave = make(parent, ":/images/icon16_save.png");
    fileSaveAs = make(parent, nullptr);
    exit = make(parent, nullptr);
    helpContents = make(parent, ":/images/icon16_help.png");
    helpAbout = make(parent, ":/images/icon16_about.png");
    checkForUpdates = make(parent, nullptr);
    saveCalibration = make(parent, nullptr);
    addPhotos = make(parent, ":/images/icon16_add_photos.png");
    removePhotos = make(parent, ":/images/icon16_delete.png");
    showChessboard = make(parent, ":/images/icon16_chessboard.png");
    calibrate = make(parent, ":/images/icon16_ruler.png");
    convert = make(parent, nullptr);
    testProject = make(parent, ":/images/icon16_formula.png");
    viewExifData = make(parent, nullptr);
    preferences = make(parent, nullptr);
    // Standard keys follow the platform's conventions, so an action may get several shortcuts or
    // none.
    fileNew->setShortcut(QKeySequence::New);
    fileOpen->setShortcut(QKeySequence::Open);
    fileSave->setShortcut(QKeySequence::Save);
    fileSaveAs->setShortcut(QKeySequence::SaveAs);
    exit->setShortcut(QKeySequence::Quit);
    // Explicit roles let macOS move these three to the application menu without Qt guessing from
    // their text, which changes with the translation.
    exit->setMenuRole(QAction::QuitRole);
    helpAbout->setMenuRole(QAction::AboutRole);
    preferences->setMenuRole(QAction::PreferencesRole);
    // A reference to the pointer, so that the new action lands in the array and not in a copy.
    for (QAction*& recent : recentFiles) {
        recent = new QAction(parent);
        recent->setVisible(false);
    }
    retranslateActions();
}

void Actions::retranslateActions() {
    // Built anew on each call to hold the current pointers. QT_TR_NOOP only marks the strings for
    // extraction; the lookup is tr() in the loop below.
    const struct {
        QAction* action;
        const char* text;
        const char* tip;
    } table[] = {
        {fileNew, QT_TR_NOOP("&New"), QT_TR_NOOP("Create a new file")},
        {fileOpen, QT_TR_NOOP("&Open..."), QT_TR_NOOP("Open an existing file")},
        {fileSave, QT_TR_NOOP("&Save"), QT_TR_NOOP("Save the document to disk")},
        {fileSaveAs, QT_TR_NOOP("Save &As..."), QT_TR_NOOP("Save the document under a new name")},
        {exit, QT_TR_NOOP("E&xit"), QT_TR_NOOP("Exit the application")},
        {helpContents, QT_TR_NOOP("Contents"), QT_TR_NOOP("Display help contents")},
        {helpAbout, QT_TR_NOOP("About Lens..."),
         QT_TR_NOOP("Display program information, version number and copyright")},
        {checkForUpdates, QT_TR_NOOP("Check for Updates..."), QT_TR_NOOP("Check for Lens updates")},
        {saveCalibration, QT_TR_NOOP("Save calibration..."), QT_TR_NOOP("Save calibration")},
        {addPhotos, QT_TR_NOOP("Add Photos..."), QT_TR_NOOP("Load additional photos")},
        {removePhotos, QT_TR_NOOP("Remove Photos"), QT_TR_NOOP("Remove selected photos")},
        {showChessboard, QT_TR_NOOP("Show &chessboard"), nullptr},
        {calibrate, QT_TR_NOOP("&Calibrate..."), nullptr},
        {convert, QT_TR_NOOP("Convert..."), nullptr},
        {testProject, QT_TR_NOOP("&Test project..."), nullptr},
        {viewExifData, QT_TR_NOOP("View EXIF Data..."), QT_TR_NOOP("Show EXIF meta data")},
        {preferences, QT_TR_NOOP("Preferences..."), QT_TR_NOOP("Show preferences dialog box")},
    };
    for (const auto& row : table) {
        if (!row.action)
            continue;
        row.action->setText(tr(row.text));
        if (row.tip)
            row.action->setStatusTip(tr(row.tip));
    }
    // Stands for all four menus: createMenus has made them all before it calls this, and during
    // createActions none exists yet.
    if (fileMenu) {
        fileMenu->setTitle(tr("&File"));
        viewMenu->setTitle(tr("&View"));
        toolsMenu->setTitle(tr("&Tools"));
        helpMenu->setTitle(tr("&Help"));
    }
}

void Actions::createMenus(QMenuBar* menuBar) {
    fileMenu = new QMenu(menuBar);
    fileMenu->addAction(fileNew);
    fileMenu->addAction(fileOpen);
    fileMenu->addAction(fileSave);
    fileMenu->addAction(fileSaveAs);
    fileMenu->addSeparator();
    fileMenu->addAction(saveCalibration);
    recentSeparator = fileMenu->addSeparator();
    // All five entries go in once, in order; later updates only show, hide and relabel them, so
    // the menu is never rebuilt.
    for (QAction* recent : recentFiles)
        fileMenu->addAction(recent);
    fileMenu->addSeparator();
    fileMenu->addAction(exit);
    // Needs recentSeparator set above, or the separator would stay visible with no entry below it.
    updateRecentFiles();

    viewMenu = new QMenu(menuBar);
    viewMenu->addActions(paneToggles);
    viewMenu->addSeparator();
    viewMenu->addActions(toolBarToggles);

    toolsMenu = new QMenu(menuBar);
    toolsMenu->addAction(addPhotos);
    toolsMenu->addAction(removePhotos);
    toolsMenu->addSeparator();
    toolsMenu->addAction(showChessboard);
    toolsMenu->addAction(calibrate);
    toolsMenu->addAction(convert);
    toolsMenu->addSeparator();
    toolsMenu->addAction(testProject);
    toolsMenu->addSeparator();
    toolsMenu->addAction(viewExifData);
    toolsMenu->addAction(preferences);

    helpMenu = new QMenu(menuBar);
    helpMenu->addAction(helpContents);
    helpMenu->addSeparator();
    helpMenu->addAction(checkForUpdates);
    helpMenu->addAction(helpAbout);

    for (QMenu* menu : {fileMenu, viewMenu, toolsMenu, helpMenu})
        menuBar->addMenu(menu);
    retranslateActions();
}

void Actions::fillToolBar(QToolBar* toolBar) {
    // Emptying first lets a repeated call refill the bar without duplicates.
    toolBar->clear();
    toolBar->addAction(fileNew);
    toolBar->addAction(fileOpen);
    toolBar->addAction(fileSave);
    toolBar->addSeparator();
    toolBar->addAction(showChessboard);
    toolBar->addAction(calibrate);
    toolBar->addSeparator();
    toolBar->addAction(helpAbout);
}

void Actions::updateRecentFiles() {
    const QStringList files = QSettings().value(QStringLiteral("recentFileList")).toStringList();
    // Seven stored paths give 5; a missing setting reads as an empty list and gives 0, which hides
    // every entry.
    const int count = std::min<int>(int(files.size()), kRecentFiles);
    for (int i = 0; i < kRecentFiles; ++i) {
        if (i < count) {
            // The "&" makes the digit the access key: "/a/room.lnz" at i = 0 reads "&1 room.lnz".
            // The name is put in last, so a "%1" within it is not replaced.
            recentFiles[i]->setText(QStringLiteral("&%1 %2").arg(i + 1).arg(QFileInfo(files[i]).fileName()));
            // The text holds only the file name, so the full path is what tells apart equal names
            // in different folders.
            recentFiles[i]->setData(files[i]);
            recentFiles[i]->setVisible(true);
        } else {
            // Text and data of an earlier file stay in the hidden entry.
            recentFiles[i]->setVisible(false);
        }
    }
    // Null until createMenus has run.
    if (recentSeparator)
        recentSeparator->setVisible(count > 0);
}

}  // namespace lens
