// Reading the VRML 2.0 text the VRML writer writes: each Shape's IndexedFaceSet (coordinates,
// texture coordinates, coordIndex and texCoordIndex polygons ended by -1) and the url of its
// ImageTexture. Other nodes and fields are stepped over; DEF, USE, PROTO and the transforms of
// grouping nodes are not followed, which the writer never writes.
#pragma once

#include <istream>
#include <string>
#include <vector>

#include "document/products/mesh_reader.h"

class MeshModel;
class ProgressCallback;

// Not in the mesh reader factory, whose model import reads no VRML: the viewer reads the VRML
// tiles of its tile archives with it. Shapes are merged in file order; each shape that carries
// texture coordinates for every face is a texture page of its own, numbered in that order, and
// its ImageTexture url names the page's image (loaded through MeshReader::loadNamedTexture or
// readNamedTexture; one that fails is warned about and its page left out). Polygons are fanned
// around their first corner. A corner past its shape's points is dropped with its polygon and
// counted in invalidVertexIndices. The transform, when set, maps points in with toInternal.
class MeshReaderVRML : public MeshReader {
public:
    // False for a file that cannot be opened or holds no "#VRML V2.0" header.
    bool readFile(MeshModel& model, const std::string& path, ProgressCallback* progress) override;
    // The same for an entry of an archive, at most 256 MiB, its images entries beside it.
    bool readArchive(MeshModel& model, ArchiveEntryReader& zip, const std::string& name,
                     ProgressCallback* progress) override;

    // The ImageTexture url of each texture page of the last read, in page order.
    std::vector<std::string> pageImages;
    // Why the last read refused the text ("field coordIndex: \"-1.0\" is not an integer"); empty
    // otherwise, and for a text without the header.
    std::string error;
};

// The text into the model (emptied first), setting reader.pageImages and
// reader.invalidVertexIndices; false without the header, with unbalanced braces or brackets, a
// word of a number list that reads whole as no number of the field's kind, or a coordinate list
// of no whole number of points, setting reader.error.
bool readVrmlText(MeshReaderVRML& reader, MeshModel& model, const std::string& text);
