#include "gui/views/photo/photo_view.h"
#include "foundation/startup/test_paths.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QObject>
#include <QPixmap>
#include <QSettings>
#include <QTemporaryDir>
#include <QWheelEvent>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/images/stored_images.h"
#include "document/photos/photo.h"
#include "document/records/camera.h"
#include "document/records/marker.h"
#include "document/records/sensor.h"
#include "document/tie_points/point_cloud.h"
#include "gui/shell/actions.h"
#include "gui/shell/dialog_test_hook.h"
#include "gui/shell/scene.h"
#include "gui/shell/shell_test_application.h"

#ifndef LUMAK_SCREENSHOT_DIR
#define LUMAK_SCREENSHOT_DIR "."
#endif

namespace photo_view_test {

// An RGB image whose pixel (x, y) is (x, y, 100), or one colour throughout.
std::unique_ptr<image<unsigned char>> rgbImage(int w, int h, const QColor* colour = nullptr) {
    auto img = std::make_unique<image<unsigned char>>(w, h, 3);
    img->setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::RGB));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            unsigned char* p = img->row(y) + 3 * x;
            p[0] = static_cast<unsigned char>(colour ? colour->red() : x);
            p[1] = static_cast<unsigned char>(colour ? colour->green() : y);
            p[2] = static_cast<unsigned char>(colour ? colour->blue() : 100);
        }
    return img;
}

// A chunk of one frame and one camera of the size and orientation, the view over it sized as
// given and shown on the offscreen platform, and a scripted answer to every message box.
class PhotoViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        shell_test::application();
        static QObject* actionParent = [] {
            auto* parent = new QObject;
            Actions::instance().setupActions(parent);
            Actions::instance().retranslateActions();
            return parent;
        }();
        (void)actionParent;
        Actions& a = Actions::instance();
        a.actPhotoToolMove->setChecked(true);
        a.actPhotoShowMask->setChecked(true);
        a.actPhotoShowPoints->setChecked(true);
        a.actPhotoShowMarkers->setChecked(false);
        photo_view::neighbours() = photo_view::Neighbours();
    }
    void TearDown() override {
        view.reset();
        photo_view::neighbours() = photo_view::Neighbours();
    }

    // The camera, with a photo of that size in memory when photoWidth > 0.
    void makeCamera(int w, int h, int orientation, int photoWidth = 0, int photoHeight = 0) {
        chunk = Chunk::create();
        frame = chunk->addFrame();
        const auto sensor = chunk->addSensor();
        sensor->setResolution(w, h);
        camera = frame->addCamera();
        camera->base()->setSensor(sensor);
        camera->base()->setOrientation(orientation);
        auto photo = std::make_shared<Photo>();
        photo->setPath("/nowhere/photo.png");
        if (photoWidth > 0) {
            const auto pixels = rgbImage(photoWidth, photoHeight);
            photo->setImageData(pixels.get());
        }
        camera->setPhoto(photo);
    }

    void openView(int w, int h) {
        view = std::make_unique<PhotoView>(scene);
        view->setAttribute(Qt::WA_DeleteOnClose, false);
        view->resize(w, h);
        view->show();
        QApplication::processEvents();
        view->setCamera(camera->base());
    }

    // The whole widget pixel an image point is drawn at.
    QPoint at(float ix, float iy) const {
        const QPointF w = view->imageToWidget(ix, iy);
        return QPoint(static_cast<int>(w.x()), static_cast<int>(w.y()));
    }

    QImage shot() { return view->grab().toImage().convertToFormat(QImage::Format_RGB32); }

    void wheel(QPointF at, int delta) {
        QWheelEvent event(at, view->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(view.get(), &event);
    }

    void mouse(QEvent::Type type, QPointF at, Qt::MouseButton button) {
        const Qt::MouseButtons held =
            type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
        QMouseEvent event(type, at, view->mapToGlobal(at), button, held, Qt::NoModifier);
        QApplication::sendEvent(view.get(), &event);
    }

    ScriptedDialogs dialogs;
    Scene scene;
    std::shared_ptr<Chunk> chunk;
    std::shared_ptr<Frame> frame;
    std::shared_ptr<Camera> camera;
    std::unique_ptr<PhotoView> view;
};

// At zoom 1 (the camera fitted exactly into the 801 x 600 widget) a step of 10 widget pixels right
// of the centre is the image step the orientation gives; every widget pixel comes back to itself
// through the image, at that zoom and after a wheel zoom.
TEST_F(PhotoViewTest, MapsWidgetAndImagePointsByOrientation) {
    const struct {
        int orientation;
        float dx, dy;
    } cases[] = {{1, 10, 0}, {2, 10, 0}, {3, -10, 0}, {6, 0, -10}, {8, 0, 10}, {7, 10, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.orientation);
        const bool turned = c.orientation == 6 || c.orientation == 8;
        makeCamera(turned ? 600 : 801, turned ? 801 : 600, c.orientation);
        openView(801, 600);
        ASSERT_EQ(view->centerX(), 400);
        ASSERT_EQ(view->centerY(), 300);
        ASSERT_FLOAT_EQ(view->zoom(), 1.0f);
        const float cx = view->imageWidth() * 0.5f, cy = view->imageHeight() * 0.5f;
        const QPointF centre = view->widgetToImage(400, 300);
        EXPECT_FLOAT_EQ(centre.x(), cx);
        EXPECT_FLOAT_EQ(centre.y(), cy);
        const QPointF step = view->widgetToImage(410, 300);
        EXPECT_FLOAT_EQ(step.x(), cx + c.dx);
        EXPECT_FLOAT_EQ(step.y(), cy + c.dy);
        for (int zoomed = 0; zoomed < 2; ++zoomed) {
            for (const QPointF w : {QPointF(0, 0), QPointF(17, 433), QPointF(800, 599), QPointF(401, 12)}) {
                const QPointF i = view->widgetToImage(w.x(), w.y());
                const QPointF back = view->imageToWidget(i.x(), i.y());
                EXPECT_NEAR(back.x(), w.x() + 0.5, 0.5) << w.x() << ", " << w.y() << " zoomed " << zoomed;
                EXPECT_NEAR(back.y(), w.y() + 0.5, 0.5) << w.x() << ", " << w.y() << " zoomed " << zoomed;
                EXPECT_EQ(static_cast<int>(back.x()), w.x());
                EXPECT_EQ(static_cast<int>(back.y()), w.y());
            }
            wheel(QPointF(250, 100), 360);
        }
    }
}

TEST_F(PhotoViewTest, MapsToOriginWithoutPhoto) {
    makeCamera(60, 40, 1);
    camera->clearPhoto();
    openView(100, 80);
    EXPECT_EQ(view->widgetToImage(10, 10), QPointF(0, 0));
    EXPECT_EQ(view->imageToWidget(10, 10), QPointF(0, 0));
}

