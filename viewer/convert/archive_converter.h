// The conversion of a tile archive back into a tiled model file (.tls): each node's mesh entries
// read with the reader of their format, merged into one mesh and written as one tile, level by
// level, then the tile index and the trailer.
#pragma once

#include <string>

#include "crs/coordinate_system.h"
#include "numerics/matrix.h"

class MeshModel;
class ProgressCallback;

struct ArchiveConverter {
    // The identity transform and the system of kind 0.
    ArchiveConverter();

    std::string source;  // UTF-8 path of the tile archive
    std::string output;  // UTF-8 path of the tiled model file
    matrix4d transform;  // the dataset's, row by row; replaces the one of "index.dat"
    CoordinateSystem crs;

    // Prints "can't open ZIP file" or "can't load index" and fails; "warning: old index format"
    // when "index.dat" is read in the older layout. A tree without nodes fails silently, as does an
    // output that cannot be created; an output that viewer::refusedOutput refuses (the source or an
    // open dataset) fails after its message. Entries without a reader, outside the archive's folder or that
    // do not read are skipped, so their node may be an empty tile. A failed tile or index write fails and
    // leaves the partial file.
    bool toTiles(ProgressCallback* progress) const;

    // Appends source to target: vertex and texture-coordinate numbers raised by target's counts,
    // texture pages by one more than the largest page target's texture faces use. Prints
    // "nfaces: F ntexfaces: T" when source's face and texture-face counts differ, and appends both.
    static void mergeMesh(MeshModel& target, const MeshModel& source);
};
