// The model export and model import tasks of export_tasks.h.
#include <algorithm>
#include <cerrno>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "document/chunk.h"
#include "document/document_store.h"
#include "document/frame.h"
#include "document/photos/file_utils.h"
#include "document/products/mesh_model.h"
#include "document/products/texture.h"
#include "document/records/camera.h"
#include "document/records/chunk_transform.h"
#include "document/records/frame_base.h"
#include "exports/export_names.h"
#include "exports/export_refusal.h"
#include "exports/export_tasks.h"
#include "exports/file_name_templates.h"
#include "exports/tasks/task_coordinates.h"
#include "formats/format_factories.h"
#include "formats/mesh/fbx_mesh_reader.h"
#include "formats/mesh/obj_mesh_writer.h"
#include "foundation/output_tap.h"
#include "foundation/progress.h"
#include "foundation/staged_output.h"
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

// The refusal of a format no mesh writer or reader has: the number given with the file, or the
// file whose extension names none.
void printUnsupportedFormat(int format, const std::string& path) {
    if (format != 0)
        std::cout << export_names::unknownFormat("model", format, path) << std::endl;
    else
        std::cout << "Unsupported model format: " << path << std::endl;
}

// The files written beside the model at path: OBJ's material, and the texture pages of the
// formats that keep them as files (U3D, PDF and KMZ carry them inside).
std::vector<std::string> sideFiles(const TaskExportModel& task, int format, const MeshWriter& writer,
                                   const MeshModel& model, const std::string& path) {
    std::vector<std::string> sides;
    if (format == 1)
        sides.push_back(mtlFileName(path));
    if (task.export_texture && writer.textureFormat != 0 &&
        (writer.capabilities() & MeshWriter::TextureFiles) && format != 6 && format != 7 && format != 10)
        for (const uint64_t page : model.textureIndices())
            sides.push_back(writer.textureFileName(path, page));
    return sides;
}

// The format of an export record that names none: the one the extension names (0, refused, for
// one that names no mesh format); a name without extension keeps the task's.
std::int32_t unnamedFormat(const std::string& path) {
    return export_names::extensionOf(path).empty() ? -1 : meshFormatFromExtension(path);
}

}  // namespace model_task_steps

// ---------------------------------------------------------------- model export

TaskExportModel::TaskExportModel() : coordinates(CoordinateSystem::fromEpsg(0)) {}

std::int32_t TaskExportModel::writtenFormat(const std::string& file) const {
    return format != 0 ? format : meshFormatFromExtension(file);
}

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
        return refuseExport("no model");
    if (path.empty())
        return refuseExport("no output path");
    const int f = writtenFormat(path);
    // KMZ is always written in WGS 84, whatever the output system.
    if (f != 10 && !task_coordinates::checkOutputSystem(coordinates, coordinatesRefused_))
        return false;
    const std::unique_ptr<MeshWriter> writer = createMeshWriter(f);
    if (!writer) {
        model_task_steps::printUnsupportedFormat(format, path);
        return false;
    }
    writer->textureFormat = export_texture ? texture_format : 0;
    // Every name is checked before anything is written: a model under another format's name would
    // also put its material or pages over files of that name beside it.
    const std::string expanded = expandFileNameTemplate(path, frame, 0);
    // The material and pages are the writer's names, not the user's: one there already is
    // replaced only where the client agreed to it.
    const std::vector<std::string> sides = model_task_steps::sideFiles(*this, f, *writer, *model, expanded);
    if (const std::string refused =
            export_names::refusal(chunk.get(), expanded, export_names::modelExtensions(f), sides, sides,
                                  fileNamesOf(replace_files));
        !refused.empty())
        return refuseExport(refused);
    // The folder is tried before anything is converted; material and texture files are staged
    // with the model, so a write cut short leaves no model naming a page that is not there.
    StagedOutput out(expanded);
    if (!out.ok())
        return out.refuse();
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
    // A page is decoded first here when nothing showed it: one that does not decode is named, and
    // no model is written without it. U3D and PDF carry the pages inside whenever they carry the
    // texture coordinates, whatever the texture option says.
    if (export_texture || ((f == 6 || f == 7) && export_uv)) {
        const UnsaidReads oneLine;  // the refusal below names the page's file and reason
        for (const uint64_t page : model->textureIndices()) {
            const std::shared_ptr<Texture> texture = model->texture(page);
            if (texture && texture->failsToDecode())
                return refuseExport("can't load texture page " + std::to_string(page) + ": " +
                                    texture->decodeFault());
        }
    }
    if (progress)
        progress->status("Saving 3D model...");
    Texture::takeMemoryShortfall();
    if (!writer->writeFile(*model, out.path(), progress)) {
        // A page the writer decodes anew may not fit in memory: that, not the disk, stopped it.
        const int error = errno;
        const std::string shortfall = Texture::takeMemoryShortfall();
        return refuseExport(shortfall.empty() ? out.writeFailure(error)
                                              : "can't write file: " + out.target() +
                                                    ": a texture page does not fit in memory: " + shortfall);
    }
    return out.commit() || out.refuse();
}

