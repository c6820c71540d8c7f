// Masks, thumbnails and depth maps: image files kept in memory as their encoded bytes, read from
// their file on first use and decoded to pixels only on request.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "camera/calibration.h"
#include "foundation/image.h"

class ProgressCallback;

// The three classes share one design. A new object is loaded and modified (it has never been
// written); the project reader clears both for objects whose bytes stay on disk until load().
// The owners read and write path, loaded and modified (and calibration) directly.
//
// load() is the only locking operation: under the pool mutex of the object's address, so that
// threads needing the same object read its file once. save() writes through a temporary file
// that replaces the target only on success.

class Mask : public std::enable_shared_from_this<Mask> {
public:
    std::string data;  // the complete encoded file (PNG)
    std::string path;  // UTF-8, '/' separators; empty until stored
    std::atomic<bool> loaded{true};
    bool modified = true;

    Mask() = default;
    Mask(const Mask&) = delete;
    Mask& operator=(const Mask&) = delete;

    // Reads the file at path into data unless loaded. A missing, unreadable or empty file prints
    // "can't load mask: <path>" and gives false, leaving the object unloaded; so does a read that
    // whole, when given, refuses after it. A failure of the read keeps its line, with the reason,
    // in refusal when given.
    bool load(const std::function<bool()>& whole = nullptr, std::string* refusal = nullptr);
    // Writes data to path, creating the path's last folder level; clears modified on success
    // (within a save's FileTransaction, when it commits).
    bool save();
    // A loaded, modified copy of data without a path; of an unloaded one, an unloaded copy of the
    // path, not modified.
    std::shared_ptr<Mask> clone() const;
    // Replaces data by the PNG encoding of img; null empties data. Flags are not changed, and an
    // image that cannot be encoded leaves data as it was.
    void setImage(const image<unsigned char>* img);
    // A new one-channel intensity image, or null when data is empty or cannot be decoded.
    image<unsigned char>* decodeImage() const;
    // Format code of data (0 when empty or unrecognised).
    int format() const;
};

class Thumbnail : public std::enable_shared_from_this<Thumbnail> {
public:
    std::string data;  // the complete encoded file (PNG or TIFF)
    std::string path;
    std::atomic<bool> loaded{true};
    bool modified = true;

    Thumbnail() = default;
    Thumbnail(const Thumbnail&) = delete;
    Thumbnail& operator=(const Thumbnail&) = delete;

    // As Mask::load, with the message "can't load thumbnail: <path>".
    bool load(const std::function<bool()>& whole = nullptr, std::string* refusal = nullptr);
    bool save();
    // As Mask::clone.
    std::shared_ptr<Thumbnail> clone() const;
    // PNG when the image's channel roles suit PNG (grey, grey + alpha, RGB, RGBA), TIFF otherwise.
    void setImage(const image<unsigned char>* img);
    // Decoded in the caller's layout (count 0 keeps the file's channels), or null.
    image<unsigned char>* decodeImage(const ChannelLayout& layout) const;
    int format() const;
};

class DepthMap : public std::enable_shared_from_this<DepthMap> {
public:
    std::string data;         // the complete encoded file (OpenEXR with pxr24 compression)
    Calibration calibration;  // of the image the depths refer to
    std::string path;
    // Where the bytes were read from, for a refusal that names the map ("member depth0.exr of
    // /data/site.lkz"); when empty, path names it.
    std::string origin;
    std::atomic<bool> loaded{true};
    bool modified = true;

    DepthMap() = default;
    DepthMap(const DepthMap&) = delete;
    DepthMap& operator=(const DepthMap&) = delete;

    // As Mask::load, with the message "can't load depth map: <path>".
    bool load(const std::function<bool()>& whole = nullptr, std::string* refusal = nullptr);
    bool save();
    // Copies data and calibration; of an unloaded one, the path and calibration, unloaded.
    std::shared_ptr<DepthMap> clone() const;
    // Encodes as OpenEXR with "pxr24" compression (24-bit floats). progress (may be null) hears
    // how far the rows are, as a large map's compression takes most of a second on one thread;
    // what it throws leaves the bytes as they were.
    void setImage(const image<float>* img, ProgressCallback* progress = nullptr);
    // A new one-channel float image, or null.
    image<float>* decodeImage() const;
    // Why decodeImage gives null, naming the map by origin or path: "member depth0.exr of
    // /data/site.lkz: its bytes are in no image format", or the decoder's refusal or damage. Empty
    // when the bytes decode. Decodes them to learn it.
    std::string decodeFault() const;
    int format() const;
};

// A viewable 8-bit picture of a depth image (one float sample per pixel, `invalid` meaning no
// depth), showing inverse depth between the extremes of the other samples (depths below 2^-23 taken
// as 2^-23): grey for a layout of one channel, a blue (far) to red (near) ramp for three, with the
// RGB roles set. Pixels without depth are 0. Null for a null image or any other channel count.
image<unsigned char>* depthMapToImage(const image<float>* depth, const ChannelLayout& layout,
                                      float invalid = 0.0f);
