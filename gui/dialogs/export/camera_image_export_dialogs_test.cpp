// The per-camera image export dialogs (depth, masks, undistorted photos): the "Apply to" scope, the
// frames, the templates and each dialog's own fields, the seam's values, and file names made from
// camera labels staying inside the folder the user chose.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

#include "commands/command.h"
#include "commands/command_types.h"
#include "commands/headless_ui_services.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/images/image_files.h"
#include "document/images/stored_images.h"
#include "document/photos/photo.h"
#include "document/products/mesh_model.h"
#include "document/records/camera.h"
#include "document/records/sensor.h"
#include "document/workspace.h"
#include "exports/export_tasks.h"
#include "foundation/image.h"
#include "gui/dialogs/camera_scope_dialog_parts.h"
#include "gui/dialogs/export/export_depth_dialog.h"
#include "gui/dialogs/export/export_masks_dialog.h"
#include "gui/dialogs/export/undistort_photos_dialog.h"
#include "gui/dialogs/named_dialogs.h"
#include "gui/dialogs/processing_dialogs_test_util.h"
#include "gui/shell/dialog_test_hook.h"
#include "gui/shell/shell_test_application.h"

namespace camera_image_export_dialogs_test {

namespace fs = std::filesystem;
using namespace processing_dialogs_test;
using Frames = std::set<std::int64_t>;

// Each test builds this first: widgets need the application object, and the settings path has to
// be redirected before a dialog opens its store, since QSettings::setPath does not affect objects
// that already exist.
struct Fixture {
    Fixture() {
        shell_test::application();
        // The file choosers remember their folders in the default store: one of the test's own.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsFolder.path());
    }
    // Deleted from disk together with the fixture, so remembered folders do not pass from one test
    // to the next.
    QTemporaryDir settingsFolder;
    std::shared_ptr<Workspace> workspace = Workspace::create();
};

// The user's pick of frames: "all", "current" or a range text.
void chooseFrames(FrameScopeGroup& group, const char* choice) {
    // Copied into a std::string so that the comparisons below look at the characters and not at
    // pointers.
    const std::string pick = choice;
    if (pick == "all") {
        group.allFrames->setChecked(true);
    } else if (pick == "current") {
        group.currentFrame->setChecked(true);
    } else {
        // Any other text goes in as it is, including odd ones such as "4-2" or "0,5", so that the
        // dialog's own parsing is what gets tested.
        group.customRange->setChecked(true);
        group.rangeEdit->setText(QString::fromStdString(pick));
    }
}

// The dialogs with their tasks, so that one table runs over all three.
template <class Dialog>
struct Opened;
// The task is declared before the dialog and is therefore destroyed after it, so the dialog's
// pointer stays valid for its whole life. The edited depth template comes back in the task itself,
// which is where returnedTemplate reads it.
template <>
struct Opened<ExportDepthDialog> {
    TaskExportDepth task;
    ExportDepthDialog dialog;
    Opened() { dialog.task = &task; }
    static constexpr const char* name = "ExportDepthDialog";
    // Depth has a template per image, not one that "Current photo" switches off.
    static constexpr bool templateFollowsScope = false;
    QLineEdit* templateEdit() { return dialog.editPathDepth; }
    std::string returnedTemplate() const { return task.path_depth; }
};
// Here the template does not travel through the task: it is copied from task.path into the
// dialog's fileTemplate at the start, and the edited text is read from fileTemplate after accept.
template <>
struct Opened<ExportMasksDialog> {
    TaskExportMasks task;
    ExportMasksDialog dialog;
    Opened() {
        dialog.task = &task;
        dialog.fileTemplate = task.path;
    }
    static constexpr const char* name = "ExportMasksDialog";
    static constexpr bool templateFollowsScope = true;
    QLineEdit* templateEdit() { return dialog.editTemplate; }
    std::string returnedTemplate() const { return dialog.fileTemplate; }
};
// The template takes the same route as for masks, through fileTemplate, while the task carries the
// other settings.
template <>
struct Opened<UndistortPhotosDialog> {
    TaskUndistortPhotos task;
    UndistortPhotosDialog dialog;
    Opened() {
        dialog.task = &task;
        dialog.fileTemplate = task.path;
    }
    static constexpr const char* name = "UndistortPhotosDialog";
    static constexpr bool templateFollowsScope = true;
    QLineEdit* templateEdit() { return dialog.editTemplate; }
    std::string returnedTemplate() const { return dialog.fileTemplate; }
};

// Which "Apply to" buttons are offered and checked for what the caller has, the code each button
// hands back, and the template "Current photo" switches off but still hands back as edited.
template <class Dialog>
void expectScopes(const char* screenshot) {
    Fixture f;
    const std::shared_ptr<Chunk> chunk = addChunk(*f.workspace, "Chunk 1", 2, 4);
    // The current photo wins over a selection, a selection wins over all cameras, and the whole
    // workspace is offered but not preselected. The row with both flags set is the one that proves
    // the first step of this order.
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
        Opened<Dialog> opened;
        Dialog& dialog = opened.dialog;
        // The chunk and both flags go in before show, because the checks below look at the state
        // the dialog has reached once it is visible.
        dialog.chunk = chunk.get();
        dialog.hasCurrentPhoto = c.current;
        dialog.hasSelection = c.selection;
        dialog.show();
        EXPECT_EQ(dialog.objectName(), opened.name);
        const camera_scope_dialogs::MaskScopeButtons& buttons = *dialog.applyButtons;
        EXPECT_EQ(buttons.current->isEnabled(), c.current);
        EXPECT_EQ(buttons.selection->isEnabled(), c.selection);
        EXPECT_TRUE(buttons.all->isEnabled());
        EXPECT_TRUE(buttons.workspace->isEnabled());
        EXPECT_FALSE(buttons.workspace->isChecked());
        // The "template" keyword is required because the type of dialog depends on the template
        // parameter; without it the "<" would be parsed as a comparison.
        EXPECT_TRUE(dialog.template findChild<QRadioButton*>(c.checked)->isChecked());
        // For masks with a current photo this expects !(true && true), a disabled field; for depth
        // templateFollowsScope is false, so the field is expected enabled in all four rows.
        EXPECT_EQ(opened.templateEdit()->isEnabled(), !(opened.templateFollowsScope && c.current));
        // One picture per dialog is enough, taken from the row in which all the buttons are
        // enabled.
        if (c.current && c.selection)
            expectScreenshot(dialog, screenshot);
    }
    // The numbers are what applyTo holds after accept, so they are fixed values and not merely the
    // order of the buttons.
    const struct {
        const char* button;
        int code;
    } picked[] = {{"radioCamerasCurrent", 0},
                  {"radioCamerasSelection", 1},
                  {"radioCamerasAll", 2},
                  {"radioCamerasWorkspace", 3}};
    for (const auto& c : picked) {
        SCOPED_TRACE(c.button);
        Opened<Dialog> opened;
        Dialog& dialog = opened.dialog;
        dialog.chunk = chunk.get();
        // With neither flag set the dialog opens on all cameras, which leaves the template enabled
        // for the edit below. The "Current photo" and "Selection" buttons are disabled then, but
        // setChecked works on a disabled button, so one setup serves all four codes.
        dialog.hasCurrentPhoto = dialog.hasSelection = false;
        dialog.show();
        // Edited while enabled, then switched off by the scope: still handed back.
        opened.templateEdit()->setText("{camera}_{frame}.png");
        dialog.template findChild<QRadioButton*>(c.button)->setChecked(true);
        EXPECT_EQ(opened.templateEdit()->isEnabled(), !(opened.templateFollowsScope && c.code == 0));
        dialog.accept();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(dialog.applyTo, c.code);
        EXPECT_EQ(opened.returnedTemplate(), "{camera}_{frame}.png");
        // The frame choice is left alone, so this is the default of all frames, for a chunk
        // created with four.
        EXPECT_EQ(dialog.frames, (Frames{0, 1, 2, 3}));
    }
}

