#include "foundation/imageio/tiff.h"

#include <tiffio.h>

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <sstream>
#include <tiffio.hxx>

#include "foundation/image_properties.h"
#include "foundation/imageio/stream_util.h"
#include "foundation/typed_value.h"

namespace {

// GeoTIFF and GDAL fields, unknown to libtiff itself; merged into every file it opens.
const TIFFFieldInfo kGeoFields[] = {
    {33550, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1,
     const_cast<char*>("GeoPixelScale")},
    {33920, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1,
     const_cast<char*>("Intergraph TransformationMatrix")},
    {34264, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1,
     const_cast<char*>("GeoTransformationMatrix")},
    {33922, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1, const_cast<char*>("GeoTiePoints")},
    {34735, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_SHORT, FIELD_CUSTOM, 1, 1,
     const_cast<char*>("GeoKeyDirectory")},
    {34736, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1,
     const_cast<char*>("GeoDoubleParams")},
    {34737, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_ASCII, FIELD_CUSTOM, 1, 0,
     const_cast<char*>("GeoASCIIParams")},
    {42113, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_ASCII, FIELD_CUSTOM, 1, 0, const_cast<char*>("GDAL_NODATA")},
};

void extendTags(TIFF* tif) {
    TIFFMergeFieldInfo(tif, kGeoFields, sizeof(kGeoFields) / sizeof(kGeoFields[0]));
}

// Set while this thread decodes pixels: the watch of the read in progress.
thread_local bool* shortfallSeen = nullptr;

// Decoders report data that does not fill what the directory describes (a JPEG strip smaller than
// the strip, a run past the end of a fax line, a premature end of data) as warnings and go on,
// leaving the rest of the caller's buffer as it was.
bool reportsShortfall(const char* text) {
    static const char* const kPatterns[] = {"size", "Premature", "Not enough", "expected", "fewer"};
    for (const char* pattern : kPatterns) {
        if (std::strstr(text, pattern)) {
            return true;
        }
    }
    return false;
}

// Warnings are not printed; those that report a shortfall fail the read during which they came.
void onWarning(const char* /*module*/, const char* format, va_list arguments) {
    if (!shortfallSeen) {
        return;
    }
    char text[512];
    std::vsnprintf(text, sizeof(text), format, arguments);
    if (reportsShortfall(text)) {
        *shortfallSeen = true;
    }
}

// Watches the warnings of one pixel read on this thread.
class ShortfallWatch {
public:
    ShortfallWatch() : previous_(shortfallSeen) { shortfallSeen = &seen_; }
    ~ShortfallWatch() { shortfallSeen = previous_; }
    ShortfallWatch(const ShortfallWatch&) = delete;
    ShortfallWatch& operator=(const ShortfallWatch&) = delete;
    bool seen() const { return seen_; }

private:
    bool seen_ = false;
    bool* previous_;
};

// The extender and the warning handler are process-wide library state; readers and writers on
// several threads may be the first to open.
void setUpLibrary() {
    static std::once_flag once;
    std::call_once(once, [] {
        TIFFSetTagExtender(&extendTags);
        TIFFSetWarningHandler(&onWarning);
    });
}

// The most bytes of samples one stored byte can stand for under a compression: a run of 128 bytes
// in 2 for PackBits, deflate's limit, LZW's longest string per 12-bit code. Codecs without a
// small bound (JPEG with arithmetic coding, fax, zstd, LZMA and the rest) get one that still
// keeps a tiny file from asking for terabytes.
uint64_t maxExpansion(uint16_t compression) {
    switch (compression) {
        case COMPRESSION_NONE:
            return 1;
        case COMPRESSION_PACKBITS:
            return 64;
        case COMPRESSION_ADOBE_DEFLATE:
        case COMPRESSION_DEFLATE:
            return 1032;
        case COMPRESSION_LZW:
            return 4096;
        default:
            return uint64_t(1) << 20;
    }
}

// Associated (premultiplied) alpha: colour samples divided by alpha, rounded, so that callers get
// the ordinary alpha they expect. Zero alpha gives zero colour.
template <class T>
void unpremultiplyInteger(unsigned char* data, uint64_t pixels, int32_t channels, int32_t alpha) {
    T* samples = reinterpret_cast<T*>(data);
    const uint64_t full = std::numeric_limits<T>::max();
    for (uint64_t p = 0; p < pixels; ++p, samples += channels) {
        T a;
        std::memcpy(&a, samples + alpha, sizeof(T));
        for (int32_t c = 0; c < channels; ++c) {
            if (c == alpha) {
                continue;
            }
            T v;
            std::memcpy(&v, samples + c, sizeof(T));
            const uint64_t scaled = a == 0 ? 0 : (uint64_t(v) * full + a / 2) / a;
            v = static_cast<T>(std::min(scaled, full));
            std::memcpy(samples + c, &v, sizeof(T));
        }
    }
}

template <class T>
void unpremultiplyFloat(unsigned char* data, uint64_t pixels, int32_t channels, int32_t alpha) {
    T* samples = reinterpret_cast<T*>(data);
    for (uint64_t p = 0; p < pixels; ++p, samples += channels) {
        T a;
        std::memcpy(&a, samples + alpha, sizeof(T));
        for (int32_t c = 0; c < channels; ++c) {
            if (c == alpha) {
                continue;
            }
            T v;
            std::memcpy(&v, samples + c, sizeof(T));
            v = a > 0 ? v / a : T(0);
            std::memcpy(samples + c, &v, sizeof(T));
        }
    }
}

void unpremultiply(int32_t sampleType, unsigned char* data, uint64_t pixels, int32_t channels,
                   int32_t alpha) {
    switch (sampleType) {
        case SampleType::UInt8:
            unpremultiplyInteger<uint8_t>(data, pixels, channels, alpha);
            break;
        case SampleType::UInt16:
            unpremultiplyInteger<uint16_t>(data, pixels, channels, alpha);
            break;
        case SampleType::Float32:
            unpremultiplyFloat<float>(data, pixels, channels, alpha);
            break;
        case SampleType::Float64:
            unpremultiplyFloat<double>(data, pixels, channels, alpha);
            break;
        default:
            break;  // signed samples: refused with associated alpha at open
    }
}

bool isRational(TIFFDataType type) {
    return type == TIFF_RATIONAL || type == TIFF_SRATIONAL;
}

// Rationals are held as float or double depending on the field definition; TIFFGetField hands
// out and TIFFSetField takes arrays in that width.
bool rationalAsDouble(const TIFFField* field) {
    return isRational(TIFFFieldDataType(field)) && TIFFFieldSetGetSize(field) == 8;
}

TypedValue textValue(const char* text, size_t maxLength) {
    return TypedValue::fromString(tagText(text, maxLength));
}

// count elements of the field's storage type at p, as the TypedValue kind of its TIFF type.
TypedValue arrayValue(const TIFFField* field, const void* p, uint64_t count) {
    switch (TIFFFieldDataType(field)) {
        case TIFF_BYTE:
        case TIFF_UNDEFINED:
            return TypedValue::fromUInt8Buffer(static_cast<const uint8_t*>(p), count);
        case TIFF_SBYTE:
            return TypedValue::fromInt8Buffer(static_cast<const int8_t*>(p), count);
        case TIFF_SHORT:
            return TypedValue::fromUInt16Buffer(static_cast<const uint16_t*>(p), count);
        case TIFF_SSHORT:
            return TypedValue::fromInt16Buffer(static_cast<const int16_t*>(p), count);
        case TIFF_LONG:
        case TIFF_IFD:
            return TypedValue::fromUInt32Buffer(static_cast<const uint32_t*>(p), count);
        case TIFF_SLONG:
            return TypedValue::fromInt32Buffer(static_cast<const int32_t*>(p), count);
        case TIFF_LONG8:
        case TIFF_IFD8:
            return TypedValue::fromUInt64Buffer(static_cast<const uint64_t*>(p), count);
        case TIFF_SLONG8:
            return TypedValue::fromInt64Buffer(static_cast<const int64_t*>(p), count);
        case TIFF_FLOAT:
            return TypedValue::fromFloatBuffer(static_cast<const float*>(p), count);
        case TIFF_RATIONAL:
        case TIFF_SRATIONAL:
            if (rationalAsDouble(field)) {
                return TypedValue::fromDoubleBuffer(static_cast<const double*>(p), count)
                    .converted(TypedValue::Float);
            }
            return TypedValue::fromFloatBuffer(static_cast<const float*>(p), count);
        case TIFF_DOUBLE:
            return TypedValue::fromDoubleBuffer(static_cast<const double*>(p), count);
        case TIFF_ASCII:
            return textValue(static_cast<const char*>(p), count);
        default:
            return TypedValue();
    }
}

// Where TIFFGetField writes a single value; which member depends on the field's type.
union Slot {
    uint8_t u8;
    int8_t i8;
    uint16_t u16;
    int16_t i16;
    uint32_t u32;
    int32_t i32;
    uint64_t u64;
    int64_t i64;
    float f;
    double d;
};

TypedValue slotValue(const TIFFField* field, const Slot& slot) {
    switch (TIFFFieldDataType(field)) {
        case TIFF_BYTE:
        case TIFF_UNDEFINED:
            return TypedValue::fromUInt8(slot.u8);
        case TIFF_SBYTE:
            return TypedValue::fromInt8(slot.i8);
        case TIFF_SHORT:
            return TypedValue::fromUInt16(slot.u16);
        case TIFF_SSHORT:
            return TypedValue::fromInt16(slot.i16);
        case TIFF_LONG:
        case TIFF_IFD:
            return TypedValue::fromUInt(slot.u32);
        case TIFF_SLONG:
            return TypedValue::fromInt(slot.i32);
        case TIFF_LONG8:
        case TIFF_IFD8:
            return TypedValue::fromUInt64(slot.u64);
        case TIFF_SLONG8:
            return TypedValue::fromInt64(slot.i64);
        case TIFF_FLOAT:
            return TypedValue::fromFloat(slot.f);
        case TIFF_RATIONAL:
        case TIFF_SRATIONAL:
            return TypedValue::fromFloat(rationalAsDouble(field) ? static_cast<float>(slot.d) : slot.f);
        case TIFF_DOUBLE:
            return TypedValue::fromDouble(slot.d);
        default:
            return TypedValue();
    }
}

// Copies the tags of the current directory that a table names into properties.
void tagsToProperties(TIFF* tif, const ImageKeyTagTable& table, ImageProperties& properties) {
    for (const ImageKeyTag& row : table) {
        const TIFFField* field = TIFFFieldWithTag(tif, row.tag);
        if (!field || row.tiffType == TiffType::None || TIFFFieldDataType(field) != row.tiffType) {
            continue;
        }
        if (row.tag == TIFFTAG_COMPRESSION) {
            uint16_t v = 0;
            if (TIFFGetField(tif, row.tag, &v)) {
                properties[row.key] = TypedValue::fromUInt16(v);
            }
            continue;
        }
        if (row.tag == TIFFTAG_PAGENUMBER) {
            uint16_t page = 0;
            uint16_t pages = 0;
            if (TIFFGetField(tif, row.tag, &page, &pages)) {
                properties[row.key] = TypedValue::fromUInt16Array({page, pages});
            }
            continue;
        }
        const int readCount = TIFFFieldReadCount(field);
        const bool text = TIFFFieldDataType(field) == TIFF_ASCII;
        TypedValue value;
        if (TIFFFieldPassCount(field)) {
            void* p = nullptr;
            uint64_t count = 0;
            if (readCount == TIFF_VARIABLE2) {
                uint32_t n = 0;
                if (!TIFFGetField(tif, row.tag, &n, &p)) {
                    continue;
                }
                count = n;
            } else {
                uint16_t n = 0;
                if (!TIFFGetField(tif, row.tag, &n, &p)) {
                    continue;
                }
                count = n;
            }
            if (count == 0 || !p) {
                continue;
            }
            value = arrayValue(field, p, count);
        } else if (text || readCount > 1) {
            void* p = nullptr;
            if (!TIFFGetField(tif, row.tag, &p) || !p) {
                continue;
            }
            value = text ? textValue(static_cast<const char*>(p), SIZE_MAX)
                         : arrayValue(field, p, static_cast<uint64_t>(readCount));
        } else if (readCount == 1) {
            Slot slot;
            std::memset(&slot, 0, sizeof(slot));
            if (!TIFFGetField(tif, row.tag, &slot)) {
                continue;
            }
            value = slotValue(field, slot);
        } else {
            // Variable counts handed out without a count cannot be measured.
            continue;
        }
        if (value.isValid()) {
            properties[row.key] = std::move(value);
        }
    }
}

// Sets the tags that a table names from properties; a tag the library refuses is left out.
void propertiesToTags(TIFF* tif, const ImageKeyTagTable& table, const ImageProperties& properties) {
    for (const ImageKeyTag& row : table) {
        const auto it = properties.find(row.key);
        if (it == properties.end()) {
            continue;
        }
        const TIFFField* field = TIFFFieldWithTag(tif, row.tag);
        if (!field) {
            continue;
        }
        const TIFFDataType type = TIFFFieldDataType(field);
        // Text for a byte tag (the XMP packet a JPEG reader keeps as text) goes out as
        // its bytes; the numeric conversion would keep only what atoi makes of it.
        const bool textAsBytes =
            it->second.kind() == TypedValue::String && (type == TIFF_BYTE || type == TIFF_UNDEFINED);
        const std::string text = textAsBytes ? it->second.toString() : std::string();
        const TypedValue value = textAsBytes ? TypedValue::fromUInt8Buffer(
                                                   reinterpret_cast<const uint8_t*>(text.data()), text.size())
                                             : it->second.converted(typedValueKindOfTiffType(type));
        if (!value.isValid()) {
            continue;
        }
        // Arrays go to the library in its storage width.
        const TypedValue stored = rationalAsDouble(field) ? value.converted(TypedValue::Double) : value;
        void* values = const_cast<void*>(stored.data());
        const uint64_t count = value.count();

        if (TIFFFieldPassCount(field)) {
            if (count == 0 || !values) {
                continue;
            }
            if (TIFFFieldWriteCount(field) == TIFF_VARIABLE2) {
                if (count > UINT32_MAX) {
                    continue;
                }
                TIFFSetField(tif, row.tag, static_cast<uint32_t>(count), values);
            } else {
                // A 16-bit count cannot describe more; truncating would store a different value.
                if (count > UINT16_MAX) {
                    continue;
                }
                TIFFSetField(tif, row.tag, static_cast<int>(count), values);
            }
            continue;
        }
        if (type == TIFF_ASCII) {
            TIFFSetField(tif, row.tag, value.toString().c_str());
            continue;
        }
        if (row.tag == TIFFTAG_PAGENUMBER) {
            if (count == 2) {
                const std::vector<uint16_t> v = value.toUInt16Vector();
                TIFFSetField(tif, row.tag, static_cast<int>(v[0]), static_cast<int>(v[1]));
            }
            continue;
        }
        const int writeCount = TIFFFieldWriteCount(field);
        if (writeCount <= 0 || count != static_cast<uint64_t>(writeCount)) {
            continue;
        }
        if (writeCount > 1) {
            TIFFSetField(tif, row.tag, values);
            continue;
        }
        switch (type) {
            case TIFF_BYTE:
            case TIFF_UNDEFINED:
                TIFFSetField(tif, row.tag, static_cast<int>(value.toUInt8()));
                break;
            case TIFF_SBYTE:
                TIFFSetField(tif, row.tag, static_cast<int>(value.toInt8()));
                break;
            case TIFF_SHORT:
                TIFFSetField(tif, row.tag, static_cast<int>(value.toUInt16()));
                break;
            case TIFF_SSHORT:
                TIFFSetField(tif, row.tag, static_cast<int>(value.toInt16()));
                break;
            case TIFF_LONG:
            case TIFF_IFD:
                TIFFSetField(tif, row.tag, value.toUInt());
                break;
            case TIFF_SLONG:
                TIFFSetField(tif, row.tag, value.toInt());
                break;
            case TIFF_RATIONAL:
            case TIFF_SRATIONAL:
            case TIFF_FLOAT:
            case TIFF_DOUBLE:
                TIFFSetField(tif, row.tag, value.toDouble());
                break;
            case TIFF_LONG8:
            case TIFF_IFD8:
                TIFFSetField(tif, row.tag, value.toUInt64());
                break;
            case TIFF_SLONG8:
                TIFFSetField(tif, row.tag, value.toInt64());
                break;
            default:
                break;
        }
    }
}

int32_t sampleTypeOf(uint16_t bits, uint16_t format) {
    switch (bits) {
        case 1:
        case 2:
        case 4:
        case 8:
            return format == SAMPLEFORMAT_INT ? SampleType::Int8 : SampleType::UInt8;
        case 16:
            if (format == SAMPLEFORMAT_UINT) {
                return SampleType::UInt16;
            }
            return format == SAMPLEFORMAT_INT ? SampleType::Int16 : SampleType::None;
        case 32:
            return format == SAMPLEFORMAT_IEEEFP ? SampleType::Float32 : SampleType::None;
        case 64:
            return format == SAMPLEFORMAT_IEEEFP ? SampleType::Float64 : SampleType::None;
        default:
            return SampleType::None;
    }
}

uint64_t packedBytes(uint64_t samples, int32_t bits) {
    return (samples * static_cast<uint64_t>(bits) + 7) / 8;
}

// Planes of `count` samples each, planeStride bytes apart, to interleaved pixels.
template <class Sample>
void interleave(const unsigned char* planes, uint64_t planeStride, uint64_t count, int32_t channels,
                unsigned char* out) {
    Sample* dst = reinterpret_cast<Sample*>(out);
    for (int32_t s = 0; s < channels; ++s) {
        const Sample* plane =
            reinterpret_cast<const Sample*>(planes + static_cast<uint64_t>(s) * planeStride);
        for (uint64_t i = 0; i < count; ++i) {
            std::memcpy(dst + i * static_cast<uint64_t>(channels) + static_cast<uint64_t>(s), plane + i,
                        sizeof(Sample));
        }
    }
}

void interleavePlanes(const unsigned char* planes, uint64_t planeStride, uint64_t count, int32_t channels,
                      uint64_t sampleBytes, unsigned char* out) {
    switch (sampleBytes) {
        case 1:
            interleave<uint8_t>(planes, planeStride, count, channels, out);
            break;
        case 2:
            interleave<uint16_t>(planes, planeStride, count, channels, out);
            break;
        case 4:
            interleave<uint32_t>(planes, planeStride, count, channels, out);
            break;
        default:
            interleave<uint64_t>(planes, planeStride, count, channels, out);
            break;
    }
}

// Packed 1/2/4-bit samples, most significant first, scaled to 0..255.
void expandBits(const unsigned char* packed, uint64_t count, int32_t bits, unsigned char* out) {
    const uint64_t perByte = 8 / static_cast<uint64_t>(bits);
    const unsigned mask = (1u << bits) - 1;
    for (uint64_t i = 0; i < count; ++i) {
        const unsigned shift = static_cast<unsigned>(bits) * static_cast<unsigned>(perByte - i % perByte - 1);
        const unsigned v = (packed[i / perByte] >> shift) & mask;
        out[i] = static_cast<unsigned char>(v * 255 / mask);
    }
}

}  // namespace