const std::vector<TaskParamRow>& TaskExportModel::paramRows() const {
    using T = TaskExportModel;
    const char* dialog = "ExportModelDialog";
    // The options' keys lie in the group of the output format ("obj/save_normals"), which the
    // command opens.
    static const TaskParamRows rows = {
        param("format", &T::format)
            .stored("main/format_model", SettingsLoad | SettingsSave | SettingsFixedDefault)
            .labelled(dialog, "Mesh format")
            .choices({{"Wavefront OBJ", 1},
                      {"3DS models", 2},
                      {"VRML models", 3},
                      {"Stanford PLY", 4},
                      {"COLLADA", 5},
                      {"STL models", 12},
                      {"U3D models", 6},
                      {"Adobe PDF", 7},
                      {"Autodesk DXF", 8},
                      {"Autodesk FBX", 9},
                      {"Google Earth KMZ", 10}}),
        param("texture_format", &T::texture_format)
            .labelled(dialog, "Texture format")
            .choices({{"None", 0}, {"JPEG", 1}, {"PNG", 3}, {"TIFF", 2}, {"OpenEXR", 5}}),
        param("export_normals", &T::export_normals).stored("save_normals").labelled(dialog, "Vertex normals"),
        param("export_colors", &T::export_colors).stored("save_colors").labelled(dialog, "Vertex colors"),
        param("export_uv", &T::export_uv).stored("save_uv"),
        param("export_comment", &T::export_comment).stored("save_comment"),
        param("export_cameras", &T::export_cameras).stored("save_cameras").labelled(dialog, "Cameras"),
        param("export_texture", &T::export_texture).stored("save_texture").labelled(dialog, "Textures"),
        param("precision", &T::precision).labelled(dialog, "Precision"),
        param("binary", &T::binary).labelled(dialog, "Binary encoding"),
        param("comment", &T::comment).stored("comment").labelled(dialog, "Comment"),
        param("strip_camera_ext", &T::strip_camera_ext).stored("main/strip_camera_ext", SettingsLoad),
        param("replace_files", &T::replace_files).fileNames(),
    };
    return rows;
}

void TaskExportModel::encodeParams(TaskParams& params) const {
    AbstractTask::encodeParams(params);
    task_coordinates::encodeFormat(params, "format", format);
    task_coordinates::encodePath(params, path);
    task_coordinates::encodeCoordinates(params, coordinates);
    task_coordinates::encodeShift(params, shift);
    if (format == 7)
        task_coordinates::encodeViewpoint(params, viewpoint);
}

void TaskExportModel::decodeParams(const TaskParams& params) {
    AbstractTask::decodeParams(params);
    pathRefused_ = !task_coordinates::decodePath(params, path);
    task_coordinates::decodeUnnamedFormat(params, "format", path, &model_task_steps::unnamedFormat, format);
    task_coordinates::decodeCoordinates(params, coordinates, coordinatesRefused_);
    task_coordinates::decodeShift(params, shift);
    task_coordinates::decodeViewpoint(params, viewpoint);
}

// ---------------------------------------------------------------- model import

namespace {
constexpr const char* kImportModelStatus = "Importing mesh...";
}  // namespace

TaskImportModel::TaskImportModel() : coordinates(CoordinateSystem::fromEpsg(0)) {}

bool TaskImportModel::isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const {
    return static_cast<bool>(chunk);
}

bool TaskImportModel::applyToFrame(const std::shared_ptr<Frame>& frame, ProgressCallback* progress) {
    if (!frame || pathRefused_)
        return false;
    // A missing file is named before the reader (a child process for some formats) is started.
    if (const std::string unreadable = unreadableInput(path); !unreadable.empty())
        return refuseExport(unreadable);
    const std::shared_ptr<MeshModel> model = MeshModel::create();
    // A reader that failed without a word (a file that is no model) is named here; the status line
    // the progress prints is no word about the file.
    const OutputTap said;
    if (!readMesh(frame->chunk(), *model, path, progress)) {
        const std::vector<std::string> lines = said.lines();
        const bool named = std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
            return !line.empty() && line != kImportModelStatus;
        });
        return named ? false : refuseExport("can't import model from " + path);
    }
    // The last report comes before the model replaces the frame's: a cancel heard there keeps it.
    if (progress)
        progress->progress(100);
    frame->setModel(model);
    return true;
}

bool TaskImportModel::readMesh(const std::shared_ptr<Chunk>& chunk, MeshModel& model, const std::string& file,
                               ProgressCallback* progress) const {
    if (!chunk || !task_coordinates::checkOutputSystem(coordinates, coordinatesRefused_))
        return false;
    // The same transform, datum test included, as the export writes with: a projected file of
    // another datum comes back where the export took it from.
    WorldTransform world;
    if (!task_coordinates::fileTransform(*chunk, coordinates, shift, world))
        return false;
    const int f = format != 0 ? format : meshFormatFromExtension(file);
    const std::unique_ptr<MeshReader> reader = createMeshReader(f);
    if (!reader) {
        model_task_steps::printUnsupportedFormat(format, file);
        return false;
    }
    reader->transform = &world;
    if (auto* assimp = dynamic_cast<MeshReaderFBX*>(reader.get()))
        assimp->limits = readerLimits;
    if (progress)
        progress->status(kImportModelStatus);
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
        param("format", &T::format).stored("main/import_model_format"),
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
    task_coordinates::decodeCoordinates(params, coordinates, coordinatesRefused_);
    task_coordinates::decodeShift(params, shift);
}