TEST(CameraImageExportDialogs, DepthApplyToOffersWhatTheCallerHasAndHandsBackItsCode) {
    expectScopes<ExportDepthDialog>("export_depth_dialog.png");
}

TEST(CameraImageExportDialogs, MasksApplyToOffersWhatTheCallerHasAndHandsBackItsCode) {
    expectScopes<ExportMasksDialog>("export_masks_dialog.png");
}

TEST(CameraImageExportDialogs, UndistortApplyToOffersWhatTheCallerHasAndHandsBackItsCode) {
    expectScopes<UndistortPhotosDialog>("undistort_photos_dialog.png");
}

template <class Dialog>
void expectFrames() {
    Fixture f;
    const std::shared_ptr<Chunk> five = addChunk(*f.workspace, "Five", 2, 5);
    // Set to a frame other than the first, so that "current" cannot pass by returning 0. The index
    // is already 0-based, which is why "current" expects 3 and not 2.
    five->setActiveFrame(3);
    const std::shared_ptr<Chunk> one = addChunk(*f.workspace, "One", 2, 1);
    // Typed ranges count from 1 and the results from 0. "2-4,7" gives 1, 2, 3, and the 7 is
    // dropped because the chunk has five frames. In "0,5" the 0 is dropped and 5 becomes 4. The
    // reversed "4-2" gives nothing, and accept still goes through with an empty set.
    const struct {
        const Chunk* chunk;
        const char* choice;
        Frames frames;
    } cases[] = {
        {five.get(), "2-4,7", {1, 2, 3}},     {five.get(), "4-2", {}},      {five.get(), "0,5", {4}},
        {five.get(), "all", {0, 1, 2, 3, 4}}, {five.get(), "current", {3}}, {one.get(), "all", {0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.chunk->label()) + " " + c.choice);
        Opened<Dialog> opened;
        Dialog& dialog = opened.dialog;
        // The dialog takes a pointer to a non-const chunk, while the table only needs to read from
        // it.
        dialog.chunk = const_cast<Chunk*>(c.chunk);
        dialog.show();
        // A chunk with one frame leaves nothing to choose, so the group is hidden, yet accept must
        // still return {0} for it. isVisible is true only once the window itself is shown, so this
        // has to come after show.
        EXPECT_EQ(dialog.groupFrames->isVisible(), c.chunk->frameCount() != 1);
        EXPECT_TRUE(dialog.groupFrames->allFrames->isChecked());
        EXPECT_FALSE(dialog.groupFrames->rangeEdit->isEnabled());
        chooseFrames(*dialog.groupFrames, c.choice);
        // The range field follows its radio button in both directions: enabled for the typed
        // ranges, still disabled for "all" and "current".
        EXPECT_EQ(dialog.groupFrames->rangeEdit->isEnabled(), dialog.groupFrames->customRange->isChecked());
        dialog.accept();
        EXPECT_EQ(dialog.frames, c.frames);
    }
}

