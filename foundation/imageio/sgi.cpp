/*
 * Reads one-byte SGI images row by row and returns their separate channel planes as interleaved
 * samples. open() parses the 512-byte header, loads the row tables of run-length files and, when
 * the stream's length is known, checks that the data fits; only then does it fill in info.
 * readRow() fetches the row from each plane in turn, decoding runs where needed, and interleaves
 * the result. Offsets count from where the stream stood at open(), and position_ is handed to the
 * stream helpers with each read and seek. A failed open() leaves stream_ null, which makes
 * readRow() refuse.
 */
#include "foundation/imageio/sgi.h"

#include "foundation/imageio/stream_util.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint64_t kHeaderBytes = 512;
// Stored as the bytes 0x01 0xDA. A file with the two swapped reads as 0xDA01 and is refused.
constexpr uint16_t kMagic = 474;
// Table entries read per step, so that a short file fails before a large table is allocated.
constexpr uint64_t kTableChunk = 16384;

uint16_t be16(const unsigned char* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

// Each byte is widened to unsigned before its shift; a first byte of 0x80 or more shifted by 24 as
// an int would reach the sign bit.
uint32_t be32(const unsigned char* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

// Decodes one run-length row of `width` samples into `out`. False when a run passes the row's
// end or the stored bytes, or the bytes end before the terminating zero count.
bool decodeRuns(const unsigned char* in, uint64_t size, unsigned char* out, uint64_t width) {
    uint64_t i = 0;
    uint64_t x = 0;
    for (;;) {
        if (i >= size) {
            return false;
        }
        const unsigned control = in[i++];
        const uint64_t count = control & 0x7F;
        // The zero count ends the row wherever it comes, even before width samples; bytes stored
        // after it are ignored.
        if (count == 0) {
            return true;
        }
        // x never exceeds width, so the subtraction cannot wrap. The same form guards the stored
        // bytes below.
        if (count > width - x) {
            return false;
        }
        // A set high bit means count literal bytes follow, a clear one that a single byte is
        // repeated. 03 07 82 01 02 00 decodes to 7 7 7 1 2.
        if (control & 0x80) {
            if (count > size - i) {
                return false;
            }
            std::memcpy(out + x, in + i, count);
            i += count;
        } else {
            if (i >= size) {
                return false;
            }
            std::memset(out + x, in[i++], count);
        }
        x += count;
    }
}

}  // namespace

bool ImageReaderSGI::open(std::istream& stream, const ImageProperties& /*options*/) {
    close();
    header_ = Header();
    // readTables() appends, so entries left from an earlier file would shift those of this one.
    starts_.clear();
    lengths_.clear();
    scratch_.clear();
    planar_.clear();
    if (stream.bad()) {
        return false;
    }
    stream_ = &stream;
    // The image need not begin at the start of the stream.
    start_ = stream.tellg();
    position_ = 0;

    unsigned char b[kHeaderBytes];
    if (!readBytes(b, kHeaderBytes)) {
        stream_ = nullptr;
        return false;
    }
    header_.magic = be16(b);
    header_.storage = b[2];
    header_.bytesPerChannel = b[3];
    header_.dimension = be16(b + 4);
    header_.xSize = be16(b + 6);
    header_.ySize = be16(b + 8);
    header_.zSize = be16(b + 10);
    // Two-byte samples would be read as garbage; an empty image has nothing to read.
    if (header_.magic != kMagic || header_.bytesPerChannel != 1 || header_.xSize == 0 || header_.ySize == 0 ||
        header_.zSize == 0) {
        stream_ = nullptr;
        return false;
    }

    uint64_t available = 0;
    const bool lengthKnown = streamLength(stream, start_, available);
    // Any storage value other than 1 is read as verbatim.
    if (runLength()) {
        if (!readTables(available, lengthKnown)) {
            stream_ = nullptr;
            return false;
        }
    } else if (lengthKnown) {
        // At most 65535 cubed, which fits easily in 64 bits. When the length is unknown this check
        // is skipped and missing data surfaces in readRow().
        const uint64_t samples = static_cast<uint64_t>(header_.xSize) * header_.ySize * header_.zSize;
        if (kHeaderBytes + samples > available) {
            stream_ = nullptr;
            return false;
        }
    }

    ImageInfo header(header_.xSize, header_.ySize, header_.zSize, SampleType::UInt8);
    if (header_.zSize == 3) {
        header.setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::RGB));
    } else if (header_.zSize == 1) {
        header.setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::Intensity));
    }
    // Assigned last, so a refused file leaves info as it was.
    info = header;
    return true;
}

