/*
 * Builds VRML 2.0 text from a mesh and hands it to a file, an archive entry or a map of named
 * contents. writeVrmlText writes the header, then a Viewpoint per camera, then a Shape per texture
 * page, all appended to one TextSink that is flushed along the way and once at the end. The index
 * vectors it allocates are passed to every writeShape call, which resets them and numbers that
 * page's vertices from 0. The three MeshWriterVRML methods differ only in where the text goes;
 * each writes the text first and the texture pages only after it succeeded.
 */
#include "formats/mesh/vrml_mesh_writer.h"

#include <algorithm>
#include <cmath>
#include <ostream>

#include "document/products/mesh_model.h"
#include "document/tie_points/world_transform.h"
#include "formats/mesh/scene_camera_pose.h"
#include "formats/mesh/scene_mesh_output.h"
#include "formats/points/point_export_walk.h"
#include "foundation/progress.h"

namespace vrml_mesh {

// Works byte by byte and changes only quotes and backslashes, so a line break or UTF-8 text passes
// through as it is. Both the camera labels and the texture url go through here, because a bare
// quote would end the VRML string early.
std::string escapeString(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out;
}

constexpr float kByteUnit = 0.003921569f;  // 1/255 in single precision

// A list of items: ", " between items, a line end and the indentation before every group.
class ItemList {
public:
    // Keeps the reference and the indent pointer, so both must outlive the list. The group must
    // not be 0, since next() divides by it.
    ItemList(scene_mesh::TextSink& sink, size_t group, const char* indent)
        : sink_(sink), group_(group), indent_(indent) {}
    // Must be called before each item, not after it. With a group of 4 the fifth item sees count_
    // 4 and writes ", ", then the line break and indent, so a full line ends in a comma and a
    // space. A list without items writes nothing, not even the first line break.
    void next() {
        if (count_ > 0)
            sink_.text += ", ";
        if (count_ % group_ == 0) {
            sink_.text += '\n';
            sink_.text += indent_;
        }
        ++count_;
    }

private:
    scene_mesh::TextSink& sink_;
    size_t group_;
    const char* indent_;
    size_t count_ = 0;
};

using scene_mesh::ItemProgress;

// The pose comes from cameraPose with the writer's transform, so the viewpoint stands in the same
// coordinates as the points that writeShape transforms.
void writeViewpoint(const MeshWriter& writer, const MeshCamera& camera, scene_mesh::TextSink& sink) {
    vector3d center;
    matrix3d axes;
    scene_mesh::cameraPose(camera, writer.transform, center, axes);
    const scene_mesh::AxisAngle orientation = scene_mesh::sceneCameraOrientation(axes);
    // VRML's fieldOfView is the angle across the smaller side of the view, hence the minimum of
    // width and height.
    const double side = double(std::min(camera.width, camera.height));
    // The angle is 2 * atan((side / 2) / f) with f the mean of the two focal lengths; the halves
    // cancel, leaving side over their sum. A side of 4000 with both focal lengths 4000 gives 2 *
    // atan(0.5), about 0.927 radians.
    const double fov = 2 * std::atan(side / (camera.calibration(0, 0) + camera.calibration(1, 1)));
    const int p = writer.precision;
    const int digits = outputPositionDecimals(p, writer.transform);
    // An alias of the sink's own buffer: literals appended here and numbers appended by sink.fixed
    // interleave in the order written, which the comma expressions below rely on.
    std::string& t = sink.text;
    t += "    Viewpoint {\n      position ";
    sink.fixed(center.x, digits), t += ' ', sink.fixed(center.y, digits), t += ' ',
        sink.fixed(center.z, digits);
    t += "\n      orientation ";
    sink.fixed(orientation.axis.x, p), t += ' ', sink.fixed(orientation.axis.y, p), t += ' ';
    sink.fixed(orientation.axis.z, p), t += ' ', sink.fixed(orientation.angle, p);
    t += "\n      description \"" + escapeString(camera.label) + "\"\n      fieldOfView ";
    sink.fixed(fov, p);
    t += "\n    }\n";
}

// What stays the same for every page of one document. It holds references, so the caller's objects
// must outlive it; normals is empty unless writer.normals is set and is indexed by model vertex.
struct ShapeInput {
    const MeshModel& model;
    const MeshWriter& writer;
    bool texcoords;
    const std::vector<vector3f>& normals;
    const std::string& name;
};

// One Shape of the faces of page `page` (every face without texture coordinates).
void writeShape(const ShapeInput& in, int32_t page, std::vector<int32_t>& vertexIndex,
                std::vector<int32_t>& texIndex, scene_mesh::TextSink& sink, ItemProgress& progress) {
    const Mesh& mesh = in.model.mesh();
    const TexMesh& tex = in.model.texMesh();
    const MeshWriter& writer = in.writer;
    const int p = writer.precision;
    const int digits = outputPositionDecimals(p, writer.transform);
    std::string& t = sink.text;
    // Without texture coordinates the page number is ignored, and the short circuit keeps texFaces
    // from being indexed when it may not match the faces.
    const auto onPage = [&](size_t f) { return !in.texcoords || tex.texFaces[f].page == page; };
    // Mark, then renumber in model order.
    std::fill(vertexIndex.begin(), vertexIndex.end(), -1);
    // In both vectors -1 means not on this page. The reset is needed because they still hold the
    // numbers of the page before.
    std::fill(texIndex.begin(), texIndex.end(), -1);
    for (size_t f = 0; f < mesh.faces.size(); ++f)
        if (onPage(f))
            for (int k = 0; k < 3; ++k) {
                vertexIndex[size_t(mesh.faces[f].vertices[k])] = 0;
                if (in.texcoords)
                    texIndex[size_t(tex.texFaces[f].texVertices[k])] = 0;
            }
    std::vector<size_t> used, usedTex;
    // Turns each mark into the vertex's place in the page's list. The first vertex gets number 0,
    // the same value as the mark, which does no harm because each entry is visited once. If a page
    // uses vertices 1, 2 and 3, they become 0, 1 and 2, and `used` maps them back.
    for (size_t v = 0; v < vertexIndex.size(); ++v)
        if (vertexIndex[v] == 0) {
            vertexIndex[v] = int32_t(used.size());
            used.push_back(v);
        }
    // Texture vertices are numbered apart from the positions, so a corner may have different
    // numbers in the two index lists. The vector is empty without texture coordinates and the loop
    // does nothing.
    for (size_t v = 0; v < texIndex.size(); ++v)
        if (texIndex[v] == 0) {
            texIndex[v] = int32_t(usedTex.size());
            usedTex.push_back(v);
        }
    // Each face on the page as its three corners, corner(f, k) through `number`, then -1.
    const auto faceIndexList = [&](ItemList& list, const std::vector<int32_t>& number, auto corner) {
        // Both index lists run through the faces in the same order, so polygon n of texCoordIndex
        // belongs to polygon n of coordIndex. A whole face with its -1 is one list item, so a
        // group counts faces, not numbers.
        for (size_t f = 0; f < mesh.faces.size(); ++f)
            if (onPage(f)) {
                list.next();
                for (int k = 0; k < 3; ++k) {
                    sink.decimal(int64_t(number[size_t(corner(f, k))]));
                    t += ", ";
                }
                t += "-1";
                sink.maybeFlush();
                progress.tick();
            }
    };

    t += "    Shape\n    {\n      geometry IndexedFaceSet {\n        creaseAngle .5\n        solid FALSE\n";
    t += "        coord Coordinate {\n          point\n          [";
    ItemList points(sink, 4, "            ");
    for (size_t v : used) {
        const MeshVertex& mv = mesh.vertices[v];
        vector3d pos{mv.x, mv.y, mv.z};
        if (writer.transform)
            pos = writer.transform->toWorld(pos);
        points.next();
        sink.fixed(pos.x, digits), t += ' ', sink.fixed(pos.y, digits), t += ' ', sink.fixed(pos.z, digits);
        sink.maybeFlush();
        progress.tick();
    }
    t += "\n          ]\n        }\n";
    if (writer.colors) {
        t += "        color Color {\n          color\n          [";
        ItemList colors(sink, 4, "            ");
        // Colours follow the order of `used`, as the points do. With no colorIndex written, VRML
        // looks colours up through coordIndex, so a different order would colour the wrong
        // corners; the normals below depend on the same order.
        for (size_t v : used) {
            const MeshVertex& mv = mesh.vertices[v];
            colors.next();
            sink.fixed(float(mv.red) * kByteUnit, p), t += ' ';
            sink.fixed(float(mv.green) * kByteUnit, p), t += ' ';
            sink.fixed(float(mv.blue) * kByteUnit, p);
            sink.maybeFlush();
            progress.tick();
        }
        t += "\n          ]\n        }\n";
    }
    if (writer.normals) {
        t += "        normal Normal {\n          vector\n          [";
        ItemList vectors(sink, 4, "            ");
        for (size_t v : used) {
            // The normal is turned by the frame at its own vertex, which is why the untransformed
            // position is passed. That frame may also scale, so the length is taken after the
            // turn.
            vector3d n{in.normals[v].x, in.normals[v].y, in.normals[v].z};
            if (writer.transform) {
                const MeshVertex& mv = mesh.vertices[v];
                transformVector3(writer.transform->localFrame({mv.x, mv.y, mv.z}), n, false, n);
            }
            const double length = std::sqrt(dot(n, n));
            // A normal too short to divide by its length is replaced with a default vector, which
            // keeps infinities and NaN out of the text while the list still has one entry per
            // point.
            n = length < 1e-20 ? vector3d() : (1.0 / length) * n;
            vectors.next();
            sink.fixed(n.x, p), t += ' ', sink.fixed(n.y, p), t += ' ', sink.fixed(n.z, p);
            sink.maybeFlush();
            progress.tick();
        }
        t += "\n          ]\n        }\n";
    }
    if (in.texcoords) {
        // The line end after this bracket and the one ItemList puts before its first item together
        // leave an empty line; the coord list's bracket has no line end of its own.
        t += "\n        texCoord TextureCoordinate\n        {\n          point\n          [\n";
        ItemList uvs(sink, 12, "          ");
        for (size_t v : usedTex) {
            uvs.next();
            sink.fixed(tex.texVertices[v].u, p), t += ' ', sink.fixed(tex.texVertices[v].v, p);
            sink.maybeFlush();
            progress.tick();
        }
        t += "\n          ]\n        }\n        texCoordIndex\n        [\n";
        ItemList indices(sink, 4, "          ");
        faceIndexList(indices, texIndex, [&](size_t f, int k) { return tex.texFaces[f].texVertices[k]; });
        t += "\n        ]\n";
    }
    t += "        coordIndex\n        [";
    ItemList indices(sink, 6, "          ");
    faceIndexList(indices, vertexIndex, [&](size_t f, int k) { return mesh.faces[f].vertices[k]; });
    t += "\n        ]\n      }\n      appearance Appearance\n      {\n        material Material\n        {\n";
    t += "\t       ambientIntensity 0.2\n";
    // Does not ask for texture coordinates: with them off, the single Shape is page 0 and still
    // names that page's image if the model has one.
    const bool textured = writer.textureFormat != 0 && in.model.hasTexture(uint64_t(page));
    if (textured) {
        t += "\t       diffuseColor 1 1 1\n";
    } else {
        t += "\t       diffuseColor ";
        sink.fixed(0.341176f, p), t += ' ', sink.fixed(0.560784f, p), t += ' ', sink.fixed(0.878431f, p);
        t += '\n';
    }
    t += "\t       specularColor .1 .1 .1\n\t       shininess .5\n        }\n";
    // Only the file name goes into the url, since the image lies beside the text: "out/model.wrl"
    // gives "model.jpg" for page 0.
    if (textured)
        t += "        texture ImageTexture { url \"" +
             escapeString(fileNameOfPath(writer.textureFileName(in.name, uint64_t(page)))) + "\" }\n";
    t += "      }\n    }\n";
}

}  // namespace vrml_mesh

