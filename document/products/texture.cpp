#include "document/products/texture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <memory>
#include <vector>

#include "document/document_store.h"
#include "document/images/file_transaction.h"
#include "document/images/image_files.h"
#include "document/images/image_quality.h"
#include "document/images/stored_image_check.h"
#include "document/photos/file_utils.h"
#include "document/photos/photo_load_watch.h"
#include "document/products/memory_stream.h"
#include "foundation/file_stamp.h"
#include "foundation/image_properties.h"
#include "foundation/imageio/image_format.h"
#include "foundation/imageio/image_io.h"
#include "foundation/threads.h"
#include "foundation/utf8.h"

namespace {

template <class T>
bool encodeInto(std::string& bytes, const image<T>* img, int format, ProgressCallback* progress) {
    if (!img)
        return false;
    memorystream stream(std::ios_base::in | std::ios_base::out);
    if (!saveImage<T>(stream, format, *img, ImageProperties(), progress))
        return false;
    std::string encoded = stream.str();
    if (encoded.empty())
        return false;
    bytes.swap(encoded);
    return true;
}

std::atomic<uint64_t> decodeTotal{0};

// Decoding reads a private copy of the bytes, so decodings of one page may run in parallel.
// What the last decode on this thread said: noteDecoded names damage and a memory shortfall.
thread_local ImageReadReport lastReport;
// The last refusal for memory on this thread, until takeMemoryShortfall.
thread_local std::string lastShortfall;

template <class T>
image<T>* decodeFrom(const std::string& bytes, const ChannelLayout& layout,
                     const ImageProperties& options = ImageProperties(), int format = 0) {
    if (bytes.empty())
        return nullptr;
    decodeTotal.fetch_add(1, std::memory_order_relaxed);
    memorystream stream(std::ios_base::in);
    stream.str(bytes);
    return loadImageReporting<T>(stream, format, layout, options, lastReport);
}

bool isFloatSampleType(int32_t sampleType) {
    return sampleType == SampleType::Float32 || sampleType == SampleType::Float64;
}

// The most bytes one decoded page may take; 0 until set or first asked for.
std::atomic<uint64_t> pageBound{0};

uint64_t mebibytes(uint64_t bytes) {
    return (bytes + (uint64_t(1) << 20) - 1) >> 20;
}

// Whether every row or tile of the bytes' image decodes, read one at a time into a buffer of that
// size, so that the check of a page never holds its pixels; lastReport gets the decoder's damage and
// the refusal of a size past the pixel bound.
bool streamDecodes(const std::string& bytes) {
    decodeTotal.fetch_add(1, std::memory_order_relaxed);
    memorystream stream(std::ios_base::in);
    stream.str(bytes);
    bool whole = false;
    std::string damage;
    const bool opened = readImageFrame(
        stream, 0, 0,
        [&whole](ImageReader& reader) {
            const ImageInfo& info = reader.info;
            lastReport.refusal = imageSizeRefusal(info.width, info.height);
            if (!lastReport.refusal.empty() || info.width == 0 || info.height == 0 ||
                info.width > uint64_t(INT32_MAX) || info.height > uint64_t(INT32_MAX))
                return;
            const bool tiled = info.tileWidth != 0 && info.tileHeight != 0;
            std::vector<unsigned char> buffer(
                size_t(std::max<uint64_t>(tiled ? info.tileBytes() : info.rowBytes(), 1)));
            if (tiled) {
                for (uint64_t y = 0; y < info.height; y += uint64_t(info.tileHeight))
                    for (uint64_t x = 0; x < info.width; x += uint64_t(info.tileWidth))
                        if (!reader.readTile(int(x), int(y), buffer.data()))
                            return;
            } else {
                for (uint64_t row = 0; row < info.height; ++row)
                    if (!reader.readRow(int(row), buffer.data()))
                        return;
            }
            whole = true;
        },
        damage);
    lastReport.damage = damage;
    return opened && whole;
}

}  // namespace

std::string Texture::takeMemoryShortfall() {
    std::string shortfall;
    shortfall.swap(lastShortfall);
    return shortfall;
}

uint64_t Texture::decodedPageBound() {
    const uint64_t set = pageBound.load(std::memory_order_relaxed);
    if (set != 0)
        return set;
    // A quarter of the memory there is: a page's decode beside the program's own data and the
    // copies its users make of it (an upload's resized and flipped rows, an export's encoding).
    const long pages = ::sysconf(_SC_PHYS_PAGES), size = ::sysconf(_SC_PAGESIZE);
    const uint64_t memory = pages > 0 && size > 0 ? uint64_t(pages) * uint64_t(size) : uint64_t(16) << 30;
    return std::max<uint64_t>(memory / 4, uint64_t(1) << 30);
}

