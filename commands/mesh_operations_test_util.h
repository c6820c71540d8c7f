// The ground of the mesh operation tests: the scripted services over settings in a scratch
// folder and a chunk whose active frame holds a given mesh.
#pragma once

#include <memory>

#include <gtest/gtest.h>
#include <QSettings>
#include <QString>

#include "commands/headless_ui_services.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/products/mesh_model.h"
#include "document/temp_folder_test_util.h"
#include "document/workspace.h"

namespace mesh_operations_test {

class MeshOperationTest : public TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        settings =
            std::make_unique<QSettings>(QString::fromStdString(path("settings.ini")), QSettings::IniFormat);
        ui = std::make_unique<HeadlessUiServices>(*settings);
        workspace = Workspace::create();
        chunk = workspace->createChunk();
    }
    void TearDown() override {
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

}  // namespace mesh_operations_test
