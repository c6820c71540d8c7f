/*
 * Builds the synthetic scene by ray casting. cameraSetups turns the settings into calibrations and
 * poses; renderScene renders a photo for each, saves it and links sensors, cameras and photos in
 * the chunk; addTiePoints then samples surface points from the same poses. Photos, depths and
 * visibility checks all end in SceneGeometry::hitAndSurface, so they agree with one another.
 * Transforms are rigid, with the camera axes in the first three columns and the centre in the
 * fourth, and toCamera relies on this. The scene's cameras must be in place before tie points are
 * made, because sees reads them.
 */
#include "processing/dense/testing/rendered_scene.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <stdexcept>
#include <string>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/images/image_files.h"
#include "document/photos/metadata.h"
#include "document/photos/photo.h"
#include "document/products/dense_cloud.h"
#include "document/records/camera.h"
#include "document/records/sensor.h"
#include "document/tie_points/point_cloud.h"
#include "foundation/image.h"

namespace dense_testing {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kCameraHeight = 4.0;
// Supersampling per side: photos are box-filtered, so the texture is seen without aliasing.
constexpr int kSubsamples = 3;

// A zero vector comes back unchanged rather than as NaN.
vector3d normalised(const vector3d& v) {
    const double n = std::sqrt(dot(v, v));
    return n > 0 ? (1.0 / n) * v : v;
}

// Camera-to-chunk transform of a camera at centre looking at target, image x along world +x as
// far as the view allows; upright: image x horizontal and image y down in the world at every
// heading, as a camera carried around an object (the view must not be vertical).
matrix4d lookAt(const vector3d& centre, const vector3d& target, bool upright = false) {
    // z is the view direction, x is perpendicular to it and to the reference axis, and z × x
    // completes the frame already at unit length. Looking straight down, z = (0, 0, -1) gives x =
    // (1, 0, 0) and y = (0, -1, 0), so image rows run towards world -y. A view parallel to the
    // reference axis makes the cross product zero and leaves no usable frame.
    const vector3d z = normalised(target - centre);
    const vector3d x = normalised(cross(z, upright ? vector3d(0, 0, 1) : vector3d(0, 1, 0)));
    const vector3d y = cross(z, x);
    matrix4d T;
    for (int r = 0; r < 3; ++r) {
        T(r, 0) = x[r];
        T(r, 1) = y[r];
        T(r, 2) = z[r];
        T(r, 3) = centre[r];
    }
    T(3, 3) = 1;
    return T;
}

// For directions: the translation column is left out, and a rigid T keeps the length.
vector3d rotate(const matrix4d& T, const vector3d& v) {
    return {T(0, 0) * v.x + T(0, 1) * v.y + T(0, 2) * v.z, T(1, 0) * v.x + T(1, 1) * v.y + T(1, 2) * v.z,
            T(2, 0) * v.x + T(2, 1) * v.y + T(2, 2) * v.z};
}

vector3d centreOf(const matrix4d& T) {
    return {T(0, 3), T(1, 3), T(2, 3)};
}

// Chunk point into camera coordinates of a rigid transform.
vector3d toCamera(const matrix4d& T, const vector3d& p) {
    // The inverse of a rotation is its transpose, so the columns of T are used as rows here. With
    // any scale or shear in T the result would be wrong.
    const vector3d d = p - centreOf(T);
    return {T(0, 0) * d.x + T(1, 0) * d.y + T(2, 0) * d.z, T(0, 1) * d.x + T(1, 1) * d.y + T(2, 1) * d.z,
            T(0, 2) * d.x + T(1, 2) * d.y + T(2, 2) * d.z};
}

// The casts to unsigned make the products wrap in a defined way, also for negative lattice
// coordinates. The result depends on the arguments alone, so rendering threads can call it in any
// order.
uint32_t hash(int32_t x, int32_t y, uint32_t salt) {
    uint32_t h =
        static_cast<uint32_t>(x) * 0x8da6b343u ^ static_cast<uint32_t>(y) * 0xd8163841u ^ salt * 0xcb1ab31fu;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return h;
}

}  // namespace

