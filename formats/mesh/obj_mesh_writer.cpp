/*
 * Turns a mesh model into OBJ text and a matching MTL text, then stores both, with the texture
 * page images, as files on disk, as archive entries or as entries of a map. The three member
 * functions differ just in where the bytes go: each calls writeObjText, then writeMtlText, then
 * writeTexturePages when a texture format is set. The texts refer to each other by name, so the
 * "mtllib" and "usemtl" lines take their names from the same two helpers as the MTL. Within the
 * OBJ, v, vn and vt lines come before the faces, which address them by position counted from 1.
 */
#include "formats/mesh/obj_mesh_writer.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "document/images/image_files.h"
#include "document/products/archive_entries.h"
#include "document/products/memory_stream.h"
#include "document/products/mesh_model.h"
#include "document/products/texture_pages.h"
#include "document/tie_points/world_transform.h"
#include "formats/mesh/scene_mesh_output.h"
#include "formats/points/point_export_walk.h"
#include "foundation/progress.h"
#include "numerics/matrix.h"

namespace obj_text {

namespace {

// OBJ text over the shared buffer that reaches the stream in large pieces; numbers as printf's
// %u and %.<precision>f in the C locale.
class TextOut {
public:
    // A negative precision means 6 digits, as printf does when none is given, and both digit
    // counts stop at 64.
    TextOut(std::ostream& stream, int precision, int positionPrecision)
        : sink_(stream),
          precision_(precision < 0 ? 6 : std::min(precision, 64)),
          positionPrecision_(std::min(positionPrecision, 64)) {}

    TextOut& operator<<(const char* s) {
        sink_.text += s;
        return *this;
    }
    TextOut& operator<<(const std::string& s) {
        sink_.text += s;
        return *this;
    }
    TextOut& operator<<(char c) {
        sink_.text += c;
        return *this;
    }
    void index(uint64_t value) { sink_.decimal(value); }
    void number(double value) { sink_.fixed(value, precision_); }
    // "x y z" and the line end, with the digits of numbers or of positions.
    void triple(const vector3d& p) { triple(p, precision_); }
    void position(const vector3d& p) { triple(p, positionPrecision_); }
    // Flushing is considered at line ends alone, so callers must finish each line here or the
    // buffer keeps growing.
    void endLine() {
        sink_.text += '\n';
        sink_.maybeFlush();
    }

private:
    void triple(const vector3d& p, int digits) {
        sink_.fixed(p.x, digits);
        sink_.text += ' ';
        sink_.fixed(p.y, digits);
        sink_.text += ' ';
        sink_.fixed(p.z, digits);
        endLine();
    }

    // There is no explicit final flush: the rest of the text goes out when this member is
    // destroyed, so a TextOut must end before its stream is checked.
    scene_mesh::TextSink sink_;
    int precision_;
    int positionPrecision_;
};

// Counts lines towards the planned total for the progress callback.
using LineProgress = scene_mesh::ItemProgress;

// The usemtl line of page p.
void writeUseMaterial(TextOut& out, const MeshWriterOBJ& writer, const MeshModel& model,
                      const std::string& name, bool textured, int64_t page) {
    out << "usemtl ";
    // The sign test has to come before the cast, which would turn a negative page into a huge
    // unsigned one.
    if (textured && page >= 0 && model.hasTexture(static_cast<uint64_t>(page)))
        out << objMaterialName(writer, name, static_cast<uint64_t>(page));
    else
        out << "Solid";
    out.endLine();
}

// A null tex leaves out texture indices. For corners 0, 2, 3 with texture corners 0, 1, 2 the four
// forms are "f 1 3 4", "f 1/1 3/2 4/3", "f 1//1 3//3 4//4" and "f 1/1/1 3/2/3 4/3/4".
void writeFaceLine(TextOut& out, const MeshFace& face, const MeshTexFace* tex, bool normals) {
    out << 'f';
    for (int k = 0; k < 3; ++k) {
        // Model indices count from 0, OBJ indices from 1. Widening before the addition lets
        // 2147483647 become 2147483648 without overflow. The same number serves as the normal
        // index, because writeVertexLines puts out one vn per vertex in vertex order.
        const uint64_t a = static_cast<uint64_t>(static_cast<uint32_t>(face.vertices[k])) + 1;
        out << ' ';
        out.index(a);
        if (tex) {
            out << '/';
            out.index(static_cast<uint64_t>(static_cast<uint32_t>(tex->texVertices[k])) + 1);
            if (normals) {
                out << '/';
                out.index(a);
            }
        } else if (normals) {
            // The doubled slash marks the empty texture place; with a single one the normal would
            // be read as a texture index.
            out << "//";
            out.index(a);
        }
    }
    out.endLine();
}

// Ends without a blank line, so that the caller can still add a "map_Kd" line to the same
// material.
void writeMaterialBody(std::ostream& out) {
    out << "Ka  1.0 1.0 1.0\n"
           "Kd  1.0 1.0 1.0\n"
           "Ks  0.0 0.0 0.0\n"
           "d  1.0\n"
           "Ns  0.0\n"
           "illum 0\n";
}

}  // namespace

}  // namespace obj_text

