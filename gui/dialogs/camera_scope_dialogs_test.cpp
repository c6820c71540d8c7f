// The import and invert masks dialogs and the relocate photos dialog: scope, frames, method
// fields and the tolerance, over chunks made in memory.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QRadioButton>
#include <QSettings>
#include <QSlider>
#include <QTemporaryDir>
#include <QTimer>

#include "commands/command.h"
#include "commands/command_types.h"
#include "commands/headless_ui_services.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/images/image_files.h"
#include "document/images/stored_images.h"
#include "document/photos/photo.h"
#include "document/records/camera.h"
#include "document/records/sensor.h"
#include "document/workspace.h"
#include "exports/export_tasks.h"
#include "foundation/image.h"
#include "gui/dialogs/camera_scope_dialog_parts.h"
#include "gui/dialogs/import_masks_dialog.h"
#include "gui/dialogs/invert_masks_dialog.h"
#include "gui/dialogs/named_dialogs.h"
#include "gui/dialogs/processing_dialogs_test_util.h"
#include "gui/dialogs/relocate_photos_dialog.h"
#include "gui/shell/shell_test_application.h"

namespace camera_scope_dialogs_test {

using namespace processing_dialogs_test;
using Frames = std::set<std::int64_t>;

// The workspace member is initialised before the constructor body asks for the application.
// Widgets need that application, so a test declares its Fixture ahead of its dialogs.
struct Fixture {
    Fixture() { shell_test::application(); }
    std::shared_ptr<Workspace> workspace = Workspace::create();
};

// The user's pick of frames in a dialog's "Frames" group: "all", "current" or a range text.
void chooseFrames(FrameScopeGroup& group, const char* choice) {
    // Copied into a string so that the comparisons below look at the characters and not at the
    // pointers.
    const std::string pick = choice;
    if (pick == "all") {
        group.allFrames->setChecked(true);
    } else if (pick == "current") {
        group.currentFrame->setChecked(true);
    } else {
        group.customRange->setChecked(true);
        group.rangeEdit->setText(QString::fromStdString(pick));
    }
}

TEST(ImportMasksDialog, ToleranceTextMovesTheClampedSliderAndOkTakesTheSlider) {
    Fixture f;
    const std::shared_ptr<Chunk> chunk = addChunk(*f.workspace, "Chunk 1", 2, 1);
    TaskImportMasks task;
    // Method 2 is "From Background", for which the tolerance fields are enabled.
    task.method = 2;
    task.tolerance = 0;
    ImportMasksDialog dialog;
    dialog.task = &task;
    dialog.chunk = chunk.get();
    dialog.show();
    EXPECT_EQ(dialog.editTolerance->text(), "0");
    // The slider spans 0 to 255: "300" and "256" stop at 255, "-4" at 0, and text that is no
    // number counts as 0.
    const struct {
        const char* typed;
        int slider;
    } cases[] = {{"300", 255}, {"255", 255}, {"256", 255}, {"-4", 0}, {"abc", 0}, {"17", 17}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        dialog.editTolerance->setText(c.typed);
        // setText does not emit textEdited, which Qt keeps for edits by the user, so the typing is
        // completed by hand.
        Q_EMIT dialog.editTolerance->textEdited(c.typed);
        EXPECT_EQ(dialog.sliderTolerance->value(), c.slider);
        // The typed text must survive the slider's move. Going from "256" to "-4" takes the slider
        // from 255 to 0, and writing that value back would replace what the user is still typing.
        EXPECT_EQ(dialog.editTolerance->text(), c.typed);
    }
    // The slider writes its value back as text.
    dialog.sliderTolerance->setValue(40);
    EXPECT_EQ(dialog.editTolerance->text(), "40");
    // The text now reads 300 while the slider stands at 255, so the tolerance after OK shows which
    // of the two is taken.
    dialog.editTolerance->setText("300");
    Q_EMIT dialog.editTolerance->textEdited("300");
    dialog.accept();
    EXPECT_EQ(task.tolerance, 255);
    EXPECT_EQ(task.method, 2);
}

TEST(ImportMasksDialog, EachMethodEnablesItsOwnFieldsAndTheTemplateIsKeptRegardless) {
    Fixture f;
    const std::shared_ptr<Chunk> chunk = addChunk(*f.workspace, "Chunk 1", 2, 3);
    // The template is editable for "From File" and "From Background", but not when there is a
    // current photo. The tolerance depends on the method alone: "From Background" has it in both
    // cases.
    const struct {
        const char* method;
        bool currentPhoto;
        bool templateEnabled;
        bool toleranceEnabled;
        int value;
    } cases[] = {
        {"From Alpha", false, false, false, 0},    {"From File", false, true, false, 1},
        {"From Background", false, true, true, 2}, {"From Model", false, false, false, 3},
        {"From File", true, false, false, 1},      {"From Background", true, false, true, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + (c.currentPhoto ? " current photo" : ""));
        // A new task and dialog for each row, so that the combo starts at "From Alpha" and no
        // enabled state carries over from the row before.
        TaskImportMasks task;
        ImportMasksDialog dialog;
        dialog.task = &task;
        dialog.chunk = chunk.get();
        dialog.hasCurrentPhoto = c.currentPhoto;
        dialog.fileTemplate = "{filename}_m.png";
        dialog.show();
        EXPECT_EQ(dialog.comboSource->currentText(), "From Alpha");
        EXPECT_EQ(dialog.editTemplate->text(), "{filename}_m.png");
        selectIndex(*dialog.comboSource, c.method);
        EXPECT_EQ(dialog.editTemplate->isEnabled(), c.templateEnabled);
        EXPECT_EQ(dialog.sliderTolerance->isEnabled(), c.toleranceEnabled);
        EXPECT_EQ(dialog.editTolerance->isEnabled(), c.toleranceEnabled);
        if (c.value == 2 && !c.currentPhoto)
            expectScreenshot(dialog, "import_masks_dialog.png");
        // setText works on a disabled field too, so the rows with the template switched off also
        // check that OK hands the new text back.
        dialog.editTemplate->setText("{camera}.png");
        dialog.accept();
        EXPECT_EQ(task.method, c.value);
        EXPECT_EQ(dialog.fileTemplate, "{camera}.png");
    }
}

TEST(ImportMasksDialog, FramesComeBackZeroBasedWithinTheChunk) {
    Fixture f;
    const std::shared_ptr<Chunk> five = addChunk(*f.workspace, "Five", 2, 5);
    // The active frame is a 0-based index, so "current" must give 3 unchanged, whereas the typed
    // ranges count from 1.
    five->setActiveFrame(3);
    const std::shared_ptr<Chunk> one = addChunk(*f.workspace, "One", 2, 1);
    // In the chunk of five frames "2-4,7" becomes 1, 2, 3: each number drops by one and 7 falls
    // outside. "0" lies before the first frame and "9" after the last, so both give an empty set.
    const struct {
        const Chunk* chunk;
        const char* choice;
        Frames frames;
    } cases[] = {
        {five.get(), "2-4,7", {1, 2, 3}},
        {five.get(), "0", {}},
        {five.get(), "9", {}},
        {five.get(), "5,1", {0, 4}},
        {five.get(), "all", {0, 1, 2, 3, 4}},
        {five.get(), "current", {3}},
        {one.get(), "all", {0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.chunk->label()) + " " + c.choice);
        TaskImportMasks task;
        ImportMasksDialog dialog;
        dialog.task = &task;
        // The table holds const pointers while the dialog's field takes a plain one, hence the
        // cast.
        dialog.chunk = const_cast<Chunk*>(c.chunk);
        dialog.show();
        // isVisible is true only once the dialog itself is shown, so this check has to follow
        // show.
        EXPECT_EQ(dialog.groupFrames->isVisible(), c.chunk->frameCount() != 1);
        EXPECT_TRUE(dialog.groupFrames->allFrames->isChecked());
        // "All frames" is checked at this point, so the range text must be locked until
        // chooseFrames picks the custom range.
        EXPECT_FALSE(dialog.groupFrames->rangeEdit->isEnabled());
        chooseFrames(*dialog.groupFrames, c.choice);
        EXPECT_EQ(dialog.groupFrames->rangeEdit->isEnabled(), dialog.groupFrames->customRange->isChecked());
        dialog.accept();
        EXPECT_EQ(dialog.frames, c.frames);
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
    }
}

// Which "Apply to" buttons a mask dialog offers and checks, and the code each button hands back.
template <typename Dialog>
void expectMaskScopes(const char* screenshot) {
    Fixture f;
    const std::shared_ptr<Chunk> chunk = addChunk(*f.workspace, "Chunk 1", 2, 4);
    // The preselected button follows the order current photo, selection, all cameras. With neither
    // of the first two on offer, all cameras is left.
    const struct {
        bool current, selection;
        const char* checked;
    } shown[] = {
        {true, true, "radioCamerasCurrent"},
        {true, false, "radioCamerasCurrent"},
        {false, true, "radioCamerasSelection"},
        {false, false, "radioCamerasAll"},
    };
    for (const auto& c : shown) {
        SCOPED_TRACE(std::to_string(c.current) + std::to_string(c.selection));
        Dialog dialog;
        dialog.chunk = chunk.get();
        dialog.hasCurrentPhoto = c.current;
        dialog.hasSelection = c.selection;
        dialog.show();
        // applyButtons is read after show, when the flags set above have reached the buttons.
        camera_scope_dialogs::MaskScopeButtons& buttons = *dialog.applyButtons;
        EXPECT_EQ(buttons.current->isEnabled(), c.current);
        EXPECT_EQ(buttons.selection->isEnabled(), c.selection);
        EXPECT_TRUE(buttons.all->isEnabled());
        EXPECT_TRUE(buttons.workspace->isEnabled());
        EXPECT_FALSE(buttons.workspace->isChecked());
        EXPECT_TRUE(dialog.template findChild<QRadioButton*>(c.checked)->isChecked());
        // The picture is taken once, in the state with all four buttons enabled; a null name skips
        // it.
        if (screenshot && c.current && c.selection)
            expectScreenshot(dialog, screenshot);
    }
    // The codes are written as numbers and not through the enum, so that renumbering the enum
    // fails here: the commands receive the bare numbers.
    const struct {
        const char* button;
        int code;
    } picked[] = {{"radioCamerasCurrent", 0},
                  {"radioCamerasSelection", 1},
                  {"radioCamerasAll", 2},
                  {"radioCamerasWorkspace", 3}};
    for (const auto& c : picked) {
        SCOPED_TRACE(c.button);
        Dialog dialog;
        dialog.chunk = chunk.get();
        // Both flags are set so that all four buttons are enabled, as they must be for a user to
        // pick them.
        dialog.hasCurrentPhoto = dialog.hasSelection = true;
        dialog.show();
        dialog.template findChild<QRadioButton*>(c.button)->setChecked(true);
        dialog.accept();
        EXPECT_EQ(dialog.applyTo, c.code);
        // The frames group was left alone, so its preselected "All frames" gives the four indices
        // of the chunk.
        EXPECT_EQ(dialog.frames, (Frames{0, 1, 2, 3}));
    }
}

TEST(ImportMasksDialog, ApplyToOffersWhatTheCallerHasAndHandsBackItsCode) {
    expectMaskScopes<ImportMasksDialog>(nullptr);
}

TEST(InvertMasksDialog, ApplyToOffersWhatTheCallerHasAndHandsBackItsCode) {
    expectMaskScopes<InvertMasksDialog>("invert_masks_dialog.png");
}

TEST(InvertMasksDialog, ARangeNamingNoFrameStillCloses) {
    Fixture f;
    const std::shared_ptr<Chunk> chunk = addChunk(*f.workspace, "Chunk 1", 2, 3);
    chunk->setActiveFrame(2);
    // The chunk has three frames: "7-9" lies wholly outside and gives an empty set, "1-2" gives 0
    // and 1, and "current" gives the active index 2. The dialog closes as accepted in each case.
    const struct {
        const char* choice;
        Frames frames;
    } cases[] = {{"7-9", {}}, {"1-2", {0, 1}}, {"current", {2}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.choice);
        InvertMasksDialog dialog;
        dialog.chunk = chunk.get();
        dialog.show();
        chooseFrames(*dialog.groupFrames, c.choice);
        dialog.accept();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(dialog.frames, c.frames);
    }
}

TEST(RelocatePhotosDialog, ScopesHaveTheirOwnCodesAndFramesStayInTheChunk) {
    Fixture f;
    const std::shared_ptr<Chunk> two = addChunk(*f.workspace, "Two", 2, 2);
    const std::shared_ptr<Chunk> one = addChunk(*f.workspace, "One", 2, 1);
    {
        // This dialog is not shown, so these are the values it is constructed with. They match
        // each other: the selection button is checked and its code is 0.
        RelocatePhotosDialog fresh;
        EXPECT_TRUE(fresh.radioCamerasSelection->isChecked());
        EXPECT_EQ(fresh.applyTo, 0);
    }
    // The codes here are 0 for the selection, 1 for all cameras and 2 for the workspace, unlike
    // the mask dialogs, where all cameras is 2. The range "1-3" over two frames is cut to 0 and 1.
    const struct {
        const Chunk* chunk;
        bool selection;
        const char* checkedOnShow;
        const char* picked;  // null: keep
        const char* frames;
        int applyTo;
        Frames result;
    } cases[] = {
        {two.get(), true, "radioCamerasSelection", nullptr, "1-3", 0, {0, 1}},
        {two.get(), false, "radioCamerasAll", nullptr, "all", 1, {0, 1}},
        {two.get(), true, "radioCamerasSelection", "radioCamerasWorkspace", "current", 2, {0}},
        {two.get(), true, "radioCamerasSelection", "radioCamerasAll", "2", 1, {1}},
        {one.get(), false, "radioCamerasAll", nullptr, "all", 1, {0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.chunk->label()) + " " + c.frames);
        RelocatePhotosDialog dialog;
        dialog.chunk = const_cast<Chunk*>(c.chunk);
        dialog.hasSelection = c.selection;
        dialog.show();
        // The fresh dialog starts on the selection, so without one the show has to disable that
        // button and move the check to all cameras.
        EXPECT_EQ(dialog.radioCamerasSelection->isEnabled(), c.selection);
        EXPECT_TRUE(dialog.findChild<QRadioButton*>(c.checkedOnShow)->isChecked());
        EXPECT_EQ(dialog.groupFrames->isVisible(), c.chunk->frameCount() != 1);
        if (c.selection && !c.picked)
            expectScreenshot(dialog, "relocate_photos_dialog.png");
        // The pick comes after show, since showing the dialog sets its preselected button and
        // would be the last word otherwise.
        if (c.picked)
            dialog.findChild<QRadioButton*>(c.picked)->setChecked(true);
        chooseFrames(*dialog.groupFrames, c.frames);
        dialog.accept();
        EXPECT_EQ(dialog.applyTo, c.applyTo);
        EXPECT_EQ(dialog.frames, c.result);
    }
}

// The seam: the values a command fills in, and what the dialog hands back after the user's OK.
TEST(CameraScopeDialogs, TheSeamCarriesTheCommandsValues) {
    Fixture f;
    const std::shared_ptr<Chunk> other = addChunk(*f.workspace, "Other", 1, 1);
    const std::shared_ptr<Chunk> chunk = addChunk(*f.workspace, "Chunk 1", 2, 4);
    f.workspace->setActiveChunk(chunk);
    // exec blocks until its dialog closes, so the user's part is queued beforehand: the zero timer
    // fires inside the dialog's own event loop. Call this just before the exec it serves.
    const auto acceptShown = [](std::function<void(QDialog&)> edit) {
        // edit is captured by value because acceptShown has returned, and its parameter is gone,
        // by the time the timer fires.
        QTimer::singleShot(0, [edit] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            // A failed ASSERT returns from this lambda alone, not from the test; here it keeps a
            // null dialog from being dereferenced.
            ASSERT_NE(dialog, nullptr);
            edit(*dialog);
            dialog->accept();
        });
    };

