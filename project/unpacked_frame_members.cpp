/*
 * Converts the photos, masks and thumbnails of a frame's cameras to XML and back, and works out
 * where the frame's data files belong. When saving, placeMember derives a file name and
 * placeDataObject reads the item from its present place before giving it the new path and the
 * modified flag; saveFrameCameraFiles later writes what is marked. When loading, masks and
 * thumbnails receive just a path and stay unread until they are used. Data paths pass through
 * resolveFrameDataPath, which keeps them inside the project folder, while photo paths are resolved
 * without that check.
 */
#include "project/unpacked_frame_members.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/images/file_transaction.h"
#include "document/images/stored_images.h"
#include "document/photos/file_utils.h"
#include "document/photos/metadata.h"
#include "document/photos/photo.h"
#include "document/photos/photo_load_watch.h"
#include "document/records/camera.h"
#include "foundation/progress.h"
#include "foundation/utf8.h"
#include "project/archive_members.h"
#include "project/unpacked_elements.h"
#include "project/unpacked_project.h"

// Read anew for each photo, so a change during a save would affect the photos not yet written.
std::atomic<bool> projectAbsolutePaths{false};

namespace {

// Works on its own copy: "..\photos\x.jpg" becomes "../photos/x.jpg", so a path stored with
// backslashes also resolves where "/" is the only separator.
std::string withBackslashesTurned(std::string path) {
    for (char& c : path) {
        if (c == '\\')
            c = '/';
    }
    return path;
}

// "masks/mask<key><ext>" or "thumbnails/thumb<key><ext>": the extension follows the stored bytes
// of a loaded item and the current file name of one still on disk, so placing reads no file.
template <class Item>
std::string memberName(const char* prefix, int32_t key, const Item& item,
                       std::string (*suffix)(const std::string&)) {
    // A loaded mask of camera 12 with PNG bytes becomes "masks/mask12.png"; bytes for which suffix
    // returns nothing give plain "masks/mask12". The cast keeps a minus sign out of the name: key
    // -2 gives 4294967294. readCamera converts the key in the same way.
    const std::string extension = item.loaded.load() ? suffix(item.data) : fileExtension(item.path);
    return prefix + std::to_string(static_cast<uint32_t>(key)) + extension;
}

// Places a mask or thumbnail at its name beside the frame file and returns the "path" to write.
template <class Item>
std::string placeMember(const Frame& frame, Item& item, const std::string& name) {
    const std::string target = frameDataPath(frame, name);
    // Both lambdas run within this call, so capturing by reference is enough. The modified flag is
    // what makes saveMember write the file at its new place; without it the XML would name a file
    // that was not created there.
    placeDataObject(
        target, item.path, [&item] { return item.load(); },
        [&item, &target] {
            item.path = target;
            item.modified = true;
        });
    // Uses item.path, not target: after a failed placing the path is unchanged, and the XML goes
    // on naming the old file.
    return storedFramePath(frame, item.path);
}

void appendPhoto(XMLDocument::Node& cameraElement, const Frame& frame, const Photo& photo) {
    const XMLDocument::NodePtr element = cameraElement.appendChild("photo");
    // In the absolute case the path is written exactly as held, without turning backslashes.
    const std::string path = projectAbsolutePaths.load()
                                 ? photo.path()
                                 : withBackslashesTurned(storedFramePath(frame, photo.path()));
    element->setAttribute("path", XMLDocument::formatString(path));
    // Layer 0 is left out because the reader takes a missing attribute as 0.
    if (photo.layer() > 0)
        element->setAttribute("layer", XMLDocument::formatInt(photo.layer()));
    if (const std::shared_ptr<MetaData> meta = photo.meta())
        saveMetaXml(*element, *meta);
}

void appendCamera(XMLDocument::Node& camerasElement, const Frame& frame, const Camera& camera) {
    // A camera without photo, mask or thumbnail still gets its element, holding just the id.
    const XMLDocument::NodePtr element = camerasElement.appendChild("camera");
    element->setAttribute("camera_id", XMLDocument::formatInt(camera.key()));
    if (const std::shared_ptr<Photo> photo = camera.photo())
        appendPhoto(*element, frame, *photo);
    if (const std::shared_ptr<Mask> mask = camera.getMask()) {
        const std::string path =
            placeMember(frame, *mask, memberName("masks/mask", camera.key(), *mask, maskSuffix));
        element->appendChild("mask")->setAttribute("path", XMLDocument::formatString(path));
    }
    if (const std::shared_ptr<Thumbnail> thumbnail = camera.getThumbnail()) {
        const std::string path = placeMember(
            frame, *thumbnail, memberName("thumbnails/thumb", camera.key(), *thumbnail, thumbnailSuffix));
        element->appendChild("thumbnail")->setAttribute("path", XMLDocument::formatString(path));
    }
}

std::shared_ptr<Photo> readPhoto(const XMLDocument::Node& element, const Frame& frame) {
    const std::shared_ptr<Photo> photo = std::make_shared<Photo>();
    const std::string stored = withBackslashesTurned(XMLDocument::copyString(element.attribute("path", "")));
    // The path is resolved against the frame file but skips resolveFrameDataPath, since photos may
    // lie outside the project folder.
    photo->setPath(utf8::fullPath(utf8::absolutePath(stored, frame.path(), 0)));
    // A negative layer is ignored and the new photo keeps its initial one: "-3" has no effect.
    const int32_t layer = XMLDocument::parseInt(element.attribute("layer", "0"));
    if (layer >= 0)
        photo->setLayer(layer);
    if (const XMLDocument::NodePtr meta = element.child("meta")) {
        const std::shared_ptr<MetaData> data = std::make_shared<MetaData>();
        loadMetaXml(*meta, *data);
        photo->setMeta(data);
    }
    return photo;
}

// A member set up by its path, to be read on first use.
template <class Item>
std::shared_ptr<Item> readMember(const XMLDocument::Node& element, const Frame& frame,
                                 const std::string& standard) {
    const std::shared_ptr<Item> item = std::make_shared<Item>();
    // The standard name comes without an extension, for example "masks/mask0", because the file's
    // format isn't known at this point.
    item->path =
        resolveFrameDataPath(frame, XMLDocument::copyString(element.attribute("path", "")), standard);
    // Not loaded means the bytes are still to be read; not modified keeps saveMember from writing
    // an item that was merely opened.
    item->loaded.store(false);
    item->modified = false;
    return item;
}

void readCamera(const XMLDocument::Node& element, const Frame& frame, Camera& camera) {
    const std::string key = std::to_string(static_cast<uint32_t>(camera.key()));
    // A member without an element is left as the camera has it, not cleared.
    if (const XMLDocument::NodePtr photo = element.child("photo"))
        camera.setPhoto(readPhoto(*photo, frame));
    if (const XMLDocument::NodePtr mask = element.child("mask"))
        camera.setMask(readMember<Mask>(*mask, frame, "masks/mask" + key));
    if (const XMLDocument::NodePtr thumbnail = element.child("thumbnail"))
        camera.setThumbnail(readMember<Thumbnail>(*thumbnail, frame, "thumbnails/thumb" + key));
}

// Writes a modified member that has bytes to write and a place to write them.
template <class Item>
bool saveMember(Item* item) {
    // Having nothing to write counts as success, so false is left to mean that a save was tried
    // and failed.
    if (!item || !item->modified || item->path.empty() || !item->loaded.load())
        return true;
    return item->save();
}

}  // namespace

