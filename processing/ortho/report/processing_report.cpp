/*
 * Builds the pictures of a processing report: a top view of the model or tie points, its heights,
 * and a map of how many cameras see each pixel. prepareWindow comes first: it picks the local
 * frame, the square window and the raster size that the other steps read from the members.
 * buildRasters then renders heights and overview from the mesh, or from the tie points when there
 * is no mesh, and hands the heights to computeImageOverlap. That step also clears heights no
 * camera sees, and buildRasters finally whitens the overview wherever no height is left. Positions
 * go from chunk coordinates through internalToReport to report coordinates, and from there through
 * RasterMap to pixels.
 */
#include "processing/ortho/report/processing_report.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "camera/calibration.h"
#include "crs/coordinate_system.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/products/mesh_model.h"
#include "document/products/texture.h"
#include "document/records/camera.h"
#include "document/records/frame_base.h"
#include "document/tie_points/point_cloud.h"
#include "foundation/progress.h"
#include "foundation/rainbow_color.h"
#include "numerics/kernels/triangle_rasterizer.h"

namespace {

// The lowest finite float. Height buffers start from it, so a real height replaces it, and a pixel
// that still holds it afterwards was never drawn.
constexpr float kLowest = -3.4028235e38f;

bool transformComplete(const Chunk& chunk) {
    const ChunkTransform& t = chunk.frameBase()->transform();
    return t.translationSet && t.rotationSet && t.scaleSet;
}

// Raster position of a report point: pixel centres at integer positions.
struct RasterMap {
    // The window's edges in the order left, top, right, bottom, and the raster size as doubles.
    // Top may be greater than bottom, as in a north-up window: v still runs from 0 at the top to 1
    // at the bottom. The edges must differ, as u and v divide by their distance. With left 0,
    // right 8 and W 4 a pixel is 2 wide, and x = 1 gives 4 * 0.125 - 0.5 = 0, the centre of the
    // first pixel.
    double left, top, right, bottom, W, H;
    RasterMap(uint64_t width, uint64_t height, const std::array<double, 4>& w)
        : left(w[0]),
          top(w[1]),
          right(w[2]),
          bottom(w[3]),
          W(static_cast<double>(width)),
          H(static_cast<double>(height)) {}
    double u(double x) const { return (x - left) / (right - left); }
    double v(double y) const { return (y - top) / (bottom - top); }
    double px(double x) const { return W * u(x) - 0.5; }
    double py(double y) const { return H * v(y) - 0.5; }
};

vector3d transformed(const matrix4d& T, float x, float y, float z) {
    return transformPointProjective(T, vector3d(x, y, z));
}

// Sets every channel of every pixel to the same value, so 255 with three channels gives a white
// image.
template <class T>
std::unique_ptr<image<T>> filledImage(uint64_t width, uint64_t height, int channels, T value) {
    auto img = std::make_unique<image<T>>(width, height, channels);
    for (uint64_t r = 0; r < height; ++r)
        std::fill(img->row(r), img->row(r) + width * static_cast<uint64_t>(channels), value);
    return img;
}

// Pages of the mesh as RGB images: texels outside the grown alpha mask are white.
std::map<uint64_t, std::unique_ptr<image<unsigned char>>> pageImages(const MeshModel& model) {
    // Pages that are missing, do not decode or do not come out with four channels are left out of
    // the map; faces on them then keep their vertex colours in renderModelImage.
    std::map<uint64_t, std::unique_ptr<image<unsigned char>>> pages;
    for (const auto& entry : model.textures()) {
        const std::shared_ptr<Texture> texture = model.texture(entry.first);
        if (!texture)
            continue;
        std::unique_ptr<image<unsigned char>> rgba(
            texture->decodeImageGamma(ChannelLayout::fromPreset(ChannelLayout::RGBA)));
        if (!rgba || rgba->channels != 4)
            continue;
        // Has to come before the alpha test below: texels just outside the mask then keep their
        // stored colour instead of turning white along the seams.
        dilateAlphaMask(*rgba);
        auto rgb = std::make_unique<image<unsigned char>>(rgba->width, rgba->height, 3);
        for (uint64_t r = 0; r < rgba->height; ++r) {
            const unsigned char* in = rgba->row(r);
            unsigned char* out = rgb->row(r);
            for (uint64_t c = 0; c < rgba->width; ++c, in += 4, out += 3) {
                const bool blank = in[3] == 0;
                out[0] = blank ? 255 : in[0];
                out[1] = blank ? 255 : in[1];
                out[2] = blank ? 255 : in[2];
            }
        }
        pages[entry.first] = std::move(rgb);
    }
    return pages;
}

}  // namespace

