#include "processing/dense/dense_cloud_builder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/image_operations/depth_image.h"
#include "document/images/stored_images.h"
#include "document/photos/metadata.h"
#include "document/photos/photo.h"
#include "document/products/dense_cloud.h"
#include "document/products/dense_cloud_test_util.h"
#include "document/products/depth_maps.h"
#include "document/records/camera.h"
#include "document/records/frame_base.h"
#include "foundation/abort_at_report_test_util.h"
#include "foundation/progress.h"
#include "processing/dense/dense_test_scene.h"
#include "processing/dense/testing/rendered_scene.h"

namespace {

using testing::HasSubstr;

Calibration pinhole(uint64_t w, uint64_t h, double f) {
    Calibration c;
    c.type = Calibration::Pinhole;
    c.width = w, c.height = h;
    c.fx = c.fy = f;
    c.cx = w / 2.0, c.cy = h / 2.0;
    return c;
}

// Camera to chunk for a camera at centre looking straight down (image x along +x, rows along -y).
matrix4d lookingDown(const vector3d& centre) {
    matrix4d T;
    T(0, 0) = 1, T(1, 1) = -1, T(2, 2) = -1, T(3, 3) = 1;
    T(0, 3) = centre.x, T(1, 3) = centre.y, T(2, 3) = centre.z;
    return T;
}

// Depths of the ground z = 0 and, optionally, a ball of radius 0.6 resting on it at the origin.
std::shared_ptr<DepthImage> analyticDepth(const Calibration& c, const matrix4d& T, bool ball) {
    auto d = std::make_shared<DepthImage>(c.width, c.height);
    d->camera = CorrectedCalibration(c);
    d->transform = T;
    const vector3d o{T(0, 3), T(1, 3), T(2, 3)};
    for (uint64_t i = 0; i < c.height; ++i)
        for (uint64_t j = 0; j < c.width; ++j) {
            const vector3d r = c.unproject(j + 0.5, i + 0.5);  // z = 1: t is the depth
            const vector3d dir{T(0, 0) * r.x + T(0, 1) * r.y + T(0, 2) * r.z,
                               T(1, 0) * r.x + T(1, 1) * r.y + T(1, 2) * r.z,
                               T(2, 0) * r.x + T(2, 1) * r.y + T(2, 2) * r.z};
            double t = -o.z / dir.z;
            if (ball) {
                const vector3d oc = o - vector3d{0, 0, 0.6};
                const double a = dot(dir, dir), b = 2 * dot(dir, oc), cc = dot(oc, oc) - 0.36;
                const double disc = b * b - 4 * a * cc;
                if (disc >= 0)
                    t = std::min(t, (-b - std::sqrt(disc)) / (2 * a));
            }
            d->data[i * c.width + j] = static_cast<float>(t);
        }
    return d;
}

// Whether a pixel within 3 of (x, y) shows the ball where its surface turns more than 45 degrees
// from the vertical, or where the ground meets it in the image.
bool nearRim(const DepthImage& d, int x, int y) {
    const matrix4d& T = d.transform;
    for (int dy = -3; dy <= 3; ++dy)
        for (int dx = -3; dx <= 3; ++dx) {
            const int u = std::clamp(x + dx, 0, int(d.width) - 1),
                      v = std::clamp(y + dy, 0, int(d.height) - 1);
            const double depth = d.data[v * d.width + u];
            const vector3d r = d.camera.unproject(u + 0.5, v + 0.5);
            const vector3d p{T(0, 3) + depth * (T(0, 0) * r.x + T(0, 1) * r.y + T(0, 2) * r.z),
                             T(1, 3) + depth * (T(1, 0) * r.x + T(1, 1) * r.y + T(1, 2) * r.z),
                             T(2, 3) + depth * (T(2, 0) * r.x + T(2, 1) * r.y + T(2, 2) * r.z)};
            if (p.z > 1e-4 && (p.z - 0.6) / 0.6 < 0.7)
                return true;
        }
    return false;
}

std::shared_ptr<image<float>> weightsOf(const DepthImage& d) {
    auto w = std::make_shared<image<float>>(d.width, d.height, 1);
    d.borderWeights(w->data, false);
    return w;
}

// The filter's lists for a reference and its neighbours, with fresh empty targets.
struct FilterLists {
    std::vector<std::shared_ptr<DepthImage>> sources, targets;
    std::vector<std::shared_ptr<image<float>>> sourceWeights, targetWeights;

    explicit FilterLists(const std::vector<std::shared_ptr<DepthImage>>& views) {
        for (size_t i = 0; i < views.size(); ++i) {
            sources.push_back(views[i]);
            sourceWeights.push_back(weightsOf(*views[i]));
            if (i == 0) {
                targets.push_back(views[0]);
                targetWeights.push_back(sourceWeights[0]);
                continue;
            }
            auto t = std::make_shared<DepthImage>(views[0]->width, views[0]->height);
            t->camera = views[0]->camera;
            t->transform = views[0]->transform;
            std::fill(t->data, t->data + t->width * t->height, 0.0f);
            targets.push_back(t);
            auto tw = std::make_shared<image<float>>(t->width, t->height, 1);
            std::fill(tw->data, tw->data + t->width * t->height, 0.0f);
            targetWeights.push_back(tw);
        }
    }

