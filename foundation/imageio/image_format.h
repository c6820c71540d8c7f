// Image reader and writer interfaces, format codes and the format registry.
#pragma once

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "foundation/image.h"

namespace ImageFormat {
enum Code : int32_t {
    None = 0,  // passed to a loader: recognise from the stream
    JPEG = 1,
    TIFF = 2,
    PNG = 3,
    BMP = 4,
    EXR = 5,
    PNM = 6,  // P5, P6 and grey PFM (Pf)
    SGI = 7,
    CR2 = 8,
    BZ2 = 9,  // bzip2-compressed image of another format
    SEQ = 10,
};
}  // namespace ImageFormat

// Per-format reader over a caller-owned stream that outlives it. Failures are reported by false.
class ImageReader {
public:
    // The selected frame: size, channels, sample type, tiles, roles (keys 5..10) and file tags.
    ImageInfo info;
    // What the decoder said about damaged data since open, in its own words (the first thing it
    // said, such as "Premature end of JPEG file"); empty while the data reads clean. Rows a reader
    // delivered before a failing readRow are valid.
    std::string damage;
    // Why the pixels of a frame whose header reads were not decoded (more of them than an image
    // may have, or too little memory for them), in words for the user; set by the pixel reads of
    // image_io, empty otherwise.
    std::string refusal;

    ImageReader() = default;
    ImageReader(const ImageReader&) = delete;
    ImageReader& operator=(const ImageReader&) = delete;
    virtual ~ImageReader() = default;

    // Reads the header from the stream's current position; options use the ImageKey numbering.
    virtual bool open(std::istream& stream, const ImageProperties& options) = 0;
    virtual bool close() = 0;
    // Ends reading without decoding what is left of the frame (a reader that would decode it on
    // close to leave the stream at the frame's end); the stream's position is then unknown.
    virtual void abandon() { close(); }
    virtual int currentFrame() { return 0; }
    virtual bool selectFrame(int n) { return n == currentFrame(); }
    // info.rowBytes() bytes of row `row`; sequential readers accept rows 0, 1, 2, ... only.
    virtual bool readRow(int row, void* buffer) = 0;
    // info.tileBytes() bytes of the tile whose top-left pixel is (x, y).
    virtual bool readTile(int x, int y, void* buffer) = 0;
};

// Per-format writer over a caller-owned stream. Deleting an open writer finishes the file.
class ImageWriter {
public:
    // What will actually be written, after open has adapted the request.
    ImageInfo info;
    // What the format's library said when a write failed in it; empty otherwise.
    std::string fault;

    ImageWriter() = default;
    ImageWriter(const ImageWriter&) = delete;
    ImageWriter& operator=(const ImageWriter&) = delete;
    virtual ~ImageWriter() = default;

    virtual bool open(std::ostream& stream, const ImageInfo& requested) = 0;
    virtual bool close() = 0;
    // info.rowBytes() bytes in info's sample type and channel order; rows arrive in order.
    virtual bool writeRow(int row, const void* data) = 0;
    // A full tile of info.tileBytes() bytes, also at the right and bottom edges.
    virtual bool writeTile(int x, int y, const void* data) {
        (void)x;
        (void)y;
        (void)data;
        return false;
    }
    // Tiles coded apart from writing them: encodeTile touches no writer state and may run on several
    // threads at once; writeEncodedTile then stores its bytes as writeTile would have. Writers that
    // cannot split the two say false and keep writeTile only.
    virtual bool encodesTilesApart() const { return false; }
    virtual bool encodeTile(const void* data, std::vector<unsigned char>& encoded) const {
        (void)data;
        encoded.clear();
        return false;
    }
    virtual bool writeEncodedTile(int x, int y, const std::vector<unsigned char>& encoded) {
        (void)x;
        (void)y;
        (void)encoded;
        return false;
    }
};

// Format code from the file name's suffix (ASCII case ignored); 0 when none matches.
int imageFormatFromPath(const std::string& path);
// Format code from the first 16 bytes, which it consumes (fewer when the stream is shorter); 0 when
// unrecognised or shorter than 2 bytes. The caller seeks back.
int imageFormatFromStream(std::istream& stream);

// A new reader or writer owned by the caller, or null when the format has no codec built in.
ImageReader* createImageReader(int format);
ImageWriter* createImageWriter(int format);
