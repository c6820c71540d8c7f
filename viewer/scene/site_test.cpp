#include "viewer/scene/site.h"

#include <gtest/gtest.h>

#include <cmath>

#include <QSignalSpy>

#include <osg/MatrixTransform>

#include "viewer/datasets/dataset.h"
#include "viewer/scene/scene.h"
#include "viewer/scene/scene_test_files.h"

namespace {

// A dataset of one root box, with the transform and system a test gives it.
class BoxDataset : public Dataset {
public:
    box3d box;
    int datasetKind = 0;
    explicit BoxDataset(const box3d& b) : box(b) {}
    int kind() const override { return datasetKind; }
    bool open(const std::string&) override { return true; }
    osg::ref_ptr<osg::Node> loadTile(int) override { return new osg::Group; }
    box3d tileBounds(int index) const override { return index == 0 ? box : box3d::empty(); }
    double tileResolution(int) const override { return 1; }
    std::vector<int> tileChildren(int) const override { return {}; }
    bool hasChildren(int) const override { return false; }
    void place(const matrix4d& transform, const CoordinateSystem& crs) {
        setTransform(transform);
        setCoordinateSystem(crs);
    }
};

std::shared_ptr<BoxDataset> boxDataset(const box3d& box, const std::string& path = "/nowhere/box.tls") {
    auto dataset = std::make_shared<BoxDataset>(box);
    EXPECT_TRUE(dataset->load(path));
    return dataset;
}

matrix4d translation(double x, double y, double z) {
    matrix4d m;
    for (int i = 0; i < 4; ++i)
        m(i, i) = 1;
    m(0, 3) = x;
    m(1, 3) = y;
    m(2, 3) = z;
    return m;
}

// Where the camera of a pose looks (its own -z axis) and which way is its up (+y).
osg::Vec3d viewDirection(const osg::Quat& q) {
    return q * osg::Vec3d(0, 0, -1);
}

void expectNear(const osg::Vec3d& a, const osg::Vec3d& b, double tolerance, const char* what) {
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(a[i], b[i], tolerance) << what << " axis " << i;
}

}  // namespace

TEST(SiteGeometry, DefaultViewHomeMatrixAndSceneGraph) {
    viewer::Site site;
    EXPECT_TRUE(site.bounds().isEmpty());
    const viewer::CameraPose empty = site.defaultView();
    EXPECT_EQ(empty.position, osg::Vec3d(0, 0, 0));
    EXPECT_EQ(empty.rotation, osg::Quat(0, 0, 0, 1));

    // Two boxes, the second moved by its transform: together [0, 4] x [0, 6] x [0, 12].
    auto a = boxDataset({{0, 0, 0}, {4, 2, 2}});
    auto b = boxDataset({{0, 0, 0}, {1, 1, 2}});
    b->place(translation(1, 5, 10), CoordinateSystem());
    site.addDataset(a);
    site.addDataset(b);
    const box3d bounds = site.bounds();
    EXPECT_EQ(bounds.max.y, 6);
    EXPECT_EQ(bounds.max.z, 12);
    const double d = std::sqrt(4 * 4 + 6 * 6 + 12 * 12);
    const viewer::CameraPose view = site.defaultView();
    expectNear(view.position, osg::Vec3d(2, 3 - 1.75 * d, 6), 1e-12, "default view");
    EXPECT_NEAR(view.rotation.x(), std::sqrt(0.5), 1e-15);
    EXPECT_NEAR(view.rotation.w(), std::sqrt(0.5), 1e-15);
    expectNear(viewDirection(view.rotation), osg::Vec3d(0, 1, 0), 1e-12, "looks north");
    expectNear(view.rotation * osg::Vec3d(0, 1, 0), osg::Vec3d(0, 0, 1), 1e-12, "z up");

    // Without a default camera the home matrix is the default view's: the eye at its position.
    osg::Matrixd home = site.homeMatrix();
    expectNear(osg::Vec3d(0, 0, 0) * home, view.position, 1e-9, "home eye");
    // A default camera taken from a camera matrix comes back as the home view.
    osg::Matrixd camera;
    camera.makeRotate(osg::Quat(0.3, osg::Vec3d(1, 0, 0)));
    camera.postMultTranslate(osg::Vec3d(7, 8, 9));
    site.setDefaultCameraFromMatrix(camera);
    EXPECT_TRUE(site.hasDefaultCamera());
    home = site.homeMatrix();
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(home(r, c), camera(r, c), 1e-12);

    // Each dataset under its own transform, transposed into OpenSceneGraph's convention.
    const osg::ref_ptr<osg::Group> group = site.buildSceneGraph();
    ASSERT_EQ(group->getNumChildren(), 2u);
    const auto* moved = dynamic_cast<osg::MatrixTransform*>(group->getChild(1));
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->getMatrix().getTrans(), osg::Vec3d(1, 5, 10));
    EXPECT_EQ(moved->getChild(0), b->rootNode().get());
    EXPECT_EQ(site.buildSceneGraph()->getChild(0)->asGroup()->getChild(0), a->rootNode().get());
}

