/*
 * Drives the synthesize dialog through its named text fields and compares the command with what
 * was shown or typed. A typical case builds a command on the fixture's scene and a dialog over it,
 * sets some texts, calls accept directly and reads the command. The expected values rest on a
 * fresh command's defaults, among them five images of 4365 x 2908 pixels, a focal length of 4000
 * and a blur of 5. Warnings are recorded in the fixture's ui_, where the refusal test counts them.
 */
#include "lens/gui/dialogs/synthesize_dialog.h"

#include <gtest/gtest.h>

#include <QLineEdit>

#include "lens/gui/commands/cmd_synthesize.h"
#include "lens/gui/lens_widget_test_util.h"
#include "lens/scene.h"

namespace lens {
namespace {

class SynthesizeDialogTest : public LensWidgetTest {
protected:
    // Reports a missing field by its name. It is EXPECT and not ASSERT because ASSERT returns
    // without a value and so needs a void function.
    QLineEdit* edit(SynthesizeDialog& dialog, const char* name) {
        auto* e = dialog.findChild<QLineEdit*>(QLatin1String(name));
        EXPECT_TRUE(e) << name;
        return e;
    }
    // Outlives the commands built on it, which are locals of the test bodies.
    Scene scene_;
};

TEST_F(SynthesizeDialogTest, ShowsTheFieldsInTheirUnits) {
    CmdSynthesize command(scene_, nullptr);
    // Set before the dialog exists, since the fields are filled once, in its constructor.
    command.parameters.clampLo = 0.05;
    SynthesizeDialog dialog(&command, nullptr);
    EXPECT_EQ(dialog.windowTitle(), "Test project options");
    // The size is 4365 * 2908 / 999600 = 12.698499, shown with six digits as 12.6985.
    const struct {
        const char* name;
        const char* text;
    } shown[] = {{"editImageCount", "5"}, {"editMPix", "12.6985"}, {"editMaxTilt", "30"},
                 {"editBlur", "5"},       {"editNoise", "10"},     {"editClampLo", "5"},
                 {"editClampHi", "10"},   {"editCellSize", "150"}, {"editF", "4000"},
                 {"editAspect", "1"},     {"editK1", "0"},         {"editP2", "0"}};
    for (const auto& s : shown)
        EXPECT_EQ(edit(dialog, s.name)->text(), s.text) << s.name;
    dialog.show();
    expectScreenshot(dialog, QStringLiteral("synthesize_dialog"),
                     QSize(SynthesizeDialog::kWidth, SynthesizeDialog::kHeight));

    // The open dialog does not follow the command, so a second one is built to show these values.
    command.parameters.maxTilt = 0.5;
    command.synth_width = 1225;
    command.synth_height = 816;
    SynthesizeDialog other(&command, nullptr);
    EXPECT_EQ(edit(other, "editMaxTilt")->text(), "28.6479");
    EXPECT_EQ(edit(other, "editMPix")->text(), "1");
}

// OK unchanged keeps the size (the shown megapixels are rounded); an edited value sets it, each
// side truncated.
TEST_F(SynthesizeDialogTest, SizeFromTheMegapixelsOnlyWhenEdited) {
    // For "2" the root is 1.414214, so the sides are 1732.41 and 1153.998, cut to 1732 and 1153.
    // For "4" both base sides double. "-3" is raised to 0 before the root is taken.
    const struct {
        const char* mpix;  // null: left as shown
        int width, height;
    } cases[] = {{nullptr, 4365, 2908}, {"4", 2450, 1632}, {"2", 1732, 1153}, {"1", 1225, 816}, {"-3", 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mpix ? c.mpix : "unchanged");
        CmdSynthesize command(scene_, nullptr);
        SynthesizeDialog dialog(&command, nullptr);
        if (c.mpix)
            edit(dialog, "editMPix")->setText(c.mpix);
        // The dialog was not shown here; QDialog::accept sets the result code all the same.
        dialog.accept();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(command.synth_width, c.width);
        EXPECT_EQ(command.synth_height, c.height);
    }
}

TEST_F(SynthesizeDialogTest, WritesTheEditsBack) {
    CmdSynthesize command(scene_, nullptr);
    SynthesizeDialog dialog(&command, nullptr);
    // The "x" typed as noise reads as 0 and is accepted. The clamps add up to 25, well under the
    // limit of 100.
    const struct {
        const char* name;
        const char* text;
    } typed[] = {{"editImageCount", "12"}, {"editMaxTilt", "45"}, {"editBlur", "2.5"},    {"editNoise", "x"},
                 {"editClampLo", "5"},     {"editClampHi", "20"}, {"editCellSize", "80"}, {"editF", "3000"},
                 {"editAspect", "1.5"},    {"editK1", "-0.1"},    {"editK2", "0.02"},     {"editP1", "0.001"},
                 {"editP2", "-0.002"}};
    for (const auto& t : typed)
        edit(dialog, t.name)->setText(t.text);
    dialog.accept();
    const SynthesisParameters& p = command.parameters;
    EXPECT_EQ(command.synth_count, 12);
    // Values scaled by pi or 0.01 are compared within rounding. The others come straight from the
    // parsed text, or from 1.5 * 3000, which is exact.
    EXPECT_DOUBLE_EQ(p.maxTilt, 45 * 3.14159265358979323846 / 180);
    EXPECT_EQ(p.blur, 2.5);
    EXPECT_EQ(p.noise, 0.0);
    EXPECT_DOUBLE_EQ(p.clampLo, 0.05);
    EXPECT_DOUBLE_EQ(p.clampHi, 0.2);
    EXPECT_EQ(p.cellSize, 80.0);
    EXPECT_EQ(p.fx, 3000.0);
    EXPECT_EQ(p.fy, 4500.0);  // the aspect times the new focal length
    EXPECT_EQ(p.k1, -0.1);
    EXPECT_EQ(p.k2, 0.02);
    EXPECT_EQ(p.p1, 0.001);
    EXPECT_EQ(p.p2, -0.002);

    // Here the field first shows 0.75. Typing 1 with the focal length left at 4000 must bring fy
    // to 4000.
    CmdSynthesize square(scene_, nullptr);
    square.parameters.fy = 3000.0;
    SynthesizeDialog again(&square, nullptr);
    edit(again, "editAspect")->setText("1");
    again.accept();
    EXPECT_EQ(square.parameters.fy, 4000.0);
}

// A blur of 0 and clamps covering the grey range are refused: warning, dialog open, command as
// it was.
TEST_F(SynthesizeDialogTest, RefusesValuesTheRendererCannotTake) {
    // A low clamp of 90 meets the default high clamp of 10, and a sum of 100 is already too much.
    // "abc" reads as 0, which is acceptable alone, so that row also sets the low clamp to 100.
    const struct {
        const char* name;
        const char* text;
    } refused[] = {{"editBlur", "0"}, {"editBlur", "-1"}, {"editClampLo", "90"}, {"editClampHi", "abc"}};
    for (const auto& r : refused) {
        SCOPED_TRACE(r.name);
        // The record belongs to the fixture and spans the rows; without clearing it the count of
        // one would fail from the second row on.
        ui_.warnings.clear();
        CmdSynthesize command(scene_, nullptr);
        SynthesizeDialog dialog(&command, nullptr);
        // A valid edit beside the bad one: had accept written the count before its checks, the
        // command would hold 9 instead of 5.
        edit(dialog, "editImageCount")->setText("9");
        if (std::string(r.name) == "editClampHi")
            edit(dialog, "editClampLo")->setText("100");
        edit(dialog, r.name)->setText(r.text);
        // Shown first, so that being visible after accept means the dialog stayed open.
        dialog.show();
        dialog.accept();
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_EQ(ui_.warnings.size(), 1u);
        EXPECT_EQ(command.synth_count, 5);
        EXPECT_EQ(command.parameters.blur, 5.0);
    }
}

}  // namespace
}  // namespace lens
