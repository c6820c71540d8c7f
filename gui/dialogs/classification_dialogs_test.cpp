// The ground search, decimation, masked points and marker dialogs: what they show of the task and
// chunk on opening, and what accepting writes back.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QSlider>
#include <QTimer>
#include <QTreeWidget>

#include "commands/batch_parameter.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/images/stored_images.h"
#include "document/photos/photo.h"
#include "document/products/dense_cloud.h"
#include "document/products/mesh_model.h"
#include "document/records/camera.h"
#include "document/workspace.h"
#include "gui/dialogs/classify_ground_points_dialog.h"
#include "gui/dialogs/decimate_model_dialog.h"
#include "gui/dialogs/detect_markers_dialog.h"
#include "gui/dialogs/named_dialogs.h"
#include "gui/dialogs/processing_dialog_parts.h"
#include "gui/dialogs/processing_dialogs_test_util.h"
#include "gui/dialogs/select_masked_points_dialog.h"
#include "gui/shell/dialog_test_hook.h"
#include "gui/shell/shell_test_application.h"
#include "tasks/task_classify_ground_points.h"
#include "tasks/task_decimate_model.h"
#include "tasks/task_detect_markers.h"
#include "tasks/task_select_masked_points.h"

namespace classification_dialogs_test {

using processing_dialogs_test::addChunk;
using processing_dialogs_test::expectScreenshot;
using processing_dialogs_test::selectIndex;

// Returns the entries in list order, so comparing the result with an expected list checks order
// and count as well as the names.
QStringList itemTexts(const QComboBox& combo) {
    QStringList texts;
    for (int i = 0; i < combo.count(); ++i)
        texts << combo.itemText(i);
    return texts;
}

// Builds a cloud with one default point per class byte. The node's count covers all the points
// pushed, and the total is updated only once they are in place.
std::shared_ptr<DenseCloud> cloudOf(const std::vector<std::uint8_t>& classBytes) {
    const std::shared_ptr<DenseCloud> cloud = DenseCloud::create();
    cloud->setGrid({0, 0, 0}, {1, 1, 1}, 1);
    for (const std::uint8_t c : classBytes) {
        DensePoint p;
        // The raw byte is stored with its flag bits, so a caller can pass a removed point: 0x86 is
        // class 6 with the high bit set.
        p.classByte = c;
        cloud->points().push_back(p);
    }
    cloud->insertNode("", 0, classBytes.size());
    cloud->updatePointCount();
    return cloud;
}

// The list offered when nothing narrows it: the dialog's own "Any class" entry, then the names in
// the order of pointClassNames().
const QStringList kAllClasses{"Any class",
                              "Created (never classified)",
                              "Unclassified",
                              "Ground",
                              "Low Vegetation",
                              "Medium Vegetation",
                              "High Vegetation",
                              "Building",
                              "Low Point (noise)",
                              "Model Key-point (mass point)",
                              "Water",
                              "Overlap Points"};

// Both cases set the same cloud on the chunk's frame; only the frame count differs. With one frame
// the bytes 1, 2, 2, 0x86 leave classes 1 and 2, the repeated 2 giving one entry. With two frames
// the cloud is not consulted and the full list appears.
TEST(ClassifyGroundPointsDialog, FromListFollowsTheSingleFramesCloud) {
    shell_test::application();
    struct Case {
        const char* name;
        int frames;
        QStringList from;
    };
    for (const Case& c : {Case{"one frame", 1, {"Any class", "Unclassified", "Ground"}},
                          Case{"two frames", 2, kAllClasses}}) {
        SCOPED_TRACE(c.name);
        const std::shared_ptr<Workspace> workspace = Workspace::create();
        const std::shared_ptr<Chunk> chunk = addChunk(*workspace, "c", 0, c.frames);
        // A removed building point counts for nothing.
        chunk->frame()->setDenseCloud(cloudOf({1, 2, 2, 0x86}));
        TaskClassifyGroundPoints task;
        task.cls_from = 4;  // absent from the one frame's cloud
        ClassifyGroundPointsDialog dialog;
        // Task and chunk have to be set before show(), because the dialog fills its lists and
        // texts from them while it is being shown.
        dialog.task = &task;
        dialog.chunk = chunk.get();
        dialog.show();
        EXPECT_EQ(itemTexts(*dialog.fromCombo), c.from);
        EXPECT_EQ(dialog.fromCombo->currentText(), c.frames == 1 ? "Any class" : "Medium Vegetation");
        // The frames group is hidden for a chunk with a single frame. isVisible() is only
        // meaningful here because the dialog itself has been shown.
        EXPECT_EQ(dialog.framesGroup->isVisible(), c.frames > 1);
        EXPECT_EQ(dialog.toCombo->currentText(), "Ground + Low Points");
        EXPECT_FALSE(dialog.toCombo->isEnabled());
        dialog.accept();
        // Accepting writes the data of the entry displayed. With one frame the missing class 4
        // fell back to "Any class", so -1 replaces it; with two frames class 4 is in the list and
        // survives.
        EXPECT_EQ(task.cls_from, c.frames == 1 ? -1 : 4);
    }
}

// Follows the numbers from task to widgets and back, with values that have short decimal texts so
// that each text can be compared exactly.
TEST(ClassifyGroundPointsDialog, AngleInHalfDegreesNumbersAndFrames) {
    shell_test::application();
    const std::shared_ptr<Workspace> workspace = Workspace::create();
    const std::shared_ptr<Chunk> chunk = addChunk(*workspace, "c", 0, 4);
    TaskClassifyGroundPoints task;
    task.max_angle = 15;
    task.cell_size = 12.5;
    task.max_distance = 0.3;
    ClassifyGroundPointsDialog dialog;
    dialog.task = &task;
    dialog.chunk = chunk.get();
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), "Classify Ground Points");
    // The slider counts half degrees, so 15 degrees is 15 x 90 / 45 = 30.
    EXPECT_EQ(dialog.angleSlider->value(), 30);
    EXPECT_EQ(dialog.angleEdit->text(), "15");
    EXPECT_EQ(dialog.cellSizeEdit->text(), "12.5");
    EXPECT_EQ(dialog.distanceEdit->text(), "0.3");
    // Moving the slider one step must refresh the text through its change signal: 31 x 45 / 90 =
    // 15.5.
    dialog.angleSlider->setValue(31);
    EXPECT_EQ(dialog.angleEdit->text(), "15.5");
    EXPECT_FALSE(dialog.framesGroup->rangeEdit->isEnabled());
    dialog.framesGroup->customRange->setChecked(true);
    EXPECT_TRUE(dialog.framesGroup->rangeEdit->isEnabled());
    // The text counts frames from 1 while the result counts from 0. In this chunk of four frames
    // 1-3 becomes 0, 1, 2, and 5 lies past the end and is dropped.
    dialog.framesGroup->rangeEdit->setText("1-3,5");
    // An empty text is accepted and read as 0, which the cell size check at the end relies on.
    dialog.cellSizeEdit->setText("");
    dialog.distanceEdit->setText("2.25");
    expectScreenshot(dialog, "classify_ground_points_dialog.png");
    dialog.accept();
    EXPECT_EQ(dialog.frames, (std::set<std::uint64_t>{0, 1, 2}));
    EXPECT_EQ(task.max_angle, 15.5);
    EXPECT_EQ(task.cell_size, 0.0);
    EXPECT_EQ(task.max_distance, 2.25);
}

