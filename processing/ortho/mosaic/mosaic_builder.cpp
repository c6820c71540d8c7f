/*
 * Turns a frame's textured-surface geometry into output rasters: blended colour tiles, coverage
 * masks and elevation tiles. One of the two prepare methods has to run first; it fills the
 * partitioned mesh, the origin, the model matrix and the rotation that the render methods read.
 * Vertices carry two coordinate sets: `position` stays in model space for camera tests, while
 * `mapped` holds output coordinates relative to the origin, so callers' absolute corners are
 * shifted by the origin before use. Colour goes from renderTile through renderBlock, which picks
 * cameras and mesh cells, to blendMosaic. Elevation skips the photos and uses cameras only to
 * blank poorly covered pixels.
 */
#include "processing/ortho/mosaic/mosaic_builder.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/products/mesh_model.h"
#include "document/records/camera.h"
#include "document/records/frame_base.h"
#include "foundation/progress.h"
#include "processing/ortho/mosaic/scan_conversion.h"

namespace {

constexpr uint64_t kFacesPerCell = 100000;

vector3d transformPoint(const matrix4d& M, const vector3d& p) {
    return transformPointProjective(M, p);
}

// Rectangle of two corners relative to the origin: min x, min y, max x, max y.
std::array<double, 4> relativeRect(const double first[2], const double second[2], const double origin[3]) {
    // Corners may come in either order, since rasters run from top to bottom. With first (-2, 2),
    // second (2, -2) and origin (1, 0) the result is {-3, -2, 1, 2}.
    const double ax = first[0] - origin[0], bx = second[0] - origin[0];
    const double ay = first[1] - origin[1], by = second[1] - origin[1];
    return {std::min(ax, bx), std::min(ay, by), std::max(ax, bx), std::max(ay, by)};
}

// Comparisons are strict, so boxes that merely share an edge count as overlapping; no face on the
// seam between two blocks is lost.
bool overlaps(const std::array<double, 4>& r, double x0, double y0, double x1, double y1) {
    return !(x1 < r[0] || x0 > r[2] || y1 < r[1] || y0 > r[3]);
}

vector3d boxCentre(const MeshModel& model) {
    const box3f box = meshBoundingBox(model.mesh().vertices);
    return {0.5 * (static_cast<double>(box.min.x) + box.max.x),
            0.5 * (static_cast<double>(box.min.y) + box.max.y),
            0.5 * (static_cast<double>(box.min.z) + box.max.z)};
}

// Shared by colour rendering and elevation cropping, so both draw on cameras that pass the same
// three conditions.
bool usable(const CameraBase& camera) {
    return camera.aligned() && camera.hasSensor() && camera.enabled();
}

}  // namespace

// Stores a layout whose alpha is the last channel, adding alpha if there is none. RGB (count 3,
// alpha -1) becomes count 4 with alpha 3. Alpha in front, with red, green, blue at 1, 2, 3,
// becomes 0, 1, 2 with alpha 3.
void MosaicBuilder::setChannelLayout(const ChannelLayout& layout) {
    ChannelLayout l = layout;
    const int32_t n = l.count, a = l.alpha;
    // The test for a >= 0 matters for an empty layout: with count 0 and alpha -1, a equals n - 1
    // although there is no alpha yet.
    if (a == n - 1 && a >= 0) {
        channelLayout = l;
        return;
    }
    if (a >= 0 && a < n) {
        // Takes the alpha channel out: roles behind it move down by one to close the gap, and a
        // role that shared its index becomes absent.
        for (int32_t* role : {&l.red, &l.green, &l.blue, &l.intensity}) {
            if (*role == a)
                *role = -1;
            else if (*role > a)
                *role -= 1;
        }
        l.count = n - 1;
    }
    l.alpha = l.count;
    l.count += 1;
    channelLayout = l;
}

