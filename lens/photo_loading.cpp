// Photos from image files: frame lists and properties when photos are added, pixels only when
// asked for.
#include <algorithm>
#include <cmath>
#include <iostream>
#include <memory>
#include <string>

#include "document/image_operations/image_loading.h"
#include "document/image_operations/image_resampling.h"
#include "foundation/image_properties.h"
#include "foundation/imageio/channel_mapping.h"
#include "foundation/imageio/image_format.h"
#include "foundation/imageio/image_io.h"
#include "foundation/utf8.h"
#include "lens/lens_document.h"

namespace lens {

namespace {
// Inclusive limit in pixels for the longer side: 2048 is kept as it is, 2049 is reduced.
constexpr uint64_t kLargestThumbnailSide = 2048;
}  // namespace

// Path and layer are set before the file is opened, so they stay set when loading fails, while
// meta is left untouched. The stored path uses forward slashes; the file is opened by the path as
// given.
bool LensPhoto::load(const std::string& photoPath, int frameLayer) {
    path = photoPath;
    std::replace(path.begin(), path.end(), '\\', '/');
    layer = frameLayer;
    utf8::ifstream stream(photoPath.c_str(), std::ios::binary);
    ImageInfo info;
    if (!stream || !readImageInfo(stream, ImageFormat::None, frameLayer, info))
        return false;
    ImageProperties properties = info.properties;
    // The sizes are 64-bit but the properties hold 32-bit integers, so a larger one is capped at
    // 2147483647 instead of wrapping to a negative number.
    properties[kWidthKey] = TypedValue::fromInt(int32_t(std::min<uint64_t>(info.width, INT32_MAX)));
    properties[kHeightKey] = TypedValue::fromInt(int32_t(std::min<uint64_t>(info.height, INT32_MAX)));
    setMeta(properties);
    return true;
}

// Brings the focal plane resolutions to pixels per millimetre. Without a unit entry they stay as
// the file gave them.
void LensPhoto::setMeta(const ImageProperties& properties) {
    // Allows a photo's own meta to be passed in, to normalise it in place.
    if (&properties != &meta)
        meta = properties;
    const auto unit = meta.find(ImageKey::FocalPlaneResolutionUnit);
    if (unit == meta.end())
        return;
    const int code = unit->second.toInt();
    // In Exif, 2 means inches and 3 centimetres: 4000 per inch becomes 4000 / 25.4 = 157.48, and
    // 4000 per centimetre becomes 400. With other codes the numbers stay unchanged.
    const double divisor = code == 2 ? 25.4 : code == 3 ? 10.0 : 1.0;
    if (divisor != 1.0)
        for (int32_t key :
             {int32_t(ImageKey::FocalPlaneXResolution), int32_t(ImageKey::FocalPlaneYResolution)})
            meta[key] =
                TypedValue::fromFloat(float(imageProperty(meta, key, TypedValue()).toFloat() / divisor));
    // Marks the values as converted: a second call, or writeMeta when the project is saved, would
    // otherwise divide them again.
    meta[ImageKey::FocalPlaneResolutionUnit] = TypedValue::fromInt(1);
}

// Pixels held in memory win over the path, which for a synthetic photo need not name a file. The
// caller owns the result, null when the file cannot be read. The type is written ::image because
// this method's name hides it.
std::unique_ptr<::image<unsigned char>> LensPhoto::image(const ChannelLayout& layout) const {
    if (memoryImage)
        return std::unique_ptr<::image<unsigned char>>(
            convertImageChannels<unsigned char, unsigned char>(memoryImage.get(), layout));
    return loadImageFromPath(path, layout, layer);
}

// Gives one channel of luma, so that a colour photo yields the same grey levels whatever its file
// type. Grey files are read as they are, JPEGs give their stored luma, and other colour files are
// read as RGB and weighed here.
std::unique_ptr<::image<unsigned char>> LensPhoto::grey() const {
    const ChannelLayout intensity = ChannelLayout::fromPreset(ChannelLayout::Intensity);
    if (memoryImage)
        return image(intensity);
    ImageInfo info;
    int format = ImageFormat::None;
    {
        utf8::ifstream stream(path.c_str(), std::ios::binary);
        if (!stream)
            return nullptr;
        format = imageFormatFromStream(stream);
        // Detecting the format has consumed bytes and may have hit the end of a short file; a seek
        // does nothing on a failed stream, so the state is cleared before rewinding.
        stream.clear();
        stream.seekg(0);
        if (!readImageInfo(stream, ImageFormat::None, layer, info))
            return nullptr;
    }
    const ChannelLayout roles = channelLayoutFromProperties(info.properties, info.channels);
    // Three channels alone do not make a colour picture: one with an intensity channel and no red
    // counts as grey.
    const bool colour = info.channels >= 3 && (roles.red >= 0 || roles.intensity < 0);
    if (!colour)
        return image(intensity);
    if (format == ImageFormat::JPEG) {
        // The luma as the file stores it, which is that of the colours it was made from.
        ImageProperties options;
        setImageProperty(options, ImageKey::JpegGrey, 1);
        utf8::ifstream stream(path.c_str(), std::ios::binary);
        return std::unique_ptr<::image<unsigned char>>(
            stream ? loadImage<unsigned char>(stream, ImageFormat::JPEG, intensity, layer, options)
                   : nullptr);
    }
    const std::unique_ptr<::image<unsigned char>> rgb = image(ChannelLayout::fromPreset(ChannelLayout::RGB));
    if (!rgb)
        return nullptr;
    auto out = std::make_unique<::image<unsigned char>>(rgb->width, rgb->height, 1);
    out->properties = rgb->properties;
    // Must follow the copy of the properties, which can carry the RGB layout of the source.
    out->setChannelLayout(intensity);
    for (uint64_t y = 0; y < rgb->height; ++y) {
        const unsigned char* from = rgb->data + y * rgb->stride;
        unsigned char* to = out->data + y * out->stride;
        // The weights add up to 1, so the result fits a byte: pure red gives 0.299 * 255 = 76.2,
        // stored as 76, and white stays 255.
        for (uint64_t x = 0; x < rgb->width; ++x, from += 3)
            to[x] = (unsigned char)std::lround(0.299 * from[0] + 0.587 * from[1] + 0.114 * from[2]);
    }
    return out;
}

// Tries the reduced JPEG preview first, because decoding a whole photo is slow, and reads the full
// picture when there is none. Only the path is used, so a photo that exists in memory alone gets
// null.
std::unique_ptr<::image<unsigned char>> LensPhoto::thumbnail(const ChannelLayout& layout) const {
    std::unique_ptr<::image<unsigned char>> picture = loadJpegPreview(path, layout, layer);
    if (!picture)
        picture = loadImageFromPath(path, layout, layer);
    if (!picture)
        return nullptr;
    const uint64_t side = std::max(picture->width, picture->height);
    // Rounding the factor up keeps the longer side within the limit: 6000 gives (6000 + 2047) /
    // 2048 = 3 and so 2000 pixels, 2049 gives 2 and so 1024.
    if (side > kLargestThumbnailSide)
        picture =
            downsampleImage(picture.get(), int((side + kLargestThumbnailSide - 1) / kLargestThumbnailSide));
    return picture;
}

// Returns the number of files taken, not of photos: a file with two frames adds two photos but
// counts once. A refused file is skipped and the rest go on.
int LensDocument::addPhotos(const std::vector<std::string>& paths) {
    int count = 0;
    for (const std::string& file : paths) {
        std::vector<ImageInfo> frames;
        // Printed for the box that says some files failed to load.
        const auto refuse = [&file](const std::string& reason) {
            std::cout << "can't load photo " << file << ": " << reason << std::endl;
        };
        {
            utf8::ifstream stream(file.c_str(), std::ios::binary);
            if (!stream) {
                refuse("the file cannot be opened");
                continue;
            }
            if (!readImageFrameInfos(stream, ImageFormat::None, frames) || frames.empty()) {
                refuse("not an image of a format the program reads");
                continue;
            }
        }
        for (std::size_t frame = 0; frame < frames.size(); ++frame) {
            auto photo = std::make_shared<LensPhoto>();
            if (!photo->load(file, int(frame))) {
                refuse("frame " + std::to_string(frame) + " cannot be read");
                // Drops this frame only; the file's other frames are still tried and the file
                // still counts.
                continue;
            }
            const double focal = imageProperty(photo->meta, ImageKey::FocalLength, TypedValue()).toDouble();
            // Frames are grouped by focal length and frame index, so the two halves of a stereo
            // pair at 18 mm land in separate groups, "f 18" and "f 18 [1]".
            LensGroupPtr group = findGroup(focal, int(frame));
            if (!group)
                group = addGroup();
            group->photos.push_back(photo);
            // Sent after the photo is in its group, so listeners find it there.
            documentChanged();
        }
        ++count;
    }
    // Comes on top of the signals per photo and per new group: five photos in three new groups
    // make 5 + 3 + 1 = 9.
    documentChanged();
    return count;
}

}  // namespace lens
