// The runs, failure messages and batch parameters of the photo alignment, point building, model
// and texture commands.
#include <algorithm>
#include <cstdint>
#include <limits>

#include <QCoreApplication>
#include <QVariant>

#include "commands/command_kinds.h"
#include "commands/failure_report.h"
#include "commands/photo_check.h"
#include "commands/ui_services.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/products/mesh_model.h"
#include "foundation/output_tap.h"
#include "foundation/progress.h"
#include "tasks/alignment_working_copy.h"

namespace processing_commands {

// A check of every photo of the chunk, then the base run without the cameras whose photos the
// user chose to go on without; the warning when that run failed.
bool runCheckedWithWarning(AbstractCommand& command, const std::shared_ptr<Chunk>& chunk, bool checkPhotos,
                           const std::set<std::int32_t>& frameKeys, const char* failure) {
    PhotoCheck photos;
    if (checkPhotos && !photos.run(chunk, frameKeys, {}))
        return false;
    // What the run prints on the way holds the reason of a failure.
    const OutputTap tap;
    if (command.AbstractCommand::runChunkWithProgress(chunk))
        return true;
    failure_report::show(failure, std::string(), tap);
    return false;
}

void setChoices(BatchParameter& parameter, const char* context, const char* label,
                std::initializer_list<std::pair<const char*, int>> choices, const QVariant& value) {
    parameter.setText(QCoreApplication::translate(context, label));
    parameter.clearChoices();
    for (const auto& [text, choiceValue] : choices)
        parameter.addChoice(QCoreApplication::translate(context, text), choiceValue);
    parameter.setValue(value);
}

void setGroup(BatchParameter& group, const char* context, const char* label,
              const QList<BatchParameter*>& children) {
    group.setText(QCoreApplication::translate(context, label));
    group.setValue(QVariant());
    group.children = children;
}

int clampedInt(std::int64_t value) {
    return int(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                        std::numeric_limits<std::int32_t>::max()));
}

// Whether some frame's model carries a UV mapping: one UV face per face.
bool anyModelMapped(const std::shared_ptr<Chunk>& chunk) {
    if (!chunk)
        return false;
    for (const std::shared_ptr<Frame>& frame : chunk->frames()) {
        const std::shared_ptr<MeshModel> model = frame ? frame->model() : nullptr;
        if (model && !model->mesh().faces.empty() &&
            model->texMesh().texFaces.size() == model->mesh().faces.size())
            return true;
    }
    return false;
}

}  // namespace processing_commands

using processing_commands::runCheckedWithWarning;
using processing_commands::setChoices;
using processing_commands::setGroup;

bool CommandAlignCameras::runChunkWithProgress(const std::shared_ptr<Chunk>& chunk) {
    return runCheckedWithWarning(*this, chunk, false, {}, "Can't align photos");
}

bool CommandAlignPhotos::isApplicable(const std::shared_ptr<Chunk>& chunk) {
    return TaskMatchPhotos().isApplicableToChunk(chunk);
}

bool CommandAlignPhotos::processChunk(const std::shared_ptr<Chunk>& chunk, ProgressCallback* progress) {
    if (!isApplicable(chunk))
        return false;
    // From scratch on a working copy, which replaces the chunk's alignment only when both steps
    // succeed: a failed or cancelled run leaves every earlier result of the chunk in place.
    const std::shared_ptr<Chunk> working = alignmentWorkingCopy(*chunk, false);
    working->resetAlignment();
    working->clearRegion();
    if (!runInSequence(working, progress, 75))
        return false;
    adoptAlignment(chunk, working, true);
    return true;
}

bool CommandAlignPhotos::runStep(AbstractTask* task, const std::shared_ptr<Chunk>& chunk,
                                 ProgressCallback* progress) {
    // The chunk is the working copy already: the alignment runs on it in place.
    if (task == &secondTask_)
        return secondTask_.isApplicableToChunk(chunk) && secondTask_.alignWorkingCopy(chunk, progress);
    return TwoTaskCommand::runStep(task, chunk, progress);
}

bool CommandAlignPhotos::runChunkWithProgress(const std::shared_ptr<Chunk>& chunk) {
    return runCheckedWithWarning(*this, chunk, true, {}, "Can't align photos");
}

QList<BatchParameter*> CommandAlignPhotos::batchParameters() {
    const char* dialog = "AlignPhotosDialog";
    auto& [general, advanced, accuracy, pairs, keypoints, tiepoints, mask] = batchSlots;
    setChoices(accuracy, dialog, "Accuracy", {{"High", 1}, {"Medium", 2}, {"Low", 4}},
               int(firstTask_.downscale));
    setChoices(pairs, dialog, "Pair preselection", {{"Disabled", 0}, {"Generic", 1}, {"Reference", 2}},
               int(firstTask_.select_pairs));
    setChoices(keypoints, dialog, "Key point limit", {}, int(firstTask_.keypoint_limit));
    setChoices(tiepoints, dialog, "Tie point limit", {}, int(firstTask_.tiepoint_limit));
    setChoices(mask, dialog, "Constrain features by mask", {}, bool(firstTask_.filter_mask));
    setGroup(general, dialog, "General", {&accuracy, &pairs});
    setGroup(advanced, dialog, "Advanced", {&keypoints, &tiepoints, &mask});
    return {&general, &advanced};
}