// ---- Data-file places ----

std::string frameDataPath(const Frame& frame, const std::string& name) {
    // For the frame file "project/chunk0/frame0/frame.xml", the name "masks/mask3.png" gives the
    // full path of "project/chunk0/frame0/masks/mask3.png".
    return utf8::fullPath(utf8::absolutePath(name, frame.path(), 0));
}

std::string storedFramePath(const Frame& frame, const std::string& path) {
    // The reverse of frameDataPath. A photo beside the project folder comes out as
    // "../../../photos/a b.jpg" when the frame lies two folders down.
    return utf8::relativePath(path, frame.path(), 0);
}

std::string frameProjectFolder(const Frame& frame) {
    const std::shared_ptr<Chunk> chunk = frame.chunk();
    return chunk ? unpackedProjectFolder(*chunk) : std::string();
}

std::string resolveFrameDataPath(const Frame& frame, const std::string& stored,
                                 const std::string& standardName) {
    if (!stored.empty()) {
        const std::string resolved = frameDataPath(frame, stored);
        const std::string folder = frameProjectFolder(frame);
        // An empty result from resolveInsideFolder means the path leads outside. For camera 0,
        // "../../../outside.png" therefore ends up as "masks/mask0". A frame without a project
        // folder has nothing to check against, so it takes the standard name too.
        if (!folder.empty() && !resolveInsideFolder(resolved, folder).empty())
            return resolved;
    }
    return frameDataPath(frame, standardName);
}

