/*
 * Writes a mesh as DXF text in one of two layouts: a separate 3DFACE record for each face, or
 * POLYLINE runs in which faces refer to shared numbered vertices. The file, archive and map entry
 * points differ in the helper that supplies the stream, and all lead to writeDocument, which picks
 * the layout. Both layouts reverse the corner order, and both keep a record for a face with an
 * index out of range, so the number of face records equals that of the mesh. Text gathers in a
 * TextSink that is flushed between records and once more before the stream state is returned.
 */
#include "formats/mesh/dxf_mesh_writer.h"

#include <algorithm>
#include <ostream>

#include "document/products/mesh_model.h"
#include "document/tie_points/world_transform.h"
#include "formats/mesh/scene_mesh_output.h"
#include "formats/points/point_export_walk.h"
#include "foundation/progress.h"

namespace dxf_mesh {

// The output position of vertex v (internal floats widened, then through the transform).
vector3d position(const Mesh& mesh, const WorldTransform* transform, int32_t v) {
    // The index is not checked here; callers pass vertices of faces that validFace has accepted.
    const MeshVertex& p = mesh.vertices[size_t(v)];
    const vector3d internal{p.x, p.y, p.z};
    return transform ? transform->toWorld(internal) : internal;
}

// Guards the indexing in both layouts. In a mesh without vertices no face passes.
bool validFace(const MeshFace& face, size_t vertexCount) {
    for (int32_t v : face.vertices)
        if (v < 0 || size_t(v) >= vertexCount)
            return false;
    return true;
}

}  // namespace dxf_mesh

MeshWriterDXF::MeshWriterDXF(bool polylines_) : polylines(polylines_) {
    precision = 3;
}

bool MeshWriterDXF::writeFile(const MeshModel& model, const std::string& path, ProgressCallback* progress) {
    return scene_mesh::writeDocumentFile(
        path, [&](std::ostream& out) { return writeDocument(model, out, progress); });
}

bool MeshWriterDXF::writeArchive(const MeshModel& model, ArchiveEntryWriter& zip, const std::string& name,
                                 ProgressCallback* progress) {
    return scene_mesh::writeDocumentEntry(
        zip, name, [&](std::ostream& out) { return writeDocument(model, out, progress); });
}

bool MeshWriterDXF::writeFiles(const MeshModel& model, std::map<std::string, std::string>& files,
                               const std::string& name, ProgressCallback* progress) {
    return scene_mesh::writeDocumentToFiles(
        files, name, [&](std::ostream& out) { return writeDocument(model, out, progress); });
}

bool MeshWriterDXF::writeDocument(const MeshModel& model, std::ostream& out, ProgressCallback* progress) {
    return polylines ? writePolylines(model, out, progress) : writeFaces(model, out, progress);
}

bool MeshWriterDXF::writeFaces(const MeshModel& model, std::ostream& out, ProgressCallback* progress) {
    if (!out)
        return false;
    const Mesh& mesh = model.mesh();
    scene_mesh::TextSink sink(out);
    std::string& text = sink.text;
    const int digits = outputPositionDecimals(precision, transform);
    text += "0\nSECTION\n2\nENTITIES\n";
    // Group codes by corner, then axis: the last digit is the corner and the first the axis, so 21
    // is y of the second corner.
    static const char* const kCodes[4][3] = {{"10\n", "20\n", "30\n"},
                                             {"11\n", "21\n", "31\n"},
                                             {"12\n", "22\n", "32\n"},
                                             {"13\n", "23\n", "33\n"}};
    const size_t n = mesh.faces.size();
    for (size_t f = 0; f < n; ++f) {
        const MeshFace& face = mesh.faces[f];
        text += "0\n3DFACE\n8\n0\n";
        // Corners in reverse order; the fourth repeats the third.
        const int32_t corners[4] = {face.vertices[2], face.vertices[1], face.vertices[0], face.vertices[0]};
        const bool valid = dxf_mesh::validFace(face, mesh.vertices.size());
        for (int c = 0; c < 4; ++c) {
            // An invalid face gets the same default point at its four corners, a face without
            // area.
            const vector3d p = valid ? dxf_mesh::position(mesh, transform, corners[c]) : vector3d();
            for (int axis = 0; axis < 3; ++axis) {
                text += kCodes[c][axis];
                sink.fixed(p[axis], digits);
                text += '\n';
            }
        }
        sink.maybeFlush();
        // n is at least 1 inside the loop, so the division is defined, and the last face reports
        // 100.
        if (progress)
            progress->progress(100.0 * double(f + 1) / double(n));
    }
    text += "0\nENDSEC\n0\nEOF\n";
    sink.flush();
    // A stream keeps its failed state, so this one check after the last flush also covers earlier
    // flushes.
    return out.good();
}

