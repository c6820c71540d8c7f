/*
 * Turns a frame's content into XML elements and back, and tells which of its data objects have
 * files. Saving takes two passes: saveFrameContentXml gives the objects their paths while it
 * writes the elements, and saveFrameDataFiles then stores those marked as modified. The order
 * matters, since a mask or thumbnail without a path is passed over by the second pass.
 * frameHasUnnamedData finds objects still waiting for a path, while frameDataFiles lists the
 * objects that have one, with a function to mark each for writing.
 */
#include "project/unpacked_frame_file.h"

#include <vector>

#include "document/frame.h"
#include "document/images/stored_images.h"
#include "document/products/dense_cloud.h"
#include "document/products/depth_maps.h"
#include "document/products/mesh_model.h"
#include "document/products/texture.h"
#include "document/records/camera.h"
#include "document/tie_points/point_cloud.h"
#include "foundation/progress.h"
#include "project/unpacked_frame_members.h"
#include "project/unpacked_frame_products.h"
#include "project/unpacked_markers.h"

namespace {

// A null item counts as named, so callers can pass optional members straight from their getters.
template <class Item>
bool unnamed(const std::shared_ptr<Item>& item) {
    return item && item->path.empty();
}

template <class Part>
bool unnamedPart(const std::shared_ptr<Part>& part) {
    return part && part->path().empty();
}

// The group and projection objects are reached through the cloud's own id lists, so a newly added
// group without a path is enough to make the answer true.
bool pointCloudHasUnnamedPart(const PointCloud& cloud) {
    if (unnamedPart(cloud.tracksRef()) || unnamedPart(cloud.pointsRef()))
        return true;
    for (int32_t id : cloud.groupIds()) {
        if (unnamedPart(cloud.groupPointsRef(id)))
            return true;
    }
    for (int32_t key : cloud.cameraKeys()) {
        if (unnamedPart(cloud.projectionsRef(key)))
            return true;
    }
    return false;
}

bool modelHasUnnamedPart(const MeshModel& model) {
    if (model.path().empty())
        return true;
    // An unloaded page without a path still counts as unnamed. Without the exception for loaded
    // bytes of format 0, one such page would keep the answer true even after the frame file had
    // been written.
    for (const auto& page : model.textures()) {
        // A page left out of the file for want of image bytes never gets a name.
        if (unnamed(page.second) && !(page.second->loaded.load() && Texture::format(page.second->bytes) == 0))
            return true;
    }
    return false;
}

}  // namespace

// This changes the frame as well as the XML: placing an object sets its path and modified flag, so
// it has to run before saveFrameDataFiles. A mask that can't be placed is reported through
// FileTransaction::noteFault, not through the result here.
bool saveFrameContentXml(XMLDocument::Node& root, const std::shared_ptr<Frame>& frame) {
    saveFrameCamerasXml(root, frame);
    saveMarkerProjectionsXml(root, *frame);
    savePointCloudXml(root, frame);
    saveDepthMapSetXml(root, frame);
    saveDenseCloudXml(root, frame);
    saveModelXml(root, frame);
    return true;
}

bool loadFrameContentXml(const XMLDocument::Node& root, const std::shared_ptr<Frame>& frame) {
    // Elements are handled as they come, so a repeated element goes to its reader again. A root
    // without children gives true.
    for (const XMLDocument::NodePtr& child : root.children) {
        const std::string& name = child->name;
        // Starting from true lets an element with an unknown name pass the check below.
        bool ok = true;
        if (name == "cameras")
            ok = loadFrameCamerasXml(*child, frame);
        else if (name == "markers")
            ok = loadMarkerProjectionsXml(*child, *frame);
        else if (name == "point_cloud")
            ok = loadPointCloudXml(*child, frame);
        else if (name == "depth_maps")
            ok = loadDepthMapSetXml(*child, frame);
        else if (name == "dense_cloud")
            ok = loadDenseCloudXml(*child, frame);
        else if (name == "model")
            ok = loadModelXml(*child, frame);
        if (!ok)
            return false;
    }
    return true;
}

