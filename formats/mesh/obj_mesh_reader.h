// Importing the geometry of Wavefront OBJ text: positions, texture coordinates and polygons,
// with the texture page of each face taken from the material the file names for it.
#pragma once

#include <istream>
#include <string>
#include <vector>

#include "document/products/mesh_reader.h"

class MeshModel;
class ProgressCallback;

// Reads files and archive entries. The transform, when set, maps "v" positions in with
// toInternal. A textured model's pages are the "map_Kd" images of the materials in the "mtllib"
// files (or entries) beside it (MeshReader::loadNamedTexture or readNamedTexture; an image that
// fails is warned about and its page left out).
class MeshReaderOBJ : public MeshReader {
public:
    // False, with the model untouched, for a file that cannot be opened; false, with the line
    // "Error: can't import model: <error> (<path>)", for one whose text readObjText refuses.
    bool readFile(MeshModel& model, const std::string& path, ProgressCallback* progress) override;
    // The same for an entry of the archive; its libraries and images are entries beside it (a
    // library over 16 MiB is skipped).
    bool readArchive(MeshModel& model, ArchiveEntryReader& zip, const std::string& name,
                     ProgressCallback* progress) override;

    // The materials of the last read in order of first use by a face: the position of a name is
    // the texture page of its faces. Faces before any "usemtl" use the empty name.
    std::vector<std::string> materials;
    // The rest of each "mtllib" line of the last read.
    std::vector<std::string> materialLibraries;
    // Why the last read refused the text ("line 7: \"abc\" is not a number"); empty otherwise.
    std::string error;
};

// Empties the materials, libraries and the model (its texture pages stay) and parses the whole
// stream; "mtllib" lines are kept, not read.
// "v" (x y z, each a finite number; what follows them is not read), "vt" (u, and v or 0) and "f"
// lines (corners i, i/t, i/t/n or i//n; indices from 1, negative ones counted back from the last
// read; polygons fanned around their first corner) and "usemtl" are read; "#" lines and other
// keywords are skipped. A "v", "vt" or "f" line that does not read whole (a value that is no
// number or index, a coordinate missing or not finite, after a vertex's coordinates anything but
// nothing, a weight, or a colour of three or four numbers from 0 to 1, or another count of them
// than the first vertex gives, an index 0, fewer than three corners), and a data line the text
// ends inside (no line feed after it: a file cut there), refuses the text: false, the model
// emptied, reader.error naming the line ("line 7: \"abc\" is not a number", "line 9: a face of
// 2 corners is no polygon"). At the end a model without vertices loses its faces, one without UV
// vertices its UV faces, and a UV face count that differs from the face count the texture mesh;
// the model has colours when its vertices give them (an alpha is dropped with a warning), and
// repairIndices resets out-of-range indices with its warnings.
// Progress (may be null) after every line by stream position; it may throw `aborted`, leaving the
// model half filled. False also for a stream already failed.
bool readObjText(MeshReaderOBJ& reader, MeshModel& model, std::istream& stream, ProgressCallback* progress);
