#pragma once

// Renders orthomosaic and elevation tiles of ground rectangles from one frame's mesh and its
// aligned cameras. An export run owns one builder: it prepares it once (the mesh is copied,
// carried into output coordinates relative to a model-centre origin, tessellated and partitioned),
// then asks it tile after tile for coverage masks, orthomosaic images or elevation rasters.
//
// Ground rectangles pass as two corners in output coordinates: the first is where row 0 and
// column 0 of the raster begin (the tile's upper-left corner), the second the opposite corner.
// One builder serves one thread; the work inside runs in parallel.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "camera/channel_correction.h"
#include "crs/coordinate_system.h"
#include "foundation/image.h"
#include "numerics/matrix.h"
#include "processing/ortho/mosaic/mesh_partition.h"
#include "processing/ortho/mosaic/mosaic_blending.h"

class Chunk;
class MeshModel;
class CameraBase;
class ProgressCallback;

class MosaicBuilder {
public:
    Chunk* chunk = nullptr;
    uint64_t frameIndex = 0;
    double origin[3] = {0, 0, 0};  // output coordinates of the model centre
    uint8_t fillHoles = 0;
    // Elevation cells must be seen by at least this many cameras; 0 switches the crop off.
    uint32_t minCameraCount = 0;
    uint64_t maxBlockSize = 8192;  // largest side of one blend call, in pixels
    float nodata = -32767.0f;
    int32_t blendingMode = MosaicBlending;
    int32_t mosaicReduction = 3;
    // Model to output coordinates (homogeneous); geocentric output in projected mode.
    matrix4d modelMatrix;
    CoordinateSystem crs;
    // Model axes to the output's east, north, up (scale removed); row 2 is up in model coordinates.
    matrix3d rotation;
    uint8_t projected = 0;
    std::map<std::shared_ptr<const CameraBase>, std::vector<ChannelCorrection>> colorCorrections;
    // Cameras no orthomosaic tile uses (their photos cannot be read).
    std::set<const CameraBase*> skippedCameras;
    // Added up over the orthomosaic blocks rendered: the cameras that contributed to each.
    mutable uint64_t contributedCameras = 0;
    ChannelLayout channelLayout = ChannelLayout::fromPreset(ChannelLayout::RGBA);
    // The frame's mesh in output coordinates relative to origin, cut into cells.
    std::unique_ptr<MeshPartition> mesh = std::make_unique<MeshPartition>();

    MosaicBuilder() = default;
    MosaicBuilder(const MosaicBuilder&) = delete;
    MosaicBuilder& operator=(const MosaicBuilder&) = delete;

    // Stores the layout with alpha as the last channel: a valid alpha elsewhere leaves its place
    // (the roles above it move down one) and is appended; a missing alpha is appended.
    void setChannelLayout(const ChannelLayout& layout);

    // Copies the frame's mesh and carries it through P × chunk transform (a planar projection of
    // world coordinates). Without frame or model the mesh stays empty.
    void prepareLocal(const matrix4d& P);
    // Copies the mesh and carries it into the target system. False without frame or model, and
    // when the chunk's datum cannot be carried into the target's ("Unsupported datum
    // transformation" is printed); the mesh is then empty.
    bool prepareProjected(const CoordinateSystem& target);

    // Minimum x, minimum y, maximum x, maximum y of the model in output coordinates; inverted
    // (min above max) for an empty mesh.
    std::array<double, 4> extent() const;

    // Replaces the camera's colour corrections.
    void setColorCorrection(const std::shared_ptr<const CameraBase>& camera,
                            const std::vector<ChannelCorrection>& corrections);

    // A one-channel mask of the rectangle: 255 where the model covers a pixel, 0 elsewhere.
    std::unique_ptr<image<unsigned char>> estimateOccupancy(uint64_t width, uint64_t height,
                                                            const double first[2],
                                                            const double second[2]) const;

    // The orthomosaic of the rectangle with channelLayout, rendered in blocks of at most
    // maxBlockSize pixels a side; blocks nothing covers stay 0 (alpha 0). Never null.
    template <class T>
    std::unique_ptr<image<T>> renderTile(uint64_t width, uint64_t height, const double first[2],
                                         const double second[2], ProgressCallback* progress) const;

    // One blend call over the rectangle with the cameras that see it; null when no face lies in
    // the rectangle or no camera sees it. Prints "selected C cameras, F faces".
    template <class T>
    std::unique_ptr<image<T>> renderBlock(uint64_t frame, uint64_t width, uint64_t height,
                                          const double first[2], const double second[2],
                                          ProgressCallback* progress) const;

    // The highest model surface over every cell (upper-left cell corners), in output heights;
    // nodata where there is none or where fewer than minCameraCount cameras see it. Prints
    // "selected F faces".
    std::unique_ptr<image<float>> renderDemTile(uint64_t width, uint64_t height, const double first[2],
                                                const double second[2], ProgressCallback* progress) const;

    // Sets to nodata the cells (heights relative to origin) seen by fewer than minCameraCount
    // cameras: a cell counts a camera when its upper-left corner point lies in front of it and
    // projects into its image. True when done or when the crop is off; false without an image.
    bool cropDemToCameraCoverage(image<float>* elevation, const double first[2],
                                 const double second[2]) const;

private:
    // The frame's model or null.
    std::shared_ptr<MeshModel> frameModel() const;
    // Copies the model into a fresh partition and fills the mapped coordinates with
    // toOutput(model point) − origin; the centre of the model's box defines origin.
    template <class ToOutput>
    void copyModel(const MeshModel& model, const ToOutput& toOutput);
};

extern template std::unique_ptr<image<unsigned char>> MosaicBuilder::renderTile<unsigned char>(
    uint64_t, uint64_t, const double[2], const double[2], ProgressCallback*) const;
extern template std::unique_ptr<image<unsigned short>> MosaicBuilder::renderTile<unsigned short>(
    uint64_t, uint64_t, const double[2], const double[2], ProgressCallback*) const;
extern template std::unique_ptr<image<float>> MosaicBuilder::renderTile<float>(uint64_t, uint64_t,
                                                                               const double[2],
                                                                               const double[2],
                                                                               ProgressCallback*) const;
