/*
 * Draws tie points, dense clouds and meshes through a Renderer, each with a drawer that holds a
 * weak reference to its document object and locks it for the length of a render call. The tie
 * point and mesh drawers keep buffers and rebuild them when these are marked stale or have lost
 * their storage; the dense drawer packs the vertices of each node it draws anew on every call.
 * Selection is read at draw time, and splits the geometry into normal and highlighted draws. Each
 * drawer multiplies the chunk's matrix onto the renderer's view, and at the end loads an identity
 * model-view and restores the material.
 */
#include "render/scene_drawers.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>

#include "document/chunk.h"
#include "document/products/dense_cloud.h"
#include "document/products/dense_cloud_selection.h"
#include "document/products/mesh_model.h"
#include "document/products/texture.h"
#include "document/records/camera.h"
#include "document/records/frame_base.h"
#include "document/records/sensor.h"
#include "document/tie_points/point_cloud.h"

namespace render {

// Colours are read by Color::fromRgba32 with red in the low byte, so 0xff0000a0 for class 6 is a
// red of 160, not a blue. Classes without a case, such as 0 or 10, come out light grey.
uint32_t denseClassColor(int cls) {
    switch (cls) {
        case 1:
            return 0xff606060u;
        case 2:
            return 0xff243759u;
        case 3:
            return 0xff004800u;
        case 4:
            return 0xff009000u;
        case 5:
            return 0xff00ff00u;
        case 6:
            return 0xff0000a0u;
        case 7:
            return 0xffc000ffu;
        case 8:
            return 0xffffff00u;
        case 9:
            return 0xffa00000u;
        case 12:
            return 0xff00ffffu;
        default:
            return 0xffc0c0c0u;
    }
}

}  // namespace render

namespace scene_drawing {

// An object without a chunk is drawn in its own coordinates.
matrix4d chunkMatrix(const std::shared_ptr<Chunk>& chunk) {
    return chunk ? chunk->frameBase()->transform().matrix() : render::identityMatrix4d();
}

// Writes one vertex in any of the formats 4 to 9; fields a format lacks are ignored.
struct VertexData {
    float color[4] = {0, 0, 0, 1};
    float normal[3] = {0, 0, 0};
    float position[3] = {0, 0, 0};
    float uv[2] = {0, 0};
};

// Clamps before scaling, so values out of range saturate instead of wrapping in the cast to a
// byte: 1.2 gives 255 and -0.1 gives 0. A NaN becomes 0, since fmax returns its other argument.
void putBytes(uint8_t* dst, const float c[4], bool bgra) {
    uint8_t b[4];
    for (int i = 0; i < 4; ++i)
        b[i] = uint8_t(std::lround(std::fmin(std::fmax(c[i], 0.f), 1.f) * 255));
    if (bgra)
        std::swap(b[0], b[2]);
    std::memcpy(dst, b, 4);
}

// The caller must provide vertexSize(format) bytes at dst. Formats 4 and 5, 6 and 7, and 8 and 9
// carry the same fields in a different order, which lets callers fall back from the even one to
// the odd one. Copying with memcpy means dst needs no alignment, and an unknown format writes
// nothing.
void writeVertex(int format, uint8_t* dst, const VertexData& v) {
    switch (format) {
        case 4:
            putBytes(dst, v.color, false);
            std::memcpy(dst + 4, v.position, 12);
            break;
        case 5:
            std::memcpy(dst, v.position, 12);
            putBytes(dst + 12, v.color, true);
            break;
        case 6:
            std::memcpy(dst, v.color, 16);
            std::memcpy(dst + 16, v.normal, 12);
            std::memcpy(dst + 28, v.position, 12);
            break;
        case 7:
            std::memcpy(dst, v.position, 12);
            std::memcpy(dst + 12, v.normal, 12);
            putBytes(dst + 24, v.color, true);
            break;
        case 8:
            std::memcpy(dst, v.uv, 8);
            std::memcpy(dst + 8, v.normal, 12);
            std::memcpy(dst + 20, v.position, 12);
            break;
        case 9:
            std::memcpy(dst, v.position, 12);
            std::memcpy(dst + 12, v.normal, 12);
            std::memcpy(dst + 24, v.uv, 8);
            break;
        default:
            break;
    }
}

VertexData colored(uint8_t r, uint8_t g, uint8_t b, float x, float y, float z) {
    VertexData v;
    v.color[0] = r / 255.f, v.color[1] = g / 255.f, v.color[2] = b / 255.f, v.color[3] = 1;
    v.position[0] = x, v.position[1] = y, v.position[2] = z;
    return v;
}

// Sets all three components on both paths: from the track if the index is within the list, else
// from the fixed colour for untracked points.
void trackColor(const PointCloud::Tracks* tracks, uint32_t track, uint8_t& r, uint8_t& g, uint8_t& b) {
    if (tracks && track < tracks->records().size()) {
        const PointCloud::Track& t = tracks->records()[track];
        r = t.red, g = t.green, b = t.blue;
        return;
    }
    const Color c = Color::fromRgba32(render::kUntrackedPointColor);
    r = c.red, g = c.green, b = c.blue;
}

// The highlight lies in the emission term, which GL applies only while lighting is on. Callers
// must therefore enable lighting for selected points, even in formats without normals.
Material selectedPointMaterial() {
    Material m;
    m.colorMode = 0;
    m.emission = Color::fromRgba32(render::kSelectionColor);
    return m;
}

void loadModelView(Renderer& r, const matrix4d& M) {
    // The product is formed in double and narrowed last, so that large chunk and camera offsets
    // cancel first. A point at 5000000.3 seen from 5000000 keeps its 0.3, whereas floats of that
    // size are 0.5 apart.
    r.setModelViewMatrix(render::toFloatMatrix(multiplyMatrix4x4(r.modelView, M)));
}

vector3d transformPoint(const matrix4d& M, const vector3d& p) {
    double h[4];
    for (int i = 0; i < 4; ++i)
        h[i] = M(i, 0) * p.x + M(i, 1) * p.y + M(i, 2) * p.z + M(i, 3);
    // Dividing by the fourth component changes nothing for an affine matrix, where it is 1; the
    // matrix must not make it 0.
    return {h[0] / h[3], h[1] / h[3], h[2] / h[3]};
}

vector3d normalized(const vector3d& v) {
    const double len = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    // A vector of no length, such as the normal of a face with two equal corners, stays zero
    // instead of turning into NaN.
    return len < 1e-20 ? vector3d{0, 0, 0} : vector3d{v.x / len, v.y / len, v.z / len};
}

}  // namespace scene_drawing

