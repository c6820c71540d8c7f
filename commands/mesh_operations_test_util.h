// The ground of the mesh operation tests: the offscreen application, the scripted services over
// settings in a scratch folder, a chunk whose active frame holds a given mesh, and a check that a
// screenshot shows something.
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

#include "commands/headless_ui_services.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/products/mesh_model.h"
#include "document/temp_folder_test_util.h"
#include "document/workspace.h"
#include "foundation/startup/test_paths.h"

#ifndef LUMAK_SCREENSHOT_DIR
#define LUMAK_SCREENSHOT_DIR "."
#endif

namespace mesh_operations_test {

inline QApplication& application() {
    static int argc = 1;
    static char name[] = "lumak_commands_test";
    static char* argv[] = {name, nullptr};
    // Kept to the end of the process: Qt's objects must not outlive it at exit.
    static QApplication* app = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", QByteArray("offscreen"));
        return new QApplication(argc, argv);
    }();
    return *app;
}

class MeshOperationTest : public TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        application();
        settings =
            std::make_unique<QSettings>(QString::fromStdString(path("settings.ini")), QSettings::IniFormat);
        ui = std::make_unique<HeadlessUiServices>(*settings);
        setUiServices(ui.get());
        workspace = Workspace::create();
        chunk = workspace->createChunk();
    }
    void TearDown() override {
        setUiServices(nullptr);
        // The settings are written when they go, so before their folder is removed.
        ui.reset();
        settings.reset();
        TempFolderTest::TearDown();
    }

    // The model becomes the active frame's mesh.
    void setMesh(const std::shared_ptr<MeshModel>& model) { chunk->frame()->setModel(model); }

    std::unique_ptr<QSettings> settings;
    std::unique_ptr<HeadlessUiServices> ui;
    std::shared_ptr<Workspace> workspace;
    std::shared_ptr<Chunk> chunk;
};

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

}  // namespace mesh_operations_test
