// The camera-scope commands: the "Apply to" choice, the run over frames, their paths and settings.
#include "commands/camera_scope_commands.h"

#include <filesystem>
#include <memory>
#include <vector>

#include <gtest/gtest.h>
#include <QSettings>

#include "commands/command_services_test_util.h"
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
#include "document/temp_folder_test_util.h"
#include "document/workspace.h"
#include "foundation/progress.h"

namespace camera_scope_commands_test {

namespace fs = std::filesystem;
using Image = image<unsigned char>;

// A frame task that records the frames it was handed and fails on the one asked.
class RecordingTask : public AbstractTask {
public:
    int level() const override { return FrameLevel; }
    // Appends the frame's key before anything can fail, so calls also holds the frame that failed.
    // The fixed report of 50 lets a test see how the command scales one frame's percentage to its
    // share of the whole run.
    bool applyToFrame(const std::shared_ptr<Frame>& frame, ProgressCallback* progress) override {
        calls.push_back(frame->key());
        if (progress)
            progress->progress(50);
        // The count already includes this call, so failOnCall counts from 1: with 2 the second
        // frame fails. The default -1 equals no count, so every call succeeds.
        return int(calls.size()) != failOnCall;
    }
    std::vector<std::int32_t> calls;
    int failOnCall = -1;
    std::set<std::int32_t> cameras;
};

class RecordingCommand : public CameraScopeCommand {
public:
    using CameraScopeCommand::CameraScopeCommand;
    // Starts from an empty map, so the dialog gets just what execRangeDialog adds, and the shared
    // range handling is tested without any settings of a real command.
    bool configureChunk(const std::shared_ptr<Chunk>& chunk) override {
        QVariantMap values;
        return execRangeDialog(chunk, "RangeDialog", values);
    }
    RecordingTask task_;

protected:
    AbstractTask& frameTask() override { return task_; }
    std::set<std::int32_t>& taskCameras() override { return task_.cameras; }
};

// Keeps the percentages in the order they arrive, so a test can check their number as well as
// their values. Subranges and status texts are dropped.
struct RecordingProgress : ProgressCallback {
    void progress(double percent) override { values.push_back(percent); }
    void subrange(double, double) override {}
    void status(const char*) override {}
    std::vector<double> values;
};

class CameraScopeCommandTest : public TempFolderTest {
protected:
    // The base set-up comes first because path() needs the temporary folder. The settings live in
    // an ini file there, so a test neither reads nor changes the user's own settings.
    void SetUp() override {
        TempFolderTest::SetUp();
        settings =
            std::make_unique<QSettings>(QString::fromStdString(path("settings.ini")), QSettings::IniFormat);
        ui = std::make_unique<HeadlessUiServices>(*settings);
        workspace = Workspace::create();
        chunk = workspace->createChunk();
    }
    void TearDown() override {
        // The settings are written when they go, so before their folder is removed.
        ui.reset();
        // The services were built on a reference to these settings, so the settings may only go
        // once the services are gone.
        settings.reset();
        TempFolderTest::TearDown();
    }

    // frameCount frames and cameras keyed 1 to cameras, 4 x 2 pixels, each with a photo path.
    void fill(const std::shared_ptr<Chunk>& target, int frameCount, int cameraCount) {
        // Adds only the frames that are missing, since a chunk can come with a frame already:
        // fill(chunk, 3, 1) ends with three frames in total, not three more.
        while (int(target->frameCount()) < frameCount)
            target->addFrame();
        // The sensor key 0 and the camera keys from 1 are fixed, so fill is called once for each
        // chunk.
        auto sensor = target->addSensorWithKey(0);
        sensor->setResolution(4, 2);
        for (int key = 1; key <= cameraCount; ++key) {
            auto base = target->addCameraWithKey(key);
            base->setSensor(sensor);
            base->setLabel("cam" + std::to_string(key));
        }
        // Sensor and label are set once for each camera, but the photo has to be set in every
        // frame. A camera gets the same path in all frames, photo1.jpg for key 1, and no file is
        // created there, so these tests must not depend on reading the photo.
        for (const auto& frame : target->frames())
            for (int key = 1; key <= cameraCount; ++key) {
                auto photo = std::make_shared<Photo>();
                photo->setPath(path("photo" + std::to_string(key) + ".jpg"));
                frame->camerasByKeys({key}).at(0)->setPhoto(photo);
            }
    }
    // The frame is given by position and the camera by key: camera(1, 2) is the camera with key 2
    // in the second frame, whatever that frame's key is.
    std::shared_ptr<Camera> camera(std::size_t frame, int key) const {
        return chunk->frameAt(frame)->camerasByKeys({key}).at(0);
    }
    // Plays the user's part in the next dialogs. The edit runs after this function has returned,
    // so it captures its arguments by value, and it stays in place until dialogEdit is set again.
    // With no frames given the list is empty, which means every frame.
    void setApplyTo(int value, QVariantList frames = {}) {
        ui->dialogEdit = [value, frames](const QString&, QVariantMap& values) {
            values["apply_to"] = value;
            values["frames"] = frames;
        };
    }