ImageReaderTIFF::~ImageReaderTIFF() {
    close();
}

bool ImageReaderTIFF::open(std::istream& stream, const ImageProperties& /*options*/) {
    setUpLibrary();
    close();
    stream_ = &stream;
    // Measured before the library moves the stream (and may leave it at its end).
    const std::streampos start = stream.tellg();
    fileBytesKnown_ = streamLength(stream, start, fileBytes_);
    directory_ = 0;
    nextRow_ = 0;
    handle_ = TIFFStreamOpen("dummy", &stream);
    if (!handle_) {
        directory_ = -1;
        return false;
    }
    return readDirectory();
}

bool ImageReaderTIFF::close() {
    if (handle_) {
        TIFFClose(handle_);
        handle_ = nullptr;
    }
    directory_ = -1;
    directoryUsable_ = false;
    palette_.clear();
    return true;
}

int ImageReaderTIFF::currentFrame() {
    return directory_;
}

bool ImageReaderTIFF::selectFrame(int n) {
    if (!handle_ || n < 0) {
        return false;
    }
    if (n == directory_) {
        return directoryUsable_;
    }
    if (!TIFFSetDirectory(handle_, static_cast<tdir_t>(n))) {
        directory_ = -1;
        directoryUsable_ = false;
        return false;
    }
    directory_ = n;
    nextRow_ = 0;
    return readDirectory();
}