// Only the first camera of the view is fitted; later ones keep zoom and pan.
TEST_F(PhotoViewTest, FitsTheFirstCameraIntoTheWidget) {
    const struct {
        int w, h, orientation;
        float zoom;
    } cases[] = {
        {6000, 4000, 6, 0.1f}, {6000, 4000, 1, 0.13333334f}, {1, 1, 1, 50.0f}, {400000, 100, 1, 0.01f}};
    for (const auto& c : cases) {
        makeCamera(c.w, c.h, c.orientation);
        openView(800, 600);
        EXPECT_FLOAT_EQ(view->zoom(), c.zoom) << c.w << " x " << c.h << " orientation " << c.orientation;
        EXPECT_EQ(view->offsetX(), 0.0f);
        EXPECT_EQ(view->offsetY(), 0.0f);
    }
    wheel(QPointF(10, 10), 120);
    const float zoomed = view->zoom();
    makeCamera(30, 20, 1);
    view->setCamera(camera->base());
    EXPECT_EQ(view->zoom(), zoomed);
}

// The wheel zooms about the image point under the cursor, by 1.002 per delta unit, within
// [0.01, 50]; at a limit the pan stays put. Panning keeps the offsets within [-1, 1]: offset 1
// brings the left (top) edge to the widget centre.
TEST_F(PhotoViewTest, ZoomsAboutTheCursorAndClampsZoomAndPan) {
    makeCamera(400, 300, 1, 400, 300);
    openView(400, 300);
    ASSERT_FLOAT_EQ(view->zoom(), 1.0f);
    const QPointF cursor(90, 210);
    const QPointF before = view->widgetToImage(90, 210);
    wheel(cursor, 120);
    EXPECT_NEAR(view->zoom(), std::pow(1.002, 120), 1e-5);
    const QPointF after = view->widgetToImage(90, 210);
    EXPECT_NEAR(after.x(), before.x(), 1.0 / view->zoom());
    EXPECT_NEAR(after.y(), before.y(), 1.0 / view->zoom());
    const float zoomIn = view->zoom();
    wheel(cursor, -240);
    EXPECT_NEAR(view->zoom(), zoomIn / std::pow(1.002, 240), 1e-5);

    for (int i = 0; i < 40; ++i)
        wheel(cursor, 1200);
    EXPECT_EQ(view->zoom(), 50.0f);
    const float x = view->offsetX(), y = view->offsetY();
    wheel(QPointF(5, 5), 1200);
    EXPECT_EQ(view->zoom(), 50.0f);
    EXPECT_EQ(view->offsetX(), x);
    EXPECT_EQ(view->offsetY(), y);
    for (int i = 0; i < 40; ++i)
        wheel(cursor, -1200);
    EXPECT_EQ(view->zoom(), 0.01f);

    // Back to zoom 1, then drag far right and down: the photo's top-left corner stops at the centre.
    wheel(QPointF(200, 150), static_cast<int>(std::lround(std::log(100.0) / std::log(1.002))));
    ASSERT_NEAR(view->zoom(), 1.0f, 1e-3);
    mouse(QEvent::MouseButtonPress, QPointF(200, 150), Qt::LeftButton);
    EXPECT_EQ(view->interaction(), PhotoView::Panning);
    mouse(QEvent::MouseMove, QPointF(1400, 1150), Qt::LeftButton);
    EXPECT_EQ(view->offsetX(), 1.0f);
    EXPECT_EQ(view->offsetY(), 1.0f);
    const QPointF corner = view->widgetToImage(view->centerX(), view->centerY());
    EXPECT_EQ(corner, QPointF(0, 0));
    mouse(QEvent::MouseMove, QPointF(-3000, -3000), Qt::LeftButton);
    EXPECT_EQ(view->offsetX(), -1.0f);
    EXPECT_EQ(view->offsetY(), -1.0f);
    mouse(QEvent::MouseButtonRelease, QPointF(-3000, -3000), Qt::LeftButton);
    EXPECT_EQ(view->interaction(), PhotoView::Idle);
}

// A photo of another size than the camera's is reported and replaced by the thumbnail enlarged;
// without a thumbnail the photo area is white. A photo of the right size loads silently.
TEST_F(PhotoViewTest, ReportsAPhotoOfTheWrongSizeAndShowsTheThumbnail) {
    makeCamera(40, 30, 1, 20, 10);
    const QColor teal(0, 128, 128);
    const auto thumbPixels = rgbImage(4, 3, &teal);
    auto thumb = std::make_shared<Thumbnail>();
    thumb->setImage(thumbPixels.get());
    camera->setThumbnail(thumb);
    openView(40, 30);
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text, QStringLiteral("Can't load image:\n/nowhere/photo.png"));
    EXPECT_EQ(dialogs.boxes[0].icon, QMessageBox::Warning);
    EXPECT_EQ(dialogs.boxes[0].buttons, QMessageBox::Ok);
    ASSERT_TRUE(view->photoImage());
    EXPECT_EQ(view->photoImage()->width, 40u);
    EXPECT_EQ(view->photoImage()->height, 30u);
    EXPECT_EQ(QColor(shot().pixel(at(20.5f, 15.5f))), teal);

    camera->clearThumbnail();
    view->setCamera(camera->base());
    EXPECT_EQ(dialogs.boxes.size(), 2u);
    EXPECT_FALSE(view->photoImage());
    EXPECT_EQ(QColor(shot().pixel(at(20.5f, 15.5f))), QColor(Qt::white));

    makeCamera(40, 30, 1, 40, 30);
    view->setCamera(camera->base());
    EXPECT_EQ(dialogs.boxes.size(), 2u);
    ASSERT_TRUE(view->photoImage());
    // The visible part is stretched to the inclusive target rectangle: within a pixel at zoom 1.
    const QColor shown(shot().pixel(at(20.5f, 15.5f)));
    EXPECT_NEAR(shown.red(), 20, 1);
    EXPECT_NEAR(shown.green(), 15, 1);
    EXPECT_EQ(shown.blue(), 100);
}

// The pixmap shows the photo turned upright, the masked pixels darkened at half opacity, and the
// background around the photo.
TEST_F(PhotoViewTest, RendersThePhotoUprightWithTheMaskShading) {
    makeCamera(40, 20, 6, 40, 20);
    image<unsigned char> maskPixels(40, 20, 1);
    maskPixels.setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::Intensity));
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 40; ++x)
            maskPixels.row(y)[x] = x < 20 ? 0 : 255;
    auto mask = std::make_shared<Mask>();
    mask->setImage(&maskPixels);
    camera->setMask(mask);
    openView(60, 60);
    ASSERT_TRUE(view->maskImage());
    ASSERT_FLOAT_EQ(view->zoom(), 1.5f);
    const QImage picture = shot();
    picture.save(QString(LUMAK_SCREENSHOT_DIR) + "/photo_view_mask.png");
    // Turned clockwise: image x runs down the widget, image y right to left.
    const QPointF keptAt = view->imageToWidget(30.5f, 10.5f);
    const QPointF maskedAt = view->imageToWidget(10.5f, 10.5f);
    EXPECT_GT(keptAt.y(), maskedAt.y());
    const QColor kept(picture.pixel(keptAt.toPoint()));
    const QColor masked(picture.pixel(maskedAt.toPoint()));
    EXPECT_NEAR(kept.red(), 30, 1);
    EXPECT_NEAR(kept.green(), 10, 1);
    EXPECT_NEAR(kept.blue(), 100, 1);
    EXPECT_NEAR(masked.blue(), 50, 2) << "half of 100 under the shading";
    EXPECT_EQ(QColor(picture.pixel(2, 30)), QApplication::palette().color(QPalette::Window));

    Actions::instance().actPhotoShowMask->trigger();  // shading off
    EXPECT_FALSE(view->showMask());
    EXPECT_NEAR(QColor(shot().pixel(maskedAt.toPoint())).blue(), 100, 1);
}

