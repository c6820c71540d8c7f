/*
 * Checks the script menu functions on real Qt widgets: how paths find or create menus, how an item
 * reaches its action, and how long that action lives. The first test renders the whole bar as text
 * after each step, so a misplaced or unwanted entry shows up as well as a missing one. The other
 * two trigger items directly and then look at call counts, child objects and the action's
 * lifetime.
 */
#include "gui/shell/py_handler.h"

#include <gtest/gtest.h>

#include <memory>

#include <QAction>
#include <QMenu>
#include <QMenuBar>

#include "gui/shell/shell_test_application.h"

namespace py_handler_test {

// One instance can serve several items, so calls sums the triggers of them all.
struct CountingAction : PyAction {
    void call() override { ++calls; }
    int calls = 0;
};

// The bar as text: menus as "title[...]", items by text, separators as "-".
QString describe(QWidget* widget) {
    QStringList entries;
    for (QAction* action : widget->actions()) {
        // Separators are actions too and are told apart first; a submenu recurses, so an empty
        // menu reads "File[]" and nested ones "A[B[C]]".
        if (action->isSeparator())
            entries << QStringLiteral("-");
        else if (QMenu* menu = action->menu())
            entries << action->text() + QLatin1Char('[') + describe(menu) + QLatin1Char(']');
        else
            entries << action->text();
    }
    return entries.join(QLatin1Char(','));
}

TEST(ScriptMenus, PathsFindMenusByTitleWithoutMarksAndCreateTheRest) {
    shell_test::application();
    // The steps share one bar and run in order, each expected text building on the one before, so
    // a row added or moved changes the texts of the rows after it.
    struct Step {
        bool separator;
        const char* path;
        const char* after;  // the bar afterwards
        // Whether the call must report success: a non-null item, or true for a separator.
        bool added;
    } steps[] = {
        {false, "Scripts/Tools/Run", "&File[],Scripts[Tools[Run]]", true},
        {false, "Run", "&File[],Scripts[Tools[Run]],Run", true},
        {false, "///", "&File[],Scripts[Tools[Run]],Run", false},
        {true, "//", "&File[],Scripts[Tools[Run]],Run", false},
        // Marks do not count when matching; case does.
        {false, "&Scripts//Tools/Again/", "&File[],Scripts[Tools[Run,Again]],Run", true},
        {false, "scripts/Other", "&File[],Scripts[Tools[Run,Again]],Run,scripts[Other]", true},
        {false, "File/Open Script", "&File[Open Script],Scripts[Tools[Run,Again]],Run,scripts[Other]", true},
        // A one-part separator path names a menu, made when missing.
        {true, "Help", "&File[Open Script],Scripts[Tools[Run,Again]],Run,scripts[Other],Help[-]", true},
        {true, "/Scripts/Tools", "&File[Open Script],Scripts[Tools[Run,Again,-]],Run,scripts[Other],Help[-]",
         true},
        // The same path twice gives two items; a new menu keeps its marks as given.
        {false, "Run", "&File[Open Script],Scripts[Tools[Run,Again,-]],Run,scripts[Other],Help[-],Run", true},
        {false, "&New/It&em",
         "&File[Open Script],Scripts[Tools[Run,Again,-]],Run,scripts[Other],Help[-],Run,&New[It&em]", true},
    };
    QMenuBar bar;
    QObject owner;
    // Present before any script path, with a mark in its title, so that "File/Open Script" has to
    // land in it and not in a second File menu.
    bar.addMenu(QStringLiteral("&File"));
    const auto action = std::make_shared<CountingAction>();
    for (const Step& step : steps) {
        if (step.separator) {
            EXPECT_EQ(script_menus::addMenuSeparator(&bar, QString::fromUtf8(step.path)), step.added)
                << step.path;
        } else {
            QAction* item =
                script_menus::addMenuItem(&bar, &owner, action, QString::fromUtf8(step.path), QString());
            EXPECT_EQ(item != nullptr, step.added) << step.path;
        }
        // Compared after refused paths too, which proves that "///" and "//" leave the bar as it
        // was.
        EXPECT_EQ(describe(&bar), QString::fromUtf8(step.after)) << step.path;
    }
    // Both titles reduce to "Scripts" once the marks are removed, so the same menu must come back.
    EXPECT_EQ(findSubmenu(&bar, QStringLiteral("S&cripts")), findSubmenu(&bar, QStringLiteral("Scripts")));
    EXPECT_NE(findSubmenu(&bar, QStringLiteral("Scripts")), findSubmenu(&bar, QStringLiteral("scripts")));
    EXPECT_EQ(findSubmenu(&bar, QStringLiteral("Run")), nullptr);  // an item, not a menu
    EXPECT_EQ(findSubmenu(nullptr, QStringLiteral("Run")), nullptr);
}

TEST(ScriptMenus, AnItemCallsItsActionAndTakesItsShortcut) {
    shell_test::application();
    // The bar is declared before owner and so destroyed after it: the items go first and take
    // themselves out of the menus.
    QMenuBar bar;
    QObject owner;
    const auto action = std::make_shared<CountingAction>();
    QAction* item = script_menus::addMenuItem(&bar, &owner, action, QStringLiteral("Scripts/Run"),
                                              QStringLiteral("Ctrl+Shift+R"));
    QAction* plain =
        script_menus::addMenuItem(&bar, &owner, action, QStringLiteral("Scripts/Plain"), QString());
    ASSERT_TRUE(item && plain);
    EXPECT_EQ(item->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R));
    EXPECT_TRUE(plain->shortcut().isEmpty());
    EXPECT_EQ(item->parent(), &owner);
    // Emits triggered, and the handler lives in the same thread, so the action has already been
    // called when this returns.
    item->trigger();
    plain->trigger();
    // Both items share one action: one trigger each makes 2.
    EXPECT_EQ(action->calls, 2);
    // Each item gets an ActionHandler of its own under owner, even when the action is the same.
    const QList<ActionHandler*> handlers = owner.findChildren<ActionHandler*>();
    ASSERT_EQ(handlers.size(), 2);
    EXPECT_EQ(handlers[0]->action(), action.get());
}

// The script object that made an action may go first: the item keeps the action until it goes.
TEST(ScriptMenus, AnItemKeepsItsActionAfterItsMakerDropsIt) {
    shell_test::application();
    QMenuBar bar;
    int calls = 0;
    // Counts into the test's own variable, so the count can be read without holding a pointer to
    // the action.
    struct Action : PyAction {
        explicit Action(int& calls) : calls(calls) {}
        void call() override { ++calls; }
        int& calls;
    };
    auto action = std::make_shared<Action>(calls);
    // Observes the action without keeping it alive.
    const std::weak_ptr<PyAction> watch = action;
    auto owner = std::make_unique<QObject>();
    // Moving the pointer gives up the test's own reference; from here the item's ActionHandler is
    // what keeps the action alive.
    QAction* item = script_menus::addMenuItem(&bar, owner.get(), std::move(action), "Scripts/Run", QString());
    ASSERT_NE(item, nullptr);
    item->trigger();
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(watch.expired());
    // Deletes the item and its ActionHandler as children of owner, and with the handler goes the
    // last reference to the action.
    owner.reset();
    EXPECT_TRUE(watch.expired());
}

}  // namespace py_handler_test