    std::unique_ptr<QSettings> settings;
    std::unique_ptr<HeadlessUiServices> ui;
    std::shared_ptr<Workspace> workspace;
    std::shared_ptr<Chunk> chunk;
};

void setMask(Camera& camera, std::vector<int> values) {
    Image M(4, 2, 1);
    M.setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::Intensity));
    // Fills all 4 x 2 pixels and starts the values over when they run out: {0, 255, 100} gives 0,
    // 255, 100, 0, 255, 100, 0, 255, and a single value gives a uniform mask.
    for (std::size_t i = 0; i < 8; ++i)
        M.data[i] = static_cast<unsigned char>(values[i % values.size()]);
    auto mask = std::make_shared<Mask>();
    mask->setImage(&M);
    camera.setMask(mask);
}

// Returns the pixels row by row, or an empty vector for a camera without a mask, so a missing mask
// cannot be mistaken for a black one. The decoded image belongs to the caller, hence the
// unique_ptr. Width times height is the full size only because the masks here have one channel.
std::vector<int> maskValues(const Camera& camera) {
    const auto mask = camera.mask();
    if (!mask)
        return {};
    std::unique_ptr<Image> M(mask->decodeImage());
    return std::vector<int>(M->data, M->data + M->width * M->height);
}

TEST_F(CameraScopeCommandTest, ApplyToChoiceAndWhatEachValueSelects) {
    struct Row {
        bool current, selection;
        bool currentEnabled, selectionEnabled;
        int checked;
    };
    // The four combinations show the order of preference: the current photo is checked whenever
    // there is one, even with a selection, then the selection, and all cameras when there is
    // neither.
    for (const Row& row : std::vector<Row>{{true, true, true, true, 0},
                                           {true, false, true, false, 0},
                                           {false, true, false, true, 1},
                                           {false, false, false, false, 2}}) {
        const camera_scope::ApplyToChoice choice = camera_scope::applyToChoice(row.current, row.selection);
        EXPECT_EQ(choice.currentPhotoEnabled, row.currentEnabled);
        EXPECT_EQ(choice.selectedCamerasEnabled, row.selectionEnabled);
        EXPECT_EQ(choice.checked, row.checked) << row.current << row.selection;
    }

    fill(chunk, 1, 4);
    chunk->camerasByKeys({4}).at(0)->setSelected(true);  // key 4 selected in the chunk
    struct ValueRow {
        int value;
        std::set<std::int32_t> cameras;
        bool entire;
    };
    // Built on the camera set {2, 3} with current camera none: the given cameras win over the
    // chunk's selection.
    for (const ValueRow& row : std::vector<ValueRow>{{1, {2, 3}, false}, {2, {}, false}, {3, {}, true}}) {
        RecordingCommand command(std::set<std::int32_t>{2, 3});
        command.setServices(*ui);
        // Set to the opposite of what the row expects, so the check below passes only if the
        // dialog's answer really is written to the flag, for false as well as for true.
        command.entireWorkspace = !row.entire;
        setApplyTo(row.value, {0});
        ASSERT_TRUE(command.configureChunk(chunk));
        EXPECT_EQ(command.task_.cameras, row.cameras) << row.value;
        EXPECT_EQ(command.entireWorkspace, row.entire) << row.value;
        EXPECT_EQ(command.frames, (std::set<std::size_t>{0}));
        EXPECT_EQ(ui->dialogValues.back().value("current_photo_enabled").toBool(), false);
        // dialogValues holds what the dialog opened with, before the edit. So this is 1 in every
        // row, as there is a selection and no current photo, although the edit then changes it to
        // row.value.
        EXPECT_EQ(ui->dialogValues.back().value("apply_to").toInt(), 1);
    }
    // One camera: it is the current photo; an empty pointer is the no-camera form, which falls
    // back on the chunk's selection.
    RecordingCommand one(camera(0, 3));
    one.setServices(*ui);
    setApplyTo(0);
    ASSERT_TRUE(one.configureChunk(chunk));
    EXPECT_EQ(one.task_.cameras, (std::set<std::int32_t>{3}));
    RecordingCommand none{std::shared_ptr<Camera>()};
    none.setServices(*ui);
    EXPECT_EQ(none.currentCamera, -1);
    // No cameras were given to this command, so "Selected cameras" has to come from the chunk,
    // where key 4 was selected above.
    setApplyTo(1);
    ASSERT_TRUE(none.configureChunk(chunk));
    EXPECT_EQ(none.task_.cameras, (std::set<std::int32_t>{4}));
    // Rejected: nothing changes.
    none.task_.cameras = {9};
    // Key 9 belongs to no camera and serves as a marker: a command that went on after the refusal
    // would replace it with 4, the chunk's selection.
    ui->dialogAnswers = {false};
    EXPECT_FALSE(none.configureChunk(chunk));
    EXPECT_EQ(none.task_.cameras, (std::set<std::int32_t>{9}));
}