// ---- PointRenderer ----

PointRenderer::PointRenderer(Renderer* renderer, const std::weak_ptr<PointCloud>& cloud)
    : renderer_(renderer) {
    // Only marks the geometry stale; buffers are first created in render.
    setPointCloud(cloud);
}

PointRenderer::~PointRenderer() {
    // Buffers are given back through renderer_, so the renderer must outlive this drawer.
    release();
    cloud_.reset();
}

void PointRenderer::setPointCloud(const std::weak_ptr<PointCloud>& cloud) {
    cloud_ = cloud;
    // The old buffer stays until the next render, which releases it before building for the new
    // cloud.
    geometryValid = false;
}

void PointRenderer::release() {
    renderer_->releaseVertexBuffer(vertexBuffer);
    vertexBuffer = nullptr;
    // Goes together with the buffer: vertex k of the buffer is record pointIndices[k], so neither
    // means anything without the other.
    pointIndices.clear();
    pointCount = 0;
}

// Packs just the valid points. Records that are valid, invalid, valid give two vertices and
// pointIndices {0, 2}.
void PointRenderer::build(const PointCloud& cloud) {
    using namespace scene_drawing;
    release();
    const std::shared_ptr<PointCloud::Points> points = cloud.points();
    const std::shared_ptr<PointCloud::Tracks> tracks = cloud.tracks();
    if (!points)
        return;
    const std::vector<PointCloud::Point>& records = points->records();
    uint64_t valid = 0;
    for (const PointCloud::Point& p : records)
        valid += (p.flags & PointCloud::Valid) != 0;
    // Counts all records, not only the valid ones, because render compares it with the length of
    // the record list.
    pointCount = records.size();
    if (valid == 0)
        return;
    const int format = renderer_->isFormatSupported(4) ? 4 : 5;
    vertexBuffer = renderer_->createVertexBuffer(format, valid);
    if (!vertexBuffer)
        return;
    auto* dst = static_cast<uint8_t*>(renderer_->mapVertexBuffer(vertexBuffer));
    if (!dst) {
        release();
        return;
    }
    const size_t size = size_t(render::vertexSize(format));
    for (uint64_t i = 0; i < records.size(); ++i) {
        const PointCloud::Point& p = records[i];
        if (!(p.flags & PointCloud::Valid))
            continue;
        uint8_t r, g, b;
        trackColor(tracks.get(), p.track, r, g, b);
        // pointIndices.size() is the next free vertex slot, so the vertex has to be written before
        // the index is pushed.
        writeVertex(format, dst + pointIndices.size() * size, colored(r, g, b, p.x, p.y, p.z));
        pointIndices.push_back(i);
    }
    renderer_->unmapVertexBuffer(vertexBuffer);
}

