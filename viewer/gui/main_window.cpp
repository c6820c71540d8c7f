#include "viewer/gui/main_window.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDockWidget>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QMenuBar>
#include <QNetworkAccessManager>
#include <QSettings>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QTranslator>

#include "foundation/project_lock.h"
#include "gui/dialogs/about_dialog.h"
#include "gui/dialogs/check_updates_dialog.h"
#include "gui/dialogs/program_info.h"
#include "gui/shell/window_placement.h"
#include "viewer/gui/actions.h"
#include "viewer/gui/console_pane.h"
#include "viewer/gui/dataset_opening.h"
#include "viewer/gui/message_boxes.h"
#include "viewer/gui/viewer_ui.h"
#include "viewer/gui/workspace_pane.h"
#include "viewer/scene/scene.h"
#include "viewer/view/model_view.h"

namespace viewer {
namespace {

// OpenGL's polygon modes, as the view reports them.
constexpr int kPoint = 0x1B00;
constexpr int kLine = 0x1B01;
constexpr int kFill = 0x1B02;

constexpr int kRecentFiles = 5;
constexpr int kUpdateCheckDelayMs = 5000;
const char kFolderKey[] = "project";

QString text(const char* source) {
    return QCoreApplication::translate("MainWindow", source);
}

QString playlistFilter() {
    return text("3D Viewer Playlist (*.3dv)");
}

QWidget* zeroMarginBox(QWidget* parent, QWidget* child) {
    auto* box = new QWidget(parent);
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(child);
    return box;
}

}  // namespace

MainWindow::MainWindow(ViewerUi& ui, Scene& scene) : ui_(ui), scene_(scene) {
    setMainWindow(this);
    setDockNestingEnabled(true);
    setDocumentMode(true);
    setCorner(Qt::TopLeftCorner, Qt::LeftDockWidgetArea);
    setCorner(Qt::BottomLeftCorner, Qt::LeftDockWidgetArea);
    setCorner(Qt::TopRightCorner, Qt::RightDockWidgetArea);
    setCorner(Qt::BottomRightCorner, Qt::RightDockWidgetArea);

    actions_ = std::make_unique<Actions>(ui_);
    actions_->createActions(this);
    buildLayout();
    actions_->createMenus(menuBar());
    actions_->fillToolBar(toolBar_);
    // The window carries every action as well, so their shortcuts still work while full screen
    // hides the menu bar and the toolbar.
    addActions(findChildren<QAction*>(QString(), Qt::FindDirectChildrenOnly));

    readSettings();
    updateWindowTitle();
    retranslateUi();
    connectActions();

    // Hidden until a check from the menu or a newer version; one automatic check after start-up.
    updateSettings_ = ui_.settings();
    updates_ = std::make_unique<CheckUpdatesDialog>(
        viewerProgram(), [this] { return networkAccessManager(); }, updateSettings_.get());
    updateTimer_ = new QTimer(this);
    updateTimer_->setSingleShot(true);
    updateTimer_->setInterval(kUpdateCheckDelayMs);
    connect(updateTimer_, &QTimer::timeout, updates_.get(), &CheckUpdatesDialog::checkUpdates);
    if (ui_.settings()->value("main/check_updates", 1).toInt() != 0)
        updateTimer_->start();
}

MainWindow::~MainWindow() {
    releaseProjectFile(this);
    if (mainWindow() == this)
        setMainWindow(nullptr);
}

void MainWindow::buildLayout() {
    toolBar_ = new QToolBar(this);
    toolBar_->setObjectName("Toolbar");
    toolBar_->setIconSize(QSize(16, 16));
    addToolBar(toolBar_);
    actions_->toolBarToggles.append(toolBar_->toggleViewAction());

    view_ = new ModelView(&scene_, this);
    view_->setVerticalAxisFixed(ui_.settings()->value("main/fix_vertical_axis", true).toBool());
    viewContainer_ = zeroMarginBox(this, view_);
    centralContainer_ = zeroMarginBox(this, viewContainer_);
    setCentralWidget(centralContainer_);

    playlistPane_ = new WorkspacePane(ui_, scene_, actions_.get(), this);
    playlistPane_->setObjectName("Playlist");
    addDockWidget(Qt::LeftDockWidgetArea, playlistPane_);
    consolePane_ = new ConsolePane(ui_, this);
    consolePane_->setObjectName("Console");
    consolePane_->openDatasets = [this] { return openDatasetFiles(); };
    consolePane_->openPlaylist = [this] { return currentFile_; };
    playlistPane_->openPlaylist = [this] { return currentFile_; };
    addDockWidget(Qt::BottomDockWidgetArea, consolePane_);

    playlistPane_->toggleViewAction()->setIcon(QIcon(":/images/icon16_gallery.png"));
    consolePane_->toggleViewAction()->setIcon(QIcon(":/images/icon16_console.png"));
    actions_->paneToggles.append(playlistPane_->toggleViewAction());
    actions_->paneToggles.append(consolePane_->toggleViewAction());
}

void MainWindow::connectActions() {
    Actions& a = *actions_;
    const struct {
        QAction* action;
        void (MainWindow::*slot)();
    } slots[] = {
        {a.openDataset, &MainWindow::onOpenDataset},
        {a.unloadAll, &MainWindow::onUnloadAll},
        {a.openPlaylist, &MainWindow::onOpenPlaylist},
        {a.fill, &MainWindow::onViewFill},
        {a.wireframe, &MainWindow::onViewWireframe},
        {a.points, &MainWindow::onViewPoints},
        {a.lighting, &MainWindow::onViewLighting},
        {a.stereo, &MainWindow::onViewStereo},
        {a.next, &MainWindow::onNext},
        {a.previous, &MainWindow::onPrevious},
        {a.showPointLayers, &MainWindow::onLayersPoints},
        {a.showModelLayers, &MainWindow::onLayersModels},
        {a.slideShow, &MainWindow::onSlideShow},
        {a.fullScreen, &MainWindow::onFullScreen},
        {a.about, &MainWindow::onHelpAbout},
        {a.checkUpdates, &MainWindow::onCheckForUpdates},
        {a.preferences, &MainWindow::onToolsPreferences},
    };
    for (const auto& entry : slots)
        connect(entry.action, &QAction::triggered, this, entry.slot);
    connect(a.savePlaylist, &QAction::triggered, this, &MainWindow::onSavePlaylist);
    connect(a.exit, &QAction::triggered, this, &QWidget::close);
    for (const QPointer<QAction>& recent : a.recentFiles)
        connect(recent, &QAction::triggered, this, &MainWindow::onOpenRecentFile);

    connect(&scene_, &Scene::datasetModified, this, &MainWindow::onDatasetModified);
    connect(&scene_, &Scene::siteModified, this, &MainWindow::onSiteModified);
    connect(&scene_, &Scene::workspaceLoaded, this, &MainWindow::onWorkspaceLoaded);
    connect(&scene_, &Scene::workspaceSaved, this, &MainWindow::onWorkspaceSaved);
    connect(&scene_, &Scene::workspaceModified, this, &MainWindow::onWorkspaceModified);

    playlistPane_->setThumbnailRequest([this] { view_->requestThumbnail(); });
    connect(view_, &ModelView::actionsChanged, this, &MainWindow::updateActions);
}

void MainWindow::setTranslators(QTranslator* qtTranslator, QTranslator* viewerTranslator) {
    qtTranslator_ = qtTranslator;
    viewerTranslator_ = viewerTranslator;
}

void MainWindow::setLanguage(const QString& code) {
    // An installed translator that loads new texts makes Qt send every widget a language change.
    const QString folder = QCoreApplication::applicationDirPath() + "/lang/";
    if (qtTranslator_)
        (void)qtTranslator_->load(QString("qt_%1.qm").arg(code), folder);
    if (viewerTranslator_)
        (void)viewerTranslator_->load(QString("viewer_%1.qm").arg(code), folder);
}

void MainWindow::updateActions() {
    Actions& a = *actions_;
    const int mode = view_->polygonMode();
    a.lighting->setChecked(view_->lighting());
    a.fill->setChecked(mode == kFill);
    a.wireframe->setChecked(mode == kLine);
    a.points->setChecked(mode == kPoint);
    a.stereo->setChecked(view_->isStereo());
    a.fullScreen->setChecked(fullScreen_);
    a.slideShow->setChecked(view_->isSlideShow());
}

void MainWindow::retranslateUi() {
    if (actions_)
        actions_->retranslate();
    if (toolBar_) {
        toolBar_->setWindowTitle(text("Toolbar"));
        toolBar_->toggleViewAction()->setStatusTip(text("Show or hide toolbar"));
    }
    if (playlistPane_) {
        playlistPane_->setWindowTitle(text("Playlist"));
        playlistPane_->toggleViewAction()->setStatusTip(text("Show or hide Playlist pane"));
    }
    if (consolePane_) {
        consolePane_->setWindowTitle(text("Console"));
        consolePane_->toggleViewAction()->setStatusTip(text("Show or hide Console pane"));
    }
    statusBar()->showMessage(text("Ready"));
}

void MainWindow::readSettings() {
    const std::unique_ptr<QSettings> settings = ui_.settings();
    if (!restoreGeometry(settings->value("geometry").toByteArray()))
        gui_shell::placeOnMostOfScreen(*this);
    restoreState(settings->value("windowState").toByteArray(), 0);
}

void MainWindow::writeSettings() {
    // Closing in full screen keeps the layout the user had before it.
    const std::unique_ptr<QSettings> settings = ui_.settings();
    settings->setValue("geometry", fullScreen_ ? geometryBeforeFullScreen_ : saveGeometry());
    settings->setValue("windowState", fullScreen_ ? layoutBeforeFullScreen_ : saveState(0));
}

QNetworkAccessManager* MainWindow::networkAccessManager() {
    if (!network_)
        network_ = new QNetworkAccessManager(this);
    return network_;
}

// View commands

void MainWindow::onViewFill() {
    view_->setPolygonMode(kFill);
    updateActions();
}

void MainWindow::onViewWireframe() {
    view_->setPolygonMode(kLine);
    updateActions();
}

void MainWindow::onViewPoints() {
    view_->setPolygonMode(kPoint);
    updateActions();
}

void MainWindow::onViewLighting() {
    view_->setLighting(!view_->lighting());
    updateActions();
}

void MainWindow::onViewStereo() {
    view_->setStereo(!view_->isStereo());
    updateActions();
}

void MainWindow::onSlideShow() {
    view_->setSlideShow(!view_->isSlideShow());
    updateActions();
}

void MainWindow::onLayersModels() {
    view_->setLayers(1, 0);
}

void MainWindow::onLayersPoints() {
    view_->setLayers(2, 0);
}

void MainWindow::onNext() {
    scene_.nextSite();
}

void MainWindow::onPrevious() {
    scene_.previousSite();
}

void MainWindow::onFullScreen() {
    if (fullScreen_)
        leaveFullScreen();
    else
        enterFullScreen();
    updateActions();
}

// The whole window goes full screen with only the view showing: the view keeps its parent, and
// with it its OpenGL context and the scene's objects in it.
void MainWindow::enterFullScreen() {
    geometryBeforeFullScreen_ = saveGeometry();
    rectBeforeFullScreen_ = geometry();
    layoutBeforeFullScreen_ = saveState(0);
    statesBeforeFullScreen_ = windowState();
    for (QDockWidget* dock : findChildren<QDockWidget*>())
        dock->hide();
    for (QToolBar* bar : findChildren<QToolBar*>(QString(), Qt::FindDirectChildrenOnly))
        bar->hide();
    menuBar()->hide();
    statusBar()->hide();
    fullScreen_ = true;
    setWindowState(statesBeforeFullScreen_ | Qt::WindowFullScreen);
    if (isVisible())
        show();
}

void MainWindow::leaveFullScreen() {
    setWindowState(statesBeforeFullScreen_ & ~Qt::WindowFullScreen);
    if (isVisible())
        show();
    menuBar()->show();
    statusBar()->show();
    restoreState(layoutBeforeFullScreen_, 0);
    if (!(statesBeforeFullScreen_ & Qt::WindowMaximized))
        setGeometry(rectBeforeFullScreen_);
    fullScreen_ = false;
}

void MainWindow::onToolsPreferences() {
    const bool fixVerticalAxis =
        preferences_ ? preferences_(this) : ui_.settings()->value("main/fix_vertical_axis", true).toBool();
    view_->setVerticalAxisFixed(fixVerticalAxis);
    view_->reloadDisplaySettings();
    consolePane_->readSettings();
}

QStringList MainWindow::openDatasetFiles() const {
    QStringList files;
    for (const std::shared_ptr<Site>& site : scene_.sites())
        for (const std::shared_ptr<Dataset>& dataset :
             site ? site->datasets() : std::vector<std::shared_ptr<Dataset>>())
            if (dataset && !dataset->path().empty())
                files << QString::fromStdString(dataset->path());
    return files;
}

void MainWindow::onCheckForUpdates() {
    updates_->checkUpdates();
    updates_->show();
}

void MainWindow::onHelpAbout() {
    AboutDialog dialog(viewerProgram(), this);
    ui_.runDialog(dialog);
}

// Events

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    QTimer::singleShot(0, this, &MainWindow::restored);
}

