#include "project/zip_archive.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

constexpr uint32_t kLocalHeaderSignature = 0x04034B50;
constexpr uint32_t kCentralHeaderSignature = 0x02014B50;
constexpr uint32_t kEndSignature = 0x06054B50;
constexpr uint32_t kZip64EndSignature = 0x06064B50;
constexpr uint32_t kZip64LocatorSignature = 0x07064B50;
constexpr uint64_t kSaturated32 = 0xFFFFFFFF;
constexpr uint16_t kZip64ExtraId = 0x0001;
constexpr size_t kLocalHeaderSize = 30;
constexpr size_t kLocalExtraSize = 20;
constexpr size_t kCentralHeaderSize = 46;
constexpr size_t kEndRecordSize = 22;
constexpr size_t kZip64EndSize = 56;
constexpr size_t kZip64LocatorSize = 20;
constexpr uint64_t kMaxCommentScan = 65535;
// zlib and bzip2 count in 32-bit units; larger spans go in pieces.
constexpr uint64_t kCodecChunk = 1u << 30;
// Entry data is delivered in blocks of at most this size, small enough to stay in cache for their
// CRC; stored data wanted in blocks of kDirectRead or more is read past the buffer.
constexpr uint64_t kCacheBlock = 1u << 18;
constexpr uint64_t kDirectRead = 1u << 16;
// The most a compressed member may expand to: this many times its compressed size, plus the slack.
constexpr uint64_t kMaxExpansionRatio = 1100;
constexpr uint64_t kMaxExpansionSlack = 1 << 16;

// Whether `produced` bytes may come from `consumed` compressed ones under the expansion rule.
bool expandsWithin(uint64_t produced, uint64_t consumed) {
    return produced <= kMaxExpansionSlack ||
           (produced - kMaxExpansionSlack + kMaxExpansionRatio - 1) / kMaxExpansionRatio <= consumed;
}

void put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
    put16(p, uint16_t(v));
    put16(p + 2, uint16_t(v >> 16));
}
void put64(uint8_t* p, uint64_t v) {
    put32(p, uint32_t(v));
    put32(p + 4, uint32_t(v >> 32));
}
uint16_t get16(const uint8_t* p) {
    return uint16_t(p[0] | (p[1] << 8));
}
uint32_t get32(const uint8_t* p) {
    return uint32_t(get16(p)) | (uint32_t(get16(p + 2)) << 16);
}
uint64_t get64(const uint8_t* p) {
    return uint64_t(get32(p)) | (uint64_t(get32(p + 4)) << 32);
}

void append16(std::string& s, uint16_t v) {
    uint8_t b[2];
    put16(b, v);
    s.append(reinterpret_cast<char*>(b), 2);
}
void append32(std::string& s, uint32_t v) {
    uint8_t b[4];
    put32(b, v);
    s.append(reinterpret_cast<char*>(b), 4);
}
void append64(std::string& s, uint64_t v) {
    uint8_t b[8];
    put64(b, v);
    s.append(reinterpret_cast<char*>(b), 8);
}

uint32_t saturate32(uint64_t v) {
    return v >= kSaturated32 ? uint32_t(kSaturated32) : uint32_t(v);
}

uLong crcUpdate(uLong crc, const uint8_t* p, uint64_t n) {
    while (n > 0) {
        const uInt chunk = uInt(std::min(n, kCodecChunk));
        crc = crc32(crc, p, chunk);
        p += chunk;
        n -= chunk;
    }
    return crc;
}

// Compression flag bits of the general-purpose field, chosen from the level.
uint16_t levelFlags(int level) {
    switch (level) {
        case 8:
        case 9:
            return 2;
        case 2:
            return 4;
        case 1:
            return 6;
        default:
            return 0;
    }
}

}  // namespace

ZipArchive::ZipArchive() = default;

ZipArchive::~ZipArchive() {
    finish();
}

uint8_t* ZipArchive::buffer() {
    if (!buffer_)
        buffer_.reset(new uint8_t[kBufferCapacity]);
    return buffer_.get();
}

// ------------------------------------------------------------------- writing