void Texture::setDecodedPageBound(uint64_t bytes) {
    pageBound.store(bytes, std::memory_order_relaxed);
}

int Texture::format(const std::string& bytes) {
    return imageFormatFromBytes(bytes);
}

int Texture::storedFormat() const {
    return bytes.empty() ? 0 : format(bytes);
}

bool Texture::decodes() const {
    if (!refusal_.empty())
        return false;
    const int verdict = verdict_.load(std::memory_order_acquire);
    if (verdict != Unknown)
        return verdict == Decodes;
    bool decoded = false;
    lastReport = ImageReadReport();
    if (format(bytes) == ImageFormat::JPEG) {
        ImageProperties options;
        options[ImageKey::JpegScale] = TypedValue::fromInt(8);
        decoded = std::unique_ptr<image<unsigned char>>(decodeFrom<unsigned char>(
                      bytes, ChannelLayout(), options, ImageFormat::JPEG)) != nullptr;
    } else {
        decoded = streamDecodes(bytes);
    }
    noteDecoded(decoded);
    return decoded;
}

std::string Texture::decodeFault() const {
    if (!refusal_.empty())
        return (origin.empty() ? path : origin) + ": " + refusal_;
    if (const std::string unread = readFault(); !unread.empty())
        return path + ": " + unread;
    return (origin.empty() ? path : origin) + " does not decode";
}

namespace {

// The file's stamp and inode change time (links followed); false when they cannot be had.
bool pageFileStamp(const std::string& file, FileStamp& stamp, int64_t& changedNs) {
    struct stat status {};
    if (file.empty() || !fileStampOf(file, stamp) || ::stat(file.c_str(), &status) != 0)
        return false;
    changedNs = int64_t(status.st_ctim.tv_sec) * 1000000000 + status.st_ctim.tv_nsec;
    return true;
}

}  // namespace

bool Texture::sameAsFailedRead(const std::string& file) const {
    if (readLine_.empty() || file != readFile_)
        return false;
    FileStamp stamp;
    int64_t changedNs = 0;
    const int savedErrno = errno;
    const bool stamped = pageFileStamp(file, stamp, changedNs);
    errno = savedErrno;
    return stamped == readStamped_ && (!stamped || (stamp == readStamp_ && changedNs == readChangedNs_));
}

void Texture::keepFailure(const std::string& line, const std::string& reason, const std::string& file) {
    const int savedErrno = errno;
    readLine_ = line;
    readReason_ = reason;
    readFile_ = file;
    readChangedNs_ = 0;
    readStamped_ = pageFileStamp(file, readStamp_, readChangedNs_);
    errno = savedErrno;
}

bool Texture::failsAsBefore(std::string* refusal) {
    if (loaded.load(std::memory_order_acquire))
        return false;
    MutexLock lock(mutexPool().mutexFor(this));
    if (loaded.load(std::memory_order_acquire) || !sameAsFailedRead(projectDataPath(path, projectFolder)))
        return false;
    noteFileRefusal(readLine_);
    if (refusal)
        *refusal = readLine_;
    return true;
}

void Texture::keepRefusedRead(const std::string& line, const std::string& reason) {
    MutexLock lock(mutexPool().mutexFor(this));
    if (!loaded.load(std::memory_order_acquire))
        keepFailure(line, reason, projectDataPath(path, projectFolder));
}

std::string Texture::readFault() const {
    if (loaded.load(std::memory_order_acquire))
        return std::string();
    MutexLock lock(mutexPool().mutexFor(this));
    return loaded.load(std::memory_order_acquire) ? std::string() : readReason_;
}

bool Texture::failsToDecode() const {
    return !refusal_.empty() || !readFault().empty() || (!bytes.empty() && !decodes());
}

uint64_t Texture::decodeCount() {
    return decodeTotal.load(std::memory_order_relaxed);
}

