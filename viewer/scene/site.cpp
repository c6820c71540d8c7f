#include "viewer/scene/site.h"

#include <cmath>
#include <sstream>

#include <osg/MatrixTransform>

#include "foundation/imageio/image_format.h"
#include "foundation/imageio/image_io.h"
#include "viewer/datasets/dataset.h"
#include "viewer/scene/scene.h"

namespace viewer {
namespace {

const double kHalfSqrt = std::sqrt(0.5);

vector3d mapPoint(const matrix4d& m, const vector3d& p) {
    double r[4];
    for (int i = 0; i < 4; ++i)
        r[i] = m(i, 0) * p.x + m(i, 1) * p.y + m(i, 2) * p.z + m(i, 3);
    return {r[0] / r[3], r[1] / r[3], r[2] / r[3]};
}

vector3d centre(const box3d& b) {
    return {(b.min.x + b.max.x) / 2, (b.min.y + b.max.y) / 2, (b.min.z + b.max.z) / 2};
}

double diagonal(const box3d& b) {
    const double dx = b.max.x - b.min.x, dy = b.max.y - b.min.y, dz = b.max.z - b.min.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// The quarter turn about x: the camera's -z view axis becomes +y, its y axis +z.
osg::Quat facingNorth() {
    return osg::Quat(kHalfSqrt, 0, 0, kHalfSqrt);
}

}  // namespace

matrix4d Site::identity() {
    matrix4d m;
    for (int i = 0; i < 4; ++i)
        m(i, i) = 1;
    return m;
}

void Site::announce(int flags) {
    if (scene_)
        scene_->notifySiteModified(this, flags);
}

void Site::addDataset(const std::shared_ptr<Dataset>& dataset) {
    if (!dataset)
        return;
    datasets_.push_back(dataset);
    if (datasets_.size() == 1)
        updateSiteMatrix();
    announce(1);
}

void Site::removeDataset(const Dataset* dataset) {
    for (auto it = datasets_.begin(); it != datasets_.end(); ++it) {
        if (it->get() == dataset) {
            datasets_.erase(it);
            announce(1);
            return;
        }
    }
}

std::shared_ptr<Dataset> Site::findDataset(const std::string& path) const {
    for (const auto& dataset : datasets_)
        if (dataset->path() == path)
            return dataset;
    return nullptr;
}

void Site::updateSiteMatrix() {
    siteMatrix_ = identity();
    if (datasets_.empty())
        return;
    const Dataset& first = *datasets_.front();
    if (first.coordinateSystem().isLocal())
        return;
    const vector3d world = mapPoint(first.transform(), centre(first.tileBounds(0)));
    bool ok = false;
    const matrix4d frame = first.coordinateSystem().localFrame(world, &ok);
    if (ok)
        siteMatrix_ = frame;
}

void Site::setTitle(const std::string& title) {
    title_ = title;
    announce(2);
}

void Site::setDescription(const std::string& description) {
    description_ = description;
    announce(2);
}

void Site::setAuthor(const std::string& author) {
    author_ = author;
    announce(2);
}

std::unique_ptr<image<unsigned char>> Site::thumbnail() const {
    if (thumbnailBytes_.empty())
        return nullptr;
    std::istringstream in(thumbnailBytes_);
    return std::unique_ptr<image<unsigned char>>(
        loadImage<unsigned char>(in, 0, ChannelLayout::fromPreset(ChannelLayout::RGBA), 0));
}

void Site::setThumbnail(const image<unsigned char>* picture) {
    if (!picture) {
        thumbnailBytes_.clear();
        return;
    }
    std::ostringstream out;
    if (!saveImage(out, ImageFormat::PNG, *picture, ImageProperties()))
        return;
    thumbnailBytes_ = out.str();
    announce(4);
}

void Site::setDefaultCamera(const CameraPose& pose) {
    defaultCamera_ = pose;
    hasDefaultCamera_ = true;
}

void Site::setDefaultCameraFromMatrix(const osg::Matrixd& matrix) {
    CameraPose pose;
    pose.position = matrix.getTrans();
    pose.rotation = matrix.getRotate();
    setDefaultCamera(pose);
}

box3d Site::bounds() const {
    box3d result = box3d::empty();
    for (const auto& dataset : datasets_) {
        const box3d box = dataset->tileBounds(0);
        const matrix4d m = multiplyMatrix4x4(siteMatrix_, dataset->transform());
        box3d mapped = box3d::empty();
        for (int i = 0; i < 8; ++i) {
            const vector3d corner{i & 1 ? box.max.x : box.min.x, i & 2 ? box.max.y : box.min.y,
                                  i & 4 ? box.max.z : box.min.z};
            const vector3d p = mapPoint(m, corner);
            for (int k = 0; k < 3; ++k) {
                mapped.min[k] = std::min(mapped.min[k], p[k]);
                mapped.max[k] = std::max(mapped.max[k], p[k]);
            }
        }
        // NaN corners compare false and leave the box empty, so they are skipped too.
        if (mapped.isEmpty())
            continue;
        for (int k = 0; k < 3; ++k) {
            result.min[k] = std::min(result.min[k], mapped.min[k]);
            result.max[k] = std::max(result.max[k], mapped.max[k]);
        }
    }
    return result;
}

CameraPose Site::defaultView() const {
    const box3d b = bounds();
    CameraPose pose;
    if (b.isEmpty())
        return pose;
    const vector3d c = centre(b);
    pose.position.set(c.x, c.y - 1.75 * diagonal(b), c.z);
    pose.rotation = facingNorth();
    return pose;
}

CameraPose Site::homeView() const {
    return hasDefaultCamera_ ? defaultCamera_ : defaultView();
}

osg::Matrixd Site::homeMatrix() const {
    const CameraPose pose = homeView();
    osg::Matrixd m;
    m.makeRotate(pose.rotation);
    m.postMultTranslate(pose.position);
    return m;
}

osg::ref_ptr<osg::Group> Site::buildSceneGraph() const {
    osg::ref_ptr<osg::Group> group = new osg::Group;
    for (const auto& dataset : datasets_) {
        osg::ref_ptr<osg::Node> root = dataset->rootNode();
        if (!root)
            continue;
        const matrix4d m = multiplyMatrix4x4(siteMatrix_, dataset->transform());
        // Ours are column-vector rows; OpenSceneGraph's rows are for row vectors: the transpose.
        osg::Matrixd transposed;
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                transposed(c, r) = m(r, c);
        osg::ref_ptr<osg::MatrixTransform> transform = new osg::MatrixTransform(transposed);
        transform->addChild(root.get());
        group->addChild(transform.get());
    }
    return group;
}

std::shared_ptr<CameraTrack> Site::orbitTrack() const {
    auto track = std::make_shared<CameraTrack>();
    const box3d b = bounds();
    if (b.isEmpty()) {
        // An empty site has no centre to circle: hold the default view for the same span.
        const CameraPose home = defaultView();
        for (int l = 0; l < 360; ++l)
            track->insert(l * 0.01, TrackPoint{home.position, home.rotation, std::string()});
        return track;
    }
    const vector3d c = centre(b);
    const double r = 1.75 * diagonal(b);
    for (int l = 0; l < 360; ++l) {
        const double a = l * 2 * M_PI / 360;
        TrackPoint point;
        point.position.set(c.x + std::sin(a) * r, c.y - std::cos(a) * r, c.z);
        point.rotation = facingNorth() * osg::Quat(a, osg::Vec3d(0, 0, 1));
        track->insert(l * 0.01, point);
    }
    return track;
}

}  // namespace viewer