// The bounds and the window start inside out, with each minimum above its maximum, so they read as
// empty until prepareWindow sets them.
ProcessingReport::ProcessingReport() {
    const double big = std::numeric_limits<double>::max();
    boundsMin = vector3d(big, big, big);
    boundsMax = vector3d(-big, -big, -big);
    window = {big, big, -big, -big};
}

// Null without a frame. Methods that have tested this result may therefore use frame without
// testing it again.
std::shared_ptr<Chunk> ProcessingReport::chunk() const {
    return frame ? frame->chunk() : nullptr;
}

// The chunk transform applies first and the local frame second. localFrame comes from
// prepareWindow, so the result is meaningful only after that has succeeded.
matrix4d ProcessingReport::internalToReport() const {
    const std::shared_ptr<Chunk> c = chunk();
    if (!c)
        return matrix4d();
    return multiplyMatrix4x4(localFrame, c->frameBase()->transform().matrix());
}

// Places a report position in a 400 by 400 square with its origin at the bottom left and y up,
// unlike raster rows, which run down. With the window {0, 100, 100, 0}, the point (25, 75) lands
// at (100, 300). Positions outside the window are not clamped, and the window must have an extent.
std::array<double, 2> ProcessingReport::mapPosition(double x, double y) const {
    const double mx = 400.0 * (x - window[0]) / (window[2] - window[0]);
    const double my = 400.0 - 400.0 * (y - window[1]) / (window[3] - window[1]);
    return {mx, my};
}

// Stricter than prepareWindow: it needs the full transform even when chunkUnits is set, and a
// point cloud even when there is a model. The cloud is looked up on the chunk's current frame, not
// on the frame member.
bool ProcessingReport::isAvailable() const {
    const std::shared_ptr<Chunk> c = chunk();
    if (!c || !transformComplete(*c))
        return false;
    const std::shared_ptr<Frame> active = c->frame();
    return active && active->pointCloud();
}

// Lists the unset parts of the transform as running text: one part stands alone, two give "scale
// and translation", and all three give "scale, rotation and translation". The text is empty when
// the transform is complete.
std::string missingReference(const Chunk& chunk) {
    const ChunkTransform& t = chunk.frameBase()->transform();
    std::vector<std::string> parts;
    if (!t.scaleSet)
        parts.push_back("scale");
    if (!t.rotationSet)
        parts.push_back("rotation");
    if (!t.translationSet)
        parts.push_back("translation");
    std::string text;
    for (size_t i = 0; i < parts.size(); ++i)
        text += (i == 0 ? "" : i + 1 == parts.size() ? " and " : ", ") + parts[i];
    return text;
}

