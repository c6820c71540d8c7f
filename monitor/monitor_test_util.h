// What the monitor's tests share: the QApplication (offscreen unless the environment names a
// platform, or on the display where asked), settings in a folder of the test's own, an event pump with a
// bounded wait, a taker of the warning boxes, and a control server on 127.0.0.1 at a port the system picks
// that records every request. Header-only.
#pragma once

#include <QAction>
#include <QApplication>
#include <QByteArray>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMenu>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <QWidget>

#include <json/value.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "monitor/monitor_widget.h"
#include "network/batch_queue.h"
#include "network/control_server.h"

namespace monitor_test {

// The first call decides the platform: onDisplay keeps the X display when there is one (the
// end-to-end run under xvfb-run).
inline QApplication& application(bool onDisplay = false) {
    static int argc = 1;
    static char name[] = "lumak_monitor_test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [onDisplay] {
        if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance()))
            return existing;
        const bool display = onDisplay && !qEnvironmentVariableIsEmpty("DISPLAY");
        if (!display && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", QByteArray("offscreen"));
        auto* made = new QApplication(argc, argv);
        QCoreApplication::setOrganizationName(QStringLiteral("Velmoro"));
        QCoreApplication::setApplicationName(QStringLiteral("Monitor"));
        return made;
    }();
    return *app;
}

// The user's settings in a temporary folder for as long as the object lives.
class SettingsFolder {
public:
    SettingsFolder() {
        application();
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder_.path());
        QSettings().clear();
    }
    QString path() const { return folder_.path(); }

private:
    QTemporaryDir folder_;
};

// Pumps events until the condition holds or the limit (ms) passes; the condition's last value.
inline bool waitFor(const std::function<bool()>& condition, int limitMs = 20000) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > limitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QTest::qSleep(5);
    }
    return true;
}

// Takes every warning the monitor shows, through its warning hook, and keeps its title and text;
// no box opens while it lives.
class BoxCloser {
public:
    BoxCloser()
        : previous_(monitor::setWarningHook([this](const QString& title, const QString& text) {
              titles.push_back(title);
              texts.push_back(text);
          })) {}
    ~BoxCloser() { monitor::setWarningHook(std::move(previous_)); }
    BoxCloser(const BoxCloser&) = delete;
    BoxCloser& operator=(const BoxCloser&) = delete;
    QStringList titles;
    QStringList texts;

private:
    monitor::WarningHook previous_;
};

// Right-clicks the row's centre (or just below the rows for -1) while a timer picks the entry of
// the menu that opens ("Set Priority/Low" for one of a submenu), after whileOpen ran; the texts
// of the menu's entries, empty when no menu opened.
inline QStringList chooseFromMenu(QTreeWidget* tree, int row, const QString& entry,
                                  const std::function<void()>& whileOpen = {}) {
    QStringList seen;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu)
            return;
        timer.stop();
        for (QAction* action : menu->actions())
            seen << action->text();
        if (whileOpen)
            whileOpen();
        const QStringList path = entry.split('/');
        QMenu* level = menu;
        for (int i = 0; level && i < path.size(); ++i) {
            QMenu* next = nullptr;
            for (QAction* action : level->actions()) {
                if (action->text() != path[i])
                    continue;
                if (i + 1 < path.size())
                    next = action->menu();
                else
                    action->trigger();
                break;
            }
            level = next;
        }
        menu->hide();
    });
    timer.start(10);
    QWidget* viewport = tree->viewport();
    const QPoint at = row >= 0 ? tree->visualItemRect(tree->topLevelItem(row)).center()
                               : QPoint(10, viewport->height() - 5);
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at));
    QApplication::sendEvent(viewport, &event);
    QCoreApplication::processEvents();
    return seen;
}

// One request as the server took it.
struct Request {
    std::string method;
    Json::Value params;
    Json::Value id;
};

class RecordingServer : public ControlServer {
public:
    explicit RecordingServer(BatchQueue* queue) : ControlServer(queue) {}
    void onMessage(Session* session, const Json::Value& request) override {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            requests_.push_back({request["method"].asString(), request["params"], request["id"]});
        }
        ControlServer::onMessage(session, request);
    }
    std::vector<Request> requests() {
        std::lock_guard<std::mutex> guard(mutex_);
        return requests_;
    }
    std::vector<std::string> methods() {
        std::vector<std::string> names;
        for (const Request& request : requests())
            names.push_back(request.method);
        return names;
    }

private:
    std::mutex mutex_;
    std::vector<Request> requests_;
};

// A control server with its batch queue, listening until destroyed.
class LocalServer {
public:
    LocalServer() {
        ok_ = server.bind("127.0.0.1:0", ControlServer::kDefaultPort);
        if (ok_)
            server.start();
    }
    ~LocalServer() { shutDown(); }
    void shutDown() {
        if (!ok_)
            return;
        ok_ = false;
        server.stop();
        server.wait();
        server.waitForSessions();
    }
    int port() const { return server.localPort(); }
    bool listening() const { return ok_; }

    BatchQueue queue;
    RecordingServer server{&queue};

private:
    bool ok_ = false;
};

// A port on which nothing listens: bound by a server that is stopped again.
inline int closedPort() {
    BatchQueue queue;
    ControlServer closed(&queue);
    if (!closed.bind("127.0.0.1:0", ControlServer::kDefaultPort))
        return 0;
    const int port = closed.localPort();
    closed.stop();
    return port;
}

}  // namespace monitor_test