// Null when the chunk, the frame or its model is absent. A non-null result therefore implies that
// chunk is set, which both prepare methods rely on when they dereference it.
std::shared_ptr<MeshModel> MosaicBuilder::frameModel() const {
    if (!chunk)
        return nullptr;
    const auto frame = chunk->frameAt(frameIndex);
    return frame ? frame->model() : nullptr;
}

// Replaces the partition with a copy of the model and fills each vertex's `mapped`. The origin is
// the output position of the model's box centre. toOutput runs on several threads at once for 4096
// vertices or more, so it must not change shared state.
template <class ToOutput>
void MosaicBuilder::copyModel(const MeshModel& model, const ToOutput& toOutput) {
    mesh = std::make_unique<MeshPartition>();
    mesh->setModel(&model);
    const vector3d o = toOutput(boxCentre(model));
    origin[0] = o.x, origin[1] = o.y, origin[2] = o.z;
    auto& vertices = mesh->mesh->vertices;
    const int64_t count = static_cast<int64_t>(vertices.size());
#pragma omp parallel for schedule(static) if (count >= 4096)
    for (int64_t i = 0; i < count; ++i) {
        const vector3f& p = vertices[i].position;
        const vector3d q = toOutput(vector3d(p.x, p.y, p.z));
        // Subtract in double, then narrow. A float near 500000 has steps of 0.03125, so storing
        // absolute map coordinates would visibly quantise the geometry; offsets from the origin
        // stay small.
        vertices[i].mapped = {static_cast<float>(q.x - o.x), static_cast<float>(q.y - o.y),
                              static_cast<float>(q.z - o.z)};
    }
}

// Prepares output in a linear frame: P is applied after the chunk's own transform. Without a model
// it leaves an empty partition, and the origin, matrix and rotation keep their earlier values.
void MosaicBuilder::prepareLocal(const matrix4d& P) {
    const auto model = frameModel();
    if (!model) {
        mesh = std::make_unique<MeshPartition>();
        return;
    }
    const matrix4d M = multiplyMatrix4x4(P, chunk->frameBase()->transform().matrix());
    copyModel(*model, [&](const vector3d& p) { return transformPoint(M, p); });
    modelMatrix = M;
    rotation = rotationWithoutScale(M);
    projected = 0;
    // Has to follow copyModel, which creates the partition and fills the vertices being divided.
    mesh->build(rotation, kFacesPerCell);
}

// Prepares output in a map projection. Returns false, leaving an empty partition, if there is no
// model or the datums cannot be related; crs, projected and the matrices are then unchanged.
bool MosaicBuilder::prepareProjected(const CoordinateSystem& target) {
    const auto model = frameModel();
    mesh = std::make_unique<MeshPartition>();
    if (!model)
        return false;
    const CoordinateSystem source = chunk->crs();
    if (!source.datum().canTransformTo(target.datum())) {
        std::printf("Unsupported datum transformation\n");
        return false;
    }
    // Reads right to left: model to the chunk's world coordinates, then to the target's datum. The
    // projection is not part of M because it is not linear, so cropDemToCameraCoverage has to call
    // unproject before it applies the inverse of M.
    const matrix4d M = multiplyMatrix4x4(datumTransform(source.datum(), target.datum()),
                                         chunk->frameBase()->transform().matrix());
    copyModel(*model, [&](const vector3d& p) { return target.project(transformPoint(M, p)); });
    const vector3d g = transformPoint(M, boxCentre(*model));
    modelMatrix = M;
    // A projection has no single rotation, so the local frame at the model's centre stands in for
    // the whole model. It is taken at the unprojected centre g, not at the projected origin.
    rotation = rotationWithoutScale(multiplyMatrix4x4(target.localFrame(g), M));
    crs = target;
    projected = 1;
    mesh->build(rotation, kFacesPerCell);
    return true;
}

// Partition bounds are relative to the origin; adding it back gives absolute min x, min y, max x,
// max y, in the same coordinates as the corners the render methods take.
std::array<double, 4> MosaicBuilder::extent() const {
    const auto& b = mesh->bounds;
    return {origin[0] + b[0], origin[1] + b[1], origin[0] + b[2], origin[1] + b[3]};
}

