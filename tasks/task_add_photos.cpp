#include "tasks/task_add_photos.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <system_error>

#include "crs/coordinate_system.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/photos/metadata.h"
#include "document/photos/photo.h"
#include "document/photos/sensor_matcher.h"
#include "document/records/camera.h"
#include "document/records/marker.h"
#include "foundation/imageio/image_format.h"
#include "foundation/imageio/image_io.h"
#include "foundation/progress.h"
#include "foundation/utf8.h"
#include "processing/align/chunk_transform_update.h"

namespace {

const char* const kGpsKeys[] = {"Exif/GPSLongitude", "Exif/GPSLatitude", "Exif/GPSAltitude"};
const char* const kGpsSystem = "EPSG::4326";

PhotoSpec photoSpec(const PhotoSource& source, std::size_t k) {
    PhotoSpec spec;
    spec.path = source.path;
    spec.layer = static_cast<std::int32_t>(k);
    spec.file_info = source.file_info;
    spec.image_info = source.frames[k];
    return spec;
}

// The file's facts and the descriptions of its image frames; the reason it is skipped ("a
// folder", "can't read", "not an image"), or null when it is kept.
// Whether a JPEG or PNG file holds its end marker: a file cut short in a copy or a download
// has none. Entropy-coded JPEG data stuffs every 0xFF byte, so FF D9 near the end is the marker
// (some writers pad after it); PNG ends with its IEND chunk.
bool endsWhole(std::istream& stream, int format, std::uint64_t size) {
    if (format != ImageFormat::JPEG && format != ImageFormat::PNG)
        return true;
    const std::uint64_t tail = std::min<std::uint64_t>(size, 1 << 16);
    std::string bytes(static_cast<std::size_t>(tail), '\0');
    stream.clear();
    stream.seekg(static_cast<std::streamoff>(size - tail));
    if (!stream.read(bytes.data(), static_cast<std::streamsize>(tail)))
        return false;
    if (format == ImageFormat::PNG)
        return bytes.size() >= 12 && bytes.compare(bytes.size() - 8, 4, "IEND") == 0;
    return bytes.find("\xFF\xD9") != std::string::npos;
}

const char* checkSource(PhotoSource& source) {
    std::error_code error;
    if (std::filesystem::is_directory(std::filesystem::u8path(source.path), error))
        return "a folder";
    if (!getFileInfo(source.path, source.file_info))
        return "can't read";
    utf8::ifstream stream(source.path.c_str(), std::ios::binary);
    if (!stream)
        return "can't read";
    const int format = imageFormatFromStream(stream);
    if (format == ImageFormat::None)
        return "not an image";
    if (!endsWhole(stream, format, source.file_info.size))
        return "damaged: the image data is cut short";
    stream.clear();
    stream.seekg(0);
    std::vector<ImageInfo> frames;
    if (!readImageFrameInfos(stream, 0, frames) || frames.empty())
        return "can't read";
    // A second frame of another size is a preview, not a view of its own.
    if (frames.size() >= 2 && (frames[1].width != frames[0].width || frames[1].height != frames[0].height))
        frames.resize(1);
    source.frames = std::move(frames);
    return nullptr;
}

// One spelling per file, so that a path given twice is added once; the path itself when it
// can't be resolved.
std::string samePathKey(const std::string& path) {
    std::error_code error;
    const std::filesystem::path resolved =
        std::filesystem::weakly_canonical(std::filesystem::u8path(path), error);
    return error ? path : resolved.u8string();
}

// Whether two files hold the same bytes (their sizes already equal).
bool sameFileContents(const std::string& a, const std::string& b) {
    utf8::ifstream first(a.c_str(), std::ios::binary);
    utf8::ifstream second(b.c_str(), std::ios::binary);
    if (!first || !second)
        return false;
    std::vector<char> x(1 << 16), y(1 << 16);
    for (;;) {
        first.read(x.data(), static_cast<std::streamsize>(x.size()));
        second.read(y.data(), static_cast<std::streamsize>(y.size()));
        const std::streamsize n = first.gcount();
        if (n != second.gcount() || !std::equal(x.begin(), x.begin() + n, y.begin()))
            return false;
        if (n == 0 || !first || !second)
            return !first.bad() && !second.bad() && first.eof() == second.eof();
    }
}

}  // namespace

std::vector<std::pair<std::string, std::string>> duplicatePhotos(const std::vector<PhotoGroup>& groups) {
    // Only files of one size can hold the same bytes, so a set of distinct photos reads nothing.
    std::map<std::uint64_t, std::vector<const PhotoSource*>> bySize;
    for (const PhotoGroup& group : groups)
        for (const PhotoSource& source : group.sources)
            bySize[source.file_info.size].push_back(&source);
    std::vector<std::pair<std::string, std::string>> duplicates;
    for (const auto& entry : bySize) {
        const std::vector<const PhotoSource*>& same = entry.second;
        std::vector<bool> found(same.size(), false);
        for (std::size_t i = 0; i < same.size(); ++i) {
            if (found[i])
                continue;
            for (std::size_t j = i + 1; j < same.size(); ++j) {
                if (!found[j] && sameFileContents(same[i]->path, same[j]->path)) {
                    found[j] = true;
                    duplicates.emplace_back(same[j]->path, same[i]->path);
                }
            }
        }
    }
    return duplicates;
}