// Expects the stream right behind the header. All row starts come first, then all lengths, so both
// tables are read straight on without seeking.
bool ImageReaderSGI::readTables(uint64_t available, bool lengthKnown) {
    const uint64_t count = static_cast<uint64_t>(header_.ySize) * header_.zSize;
    // Each row of each channel takes 8 bytes, 4 in either table. Rejecting here avoids reading
    // tables the file cannot hold.
    if (lengthKnown && kHeaderBytes + count * 8 > available) {
        return false;
    }
    std::vector<unsigned char> chunk;
    for (std::vector<uint32_t>* table : {&starts_, &lengths_}) {
        for (uint64_t done = 0; done < count;) {
            const uint64_t n = std::min(kTableChunk, count - done);
            chunk.resize(static_cast<size_t>(n * 4));
            if (!readBytes(chunk.data(), chunk.size())) {
                return false;
            }
            for (uint64_t i = 0; i < n; ++i) {
                table->push_back(be32(chunk.data() + i * 4));
            }
            done += n;
        }
    }
    // Every row's bytes must lie inside the file.
    if (lengthKnown) {
        for (uint64_t i = 0; i < count; ++i) {
            // Summed in 64 bits so a start near 4 GiB cannot wrap. The length is capped as in
            // readRow(), so an overlong stored length counts only for the bytes that would be
            // read.
            const uint64_t end =
                static_cast<uint64_t>(starts_[i]) + std::min<uint64_t>(lengths_[i], encodedRowLimit());
            if (end > available) {
                return false;
            }
        }
    }
    return true;
}

// Only forgets the stream, which belongs to the caller.
bool ImageReaderSGI::close() {
    stream_ = nullptr;
    return true;
}

bool ImageReaderSGI::readRow(int row, void* buffer) {
    if (!stream_ || row < 0 || row >= header_.ySize) {
        return false;
    }
    const uint64_t width = header_.xSize;
    const uint64_t channels = header_.zSize;
    planar_.resize(static_cast<size_t>(width * channels));
    for (uint64_t c = 0; c < channels; ++c) {
        unsigned char* plane = planar_.data() + c * width;
        // Planes follow one another, each with all its rows. In a 2 x 2 RGB file, row 1 uses
        // entries 1, 3 and 5, at offsets 514, 518 and 522 when verbatim.
        const uint64_t entry = c * header_.ySize + static_cast<uint64_t>(row);
        if (runLength()) {
            const uint64_t size = std::min<uint64_t>(lengths_[entry], encodedRowLimit());
            // The buffer only grows and may be larger than this row, so the decoder is given size
            // rather than the buffer's length.
            if (scratch_.size() < size) {
                scratch_.resize(static_cast<size_t>(size));
            }
            // Runs that stop short leave the rest of the row zero rather than the previous row's.
            std::memset(plane, 0, width);
            if (!seekTo(starts_[entry]) || !readBytes(scratch_.data(), size) ||
                !decodeRuns(scratch_.data(), size, plane, width)) {
                return false;
            }
        } else if (!seekTo(kHeaderBytes + entry * width) || !readBytes(plane, width)) {
            return false;
        }
    }
    // The caller's buffer is written only once all channels have been read, so a failure leaves it
    // untouched. It must hold width * channels bytes.
    unsigned char* out = static_cast<unsigned char*>(buffer);
    for (uint64_t x = 0; x < width; ++x) {
        for (uint64_t c = 0; c < channels; ++c) {
            out[x * channels + c] = planar_[c * width + x];
        }
    }
    return true;
}

bool ImageReaderSGI::readTile(int, int, void*) {
    return false;
}

bool ImageReaderSGI::readBytes(void* buffer, uint64_t count) {
    return readStreamBytes(*stream_, buffer, count, position_);
}

bool ImageReaderSGI::seekTo(uint64_t offset) {
    return seekStreamTo(*stream_, start_, offset, position_);
}

// For a width of 5 the limit is 11 bytes. It also bounds scratch_, whatever length the file
// claims.
uint64_t ImageReaderSGI::encodedRowLimit() const {
    // Each sample costs at most two bytes (a run of one), plus the terminator.
    return 2 * static_cast<uint64_t>(header_.xSize) + 1;
}