TEST(CameraImageExportDialogs, FramesComeBackZeroBasedWithinTheChunk) {
    expectFrames<ExportDepthDialog>();
    expectFrames<ExportMasksDialog>();
    expectFrames<UndistortPhotosDialog>();
}

TEST(ExportDepthDialog, EachImageEnablesItsTemplateWhichIsHandedBackEvenWhenUnchecked) {
    Fixture f;
    const std::shared_ptr<Chunk> chunk = addChunk(*f.workspace, "Chunk 1", 2, 1);
    TaskExportDepth task;
    // Only these two values differ from a new task. The checks on the depth row and on the other
    // templates therefore depend on the task's defaults, and changing a default means changing
    // them here too.
    task.export_diffuse = false;
    task.path_normals = "{camera}_n.png";
    ExportDepthDialog dialog;
    dialog.task = &task;
    dialog.chunk = chunk.get();
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), "Export Depth");
    EXPECT_FALSE(dialog.checkExportDiffuse->isChecked());
    EXPECT_FALSE(dialog.editPathDiffuse->isEnabled());
    EXPECT_FALSE(dialog.buttonBrowseDiffuse->isEnabled());
    EXPECT_EQ(dialog.editPathDiffuse->text(), "{filename}_diffuse.png");
    EXPECT_TRUE(dialog.checkExportDepth->isChecked());
    EXPECT_TRUE(dialog.editPathDepth->isEnabled());
    EXPECT_EQ(dialog.editPathDepth->text(), "{filename}_depth.png");
    EXPECT_EQ(dialog.editPathNormals->text(), "{camera}_n.png");
    // Each check box rules its own row alone: normals goes off while depth stays enabled, and
    // diffuse, which started off, comes on with its browse button.
    dialog.checkExportNormals->setChecked(false);
    EXPECT_FALSE(dialog.editPathNormals->isEnabled());
    EXPECT_FALSE(dialog.buttonBrowseNormals->isEnabled());
    EXPECT_TRUE(dialog.editPathDepth->isEnabled());
    dialog.checkExportDiffuse->setChecked(true);
    EXPECT_TRUE(dialog.buttonBrowseDiffuse->isEnabled());
    dialog.accept();
    EXPECT_TRUE(task.export_diffuse);
    EXPECT_TRUE(task.export_depth);
    EXPECT_FALSE(task.export_normals);
    // Normals is unchecked by now, but its template has to survive, so that turning the image on
    // again later finds the user's text.
    EXPECT_EQ(task.path_normals, "{camera}_n.png");
    EXPECT_EQ(task.path_diffuse, "{filename}_diffuse.png");
}

