/*
 * Writes rasters and elevation models as ASCII grid, BIL, XYZ and GeoTIFF, along with world files
 * and WKT projections. Extents arrive as two corners, first for the left and top edge and second
 * for the right and bottom one, and pixel sizes are their differences divided by the pixel counts.
 * Text is assembled in a TextBuffer, while the TIFF writers gather tags in ImageProperties before
 * saveGeoTiff encodes the image. Writers that take a path open the file in binary mode and report
 * success only after finish has closed it.
 */
#include "processing/ortho/tiles/raster_files.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <locale>
#include <sstream>
#include <vector>

#include "foundation/image_properties.h"
#include "foundation/imageio/image_format.h"
#include "foundation/imageio/image_io.h"
#include "foundation/typed_value.h"
#include "foundation/utf8.h"

namespace {

// Text of many numbers is built in a buffer and handed to the stream in large pieces; to_chars
// spells numbers as printf does in the classic locale, whatever the global locale.
class TextBuffer {
public:
    void text(const char* s) { bytes_.append(s); }
    void text(const std::string& s) { bytes_.append(s); }
    void general16(double v) { number(v, std::chars_format::general, 16); }
    void fixed(double v, int decimals) { number(v, std::chars_format::fixed, decimals); }
    void unsignedNumber(uint64_t v) {
        // A 64-bit number has at most 20 digits, so the conversion cannot run out of room.
        // to_chars writes no terminator, which is why the end pointer sets the length.
        char buf[24];
        const auto r = std::to_chars(buf, buf + sizeof buf, v);
        bytes_.append(buf, r.ptr);
    }
    // The buffer is emptied whether or not the write succeeded, so a caller that gets false has to
    // give up the file and cannot retry.
    bool flushTo(std::ostream& out) {
        out.write(bytes_.data(), static_cast<std::streamsize>(bytes_.size()));
        bytes_.clear();
        return !out.fail();
    }
    size_t size() const { return bytes_.size(); }

private:
    void number(double v, std::chars_format format, int precision) {
        // NaN is spelled out here, with only its sign bit deciding the text, so its spelling does
        // not depend on to_chars.
        if (std::isnan(v)) {
            bytes_.append(std::signbit(v) ? "-nan" : "nan");
            return;
        }
        char buf[400];  // fixed notation of the largest double with a few decimals fits
        const auto r = std::to_chars(buf, buf + sizeof buf, v, format, precision);
        bytes_.append(buf, r.ptr);
    }
    std::string bytes_;
};

// The writers compare against this after each full row, so the buffer may exceed it by up to one
// row.
constexpr size_t kFlushBytes = 1 << 20;

bool openForWriting(utf8::ofstream& out, const std::string& path) {
    // Binary mode keeps the line ends exactly as the writers spell them; text mode on Windows
    // would turn "\r\n" into "\r\r\n".
    out.open(path.c_str(), std::ios::out | std::ios::binary | std::ios::trunc);
    return out.is_open() && !out.fail();
}

// Every byte reached the file: flushed and closed without an error.
bool finish(utf8::ofstream& out) {
    out.flush();
    const bool ok = !out.fail();
    out.close();
    return ok && !out.fail();
}

// Reads the first channel only, so the formats written through it export one band of a
// multi-channel image.
float sampleAt(const image<float>& img, uint64_t column, uint64_t row) {
    return img.row(row)[column * static_cast<uint64_t>(img.channels)];
}

// The smallest and largest sample that is neither nodata nor NaN, as std::min and std::max over
// the samples in row order give them (the sentinels when there is none). Eight lanes break the
// compare chain; a zero at either end is left to the plain scan, as only the samples' order
// decides which sign it keeps.
void validSampleRange(const image<float>& img, float nodata, float& smallest, float& largest) {
    constexpr int kLanes = 8;
    constexpr float kBig = 3.4028235e38f;
    const auto scan = [&] {
        smallest = kBig;
        largest = -kBig;
        for (uint64_t r = 0; r < img.height; ++r)
            for (uint64_t c = 0; c < img.width; ++c) {
                const float v = sampleAt(img, c, r);
                if (v == nodata || std::isnan(v))
                    continue;
                smallest = std::min(smallest, v);
                largest = std::max(largest, v);
            }
    };
    // The lanes below index the row by column alone, which holds only for one channel; other
    // images take the scan that steps by channel.
    if (img.channels != 1) {
        scan();
        return;
    }
    float low[kLanes], high[kLanes];
    std::fill_n(low, kLanes, kBig);
    std::fill_n(high, kLanes, -kBig);
    for (uint64_t r = 0; r < img.height; ++r) {
        const float* row = img.row(r);
        uint64_t c = 0;
        // A width of 20 makes two passes of eight columns, and the remaining four go into lane 0
        // below.
        for (; c + kLanes <= img.width; c += kLanes)
            for (int j = 0; j < kLanes; ++j) {
                const float v = row[c + static_cast<uint64_t>(j)];
                // The single & evaluates both tests without a branch, which lets the loop be
                // vectorised. v == v is false only for NaN.
                const bool valid = (v != nodata) & (v == v);
                low[j] = valid & (v < low[j]) ? v : low[j];
                high[j] = valid & (high[j] < v) ? v : high[j];
            }
        for (; c < img.width; ++c) {
            const float v = row[c];
            if (v == nodata || std::isnan(v))
                continue;
            low[0] = std::min(low[0], v);
            high[0] = std::max(high[0], v);
        }
    }
    // A lane that met no valid sample still holds its sentinel, which cannot beat a real value
    // from another lane.
    smallest = *std::min_element(low, low + kLanes);
    largest = *std::max_element(high, high + kLanes);
    if (smallest == 0.0f || largest == 0.0f)
        scan();
}

bool isLittleEndian() {
    const uint16_t probe = 1;
    unsigned char first;
    // The number 1 has its only set bit in the low byte, so that byte comes first in memory on a
    // little-endian machine.
    std::memcpy(&first, &probe, 1);
    return first == 1;
}

template <class T>
bool saveGeoTiff(const image<T>& img, std::ostream& out, ImageProperties& properties) {
    // Both sides must reach 2048 for the image to be stored in 256 by 256 tiles; one of 5000 by
    // 2000 keeps the layout saveImage uses without these tags.
    if (img.width >= 2048 && img.height >= 2048) {
        setImageProperty(properties, ImageKey::TileWidth, 256);
        setImageProperty(properties, ImageKey::TileHeight, 256);
    }
    return saveImage(out, ImageFormat::TIFF, img, properties);
}

// Shared by the three writeGeoTiff overloads. Passing false for elevation leaves the vertical unit
// out of the coordinate system keys.
template <class T>
bool writeGeoTiffOf(const image<T>& img, std::ostream& out, const CoordinateSystem& cs, const double first[2],
                    const double second[2]) {
    ImageProperties properties;
    setGeoTiffProperties(properties, cs, first, second, img.width, img.height, false);
    return saveGeoTiff(img, out, properties);
}

}  // namespace

