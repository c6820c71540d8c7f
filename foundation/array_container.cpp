/*
 * Writes and reads a container of arrays: a fixed header, one descriptor record with a name per
 * array, then one data record with its payload per array. The container object carries the state
 * between calls. The header calls set nextArray to 0; each array call checks its data against the
 * descriptor at nextArray and advances it only when it returns true. The header therefore comes
 * first and the arrays follow in descriptor order. Byte arrays may be stored raw or as gzip, word
 * arrays only raw.
 */
#include "foundation/array_container.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "foundation/byte_block.h"
#include "foundation/progress.h"

namespace {

constexpr uint32_t kHeaderMagic = 0x0201434F;
constexpr uint32_t kDescriptorMagic = 0x0403434F;
constexpr uint32_t kDataMagic = 0x0605434F;
// The fields end at byte 120 (three doubles from 96); the rest of the header is written as zeros.
constexpr uint64_t kHeaderSize = 152;
// The fields end at byte 44, and the remaining 16 bytes are written as zeros.
constexpr uint64_t kRecordSize = 60;
constexpr uint64_t kPiece = 0xA00000;
constexpr uint64_t kMaxNameLength = 65536;
constexpr size_t kStaging = 500000;

// Three doubles take 24 bytes, so a block at 24 ends where the one at 48 starts.
void putDoubles(char* block, size_t at, const double* values) {
    for (int i = 0; i < 3; ++i)
        putBlockValue<double>(block, at + 8 * i, values[i]);
}

void getDoubles(const char* block, size_t at, double* values) {
    for (int i = 0; i < 3; ++i)
        values[i] = getBlockValue<double>(block, at + 8 * i);
}

// One layout serves descriptors and data records. The size at byte 8 includes the record itself,
// so a payload of 100 bytes gives 160. The value at 36 is the name length in a descriptor and the
// payload length in a data record. Bytes 4 to 7 stay zero, which readDataRecord requires.
void writeArrayRecord(std::ostream& out, uint32_t magic, const ArrayDescriptor& d, uint64_t length,
                      uint64_t extra) {
    char block[kRecordSize] = {};
    putBlockValue<uint32_t>(block, 0, magic);
    putBlockValue<uint64_t>(block, 8, kRecordSize + length);
    putBlockValue<uint32_t>(block, 16, d.valueType);
    putBlockValue<uint32_t>(block, 20, d.bits);
    putBlockValue<uint64_t>(block, 24, d.count);
    putBlockValue<uint32_t>(block, 32, d.compression);
    putBlockValue<uint64_t>(block, 36, extra);
    out.write(block, sizeof block);
}

// The bytes left in the stream, or the largest value when it cannot tell.
uint64_t remainingBytes(std::istream& in) {
    const std::istream::pos_type here = in.tellg();
    if (here == std::istream::pos_type(-1))
        return std::numeric_limits<uint64_t>::max();
    in.seekg(0, std::ios_base::end);
    const std::istream::pos_type end = in.tellg();
    // The read position must be put back, since the caller goes on to read the payload from there.
    in.seekg(here);
    if (end == std::istream::pos_type(-1) || !in || end < here)
        return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(end - here);
}

// Appends length bytes in pieces, so that a length the stream cannot hold fails at its end
// instead of being allocated first.
bool readPieces(std::istream& in, uint64_t length, std::string& out, ProgressCallback* progress) {
    out.clear();
    uint64_t done = 0;
    while (done < length) {
        // A length of 25 MiB is read as 10, 10 and 5 MiB and reports 40, 80 and 100 percent. A
        // length of 0 skips the loop, reports nothing and succeeds.
        const uint64_t piece = std::min(kPiece, length - done);
        out.resize(static_cast<size_t>(done + piece));
        in.read(&out[static_cast<size_t>(done)], static_cast<std::streamsize>(piece));
        if (!in || static_cast<uint64_t>(in.gcount()) != piece)
            return false;
        done += piece;
        if (progress)
            progress->progress(100.0 * double(done) / double(length));
    }
    return true;
}

// The data record of the next array, checked against its descriptor; payload length out.
bool readDataRecord(ArrayContainer& container, std::istream& in, uint64_t& length) {
    if (container.nextArray >= container.arrays.size())
        return false;
    char block[kRecordSize];
    in.read(block, sizeof block);
    if (!in || getBlockValue<uint32_t>(block, 0) != kDataMagic || getBlockValue<uint32_t>(block, 4) != 0)
        return false;
    length = getBlockValue<uint64_t>(block, 36);
    // The first test keeps the sum in the second from wrapping round, which could let a huge
    // length match a small record size.
    if (length > std::numeric_limits<uint64_t>::max() - kRecordSize ||
        getBlockValue<uint64_t>(block, 8) != kRecordSize + length)
        return false;
    const ArrayDescriptor& d = container.arrays[container.nextArray];
    // The data record repeats the descriptor's type, bits, count and compression; a difference
    // means that the stream and the descriptors are out of step.
    if (getBlockValue<uint32_t>(block, 16) != d.valueType || getBlockValue<uint32_t>(block, 20) != d.bits ||
        getBlockValue<uint64_t>(block, 24) != d.count || getBlockValue<uint32_t>(block, 32) != d.compression)
        return false;
    // Refuses an oversized length before anything is allocated. When the stream cannot tell its
    // size this passes, and readPieces finds the missing bytes instead.
    return length <= remainingBytes(in);
}

// whole, when given, tells whether the stream ended at its last input byte: a damaged stream
// stops early, and bytes after its end are no part of it.
bool inflateLimited(const std::string& input, std::string& output, uint64_t limit, bool* whole = nullptr) {
    output.clear();
    if (whole)
        *whole = false;
    // Input without the two gzip signature bytes is refused with the output left empty.
    if (input.size() < 2 || static_cast<unsigned char>(input[0]) != 0x1F ||
        static_cast<unsigned char>(input[1]) != 0x8B)
        return false;
    z_stream z;
    std::memset(&z, 0, sizeof z);
    // 31 is zlib's largest window, 15 bits, plus 16 to accept a gzip wrapper only.
    if (inflateInit2(&z, 31) != Z_OK)
        return true;
    std::string staging(kStaging, '\0');
    size_t offset = 0;
    int result = Z_OK;
    while (result == Z_OK) {
        // avail_in starts at 0, so the first pass loads input too. zlib counts input in a uInt, so
        // longer input is fed in pieces, each only after the one before is used up.
        if (z.avail_in == 0 && offset < input.size()) {
            const size_t piece = std::min<size_t>(input.size() - offset, std::numeric_limits<uInt>::max());
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data() + offset));
            z.avail_in = static_cast<uInt>(piece);
            offset += piece;
        }
        z.next_out = reinterpret_cast<Bytef*>(&staging[0]);
        z.avail_out = static_cast<uInt>(staging.size());
        result = inflate(&z, Z_NO_FLUSH);
        const size_t produced = staging.size() - z.avail_out;
        output.append(staging.data(), produced);
        // The test comes after the append, so the output can pass the limit by up to one staging
        // buffer: with a limit of 100, one pass may leave 500000 bytes. Callers must still compare
        // the size.
        if (output.size() > limit)
            break;
        // Nothing produced and no input left means that the stream was cut short. Without this
        // break the next step would set the result back to Z_OK and the loop would never end.
        if (result == Z_BUF_ERROR && produced == 0 && z.avail_in == 0 && offset >= input.size())
            break;
        // Otherwise Z_BUF_ERROR only says that this pass could not go on; the next one brings a
        // fresh output buffer and, if needed, more input.
        if (result == Z_BUF_ERROR)
            result = Z_OK;
    }
    // Bytes after the gzip trailer leave avail_in or offset short of the end, so whole stays false
    // for them, as it does after a break with the stream unfinished.
    if (whole)
        *whole = result == Z_STREAM_END && z.avail_in == 0 && offset >= input.size();
    inflateEnd(&z);
    return true;
}

}  // namespace

