// Reader of CR2 camera raw files: the sensor's active area developed to 8-bit RGB rows, with the
// file's TIFF, Exif and GPS tags as properties.
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include "foundation/imageio/image_format.h"
#include "foundation/raw/raw_development.h"

class ImageReaderCR2 : public ImageReader {
public:
    ~ImageReaderCR2() override = default;

    // Reads the structure only: header, directory 0 with its Exif (and maker note) and GPS
    // directories, and the raw directory. Offsets count from the stream's position at open. Refuses
    // active-area borders outside the sensor and slice layouts that do not fill the sensor width.
    bool open(std::istream& stream, const ImageProperties& options) override;
    bool close() override;
    // Rows of the active area in any order. The first call decodes and prepares the whole mosaic;
    // a strip that cannot be read, holds less than one bit per sensor sample, or whose lossless
    // JPEG frame holds fewer samples than the sensor makes it fail (and it is tried again next time).
    bool readRow(int row, void* buffer) override;
    bool readTile(int x, int y, void* buffer) override;
    virtual std::string formatName() const { return "cr2"; }

    // Structure as read by open, for callers that want to know the raw layout.
    uint32_t modelId() const { return modelId_; }
    int sensorWidth() const { return sensorWidth_; }
    int sensorHeight() const { return sensorHeight_; }
    // Red, first green, second green, blue; all 0 when the file gives none.
    const uint16_t* whiteBalance() const { return whiteBalance_; }
    // How many times the mosaic has been decoded since open.
    int decodeCount() const { return decodeCount_; }

private:
    struct Entry {
        uint16_t tag = 0;
        uint16_t type = 0;
        uint32_t count = 0;
        uint32_t value = 0;           // the value field read as a little-endian offset or number
        unsigned char field[4] = {};  // the value field's bytes as stored
    };

    bool inFile(uint64_t offset, uint64_t length) const;
    bool readAt(uint64_t offset, uint64_t length, void* out);
    bool readDirectory(uint64_t offset, std::vector<Entry>& entries);
    bool storeDirectoryTags(const std::vector<Entry>& entries, int table, ImageProperties& properties);
    bool readCr2Directory0(uint64_t offset, ImageProperties& properties);
    bool readCr2ExifDirectory(uint64_t offset, ImageProperties& properties);
    bool readCr2MakerNote(uint64_t offset);
    bool readCr2RawDirectory(uint64_t offset);
    bool decodeCr2Mosaic();
    void clearFields();

    std::istream* stream_ = nullptr;
    bool opened_ = false;
    uint64_t base_ = 0;      // stream position of the file's first byte
    uint64_t fileSize_ = 0;  // bytes from base_ to the end of the stream

    uint32_t modelId_ = 0;
    int sensorWidth_ = 0;
    int sensorHeight_ = 0;
    int left_ = 0;
    int top_ = 0;
    int right_ = 0;
    int bottom_ = 0;
    uint16_t whiteBalanceIndex_ = 0;
    uint16_t whiteBalance_[4] = {};
    uint16_t sliceCount_ = 0;
    uint16_t sliceWidth_ = 0;
    uint16_t lastSliceWidth_ = 0;
    uint32_t stripOffset_ = 0;
    uint32_t stripByteCount_ = 0;
    int outputWidth_ = 0;
    int outputHeight_ = 0;

    RawDevelopment development_;
    bool decoded_ = false;
    int decodeCount_ = 0;
};
