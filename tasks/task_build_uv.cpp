/*
 * Gives a frame's model new texture coordinates by the chosen mapping mode and records the
 * settings used in the model's metadata. applyToFrame checks its conditions, lets mapMesh work on
 * a copy of the model, then repairs and welds that copy and hands it to the frame as its last
 * step, so a failed mapping or a thrown cancel never puts a half-finished model in place. mapMesh
 * writes into the mesh it is given and picks the atlas builder's routine by mode. For the generic,
 * adaptive and spherical modes a large mesh is mapped through a decimated one, and the coordinates
 * are transferred back.
 */
#include "tasks/task_build_uv.h"

#include <chrono>
#include <cmath>
#include <iostream>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/photos/file_utils.h"
#include "document/photos/metadata.h"
#include "document/products/mesh_model.h"
#include "document/products/mesh_ply.h"
#include "document/records/camera.h"
#include "document/records/frame_base.h"
#include "foundation/elapsed.h"
#include "foundation/progress.h"
#include "processing/texture/atlas_builder.h"
#include "processing/texture/mesh_decimation.h"
#include "processing/texture/uv_transfer.h"
#include "tasks/task_decimate_model.h"
#include "tasks/task_params.h"

namespace {

// The mesh, UV mesh, colours and metadata of source in a new model without pages.
std::shared_ptr<MeshModel> workingCopy(const MeshModel& source) {
    const std::shared_ptr<MeshModel> copy = MeshModel::create();
    copy->mesh() = source.mesh();
    copy->texMesh() = source.texMesh();
    copy->setColour(source.colour());
    copy->setHasColours(source.hasColours());
    // Any atlas entries that come along here are dropped again by the removeGroup call in
    // applyToFrame.
    copyModelMeta(source, *copy);
    return copy;
}

// Chunk coordinates to coordinates about the region centre along the region's axes.
void regionFrame(const Region& region, double M[4][4]) {
    // Builds the inverse of the region's placement, a transposed rotation followed by the shift
    // that takes the centre to the origin. With an identity rotation and centre (1, 2, 3) the last
    // column becomes -1, -2, -3.
    for (int r = 0; r < 3; ++r) {
        double shift = 0;
        for (int c = 0; c < 3; ++c) {
            // The indices are swapped on purpose: row r of M is column r of the rotation, which is
            // one axis of the region.
            M[r][c] = region.rotation(c, r);
            shift -= region.rotation(c, r) * region.center[c];
        }
        M[r][3] = shift;
        M[3][r] = 0;
    }
    M[3][3] = 1;
}

}  // namespace

bool TaskBuildUV::isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const {
    return chunk && chunk->hasModel() && chunk->alignedCameraCount() > 0;
}

bool TaskBuildUV::applyToFrame(const std::shared_ptr<Frame>& frame, ProgressCallback* progress) {
    if (!frame)
        return false;
    const std::shared_ptr<Chunk> chunk = frame->chunk();
    if (!chunk)
        return false;
    if (!isApplicableToChunk(chunk)) {
        // The chunk is not null here, so a refusal although it has a model can only come from the
        // missing aligned cameras.
        std::cout << (chunk->hasModel() ? "no aligned cameras" : noModelLine(*frame)) << std::endl;
        return false;
    }
    // An unknown mode would only clear the coordinates: refuse it before anything changes.
    if (mapping_mode < 0 || mapping_mode > SphericalMapping) {
        std::cout << "unknown mapping mode" << std::endl;
        return false;
    }
    // Mode 0 keeps the present coordinates: it succeeds without a copy, a progress report or new
    // metadata.
    if (mapping_mode == 0)
        return true;
    const std::shared_ptr<MeshModel> model = modelToWorkOn(*frame, progress);
    if (!model)
        return false;

    // Started after the model is fetched, so duration_uv covers copying, mapping, repair and weld
    // but not the fetch.
    const auto start = std::chrono::steady_clock::now();
    // Copying, repairing and storing a mesh of millions of faces take most of a second each: a
    // cancel is heard between them.
    if (progress)
        progress->progress(0);
    const std::shared_ptr<MeshModel> copy = workingCopy(*model);
    if (!mapMesh(chunk, copy.get(), progress))
        return false;
    if (progress)
        progress->progress(100);
    copy->repairIndices();
    if (progress)
        progress->progress(100);
    // The texture vertices a save keeps, from the start: what a script counts on the new atlas
    // is what it counts once the project is saved and reopened.
    keepTexMeshAsStored(*copy, [progress] {
        // A cancel thrown from here abandons a partly welded copy, which the frame has not
        // received yet.
        if (progress)
            progress->progress(100);
    });
    MetaData& meta = *copy->meta();
    // Must come before the values below, or it would erase them. It also clears what a texture
    // blend wrote, such as atlas/atlas_width, since the copy carries no pages.
    meta.removeGroup("atlas");
    meta.setValue("atlas/atlas_mapping_mode", intToString(mapping_mode));
    meta.setValue("atlas/atlas_count", intToString(texture_count));
    meta.setValue("atlas/duration_uv", doubleToString(secondsSince(start)));
    // The last report, where a cancel is heard, comes before the model changes.
    if (progress)
        progress->progress(100);
    frame->setModel(copy);
    return true;
}

