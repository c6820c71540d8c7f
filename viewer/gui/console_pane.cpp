#include "viewer/gui/console_pane.h"

#include <iostream>

#include <QAction>
#include <QEvent>
#include <QFile>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QToolBar>
#include <QVBoxLayout>

#include "gui/shell/interceptor.h"
#include "viewer/gui/message_boxes.h"

namespace viewer {
namespace {
void appendTo(const QString& path, const QString& text) {
    QFile file(path);
    // A file that cannot be opened is skipped: the text stays in the view.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
        return;
    file.write(text.toUtf8());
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
}

void ConsolePane::readSettings() {
    const std::unique_ptr<QSettings> settings = ui_.settings();
    const int enabled = settings->value("main/log_enable", 0).toInt();
    const QString path = settings->value("main/log_path").toString();
    logPath_ = enabled != 0 ? path : QString();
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
    log_->moveCursor(QTextCursor::End);
    log_->insertPlainText(text);
    log_->moveCursor(QTextCursor::End);
    if (!logPath_.isEmpty())
        appendTo(logPath_, text);
    log_->verticalScrollBar()->setValue(log_->verticalScrollBar()->maximum());
}

void ConsolePane::onSave() {
    const QString path = chooseAppendedFile(ui_, this, "Text Files (*.txt);;All Files (*)",
                                            openDatasets ? openDatasets() : QStringList(),
                                            openPlaylist ? openPlaylist() : QString());
    if (!path.isEmpty())
        appendTo(path, log_->toPlainText());
}

void ConsolePane::onClear() {
    log_->clear();
}

}  // namespace viewer
