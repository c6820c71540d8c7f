#include "foundation/imageio/exr.h"

#include "foundation/imageio/stream_util.h"

#include <OpenEXR/Iex.h>
#include <OpenEXR/ImfAttribute.h>
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfCompression.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfInputFile.h>
#include <OpenEXR/ImfOutputFile.h>
#include <OpenEXR/ImfTestFile.h>
#include <OpenEXR/ImfThreading.h>
#include <OpenEXR/ImfTileDescription.h>
#include <OpenEXR/ImfTiledInputFile.h>
#include <OpenEXR/ImfVersion.h>
#include <OpenEXR/openexr.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "foundation/image_properties.h"
#include "foundation/imageio/channel_mapping.h"

namespace {

// The name the library puts into its error messages.
const char kStreamName[] = "openexr";

// Both pixel types the frame buffers use are four bytes wide.
constexpr size_t kSampleBytes = 4;

char lowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalsNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (lowerAscii(a[i]) != lowerAscii(b[i])) {
            return false;
        }
    }
    return true;
}

bool endsWithNoCase(const std::string& name, const std::string& suffix) {
    return name.size() >= suffix.size() && equalsNoCase(name.substr(name.size() - suffix.size()), suffix);
}

// A channel plays a role when its name is the short or long role name, alone or after a layer
// prefix ("left.R").
bool hasRoleName(const std::string& name, const char* shortName, const char* longName) {
    return equalsNoCase(name, shortName) || equalsNoCase(name, longName) ||
           endsWithNoCase(name, std::string(".") + shortName) ||
           endsWithNoCase(name, std::string(".") + longName);
}

// Size of a mip level: halved once per level, an odd size rounded up in rounding mode 1.
int32_t levelSize(int32_t size, int level, int32_t roundingMode) {
    for (int i = 0; i < level; ++i) {
        if (size > 1) {
            size = size / 2 + ((roundingMode == 1 && size % 2 == 1) ? 1 : 0);
        }
    }
    return size;
}

Imf::Compression compressionFromName(const std::string& name) {
    if (name == "none") {
        return Imf::NO_COMPRESSION;
    }
    if (name == "rle") {
        return Imf::RLE_COMPRESSION;
    }
    if (name == "zips") {
        return Imf::ZIPS_COMPRESSION;
    }
    if (name == "piz") {
        return Imf::PIZ_COMPRESSION;
    }
    if (name == "pxr24") {
        return Imf::PXR24_COMPRESSION;
    }
    return Imf::ZIP_COMPRESSION;
}

bool fitsInt(int64_t v) {
    return v >= INT_MIN && v <= INT_MAX;
}

// Scanlines per chunk of a scanline file.
uint64_t linesPerChunk(Imf::Compression compression) {
    switch (compression) {
        case Imf::ZIP_COMPRESSION:
        case Imf::PXR24_COMPRESSION:
            return 16;
        case Imf::PIZ_COMPRESSION:
        case Imf::B44_COMPRESSION:
        case Imf::B44A_COMPRESSION:
        case Imf::DWAA_COMPRESSION:
            return 32;
        case Imf::DWAB_COMPRESSION:
            return 256;
        default:
            return 1;
    }
}

// The most bytes of pixel data one stored byte can stand for; 0 where no bound is known.
uint64_t maxExpansion(Imf::Compression compression) {
    switch (compression) {
        case Imf::NO_COMPRESSION:
            return 1;
        case Imf::RLE_COMPRESSION:
            return 64;  // a run of 128 bytes in 2
        case Imf::ZIPS_COMPRESSION:
        case Imf::ZIP_COMPRESSION:
            return 1032;  // deflate's limit
        case Imf::PXR24_COMPRESSION:
            return 1376;  // deflate over floats cut to 3 bytes
        case Imf::B44_COMPRESSION:
        case Imf::B44A_COMPRESSION:
            return 11;  // a flat 4x4 block of halves in 3 bytes
        case Imf::PIZ_COMPRESSION:
            return 454;  // Huffman runs: 255 words in 9 bits, a 1-bit run code and an 8-bit count
        case Imf::DWAA_COMPRESSION:
        case Imf::DWAB_COMPRESSION:
            return 132096;  // a flat 8x8 block of floats from one half DC coefficient, deflated 1032:1
        default:
            return 0;
    }
}

uint64_t ceilDiv(uint64_t a, uint64_t b) {
    return a / b + (a % b != 0 ? 1 : 0);
}