void ImageReaderTIFF::applyJpegColorMode() {
    // The codec then hands out RGB samples instead of subsampled YCbCr.
    if (jpegColorMode_) {
        TIFFSetField(handle_, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    }
}

bool ImageReaderTIFF::readDirectory() {
    directoryUsable_ = false;
    damaged_ = false;
    jpegColorMode_ = false;
    associatedAlpha_ = -1;
    stripFirstRow_ = stripEndRow_ = -1;
    palette_.clear();
    TIFF* tif = handle_;
    uint32_t width = 0;
    uint32_t height = 0;
    if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height)) {
        return false;
    }
    uint16_t samples = 1;
    uint16_t bits = 8;
    uint16_t compression = COMPRESSION_NONE;
    uint16_t format = SAMPLEFORMAT_UINT;
    uint16_t planar = PLANARCONFIG_CONTIG;
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    uint16_t extraCount = 0;
    uint16_t* extra = nullptr;
    if (!TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra) || !extra) {
        extraCount = 0;
        extra = nullptr;
    }
    uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric)) {
        photometric = PHOTOMETRIC_MINISBLACK;
    }
    uint32_t tileWidth = 0;
    uint32_t tileHeight = 0;
    const bool tiled = TIFFIsTiled(tif) != 0;
    if (tiled) {
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tileWidth);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &tileHeight);
    }
    compression_ = compression;
    // Old-style JPEG: libtiff's decoder knows no colour mode and hands out subsampled YCbCr.
    if (compression == COMPRESSION_OJPEG) {
        return false;
    }
    if (compression == COMPRESSION_JPEG) {
        if (photometric == PHOTOMETRIC_YCBCR) {
            jpegColorMode_ = true;
            applyJpegColorMode();
            photometric = PHOTOMETRIC_RGB;
        } else if (photometric != PHOTOMETRIC_RGB && photometric != PHOTOMETRIC_MINISBLACK &&
                   photometric != PHOTOMETRIC_MINISWHITE) {
            // CMYK and the rest have no channel roles that would describe them truly.
            return false;
        }
    }

    info = ImageInfo(width, height, samples, SampleType::None);
    bitsPerSample_ = bits;
    photometric_ = photometric;
    planarConfig_ = planar;
    // Tile sizes travel as int32; a tiled directory without a usable size cannot be decoded.
    if (tiled && (tileWidth == 0 || tileHeight == 0 || tileWidth > INT32_MAX || tileHeight > INT32_MAX)) {
        return false;
    }
    info.tileWidth = static_cast<int32_t>(tileWidth);
    info.tileHeight = static_cast<int32_t>(tileHeight);
    info.sampleType = sampleTypeOf(bits, format);
    if (info.sampleType == SampleType::None || samples == 0) {
        return false;
    }

    if (photometric == PHOTOMETRIC_PALETTE) {
        // Indices are single samples; the colour map has 2^bits entries per colour.
        if (bits > 8 || samples != 1) {
            return false;
        }
        uint16_t* red = nullptr;
        uint16_t* green = nullptr;
        uint16_t* blue = nullptr;
        if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue) || !red || !green || !blue) {
            return false;
        }
        const size_t entries = size_t(1) << bits;
        palette_.reserve(3 * entries);
        palette_.insert(palette_.end(), red, red + entries);
        palette_.insert(palette_.end(), green, green + entries);
        palette_.insert(palette_.end(), blue, blue + entries);
        info.setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::RGB));
    } else {
        // Packed samples are expanded for single-channel rows only.
        if (bits < 8 && (samples != 1 || tiled)) {
            return false;
        }
        ChannelLayout layout;
        layout.count = samples;
        if (samples >= extraCount + 3 && photometric == PHOTOMETRIC_RGB) {
            layout.red = 0;
            layout.green = 1;
            layout.blue = 2;
        }
        for (int i = 0; i < extraCount; ++i) {
            const int index = samples - extraCount + i;
            if ((extra[i] == EXTRASAMPLE_ASSOCALPHA || extra[i] == EXTRASAMPLE_UNASSALPHA) && index >= 0 &&
                index < samples) {
                layout.alpha = index;
                associatedAlpha_ = extra[i] == EXTRASAMPLE_ASSOCALPHA ? index : -1;
            }
        }
        // Premultiplied samples are divided out on reading; signed ones have no such division.
        if (associatedAlpha_ >= 0 &&
            (info.sampleType == SampleType::Int8 || info.sampleType == SampleType::Int16)) {
            return false;
        }
        info.setChannelLayout(layout);
    }

    tagsToProperties(tif, tiffKeyTags(), info.properties);
    uint64_t exifOffset = 0;
    if (TIFFGetField(tif, TIFFTAG_EXIFIFD, &exifOffset)) {
        if (TIFFReadEXIFDirectory(tif, exifOffset)) {
            tagsToProperties(tif, exifKeyTags(), info.properties);
        }
        if (!TIFFSetDirectory(tif, static_cast<tdir_t>(directory_))) {
            return false;
        }
    }
    uint64_t gpsOffset = 0;
    if (TIFFGetField(tif, TIFFTAG_GPSIFD, &gpsOffset)) {
        if (TIFFReadGPSDirectory(tif, gpsOffset)) {
            tagsToProperties(tif, gpsKeyTags(), info.properties);
        }
        if (!TIFFSetDirectory(tif, static_cast<tdir_t>(directory_))) {
            return false;
        }
    }
    // Rereading the directory resets the codec's colour mode.
    applyJpegColorMode();
    info.properties[ImageKey::Compression] = TypedValue::fromInt(compression);

    if (!checkDecodedSizes()) {
        return false;
    }
    if (!samplesFitFile()) {
        // Told, so that a file refused for it is not just one that "can't be read".
        damage = "the header states " + std::to_string(info.width) + " x " + std::to_string(info.height) +
                 " pixels, more than the file holds";
        return false;
    }
    directoryUsable_ = true;
    return true;
}