    std::vector<float> filter() {
        warpNeighbourDepths(sources, sourceWeights, targets, targetWeights);
        DepthImage result(sources[0]->width, sources[0]->height);
        voteDepths(sources, sourceWeights, targets, targetWeights, result);
        return std::vector<float>(result.data, result.data + result.width * result.height);
    }
};

const Calibration kFilterCamera = pinhole(64, 48, 50);
const vector3d kFilterCentres[] = {{0, 0, 4}, {-0.6, 0, 4}, {0.6, 0, 4}, {0, 0.6, 4}};

std::vector<std::shared_ptr<DepthImage>> filterViews(bool ball) {
    std::vector<std::shared_ptr<DepthImage>> views;
    for (const auto& c : kFilterCentres)
        views.push_back(analyticDepth(kFilterCamera, lookingDown(c), ball));
    return views;
}

TEST(DepthMapFilter, KeepsTrueDepthsOfPlaneAndBallAndClearsBorders) {
    for (bool ball : {false, true}) {
        const auto views = filterViews(ball);
        const std::vector<float> truth(views[0]->data, views[0]->data + 64 * 48);
        FilterLists lists(views);
        const std::vector<float> out = lists.filter();
        int kept = 0, interior = 0;
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x) {
                const float v = out[y * 64 + x], t = truth[y * 64 + x];
                if (x == 0 || y == 0 || x == 63 || y == 47) {
                    EXPECT_EQ(v, 0.0f) << "border " << x << "," << y;  // no normal there
                    continue;
                }
                ++interior;
                if (v == 0.0f)
                    continue;
                ++kept;
                // The warped meshes are chords of the ball: away from its rim they stay within
                // 1e-3 of it; at the rim they cut it by more.
                if (ball && nearRim(*views[0], x, y))
                    continue;
                EXPECT_NEAR(v / t, 1.0, 1e-3) << x << "," << y << " ball " << ball;
            }
        EXPECT_GT(kept, interior * 9 / 10) << "ball " << ball;
    }
}

TEST(DepthMapFilter, RemovesOutliersAndHolesAndKeepsALoneView) {
    auto views = filterViews(false);
    // A patch floating 30 % in front of the ground, and a hole that neighbours would fill.
    for (int y = 20; y < 25; ++y)
        for (int x = 30; x < 35; ++x)
            views[0]->data[y * 64 + x] *= 0.7f;
    views[0]->data[10 * 64 + 10] = 0.0f;
    FilterLists lists(views);
    const std::vector<float> out = lists.filter();
    EXPECT_EQ(out[22 * 64 + 32], 0.0f);
    EXPECT_EQ(out[10 * 64 + 10], 0.0f);
    EXPECT_NE(out[30 * 64 + 50], 0.0f);

    // Alone, a view agrees with itself: every interior depth stays as it was.
    FilterLists alone({views[0]});
    const std::vector<float> single = alone.filter();
    for (int y = 1; y < 47; ++y)
        for (int x = 1; x < 63; ++x) {
            const float d = views[0]->data[y * 64 + x];
            const bool hasNormal = d != 0 && views[0]->data[y * 64 + x - 1] &&
                                   views[0]->data[y * 64 + x + 1] && views[0]->data[(y - 1) * 64 + x] &&
                                   views[0]->data[(y + 1) * 64 + x];
            EXPECT_EQ(single[y * 64 + x], hasNormal ? d : 0.0f) << x << "," << y;
        }
}

TEST(DepthMapFilter, OnePixelWideSourceIsNotWarped) {
    const Calibration narrow = pinhole(1, 48, 50);
    const auto views = std::vector<std::shared_ptr<DepthImage>>{
        analyticDepth(kFilterCamera, lookingDown(kFilterCentres[0]), false),
        analyticDepth(narrow, lookingDown(kFilterCentres[0]), false)};
    FilterLists lists(views);
    warpNeighbourDepths(lists.sources, lists.sourceWeights, lists.targets, lists.targetWeights);
    for (uint64_t k = 0; k < 64 * 48; ++k)
        ASSERT_EQ(lists.targets[1]->data[k], 0.0f);
}

TEST(DepthMapFilter, SameMapAtAnyThreadCount) {
    std::vector<std::vector<float>> results, warped;
    for (int threads : {1, 8}) {
        omp_set_num_threads(threads);
        FilterLists lists(filterViews(true));
        results.push_back(lists.filter());
        warped.emplace_back(lists.targets[2]->data, lists.targets[2]->data + 64 * 48);
    }
    omp_set_num_threads(omp_get_num_procs());
    EXPECT_EQ(std::memcmp(results[0].data(), results[1].data(), results[0].size() * sizeof(float)), 0);
    EXPECT_EQ(std::memcmp(warped[0].data(), warped[1].data(), warped[0].size() * sizeof(float)), 0);
}

