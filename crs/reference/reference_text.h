#pragma once

// The records the reference readers and writers exchange, and the small text
// routines they share. Reference data are the measured values that tie a chunk
// to the ground: camera positions and angles (GPS/IMU), marker positions and
// scale-bar lengths, held by the document's records in the chunk's coordinate
// system.

#include <cstddef>
#include <istream>
#include <map>
#include <string>
#include <vector>

#include "numerics/matrix.h"

// One line of a reference file as read.
struct ReferenceEntry {
    vector3d location;  // x, y, z in the chunk's coordinate system
    vector3d rotation;  // yaw, pitch, roll in degrees
    bool locationSet = false;
    bool rotationSet = false;
    bool enabled = true;
};

// Options of the character-separated reader; the defaults are those every
// caller starts from. Column indices are 0-based, a negative one meaning no
// such column.
struct ReferenceFormat {
    std::string delimiter = "\t";  // only its first character separates fields
    bool groupDelimiters = false;  // drop empty fields: runs of delimiters act as one
    bool importRotation = true;    // read the yaw, pitch, roll columns
    bool cameras = true;           // apply entries to cameras
    bool markers = true;           // apply entries to markers
    bool ignoreExtension = false;  // compare photo paths without their extension
    int skipRows = 0;              // leading lines passed over, comments included
    int enabledColumn = -1;
    int labelColumn = 0;
    int xColumn = 1;
    int yColumn = 2;
    int zColumn = 3;
    int yawColumn = 4;
    int pitchColumn = 5;
    int rollColumn = 6;
    // Filled by the reader with the entries that matched nothing, by label (the
    // exact bytes of the file).
    std::map<std::string, ReferenceEntry> unmatchedEntries;
};

// Options of the character-separated writer.
struct ReferenceExportOptions {
    std::string separator = "\t";  // written whole between fields
    bool rotation = true;          // orientation columns
    bool errors = true;            // error columns and the total line
    bool estimated = true;         // estimated-value columns
    int precision = 6;             // digits after the decimal point of every number
};

// A coordinate as text: a plain number, or degrees, minutes and seconds when
// the text holds an apostrophe, a double quote or a degree sign (byte 0xB0, so
// both the UTF-8 and the Latin-1 sign match). The sign of such a text comes
// from the first of the letters N, S, E, W in it (S and W negative), else from
// a leading "-"; minus signs inside it are ignored. Unreadable text gives 0.
double parseCoordinate(const std::string& text);

// The next run of the characters "0123456789." at or after position, read as a
// number; position moves past the run (to the end when none remains, the value
// then being 0). At or past the end the value is 0 and position stays.
double scanNumber(const std::string& text, std::size_t& position);

// Appends up to count + 1 lines read by readTextLine, stopping early at the end
// of input. False, reading nothing, when the stream is not good.
bool readPreviewLines(std::istream& stream, std::vector<std::string>& lines, int count);