// The samples a directory declares must fit in the file's bytes at the best ratio its compression
// can reach, before anyone allocates for them: a few damaged bytes must not ask for terabytes.
bool ImageReaderTIFF::samplesFitFile() {
    if (!fileBytesKnown_) {
        return true;  // a stream that cannot tell its length is trusted
    }
    const uint64_t available = fileBytes_;
    TIFF* tif = handle_;
    uint64_t decoded = 0;
    if (TIFFIsTiled(tif)) {
        if (__builtin_mul_overflow(TIFFTileSize64(tif), uint64_t(TIFFNumberOfTiles(tif)), &decoded)) {
            return false;
        }
    } else {
        const uint64_t planes =
            planarConfig_ == PLANARCONFIG_SEPARATE ? static_cast<uint64_t>(info.channels) : 1;
        if (__builtin_mul_overflow(TIFFScanlineSize64(tif), info.height, &decoded) ||
            __builtin_mul_overflow(decoded, planes, &decoded)) {
            return false;
        }
    }
    uint64_t budget = 0;
    if (__builtin_mul_overflow(available, maxExpansion(static_cast<uint16_t>(compression_)), &budget)) {
        return true;
    }
    return decoded <= budget;
}

// The library decodes straight into buffers sized from info, so what it will write per row or
// tile must be what info promises (or, for packed and palette samples, what is expanded).
bool ImageReaderTIFF::checkDecodedSizes() {
    TIFF* tif = handle_;
    const uint64_t sampleBytes = info.bytesPerSample();
    const uint64_t channels = static_cast<uint64_t>(info.channels);
    const bool palette = photometric_ == PHOTOMETRIC_PALETTE;
    const bool planes = planarConfig_ == PLANARCONFIG_SEPARATE && info.channels > 1;
    if (info.tileWidth > 0) {
        const uint64_t tw = static_cast<uint64_t>(info.tileWidth);
        const uint64_t th = static_cast<uint64_t>(info.tileHeight);
        const uint64_t tileSize = TIFFTileSize64(tif);
        uint64_t pixels = 0;
        uint64_t expected = 0;
        if (tileSize == 0 || __builtin_mul_overflow(tw, th, &pixels)) {
            return false;
        }
        if (palette) {
            const uint64_t rowSize = TIFFTileRowSize64(tif);
            return rowSize >= packedBytes(tw, bitsPerSample_) &&
                   !__builtin_mul_overflow(rowSize, th, &expected) && tileSize >= expected;
        }
        const uint64_t pixelSamples = planes ? 1 : channels;
        return !__builtin_mul_overflow(pixels, pixelSamples * sampleBytes, &expected) && tileSize == expected;
    }
    const uint64_t scanline = TIFFScanlineSize64(tif);
    if (scanline == 0) {
        return false;
    }
    if (palette || bitsPerSample_ < 8) {
        return scanline >= packedBytes(info.width, bitsPerSample_);
    }
    const uint64_t pixelSamples = planes ? 1 : channels;
    uint64_t expected = 0;
    return !__builtin_mul_overflow(info.width, pixelSamples * sampleBytes, &expected) && scanline == expected;
}

