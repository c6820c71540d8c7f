#include "project/savable_values.h"

#include <cmath>
#include <memory>

#include "document/chunk.h"
#include "document/records/camera.h"
#include "document/records/chunk_transform.h"
#include "document/records/frame_base.h"
#include "document/records/sensor.h"
#include "document/workspace.h"

namespace {

bool finite(const double* values, int count) {
    for (int i = 0; i < count; ++i)
        if (!std::isfinite(values[i]))
            return false;
    return true;
}

bool finite(const Calibration& c) {
    const double terms[] = {c.fx, c.fy, c.cx, c.cy, c.skew, c.k1, c.k2, c.k3, c.k4, c.p1, c.p2};
    return finite(terms, 11);
}

std::string chunkReason(const Chunk& chunk) {
    const FrameBase& base = *chunk.frameBase();
    const ChunkTransform& transform = base.transform();
    const vector3d& t = transform.storedTranslation;
    const double parts[] = {t.x, t.y, t.z, transform.storedScale};
    const std::string name = "chunk '" + chunk.label() + "'";
    if (!finite(parts, 4) || !finite(transform.storedRotation.m, 9))
        return name + " has a transform that is not finite";
    const Region& region = base.region();
    const double box[] = {region.center.x, region.center.y, region.center.z,
                          region.size.x,   region.size.y,   region.size.z};
    if (!finite(box, 6) || !finite(region.rotation.m, 9))
        return name + " has a region that is not finite";
    for (const std::shared_ptr<Sensor>& sensor : base.sensors())
        if (sensor && ((sensor->userCalibrationSet && !finite(sensor->userCalibration)) ||
                       (sensor->calibrationSet && !finite(sensor->adjustedCalibration))))
            return "sensor '" + sensor->label() + "' of " + name + " has a calibration that is not finite";
    for (const std::shared_ptr<CameraBase>& camera : base.cameras())
        if (camera && camera->aligned() && !finite(camera->transform().m, 16))
            return "camera '" + camera->label() + "' of " + name + " has a transform that is not finite";
    return std::string();
}

}  // namespace

std::string unsavableValue(const Workspace& workspace) {
    for (const std::shared_ptr<Chunk>& chunk : workspace.chunkRefs()) {
        if (!chunk || !chunk->isLoaded())
            continue;
        if (std::string reason = chunkReason(*chunk); !reason.empty())
            return reason;
    }
    return std::string();
}