void CommandAlignPhotos::applyBatchParameters() {
    const auto& [general, advanced, accuracy, pairs, keypoints, tiepoints, mask] = batchSlots;
    firstTask_.downscale = accuracy.value.toInt();
    firstTask_.select_pairs = pairs.value.toInt();
    firstTask_.keypoint_limit = keypoints.value.toInt();
    firstTask_.tiepoint_limit = tiepoints.value.toInt();
    firstTask_.filter_mask = mask.value.toInt() != 0;
}

bool CommandBuildPoints::isApplicable(const std::shared_ptr<Chunk>& chunk) {
    return TaskMatchPhotos().isApplicableToChunk(chunk);
}

bool CommandBuildPoints::processChunk(const std::shared_ptr<Chunk>& chunk, ProgressCallback* progress) {
    if (!isApplicable(chunk))
        return false;
    // The new tie points are matched and triangulated on a working copy and replace the chunk's
    // only when both steps succeed.
    const std::shared_ptr<Chunk> working = alignmentWorkingCopy(*chunk, false);
    if (!runInSequence(working, progress, 90))
        return false;
    adoptAlignment(chunk, working, false);
    return true;
}

bool CommandBuildPoints::runChunkWithProgress(const std::shared_ptr<Chunk>& chunk) {
    return runCheckedWithWarning(*this, chunk, true, {}, "Can't build point cloud");
}

bool CommandBuildModel::isApplicable(const std::shared_ptr<Chunk>& chunk) {
    return TaskBuildModel().isApplicableToChunk(chunk);
}

bool CommandBuildModel::runChunkWithProgress(const std::shared_ptr<Chunk>& chunk) {
    return runCheckedWithWarning(*this, chunk, false, {}, "Can't build model");
}

QList<BatchParameter*> CommandBuildModel::batchParameters() {
    const char* dialog = "BuildModelDialog";
    auto& [general, advanced, surface, source, faces, custom, interpolation, classes] = batchSlots;
    setChoices(surface, dialog, "Surface type", {{"Arbitrary", 0}, {"Height field", 1}},
               int(task_.surface_type));
    setChoices(source, dialog, "Source data", {{"Sparse cloud", 0}, {"Dense cloud", 1}},
               int(task_.source_data));
    setChoices(faces, dialog, "Face count", {{"Low", 1}, {"Medium", 2}, {"High", 3}, {"Custom", 0}},
               int(task_.face_count));
    setChoices(custom, dialog, "Custom face count", {},
               processing_commands::clampedInt(task_.face_count_custom));
    setChoices(interpolation, dialog, "Interpolation",
               {{"Disabled", 0}, {"Enabled (default)", 1}, {"Extrapolated", 2}}, int(task_.interpolation));
    QVariantList classList;
    for (const std::int32_t c : task_.classes)  // a set: ascending
        classList.append(int(c));
    setChoices(classes, dialog, "Point classes", {}, classList);
    setGroup(general, dialog, "General", {&surface, &source, &faces, &custom});
    setGroup(advanced, dialog, "Advanced", {&interpolation, &classes});
    return {&general, &advanced};
}

void CommandBuildModel::applyBatchParameters() {
    const auto& [general, advanced, surface, source, faces, custom, interpolation, classes] = batchSlots;
    task_.surface_type = surface.value.toInt();
    task_.source_data = source.value.toInt();
    task_.face_count = faces.value.toInt();
    task_.face_count_custom = custom.value.toInt();
    task_.interpolation = interpolation.value.toInt();
    task_.classes.clear();
    for (const QVariant& c : classes.value.toList())
        task_.classes.insert(c.toInt());
}

bool CommandBuildTexture::isApplicable(const std::shared_ptr<Chunk>& chunk) {
    return TaskBuildTexture().isApplicableToChunk(chunk);
}

std::set<std::int32_t> CommandBuildTexture::selectFrames(const std::shared_ptr<Chunk>& chunk) const {
    return chunk ? chunk->frameKeysFromIndices(frames) : std::set<std::int32_t>();
}

bool CommandBuildTexture::configureChunk(const std::shared_ptr<Chunk>& chunk) {
    return isApplicable(chunk) && configureParameters(chunk);
}