bool ImageReaderTIFF::growScratch(uint64_t bytes) {
    if (bytes > scratch_.max_size()) {
        return false;
    }
    try {
        if (scratch_.size() < bytes) {
            scratch_.resize(static_cast<size_t>(bytes));
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

void ImageReaderTIFF::expandPalette(const unsigned char* indices, uint64_t count, unsigned char* rgb) const {
    const uint64_t perByte = 8 / static_cast<uint64_t>(bitsPerSample_);
    const unsigned mask = (1u << bitsPerSample_) - 1;
    const size_t entries = size_t(1) << bitsPerSample_;
    const uint16_t* red = palette_.data();
    const uint16_t* green = red + entries;
    const uint16_t* blue = green + entries;
    for (uint64_t i = 0; i < count; ++i) {
        const unsigned shift =
            static_cast<unsigned>(bitsPerSample_) * static_cast<unsigned>(perByte - i % perByte - 1);
        const unsigned index = (indices[i / perByte] >> shift) & mask;
        // The high byte: maps written as v x 256 and as v x 257 both give v back.
        rgb[3 * i] = static_cast<unsigned char>(red[index] >> 8);
        rgb[3 * i + 1] = static_cast<unsigned char>(green[index] >> 8);
        rgb[3 * i + 2] = static_cast<unsigned char>(blue[index] >> 8);
    }
}

void ImageReaderTIFF::invertRow(unsigned char* data, uint64_t bytes) const {
    // White is zero: 8-bit samples are turned the right way round, wider ones are left alone.
    if (photometric_ != PHOTOMETRIC_MINISWHITE || info.sampleType != SampleType::UInt8) {
        return;
    }
    for (uint64_t i = 0; i < bytes; ++i) {
        data[i] = static_cast<unsigned char>(255 - data[i]);
    }
}

// Codecs decode a strip from its start only, so planes read row by row in turn would each restart
// their strip. The strip holding row is decoded once per plane and kept until a row outside it is
// asked for.
bool ImageReaderTIFF::readPlaneStrips(int row) {
    if (row >= stripFirstRow_ && row < stripEndRow_) {
        return true;
    }
    stripFirstRow_ = stripEndRow_ = -1;
    TIFF* tif = handle_;
    uint32_t rowsPerStrip = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    if (rowsPerStrip == 0 || info.height > INT32_MAX || static_cast<uint64_t>(row) >= info.height) {
        return false;
    }
    const uint64_t first = static_cast<uint64_t>(row) / rowsPerStrip * rowsPerStrip;
    const uint64_t rows = std::min<uint64_t>(rowsPerStrip, info.height - first);
    const uint64_t planeRowBytes = info.width * info.bytesPerSample();
    uint64_t planeBytes = 0;
    uint64_t total = 0;
    if (__builtin_mul_overflow(planeRowBytes, rows, &planeBytes) ||
        __builtin_mul_overflow(planeBytes, static_cast<uint64_t>(info.channels), &total) ||
        planeBytes > static_cast<uint64_t>(INT64_MAX) || !growScratch(total)) {
        return false;
    }
    std::memset(scratch_.data(), 0, static_cast<size_t>(total));
    for (int32_t s = 0; s < info.channels; ++s) {
        const uint32_t strip = TIFFComputeStrip(tif, static_cast<uint32_t>(first), static_cast<uint16_t>(s));
        const tmsize_t got =
            TIFFReadEncodedStrip(tif, strip, scratch_.data() + static_cast<uint64_t>(s) * planeBytes,
                                 static_cast<tmsize_t>(planeBytes));
        if (got < 0 || static_cast<uint64_t>(got) < planeBytes) {
            return false;
        }
    }
    stripPlaneBytes_ = planeBytes;
    stripFirstRow_ = static_cast<int32_t>(first);
    stripEndRow_ = static_cast<int32_t>(first + rows);
    return true;
}

bool ImageReaderTIFF::readRow(int row, void* buffer) {
    nextRow_ = row < INT32_MAX ? row + 1 : row;
    if (!handle_ || !directoryUsable_ || damaged_ || row < 0 || !buffer) {
        return false;
    }
    TIFF* tif = handle_;
    unsigned char* out = static_cast<unsigned char*>(buffer);
    const uint32_t y = static_cast<uint32_t>(row);
    ShortfallWatch watch;
    // A decoder may leave part of what it was given unwritten (a short strip) without failing.
    std::memset(out, 0, static_cast<size_t>(info.rowBytes()));
    bool ok = true;
    if (photometric_ == PHOTOMETRIC_PALETTE) {
        ok = bitsPerSample_ <= 8 && readScanlineToScratch(y);
        if (ok) {
            expandPalette(scratch_.data(), info.width, out);
        }
    } else if (planarConfig_ == PLANARCONFIG_SEPARATE && info.channels > 1) {
        ok = readPlaneStrips(row);
        if (ok) {
            const uint64_t planeRowBytes = info.width * info.bytesPerSample();
            const uint64_t inStrip = static_cast<uint64_t>(row - stripFirstRow_) * planeRowBytes;
            interleavePlanes(scratch_.data() + inStrip, stripPlaneBytes_, info.width, info.channels,
                             info.bytesPerSample(), out);
        }
    } else if (bitsPerSample_ < 8) {
        ok = readScanlineToScratch(y);
        if (ok) {
            expandBits(scratch_.data(), info.width, bitsPerSample_, out);
        }
    } else {
        ok = TIFFReadScanline(tif, out, y, 0) >= 0;
    }
    return finishSamples(ok && !watch.seen(), out, info.width);
}

bool ImageReaderTIFF::readTile(int x, int y, void* buffer) {
    if (!handle_ || !directoryUsable_ || damaged_ || info.tileWidth <= 0 || info.tileHeight <= 0 || x < 0 ||
        y < 0 || !buffer) {
        return false;
    }
    TIFF* tif = handle_;
    unsigned char* out = static_cast<unsigned char*>(buffer);
    const uint32_t tx = static_cast<uint32_t>(x);
    const uint32_t ty = static_cast<uint32_t>(y);
    const uint64_t tw = static_cast<uint64_t>(info.tileWidth);
    const uint64_t th = static_cast<uint64_t>(info.tileHeight);
    const uint64_t pixels = tw * th;
    ShortfallWatch watch;
    std::memset(out, 0, static_cast<size_t>(info.tileBytes()));
    bool ok = true;
    if (photometric_ == PHOTOMETRIC_PALETTE) {
        const uint64_t rowSize = TIFFTileRowSize64(tif);
        ok = readTileTo(tif, tx, ty, 0, nullptr);
        if (ok) {
            // Tile rows start on byte boundaries.
            for (uint64_t r = 0; r < th; ++r) {
                expandPalette(scratch_.data() + r * rowSize, tw, out + r * tw * 3);
            }
        }
    } else if (planarConfig_ == PLANARCONFIG_SEPARATE && info.channels > 1) {
        const uint64_t sampleBytes = info.bytesPerSample();
        const uint64_t planeBytes = pixels * sampleBytes;
        ok = growScratch(planeBytes * static_cast<uint64_t>(info.channels));
        for (int32_t s = 0; ok && s < info.channels; ++s) {
            ok = readTileTo(tif, tx, ty, static_cast<uint16_t>(s),
                            scratch_.data() + static_cast<uint64_t>(s) * planeBytes);
        }
        if (ok) {
            interleavePlanes(scratch_.data(), planeBytes, pixels, info.channels, sampleBytes, out);
        }
    } else {
        ok = readTileTo(tif, tx, ty, 0, out);
    }
    return finishSamples(ok && !watch.seen(), out, pixels);
}

// Decodes row y of plane 0 into the scratch buffer, zeroed first.
bool ImageReaderTIFF::readScanlineToScratch(uint32_t y) {
    const uint64_t bytes = TIFFScanlineSize64(handle_);
    if (!growScratch(bytes)) {
        return false;
    }
    std::memset(scratch_.data(), 0, static_cast<size_t>(bytes));
    return TIFFReadScanline(handle_, scratch_.data(), y, 0) >= 0;
}

// Decodes one tile of one plane into target, or into the zeroed scratch buffer when target is null;
// true only when the library delivered a whole tile.
bool ImageReaderTIFF::readTileTo(TIFF* tif, uint32_t x, uint32_t y, uint16_t plane, unsigned char* target) {
    const uint64_t bytes = TIFFTileSize64(tif);
    if (!target) {
        if (!growScratch(bytes)) {
            return false;
        }
        target = scratch_.data();
        std::memset(target, 0, static_cast<size_t>(bytes));
    }
    const tmsize_t got = TIFFReadTile(tif, target, x, y, 0, plane);
    return got >= 0 && static_cast<uint64_t>(got) == bytes;
}

// What every decoded row or tile of `pixels` pixels goes through: a shortfall marks the directory
// damaged (later rows of the same strip would be short as well); good samples lose premultiplied
// alpha and, white being zero, get inverted.
bool ImageReaderTIFF::finishSamples(bool ok, unsigned char* data, uint64_t pixels) {
    if (!ok) {
        damaged_ = true;
        return false;
    }
    if (associatedAlpha_ >= 0) {
        unpremultiply(info.sampleType, data, pixels, info.channels, associatedAlpha_);
    }
    invertRow(data, pixels * static_cast<uint64_t>(info.channels));
    return true;
}

ImageWriterTIFF::~ImageWriterTIFF() {
    close();
}

namespace {

// The directory fields of a written file; also set on the one-tile files that encode tiles apart,
// so that their codec sees exactly what the file's own would.
void setWriterFields(TIFF* tif, const ImageInfo& info, uint32_t width, uint32_t height, uint16_t bits,
                     uint16_t format) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    if (info.tileWidth > 0 && info.tileHeight > 0) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, static_cast<uint32_t>(info.tileWidth));
        TIFFSetField(tif, TIFFTAG_TILELENGTH, static_cast<uint32_t>(info.tileHeight));
    } else {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 32u);
    }
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, static_cast<int>(info.channels));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, static_cast<int>(bits));
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, static_cast<int>(format));
    const ChannelLayout layout = channelLayoutOf(info);
    const bool rgb = layout.red == 0 && layout.green == 1 && layout.blue == 2;
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, rgb ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    if (layout.alpha == info.channels - 1) {
        uint16_t alpha = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &alpha);
    }
    const auto minValue = info.properties.find(ImageKey::SMinSampleValue);
    if (minValue != info.properties.end()) {
        TIFFSetField(tif, TIFFTAG_SMINSAMPLEVALUE, minValue->second.toDouble());
    }
    const auto maxValue = info.properties.find(ImageKey::SMaxSampleValue);
    if (maxValue != info.properties.end()) {
        TIFFSetField(tif, TIFFTAG_SMAXSAMPLEVALUE, maxValue->second.toDouble());
    }
    propertiesToTags(tif, tiffKeyTags(), info.properties);
}

}  // namespace