// Produces one gzip stream that inflateLimited can read back. Empty input goes straight to
// Z_FINISH and still gives a gzip header and trailer, so a compressed array of count 0 has a
// payload that is not empty.
bool gzipCompress(const std::string& input, std::string& output) {
    output.clear();
    z_stream z;
    std::memset(&z, 0, sizeof z);
    if (deflateInit2(&z, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return true;
    std::string staging(kStaging, '\0');
    size_t offset = 0;
    int result = Z_OK;
    // Z_OK means that more output may be waiting, so each pass empties the staging buffer and
    // calls again; Z_STREAM_END after Z_FINISH ends the loop.
    while (result == Z_OK || result == Z_BUF_ERROR) {
        if (z.avail_in == 0 && offset < input.size()) {
            const size_t piece = std::min<size_t>(input.size() - offset, std::numeric_limits<uInt>::max());
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data() + offset));
            z.avail_in = static_cast<uInt>(piece);
            offset += piece;
        }
        z.next_out = reinterpret_cast<Bytef*>(&staging[0]);
        z.avail_out = static_cast<uInt>(staging.size());
        // Inputs past 4 GiB go in several pieces; only the last one finishes the stream.
        result = deflate(&z, offset >= input.size() ? Z_FINISH : Z_NO_FLUSH);
        output.append(staging.data(), staging.size() - z.avail_out);
    }
    deflateEnd(&z);
    return true;
}

