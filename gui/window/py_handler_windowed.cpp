/*
 * Answers a script's host calls with the main window's dialogs, panes and scene. Each method wraps
 * its body in gui_thread::call when it has a result to hand back and in gui_thread::run when it
 * has none. The bodies mostly capture arguments by reference, which holds only because the caller
 * waits for them to finish. The main window is looked up afresh in every body that needs it and
 * checked before it is dereferenced, while most dialogs simply take it as parent. Text is UTF-8 on
 * the caller's side and QString on Qt's, converted at the boundary.
 */
#include "gui/window/py_handler_windowed.h"

#include <QCoreApplication>
#include <QMenuBar>
#include <QSettings>

#include "commands/processing_settings.h"
#include "crs/coordinate_system.h"
#include "document/tie_points/viewpoint.h"
#include "gui/panes/console_pane.h"
#include "gui/panes/reference_import_export.h"
#include "gui/shell/file_dialogs.h"
#include "gui/shell/gui_thread.h"
#include "gui/shell/input_dialogs.h"
#include "gui/shell/message_boxes.h"
#include "gui/shell/progress_workers.h"
#include "gui/shell/scene.h"
#include "gui/window/check_updates_dialog.h"
#include "gui/window/main_window.h"

namespace py_handler_windowed {

// Passed by all four file and folder choosers, so they share one entry.
constexpr char kFolderKey[] = "python";
constexpr char kFilter[] = "All files (*.*)";
// The largest 32-bit int. Its negative serves as the lower bound, so the smallest int,
// -2147483648, cannot be entered.
constexpr int kIntegerLimit = 2147483647;

// Passes the length explicitly, so a null character inside the string does not cut it short.
QString text(const std::string& utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

// Encodes as UTF-8 whatever the system's locale is, matching what text() expects.
std::string utf8Of(const QString& text) {
    return text.toUtf8().toStdString();
}

QString title() {
    return QString::fromLatin1(message_boxes::kTitle);
}

}  // namespace py_handler_windowed

using py_handler_windowed::text;
using py_handler_windowed::utf8Of;

// Cancelling returns the value that was offered: with 5 offered, Cancel gives 5, and the caller
// cannot tell that from accepting 5 unchanged.
int PyHandlerWindowed::getInt(const std::string& label, int value) {
    return gui_thread::call([&] {
        bool ok = false;
        const int chosen = input_dialogs::askInteger(MainWindow::instance(), py_handler_windowed::title(),
                                                     text(label), value, -py_handler_windowed::kIntegerLimit,
                                                     py_handler_windowed::kIntegerLimit, 1, &ok);
        return ok ? chosen : value;
    });
}

double PyHandlerWindowed::getFloat(const std::string& label, double value) {
    return gui_thread::call([&] {
        bool ok = false;
        // The int limit converts to double exactly, so both number dialogs cover the same range.
        const double limit = py_handler_windowed::kIntegerLimit;
        const double chosen = input_dialogs::askDouble(MainWindow::instance(), py_handler_windowed::title(),
                                                       text(label), value, -limit, limit, 10, &ok);
        return ok ? chosen : value;
    });
}

// Unlike the number dialogs, cancelling gives an empty string and not the offered value. An empty
// text that was accepted looks the same to the caller.
std::string PyHandlerWindowed::getString(const std::string& label, const std::string& value) {
    return gui_thread::call([&] {
        bool ok = false;
        const QString chosen = input_dialogs::askText(MainWindow::instance(), py_handler_windowed::title(),
                                                      text(label), QLineEdit::Normal, text(value), &ok);
        return ok ? utf8Of(chosen) : std::string();
    });
}

CoordinateSystem PyHandlerWindowed::getCoordinateSystem(const std::string& label,
                                                        const CoordinateSystem& value) {
    return gui_thread::call([&] {
        // Without a window the projection dialog is not opened and a default-constructed system is
        // returned, not the one passed in.
        if (!MainWindow::instance())
            return CoordinateSystem();
        return ProjectionDialog::selectCoordinateSystem(MainWindow::instance(), text(label), value);
    });
}

std::string PyHandlerWindowed::getOpenFileName(const std::string& hint) {
    return gui_thread::call([&] {
        return utf8Of(chooseOpenFile(MainWindow::instance(), text(hint),
                                     QString::fromLatin1(py_handler_windowed::kFolderKey),
                                     QString::fromLatin1(py_handler_windowed::kFilter)));
    });
}

// Keeps the chooser's order; when it returns no paths the result is an empty vector.
std::vector<std::string> PyHandlerWindowed::getOpenFileNames(const std::string& hint) {
    return gui_thread::call([&] {
        std::vector<std::string> paths;
        for (const QString& path : chooseOpenFiles(MainWindow::instance(), text(hint),
                                                   QString::fromLatin1(py_handler_windowed::kFolderKey),
                                                   QString::fromLatin1(py_handler_windowed::kFilter)))
            paths.push_back(utf8Of(path));
        return paths;
    });
}

std::string PyHandlerWindowed::getSaveFileName(const std::string& hint) {
    return gui_thread::call([&] {
        return utf8Of(chooseSaveFile(MainWindow::instance(), text(hint),
                                     QString::fromLatin1(py_handler_windowed::kFolderKey),
                                     QString::fromLatin1(py_handler_windowed::kFilter)));
    });
}

std::string PyHandlerWindowed::getExistingDirectory(const std::string& hint) {
    return gui_thread::call([&] {
        return utf8Of(chooseDirectory(MainWindow::instance(), text(hint),
                                      QString::fromLatin1(py_handler_windowed::kFolderKey)));
    });
}

void PyHandlerWindowed::messageBox(const std::string& message) {
    gui_thread::run([&] { showInformation(MainWindow::instance(), text(message), QMessageBox::Ok); });
}

// False covers both a missing window and a window that reports no viewpoint. Without a window the
// caller's object is left untouched.
bool PyHandlerWindowed::viewpoint(Viewpoint& viewpoint) {
    return gui_thread::call([&] {
        MainWindow* window = MainWindow::instance();
        return window && window->currentViewpoint(viewpoint);
    });
}

bool PyHandlerWindowed::setViewpoint(const Viewpoint& viewpoint) {
    return gui_thread::call([&] {
        MainWindow* window = MainWindow::instance();
        return window && window->setCurrentViewpoint(viewpoint);
    });
}

std::string PyHandlerWindowed::consoleText() {
    return gui_thread::call([] {
        MainWindow* window = MainWindow::instance();
        // Both returns must be std::string, because the lambda's return type is deduced and has to
        // agree.
        if (!window || !window->consolePane())
            return std::string();
        return window->consolePane()->text().toStdString();
    });
}

void PyHandlerWindowed::clearConsole() {
    gui_thread::run([] {
        MainWindow* window = MainWindow::instance();
        if (window && window->consolePane())
            window->consolePane()->clear();
    });
}

unsigned PyHandlerWindowed::gpuMask() {
    return gui_thread::call([] {
        // Opened anew for each call under the application's default names, so a value changed
        // elsewhere in the program since the last call is seen.
        QSettings settings;
        return processing_settings::readUInt(settings, QStringLiteral("main/opencl_mask"), 0);
    });
}

void PyHandlerWindowed::setGpuMask(unsigned mask) {
    gui_thread::run([mask] {
        QSettings settings;
        // Stored as unsigned, so a mask with its top bit set does not become negative. Only the
        // stored setting changes here.
        settings.setValue(QStringLiteral("main/opencl_mask"), mask);
    });
}

int PyHandlerWindowed::cpuCoresInactive() {
    return gui_thread::call([] {
        QSettings settings;
        return processing_settings::readInt(settings, QStringLiteral("main/opencl_cores_inactive"), 0);
    });
}

void PyHandlerWindowed::setCpuCoresInactive(int count) {
    gui_thread::run([count] {
        QSettings settings;
        settings.setValue(QStringLiteral("main/opencl_cores_inactive"), count);
    });
}

// Returns a null pointer when there is no main window, so callers have to check.
std::shared_ptr<Workspace> PyHandlerWindowed::document() {
    return gui_thread::call([] {
        MainWindow* window = MainWindow::instance();
        return window ? window->scene().workspace() : std::shared_ptr<Workspace>();
    });
}

void PyHandlerWindowed::setDocument(const std::shared_ptr<Workspace>& document) {
    gui_thread::run([&] {
        if (MainWindow* window = MainWindow::instance())
            window->scene().setWorkspace(document);
    });
}

std::string PyHandlerWindowed::version() {
    return gui_thread::call([] {
        // The installed version's major, minor and patch numbers.
        const CheckUpdatesDialog::Version& installed = CheckUpdatesDialog::kInstalled;
        // Joins the numbers with dots, so 2, 0 and 1 would give "2.0.1".
        return std::to_string(installed[0]) + "." + std::to_string(installed[1]) + "." +
               std::to_string(installed[2]);
    });
}

// The leading :: is needed: inside this method the plain name would find the method itself and not
// the free function.
bool PyHandlerWindowed::runWithProgress(const std::function<bool(ProgressCallback*)>& work) {
    // The GUI thread waits in the progress dialog while the work runs on the runner's worker.
    return gui_thread::call([&] { return ::runWithProgress(MainWindow::instance(), work); });
}

// Handles the events pending now and returns, which lets a long script keep the window painted.
void PyHandlerWindowed::update() {
    gui_thread::run([] { QCoreApplication::processEvents(); });
}

void PyHandlerWindowed::quit() {
    gui_thread::run([] {
        if (MainWindow* window = MainWindow::instance()) {
            // Cleared before closing; in the other order close() would still find the window
            // marked as modified. Changes not saved by then are given up.
            window->setModified(false);
            window->close();
        }
    });
}

// The window is passed along with its menu bar to own the new item. Without a window the action is
// not touched here.
void PyHandlerWindowed::addMenuItem(PyAction* action, const std::string& path, const std::string& shortcut) {
    gui_thread::run([&] {
        if (MainWindow* window = MainWindow::instance())
            script_menus::addMenuItem(window->menuBar(), window, action, text(path), text(shortcut));
    });
}

void PyHandlerWindowed::addMenuSeparator(const std::string& path) {
    gui_thread::run([&] {
        if (MainWindow* window = MainWindow::instance())
            script_menus::addMenuSeparator(window->menuBar(), text(path));
    });
}
