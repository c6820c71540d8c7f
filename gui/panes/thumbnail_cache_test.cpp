/*
 * Checks how images become thumbnails and how the cache asks for them and delivers them. The first
 * two tests call the conversion and the blank mask directly. The fixture then builds a small
 * document, and a cache constructed with false is driven by hand: servePending() makes a result on
 * the loader's side, and updateIcon() takes it over and emits thumbnailLoaded. Keeping these two
 * steps apart lets a test change the document between them. The last test uses a running loader
 * thread instead, so it has to process events until the pictures arrive.
 */
#include "gui/panes/thumbnail_cache.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/images/stored_images.h"
#include "document/photos/photo.h"
#include "document/records/camera.h"
#include "document/records/sensor.h"
#include "document/workspace.h"
#include "gui/shell/scene.h"
#include "gui/shell/shell_test_application.h"

namespace thumbnail_cache_test {

using thumbnails::PictureKey;

// An RGB image whose four quadrants have their own colours, so that a turn shows in the corners.
std::unique_ptr<image<unsigned char>> quadrants(std::uint64_t w, std::uint64_t h) {
    auto img = std::make_unique<image<unsigned char>>(w, h, 3);
    const unsigned char colours[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}};
    for (std::uint64_t y = 0; y < h; ++y) {
        unsigned char* row = img->row(y);
        for (std::uint64_t x = 0; x < w; ++x) {
            // The row's half picks the pair and the column's half the colour in it: red and green
            // on top, blue and yellow below. With an odd size the middle row or column belongs to
            // the second half, as 3 / 2 is 1.
            const unsigned char* c = colours[(y < h / 2 ? 0 : 2) + (x < w / 2 ? 0 : 1)];
            row[3 * x] = c[0], row[3 * x + 1] = c[1], row[3 * x + 2] = c[2];
        }
    }
    img->setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::RGB));
    return img;
}

// Samples one pixel in from the edges: in a 192 by 144 picture x is 1 or 190 and y is 1 or 142,
// far from the borders between the quadrants.
QRgb corner(const QImage& img, bool right, bool bottom) {
    return img.pixel(right ? img.width() - 2 : 1, bottom ? img.height() - 2 : 1);
}

TEST(ThumbnailPictures, SizesAndTurnsOfDeliveredPictures) {
    shell_test::application();
    const auto big = quadrants(4000, 3000);
    const QImage upright = LoaderThread::toImage(big.get(), 1);
    // The longer side comes down to 192 and the other follows: 3000 * 192 / 4000 = 144.
    EXPECT_EQ(upright.size(), QSize(192, 144));
    EXPECT_EQ(upright.format(), QImage::Format_RGB32);
    EXPECT_EQ(corner(upright, false, false), qRgb(255, 0, 0));
    EXPECT_EQ(corner(upright, true, false), qRgb(0, 255, 0));

    // Orientation 6 turns a quarter clockwise: the bottom-left quadrant comes to the top left.
    const QImage turned = LoaderThread::toImage(big.get(), 6);
    // A quarter turn swaps the sides. The three corners checked below tell a clockwise turn from a
    // counterclockwise one and from a mirror image.
    EXPECT_EQ(turned.size(), QSize(144, 192));
    EXPECT_EQ(corner(turned, false, false), qRgb(0, 0, 255));
    EXPECT_EQ(corner(turned, true, false), qRgb(255, 0, 0));
    EXPECT_EQ(corner(turned, true, true), qRgb(0, 255, 0));
    // Orientation 3 is a half turn: the size stays, and the yellow bottom right quadrant comes to
    // the top left.
    const QImage half = LoaderThread::toImage(big.get(), 3);
    EXPECT_EQ(half.size(), QSize(192, 144));
    EXPECT_EQ(corner(half, false, false), qRgb(255, 255, 0));
    // Orientation 8 turns a quarter counterclockwise, which brings the green top right quadrant to
    // the top left.
    const QImage left = LoaderThread::toImage(big.get(), 8);
    EXPECT_EQ(corner(left, false, false), qRgb(0, 255, 0));

    const auto small = quadrants(160, 120);
    // A picture that already fits is not enlarged.
    EXPECT_EQ(LoaderThread::toImage(small.get(), 1).size(), QSize(160, 120));

    image<unsigned char> grey(3, 2, 1);
    for (std::uint64_t y = 0; y < 2; ++y)
        for (std::uint64_t x = 0; x < 3; ++x)
            grey.row(y)[x] = static_cast<unsigned char>(40 * (x + 3 * y));
    // The single channel is repeated in red, green and blue: the pixel at x 2, y 1 holds 40 * (2 +
    // 3 * 1) = 200.
    const QImage g = LoaderThread::toImage(&grey, 1);
    EXPECT_EQ(g.pixel(2, 1), qRgb(200, 200, 200));
    // A missing image gives a null picture, so a caller can test the result instead of the input.
    EXPECT_TRUE(LoaderThread::toImage(nullptr, 1).isNull());
}

