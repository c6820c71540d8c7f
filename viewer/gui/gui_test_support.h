// What the viewer's widget tests share: the QApplication (offscreen unless the environment names a
// platform) and a recording fake of the user-interface services with its settings in an INI file
// of a temporary folder. Header-only.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include <QApplication>
#include <QDialog>
#include <QTemporaryDir>

#include "foundation/progress.h"

#include "viewer/gui/viewer_ui.h"

namespace gui_test {

inline QApplication& application() {
    static int argc = 1;
    static char name[] = "lumak_viewer_gui_test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance()))
            return existing;
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", QByteArray("offscreen"));
        return new QApplication(argc, argv);
    }();
    return *app;
}

// Records every box and chooser call and answers choosers from its queue.
struct FakeUi : viewer::ViewerUi {
    struct ShownBox {
        Box kind;
        QWidget* parent;
        QString title, text;
        QMessageBox::StandardButtons buttons;
    };
    struct OpenCall {
        QWidget* parent;
        QString caption, folderKey, filter, selectedFilter;
    };
    std::vector<ShownBox> boxes;
    std::vector<OpenCall> openCalls;
    // The next open chooser's answer and the filter it ends with; empty files cancel.
    QStringList openAnswer;
    QString filterAnswer;
    QString saveAnswer;
    // The filter the next save chooser ends with; empty keeps the one it was given.
    QString saveFilterAnswer;
    struct SaveCall {
        QString folderKey, filter, selectedFilter, defaultName;
    };
    std::vector<SaveCall> saveCalls;
    // Answers a modal dialog in place of exec; without one, the dialog is rejected. The dialog is
    // shown first, as exec would.
    std::function<int(QDialog&)> dialogAnswer;
    int dialogs = 0;
    // The progress runs and the stages the work reported.
    int progressRuns = 0;
    std::vector<std::string> stages;
    // The user cancels: the work's first progress report throws, as the progress dialog's does.
    bool cancelProgress = false;
    QTemporaryDir folder;

    // The buttons pressed, in order; when none is left, Yes where the box offers it (the user
    // confirms), else Ok.
    std::deque<QMessageBox::StandardButton> buttonAnswers;
    QMessageBox::StandardButton messageBox(Box kind, QWidget* parent, const QString& title,
                                           const QString& text, QMessageBox::StandardButtons buttons,
                                           QMessageBox::StandardButton) override {
        boxes.push_back({kind, parent, title, text, buttons});
        if (!buttonAnswers.empty()) {
            const QMessageBox::StandardButton answer = buttonAnswers.front();
            buttonAnswers.pop_front();
            return answer;
        }
        return buttons.testFlag(QMessageBox::Yes) ? QMessageBox::Yes : QMessageBox::Ok;
    }
    QStringList chooseOpenFiles(QWidget* parent, const QString& caption, const QString& folderKey,
                                const QString& filter, QString* selectedFilter) override {
        openCalls.push_back(
            {parent, caption, folderKey, filter, selectedFilter ? *selectedFilter : QString()});
        if (selectedFilter && !filterAnswer.isEmpty())
            *selectedFilter = filterAnswer;
        return openAnswer;
    }
    QString askSaveFile(QWidget*, const QString&, const QString& folderKey, const QString& filter,
                        QString* selectedFilter, const QString& defaultName) override {
        saveCalls.push_back({folderKey, filter, selectedFilter ? *selectedFilter : QString(), defaultName});
        if (selectedFilter && !saveFilterAnswer.isEmpty())
            *selectedFilter = saveFilterAnswer;
        return saveAnswer;
    }
    int runDialog(QDialog& dialog) override {
        ++dialogs;
        dialog.show();
        const int result = dialogAnswer ? dialogAnswer(dialog) : int(QDialog::Rejected);
        dialog.hide();
        return result;
    }
    // The work on this thread, its stages recorded; what it throws goes to the caller as the
    // widget runner raises it again.
    bool runWithProgress(QWidget*, const std::function<bool(ProgressCallback*)>& work) override {
        struct Recorder : ProgressCallback {
            std::vector<std::string>* stages;
            bool cancel = false;
            void progress(double) override {
                if (cancel)
                    throw aborted();
            }
            void subrange(double, double) override {}
            void status(const char* text) override { stages->push_back(text); }
        } recorder;
        recorder.stages = &stages;
        recorder.cancel = cancelProgress;
        ++progressRuns;
        return work(&recorder);
    }
    std::unique_ptr<QSettings> settings() override {
        return std::make_unique<QSettings>(folder.filePath("viewer.ini"), QSettings::IniFormat);
    }
};

// The recording fake with the program's own progress runner: the work runs on its worker thread
// under the modal progress dialog, as in the program.
struct ProgressDialogUi : FakeUi {
    bool runWithProgress(QWidget* parent, const std::function<bool(ProgressCallback*)>& work) override {
        ++progressRuns;
        return viewer::WidgetViewerUi().runWithProgress(parent, work);
    }
};

}  // namespace gui_test
