// Relocating photos: the user picks one camera's photo file at its new place; the folder prefix
// that changed between the old and the new path is rewritten in the photo paths of the chosen
// cameras and frames. Only paths change: no photo is loaded or copied, except that the picked
// file is read once for its image size.
#pragma once

#include <memory>
#include <string>

#include <QString>

class Camera;
class Chunk;
class UiServices;

namespace relocate_photos {

// The path with every backslash turned into "/".
std::string slashed(const std::string& path);

// The two paths without their common trailing components; each ends with "/" unless nothing was
// cut. C:/a/b/x.jpg and D:/c/b/x.jpg give C:/a/ and D:/c/; different file names keep both
// paths whole.
struct Prefixes {
    std::string oldPrefix;
    std::string newPrefix;
};
Prefixes changedPrefixes(const std::string& oldPath, const std::string& newPath);

// The file dialog's filters: the old file name (spaces as "?", so that they match any one
// character) first, then the image formats and all files.
QString fileFilter(const std::string& oldPath);

}  // namespace relocate_photos

// One relocation request on a camera of the photos pane, built on the stack of its entry. GUI
// thread only: the document changes through the cameras' locked setters.
class UIRelocatePhotos {
public:
    // Asks and reports through the services given.
    UIRelocatePhotos(UiServices& ui, const std::shared_ptr<Camera>& camera);

    // The entry: the relocation inside the services' runGuarded (an error becomes a warning and
    // false).
    static bool relocatePhotos(UiServices& ui, const std::shared_ptr<Camera>& camera);

    // Asks for the new file ("Select file", folder key "photos") and for the cameras and frames
    // ("RelocatePhotosDialog" over "chunk", the camera's chunk key: "scope" 0 selected cameras, 1 all cameras
    // of the chunk, 2 every camera of the workspace; "frames" the chosen frame positions), then points every
    // chosen camera whose path begins with the old prefix at the new prefix. True when a camera changed.
    // False and silent without chunk, camera, active frame or photo, on a cancel or when no camera
    // matched; "Can't load image" when the picked file is no image and "Image size mismatch" when
    // its size is not the camera's; then nothing changes.
    bool relocate();

private:
    std::shared_ptr<Chunk> chunk_;
    std::shared_ptr<Camera> camera_;
    UiServices& services_;
};