// Tiles of every level: a mipmap's levels halve both sides together down to one pixel, a ripmap's
// combine every width level with every height level.
bool tileCount(uint64_t w, uint64_t h, const Imf::TileDescription& tiles, uint64_t& count) {
    const int32_t rounding = tiles.roundingMode == Imf::ROUND_UP ? 1 : 0;
    auto levels = [&](uint64_t size, std::vector<uint64_t>& sizes) {
        sizes.push_back(size);
        while (tiles.mode != Imf::ONE_LEVEL && size > 1) {
            size = size / 2 + ((rounding == 1 && size % 2 == 1) ? 1 : 0);
            sizes.push_back(size);
        }
    };
    std::vector<uint64_t> widths;
    std::vector<uint64_t> heights;
    levels(w, widths);
    levels(h, heights);
    count = 0;
    if (tiles.mode == Imf::RIPMAP_LEVELS) {
        uint64_t across = 0;
        uint64_t down = 0;
        for (uint64_t width : widths) {
            across += ceilDiv(width, tiles.xSize);
        }
        for (uint64_t height : heights) {
            down += ceilDiv(height, tiles.ySize);
        }
        return !__builtin_mul_overflow(across, down, &count);
    }
    const size_t n = std::max(widths.size(), heights.size());
    for (size_t l = 0; l < n; ++l) {
        const uint64_t width = widths[std::min(l, widths.size() - 1)];
        const uint64_t height = heights[std::min(l, heights.size() - 1)];
        uint64_t level = 0;
        if (__builtin_mul_overflow(ceilDiv(width, tiles.xSize), ceilDiv(height, tiles.ySize), &level) ||
            __builtin_add_overflow(count, level, &count)) {
            return false;
        }
    }
    return true;
}

// The library holds one whole tile however far it reaches past the image, and so does the loader.
// Writers may pick a tile far larger than a small image (512 x 512 over 100 x 100), so a tile may
// take as much as the whole data window or this much, whichever is larger.
constexpr uint64_t kTileAllowanceBytes = uint64_t(64) << 20;

// A damaged header can announce billions of pixels in a few bytes, and the library would allocate
// for them before reading any pixel. The file must hold its chunk offset table (8 bytes a chunk),
// and the pixels of the data window, or of the chunk buffer the library fills when the window is
// smaller than one chunk, must fit in its bytes at the best ratio its compression can reach. A deep
// file is sized by its table of sample counts (4 bytes a pixel), which the library also sizes a
// chunk's worth of in a 32-bit int.
bool sizesFitFile(const Imf::Header& header, bool tiled, bool deep, uint64_t fileBytes) {
    const Imath::Box2i& window = header.dataWindow();
    const int64_t width = static_cast<int64_t>(window.max.x) - window.min.x + 1;
    const int64_t height = static_cast<int64_t>(window.max.y) - window.min.y + 1;
    if (width < 1 || height < 1) {
        return false;
    }
    const uint64_t w = static_cast<uint64_t>(width);
    const uint64_t h = static_cast<uint64_t>(height);
    uint64_t chunks = 0;
    uint64_t bufferRows = h;
    if (tiled) {
        const Imf::TileDescription& tiles = header.tileDescription();
        if (tiles.xSize == 0 || tiles.ySize == 0 || !tileCount(w, h, tiles, chunks)) {
            return false;
        }
    } else {
        chunks = ceilDiv(h, linesPerChunk(header.compression()));
        bufferRows = std::max(h, linesPerChunk(header.compression()));
    }
    uint64_t tableBytes = 0;
    if (__builtin_mul_overflow(chunks, uint64_t(8), &tableBytes) || tableBytes > fileBytes) {
        return false;
    }
    // Bytes of the data window (or of one chunk's rows, when that is more) as the file stores them.
    uint64_t bufferBytes = 0;
    uint64_t channelCount = 0;
    if (deep) {
        const uint64_t chunkRows = std::min(h, linesPerChunk(header.compression()));
        uint64_t chunkCounts = 0;
        if (tiled || __builtin_mul_overflow(w, bufferRows * 4, &bufferBytes) ||
            __builtin_mul_overflow(w, chunkRows * 4, &chunkCounts) || chunkCounts > uint64_t(INT_MAX)) {
            return false;
        }
    }
    for (Imf::ChannelList::ConstIterator it = header.channels().begin();
         !deep && it != header.channels().end(); ++it) {
        const Imf::Channel& channel = it.channel();
        if (channel.xSampling < 1 || channel.ySampling < 1) {
            return false;
        }
        const uint64_t sampleBytes = channel.type == Imf::HALF ? 2 : 4;
        uint64_t bytes = 0;
        if (__builtin_mul_overflow(w / static_cast<uint64_t>(channel.xSampling),
                                   bufferRows / static_cast<uint64_t>(channel.ySampling), &bytes) ||
            __builtin_mul_overflow(bytes, sampleBytes, &bytes) ||
            __builtin_add_overflow(bufferBytes, bytes, &bufferBytes)) {
            return false;
        }
        ++channelCount;
    }
    if (tiled) {
        // One tile's samples at the loader's 4 bytes each, against the window's at the same size.
        const Imf::TileDescription& tiles = header.tileDescription();
        uint64_t tileBytes = 0;
        uint64_t windowBytes = 0;
        if (__builtin_mul_overflow(uint64_t(tiles.xSize), uint64_t(tiles.ySize), &tileBytes) ||
            __builtin_mul_overflow(tileBytes, channelCount * kSampleBytes, &tileBytes) ||
            __builtin_mul_overflow(w, h, &windowBytes) ||
            __builtin_mul_overflow(windowBytes, channelCount * kSampleBytes, &windowBytes) ||
            tileBytes > std::max(windowBytes, kTileAllowanceBytes)) {
            return false;
        }
    }
    const uint64_t ratio = maxExpansion(header.compression());
    uint64_t limit = 0;
    if (ratio == 0 || __builtin_mul_overflow(fileBytes + 1024, ratio, &limit)) {
        return true;
    }
    return bufferBytes <= limit;
}

