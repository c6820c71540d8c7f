// The measure area and volume command: the printed and shown values, the chunk scale, refusals.
#include <gtest/gtest.h>
#include <QLineEdit>

#include "commands/command_kinds.h"
#include "commands/mesh_metrics_dialog.h"
#include "commands/mesh_operations_test_util.h"
#include "document/records/chunk_transform.h"
#include "processing/mesh/mesh_test_meshes.h"

namespace measure_area_volume_test {

using mesh_operations_test::MeshOperationTest;

class MeasureAreaVolumeTest : public MeshOperationTest {
protected:
    void setScale(double scale) {
        ChunkTransform transform;
        transform.storedScale = scale;
        transform.scaleSet = true;
        chunk->setTransform(transform);
    }
};

TEST_F(MeasureAreaVolumeTest, PrintsAndShowsAreaAndVolumeInScaledUnits) {
    std::vector<mesh_fixtures::Corners> openBox = mesh_fixtures::cubeFaces();
    openBox.erase(openBox.begin(), openBox.begin() + 2);  // no bottom
    struct Case {
        const char* name;
        double scale;
        std::vector<mesh_fixtures::Corners> faces;
        const char* printed;
        QString area, volume;
    };
    const std::vector<Case> cases = {
        {"unit cube", 1, mesh_fixtures::cubeFaces(), "Area: 6\nVolume: 1\n", "6", "1"},
        {"cube at scale 2", 2, mesh_fixtures::cubeFaces(), "Area: 24\nVolume: 8\n", "24", "8"},
        {"open box", 1, openBox, "Area: 5\nVolume: 0\n", "5", "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setScale(c.scale);
        setMesh(mesh_fixtures::model(mesh_fixtures::cubeCorners(), c.faces));
        ASSERT_TRUE(CommandMeasureAreaVolume::isApplicable(chunk));
        QString area, volume, title;
        ui->widgetDialogEdit = [&](QDialog& dialog) {
            auto& metrics = static_cast<MeshMetricsDialog&>(dialog);
            title = dialog.windowTitle();
            area = metrics.areaEdit()->text();
            volume = metrics.volumeEdit()->text();
            EXPECT_TRUE(metrics.areaEdit()->isReadOnly());
        };
        CommandMeasureAreaVolume command;
        testing::internal::CaptureStdout();
        EXPECT_TRUE(command.execChunk(chunk));
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_NE(printed.find(c.printed), std::string::npos) << printed;
        EXPECT_EQ(title, "Measure Area and Volume");
        EXPECT_EQ(area, c.area);
        EXPECT_EQ(volume, c.volume);
    }
    EXPECT_TRUE(ui->messages.empty());
}

TEST_F(MeasureAreaVolumeTest, DialogShowsSixSignificantDigits) {
    CmdMeshMetrics metrics;
    metrics.area = 1234567.89;
    metrics.volume = 0.000123456789;
    MeshMetricsDialog dialog(metrics, nullptr);
    EXPECT_EQ(dialog.areaEdit()->text(), "1.23457e+06");
    EXPECT_EQ(dialog.volumeEdit()->text(), "0.000123457");
    mesh_operations_test::expectScreenshot(dialog, "mesh_metrics_dialog.png");
}

TEST_F(MeasureAreaVolumeTest, WithoutScaleOrMeshNotApplicableAndSilent) {
    EXPECT_FALSE(CommandMeasureAreaVolume::isApplicable(nullptr));
    setMesh(mesh_fixtures::model(mesh_fixtures::cubeCorners(), mesh_fixtures::cubeFaces()));
    EXPECT_FALSE(CommandMeasureAreaVolume::isApplicable(chunk));  // unscaled
    CommandMeasureAreaVolume command;
    EXPECT_FALSE(command.execChunk(chunk));
    setScale(1);
    chunk->frame()->clearModel();
    EXPECT_FALSE(CommandMeasureAreaVolume::isApplicable(chunk));
    EXPECT_FALSE(command.execChunk(chunk));
    EXPECT_TRUE(ui->messages.empty());
    EXPECT_TRUE(ui->dialogsShown.empty());
}

}  // namespace measure_area_volume_test
