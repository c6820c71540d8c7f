/*
 * Turns candidate photo files into cameras, frames and chunks of the open document. The static
 * entries build a UIAddPhotos request that fills `folders`, loads the file descriptions under a
 * progress dialog, derives the possible layouts from them and applies one. The layout functions in
 * add_photos only compute descriptions, while the apply functions change the document. `folders`
 * and `refusals` carry the state between the steps, so loading has to come before any layout is
 * built: the layouts index into each file's loaded frames. Object notifications are held back
 * while a layout is applied, and one is sent afterwards.
 */
#include "commands/add_photos.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <iterator>
#include <map>
#include <set>
#include <stdexcept>
#include <system_error>
#include <utility>

#include <QCoreApplication>
#include <QStringList>
#include <QVariantMap>

#include "commands/ui_services.h"
#include "crs/coordinate_system.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/photos/file_utils.h"
#include "document/photos/metadata.h"
#include "document/photos/photo.h"
#include "document/photos/sensor_matcher.h"
#include "document/records/camera.h"
#include "document/records/marker.h"
#include "document/records/sensor.h"
#include "document/workspace.h"
#include "processing/align/chunk_transform_update.h"

namespace fs = std::filesystem;

namespace add_photos_apply {

// Holds back an object's change notifications for a scope and restores the previous flag, also
// when an error leaves the scope.
template <class T>
class SignalHold {
public:
    // blockSignals returns the flag it replaces, so holds can nest: an inner hold on an already
    // blocked object puts back "blocked", and signals flow again only when the outermost hold
    // ends.
    explicit SignalHold(T& object) : object_(object), previous_(object.blockSignals(true)) {}
    ~SignalHold() { object_.blockSignals(previous_); }
    // A copy would restore the flag a second time, possibly while the first hold is still meant to
    // be active.
    SignalHold(const SignalHold&) = delete;
    SignalHold& operator=(const SignalHold&) = delete;

private:
    // Held by reference, so the object must outlive the hold; callers declare the owning pointer
    // before the hold, which makes the hold end first.
    T& object_;
    const bool previous_;
};

const char* const kGpsKeys[] = {"Exif/GPSLongitude", "Exif/GPSLatitude", "Exif/GPSAltitude"};

// One camera or marker with a location is enough to call the chunk referenced. The answer must be
// taken before new cameras get their own references, or those would count as well.
bool holdsReferenceLocation(const Chunk& chunk) {
    for (const auto& camera : chunk.cameras())
        if (camera->reference.locationSet)
            return true;
    for (const auto& marker : chunk.markers())
        if (marker->reference.locationSet)
            return true;
    return false;
}

// A photo described by the stored facts, so the file is not read again; empty when the
// description cannot be completed.
std::shared_ptr<Photo> loadedPhoto(const PhotoSpec& source) {
    auto photo = std::make_shared<Photo>();
    if (!photo->loadMeta(source.path, source.layer, source.image_info, source.file_info))
        return nullptr;
    return photo;
}

// Reference locations from the GPS tags of the new cameras' photos in the chunk's first frame;
// an unreferenced chunk switches to WGS 84 first. The chunk transform follows the references.
void applyGpsReference(const std::shared_ptr<Chunk>& chunk,
                       const std::vector<std::shared_ptr<CameraBase>>& added, bool hadReference) {
    // Only frame 0 supplies GPS data, because a reference belongs to the camera shared by all
    // frames and not to a single photo.
    const std::shared_ptr<Frame> first = chunk->frameAt(0);
    for (const auto& camera : added) {
        const std::shared_ptr<Camera> perFrame = first ? first->matchingCamera(camera) : nullptr;
        const std::shared_ptr<Photo> photo = perFrame ? perFrame->photo() : nullptr;
        const std::shared_ptr<MetaData> meta = photo ? photo->meta() : nullptr;
        // One of the three tags is enough to go on; a photo with none of them leaves its camera's
        // reference untouched.
        if (!meta || std::none_of(std::begin(kGpsKeys), std::end(kGpsKeys),
                                  [&meta](const char* key) { return meta->contains(key); }))
            continue;
        const CoordinateSystem wgs84 = CoordinateSystem::fromString("EPSG::4326");
        // The system is switched only when the chunk had no reference locations before this
        // request. Otherwise the existing coordinates would suddenly be read in a system they were
        // not given in.
        if (!(chunk->crs() == wgs84) && !hadReference)
            chunk->setCrs(wgs84);
        // GPS tags are longitude and latitude, so they are stored only in a WGS 84 chunk. A chunk
        // that was already referenced in another system keeps it, and its new cameras get no
        // reference here.
        if (chunk->crs() == wgs84)
            camera->reference = gpsReferenceFromExif(*meta);
    }
    // Runs once after the loop, so the transform sees all new references together.
    updateTransform(chunk);
}

// Adds one camera and gives it photos[k] in frame k. `layout.photos` must not be empty, since its
// first entry picks the sensor; applyPhotoLayout skips cameras without photos for that reason.
std::shared_ptr<CameraBase> addLayoutCamera(const std::shared_ptr<Chunk>& chunk, const CameraLayout& layout,
                                            const std::shared_ptr<CameraGroup>& group,
                                            SensorMatcher& sensors) {
    // Frames are added but never removed. A layout camera with 3 photos grows a one-frame chunk to
    // 3 frames, while in a chunk of 5 frames it leaves frames 3 and 4 without a photo.
    while (chunk->frameCount() < layout.photos.size())
        chunk->addFrame();
    const std::shared_ptr<CameraBase> camera = chunk->addCamera();
    // Keys read from a project file may leave the chunk's next key taken.
    if (!camera)
        throw std::runtime_error("no free camera key");
    SignalHold<CameraBase> hold(*camera);
    camera->setLabel(layout.label);
    camera->setGroup(group);
    for (std::size_t k = 0; k < layout.photos.size(); ++k) {
        const std::shared_ptr<Photo> photo = loadedPhoto(layout.photos[k]);
        const std::shared_ptr<Frame> frame = photo ? chunk->frameAt(k) : nullptr;
        const std::shared_ptr<Camera> perFrame = frame ? frame->matchingCamera(camera) : nullptr;
        // A photo that can't be described leaves its frame empty for this camera, and the photos
        // after it still go to their own frames, as k advances either way.
        if (!perFrame)
            continue;
        perFrame->setPhoto(photo);
        // Orientation is shared by all frames of the camera. The first photo with a nonzero value
        // sets it, and later photos don't override it.
        if (camera->orientation() == 0)
            camera->setOrientation(photo->orientation());
    }
    // The sensor is chosen from the first photo's description, even if that photo could not be
    // loaded above.
    camera->setSensor(sensorForImageInfo(sensors, layout.photos.front().image_info));
    return camera;
}

}  // namespace add_photos_apply