// A null-terminated name of at most 255 characters; false at the end of the stream.
bool readName(std::istream& in, uint64_t& position, std::string& name) {
    name.clear();
    for (;;) {
        const int c = in.get();
        if (c == std::char_traits<char>::eof()) {
            return false;
        }
        ++position;
        if (c == 0) {
            return true;
        }
        if (name.size() == 255) {
            return false;
        }
        name.push_back(static_cast<char>(c));
    }
}

uint32_t le32(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Value sizes of the attribute types the library reads field by field whatever size the file
// states.
struct FixedAttribute {
    const char* type;
    uint32_t bytes;
};
const FixedAttribute kFixedAttributes[] = {
    {"box2i", 16},
    {"box2f", 16},
    {"v2i", 8},
    {"v2f", 8},
    {"v2d", 16},
    {"v3i", 12},
    {"v3f", 12},
    {"v3d", 24},
    {"m33f", 36},
    {"m33d", 72},
    {"m44f", 64},
    {"m44d", 128},
    {"int", 4},
    {"float", 4},
    {"double", 8},
    {"compression", 1},
    {"lineOrder", 1},
    {"envmap", 1},
    {"deepImageState", 1},
    {"tiledesc", 9},
    {"rational", 8},
    {"keycode", 28},
    {"timecode", 8},
    {"chromaticities", 32},
};

// A channel list: entries of a name (at most 255 characters) and 16 bytes, closed by an empty name.
bool channelListFills(const std::vector<unsigned char>& value) {
    size_t at = 0;
    for (;;) {
        size_t end = at;
        while (end < value.size() && value[end] != 0 && end - at < 256) {
            ++end;
        }
        if (end >= value.size() || value[end] != 0 || end - at > 255) {
            return false;
        }
        if (end == at) {
            return end + 1 == value.size();
        }
        at = end + 1 + 16;
    }
}

// Strings, each behind its 32-bit length.
bool stringVectorFills(const std::vector<unsigned char>& value) {
    size_t at = 0;
    while (at < value.size()) {
        if (value.size() - at < 4) {
            return false;
        }
        const uint32_t length = le32(value.data() + at);
        at += 4;
        if (length > value.size() - at) {
            return false;
        }
        at += length;
    }
    return true;
}

// Whether the library, reading an attribute of this type, takes exactly the stated bytes. Some
// types are read by their own fields and sizes (a preview's width and height, a channel list's
// names), and the library then allocates by those; each must agree with the stated size.
bool valueIsWhole(const std::string& type, const std::vector<unsigned char>& value) {
    for (const FixedAttribute& fixed : kFixedAttributes) {
        if (type == fixed.type) {
            return value.size() == fixed.bytes;
        }
    }
    if (type == "chlist") {
        return channelListFills(value);
    }
    if (type == "stringvector") {
        return stringVectorFills(value);
    }
    if (type == "preview") {
        uint64_t pixels = 0;
        return value.size() >= 8 &&
               !__builtin_mul_overflow(uint64_t(le32(value.data())), uint64_t(le32(value.data() + 4)),
                                       &pixels) &&
               pixels <= (value.size() - 8) / 4 && pixels * 4 == value.size() - 8;
    }
    if (type == "idmanifest") {
        // The size the manifest inflates to, as a signed 64-bit number, then the deflated bytes.
        return value.size() >= 8 && value[7] < 0x80;
    }
    return true;  // text, float vectors and types the library keeps as opaque bytes
}

// A memory stream that counts what the library takes from it.
class CountingStream : public Imf::IStream {
public:
    explicit CountingStream(std::vector<char> bytes) : Imf::IStream(kStreamName), bytes_(std::move(bytes)) {}
    bool read(char c[], int n) override {
        if (n < 0 || static_cast<size_t>(n) > bytes_.size() - position_) {
            throw Iex::InputExc("Unexpected end of file.");
        }
        std::memcpy(c, bytes_.data() + position_, static_cast<size_t>(n));
        position_ += static_cast<size_t>(n);
        return true;
    }
    uint64_t tellg() override { return position_; }
    void seekg(uint64_t position) override {
        position_ = static_cast<size_t>(std::min<uint64_t>(position, bytes_.size()));
    }

private:
    std::vector<char> bytes_;
    size_t position_ = 0;
};

// Bytes the library reads for an ID manifest value beyond the size the file states. OpenEXR 3.1
// reads the 8-byte inflated size and then the stated size less 4, so 4 bytes of what follows;
// measured once on the library itself, so that a library that reads the stated size gives 0.
uint64_t idManifestOverread() {
    static const uint64_t extra = [] {
        constexpr int kStated = 16;
        try {
            Imf::staticInitialize();  // registers the attribute types
            std::unique_ptr<Imf::Attribute> attribute(Imf::Attribute::newAttribute("idmanifest"));
            CountingStream in(std::vector<char>(kStated + 16, 0));
            attribute->readValueFrom(in, kStated, 2);
            return in.tellg() > uint64_t(kStated) ? in.tellg() - kStated : uint64_t(0);
        } catch (const std::exception&) {
            return uint64_t(0);
        }
    }();
    return extra;
}

// Walks the attributes of the header (or, in a multi-part file, of every header) that follows the
// magic number and version, and checks that each value's stated size fits in the file and agrees
// with what the library will read for its type: the library allocates a value by its size, or by
// sizes inside it, before reading it, so a few damaged bytes could otherwise ask for gigabytes, or
// make it read the following attributes from elsewhere than this walk. The stream is left inside
// the header. typeNameAt gets the position of the name of a single-part file's "type" attribute,
// or -1 when it has none.
bool attributesFitFile(std::istream& in, uint64_t fileBytes, bool multiPart, int64_t& typeNameAt) {
    typeNameAt = -1;
    uint64_t position = 8;
    bool headerEmpty = true;
    std::string name;
    std::string type;
    std::vector<unsigned char> value;
    for (;;) {
        if (!readName(in, position, name)) {
            return false;
        }
        if (name.empty()) {
            // One header ends; a multi-part file ends its list with an empty header.
            if (!multiPart || headerEmpty) {
                return true;
            }
            headerEmpty = true;
            continue;
        }
        headerEmpty = false;
        if (!multiPart && name == "type") {
            typeNameAt = static_cast<int64_t>(position - name.size() - 1);
        }
        unsigned char size[4];
        if (!readName(in, position, type) || !in.read(reinterpret_cast<char*>(size), 4)) {
            return false;
        }
        position += 4;
        const uint64_t bytes = le32(size);
        if (bytes > 0x7FFFFFFF || position > fileBytes || bytes > fileBytes - position) {
            return false;
        }
        value.resize(static_cast<size_t>(bytes));
        if (!in.read(reinterpret_cast<char*>(value.data()), static_cast<std::streamsize>(bytes)) ||
            !valueIsWhole(type, value)) {
            return false;
        }
        position += bytes;
        // Follow the library where it reads past the value, so that both see the same names next.
        const uint64_t overread = type == "idmanifest" ? idManifestOverread() : 0;
        if (overread > fileBytes - position || !in.ignore(static_cast<std::streamsize>(overread))) {
            return false;
        }
        position += overread;
    }
}

// Bytes from the current position to the end, or 0 when the stream cannot tell.
uint64_t bytesLeft(std::istream& in) {
    uint64_t length = 0;
    return streamLength(in, in.tellg(), length) ? length : 0;
}

}  // namespace

