/*
 * Moves pixels between streams and images by way of the readers and writers that a format code
 * selects. Loading resolves the format, unpacks bzip2 content if need be, opens a reader at a
 * frame, and has readPixels check the size before decodePixels converts rows or tiles into a new
 * image. Saving opens a writer first and then converts to whatever layout and sample type the
 * writer settled on. Both directions skip conversion when layout and type already match. Shared
 * state is small: a process-wide byte limit for decodes and a per-thread text about the last
 * failed save.
 */
#include "foundation/imageio/image_io.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/imageio/bz2_stream.h"
#include "foundation/imageio/channel_mapping.h"
#include "foundation/progress.h"

namespace {

// Rows written or read between two reports of saveImage and loadImageReporting, fewer for wide
// images: 64 rows of a 16384-wide page take most of a second to compress at one thread under load.
constexpr uint64_t kRowsAReport = 64;
constexpr uint64_t kPixelsAReport = uint64_t(1) << 18;

// One text per thread, so saves running on different threads don't overwrite each other's message.
thread_local std::string lastSaveFault;

// Keeps what the writer's library said of a failed save for saveImageFault, once the writer is
// closed or the save gives up.
struct SaveFaultKeeper {
    // A reference to the owning pointer, not to the writer itself, so that a format without a
    // writer (null) can be told apart in the destructor and gives an empty text.
    const std::unique_ptr<ImageWriter>& writer;
    ~SaveFaultKeeper() { lastSaveFault = writer ? writer->fault : std::string(); }
};

// Recognises the format and leaves the stream where it was. Streams without positioning (the
// bzip2 stream) get the 16 bytes put back into their buffer instead.
int peekFormat(std::istream& stream) {
    const std::streampos start = stream.tellg();
    if (start != std::streampos(-1)) {
        const int format = imageFormatFromStream(stream);
        // A stream shorter than the format check wants may be left with its fail bit set, and
        // seekg does nothing on a failed stream, so the state is cleared before going back. If the
        // seek itself fails, the format counts as unknown, since a reader would start at the wrong
        // byte.
        stream.clear();
        stream.seekg(start);
        return stream ? format : static_cast<int>(ImageFormat::None);
    }
    std::streambuf* buf = stream.rdbuf();
    if (!stream.good() || !buf) {
        return ImageFormat::None;
    }
    char head[16];
    const std::streamsize got = buf->sgetn(head, sizeof(head));
    // Each byte taken must go back, because the reader starts at the stream's current position. If
    // the buffer refuses one, the beginning is lost to the reader and the format is reported as
    // None.
    for (std::streamsize i = 0; i < got; ++i) {
        if (buf->sungetc() == std::char_traits<char>::eof()) {
            return ImageFormat::None;
        }
    }
    std::istringstream copy(std::string(head, static_cast<size_t>(got)));
    return imageFormatFromStream(copy);
}

// The common prelude: resolve the format (unpacking bzip2 content), create the reader and hand
// it with the stream it reads to body. The unpacking stream lives until body has returned.
template <class Result, class Body>
Result withReader(std::istream& stream, int format, Result failure, const Body& body) {
    // Only an unnamed format is looked up; a caller's own format code is taken as it is, without
    // checking it against the content.
    if (format == ImageFormat::None) {
        format = peekFormat(stream);
    }
    if (format == ImageFormat::BZ2) {
        bz2istream unpacked(stream.rdbuf(), 0, 0, nullptr, nullptr, nullptr, 1024, 1024, 64);
        // The content's format isn't known from the outer one, so the call starts again with None
        // on the unpacked stream. The reader is created inside that inner call and is therefore
        // destroyed before the stream it reads from.
        return withReader(unpacked, ImageFormat::None, failure, body);
    }
    std::unique_ptr<ImageReader> reader(createImageReader(format));
    if (!reader) {
        return failure;
    }
    return body(*reader, stream);
}

// Sample types the conversion reads; the writers are only ever asked for the first four.
bool convertible(int32_t sampleType) {
    return sampleType == SampleType::UInt8 || sampleType == SampleType::UInt16 ||
           sampleType == SampleType::Float32 || sampleType == SampleType::Float64 ||
           sampleType == SampleType::Int8 || sampleType == SampleType::Int16 ||
           sampleType == SampleType::Int32 || sampleType == SampleType::UInt32;
}

// width x bytes per pixel of a description, or false when it overflows.
bool checkedRowBytes(uint64_t width, int32_t channels, int32_t sampleType, uint64_t& bytes) {
    // A negative count would turn into a huge unsigned number in the cast below. The PTRDIFF_MAX
    // bound keeps the result usable as an array size and as a pointer offset.
    if (channels < 0) {
        return false;
    }
    uint64_t pixel = 0;
    return !__builtin_mul_overflow(static_cast<uint64_t>(channels), sampleTypeBytes(sampleType), &pixel) &&
           !__builtin_mul_overflow(width, pixel, &bytes) && bytes <= static_cast<uint64_t>(PTRDIFF_MAX);
}

// Bytes of one whole tile, with the same overflow rules as a row. Callers come here when both tile
// sizes are non-zero, so it is this test that turns down negative ones.
bool checkedTileBytes(const ImageInfo& info, uint64_t& bytes) {
    uint64_t row = 0;
    return info.tileWidth > 0 && info.tileHeight > 0 &&
           checkedRowBytes(static_cast<uint64_t>(info.tileWidth), info.channels, info.sampleType, row) &&
           !__builtin_mul_overflow(row, static_cast<uint64_t>(info.tileHeight), &bytes) &&
           bytes <= static_cast<uint64_t>(PTRDIFF_MAX);
}

// Readers and writers take row and tile positions as int, so a width or height past INT_MAX could
// not be addressed after the casts.
bool fitsRowIndex(uint64_t v) {
    return v <= static_cast<uint64_t>(INT_MAX);
}

// The frame's pixels in the wanted layout, as readPixels below says; allocations may throw.
template <class T>
image<T>* decodePixels(ImageReader& reader, const ImageInfo& file, const ChannelLayout& wanted,
                       uint64_t* rowsRead, ProgressCallback* progress) {
    const ChannelLayout source = channelLayoutOf(file);
    ChannelLayout target = wanted.count < 1 ? source : wanted;
    // When alpha is wanted but the file names none, the first channel without a role stands in for
    // it. With red, green and blue at 0, 1 and 2 and an unnamed fourth channel, alphaSource
    // becomes 3. If all channels have roles, alphaSource keeps its value.
    if (target.alpha >= 0 && source.alpha < 0) {
        for (int32_t i = 0; i < source.count; ++i) {
            if (i != source.red && i != source.green && i != source.blue && i != source.intensity &&
                i != source.depth) {
                target.alphaSource = i;
                break;
            }
        }
    }
    // Row and tile positions are ints; sizes come from the file and are checked before use, the
    // mapping's plan included.
    uint64_t rowBytes = 0;
    uint64_t tileBytes = 0;
    const bool tiled = file.tileWidth != 0 && file.tileHeight != 0;
    if (!fitsRowIndex(file.width) || !fitsRowIndex(file.height) ||
        !checkedRowBytes(file.width, file.channels, file.sampleType, rowBytes) ||
        (tiled && !checkedTileBytes(file, tileBytes))) {
        return nullptr;
    }
    // The exception is turned into a plain null here. Let through, it would reach the handler in
    // readPixels and be reported as memory that ran out.
    try {
        checkedSampleCount(file.width, file.height, target.count, sizeof(T));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    ChannelMapping mapping;
    mapping.build(source, target);
    // Identity means that the file's samples can land in the image byte for byte. Rows then need
    // no scratch buffer, but tiles still pass through convertSamples, which is why the type check
    // below applies to tiled files even when nothing changes.
    const bool identity = file.sampleType == SampleTypeOf<T>::value && mapping.isIdentity();
    if ((tiled || !identity) && !convertible(file.sampleType)) {
        return nullptr;
    }

    // Held by a unique_ptr until the final release, so a failed read, a failed allocation or an
    // exception thrown by progress frees the image.
    std::unique_ptr<image<T>> result(new image<T>(file.width, file.height, target.count));
    std::unique_ptr<unsigned char[]> scratch;
    if (tiled || !identity) {
        scratch.reset(new unsigned char[std::max<uint64_t>(tiled ? tileBytes : rowBytes, 1)]);
    }
    result->properties = file.properties;
    result->setChannelLayout(target);

    const int32_t targetType = SampleTypeOf<T>::value;
    if (tiled) {
        const uint64_t tw = static_cast<uint64_t>(file.tileWidth);
        const uint64_t th = static_cast<uint64_t>(file.tileHeight);
        // The division is exact, as tileBytes was computed as row bytes times th, and th is at
        // least 1 after checkedTileBytes. A 256 x 256 tile of three 8-bit channels has 196608
        // bytes, hence 768 a row.
        const uint64_t tileRowBytes = tileBytes / th;
        // Tiles of 256 x 256 hold 65536 pixels, so a report comes every 262144 / 65536 = 4 tiles.
        // Tiles larger than the quota would give 0, which the outer max raises to 1 because the
        // value is used as a divisor.
        const uint64_t tilesAReport = std::max<uint64_t>(kPixelsAReport / std::max<uint64_t>(tw * th, 1), 1);
        uint64_t tile = 0;
        for (uint64_t y = 0; y < file.height; y += th) {
            for (uint64_t x = 0; x < file.width; x += tw) {
                if (progress && tile++ % tilesAReport == 0)
                    progress->progress(100.0 * static_cast<double>(y) / static_cast<double>(file.height));
                // A failed tile gives up the whole frame even when rowsRead is given: tiles
                // complete the image in blocks, so there is no simple count of good rows from the
                // top.
                if (!reader.readTile(static_cast<int>(x), static_cast<int>(y), scratch.get())) {
                    return nullptr;
                }
                // Tiles at the right and bottom edges reach past the image and only their inside
                // part is copied. In an image 600 wide with tiles of 256, the third tile starts at
                // x = 512 and gives 88 columns. The row step in scratch stays the full tile's.
                const uint64_t rows = std::min(th, file.height - y);
                const uint64_t columns = std::min(tw, file.width - x);
                for (uint64_t r = 0; r < rows; ++r) {
                    T* out = result->row(y + r) + x * static_cast<uint64_t>(target.count);
                    convertSamples(mapping, file.sampleType, scratch.get() + r * tileRowBytes, targetType,
                                   out, static_cast<size_t>(columns));
                }
            }
        }
        return result.release();
    }
    const uint64_t rowsAReport = imageRowsAReport(file.width);
    for (uint64_t i = 0; i < file.height; ++i) {
        if (progress && i % rowsAReport == 0)
            progress->progress(100.0 * static_cast<double>(i) / static_cast<double>(file.height));
        // With identity the reader writes straight into the image; otherwise it fills scratch, and
        // the row is converted after a successful read.
        void* rowBuffer = identity ? static_cast<void*>(result->row(i)) : static_cast<void*>(scratch.get());
        const bool read = reader.readRow(static_cast<int>(i), rowBuffer);
        if (!read) {
            if (!rowsRead || i == 0) {
                return nullptr;
            }
            *rowsRead = i;
            const uint64_t rowSamples = file.width * static_cast<uint64_t>(target.count);
            // Clearing starts at the failed row itself, since the reader may have written part of
            // it into the image before failing. If row 10 of 100 fails, rows 0 to 9 stay, 10 to 99
            // become zero and rowsRead is 10.
            for (uint64_t r = i; r < file.height; ++r) {
                std::fill(result->row(r), result->row(r) + rowSamples, T(0));
            }
            return result.release();
        }
        if (!identity) {
            convertSamples(mapping, file.sampleType, scratch.get(), targetType, result->row(i),
                           static_cast<size_t>(file.width));
        }
    }
    if (rowsRead) {
        *rowsRead = file.height;
    }
    return result.release();
}

// With rowsRead, a row read that fails after the first row keeps the rows before it (the rest
// zero) and says how many; without, any failure gives null. A frame of more pixels than an image
// may have is refused before anything is allocated for it, and memory that runs out while it is
// decoded (in the reader's buffers as in the image) refuses it too, rather than what reads it.
std::atomic<uint64_t> decodeByteLimit{0};

template <class T>
image<T>* readPixels(ImageReader& reader, const ChannelLayout& wanted, uint64_t* rowsRead = nullptr,
                     ProgressCallback* progress = nullptr) {
    const ImageInfo file = reader.info;
    // Assigned on each call, so a refusal left from an earlier read of the same reader is dropped.
    // Since the bound is tested before the allocations, a huge size in a file's header costs no
    // memory here.
    reader.refusal = imageSizeRefusal(file.width, file.height);
    if (!reader.refusal.empty()) {
        return nullptr;
    }
    try {
        const uint64_t limit = decodeByteLimit.load(std::memory_order_relaxed);
        const uint64_t channels =
            wanted.count > 0 ? uint64_t(wanted.count) : uint64_t(std::max(1, file.channels));
        // The product can't wrap: at most 2^30 pixels got this far, the count is below 2^31 and a
        // sample takes at most 4 bytes, which gives less than 2^63. As an example, 4096 x 4096
        // with four 8-bit channels needs 67108864 bytes. Throwing bad_alloc sends the limit
        // through the same handler as a real shortage.
        if (limit != 0 && file.width * file.height * channels * sizeof(T) > limit) {
            throw std::bad_alloc();
        }
        return decodePixels<T>(reader, file, wanted, rowsRead, progress);
    } catch (const std::bad_alloc&) {
        // The opening words are matched by loadImageReporting to set outOfMemory, so a change of
        // wording here must be made there too.
        reader.refusal = "not enough memory for its " + std::to_string(file.width) + " x " +
                         std::to_string(file.height) + " pixels";
        if (rowsRead) {
            *rowsRead = 0;
        }
        return nullptr;
    }
}

}  // namespace

// Relaxed order is enough because no other data is published along with the number. The limit is
// read once at the start of each decode, so a change does not affect one that is past its check.
void setDecodeByteLimit(uint64_t bytes) {
    decodeByteLimit.store(bytes, std::memory_order_relaxed);
}

std::string imageSizeRefusal(uint64_t width, uint64_t height) {
    uint64_t pixels = 0;
    // A product that overflows 64 bits counts as too large. 32768 x 32768 is exactly the bound and
    // passes, 32768 x 32769 is refused, and a size with a zero side passes.
    if (!__builtin_mul_overflow(width, height, &pixels) && pixels <= kLargestImagePixels) {
        return std::string();
    }
    return std::to_string(width) + " x " + std::to_string(height) + " pixels, more than the " +
           std::to_string(kLargestImagePixels) + " an image may have";
}

void mergeProperties(ImageProperties& target, const ImageProperties& source) {
    for (const auto& entry : source) {
        target[entry.first] = entry.second;
    }
}

// Reads no pixels and applies no size bound, so an image too large to decode can still be
// described. info is assigned only once the frame is selected, and readImageSize relies on nothing
// else being taken over on failure.
bool readImageInfo(std::istream& stream, int format, int frame, ImageInfo& info) {
    return withReader(stream, format, false, [&](ImageReader& reader, std::istream& in) {
        if (!reader.open(in, ImageProperties()) || !reader.selectFrame(frame)) {
            return false;
        }
        info = reader.info;
        return true;
    });
}

bool readImageSize(std::istream& stream, int format, uint64_t& width, uint64_t& height) {
    ImageInfo info;
    if (!readImageInfo(stream, format, 0, info)) {
        return false;
    }
    width = info.width;
    height = info.height;
    return true;
}

bool readImageFrameInfos(std::istream& stream, int format, std::vector<ImageInfo>& infos) {
    return withReader(stream, format, false, [&](ImageReader& reader, std::istream& in) {
        if (!reader.open(in, ImageProperties())) {
            return false;
        }
        infos.clear();
        // The number of frames is found by selecting them in turn until the reader declines one.
        // The INT_MAX condition stops n before it could overflow. A stream that opens but has no
        // frame 0 leaves the vector empty and returns false.
        for (int n = 0; n < INT_MAX && reader.selectFrame(n); ++n) {
            infos.push_back(reader.info);
        }
        return !infos.empty();
    });
}

bool readImageFrame(std::istream& stream, int format, int frame,
                    const std::function<void(ImageReader&)>& body, std::string& damage) {
    // Cleared up front because the lambda, which sets it otherwise, does not run when no reader is
    // found for the format.
    damage.clear();
    return withReader(stream, format, false, [&](ImageReader& reader, std::istream& in) {
        const bool opened = reader.open(in, ImageProperties()) && reader.selectFrame(frame);
        if (opened) {
            body(reader);
        }
        reader.close();
        damage = reader.damage;
        return opened;
    });
}

template <class T>
image<T>* loadImage(std::istream& stream, int format, const ChannelLayout& wanted, int frame,
                    const ImageProperties& options) {
    // The cast gives withReader its Result type; a bare nullptr would be deduced as nullptr_t.
    // Inside the lambda the same cast makes both returns agree on one type.
    return withReader(stream, format, static_cast<image<T>*>(nullptr),
                      [&](ImageReader& reader, std::istream& in) {
                          if (!reader.open(in, options) || !reader.selectFrame(frame)) {
                              return static_cast<image<T>*>(nullptr);
                          }
                          // The reader goes away with this call, and the reason for a refusal with
                          // it. Callers that need the reason use loadImageReporting.
                          return readPixels<T>(reader, wanted);
                      });
}

template <class T>
image<T>* loadImageReporting(std::istream& stream, int format, const ChannelLayout& wanted,
                             const ImageProperties& options, ImageReadReport& report,
                             ProgressCallback* progress) {
    report = ImageReadReport();
    return withReader(stream, format, static_cast<image<T>*>(nullptr),
                      [&](ImageReader& reader, std::istream& in) {
                          image<T>* result = nullptr;
                          if (reader.open(in, options) && reader.selectFrame(0))
                              result = readPixels<T>(reader, wanted, nullptr, progress);
                          // Closed before damage is copied, so that the report includes what the
                          // reader adds while closing. This also runs when opening failed, which
                          // lets the report carry damage found at that stage.
                          reader.close();
                          report.damage = reader.damage;
                          report.refusal = reader.refusal;
                          // 17 is the length of "not enough memory", the start of the text
                          // readPixels sets. A size refusal begins with the width in digits and an
                          // empty refusal is shorter, so neither matches.
                          report.outOfMemory = reader.refusal.compare(0, 17, "not enough memory") == 0;
                          return result;
                      });
}

// Works on whichever frame the caller has selected and neither opens nor closes the reader, which
// stays the caller's.
template <class T>
image<T>* readImagePixels(ImageReader* reader, const ChannelLayout& wanted, ProgressCallback* progress) {
    return reader ? readPixels<T>(*reader, wanted, nullptr, progress) : nullptr;
}

template <class T>
image<T>* readImageRows(ImageReader* reader, const ChannelLayout& wanted, uint64_t& rowsRead,
                        ProgressCallback* progress) {
    // Set first, so that a null reader, a refused size and a failure before the first complete row
    // all report 0 without setting it themselves.
    rowsRead = 0;
    return reader ? readPixels<T>(*reader, wanted, &rowsRead, progress) : nullptr;
}

namespace image_io_roles {
namespace {

// An image that names no channel role is taken by its channel count: one channel is intensity,
// two intensity and alpha, three RGB and four RGBA. Without this a writer that goes by roles
// (PNG, JPEG) would store a colour image as grey.
void assumeChannelRoles(ImageInfo& info) {
    const ChannelLayout stored = channelLayoutOf(info);
    // One named role is enough to leave the image alone; the guess by channel count never
    // completes or overrides roles that are partly given.
    if (stored.red >= 0 || stored.green >= 0 || stored.blue >= 0 || stored.alpha >= 0 ||
        stored.intensity >= 0 || stored.depth >= 0)
        return;
    ChannelLayout layout;
    layout.count = info.channels;
    if (info.channels == 1 || info.channels == 2) {
        layout.intensity = 0;
        layout.alpha = info.channels == 2 ? 1 : -1;
    } else if (info.channels == 3 || info.channels == 4) {
        layout = ChannelLayout::fromPreset(info.channels == 3 ? ChannelLayout::RGB : ChannelLayout::RGBA);
    } else {
        // With no channels, or five and more, the count says nothing about roles, so the image
        // goes to the writer without any.
        return;
    }
    storeChannelRoles(info.properties, layout, info.channels);
}

}  // namespace
}  // namespace image_io_roles

template <class T>
bool saveImage(std::ostream& stream, int format, const image<T>& img, const ImageProperties& options,
               ProgressCallback* progress) {
    std::unique_ptr<ImageWriter> writer(createImageWriter(format));
    lastSaveFault.clear();
    // Declared after the writer and so destroyed before it, while its fault can still be read.
    // Being a destructor, it covers each return below, including the last one after the close, and
    // also an exception thrown by progress.
    const SaveFaultKeeper keeper{writer};
    if (!writer) {
        return false;
    }
    ImageInfo requested(img.width, img.height, img.channels, SampleTypeOf<T>::value);
    requested.properties = img.properties;
    // The order sets the precedence: the image's properties first, the options over them, and
    // assumed roles last, only if neither of the two named one.
    mergeProperties(requested.properties, options);
    image_io_roles::assumeChannelRoles(requested);
    if (!writer->open(stream, requested)) {
        return false;
    }
    // After opening, info tells what the writer will really store, which may differ from the
    // request in channels, sample type or tiling. The mapping and buffer sizes below follow from
    // it.
    const ImageInfo out = writer->info;
    ChannelMapping mapping;
    mapping.build(channelLayoutOf(requested), channelLayoutOf(out));
    const bool identity = out.sampleType == SampleTypeOf<T>::value && mapping.isIdentity();

    // Writers keep the image's size; rows and tiles are addressed by int.
    uint64_t rowBytes = 0;
    if (out.width != img.width || out.height != img.height || !fitsRowIndex(img.width) ||
        !fitsRowIndex(img.height) || !checkedRowBytes(out.width, out.channels, out.sampleType, rowBytes) ||
        (!identity && !convertible(out.sampleType))) {
        return false;
    }

    const uint64_t imagePixelSamples = static_cast<uint64_t>(img.channels);
    if (out.tileWidth != 0 && out.tileHeight != 0) {
        uint64_t tileBytes = 0;
        if (!checkedTileBytes(out, tileBytes)) {
            return false;
        }
        const uint64_t tw = static_cast<uint64_t>(out.tileWidth);
        const uint64_t th = static_cast<uint64_t>(out.tileHeight);
        const uint64_t tileRowBytes = tileBytes / th;
        // Both divisions round up so that partial tiles count. A 600 x 300 image in tiles of 256 x
        // 256 takes 3 across and 2 down, 6 in total. Tile 4 then starts at x = 256, y = 256 and
        // holds 44 rows of the image.
        const uint64_t across = (img.width + tw - 1) / tw;
        const uint64_t total = across * ((img.height + th - 1) / th);
        // Copies tile `index` (row-major) into buffer, zero-padded at the right and bottom edges.
        const auto fillTile = [&](uint64_t index, unsigned char* buffer) {
            const uint64_t x = (index % across) * tw;
            const uint64_t y = (index / across) * th;
            const uint64_t rows = std::min(th, img.height - y);
            const uint64_t columns = std::min(tw, img.width - x);
            // The buffer is reused from tile to tile and starts uninitialised, so without this the
            // padding of an edge tile would carry old bytes into the file.
            if (rows < th || columns < tw) {
                std::memset(buffer, 0, tileBytes);
            }
            for (uint64_t r = 0; r < rows; ++r) {
                const T* in = img.row(y + r) + x * imagePixelSamples;
                unsigned char* dst = buffer + r * tileRowBytes;
                if (identity) {
                    std::memcpy(dst, in, columns * imagePixelSamples * sizeof(T));
                } else {
                    convertSamples(mapping, SampleTypeOf<T>::value, in, out.sampleType, dst,
                                   static_cast<size_t>(columns));
                }
            }
        };
        const int threads = omp_get_max_threads();
        // encodeTile is called from several threads at once on the one writer, so this branch is
        // only for writers that declare encodesTilesApart. fillTile can be shared because it only
        // reads the image and the mapping.
        if (threads > 1 && total > 1 && writer->encodesTilesApart()) {
            // Compression is most of a tiled file's time: tiles are coded on all threads a round
            // at a time and stored in order, so the file is the same at any thread count.
            // Sixteen tiles a thread per round keep the threads busy between the stores; large
            // tiles get fewer, so that a round's coded bytes stay near 256 MB.
            const uint64_t budget = uint64_t(256) << 20;
            // With 8 threads and tiles of 262144 bytes the budget allows 1024, so a round is 8 *
            // 16 = 128 tiles. With tiles of 256 MB it allows one, and the outer max raises that to
            // 8 so that no thread goes idle.
            const uint64_t round =
                std::max<uint64_t>(static_cast<uint64_t>(threads),
                                   std::min<uint64_t>(static_cast<uint64_t>(threads) * 16,
                                                      budget / std::max<uint64_t>(tileBytes, 1)));
            // Tile i of a round has slot i to itself, so threads need no lock. The slots are used
            // again by the next round, and the last round may fill only some of them.
            std::vector<std::vector<unsigned char>> encoded(static_cast<size_t>(std::min(round, total)));
            for (uint64_t first = 0; first < total; first += round) {
                const int64_t count = static_cast<int64_t>(std::min(round, total - first));
                // Reported between rounds, outside the parallel region: an exception thrown by a
                // cancel must not leave an OpenMP region, as that would end the program.
                if (progress)
                    progress->progress(100.0 * static_cast<double>(first) / static_cast<double>(total));
                // A return can't leave a parallel region, so a failure is only noted here and
                // combined over the threads. The remaining tiles of the round are still coded, and
                // nothing of that round is stored.
                int failed = 0;
#pragma omp parallel reduction(| : failed)
                {
                    // Allocated inside the region so that each thread fills a tile of its own.
                    std::unique_ptr<unsigned char[]> tile(
                        new unsigned char[std::max<uint64_t>(tileBytes, 1)]);
#pragma omp for schedule(dynamic, 1)
                    for (int64_t i = 0; i < count; ++i) {
                        fillTile(first + static_cast<uint64_t>(i), tile.get());
                        if (!writer->encodeTile(tile.get(), encoded[static_cast<size_t>(i)])) {
                            failed = 1;
                        }
                    }
                }
                if (failed) {
                    return false;
                }
                // Back on one thread, tiles are stored by rising index, the order the branch below
                // also uses.
                for (int64_t i = 0; i < count; ++i) {
                    const uint64_t index = first + static_cast<uint64_t>(i);
                    if (!writer->writeEncodedTile(static_cast<int>((index % across) * tw),
                                                  static_cast<int>((index / across) * th),
                                                  encoded[static_cast<size_t>(i)])) {
                        return false;
                    }
                }
            }
        } else {
            std::unique_ptr<unsigned char[]> tile(new unsigned char[std::max<uint64_t>(tileBytes, 1)]);
            for (uint64_t index = 0; index < total; ++index) {
                if (progress)
                    progress->progress(100.0 * static_cast<double>(index) / static_cast<double>(total));
                fillTile(index, tile.get());
                if (!writer->writeTile(static_cast<int>((index % across) * tw),
                                       static_cast<int>((index / across) * th), tile.get())) {
                    return false;
                }
            }
        }
    } else {
        // Zero when the width, the channel count or the sample size is zero, which leaves no row
        // to write. A height of zero is let through: the loop below does nothing and the writer is
        // just closed.
        if (rowBytes == 0) {
            return false;
        }
        std::unique_ptr<unsigned char[]> buffer;
        if (!identity) {
            buffer.reset(new unsigned char[rowBytes]);
        }
        const uint64_t rowsAReport = imageRowsAReport(img.width);
        for (uint64_t i = 0; i < img.height; ++i) {
            // A large page's rows take tens of seconds to compress; a few a report keep it cheap.
            if (progress && i % rowsAReport == 0)
                progress->progress(100.0 * static_cast<double>(i) / static_cast<double>(img.height));
            // With identity the writer gets the image's own row without a copy; otherwise row is
            // pointed at the converted one.
            const void* row = img.row(i);
            if (!identity) {
                convertSamples(mapping, SampleTypeOf<T>::value, img.row(i), out.sampleType, buffer.get(),
                               static_cast<size_t>(img.width));
                row = buffer.get();
            }
            if (!writer->writeRow(static_cast<int>(i), row)) {
                return false;
            }
        }
    }
    // Closing finishes the file; only a stream still good after the flush means saved.
    writer->close();
    stream.flush();
    return !stream.fail();
}

uint64_t imageRowsAReport(uint64_t width) {
    // The result is never 0, as the callers take a remainder by it. Width 1000 gives 262, cut to
    // 64; width 16384 gives 16; a width above 262144 gives 0, raised to 1.
    return std::clamp<uint64_t>(kPixelsAReport / std::max<uint64_t>(width, 1), 1, kRowsAReport);
}

// Must be asked on the thread that saved, and before that thread's next saveImage, which replaces
// the text.
std::string saveImageFault() {
    return lastSaveFault;
}

// The template bodies are visible only here, so other sources link against these instantiations. A
// further sample type needs its own line below, or its callers fail to link.
#define LUMAK_IMAGE_IO(T)                                                                                   \
    template image<T>* loadImage<T>(std::istream&, int, const ChannelLayout&, int, const ImageProperties&); \
    template image<T>* readImagePixels<T>(ImageReader*, const ChannelLayout&, ProgressCallback*);           \
    template image<T>* loadImageReporting<T>(std::istream&, int, const ChannelLayout&,                      \
                                             const ImageProperties&, ImageReadReport&, ProgressCallback*);  \
    template image<T>* readImageRows<T>(ImageReader*, const ChannelLayout&, uint64_t&, ProgressCallback*);  \
    template bool saveImage<T>(std::ostream&, int, const image<T>&, const ImageProperties&,                 \
                               ProgressCallback*);
LUMAK_IMAGE_IO(unsigned char)
LUMAK_IMAGE_IO(unsigned short)
LUMAK_IMAGE_IO(float)
#undef LUMAK_IMAGE_IO
