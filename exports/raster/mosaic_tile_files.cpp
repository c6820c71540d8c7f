/*
 * Turns finished tile images into files in a directory or members of a KMZ archive, with the
 * projection, world and overlay files that go with them. writeTile is the common entry: it either
 * encodes to memory through encodeTileEntries and stores the result with writeArchiveEntries, or
 * writes straight to disk. The two archive steps are separate so that parallel workers can encode
 * while a single thread stores. The format of the grid decides which encoder runs and whether a
 * projection file is added. Failures come back as false and end the tile's work at that point.
 */
#include "exports/raster/mosaic_tile_files.h"

#include <locale>
#include <sstream>

#include "document/chunk.h"
#include "document/records/frame_base.h"
#include "exports/raster/mosaic_exporter.h"
#include "foundation/imageio/image_format.h"
#include "foundation/imageio/image_io.h"
#include "foundation/utf8.h"
#include "processing/ortho/tiles/raster_files.h"
#include "project/xml_document.h"
#include "project/zip_writer.h"

namespace raster_export {

namespace {

// Every byte reached the file: written, flushed and closed without an error.
template <class Write>
bool writeFile(const std::string& path, const Write& write) {
    // Binary mode keeps image bytes from newline translation on platforms that do it; trunc
    // replaces an existing file.
    utf8::ofstream out(path.c_str(), std::ios::out | std::ios::binary | std::ios::trunc);
    if (!out.is_open())
        return false;
    const bool written = write(out);
    out.flush();
    // Checked before and after close, since buffered bytes can still fail to reach the disk, for
    // example when it is full, after write itself has returned true.
    const bool good = written && !out.fail();
    out.close();
    return good && !out.fail();
}

// The classic locale keeps the decimal point a dot whatever the program's locale is. The precision
// counts significant digits, not decimals, and trailing zeros are dropped: 12.5 gives "12.5".
std::string decimal16(double value) {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out.precision(16);
    out << value;
    return out.str();
}

// A PNG or JPEG of a multispectral mosaic shows the master channel as grey with alpha; TIFF keeps
// every channel.
template <class T>
void applyMasterChannel(const MosaicExporter& exporter, const TilePyramid& grid, image<T>& color) {
    if (grid.format == TileFormat::TiffOrtho || !exporter.chunk)
        return;
    const int32_t m = exporter.chunk->frameBase()->masterChannel();
    // The last channel is alpha and cannot be the master. With 5 channels, 0 to 3 are accepted,
    // while 4 fails because 4 + 1 >= 5. The layout then stays as it was.
    if (m < 0 || m + 1 >= color.channels)
        return;
    ChannelLayout layout;
    layout.count = color.channels;
    layout.intensity = m;
    layout.alpha = color.channels - 1;
    // Changes the roles on the caller's image and leaves the samples alone, which is why the tile
    // functions take colour as non-const.
    color.setChannelLayout(layout);
}

// Encodes in memory and assigns bytes on success only.
template <class T>
bool encodeImage(const image<T>& img, int format, std::string& bytes) {
    std::ostringstream out;
    if (!saveImage(out, format, img))
        return false;
    bytes = out.str();
    return true;
}

// Without a georeference the result is a plain TIFF: bounds, coordinate system and nodata value
// are not passed on.
bool encodeElevationTiff(const MosaicExporter& exporter, const image<float>& elevation, const double first[2],
                         const double second[2], std::ostream& out) {
    if (exporter.georeference)
        return writeDemGeoTiff(elevation, out, exporter.crs, first, second, exporter.nodataValue);
    return saveImage(out, ImageFormat::TIFF, elevation);
}

template <class T>
bool writeColorFile(const MosaicExporter& exporter, const TilePyramid& grid, const std::string& path,
                    const image<T>& color, const double first[2], const double second[2]) {
    if (grid.format == TileFormat::TiffOrtho)
        return writeFile(path, [&](std::ostream& out) {
            return exporter.georeference ? writeGeoTiff(color, out, exporter.crs, first, second)
                                         : saveImage(out, ImageFormat::TIFF, color);
        });
    // The path's extension picks the encoder, so it has to agree with the grid's format.
    return writeFile(path,
                     [&](std::ostream& out) { return saveImage(out, imageFormatFromPath(path), color); });
}

// The TIFF goes through writeFile; the other formats have writers that take the path themselves.
bool writeElevationFile(const MosaicExporter& exporter, const TilePyramid& grid, const std::string& path,
                        const image<float>& elevation, const double first[2], const double second[2]) {
    const float nodata = exporter.nodataValue;
    switch (grid.format) {
        case TileFormat::TiffElevation:
            return writeFile(path, [&](std::ostream& out) {
                return encodeElevationTiff(exporter, elevation, first, second, out);
            });
        case TileFormat::AsciiGrid:
            return writeDemAsciiGrid(elevation, path, first, second, nodata);
        case TileFormat::Bil:
            return writeDemBil(elevation, path, first, second, nodata);
        case TileFormat::Xyz:
            // The number of planar decimals follows the coordinate system. It is the export's own
            // for projectionType 0 and a default one otherwise.
            return writeDemXyz(
                elevation, path, first, second, nodata,
                xyzPlanarDecimals(exporter.projectionType == 0 ? exporter.crs : CoordinateSystem()));
        default:
            return true;  // the colour formats carry no elevation
    }
}

// These two formats get a .prj file beside the data, both on disk and in the archive.
bool hasProjectionFile(int format) {
    return format == TileFormat::AsciiGrid || format == TileFormat::Bil;
}

}  // namespace

// Appends the tile's members in the order data, header, projection. It does not touch the archive
// and writes to the caller's own list, which lets writeBlockTiles run it on several threads. After
// false the list may hold part of a tile and should not be stored.
template <class T>
bool encodeTileEntries(const MosaicExporter& exporter, const TilePyramid& grid, int32_t level,
                       uint64_t column, uint64_t row, image<T>* color, const image<float>* elevation,
                       std::vector<ArchiveEntry>& entries) {
    const std::string member = grid.kmzTilePath(level, column, row);
    double first[2], second[2];
    grid.tileBounds(level, column, row, first, second);
    if (color) {
        applyMasterChannel(exporter, grid, *color);
        // The false stores the image without compression, as PNG and JPEG data are already
        // compressed; the elevation and text members below ask for it.
        ArchiveEntry entry{member, std::string(), false};
        if (!encodeImage(*color, imageFormatFromPath(member), entry.bytes))
            return false;
        entries.push_back(std::move(entry));
    }
    if (elevation && grid.format == TileFormat::TiffElevation) {
        std::ostringstream out;
        if (!encodeElevationTiff(exporter, *elevation, first, second, out))
            return false;
        entries.push_back({member, out.str(), true});
    } else if (elevation && grid.format == TileFormat::Bil) {
        std::ostringstream data, header;
        if (!writeBilData(data, *elevation) || !writeBilHeader(header, elevation->width, elevation->height,
                                                               first, second, exporter.nodataValue, "\n"))
            return false;
        entries.push_back({member, data.str(), true});
        entries.push_back({sideFilePath(member, ".hdr"), header.str(), true});
    }
    if (hasProjectionFile(grid.format)) {
        std::ostringstream prj;
        if (!writeProjection(prj, exporter.crs))
            return false;
        entries.push_back({sideFilePath(member, ".prj"), prj.str(), true});
    }
    return true;
}

// beginEntry and writeString form a pair on one shared writer, so calls must not overlap between
// threads. It stops at the first failure, and members stored before that remain.
bool writeArchiveEntries(ZipWriter& zip, const std::vector<ArchiveEntry>& entries) {
    for (const ArchiveEntry& entry : entries)
        if (!zip.beginEntry(entry.name, entry.compress) || !zip.writeString(entry.bytes))
            return false;
    return true;
}

// Used for single tiles by renderPyramidTile and, for directory output, by the parallel workers.
// In archive mode it stores at once, so there it may only run on one thread at a time.
template <class T>
bool writeTile(MosaicExporter& exporter, const TilePyramid& grid, int32_t level, uint64_t column,
               uint64_t row, image<T>* color, const image<float>* elevation) {
    if (!exporter.kmzPath.empty()) {
        std::vector<ArchiveEntry> entries;
        return encodeTileEntries(exporter, grid, level, column, row, color, elevation, entries) &&
               writeArchiveEntries(exporter.zip, entries);
    }
    // The two strings are joined as they are; no separator is added here.
    const std::string path = exporter.directory + grid.tilePath(level, column, row);
    double first[2], second[2];
    grid.tileBounds(level, column, row, first, second);
    if (color) {
        applyMasterChannel(exporter, grid, *color);
        if (!writeColorFile(exporter, grid, path, *color, first, second))
            return false;
    }
    if (elevation && !writeElevationFile(exporter, grid, path, *elevation, first, second))
        return false;
    if (hasProjectionFile(grid.format) && !writeProjectionFile(sideFilePath(path, ".prj"), exporter.crs))
        return false;
    return true;
}

bool writeTileSideFiles(const MosaicExporter& exporter, const TilePyramid& grid, uint64_t column,
                        uint64_t row) {
    double first[2], second[2];
    grid.tileBounds(0, column, row, first, second);
    if (exporter.writeKml) {
        const std::string tileFile = grid.tilePath(0, column, row);
        const bool written =
            writeFile(exporter.directory + grid.kmlFileName(0, column, row), [&](std::ostream& out) {
                // first is the north-west corner and second the south-east one, with x at index 0
                // and y at index 1, hence the order north, south, west, east.
                return writeGroundOverlayKml(tileFile, out, first[1], second[1], first[0], second[0]);
            });
        if (!written)
            return false;
    }
    if (exporter.writeWorld && !writeWorldFile(exporter.directory + grid.worldFileName(0, column, row),
                                               grid.tileWidth, grid.tileHeight, first, second))
        return false;
    return true;
}

// Builds the whole document in memory, then writes it in one go. LatLonBox is defined in degrees
// of longitude and latitude and nothing is converted here, so the bounds must already be in
// degrees.
bool writeGroundOverlayKml(const std::string& tileFileName, std::ostream& out, double north, double south,
                           double west, double east) {
    XMLDocument doc = XMLDocument::create("kml");
    doc.root->setAttribute("xmlns", "http://www.opengis.net/kml/2.2");
    const auto overlay = doc.root->appendChild("Document")->appendChild("GroundOverlay");
    // The caller passes the tile's name without the output directory, so the link holds no path of
    // the exporting machine and the folder can be moved.
    overlay->appendChild("Icon")->appendChild("href", tileFileName);
    const auto box = overlay->appendChild("LatLonBox");
    box->appendChild("north", decimal16(north));
    box->appendChild("south", decimal16(south));
    box->appendChild("east", decimal16(east));
    box->appendChild("west", decimal16(west));
    overlay->appendChild("name", tileFileName);
    overlay->appendChild("drawOrder", "1");
    const std::string text = doc.toString();
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    return !out.fail();
}

// The two templates used from other sources are instantiated here for each sample type; the
// helpers above follow from them. A type added to the renderers has to be added here too.
#define LUMAK_RASTER_TILE_INSTANCES(T)                                                                      \
    template bool encodeTileEntries<T>(const MosaicExporter&, const TilePyramid&, int32_t, uint64_t,        \
                                       uint64_t, image<T>*, const image<float>*,                            \
                                       std::vector<ArchiveEntry>&);                                         \
    template bool writeTile<T>(MosaicExporter&, const TilePyramid&, int32_t, uint64_t, uint64_t, image<T>*, \
                               const image<float>*);

LUMAK_RASTER_TILE_INSTANCES(unsigned char)
LUMAK_RASTER_TILE_INSTANCES(unsigned short)
LUMAK_RASTER_TILE_INSTANCES(float)

}  // namespace raster_export