// The warp and the vote report on the calling thread between pieces of their blocks and rows, as
// often at four threads as at one, and give the same maps at one and four threads as without
// reports; a throw from a report ends the
// pass there (on one thread the vote's rows after it stay unwritten).
TEST(DepthMapFilter, WarpAndVoteReportBetweenPiecesAndStopAtAThrow) {
    struct Stop : std::runtime_error {
        Stop() : std::runtime_error("stop") {}
    };
    // 256 pixels a piece: one 32 x 32 block of each of the 3 x 2 blocks of three neighbours, four
    // rows of the 48 of the vote.
    const int64_t pixels = 256;
    const int blocks = 3 * 6, voteRows = 48 / 4;
    FilterLists plain(filterViews(true));
    const std::vector<float> expected = plain.filter();
    const std::vector<float> expectedWarp(plain.targets[2]->data, plain.targets[2]->data + 64 * 48);
    for (const int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        omp_set_num_threads(threads);
        FilterLists lists(filterViews(true));
        int warpReports = 0, voteReports = 0;
        warpNeighbourDepths(
            lists.sources, lists.sourceWeights, lists.targets, lists.targetWeights, [&] { ++warpReports; },
            pixels);
        DepthImage result(64, 48);
        voteDepths(
            lists.sources, lists.sourceWeights, lists.targets, lists.targetWeights, result,
            [&] { ++voteReports; }, pixels);
        EXPECT_EQ(std::memcmp(result.data, expected.data(), expected.size() * sizeof(float)), 0);
        EXPECT_EQ(
            std::memcmp(lists.targets[2]->data, expectedWarp.data(), expectedWarp.size() * sizeof(float)), 0);
        EXPECT_GE(warpReports, blocks - 1);
        EXPECT_EQ(voteReports, voteRows - 1);

        for (const int at : {1, 3}) {
            SCOPED_TRACE(at);
            int reports = 0;
            const auto stopAt = [&] {
                if (++reports == at)
                    throw Stop();
            };
            const auto stopped = [&](const auto& pass) {
                EXPECT_THROW(pass(), Stop);
                EXPECT_EQ(reports, at);
            };
            FilterLists warped(filterViews(true));
            stopped([&] {
                warpNeighbourDepths(warped.sources, warped.sourceWeights, warped.targets,
                                    warped.targetWeights, stopAt, pixels);
            });
            reports = 0;
            DepthImage cut(64, 48);
            std::fill(cut.data, cut.data + 64 * 48, -1.0f);
            stopped([&] {
                voteDepths(lists.sources, lists.sourceWeights, lists.targets, lists.targetWeights, cut,
                           stopAt, pixels);
            });
            if (threads == 1) {
                for (int y = 0; y < 48; ++y)
                    EXPECT_EQ(cut.data[y * 64 + 32] == -1.0f, y >= 4 * at) << y;
            }
        }
    }
    omp_set_num_threads(omp_get_num_procs());
}

TEST(CameraVolume, PyramidCoversTheValidPixelsOnly) {
    // Depth 4 in the left half of a camera looking down from (0, 0, 4): the ground under the right
    // half lies outside its pyramid.
    auto d = analyticDepth(kFilterCamera, lookingDown({0, 0, 4}), false);
    for (uint64_t i = 0; i < 48; ++i)
        std::fill(d->data + i * 64 + 32, d->data + i * 64 + 64, 0.0f);
    CameraVolume v;
    ASSERT_TRUE(CameraVolume::fromDepthImage(v, d.get()));
    EXPECT_FALSE(CameraVolume::fromDepthImage(v, nullptr));
    EXPECT_EQ(v.xMin, 0.0f);
    EXPECT_EQ(v.xMax, 32.0f);
    EXPECT_EQ(v.yMax, 48.0f);
    EXPECT_FLOAT_EQ(v.maxDepth, 4.0f);
    Region box;
    box.rotation(0, 0) = box.rotation(1, 1) = box.rotation(2, 2) = 1;
    box.size = {0.5, 0.5, 0.5};
    box.center = {-1.0, 0, 0.5};
    EXPECT_TRUE(v.intersectsBox(box));
    box.center = {1.0, 0, 0.5};
    EXPECT_FALSE(v.intersectsBox(box));

    CameraVolume up;
    CameraVolume::fromDepthImage(up, analyticDepth(kFilterCamera, lookingDown({0, 0, 4}), false).get());
    CameraVolume apart = up;
    for (int r = 1; r < 3; ++r)
        apart.transform(r, r) = 1;  // looking up from the same height
    apart.transform(2, 3) = 5;
    EXPECT_TRUE(v.intersects(up));
    EXPECT_FALSE(up.intersects(apart));
}

// ---- On the rendered scene ----

class RenderedSceneTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ =
            std::filesystem::temp_directory_path() / ("lumak_dense_cloud_" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
        scene_ = new dense_testing::RenderedScene(dense_testing::renderScene({}, folder_.string()));
    }
    static void TearDownTestSuite() {
        delete scene_;
        scene_ = nullptr;
        std::filesystem::remove_all(folder_);
    }

    // The true depths of every camera in its own photo grid; fill replaces them when given.
    static std::shared_ptr<DepthMaps> trueDepthMaps(float (*fill)(int camera, float depth) = nullptr,
                                                    const Calibration* grid = nullptr) {
        auto maps = DepthMaps::create();
        for (size_t k = 0; k < scene_->cameras.size(); ++k) {
            const auto& base = scene_->cameras[k]->base();
            const Calibration c = grid ? *grid : base->calibration();
            std::vector<float> depth = scene_->trueDepth(c, base->transform());
            if (fill)
                for (float& d : depth)
                    d = fill(static_cast<int>(k), d);
            image<float> img(c.width, c.height, 1, depth.data(), c.width);
            auto map = std::make_shared<DepthMap>();
            map->setImage(&img);
            map->calibration = c;
            maps->setDepthMap(scene_->cameras[k]->key(), map);
        }
        return maps;
    }

    static DenseCloudBuilder builder() {
        DenseCloudBuilder b;
        b.region = scene_->frame->frameBase()->region();
        return b;
    }

    static inline std::filesystem::path folder_;
    static inline dense_testing::RenderedScene* scene_ = nullptr;
};