std::string mtlFileName(const std::string& name) {
    return texture_pages::splitExtension(name).base + ".mtl";
}

// Both the usemtl and the newmtl lines use this, which keeps them equal. The folder goes first, so
// that a dot in a folder name is not taken for the extension. A name such as "out/" leaves nothing
// before the extension and falls back to "Solid".
std::string objMaterialName(const MeshWriter& writer, const std::string& name, uint64_t page) {
    std::string material = fileNameOfPath(writer.textureFileName(name, page));
    const size_t dot = material.rfind('.');
    if (dot != std::string::npos)
        material.erase(dot);
    std::replace(material.begin(), material.end(), ' ', '_');
    return material.empty() ? std::string("Solid") : material;
}

namespace obj_text {

namespace {

// The "v", "vn" (with normals) and "vt" (with texture coordinates) lines.
void writeVertexLines(TextOut& out, const MeshWriterOBJ& writer, const MeshModel& model, bool uv,
                      LineProgress& lines) {
    const Mesh& mesh = model.mesh();
    for (const MeshVertex& v : mesh.vertices) {
        vector3d p{v.x, v.y, v.z};
        if (writer.transform)
            p = writer.transform->toWorld(p);
        out << "v ";
        out.position(p);
        lines.tick();
    }
    if (writer.normals) {
        std::vector<vector3f> vertexNormals;
        model.vertexNormals(vertexNormals);
        for (size_t i = 0; i < mesh.vertices.size(); ++i) {
            const vector3f& n = vertexNormals[i];
            vector3d r{n.x, n.y, n.z};
            if (writer.transform) {
                const MeshVertex& v = mesh.vertices[i];
                // The frame is taken at the vertex's own untransformed position, so it may differ
                // from vertex to vertex. Its rows are multiplied with the normal, which turns as a
                // direction and gets no offset.
                const matrix3d L = writer.transform->localFrame({v.x, v.y, v.z});
                r = {L(0, 0) * r.x + L(0, 1) * r.y + L(0, 2) * r.z,
                     L(1, 0) * r.x + L(1, 1) * r.y + L(1, 2) * r.z,
                     L(2, 0) * r.x + L(2, 1) * r.y + L(2, 2) * r.z};
            }
            const double length = std::sqrt(r.x * r.x + r.y * r.y + r.z * r.z);
            // Normalising comes after the rotation, so a scale in the frame does not reach the
            // file. The threshold avoids dividing by zero for a vertex without a usable normal;
            // its line is still written, since leaving it out would shift the normal index of all
            // later vertices.
            r = length < 1e-20 ? vector3d{0, 0, 0} : vector3d{r.x / length, r.y / length, r.z / length};
            out << "vn ";
            out.triple(r);
            lines.tick();
        }
    }
    if (uv)
        for (const MeshTexVertex& t : model.texMesh().texVertices) {
            out << "vt ";
            out.number(t.u);
            out << ' ';
            out.number(t.v);
            out.endLine();
            lines.tick();
        }
}

// The face lines, grouped by page behind their usemtl lines when there are several pages.
void writeFaceGroups(TextOut& out, const MeshWriterOBJ& writer, const MeshModel& model,
                     const std::string& name, bool uv, bool textured, int64_t pageCount,
                     LineProgress& lines) {
    const Mesh& mesh = model.mesh();
    const TexMesh& tex = model.texMesh();
    // Without vertices a face line would point at nothing, so faces are left out while the usemtl
    // lines stay.
    const bool writeFaces = !mesh.vertices.empty();
    // The single usemtl line was already written by writeObjText ahead of the vertices. Indexing
    // texFaces is valid here because uv implies equal face counts.
    if (pageCount == 1) {
        if (writeFaces)
            for (size_t f = 0; f < mesh.faces.size(); ++f) {
                writeFaceLine(out, mesh.faces[f], uv ? &tex.texFaces[f] : nullptr, writer.normals);
                lines.tick();
            }
        return;
    }
    // Pages in ascending order, their faces in model order; a face of a negative page belongs to
    // no group, as it names no material.
    std::map<int32_t, std::vector<uint32_t>> byPage;
    // More than one page is possible only with uv on, so texFaces has an entry for each face.
    for (size_t f = 0; f < mesh.faces.size(); ++f)
        if (tex.texFaces[f].page >= 0)
            byPage[tex.texFaces[f].page].push_back(static_cast<uint32_t>(f));
    for (int64_t p = 0; p < pageCount; ++p) {
        writeUseMaterial(out, writer, model, name, textured, p);
        const auto found = byPage.find(static_cast<int32_t>(p));
        if (found == byPage.end() || !writeFaces)
            continue;
        for (uint32_t f : found->second) {
            writeFaceLine(out, mesh.faces[f], &tex.texFaces[f], writer.normals);
            lines.tick();
        }
    }
}

}  // namespace

}  // namespace obj_text