SceneGeometry::SceneGeometry(const SceneSettings& settings) : settings_(settings) {
    const double focal = settings.focal > 0 ? settings.focal : 0.9 * settings.width;
    // By default a cell covers three pixels at the camera height: for a width of 320 the focal
    // length is 288 and the cell 12 / 288, about 0.042 units.
    cell_ = settings.textureCell > 0 ? settings.textureCell : 3.0 * kCameraHeight / focal;
    const double a = 20.0 * kPi / 180.0;
    boxAxes_(0, 0) = std::cos(a), boxAxes_(0, 1) = -std::sin(a);
    boxAxes_(1, 0) = std::sin(a), boxAxes_(1, 1) = std::cos(a);
    boxAxes_(2, 2) = 1;
    boxCentre_ = {0.0, 0.0, 0.35};
    // A box of 1.2 x 0.8 x 0.7 units. The centre's height equals the half height, so the box
    // stands on z = 0 and its top is at 0.7; change the two together.
    boxHalf_ = {0.6, 0.4, 0.35};
    for (const std::string& path : settings.texturePhotos) {
        std::shared_ptr<const image<unsigned char>> photo(
            loadImage(path, ChannelLayout::fromPreset(ChannelLayout::RGB), 0));
        // Bilinear sampling reads the next column and the next row, so a photo needs at least two
        // of each. With one, the upper clamp bound in photoTexture would also fall below the lower
        // one.
        if (!photo || photo->channels != 3 || photo->width < 2 || photo->height < 2)
            throw std::runtime_error("can't read the texture photo " + path);
        photos_.push_back(std::move(photo));
    }
}

double SceneGeometry::photoTexture(int face, double u, double v, int channel) const {
    const image<unsigned char>& photo = *photos_[static_cast<size_t>(face) % photos_.size()];
    // The surface's extent in (u, v): the plane's square, or the box face's two half sizes.
    double halfU = settings_.planeHalfSize, halfV = settings_.planeHalfSize;
    if (face > 0) {
        // Faces 1 and 2 belong to axis 0, 3 and 4 to axis 1, 5 and 6 to axis 2. The half sizes
        // follow the cyclic order in which hitAndSurface fills uv, so both places must change
        // together. Face 6 has axis 2, hence halfU = 0.6 and halfV = 0.4.
        const int axis = (face - 1) / 2;
        halfU = boxHalf_[(axis + 1) % 3];
        halfV = boxHalf_[(axis + 2) % 3];
    }
    // Pixel centres lie at whole numbers here. With 400 columns, u = 0 gives 199.5, midway between
    // columns 199 and 200, and u = halfU gives 399.5, clamped to 398.999. The 1.001 keeps the
    // truncated index at most width - 2, so its right neighbour exists.
    const double x = std::clamp((u / halfU + 1) * 0.5 * static_cast<double>(photo.width) - 0.5, 0.0,
                                static_cast<double>(photo.width) - 1.001);
    // v is negated so that larger v falls nearer the top row of the photo.
    const double y = std::clamp((1 - v / halfV) * 0.5 * static_cast<double>(photo.height) - 0.5, 0.0,
                                static_cast<double>(photo.height) - 1.001);
    const auto j = static_cast<uint64_t>(x), i = static_cast<uint64_t>(y);
    const double fx = x - static_cast<double>(j), fy = y - static_cast<double>(i);
    const unsigned char* top = photo.row(i) + 3 * j + channel;
    const unsigned char* bottom = photo.row(i + 1) + 3 * j + channel;
    return (1 - fy) * ((1 - fx) * top[0] + fx * top[3]) + fy * ((1 - fx) * bottom[0] + fx * bottom[3]);
}

