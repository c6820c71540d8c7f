/*
 * Records a mesh edit as a difference and moves the model between two states: "with", where the
 * recorded faces and vertices are in the arrays, and "without", where they are not. removeFaces
 * and addFaces only fill the two differences, one for the geometry and one for the texture mesh;
 * the arrays change in redo and undo. Removing goes from with to without and adding the other way,
 * so one pair of routines, takeOut and putIn, serves both edits in both directions. Each step
 * first checks that the array sizes are those of the state it starts from.
 */
#include "document/products/mesh_model_cmd.h"

namespace {

// The index triple of either kind of face.
int32_t* corners(MeshFace& face) {
    return face.vertices;
}
const int32_t* corners(const MeshFace& face) {
    return face.vertices;
}
int32_t* corners(MeshTexFace& face) {
    return face.texVertices;
}
const int32_t* corners(const MeshTexFace& face) {
    return face.texVertices;
}

// Notes the faces that leave and the vertices no remaining face uses, each with its old position,
// and changes neither list. Vertices that were already unused are recorded as well.
template <class Vertex, class Face>
void recordRemoval(const std::vector<Vertex>& vertices, const std::vector<Face>& faces,
                   const std::vector<uint8_t>& mask, bool crop, MeshDelta<Vertex, Face>& delta) {
    delta = MeshDelta<Vertex, Face>();
    const uint64_t n = faces.size();
    // Set before the early return: lists without faces keep their loose vertices, and the equal
    // counts still match the arrays in countsAre.
    delta.verticesWith = delta.verticesWithout = vertices.size();
    if (n == 0)
        return;
    std::vector<uint8_t> faceGoes(n);
    uint64_t facesGone = 0;
    for (uint64_t i = 0; i < n; ++i) {
        // A face past the end of the mask counts as unmarked, so it stays in a removal and goes in
        // a crop.
        const bool marked = i < mask.size() && mask[i] != 0;
        faceGoes[i] = crop ? !marked : marked;
        facesGone += faceGoes[i];
    }
    // Every vertex goes unless a remaining face uses it.
    std::vector<uint8_t> vertexGoes(vertices.size(), 1);
    for (uint64_t i = 0; i < n; ++i) {
        if (faceGoes[i])
            continue;
        for (int k = 0; k < 3; ++k) {
            // The unsigned cast turns a negative index into a very large one, so a single
            // comparison rejects both kinds of bad index.
            const uint32_t v = static_cast<uint32_t>(corners(faces[i])[k]);
            if (v < vertices.size())
                vertexGoes[v] = 0;
        }
    }
    uint64_t verticesGone = 0;
    for (uint8_t goes : vertexGoes)
        verticesGone += goes;
    delta.faceRecords.reserve(facesGone);
    delta.vertexRecords.reserve(verticesGone);
    for (uint64_t i = 0; i < n; ++i)
        if (faceGoes[i])
            delta.faceRecords.emplace_back(faces[i], static_cast<uint32_t>(i));
    for (uint64_t i = 0; i < vertices.size(); ++i)
        if (vertexGoes[i])
            delta.vertexRecords.emplace_back(vertices[i], static_cast<uint32_t>(i));
    delta.facesWith = n;
    delta.facesWithout = n - facesGone;
    delta.verticesWithout = vertices.size() - verticesGone;
}

// The lists hold the with-state: the recorded elements leave and the rest close up.
template <class Vertex, class Face>
void applyRemoval(std::vector<Vertex>& vertices, std::vector<Face>& faces,
                  const MeshDelta<Vertex, Face>& delta) {
    std::vector<uint8_t> faceKept(faces.size(), 1), vertexKept(vertices.size(), 1);
    for (const auto& record : delta.faceRecords)
        faceKept[record.second] = 0;
    for (const auto& record : delta.vertexRecords)
        vertexKept[record.second] = 0;
    // Old index to new index. With vertices 1 and 3 of five leaving, the table is 0, -1, 1, -1, 2,
    // and a face (0, 2, 4) becomes (0, 1, 2).
    std::vector<int32_t> renumber(vertices.size(), -1);
    size_t to = 0;
    for (size_t i = 0; i < vertices.size(); ++i) {
        if (!vertexKept[i])
            continue;
        renumber[i] = static_cast<int32_t>(to);
        vertices[to++] = vertices[i];
    }
    const int64_t faceCount = static_cast<int64_t>(faces.size());
#pragma omp parallel for schedule(static) if (faceCount >= 65536)
    // Leaving faces are renumbered too, which does no harm: they are dropped below, and their
    // records hold the original corners. Each pass writes only its own face, so the loop can run
    // in parallel.
    for (int64_t f = 0; f < faceCount; ++f) {
        int32_t* c = corners(faces[static_cast<size_t>(f)]);
        for (int k = 0; k < 3; ++k)
            if (static_cast<uint32_t>(c[k]) < renumber.size())
                c[k] = renumber[static_cast<size_t>(c[k])];
    }
    to = 0;
    for (size_t i = 0; i < faces.size(); ++i)
        if (faceKept[i])
            faces[to++] = faces[i];
    vertices.resize(static_cast<size_t>(delta.verticesWithout));
    faces.resize(static_cast<size_t>(delta.facesWithout));
}

// The lists hold the without-state: the others move back to their old positions, from the last
// one down so that none is overwritten before it has moved, and the recorded ones return.
template <class Vertex, class Face>
void applyRestore(std::vector<Vertex>& vertices, std::vector<Face>& faces,
                  const MeshDelta<Vertex, Face>& delta) {
    // The sizes before growing tell which leading elements are live; the resize adds blank ones
    // behind them.
    const size_t currentFaces = faces.size(), currentVertices = vertices.size();
    faces.resize(static_cast<size_t>(delta.facesWith));
    vertices.resize(static_cast<size_t>(delta.verticesWith));
    std::vector<uint8_t> faceRecorded(faces.size(), 0), vertexRecorded(vertices.size(), 0);
    for (const auto& record : delta.faceRecords)
        faceRecorded[record.second] = 1;
    for (const auto& record : delta.vertexRecords)
        vertexRecorded[record.second] = 1;
    // Slot i is the old position of the i-th element now in the list. With 1 and 3 recorded out of
    // five, the slots are 0, 2, 4.
    std::vector<uint32_t> faceSlot, vertexSlot;
    faceSlot.reserve(currentFaces);
    vertexSlot.reserve(currentVertices);
    for (uint32_t i = 0; i < faces.size(); ++i)
        if (!faceRecorded[i])
            faceSlot.push_back(i);
    for (uint32_t i = 0; i < vertices.size(); ++i)
        if (!vertexRecorded[i])
            vertexSlot.push_back(i);
    // Only the faces now present need their corners mapped back, (0, 1, 2) to (0, 2, 4) in that
    // example; the recorded ones return with the indices they were stored with.
    for (size_t f = 0; f < currentFaces; ++f) {
        int32_t* c = corners(faces[f]);
        for (int k = 0; k < 3; ++k)
            if (static_cast<uint32_t>(c[k]) < vertexSlot.size())
                c[k] = static_cast<int32_t>(vertexSlot[static_cast<size_t>(c[k])]);
    }
    for (size_t f = currentFaces; f-- > 0;)
        faces[faceSlot[f]] = faces[f];
    // With slots 0, 2, 4, element 2 moves to 4 before element 1 moves to 2; going upwards, element
    // 1 would overwrite element 2.
    for (size_t v = currentVertices; v-- > 0;)
        vertices[vertexSlot[v]] = vertices[v];
    // Must follow the moves, which read from low positions that a record may now take and leave
    // old copies there.
    for (const auto& record : delta.vertexRecords)
        vertices[record.second] = record.first;
    for (const auto& record : delta.faceRecords)
        faces[record.second] = record.first;
}

}  // namespace