    // There is no current photo but a selection, so the dialog should open on "Selected cameras",
    // which comes back as code 1. Method 1 shows as "From File".
    QVariantMap masks{{"current_photo_enabled", false},
                      {"selected_cameras_enabled", true},
                      {"method", 1},
                      {"tolerance", 30},
                      {"template", "{filename}.png"}};
    acceptShown([](QDialog& shown) {
        auto& dialog = static_cast<ImportMasksDialog&>(shown);
        EXPECT_TRUE(dialog.applyButtons->selection->isChecked());
        EXPECT_EQ(dialog.comboSource->currentText(), "From File");
        EXPECT_EQ(dialog.editTolerance->text(), "30");
        chooseFrames(*dialog.groupFrames, "2,4");
        dialog.editTemplate->setText("{filename}_mask.png");
    });
    ASSERT_TRUE(named_dialogs::exec("ImportMasksDialog", masks, {nullptr, f.workspace}));
    EXPECT_EQ(masks.value("apply_to"), QVariant(1));
    // The typed "2,4" comes back as positions 1 and 3, in the unsigned 64-bit type that the seam
    // writes.
    EXPECT_EQ(masks.value("frames"), QVariant(QVariantList{qulonglong(1), qulonglong(3)}));
    EXPECT_EQ(masks.value("template"), QVariant("{filename}_mask.png"));
    // The user touched neither method nor tolerance, so both must come through the dialog as they
    // went in.
    EXPECT_EQ(masks.value("method"), QVariant(1));
    EXPECT_EQ(masks.value("tolerance"), QVariant(30));