void MainWindow::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange)
        retranslateUi();
    QMainWindow::changeEvent(event);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (!maybeSave()) {
        event->ignore();
        return;
    }
    writeSettings();
    event->accept();
}

// Playlist file

void MainWindow::setModified(bool modified) {
    modified_ = modified;
    setWindowModified(modified);
}

void MainWindow::updateWindowTitle() {
    const QString name = currentFile_.isEmpty() ? QString("Untitled") : QFileInfo(currentFile_).fileName();
    setWindowTitle(name + QString::fromUtf8("[*] \u2014 Velmoro Viewer"));
}

void MainWindow::setCurrentFile(const QString& path) {
    currentFile_ = path;
    // The playlist's lock, so that another window or program asks before it writes over it; one
    // that holds it open already is told once. A save over the other's is refused by the save.
    setModified(false);
    if (path.isEmpty()) {
        releaseProjectFile(this);
    } else if (const std::string file = path.toUtf8().toStdString(); !holdsProjectFile(this, file)) {
        const std::string notice = openElsewhereNotice(file, holdProjectFile(this, file));
        if (!notice.empty())
            showInformation(ui_, this, QString::fromStdString(notice));
    }
    if (!path.isEmpty()) {
        const std::unique_ptr<QSettings> settings = ui_.settings();
        QStringList recent = settings->value("recentFileList").toStringList();
        recent.removeAll(path);
        recent.prepend(path);
        while (recent.size() > kRecentFiles)
            recent.removeLast();
        settings->setValue("recentFileList", recent);
        settings->sync();
        actions_->updateRecentFileActions();
    }
    updateWindowTitle();
}

