#include "project/unpacked_frame_products.h"

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/images/file_transaction.h"
#include "document/images/stored_images.h"
#include "document/photos/file_utils.h"
#include "document/photos/metadata.h"
#include "document/photos/photo_load_watch.h"
#include "document/products/dense_cloud.h"
#include "document/products/depth_maps.h"
#include "document/products/mesh_model.h"
#include "document/products/texture.h"
#include "document/records/camera.h"
#include "document/tie_points/point_cloud.h"
#include "document/tie_points/point_cloud_ply.h"
#include "foundation/file_stamp.h"
#include "foundation/ply_header.h"
#include "foundation/progress.h"
#include "foundation/utf8.h"
#include "project/archive_members.h"
#include "project/unpacked_elements.h"
#include "project/unpacked_frame_members.h"
#include "project/unpacked_sensors.h"

namespace {

std::string keyText(int32_t key) {
    return std::to_string(static_cast<uint32_t>(key));
}

void appendPath(XMLDocument::Node& parent, const char* name, const Frame& frame, const std::string& path) {
    parent.appendChild(name)->setAttribute("path", XMLDocument::formatString(storedFramePath(frame, path)));
}

// ---- Point cloud ----

// Places one part of the cloud at its name; the path is the part's afterwards.
template <class Part, class Load>
const std::string& placePart(const Frame& frame, Part& part, const std::string& name, Load load) {
    const std::string target = frameDataPath(frame, name);
    placeDataObject(target, part.path(), load, [&part, &target] {
        part.path() = target;
        part.setModified(true);
    });
    return part.path();
}

// Saves a part that is loaded and modified; parts on disk or unchanged stay as they are.
template <class Part, class Save>
bool savePart(const std::shared_ptr<Part>& part, Save save) {
    if (!part || !part->isModified() || !part->isLoaded())
        return true;
    return save(*part);
}

// A report after each of count files, where an abort is heard between them.
struct FileReports {
    ProgressCallback* progress;
    std::size_t count;
    std::size_t done = 0;
    void next() {
        ++done;
        if (progress)
            progress->progress(100.0 * double(done) / double(count ? count : 1));
    }
};

bool savePointCloudFiles(const PointCloud& cloud, ProgressCallback* progress) {
    const auto groups = cloud.groupIds();
    const auto keys = cloud.cameraKeys();
    FileReports reports{progress, 2 + groups.size() + keys.size()};
    if (!savePart(cloud.tracksRef(), [](PointCloud::Tracks& part) { return part.save(nullptr); }))
        return false;
    reports.next();
    if (!savePart(cloud.pointsRef(), [](PointCloud::Points& part) { return part.save(nullptr); }))
        return false;
    reports.next();
    for (int32_t id : groups) {
        if (!savePart(cloud.groupPointsRef(id), [](PointCloud::Points& part) { return part.save(nullptr); }))
            return false;
        reports.next();
    }
    for (int32_t key : keys) {
        if (!savePart(cloud.projectionsRef(key), [](PointCloud::Projections& part) { return part.save(); }))
            return false;
        reports.next();
    }
    return true;
}

// Why a binary part's body is not the size its header declares (a file cut, or bytes put after
// it); empty when it is. A body of lists has no size of its own and is told by its reader.
std::string partBodyFault(std::istream& in) {
    PlyHeader header(in);
    if (!header.read())
        return "the PLY header cannot be read";
    uint64_t declared = 0;
    for (const PlyElement& element : header.elements()) {
        uint64_t item = 0;
        for (const PlyProperty& p : element.properties) {
            if (p.isList)
                return std::string();
            item += plyValueSize(p.valueType);
        }
        declared += static_cast<uint64_t>(element.count) * item;
    }
    const std::streampos body = in.tellg();
    in.seekg(0, std::ios::end);
    const std::streampos end = in.tellg();
    if (body == std::streampos(-1) || end == std::streampos(-1))
        return std::string();
    const uint64_t held = static_cast<uint64_t>(end - body);
    if (held == declared)
        return std::string();
    return "the body holds " + std::to_string(held) + " bytes, not the " + std::to_string(declared) +
           " its header declares";
}

// The vertex count of a tracks file's header. fault gets why the file can't be taken: it does not
// open, its header does not read, or its body is not whole.
void readTrackCountPly(const std::string& path, uint64_t& count, std::string& fault) {
    utf8::ifstream in(path.c_str(), std::ios::in | std::ios::binary);
    PlyVertexLayout layout;
    if (!in) {
        fault = isFolderAt(path) ? kFolderInPlaceOfFile : "the file cannot be read";
        return;
    }
    if (!readPlyVertexLayout(in, layout)) {
        fault = "the PLY header cannot be read";
        return;
    }
    count = layout.count;
    in.clear();
    in.seekg(0);
    fault = partBodyFault(in);
}

// A part of the cloud set up by its path, to be read on first use.
template <class Part>
std::shared_ptr<Part> partAt(const Frame& frame, const XMLDocument::Node& element,
                             const std::string& standard) {
    const std::shared_ptr<Part> part = std::make_shared<Part>();
    part->path() =
        resolveFrameDataPath(frame, XMLDocument::copyString(element.attribute("path", "")), standard);
    part->setLoaded(false);
    part->setModified(false);
    return part;
}

// fault gets why the cloud must be left out: a tracks file that does not read whole. Its part is
// set all the same, so that the refused cloud names every file it was read with.
bool readPointCloudChild(const XMLDocument::Node& child, const Frame& frame, PointCloud& cloud,
                         std::string& fault) {
    if (child.name == "tracks") {
        const auto part = partAt<PointCloud::Tracks>(frame, child, "point_cloud/tracks.ply");
        uint64_t count = 0;
        readTrackCountPly(part->path(), count, fault);
        if (!fault.empty())
            fault = part->path() + ": " + fault;
        else
            part->setCount(count);
        cloud.setTracks(part);
    } else if (child.name == "points") {
        const int32_t group = XMLDocument::parseInt(child.attribute("group_id", "-1"));
        if (group == -1) {
            cloud.setPoints(partAt<PointCloud::Points>(frame, child, "point_cloud/points.ply"));
        } else {
            const std::string standard = "point_cloud/points" + std::to_string(group) + ".ply";
            cloud.setGroupPoints(group, partAt<PointCloud::Points>(frame, child, standard));
        }
    } else if (child.name == "projections") {
        const int32_t key = XMLDocument::parseInt(child.attribute("camera_id", "-1"));
        if (key != -1) {
            const std::string standard = "point_cloud/projections" + keyText(key) + ".ply";
            cloud.setProjections(key, partAt<PointCloud::Projections>(frame, child, standard));
        }
    } else if (child.name == "meta") {
        loadMetaXml(child, *cloud.meta());
    }
    return true;
}

// ---- Depth maps ----

std::string depthMapName(int32_t key, const std::string& extension) {
    return "depth_maps/depth" + keyText(key) + extension;
}

std::string depthMapExtension(const DepthMap& map) {
    return map.loaded.load() ? depthMapSuffix(map.data) : fileExtension(map.path);
}

// A modified map is written only at a name built from its key inside the frame folder: one whose
// path is empty (made in memory for a key without a camera) or came from elsewhere is named so.
bool saveDepthMapFile(const Frame& frame, int32_t key, DepthMap& map) {
    if (!map.modified || !map.loaded.load())
        return true;
    if (map.path != frameDataPath(frame, depthMapName(key, fileExtension(map.path))))
        map.path = frameDataPath(frame, depthMapName(key, depthMapSuffix(map.data)));
    return map.save();
}

bool saveDepthMapFiles(const Frame& frame, const DepthMaps& maps, ProgressCallback* progress) {
    const auto keys = maps.cameraKeys();
    FileReports reports{progress, keys.size()};
    for (int32_t key : keys) {
        const std::shared_ptr<DepthMap> map = maps.find(key);
        if (map && !saveDepthMapFile(frame, key, *map))
            return false;
        reports.next();
    }
    return true;
}

// ---- Model ----

// The name of a texture page; empty when a loaded page holds no bytes of a format it knows. A
// known format without a texture extension (BMP, PNM, SGI, bzip2) gets a name without one.
std::string textureName(uint64_t index, std::size_t pageCount, const Texture& texture) {
    std::string extension;
    if (texture.loaded.load()) {
        if (Texture::format(texture.bytes) == 0)
            return std::string();
        extension = textureSuffix(texture.bytes);
    } else {
        extension = fileExtension(texture.path);
    }
    if (pageCount == 1 && index == 0)
        return "model/texture" + extension;
    return "model/texture_" + std::to_string(index) + extension;
}

void appendTexture(XMLDocument::Node& modelElement, const Frame& frame, uint64_t index, std::size_t pageCount,
                   Texture& texture) {
    const std::string name = textureName(index, pageCount, texture);
    if (name.empty())
        return;
    const std::string target = frameDataPath(frame, name);
    const std::string folder = frameProjectFolder(frame);
    placeDataObject(
        target, texture.path, [&texture] { return texture.load(); },
        [&texture, &target, &folder] {
            texture.path = target;
            texture.projectFolder = folder;
            texture.modified = true;
        });
    const XMLDocument::NodePtr element = modelElement.appendChild("texture");
    element->setAttribute("path", XMLDocument::formatString(storedFramePath(frame, texture.path)));
    if (index != 0 || pageCount > 1)
        element->setAttribute("id", XMLDocument::formatUInt64(index));
}

bool saveModelFiles(const Frame& frame, MeshModel& model, ProgressCallback* progress) {
    FileTransaction::makeFolder(frameDataPath(frame, "model"));
    const std::map<uint64_t, std::shared_ptr<Texture>> pages = model.textures();
    FileReports reports{progress, 1 + pages.size()};
    if (model.isModified() && model.isLoaded() && !model.save(nullptr))
        return false;
    reports.next();
    for (const auto& page : pages) {
        Texture* texture = page.second.get();
        if (texture && texture->modified && texture->loaded.load() && !texture->path.empty() &&
            !texture->save())
            return false;
        reports.next();
    }
    return true;
}

}  // namespace

