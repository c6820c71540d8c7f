/*
 * Carries dense clouds and meshes of several chunks into one merged chunk, in two passes over the
 * same sources. A shared filter picks the chunks with a complete transform and the wanted product,
 * loading frames as needed. The first pass gathers what must be known before anything is stored:
 * weighted resolution, agreed metadata and, by product, the bounds or whether UVs can be kept. The
 * second maps points or vertices into merged coordinates and appends them in source order. The
 * result reaches the target frame last and only if it holds something, so until then that frame
 * keeps the product it had.
 */
#include "tasks/chunk_merging.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <string>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/photos/file_utils.h"
#include "document/photos/metadata.h"
#include "document/products/dense_cloud.h"
#include "document/products/mesh_model.h"
#include "document/products/texture.h"
#include "document/records/chunk_transform.h"
#include "document/records/frame_base.h"

namespace {

const ChunkTransform& transformOf(const Chunk& chunk) {
    return chunk.frameBase()->transform();
}

bool isComplete(const ChunkTransform& t) {
    return t.translationSet && t.rotationSet && t.scaleSet;
}

// Matrices are composed and inverted in double and narrowed once at the end, so the rounding to
// float is not carried through the inversion.
matrix4f toFloat(const matrix4d& M) {
    matrix4f f;
    for (int i = 0; i < 16; ++i)
        f[i] = static_cast<float>(M[i]);
    return f;
}

// Every source's value of an int key, -1 for a missing one; the merged object keeps the value only
// when all agree.
class AgreedInt {
public:
    // A missing key goes in as -1 and so counts as a disagreement: 2 from one source and nothing
    // from another give the set {-1, 2}, and write skips the key.
    void add(const MetaData& meta, const std::string& key) {
        values_.insert(meta.contains(key) ? parseInt(meta.value(key, "")) : -1);
    }
    void write(MetaData& meta, const std::string& key) const {
        if (values_.size() == 1 && *values_.begin() != -1)
            meta.setValue(key, intToString(*values_.begin()));
    }

private:
    std::set<int32_t> values_;
};

struct DenseSource {
    std::shared_ptr<DenseCloud> cloud;
    matrix4d J;  // source cloud coordinates to merged chunk coordinates
    double resolution = 0;
};

// The frame's product of every source with a complete transform and more than `frame` frames.
template <class Product, class Get>
std::vector<std::pair<std::shared_ptr<Chunk>, std::shared_ptr<Product>>> eligible(
    const std::vector<std::shared_ptr<Chunk>>& sources, std::size_t frame, Get get) {
    std::vector<std::pair<std::shared_ptr<Chunk>, std::shared_ptr<Product>>> out;
    for (const auto& chunk : sources) {
        // The null test must come first, as transformOf dereferences the chunk. The frame count is
        // checked before frameAt is asked for the index.
        if (!chunk || !isComplete(transformOf(*chunk)) || chunk->frameCount() <= frame)
            continue;
        std::shared_ptr<Frame> f = chunk->frameAt(frame);
        if (f && !f->isLoaded())
            f->load();
        if (!f)
            continue;
        if (std::shared_ptr<Product> product = get(*f))
            out.emplace_back(chunk, product);
    }
    return out;
}

}  // namespace

// A point goes up through the source's transform and back down through the inverse of the merged
// one, so the source's matrix stands on the right. Equal transforms give the identity, up to
// rounding.
matrix4d mergeMatrix(const Chunk& merged, const Chunk& source) {
    const matrix4d Minv = invertMatrix4x4(transformOf(merged).matrix());
    return multiplyMatrix4x4(Minv, transformOf(source).matrix());
}

