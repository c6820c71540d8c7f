// Adding photos to the document: photo files picked, dropped or found under a folder, and new
// frames of a chunk's cameras. A request collects candidate files into folders, reads their file
// facts and image descriptions on the progress worker (dropping what is not a readable image),
// offers every layout the files allow (chunks, cameras, frames) in the layout chooser, and
// applies the chosen one to the document on the GUI thread.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QString>

#include "tasks/task_add_photos.h"

class CameraGroup;
class Chunk;
class ProgressCallback;
class UiServices;

// A candidate file: path, file facts and one description per frame or layer (filled by the load
// step). Its layer count is the number of frames.
using PhotoFile = PhotoSource;
// The candidates of one scanned folder (absolute path and own name), or of picked or dropped
// files (both texts empty); `label` holds the folder's name.
using PhotoFolder = PhotoGroup;
// One camera of a layout: its label and its photo in each frame (photos[k] in frame k).
using CameraLayout = CameraSpec;

// The cameras of one chunk of a layout; an empty label stands for the request's target chunk.
struct ChunkLayout {
    std::string label;
    std::vector<CameraLayout> cameras;
};

// One way of turning the request's files into chunks, cameras and frames.
struct PhotoLayout {
    QString title;  // translated
    std::vector<ChunkLayout> chunks;
};

namespace add_photos {

// The filter of both photo file dialogs, untranslated.
QString photoFilter();

// The candidate folders below dir (dir included) that directly hold files, sorted by path in
// natural order. Dot-entries are skipped; a folder reached twice (a symbolic link to a parent or
// sibling) is scanned once, by its canonical path. Every non-folder entry is a candidate.
std::vector<PhotoFolder> scanFolder(const std::string& dir);

// The camera label of a file's layer: the file name (after the last slash or backslash),
// followed by " [layer + 1]" for layers above 0.
std::string cameraLabel(const std::string& path, int layer);

// Every layout the loaded folders allow, in the order the chooser offers them; at least one for
// folders with a file.
std::vector<PhotoLayout> photoLayouts(const std::vector<PhotoFolder>& folders);
// The single layout of adding frames to a chunk of cameraCount cameras (camera n of the layout
// stands for the chunk's camera n); none when no file or folder has enough photos.
std::optional<PhotoLayout> frameLayout(const std::vector<PhotoFolder>& folders, std::size_t cameraCount);

// The chooser's summary of a layout ("add 3 chunks, 12 - 20 cameras") and its icon resource.
QString layoutSummary(const PhotoLayout& layout, bool hasTargetChunk);
QString layoutIcon(const PhotoLayout& layout);

}  // namespace add_photos

// One add-photos request, built on the stack of its entry and gone when the entry returns. The
// entries run their member inside the given services' runGuarded and return its result (false
// when nothing was added, the user cancelled or an error was shown); the request asks and
// reports through those services.
class UIAddPhotos {
public:
    UIAddPhotos(UiServices& ui, std::shared_ptr<Chunk>& chunk, std::shared_ptr<CameraGroup> group = nullptr,
                std::vector<std::string> files = {});

    // Photos picked in the file dialog ("Add Photos"); new cameras join group (may be empty).
    static bool addPhotos(UiServices& ui, std::shared_ptr<Chunk>& chunk,
                          const std::shared_ptr<CameraGroup>& group);
    // Every folder below a picked folder ("Add Folder").
    static bool addFolder(UiServices& ui, std::shared_ptr<Chunk>& chunk);
    // Local files dropped on a pane.
    static bool addFiles(UiServices& ui, std::shared_ptr<Chunk>& chunk,
                         const std::vector<std::string>& files);
    // Photos picked ("Add Frames") as new frames of the chunk's cameras.
    static bool addFrames(UiServices& ui, std::shared_ptr<Chunk>& chunk);

    bool selectPhotos();
    bool selectFolder();
    bool useFiles();
    bool selectFrames();

    // The load step (worker thread): sorts each folder's files by path, reads their facts and
    // frame descriptions and drops unreadable files and emptied folders; progress i * 100 / total
    // before file i, under "Loading photos...". True when a file remains.
    bool loadImages(ProgressCallback* progress);
    // Load under the progress dialog ("Can't load photos" when nothing remains), then choose and
    // apply a layout / the frame layout. True when something was added.
    bool addToChunks();
    bool addToFrames();

    // The document changes of a chosen layout, on the GUI thread; signals of the workspace, the
    // chunks and new cameras are held back and restored also when an error leaves, and one
    // workspace notification (one chunk notification for frames) is sent at the end.
    void applyPhotoLayout(const PhotoLayout& layout);
    void applyFrameLayout(const PhotoLayout& layout);

    std::vector<PhotoFolder> folders;
    // The files the load left out, and those added with a caveat (the same image as another,
    // already in the chunk), each with its reason: told to the user in one box at the end.
    std::vector<PhotoRefusal> refusals;
    // That box: nothing when every file went in as it was; otherwise a warning whose first line
    // names the first file and its reason, every file with its path in the details. A scanned
    // folder's files that are not named as photos are left out of it.
    void reportRefusals();

    UiServices& services() const { return services_; }

private:
    std::vector<std::string> files_;
    std::shared_ptr<CameraGroup> group_;
    std::shared_ptr<Chunk>& chunk_;
    bool scannedFolder_ = false;
    UiServices& services_;
};
