/*
 * Turns a mesh and its cameras into a 3DS document. Face corners become points that are distinct
 * in both vertex and texture vertex, the faces are split by texture page and then into parts small
 * enough for 16-bit numbers, and the cameras follow. writeDocument builds all of this in an
 * Io3ds::File and sends it to the stream at the end. writeFile, writeArchive and writeFiles each
 * supply the stream through a scene_mesh helper and add the texture pages once the document has
 * succeeded.
 */
#include "formats/mesh/3ds_mesh_writer.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <set>

#include "document/products/mesh_model.h"
#include "document/tie_points/world_transform.h"
#include "formats/mesh/io3ds_chunks.h"
#include "formats/mesh/scene_camera_pose.h"
#include "formats/mesh/scene_mesh_output.h"
#include "foundation/progress.h"

namespace mesh_3ds {

constexpr double kPi = 3.141592653589793;

// Distinct (vertex, texture vertex) pairs of the face corners, numbered in order of first use.
struct CornerVertices {
    // Parallel arrays: entry i of both describes point i, and corners holds such point numbers.
    std::vector<uint32_t> vertex, texVertex;
    std::vector<uint32_t> corners;  // three per face
    std::vector<int32_t> pages;     // per face

    // Finds known pairs through a chain per mesh vertex: head[v] is the newest point made from v,
    // next leads to older ones and -1 ends the chain, so only the points of one vertex are
    // searched. Face indices must lie inside mesh.vertices, and texcoords may be true only if
    // there is a texture face for each face.
    CornerVertices(const Mesh& mesh, const TexMesh& tex, bool texcoords) {
        std::vector<int64_t> head(mesh.vertices.size(), -1);
        std::vector<int64_t> next;
        corners.reserve(mesh.faces.size() * 3);
        pages.reserve(mesh.faces.size());
        for (size_t f = 0; f < mesh.faces.size(); ++f) {
            for (int k = 0; k < 3; ++k) {
                const uint32_t v = uint32_t(mesh.faces[f].vertices[k]);
                // Without texture coordinates every corner gets 0, so the pairs shrink to one
                // point per used vertex.
                const uint32_t t = texcoords ? uint32_t(tex.texFaces[f].texVertices[k]) : 0;
                int64_t at = head[v];
                while (at >= 0 && texVertex[size_t(at)] != t)
                    at = next[size_t(at)];
                if (at < 0) {
                    at = int64_t(vertex.size());
                    vertex.push_back(v);
                    texVertex.push_back(t);
                    // The new point goes to the front, so next has to take the old head before
                    // head is replaced. If vertex 5 comes first with texture vertex 2 and then
                    // with 9, as points 0 and 1, then head[5] is 1, next[1] is 0 and next[0] is
                    // -1.
                    next.push_back(head[v]);
                    head[v] = at;
                }
                corners.push_back(uint32_t(at));
            }
            pages.push_back(texcoords ? tex.texFaces[f].page : 0);
        }
    }
};

void addCamera(Io3ds::File& file, const MeshCamera& camera, const WorldTransform* transform) {
    // The columns of R serve as the camera's axes, the third one being the viewing direction; the
    // target is put one step along it.
    vector3d center;
    matrix3d R;
    scene_mesh::cameraPose(camera, transform, center, R);
    Io3ds::Camera* c = file.addCamera(camera.label);
    for (int i = 0; i < 3; ++i) {
        c->position[i] = float(center[i]);
        c->target[i] = c->position[i] + float(R(i, 2));
    }
    const vector3d z{R(0, 2), R(1, 2), R(2, 2)}, x{R(0, 0), R(1, 0), R(2, 0)}, e{0, 0, 1};
    // Removes from the upward direction e its part along the viewing axis. What remains is upright
    // as seen in the image, and the roll is measured against it.
    vector3d u = e - dot(z, e) * z;
    const double length = std::sqrt(dot(u, u));
    // A camera looking straight up or down leaves nothing of e, and normalizing would divide by
    // zero.
    u = length < 1e-20 ? vector3d() : (1.0 / length) * u;
    // A level camera looking along y with its x axis along world x has u = (0, 0, 1) and cross(u,
    // x) = (0, 1, 0), which is z, so atan2(0, 1) gives a roll of 0.
    c->roll = float(-std::atan2(dot(u, x), dot(cross(u, x), z)) * 180 / kPi);
    // The sum of the two focal lengths is twice their mean, so this is the angle of half the
    // width, doubled. A width of 2000 with both at 1000 gives 2 * atan(1), or 90 degrees.
    c->fieldOfView =
        float(2 * std::atan(double(camera.width) / (camera.calibration(0, 0) + camera.calibration(1, 1))) *
              180 / kPi);
    c->nearRange = 0.1f;
    c->farRange = 100.0f;
}

}  // namespace mesh_3ds