// ---- Writers ----

bool savePointCloudXml(XMLDocument::Node& root, const std::shared_ptr<Frame>& frame) {
    std::shared_ptr<PointCloud> cloud = frame->pointCloud();
    // A refused cloud is written back as it was read, naming the same files, into the frame file
    // it was read from; into any other, its tracks could not be moved, and the save refuses.
    const bool refused = !cloud;
    if (refused) {
        cloud = frame->refusedPointCloud();
        if (!cloud)
            return true;
        if (frame->refusedPointCloudFile() != frame->path()) {
            FileTransaction::noteFault(frame->pointCloudRefusal() +
                                       ": the tie points can't be saved into another project");
            return true;
        }
    }
    const XMLDocument::NodePtr element = root.appendChild("point_cloud");
    const auto place = [&frame, refused](auto& part, const std::string& name,
                                         auto load) -> const std::string& {
        return refused ? part.path() : placePart(*frame, part, name, load);
    };
    const auto loadPoints = [](PointCloud::Points& part) { return [&part] { return part.load(nullptr); }; };
    if (const auto tracks = cloud->tracksRef())
        appendPath(*element, "tracks", *frame,
                   place(*tracks, "point_cloud/tracks.ply", [&tracks] { return tracks->load(nullptr); }));
    if (const auto points = cloud->pointsRef())
        appendPath(*element, "points", *frame, place(*points, "point_cloud/points.ply", loadPoints(*points)));
    for (int32_t id : cloud->groupIds()) {
        const auto points = cloud->groupPointsRef(id);
        if (!points)
            continue;
        const std::string name = "point_cloud/points" + std::to_string(id) + ".ply";
        const std::string& path = place(*points, name, loadPoints(*points));
        const XMLDocument::NodePtr child = element->appendChild("points");
        child->setAttribute("group_id", XMLDocument::formatInt(id));
        child->setAttribute("path", XMLDocument::formatString(storedFramePath(*frame, path)));
    }
    for (int32_t key : cloud->cameraKeys()) {
        const auto projections = cloud->projectionsRef(key);
        if (!projections)
            continue;
        const std::string name = "point_cloud/projections" + keyText(key) + ".ply";
        const std::string& path = place(*projections, name, [&projections] { return projections->load(); });
        const XMLDocument::NodePtr child = element->appendChild("projections");
        child->setAttribute("camera_id", XMLDocument::formatInt(key));
        child->setAttribute("path", XMLDocument::formatString(storedFramePath(*frame, path)));
    }
    if (const std::shared_ptr<MetaData> meta = cloud->meta())
        saveMetaXml(*element, *meta);
    return true;
}

