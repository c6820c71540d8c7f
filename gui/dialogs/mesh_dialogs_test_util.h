// The ground of the mesh dialog tests: the widget application, headless services over settings in
// a scratch folder for the dialogs' own runs, and a screenshot that must show something.
#pragma once

#include <memory>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <QApplication>
#include <QByteArray>
#include <QImage>
#include <QSettings>
#include <QWidget>

#include "foundation/startup/test_paths.h"
#include "gui/shell/headless_services_test_fixture.h"

#ifndef LUMAK_SCREENSHOT_DIR
#define LUMAK_SCREENSHOT_DIR "."
#endif

namespace mesh_dialogs_test {

using MeshDialogTest = HeadlessServicesTest;

// Shows the widget, saves its picture under the build folder and checks that it has the widget's
// size and more than one colour.
inline void expectScreenshot(QWidget& widget, const std::string& file) {
    widget.show();
    QApplication::processEvents();
    const QImage shot = widget.grab().toImage();
    EXPECT_EQ(shot.size(), widget.size());
    ASSERT_TRUE(shot.save(QString::fromStdString(std::string(LUMAK_SCREENSHOT_DIR) + "/" + file)));
    std::set<QRgb> colours;
    for (int y = 0; y < shot.height() && colours.size() < 2; y += 3)
        for (int x = 0; x < shot.width() && colours.size() < 2; x += 3)
            colours.insert(shot.pixel(x, y));
    EXPECT_GE(colours.size(), 2u) << file << " is blank";
}

}  // namespace mesh_dialogs_test