// Sets no bound on the unpacked size, unlike readByteArray, which passes the array's count.
bool gzipDecompress(const std::string& input, std::string& output) {
    return inflateLimited(input, output, std::numeric_limits<uint64_t>::max());
}

// The descriptors must be complete before this call, because the array writers compare what they
// are given with the counts written here.
bool writeContainerHeader(ArrayContainer& container, std::ostream& out) {
    char header[kHeaderSize] = {};
    putBlockValue<uint32_t>(header, 0, kHeaderMagic);
    putBlockValue<uint64_t>(header, 8, kHeaderSize);
    putBlockValue<uint32_t>(header, 16, static_cast<uint32_t>(container.arrays.size()));
    putBlockValue<uint32_t>(header, 20, container.depth);
    putDoubles(header, 24, container.cellSize);
    putDoubles(header, 48, container.origin);
    putDoubles(header, 72, container.boxMin);
    putDoubles(header, 96, container.boxMax);
    out.write(header, sizeof header);
    for (const ArrayDescriptor& d : container.arrays) {
        // The name length is passed twice: once to be added to the record size and once as the
        // field that the reader takes it from.
        writeArrayRecord(out, kDescriptorMagic, d, d.name.size(), d.name.size());
        out.write(d.name.data(), static_cast<std::streamsize>(d.name.size()));
    }
    container.nextArray = 0;
    return true;
}

bool writeByteArray(ArrayContainer& container, const std::string& bytes, std::ostream& out) {
    if (container.nextArray >= container.arrays.size())
        return false;
    const ArrayDescriptor& d = container.arrays[container.nextArray];
    // count is the unpacked size, whatever the compression. A mismatch is refused before anything
    // is written, and nextArray stays where it was.
    if (bytes.size() != d.count || d.compression > 1)
        return false;
    std::string packed;
    if (d.compression == 1)
        gzipCompress(bytes, packed);
    // Both choices are existing strings, so a raw array is written without being copied.
    const std::string& payload = d.compression == 1 ? packed : bytes;
    // For 1000 bytes packed into 40, the record holds count 1000, payload length 40 and size 100.
    writeArrayRecord(out, kDataMagic, d, payload.size(), payload.size());
    out.write(payload.data(), static_cast<std::streamsize>(payload.size()));
    ++container.nextArray;
    return true;
}

bool writeWordArray(ArrayContainer& container, const std::vector<uint32_t>& words, std::ostream& out) {
    if (container.nextArray >= container.arrays.size())
        return false;
    const ArrayDescriptor& d = container.arrays[container.nextArray];
    if (words.size() != d.count || d.compression != 0)
        return false;
    // The words go out just as they lie in memory, and readWordArray copies them back the same
    // way. Three words make a payload of 12 bytes and a record size of 72.
    const uint64_t length = 4 * words.size();
    writeArrayRecord(out, kDataMagic, d, length, length);
    out.write(reinterpret_cast<const char*>(words.data()), static_cast<std::streamsize>(length));
    ++container.nextArray;
    return true;
}

