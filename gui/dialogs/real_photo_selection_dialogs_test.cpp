// The gradual selection of tie points and the matches view on the aligned monstree photos.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <QComboBox>
#include <QSettings>
#include <QSlider>
#include <QTemporaryDir>
#include <QTreeWidget>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/records/camera.h"
#include "document/tie_points/point_cloud.h"
#include "document/workspace.h"
#include "gui/dialogs/gradual_selection_dialog.h"
#include "gui/dialogs/matches_dialog.h"
#include "gui/shell/shell_test_application.h"
#include "tasks/photo_matcher/monstree_test_chunk.h"
#include "tasks/real_photo_chain_test_util.h"
#include "tasks/task_optimize_cameras.h"

namespace real_photo_selection_dialogs_test {

// Checks two tie point dialogs against figures worked out from the stored points and projections.
// Both tests start from this scene, whose build() aligns the photos and makes the chunk active in
// the workspace, which is what the dialogs are given. The first test measures every valid point's
// error with pointErrors, compares the points the dialog selects, then removes them and optimizes
// the cameras. The second counts shared tracks per photo and compares them with the matches list
// and the lines drawn. The file list is filled on construction, so a test can skip before
// building.
struct AlignedMonstree {
    void build() {
        ASSERT_NO_FATAL_FAILURE(
            real_photo_chain::buildMonstreeChunk(files, real_photo_chain::MonstreeStage::Aligned, chunk));
        ASSERT_TRUE(workspace->addChunk(chunk));
        workspace->setActiveChunk(chunk);
        cloud = chunk->frame()->pointCloud();
        ASSERT_TRUE(cloud);
    }
    std::vector<std::string> files = monstreePhotoPaths();
    std::shared_ptr<Workspace> workspace = Workspace::create();
    std::shared_ptr<Chunk> chunk;
    std::shared_ptr<PointCloud> cloud;
};

// Per valid main point (by index), its largest reprojection error (pixels) over the aligned
// cameras, from the camera's own measure.
std::map<std::size_t, double> pointErrors(const Frame& frame, const PointCloud& cloud) {
    const std::vector<PointCloud::Point>& points = cloud.points()->records();
    // Projections name a track and not a record, so this leads from the track to the point's
    // index. Points that aren't valid are left out, and their projections are passed over below.
    std::map<std::uint32_t, std::size_t> byTrack;
    for (std::size_t i = 0; i < points.size(); ++i)
        if (points[i].flags & PointCloud::Valid)
            byTrack[points[i].track] = i;
    std::map<std::size_t, double> squared;
    // A valid point that no aligned camera sees stays at 0 and still counts as measured.
    for (const auto& [track, i] : byTrack)
        squared[i] = 0;
    for (const std::shared_ptr<Camera>& camera : frame.cameras()) {
        if (!camera->base()->aligned() || !cloud.hasProjections(camera->key()))
            continue;
        for (const PointCloud::Projection& p : cloud.projections(camera->key())->records()) {
            const auto found = byTrack.find(p.track);
            if (found == byTrack.end())
                continue;
            const PointCloud::Point& point = points[found->second];
            const ImagePoint e =
                camera->base()->reprojectionError({point.x, point.y, point.z, 1.0}, {p.x, p.y});
            // Squares are compared and the root is taken once at the end. Errors of (3, 4) and (1,
            // 2) pixels give 25 and 5; 25 is kept and the result is 5 pixels.
            squared[found->second] = std::max(squared[found->second], e.u * e.u + e.v * e.v);
        }
    }
    for (auto& [i, value] : squared)
        value = std::sqrt(value);
    return squared;
}

double rmsError(const PointCloud& cloud) {
    std::uint64_t count = 0;
    double rms = 0, max = 0;
    cloud.reprojectionError(count, rms, max);
    return rms;
}

TEST(RealPhotoSelectionDialogs, MonstreeWorstTiePointsSelectedRemovedAndOptimized) {
    shell_test::application();
    AlignedMonstree scene;
    if (scene.files.empty())
        GTEST_SKIP() << "the 12 monstree photos were not found";
    ASSERT_NO_FATAL_FAILURE(scene.build());
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The dialog is given no settings object, so the default location is redirected. This has to
    // happen before a QSettings is created, as existing ones aren't affected.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());

    const std::map<std::size_t, double> errors = pointErrors(*scene.chunk->frame(), *scene.cloud);
    ASSERT_GT(errors.size(), 1000u);
    double worst = 0;
    for (const auto& [i, e] : errors)
        worst = std::max(worst, e);
    // Level 10 of 100 on a scale from the worst error down to 0.
    const double threshold = 0.9 * worst;
    std::set<std::size_t> expected, nearThreshold;
    for (const auto& [i, e] : errors) {
        if (e > threshold)
            expected.insert(i);
        // Rounding can put a point this close to the threshold on either side, so such points are
        // taken out of both sets before the comparison.
        if (std::abs(e - threshold) < 1e-9 * worst)
            nearThreshold.insert(i);
    }
    ASSERT_FALSE(expected.empty());
    // The level should pick out a small tail. If a tenth or more of the points lay above it, the
    // selection would say little about the worst ones.
    ASSERT_LT(expected.size(), errors.size() / 10);

    {
        SelectPointsDialog dialog(scene.workspace);
        dialog.show();
        // The first criterion is the reprojection error, the measure that pointErrors works out.
        dialog.comboCriterion->setCurrentIndex(0);
        dialog.sliderLevel->setValue(10);
        dialog.accept();
    }
    EXPECT_EQ(QSettings().value("main/select_points_level").toInt(), 10);
    std::set<std::size_t> selected;
    // Selecting sets flags and removes nothing, so these indexes still match the ones in errors.
    // That's why the comparison comes before removePoints.
    const std::vector<PointCloud::Point>& points = scene.cloud->points()->records();
    for (std::size_t i = 0; i < points.size(); ++i)
        if (points[i].flags & PointCloud::Selected)
            selected.insert(i);
    for (const std::size_t i : nearThreshold) {
        selected.erase(i);
        expected.erase(i);
    }
    EXPECT_EQ(selected, expected);

    const double before = rmsError(*scene.cloud);
    scene.cloud->removePoints(false);
    TaskOptimizeCameras optimize;
    ASSERT_NO_FATAL_FAILURE(real_photo_chain::runQuietly(optimize, scene.chunk, "optimize cameras"));
    // The cloud is fetched from the frame again instead of through scene.cloud, so the figure is
    // right even if the task put a new cloud in place.
    const double after = rmsError(*scene.chunk->frame()->pointCloud());
    // An error of 0 would also pass the next check, so it's ruled out first.
    EXPECT_GT(after, 0.0);
    EXPECT_LT(after, before);
}

TEST(RealPhotoSelectionDialogs, MonstreeMatchesOfTheFirstPhotoAreTheStoredTracks) {
    shell_test::application();
    AlignedMonstree scene;
    if (scene.files.empty())
        GTEST_SKIP() << "the 12 monstree photos were not found";
    ASSERT_NO_FATAL_FAILURE(scene.build());
    const std::shared_ptr<Frame> frame = scene.chunk->frame();
    const std::shared_ptr<Camera> first = frame->cameras().front();

    // Shared tracks and valid ones by photo label, from the stored tracks themselves.
    std::set<std::uint32_t> valid;
    for (const PointCloud::Point& p : scene.cloud->points()->records())
        if (p.flags & PointCloud::Valid)
            valid.insert(p.track);
    // A set, so a track that a photo holds twice counts once.
    const auto tracksOf = [&](const Camera& camera) {
        std::set<std::uint32_t> tracks;
        for (const PointCloud::Projection& p : scene.cloud->projections(camera.key())->records())
            tracks.insert(p.track);
        return tracks;
    };
    const std::set<std::uint32_t> own = tracksOf(*first);
    std::map<std::string, std::pair<int, int>> expected;
    for (const std::shared_ptr<Camera>& other : frame->cameras()) {
        // The projections are dereferenced in tracksOf, so a photo without them is passed over
        // first.
        if (other == first || !scene.cloud->hasProjections(other->key()))
            continue;
        int total = 0, good = 0;
        for (const std::uint32_t t : tracksOf(*other))
            if (own.count(t)) {
                ++total;
                // Valid tracks are counted among the shared ones. With 5 shared and 3 of them
                // valid, the pair is {5, 3} and the dialog's row should read 5, 3 and 2.
                good += valid.count(t) ? 1 : 0;
            }
        // Photos that share nothing with the first are left out, and the dialog must not list them
        // either.
        if (total > 0)
            expected[other->label()] = {total, good};
    }
    ASSERT_GE(expected.size(), 2u);

    MatchesDialog dialog(scene.workspace);
    dialog.setReferenceCamera(first->key());
    dialog.show();
    EXPECT_EQ(dialog.referenceList->currentText().toStdString(), first->label());
    std::map<std::string, std::pair<int, int>> shown;
    for (int i = 0; i < dialog.photoList->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* row = dialog.photoList->topLevelItem(i);
        shown[row->text(0).toStdString()] = {row->text(1).toInt(), row->text(2).toInt()};
        EXPECT_EQ(row->text(3).toInt(), row->text(1).toInt() - row->text(2).toInt());
    }
    EXPECT_EQ(shown, expected);

    // The first row's lines: one per shared track, as many drawn valid as the row counts.
    QTreeWidgetItem* top = dialog.photoList->topLevelItem(0);
    ASSERT_TRUE(top);
    // Making the row current is what loads the second photo and its lines into the view, so the
    // view is read after this.
    dialog.photoList->setCurrentItem(top);
    ASSERT_TRUE(dialog.view->camera2);
    EXPECT_EQ(dialog.view->camera2->label(), top->text(0).toStdString());
    EXPECT_FALSE(dialog.view->image1.isNull());
    EXPECT_FALSE(dialog.view->image2.isNull());
    const auto [total, good] = expected[top->text(0).toStdString()];
    ASSERT_EQ(dialog.view->matchValid.size(), std::size_t(total));
    int drawnValid = 0;
    // The flags are counted instead of compared one by one, so the order of the lines doesn't
    // matter.
    for (const std::uint8_t v : dialog.view->matchValid)
        drawnValid += v ? 1 : 0;
    EXPECT_EQ(drawnValid, good);
}

}  // namespace real_photo_selection_dialogs_test