bool ImageWriterTIFF::open(std::ostream& stream, const ImageInfo& requested) {
    close();
    info = requested;
    if (info.width == 0 || info.height == 0) {
        return false;
    }
    // The directory holds 32-bit sizes and a 16-bit sample count.
    if (info.width > UINT32_MAX || info.height > UINT32_MAX || info.channels < 1 ||
        info.channels > UINT16_MAX) {
        return false;
    }
    switch (info.sampleType) {
        case SampleType::Int8:
            bits_ = 8;
            format_ = SAMPLEFORMAT_INT;
            break;
        case SampleType::UInt8:
            bits_ = 8;
            format_ = SAMPLEFORMAT_UINT;
            break;
        case SampleType::Int16:
            bits_ = 16;
            format_ = SAMPLEFORMAT_INT;
            break;
        case SampleType::UInt16:
            bits_ = 16;
            format_ = SAMPLEFORMAT_UINT;
            break;
        case SampleType::Int32:
            bits_ = 32;
            format_ = SAMPLEFORMAT_INT;
            break;
        case SampleType::UInt32:
            bits_ = 32;
            format_ = SAMPLEFORMAT_UINT;
            break;
        case SampleType::Float32:
            bits_ = 32;
            format_ = SAMPLEFORMAT_IEEEFP;
            break;
        case SampleType::Float64:
            bits_ = 64;
            format_ = SAMPLEFORMAT_IEEEFP;
            break;
        default:
            return false;
    }
    const uint32_t tileWidth = imageProperty(info.properties, ImageKey::TileWidth, TypedValue()).toUInt();
    const uint32_t tileHeight = imageProperty(info.properties, ImageKey::TileHeight, TypedValue()).toUInt();
    const bool tiled = tileWidth != 0 && tileHeight != 0;
    if (tiled && (tileWidth > INT32_MAX || tileHeight > INT32_MAX)) {
        return false;
    }
    info.tileWidth = tiled ? static_cast<int32_t>(tileWidth) : 0;
    info.tileHeight = tiled ? static_cast<int32_t>(tileHeight) : 0;
    if (info.properties.find(ImageKey::Orientation) == info.properties.end()) {
        setImageProperty(info.properties, ImageKey::Orientation, ORIENTATION_TOPLEFT);
    }
    if (info.properties.find(ImageKey::Compression) == info.properties.end()) {
        setImageProperty(info.properties, ImageKey::Compression, COMPRESSION_LZW);
    }

    setUpLibrary();
    handle_ = TIFFStreamOpen("dummy", &stream);
    if (!handle_) {
        return false;
    }
    setWriterFields(handle_, info, static_cast<uint32_t>(info.width), static_cast<uint32_t>(info.height),
                    bits_, format_);
    if (TIFFCheckpointDirectory(handle_) != 1) {
        close();
        return false;
    }
    return true;
}

