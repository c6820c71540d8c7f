// A chunk with a one-face model of known resolution, optionally placed in WGS 84 by a full
// transform, with the headless services over a per-test settings file.
#pragma once

#include <memory>

#include <gtest/gtest.h>
#include <QSettings>
#include <QTemporaryDir>

#include "commands/headless_ui_services.h"
#include "crs/coordinate_system.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/photos/metadata.h"
#include "document/products/dense_cloud.h"
#include "document/products/mesh_model.h"
#include "document/records/chunk_transform.h"
#include "document/workspace.h"

namespace export_commands_test {

class ExportCommandsFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        settings = std::make_unique<QSettings>(dir.filePath("settings.ini"), QSettings::IniFormat);
        ui = std::make_unique<HeadlessUiServices>(*settings);
        workspace = Workspace::create();
        chunk = workspace->createChunk();  // with one frame
    }

    // A model in every frame with "model/resolution" 0.01 (one unit of depth downscale).
    void addModels() {
        for (const std::shared_ptr<Frame>& frame : chunk->frames()) {
            const std::shared_ptr<MeshModel> model = MeshModel::create();
            model->mesh().vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0.5f}};
            model->mesh().faces.resize(1);
            model->mesh().faces[0].vertices[1] = 1;
            model->mesh().faces[0].vertices[2] = 2;
            model->meta()->setValue("model/resolution", "0.01");
            model->meta()->setValue("model/depth_downscale", "1");
            frame->setModel(model);
        }
    }
    // Scale 2 at the geocentric point of latitude 0, longitude 0 in WGS 84.
    void georeference() {
        ChunkTransform transform;
        transform.storedTranslation = {6378137.0, 0, 0};
        transform.storedScale = 2;
        transform.translationSet = transform.rotationSet = transform.scaleSet = true;
        chunk->setTransform(transform);
        chunk->setCrs(CoordinateSystem::fromString("EPSG::4326"));
    }

    QTemporaryDir dir;
    std::unique_ptr<QSettings> settings;
    std::unique_ptr<HeadlessUiServices> ui;
    std::shared_ptr<Workspace> workspace;
    std::shared_ptr<Chunk> chunk;
};

}  // namespace export_commands_test
