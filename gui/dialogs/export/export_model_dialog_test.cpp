/*
 * Checks which options the model export dialog offers for each format, what it writes into the
 * task and what comes back through the value map. A stub factory supplies the capability bits, so
 * the dialog's own logic runs without a real writer. Most tests show the dialog through the
 * fixture's open, which sets its inputs first, then work the controls and call accept directly.
 * The last one goes through exec instead, where a prepared callback has to answer the modal
 * dialog.
 */
#include "gui/dialogs/export/export_model_dialog.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>

#include "document/georeference_test_util.h"
#include "document/products/mesh_writer.h"
#include "exports/export_tasks.h"
#include "gui/dialogs/coordinate_system_test_util.h"
#include "gui/dialogs/export/model_export_test_util.h"
#include "gui/dialogs/processing_dialogs_test_util.h"
#include "gui/shell/dialog_test_hook.h"

namespace export_model_dialog_test {

using namespace processing_dialogs_test;

// A writer with given capability bits, so that the tables do not depend on the format libraries.
class StubMeshWriter : public MeshWriter {
public:
    explicit StubMeshWriter(int bits) : bits_(bits) {}
    // The one thing the dialog asks of a writer, so the stub needs no other override.
    int capabilities() const override { return bits_; }

private:
    int bits_;
};

// The landed writers' bits by format code; a code without a row has no writer.
std::unique_ptr<MeshWriter> stubWriter(int format) {
    // Each value is a sum of single bits. 21 is 1 + 4 + 16, and the OBJ row below accordingly
    // expects text, texture and normals; STL's 3 is 1 + 2, text and binary. VRML (3) is left out
    // to cover a format without a writer.
    const std::map<int, int> bits = {{1, 21}, {2, 14},  {4, 55},   {5, 61}, {6, 54}, {7, 118},
                                     {8, 1},  {9, 127}, {10, 125}, {12, 3}, {13, 1}};
    const auto it = bits.find(format);
    return it == bits.end() ? nullptr : std::make_unique<StubMeshWriter>(it->second);
}

// "EC" enabled and checked, "-C" disabled and checked, "E-", "--".
std::string state(const QAbstractButton& button) {
    return std::string(button.isEnabled() ? "E" : "-") + (button.isChecked() ? "C" : "-");
}

class ExportModelDialogTest : public coordinate_system_test::RecentStoreTest {
protected:
    // Must stay ahead of chunk, whose initialiser uses it.
    std::shared_ptr<Workspace> workspace = Workspace::create();
    std::shared_ptr<Chunk> chunk = addChunk(*workspace, "Chunk 1", 2, 3);
    // The dialogs only borrow the task. As a fixture member it outlives those local to a test
    // body, and it keeps its values from one dialog to the next unless a test resets it.
    TaskExportModel task;

