/*
 * Keeps channel roles as integer properties and turns them into ChannelLayout values and back
 * through one table, so rasters and pixel-less descriptions store them alike. Constructors that
 * allocate pass their dimensions through checkedSampleCount first; a null buffer marks a view,
 * whose memory is left to its creator. The template bodies stand here, so other files can link
 * only the element types instantiated explicitly below.
 */
#include "foundation/image.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "foundation/image_properties.h"

ChannelLayout ChannelLayout::fromPreset(int preset) {
    ChannelLayout layout;
    switch (preset) {
        case Intensity:
            layout.count = 1;
            layout.intensity = 0;
            break;
        case RGB:
            layout.count = 3;
            layout.red = 0;
            layout.green = 1;
            layout.blue = 2;
            break;
        case RGBA:
            layout.count = 4;
            layout.red = 0;
            layout.green = 1;
            layout.blue = 2;
            layout.alpha = 3;
            break;
        case Alpha:
            layout.count = 1;
            layout.alpha = 0;
            break;
        default:
            break;
    }
    return layout;
}

TypedValue imageProperty(const ImageProperties& properties, int32_t key, const TypedValue& def) {
    auto it = properties.find(key);
    return it == properties.end() ? def : it->second;
}

void setImageProperty(ImageProperties& properties, int32_t key, int value) {
    properties[key] = TypedValue::fromInt(value);
}

namespace {

// Ties a property key to a ChannelLayout member, so that reading and storing walk the same table
// and a role added there works in both directions.
struct RoleSlot {
    int32_t key;
    int32_t ChannelLayout::*index;
};

// colorSource and alphaSource have no entry, so they are lost when a layout goes through the
// properties.
constexpr RoleSlot kRoles[] = {
    {ImageKey::Red, &ChannelLayout::red},
    {ImageKey::Green, &ChannelLayout::green},
    {ImageKey::Blue, &ChannelLayout::blue},
    {ImageKey::Alpha, &ChannelLayout::alpha},
    {ImageKey::Intensity, &ChannelLayout::intensity},
    {ImageKey::Depth, &ChannelLayout::depth},
};

}  // namespace

ChannelLayout channelLayoutFromProperties(const ImageProperties& properties, int32_t channels) {
    ChannelLayout layout;
    layout.count = channels;
    const TypedValue absent = TypedValue::fromInt(-1);
    for (const RoleSlot& role : kRoles) {
        layout.*role.index = imageProperty(properties, role.key, absent).toInt();
    }
    return layout;
}

// With an RGBA layout and 3 channels, red 0, green 1 and blue 2 are stored and alpha 3 is erased.
// Erasing matters when a new layout replaces an old one: a role left behind would still be read
// back.
void storeChannelRoles(ImageProperties& properties, const ChannelLayout& layout, int32_t channels) {
    for (const RoleSlot& role : kRoles) {
        const int32_t index = layout.*role.index;
        if (index >= 0 && index < channels) {
            setImageProperty(properties, role.key, index);
        } else {
            properties.erase(role.key);
        }
    }
}

size_t checkedSampleCount(uint64_t width, uint64_t height, int64_t channels, size_t sampleBytes) {
    // Cast to unsigned, a negative count would turn into a huge one.
    if (channels < 0) {
        throw std::bad_array_new_length();
    }
    uint64_t samples = 0;
    uint64_t bytes = 0;
    // Each product is checked before the next uses it, so width and height of 2^32 each throw even
    // with zero channels. The byte limit is PTRDIFF_MAX, not SIZE_MAX, so that pointer differences
    // within the array stay representable.
    if (__builtin_mul_overflow(width, height, &samples) ||
        __builtin_mul_overflow(samples, static_cast<uint64_t>(channels), &samples) ||
        __builtin_mul_overflow(samples, static_cast<uint64_t>(sampleBytes), &bytes) ||
        bytes > static_cast<uint64_t>(PTRDIFF_MAX)) {
        throw std::bad_array_new_length();
    }
    return static_cast<size_t>(samples);
}

