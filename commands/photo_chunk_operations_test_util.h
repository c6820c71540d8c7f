// What the analyze, relocate and split tests share: headless services over a settings file of
// the test whose parameter dialogs take scripted values, and a chunk of several frames whose
// cameras show photos by path. Header-only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <QSettings>
#include <QVariantMap>

#include "commands/headless_ui_services.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/photos/photo.h"
#include "document/records/camera.h"
#include "document/records/frame_base.h"
#include "document/records/sensor.h"
#include "document/temp_folder_test_util.h"
#include "document/workspace.h"

namespace photo_chunk_operations_test {

// Headless services whose dialogs return the scripted values over the ones they were shown.
class ScriptedDialogUi : public HeadlessUiServices {
public:
    using HeadlessUiServices::HeadlessUiServices;
    bool execDialog(const QString& name, QVariantMap& values) override {
        shown = values;
        for (auto it = answer.cbegin(); it != answer.cend(); ++it)
            values[it.key()] = it.value();
        return HeadlessUiServices::execDialog(name, values);
    }
    QVariantMap shown;   // the values the last dialog was opened with
    QVariantMap answer;  // the values the user "enters"
};

// A chunk labelled "Scan" with one sensor of width x height, cameras keyed 0, 1, … and the given
// number of frames; camera k's photo has the path photoPaths[k] in every frame.
inline std::shared_ptr<Chunk> makePhotoChunk(const std::vector<std::string>& photoPaths, std::size_t frames,
                                             std::int64_t width = 32, std::int64_t height = 24) {
    const std::shared_ptr<Chunk> chunk = Chunk::create();
    chunk->setLabel("Scan");
    const std::shared_ptr<FrameBase> base = chunk->frameBase();
    const std::shared_ptr<Sensor> sensor = base->addSensorWithKey(0);
    sensor->setResolution(width, height);
    for (std::size_t k = 0; k < photoPaths.size(); ++k)
        base->addCameraWithKey(std::int32_t(k))->setSensor(sensor);
    for (std::size_t f = 0; f < frames; ++f) {
        const std::shared_ptr<Frame> frame = chunk->addFrame();
        for (std::size_t k = 0; k < photoPaths.size(); ++k) {
            auto photo = std::make_shared<Photo>();
            photo->setPath(photoPaths[k]);
            frame->camera(std::int32_t(k))->setPhoto(photo);
        }
    }
    return chunk;
}

// The photo path of camera key in the frame at position.
inline std::string photoPath(const std::shared_ptr<Chunk>& chunk, std::size_t position, std::int32_t key) {
    const std::shared_ptr<Frame> frame = chunk->frameAt(position);
    const std::shared_ptr<Camera> camera = frame ? frame->camera(key) : nullptr;
    return camera && camera->photo() ? camera->photo()->path() : std::string();
}

class PhotoChunkOperationsTest : public TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        settings =
            std::make_unique<QSettings>(QString::fromStdString(path("settings.ini")), QSettings::IniFormat);
        ui = std::make_unique<ScriptedDialogUi>(*settings);
        ui->setWorkspace(workspace);
    }
    void TearDown() override {
        ui.reset();
        settings.reset();
        TempFolderTest::TearDown();
    }
    std::vector<QString> warnings() const {
        std::vector<QString> texts;
        for (const HeadlessUiServices::Message& message : ui->messages)
            if (message.kind == HeadlessUiServices::MessageKind::Warning)
                texts.push_back(message.text);
        return texts;
    }

    std::shared_ptr<Workspace> workspace = Workspace::create();
    std::unique_ptr<QSettings> settings;
    std::unique_ptr<ScriptedDialogUi> ui;
};

}  // namespace photo_chunk_operations_test