TEST_F(RenderedSceneTest, ResolutionIsTheMeanPixelFootprintInTheRegion) {
    // Camera 0 at depth 10 with f = 1000: footprint 10 / 1000. Camera 1 sees the region only
    // through its pyramid: its two pixels lie above and below it. The others have no depth map.
    // The region is a box of side 2 around camera 0's pixels, whose rays spread by only 0.2.
    auto maps = DepthMaps::create();
    for (int k = 0; k < 2; ++k) {
        std::vector<float> depth(40 * 30, k == 0 ? 10.0f : 0.0f);
        if (k == 1)
            depth[0] = 0.5f, depth[40 * 30 - 1] = 30.0f;
        image<float> img(40, 30, 1, depth.data(), 40);
        auto map = std::make_shared<DepthMap>();
        map->setImage(&img);
        map->calibration = pinhole(40, 30, k == 0 ? 1000 : 20);
        maps->setDepthMap(scene_->cameras[k]->key(), map);
    }
    DenseCloudBuilder b = builder();
    const matrix4d& T = scene_->cameras[0]->base()->transform();
    b.region.center = {T(0, 3) + 10 * T(0, 2), T(1, 3) + 10 * T(1, 2), T(2, 3) + 10 * T(2, 2)};
    b.region.size = {2, 2, 2};
    DenseCloudBuilder::CameraVolumes volumes;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(b.selectCameras(*scene_->frame, maps.get(), volumes, nullptr));
    EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr("selected 2 cameras in "));
    EXPECT_EQ(volumes.size(), 2u);
    EXPECT_NEAR(b.resolution(), 0.01, 1e-9);

    // Neighbours: never the camera itself; the two pyramids meet.
    b.setCameraVolumes(volumes);
    std::vector<std::shared_ptr<Camera>> neighbours;
    b.neighbourCameras(scene_->frame->cameras(), *scene_->cameras[0], neighbours);
    ASSERT_EQ(neighbours.size(), 1u);
    EXPECT_EQ(neighbours[0]->key(), scene_->cameras[1]->key());
}

TEST_F(RenderedSceneTest, RegionSplitsIntoTilesOfAbout4096Cells) {
    const auto maps = trueDepthMaps();
    DenseCloudBuilder b = builder();
    DenseCloudBuilder::CameraVolumes volumes;
    testing::internal::CaptureStdout();
    b.selectCameras(*scene_->frame, maps.get(), volumes, nullptr);
    testing::internal::GetCapturedStdout();
    b.setCameraVolumes(volumes);
    const Region region = b.region;  // 4 x 4 x 3
    const struct {
        double resolution, density;
        const char* volume;
        const char* tiles;
        size_t count;
    } cases[] = {
        {0.004, 100, "working volume: 1000x1000x750", "tiles: 1x1x1", 1},
        {4.0 / 6144, 100, "working volume: 6144x6144x4608", "tiles: 2x2x1", 4},
        {4.0 / 6143.5, 100, "working volume: 6143x6143x4607", "tiles: 1x1x1", 1},
        {0.008, 400, "working volume: 1000x1000x750", "tiles: 1x1x1", 1},
    };
    for (const auto& c : cases) {
        b.setResolution(c.resolution);
        b.density = c.density;
        std::vector<Region> tiles;
        testing::internal::CaptureStdout();
        b.splitVolume(*scene_->frame, tiles);
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_THAT(log, HasSubstr(c.volume));
        EXPECT_THAT(log, HasSubstr(c.tiles));
        EXPECT_EQ(tiles.size(), c.count) << c.tiles;
    }
    // A region reaching far beyond the cameras: the two tiles on the far side are absent.
    b.region.size.x = 40;
    b.region.center.x = 18;
    b.setResolution(40.0 / 6144);
    b.density = 100;
    std::vector<Region> tiles;
    testing::internal::CaptureStdout();
    b.splitVolume(*scene_->frame, tiles);
    EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr("tiles: 2x1x1"));
    ASSERT_EQ(tiles.size(), 1u);
    EXPECT_NEAR(tiles[0].center.x, 8.0, 1e-9);
    EXPECT_NEAR(tiles[0].size.x, 20.0, 1e-9);
    (void)region;

    for (double bad : {0.0, -5.0, std::nan(""), std::numeric_limits<double>::infinity()})
        EXPECT_THROW((b.density = bad, b.cellSize()), std::invalid_argument);
    // build refuses it before any work.
    const auto cloud = DenseCloud::create();
    EXPECT_THROW(b.build(*scene_->frame, maps.get(), cloud.get(), nullptr), std::invalid_argument);
}

TEST_F(RenderedSceneTest, BuildsTheSceneFromItsTrueDepthMaps) {
    const auto maps = trueDepthMaps();
    maps->meta()->setValue("depth/depth_downscale", "2");
    DenseCloudBuilder b = builder();
    b.density = 400;  // cells of half a pixel, so that a cell's colours come from one spot
    const auto cloud = DenseCloud::create();
    testing::internal::CaptureStdout();
    ASSERT_TRUE(b.build(*scene_->frame, maps.get(), cloud.get(), nullptr));
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_THAT(log, HasSubstr(" points extracted"));
    EXPECT_GT(cloud->pointCount(), 10000u);
    EXPECT_TRUE(cloud->hasColors());
    const MetaData& meta = *cloud->meta();
    EXPECT_TRUE(meta.contains("dense_cloud/resolution"));
    EXPECT_TRUE(meta.contains("dense_cloud/duration"));
    EXPECT_EQ(meta.value("dense_cloud/depth_downscale", ""), "2");
    EXPECT_FALSE(meta.contains("dense_cloud/depth_filter_mode"));

    // Every point within one cell of a surface, and its colour close to the texture there.
    const double cell = b.cellSize();
    const vector3d axes[6] = {{0, 0, 1}, {0, 0, -1}, {1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}};
    uint64_t points = 0, near = 0;
    double colourError = 0;
    for (DenseCloudIterator it = cloud->beginNodes(-1); it.valid(); it.nextAtLevel(-1))
        for (uint64_t i = 0; i < it.pointCount(); ++i) {
            const vector3d p = it.point(i);
            ++points;
            bool close = false;
            for (const vector3d& a : axes) {
                const vector3d from = p + 4 * cell * a;
                const double t = scene_->geometry->cast(from, -1.0 * a);
                if (t >= 0 && std::fabs(t - 4 * cell) <= cell) {
                    close = true;
                    double rgb[3];
                    scene_->geometry->shade(from, -1.0 * a, rgb);
                    const DensePoint& q = it.points()[i];
                    colourError += (std::fabs(rgb[0] - q.red) + std::fabs(rgb[1] - q.green) +
                                    std::fabs(rgb[2] - q.blue)) /
                                   3;
                    break;
                }
            }
            near += close;
        }
    ASSERT_GT(points, 0u);
    EXPECT_GE(double(near), 0.99 * double(points));
    EXPECT_LE(colourError / double(near), 3.0);
}