// Works on local variables and writes the members only after the last check, so a false result
// leaves the earlier window, frame, bounds and raster size as they were.
bool ProcessingReport::prepareWindow() {
    const std::shared_ptr<Chunk> c = chunk();
    // In chunk units the report does without a complete transform.
    if (!c || (!transformComplete(*c) && !chunkUnits))
        return false;
    const std::shared_ptr<MeshModel> model = frame->model();
    const std::shared_ptr<PointCloud> cloud = frame->pointCloud();
    if (!model && !cloud)
        return false;
    const std::vector<std::shared_ptr<CameraBase>> cameras = c->cameras();
    const matrix4d M = c->frameBase()->transform().matrix();
    const CoordinateSystem crs = c->crs();

    // The identity stays in place for a local or invalid coordinate system and for chunk units;
    // the report axes are then those of the chunk transform.
    matrix4d L;
    for (int i = 0; i < 4; ++i)
        L(i, i) = 1.0;
    // Other systems get a local frame at the mean centre of the aligned cameras. Without an
    // aligned camera there is no such point, and the report is refused.
    if (crs.isValid() && !crs.isLocal() && !chunkUnits) {
        vector3d sum;
        std::size_t n = 0;
        for (const auto& camera : cameras)
            if (camera->aligned()) {
                sum = sum + camera->center();
                ++n;
            }
        if (n == 0)
            return false;
        // The mean is taken in chunk coordinates and only then transformed, as localFrame is given
        // a position that has passed through M.
        const vector3d mean = (1.0 / static_cast<double>(n)) * sum;
        L = crs.localFrame(transformPointProjective(M, mean));
    }
    const matrix4d T = multiplyMatrix4x4(L, M);

    // The model alone decides the extent when there is one; tie points count only without it.
    box3d box = box3d::empty();
    if (model) {
        box = model->bounds(T);
    } else if (const auto points = cloud->points()) {
        // Every valid tie point, so that the rasters show the whole cloud.
        for (const PointCloud::Point& p : points->records())
            if (p.flags & PointCloud::Valid) {
                const vector3d q = transformed(T, p.x, p.y, p.z);
                for (int a = 0; a < 3; ++a) {
                    box.min[a] = std::min(box.min[a], q[a]);
                    box.max[a] = std::max(box.max[a], q[a]);
                }
            }
    }
    // Camera centres widen the box too, so that positions beyond the surface still fall inside the
    // window.
    for (const auto& camera : cameras)
        if (camera->aligned()) {
            const vector3d q = transformPointProjective(T, camera->center());
            for (int a = 0; a < 3; ++a) {
                box.min[a] = std::min(box.min[a], q[a]);
                box.max[a] = std::max(box.max[a], q[a]);
            }
        }

    // A model gets 2048 pixels a side. A point cloud gets about one pixel per valid point, within
    // limits: 1,000,000 points give 1000, 100,000 give 316 and are raised to 512, and 10,000,000
    // give 3162 and are cut to 2048.
    uint64_t S = 2048;
    if (!model) {
        const auto points = cloud->points();
        if (points && !points->records().empty()) {
            const double n = static_cast<double>(points->validCount());
            S = static_cast<uint64_t>(std::clamp(std::floor(std::sqrt(n)), 512.0, 2048.0));
        }
    }
    // Without extent in x and y there is no pixel size to divide by: no report.
    if (box.isEmpty())
        return false;
    // One pixel size serves both axes, so the longer side decides it. A box of 200 by 100 gives s
    // = 200 / S and h = 100: the window is 200 by 200 around the box centre, with a margin of 50
    // above and below.
    const double s = std::max((box.max.x - box.min.x) / static_cast<double>(S),
                              (box.max.y - box.min.y) / static_cast<double>(S));
    // Written as a negation so that NaN is refused along with zero.
    if (!(s > 0.0) || !std::isfinite(s))
        return false;
    const double cx = 0.5 * (box.min.x + box.max.x), cy = 0.5 * (box.min.y + box.max.y);
    const double h = static_cast<double>(S) * s / 2.0;
    // North up. A south-orientated Transverse Mercator needs no swap of the edges to come out
    // turned by 180 degrees: its local frame is already turned to that grid's north, so report x
    // points west and y south.
    window = {cx - h, cy + h, cx + h, cy - h};
    localFrame = L;
    boundsMin = box.min;
    boundsMax = box.max;
    rasterWidth = rasterHeight = S;
    return true;
}