// Projections without a valid point are grey, with one blue, with a selected one pink; the group's
// points count only for a camera of that group.
TEST_F(PhotoViewTest, ColoursTieProjectionsByTheirPoints) {
    makeCamera(60, 40, 1, 60, 40);
    const auto group = chunk->addCameraGroup();
    camera->base()->setGroup(group);
    const auto cloud = std::make_shared<PointCloud>();
    frame->setPointCloud(cloud);
    auto points = std::make_shared<PointCloud::Points>();
    points->records() = {{0, 0, 0, PointCloud::Valid, 2},
                         {0, 0, 0, PointCloud::Valid | PointCloud::Selected, 4},
                         {0, 0, 0, 0, 5},
                         {0, 0, 0, PointCloud::Selected, 6}};
    cloud->setPoints(points);
    auto groupPoints = std::make_shared<PointCloud::Points>();
    groupPoints->records() = {{0, 0, 0, PointCloud::Valid, 7}};
    cloud->setGroupPoints(group->key(), groupPoints);
    auto projections = std::make_shared<PointCloud::Projections>();
    const std::vector<std::pair<uint32_t, QColor>> expected = {
        {1, QColor(192, 192, 192)}, {2, QColor(58, 110, 165)},  {4, QColor(255, 128, 128)},
        {5, QColor(192, 192, 192)}, {6, QColor(192, 192, 192)}, {7, QColor(58, 110, 165)}};
    for (size_t i = 0; i < expected.size(); ++i)
        projections->records().push_back({8.25f + 9.0f * i, 20.25f, expected[i].first});
    cloud->setProjections(camera, projections);
    openView(60, 40);
    ASSERT_FLOAT_EQ(view->zoom(), 1.0f);
    ASSERT_EQ(view->size(), QSize(60, 40));
    const QImage picture = shot();
    picture.save(QString(LUMAK_SCREENSHOT_DIR) + "/photo_view_points.png");
    const auto dot = [&](size_t i) { return at(projections->records()[i].x, projections->records()[i].y); };
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(QColor(picture.pixel(dot(i))), expected[i].second) << "track " << expected[i].first;
    // The selected dot is the larger one: its brush reaches 3 pixels from the centre.
    EXPECT_EQ(QColor(picture.pixel(dot(2) + QPoint(3, 0))), QColor(255, 128, 128));
    EXPECT_NE(QColor(picture.pixel(dot(1) + QPoint(3, 0))), QColor(58, 110, 165));

    camera->base()->setGroup(nullptr);
    EXPECT_EQ(QColor(shot().pixel(dot(5))), QColor(192, 192, 192));
    Actions::instance().actPhotoShowPoints->trigger();  // points off
    EXPECT_NE(QColor(shot().pixel(dot(1))), QColor(58, 110, 165));
}

// Orientation changes turn the view; a new photo, another camera's change and other flags do not
// reload or turn it. A change of the active frame shows the camera again.
TEST_F(PhotoViewTest, FollowsTheDocumentSignals) {
    makeCamera(40, 30, 1, 40, 30);
    openView(80, 60);
    camera->base()->rotateClockwise();
    EXPECT_EQ(view->orientation(), 1) << "the view waits for the scene's signal";
    Q_EMIT scene.cameraModified(camera->base().get(), CameraBase::PhotoChanged);
    EXPECT_EQ(view->orientation(), 1);
    const auto other = frame->addCamera();
    Q_EMIT scene.cameraModified(other->base().get(), CameraBase::OrientationChanged);
    EXPECT_EQ(view->orientation(), 1);
    Q_EMIT scene.cameraModified(camera->base().get(), CameraBase::OrientationChanged);
    EXPECT_EQ(view->orientation(), 6);
    EXPECT_TRUE(view->pixmapDirty());
    camera->base()->rotateClockwise();
    Q_EMIT scene.cameraModified(nullptr, CameraBase::OrientationChanged);
    EXPECT_EQ(view->orientation(), 3);

    // A new photo arrives but is not loaded until the camera is shown again.
    auto replaced = std::make_shared<Photo>();
    const auto pixels = rgbImage(10, 10);
    replaced->setImageData(pixels.get());
    camera->setPhoto(replaced);
    Q_EMIT scene.cameraModified(camera->base().get(), CameraBase::PhotoChanged);
    EXPECT_EQ(dialogs.boxes.size(), 0u);
    Q_EMIT scene.chunkModified(chunk.get(), Chunk::CamerasChanged | Chunk::LabelChanged);
    EXPECT_EQ(dialogs.boxes.size(), 0u);
    Q_EMIT scene.chunkModified(chunk.get(), Chunk::ActiveFrameChanged);
    EXPECT_EQ(dialogs.boxes.size(), 1u) << "shown again: the 10 x 10 photo does not fit the camera";
}

// The current view connects the shared actions and sets their states; any other view leaves them.
TEST_F(PhotoViewTest, DrivesTheSharedActionsAsCurrentView) {
    makeCamera(40, 30, 1, 40, 30);
    openView(80, 60);
    Actions& a = Actions::instance();
    a.detachViewActions();
    view->attachActions();
    EXPECT_FALSE(a.actPhotoZoomIn->isEnabled()) << "not the current view";
    photo_view::neighbours().currentView = [this] { return view.get(); };
    view->attachActions();  // again, without a detach between
    EXPECT_TRUE(a.actPhotoZoomIn->isEnabled());
    EXPECT_TRUE(a.actPhotoOpenNext->isEnabled());
    EXPECT_FALSE(a.actPhotoSelectionAdd->isEnabled());
    EXPECT_FALSE(a.actEditUndo->isEnabled());
    EXPECT_TRUE(a.actPhotoToolMove->isChecked());
    const float zoom = view->zoom();
    a.actPhotoZoomIn->trigger();
    EXPECT_FLOAT_EQ(view->zoom(), zoom * 1.2f);
    a.actPhotoToolWand->trigger();
    EXPECT_EQ(view->tool(), PhotoView::MagicWand);
    a.actPhotoRotateRight->trigger();
    EXPECT_EQ(camera->base()->orientation(), 6);

    std::vector<int32_t> stepped;
    photo_view::neighbours().openNext = [&](const std::shared_ptr<CameraBase>& c) {
        stepped.push_back(c->key());
    };
    photo_view::neighbours().openPrev = [&](const std::shared_ptr<CameraBase>& c) {
        stepped.push_back(-c->key() - 1);
    };
    a.actPhotoOpenNext->trigger();
    a.actPhotoOpenPrev->trigger();
    EXPECT_EQ(stepped, (std::vector<int32_t>{camera->key(), -camera->key() - 1}));
    a.detachViewActions();
    a.actPhotoToolMove->trigger();
}