void Texture::noteDecoded(bool decoded) const {
    const ImageReadReport report = lastReport;
    lastReport = ImageReadReport();
    // A page made in memory has nothing to name; its users say what failed.
    const bool named = !bytes.empty() && !(origin.empty() && path.empty());
    const std::string name = origin.empty() ? path : origin;
    // Memory that ran out is this computer's shortfall, not the page's: the next use tries again.
    if (!decoded && report.outOfMemory) {
        lastShortfall = report.refusal;
        if (named)
            std::cout << ("can't load texture page: " + name + ": " + report.refusal + "\n") << std::flush;
        return;
    }
    int expected = Unknown;
    if (!verdict_.compare_exchange_strong(expected, decoded ? Decodes : Fails, std::memory_order_acq_rel))
        return;
    if (!decoded && named)
        std::cout << "can't load texture page: " << decodeFault() << std::endl;
    // A page the decoder calls damaged is used as it decodes, as a photo is, and said once.
    if (decoded && named && !report.damage.empty())
        std::cout << (name + ": damaged image (" + report.damage + ")\n") << std::flush;
}

bool Texture::load(const std::function<bool()>& whole, std::string* refusal) {
    if (loaded.load(std::memory_order_acquire))
        return true;
    MutexLock lock(mutexPool().mutexFor(this));
    if (loaded.load(std::memory_order_acquire))
        return true;
    const std::string file = projectDataPath(path, projectFolder);
    // A file that failed to read and is as it was fails again: its line was printed then.
    if (sameAsFailedRead(file)) {
        noteFileRefusal(readLine_);
        if (refusal)
            *refusal = readLine_;
        return false;
    }
    // Stamped before the read: a file changed while it was read is read again at the next call.
    keepFailure(std::string(), std::string(), file);
    const auto failed = [&](const std::string& reason, bool printReason) {
        const std::string line = "can't load texture: " + path + ": " + reason;
        if (!UnsaidReads::active())
            std::cout << (printReason ? line : "can't load texture: " + path) << std::endl;
        noteFileRefusal(line);
        if (refusal)
            *refusal = line;
        readLine_ = line;
        readReason_ = reason;
        return false;
    };
    std::string buffer;
    if (file.empty() || !readFileBytes(file, buffer))
        return failed(file.empty() ? std::string("the file cannot be read") : unreadFileReason(file), false);
    std::string fault = storedImageFault(file, buffer);
    if (fault.empty())
        fault = pageKindFault(file, buffer);
    if (fault.empty())
        fault = texturePageFault(buffer);
    if (fault.empty())
        fault = encodedSizeFault(buffer, statedWidth, statedHeight, "the model's atlas");
    if (!fault.empty())
        return failed(fault, true);
    if (whole && !whole())
        return false;
    readLine_.clear();
    readReason_.clear();
    bytes.swap(buffer);
    verdict_.store(Unknown, std::memory_order_release);
    refusal_.clear();
    refusedForSize_ = false;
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
        FileTransaction::makeFolder(file.substr(0, slash));
    const bool ok = writeFileReplacing(file, [&](std::ostream& stream) {
        stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return static_cast<bool>(stream);
    });
    // Cleared once the file is in place: within a save's transaction, at its commit.
    if (ok)
        FileTransaction::whenCommitted([this] { modified = false; });
    return ok;
}

bool Texture::setImage(const image<unsigned char>* img, int format, ProgressCallback* progress) {
    if (!encodeInto(bytes, img, format, progress))
        return false;
    verdict_.store(Unknown, std::memory_order_release);
    refusal_.clear();
    refusedForSize_ = false;
    return true;
}

bool Texture::setImage(const image<unsigned short>* img, int format, ProgressCallback* progress) {
    if (!encodeInto(bytes, img, format, progress))
        return false;
    verdict_.store(Unknown, std::memory_order_release);
    refusal_.clear();
    refusedForSize_ = false;
    return true;
}

