// One image file of a camera: its path, frame, optional in-memory copy and metadata.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "camera/calibration.h"
#include "foundation/image.h"

struct FileInfo;
class ImageReader;
class MetaData;
class ProgressCallback;
class Thumbnail;

// Held through shared pointers by cameras, tasks and scripts. A photo keeps no
// decoded pixels: every image request reads the file (or the in-memory copy)
// again.
//
// One process-wide photo lock guards every photo's metadata pointer, path,
// layer and in-memory copy. The metadata operations hold it while they read or
// write through the pointer; image loading takes a snapshot of path, layer and
// copy under it and then reads without it, so a photo may be relocated
// (setPath) while loaders run. The map behind the pointer is not guarded against
// a thread that edits it after taking it with meta().
class Photo : public std::enable_shared_from_this<Photo> {
public:
    // Empty path, layer 0, no in-memory copy and a new empty MetaData.
    Photo();
    Photo(const Photo&) = delete;
    Photo& operator=(const Photo&) = delete;

    // UTF-8 path with '/' separators.
    std::string path() const;
    // Stores the path with every '\' turned into '/'.
    void setPath(const std::string& path);
    // Index of the photo's frame in a multi-frame file (multi-page TIFF, MPO,
    // sequence); 0 is the first.
    int32_t layer() const;
    void setLayer(int32_t layer);
    // Encoded copy of the image; when not empty the pixel loaders decode it
    // instead of reading the file.
    std::string data() const;
    void setData(std::string data);

    // The metadata map; empty only after setMeta with an empty pointer.
    std::shared_ptr<MetaData> meta() const;
    void setMeta(std::shared_ptr<MetaData> meta);

    // Metadata access under the photo lock; without a map the getters give 0 and
    // the setters create one.
    int32_t orientation() const;
    void setOrientation(int32_t orientation);
    void setImageSize(int32_t width, int32_t height);
    uint64_t imageWidth() const;
    uint64_t imageHeight() const;
    double focalLength() const;
    std::pair<double, double> pixelSize() const;
    bool hasFocalInfo() const;
    // MetaData::initialCalibration; without a map an all-zero Frame calibration.
    Calibration initialCalibration() const;

    // Metadata setup of new photos, before other threads can reach them.
    void setExifTags(const ImageProperties& properties);
    void loadFileInfoMeta(const FileInfo& info);
    // Sets the absolute path and the layer, then adds the file's size, Exif and
    // system keys. A description with channels and file facts with a size are
    // used as given; otherwise they are read from the file. False, leaving the
    // metadata untouched, when either cannot be had.
    bool loadMeta(const std::string& path, int32_t layer, const ImageInfo& info, const FileInfo& fileInfo);
    // Same path, layer and copy, and a clone of the metadata.
    std::shared_ptr<Photo> clone() const;

    // The file name, followed by " [n]" (n = layer + 1) for layers above 0.
    std::string displayName() const;
    // Description and property map of the file's frame (read from the file even
    // when there is an in-memory copy); empty when the file cannot be read.
    ImageInfo imageInfo() const;
    ImageProperties imageProperties() const;
    // A new image in the requested layout (count 0 keeps the file's channels),
    // owned by the caller, or null. Files with float samples are brought to
    // 8 bits through the gamma curve scaled by their mean. A decoder that
    // meets damaged data prints "<path>: damaged image (<its words>)". With
    // rowsRead, a frame whose rows stop part-way gives the rows delivered
    // before (those below zero) and their count (the height when whole);
    // without it, such a frame gives null. progress (when given) hears how far
    // the rows or tiles are, so that a cancel it throws stops a large photo's
    // decode part way (the image freed, nothing printed).
    ::image<unsigned char>* image(const ChannelLayout& layout, uint64_t* rowsRead = nullptr,
                                  ProgressCallback* progress = nullptr) const;
    ::image<float>* imageFloat(const ChannelLayout& layout, uint64_t* rowsRead = nullptr,
                               ProgressCallback* progress = nullptr) const;
    // Replaces the in-memory copy by the PNG encoding of img; null clears it, an
    // image that cannot be encoded leaves the copy as it was.
    void setImageData(const ::image<unsigned char>* img);
    // A thumbnail fitting maxWidth x maxHeight (never enlarged); JPEG files are
    // decoded at one eighth of their size first. Empty for a bound of 0 or an
    // unreadable file.
    std::shared_ptr<Thumbnail> createThumbnail(uint64_t maxWidth, uint64_t maxHeight) const;

private:
    struct Source {
        std::string path;
        int32_t layer;
        std::shared_ptr<const std::string> data;
    };
    Source source() const;
    template <class T>
    ::image<T>* readPixels(const std::function<::image<T>*(ImageReader&)>& read) const;
    std::shared_ptr<MetaData> ensureMeta();

    std::string path_;
    int32_t layer_ = 0;
    std::shared_ptr<const std::string> data_;
    std::shared_ptr<MetaData> meta_;
};
