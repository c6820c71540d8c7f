// JPEG reader (also the frames of multi-picture MPO files) and writer over libjpeg-turbo, with the
// Exif, XMP and MPF metadata of the file's APP1 and APP2 segments.
#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "foundation/imageio/image_format.h"

// Reader options: key 3 (grey output when not 0) and key 4 (8: one eighth of the size, fast).
// Properties of a frame: channel roles, Exif tags, MPF tags and, under key 30, the XMP packet as
// text: the segment's payload after its signature, so that it moves between formats unchanged,
// joined with its extended XMP segments when the packet names them and they are complete.
// A file that ends before its end-of-image marker fails the read rather than deliver rows the
// library would make up; the rows before stay valid. The library prints nothing: its first
// warning or error ("Premature end of JPEG file", "Corrupt JPEG data: ...") is kept in damage.
class ImageReaderJPEG : public ImageReader {
public:
    // One image of a multi-picture file, from its MP entry.
    struct Frame {
        uint32_t attribute;
        uint32_t size;
        uint32_t offset;  // from the MP header's byte-order mark; 0 for the first image
    };

    ImageReaderJPEG();
    ~ImageReaderJPEG() override;

    // Records the stream's position as the start of frame 0 and selects frame 0.
    bool open(std::istream& stream, const ImageProperties& options) override;
    // Decodes and drops the rows not read yet; the stream stays where the frame's data ended.
    bool close() override;
    void abandon() override;
    int currentFrame() override;
    // Frame 0, or a frame of the MP index that frame 0 carries.
    bool selectFrame(int n) override;
    // Rows strictly in order; a decoding failure closes the reader.
    bool readRow(int row, void* buffer) override;
    bool readTile(int x, int y, void* buffer) override;
    virtual std::string formatName() const { return "jpeg"; }

    const std::vector<Frame>& frames() const { return frames_; }

private:
    struct Decoder;

    bool startFrame(int n);
    bool finishFrame();
    void reset();
    // Keeps the library's first message as damage.
    void noteDamage();

    std::unique_ptr<Decoder> decoder_;
    std::istream* stream_ = nullptr;
    ImageProperties options_;
    std::streampos start_ = std::streampos(-1);
    int selected_ = -1;
    int rowsRead_ = 0;
    std::vector<Frame> frames_;
};

// Writes 8-bit grey or RGB (the request's red, green and blue roles) at the quality of key 2
// (default 90), and the XMP packet of key 30 (text, or bytes as the TIFF reader keeps it) as one
// APP1 segment after the header, behind the XMP signature. A packet too large for one segment goes
// out as extended XMP (as XMP defines it for JPEG files): a main packet naming the MD5 GUID of the
// whole packet, and the packet in portions with their offsets.
class ImageWriterJPEG : public ImageWriter {
public:
    ImageWriterJPEG();
    // Finishes the file, rows not written being black.
    ~ImageWriterJPEG() override;

    bool open(std::ostream& stream, const ImageInfo& requested) override;
    bool close() override;
    bool writeRow(int row, const void* data) override;

private:
    struct Encoder;

    void abandon();

    std::unique_ptr<Encoder> encoder_;
    std::ostream* stream_ = nullptr;
    int rowsWritten_ = 0;
};