TEST_F(PhotoViewTest, TakesToolAndSwitchesFromTheActions) {
    Actions& a = Actions::instance();
    a.actPhotoToolPaint->setChecked(true);
    a.actPhotoShowMask->setChecked(false);
    a.actPhotoShowMarkers->setChecked(true);
    PhotoView fresh(scene);
    EXPECT_EQ(fresh.tool(), PhotoView::IntelligentPaint);
    EXPECT_FALSE(fresh.showMask());
    EXPECT_TRUE(fresh.showMarkers());
    EXPECT_TRUE(fresh.showPoints());
    EXPECT_EQ(fresh.zoom(), 1.0f);
    const std::vector<QAction*> context = fresh.contextActions();
    ASSERT_EQ(context.size(), 7u);
    QStringList texts;
    for (QAction* action : context)
        texts << action->text();
    EXPECT_EQ(texts, (QStringList{"Remove marker", "Place marker", "Rename marker...", "Create marker",
                                  "Pin marker", "Unpin marker", "Clear markers"}));
    EXPECT_EQ(context[1]->data().toInt(), -1);
    a.actPhotoToolMove->setChecked(true);
}

// Mask editing over a 40 x 30 photo: the view is the current view with the shared actions connected,
// the rectangle tool chosen, and the scene's relay of the camera's mask change played by hand.
class PhotoViewMaskTest : public PhotoViewTest {
protected:
    void SetUp() override {
        PhotoViewTest::SetUp();
        photo_view::combineFunction() = nullptr;
        makeCamera(40, 30, 1, 40, 30);
        openView(80, 60);
        photo_view::neighbours().currentView = [this] { return view.get(); };
        view->attachActions();
        Actions::instance().actPhotoToolSelectRect->trigger();
    }
    void TearDown() override {
        Actions::instance().detachViewActions();
        Actions::instance().actPhotoToolMove->trigger();
        photo_view::combineFunction() = nullptr;
        PhotoViewTest::TearDown();
    }

    void drag(QPointF from, QPointF to, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        const auto send = [&](QEvent::Type type, QPointF imagePoint, Qt::MouseButtons held) {
            // Without the half pixel imageToWidget adds for truncation: whole widget steps map back
            // to the image point exactly.
            const QPointF w =
                view->imageToWidget(float(imagePoint.x()), float(imagePoint.y())) - QPointF(0.5, 0.5);
            QMouseEvent event(type, w, view->mapToGlobal(w), Qt::LeftButton, held, modifiers);
            QApplication::sendEvent(view.get(), &event);
        };
        send(QEvent::MouseButtonPress, from, Qt::LeftButton);
        send(QEvent::MouseMove, to, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, to, Qt::NoButton);
    }
    // What the scene does once a stored mask's change arrives.
    void relay() { Q_EMIT scene.cameraModified(camera->base().get(), CameraBase::MaskChanged); }
    void run(QAction* action) {
        ASSERT_TRUE(action->isEnabled()) << action->text().toStdString();
        action->trigger();
        relay();
    }
    // The stored mask as rows of '#' (0), '.' (255) and '?' (anything else); empty without a mask.
    std::vector<std::string> stored() const {
        const auto mask = camera->mask();
        if (!mask)
            return {};
        std::unique_ptr<image<unsigned char>> pixels(mask->decodeImage());
        EXPECT_TRUE(pixels);
        std::vector<std::string> rows;
        for (uint64_t y = 0; pixels && y < pixels->height; ++y) {
            std::string row;
            for (uint64_t x = 0; x < pixels->width; ++x)
                row += pixels->row(y)[x] == 0 ? '#' : pixels->row(y)[x] == 255 ? '.' : '?';
            rows.push_back(row);
        }
        return rows;
    }
    // The 40 x 30 picture with the rectangles [x0, x1) x [y0, y1) masked.
    static std::vector<std::string> picture(const std::vector<std::vector<int>>& rects) {
        std::vector<std::string> rows(30, std::string(40, '.'));
        for (const auto& r : rects)
            for (int y = r[1]; y < r[3]; ++y)
                for (int x = r[0]; x < r[2]; ++x)
                    rows[y][x] = '#';
        return rows;
    }
};

// Rectangles dragged over more than 4 pixels both ways select; Ctrl adds to the selection at pixel
// resolution; Add stores a 0/255 mask of the photo's size clipped to it; a subtraction that leaves
// nothing removes the mask.
TEST_F(PhotoViewMaskTest, AddsAndSubtractsRectangleSelections) {
    Actions& a = Actions::instance();
    EXPECT_FALSE(a.actPhotoSelectionAdd->isEnabled());
    drag({5, 5}, {9, 20});
    EXPECT_TRUE(view->selection().empty()) << "4 pixels wide";
    drag({5, 5}, {15, 12});
    ASSERT_EQ(view->selection().size(), 1u);
    EXPECT_EQ(view->interaction(), PhotoView::Idle);
    EXPECT_TRUE(a.actPhotoSelectionAdd->isEnabled());
    drag({30, 20}, {60, 60}, Qt::ControlModifier);  // runs past the photo: clamped
    EXPECT_EQ(view->selection().size(), 2u);
    for (const Polygon& p : view->selection())
        for (const auto& v : p)
            EXPECT_TRUE(v.x == std::floor(v.x) && v.y == std::floor(v.y)) << "traced at pixel resolution";

    // The selection is outlined in red dashes with handles at its corners; after Add the mask is
    // outlined in white instead.
    const auto count = [this](QColor colour) {
        const QImage picture = shot();
        int n = 0;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                n += QColor(picture.pixel(x, y)) == colour;
        return n;
    };
    EXPECT_GT(count(Qt::red), 20);
    const int whiteBefore = count(Qt::white);
    run(a.actPhotoSelectionAdd);
    EXPECT_EQ(count(Qt::red), 0);
    EXPECT_GT(count(Qt::white), whiteBefore);
    EXPECT_TRUE(view->selection().empty());
    EXPECT_EQ(stored(), picture({{5, 5, 15, 12}, {30, 20, 40, 30}}));
    EXPECT_EQ(view->maskPolygons().size(), 2u);
    EXPECT_EQ(view->undoDepth(), 1u);
    EXPECT_TRUE(a.actEditUndo->isEnabled());

    drag({0, 0}, {40, 30});
    run(a.actPhotoSelectionSubtract);
    EXPECT_FALSE(camera->mask()) << "nothing masked: removed, not stored all 255";
    EXPECT_TRUE(view->maskPolygons().empty());
    EXPECT_EQ(view->undoDepth(), 2u);

    // A click without a drag, and Escape, clear the selection.
    drag({2, 2}, {20, 20});
    drag({3, 3}, {3, 3});
    EXPECT_TRUE(view->selection().empty());
    drag({2, 2}, {20, 20});
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(view.get(), &escape);
    EXPECT_TRUE(view->selection().empty());
    EXPECT_FALSE(a.actPhotoSelectionAdd->isEnabled());

    // With the shading off no tool reacts and every press pans.
    a.actPhotoShowMask->trigger();
    drag({2, 2}, {20, 20});
    EXPECT_TRUE(view->selection().empty());
    a.actPhotoShowMask->trigger();
}

