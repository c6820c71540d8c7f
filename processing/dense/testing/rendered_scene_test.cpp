/*
 * Checks that a rendered scene agrees with itself. Each test renders into the fixture's temporary
 * folder and compares the photos, true depths, tie points and poses by separate routes.
 * photoConsistency is the common measure: it carries pixels of one photo through their depth into
 * another and averages the colour difference, once at the true depth and once at a wrong one, so a
 * test can ask for a clear gap between the two. Transforms have the camera axes in their columns,
 * so the tests go from world to camera with the transposed rotation.
 */
#include "processing/dense/testing/rendered_scene.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/images/image_files.h"
#include "document/photos/photo.h"
#include "document/records/camera.h"
#include "document/records/frame_base.h"
#include "document/temp_folder_test_util.h"
#include "document/tie_points/point_cloud.h"
#include "foundation/image.h"

namespace {

using dense_testing::renderScene;
using dense_testing::SceneSettings;

class RenderedSceneTest : public TempFolderTest {};

// A file that cannot be opened reads as an empty string; renderScene throws on a failed write, so
// its photos exist by the time they are compared.
std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

vector3d centreOf(const matrix4d& T) {
    return {T(0, 3), T(1, 3), T(2, 3)};
}

// Mean absolute colour difference between the pixels of camera a and where their points, moved
// to depth times scale, land in camera b, over the pixels whose true point b sees.
double photoConsistency(const dense_testing::RenderedScene& scene, int a, int b, double scale) {
    const auto& A = scene.cameras[static_cast<size_t>(a)];
    const auto& B = scene.cameras[static_cast<size_t>(b)];
    const Calibration ca = A->base()->calibration(), cb = B->base()->calibration();
    const matrix4d& Ta = A->base()->transform();
    const matrix4d& Tb = B->base()->transform();
    const std::vector<float> depth = scene.trueDepth(ca, Ta);
    std::unique_ptr<image<unsigned char>> ia(A->image(ChannelLayout::fromPreset(ChannelLayout::RGB)));
    std::unique_ptr<image<unsigned char>> ib(B->image(ChannelLayout::fromPreset(ChannelLayout::RGB)));
    double sum = 0;
    int count = 0;
    // Every second pixel in both directions is enough for a mean and costs a quarter of the work.
    for (uint64_t i = 0; i < ca.height; i += 2)
        for (uint64_t j = 0; j < ca.width; j += 2) {
            const float d = depth[i * ca.width + j];
            if (d <= 0)
                continue;
            const vector3d r = ca.unproject(j + 0.5, i + 0.5);
            // For panoramic cameras the depth is a distance along the ray, so the ray's length is
            // divided out; for the others it is z and multiplies the ray as it is.
            const double z = ca.isPanoramic() ? d / std::sqrt(dot(r, r)) : d;
            // Both points lie on the same ray from camera a: p at the true depth, moved at scale
            // times that depth. With a scale of 1 they coincide.
            vector3d p = centreOf(Ta), moved = centreOf(Ta);
            for (int k = 0; k < 3; ++k) {
                p[k] += z * (Ta(k, 0) * r.x + Ta(k, 1) * r.y + Ta(k, 2) * r.z);
                moved[k] += z * scale * (Ta(k, 0) * r.x + Ta(k, 1) * r.y + Ta(k, 2) * r.z);
            }
            // Visibility is judged at the true point, not the moved one, so runs with different
            // scales start from the same pixels. The margin of 2 keeps points away from the edge
            // of b's photo.
            if (!scene.sees(b, p, 2))
                continue;
            vector3d qb, rel = moved - centreOf(Tb);
            for (int k = 0; k < 3; ++k)
                qb[k] = Tb(0, k) * rel.x + Tb(1, k) * rel.y + Tb(2, k) * rel.z;
            const ImagePoint pb = cb.project(qb);
            // The moved point can still leave the photo. The strict upper bounds keep the
            // truncated indices below inside the image.
            if (!(pb.u >= 0 && pb.v >= 0 && pb.u < cb.width && pb.v < cb.height))
                continue;
            // Pixel u covers the range from u to u + 1, so truncating picks the pixel that holds
            // the projection: 12.9 falls in column 12.
            const auto u = static_cast<uint64_t>(pb.u), v = static_cast<uint64_t>(pb.v);
            for (int c = 0; c < 3; ++c)
                sum += std::abs(ia->row(i)[3 * j + c] - ib->row(v)[3 * u + c]);
            count += 3;
        }
    // count goes up by three per pixel, so this asks for more than 100 compared pixels. The
    // expectation does not stop the test, and the huge value returned for an empty count then
    // fails the callers' upper limit at the true depth.
    EXPECT_GT(count, 300);
    return count ? sum / count : 1e9;
}

TEST_F(RenderedSceneTest, PhotosAgreeWithTheTrueDepthsAcrossFrameAndSphericalCameras) {
    SceneSettings settings;
    settings.width = 160;
    settings.height = 120;
    settings.frameCameras = 3;
    settings.sphericalCamera = true;
    settings.sphericalWidth = 640;
    const auto scene = renderScene(settings, dir_.string());
    ASSERT_EQ(scene.cameras.size(), 4u);
    // The spherical camera is added after the three frame cameras, so it has index 3. Its height
    // is half of the 640 columns.
    EXPECT_EQ(scene.cameras[3]->base()->calibration().type, Calibration::Spherical);
    EXPECT_EQ(scene.cameras[3]->base()->width(), 640);
    EXPECT_EQ(scene.cameras[3]->base()->height(), 320);
    // Points at their true depth look alike in the other camera; 15 % deeper (a shift of a few pixels) they
    // do not.
    for (const auto& [a, b] : {std::pair{0, 1}, std::pair{1, 2}, std::pair{3, 1}, std::pair{1, 3}}) {
        SCOPED_TRACE(testing::Message() << a << " -> " << b);
        const double truth = photoConsistency(scene, a, b, 1.0);
        EXPECT_LT(truth, 8.0);
        // A relative limit: the wrong depth must be clearly worse than the true one for this very
        // pair, which a flat texture or a measure blind to depth could not meet.
        EXPECT_GT(photoConsistency(scene, a, b, 1.15), 1.8 * truth);
    }
}

TEST_F(RenderedSceneTest, TiePointsProjectWhereTheCamerasSeeThem) {
    SceneSettings settings;
    settings.width = 120;
    settings.height = 90;
    settings.sixteenBitCameras = {1};
    const auto scene = renderScene(settings, dir_.string());
    const auto cloud = scene.frame->pointCloud();
    ASSERT_TRUE(cloud);
    const auto points = cloud->points();
    ASSERT_GT(points->records().size(), 200u);
    std::vector<int> seenBy(points->records().size(), 0);
    int nearTruth = 0, projectionCount = 0;
    for (const auto& camera : scene.cameras) {
        const auto projections = cloud->projections(camera->key());
        ASSERT_TRUE(projections);
        const Calibration c = camera->base()->calibration();
        const matrix4d& T = camera->base()->transform();
        const std::vector<float> depth = scene.trueDepth(c, T);
        for (size_t k = 0; k < projections->records().size(); ++k) {
            const auto& pr = projections->records()[k];
            if (k > 0) {
                // Strictly rising tracks mean that a camera lists its projections in order and no
                // track twice.
                EXPECT_GT(pr.track, projections->records()[k - 1].track);
            }
            // Indexing the points by track number works because points and tracks are created in
            // pairs; the assertion that follows confirms it.
            const auto& p = points->records()[pr.track];
            ASSERT_EQ(p.track, pr.track);
            EXPECT_EQ(p.flags, PointCloud::Valid);
            ++seenBy[pr.track];
            // The point lies at the true depth of the pixel it projects into, within the depth
            // change across a pixel on the oblique plane and the box, bar the box's silhouette.
            const auto u = static_cast<uint64_t>(pr.x), v = static_cast<uint64_t>(pr.y);
            const vector3d rel = vector3d(p.x, p.y, p.z) - centreOf(T);
            // The third column of T is the viewing axis, so this is the point's z in the camera.
            // It compares directly with trueDepth because all cameras here are frame cameras.
            const double z = T(0, 2) * rel.x + T(1, 2) * rel.y + T(2, 2) * rel.z;
            // At a depth of 4 this allows 0.08 units. Near the silhouette the pixel's centre may
            // hit another surface than the point, hence the 5 % of misses allowed below.
            if (std::abs(depth[v * c.width + u] - z) < 0.02 * z)
                ++nearTruth;
            ++projectionCount;
        }
    }
    EXPECT_GT(nearTruth, 0.95 * projectionCount);
    for (int n : seenBy)
        EXPECT_GE(n, 2);
    // Repeats the visibility check on the stored coordinates, which were rounded to float. The
    // tolerance in sees, a millionth of the distance, has to absorb that rounding.
    for (const auto& p : points->records()) {
        int n = 0;
        for (size_t c = 0; c < scene.cameras.size(); ++c)
            n += scene.sees(static_cast<int>(c), {p.x, p.y, p.z}, 1.0) ? 1 : 0;
        EXPECT_GE(n, 2);
    }
    // Photos: PNG files of the sensor size, 16-bit where asked.
    for (size_t i = 0; i < scene.cameras.size(); ++i) {
        const ImageInfo info = scene.cameras[i]->photo()->imageInfo();
        EXPECT_EQ(info.width, 120u);
        EXPECT_EQ(info.height, 90u);
        EXPECT_EQ(info.sampleType, i == 1 ? SampleType::UInt16 : SampleType::UInt8);
    }
    EXPECT_FALSE(scene.chunk->frameBase()->region().isNull());
}

// A noise photo of w x h pixels written as PNG to path, or one colour when flat.
void writeTexturePhoto(const std::string& path, int w, int h, bool flat) {
    image<unsigned char> photo(static_cast<uint64_t>(w), static_cast<uint64_t>(h), 3);
    photo.setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::RGB));
    uint32_t state = 7;
    for (int i = 0; i < h; ++i)
        for (int j = 0; j < 3 * w; ++j) {
            state = state * 1664525u + 1013904223u;
            // The top byte is taken because the low bits of such a generator repeat after short
            // periods. When flat, each pixel is (200, 50, 50).
            photo.row(static_cast<uint64_t>(i))[j] =
                flat ? (j % 3 == 0 ? 200 : 50) : static_cast<unsigned char>(state >> 24);
        }
    ASSERT_TRUE(saveImage(path, photo));
}

