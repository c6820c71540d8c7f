#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "document/frame.h"
#include "document/records/camera.h"
#include "document/records/frame_base.h"
#include "document/tie_points/point_cloud.h"
#include "document/tie_points/point_cloud_parts.h"
#include "numerics/random.h"
#include "tasks/photo_matcher/photo_matcher.h"
#include "tasks/photo_matcher/photo_matching_test_scene.h"

namespace {

using namespace photo_matching_test;

constexpr float kWidth = 1600, kHeight = 1200;
// The width and height of one of the 16 x 16 grid cells.
constexpr float kCellWidth = kWidth / 16, kCellHeight = kHeight / 16;

// A cloud of `tracks` tracks whose colours encode their numbers, so that a thinned cloud (whose
// tracks are renumbered) still tells which tracks it kept.
struct ThinningScene {
    explicit ThinningScene(std::uint32_t tracks) {
        auto part = std::make_shared<PointCloud::Tracks>();
        for (std::uint32_t t = 0; t < tracks; ++t) {
            PointCloud::Track track;
            track.red = static_cast<std::uint8_t>(t & 255);
            track.green = static_cast<std::uint8_t>((t >> 8) & 255);
            track.blue = static_cast<std::uint8_t>(t >> 16);
            part->records().push_back(track);
        }
        scene.cloud->setTracks(part);
    }
    // A camera on the scene's 1600 x 1200 sensor (or on none) with the given projections.
    std::shared_ptr<Camera> addCamera(const std::vector<PointCloud::Projection>& projections,
                                      bool sensor = true) {
        std::shared_ptr<Camera> camera;
        if (sensor) {
            camera = scene.addCamera("photo.jpg", "");
        } else {
            const auto base =
                scene.frameBase->addCameraWithKey(static_cast<std::int32_t>(scene.cameras.size()));
            camera = scene.frame->createCamera(base);
            scene.cameras.push_back(camera);
        }
        auto part = std::make_shared<PointCloud::Projections>();
        part->records() = projections;
        scene.cloud->setProjections(camera, part);
        return camera;
    }
    // The original numbers of the tracks a thinned cloud holds.
    static std::set<std::uint32_t> kept(const std::shared_ptr<PointCloud>& thinned) {
        std::set<std::uint32_t> numbers;
        for (const PointCloud::Track& t : thinned->tracks()->records())
            numbers.insert(t.red | (t.green << 8) | (static_cast<std::uint32_t>(t.blue) << 16));
        return numbers;
    }
    std::shared_ptr<PointCloud> thin(int limit) const {
        testing::internal::CaptureStdout();
        auto thinned = PhotoMatcher::thinTracks(scene.frame, scene.cloud, limit);
        log = testing::internal::GetCapturedStdout();
        return thinned;
    }