    // show runs showEvent at once, so the inputs, the stub factory among them, have to be in place
    // before it.
    void open(ExportModelDialog& dialog, bool texture = true, bool colors = true) {
        dialog.task = &task;
        dialog.chunk = chunk.get();
        dialog.hasTexture = texture;
        dialog.hasVertexColors = colors;
        dialog.writerFactory = stubWriter;
        dialog.show();
    }
};

// Walks the formats through a fresh dialog each. A precision is shown where text output exists,
// yet its edit is enabled whenever binary is unchecked: VRML has no writer, so its edit is empty
// but still editable.
TEST_F(ExportModelDialogTest, EachFormatOffersWhatItsWriterHonours) {
    const struct {
        int format;
        const char* title;
        // binary, texture, cameras, normals, colours, comment
        const char* checks[6];
        const char* precision;
        bool precisionEditable;
        bool tiffAndExr;
        bool shift;
    } rows[] = {
        {4, "PLY", {"EC", "EC", "--", "EC", "EC", "--"}, "6", false, true, true},
        {1, "Wavefront OBJ", {"--", "EC", "--", "EC", "--", "--"}, "6", true, true, true},
        {12, "STL", {"EC", "--", "--", "--", "--", "--"}, "6", false, false, true},
        {8, "DXF Polyline", {"--", "--", "--", "--", "--", "--"}, "6", true, false, true},
        {13, "DXF 3DFace", {"--", "--", "--", "--", "--", "--"}, "6", true, false, true},
        {2, "3DS", {"-C", "EC", "EC", "--", "--", "--"}, "", false, true, true},
        {9, "FBX", {"EC", "EC", "EC", "EC", "EC", "EC"}, "6", false, true, true},
        {10, "Google Earth KMZ", {"--", "EC", "EC", "EC", "EC", "EC"}, "6", true, false, false},
        {7, "PDF", {"-C", "EC", "--", "EC", "EC", "EC"}, "", false, false, false},
        {6, "U3D", {"-C", "EC", "--", "EC", "EC", "--"}, "", false, false, true},
        {5, "Collada", {"--", "EC", "EC", "EC", "EC", "--"}, "6", true, true, true},
        // No writer: nothing offered.
        {3, "VRML", {"--", "--", "--", "--", "--", "--"}, "", true, false, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.title);
        // The default task has all six options on, as the FBX row shows, so a "--" in a row comes
        // from a bit the writer lacks and not from the task.
        task = TaskExportModel();
        task.format = row.format;
        task.comment = "note";
        ExportModelDialog dialog;
        open(dialog);
        EXPECT_EQ(dialog.windowTitle(), QString("Export Model - ") + row.title);
        // In the order of the rows' checks, since the loop pairs the two arrays by index.
        const QAbstractButton* checks[] = {dialog.checkBinary,        dialog.checkExportTexture,
                                           dialog.checkExportCameras, dialog.checkExportNormals,
                                           dialog.checkExportColors,  dialog.checkComment};
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(state(*checks[i]), row.checks[i]) << checks[i]->text().toStdString();
        EXPECT_EQ(dialog.editPrecision->text(), row.precision);
        EXPECT_EQ(dialog.editPrecision->isEnabled(), row.precisionEditable);
        // The note is loaded only where the writer takes a comment; for the other formats the edit
        // stays empty.
        EXPECT_EQ(dialog.editComment->text(), dialog.checkComment->isEnabled() ? "note" : "");
        EXPECT_EQ(dialog.editComment->isEnabled(), dialog.checkComment->isChecked());
        EXPECT_TRUE(dialog.radioTextureJPEG->isChecked());
        EXPECT_EQ(dialog.radioTexturePNG->isEnabled(), dialog.checkExportTexture->isChecked());
        // Off for two different reasons: STL, DXF and VRML offer no texture at all, while U3D, PDF
        // and KMZ do but cannot embed these two kinds.
        EXPECT_EQ(dialog.radioTextureTIFF->isEnabled(), row.tiffAndExr);
        EXPECT_EQ(dialog.radioTextureEXR->isEnabled(), row.tiffAndExr);
        for (const QLineEdit* shift : {dialog.editShiftX, dialog.editShiftY, dialog.editShiftZ}) {
            EXPECT_EQ(shift->isEnabled(), row.shift);
            EXPECT_EQ(shift->text(), "0");
        }
        // The chunk is not referenced: only the local system, and no choice.
        EXPECT_FALSE(dialog.comboCoordinates->isEnabled());
        EXPECT_EQ(dialog.comboCoordinates->currentText(), "Local Coordinates");
        if (row.format == 4)
            expectScreenshot(dialog, "export_model_dialog_ply.png");
        if (row.format == 8)
            expectScreenshot(dialog, "export_model_dialog_dxf.png");
    }
}

// The FBX stub has every bit set, so what is disabled here is due to the two model flags alone.
TEST_F(ExportModelDialogTest, ModelWithoutTextureOrColoursDisablesThem) {
    task.format = 9;
    task.export_texture = false;  // cleared by the command
    ExportModelDialog dialog;
    open(dialog, false, false);
    EXPECT_EQ(state(*dialog.checkExportTexture), "--");
    EXPECT_EQ(state(*dialog.checkExportColors), "-C");  // the check still follows the task
    for (const QRadioButton* radio : {dialog.radioTextureJPEG, dialog.radioTexturePNG})
        EXPECT_FALSE(radio->isEnabled());
}

// PLY offers both text and binary, so its encoding switch can be worked; it starts at binary with
// the precision disabled.
TEST_F(ExportModelDialogTest, ControlsFollowTheirSwitchesAndAcceptWritesTheTask) {
    task.format = 4;
    ExportModelDialog dialog;
    open(dialog);
    dialog.checkBinary->setChecked(false);
    EXPECT_TRUE(dialog.editPrecision->isEnabled());
    dialog.checkExportTexture->setChecked(false);
    EXPECT_FALSE(dialog.radioTexturePNG->isEnabled());
    dialog.checkExportTexture->setChecked(true);
    dialog.radioTextureEXR->setChecked(true);
    dialog.checkExportNormals->setChecked(false);
    dialog.editPrecision->setText("9");
    dialog.editShiftX->setText("10");
    dialog.editShiftY->setText("20");
    dialog.editShiftZ->setText("30");
    dialog.groupFrames->radioFrameRange->setChecked(true);
    EXPECT_TRUE(dialog.groupFrames->editFrameRange->isEnabled());
    // Counted from 1 as the user sees the frames, and expected below as the 0-based {1, 2}.
    dialog.groupFrames->editFrameRange->setText("2-3");
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(task.binary);
    EXPECT_FALSE(task.export_normals);
    EXPECT_TRUE(task.export_texture);
    EXPECT_TRUE(task.export_uv);
    // On in the default task, but PLY's writer has no cameras: the box stays unchecked and accept
    // writes that back.
    EXPECT_FALSE(task.export_cameras);
    EXPECT_EQ(task.precision, 9);
    EXPECT_EQ(task.texture_format, 5);
    // The typed 10, 20, 30 arrive negated. The outer parentheses keep the macro from splitting the
    // braces at their commas.
    EXPECT_EQ(task.shift, (std::array<double, 3>{-10, -20, -30}));
    EXPECT_TRUE(task.coordinates.isLocal());
    EXPECT_EQ(dialog.frames, (std::set<std::uint64_t>{1, 2}));

    // EXR was covered above. JPEG comes last, so its 1 has to replace the 2 that the TIFF row left
    // in the shared task.
    const struct {
        int radio;  // PNG 0, TIFF 1, JPEG 2
        int code;
    } radios[] = {{0, 3}, {1, 2}, {2, 1}};
    for (const auto& r : radios) {
        ExportModelDialog again;
        open(again);
        QRadioButton* const choice[] = {again.radioTexturePNG, again.radioTextureTIFF,
                                        again.radioTextureJPEG};
        choice[r.radio]->setChecked(true);
        again.editShiftX->setText("east");  // no number: no shift
        again.groupFrames->radioFrameRange->setChecked(true);
        // The chunk has no frame 9, so the selection is empty, and accept still writes the task.
        again.groupFrames->editFrameRange->setText("9");
        again.accept();
        EXPECT_EQ(task.texture_format, r.code);
        EXPECT_EQ(task.shift[0], 0.0);
        EXPECT_TRUE(again.frames.empty());
    }
}

// Covers a system that is picked and accepted, then one that is refused because the chunk's datum
// does not lead to it.
TEST_F(ExportModelDialogTest, ReferencedChunkOffersItsDatumAndRefusesOneItCannotReach) {
    placeOnGlobe(*chunk, 8.5, 47.4, 400);
    // Has to precede open, because the combo is filled when the dialog is shown.
    store({wktOf("EPSG::32632")});
    task.format = 1;
    ExportModelDialog dialog;
    open(dialog);
    ASSERT_TRUE(dialog.comboCoordinates->isEnabled());
    EXPECT_EQ(dialog.comboCoordinates->currentText(), "Local Coordinates");
    const int utm = dialog.comboCoordinates->findText("WGS 84 / UTM zone 32N (EPSG::32632)");
    // findText gives -1 when the text is absent, and the index is used right below.
    ASSERT_GE(utm, 0);
    dialog.comboCoordinates->setCurrentIndex(utm);
    // setCurrentIndex does not emit activated, so the test does. Without it the dialog's crs would
    // stay local and accept would write that.
    Q_EMIT dialog.comboCoordinates->activated(utm);
    EXPECT_EQ(dialog.crs.authority(), "EPSG::32632");
    dialog.accept();
    EXPECT_EQ(task.coordinates.authority(), "EPSG::32632");

    // A projected system on a datum without a way from the chunk's: the task would refuse it.
    task = TaskExportModel();
    // The task was renewed just before, so its coordinates are local again and the last check can
    // tell that the refused accept wrote nothing.
    ExportModelDialog refused;
    open(refused);
    // Set directly and after open: accept reads crs and not the combo, so the system need not be
    // among those offered.
    refused.crs = CoordinateSystem::fromString("EPSG::3828");
    ASSERT_TRUE(refused.crs.isProjected());
    // Must exist before accept so that it receives the message box, whose text and title are then
    // compared.
    ScriptedDialogs boxes;
    refused.accept();
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, "Unsupported datum transformation");
    EXPECT_EQ(boxes.boxes[0].title, "Velmoro Lumakorde");
    EXPECT_TRUE(refused.isVisible());
    EXPECT_TRUE(task.coordinates.isLocal());
}

