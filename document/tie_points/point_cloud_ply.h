// The files of the sparse cloud's parts: binary little-endian PLY with one "vertex" element.
//
//   tracks       property uchar red, green, blue                  3 bytes a record
//   points       property float x, y, z; property uint id         16 bytes (valid points only)
//   projections  property float x, y; property int id             12 bytes
//
// The writers produce exactly these headers, each line ended by a line feed. The readers take
// any PLY (binary little-endian, binary big-endian or ascii) whose first "vertex" element holds
// the named properties among others, of any scalar type (integers wrap into the 32-bit track
// index, reals truncate); elements before and after "vertex" are skipped, and the body must end
// exactly where they do (a text body: one line per item, see PlyHeader). Binary
// little-endian files are read record by record and refuse list properties up to the vertices;
// the other encodings are read value by value, where a list is skipped and gives 0.
#pragma once

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "document/tie_points/point_cloud_parts.h"
#include "foundation/ply_header.h"

class PointCloud;
class ProgressCallback;

// The "vertex" element of a PLY header: its record count, the byte size of one record, each
// property with its offset in the record, and the bytes of the elements stored before it.
struct PlyVertexLayout {
    struct Property {
        std::string name;
        PlyValueType type = PlyUInt8;
        uint32_t offset = 0;
    };
    uint64_t count = 0;
    uint32_t recordSize = 0;
    uint64_t bytesBefore = 0;
    std::vector<Property> properties;

    // The property of that name; null when absent.
    const Property* find(const std::string& name) const;
};

// Reads a header up to and including "end_header" (PlyHeader) and describes its "vertex"
// element. False when the stream does not start with a binary little-endian PLY header that has
// a "vertex" element, when that element or one before it has list properties, types of unknown
// size, more than 256 properties or a count that is not a plain decimal below 2^31, or when a
// header line is implausibly long; the read position is then unspecified.
bool readPlyVertexLayout(std::istream& in, PlyVertexLayout& layout);

// Replace the part's records by those of the file. The record count must fit the bytes the
// stream still holds (when it can tell; a text body grows the records only as it is read) and
// every record must be read in full: a bad header, a missing property, an element of items that
// read no bytes, a short file, a body with bytes past its items or a text line that is not of its
// item's shape gives false and leaves
// the records empty. Points come back
// valid and unselected. progress (may be null) hears every 256 records and 100 at the end.
bool readTrackColorsPly(PointCloudTracks* part, ProgressCallback* progress, std::istream& in);
bool readPointsPly(PointCloudPoints* part, ProgressCallback* progress, std::istream& in);
bool readProjectionsPly(PointCloudProjections* part, std::istream& in);

// Write the part's records with the header above; progress (may be null) hears every 100
// records. False for a null part or when the stream fails.
bool writeTrackColorsPly(const PointCloudTracks* part, ProgressCallback* progress, std::ostream& out);
bool writePointsPly(const PointCloudPoints* part, ProgressCallback* progress, std::ostream& out);
bool writeProjectionsPly(const PointCloudProjections* part, std::ostream& out);

// The merged layout of older projects: one vertex per track with float x, y, z of the track's
// point (0 without one), uchar red, green, blue, then uint frame when frames is given (the frame
// index of each track; missing entries write 0) and uint flags (1 when the track has a valid
// point, else 0): 19 bytes a record, 23 with frames. False for null parts or a failed stream.
bool writeLegacyPointsPly(const PointCloudTracks* tracks, const PointCloudPoints* points,
                          ProgressCallback* progress, std::ostream& out, const std::vector<uint32_t>* frames);
// Reads that layout (x, y, z required; colours white and flags valid when absent) into tracks
// and points: point i belongs to track i, valid unless flags has bit 0 clear. When frames is
// given and the file has "frame", it receives one frame index per vertex (otherwise it is left
// empty). Same count and length checks as the readers above; false leaves both parts empty.
bool readLegacyPointsPly(PointCloudTracks* tracks, PointCloudPoints* points, ProgressCallback* progress,
                         std::istream& in, std::vector<uint32_t>* frames);

// The whole cloud in the merged layout: its tracks and points taken through PointCloud::tracks and
// PointCloud::points (loaded when needed), frame numbers when `frames` is given and not empty.
// False, writing nothing, without tracks, or when a non-empty frame list holds fewer entries than
// there are tracks; false when the stream fails.
bool writePointCloudPly(PointCloud& cloud, ProgressCallback* progress, std::ostream& out,
                        const std::vector<uint32_t>* frames);
// Reads the merged layout into new parts and installs them (setPoints, setTracks); frames, when
// given, receives the per-track frame numbers of a file that has them. False, with the cloud
// untouched, for a refused header or a short body.
bool readPointCloudPly(PointCloud& cloud, ProgressCallback* progress, std::istream& in,
                       std::vector<uint32_t>* frames);

// Reads the header only (any encoding) and sets the part's stored count to the count of its last
// "vertex" element, leaving the records unloaded; false, changing nothing, for a null part, a
// refused header, a file without "vertex" or a count that is not a plain decimal.
bool readPlyVertexCount(PointCloudTracks* part, std::istream& in);
bool readPlyVertexCount(PointCloudPoints* part, std::istream& in);
bool readPlyVertexCount(PointCloudProjections* part, std::istream& in);