    MatchScene scene{static_cast<std::int64_t>(kWidth), static_cast<std::int64_t>(kHeight), 1000};
    mutable std::string log;
};

// A projection of track t in the middle of grid cell (column, row).
PointCloud::Projection inCell(std::uint32_t t, int column, int row) {
    return {(static_cast<float>(column) + 0.5f) * kCellWidth, (static_cast<float>(row) + 0.5f) * kCellHeight,
            t};
}

TEST(TiePointThinning, QuotaShrinksAroundASaturatedCell) {
    // The first photo (fewest projections) keeps its 600 tracks, all in cell 0. The second sees
    // them again in cell 0 beside 100 new ones, and 10 new ones in each of the other 255 cells:
    // the first quota, 1000 / 256 = 3, saturates cell 0 (600 chosen), the remaining budget of
    // 400 gives the quota 1, and each other cell adds one track; cell 0 adds none.
    ThinningScene s(600 + 100 + 2550);
    std::vector<PointCloud::Projection> first, second;
    for (std::uint32_t t = 0; t < 600; ++t) {
        first.push_back(inCell(t, 0, 0));
        second.push_back(inCell(t, 0, 0));
    }
    for (std::uint32_t t = 600; t < 700; ++t)
        second.push_back(inCell(t, 0, 0));
    std::uint32_t t = 700;
    for (int cell = 1; cell < 256; ++cell)
        for (int k = 0; k < 10; ++k)
            second.push_back(inCell(t++, cell % 16, cell / 16));
    s.addCamera(second);
    s.addCamera(first);

    const auto thinned = s.thin(1000);
    ASSERT_TRUE(thinned);
    const auto kept = ThinningScene::kept(thinned);
    ASSERT_EQ(kept.size(), 600u + 255u);
    for (std::uint32_t k = 0; k < 600; ++k)
        EXPECT_TRUE(kept.count(k)) << k;
    for (std::uint32_t k = 600; k < 700; ++k)
        EXPECT_FALSE(kept.count(k)) << k;
    // One track of every other cell's ten.
    for (int cell = 1; cell < 256; ++cell) {
        int chosen = 0;
        for (std::uint32_t k = 0; k < 10; ++k)
            chosen += static_cast<int>(kept.count(700 + 10 * static_cast<std::uint32_t>(cell - 1) + k));
        EXPECT_EQ(chosen, 1) << "cell " << cell;
    }
    EXPECT_EQ(s.log.substr(0, 32), "selected 855 tracks out of 3250 ") << s.log;

    // A limit of 0 gives every cell the quota 0.
    EXPECT_EQ(s.thin(0)->trackCount(), 0u);
    // A photo with fewer candidates than the limit keeps them all.
    EXPECT_EQ(s.thin(100000)->trackCount(), 3250u);
}

TEST(TiePointThinning, LimitsBelowTheCellCountKeepUpToTheLimitInEveryPhoto) {
    // Photos in the order they choose (fewest projections first): `few` has 5 tracks in 5 cells;
    // `single` one track in each of the 256 cells; `pair` two a cell, one of them also seen by
    // `quad`, which has four a cell. Below 256 the quota is 0 in every cell, which kept nothing.
    // A photo that chooses nothing (all at x = w) also sees the tracks of `single` in cells 200 to
    // 209, which so rank first there.
    ThinningScene s(5 + 256 + 512 + 768);
    std::vector<PointCloud::Projection> few, border, single, pair, quad;
    for (std::uint32_t t = 0; t < 5; ++t)
        few.push_back(inCell(t, static_cast<int>(t), 0));
    for (std::uint32_t t = 205; t < 215; ++t)
        border.push_back({kWidth, 5.0f, t});
    for (std::uint32_t cell = 0; cell < 256; ++cell) {
        const int column = static_cast<int>(cell % 16), row = static_cast<int>(cell / 16);
        single.push_back(inCell(5 + cell, column, row));
        const std::uint32_t shared = 261 + cell;
        pair.push_back(inCell(shared, column, row));
        pair.push_back(inCell(517 + cell, column, row));
        quad.push_back(inCell(shared, column, row));
        for (std::uint32_t k = 0; k < 3; ++k)
            quad.push_back(inCell(773 + 3 * cell + k, column, row));
    }
    const auto quadCamera = s.addCamera(quad);
    const auto pairCamera = s.addCamera(pair);
    const auto singleCamera = s.addCamera(single);
    const auto fewCamera = s.addCamera(few);
    s.addCamera(border);

    for (const int limit : {1, 10, 100, 255, 256}) {
        SCOPED_TRACE(limit);
        const auto thinned = s.thin(limit);
        ASSERT_TRUE(thinned);
        const auto keeps = [&](const std::shared_ptr<Camera>& camera) {
            const auto part = thinned->projections(camera);
            return part ? part->records().size() : 0;
        };
        const std::size_t n = static_cast<std::size_t>(limit);
        EXPECT_EQ(keeps(fewCamera), std::min<std::size_t>(n, 5));
        EXPECT_EQ(keeps(singleCamera), n);
        EXPECT_EQ(keeps(pairCamera), n);
        // The last photo finds the limit reached by the tracks it shares with `pair`.
        EXPECT_EQ(keeps(quadCamera), n);

        // `single` takes its cells of the tracks seen twice first, `pair` its tracks seen twice,
        // at most one a cell.
        const auto kept = ThinningScene::kept(thinned);
        const auto first = std::distance(kept.lower_bound(205), kept.lower_bound(215));
        EXPECT_EQ(first, std::min(limit, 10));
        std::set<std::uint32_t> cells;
        for (const std::uint32_t t : kept) {
            EXPECT_LT(t, 517u) << "a track seen once taken by pair";
            if (t >= 261)
                cells.insert(t - 261);
        }
        EXPECT_EQ(cells.size(), n);
        EXPECT_EQ(kept.size(), std::min<std::size_t>(n, 5) + 2 * n);

        // The same tracks on another thread, after draws that thread made before.
        std::set<std::uint32_t> elsewhere;
        testing::internal::CaptureStdout();
        std::thread other([&] {
            seedRandom15(99);
            random15();
            elsewhere = ThinningScene::kept(PhotoMatcher::thinTracks(s.scene.frame, s.scene.cloud, limit));
        });
        other.join();
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(elsewhere, kept);
    }
}

TEST(TiePointThinning, OneFullCellKeepsTheMostSeenTracksAndTheInputStays) {
    // 5000 tracks in one cell of the main photo. Tracks 0 to 999 are seen by a second photo and
    // 0 to 399 by a third, both at x = w: the right border is column 16, so those photos count
    // for the tracks but choose none themselves.
    ThinningScene s(5000);
    std::vector<PointCloud::Projection> main, border, borderToo;
    for (std::uint32_t t = 0; t < 5000; ++t)
        main.push_back(
            {10.0f + static_cast<float>(t % 50), 20.0f + static_cast<float>(t / 50) * 0.5f, 4999 - t});
    for (std::uint32_t t = 0; t < 1000; ++t)
        border.push_back({kWidth, 5.0f, t});
    for (std::uint32_t t = 0; t < 400; ++t)
        borderToo.push_back({kWidth, 5.0f, t});
    const auto a = s.addCamera(main);
    s.addCamera(border);
    s.addCamera(borderToo);

    const auto thinned = s.thin(1000);
    std::set<std::uint32_t> expected;
    for (std::uint32_t t = 0; t < 1000; ++t)
        expected.insert(t);
    EXPECT_EQ(ThinningScene::kept(thinned), expected);
    EXPECT_EQ(thinned->projections(a)->records().size(), 1000u);

    // The input cloud is untouched.
    EXPECT_EQ(s.scene.cloud->trackCount(), 5000u);
    EXPECT_EQ(s.scene.cloud->projections(a)->records().size(), 5000u);
    EXPECT_EQ(s.scene.cloud->projections(a)->records()[7].track, 4999u - 7);
}

TEST(TiePointThinning, GridBordersAndPhotosWithoutSize) {
    struct Case {
        const char* name;
        PointCloud::Projection p;
        bool sensor;
        std::uint64_t kept;
    };
    const Case cases[] = {
        {"inside", {kWidth - 0.01f, kHeight - 0.01f, 0}, true, 1},
        {"right border", {kWidth, 10, 0}, true, 0},
        {"bottom border", {10, kHeight, 0}, true, 0},
        // Truncation toward zero puts -0.5 in column 0; a whole cell left of the photo is out.
        {"half a pixel left", {-0.5f, 10, 0}, true, 1},
        {"a cell left", {-kCellWidth, 10, 0}, true, 0},
        // Without a sensor there is no image size to spread tracks over.
        {"no sensor", {10, 10, 0}, false, 0},
        // A projection of a track past the track list is ignored.
        {"unknown track", {10, 10, 7}, true, 0},
    };
    for (const Case& c : cases) {
        ThinningScene s(1);
        s.addCamera({c.p}, c.sensor);
        const auto thinned = s.thin(1000);
        ASSERT_TRUE(thinned) << c.name;
        EXPECT_EQ(thinned->trackCount(), c.kept) << c.name;
    }

    // Without a tracks object there is nothing to thin.
    MatchScene empty(100, 100, 100);
    empty.cloud->reset();
    empty.cloud->setTracks(nullptr);
    EXPECT_FALSE(PhotoMatcher::thinTracks(empty.frame, empty.cloud, 10));
}

TEST(TiePointThinning, EqualCountsGiveTheSameTracksOnEveryRunAndThread) {
    // 5000 tracks seen once each, in one cell of each of two photos: every choice is a tie.
    ThinningScene s(10000);
    std::vector<PointCloud::Projection> a, b;
    for (std::uint32_t t = 0; t < 5000; ++t) {
        a.push_back({1.0f + static_cast<float>(t % 90), 1.0f + static_cast<float>(t / 90), t});
        b.push_back({kWidth - 50.0f, kHeight - 50.0f, 5000 + t});
    }
    s.addCamera(a);
    s.addCamera(b);
    const auto first = ThinningScene::kept(s.thin(1000));
    EXPECT_EQ(first.size(), 2000u);
    // The ties are drawn, not taken in track order: the first photo's 1000 are spread over its
    // 5000.
    const auto firstHalf = std::distance(first.begin(), first.lower_bound(2500));
    EXPECT_GT(firstHalf, 400);
    EXPECT_LT(firstHalf, 600);

    // Draws made before on this thread, or another thread, change nothing.
    seedRandom15(12345);
    for (int i = 0; i < 17; ++i)
        random15();
    EXPECT_EQ(ThinningScene::kept(s.thin(1000)), first);
    std::set<std::uint32_t> elsewhere;
    testing::internal::CaptureStdout();
    std::thread other([&] {
        elsewhere = ThinningScene::kept(PhotoMatcher::thinTracks(s.scene.frame, s.scene.cloud, 1000));
    });
    other.join();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(elsewhere, first);
}

}  // namespace
