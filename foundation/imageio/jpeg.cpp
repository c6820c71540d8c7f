#include "foundation/imageio/jpeg.h"

#include <algorithm>
#include <cctype>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include "foundation/image_properties.h"
#include "foundation/imageio/exif.h"
#include "foundation/md5.h"
#include "foundation/typed_value.h"

namespace {

constexpr size_t kBlockBytes = 4096;
constexpr int kDefaultQuality = 90;
// The XMP namespace URI and its zero byte open the payload of an XMP APP1 segment.
constexpr char kXmpSignature[] = "http://ns.adobe.com/xap/1.0/";
constexpr size_t kXmpSignatureBytes = sizeof(kXmpSignature);  // 29, with the zero byte
// Segments of a packet too large for one APP1 segment: the main packet names the GUID of the
// whole, and each of these segments carries the GUID, the whole length, an offset and a portion.
constexpr char kExtendedXmpSignature[] = "http://ns.adobe.com/xmp/extension/";
constexpr size_t kExtendedXmpSignatureBytes = sizeof(kExtendedXmpSignature);  // 35, with the zero byte
constexpr size_t kGuidBytes = 32;
constexpr size_t kExtendedXmpHeaderBytes = kExtendedXmpSignatureBytes + kGuidBytes + 8;
// A marker segment's payload: 65535 bytes less its length field.
constexpr size_t kSegmentPayloadBytes = 65533;
constexpr unsigned char kExifSignature[] = {'E', 'x', 'i', 'f', 0, 0};
constexpr unsigned char kMpfSignature[] = {'M', 'P', 'F', 0};

// The library's standard error manager with the recovery point of the operation in progress.
// Library errors jump back there; C++ objects must not live in the frames the jump crosses.
// The library's messages go nowhere on their own: the first warning or error it has about the data
// is kept in said, for the caller to report beside the file's name.
struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char said[JMSG_LENGTH_MAX];
};

void keepMessage(j_common_ptr cinfo) {
    ErrorManager* errors = reinterpret_cast<ErrorManager*>(cinfo->err);
    if (errors->said[0] == '\0') {
        (*cinfo->err->format_message)(cinfo, errors->said);
    }
}

// Warnings (level -1) are corrupt data the library works around; trace levels are chatter.
void emitMessage(j_common_ptr cinfo, int level) {
    if (level < 0) {
        keepMessage(cinfo);
        ++cinfo->err->num_warnings;
    }
}

[[noreturn]] void jumpBack(j_common_ptr cinfo) {
    keepMessage(cinfo);
    std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}

void setUpErrors(jpeg_common_struct& cinfo, ErrorManager& errors) {
    cinfo.err = jpeg_std_error(&errors.pub);
    errors.pub.error_exit = jumpBack;
    errors.pub.emit_message = emitMessage;
    errors.pub.output_message = keepMessage;
    errors.said[0] = '\0';
}

struct SourceManager {
    jpeg_source_mgr pub;
    std::istream* stream;
    JOCTET buffer[kBlockBytes];
    boolean startOfFile;
};

void initSource(j_decompress_ptr cinfo) {
    reinterpret_cast<SourceManager*>(cinfo->src)->startOfFile = TRUE;
}

boolean fillInputBuffer(j_decompress_ptr cinfo) {
    SourceManager* src = reinterpret_cast<SourceManager*>(cinfo->src);
    src->stream->read(reinterpret_cast<char*>(src->buffer), kBlockBytes);
    size_t got = static_cast<size_t>(src->stream->gcount());
    if (got == 0) {
        if (src->startOfFile) {
            ERREXIT(cinfo, JERR_INPUT_EMPTY);
        }
        // A truncated file fails: the library would end it with a fake end-of-image marker and
        // make up the missing pixels. Its warning text is what the reader reports.
        cinfo->err->msg_code = JWRN_JPEG_EOF;
        (*cinfo->err->output_message)(reinterpret_cast<j_common_ptr>(cinfo));
        ERREXIT(cinfo, JERR_INPUT_EOF);
    }
    src->pub.next_input_byte = src->buffer;
    src->pub.bytes_in_buffer = got;
    src->startOfFile = FALSE;
    return TRUE;
}