// The C++ reader inflates a damaged chunk short without a word and hands out what its buffers held
// before; the C core, reading the same chunk, reports it. It reads through the caller's stream and
// puts the position back, since the C++ reader keeps track of where it left the stream.
struct ImageReaderEXR::ChunkCheck {
    std::istream* stream = nullptr;
    std::streampos start;
    exr_context_t context = nullptr;
    bool tiled = false;
    bool deep = false;
    int32_t linesPerChunk = 1;
    // Where the name of a "type" attribute lies that the C++ reader overrules: it takes a
    // single-part image file's kind from the version flags (files converted by old versions of
    // the library state the old kind), while the core believes the attribute. The core reads the
    // name with its first letter changed, so both see the same file. -1 for none.
    int64_t hiddenTypeName = -1;
    uint64_t ratio = 0;      // the compression's best ratio; 0 when none is known
    int64_t fileBytes = -1;  // -1 when the stream cannot tell

    ~ChunkCheck() {
        if (context) {
            exr_finish(&context);
        }
    }

    static int64_t read(exr_const_context_t, void* user, void* buffer, uint64_t size, uint64_t offset,
                        exr_stream_error_func_ptr_t) {
        ChunkCheck& check = *static_cast<ChunkCheck*>(user);
        std::istream& in = *check.stream;
        if (size > static_cast<uint64_t>(PTRDIFF_MAX) || offset > static_cast<uint64_t>(LLONG_MAX)) {
            return -1;
        }
        in.clear();
        const std::streampos here = in.tellg();
        if (here == std::streampos(-1)) {
            return -1;
        }
        int64_t got = -1;
        if (in.seekg(check.start + static_cast<std::streamoff>(offset))) {
            in.read(static_cast<char*>(buffer), static_cast<std::streamsize>(size));
            got = static_cast<int64_t>(in.gcount());
        }
        const int64_t hidden = check.hiddenTypeName;
        if (hidden >= 0 && static_cast<uint64_t>(hidden) >= offset &&
            static_cast<uint64_t>(hidden) - offset < static_cast<uint64_t>(std::max<int64_t>(got, 0))) {
            static_cast<char*>(buffer)[static_cast<uint64_t>(hidden) - offset] = 'T';
        }
        in.clear();
        in.seekg(here);
        return got;
    }

    static int64_t size(exr_const_context_t, void* user) {
        ChunkCheck& check = *static_cast<ChunkCheck*>(user);
        uint64_t length = 0;
        return streamLength(*check.stream, check.start, length) && length <= static_cast<uint64_t>(LLONG_MAX)
                   ? static_cast<int64_t>(length)
                   : -1;
    }

    static void quiet(exr_const_context_t, exr_result_t, const char*) {}