// Draws the mesh from above with the returned image itself as the depth buffer, so no colour
// target is needed. Pixels no face covers get noData. Null without a model.
std::unique_ptr<image<float>> ProcessingReport::renderModelHeights(uint64_t width, uint64_t height,
                                                                   const std::array<double, 4>& w,
                                                                   float noData) const {
    const std::shared_ptr<Chunk> c = chunk();
    const std::shared_ptr<MeshModel> model = c ? frame->model() : nullptr;
    if (!model)
        return nullptr;
    auto raster = filledImage<float>(width, height, 1, kLowest);
    const matrix4d T = internalToReport();
    const RasterMap map(width, height, w);
    RasterTarget target;
    target.depth = raster->data;
    target.width = width;
    target.height = height;
    const Mesh& mesh = model->mesh();
    const std::size_t vertexCount = mesh.vertices.size();
    for (const MeshFace& face : mesh.faces) {
        RasterVertex v[3];
        bool inside = true;
        for (int k = 0; k < 3; ++k) {
            const int32_t i = face.vertices[k];
            // A face with an index outside the vertex list is dropped whole, before the index is
            // used to read a vertex.
            if (i < 0 || static_cast<std::size_t>(i) >= vertexCount) {
                inside = false;
                break;
            }
            const MeshVertex& mv = mesh.vertices[static_cast<std::size_t>(i)];
            const vector3d q = transformed(T, mv.x, mv.y, mv.z);
            v[k][0] = static_cast<float>(map.px(q.x));
            v[k][1] = static_cast<float>(map.py(q.y));
            v[k][2] = static_cast<float>(q.z);
        }
        if (inside)
            rasterizeTriangle(v[0], v[1], v[2], nullptr, target, nullptr);
    }
    // Comes after all faces, because drawing relies on kLowest as the starting depth. The flat
    // index assumes rows that follow each other without padding.
    float* data = raster->data;
    for (uint64_t i = 0; i < width * height; ++i)
        if (data[i] == kLowest)
            data[i] = noData;
    return raster;
}

// Each valid tie point sets the one pixel it falls in, and the highest point of a pixel wins.
// There is no interpolation, so pixels between points stay noData. A cloud without point records
// gives a raster of noData, not null.
std::unique_ptr<image<float>> ProcessingReport::renderPointHeights(uint64_t width, uint64_t height,
                                                                   const std::array<double, 4>& w,
                                                                   float noData) const {
    const std::shared_ptr<Chunk> c = chunk();
    const std::shared_ptr<PointCloud> cloud = c ? frame->pointCloud() : nullptr;
    if (!cloud)
        return nullptr;
    auto raster = filledImage<float>(width, height, 1, kLowest);
    const matrix4d T = internalToReport();
    const RasterMap map(width, height, w);
    if (const auto points = cloud->points())
        for (const PointCloud::Point& p : points->records()) {
            if (!(p.flags & PointCloud::Valid))
                continue;
            const vector3d q = transformed(T, p.x, p.y, p.z);
            // Truncation goes towards zero, so a point on the left edge gives -0.5, becomes -0 and
            // lands in column 0. In a raster 512 wide, u = 0.5 gives 255.5 and so column 255.
            const double col = std::trunc(map.W * map.u(q.x) - 0.5),
                         row = std::trunc(map.H * map.v(q.y) - 0.5);
            // The negated range test also rejects NaN, and it has to precede the casts: converting
            // a negative or NaN value to an unsigned integer is undefined.
            if (!(col >= 0.0 && col < map.W && row >= 0.0 && row < map.H))
                continue;
            float& cell = raster->row(static_cast<uint64_t>(row))[static_cast<uint64_t>(col)];
            cell = std::max(cell, static_cast<float>(q.z));
        }
    float* data = raster->data;
    for (uint64_t i = 0; i < width * height; ++i)
        if (data[i] == kLowest)
            data[i] = noData;
    return raster;
}

// Grows the mask by one texel in all eight directions: first sideways within each row, then down
// and up. A single opaque texel becomes a 3 by 3 block, cut off at the image border. Any alpha
// above 0 counts as inside and ends as 255, and the colours are not touched.
void dilateAlphaMask(image<unsigned char>& img) {
    // Besides refusing other layouts this protects the loops below: with a height of 0, H - 1
    // would wrap to a huge number.
    if (img.channels != 4 || img.width == 0 || img.height == 0)
        return;
    const uint64_t W = img.width, H = img.height;
    // The row's alpha before growing. Testing the row in place would see texels just set and
    // spread the mask all the way to the right.
    std::vector<unsigned char> rowCopy(W);
    for (uint64_t r = 0; r < H; ++r) {
        unsigned char* row = img.row(r);
        for (uint64_t c = 0; c < W; ++c)
            rowCopy[c] = row[4 * c + 3];
        for (uint64_t c = 0; c < W; ++c)
            if (rowCopy[c] || (c > 0 && rowCopy[c - 1]) || (c + 1 < W && rowCopy[c + 1]))
                row[4 * c + 3] = 255;
    }
    // Downward pass reads the row below as the row pass left it; the upward pass reads the row
    // above as the downward pass left it, so together they grow the mask by one row both ways.
    for (uint64_t r = 0; r + 1 < H; ++r) {
        unsigned char* row = img.row(r);
        const unsigned char* below = img.row(r + 1);
        for (uint64_t c = 0; c < W; ++c)
            if (below[4 * c + 3])
                row[4 * c + 3] = 255;
    }
    for (uint64_t r = H - 1; r > 0; --r) {
        unsigned char* row = img.row(r);
        const unsigned char* above = img.row(r - 1);
        for (uint64_t c = 0; c < W; ++c)
            if (above[4 * c + 3])
                row[4 * c + 3] = 255;
    }
    for (uint64_t r = 0; r < H; ++r) {
        unsigned char* row = img.row(r);
        for (uint64_t c = 0; c < W; ++c)
            if (row[4 * c + 3])
                row[4 * c + 3] = 255;
    }
}