    QVariantMap invert{{"current_photo_enabled", true}, {"selected_cameras_enabled", false}};
    acceptShown([](QDialog& shown) {
        EXPECT_EQ(shown.objectName(), "InvertMasksDialog");
        chooseFrames(*static_cast<InvertMasksDialog&>(shown).groupFrames, "current");
    });
    ASSERT_TRUE(named_dialogs::exec("InvertMasksDialog", invert, {nullptr, f.workspace}));
    // The current photo is on offer and preselected, which is code 0. The chunk's active frame is
    // its first, so "current" gives position 0.
    EXPECT_EQ(invert.value("apply_to"), QVariant(0));
    EXPECT_EQ(invert.value("frames"), QVariant(QVariantList{qulonglong(0)}));

    // The relocated camera's chunk, not the active one, gives the frames.
    QVariantMap relocate{{"chunk", other->key()}, {"has_selection", false}};
    acceptShown([](QDialog& shown) {
        auto& dialog = static_cast<RelocatePhotosDialog&>(shown);
        // isVisibleTo asks whether the group would show within its dialog, which leaves out
        // whether the dialog itself is on screen.
        EXPECT_FALSE(dialog.groupFrames->isVisibleTo(&dialog));
        EXPECT_TRUE(dialog.radioCamerasAll->isChecked());
    });
    ASSERT_TRUE(named_dialogs::exec("RelocatePhotosDialog", relocate, {nullptr, f.workspace}));
    EXPECT_EQ(relocate.value("scope"), QVariant(1));
    EXPECT_EQ(relocate.value("frames"), QVariant(QVariantList{qulonglong(0)}));
}

