// Norpix sequence files: a 1024-byte header, then frames of one size, each an uncompressed 8-bit
// monochrome or Bayer image followed by its time stamp. Each frame is one image of the reader.
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include "foundation/imageio/image_format.h"

class ImageReaderSEQ : public ImageReader {
public:
    ImageReaderSEQ() = default;
    ~ImageReaderSEQ() override = default;

    // Reads and checks the header; leaves no frame selected. Also refuses zero sizes, an image
    // size below width x height, whose rows would lie beyond the frame's data, and a frame stride
    // below the image size in a file of several frames. When the stream can tell its length, the
    // frames offered are those that start within it.
    bool open(std::istream& stream, const ImageProperties& options) override;
    bool close() override;
    // -1 until a frame is selected.
    int currentFrame() override { return frame_; }
    // Reads frame n's time stamp into the DateTime property ("YYYY:MM:DD hh:mm:ss", UTC); an
    // unreadable stamp reads as 0 seconds. False, keeping the earlier selection, for n outside the
    // frame count or a stream that cannot be positioned at the frame.
    bool selectFrame(int n) override;
    // Width bytes (monochrome) or width x 3 bytes of RGB (Bayer) of the selected frame, in any
    // row order; the frame's data is read once. False when the frame cannot be read in full.
    bool readRow(int row, void* buffer) override;
    bool readTile(int x, int y, void* buffer) override;
    virtual std::string formatName() const { return "seq"; }

private:
    bool seekTo(uint64_t offset);
    uint64_t frameStart(int n) const;
    bool loadFrame();

    std::istream* stream_ = nullptr;
    std::streamoff base_ = 0;  // stream position of the header's first byte
    unsigned char header_[1024] = {};
    uint32_t imageSize_ = 0;
    uint32_t imageFormat_ = 0;
    uint32_t frameCount_ = 0;
    uint32_t frameStride_ = 0;
    int frame_ = -1;
    std::vector<unsigned char> frameBuffer_;
    bool frameLoaded_ = false;
};