void PointRenderer::render() {
    using namespace scene_drawing;
    // A buffer object with neither a handle nor memory has lost its storage and must be built
    // again.
    if (vertexBuffer && !vertexBuffer->handle && !vertexBuffer->buffer)
        geometryValid = false;
    if (!geometryValid)
        release();
    // Stale buffers are released before this lock, so they go even when the cloud no longer
    // exists.
    const std::shared_ptr<PointCloud> cloud = cloud_.lock();
    if (!cloud)
        return;
    const std::shared_ptr<Chunk> chunk = cloud->chunk();
    const std::shared_ptr<PointCloud::Tracks> tracks = cloud->tracks();
    const std::shared_ptr<PointCloud::Points> points = cloud->points();
    if (!geometryValid || !tracks || !points) {
        build(*cloud);
        geometryValid = true;
    }
    if (!tracks)
        return;
    Renderer& r = *renderer_;
    const matrix4d C = chunkMatrix(chunk);
    r.setLighting(false);
    const Material saved = r.material();
    const Material selected = selectedPointMaterial();
    const Material normal;
    loadModelView(r, C);

    // Draws a range of buffer vertices with equal flags. The flags come from the records as they
    // are now, so a point that became invalid after the build is left out without a rebuild, and a
    // changed selection needs none either.
    const auto drawRun = [&](uint32_t flags, uint64_t start, uint64_t length) {
        if (!(flags & PointCloud::Valid))
            return;
        const bool sel = (flags & PointCloud::Selected) != 0;
        r.setLighting(sel);
        r.setMaterial(sel ? selected : normal);
        r.setPointSize(sel ? 4 : 2);
        r.drawArrays(1, length, vertexBuffer, start);
    };
    // Following pointIndices is allowed only while the record list has the length it had at the
    // build; otherwise an index could lie past its end.
    if (vertexBuffer && points && points->records().size() == pointCount) {
        const std::vector<PointCloud::Point>& records = points->records();
        uint64_t start = 0;
        // Runs one step past the last index to flush the final run, and tests for that end before
        // reading a record. Flags a, a, b give the runs (0, 2) and (2, 1); an empty list gives
        // none.
        for (uint64_t i = 1; i <= pointIndices.size(); ++i)
            if (i == pointIndices.size() ||
                records[pointIndices[i]].flags != records[pointIndices[start]].flags) {
                drawRun(records[pointIndices[start]].flags, start, i - start);
                start = i;
            }
        selectionValid = true;
    }

    // Points of camera groups sit relative to the group's last aligned camera.
    if (chunk && !chunk->cameraGroups().empty()) {
        // Each aligned camera overwrites the entry of its group, so the last in list order wins. A
        // group with no aligned camera gets no entry and its points are skipped below.
        std::map<int32_t, vector3d> origins;
        for (const std::shared_ptr<CameraBase>& camera : chunk->cameras())
            if (camera && camera->aligned())
                if (const std::shared_ptr<CameraGroup> group = camera->group())
                    origins[group->key()] = camera->center();
        const int format = r.isFormatSupported(4) ? 4 : 5;
        const size_t size = size_t(render::vertexSize(format));
        for (const std::shared_ptr<CameraGroup>& group : chunk->cameraGroups()) {
            const auto origin = origins.find(group->key());
            if (origin == origins.end())
                continue;
            const std::shared_ptr<PointCloud::Points> groupPoints = cloud->groupPoints(group->key());
            if (!groupPoints)
                continue;
            const float ox = float(origin->second.x), oy = float(origin->second.y),
                        oz = float(origin->second.z);
            // Group points are packed on every call instead of being buffered, so a moved camera
            // or a changed flag shows at once.
            std::vector<uint8_t> plain, chosen;
            for (const PointCloud::Point& p : groupPoints->records()) {
                if (!(p.flags & PointCloud::Valid))
                    continue;
                uint8_t cr, cg, cb;
                trackColor(tracks.get(), p.track, cr, cg, cb);
                std::vector<uint8_t>& out = (p.flags & PointCloud::Selected) ? chosen : plain;
                // Grows the array by one vertex, which is then written into the new tail.
                out.resize(out.size() + size);
                writeVertex(format, out.data() + out.size() - size,
                            colored(cr, cg, cb, ox + p.x, oy + p.y, oz + p.z));
            }
            if (!plain.empty()) {
                r.setLighting(false);
                r.setMaterial(normal);
                r.setPointSize(2);
                r.drawArrays(1, plain.size() / size, plain.data(), format, 0);
            }
            if (!chosen.empty()) {
                r.setLighting(true);
                r.setMaterial(selected);
                r.setPointSize(4);
                r.drawArrays(1, chosen.size() / size, chosen.data(), format, 0);
            }
        }
    }
    r.setModelViewMatrix(render::toFloatMatrix(render::identityMatrix4d()));
    r.setMaterial(saved);
}

