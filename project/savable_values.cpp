#include "project/savable_values.h"

#include <cmath>
#include <memory>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/images/image_files.h"
#include "document/images/stored_image_check.h"
#include "document/images/stored_images.h"
#include "document/products/depth_maps.h"
#include "document/products/mesh_model.h"
#include "document/products/texture.h"
#include "document/records/camera.h"
#include "document/records/chunk_transform.h"
#include "document/records/frame_base.h"
#include "document/records/sensor.h"
#include "document/workspace.h"
#include "foundation/imageio/image_io.h"
#include "foundation/utf8.h"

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

// The size the map's image holds, from its header only: of the bytes in memory when the map is
// loaded, else of the file it would be read from. False when neither header reads.
bool heldImageSize(const DepthMap& map, uint64_t& width, uint64_t& height) {
    ImageInfo info;
    if (map.loaded.load()) {
        if (map.data.empty() || imageFormatFromBytes(map.data) == 0 || !imageHeaderReads(map.data))
            return false;
        ByteViewBuffer view(map.data);
        std::istream stream(&view);
        if (!readImageInfo(stream, 0, 0, info))
            return false;
    } else {
        if (map.path.empty())
            return false;
        utf8::ifstream in(map.path.c_str(), std::ios::in | std::ios::binary);
        if (!in || !readImageInfo(in, 0, 0, info))
            return false;
    }
    width = info.width;
    height = info.height;
    return true;
}

// The reader refuses a depth map of another size than the calibration it is written with. Every
// map of a loaded frame is checked, set or not since the open: a script may give a map read
// unchanged another calibration, and the map is then written as it was with the new one.
std::string depthMapReason(const Chunk& chunk, const std::string& name) {
    for (const std::shared_ptr<Frame>& frame : chunk.frames()) {
        const std::shared_ptr<DepthMaps> maps = frame && frame->isLoaded() ? frame->depthMaps() : nullptr;
        if (!maps)
            continue;
        for (int32_t key : maps->cameraKeys()) {
            const std::shared_ptr<DepthMap> map = maps->find(key);
            uint64_t width = 0, height = 0;
            if (!map || map->calibration.width == 0 || map->calibration.height == 0 ||
                !heldImageSize(*map, width, height))
                continue;
            const std::string fault = statedSizeFault(width, height, map->calibration.width,
                                                      map->calibration.height, "its calibration");
            if (fault.empty())
                continue;
            const std::shared_ptr<CameraBase> camera = chunk.camera(key);
            return "the depth map of camera '" + (camera ? camera->label() : std::to_string(key)) + "' of " +
                   name + " does not match its calibration: " + fault;
        }
    }
    return std::string();
}

// The size a model's page holds, from its header only, as heldImageSize.
bool heldPageSize(const Texture& page, uint64_t& width, uint64_t& height) {
    ImageInfo info;
    if (page.loaded.load()) {
        if (page.bytes.empty() || !imageHeaderReads(page.bytes))
            return false;
        ByteViewBuffer view(page.bytes);
        std::istream stream(&view);
        if (!readImageInfo(stream, 0, 0, info))
            return false;
    } else {
        if (page.path.empty())
            return false;
        utf8::ifstream in(page.path.c_str(), std::ios::in | std::ios::binary);
        if (!in || !readImageInfo(in, 0, 0, info))
            return false;
    }
    width = info.width;
    height = info.height;
    return true;
}

// The reader refuses a page of another size than the atlas its model's meta states: a meta or a
// page changed since the open (by a script, say) is checked here, every page of a model held.
std::string atlasReason(const Chunk& chunk, const std::string& name) {
    for (const std::shared_ptr<Frame>& frame : chunk.frames()) {
        const std::shared_ptr<MeshModel> model = frame && frame->isLoaded() ? frame->peekModel() : nullptr;
        if (!model || !model->meta())
            continue;
        // A page refused at the open stays refused whatever the meta says since: only the atlas
        // set to its size (MeshModel::settleRefusedPages) or new bytes lift it.
        if (const std::string fault = model->refusedPageFault(); !fault.empty())
            return fault.substr(0, fault.find(" is refused: ")) + " of the model of " + name +
                   fault.substr(fault.find(" is refused: "));
        const uint64_t statedWidth = MeshModel::statedAtlasSide(*model->meta(), "atlas/atlas_width");
        const uint64_t statedHeight = MeshModel::statedAtlasSide(*model->meta(), "atlas/atlas_height");
        if (statedWidth == 0 || statedHeight == 0)
            continue;
        for (const auto& [index, page] : model->textures()) {
            uint64_t width = 0, height = 0;
            if (!page || !heldPageSize(*page, width, height))
                continue;
            const std::string fault =
                statedSizeFault(width, height, statedWidth, statedHeight, "the model's atlas");
            if (!fault.empty())
                return "texture page " + std::to_string(index) + " of the model of " + name +
                       " does not match the atlas size its meta states: " + fault;
        }
    }
    return std::string();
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
    if (std::string reason = depthMapReason(chunk, name); !reason.empty())
        return reason;
    return atlasReason(chunk, name);
}

}  // namespace

std::string refusedPageValue(const Workspace& workspace) {
    for (const std::shared_ptr<Chunk>& chunk : workspace.chunkRefs()) {
        if (!chunk || !chunk->isLoaded())
            continue;
        for (const std::shared_ptr<Frame>& frame : chunk->frames()) {
            const std::shared_ptr<MeshModel> model = frame && frame->isLoaded() ? frame->peekModel() : nullptr;
            const std::string fault = model ? model->refusedPageFault() : std::string();
            if (!fault.empty())
                return fault.substr(0, fault.find(" is refused: ")) + " of the model of chunk '" + chunk->label() +
                       "'" + fault.substr(fault.find(" is refused: "));
        }
    }
    return std::string();
}

std::string unsavableValue(const Workspace& workspace) {
    for (const std::shared_ptr<Chunk>& chunk : workspace.chunkRefs()) {
        if (!chunk || !chunk->isLoaded())
            continue;
        if (std::string reason = chunkReason(*chunk); !reason.empty())
            return reason;
    }
    return std::string();
}