// Invert twice masks all and then removes the mask; Reset and Undo restore, Redo removes again; a
// new edit empties the redo history; showing a camera again empties both.
TEST_F(PhotoViewMaskTest, InvertsResetsUndoesAndRedoes) {
    Actions& a = Actions::instance();
    run(a.actPhotoInvertMask);
    EXPECT_EQ(stored(), picture({{0, 0, 40, 30}}));
    run(a.actPhotoInvertMask);
    EXPECT_FALSE(camera->mask());
    run(a.actEditUndo);
    EXPECT_EQ(stored(), picture({{0, 0, 40, 30}}));
    run(a.actEditUndo);
    EXPECT_FALSE(camera->mask());
    EXPECT_FALSE(a.actEditUndo->isEnabled());
    EXPECT_EQ(view->redoDepth(), 2u);

    drag({10, 10}, {20, 20});
    run(a.actPhotoSelectionAdd);
    EXPECT_EQ(view->redoDepth(), 0u) << "a new edit clears redo";
    const std::vector<std::string> square = picture({{10, 10, 20, 20}});
    EXPECT_EQ(stored(), square);
    run(a.actPhotoResetMask);
    EXPECT_FALSE(camera->mask());
    run(a.actEditUndo);
    EXPECT_EQ(stored(), square);
    run(a.actEditRedo);
    EXPECT_FALSE(camera->mask());
    run(a.actEditUndo);

    // Invert Selection: the photo minus the selection; the mask and history stay.
    drag({0, 0}, {20, 30});
    a.actPhotoSelectionInvert->trigger();
    ASSERT_FALSE(view->selection().empty());
    run(a.actPhotoSelectionAdd);
    EXPECT_EQ(stored(), picture({{10, 10, 20, 20}, {20, 0, 40, 30}}));

    view->setCamera(camera->base());
    EXPECT_EQ(view->undoDepth(), 0u);
    EXPECT_EQ(view->redoDepth(), 0u);
    EXPECT_FALSE(a.actEditUndo->isEnabled());
    EXPECT_FALSE(view->maskPolygons().empty()) << "reloaded from the stored mask";
}

// A stored mask with grey values: every value but 255 is outlined as masked, and the next edit stores
// only 0 and 255. When the combination cannot allocate its rasters, the mask stays and the user is
// told.
TEST_F(PhotoViewMaskTest, GreyMasksAndFailedCombinations) {
    image<unsigned char> pixels(40, 30, 1);
    pixels.setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::Intensity));
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x)
            pixels.row(y)[x] = x < 10 ? 0 : x < 20 ? 128 : 255;
    auto mask = std::make_shared<Mask>();
    mask->setImage(&pixels);
    camera->setMask(mask);
    relay();
    ASSERT_EQ(view->maskPolygons().size(), 1u);
    const PolygonBounds b = polygonBounds(view->maskPolygons());
    EXPECT_EQ(b.maxX, 20);

    Actions& a = Actions::instance();
    drag({30, 0}, {40, 10});
    photo_view::combineFunction() = [](const PolygonSet&, const PolygonSet&, PolygonSet&, int, PolygonFrame) {
        return false;
    };
    for (QAction* edit : {a.actPhotoSelectionAdd, a.actPhotoSelectionSubtract}) {
        const size_t boxes = dialogs.boxes.size();
        run(edit);
        ASSERT_EQ(dialogs.boxes.size(), boxes + 1);
        EXPECT_EQ(dialogs.boxes.back().text, QStringLiteral("Not enough memory"));
        EXPECT_TRUE(camera->mask()) << "kept";
        EXPECT_EQ(view->undoDepth(), 0u);
        EXPECT_EQ(view->selection().size(), 1u);
    }
    photo_view::combineFunction() = nullptr;
    run(a.actPhotoSelectionAdd);
    EXPECT_EQ(stored(), picture({{0, 0, 20, 30}, {30, 0, 40, 10}}));
}

// The wand tolerance starts at 16, is read from the settings, and changes only when the options
// dialog is accepted.
TEST(PhotoViewWandTolerance, ReadsAndStoresTheSetting) {
    // A folder of its own, removed after the settings are written back on destruction: a file
    // left behind under the process id was read by a later run that got the same id.
    const QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QSettings settings(folder.filePath(QStringLiteral("wand.ini")), QSettings::IniFormat);
    EXPECT_EQ(photo_view::wandTolerance(), 16);
    photo_view::loadWandTolerance(settings);
    EXPECT_EQ(photo_view::wandTolerance(), 16) << "no setting: the current value";
    photo_view::editWandTolerance(settings);  // no dialog: cancelled
    EXPECT_FALSE(settings.contains(QStringLiteral("main/wand_tolerance")));
    std::vector<int> shown;
    bool accept = false;
    photo_view::neighbours().askWandTolerance = [&](int& tolerance) {
        shown.push_back(tolerance);
        tolerance = 40;
        return accept;
    };
    photo_view::editWandTolerance(settings);
    EXPECT_EQ(photo_view::wandTolerance(), 16);
    accept = true;
    photo_view::editWandTolerance(settings);
    EXPECT_EQ(photo_view::wandTolerance(), 40);
    EXPECT_EQ(settings.value(QStringLiteral("main/wand_tolerance")).toInt(), 40);
    EXPECT_EQ(shown, (std::vector<int>{16, 16}));
    settings.setValue(QStringLiteral("main/wand_tolerance"), 25);
    photo_view::loadWandTolerance(settings);
    EXPECT_EQ(photo_view::wandTolerance(), 25);
    photo_view::neighbours() = photo_view::Neighbours();
    photo_view::wandTolerance() = 16;
}