// Draws the mesh from above in colour on white, with a depth buffer of its own. A face takes its
// texture page when its texture data is usable; otherwise it goes to the rasterizer with vertex
// colours only. Null without a model.
std::unique_ptr<image<unsigned char>> ProcessingReport::renderModelImage(
    uint64_t width, uint64_t height, const std::array<double, 4>& w) const {
    const std::shared_ptr<Chunk> c = chunk();
    const std::shared_ptr<MeshModel> model = c ? frame->model() : nullptr;
    if (!model)
        return nullptr;
    const Mesh& mesh = model->mesh();
    const TexMesh& tex = model->texMesh();
    const auto pages = pageImages(*model);
    // Texture faces are matched to mesh faces by index, so the texture is used only when both
    // lists have the same length.
    const bool textured = tex.texFaces.size() == mesh.faces.size() && !pages.empty();
    std::map<uint64_t, RasterView> views;
    for (const auto& page : pages)
        views[page.first] = RasterView(*page.second);

    auto result = filledImage<unsigned char>(width, height, 3, 255);
    std::vector<float> depth(width * height, kLowest);
    RasterTarget target;
    target.depth = depth.data();
    target.colorByte = result->data;
    target.channels = 3;
    target.width = width;
    target.height = height;
    const matrix4d T = internalToReport();
    const RasterMap map(width, height, w);
    const std::size_t vertexCount = mesh.vertices.size();
    for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
        const MeshFace& face = mesh.faces[f];
        RasterVertex v[3];
        bool valid = true;
        for (int k = 0; k < 3 && valid; ++k) {
            const int32_t i = face.vertices[k];
            valid = i >= 0 && static_cast<std::size_t>(i) < vertexCount;
            if (!valid)
                break;
            const MeshVertex& mv = mesh.vertices[static_cast<std::size_t>(i)];
            const vector3d q = transformed(T, mv.x, mv.y, mv.z);
            // Vertex colours are scaled from 0..255 to 0..1, so 51 becomes 0.2. The last three
            // values are the texture coordinates, which stay at 0, 0, 1 unless the face turns out
            // to be textured.
            v[k] = RasterVertex(static_cast<float>(map.px(q.x)), static_cast<float>(map.py(q.y)),
                                static_cast<float>(q.z), 0, 0, mv.red / 255.0f, mv.green / 255.0f,
                                mv.blue / 255.0f, 1.0f, 0, 0, 1.0f);
        }
        if (!valid)
            continue;
        // A new context for each face keeps the texture of one face from carrying over to the
        // next.
        RasterContext context;
        if (textured) {
            const MeshTexFace& tf = tex.texFaces[f];
            // A negative page means no texture and is tested before the cast, which would turn it
            // into a huge key. A page that pageImages left out is not found here either.
            const auto view = tf.page >= 0 ? views.find(static_cast<uint64_t>(tf.page)) : views.end();
            bool corners = view != views.end();
            // All three corners must have valid texture vertices; one bad index leaves the whole
            // face untextured.
            for (int k = 0; k < 3 && corners; ++k)
                corners = tf.texVertices[k] >= 0 &&
                          static_cast<std::size_t>(tf.texVertices[k]) < tex.texVertices.size();
            if (corners) {
                context.texture = &view->second;
                for (int k = 0; k < 3; ++k) {
                    const MeshTexVertex& t = tex.texVertices[static_cast<std::size_t>(tf.texVertices[k])];
                    v[k][9] = t.u;
                    // Flips v, because image rows run downwards: a v of 0.25 from the bottom
                    // becomes 0.75 from the top.
                    v[k][10] = 1.0f - t.v;
                    v[k][11] = 1.0f;
                }
            }
        }
        rasterizeTriangle(v[0], v[1], v[2], &context, target, nullptr);
    }
    return result;
}