bool saveDepthMapSetXml(XMLDocument::Node& root, const std::shared_ptr<Frame>& frame) {
    const std::shared_ptr<DepthMaps> maps = frame->depthMaps();
    if (!maps)
        return true;
    const std::vector<std::shared_ptr<Camera>> cameras = frame->camerasByKeys(maps->cameraKeys());
    if (cameras.empty())
        return true;
    const XMLDocument::NodePtr element = root.appendChild("depth_maps");
    for (const std::shared_ptr<Camera>& camera : cameras) {
        const int32_t key = camera->key();
        const std::shared_ptr<DepthMap> map = maps->find(key);
        if (!map)
            continue;
        const std::string target = frameDataPath(*frame, depthMapName(key, depthMapExtension(*map)));
        placeDataObject(
            target, map->path, [&map] { return map->load(); },
            [&map, &target] {
                map->path = target;
                map->modified = true;
            });
        const XMLDocument::NodePtr child = element->appendChild("depth_map");
        child->setAttribute("camera_id", XMLDocument::formatInt(key));
        child->setAttribute("path", XMLDocument::formatString(storedFramePath(*frame, map->path)));
        saveCalibrationElement(*child, map->calibration, std::string());
    }
    if (const std::shared_ptr<MetaData>& meta = maps->meta())
        saveMetaXml(*element, *meta);
    return true;
}