TEST(PhotoViewClip, ClipsSegmentsAtTheRectangleEdges) {
    const QRectF r(QPointF(0, 0), QPointF(10, 10));
    const struct {
        QPointF a, b, clippedA, clippedB;
    } cases[] = {
        {{2, 3}, {8, 7}, {2, 3}, {8, 7}},      // inside
        {{0, 0}, {10, 10}, {0, 0}, {10, 10}},  // on the corners
        {{-5, 5}, {15, 5}, {0, 5}, {10, 5}},   // through left and right
        {{5, -5}, {5, 15}, {5, 0}, {5, 10}},   // through top and bottom
        {{5, 5}, {20, 5}, {5, 5}, {10, 5}},    // out on the right
        {{5, 5}, {5, -10}, {5, 5}, {5, 0}},    // out at the top
        {{-10, -10}, {5, 5}, {0, 0}, {5, 5}},  // through the corner
        {{11, 0}, {20, 5}, {0, 0}, {0, 0}},    // box right of r
        {{-3, 12}, {-1, 20}, {0, 0}, {0, 0}},  // box below and left
        {{-5, 4}, {4, -5}, {0, 0}, {0, 0}},    // box overlaps, segment misses the corner
        {{10, 5}, {12, 5}, {10, 5}, {10, 5}},  // touches the right edge
    };
    for (const auto& c : cases) {
        QPointF a = c.a, b = c.b;
        photo_view::clipSegmentToRect(a, b, r);
        EXPECT_NEAR(a.x(), c.clippedA.x(), 1e-12)
            << c.a.x() << "," << c.a.y() << " " << c.b.x() << "," << c.b.y();
        EXPECT_NEAR(a.y(), c.clippedA.y(), 1e-12)
            << c.a.x() << "," << c.a.y() << " " << c.b.x() << "," << c.b.y();
        EXPECT_NEAR(b.x(), c.clippedB.x(), 1e-12)
            << c.a.x() << "," << c.a.y() << " " << c.b.x() << "," << c.b.y();
        EXPECT_NEAR(b.y(), c.clippedB.y(), 1e-12)
            << c.a.x() << "," << c.a.y() << " " << c.b.x() << "," << c.b.y();
    }
}

// A grey photo, dark left of column edge and bright from it on, shown at zoom 1 in a widget of its
// size with the mask display on and the tool chosen.
class PhotoViewSegmentToolTest : public PhotoViewTest {
protected:
    void SetUp() override {
        PhotoViewTest::SetUp();
        photo_view::combineFunction() = nullptr;
        photo_view::wandTolerance() = 16;
    }
    void TearDown() override {
        Actions::instance().detachViewActions();
        Actions::instance().actPhotoToolMove->trigger();
        PhotoViewTest::TearDown();
    }
    void openStep(int w, int h, int edge, QAction* tool) {
        makeCamera(w, h, 1);
        image<unsigned char> pixels(w, h, 1);
        pixels.setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::Intensity));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                pixels.row(y)[x] = x < edge ? 40 : 200;
        camera->photo()->setImageData(&pixels);
        openView(w, h);
        ASSERT_FLOAT_EQ(view->zoom(), 1.0f);
        photo_view::neighbours().currentView = [this] { return view.get(); };
        view->attachActions();
        tool->trigger();
    }
    void send(QEvent::Type type, QPointF imagePoint, Qt::KeyboardModifiers modifiers) {
        const QPointF w =
            view->imageToWidget(float(imagePoint.x()), float(imagePoint.y())) - QPointF(0.5, 0.5);
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease || type == QEvent::MouseMove
                                          ? Qt::NoButton
                                          : Qt::MouseButtons(Qt::LeftButton);
        QMouseEvent event(type, w, view->mapToGlobal(w),
                          type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, held, modifiers);
        QApplication::sendEvent(view.get(), &event);
    }
    void click(QPointF p, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        send(QEvent::MouseButtonPress, p, modifiers);
        send(QEvent::MouseButtonRelease, p, modifiers);
    }
    // Rasterised selection: true per pixel inside.
    std::vector<bool> selected(int w, int h) const {
        std::vector<unsigned char> r(static_cast<size_t>(w * h));
        rasterizePolygons(view->selection(), r.data(), w, w, h, 0);
        return std::vector<bool>(r.begin(), r.end());
    }
};

// Straight segments without Ctrl; with Ctrl the live wire runs down the edge columns to the snapped
// edge pixel, and beyond the 500-pixel window it is the straight line to that pixel. The outline
// closes only from 3 points on, within 4 screen pixels of its first point.
TEST_F(PhotoViewSegmentToolTest, ScissorsFollowEdgesAndCloseTheOutline) {
    openStep(700, 60, 100, Actions::instance().actPhotoToolScissors);
    click({97, 5});
    ASSERT_EQ(view->scissorsPath().size(), 1u);
    send(QEvent::MouseMove, {97, 50}, Qt::NoModifier);
    ASSERT_EQ(view->liveSegment().size(), 1u);
    EXPECT_EQ(view->liveSegment()[0], (vector2<float>{97, 50}));

    send(QEvent::MouseMove, {97, 50}, Qt::ControlModifier);
    const auto& live = view->liveSegment();
    ASSERT_FALSE(live.empty());
    EXPECT_EQ(live.back(), (vector2<float>{99, 50}));  // snapped onto the edge column
    for (const auto& v : live)
        EXPECT_TRUE(v.x == 99 || v.x == 100) << v.x << "," << v.y;

    // A click within 4 screen pixels of the first point with fewer than 3 points adds a point.
    click({98, 7});
    EXPECT_EQ(view->scissorsPath().size(), 2u);
    EXPECT_EQ(view->interaction(), PhotoView::DrawingScissors);
    click({99, 50}, Qt::ControlModifier);
    const size_t fixed = view->scissorsPath().size();
    EXPECT_GT(fixed, 2u);
    EXPECT_EQ(view->scissorsPath().back(), (vector2<float>{99, 50}));

    // 520 pixels away: outside the search window, so a straight segment to the (unsnapped) point.
    send(QEvent::MouseMove, {619, 50}, Qt::ControlModifier);
    ASSERT_EQ(view->liveSegment().size(), 1u);
    EXPECT_EQ(view->liveSegment()[0], (vector2<float>{619, 50}));

    click({60, 50});
    click({101, 9});  // 4 pixels from the first point: not yet
    EXPECT_EQ(view->scissorsPath().size(), fixed + 2);
    click({100, 8});  // 3 pixels: closes
    EXPECT_TRUE(view->scissorsPath().empty());
    EXPECT_EQ(view->interaction(), PhotoView::Idle);
    ASSERT_EQ(view->selection().size(), 1u);
    EXPECT_EQ(view->selection()[0].front(), (vector2<float>{97, 5}));
    EXPECT_EQ(view->selection()[0].size(), fixed + 2);
}