// Cuts the faces into runs and writes each as one POLYLINE: header, vertices, then faces. The
// header holds both counts, so a run is gathered in full before its first line is written. A
// vertex used in two runs is written in both. A mesh without faces gives an empty section.
bool MeshWriterDXF::writePolylines(const MeshModel& model, std::ostream& out, ProgressCallback* progress) {
    if (!out)
        return false;
    const Mesh& mesh = model.mesh();
    const size_t n = mesh.faces.size();
    const std::vector<uint32_t> order = scene_mesh::facesByLowestZ(mesh);
    // Vertex number within the current polyline, 0 = unused; cleared for each polyline.
    std::vector<uint32_t> number(mesh.vertices.size(), 0);
    std::vector<int32_t> used;
    scene_mesh::TextSink sink(out);
    std::string& text = sink.text;
    const int digits = outputPositionDecimals(precision, transform);
    text += "  0\nSECTION\n  2\nENTITIES\n";
    size_t start = 0;
    while (start < n) {
        // One run: faces in order while the counts allow.
        used.clear();
        size_t end = start;
        // The vertex count is tested before a face is added, and a face adds up to three, so a run
        // can end two above kPolylineVertexLimit.
        while (end < n && end - start < kMaxPolylineFaces && used.size() < kPolylineVertexLimit) {
            const MeshFace& face = mesh.faces[order[end]];
            if (dxf_mesh::validFace(face, mesh.vertices.size()))
                for (int32_t v : face.vertices)
                    if (number[size_t(v)] == 0) {
                        // Just a mark that the vertex is already in the list; the real number
                        // follows after the sort.
                        number[size_t(v)] = 1;
                        used.push_back(v);
                    }
            ++end;
        }
        // Vertices numbered from 1 in ascending model index.
        std::sort(used.begin(), used.end());
        // If the run uses vertices 9, 4 and 7, then 4 becomes 1, 7 becomes 2 and 9 becomes 3.
        for (size_t i = 0; i < used.size(); ++i)
            number[size_t(used[i])] = uint32_t(i + 1);
        const size_t b = end - start, v = used.size();
        // This run's part of the progress range: with 200 faces, a run of 50 starting at face 100
        // moves from 50 to 75, in equal steps per vertex or face record.
        const double base = 100.0 * double(start) / double(n), share = 100.0 * double(b) / double(n);
        size_t records = 0;
        const auto tick = [&] {
            ++records;
            sink.maybeFlush();
            if (progress)
                progress->progress(base + double(records) * share / double(v + b));
        };
        text +=
            "  0\nPOLYLINE\n  8\nModel\n 62\n   151\n 66\n   1\n 10\n0.0\n 20\n0.0\n 30\n0.0\n 70\n   64\n "
            "71\n   ";
        sink.decimal(uint64_t(v));
        text += "\n 72\n   ";
        sink.decimal(uint64_t(b));
        text += '\n';
        // Must follow the sorted order, since face records name a vertex by its place in this
        // list.
        for (int32_t vertex : used) {
            const vector3d p = dxf_mesh::position(mesh, transform, vertex);
            text += "  0\nVERTEX\n  8\nModel\n 10\n";
            sink.fixed(p.x, digits);
            text += "\n 20\n";
            sink.fixed(p.y, digits);
            text += "\n 30\n";
            sink.fixed(p.z, digits);
            text += "\n 70\n   192\n";
            tick();
        }
        for (size_t i = start; i < end; ++i) {
            const MeshFace& face = mesh.faces[order[i]];
            const bool valid = dxf_mesh::validFace(face, mesh.vertices.size());
            text += "  0\nVERTEX\n  8\nModel\n 62\n   151\n 10\n0.0\n 20\n0.0\n 30\n0.0\n 70\n   128\n";
            static const char* const kCodes[3] = {" 71\n   ", " 72\n   ", " 73\n   "};
            for (int k = 0; k < 3; ++k) {
                text += kCodes[k];
                // With vertices 4, 7 and 9 numbered 1, 2 and 3, face (4, 9, 7) is written as 2, 3,
                // 1. An invalid face writes three zeros and still counts in the header's total.
                sink.decimal(uint64_t(valid ? number[size_t(face.vertices[2 - k])] : 0));
                text += '\n';
            }
            tick();
        }
        text += "  0\nSEQEND\n";
        // Resets just the entries this run set. One left over would keep its vertex out of the
        // next run's list and point a face at a number from this one.
        for (int32_t vertex : used)
            number[size_t(vertex)] = 0;
        start = end;
    }
    text += "  0\nENDSEC\n  0\nEOF\n";
    sink.flush();
    return out.good();
}