bool CommandBuildTexture::processChunk(const std::shared_ptr<Chunk>& chunk, ProgressCallback* progress) {
    if (!isApplicable(chunk))
        return false;
    if (firstTask_.mapping_mode != 0)
        return runInSequence(chunk, progress, 50);
    // "Keep uv": the texture alone takes the whole range.
    return runStep(&secondTask_, chunk, progress);
}

bool CommandBuildTexture::runChunkWithProgress(const std::shared_ptr<Chunk>& chunk) {
    return runCheckedWithWarning(*this, chunk, true, selectFrames(chunk), "Can't build texture atlas");
}

namespace processing_commands {

void keepTextureCameras(const TaskBuildUV& uv, TaskBuildTexture& texture) {
    texture.cameras.clear();
    if (uv.mapping_mode == 4)
        texture.cameras.insert(std::int32_t(uv.camera));
}

}  // namespace processing_commands

QList<BatchParameter*> CommandBuildTexture::batchParameters() {
    const char* dialog = "BuildTextureDialog";
    auto& [general, advanced, mapping, from, blending, size, count, correction] = batchSlots;
    setChoices(mapping, dialog, "Mapping mode",
               {{"Generic", 1},
                {"Adaptive orthophoto", 2},
                {"Orthophoto", 3},
                {"Spherical", 5},
                {"Single camera", 4},
                {"Keep uv", 0}},
               int(firstTask_.mapping_mode));
    setChoices(from, dialog, "Texture from", {{"All Cameras", -1}}, int(std::int32_t(firstTask_.camera)));
    setChoices(blending, dialog, "Blending mode",
               {{"Mosaic", 3}, {"Average", 0}, {"Max intensity", 2}, {"Min intensity", 1}, {"Disabled", 4}},
               int(secondTask_.blending_mode));
    setChoices(size, dialog, "Texture size", {}, int(secondTask_.texture_size));
    setChoices(count, dialog, "Texture count", {}, int(firstTask_.texture_count));
    setChoices(correction, dialog, "Color correction", {}, bool(secondTask_.color_correction));
    setGroup(general, dialog, "General", {&mapping, &from, &blending, &size, &count});
    setGroup(advanced, dialog, "Advanced", {&correction});
    return {&general, &advanced};
}

void CommandBuildTexture::applyBatchParameters() {
    const auto& [general, advanced, mapping, from, blending, size, count, correction] = batchSlots;
    firstTask_.mapping_mode = mapping.value.toInt();
    firstTask_.camera = std::uint32_t(from.value.toInt());
    secondTask_.blending_mode = blending.value.toInt();
    secondTask_.texture_size = size.value.toInt();
    firstTask_.texture_count = count.value.toInt();
    secondTask_.color_correction = correction.value.toBool();
    processing_commands::keepTextureCameras(firstTask_, secondTask_);
}

bool CommandBuildTexture::configureParameters(const std::shared_ptr<Chunk>& chunk) {
    QSettings& settings = uiServices().settings();
    const std::set<std::int32_t> aligned = chunk ? chunk->alignedCameraKeys() : std::set<std::int32_t>();
    loadBuildUVSettings(settings, firstTask_);
    loadBuildTextureSettings(settings, secondTask_);
    firstTask_.camera = aligned.empty() ? 0u : std::uint32_t(*aligned.begin());
    const bool mapped = processing_commands::anyModelMapped(chunk);
    if (!mapped && firstTask_.mapping_mode == 0)
        firstTask_.mapping_mode = 1;
    // Stand-in for the parameter dialog: its values as they stand, over all frames.
    QVariantMap values{
        {"mapping_mode", firstTask_.mapping_mode},          {"texture_count", firstTask_.texture_count},
        {"camera", qlonglong(firstTask_.camera)},           {"keep_uv_available", mapped},
        {"blending_mode", secondTask_.blending_mode},       {"texture_size", secondTask_.texture_size},
        {"color_correction", secondTask_.color_correction}, {"frames", QVariantList()}};
    if (!uiServices().execDialog("BuildTextureDialog", values))
        return false;
    firstTask_.mapping_mode = values.value("mapping_mode").toInt();
    firstTask_.texture_count = std::max(1, values.value("texture_count").toInt());
    firstTask_.camera = std::uint32_t(values.value("camera").toLongLong());
    secondTask_.blending_mode = values.value("blending_mode").toInt();
    secondTask_.texture_size = std::max(1, values.value("texture_size").toInt());
    secondTask_.color_correction = values.value("color_correction").toBool();
    frames.clear();
    for (const QVariant& position : values.value("frames").toList())
        frames.insert(position.toULongLong());
    saveBuildUVSettings(settings, firstTask_);
    saveBuildTextureSettings(settings, secondTask_);
    processing_commands::keepTextureCameras(firstTask_, secondTask_);
    return true;
}