void MosaicBuilder::setColorCorrection(const std::shared_ptr<const CameraBase>& camera,
                                       const std::vector<ChannelCorrection>& corrections) {
    // A second call for the same camera replaces its corrections. The key is a shared pointer, so
    // an entry keeps its camera alive.
    colorCorrections[camera] = corrections;
}

std::unique_ptr<image<unsigned char>> MosaicBuilder::estimateOccupancy(uint64_t width, uint64_t height,
                                                                       const double first[2],
                                                                       const double second[2]) const {
    const auto r = relativeRect(first, second, origin);
    MeshRenderer request;
    request.blendingMode = blendingMode;
    request.fillHoles = fillHoles;
    request.emptyValue = nodata;
    request.channelLayout = channelLayout;
    request.mesh = mesh->selectMesh(static_cast<float>(r[0]), static_cast<float>(r[1]),
                                    static_cast<float>(r[2]), static_cast<float>(r[3]));
    // The mesh selection needs a sorted rectangle, but the renderer gets the corners in the
    // caller's order, which carries the direction of rows and columns.
    return renderCoverageMask(request, width, height, static_cast<float>(first[0] - origin[0]),
                              static_cast<float>(first[1] - origin[1]),
                              static_cast<float>(second[0] - origin[0]),
                              static_cast<float>(second[1] - origin[1]));
}

// Renders one block, or returns null when no face meets the rectangle, the chunk or frame is
// absent, or no camera qualifies. Null means "nothing to draw", and renderTile leaves that area
// zero.
template <class T>
std::unique_ptr<image<T>> MosaicBuilder::renderBlock(uint64_t frame, uint64_t width, uint64_t height,
                                                     const double first[2], const double second[2],
                                                     ProgressCallback* progress) const {
    const auto rect = relativeRect(first, second, origin);
    const auto leaves = mesh->leaves();
    std::vector<uint8_t> flags(leaves.size(), 0);

    // The box, in output axes, of the faces that meet the rectangle.
    box3d box = box3d::empty();
    // Cells are rejected by their bounds first, so faces are walked only in cells near the
    // rectangle. Flagged cells go into the merged mesh.
    for (size_t i = 0; i < leaves.size(); ++i) {
        const auto& b = leaves[i]->bounds;
        if (!overlaps(rect, b[0], b[1], b[2], b[3]))
            continue;
        flags[i] = 1;
        const UVMesh& cell = *leaves[i]->mesh;
        // Faces are chosen by their mapped box, but the box grows by their rotated model
        // positions, because the camera test below works in model space.
        for (const auto& face : cell.faces) {
            double x0 = DBL_MAX, y0 = DBL_MAX, x1 = -DBL_MAX, y1 = -DBL_MAX;
            for (uint32_t v : face.vertices) {
                const vector3f& m = cell.vertices[v].mapped;
                x0 = std::min<double>(x0, m.x), x1 = std::max<double>(x1, m.x);
                y0 = std::min<double>(y0, m.y), y1 = std::max<double>(y1, m.y);
            }
            if (!overlaps(rect, x0, y0, x1, y1))
                continue;
            for (uint32_t v : face.vertices) {
                const vector3f& p = cell.vertices[v].position;
                vector3d q;
                transformVector3(rotation, vector3d(p.x, p.y, p.z), false, q);
                box.min = {std::min(box.min.x, q.x), std::min(box.min.y, q.y), std::min(box.min.z, q.z)};
                box.max = {std::max(box.max.x, q.x), std::max(box.max.y, q.y), std::max(box.max.z, q.z)};
            }
        }
    }
    if (box.isEmpty() || !chunk)
        return nullptr;
    // The scan above and the camera selection and mesh merge below each walk the whole model.
    if (progress)
        progress->progress(0);

    // The box was measured in rotated axes. The inverse rotation gives those axes in model space
    // and carries the centre back there; the size needs no change, as it is measured along the
    // box's own axes.
    Region region;
    region.rotation = invertMatrix3x3(rotation);
    const vector3d mid(0.5 * (box.min.x + box.max.x), 0.5 * (box.min.y + box.max.y),
                       0.5 * (box.min.z + box.max.z));
    transformVector3(region.rotation, mid, false, region.center);
    region.size = box.max - box.min;

    const auto frameObject = chunk->frameAt(frame);
    if (!frameObject)
        return nullptr;
    std::vector<std::shared_ptr<Camera>> cameras;
    for (size_t i = 0; i < frameObject->cameraCount(); ++i) {
        const auto camera = frameObject->cameraAt(i);
        if (!camera)
            continue;
        const CameraBase& base = *camera->base();
        if (!usable(base) || skippedCameras.count(&base) || !base.seesRegion(region))
            continue;
        cameras.push_back(camera);
        // Cells outside the rectangle join too if a chosen camera sees them: in a slanted view,
        // such geometry can stand in front of the rectangle and hide part of it.
        for (size_t k = 0; k < leaves.size(); ++k)
            if (!flags[k] && base.seesRegion(leaves[k]->box))
                flags[k] = 1;
    }
    if (cameras.empty())
        return nullptr;
    if (progress)
        progress->progress(0);
    BlendRequest request;
    request.mesh = mergeLeafMeshes(leaves, flags);
    std::printf("selected %zu cameras, %zu faces\n", cameras.size(), request.mesh->faces.size());
    request.blendingMode = blendingMode;
    request.fillHoles = fillHoles;
    request.channelLayout = channelLayout;
    request.colorCorrections = colorCorrections;
    request.mosaicReduction = mosaicReduction;
    // Row 2 of the model-to-output rotation is the output's vertical axis written in model
    // coordinates.
    for (int k = 0; k < 3; ++k)
        request.upDirection[k] = rotation(2, k);
    const double a[2] = {first[0] - origin[0], first[1] - origin[1]};
    const double b[2] = {second[0] - origin[0], second[1] - origin[1]};
    size_t contributed = 0;
    auto tile = blendMosaic<T>(request, cameras, frame, width, height, a, b, progress, &contributed);
    // Adds up over blocks, so a camera that contributes to two blocks is counted in both.
    contributedCameras += contributed;
    return tile;
}