TEST(ThumbnailPictures, BlankMasksKeepThePhotosProportions) {
    shell_test::application();
    struct Case {
        std::uint64_t w, h;
        int orientation;
        QSize expected;
    };
    // The size is that of the unturned photo, and orientations 6 and 8 swap the sides of the
    // result. For 193 by 10 the height becomes 10 * 192 / 193 = 9.9, cut to 9, and the width 9 *
    // 193 / 10 = 173.7, cut to 173.
    const Case cases[] = {
        {6000, 4000, 1, {192, 128}},
        {6000, 4000, 6, {128, 192}},
        {6000, 4000, 8, {128, 192}},
        {6000, 4000, 6, {128, 192}},  // the stored one, copied
        {100, 50, 1, {100, 50}},
        {192, 192, 1, {192, 192}},
        {193, 10, 1, {173, 9}},  // the height first, the width from it: the proportions kept
        {0, 0, 1, {}},
    };
    // One cache serves all the cases, because the repeated 6000 by 4000 case has to meet the mask
    // made for the earlier one.
    ThumbnailCache cache(nullptr, false);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " o" + std::to_string(c.orientation));
        const QImage mask = cache.loader().blankMask(c.w, c.h, c.orientation);
        // The default QSize counts as empty and marks the case that expects a null mask. Reading
        // pixels of a null image is invalid, hence the early continue.
        if (c.expected.isEmpty()) {
            EXPECT_TRUE(mask.isNull());
            continue;
        }
        EXPECT_EQ(mask.size(), c.expected);
        EXPECT_EQ(mask.pixel(0, 0), qRgb(255, 255, 255));
        // The opposite corner shows that the white reaches the end of the last row and not just
        // the start of the buffer.
        EXPECT_EQ(mask.pixel(mask.width() - 1, mask.height() - 1), qRgb(255, 255, 255));
    }
}

// A workspace with one chunk of two frames; cameras of the given keys with generated photos of
// the sensor's size, except the cameras listed without one.
class ThumbnailCacheTest : public testing::Test {
protected:
    void SetUp() override { shell_test::application(); }

    // Gives every camera the same sensor and puts a photo into both frames, so n cameras with
    // photos make 2 * n pictures. The keys are used in the order given, which lets a test add them
    // unsorted.
    void build(const std::vector<std::int32_t>& keys, std::uint64_t w = 400, std::uint64_t h = 300,
               const std::vector<std::int32_t>& withoutPhoto = {}) {
        workspace = Workspace::create();
        chunk = workspace->addChunkWithKey(0);
        workspace->setActiveChunk(chunk);
        chunk->addFrameWithKey(0);
        chunk->addFrameWithKey(1);
        const auto sensor = chunk->addSensor();
        sensor->setResolution(static_cast<std::int64_t>(w), static_cast<std::int64_t>(h));
        const auto picture = quadrants(w, h);
        for (std::int32_t key : keys) {
            // The frames are added before the cameras, and each frame is then asked for its own
            // camera under this key.
            const auto camera = chunk->addCameraWithKey(key);
            camera->setSensor(sensor);
            // A camera in this list still exists in the chunk and its frames; it just has nothing
            // to load.
            if (std::find(withoutPhoto.begin(), withoutPhoto.end(), key) != withoutPhoto.end())
                continue;
            for (const auto& frame : chunk->frames()) {
                const auto photo = std::make_shared<Photo>();
                photo->setImageData(picture.get());
                frame->camera(key)->setPhoto(photo);
            }
        }
    }

    static std::vector<std::pair<PictureKey, std::uint32_t>> pending(const ThumbnailCache& cache) {
        return cache.pendingRequests();
    }
    // Checks the bits of each request and strips them off, keeping the order of the queue. With an
    // empty queue no bits are compared, so the cases that expect no request can pass 0.
    static std::vector<std::pair<std::int32_t, std::int32_t>> keysOf(
        const std::vector<std::pair<PictureKey, std::uint32_t>>& requests, std::uint32_t bits) {
        std::vector<std::pair<std::int32_t, std::int32_t>> keys;
        for (const auto& r : requests) {
            EXPECT_EQ(r.second, bits) << r.first.camera << "/" << r.first.frame;
            keys.emplace_back(r.first.camera, r.first.frame);
        }
        return keys;
    }
    // Serves and delivers in turn until servePending() finds nothing to do. Afterwards the queue
    // is empty, which the tests rely on when they look at the requests of the next change.
    void drain(ThumbnailCache& cache) {
        while (cache.loader().servePending())
            cache.updateIcon();
    }