    // False when the core cannot read the header. DWA compression, which this core does not
    // decode, gets no check; deep scan-line chunks get their stated sizes checked (the C++ reader
    // allocates by them before reading), and deep tiles none, since the reader refuses them.
    bool open(std::istream& in, std::streampos at, int64_t typeNameToHide) {
        stream = &in;
        start = at;
        hiddenTypeName = typeNameToHide;
        exr_context_initializer_t init = EXR_DEFAULT_CONTEXT_INITIALIZER;
        init.user_data = this;
        init.read_fn = &ChunkCheck::read;
        init.size_fn = &ChunkCheck::size;
        init.error_handler_fn = &ChunkCheck::quiet;
        // A damaged offset table is rebuilt from the chunks, as the C++ reader rebuilds it.
        init.flags = EXR_CONTEXT_FLAG_SILENT_HEADER_PARSE;
        exr_storage_t storage = EXR_STORAGE_LAST_TYPE;
        exr_compression_t compression = EXR_COMPRESSION_LAST_TYPE;
        if (exr_start_read(&context, kStreamName, &init) != EXR_ERR_SUCCESS ||
            exr_get_storage(context, 0, &storage) != EXR_ERR_SUCCESS ||
            exr_get_compression(context, 0, &compression) != EXR_ERR_SUCCESS) {
            return false;
        }
        if (storage == EXR_STORAGE_DEEP_TILED || compression == EXR_COMPRESSION_DWAA ||
            compression == EXR_COMPRESSION_DWAB) {
            exr_finish(&context);
            context = nullptr;
            return true;
        }
        tiled = storage == EXR_STORAGE_TILED;
        deep = storage == EXR_STORAGE_DEEP_SCANLINE;
        ratio = maxExpansion(static_cast<Imf::Compression>(compression));
        fileBytes = size(context, this);
        return tiled || (exr_get_scanlines_per_chunk(context, 0, &linesPerChunk) == EXR_ERR_SUCCESS &&
                         linesPerChunk > 0);
    }

    // Reads and inflates the chunk without unpacking it anywhere.
    bool decodes(const exr_chunk_info_t& chunk) {
        exr_decode_pipeline_t decoder = EXR_DECODE_PIPELINE_INITIALIZER;
        bool ok = exr_decoding_initialize(context, 0, &chunk, &decoder) == EXR_ERR_SUCCESS;
        if (ok) {
            for (int16_t c = 0; c < decoder.channel_count; ++c) {
                decoder.channels[c].decode_to_ptr = nullptr;
            }
            ok = exr_decoding_choose_default_routines(context, 0, &decoder) == EXR_ERR_SUCCESS &&
                 exr_decoding_run(context, 0, &decoder) == EXR_ERR_SUCCESS;
        }
        exr_decoding_destroy(context, &decoder);
        return ok;
    }

    // A deep chunk states the bytes of its sample counts, of its samples and of the samples
    // unpacked; the file must hold the first two, and the third must not pass the compression's
    // best ratio.
    bool deepSizesFit(const exr_chunk_info_t& chunk) const {
        uint64_t limit = 0;
        const bool inFile =
            fileBytes < 0 || (chunk.packed_size <= static_cast<uint64_t>(fileBytes) &&
                              chunk.sample_count_table_size <= static_cast<uint64_t>(fileBytes));
        return inFile && ratio != 0 && !__builtin_mul_overflow(chunk.packed_size + 1024, ratio, &limit) &&
               chunk.unpacked_size <= limit;
    }

    bool scanlines(int y) {
        exr_chunk_info_t chunk;
        return !context || (exr_read_scanline_chunk_info(context, 0, y, &chunk) == EXR_ERR_SUCCESS &&
                            (deep ? deepSizesFit(chunk) : decodes(chunk)));
    }

    bool tile(int tileX, int tileY, int levelX, int levelY) {
        exr_chunk_info_t chunk;
        return !context || (exr_read_tile_chunk_info(context, 0, tileX, tileY, levelX, levelY, &chunk) ==
                                EXR_ERR_SUCCESS &&
                            decodes(chunk));
    }
};

void initOpenExrThreads() {
    Imf::staticInitialize();
    Imf::setGlobalThreadCount(0);
}

// ---------------------------------------------------------------------------------------------
// Reader

ImageReaderEXR::Stream::Stream() : Imf::IStream(kStreamName) {}

ImageReaderEXR::Stream::~Stream() = default;

bool ImageReaderEXR::Stream::read(char c[], int n) {
    if (n < 0) {
        throw Iex::InputExc("Invalid read size.");
    }
    stream_->read(c, n);
    if (stream_->gcount() != n) {
        throw Iex::InputExc("Unexpected end of file.");
    }
    return stream_->good();
}

uint64_t ImageReaderEXR::Stream::tellg() {
    return static_cast<uint64_t>(static_cast<std::streamoff>(stream_->tellg()));
}

void ImageReaderEXR::Stream::seekg(uint64_t position) {
    stream_->seekg(static_cast<std::streamoff>(position));
}

void ImageReaderEXR::Stream::clear() {
    stream_->clear();
}

ImageReaderEXR::ImageReaderEXR() = default;

ImageReaderEXR::~ImageReaderEXR() {
    close();
}

