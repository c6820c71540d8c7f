// SGI image files with one byte per sample, verbatim or run-length encoded, one plane per
// channel. Rows come out in stored order (bottom row first in these files). There is no writer.
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include "foundation/imageio/image_format.h"

class ImageReaderSGI : public ImageReader {
public:
    ~ImageReaderSGI() override = default;

    // Reads the header and, for run-length files, the row tables. Refuses samples of other than
    // one byte, zero sizes and, when the stream can tell its length, rows that lie outside it.
    bool open(std::istream& stream, const ImageProperties& options) override;
    bool close() override;
    // Any order. False for a row outside [0, height), a short read and run-length data that
    // overruns the row or its stored length or ends without its terminator.
    bool readRow(int row, void* buffer) override;
    bool readTile(int x, int y, void* buffer) override;
    virtual std::string formatName() const { return "sgi"; }

private:
    struct Header {
        uint16_t magic = 0;
        uint8_t storage = 0;
        uint8_t bytesPerChannel = 0;
        uint16_t dimension = 0;
        uint16_t xSize = 0;
        uint16_t ySize = 0;
        uint16_t zSize = 0;
    };

    bool runLength() const { return header_.storage == 1; }
    bool readTables(uint64_t available, bool lengthKnown);
    bool readBytes(void* buffer, uint64_t count);
    // Moves to an offset from the image's first byte; forward only on streams that cannot seek.
    bool seekTo(uint64_t offset);
    // Bytes of an encoded row worth reading: a valid row of width samples never needs more.
    uint64_t encodedRowLimit() const;

    std::istream* stream_ = nullptr;
    std::streampos start_ = std::streampos(-1);
    uint64_t position_ = 0;
    Header header_;
    // Run-length files: entry c x height + r belongs to row r of channel c.
    std::vector<uint32_t> starts_;
    std::vector<uint32_t> lengths_;
    std::vector<unsigned char> scratch_;
    // One row of every channel plane, channel after channel.
    std::vector<unsigned char> planar_;
};
