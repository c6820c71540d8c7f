// The runs, failure messages and batch parameters of the photo alignment, point building, model
// and texture commands.
#include <algorithm>
#include <cstdint>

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
    // Lives until this function returns or throws, which keeps the ignored cameras disabled during
    // the whole run and enables them after it.
    PhotoCheck photos;
    // When the check says stop, the command ends without the failure warning, since no run has
    // failed.
    if (checkPhotos && !photos.run(command.services(), chunk, frameKeys, {}))
        return false;
    // What the run prints on the way holds the reason of a failure.
    const OutputTap tap;
    // The qualified name calls the base version directly. A plain virtual call would come back to
    // the override that called this function and recurse without end.
    if (command.AbstractCommand::runChunkWithProgress(chunk))
        return true;
    // The tap is opened after the check, so the lines about skipped cameras are not among what it
    // holds as the reason.
    failure_report::show(command.services(), failure, std::string(), tap);
    return false;
}

// Rebuilds the list from nothing, so repeated calls do not add the choices twice. The value comes
// last, when the choices it refers to are in place.
void setChoices(BatchParameter& parameter, const char* context, const char* label,
                std::initializer_list<std::pair<const char*, int>> choices, const QVariant& value) {
    parameter.setText(QCoreApplication::translate(context, label));
    parameter.clearChoices();
    for (const auto& [text, choiceValue] : choices)
        parameter.addChoice(QCoreApplication::translate(context, text), choiceValue);
    parameter.setValue(value);
}