// Face 0 is the plane (u, v = x, y); faces 1 to 6 are the box's (axis, sign), u and v the other
// two box coordinates.
double SceneGeometry::hitAndSurface(const vector3d& o, const vector3d& d, int& face, double uv[2]) const {
    // Negative means no hit so far. The plane is tried first, and the box replaces it only when it
    // is nearer.
    double best = -1;
    if (d.z != 0) {
        const double t = -o.z / d.z;
        const double x = o.x + t * d.x, y = o.y + t * d.y;
        const double L = settings_.planeHalfSize;
        // The lower bound on t drops hits behind the origin and at the origin itself.
        if (t > 1e-9 && std::abs(x) <= L && std::abs(y) <= L) {
            best = t;
            face = 0;
            uv[0] = x;
            uv[1] = y;
        }
    }
    // Slabs in box coordinates.
    vector3d lo, ld;
    // Multiplying by the transposed axes turns the ray into the box's frame. This is a rigid
    // change, so t means the same there as in the world and can be compared with the plane's.
    const vector3d rel = o - boxCentre_;
    for (int k = 0; k < 3; ++k) {
        lo[k] = boxAxes_(0, k) * rel.x + boxAxes_(1, k) * rel.y + boxAxes_(2, k) * rel.z;
        ld[k] = boxAxes_(0, k) * d.x + boxAxes_(1, k) * d.y + boxAxes_(2, k) * d.z;
    }
    double tNear = -1e300, tFar = 1e300;
    int nearAxis = -1;
    for (int k = 0; k < 3; ++k) {
        // A ray parallel to this pair of faces never crosses them: it misses the box if it runs
        // outside them, and otherwise they set no limit. Handling it here also avoids a division
        // by zero.
        if (ld[k] == 0) {
            if (std::abs(lo[k]) > boxHalf_[k])
                return best;
            continue;
        }
        double t0 = (-boxHalf_[k] - lo[k]) / ld[k], t1 = (boxHalf_[k] - lo[k]) / ld[k];
        if (t0 > t1)
            std::swap(t0, t1);
        // The ray is inside the box from the last entry to the first exit, and the axis of the
        // last entry names the face hit. From (0, 0, 4) straight down, the z faces give 3.3 and 4,
        // so tNear = 3.3 on axis 2, nearer than the plane at 4.
        if (t0 > tNear) {
            tNear = t0;
            nearAxis = k;
        }
        tFar = std::min(tFar, t1);
    }
    // tNear > tFar means the ray left one pair of faces before entering another, a miss. An origin
    // inside the box has a negative tNear, so the box is not hit from within.
    if (nearAxis >= 0 && tNear <= tFar && tNear > 1e-9 && (best < 0 || tNear < best)) {
        best = tNear;
        // A ray moving towards negative coordinates enters through the positive face, which has
        // the even number: the downward ray on axis 2 gets 1 + 4 + 1 = 6, the top.
        const int sign = ld[nearAxis] < 0 ? 1 : 0;
        face = 1 + 2 * nearAxis + sign;
        const int a = (nearAxis + 1) % 3, b = (nearAxis + 2) % 3;
        uv[0] = lo[a] + tNear * ld[a];
        uv[1] = lo[b] + tNear * ld[b];
    }
    return best;
}

double SceneGeometry::cast(const vector3d& origin, const vector3d& direction) const {
    int face = 0;
    double uv[2];
    return hitAndSurface(origin, direction, face, uv);
}

double SceneGeometry::latticeNoise(double x, double y, uint32_t salt) const {
    // floor rather than truncation keeps negative coordinates in the right cell: -0.3 gives cell
    // -1 and fraction 0.7, where truncation would give cell 0 and -0.3.
    const double fx = std::floor(x), fy = std::floor(y);
    const auto i = static_cast<int32_t>(fx), j = static_cast<int32_t>(fy);
    // The curve is flat at 0 and 1, so the noise has no creases along the lattice lines.
    const auto smooth = [](double t) { return t * t * (3 - 2 * t); };
    const double u = smooth(x - fx), v = smooth(y - fy);
    const uint32_t s = salt ^ (settings_.textureSeed * 0x9e3779b9u);
    // The upper 24 bits over 2^24 give a value from 0 up to, but not including, 1.
    const auto at = [&](int32_t a, int32_t b) { return (hash(a, b, s) >> 8) / 16777216.0; };
    return (1 - u) * (1 - v) * at(i, j) + u * (1 - v) * at(i + 1, j) + (1 - u) * v * at(i, j + 1) +
           u * v * at(i + 1, j + 1);
}

