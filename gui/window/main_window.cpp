/*
 * Builds the main window and joins its parts: actions, toolbar, central view, dock panes and
 * dialogs. Panes and views reach the window through callbacks set here, and the handlers mostly
 * pass requests on to the scan view, the photos pane or a modal dialog. Some of those callbacks,
 * the action lists and the current window are process-wide state, which the constructor sets and
 * the destructor takes back. The layout goes through the settings when the window is built, when
 * it closes and around full screen.
 */
#include "gui/window/main_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDockWidget>
#include <QFile>
#include <QFileInfo>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QSettings>
#include <QStatusBar>
#include <QStyle>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTimer>
#include <QToolBar>
#include <QTranslator>
#include <QVBoxLayout>

#include "document/chunk.h"
#include "document/products/dense_cloud.h"
#include "document/products/mesh_model.h"
#include "document/records/camera.h"
#include "document/workspace.h"
#include "gui/central/scan_view.h"
#include "gui/dialogs/about_dialog.h"
#include "gui/dialogs/calibration/calibration_dialog.h"
#include "gui/dialogs/check_updates_dialog.h"
#include "gui/dialogs/coordinate_system_dialog.h"
#include "gui/dialogs/gradual_selection_dialog.h"
#include "gui/dialogs/lumak_program.h"
#include "gui/dialogs/magic_wand_dialog.h"
#include "gui/dialogs/matches_dialog.h"
#include "gui/dialogs/named_dialogs.h"
#include "gui/dialogs/preferences_dialog.h"
#include "gui/panes/console_pane.h"
#include "gui/panes/photos_pane.h"
#include "gui/panes/reference_pane.h"
#include "gui/panes/timeline_pane.h"
#include "gui/panes/workspace_pane.h"
#include "gui/panes/workspace_tree.h"
#include "gui/shell/actions.h"
#include "gui/shell/file_dialogs.h"
#include "gui/shell/message_boxes.h"
#include "gui/shell/scene.h"
#include "gui/shell/script_host.h"
#include "gui/shell/window_placement.h"
#include "gui/views/model/model_view.h"
#include "gui/views/photo/photo_view.h"

namespace main_window {

// The window constructed last, or null once that one is destroyed.
MainWindow* currentWindow = nullptr;

}  // namespace main_window

int MainStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const {
    // Toolbar icons take the size of small icons; other metrics pass through unchanged.
    if (metric == PM_ToolBarIconSize)
        return QProxyStyle::pixelMetric(PM_SmallIconSize, option, widget);
    return QProxyStyle::pixelMetric(metric, option, widget);
}

MainWindow* MainWindow::instance() {
    return main_window::currentWindow;
}