bool ImageWriterTIFF::close() {
    if (handle_) {
        TIFFClose(handle_);
        handle_ = nullptr;
    }
    return true;
}

bool ImageWriterTIFF::writeRow(int row, const void* data) {
    if (!handle_ || row < 0 || !data) {
        return false;
    }
    // No predictor is ever set, so the encoder leaves the caller's row untouched.
    if (TIFFWriteScanline(handle_, const_cast<void*>(data), static_cast<uint32_t>(row), 0) != 1) {
        return false;
    }
    return row % 16 != 0 || TIFFCheckpointDirectory(handle_) == 1;
}

bool ImageWriterTIFF::writeTile(int x, int y, const void* data) {
    if (!handle_ || x < 0 || y < 0 || !data) {
        return false;
    }
    return TIFFWriteTile(handle_, const_cast<void*>(data), static_cast<uint32_t>(x), static_cast<uint32_t>(y),
                         0, 0) != -1;
}

bool ImageWriterTIFF::encodesTilesApart() const {
    if (!handle_ || info.tileWidth <= 0 || info.tileHeight <= 0) {
        return false;
    }
    // Codecs whose tiles stand alone. JPEG shares its tables through the file's directory, which
    // a tile encoded elsewhere would not fill.
    switch (imageProperty(info.properties, ImageKey::Compression, TypedValue()).toUInt()) {
        case COMPRESSION_NONE:
        case COMPRESSION_LZW:
        case COMPRESSION_PACKBITS:
        case COMPRESSION_ADOBE_DEFLATE:
        case COMPRESSION_DEFLATE:
        case COMPRESSION_LZMA:
        case COMPRESSION_ZSTD:
            return true;
        default:
            return false;
    }
}