// Only the last extension is replaced: "dem.v2.bil" with ".hdr" becomes "dem.v2.hdr".
std::string sideFilePath(const std::string& path, const std::string& extension) {
    return std::filesystem::path(path).replace_extension(extension).string();
}

bool writeDemAsciiGrid(const image<float>& img, const std::string& path, const double first[2],
                       const double second[2], float nodata) {
    utf8::ofstream out;
    if (!openForWriting(out, path))
        return false;
    const uint64_t w = img.width, h = img.height;
    const double dx = (second[0] - first[0]) / static_cast<double>(w);
    // The rows run downwards from first[1], so this order of subtraction makes the cell height
    // positive.
    const double dy = (first[1] - second[1]) / static_cast<double>(h);
    const double mean = (dx + dy) / 2;
    TextBuffer text;
    text.text("ncols        ");
    text.unsignedNumber(w);
    text.text("\r\nnrows        ");
    text.unsignedNumber(h);
    text.text("\r\nxllcorner    ");
    text.general16(first[0]);
    text.text("\r\nyllcorner    ");
    // The grid is anchored at its lower left corner, which takes x from the first corner and y
    // from the second.
    text.general16(second[1]);
    // The format has a single cell size for square cells, so sides that differ only by rounding
    // are merged into their mean. Sides of 0.5 and 0.500001 differ by about 2e-6 of the mean and
    // share one line; 0.5 and 0.51 are written as dx and dy.
    if (std::fabs((dx - dy) / mean) < 1e-5) {
        text.text("\r\ncellsize     ");
        text.general16(mean);
    } else {
        text.text("\r\ndx           ");
        text.general16(dx);
        text.text("\r\ndy           ");
        text.general16(dy);
    }
    text.text("\r\nNODATA_value ");
    // The samples below use the same three decimals, so an empty cell is spelled exactly like this
    // value and a reader can match the two.
    text.fixed(nodata, 3);
    text.text("\r\n");
    for (uint64_t r = 0; r < h; ++r) {
        for (uint64_t c = 0; c < w; ++c) {
            if (c)
                text.text(" ");
            text.fixed(sampleAt(img, c, r), 3);
        }
        text.text("\r\n");
        if (text.size() >= kFlushBytes && !text.flushTo(out))
            return false;
    }
    return text.flushTo(out) && finish(out);
}