// Colours each pixel from the track of its highest valid tie point, on white. It uses the same
// pixel rule as renderPointHeights, so both rasters cover the same pixels. Null without a cloud.
std::unique_ptr<image<unsigned char>> ProcessingReport::renderPointImage(
    uint64_t width, uint64_t height, const std::array<double, 4>& w) const {
    const std::shared_ptr<Chunk> c = chunk();
    const std::shared_ptr<PointCloud> cloud = c ? frame->pointCloud() : nullptr;
    if (!cloud)
        return nullptr;
    auto result = filledImage<unsigned char>(width, height, 3, 255);
    std::vector<float> depth(width * height, kLowest);
    const auto points = cloud->points();
    const auto tracks = cloud->tracks();
    // A cloud without points or tracks still gives an image, all white, so buildRasters can go on.
    if (!points || !tracks)
        return result;
    const matrix4d T = internalToReport();
    const RasterMap map(width, height, w);
    const auto& colours = tracks->records();
    for (const PointCloud::Point& p : points->records()) {
        if (!(p.flags & PointCloud::Valid))
            continue;
        const vector3d q = transformed(T, p.x, p.y, p.z);
        const double col = std::trunc(map.W * map.u(q.x) - 0.5), row = std::trunc(map.H * map.v(q.y) - 0.5);
        if (!(col >= 0.0 && col < map.W && row >= 0.0 && row < map.H))
            continue;
        const uint64_t i = static_cast<uint64_t>(row) * width + static_cast<uint64_t>(col);
        const float z = static_cast<float>(q.z);
        // The strict comparison keeps the first of several points at equal height, and its
        // negation also skips a NaN height.
        if (!(z > depth[i]))
            continue;
        depth[i] = z;
        unsigned char* pixel = result->row(static_cast<uint64_t>(row)) + 3 * static_cast<uint64_t>(col);
        // The track number indexes the colour records. A point whose track has no record is drawn
        // black, so it still stands out from the white ground.
        if (p.track < colours.size()) {
            pixel[0] = colours[p.track].red;
            pixel[1] = colours[p.track].green;
            pixel[2] = colours[p.track].blue;
        } else {
            pixel[0] = pixel[1] = pixel[2] = 0;
        }
    }
    return result;
}