// ---- DenseRenderer ----

DenseRenderer::DenseRenderer(Renderer* renderer, const std::weak_ptr<DenseCloud>& cloud)
    : renderer_(renderer) {
    setDenseCloud(cloud);
}

DenseRenderer::~DenseRenderer() {
    cloud_.reset();
}

void DenseRenderer::setDenseCloud(const std::weak_ptr<DenseCloud>& cloud) {
    cloud_ = cloud;
    // There is no buffer to drop here, since render packs its vertices afresh on each call.
    valid = selectionValid = false;
}

// Sums the projected areas of the six faces and halves the result, because a line through a convex
// box crosses one front and one back face. A cube seen head-on as 64 x 64 pixels has two faces of
// 4096 and four of 0, so the result is 4096.
double DenseRenderer::projectedArea(const ViewProjection& view, const matrix4d& M, const box3d& box) {
    using namespace scene_drawing;
    vector3d w[8];
    for (int i = 0; i < 8; ++i) {
        // Bits 0, 1 and 2 of the corner number choose the maximum in x, y and z; corner 5 is (max,
        // min, max).
        const vector3d c{(i & 1) ? box.max.x : box.min.x, (i & 2) ? box.max.y : box.min.y,
                         (i & 4) ? box.max.z : box.min.z};
        w[i] = view.project(transformPoint(M, c));
    }
    // Each row goes round its face in order, so the two triangles split it along a diagonal.
    // Swapping two neighbours in a row would make them overlap.
    static const int faces[6][4] = {{0, 2, 6, 4}, {1, 3, 7, 5}, {0, 1, 5, 4},
                                    {2, 3, 7, 6}, {0, 1, 3, 2}, {4, 5, 7, 6}};
    const auto triangle = [&](int a, int b, int c) {
        // Takes the absolute value, so faces turned away count like those facing the viewer.
        return 0.5 * std::fabs((w[b].x - w[a].x) * (w[c].y - w[a].y) - (w[b].y - w[a].y) * (w[c].x - w[a].x));
    };
    double sum = 0;
    for (const auto& f : faces)
        sum += triangle(f[0], f[1], f[2]) + triangle(f[0], f[2], f[3]);
    return 0.5 * sum;
}

