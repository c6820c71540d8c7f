#pragma once

// Keypoint detection of one camera's photo into the stored keypoints that photo matching reads,
// with the first-octave factor it detects at and the keypoint colours it samples.

#include <cstdint>
#include <memory>

#include "foundation/image.h"
#include "processing/features/keypoint_detection.h"
#include "processing/features/keypoints.h"

class Camera;

// Detects, filters, limits and describes the keypoints of one camera's photo. all receives every
// kept keypoint with the photo's colour there (from a 4 x reduced copy), subset a selection of at
// most 2048 keypoints (colour 0); both grouped by class, positions in photo pixels with pixel
// centres at +0.5. Photos under 5,000,000 pixels are detected with the first-octave factor
// downscale / 2 (0 doubles the first octave). Photos of spherical sensors (type 4) are detected on
// three reprojected views: a cylindrical band within 45 degrees of the equator and two caps
// around the poles (+y and -y), each keypoint mapped back into the photo.
//
// False, with all and subset untouched, when the camera is null or has no photo, or when the
// photo's pixels cannot be read or converted; an unreadable image header also prints "Can't load
// image: <path>". A damaged photo is named as Photo::image names it ("<path>: damaged image
// (...)"), and an ordinary one whose rows stop part-way keeps the keypoints of the rows its decoder
// delivered. With filterMask, keypoints outside the camera's mask are dropped; a mask that
// cannot be decoded leaves the keypoints unfiltered and prints a warning. Throws std::bad_alloc
// when detection, description or selection runs out of memory.
//
// With buffers, the detector and its scale pyramid are taken from there when the last detection
// through them had the same detector type, threshold and first-octave factor, and left there
// for the next: a run of photos of one size then writes into the pyramid of the first instead
// of faulting in a fresh one for each (hundreds of megabytes for a doubled first octave). The
// keypoints are the same either way.
class DetectionBuffers;
bool detectPhotoKeypoints(const DetectionSettings& settings, const std::shared_ptr<Camera>& camera,
                          Keypoints& all, Keypoints& subset, DetectionBuffers* buffers = nullptr);

// What the detection of one photo leaves to the next (see detectPhotoKeypoints). Holds the
// pyramid's memory until destroyed; for one detection at a time.
class DetectionBuffers {
public:
    DetectionBuffers();
    ~DetectionBuffers();
    DetectionBuffers(const DetectionBuffers&) = delete;
    DetectionBuffers& operator=(const DetectionBuffers&) = delete;

private:
    friend bool detectPhotoKeypoints(const DetectionSettings&, const std::shared_ptr<Camera>&, Keypoints&,
                                     Keypoints&, DetectionBuffers*);
    std::unique_ptr<KeypointDetector::FeatureDetector> detector_;
    std::int32_t type_ = 0;
    float threshold_ = 0.0f;
    int factor_ = 0;
};

// The first-octave factor for a detection image of width x height: downscale, halved (integer
// division) below 5,000,000 pixels, so that downscale 1 doubles the first octave of small photos.
int detectionFactor(int downscale, std::uint64_t width, std::uint64_t height);

// Writes into every record of keypoints the bilinear colour of the RGB image reduced (reduced by 4
// from the photo) at (x / 4, y / 4), the neighbourhood and the weights clamped to the image and the
// values to 0..255. Records keep their colour when the image has fewer than three channels.
void sampleKeypointColours(Keypoints& keypoints, const image<unsigned char>& reduced);
