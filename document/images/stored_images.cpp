#include "document/images/stored_images.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <ios>
#include <iostream>
#include <memory>
#include <sstream>

#include <sys/stat.h>

#include "document/images/file_transaction.h"
#include "document/images/image_files.h"
#include "document/images/stored_image_check.h"
#include "document/photos/photo_load_watch.h"
#include "foundation/file_stamp.h"
#include "foundation/image_properties.h"
#include "foundation/imageio/image_format.h"
#include "foundation/imageio/image_io.h"
#include "foundation/rainbow_color.h"
#include "foundation/threads.h"
#include "foundation/utf8.h"

namespace {

// Loading shared by the three classes: the unlocked test keeps the common case lock-free, the
// second test under the pool mutex makes threads that raced for the lock read the file once.
template <class Stored>
bool loadStored(Stored& object, const char* message, const std::function<bool()>& whole,
                std::string* refusal) {
    if (object.loaded.load(std::memory_order_acquire))
        return true;
    MutexLock lock(mutexPool().mutexFor(&object));
    if (object.loaded.load(std::memory_order_acquire))
        return true;
    std::string bytes;
    // The line with its reason is also noted, so that a save the read serves names the reason
    // whether or not its caller asked for it.
    const auto refuse = [&](const std::string& line, const char* reason) {
        std::cout << line << std::endl;
        const std::string why = reason ? line + reason : line;
        noteFileRefusal(why);
        if (refusal)
            *refusal = why;
        return false;
    };
    if (!readFileBytes(object.path, bytes))
        return refuse(message + object.path, (": " + unreadFileReason(object.path)).c_str());
    // Damage taken in here would only show, unnamed, where the image is decoded.
    if (const std::string fault = storedImageFault(object.path, bytes); !fault.empty())
        return refuse(message + object.path + ": " + fault, nullptr);
    if (whole && !whole())
        return false;
    object.data.swap(bytes);
    object.modified = false;
    object.loaded.store(true, std::memory_order_release);
    return true;
}

template <class Stored>
bool saveStored(Stored& object) {
    const std::string& path = object.path;
    const size_t slash = path.rfind('/');
    // Only the last folder level is created; a failure shows when the file is written.
    if (slash != std::string::npos && slash > 0)
        FileTransaction::makeFolder(path.substr(0, slash));
    const std::string& bytes = object.data;
    const bool ok = writeFileReplacing(path, [&](std::ostream& stream) {
        stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return static_cast<bool>(stream);
    });
    // Cleared once the file is in place: within a save's transaction, at its commit.
    if (ok)
        FileTransaction::whenCommitted([&object] { object.modified = false; });
    return ok;
}

template <class T>
void encodeInto(std::string& data, const image<T>* img, int format, const ImageProperties& options,
                ProgressCallback* progress = nullptr) {
    if (!img) {
        data.clear();
        return;
    }
    std::ostringstream stream(std::ios_base::out | std::ios_base::binary);
    if (saveImage<T>(stream, format, *img, options, progress))
        data = stream.str();
}

template <class T>
image<T>* decodeFrom(const std::string& data, const ChannelLayout& layout) {
    if (data.empty())
        return nullptr;
    std::istringstream stream(data, std::ios_base::in | std::ios_base::binary);
    return loadImage<T>(stream, ImageFormat::None, layout, 0, ImageProperties());
}

bool inRange(int32_t index, int32_t count) {
    return index >= 0 && index < count;
}

// PNG holds grey, grey with alpha, RGB and RGBA; everything else goes to TIFF.
bool suitsPng(const image<unsigned char>& img) {
    const ChannelLayout l = img.channelLayout();
    switch (img.channels) {
        case 1:
            return true;
        case 2:
            return inRange(l.alpha, 2);
        case 3:
            return inRange(l.red, 3) && inRange(l.green, 3) && inRange(l.blue, 3);
        case 4:
            return inRange(l.red, 4) && inRange(l.green, 4) && inRange(l.blue, 4) && inRange(l.alpha, 4);
        default:
            return false;
    }
}

}  // namespace

// Mask

bool Mask::load(const std::function<bool()>& whole, std::string* refusal) {
    return loadStored(*this, "can't load mask: ", whole, refusal);
}

bool Mask::save() {
    return saveStored(*this);
}

namespace {

// A copy of an item whose file was not read (or did not read) names that file, unread, rather
// than holding empty bytes: a save of the copy reads it then, or refuses naming it.
template <class Item>
void copyUnreadInto(const Item& source, Item& copy) {
    copy.path = source.path;
    copy.loaded.store(false, std::memory_order_release);
    copy.modified = false;
}

}  // namespace

std::shared_ptr<Mask> Mask::clone() const {
    auto copy = std::make_shared<Mask>();
    if (!loaded.load(std::memory_order_acquire)) {
        copyUnreadInto(*this, *copy);
        return copy;
    }
    copy->data = data;
    return copy;
}

void Mask::setImage(const image<unsigned char>* img) {
    encodeInto(data, img, ImageFormat::PNG, ImageProperties());
}

image<unsigned char>* Mask::decodeImage() const {
    return decodeFrom<unsigned char>(data, ChannelLayout::fromPreset(ChannelLayout::Intensity));
}

int Mask::format() const {
    return imageFormatFromBytes(data);
}

// Thumbnail