// The same mask serves both meshes because texture face i belongs to face i.
void MeshModelCmd::removeFaces(const std::vector<uint8_t>& mask, bool crop) {
    addMode_ = false;
    recordRemoval(model_->mesh().vertices, model_->mesh().faces, mask, crop, geometry_);
    recordRemoval(model_->texMesh().texVertices, model_->texMesh().texFaces, mask, crop, uv_);
}

// Records the faces as if they already stood at the end of the list: two faces added to ten get
// positions 10 and 11, with counts 12 with and 10 without. Their corners refer to existing
// vertices, as no geometry vertex is recorded.
void MeshModelCmd::addFaces(const std::vector<MeshFace>& faces) {
    addMode_ = true;
    geometry_ = MeshDelta<MeshVertex, MeshFace>();
    uv_ = MeshDelta<MeshTexVertex, MeshTexFace>();
    geometry_.facesWith = geometry_.facesWithout = model_->mesh().faces.size();
    geometry_.verticesWith = geometry_.verticesWithout = model_->mesh().vertices.size();
    uv_.facesWith = uv_.facesWithout = model_->texMesh().texFaces.size();
    uv_.verticesWith = uv_.verticesWithout = model_->texMesh().texVertices.size();
    geometry_.facesWith += faces.size();
    for (size_t i = 0; i < faces.size(); ++i)
        geometry_.faceRecords.emplace_back(faces[i], static_cast<uint32_t>(geometry_.facesWithout + i));
    // Without texture faces the difference stays empty with equal counts, so applying it leaves
    // the texture mesh as it is.
    if (faces.empty() || model_->texMesh().texFaces.empty())
        return;
    // The index the new texture vertex will have once appended; all corners of the added texture
    // faces share it.
    const uint32_t origin = static_cast<uint32_t>(uv_.verticesWithout);
    uv_.vertexRecords.emplace_back(MeshTexVertex{0, 0}, origin);
    for (size_t i = 0; i < faces.size(); ++i) {
        MeshTexFace face;
        face.texVertices[0] = face.texVertices[1] = face.texVertices[2] = static_cast<int32_t>(origin);
        uv_.faceRecords.emplace_back(face, static_cast<uint32_t>(uv_.facesWithout + i));
    }
    uv_.facesWith += faces.size();
    uv_.verticesWith += 1;
}