bool TaskBuildUV::mapMesh(const std::shared_ptr<Chunk>& chunk, MeshModel* mesh,
                          ProgressCallback* progress) const {
    // Stricter than applyToFrame: mode 0 is refused here, because the next step clears the very
    // coordinates it is meant to keep.
    if (!mesh || mapping_mode < GenericMapping || mapping_mode > SphericalMapping)
        return false;
    // From here on a false return leaves the mesh without its former coordinates, so a caller that
    // may need them passes a copy.
    mesh->clearTexMesh();
    if (progress)
        progress->progress(0);
    AtlasBuilder atlas;
    atlas.pageCount = texture_count;
    atlas.orthophoto_thresh = orthophoto_thresh;
    if (progress)
        progress->status("Parameterizing texture atlas...");

    if (mapping_mode == OrthophotoMapping) {
        // Overrides the threshold parameter set above, which the adaptive mode keeps. This mode
        // and the camera mode return before the decimation, so decimate_target has no effect on
        // them.
        atlas.orthophoto_thresh = 0;
        atlas.parameterizer = 0;
        return atlas.parameterizeOrthophoto(*mesh, progress);
    }
    if (mapping_mode == CameraMapping) {
        const std::shared_ptr<CameraBase> base =
            chunk ? chunk->camera(static_cast<std::int32_t>(camera)) : nullptr;
        // The camera mode needs the key of a camera in the chunk; without a chunk or such a camera
        // the mapping fails.
        if (!base)
            return false;
        return atlas.parameterizeFromCamera(*mesh, *base);
    }

    // A target of 0 turns decimation off, and the comparison is strict: with a target of 50000, a
    // mesh of 50000 faces is mapped directly and one of 50001 is decimated first.
    const bool decimate =
        decimate_target != 0 && mesh->mesh().faces.size() > static_cast<std::uint64_t>(decimate_target);
    // Declared outside the branch because the transfer at the end still reads the decimated mesh.
    std::shared_ptr<MeshModel> working;
    MeshModel* mapped = mesh;
    if (decimate) {
        ProgressCallbackAdaptor decimation(progress, 0, 40, false);
        working = MeshModel::create();
        decimateModel(*mesh, *working, &decimation, static_cast<std::uint64_t>(decimate_target));
        mapped = working.get();
    }
    // Decimation takes 0 to 40, mapping 40 to 70 and the transfer 70 to 100; without decimation
    // the mapping has the whole range. Halfway through, the mapping thus stands at 55 or at 50.
    ProgressCallbackAdaptor mapping(progress, decimate ? 40 : 0, decimate ? 70 : 100, false);
    bool ok = false;
    if (mapping_mode == GenericMapping) {
        atlas.parameterizer = parameterizer;
        atlas.max_overlap = max_overlap;
        atlas.max_scaling = max_scaling;
        atlas.min_fill_ratio = min_fill_ratio;
        ok = atlas.parameterize(*mapped, &mapping);
    } else if (mapping_mode == AdaptiveOrthophotoMapping) {
        atlas.parameterizer = 0;
        ok = atlas.parameterizeOrthophoto(*mapped, &mapping);
    } else {
        double M[4][4];
        // Without a chunk a default-constructed region supplies the axes and centre.
        const Region region = chunk ? chunk->frameBase()->region() : Region();
        regionFrame(region, M);
        ok = atlas.parameterizeSpherical(*mapped, M, &mapping);
    }
    if (!ok)
        return false;
    if (decimate) {
        ProgressCallbackAdaptor transfer(progress, 70, 100, false);
        // Only the coordinates come from the decimated mesh; the full mesh was never decimated
        // itself.
        transferTextureCoordinates(*working, *mesh, &transfer);
    }
    return true;
}

const std::vector<TaskParamRow>& TaskBuildUV::paramRows() const {
    using T = TaskBuildUV;
    // Built once and shared by all tasks, as the rows hold member pointers rather than values of
    // one task. The numbers beside the mode names are the values mapMesh compares, so the list may
    // be reordered but not renumbered.
    static const TaskParamRows rows = {
        param("mapping_mode", &T::mapping_mode)
            .stored("main/texture_mapping_mode")
            .labelled("BuildTextureDialog", "Mapping mode")
            .choices({{"Generic", 1},
                      {"Adaptive orthophoto", 2},
                      {"Orthophoto", 3},
                      {"Spherical", 5},
                      {"Single camera", 4},
                      {"Keep uv", 0}})
            .range(0, SphericalMapping),
        param("texture_count", &T::texture_count)
            .stored("main/texture_count")
            .labelled("BuildTextureDialog", "Texture count")
            .range(1, NAN),
        param("camera", &T::camera)
            .labelled("BuildTextureDialog", "Texture from")
            .choices({{"All Cameras", -1}}),
        param("orthophoto_thresh", &T::orthophoto_thresh)
            .range(0, 1)
            .stored("main/texture_orthophoto_thresh", SettingsLoad),
        param("decimate_target", &T::decimate_target)
            .range(0, NAN)
            .stored("main/texture_decimate_target", SettingsLoad),
        param("parameterizer", &T::parameterizer),
        param("max_overlap", &T::max_overlap).range(0, 1),
        param("max_scaling", &T::max_scaling).positive(),
        param("min_fill_ratio", &T::min_fill_ratio).range(0, 1),
    };
    return rows;
}
