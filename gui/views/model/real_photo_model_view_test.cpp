// The monstree photos taken through the chain to a dense cloud and a textured model, shown in
// the model view on a real OpenGL context: the sparse cloud, the dense cloud and the model each in
// turn, each saved as a screenshot under the build folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QSettings>

#include "crs/coordinate_system.h"
#include "document/chunk.h"
#include "document/document_store.h"
#include "document/frame.h"
#include "document/records/camera.h"
#include "document/temp_folder_test_util.h"
#include "document/workspace.h"
#include "exports/real_photo_chain_test_util.h"
#include "foundation/startup/test_paths.h"
#include "gui/shell/scene.h"
#include "gui/views/model/model_view.h"
#include "gui/views/model/testing/display_test_application.h"
#include "project/archive_store.h"
#include "project/unpacked_project.h"
#include "tasks/photo_matcher/monstree_test_chunk.h"
#include "tasks/task_project.h"

#ifndef LUMAK_SCREENSHOT_DIR
// Without a folder from the build, the screenshots go to the directory the test runs in.
#define LUMAK_SCREENSHOT_DIR "."
#endif

namespace {

// Both tests run with project stores registered for the whole process, so the fixture remembers
// the store that was set before and puts it back afterwards.
class RealPhotoModelView : public TempFolderTest {
protected:
    // The stores the program opens and saves projects through.
    void SetUp() override {
        TempFolderTest::SetUp();
        // The returned store has to be kept here, as TearDown hands it to setDocumentStore;
        // otherwise this registration would stay in force for later tests in the same process.
        previous_ = registerUnpackedProjectStore();
        registerProjectArchiveStore();
    }
    void TearDown() override {
        setDocumentStore(previous_);
        TempFolderTest::TearDown();
    }
    std::shared_ptr<DocumentStore> previous_;
};

// Pixels that differ from the background by more than a rounding step in some channel.
double shareUnlike(const QImage& image, QColor background) {
    uint64_t unlike = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // One channel is enough, and the limit is exclusive: against a grey of 128, values
            // from 120 to 136 still count as background, while 119 or 137 count as unlike.
            if (std::abs(c.red() - background.red()) > 8 || std::abs(c.green() - background.green()) > 8 ||
                std::abs(c.blue() - background.blue()) > 8)
                ++unlike;
        }
    // The product is formed in double, not int. An image without pixels gives 0/0, a NaN, which
    // fails each EXPECT_GT it is put into.
    return double(unlike) / (double(image.width()) * image.height());
}

// The box of the pixels unlike the background, in widget pixels (left, top, right, bottom).
QRect unlikeBox(const QImage& image, QColor background) {
    // The edges start inside out, so the first unlike pixel sets all four. right stays at -1 only
    // if no such pixel was found, which the return line uses as its test for empty.
    int left = image.width(), top = image.height(), right = -1, bottom = -1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - background.red()) > 8 || std::abs(c.green() - background.green()) > 8 ||
                std::abs(c.blue() - background.blue()) > 8) {
                left = std::min(left, x), right = std::max(right, x);
                top = std::min(top, y), bottom = std::max(bottom, y);
            }
        }
    // This QRect constructor takes both corners as inclusive: left 10 and right 19 give a width of
    // 10. A single pixel thus gives a 1 x 1 box, which is not null, while no pixel gives a null
    // one.
    return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