// Fused points of neighbouring cells can fall into one cell of the finer octree; what is built
// must be what a save in either file format gives back.
TEST_F(RenderedSceneTest, BuiltCloudComesBackFromBothFileFormatsPointForPoint) {
    const auto maps = trueDepthMaps();
    DenseCloudBuilder b = builder();
    b.density = 400;
    const auto cloud = DenseCloud::create();
    testing::internal::CaptureStdout();
    ASSERT_TRUE(b.build(*scene_->frame, maps.get(), cloud.get(), nullptr));
    testing::internal::GetCapturedStdout();
    ASSERT_GT(cloud->pointCount(), 10000u);
    for (const char* name : {"points.oct", "points.oc3"}) {
        cloud->setPath((folder_ / name).string());
        ASSERT_TRUE(cloud->save(nullptr)) << name;
        const auto reopened = DenseCloud::create();
        reopened->setPath(cloud->path());
        reopened->setLoaded(false);
        ASSERT_TRUE(reopened->load(nullptr)) << name;
        EXPECT_EQ(dense_cloud_testing::firstDifference(*cloud, *reopened), "") << name;
        std::filesystem::remove(cloud->path());
    }
}

TEST_F(RenderedSceneTest, DepthMapsOutsideTheRegionGiveNoCloud) {
    // Every depth pushed far below the ground: the points lie outside the region.
    const auto maps = trueDepthMaps([](int, float d) { return d == 0 ? 0.0f : d + 20.0f; });
    DenseCloudBuilder b = builder();
    const auto cloud = DenseCloud::create();
    testing::internal::CaptureStdout();
    EXPECT_FALSE(b.build(*scene_->frame, maps.get(), cloud.get(), nullptr));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(cloud->pointCount(), 0u);
    EXPECT_EQ(b.resolution(), 0.0);
    EXPECT_FALSE(b.build(*scene_->frame, nullptr, cloud.get(), nullptr));
    EXPECT_FALSE(b.build(*scene_->frame, maps.get(), nullptr, nullptr));
}

}  // namespace

namespace {

TEST_F(RenderedSceneTest, CameraWithoutNeighboursKeepsItsDepthMap) {
    const auto maps = trueDepthMaps();
    DenseCloudBuilder b = builder();
    DenseCloudBuilder::CameraVolumes volumes;
    testing::internal::CaptureStdout();
    b.selectCameras(*scene_->frame, maps.get(), volumes, nullptr);
    testing::internal::GetCapturedStdout();
    b.setDepthMaps(maps.get());
    const int32_t key = scene_->cameras[0]->key();
    b.setCameraVolumes({{static_cast<uint32_t>(key), volumes.at(static_cast<uint32_t>(key))}});
    const auto unfiltered = b.depthImage(*scene_->cameras[0]);
    const auto filtered = b.filterDepthMap(*scene_->frame, scene_->frame->enabledCameraKeys(), key);
    ASSERT_TRUE(unfiltered && filtered);
    ASSERT_EQ(filtered->width, unfiltered->width);
    EXPECT_EQ(
        std::memcmp(filtered->data, unfiltered->data, filtered->width * filtered->height * sizeof(float)), 0);
}

// Camera 0 keeps only its depths left of x = -0.5 and the last camera only those right of 0.5,
// the others have none: with cells fine enough for two tiles along x, each tile sees one camera.
// The last camera's photo cannot be read, so its tiles stay empty and the others still build.
TEST_F(RenderedSceneTest, TileWhoseAccumulationFailsAddsNothing) {
    const int last = static_cast<int>(scene_->cameras.size()) - 1;
    auto maps = DepthMaps::create();
    for (int k : {0, last}) {
        const auto& base = scene_->cameras[k]->base();
        const Calibration c = base->calibration();
        const matrix4d& T = base->transform();
        std::vector<float> depth = scene_->trueDepth(c, T);
        for (uint64_t i = 0; i < c.height; ++i)
            for (uint64_t j = 0; j < c.width; ++j) {
                float& d = depth[i * c.width + j];
                const vector3d r = c.unproject(j + 0.5, i + 0.5);
                const double x = T(0, 3) + d * (T(0, 0) * r.x + T(0, 1) * r.y + T(0, 2) * r.z);
                if (k == 0 ? x > -0.5 : x < 0.5)
                    d = 0;
            }
        image<float> img(c.width, c.height, 1, depth.data(), c.width);
        auto map = std::make_shared<DepthMap>();
        map->setImage(&img);
        map->calibration = c;
        maps->setDepthMap(scene_->cameras[k]->key(), map);
    }
    const auto photo = scene_->cameras[last]->photo();
    const std::string path = photo->path();
    photo->setPath((folder_ / "missing.png").string());
    DenseCloudBuilder b = builder();
    b.density = 60000;  // cells of about 1/25 of a depth pixel: 2 x 2 x 1 tiles
    const auto cloud = DenseCloud::create();
    testing::internal::CaptureStdout();
    const bool built = b.build(*scene_->frame, maps.get(), cloud.get(), nullptr);
    const std::string log = testing::internal::GetCapturedStdout();
    photo->setPath(path);
    EXPECT_TRUE(built);
    EXPECT_THAT(log, HasSubstr("tiles: 2x2x1"));
    EXPECT_THAT(log, HasSubstr("can't load image: "));
    uint64_t points = 0;
    for (DenseCloudIterator it = cloud->beginNodes(-1); it.valid(); it.nextAtLevel(-1))
        for (uint64_t i = 0; i < it.pointCount(); ++i) {
            ++points;
            EXPECT_LT(it.point(i).x, 0.0);
        }
    EXPECT_GT(points, 1000u);
}

}  // namespace