bool saveDenseCloudXml(XMLDocument::Node& root, const std::shared_ptr<Frame>& frame) {
    const std::shared_ptr<DenseCloud> cloud = frame->peekDenseCloud();
    if (!cloud)
        return true;
    // An older octree file is read and written again in the current format at the fixed name.
    const std::string target = frameDataPath(*frame, "dense_cloud/points.oc3");
    const std::string folder = frameProjectFolder(*frame);
    placeDataObject(
        target, cloud->path(), [&cloud] { return cloud->load(nullptr); },
        [&cloud, &target, &folder] {
            cloud->setPath(target);
            cloud->setProjectFolder(folder);
            cloud->setModified(true);
        });
    const XMLDocument::NodePtr element = root.appendChild("dense_cloud");
    appendPath(*element, "points", *frame, cloud->path());
    // The octree files always hold colour planes; whether they mean anything is kept here.
    if (cloud->hasColors())
        savePropertyXml(*element, "has_colors", true);
    saveMatrixTransformXml(*element, cloud->transform());
    if (const std::shared_ptr<MetaData>& meta = cloud->meta())
        saveMetaXml(*element, *meta);
    return true;
}

bool saveModelXml(XMLDocument::Node& root, const std::shared_ptr<Frame>& frame) {
    const std::shared_ptr<MeshModel> model = frame->peekModel();
    if (!model)
        return true;
    const std::string target = frameDataPath(*frame, "model/mesh.ply");
    const std::string folder = frameProjectFolder(*frame);
    placeDataObject(
        target, model->path(), [&model] { return model->load(nullptr); },
        [&model, &target, &folder] {
            model->setPath(target);
            model->setProjectFolder(folder);
            model->setModified(true, 0);
        });
    const XMLDocument::NodePtr element = root.appendChild("model");
    appendPath(*element, "mesh", *frame, model->path());
    const std::map<uint64_t, std::shared_ptr<Texture>> pages = model->textures();
    for (const auto& page : pages) {
        if (page.second)
            appendTexture(*element, *frame, page.first, pages.size(), *page.second);
    }
    if (const std::shared_ptr<MetaData>& meta = model->meta())
        saveMetaXml(*element, *meta);
    return true;
}

// ---- Readers ----

