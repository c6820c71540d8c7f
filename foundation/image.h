// In-memory rasters, their channel layouts and pixel-less image descriptions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>

#include "foundation/typed_value.h"

// Property map of images, image descriptions and reader/writer options; keys in image_properties.h.
using ImageProperties = std::map<int32_t, TypedValue>;

// Sample-type codes of ImageInfo; a numbering of their own, not TypedValue kinds.
namespace SampleType {
enum Code : int32_t {
    None = 0,
    Int8 = 1,
    UInt8 = 2,
    Int16 = 3,
    UInt16 = 4,
    Int32 = 5,
    UInt32 = 6,
    Float32 = 7,
    // 8 and 9 are 8-byte integers that nothing produces.
    Float64 = 10,
};
}  // namespace SampleType

// Which channel of an interleaved pixel holds which role; -1 means absent.
struct ChannelLayout {
    enum Preset { Intensity = 0, RGB = 1, RGBA = 2, Alpha = 3 };

    int32_t count = 0;
    int32_t red = -1;
    int32_t green = -1;
    int32_t blue = -1;
    int32_t alpha = -1;
    int32_t intensity = -1;
    int32_t depth = -1;
    // Only meaningful in the target layout of a conversion: source channels feeding colour and alpha.
    int32_t colorSource = -1;
    int32_t alphaSource = -1;

    ChannelLayout() = default;
    // An unknown preset gives the default layout.
    static ChannelLayout fromPreset(int preset);
};

// A copy of the value under key, or of def when the key is absent.
TypedValue imageProperty(const ImageProperties& properties, int32_t key, const TypedValue& def);
void setImageProperty(ImageProperties& properties, int32_t key, int value);

// Reads roles from keys 5..10 as stored (no range check).
ChannelLayout channelLayoutFromProperties(const ImageProperties& properties, int32_t channels);
// Stores in-range roles under keys 5..10 and erases the others.
void storeChannelRoles(ImageProperties& properties, const ChannelLayout& layout, int32_t channels);

// Element type to SampleType code: unsigned char 2, unsigned short 4, float 7, double 10, else 0.
template <class T>
struct SampleTypeOf {
    static constexpr int32_t value = SampleType::None;
};
template <>
struct SampleTypeOf<unsigned char> {
    static constexpr int32_t value = SampleType::UInt8;
};
template <>
struct SampleTypeOf<unsigned short> {
    static constexpr int32_t value = SampleType::UInt16;
};
template <>
struct SampleTypeOf<float> {
    static constexpr int32_t value = SampleType::Float32;
};
template <>
struct SampleTypeOf<double> {
    static constexpr int32_t value = SampleType::Float64;
};

// Interleaved raster; instantiated for unsigned char, unsigned short, float and int.
// Owning images are compact; views (buffer == nullptr) wrap memory kept alive by their creator.
template <class T>
class image {
public:
    uint64_t width = 0;
    uint64_t height = 0;
    int32_t channels = 0;
    uint64_t stride = 0;  // in samples, not bytes
    T* data = nullptr;
    T* buffer = nullptr;
    ImageProperties properties;

    // Owning, compact, samples left uninitialised. Throws std::bad_alloc when the byte size cannot
    // be represented (negative channels, overflow) or allocated.
    image(uint64_t width, uint64_t height, int32_t channels);
    // View on memory owned elsewhere.
    image(uint64_t width, uint64_t height, int32_t channels, T* data, uint64_t stride);
    // Always an owning, compact image, also when copying a view.
    image(const image& other);
    image& operator=(const image&) = delete;
    ~image();

    T* row(uint64_t y) { return data + y * stride; }
    const T* row(uint64_t y) const { return data + y * stride; }

    ChannelLayout channelLayout() const;
    // False, changing nothing, when the layout's count differs from channels.
    bool setChannelLayout(const ChannelLayout& layout);
};

extern template class image<unsigned char>;
extern template class image<unsigned short>;
extern template class image<float>;
extern template class image<int>;

// Samples in a compact width x height x channels array of T; throws std::bad_alloc when the
// count or its byte size does not fit.
size_t checkedSampleCount(uint64_t width, uint64_t height, int64_t channels, size_t sampleBytes);

// An image file or frame without its pixels.
struct ImageInfo {
    uint64_t width = 0;
    uint64_t height = 0;
    int32_t channels = 0;
    int32_t sampleType = SampleType::None;
    int32_t tileWidth = 0;  // both tile sizes non-zero: tiled
    int32_t tileHeight = 0;
    ImageProperties properties;

    ImageInfo() = default;
    ImageInfo(uint64_t width, uint64_t height, int32_t channels, int32_t sampleType);

    // Sets channels to the layout's count, then stores the roles; always true.
    bool setChannelLayout(const ChannelLayout& layout);

    uint64_t bytesPerSample() const;
    uint64_t bytesPerPixel() const;
    uint64_t rowBytes() const;
    uint64_t tileBytes() const;
};

ChannelLayout channelLayoutOf(const ImageInfo& info);

// Bytes per sample of a SampleType code; 0 for codes outside 1..10.
uint64_t sampleTypeBytes(int32_t sampleType);