double SceneGeometry::texture(int face, double u, double v, int channel) const {
    if (!photos_.empty())
        return photoTexture(face, u, v, channel);
    const auto f = static_cast<uint32_t>(face);
    // The salts keep the patterns apart: a face uses 11f + 1 to 11f + 5, so the plane has 1 to 5
    // and face 1 has 12 to 16. Only the tint depends on the channel; fine and coarse are common to
    // all three.
    const double fine = latticeNoise(u / cell_, v / cell_, 11 * f + 1);
    const double coarse = latticeNoise(u / (2.7 * cell_), v / (2.7 * cell_), 11 * f + 2);
    const double tint =
        latticeNoise(u / (1.7 * cell_), v / (1.7 * cell_), 11 * f + 3 + static_cast<uint32_t>(channel));
    const double brightness = face == 0 ? 1.0 : (face == 6 ? 0.95 : 0.85);
    // The weights add up to 1, so the bracket runs from 0.12 to 0.88 and the plane from about 31
    // to 224. Textured noise therefore never clips and never reaches the black that marks a miss.
    return 255.0 * brightness * (0.12 + 0.76 * (0.45 * fine + 0.3 * coarse + 0.25 * tint));
}

void SceneGeometry::shade(const vector3d& origin, const vector3d& direction, double rgb[3]) const {
    int face = 0;
    double uv[2] = {0, 0};
    if (hitAndSurface(origin, direction, face, uv) < 0) {
        rgb[0] = rgb[1] = rgb[2] = 0;
        return;
    }
    for (int c = 0; c < 3; ++c)
        rgb[c] = texture(face, uv[0], uv[1], c);
}

std::vector<float> RenderedScene::trueDepth(const Calibration& c, const matrix4d& T) const {
    const auto w = static_cast<int64_t>(c.width), h = static_cast<int64_t>(c.height);
    std::vector<float> depth(static_cast<size_t>(w * h), 0.0f);
    const vector3d centre = centreOf(T);
    const bool panoramic = c.isPanoramic();
#pragma omp parallel for schedule(static)
    // Each iteration writes its own row only, so the threads share no output.
    for (int64_t i = 0; i < h; ++i) {
        for (int64_t j = 0; j < w; ++j) {
            const vector3d ray = c.unproject(j + 0.5, i + 0.5);
            const double n = std::sqrt(dot(ray, ray));
            // The negated comparison also skips a NaN length. Skipped pixels keep the 0 that
            // stands for no surface.
            if (!(n > 0) || (!panoramic && ray.z <= 0))
                continue;
            const double t = geometry->cast(centre, normalised(rotate(T, ray)));
            // t is measured along the ray; multiplying by ray.z / n projects it onto the optical
            // axis. For a ray (0.75, 0, 1), n is 1.25, and a hit at t = 5 has z = 4.
            if (t > 0)
                depth[static_cast<size_t>(i * w + j)] = static_cast<float>(panoramic ? t : t * ray.z / n);
        }
    }
    return depth;
}

bool RenderedScene::sees(int i, const vector3d& point, double margin) const {
    const auto& base = cameras[static_cast<size_t>(i)]->base();
    const Calibration c = base->calibration();
    const matrix4d& T = base->transform();
    const vector3d q = toCamera(T, point);
    if (!c.isPanoramic() && q.z <= 0)
        return false;
    const ImagePoint p = c.project(q);
    // Written as a negation so that a NaN projection counts as outside.
    if (!(p.u >= margin && p.v >= margin && p.u <= c.width - margin && p.v <= c.height - margin))
        return false;
    const double distance = std::sqrt(dot(q, q));
    const double t = geometry->cast(centreOf(T), normalised(point - centreOf(T)));
    // The tolerance keeps a point on a surface from being hidden by that same surface through
    // rounding. A point floating in front of a surface counts as seen, but one with nothing behind
    // it does not, because the ray must hit something.
    return t > 0 && t >= distance * (1 - 1e-6) - 1e-9;
}

namespace {

// Samples are scaled to the range of the sample type: a scale of 1 keeps 0 to 255, and 257 maps
// 255 to 65535. A scale too large for Sample would overflow in the cast.
template <class Sample>
image<Sample> renderPhoto(const SceneGeometry& geometry, const Calibration& c, const matrix4d& T,
                          double scale) {
    image<Sample> photo(c.width, c.height, 3);
    photo.setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::RGB));
    const vector3d centre = centreOf(T);
    const auto h = static_cast<int64_t>(c.height);