// Compares the four array sizes with the recorded ones. A missing model gives false, which stops
// undo and redo before they use it.
bool MeshModelCmd::countsAre(bool withState) const {
    if (!model_)
        return false;
    const Mesh& mesh = model_->mesh();
    const TexMesh& tex = model_->texMesh();
    if (withState)
        return mesh.faces.size() == geometry_.facesWith && mesh.vertices.size() == geometry_.verticesWith &&
               tex.texFaces.size() == uv_.facesWith && tex.texVertices.size() == uv_.verticesWith;
    return mesh.faces.size() == geometry_.facesWithout && mesh.vertices.size() == geometry_.verticesWithout &&
           tex.texFaces.size() == uv_.facesWithout && tex.texVertices.size() == uv_.verticesWithout;
}

// An added edit is undone from the with-state, a removal from the without-state; canRedo asks for
// the opposite one.
bool MeshModelCmd::canUndo() const {
    return countsAre(addMode_);
}

bool MeshModelCmd::canRedo() const {
    return countsAre(!addMode_);
}

void MeshModelCmd::takeOut() {
    applyRemoval(model_->mesh().vertices, model_->mesh().faces, geometry_);
    applyRemoval(model_->texMesh().texVertices, model_->texMesh().texFaces, uv_);
}

void MeshModelCmd::putIn() {
    applyRestore(model_->mesh().vertices, model_->mesh().faces, geometry_);
    applyRestore(model_->texMesh().texVertices, model_->texMesh().texFaces, uv_);
}

bool MeshModelCmd::undo() {
    if (!canUndo())
        return false;
    if (addMode_)
        takeOut();
    else
        putIn();
    // Faces carry their selection flag in and out with them, so the selected count has to be taken
    // anew.
    model_->updateSelection();
    return true;
}

bool MeshModelCmd::redo() {
    if (!canRedo())
        return false;
    if (addMode_)
        putIn();
    else
        takeOut();
    model_->updateSelection();
    return true;
}