MainWindow::MainWindow(Scene& scene, QSettings& settings)
    : QMainWindow(nullptr), scene_(scene), settings_(settings) {
    // Set before anything else is built, so code that runs during construction already finds the
    // window through instance(), though its panes may not exist yet.
    main_window::currentWindow = this;
    // The panes and views start their commands with the window's services.
    scene_.setServices(services_.get());
    setDockNestingEnabled(true);
    setDocumentMode(true);
    // The side docks run the full height of the window.
    setCorner(Qt::TopLeftCorner, Qt::LeftDockWidgetArea);
    setCorner(Qt::BottomLeftCorner, Qt::LeftDockWidgetArea);
    setCorner(Qt::TopRightCorner, Qt::RightDockWidgetArea);
    setCorner(Qt::BottomRightCorner, Qt::RightDockWidgetArea);
    // The application takes ownership of the style and uses it for its other windows and dialogs
    // too.
    QApplication::setStyle(new MainStyle);

    Actions& actions = Actions::instance();
    actions.setupActions(this);

    toolbar_ = new QToolBar(this);
    // saveState() and restoreState() recognise toolbars and docks by object name. Changing this
    // name, or one of those given to the panes below, loses the stored place of that part.
    toolbar_->setObjectName(QStringLiteral("Toolbar"));
    addToolBar(toolbar_);
    actions.toolbarActions.append(toolbar_->toggleViewAction());

    // The photo views' one wand tolerance, and its dialog over this window.
    photo_view::loadWandTolerance(settings_);
    // The dialog works on its own copy of the value, and the caller's tolerance changes only on
    // acceptance. The callback captures the window, so the destructor has to clear it.
    photo_view::neighbours().askWandTolerance = [this](int& tolerance) {
        MagicWandDialog dialog(this);
        dialog.tolerance = tolerance;
        if (dialog.exec() != QDialog::Accepted)
            return false;
        tolerance = dialog.tolerance;
        return true;
    };
    const int stereoMode = settings_.value("main/stereo_mode", 0).toInt();

    scanView_ = new ScanView(scene_, this);
    scanView_->setupModelView(stereoMode);
    setCentralWidget(scanView_);

    auto* workspacePane = new WorkspacePane(scene_, this);
    workspacePane->setObjectName(QStringLiteral("Workspace"));
    workspace_ = workspacePane;
    // The tree opens what is activated in it in the central area.
    workspacePane->tree()->setViews(
        {[this](const std::shared_ptr<CameraBase>& camera) { openCameraInMainView(camera); },
         [this](const std::shared_ptr<MeshModel>& mesh) { openMeshInMainView(mesh.get()); },
         [this](const std::shared_ptr<DenseCloud>& cloud) { openDenseCloudInMainView(cloud.get()); },
         [](const std::shared_ptr<CameraBase>& camera) {
             // The hook is looked up on each call, so one that is set later is used and an empty
             // one is skipped.
             if (const auto& lookThrough = photos_pane::neighbours().resetViewpointToCamera)
                 lookThrough(camera);
         },
         [this] { photos_->filterBySelection(); }, [this] { photos_->filterByMarkers(); }});
    addDockWidget(Qt::LeftDockWidgetArea, workspace_);
    timeline_ = new TimelinePane(scene_, this);
    timeline_->setObjectName(QStringLiteral("Timeline"));
    addDockWidget(Qt::LeftDockWidgetArea, timeline_);
    // Hidden by default; a stored layout, restored below, can show it again.
    timeline_->hide();
    auto* referencePane = new ReferencePane(&scene_, this);
    referencePane->setObjectName(QStringLiteral("Reference"));
    reference_ = referencePane;
    // The pane's requests by camera key, resolved in the active chunk.
    const auto cameraOf = [this](std::int32_t key) {
        // Looks in the chunk that is active when the request arrives. Without one the result is a
        // null camera, which is passed on as it is.
        const std::shared_ptr<Chunk> chunk = scene_.activeChunk();
        return chunk ? chunk->camera(key) : nullptr;
    };
    connect(referencePane, &ReferencePane::showCameraRequested, this,
            [this, cameraOf](std::int32_t key) { openCameraInMainView(cameraOf(key)); });
    connect(referencePane, &ReferencePane::lookThroughRequested, this, [cameraOf](std::int32_t key) {
        if (const auto& lookThrough = photos_pane::neighbours().resetViewpointToCamera)
            lookThrough(cameraOf(key));
    });
    connect(referencePane, &ReferencePane::filterPhotosBySelectionRequested, this,
            [this] { photos_->filterBySelection(); });
    connect(referencePane, &ReferencePane::filterPhotosByMarkersRequested, this,
            [this] { photos_->filterByMarkers(); });
    connect(referencePane, &ReferencePane::projectModified, this, [this] { setModified(true); });
    // Puts the reference pane in a tab with the workspace pane, so it needs no addDockWidget() of
    // its own. raise() then brings the workspace tab to the front.
    tabifyDockWidget(workspace_, reference_);
    workspace_->raise();
    photos_ = new PhotosPane(&scene_, this);
    photos_->setObjectName(QStringLiteral("Photos"));
    addDockWidget(Qt::BottomDockWidgetArea, photos_);
    // The model view's and photo views' hand-overs to the photos pane and to the window's dialogs.
    connectModelView();
    // The dialog opens over the widget that asked, with the workspace that is current at that
    // moment.
    photos_pane::neighbours().showCameraMatches = [this](UiServices&, QWidget* parent, std::int32_t key) {
        MatchesDialog dialog(scene_.workspace(), parent);
        dialog.setReferenceCamera(key);
        dialog.exec();
    };
    // Captures nothing of the window. The label changes only when the input is accepted, and an
    // accepted empty text counts as an answer.
    photo_view::neighbours().askMarkerLabel = [](QWidget* parent, QString& label) {
        bool ok = false;
        const QString typed = QInputDialog::getText(parent, MainWindow::tr("Rename Marker"),
                                                    MainWindow::tr("Label:"), QLineEdit::Normal, label, &ok);
        if (ok)
            label = typed;
        return ok;
    };
    console_ = new ConsolePane(this);
    console_->setObjectName(QStringLiteral("Console"));
    // Asks for the workspace on each call instead of keeping a pointer, so the console follows a
    // change of project.
    console_->openProject = [this] { return services().workspace(); };
    CoordinateSystemDialog::openProject() = [this] { return services().workspace(); };
    tabifyDockWidget(photos_, console_);
    photos_->raise();

    // The order of the rows is the order in which the panes' show and hide actions enter
    // paneActions.
    const struct {
        QDockWidget* dock;
        const char* icon;
    } panes[] = {{workspace_, "workspace.png"},
                 {timeline_, "time.png"},
                 {reference_, "marker.png"},
                 {photos_, "photos.png"},
                 {console_, "console.png"}};
    for (const auto& pane : panes) {
        pane.dock->toggleViewAction()->setIcon(actions.icon(QString::fromLatin1(pane.icon)));
        actions.paneActions.append(pane.dock->toggleViewAction());
    }
    // Runs after both action lists have been filled with the toolbar's and the panes' actions.
    actions.setupMenus(menuBar());

    // Has to follow the creation and naming of the toolbar and all docks, since restoreState() can
    // only place parts that exist.
    restoreWindowLayout();
    updateWindowTitle();
    retranslateUi();

    // The window is the receiver of these connections, so Qt drops them when it is destroyed,
    // although the Actions object lives on.
    connect(actions.actFileExit, &QAction::triggered, this, &QWidget::close);
    connect(actions.actHelpContents, &QAction::triggered, this, &MainWindow::onHelpContents);
    connect(actions.actHelpAbout, &QAction::triggered, this, &MainWindow::onHelpAbout);
    connect(actions.actCheckForUpdates, &QAction::triggered, this, &MainWindow::onCheckForUpdates);
    connect(actions.actFullScreen, &QAction::triggered, this, &MainWindow::onFullScreen);
    connect(actions.actRunScript, &QAction::triggered, this, &MainWindow::onRunScript);
    connect(actions.actToolsPreferences, &QAction::triggered, this, &MainWindow::onToolsPreferences);
    connect(actions.actToolsCalibration, &QAction::triggered, this, &MainWindow::onToolsCalibration);
    connect(actions.actWandOptions, &QAction::triggered, this, &MainWindow::onWandOptions);
    connectLaunchers();
    connectProjectActions();
    connectSceneSignals();

    // The access manager is handed over as a function, so making the dialog does not yet create
    // one.
    updates_ = new CheckUpdatesDialog(
        lumakProgram(), [this] { return networkAccessManager(); }, &settings_);
    // An unset key counts as 1, so the check is on by default and runs 5000 ms after construction.
    // The dialog is the timer's context: if it is deleted earlier, the call is dropped.
    if (settings_.value("main/check_updates", 1).toInt() != 0)
        QTimer::singleShot(5000, updates_, &CheckUpdatesDialog::checkUpdates);

    // Until a stored geometry is restored, the first window takes most of its screen.
    gui_shell::placeOnMostOfScreen(*this);
}

