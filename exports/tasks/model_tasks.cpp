// The model export and model import tasks of export_tasks.h.
#include <iostream>
#include <memory>
#include <string>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/products/mesh_model.h"
#include "document/records/camera.h"
#include "document/records/chunk_transform.h"
#include "document/records/frame_base.h"
#include "exports/export_tasks.h"
#include "exports/file_name_templates.h"
#include "exports/tasks/task_coordinates.h"
#include "formats/format_factories.h"
#include "formats/mesh/fbx_mesh_reader.h"
#include "foundation/progress.h"
#include "tasks/task_params.h"

namespace model_task_steps {

// The label of a camera with its extension cut at the last '.', when asked.
std::string cameraLabel(const CameraBase& camera, bool stripExtension) {
    std::string label = camera.label();
    if (stripExtension) {
        const std::size_t dot = label.rfind('.');
        if (dot != std::string::npos)
            label.erase(dot);
    }
    return label;
}

// The chunk's aligned cameras in the order camerasByKeys gives them; spherical and cylindrical
// calibrations carry the identity as camera matrix.
void addCameras(const Chunk& chunk, bool stripExtension, MeshWriter& writer) {
    for (const auto& camera : chunk.camerasByKeys(chunk.alignedCameraKeys())) {
        const Calibration calibration = camera->calibration();
        matrix3d K;
        if (calibration.type >= 0 && calibration.type <= 3) {
            K(0, 0) = calibration.fx, K(0, 1) = calibration.skew, K(0, 2) = calibration.cx;
            K(1, 1) = calibration.fy, K(1, 2) = calibration.cy;
            K(2, 2) = 1;
        } else {
            identityMatrix3x3(K);
        }
        writer.addCamera(K, camera->transform(), camera->width(), camera->height(),
                         cameraLabel(*camera, stripExtension));
    }
}

}  // namespace model_task_steps

// ---------------------------------------------------------------- model export

TaskExportModel::TaskExportModel() : coordinates(CoordinateSystem::fromEpsg(0)) {}

bool TaskExportModel::isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const {
    return chunk && chunk->hasModel();
}

bool TaskExportModel::applyToFrame(const std::shared_ptr<Frame>& frame, ProgressCallback* progress) {
    if (!frame || pathRefused_)
        return false;
    const std::shared_ptr<Chunk> chunk = frame->chunk();
    if (!chunk)
        return false;
    const std::shared_ptr<MeshModel> model = frame->model();
    if (!model)
        return false;
    const int f = format != 0 ? format : meshFormatFromExtension(path);
    const std::unique_ptr<MeshWriter> writer = createMeshWriter(f);
    if (!writer)
        return false;
    if (export_cameras)
        model_task_steps::addCameras(*chunk, strip_camera_ext, *writer);
    const matrix4d F = chunk->frameBase()->transform().matrix();
    Viewpoint view = viewpoint;
    transformCameraPose(view, F);
    writer->viewpoint = view;
    writer->precision = precision;
    writer->binary = binary;
    writer->uv = export_uv;
    writer->normals = export_normals;
    writer->colors = export_colors;
    writer->textureFormat = export_texture ? texture_format : 0;
    if (export_comment)
        writer->comment = comment;

    // The writer refers to this transform until writeFile returns.
    WorldTransform world;
    if (f == 10) {
        task_coordinates::GeoLocation location;
        if (!task_coordinates::kmzTransform(*chunk, world, location))
            return false;
        writer->setLocation(location.latitude, location.longitude, location.altitude);
    } else if (!task_coordinates::fileTransform(*chunk, coordinates, shift, world)) {
        return false;
    }
    writer->transform = &world;
    if (progress)
        progress->status("Saving 3D model...");
    return writer->writeFile(*model, expandFileNameTemplate(path, frame, 0), progress);
}

