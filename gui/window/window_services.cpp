/*
 * Answers requests for dialogs, values, settings and document access through the current main
 * window, which is looked up at the time of the call and may be absent. Without a window most
 * requests fall back to a neutral result such as false, null, an empty string or no action. The
 * methods before getInt mostly work directly on the calling thread, while from getInt on each body
 * is handed to the GUI thread through gui_thread. Several of the latter, such as viewpoint and
 * document, are thin wrappers that add this hop to a direct method.
 */
#include "gui/window/window_services.h"

#include <QCoreApplication>
#include <QMenuBar>
#include <QSettings>

#include "commands/processing_settings.h"
#include "crs/coordinate_system.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/records/camera.h"
#include "document/tie_points/viewpoint.h"
#include "document/workspace.h"
#include "gui/dialogs/batch/batch_progress_worker.h"
#include "gui/dialogs/check_updates_dialog.h"
#include "gui/dialogs/close_holes_dialog.h"
#include "gui/dialogs/lumak_program.h"
#include "gui/dialogs/mesh_mapping_dialog.h"
#include "gui/dialogs/mesh_metrics_dialog.h"
#include "gui/dialogs/mesh_statistics_dialog.h"
#include "gui/dialogs/projection_dialog.h"
#include "gui/panes/console_pane.h"
#include "gui/shell/file_dialogs.h"
#include "gui/shell/gui_thread.h"
#include "gui/shell/images_check.h"
#include "gui/shell/input_dialogs.h"
#include "gui/shell/message_boxes.h"
#include "gui/shell/progress_workers.h"
#include "gui/shell/scene.h"
#include "gui/window/main_window.h"