bool MainWindow::maybeSave() {
    if (!modified_)
        return true;
    const QMessageBox::StandardButton answer =
        showWarning(ui_, this, text("The document has been modified.\nDo you want to save your changes?"),
                    QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::NoButton);
    if (answer == QMessageBox::Save)
        return onSavePlaylist();
    return answer == QMessageBox::Discard;
}

bool MainWindow::openPlaylist(const QString& path) {
    // Held from before it is read, so that a log set to its file stops before the lines of the
    // open land in it; a failed open holds the window's own file again.
    const std::string file = path.toUtf8().toStdString();
    const bool heldBefore = holdsProjectFile(this, file);
    const std::vector<ProjectHolder> others =
        heldBefore ? std::vector<ProjectHolder>() : holdProjectFile(this, file);
    std::vector<std::string> refusals;
    if (!scene_.loadPlaylist(file, &refusals)) {
        if (!heldBefore) {
            releaseProjectFile(this);
            if (!currentFile_.isEmpty())
                holdProjectFile(this, currentFile_.toUtf8().toStdString());
        }
        showWarning(ui_, this,
                    refusalText(QCoreApplication::translate("Errors", "Can't open file"), refusals));
        return false;
    }
    setModified(false);
    setCurrentFile(path);
    if (const std::string notice = openElsewhereNotice(file, others); !notice.empty())
        showInformation(ui_, this, QString::fromStdString(notice));
    return true;
}

