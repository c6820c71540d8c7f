// PLY mesh files: the storage format of a frame's model.
#pragma once

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "document/products/mesh_model.h"

class ProgressCallback;

// Reads a mesh file into a caller's model. The project archive code hands an archive member's
// stream to the format's parse function.
class MeshReader {
public:
    virtual ~MeshReader();
    // The base reads nothing and returns false.
    virtual bool readFile(MeshModel& model, const std::string& path, ProgressCallback* progress);
};

// PLY in any of its three encodings. The model is cleared (arrays and history; pages, flags and
// meta stay) and filled: vertices ("x", "y", "z", colours when "red", "green" and "blue" all exist),
// polygons fanned into triangles with flags 0 ("vertex_indices"; items with fewer than three indices
// are dropped), texture coordinates per vertex ("u"/"s"/"texture_u"/"texture_s" and the v names,
// with a vertex "texnumber") or per face corner ("texcoord", with a face "texnumber"; items whose
// list does not hold two values per index are dropped). Per-vertex texture coordinates weld the
// geometric vertices, per-corner ones the texture vertices. Ends with repairIndices. False, with
// the model untouched, when the header is refused, an element count is not a plain decimal, a
// property has a type of unknown size ("int64", say), the body ends before every item the header
// declares has been read (a truncated file, a vertex count past the data), or the file cannot be
// opened. Progress (may be null) every 100 items.
class MeshReaderPLY : public MeshReader {
public:
    bool readFile(MeshModel& model, const std::string& path, ProgressCallback* progress) override;
    static bool parse(MeshModel& model, std::istream& in, ProgressCallback* progress);
};

// Writes a model as PLY. The options are plain fields set between construction and the call.
class MeshWriterPLY {
public:
    bool normals = false;   // per-vertex normals
    bool colors = false;    // per-vertex colours
    bool uv = false;        // per-face texture coordinates, when there is one texture face per face
    bool binary = true;     // binary little-endian, else ascii
    int32_t precision = 3;  // digits after the decimal point in ascii

    // 1 text, 2 binary, 16 normals, 32 colours.
    int capabilities() const { return 51; }
    // The file is replaced only once complete; false for an empty model (no vertex or no face) or
    // when writing fails, leaving an existing file as it was.
    bool writeFile(const MeshModel& model, const std::string& path, ProgressCallback* progress);
    bool writePly(const MeshModel& model, std::ostream& out, ProgressCallback* progress);
};

// Merge records with identical positions (x, then y, then z; positions holding NaN never merge)
// and remap the faces: the records end sorted by position, one per distinct position. Face
// indices outside the array are left as they are. Nothing changes without records or faces.
void weldVertices(std::vector<MeshVertex>& vertices, std::vector<MeshFace>& faces);
void weldTexVertices(std::vector<MeshTexVertex>& texVertices, std::vector<MeshTexFace>& texFaces);