// Whether some frame's model carries a UV mapping: one UV face per face.
bool anyModelMapped(const std::shared_ptr<Chunk>& chunk) {
    if (!chunk)
        return false;
    // One mapped model is enough. The test for no faces is needed because 0 UV faces would equal 0
    // faces: 2000 faces with 2000 UV faces count as mapped, 2000 with none do not, and neither
    // does an empty mesh.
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

bool CommandAlignCameras::runChunkWithProgress(const std::shared_ptr<Chunk>& chunk) {
    // No photo check is made here, so the empty set of frames is not read.
    return runCheckedWithWarning(*this, chunk, false, {}, "Can't align photos");
}

// A default matching task answers, not the command's own first task, so the parameters set on this
// command have no say.
bool CommandAlignPhotos::isApplicable(const std::shared_ptr<Chunk>& chunk) {
    return TaskMatchPhotos().isApplicableToChunk(chunk);
}

bool CommandAlignPhotos::processChunk(const std::shared_ptr<Chunk>& chunk, ProgressCallback* progress) {
    if (!isApplicable(chunk))
        return false;
    // From scratch on a working copy, which replaces the chunk's alignment only when both steps
    // succeed: a failed or cancelled run leaves every earlier result of the chunk in place.
    const std::shared_ptr<Chunk> working = alignmentWorkingCopy(*chunk, false);
    // Both calls touch the copy alone. They come before the steps so that matching and alignment
    // start without the old poses and region.
    working->resetAlignment();
    working->clearRegion();
    // A step that fails returns false here, and a cancel leaves as an exception; either way the
    // adoption below is not reached and the copy is dropped.
    if (!runInSequence(working, progress, 75))
        return false;
    adoptAlignment(chunk, working, true);
    return true;
}

// The task's address tells which step is due. The alignment bypasses the base version, so its
// applicability is tested here, at the moment the step starts and thus on what matching left in
// the copy. Matching itself takes the ordinary way.
bool CommandAlignPhotos::runStep(AbstractTask* task, const std::shared_ptr<Chunk>& chunk,
                                 ProgressCallback* progress) {
    // The chunk is the working copy already: the alignment runs on it in place.
    if (task == &secondTask_)
        return secondTask_.isApplicableToChunk(chunk) && secondTask_.alignWorkingCopy(chunk, progress);
    return TwoTaskCommand::runStep(task, chunk, progress);
}

bool CommandAlignPhotos::runChunkWithProgress(const std::shared_ptr<Chunk>& chunk) {
    // The empty set stands for all frames in the photo check.
    return runCheckedWithWarning(*this, chunk, true, {}, "Can't align photos");
}

// The entries hold pointers to this command's own tasks, so the layout and what is built from it
// must not be used after the command is gone.
std::vector<BatchEntries::Group> CommandAlignPhotos::batchLayout() {
    const char* dialog = "AlignPhotosDialog";
    return {
        {dialog, "General", {{&firstTask_, "downscale"}, {&firstTask_, "select_pairs"}}},
        {dialog,
         "Advanced",
         {{&firstTask_, "keypoint_limit"}, {&firstTask_, "tiepoint_limit"}, {&firstTask_, "filter_mask"}}}};
}

// Must come before the parameters are applied: both work through the same batch object, which is
// filled here from a fresh layout.
QList<BatchParameter*> CommandAlignPhotos::batchParameters() {
    return batch_.build(batchLayout());
}

void CommandAlignPhotos::applyBatchParameters() {
    batch_.apply();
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
    // Unlike the photo alignment, nothing resets the copy's alignment or region before the steps,
    // so the new points are made for the cameras as they are placed.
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
    // This command starts without a photo check, so it has no cameras to leave out.
    return runCheckedWithWarning(*this, chunk, false, {}, "Can't build model");
}

std::vector<BatchEntries::Group> CommandBuildModel::batchLayout() {
    const char* dialog = "BuildModelDialog";
    return {{dialog,
             "General",
             {{&task_, "surface_type"},
              {&task_, "source_data"},
              {&task_, "face_count"},
              {&task_, "face_count_custom"}}},
            {dialog, "Advanced", {{&task_, "interpolation"}, {&task_, "classes"}}}};
}

QList<BatchParameter*> CommandBuildModel::batchParameters() {
    return batch_.build(batchLayout());
}

void CommandBuildModel::applyBatchParameters() {
    batch_.apply();
}

bool CommandBuildTexture::isApplicable(const std::shared_ptr<Chunk>& chunk) {
    return TaskBuildTexture().isApplicableToChunk(chunk);
}

// Turns the frame positions chosen in the dialog into the frame keys that the photo check expects.
// Without a chunk the set is empty.
std::set<std::int32_t> CommandBuildTexture::selectFrames(const std::shared_ptr<Chunk>& chunk) const {
    return chunk ? chunk->frameKeysFromIndices(frames) : std::set<std::int32_t>();
}

bool CommandBuildTexture::configureChunk(const std::shared_ptr<Chunk>& chunk) {
    // Applicability is tested first, so no dialog opens for a chunk the texture cannot be built
    // on.
    return isApplicable(chunk) && configureParameters(chunk);
}

bool CommandBuildTexture::processChunk(const std::shared_ptr<Chunk>& chunk, ProgressCallback* progress) {
    if (!isApplicable(chunk))
        return false;
    // Any mode but 0 makes a new mapping first, and the two steps share the progress. Mode 0 skips
    // the mapping step, so it relies on a model that already has one.
    if (firstTask_.mapping_mode != 0)
        return runInSequence(chunk, progress, 50);
    // "Keep uv": the texture alone takes the whole range.
    return runStep(&secondTask_, chunk, progress);
}

bool CommandBuildTexture::runChunkWithProgress(const std::shared_ptr<Chunk>& chunk) {
    // Only the chosen frames are checked, so a missing photo in another frame does not hold up the
    // run.
    return runCheckedWithWarning(*this, chunk, true, selectFrames(chunk), "Can't build texture atlas");
}

namespace processing_commands {

// Derives the texture's cameras from the mapping. The set is emptied first, so a camera from an
// earlier mode 4 does not linger: mode 4 with camera 7 gives {7}, and a later change to mode 1
// gives an empty set.
void keepTextureCameras(const TaskBuildUV& uv, TaskBuildTexture& texture) {
    texture.cameras.clear();
    if (uv.mapping_mode == 4)
        texture.cameras.insert(std::int32_t(uv.camera));
}

}  // namespace processing_commands

std::vector<BatchEntries::Group> CommandBuildTexture::batchLayout() {
    const char* dialog = "BuildTextureDialog";
    return {{dialog,
             "General",
             {{&firstTask_, "mapping_mode"},
              {&firstTask_, "camera"},
              {&secondTask_, "blending_mode"},
              {&secondTask_, "texture_size"},
              {&firstTask_, "texture_count"}}},
            {dialog, "Advanced", {{&secondTask_, "color_correction"}}}};
}

QList<BatchParameter*> CommandBuildTexture::batchParameters() {
    return batch_.build(batchLayout());
}

void CommandBuildTexture::applyBatchParameters() {
    batch_.apply();
    // Must follow the apply call, since it reads the mapping mode and camera that call may have
    // changed.
    processing_commands::keepTextureCameras(firstTask_, secondTask_);
}

bool CommandBuildTexture::configureParameters(const std::shared_ptr<Chunk>& chunk) {
    QSettings& settings = services().settings();
    const std::set<std::int32_t> aligned = chunk ? chunk->alignedCameraKeys() : std::set<std::int32_t>();
    // The stored values are loaded first because the camera and the mode are then adjusted to this
    // chunk; loading later would undo that.
    loadBuildUVSettings(settings, firstTask_);
    loadBuildTextureSettings(settings, secondTask_);
    // The set is ordered, so this is the lowest aligned key: 3 for {3, 5, 8}. Without aligned
    // cameras it is 0.
    firstTask_.camera = aligned.empty() ? 0u : std::uint32_t(*aligned.begin());
    const bool mapped = processing_commands::anyModelMapped(chunk);
    // With no mapped model there is nothing for mode 0 to keep, so the dialog starts from mode 1.
    if (!mapped && firstTask_.mapping_mode == 0)
        firstTask_.mapping_mode = 1;
    // Stand-in for the parameter dialog: its values as they stand, over all frames.
    const auto uvEdited = {"mapping_mode", "texture_count", "camera"};
    const auto textureEdited = {"blending_mode", "texture_size", "color_correction"};
    // The same lists of names serve to fill the dialog and to read it back, so a parameter added
    // to a list travels both ways. No name is in both lists; a shared one would be overwritten
    // when the maps are merged.
    QVariantMap values = dialogValues(firstTask_, uvEdited);
    values.insert(dialogValues(secondTask_, textureEdited));
    values.insert("keep_uv_available", mapped);
    values.insert("frames", QVariantList());
    // A refused dialog leaves the stored settings and the chosen frames alone, although both tasks
    // already hold the loaded values.
    if (!services().execDialog("BuildTextureDialog", values))
        return false;
    applyDialogValues(firstTask_, values, uvEdited);
    applyDialogValues(secondTask_, values, textureEdited);
    // Counts and sizes below 1 are raised to 1, so 0 or -3 becomes 1. This precedes the saving, so
    // the raised values are the ones stored.
    firstTask_.texture_count = std::max(1, firstTask_.texture_count);
    secondTask_.texture_size = std::max(1, secondTask_.texture_size);
    // Emptied first, so the choice replaces the former one instead of adding to it. If the entry
    // is missing, the list is empty and so is the set.
    frames.clear();
    for (const QVariant& position : values.value("frames").toList())
        frames.insert(position.toULongLong());
    saveBuildUVSettings(settings, firstTask_);
    saveBuildTextureSettings(settings, secondTask_);
    // Comes after the dialog's values are taken over, as the camera set depends on the final mode
    // and camera.
    processing_commands::keepTextureCameras(firstTask_, secondTask_);
    return true;
}