bool ZipArchive::openForWrite(ZipStream* stream) {
    stream_ = stream;
    const int64_t start = stream ? stream->tell() : -1;
    archiveStart_ = start > 0 ? uint64_t(start) : 0;
    writeOpen_ = readOpen_ = false;
    directoryPending_ = true;
    return true;
}

size_t ZipArchive::buildLocalHeader(uint8_t* out) const {
    const bool big = compressedCount_ >= kSaturated32 || uncompressedCount_ >= kSaturated32;
    const uint16_t nameLength = uint16_t(current_.name.size());
    put32(out, kLocalHeaderSignature);
    put16(out + 4, 45);
    put16(out + 6, current_.flags);
    put16(out + 8, current_.method);
    put16(out + 10, current_.time);
    put16(out + 12, current_.date);
    put32(out + 14, current_.crc);
    put32(out + 18, big ? uint32_t(kSaturated32) : uint32_t(compressedCount_));
    put32(out + 22, big ? uint32_t(kSaturated32) : uint32_t(uncompressedCount_));
    put16(out + 26, nameLength);
    put16(out + 28, uint16_t(kLocalExtraSize));
    std::memcpy(out + kLocalHeaderSize, current_.name.data(), nameLength);
    uint8_t* extra = out + kLocalHeaderSize + nameLength;
    put16(extra, kZip64ExtraId);
    put16(extra + 2, 16);
    put64(extra + 4, big ? uncompressedCount_ : 0);
    put64(extra + 12, big ? compressedCount_ : 0);
    return kLocalHeaderSize + nameLength + kLocalExtraSize;
}