TEST_F(CameraScopeCommandTest, RunOverFramesOfTheChunkOrTheWorkspace) {
    fill(chunk, 3, 1);
    const std::shared_ptr<Chunk> small = workspace->createChunk();
    fill(small, 1, 1);
    const std::shared_ptr<Chunk> empty = workspace->createChunk();
    // A new chunk may have a frame of its own, so the frames are removed explicitly to get a chunk
    // with none.
    empty->removeFrames(empty->frameKeys());
    const std::set<std::int32_t> keySet = chunk->frameKeys();
    // The set is copied to a vector so that keys can be looked up by position. Frame keys need not
    // equal positions, and the command takes positions while the task records keys.
    const std::vector<std::int32_t> keys(keySet.begin(), keySet.end());
    const std::int32_t smallKey = *small->frameKeys().begin();

    // The workspace: the chosen positions where they exist, all frames of a chunk that has none.
    RecordingCommand all;
    all.setServices(*ui);
    all.frames = {1, 2};
    all.entireWorkspace = true;
    // The chunk passed in has no frames and only leads to the workspace; the frames come from its
    // sibling chunks.
    EXPECT_TRUE(all.processChunk(empty, nullptr));
    // Positions 1 and 2 exist in the first chunk, which gives keys[1] and keys[2]. The small chunk
    // has only position 0, so none of the chosen ones exists and its single frame is taken. The
    // empty chunk adds nothing.
    EXPECT_EQ(all.task_.calls, (std::vector<std::int32_t>{keys[1], keys[2], smallKey}));

    // Failure on the second of three frames: the first kept, the third not touched.
    RecordingCommand failing;
    failing.setServices(*ui);
    failing.task_.failOnCall = 2;
    RecordingProgress progress;
    EXPECT_FALSE(failing.processChunk(chunk, &progress));
    EXPECT_EQ(failing.task_.calls, (std::vector<std::int32_t>{keys[0], keys[1]}));
    // Each of the three frames owns a third of the range. The first frame's 50 becomes 16.7, its
    // end is reported as 33.3, and the second frame's 50 becomes 50. The failing frame reports no
    // end, so there is no fourth value of 66.7.
    ASSERT_EQ(progress.values.size(), 3u);
    EXPECT_DOUBLE_EQ(progress.values[0], 100.0 / 6);
    EXPECT_DOUBLE_EQ(progress.values[1], 100.0 / 3);
    EXPECT_DOUBLE_EQ(progress.values[2], 100.0 / 2);

    // A chunk without frames: true without a task call; no chunk, or a workspace that is gone: false.
    RecordingCommand lone;
    lone.setServices(*ui);
    EXPECT_TRUE(lone.processChunk(empty, nullptr));
    EXPECT_FALSE(lone.processChunk(nullptr, nullptr));
    lone.entireWorkspace = true;
    // A chunk made by Chunk::create() was never added to a workspace, so a run over the entire
    // workspace has nothing to go through and must fail instead of falling back on the chunk
    // alone.
    EXPECT_FALSE(lone.processChunk(Chunk::create(), nullptr));
    EXPECT_TRUE(lone.task_.calls.empty());
}

