// The area and volume dialog: read-only values with six significant digits.
#include "gui/dialogs/mesh_metrics_dialog.h"

#include <gtest/gtest.h>
#include <QLabel>
#include <QLineEdit>

#include "gui/dialogs/mesh_dialogs_test_util.h"
#include "processing/mesh/mesh_metrics.h"

namespace mesh_metrics_dialog_test {

// The cases cover exponent form, plain small numbers, and rounding: 24.0000004 loses its tail at
// six digits and reads "24".
TEST(MeshMetricsDialog, ShowsSixSignificantDigitsReadOnly) {
    shell_test::application();
    struct Case {
        double area, volume;
        const char *areaText, *volumeText;
    };
    for (const Case& c : {Case{1234567.89, 0.000123456789, "1.23457e+06", "0.000123457"},
                          Case{6, 1, "6", "1"}, Case{24.0000004, 0, "24", "0"}}) {
        // The closed flag is left at its default, and the missing note checked below depends on
        // that default meaning a closed mesh.
        CmdMeshMetrics metrics;
        metrics.area = c.area;
        metrics.volume = c.volume;
        MeshMetricsDialog dialog(metrics, nullptr);
        EXPECT_EQ(dialog.windowTitle(), "Measure Area and Volume");
        EXPECT_EQ(dialog.areaEdit()->text(), c.areaText);
        EXPECT_EQ(dialog.volumeEdit()->text(), c.volumeText);
        EXPECT_TRUE(dialog.areaEdit()->isReadOnly());
        EXPECT_TRUE(dialog.volumeEdit()->isReadOnly());
        // Only the first case exceeds a million, so the picture is taken once, with the longest
        // texts in the fields.
        if (c.area > 1e6)
            mesh_dialogs_test::expectScreenshot(dialog, "mesh_metrics_dialog.png");
        EXPECT_EQ(dialog.openNote(), nullptr);
    }
}

// An open mesh's volume of 0 is no measurement, and the dialog says so.
TEST(MeshMetricsDialog, AnOpenMeshSaysWhyItsVolumeIsZero) {
    shell_test::application();
    CmdMeshMetrics metrics;
    metrics.area = 12.5;
    // The volume is not set, so the "0" expected below is the record's default.
    metrics.closed = false;
    MeshMetricsDialog dialog(metrics, nullptr);
    EXPECT_EQ(dialog.volumeEdit()->text(), "0");
    // An ASSERT, because the next check dereferences the note and must not run on a null pointer.
    ASSERT_NE(dialog.openNote(), nullptr);
    EXPECT_EQ(dialog.openNote()->text(),
              "The mesh is open (it has holes), so it encloses no volume. Close the holes "
              "(Tools > Mesh > Close Holes) to measure it.");
    mesh_dialogs_test::expectScreenshot(dialog, "mesh_metrics_dialog_open.png");
}

}  // namespace mesh_metrics_dialog_test