bool loadPointCloudXml(const XMLDocument::Node& element, const std::shared_ptr<Frame>& frame) {
    if (!frame->chunk())
        return false;
    const std::shared_ptr<PointCloud> cloud = std::make_shared<PointCloud>();
    const bool blocked = cloud->blockSignals(true);
    std::string refusal;
    for (const XMLDocument::NodePtr& child : element.children) {
        std::string fault;
        if (!readPointCloudChild(*child, *frame, *cloud, fault))
            return false;
        if (refusal.empty())
            refusal = fault;
    }
    cloud->blockSignals(blocked);
    // A cloud whose tracks are cut would keep its points with none of their tracks: it is left
    // out, as an archive's open leaves it out, and the frame reads on. It stays refused with its
    // files, which no save may drop unseen.
    if (!refusal.empty()) {
        std::cout << "can't load point cloud: " << refusal << std::endl;
        // A job that then fails for want of the cloud names this, not what it missed.
        noteFileRefusal("can't load point cloud: " + refusal);
        frame->keepRefusedPointCloud(cloud, refusal);
        return true;
    }
    frame->setPointCloud(cloud);
    return true;
}

bool loadDepthMapSetXml(const XMLDocument::Node& element, const std::shared_ptr<Frame>& frame) {
    const std::shared_ptr<DepthMaps> maps = DepthMaps::create();
    bool any = false;
    for (const XMLDocument::NodePtr& child : element.children) {
        if (child->name == "meta") {
            loadMetaXml(*child, *maps->meta());
            continue;
        }
        if (child->name != "depth_map")
            continue;
        const int32_t key = XMLDocument::parseInt(child->attribute("camera_id", "-1"));
        if (key == -1)
            continue;
        const std::string stored = XMLDocument::copyString(child->attribute("path", ""));
        const std::shared_ptr<DepthMap> map = std::make_shared<DepthMap>();
        map->path = resolveFrameDataPath(*frame, stored, depthMapName(key, std::string()));
        map->loaded.store(false);
        map->modified = false;
        if (const XMLDocument::NodePtr calibration = child->child("calibration"))
            loadCalibrationElement(*calibration, map->calibration);
        any = true;
        // Checked as an archive's depth member is, from the file's header only: another kind of
        // image in its place is left out by name, and a build from the stored maps then says so.
        utf8::ifstream in(map->path.c_str(), std::ios::in | std::ios::binary);
        const std::string refusal =
            in ? depthImageRefusal(map->path, in, map->calibration.width, map->calibration.height)
               : std::string();
        if (!refusal.empty()) {
            const std::string line = "can't load depth map: " + map->path + ": " + refusal;
            std::cout << line << std::endl;
            noteFileRefusal(line);
            maps->leaveOut(key);
            continue;
        }
        maps->setDepthMap(key, map);
    }
    if (any)
        frame->setDepthMaps(maps);
    return true;
}

bool loadDenseCloudXml(const XMLDocument::Node& element, const std::shared_ptr<Frame>& frame) {
    // A new cloud holds the identity transform and empty metadata until the element says more.
    const std::shared_ptr<DenseCloud> cloud = DenseCloud::create();
    std::string stored;
    for (const XMLDocument::NodePtr& child : element.children) {
        if (child->name == "points") {
            stored = XMLDocument::copyString(child->attribute("path", ""));
        } else if (child->name == "transform") {
            // A short or unreadable list would mix stored and default entries: take only all 16.
            matrix4d read = cloud->transform();
            if (loadMatrixText(*child, read))
                cloud->setTransform(read);
        } else if (child->name == "meta") {
            loadMetaXml(*child, *cloud->meta());
        } else if (child->name == "property" && child->attribute("name", "") == "has_colors") {
            cloud->setHasColors(XMLDocument::parseBool(child->attribute("value", "")));
        }
    }
    if (stored.empty())
        return true;
    cloud->setPath(resolveFrameDataPath(*frame, stored, "dense_cloud/points.oc3"));
    cloud->setProjectFolder(frameProjectFolder(*frame));
    cloud->setLoaded(false);
    cloud->setModified(false);
    frame->setDenseCloud(cloud);
    return true;
}