void DenseRenderer::render() {
    using namespace scene_drawing;
    Renderer& r = *renderer_;
    // Colours are written on each call anyway; a change of mode or cloud just prompts the renderer
    // to delete what was released.
    if (colorMode != builtColorMode || !valid) {
        r.deleteReleasedResources();
        builtColorMode = colorMode;
        valid = true;
    }
    const std::shared_ptr<DenseCloud> cloud = cloud_.lock();
    if (!cloud)
        return;
    const std::shared_ptr<DenseCloudSelection> selection = cloud->selection();
    // The cloud's own transform is applied first, then the chunk's.
    const matrix4d M = multiplyMatrix4x4(chunkMatrix(cloud->chunk()), cloud->transform());

    const Material saved = r.material();
    const Material selected = selectedPointMaterial();
    Material normal;
    normal.colorMode = useVertexColors ? 5 : 0;
    normal.ambient = normal.diffuse = Color::fromRgba32(cloud->color() | 0xff000000u);
    loadModelView(r, M);
    r.setLighting(false);
    r.setPointSize(2);

    std::unique_ptr<DenseCloudSelection::Iterator> sit;
    // Without a selection this stays null and every node counts as unselected.
    if (selection)
        sit = std::make_unique<DenseCloudSelection::Iterator>(*selection);
    const std::vector<DensePoint>& points = cloud->points();
    std::vector<uint8_t> plain, chosen;
    std::vector<bool> flags;
    // Each node meets one of three fates: out of view, its subtree is skipped; large on screen
    // with children, the walk goes down to them; otherwise its own points are drawn in place of
    // the subtree.
    for (DenseCloudIterator it(*cloud); it.valid(); it.next()) {
        std::vector<vector3d> corners(8);
        const box3d& box = it.box();
        for (int i = 0; i < 8; ++i)
            corners[size_t(i)] =
                transformPoint(M, {(i & 1) ? box.max.x : box.min.x, (i & 2) ? box.max.y : box.min.y,
                                   (i & 4) ? box.max.z : box.min.z});
        if (!r.view.isBoxVisible(corners)) {
            it.skipChildren();
            continue;
        }
        const DenseNode& node = cloud->nodes()[size_t(it.node())];
        // Continuing without skipChildren lets next() enter the children. The limit is the area of
        // 64 x 64 pixels: an inner node of 100 x 100 is refined, one of 50 x 50 is drawn as it is.
        // A leaf is drawn at any size.
        if (!node.isLeaf() && projectedArea(r.view, M, box) > 4096)
            continue;
        // Has to come before the range check, whose continue would otherwise lead into the
        // children. That check subtracts instead of adding, so a huge first or count cannot
        // overflow.
        it.skipChildren();
        // A point range beyond the point list draws nothing.
        if (node.first > points.size() || node.count > points.size() - node.first)
            continue;
        int coverage = 0;  // 0 none, 1 all, 2 per point
        if (sit && sit->seek(it.path())) {
            // A current() of 0 means that the whole node is selected; any other value calls for a
            // flag per point.
            coverage = sit->current() == 0 ? 1 : 2;
            if (coverage == 2) {
                DenseCloudSelection::leafPointFlags(*cloud, it.node(), *sit, flags);
                // The flags are indexed by point below, so a list of another length is not used
                // and the node is drawn unselected.
                if (flags.size() != node.count)
                    coverage = 0;
            }
        }
        // Point coordinates count cells from the box's minimum: with a minimum of 100 and a step
        // of 0.5, a stored 8 lies at 104.
        const vector3d step = it.cellSize();
        plain.clear();
        chosen.clear();
        for (uint64_t i = 0; i < node.count; ++i) {
            const DensePoint& p = points[node.first + i];
            // A removed point is skipped but still uses up its index, which keeps flags[i] in step
            // with the points.
            if (p.removed())
                continue;
            VertexData v;
            v.position[0] = float(box.min.x + p.x * step.x);
            v.position[1] = float(box.min.y + p.y * step.y);
            v.position[2] = float(box.min.z + p.z * step.z);
            v.normal[0] = p.nx / 127.f, v.normal[1] = p.ny / 127.f, v.normal[2] = p.nz / 127.f;
            if (colorMode == 1) {
                // The mask strips the other bits of classByte before the lookup.
                const Color c = Color::fromRgba32(render::denseClassColor(p.classByte & kDenseClassMask));
                v.color[0] = c.red / 255.f, v.color[1] = c.green / 255.f, v.color[2] = c.blue / 255.f;
            } else {
                v.color[0] = p.red / 255.f, v.color[1] = p.green / 255.f, v.color[2] = p.blue / 255.f;
            }
            const bool isSelected = coverage == 1 || (coverage == 2 && flags[i]);
            std::vector<uint8_t>& out = isSelected ? chosen : plain;
            // 40 bytes is one format-6 vertex: four floats of colour, three of normal and three of
            // position.
            out.resize(out.size() + 40);
            writeVertex(6, out.data() + out.size() - 40, v);
        }
        if (!plain.empty()) {
            // Material, size and lighting are set again for each node, because a selected draw of
            // the node before leaves its own behind.
            r.setMaterial(normal);
            r.setPointSize(2);
            r.setLighting(lighting);
            r.drawArrays(1, plain.size() / 40, plain.data(), 6, 0);
        }
        if (!chosen.empty()) {
            r.setMaterial(selected);
            r.setPointSize(4);
            r.setLighting(true);
            r.drawArrays(1, chosen.size() / 40, chosen.data(), 6, 0);
        }
    }
    r.setMaterial(saved);
    r.setModelViewMatrix(render::toFloatMatrix(render::identityMatrix4d()));
}

// ---- ModelRenderer ----

