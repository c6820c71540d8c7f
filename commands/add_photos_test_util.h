// Generated photo files for the add-photos tests and benchmark: small JPEGs with a hand-built
// Exif block (make, model, orientation and optionally GPS tags) and multi-page TIFFs.
// Header-only.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tasks/photo_file_test_util.h"

namespace add_photos_fixtures {

using photo_file_fixtures::ExifTags;
using photo_file_fixtures::ExifWriter;
using photo_file_fixtures::patternImage;

// A w x h JPEG with the Exif block of tags as an APP1 segment right after the start marker.
inline bool writeJpeg(const std::string& path, int w, int h, const ExifTags& tags = ExifTags()) {
    return photo_file_fixtures::writeJpeg(path, w, h, &tags);
}

// A TIFF with one grey 8-bit page of each size.
inline bool writeTiff(const std::string& path, const std::vector<std::pair<int, int>>& pages) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif)
        return false;
    for (const auto& [w, h] : pages) {
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, h);
        std::vector<unsigned char> row(static_cast<std::size_t>(w), 90);
        for (int r = 0; r < h; ++r)
            TIFFWriteScanline(tif, row.data(), static_cast<std::uint32_t>(r), 0);
        TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
    return true;
}

}  // namespace add_photos_fixtures
