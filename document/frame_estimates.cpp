// Frame operations over its model: marker placement from a 3D point and resolution estimates.
#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

#include "camera/calibration.h"
#include "document/frame.h"
#include "document/model_estimates.h"
#include "document/photos/file_utils.h"
#include "document/photos/metadata.h"
#include "document/products/dense_cloud.h"
#include "document/products/mesh_model.h"
#include "document/records/camera.h"
#include "document/records/marker.h"
#include "document/records/sensor.h"
#include "foundation/parallel_errors.h"
#include "foundation/progress.h"

// The marker is added to the chunk before any camera is looked at, so a point that no camera sees
// still leaves a marker, one without projections.
std::shared_ptr<Marker> Frame::addMarkerAtPoint(const vector3d& point) {
    // Without a chunk no marker is made, so there is nothing to place.
    const std::shared_ptr<Marker> marker = addMarker();
    if (!marker)
        return nullptr;
    for (const auto& camera : cameras()) {
        const std::shared_ptr<CameraBase>& base = camera->base();
        const std::shared_ptr<Sensor> sensor = base->sensor();
        // Both are needed below: projection works from the camera's alignment, and the image
        // bounds come from the sensor.
        if (!base->aligned() || !sensor)
            continue;
        ImagePoint pixel;
        if (!base->project({point.x, point.y, point.z, 1.0}, pixel))
            continue;
        const double width = static_cast<double>(static_cast<uint64_t>(sensor->width));
        const double height = static_cast<double>(static_cast<uint64_t>(sensor->height));
        // The bounds are half-open: with a width of 1000, u = 999.5 is kept and u = 1000 is
        // dropped.
        if (pixel.u < 0 || pixel.v < 0 || pixel.u >= width || pixel.v >= height)
            continue;
        // The model is asked about only after the cheap tests have passed. The first call may read
        // the model from its file, so a point outside every image never causes that read here.
        if (hiddenByModel(base->center(), point))
            continue;
        marker->setProjection(*camera, {static_cast<float>(pixel.u), static_cast<float>(pixel.v), false});
    }
    return marker;
}

// Both positions must be in the coordinates of the model's vertices. The local pointer keeps the
// mesh alive during the search even if another thread replaces the frame's model, and a model that
// cannot be read hides nothing.
bool Frame::hiddenByModel(const vector3d& centre, const vector3d& point) const {
    const std::shared_ptr<MeshModel> mesh = model();
    return mesh && model_estimates::pointHidden(centre, point, mesh->mesh().vertices, mesh->mesh().faces);
}

namespace {

const char* const kEstimatingStage = "Estimating mosaic resolution...";

// A missing or unreadable value reads as 0.
double metaDouble(const std::shared_ptr<MetaData>& meta, const char* key) {
    return meta ? parseDouble(meta->value(key, "")) : 0.0;
}

int32_t metaInt(const std::shared_ptr<MetaData>& meta, const char* key) {
    return meta ? parseInt(meta->value(key, "")) : 0;
}

}  // namespace

double Frame::modelResolution(ProgressCallback* progress) const {
    const std::shared_ptr<MeshModel> mesh = model();
    if (!mesh)
        return 0.0;
    const double recorded = metaDouble(mesh->meta(), "model/resolution");
    // Any value other than 0 is returned as recorded, a negative one included, whereas
    // mosaicResolution takes only values above 0.
    if (recorded != 0.0)
        return recorded;
    double out = 0.0;
    return estimateResolutionFromFaces(progress, *mesh, out) ? out : 0.0;
}

