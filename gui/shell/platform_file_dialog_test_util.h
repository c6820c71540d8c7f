// Answers the platform's own file dialog (Qt's widget dialog on the offscreen and X test
// platforms) as a user does: reads the name it offers, types a name, picks a filter and presses
// Save or Open. Header-only, for the tests of every program's choosers.
#pragma once

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QObject>
#include <QString>
#include <QTimer>

#include <utility>

namespace platform_file_dialog_test {

class Answer {
public:
    // An empty name cancels; an empty filter keeps the one shown; a screenshot path, when given,
    // receives the dialog as it opened.
    explicit Answer(QString name, QString filter = QString(), QString screenshot = QString())
        : name_(std::move(name)), filter_(std::move(filter)), screenshot_(std::move(screenshot)) {
        QObject::connect(&timer_, &QTimer::timeout, [this] { answer(); });
        timer_.start(20);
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

    QString name_, filter_, screenshot_;
    QTimer timer_;
    bool seen_ = false;
    QString offeredName_, offeredFolder_;
};

}  // namespace platform_file_dialog_test
