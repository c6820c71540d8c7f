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

    // Selects directory 0. Refuses directories whose samples it cannot decode: unsupported bit
    // depths and formats, palettes over 8 bits or with more than one sample per pixel, packed
    // 1/2/4-bit samples in tiles or with more than one channel, and directories whose row or
    // tile size disagrees with the library's.
    bool open(std::istream& stream, const ImageProperties& options) override;
    bool close() override;
    int currentFrame() override;
    // Pages are frames, numbered from 0. A failed change leaves no frame selected (-1).
    bool selectFrame(int n) override;
    bool readRow(int row, void* buffer) override;
    bool readTile(int x, int y, void* buffer) override;
    virtual std::string formatName() const { return "tiff"; }

private:
    bool readDirectory();
    bool checkDecodedSizes();
    void applyJpegColorMode();
    void invertRow(unsigned char* data, uint64_t bytes) const;
    void expandPalette(const unsigned char* indices, uint64_t count, unsigned char* rgb) const;
    bool growScratch(uint64_t bytes);
    bool readPlaneStrips(int row);

    std::istream* stream_ = nullptr;
    tiff* handle_ = nullptr;
    int32_t directory_ = -1;
    // False after a refused directory, so that no row is decoded against a description that was
    // never checked.
    bool directoryUsable_ = false;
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

private:
    tiff* handle_ = nullptr;
};