// The GPS-referenced photos after alignment and in the project opened again: the fitted view
// shows the tie points whole, large, and upright in the local frame.
TEST_F(RealPhotoModelView, GeoreferencedMonstreeIsFramedUprightAfterAlignmentAndOnReopening) {
    const std::vector<std::string> files = monstreePhotoPaths();
    if (files.empty())
        GTEST_SKIP() << "the 12 monstree photos were not found";
    model_view_testing::displayApplication();
    // The path must be set before any QSettings object is created, as it affects only later ones.
    // It points into the test's temporary folder, so that clear() starts from empty settings
    // without wiping the user's own.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(dir_.string()));
    QSettings().clear();

    std::shared_ptr<Chunk> chunk;
    // A fatal assertion inside the helper only returns from the helper. The macro stops the test
    // as well, so chunk is not used half built.
    ASSERT_NO_FATAL_FAILURE(
        export_real_photo::buildMonstreeChunk(files, export_real_photo::MonstreeStage::Aligned, chunk));
    ASSERT_FALSE(chunk->crs().isLocal()) << "the photos' GPS positions place the chunk";
    const std::shared_ptr<Workspace> aligned = Workspace::create();
    ASSERT_TRUE(aligned->addChunk(chunk));
    aligned->setActiveChunk(chunk);
    const std::string project = (dir_ / "monstree.lkx").string();
    {
        TaskSaveProject save;
        save.path = project;
        // The task's output is held back while it runs. On failure it becomes the assertion's
        // message; on success the call after the assertion ends the capture and drops the text.
        // Each capture must end before the next one starts.
        testing::internal::CaptureStdout();
        ASSERT_TRUE(save.applyToDocument(aligned, nullptr)) << testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStdout();
    }
    // A second, empty workspace, filled only by loading the project, so the reopened case shows
    // what was saved and not what is still in memory.
    const std::shared_ptr<Workspace> reopened = Workspace::create();
    {
        TaskLoadProject open;
        open.path = project;
        testing::internal::CaptureStdout();
        ASSERT_TRUE(open.applyToDocument(reopened, nullptr)) << testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStdout();
    }

    // Declared outside the view's block because the view is built on it: the view is destroyed
    // first.
    Scene scene;
    {
        ModelView view(scene, nullptr, 0);
        // The view lives on the stack, so closing it must not make Qt delete it.
        view.setAttribute(Qt::WA_DeleteOnClose, false);
        view.resize(640, 480);
        view.show();
        // Lets the show and resize events reach the widget before a workspace is fitted to its
        // size.
        for (int i = 0; i < 20; ++i)
            QApplication::processEvents();
        // The points alone against the background.
        view.onShowCameras();
        view.onShowRegion();
        view.onShowTrackball();
        view.onShowInfo();
        view.onViewPoints();
        // This has to equal the colour the view clears to. With another one every empty pixel
        // would count as unlike, and the box would reach the edges of the shot.
        const QColor background(0x80, 0x80, 0x80);
        const struct {
            const char* name;
            std::shared_ptr<Workspace> workspace;
        } cases[] = {{"aligned", aligned}, {"reopened", reopened}};
        // One view serves both cases, so the reopened project is fitted starting from the
        // viewpoint the aligned one left behind.
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            scene.setWorkspace(c.workspace);  // fits the view
            for (int i = 0; i < 5; ++i)
                QApplication::processEvents();
            const QImage shot = view.grabFramebuffer();
            EXPECT_TRUE(shot.save(QString::fromStdString(std::string(LUMAK_SCREENSHOT_DIR) +
                                                         "/model_view_fit_" + c.name + ".png")));
            const QRect box = unlikeBox(shot, background);
            ASSERT_FALSE(box.isNull());
            // Points cut off by an edge would colour its outermost pixels, so the box must leave
            // at least one pixel free on each side: in a shot 640 wide, right may be 638 at most.
            EXPECT_GT(box.left(), 0);
            EXPECT_GT(box.top(), 0);
            EXPECT_LT(box.right(), shot.width() - 1);
            EXPECT_LT(box.bottom(), shot.height() - 1);
            // Guards against a fit that is whole but tiny. A 640 x 480 shot has 307200 pixels, so
            // the box needs 102400, for instance 320 x 320.
            EXPECT_GE(double(box.width()) * box.height(), double(shot.width()) * shot.height() / 3)
                << box.width() << " x " << box.height();
            // Screen up is the local up at the centre of orbit.
            const Viewpoint vp = view.viewpoint();
            // The local frame depends on the place, so it is taken at the viewpoint's own centre.
            // Row 2 of its matrix is read as the up direction.
            const matrix4d F = c.workspace->activeChunk()->crs().localFrame(vp.coo);
            const vector3d up{F(2, 0), F(2, 1), F(2, 2)};
            // Dividing by the length of up removes any scale in the matrix. For a unit axisY this
            // is the cosine of the tilt, and 0.999 allows about 2.6 degrees.
            EXPECT_GT(dot(vp.axisY(), up) / std::sqrt(dot(up, up)), 0.999);
        }
    }
    scene.setWorkspace(nullptr);
}

