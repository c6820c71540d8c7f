// The ground of dialog and pane tests that run commands' dialogs without a window: the widget
// application, and headless services over settings in a scratch folder of the test.
#pragma once

#include <memory>

#include <QSettings>
#include <QString>

#include "commands/headless_ui_services.h"
#include "document/temp_folder_test_util.h"
#include "gui/shell/shell_test_application.h"

class HeadlessServicesTest : public TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        shell_test::application();
        settings =
            std::make_unique<QSettings>(QString::fromStdString(path("settings.ini")), QSettings::IniFormat);
        ui = std::make_unique<HeadlessUiServices>(*settings);
    }
    void TearDown() override {
        ui.reset();
        settings.reset();
        TempFolderTest::TearDown();
    }

    std::unique_ptr<QSettings> settings;
    std::unique_ptr<HeadlessUiServices> ui;
};
