// The add photos task: image files become cameras of a chunk, one photo per image frame or per
// chunk frame, on sensors chosen by the photos' metadata, with reference locations from their GPS
// tags.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "document/photos/file_utils.h"
#include "foundation/image.h"
#include "tasks/task.h"

class CameraBase;
class CameraGroup;
class Sensor;
class SensorMatcher;

// One image file: its facts and the description of each of its image frames (filled when the
// file is checked).
struct PhotoSource {
    std::string path;
    FileInfo file_info;
    std::vector<ImageInfo> frames;
};

// Files added together; the two texts are carried for callers and not read here.
struct PhotoGroup {
    std::string label;
    std::string path;
    std::vector<PhotoSource> sources;
};

// One image frame of a file (layer = its index in the file). An empty path stands for no photo.
struct PhotoSpec {
    std::string path;
    std::int32_t layer = 0;
    FileInfo file_info;
    ImageInfo image_info;
};

// A camera to create: photos[j] is its photo in chunk frame j.
struct CameraSpec {
    std::string label;
    std::vector<PhotoSpec> photos;
};

// The file name of path (the text after its last "/"), followed by " [index + 1]" for index > 0:
// "IMG_0001.MPO", "IMG_0001.MPO [2]".
std::string photoLabel(const std::string& path, int index);

// Frame level, type 0, name "AddPhotos"; no named parameters, so a task made by name adds
// nothing. Made empty, given its files and applied once, to a frame that names the chunk; the
// photos go into the chunk's frames by index from frame 0.
// A file of a request that was left out, or added with a caveat, and why: what the user is told.
struct PhotoRefusal {
    std::string path;
    std::string reason;
    bool added = false;  // added all the same (a duplicate), reported so the user can remove it
};

class TaskAddPhotos : public AbstractTask {
public:
    // How image frames become cameras and chunk frames.
    enum Layout : std::int32_t {
        FramesAsCameras = 0,  // every image frame a camera, all in chunk frame 0
        FilesAsCameras = 1,   // every file a camera, its frame k in chunk frame k
        FilesAsFrames = 2,    // file i fills chunk frame i, its image frame k going to camera k
    };

    std::vector<std::string> filenames;  // UTF-8 paths, in the order given
    std::int32_t group_key = -1;         // camera group of the new cameras; -1 or unknown: none
    std::int32_t layout = FramesAsCameras;
    std::vector<PhotoGroup> groups;  // the checked files, kept after a run
    std::vector<PhotoRefusal> refusals;  // the files the last run left out or added with a caveat
    // Whether duplicates are also looked for by decoded pixels (pixelDuplicatePhotos); off only to
    // measure what the check costs.
    bool pixel_check = true;

    int type() const override { return 0; }
    std::string name() const override { return "AddPhotos"; }
    int level() const override { return FrameLevel; }
    bool isApplicableToFrame(const std::shared_ptr<Frame>& frame) const override;

    // Adds a group of the files, checks them (loadPhotoSources), builds the camera specs of the
    // layout and creates the cameras in the frame's chunk, which emits one CamerasChanged at the
    // end (every other signal of the chunk and the new cameras is held back meanwhile). The
    // cameras end in label order. When a new camera's photo has GPS tags, the chunk takes the
    // system "EPSG::4326" unless it held reference data before (then the GPS values are not
    // used), each such camera gets its GPS location as reference, and the chunk transform is
    // recomputed. False, with the chunk unchanged, without files, without a readable file
    // (printing "Can't load photos"), for a layout other than 0 to 2, or without a chunk.
    // A path given twice (in any spelling of the same file) is added once, printing "skipping
    // <path>: given twice". Files with the same bytes as another are added, each reported as
    // "duplicate photo: <path> is the same image as <first path>", and so are files of other
    // bytes whose decoded pixels equal an earlier one's (after those of the same bytes).
    // A photo whose metadata can't be read leaves its camera without a photo in that frame.
    // Cancel (aborted from progress) arrives while files are checked, before any change.
    bool applyToFrame(const std::shared_ptr<Frame>& frame, ProgressCallback* progress) override;

    // Sorts each group's sources in natural path order and checks them one after another:
    // folders, missing, unopenable and unreadable files are dropped, each with the line
    // "skipping <path>: " and "a folder", "can't read", "not an image" (no image format
    // recognised in its first bytes), "damaged: the image data is cut short" (a JPEG or PNG
    // without its end marker after the start of its image data) or "damaged image (<the
    // decoder's words>)" (a header the decoder refuses), each also kept in refusals. A file whose
    // headers read with words from the decoder (corrupt data it skipped) is kept, printing
    // "<path>: damaged image (<its words>)", and is kept in refusals as added; a file whose second image
    // frame differs in size from its first (a preview page) keeps its first frame only. Groups
    // left without sources are dropped. Progress 100 done / total before each file, with the
    // stage "Loading photos...". True when a group remains.
    bool loadPhotoSources(ProgressCallback* progress);

    // The camera specs of groups for the layout; empty for an unknown layout. In layout 2 each
    // group contributes its files with the group's largest frame count n, the first of them all
    // making the cameras; a later file's frames past the cameras are dropped, and cameras past a
    // later file's frames get no photo in its chunk frame.
    std::vector<CameraSpec> cameraSpecs() const;

private:
    void createCameras(const std::shared_ptr<Chunk>& chunk, const std::vector<CameraSpec>& specs);
    std::shared_ptr<CameraBase> createCamera(const std::shared_ptr<Chunk>& chunk, const CameraSpec& spec,
                                             const std::shared_ptr<CameraGroup>& cameraGroup,
                                             SensorMatcher& sensors);
    // Sets the GPS reference of the new cameras and recomputes the chunk transform.
    void applyGpsReference(const std::shared_ptr<Chunk>& chunk,
                           const std::vector<std::shared_ptr<CameraBase>>& added, bool hadReference);
};

// The files of the groups that hold the same bytes as an earlier one of the same size, each as
// (its path, the earlier path), in ascending size and then group order. Reads only files whose
// size another file shares.
std::vector<std::pair<std::string, std::string>> duplicatePhotos(const std::vector<PhotoGroup>& groups);

// The photos of the groups whose decoded first image frame equals an earlier one's in size, channels,
// sample type and every sample, each as (its path, the earliest such path), in group order; paths
// in skip take no part. Only photos that share a layout are decoded, first their top rows, then in
// full those whose top rows agree, each once and on all threads (the same result at any count).
// Tiled files and files that can't be decoded are compared with none.
std::vector<std::pair<std::string, std::string>> pixelDuplicatePhotos(const std::vector<PhotoGroup>& groups,
                                                                      const std::set<std::string>& skip);

// The sensor of photos described by info: the metadata of the description alone (image size and
// Exif) looked up in, or added to, the sensors.
std::shared_ptr<Sensor> sensorForImageInfo(SensorMatcher& sensors, const ImageInfo& info);
