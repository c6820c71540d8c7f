// Windows bitmaps: the reader takes uncompressed 4-, 8-, 24- and 32-bit files; the writer produces
// 8-bit grey files with a grey palette and 32-bit colour files. Both hold the whole picture.
//
// Reading follows the file's own description: pixel rows start at the file header's data offset
// for every depth (also inside the palette, which then keeps the entries the file holds), core
// (12-byte) headers have 3-byte palette entries, 32-bit pixels may come with bit fields naming the
// bytes blue, green, red, and the fourth byte of a 32-bit pixel is alpha only where a later (108- or
// 124-byte) header says so through its alpha mask 0xFF000000; otherwise the pixels are opaque.
// The writer puts 32-bit colour behind such a 108-byte header, so that its alpha reads back.
#pragma once

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "foundation/imageio/image_format.h"

class ImageReaderBMP : public ImageReader {
public:
    ~ImageReaderBMP() override = default;

    // Reads both headers. Refuses other depths, compression (but byte-aligned 32-bit bit fields),
    // zero or negative widths, a zero height, a colour count beyond the depth's palette, a data
    // offset inside the headers and, when the stream can tell its length, pixel data that would not
    // fit in it.
    bool open(std::istream& stream, const ImageProperties& options) override;
    bool close() override;
    // Decodes the whole picture on the first call. False for a row outside [0, height), a short
    // read and a palette index beyond the palette.
    bool readRow(int row, void* buffer) override;
    bool readTile(int x, int y, void* buffer) override;
    virtual std::string formatName() const { return "bmp"; }

private:
    struct FileHeader {
        uint16_t signature = 0;
        uint32_t fileSize = 0;
        uint16_t reserved1 = 0;
        uint16_t reserved2 = 0;
        uint32_t pixelOffset = 0;
    };
    struct InfoHeader {
        uint32_t size = 0;
        int32_t width = 0;
        int32_t height = 0;
        uint16_t planes = 0;
        uint16_t bitsPerPixel = 0;
        uint32_t compression = 0;
        uint32_t imageSize = 0;
        int32_t xResolution = 0;
        int32_t yResolution = 0;
        uint32_t coloursUsed = 0;
        uint32_t coloursImportant = 0;
        uint32_t redMask = 0;  // with bit fields, or in later headers
        uint32_t greenMask = 0;
        uint32_t blueMask = 0;
        uint32_t alphaMask = 0;  // later headers only
    };
    enum class Decoding { Pending, Done, Failed };

    bool decode();
    bool readBytes(void* buffer, uint64_t count);
    // Moves to an offset from the image's first byte; forward only on streams that cannot seek.
    bool seekTo(uint64_t offset);
    uint64_t paletteStart() const;
    uint64_t paletteEntryBytes() const;
    bool decodePaletteRows(const std::vector<unsigned char>& palette, uint32_t entries);
    bool decodeDirectRows();
    uint64_t fileRowBytes() const;
    uint64_t pixelRowBytes() const;

    std::istream* stream_ = nullptr;
    std::streampos start_ = std::streampos(-1);
    uint64_t position_ = 0;
    FileHeader file_;
    InfoHeader header_;
    // height x width x channels bytes, rows in file order, samples red, green, blue (alpha).
    std::vector<unsigned char> decoded_;
    Decoding decoding_ = Decoding::Pending;
    // Rows already read with the palette they overlap, served before the stream.
    std::vector<unsigned char> replay_;
    size_t replayAt_ = 0;
};

class ImageWriterBMP : public ImageWriter {
public:
    ~ImageWriterBMP() override;

    // 32-bit BGRA behind a 108-byte header with an alpha mask when the request has red, green and
    // blue, else 8-bit grey behind a 40-byte header. Writes the headers at once; false for a size of zero or
    // one the 32-bit header fields cannot hold.
    bool open(std::ostream& stream, const ImageInfo& requested) override;
    // Writes the collected body; false when the stream failed.
    bool close() override;
    // Any order; false for a row outside [0, height).
    bool writeRow(int row, const void* data) override;

private:
    uint64_t paddedRowBytes() const;

    std::ostream* stream_ = nullptr;
    // The file body, bottom row first, each row padded to a multiple of 4 bytes.
    std::vector<unsigned char> body_;
};
