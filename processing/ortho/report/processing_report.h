// The processing report of one frame: its report frame and raster window, the elevation,
// overview and image-overlap rasters, the survey statistics and error records, the figures and
// the PDF document that holds them.
//
// Report coordinates: reached from the chunk's world coordinates by localFrame (L) and from
// internal coordinates by L·M, M the chunk matrix. For a georeferenced chunk L is the east-north-
// up frame at the mean aligned camera centre, so report units are metres; otherwise L is the
// identity. Row 0 of every raster is the window's top edge, column 0 its left edge.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/image.h"
#include "numerics/matrix.h"

class Chunk;
class Frame;
class PdfReport;
class ProgressCallback;
class Sensor;

// The estimated position and reference error of one aligned camera with a sensor.
struct ReportCameraRecord {
    std::string label;
    vector3d position;  // estimated centre in world coordinates
    vector3d error;     // estimate minus reference along east, north, up (world axes if local)
    bool hasError = false;
    bool enabled = false;  // hasError and the reference is enabled
};

// The error of one locatable marker, or a "Total" of the control or the check points.
struct ReportMarkerRecord {
    std::string label;
    vector3d position;  // estimate in internal coordinates
    vector3d error;
    int32_t projectionCount = 0;
    double pixelError = 0.0;  // RMS reprojection error in pixels
    bool hasError = false;
    bool isControl = false;  // hasError and the reference is enabled
};

// Mean residual (x, y) in pixels of the cells of a sensor's residual grid, row by row.
using ResidualGrid = std::vector<std::array<double, 2>>;

// The root-mean-square camera error over the records with hasError and enabled: x, y, z and
// their combined length.
struct CameraErrorAverage {
    double x = 0, y = 0, z = 0, total = 0;
};

class ProcessingReport {
public:
    // The largest finite float: no-data cells of the elevation raster.
    static constexpr float kNoData = 3.4028235e38f;

    ProcessingReport();
    ProcessingReport(const ProcessingReport&) = delete;
    ProcessingReport& operator=(const ProcessingReport&) = delete;

    // ---- Context and rasters ----
    // The chunk that owns frame; null without frame or chunk.
    std::shared_ptr<Chunk> chunk() const;
    // A chunk with a complete transform whose active frame has a tie-point cloud.
    bool isAvailable() const;
    // Fills localFrame, the bounds, the window and the raster size. False without chunk,
    // complete transform (unless chunkUnits) or product, for a georeferenced chunk without
    // aligned camera, and for bounds without extent in x and y. With chunkUnits the local frame
    // is the identity whatever the coordinate system.
    bool prepareWindow();
    // Fills elevation, overview and overlap; cancel arrives as aborted from progress.
    bool buildRasters(ProgressCallback* progress);

    std::unique_ptr<image<float>> renderModelHeights(uint64_t width, uint64_t height,
                                                     const std::array<double, 4>& window, float noData) const;
    std::unique_ptr<image<float>> renderPointHeights(uint64_t width, uint64_t height,
                                                     const std::array<double, 4>& window, float noData) const;
    std::unique_ptr<image<unsigned char>> renderModelImage(uint64_t width, uint64_t height,
                                                           const std::array<double, 4>& window) const;
    std::unique_ptr<image<unsigned char>> renderPointImage(uint64_t width, uint64_t height,
                                                           const std::array<double, 4>& window) const;
    // The count of cameras seeing each pixel as a colour; pixels no camera sees become no-data
    // in elevation. Rows of a tile are counted in parallel (integer counts, so the result does
    // not depend on the thread count).
    std::unique_ptr<image<unsigned char>> computeImageOverlap(uint64_t width, uint64_t height,
                                                              const std::array<double, 4>& window,
                                                              ProgressCallback* progress,
                                                              image<float>* elevation) const;

    // ---- Statistics and records ----
    bool computeStatistics(ProgressCallback* progress);
    bool computeResidualGrid(const Sensor& sensor, int cols, int rows, ResidualGrid& grid) const;
    bool collectMarkerRecords();
    bool collectCameraRecords();