double Frame::mosaicResolution(ProgressCallback* progress) const {
    // A usable dense cloud answers on its own, before the model is asked for, so a frame without a
    // model can still give a mosaic resolution.
    if (const std::shared_ptr<DenseCloud> cloud = denseCloud()) {
        const double r = metaDouble(cloud->meta(), "dense_cloud/resolution");
        const int32_t d = metaInt(cloud->meta(), "dense_cloud/depth_downscale");
        // Requiring d > 0 also keeps the division away from zero. A resolution of 0.004 with a
        // downscale of 4 gives 0.001.
        if (r > 0 && d > 0)
            return r / d;
    }
    const std::shared_ptr<MeshModel> mesh = model();
    if (!mesh)
        return 0.0;
    const double r = metaDouble(mesh->meta(), "model/resolution");
    const int32_t d = metaInt(mesh->meta(), "model/depth_downscale");
    // A recorded resolution alone is not enough: with 0.02 and no downscale, d is 0 and the
    // cameras decide.
    if (r > 0 && d >= 1)
        return r / d;
    double out = 0.0;
    return estimateResolutionFromCameras(progress, *mesh, out) ? out : 0.0;
}

bool Frame::estimateResolutionFromFaces(ProgressCallback* progress, const MeshModel& model,
                                        double& out) const {
    if (progress)
        progress->status(kEstimatingStage);
    return model_estimates::faceResolution(model.mesh().vertices, model.mesh().faces, out);
}

bool Frame::estimateResolutionFromCameras(ProgressCallback* progress, const MeshModel& model,
                                          double& out) const {
    if (progress)
        progress->status(kEstimatingStage);
    // The list comes in ascending key order, which fixes the order of the summation below.
    const std::vector<std::shared_ptr<Camera>> list = camerasByKeys(alignedCameraKeys());
    if (list.empty())
        return false;
    out = 0.0;
    int64_t processed = 0;
    // Each camera's value in its own slot, summed in camera order after the loop: the mean is the
    // same at any thread count.
    std::vector<double> values(list.size(), 0.0);
    // One byte per camera, not vector<bool>, whose neighbouring elements share storage and could
    // not be written by several threads at once.
    std::vector<unsigned char> found(list.size(), 0);
    std::atomic<int> error{NoParallelError};
    const int64_t count = static_cast<int64_t>(list.size());
#pragma omp parallel for schedule(static)
    for (int64_t i = 0; i < count; ++i) {
        // An OpenMP loop cannot be left early, so after an error the remaining iterations pass
        // without work.
        if (error.load() != NoParallelError)
            continue;
        const auto c = static_cast<std::size_t>(i);
        found[c] = cameraResolution(*list[c], model, values[c]) ? 1 : 0;
#pragma omp critical(frame_camera_resolution)
        {
            // Counting and reporting share the critical section, so the percentages rise in order
            // whichever camera finishes first.
            ++processed;
            // An exception must not leave the critical section: it is stored and thrown again
            // once the loop has ended.
            try {
                if (progress)
                    progress->progress(static_cast<double>(processed) * 100 / static_cast<double>(count));
            } catch (const std::exception& e) {
                reportException(error, e);
            } catch (...) {
                reportUnknownException(error);
            }
        }
    }
    // This comes before the summation, because after an error some slots were never filled.
    rethrowStoredError(error);
    double sum = 0.0;
    int64_t succeeded = 0;
    for (std::size_t c = 0; c < list.size(); ++c) {
        if (found[c]) {
            sum += values[c];
            ++succeeded;
        }
    }
    if (succeeded == 0)
        return false;
    // The divisor is the number of cameras that gave a value, not the length of the list: 0.01,
    // 0.02 and one failure give 0.015.
    out = sum / static_cast<double>(succeeded);
    return true;
}

// It stores nothing in the frame and writes its result only through out, so the parallel loop can
// call it with a separate slot for each camera.
bool Frame::cameraResolution(const Camera& camera, const MeshModel& model, double& out) const {
    const CameraBase& base = *camera.base();
    const Calibration calibration = base.calibration();
    return model_estimates::cameraResolution(base.transform(), static_cast<double>(base.width()),
                                             static_cast<double>(base.height()), calibration.fx,
                                             calibration.fy, model.mesh().vertices, out);
}