template <class T>
image<T>::image(uint64_t w, uint64_t h, int32_t c) : width(w), height(h), channels(c) {
    const size_t count = checkedSampleCount(w, h, c, sizeof(T));
    stride = w * static_cast<uint64_t>(c);
    // For a count of 0, new still gives a non-null pointer, so an empty owning image is not taken
    // for a view.
    buffer = new T[count];
    data = buffer;
}

template <class T>
image<T>::image(uint64_t w, uint64_t h, int32_t c, T* d, uint64_t s)
    : width(w), height(h), channels(c), stride(s), data(d), buffer(nullptr) {}

// Rows are copied one by one because a view may have padding: 100 pixels of 3 channels at stride
// 320 become rows of 300 samples.
template <class T>
image<T>::image(const image& other) : width(other.width), height(other.height), channels(other.channels) {
    const size_t count = checkedSampleCount(width, height, channels, sizeof(T));
    stride = width * static_cast<uint64_t>(channels);
    buffer = new T[count];
    data = buffer;
    // An empty view may have null data, which memcpy must not be given even for zero bytes.
    if (stride != 0) {
        for (uint64_t y = 0; y < height; ++y) {
            std::memcpy(data + y * stride, other.data + y * other.stride, stride * sizeof(T));
        }
    }
    // The destructor does not run for an object whose constructor throws, so the samples must be
    // freed here.
    try {
        properties = other.properties;
    } catch (...) {
        delete[] buffer;
        throw;
    }
}

template <class T>
image<T>::~image() {
    // Frees buffer, not data: in a view buffer is null and the delete does nothing.
    delete[] buffer;
}

template <class T>
ChannelLayout image<T>::channelLayout() const {
    return channelLayoutFromProperties(properties, channels);
}

template <class T>
bool image<T>::setChannelLayout(const ChannelLayout& layout) {
    // The samples are already laid out for channels, so a layout may rename them but not change
    // their number.
    if (layout.count != channels) {
        return false;
    }
    storeChannelRoles(properties, layout, channels);
    return true;
}

template class image<unsigned char>;
template class image<unsigned short>;
template class image<float>;
template class image<int>;

ImageInfo::ImageInfo(uint64_t w, uint64_t h, int32_t c, int32_t type)
    : width(w), height(h), channels(c), sampleType(type) {}

// No samples exist here, so unlike a raster the description takes over the layout's count.
bool ImageInfo::setChannelLayout(const ChannelLayout& layout) {
    channels = layout.count;
    storeChannelRoles(properties, layout, channels);
    return true;
}

uint64_t sampleTypeBytes(int32_t type) {
    switch (type) {
        case 1:
        case 2:
            return 1;
        case 3:
        case 4:
            return 2;
        case 5:
        case 6:
        case 7:
            return 4;
        case 8:
        case 9:
        case 10:
            return 8;
        default:
            return 0;
    }
}

uint64_t ImageInfo::bytesPerSample() const {
    return sampleTypeBytes(sampleType);
}

uint64_t ImageInfo::bytesPerPixel() const {
    return channels < 0 ? 0 : static_cast<uint64_t>(channels) * bytesPerSample();
}

// The size of a compact row: 100 pixels of 3 UInt16 channels give 100 * 6 = 600 bytes.
uint64_t ImageInfo::rowBytes() const {
    return width * bytesPerPixel();
}

uint64_t ImageInfo::tileBytes() const {
    if (tileWidth < 0 || tileHeight < 0) {
        return 0;
    }
    return static_cast<uint64_t>(tileWidth) * static_cast<uint64_t>(tileHeight) * bytesPerPixel();
}

ChannelLayout channelLayoutOf(const ImageInfo& info) {
    return channelLayoutFromProperties(info.properties, info.channels);
}
