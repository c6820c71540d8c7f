// Answers the platform's own file dialog (Qt's widget dialog on the offscreen and X test
// platforms) as a user does: reads the name it offers, types a name, picks a filter and presses
// Save or Open. Header-only, for the tests of every program's choosers.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QLineEdit>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <utility>

namespace platform_file_dialog_test {

class Answer {
public:
    // An empty name cancels; an empty filter keeps the one shown; a screenshot path, when given,
    // receives the dialog as it opened. A dialog still open closeLimitMs after the answer fails
    // the test and is closed, with any box it opened.
    explicit Answer(QString name, QString filter = QString(), QString screenshot = QString(),
                    int closeLimitMs = 10000)
        : name_(std::move(name)),
          filter_(std::move(filter)),
          screenshot_(std::move(screenshot)),
          closeLimitMs_(closeLimitMs) {
        QObject::connect(&timer_, &QTimer::timeout, [this] { answer(); });
        timer_.start(20);
        watchdog_.setSingleShot(true);
        QObject::connect(&watchdog_, &QTimer::timeout, [this] { closeAfterFailure(); });
    }

    bool seen() const { return seen_; }
    // The name in the dialog's name field and the folder it showed when it opened.
    QString offeredName() const { return offeredName_; }
    QString offeredFolder() const { return offeredFolder_; }

private:
    void answer() {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog || seen_)
            return;
        seen_ = true;
        timer_.stop();
        // Answered once only; a dialog that stays open (the name refused, a question of its own)
        // fails the test at once instead of holding it in the modal loop until it is killed.
        answered_ = dialog;
        watchdog_.start(closeLimitMs_);
        auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        offeredName_ = edit ? edit->text() : QStringLiteral("<no name field>");
        offeredFolder_ = dialog->directory().absolutePath();
        if (!screenshot_.isEmpty())
            dialog->grab().save(screenshot_);
        if (name_.isEmpty() || !edit) {
            dialog->reject();
            return;
        }
        if (!filter_.isEmpty())
            dialog->selectNameFilter(filter_);
        edit->setText(name_);
        // QFileDialog::accept checks the name as the Save button does.
        static_cast<QDialog*>(dialog)->accept();
    }

    void closeAfterFailure() {
        if (!answered_ || !answered_->isVisible())
            return;
        ADD_FAILURE() << "the file dialog \"" << answered_->windowTitle().toStdString()
                      << "\" was still open " << closeLimitMs_ << " ms after it was answered";
        // The boxes it opened first, then the dialog itself.
        for (int i = 0; i < 8 && QApplication::activeModalWidget() != answered_; ++i)
            if (QWidget* modal = QApplication::activeModalWidget()) {
                if (auto* dialog = qobject_cast<QDialog*>(modal))
                    dialog->reject();
                else
                    modal->close();
            }
        if (answered_)
            answered_->reject();
    }

    QString name_, filter_, screenshot_;
    int closeLimitMs_;
    QTimer timer_;
    QTimer watchdog_;
    QPointer<QFileDialog> answered_;
    bool seen_ = false;
    QString offeredName_, offeredFolder_;
};

}  // namespace platform_file_dialog_test