MainWindow::~MainWindow() {
    // Deleted by hand before the window's children go. The access manager is one of those
    // children, so it is still there while the dialog is torn down.
    delete updates_;
    // This hook and the two below captured the window but are not members of it. Left set, they
    // would call into a destroyed window.
    photo_view::neighbours().askWandTolerance = nullptr;
    CoordinateSystemDialog::openProject() = nullptr;
    photos_pane::neighbours().showCameraMatches = nullptr;
    // The window does not own the scene, which may outlive it and must not keep a pointer to the
    // window's services.
    scene_.setServices(nullptr);
    Actions& actions = Actions::instance();
    // The listed actions belong to the toolbar and the docks, which are deleted with the window
    // after this body. The shared lists would be left with dangling pointers.
    actions.paneActions.clear();
    actions.toolbarActions.clear();
    // If another window has taken the place since, it stays the current one.
    if (main_window::currentWindow == this)
        main_window::currentWindow = nullptr;
}

void MainWindow::setTranslators(QTranslator* qtTranslator, QTranslator* programTranslator) {
    // The window keeps the pointers without owning them. Either may be null, and setLanguage()
    // then skips it.
    qtTranslator_ = qtTranslator;
    programTranslator_ = programTranslator;
}

// The code "de" loads qt_de.qm and lumakorde_de.qm from the "lang" folder beside the program.
// load() discards the translator's earlier contents even when the file is missing, so an unknown
// code leaves the untranslated source texts. For a translator installed in the application, Qt
// then sends a LanguageChange event, which reaches retranslateUi() through changeEvent().
void MainWindow::setLanguage(const QString& code) {
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/lang/");
    if (qtTranslator_)
        (void)qtTranslator_->load(folder + QStringLiteral("qt_%1.qm").arg(code));
    if (programTranslator_)
        (void)programTranslator_->load(folder + QStringLiteral("lumakorde_%1.qm").arg(code));
}