void skipInputData(j_decompress_ptr cinfo, long count) {
    if (count <= 0) {
        return;
    }
    jpeg_source_mgr* src = cinfo->src;
    while (count > static_cast<long>(src->bytes_in_buffer)) {
        count -= static_cast<long>(src->bytes_in_buffer);
        fillInputBuffer(cinfo);
    }
    src->next_input_byte += count;
    src->bytes_in_buffer -= static_cast<size_t>(count);
}

void terminateSource(j_decompress_ptr) {}

void installSource(j_decompress_ptr cinfo, std::istream& stream) {
    if (!cinfo->src) {
        cinfo->src = static_cast<jpeg_source_mgr*>((*cinfo->mem->alloc_small)(
            reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, sizeof(SourceManager)));
    }
    SourceManager* src = reinterpret_cast<SourceManager*>(cinfo->src);
    src->pub.init_source = initSource;
    src->pub.fill_input_buffer = fillInputBuffer;
    src->pub.skip_input_data = skipInputData;
    src->pub.resync_to_restart = jpeg_resync_to_restart;
    src->pub.term_source = terminateSource;
    src->pub.next_input_byte = nullptr;
    src->pub.bytes_in_buffer = 0;
    src->stream = &stream;
    src->startOfFile = TRUE;
}

struct DestinationManager {
    jpeg_destination_mgr pub;
    std::ostream* stream;
    JOCTET* buffer;
};

void initDestination(j_compress_ptr cinfo) {
    DestinationManager* dest = reinterpret_cast<DestinationManager*>(cinfo->dest);
    dest->buffer = static_cast<JOCTET*>(
        (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE, kBlockBytes));
    dest->pub.next_output_byte = dest->buffer;
    dest->pub.free_in_buffer = kBlockBytes;
}

boolean emptyOutputBuffer(j_compress_ptr cinfo) {
    DestinationManager* dest = reinterpret_cast<DestinationManager*>(cinfo->dest);
    dest->stream->write(reinterpret_cast<const char*>(dest->buffer), kBlockBytes);
    if (dest->stream->bad()) {
        ERREXIT(cinfo, JERR_FILE_WRITE);
    }
    dest->pub.next_output_byte = dest->buffer;
    dest->pub.free_in_buffer = kBlockBytes;
    return TRUE;
}

void terminateDestination(j_compress_ptr cinfo) {
    DestinationManager* dest = reinterpret_cast<DestinationManager*>(cinfo->dest);
    const size_t used = kBlockBytes - dest->pub.free_in_buffer;
    if (used > 0) {
        dest->stream->write(reinterpret_cast<const char*>(dest->buffer), static_cast<std::streamsize>(used));
        if (dest->stream->bad()) {
            ERREXIT(cinfo, JERR_FILE_WRITE);
        }
    }
    dest->stream->flush();
    if (dest->stream->bad()) {
        ERREXIT(cinfo, JERR_FILE_WRITE);
    }
}

void installDestination(j_compress_ptr cinfo, std::ostream& stream) {
    if (!cinfo->dest) {
        cinfo->dest = static_cast<jpeg_destination_mgr*>((*cinfo->mem->alloc_small)(
            reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, sizeof(DestinationManager)));
    }
    DestinationManager* dest = reinterpret_cast<DestinationManager*>(cinfo->dest);
    dest->pub.init_destination = initDestination;
    dest->pub.empty_output_buffer = emptyOutputBuffer;
    dest->pub.term_destination = terminateDestination;
    dest->stream = &stream;
    dest->buffer = nullptr;
}

bool startsWith(const jpeg_saved_marker_ptr marker, const unsigned char* signature, size_t bytes) {
    return marker->data_length >= bytes && std::memcmp(marker->data, signature, bytes) == 0;
}

// The packet of an XMP segment: what follows the signature, without the zero bytes some writers
// append. Other formats carry the same packet with framing of their own.
std::string xmpPacket(const jpeg_saved_marker_ptr marker) {
    const char* packet = reinterpret_cast<const char*>(marker->data) + kXmpSignatureBytes;
    size_t length = marker->data_length - kXmpSignatureBytes;
    while (length > 0 && packet[length - 1] == '\0') {
        --length;
    }
    return std::string(packet, length);
}

