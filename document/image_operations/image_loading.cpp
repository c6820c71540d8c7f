/*
 * Opens a file by its UTF-8 path and hands the stream to the image reader, with either the format
 * left open or JPEG forced together with a one-eighth scale.
 */
#include "document/image_operations/image_loading.h"

#include "foundation/image_properties.h"
#include "foundation/imageio/image_io.h"
#include "foundation/utf8.h"

namespace {

std::unique_ptr<image<unsigned char>> loadFrame(const std::string& path, int format,
                                                const ChannelLayout& layout, int frame,
                                                const ImageProperties& options) {
    // Binary mode matters on Windows, where text mode would alter line-ending bytes inside the
    // image data.
    utf8::ifstream stream(path.c_str(), std::ios::binary);
    if (!stream)
        return nullptr;
    return std::unique_ptr<image<unsigned char>>(
        loadImage<unsigned char>(stream, format, layout, frame, options));
}

}  // namespace

std::unique_ptr<image<unsigned char>> loadImageFromPath(const std::string& path, const ChannelLayout& layout,
                                                        int frame) {
    return loadFrame(path, ImageFormat::None, layout, frame, ImageProperties());
}

std::unique_ptr<image<unsigned char>> loadJpegPreview(const std::string& path, const ChannelLayout& layout,
                                                      int frame) {
    ImageProperties options;
    // A 203 x 101 photo comes back as 26 x 13.
    setImageProperty(options, ImageKey::JpegScale, 8);
    return loadFrame(path, ImageFormat::JPEG, layout, frame, options);
}
