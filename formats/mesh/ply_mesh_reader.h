// Importing PLY model files with the texture pages their "comment TextureFile" lines name.
#pragma once

#include <istream>
#include <string>
#include <vector>

#include "document/products/mesh_ply.h"

// MeshReaderPLY for files from outside: after the mesh, page n of a textured model is the image
// the n-th "comment TextureFile" line of the header names beside the file (an empty name leaves
// the page out; one that fails is warned about and left out). A refused file prints
// "Error: can't import model: <reason> (<path>)". The project's own model files are read by
// MeshReaderPLY, whose pages are kept on their own.
class MeshReaderPLYFile : public MeshReaderPLY {
public:
    bool readFile(MeshModel& model, const std::string& path, ProgressCallback* progress) override;
    // The same for an archive entry: the pages are the entries the header names beside it (a
    // tile archive's PLY tiles, for one).
    bool readArchive(MeshModel& model, ArchiveEntryReader& zip, const std::string& name,
                     ProgressCallback* progress) override;
};

// The names of the "comment TextureFile" lines of a PLY header in order, up to "end_header" (the
// rest of each line after one blank, a CR before the line feed dropped).
std::vector<std::string> plyTextureFileNames(std::istream& in);