// An orbit: cameras on the circle around the box, upright (image x level, image y down), the
// box's centre in the middle of every photo; the photos' texture is the given photos', and the
// views agree with the true depths as the row's do.
TEST_F(RenderedSceneTest, OrbitCamerasStandUprightAroundTheBoxTexturedWithPhotos) {
    const std::string noise = (dir_ / "noise.png").string(), flat = (dir_ / "flat.png").string();
    writeTexturePhoto(noise, 400, 300, false);
    writeTexturePhoto(flat, 8, 6, true);
    SceneSettings settings;
    settings.width = 160;
    settings.height = 120;
    settings.frameCameras = 12;
    settings.orbit = true;
    settings.planeHalfSize = 3.0;
    // No tie points are needed here, so the candidate loop does not run and the cloud stays empty.
    settings.tiePointCandidates = 0;
    settings.texturePhotos = {noise};
    const auto scene = renderScene(settings, dir_.string());
    ASSERT_EQ(scene.cameras.size(), 12u);
    for (size_t i = 0; i < scene.cameras.size(); ++i) {
        SCOPED_TRACE(i);
        const matrix4d& T = scene.cameras[i]->base()->transform();
        const vector3d c = centreOf(T);
        EXPECT_NEAR(std::hypot(c.x, c.y), 3.0, 1e-12);
        // atan2 returns angles between -pi and pi, so the expected angle is folded into that
        // range: camera 9 stands at 270 degrees, which becomes -90.
        EXPECT_NEAR(std::atan2(c.y, c.x), std::remainder(2 * M_PI * double(i) / 12, 2 * M_PI), 1e-12);
        EXPECT_NEAR(c.z, 1.8, 1e-12);
        // The first column is image x in the world and has no vertical part when the camera is
        // level; the second is image y, and its negative z means that rows run downwards.
        EXPECT_NEAR(T(2, 0), 0.0, 1e-12);
        EXPECT_LT(T(2, 1), 0.0);
        const Calibration k = scene.cameras[i]->base()->calibration();
        // The point the orbit cameras aim at must project to the middle of the photo, 160 / 2 = 80
        // and 120 / 2 = 60.
        const vector3d rel = vector3d(0, 0, 0.3) - c;
        const ImagePoint p = k.project({T(0, 0) * rel.x + T(1, 0) * rel.y + T(2, 0) * rel.z,
                                        T(0, 1) * rel.x + T(1, 1) * rel.y + T(2, 1) * rel.z,
                                        T(0, 2) * rel.x + T(1, 2) * rel.y + T(2, 2) * rel.z});
        EXPECT_NEAR(p.u, 80.0, 1e-6);
        EXPECT_NEAR(p.v, 60.0, 1e-6);
    }
    // Neighbours on the circle are 30 degrees apart; the last pair crosses from the end of the
    // list back to its start.
    for (const auto& [a, b] : {std::pair{0, 1}, std::pair{5, 4}, std::pair{11, 0}}) {
        SCOPED_TRACE(testing::Message() << a << " -> " << b);
        const double truth = photoConsistency(scene, a, b, 1.0);
        EXPECT_LT(truth, 20.0);
        EXPECT_GT(photoConsistency(scene, a, b, 1.15), 1.5 * truth);
    }
    // A photo of one colour gives that colour wherever a surface is seen; a missing one is refused.
    std::filesystem::create_directories(dir_ / "flat");
    // The second scene goes into its own folder, which must exist beforehand, so that its
    // camera_0.png does not overwrite the first scene's.
    settings.texturePhotos = {flat};
    settings.frameCameras = 2;
    const auto plain = renderScene(settings, (dir_ / "flat").string());
    std::unique_ptr<image<unsigned char>> photo(
        plain.cameras[0]->image(ChannelLayout::fromPreset(ChannelLayout::RGB)));
    ASSERT_TRUE(photo);
    const std::vector<float> depth =
        plain.trueDepth(plain.cameras[0]->base()->calibration(), plain.cameras[0]->base()->transform());
    // Pixels on the outline of the plane mix the colour with the black beyond it.
    int hits = 0, exact = 0;
    for (uint64_t i = 0; i < photo->height; ++i)
        for (uint64_t j = 0; j < photo->width; ++j) {
            const unsigned char* rgb = photo->row(i) + 3 * j;
            // The depth comes from the ray through the pixel's centre, while the colour averages
            // nine rays, so a hit at the centre does not promise an unmixed colour.
            if (depth[i * photo->width + j] > 0) {
                ++hits;
                exact += rgb[0] == 200 && rgb[1] == 50 && rgb[2] == 50 ? 1 : 0;
            }
        }
    // Makes sure the photo shows mostly surface; with few hits, the share of exact colours would
    // say little.
    EXPECT_GT(hits, 0.5 * double(photo->width * photo->height));
    EXPECT_GT(exact, 0.98 * hits);
    settings.texturePhotos = {(dir_ / "missing.png").string()};
    // The geometry loads its photos before anything is rendered, so the exception comes before any
    // photo is written.
    EXPECT_THROW(renderScene(settings, (dir_ / "flat").string()), std::runtime_error);
}