#pragma omp parallel for schedule(static)
    for (int64_t i = 0; i < h; ++i) {
        Sample* row = photo.row(static_cast<uint64_t>(i));
        for (uint64_t j = 0; j < c.width; ++j) {
            double sum[3] = {0, 0, 0};
            for (int a = 0; a < kSubsamples; ++a)
                for (int b = 0; b < kSubsamples; ++b) {
                    // Rays go through the centres of a 3 x 3 grid inside the pixel, at offsets
                    // 1/6, 1/2 and 5/6, so their mean is centred on (j + 0.5, i + 0.5).
                    const vector3d ray = c.unproject(j + (b + 0.5) / kSubsamples,
                                                     static_cast<double>(i) + (a + 0.5) / kSubsamples);
                    double rgb[3];
                    geometry.shade(centre, normalised(rotate(T, ray)), rgb);
                    for (int k = 0; k < 3; ++k)
                        sum[k] += rgb[k];
                }
            for (int k = 0; k < 3; ++k)
                row[3 * j + k] =
                    static_cast<Sample>(std::lround(scale * sum[k] / (kSubsamples * kSubsamples)));
        }
    }
    return photo;
}

// One camera before it enters the chunk. Its index in the list becomes its key and the number in
// its file name.
struct CameraSetup {
    Calibration calibration;
    matrix4d transform;
};

std::vector<CameraSetup> cameraSetups(const SceneSettings& s) {
    const double focal = s.focal > 0 ? s.focal : 0.9 * s.width;
    const vector3d target(0, 0, 0.3);
    std::vector<CameraSetup> setups;
    Calibration frame =
        initCalibration(Calibration::Frame, static_cast<uint64_t>(s.width), static_cast<uint64_t>(s.height));
    frame.fx = frame.fy = focal;
    // The two loops exclude each other through s.orbit, so exactly one layout is produced.
    for (int i = 0; s.orbit && i < s.frameCameras; ++i) {
        const double a = 2 * kPi * i / s.frameCameras;
        const vector3d centre(s.orbitRadius * std::cos(a), s.orbitRadius * std::sin(a), s.orbitHeight);
        setups.push_back({frame, lookAt(centre, target, true)});
    }
    for (int i = 0; !s.orbit && i < s.frameCameras; ++i) {
        // The row is centred on x = 0: four cameras 1.2 apart stand at -1.8, -0.6, 0.6 and 1.8.
        // Their y alternates between -1.0 and -0.8, so the centres are not all on one line.
        const vector3d centre((i - 0.5 * (s.frameCameras - 1)) * s.spacing, -1.0 + 0.2 * (i % 2),
                              kCameraHeight);
        const vector3d ahead(centre.x, centre.y + 2.0, 0.0);
        setups.push_back({frame, lookAt(centre, s.lookAhead ? ahead : target)});
    }
    if (s.sphericalCamera) {
        const int w =
            s.sphericalWidth > 0 ? s.sphericalWidth : static_cast<int>(std::lround(2 * kPi * focal));
        const Calibration spherical =
            initCalibration(Calibration::Spherical, static_cast<uint64_t>(w), static_cast<uint64_t>(w / 2));
        const vector3d centre(0.5 * s.spacing, -1.0 + 1.5 * s.spacing, kCameraHeight - 0.3);
        setups.push_back({spherical, lookAt(centre, target)});
    }
    return setups;
}

