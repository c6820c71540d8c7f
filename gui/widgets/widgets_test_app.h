// The QApplication of the widget tests, made on first use on the offscreen platform unless the
// environment names another. Header-only.
#pragma once

#include <QApplication>
#include <QByteArray>

namespace widgets_test {

inline QApplication& application() {
    static int argc = 1;
    static char name[] = "lumak_gui_widgets_test";
    static char* argv[] = {name, nullptr};
    // Kept to the end of the process: Qt's objects must not outlive it at exit.
    static QApplication* app = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", QByteArray("offscreen"));
        return new QApplication(argc, argv);
    }();
    return *app;
}

}  // namespace widgets_test