TEST(ExportDepthDialog, BrowsingPutsTheChosenPathIntoItsRowAndACancelChangesNothing) {
    Fixture f;
    const std::shared_ptr<Chunk> chunk = addChunk(*f.workspace, "Chunk 1", 2, 1);
    TaskExportDepth task;
    ExportDepthDialog dialog;
    dialog.task = &task;
    dialog.chunk = chunk.get();
    dialog.show();
    // The rows run in order on the same dialog, so their effects add up. The first cancel is tried
    // while the depth row still holds its default, and the next row then replaces that text.
    const struct {
        QToolButton* button;
        QLineEdit* edit;
        QString chosen;  // empty: cancelled
        QString text;
    } cases[] = {
        {dialog.buttonBrowseDepth, dialog.editPathDepth, QString(), "{filename}_depth.png"},
        {dialog.buttonBrowseDepth, dialog.editPathDepth, "/data/out/d.png", "/data/out/d.png"},
        {dialog.buttonBrowseNormals, dialog.editPathNormals, "/data/out/n.jpg", "/data/out/n.jpg"},
        {dialog.buttonBrowseDiffuse, dialog.editPathDiffuse, QString(), "{filename}_diffuse.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        // A new script per case starts with no recorded requests, which the count of exactly one
        // below relies on.
        ScriptedDialogs choosers;
        // With no answer queued, the file chooser behaves as if the user had cancelled it.
        if (!c.chosen.isEmpty())
            choosers.fileAnswers.push_back({c.chosen});
        c.button->click();
        // Fatal on failure, because the next lines index the first request.
        ASSERT_EQ(choosers.fileRequests.size(), 1u);
        EXPECT_EQ(choosers.fileRequests[0].kind, FileDialogRequest::SaveFile);
        EXPECT_EQ(choosers.fileRequests[0].filter, "PNG Images (*.png);;JPEG Images (*.jpg);;All Files (*)");
        EXPECT_EQ(c.edit->text(), c.text);
    }
    // The other rows keep their templates.
    EXPECT_EQ(dialog.editPathDiffuse->text(), "{filename}_diffuse.png");
}

TEST(ExportMasksDialog, TheFileTypeComesBackAsItsCode) {
    Fixture f;
    const std::shared_ptr<Chunk> chunk = addChunk(*f.workspace, "Chunk 1", 2, 1);
    // The first two rows switch the type in each direction, for example from 0, shown as a single
    // channel mask, to 1. The last one picks the entry already shown, so a choice that did not
    // change must come back as the same code.
    const struct {
        int given;
        const char* shown;
        const char* chosen;
        int back;
    } cases[] = {
        {0, "Single channel mask image", "Image with alpha channel", 1},
        {1, "Image with alpha channel", "Single channel mask image", 0},
        {1, "Image with alpha channel", "Image with alpha channel", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chosen);
        TaskExportMasks task;
        task.file_type = c.given;
        ExportMasksDialog dialog;
        dialog.task = &task;
        dialog.chunk = chunk.get();
        dialog.show();
        EXPECT_EQ(dialog.windowTitle(), "Export Masks");
        EXPECT_EQ(dialog.comboType->count(), 2);
        EXPECT_EQ(dialog.comboType->currentText(), c.shown);
        selectIndex(*dialog.comboType, c.chosen);
        dialog.accept();
        EXPECT_EQ(task.file_type, c.back);
    }
}

TEST(UndistortPhotosDialog, DistortionIsAlwaysCorrectedAndTheTwoFlagsComeBack) {
    Fixture f;
    const std::shared_ptr<Chunk> chunk = addChunk(*f.workspace, "Chunk 1", 2, 1);
    // The two flags always start out different and are both flipped, so a dialog that mixed them
    // up would fail: {true, false} has to come back as {false, true}.
    const struct { bool principal, square; } cases[] = {{true, false}, {false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.principal) + std::to_string(c.square));
        TaskUndistortPhotos task;
        task.fix_principal_point = c.principal;
        task.fix_pixel_aspect = c.square;
        UndistortPhotosDialog dialog;
        dialog.task = &task;
        dialog.chunk = chunk.get();
        // Given to the dialog directly, since the template is not read from the task.
        dialog.fileTemplate = "{filename}.{fileext}";
        dialog.show();
        EXPECT_EQ(dialog.windowTitle(), "Undistort Photos");
        // The box is there to inform the user: it is checked but disabled, so there is no flag to
        // hand back for it.
        EXPECT_TRUE(dialog.checkDistortions->isChecked());
        EXPECT_FALSE(dialog.checkDistortions->isEnabled());
        EXPECT_EQ(dialog.checkFixPrincipalPoint->isChecked(), c.principal);
        EXPECT_EQ(dialog.checkSquarePixels->isChecked(), c.square);
        EXPECT_EQ(dialog.editTemplate->text(), "{filename}.{fileext}");
        dialog.checkFixPrincipalPoint->setChecked(!c.principal);
        dialog.checkSquarePixels->setChecked(!c.square);
        dialog.accept();
        EXPECT_EQ(task.fix_principal_point, !c.principal);
        EXPECT_EQ(task.fix_pixel_aspect, !c.square);
    }
}