namespace add_photos {

namespace {

// The context and the source text together are the lookup key of a translation, so changing either
// loses the translated text. With n at -1 no plural form is chosen; a count of 0 or more replaces
// %n.
QString photosText(const char* source, int n = -1) {
    return QCoreApplication::translate("AddPhotosDialog", source, nullptr, n);
}

QString framesText(const char* source) {
    return QCoreApplication::translate("AddFramesDialog", source);
}

// `layer` must be below file.frames.size(), as the index is not checked. The load step fills
// `frames`, so this can't be used on files that were merely collected.
PhotoSpec layerSource(const PhotoFile& file, std::size_t layer) {
    PhotoSpec source;
    source.path = file.path;
    source.layer = static_cast<std::int32_t>(layer);
    source.file_info = file.file_info;
    source.image_info = file.frames[layer];
    return source;
}

// One file with two or more layers switches the whole request to the multilayer layouts.
// Single-layer files beside it still take part there, as files with one layer.
bool hasMultilayerFile(const std::vector<PhotoFolder>& folders) {
    for (const PhotoFolder& folder : folders)
        for (const PhotoFile& file : folder.sources)
            if (file.frames.size() >= 2)
                return true;
    return false;
}

// One camera per file with its layer 0.
std::vector<CameraLayout> camerasOfFiles(const PhotoFolder& folder) {
    std::vector<CameraLayout> cameras;
    for (const PhotoFile& file : folder.sources)
        cameras.push_back({cameraLabel(file.path, 0), {layerSource(file, 0)}});
    return cameras;
}

// Reads folders.front(), so there must be at least one folder; photoLayouts checks that. The order
// of the pushes is the order of rows in the chooser.
std::vector<PhotoLayout> multilayerLayouts(const std::vector<PhotoFolder>& folders) {
    std::vector<PhotoLayout> layouts;
    const bool several = folders.size() > 1;
    // With a single folder, each file may also become its own chunk with one camera per layer. A
    // three-layer a.tif gives the chunk "a.tif" with the cameras "a.tif", "a.tif [2]" and "a.tif
    // [3]".
    if (!several) {
        PhotoLayout perFile{photosText("Create chunk from each multilayer file"), {}};
        for (const PhotoFile& file : folders.front().sources) {
            ChunkLayout chunk{cameraLabel(file.path, 0), {}};
            for (std::size_t n = 0; n < file.frames.size(); ++n)
                chunk.cameras.push_back(
                    {cameraLabel(file.path, static_cast<int>(n)), {layerSource(file, n)}});
            perFile.chunks.push_back(std::move(chunk));
        }
        layouts.push_back(std::move(perFile));
    }
    PhotoLayout filesAsCameras{
        several ? photosText("Create multiframe chunk from each folder with files as cameras")
                : photosText("Create multiframe cameras from files as cameras"),
        {}};
    PhotoLayout filesAsFrames{
        several ? photosText("Create multiframe chunk from each folder with files as frames")
                : photosText("Create multiframe cameras from files as frames"),
        {}};
    for (const PhotoFolder& folder : folders) {
        ChunkLayout asCameras{folder.label, {}};
        for (const PhotoFile& file : folder.sources) {
            CameraLayout camera{cameraLabel(file.path, 0), {}};
            // Layer n becomes the camera's photo in frame n. Files may differ in layer count: with
            // 3 and 2 layers the chunk gets 3 frames, and the second camera has no photo in the
            // last one.
            for (std::size_t n = 0; n < file.frames.size(); ++n)
                camera.photos.push_back(layerSource(file, n));
            asCameras.cameras.push_back(std::move(camera));
        }
        filesAsCameras.chunks.push_back(std::move(asCameras));

        // Only the files with the folder's largest layer count take part, one frame each.
        std::size_t m = 0;
        // With files of 3, 3 and 2 layers m is 3: the result is three cameras with two frames
        // each, and the two-layer file is left out because it could not fill every camera.
        for (const PhotoFile& file : folder.sources)
            m = std::max(m, file.frames.size());
        ChunkLayout asFrames{folder.label, {}};
        for (const PhotoFile& file : folder.sources) {
            if (file.frames.size() != m)
                continue;
            // The first file that takes part creates the m cameras and names them. Later files
            // only add a photo to each, so their own names appear in no label.
            if (asFrames.cameras.empty())
                for (std::size_t n = 0; n < m; ++n)
                    asFrames.cameras.push_back({cameraLabel(file.path, static_cast<int>(n)), {}});
            for (std::size_t n = 0; n < m; ++n)
                asFrames.cameras[n].photos.push_back(layerSource(file, n));
        }
        filesAsFrames.chunks.push_back(std::move(asFrames));
    }
    layouts.push_back(std::move(filesAsCameras));
    layouts.push_back(std::move(filesAsFrames));
    return layouts;
}

// Uses layer 0 of each file, which is the only one here because photoLayouts sends any multilayer
// file to multilayerLayouts. Needs at least one folder.
std::vector<PhotoLayout> singleLayerLayouts(const std::vector<PhotoFolder>& folders) {
    std::vector<PhotoLayout> layouts;
    const bool several = folders.size() > 1;
    // The label stays empty on purpose: applyPhotoLayout then adds these cameras to the request's
    // chunk when there is one.
    ChunkLayout all;
    for (const PhotoFolder& folder : folders) {
        std::vector<CameraLayout> cameras = camerasOfFiles(folder);
        std::move(cameras.begin(), cameras.end(), std::back_inserter(all.cameras));
    }
    layouts.push_back({photosText("Create camera from each file"), {std::move(all)}});
    if (several) {
        PhotoLayout perFolder{photosText("Create chunk from each folder"), {}};
        for (const PhotoFolder& folder : folders)
            perFolder.chunks.push_back({folder.label, camerasOfFiles(folder)});
        layouts.push_back(std::move(perFolder));
    }
    // Picked or dropped files come as one folder without a name, which could not label a camera.
    // With folders A and B of three files each, this layout gives cameras A and B with three
    // frames.
    if (!folders.front().label.empty()) {
        ChunkLayout chunk;
        for (const PhotoFolder& folder : folders) {
            CameraLayout camera{folder.label, {}};
            for (const PhotoFile& file : folder.sources)
                camera.photos.push_back(layerSource(file, 0));
            chunk.cameras.push_back(std::move(camera));
        }
        layouts.push_back(
            {photosText("Create multiframe cameras from folders as cameras"), {std::move(chunk)}});
    }
    if (several) {
        // Only the folders with the largest file count take part, one frame each.
        std::size_t m = 0;
        // With folders of 5, 5 and 4 files m is 5: the layout has five cameras with two frames,
        // and the third folder is left out.
        for (const PhotoFolder& folder : folders)
            m = std::max(m, folder.sources.size());
        ChunkLayout chunk;
        for (const PhotoFolder& folder : folders) {
            if (folder.sources.size() != m)
                continue;
            if (chunk.cameras.empty())
                for (const PhotoFile& file : folder.sources)
                    chunk.cameras.push_back({cameraLabel(file.path, 0), {}});
            // Files are matched across folders by position, not by name, so the sorted order of
            // each folder decides which photos share a camera.
            for (std::size_t n = 0; n < m; ++n)
                chunk.cameras[n].photos.push_back(layerSource(folder.sources[n], 0));
        }
        layouts.push_back(
            {photosText("Create multiframe cameras from folders as frames"), {std::move(chunk)}});
    }
    return layouts;
}

bool isMultiframe(const PhotoLayout& layout) {
    for (const ChunkLayout& chunk : layout.chunks)
        for (const CameraLayout& camera : chunk.cameras)
            if (camera.photos.size() >= 2)
                return true;
    return false;
}

// Directory entries in name order, without dot-entries.
std::vector<fs::directory_entry> visibleEntries(const fs::path& dir) {
    std::vector<fs::directory_entry> entries;
    std::error_code error;
    // An unreadable folder, or an error part way through, ends the listing without throwing; the
    // entries found so far are kept.
    for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().u8string();
        if (!name.empty() && name.front() != '.')
            entries.push_back(*it);
    }
    // A directory is listed in no particular order, so sorting makes the scan repeatable. This
    // compares plain bytes, which puts "img10" before "img2"; the load step applies the natural
    // order to files later.
    std::sort(entries.begin(), entries.end(), [](const fs::directory_entry& a, const fs::directory_entry& b) {
        return a.path().filename().u8string() < b.path().filename().u8string();
    });
    return entries;
}

}  // namespace