// The main packet written in front of extended XMP: nothing but the note naming its GUID.
std::string extendedXmpStub(const std::string& guid) {
    return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
           "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
           "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
           "<rdf:Description rdf:about=\"\" xmlns:xmpNote=\"http://ns.adobe.com/xmp/note/\" "
           "xmpNote:HasExtendedXMP=\"" +
           guid + "\"/></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";
}

void putBigEndian32(std::string& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<char>((value >> shift) & 0xFF));
    }
}

uint32_t bigEndian32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// The APP1 payloads that carry a packet: one segment when it fits, else a main packet naming the
// MD5 GUID of the whole packet, which follows in portions as extended XMP.
std::vector<std::string> xmpSegments(const std::string& packet) {
    const std::string signature(kXmpSignature, kXmpSignatureBytes);
    if (packet.size() <= kSegmentPayloadBytes - kXmpSignatureBytes) {
        return {signature + packet};
    }
    const std::string guid = md5Hex(packet);
    std::vector<std::string> segments = {signature + extendedXmpStub(guid)};
    const size_t portion = kSegmentPayloadBytes - kExtendedXmpHeaderBytes;
    for (size_t offset = 0; offset < packet.size(); offset += portion) {
        std::string segment(kExtendedXmpSignature, kExtendedXmpSignatureBytes);
        segment += guid;
        putBigEndian32(segment, static_cast<uint32_t>(packet.size()));
        putBigEndian32(segment, static_cast<uint32_t>(offset));
        segment.append(packet, offset, portion);
        segments.push_back(segment);
    }
    return segments;
}

// The GUID the main packet gives as its xmpNote:HasExtendedXMP, as an attribute or an element.
std::string extendedXmpGuid(const std::string& packet) {
    const size_t name = packet.find("HasExtendedXMP");
    if (name == std::string::npos) {
        return std::string();
    }
    size_t at = name + 14;
    while (at < packet.size() && (packet[at] == ' ' || packet[at] == '=' || packet[at] == '"' ||
                                  packet[at] == '\'' || packet[at] == '>')) {
        ++at;
    }
    if (packet.size() - at < kGuidBytes) {
        return std::string();
    }
    const std::string guid = packet.substr(at, kGuidBytes);
    for (char c : guid) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
            return std::string();
        }
    }
    return guid;
}

// Portions of extended XMP by GUID: the whole length each states, and the portions by offset.
struct ExtendedXmp {
    uint32_t length = 0;
    bool consistent = true;
    std::map<uint32_t, std::string> portions;
};

void addExtendedXmp(const jpeg_saved_marker_ptr marker, std::map<std::string, ExtendedXmp>& extended) {
    if (marker->data_length < kExtendedXmpHeaderBytes) {
        return;
    }
    const unsigned char* p = marker->data + kExtendedXmpSignatureBytes;
    ExtendedXmp& xmp = extended[std::string(reinterpret_cast<const char*>(p), kGuidBytes)];
    const uint32_t length = bigEndian32(p + kGuidBytes);
    const uint32_t offset = bigEndian32(p + kGuidBytes + 4);
    if (!xmp.portions.empty() && xmp.length != length) {
        xmp.consistent = false;
    }
    xmp.length = length;
    xmp.portions[offset].assign(reinterpret_cast<const char*>(p + kGuidBytes + 8),
                                marker->data_length - kExtendedXmpHeaderBytes);
}

// The whole extended packet when its portions cover it without gaps and stay inside it.
bool assembleExtendedXmp(const ExtendedXmp& xmp, std::string& whole) {
    if (!xmp.consistent) {
        return false;
    }
    uint64_t covered = 0;
    for (const auto& portion : xmp.portions) {
        if (portion.first > covered || portion.first + uint64_t(portion.second.size()) > xmp.length) {
            return false;
        }
        covered = std::max<uint64_t>(covered, portion.first + uint64_t(portion.second.size()));
    }
    if (covered != xmp.length) {
        return false;
    }
    whole.assign(xmp.length, '\0');
    for (const auto& portion : xmp.portions) {
        whole.replace(portion.first, portion.second.size(), portion.second);
    }
    return true;
}