// Counts for each pixel with a height the cameras whose image contains that surface point, and
// returns the counts as colours. Only the image bounds and the viewing direction are tested: a
// camera counts even where other terrain hides the point from it. The elevation is changed as
// well: pixels no camera sees become noData. Null without a chunk or when the elevation differs in
// size from the raster.
std::unique_ptr<image<unsigned char>> ProcessingReport::computeImageOverlap(uint64_t width, uint64_t height,
                                                                            const std::array<double, 4>& w,
                                                                            ProgressCallback* progress,
                                                                            image<float>* elevation) const {
    const std::shared_ptr<Chunk> c = chunk();
    if (!c || !elevation || elevation->width != width || elevation->height != height)
        return nullptr;
    const float noData = kNoData;
    std::vector<int32_t> counts(width * height, 0);
    const matrix4d T = internalToReport();
    // The frustum test below takes its corners in chunk coordinates, while the tiles are laid out
    // in report coordinates.
    const matrix4d Tinv = invertMatrix4x4(T);
    const RasterMap map(width, height, w);
    // Report x of a column's left edge; cornerY does the same for a row's top edge.
    auto cornerX = [&](uint64_t col) {
        return map.left + (map.right - map.left) * static_cast<double>(col) / map.W;
    };
    auto cornerY = [&](uint64_t row) {
        return map.top + (map.bottom - map.top) * static_cast<double>(row) / map.H;
    };

    // The cameras that take part, with their report-to-camera maps.
    struct View {
        std::shared_ptr<CameraBase> camera;
        matrix4d C;
        Calibration calibration;
        double width, height;
    };
    std::vector<View> views;
    for (const auto& camera : c->cameras()) {
        // Without a pose or a sensor there is nothing to project with.
        if (!camera->aligned() || !camera->hasSensor())
            continue;
        View v;
        v.camera = camera;
        // T times the camera transform leads from camera to report coordinates, so its inverse
        // takes report points into the camera. Computing it once here saves an inversion per
        // pixel.
        v.C = invertMatrix4x4(multiplyMatrix4x4(T, camera->transform()));
        v.calibration = camera->calibration();
        v.width = static_cast<double>(camera->width());
        v.height = static_cast<double>(camera->height());
        views.push_back(std::move(v));
    }

    // Cameras are sorted out once per tile of 100 by 100 pixels, so that pixels test only the
    // cameras near them. The tile count rounds up: 2048 pixels make 21 tiles, the last one 48
    // wide.
    const uint64_t tile = 100;
    const uint64_t tilesX = (width + tile - 1) / tile, tilesY = (height + tile - 1) / tile;
    const uint64_t tileCount = tilesX * tilesY;
    // The square of 2^-23, as the distance test below compares squared lengths and so needs no
    // root.
    const double eps2 = std::ldexp(1.0, -46);
    uint64_t done = 0;
    for (uint64_t ty = 0; ty < tilesY; ++ty)
        for (uint64_t tx = 0; tx < tilesX; ++tx, ++done) {
            if (progress)
                progress->progress(100.0 * static_cast<double>(done) / static_cast<double>(tileCount));
            const uint64_t c0 = tx * tile, c1 = std::min(width, c0 + tile);
            const uint64_t r0 = ty * tile, r1 = std::min(height, r0 + tile);
            // The ranges start inside out. If the tile has no height at all, cmin stays above cmax
            // and the tile is skipped.
            uint64_t cmin = c1, cmax = 0, rmin = r1, rmax = 0;
            float zmin = std::numeric_limits<float>::max(), zmax = std::numeric_limits<float>::lowest();
            for (uint64_t r = r0; r < r1; ++r)
                for (uint64_t col = c0; col < c1; ++col) {
                    const float z = elevation->row(r)[col];
                    if (z == noData)
                        continue;
                    cmin = std::min(cmin, col), cmax = std::max(cmax, col);
                    rmin = std::min(rmin, r), rmax = std::max(rmax, r);
                    zmin = std::min(zmin, z), zmax = std::max(zmax, z);
                }
            if (cmin > cmax)
                continue;
            const double xs[2] = {cornerX(cmin), cornerX(cmax)}, ys[2] = {cornerY(rmin), cornerY(rmax)};
            const double zs[2] = {zmin, zmax};
            std::vector<vector3d> corners;
            // The bits of k choose the corner: bit 0 picks x, bit 1 y and bit 2 z. So k = 5 takes
            // the second x, the first y and the highest z.
            for (int k = 0; k < 8; ++k)
                corners.push_back(
                    transformPointProjective(Tinv, vector3d(xs[k & 1], ys[(k >> 1) & 1], zs[k >> 2])));
            // The frustum tests are independent; the cameras are then taken in chunk order.
            std::vector<unsigned char> sees(views.size(), 0);
#pragma omp parallel for schedule(dynamic, 16)
            // Each iteration writes a byte of its own. A vector<bool> would pack neighbouring
            // flags into one word, and threads would then overwrite each other's results.
            for (int64_t i = 0; i < static_cast<int64_t>(views.size()); ++i)
                sees[static_cast<std::size_t>(i)] =
                    views[static_cast<std::size_t>(i)].camera->intersectsFrustum(corners);
            // The pointers stay valid because views no longer changes once the tiles start.
            std::vector<const View*> seeing;
            for (std::size_t i = 0; i < views.size(); ++i)
                if (sees[i])
                    seeing.push_back(&views[i]);
            if (seeing.empty())
                continue;
                // Rows are independent and the counts are integers: the same result at any thread count.
#pragma omp parallel for schedule(dynamic, 4)
            for (int64_t r = static_cast<int64_t>(r0); r < static_cast<int64_t>(r1); ++r) {
                const float* zrow = elevation->row(static_cast<uint64_t>(r));
                // Each thread increments counts only in its own row, so no locking is needed.
                int32_t* crow = counts.data() + static_cast<uint64_t>(r) * width;
                const double y = cornerY(static_cast<uint64_t>(r));
                for (uint64_t col = c0; col < c1; ++col) {
                    const float z = zrow[col];
                    if (z == noData)
                        continue;
                    const vector3d p(cornerX(col), y, z);
                    const double p2 = p.x * p.x + p.y * p.y + p.z * p.z;
                    for (const View* v : seeing) {
                        const vector3d q = transformPointProjective(v->C, p);
                        // Skips points behind or level with the camera, and points so close to its
                        // centre, relative to their distance from the report origin, that the
                        // direction would be mostly rounding error.
                        if (!(q.z > 0.0) || q.x * q.x + q.y * q.y + q.z * q.z < eps2 * p2)
                            continue;
                        const ImagePoint uv = v->calibration.project(q);
                        // The upper limits are exclusive: in an image 4000 wide, u = 3999.9 counts
                        // and u = 4000 does not.
                        if (uv.u >= 0.0 && uv.u < v->width && uv.v >= 0.0 && uv.v < v->height)
                            ++crow[col];
                    }
                }
            }
        }

    auto result = std::make_unique<image<unsigned char>>(width, height, 3);
    result->setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::RGB));
    for (uint64_t r = 0; r < height; ++r) {
        unsigned char* out = result->row(r);
        float* zrow = elevation->row(r);
        for (uint64_t col = 0; col < width; ++col, out += 3) {
            const int32_t n = counts[r * width + col];
            // Clearing the height here is what lets buildRasters blank the same pixels in the
            // overview.
            if (n == 0) {
                out[0] = out[1] = out[2] = 255;
                zrow[col] = noData;
            } else {
                // Maps counts 1 to 10 onto 1 down to 0: one camera gives 1, four give 0.667 and
                // ten give 0. Higher counts go below 0.
                const auto rgb = rainbowColor(static_cast<float>(10 - n) / 9.0f);
                out[0] = rgb[0], out[1] = rgb[1], out[2] = rgb[2];
            }
        }
    }
    return result;
}

