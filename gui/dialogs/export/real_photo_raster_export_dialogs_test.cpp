// The monstree photos to a model placed in UTM zone 32N, then the orthophoto exported through the
// real export dialog at a 0.01 m pixel over its estimated region, and the KMZ through its dialog:
// the GeoTIFF's size and world file against what the dialog showed, the archive opened by the
// project's zip reader.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include "commands/command_kinds.h"
#include "commands/headless_ui_services.h"
#include "crs/coordinate_system.h"
#include "document/chunk.h"
#include "document/records/chunk_transform.h"
#include "document/workspace.h"
#include "exports/real_photo_chain_test_util.h"
#include "gui/dialogs/export/export_orthophoto_dialog.h"
#include "gui/dialogs/export/export_orthophoto_kml_dialog.h"
#include "gui/dialogs/named_dialogs.h"
#include "gui/shell/shell_test_application.h"
#include "project/zip_reader.h"
#include "tasks/photo_matcher/monstree_test_chunk.h"

namespace real_photo_raster_export_dialogs_test {

namespace fs = std::filesystem;

// The headless services with the real dialogs behind the seam.
class DialogServices : public HeadlessUiServices {
public:
    using HeadlessUiServices::HeadlessUiServices;
    // Records each name in the order shown; the test compares the whole list at its end.
    bool execDialog(const QString& dialogName, QVariantMap& values) override {
        dialogsShown.push_back(dialogName);
        return named_dialogs::exec(dialogName, values, {nullptr, workspace()});
    }
};

// Runs the line through the shell and returns its standard output. The exit status isn't looked
// at: a program that is missing leaves the result without the text the caller searches for.
std::string commandOutput(const std::string& line) {
    std::string out;
    if (FILE* pipe = ::popen(line.c_str(), "r")) {
        char buffer[4096];
        // A read can fill less than the buffer, so just the n bytes received are appended; 0 ends
        // the loop at the end of the output or on an error.
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

// Runs answer once on the first visible modal dialog of that object name.
class AnswerDialog {
public:
    // A timer polls every 20 ms, because the dialog doesn't exist yet when this object is made and
    // the command blocks once it does. The ticks keep coming inside the dialog's own event loop.
    // The object must outlive the command, as the timer stops with it.
    AnswerDialog(const char* name, std::function<void(QDialog&)> answer) {
        QObject::connect(&timer_, &QTimer::timeout, [this, name, answer] {
            // The object name is matched, so another modal dialog that happens to be open is left
            // alone and the polling goes on.
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (answered_ || !dialog || dialog->objectName() != name || !dialog->isVisible())
                return;
            // Set before the answer runs: if the answer enters an event loop of its own, a further
            // tick must not answer again.
            answered_ = true;
            answer(*dialog);
        });
        timer_.start(20);
    }

private:
    bool answered_ = false;
    QTimer timer_;
};

// East, north and up at 9.5° E, 45.2° N as the chunk's axes, one unit a metre.
void placeInUtm(Chunk& chunk) {
    const CoordinateSystem wgs84 = CoordinateSystem::fromString("EPSG::4326");
    // Turns longitude, latitude and height into the world point that serves both as the place of
    // the local frame and as the chunk's translation.
    const vector3d origin = wgs84.unproject({9.5, 45.2, 200});
    const matrix4d enu = wgs84.localFrame(origin);
    ChunkTransform t;
    t.storedTranslation = origin;
    // Indices are swapped on purpose. The local frame leads from world to east, north, up, while
    // the chunk needs the way back, and the inverse of a rotation is its transpose.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            t.storedRotation(r, c) = enu(c, r);
    t.storedScale = 1;
    // All three parts are marked as set, so translation, rotation and scale together make up the
    // placement.
    t.translationSet = t.rotationSet = t.scaleSet = true;
    chunk.setTransform(t);
    // The chunk is placed in world coordinates, so its system can be UTM although the position was
    // given in degrees; 9.5° E lies in zone 32.
    chunk.setCrs(CoordinateSystem::fromString("EPSG::32632"));
}

TEST(RealPhotoRasterExportDialogs, MonstreeOrthophotoInUtmAndKmzThroughTheDialogs) {
    const std::vector<std::string> files = monstreePhotoPaths();
    if (files.empty())
        GTEST_SKIP() << "the 12 monstree photos were not found";
    // Checked before the photos are processed, so that a machine without the tool skips at once
    // and not after the long part.
    if (commandOutput("gdalinfo --version").find("GDAL") == std::string::npos)
        GTEST_SKIP() << "gdalinfo is not installed";
    shell_test::application();
    std::shared_ptr<Chunk> chunk;
    ASSERT_NO_FATAL_FAILURE(
        export_real_photo::buildMonstreeChunk(files, export_real_photo::MonstreeStage::Model, chunk));
    placeInUtm(*chunk);
    const std::shared_ptr<Workspace> workspace = Workspace::create();
    ASSERT_TRUE(workspace->addChunk(chunk));
    workspace->setActiveChunk(chunk);

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Sends the default settings store to the temporary folder, so the test neither reads nor
    // changes the user's own settings.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.filePath("user"));
    QSettings settings(dir.filePath("settings.ini"), QSettings::IniFormat);
    DialogServices ui(settings);
    ui.setWorkspace(workspace);

    // The user: a 0.01 m pixel, Estimate, the estimate taken as the region, a world file.
    QString totalWidth, totalHeight;
    // Slot 0 is the left edge and slot 3 the top edge, as the world file checks below use them.
    double region[4] = {};
    {
        // The cast relies on AnswerDialog having matched the object name. The lambda runs during
        // execChunk, so the variables it fills are valid only after that call.
        AnswerDialog answer("ExportOrthophotoDialog", [&](QDialog& shown) {
            auto& dialog = static_cast<ExportOrthophotoDialog&>(shown);
            EXPECT_TRUE(dialog.geographicRadio->isChecked());
            EXPECT_EQ(dialog.crs.authority(), "EPSG::32632");
            EXPECT_EQ(dialog.pixelSizeRadio->text(), "Pixel size (m):");
            dialog.pixelXEdit->setText("0.01");
            dialog.pixelYEdit->setText("0.01");
            // Fills the region boxes, which have to hold the estimate before they are checked and
            // turned on as boundaries.
            dialog.onRegionEstimate();
            EXPECT_EQ(dialog.minXEdit->text().section('.', 1).size(), 3) << "metres with 3 decimals";
            dialog.boundariesCheck->setChecked(true);
            // Brings the total size up to date with the pixel size and region; at 0.01 m a side of
            // 12 m makes 1200 pixels. The texts are read only after this.
            dialog.updateResolution();
            totalWidth = dialog.totalWidthEdit->text();
            totalHeight = dialog.totalHeightEdit->text();
            dialog.writeWorldCheck->setChecked(true);
            dialog.accept();
            // Copied after accept, so these are the values the dialog ended with.
            std::copy(dialog.region, dialog.region + 4, region);
        });
        CommandExportOrthophoto ortho;
        ortho.setServices(ui);
        // Queued before the command runs; it is the path the export gets in place of a file
        // dialog.
        ui.fileAnswers.push_back({dir.filePath("ortho.tif")});
        testing::internal::CaptureStdout();
        const bool ok = ortho.execChunk(chunk);
        const std::string log = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(ok) << log;
        EXPECT_EQ(ortho.task_.projection_geo.authority(), "EPSG::32632");
        // Exact equality is fine here: the text "0.01" and the literal parse to the same double.
        EXPECT_EQ(ortho.task_.resolution_x, 0.01);
    }
    // Still empty if the dialog was never answered, which would make the size comparison below
    // meaningless.
    ASSERT_FALSE(totalWidth.isEmpty());
    ASSERT_GT(totalWidth.toULongLong(), 100u);
    // The path is quoted for the shell, and the file is judged by GDAL, independently of the code
    // that wrote it.
    const std::string info = commandOutput("gdalinfo '" + dir.filePath("ortho.tif").toStdString() + "'");
    EXPECT_NE(info.find("Size is " + totalWidth.toStdString() + ", " + totalHeight.toStdString()),
              std::string::npos)
        << info;
    EXPECT_NE(info.find("UTM zone 32N"), std::string::npos) << info;
    // Searched by extension, so the test doesn't fix the file's stem, only that there is exactly
    // one.
    std::vector<fs::path> worldFiles;
    for (const auto& entry : fs::directory_iterator(dir.path().toStdString()))
        if (entry.path().extension() == ".tfw")
            worldFiles.push_back(entry.path());
    ASSERT_EQ(worldFiles.size(), 1u);
    std::ifstream world(worldFiles[0]);
    // A world file holds six numbers: x size, two rotation terms, y size, then x and y of the
    // centre of the upper left pixel. The y size is negative because rows run south.
    double w[6] = {};
    for (double& value : w)
        world >> value;
    // The pixel may stretch by less than a pixel over the whole side to cover the region exactly.
    EXPECT_NEAR(w[0], 0.01, 1e-4);
    EXPECT_NEAR(w[3], -0.01, 1e-4);
    // The centre lies half a pixel inside the edge, 0.01 / 2 = 0.005 m: a left edge at 512000
    // gives 512000.005. From the top edge the half pixel is subtracted.
    EXPECT_NEAR(w[4], region[0] + 0.005, 1e-3) << "first column centre";
    EXPECT_NEAR(w[5], region[3] - 0.005, 1e-3) << "first row centre";

    // The KMZ through its dialog, with the estimated region.
    {
        AnswerDialog answer("ExportOrthophotoKmlDialog", [&](QDialog& shown) {
            auto& dialog = static_cast<ExportOrthophotoKmlDialog&>(shown);
            EXPECT_GT(dialog.pixelXEdit->text().toDouble(), 0);
            // The same estimate now comes out in degrees. The left edge must lie near the 9.5° E
            // given in placeInUtm; 0.01° is roughly 780 m at this latitude, ample room for the
            // model.
            dialog.onRegionEstimate();
            EXPECT_NEAR(dialog.minXEdit->text().toDouble(), 9.5, 0.01) << "longitude in degrees";
            // Degrees need more decimals than metres: six places are about a tenth of a metre,
            // where the UTM region had three.
            EXPECT_EQ(dialog.minXEdit->text().section('.', 1).size(), 6);
            dialog.boundariesCheck->setChecked(true);
            dialog.accept();
        });
        CommandExportOrthophotoKml kmz;
        kmz.setServices(ui);
        ui.fileAnswers.push_back({dir.filePath("ortho.kmz")});
        testing::internal::CaptureStdout();
        const bool ok = kmz.execChunk(chunk);
        const std::string log = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(ok) << log;
    }
    // A KMZ is a zip archive, with the KML document as an entry in it.
    ZipReader zip;
    ASSERT_TRUE(zip.openArchive(dir.filePath("ortho.kmz").toStdString())) << zip.error();
    ASSERT_TRUE(zip.contains("doc.kml"));
    std::string kml;
    // The entry has to be opened before readString can take its bytes; the size comes from the
    // archive's directory.
    ASSERT_FALSE(zip.open("doc.kml").fail());
    ASSERT_TRUE(zip.readString(kml, zip.entrySize("doc.kml")));
    EXPECT_NE(kml.find("<kml"), std::string::npos);
    // Compares the full list, so an extra dialog, a missing one or a changed order fails.
    EXPECT_EQ(ui.dialogsShown, (std::vector<QString>{"ExportOrthophotoDialog", "ExportOrthophotoKmlDialog"}));
}

}  // namespace real_photo_raster_export_dialogs_test