QNetworkAccessManager* MainWindow::networkAccessManager() {
    // The system's proxy settings are switched on, for the whole process, before the one manager
    // is made. The window is its parent and deletes it, so callers must not.
    if (!network_) {
        QNetworkProxyFactory::setUseSystemConfiguration(true);
        network_ = new QNetworkAccessManager(this);
    }
    return network_;
}

// Called at the end of building the window and again on each language change, so it needs every
// pane to exist. Qt takes the text of a toggle action from the title of its dock or toolbar, so
// the titles set here also rename the menu entries.
void MainWindow::retranslateUi() {
    Actions& actions = Actions::instance();
    actions.retranslateActions();
    toolbar_->setWindowTitle(tr("Toolbar"));
    workspace_->setWindowTitle(tr("Workspace"));
    timeline_->setWindowTitle(tr("Timeline"));
    reference_->setWindowTitle(tr("Reference"));
    photos_->setWindowTitle(tr("Photos"));
    console_->setWindowTitle(tr("Console"));
    toolbar_->toggleViewAction()->setStatusTip(tr("Show or hide toolbar"));
    workspace_->toggleViewAction()->setStatusTip(tr("Show or hide Workspace pane"));
    timeline_->toggleViewAction()->setStatusTip(tr("Show or hide Timeline pane"));
    reference_->toggleViewAction()->setStatusTip(tr("Show or hide Reference pane"));
    photos_->toggleViewAction()->setStatusTip(tr("Show or hide Photos pane"));
    console_->toggleViewAction()->setStatusTip(tr("Show or hide Console pane"));
    statusBar()->showMessage(tr("Ready"));
}

void MainWindow::saveWindowLayout() {
    settings_.setValue("geometry", saveGeometry());
    // The 0 is the version of the stored state. restoreState() refuses a state saved under another
    // number, so this one and the one in restoreWindowLayout() have to change together.
    settings_.setValue("windowState", saveState(0));
}

void MainWindow::restoreWindowLayout() {
    // On a first start both values are empty. The two calls then fail without changing anything,
    // and the layout stays as it was built.
    restoreGeometry(settings_.value("geometry").toByteArray());
    restoreState(settings_.value("windowState").toByteArray(), 0);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // A false answer keeps the window open, and the layout is not stored.
    if (!maybeSave()) {
        event->ignore();
        return;
    }
    // A layout taken in full screen would bring back hidden docks on the next start.
    if (!isFullScreen())
        saveWindowLayout();
    event->accept();
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // With a delay of zero, restored() runs once control is back in the event loop, after the show
    // event has been handled. Each further show event queues it again.
    QTimer::singleShot(0, this, &MainWindow::restored);
}

void MainWindow::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange)
        retranslateUi();
    QMainWindow::changeEvent(event);
}

void MainWindow::onFullScreen() {
    // Leaving full screen brings the docks back from the settings, where the branch below stored
    // them on the way in.
    if (isFullScreen()) {
        showNormal();
        restoreWindowLayout();
        return;
    }
    // Must come before the docks are hidden, or the stored layout would have them hidden too.
    saveWindowLayout();
    // The list needs one element type, so the two panes held by their own class are cast to
    // QDockWidget.
    for (QDockWidget* dock : {static_cast<QDockWidget*>(console_), workspace_,
                              static_cast<QDockWidget*>(photos_), reference_, timeline_})
        dock->hide();
    showFullScreen();
}

void MainWindow::onHelpAbout() {
    AboutDialog dialog(lumakProgram(), this);
    dialog.exec();
}

