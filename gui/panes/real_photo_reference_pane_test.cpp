// The monstree photos aligned and shown in the reference pane: their camera references exported as
// character-separated values through the pane, imported into a copy of the chunk without
// references, and the copy georeferenced again from them; a screenshot of the pane.
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QAction>
#include <QCoreApplication>
#include <QImage>
#include <QSet>
#include <QSettings>
#include <QTreeView>

#include "commands/headless_ui_services.h"
#include "crs/coordinate_system.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/records/camera.h"
#include "document/records/chunk_transform.h"
#include "document/records/frame_base.h"
#include "document/temp_folder_test_util.h"
#include "document/workspace.h"
#include "exports/real_photo_chain_test_util.h"
#include "foundation/startup/test_paths.h"
#include "gui/panes/reference_import_export.h"
#include "gui/panes/reference_pane.h"
#include "gui/panes/reference_table.h"
#include "gui/shell/dialog_test_hook.h"
#include "gui/shell/headless_widget_services_test_util.h"
#include "gui/shell/scene.h"
#include "gui/shell/shell_test_application.h"
#include "tasks/photo_matcher/monstree_test_chunk.h"

class RealPhotoReferencePane : public TempFolderTest {};

TEST_F(RealPhotoReferencePane, ExportedReferencesGeoreferenceACopy) {
    const std::vector<std::string> files = monstreePhotoPaths();
    if (files.empty())
        GTEST_SKIP() << "the 12 monstree photos were not found";
    shell_test::application();
    std::shared_ptr<Chunk> chunk;
    ASSERT_NO_FATAL_FAILURE(
        export_real_photo::buildMonstreeChunk(files, export_real_photo::MonstreeStage::Aligned, chunk));
    ASSERT_TRUE(chunk->hasFullReference());

    // Every aligned camera measured where the alignment puts it, so that the export has a full set.
    const CoordinateSystem crs = chunk->crs();
    const matrix4d M = chunk->frameBase()->transform().matrix();
    std::vector<std::shared_ptr<CameraBase>> aligned;
    for (const std::shared_ptr<CameraBase>& camera : chunk->cameras()) {
        if (!camera->aligned())
            continue;
        const matrix4d& pose = camera->transform();
        const vector3d centre = transformPointProjective(M, vector3d{pose(0, 3), pose(1, 3), pose(2, 3)});
        camera->reference.location = reference_tables::estimateInSystem(crs, centre).shown;
        camera->reference.locationSet = true;
        camera->reference.rotationSet = false;
        aligned.push_back(camera);
    }
    ASSERT_GE(aligned.size(), 3u);

    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(path("user")));
    QSettings settings(QString::fromStdString(path("settings.ini")), QSettings::IniFormat);
    HeadlessWidgetServices ui(settings);
    ScriptedDialogs dialogs;
    const auto workspace = Workspace::create();
    workspace->addChunk(chunk);
    workspace->setActiveChunk(chunk);
    Scene scene;
    scene.setServices(&ui);
    scene.setWorkspace(workspace);
    ReferencePane pane(&scene, nullptr, Qt::WindowFlags(), false);
    int modified = 0;
    QObject::connect(&pane, &ReferencePane::projectModified, [&] { ++modified; });
    const auto flush = [] {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    };
    flush();

    const QString csv = QString::fromStdString(path("monstree_reference.txt"));
    dialogs.fileAnswers = {{csv}};
    pane.exportAction()->trigger();
    ASSERT_TRUE(std::filesystem::exists(csv.toStdString()));
    EXPECT_EQ(modified, 0);

    // The copy loses its references and its georeference, then takes them from the file.
    const std::shared_ptr<Chunk> copy = chunk->copy();
    for (const std::shared_ptr<CameraBase>& camera : copy->cameras())
        camera->reference = CameraReference();
    copy->resetTransform();
    ASSERT_FALSE(copy->hasFullReference());
    const auto copyWorkspace = Workspace::create();
    copyWorkspace->addChunk(copy);
    copyWorkspace->setActiveChunk(copy);
    scene.setWorkspace(copyWorkspace);
    flush();
    dialogs.fileAnswers = {{csv}};
    ui.widgetDialogEdit = [&crs](QDialog& dialog) {
        if (auto* import = qobject_cast<ImportCSVDialog*>(&dialog))
            import->setCrs(crs);
    };
    pane.importAction()->trigger();
    flush();
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_EQ(modified, 1);
    EXPECT_EQ(copy->markerCount(), 0u);
    ASSERT_TRUE(copy->hasFullReference());
    for (const std::shared_ptr<CameraBase>& original : aligned) {
        const std::shared_ptr<CameraBase> camera = copy->camera(original->key());
        ASSERT_TRUE(camera && camera->reference.locationSet) << original->label();
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(camera->reference.location[k], original->reference.location[k], 1e-6);
    }
    // The fitted transform puts the copy's cameras where the original's are: within the rounding of
    // the file's six decimals (a few centimetres for degrees), averaged by the fit.
    const matrix4d N = copy->frameBase()->transform().matrix();
    for (const std::shared_ptr<CameraBase>& original : aligned) {
        const matrix4d& pose = original->transform();
        const vector3d local{pose(0, 3), pose(1, 3), pose(2, 3)};
        EXPECT_LT(
            reference_tables::length(transformPointProjective(M, local) - transformPointProjective(N, local)),
            0.05)
            << original->label();
    }

    pane.resize(900, 620);
    pane.show();
    flush();
    const QString shot = QString(LUMAK_SCREENSHOT_DIR) + "/reference_pane.png";
    ASSERT_TRUE(pane.grab().save(shot)) << shot.toStdString();
    const QImage image(shot);
    EXPECT_EQ(image.size(), pane.size());
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 3)
        for (int x = 0; x < image.width(); x += 3)
            colours.insert(image.pixel(x, y));
    EXPECT_GT(colours.size(), 8) << "the screenshot is blank";
    // The photos' labels show whole in the camera table at this size, after the check box and
    // the icon (some 40 pixels).
    QTreeView* cameras = pane.camerasView();
    EXPECT_GE(cameras->columnWidth(0), cameras->fontMetrics().horizontalAdvance("IMG_1025.JPG") + 40);
}