QString photoFilter() {
    return QStringLiteral(
        "All Formats (*.jpg *.jpeg *.tif *.tiff *.png *.bmp *.exr *.pgm *.ppm *.mpo *.seq)"
        ";;All Files (*.*)"
        ";;JPEG (*.jpg *.jpeg)"
        ";;TIFF (*.tif *.tiff)"
        ";;PNG (*.png)"
        ";;BMP (*.bmp)"
        ";;OpenEXR (*.exr)"
        ";;Portable Bit Map (*.pgm *.ppm)"
        ";;Multi-Picture Object (*.mpo)"
        ";;Norpix Sequence File (*.seq)");
}

// Walks the tree with an explicit stack instead of recursion. The stack visits folders in no
// useful order, so the result is sorted at the end.
std::vector<PhotoFolder> scanFolder(const std::string& dir) {
    std::vector<PhotoFolder> folders;
    std::set<fs::path> visited;
    std::error_code error;
    // Folder names come from the last component, which a trailing slash would leave empty.
    fs::path top = fs::absolute(fs::u8path(dir), error).lexically_normal();
    // "/data/set/" has an empty last component and becomes "/data/set", giving the label "set". A
    // bare root has no relative path and stays as it is.
    if (!top.has_filename() && top.has_relative_path())
        top = top.parent_path();
    std::vector<fs::path> work{top};
    while (!work.empty()) {
        const fs::path current = work.back();
        // canonical resolves links, so two routes to one folder give the same key and the second
        // is skipped. It also fails for a folder that can't be resolved, which is skipped too.
        work.pop_back();
        // A link back to a folder already listed would make the walk endless.
        const fs::path canonical = fs::canonical(current, error);
        if (error || !visited.insert(canonical).second)
            continue;
        PhotoFolder folder;
        for (const fs::directory_entry& entry : visibleEntries(current)) {
            // is_directory follows symbolic links, so a linked folder is walked as well. If the
            // type can't be determined the entry counts as a file, and the load step decides about
            // it.
            if (entry.is_directory(error))
                work.push_back(entry.path());
            else
                folder.sources.push_back({entry.path().u8string(), FileInfo(), {}});
        }
        // A folder holding nothing but subfolders gives no entry of its own; its subfolders are
        // already on the stack.
        if (!folder.sources.empty()) {
            folder.path = current.u8string();
            folder.label = current.filename().u8string();
            folders.push_back(std::move(folder));
        }
    }
    // Natural order puts "set2" before "set10". It fixes the order of chunks, or of frames when
    // folders stand for frames.
    std::sort(folders.begin(), folders.end(), [](const PhotoFolder& a, const PhotoFolder& b) {
        return compareNatural(a.path.c_str(), b.path.c_str()) < 0;
    });
    return folders;
}