// Splits the tile into equal blocks no larger than maxBlockSize and pastes them into a zero-filled
// image. Blocks that come back null or with another channel count stay zero.
template <class T>
std::unique_ptr<image<T>> MosaicBuilder::renderTile(uint64_t width, uint64_t height, const double first[2],
                                                    const double second[2],
                                                    ProgressCallback* progress) const {
    const uint64_t block = std::max<uint64_t>(1, maxBlockSize);
    const uint64_t nx = std::max<uint64_t>(1, (width + block - 1) / block);
    const uint64_t ny = std::max<uint64_t>(1, (height + block - 1) / block);
    // Rounding up keeps all blocks the same size. Width 5000 with a limit of 2048 gives nx = 3 and
    // bw = 1667; the last block starts at 3334 and only 1666 of its columns are copied.
    const uint64_t bw = (width + nx - 1) / nx, bh = (height + ny - 1) / ny;
    const int channels = channelLayout.count;
    auto result = std::make_unique<image<T>>(width, height, channels);
    std::fill(result->data, result->data + width * height * channels, T(0));
    // Steps are signed: from y = 2 to y = -2 over 16 rows, sy is -0.25.
    const double sx = (second[0] - first[0]) / static_cast<double>(width);
    const double sy = (second[1] - first[1]) / static_cast<double>(height);
    const double blocks = static_cast<double>(nx * ny);
    uint64_t k = 0;
    for (uint64_t by = 0; by < ny; ++by) {
        for (uint64_t bx = 0; bx < nx; ++bx, ++k) {
            const double lo = static_cast<double>(k) * 100.0 / blocks,
                         hi = static_cast<double>(k + 1) * 100.0 / blocks;
            ProgressCallbackAdaptor sub(progress, lo, hi, false);
            const double a[2] = {first[0] + static_cast<double>(bx * bw) * sx,
                                 first[1] + static_cast<double>(by * bh) * sy};
            const double b[2] = {first[0] + static_cast<double>((bx + 1) * bw) * sx,
                                 first[1] + static_cast<double>((by + 1) * bh) * sy};
            const auto part = renderBlock<T>(frameIndex, bw, bh, a, b, &sub);
            if (part && part->channels == channels) {
                // The subtractions cannot wrap: bh never exceeds the block limit, so the last
                // block starts before the image ends.
                const uint64_t rows = std::min(bh, height - by * bh), cols = std::min(bw, width - bx * bw);
                for (uint64_t r = 0; r < rows; ++r)
                    std::memcpy(result->row(by * bh + r) + bx * bw * channels, part->row(r),
                                cols * channels * sizeof(T));
            }
            if (progress)
                progress->progress(hi);
        }
    }
    result->setChannelLayout(channelLayout);
    return result;
}