bool writeVrmlText(const MeshWriter& writer, const MeshModel& model, std::ostream& out,
                   const std::string& name, ProgressCallback* progress) {
    const Mesh& mesh = model.mesh();
    const TexMesh& tex = model.texMesh();
    // Texture coordinates are written only when each face has a texture face; otherwise the whole
    // mesh becomes one Shape without them.
    const bool texcoords = writer.uv && tex.texFaces.size() == mesh.faces.size();
    std::vector<vector3f> normals;
    if (writer.normals)
        model.vertexNormals(normals);
    int32_t pages = 1;
    // Pages run from 0 to the highest number in use, so faces on pages 0 and 2 give three Shapes,
    // the middle one with empty lists.
    if (texcoords && !mesh.faces.empty()) {
        int32_t highest = 0;
        for (const MeshTexFace& f : tex.texFaces)
            highest = std::max(highest, f.page);
        pages = highest + 1;
    }
    const double V = double(mesh.vertices.size()), F = double(mesh.faces.size());
    // One unit per vertex or face for each list that will be written; texture coordinates add
    // their points and a second index list.
    scene_mesh::ItemProgress itemProgress{progress, V + F + (writer.colors ? V : 0) +
                                                        (writer.normals ? V : 0) +
                                                        (texcoords ? double(tex.texVertices.size()) + F : 0)};
    scene_mesh::TextSink sink(out);
    sink.text += "#VRML V2.0 utf8\n\nNavigationInfo {\n\ttype [ \"EXAMINE\", \"ANY\" ]\n}\n";
    sink.text += "Transform {\n  scale 1.0 1.0 1.0\n  translation 0.0 0.0 0.0\n  children\n  [\n";
    for (const MeshCamera& camera : writer.cameras)
        vrml_mesh::writeViewpoint(writer, camera, sink);
    std::vector<int32_t> vertexIndex(mesh.vertices.size()), texIndex(texcoords ? tex.texVertices.size() : 0);
    const vrml_mesh::ShapeInput input{model, writer, texcoords, normals, name};
    for (int32_t page = 0; page < pages; ++page)
        vrml_mesh::writeShape(input, page, vertexIndex, texIndex, sink, itemProgress);
    sink.text += "  ]\n}\n";
    // Has to come before the stream is checked, or a failure in the last buffered text would go
    // unnoticed.
    sink.flush();
    return out.good();
}

