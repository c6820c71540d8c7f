// Reading a tile stream (the layout in tls_tile_writer.h) back into a mesh model.
#pragma once

#include <istream>
#include <string>

#include "document/products/mesh_reader.h"

class MeshModel;
class ProgressCallback;

// The tile reader, for a file or an archive entry that holds one tile stream. The reader keeps
// no state between calls; its transform, when set, maps positions in with toInternal.
class MeshReaderTLS : public MeshReader {
public:
    // False, with the model emptied, for an entry that does not exist.
    bool readArchive(MeshModel& model, ArchiveEntryReader& zip, const std::string& name,
                     ProgressCallback* progress) override;
    // False, with the model emptied, for a file that cannot be opened.
    bool readFile(MeshModel& model, const std::string& path, ProgressCallback* progress) override;
};

// Empties the model (its texture pages stay) and reads the tile stream at the stream's position:
// the k-th page becomes texture page k, its TIMG bytes (when L > 0) a new page texture replacing
// one of that index. Texture coordinates of a page are kept only while the model read so far has
// one UV vertex per vertex and one UV face per face; normals are read and dropped; a page
// without colours gets black vertices. False on a wrong tag or version, a chunk that ends early,
// a count that asks for more bytes than the stream has left, a triangle corner not below the
// page's vertex count, or a page that would take the model past 2^31 - 1 vertices; the model
// then keeps the pages before the failing one and nothing of it. Progress is not called.
bool readTlsTile(const MeshReaderTLS& reader, MeshModel& model, std::istream& stream,
                 ProgressCallback* progress);