namespace {

// A camera's gathering (its border weights, points and normals, samples and merge) is a second
// on one loaded thread at the largest sizes: it reports while it runs, from whichever thread runs
// it, and a cancel at any of those reports stops the tile before its cloud is touched. The cloud
// is the same with and without reports, at any thread count.
TEST_F(RenderedSceneTest, ACamerasGatheringReportsWhileItRunsAndACancelThereStopsTheTile) {
    const auto maps = trueDepthMaps();
    DenseCloudBuilder b = builder();
    DenseCloudBuilder::CameraVolumes volumes;
    testing::internal::CaptureStdout();
    b.selectCameras(*scene_->frame, maps.get(), volumes, nullptr);
    testing::internal::GetCapturedStdout();
    b.setCameraVolumes(volumes);
    const auto cameras = scene_->frame->camerasByKeys(b.tileCameras(*scene_->frame, b.region));
    std::vector<std::shared_ptr<image<float>>> views;
    std::vector<Calibration> calibrations;
    for (const auto& camera : cameras) {
        const auto map = maps->depthMap(camera->key());
        views.emplace_back(map->decodeImage());
        calibrations.push_back(map->calibration);
    }
    const auto gather = [&](ProgressCallback* progress) {
        const auto cloud = DenseCloud::create();
        cloud->reset({{-3, -3, -2}, {3, 3, 3}}, b.resolution() * 0.25);
        testing::internal::CaptureStdout();
        try {
            EXPECT_TRUE(b.accumulateSamples(cameras, views, {}, calibrations, b.region, *cloud, progress));
        } catch (...) {
            testing::internal::GetCapturedStdout();
            EXPECT_EQ(cloud->pointCount(), 0u);
            throw;
        }
        testing::internal::GetCapturedStdout();
        std::vector<DensePoint> points;
        for (DenseCloudIterator it = cloud->beginNodes(-1); it.valid(); it.nextAtLevel(-1))
            points.insert(points.end(), it.points(), it.points() + it.pointCount());
        return points;
    };
    omp_set_num_threads(1);
    const std::vector<DensePoint> quiet = gather(nullptr);
    ASSERT_GT(quiet.size(), 10000u);
    for (const int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        omp_set_num_threads(threads);
        AbortAtReport whole(0);
        const std::vector<DensePoint> heard = gather(&whole);
        ASSERT_EQ(heard.size(), quiet.size());
        EXPECT_EQ(std::memcmp(heard.data(), quiet.data(), quiet.size() * sizeof(DensePoint)), 0);
        EXPECT_TRUE(std::is_sorted(whole.values.begin(), whole.values.end()));
        // Besides a report a camera and two at the end, many within each camera.
        ASSERT_GE(whole.values.size(), 10 * cameras.size() + 2);
        const std::size_t last = whole.values.size() - 2;
        for (std::size_t at = 1; at <= last; at += std::max<std::size_t>(1, last / 9)) {
            AbortAtReport cancel(at);
            EXPECT_THROW(gather(&cancel), aborted) << at;
            // No thread reports once a report threw.
            EXPECT_EQ(cancel.values.size(), at);
        }
    }
    omp_set_num_threads(omp_get_num_procs());
}

// The network path: restored volumes and resolution, stored depth maps and colour images.
TEST_F(RenderedSceneTest, StoredTileAccumulatesLikeTheLocalPath) {
    const auto maps = trueDepthMaps();
    DenseCloudBuilder first = builder();
    DenseCloudBuilder::CameraVolumes volumes;
    testing::internal::CaptureStdout();
    first.selectCameras(*scene_->frame, maps.get(), volumes, nullptr);
    DenseCloudBuilder b = builder();
    b.setCameraVolumes(volumes);
    b.setResolution(first.resolution());
    const auto cameras = scene_->frame->camerasByKeys(b.tileCameras(*scene_->frame, b.region));
    std::vector<std::shared_ptr<image<unsigned char>>> colours;
    for (const auto& camera : cameras)
        colours.emplace_back(camera->image(ChannelLayout::fromPreset(1)));
    const auto cloud = DenseCloud::create();
    cloud->reset({{-3, -3, -2}, {3, 3, 3}}, first.resolution() * 0.25);
    const bool stored = b.accumulateStoredTile(cameras, *maps, colours, b.region, *cloud, nullptr);
    auto partial = DepthMaps::create();
    partial->setDepthMap(cameras[0]->key(), maps->depthMap(cameras[0]->key()));
    const auto unused = DenseCloud::create();
    const bool missing = b.accumulateStoredTile(cameras, *partial, colours, b.region, *unused, nullptr);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(cameras.size(), scene_->cameras.size());
    EXPECT_TRUE(stored);
    EXPECT_GT(cloud->pointCount(), 10000u);
    EXPECT_FALSE(missing);
    EXPECT_EQ(unused->pointCount(), 0u);
}

}  // namespace