// The values a command fills in, and what each dialog hands back after the user's OK; a cancel
// leaves them as they were.
TEST(CameraImageExportDialogs, TheSeamCarriesTheCommandsValues) {
    Fixture f;
    const std::shared_ptr<Chunk> chunk = addChunk(*f.workspace, "Chunk 1", 2, 4);
    f.workspace->setActiveChunk(chunk);
    // No current photo but a selection, so each dialog opens on the selection. The depth case does
    // not touch the scope and therefore expects "apply_to" 1, while the other two choose 3 and 2
    // themselves.
    const QVariantMap scope{{"current_photo_enabled", false}, {"selected_cameras_enabled", true}};
    // The edit takes a plain QDialog so that one table can hold three dialog classes; each lambda
    // casts to its own class, and the cast to a reference throws if another dialog was opened.
    struct Case {
        const char* name;
        QVariantMap given;
        std::function<void(QDialog&)> edit;
        QVariantMap back;
    };
    // "back" lists the keys expected after an OK, including those that keep their value. In the
    // depth case the typed frames "2,4" come back as 1 and 3. In the masks case "current" gives 0,
    // since the chunk's active frame was not changed.
    const Case cases[] = {
        {"ExportDepthDialog",
         {{"export_diffuse", true},
          {"export_depth", true},
          {"export_normals", false},
          {"path_diffuse", "{filename}_c.png"},
          {"path_depth", "{filename}_d.png"},
          {"path_normals", "{filename}_n.png"}},
         [](QDialog& shown) {
             auto& dialog = dynamic_cast<ExportDepthDialog&>(shown);
             EXPECT_FALSE(dialog.checkExportNormals->isChecked());
             EXPECT_EQ(dialog.editPathDiffuse->text(), "{filename}_c.png");
             dialog.checkExportDiffuse->setChecked(false);
             dialog.editPathDepth->setText("{camera}.png");
             chooseFrames(*dialog.groupFrames, "2,4");
         },
         {{"export_diffuse", false},
          {"export_depth", true},
          {"export_normals", false},
          {"path_diffuse", "{filename}_c.png"},
          {"path_depth", "{camera}.png"},
          {"path_normals", "{filename}_n.png"},
          {"apply_to", 1},
          {"frames", QVariantList{qulonglong(1), qulonglong(3)}}}},
        {"ExportMasksDialog",
         {{"file_type", 0}, {"template", "{filename}_mask.png"}},
         [](QDialog& shown) {
             auto& dialog = dynamic_cast<ExportMasksDialog&>(shown);
             EXPECT_EQ(dialog.editTemplate->text(), "{filename}_mask.png");
             selectIndex(*dialog.comboType, "Image with alpha channel");
             dialog.applyButtons->workspace->setChecked(true);
             chooseFrames(*dialog.groupFrames, "current");
         },
         {{"file_type", 1},
          {"template", "{filename}_mask.png"},
          {"apply_to", 3},
          {"frames", QVariantList{qulonglong(0)}}}},
        {"UndistortPhotosDialog",
         {{"fix_principal_point", true}, {"fix_pixel_aspect", true}, {"template", "{filename}.{fileext}"}},
         [](QDialog& shown) {
             auto& dialog = dynamic_cast<UndistortPhotosDialog&>(shown);
             EXPECT_TRUE(dialog.checkFixPrincipalPoint->isChecked());
             dialog.checkSquarePixels->setChecked(false);
             dialog.editTemplate->setText("{filename}_u.{fileext}");
             dialog.applyButtons->all->setChecked(true);
         },
         {{"fix_principal_point", true},
          {"fix_pixel_aspect", false},
          {"template", "{filename}_u.{fileext}"},
          {"apply_to", 2},
          {"frames", QVariantList{qulonglong(0), qulonglong(1), qulonglong(2), qulonglong(3)}}}},
    };
    for (const Case& c : cases) {
        // Both runs make the same edits before closing, so the cancelled one shows that the edits
        // are really dropped and not just absent.
        for (const bool accept : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (accept ? " accepted" : " cancelled"));
            QVariantMap values = c.given;
            values.insert(scope);
            const QVariantMap before = values;
            const auto edit = c.edit;
            // Has to be queued before exec, which blocks in an event loop of its own until the
            // dialog closes; the timer fires inside that loop, when the dialog is the active modal
            // widget.
            QTimer::singleShot(0, [edit, accept] {
                auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
                ASSERT_NE(dialog, nullptr);
                edit(*dialog);
                accept ? dialog->accept() : dialog->reject();
            });
            EXPECT_EQ(named_dialogs::exec(c.name, values, {nullptr, f.workspace}), accept);
            // On OK, "back" overwrites the keys it shares with the input and adds "apply_to" and
            // "frames". On cancel the map must equal the input exactly, so not even those two keys
            // may appear. The two scope flags stay in the map either way.
            QVariantMap expected = before;
            if (accept)
                expected.insert(c.back);
            EXPECT_EQ(values, expected);
        }
    }
}

