// Equirectangular panoramas blended from the aligned photos of a camera station: every panorama
// pixel is a direction from the station, and the photos that see it are combined in one of four
// modes (0 average, 1 minimum, 2 maximum, 3 mosaic: coarse colours averaged, fine detail from the
// photo that sees the pixel best).
//
// Cameras are blended one after the other in list order, each camera's projection running in
// parallel over bands of panorama rows that the threads own alone: every pixel therefore meets
// the cameras in the same order at any thread count, and the result is the same bytes.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "camera/calibration.h"
#include "camera/channel_correction.h"
#include "foundation/image.h"
#include "numerics/matrix.h"

class Camera;
class ProgressCallback;

namespace panorama {

// One camera prepared for blending.
struct PanoramaSource {
    std::shared_ptr<::image<unsigned char>> mask;  // one channel, or none
    std::shared_ptr<::image<float>> image;         // colours in 0 .. 1
    std::shared_ptr<::image<float>> reduced;       // mosaic mode: the coarse band
    std::shared_ptr<::image<float>> weights;       // one channel; -1 marks unusable pixels
    matrix4d pose;                                 // camera to chunk
    Calibration calibration;
};

// The panorama calibration of W x H pixels: spherical, fx = W / 2π, fy = H / π, centre (W/2, H/2).
Calibration panoramaCalibration(uint64_t width, uint64_t height);

// The panorama height for a mean focal length of f pixels: trunc(π f); the width is twice it.
uint64_t panoramaHeight(double focal);

// The image halved with the taps 1 4 6 4 1 in each direction (taps outside left out and the
// weights renormalised): ((w + 3) / 2) x ((h + 3) / 2) pixels, pixel (i, j) centred on (2i, 2j).
// Null when the buffer cannot be allocated.
std::unique_ptr<image<float>> reduceImage(const image<float>& img);

class PanoramaBlender {
public:
    int32_t mode = 3;
    ChannelLayout layout = ChannelLayout::fromPreset(ChannelLayout::RGB);  // alpha the last channel
    int32_t reduction = 3;
    matrix3d rotation = identity();  // panorama directions to chunk directions
    // Colour corrections of cameras, applied to a camera's full-resolution photo before it is
    // blended (thumbnails are blended as they are). Keyed by the per-frame camera.
    std::map<std::shared_ptr<const Camera>, std::vector<ChannelCorrection>> corrections;

    // Channels of the accumulator for the mode and n colour channels.
    int accumulatorChannels() const;
    // Prepares one camera (photo or thumbnail, mask, pose, calibration) and blends it into the
    // accumulator; false when the camera cannot be used.
    bool addCamera(const Camera& camera, const ChannelLayout& sourceLayout, image<float>& accumulator,
                   bool useThumbnails) const;
    // The weight map, the border ring and mask marked -1, the coarse band; then the projection.
    // False when the coarse band cannot be made (the camera is skipped).
    bool blendSource(const Camera& camera, image<float>& accumulator, PanoramaSource& source) const;
    bool buildWeightMap(PanoramaSource& source) const;
    bool projectSource(const Camera& camera, image<float>& accumulator, const PanoramaSource& source) const;

    // The per-pixel operations at panorama pixel (x, y) for the photo position (u, v) in 0 .. 1.
    void accumulateAverage(const PanoramaSource& s, image<float>& acc, uint64_t x, uint64_t y, double u,
                           double v) const;
    void accumulateMin(const PanoramaSource& s, image<float>& acc, uint64_t x, uint64_t y, double u,
                       double v) const;
    void accumulateMax(const PanoramaSource& s, image<float>& acc, uint64_t x, uint64_t y, double u,
                       double v) const;
    void accumulateMosaic(const PanoramaSource& s, image<float>& acc, uint64_t x, uint64_t y, double u,
                          double v) const;

private:
    static matrix3d identity() {
        matrix3d I;
        I(0, 0) = I(1, 1) = I(2, 2) = 1;
        return I;
    }
    void keepExtreme(const PanoramaSource& s, image<float>& acc, uint64_t x, uint64_t y, double u, double v,
                     bool smaller) const;
};

// The panorama of the cameras, W x H in the blender's layout with alpha 0 where no photo reached.
// Prints "blending <n> images... ", "*" or "?" per camera and " done in <s> sec". Errors in the
// blending (a cancel, out of memory) propagate. Null when the final conversion fails.
std::unique_ptr<image<unsigned char>> blendPanorama(const PanoramaBlender& blender,
                                                    const std::vector<std::shared_ptr<Camera>>& cameras,
                                                    uint64_t width, uint64_t height,
                                                    ProgressCallback* progress, bool useThumbnails);

}  // namespace panorama
