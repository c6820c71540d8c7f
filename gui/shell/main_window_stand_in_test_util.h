// A main window for the shell's tests that builds its menus and toolbar from an action set in the
// order the real main window does: the actions, the toolbar "Toolbar" and the five docked panes
// (their show/hide actions handed to the set), the menus, then the texts. The panes are empty
// docks. Header-only.
#pragma once

#include <QDockWidget>
#include <QMainWindow>
#include <QMenuBar>
#include <QString>
#include <QToolBar>
#include <QWidget>

#include "gui/shell/actions.h"

namespace shell_test {

class MainWindowStandIn : public QMainWindow {
public:
    explicit MainWindowStandIn(Actions& actions) : actions_(actions) {
        actions.setupActions(this);
        // The central view area, empty here.
        setCentralWidget(new QWidget);
        toolbar = addToolBar(QStringLiteral("Toolbar"));
        toolbar->setObjectName(QStringLiteral("Toolbar"));
        actions.toolbarActions.append(toolbar->toggleViewAction());
        const struct {
            const char* title;
            const char* icon;
            Qt::DockWidgetArea area;
        } panes[] = {{"Workspace", "workspace.png", Qt::LeftDockWidgetArea},
                     {"Timeline", "time.png", Qt::BottomDockWidgetArea},
                     {"Reference", "marker.png", Qt::LeftDockWidgetArea},
                     {"Photos", "photos.png", Qt::BottomDockWidgetArea},
                     {"Console", "console.png", Qt::BottomDockWidgetArea}};
        for (const auto& pane : panes) {
            auto* dock = new QDockWidget(QString::fromLatin1(pane.title), this);
            dock->setObjectName(QString::fromLatin1(pane.title));
            auto* empty = new QWidget;
            empty->setMinimumSize(200, 80);
            dock->setWidget(empty);
            dock->toggleViewAction()->setIcon(actions.icon(QString::fromLatin1(pane.icon)));
            addDockWidget(pane.area, dock);
            actions.paneActions.append(dock->toggleViewAction());
        }
        actions.setupMenus(menuBar());
        actions.retranslateActions();
    }
    ~MainWindowStandIn() override {
        actions_.paneActions.clear();
        actions_.toolbarActions.clear();
    }

    QToolBar* toolbar = nullptr;

private:
    Actions& actions_;
};

}  // namespace shell_test