bool writeObjText(const MeshWriterOBJ& writer, const MeshModel& model, std::ostream& stream,
                  const std::string& name, ProgressCallback* progress) {
    if (stream.fail() || stream.bad())
        return false;
    const Mesh& mesh = model.mesh();
    const TexMesh& tex = model.texMesh();
    // With unequal counts a face could not be paired with its UV face, so vt lines, texture
    // indices and page groups are all dropped together.
    const bool uv = writer.uv && tex.texFaces.size() == mesh.faces.size();
    const bool textured = uv && writer.textureFormat != 0;
    {
        // The block ends the life of out, which hands its remaining text to the stream before the
        // flush and the final check below.
        obj_text::TextOut out(stream, writer.precision,
                              outputPositionDecimals(writer.precision, writer.transform));
        out << "mtllib " << fileNameOfPath(mtlFileName(name));
        out.endLine();
        int64_t pageCount = 1;
        if (uv && !mesh.faces.empty()) {
            // Starting from 0 gives one page even if all page numbers are negative. The sum is
            // made in 64 bits, as a highest page of 2147483647 would overflow 32.
            int32_t highest = 0;
            for (const MeshTexFace& t : tex.texFaces)
                highest = std::max(highest, t.page);
            pageCount = int64_t(highest) + 1;
        }
        if (pageCount == 1)
            obj_text::writeUseMaterial(out, writer, model, name, textured, 0);
        // For a cube with 8 vertices, normals, 24 texture vertices and 12 faces this is 16 + 24 +
        // 12 = 52 lines. An empty model would plan 0, hence the minimum of 1 below.
        const double planned = double(mesh.vertices.size()) * (writer.normals ? 2 : 1) +
                               (uv ? double(tex.texVertices.size()) : 0) + double(mesh.faces.size());
        obj_text::LineProgress lines{progress, std::max(planned, 1.0)};
        obj_text::writeVertexLines(out, writer, model, uv, lines);
        obj_text::writeFaceGroups(out, writer, model, name, uv, textured, pageCount, lines);
    }
    // Buffered output may fail as late as here, so the state is tested after the flush.
    stream.flush();
    return !stream.fail() && !stream.bad();
}

bool writeMtlText(const MeshWriterOBJ& writer, const MeshModel& model, const std::string& name,
                  std::ostream& stream) {
    if (stream.fail() || stream.bad())
        return false;
    stream << "newmtl Solid\n";
    obj_text::writeMaterialBody(stream);
    stream << '\n';
    // Pages come from the model's textures, not from its faces, so a page that no face uses still
    // gets a material.
    if (writer.textureFormat != 0)
        for (const auto& page : model.textures()) {
            stream << "newmtl " << objMaterialName(writer, name, page.first) << '\n';
            obj_text::writeMaterialBody(stream);
            // The file name keeps its blanks, unlike the material name: "map_Kd My Model.jpg"
            // belongs to "newmtl My_Model".
            stream << "map_Kd " << fileNameOfPath(writer.textureFileName(name, page.first)) << "\n\n";
        }
    stream.flush();
    return !stream.fail() && !stream.bad();
}

// The path doubles as the model name; the texts themselves mention just its file-name part.
bool MeshWriterOBJ::writeFile(const MeshModel& model, const std::string& path, ProgressCallback* progress) {
    if (!writeFileReplacing(
            path, [&](std::ostream& out) { return writeObjText(*this, model, out, path, progress); }))
        return false;
    if (!writeFileReplacing(mtlFileName(path),
                            [&](std::ostream& out) { return writeMtlText(*this, model, path, out); }))
        return false;
    return textureFormat == 0 || writeTexturePages(model, path, progress);
}

bool MeshWriterOBJ::writeArchive(const MeshModel& model, ArchiveEntryWriter& zip, const std::string& name,
                                 ProgressCallback* progress) {
    std::ostream* entry = zip.beginEntry(name, true);
    if (!entry || !*entry || !writeObjText(*this, model, *entry, name, progress))
        return false;
    // The second entry is begun after the OBJ text is complete, and the pointer is taken anew, for
    // the first stream is finished with by then.
    entry = zip.beginEntry(mtlFileName(name), true);
    if (!entry || !*entry || !writeMtlText(*this, model, name, *entry))
        return false;
    return textureFormat == 0 || writeTexturePages(model, zip, name, progress);
}

bool MeshWriterOBJ::writeFiles(const MeshModel& model, std::map<std::string, std::string>& files,
                               const std::string& name, ProgressCallback* progress) {
    const std::string mtl = mtlFileName(name);
    // Both names are tested before anything is produced, and both texts are built before either is
    // added, so a failure up to that point leaves the map untouched.
    if (files.count(name) || files.count(mtl))
        return false;
    memorystream objText(std::ios::out | std::ios::binary), mtlText(std::ios::out | std::ios::binary);
    if (!writeObjText(*this, model, objText, name, progress) || !writeMtlText(*this, model, name, mtlText) ||
        !addFileBytes(files, name, objText.str()) || !addFileBytes(files, mtl, mtlText.str()))
        return false;
    return textureFormat == 0 || writeTexturePages(model, files, name, progress);
}
