// The viewer's log pane: what the program writes to std::cout and std::cerr while the pane lives,
// shown read-only and, with logging on, appended flush by flush to the log file. Its toolbar saves
// the shown text and clears the view.
#pragma once

#include <functional>

#include <QDockWidget>
#include <QString>
#include <QStringList>

#include "viewer/gui/viewer_ui.h"

class Interceptor;
class QAction;
class QEvent;
class QPlainTextEdit;
class QToolBar;

namespace viewer {

class ConsolePane : public QDockWidget {
    Q_OBJECT
public:
    // Catches both streams until destroyed; reads the log settings.
    explicit ConsolePane(ViewerUi& ui, QWidget* parent = nullptr, Qt::WindowFlags flags = {});
    ~ConsolePane() override;

    // The log path from "main/log_enable" (0 off) and "main/log_path".
    void readSettings();
    void retranslateUi();

    QPlainTextEdit* logView() const { return log_; }
    QToolBar* toolBar() const { return toolbar_; }
    QAction* saveLogAction() const { return saveLog_; }
    QAction* clearLogAction() const { return clearLog_; }
    const QString& logPath() const { return logPath_; }

    // The files of the open datasets, which Save Log refuses to append to; none when unset.
    std::function<QStringList()> openDatasets;
    // The playlist the window has open, which Save Log may not append to either; unset: none.
    std::function<QString()> openPlaylist;

public Q_SLOTS:
    // Shows the text both streams flushed since the last call, standard output first.
    void stdReceived();
    // Appends the shown text to a chosen file (never replacing it), asking first about one that
    // exists; an open dataset's file is refused.
    void onSave();
    // Empties the view; the log file stays.
    void onClear();

protected:
    void changeEvent(QEvent* event) override;

private:
    void appendText(const QString& text);

    ViewerUi& ui_;
    QPlainTextEdit* log_;
    QToolBar* toolbar_;
    Interceptor* output_;
    Interceptor* error_;
    QString logPath_;
    QAction* saveLog_;
    QAction* clearLog_;
};

}  // namespace viewer
