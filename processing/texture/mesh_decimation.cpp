/*
 * Reduces a triangle mesh to a face budget and writes the result into a model. The source is
 * copied into a working mesh centred near the origin, a simplifier collapses edges in time slices,
 * and the survivors are written out under new, dense vertex numbers. Progress is reported only
 * before the target is cleared, so an exception from the callback leaves the target as it was; the
 * same order lets source and target be one object. A budget that removes nothing takes a shortcut
 * and copies the mesh.
 */
#include "processing/texture/mesh_decimation.h"

#include <algorithm>
#include <vector>

#include "document/products/mesh_model.h"
#include "foundation/progress.h"
#include "processing/texture/decimation/decimation_mesh.h"
#include "processing/texture/decimation/quadric_simplifier.h"

namespace {

// UV faces and texture pages belong to the old faces, so they are dropped together with the mesh.
void clearForResult(MeshModel& target) {
    target.clearMesh();
    target.clearTexMesh();
    target.removeTextures();
}

}  // namespace

void decimateModel(const MeshModel& source, MeshModel& target, ProgressCallback* progress,
                   std::uint64_t targetFaces, float sliceSeconds) {
    const Mesh& mesh = source.mesh();
    const std::uint64_t n = mesh.faces.size();
    // After the clamp t <= n, and past the branch below t < n, which keeps the divisor n - t of
    // the percentage above zero.
    const std::uint64_t t = std::min<std::uint64_t>(targetFaces, n);
    const bool hasColours = source.hasColours();
    if (t == n) {
        // Copying a model onto itself would clear what it copies.
        if (&source == &target)
            return;
        clearForResult(target);
        target.mesh().vertices = mesh.vertices;
        target.mesh().faces = mesh.faces;
        target.setHasColours(hasColours);
        target.repairIndices();
        return;
    }

    // Centred on the box midpoint, so that float positions keep their precision.
    matrix4d identity;
    for (int i = 0; i < 4; ++i)
        identity(i, i) = 1;
    const box3d box = source.bounds(identity);
    const float centre[3] = {static_cast<float>(0.5 * (box.min.x + box.max.x)),
                             static_cast<float>(0.5 * (box.min.y + box.max.y)),
                             static_cast<float>(0.5 * (box.min.z + box.max.z))};
    // Copying a mesh of millions of faces, its topology and its quadrics take most of a second
    // each before the first slice: a cancel is heard between them.
    const auto heard = [progress] {
        if (progress)
            progress->progress(0);
    };
    heard();
    DecimationMesh work(static_cast<std::uint32_t>(mesh.vertices.size()), static_cast<std::uint32_t>(n));
    for (std::uint32_t i = 0; i < work.vertexCount(); ++i) {
        const MeshVertex& v = mesh.vertices[i];
        DecimationVertex& w = work.vertex(i);
        w.x = v.x - centre[0];
        w.y = v.y - centre[1];
        w.z = v.z - centre[2];
        w.red = v.red;
        w.green = v.green;
        w.blue = v.blue;
    }
    for (std::uint32_t i = 0; i < work.faceCount(); ++i)
        for (int k = 0; k < 3; ++k)
            work.face(i).vertex[k] = static_cast<std::uint32_t>(mesh.faces[i].vertices[k]);
    heard();
    work.initTopology(heard);
    heard();

    QuadricSimplifier simplifier(work);
    simplifier.setup(heard);
    heard();
    const std::uint32_t target32 = static_cast<std::uint32_t>(t);
    if (simplifier.run(target32, sliceSeconds)) {
        // No percentage equals this value, so the first one computed is reported even when it is
        // 0.
        std::uint64_t last = ~std::uint64_t(0);
        while (std::uint64_t(std::max(simplifier.aliveFaces(), 0)) > t) {
            // With n = 1280, t = 300 and 1000 faces alive this is 280 * 100 / 980 = 28. The loop
            // runs while more than t faces live, so the result stays below 100.
            const std::uint64_t percent = (n - std::uint64_t(simplifier.aliveFaces())) * 100 / (n - t);
            if (percent != last && progress) {
                progress->progress(double(percent));
                last = percent;
            }
            // A false return ends the loop even above the target, otherwise it would spin without
            // removing faces.
            if (!simplifier.run(target32, sliceSeconds))
                break;
        }
    }

    // The vertices that alive faces use, in their order, numbered as they are written out: the
    // working mesh is dropped after, so nothing in it is moved.
    std::vector<std::int32_t> renumbered(work.vertexCount(), -1);
    std::int32_t kept = 0;
    // Dropped vertices keep -1. With vertices 0, 2 and 3 in use, the table reads 0, -1, 1, 2.
    for (std::uint32_t v = 0; v < work.vertexCount(); ++v)
        if (work.vertexAlive(v) && work.listSize(v) != 0)
            renumbered[v] = kept++;

    // From here on the data comes from work alone. When the target is the source, mesh refers to
    // the storage cleared here and must not be read again.
    clearForResult(target);
    Mesh& out = target.mesh();
    out.vertices.resize(static_cast<std::size_t>(kept));
    for (std::uint32_t v = 0; v < work.vertexCount(); ++v) {
        if (renumbered[v] < 0)
            continue;
        const DecimationVertex& w = work.vertex(v);
        MeshVertex& o = out.vertices[static_cast<std::size_t>(renumbered[v])];
        o.x = w.x + centre[0];
        o.y = w.y + centre[1];
        o.z = w.z + centre[2];
        o.red = w.red;
        o.green = w.green;
        o.blue = w.blue;
        o.unused = 0;
    }
    out.faces.reserve(static_cast<std::size_t>(std::max(simplifier.aliveFaces(), 0)));
    for (std::uint32_t f = 0; f < work.faceCount(); ++f) {
        if (!work.faceAlive(f))
            continue;
        MeshFace face;
        for (int k = 0; k < 3; ++k)
            face.vertices[k] = renumbered[work.face(f).vertex[k]];
        face.flags = 0;
        out.faces.push_back(face);
    }
    target.setHasColours(hasColours);
    target.repairIndices();
}