// The packet with its extended part: ours (a main packet of nothing but the note) gives the
// extended packet itself; another writer's main packet gets the descriptions of the extended one
// inside its own RDF element.
std::string joinXmp(const std::string& main, const std::string& guid, const std::string& extended) {
    if (main == extendedXmpStub(guid)) {
        return extended;
    }
    const size_t open = extended.find("<rdf:RDF");
    const size_t contentStart = open == std::string::npos ? open : extended.find('>', open);
    const size_t contentEnd = extended.rfind("</rdf:RDF>");
    const size_t insertAt = main.rfind("</rdf:RDF>");
    if (contentStart == std::string::npos || contentEnd == std::string::npos || contentEnd <= contentStart ||
        insertAt == std::string::npos) {
        return main;
    }
    return main.substr(0, insertAt) + extended.substr(contentStart + 1, contentEnd - contentStart - 1) +
           main.substr(insertAt);
}

// The packet under key 30 as bytes: the text of a String (a JPEG reader's), the elements of a byte
// array (a TIFF reader's), the text form of anything else.
std::string xmpPacketOf(const TypedValue& value) {
    std::string packet;
    if (value.kind() == TypedValue::UInt8 || value.kind() == TypedValue::Int8) {
        const char* bytes = static_cast<const char*>(value.data());
        packet.assign(bytes, bytes + value.count());
    } else {
        packet = value.toString();
    }
    while (!packet.empty() && packet.back() == '\0') {
        packet.pop_back();
    }
    return packet;
}

uint32_t wordAt(const std::vector<uint8_t>& bytes, size_t at, bool bigEndian) {
    const uint8_t* p = bytes.data() + at;
    return bigEndian ? static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
                           static_cast<uint32_t>(p[2]) << 8 | p[3]
                     : static_cast<uint32_t>(p[3]) << 24 | static_cast<uint32_t>(p[2]) << 16 |
                           static_cast<uint32_t>(p[1]) << 8 | p[0];
}

// The MP entries of an MPF index: attribute, size and data offset of each image whose 16-byte
// entry the array holds whole.
std::vector<ImageReaderJPEG::Frame> framesFromIndex(const ImageProperties& properties, bool bigEndian) {
    std::vector<ImageReaderJPEG::Frame> frames;
    const int images = imageProperty(properties, ImageKey::MPFBase + 1, TypedValue()).toInt();
    if (images <= 0) {
        return frames;
    }
    const std::vector<uint8_t> entries =
        imageProperty(properties, ImageKey::MPFBase + 2, TypedValue()).toUInt8Vector();
    const size_t count = std::min(static_cast<size_t>(images), entries.size() / 16);
    for (size_t i = 0; i < count; ++i) {
        frames.push_back({wordAt(entries, 16 * i, bigEndian), wordAt(entries, 16 * i + 4, bigEndian),
                          wordAt(entries, 16 * i + 8, bigEndian)});
    }
    return frames;
}

// Position of the MP header's byte-order mark in the APP2 "MPF" segment of the frame that starts at
// the stream's position; 0 when the segments before the image data hold none.
std::streampos findMpfBase(std::istream& in) {
    std::vector<char> payload;
    for (;;) {
        if (in.bad()) {
            return 0;
        }
        const std::streampos marker = in.tellg();
        unsigned char code[2];
        if (marker == std::streampos(-1) || !in.read(reinterpret_cast<char*>(code), 2)) {
            return 0;
        }
        if (code[0] == 0xFF && code[1] == 0xD8) {
            continue;
        }
        if (code[0] == 0xFF && (code[1] == 0xD9 || code[1] == 0xDA)) {
            return 0;
        }
        unsigned char length[2];
        if (!in.read(reinterpret_cast<char*>(length), 2)) {
            return 0;
        }
        // The length counts its own two bytes; a smaller one would step backwards forever.
        const int bytes = (length[0] << 8 | length[1]) - 2;
        if (bytes < 0) {
            return 0;
        }
        if (code[0] == 0xFF && code[1] == 0xE2 && bytes >= 4) {
            payload.resize(static_cast<size_t>(bytes));
            if (!in.read(payload.data(), bytes)) {
                return 0;
            }
            if (std::memcmp(payload.data(), kMpfSignature, 4) == 0) {
                return marker + std::streamoff(8);
            }
        } else {
            in.seekg(bytes, std::ios::cur);
        }
    }
}

}  // namespace

struct ImageReaderJPEG::Decoder {
    jpeg_decompress_struct cinfo;
    ErrorManager errors;
    bool created = false;

