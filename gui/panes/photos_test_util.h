// A workspace for the photos model, selection and pane tests: one active chunk of one frame whose
// cameras carry photos with metadata given per camera, followed by a Scene. Header-only.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "camera/calibration.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/photos/metadata.h"
#include "document/photos/photo.h"
#include "document/records/camera.h"
#include "document/records/sensor.h"
#include "document/workspace.h"
#include "gui/shell/scene.h"
#include "gui/shell/shell_test_application.h"

namespace photos_test {

using Meta = std::map<std::string, std::string>;

struct PhotoSpec {
    std::string label;
    Meta meta;
};

// Runs queued calls until nothing is left (the scene's delivery, the models' deferred updates).
inline void settle() {
    for (int pass = 0; pass < 4; ++pass)
        QCoreApplication::processEvents();
}

// Processes events until done() or a few seconds have passed.
inline bool waitFor(const std::function<bool()>& done, int milliseconds = 20000) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < milliseconds)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// A pose at (x, 0, 0) looking along +z.
inline matrix4d poseAt(double x) {
    matrix4d T;
    T(0, 0) = T(1, 1) = T(2, 2) = T(3, 3) = 1;
    T(0, 3) = x;
    return T;
}

class PhotosDocument {
public:
    PhotosDocument() {
        shell_test::application();
        workspace = Workspace::create();
        chunk = workspace->addChunkWithKey(0);
        workspace->setActiveChunk(chunk);
        frame = chunk->addFrameWithKey(0);
        sensor = chunk->addSensor();
        sensor->setResolution(400, 300);
        Calibration c = initCalibration(Calibration::Frame, 400, 300);
        c.fx = c.fy = 400;
        c.cx = 200;
        c.cy = 150;
        sensor->setUserCalibration(c);
    }

    // Cameras with keys 0, 1, ... in list order; a spec without metadata gets a photo with an
    // empty map.
    void addCameras(const std::vector<PhotoSpec>& specs) {
        for (const PhotoSpec& spec : specs) {
            const auto base = chunk->addCamera();
            base->setLabel(spec.label);
            base->setSensor(sensor);
            const auto photo = std::make_shared<Photo>();
            for (const auto& [key, value] : spec.meta)
                photo->meta()->setValue(key, value);
            frame->camera(base->key())->setPhoto(photo);
        }
    }
    void addLabels(const std::vector<std::string>& labels) {
        for (const std::string& label : labels)
            addCameras({{label, {}}});
    }

    // Hands the workspace to the scene and lets every deferred update run.
    void show(Scene& scene) {
        scene.setWorkspace(workspace);
        settle();
    }

    std::shared_ptr<Workspace> workspace;
    std::shared_ptr<Chunk> chunk;
    std::shared_ptr<Frame> frame;
    std::shared_ptr<Sensor> sensor;
};

}  // namespace photos_test