// Needs at least one setup when candidates are asked for, and scene.cameras in the same order as
// setups, because indices are used for both.
void addTiePoints(RenderedScene& scene, const std::vector<CameraSetup>& setups, const SceneSettings& s) {
    auto cloud = std::make_shared<PointCloud>();
    auto tracks = std::make_shared<PointCloud::Tracks>();
    auto points = std::make_shared<PointCloud::Points>();
    std::vector<std::shared_ptr<PointCloud::Projections>> projections;
    for (size_t i = 0; i < setups.size(); ++i)
        projections.push_back(std::make_shared<PointCloud::Projections>());
    std::mt19937 random(s.textureSeed * 7919u + 17u);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int k = 0; k < s.tiePointCandidates; ++k) {
        const CameraSetup& from = setups[static_cast<size_t>(k) % setups.size()];
        // Both numbers are drawn before any rejection, so a dropped candidate does not shift the
        // draws of the later ones.
        const double u = unit(random) * from.calibration.width, v = unit(random) * from.calibration.height;
        const vector3d ray = normalised(rotate(from.transform, from.calibration.unproject(u, v)));
        const double t = scene.geometry->cast(centreOf(from.transform), ray);
        // The ray passed the scene by, as happens beyond the plane's edge or above the horizon of
        // a spherical photo.
        if (t <= 0)
            continue;
        const vector3d p = centreOf(from.transform) + t * ray;
        std::vector<size_t> seen;
        // The camera that drew the point is checked like the rest, so a draw within one pixel of
        // its photo's edge does not count for it.
        for (size_t c = 0; c < setups.size(); ++c)
            if (scene.sees(static_cast<int>(c), p, 1.0))
                seen.push_back(c);
        if (seen.size() < 2)
            continue;
        // A track and a point are appended together, so a point's index equals its track number.
        // Rejected candidates must leave before this step or the two would drift apart.
        const auto track = static_cast<uint32_t>(tracks->records().size());
        tracks->records().push_back({128, 128, 128});
        PointCloud::Point point;
        point.x = static_cast<float>(p.x), point.y = static_cast<float>(p.y),
        point.z = static_cast<float>(p.z);
        point.flags = PointCloud::Valid;
        point.track = track;
        points->records().push_back(point);
        // Tracks are made in rising order, so each camera's projections end up sorted by track
        // without a sort.
        for (size_t c : seen) {
            const ImagePoint q = setups[c].calibration.project(toCamera(setups[c].transform, p));
            projections[c]->records().push_back({static_cast<float>(q.u), static_cast<float>(q.v), track});
        }
    }
    cloud->setTracks(tracks);
    cloud->setPoints(points);
    for (size_t c = 0; c < setups.size(); ++c)
        cloud->setProjections(static_cast<int32_t>(c), projections[c]);
    scene.frame->setPointCloud(cloud);
}

}  // namespace

RenderedScene renderScene(const SceneSettings& settings, const std::string& folder) {
    RenderedScene scene;
    scene.geometry = std::make_unique<SceneGeometry>(settings);
    scene.chunk = Chunk::create();
    scene.frame = scene.chunk->addFrame();
    const std::vector<CameraSetup> setups = cameraSetups(settings);

    std::shared_ptr<Sensor> sensors[2];
    for (size_t i = 0; i < setups.size(); ++i) {
        const Calibration& c = setups[i].calibration;
        // One sensor per type, made when its first camera comes up. This holds because all frame
        // cameras share a calibration and there is at most one spherical camera.
        auto& sensor = sensors[c.type == Calibration::Spherical ? 1 : 0];
        if (!sensor) {
            sensor = scene.chunk->addSensor();
            sensor->setType(c.type);
            sensor->setResolution(static_cast<int64_t>(c.width), static_cast<int64_t>(c.height));
            sensor->setUserCalibration(c);
            sensor->setCalibration(c);
        }
        const auto base = scene.chunk->addCameraWithKey(static_cast<int32_t>(i));
        base->setSensor(sensor);
        base->setTransform(setups[i].transform);
        base->setLabel("camera_" + std::to_string(i));

        const std::string path = folder + "/camera_" + std::to_string(i) + ".png";
        const auto& wide = settings.sixteenBitCameras;
        const bool sixteen = std::find(wide.begin(), wide.end(), static_cast<int>(i)) != wide.end();
        const bool written =
            sixteen
                ? saveImage(path, renderPhoto<unsigned short>(*scene.geometry, c, setups[i].transform, 257.0))
                : saveImage(path, renderPhoto<unsigned char>(*scene.geometry, c, setups[i].transform, 1.0));
        if (!written)
            throw std::runtime_error("can't write " + path);
        auto photo = std::make_shared<Photo>();
        photo->setPath(path);
        // The frame's camera is looked up by the key just added to the chunk, so the chunk's
        // camera has to be created first.
        auto camera = scene.frame->camera(static_cast<int32_t>(i));
        camera->setPhoto(photo);
        scene.cameras.push_back(camera);
        scene.photoPaths.push_back(path);
    }

    Region region;
    identityMatrix3x3(region.rotation);
    region.center = {0, 0, 0.5};
    region.size = {2 * settings.planeHalfSize, 2 * settings.planeHalfSize, 3.0};
    scene.chunk->setRegion(region);
    // Comes last because visibility is checked against the finished list of cameras and their
    // transforms.
    addTiePoints(scene, setups, settings);
    return scene;
}