    std::shared_ptr<Workspace> workspace;
    std::shared_ptr<Chunk> chunk;
};

TEST_F(ThumbnailCacheTest, RequestsAreServedInKeyOrderAndPicturesArrive) {
    // The keys are unsorted on purpose of the order check: 7, 2, 5 must come out as 2, 5, 7, with
    // frame 0 before frame 1 for each camera.
    build({7, 2, 5});
    ThumbnailCache cache(nullptr, false);
    cache.rebuild(chunk);
    EXPECT_EQ(keysOf(pending(cache), 3), (std::vector<std::pair<std::int32_t, std::int32_t>>{
                                             {2, 0}, {2, 1}, {5, 0}, {5, 1}, {7, 0}, {7, 1}}));
    std::vector<std::pair<std::int32_t, std::int32_t>> loaded;
    // The signal is emitted on this thread by updateIcon(), so the list is complete as soon as
    // drain() returns.
    QObject::connect(&cache, &ThumbnailCache::thumbnailLoaded,
                     [&](std::int32_t camera, std::int32_t frame) { loaded.emplace_back(camera, frame); });
    drain(cache);
    EXPECT_EQ(loaded, (std::vector<std::pair<std::int32_t, std::int32_t>>{
                          {2, 0}, {2, 1}, {5, 0}, {5, 1}, {7, 0}, {7, 1}}));
    // The photos are 400 by 300, so 300 * 192 / 400 gives a height of 144, and the blank mask has
    // the same size as its thumbnail.
    EXPECT_EQ(cache.thumbnail(5, 1).size(), QSize(192, 144));
    EXPECT_EQ(cache.mask(5, 1).size(), QSize(192, 144));
    // Asking for a camera the chunk doesn't have gives a null picture, not an error.
    EXPECT_TRUE(cache.thumbnail(9, 0).isNull());
    // The thumbnail made from the photo stays with the camera.
    EXPECT_NE(chunk->frameByKey(1)->camera(7)->getThumbnail(), nullptr);
}

TEST_F(ThumbnailCacheTest, CamerasWithoutPhotoOrMaskAndVanishedCameras) {
    build({1, 2, 3}, 100, 50, {2});
    ThumbnailCache cache(nullptr, false);
    cache.rebuild(chunk);
    int loaded = 0;
    QObject::connect(&cache, &ThumbnailCache::thumbnailLoaded, [&] { ++loaded; });
    drain(cache);
    EXPECT_EQ(loaded, 4);  // cameras 1 and 3 in both frames; camera 2 has no photo
    EXPECT_TRUE(cache.thumbnail(2, 0).isNull());
    EXPECT_EQ(cache.mask(1, 0).size(), QSize(100, 50));  // blank, unscaled
    EXPECT_EQ(cache.mask(1, 0).toImage().pixel(50, 25), qRgb(255, 255, 255));

    // A stored mask is decoded instead of the blank one.
    image<unsigned char> half(100, 50, 1);
    // Black on the left and white on the right: x 10 and x 90 below lie well inside the two
    // halves, and a blank mask would fail at x 10.
    for (std::uint64_t y = 0; y < 50; ++y)
        for (std::uint64_t x = 0; x < 100; ++x)
            half.row(y)[x] = x < 50 ? 0 : 255;
    const auto mask = std::make_shared<Mask>();
    mask->setImage(&half);
    chunk->frameByKey(0)->camera(3)->setMask(mask);
    // This cache has no scene to tell it of document changes, so the new mask is asked for
    // explicitly. The picture delivered replaces the blank mask already held.
    cache.request(3, 0, thumbnails::WantMask);
    drain(cache);
    EXPECT_EQ(cache.mask(3, 0).toImage().pixel(10, 25), qRgb(0, 0, 0));
    EXPECT_EQ(cache.mask(3, 0).toImage().pixel(90, 25), qRgb(255, 255, 255));

    // Camera 3 goes; its result made before the rebuild is dropped without a signal.
    cache.request(3, 1, thumbnails::WantThumbnail);
    // The result is made but not yet taken over, so it is still waiting when the camera is
    // removed. If nothing were served here, the checks below would prove nothing.
    ASSERT_TRUE(cache.loader().servePending());
    chunk->removeCameras({3});
    cache.rebuild(chunk);
    // Counting starts again here, so that only the delivery of the waiting result is measured.
    loaded = 0;
    cache.updateIcon();
    EXPECT_EQ(loaded, 0);
    // The first drain() had already delivered this picture, so the rebuild must drop the old one
    // and updateIcon() must not store the late one.
    EXPECT_TRUE(cache.thumbnail(3, 1).isNull());
    // The pictures of the cameras that stay are kept on show through the rebuild.
    EXPECT_FALSE(cache.thumbnail(1, 1).isNull());
}

