// Binary portable anymaps: grey "P5" and RGB "P6" of 8 or 16 bits, and grey little-endian float "Pf".
//
// Rows of every variant are stored and read top row first. This holds for "Pf" too, which this
// writer has always stored top row first and whose files the reader must keep reading the right
// way up; a PFM written bottom row first, as other programs write them, reads upside down.
#pragma once

#include <istream>
#include <ostream>
#include <string>

#include "foundation/imageio/image_format.h"

class ImageReaderPNM : public ImageReader {
public:
    ~ImageReaderPNM() override = default;

    // A maxval above 255 gives 16-bit samples (stored most significant byte first, read in the
    // host's order). Refuses a maxval above 65535, big-endian PFM (positive scale), whose rows
    // would otherwise be read as garbage, and sizes that are not positive 32-bit numbers.
    bool open(std::istream& stream, const ImageProperties& options) override;
    bool close() override;
    // False for a row out of order and for a short read. Samples of a maxval below 255 (or, of
    // 16-bit files, below 65535) are scaled to the full range (rounded; values above maxval read as
    // its top).
    bool readRow(int row, void* buffer) override;
    bool readTile(int x, int y, void* buffer) override;
    virtual std::string formatName() const { return "pnm"; }

private:
    std::istream* stream_ = nullptr;
    int nextRow_ = 0;
    long maxval_ = 255;
};

class ImageWriterPNM : public ImageWriter {
public:
    ~ImageWriterPNM() override;

    // RGB when the request has red, green and blue, else grey (float for float requests).
    bool open(std::ostream& stream, const ImageInfo& requested) override;
    bool close() override;
    bool writeRow(int row, const void* data) override;

private:
    std::ostream* stream_ = nullptr;
    int nextRow_ = 0;
};