namespace {

TEST_F(RenderedSceneTest, SameCloudAtAnyThreadCount) {
    const auto maps = trueDepthMaps();
    std::vector<std::vector<DensePoint>> clouds;
    std::vector<std::string> resolutions;
    for (int threads : {1, 8}) {
        omp_set_num_threads(threads);
        DenseCloudBuilder b = builder();
        const auto cloud = DenseCloud::create();
        testing::internal::CaptureStdout();
        const bool built = b.build(*scene_->frame, maps.get(), cloud.get(), nullptr);
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(built);
        std::vector<DensePoint> points;
        for (DenseCloudIterator it = cloud->beginNodes(-1); it.valid(); it.nextAtLevel(-1))
            points.insert(points.end(), it.points(), it.points() + it.pointCount());
        clouds.push_back(points);
        resolutions.push_back(cloud->meta()->value("dense_cloud/resolution", ""));
    }
    omp_set_num_threads(omp_get_num_procs());
    EXPECT_EQ(resolutions[0], resolutions[1]);
    ASSERT_EQ(clouds[0].size(), clouds[1].size());
    EXPECT_EQ(std::memcmp(clouds[0].data(), clouds[1].data(), clouds[0].size() * sizeof(DensePoint)), 0);
}

// The last seconds of a large cloud's build (the views loaded and the samples gathered camera by
// camera, the fusion's finishing passes and the build of the tile's octree, the merge and the one
// point a cell) report, at any thread count, and a cancel at those reports stops the build there:
// a cancel heard inside the gathering's critical section must still reach the caller. A build
// takes seconds on a loaded machine under the sanitizers, so the cancels come at the first and
// last report of each pass and at every gathering step on one thread, and at the gathering's
// steps on several.
TEST_F(RenderedSceneTest, GatheringAndFinishingPassesReportAndStopAtACancel) {
    // Maps of half the photos' size: every pass is reached at a quarter of the pixels.
    Calibration half = scene_->cameras[0]->base()->calibration();
    half.width /= 2, half.height /= 2;
    half.fx /= 2, half.fy /= 2, half.cx /= 2, half.cy /= 2;
    const auto maps = trueDepthMaps(nullptr, &half);
    const std::size_t cameras = scene_->cameras.size();
    for (const int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        omp_set_num_threads(threads);
        DenseCloudBuilder b = builder();
        AbortAtReport whole(0);
        const auto cloud = DenseCloud::create();
        testing::internal::CaptureStdout();
        const bool built = b.build(*scene_->frame, maps.get(), cloud.get(), &whole);
        std::vector<Region> tiles;
        b.splitVolume(*scene_->frame, tiles);
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(built);
        ASSERT_FALSE(tiles.empty());
        const std::vector<double>& values = whole.values;
        EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
        // Per tile: while filtering, a report a camera and before its neighbours are each
        // loaded, warped and voted (every camera here has a neighbour); a report a camera while
        // loading the views and while gathering; the octree's passes, two finishing passes and
        // the merge; then the one point a cell.
        ASSERT_GE(values.size(), 4 * cameras + 2 * cameras + 4);
        EXPECT_EQ(values.back(), 100.0);
        // The last tile's accumulation: past the first 10 % (the cameras' selection) and the
        // tile's 70 % of filtering.
        const double n = static_cast<double>(tiles.size());
        const double accumulation = 10 + 90 * ((n - 1) + 0.70) / n;
        const std::size_t first = static_cast<std::size_t>(
            std::lower_bound(values.begin(), values.end(), accumulation - 1e-9) - values.begin());
        ASSERT_GE(values.size() - first, 2 * cameras + 4) << "the accumulation's reports";
        // The tile's octree is built at the end of the gathering's share (80 % of the
        // accumulation), with reports between and within its passes.
        const double building = accumulation + (100 - accumulation) * 0.80;
        EXPECT_GT(std::count_if(values.begin(), values.end(),
                                [&](double v) { return std::fabs(v - building) < 1e-9; }),
                  2)
            << "no report while the tile's octree is built";
        // Reports counted from 1: each pass's first and last (a run of one value), which takes
        // every gathering step, as its values rise camera by camera; on several threads the first
        // report of each gathering step (a camera reports within itself at the value its step
        // reached).
        std::vector<std::size_t> cancels;
        for (std::size_t i = first; i < values.size(); ++i) {
            const bool starts = i == first || values[i] != values[i - 1];
            const bool ends = i + 1 == values.size() || values[i] != values[i + 1];
            const bool gathering = starts && values[i] < building - 1e-9;
            if (threads == 1 ? starts || ends : gathering)
                cancels.push_back(i + 1);
        }
        ASSERT_GE(cancels.size(), cameras - 1) << "the gathering's steps";
        for (const std::size_t at : cancels) {
            DenseCloudBuilder again = builder();
            AbortAtReport cancel(at);
            const auto cut = DenseCloud::create();
            testing::internal::CaptureStdout();
            EXPECT_THROW(again.build(*scene_->frame, maps.get(), cut.get(), &cancel), aborted) << at;
            testing::internal::GetCapturedStdout();
            // Threads already in the gathering may each report once more before they hear it.
            EXPECT_GE(cancel.values.size(), at);
            EXPECT_LE(cancel.values.size(), at + std::size_t(threads) - 1);
        }
    }
    omp_set_num_threads(omp_get_num_procs());
}

// A tile's depth maps are decoded with a report between cameras on the calling thread, the same
// maps at any thread count; a throw from a report ends the loading there.
TEST_F(RenderedSceneTest, PreloadingReportsBetweenCamerasAndStopsAtACancel) {
    const auto maps = trueDepthMaps();
    std::set<int32_t> keys;
    for (const auto& camera : scene_->cameras)
        keys.insert(camera->key());
    ASSERT_GE(keys.size(), 3u);
    std::vector<std::vector<float>> oneThread;
    for (const int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        omp_set_num_threads(threads);
        DenseCloudBuilder b = builder();
        b.setDepthMaps(maps.get());
        AbortAtReport whole(0);
        testing::internal::CaptureStdout();
        b.preloadData(*scene_->frame, keys, &whole);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(whole.values, std::vector<double>(keys.size() - 1, 0.0));
        for (std::size_t k = 0; k < scene_->cameras.size(); ++k) {
            const auto d = b.depthImage(*scene_->cameras[k]);
            ASSERT_TRUE(d);
            const std::vector<float> values(d->data, d->data + d->width * d->height);
            if (threads == 1)
                oneThread.push_back(values);
            else
                EXPECT_EQ(values, oneThread[k]) << k;
        }
        AbortAtReport cancel(1);
        testing::internal::CaptureStdout();
        EXPECT_THROW(b.preloadData(*scene_->frame, keys, &cancel), aborted);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(cancel.values.size(), 1u);
    }
    omp_set_num_threads(omp_get_num_procs());
}

}  // namespace

