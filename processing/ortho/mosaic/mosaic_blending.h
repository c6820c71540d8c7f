#pragma once

// Blending the photos of a tile's cameras into one orthomosaic tile: the tile's surface elevation,
// then every camera prepared (visible faces, photo, mask, depth and weight maps, coarse copy in
// mosaic mode) and folded into the accumulator, then sums turned into colours with the coverage
// as alpha.
//
// Reproducible: cameras are prepared in parallel in batches, but folded into the accumulator in
// list order (each camera's faces drawn in parallel row bands), so the tile is bit-identical at
// any thread count.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "camera/channel_correction.h"
#include "foundation/image.h"
#include "processing/ortho/mosaic/blend_rasterizer.h"

class Camera;
class CameraBase;
class ProgressCallback;
class UVMesh;

// The parameters of one blend call.
struct BlendRequest {
    int32_t blendingMode = MosaicBlending;
    int32_t fillHoles = 1;
    ChannelLayout channelLayout = ChannelLayout::fromPreset(ChannelLayout::RGB);
    int32_t mosaicReduction = 3;        // halvings of the coarse band in mosaic mode
    double upDirection[3] = {0, 0, 0};  // the output's up axis in model coordinates
    std::map<std::shared_ptr<const CameraBase>, std::vector<ChannelCorrection>> colorCorrections;
    // Faces with model positions and mapped (output) coordinates relative to the mosaic origin.
    std::shared_ptr<UVMesh> mesh;
};

// A width x height tile spanning first (where column 0 and row 0 begin) to second, in the mesh's
// mapped coordinates, with the request's channel layout. The cameras' photos of frame frameIndex
// are used; a camera that cannot contribute (no visible face, no photo, a photo whose size differs
// from its calibration, more than 1024 bands) is skipped. A photo that does not load is named, in
// camera order, on a line of its own ("Warning: can't load photo: <path> (<reason>)"). Then one
// line: "blending N images... ", one "*" per contributing and "?" per skipped camera, " done in S
// sec", printed whole once every camera is done. contributed, when given, gets the number of
// contributing cameras. A cancel (aborted from the progress callback) or a camera's error stops
// further cameras and is thrown again afterwards, without the marks line. Pixels no camera covers
// are 0 in every channel, alpha included.
template <class T>
std::unique_ptr<image<T>> blendMosaic(const BlendRequest& request,
                                      const std::vector<std::shared_ptr<Camera>>& cameras, size_t frameIndex,
                                      uint64_t width, uint64_t height, const double first[2],
                                      const double second[2], ProgressCallback* progress,
                                      size_t* contributed = nullptr);

extern template std::unique_ptr<image<unsigned char>> blendMosaic<unsigned char>(
    const BlendRequest&, const std::vector<std::shared_ptr<Camera>>&, size_t, uint64_t, uint64_t,
    const double[2], const double[2], ProgressCallback*, size_t*);
extern template std::unique_ptr<image<unsigned short>> blendMosaic<unsigned short>(
    const BlendRequest&, const std::vector<std::shared_ptr<Camera>>&, size_t, uint64_t, uint64_t,
    const double[2], const double[2], ProgressCallback*, size_t*);
extern template std::unique_ptr<image<float>> blendMosaic<float>(const BlendRequest&,
                                                                 const std::vector<std::shared_ptr<Camera>>&,
                                                                 size_t, uint64_t, uint64_t, const double[2],
                                                                 const double[2], ProgressCallback*, size_t*);

// The tile's surface: the highest mapped z of the mesh over every pixel (x = width·(X − X0)/(X1 −
// X0) − 0.5, rows likewise), −3.4028235e38 where no face lies. Faces are drawn in parallel.
std::unique_ptr<image<float>> renderTileElevation(const UVMesh& mesh, uint64_t width, uint64_t height,
                                                  const double first[2], const double second[2]);

// Fills the camera's depth map (nearest surface, 3.4028235e38 where none) and weight map (−1
// where none) from its visible faces: each corner weighs the border fall-off of its image position
// times the focal length over the depth, times the foreshortening of the face seen along the
// camera ray against the output's up direction. Then the border rows and columns and the masked
// pixels get weight −1. The camera's transform, calibration and face list must be set. Depth and
// weight images the camera already holds at its size are reused.
void renderCameraBuffers(BlendCamera& camera, const UVMesh& mesh, const double upDirection[3]);

// The faces of the mesh whose three corners lie in front of the camera (any corner for panoramic
// cameras) and whose projected box meets the image [0, width] x [0, height].
std::vector<uint32_t> selectVisibleFaces(const UVMesh& mesh, const matrix4d& transform,
                                         const Calibration& calibration);

// The output colour of every pixel of the accumulator (nb bands in the given mode) into out:
// colour k = sum_k / total weight (plus the detail in mosaic mode), and the coverage (1 where the
// weight is not 0) in channel nb when out has more channels. Rows run in parallel.
void normalizeMosaic(const image<float>& accumulator, int mode, int bands, image<float>& out);