namespace {

// Whether the chunk holds any reference location of a camera or marker.
bool holdsReferenceData(const Chunk& chunk) {
    for (const auto& camera : chunk.cameras())
        if (camera->reference.locationSet)
            return true;
    for (const auto& marker : chunk.markers())
        if (marker->reference.locationSet)
            return true;
    return false;
}

// Blocks a camera's signals for a scope and restores the previous state.
class CameraSignalBlocker {
public:
    explicit CameraSignalBlocker(CameraBase& camera)
        : camera_(camera), previous_(camera.blockSignals(true)) {}
    ~CameraSignalBlocker() { camera_.blockSignals(previous_); }
    CameraSignalBlocker(const CameraSignalBlocker&) = delete;
    CameraSignalBlocker& operator=(const CameraSignalBlocker&) = delete;

private:
    CameraBase& camera_;
    const bool previous_;
};

}  // namespace

std::string photoLabel(const std::string& path, int index) {
    std::string label = fileName(path);
    if (index > 0)
        label += " [" + std::to_string(index + 1) + "]";
    return label;
}

std::shared_ptr<Sensor> sensorForImageInfo(SensorMatcher& sensors, const ImageInfo& info) {
    MetaData meta;
    meta.setFromImageInfo(info);
    return sensors.sensorFor(meta);
}

bool TaskAddPhotos::isApplicableToFrame(const std::shared_ptr<Frame>& frame) const {
    return frame != nullptr;
}

bool TaskAddPhotos::loadPhotoSources(ProgressCallback* progress) {
    std::size_t total = 0;
    for (const PhotoGroup& group : groups)
        total += group.sources.size();
    if (total == 0)
        return false;
    if (progress)
        progress->status("Loading photos...");
    std::vector<PhotoGroup> kept;
    std::size_t done = 0;
    for (PhotoGroup& group : groups) {
        std::stable_sort(group.sources.begin(), group.sources.end(),
                         [](const PhotoSource& a, const PhotoSource& b) {
                             return compareNatural(a.path.c_str(), b.path.c_str()) < 0;
                         });
        std::vector<PhotoSource> readable;
        for (PhotoSource& source : group.sources) {
            if (progress)
                progress->progress(100.0 * static_cast<double>(done) / static_cast<double>(total));
            ++done;
            if (const char* reason = checkSource(source)) {
                std::cout << "skipping " << source.path << ": " << reason << std::endl;
                refusals.push_back({source.path, reason, false});
            } else
                readable.push_back(std::move(source));
        }
        if (!readable.empty()) {
            group.sources = std::move(readable);
            kept.push_back(std::move(group));
        }
    }
    groups = std::move(kept);
    return !groups.empty();
}

std::vector<CameraSpec> TaskAddPhotos::cameraSpecs() const {
    std::vector<CameraSpec> specs;
    if (layout == FramesAsCameras) {
        for (const PhotoGroup& group : groups)
            for (const PhotoSource& source : group.sources)
                for (std::size_t k = 0; k < source.frames.size(); ++k)
                    specs.push_back({photoLabel(source.path, static_cast<int>(k)), {photoSpec(source, k)}});
    } else if (layout == FilesAsCameras) {
        for (const PhotoGroup& group : groups)
            for (const PhotoSource& source : group.sources) {
                CameraSpec spec{photoLabel(source.path, 0), {}};
                for (std::size_t k = 0; k < source.frames.size(); ++k)
                    spec.photos.push_back(photoSpec(source, k));
                specs.push_back(std::move(spec));
            }
    } else if (layout == FilesAsFrames) {
        bool first = true;
        for (const PhotoGroup& group : groups) {
            std::size_t n = 0;
            for (const PhotoSource& source : group.sources)
                n = std::max(n, source.frames.size());
            for (const PhotoSource& source : group.sources) {
                if (source.frames.size() != n)
                    continue;
                if (first) {
                    for (std::size_t k = 0; k < n; ++k)
                        specs.push_back(
                            {photoLabel(source.path, static_cast<int>(k)), {photoSpec(source, k)}});
                    first = false;
                    continue;
                }
                // The file fills the next chunk frame of every camera: frames past the cameras
                // have no camera, and cameras past the file's frames get an empty photo so that
                // photos[j] stays chunk frame j.
                for (std::size_t k = 0; k < specs.size(); ++k)
                    specs[k].photos.push_back(k < n ? photoSpec(source, k) : PhotoSpec());
            }
        }
    }
    return specs;
}

