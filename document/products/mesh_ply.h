// PLY mesh files: the storage format of a frame's model.
#pragma once

#include <cstdint>
#include <functional>
#include <istream>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "document/products/mesh_model.h"
#include "document/products/mesh_reader.h"
#include "document/products/mesh_writer.h"

class ProgressCallback;

// PLY in any of its three encodings. The model is cleared (arrays and history; pages, flags and
// meta stay) and filled: vertices ("x", "y", "z", colours when "red", "green" and "blue" all exist),
// polygons fanned into triangles with flags 0 ("vertex_indices"; items with fewer than three indices
// are dropped), texture coordinates per vertex ("u"/"s"/"texture_u"/"texture_s" and the v names,
// with a vertex "texnumber") or per face corner ("texcoord", with a face "texnumber"; items whose
// list does not hold two values per index are dropped). Per-vertex texture coordinates weld the
// geometric vertices, per-corner ones the texture vertices. Ends with repairIndices. False, with
// the model untouched, when the header is refused, an element count is not a plain decimal, a
// property has a type of unknown size ("int64", say), the body ends before every item the header
// declares has been read (a truncated file, a vertex count past the data; refused before any item
// is read when the stream can tell its length, and always for items that read no bytes: see
// PlyHeader::checkBody), the body goes on past them, a text line is not of its item's shape (see
// PlyHeader), a binary face corner names a vertex the file does not hold (a text file's are
// repaired), a position or texture coordinate is not finite, an unknown name stands where one the
// model needs is absent (a property renamed by a byte, a vertex without x or y beside an unknown
// property, a list other than texcoord on faces without it, an unknown element where "vertex"
// is absent), a known property is declared twice or y is absent before z, or the file cannot be
// opened. Progress (may be null) every 100 items.
// With a transform (the reader's, or the one passed to parse) positions are mapped in with
// toInternal. The project archive code hands an archive member's stream to parse.
class MeshReaderPLY : public MeshReader {
public:
    bool readArchive(MeshModel& model, ArchiveEntryReader& zip, const std::string& name,
                     ProgressCallback* progress) override;
    bool readFile(MeshModel& model, const std::string& path, ProgressCallback* progress) override;
    // invalidVertexIndices, when given, receives the corners repairIndices set to 0; error, when
    // given, why the read failed, in one line ("the PLY header cannot be read", say).
    static bool parse(MeshModel& model, std::istream& in, ProgressCallback* progress,
                      const WorldTransform* transform = nullptr, uint64_t* invalidVertexIndices = nullptr,
                      std::string* error = nullptr);

    // Why the last readFile or readArchive failed; empty after one that succeeded.
    std::string error;
};

// Writes a model as PLY. The constructor turns colours and texture coordinates off and sets
// precision 3 (binary stays on). Read: transform (positions through toWorld, normals through the
// local frame), normals, colors, uv (per-face texture coordinates, when there is one texture face
// per face), binary (little-endian, else ascii with precision digits after the point, positions
// with outputPositionDecimals of it) and
// textureFormat (0: no texture files and no "comment TextureFile" lines); the comment is not
// written. Every write is false for an empty model (no vertex or no face) or when a stream, the
// archive or a page fails.
class MeshWriterPLY : public MeshWriter {
public:
    MeshWriterPLY();

    // Text, binary, texture files, normals, colours.
    int capabilities() const override { return Text | Binary | TextureFiles | Normals | Colors; }
    // The file is replaced only once complete (a failure leaves an existing file as it was); the
    // pages follow beside it, the first that fails giving false with the model file kept.
    bool writeFile(const MeshModel& model, const std::string& path, ProgressCallback* progress) override;
    bool writeArchive(const MeshModel& model, ArchiveEntryWriter& zip, const std::string& name,
                      ProgressCallback* progress) override;
    // False, adding nothing, when `name` is already in the map; a page name already there fails
    // the write after the model entry.
    bool writeFiles(const MeshModel& model, std::map<std::string, std::string>& files,
                    const std::string& name, ProgressCallback* progress) override;
    // The format into a stream; name (of the file or entry) only feeds the texture comments.
    // True when the stream is still good at the end.
    bool writePly(const MeshModel& model, std::ostream& out, const std::string& name,
                  ProgressCallback* progress);
    bool writePly(const MeshModel& model, std::ostream& out, ProgressCallback* progress);
};

// Merge records with identical positions (x, then y, then z; positions holding NaN never merge)
// and remap the faces: the records end sorted by position, one per distinct position. Face
// indices outside the array are left as they are. Nothing changes without records or faces.
void weldVertices(std::vector<MeshVertex>& vertices, std::vector<MeshFace>& faces);
void weldTexVertices(std::vector<MeshTexVertex>& texVertices, std::vector<MeshTexFace>& texFaces);

// The model's texture mesh as its PLY gives it back. The file keeps one coordinate pair per face
// corner and reading welds them, so two texture vertices at the same coordinates come back as one
// and a texture vertex no face uses not at all. A save calls this first, so that the model keeps
// from then on the count a reopen finds. Only when the count changes are the texture vertices
// replaced (sorted as reading leaves them; the history's records then no longer apply), and only
// when the file carries coordinates (a texture face for every face). True when it changed them.
// On millions of faces this takes most of a second: `point`, when set, runs every so many corners
// (to report, and to throw on a cancel), and what it throws leaves the model as it was.
bool keepTexMeshAsStored(MeshModel& model, const std::function<void()>& point = {});
// keepTexMeshAsStored's work beside the model: what it would change the texture mesh to, in
// stored, and true, when the count changes; the model is not touched.
bool texMeshAsStored(const MeshModel& model, TexMesh& stored, const std::function<void()>& point = {});