// Needs a successful prepareWindow first, for the window, the raster size and the local frame. The
// order inside is fixed too: the overlap needs the heights, and the final whitening needs the
// heights as the overlap left them. After a false result some of the rasters may already be
// replaced.
bool ProcessingReport::buildRasters(ProgressCallback* progress) {
    const std::shared_ptr<Chunk> c = chunk();
    if (!c)
        return false;
    const bool hasModel = static_cast<bool>(frame->model());
    // Cleared first so that a second run does not list the same pages twice.
    untexturedPages.clear();
    if (hasModel) {
        elevation = renderModelHeights(rasterWidth, rasterHeight, window, kNoData);
        overview = renderModelImage(rasterWidth, rasterHeight, window);
        // The overview has decoded every page: the verdict is known, nothing decodes again. A
        // page without bytes was not read, and its load named it.
        const std::shared_ptr<MeshModel> model = frame->model();
        for (const auto& entry : model->textures()) {
            const std::shared_ptr<Texture> texture = model->texture(entry.first);
            if (texture && !texture->bytes.empty() && !texture->decodes())
                untexturedPages.push_back("texture page " + std::to_string(entry.first) + ": " +
                                          texture->decodeFault());
        }
    } else {
        elevation = renderPointHeights(rasterWidth, rasterHeight, window, kNoData);
        overview = renderPointImage(rasterWidth, rasterHeight, window);
    }
    // Either is null when the frame has neither a model nor a point cloud.
    if (!elevation || !overview)
        return false;
    overlap = computeImageOverlap(rasterWidth, rasterHeight, window, progress, elevation.get());
    if (!overlap)
        return false;
    // Heights are now missing both where nothing was drawn and where no camera looks. Whitening
    // those pixels gives the overview the same outline as the overlap map.
    for (uint64_t r = 0; r < rasterHeight; ++r) {
        const float* z = elevation->row(r);
        unsigned char* out = overview->row(r);
        for (uint64_t col = 0; col < rasterWidth; ++col)
            if (z[col] == kNoData)
                out[3 * col] = out[3 * col + 1] = out[3 * col + 2] = 255;
    }
    return true;
}
