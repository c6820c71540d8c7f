/*
 * Writes dense and sparse point clouds as E57: bit-packed integer coordinates in checksummed
 * pages, followed by an XML description. A walk over the cloud drives E57Hooks, whose writeHeader
 * fixes the integer grid from the pre-pass box and whose writePoint turns accepted points into
 * 16-byte records. RecordSink collects these behind an ostream and packs them into packets on
 * PagedOutput, which cuts the logical stream into pages. writeE57 orders the steps: placeholder
 * headers, points, XML, then the real headers. Packets and XML share the writer's scale, offset
 * and bounds, which must not change in between.
 */
#include "formats/points/e57_point_writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <streambuf>
#include <vector>

#include "document/products/dense_cloud.h"
#include "document/tie_points/point_cloud.h"

namespace e57_export {

namespace {

// The polynomial is in reflected form: bits leave at the low end, so the shift goes right and the
// polynomial is applied when a 1 drops out.
struct Crc32cTable {
    uint32_t entries[256];
    Crc32cTable() {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? (c >> 1) ^ 0x82F63B78u : c >> 1;
            entries[i] = c;
        }
    }
};

}  // namespace

uint32_t crc32c(const unsigned char* bytes, size_t size) {
    static const Crc32cTable table;
    // Starting from all ones makes leading zero bytes count, and the final inversion makes an
    // empty input give 0.
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i)
        c = table.entries[(c ^ bytes[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

std::string makeGuidText() {
    // Seeded from the system's entropy on every call: two files, or two runs, never share GUIDs.
    std::random_device entropy;
    std::mt19937_64 engine((static_cast<uint64_t>(entropy()) << 32) ^ entropy());
    std::uniform_int_distribution<int> number(0, 32767);
    static const char kHex[] = "0123456789ABCDEF";
    std::string text = "{";
    for (int group = 1; group <= 8; ++group) {
        int value = number(engine);
        // Group 4 gets the first digit 4, the version of a random GUID: 0x7ABC becomes 0x4ABC.
        // Group 5 lands in 0x8000 to 0xBFFE, so it begins with the variant digit 8, 9, A or B. The
        // dashes after groups 2 to 5 give the 8-4-4-4-12 form.
        if (group == 4)
            value = (value & 0x0FFF) | 0x4000;
        else if (group == 5)
            value = value % 16383 + 32768;
        for (int shift = 12; shift >= 0; shift -= 4)
            text += kHex[(value >> shift) & 0xF];
        if (group >= 2 && group <= 5)
            text += '-';
    }
    return text + "}";
}

namespace {

template <class T>
void putLittle(unsigned char* at, T value) {
    // Widening to 64 bits keeps the shift defined for narrow types too, and taking the bytes by
    // value makes the result independent of the machine's byte order.
    for (size_t i = 0; i < sizeof(T); ++i)
        at[i] = static_cast<unsigned char>(static_cast<uint64_t>(value) >> (8 * i));
}

// The logical byte stream of the file cut into physical pages of 1020 bytes and a big-endian
// CRC-32C. The first page is kept so the headers at its start can be filled in at the end.
class PagedOutput {
public:
    explicit PagedOutput(std::ostream& out) : out_(out) {}

    uint64_t logical() const { return pages_ * kPageLogical + fill_; }
    // Each full page before the offset adds its four CRC bytes: logical 2100 is byte 60 of page 2,
    // counted from 0, so physical 2 * 1024 + 60 = 2108.
    static uint64_t physical(uint64_t logical) {
        return logical / kPageLogical * kPageSize + logical % kPageLogical;
    }
    // Counts emitted pages only, so it is the file's length only after finishPages.
    uint64_t physicalLength() const { return pages_ * kPageSize; }

    void write(const unsigned char* bytes, size_t size) {
        while (size > 0) {
            const size_t n = std::min<size_t>(size, kPageLogical - fill_);
            std::memcpy(page_ + fill_, bytes, n);
            fill_ += n;
            bytes += n;
            size -= n;
            if (fill_ == kPageLogical)
                emit();
        }
    }
    void write(const std::string& bytes) {
        write(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    }
    // Pads the last page with zeros and writes it.
    void finishPages() {
        // An empty stream still gets one page, so there is a first page to rewrite; a last page
        // that filled exactly needs no padding.
        if (fill_ > 0 || pages_ == 0) {
            std::memset(page_ + fill_, 0, kPageLogical - fill_);
            fill_ = kPageLogical;
            emit();
        }
    }
    // After finishPages: bytes at a logical offset inside the first page, then the page again.
    bool rewriteFirstPage(size_t offset, const unsigned char* bytes, size_t size) {
        // first_ holds the page without its CRC, so it is patched and framed again; header bytes
        // written straight into the file would leave the old CRC standing. offset + size must stay
        // within kPageLogical.
        std::memcpy(first_ + offset, bytes, size);
        unsigned char framed[kPageSize];
        frame(first_, framed);
        out_.seekp(0);
        out_.write(reinterpret_cast<const char*>(framed), kPageSize);
        out_.seekp(0, std::ios::end);
        // The stream's failure flag sticks, so this also reports an earlier page that could not be
        // written.
        return !out_.fail();
    }

private:
    static void frame(const unsigned char* logical, unsigned char* framed) {
        std::memcpy(framed, logical, kPageLogical);
        const uint32_t crc = crc32c(logical, kPageLogical);
        for (int i = 0; i < 4; ++i)
            framed[kPageLogical + i] = static_cast<unsigned char>(crc >> (24 - 8 * i));
    }
    void emit() {
        if (pages_ == 0)
            std::memcpy(first_, page_, kPageLogical);
        unsigned char framed[kPageSize];
        frame(page_, framed);
        out_.write(reinterpret_cast<const char*>(framed), kPageSize);
        ++pages_;
        fill_ = 0;
    }

    std::ostream& out_;
    unsigned char page_[kPageLogical];
    unsigned char first_[kPageLogical];
    size_t fill_ = 0;
    uint64_t pages_ = 0;
};

// One bytestream of a packet: unsigned values of a fixed bit width, least significant bit first.
struct BitStream {
    std::vector<unsigned char> bytes;
    uint64_t reg = 0;
    int held = 0;
    // value must fit in bits, or it would run into the next one. put(5, 3) then put(9, 5) makes 5
    // | 9 << 3 = 77 and emits one byte, 0x4D. Fewer than 8 bits are held between calls, so fields
    // of 32 bits, the widest used here, fit the register.
    void put(uint64_t value, int bits) {
        if (bits == 0)
            return;
        reg |= value << held;
        held += bits;
        while (held >= 8) {
            bytes.push_back(static_cast<unsigned char>(reg));
            reg >>= 8;
            held -= 8;
        }
    }
    void flush() {
        if (held > 0)
            bytes.push_back(static_cast<unsigned char>(reg));
        reg = 0;
        held = 0;
    }
};

// Bits of an integer field with limits lo..hi: enough for hi - lo.
int bitsFor(int64_t lo, int64_t hi) {
    // Limits -20..11 give a range of 31 and so 5 bits; equal limits give 0 bits, and the field
    // then takes no space in the packets.
    const uint64_t range = static_cast<uint64_t>(hi - lo);
    int bits = 0;
    while (bits < 64 && (range >> bits) != 0)
        ++bits;
    return bits;
}

// Takes the 16-byte records in write order and turns every block of 10240 into data packets
// on the paged output.
class RecordSink : public std::streambuf {
public:
    RecordSink(PagedOutput& pages, bool colours) : pages_(pages), colours_(colours) {
        block_.resize(static_cast<size_t>(kBlockRecords) * kRecordBytes);
    }

    // Has to run before the first block is flushed, since the packets use these minima and widths;
    // E57Hooks::writeHeader calls it.
    void setLimits(const std::array<int32_t, 3>& lo, const std::array<int32_t, 3>& hi) {
        for (int i = 0; i < 3; ++i) {
            minimum_[i] = lo[i];
            bits_[i] = bitsFor(lo[i], hi[i]);
        }
        for (int i = 3; i < 6; ++i) {
            minimum_[i] = 0;
            bits_[i] = 8;
        }
        streams_ = colours_ ? 6 : 3;
        int total = 0;
        for (int i = 0; i < streams_; ++i)
            total += bits_[i];
        // Packets hold whole bytes of every stream (multiples of 8 records, the last packet
        // aside), so a reader may treat each stream as continuous across packets.
        const uint64_t room = (65536u - 6u - 2u * static_cast<unsigned>(streams_) - 3u) * 8u;
        // room is the bits a 65536-byte packet leaves after its header, the stream lengths and up
        // to 3 padding bytes. With colours and 20 bits per axis a record takes 84 bits: 524120 /
        // 84 = 6239, rounded down to 6232, so a block of 10240 becomes packets of 6232 and 4008.
        // When no field needs bits, one packet takes a whole block.
        uint64_t perPacket = total > 0 ? room / static_cast<uint64_t>(total) : kBlockRecords;
        perPacket = std::min<uint64_t>(perPacket, kBlockRecords) / 8 * 8;
        // Every stream's byte count also fits its 16-bit length field.
        for (int i = 0; i < streams_; ++i)
            while (bits_[i] > 0 && (perPacket * static_cast<uint64_t>(bits_[i]) + 7) / 8 > 65535)
                perPacket -= 8;
        recordsPerPacket_ = static_cast<uint32_t>(std::max<uint64_t>(perPacket, 8));
    }

    // Writes what is buffered; false when a record arrived broken in two.
    bool finish() {
        // flushBlock drops the bytes of an incomplete record, but partial_ still remembers them
        // from the last write.
        flushBlock();
        return partial_ == 0;
    }
    uint64_t records() const { return records_; }
    uint64_t packets() const { return packets_; }

protected:
    std::streamsize xsputn(const char* bytes, std::streamsize count) override {
        std::streamsize left = count;
        while (left > 0) {
            const size_t room = block_.size() - fill_;
            const size_t n = std::min<size_t>(room, static_cast<size_t>(left));
            std::memcpy(block_.data() + fill_, bytes, n);
            fill_ += n;
            bytes += n;
            left -= static_cast<std::streamsize>(n);
            if (fill_ == block_.size())
                flushBlock();
        }
        // A record may arrive in pieces over several calls, so a remainder here is an error only
        // if it is still there at finish.
        partial_ = fill_ % kRecordBytes;
        return count;
    }
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof()))
            return traits_type::not_eof(c);
        const char ch = traits_type::to_char_type(c);
        xsputn(&ch, 1);
        return c;
    }

private:
    void flushBlock() {
        const uint32_t count = static_cast<uint32_t>(fill_ / kRecordBytes);
        for (uint32_t begin = 0; begin < count; begin += recordsPerPacket_)
            writePacket(begin, std::min(count, begin + recordsPerPacket_));
        records_ += count;
        fill_ = 0;
    }

    void writePacket(uint32_t begin, uint32_t end) {
        BitStream streams[6];
        for (int i = 0; i < streams_; ++i)
            streams[i].bytes.reserve((static_cast<size_t>(end - begin) * static_cast<size_t>(bits_[i]) + 7) /
                                     8);
        for (uint32_t r = begin; r < end; ++r) {
            const unsigned char* record = block_.data() + static_cast<size_t>(r) * kRecordBytes;
            for (int i = 0; i < 3; ++i) {
                int32_t v;
                std::memcpy(&v, record + 4 * i, 4);
                // Stored as the distance from the minimum, which is not negative while the point
                // lies within the limits: -5 with minimum -20 is stored as 15.
                streams[i].put(static_cast<uint64_t>(static_cast<int64_t>(v) - minimum_[i]), bits_[i]);
            }
            // Bytes 12 to 14 of the record are red, green and blue; byte 15, the class code, goes
            // into no stream.
            if (colours_)
                for (int i = 3; i < 6; ++i)
                    streams[i].put(record[9 + i], 8);
        }
        size_t length = 6 + 2 * static_cast<size_t>(streams_);
        for (int i = 0; i < streams_; ++i) {
            streams[i].flush();
            length += streams[i].bytes.size();
        }
        // Packets are padded to a multiple of 4 and store their length minus one: 17 bytes become
        // 20 and the field holds 19. That lets a full packet of 65536 bytes fit the 16-bit field.
        const size_t padded = (length + 3) / 4 * 4;
        std::vector<unsigned char> packet(padded, 0);
        packet[0] = 1;  // data packet
        packet[1] = 0;
        putLittle<uint16_t>(&packet[2], static_cast<uint16_t>(padded - 1));
        putLittle<uint16_t>(&packet[4], static_cast<uint16_t>(streams_));
        size_t at = 6 + 2 * static_cast<size_t>(streams_);
        for (int i = 0; i < streams_; ++i) {
            putLittle<uint16_t>(&packet[6 + 2 * static_cast<size_t>(i)],
                                static_cast<uint16_t>(streams[i].bytes.size()));
            if (!streams[i].bytes.empty())
                std::memcpy(&packet[at], streams[i].bytes.data(), streams[i].bytes.size());
            at += streams[i].bytes.size();
        }
        pages_.write(packet.data(), packet.size());
        ++packets_;
    }

    PagedOutput& pages_;
    const bool colours_;
    std::vector<unsigned char> block_;
    size_t fill_ = 0;
    size_t partial_ = 0;
    int64_t minimum_[6] = {};
    int bits_[6] = {};
    int streams_ = 3;
    uint32_t recordsPerPacket_ = 8;
    uint64_t records_ = 0;
    uint64_t packets_ = 0;
};

// The integer limits of the prototype: the quantized bounds, 0..0 for an empty selection.
void integerLimits(const PointsWriterE57& writer, std::array<int32_t, 3>& lo, std::array<int32_t, 3>& hi) {
    if (writer.bounds.isEmpty()) {
        lo = {0, 0, 0};
        hi = {0, 0, 0};
        return;
    }
    // setLimits and createStructure both get their limits from here, so the packed widths and the
    // XML agree. Points go through the same quantize, which keeps order for a positive scale, so a
    // point within bounds stays within lo..hi.
    lo = writer.quantize(writer.bounds.min);
    hi = writer.quantize(writer.bounds.max);
}

void appendNumber(std::string& out, double value) {
    char text[40];
    // Gives the shortest text that reads back as the same double, whatever the locale; to_chars
    // adds no terminating zero, so r.ptr marks the end.
    const std::to_chars_result r = std::to_chars(text, text + sizeof text, value);
    out.append(text, r.ptr);
}

void appendNumber(std::string& out, int64_t value) {
    char text[24];
    const std::to_chars_result r = std::to_chars(text, text + sizeof text, value);
    out.append(text, r.ptr);
}

// Text in CDATA, a "]]>" inside split across two sections.
void appendCdata(std::string& out, const std::string& text) {
    out += "<![CDATA[";
    size_t from = 0;
    for (size_t at = text.find("]]>"); at != std::string::npos; at = text.find("]]>", from)) {
        // This section ends after the two brackets and the next begins with the >, so neither
        // holds the full mark: a]]>b is split into a]] and >b.
        out.append(text, from, at + 2 - from);
        out += "]]><![CDATA[";
        from = at + 2;
    }
    out.append(text, from, std::string::npos);
    out += "]]>";
}

void appendString(std::string& out, const char* name, const std::string& value) {
    out += "<";
    out += name;
    out += " type=\"String\">";
    appendCdata(out, value);
    out += "</";
    out += name;
    out += ">\n";
}

class E57Hooks : public point_export::Hooks {
public:
    E57Hooks(PointsWriterE57& e57, double resolution) : Hooks(e57), e57(e57), resolution(resolution) {}
    bool usesNormals() const override { return false; }
    bool needsFrame() const override { return false; }
    bool countsPoints() const override { return true; }

    void writeHeader(const point_export::Tally& prePass, std::ostream&) override {
        // Scale, offset and bounds have to be in the writer before integerLimits runs, which
        // quantizes with them; fillRecord and createStructure read them later.
        const ScaleAndOffset grid = chooseScaleAndOffset(prePass.box, resolution, e57.worldTransform);
        e57.scale = grid.scale;
        e57.offset = grid.offset;
        e57.bounds = prePass.box;
        std::array<int32_t, 3> lo, hi;
        integerLimits(e57, lo, hi);
        if (sink)
            sink->setLimits(lo, hi);
    }
    bool writePoint(const ExportedPoint& point, std::string& bytes,
                    point_export::Tally& tally) const override {
        unsigned char record[kRecordBytes];
        // A rejected point leaves bytes and tally as they were, so the count grows only with
        // records appended.
        if (!e57.fillRecord(record, point, regionActive, clipActive))
            return false;
        bytes.append(reinterpret_cast<const char*>(record), kRecordBytes);
        ++tally.count;
        return true;
    }

    PointsWriterE57& e57;
    const double resolution;
    RecordSink* sink = nullptr;
};

// The whole file on `out`: headers, the points of the walk, the XML, the header filled in.
template <class Walk>
bool writeE57(PointsWriterE57& writer, E57Hooks& hooks, std::ostream& out, Walk walk) {
    PagedOutput pages(out);
    const unsigned char zeros[80] = {};
    pages.write(zeros, 80);  // file header and section header, filled in at the end
    RecordSink sink(pages, writer.exportColors);
    hooks.sink = &sink;
    std::ostream records(&sink);
    if (!walk(records) || !sink.finish())
        return false;
    // The XML follows the last packet directly and is built only now because it states the record
    // count.
    const uint64_t sectionEnd = pages.logical();
    const uint64_t xmlStart = sectionEnd;
    const std::string xml = writer.createStructure(sink.records(), PagedOutput::physical(48));
    pages.write(xml);
    pages.finishPages();

    // The first 48 bytes are the file header, the other 32 the section header. Offsets and the
    // file length are physical, counting CRC bytes, whereas the XML and section lengths are
    // logical. The file length needs finishPages to have run.
    unsigned char header[80] = {};
    std::memcpy(header, "ASTM-E57", 8);
    putLittle<uint32_t>(header + 8, 1);
    putLittle<uint32_t>(header + 12, 0);
    putLittle<uint64_t>(header + 16, pages.physicalLength());
    putLittle<uint64_t>(header + 24, PagedOutput::physical(xmlStart));
    putLittle<uint64_t>(header + 32, xml.size());
    putLittle<uint64_t>(header + 40, kPageSize);
    header[48] = 1;  // compressed-vector section
    putLittle<uint64_t>(header + 56, sectionEnd - 48);
    // Without records there is no packet to point at, so the offset is 0; otherwise the packets
    // start right after the 80 header bytes.
    putLittle<uint64_t>(header + 64, sink.records() ? PagedOutput::physical(80) : 0);
    putLittle<uint64_t>(header + 72, 0);  // no index packets
    return pages.rewriteFirstPage(0, header, sizeof header);
}

}  // namespace

}  // namespace e57_export

