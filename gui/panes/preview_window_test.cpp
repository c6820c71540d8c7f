#include "gui/panes/preview_window.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QSemaphore>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/images/stored_images.h"
#include "document/photos/metadata.h"
#include "document/photos/photo.h"
#include "document/records/camera.h"
#include "document/records/sensor.h"
#include "document/workspace.h"
#include "gui/shell/scene.h"
#include "gui/shell/shell_test_application.h"

namespace preview_window_test {

// An RGB image whose four quadrants have their own colours, so that a turn shows in the corners.
std::unique_ptr<image<unsigned char>> quadrants(std::uint64_t w, std::uint64_t h) {
    auto img = std::make_unique<image<unsigned char>>(w, h, 3);
    const unsigned char colours[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}};
    for (std::uint64_t y = 0; y < h; ++y)
        for (std::uint64_t x = 0; x < w; ++x) {
            const unsigned char* c = colours[(y < h / 2 ? 0 : 2) + (x < w / 2 ? 0 : 1)];
            std::copy(c, c + 3, img->row(y) + 3 * x);
        }
    img->setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::RGB));
    return img;
}

std::unique_ptr<image<unsigned char>> plain(std::uint64_t w, std::uint64_t h, QRgb colour) {
    auto img = std::make_unique<image<unsigned char>>(w, h, 3);
    for (std::uint64_t y = 0; y < h; ++y)
        for (std::uint64_t x = 0; x < w; ++x) {
            unsigned char* p = img->row(y) + 3 * x;
            p[0] = static_cast<unsigned char>(qRed(colour));
            p[1] = static_cast<unsigned char>(qGreen(colour));
            p[2] = static_cast<unsigned char>(qBlue(colour));
        }
    img->setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::RGB));
    return img;
}