bool readContainerHeader(ArrayContainer& container, std::istream& in) {
    char header[kHeaderSize];
    in.read(header, sizeof header);
    if (!in || getBlockValue<uint32_t>(header, 0) != kHeaderMagic || getBlockValue<uint32_t>(header, 4) != 0)
        return false;
    // Fields are stored as they are read, so a false return further down can leave the container
    // partly filled; use it only after true.
    container.depth = getBlockValue<uint32_t>(header, 20);
    getDoubles(header, 24, container.cellSize);
    getDoubles(header, 48, container.origin);
    getDoubles(header, 72, container.boxMin);
    getDoubles(header, 96, container.boxMax);
    container.arrays.clear();
    const uint32_t count = getBlockValue<uint32_t>(header, 16);
    // The count is not used to reserve memory: each round must first read a full record, so a
    // count that is too large fails at the end of the stream.
    for (uint32_t i = 0; i < count; ++i) {
        char block[kRecordSize];
        in.read(block, sizeof block);
        if (!in || getBlockValue<uint32_t>(block, 0) != kDescriptorMagic)
            return false;
        ArrayDescriptor d;
        d.valueType = getBlockValue<uint32_t>(block, 16);
        d.bits = getBlockValue<uint32_t>(block, 20);
        d.count = getBlockValue<uint64_t>(block, 24);
        d.compression = getBlockValue<uint32_t>(block, 32);
        const uint64_t nameLength = getBlockValue<uint64_t>(block, 36);
        // Bounds the name before it is read, as a name has no count to be checked against.
        if (nameLength > kMaxNameLength)
            return false;
        if (nameLength > 0 && !readPieces(in, nameLength, d.name, nullptr))
            return false;
        container.arrays.push_back(d);
    }
    container.nextArray = 0;
    return true;
}

// A refusal leaves nextArray alone, but the stream may already stand past the record, so the call
// cannot simply be repeated. Progress is reported for raw payloads only.
bool readByteArray(ArrayContainer& container, std::string& bytes, std::istream& in,
                   ProgressCallback* progress) {
    uint64_t length = 0;
    if (!readDataRecord(container, in, length))
        return false;
    const ArrayDescriptor& d = container.arrays[container.nextArray];
    if (d.compression == 1) {
        std::string packed;
        if (!readPieces(in, length, packed, nullptr))
            return false;
        // Stops once past the count, so a small payload cannot unpack into an unbounded array.
        bool whole = false;
        if (!inflateLimited(packed, bytes, d.count, &whole) || !whole)
            return false;
    } else if (d.compression == 0) {
        if (!readPieces(in, length, bytes, progress))
            return false;
    } else {
        return false;
    }
    // Needed for both forms: a raw payload's length has not been compared with the count yet, and
    // a complete gzip stream can still unpack to fewer or more bytes.
    if (bytes.size() != d.count)
        return false;
    ++container.nextArray;
    return true;
}

bool readWordArray(ArrayContainer& container, std::vector<uint32_t>& words, std::istream& in,
                   ProgressCallback* progress) {
    uint64_t length = 0;
    if (!readDataRecord(container, in, length))
        return false;
    const ArrayDescriptor& d = container.arrays[container.nextArray];
    // The division keeps 4 * count from wrapping: a count of 2^62 would give 0, match an empty
    // payload and then ask for an enormous vector.
    if (d.compression != 0 || d.count > std::numeric_limits<uint64_t>::max() / 4 || length != 4 * d.count)
        return false;
    std::string raw;
    if (!readPieces(in, length, raw, progress))
        return false;
    // Sized only after the payload has been read, so the count is backed by real bytes.
    words.resize(static_cast<size_t>(d.count));
    // An empty vector's data() may be null, and memcpy must not be given a null pointer even for 0
    // bytes.
    if (length > 0)
        std::memcpy(words.data(), raw.data(), static_cast<size_t>(length));
    ++container.nextArray;
    return true;
}
