#include "document/products/texture.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <memory>
#include <vector>

#include "document/images/file_transaction.h"
#include "document/images/image_files.h"
#include "document/images/image_quality.h"
#include "document/photos/file_utils.h"
#include "document/products/memory_stream.h"
#include "foundation/imageio/image_io.h"
#include "foundation/threads.h"
#include "foundation/utf8.h"

namespace {

template <class T>
bool encodeInto(std::string& bytes, const image<T>* img, int format) {
    if (!img)
        return false;
    memorystream stream(std::ios_base::in | std::ios_base::out);
    if (!saveImage<T>(stream, format, *img, ImageProperties()))
        return false;
    std::string encoded = stream.str();
    if (encoded.empty())
        return false;
    bytes.swap(encoded);
    return true;
}

// Decoding reads a private copy of the bytes, so decodings of one page may run in parallel.
template <class T>
image<T>* decodeFrom(const std::string& bytes, const ChannelLayout& layout) {
    if (bytes.empty())
        return nullptr;
    memorystream stream(std::ios_base::in);
    stream.str(bytes);
    return loadImage<T>(stream, 0, layout, 0, ImageProperties());
}

bool isFloatSampleType(int32_t sampleType) {
    return sampleType == SampleType::Float32 || sampleType == SampleType::Float64;
}

}  // namespace

int Texture::format(const std::string& bytes) {
    return imageFormatFromBytes(bytes);
}

int Texture::storedFormat() const {
    return bytes.empty() ? 0 : format(bytes);
}

bool Texture::load() {
    if (loaded.load(std::memory_order_acquire))
        return true;
    MutexLock lock(mutexPool().mutexFor(this));
    if (loaded.load(std::memory_order_acquire))
        return true;
    const std::string file = projectDataPath(path, projectFolder);
    std::string buffer;
    if (file.empty() || !readFileBytes(file, buffer)) {
        std::cout << "can't load texture: " << path << std::endl;
        return false;
    }
    bytes.swap(buffer);
    loaded.store(true, std::memory_order_release);
    return true;
}

bool Texture::save() {
    const std::string file = projectDataPath(path, projectFolder);
    if (file.empty())
        return false;
    const size_t slash = file.rfind('/');
    // Only the last folder level is made; a missing one above shows when the file is written.
    if (slash != std::string::npos && slash > 0)
        utf8::mkdir(file.substr(0, slash));
    const bool ok = writeFileReplacing(file, [&](std::ostream& stream) {
        stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return static_cast<bool>(stream);
    });
    // Cleared once the file is in place: within a save's transaction, at its commit.
    if (ok)
        FileTransaction::whenCommitted([this] { modified = false; });
    return ok;
}

bool Texture::setImage(const image<unsigned char>* img, int format) {
    return encodeInto(bytes, img, format);
}

bool Texture::setImage(const image<unsigned short>* img, int format) {
    return encodeInto(bytes, img, format);
}

bool Texture::setImage(const image<float>* img, int format) {
    return encodeInto(bytes, img, format);
}

ImageInfo Texture::imageInfo() const {
    ImageInfo info;
    if (bytes.empty())
        return info;
    memorystream stream(std::ios_base::in);
    stream.str(bytes);
    ImageInfo read;
    if (readImageInfo(stream, 0, 0, read))
        info = read;
    return info;
}

image<unsigned char>* Texture::decodeImage(const ChannelLayout& layout) const {
    const ImageInfo info = imageInfo();
    if (info.sampleType == SampleType::None)
        return nullptr;
    if (!isFloatSampleType(info.sampleType))
        return decodeFrom<unsigned char>(bytes, layout);
    std::unique_ptr<image<float>> floats(decodeFrom<float>(bytes, layout));
    return floats ? floatImageToBytes(floats.get()) : nullptr;
}

image<unsigned char>* Texture::decodeImageGamma(const ChannelLayout& layout) const {
    const ImageInfo info = imageInfo();
    if (info.sampleType == SampleType::None)
        return nullptr;
    if (!isFloatSampleType(info.sampleType))
        return decodeFrom<unsigned char>(bytes, layout);
    std::unique_ptr<image<float>> floats(decodeFrom<float>(bytes, layout));
    if (!floats)
        return nullptr;
    // 4096 steps over 0 .. 1 keep every output byte reachable (the curve is steepest near 0).
    static const std::vector<unsigned char> table = [] {
        std::vector<unsigned char> t(4097);
        for (int i = 0; i <= 4096; ++i)
            t[i] = static_cast<unsigned char>(std::lround(255.0 * std::pow(i / 4096.0, 1.0 / 2.2)));
        return t;
    }();
    auto out = std::make_unique<image<unsigned char>>(floats->width, floats->height, floats->channels);
    const int32_t alpha = layout.alpha;
    for (uint64_t r = 0; r < floats->height; ++r) {
        const float* in = floats->row(r);
        unsigned char* o = out->row(r);
        for (uint64_t c = 0; c < floats->width; ++c)
            for (int32_t k = 0; k < floats->channels; ++k, ++in, ++o) {
                const float v = std::isfinite(*in) ? std::min(std::max(*in, 0.0f), 1.0f) : 0.0f;
                *o = k == alpha ? static_cast<unsigned char>(std::lround(255.0f * v))
                                : table[static_cast<std::size_t>(std::lround(4096.0f * v))];
            }
    }
    out->setChannelLayout(layout);
    return out.release();
}

image<unsigned short>* Texture::decodeImage16(const ChannelLayout& layout) const {
    return decodeFrom<unsigned short>(bytes, layout);
}

image<float>* Texture::decodeImageFloat(const ChannelLayout& layout) const {
    const ImageInfo info = imageInfo();
    if (info.sampleType == SampleType::None)
        return nullptr;
    if (isFloatSampleType(info.sampleType))
        return decodeFrom<float>(bytes, layout);
    std::unique_ptr<image<unsigned char>> bytes8(decodeFrom<unsigned char>(bytes, layout));
    return bytes8 ? byteImageToFloat(bytes8.get()) : nullptr;
}

std::shared_ptr<Texture> makeTexture(const std::string& bytes) {
    auto page = std::make_shared<Texture>();
    page->bytes = bytes;
    return page;
}