// The headless services with the real dialogs behind the seam.
class DialogServices : public HeadlessUiServices {
public:
    using HeadlessUiServices::HeadlessUiServices;
    // The name is recorded before the dialog runs, so a test can check which dialogs a command
    // opened, including one that was cancelled.
    bool execDialog(const QString& dialogName, QVariantMap& values) override {
        dialogsShown.push_back(dialogName);
        return named_dialogs::exec(dialogName, values, {nullptr, workspace()});
    }
};

// A folder "out" for the files and the services with the chunk active.
struct CommandScene {
    // The order of the members matters, as they are initialized from top to bottom: root and
    // settings need dir, out needs root, and ui takes settings.
    QTemporaryDir dir;
    fs::path root = fs::path(dir.path().toStdString());
    fs::path out = root / "out";
    QSettings settings{dir.filePath("settings.ini"), QSettings::IniFormat};
    DialogServices ui{settings};
    std::shared_ptr<Workspace> workspace = Workspace::create();
    std::shared_ptr<Chunk> chunk;

    CommandScene() {
        fs::create_directories(out);
        chunk = workspace->createChunk();
        // The tests use the chunk's frame() directly, so there has to be at least one.
        if (chunk->frameCount() == 0)
            chunk->addFrame();
        workspace->setActiveChunk(chunk);
        ui.setWorkspace(workspace);
        ui.setActiveChunk(chunk);
        // A single answer is queued, the folder "out", for the one chooser a command opens in
        // these tests.
        ui.fileAnswers.push_back({QString::fromStdString(out.string())});
    }

