/*
 * Renders photos with known dark shapes, attaches them to a camera, places markers on them and
 * checks where refineMarkerProjections leaves each projection and its pin flag. RefineScene
 * supplies the chunk, frame and camera that the tests share in form but not in state. The cases
 * cover the choice between nested shapes, the exact pixel threshold with the half-pixel shift, and
 * a camera that was given no photo.
 */
#include "processing/markers/marker_refinement.h"

#include <gtest/gtest.h>

#include "document/records/marker.h"
#include "processing/markers/marker_test_cameras.h"
#include "processing/markers/target_test_photos.h"

namespace {

using target_test::disc;
using target_test::renderPhoto;
using target_test::unite;

// The members initialise one another in declaration order: the frame needs the chunk, and the
// camera needs both, so they must not be reordered.
struct RefineScene {
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<Frame> frame = chunk->addFrame();
    std::shared_ptr<Camera> camera = frame->camera(chunk->addCamera()->key());

    // A marker with a pinned or unpinned projection at (x, y).
    std::shared_ptr<Marker> mark(float x, float y, bool pinned) {
        const std::shared_ptr<Marker> marker = frame->addMarker();
        marker->setProjection(*camera, {x, y, pinned});
        return marker;
    }
};

TEST(RefineMarkerProjections, SnapsToTheSmallestDarkEllipseHoldingIt) {
    RefineScene scene;
    // A dot; a large disc with an off-centre hole holding a second dot; a small dot of about 20
    // pixels; an ellipse of axis ratio 3.3; light ground elsewhere.
    const target_test::View flat{0, 73, 0, 1};
    // The hole has radius 9 and the dot inside it 5.5, which leaves a light ring 3.5 pixels wide
    // that keeps dot and disc separate regions.
    const target_test::Scene holed = [](double x, double y) {
        const bool inDisc = std::hypot(x - 200, y - 200) <= 45, inHole = std::hypot(x - 215, y - 200) <= 9;
        return inDisc && !inHole ? 1.0 : 0.0;
    };
    ASSERT_TRUE(marker_test::setPhoto(
        *scene.camera, renderPhoto(320, 300,
                                   unite({disc(60.3, 80.7, 5), holed, disc(215, 200, 5.5), disc(60, 200, 2.5),
                                          disc(120, 260, 20, flat)}))));
    struct Case {
        const char* what;
        float x, y;
        bool pinnedBefore;
        bool moves;
        double toX, toY;
    };
    // The hole shifts the holed disc's centroid away from it: areas go as 45^2 = 2025 and 9^2 =
    // 81, so x moves by 81 * 15 / 1944 = 0.625 to 199.375. In every row pinnedBefore is the
    // opposite of moves, so a flag left untouched would fail.
    const Case cases[] = {
        {"a dot", 62, 79, false, true, 60.3, 80.7},
        {"the dot in the hole, not the disc around it", 216, 201, false, true, 215, 200},
        {"the holed disc itself", 180, 200, false, true, 200 - 81.0 * 15 / (2025 - 81), 200},
        {"light ground", 30, 30, true, false, 30, 30},
        {"a dot under 50 pixels", 60.5, 200.5, true, false, 60.5, 200.5},
        {"an elongated ellipse", 121, 260, true, false, 121, 260},
    };
    std::vector<std::shared_ptr<Marker>> markers;
    for (const Case& k : cases)
        markers.push_back(scene.mark(k.x, k.y, k.pinnedBefore));
    const std::shared_ptr<Marker> elsewhere = scene.frame->addMarker();  // no projection here
    markers.push_back(elsewhere);

    ASSERT_TRUE(refineMarkerProjections(*scene.camera, markers));
    // Runs over cases, not markers: the two share indices, and the extra marker without a
    // projection sits after the last case.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        const MarkerProjection p = markers[i]->projection(*scene.camera);
        EXPECT_EQ(p.pinned, cases[i].moves);
        if (cases[i].moves) {
            EXPECT_NEAR(p.x, cases[i].toX, 0.1);
            EXPECT_NEAR(p.y, cases[i].toY, 0.1);
        } else {
            // Compared exactly, since a projection on no candidate must not shift even by
            // rounding.
            EXPECT_EQ(p.x, cases[i].x);
            EXPECT_EQ(p.y, cases[i].y);
        }
    }
    EXPECT_FALSE(elsewhere->hasProjection(*scene.camera));
}

TEST(RefineMarkerProjections, FiftyPixelsAtLeastAndTheCentroidOfIntegerPixelsPlusAHalf) {
    // Pixel-exact blocks: 7 x 7 (49 pixels) and 7 x 7 with one more pixel on its right side.
    image<unsigned char> photo(200, 100, 1);
    std::fill(photo.data, photo.data + 200 * 100, target_test::kLight);
    for (int y = 40; y < 47; ++y)
        for (int x = 40; x < 47; ++x) {
            photo.row(y)[x] = target_test::kDark;
            photo.row(y)[x + 100] = target_test::kDark;
        }
    // Touches the right edge of the second block in its middle row: the count becomes 50 and the
    // centroid moves in x only.
    photo.row(43)[147] = target_test::kDark;
    RefineScene scene;
    ASSERT_TRUE(marker_test::setPhoto(*scene.camera, photo));
    const auto small = scene.mark(43.5f, 43.5f, true), enough = scene.mark(143.5f, 43.5f, false);
    ASSERT_TRUE(refineMarkerProjections(*scene.camera, {small, enough}));
    EXPECT_FALSE(small->projection(*scene.camera).pinned);
    const MarkerProjection p = enough->projection(*scene.camera);
    EXPECT_TRUE(p.pinned);
    // The block's columns 140 to 146 average 143, so the centroid is (7007 + 147) / 50 = 143.08,
    // and the half pixel makes it 143.58.
    EXPECT_EQ(p.x, static_cast<float>((49 * 143.0 + 147) / 50) + 0.5f);
    EXPECT_EQ(p.y, 43.5f);
}

TEST(RefineMarkerProjections, NothingWithoutAReadablePhoto) {
    RefineScene scene;
    // Pinned beforehand, so that an unpinning on the failure path would show.
    const auto marker = scene.mark(10, 10, true);
    EXPECT_FALSE(refineMarkerProjections(*scene.camera, {marker}));
    EXPECT_TRUE(marker->projection(*scene.camera).pinned);
}

}  // namespace