MeshWriterVRML::MeshWriterVRML() {
    normals = false;
    colors = false;
    uv = false;
    precision = 3;
}

// The path also serves as the document name, from which both the urls in the text and the page
// files are named, so the two must be given the same one.
bool MeshWriterVRML::writeFile(const MeshModel& model, const std::string& path, ProgressCallback* progress) {
    if (!scene_mesh::writeDocumentFile(
            path, [&](std::ostream& out) { return writeVrmlText(*this, model, out, path, progress); }))
        return false;
    return textureFormat == 0 || writeTexturePages(model, path, progress);
}

bool MeshWriterVRML::writeArchive(const MeshModel& model, ArchiveEntryWriter& zip, const std::string& name,
                                  ProgressCallback* progress) {
    if (!scene_mesh::writeDocumentEntry(
            zip, name, [&](std::ostream& out) { return writeVrmlText(*this, model, out, name, progress); }))
        return false;
    return textureFormat == 0 || writeTexturePages(model, zip, name, progress);
}

bool MeshWriterVRML::writeFiles(const MeshModel& model, std::map<std::string, std::string>& files,
                                const std::string& name, ProgressCallback* progress) {
    if (!scene_mesh::writeDocumentToFiles(
            files, name, [&](std::ostream& out) { return writeVrmlText(*this, model, out, name, progress); }))
        return false;
    return textureFormat == 0 || writeTexturePages(model, files, name, progress);
}