std::string cameraLabel(const std::string& path, int layer) {
    std::string normal = path;
    // Backslashes become slashes first, so a Windows path is also cut down to its file name.
    std::replace(normal.begin(), normal.end(), '\\', '/');
    return photoLabel(normal, layer);
}

std::vector<PhotoLayout> photoLayouts(const std::vector<PhotoFolder>& folders) {
    if (folders.empty())
        return {};
    return hasMultilayerFile(folders) ? multilayerLayouts(folders) : singleLayerLayouts(folders);
}

// Unlike photoLayouts, this fits the files to cameras that already exist: a file or folder with
// fewer photos than cameras is skipped, and photos beyond the camera count are ignored. For 4
// cameras, a file with 5 layers gives one frame from layers 0 to 3.
std::optional<PhotoLayout> frameLayout(const std::vector<PhotoFolder>& folders, std::size_t cameraCount) {
    if (cameraCount == 0)
        return std::nullopt;
    ChunkLayout chunk;
    chunk.cameras.resize(cameraCount);
    QString title;
    if (hasMultilayerFile(folders)) {
        title = framesText("Create frame from each multilayer file");
        for (const PhotoFolder& folder : folders)
            for (const PhotoFile& file : folder.sources)
                if (file.frames.size() >= cameraCount)
                    for (std::size_t n = 0; n < cameraCount; ++n)
                        chunk.cameras[n].photos.push_back(layerSource(file, n));
    } else {
        title = folders.size() == 1 ? framesText("Create frame from files")
                                    : framesText("Create frame from each folder");
        for (const PhotoFolder& folder : folders)
            if (folder.sources.size() >= cameraCount)
                for (std::size_t n = 0; n < cameraCount; ++n)
                    chunk.cameras[n].photos.push_back(layerSource(folder.sources[n], 0));
    }
    // Each accepted file or folder adds one photo to every camera, so all cameras have equally
    // many and looking at the first is enough.
    if (chunk.cameras.front().photos.empty())
        return std::nullopt;
    return PhotoLayout{title, {std::move(chunk)}};
}

