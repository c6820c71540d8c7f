/*
 * Brings photos into memory for stereo matching and holds them by key in one of two sample forms.
 * Loading asks the photo's info for its sample type, picks the matching reader, and sends the
 * result through one shared check-and-reduce step that fills one member of the record. Adding that
 * record shares its images with the maps. A lookup prefers the form it was asked for and otherwise
 * converts the other one, leaving the maps as they were.
 */
#include "processing/dense/image_cache.h"

#include <iostream>
#include <utility>

#include "document/image_operations/image_resampling.h"
#include "document/photos/photo.h"
#include "document/records/camera.h"
#include "foundation/imageio/channel_mapping.h"

namespace {

// Built on the first call and shared from then on, so the readers and the converters all use the
// same channel order.
const ChannelLayout& rgbLayout() {
    static const ChannelLayout layout = ChannelLayout::fromPreset(ChannelLayout::RGB);
    return layout;
}

// The full-size photo in its sensor's size, reduced by factor; null after the message for an
// unreadable or mis-sized photo, null without one when the factor exceeds the size.
template <class T>
std::shared_ptr<image<T>> reducedPhoto(const Camera& camera, const Photo& photo, int factor,
                                       image<T>* (*read)(const Camera&, ProgressCallback*),
                                       ProgressCallback* progress) {
    std::unique_ptr<image<T>> full(read(camera, progress));
    const auto base = camera.base();
    // Both sides are compared as signed 64-bit values. A 64x48 photo under a 65x48 sensor ends
    // here, before any reduction.
    if (!full || static_cast<int64_t>(full->width) != base->width() ||
        static_cast<int64_t>(full->height) != base->height()) {
        std::cout << "can't load image: " << photo.path() << std::endl;
        return nullptr;
    }
    if (factor == 0)
        return std::shared_ptr<image<T>>(std::move(full));
    // When the factor exceeds the size, the null result becomes an empty shared pointer, which
    // loadStereoImage turns into false. The full-size image is freed on return.
    std::unique_ptr<image<T>> reduced = downsampleImageBox(full.get(), factor);
    return std::shared_ptr<image<T>>(std::move(reduced));
}

image<unsigned char>* read8(const Camera& camera, ProgressCallback* progress) {
    return camera.image(rgbLayout(), nullptr, progress);
}

image<float>* readFloat(const Camera& camera, ProgressCallback* progress) {
    return camera.imageFloat(rgbLayout(), nullptr, progress);
}

}  // namespace

bool loadStereoImage(const Camera* camera, int factor, LoadedStereoImage& out, ProgressCallback* progress) {
    if (!camera)
        return false;
    const std::shared_ptr<Photo> photo = camera->photo();
    if (!photo)
        return false;
    const ImageInfo info = photo->imageInfo();
    // The file's own sample type decides, not the reduction; a 16-bit photo, for instance, takes
    // the float path below.
    if (info.sampleType == SampleType::UInt8) {
        out.image8 = reducedPhoto<unsigned char>(*camera, *photo, factor, read8, progress);
        return static_cast<bool>(out.image8);
    }
    out.imageFloat = reducedPhoto<float>(*camera, *photo, factor, readFloat, progress);
    return static_cast<bool>(out.imageFloat);
}

bool ImageCache::add(int32_t key, const LoadedStereoImage& loaded) {
    if (!loaded.image8 && !loaded.imageFloat)
        return false;
    if (loaded.image8)
        images8_[key] = loaded.image8;
    if (loaded.imageFloat)
        imagesFloat_[key] = loaded.imageFloat;
    return true;
}

int ImageCache::sampleKind(int32_t key) const {
    const auto f = imagesFloat_.find(key);
    // entry8 and entryFloat create an empty entry for a key they don't find, so finding the key is
    // not enough: the pointer must be set too.
    if (f != imagesFloat_.end() && f->second)
        return HeldFloat;
    const auto b = images8_.find(key);
    if (b != images8_.end() && b->second)
        return Held8;
    return Absent;
}

std::shared_ptr<image<unsigned char>> ImageCache::image8(int32_t key) const {
    const auto b = images8_.find(key);
    if (b != images8_.end() && b->second)
        return b->second;
    const auto f = imagesFloat_.find(key);
    // Each such call converts anew, so a caller needing the result repeatedly should keep it.
    if (f != imagesFloat_.end() && f->second)
        return std::shared_ptr<image<unsigned char>>(
            convertImageChannels<unsigned char>(f->second.get(), rgbLayout()));
    return nullptr;
}

std::shared_ptr<image<float>> ImageCache::imageFloat(int32_t key) const {
    const auto f = imagesFloat_.find(key);
    if (f != imagesFloat_.end() && f->second)
        return f->second;
    const auto b = images8_.find(key);
    if (b != images8_.end() && b->second)
        return std::shared_ptr<image<float>>(convertImageChannels<float>(b->second.get(), rgbLayout()));
    return nullptr;
}

bool ImageCache::remove(int32_t key) {
    // Both erasures run before the results are combined; inside the || itself, a hit in the first
    // map would skip the second.
    const bool had8 = images8_.erase(key) > 0;
    const bool hadFloat = imagesFloat_.erase(key) > 0;
    return had8 || hadFloat;
}

void ImageCache::clear() {
    images8_.clear();
    imagesFloat_.clear();
}