TEST_F(CameraScopeCommandTest, PathParts) {
    struct Row {
        const char* path;
        const char* name;
        const char* folder;
    };
    for (const Row& row : std::vector<Row>{{"D:/out/{filename}_depth.png", "{filename}_depth.png", "D:/out"},
                                           {"a\\b\\c.png", "c.png", "a\\b"},
                                           {"{filename}_mask.png", "{filename}_mask.png", ""}}) {
        EXPECT_EQ(camera_scope::fileNamePart(row.path), row.name);
        EXPECT_EQ(camera_scope::folderPart(row.path), row.folder);
    }
    struct JoinRow {
        const char* folder;
        const char* fileTemplate;
        const char* joined;
    };
    // Only a template that names its root is kept unchanged, with either kind of slash and with or
    // without a drive. A relative one keeps its subfolder: "sub/y.png" under "/out" becomes
    // "/out/sub/y.png".
    for (const JoinRow& row :
         std::vector<JoinRow>{{"D:/out", "{filename}_depth.png", "D:/out/{filename}_depth.png"},
                              {"D:/out", "D:/x/y.png", "D:/x/y.png"},
                              {"D:/out", "c:\\x\\y.png", "c:\\x\\y.png"},
                              {"/out", "/x/y.png", "/x/y.png"},
                              {"/out", "sub/y.png", "/out/sub/y.png"}})
        EXPECT_EQ(camera_scope::folderTemplate(row.folder, row.fileTemplate), row.joined);
    EXPECT_EQ(camera_scope::framePath("/out/mask.png", 0), "/out/mask1.png");
    // The dot in the folder name must not be taken for the start of an extension, which would put
    // the number inside the folder. Without an extension the number goes at the end, 3 for
    // position 2.
    EXPECT_EQ(camera_scope::framePath("/out.d/mask", 2), "/out.d/mask3");
}