// Renders heights relative to the origin, crops them by camera coverage, then lifts them to
// absolute heights; nodata pixels are left as they are.
std::unique_ptr<image<float>> MosaicBuilder::renderDemTile(uint64_t width, uint64_t height,
                                                           const double first[2], const double second[2],
                                                           ProgressCallback* progress) const {
    const auto r = relativeRect(first, second, origin);
    MeshRenderer request;
    request.blendingMode = blendingMode;
    request.fillHoles = fillHoles;
    request.emptyValue = nodata;
    request.channelLayout = channelLayout;
    request.mesh = mesh->selectMesh(static_cast<float>(r[0]), static_cast<float>(r[1]),
                                    static_cast<float>(r[2]), static_cast<float>(r[3]));
    std::printf("selected %zu faces\n", request.mesh->faces.size());
    auto dem = renderElevationRaster(request, width, height, static_cast<float>(first[0] - origin[0]),
                                     static_cast<float>(first[1] - origin[1]),
                                     static_cast<float>(second[0] - origin[0]),
                                     static_cast<float>(second[1] - origin[1]));
    if (progress)
        progress->progress(50);
    // Must come before the lift, since cropping adds origin[2] itself. With an origin height of
    // 250 and a raster value of 3.5 it tests 253.5; after the lift it would test 503.5.
    cropDemToCameraCoverage(dem.get(), first, second);
    const int64_t rows = static_cast<int64_t>(height);
    const float lift = static_cast<float>(origin[2]);
#pragma omp parallel for schedule(static)
    for (int64_t y = 0; y < rows; ++y) {
        float* row = dem->row(y);
        for (uint64_t x = 0; x < width; ++x)
            if (row[x] != nodata)
                row[x] += lift;
    }
    if (progress)
        progress->progress(100);
    return dem;
}