QString layoutSummary(const PhotoLayout& layout, bool hasTargetChunk) {
    const bool multiframe = isMultiframe(layout);
    // Mirrors the choice in applyPhotoLayout: a single chunk without a label goes into the
    // existing chunk, so the text speaks of added cameras and not of a new chunk. Keep the two
    // conditions in step.
    if (hasTargetChunk && layout.chunks.size() == 1 && layout.chunks.front().label.empty()) {
        const int n = static_cast<int>(layout.chunks.front().cameras.size());
        return multiframe ? photosText("add %n multiframe cameras", n) : photosText("add %n cameras", n);
    }
    // `fewest` has to start from the first chunk's count, as starting at 0 would keep it there.
    // Chunks of 12, 20 and 15 cameras read "12 - 20", and equal counts show one number.
    std::size_t fewest = 0, most = 0;
    for (std::size_t i = 0; i < layout.chunks.size(); ++i) {
        const std::size_t count = layout.chunks[i].cameras.size();
        fewest = i == 0 ? count : std::min(fewest, count);
        most = std::max(most, count);
    }
    const int chunks = static_cast<int>(layout.chunks.size());
    QString summary =
        multiframe ? photosText("add %n multiframe chunks", chunks) : photosText("add %n chunks", chunks);
    summary += QStringLiteral(", ");
    if (fewest != most)
        summary += QString::number(fewest) + QStringLiteral(" - ");
    return summary + photosText("%n cameras", static_cast<int>(most));
}

QString layoutIcon(const PhotoLayout& layout) {
    const bool one = layout.chunks.size() == 1;
    if (isMultiframe(layout))
        return one ? QStringLiteral(":/images/icon32_chunk_multiframe.png")
                   : QStringLiteral(":/images/icon32_chunks_multiframe.png");
    return one ? QStringLiteral(":/images/icon32_chunk.png") : QStringLiteral(":/images/icon32_chunks.png");
}

}  // namespace add_photos

// chunk_ refers to the caller's own pointer, so it is read as it stands at each use and the
// caller's variable must outlive the request. The apply functions copy it first to keep the chunk
// alive while they work.
UIAddPhotos::UIAddPhotos(UiServices& ui, std::shared_ptr<Chunk>& chunk, std::shared_ptr<CameraGroup> group,
                         std::vector<std::string> files)
    : files_(std::move(files)), group_(std::move(group)), chunk_(chunk), services_(ui) {}

bool UIAddPhotos::addPhotos(UiServices& ui, std::shared_ptr<Chunk>& chunk,
                            const std::shared_ptr<CameraGroup>& group) {
    UIAddPhotos request(ui, chunk, group);
    const bool added = ui.runGuarded([&request] { return request.selectPhotos(); });
    // Refusals are told only after a successful add. When nothing could be loaded,
    // loadUnderProgress has already shown its own box, and after a cancel there is nothing to
    // tell.
    if (added)
        request.reportRefusals();
    return added;
}

bool UIAddPhotos::addFolder(UiServices& ui, std::shared_ptr<Chunk>& chunk) {
    UIAddPhotos request(ui, chunk);
    const bool added = ui.runGuarded([&request] { return request.selectFolder(); });
    if (added)
        request.reportRefusals();
    return added;
}

bool UIAddPhotos::addFiles(UiServices& ui, std::shared_ptr<Chunk>& chunk,
                           const std::vector<std::string>& files) {
    UIAddPhotos request(ui, chunk, nullptr, files);
    const bool added = ui.runGuarded([&request] { return request.useFiles(); });
    if (added)
        request.reportRefusals();
    return added;
}