ModelRenderer::ModelRenderer(Renderer* renderer, const std::weak_ptr<MeshModel>& model)
    : renderer_(renderer) {
    setModel(model);
}

ModelRenderer::~ModelRenderer() {
    // Needs the renderer alive, as the buffers and textures are released through it.
    releaseAll();
    model_.reset();
}

void ModelRenderer::setModel(const std::weak_ptr<MeshModel>& model) {
    model_ = model;
    valid = selectionValid = false;
}

void ModelRenderer::releaseAll() {
    releaseBuffers();
    releaseTextures();
}

void ModelRenderer::releaseBuffers() {
    renderer_->releaseVertexBuffer(vertexBuffer);
    renderer_->releaseIndexBuffer(indexBuffer);
    vertexBuffer = nullptr;
    indexBuffer = nullptr;
}

void ModelRenderer::releaseTextures() {
    for (Renderer::Texture* t : textures)
        renderer_->releaseTexture(t);
    textures.clear();
    // Kept parallel to textures, entry for entry, so both are emptied together.
    uploadedPages_.clear();
}

// Mode 1 shares vertices, with averaged normals and an index buffer; other modes write three
// vertices per face with the face's normal, and mode 0 adds texture coordinates. Two faces on four
// vertices give 4 vertices and 6 indices in mode 1, else 6 vertices and no indices. On false no
// vertex buffer remains and render draws nothing.
bool ModelRenderer::build(const MeshModel& model) {
    using namespace scene_drawing;
    const Mesh& mesh = model.mesh();
    const TexMesh& tex = model.texMesh();
    const uint64_t nf = mesh.faces.size(), nv = mesh.vertices.size();
    const bool textured = mode == 0;
    // Texture faces are looked up by mesh face number, so textured mode needs exactly one for each
    // face.
    if (nf == 0 || nv == 0 || (textured && (tex.texVertices.empty() || tex.texFaces.size() != nf)))
        return false;
    Renderer& r = *renderer_;
    const auto vertexAt = [&](int32_t i) -> const MeshVertex& {
        // An index out of range falls back to vertex 0, which exists because an empty mesh was
        // turned away above.
        return mesh.vertices[i >= 0 && uint64_t(i) < nv ? size_t(i) : 0];
    };
    const auto position = [](const MeshVertex& v) { return vector3d{v.x, v.y, v.z}; };
    const auto faceNormal = [&](const MeshFace& f, bool unit) {
        const vector3d a = position(vertexAt(f.vertices[0])), b = position(vertexAt(f.vertices[1])),
                       c = position(vertexAt(f.vertices[2]));
        const vector3d n = cross(b - a, c - a);
        return unit ? normalized(n) : n;
    };
    const auto fill = [](VertexData& d, const MeshVertex& v, const vector3d& n) {
        d.color[0] = v.red / 255.f, d.color[1] = v.green / 255.f, d.color[2] = v.blue / 255.f, d.color[3] = 1;
        d.normal[0] = float(n.x), d.normal[1] = float(n.y), d.normal[2] = float(n.z);
        d.position[0] = v.x, d.position[1] = v.y, d.position[2] = v.z;
    };
    const int format = textured ? (r.isFormatSupported(8) ? 8 : 9) : (r.isFormatSupported(6) ? 6 : 7);
    const size_t size = size_t(render::vertexSize(format));
    const uint64_t count = mode == 1 ? nv : 3 * nf;
    vertexBuffer = r.createVertexBuffer(format, count);
    if (!vertexBuffer)
        return false;
    auto* dst = static_cast<uint8_t*>(r.mapVertexBuffer(vertexBuffer));
    if (!dst) {
        releaseAll();
        return false;
    }
    if (mode == 1) {
        std::vector<vector3d> normals(nv, vector3d{0, 0, 0});
        for (const MeshFace& f : mesh.faces) {
            // Left unnormalised, the cross product is twice as long as the face's area, so larger
            // faces weigh more in the sum: one of area 3 pulls three times as hard as one of area
            // 1.
            const vector3d n = faceNormal(f, false);
            for (int32_t i : f.vertices) {
                vector3d& sum = normals[i >= 0 && uint64_t(i) < nv ? size_t(i) : 0];
                sum = sum + n;
            }
        }
        for (uint64_t i = 0; i < nv; ++i) {
            VertexData d;
            fill(d, mesh.vertices[i], normalized(normals[i]));
            writeVertex(format, dst + i * size, d);
        }
    } else {
        const uint64_t nt = tex.texVertices.size();
        for (uint64_t f = 0; f < nf; ++f) {
            const MeshFace& face = mesh.faces[f];
            const vector3d n = faceNormal(face, true);
            for (int k = 0; k < 3; ++k) {
                VertexData d;
                fill(d, vertexAt(face.vertices[k]), n);
                if (textured) {
                    const int32_t t = tex.texFaces[f].texVertices[k];
                    const MeshTexVertex& uv = tex.texVertices[t >= 0 && uint64_t(t) < nt ? size_t(t) : 0];
                    d.uv[0] = uv.u, d.uv[1] = uv.v;
                }
                // The corners of a face are adjacent, with corner 2 of face 5 at vertex 17, so a
                // run of faces is one contiguous range of vertices.
                writeVertex(format, dst + (3 * f + uint64_t(k)) * size, d);
            }
        }
    }
    r.unmapVertexBuffer(vertexBuffer);
    if (mode == 1) {
        // Index type 2 has 4-byte entries, matching the uint32_t pointer below.
        indexBuffer = r.createIndexBuffer(2, 3 * nf);
        auto* idx = indexBuffer ? static_cast<uint32_t*>(r.mapIndexBuffer(indexBuffer)) : nullptr;
        if (!idx) {
            // Drops the finished vertex buffer too, so that render never draws mode 1 without its
            // indices.
            releaseAll();
            return false;
        }
        for (uint64_t f = 0; f < nf; ++f)
            for (int k = 0; k < 3; ++k) {
                const int32_t i = mesh.faces[f].vertices[k];
                idx[3 * f + uint64_t(k)] = i >= 0 && uint64_t(i) < nv ? uint32_t(i) : 0;
            }
        r.unmapIndexBuffer(indexBuffer);
    }
    vertexFormat = format;
    // Set only on success. After a failed build it stays 0, and the comparison with the mesh's
    // face count in render then tries again on the next call.
    faceCount = nf;
    vertexCount = count;
    return true;
}