TEST_F(CameraScopeCommandTest, ExportDepthTemplatesAndFolder) {
    fill(chunk, 1, 2);
    EXPECT_FALSE(CommandExportDepth::isApplicable(chunk));  // no model
    EXPECT_FALSE(served(*ui, CommandExportDepth()).configureChunk(chunk));
    // The applicability test comes before the dialog, so a chunk without a model is turned down
    // without asking the user anything.
    EXPECT_TRUE(ui->dialogsShown.empty());
    chunk->frame()->setModel(MeshModel::create());
    ASSERT_TRUE(CommandExportDepth::isApplicable(chunk));

    // A task template with a folder is reduced; a stored one is used as it stands.
    settings->setValue("depth/export_normals", "n/{camera}.png");
    CommandExportDepth command;
    command.setServices(*ui);
    command.task_.path_depth = "C:\\old\\{filename}_d.png";
    ui->dialogEdit = [](const QString&, QVariantMap& values) {
        values["path_diffuse"] = "/browsed/diffuse.png";
        values["export_normals"] = false;
    };
    // No file answer has been prepared, which the headless services treat as a cancelled folder
    // dialog. The template dialog before it was accepted.
    EXPECT_FALSE(command.configureChunk(chunk));  // folder dialog cancelled
    EXPECT_EQ(ui->dialogValues.back().value("path_depth").toString(), "{filename}_d.png");
    EXPECT_EQ(ui->dialogValues.back().value("path_normals").toString(), "n/{camera}.png");
    // The accepted templates are stored all the same.
    EXPECT_EQ(settings->value("depth/export_diffuse").toString(), "/browsed/diffuse.png");
    EXPECT_EQ(settings->value("depth/export_depth").toString(), "{filename}_d.png");

    ui->fileAnswers = {{"/out"}};
    CommandExportDepth second;
    second.setServices(*ui);
    ASSERT_TRUE(second.configureChunk(chunk));
    EXPECT_EQ(ui->fileDialogsShown.back().folderKey, "default");
    // This command's task was given no depth path. The template comes from the settings stored by
    // the first, cancelled command, already without its old folder, and is joined to the folder
    // chosen now.
    EXPECT_EQ(second.task_.path_depth, "/out/{filename}_d.png");
    EXPECT_EQ(second.task_.path_normals, "/out/n/{camera}.png");
    EXPECT_EQ(second.task_.path_diffuse, "/browsed/diffuse.png");  // not /out//browsed/...
    EXPECT_FALSE(second.task_.export_normals);

    // A chosen frame without a model passes the chunk test; the task fails there with its
    // reason, and the wrapper says so once.
    chunk->addFrame();
    // Position 1 is the frame just added. The chunk still counts as applicable through the model
    // in its first frame, so the failure can only come from the run itself.
    second.frames = {1};
    EXPECT_FALSE(second.runChunkWithProgress(chunk));
    ASSERT_EQ(ui->messages.size(), 1u);
    EXPECT_EQ(ui->messages[0].text, "no model\nCan't export depth");
    EXPECT_TRUE(second.task_.export_depth);
    // CommandExportDepth does not override task(), unlike the import and invert commands, so the
    // base class answers with null.
    EXPECT_EQ(second.task(), nullptr);
}

TEST_F(CameraScopeCommandTest, ExportMasksFileOrFolderAndOneFilePerFrame) {
    fill(chunk, 3, 2);
    // Each mask gets a value that tells both frame and camera: frame 2 and key 1 give 21. A file
    // read back later thus shows which frame it was written from.
    for (std::size_t f = 0; f < 3; ++f)
        for (int key : {1, 2})
            setMask(*camera(f, key), {int(f) * 10 + key});
    chunk->camerasByKeys({2}).at(0)->setLabel("../evil");

    // Several cameras: a folder, then "/" and the stored template; a label cannot leave it.
    settings->setValue("mask/export_template", "{camera}_m.png");
    ui->fileAnswers = {{QString::fromStdString(path("out"))}};
    fs::create_directories(path("out"));
    CommandExportMasks folder;
    folder.setServices(*ui);
    ASSERT_TRUE(folder.configureChunk(chunk));
    // The label's placeholder stays in the task's path. It is expanded for each camera during the
    // run, where "../evil" turns into ".._evil" and so stays a plain file name inside the folder.
    EXPECT_EQ(folder.task_.path, path("out") + "/{camera}_m.png");
    ASSERT_TRUE(folder.processChunk(chunk, nullptr));
    EXPECT_TRUE(fs::exists(path("out/cam1_m.png")));
    EXPECT_TRUE(fs::exists(path("out/.._evil_m.png")));
    EXPECT_FALSE(fs::exists(path("evil_m.png")));

    // One camera over every frame: one file each, numbered by frame.
    ui->dialogEdit = nullptr;
    ui->fileAnswers = {{QString::fromStdString(path("one.png"))}};
    CommandExportMasks one(camera(0, 1));
    one.setServices(*ui);
    // With no edit installed the dialog is accepted as it opens, on the current photo. That makes
    // it a single camera, so a file is asked for instead of a folder.
    ASSERT_TRUE(one.configureChunk(chunk));
    EXPECT_EQ(ui->fileDialogsShown.back().filter,
              "JPEG (*.jpg);;PNG (*.png);;TIFF (*.tif);;BMP (*.bmp);;All Files (*.*)");
    EXPECT_EQ(ui->fileDialogsShown.back().folderKey, "default");
    ASSERT_TRUE(one.processChunk(chunk, nullptr));
    for (int f = 0; f < 3; ++f) {
        std::unique_ptr<Image> read(loadImage(path("one" + std::to_string(f + 1) + ".png"),
                                              ChannelLayout::fromPreset(ChannelLayout::Intensity), 0));
        ASSERT_TRUE(read) << f;
        // PNG is lossless, so the values come back exactly: 1 from one1.png, 11 from one2.png and
        // 21 from one3.png. Equal values would mean that one frame was written several times.
        EXPECT_EQ(read->data[0], f * 10 + 1);
    }
    EXPECT_FALSE(fs::exists(path("one.png")));

    // Cancelled file dialog: false, the settings written.
    ui->dialogEdit = [](const QString&, QVariantMap& values) { values["file_type"] = 1; };
    CommandExportMasks cancelled(camera(0, 1));
    cancelled.setServices(*ui);
    EXPECT_FALSE(cancelled.configureChunk(chunk));
    // The dialog's file_type is stored under mask/export_method as soon as the dialog is accepted,
    // before the file dialog is shown, so cancelling the latter does not lose the choice.
    EXPECT_EQ(settings->value("mask/export_method").toInt(), 1);
}

