/*
 * Checks the menu and batch forms of the DEM, orthophoto and KMZ export commands against scripted
 * user-interface services. The tests queue file and filter answers in ui and install a dialogEdit
 * callback that reads or changes the dialog's values, then call configureChunk or the batch
 * methods and look at the command's task_ and the saved settings. Answers must be in place before
 * the call that uses them, and with no file answer left the file dialog counts as cancelled. The
 * chunk, ui and settings come from the fixture, so a change made early in a test still holds in
 * its later steps.
 */
#include <cfloat>

#include <gtest/gtest.h>

#include "commands/command_kinds.h"
#include "commands/command_services_test_util.h"
#include "commands/export_commands_test_fixture.h"
#include "foundation/typed_value.h"

namespace export_rasters_test {

using export_commands_test::ExportCommandsFixture;

class ExportRastersTest : public ExportCommandsFixture {};

// The name ends in .tif but the BIL filter is picked, and the format follows the filter (6, not
// 4). The batch form shows no file dialog, so there the extension decides.
TEST_F(ExportRastersTest, SelectedFilterDecidesTheFormatAndTheBatchTheExtension) {
    addModels();
    georeference();
    CommandExportDem dem;
    dem.setServices(*ui);
    ui->fileAnswers.push_back({dir.filePath("dem.tif")});
    ui->filterAnswers.push_back("BIL (*.bil)");
    ASSERT_TRUE(dem.configureChunk(chunk));
    EXPECT_EQ(dem.task_.export_format, 6);
    ASSERT_EQ(ui->fileDialogsShown.size(), 1u);
    // The filter recorded is the one the dialog opened with, not the BIL answer.
    EXPECT_EQ(ui->fileDialogsShown[0].selectedFilter, "GeoTIFF Elevation Data (*.tif)");

    // The rows share one command and run in order: dem.dat expects 7 only because dem.xyz left 7
    // before it. Moving a row changes what the last one must expect.
    const struct {
        const char* path;
        int format;
    } batchRows[] = {{"dem.tif", 4},
                     {"DEM.TIF", 4},
                     {"dem.asc", 5},
                     {"dem.xyz", 7},
                     {"dem.dat", 7}};  // no match keeps the last
    CommandExportDem batch;
    batch.setServices(*ui);
    // Starting from 6 makes the first row's 4 a change that the extension caused.
    batch.task_.export_format = 6;
    for (const auto& row : batchRows) {
        SCOPED_TRACE(row.path);
        QList<BatchParameter*> rows = batch.batchParameters();
        // Row 0 is the path; writing currentValue stands for the user's edit, which
        // applyBatchParameters then copies into the task.
        rows[0]->currentValue = QString(row.path);
        batch.applyBatchParameters();
        EXPECT_EQ(batch.task_.export_format, row.format);
    }
}

TEST_F(ExportRastersTest, DialogIsPreparedByTheChunkState) {
    addModels();
    // The DEM needs the transform; the orthophoto opens without one.
    for (bool referenced : {true, false}) {
        SCOPED_TRACE(referenced);
        // Both passes use the same chunk, so the second has to remove the transform that the first
        // one set.
        if (referenced)
            georeference();
        else
            chunk->resetTransform();
        QVariantMap seen;
        // The DEM command opens its dialog under this same name, so one comparison catches the
        // values in both passes.
        ui->dialogEdit = [&seen](const QString& name, QVariantMap& values) {
            if (name == "ExportOrthophotoDialog")
                seen = values;
        };
        ui->fileAnswers.push_back({dir.filePath("out.tif")});
        CommandExportDem dem;
        dem.setServices(*ui);
        CommandExportOrthophoto ortho;
        ortho.setServices(*ui);
        EXPECT_EQ(CommandExportDem::isApplicable(chunk), referenced);
        // Only one of the two commands is configured in a pass, which uses up the single file
        // answer queued above.
        ASSERT_TRUE(referenced ? dem.configureChunk(chunk) : ortho.configureChunk(chunk));
        const double* region = referenced ? dem.task_.region : ortho.task_.region;
        EXPECT_EQ(seen.value("projection_type").toInt(), referenced ? 0 : 1);
        EXPECT_EQ(seen.value("size_type").toInt(), referenced ? 0 : 1);
        EXPECT_EQ(seen.value("geographic_enabled").toBool(), referenced);
        EXPECT_EQ(seen.value("pixel_size_enabled").toBool(), referenced);
        // Model resolution times the chunk scale, shown in degrees at the equator for the
        // geographic choice; nothing estimated without a transform.
        EXPECT_DOUBLE_EQ(seen.value("reference_resolution").toDouble(), referenced ? 0.02 : 0.0);
        // 0.02 m over 111319.49 m per degree is about 1.797e-7 degrees, and the y step about
        // 1.809e-7. They differ by about 1.2e-9, so a tolerance of 1e-10 still catches swapped
        // axes.
        EXPECT_NEAR(seen.value("resolution_x").toDouble(), referenced ? 0.02 / 111319.49 : 0.0, 1e-10);
        EXPECT_NEAR(seen.value("resolution_y").toDouble(), referenced ? 0.02 / 110574.3 : 0.0, 1e-10);
        EXPECT_TRUE(seen.value("region").toList().isEmpty());
        // Element 0 above element 2 is an inverted range, which stands for no region chosen.
        EXPECT_GT(region[0], region[2]);
    }
}

TEST_F(ExportRastersTest, TheCurrentViewPlaneGetsTheModelViewsAxes) {
    addModels();
    QVariantMap seen;
    // No file answer is queued, so both configureChunk calls return false; the dialog comes before
    // the file question, so seen is filled by then.
    ui->dialogEdit = [&seen](const QString&, QVariantMap& values) { seen = values; };
    CommandExportOrthophoto ortho;
    ortho.setServices(*ui);
    // Without a model view: the axes of a default viewpoint.
    EXPECT_FALSE(ortho.configureChunk(chunk));
    // The list is flat: three components of the view's x axis, then three of its y axis.
    EXPECT_EQ(seen.value("view_axes").toList(), (QVariantList{1.0, 0.0, 0.0, 0.0, 1.0, 0.0}));

    // A view turned a quarter about z: its x along world y, its y along minus world x.
    Viewpoint view;
    view.rot = matrix3d{};
    // The axes are the matrix columns: column 0 becomes (0, 1, 0) and column 1 becomes (-1, 0, 0),
    // the order expected in view_axes. Reading rows instead would flip the signs.
    view.rot(0, 1) = -1, view.rot(1, 0) = 1, view.rot(2, 2) = 1;
    ui->modelView = view;
    EXPECT_FALSE(ortho.configureChunk(chunk));
    EXPECT_EQ(seen.value("view_axes").toList(), (QVariantList{0.0, 1.0, 0.0, -1.0, 0.0, 0.0}));
}

TEST_F(ExportRastersTest, NoDataValueRoundTripsAsTextAndSettingsSurviveACancelledFile) {
    addModels();
    georeference();
    // The value is stored as text. -9999.5 has an exact binary form, so both the number and the
    // text written back can be compared exactly.
    settings->setValue("main/dem_nodata_value", "-9999.5");
    settings->setValue("main/ortho_mosaic_reduction", 2);
    QVariantMap seen;
    ui->dialogEdit = [&seen](const QString&, QVariantMap& values) {
        // The copy is taken before the edit, so seen holds what the command offered and not the
        // changed crop_borders.
        seen = values;
        values["crop_borders"] = false;
    };
    CommandExportDem dem;
    dem.setServices(*ui);
    EXPECT_FALSE(dem.configureChunk(chunk));  // the file dialog is cancelled
    EXPECT_DOUBLE_EQ(seen.value("nodata_value").toDouble(), -9999.5);
    EXPECT_EQ(settings->value("main/dem_nodata_value").toString(), "-9999.5");
    // The edited value is stored although the file dialog was cancelled: settings are saved once
    // the dialog is accepted, before a path exists.
    EXPECT_EQ(settings->value("main/dem_crop_borders").toInt(), 0);
    EXPECT_TRUE(ui->messages.empty());

    CommandExportOrthophoto ortho;
    ortho.setServices(*ui);
    ui->fileAnswers.push_back({dir.filePath("o.png")});
    ui->filterAnswers.push_back("PNG (*.png)");
    ASSERT_TRUE(ortho.configureChunk(chunk));
    // The callback above is still installed but touches only crop_borders, so the 2 comes from the
    // stored setting.
    EXPECT_EQ(ortho.task_.mosaic_reduction, 2);
    EXPECT_EQ(ortho.task_.export_format, 0);
}

TEST_F(ExportRastersTest, BatchRegionNoDataAndActiveFrameOnly) {
    CommandExportDem dem;
    dem.setServices(*ui);
    QList<BatchParameter*> rows = dem.batchParameters();
    ASSERT_EQ(rows.size(), 8);
    EXPECT_EQ(rows[2]->displayText, "No-data value");
    EXPECT_EQ(rows[7]->displayText, "Use custom region");
    ASSERT_EQ(rows[7]->children.size(), 4);
    EXPECT_EQ(rows[0]->fileFilter,
              "GeoTIFF Elevation Data (*.tif);;Arc/Info ASCII Grid (*.asc);;BIL (*.bil);;XYZ (*.xyz)");
    // -32767.5 fits a float exactly, so the narrowing to the task's float field loses nothing.
    rows[2]->currentValue = -32767.5;
    // The corners are filled while the region is switched off, to show that their values are
    // ignored until the parent row is true.
    for (BatchParameter* corner : rows[7]->children)
        corner->currentValue = 5.0;
    rows[7]->currentValue = false;
    dem.applyBatchParameters();
    EXPECT_FLOAT_EQ(dem.task_.nodata_value, -32767.5f);
    EXPECT_EQ(dem.task_.region[0], DBL_MAX);
    EXPECT_EQ(dem.task_.region[2], -DBL_MAX);
    // Only the switch changes here; the corner values entered earlier now reach the task.
    rows[7]->currentValue = true;
    dem.applyBatchParameters();
    EXPECT_EQ(dem.task_.region[0], 5.0);
    EXPECT_EQ(dem.task_.region[3], 5.0);

    CommandExportOrthophoto ortho;
    ortho.setServices(*ui);
    rows = ortho.batchParameters();
    // The values are not in ascending order, so a choice's position must not be taken for its
    // value: position 0 means 3.
    EXPECT_EQ(rows[2]->choiceValues, (QList<QVariant>{3, 0, 2, 1, 4}));

    chunk->addFrame();
    chunk->addFrame();
    chunk->setActiveFrame(1);
    // The result holds frame keys, not positions, and leaves out the inactive frames.
    EXPECT_EQ(dem.selectFrames(chunk), std::set<std::int32_t>{chunk->frameAt(1)->key()});
}

TEST_F(ExportRastersTest, KmzIsOfferedOnlyForAChunkThatReachesWgs84) {
    addModels();
    EXPECT_FALSE(CommandExportDemKml::isApplicable(chunk));
    EXPECT_FALSE(CommandExportOrthophotoKml::isApplicable(chunk));
    georeference();
    EXPECT_TRUE(CommandExportDemKml::isApplicable(chunk));
    EXPECT_TRUE(CommandExportOrthophotoKml::isApplicable(chunk));
    // The datum loses its link to WGS 84 along with its name, index and authority, so it can't be
    // recognised as a known one either.
    CoordinateSystem isolated = CoordinateSystem::fromString("EPSG::4326");
    Datum datum = isolated.datum();
    datum.name = "Isolated";
    datum.hasToWgs84 = false;
    datum.epsgIndex = -1;
    datum.authority.clear();
    isolated.setDatum(datum);
    chunk->setCrs(isolated);
    EXPECT_FALSE(CommandExportDemKml::isApplicable(chunk));
    // configureChunk repeats the check itself and gives up before a dialog opens.
    EXPECT_FALSE(served(*ui, CommandExportOrthophotoKml()).configureChunk(chunk));
    EXPECT_TRUE(ui->dialogsShown.empty());
}

TEST_F(ExportRastersTest, KmzTileSizeFromSettingsAndBelowOneRefused) {
    addModels();
    georeference();
    // Falling back to 256 is not just for values below one: 300 is replaced as well, while 1024 is
    // kept.
    const struct {
        QVariant stored;
        int expected;
    } rows[] = {{1024, 1024}, {0, 256}, {-5, 256}, {300, 256}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.stored.toString().toStdString());
        settings->setValue("main/dem_kmz_tile_size", row.stored);
        QVariantMap seen;
        ui->dialogEdit = [&seen](const QString&, QVariantMap& values) { seen = values; };
        ui->fileAnswers.push_back({dir.filePath("dem.kmz")});
        CommandExportDemKml command;
        command.setServices(*ui);
        ASSERT_TRUE(command.configureChunk(chunk));
        EXPECT_EQ(seen.value("tile_width").toInt(), row.expected);
        EXPECT_EQ(command.task_.tile_width, row.expected);
        EXPECT_EQ(command.task_.tile_height, row.expected);
        // The corrected size is written back, so a bad stored value is gone after one accepted
        // run.
        EXPECT_EQ(settings->value("main/dem_kmz_tile_size").toInt(), row.expected);
        EXPECT_TRUE(command.task_.export_kmz);
        EXPECT_EQ(command.task_.export_format, 4);
    }
    // A dialog answering 0 leaves the size read before it.
    ui->dialogEdit = [](const QString&, QVariantMap& values) { values["tile_width"] = 0; };
    ui->fileAnswers.push_back({dir.filePath("o.kmz")});
    CommandExportOrthophotoKml ortho;
    ortho.setServices(*ui);
    ASSERT_TRUE(ortho.configureChunk(chunk));
    // The DEM setting holds 256 after the last row; the orthophoto command does not read it and
    // keeps its own 512.
    EXPECT_EQ(ortho.task_.tile_width, 512);
    ASSERT_FALSE(ui->fileDialogsShown.empty());
    EXPECT_EQ(ui->fileDialogsShown.back().filter, "Google Earth KMZ (*.kmz)");
}