    // Blocks while the command's dialog is open, so the timer that answers the dialog has to be
    // queued before this is called. Standard output is captured into log, which the callers print
    // when the command fails.
    bool run(CommandType type) {
        const std::shared_ptr<AbstractCommand> command = createCommand(type, ui);
        testing::internal::CaptureStdout();
        const bool ran = command->execChunk(chunk);
        log = testing::internal::GetCapturedStdout();
        return ran;
    }
    std::string log;
};

// Labels that hold "/" or ".." fill a template without leaving the chosen folder: "../x" names
// ".._x_mask.png" there, never "x_mask.png" in the folder above.
TEST(ExportMasksDialog, LabelsFillTheTemplateInsideTheChosenFolder) {
    Fixture f;
    CommandScene scene;
    const std::shared_ptr<Sensor> sensor = scene.chunk->addSensor();
    // The size matches the image below: 4 by 2 pixels with one channel make the 8 values that the
    // loop fills.
    sensor->setResolution(4, 2);
    image<unsigned char> pixels(4, 2, 1);
    pixels.setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::Intensity));
    // Alternating 0 and 255 gives a mask with both masked and unmasked pixels.
    for (std::size_t i = 0; i < 8; ++i)
        pixels.data[i] = i % 2 ? 255 : 0;
    for (const char* label : {"../x", "a/b", "plain"}) {
        const std::shared_ptr<CameraBase> base = scene.chunk->addCamera();
        base->setSensor(sensor);
        base->setLabel(label);
        // The label and sensor belong to the chunk's camera, but the mask and photo belong to its
        // counterpart in the frame. The camera just added is the last one, hence the index
        // cameraCount() - 1.
        const std::shared_ptr<Camera> camera = scene.chunk->frame()->cameraAt(scene.chunk->cameraCount() - 1);
        auto mask = std::make_shared<Mask>();
        mask->setImage(&pixels);
        camera->setMask(mask);
        // The photos, in a folder of their own, are what the masks belong to.
        const fs::path photo = scene.root / "photos" / (std::to_string(base->key()) + ".png");
        // The file is named by the camera's key and not by its label, so a label such as "a/b"
        // cannot disturb the setup itself.
        fs::create_directories(photo.parent_path());
        ASSERT_TRUE(saveImage(photo.string(), pixels));
        auto shot = std::make_shared<Photo>();
        shot->setPath(photo.string());
        camera->setPhoto(shot);
    }
    QTimer::singleShot(0, [] {
        auto* dialog = dynamic_cast<ExportMasksDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        // The scene has neither a current photo nor a selection, so the dialog falls back to all
        // cameras and the three masks are exported without touching the scope.
        EXPECT_TRUE(dialog->applyButtons->all->isChecked());
        dialog->editTemplate->setText("{camera}_mask.png");
        dialog->accept();
    });
    ASSERT_TRUE(scene.run(CommandType::ExportMasks)) << scene.log;
    EXPECT_EQ(scene.ui.dialogsShown, std::vector<QString>{"ExportMasksDialog"});
    // Each "/" in a label becomes "_", so "a/b" gives "a_b_mask.png", while dots are kept.
    for (const char* name : {".._x_mask.png", "a_b_mask.png", "plain_mask.png"})
        EXPECT_TRUE(fs::exists(scene.out / name)) << name;
    EXPECT_FALSE(fs::exists(scene.root / "x_mask.png"));
    // Had the slash been kept, the mask would have gone to "b_mask.png" in a subfolder "a".
    EXPECT_FALSE(fs::exists(scene.out / "a"));
    scene.settings.sync();
    // The template the user typed is remembered for the next export, as typed and not as filled in
    // for a camera.
    EXPECT_EQ(scene.settings.value("mask/export_template").toString(), "{camera}_mask.png");
}