void MainWindow::onHelpContents() {
    // The guide is built into the program; one window, raised again on the next request.
    auto* help = findChild<QDialog*>(QStringLiteral("helpWindow"));
    if (!help) {
        // Registers the compiled-in resources explicitly. When they are linked from a static
        // library, the ":/help" path may otherwise not be found.
        Q_INIT_RESOURCE(help);
        QFile guide(QStringLiteral(":/help/user-guide.md"));
        // On failure no window is created, so the next request tries again from the start.
        if (!guide.open(QIODevice::ReadOnly)) {
            ::showWarning(this, QCoreApplication::translate("Errors", "Failed to launch help."));
            return;
        }
        help = new QDialog(this);
        help->setObjectName(QStringLiteral("helpWindow"));
        help->setWindowTitle(tr("Lumakorde Help"));
        auto* text = new QTextBrowser(help);
        text->setOpenExternalLinks(true);
        text->setMarkdown(QString::fromUtf8(guide.readAll()));
        text->document()->setDocumentMargin(12);
        auto* layout = new QVBoxLayout(help);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(text);
        help->resize(760, 720);
    }
    help->show();
    help->raise();
    help->activateWindow();
}

void MainWindow::onRunScript() {
    // Stand-in for the script dialog: the remembered path and argument line through the dialog
    // seam, and its browse button's chooser when no path is given.
    const QString pathKey = QStringLiteral("main/script_path");
    const QString argumentsKey = QStringLiteral("main/script_args");
    // The map carries the remembered values into the dialog and its answers back out.
    QVariantMap values{{QStringLiteral("script_path"), settings_.value(pathKey, QString())},
                       {QStringLiteral("script_args"), settings_.value(argumentsKey, QString())}};
    // A cancelled dialog ends here, and the remembered path and arguments stay as they were.
    if (!execDialog(QStringLiteral("RunScriptDialog"), values))
        return;
    QString path = values.value(QStringLiteral("script_path")).toString();
    if (path.isEmpty()) {
        path = ::chooseOpenFile(this, QString(), QString(),
                                QStringLiteral("Python Scripts (*.py);;All Files (*.*)"));
        // Cancelling the chooser is the user's answer, not a fault to warn about.
        if (path.isEmpty())
            return;
    }
    // isFile() is also false for a folder, not only for a missing path.
    if (!QFileInfo(path).isFile()) {
        ::showWarning(this,
                      QCoreApplication::translate("RunScriptDialog", "Please select valid script file"));
        return;
    }
    const QString argumentLine = values.value(QStringLiteral("script_args")).toString();
    // Stored only after the path has passed the check, so a wrong entry does not replace the last
    // good one.
    settings_.setValue(pathKey, path);
    settings_.setValue(argumentsKey, argumentLine);
    // The script's path goes in first, and the front of the list is what gets run below, so the
    // list must not come back empty.
    const std::vector<std::string> arguments =
        script_host::scriptArguments(path.toUtf8().toStdString(), argumentLine.toUtf8().toStdString());
    // Without a script host nothing runs, but the path and arguments have already been remembered.
    if (ScriptHost* host = scriptHost())
        host->runScript(arguments.front(), arguments);
}

void MainWindow::onToolsCalibration() {
    const std::shared_ptr<Chunk> chunk = activeChunk();
    if (!chunk)
        return;
    // Accepting writes the sensors with one modified signal, which refreshes what shows them.
    CalibrationDialog dialog(chunk, this);
    dialog.exec();
}

void MainWindow::onToolsPreferences() {
    // Gives the dialog access to the window through functions. They capture the window, and the
    // dialog is modal and ends within this method, so they are not called after it.
    PreferencesHost host;
    host.modelView = [this](PreferencesHost::ModelViewValues& values) {
        const ModelView* view = scanView_->modelView();
        // Returning false tells the dialog that there is no model view; the values are then left
        // untouched.
        if (!view)
            return false;
        values.backgroundColor = view->backgroundColor();
        values.stereoMode = view->stereoMode();
        values.stereoBase = view->stereoBase();
        values.useVbo = view->useVbo();
        return true;
    };
    // Fetches the view on each call, because a change of stereo mode from the same dialog can
    // replace it.
    host.applyToModelView = [this](unsigned colour, bool showModel, bool useVbo) {
        if (ModelView* view = scanView_->modelView()) {
            view->setBackgroundColor(colour);
            view->applyShowModel(showModel);
            view->setUseVbo(useVbo);
        }
    };
    host.stereoMode = [this] { return modelViewStereoMode(); };
    host.setStereoMode = [this](int mode) { setModelViewStereoMode(mode); };
    host.setStereoBase = [this](double base) { setModelViewStereoParameter(base); };
    host.setLanguage = [this](const QString& code) { setLanguage(code); };
    host.openProject = [this] { return services().workspace(); };
    PreferencesDialog dialog(settings_, std::move(host), this);
    dialog.exec();
    // Runs after a cancelled dialog too; the console then only reads its settings again.
    console_->loadSettings();
}

