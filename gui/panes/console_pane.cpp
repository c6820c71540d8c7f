#include "gui/panes/console_pane.h"

#include <iostream>

#include <QAction>
#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QFrame>
#include <QSaveFile>
#include <QSettings>
#include <QToolBar>
#include <QVBoxLayout>
#include <QWidget>

#include "foundation/written_names.h"
#include "gui/panes/qconsole.h"
#include "gui/shell/actions.h"
#include "gui/shell/file_dialogs.h"
#include "gui/shell/interceptor.h"

namespace {
ConsolePane* theConsolePane = nullptr;
}

ConsolePane::ConsolePane(QWidget* parent, Qt::WindowFlags flags) : QDockWidget(parent, flags) {
    theConsolePane = this;

    auto* layout = new QVBoxLayout();
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    toolbar_ = new QToolBar("Actions");
    console_ = new QConsole(this);
    console_->setFrameStyle(QFrame::StyledPanel | QFrame::Plain);
    layout->addWidget(toolbar_);
    layout->addWidget(console_);
    auto* holder = new QWidget();
    holder->setLayout(layout);
    setWidget(holder);

    Actions& actions = Actions::instance();
    actions.loadIcons();
    actSaveLog_ = new QAction(actions.icon("save.png"), QString(), toolbar_);
    actClearLog_ = new QAction(actions.icon("bin_empty.png"), QString(), toolbar_);
    toolbar_->addAction(actSaveLog_);
    toolbar_->addAction(actClearLog_);
    toolbar_->addSeparator();
    if (actions.actRunScript)
        toolbar_->addAction(actions.actRunScript);
    connect(actSaveLog_, &QAction::triggered, this, &ConsolePane::onSave);
    connect(actClearLog_, &QAction::triggered, this, &ConsolePane::onClear);

    stdOut_ = new Interceptor(this);
    stdOut_->initialize(std::cout, false);
    stdErr_ = new Interceptor(this);
    stdErr_->initialize(std::cerr, false);
    connect(stdOut_, &Interceptor::received, this, &ConsolePane::onStdReceived, Qt::QueuedConnection);
    connect(stdErr_, &Interceptor::received, this, &ConsolePane::onStdReceived, Qt::QueuedConnection);

    retranslate();
    loadSettings();
}

ConsolePane::~ConsolePane() {
    // The catchers give the streams back before the console goes.
    delete stdOut_;
    delete stdErr_;
    if (theConsolePane == this) {
        theConsolePane = nullptr;
        written_names::setLogFile(std::string());
    }
}

ConsolePane* ConsolePane::instance() {
    return theConsolePane;
}

void ConsolePane::retranslate() {
    actSaveLog_->setText(QCoreApplication::translate("ConsolePane", "Save Log"));
    actSaveLog_->setStatusTip(QCoreApplication::translate("ConsolePane", "Save log as a text file"));
    actClearLog_->setText(QCoreApplication::translate("ConsolePane", "Clear Log"));
    actClearLog_->setStatusTip(QCoreApplication::translate("ConsolePane", "Clear log contents"));
}

void ConsolePane::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    QDockWidget::changeEvent(event);
}

void ConsolePane::loadSettings() {
    QSettings settings;
    if (settings.value("main/log_enable", 0).toInt() != 0)
        logPath_ = settings.value("main/log_path", QString()).toString();
    else
        logPath_.clear();
    // No other writer replaces the file the log appends to: its next lines would land in what
    // was written there.
    written_names::setLogFile(logPath_.toStdString());
}

QByteArray ConsolePane::text() {
    QCoreApplication::processEvents();
    return console_->toPlainText().toUtf8();
}

void ConsolePane::clear() {
    QCoreApplication::processEvents();
    console_->clear();
}

void ConsolePane::onStdReceived() {
    const QString out = stdOut_->takeText();
    const QString err = stdErr_->takeText();
    if (out.isEmpty() && err.isEmpty())
        return;
    // A project opened after the log was set, in this window or another, may be the log's file:
    // its next lines would corrupt it, so the log stops there and says so once.
    if (const std::string stop = written_names::logStopNotice(
            logPath_.toStdString(),
            [](const char* format) {
                return QCoreApplication::translate("WriteGate", format).toStdString();
            });
        !stop.empty()) {
        logPath_.clear();
        written_names::setLogFile(std::string());
        console_->appendText(QString::fromStdString(stop) + QLatin1Char('\n'), QConsole::errorColor());
    }
    if (!logPath_.isEmpty()) {
        QFile log(logPath_);
        if (log.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
            log.write(out.toUtf8());
            log.write(err.toUtf8());
        }
    }
    console_->appendText(out, QConsole::outputColor());
    console_->appendText(err, QConsole::errorColor());
}

void ConsolePane::onSave() {
    const QString path = chooseGatedSaveFile(this, openProject ? openProject() : nullptr, QString(),
                                             QString(), "Text Files (*.txt);;All Files (*.*)");
    if (path.isEmpty())
        return;
    // Written beside and moved over the name: another name of the file (a hard link of a project
    // held elsewhere) keeps its bytes.
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        file.write(console_->toPlainText().toUtf8());
        file.commit();
    }
}

void ConsolePane::onClear() {
    console_->clear();
}
