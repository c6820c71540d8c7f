// What the viewer's widget tests share: the QApplication (offscreen unless the environment names a
// platform) and a recording fake of the user-interface services with its settings in an INI file
// of a temporary folder. Header-only.
#pragma once

#include <memory>
#include <vector>

#include <QApplication>
#include <QTemporaryDir>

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
    QTemporaryDir folder;

    QMessageBox::StandardButton messageBox(Box kind, QWidget* parent, const QString& title,
                                           const QString& text, QMessageBox::StandardButtons buttons,
                                           QMessageBox::StandardButton) override {
        boxes.push_back({kind, parent, title, text, buttons});
        return QMessageBox::Ok;
    }
    QStringList chooseOpenFiles(QWidget* parent, const QString& caption, const QString& folderKey,
                                const QString& filter, QString* selectedFilter) override {
        openCalls.push_back(
            {parent, caption, folderKey, filter, selectedFilter ? *selectedFilter : QString()});
        if (selectedFilter && !filterAnswer.isEmpty())
            *selectedFilter = filterAnswer;
        return openAnswer;
    }
    QString chooseSaveFile(QWidget*, const QString&, const QString&, const QString&) override {
        return saveAnswer;
    }
    std::unique_ptr<QSettings> settings() override {
        return std::make_unique<QSettings>(folder.filePath("viewer.ini"), QSettings::IniFormat);
    }
};

}  // namespace gui_test
