// The host callbacks through which scripts reach the running application: dialogs, messages,
// the model view's viewpoint, the console, the processing-device settings, the open document,
// long work under the progress dialog and menu items of their own. The scripting module calls the
// process-wide handler (pyHandler) and does none of this itself. Texts are UTF-8.
//
// Also here: the script-made action behind a menu item, the small object that connects the item
// to it, and the menu-path rules the handler's menu operations follow.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QObject>
#include <QString>
#include <QStringList>

class CoordinateSystem;
class ProgressCallback;
class QAction;
class QMenu;
class QMenuBar;
class QWidget;
class Workspace;
struct Viewpoint;

// A script-made action: the scripting module's wrapper of a script's callable.
class PyAction {
public:
    virtual ~PyAction();
    // Calls the callable with no arguments; its result is dropped and an error it raises is
    // printed to the console and cleared, so that it cannot fail the next call into scripts.
    virtual void call() = 0;
};

class PyHandler {
public:
    virtual ~PyHandler();
    // Number and text dialogs: a cancelled number dialog gives the default back, a cancelled
    // text dialog an empty text.
    virtual int getInt(const std::string& label, int value) = 0;
    virtual double getFloat(const std::string& label, double value) = 0;
    virtual std::string getString(const std::string& label, const std::string& value) = 0;
    // The chosen system; an empty one when cancelled.
    virtual CoordinateSystem getCoordinateSystem(const std::string& label, const CoordinateSystem& value) = 0;
    // File choosers captioned hint; empty when cancelled. The list keeps the dialog's order.
    virtual std::string getOpenFileName(const std::string& hint) = 0;
    virtual std::vector<std::string> getOpenFileNames(const std::string& hint) = 0;
    virtual std::string getSaveFileName(const std::string& hint) = 0;
    virtual std::string getExistingDirectory(const std::string& hint) = 0;
    virtual void messageBox(const std::string& message) = 0;
    // The first model view's viewpoint; false, leaving the record alone, without a model view.
    virtual bool viewpoint(Viewpoint& viewpoint) = 0;
    virtual bool setViewpoint(const Viewpoint& viewpoint) = 0;
    // The console's whole text, and clearing it, once queued output has arrived.
    virtual std::string consoleText() = 0;
    virtual void clearConsole() = 0;
    // The processing-device settings the preferences and the processing read.
    virtual unsigned gpuMask() = 0;
    virtual void setGpuMask(unsigned mask) = 0;
    virtual int cpuCoresInactive() = 0;
    virtual void setCpuCoresInactive(int count) = 0;
    // The open document (empty when none) and its replacement, announced to the windows.
    virtual std::shared_ptr<Workspace> document() = 0;
    virtual void setDocument(const std::shared_ptr<Workspace>& document) = 0;
    // "1.1.6".
    virtual std::string version() = 0;
    // Runs work on a worker thread under the modal progress dialog; its result, or its error
    // raised again here.
    virtual bool runWithProgress(const std::function<bool(ProgressCallback*)>& work) = 0;
    // As runWithProgress, then finish(result) on this thread, still inside the step: a host that
    // answers a late Ctrl+C at the step's end answers one heard during finish too.
    virtual bool runWithProgressThen(const std::function<bool(ProgressCallback*)>& work,
                                     const std::function<void(bool)>& finish) {
        const bool done = runWithProgress(work);
        finish(done);
        return done;
    }
    // Processes the pending GUI events once.
    virtual void update() = 0;
    // Closes the main window without asking to save.
    virtual void quit() = 0;
    // A menu item (path rules below) that calls action; the item shares the action, so it stays
    // callable after the script object that made it is gone. An empty shortcut leaves the item
    // without one.
    virtual void addMenuItem(std::shared_ptr<PyAction> action, const std::string& path,
                             const std::string& shortcut) = 0;
    virtual void addMenuSeparator(const std::string& path) = 0;
};

// The process-wide handler the scripting module calls; empty until one is installed. Any thread.
std::shared_ptr<PyHandler> pyHandler();
// Replaces it; the pointer keeps the handler alive until it is replaced or the process ends.
void setPyHandler(std::shared_ptr<PyHandler> handler);

// Connects a script-made menu item to its action, which it shares: run() calls it.
class ActionHandler : public QObject {
    Q_OBJECT
public:
    ActionHandler(std::shared_ptr<PyAction> action, QObject* parent)
        : QObject(parent), action_(std::move(action)) {}
    PyAction* action() const { return action_.get(); }

public Q_SLOTS:
    void run();

private:
    std::shared_ptr<PyAction> action_;
};

// The menu of the first of parent's actions that has a menu whose text, without its "&" marks,
// equals title without them (case counts); null when there is none. parent is a menu bar or a
// menu.
QMenu* findSubmenu(QWidget* parent, const QString& title);

namespace script_menus {

// The parts of a menu path split at "/", empty parts dropped.
QStringList splitMenuPath(const QString& path);

// The menu named by parts, found or created (with the part's text as given, appended) from the
// menu bar down; null for no parts.
QMenu* findOrCreateMenu(QMenuBar* bar, const QStringList& parts);

// A menu item for action at path: the last part is its text, the parts before it name its menu
// (none: the menu bar itself). The item and its ActionHandler are children of owner. Null, and
// nothing added, for a path without parts.
QAction* addMenuItem(QMenuBar* bar, QObject* owner, std::shared_ptr<PyAction> action, const QString& path,
                     const QString& shortcut);

// A separator at the end of the menu that every part of path names (found or created); false,
// and nothing added, for a path without parts.
bool addMenuSeparator(QMenuBar* bar, const QString& path);

}  // namespace script_menus