TEST_F(RealPhotoModelView, MonstreeSparseDenseAndTexturedModelEachShowInTheView) {
    const std::vector<std::string> files = monstreePhotoPaths();
    if (files.empty())
        GTEST_SKIP() << "the 12 monstree photos were not found";
    model_view_testing::displayApplication();
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(dir_.string()));
    QSettings().clear();

    std::shared_ptr<Chunk> chunk;
    ASSERT_NO_FATAL_FAILURE(export_real_photo::buildMonstreeChunk(
        files, export_real_photo::MonstreeStage::Textured, chunk, 1024));
    // One chunk carries all three products. A missing one would otherwise appear only later, as an
    // almost empty screenshot.
    ASSERT_TRUE(chunk->frame()->pointCloud());
    ASSERT_TRUE(chunk->frame()->denseCloud());
    ASSERT_TRUE(chunk->frame()->model());

    Scene scene;
    const std::shared_ptr<Workspace> workspace = Workspace::create();
    ASSERT_TRUE(workspace->addChunk(chunk));
    workspace->setActiveChunk(chunk);
    {
        ModelView view(scene, nullptr, 0);
        view.setAttribute(Qt::WA_DeleteOnClose, false);
        view.resize(640, 480);
        view.show();
        for (int i = 0; i < 20; ++i)
            QApplication::processEvents();
        scene.setWorkspace(workspace);  // frames the cameras
        // Confirms that the resize has reached the viewpoint, as the shares below are measured on
        // shots of this size.
        ASSERT_EQ(view.viewpoint().width, 640);

        const QColor background(0x80, 0x80, 0x80);
        const struct {
            const char* name;
            void (ModelView::*choose)();
            // Of the 307200 pixels, 0.002 asks for more than 614 and 0.02 for more than 6144.
            // Sparse points cover little, hence the lower limit.
            double least;  // share of pixels unlike the background
        } shows[] = {
            {"sparse", &ModelView::onViewPoints, 0.002},
            {"dense", &ModelView::onViewDenseColors, 0.02},
            {"textured", &ModelView::onViewTextured, 0.02},
        };
        for (const auto& show : shows) {
            SCOPED_TRACE(show.name);
            (view.*show.choose)();
            const QImage shot = view.grabFramebuffer();
            const std::string path = std::string(LUMAK_SCREENSHOT_DIR) + "/model_view_" + show.name + ".png";
            EXPECT_TRUE(shot.save(QString::fromStdString(path)));
            // The shot is measured in device pixels, so these sizes hold at a device pixel ratio
            // of 1.
            EXPECT_EQ(shot.width(), 640);
            EXPECT_EQ(shot.height(), 480);
            EXPECT_GT(shareUnlike(shot, background), show.least);
        }
        // The model covers more of the view than the sparse points do.
        view.onViewPoints();
        // Both shares are taken from the same viewpoint, so only the display mode can make the
        // difference.
        const double sparse = shareUnlike(view.grabFramebuffer(), background);
        view.onViewTextured();
        EXPECT_GT(shareUnlike(view.grabFramebuffer(), background), sparse);

        // Seen through an aligned photo's camera the model fills most of the view.
        std::shared_ptr<CameraBase> camera;
        // Keeps the first aligned camera; the test on camera makes the loop pass over later ones.
        for (const std::shared_ptr<CameraBase>& c : chunk->cameras())
            if (c->aligned() && !camera)
                camera = c;
        ASSERT_TRUE(camera);
        view.resetViewpoint(camera);
        const QImage through = view.grabFramebuffer();
        EXPECT_TRUE(through.save(
            QString::fromStdString(std::string(LUMAK_SCREENSHOT_DIR) + "/model_view_through_camera.png")));
        // More than 92160 of the 307200 pixels, fifteen times the share asked of the textured
        // model in the fitted view.
        EXPECT_GT(shareUnlike(through, background), 0.3);
    }
    // Done after the view's block, so no view is left to react to the scene being emptied.
    scene.setWorkspace(nullptr);
}

}  // namespace