bool Thumbnail::load(const std::function<bool()>& whole, std::string* refusal) {
    return loadStored(*this, "can't load thumbnail: ", whole, refusal);
}

bool Thumbnail::save() {
    return saveStored(*this);
}

std::shared_ptr<Thumbnail> Thumbnail::clone() const {
    auto copy = std::make_shared<Thumbnail>();
    if (!loaded.load(std::memory_order_acquire)) {
        copyUnreadInto(*this, *copy);
        return copy;
    }
    copy->data = data;
    return copy;
}

void Thumbnail::setImage(const image<unsigned char>* img) {
    const int format = img && !suitsPng(*img) ? ImageFormat::TIFF : ImageFormat::PNG;
    encodeInto(data, img, format, ImageProperties());
}

image<unsigned char>* Thumbnail::decodeImage(const ChannelLayout& layout) const {
    return decodeFrom<unsigned char>(data, layout);
}

int Thumbnail::format() const {
    return imageFormatFromBytes(data);
}

// DepthMap

bool DepthMap::load(const std::function<bool()>& whole, std::string* refusal) {
    return loadStored(*this, "can't load depth map: ", whole, refusal);
}

bool DepthMap::save() {
    return saveStored(*this);
}

std::shared_ptr<DepthMap> DepthMap::clone() const {
    auto copy = std::make_shared<DepthMap>();
    if (!loaded.load(std::memory_order_acquire)) {
        copyUnreadInto(*this, *copy);
        copy->calibration = calibration;
        return copy;
    }
    copy->data = data;
    copy->calibration = calibration;
    return copy;
}

void DepthMap::setImage(const image<float>* img, ProgressCallback* progress) {
    ImageProperties options;
    options[ImageKey::Compression] = TypedValue::fromCString("pxr24");
    encodeInto(data, img, ImageFormat::EXR, options, progress);
}

image<float>* DepthMap::decodeImage() const {
    return decodeFrom<float>(data, ChannelLayout::fromPreset(ChannelLayout::Intensity));
}

std::string DepthMap::decodeFault() const {
    const std::string name = !origin.empty() ? origin : !path.empty() ? path : "the depth map held in memory";
    if (data.empty())
        return name + ": it holds no bytes";
    if (imageFormatFromBytes(data) == 0)
        return name + ": its bytes are in no image format";
    std::istringstream stream(data, std::ios_base::in | std::ios_base::binary);
    ImageReadReport report;
    const std::unique_ptr<image<float>> decoded(loadImageReporting<float>(
        stream, ImageFormat::None, ChannelLayout::fromPreset(ChannelLayout::Intensity), ImageProperties(),
        report));
    if (decoded)
        return std::string();
    if (!report.refusal.empty())
        return name + ": " + report.refusal;
    if (!report.damage.empty())
        return name + ": its image is damaged (" + report.damage + ")";
    return name + ": " +
           (imageHeaderReads(data) ? std::string("its image data do not decode")
                                   : std::string("its image header or data chunks do not read"));
}

int DepthMap::format() const {
    return imageFormatFromBytes(data);
}

image<unsigned char>* depthMapToImage(const image<float>* depth, const ChannelLayout& layout, float invalid) {
    if (!depth || depth->channels < 1 || (layout.count != 1 && layout.count != 3))
        return nullptr;
    const uint64_t w = depth->width, h = depth->height;
    const float eps = 1.1920929e-7f;  // 2^-23

    float dmin = FLT_MAX, dmax = -FLT_MAX;
    for (uint64_t y = 0; y < h; ++y) {
        const float* row = depth->row(y);
        for (uint64_t x = 0; x < w; ++x) {
            const float d = row[x * depth->channels];
            if (d != invalid) {
                dmin = std::min(dmin, d);
                dmax = std::max(dmax, d);
            }
        }
    }
    const float r1 = 1.0f / std::max(dmin, eps);
    const float r2 = 1.0f / std::max(dmax, eps);
    const float lo = std::min(r1, r2), hi = std::max(r1, r2);
    // Equal depths leave no range to spread; they are shown at the near end.
    const float range = hi - lo;

    std::unique_ptr<image<unsigned char>> out(new image<unsigned char>(w, h, layout.count));
    if (layout.count == 3)
        out->setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::RGB));
    for (uint64_t y = 0; y < h; ++y) {
        const float* src = depth->row(y);
        unsigned char* dst = out->row(y);
        for (uint64_t x = 0; x < w; ++x) {
            const float d = src[x * depth->channels];
            const float b = 1.0f / std::max(d, eps);
            if (layout.count == 1) {
                // The share of the range first: at the nearest depth it is exactly 1, where
                // (b - lo) * 255 / range could round to just under 255 and truncate to 254.
                float v = d == invalid ? 0.0f : range > 0.0f ? (b - lo) / range * 255.0f : 255.0f;
                // Depths outside the range found (NaN) must not reach an undefined conversion.
                v = v >= 0.0f ? std::min(v, 255.0f) : 0.0f;
                dst[x] = static_cast<unsigned char>(v);
            } else if (d != invalid) {
                const std::array<unsigned char, 3> c = rainbowColor(range > 0.0f ? (b - lo) / range : 1.0f);
                dst[3 * x] = c[0];
                dst[3 * x + 1] = c[1];
                dst[3 * x + 2] = c[2];
            } else {
                dst[3 * x] = dst[3 * x + 1] = dst[3 * x + 2] = 0;
            }
        }
    }
    return out.release();
}
