/*
 * Runs the base PLY import first, then opens the same file or archive entry a second time and
 * scans its header for texture names, where a name's place in the list is its page number. Meshes
 * with no textured faces skip that second pass. Page loading has no say in the result: once the
 * mesh is in, both readers return true.
 */
#include "formats/mesh/ply_mesh_reader.h"

#include <iostream>

#include "document/products/archive_entries.h"
#include "document/products/mesh_model.h"
#include "foundation/utf8.h"

std::vector<std::string> plyTextureFileNames(std::istream& in) {
    static const std::string kComment = "comment TextureFile";
    std::vector<std::string> names;
    std::string line;
    while (std::getline(in, line)) {
        // The stream is binary, so a CR stays on the line; left there, "end_header" would not
        // match and the scan would run on into the body.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line == "end_header")
            break;
        if (line.compare(0, kComment.size(), kComment) != 0)
            continue;
        // A bare keyword still takes a place, so later names keep their page: a bare line and then
        // "comment TextureFile b.jpg" give {"", "b.jpg"}, with b.jpg as page 1.
        if (line.size() == kComment.size())
            names.emplace_back();
        else if (line[kComment.size()] == ' ')
            names.push_back(line.substr(kComment.size() + 1));
    }
    return names;
}

bool MeshReaderPLYFile::readFile(MeshModel& model, const std::string& path, ProgressCallback* progress) {
    if (!MeshReaderPLY::readFile(model, path, progress)) {
        std::cout << "Error: can't import model: " << error << " (" << path << ")" << std::endl;
        return false;
    }
    if (model.texMesh().texFaces.empty())
        return true;
    // The header has been read whole once, so its lines are bounded.
    utf8::ifstream in(path.c_str(), std::ios_base::in | std::ios_base::binary);
    const std::vector<std::string> names = plyTextureFileNames(in);
    for (size_t page = 0; page < names.size(); ++page)
        if (!names[page].empty())
            loadNamedTexture(model, path, names[page], page, progress);
    return true;
}

bool MeshReaderPLYFile::readArchive(MeshModel& model, ArchiveEntryReader& zip, const std::string& name,
                                    ProgressCallback* progress) {
    if (!MeshReaderPLY::readArchive(model, zip, name, progress))
        return false;
    if (model.texMesh().texFaces.empty())
        return true;
    // The header has been read whole once, so its lines are bounded.
    std::istream* in = zip.openEntry(name);
    // The mesh is already read by now, so an entry that does not open again costs only its pages.
    if (!in)
        return true;
    const std::vector<std::string> names = plyTextureFileNames(*in);
    for (size_t page = 0; page < names.size(); ++page)
        if (!names[page].empty())
            readNamedTexture(model, zip, name, names[page], page);
    return true;
}