// The wand selects the segments of the clicked half (tolerance 0 nothing); a paint stroke selects
// the segment under the cursor and a Ctrl stroke removes it; a paint press alone selects nothing.
TEST_F(PhotoViewSegmentToolTest, WandAndPaintSelectWholeSegments) {
    const int w = 64, h = 32;
    openStep(w, h, 32, Actions::instance().actPhotoToolWand);
    click({5, 5});
    auto inside = selected(w, h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < 24; ++x)
            EXPECT_TRUE(inside[static_cast<size_t>(y * w + x)]) << x << "," << y;
        for (int x = 40; x < w; ++x)
            EXPECT_FALSE(inside[static_cast<size_t>(y * w + x)]) << x << "," << y;
    }
    click({60, 5}, Qt::ControlModifier);  // adds the other half
    inside = selected(w, h);
    EXPECT_TRUE(inside[5 * w + 5]);
    EXPECT_TRUE(inside[5 * w + 60]);

    photo_view::wandTolerance() = 0;
    click({5, 5});
    EXPECT_TRUE(view->selection().empty());

    Actions::instance().actPhotoToolPaint->trigger();
    send(QEvent::MouseButtonPress, {60, 5}, Qt::NoModifier);
    EXPECT_TRUE(view->selection().empty());
    {
        const QPointF at = view->imageToWidget(60, 6) - QPointF(0.5, 0.5);
        QMouseEvent move(QEvent::MouseMove, at, view->mapToGlobal(at), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(view.get(), &move);
    }
    inside = selected(w, h);
    EXPECT_TRUE(inside[6 * w + 60]);
    EXPECT_FALSE(inside[6 * w + 5]);
    {
        const QPointF at = view->imageToWidget(61, 6) - QPointF(0.5, 0.5);
        QMouseEvent move(QEvent::MouseMove, at, view->mapToGlobal(at), Qt::NoButton, Qt::LeftButton,
                         Qt::ControlModifier);
        QApplication::sendEvent(view.get(), &move);
    }
    EXPECT_TRUE(view->selection().empty());
    send(QEvent::MouseButtonRelease, {61, 6}, Qt::NoModifier);
    EXPECT_EQ(view->interaction(), PhotoView::Idle);
}

struct MarkerSignalCount : sigslot::has_slots {
    MarkerSignalCount() { MarkerBase::modified.connect(this, &MarkerSignalCount::on); }
    void on(MarkerBase*) { ++count; }
    int count = 0;
};

// Markers on a 40 x 30 photo shown at zoom 2, with the marker display on.
class PhotoViewMarkerTest : public PhotoViewTest {
protected:
    void SetUp() override {
        PhotoViewTest::SetUp();
        Actions::instance().actPhotoShowMarkers->setChecked(true);
        makeCamera(40, 30, 1, 40, 30);
        other = frame->addCamera();
        other->base()->setSensor(camera->base()->sensor());
        openView(80, 60);
        ASSERT_FLOAT_EQ(view->zoom(), 2.0f);
    }
    void TearDown() override {
        Actions::instance().actPhotoShowMarkers->setChecked(false);
        PhotoViewTest::TearDown();
    }
    std::shared_ptr<Marker> markerOn(float x, float y, bool pinned = false) {
        auto m = frame->addMarker();
        m->setProjection(*camera, MarkerProjection{x, y, pinned});
        m->setProjection(*other, MarkerProjection{x + 1, y + 1, true});
        return m;
    }
    QPointF widgetOf(float x, float y) const { return view->imageToWidget(x, y) - QPointF(0.5, 0.5); }
    void send(QEvent::Type type, QPointF w, Qt::MouseButtons held) {
        QMouseEvent event(type, w, view->mapToGlobal(w),
                          type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, held, Qt::NoModifier);
        QApplication::sendEvent(view.get(), &event);
    }
    // Clears the saved state, runs the edit, and tells whether it marked and signalled.
    bool marksAndSignals(const std::function<void()>& edit) {
        frame->setModified(false, 0);
        chunk->setModified(false);
        QApplication::processEvents();
        signals.count = 0;
        edit();
        QApplication::processEvents();
        EXPECT_TRUE(frame->isModified());
        EXPECT_TRUE(chunk->isModified());
        EXPECT_GT(signals.count, 0);
        return frame->isModified() && chunk->isModified() && signals.count > 0;
    }
    std::shared_ptr<Camera> other;
    MarkerSignalCount signals;
};

// The hit square is 7 x 7 widget pixels around the shown position; a hover makes the marker the
// hovered one, and a press and release without movement pins it at the press point, marking the
// frame and chunk modified and signalling the marker's change.
TEST_F(PhotoViewMarkerTest, HoversHitsAndDropsMarkers) {
    auto m = markerOn(10, 10);
    const QPoint c = at(10, 10);
    struct Case {
        int dx, dy;
        bool hit;
    };
    for (const Case& k :
         {Case{0, 0, true}, Case{3, 3, true}, Case{-3, 3, true}, Case{4, 0, false}, Case{0, -4, false}})
        EXPECT_EQ(view->markerAt(c.x() + k.dx, c.y() + k.dy) == m, k.hit) << k.dx << "," << k.dy;

    const QPointF press = widgetOf(11, 10.5f);
    send(QEvent::MouseMove, press, Qt::NoButton);
    ASSERT_EQ(view->hoveredMarker(), m);
    EXPECT_TRUE(marksAndSignals([&] {
        send(QEvent::MouseButtonPress, press, Qt::LeftButton);
        EXPECT_EQ(view->interaction(), PhotoView::DraggingMarker);
        send(QEvent::MouseButtonRelease, press, Qt::NoButton);
    }));
    const MarkerProjection dropped = m->projection(*camera);
    EXPECT_FLOAT_EQ(dropped.x, 11);
    EXPECT_FLOAT_EQ(dropped.y, 10.5f);
    EXPECT_TRUE(dropped.pinned);
    EXPECT_FLOAT_EQ(m->projection(*other).x, 11);  // the other photo keeps its own

    // Removed from the document mid-drag: the drop writes nothing and nothing dangles.
    send(QEvent::MouseMove, widgetOf(11, 10.5f), Qt::NoButton);
    ASSERT_EQ(view->hoveredMarker(), m);
    send(QEvent::MouseButtonPress, widgetOf(11, 10.5f), Qt::LeftButton);
    send(QEvent::MouseMove, widgetOf(20, 20), Qt::LeftButton);
    std::weak_ptr<Marker> gone = m;
    frame->removeMarkers({m->key()});
    m.reset();
    EXPECT_TRUE(gone.expired());
    send(QEvent::MouseButtonRelease, widgetOf(20, 20), Qt::NoButton);
    EXPECT_EQ(view->interaction(), PhotoView::Idle);
    EXPECT_TRUE(frame->markers().empty());
    view->grab();  // paints without the marker
}