PointsWriterE57::PointsWriterE57() {
    // Clearing it drops the three colour streams and the colour fields of the prototype together.
    exportColors = true;
}

std::array<int32_t, 3> PointsWriterE57::quantize(const vector3d& output) const {
    std::array<int32_t, 3> q{};
    for (int i = 0; i < 3; ++i) {
        double v = (output[i] - offset[i]) / scale[i];
        // The cast cuts off the fraction, so half is added away from zero: with scale 0.001 and
        // offset 100, 100.0126 gives 12.6, then 13.1 and 13, while 99.9874 gives -13.
        v = v >= 0 ? v + 0.5 : v - 0.5;
        // The negated comparison catches NaN too, which becomes 0. Casting NaN or a value out of
        // range to int32_t is undefined, so other values are clamped to -2147483647..2147483647.
        if (!(v <= 2147483647.0))
            v = v != v ? 0.0 : 2147483647.0;
        if (v < -2147483647.0)
            v = -2147483647.0;
        q[static_cast<size_t>(i)] = static_cast<int32_t>(v);
    }
    return q;
}

bool PointsWriterE57::fillRecord(unsigned char* record, const ExportedPoint& point, bool regionActive,
                                 bool clipActive) const {
    // The region is tested on the point's own position and the clip box on output coordinates, so
    // the transform runs between the two tests.
    if (regionActive && !region.contains(point.position))
        return false;
    const vector3d world = worldTransform.toWorld(point.position);
    if (clipActive)
        for (int i = 0; i < 3; ++i)
            if (!(world[i] >= clipBox.min[i] && world[i] <= clipBox.max[i]))
                return false;
    const std::array<int32_t, 3> q = quantize(world);
    // Native byte order is enough, since writePacket copies the integers back the same way and
    // only packed streams reach the file.
    std::memcpy(record, q.data(), 12);
    record[12] = point.red;
    record[13] = point.green;
    record[14] = point.blue;
    record[15] = static_cast<unsigned char>(point.classCode);
    return true;
}

