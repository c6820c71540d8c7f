#pragma once

// Reduced photos for stereo matching, by camera key. 8-bit photos stay 8-bit and are widened to
// float only for a pair whose other photo is float; photos of any other sample type are held as
// float. The cache has no lock: the driver serialises its writes, and during reconstruction a
// shared cache is only read.

#include <cstdint>
#include <map>
#include <memory>

#include "foundation/image.h"

class Camera;
class ProgressCallback;

// One loaded photo: exactly one of the two forms is set after a successful load.
struct LoadedStereoImage {
    std::shared_ptr<image<unsigned char>> image8;
    std::shared_ptr<image<float>> imageFloat;
};

// Reads the camera's photo at full size (8-bit when the file's samples are 8-bit, float
// otherwise, RGB), checks it against the sensor resolution and reduces it by box averaging with
// factor (0: none). Prints "can't load image: <path>" for an unreadable photo or a size mismatch;
// false without a message when there is no camera or photo, or the factor exceeds the size.
// progress (may be null) hears how far the decode is (a large photo takes most of a second on
// one thread); what it throws leaves here, nothing kept.
bool loadStereoImage(const Camera* camera, int factor, LoadedStereoImage& out,
                     ProgressCallback* progress = nullptr);

class ImageCache {
public:
    // Sample kinds of a key.
    enum Kind { Absent = 0, Held8 = 2, HeldFloat = 7 };

    // Stores the parts the record holds, replacing earlier entries; false (cache unchanged) when it
    // holds neither.
    bool add(int32_t key, const LoadedStereoImage& loaded);
    std::shared_ptr<image<unsigned char>>& entry8(int32_t key) { return images8_[key]; }
    std::shared_ptr<image<float>>& entryFloat(int32_t key) { return imagesFloat_[key]; }
    // HeldFloat when the float form is held (asked first), else Held8, else Absent.
    int sampleKind(int32_t key) const;
    // The held form, or a new RGB conversion of the other one (not stored back); empty when absent.
    std::shared_ptr<image<unsigned char>> image8(int32_t key) const;
    std::shared_ptr<image<float>> imageFloat(int32_t key) const;
    // True when the key was in either map.
    bool remove(int32_t key);
    void clear();

private:
    std::map<int32_t, std::shared_ptr<image<unsigned char>>> images8_;
    std::map<int32_t, std::shared_ptr<image<float>>> imagesFloat_;
};