    void destroy() {
        if (created) {
            jpeg_destroy_decompress(&cinfo);
            created = false;
        }
    }
};

struct ImageWriterJPEG::Encoder {
    jpeg_compress_struct cinfo;
    ErrorManager errors;
    bool created = false;

    void destroy() {
        if (created) {
            jpeg_destroy_compress(&cinfo);
            created = false;
        }
    }
};

namespace {

// The library part of setting up a frame: header and output size. No C++ object may live here,
// since a library error jumps back into this function.
bool decodeHeader(jpeg_decompress_struct& cinfo, ErrorManager& errors, bool& created, std::istream& stream,
                  bool grey, bool eighth) {
    std::memset(&cinfo, 0, sizeof(cinfo));
    setUpErrors(*reinterpret_cast<jpeg_common_struct*>(&cinfo), errors);
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&cinfo);
        created = false;
        return false;
    }
    created = true;
    jpeg_create_decompress(&cinfo);
    installSource(&cinfo, stream);
    jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
    jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(&cinfo, FALSE);
    if (grey) {
        cinfo.out_color_space = JCS_GRAYSCALE;
    }
    if (eighth) {
        cinfo.scale_num = 1;
        cinfo.scale_denom = 8;
        cinfo.dct_method = JDCT_IFAST;
        cinfo.do_fancy_upsampling = FALSE;
        cinfo.do_block_smoothing = FALSE;
    }
    jpeg_calc_output_dimensions(&cinfo);
    return true;
}

}  // namespace

ImageReaderJPEG::ImageReaderJPEG() : decoder_(new Decoder()) {}

ImageReaderJPEG::~ImageReaderJPEG() {
    close();
}

bool ImageReaderJPEG::open(std::istream& stream, const ImageProperties& options) {
    close();
    damage.clear();
    stream_ = &stream;
    options_ = options;
    selected_ = -1;
    start_ = stream.tellg();
    return selectFrame(0);
}

void ImageReaderJPEG::reset() {
    decoder_->destroy();
    stream_ = nullptr;
    selected_ = -1;
    rowsRead_ = 0;
    frames_.clear();
}

void ImageReaderJPEG::noteDamage() {
    if (damage.empty() && decoder_->errors.said[0] != '\0') {
        damage = decoder_->errors.said;
    }
}

bool ImageReaderJPEG::finishFrame() {
    Decoder& d = *decoder_;
    if (!d.created) {
        return true;
    }
    if (setjmp(d.errors.jump)) {
        noteDamage();
        d.destroy();
        return false;
    }
    jpeg_decompress_struct& cinfo = d.cinfo;
    if (rowsRead_ > 0) {
        if (cinfo.output_scanline < cinfo.output_height) {
            JSAMPARRAY scratch =
                (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                           cinfo.output_width * cinfo.output_components, 1);
            while (cinfo.output_scanline < cinfo.output_height &&
                   jpeg_read_scanlines(&cinfo, scratch, 1) == 1) {
            }
        }
        jpeg_finish_decompress(&cinfo);
    }
    noteDamage();
    d.destroy();
    return true;
}

bool ImageReaderJPEG::close() {
    const bool ok = !stream_ || finishFrame();
    reset();
    return ok;
}

void ImageReaderJPEG::abandon() {
    reset();
}

int ImageReaderJPEG::currentFrame() {
    return selected_;
}

bool ImageReaderJPEG::selectFrame(int n) {
    if (!stream_ || n < 0 || (n > 0 && static_cast<size_t>(n) >= frames_.size())) {
        return false;
    }
    if (n == selected_) {
        return true;
    }
    if (selected_ >= 0) {
        std::istream* stream = stream_;
        const std::streampos start = start_;
        std::vector<Frame> frames;
        frames.swap(frames_);
        close();
        stream_ = stream;
        start_ = start;
        frames_.swap(frames);
    }
    std::istream& in = *stream_;
    if (in.bad()) {
        reset();
        return false;
    }
    in.clear();
    std::streampos position = start_;
    if (n > 0) {
        if (in.tellg() != start_ && !in.seekg(start_)) {
            reset();
            return false;
        }
        const std::streampos base = findMpfBase(in);
        position = base + std::streamoff(frames_[static_cast<size_t>(n)].offset);
        in.clear();
    }
    if (in.tellg() != position && !in.seekg(position)) {
        reset();
        return false;
    }
    return startFrame(n);
}

