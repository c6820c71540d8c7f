// The text-to-text property map of photos, chunks, frames and products.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "camera/calibration.h"
#include "foundation/image.h"

struct FileInfo;

// Keys ordered byte-wise; every value is text, numbers in classic-locale form.
// Photo keys live in the groups "File", "Exif", "MPF" and "System"; a group G is
// every key beginning with G + "/".
//
// Held through shared pointers and copied only by clone. No lock of its own: an
// owner that shares a map between threads guards it.
class MetaData {
public:
    MetaData() = default;
    MetaData(const MetaData&) = delete;
    MetaData& operator=(const MetaData&) = delete;

    std::string value(const std::string& key, const std::string& def) const;
    bool contains(const std::string& key) const;
    void setValue(const std::string& key, const std::string& value);
    void remove(const std::string& key);
    void clear();
    bool hasGroup(const std::string& group) const;
    void removeGroup(const std::string& group);
    uint64_t size() const;
    // The entry at index in key order; two empty texts at or past the end.
    std::pair<std::string, std::string> itemAt(uint64_t index) const;
    std::shared_ptr<MetaData> clone() const;

    // Typed getters: a missing key, an empty value or text without a leading
    // number read as 0; text after the number is ignored.
    uint64_t imageWidth() const;
    uint64_t imageHeight() const;
    void setImageWidth(int32_t width);
    void setImageHeight(int32_t height);
    double focalLength() const;
    // Pixel size (x, y) in millimetres from the focal-plane resolutions, else from
    // the 35 mm equivalent focal length and the image diagonal; (0, 0) without them.
    std::pair<double, double> pixelSize() const;
    // Whether a focal length can be derived: all of focal length and both
    // focal-plane resolutions present, or the 35 mm equivalent present.
    bool hasFocalInfo() const;
    // An initial frame calibration in pixels (type Frame, no distortion, centre at the image
    // middle). The focal length comes from the focal length and the focal-plane resolutions
    // (converted by "Exif/FocalPlaneResolutionUnit" when present: 2 inch, 3 cm), else from the
    // 35 mm equivalent (50 mm without one) scaled to the image diagonal. The two stereo models
    // "FinePix REAL 3D W1" and "FinePix REAL 3D W3" use empirical formulas that also shift the
    // principal point of the left (MPF/IndividualNum 1) and right (2) view by the convergence
    // angle; they have no fallback, so without focal-plane resolutions their focal length is 0.
    Calibration initialCalibration() const;

    // Adds the Exif, MPF and GPS keys present in an image property map.
    // Focal-plane resolutions are stored in pixels per millimetre.
    void setExifTags(const ImageProperties& properties);
    // Image size (when not 0) and the Exif keys of a file description.
    void setFromImageInfo(const ImageInfo& info);
    // "System/FileSize" and "System/FileModifyDate".
    void setFileInfo(const FileInfo& info);

private:
    std::map<std::string, std::string> values_;
};