TEST_F(ExportRastersTest, KmzOfSeveralFramesNumbersTheFilesPerFrame) {
    // The field goes before the extension, and a dot in a folder name (out.d) is not taken for
    // one. A path that already has the field, or a chunk with one frame, is sent as it stands.
    const struct {
        std::size_t frames;
        const char* path;
        const char* sent;
    } rows[] = {{2, "out/dem.kmz", "out/dem_{frame}.kmz"},
                {2, "out.d/dem", "out.d/dem_{frame}"},
                {2, "out/{frame}.kmz", "out/{frame}.kmz"},
                {1, "out/dem.kmz", "out/dem.kmz"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        std::shared_ptr<Chunk> target = workspace->createChunk();
        // A new chunk already has one frame, so counting starts at 1.
        for (std::size_t i = 1; i < row.frames; ++i)
            target->addFrame();
        CommandExportDemKml command;
        command.setServices(*ui);
        command.task_.path = row.path;
        std::vector<BatchTaskSpec> records;
        ASSERT_TRUE(command.createChunkJobs(records, {target}));
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].params.at("path").toString(), row.sent);
        // Only the record gets the numbered name. The command keeps the user's path, so making
        // jobs again starts from the same name.
        EXPECT_EQ(command.task_.path, row.path);
    }
}

}  // namespace export_rasters_test
