// The QApplication of the model view's tests: on the X server's platform unless the environment
// names another, since the view draws through OpenGL. Header-only.
#pragma once

#include <QApplication>
#include <QByteArray>

#include "gui/shell/shell_test_application.h"

namespace model_view_testing {

inline QApplication& displayApplication() {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", QByteArray("xcb"));
    return shell_test::application();
}

}  // namespace model_view_testing