bool ZipArchive::beginEntry(const char* name, int method, int level, const char* password) {
    if (method != 0 && method != 8 && method != 12)
        return false;
    if ((writeOpen_ || readOpen_) && !closeEntry())
        return false;
    // The local header's name length is 16 bits wide; a longer name would
    // corrupt the archive.
    const std::string entryName = name ? name : "-";
    if (!stream_ || password || entryName.size() > 0xFFFF)
        return false;

    directoryPending_ = true;
    uint8_t* buf = buffer();

    current_ = ZipEntry();
    current_.method = uint16_t(method);
    current_.name = entryName;
    current_.flags = levelFlags(level);
    writeMethod_ = method;
    writeCrc_ = crc32(0, nullptr, 0);
    compressedCount_ = uncompressedCount_ = 0;
    pending_ = 0;
    flushedDuringEntry_ = false;
    const int64_t position = stream_->tell();
    if (position < 0 || uint64_t(position) < archiveStart_)
        return false;
    localHeaderOffset_ = uint64_t(position) - archiveStart_;

    pending_ = buildLocalHeader(buf);

    if (method == 8) {
        deflater_ = z_stream{};
        if (deflateInit2(&deflater_, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            return false;
    } else if (method == 12) {
        bzCompressor_ = bz_stream{};
        if (BZ2_bzCompressInit(&bzCompressor_, level, 0, 35) != BZ_OK)
            return false;
    }
    writeOpen_ = true;
    return true;
}

bool ZipArchive::flush() {
    if (pending_ > 0 && stream_->write(buffer_.get(), pending_) != pending_)
        return false;
    pending_ = 0;
    flushedDuringEntry_ = true;
    return true;
}

uint64_t ZipArchive::writeData(const void* bytes, uint64_t count) {
    if (!writeOpen_)
        return 0;
    const uint8_t* in = static_cast<const uint8_t*>(bytes);
    writeCrc_ = crcUpdate(writeCrc_, in, count);
    uint8_t* buf = buffer_.get();
    uint64_t consumed = 0;
    while (consumed < count) {
        if (pending_ == kBufferCapacity && !flush())
            return 0;
        const uint64_t space = kBufferCapacity - pending_;
        const uint64_t offered = std::min(count - consumed, kCodecChunk);
        uint64_t taken = 0;
        uint64_t produced = 0;
        if (writeMethod_ == 0) {
            taken = produced = std::min(offered, space);
            std::memcpy(buf + pending_, in + consumed, taken);
        } else if (writeMethod_ == 8) {
            deflater_.next_in = const_cast<Bytef*>(in + consumed);
            deflater_.avail_in = uInt(offered);
            deflater_.next_out = buf + pending_;
            deflater_.avail_out = uInt(space);
            if (deflate(&deflater_, Z_NO_FLUSH) == Z_STREAM_ERROR)
                return 0;
            taken = offered - deflater_.avail_in;
            produced = space - deflater_.avail_out;
        } else {
            bzCompressor_.next_in = const_cast<char*>(reinterpret_cast<const char*>(in + consumed));
            bzCompressor_.avail_in = unsigned(offered);
            bzCompressor_.next_out = reinterpret_cast<char*>(buf + pending_);
            bzCompressor_.avail_out = unsigned(space);
            if (BZ2_bzCompress(&bzCompressor_, BZ_RUN) != BZ_RUN_OK)
                return 0;
            taken = offered - bzCompressor_.avail_in;
            produced = space - bzCompressor_.avail_out;
        }
        pending_ += produced;
        compressedCount_ += produced;
        uncompressedCount_ += taken;
        consumed += taken;
    }
    return count;
}

bool ZipArchive::closeEntry() {
    if (writeOpen_)
        return closeWriteEntry();
    if (readOpen_)
        return closeReadEntry();
    return true;
}

bool ZipArchive::closeWriteEntry() {
    uint8_t* buf = buffer_.get();
    bool drained = true;
    if (writeMethod_ == 8) {
        for (;;) {
            if (pending_ == kBufferCapacity && !flush()) {
                drained = false;
                break;
            }
            const uint64_t space = kBufferCapacity - pending_;
            deflater_.next_in = nullptr;
            deflater_.avail_in = 0;
            deflater_.next_out = buf + pending_;
            deflater_.avail_out = uInt(space);
            const int result = deflate(&deflater_, Z_FINISH);
            const uint64_t produced = space - deflater_.avail_out;
            pending_ += produced;
            compressedCount_ += produced;
            if (result == Z_STREAM_END)
                break;
            if (result != Z_OK && result != Z_BUF_ERROR) {
                drained = false;
                break;
            }
        }
        if (deflater_.data_type == Z_TEXT)
            current_.internalAttributes = 1;
        deflateEnd(&deflater_);
    } else if (writeMethod_ == 12) {
        for (;;) {
            if (pending_ == kBufferCapacity && !flush()) {
                drained = false;
                break;
            }
            const uint64_t space = kBufferCapacity - pending_;
            bzCompressor_.next_in = nullptr;
            bzCompressor_.avail_in = 0;
            bzCompressor_.next_out = reinterpret_cast<char*>(buf + pending_);
            bzCompressor_.avail_out = unsigned(space);
            const int result = BZ2_bzCompress(&bzCompressor_, BZ_FINISH);
            const uint64_t produced = space - bzCompressor_.avail_out;
            pending_ += produced;
            compressedCount_ += produced;
            if (result == BZ_STREAM_END)
                break;
            if (result != BZ_FINISH_OK) {
                drained = false;
                break;
            }
        }
        BZ2_bzCompressEnd(&bzCompressor_);
    }
    writeOpen_ = false;
    if (!drained)
        return false;

    if (compressedCount_ >= kSaturated32 || uncompressedCount_ >= kSaturated32 ||
        localHeaderOffset_ >= kSaturated32) {
        current_.versionMadeBy = 45;
        current_.versionNeeded = 45;
    }
    current_.crc = uint32_t(writeCrc_);
    current_.compressedSize = saturate32(compressedCount_);
    current_.uncompressedSize = saturate32(uncompressedCount_);
    current_.localHeaderOffset = saturate32(localHeaderOffset_);
    std::string extra;
    if (uncompressedCount_ >= kSaturated32)
        append64(extra, uncompressedCount_);
    if (compressedCount_ >= kSaturated32)
        append64(extra, compressedCount_);
    if (localHeaderOffset_ >= kSaturated32)
        append64(extra, localHeaderOffset_);
    if (!extra.empty()) {
        std::string block;
        append16(block, kZip64ExtraId);
        append16(block, uint16_t(extra.size()));
        current_.extra = block + extra;
    }
    entries_.push_back(current_);

    if (flushedDuringEntry_) {
        // The placeholder header already reached the stream: rewrite it in
        // place; the Zip64 field keeps its length the same.
        if (!flush())
            return false;
        pending_ = buildLocalHeader(buf);
        const int64_t end = stream_->tell();
        if (end < 0 || !stream_->seek(int64_t(archiveStart_ + localHeaderOffset_), 0))
            return false;
        if (!flush())
            return false;
        return stream_->seek(end, 0);
    }
    buildLocalHeader(buf);
    return flush();
}

bool ZipArchive::finish() {
    if ((writeOpen_ || readOpen_) && !closeEntry())
        return false;
    if (!directoryPending_)
        return true;
    directoryPending_ = false;
    return writeCentralDirectory();
}

bool ZipArchive::writeCentralDirectory() {
    if (!stream_)
        return false;
    const int64_t position = stream_->tell();
    if (position < 0 || uint64_t(position) < archiveStart_)
        return false;
    const uint64_t directoryOffset = uint64_t(position) - archiveStart_;

    std::string out;
    for (const ZipEntry& e : entries_) {
        append32(out, kCentralHeaderSignature);
        append16(out, e.versionMadeBy);
        append16(out, e.versionNeeded);
        append16(out, e.flags);
        append16(out, e.method);
        append16(out, e.time);
        append16(out, e.date);
        append32(out, e.crc);
        append32(out, e.compressedSize);
        append32(out, e.uncompressedSize);
        append16(out, uint16_t(e.name.size()));
        append16(out, uint16_t(e.extra.size()));
        append16(out, uint16_t(e.comment.size()));
        append16(out, e.diskNumberStart);
        append16(out, e.internalAttributes);
        append32(out, e.externalAttributes);
        append32(out, e.localHeaderOffset);
        out += e.name;
        out += e.extra;
        out += e.comment;
    }
    const uint64_t directorySize = out.size();
    const uint64_t count = entries_.size();
    if (count >= 0xFFFF || directorySize >= kSaturated32 || directoryOffset >= kSaturated32) {
        append32(out, kZip64EndSignature);
        append64(out, 44);
        append16(out, 45);
        append16(out, 45);
        append32(out, 0);
        append32(out, 0);
        append64(out, count);
        append64(out, count);
        append64(out, directorySize);
        append64(out, directoryOffset);
        append32(out, kZip64LocatorSignature);
        append32(out, 0);
        append64(out, directoryOffset + directorySize);
        append32(out, 1);
    }
    const uint16_t shortCount = uint16_t(std::min<uint64_t>(count, 0xFFFF));
    append32(out, kEndSignature);
    append16(out, 0);
    append16(out, 0);
    append16(out, shortCount);
    append16(out, shortCount);
    append32(out, saturate32(directorySize));
    append32(out, saturate32(directoryOffset));
    const std::string comment = comment_.substr(0, 0xFFFF);
    append16(out, uint16_t(comment.size()));
    out += comment;
    return stream_->write(out.data(), out.size()) == out.size();
}

// ------------------------------------------------------------------- reading

bool ZipArchive::openForRead(ZipStream* stream) {
    stream_ = stream;
    writeOpen_ = readOpen_ = false;
    directoryPending_ = false;
    entries_.clear();
    comment_.clear();
    archiveStart_ = directoryOffset_ = 0;
    return stream_ && readCentralDirectory();
}

// The nearest occurrence to the end within the last 65,535 bytes; a match at
// position 0 is no archive (an end record needs something in front of it).
int64_t ZipArchive::findSignatureFromEnd(uint32_t signature) {
    if (!stream_->seek(0, 2))
        return -1;
    const int64_t size = stream_->tell();
    if (size < 4)
        return -1;
    const uint64_t span = std::min<uint64_t>(uint64_t(size), kMaxCommentScan);
    const uint64_t start = uint64_t(size) - span;
    std::vector<uint8_t> tail(span);
    if (!stream_->seek(int64_t(start), 0) || stream_->read(tail.data(), span) != span)
        return -1;
    for (uint64_t i = span - 4 + 1; i-- > 0;) {
        if (get32(&tail[i]) == signature) {
            const uint64_t position = start + i;
            return position == 0 ? -1 : int64_t(position);
        }
    }
    return -1;
}

bool ZipArchive::readCentralDirectory() {
    const int64_t found = findSignatureFromEnd(kEndSignature);
    if (found <= 0)
        return false;
    const uint64_t streamSize = uint64_t(stream_->tell());
    uint8_t end[kEndRecordSize];
    if (!stream_->seek(found, 0) || stream_->read(end, sizeof end) != sizeof end)
        return false;
    if (get16(end + 4) != 0 || get16(end + 6) != 0 || get16(end + 8) != get16(end + 10))
        return false;
    const uint16_t commentLength = get16(end + 20);
    // A comment that runs past the end is an archive cut short.
    if (uint64_t(found) + kEndRecordSize + commentLength > streamSize)
        return false;
    if (commentLength > 0) {
        std::string comment(commentLength, '\0');
        if (stream_->read(comment.data(), commentLength) == commentLength)
            comment_ = comment;
    }

    uint64_t count = get16(end + 10);
    uint64_t directorySize = get32(end + 12);
    uint64_t directoryOffset = get32(end + 16);
    uint64_t recordPosition = uint64_t(found);
    uint8_t locator[kZip64LocatorSize];
    const bool hasLocator = recordPosition >= kZip64LocatorSize &&
                            stream_->seek(int64_t(recordPosition - kZip64LocatorSize), 0) &&
                            stream_->read(locator, sizeof locator) == sizeof locator &&
                            get32(locator) == kZip64LocatorSignature;
    // A saturated size or offset has its value only in a zip64 record; a count of 65,535 may be
    // the real count of a plain archive, and is then checked against the directory like any other.
    if (directorySize == kSaturated32 || directoryOffset == kSaturated32 || (count == 0xFFFF && hasLocator)) {
        if (!hasLocator || get32(locator + 4) != 0 || get32(locator + 16) != 1)
            return false;
        const uint64_t zip64Position = get64(locator + 8);
        if (zip64Position > recordPosition - kZip64LocatorSize ||
            recordPosition - kZip64LocatorSize - zip64Position < kZip64EndSize)
            return false;
        uint8_t zip64[kZip64EndSize];
        if (!stream_->seek(int64_t(zip64Position), 0) || stream_->read(zip64, sizeof zip64) != sizeof zip64)
            return false;
        if (get32(zip64) != kZip64EndSignature || get32(zip64 + 16) != 0 || get32(zip64 + 20) != 0 ||
            get64(zip64 + 24) != get64(zip64 + 32))
            return false;
        count = get64(zip64 + 32);
        directorySize = get64(zip64 + 40);
        directoryOffset = get64(zip64 + 48);
        recordPosition = zip64Position;
    }
    // The directory must end where its end record begins or before it.
    if (directorySize > recordPosition || directoryOffset > recordPosition - directorySize)
        return false;
    archiveStart_ = recordPosition - directoryOffset - directorySize;
    directoryOffset_ = directoryOffset;

    std::vector<uint8_t> directory(directorySize);
    if (!stream_->seek(int64_t(archiveStart_ + directoryOffset), 0) ||
        stream_->read(directory.data(), directorySize) != directorySize)
        return false;

    // Every entry the end record counts must be there, whole, and the entries must fill the
    // directory: a damaged entry refuses the archive rather than hiding the entries after it.
    entries_.reserve(std::min<uint64_t>(count, directorySize / kCentralHeaderSize));
    const uint8_t* d = directory.data();
    uint64_t at = 0;
    while (entries_.size() < count) {
        if (directorySize - at < kCentralHeaderSize || get32(d + at) != kCentralHeaderSignature) {
            entries_.clear();
            return false;
        }
        const uint8_t* h = d + at;
        const uint64_t nameLength = get16(h + 28);
        const uint64_t extraLength = get16(h + 30);
        const uint64_t commentLength = get16(h + 32);
        const uint64_t recordLength = kCentralHeaderSize + nameLength + extraLength + commentLength;
        if (directorySize - at < recordLength) {
            entries_.clear();
            return false;
        }
        ZipEntry e;
        e.versionMadeBy = get16(h + 4);
        e.versionNeeded = get16(h + 6);
        e.flags = get16(h + 8);
        e.method = get16(h + 10);
        e.time = get16(h + 12);
        e.date = get16(h + 14);
        e.crc = get32(h + 16);
        e.compressedSize = get32(h + 20);
        e.uncompressedSize = get32(h + 24);
        e.diskNumberStart = get16(h + 34);
        e.internalAttributes = get16(h + 36);
        e.externalAttributes = get32(h + 38);
        e.localHeaderOffset = get32(h + 42);
        const char* text = reinterpret_cast<const char*>(h + kCentralHeaderSize);
        e.name.assign(text, nameLength);
        e.extra.assign(text + nameLength, extraLength);
        e.comment.assign(text + nameLength + extraLength, commentLength);
        entries_.push_back(std::move(e));
        at += recordLength;
    }
    if (at != directorySize) {
        entries_.clear();
        return false;
    }
    return true;
}

bool ZipArchive::entrySizes(const ZipEntry& entry, uint64_t& compressed, uint64_t& uncompressed,
                            uint64_t& offset) const {
    compressed = entry.compressedSize;
    uncompressed = entry.uncompressedSize;
    offset = entry.localHeaderOffset;
    if (compressed != kSaturated32 && uncompressed != kSaturated32 && offset != kSaturated32)
        return true;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(entry.extra.data());
    const size_t size = entry.extra.size();
    if (size == 0)
        return false;
    size_t at = 0;
    while (at < size) {
        if (size - at < 4)
            return false;
        const uint16_t id = get16(p + at);
        const size_t blockSize = get16(p + at + 2);
        at += 4;
        if (size - at < blockSize)
            return false;
        if (id == kZip64ExtraId) {
            size_t field = 0;
            for (uint64_t* value : {&uncompressed, &compressed, &offset}) {
                if (*value != kSaturated32)
                    continue;
                if (blockSize - field < 8)
                    return false;
                *value = get64(p + at + field);
                field += 8;
            }
            return true;
        }
        at += blockSize;
    }
    return false;
}

// An entry's local header and data must lie in front of the directory, and its stated size must
// be one its data can expand to: stored data exactly as much as is stored, compressed data no more
// than a deflate stream can give (1032 to 1) with room for small members. A member that claims
// more is damaged or built to exhaust memory, and is refused before anything is expanded.
bool ZipArchive::entryFits(const ZipEntry& entry, uint64_t compressed, uint64_t uncompressed,
                           uint64_t offset) const {
    const uint64_t limit = directoryOffset_;
    const uint64_t header = kLocalHeaderSize + entry.name.size();
    if (!(offset <= limit && header <= limit - offset && compressed <= limit - offset - header))
        return false;
    // Stored data is its own size; nothing has the CRC of no bytes but no bytes.
    if (uncompressed == 0 && entry.crc != 0)
        return false;
    if (entry.method == 0)
        return uncompressed == compressed;
    return expandsWithin(uncompressed, compressed);
}

bool ZipArchive::entryInfo(uint64_t index, ZipEntryInfo& info) const {
    if (index >= entries_.size())
        return false;
    const ZipEntry& e = entries_[index];
    uint64_t compressed, uncompressed, offset;
    if (!entrySizes(e, compressed, uncompressed, offset) || !entryFits(e, compressed, uncompressed, offset))
        return false;
    info.compressedSize = compressed;
    info.uncompressedSize = uncompressed;
    info.name = e.name;
    info.comment = e.comment;
    return true;
}

bool ZipArchive::openEntry(uint64_t index, const char* /*password*/) {
    if ((writeOpen_ || readOpen_) && !closeEntry())
        return false;
    if (!stream_ || index >= entries_.size())
        return false;
    const ZipEntry& e = entries_[index];
    uint64_t compressed, uncompressed, offset;
    if (!entrySizes(e, compressed, uncompressed, offset) || !entryFits(e, compressed, uncompressed, offset))
        return false;

    uint8_t local[kLocalHeaderSize];
    if (!stream_->seek(int64_t(archiveStart_ + offset), 0) ||
        stream_->read(local, sizeof local) != sizeof local)
        return false;
    const uint16_t localFlags = get16(local + 6);
    if (get32(local) != kLocalHeaderSignature || get16(local + 8) != e.method)
        return false;
    if (!(localFlags & 8)) {
        const uint32_t localCompressed = get32(local + 18);
        const uint32_t localUncompressed = get32(local + 22);
        if (get32(local + 14) != e.crc ||
            (localCompressed != kSaturated32 && localCompressed != e.compressedSize) ||
            (localUncompressed != kSaturated32 && localUncompressed != e.uncompressedSize))
            return false;
    }
    if (get16(local + 26) != e.name.size())
        return false;
    // The local extra field may differ in length from the directory's, so
    // the data must be checked to fit again.
    const uint64_t dataOffset = offset + kLocalHeaderSize + e.name.size() + get16(local + 28);
    if (dataOffset > directoryOffset_ || compressed > directoryOffset_ - dataOffset)
        return false;
    // Traditional encryption is not supported.
    if (localFlags & 1)
        return false;

    buffer();
    readPos_ = readFill_ = 0;
    readCrc_ = crc32(0, nullptr, 0);
    expectedCrc_ = e.crc;
    remainingCompressed_ = compressed;
    remainingUncompressed_ = uncompressed;
    readConsumed_ = readProduced_ = 0;
    crcFailed_ = false;
    if (!stream_->seek(int64_t(archiveStart_ + dataOffset), 0))
        return false;

    readMethod_ = e.method;
    if (readMethod_ == 8) {
        inflater_ = z_stream{};
        if (inflateInit2(&inflater_, -15) != Z_OK)
            return false;
    } else if (readMethod_ == 12) {
        bzDecompressor_ = bz_stream{};
        if (BZ2_bzDecompressInit(&bzDecompressor_, 0, 0) != BZ_OK)
            return false;
    } else if (readMethod_ != 0) {
        return false;
    }
    readOpen_ = true;
    // An empty member is read whole at once: its stream must end before giving anything.
    if (remainingUncompressed_ == 0 && readMethod_ != 0 && !streamEndsHere()) {
        closeReadEntry();
        return false;
    }
    return true;
}

uint64_t ZipArchive::readData(void* out, uint64_t count) {
    if (!readOpen_ || remainingUncompressed_ == 0 || crcFailed_)
        return 0;
    uint8_t* target = static_cast<uint8_t*>(out);
    uint8_t* buf = buffer_.get();
    const uint64_t wanted = std::min(count, remainingUncompressed_);
    uint64_t delivered = 0;
    uLong crc = readCrc_;
    bool streamEnd = false;
    while (delivered < wanted && !streamEnd) {
        // Stored data wanted in a large block skips the buffer, read straight into place.
        if (readMethod_ == 0 && readPos_ == readFill_ && wanted - delivered >= kDirectRead) {
            const uint64_t n = std::min({wanted - delivered, remainingCompressed_, kCacheBlock});
            if (n == 0)
                break;  // the stored data ended before the stated size
            if (stream_->read(target + delivered, n) != n)
                return 0;
            remainingCompressed_ -= n;
            crc = crcUpdate(crc, target + delivered, n);
            delivered += n;
            readConsumed_ += n;
            continue;
        }
        if (readPos_ == readFill_ && remainingCompressed_ > 0) {
            const uint64_t n = std::min(kBufferCapacity, remainingCompressed_);
            if (stream_->read(buf, n) != n)
                return 0;
            readPos_ = 0;
            readFill_ = n;
            remainingCompressed_ -= n;
        }
        const uint64_t available = readFill_ - readPos_;
        const uint64_t room = std::min(wanted - delivered, kCacheBlock);
        uint64_t taken = 0;
        uint64_t produced = 0;
        if (readMethod_ == 0) {
            taken = produced = std::min(available, room);
            std::memcpy(target + delivered, buf + readPos_, produced);
            if (produced == 0)
                break;  // the stored data ended before the stated size
        } else if (readMethod_ == 8) {
            inflater_.next_in = buf + readPos_;
            inflater_.avail_in = uInt(available);
            inflater_.next_out = target + delivered;
            inflater_.avail_out = uInt(room);
            const int result = inflate(&inflater_, Z_SYNC_FLUSH);
            if (result < 0 || inflater_.msg)
                return 0;  // includes no progress at the end of the input
            taken = available - inflater_.avail_in;
            produced = room - inflater_.avail_out;
            streamEnd = result == Z_STREAM_END;
        } else {
            bzDecompressor_.next_in = reinterpret_cast<char*>(buf + readPos_);
            bzDecompressor_.avail_in = unsigned(available);
            bzDecompressor_.next_out = reinterpret_cast<char*>(target + delivered);
            bzDecompressor_.avail_out = unsigned(room);
            const int result = BZ2_bzDecompress(&bzDecompressor_);
            if (result < 0)
                return 0;
            taken = available - bzDecompressor_.avail_in;
            produced = room - bzDecompressor_.avail_out;
            streamEnd = result == BZ_STREAM_END;
            if (!streamEnd && taken == 0 && produced == 0)
                break;  // input used up before the stream's end
        }
        crc = crcUpdate(crc, target + delivered, produced);
        readPos_ += taken;
        delivered += produced;
        readConsumed_ += taken;
    }
    readProduced_ += delivered;
    // Past the expansion rule for what the decoder has taken: the directory's compressed size
    // holds more than the stream (a bomb padded to pass the rule). At the stated size the CRC must
    // match and a compressed stream must end there, so that a member never reads whole with bytes
    // beyond its stated size.
    const bool last = delivered == remainingUncompressed_;
    if ((readMethod_ != 0 && !expandsWithin(readProduced_, readConsumed_)) ||
        (last && uint32_t(crc) != expectedCrc_) ||
        (last && readMethod_ != 0 && !streamEnd && !streamEndsHere())) {
        crcFailed_ = true;
        return 0;
    }
    readCrc_ = crc;
    remainingUncompressed_ -= delivered;
    return delivered;
}

bool ZipArchive::streamEndsHere() {
    uint8_t* buf = buffer_.get();
    for (;;) {
        if (readPos_ == readFill_ && remainingCompressed_ > 0) {
            const uint64_t n = std::min(kBufferCapacity, remainingCompressed_);
            if (stream_->read(buf, n) != n)
                return false;
            readPos_ = 0;
            readFill_ = n;
            remainingCompressed_ -= n;
        }
        const uint64_t available = readFill_ - readPos_;
        uint8_t extra = 0;
        uint64_t taken = 0;
        int result = 0;
        bool ended = false;
        bool produced = false;
        if (readMethod_ == 8) {
            inflater_.next_in = buf + readPos_;
            inflater_.avail_in = uInt(std::min(available, kCodecChunk));
            inflater_.next_out = &extra;
            inflater_.avail_out = 1;
            const uInt before = inflater_.avail_in;
            result = inflate(&inflater_, Z_SYNC_FLUSH);
            if (result < 0 || inflater_.msg)
                return false;
            taken = before - inflater_.avail_in;
            produced = inflater_.avail_out == 0;
            ended = result == Z_STREAM_END;
        } else {
            bzDecompressor_.next_in = reinterpret_cast<char*>(buf + readPos_);
            bzDecompressor_.avail_in = unsigned(std::min(available, kCodecChunk));
            bzDecompressor_.next_out = reinterpret_cast<char*>(&extra);
            bzDecompressor_.avail_out = 1;
            const unsigned before = bzDecompressor_.avail_in;
            result = BZ2_bzDecompress(&bzDecompressor_);
            if (result < 0)
                return false;
            taken = before - bzDecompressor_.avail_in;
            produced = bzDecompressor_.avail_out == 0;
            ended = result == BZ_STREAM_END;
        }
        readPos_ += taken;
        readConsumed_ += taken;
        if (produced)
            return false;
        if (ended)
            return true;
        if (taken == 0 && readPos_ == readFill_ && remainingCompressed_ == 0)
            return false;  // the data ended before the stream did
    }
}

bool ZipArchive::closeReadEntry() {
    const bool verdict = !crcFailed_ && (remainingUncompressed_ > 0 || uint32_t(readCrc_) == expectedCrc_);
    if (readMethod_ == 8)
        inflateEnd(&inflater_);
    else if (readMethod_ == 12)
        BZ2_bzDecompressEnd(&bzDecompressor_);
    readOpen_ = false;
    return verdict;
}
