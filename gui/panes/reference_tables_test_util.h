// A workspace with one active chunk of one frame that a scene shows, with down-looking cameras
// of one calibrated sensor and markers projected on them, for the tests of the marker and
// scale-bar tables. Header-only.
#pragma once

#include <QCoreApplication>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "camera/calibration.h"
#include "crs/coordinate_system.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/records/camera.h"
#include "document/records/chunk_transform.h"
#include "document/records/frame_base.h"
#include "document/records/marker.h"
#include "document/records/sensor.h"
#include "document/workspace.h"
#include "gui/shell/scene.h"
#include "gui/shell/shell_test_application.h"

namespace reference_tables_test {

// Camera z along world -z, centre c.
inline matrix4d lookingDownAt(const vector3d& c) {
    matrix4d T;
    T(0, 0) = 1;
    T(1, 1) = T(2, 2) = -1;
    T(3, 3) = 1;
    T(0, 3) = c.x;
    T(1, 3) = c.y;
    T(2, 3) = c.z;
    return T;
}

class ReferenceChunkFixture {
public:
    ReferenceChunkFixture() {
        shell_test::application();
        chunk->addFrameWithKey(0);
        workspace->addChunk(chunk);
        workspace->setActiveChunk(chunk);
        scene.setWorkspace(workspace);
        sensor = chunk->addSensor();
        sensor->setResolution(1000, 800);
        Calibration calibration = initCalibration(Calibration::Frame, 1000, 800);
        calibration.fx = calibration.fy = 1000;
        calibration.cx = 500;
        calibration.cy = 400;
        sensor->setUserCalibration(calibration);
    }

    // A camera of the sensor (none when withSensor is false), aligned looking down from the
    // centre when one is given.
    std::shared_ptr<CameraBase> addCamera(const std::string& label, const vector3d* centre,
                                          bool withSensor = true) {
        const auto camera = chunk->addCamera();
        camera->setLabel(label);
        if (withSensor)
            camera->setSensor(sensor);
        if (centre)
            camera->setTransform(lookingDownAt(*centre));
        return camera;
    }

    // A marker projected from the point onto each camera, moved by that camera's pixel offset.
    std::shared_ptr<Marker> addMarker(
        const std::string& label, const vector3d& point,
        const std::vector<std::pair<std::shared_ptr<CameraBase>, ImagePoint>>& on) {
        const std::shared_ptr<MarkerBase> base = chunk->addMarker();
        base->setLabel(label);
        const std::shared_ptr<Marker> marker = chunk->frame()->marker(base->key());
        for (const auto& [camera, offset] : on) {
            ImagePoint pixel(500, 400);
            camera->project({point.x, point.y, point.z, 1.0}, pixel);
            marker->setProjectionByKey(camera->key(), {static_cast<float>(pixel.u + offset.u),
                                                       static_cast<float>(pixel.v + offset.v), true});
        }
        return marker;
    }

    // Only the parts of the chunk transform that are asked for are set.
    void setTransform(double scale, bool full) {
        ChunkTransform transform;
        transform.storedTranslation = {0, 0, 0};
        transform.storedRotation = matrix3d();
        for (int i = 0; i < 3; ++i)
            transform.storedRotation(i, i) = 1;
        transform.storedScale = scale;
        transform.scaleSet = true;
        transform.translationSet = transform.rotationSet = full;
        chunk->setTransform(transform);
        chunk->setCrs(CoordinateSystem::fromEpsg(0));
    }

    // Delivers the scene's queued signals and the tables' posted refreshes.
    static void flush() {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }

    std::shared_ptr<Workspace> workspace = Workspace::create();
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<Sensor> sensor;
    Scene scene;
};

// Cells of a table by row label.
template <class Model>
struct TableCells {
    const Model& model;
    int rowOf(const std::string& label) const {
        for (int row = 0; row < model.rowCount(); ++row)
            if (model.data(model.index(row, 0)).toString().toStdString() == label)
                return row;
        return -1;
    }
    QVariant cell(const std::string& label, int column, int role = Qt::DisplayRole) const {
        return model.data(model.index(rowOf(label), column), role);
    }
    QVariant total(int column) const { return model.data(model.index(model.rowCount() - 1, column)); }
};

}  // namespace reference_tables_test