// A page uploaded before is kept while the model holds the same page and the upload has its
// storage, so that a rebuild (the mesh edited) decodes no page again.
void ModelRenderer::loadTextures(const MeshModel& model) {
    std::vector<Renderer::Texture*> old;
    std::vector<std::shared_ptr<const Texture>> oldPages;
    // The previous uploads move aside. Those still wanted are taken back one by one, and what is
    // left in old is released at the end.
    old.swap(textures);
    oldPages.swap(uploadedPages_);
    const auto& pages = model.textures();
    if (!pages.empty()) {
        // Pages are keyed by number in ascending order, so the last key gives the size: pages 0
        // and 3 make four entries, with 1 and 2 null.
        textures.assign(size_t(pages.rbegin()->first + 1), nullptr);
        uploadedPages_.assign(textures.size(), nullptr);
    }
    for (const auto& page : pages) {
        const std::shared_ptr<Texture> texture = model.texture(page.first);
        if (!texture)
            continue;
        const size_t index = size_t(page.first);
        // Checking the index against old covers oldPages as well, since both lists always have the
        // same length. Pages are compared by object, not by content.
        if (index < old.size() && old[index] && oldPages[index] == texture &&
            (old[index]->handle || old[index]->buffer)) {
            textures[index] = old[index];
            uploadedPages_[index] = texture;
            // Clearing the entry marks the upload as taken; otherwise the last loop would release
            // a texture that is in use.
            old[index] = nullptr;
            continue;
        }
        std::unique_ptr<image<unsigned char>> rgba(
            texture->decodeImageGamma(ChannelLayout::fromPreset(ChannelLayout::RGBA)));
        // A page that cannot be decoded keeps a null texture, and its faces are drawn without one.
        if (!rgba)
            continue;
        textures[index] = renderer_->createTexture(*rgba);
        if (!textures[index])
            std::printf("can't load texture\n");
        else
            uploadedPages_[index] = texture;
    }
    for (Renderer::Texture* t : old)
        renderer_->releaseTexture(t);
}