void MeshWriter3DS::shortenCameraLabels() {
    for (MeshCamera& camera : cameras) {
        std::string& label = camera.label;
        // Short labels keep their extension: "DSC_1.jpg" has 9 characters and stays as it is.
        if (label.size() <= 10)
            continue;
        const size_t dot = label.rfind('.');
        if (dot != std::string::npos)
            label.erase(dot);
        if (label.size() > 10)
            label.erase(10);
    }
    std::set<std::string> seen;
    bool repeated = false;
    for (const MeshCamera& camera : cameras)
        repeated = !seen.insert(camera.label).second || repeated;
    // Numbering all cameras, not just the matching ones, keeps a new name from meeting a label
    // that was already there.
    if (repeated)
        for (size_t i = 0; i < cameras.size(); ++i)
            cameras[i].label = "camera" + std::to_string(i + 1);
}

bool MeshWriter3DS::writeDocument(const MeshModel& model, std::ostream& out, const std::string& name,
                                  ProgressCallback* progress) {
    if (!out)
        return false;
    const Mesh& mesh = model.mesh();
    const TexMesh& tex = model.texMesh();
    // With another count the texture faces cannot be matched to the faces, so the export goes on
    // without coordinates and with one plain material.
    const bool texcoords = uv && tex.texFaces.size() == mesh.faces.size();
    const mesh_3ds::CornerVertices corners(mesh, tex, texcoords);
    // Parts are cut from consecutive runs of this order, so each covers a band of height instead
    // of faces scattered over the page.
    const std::vector<uint32_t> order = scene_mesh::facesByLowestZ(mesh);
    int32_t materials = 1;
    if (texcoords) {
        int32_t highest = 0;
        for (int32_t page : corners.pages)
            highest = std::max(highest, page);
        // Materials are numbered by page, so a page without faces below the highest one still gets
        // its own: pages 0 and 2 give m0, m1 and m2.
        materials = highest + 1;
    }

    // No keyframer: its nodes would only repeat the editor data (the meshes unmoved, the cameras'
    // pose), and viewers that count its root nodes take a camera for a second mesh and stop to
    // ask whether to load the meshes as layers. A keyframer without camera nodes is refused by
    // readers that match cameras to nodes.
    Io3ds::File file("Velmoro");
    // Point number within the current mesh plus 1; 0 = unused. Cleared for each mesh.
    std::vector<uint32_t> mark(corners.vertex.size(), 0);
    std::vector<uint32_t> used, faces;
    size_t meshCount = 0, facesDone = 0;
    for (int32_t j = 0; j < materials; ++j) {
        std::string texture;
        if (texcoords && textureFormat != 0 && model.hasTexture(uint64_t(j)))
            texture = fileNameOfPath(textureFileName(name, uint64_t(j)));
        Io3ds::Material* material = file.addMaterial("m" + std::to_string(j));
        if (texture.empty()) {
            material->diffuse = {87, 143, 224};
        } else {
            if (texture.size() > 12) {
                texture.erase(12);
                std::cout << "WARNING: texture name is truncated to 12 characters" << std::endl;
            }
            material->textureMap.fileName = texture;
            material->textureMap.percentage = 100;
        }
        faces.clear();
        for (uint32_t f : order)
            if (!texcoords || corners.pages[f] == j)
                faces.push_back(f);
        size_t start = 0;
        while (start < faces.size()) {
            used.clear();
            size_t end = start;
            // The limits are tested before a face is added, and a face brings at most three new
            // points, so 63997 can grow to 64000, which still fits uint16_t. The first face always
            // passes, so each round advances and the outer loop ends.
            while (end < faces.size() && end - start < kMaxMeshFaces && used.size() < kMeshPointLimit) {
                for (int k = 0; k < 3; ++k) {
                    const uint32_t c = corners.corners[3 * size_t(faces[end]) + size_t(k)];
                    // While the run is being collected, 1 only means that the point has been seen;
                    // the numbers are given after sorting.
                    if (!mark[c])
                        mark[c] = 1, used.push_back(c);
                }
                ++end;
            }
            // Points are numbered and stored in this same sorted order, which keeps the face
            // indices below in step with them.
            std::sort(used.begin(), used.end());
            for (size_t i = 0; i < used.size(); ++i)
                mark[used[i]] = uint32_t(i + 1);
            Io3ds::Mesh* part = file.addMesh("mesh" + std::to_string(++meshCount));
            part->materialName = material->name;
            part->points.reserve(used.size());
            for (uint32_t c : used) {
                const MeshVertex& v = mesh.vertices[corners.vertex[c]];
                vector3d p{v.x, v.y, v.z};
                if (transform)
                    p = transform->toWorld(p);
                part->points.push_back({float(p.x), float(p.y), float(p.z)});
                if (texcoords) {
                    const MeshTexVertex& t = tex.texVertices[corners.texVertex[c]];
                    part->texCoords.push_back({t.u, t.v});
                }
            }
            part->faces.reserve(end - start);
            for (size_t i = start; i < end; ++i) {
                const uint32_t* c = &corners.corners[3 * size_t(faces[i])];
                Io3ds::Face face;
                face.a = uint16_t(mark[c[0]] - 1);
                face.b = uint16_t(mark[c[1]] - 1);
                face.c = uint16_t(mark[c[2]] - 1);
                part->faces.push_back(face);
            }
            // Resetting only the points of this part avoids clearing the whole array for each
            // part.
            for (uint32_t c : used)
                mark[c] = 0;
            facesDone += end - start;
            // This is reached only with a face in hand, so the divisor is not zero.
            if (progress)
                progress->progress(100.0 * double(facesDone) / double(mesh.faces.size()));
            start = end;
        }
    }
    // Has to come before the cameras are added, since their labels become the object names.
    shortenCameraLabels();
    for (const MeshCamera& camera : cameras)
        mesh_3ds::addCamera(file, camera, transform);
    return file.write(out);
}

