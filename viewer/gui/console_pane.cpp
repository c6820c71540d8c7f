#include "viewer/gui/console_pane.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include <QAction>
#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QToolBar>
#include <QVBoxLayout>

#include "foundation/written_names.h"
#include "gui/shell/dialog_paths.h"
#include "gui/shell/interceptor.h"
#include "viewer/gui/message_boxes.h"

namespace viewer {
namespace {
// Appends the text to the file at path, made when it is missing; empty when it was written
// whole, else the system's reason.
QString appendTo(const QString& path, const QString& text) {
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    const QByteArray bytes = text.toUtf8();
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, std::size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    const int error = done == bytes.size() ? 0 : (errno ? errno : EIO);
    if (::close(fd) != 0 && error == 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    return error ? QString::fromLocal8Bit(std::strerror(error)) : QString();
}
}  // namespace

ConsolePane::ConsolePane(ViewerUi& ui, QWidget* parent, Qt::WindowFlags flags)
    : QDockWidget(parent, flags), ui_(ui) {
    auto* layout = new QVBoxLayout;
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    log_ = new QPlainTextEdit(this);
    toolbar_ = new QToolBar(QStringLiteral("Actions"));
    log_->setFrameStyle(QFrame::StyledPanel);
    log_->setFrameShadow(QFrame::Plain);
    log_->setReadOnly(true);
    layout->addWidget(toolbar_, 0);
    layout->addWidget(log_, 0);
    auto* body = new QWidget;
    body->setLayout(layout);
    setWidget(body);
    toolbar_->setIconSize(QSize(16, 16));

    saveLog_ = new QAction(QIcon(":/images/icon16_save.png"), QString(), toolbar_);
    clearLog_ = new QAction(QIcon(":/images/icon16_bin_empty.png"), QString(), toolbar_);
    toolbar_->addAction(saveLog_);
    toolbar_->addAction(clearLog_);
    connect(saveLog_, &QAction::triggered, this, &ConsolePane::onSave);
    connect(clearLog_, &QAction::triggered, this, &ConsolePane::onClear);

    output_ = new Interceptor(this);
    output_->initialize(std::cout);
    connect(output_, &Interceptor::received, this, &ConsolePane::stdReceived, Qt::QueuedConnection);
    error_ = new Interceptor(this);
    error_->initialize(std::cerr);
    connect(error_, &Interceptor::received, this, &ConsolePane::stdReceived, Qt::QueuedConnection);

    retranslateUi();
    readSettings();
}

ConsolePane::~ConsolePane() {
    // The streams get their buffers back before the view goes.
    output_->finish();
    error_->finish();
    written_names::setLogFile(std::string());
}

void ConsolePane::readSettings() {
    const std::unique_ptr<QSettings> settings = ui_.settings();
    const int enabled = settings->value("main/log_enable", 0).toInt();
    const QString path = settings->value("main/log_path").toString();
    logPath_ = enabled != 0 ? path : QString();
    // No other writer replaces the file the log appends to.
    written_names::setLogFile(logPath_.toStdString());
}

void ConsolePane::retranslateUi() {
    saveLog_->setText(tr("Save Log"));
    saveLog_->setStatusTip(tr("Save log as a text file"));
    clearLog_->setText(tr("Clear Log"));
    clearLog_->setStatusTip(tr("Clear log contents"));
}

void ConsolePane::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange)
        retranslateUi();
    QDockWidget::changeEvent(event);
}

void ConsolePane::stdReceived() {
    appendText(output_->takeText());
    appendText(error_->takeText());
}

void ConsolePane::appendText(const QString& text) {
    if (text.isEmpty())
        return;
    // A playlist or project opened after the log was set may be the log's file: its next lines
    // would make it unreadable, so the log stops there and says so once.
    if (const std::string stop = written_names::logStopNotice(
            logPath_.toStdString(),
            [](const char* format) {
                return QCoreApplication::translate("WriteGate", format).toStdString();
            });
        !stop.empty()) {
        logPath_.clear();
        written_names::setLogFile(std::string());
        log_->moveCursor(QTextCursor::End);
        log_->insertPlainText(QString::fromStdString(stop) + QLatin1Char('\n'));
    }
    log_->moveCursor(QTextCursor::End);
    log_->insertPlainText(text);
    log_->moveCursor(QTextCursor::End);
    if (!logPath_.isEmpty())
        // Checked where it was chosen; a log that fails later leaves the text in the view.
        appendTo(logPath_, text);
    log_->verticalScrollBar()->setValue(log_->verticalScrollBar()->maximum());
}

void ConsolePane::onSave() {
    const QString path = chooseAppendedFile(ui_, this, "Text Files (*.txt);;All Files (*)",
                                            openDatasets ? openDatasets() : QStringList(),
                                            openPlaylist ? openPlaylist() : QString());
    if (path.isEmpty())
        return;
    // The folder may have gone or been made read-only since it was chosen: the user is told.
    if (const QString reason = appendTo(path, log_->toPlainText()); !reason.isEmpty())
        showWarning(ui_, this, tr("%1 can't be written: %2").arg(dialog_paths::shownName(path), reason));
}

void ConsolePane::onClear() {
    log_->clear();
}

}  // namespace viewer
