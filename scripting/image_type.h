// The scripting module's raster image: 8-bit, 16-bit or float samples with any number of
// channels whose roles a channel string names ("RGB"), opened from and saved to files, built from
// raw bytes, and converted, resized, undistorted and warped into new images by the document's
// image operations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "foundation/image.h"
#include "scripting/python_api.h"

namespace scripting {

// At most one buffer is set; none is an empty image. Operations look at them in this order.
struct ImageRecord {
    std::shared_ptr<image<unsigned char>> bytes;
    std::shared_ptr<image<unsigned short>> words;
    std::shared_ptr<image<float>> floats;
};

// The Image type (borrowed; null when it cannot be built).
PyTypeObject* imageType();
// The record of an Image (or subclass) object, else null; never raises.
ImageRecord* asImage(PyObject* object);
// New Image objects sharing the buffer (null with the interpreter's error).
PyObject* newImageObject(const std::shared_ptr<image<unsigned char>>& buffer);
PyObject* newImageObject(const std::shared_ptr<image<unsigned short>>& buffer);
PyObject* newImageObject(const std::shared_ptr<image<float>>& buffer);

// Channel strings: one character per channel, R G B A I Z (either case) naming a role, any other
// character none; the last of a repeated letter wins. Printing writes the capitals at the role
// indices and blanks elsewhere.
ChannelLayout parseChannelString(const std::string& text);
// Why the image file at path gives no image for layer: "the file cannot be opened", "not an
// image", "no layer <n>" or "the image cannot be read"; for the line a False comes with.
std::string imageFileProblem(const std::string& path, int layer);
std::string channelString(const ChannelLayout& layout);

// The largest side and the most bytes of an image a script makes: a size is a number a script
// writes (directly, or as a calibration's), so it is bounded before anything is allocated.
constexpr int kLargestImageSide = 1 << 20;
constexpr uint64_t kLargestImageBytes = uint64_t(1) << 32;
// False with ValueError "image too large: <w> x <h> x <channels> samples of <bytes> bytes, at most
// <limit> bytes" beyond kLargestImageBytes.
bool imageSizeFits(uint64_t width, uint64_t height, int channels, std::size_t sampleBytes);

}  // namespace scripting