TEST_F(CameraScopeCommandTest, ImportMasksMethodsPathsAndBatchParameters) {
    fill(chunk, 1, 2);
    struct Row {
        int method;
        int applyTo;
        QString answer;
        bool result;
        std::string path;
        const char* dialogFilter;  // null: no dialog
    };
    const QString jpegFirst =
        "JPEG (*.jpg *.jpeg);;PNG (*.png);;TIFF (*.tif *.tiff);;BMP (*.bmp);;All Files (*.*)";
    // Methods 0 and 3 ask for no path and leave the task's as it was. Method 1 on the current
    // photo asks for one file and takes it unchanged; method 2 on all cameras asks for a folder
    // and adds the template. In the last row the empty answer cancels: the result is false and the
    // task's path ends up empty.
    for (const Row& row : std::vector<Row>{
             {0, 2, "", true, "keep/{filename}_mask.png", nullptr},
             {3, 0, "", true, "keep/{filename}_mask.png", nullptr},
             {1, 0, "C:/m/one.png", true, "C:/m/one.png", "jpeg"},
             {2, 2, "C:/masks", true, "C:/masks/{filename}_bg.png", ""},
             {2, 2, "", false, "", ""},
         }) {
        ui->dialogEdit = [&row](const QString&, QVariantMap& values) {
            values["method"] = row.method;
            values["template"] = "{filename}_bg.png";
            values["apply_to"] = row.applyTo;
        };
        ui->fileDialogsShown.clear();
        // A null filter means no file dialog, an empty one a folder dialog and "jpeg" a file
        // dialog. An answer is prepared only where a dialog is expected, so none is left over for
        // the next row.
        if (row.dialogFilter)
            ui->fileAnswers = {{row.answer}};
        CommandImportMasks command(camera(0, 1));
        command.setServices(*ui);
        command.task_.path = "keep/{filename}_mask.png";
        EXPECT_EQ(command.configureChunk(chunk), row.result) << row.method;
        EXPECT_EQ(command.task_.path, row.path) << row.method;
        // Template and method are stored in every row, also in the cancelled one, because the
        // settings are written before the path is asked for.
        EXPECT_EQ(settings->value("mask/import_template").toString(), "{filename}_bg.png");
        EXPECT_EQ(settings->value("mask/import_method").toInt(), row.method);
        ASSERT_EQ(ui->fileDialogsShown.size(), row.dialogFilter ? 1u : 0u);
        if (row.dialogFilter) {
            EXPECT_EQ(ui->fileDialogsShown[0].filter, row.dialogFilter[0] ? jpegFirst : QString());
            EXPECT_EQ(ui->fileDialogsShown[0].folderKey, QString());
        }
    }

    // Batch: a path without '/' has an empty folder; an empty folder gives the bare template,
    // another one the template made absolute against it.
    settings->setValue("mask/import_tolerance", 42);
    CommandImportMasks batch;
    batch.setServices(*ui);
    const QList<BatchParameter*> parameters = batch.batchParameters();
    ASSERT_EQ(parameters.size(), 4);
    // Method 2 is what the last row above left in the settings. This command was never configured,
    // so its parameters show the stored values.
    EXPECT_EQ(parameters[0]->valueText(), "From Background");
    EXPECT_EQ(parameters[1]->currentValue.toInt(), 42);
    EXPECT_EQ(parameters[2]->currentValue.toString(), "{filename}_bg.png");
    EXPECT_EQ(parameters[3]->currentValue.toString(), "");
    EXPECT_EQ(parameters[3]->pathMode, 2);
    parameters[2]->setValue("{filename}_mask.png");
    batch.applyBatchParameters();
    // Changing a parameter does not reach the task until applyBatchParameters runs. With an empty
    // folder no "/" is put in front, which would otherwise point the template at the root.
    EXPECT_EQ(batch.task_.path, "{filename}_mask.png");
    EXPECT_EQ(batch.task_.method, 2);
    EXPECT_EQ(batch.task_.tolerance, 42);
    parameters[3]->setValue("/data\\masks");
    batch.applyBatchParameters();
    // The backslash of the typed folder is turned into "/" before the template is joined to it.
    EXPECT_EQ(batch.task_.path, "/data/masks/{filename}_mask.png");
}

