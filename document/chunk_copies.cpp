// Chunk copies and copying cameras between chunks.
#include <map>
#include <vector>

#include "crs/coordinate_system.h"
#include "document/chunk.h"
#include "document/document_store.h"
#include "document/frame.h"
#include "document/photos/metadata.h"
#include "document/records/camera.h"
#include "document/records/frame_base.h"
#include "document/records/sensor.h"

std::shared_ptr<Chunk> Chunk::copyWithFrames(const std::set<int32_t>& frameKeys) const {
    return copyWithFrames(frameKeys, Frame::AllProducts);
}

std::shared_ptr<Chunk> Chunk::copyWithFrames(const std::set<int32_t>& frameKeys, int products) const {
    std::shared_ptr<Chunk> copy = create();
    copy->cameFrom_ = snapshotSource();
    copy->nextSensorKey = nextSensorKey;
    copy->nextCameraGroupKey = nextCameraGroupKey;
    copy->nextCameraKey = nextCameraKey;
    copy->nextMarkerKey = nextMarkerKey;
    copy->nextScalebarKey = nextScalebarKey;
    copy->nextFrameKey_ = nextFrameKey_;
    copy->label_ = label();
    copy->enabled_.store(isEnabled());
    if (const std::shared_ptr<MetaData> own = meta())
        copy->meta_ = own->clone();
    copy->frameBase_->copyFrom(*frameBase_);
    for (const auto& frame : framesByKeys(frameKeys)) {
        if (const std::shared_ptr<Frame> target = copy->addFrameWithKey(frame->key()))
            target->copyFrom(*frame, products);
    }
    return copy;
}

namespace {

bool sameSensor(const Sensor& a, const Sensor& b) {
    return a.type() == b.type() && a.width == b.width && a.height == b.height &&
           a.pixelWidth == b.pixelWidth && a.pixelHeight == b.pixelHeight && a.focalLength == b.focalLength &&
           a.label() == b.label() && a.initialCalibration() == b.initialCalibration() &&
           a.userCalibrationSet == b.userCalibrationSet && a.fixed == b.fixed &&
           (!a.userCalibrationSet || a.userCalibration == b.userCalibration);
}

// Everything of source but the adjusted calibration, set with the sensor's signals blocked.
void copySensorSettings(const Sensor& source, const std::shared_ptr<Sensor>& target) {
    SensorSignalBlocker blocker(target);
    target->setResolution(source.width, source.height);
    target->setLabel(source.label());
    target->setType(source.type());
    target->pixelWidth = source.pixelWidth;
    target->pixelHeight = source.pixelHeight;
    target->focalLength = source.focalLength;
    target->fixed = source.fixed;
    if (source.userCalibrationSet)
        target->setUserCalibration(source.userCalibration);
}

}  // namespace

std::shared_ptr<Sensor> Chunk::matchingSensor(const Sensor& source) const {
    for (std::size_t i = 0; i < sensorCount(); ++i) {
        const std::shared_ptr<Sensor> sensor = sensorAt(i);
        if (sensor && sameSensor(*sensor, source))
            return sensor;
    }
    return nullptr;
}

void Chunk::copyCamerasTo(const std::set<int32_t>& cameraKeys, const std::shared_ptr<Chunk>& target,
                          const std::shared_ptr<CameraGroup>& group) const {
    if (cameraKeys.empty() || !target)
        return;
    const std::vector<std::shared_ptr<CameraBase>> sources = camerasByKeys(cameraKeys);
    if (sources.empty())
        return;
    if (target->cameraCount() == 0)
        target->setCrs(crs());
    // The cloned masks and thumbnails may name files of this document's project.
    const std::shared_ptr<Workspace> from = snapshotSource();
    if (const std::shared_ptr<Workspace> to = target->workspace(); from && to && from != to)
        shareSnapshot(*from, to);

    {
        ChunkSignalBlocker blocker(*target);
        const std::size_t frameCount = this->frameCount();
        while (target->frameCount() < frameCount)
            target->addFrame();

        for (const auto& source : sources) {
            std::shared_ptr<Sensor> sensor;
            if (const std::shared_ptr<Sensor> sourceSensor = source->sensor()) {
                sensor = target->matchingSensor(*sourceSensor);
                if (!sensor) {
                    sensor = target->addSensor();
                    copySensorSettings(*sourceSensor, sensor);
                }
            }
            const std::shared_ptr<CameraBase> camera = target->addCamera();
            {
                const bool previous = camera->blockSignals(true);
                camera->setLabel(source->label());
                camera->setEnabled(source->enabled());
                camera->setSensor(sensor);
                camera->setMeta(source->meta() ? source->meta()->clone() : nullptr);
                camera->reference = source->reference;
                camera->setGroup(group);
                camera->blockSignals(previous);
            }
            for (std::size_t j = 0; j < frameCount; ++j) {
                const std::shared_ptr<Frame> from = loadedFrame(frameAt(j));
                const std::shared_ptr<Frame> to = target->frameAt(j);
                const std::shared_ptr<Camera> fromCamera = from ? from->matchingCamera(source) : nullptr;
                const std::shared_ptr<Camera> toCamera = to ? to->matchingCamera(camera) : nullptr;
                if (fromCamera && toCamera)
                    toCamera->copyImagesFrom(*fromCamera);
            }
        }
        target->sortCamerasByLabel();
    }
    target->emitModified(SensorsChanged | CamerasChanged);
}

void Chunk::copyCameraGroupsTo(const std::set<int32_t>& groupKeys,
                               const std::shared_ptr<Chunk>& target) const {
    if (groupKeys.empty() || !target)
        return;
    std::map<int32_t, std::set<int32_t>> camerasOfGroup;
    for (const auto& camera : cameras()) {
        const std::shared_ptr<CameraGroup> group = camera->group();
        if (group && groupKeys.count(group->key()))
            camerasOfGroup[group->key()].insert(camera->key());
    }
    for (const auto& source : cameraGroupsByKeys(groupKeys)) {
        const std::shared_ptr<CameraGroup> group = target->addCameraGroup();
        group->setLabel(source->label());
        group->setType(source->type());
        group->setSelected(source->selected());
        copyCamerasTo(camerasOfGroup[source->key()], target, group);
    }
}