// The menu offers creation and placing only on the photo, its right border included; pinning,
// unpinning, removing, creating and clearing each mark the document modified and signal; clearing
// leaves the other photo's projections.
TEST_F(PhotoViewMarkerTest, ContextMenuEditsThisPhotosProjections) {
    const auto texts = [](QMenu& menu) {
        std::vector<std::string> out;
        for (QAction* a : menu.actions())
            if (!a->isSeparator())
                out.push_back(a->text().toStdString() + (a->isEnabled() ? "" : " (off)"));
        return out;
    };
    const QPointF edge = view->imageToWidget(40, 15) - QPointF(0.5, 0.5);
    const QPoint border(static_cast<int>(edge.x()), static_cast<int>(edge.y()));
    ASSERT_FLOAT_EQ(view->widgetToImage(border.x(), border.y()).x(), 40.0f);
    // No marker is placed on the photo yet: nothing to clear.
    auto menu = view->buildContextMenu(border);
    EXPECT_EQ(texts(*menu),
              (std::vector<std::string>{"Create marker", "Place marker (off)", "Clear markers (off)"}));
    menu = view->buildContextMenu(border + QPoint(1, 0));  // x = W + 0.5
    EXPECT_EQ(texts(*menu),
              (std::vector<std::string>{"Create marker (off)", "Place marker (off)", "Clear markers (off)"}));

    menu = view->buildContextMenu(at(5, 5));
    EXPECT_TRUE(marksAndSignals([&] { view->contextActions()[3]->trigger(); }));
    ASSERT_EQ(frame->markers().size(), 1u);
    const auto created = frame->markers().front();
    const MarkerProjection p = created->projection(*camera);
    EXPECT_TRUE(p.pinned);
    EXPECT_FLOAT_EQ(p.x, static_cast<float>(view->contextPoint().x()));
    EXPECT_FALSE(created->hasProjection(*other));  // an unaligned camera carries nothing over

    const auto m = markerOn(20, 20, true);
    menu = view->buildContextMenu(at(20, 20));
    EXPECT_EQ(texts(*menu), (std::vector<std::string>{"Remove marker", "Unpin marker", "Rename marker...",
                                                      "Clear markers"}));
    EXPECT_TRUE(marksAndSignals([&] { view->contextActions()[5]->trigger(); }));
    EXPECT_FALSE(m->projection(*camera).pinned);
    EXPECT_TRUE(marksAndSignals([&] { view->contextActions()[4]->trigger(); }));
    EXPECT_TRUE(m->projection(*camera).pinned);

    photo_view::neighbours().askMarkerLabel = [](QWidget*, QString& label) {
        label = QString();
        return true;
    };
    view->contextActions()[2]->trigger();
    EXPECT_EQ(m->label(), "");

    EXPECT_TRUE(marksAndSignals([&] { view->contextActions()[6]->trigger(); }));
    EXPECT_FALSE(m->hasProjection(*camera));
    EXPECT_FALSE(created->hasProjection(*camera));
    EXPECT_TRUE(m->hasProjection(*other));
    EXPECT_EQ(frame->markers().size(), 2u);

    // The marker no longer on this photo is listed for placing; placing pins it at the click.
    menu = view->buildContextMenu(at(30, 12));
    QMenu* place = menu->actions()[1]->menu();
    ASSERT_TRUE(place);
    ASSERT_EQ(place->actions().size(), 2u);
    EXPECT_TRUE(marksAndSignals([&] { place->actions()[1]->trigger(); }));
    EXPECT_TRUE(m->hasProjection(*camera));
    EXPECT_TRUE(m->projection(*camera).pinned);
    EXPECT_FALSE(created->hasProjection(*camera));
}

// Three aligned cameras side by side looking down +z: where a marker shows on the first photo.
// Measured: its projection; measured on the two others: the estimate projected, when inside the
// photo; measured on one other only: the estimate in the same camera group, the ray otherwise.
TEST_F(PhotoViewMarkerTest, ShowsMeasuredEstimatedAndSingleViewpointMarkers) {
    const auto third = frame->addCamera();
    third->base()->setSensor(camera->base()->sensor());
    const auto place = [](const std::shared_ptr<Camera>& c, double x) {
        matrix4d m;
        for (int i = 0; i < 4; ++i)
            m(i, i) = 1;
        m(0, 3) = x;
        c->base()->setTransform(m);
    };
    place(camera, 0);
    place(other, 1);
    place(third, -1);
    const auto projectOn = [](const std::shared_ptr<Camera>& c, const vector4d& p, QPointF& at) {
        ImagePoint pixel;
        if (!c->base()->project(p, pixel))
            return false;
        at = QPointF(pixel.u, pixel.v);
        return true;
    };
    const auto measure = [&](const vector4d& p, const std::vector<std::shared_ptr<Camera>>& on) {
        auto m = frame->addMarker();
        for (const auto& c : on) {
            QPointF at;
            EXPECT_TRUE(projectOn(c, p, at));
            m->setProjection(*c, MarkerProjection{float(at.x()), float(at.y()), true});
        }
        return m;
    };
    const vector4d inside{0.05, 0.02, 10, 1}, outside{40, 0, 10, 1};
    QPointF expected, beyond;
    ASSERT_TRUE(projectOn(camera, inside, expected));
    ASSERT_TRUE(expected.x() > 0 && expected.x() < 40 && expected.y() > 0 && expected.y() < 30);
    ASSERT_TRUE(!projectOn(camera, outside, beyond) || beyond.x() > 40);

    const auto measured = measure(inside, {camera});
    const auto estimated = measure(inside, {other, third});
    const auto hidden = measure(outside, {other, third});
    const auto single = measure(inside, {other});
    const auto hitAt = [&](const QPointF& p) {
        const QPointF w = view->imageToWidget(float(p.x()), float(p.y()));
        std::set<std::shared_ptr<Marker>> found;
        for (const auto& m : frame->markers())
            for (int dy = -3; dy <= 3; ++dy)
                for (int dx = -3; dx <= 3; ++dx)
                    if (view->markerAt(int(w.x()) + dx, int(w.y()) + dy) == m)
                        found.insert(m);
        return found;
    };
    auto found = hitAt(expected);
    EXPECT_TRUE(found.count(measured));
    EXPECT_FALSE(found.count(hidden));
    frame->removeMarkers({measured->key()});  // it would cover the estimates below
    found = hitAt(expected);
    EXPECT_TRUE(found.count(estimated));
    EXPECT_FALSE(found.count(hidden));
    // One viewpoint: the estimate is the direction from that camera through its measurement.
    QPointF alongRay;
    ASSERT_TRUE(projectOn(camera, vector4d{inside[0] - 1, inside[1], inside[2], 0}, alongRay));
    EXPECT_TRUE(hitAt(alongRay).count(single));

    // Drawn as a ray from another group (no dot there), as a dot from the same group.
    frame->removeMarkers({estimated->key(), hidden->key()});
    const QPointF dot = view->imageToWidget(float(alongRay.x()), float(alongRay.y()));
    const auto dotShown = [&] {
        const QColor c(shot().pixel(int(dot.x()), int(dot.y())));
        return c.red() > 200 && c.green() > 200 && c.blue() > 200;
    };
    EXPECT_FALSE(dotShown());
    const auto group = chunk->addCameraGroup();
    camera->base()->setGroup(group);
    other->base()->setGroup(group);
    EXPECT_TRUE(dotShown());
    EXPECT_TRUE(hitAt(alongRay).count(single));
}

// Rounding can push the dot product of two equal unit vectors past 1; the angle is then 0.
TEST(PhotoViewRay, AngleOfNearlyEqualUnitVectorsIsFinite) {
    const double a[3] = {0.6, 0.8, 0.0};
    const double b[3] = {0.6 * (1 + 1e-15), 0.8 * (1 + 1e-15), 0.0};
    EXPECT_GT(a[0] * b[0] + a[1] * b[1], 1.0);
    EXPECT_EQ(photo_view::unitVectorAngle(a, b), 0.0);
    const double c[3] = {-0.6 * (1 + 1e-15), -0.8 * (1 + 1e-15), 0.0};
    EXPECT_DOUBLE_EQ(photo_view::unitVectorAngle(a, c), M_PI);
}

}  // namespace photo_view_test