bool UIAddPhotos::addFrames(UiServices& ui, std::shared_ptr<Chunk>& chunk) {
    UIAddPhotos request(ui, chunk);
    const bool added = ui.runGuarded([&request] { return request.selectFrames(); });
    if (added)
        request.reportRefusals();
    return added;
}

namespace {

PhotoFolder unnamedFolder(const QStringList& paths) {
    PhotoFolder folder;
    // toStdString gives UTF-8, which is what fs::u8path expects when these paths are resolved
    // later. File facts and frames stay empty until the load step.
    for (const QString& path : paths)
        folder.sources.push_back({path.toStdString(), FileInfo(), {}});
    return folder;
}

}  // namespace

bool UIAddPhotos::selectPhotos() {
    const QStringList paths = services_.chooseOpenFiles(
        QStringLiteral("Add Photos"), QStringLiteral("photos"), add_photos::photoFilter(), nullptr);
    if (paths.isEmpty())
        return false;
    // All picked files form one folder without a name, so the chosen layout can go into the
    // current chunk.
    folders = {unnamedFolder(paths)};
    return addToChunks();
}

bool UIAddPhotos::selectFolder() {
    const QString dir = services_.chooseDirectory(QStringLiteral("Add Folder"), QStringLiteral("photos"));
    if (dir.isEmpty())
        return false;
    folders = add_photos::scanFolder(dir.toStdString());
    // Tells reportRefusals that the user picked a folder and not these particular files, so
    // non-photos in it need no mention.
    scannedFolder_ = true;
    return addToChunks();
}

bool UIAddPhotos::useFiles() {
    if (files_.empty())
        return false;
    PhotoFolder folder;
    for (const std::string& path : files_)
        folder.sources.push_back({path, FileInfo(), {}});
    folders = {std::move(folder)};
    return addToChunks();
}

bool UIAddPhotos::selectFrames() {
    // Frames are added to cameras that already exist, so without any there is no point in opening
    // the file dialog.
    if (!chunk_ || chunk_->cameras().empty())
        return false;
    const QStringList paths = services_.chooseOpenFiles(
        QStringLiteral("Add Frames"), QStringLiteral("photos"), add_photos::photoFilter(), nullptr);
    if (paths.isEmpty())
        return false;
    folders = {unnamedFolder(paths)};
    return addToFrames();
}

bool UIAddPhotos::loadImages(ProgressCallback* progress) {
    // The add photos task's checks: facts, frame descriptions, preview pages, natural order.
    TaskAddPhotos checks;
    // The folders are lent to the task and taken back afterwards, also when loading fails. The
    // refusals come back too, because the failure box lists them.
    checks.groups = std::move(folders);
    const bool loaded = checks.loadPhotoSources(progress);
    folders = std::move(checks.groups);
    refusals = std::move(checks.refusals);
    // Runs on the files that survived the load. A duplicate stays in `folders` and is only noted,
    // hence the `added` flag of true.
    for (const auto& [copy, original] : duplicatePhotos(folders))
        refusals.push_back({copy, "the same image as " + original, true});
    return loaded;
}

namespace {

// The spelling of a path that two spellings of one file share; the path when it can't be resolved.
std::string fileKey(const std::string& path) {
    std::error_code error;
    // weakly_canonical also accepts a path whose last parts don't exist, so a photo whose file has
    // since been moved still gets a key. "/a/b/../c.jpg" and "/a/c.jpg" give the same one.
    const fs::path resolved = fs::weakly_canonical(fs::u8path(path), error);
    return error ? path : resolved.u8string();
}

}  // namespace

namespace {

// Whether the file's extension is one the photo filter offers.
bool namedAsPhoto(const std::string& path) {
    std::string extension = fs::u8path(path).extension().u8string();
    // "IMG_1.JPG" must match ".jpg". The cast matters because tolower is undefined for negative
    // values, which the bytes of a UTF-8 name can be where char is signed.
    for (char& c : extension)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    // Repeats the extensions offered by photoFilter. A format added there but not here would have
    // its unreadable files dropped from the report of a scanned folder.
    static const std::set<std::string> photos = {".jpg", ".jpeg", ".tif", ".tiff", ".png", ".bmp",
                                                 ".exr", ".pgm", ".ppm", ".mpo", ".seq"};
    return photos.count(extension) != 0;
}

}  // namespace

