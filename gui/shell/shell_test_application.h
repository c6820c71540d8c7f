// The QApplication of a widget test program, made on first use on the test thread (the GUI thread
// of the tests) on the offscreen platform unless the environment names another. Header-only.
#pragma once

#include <QApplication>
#include <QByteArray>
#include <QCoreApplication>

namespace shell_test {

inline QApplication& application() {
    static int argc = 1;
    static char name[] = "lumak_gui_shell_test";
    static char* argv[] = {name, nullptr};
    // Kept to the end of the process: Qt's objects must not outlive it at exit.
    static QApplication* app = [] {
        // One that a fixture of the same program made first is the one.
        if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance()))
            return existing;
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", QByteArray("offscreen"));
        auto* made = new QApplication(argc, argv);
        QCoreApplication::setOrganizationName("Velmoro");
        QCoreApplication::setApplicationName("Lumakorde Pro");
        return made;
    }();
    return *app;
}

// A first base of a fixture whose members are widgets: the application exists before them.
struct WithApplication {
    WithApplication() { application(); }
};

}  // namespace shell_test