TEST_F(CameraScopeCommandTest, InvertMasksTwiceRestoresAndFailureShowsOneMessage) {
    fill(chunk, 2, 2);
    for (std::size_t f = 0; f < 2; ++f) {
        setMask(*camera(f, 1), {0, 255, 100});
        setMask(*camera(f, 2), {7});
    }
    CommandInvertMasks command(std::set<std::int32_t>{1});
    command.setServices(*ui);
    EXPECT_TRUE(command.batchParameters().isEmpty());
    ASSERT_TRUE(command.configureChunk(chunk));  // opens on "Selected cameras"
    EXPECT_EQ(command.task_.cameras, (std::set<std::int32_t>{1}));
    EXPECT_EQ(command.task(), &command.task_);
    ASSERT_TRUE(command.runChunkWithProgress(chunk));
    // Each value v becomes 255 - v, so 100 turns into 155. The second frame is checked because no
    // frames were chosen, which means all of them.
    EXPECT_EQ(maskValues(*camera(1, 1)), (std::vector<int>{255, 0, 155, 255, 0, 155, 255, 0}));
    // The camera with key 2 was not among the given cameras and keeps its eight pixels of 7.
    EXPECT_EQ(maskValues(*camera(0, 2)), (std::vector<int>(8, 7)));
    // The complement of a complement is the first value again, so the second run must bring back
    // the masks set at the start.
    ASSERT_TRUE(command.runChunkWithProgress(chunk));
    for (std::size_t f = 0; f < 2; ++f)
        EXPECT_EQ(maskValues(*camera(f, 1)), (std::vector<int>{0, 255, 100, 0, 255, 100, 0, 255}));
    EXPECT_TRUE(ui->messages.empty());

    // A failing run: one warning of the command's own, after the reason.
    CommandImportMasks import;
    import.setServices(*ui);
    import.task_.method = 7;
    EXPECT_FALSE(import.runChunkWithProgress(chunk));
    ASSERT_EQ(ui->messages.size(), 1u);
    EXPECT_EQ(ui->messages[0].text.toStdString(), "unknown mask method 7\nCan't import masks");
    // The factory builds the no-camera forms.
    for (int type : {17, 19, 31, 34}) {
        auto built = std::dynamic_pointer_cast<CameraScopeCommand>(createCommand(type));
        // The cast gives null both for a type the factory does not build and for a command of
        // another family, so either stops the test here before built is used.
        ASSERT_TRUE(built) << type;
        EXPECT_EQ(built->currentCamera, -1);
        EXPECT_EQ(built->scope(), ChunkScope);
    }
}

}  // namespace camera_scope_commands_test