bool writeBilHeader(std::ostream& out, uint64_t width, uint64_t height, const double first[2],
                    const double second[2], float nodata, const std::string& lineEnd) {
    const double dx = (second[0] - first[0]) / static_cast<double>(width);
    const double dy = (first[1] - second[1]) / static_cast<double>(height);
    TextBuffer text;
    text.text("BYTEORDER      I");
    text.text(lineEnd);
    text.text("LAYOUT         BIL");
    text.text(lineEnd);
    text.text("NROWS          ");
    text.unsignedNumber(height);
    text.text(lineEnd);
    text.text("NCOLS          ");
    text.unsignedNumber(width);
    text.text(lineEnd);
    text.text("NBANDS         1");
    text.text(lineEnd);
    text.text("NBITS          32");
    text.text(lineEnd);
    // Without it readers take 32 bits for integers.
    text.text("PIXELTYPE      FLOAT");
    text.text(lineEnd);
    text.text("BANDROWBYTES   ");
    // One band of 4-byte floats without padding: 1000 columns make 4000 bytes, for the band and
    // for the whole row alike.
    text.unsignedNumber(4 * width);
    text.text(lineEnd);
    text.text("TOTALROWBYTES  ");
    text.unsignedNumber(4 * width);
    text.text(lineEnd);
    text.text("BANDGAPBYTES   0");
    text.text(lineEnd);
    // ULXMAP and ULYMAP name the centre of the upper left pixel, hence the half-pixel shift: a
    // left edge of 100 with a pixel of 0.5 gives 100.25.
    const std::pair<const char*, double> numbers[] = {
        {"NODATA         ", nodata},
        {"ULXMAP         ", first[0] + dx / 2},
        {"ULYMAP         ", first[1] - dy / 2},
        {"XDIM           ", dx},
        {"YDIM           ", dy},
    };
    for (const auto& [key, value] : numbers) {
        text.text(key);
        text.general16(value);
        text.text(lineEnd);
    }
    return text.flushTo(out);
}

bool writeBilData(std::ostream& out, const image<float>& img) {
    // Samples are copied into a packed row first, which drops further channels and allows swapping
    // bytes without touching the image.
    std::vector<float> row(img.width);
    const bool swap = !isLittleEndian();
    for (uint64_t r = 0; r < img.height; ++r) {
        for (uint64_t c = 0; c < img.width; ++c)
            row[c] = sampleAt(img, c, r);
        if (swap)
            for (float& v : row) {
                unsigned char b[4];
                std::memcpy(b, &v, 4);
                std::swap(b[0], b[3]);
                std::swap(b[1], b[2]);
                std::memcpy(&v, b, 4);
            }
        out.write(reinterpret_cast<const char*>(row.data()), static_cast<std::streamsize>(4 * img.width));
        if (out.fail())
            return false;
    }
    return !out.fail();
}

bool writeDemBil(const image<float>& img, const std::string& path, const double first[2],
                 const double second[2], float nodata) {
    utf8::ofstream header;
    // The header goes to a file beside the data and must be complete before the data file is
    // opened; if it fails, an existing data file is not truncated.
    if (!openForWriting(header, sideFilePath(path, ".hdr")) ||
        !writeBilHeader(header, img.width, img.height, first, second, nodata) || !finish(header))
        return false;
    utf8::ofstream data;
    return openForWriting(data, path) && writeBilData(data, img) && finish(data);
}