void ModelRenderer::render() {
    using namespace scene_drawing;
    Renderer& r = *renderer_;
    if ((vertexBuffer && !vertexBuffer->handle && !vertexBuffer->buffer) ||
        (indexBuffer && !indexBuffer->handle && !indexBuffer->buffer))
        valid = false;
    // Read before the lock, so that a drawer whose model is gone still gives up its stale buffers
    // and textures.
    const bool rebuild = mode != builtMode || !valid;
    if (rebuild)
        releaseBuffers();
    const std::shared_ptr<MeshModel> model = model_.lock();
    if (!model) {
        if (rebuild)
            releaseTextures();
        return;
    }
    const std::shared_ptr<Chunk> chunk = model->chunk();
    const Color colour = Color::fromRgba32(model->colour() | 0xff000000u);
    const Mesh& mesh = model->mesh();
    // Catches edits that add or remove faces. One that keeps the count, such as moving vertices,
    // is seen only if valid is cleared.
    if (mesh.faces.size() != faceCount)
        valid = false;
    if (mode != builtMode || !valid) {
        faceCount = vertexCount = 0;
        releaseBuffers();
        // Textures survive a rebuild that stays textured, so that loadTextures can take over pages
        // that have not changed.
        if (mode != 0 || model->textureCount() == 0)
            releaseTextures();
        r.deleteReleasedResources();
        build(*model);
        if (mode == 0 && model->textureCount() > 0)
            loadTextures(*model);
        builtMode = mode;
        valid = true;
        selectionValid = false;
    }
    if (!vertexBuffer)
        return;

    // A stretch of consecutive faces with the same flags and texture page, measured in faces; it
    // becomes one draw call.
    struct Run {
        uint64_t start, length;
        int32_t flags, page;
    };
    std::vector<Run> runs;
    const bool textured = mode == 0 && !textures.empty();
    const uint64_t nf = std::min<uint64_t>(faceCount, mesh.faces.size());
    // The faces are scanned when the last scan found selected or hidden ones, when the selection
    // was marked stale, or when pages may differ. Otherwise one run covers the mesh.
    if (selectedFaces || hiddenFaces || !selectionValid || textured) {
        const bool paged = model->texMesh().texFaces.size() == mesh.faces.size();
        selectedFaces = hiddenFaces = 0;
        for (uint64_t f = 0; f < nf; ++f) {
            const int32_t flags = mesh.faces[f].flags & (kFaceSelected | kFaceHidden);
            // Without a texture face for each mesh face, everything counts as page 0.
            const int32_t page = paged ? model->texMesh().texFaces[f].page : 0;
            // Four faces on one page with only the third selected give runs of 2, 1 and 1 faces.
            if (runs.empty() || runs.back().flags != flags || runs.back().page != page)
                runs.push_back({f, 0, flags, page});
            ++runs.back().length;
        }
        // Hidden wins over selected: a face with both flags counts as hidden and is not drawn.
        for (const Run& run : runs)
            if (run.flags & kFaceHidden)
                hiddenFaces += run.length;
            else if (run.flags & kFaceSelected)
                selectedFaces += run.length;
        selectionValid = true;
    } else {
        runs.push_back({0, faceCount, 0, 0});
    }

    const matrix4d C = chunkMatrix(chunk);
    r.setWireframe(wireframe);
    const Material saved = r.material();
    Material selected;
    selected.colorMode = 0;
    // The highlight uses ambient and diffuse here, so selected faces are still shaded by their
    // normals.
    selected.ambient = selected.diffuse = Color::fromRgba32(render::kSelectionColor);
    Material normal;
    if (!textured) {
        normal.colorMode = useVertexColors ? 5 : 0;
        normal.ambient = normal.diffuse = colour;
    }
    loadModelView(r, C);
    for (const Run& run : runs) {
        // A page number outside the list gives a null texture, not a read past the end.
        if (textured)
            normal.texture =
                run.page >= 0 && uint64_t(run.page) < textures.size() ? textures[size_t(run.page)] : nullptr;
        if (run.flags & kFaceHidden)
            continue;
        const bool sel = (run.flags & kFaceSelected) != 0;
        r.setMaterial(sel ? selected : normal);
        // Textured faces are drawn unlit, but selected ones are lit in any mode because their
        // colour depends on it.
        r.setLighting(sel || !textured);
        // The count is in triangles and the offset in indices or vertices, three per face: a run
        // of 2 from face 4 starts at 12 and covers 12 to 17.
        if (indexBuffer)
            r.drawElements(6, run.length, vertexBuffer, indexBuffer, 3 * run.start);
        else
            r.drawArrays(6, run.length, vertexBuffer, 3 * run.start);
    }
    r.setModelViewMatrix(render::toFloatMatrix(render::identityMatrix4d()));
    r.setMaterial(saved);
    // Wireframe would otherwise carry over to whatever is drawn next.
    r.setWireframe(false);
}