TEST_F(ThumbnailCacheTest, DocumentChangesRequestWhatTheyChanged) {
    build({4, 9});
    Scene scene;
    scene.setWorkspace(workspace);
    ThumbnailCache cache(&scene, false);
    cache.onWorkspaceLoaded(workspace.get());
    // The requests made by loading the workspace are worked off first; otherwise they would mix
    // with those of the first case.
    drain(cache);
    const auto camera = chunk->camera(9);
    using Keys = std::vector<std::pair<std::int32_t, std::int32_t>>;
    const Keys all{{4, 0}, {4, 1}, {9, 0}, {9, 1}};
    struct Case {
        const char* what;
        std::function<void()> change;
        Keys keys;
        std::uint32_t bits;
    };
    // The handlers are called directly with their flags, without changing the document. A camera's
    // change concerns that camera in both frames, while a chunk or workspace change concerns all
    // four pairs. The master channel alone asks with bits 1, but together with changed cameras the
    // wider request, 3, has to win.
    const Case cases[] = {
        {"camera mask",
         [&] { cache.onCameraModified(camera.get(), CameraBase::MaskChanged); },
         {{9, 0}, {9, 1}},
         3},
        {"camera photo",
         [&] { cache.onCameraModified(camera.get(), CameraBase::PhotoChanged); },
         {{9, 0}, {9, 1}},
         3},
        {"camera orientation",
         [&] { cache.onCameraModified(camera.get(), CameraBase::OrientationChanged); },
         {{9, 0}, {9, 1}},
         3},
        {"camera thumbnail",
         [&] { cache.onCameraModified(camera.get(), CameraBase::ThumbnailChanged); },
         {},
         0},
        {"null camera", [&] { cache.onCameraModified(nullptr, CameraBase::MaskChanged); }, {}, 0},
        {"master channel", [&] { cache.onChunkModified(chunk.get(), Chunk::MasterChannelChanged); }, all, 1},
        {"cameras and master channel",
         [&] { cache.onChunkModified(chunk.get(), Chunk::CamerasChanged | Chunk::MasterChannelChanged); },
         all, 3},
        {"another chunk", [&] { cache.onChunkModified(nullptr, Chunk::CamerasChanged); }, {}, 0},
        {"workspace selection", [&] { cache.onWorkspaceModified(workspace.get(), 4); }, {}, 0},
        {"workspace chunks", [&] { cache.onWorkspaceModified(workspace.get(), Workspace::ChunksChanged); },
         all, 3},
        {"active chunk", [&] { cache.onWorkspaceModified(workspace.get(), Workspace::ActiveChunkChanged); },
         all, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.change();
        EXPECT_EQ(keysOf(pending(cache), c.bits), c.keys);
        // Empties the queue, so that each case sees only its own requests.
        drain(cache);
    }
    // A camera of a chunk other than the current one changes nothing.
    const auto other = workspace->addChunkWithKey(1);
    other->addFrameWithKey(0);
    // Key 9 also exists in the current chunk, so a cache that compared only keys would wrongly
    // request pictures here.
    const auto stranger = other->addCameraWithKey(9);
    cache.onCameraModified(stranger.get(), CameraBase::MaskChanged);
    EXPECT_TRUE(pending(cache).empty());
}

TEST_F(ThumbnailCacheTest, TheLoaderThreadDeliversAndStopsPromptly) {
    build({1, 2, 3});
    Scene scene;
    scene.setWorkspace(workspace);
    // Held by pointer so that the test can destroy the cache at a chosen moment and time it.
    std::unique_ptr<ThumbnailCache> cache = std::make_unique<ThumbnailCache>(&scene);
    int loaded = 0;
    QObject::connect(cache.get(), &ThumbnailCache::thumbnailLoaded, [&] { ++loaded; });
    // The counter is connected before the workspace is announced, so no delivery can be missed.
    scene.announceWorkspace();
    // The pictures come through the queued signal: events are processed until all six arrived.
    QElapsedTimer waited;
    waited.start();
    // Three cameras in two frames make six pictures. The limit of 20 seconds turns a stalled
    // loader into a failed check instead of an endless loop.
    while (loaded < 6 && waited.elapsed() < 20000) {
        // Queued signals are delivered only while this thread processes events; sleeping alone
        // would never raise the counter.
        QCoreApplication::processEvents();
        QThread::msleep(5);
    }
    EXPECT_EQ(loaded, 6);
    EXPECT_EQ(cache->thumbnail(3, 1).size(), QSize(192, 144));
    // Idle now: the loader is asleep between its checks of the stop flag.
    QElapsedTimer timer;
    timer.start();
    // Destroying the cache has to end its thread too, and the bound below fails if that takes two
    // seconds or more.
    cache.reset();
    EXPECT_LT(timer.elapsed(), 2000);
}

}  // namespace thumbnail_cache_test
