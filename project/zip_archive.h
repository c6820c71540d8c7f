#pragma once

// The zip archive engine: the central directory records of its entries and the engine that
// writes and reads archives entry by entry over a ZipStream.

#include <bzlib.h>
#include <zlib.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "project/zip_stream.h"

// One central directory file header, as stored. Sizes and the local header
// offset hold 0xFFFFFFFF when the true value sits in the Zip64 extra field.
struct ZipEntry {
    uint16_t versionMadeBy = 0;
    uint16_t versionNeeded = 20;
    uint16_t flags = 0;
    uint16_t method = 0;
    uint16_t time = 0x0000;
    uint16_t date = 0x0020;
    uint32_t crc = 0;
    uint32_t compressedSize = 0;
    uint32_t uncompressedSize = 0;
    uint16_t diskNumberStart = 0;
    uint16_t internalAttributes = 0;
    uint32_t externalAttributes = 0;
    uint32_t localHeaderOffset = 0;
    std::string name;
    std::string extra;
    std::string comment;
};

struct ZipEntryInfo {
    uint64_t compressedSize = 0;
    uint64_t uncompressedSize = 0;
    std::string name;
    std::string comment;
};

// Zip archive engine (PKWARE APPNOTE with Zip64; stored, deflate and bzip2)
// over a ZipStream that it does not own. One object serves one archive in one
// direction, with at most one entry open at a time. Nothing throws or prints:
// failures are false results and zero counts.
//
// Writing: openForWrite, then per entry beginEntry, writeData..., closeEntry
// (optional), then finish. Entries are gathered in a 10 MiB buffer; the local
// header always carries a 20-byte Zip64 field so that it can be rewritten in
// place with the final CRC and sizes, and no data descriptor is ever used.
//
// Reading: openForRead, entryCount/entryInfo, then per entry openEntry,
// readData until it returns 0, closeEntry. Sizes, counts and offsets taken
// from the archive are checked against the archive before they are used: a
// central directory with a damaged entry is refused as a whole, and an entry
// whose stated size exceeds what its data can expand to (its stored size, or
// 1100 times its compressed size plus 64 KiB) neither describes nor opens. The same rule holds
// while an entry is expanded, for the compressed bytes the decoder has taken: data that outgrows
// it fails at that point. A stored entry's two sizes must agree, an empty entry must have the CRC
// of no bytes, and a compressed stream must end exactly at the stated size.
class ZipArchive {
public:
    static constexpr uint64_t kBufferCapacity = 10485760;

    ZipArchive();
    ~ZipArchive();
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    bool openForWrite(ZipStream* stream);
    // method 0 (stored), 8 (deflate) or 12 (bzip2); a null name becomes "-".
    // Encryption is not supported: a password makes the call fail.
    bool beginEntry(const char* name, int method, int level, const char* password = nullptr);
    uint64_t writeData(const void* bytes, uint64_t count);
    // Ends the open entry in either direction. On the reading side the
    // verdict is false when the entry was read to its end with a wrong CRC.
    bool closeEntry();
    bool finish();

    bool openForRead(ZipStream* stream);
    uint64_t entryCount() const { return entries_.size(); }
    // Describes an entry; false when its sizes or offset do not fit the archive (see above).
    bool entryInfo(uint64_t index, ZipEntryInfo& info) const;
    // The entry's name as the directory gives it, also for an entry that does not describe
    // itself; empty past the end.
    std::string entryName(uint64_t index) const {
        return index < entries_.size() ? entries_[index].name : std::string();
    }
    // Encrypted entries never open.
    bool openEntry(uint64_t index, const char* password = nullptr);
    // Bytes delivered; 0 at the end of the entry or on failure. When the last
    // bytes of an entry complete a CRC that does not match, they are withheld
    // and 0 is returned, so a damaged member never reads as whole.
    uint64_t readData(void* buffer, uint64_t count);
    // Whether the open entry has delivered all its stated bytes and they matched the CRC.
    bool entryReadComplete() const { return readOpen_ && remainingUncompressed_ == 0 && !crcFailed_; }
    // Bytes the open stored entry has yet to deliver, all of them data lying in the archive (its
    // sizes agree); 0 for a compressed entry, whose stated size its data need not bear out.
    uint64_t storedBytesLeft() const {
        return readOpen_ && readMethod_ == 0 && !crcFailed_ ? remainingUncompressed_ : 0;
    }

    const std::string& comment() const { return comment_; }
    // The archive comment finish() writes (its first 65,535 bytes).
    void setComment(const std::string& comment) { comment_ = comment; }

private:
    bool flush();
    bool closeWriteEntry();
    bool closeReadEntry();
    // Whether the open compressed entry's stream ends where its stated size is used up, without a
    // further byte; reads on into the entry's data as far as it needs.
    bool streamEndsHere();
    bool writeCentralDirectory();
    bool readCentralDirectory();
    int64_t findSignatureFromEnd(uint32_t signature);
    bool entrySizes(const ZipEntry& entry, uint64_t& compressed, uint64_t& uncompressed,
                    uint64_t& offset) const;
    bool entryFits(const ZipEntry& entry, uint64_t compressed, uint64_t uncompressed, uint64_t offset) const;
    size_t buildLocalHeader(uint8_t* out) const;
    uint8_t* buffer();

    ZipStream* stream_ = nullptr;
    std::vector<ZipEntry> entries_;
    uint64_t archiveStart_ = 0;
    std::string comment_;
    bool directoryPending_ = false;
    std::unique_ptr<uint8_t[]> buffer_;

    // Reading: where the directory starts (archive-relative); entry data
    // must end before it.
    uint64_t directoryOffset_ = 0;

    // Writing state.
    uint64_t pending_ = 0;
    bool flushedDuringEntry_ = false;
    ZipEntry current_;
    int writeMethod_ = 0;
    uLong writeCrc_ = 0;
    uint64_t compressedCount_ = 0;
    uint64_t uncompressedCount_ = 0;
    uint64_t localHeaderOffset_ = 0;
    z_stream deflater_{};
    bz_stream bzCompressor_{};
    bool writeOpen_ = false;

    // Reading state.
    uint64_t readPos_ = 0;
    uint64_t readFill_ = 0;
    uLong readCrc_ = 0;
    uint32_t expectedCrc_ = 0;
    uint64_t remainingCompressed_ = 0;
    uint64_t remainingUncompressed_ = 0;
    // Compressed bytes the decoder has taken and bytes it has given, for the expansion rule.
    uint64_t readConsumed_ = 0;
    uint64_t readProduced_ = 0;
    int readMethod_ = 0;
    bool crcFailed_ = false;
    z_stream inflater_{};
    bz_stream bzDecompressor_{};
    bool readOpen_ = false;
};