bool loadModelXml(const XMLDocument::Node& element, const std::shared_ptr<Frame>& frame) {
    std::string meshPath;
    std::map<uint64_t, std::string> pages;
    const std::shared_ptr<MeshModel> model = MeshModel::create();
    const size_t stated =
        size_t(std::count_if(element.children.begin(), element.children.end(),
                             [](const XMLDocument::NodePtr& child) { return child->name == "texture"; }));
    // A page whose id does not read, or whose file another page names, is refused by its file and
    // kept named on the model, so that a save refuses rather than losing it.
    std::map<std::string, uint64_t> files;
    for (const XMLDocument::NodePtr& child : element.children) {
        if (child->name == "mesh") {
            meshPath = XMLDocument::copyString(child->attribute("path", ""));
        } else if (child->name == "texture") {
            const std::string stored = XMLDocument::copyString(child->attribute("path", ""));
            uint64_t page = 0;
            std::string fault =
                MeshModel::readPageId(child->hasAttribute("id"), child->attribute("id", "0"), stated, page);
            const std::string file = resolveFrameDataPath(*frame, stored,
                                                          fault.empty() && !(stated == 1 && page == 0)
                                                              ? "model/texture_" + std::to_string(page)
                                                              : std::string("model/texture"));
            if (fault.empty()) {
                if (const auto named = files.find(file); named != files.end() && named->second != page)
                    fault = "the file is named for pages " + std::to_string(named->second) + " and " +
                            std::to_string(page);
                else
                    files.emplace(file, page);
            } else {
                fault = "its element " + fault;
            }
            if (!fault.empty()) {
                std::cout << "can't load texture page: " << file << ": " << fault << std::endl;
                model->keepUnplacedPage(file, fault);
            } else {
                pages[page] = stored;
            }
        } else if (child->name == "meta") {
            loadMetaXml(*child, *model->meta());
        }
    }
    if (meshPath.empty())
        return true;
    const std::string folder = frameProjectFolder(*frame);
    // A statement that does not read is no atlas size: the pages are held to none, with a word.
    if (const std::string fault = MeshModel::atlasStatementFault(*model->meta()); !fault.empty())
        std::cout << "Warning: " << resolveFrameDataPath(*frame, meshPath, "model/mesh.ply") << ": " << fault
                  << ", so its pages are held to no atlas size" << std::endl;
    for (const auto& page : pages) {
        const std::shared_ptr<Texture> texture = std::make_shared<Texture>();
        const std::string standard = pages.size() == 1 && page.first == 0
                                         ? std::string("model/texture")
                                         : "model/texture_" + std::to_string(page.first);
        texture->path = resolveFrameDataPath(*frame, page.second, standard);
        texture->projectFolder = folder;
        texture->statedWidth = MeshModel::statedAtlasSide(*model->meta(), "atlas/atlas_width");
        texture->statedHeight = MeshModel::statedAtlasSide(*model->meta(), "atlas/atlas_height");
        texture->loaded.store(false);
        texture->modified = false;
        model->setTexture(page.first, texture);
    }
    model->setPath(resolveFrameDataPath(*frame, meshPath, "model/mesh.ply"));
    model->setProjectFolder(folder);
    model->setLoaded(false);
    model->setModified(false, 0);
    frame->setModel(model);
    return true;
}

// ---- Data-file pass ----

bool saveFrameProductFiles(const std::shared_ptr<Frame>& frame, ProgressCallback* progress) {
    if (const std::shared_ptr<PointCloud> cloud = frame->pointCloud()) {
        ProgressCallbackAdaptor share(progress, 0, 25, false);
        if (!savePointCloudFiles(*cloud, &share))
            return false;
    }
    if (const std::shared_ptr<DepthMaps> maps = frame->depthMaps()) {
        ProgressCallbackAdaptor share(progress, 25, 50, false);
        if (!saveDepthMapFiles(*frame, *maps, &share))
            return false;
    }
    if (const std::shared_ptr<DenseCloud> cloud = frame->peekDenseCloud()) {
        ProgressCallbackAdaptor share(progress, 50, 75, false);
        if (cloud->isModified() && cloud->isLoaded() && !cloud->path().empty() && !cloud->save(&share))
            return false;
        share.progress(100);
    }
    if (const std::shared_ptr<MeshModel> model = frame->peekModel()) {
        ProgressCallbackAdaptor share(progress, 75, 100, false);
        return saveModelFiles(*frame, *model, &share);
    }
    return true;
}