std::shared_ptr<DenseCloud> cloudFromTrueDepths(const RenderedScene& scene, double step) {
    std::vector<DenseInputPoint> input;
    for (const auto& camera : scene.cameras) {
        const Calibration c = camera->base()->calibration();
        const matrix4d& T = camera->base()->transform();
        const std::vector<float> depth = scene.trueDepth(c, T);
        const vector3d centre{T(0, 3), T(1, 3), T(2, 3)};
        const auto point = [&](uint64_t i, uint64_t j) {
            const vector3d r = c.unproject(j + 0.5, i + 0.5);
            const double z = depth[i * c.width + j];
            vector3d p = centre;
            for (int k = 0; k < 3; ++k)
                p[k] += z * (T(k, 0) * r.x + T(k, 1) * r.y + T(k, 2) * r.z);
            return p;
        };
        // The last row and column are left out: they have no lower or right neighbour to build a
        // normal from.
        for (uint64_t i = 0; i + 1 < c.height; ++i)
            for (uint64_t j = 0; j + 1 < c.width; ++j) {
                const float d = depth[i * c.width + j], right = depth[i * c.width + j + 1],
                            down = depth[(i + 1) * c.width + j];
                // A neighbour that hit nothing has depth 0, differs by the whole of d and so fails
                // the same check. At d = 4 a step of more than 0.2 counts as another surface,
                // which keeps normals from bridging the box's outline.
                if (d <= 0 || std::abs(right - d) > 0.05f * d || std::abs(down - d) > 0.05f * d)
                    continue;
                const vector3d p = point(i, j);
                vector3d n = cross(point(i, j + 1) - p, point(i + 1, j) - p);
                // The sign turns the normal to the camera's side, and dividing by the length in
                // the same step makes it a unit vector.
                n = (dot(n, centre - p) < 0 ? -1.0 : 1.0) / std::sqrt(dot(n, n)) * n;
                DenseInputPoint q;
                q.x = static_cast<float>(p.x);
                q.y = static_cast<float>(p.y);
                q.z = static_cast<float>(p.z);
                q.nx = static_cast<float>(n.x);
                q.ny = static_cast<float>(n.y);
                q.nz = static_cast<float>(n.z);
                q.red = q.green = q.blue = 128;
                q.classByte = 1;
                input.push_back(q);
            }
    }
    auto cloud = DenseCloud::create();
    // These bounds enclose the default plane, 2 units to each side, and the box with its top at
    // 0.7. A larger plane in the settings does not widen them.
    cloud->reset(box3d{{-3.5, -3.5, -1}, {3.5, 3.5, 2}}, step);
    cloud->buildFrom(input, true);
    return cloud;
}

RenderedScene renderSceneWithTrueCloud(const std::string& folder, int width, double step, double resolution) {
    SceneSettings settings;
    settings.width = width;
    settings.height = width * 3 / 4;
    RenderedScene scene = renderScene(settings, folder);
    const auto cloud = cloudFromTrueDepths(scene, step);
    // std::to_string writes six decimals, so 0.0025 is stored as 0.002500 and anything below half
    // a millionth as zero.
    cloud->meta()->setValue("dense_cloud/resolution", std::to_string(resolution));
    scene.frame->setDenseCloud(cloud);
    // Replaces the region renderScene set. It spans x from -1.3 to 1.3, y from -1.1 to 0.9 and z
    // from -0.2 to 1.2, which holds the whole turned box and a strip of plane around it.
    Region region;
    identityMatrix3x3(region.rotation);
    region.center = {0, -0.1, 0.5};
    region.size = {2.6, 2.0, 1.4};
    scene.chunk->setRegion(region);
    return scene;
}

}  // namespace dense_testing