TEST(SiteGeometry, OrbitCirclesTheCentreFacingIt) {
    viewer::Site site;
    site.addDataset(boxDataset({{-1, -2, 0}, {1, 2, 4}}));
    const double r = 1.75 * std::sqrt(2 * 2 + 4 * 4 + 4 * 4);
    const std::shared_ptr<viewer::CameraTrack> track = site.orbitTrack();
    ASSERT_EQ(track->points().size(), 360u);
    EXPECT_NEAR(track->lastTime(), 3.59, 1e-12);
    struct Case {
        double time;
        osg::Vec3d position, looks;
    };
    const Case cases[] = {
        {0, {0, -r, 2}, {0, 1, 0}},
        {0.9, {r, 0, 2}, {-1, 0, 0}},
        {1.8, {0, r, 2}, {0, -1, 0}},
    };
    for (const Case& c : cases) {
        viewer::TrackPoint point;
        ASSERT_TRUE(track->pointAt(c.time, point));
        expectNear(point.position, c.position, 1e-9, "orbit position");
        expectNear(viewDirection(point.rotation), c.looks, 1e-9, "orbit view");
    }

    // An empty site has no circle: every pose is the default view, and finite.
    const std::shared_ptr<viewer::CameraTrack> still = viewer::Site().orbitTrack();
    ASSERT_EQ(still->points().size(), 360u);
    for (const auto& [time, point] : still->points()) {
        ASSERT_TRUE(std::isfinite(point.position.length()) && std::isfinite(point.rotation.length()))
            << "time " << time;
        EXPECT_EQ(point.position, osg::Vec3d(0, 0, 0));
    }
}

TEST(SiteGeometry, GeoreferencedFirstDatasetCentresTheSite) {
    const vector3d o = scene_test::georeferencedOrigin();
    CoordinateSystem wgs84;
    ASSERT_TRUE(wgs84.init("EPSG::4326"));
    auto geo = boxDataset({{-32, -32, -4}, {32, 32, 4}});
    geo->place(translation(o.x, o.y, o.z), wgs84);
    viewer::Site site;
    site.addDataset(geo);
    // The frame's origin is the ellipsoid point below the box's centre, which lies 400 m up.
    const box3d b = site.bounds();
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR((b.min[k] + b.max[k]) / 2, k == 2 ? 400 : 0, 1e-6) << "axis " << k;
    // Up is away from the earth's centre: a point 10 m further out lies about 10 m above.
    const matrix4d& m = site.siteMatrix();
    const double scale = 1 + 10 / std::sqrt(o.x * o.x + o.y * o.y + o.z * o.z);
    const vector3d out{o.x * scale, o.y * scale, o.z * scale};
    EXPECT_NEAR(m(2, 0) * out.x + m(2, 1) * out.y + m(2, 2) * out.z + m(2, 3), 410, 0.01);

    // Later datasets share that frame; an emptied site takes the frame of its next first one.
    auto local = boxDataset({{0, 0, 0}, {1, 1, 1}});
    site.addDataset(local);
    site.removeDataset(geo.get());
    site.addDataset(boxDataset({{0, 0, 0}, {1, 1, 1}}));
    EXPECT_LT(site.siteMatrix()(2, 3), -6e6);
    site.removeDataset(site.datasets()[0].get());
    site.removeDataset(site.datasets()[0].get());
    site.addDataset(local);
    EXPECT_EQ(site.siteMatrix()(2, 3), 0);
    EXPECT_EQ(site.bounds().max.x, 1);
}

TEST(SiteSignals, SettersAnnounceThroughTheScene) {
    viewer::Scene scene;
    viewer::Site site(&scene);
    QSignalSpy spy(&scene, &viewer::Scene::siteModified);
    site.setTitle("t");
    site.setTitle("t");
    site.setDescription("d");
    site.setAuthor("a");
    site.addDataset(nullptr);
    auto dataset = boxDataset({{0, 0, 0}, {1, 1, 1}});
    site.addDataset(dataset);
    site.removeDataset(nullptr);
    site.removeDataset(dataset.get());
    site.setThumbnail(nullptr);
    image<unsigned char> picture(3, 2, 4);
    for (uint64_t i = 0; i < 24; ++i)
        picture.data[i] = static_cast<unsigned char>(10 * i);
    site.setThumbnail(&picture);
    std::vector<int> flags;
    for (const QList<QVariant>& call : spy) {
        EXPECT_EQ(call[0].value<viewer::Site*>(), &site);
        flags.push_back(call[1].toInt());
    }
    EXPECT_EQ(flags, (std::vector<int>{2, 2, 2, 2, 1, 1, 4}));

    const std::unique_ptr<image<unsigned char>> back = site.thumbnail();
    ASSERT_TRUE(back);
    ASSERT_EQ(back->width, 3u);
    ASSERT_EQ(back->channels, 4);
    EXPECT_EQ(std::vector<unsigned char>(back->data, back->data + 24),
              std::vector<unsigned char>(picture.data, picture.data + 24));
    site.setThumbnail(nullptr);
    EXPECT_FALSE(site.hasThumbnail());
    EXPECT_EQ(spy.count(), 7);
    site.setThumbnailBytes("not a picture");
    EXPECT_FALSE(site.thumbnail());
}
