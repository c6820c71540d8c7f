#include "tasks/task_add_photos.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <tuple>
#include <vector>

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

// Where a JPEG file's first scan data starts: after the marker segments of its header, which it
// walks by their lengths. 0 when the file ends before a scan (cut short in the header), -1 when
// the segments do not chain (a damaged header, for the decoder to describe).
std::int64_t jpegScanStart(std::istream& stream, std::uint64_t size) {
    stream.clear();
    stream.seekg(2);
    std::uint64_t at = 2;
    unsigned char marker[4];
    while (at + 4 <= size && stream.read(reinterpret_cast<char*>(marker), 4)) {
        if (marker[0] != 0xFF)
            return -1;
        if (marker[1] == 0xFF) {  // a fill byte before the marker
            stream.seekg(static_cast<std::streamoff>(++at));
            continue;
        }
        const std::uint64_t length = static_cast<std::uint64_t>(marker[2]) << 8 | marker[3];
        at += 2 + length;
        if (marker[1] == 0xDA)
            return at <= size ? static_cast<std::int64_t>(at) : 0;
        stream.seekg(static_cast<std::streamoff>(at));
    }
    return 0;
}

// Whether a JPEG or PNG file holds its end marker: a file cut short in a copy or a download
// has none. Entropy-coded JPEG data stuffs every 0xFF byte, so FF D9 after the start of the scan
// data near the end is the marker (some writers pad after it); the header may hold a preview
// JPEG with an end marker of its own. PNG ends with its IEND chunk.
bool endsWhole(std::istream& stream, int format, std::uint64_t size) {
    if (format != ImageFormat::JPEG && format != ImageFormat::PNG)
        return true;
    std::uint64_t from = size - std::min<std::uint64_t>(size, 1 << 16);
    if (format == ImageFormat::JPEG) {
        const std::int64_t scan = jpegScanStart(stream, size);
        if (scan == 0)
            return false;
        from = std::max<std::uint64_t>(from, static_cast<std::uint64_t>(std::max<std::int64_t>(scan, 0)));
    }
    std::string bytes(static_cast<std::size_t>(size - from), '\0');
    stream.clear();
    stream.seekg(static_cast<std::streamoff>(from));
    if (!stream.read(bytes.data(), static_cast<std::streamsize>(bytes.size())))
        return false;
    if (format == ImageFormat::PNG)
        return bytes.size() >= 12 && bytes.compare(bytes.size() - 8, 4, "IEND") == 0;
    return bytes.find("\xFF\xD9") != std::string::npos;
}

// The file's facts and the descriptions of its image frames; the reason it is skipped ("a
// folder", "can't read", "not an image", "damaged: ...", "damaged image (<the decoder's
// words>)", "<w> x <h> pixels, more than the <n> an image may have"), or empty when it is kept. damage is
// what the decoder said of its headers.