namespace window_services {

// Shared by the four file and folder choosers below, so they all work with the same folder key.
constexpr char kFolderKey[] = "python";
constexpr char kFilter[] = "All files (*.*)";
// Used with both signs, so the accepted range is symmetric: -2147483647 to 2147483647. The lowest
// 32-bit integer, -2147483648, falls just outside it.
constexpr int kIntegerLimit = 2147483647;

// The length is passed explicitly, so text with an embedded zero byte is converted whole instead
// of stopping there.
QString text(const std::string& utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

std::string utf8Of(const QString& text) {
    return text.toUtf8().toStdString();
}

QString title() {
    return QString::fromLatin1(message_boxes::kTitle);
}

}  // namespace window_services

using window_services::text;
using window_services::utf8Of;

WindowServices::WindowServices() = default;

WindowServices::~WindowServices() = default;

// Prefers the installed script handler when it is of this class, so callers share its state.
// Otherwise each call makes a new object, which is not installed here; its fallback settings then
// live only as long as the caller keeps it.
std::shared_ptr<WindowServices> WindowServices::forWindow() {
    if (auto installed = std::dynamic_pointer_cast<WindowServices>(pyHandler()))
        return installed;
    return std::make_shared<WindowServices>();
}

// Null when no window exists, which Qt takes as a dialog without a parent.
QWidget* WindowServices::dialogParent() const {
    return MainWindow::instance();
}

// Without a window this returns false and leaves the values as they were.
bool WindowServices::execDialog(const QString& dialogName, QVariantMap& values) {
    return MainWindow::instance() && MainWindow::instance()->execDialog(dialogName, values);
}

bool WindowServices::checkImagesOfFrames(const std::shared_ptr<Chunk>& chunk,
                                         const std::set<std::int32_t>& frameKeys,
                                         const std::set<std::int32_t>& cameraKeys) {
    // For callers that need only the yes or no: the list of ignored photos is collected and
    // dropped.
    std::vector<IgnoredPhoto> ignored;
    return checkImagesIgnoring(chunk, frameKeys, cameraKeys, ignored);
}

bool WindowServices::checkImagesIgnoring(const std::shared_ptr<Chunk>& chunk,
                                         const std::set<std::int32_t>& frameKeys,
                                         const std::set<std::int32_t>& cameraKeys,
                                         std::vector<IgnoredPhoto>& ignored) {
    // With no chunk there are no frames to walk, so the check runs on an empty list and its answer
    // is passed on.
    if (!chunk)
        return gui::checkImages(*this, {});
    std::vector<gui::MissingImage> listed;
    // An empty key set means no restriction, not nothing: all frames of the chunk, but only its
    // enabled cameras. With no frame keys and camera keys {3}, for example, camera 3 is checked in
    // every frame.
    if (!gui::checkImagesOfFrames(*this, chunk, frameKeys.empty() ? chunk->frameKeys() : frameKeys,
                                  cameraKeys.empty() ? chunk->enabledCameraKeys() : cameraKeys, &listed))
        return false;
    // Reached only when the check let the work go on, so a refusal adds nothing to the caller's
    // list. Entries are appended, not replaced, and those without a camera or frame are skipped as
    // they have no keys. The last field is true when both sizes are known: 4000 by 3000 gives
    // true, 0 by 0 gives false.
    for (const gui::MissingImage& image : listed) {
        const std::shared_ptr<Frame> frame = image.camera ? image.camera->frame() : nullptr;
        if (frame)
            ignored.push_back({frame->key(), image.camera->key(), image.width != 0 && image.height != 0});
    }
    return true;
}

// Runs on the calling thread; viewpoint() is the variant that goes through the GUI thread.
bool WindowServices::currentViewpoint(Viewpoint& viewpoint) {
    MainWindow* window = MainWindow::instance();
    return window && window->currentViewpoint(viewpoint);
}

// The window's settings win whenever there is a window. The fallback is created on first need and
// then kept, so the returned reference stays valid as long as this object does.
QSettings& WindowServices::settings() {
    if (MainWindow* window = MainWindow::instance())
        return window->settings();
    if (!programSettings_)
        programSettings_ = std::make_unique<QSettings>();
    return *programSettings_;
}

std::shared_ptr<Workspace> WindowServices::workspace() {
    MainWindow* window = MainWindow::instance();
    return window ? window->workspace() : nullptr;
}

std::shared_ptr<Chunk> WindowServices::activeChunk() {
    MainWindow* window = MainWindow::instance();
    return window ? window->activeChunk() : nullptr;
}

void WindowServices::announceWorkspace() {
    if (MainWindow* window = MainWindow::instance())
        window->scene().announceWorkspace();
}

// The base class is asked first, on the calling thread; a yes there saves the trip to the GUI
// thread.
bool WindowServices::hasUnsavedChanges(const std::shared_ptr<Workspace>& workspace) {
    if (UiServices::hasUnsavedChanges(workspace))
        return true;
    // The window's mark counts for the document it shows.
    return gui_thread::call([&] {
        // The modified flag describes one document only, so it is ignored when another workspace,
        // or none, is asked about.
        MainWindow* window = MainWindow::instance();
        return window && workspace && window->workspace() == workspace && window->isModified();
    });
}

void WindowServices::startNewProject() {
    if (MainWindow* window = MainWindow::instance())
        window->startNewProject();
}

void WindowServices::openMesh(const std::shared_ptr<MeshModel>& model) {
    if (MainWindow* window = MainWindow::instance())
        window->openMesh(model);
}

// The statistics are passed by plain reference, so they must outlive the dialog, which lives on
// this stack frame.
void WindowServices::showMeshStatistics(UIMeshStatistics& statistics) {
    MeshStatisticsDialog dialog(statistics, dialogParent());
    execWidgetDialog(dialog);
}

void WindowServices::showMeshMapping(const UIMeshMapping& mapping) {
    MeshMappingDialog dialog(mapping, dialogParent());
    execWidgetDialog(dialog);
}

// The dialog works on the caller's preview object; the return value tells whether it was accepted.
bool WindowServices::chooseCloseHolesLevel(CloseHolesPreview& preview) {
    CloseHolesDialog dialog(preview, dialogParent());
    return execWidgetDialog(dialog);
}

void WindowServices::showMeshMetrics(const CmdMeshMetrics& metrics) {
    MeshMetricsDialog dialog(metrics, dialogParent());
    execWidgetDialog(dialog);
}

// Cancelling returns the value passed in: a call with 5 gives 5 whether the user cancels or
// accepts it unchanged, so the caller cannot tell the two apart.
int WindowServices::getInt(const std::string& label, int value) {
    return gui_thread::call([&] {
        bool ok = false;
        const int chosen = input_dialogs::askInteger(dialogParent(), window_services::title(), text(label),
                                                     value, -window_services::kIntegerLimit,
                                                     window_services::kIntegerLimit, 1, &ok);
        return ok ? chosen : value;
    });
}

double WindowServices::getFloat(const std::string& label, double value) {
    return gui_thread::call([&] {
        bool ok = false;
        // The integer limit fits a double exactly, so both number prompts share the same bounds.
        const double limit = window_services::kIntegerLimit;
        const double chosen = input_dialogs::askDouble(dialogParent(), window_services::title(), text(label),
                                                       value, -limit, limit, 10, &ok);
        return ok ? chosen : value;
    });
}

// Unlike the number prompts, cancelling gives an empty string and not the proposed value.
// Accepting an emptied field gives the same result.
std::string WindowServices::getString(const std::string& label, const std::string& value) {
    return gui_thread::call([&] {
        bool ok = false;
        const QString chosen = input_dialogs::askText(dialogParent(), window_services::title(), text(label),
                                                      QLineEdit::Normal, text(value), &ok);
        return ok ? utf8Of(chosen) : std::string();
    });
}

CoordinateSystem WindowServices::getCoordinateSystem(const std::string& label,
                                                     const CoordinateSystem& value) {
    return gui_thread::call([&] {
        // The window is looked up inside the GUI call. With none, the result is a
        // default-constructed system, not the value passed in.
        if (!MainWindow::instance())
            return CoordinateSystem();
        return ProjectionDialog::selectCoordinateSystem(*this, MainWindow::instance(), text(label), value);
    });
}

std::string WindowServices::getOpenFileName(const std::string& hint) {
    return gui_thread::call([&] {
        return utf8Of(chooseOpenFile(text(hint), QString::fromLatin1(window_services::kFolderKey),
                                     QString::fromLatin1(window_services::kFilter), nullptr));
    });
}

// Keeps the order in which the chooser lists the files; when it returns none, the result is an
// empty vector.
std::vector<std::string> WindowServices::getOpenFileNames(const std::string& hint) {
    return gui_thread::call([&] {
        std::vector<std::string> paths;
        for (const QString& path :
             chooseOpenFiles(text(hint), QString::fromLatin1(window_services::kFolderKey),
                             QString::fromLatin1(window_services::kFilter), nullptr))
            paths.push_back(utf8Of(path));
        return paths;
    });
}

std::string WindowServices::getSaveFileName(const std::string& hint) {
    return gui_thread::call([&] {
        return utf8Of(chooseSaveFile(text(hint), QString::fromLatin1(window_services::kFolderKey),
                                     QString::fromLatin1(window_services::kFilter), nullptr));
    });
}

std::string WindowServices::getExistingDirectory(const std::string& hint) {
    return gui_thread::call([&] {
        return utf8Of(chooseDirectory(text(hint), QString::fromLatin1(window_services::kFolderKey)));
    });
}

void WindowServices::messageBox(const std::string& message) {
    // The lambda refers to the caller's string, so it relies on gui_thread::run finishing before
    // it returns.
    gui_thread::run([&] { showInformation(text(message)); });
}

bool WindowServices::viewpoint(Viewpoint& viewpoint) {
    return gui_thread::call([&] { return currentViewpoint(viewpoint); });
}

bool WindowServices::setViewpoint(const Viewpoint& viewpoint) {
    return gui_thread::call([&] {
        MainWindow* window = MainWindow::instance();
        return window && window->setCurrentViewpoint(viewpoint);
    });
}

// An empty string can mean an empty console, no console pane or no window.
std::string WindowServices::consoleText() {
    return gui_thread::call([] {
        MainWindow* window = MainWindow::instance();
        if (!window || !window->consolePane())
            return std::string();
        return window->consolePane()->text().toStdString();
    });
}

void WindowServices::clearConsole() {
    gui_thread::run([] {
        MainWindow* window = MainWindow::instance();
        if (window && window->consolePane())
            window->consolePane()->clear();
    });
}

// Reads the application's default settings store, not the object settings() returns. The setter
// below writes the same key in the same store, so the pair must be changed together; an unset mask
// reads as 0.
unsigned WindowServices::gpuMask() {
    return gui_thread::call([] {
        QSettings settings;
        return processing_settings::readBits(settings, QStringLiteral("main/opencl_mask"), 0);
    });
}

void WindowServices::setGpuMask(unsigned mask) {
    gui_thread::run([mask] {
        QSettings settings;
        settings.setValue(QStringLiteral("main/opencl_mask"), mask);
    });
}

// Falls back to 0 when nothing is stored, and shares its key with the setter below, as the mask
// does.
int WindowServices::cpuCoresInactive() {
    return gui_thread::call([] {
        QSettings settings;
        return processing_settings::readInt(settings, QStringLiteral("main/opencl_cores_inactive"), 0);
    });
}

void WindowServices::setCpuCoresInactive(int count) {
    gui_thread::run([count] {
        QSettings settings;
        settings.setValue(QStringLiteral("main/opencl_cores_inactive"), count);
    });
}

// The name scripts' callers use for workspace(), with the hop to the GUI thread added; null
// without a window.
std::shared_ptr<Workspace> WindowServices::document() {
    return gui_thread::call([this] { return workspace(); });
}

// Replaces the workspace in the window's scene; without a window the document is dropped silently.
void WindowServices::setDocument(const std::shared_ptr<Workspace>& document) {
    gui_thread::run([&] {
        if (MainWindow* window = MainWindow::instance())
            window->scene().setWorkspace(document);
    });
}

// Joins three numbers with dots: 2, 1 and 0 become "2.1.0".
std::string WindowServices::version() {
    return gui_thread::call([] {
        // The installed version's major, minor and patch numbers.
        const ProgramInfo::Version& installed = lumakProgram().installed;
        return std::to_string(installed[0]) + "." + std::to_string(installed[1]) + "." +
               std::to_string(installed[2]);
    });
}

// The leading :: picks the free function; without it the name would find this method, which takes
// other arguments.
bool WindowServices::runWithProgress(const std::function<bool(ProgressCallback*)>& work) {
    // The GUI thread waits in the progress dialog while the work runs on the runner's worker.
    return gui_thread::call([&] { return ::runWithProgress(dialogParent(), work); });
}

bool WindowServices::runBatchProcessing(const std::shared_ptr<Workspace>& workspace, const BatchList& list) {
    // A document job runs on the scene's workspace as it is when the job starts (the scene hands
    // out its copy under its own lock, from any thread).
    return gui_thread::call([&] {
        // The job gets a getter instead of a pointer, so it can ask for the scene's workspace at
        // its start. The explicit this-> is needed because the parameter of the same name hides
        // the method.
        return batch_progress::runBatchProcessing(dialogParent(), workspace, list,
                                                  [this] { return this->workspace(); });
    });
}

// Lets the window repaint and react during long work. Handlers of pending events run inside this
// call, so state may have changed when it returns.
void WindowServices::update() {
    gui_thread::run([] { QCoreApplication::processEvents(); });
}

void WindowServices::quit() {
    gui_thread::run([] {
        if (MainWindow* window = MainWindow::instance()) {
            // Clearing the flag must come before close(), which would otherwise find a modified
            // project and ask about it. Unsaved changes are therefore discarded.
            window->setModified(false);
            window->close();
        }
    });
}

// The action is held by shared pointer through the call; without a window no item is added.
void WindowServices::addMenuItem(std::shared_ptr<PyAction> action, const std::string& path,
                                 const std::string& shortcut) {
    gui_thread::run([&] {
        if (MainWindow* window = MainWindow::instance())
            script_menus::addMenuItem(window->menuBar(), window, action, text(path), text(shortcut));
    });
}

// The path goes through the same text conversion as in addMenuItem, so both name menus alike.
void WindowServices::addMenuSeparator(const std::string& path) {
    gui_thread::run([&] {
        if (MainWindow* window = MainWindow::instance())
            script_menus::addMenuSeparator(window->menuBar(), text(path));
    });
}