bool ImageReaderEXR::open(std::istream& stream, const ImageProperties& /*options*/) {
    stream_.attach(&stream);
    bool tiled = false;
    try {
        if (!Imf::isOpenExrFile(stream_, tiled)) {
            return false;
        }
    } catch (const std::exception&) {
        return false;
    }
    close();
    info = ImageInfo();
    try {
        // The header is read once on its own and checked against the file's length before the
        // library sizes anything by it. Multi-part and deep files are left to the library.
        const uint64_t fileBytes = bytesLeft(stream);
        const uint64_t start = stream_.tellg();
        char magicAndVersion[8];
        stream_.read(magicAndVersion, sizeof(magicAndVersion));
        uint32_t versionBits = 0;  // little-endian, as every number of the format
        for (int i = 7; i >= 4; --i) {
            versionBits = (versionBits << 8) | static_cast<unsigned char>(magicAndVersion[i]);
        }
        int version = static_cast<int>(versionBits);
        int64_t typeNameAt = -1;
        if (fileBytes != 0) {
            if (!attributesFitFile(stream, fileBytes, Imf::isMultiPart(version), typeNameAt)) {
                return false;
            }
            stream_.clear();
            stream_.seekg(start + sizeof(magicAndVersion));
        }
        if (fileBytes != 0 && !Imf::isMultiPart(version)) {
            Imf::Header header;
            header.readFrom(stream_, version);
            if (!sizesFitFile(header, tiled, Imf::isNonImage(version), fileBytes)) {
                return false;
            }
        }
        stream_.clear();
        stream_.seekg(start);
        check_.reset(new ChunkCheck);
        const bool kindFromFlags = !Imf::isMultiPart(version) && !Imf::isNonImage(version);
        if (!check_->open(stream, static_cast<std::streamoff>(start), kindFromFlags ? typeNameAt : -1)) {
            close();
            return false;
        }
        stream_.clear();
        stream_.seekg(start);
        if (tiled) {
            tiledFile_.reset(new Imf::TiledInputFile(stream_, Imf::globalThreadCount()));
            header_ = &tiledFile_->header();
        } else {
            file_.reset(new Imf::InputFile(stream_, Imf::globalThreadCount()));
            header_ = &file_->header();
        }
        if (!describe()) {
            close();
            info = ImageInfo();
            return false;
        }
    } catch (const std::exception&) {
        close();
        info = ImageInfo();
        return false;
    }
    return true;
}

bool ImageReaderEXR::describe() {
    const Imath::Box2i& window = header_->dataWindow();
    const int64_t width = static_cast<int64_t>(window.max.x) - window.min.x + 1;
    const int64_t height = static_cast<int64_t>(window.max.y) - window.min.y + 1;
    if (width < 1 || height < 1 || width > INT_MAX || height > INT_MAX) {
        return false;
    }
    ImageInfo described;
    minX_ = window.min.x;
    minY_ = window.min.y;
    fullWidth_ = static_cast<int32_t>(width);
    fullHeight_ = static_cast<int32_t>(height);
    described.width = static_cast<uint64_t>(width);
    described.height = static_cast<uint64_t>(height);

    levelMode_ = 0;
    roundingMode_ = 0;
    levelsX_ = 1;
    levelsY_ = 1;
    frameCount_ = 1;
    if (tiledFile_) {
        const unsigned int tileWidth = tiledFile_->tileXSize();
        const unsigned int tileHeight = tiledFile_->tileYSize();
        if (tileWidth == 0 || tileHeight == 0 || tileWidth > INT_MAX || tileHeight > INT_MAX) {
            return false;
        }
        described.tileWidth = static_cast<int32_t>(tileWidth);
        described.tileHeight = static_cast<int32_t>(tileHeight);
        const Imf::TileDescription& tiles = header_->tileDescription();
        levelMode_ = static_cast<int32_t>(tiles.mode);
        roundingMode_ = static_cast<int32_t>(tiles.roundingMode);
        if (levelMode_ == Imf::MIPMAP_LEVELS) {
            levelsX_ = levelsY_ = tiledFile_->numLevels();
            frameCount_ = levelsX_;
        } else if (levelMode_ == Imf::RIPMAP_LEVELS) {
            levelsX_ = tiledFile_->numXLevels();
            levelsY_ = tiledFile_->numYLevels();
            frameCount_ = std::max(levelsX_, levelsY_);
        }
        if (frameCount_ < 1 || levelsX_ < 1 || levelsY_ < 1) {
            return false;
        }
    }

    // Channels come in the file's order (sorted by name); each role takes its first match.
    channelNames_.clear();
    channelTypes_.clear();
    ChannelLayout layout;
    bool anyFloat = false;
    const Imf::ChannelList& channels = header_->channels();
    for (Imf::ChannelList::ConstIterator it = channels.begin(); it != channels.end(); ++it) {
        const std::string name = it.name();
        const int32_t index = static_cast<int32_t>(channelNames_.size());
        channelNames_.push_back(name);
        channelTypes_.push_back(it.channel().type);
        if (layout.red < 0 && hasRoleName(name, "R", "Red")) {
            layout.red = index;
        }
        if (layout.green < 0 && hasRoleName(name, "G", "Green")) {
            layout.green = index;
        }
        if (layout.blue < 0 && hasRoleName(name, "B", "Blue")) {
            layout.blue = index;
        }
        if (layout.alpha < 0 && hasRoleName(name, "A", "Alpha")) {
            layout.alpha = index;
        }
        if (layout.depth < 0 && hasRoleName(name, "Z", "Depth")) {
            layout.depth = index;
        }
        // Luminance-only files name their one channel Y.
        if (layout.intensity < 0 && hasRoleName(name, "Y", "Y")) {
            layout.intensity = index;
        }
        if (it.channel().type != Imf::UINT) {
            anyFloat = true;
        }
    }
    if (channelNames_.size() > static_cast<size_t>(INT_MAX / kSampleBytes)) {
        return false;
    }
    layout.count = static_cast<int32_t>(channelNames_.size());
    described.setChannelLayout(layout);
    pixelType_ = anyFloat ? Imf::FLOAT : Imf::UINT;
    described.sampleType = anyFloat ? SampleType::Float32 : SampleType::UInt32;
    info = described;
    frame_ = 0;
    return true;
}