void MainWindow::onWandOptions() {
    photo_view::editWandTolerance(settings_);
}

// The callbacks are stored in the view itself, so a rebuilt view starts without them. That is why
// this runs in the constructor and again after a change of stereo mode.
void MainWindow::connectModelView() {
    if (ModelView* view = scanView_->modelView()) {
        view->photoFilters.byPoint = [this](const vector3d& p) { photos_->filterByPoint(p.x, p.y, p.z); };
        view->photoFilters.bySelection = [this] { photos_->filterBySelection(); };
        view->photoFilters.byPoints = [this] { photos_->filterByPoints(); };
        view->photoFilters.byMarkers = [this] { photos_->filterByMarkers(); };
        // The view supplies the parent, and the workspace is taken when the dialog opens.
        view->gradualSelection.points = [this](QWidget* parent) {
            SelectPointsDialog dialog(scene_.workspace(), parent);
            dialog.exec();
        };
        view->gradualSelection.components = [this](QWidget* parent) {
            SelectComponentsDialog dialog(scene_.workspace(), parent);
            dialog.exec();
        };
    }
}

void MainWindow::setModelViewStereoMode(int mode) {
    const ModelView* view = scanView_->modelView();
    // Asking for the mode already in use returns early and so avoids setting up the view again.
    // Without a view the request is dropped.
    if (!view || view->stereoMode() == mode)
        return;
    // A view without stereo buffers is rebuilt for hardware stereo: the new one gets the
    // window's hand-overs too.
    scanView_->setupModelView(mode);
    connectModelView();
}

int MainWindow::modelViewStereoMode() const {
    const ModelView* view = scanView_->modelView();
    // Without a view the answer is 0, the same value the constructor assumes when
    // "main/stereo_mode" is not set.
    return view ? view->stereoMode() : 0;
}

void MainWindow::setModelViewStereoParameter(double value) {
    // The view repaints itself on a new base.
    if (ModelView* view = scanView_->modelView())
        view->setStereoBase(value);
}

void MainWindow::openCameraInMainView(const std::shared_ptr<CameraBase>& camera) {
    scanView_->openCamera(camera);
}

void MainWindow::openCameraInNewTab(const std::shared_ptr<CameraBase>& camera) {
    scanView_->openCameraNewTab(camera);
}

void MainWindow::openMeshInMainView(MeshModel* model) {
    scanView_->openMesh(model);
}

void MainWindow::openDenseCloudInMainView(DenseCloud* cloud) {
    scanView_->openDenseCloud(cloud);
}

void MainWindow::onCheckForUpdates() {
    // Shows the dialog at once, whatever the outcome, since the user asked for it. The timed check
    // at startup only calls checkUpdates().
    updates_->checkUpdates();
    updates_->show();
}

bool MainWindow::currentViewpoint(Viewpoint& viewpoint) {
    ModelView* view = scanView_->modelView();
    // Without a model view the caller's viewpoint is left as it was.
    if (!view)
        return false;
    viewpoint = view->viewpoint();
    return true;
}

bool MainWindow::setCurrentViewpoint(const Viewpoint& viewpoint) {
    ModelView* view = scanView_->modelView();
    if (!view)
        return false;
    view->setViewpoint(viewpoint);
    // Only schedules a repaint, so the new viewpoint appears once events are processed.
    view->update();
    return true;
}

bool MainWindow::execDialog(const QString& dialogName, QVariantMap& values) {
    // The dialog is chosen by name and gets the window as parent, the current workspace and the
    // window's services. The answers come back in values.
    return named_dialogs::exec(dialogName, values, {this, scene_.workspace(), services_.get()});
}

std::shared_ptr<Workspace> MainWindow::workspace() {
    return scene_.workspace();
}

std::shared_ptr<Chunk> MainWindow::activeChunk() {
    return scene_.activeChunk();
}

void MainWindow::startNewProject() {
    // Does not go through maybeSave(), so a caller that wants unsaved changes kept has to ask
    // first.
    scene_.setWorkspace(Workspace::create());
}

void MainWindow::openMesh(const std::shared_ptr<MeshModel>& model) {
    // Only the raw pointer is passed on; the caller's shared pointer keeps the mesh alive during
    // the call.
    openMeshInMainView(model.get());
}