int xyzPlanarDecimals(const CoordinateSystem& cs) {
    // Geographic coordinates are in degrees, where the ninth decimal is about a tenth of a
    // millimetre on the ground; linear units need fewer decimals for finer steps.
    return cs.isGeographic() ? 9 : 6;
}

bool writeDemXyz(const image<float>& img, std::ostream& out, const double first[2], const double second[2],
                 float nodata, int decimals, const std::string& lineEnd) {
    const double w = static_cast<double>(img.width), h = static_cast<double>(img.height);
    TextBuffer text;
    for (uint64_t r = 0; r < img.height; ++r) {
        // Adding 0.5 places the point at the cell's centre: between 200 and 100 over 50 rows, row
        // 0 lies at 199.
        const double y = first[1] + (second[1] - first[1]) * (static_cast<double>(r) + 0.5) / h;
        for (uint64_t c = 0; c < img.width; ++c) {
            const float z = sampleAt(img, c, r);
            // Cells without data produce no line, so the file can hold fewer points than the
            // raster has cells.
            if (z == nodata)
                continue;
            text.fixed(first[0] + (second[0] - first[0]) * (static_cast<double>(c) + 0.5) / w, decimals);
            text.text("\t");
            text.fixed(y, decimals);
            text.text("\t");
            text.fixed(z, 6);
            text.text(lineEnd);
        }
        if (text.size() >= kFlushBytes && !text.flushTo(out))
            return false;
    }
    return text.flushTo(out);
}

bool writeDemXyz(const image<float>& img, const std::string& path, const double first[2],
                 const double second[2], float nodata, int decimals) {
    utf8::ofstream out;
    return openForWriting(out, path) && writeDemXyz(img, out, first, second, nodata, decimals) && finish(out);
}

// Writes the six values in the order the format fixes: pixel width, two rotation terms of zero,
// pixel height, then the centre of the upper left pixel.
bool writeWorldFile(std::ostream& out, uint64_t width, uint64_t height, const double first[2],
                    const double second[2], const std::string& lineEnd) {
    const double px = (second[0] - first[0]) / static_cast<double>(width);
    // Subtracted the other way round from the cell heights above, because a world file expects a
    // negative height when rows run downwards. From 200 to 100 over 50 rows it is -2, and the
    // centre line becomes 199.
    const double py = (second[1] - first[1]) / static_cast<double>(height);
    TextBuffer text;
    text.general16(px);
    text.text(lineEnd + "0.0" + lineEnd + "0.0" + lineEnd);
    text.general16(py);
    text.text(lineEnd);
    text.general16(first[0] + px / 2);
    text.text(lineEnd);
    text.general16(first[1] + py / 2);
    text.text(lineEnd);
    return text.flushTo(out);
}

bool writeWorldFile(const std::string& path, uint64_t width, uint64_t height, const double first[2],
                    const double second[2]) {
    utf8::ofstream out;
    return openForWriting(out, path) && writeWorldFile(out, width, height, first, second) && finish(out);
}

// The WKT text is written as it comes, without a line end.
bool writeProjection(std::ostream& out, const CoordinateSystem& cs) {
    const std::string wkt = cs.toWkt();
    out.write(wkt.data(), static_cast<std::streamsize>(wkt.size()));
    return !out.fail();
}

bool writeProjectionFile(const std::string& path, const CoordinateSystem& cs) {
    utf8::ofstream out;
    return openForWriting(out, path) && writeProjection(out, cs) && finish(out);
}

void setImagePropertyDoubles(ImageProperties& properties, int32_t key, const double* values, uint64_t count) {
    properties[key] = TypedValue::fromDoubleBuffer(values, count);
}

void setImagePropertyUShorts(ImageProperties& properties, int32_t key, const uint16_t* values,
                             uint64_t count) {
    properties[key] = TypedValue::fromUInt16Buffer(values, count);
}

namespace {

// Drops a key held in the directory itself (location 0) from a GeoKey directory: header
// (version, revision, minor, count), then four shorts per key (id, location, count, value).
void dropInlineGeoKey(std::vector<uint16_t>& keys, uint16_t id) {
    // Anything shorter than the header has no key count to adjust and is left alone.
    if (keys.size() < 4)
        return;
    for (size_t i = 4; i + 4 <= keys.size(); i += 4)
        if (keys[i] == id && keys[i + 1] == 0) {
            keys.erase(keys.begin() + static_cast<std::ptrdiff_t>(i),
                       keys.begin() + static_cast<std::ptrdiff_t>(i + 4));
            // The header's count must match the entries that remain, or a reader would run past
            // the end of the directory. Erasing shifts the later keys, so the loop ends here at
            // the first match.
            --keys[3];
            return;
        }
}

}  // namespace