TEST_F(RenderedSceneTest, RenderingIsTheSameAtAnyThreadCount) {
    SceneSettings settings;
    settings.width = 96;
    settings.height = 72;
    settings.frameCameras = 2;
    settings.sphericalCamera = true;
    settings.sphericalWidth = 200;
    const int saved = omp_get_max_threads();
    std::filesystem::create_directories(dir_ / "one");
    std::filesystem::create_directories(dir_ / "three");
    // The thread count is a setting that outlasts this test, so it is put back once both scenes
    // are rendered. Separate folders keep the two sets of files side by side for the comparison.
    omp_set_num_threads(1);
    const auto one = renderScene(settings, (dir_ / "one").string());
    omp_set_num_threads(3);
    const auto three = renderScene(settings, (dir_ / "three").string());
    omp_set_num_threads(saved);
    // Bytes are compared, not colours within a tolerance: every pixel is summed by one thread in a
    // fixed order, so even the rounding must match.
    for (size_t i = 0; i < one.photoPaths.size(); ++i)
        EXPECT_EQ(fileBytes(one.photoPaths[i]), fileBytes(three.photoPaths[i])) << i;
    // Index 2 is the spherical camera, after the two frame cameras. The depths are compared
    // exactly too.
    const auto c = one.cameras[2]->base()->calibration();
    EXPECT_EQ(one.trueDepth(c, one.cameras[2]->base()->transform()),
              three.trueDepth(c, three.cameras[2]->base()->transform()));
    EXPECT_EQ(one.frame->pointCloud()->points()->records().size(),
              three.frame->pointCloud()->points()->records().size());
}

}  // namespace
