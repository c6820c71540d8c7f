// What the save and load project command tests share: a scratch folder of the test, the headless
// services over a settings file in it, both project stores registered as the program registers
// them, and a comparison of documents by the archive writer's description.
#pragma once

#include <unistd.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <QSettings>

#include "commands/headless_ui_services.h"
#include "document/document_store.h"
#include "document/temp_folder_test_util.h"
#include "document/workspace.h"
#include "foundation/utf8.h"
#include "project/archive_store.h"
#include "project/archive_writer.h"
#include "project/unpacked_frame_members.h"
#include "project/unpacked_project.h"

class ProjectCommandTest : public TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        settings = std::make_unique<QSettings>(path("settings.ini").c_str(), QSettings::IniFormat);
        ui = std::make_unique<HeadlessUiServices>(*settings);
        previousStore_ = registerUnpackedProjectStore();
        registerProjectArchiveStore();
    }
    void TearDown() override {
        setDocumentStore(previousStore_);
        projectAbsolutePaths = false;
        settings.reset();
        TempFolderTest::TearDown();
    }

    // Equal texts mean equal documents; every chunk and frame is loaded for it.
    static std::string describe(const Workspace& workspace) {
        ProjectArchiveWriter writer;
        return writer.buildDocument(workspace, "compare.lkz");
    }
    std::vector<QString> warnings() const {
        std::vector<QString> texts;
        for (const HeadlessUiServices::Message& message : ui->messages) {
            if (message.kind == HeadlessUiServices::MessageKind::Warning)
                texts.push_back(message.text);
        }
        return texts;
    }

    std::unique_ptr<QSettings> settings;
    std::unique_ptr<HeadlessUiServices> ui;

private:
    std::shared_ptr<DocumentStore> previousStore_;
};