void mergeDenseClouds(const std::shared_ptr<Chunk>& merged, ProgressCallback*,
                      const std::vector<std::shared_ptr<Chunk>>& sources, std::size_t frame,
                      std::size_t batchSize, const std::function<void(std::size_t)>& onBatch) {
    const std::shared_ptr<Frame> target = merged ? merged->frameAt(frame) : nullptr;
    if (!target)
        return;
    std::vector<DenseSource> clouds;
    for (const auto& [chunk, cloud] :
         eligible<DenseCloud>(sources, frame, [](const Frame& f) { return f.denseCloud(); })) {
        if (!cloud->meta()->contains("dense_cloud/resolution"))
            continue;
        const double resolution = parseDouble(cloud->meta()->value("dense_cloud/resolution", ""));
        // The negated form also turns away nan, which fails every comparison. A nan or infinite
        // value in the weighted sum below would spoil the resolution for all sources.
        if (!(std::isfinite(resolution) && resolution > 0))
            continue;
        clouds.push_back({cloud, mergeMatrix(*merged, *chunk), resolution});
    }

    std::shared_ptr<DenseCloud> D = DenseCloud::create();
    box3d box = box3d::empty();
    bool colours = false;
    AgreedInt downscale, filterMode;
    uint64_t S = 0;
    double R = 0.0;
    for (const DenseSource& source : clouds) {
        expandBoundingBox(box, source.cloud->boundsOf(source.J, nullptr));
        // The matrix's scale brings each resolution into merged units before it is weighted by
        // points. With 1000 points at 0.01 and 3000 at 0.02, both unscaled, R is 70 and S is 4000,
        // so r becomes 0.0175 and the cell size 0.004375.
        R += matrixScale(source.J) * source.resolution * static_cast<double>(source.cloud->pointCount());
        S += source.cloud->pointCount();
        downscale.add(*source.cloud->meta(), "dense_cloud/depth_downscale");
        filterMode.add(*source.cloud->meta(), "dense_cloud/depth_filter_mode");
        colours |= source.cloud->hasColors();
    }
    if (box.isEmpty() || S == 0)
        return;

    const double r = R / static_cast<double>(S);
    // The octree's box and cell size are fixed before the first point arrives, which is why the
    // sources are walked once for totals before their points are read.
    D->reset(box, r * 0.25);
    D->meta()->setValue("dense_cloud/resolution", doubleToString(r));
    downscale.write(*D->meta(), "dense_cloud/depth_downscale");
    filterMode.write(*D->meta(), "dense_cloud/depth_filter_mode");

    batchSize = std::max<std::size_t>(batchSize, 1);
    std::vector<DenseInputPoint> batch;
    batch.reserve(std::min<std::size_t>(batchSize, S));
    const auto flush = [&] {
        if (onBatch)
            onBatch(batch.size());
        D->addPoints(batch);
        batch.clear();
    };
    for (const DenseSource& source : clouds) {
        // The cloud's own placement in its chunk comes first.
        const matrix4f J = toFloat(multiplyMatrix4x4(source.J, source.cloud->transform()));
        for (DenseCloudIterator it = source.cloud->beginNodes(-1); it.valid(); it.nextAtLevel(-1)) {
            const DensePoint* points = it.points();
            for (uint64_t i = 0; i < it.pointCount(); ++i) {
                const DensePoint& p = points[i];
                if (p.removed())
                    continue;
                const vector3d position = it.point(i);
                const vector3f q = transformPointProjective(
                    J, vector3f{static_cast<float>(position.x), static_cast<float>(position.y),
                                static_cast<float>(position.z)});
                const float unit = 1.0f / 127.0f;
                const float n[3] = {p.nx * unit, p.ny * unit, p.nz * unit};
                // Only the upper-left 3x3 part acts on a normal, as a translation must not turn
                // it. Dividing by the length takes the scale out: (0, 0, 1) under scale 2 becomes
                // (0, 0, 2), then (0, 0, 1) again.
                float m[3];
                for (int row = 0; row < 3; ++row)
                    m[row] = J(row, 0) * n[0] + J(row, 1) * n[1] + J(row, 2) * n[2];
                const float length = std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
                DenseInputPoint out;
                out.x = q.x;
                out.y = q.y;
                out.z = q.z;
                // A zero normal has no direction to restore and would divide by zero; such a point
                // keeps the normal DenseInputPoint starts with.
                if (length >= 1e-20f) {
                    out.nx = m[0] / length;
                    out.ny = m[1] / length;
                    out.nz = m[2] / length;
                }
                out.red = p.red;
                out.green = p.green;
                out.blue = p.blue;
                out.classByte = static_cast<uint8_t>(p.classByte & kDenseClassMask);
                batch.push_back(out);
                if (batch.size() >= batchSize)
                    flush();
            }
        }
    }
    if (!batch.empty())
        flush();
    // Overlapping clouds put points of both in one cell, and a saved project holds one point per
    // cell: keep one now rather than lose the other on the next save.
    D->keepOnePointPerCell();
    D->setHasColors(colours);
    if (D->pointCount() > 0)
        target->setDenseCloud(D);
}