bool TaskAddPhotos::applyToFrame(const std::shared_ptr<Frame>& frame, ProgressCallback* progress) {
    refusals.clear();
    if (filenames.empty() || !frame)
        return false;
    const std::shared_ptr<Chunk> chunk = frame->chunk();
    if (!chunk)
        return false;
    PhotoGroup group;
    std::set<std::string> given;
    for (const std::string& path : filenames) {
        if (given.insert(samePathKey(path)).second)
            group.sources.push_back({path, FileInfo(), {}});
        else {
            std::cout << "skipping " << path << ": given twice" << std::endl;
            refusals.push_back({path, "given twice", false});
        }
    }
    groups.push_back(std::move(group));
    if (!loadPhotoSources(progress)) {
        std::cout << "Can't load photos" << std::endl;
        return false;
    }
    if (layout != FramesAsCameras && layout != FilesAsCameras && layout != FilesAsFrames)
        return false;
    // Kept, since the user may want them, but said: such a pair has no baseline.
    for (const auto& [copy, original] : duplicatePhotos(groups)) {
        std::cout << "duplicate photo: " << copy << " is the same image as " << original << std::endl;
        refusals.push_back({copy, "the same image as " + original, true});
    }
    const std::vector<CameraSpec> specs = cameraSpecs();
    if (specs.empty())
        return false;
    createCameras(chunk, specs);
    return true;
}

void TaskAddPhotos::createCameras(const std::shared_ptr<Chunk>& chunk, const std::vector<CameraSpec>& specs) {
    const std::shared_ptr<CameraGroup> cameraGroup = chunk->cameraGroup(group_key);
    {
        ChunkSignalBlocker blocker(*chunk);
        const bool hadReference = holdsReferenceData(*chunk);
        SensorMatcher sensors;
        sensors.assignSensorsFromMeta(chunk);

        std::vector<std::shared_ptr<CameraBase>> added;
        for (const CameraSpec& spec : specs) {
            if (!spec.photos.empty())
                added.push_back(createCamera(chunk, spec, cameraGroup, sensors));
        }
        chunk->sortCamerasByLabel();
        if (chunk->frameCount() > 0)
            applyGpsReference(chunk, added, hadReference);
    }
    chunk->emitModified(Chunk::CamerasChanged);
}

std::shared_ptr<CameraBase> TaskAddPhotos::createCamera(const std::shared_ptr<Chunk>& chunk,
                                                        const CameraSpec& spec,
                                                        const std::shared_ptr<CameraGroup>& cameraGroup,
                                                        SensorMatcher& sensors) {
    while (chunk->frameCount() < spec.photos.size())
        chunk->addFrame();
    const std::shared_ptr<CameraBase> camera = chunk->addCamera();
    CameraSignalBlocker blocker(*camera);
    camera->setLabel(spec.label);
    camera->setGroup(cameraGroup);
    for (std::size_t j = 0; j < spec.photos.size(); ++j) {
        const PhotoSpec& p = spec.photos[j];
        if (p.path.empty())
            continue;
        auto photo = std::make_shared<Photo>();
        if (!photo->loadMeta(p.path, p.layer, p.image_info, p.file_info))
            continue;
        const std::shared_ptr<Frame> target = chunk->frameAt(j);
        const std::shared_ptr<Camera> perFrame = target ? target->matchingCamera(camera) : nullptr;
        if (!perFrame)
            continue;
        perFrame->setPhoto(photo);
        if (camera->orientation() == 0)
            camera->setOrientation(photo->orientation());
    }
    camera->setSensor(sensorForImageInfo(sensors, spec.photos.front().image_info));
    return camera;
}

void TaskAddPhotos::applyGpsReference(const std::shared_ptr<Chunk>& chunk,
                                      const std::vector<std::shared_ptr<CameraBase>>& added,
                                      bool hadReference) {
    const std::shared_ptr<Frame> first = chunk->frameAt(0);
    if (!first)
        return;
    for (const auto& camera : added) {
        const std::shared_ptr<Camera> perFrame = first->matchingCamera(camera);
        const std::shared_ptr<Photo> photo = perFrame ? perFrame->photo() : nullptr;
        const std::shared_ptr<MetaData> meta = photo ? photo->meta() : nullptr;
        if (!meta || std::none_of(std::begin(kGpsKeys), std::end(kGpsKeys),
                                  [&meta](const char* key) { return meta->contains(key); }))
            continue;
        const CoordinateSystem wgs84 = CoordinateSystem::fromString(kGpsSystem);
        if (!(chunk->crs() == wgs84) && !hadReference)
            chunk->setCrs(wgs84);
        if (chunk->crs() == wgs84)
            camera->reference = gpsReferenceFromExif(*meta);
    }
    updateTransform(chunk);
}