bool MainWindow::savePlaylist(const QString& path) {
    std::string reason;
    if (!scene_.savePlaylist(path.toUtf8().toStdString(), &reason)) {
        showWarning(ui_, this,
                    refusalText(QCoreApplication::translate("Errors", "Can't save file"), {reason}));
        return false;
    }
    setCurrentFile(path);
    return true;
}

QString MainWindow::suggestedSaveName(const QString& currentFile) {
    if (currentFile.isEmpty())
        return QString();
    QString name = currentFile.mid(currentFile.lastIndexOf('/') + 1);
    name = name.mid(name.lastIndexOf('\\') + 1);
    const int dot = name.lastIndexOf('.');
    if (dot >= 0)
        name = name.left(dot) + ".3dv";
    return name;
}

void MainWindow::onOpenPlaylist() {
    if (!maybeSave())
        return;
    const QStringList files =
        ui_.chooseOpenFiles(this, text("Open File"), kFolderKey, playlistFilter(), nullptr);
    if (!files.isEmpty())
        openPlaylist(files.front());
}

bool MainWindow::onSavePlaylist() {
    // A playlist gets its own extension whatever was typed, so that it never replaces a dataset.
    const QString file = ui_.chooseSaveFile(this, text("Save File"), kFolderKey, playlistFilter(), nullptr,
                                            suggestedSaveName(currentFile_),
                                            dialog_paths::SaveNaming::KindExtension, true, this);
    if (file.isEmpty())
        return false;
    return savePlaylist(file);
}

void MainWindow::onUnloadAll() {
    if (!maybeSave())
        return;
    scene_.unloadAll();
    setCurrentFile(QString());
}

void MainWindow::onOpenRecentFile() {
    auto* action = qobject_cast<QAction*>(sender());
    if (!action || !maybeSave())
        return;
    openPlaylist(action->data().toString());
}

void MainWindow::onOpenDataset() {
    openDatasets(ui_, scene_, nullptr);
}

// The scene's signals

void MainWindow::onDatasetModified(Dataset*, int) {}

void MainWindow::onSiteModified(Site*, int) {
    setModified(true);
}

void MainWindow::onWorkspaceLoaded() {
    setModified(false);
    updateActions();
}

void MainWindow::onWorkspaceSaved() {
    setModified(false);
}

void MainWindow::onWorkspaceModified(int flags) {
    // Flag 1: the list of sites changed; 2 alone: only the current site did.
    if (flags & 1)
        setModified(true);
    updateActions();
}

}  // namespace viewer
