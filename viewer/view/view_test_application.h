// The QApplication of the 3D view's tests, on the X server's platform unless the environment names
// another (the view draws through OpenGL), with the settings in a folder of the test run's own.
// Header-only.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include <QApplication>
#include <QByteArray>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace view_test {

inline QApplication& application() {
    static int argc = 1;
    static char name[] = "lumak_viewer_view_test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance()))
            return existing;
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", QByteArray("xcb"));
        // The user's own settings stay untouched, and each test process has a folder of its own:
        // ctest runs the suites of this program side by side, and one shared file would let one
        // process clear what another has just set.
        QStandardPaths::setTestModeEnabled(true);
        static QTemporaryDir settingsFolder;
        QSettings::setDefaultFormat(QSettings::IniFormat);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsFolder.path());
        auto* made = new QApplication(argc, argv);
        QCoreApplication::setOrganizationName("Velmoro");
        QCoreApplication::setApplicationName("3D Viewer view test");
        QSettings().clear();
        return made;
    }();
    return *app;
}

}  // namespace view_test