bool placeDataObject(const std::string& target, const std::string& current, const std::function<bool()>& load,
                     const std::function<void()>& move) {
    // An object already in place is neither loaded nor marked, which lets a repeated save leave
    // unread files alone.
    if (target == current)
        return true;
    // The read's own line names the file and why it does not read, as an archive save's refusal
    // gives it; the thread's first noted refusal stays what it was.
    const std::string earlier = takeFileRefusal();
    // The refusal noted so far was taken out first, so whatever is noted after this call comes
    // from this read.
    const bool loaded = load();
    const std::string noted = takeFileRefusal();
    noteFileRefusal(earlier.empty() ? noted : earlier);
    if (!loaded) {
        // Left where it was, outside the folder the save writes, the file would not open with
        // the project; one that is gone (a network job's cache removed meanwhile) would leave
        // the item naming nothing: the save fails instead. A file still there in the project
        // is kept as it stands, as its reader left it.
        std::error_code error;
        // An empty path or a file still present inside the folder gives no fault, just false. The
        // error_code form of exists doesn't throw, and a path it can't examine counts as gone.
        if (!current.empty() && (!FileTransaction::confinementFault(current).empty() ||
                                 !std::filesystem::exists(std::filesystem::u8path(current), error)))
            FileTransaction::noteFault(
                noted.empty() ? current + ": it can't be read to be moved into the project" : noted);
        return false;
    }
    // The move must follow the read, because load finds the bytes through the item's current path.
    move();
    return true;
}

// ---- Camera members ----

bool saveFrameCamerasXml(XMLDocument::Node& root, const std::shared_ptr<Frame>& frame) {
    const std::vector<std::shared_ptr<Camera>> cameras = frame->cameras();
    if (cameras.empty())
        return true;
    const XMLDocument::NodePtr element = root.appendChild("cameras");
    for (const std::shared_ptr<Camera>& camera : cameras)
        appendCamera(*element, *frame, *camera);
    return true;
}

bool loadFrameCamerasXml(const XMLDocument::Node& camerasElement, const std::shared_ptr<Frame>& frame) {
    // Without a chunk the frame is refused before any camera is touched.
    if (!frame->chunk())
        return false;
    for (const XMLDocument::NodePtr& child : camerasElement.children) {
        if (child->name != "camera")
            continue;
        // A missing id defaults to -1 and is refused together with a written -1. Text that isn't a
        // number reads as 0, so it is accepted if the frame has a camera 0.
        const int32_t key = XMLDocument::parseInt(child->attribute("camera_id", "-1"));
        const std::shared_ptr<Camera> camera = key == -1 ? nullptr : frame->camera(key);
        if (!camera)
            return false;
        // The former state is put back afterwards instead of plain false, so a caller that had
        // already blocked the signals keeps them blocked.
        const bool blocked = camera->blockSignals(true);
        readCamera(*child, *frame, *camera);
        camera->blockSignals(blocked);
    }
    return true;
}

bool saveFrameCameraFiles(const Frame& frame, ProgressCallback* progress) {
    const std::vector<std::shared_ptr<Camera>> cameras = frame.cameras();
    for (std::size_t i = 0; i < cameras.size(); ++i) {
        if (!saveMember(cameras[i]->getMask().get()) || !saveMember(cameras[i]->getThumbnail().get()))
            return false;
        // With four cameras the reports are 25, 50, 75 and 100. With none the loop doesn't run, so
        // there is neither a report nor a division by zero.
        if (progress)
            progress->progress(100.0 * double(i + 1) / double(cameras.size()));
    }
    return true;
}