bool ImageReaderEXR::close() {
    file_.reset();
    tiledFile_.reset();
    check_.reset();
    checkedChunk_ = -1;
    header_ = nullptr;
    frame_ = -1;
    return true;
}

int ImageReaderEXR::levelX() const {
    return levelMode_ == Imf::ONE_LEVEL ? 0 : std::min(frame_, levelsX_ - 1);
}

int ImageReaderEXR::levelY() const {
    return levelMode_ == Imf::ONE_LEVEL ? 0 : std::min(frame_, levelsY_ - 1);
}

bool ImageReaderEXR::selectFrame(int n) {
    if (frame_ < 0 || n < 0 || n >= frameCount_) {
        return false;
    }
    frame_ = n;
    // Ripmap frames beyond the last level of one direction stay at that direction's last level.
    info.width = static_cast<uint64_t>(levelSize(fullWidth_, levelX(), roundingMode_));
    info.height = static_cast<uint64_t>(levelSize(fullHeight_, levelY(), roundingMode_));
    return true;
}

Imf::FrameBuffer ImageReaderEXR::frameBuffer(char* base, int originX, int originY, int64_t width,
                                             int64_t height, size_t rowBytes) const {
    const size_t pixelBytes = channelNames_.size() * kSampleBytes;
    Imf::FrameBuffer frame;
    const Imath::V2i origin(originX, originY);
    for (size_t i = 0; i < channelNames_.size(); ++i) {
        const Imf::PixelType type = channelTypes_[i] == Imf::UINT ? Imf::UINT : pixelType_;
        frame.insert(channelNames_[i], Imf::Slice::Make(type, base + i * kSampleBytes, origin, width, height,
                                                        pixelBytes, rowBytes, 1, 1, 0.0));
    }
    return frame;
}

void ImageReaderEXR::unsignedToFloat(char* base, uint64_t width, uint64_t height, size_t rowBytes) const {
    if (pixelType_ != Imf::FLOAT) {
        return;
    }
    ChannelLayout one;
    one.count = 1;
    ChannelMapping mapping;
    mapping.build(one, one);
    std::vector<uint32_t> samples(static_cast<size_t>(width));
    std::vector<float> converted(static_cast<size_t>(width));
    const size_t pixelBytes = channelNames_.size() * kSampleBytes;
    for (size_t c = 0; c < channelTypes_.size(); ++c) {
        if (channelTypes_[c] != Imf::UINT) {
            continue;
        }
        for (uint64_t y = 0; y < height; ++y) {
            char* row = base + y * rowBytes + c * kSampleBytes;
            for (uint64_t x = 0; x < width; ++x) {
                std::memcpy(&samples[x], row + x * pixelBytes, kSampleBytes);
            }
            mapping.convert(samples.data(), converted.data(), samples.size());
            for (uint64_t x = 0; x < width; ++x) {
                std::memcpy(row + x * pixelBytes, &converted[x], kSampleBytes);
            }
        }
    }
}

bool ImageReaderEXR::readRow(int row, void* buffer) {
    if (!file_ || !check_ || row < 0 || static_cast<uint64_t>(row) >= info.height) {
        return false;
    }
    const size_t rowBytes = static_cast<size_t>(info.rowBytes());
    char* base = static_cast<char*>(buffer);
    // The library may leave samples of a damaged chunk unwritten without throwing.
    std::memset(buffer, 0, rowBytes);
    const int64_t chunk = row / check_->linesPerChunk;
    if (chunk != checkedChunk_) {
        if (!check_->scanlines(minY_ + row)) {
            return false;
        }
        checkedChunk_ = chunk;
    }
    try {
        file_->setFrameBuffer(frameBuffer(base, minX_, minY_ + row, fullWidth_, 1, rowBytes));
        file_->readPixels(minY_ + row);
    } catch (const std::exception&) {
        return false;
    }
    unsignedToFloat(base, info.width, 1, rowBytes);
    return true;
}