// The headless services with the real dialogs behind the seam.
class DialogServices : public HeadlessUiServices {
public:
    using HeadlessUiServices::HeadlessUiServices;
    // Records the name before running the dialog, so that a cancelled one is listed too. The
    // values pass through by reference, so the command sees what the dialog wrote back.
    bool execDialog(const QString& dialogName, QVariantMap& values) override {
        dialogsShown.push_back(dialogName);
        return named_dialogs::exec(dialogName, values, {nullptr, workspace()});
    }
};

// A 4 x 2 grey image whose first pixel is value.
bool writeGrey(const QString& path, unsigned char value) {
    // One channel of 4 x 2 pixels makes the 8 samples filled below. The seven after the first hold
    // 200, which sets them apart from a first pixel of 0 or 255.
    image<unsigned char> grey(4, 2, 1);
    grey.setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::Intensity));
    for (std::size_t i = 0; i < 8; ++i)
        grey.data[i] = i == 0 ? value : 200;
    return saveImage(path.toStdString(), grey);
}

// Mask files named from camera labels by the template stay in the folder the user chose: a label
// "../x" names ".._x_mask.png" there, never "x_mask.png" in the folder above.
TEST(ImportMasksDialog, LabelsFillTheTemplateInsideTheChosenFolder) {
    Fixture f;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir(dir.path()).mkdir("masks"));
    const QString masks = dir.filePath("masks");
    const std::shared_ptr<Chunk> chunk = f.workspace->createChunk();
    // The photos are attached through the chunk's frame further down, so there has to be one.
    if (chunk->frameCount() == 0)
        chunk->addFrame();
    const std::shared_ptr<Sensor> sensor = chunk->addSensor();
    // The same size as the images writeGrey makes, so that photos and masks match the sensor.
    sensor->setResolution(4, 2);
    const char* const labels[] = {"../x", "plain"};
    for (const char* label : labels) {
        const std::shared_ptr<CameraBase> base = chunk->addCamera();
        base->setSensor(sensor);
        base->setLabel(label);
        // The photo file is named by the camera's key, since the label "../x" would lead out of
        // the temporary folder.
        const QString photoPath = dir.filePath(QString("%1.png").arg(base->key()));
        ASSERT_TRUE(writeGrey(photoPath, 200));
        auto photo = std::make_shared<Photo>();
        photo->setPath(photoPath.toStdString());
        // The camera just added is the last one, so its index in the frame is the count less one.
        chunk->frame()->cameraAt(chunk->cameraCount() - 1)->setPhoto(photo);
    }
    f.workspace->setActiveChunk(chunk);
    // Inside the folder the first pixel is masked out (0); the decoy above would keep it.
    ASSERT_TRUE(writeGrey(masks + "/.._x_mask.png", 0));
    ASSERT_TRUE(writeGrey(masks + "/plain_mask.png", 0));
    ASSERT_TRUE(writeGrey(dir.filePath("x_mask.png"), 255));

    // The settings live in the temporary folder, so the test neither reads nor changes the user's
    // own. They are declared before the services that use them and so outlive them.
    QSettings settings(dir.filePath("settings.ini"), QSettings::IniFormat);
    DialogServices ui(settings);
    ui.setWorkspace(f.workspace);
    ui.setActiveChunk(chunk);
    // The scripted answer to the command's question for a folder: the masks folder and not its
    // parent.
    ui.fileAnswers.push_back({masks});
    // Queued before the command runs, because execChunk does not return until the dialog it opens
    // has been closed.
    QTimer::singleShot(0, [] {
        auto* dialog = dynamic_cast<ImportMasksDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        selectIndex(*dialog->comboSource, "From File");
        // For the label "../x" this template gives "../x_mask.png" if filled in literally, which
        // is the decoy in the folder above; with the separator replaced it gives ".._x_mask.png".
        dialog->editTemplate->setText("{camera}_mask.png");
        dialog->accept();
    });
    const std::shared_ptr<AbstractCommand> command = createCommand(CommandType::ImportMasks, ui);
    testing::internal::CaptureStdout();
    const bool ran = command->execChunk(chunk);
    // The captured output is fetched before the assertion: an ASSERT that fails returns at once
    // and would leave standard output redirected for the tests that follow. The log then explains
    // a failed run.
    const std::string log = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ran) << log;
    EXPECT_EQ(ui.dialogsShown, std::vector<QString>{"ImportMasksDialog"});
    settings.sync();
    // After OK the command remembers the template and the method for the next time, the method as
    // its number: 1 for "From File".
    EXPECT_EQ(settings.value("mask/import_template").toString(), "{camera}_mask.png");
    EXPECT_EQ(settings.value("mask/import_method").toInt(), 1);
    for (const std::shared_ptr<Camera>& camera : chunk->frame()->cameras()) {
        SCOPED_TRACE(camera->label());
        ASSERT_TRUE(camera->mask());
        // decodeImage hands over a new image, which the unique_ptr deletes.
        std::unique_ptr<image<unsigned char>> mask(camera->mask()->decodeImage());
        ASSERT_TRUE(mask);
        // Pixel 0 tells the files apart: 0 comes from the masks folder, while the decoy has 255
        // there. Pixel 1 was written as 200 and must read 255, so the mask holds full values and
        // not the file's grey.
        EXPECT_EQ(int(mask->data[0]), 0);
        EXPECT_EQ(int(mask->data[1]), 255);
    }
}

}  // namespace camera_scope_dialogs_test
