// Exif (APP1) and MPF (APP2) metadata blocks of JPEG files, read into image property maps.
// The parser works on a block in memory and never reads outside it: truncated directories, offsets
// beyond the block, unknown types and impossible rationals only drop the entries concerned.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/image.h"

// One row of a tag table: the property key, the TIFF tag and, for directory pointers, the table of
// the directory pointed to. A row with key -1 ends the table.
struct ExifTagRow {
    int32_t key;
    uint16_t tag;
    const ExifTagRow* subTable;
};

// Main directory chain of an Exif block (with the Exif and GPS sub-directory pointers), the Exif
// sub-directory, the GPS sub-directory and the MPF index and attribute directories.
const ExifTagRow* exifMainTable();
const ExifTagRow* exifSubTable();
const ExifTagRow* exifGpsTable();
const ExifTagRow* mpfTable();

// Reads an Exif APP1 payload ("Exif" and two zero bytes, then a TIFF structure) into properties:
// the main image's directory (IFD0) with its Exif and GPS sub-directories; the thumbnail's
// directory after it is not read. ASCII values end at their first zero byte and lose trailing
// blanks. False, storing nothing, for a short payload, a wrong signature or an invalid byte-order
// mark.
bool parseExifBlock(const unsigned char* payload, size_t length, ImageProperties& properties);
// Reads an MPF APP2 payload ("MPF" and a zero byte, then a TIFF structure) into properties: the
// whole directory chain (the MP index, then the attribute directory).
bool parseMpfBlock(const unsigned char* payload, size_t length, ImageProperties& properties);

// Reads the directory at base + offset against table, storing every value found and following the
// rows that carry a sub-table. Offsets are relative to base; nothing at or beyond end is read.
void parseExifDirectory(const unsigned char* base, const unsigned char* end, uint32_t offset, bool bigEndian,
                        const ExifTagRow* table, ImageProperties& properties);
