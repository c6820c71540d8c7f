// Frame operations over its model: marker placement from a 3D point.
#include "camera/calibration.h"
#include "document/camera.h"
#include "document/frame.h"
#include "document/marker.h"
#include "document/model_estimates.h"
#include "document/sensor.h"

std::shared_ptr<Marker> Frame::addMarkerAtPoint(const vector3d& point) {
    // Without a chunk no marker is made, so there is nothing to place.
    const std::shared_ptr<Marker> marker = addMarker();
    if (!marker)
        return nullptr;
    for (const auto& camera : cameras()) {
        const std::shared_ptr<CameraBase>& base = camera->base();
        const std::shared_ptr<Sensor> sensor = base->sensor();
        if (!base->aligned() || !sensor)
            continue;
        ImagePoint pixel;
        if (!base->project({point.x, point.y, point.z, 1.0}, pixel))
            continue;
        const double width = static_cast<double>(static_cast<uint64_t>(sensor->width));
        const double height = static_cast<double>(static_cast<uint64_t>(sensor->height));
        if (pixel.u < 0 || pixel.v < 0 || pixel.u >= width || pixel.v >= height)
            continue;
        if (hiddenByModel(base->center(), point))
            continue;
        marker->setProjection(*camera, {static_cast<float>(pixel.u), static_cast<float>(pixel.v), false});
    }
    return marker;
}

bool Frame::hiddenByModel(const vector3d&, const vector3d&) const {
    return false;
}
