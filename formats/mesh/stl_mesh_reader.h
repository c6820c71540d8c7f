// STL import, ASCII and binary.
#pragma once

#include <istream>
#include <string>

#include "document/products/mesh_reader.h"

class MeshModel;
class ProgressCallback;
class WorldTransform;

// Reads files only (readArchive stays the base's false). The transform, when set, maps the
// corners in with toInternal.
class MeshReaderSTL : public MeshReader {
public:
    // False, with the model untouched, for a file that cannot be opened. A refusal is printed as
    // "Error: can't import model: " with the reason and the path in brackets, and kept in error.
    bool readFile(MeshModel& model, const std::string& path, ProgressCallback* progress) override;

    // Why the last readFile failed; empty after one that succeeded.
    std::string error;
};

// Empties the model and parses the stream from its start. The form is told by the size: binary
// (80-byte header, u32 count, 50-byte records) when the stream holds exactly 84 + 50 x count
// bytes, whatever the header's first word; otherwise ASCII when the first six bytes are "solid "
// (facets of exactly three "vertex" lines, up to "endsolid"). A stream that cannot tell its size is binary
// unless it starts with "solid ", and its body must end where the count says. On success the vertices are
// welded, colours cleared and repairIndices run. False, with the reason in error (when given, in one line,
// with the line of a bad ASCII token), for a stream already failed, a file of neither form (a binary count
// short of or beyond the body, bytes inserted or cut), a bad ASCII token, a facet of other than three
// vertices, a position that is not finite (NaN, infinity, or beyond the float range once mapped; in either
// form), no "endsolid", or more corners than 2^31 - 1 vertices allow; a failed parse leaves what it read,
// unwelded. Progress (may be null) after every facet.
bool parseStl(MeshModel& model, std::istream& stream, const WorldTransform* transform,
              ProgressCallback* progress, std::string* error = nullptr);