void UIAddPhotos::reportRefusals() {
    // A scanned folder takes every file; those not named as photos (notes, sidecar files) are
    // left out without a word, while a file named as a photo that is none is told.
    if (scannedFolder_)
        refusals.erase(std::remove_if(refusals.begin(), refusals.end(),
                                      [](const PhotoRefusal& refusal) {
                                          // The reason is compared as text, so it must stay the
                                          // same as the wording the load step uses. Files refused
                                          // for other reasons are reported whatever their
                                          // extension.
                                          return refusal.reason == "not an image" && !namedAsPhoto(refusal.path);
                                      }),
                       refusals.end());
    if (refusals.empty())
        return;
    const auto line = [](const PhotoRefusal& refusal, bool fullPath) {
        const QString path = QString::fromStdString(refusal.path);
        return (fullPath ? path : QString::fromStdString(fs::u8path(refusal.path).filename().u8string())) +
               QStringLiteral(": ") + QString::fromStdString(refusal.reason) +
               (refusal.added ? QStringLiteral(" (added)") : QStringLiteral(" (left out)"));
    };
    QStringList details;
    for (const PhotoRefusal& refusal : refusals)
        details << line(refusal, true);
    // Counted after the filtering above. With 3 refusals the text shows the first and then speaks
    // of 2 more, while the details list all 3.
    const int n = static_cast<int>(refusals.size());
    QString text = line(refusals.front(), true);
    if (n > 1)
        text += QLatin1Char('\n') +
                QCoreApplication::translate("Errors", "and %n more file(s): see the details.", nullptr, n - 1);
    services_.showWarningDetails(text, details.join(QLatin1Char('\n')));
}

namespace {

// Shared by both add paths. A null target skips the check against photos already held, which is
// how addToFrames calls it.
bool loadUnderProgress(UIAddPhotos& request, const std::shared_ptr<Chunk>& target) {
    UiServices& ui = request.services();
    if (ui.runWithProgress([&request](ProgressCallback* progress) { return request.loadImages(progress); })) {
        // A photo the chunk already holds becomes a second camera of the same view: said, so
        // that the user can take it out again.
        if (target) {
            // Maps each held photo's resolved path to its camera's label. emplace keeps the first
            // entry, so if two cameras show the same file, the first one is named.
            std::map<std::string, std::string> held;
            if (const std::shared_ptr<Frame> frame = target->frame())
                for (const auto& camera : frame->cameras())
                    if (const std::shared_ptr<Photo> photo = camera->photo())
                    held.emplace(fileKey(photo->path()), camera->label());
            for (const PhotoFolder& folder : request.folders)
                for (const PhotoSource& source : folder.sources) {
                    // Both sides go through fileKey, so a link or a different spelling of the path
                    // still matches. The file is added all the same and only noted.
                    const auto found = held.find(fileKey(source.path));
                    if (found != held.end())
                        request.refusals.push_back(
                            {source.path, "already in the chunk as camera " + found->second, true});
                }
        }
        return true;
    }
    // Nothing could be read: the box says which files and why, first of all.
    QString text = ui_services::errorsText("Can't load photos");
    QStringList details;
    for (const PhotoRefusal& refusal : request.refusals)
        details << QString::fromStdString(refusal.path) + QStringLiteral(": ") +
                       QString::fromStdString(refusal.reason);
    // The first refusal goes above the general message. Without refusals, the general message
    // stands alone.
    if (!details.isEmpty())
        text = details.front() + QLatin1Char('\n') + text;
    ui.showWarningDetails(text, details.join(QLatin1Char('\n')));
    return false;
}

}  // namespace

bool UIAddPhotos::addToChunks() {
    if (!loadUnderProgress(*this, chunk_))
        return false;
    const std::vector<PhotoLayout> layouts = add_photos::photoLayouts(folders);
    if (layouts.empty())
        return false;
    std::size_t chosen = 0;
    // A single possibility is applied without asking. That is the case for picked single-layer
    // files, whose one unnamed folder allows nothing but one camera per file.
    if (layouts.size() >= 2) {
        QStringList titles, summaries, icons;
        for (const PhotoLayout& layout : layouts) {
            titles << layout.title;
            summaries << add_photos::layoutSummary(layout, chunk_ != nullptr);
            icons << add_photos::layoutIcon(layout);
        }
        QVariantMap values{{QStringLiteral("titles"), titles},
                           {QStringLiteral("summaries"), summaries},
                           {QStringLiteral("icons"), icons},
                           {QStringLiteral("row"), 0}};
        if (!services_.execDialog(QStringLiteral("AddPhotosDialog"), values))
            return false;
        // A missing row reads as -1 and is rejected with any other value outside the list, so the
        // index below is always valid.
        const int row = values.value(QStringLiteral("row"), -1).toInt();
        if (row < 0 || row >= static_cast<int>(layouts.size()))
            return false;
        chosen = static_cast<std::size_t>(row);
    }
    applyPhotoLayout(layouts[chosen]);
    return true;
}

bool UIAddPhotos::addToFrames() {
    if (!loadUnderProgress(*this, nullptr))
        return false;
    const std::shared_ptr<Chunk> target = chunk_;
    if (!target)
        return false;
    // The camera count is taken after loading, from the chunk that will receive the frames; camera
    // n of the layout stands for its camera n.
    const std::optional<PhotoLayout> layout = add_photos::frameLayout(folders, target->cameras().size());
    if (!layout)
        return false;
    applyFrameLayout(*layout);
    return true;
}