bool ImageReaderEXR::readTile(int x, int y, void* buffer) {
    if (!tiledFile_ || !check_ || frame_ < 0 || x < 0 || y < 0) {
        return false;
    }
    // The buffer holds exactly the tile that starts at (x, y); any other origin would place the
    // library's pixels outside it.
    const int tileWidth = info.tileWidth;
    const int tileHeight = info.tileHeight;
    const int64_t originX = static_cast<int64_t>(minX_) + x;
    const int64_t originY = static_cast<int64_t>(minY_) + y;
    if (x % tileWidth != 0 || y % tileHeight != 0 || !fitsInt(originX) || !fitsInt(originY)) {
        return false;
    }
    const size_t rowBytes = static_cast<size_t>(tileWidth) * channelNames_.size() * kSampleBytes;
    char* base = static_cast<char*>(buffer);
    std::memset(buffer, 0, static_cast<size_t>(info.tileBytes()));
    // This core finds the chunks of ripmap levels above the first row of levels in the wrong place.
    if (levelMode_ != Imf::RIPMAP_LEVELS &&
        !check_->tile(x / tileWidth, y / tileHeight, levelX(), levelY())) {
        return false;
    }
    try {
        tiledFile_->setFrameBuffer(frameBuffer(base, static_cast<int>(originX), static_cast<int>(originY),
                                               tileWidth, tileHeight, rowBytes));
        tiledFile_->readTile(x / tileWidth, y / tileHeight, levelX(), levelY());
    } catch (const std::exception&) {
        return false;
    }
    unsignedToFloat(base, static_cast<uint64_t>(tileWidth), static_cast<uint64_t>(tileHeight), rowBytes);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Writer

ImageWriterEXR::Stream::Stream() : Imf::OStream(kStreamName) {}

ImageWriterEXR::Stream::~Stream() = default;

void ImageWriterEXR::Stream::write(const char c[], int n) {
    stream_->write(c, n);
    if (stream_->fail()) {
        throw Iex::IoExc("Error writing to the output stream.");
    }
}

uint64_t ImageWriterEXR::Stream::tellp() {
    return static_cast<uint64_t>(static_cast<std::streamoff>(stream_->tellp()));
}

void ImageWriterEXR::Stream::seekp(uint64_t position) {
    stream_->seekp(static_cast<std::streamoff>(position));
    if (stream_->fail()) {
        throw Iex::IoExc("Error positioning the output stream.");
    }
}

ImageWriterEXR::ImageWriterEXR() = default;

ImageWriterEXR::~ImageWriterEXR() {
    close();
}

bool ImageWriterEXR::open(std::ostream& stream, const ImageInfo& requested) {
    close();
    info = requested;
    stream_.attach(&stream);
    if (info.width == 0 || info.height == 0) {
        return false;
    }
    // The data window is made of ints.
    if (info.width > static_cast<uint64_t>(INT_MAX) || info.height > static_cast<uint64_t>(INT_MAX)) {
        return false;
    }
    if (info.sampleType == SampleType::UInt32) {
        pixelType_ = Imf::UINT;
    } else {
        pixelType_ = Imf::FLOAT;
        info.sampleType = SampleType::Float32;
    }
    const Imath::Box2i window(
        Imath::V2i(0, 0), Imath::V2i(static_cast<int>(info.width - 1), static_cast<int>(info.height - 1)));
    try {
        header_.reset(new Imf::Header(window, window, 1.0f, Imath::V2f(0, 0), 1.0f, Imf::INCREASING_Y,
                                      Imf::ZIP_COMPRESSION));
        const ChannelLayout roles = channelLayoutOf(info);
        channelNames_.clear();
        for (int32_t i = 0; i < info.channels; ++i) {
            // Later roles win when two share a channel; intensity has no name of its own.
            std::string name = "unknown " + std::to_string(i);
            if (i == roles.red) {
                name = "R";
            }
            if (i == roles.green) {
                name = "G";
            }
            if (i == roles.blue) {
                name = "B";
            }
            if (i == roles.alpha) {
                name = "A";
            }
            if (i == roles.depth) {
                name = "Z";
            }
            channelNames_.push_back(name);
            header_->channels().insert(name, Imf::Channel(pixelType_, 1, 1, false));
        }
        const auto compression = info.properties.find(ImageKey::Compression);
        header_->compression() = compression == info.properties.end()
                                     ? Imf::ZIP_COMPRESSION
                                     : compressionFromName(compression->second.toString());
        file_.reset(new Imf::OutputFile(stream_, *header_, Imf::globalThreadCount()));
    } catch (const std::exception&) {
        file_.reset();
        header_.reset();
        return false;
    }
    return true;
}

bool ImageWriterEXR::close() {
    const bool wasOpen = file_ != nullptr;
    // The library writes the offset table when its file object goes.
    file_.reset();
    header_.reset();
    return !wasOpen || !stream_.stream() || !stream_.stream()->fail();
}

bool ImageWriterEXR::writeRow(int row, const void* data) {
    if (!file_) {
        return false;
    }
    const size_t pixelBytes = channelNames_.size() * kSampleBytes;
    const char* base = static_cast<const char*>(data);
    try {
        // The slice is placed at `row`; writing any row but the next would read outside the data.
        if (row != file_->currentScanLine()) {
            return false;
        }
        Imf::FrameBuffer frame;
        const Imath::V2i origin(0, row);
        for (size_t i = 0; i < channelNames_.size(); ++i) {
            frame.insert(channelNames_[i], Imf::Slice::Make(pixelType_, base + i * kSampleBytes, origin,
                                                            static_cast<int64_t>(info.width), 1, pixelBytes,
                                                            static_cast<size_t>(info.rowBytes()), 1, 1, 0.0));
        }
        file_->setFrameBuffer(frame);
        file_->writePixels(1);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}