namespace {

// The live points of the cloud's leaves that the region does not contain once mapped by the
// cloud's transform, as the point exports map and test them.
uint64_t pointsOutside(const DenseCloud& cloud, const Region& region) {
    const matrix4d& M = cloud.transform();
    uint64_t outside = 0;
    for (DenseCloudIterator it = cloud.beginNodes(-1); it.valid(); it.nextAtLevel(-1))
        for (uint64_t i = 0; i < it.pointCount(); ++i) {
            if (!it.isPointValid(i))
                continue;
            const vector3d p = it.point(i);
            const double w = M(3, 0) * p.x + M(3, 1) * p.y + M(3, 2) * p.z + M(3, 3);
            vector3d q;
            for (int k = 0; k < 3; ++k)
                q[k] = (M(k, 0) * p.x + M(k, 1) * p.y + M(k, 2) * p.z + M(k, 3)) / w;
            outside += region.contains(q) ? 0 : 1;
        }
    return outside;
}

// A region turned about z and tipped about x whose side faces cut the ground and the box and
// whose top face cuts the box below its lid: the octree rounds points to its grid of a quarter
// of the resolution, which can take a point near a face across it.
TEST_F(RenderedSceneTest, BuiltPointsLieInsideARegionCuttingTheSurface) {
    const auto maps = trueDepthMaps();
    Region cut;
    const matrix3d turn = dense_test::rotation({0, 0, 1}, 0.4);
    const matrix3d tip = dense_test::rotation({1, 0, 0}, 0.1);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            double sum = 0;
            for (int k = 0; k < 3; ++k)
                sum += turn(r, k) * tip(k, c);
            cut.rotation(r, c) = sum;
        }
    cut.center = {0.1, 0.05, 0.15};
    cut.size = {2.2, 1.8, 0.8};
    for (double density : {100.0, 400.0}) {
        SCOPED_TRACE(density);
        DenseCloudBuilder b = builder();
        b.region = cut;
        b.density = density;
        const auto cloud = DenseCloud::create();
        testing::internal::CaptureStdout();
        ASSERT_TRUE(b.build(*scene_->frame, maps.get(), cloud.get(), nullptr));
        // The same cloud from one thread.
        omp_set_num_threads(1);
        DenseCloudBuilder single = b;
        const auto alone = DenseCloud::create();
        const bool builtAlone = single.build(*scene_->frame, maps.get(), alone.get(), nullptr);
        omp_set_num_threads(omp_get_num_procs());

        // The stored-tile path of the network nodes, over the whole region as one tile.
        const auto cameras = scene_->frame->camerasByKeys(b.tileCameras(*scene_->frame, b.region));
        std::vector<std::shared_ptr<image<unsigned char>>> colours;
        for (const auto& camera : cameras)
            colours.emplace_back(camera->image(ChannelLayout::fromPreset(1)));
        DenseCloudBuilder stored = builder();
        stored.region = cut;
        stored.density = density;
        stored.setCameraVolumes(b.cameraVolumes());
        stored.setResolution(b.resolution());
        const auto tile = DenseCloud::create();
        tile->setGrid(cloud->origin(), cloud->cellSize(), cloud->depth());
        ASSERT_TRUE(stored.accumulateStoredTile(cameras, *maps, colours, cut, *tile, nullptr));
        tile->keepOnePointPerCell();
        testing::internal::GetCapturedStdout();

        EXPECT_GT(cloud->pointCount(), 5000u);
        EXPECT_EQ(pointsOutside(*cloud, cut), 0u);
        ASSERT_TRUE(builtAlone);
        EXPECT_EQ(dense_cloud_testing::firstDifference(*cloud, *alone), "");
        EXPECT_GT(tile->pointCount(), 5000u);
        EXPECT_EQ(pointsOutside(*tile, cut), 0u);
    }
}

}  // namespace
