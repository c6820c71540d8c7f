/*
 * Turns one picked file into a change of folder for many photos. The camera's old path and the
 * picked path are brought to "/" separators and stripped of their common tail; what remains is the
 * pair of prefixes to exchange. The picked file must first prove to be an image of the camera's
 * size, then a dialog gives the scope and frames. Matching cameras are gathered before the first
 * one is changed, so every refusal comes while the document is still untouched.
 */
#include "commands/relocate_photos.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

#include <QVariantList>
#include <QVariantMap>

#include "commands/ui_services.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/photos/photo.h"
#include "document/records/camera.h"
#include "document/workspace.h"
#include "foundation/image.h"
#include "foundation/imageio/image_io.h"
#include "foundation/utf8.h"

namespace relocate_photos {

std::string slashed(const std::string& path) {
    // One character replaces one character, so lengths and positions stay the same. A backslash
    // inside a file name is turned as well, on any platform.
    std::string out = path;
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

namespace {

// The position of the last "/" before the final character; npos when there is none.
std::size_t lastInnerSlash(const std::string& path) {
    // Shorter paths have no inner slash, and size() - 2 would wrap around for them. For
    // "/gone/set/" the search starts at position 8, passes over the final slash and finds the one
    // at 5.
    if (path.size() < 2)
        return std::string::npos;
    return path.rfind('/', path.size() - 2);
}

bool startsWith(const std::string& text, const std::string& prefix) {
    // A text shorter than the prefix compares as different, and an empty prefix matches every
    // text. Case counts.
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The cameras of the scope in order: the selected ones (0) or all (1) of the chosen frames, or
// every camera of every frame of every chunk of the workspace (2).
std::vector<std::shared_ptr<Camera>> scopeCameras(UiServices& ui, const std::shared_ptr<Chunk>& chunk,
                                                  int scope, const std::set<std::size_t>& positions) {
    std::vector<std::shared_ptr<Camera>> cameras;
    const auto add = [&cameras](const std::vector<std::shared_ptr<Camera>>& list) {
        cameras.insert(cameras.end(), list.begin(), list.end());
    };
    // The workspace scope ignores the chunk, the selection and the chosen frames. Without a
    // workspace the list stays empty, which the caller treats as nothing to relocate.
    if (scope == 2) {
        const std::shared_ptr<Workspace> workspace = ui.workspace();
        if (!workspace)
            return cameras;
        for (const std::shared_ptr<Chunk>& each : workspace->chunks())
            for (const std::shared_ptr<Frame>& frame : each->frames())
                add(frame->cameras());
        return cameras;
    }
    // The selection is one set of camera keys for the chunk; each chosen frame looks up its own
    // cameras by it.
    const std::set<std::int32_t> selection = chunk->selectedCameraKeys();
    for (const std::shared_ptr<Frame>& frame : chunk->framesByKeys(chunk->frameKeysFromIndices(positions)))
        add(scope == 0 ? frame->camerasByKeys(selection) : frame->cameras());
    return cameras;
}

}  // namespace

// Cuts one trailing component per pass while both paths agree on it. /old/set/x.jpg and
// /home/u/new/set/x.jpg lose "x.jpg", then "set/", and stop at /old/ and /home/u/new/ because
// "/old/" and "/new/" differ.
Prefixes changedPrefixes(const std::string& oldPath, const std::string& newPath) {
    Prefixes prefixes{oldPath, newPath};
    while (!prefixes.oldPrefix.empty() && !prefixes.newPrefix.empty()) {
        const std::size_t oldSlash = lastInnerSlash(prefixes.oldPrefix);
        const std::size_t newSlash = lastInnerSlash(prefixes.newPrefix);
        if (oldSlash == std::string::npos || newSlash == std::string::npos)
            break;
        // The comparison includes the slash in front of the component, so "/ab/" and "/b/" differ
        // although both end in "b/".
        if (prefixes.oldPrefix.compare(oldSlash, std::string::npos, prefixes.newPrefix, newSlash) != 0)
            break;
        // The slash stays, so a prefix such as "/gone/set/" cannot match a path in
        // "/gone/settings/". The cut always removes at least one character, which ends the loop.
        prefixes.oldPrefix.resize(oldSlash + 1);
        prefixes.newPrefix.resize(newSlash + 1);
    }
    return prefixes;
}

QString fileFilter(const std::string& oldPath) {
    // Only "/" is looked for, so the path must already have gone through slashed(). A path without
    // a slash is taken whole as the name.
    const std::size_t slash = oldPath.rfind('/');
    std::string name = slash == std::string::npos ? oldPath : oldPath.substr(slash + 1);
    // A space separates patterns in a Qt filter; "my tree.jpg" left as it is would be read as two
    // patterns.
    std::replace(name.begin(), name.end(), ' ', '?');
    return QString::fromStdString(name) +
           ";;All Formats (*.jpg *.jpeg *.tif *.tiff *.png *.bmp *.exr *.pgm *.ppm *.mpo)"
           ";;All Files (*.*)"
           ";;JPEG (*.jpg *.jpeg)"
           ";;TIFF (*.tif *.tiff)"
           ";;PNG (*.png)"
           ";;BMP (*.bmp)"
           ";;OpenEXR (*.exr)"
           ";;Portable Bit Map (*.pgm *.ppm)"
           ";;Multi-Picture Object (*.mpo)";
}

}  // namespace relocate_photos

// A null camera leaves the chunk null too, which relocate() turns into a silent false.
UIRelocatePhotos::UIRelocatePhotos(UiServices& ui, const std::shared_ptr<Camera>& camera)
    : chunk_(camera ? camera->chunk() : nullptr), camera_(camera), services_(ui) {}

bool UIRelocatePhotos::relocatePhotos(UiServices& ui, const std::shared_ptr<Camera>& camera) {
    UIRelocatePhotos operation(ui, camera);
    // The lambda refers to the operation on this stack frame. That holds because the result is
    // returned from here, so the run is over before the operation is destroyed.
    return ui.runGuarded([&operation] { return operation.relocate(); });
}

bool UIRelocatePhotos::relocate() {
    using namespace relocate_photos;
    if (!chunk_ || chunk_->cameraCount() == 0 || !chunk_->frame() || !camera_)
        return false;
    const std::shared_ptr<Photo> photo = camera_->photo();
    if (!photo)
        return false;
    UiServices& ui = services_;
    const std::string oldPath = slashed(photo->path());
    const QString chosen = ui.chooseOpenFile("Select file", "photos", fileFilter(oldPath), nullptr);
    if (chosen.isEmpty())
        return false;
    const std::string newPath = slashed(chosen.toStdString());

    // Format 0: recognised from the content, whatever the extension says.
    ImageInfo info;
    utf8::ifstream stream(newPath.c_str(), std::ios::binary);
    if (!stream || !readImageInfo(stream, 0, photo->layer(), info)) {
        ui.showWarning(ui_services::errorsText("Can't load image"));
        return false;
    }
    const std::shared_ptr<CameraBase>& base = camera_->base();
    // Only the picked file is measured. The other cameras get their new paths without their files
    // being opened.
    if (std::int64_t(info.width) != base->width() || std::int64_t(info.height) != base->height()) {
        ui.showWarning(ui_services::errorsText("Image size mismatch"));
        return false;
    }

    const Prefixes prefixes = changedPrefixes(oldPath, newPath);
    const bool hasSelection = !chunk_->selectedCameraKeys().empty();
    QVariantList allPositions;
    for (std::size_t i = 0; i < chunk_->frameCount(); ++i)
        allPositions.push_back(qulonglong(i));
    // The stand-in of the dialog keeps "All frames" and the scope the dialog preselects.
    QVariantMap values{{"chunk", chunk_->key()},
                       {"has_selection", hasSelection},
                       {"show_frames", chunk_->frameCount() > 1},
                       {"current_frame", qulonglong(chunk_->activeFrame())},
                       {"scope", hasSelection ? 0 : 1},
                       {"frames", allPositions}};
    // The dialog writes its answer into the same map, so scope and frames are read back from it
    // below.
    if (!ui.execDialog("RelocatePhotosDialog", values))
        return false;
    const int scope = values.value("scope").toInt();
    std::set<std::size_t> positions;
    for (const QVariant& position : values.value("frames").toList())
        positions.insert(position.toULongLong());

    std::vector<std::shared_ptr<Camera>> targets;
    for (const std::shared_ptr<Camera>& camera : scopeCameras(ui, chunk_, scope, positions)) {
        const std::shared_ptr<Photo> current = camera->photo();
        // Cameras without a photo are passed over. Paths are compared with "/" separators, so one
        // stored with backslashes matches as well.
        if (current && startsWith(slashed(current->path()), prefixes.oldPrefix))
            targets.push_back(camera);
    }
    if (targets.empty())
        return false;
    for (const std::shared_ptr<Camera>& camera : targets) {
        // The change is made on a clone that then replaces the camera's photo, so the Photo object
        // in use until now is never altered.
        const std::shared_ptr<Photo> moved = camera->photo()->clone();
        const std::string path = slashed(moved->path());
        if (startsWith(path, prefixes.oldPrefix)) {
            // With "/gone/" changed to "/new/", "/gone/set/b.jpg" loses its first 6 characters and
            // becomes "/new/set/b.jpg". The rest comes from the slashed path, so the stored path
            // ends up without backslashes. The test above keeps substr from starting past the end.
            moved->setPath(prefixes.newPrefix + path.substr(prefixes.oldPrefix.size()));
            camera->setPhoto(moved);
        }
    }
    return true;
}
