// The build texture task: the texture pages of a frame's UV-mapped model painted from the
// aligned photos by the texture blender, optionally after per-camera colour correction, their
// holes filled and each stored in the model as an encoded image.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "tasks/task.h"

class MeshModel;
class Texture;

// Frame level, type 6, name "BuildTexture". The ints and flags travel as int32, "cameras" as an
// ascending uint32 array.
class TaskBuildTexture : public AbstractTask {
public:
    // Pages are width = height = texture_size texels, each blended in size² × 32 bytes.
    static constexpr std::int32_t kLargestTextureSize = 32768;

    std::int32_t blending_mode = 3;  // BlendingMode: 0 average, 1 min, 2 max, 3 mosaic, 4 disabled
    std::int32_t texture_size = 4096;
    bool fill_holes = true;          // occluded views fill texels no unoccluded view covers
    bool color_correction = false;   // per-camera colour corrections before blending
    std::set<std::int32_t> cameras;  // empty: the frame's enabled cameras

    int type() const override { return 6; }
    std::string name() const override { return "BuildTexture"; }
    int level() const override { return FrameLevel; }

    // Some frame of the chunk has a model and some camera is aligned.
    bool isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const override;

    // Replaces the model's pages by newly blended ones and writes "atlas/atlas_blend_mode",
    // "atlas/atlas_width", "atlas/atlas_height" and "atlas/duration_blend" (seconds). Pages are
    // 8-bit PNG, 16-bit PNG when some photo has 16-bit samples, OpenEXR when some has float ones.
    // False with nothing changed without frame, applicable chunk or model ("no model", "no
    // aligned cameras"), for a texture size outside 1 to kLargestTextureSize ("texture size out of
    // range"), or when the model has not one UV face per face (or a page index outside 0 to UV
    // faces − 1: "no texture coordinates" without any, else "damaged texture coordinates"). A camera
    // whose photo cannot be read is named ("Warning: can't load photo: <path> (<reason>)") and left
    // out; false when none is left ("can't build texture: none of the N photos can be loaded") or
    // when no photo contributes to a page ("can't build texture: no photo contributes"). The new pages
    // are made beside the old ones, which stay when the colour correction, the blend or a page's encoding
    // fails (false) or an exception of the blender (aborted on cancel) passes through. Progress: colour
    // correction 0-20 (with two cameras or more), blending to 85, 100 at the end.
    bool applyToFrame(const std::shared_ptr<Frame>& frame, ProgressCallback* progress) override;

    const std::vector<TaskParamRow>& paramRows() const override;

    // One more than the greatest page of the model's UV faces, at least 1.
    static int pageCount(const MeshModel& model);

private:
    // The encoded pages of the model, by page index, into pages; the model is not changed.
    bool blendTexture(const std::shared_ptr<Frame>& frame, const MeshModel& model,
                      std::map<std::uint64_t, std::shared_ptr<Texture>>& pages, ProgressCallback* progress);
};