std::string PointsWriterE57::createStructure(uint64_t recordCount, uint64_t fileOffset) const {
    using namespace e57_export;
    std::array<int32_t, 3> lo, hi;
    integerLimits(*this, lo, hi);
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    x += "<e57Root type=\"Structure\" xmlns=\"http://www.astm.org/COMMIT/E57/2010-e57-v1.0\">\n";
    appendString(x, "formatName", "ASTM E57 3D Imaging Data File");
    appendString(x, "guid", makeGuidText());
    x += "<versionMajor type=\"Integer\">1</versionMajor>\n";
    x += "<versionMinor type=\"Integer\">0</versionMinor>\n";
    const CoordinateSystem& crs = worldTransform.crs();
    if (worldTransform.isProjected() && (crs.isGeographic() || crs.isProjected()))
        appendString(x, "coordinateMetadata", crs.toWkt());
    x += "<data3D type=\"Vector\" allowHeterogeneousChildren=\"1\">\n";
    x += "<vectorChild type=\"Structure\">\n";
    appendString(x, "guid", makeGuidText());
    appendString(x, "sensorSoftwareVersion", "Velmoro Lumakorde");
    x += "<cartesianBounds type=\"Structure\">\n";
    static const char* const kAxes[3] = {"x", "y", "z"};
    for (int i = 0; i < 3; ++i)
        for (int upper = 0; upper < 2; ++upper) {
            const std::string name = std::string(kAxes[i]) + (upper ? "Maximum" : "Minimum");
            const int32_t q = upper ? hi[static_cast<size_t>(i)] : lo[static_cast<size_t>(i)];
            x += "<" + name +
                 " type=\"Float\" minimum=\"-1.7976931348623157e+308\" maximum=\"1.7976931348623157e+308\">";
            // Taken from the integer limits and not from bounds, so these are the values a reader
            // gets from the limits: 13 with scale 0.001 and offset 100 is 100.013.
            appendNumber(x, q * scale[i] + offset[i]);
            x += "</" + name + ">\n";
        }
    x += "</cartesianBounds>\n";
    x += "<points type=\"CompressedVector\" fileOffset=\"";
    // The cast picks the int64_t overload; a uint64_t argument would be ambiguous between that and
    // double.
    appendNumber(x, static_cast<int64_t>(fileOffset));
    x += "\" recordCount=\"";
    appendNumber(x, static_cast<int64_t>(recordCount));
    x += "\">\n<prototype type=\"Structure\">\n";
    static const char* const kCartesian[3] = {"cartesianX", "cartesianY", "cartesianZ"};
    // The fields must come in the order of RecordSink's streams: x, y, z, then red, green, blue.
    for (int i = 0; i < 3; ++i) {
        const size_t k = static_cast<size_t>(i);
        x += std::string("<") + kCartesian[i] + " type=\"ScaledInteger\" minimum=\"";
        appendNumber(x, static_cast<int64_t>(lo[k]));
        x += "\" maximum=\"";
        appendNumber(x, static_cast<int64_t>(hi[k]));
        x += "\" scale=\"";
        appendNumber(x, scale[i]);
        x += "\" offset=\"";
        appendNumber(x, offset[i]);
        x += "\">";
        // The field's own value is its minimum, since 0 may lie outside lo..hi.
        appendNumber(x, static_cast<int64_t>(lo[k]));
        x += std::string("</") + kCartesian[i] + ">\n";
    }
    if (exportColors)
        for (const char* name : {"colorRed", "colorGreen", "colorBlue"})
            x += std::string("<") + name + " type=\"Integer\" minimum=\"0\" maximum=\"255\">0</" + name +
                 ">\n";
    x += "</prototype>\n<codecs type=\"Vector\" allowHeterogeneousChildren=\"1\">\n</codecs>\n";
    x += "</points>\n</vectorChild>\n</data3D>\n</e57Root>\n";
    return x;
}

// An export stores scale, offset and bounds in this writer, so one instance cannot serve two
// exports at the same time.
bool PointsWriterE57::writeFile(const DenseCloud& cloud, const std::string& path,
                                ProgressCallback* progress) {
    const vector3d cell = cloud.cellSize();
    e57_export::E57Hooks hooks(*this, std::min(cell.x, std::min(cell.y, cell.z)));
    return point_export::writeExportFile(path, [&](std::ostream& out) {
        return e57_export::writeE57(*this, hooks, out, [&](std::ostream& records) {
            return DensePointWalk(&cloud, hooks, records, progress);
        });
    });
}

bool PointsWriterE57::writePointCloud(const PointCloud& cloud, const std::string& path,
                                      ProgressCallback* progress) {
    // Here the resolution comes from the estimated point spacing instead of a cell size: a spacing
    // of 0.4 gives 0.1.
    e57_export::E57Hooks hooks(*this, 0.25 * estimateSparseSpacing(cloud));
    return point_export::writeExportFile(path, [&](std::ostream& out) {
        return e57_export::writeE57(*this, hooks, out, [&](std::ostream& records) {
            return SparsePointWalk(&cloud, hooks, records, progress);
        });
    });
}