bool ImageWriterTIFF::encodeTile(const void* data, std::vector<unsigned char>& encoded) const {
    encoded.clear();
    if (!encodesTilesApart() || !data) {
        return false;
    }
    // A file of one tile with this file's fields: its codec gives the bytes this file's own
    // would give for the same tile, so the written file does not depend on where tiles were coded.
    std::ostringstream bytes;
    TIFF* tif = TIFFStreamOpen("tile", static_cast<std::ostream*>(&bytes));
    if (!tif) {
        return false;
    }
    setWriterFields(tif, info, static_cast<uint32_t>(info.tileWidth), static_cast<uint32_t>(info.tileHeight),
                    bits_, format_);
    const tmsize_t size = TIFFTileSize(tif);
    bool ok = size > 0 && TIFFWriteEncodedTile(tif, 0, const_cast<void*>(data), size) != -1;
    uint64_t offset = 0;
    uint64_t count = 0;
    if (ok) {
        uint64_t* offsets = nullptr;
        uint64_t* counts = nullptr;
        ok = TIFFGetField(tif, TIFFTAG_TILEOFFSETS, &offsets) == 1 &&
             TIFFGetField(tif, TIFFTAG_TILEBYTECOUNTS, &counts) == 1 && offsets && counts;
        if (ok) {
            offset = offsets[0];
            count = counts[0];
        }
    }
    TIFFClose(tif);
    const std::string file = bytes.str();
    if (!ok || offset > file.size() || count > file.size() - offset) {
        return false;
    }
    encoded.assign(file.begin() + static_cast<std::ptrdiff_t>(offset),
                   file.begin() + static_cast<std::ptrdiff_t>(offset + count));
    return true;
}

bool ImageWriterTIFF::writeEncodedTile(int x, int y, const std::vector<unsigned char>& encoded) {
    if (!handle_ || x < 0 || y < 0 || info.tileWidth <= 0) {
        return false;
    }
    const uint32_t tile = TIFFComputeTile(handle_, static_cast<uint32_t>(x), static_cast<uint32_t>(y), 0, 0);
    if (tile >= TIFFNumberOfTiles(handle_)) {
        return false;
    }
    return TIFFWriteRawTile(handle_, tile, const_cast<unsigned char*>(encoded.data()),
                            static_cast<tmsize_t>(encoded.size())) != -1;
}
