// PNG reader and writer over libpng. Every colour type is read as 8- or 16-bit grey, grey with
// alpha, RGB or RGBA; 16-bit samples travel in the machine's little-endian order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <memory>
#include <ostream>
#include <string>

#include "foundation/imageio/image_format.h"

// libpng's structures, declared here so that users of this header need not see png.h.
struct png_struct_def;
struct png_info_def;

class ImageReaderPNG : public ImageReader {
public:
    ImageReaderPNG() = default;
    ~ImageReaderPNG() override;

    // Refuses files whose declared pixels could not fit in what is left of a stream that can tell
    // its length, so that a damaged header never leads to a huge allocation; the damage then says
    // so with the size ("the header states 100000 x 100000 pixels, more than the file holds").
    bool open(std::istream& stream, const ImageProperties& options) override;
    bool close() override;
    int currentFrame() override { return frame_; }
    // Decodes the rows as far as the one asked for (an interlaced image whole at the first call), so
    // that a large image is decoded as its rows are read; rows may be asked for in any order. When
    // the data of a file that is not interlaced is damaged, the rows before the damage are still
    // given and the library's error is the damage ("Premature end of PNG file" for a cut file).
    bool readRow(int row, void* buffer) override;
    bool readTile(int x, int y, void* buffer) override;
    virtual std::string formatName() const { return "png"; }

    static constexpr size_t kSaidBytes = 256;

private:
    void destroy();

    std::istream* stream_ = nullptr;
    png_struct_def* png_ = nullptr;
    png_info_def* pngInfo_ = nullptr;
    char said_[kSaidBytes] = {};  // the library's first error, written from its callback
    size_t decodedRows_ = 0;      // rows of decoded_ that hold decoded pixels
    int32_t bitDepth_ = 0;
    int32_t colorType_ = 0;
    int32_t frame_ = -1;
    std::unique_ptr<unsigned char[]> decoded_;  // the whole image, after the first row request
};

class ImageWriterPNG : public ImageWriter {
public:
    ImageWriterPNG() = default;
    ~ImageWriterPNG() override;

    // Grey or RGB, each with or without alpha, at 8 bits for 8-bit requests and 16 bits otherwise.
    bool open(std::ostream& stream, const ImageInfo& requested) override;
    // Writes the end of the file; false when that or the stream fails.
    bool close() override;
    // Rows are written in call order; false once the library or the stream has failed.
    bool writeRow(int row, const void* data) override;

private:
    void destroy();

    std::ostream* stream_ = nullptr;
    png_struct_def* png_ = nullptr;
    png_info_def* pngInfo_ = nullptr;
    int32_t bitDepth_ = 0;
    int32_t colorType_ = 0;
};
