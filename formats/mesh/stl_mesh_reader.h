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
    // False, with the model untouched, for a file that cannot be opened.
    bool readFile(MeshModel& model, const std::string& path, ProgressCallback* progress) override;
};

// Empties the model and parses the stream from its start: ASCII when the first six bytes are
// "solid " (facets of any number of "vertex" lines fanned around their first point, facets of
// fewer than three points dropped, up to "endsolid"), binary otherwise (80-byte header, u32
// count, 50-byte records). On success the vertices are welded, colours cleared and repairIndices
// run. False for a stream already failed, a bad ASCII token or no "endsolid", and a binary count
// larger than the records the stream holds (checked before anything is read) or than 2^31 - 1
// vertices allow; a failed parse leaves what it read, unwelded. Progress (may be null) after every
// facet.
bool parseStl(MeshModel& model, std::istream& stream, const WorldTransform* transform,
              ProgressCallback* progress);
