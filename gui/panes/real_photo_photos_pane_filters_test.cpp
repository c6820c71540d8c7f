// The monstree photos aligned and meshed, in the photos pane on the offscreen platform: the list
// filtered by a point picked on the model and by the document's selection, one photo rotated and
// two disabled from the toolbar, and a screenshot of the result saved under the build folder.
#include <QAction>
#include <QDir>
#include <QImage>
#include <QListView>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/products/mesh_model.h"
#include "document/records/camera.h"
#include "document/workspace.h"
#include "exports/real_photo_chain_test_util.h"
#include "foundation/startup/test_paths.h"
#include "gui/panes/item_model_photos.h"
#include "gui/panes/photos_pane.h"
#include "gui/panes/photos_test_util.h"
#include "gui/panes/selection_model_photos.h"
#include "gui/shell/scene.h"
#include "tasks/photo_matcher/monstree_test_chunk.h"

namespace real_photo_photos_pane_filters_test {

std::set<std::int32_t> listedKeys(const ItemModelPhotos& model) {
    std::set<std::int32_t> keys;
    for (int row = 0; row < model.rowCount(); ++row)
        keys.insert(model.cameraKeyAt(row));
    return keys;
}

TEST(RealPhotoPhotosPaneFilters, MonstreeModelPointAndSelectionFilterThenRotateAndDisable) {
    const std::vector<std::string> paths = monstreePhotoPaths();
    if (paths.empty())
        GTEST_SKIP() << "the 12 monstree photos were not found";
    shell_test::application();
    std::shared_ptr<Chunk> chunk;
    ASSERT_NO_FATAL_FAILURE(
        export_real_photo::buildMonstreeChunk(paths, export_real_photo::MonstreeStage::Model, chunk));
    const std::shared_ptr<Workspace> workspace = Workspace::create();
    ASSERT_TRUE(workspace->addChunk(chunk));
    workspace->setActiveChunk(chunk);
    const std::shared_ptr<Frame> frame = chunk->frame();
    ASSERT_TRUE(frame && frame->model());
    ASSERT_GT(frame->model()->mesh().faces.size(), 1000u);

    Scene scene;
    PhotosPane pane(&scene);
    pane.resize(900, 520);
    pane.show();
    scene.setWorkspace(workspace);
    ItemModelPhotos& model = *pane.model();
    ASSERT_TRUE(photos_test::waitFor([&] { return model.rowCount() == 12; }));

    // The point the model view picks under the centre of the first aligned photo: the nearest
    // face along that pixel's ray.
    std::shared_ptr<Camera> picker;
    for (const std::shared_ptr<Camera>& camera : frame->cameras())
        if (camera->base()->aligned()) {
            picker = camera;
            break;
        }
    ASSERT_TRUE(picker);
    const CameraBase& base = *picker->base();
    const vector3d centre = base.center();
    const vector3d through = base.unproject(ImagePoint(base.width() / 2.0, base.height() / 2.0)) - centre;
    const vector3d unit = (1.0 / std::sqrt(dot(through, through))) * through;
    const float t = photos_pane::nearestMeshHit(frame->model()->mesh(),
                                                {float(centre.x), float(centre.y), float(centre.z)},
                                                {float(unit.x), float(unit.y), float(unit.z)});
    ASSERT_LT(t, 1e30f) << "the centre ray of " << base.label() << " misses the model";
    const vector3d point = centre + double(t) * unit;

    pane.filterByPoint(point.x, point.y, point.z);
    const std::set<std::int32_t> seeing = listedKeys(model);
    EXPECT_TRUE(seeing.count(picker->key())) << base.label();
    EXPECT_GE(seeing.size(), 2u);
    // Every listed photo has the point inside its frame.
    const auto framing = [&](const vector3d& at) {
        std::set<std::int32_t> keys;
        for (const std::shared_ptr<Camera>& camera : frame->cameras())
            if (camera->base()->aligned() && camera->base()->isPointVisible(at))
                keys.insert(camera->key());
        return keys;
    };
    const std::set<std::int32_t> framingFront = framing(point);
    EXPECT_TRUE(std::includes(framingFront.begin(), framingFront.end(), seeing.begin(), seeing.end()));
    // A point a little behind the surface the picking photo sees: the model hides it there, and
    // from more of the photos that frame it.
    const vector3d behind = centre + 1.05 * double(t) * unit;
    pane.filterByPoint(behind.x, behind.y, behind.z);
    const std::set<std::int32_t> seeingBehind = listedKeys(model);
    const std::set<std::int32_t> framingBehind = framing(behind);
    EXPECT_FALSE(seeingBehind.count(picker->key()));
    EXPECT_LT(seeingBehind.size(), framingBehind.size());
    std::cout << "point filter: the picked point seen by " << seeing.size() << " of " << framingFront.size()
              << " photos framing it, one behind the surface by " << seeingBehind.size() << " of "
              << framingBehind.size() << "\n";
    EXPECT_TRUE(pane.filterActions().filterReset->isEnabled());

    // Four cameras selected in the document, as the model view selects them.
    std::vector<std::int32_t> chosen;
    for (const std::shared_ptr<CameraBase>& camera : chunk->cameras())
        if (chosen.size() < 4 && camera->key() % 3 != 2)
            chosen.push_back(camera->key());
    for (const std::shared_ptr<CameraBase>& camera : chunk->cameras())
        camera->setSelected(std::find(chosen.begin(), chosen.end(), camera->key()) != chosen.end());
    photos_test::settle();
    pane.filterBySelection();
    EXPECT_EQ(listedKeys(model), std::set<std::int32_t>(chosen.begin(), chosen.end()));
    EXPECT_FALSE(model.isMarkerFilterActive());

    // One photo turned right, then two disabled, from the toolbar on the selected rows.
    const auto selectOnly = [&](const std::set<std::int32_t>& keys) {
        for (const std::shared_ptr<CameraBase>& camera : chunk->cameras())
            camera->setSelected(keys.count(camera->key()) != 0);
        photos_test::settle();
        ASSERT_EQ(pane.selectionModel()->selectedCameraKeys(), keys);
    };
    ASSERT_NO_FATAL_FAILURE(selectOnly({chosen[0]}));
    const int before = chunk->camera(chosen[0])->orientation();
    pane.cameraActions().cameraRotateRight->trigger();
    EXPECT_EQ(chunk->camera(chosen[0])->orientation(), before == 6 ? 3 : 6);
    ASSERT_NO_FATAL_FAILURE(selectOnly({chosen[1], chosen[2]}));
    pane.cameraActions().cameraDisable->trigger();
    EXPECT_FALSE(chunk->camera(chosen[1])->enabled());
    EXPECT_FALSE(chunk->camera(chosen[2])->enabled());
    EXPECT_TRUE(chunk->camera(chosen[3])->enabled());
    ASSERT_NO_FATAL_FAILURE(selectOnly({}));
    photos_test::settle();
    for (int row = 0; row < model.rowCount(); ++row) {
        const std::int32_t key = model.cameraKeyAt(row);
        const bool disabled = key == chosen[1] || key == chosen[2];
        EXPECT_EQ(model.index(row, 0).data(ItemModelPhotos::PhotoStateRole).toInt() & 1, disabled ? 1 : 0);
    }

    // Thumbnails in, the rotated one redrawn upright in its new orientation.
    const std::int32_t frameKey = frame->key();
    const auto loaded = [&] {
        for (int row = 0; row < model.rowCount(); ++row)
            if (model.thumbnails().thumbnail(model.cameraKeyAt(row), frameKey).isNull())
                return false;
        return true;
    };
    ASSERT_TRUE(photos_test::waitFor(loaded, 120000));
    const QImage rotated = model.thumbnails().thumbnail(chosen[0], frameKey).toImage();
    const QImage upright = model.thumbnails().thumbnail(chosen[3], frameKey).toImage();
    EXPECT_EQ(rotated.size(), upright.size().transposed());
    photos_test::settle();

    const QImage shot = pane.grab().toImage();
    ASSERT_EQ(shot.size(), pane.size());
    std::set<QRgb> colours;
    for (int y = 0; y < shot.height(); y += 3)
        for (int x = 0; x < shot.width(); x += 3)
            colours.insert(shot.pixel(x, y));
    EXPECT_GT(colours.size(), 300u);
    EXPECT_TRUE(
        shot.save(QDir(QString(LUMAK_SCREENSHOT_DIR)).filePath("real_photo_photos_pane_filters.png")));
}

}  // namespace real_photo_photos_pane_filters_test