// Sets to nodata the pixels that fewer than minCameraCount usable cameras have in frame. A count
// of zero turns cropping off. Only the camera's frame is tested; terrain between camera and point
// plays no part.
bool MosaicBuilder::cropDemToCameraCoverage(image<float>* elevation, const double first[2],
                                            const double second[2]) const {
    if (minCameraCount == 0)
        return true;
    if (!elevation)
        return false;
    if (!chunk)
        return true;
    const auto cameras = chunk->cameras();
    const matrix4d inverse = invertMatrix4x4(modelMatrix);
    const int64_t W = static_cast<int64_t>(elevation->width), H = static_cast<int64_t>(elevation->height);
    const int64_t bx = (W + 99) / 100, by = (H + 99) / 100;
    const int64_t blocks = bx * by;

#pragma omp parallel for schedule(dynamic, 1)
    // Blocks of 100 x 100 pixels let one region test dismiss a camera for many points. Threads
    // need no locking because each block reads and writes its own pixels only. With W = 250, bx is
    // 3 and k = 4 starts at column 100, row 100.
    for (int64_t k = 0; k < blocks; ++k) {
        const int64_t c0 = (k % bx) * 100, r0 = (k / bx) * 100;
        const int64_t c1 = std::min(W, c0 + 100), r1 = std::min(H, r0 + 100);
        const int64_t bw = c1 - c0;
        std::vector<vector3d> points(static_cast<size_t>(bw * (r1 - r0)));
        std::vector<uint8_t> valid(points.size(), 0), seen(points.size(), 0);
        box3d box = box3d::empty();
        for (int64_t r = r0; r < r1; ++r) {
            for (int64_t c = c0; c < c1; ++c) {
                const float value = elevation->row(r)[c];
                if (value == nodata)
                    continue;
                const size_t i = static_cast<size_t>((r - r0) * bw + (c - c0));
                vector3d p(
                    first[0] + (second[0] - first[0]) * static_cast<double>(c) / static_cast<double>(W),
                    first[1] + (second[1] - first[1]) * static_cast<double>(r) / static_cast<double>(H),
                    static_cast<double>(value) + origin[2]);
                if (projected)
                    p = crs.unproject(p);
                const vector3d q = transformPointProjective(inverse, p);
                points[i] = q;
                valid[i] = 1;
                box.min = {std::min(box.min.x, q.x), std::min(box.min.y, q.y), std::min(box.min.z, q.z)};
                box.max = {std::max(box.max.x, q.x), std::max(box.max.y, q.y), std::max(box.max.z, q.z)};
            }
        }
        if (box.isEmpty())
            continue;
        Region region;
        // The points are already in model space and their box follows its axes, so the region
        // needs no rotation.
        identityMatrix3x3(region.rotation);
        region.center = 0.5 * (box.min + box.max);
        region.size = box.max - box.min;
        for (const auto& camera : cameras) {
            if (!camera || !usable(*camera) || !camera->seesRegion(region))
                continue;
            const matrix3d R = rotationWithoutScale(camera->transform());
            const vector3d C = camera->center();
            const Calibration cal = camera->calibration();
            for (size_t i = 0; i < points.size(); ++i) {
                // A point with enough cameras is not projected again; the exact total does not
                // matter.
                if (!valid[i] || seen[i] >= minCameraCount)
                    continue;
                const vector3d d = points[i] - C;
                vector3d p;
                transformVector3(R, d, true, p);
                // Points behind the camera could still project into the frame. Written as a
                // negation, the test also rejects NaN.
                if (!(p.z > 0))
                    continue;
                const ImagePoint q = cal.project(p);
                if (q.u >= 0 && q.u < static_cast<double>(cal.width) && q.v >= 0 &&
                    q.v < static_cast<double>(cal.height))
                    seen[i] = static_cast<uint8_t>(std::min<uint32_t>(255, seen[i] + 1u));
            }
        }
        for (int64_t r = r0; r < r1; ++r)
            for (int64_t c = c0; c < c1; ++c) {
                const size_t i = static_cast<size_t>((r - r0) * bw + (c - c0));
                if (valid[i] && seen[i] < minCameraCount)
                    elevation->row(r)[c] = nodata;
            }
    }
    return true;
}

// The template bodies live in this source file, so other sources can link only against the sample
// types instantiated below; a new type needs its own line.
#define LUMAK_BUILDER_INSTANCES(T)                                                      \
    template std::unique_ptr<image<T>> MosaicBuilder::renderTile<T>(                    \
        uint64_t, uint64_t, const double[2], const double[2], ProgressCallback*) const; \
    template std::unique_ptr<image<T>> MosaicBuilder::renderBlock<T>(                   \
        uint64_t, uint64_t, uint64_t, const double[2], const double[2], ProgressCallback*) const;

LUMAK_BUILDER_INSTANCES(unsigned char)
LUMAK_BUILDER_INSTANCES(unsigned short)
LUMAK_BUILDER_INSTANCES(float)
