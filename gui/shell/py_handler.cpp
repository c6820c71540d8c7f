/*
 * Keeps the process-wide handler behind a mutex and builds script menu items by walking a menu
 * bar's actions. A path is split into parts; each leading part is looked up by title and appended
 * when missing, and the last becomes an item whose triggered signal runs an ActionHandler, which
 * calls the shared PyAction. The mutex guards just the handler pointer: the menu functions take no
 * lock and touch widgets, so they belong on the GUI thread.
 */
#include "gui/shell/py_handler.h"

#include <mutex>

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>

namespace py_handler_detail {
std::mutex handlerLock;
std::shared_ptr<PyHandler> installedHandler;

QString withoutMarks(QString text) {
    return text.remove(QLatin1Char('&'));
}

// The submenu of parent titled part, made at its end when there is none.
QMenu* findOrAppend(QWidget* parent, const QString& part) {
    if (QMenu* menu = findSubmenu(parent, part))
        return menu;
    if (auto* bar = qobject_cast<QMenuBar*>(parent))
        return bar->addMenu(part);
    // The cast is unchecked: parent must be a menu here, which holds because findOrCreateMenu
    // passes the bar or a menu returned by the step before.
    return static_cast<QMenu*>(parent)->addMenu(part);
}
}  // namespace py_handler_detail

PyAction::~PyAction() = default;

PyHandler::~PyHandler() = default;

std::shared_ptr<PyHandler> pyHandler() {
    std::lock_guard<std::mutex> lock(py_handler_detail::handlerLock);
    // The copy is made under the lock, so a caller's handler outlives a replacement that happens
    // during its call.
    return py_handler_detail::installedHandler;
}

void setPyHandler(std::shared_ptr<PyHandler> handler) {
    std::shared_ptr<PyHandler> previous;
    {
        std::lock_guard<std::mutex> lock(py_handler_detail::handlerLock);
        previous = std::move(py_handler_detail::installedHandler);
        py_handler_detail::installedHandler = std::move(handler);
    }
    // The old handler goes outside the lock: its destructor may reach the handler again.
}

void ActionHandler::run() {
    if (action_)
        action_->call();
}

QMenu* findSubmenu(QWidget* parent, const QString& title) {
    if (!parent)
        return nullptr;
    const QString wanted = py_handler_detail::withoutMarks(title);
    // A plain item with the wanted text has no menu and is passed over, so a menu of the same
    // title can be created beside it.
    for (QAction* action : parent->actions()) {
        QMenu* menu = action->menu();
        if (menu && py_handler_detail::withoutMarks(action->text()) == wanted)
            return menu;
    }
    return nullptr;
}

namespace script_menus {

QStringList splitMenuPath(const QString& path) {
    return path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

QMenu* findOrCreateMenu(QMenuBar* bar, const QStringList& parts) {
    if (parts.isEmpty() || !bar)
        return nullptr;
    QMenu* menu = py_handler_detail::findOrAppend(bar, parts.front());
    for (qsizetype i = 1; i < parts.size(); ++i)
        menu = py_handler_detail::findOrAppend(menu, parts[i]);
    return menu;
}

QAction* addMenuItem(QMenuBar* bar, QObject* owner, std::shared_ptr<PyAction> action, const QString& path,
                     const QString& shortcut) {
    QStringList parts = splitMenuPath(path);
    if (parts.isEmpty() || !bar)
        return nullptr;
    // "Scripts/Tools/Run" gives the text "Run" and leaves Scripts and Tools as the menu parts.
    const QString text = parts.takeLast();
    auto* handler = new ActionHandler(std::move(action), owner);
    auto* item = new QAction(text, owner);
    if (!shortcut.isEmpty())
        item->setShortcut(QKeySequence(shortcut));
    QObject::connect(item, &QAction::triggered, handler, &ActionHandler::run);
    if (parts.isEmpty())
        bar->addAction(item);
    else
        findOrCreateMenu(bar, parts)->addAction(item);
    return item;
}

bool addMenuSeparator(QMenuBar* bar, const QString& path) {
    QMenu* menu = findOrCreateMenu(bar, splitMenuPath(path));
    if (!menu)
        return false;
    menu->addSeparator();
    return true;
}

}  // namespace script_menus