bool MeshWriter3DS::writeDocumentFile(const MeshModel& model, const std::string& path,
                                      ProgressCallback* progress) {
    return scene_mesh::writeDocumentFile(
        path, [&](std::ostream& out) { return writeDocument(model, out, path, progress); });
}

bool MeshWriter3DS::writeFile(const MeshModel& model, const std::string& path, ProgressCallback* progress) {
    // Pages are written only after the document has succeeded, so a failed document leaves no new
    // page files behind.
    if (!writeDocumentFile(model, path, progress))
        return false;
    return textureFormat == 0 || writeTexturePages(model, path, progress);
}

bool MeshWriter3DS::writeArchive(const MeshModel& model, ArchiveEntryWriter& zip, const std::string& name,
                                 ProgressCallback* progress) {
    if (!scene_mesh::writeDocumentEntry(
            zip, name, [&](std::ostream& out) { return writeDocument(model, out, name, progress); }))
        return false;
    return textureFormat == 0 || writeTexturePages(model, zip, name, progress);
}

bool MeshWriter3DS::writeFiles(const MeshModel& model, std::map<std::string, std::string>& files,
                               const std::string& name, ProgressCallback* progress) {
    if (!scene_mesh::writeDocumentToFiles(
            files, name, [&](std::ostream& out) { return writeDocument(model, out, name, progress); }))
        return false;
    return textureFormat == 0 || writeTexturePages(model, files, name, progress);
}