// Only the number of faces matters to the decimation dialog, so the faces stay at their defaults
// and no vertices are added.
std::shared_ptr<MeshModel> meshOfFaces(std::size_t faces) {
    const std::shared_ptr<MeshModel> model = MeshModel::create();
    model->mesh().faces.resize(faces);
    return model;
}

TEST(DecimateModelDialog, SourceIsTheActiveFramesMeshAndTheTargetMustBeANumber) {
    shell_test::application();
    const std::shared_ptr<Workspace> workspace = Workspace::create();
    const std::shared_ptr<Chunk> chunk = addChunk(*workspace, "c", 0, 3);
    chunk->frames()[0]->setModel(meshOfFaces(7000));
    chunk->frames()[1]->setModel(meshOfFaces(5000));
    // The active frame is neither the first nor the one with the larger mesh, so a source of 5000
    // can only come from following the active frame.
    chunk->setActiveFrame(1);
    TaskDecimateModel task;
    // Below the 5000 faces of the active mesh, so the dialog shows this target unchanged instead
    // of proposing half the mesh.
    task.target_face_count = 1234;
    DecimateModelDialog dialog;
    dialog.task = &task;
    dialog.chunk = chunk.get();
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), "Decimate Mesh");
    EXPECT_EQ(dialog.sourceEdit->text(), "5000");
    EXPECT_FALSE(dialog.sourceEdit->isEnabled());
    EXPECT_EQ(dialog.targetEdit->text(), "1234");
    EXPECT_TRUE(dialog.framesGroup->isVisible());
    expectScreenshot(dialog, "decimate_model_dialog.png");

    // Text that is no number reads 0: refused, the dialog stays open and the task keeps its count.
    for (const char* refused : {"150k", "", "1.5"}) {
        SCOPED_TRACE(refused);
        // The whole text has to be an integer: "150k" does not read as 150, nor is "1.5" cut to 1.
        // The dialog can therefore treat 0 as the sign of a bad entry.
        EXPECT_EQ(processing_dialogs::readInt(refused), 0);
        dialog.targetEdit->setText(refused);
        // Created anew for each text, so the single message box counted below belongs to this
        // refusal alone.
        ScriptedDialogs boxes;
        dialog.accept();
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].text, "Target face count must be a whole number");
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_EQ(task.target_face_count, 1234);
    }
    dialog.framesGroup->customRange->setChecked(true);
    dialog.framesGroup->rangeEdit->setText("2");
    // More than the 5000 faces of the source, yet accepted: the mesh size influences the target
    // proposed on opening, not the check on accepting.
    dialog.targetEdit->setText("900000");
    dialog.accept();
    EXPECT_EQ(task.target_face_count, 900000);
    EXPECT_EQ(dialog.frames, (std::set<std::uint64_t>{1}));
}