TEST_F(ExportModelDialogTest, OneFrameHidesTheFramesAndTheSeamCarriesTheChoices) {
    const std::shared_ptr<Chunk> single = addChunk(*workspace, "single", 1, 1);
    // exec takes the workspace's active chunk and not the fixture's, so the one-frame chunk has to
    // be made active.
    workspace->setActiveChunk(single);
    QVariantMap values{{"format", 4},
                       {"binary", true},
                       {"precision", 6},
                       {"export_normals", true},
                       {"export_colors", true},
                       {"export_cameras", true},
                       {"export_texture", true},
                       {"export_comment", false},
                       {"has_texture", true},
                       {"has_colors", true}};
    // Prepared ahead of exec, which blocks until the dialog closes. The pointer is held because
    // destroying the timer would stop it before it could answer.
    const std::unique_ptr<QTimer> user =
        model_export_test::answerModal<ExportModelDialog>([](ExportModelDialog& dialog) {
            EXPECT_FALSE(dialog.groupFrames->isVisible());
            EXPECT_EQ(dialog.windowTitle(), "Export Model - PLY");
            dialog.checkExportColors->setChecked(false);
            dialog.radioTexturePNG->setChecked(true);
            dialog.editShiftZ->setText("-2.5");
            dialog.accept();
        });
    ASSERT_TRUE(export_model_dialog::exec(nullptr, workspace, values, stubWriter));
    EXPECT_FALSE(values.value("export_colors").toBool());
    EXPECT_TRUE(values.value("export_normals").toBool());
    EXPECT_EQ(values.value("texture_format").toInt(), 3);
    // The sign changes twice on the way, into the task and out to the map, so the typed -2.5 comes
    // back as -2.5.
    EXPECT_EQ(values.value("shift").toList(), (QVariantList{0.0, 0.0, -2.5}));
    EXPECT_TRUE(values.value("coordinates").value<CoordinateSystem>().isLocal());
    // With the frames group hidden the selection stays at all frames, which for this chunk is
    // frame 0 alone.
    EXPECT_EQ(values.value("frames").toList(), (QVariantList{qulonglong(0)}));
}

}  // namespace export_model_dialog_test