bool frameHasUnnamedData(const Frame& frame) {
    for (const std::shared_ptr<Camera>& camera : frame.cameras()) {
        if (unnamed(camera->getMask()) || unnamed(camera->getThumbnail()))
            return true;
    }
    if (const std::shared_ptr<PointCloud> cloud = frame.pointCloud()) {
        if (pointCloudHasUnnamedPart(*cloud))
            return true;
    }
    if (const std::shared_ptr<DepthMaps> maps = frame.depthMaps()) {
        // Asking the frame for cameras by the maps' keys limits the check to cameras it has.
        // frameDataFiles makes the same selection, so both functions look at the same depth maps.
        for (const std::shared_ptr<Camera>& camera : frame.camerasByKeys(maps->cameraKeys())) {
            if (unnamed(maps->find(camera->key())))
                return true;
        }
    }
    const std::shared_ptr<DenseCloud> cloud = frame.peekDenseCloud();
    const std::shared_ptr<MeshModel> model = frame.peekModel();
    return (cloud && cloud->path().empty()) || (model && modelHasUnnamedPart(*model));
}

bool saveFrameDataFiles(const std::shared_ptr<Frame>& frame, ProgressCallback* progress) {
    // The camera files get the range 0 to 20 and the products 20 to 100, so each pass can report
    // its own 0 to 100.
    ProgressCallbackAdaptor cameras(progress, 0, 20, false);
    ProgressCallbackAdaptor products(progress, 20, 100, false);
    // The && keeps the order and stops the pass: when a mask fails to save, the products are not
    // attempted.
    return saveFrameCameraFiles(*frame, &cameras) && saveFrameProductFiles(frame, &products);
}

namespace {

// An item with public path, loaded and modified fields (masks, thumbnails, depth maps, pages).
template <class Item>
void addItemFile(std::vector<FrameDataFile>& files, const std::shared_ptr<Item>& item) {
    // The lambda holds its own shared_ptr, so it doesn't depend on the reference passed in. The
    // loaded flag is a snapshot taken when the list is built.
    if (item && !item->path.empty())
        files.push_back({item->path, item->loaded.load(), [item] { item->modified = true; }});
}

template <class Part>
void addPartFile(std::vector<FrameDataFile>& files, const std::shared_ptr<Part>& part) {
    if (part && !part->path().empty())
        files.push_back({part->path(), part->isLoaded(), [part] { part->setModified(true); }});
}

}  // namespace

std::vector<FrameDataFile> frameDataFiles(const Frame& frame) {
    std::vector<FrameDataFile> files;
    for (const std::shared_ptr<Camera>& camera : frame.cameras()) {
        addItemFile(files, camera->getMask());
        addItemFile(files, camera->getThumbnail());
    }
    if (const std::shared_ptr<PointCloud> cloud = frame.pointCloud()) {
        addPartFile(files, cloud->tracksRef());
        addPartFile(files, cloud->pointsRef());
        for (int32_t id : cloud->groupIds())
            addPartFile(files, cloud->groupPointsRef(id));
        for (int32_t key : cloud->cameraKeys())
            addPartFile(files, cloud->projectionsRef(key));
    }
    // Depth maps follow the order in which camerasByKeys returns the cameras.
    if (const std::shared_ptr<DepthMaps> maps = frame.depthMaps()) {
        for (const std::shared_ptr<Camera>& camera : frame.camerasByKeys(maps->cameraKeys()))
            addItemFile(files, maps->find(camera->key()));
    }
    if (const std::shared_ptr<DenseCloud> cloud = frame.peekDenseCloud(); cloud && !cloud->path().empty())
        files.push_back({cloud->path(), cloud->isLoaded(), [cloud] { cloud->setModified(true); }});
    // The texture pages are listed inside this condition, so pages of a model that has no path yet
    // are left out even if they have paths themselves.
    if (const std::shared_ptr<MeshModel> model = frame.peekModel(); model && !model->path().empty()) {
        files.push_back({model->path(), model->isLoaded(), [model] { model->setModified(true, 0); }});
        for (const auto& page : model->textures())
            addItemFile(files, page.second);
    }
    return files;
}
