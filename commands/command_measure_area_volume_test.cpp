// The measure area and volume command: the printed and shown values, the chunk scale, refusals.
#include <gtest/gtest.h>

#include "commands/command_kinds.h"
#include "commands/mesh_operations_test_util.h"
#include "document/records/chunk_transform.h"
#include "processing/mesh/mesh_metrics.h"
#include "processing/mesh/mesh_test_meshes.h"

namespace measure_area_volume_test {

using mesh_operations_test::MeshOperationTest;

// Gives each test a way to mark the chunk's scale as set, which the command demands before it
// measures anything.
class MeasureAreaVolumeTest : public MeshOperationTest {
protected:
    void setScale(double scale) {
        ChunkTransform transform;
        transform.storedScale = scale;
        // The flag is what makes the chunk measurable; the stored number alone would leave the
        // command inapplicable.
        transform.scaleSet = true;
        chunk->setTransform(transform);
    }
};

TEST_F(MeasureAreaVolumeTest, PrintsAndShowsAreaAndVolumeInScaledUnits) {
    // Two of the cube's twelve triangles go, one whole side of area 1, which leaves an area of 6 -
    // 1 = 5 and a surface that no longer encloses anything.
    std::vector<mesh_fixtures::Corners> openBox = mesh_fixtures::cubeFaces();
    openBox.erase(openBox.begin(), openBox.begin() + 2);  // no bottom
    struct Case {
        const char* name;
        double scale;
        std::vector<mesh_fixtures::Corners> faces;
        const char* printed;
        double area, volume;
    };
    // Scale 2 multiplies the area by 2 * 2, from 6 to 24, and the volume by 2 * 2 * 2, from 1 to
    // 8. The open box must report volume 0 instead of a partial figure.
    const std::vector<Case> cases = {
        {"unit cube", 1, mesh_fixtures::cubeFaces(), "Area: 6\nVolume: 1\n", 6, 1},
        {"cube at scale 2", 2, mesh_fixtures::cubeFaces(), "Area: 24\nVolume: 8\n", 24, 8},
        {"open box", 1, openBox, "Area: 5\nVolume: 0\n", 5, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setScale(c.scale);
        setMesh(mesh_fixtures::model(mesh_fixtures::cubeCorners(), c.faces));
        ASSERT_TRUE(CommandMeasureAreaVolume::isApplicable(chunk));
        // No case expects -1, so a metrics dialog that was not shown cannot pass for a measured
        // value.
        double area = -1, volume = -1;
        ui->dialogsShown.clear();
        ui->meshMetricsEdit = [&](const CmdMeshMetrics& metrics) {
            area = metrics.area;
            volume = metrics.volume;
        };
        CommandMeasureAreaVolume command;
        command.setServices(*ui);
        testing::internal::CaptureStdout();
        EXPECT_TRUE(command.execChunk(chunk));
        const std::string printed = testing::internal::GetCapturedStdout();
        // Searched for as a part of the output, so other console lines around the two values do no
        // harm.
        EXPECT_NE(printed.find(c.printed), std::string::npos) << printed;
        EXPECT_EQ(ui->dialogsShown, std::vector<QString>{"MeshMetricsDialog"});
        EXPECT_NEAR(area, c.area, 1e-9);
        EXPECT_NEAR(volume, c.volume, 1e-9);
    }
    EXPECT_TRUE(ui->messages.empty());
}

TEST_F(MeasureAreaVolumeTest, WithoutScaleOrMeshNotApplicableAndSilent) {
    EXPECT_FALSE(CommandMeasureAreaVolume::isApplicable(nullptr));
    setMesh(mesh_fixtures::model(mesh_fixtures::cubeCorners(), mesh_fixtures::cubeFaces()));
    EXPECT_FALSE(CommandMeasureAreaVolume::isApplicable(chunk));  // unscaled
    CommandMeasureAreaVolume command;
    command.setServices(*ui);
    EXPECT_FALSE(command.execChunk(chunk));
    // From here the scale is set and the model is gone, so the refusal can only come from the
    // missing mesh.
    setScale(1);
    chunk->frame()->clearModel();
    EXPECT_FALSE(CommandMeasureAreaVolume::isApplicable(chunk));
    EXPECT_FALSE(command.execChunk(chunk));
    EXPECT_TRUE(ui->messages.empty());
    EXPECT_TRUE(ui->dialogsShown.empty());
}

}  // namespace measure_area_volume_test
