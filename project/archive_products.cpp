// Point cloud, depth map, dense cloud and model elements of the project archive's doc.xml, and
// their data members.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <iostream>
#include <istream>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/images/stored_image_check.h"
#include "document/images/stored_images.h"
#include "document/photos/metadata.h"
#include "document/photos/photo.h"
#include "document/products/dense_cloud.h"
#include "document/products/depth_maps.h"
#include "document/products/mesh_model.h"
#include "document/products/mesh_ply.h"
#include "document/products/points_files.h"
#include "document/products/texture.h"
#include "document/records/camera.h"
#include "document/records/sensor.h"
#include "document/tie_points/point_cloud.h"
#include "document/tie_points/point_cloud_ply.h"
#include "foundation/image.h"
#include "foundation/imageio/image_format.h"
#include "foundation/imageio/image_io.h"
#include "numerics/geometry/projection.h"
#include "project/archive_ids.h"
#include "project/archive_legacy_members.h"
#include "project/archive_members.h"
#include "project/archive_reader.h"
#include "project/archive_writer.h"
#include "project/unpacked_elements.h"
#include "project/zip_reader.h"
#include "project/zip_writer.h"

namespace {

// A depth map or texture page that the project stores as an image must pass the open's check:
// damage would otherwise open without a word. Whether it is an image follows from the reference,
// not only from the first bytes, which a damaged member may have lost: `image` is set for a member
// the writer names as one. Other bytes in no format the codecs know (raw depth data of older
// layouts) are left as they are.
template <class Decodes>
bool decodesWhenKnown(const std::string& bytes, bool image, Decodes decodes) {
    // `decodes` runs when the name or the first bytes say image. A member "depth0" with raw data
    // gives image = false and format 0 and passes undecoded; "depth0.exr" with a lost signature
    // also has format 0, but its name sends it to `decodes`, which can then refuse it.
    return (!image && Texture::format(bytes) == 0) || decodes();
}

// The writer gives a depth map one of these suffixes when its bytes are an image (depthMapSuffix).
bool isDepthImageName(const std::string& member) {
    // Compared in lower case, so ".EXR" counts as well. The lambda takes unsigned char because
    // std::tolower is undefined for negative values other than EOF.
    std::string suffix = memberSuffix(member);
    std::transform(suffix.begin(), suffix.end(), suffix.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return suffix == ".tif" || suffix == ".png" || suffix == ".exr" || suffix == ".pfm";
}

// Builds member names such as "tracks0.ply" from "tracks", 0 and ".ply".
std::string numberedName(const char* prefix, int32_t number, const char* suffix) {
    return prefix + std::to_string(number) + suffix;
}

// Sets the diagonal only and so relies on a default-made matrix4d being filled with zeros, as
// readPointCloudCamera does too.
matrix4d identity4() {
    matrix4d M;
    M(0, 0) = M(1, 1) = M(2, 2) = M(3, 3) = 1;
    return M;
}

// Adds to what is there: entries of `to` under keys that `from` lacks stay.
void copyMeta(const MetaData& from, MetaData& to) {
    for (uint64_t i = 0; i < from.size(); ++i) {
        const auto item = from.itemAt(i);
        to.setValue(item.first, item.second);
    }
}

// Opens the member as the reader's current stream; false when it cannot be opened.
bool openMember(ZipReader& zip, const std::string& name) {
    return zip.open(name) && !zip.fail();
}

// Closes the member its reader has read; true only when the reader succeeded and the member
// arrived whole with a matching CRC (what the reader left unread is read first to check it).
bool finishMember(ZipReader& zip, bool ok) {
    // To be called after a successful openMember whether the reader succeeded or not, so that the
    // entry does not stay open when the next member is read. A failed read skips the check of the
    // rest, since the member is refused anyway.
    if (!ok) {
        zip.closeEntry();
        return false;
    }
    return zip.finishEntry();
}

// The text counts only once the entry is finished: `bytes` may already be filled when this returns
// false.
bool readMemberText(ZipReader& zip, const std::string& name, uint64_t size, std::string& bytes) {
    return openMember(zip, name) && finishMember(zip, zip.readString(bytes, size) && !zip.fail());
}

// The clouds of all frames appended in frame order, with each track's frame index; built once
// for all members of a chunk-level point cloud.
struct MergedCloud {
    // Set before a member writer runs. A frame without a cloud stays in the list, so that
    // positions here are the chunk's frame indices.
    std::vector<std::shared_ptr<Frame>> frames;
    std::shared_ptr<PointCloud> cloud;
    // One entry per track of the merged cloud, in track order. Frames with 2 and 3 tracks give 0,
    // 0, 1, 1, 1; a frame without tracks adds nothing.
    std::vector<uint32_t> frameIndices;

    // The merge is put off until a member writer first asks for it; the later ones get the same
    // cloud. Building doc.xml therefore does not hold a second copy of the points.
    const PointCloud& get() {
        if (cloud)
            return *cloud;
        cloud = std::make_shared<PointCloud>();
        const matrix4d identity = identity4();
        for (size_t i = 0; i < frames.size(); ++i) {
            const std::shared_ptr<PointCloud> part = frames[i]->pointCloud();
            // Skipping does not shift the later frames, because the index recorded below is `i`
            // and not the number of clouds appended.
            if (!part)
                continue;
            // append works on the parts in memory.
            const std::shared_ptr<PointCloud::Tracks> tracks = part->tracks();
            // The results of these calls are dropped; they are made so that points, group points
            // and projections are in memory before append.
            part->points();
            for (int32_t id : part->groupIds())
                part->groupPoints(id);
            for (int32_t key : part->cameraKeys())
                part->projections(key);
            cloud->append(part.get(), identity);
            // Counted from the part's own tracks, with 0 when there are none, so that the indices
            // stay in step with the tracks appended.
            const size_t added = tracks ? tracks->records().size() : 0;
            frameIndices.insert(frameIndices.end(), added, static_cast<uint32_t>(i));
        }
        return *cloud;
    }
};

}  // namespace

// ---- Writing ----

bool ProjectArchiveWriter::writePointCloud(XMLDocument::Node& frameElement, const Frame& frame) {
    // Builds the "point_cloud" element now and only notes the members; their bytes are written
    // later, when ArchiveMembers::writeAll calls the functions noted here. Those functions hold
    // shared pointers by value, so the data lives until then. Whether anything is written depends
    // on the cloud's tracks object: without one there is no element.
    const std::shared_ptr<PointCloud> cloud = frame.pointCloud();
    const std::shared_ptr<PointCloud::Tracks> tracks = cloud ? cloud->tracks() : nullptr;
    if (!tracks)
        return true;
    const XMLDocument::NodePtr element = frameElement.appendChild("point_cloud");
    // An empty list gets neither a member nor a child element, but the "point_cloud" element and
    // its metadata are written all the same.
    if (!tracks->records().empty()) {
        const std::string name = numberedName("tracks", members_.next(ArchiveCounter::Tracks), ".ply");
        element->appendChild("tracks")->setAttribute("path", name);
        // The estimate of 3 bytes a track, so 3000 for 1000 tracks, goes into the size sum and the
        // progress; it does not limit what is written.
        members_.addMember(ArchiveSection::PointClouds, name, true, tracks->records().size() * 3,
                           [tracks](ZipWriter& zip, ProgressCallback* progress) {
                               // The path is cleared when the member is written and not when it is
                               // noted, so tracks whose turn never comes in a save keep the
                               // reference to their file.
                               tracks->path().clear();
                               return writeTrackColorsPly(tracks.get(), progress, zip);
                           });
    }
    // This lambda may hold `element` by reference because it is called only within this method.
    // The writer noted inside it runs after the method has returned and must own what it uses.
    const auto addPoints = [this, &element](const std::shared_ptr<PointCloud::Points>& points, int32_t group,
                                            bool withProgress) {
        const std::string name = numberedName("points", members_.next(ArchiveCounter::Points), ".ply");
        const XMLDocument::NodePtr child = element->appendChild("points");
        // -1 stands for the set that belongs to no group and gets no "group_id";
        // readPointCloudChild takes a missing id the same way. For a group the document holds the
        // id from cameraGroupId, not the key.
        if (group >= 0)
            child->setAttribute("group_id", XMLDocument::formatInt(cameraGroupId(group)));
        child->setAttribute("path", name);
        members_.addMember(ArchiveSection::PointClouds, name, true, points->records().size() * 16,
                           [points, withProgress](ZipWriter& zip, ProgressCallback* progress) {
                               points->path().clear();
                               return writePointsPly(points.get(), withProgress ? progress : nullptr, zip);
                           });
    };
    const std::shared_ptr<PointCloud::Points> points = cloud->points();
    // The ungrouped set and the groups draw from the same counter, ungrouped first: with two
    // groups the names are points0.ply, points1.ply and points2.ply. Only the ungrouped set
    // reports progress.
    if (points && !points->records().empty())
        addPoints(points, -1, true);
    for (int32_t group : cloud->groupIds()) {
        const std::shared_ptr<PointCloud::Points> groupPoints = cloud->groupPoints(group);
        if (groupPoints && !groupPoints->records().empty())
            addPoints(groupPoints, group, false);
    }
    // Projections get one member per camera, tied to it by the document's camera id. Cameras
    // without projections are passed over, so no number is spent on them.
    for (int32_t key : cloud->cameraKeys()) {
        const std::shared_ptr<PointCloud::Projections> projections = cloud->projections(key);
        if (!projections || projections->records().empty())
            continue;
        const std::string name =
            numberedName("projections", members_.next(ArchiveCounter::Projections), ".ply");
        const XMLDocument::NodePtr child = element->appendChild("projections");
        child->setAttribute("camera_id", XMLDocument::formatInt(cameraId(key)));
        child->setAttribute("path", name);
        members_.addMember(ArchiveSection::PointClouds, name, true, projections->records().size() * 12,
                           [projections](ZipWriter& zip, ProgressCallback*) {
                               projections->path().clear();
                               return writeProjectionsPly(projections.get(), zip);
                           });
    }
    writeMeta(*element, *cloud->meta());
    return true;
}

// Writes the clouds of the frames as one element at chunk level: one points member that holds
// tracks, points and the frame index of each track, and one projections member per camera.
// placePointClouds uses those indices to split the cloud again on reading.
bool ProjectArchiveWriter::writeChunkPointCloud(XMLDocument::Node& chunkElement, const Chunk& chunk) {
    // Shared by the member functions below, so the frames are merged once however many members are
    // written, and the result lives as long as one of those functions does.
    const auto merged = std::make_shared<MergedCloud>();
    merged->frames = chunk.frames();
    std::vector<std::shared_ptr<PointCloud>> clouds;
    for (const std::shared_ptr<Frame>& frame : merged->frames) {
        if (const std::shared_ptr<PointCloud> cloud = frame->pointCloud())
            clouds.push_back(cloud);
    }
    if (clouds.empty())
        return true;
    const XMLDocument::NodePtr element = chunkElement.appendChild("point_cloud");
    // Looks for a cloud that has tracks and stops at the first: the one member noted holds the
    // merge of all frames. The estimate is 23 bytes for each track of the cloud that was found.
    for (const std::shared_ptr<PointCloud>& cloud : clouds) {
        if (cloud->trackCount() < 1)
            continue;
        const std::string name = numberedName("points", members_.next(ArchiveCounter::Points), ".ply");
        element->appendChild("points")->setAttribute("path", name);
        members_.addMember(ArchiveSection::PointClouds, name, true, cloud->trackCount() * 23,
                           [merged](ZipWriter& zip, ProgressCallback* progress) {
                               const PointCloud& all = merged->get();
                               const std::vector<uint32_t>* frames =
                                   merged->frameIndices.empty() ? nullptr : &merged->frameIndices;
                               return writeLegacyPointsPly(all.tracksRef().get(), all.pointsRef().get(),
                                                           progress, zip, frames);
                           });
        break;
    }
    // The photo set of "0.8.5" holds only the cameras of frame 0 that have a photo; projections
    // of any other camera would name an id that reading cannot resolve.
    const std::shared_ptr<Frame> first = chunk.frameAt(0);
    const auto written = [this, &first](int32_t key) {
        if (!isVersion("0.8.5"))
            return true;
        const std::shared_ptr<Camera> camera = first ? first->camera(key) : nullptr;
        return camera && camera->photo();
    };
    // A camera usually has projections in several frames but gets one member. With camera key 5 in
    // frames 0 and 2, frame 0 notes the member, frame 2 is skipped, and the merged cloud supplies
    // the projections of both.
    std::set<int32_t> named;
    for (const std::shared_ptr<PointCloud>& cloud : clouds) {
        for (int32_t key : cloud->cameraKeys()) {
            if (named.count(key) || !cloud->hasProjections(key) || !written(key))
                continue;
            named.insert(key);
            const std::string name =
                numberedName("projections", members_.next(ArchiveCounter::Projections), ".ply");
            const XMLDocument::NodePtr child = element->appendChild("projections");
            // "0.8.5" names the camera by "photo_id", later versions by "camera_id";
            // readPointCloudChild accepts either.
            child->setAttribute(isVersion("0.8.5") ? "photo_id" : "camera_id",
                                XMLDocument::formatInt(cameraId(key)));
            child->setAttribute("path", name);
            members_.addMember(
                ArchiveSection::PointClouds, name, true, cloud->projections(key)->records().size() * 12,
                [merged, key](ZipWriter& zip, ProgressCallback*) {
                    // When the merged cloud has nothing for the key an empty list is written, so
                    // that the member named in doc.xml exists.
                    const std::shared_ptr<PointCloud::Projections> all = merged->get().projectionsRef(key);
                    PointCloud::Projections none;
                    return writeProjectionsPly(all ? all.get() : &none, zip);
                });
        }
    }
    // The element has room for one set of metadata and takes that of the last cloud. `clouds` is
    // not empty here because of the early return above.
    writeMeta(*element, *clouds.back()->meta());
    return true;
}

// Adds one "depth_map" per map that gets a member, with the camera's id and the map's calibration.
// False means that there was no set or that it belongs to no frame; a map left out does not make
// it false.
bool ProjectArchiveWriter::writeDepthMaps(XMLDocument::Node& container,
                                          const std::shared_ptr<DepthMaps>& depthMaps) {
    // The set knows its maps by camera key; the frame is needed to get from the keys to the
    // cameras.
    const std::shared_ptr<Frame> frame = depthMaps ? depthMaps->frame() : nullptr;
    if (!frame)
        return false;
    for (const std::shared_ptr<Camera>& camera : frame->camerasByKeys(depthMaps->cameraKeys())) {
        const std::shared_ptr<DepthMap> depthMap = depthMaps->depthMapOf(camera);
        if (!depthMap)
            continue;
        // The member is asked for before the element is made: an empty name means no member, and
        // an element without one would name data that is not in the archive.
        const std::string name = members_.addDepthMap(depthMap);
        if (name.empty())
            continue;
        const XMLDocument::NodePtr element = container.appendChild("depth_map");
        element->setAttribute("camera_id", XMLDocument::formatInt(cameraId(camera->key())));
        element->setAttribute("path", name);
        writeCalibration(*element, depthMap->calibration, std::string());
    }
    writeMeta(container, *depthMaps->meta());
    return true;
}

// Each frame gets a "frame" child, with or without depth maps, because readChunkDepthMaps matches
// the children to the frames by position. Maps in frame 1 alone give an empty first child and a
// filled second one.
bool ProjectArchiveWriter::writeChunkDepthMaps(XMLDocument::Node& chunkElement, const Chunk& chunk) {
    const std::vector<std::shared_ptr<Frame>> frames = chunk.frames();
    if (std::none_of(frames.begin(), frames.end(),
                     [](const std::shared_ptr<Frame>& f) { return f->depthMaps(); }))
        return true;
    const XMLDocument::NodePtr element = chunkElement.appendChild("depth_maps");
    for (const std::shared_ptr<Frame>& frame : frames) {
        const XMLDocument::NodePtr child = element->appendChild("frame");
        if (const std::shared_ptr<DepthMaps> depthMaps = frame->depthMaps())
            writeDepthMaps(*child, depthMaps);
    }
    return true;
}

// `cloud` must not be null; both callers test it. The points become an octree member, estimated at
// 10 bytes a point, while colour flag, transform and metadata go into the document.
bool ProjectArchiveWriter::writeDenseCloud(XMLDocument::Node& element,
                                           const std::shared_ptr<DenseCloud>& cloud) {
    const std::string name = numberedName("dense_points", members_.next(ArchiveCounter::DenseClouds), ".oct");
    members_.addMember(ArchiveSection::DenseClouds, name, true, cloud->pointCount() * 10,
                       [cloud](ZipWriter& zip, ProgressCallback* progress) {
                           // Cleared just before the points are written, like the paths of tie
                           // points and meshes.
                           cloud->setPath(std::string());
                           PointsWriterOCT writer;
                           return writer.writeOct(*cloud, zip, progress);
                       });
    element.appendChild("points")->setAttribute("path", name);
    // Octree members always hold colour planes; whether they mean anything is kept here.
    if (cloud->hasColors())
        savePropertyXml(element, "has_colors", true);
    writeMatrixTransform(element, cloud->transform(), std::string());
    writeMeta(element, *cloud->meta());
    return true;
}

// The clouds are fetched once and kept with their nulls, so that `clouds` has the same positions
// as the frames. A null becomes an empty "frame" child that holds the place for reading.
bool ProjectArchiveWriter::writeChunkDenseCloud(XMLDocument::Node& chunkElement, const Chunk& chunk) {
    const std::vector<std::shared_ptr<Frame>> frames = chunk.frames();
    std::vector<std::shared_ptr<DenseCloud>> clouds;
    for (const std::shared_ptr<Frame>& frame : frames)
        clouds.push_back(frame->denseCloud());
    if (std::none_of(clouds.begin(), clouds.end(), [](const std::shared_ptr<DenseCloud>& c) { return c; }))
        return true;
    const XMLDocument::NodePtr element = chunkElement.appendChild("dense_cloud");
    for (const std::shared_ptr<DenseCloud>& cloud : clouds) {
        const XMLDocument::NodePtr child = element->appendChild("frame");
        if (cloud)
            writeDenseCloud(*child, cloud);
    }
    return true;
}

// Returns false and adds nothing when the frame has no model. Otherwise the mesh and its texture
// pages become separate members, noted in that order, which the reader relies on to find the model
// before its pages.
bool ProjectArchiveWriter::writeModel(XMLDocument::Node& element, const Frame& frame) {
    const std::shared_ptr<MeshModel> model = frame.model();
    if (!model)
        return false;
    // Mesh and pages share one number.
    const int32_t number = members_.next(ArchiveCounter::Models);
    const std::string meshName = numberedName("model", number, ".ply");
    element.appendChild("mesh")->setAttribute("path", meshName);
    // Estimated at 15 bytes a vertex and 37 a face: 1000 vertices and 2000 faces count as 15000 +
    // 74000 = 89000 bytes.
    const uint64_t estimate = model->mesh().vertices.size() * 15 + model->mesh().faces.size() * 37;
    members_.addMember(ArchiveSection::Models, meshName, true, estimate,
                       [model](ZipWriter& zip, ProgressCallback* progress) {
                           model->setPath(std::string());
                           keepTexMeshAsStored(*model);
                           MeshWriterPLY writer;
                           writer.binary = true;
                           writer.uv = true;
                           writer.colors = model->hasColours();
                           writer.normals = false;
                           return writer.writePly(*model, zip, progress);
                       });
    const uint64_t pageCount = model->textureCount();
    for (uint64_t page : model->textureIndices()) {
        const std::string name = members_.addTexturePage(
            number, static_cast<int32_t>(page), static_cast<int32_t>(pageCount), model->texture(page));
        // A page without a member gets no "texture" element; the other pages keep their own
        // indices.
        if (name.empty())
            continue;
        const XMLDocument::NodePtr texture = element.appendChild("texture");
        texture->setAttribute("path", name);
        // A single page 0 carries no id, and readModel takes a missing id as page 0. A single page
        // 1 gets id 1, and with two pages both carry theirs.
        if (page != 0 || pageCount > 1)
            texture->setAttribute("id", XMLDocument::formatUInt64(page));
    }
    writeMeta(element, *model->meta());
    return true;
}

// "0.8.5" holds one model, that of frame 0, directly in the "model" element. The other versions
// put a "frame" child per frame inside it, and readChunkModel tells the two forms apart by the
// mesh.
bool ProjectArchiveWriter::writeChunkModel(XMLDocument::Node& chunkElement, const Chunk& chunk) {
    const std::vector<std::shared_ptr<Frame>> frames = chunk.frames();
    if (isVersion("0.8.5")) {
        if (!frames.empty() && frames[0]->model())
            writeModel(*chunkElement.appendChild("model"), *frames[0]);
        return true;
    }
    if (std::none_of(frames.begin(), frames.end(),
                     [](const std::shared_ptr<Frame>& f) { return f->model(); }))
        return true;
    const XMLDocument::NodePtr element = chunkElement.appendChild("model");
    // The result is not needed: for a frame without a model writeModel adds nothing, and the empty
    // child keeps the positions right.
    for (const std::shared_ptr<Frame>& frame : frames)
        writeModel(*element->appendChild("frame"), *frame);
    return true;
}

// Fills "frame" elements that are already in the document. They are matched to chunk.frames() by
// position, so both must be in the same order; children with other names are not counted, and
// elements beyond the last frame are left as they are.
void ProjectArchiveWriter::writeFramesProducts(XMLDocument::Node& framesElement, const Chunk& chunk) {
    const std::vector<std::shared_ptr<Frame>> frames = chunk.frames();
    size_t index = 0;
    for (const XMLDocument::NodePtr& frameElement : framesElement.children) {
        if (frameElement->name != "frame" || index >= frames.size())
            continue;
        const std::shared_ptr<Frame>& frame = frames[index++];
        writePointCloud(*frameElement, *frame);
        if (const std::shared_ptr<DepthMaps> depthMaps = frame->depthMaps())
            writeDepthMaps(*frameElement->appendChild("depth_maps"), depthMaps);
        if (const std::shared_ptr<DenseCloud> cloud = frame->denseCloud())
            writeDenseCloud(*frameElement->appendChild("dense_cloud"), cloud);
        if (frame->model())
            writeModel(*frameElement->appendChild("model"), *frame);
    }
}

// Only "1.0.0" keeps depth maps and dense clouds at chunk level. The order of the calls sets the
// order of the elements; the members are sorted by section in ArchiveMembers.
void ProjectArchiveWriter::writeChunkProducts(XMLDocument::Node& chunkElement, const Chunk& chunk) {
    writeChunkPointCloud(chunkElement, chunk);
    if (isVersion("1.0.0")) {
        writeChunkDepthMaps(chunkElement, chunk);
        writeChunkDenseCloud(chunkElement, chunk);
    }
    writeChunkModel(chunkElement, chunk);
}

// Writes depth maps in the layout that puts them under the cameras: each "frame" inside a camera's
// "frames" may get a "depth" child. The camera and frame elements must be in the document already.
void ProjectArchiveWriter::writeCameraDepthMaps(XMLDocument::Node& camerasElement, const Chunk& chunk) {
    const std::vector<std::shared_ptr<Frame>> frames = chunk.frames();
    for (const XMLDocument::NodePtr& cameraElement : camerasElement.children) {
        const XMLDocument::NodePtr framesElement =
            cameraElement->name == "camera" ? cameraElement->child("frames") : nullptr;
        if (!framesElement)
            continue;
        const int32_t id = idAttribute(*cameraElement, "id");
        int32_t key = -1;
        // cameraIds_ leads from key to id, so the way back is a search. The key stays -1 when no
        // entry has this id.
        for (const auto& entry : cameraIds_) {
            if (entry.second == id)
                key = entry.first;
        }
        size_t index = 0;
        for (const XMLDocument::NodePtr& frameElement : framesElement->children) {
            if (frameElement->name != "frame" || index >= frames.size())
                continue;
            // The index moves on in this line, ahead of the skips below, so a frame without depth
            // maps still uses up its position.
            const std::shared_ptr<DepthMaps> depthMaps = frames[index++]->depthMaps();
            if (!depthMaps || !depthMaps->containsKey(key))
                continue;
            const std::shared_ptr<DepthMap> depthMap = depthMaps->depthMap(key);
            if (!depthMap)
                continue;
            const std::string name = members_.addDepthMap(depthMap);
            if (name.empty())
                continue;
            const XMLDocument::NodePtr depth = frameElement->appendChild("depth");
            depth->setAttribute("path", name);
            // The calibration stands beside the map in "0.9.1" only; readCameraDepthMaps falls
            // back to the one in the camera element.
            if (isVersion("0.9.1"))
                writeCalibration(*depth, depthMap->calibration, std::string());
        }
    }
}

// ---- Reading ----

void ProjectArchiveReader::noteDepthMap(const std::shared_ptr<DepthMap>& depthMap, const std::string& name,
                                        const std::shared_ptr<DepthMaps>& depthMaps, int32_t key) {
    // A map without a path stays in its set, but no member is read for it.
    if (name.empty())
        return;
    // Describes what belongs to this member: the name to report and how to take the map out again
    // when the member fails.
    const auto product = std::make_shared<Product>();
    product->name = "depth map";
    // The map is taken out only if it is still the one under this key. When a later element for
    // the same camera has replaced it, the failure of the first member must not remove the second
    // map.
    product->leaveOut = [depthMaps, key, depthMap] {
        if (depthMaps && depthMaps->find(key) == depthMap)
            depthMaps->leaveOut(key);
    };
    // Every depth map has bytes: an empty member is a damaged one.
    noteMember(
        ArchiveSection::DepthMaps, name,
        [depthMap, origin = "member " + name + " of " + path_](ZipReader& zip, const std::string& member,
                                                               uint64_t size, ProgressCallback*) {
            // The origin is set before the read, so the map can name its member even when reading
            // it fails.
            depthMap->origin = origin;
            return readMemberText(zip, member, size, depthMap->data);
        },
        false, kMaxImageMemberBytes, product,
        Check{[depthMap, isImage = isDepthImageName(name)] {
                  return decodesWhenKnown(depthMap->data, isImage,
                                          [&depthMap] { return imageHeaderReads(depthMap->data); });
              },
              nullptr,
              [depthMap, name] {
                  // The stream runs over the map's own bytes, so neither it nor the view may
                  // outlive them; both end with this call.
                  ByteViewBuffer view(depthMap->data);
                  std::istream stream(&view);
                  // The size of a header that does not read is no size: the map is damaged.
                  const bool whole = imageHeaderReads(depthMap->data);
                  // Zeros state no size, which leaves the comparison with the calibration out.
                  return depthImageRefusal(name, stream, whole ? depthMap->calibration.width : 0,
                                           whole ? depthMap->calibration.height : 0);
              },
              nullptr, std::string(), nullptr});
}

// Reads a frame's depth maps in two steps: first all elements are parsed, then their members are
// noted. A camera that cannot be found ends the first step with false, before a member of this set
// has been noted or the frame changed.
bool ProjectArchiveReader::readDepthMaps(const XMLDocument::Node& element,
                                         const std::shared_ptr<Frame>& frame) {
    const std::shared_ptr<DepthMaps> depthMaps = DepthMaps::create();
    struct Noted {
        std::shared_ptr<DepthMap> depthMap;
        std::string name;
        int32_t key;
    };
    std::vector<Noted> noted;
    for (const XMLDocument::NodePtr& child : element.children) {
        if (child->name == "depth_map") {
            // "photo_id" wins when it is there, otherwise "camera_id" counts, and with neither the
            // id is -1.
            const std::string cameraId = child->attribute("camera_id", "-1");
            const std::shared_ptr<CameraBase> camera =
                cameraById(XMLDocument::parseInt(child->attribute("photo_id", cameraId)));
            if (!camera)
                return false;
            const auto depthMap = std::make_shared<DepthMap>();
            // Starts from the blank archive calibration, so a missing element, or values it does
            // not give, do not leave stray numbers.
            depthMap->calibration = blankArchiveCalibration();
            if (const XMLDocument::NodePtr calibration = child->child("calibration"))
                readCalibration(*calibration, depthMap->calibration);
            noted.push_back(Noted{depthMap, child->attribute("path", std::string()), camera->key()});
            // The set and the member reader share the DepthMap object. It has no bytes yet; they
            // appear in the set once the member has been read.
            depthMaps->setDepthMap(camera->key(), depthMap);
        } else if (child->name == "meta") {
            readMeta(*child, *depthMaps->meta());
        }
    }
    // Members are noted only for a set that is kept.
    for (const Noted& entry : noted)
        noteDepthMap(entry.depthMap, entry.name, depthMaps, entry.key);
    // Without a single map the frame gets no set, and metadata read for it is dropped.
    if (!noted.empty())
        frame->setDepthMaps(depthMaps);
    return true;
}

// The n-th "frame" child belongs to frame n, which is created when the chunk does not have it yet.
// Other children do not count.
bool ProjectArchiveReader::readChunkDepthMaps(const XMLDocument::Node& element, Chunk& chunk) {
    size_t index = 0;
    for (const XMLDocument::NodePtr& child : element.children) {
        if (child->name != "frame")
            continue;
        if (const std::shared_ptr<Frame> frame = frameAtOrCreate(chunk, index++))
            readDepthMaps(*child, frame);
    }
    return true;
}

// Reads the layout that keeps depth maps under the cameras. The chunk's frames must exist before
// this runs, because they are only looked up here and not created. Cameras without "frames" or
// with an unknown id are passed over.
void ProjectArchiveReader::readCameraDepthMaps(const XMLDocument::Node& camerasElement, Chunk& chunk) {
    for (const XMLDocument::NodePtr& cameraElement : camerasElement.children) {
        const XMLDocument::NodePtr framesElement =
            cameraElement->name == "camera" ? cameraElement->child("frames") : nullptr;
        const std::shared_ptr<CameraBase> camera =
            framesElement ? cameraById(idAttribute(*cameraElement, "id")) : nullptr;
        if (!camera)
            continue;
        // "0.9.0" keeps the depth calibration in the camera element.
        bool hasCameraCalibration = false;
        Calibration cameraCalibration = blankArchiveCalibration();
        for (const XMLDocument::NodePtr& child : cameraElement->children) {
            // The target is set back to blank inside the call, so with two depth calibrations the
            // second one counts alone and nothing of the first shows through.
            if (child->name == "calibration" && child->attribute("class", std::string()) == "depth")
                hasCameraCalibration = readCalibration(*child, cameraCalibration = blankArchiveCalibration());
        }
        size_t index = 0;
        for (const XMLDocument::NodePtr& frameElement : framesElement->children) {
            if (frameElement->name != "frame")
                continue;
            // Counts "frame" elements whether or not they hold a depth map, in step with
            // writeCameraDepthMaps.
            const std::shared_ptr<Frame> frame = chunk.frameAt(index++);
            const XMLDocument::NodePtr depth = frameElement->child("depth");
            if (!frame || !depth)
                continue;
            const auto depthMap = std::make_shared<DepthMap>();
            // The camera's calibration is the fallback. One beside the map replaces it as a whole:
            // it is read onto a blank calibration, so values it leaves out are not filled in from
            // the camera.
            depthMap->calibration = hasCameraCalibration ? cameraCalibration : blankArchiveCalibration();
            if (const XMLDocument::NodePtr calibration = depth->child("calibration")) {
                depthMap->calibration = blankArchiveCalibration();
                readCalibration(*calibration, depthMap->calibration);
            }
            // The loop runs camera by camera, so the first map for a frame creates the set and the
            // other cameras add theirs to it.
            std::shared_ptr<DepthMaps> depthMaps = frame->depthMaps();
            if (!depthMaps) {
                depthMaps = DepthMaps::create();
                frame->setDepthMaps(depthMaps);
            }
            depthMaps->setDepthMap(camera->key(), depthMap);
            noteDepthMap(depthMap, depth->attribute("path", std::string()), depthMaps, camera->key());
        }
    }
}

// Gathers the children first, so their order does not matter, then notes the points member and
// places the cloud on the frame. The same object is filled when the member is read. Without a
// points path there is no cloud, which is not an error.
bool ProjectArchiveReader::readDenseCloud(const XMLDocument::Node& element,
                                          const std::shared_ptr<Frame>& frame) {
    std::string path;
    matrix4d transform = identity4();
    const auto meta = std::make_shared<MetaData>();
    bool hasColors = false;
    for (const XMLDocument::NodePtr& child : element.children) {
        if (child->name == "points")
            path = child->attribute("path", std::string());
        else if (child->name == "transform")
            readMatrix4x4(*child, transform);
        else if (child->name == "meta")
            readMeta(*child, *meta);
        else if (child->name == "property" && child->attribute("name", "") == "has_colors")
            hasColors = XMLDocument::parseBool(child->attribute("value", ""));
    }
    if (path.empty())
        return true;
    const std::shared_ptr<DenseCloud> cloud = DenseCloud::create();
    const auto product = std::make_shared<Product>();
    product->name = "dense cloud";
    product->leaveOut = [frame, cloud] {
        // Takes the cloud off only if the frame still holds this one, so that another cloud set in
        // the meantime stays.
        if (frame->peekDenseCloud() == cloud)
            frame->setDenseCloud(nullptr);
    };
    noteMember(
        ArchiveSection::DenseClouds, path,
        [cloud](ZipReader& zip, const std::string& member, uint64_t, ProgressCallback* progress) {
            const std::string suffix = memberSuffix(member);
            // A cloud is read from one of its two forms; any other member is none the cloud was
            // saved to, and an empty cloud in its place would hide that.
            if (suffix != ".ply" && suffix != ".oct")
                return false;
            if (!openMember(zip, member))
                return false;
            // Both parsers write straight into the cloud the frame already holds. A failure part
            // of the way leaves it half filled, which is why `leaveOut` takes it off the frame.
            const bool ok = suffix == ".ply" ? PointsReaderPLY::parse(*cloud, zip, progress, nullptr)
                                             : PointsReaderOCT::parse(*cloud, zip, progress);
            return finishMember(zip, ok);
        },
        false, UINT64_MAX, product);
    cloud->setTransform(transform);
    // The flag comes from the document, since an octree has colour planes whether or not they mean
    // anything.
    cloud->setHasColors(hasColors);
    copyMeta(*meta, *cloud->meta());
    frame->setDenseCloud(cloud);
    return true;
}

// Frames are matched by position; an empty "frame" child uses up its index, and readDenseCloud
// then places nothing.
bool ProjectArchiveReader::readChunkDenseCloud(const XMLDocument::Node& element, Chunk& chunk) {
    size_t index = 0;
    for (const XMLDocument::NodePtr& child : element.children) {
        if (child->name != "frame")
            continue;
        if (const std::shared_ptr<Frame> frame = frameAtOrCreate(chunk, index++))
            readDenseCloud(*child, frame);
    }
    return true;
}

// Fills the record from one "model" or "frame" element without noting a member; noteModel does
// that. True means that a mesh is named, and readChunkModel uses this to tell which layout it has.
bool ProjectArchiveReader::readModel(const XMLDocument::Node& element, ModelRecord& record) {
    if (!record.meta)
        record.meta = std::make_shared<MetaData>();
    // The writer leaves the id out for a model's only page, page 0; any other page states it.
    const size_t pages =
        size_t(std::count_if(element.children.begin(), element.children.end(),
                             [](const XMLDocument::NodePtr& child) { return child->name == "texture"; }));
    for (const XMLDocument::NodePtr& child : element.children) {
        // A "mesh" without a path keeps what the record already has.
        if (child->name == "mesh")
            record.mesh = child->attribute("path", record.mesh);
        else if (child->name == "texture") {
            // The id says which page the member is; a member named for two pages would read one
            // page's bytes for both, and the next save would lose the other.
            const std::string path = child->attribute("path", std::string());
            uint64_t page = 0;
            std::string fault =
                MeshModel::readPageId(child->hasAttribute("id"), child->attribute("id", "0"), pages, page);
            // With "model0.png" given for page 0 and again for page 1, page 0 keeps it and the
            // second element is refused with "page model0.png is named for pages 0 and 1". Naming
            // it twice for the same page is no fault here.
            if (fault.empty() && !path.empty())
                for (const auto& [other, member] : record.textures)
                    if (member == path && other != page)
                        fault =
                            "is named for pages " + std::to_string(other) + " and " + std::to_string(page);
            // A refused page is kept with its path and reason and does not fail the model:
            // noteModel reports it and marks it on the mesh.
            if (!fault.empty())
                record.refusedPages.emplace_back(path, "page " + path + " " + fault);
            else
                record.textures[page] = path;
        } else if (child->name == "meta")
            readMeta(*child, *record.meta);
    }
    return !record.mesh.empty();
}

// Reads both layouts of a chunk's "model" element: a mesh directly inside it belongs to frame 0,
// otherwise the "frame" children are taken by position.
bool ProjectArchiveReader::readChunkModel(const XMLDocument::Node& element,
                                          const std::shared_ptr<Chunk>& chunk) {
    ModelRecord record;
    if (readModel(element, record)) {
        // Without a chunk the record has no frame, and noteModel's reader then makes a chunk for
        // the model.
        record.frame = chunk ? frameAtOrCreate(*chunk, 0) : nullptr;
        noteModel(record);
        return true;
    }
    size_t index = 0;
    for (const XMLDocument::NodePtr& child : element.children) {
        if (child->name != "frame")
            continue;
        ModelRecord frameRecord;
        if (readModel(*child, frameRecord)) {
            frameRecord.frame = chunk ? frameAtOrCreate(*chunk, index) : nullptr;
            noteModel(frameRecord);
        }
        // Moves on for a "frame" without a mesh as well, since the writer leaves an empty one for
        // a frame that has no model.
        ++index;
    }
    return true;
}

// Notes the members of one model, the mesh first and the pages behind it. The mesh reader hands
// the finished model to the page readers through a shared pointer; if a page were read before the
// mesh, that pointer would still be null and the page would be set on no model.
void ProjectArchiveReader::noteModel(const ModelRecord& record) {
    models_.push_back(record);
    // A statement that does not read is no atlas size: the pages are held to none, with a word.
    if (const std::string fault = record.meta ? MeshModel::atlasStatementFault(*record.meta) : std::string();
        !fault.empty())
        std::cout << "Warning: "
                  << inArchive(record.mesh + ": " + fault + ", so its pages are held to no atlas size")
                  << std::endl;
    for (const auto& page : record.refusedPages)
        leaveOutObject("texture page", page.second);
    // The pages are read into the model that the mesh member made; none without it.
    const auto model = std::make_shared<std::shared_ptr<MeshModel>>();
    // Copied out of the record, because the functions below run after this call and the record is
    // only a reference.
    const std::shared_ptr<Frame> frame = record.frame;
    const std::shared_ptr<MetaData> meta = record.meta;
    // A mesh that fails takes its pages with it, and the chunk made for it; a page that fails is
    // refused alone.
    const auto ownChunk = std::make_shared<std::shared_ptr<Chunk>>();
    // Set by the mesh reader and read by its check, which runs after it.
    const auto faceless = std::make_shared<bool>(false);
    const auto product = std::make_shared<Product>();
    product->name = "model";
    // Undoes all that the mesh reader did: the frame loses the model if it still holds this one, a
    // chunk made for it leaves oldLayoutChunks_, and the shared pointer is emptied, so pages read
    // later find no model to go to.
    product->leaveOut = [this, model, frame, ownChunk] {
        if (frame && *model && frame->peekModel() == *model)
            frame->setModel(nullptr);
        if (*ownChunk)
            oldLayoutChunks_.erase(std::remove(oldLayoutChunks_.begin(), oldLayoutChunks_.end(), *ownChunk),
                                   oldLayoutChunks_.end());
        model->reset();
    };
    noteMember(
        ArchiveSection::Models, record.mesh,
        [this, model, frame, meta, ownChunk, faceless, unplaced = record.refusedPages](
            ZipReader& zip, const std::string& member, uint64_t, ProgressCallback* progress) {
            // The mesh is built apart and shared only when the member has been parsed and has
            // passed its CRC, so a damaged mesh leaves `*model` null and the frame unchanged.
            const std::shared_ptr<MeshModel> mesh = MeshModel::create();
            if (!openMember(zip, member) || !finishMember(zip, MeshReaderPLY::parse(*mesh, zip, progress)))
                return false;
            *faceless = mesh->mesh().faces.empty();
            if (meta)
                copyMeta(*meta, *mesh->meta());
            // A page left out stays named on the model: a save refuses rather than losing it.
            for (const auto& [page, fault] : unplaced)
                mesh->keepUnplacedPage("member " + page + " of " + path_, fault);
            *model = mesh;
            if (frame) {
                frame->setModel(mesh);
                return true;
            }
            // A model outside any chunk gets a chunk of its own.
            const std::shared_ptr<Chunk> chunk = Chunk::create();
            // The new chunk has no frames, so frame 0 is created here to carry the model.
            const std::shared_ptr<Frame> own = frameAtOrCreate(*chunk, 0);
            if (!own)
                return false;
            own->setModel(mesh);
            // Listed here and remembered in `ownChunk`, so that leaving the model out finds
            // exactly this chunk again.
            oldLayoutChunks_.push_back(chunk);
            *ownChunk = chunk;
            return true;
        },
        false, UINT64_MAX, product,
        // A model is saved with its faces (the writer refuses one without): a member holding none
        // is another file put in its place, a point cloud say.
        Check{[] { return true; }, nullptr,
              [faceless] { return *faceless ? std::string(MeshModel::kFacelessFault) : std::string(); },
              nullptr, std::string(), nullptr});
    for (const auto& page : record.textures) {
        if (page.second.empty())
            continue;
        // The page index from the document, which need not be the position in the list; setTexture
        // puts the page under this number.
        const uint64_t index = page.first;
        const auto texture = std::make_shared<Texture>();
        // The size that a page must have comes from the metadata read with the model, not from the
        // mesh member.
        const uint64_t width = meta ? MeshModel::statedAtlasSide(*meta, "atlas/atlas_width") : 0;
        const uint64_t height = meta ? MeshModel::statedAtlasSide(*meta, "atlas/atlas_height") : 0;
        texture->origin = "member " + page.second + " of " + path_;
        // A page that does not read is no damage to the model: the model opens with the page
        // refused, its bytes kept as read (none when it is missing), so that a save refuses the page
        // rather than writing it as the texture or losing it, and no view or export takes it. So
        // does a whole page of another size than the atlas states, with the atlas as stated: it is
        // refused before the model holds it, which keeps the statement.
        noteMember(
            ArchiveSection::Models, page.second,
            [model, index, texture, width, height](ZipReader& zip, const std::string& member, uint64_t size,
                                                   ProgressCallback*) {
                if (!readMemberText(zip, member, size, texture->bytes))
                    return false;
                const std::string odd = encodedSizeFault(texture->bytes, width, height, "the model's atlas");
                if (!odd.empty())
                    texture->refuse(odd);
                // Without a mesh the page is read and checked but goes nowhere, so a failed mesh
                // does not bring errors for its pages on top.
                if (*model && !texture->bytes.empty())
                    (*model)->setTexture(index, texture);
                return true;
            },
            false, kMaxImageMemberBytes, product,
            // The writer stores pages of a known format only: every one is an image.
            Check{[texture] { return imageHeaderReads(texture->bytes); }, nullptr,
                  [texture, member = page.second] {
                      // The checks run in order and the first fault found is the one reported; a
                      // later check does not overwrite it.
                      std::string fault = statedSizeRefusal(texture->bytes);
                      if (fault.empty())
                          fault = pageKindFault(member, texture->bytes);
                      if (fault.empty())
                          fault = texturePageFault(texture->bytes);
                      return fault;
                  },
                  [texture] { return texture->refusal(); }, "texture page",
                  [model, index, texture, member = page.second](const std::string& fault) {
                      // "member <name> is damaged" or "member <name>: <why>": the page's origin
                      // names the member.
                      const std::string named = "member " + member;
                      // For member "model0.png", the fault "member model0.png: wrong size" becomes
                      // "wrong size", and "member model0.png is damaged" becomes "the member is
                      // damaged". Any other text is kept whole. The added 2 and 1 are the lengths
                      // of ": " and of the space.
                      std::string reason = fault;
                      if (fault.compare(0, named.size() + 2, named + ": ") == 0)
                          reason = fault.substr(named.size() + 2);
                      else if (fault.compare(0, named.size() + 1, named + " ") == 0)
                          reason = "the member " + fault.substr(named.size() + 1);
                      texture->refuse(reason, false);
                      // A failed page is still set on its model, marked as refused, so that the
                      // model knows of the page.
                      if (*model)
                          (*model)->setTexture(index, texture);
                  }});
    }
}

// Reads the products inside one "frame" element and stops with false at the first that does not
// read. Children with other names are ignored. A "model" without a mesh counts as a failure here,
// while readChunkModel passes over it.
bool ProjectArchiveReader::readFrameProducts(const XMLDocument::Node& frameElement,
                                             const std::shared_ptr<Frame>& frame,
                                             const std::shared_ptr<Chunk>& chunk) {
    for (const XMLDocument::NodePtr& child : frameElement.children) {
        bool ok = true;
        if (child->name == "point_cloud") {
            ok = readPointCloud(*child, frame, chunk);
        } else if (child->name == "depth_maps") {
            ok = readDepthMaps(*child, frame);
        } else if (child->name == "dense_cloud") {
            ok = readDenseCloud(*child, frame);
        } else if (child->name == "model") {
            ModelRecord record;
            // Set before readModel, so that noteModel puts the model on this frame and does not
            // make a chunk for it.
            record.frame = frame;
            ok = readModel(*child, record);
            if (ok)
                noteModel(record);
        }
        if (!ok)
            return false;
    }
    return true;
}

// Leads each "frame" element to its frame and has the products read into it. `chunk` must not be
// null, because elements without an id are looked up in it.
bool ProjectArchiveReader::readFramesProducts(const XMLDocument::Node& framesElement,
                                              const std::shared_ptr<Chunk>& chunk) {
    size_t index = 0;
    for (const XMLDocument::NodePtr& child : framesElement.children) {
        if (child->name != "frame")
            continue;
        // The frame reader added the frames in element order: by key when one is stored.
        const int32_t id = idAttribute(*child, "id");
        const std::shared_ptr<Frame> frame = id != -1 ? frameById(id) : chunk->frameAt(index);
        // Counts elements with an id too, so that one without an id is still found at its own
        // position.
        ++index;
        if (frame && !readFrameProducts(*child, frame, chunk))
            return false;
    }
    return true;
}

// ---- Point clouds ----

bool ProjectArchiveReader::readPointCloudChild(const XMLDocument::Node& child, PointCloudRecord& record) {
    // Each part is given once: a second would take the first one's place, another member read
    // for it.
    const auto twice = [this](const std::string& what) {
        // Sets the message and gives back false, so the callers below can report and leave in a
        // single return.
        error_ = "doc.xml is damaged: a point cloud gives " + what + " twice";
        return false;
    };
    // And each names a member of its own: two parts of one member would read one's data for both.
    if ((child.name == "tracks" || child.name == "points" || child.name == "projections") &&
        child.hasAttribute("path") && !record.named.insert(child.attribute("path", std::string())).second) {
        // Reached when the path was already in record.named, for instance when "tracks" and
        // "points" both give "points0.ply".
        error_ = "doc.xml is damaged: a point cloud names member " + child.attribute("path", std::string()) +
                 " for two of its parts";
        return false;
    }
    if (child.name == "tracks") {
        if (!record.tracks.empty())
            return twice("its tracks");
        record.tracks = child.attribute("path", std::string());
    } else if (child.name == "points") {
        // No "group_id" reads as -1, the set that belongs to no group, as writePointCloud writes
        // it.
        const int32_t group = idAttribute(child, "group_id");
        const std::string path = child.attribute("path", std::string());
        if (group == -1) {
            // An empty path counts as not given yet, so only a set that named a member makes the
            // second one a repeat.
            if (!record.points.empty())
                return twice("its points");
            record.points = path;
        } else {
            // emplace leaves an existing entry alone and says so, which finds a group given twice
            // without a separate lookup.
            if (!record.groupPoints.emplace(group, path).second)
                return twice("the points of group " + std::to_string(group));
        }
    } else if (child.name == "projections") {
        const std::string cameraId = child.attribute("camera_id", "-1");
        // Projections are kept under the camera's key, since the ids of the document only have
        // meaning while it is read.
        const std::shared_ptr<CameraBase> camera =
            cameraById(XMLDocument::parseInt(child.attribute("photo_id", cameraId)));
        if (!camera)
            return false;
        if (!record.projections.emplace(camera->key(), child.attribute("path", std::string())).second)
            return twice("the projections of camera " + child.attribute("photo_id", cameraId));
    } else if (child.name == "meta") {
        readMeta(child, *record.meta);
    }
    return true;
}

// Reads the cloud of one frame. The record carries this frame, so placePointClouds puts the cloud
// there when it is not split over several. Members are noted only after all children have been
// accepted.
bool ProjectArchiveReader::readPointCloud(const XMLDocument::Node& element,
                                          const std::shared_ptr<Frame>& frame,
                                          const std::shared_ptr<Chunk>& chunk) {
    const auto record = std::make_shared<PointCloudRecord>();
    record->meta = std::make_shared<MetaData>();
    record->frame = frame;
    record->chunk = chunk;
    for (const XMLDocument::NodePtr& child : element.children) {
        if (!readPointCloudChild(*child, *record))
            return false;
    }
    notePointCloud(record);
    return true;
}

// Reads a cloud that belongs to the whole chunk, including the "camera" children of old documents.
// The record has no frame; where the tracks go follows from the frame indices in the points
// member.
bool ProjectArchiveReader::readChunkPointCloud(const XMLDocument::Node& element,
                                               const std::shared_ptr<Chunk>& chunk) {
    const auto record = std::make_shared<PointCloudRecord>();
    record->meta = std::make_shared<MetaData>();
    record->chunk = chunk;
    for (const XMLDocument::NodePtr& child : element.children) {
        const bool ok = child->name == "camera" ? readPointCloudCamera(*child, *record)
                                                : readPointCloudChild(*child, *record);
        if (!ok)
            return false;
    }
    notePointCloud(record);
    return true;
}

namespace {

// Camera-to-chunk transform of a camera whose world-to-camera rotation is R (row by row) and
// whose centre is C: translation by C times the transpose of R.
matrix4d cameraTransform(const double* R, const double* C) {
    // Only the rotation, the centre and the last 1 are set; the zeros of the bottom row come from
    // the default-made matrix.
    matrix4d M;
    for (int r = 0; r < 3; ++r) {
        // R is stored row by row, so R[3 * c + r] is its element in row c and column r, and the
        // copy is the transpose. R[1], from row 0 and column 1, lands in M(1, 0).
        for (int c = 0; c < 3; ++c)
            M(r, c) = R[3 * c + r];
        M(r, 3) = C[r];
    }
    M(3, 3) = 1;
    return M;
}

bool isZero(const matrix4d& M) {
    // An exact comparison is enough: a pose made by cameraTransform has a 1 in its last element
    // and can never count as zero.
    return std::all_of(M.data(), M.data() + 16, [](double v) { return v == 0; });
}

}  // namespace

// Reads a camera as old documents keep it inside the point cloud: its projection list, pose and
// calibration. The pose comes from "P" or from "R" and "t", and the latter pair wins when both
// forms are there. The id is taken from "photo", or from "photo_id" without it; an unknown camera
// fails the cloud.
bool ProjectArchiveReader::readPointCloudCamera(const XMLDocument::Node& element, PointCloudRecord& record) {
    const std::string photoId = element.attribute("photo_id", "-1");
    const int32_t id = XMLDocument::parseInt(element.attribute("photo", photoId));
    const std::shared_ptr<CameraBase> camera = id == -1 ? nullptr : cameraById(id);
    if (!camera)
        return false;
    // Stays all zeros until a pose is read, which the test behind the loop uses as the sign that
    // there is none.
    matrix4d transform;
    Calibration calibration = blankArchiveCalibration();
    double R[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    double t[3] = {0, 0, 0};
    bool hasR = false;
    bool hasT = false;
    for (const XMLDocument::NodePtr& child : element.children) {
        if (child->name == "point_indices" && child->hasAttribute("path")) {
            record.projections[camera->key()] = child->attribute("path", std::string());
        } else if (child->name == "P") {
            // The 3 by 4 projection matrix holds both the calibration and the pose, so it is taken
            // apart into K, rotation and centre.
            double P[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
            readNumbers(child->text(), P, 12);
            double K[9], rotation[9], C[3];
            decomposeProjectionMatrix(P, K, rotation, C);
            transform = cameraTransform(rotation, C);
            // K is read row by row: 0, 1 and 2 are focal length, skew and principal point of the
            // first row, 4 and 5 the second row behind its leading element.
            calibration.fx = K[0];
            calibration.skew = K[1];
            calibration.cx = K[2];
            calibration.fy = K[4];
            calibration.cy = K[5];
        } else if (child->name == "K") {
            // Despite its name the element holds four distortion values, in the order k1, k2, p1,
            // p2, and not a matrix.
            double k[4] = {0, 0, 0, 0};
            readNumbers(child->text(), k, 4);
            calibration.k1 = k[0];
            calibration.k2 = k[1];
            calibration.p1 = k[2];
            calibration.p2 = k[3];
        } else if (child->name == "R") {
            readNumbers(child->text(), R, 9);
            hasR = true;
        } else if (child->name == "t") {
            readNumbers(child->text(), t, 3);
            hasT = true;
        } else if (child->name == "calibration") {
            readCalibration(*child, calibration);
        }
    }
    // Done after the loop because "R" and "t" may come in either order and neither is a pose
    // alone.
    if (hasR && hasT) {
        double C[3];
        // The centre is minus the transpose of R times t. With R the identity and t = (1, 2, 3) it
        // is (-1, -2, -3).
        for (int r = 0; r < 3; ++r)
            C[r] = -(R[r] * t[0] + R[3 + r] * t[1] + R[6 + r] * t[2]);
        transform = cameraTransform(R, C);
    }
    // A camera without any pose stays unaligned rather than aligned at a zero matrix.
    if (!isZero(transform))
        camera->setTransform(transform);
    if (const std::shared_ptr<Sensor> sensor = camera->sensor())
        sensor->setCalibration(calibration);
    return true;
}

// Notes the members of one cloud: tracks, points, group points, then projections. A record that
// names neither tracks nor points is dropped, its groups and projections with it; it does not
// enter pointClouds_, so placePointClouds finds a cloud in each record it meets.
void ProjectArchiveReader::notePointCloud(const std::shared_ptr<PointCloudRecord>& record) {
    if (record->tracks.empty() && record->points.empty())
        return;
    record->cloud = std::make_shared<PointCloud>();
    pointClouds_.push_back(record);
    const std::shared_ptr<PointCloud>& cloud = record->cloud;
    // The cloud is placed on its frames after the member pass, and only when every part was read.
    const auto product = std::make_shared<Product>();
    product->name = "tie points";
    // One product serves all parts of the cloud, so a single member that fails leaves out the
    // whole cloud, and no frame gets points without their tracks or projections.
    product->leaveOut = [record] { record->leftOut = true; };
    if (!record->tracks.empty()) {
        noteMember(
            ArchiveSection::PointClouds, record->tracks,
            [cloud](ZipReader& zip, const std::string& member, uint64_t, ProgressCallback* progress) {
                // Read into an object of its own and handed to the cloud only when the member was
                // whole.
                const auto tracks = std::make_shared<PointCloud::Tracks>();
                if (!openMember(zip, member) ||
                    !finishMember(zip, readTrackColorsPly(tracks.get(), progress, zip)))
                    return false;
                cloud->setTracks(tracks);
                return true;
            },
            false, UINT64_MAX, product);
    }
    if (!record->points.empty()) {
        // Point sets and projection index lists of old versions are text that may be empty.
        noteMember(
            ArchiveSection::PointClouds, record->points,
            [record](ZipReader& zip, const std::string& member, uint64_t size, ProgressCallback* progress) {
                // Three forms are read here. A ".pts" member is the text of old versions; with a
                // separate tracks member the file holds points alone; otherwise it is the merged
                // form.
                if (!openMember(zip, member))
                    return false;
                const std::shared_ptr<PointCloud>& target = record->cloud;
                if (memberSuffix(member) == ".pts")
                    return finishMember(zip, readPointSetPts(*target, zip, size));
                const auto points = std::make_shared<PointCloud::Points>();
                if (!record->tracks.empty()) {
                    if (!finishMember(zip, readPointsPly(points.get(), progress, zip)))
                        return false;
                    target->setPoints(points);
                    return true;
                }
                // The merged form holds tracks, points and frame indices together. The indices go
                // into the record, where placePointClouds finds them later.
                const auto tracks = std::make_shared<PointCloud::Tracks>();
                if (!finishMember(zip, readLegacyPointsPly(tracks.get(), points.get(), progress, zip,
                                                           &record->frameIndices)))
                    return false;
                target->setTracks(tracks);
                target->setPoints(points);
                return true;
            },
            memberSuffix(record->points) == ".pts", UINT64_MAX, product);
    }
    for (const auto& group : record->groupPoints) {
        // The id is copied because the reader runs after this loop has ended.
        const int32_t id = group.first;
        noteMember(
            ArchiveSection::PointClouds, group.second,
            [cloud, id](ZipReader& zip, const std::string& member, uint64_t, ProgressCallback*) {
                const auto points = std::make_shared<PointCloud::Points>();
                if (!openMember(zip, member) || !finishMember(zip, readPointsPly(points.get(), nullptr, zip)))
                    return false;
                cloud->setGroupPoints(id, points);
                return true;
            },
            false, UINT64_MAX, product);
    }
    for (const auto& camera : record->projections) {
        const int32_t key = camera.first;
        const std::shared_ptr<Chunk> chunk = record->chunk;
        noteMember(
            ArchiveSection::PointClouds, camera.second,
            [cloud, key, chunk](ZipReader& zip, const std::string& member, uint64_t size, ProgressCallback*) {
                if (memberSuffix(member) == ".ids") {
                    // An index list is resolved for one camera of the chunk, so without the chunk
                    // or the camera the member cannot be read, and the cloud is left out.
                    const std::shared_ptr<CameraBase> base = chunk ? chunk->camera(key) : nullptr;
                    if (!base || !openMember(zip, member))
                        return false;
                    // This reader gets the cloud itself, where the ".ply" form fills a list of its
                    // own that is set afterwards. It comes after tracks and points in the order of
                    // noting.
                    return finishMember(zip, readProjectionIds(*cloud, *base, zip, size));
                }
                const auto projections = std::make_shared<PointCloud::Projections>();
                if (!openMember(zip, member) ||
                    !finishMember(zip, readProjectionsPly(projections.get(), zip)))
                    return false;
                cloud->setProjections(key, projections);
                return true;
            },
            memberSuffix(camera.second) == ".ids", UINT64_MAX, product);
    }
}

// Frame indices of a merged cloud name frames the chunk already has (frame 0 of a chunk without
// frames included): a forged index must not make the reader add frames up to it.
bool ProjectArchiveReader::placePointClouds() {
    // Puts the clouds on their frames once the member pass is over, since the frame indices are
    // known only then. Records that lost a member or have no chunk are passed over.
    for (const std::shared_ptr<PointCloudRecord>& record : pointClouds_) {
        const std::shared_ptr<PointCloud>& cloud = record->cloud;
        if (!record->chunk || record->leftOut)
            continue;
        Chunk& chunk = *record->chunk;
        copyMeta(*record->meta, *cloud->meta());
        cloud->updatePointCount();
        const std::vector<uint32_t>& indices = record->frameIndices;
        // A chunk without frames still allows index 0, for which the frame is then created; index
        // 1 is refused there.
        const size_t frameLimit = std::max<size_t>(chunk.frameCount(), 1);
        // No indices, or the same one throughout, means that the cloud belongs to a single frame
        // and is placed whole. The test for empty comes first because the comparison reads
        // indices[0].
        if (indices.empty() ||
            std::all_of(indices.begin(), indices.end(), [&indices](uint32_t f) { return f == indices[0]; })) {
            const size_t index = indices.empty() ? 0 : indices[0];
            if (index >= frameLimit)
                continue;
            // A cloud read from a frame element goes back to that frame; one read at chunk level
            // goes to the frame its index names.
            const std::shared_ptr<Frame> frame =
                record->frame ? record->frame : frameAtOrCreate(chunk, index);
            if (frame)
                frame->setPointCloud(cloud);
            continue;
        }
        // Sorts the tracks by frame. With two frames and the indices 0, 1, 0, 7, frame 0 gets
        // tracks 0 and 2 and frame 1 gets track 1; track 3 names a frame that does not exist and
        // goes into no list.
        std::vector<std::vector<uint32_t>> tracksOf(chunk.frameCount());
        for (size_t t = 0; t < indices.size(); ++t) {
            if (indices[t] < tracksOf.size())
                tracksOf[indices[t]].push_back(static_cast<uint32_t>(t));
        }
        for (size_t f = 0; f < tracksOf.size(); ++f) {
            // A frame without tracks in the merge keeps what it has rather than getting an empty
            // cloud.
            if (tracksOf[f].empty())
                continue;
            const std::shared_ptr<PointCloud> part = cloud->extractTracks(tracksOf[f]);
            // The parts do not rely on extractTracks for the metadata; each gets the entries read
            // for the whole cloud.
            copyMeta(*record->meta, *part->meta());
            part->updatePointCount();
            chunk.frameAt(f)->setPointCloud(part);
        }
    }
    return true;
}