std::string checkSource(PhotoSource& source, std::string& damage) {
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
    // The decoder reads every frame's header: what it says of damaged data there is told.
    const auto describe = [&frames](ImageReader& reader) {
        for (int n = 0; n < INT_MAX && reader.selectFrame(n); ++n)
            frames.push_back(reader.info);
    };
    if (!readImageFrame(stream, 0, 0, describe, damage) || frames.empty())
        return damage.empty() ? "can't read" : "damaged image (" + damage + ")";
    // A second frame of another size is a preview, not a view of its own.
    if (frames.size() >= 2 && (frames[1].width != frames[0].width || frames[1].height != frames[0].height))
        frames.resize(1);
    // Its pixels would be refused wherever it is used.
    const std::string tooLarge = imageSizeRefusal(frames[0].width, frames[0].height);
    if (!tooLarge.empty())
        return tooLarge;
    source.frames = std::move(frames);
    return std::string();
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

// A digest of decoded samples in two independent 64-bit lanes: photos of one layout whose digests
// agree are taken to hold the same pixels (an accidental match of both lanes is out of reach).
class PixelDigest {
public:
    void add(const unsigned char* bytes, std::size_t count) {
        std::size_t i = 0;
        for (; i + 8 <= count; i += 8) {
            std::uint64_t word;
            std::memcpy(&word, bytes + i, 8);
            mix(word);
        }
        std::uint64_t tail = 0;
        std::memcpy(&tail, bytes + i, count - i);
        mix(tail ^ (static_cast<std::uint64_t>(count - i) << 56));
    }
    bool operator==(const PixelDigest& other) const { return a_ == other.a_ && b_ == other.b_; }

private:
    void mix(std::uint64_t word) {
        a_ = (a_ ^ word) * 0x9E3779B97F4A7C15ull;
        a_ ^= a_ >> 29;
        b_ = (b_ + word * 0xC2B2AE3D27D4EB4Full) * 0x165667B19E3779F9ull;
        b_ = (b_ << 31) | (b_ >> 33);
    }
    std::uint64_t a_ = 0x243F6A8885A308D3ull;
    std::uint64_t b_ = 0x13198A2E03707344ull;
};

// Rows of the first image frame whose digest sorts photos of one layout before any is decoded
// whole: two photos that differ almost always differ there, so only copies are decoded in full.
constexpr std::uint64_t kPrefixRows = 16;

// The digest of the first rows (all of them for rows 0) of the file's first frame, as the file
// stores its samples; false when the file can't be decoded that far or is tiled.
bool digestPixels(const std::string& path, std::uint64_t rows, PixelDigest& digest) {
    utf8::ifstream stream(path.c_str(), std::ios::binary);
    if (!stream)
        return false;
    std::unique_ptr<ImageReader> reader(createImageReader(imageFormatFromStream(stream)));
    stream.clear();
    stream.seekg(0);
    if (!reader || !reader->open(stream, ImageProperties()) || !reader->selectFrame(0) ||
        reader->info.tileWidth != 0 || reader->info.tileHeight != 0 || reader->info.height > INT_MAX)
        return false;
    const std::uint64_t height = rows == 0 ? reader->info.height : std::min(rows, reader->info.height);
    std::vector<unsigned char> row(static_cast<std::size_t>(reader->info.rowBytes()));
    for (std::uint64_t r = 0; r < height; ++r) {
        if (!reader->readRow(static_cast<int>(r), row.data()))
            return false;
        digest.add(row.data(), row.size());
    }
    // The rest of the frame is not wanted: leaving it undecoded is the saving.
    reader->abandon();
    return true;
}

// Digests of the photos at indices (rows as digestPixels takes them), on all threads; each
// photo's slot is its own, so the result does not depend on the thread count.
void digestAll(const std::vector<const PhotoSource*>& photos, const std::vector<std::size_t>& indices,
               std::uint64_t rows, std::vector<PixelDigest>& digests, std::vector<char>& valid) {
    const auto n = static_cast<std::int64_t>(indices.size());
#pragma omp parallel for schedule(dynamic)
    for (std::int64_t k = 0; k < n; ++k) {
        const std::size_t i = indices[static_cast<std::size_t>(k)];
        PixelDigest digest;
        bool ok = false;
        try {
            ok = digestPixels(photos[i]->path, rows, digest);
        } catch (...) {  // a photo that can't be decoded is compared with none
        }
        digests[i] = digest;
        valid[i] = ok;
    }
}

// The photos that share the layout of frame 0 and its prefix digest with another, in index order.
template <class Key>
std::vector<std::vector<std::size_t>> sharedKeys(const std::vector<std::size_t>& indices, const Key& key) {
    std::map<decltype(key(0)), std::vector<std::size_t>> byKey;
    for (const std::size_t i : indices)
        byKey[key(i)].push_back(i);
    std::vector<std::vector<std::size_t>> shared;
    for (auto& entry : byKey)
        if (entry.second.size() > 1)
            shared.push_back(std::move(entry.second));
    return shared;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> pixelDuplicatePhotos(const std::vector<PhotoGroup>& groups,
                                                                      const std::set<std::string>& skip) {
    std::vector<const PhotoSource*> photos;
    std::vector<std::size_t> candidates;
    for (const PhotoGroup& group : groups)
        for (const PhotoSource& source : group.sources)
            if (!source.frames.empty() && !skip.count(source.path)) {
                candidates.push_back(photos.size());
                photos.push_back(&source);
            }
    // Only photos of one layout can hold the same pixels, so a set of distinct sizes decodes nothing.
    const auto layout = [&](std::size_t i) {
        const ImageInfo& f = photos[i]->frames.front();
        return std::make_tuple(f.width, f.height, f.channels, f.sampleType);
    };
    std::vector<std::size_t> sameLayout;
    for (const auto& members : sharedKeys(candidates, layout))
        sameLayout.insert(sameLayout.end(), members.begin(), members.end());
    std::sort(sameLayout.begin(), sameLayout.end());
    std::vector<PixelDigest> prefix(photos.size()), whole(photos.size());
    std::vector<char> prefixRead(photos.size(), 0), wholeRead(photos.size(), 0);
    digestAll(photos, sameLayout, kPrefixRows, prefix, prefixRead);

    std::vector<std::size_t> readable;
    for (const std::size_t i : sameLayout)
        if (prefixRead[i])
            readable.push_back(i);
    // Photos of one layout and one prefix digest, each set in index order.
    std::vector<std::vector<std::size_t>> alike;
    for (const auto& members : sharedKeys(readable, layout)) {
        std::vector<std::vector<std::size_t>> byPrefix;
        for (const std::size_t i : members) {
            auto same = std::find_if(
                byPrefix.begin(), byPrefix.end(),
                [&](const std::vector<std::size_t>& b) { return prefix[b.front()] == prefix[i]; });
            if (same == byPrefix.end())
                byPrefix.push_back({i});
            else
                same->push_back(i);
        }
        for (auto& b : byPrefix)
            if (b.size() > 1)
                alike.push_back(std::move(b));
    }
    std::vector<std::size_t> decodeWhole;
    for (const auto& b : alike)
        decodeWhole.insert(decodeWhole.end(), b.begin(), b.end());
    std::sort(decodeWhole.begin(), decodeWhole.end());
    digestAll(photos, decodeWhole, 0, whole, wholeRead);

    std::vector<std::pair<std::size_t, std::size_t>> found;  // (copy, original)
    for (const auto& b : alike)
        for (std::size_t j = 1; j < b.size(); ++j)
            for (std::size_t i = 0; i < j; ++i)
                if (wholeRead[b[i]] && wholeRead[b[j]] && whole[b[i]] == whole[b[j]]) {
                    found.emplace_back(b[j], b[i]);
                    break;
                }
    std::sort(found.begin(), found.end());
    std::vector<std::pair<std::string, std::string>> duplicates;
    for (const auto& [copy, original] : found)
        duplicates.emplace_back(photos[copy]->path, photos[original]->path);
    return duplicates;
}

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
            std::string damage;
            const std::string reason = checkSource(source, damage);
            if (!reason.empty()) {
                std::cout << "skipping " << source.path << ": " << reason << std::endl;
                refusals.push_back({source.path, reason, false});
                continue;
            }
            // Its header read, with words from the decoder: added, since its pixels may be whole.
            if (!damage.empty()) {
                std::cout << source.path << ": damaged image (" << damage << ")" << std::endl;
                refusals.push_back({source.path, "damaged image (" + damage + ")", true});
            }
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
    // Kept, since the user may want them, but said: such a pair has no baseline. Files of other
    // bytes may still decode to the same pixels (a lossless re-save, stripped metadata).
    std::vector<std::pair<std::string, std::string>> duplicates = duplicatePhotos(groups);
    std::set<std::string> copies;
    for (const auto& duplicate : duplicates)
        copies.insert(duplicate.first);
    if (pixel_check) {
        const auto samePixels = pixelDuplicatePhotos(groups, copies);
        duplicates.insert(duplicates.end(), samePixels.begin(), samePixels.end());
    }
    for (const auto& [copy, original] : duplicates) {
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