const std::vector<TaskParamRow>& TaskExportModel::paramRows() const {
    using T = TaskExportModel;
    static const TaskParamRows rows = {
        param("format", &T::format),
        param("texture_format", &T::texture_format),
        param("export_normals", &T::export_normals),
        param("export_colors", &T::export_colors),
        param("export_uv", &T::export_uv),
        param("export_comment", &T::export_comment),
        param("export_cameras", &T::export_cameras),
        param("export_texture", &T::export_texture),
        param("precision", &T::precision),
        param("binary", &T::binary),
        param("comment", &T::comment),
        param("strip_camera_ext", &T::strip_camera_ext),
    };
    return rows;
}

void TaskExportModel::encodeParams(TaskParams& params) const {
    AbstractTask::encodeParams(params);
    task_coordinates::encodePath(params, path);
    task_coordinates::encodeCoordinates(params, coordinates);
    task_coordinates::encodeShift(params, shift);
    if (format == 7)
        task_coordinates::encodeViewpoint(params, viewpoint);
}

void TaskExportModel::decodeParams(const TaskParams& params) {
    AbstractTask::decodeParams(params);
    pathRefused_ = !task_coordinates::decodePath(params, path);
    task_coordinates::decodeCoordinates(params, coordinates);
    task_coordinates::decodeShift(params, shift);
    task_coordinates::decodeViewpoint(params, viewpoint);
}

// ---------------------------------------------------------------- model import

TaskImportModel::TaskImportModel() : coordinates(CoordinateSystem::fromEpsg(0)) {}

bool TaskImportModel::isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const {
    return static_cast<bool>(chunk);
}

bool TaskImportModel::applyToFrame(const std::shared_ptr<Frame>& frame, ProgressCallback* progress) {
    if (!frame || pathRefused_)
        return false;
    const std::shared_ptr<MeshModel> model = MeshModel::create();
    if (!readMesh(frame->chunk(), *model, path, progress))
        return false;
    frame->setModel(model);
    if (progress)
        progress->progress(100);
    return true;
}

bool TaskImportModel::readMesh(const std::shared_ptr<Chunk>& chunk, MeshModel& model, const std::string& file,
                               ProgressCallback* progress) const {
    if (!chunk)
        return false;
    // The same transform, datum test included, as the export writes with: a projected file of
    // another datum comes back where the export took it from.
    WorldTransform world;
    if (!task_coordinates::fileTransform(*chunk, coordinates, shift, world))
        return false;
    const int f = format != 0 ? format : meshFormatFromExtension(file);
    const std::unique_ptr<MeshReader> reader = createMeshReader(f);
    if (!reader)
        return false;
    reader->transform = &world;
    if (auto* assimp = dynamic_cast<MeshReaderFBX*>(reader.get()))
        assimp->limits = readerLimits;
    if (progress)
        progress->status("Importing mesh...");
    if (!reader->readFile(model, file, progress))
        return false;
    // A model the file does not hold whole would replace the frame's by nothing or by faces
    // fanned onto vertex 0.
    std::string reason;
    if (model.mesh().faces.empty())
        reason = "the file holds no faces";
    else if (reader->invalidVertexIndices != 0)
        reason = std::to_string(reader->invalidVertexIndices) + " face corners name vertices past the " +
                 std::to_string(model.mesh().vertices.size()) + " the file holds";
    if (reason.empty())
        return true;
    std::cout << "Error: can't import model: " << reason << " (" << file << ")" << std::endl;
    return false;
}

const std::vector<TaskParamRow>& TaskImportModel::paramRows() const {
    using T = TaskImportModel;
    static const TaskParamRows rows = {
        param("format", &T::format),
    };
    return rows;
}

void TaskImportModel::encodeParams(TaskParams& params) const {
    AbstractTask::encodeParams(params);
    task_coordinates::encodePath(params, path);
    task_coordinates::encodeCoordinates(params, coordinates);
    task_coordinates::encodeShift(params, shift);
}

void TaskImportModel::decodeParams(const TaskParams& params) {
    AbstractTask::decodeParams(params);
    pathRefused_ = !task_coordinates::decodePath(params, path);
    task_coordinates::decodeCoordinates(params, coordinates);
    task_coordinates::decodeShift(params, shift);
}