TEST(PreviewImages, ReducedAboveTheLimitAndTurnedByOrientation) {
    shell_test::application();
    const struct {
        std::uint64_t w, h;
        int orientation;
        QSize expected;
        QRgb topLeft;
    } cases[] = {
        {5000, 3000, 1, {1666, 1000}, qRgb(255, 0, 0)}, {2048, 1000, 1, {2048, 1000}, qRgb(255, 0, 0)},
        {2049, 8, 1, {1024, 4}, qRgb(255, 0, 0)},       {40, 20, 6, {20, 40}, qRgb(0, 0, 255)},
        {40, 20, 8, {20, 40}, qRgb(0, 255, 0)},         {40, 20, 3, {40, 20}, qRgb(255, 255, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " o" + std::to_string(c.orientation));
        const auto source = quadrants(c.w, c.h);
        const QImage shown = PreviewWindow::prepareImage(source.get(), c.orientation);
        EXPECT_EQ(shown.size(), c.expected);
        EXPECT_EQ(shown.format(), QImage::Format_RGB888);
        EXPECT_EQ(shown.pixel(0, 0), c.topLeft);
    }
    EXPECT_TRUE(PreviewWindow::prepareImage(nullptr, 1).isNull());
}

TEST(PreviewImages, FittedKeepingTheAspectRatioWithoutEnlarging) {
    const QRect area(10, 20, 100, 50);
    const struct {
        QSize source;
        QRect expected;
    } cases[] = {
        {{400, 300}, QRect(26, 20, 66, 49)},   // the height limits
        {{1000, 100}, QRect(9, 39, 100, 10)},  // the width limits
        {{20, 10}, QRect(49, 39, 20, 10)},     // smaller than the area: its own size, centred
        {{0, 30}, area},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PreviewWindow::fitRect(area, c.source), c.expected)
            << c.source.width() << "x" << c.source.height();
}

// A chunk of three frames with two cameras; every frame's camera has a photo and a one-colour
// thumbnail, except camera 0 in frame 1.
class PreviewWindowTest : public testing::Test {
protected:
    void SetUp() override {
        shell_test::application();
        workspace = Workspace::create();
        chunk = workspace->addChunkWithKey(0);
        workspace->setActiveChunk(chunk);
        for (int f = 0; f < 3; ++f)
            chunk->addFrameWithKey(f);
        const auto sensor = chunk->addSensor();
        sensor->setResolution(64, 48);
        for (int key = 0; key < 2; ++key) {
            chunk->addCameraWithKey(key)->setSensor(sensor);
            for (int f = 0; f < 3; ++f) {
                if (key == 0 && f == 1)
                    continue;
                const auto photo = std::make_shared<Photo>();
                photo->setPath("/photos/cam" + std::to_string(key) + "_" + std::to_string(f) + ".jpg");
                const auto thumbnail = std::make_shared<Thumbnail>();
                thumbnail->setImage(plain(64, 48, colourOf(key, f)).get());
                const auto camera = chunk->frameAt(static_cast<std::size_t>(f))->camera(key);
                camera->setPhoto(photo);
                camera->setThumbnail(thumbnail);
            }
        }
        scene.setWorkspace(workspace);
    }
    void TearDown() override { scene.setWorkspace(nullptr); }

    static QRgb colourOf(int key, int frame) { return qRgb(40 + 100 * key, 60 * frame, 200 - 100 * key); }
    CameraBase* base(int key) { return chunk->camera(key).get(); }
    // The colour of each entry's image (0 for none), after the loader has ended.
    std::vector<QRgb> loadedColours(PreviewWindow& window) {
        EXPECT_TRUE(window.waitForLoader(30000));
        std::vector<QRgb> colours;
        for (const PreviewEntry& entry : window.entries()) {
            EXPECT_TRUE(entry.loaded);
            colours.push_back(entry.image.isNull() ? 0 : entry.image.pixel(1, 1));
        }
        return colours;
    }

    Scene scene;
    std::shared_ptr<Workspace> workspace;
    std::shared_ptr<Chunk> chunk;
};

TEST_F(PreviewWindowTest, OneImagePerFrameAndOnlyTheLastCameraShows) {
    PreviewWindow window(scene);
    EXPECT_EQ(window.sizeHint(), QSize(200, 100));
    window.openThumb(base(0));
    const std::vector<PreviewEntry> first = window.entries();
    ASSERT_EQ(first.size(), 3u);
    EXPECT_TRUE(first[1].loaded);  // no photo in frame 1: nothing to load
    EXPECT_EQ(loadedColours(window), (std::vector<QRgb>{colourOf(0, 0), 0, colourOf(0, 2)}));

    // The camera already shown: nothing is made again.
    window.openThumb(base(0));
    EXPECT_EQ(window.entries()[0].id, first[0].id);

    // Quick switching: the loads of the cameras left are dropped by identity.
    window.openThumb(base(1));
    window.openThumb(base(0));
    window.openThumb(base(1));
    EXPECT_EQ(loadedColours(window), (std::vector<QRgb>{colourOf(1, 0), colourOf(1, 1), colourOf(1, 2)}));
    EXPECT_EQ(window.camera().get(), base(1));
    EXPECT_GT(window.entries()[0].id, first[2].id);

    // No camera empties the window, as resetThumb does; so does a camera without a photo in the
    // active frame.
    window.openThumb(nullptr);
    EXPECT_TRUE(window.entries().empty());
    EXPECT_EQ(window.camera(), nullptr);
    window.openThumb(base(1));
    window.resetThumb();
    EXPECT_TRUE(window.entries().empty());
    chunk->setActiveFrame(1);
    window.openThumb(base(0));
    EXPECT_TRUE(window.entries().empty());
    EXPECT_TRUE(window.waitForLoader(30000));
}

TEST_F(PreviewWindowTest, EntriesAddedWhileTheLoaderEndsAreLoaded) {
    PreviewWindow window(scene);
    QSemaphore ending;
    // Holds the loader between its decision to end and its end, while the next camera comes.
    window.loaderEnding = [&ending] {
        ending.release();
        QThread::msleep(100);
    };
    window.openThumb(base(0));
    ASSERT_TRUE(ending.tryAcquire(1, 30000));
    window.openThumb(base(1));
    EXPECT_EQ(loadedColours(window), (std::vector<QRgb>{colourOf(1, 0), colourOf(1, 1), colourOf(1, 2)}));
}

TEST_F(PreviewWindowTest, DestroyedWhileLoading) {
    // Big thumbnails keep the loader busy while the window goes.
    for (int f = 0; f < 3; ++f)
        chunk->frameAt(static_cast<std::size_t>(f))
            ->camera(1)
            ->thumbnail()
            ->setImage(quadrants(1600, 1200).get());
    for (int round = 0; round < 3; ++round) {
        auto window = std::make_unique<PreviewWindow>(scene);
        window->openThumb(base(1));
        window.reset();
    }
}

TEST_F(PreviewWindowTest, PaintsTheActiveFramesImageOrThePlaceholder) {
    PreviewWindow window(scene);
    window.resize(300, 260);
    window.openThumb(base(0));
    ASSERT_TRUE(window.waitForLoader(30000));
    QCoreApplication::processEvents();
    const QImage shown = window.grab().toImage();
    EXPECT_EQ(shown.size(), QSize(300, 260) * shown.devicePixelRatio());
    // The 64 x 48 image at its own size, centred in the image area.
    const QPoint centre = shown.rect().center();
    EXPECT_EQ(shown.pixel(centre.x(), centre.y() - 30), colourOf(0, 0));

    // Frame 1 has no photo of camera 0: the placeholder, no image.
    chunk->setActiveFrame(1);
    QCoreApplication::processEvents();
    const QImage placeholder = window.grab().toImage();
    bool colourSeen = false;
    for (int y = 0; y < placeholder.height(); ++y)
        for (int x = 0; x < placeholder.width(); ++x)
            colourSeen = colourSeen || placeholder.pixel(x, y) == colourOf(0, 0);
    EXPECT_FALSE(colourSeen);
    EXPECT_NE(placeholder, shown);
}

}  // namespace preview_window_test
