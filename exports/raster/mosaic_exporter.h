// One raster export of a frame: an orthomosaic (the textured model seen from above) or a digital
// elevation model, written as one image, as tiles, as a tile pyramid or as a KMZ archive with a
// KML super-overlay. The export tasks fill the record and call run once.
//
// Coordinates: the export plane has x (easting, longitude or planar x) and y (northing, latitude
// or planar y) in the units of crs or of the planar projection. The raster's first row lies at y1
// and its first column at x0, except for a south-oriented Transverse Mercator output shown north
// up, which starts at (x1, y0).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "crs/coordinate_system.h"
#include "foundation/image.h"
#include "processing/ortho/mosaic/mosaic_builder.h"
#include "processing/ortho/tiles/tile_pyramid.h"
#include "project/zip_writer.h"

class Chunk;
class ProgressCallback;

class MosaicExporter {
public:
    int kind = 0;            // 0 orthomosaic, 1 elevation model
    int projectionType = 0;  // 0 plane of crs, 1 plane of planarMatrix
    int sizeType = 0;        // 1 pixel size from dimension, else resolutionX × resolutionY
    bool georeference = true;
    CoordinateSystem crs;
    double planarMatrix[16] = {};  // row-major, applied after the chunk transform
    int blendMode = 3;             // mosaic blending; the elevation model does not read it
    int mosaicReduction = 3;
    int pixelType = 0;  // orthomosaic samples: 0 uint8, 1 uint16, 2 float
    int tileWidth = 0;  // pixels; 0 the whole raster (only without writeTiles)
    int tileHeight = 0;
    int pyramidLevels = 1;  // 0 as many as a one-tile top level needs
    bool writeTiles = false;
    bool writeKml = false;
    bool writeWorld = false;
    int exportFormat = TileFormat::JpegWhenFull;
    int kmzSectionDepth = 5;
    double resolution = 0;  // the tasks' metre resolution, not read here
    double resolutionX = 0;
    double resolutionY = 0;
    int dimension = 4096;
    double region[4];  // x0, y0, x1, y1; empty (x0 > x1) means the model's extent
    std::string kmzPath;
    std::string directory;  // with a trailing separator
    // The folder the files written in directory land in once the export is done (directory is
    // the staging folder beside it), with a trailing separator; empty when they stay in directory.
    std::string targetDirectory;
    std::string baseName;
    std::string extension;
    // The images' extension as the name spells it (TilePyramid::imageExtension); empty for the
    // format's own.
    std::string imageExtension;
    bool fillHoles = false;
    bool cropBorders = false;
    bool tmsoNorthUp = false;
    float nodataValue = -32767.0f;
    bool colorCorrection = false;
    ChannelLayout channels = ChannelLayout::fromPreset(ChannelLayout::RGBA);
    ZipWriter zip;
    std::shared_ptr<Chunk> chunk;
    uint64_t frameIndex = 0;
    MosaicBuilder builder;

    MosaicExporter(const std::shared_ptr<Chunk>& chunk, uint64_t frameIndex);
    MosaicExporter(const MosaicExporter&) = delete;
    MosaicExporter& operator=(const MosaicExporter&) = delete;

    // The whole export, its messages printed as lines on standard output. False on failure; files
    // written before stay. A cancel raises aborted from the progress callback. An orthomosaic first
    // names every photo of the frame's aligned cameras that cannot be read ("Warning: can't load
    // photo: <path> (<reason>)") and leaves it out; false before any file is touched when none can
    // be read ("can't export orthomosaic: none of the N photos can be loaded"), and false after
    // rendering when the model covers some block but no photo contributed to any ("can't export
    // orthomosaic: no photo contributes"). A grid with a block name with no room to be written is
    // refused before anything is rendered, naming the file and the reason.
    bool run(ProgressCallback* progress);
    // Sets region to the model's extent in the export plane (left empty for an unknown projection
    // type). False, region unchanged, without chunk or model or when the datum cannot be carried
    // into crs's ("Unsupported datum transformation").
    bool estimateRegion(ProgressCallback* progress);

    bool regionEmpty() const { return !(region[0] <= region[2] && region[1] <= region[3]); }

private:
    bool prepareRenderer();
    bool settlePixelSize();
    bool applyColorCorrection(ProgressCallback* progress);
    // The photo check of an orthomosaic: unreadable photos named and their cameras skipped by the
    // builder; false when no photo can be read.
    bool checkPhotos();
    // Whether every file the grid lays out has room for what a write adds to its name in its
    // folder (written_names::tooLongNameAmong), measured before anything is rendered, since the
    // last blocks' names are the longest; false after the refusal naming the file and the reason.
    bool blockNamesFit(const TilePyramid& grid) const;
};

namespace raster_export {

// Pixel limit of a raster (or tile) side in an export format: 65535 for the JPEG formats.
uint64_t formatLimit(int exportFormat);

// The raster size of a region at a pixel size, truncated towards zero. False ("Raster size
// overflow") for a pixel size that is not positive or a side of 2^64 pixels or more.
bool rasterSize(const double region[4], double dx, double dy, uint64_t& width, uint64_t& height);

// Tiles per side of a width × height raster cut into tw × th tiles (0: the whole side); false for
// a grid of more than kMaxTiles tiles, which the occupancy bytes could not hold.
constexpr uint64_t kMaxTiles = uint64_t(1) << 28;
bool tileGrid(uint64_t width, uint64_t height, uint64_t tw, uint64_t th, uint64_t& columns, uint64_t& rows);

}  // namespace raster_export
