// The monstree photos aligned, their camera positions written by the reference writer in WGS 84
// as comma-separated text, read back through "Import CSV" into a copy of the chunk that lost its
// references and georeference, and georeferenced again through "Reference Settings" with a 5 m
// camera accuracy.
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QLineEdit>
#include <QRadioButton>
#include <QSettings>

#include "crs/coordinate_system.h"
#include "crs/reference/reference_csv.h"
#include "crs/reference/reference_text.h"
#include "document/chunk.h"
#include "document/records/camera.h"
#include "document/records/frame_base.h"
#include "document/temp_folder_test_util.h"
#include "exports/real_photo_chain_test_util.h"
#include "foundation/utf8.h"
#include "gui/dialogs/reference_import_dialogs.h"
#include "gui/shell/dialog_test_hook.h"
#include "gui/shell/shell_test_application.h"
#include "tasks/photo_matcher/monstree_test_chunk.h"

// Takes camera positions out to a text file and back in, and checks that the file is enough to
// georeference a chunk again. The test gives the aligned cameras references at their computed
// positions, writes them, and parses the file by itself into a map by label. A copy stripped of
// its references then goes through two dialogs: the import dialog fills the format that the loader
// reads, and the settings dialog sets the accuracy, after which the copy must be georeferenced.
// The order matters, since the loader needs the accepted format. The base class supplies the
// folder behind path().
class RealPhotoReferenceImportDialogs : public TempFolderTest {};

TEST_F(RealPhotoReferenceImportDialogs, WrittenPositionsImportedThroughTheDialogGeoreferenceTheChunk) {
    const std::vector<std::string> files = monstreePhotoPaths();
    if (files.empty())
        GTEST_SKIP() << "the 12 monstree photos were not found";
    shell_test::application();
    std::shared_ptr<Chunk> chunk;
    ASSERT_NO_FATAL_FAILURE(
        export_real_photo::buildMonstreeChunk(files, export_real_photo::MonstreeStage::Aligned, chunk));
    ASSERT_TRUE(chunk->hasFullReference());

    // Each aligned camera measured where the alignment puts it, in WGS 84.
    const CoordinateSystem wgs84 = CoordinateSystem::fromString("EPSG::4326");
    // The chunk's transform takes points from chunk coordinates to those that wgs84.project
    // expects.
    const matrix4d M = chunk->frameBase()->transform().matrix();
    int aligned = 0;
    for (const std::shared_ptr<CameraBase>& camera : chunk->cameras()) {
        // Unaligned cameras are cleared too, so that only aligned ones carry a location and the
        // count of rows in the file can be checked against them.
        camera->reference = CameraReference();
        if (!camera->aligned())
            continue;
        const matrix4d& pose = camera->transform();
        // The fourth column of the pose is the camera's centre in chunk coordinates. It goes
        // through M first and is then projected to WGS 84.
        camera->reference.location =
            wgs84.project(transformPointProjective(M, vector3d{pose(0, 3), pose(1, 3), pose(2, 3)}));
        camera->reference.locationSet = true;
        ++aligned;
    }
    // Three positions are the least that can fix a scale, a rotation and a shift.
    ASSERT_GE(aligned, 3);
    // The references are now in WGS 84, so the chunk's system is changed to match before the
    // writer is given the chunk.
    chunk->setCrs(wgs84);
    const std::string file = path("monstree_cameras.txt");
    {
        ReferenceExportOptions options;
        options.separator = ",";
        options.rotation = options.errors = options.estimated = false;
        options.precision = 12;
        // The stream closes at the end of this block, so the whole text is on disk before it's
        // read back.
        utf8::ofstream out(file.c_str());
        ASSERT_TRUE(saveReferenceCsv(options, out, chunk));
    }
    // The file's positions by label, as written.
    std::map<std::string, vector3d> written;
    {
        std::ifstream in(file);
        for (std::string line; std::getline(in, line);) {
            if (line.empty() || line[0] == '#')
                continue;
            const std::vector<std::string> cells = reference_files::previewCells(line, ",", false);
            // Cameras left unaligned are written with empty fields.
            if (cells.size() < 4 || cells[1].empty())
                continue;
            written[cells[0]] = {std::stod(cells[1]), std::stod(cells[2]), std::stod(cells[3])};
        }
    }
    // Two cameras with the same label would share one map entry and make this count fall short, so
    // it also shows that labels can serve as keys below.
    ASSERT_EQ(written.size(), static_cast<std::size_t>(aligned));

    // A fresh copy: no references, no georeference, in no system.
    const std::shared_ptr<Chunk> copy = chunk->copy();
    for (const std::shared_ptr<CameraBase>& camera : copy->cameras())
        camera->reference = CameraReference();
    copy->resetTransform();
    copy->setCrs(CoordinateSystem());
    // Confirms the starting state; without it, the same check after the import would prove
    // nothing.
    ASSERT_FALSE(copy->hasFullReference());

    QSettings settings(QString::fromStdString(path("settings.ini")), QSettings::IniFormat);
    // Set up before the dialogs run, so that a message box they raise is recorded. The list has to
    // be empty at the end.
    ScriptedDialogs boxes;
    ReferenceFormat format;
    {
        ImportCSVDialog dialog(format, settings, nullptr);
        std::vector<std::string> lines;
        std::ifstream preview(file, std::ios::binary);
        // The dialog is given at most 10 lines to preview. The import below opens the file again
        // and reads it from the start.
        ASSERT_TRUE(readPreviewLines(preview, lines, 10));
        dialog.setPreview(lines);
        dialog.setCrs(wgs84);
        dialog.findChild<QRadioButton*>("radioDelimiterComma")->setChecked(true);
        // accept() is called directly, without exec(), so no event loop waits for a user. It must
        // come before loadReferenceCsv, which reads the format chosen here.
        dialog.accept();
        ASSERT_EQ(dialog.result(), QDialog::Accepted);
        // The system goes onto the copy before the positions are loaded, since the numbers in the
        // file mean nothing without it.
        copy->setCrs(dialog.crs());
        std::ifstream stream(file, std::ios::binary);
        ASSERT_TRUE(loadReferenceCsv(format, stream, copy));
    }
    {
        ReferenceSettingsDialog dialog(copy, nullptr);
        // The accuracy is typed as the user would type it, and is checked below as the number 5.0
        // on the frame base.
        dialog.findChild<QLineEdit*>("editAccuracyCameras")->setText("5");
        dialog.accept();
        ASSERT_EQ(dialog.result(), QDialog::Accepted);
    }
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_EQ(copy->frameBase()->accuracyCameras, 5.0);
    EXPECT_TRUE(copy->crs() == wgs84);
    ASSERT_TRUE(copy->hasFullReference());
    // The imported positions are compared with the numbers in the file and not with the original
    // doubles, so rounding by the writer doesn't count against the import.
    for (const auto& [label, location] : written) {
        std::shared_ptr<CameraBase> camera;
        for (const std::shared_ptr<CameraBase>& c : copy->cameras())
            if (c->label() == label)
                camera = c;
        ASSERT_TRUE(camera && camera->reference.locationSet) << label;
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(camera->reference.location[k], location[k], 1e-9) << label;
    }
}