    // ---- Figures (each reserves its block at the report's cursor) ----
    bool drawOverlapFigure(PdfReport& pdf) const;
    bool drawCameraErrorFigure(PdfReport& pdf) const;
    bool drawMarkerFigure(PdfReport& pdf) const;
    bool drawElevationFigure(PdfReport& pdf) const;

    // Position (mx, my) on the 400-point square map of the window of a report-coordinate point.
    std::array<double, 2> mapPosition(double x, double y) const;
    // L·M: internal to report coordinates; zero without chunk.
    matrix4d internalToReport() const;

    std::string outputPath;
    std::shared_ptr<image<float>> elevation;
    std::shared_ptr<image<unsigned char>> overview;
    std::shared_ptr<image<unsigned char>> overlap;
    matrix4d localFrame;
    vector3d boundsMin, boundsMax;
    std::array<double, 4> window;  // left, top, right, bottom
    uint64_t rasterWidth = 0, rasterHeight = 0;
    uint64_t imageCount = 0, stationCount = 0, tiePointCount = 0, projectionCount = 0;
    double flyingAltitude = 0, groundResolution = 0, coverageArea = 0, reprojectionError = 0,
           elevationResolution = 0, pointDensity = 0;
    std::vector<ReportMarkerRecord> markerRecords;
    std::vector<ReportCameraRecord> cameraRecords;
    Frame* frame = nullptr;
    // Set by buildRasters: each texture page the overview is drawn without, as "texture page N:"
    // and why, so that the report says so where its reader sees the picture.
    std::vector<std::string> untexturedPages;
    // Set by writeProcessingReport for a chunk without a complete transform: the report is made
    // in the chunk's own coordinates, with the missing parts of the transform as identity.
    bool chunkUnits = false;
    // Set by writeProcessingReport when the document was made and writing its file failed, with
    // the errno the write left (PdfReport::writeError): the caller names the file and the cause.
    bool writeFailed = false;
    int writeError = 0;
};

// The parts of the chunk transform that are not set, as "scale, rotation and translation" (in
// that order, joined by ", " and " and "); empty when all are set.
std::string missingReference(const Chunk& chunk);

// Grows the alpha channel of an 8-bit four-channel image by one texel in all eight directions
// and makes it two-valued (0 or 255); other images are left alone.
void dilateAlphaMask(image<unsigned char>& img);

// Appends the "Total" of the control points, then that of the check points.
void markerTotals(std::vector<ReportMarkerRecord>& records);
CameraErrorAverage cameraErrorAverage(const std::vector<ReportCameraRecord>& records);

// The residual grid of a sensor of width x height pixels: cells of c = (width + height) / 100
// pixels (at least 1), ceil(width / c) columns and ceil(height / c) rows.
std::array<int, 2> residualGridSize(int64_t width, int64_t height);

// The elevation raster coloured from blue (lowest) to red (highest), no-data cells white. A
// raster of one height takes the colour of the lowest.
image<unsigned char> colourElevation(const image<float>& elevation);

// The residual field of a sensor of width x height pixels with its cols x rows grid: arrows of
// the mean residuals over the sensor frame, scaled so that the median arrow is 5 points long,
// and a scale bar below the frame.
void drawResidualFigure(PdfReport& pdf, int64_t width, int64_t height, const ResidualGrid& grid, int cols,
                        int rows);

// Prepares the report's rasters and statistics, lays out the document and saves it to
// outputPath. A chunk without a complete transform is reported in its own units, without the
// reference error sections: the survey page says which parts are missing, and so does the line
// "report in chunk units: the chunk has no <parts>" on standard output. False, with no file
// written and one line "can't generate report: " and the reason printed, when a preparation
// step fails or the save fails.
bool writeProcessingReport(ProcessingReport& report, ProgressCallback* progress);
