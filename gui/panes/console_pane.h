// The console dock: everything written to std::cout and std::cerr on any thread while it lives
// shows in its console (output blue, errors red) and, while logging is on (settings
// "main/log_enable" non-zero and "main/log_path"), is appended as UTF-8 to the log file. Its
// toolbar saves the console text to a file, clears it, and offers the main action set's Run
// Script action. Exactly one exists; the script callbacks reach it through instance(). GUI thread
// only, except that the output may come from any thread.
#pragma once

#include <functional>
#include <memory>

#include <QByteArray>
#include <QDockWidget>
#include <QString>

class QAction;
class QConsole;
class QEvent;
class QToolBar;
class Interceptor;
class Workspace;

class ConsolePane : public QDockWidget {
    Q_OBJECT

public:
    // Catches both output streams (not passed on to their former destinations) until destroyed.
    explicit ConsolePane(QWidget* parent = nullptr, Qt::WindowFlags flags = {});
    ~ConsolePane() override;

    // The pane made last and still alive, or null.
    static ConsolePane* instance();

    void retranslate();
    // Logging follows "main/log_enable": on, the log path becomes "main/log_path"; off, empty.
    void loadSettings();
    // Processes pending events once (so queued output is shown), then gives the whole text.
    QByteArray text();
    // Processes pending events once, then clears the console.
    void clear();

    QConsole* console() const { return console_; }
    QToolBar* toolBar() const { return toolbar_; }
    QAction* saveLogAction() const { return actSaveLog_; }
    QAction* clearLogAction() const { return actClearLog_; }
    const QString& logPath() const { return logPath_; }

    // The open project, whose files Save Log refuses to replace; none when unset.
    std::function<std::shared_ptr<Workspace>()> openProject;

protected:
    void changeEvent(QEvent* event) override;

private Q_SLOTS:
    void onStdReceived();
    void onSave();
    void onClear();

private:
    QString logPath_;
    QConsole* console_ = nullptr;
    QToolBar* toolbar_ = nullptr;
    Interceptor* stdOut_ = nullptr;
    Interceptor* stdErr_ = nullptr;
    QAction* actSaveLog_ = nullptr;
    QAction* actClearLog_ = nullptr;
};
