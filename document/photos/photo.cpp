/*
 * Loads photo pixels on demand, gives locked access to photo metadata, and records which files
 * could not be read. A pixel request wraps its decoding step in a function and hands it to
 * readPixels, which snapshots the source under the photo lock, decodes without it, and reports
 * failures to the live watches. The watches have a lock of their own, taken after the photo lock
 * has been released, so the two are not nested here. Refused project files follow a separate
 * route, as one remembered line per thread.
 */
#include "document/photos/photo.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <ios>
#include <iostream>
#include <memory>
#include <new>
#include <sstream>
#include <string>

#include "document/document_store.h"
#include "document/images/image_files.h"
#include "document/images/image_quality.h"
#include "document/images/image_resize.h"
#include "document/images/stored_images.h"
#include "document/photos/file_utils.h"
#include "document/photos/metadata.h"
#include "document/photos/photo_load_watch.h"
#include "foundation/imageio/image_format.h"
#include "foundation/imageio/image_io.h"
#include "foundation/threads.h"
#include "foundation/utf8.h"

namespace {

// Shared by all photos; held only for a field access or one metadata read or
// write, never while loading a file.
Mutex& photoLock() {
    // A function-local static is built on first use, so a photo created during static
    // initialisation still finds the lock ready.
    static Mutex lock;
    return lock;
}

std::string forwardSlashes(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

// The stream holds its own copy of the bytes and does not depend on the argument afterwards.
// Binary mode keeps line-end translation away from encoded data.
std::istringstream memoryStream(const std::string& bytes) {
    return std::istringstream(bytes, std::ios_base::in | std::ios_base::binary);
}

// The pixels of an opened reader; with rowsRead, the rows a damaged frame delivered.
template <class T>
::image<T>* readRows(ImageReader& reader, const ChannelLayout& layout, uint64_t* rowsRead,
                     ProgressCallback* progress) {
    // Passing a row counter is what selects the tolerant reader; without one a frame must decode
    // in full. The caller owns the result either way.
    return rowsRead ? readImageRows<T>(&reader, layout, *rowsRead, progress)
                    : readImagePixels<T>(&reader, layout, progress);
}

// The 8-bit pixels of an opened, positioned reader; float files go through the
// gamma conversion.
::image<unsigned char>* readBytePixels(ImageReader& reader, const ChannelLayout& layout, uint64_t* rowsRead,
                                       ProgressCallback* progress) {
    const int32_t sampleType = reader.info.sampleType;
    if (sampleType != SampleType::Float32 && sampleType != SampleType::Float64)
        return readRows<unsigned char>(reader, layout, rowsRead, progress);
    // Float samples are decoded in full first, because the conversion to bytes needs the mean of
    // the image. A null here goes back unchanged, leaving the reader's refusal text for readPixels
    // to examine.
    std::unique_ptr<::image<float>> samples(readRows<float>(reader, layout, rowsRead, progress));
    if (!samples)
        return nullptr;
    return floatImageToBytes(samples.get());
}

}  // namespace

// The in-memory copy (its frame 0) or the file (its layer), read by read. What a decoder says of
// damaged data, and that a photo has more pixels than an image may have, is printed here, with
// the file the decoder does not know. Memory that runs out while decoding leaves as
// std::bad_alloc: a shortfall of this computer, not a fault of the photo, which the callers that
// go on without the photo catch.
template <class T>
::image<T>* Photo::readPixels(const std::function<::image<T>*(ImageReader&)>& read) const {
    // The snapshot shares ownership of the encoded bytes, so a setData or setPath on another
    // thread cannot pull them away during the decode.
    const Source s = source();
    std::unique_ptr<::image<T>> result;
    std::string damage, tooLarge;
    bool exhausted = false;
    const auto body = [&](ImageReader& reader) {
        // Checked before any pixels are requested; the early return leaves the result null and the
        // reason in tooLarge.
        tooLarge = imageSizeRefusal(reader.info.width, reader.info.height);
        if (!tooLarge.empty())
            return;
        result.reset(read(reader));
        // A null result accompanied by a refusal text counts as memory running out; a null result
        // without one counts as a failed read.
        exhausted = !result && !reader.refusal.empty();
    };
    if (s.data) {
        std::istringstream stream = memoryStream(*s.data);
        // The layer is an index into the file and does not apply to the copy; setImageData, for
        // one, stores a PNG with a single image.
        readImageFrame(stream, ImageFormat::None, 0, body, damage);
    } else {
        utf8::ifstream stream(s.path.c_str(), std::ios_base::in | std::ios_base::binary);
        if (!stream) {
            // A file that does not open is noted without a printed line.
            PhotoLoadWatch::noteFailure(*this);
            return nullptr;
        }
        readImageFrame(stream, ImageFormat::None, s.layer, body, damage);
    }
    // One write, so that lines of photos read on several threads stay whole.
    if (!damage.empty())
        std::cout << (s.path + ": damaged image (" + damage + ")\n") << std::flush;
    if (!tooLarge.empty())
        std::cout << (s.path + ": can't decode: " + tooLarge + "\n") << std::flush;
    // Thrown before the noting below, so that a shortage of memory is not recorded as an
    // unreadable photo.
    if (exhausted)
        throw std::bad_alloc();
    // Rows that did not decode leave the photo partly unread: noted as well, so that a job that
    // used the rest can name it.
    if ((!result || !damage.empty()) && !s.data)
        PhotoLoadWatch::noteFailure(*this);
    return result.release();
}

Photo::Photo() : meta_(std::make_shared<MetaData>()) {}

std::string Photo::path() const {
    MutexLock lock(photoLock());
    return path_;
}

void Photo::setPath(const std::string& path) {
    // Declared before the lock, so after the swap the old text is freed once the lock has been
    // released. The slash conversion also stays outside the locked part.
    std::string normal = forwardSlashes(path);
    MutexLock lock(photoLock());
    path_.swap(normal);
}

int32_t Photo::layer() const {
    MutexLock lock(photoLock());
    return layer_;
}

void Photo::setLayer(int32_t layer) {
    MutexLock lock(photoLock());
    layer_ = layer;
}

std::string Photo::data() const {
    MutexLock lock(photoLock());
    // Copies the whole encoded image while the lock is held; source() merely shares the pointer
    // and is the cheaper way to reach the bytes.
    return data_ ? *data_ : std::string();
}

void Photo::setData(std::string data) {
    // An empty string leaves this pointer null, which is how readPixels knows to use the file. The
    // bytes are const and replaced as a whole, so a loader holding the previous ones can finish
    // with them.
    std::shared_ptr<const std::string> bytes;
    if (!data.empty())
        bytes = std::make_shared<const std::string>(std::move(data));
    MutexLock lock(photoLock());
    data_.swap(bytes);
}

// Taking the three values under one lock keeps them consistent: a path is not paired with the
// layer of another setting when both were set together, as in loadMeta.
Photo::Source Photo::source() const {
    MutexLock lock(photoLock());
    return Source{path_, layer_, data_};
}

std::shared_ptr<MetaData> Photo::meta() const {
    MutexLock lock(photoLock());
    return meta_;
}

void Photo::setMeta(std::shared_ptr<MetaData> meta) {
    MutexLock lock(photoLock());
    meta_.swap(meta);
    // The old map, if this was its last owner, is freed after the lock is released.
}

// The lock ends on return, so callers write through the pointer unguarded. The setters that must
// be guarded create the map themselves, within the same locked section as their write.
std::shared_ptr<MetaData> Photo::ensureMeta() {
    MutexLock lock(photoLock());
    if (!meta_)
        meta_ = std::make_shared<MetaData>();
    return meta_;
}

int32_t Photo::orientation() const {
    MutexLock lock(photoLock());
    // A missing key falls back to the text "0", so it reads the same as having no map.
    return meta_ ? parseInt(meta_->value("Exif/Orientation", intToString(0))) : 0;
}

void Photo::setOrientation(int32_t orientation) {
    MutexLock lock(photoLock());
    if (!meta_)
        meta_ = std::make_shared<MetaData>();
    meta_->setValue("Exif/Orientation", intToString(orientation));
}

// Both values change under one lock, so pixelSize and initialCalibration cannot combine a new
// width with an old height.
void Photo::setImageSize(int32_t width, int32_t height) {
    MutexLock lock(photoLock());
    if (!meta_)
        meta_ = std::make_shared<MetaData>();
    meta_->setImageWidth(width);
    meta_->setImageHeight(height);
}

uint64_t Photo::imageWidth() const {
    MutexLock lock(photoLock());
    return meta_ ? meta_->imageWidth() : 0;
}

uint64_t Photo::imageHeight() const {
    MutexLock lock(photoLock());
    return meta_ ? meta_->imageHeight() : 0;
}

double Photo::focalLength() const {
    MutexLock lock(photoLock());
    return meta_ ? meta_->focalLength() : 0.0;
}

std::pair<double, double> Photo::pixelSize() const {
    MutexLock lock(photoLock());
    return meta_ ? meta_->pixelSize() : std::pair<double, double>(0.0, 0.0);
}

bool Photo::hasFocalInfo() const {
    MutexLock lock(photoLock());
    return meta_ && meta_->hasFocalInfo();
}

Calibration Photo::initialCalibration() const {
    MutexLock lock(photoLock());
    return meta_ ? meta_->initialCalibration() : Calibration();
}

void Photo::setExifTags(const ImageProperties& properties) {
    ensureMeta()->setExifTags(properties);
}

void Photo::loadFileInfoMeta(const FileInfo& info) {
    ensureMeta()->setFileInfo(info);
}

bool Photo::loadMeta(const std::string& path, int32_t layer, const ImageInfo& info,
                     const FileInfo& fileInfo) {
    const std::string fullPath = forwardSlashes(utf8::fullPath(path));
    {
        // Path and layer are set before anything is read, and they stay set even if the function
        // then returns false.
        MutexLock lock(photoLock());
        path_ = fullPath;
        layer_ = layer;
    }

    ImageInfo description;
    // A channel count of 0 marks the description as not supplied, just as a size of 0 does for the
    // file facts below.
    if (info.channels != 0) {
        description = info;
    } else {
        utf8::ifstream stream(fullPath.c_str(), std::ios_base::in | std::ios_base::binary);
        if (!stream || !readImageInfo(stream, ImageFormat::None, layer, description))
            return false;
    }
    FileInfo facts = fileInfo;
    if (facts.size == 0 && !getFileInfo(fullPath, facts))
        return false;

    // The map is touched after both sources have succeeded, which is what keeps it unchanged on
    // failure.
    const std::shared_ptr<MetaData> meta = ensureMeta();
    meta->setFromImageInfo(description);
    meta->setFileInfo(facts);
    return true;
}

std::shared_ptr<Photo> Photo::clone() const {
    auto copy = std::make_shared<Photo>();
    MutexLock lock(photoLock());
    copy->path_ = path_;
    copy->layer_ = layer_;
    // The encoded bytes can be shared because they are immutable, whereas the metadata is cloned
    // so that edits to one photo do not show in the other. If this photo has no map, the copy
    // keeps the empty one from its constructor.
    copy->data_ = data_;
    if (meta_)
        copy->meta_ = meta_->clone();
    return copy;
}

std::string Photo::displayName() const {
    const Source s = source();
    std::string name = fileName(s.path);
    // For example, layer 2 of scan.tif shows as "scan.tif [3]". Widening before the addition keeps
    // the largest layer from overflowing.
    if (s.layer > 0)
        name += " [" + uint64ToString(static_cast<uint64_t>(s.layer) + 1) + "]";
    return name;
}

ImageInfo Photo::imageInfo() const {
    const Source s = source();
    utf8::ifstream stream(s.path.c_str(), std::ios_base::in | std::ios_base::binary);
    ImageInfo info;
    // A failed read returns a fresh description, so fields filled in before the failure do not
    // leak out.
    if (!stream || !readImageInfo(stream, ImageFormat::None, s.layer, info))
        return ImageInfo();
    return info;
}

ImageProperties Photo::imageProperties() const {
    // Opens and parses the file on each call, so a caller that needs several properties should
    // keep the map.
    return imageInfo().properties;
}

::image<unsigned char>* Photo::image(const ChannelLayout& layout, uint64_t* rowsRead,
                                     ProgressCallback* progress) const {
    // Capturing by reference is sound because readPixels runs the function before it returns.
    return readPixels<unsigned char>(
        [&](ImageReader& reader) { return readBytePixels(reader, layout, rowsRead, progress); });
}

::image<float>* Photo::imageFloat(const ChannelLayout& layout, uint64_t* rowsRead,
                                  ProgressCallback* progress) const {
    return readPixels<float>(
        [&](ImageReader& reader) { return readRows<float>(reader, layout, rowsRead, progress); });
}

void Photo::setImageData(const ::image<unsigned char>* img) {
    if (!img) {
        setData(std::string());
        return;
    }
    // Encoding goes to a local buffer first, and the stored copy is replaced after success.
    std::ostringstream encoded(std::ios_base::out | std::ios_base::binary);
    if (saveImage(encoded, ImageFormat::PNG, *img))
        setData(encoded.str());
}

std::shared_ptr<Thumbnail> Photo::createThumbnail(uint64_t maxWidth, uint64_t maxHeight) const {
    if (maxWidth == 0 || maxHeight == 0)
        return nullptr;
    const Source s = source();
    std::unique_ptr<::image<unsigned char>> full(loadJpegReduced(s.path, ChannelLayout(), s.layer));
    // When no reduced image is available, the photo is decoded at full size through image(), which
    // also notes an unreadable file for the watches.
    if (!full)
        full.reset(image(ChannelLayout()));
    if (!full)
        return nullptr;
    std::unique_ptr<::image<unsigned char>> fitted(fitImageToSize(full.get(), maxWidth, maxHeight));
    // Frees the large image as soon as the fitted one exists, to lower peak memory.
    full.reset();
    if (!fitted)
        return nullptr;
    auto thumbnail = std::make_shared<Thumbnail>();
    thumbnail->setImage(fitted.get());
    return thumbnail;
}

namespace {

// The live watches, guarded by watchLock; a failure is noted in each.
Mutex& watchLock() {
    static Mutex lock;
    return lock;
}

std::vector<PhotoLoadWatch*>& liveWatches() {
    // Non-owning pointers; they stay valid because a watch removes itself in its destructor.
    static std::vector<PhotoLoadWatch*> watches;
    return watches;
}

// Mirrors the length of the list, so that noteFailure can test for watches without taking the
// lock.
std::atomic<int>& liveWatchCount() {
    static std::atomic<int> count{0};
    return count;
}

}  // namespace

PhotoLoadWatch::PhotoLoadWatch() {
    MutexLock lock(watchLock());
    liveWatches().push_back(this);
    liveWatchCount().fetch_add(1);
}

PhotoLoadWatch::~PhotoLoadWatch() {
    // Waits for a noteFailure in progress, so no thread can still be writing to this watch when
    // its members are destroyed.
    MutexLock lock(watchLock());
    auto& watches = liveWatches();
    watches.erase(std::remove(watches.begin(), watches.end(), this), watches.end());
    liveWatchCount().fetch_sub(1);
}

std::vector<std::shared_ptr<const Photo>> PhotoLoadWatch::failed() const {
    MutexLock lock(watchLock());
    // Returns a copy, as other threads may go on adding failures. The shared pointers keep the
    // photos alive for the caller.
    return failed_;
}

namespace {

// Kept per thread, so jobs on different threads do not pick up one another's refusals.
thread_local std::string fileRefusal;

}  // namespace

void noteFileRefusal(const std::string& line) {
    // Receives each line, including later ones that the thread's own record ignores because it
    // keeps the first.
    LateReadWatch::amend(line);
    if (fileRefusal.empty())
        fileRefusal = line;
}

std::string takeFileRefusal() {
    std::string line;
    line.swap(fileRefusal);
    return line;
}

void PhotoLoadWatch::noteFailure(const Photo& photo) {
    // Loaders run without a watch everywhere but on a node: no lock for them.
    if (liveWatchCount().load() == 0)
        return;
    // Yields null for a photo that no shared pointer owns, which could not be kept beyond this
    // call. Declared before the lock, so if this turns out to be the last reference, the photo is
    // destroyed after the lock is released.
    std::shared_ptr<const Photo> held = photo.weak_from_this().lock();
    if (!held)
        return;
    MutexLock lock(watchLock());
    for (PhotoLoadWatch* watch : liveWatches()) {
        auto& failed = watch->failed_;
        // Photos are compared by identity, not by path, so two Photo objects for one file count
        // separately. The linear search stays cheap because the list is capped.
        if (failed.size() < kMaxNoted && std::find(failed.begin(), failed.end(), held) == failed.end())
            failed.push_back(held);
    }
}
