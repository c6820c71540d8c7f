#pragma once

// Writers that put one rendered tile on disk or into an archive member together with what places
// it on the ground: Arc/Info ASCII grid, BIL with its header, XYZ text, world files, projection
// files and GeoTIFF tiles.
//
// A tile passes as its image and two corners in output coordinates: the first is the upper-left
// corner of pixel (0, 0), the second the opposite corner of the last pixel, so that the cell size
// is dx = (x1 − x0) / w along x and dy = (y0 − y1) / h along y (both positive for a north-up
// tile). Elevation writers read channel 0 of a float image and skip cells equal to nodata where
// the format says so.
//
// Text files written to a path end their lines with "\r\n"; the stream forms take the line end so
// that archive members can end theirs with "\n". The path writers return false when the file
// cannot be created or any byte fails to reach it; a partial file may then remain.

#include <cstdint>
#include <ostream>
#include <string>

#include "crs/coordinate_system.h"
#include "foundation/image.h"

// The path with its extension replaced (".hdr", ".prj", ".tfw"): only the file name's own
// extension is touched, never a dot in a folder name.
std::string sideFilePath(const std::string& path, const std::string& extension);

// ncols, nrows, xllcorner, yllcorner, cellsize (or dx and dy when the cells are not square to 1e-5),
// NODATA_value, then the rows from the top, values with 3 decimals.
bool writeDemAsciiGrid(const image<float>& img, const std::string& path, const double first[2],
                       const double second[2], float nodata);

// The data file of rows from the top in little-endian float32, and its header at the path with
// the extension ".hdr".
bool writeDemBil(const image<float>& img, const std::string& path, const double first[2],
                 const double second[2], float nodata);
// The fifteen lines of a BIL header (PIXELTYPE FLOAT among them); the upper-left map point is the
// centre of the first cell.
bool writeBilHeader(std::ostream& out, uint64_t width, uint64_t height, const double first[2],
                    const double second[2], float nodata, const std::string& lineEnd = "\r\n");
bool writeBilData(std::ostream& out, const image<float>& img);

// One "x\ty\tz" line per cell centre whose value is not nodata (NaN cells are written), rows from
// the top, x and y with `decimals` digits after the point, z with 6.
bool writeDemXyz(const image<float>& img, const std::string& path, const double first[2],
                 const double second[2], float nodata, int decimals = 6);
bool writeDemXyz(const image<float>& img, std::ostream& out, const double first[2], const double second[2],
                 float nodata, int decimals = 6, const std::string& lineEnd = "\r\n");
// The digits of x and y in the system: 9 in degrees (0.1 mm), 6 in metres or local units.
int xyzPlanarDecimals(const CoordinateSystem& cs);

// The six lines of a world file: pixel size along x, two rotation terms "0.0", pixel size along y
// (negative for a north-up tile), then the centre of the upper-left pixel.
bool writeWorldFile(const std::string& path, uint64_t width, uint64_t height, const double first[2],
                    const double second[2]);
bool writeWorldFile(std::ostream& out, uint64_t width, uint64_t height, const double first[2],
                    const double second[2], const std::string& lineEnd = "\r\n");

// The system's WKT text alone, without a line end.
bool writeProjection(std::ostream& out, const CoordinateSystem& cs);
bool writeProjectionFile(const std::string& path, const CoordinateSystem& cs);

// Tie point (key 33) and pixel scale (key 31) always; the GeoKey directory, double and text
// parameters (keys 34 to 36) when the system is geographic or projected and yields them. The
// vertical unit key (4099) only for an elevation raster: readers give it to every band as the
// band's unit, which colour bands have none of.
void setGeoTiffProperties(ImageProperties& properties, const CoordinateSystem& cs, const double first[2],
                          const double second[2], uint64_t width, uint64_t height, bool elevation);

// The tile as a TIFF with its GeoTIFF tags, in 256 × 256 tiles when both sides reach 2048;
// the result of saveImage.
bool writeGeoTiff(const image<unsigned char>& img, std::ostream& out, const CoordinateSystem& cs,
                  const double first[2], const double second[2]);
bool writeGeoTiff(const image<unsigned short>& img, std::ostream& out, const CoordinateSystem& cs,
                  const double first[2], const double second[2]);
bool writeGeoTiff(const image<float>& img, std::ostream& out, const CoordinateSystem& cs,
                  const double first[2], const double second[2]);
// The same for an elevation tile, with the smallest and largest value that is not nodata
// (3.4028235e38 and −3.4028235e38 when there is none) and the nodata text.
bool writeDemGeoTiff(const image<float>& img, std::ostream& out, const CoordinateSystem& cs,
                     const double first[2], const double second[2], float nodata);

// Array properties as the TIFF reader stores DOUBLE and SHORT tags.
void setImagePropertyDoubles(ImageProperties& properties, int32_t key, const double* values, uint64_t count);
void setImagePropertyUShorts(ImageProperties& properties, int32_t key, const uint16_t* values,
                             uint64_t count);