bool ImageReaderJPEG::startFrame(int n) {
    rowsRead_ = 0;
    Decoder& d = *decoder_;
    const bool grey = imageProperty(options_, ImageKey::JpegGrey, TypedValue()).toInt() != 0;
    const bool eighth = imageProperty(options_, ImageKey::JpegScale, TypedValue()).toInt() == 8;
    const bool decoded = decodeHeader(d.cinfo, d.errors, d.created, *stream_, grey, eighth);
    noteDamage();
    if (!decoded) {
        reset();
        return false;
    }
    const jpeg_decompress_struct& cinfo = d.cinfo;
    // Four-component (CMYK, YCCK) and other output would not fit rows sized for grey or RGB.
    if (cinfo.output_components != 1 && cinfo.output_components != 3) {
        reset();
        return false;
    }
    ImageInfo header(cinfo.output_width, cinfo.output_height, cinfo.output_components, SampleType::UInt8);
    header.setChannelLayout(ChannelLayout::fromPreset(
        cinfo.output_components == 3 ? ChannelLayout::RGB : ChannelLayout::Intensity));
    std::string xmp;
    std::map<std::string, ExtendedXmp> extendedXmp;
    for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next) {
        if (m->marker == JPEG_APP0 + 1) {
            if (startsWith(m, kExifSignature, sizeof(kExifSignature))) {
                parseExifBlock(m->data, m->data_length, header.properties);
            } else if (startsWith(m, reinterpret_cast<const unsigned char*>(kXmpSignature),
                                  kXmpSignatureBytes)) {
                xmp = xmpPacket(m);
                header.properties[ImageKey::XMLPacket] = TypedValue::fromString(xmp);
            } else if (startsWith(m, reinterpret_cast<const unsigned char*>(kExtendedXmpSignature),
                                  kExtendedXmpSignatureBytes)) {
                addExtendedXmp(m, extendedXmp);
            }
        } else if (m->marker == JPEG_APP0 + 2 && startsWith(m, kMpfSignature, sizeof(kMpfSignature))) {
            parseMpfBlock(m->data, m->data_length, header.properties);
            if (frames_.empty()) {
                const bool bigEndian = m->data_length >= 8 && m->data[4] == 'M' && m->data[5] == 'M' &&
                                       m->data[6] == 0 && m->data[7] == 0x2A;
                frames_ = framesFromIndex(header.properties, bigEndian);
            }
        }
    }
    const std::string guid = extendedXmpGuid(xmp);
    const auto extended = extendedXmp.find(guid);
    std::string whole;
    if (!guid.empty() && extended != extendedXmp.end() && assembleExtendedXmp(extended->second, whole)) {
        header.properties[ImageKey::XMLPacket] = TypedValue::fromString(joinXmp(xmp, guid, whole));
    }
    info = header;
    selected_ = n;
    return true;
}

bool ImageReaderJPEG::readRow(int row, void* buffer) {
    if (!stream_ || selected_ < 0 || row != rowsRead_ || static_cast<uint64_t>(row) >= info.height) {
        return false;
    }
    jpeg_decompress_struct& cinfo = decoder_->cinfo;
    if (setjmp(decoder_->errors.jump)) {
        noteDamage();
        reset();
        return false;
    }
    if (rowsRead_ == 0) {
        jpeg_start_decompress(&cinfo);
        // The rows go into a buffer sized from the description given at selection.
        if (cinfo.output_width != info.width || cinfo.output_components != info.channels) {
            reset();
            return false;
        }
    }
    JSAMPROW target = static_cast<JSAMPROW>(buffer);
    if (jpeg_read_scanlines(&cinfo, &target, 1) != 1) {
        noteDamage();
        reset();
        return false;
    }
    noteDamage();
    ++rowsRead_;
    return true;
}

bool ImageReaderJPEG::readTile(int, int, void*) {
    return false;
}

