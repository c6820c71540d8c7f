// TIFF and GeoTIFF images through libtiff's standard-stream interface: every sample type the
// format holds, strips and tiles, pages as frames, and TIFF/Exif/GPS/GeoTIFF tags as properties.
#pragma once

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "foundation/imageio/image_format.h"

// libtiff's handle type, kept out of this header.
struct tiff;

class ImageReaderTIFF : public ImageReader {
public:
    ImageReaderTIFF() = default;
    ~ImageReaderTIFF() override;

    // Selects directory 0. Refuses directories whose samples it cannot decode or describe: unsupported
    // bit depths and formats, palettes over 8 bits or with more than one sample per pixel, packed
    // 1/2/4-bit samples in tiles or with more than one channel, old-style JPEG, JPEG data in CMYK or
    // another colour space without channel roles, signed samples with premultiplied alpha,
    // directories whose row or tile size disagrees with the library's, and, when the stream can
    // tell its length, samples that could not come from the file's bytes at its compression's best
    // ratio.
    bool open(std::istream& stream, const ImageProperties& options) override;
    bool close() override;
    int currentFrame() override;
    // Pages are frames, numbered from 0. A failed change leaves no frame selected (-1).
    bool selectFrame(int n) override;
    // Rows and tiles: 8-bit grey with white as zero comes inverted, palette indices as RGB (the
    // high byte of each 16-bit colour), premultiplied colour divided by its alpha. False, with the
    // buffer zeroed or partly written, when the library fails or reports data short of what the
    // directory describes; every later read of the directory then fails too.
    bool readRow(int row, void* buffer) override;
    bool readTile(int x, int y, void* buffer) override;
    virtual std::string formatName() const { return "tiff"; }

private:
    bool readDirectory();
    bool checkDecodedSizes();
    bool samplesFitFile();
    void applyJpegColorMode();
    void invertRow(unsigned char* data, uint64_t bytes) const;
    void expandPalette(const unsigned char* indices, uint64_t count, unsigned char* rgb) const;
    bool growScratch(uint64_t bytes);
    bool readPlaneStrips(int row);
    bool readScanlineToScratch(uint32_t y);
    bool readTileTo(tiff* tif, uint32_t x, uint32_t y, uint16_t plane, unsigned char* target);
    bool finishSamples(bool ok, unsigned char* data, uint64_t pixels);

    std::istream* stream_ = nullptr;
    // Bytes from the image's first byte to the end of the stream, when the stream can tell.
    bool fileBytesKnown_ = false;
    uint64_t fileBytes_ = 0;
    tiff* handle_ = nullptr;
    int32_t directory_ = -1;
    // False after a refused directory, so that no row is decoded against a description that was
    // never checked.
    bool directoryUsable_ = false;
    // Set by a read that failed or came up short; the strips after it cannot be trusted either.
    bool damaged_ = false;
    // YCbCr JPEG data, which the codec is asked to hand out as RGB.
    bool jpegColorMode_ = false;
    // The alpha channel when it is associated (premultiplied), else -1.
    int32_t associatedAlpha_ = -1;
    int32_t nextRow_ = 0;
    int32_t planarConfig_ = 1;
    int32_t bitsPerSample_ = 8;
    int32_t photometric_ = 1;
    int32_t compression_ = 1;
    std::vector<unsigned char> scratch_;
    // Rows [stripFirstRow_, stripEndRow_) of every plane, stripPlaneBytes_ apart in scratch_.
    int32_t stripFirstRow_ = -1;
    int32_t stripEndRow_ = -1;
    uint64_t stripPlaneBytes_ = 0;
    // Red, then green, then blue, each with 2^bitsPerSample entries.
    std::vector<uint16_t> palette_;
};

class ImageWriterTIFF : public ImageWriter {
public:
    ImageWriterTIFF() = default;
    ~ImageWriterTIFF() override;

    // Writes tiles when properties 26 and 27 (tile width and height) are both non-zero, strips of
    // 32 rows otherwise. LZW and orientation 1 unless the properties say otherwise.
    bool open(std::ostream& stream, const ImageInfo& requested) override;
    bool close() override;
    bool writeRow(int row, const void* data) override;
    bool writeTile(int x, int y, const void* data) override;
    // Tiled files whose codec keeps no state between tiles (not JPEG).
    bool encodesTilesApart() const override;
    bool encodeTile(const void* data, std::vector<unsigned char>& encoded) const override;
    bool writeEncodedTile(int x, int y, const std::vector<unsigned char>& encoded) override;

private:
    tiff* handle_ = nullptr;
    uint16_t bits_ = 0;
    uint16_t format_ = 0;
};