// Stores the position and pixel size first and adds the coordinate system only if it can be
// expressed as GeoKeys. An unsupported system therefore still yields an image with its place and
// scale.
void setGeoTiffProperties(ImageProperties& properties, const CoordinateSystem& cs, const double first[2],
                          const double second[2], uint64_t width, uint64_t height, bool elevation) {
    // Ties raster position (0, 0), the outer corner of the first pixel, to the first corner, so no
    // half-pixel shift applies here, unlike in the BIL header and the world file.
    const double tiePoint[6] = {0, 0, 0, first[0], first[1], 0};
    // Both scales are positive for a raster whose rows run downwards, as GeoTIFF implies that
    // direction itself.
    const double scale[3] = {(second[0] - first[0]) / static_cast<double>(width),
                             (first[1] - second[1]) / static_cast<double>(height), 0};
    setImagePropertyDoubles(properties, ImageKey::GeoTiePoints, tiePoint, 6);
    setImagePropertyDoubles(properties, ImageKey::GeoPixelScale, scale, 3);
    if (!cs.isGeographic() && !cs.isProjected())
        return;
    std::vector<uint16_t> keys;
    std::vector<double> doubles;
    std::string ascii;
    if (!cs.toGeoTiffKeys(keys, doubles, ascii))
        return;
    constexpr uint16_t kVerticalUnitsKey = 4099;
    // Samples of an ordinary image are not heights, so a vertical unit would describe nothing.
    // writeDemGeoTiff passes true and keeps it.
    if (!elevation)
        dropInlineGeoKey(keys, kVerticalUnitsKey);
    // Each array gets a tag only when it has content. The directory refers to values in the other
    // two by offset, so all three must come from the same toGeoTiffKeys call.
    if (!keys.empty())
        setImagePropertyUShorts(properties, ImageKey::GeoKeyDirectory, keys.data(), keys.size());
    if (!doubles.empty())
        setImagePropertyDoubles(properties, ImageKey::GeoDoubleParams, doubles.data(), doubles.size());
    if (!ascii.empty())
        properties[ImageKey::GeoASCIIParams] = TypedValue::fromString(ascii);
}

// The template behind these overloads is local to this unit, so a new sample type needs an
// overload of its own here.
bool writeGeoTiff(const image<unsigned char>& img, std::ostream& out, const CoordinateSystem& cs,
                  const double first[2], const double second[2]) {
    return writeGeoTiffOf(img, out, cs, first, second);
}

bool writeGeoTiff(const image<unsigned short>& img, std::ostream& out, const CoordinateSystem& cs,
                  const double first[2], const double second[2]) {
    return writeGeoTiffOf(img, out, cs, first, second);
}

bool writeGeoTiff(const image<float>& img, std::ostream& out, const CoordinateSystem& cs,
                  const double first[2], const double second[2]) {
    return writeGeoTiffOf(img, out, cs, first, second);
}

// Adds to the georeferencing tags the range of valid samples and the value that marks empty cells.
// If no sample is valid, the sentinels are stored and the minimum is larger than the maximum.
bool writeDemGeoTiff(const image<float>& img, std::ostream& out, const CoordinateSystem& cs,
                     const double first[2], const double second[2], float nodata) {
    ImageProperties properties;
    setGeoTiffProperties(properties, cs, first, second, img.width, img.height, true);
    float smallest, largest;
    validSampleRange(img, nodata, smallest, largest);
    properties[ImageKey::SMinSampleValue] = TypedValue::fromFloat(smallest);
    properties[ImageKey::SMaxSampleValue] = TypedValue::fromFloat(largest);
    std::ostringstream text;
    // The nodata tag is text that readers parse as a number; a global locale could otherwise add
    // digit grouping or a decimal comma.
    text.imbue(std::locale::classic());
    text << nodata;
    properties[ImageKey::GDAL_NODATA] = TypedValue::fromString(text.str());
    return saveGeoTiff(img, out, properties);
}