namespace {

// The library part of opening a writer. No C++ object may live here (see decodeHeader).
bool startEncoder(jpeg_compress_struct& cinfo, ErrorManager& errors, bool& created, std::ostream& stream,
                  uint32_t width, uint32_t height, bool rgb, int quality,
                  const std::vector<std::string>& xmp) {
    std::memset(&cinfo, 0, sizeof(cinfo));
    setUpErrors(*reinterpret_cast<jpeg_common_struct*>(&cinfo), errors);
    if (setjmp(errors.jump)) {
        jpeg_destroy_compress(&cinfo);
        created = false;
        return false;
    }
    created = true;
    jpeg_create_compress(&cinfo);
    installDestination(&cinfo, stream);
    cinfo.image_width = width;
    cinfo.image_height = height;
    cinfo.input_components = rgb ? 3 : 1;
    cinfo.in_color_space = rgb ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    for (size_t i = 0; i < xmp.size(); ++i) {
        jpeg_write_marker(&cinfo, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(xmp[i].data()),
                          static_cast<unsigned int>(xmp[i].size()));
    }
    return true;
}

}  // namespace

ImageWriterJPEG::ImageWriterJPEG() : encoder_(new Encoder) {}

ImageWriterJPEG::~ImageWriterJPEG() {
    close();
}

void ImageWriterJPEG::abandon() {
    encoder_->destroy();
    stream_ = nullptr;
}

bool ImageWriterJPEG::open(std::ostream& stream, const ImageInfo& requested) {
    close();
    info = requested;
    // Sizes are handed to the library as 32-bit numbers; a larger one would be cut, not refused.
    const uint64_t limit = std::numeric_limits<uint32_t>::max();
    if (requested.width == 0 || requested.height == 0 || requested.width > limit ||
        requested.height > limit) {
        return false;
    }
    const int quality =
        imageProperty(requested.properties, ImageKey::JpegQuality, TypedValue::fromInt(kDefaultQuality))
            .toInt();
    const ChannelLayout layout = channelLayoutOf(requested);
    const bool rgb = layout.red >= 0 && layout.green >= 0 && layout.blue >= 0;
    info.sampleType = SampleType::UInt8;
    info.tileWidth = 0;
    info.tileHeight = 0;
    info.setChannelLayout(ChannelLayout::fromPreset(rgb ? ChannelLayout::RGB : ChannelLayout::Intensity));

    // A segment is the signature with its zero byte, then the packet (or a portion of it).
    std::vector<std::string> xmp;
    const auto packet = requested.properties.find(ImageKey::XMLPacket);
    if (packet != requested.properties.end()) {
        const std::string bytes = xmpPacketOf(packet->second);
        if (bytes.size() > std::numeric_limits<uint32_t>::max()) {
            return false;
        }
        if (!bytes.empty()) {
            xmp = xmpSegments(bytes);
        }
    }
    Encoder& e = *encoder_;
    if (!startEncoder(e.cinfo, e.errors, e.created, stream, static_cast<uint32_t>(requested.width),
                      static_cast<uint32_t>(requested.height), rgb, quality, xmp)) {
        return false;
    }
    stream_ = &stream;
    rowsWritten_ = 0;
    return true;
}

bool ImageWriterJPEG::writeRow(int row, const void* data) {
    if (!stream_ || row != rowsWritten_ || static_cast<uint64_t>(row) >= info.height) {
        return false;
    }
    jpeg_compress_struct& cinfo = encoder_->cinfo;
    if (setjmp(encoder_->errors.jump)) {
        return false;
    }
    JSAMPROW source = const_cast<JSAMPROW>(static_cast<const JSAMPLE*>(data));
    if (jpeg_write_scanlines(&cinfo, &source, 1) != 1) {
        return false;
    }
    ++rowsWritten_;
    return true;
}

bool ImageWriterJPEG::close() {
    if (!stream_) {
        return true;
    }
    jpeg_compress_struct& cinfo = encoder_->cinfo;
    if (setjmp(encoder_->errors.jump)) {
        abandon();
        return false;
    }
    // A file is always complete: rows never written are black.
    if (cinfo.next_scanline < cinfo.image_height) {
        JSAMPARRAY zero = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                                     cinfo.image_width * cinfo.input_components, 1);
        std::memset(zero[0], 0, cinfo.image_width * cinfo.input_components);
        while (cinfo.next_scanline < cinfo.image_height && jpeg_write_scanlines(&cinfo, zero, 1) == 1) {
        }
    }
    jpeg_finish_compress(&cinfo);
    abandon();
    return true;
}
