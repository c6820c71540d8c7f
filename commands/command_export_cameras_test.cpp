#include <algorithm>

#include <gtest/gtest.h>

#include "commands/command_kinds.h"
#include "commands/export_commands_test_fixture.h"
#include "document/records/camera.h"

namespace export_cameras_test {

using export_commands_test::ExportCommandsFixture;

class ExportCamerasTest : public ExportCommandsFixture {
protected:
    void SetUp() override {
        ExportCommandsFixture::SetUp();
        matrix4d pose;
        for (int i = 0; i < 4; ++i)
            pose(i, i) = 1;
        chunk->addCamera()->setTransform(pose);
    }
    // Configures with the file and the filter answered; the command for inspection.
    bool configure(CommandExportCameras& command, const QString& filter) {
        ui->fileAnswers.push_back({dir.filePath("cameras.out")});
        ui->filterAnswers.push_back(filter);
        return command.configureChunk(chunk);
    }
    static void expectMatrix(const matrix4d& actual, const double (&expected)[16]) {
        for (int i = 0; i < 16; ++i)
            EXPECT_NEAR(actual[i], expected[i], 1e-6) << "entry " << i;
    }
};

TEST_F(ExportCamerasTest, FilterTextDecidesTheFormatAndIsRemembered) {
    const struct {
        const char* filter;
        int format;
    } rows[] = {{"Omega Phi Kappa (*.txt)", 4},
                {"Boujou (*.txt)", 3},
                {"Inpho Project File (*.prj)", 8},
                {"Lumakorde XML (*.xml)", 0}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.filter);
        CommandExportCameras command;
        command.setServices(*ui);
        ASSERT_TRUE(configure(command, row.filter));
        EXPECT_EQ(command.task_.format, row.format);
        EXPECT_EQ(settings->value("main/format_export_cameras").toInt(), row.format);
    }
    // CHAN takes its two orders from its options dialog; a cancel there stops.
    ui->dialogEdit = [](const QString& name, QVariantMap& values) {
        if (name == "ExportChanDialog")
            values = {{"order_transform", 2}, {"order_rotate", 1}};
    };
    CommandExportCameras chan;
    chan.setServices(*ui);
    ASSERT_TRUE(configure(chan, "CHAN files (*.chan)"));
    EXPECT_EQ(chan.task_.format, 1);
    EXPECT_EQ(chan.task_.order_transform, 2);
    EXPECT_EQ(chan.task_.order_rotate, 1);
    ui->dialogAnswers.push_back(false);
    EXPECT_FALSE(configure(chan, "CHAN files (*.chan)"));
    // The next dialog preselects the remembered format; Bundler asks first and a No stops.
    settings->setValue("main/format_export_cameras", 2);
    CommandExportCameras bundler;
    bundler.setServices(*ui);
    ui->fileAnswers.push_back({dir.filePath("c.out")});
    EXPECT_FALSE(bundler.configureChunk(chunk));
    EXPECT_EQ(ui->fileDialogsShown.back().selectedFilter, "Bundler (*.out)");
    ASSERT_FALSE(ui->messages.empty());
    EXPECT_EQ(ui->messages.back().kind, HeadlessUiServices::MessageKind::Question);
}

TEST_F(ExportCamerasTest, TransformsOfTheWrittenCameras) {
    // Unreferenced: the chunk matrix alone (the identity here), no projection dialog.
    {
        ui->questionAnswers.push_back(true);
        CommandExportCameras command;
        command.setServices(*ui);
        ASSERT_TRUE(configure(command, "Bundler (*.out)"));
        EXPECT_TRUE(ui->dialogsShown.empty());
        EXPECT_FALSE(command.task_.transform.isProjected());
        expectMatrix(command.task_.transform.matrix(), {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
    }
    georeference();
    // XML: east-north-up at the chunk origin, (6378137, 0, 0): east is +y, north +z, up +x, so
    // L × C maps p to 2·(p.y, p.z, p.x).
    {
        CommandExportCameras command;
        command.setServices(*ui);
        ASSERT_TRUE(configure(command, "Lumakorde XML (*.xml)"));
        EXPECT_FALSE(command.task_.transform.isProjected());
        expectMatrix(command.task_.transform.matrix(), {0, 2, 0, 0, 0, 0, 2, 0, 2, 0, 0, 0, 0, 0, 0, 1});
        EXPECT_TRUE(std::find(ui->dialogsShown.begin(), ui->dialogsShown.end(), "ProjectionDialog") ==
                    ui->dialogsShown.end());
    }
    // Bundler in WGS 84: projected, the same datum, so D × C is C.
    {
        ui->questionAnswers.push_back(true);
        CommandExportCameras command;
        command.setServices(*ui);
        ASSERT_TRUE(configure(command, "Bundler (*.out)"));
        EXPECT_EQ(ui->dialogsShown.back(), "ProjectionDialog");
        ASSERT_TRUE(command.task_.transform.isProjected());
        EXPECT_TRUE(command.task_.transform.crs().isGeographic());
        expectMatrix(command.task_.transform.matrix(),
                     {2, 0, 0, 6378137.0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1});
        expectMatrix(command.task_.transform.postMatrix(), {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
    }
    // A chunk datum that reaches no other: the choice of WGS 84 is refused.
    CoordinateSystem isolated = chunk->crs();
    Datum datum = isolated.datum();
    datum.name = "Isolated";
    datum.hasToWgs84 = false;
    datum.epsgIndex = -1;
    datum.authority.clear();
    isolated.setDatum(datum);
    chunk->setCrs(isolated);
    ui->dialogEdit = [](const QString& name, QVariantMap& values) {
        if (name == "ProjectionDialog")
            values["crs"] = QVariant::fromValue(CoordinateSystem::fromString("EPSG::4326"));
    };
    CommandExportCameras refused;
    refused.setServices(*ui);
    EXPECT_FALSE(configure(refused, "Omega Phi Kappa (*.txt)"));
    ASSERT_FALSE(ui->messages.empty());
    EXPECT_EQ(ui->messages.back().text, "Selected transformation is not supported.");
}

}  // namespace export_cameras_test
