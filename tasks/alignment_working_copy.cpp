#include "tasks/alignment_working_copy.h"

#include "document/chunk.h"
#include "document/frame.h"
#include "document/photos/metadata.h"
#include "document/records/camera.h"
#include "document/records/frame_base.h"
#include "document/records/sensor.h"
#include "document/tie_points/point_cloud.h"

bool tiePointsRead(const Frame& frame) {
    const std::shared_ptr<PointCloud> cloud = frame.pointCloud();
    if (!cloud)
        return true;
    // The loading accessors leave a part that does not read unloaded.
    const auto read = [](const auto& part) { return !part || part->isLoaded(); };
    if (!read(cloud->tracks()) || !read(cloud->points()))
        return false;
    for (const std::int32_t group : cloud->groupIds())
        if (!read(cloud->groupPoints(group)))
            return false;
    for (const std::int32_t camera : cloud->cameraKeys())
        if (!read(cloud->projections(camera)))
            return false;
    return true;
}

bool tiePointsRead(const Chunk& chunk) {
    for (const std::shared_ptr<Frame>& frame : chunk.frames())
        if (frame && !tiePointsRead(*frame))
            return false;
    return true;
}

std::shared_ptr<Chunk> alignmentWorkingCopy(const Chunk& chunk, bool withTiePoints) {
    if (withTiePoints && !tiePointsRead(chunk))
        return nullptr;
    const std::shared_ptr<Chunk> working =
        chunk.copyWithFrames(chunk.frameKeys(), withTiePoints ? Frame::PointCloudChanged : 0);
    working->setActiveFrame(chunk.activeFrame());
    return working;
}

namespace {

bool sameMatrix(const matrix4d& a, const matrix4d& b) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (a(r, c) != b(r, c))
                return false;
    return true;
}

void adoptSensors(const Chunk& chunk, const Chunk& working) {
    for (const std::shared_ptr<Sensor>& sensor : chunk.sensors()) {
        const std::shared_ptr<Sensor> result = working.sensor(sensor->key());
        if (!result)
            continue;
        if (!result->calibrationSet)
            sensor->resetCalibration();
        else if (!sensor->calibrationSet || !(sensor->adjustedCalibration == result->adjustedCalibration))
            sensor->setCalibration(result->adjustedCalibration);
    }
}

void adoptCameras(const Chunk& chunk, const Chunk& working) {
    for (const std::shared_ptr<CameraBase>& camera : chunk.cameras()) {
        const std::shared_ptr<CameraBase> result = working.camera(camera->key());
        if (!result)
            continue;
        if (!result->aligned()) {
            if (camera->aligned())
                camera->resetTransform();
        } else if (!camera->aligned() || !sameMatrix(camera->transform(), result->transform())) {
            // The working copy holds normalised poses, which setTransform stores unchanged.
            camera->setTransform(result->transform());
        }
    }
}

void adoptTiePoints(const Chunk& chunk, const Chunk& working) {
    for (const std::shared_ptr<Frame>& frame : chunk.frames()) {
        const std::shared_ptr<Frame> from = working.frameByKey(frame->key());
        std::shared_ptr<PointCloud> cloud = from ? from->pointCloud() : nullptr;
        // A cloud is taken by a frame only once its old frame has let it go.
        if (from)
            from->setPointCloud(nullptr);
        frame->setPointCloud(cloud);
    }
}

// Entry by entry into the chunk's own map, which others may hold.
void adoptMeta(const Chunk& chunk, const Chunk& working) {
    const std::shared_ptr<MetaData> from = working.meta();
    const std::shared_ptr<MetaData> to = chunk.meta();
    if (!from || !to)
        return;
    to->clear();
    for (std::uint64_t i = 0; i < from->size(); ++i) {
        const auto [key, value] = from->itemAt(i);
        to->setValue(key, value);
    }
}

}  // namespace

void adoptAlignment(const std::shared_ptr<Chunk>& chunk, const std::shared_ptr<Chunk>& working,
                    bool dropDependent) {
    if (!chunk || !working)
        return;
    adoptSensors(*chunk, *working);
    adoptCameras(*chunk, *working);
    const Region& region = working->frameBase()->region();
    if (region.isNull())
        chunk->clearRegion();
    else
        chunk->setRegion(region);
    chunk->setTransform(working->frameBase()->transform());
    adoptMeta(*chunk, *working);
    adoptTiePoints(*chunk, *working);
    if (dropDependent) {
        chunk->clearDepthMaps();
        chunk->clearDenseClouds();
        chunk->clearModels();
    }
}