void UIAddPhotos::applyPhotoLayout(const PhotoLayout& layout) {
    using add_photos_apply::SignalHold;
    const std::shared_ptr<Chunk> target = chunk_;
    const std::shared_ptr<Workspace> workspace = services_.workspace();
    // The exception leaves through the entry's runGuarded, which reports it and makes the entry
    // return false.
    if (!workspace)
        throw std::runtime_error("no document open");
    {
        // The inner block ends this hold before emitModified below; inside it, the final
        // notification would be blocked as well.
        SignalHold<Workspace> holdWorkspace(*workspace);
        for (const ChunkLayout& chunkLayout : layout.chunks) {
            std::shared_ptr<Chunk> chunk;
            // More than one chunk, or a chunk with a name, means new chunks. Otherwise the cameras
            // go into the request's chunk, or into a fresh one if there is none.
            if (layout.chunks.size() > 1 || !chunkLayout.label.empty()) {
                chunk = Chunk::create();
                chunk->setLabel(chunkLayout.label);
                if (!workspace->addChunk(chunk))
                    throw std::runtime_error("no free chunk key");
            } else {
                chunk = target ? target : workspace->createChunk();
                if (!chunk)
                    throw std::runtime_error("no free chunk key");
            }
            SignalHold<Chunk> holdChunk(*chunk);
            // A camera joins only a group of its own chunk: cameras of new chunks get none.
            const std::shared_ptr<CameraGroup> group =
                group_ && group_->chunk() == chunk ? group_ : std::shared_ptr<CameraGroup>();
            // Read before any camera is added, since applyGpsReference needs to know whether the
            // chunk was referenced beforehand.
            const bool hadReference = add_photos_apply::holdsReferenceLocation(*chunk);
            // One matcher serves all cameras of a chunk and is set up from the chunk before the
            // first one is added. It is not carried over to the next chunk.
            SensorMatcher sensors;
            sensors.assignSensorsFromMeta(chunk);
            std::vector<std::shared_ptr<CameraBase>> added;
            for (const CameraLayout& camera : chunkLayout.cameras)
                if (!camera.photos.empty())
                    added.push_back(add_photos_apply::addLayoutCamera(chunk, camera, group, sensors));
            // Sorting changes the camera positions in the chunk, but `added` holds pointers, so
            // the GPS step still reaches the right cameras.
            chunk->sortCamerasByLabel();
            // A chunk without frames has no frame 0 to take GPS tags from.
            if (chunk->frameCount() > 0)
                add_photos_apply::applyGpsReference(chunk, added, hadReference);
        }
    }
    workspace->emitModified(Workspace::ChunksChanged);
}

void UIAddPhotos::applyFrameLayout(const PhotoLayout& layout) {
    using add_photos_apply::SignalHold;
    const std::shared_ptr<Chunk> target = chunk_;
    if (!target || layout.chunks.empty())
        return;
    {
        SignalHold<Chunk> holdChunk(*target);
        // The old frame count must be read before frames are added, as it is the offset of the new
        // ones. With 2 frames present and 3 new photos per camera, the photos go to frames 2, 3
        // and 4.
        const std::size_t t = target->frameCount();
        const std::vector<CameraLayout>& cameras = layout.chunks.front().cameras;
        for (std::size_t n = 0; n < cameras.size(); ++n) {
            const std::vector<PhotoSpec>& photos = cameras[n].photos;
            // The first camera's pass creates the frames; later cameras have equally many photos
            // and find them there.
            while (target->frameCount() < t + photos.size())
                target->addFrame();
            for (std::size_t i = 0; i < photos.size(); ++i) {
                const std::shared_ptr<Frame> frame = target->frameAt(t + i);
                const std::shared_ptr<Camera> camera = frame ? frame->cameraAt(n) : nullptr;
                if (!camera)
                    continue;
                CameraBase& base = *camera->base();
                // The orientation belongs to the base camera shared by all frames, so that is the
                // object to silence. The hold ends with each photo, also when `continue` skips the
                // rest.
                SignalHold<CameraBase> holdCamera(base);
                const std::shared_ptr<Photo> photo = add_photos_apply::loadedPhoto(photos[i]);
                if (!photo)
                    continue;
                camera->setPhoto(photo);
                // An orientation the camera already has, from its earlier frames, is kept; a new
                // photo sets it only while it is still 0.
                if (base.orientation() == 0)
                    base.setOrientation(photo->orientation());
            }
        }
    }
    // Sent after the block has released the chunk's signals. The frames belong to one chunk, so
    // the chunk notifies and not the workspace.
    target->emitModified(Chunk::FramesChanged);
}