bool Texture::setImage(const image<float>* img, int format, ProgressCallback* progress) {
    if (!encodeInto(bytes, img, format, progress))
        return false;
    verdict_.store(Unknown, std::memory_order_release);
    refusal_.clear();
    refusedForSize_ = false;
    return true;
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

namespace {

image<unsigned char>* decodeTone(const Texture& page, const ChannelLayout& layout) {
    const std::string& bytes = page.bytes;
    const ImageInfo info = page.imageInfo();
    if (info.sampleType == SampleType::None)
        return nullptr;
    if (!isFloatSampleType(info.sampleType))
        return decodeFrom<unsigned char>(bytes, layout);
    std::unique_ptr<image<float>> floats(decodeFrom<float>(bytes, layout));
    return floats ? floatImageToBytes(floats.get()) : nullptr;
}

image<unsigned char>* decodeGamma(const Texture& page, const ChannelLayout& layout) {
    const std::string& bytes = page.bytes;
    const ImageInfo info = page.imageInfo();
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

image<float>* decodeFloat(const Texture& page, const ChannelLayout& layout) {
    const std::string& bytes = page.bytes;
    const ImageInfo info = page.imageInfo();
    if (info.sampleType == SampleType::None)
        return nullptr;
    if (isFloatSampleType(info.sampleType))
        return decodeFrom<float>(bytes, layout);
    std::unique_ptr<image<unsigned char>> bytes8(decodeFrom<unsigned char>(bytes, layout));
    return bytes8 ? byteImageToFloat(bytes8.get()) : nullptr;
}

}  // namespace

template <class T, class Decode>
T* Texture::decodeNoted(Decode decode, const ChannelLayout& layout, uint64_t sampleBytes) const {
    if (bytes.empty() || knownToFail() || !refusal_.empty())
        return nullptr;
    lastReport = ImageReadReport();
    // What the decode holds at once: the image, and the float image a float page is decoded to
    // first for other samples. Past the page bound the page is refused naming the figures, as
    // memory that runs out is: the page is whole, and a use with more memory may take it.
    const ImageInfo info = imageInfo();
    const uint64_t channels = uint64_t(layout.count > 0 ? layout.count : std::max(1, info.channels));
    uint64_t pixels = 0, cost = 0;
    const uint64_t perPixel =
        channels * (sampleBytes + (isFloatSampleType(info.sampleType) && sampleBytes != 4 ? 4 : 0));
    if (info.sampleType != SampleType::None && imageSizeRefusal(info.width, info.height).empty() &&
        (__builtin_mul_overflow(info.width, info.height, &pixels) ||
         __builtin_mul_overflow(pixels, perPixel, &cost) || cost > decodedPageBound())) {
        lastReport.refusal = "its " + std::to_string(info.width) + " x " + std::to_string(info.height) +
                             " pixels take " + std::to_string(mebibytes(cost)) +
                             " MiB decoded, more than the " + std::to_string(decodedPageBound() >> 20) +
                             " MiB one page may take";
        lastReport.outOfMemory = true;
        noteDecoded(false);
        return nullptr;
    }
    T* decoded = decode();
    noteDecoded(decoded != nullptr);
    return decoded;
}

image<unsigned char>* Texture::decodeImage(const ChannelLayout& layout) const {
    return decodeNoted<image<unsigned char>>([&] { return decodeTone(*this, layout); }, layout, 1);
}

image<unsigned char>* Texture::decodeImageGamma(const ChannelLayout& layout) const {
    return decodeNoted<image<unsigned char>>([&] { return decodeGamma(*this, layout); }, layout, 1);
}

image<unsigned short>* Texture::decodeImage16(const ChannelLayout& layout) const {
    return decodeNoted<image<unsigned short>>([&] { return decodeFrom<unsigned short>(bytes, layout); },
                                              layout, 2);
}

image<float>* Texture::decodeImageFloat(const ChannelLayout& layout) const {
    return decodeNoted<image<float>>([&] { return decodeFloat(*this, layout); }, layout, 4);
}

std::shared_ptr<Texture> makeTexture(const std::string& bytes) {
    auto page = std::make_shared<Texture>();
    page->bytes = bytes;
    return page;
}

std::shared_ptr<Texture> copyTexture(const Texture& page) {
    // A page whose file was not read names that file, unread, rather than holding no bytes.
    if (!page.loaded.load(std::memory_order_acquire)) {
        auto copy = std::make_shared<Texture>();
        copy->path = page.path;
        copy->projectFolder = page.projectFolder;
        copy->origin = page.origin;
        copy->loaded.store(false, std::memory_order_release);
        copy->modified = false;
        // A copy of a page whose file failed to read fails as it does while the file is as it was.
        MutexLock lock(mutexPool().mutexFor(&page));
        copy->readLine_ = page.readLine_;
        copy->readReason_ = page.readReason_;
        copy->readFile_ = page.readFile_;
        copy->readStamp_ = page.readStamp_;
        copy->readChangedNs_ = page.readChangedNs_;
        copy->readStamped_ = page.readStamped_;
        return copy;
    }
    auto copy = makeTexture(page.bytes);
    copy->origin = page.origin.empty() ? page.path : page.origin;
    copy->refuse(page.refusal(), page.refusedForSize());
    return copy;
}