// The depth image of an aligned camera labelled "../x" looking at a quad lands in the chosen folder.
TEST(ExportDepthDialog, LabelsFillTheTemplateInsideTheChosenFolder) {
    Fixture f;
    CommandScene scene;
    const std::shared_ptr<Sensor> sensor = scene.chunk->addSensor();
    sensor->setResolution(64, 48);
    sensor->setType(Calibration::Pinhole);
    Calibration K = initCalibration(Calibration::Pinhole, 64, 48);
    // With a focal length of 32 pixels, the quad's corners at x = 2, y = 1.5 and z = 3 project 2 /
    // 3 * 32, about 21, and 1.5 / 3 * 32 = 16 pixels from the principal point. The quad is then
    // about 43 by 32 pixels, which fits the 64 by 48 image.
    K.fx = K.fy = 32;
    sensor->setUserCalibration(K);
    matrix4d identity;
    // With this transform the camera's axes are those of the chunk, so the z of the vertices is
    // directly their depth in front of the camera.
    for (int i = 0; i < 4; ++i)
        identity(i, i) = 1;
    const std::shared_ptr<CameraBase> base = scene.chunk->addCamera();
    base->setSensor(sensor);
    base->setLabel("../x");
    base->setTransform(identity);
    const std::shared_ptr<MeshModel> quad = MeshModel::create();
    const float xs[4] = {-2, 2, 2, -2}, ys[4] = {-1.5f, -1.5f, 1.5f, 1.5f};
    for (int k = 0; k < 4; ++k) {
        MeshVertex v;
        v.x = xs[k];
        v.y = ys[k];
        v.z = 3;
        quad->mesh().vertices.push_back(v);
    }
    // Two triangles that share the diagonal from corner 0 to corner 2. Their corner order makes
    // both normals point along negative z, towards the camera at the origin; reversing it would
    // turn the quad's back to the camera.
    for (const auto& corners : {std::array<int, 3>{0, 2, 1}, std::array<int, 3>{0, 3, 2}}) {
        MeshFace face;
        for (int k = 0; k < 3; ++k)
            face.vertices[k] = corners[std::size_t(k)];
        quad->mesh().faces.push_back(face);
    }
    scene.chunk->frame()->setModel(quad);
    QTimer::singleShot(0, [] {
        auto* dialog = dynamic_cast<ExportDepthDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        // With diffuse and normals off, the depth template is the only one used, so one file is
        // expected.
        dialog->checkExportDiffuse->setChecked(false);
        dialog->checkExportNormals->setChecked(false);
        dialog->editPathDepth->setText("{camera}_depth.png");
        dialog->accept();
    });
    ASSERT_TRUE(scene.run(CommandType::ExportDepth)) << scene.log;
    EXPECT_EQ(scene.ui.dialogsShown, std::vector<QString>{"ExportDepthDialog"});
    EXPECT_TRUE(fs::exists(scene.out / ".._x_depth.png"));
    // This is where the image would have landed if the "../" of the label had been taken as a
    // path.
    EXPECT_FALSE(fs::exists(scene.root / "x_depth.png"));
}

}  // namespace camera_image_export_dialogs_test