// A target that is not below the mesh's face count would decimate nothing: half the mesh is
// proposed; a target below it, or any target without a mesh, is shown as remembered.
TEST(DecimateModelDialog, ProposesHalfTheMeshWhenTheTargetIsNotBelowIt) {
    shell_test::application();
    // Half is rounded up: 59999 gives 30000, and 1 gives 1 rather than the 0 that accepting would
    // refuse. The targets 59999 and 59998 sit on either side of the limit, where an equal target
    // already counts as not below.
    const struct {
        std::size_t faces;
        std::int64_t target;
        const char* proposed;
    } cases[] = {
        {59999, 200000, "30000"}, {59999, 59999, "30000"}, {59999, 59998, "59998"},
        {1, 200000, "1"},         {0, 200000, "200000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.faces);
        const std::shared_ptr<Workspace> workspace = Workspace::create();
        const std::shared_ptr<Chunk> chunk = addChunk(*workspace, "c", 0, 1);
        // For 0 faces the frame is left without any model, instead of getting an empty one.
        if (c.faces > 0)
            chunk->frame()->setModel(meshOfFaces(c.faces));
        TaskDecimateModel task;
        task.target_face_count = c.target;
        DecimateModelDialog dialog;
        dialog.task = &task;
        dialog.chunk = chunk.get();
        dialog.show();
        EXPECT_EQ(dialog.targetEdit->text(), c.proposed);
        dialog.accept();
        // The proposal is what gets written, not the remembered target: accepting untouched turns
        // 200000 into 30000 for the mesh of 59999 faces.
        EXPECT_EQ(task.target_face_count, QString(c.proposed).toLongLong());
    }
}

// A frame without a mesh shows a source of 0 and does not prevent accepting. The hidden frames
// group still reports the chunk's only frame, so callers get {0} and not an empty set.
TEST(DecimateModelDialog, FrameWithoutMeshAndSingleFrameChunk) {
    shell_test::application();
    const std::shared_ptr<Workspace> workspace = Workspace::create();
    const std::shared_ptr<Chunk> chunk = addChunk(*workspace, "c", 0, 1);
    TaskDecimateModel task;
    DecimateModelDialog dialog;
    dialog.task = &task;
    dialog.chunk = chunk.get();
    dialog.show();
    EXPECT_EQ(dialog.sourceEdit->text(), "0");
    EXPECT_FALSE(dialog.framesGroup->isVisible());
    dialog.accept();
    EXPECT_EQ(dialog.frames, (std::set<std::uint64_t>{0}));
}

// Cameras 0 and 1 masked and aligned, 2 aligned without a mask, 3 masked but not aligned, 4
// without a photo; camera 1 is disabled.
std::shared_ptr<Chunk> maskedChunk(Workspace& workspace) {
    // Five cameras and one frame, with the first three cameras aligned.
    const std::shared_ptr<Chunk> chunk = addChunk(workspace, "c", 5, 1, 3);
    // Stops before camera 4, which has to stay without a photo so that the dialog leaves it out of
    // the list.
    for (int i = 0; i < 4; ++i)
        chunk->frame()->cameraAt(std::size_t(i))->setPhoto(std::make_shared<Photo>());
    processing_dialogs_test::maskCamera(*chunk, 0);
    processing_dialogs_test::maskCamera(*chunk, 1);
    processing_dialogs_test::maskCamera(*chunk, 3);
    // Being disabled does not make a camera unusable: the tests below still expect its row to be
    // enabled and tickable.
    chunk->cameraAt(1)->setEnabled(false);
    return chunk;
}

// One row of the camera tree as the user sees it. The enabled member is the state of the row, not
// the camera's own enabled flag.
struct CameraRow {
    QString label;
    bool enabled;
    bool checked;
};

std::vector<CameraRow> rows(const SelectMaskedPointsDialog& dialog) {
    std::vector<CameraRow> out;
    for (int i = 0; i < dialog.cameraTree->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = dialog.cameraTree->topLevelItem(i);
        out.push_back({item->text(0), !item->isDisabled(), item->checkState(0) == Qt::Checked});
    }
    return out;
}

// Covers the three things a row depends on: a photo to be listed, a mask together with an
// alignment to be enabled, and the task's camera set to be ticked.
TEST(SelectMaskedPointsDialog, UsableCamerasAreMaskedAndAligned) {
    shell_test::application();
    struct Case {
        const char* name;
        std::set<std::int32_t> selected;  // indices into the chunk's cameras
        std::vector<bool> checked;
    };
    // An empty set in the task stands for every usable camera, so rows 0 and 1 open ticked. In the
    // second case cameras 1 and 2 are asked for, but 2 has no mask, so only row 1 is ticked.
    for (const Case& c : {Case{"none selected: every usable camera", {}, {true, true, false, false}},
                          Case{"two selected", {1, 2}, {false, true, false, false}}}) {
        SCOPED_TRACE(c.name);
        const std::shared_ptr<Workspace> workspace = Workspace::create();
        const std::shared_ptr<Chunk> chunk = maskedChunk(*workspace);
        TaskSelectMaskedPoints task;
        // The task refers to cameras by key, so the indices of the case are translated first.
        for (const std::int32_t index : c.selected)
            task.cameras.insert(chunk->cameraAt(std::size_t(index))->key());
        // The slider holds whole numbers, so 4.7 is cut to 4 and not rounded to 5. Accepting then
        // writes 4.0 back even though nobody touched it.
        task.softness = 4.7f;
        SelectMaskedPointsDialog dialog;
        dialog.task = &task;
        dialog.chunk = chunk.get();
        dialog.show();
        EXPECT_EQ(dialog.windowTitle(), "Select Masked Points");
        const std::vector<CameraRow> shown = rows(dialog);
        // Has to stop the test on failure, since the loop below indexes the four expected values
        // of the case by row.
        ASSERT_EQ(shown.size(), 4u) << "the camera without a photo is not listed";
        for (std::size_t i = 0; i < shown.size(); ++i) {
            EXPECT_EQ(shown[i].label, QString("IMG_%1").arg(i + 1));
            EXPECT_EQ(shown[i].enabled, i < 2) << i;
            EXPECT_EQ(shown[i].checked, c.checked[i]) << i;
        }
        EXPECT_EQ(dialog.softnessSlider->value(), 4);
        EXPECT_EQ(dialog.softnessEdit->text(), "4");
        if (c.selected.empty())
            expectScreenshot(dialog, "select_masked_points_dialog.png");
        dialog.accept();
        EXPECT_EQ(task.softness, 4.0f);
        std::set<std::int32_t> expected;
        // Only rows 0 and 1 can contribute keys. In the second case the key of camera 2 must
        // vanish from the task, as its row could not be ticked.
        for (std::size_t i = 0; i < 2; ++i)
            if (c.checked[i])
                expected.insert(chunk->cameraAt(i)->key());
        EXPECT_EQ(task.cameras, expected);
    }
}

// The task starts with an empty camera set, which opens with the usable rows ticked. After
// unticking, accepting must write what the boxes say and not fill the set with all usable cameras
// again.
TEST(SelectMaskedPointsDialog, UntickingEveryCameraLeavesNone) {
    shell_test::application();
    const std::shared_ptr<Workspace> workspace = Workspace::create();
    const std::shared_ptr<Chunk> chunk = maskedChunk(*workspace);
    TaskSelectMaskedPoints task;
    SelectMaskedPointsDialog dialog;
    dialog.task = &task;
    dialog.chunk = chunk.get();
    dialog.show();
    for (int i = 0; i < dialog.cameraTree->topLevelItemCount(); ++i)
        dialog.cameraTree->topLevelItem(i)->setCheckState(0, Qt::Unchecked);
    dialog.accept();
    EXPECT_TRUE(task.cameras.empty());
}

TEST(DetectMarkersDialog, ToleranceTextTypesAndFrames) {
    shell_test::application();
    const std::shared_ptr<Workspace> workspace = Workspace::create();
    const std::shared_ptr<Chunk> chunk = addChunk(*workspace, "c", 0, 5);
    TaskDetectMarkers task;
    // Type 5 is the value behind the "Circular 16 bit" entry, which the combo box check below
    // confirms.
    task.target_type = 5;
    task.tolerance = 50;
    task.inverted = true;
    DetectMarkersDialog dialog;
    dialog.task = &task;
    dialog.chunk = chunk.get();
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), "Detect Markers");
    EXPECT_EQ(dialog.comboType->currentText(), "Circular 16 bit");
    EXPECT_EQ(dialog.editTolerance->text(), "50");
    EXPECT_TRUE(dialog.checkInverted->isChecked());
    EXPECT_FALSE(dialog.checkNoParity->isChecked());

    // Here the two flags say whether the boxes can be used for the type, not whether they are
    // ticked.
    struct TypeCase {
        const char* type;
        bool inverted, parity;
    };
    // The cross allows neither box, the plain circle only inversion and the 20 bit target both, so
    // each step of the loop changes the state of at least one box.
    for (const TypeCase& c :
         {TypeCase{"Cross (non coded)", false, false}, TypeCase{"Circle (non coded)", true, false},
          TypeCase{"Circular 20 bit", true, true}}) {
        SCOPED_TRACE(c.type);
        selectIndex(*dialog.comboType, c.type);
        EXPECT_EQ(dialog.checkInverted->isEnabled(), c.inverted);
        EXPECT_EQ(dialog.checkNoParity->isEnabled(), c.parity);
    }
    // A disabled box keeps its state and is still written.
    selectIndex(*dialog.comboType, "Cross (non coded)");

    struct ToleranceCase {
        const char* typed;
        int slider;
    };
    // The slider takes the typed number limited to 0 to 100, and 0 for text that is no number. The
    // list ends with 150 again so that text and slider disagree when the dialog is accepted: the
    // task must then receive 100, not 150.
    for (const ToleranceCase& c : {ToleranceCase{"150", 100}, ToleranceCase{"-3", 0}, ToleranceCase{"x", 0},
                                   ToleranceCase{"37", 37}, ToleranceCase{"150", 100}}) {
        SCOPED_TRACE(c.typed);
        dialog.editTolerance->setText(c.typed);
        // Qt emits textEdited only for edits by the user, not for setText, so the signal is sent
        // by hand to imitate typing.
        Q_EMIT dialog.editTolerance->textEdited(c.typed);
        EXPECT_EQ(dialog.sliderTolerance->value(), c.slider);
        EXPECT_EQ(dialog.editTolerance->text(), c.typed) << "the typed text stays";
    }
    dialog.groupFrames->customRange->setChecked(true);
    // Of the five frames 2-4 gives the indices 1, 2 and 3, and 7 lies past the end and is ignored.
    dialog.groupFrames->rangeEdit->setText("2-4,7");
    expectScreenshot(dialog, "detect_markers_dialog.png");
    dialog.accept();
    EXPECT_EQ(task.target_type, 8);
    EXPECT_EQ(task.tolerance, 100);
    // Still true from the task's initial value, although the cross type has disabled the box
    // since.
    EXPECT_TRUE(task.inverted);
    EXPECT_FALSE(task.noparity);
    EXPECT_EQ(dialog.frames, (std::set<std::uint64_t>{1, 2, 3}));
}

}  // namespace classification_dialogs_test