void mergeModels(const std::shared_ptr<Chunk>& merged, ProgressCallback*,
                 const std::vector<std::shared_ptr<Chunk>>& sources, std::size_t frame) {
    const std::shared_ptr<Frame> target = merged ? merged->frameAt(frame) : nullptr;
    if (!target)
        return;
    const auto meshes = eligible<MeshModel>(sources, frame, [](const Frame& f) { return f.model(); });

    static const char* const kIntKeys[] = {"model/depth_downscale",  "model/depth_filter_mode",
                                           "model/mesh_face_count",  "model/mesh_interpolation",
                                           "model/mesh_object_type", "model/mesh_source_data"};
    std::shared_ptr<MeshModel> G = MeshModel::create();
    bool colours = false;
    // Turns false for good at the first mesh whose UV faces do not match its faces in number. The
    // answer must cover all meshes before the next loop appends the first one's UVs.
    bool uv = true;
    AgreedInt agreed[6];
    uint64_t S = 0;
    double R = 0.0;
    for (const auto& [chunk, mesh] : meshes) {
        const MetaData& meta = *mesh->meta();
        // A mesh without the key stays out of both R and S, so it does not pull the mean toward
        // zero.
        if (meta.contains("model/resolution")) {
            const uint64_t n = mesh->mesh().vertices.size();
            R += matrixScale(mergeMatrix(*merged, *chunk)) * parseDouble(meta.value("model/resolution", "")) *
                 static_cast<double>(n);
            S += n;
        }
        for (int i = 0; i < 6; ++i)
            agreed[i].add(meta, kIntKeys[i]);
        colours |= mesh->hasColours();
        uv = uv && mesh->texMesh().texFaces.size() == mesh->mesh().faces.size();
    }
    if (S > 0)
        G->meta()->setValue("model/resolution", doubleToString(R / static_cast<double>(S)));
    for (int i = 0; i < 6; ++i)
        agreed[i].write(*G->meta(), kIntKeys[i]);

    std::vector<MeshVertex>& vertices = G->mesh().vertices;
    std::vector<MeshFace>& faces = G->mesh().faces;
    std::vector<MeshTexVertex>& texVertices = G->texMesh().texVertices;
    std::vector<MeshTexFace>& texFaces = G->texMesh().texFaces;
    // Vertex, UV vertex and page offsets of the current mesh, each the total over the meshes
    // before it. After a mesh with 100 vertices, 3 UV vertices and pages 0 and 1 they are 100, 3
    // and 2, so the next mesh's face (0, 1, 2) on page 0 becomes (100, 101, 102) on page 2.
    int32_t V = 0, T = 0, P = 0;
    for (const auto& [chunk, mesh] : meshes) {
        const matrix4f J = toFloat(mergeMatrix(*merged, *chunk));
        const Mesh& source = mesh->mesh();
        const std::size_t firstVertex = vertices.size();
        // Whole records are copied first and only x, y and z overwritten, so colour and other
        // vertex fields pass through unchanged.
        vertices.insert(vertices.end(), source.vertices.begin(), source.vertices.end());
        for (std::size_t i = firstVertex; i < vertices.size(); ++i) {
            const vector3f q =
                transformPointProjective(J, vector3f{vertices[i].x, vertices[i].y, vertices[i].z});
            vertices[i].x = q.x;
            vertices[i].y = q.y;
            vertices[i].z = q.z;
        }
        for (MeshFace face : source.faces) {
            for (int32_t& v : face.vertices)
                v += V;
            faces.push_back(face);
        }
        if (uv) {
            const TexMesh& tex = mesh->texMesh();
            int32_t largest = 0;
            for (const MeshTexFace& f : tex.texFaces)
                largest = std::max(largest, f.page);
            // Pages are counted by the highest one a face uses, so gaps keep their numbers and a
            // mesh without UV faces still takes one.
            const int32_t c = 1 + largest;
            texVertices.insert(texVertices.end(), tex.texVertices.begin(), tex.texVertices.end());
            for (MeshTexFace face : tex.texFaces) {
                for (int32_t& t : face.texVertices)
                    t += T;
                face.page += P;
                texFaces.push_back(face);
            }
            for (int32_t i = 0; i < c; ++i) {
                if (!mesh->hasTexture(static_cast<uint64_t>(i)))
                    continue;
                if (const std::shared_ptr<Texture> page = mesh->texture(static_cast<uint64_t>(i)))
                    G->setTexture(static_cast<uint64_t>(P + i), copyTexture(*page));
            }
            P += c;
        }
        V += static_cast<int32_t>(source.vertices.size());
        T += static_cast<int32_t>(mesh->texMesh().texVertices.size());
    }
    G->setHasColours(colours);
    if (!vertices.empty())
        target->setModel(G);
}