namespace classification_dialogs_test {

// Through the names the commands ask for: the values go into the task shown and come back as
// edited, with the frames chosen.
TEST(ClassificationDialogs, NamedDialogsCarryTheTaskValuesInAndOut) {
    shell_test::application();
    const std::shared_ptr<Workspace> workspace = Workspace::create();
    const std::shared_ptr<Chunk> chunk = maskedChunk(*workspace);
    // The named dialogs are given the workspace and no chunk, so the chunk to work on has to be
    // the active one.
    workspace->setActiveChunk(chunk);
    const std::int32_t first = chunk->cameraAt(0)->key();
    struct Case {
        const char* name;
        QVariantMap in;
        QVariantMap out;  // the values expected back, besides what stays
    };
    // The chunk gets no mesh, so the target of 5000 comes back as given instead of being replaced
    // by a proposal of half the mesh.
    const Case cases[] = {
        {"DecimateModelDialog", {{"target_face_count", 5000}}, {{"target_face_count", 5000}}},
        {"ClassifyGroundPointsDialog",
         {{"cls_from", 2}, {"max_angle", 10.0}, {"cell_size", 20.0}, {"max_distance", 0.5}},
         {{"cls_from", 2}, {"max_angle", 10.0}, {"cell_size", 20.0}, {"max_distance", 0.5}}},
        {"DetectMarkersDialog",
         {{"target_type", 9}, {"tolerance", 35}, {"inverted", false}, {"noparity", true}},
         {{"target_type", 9}, {"tolerance", 35}, {"inverted", false}, {"noparity", true}}},
        {"AssignClassDialog",
         {{"source_class", -1}, {"target_class", 6}},
         {{"source_class", -1}, {"target_class", 6}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy, because exec writes the results into the map it is given.
        QVariantMap values = c.in;
        // exec blocks in the dialog's own event loop, so the acceptance is queued beforehand and
        // runs once that loop starts. Without it the test would wait forever.
        QTimer::singleShot(0, [] {
            if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
                dialog->accept();
        });
        ASSERT_TRUE(named_dialogs::exec(c.name, values, {nullptr, workspace}));
        // Compared as text, so a number that comes back as another numeric type still matches.
        for (auto it = c.out.begin(); it != c.out.end(); ++it)
            EXPECT_EQ(values.value(it.key()).toString(), it.value().toString()) << it.key().toStdString();
    }
    // The masked points' cameras: the one usable camera asked for comes back alone.
    QVariantMap values{{"softness", 6.0}, {"cameras", QVariantList{first, chunk->cameraAt(2)->key()}}};
    QTimer::singleShot(0, [] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
            dialog->accept();
    });
    ASSERT_TRUE(named_dialogs::exec("SelectMaskedPointsDialog", values, {nullptr, workspace}));
    EXPECT_EQ(values.value("softness").toDouble(), 6.0);
    TaskSelectMaskedPoints back;
    // Reads the list back through the task's own conversion, so the test does not depend on how
    // the camera keys are stored in the map.
    applyDialogValues(back, values, {"cameras"});
    // Camera 2 was asked for as well, but it has no mask and is dropped.
    EXPECT_EQ(back.cameras, (std::set<std::int32_t>{first}));
}

}  // namespace classification_dialogs_test
