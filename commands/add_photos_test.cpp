/*
 * Checks adding photos from picked or scanned files through loading, the choice of a layout and
 * the change to the chunk. The fixture writes small image files into a temporary folder and
 * scripts the user interface: queued answers stand in for file dialogs, a preset row for the
 * layout chooser, and messages and progress are kept for comparison. The tests named
 * AddPhotosLayouts touch no disk; they build folder descriptions in memory and check the layouts
 * computed from them. Tests that apply a layout also watch the change signals, since a whole
 * addition must arrive as one notification. Answers are used up in order and messages pile up, so
 * the steps inside a test depend on the ones before.
 */
#include "commands/add_photos.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QSettings>
#include <QStringList>
#include <QVariantMap>

#include "commands/add_photos_test_util.h"
#include "commands/headless_ui_services.h"
#include "crs/coordinate_system.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/photos/photo.h"
#include "document/records/camera.h"
#include "document/records/marker.h"
#include "document/records/sensor.h"
#include "document/records/sigslot.h"
#include "document/temp_folder_test_util.h"
#include "document/workspace.h"
#include "foundation/progress.h"

namespace fs = std::filesystem;
using add_photos_fixtures::ExifTags;

namespace add_photos_test {

// Progress reports and stage texts of the load step.
class RecordingProgress : public ProgressCallback {
public:
    // The value is stored before the throw, so the report that triggers the cancel is in percents
    // too. With cancelAt at 50 and four files, 0 and 25 pass and the third report ends the load.
    void progress(double percent) override {
        percents.push_back(percent);
        // The user's cancel arrives with the report after it was pressed.
        if (cancelAt && percent >= *cancelAt)
            throw aborted();
    }
    // Ignored, so percents holds the values exactly as the loader passes them, not scaled into a
    // part of a larger range.
    void subrange(double, double) override {}
    void status(const char* text) override { stages.push_back(text); }
    std::vector<double> percents;
    std::vector<std::string> stages;
    // Empty means no cancel. A test that sets it has to reset it before the next load, because the
    // same object serves every load run through the ui.
    std::optional<double> cancelAt;
};

// Headless services that record the load step's progress and the chooser's entries, and answer
// the chooser with a scripted row.
class AddPhotosUi : public HeadlessUiServices {
public:
    using HeadlessUiServices::HeadlessUiServices;
    // Runs the work at once on the calling thread, and an abort thrown by the progress object
    // passes straight through to the code that asked for the load. The records are not cleared
    // between runs, so percents must be checked before a second load adds to them.
    bool runWithProgress(const std::function<bool(ProgressCallback*)>& work) override {
        return work(&progress);
    }
    // The copy is taken before the scripted row is written, so chooser["row"] shows what the code
    // under test preselected and not what the test chose. Whether the dialog counts as accepted is
    // still decided by the base class.
    bool execDialog(const QString& name, QVariantMap& values) override {
        chooser = values;
        if (chosenRow)
            values["row"] = *chosenRow;
        return HeadlessUiServices::execDialog(name, values);
    }
    RecordingProgress progress;
    QVariantMap chooser;
    std::optional<int> chosenRow;  // the row "chosen"; the preselected one when empty
};

// Change notifications of one workspace and its chunks while the recorder lives.
struct NotificationRecorder : sigslot::has_slots {
    // The signals belong to the classes and not to one object, so changes of any workspace or
    // chunk are heard. Create the recorder after the test's own set-up, or that set-up would be
    // counted. The has_slots base disconnects it when it goes out of scope.
    NotificationRecorder() {
        Workspace::modified.connect(this, &NotificationRecorder::onWorkspace);
        Chunk::modified.connect(this, &NotificationRecorder::onChunk);
    }
    // One entry per notification: the length of the vector tells how many were sent, which is how
    // the tests prove that an addition sends just one.
    void onWorkspace(Workspace*, int mask) { workspaceMasks.push_back(mask); }
    void onChunk(Chunk*, int flags) { chunkFlags.push_back(flags); }
    std::vector<int> workspaceMasks;
    std::vector<int> chunkFlags;
};

// Fixture for the tests that need real files. The workspace exists from construction, while
// settings and ui are made in SetUp because they need the temporary folder.
class AddPhotosTest : public TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        // The base SetUp has to come first, as path() points into its folder. An ini file in there
        // keeps the user's own stored settings out of the tests and starts each test with none.
        settings =
            std::make_unique<QSettings>(QString::fromStdString(path("settings.ini")), QSettings::IniFormat);
        ui = std::make_unique<AddPhotosUi>(*settings);
        ui->setWorkspace(workspace);
    }

    // A photo under the test folder (sub-folders made as needed); returns its path.
    std::string jpeg(const std::string& name, const ExifTags& tags = ExifTags(), int w = 32, int h = 24) {
        const std::string p = path(name);
        fs::create_directories(fs::path(p).parent_path());
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and compiles
        // only in a function returning void.
        EXPECT_TRUE(add_photos_fixtures::writeJpeg(p, w, h, tags));
        // Bytes of its own after the image, as two real photos have: the same pattern twice would
        // be reported as a duplicate.
        std::ofstream(p, std::ios::binary | std::ios::app) << name;
        return p;
    }
    // One page per pair of width and height. Unlike jpeg(), this helper makes no sub-folders, so
    // the name must lie in a folder that already exists.
    std::string tiff(const std::string& name, const std::vector<std::pair<int, int>>& pages) {
        const std::string p = path(name);
        EXPECT_TRUE(add_photos_fixtures::writeTiff(p, pages));
        return p;
    }
    std::string text(const std::string& name) {
        const std::string p = path(name);
        std::ofstream(p) << "not a photo\n";
        return p;
    }
    // Texts of all messages since the list was last cleared, as a copy. Tests clear ui->messages
    // between steps so that the count covers one step only.
    std::vector<QString> warnings() const {
        std::vector<QString> texts;
        for (const auto& m : ui->messages)
            texts.push_back(m.text);
        return texts;
    }
    // Returns the first camera with the label, or null. Labels need not be unique, since adding a
    // file twice gives two cameras of the same name, so look up only labels that occur once in the
    // chunk.
    std::shared_ptr<CameraBase> camera(const std::shared_ptr<Chunk>& chunk, const std::string& label) const {
        for (const auto& c : chunk->cameras())
            if (c->label() == label)
                return c;
        return nullptr;
    }

    // Declared before ui so that it is destroyed after it: members go in reverse order, and ui was
    // built on these settings.
    std::unique_ptr<QSettings> settings;
    std::unique_ptr<AddPhotosUi> ui;
    std::shared_ptr<Workspace> workspace = Workspace::create();
};

// ---- Scan and load ----

TEST_F(AddPhotosTest, FolderScanKeepsFoldersWithFilesInNaturalOrderSkipsDotEntriesAndLinkLoops) {
    // b10 is made before b9 and would also come first in a plain text sort, so the expected order
    // a, b9, b10 shows that the digits are compared as numbers.
    jpeg("top/b10/x.jpg");
    jpeg("top/b9/x.jpg");
    jpeg("top/a/x.jpg");
    jpeg("top/a/.hidden.jpg");
    jpeg("top/.cache/x.jpg");
    // Folders holding only other folders give no entry. That goes for only_folders and its empty
    // child, and for top itself, so three folders remain.
    fs::create_directories(dir_ / "top/only_folders/empty");
    // A link to the top folder would make the walk endless.
    fs::create_directory_symlink(dir_ / "top", dir_ / "top/a/loop");

    const std::vector<PhotoFolder> folders = add_photos::scanFolder(path("top"));
    std::vector<std::string> names, files;
    for (const PhotoFolder& folder : folders) {
        names.push_back(folder.label);
        EXPECT_EQ(folder.path, path("top/" + folder.label));
        for (const PhotoFile& file : folder.sources)
            files.push_back(file.path);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b9", "b10"}));
    EXPECT_EQ(files,
              (std::vector<std::string>{path("top/a/x.jpg"), path("top/b9/x.jpg"), path("top/b10/x.jpg")}));
    // A chosen folder with a trailing slash or a ".." step names its folders the same.
    const std::vector<PhotoFolder> spelt = add_photos::scanFolder(path("top/a/..") + "/");
    // The input reads top/a/../ here. Without cleaning the path first, the first folder would come
    // out as top/a/../a.
    ASSERT_EQ(spelt.size(), 3u);
    EXPECT_EQ(spelt[0].path, path("top/a"));
    EXPECT_EQ(spelt[0].label, "a");
}

TEST_F(AddPhotosTest, LoadStepSortsNaturallyDropsUnreadableFilesAndReportsProgress) {
    std::shared_ptr<Chunk> chunk = workspace->createChunk();
    UIAddPhotos request(*ui, chunk);
    PhotoFolder picked;
    for (const std::string& p : {jpeg("b10.jpg"), jpeg("b9.jpg"), text("notes.txt"), jpeg("a.jpg")})
        picked.sources.push_back({p, FileInfo(), {}});
    // Never written, so the path leads nowhere, as when a file is deleted between being picked and
    // being loaded.
    picked.sources.push_back({path("deleted.jpg"), FileInfo(), {}});
    // A preview page of another size is no layer; pages of the first size are, whatever follows.
    PhotoFolder tiffs;
    tiffs.path = path("tiffs");
    tiffs.sources.push_back({tiff("preview.tif", {{64, 48}, {32, 24}}), FileInfo(), {}});
    tiffs.sources.push_back({tiff("pages.tif", {{64, 48}, {64, 48}, {32, 24}}), FileInfo(), {}});
    PhotoFolder unreadable;
    // The only file of this folder can't be read, so the whole folder must go. Three folders enter
    // the load and two are left, which puts the TIFFs at index 1 below.
    unreadable.sources.push_back({text("lone.txt"), FileInfo(), {}});
    request.folders = {picked, unreadable, tiffs};

    RecordingProgress progress;
    ASSERT_TRUE(request.loadImages(&progress));
    EXPECT_EQ(progress.stages, std::vector<std::string>{"Loading photos..."});
    // Five picked files, the lone text file and two TIFFs make eight, so the step is 100 / 8 =
    // 12.5. Unreadable and missing files count as well. The series starts at 0 and ends at 87.5;
    // no closing 100 is expected.
    EXPECT_EQ(progress.percents, (std::vector<double>{0, 12.5, 25, 37.5, 50, 62.5, 75, 87.5}));
    ASSERT_EQ(request.folders.size(), 2u);
    std::vector<std::string> kept;
    for (const PhotoFile& file : request.folders[0].sources) {
        kept.push_back(fs::path(file.path).filename().string());
        EXPECT_EQ(file.frames.size(), 1u);
        EXPECT_GT(file.file_info.size, 0u);
    }
    EXPECT_EQ(kept, (std::vector<std::string>{"a.jpg", "b9.jpg", "b10.jpg"}));
    const std::vector<PhotoFile>& pages = request.folders[1].sources;
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(fs::path(pages[0].path).filename(), "pages.tif");
    // The second page has the size of the first, which makes the file multilayer, and then the
    // smaller third page is kept too. In preview.tif the second page already differs, so only one
    // frame stays. The natural sort has put pages.tif first although it was added last.
    EXPECT_EQ(pages[0].frames.size(), 3u);
    EXPECT_EQ(pages[1].frames.size(), 1u);
}

TEST_F(AddPhotosTest, FourPickedPhotosReportQuarterStepsAndNothingReadableGivesCantLoadPhotos) {
    std::shared_ptr<Chunk> chunk = workspace->createChunk();
    // One entry answers one file dialog and is removed by it. When the list is empty, the next
    // file dialog counts as cancelled, which the end of this test relies on.
    ui->fileAnswers.push_back({QString::fromStdString(jpeg("1.jpg")), QString::fromStdString(jpeg("2.jpg")),
                               QString::fromStdString(jpeg("3.jpg")), QString::fromStdString(text("4.txt"))});
    EXPECT_TRUE(UIAddPhotos::addPhotos(*ui, chunk, nullptr));
    // The text file takes its share of the progress although it gives no camera: four files, steps
    // of 25.
    EXPECT_EQ(ui->progress.percents, (std::vector<double>{0, 25, 50, 75}));
    EXPECT_EQ(chunk->cameraCount(), 3u);
    // The file left out is named with its reason, in one box.
    ASSERT_EQ(warnings().size(), 1u);
    EXPECT_EQ(warnings()[0].toStdString(), path("4.txt") + ": not an image (left out)");
    EXPECT_TRUE(ui->dialogsShown.empty());  // one layout: applied without asking

    ui->messages.clear();
    std::vector<std::string> lone = {text("lone.txt")};
    EXPECT_FALSE(UIAddPhotos::addFiles(*ui, chunk, lone));
    fs::create_directories(dir_ / "empty/tree");
    ui->fileAnswers.push_back({QString::fromStdString(path("empty"))});
    EXPECT_FALSE(UIAddPhotos::addFolder(*ui, chunk));
    ASSERT_EQ(warnings().size(), 2u);
    // When nothing at all could be read, the reason and the general message share one box, and the
    // "(left out)" ending is dropped. The empty folder tree has no file to name, so only the
    // general message appears.
    EXPECT_EQ(warnings()[0].toStdString(), path("lone.txt") + ": not an image\nCan't load photos");
    EXPECT_EQ(warnings()[1].toStdString(), "Can't load photos");

    // Cancel during loading: "Aborted by user", nothing added.
    ui->progress.cancelAt = 50;
    std::vector<std::string> four = {jpeg("5.jpg"), jpeg("6.jpg"), jpeg("7.jpg"), jpeg("8.jpg")};
    EXPECT_FALSE(UIAddPhotos::addFiles(*ui, chunk, four));
    ui->progress.cancelAt.reset();
    EXPECT_EQ(warnings().back(), "Aborted by user");
    EXPECT_EQ(chunk->cameraCount(), 3u);

    // Cancelled dialogs and empty drops show nothing.
    ui->messages.clear();
    EXPECT_FALSE(UIAddPhotos::addPhotos(*ui, chunk, nullptr));
    EXPECT_FALSE(UIAddPhotos::addFolder(*ui, chunk));
    EXPECT_FALSE(UIAddPhotos::addFiles(*ui, chunk, {}));
    EXPECT_TRUE(ui->messages.empty());
    EXPECT_EQ(chunk->cameraCount(), 3u);
}

// One box after adding names every file left out or added with a caveat: a text file named like a
// photo, a photo cut short, the same image twice, a photo the chunk already holds.
TEST_F(AddPhotosTest, OneBoxListsSkippedDamagedAndDuplicateFilesWithTheirReasons) {
    std::shared_ptr<Chunk> chunk = workspace->createChunk();
    const std::string first = jpeg("a.jpg");
    ASSERT_TRUE(UIAddPhotos::addFiles(*ui, chunk, {first}));
    ASSERT_TRUE(ui->messages.empty());

    const std::string copy = path("copy.jpg");
    // An exact copy of the bytes, unlike two files from jpeg(), which differ by the name appended
    // to them. This is what makes it a duplicate.
    fs::copy_file(first, copy);
    const std::string notes = path("notes.jpg");
    std::ofstream(notes) << "a text file named like a photo";
    const std::string cut = path("cut.jpg");
    {
        // The inner block closes the output file at its end, so that the bytes are on disk before
        // the load reads them. whole.jpg serves only as the source and is not added.
        std::ifstream whole(jpeg("whole.jpg"), std::ios::binary);
        // The extra parentheses around the first iterator are needed: without them the line would
        // declare a function named bytes.
        const std::string bytes((std::istreambuf_iterator<char>(whole)), std::istreambuf_iterator<char>());
        // The first half keeps the start of the image, so the file is still recognised as one and
        // reported as damaged, not as "not an image".
        std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    }
    ASSERT_TRUE(UIAddPhotos::addFiles(*ui, chunk, {first, copy, notes, cut, jpeg("b.jpg")}));
    EXPECT_EQ(chunk->cameraCount(), 4u);  // a again, its copy and b
    ASSERT_EQ(warnings().size(), 1u);
    // The box shows the first of four lines and counts the other three. The full list goes to the
    // details, with the files left out ahead of those that were added with a remark. b.jpg has
    // nothing to report and is named nowhere.
    EXPECT_EQ(warnings()[0].toStdString(),
              cut + ": damaged: the image data is cut short (left out)\nand 3 more file(s): see the details.");
    ASSERT_EQ(ui->warningDetails.size(), 1u);
    EXPECT_EQ(ui->warningDetails[0].toStdString(),
              cut + ": damaged: the image data is cut short (left out)\n" + notes + ": not an image (left out)\n" +
                  copy + ": the same image as " + first + " (added)\n" + first +
                  ": already in the chunk as camera a.jpg (added)");

    // A scanned folder says nothing of its notes, but tells of a file named as a photo that is none.
    ui->messages.clear();
    jpeg("survey/p1.jpg");
    std::ofstream(path("survey/README.md")) << "notes";
    // The name decides whether a scan reports the file: README.md is passed over in silence, while
    // the photo extension, here in capitals, makes p2.JPG worth a line.
    std::ofstream(path("survey/p2.JPG")) << "not a photo";
    ui->fileAnswers.push_back({QString::fromStdString(path("survey"))});
    std::shared_ptr<Chunk> none;
    ASSERT_TRUE(UIAddPhotos::addFolder(*ui, none));
    ASSERT_EQ(warnings().size(), 1u);
    EXPECT_EQ(warnings()[0].toStdString(), path("survey/p2.JPG") + ": not an image (left out)");
}

// ---- Layouts ----

// Folders of files with the given layer counts, without reading anything.
std::vector<PhotoFolder> foldersOf(const std::vector<std::pair<std::string, std::vector<int>>>& shape) {
    // An empty name stands for files picked one by one, any other for a scanned folder. {"a", {1,
    // 3}} gives /data/a/af0.tif with one layer and /data/a/af1.tif with three; an empty name gives
    // /f0.tif and so on.
    std::vector<PhotoFolder> folders;
    for (const auto& [name, layers] : shape) {
        PhotoFolder folder;
        folder.label = name;
        folder.path = name.empty() ? "" : "/data/" + name;
        for (std::size_t i = 0; i < layers.size(); ++i) {
            PhotoFile file;
            file.path = folder.path + "/" + name + "f" + std::to_string(i) + ".tif";
            file.file_info.size = 1;
            // All layers share one size and type, so the layouts under test can differ only by the
            // number of folders, files and layers.
            file.frames.assign(static_cast<std::size_t>(layers[i]), ImageInfo(8, 6, 1, SampleType::UInt8));
            folder.sources.push_back(file);
        }
        folders.push_back(folder);
    }
    return folders;
}

// Keeps the order of the layouts, which matters because the chooser's row is an index into this
// list.
std::vector<QString> titlesOf(const std::vector<PhotoLayout>& layouts) {
    std::vector<QString> titles;
    for (const PhotoLayout& layout : layouts)
        titles.push_back(layout.title);
    return titles;
}

TEST(AddPhotosLayouts, TitlesFollowTheShapeOfTheInput) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::vector<int>>> shape;
        std::vector<QString> titles;
    };
    // What decides is whether the files were picked or scanned, the number of folders, and whether
    // some file has more than one layer. One such file is enough: {1, 3} gets the multilayer
    // titles although its first file has a single layer. The tests below pick layouts by their
    // position in these lists.
    const std::vector<Case> cases = {
        {"two picked photos", {{"", {1, 1}}}, {"Create camera from each file"}},
        {"one scanned folder",
         {{"a", {1, 1, 1}}},
         {"Create camera from each file", "Create multiframe cameras from folders as cameras"}},
        {"two scanned folders",
         {{"a", {1, 1}}, {"b", {1}}},
         {"Create camera from each file", "Create chunk from each folder",
          "Create multiframe cameras from folders as cameras",
          "Create multiframe cameras from folders as frames"}},
        {"picked files, one with three layers",
         {{"", {1, 3}}},
         {"Create chunk from each multilayer file", "Create multiframe cameras from files as cameras",
          "Create multiframe cameras from files as frames"}},
        {"two folders with a multilayer file",
         {{"a", {2}}, {"b", {1}}},
         {"Create multiframe chunk from each folder with files as cameras",
          "Create multiframe chunk from each folder with files as frames"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(titlesOf(add_photos::photoLayouts(foldersOf(c.shape))), c.titles) << c.what;
}

TEST(AddPhotosLayouts, CamerasFramesAndLabelsOfEachLayout) {
    // Folders as frames: only the folders with the most files take part, one frame each.
    const std::vector<PhotoLayout> scanned = add_photos::photoLayouts(
        foldersOf({{"a", {1, 1, 1, 1, 1}}, {"b", {1, 1, 1, 1}}, {"c", {1, 1, 1, 1, 1}}}));
    ASSERT_EQ(scanned.size(), 4u);
    const ChunkLayout& asFrames = scanned[3].chunks.at(0);
    // a and c have five files and b has four, so b is left out. Camera n takes file n of a in the
    // first frame and file n of c in the second, and its label comes from the first of them.
    ASSERT_EQ(asFrames.cameras.size(), 5u);
    EXPECT_EQ(asFrames.cameras[1].label, "af1.tif");
    ASSERT_EQ(asFrames.cameras[1].photos.size(), 2u);
    EXPECT_EQ(asFrames.cameras[1].photos[1].path, "/data/c/cf1.tif");
    // Folders as cameras: one camera per folder named after it, file n in frame n.
    const ChunkLayout& asCameras = scanned[2].chunks.at(0);
    EXPECT_EQ(asCameras.label, "");
    ASSERT_EQ(asCameras.cameras.size(), 3u);
    EXPECT_EQ(asCameras.cameras[1].label, "b");
    // b is kept here with its four photos although the other folders have five; a shorter camera
    // simply has no photo in the last frame.
    EXPECT_EQ(asCameras.cameras[1].photos.size(), 4u);
    EXPECT_EQ(scanned[1].chunks.at(2).label, "c");

    // Multilayer files: a chunk per file, a camera per layer labelled with its number.
    const std::vector<PhotoLayout> layered = add_photos::photoLayouts(foldersOf({{"", {1, 3, 3, 2}}}));
    ASSERT_EQ(layered.size(), 3u);
    ASSERT_EQ(layered[0].chunks.size(), 4u);
    EXPECT_EQ(layered[0].chunks[1].label, "f1.tif");
    ASSERT_EQ(layered[0].chunks[1].cameras.size(), 3u);
    // Layers count from 0 in the data and from 1 in the label, so layer 2 reads [3]. The first
    // layer gets no number at all.
    EXPECT_EQ(layered[0].chunks[1].cameras[2].label, "f1.tif [3]");
    EXPECT_EQ(layered[0].chunks[1].cameras[2].photos.at(0).layer, 2);
    EXPECT_EQ(layered[1].chunks.at(0).cameras.at(1).photos.size(), 3u);
    // Files as frames: the two three-layer files, layer n of each in camera n.
    const ChunkLayout& filesAsFrames = layered[2].chunks.at(0);
    // The most layers in a file is 3, which f1 and f2 have. f0 with one layer and f3 with two are
    // left out, so there are three cameras of two photos each.
    ASSERT_EQ(filesAsFrames.cameras.size(), 3u);
    EXPECT_EQ(filesAsFrames.cameras[0].label, "f1.tif");
    ASSERT_EQ(filesAsFrames.cameras[2].photos.size(), 2u);
    EXPECT_EQ(filesAsFrames.cameras[2].photos[1].path, "/f2.tif");
    EXPECT_EQ(filesAsFrames.cameras[2].photos[1].layer, 2);

    // A backslash ends a folder name too, whatever the platform the test runs on.
    EXPECT_EQ(add_photos::cameraLabel("C:\\photos\\IMG_7.tif", 2), "IMG_7.tif [3]");
    EXPECT_EQ(add_photos::cameraLabel("IMG_7.tif", 0), "IMG_7.tif");
}

TEST(AddPhotosLayouts, SummariesAndIcons) {
    struct Case {
        std::vector<std::pair<std::string, std::vector<int>>> shape;
        std::size_t layout;
        // Whether a chunk to add to was given. The same layout of ten cameras then reads "add 10
        // cameras", without a target "add 1 chunks, 10 cameras". A chunk per folder is counted as
        // new chunks even with a target.
        bool target;
        QString summary;
        QString icon;
    };
    // Parentheses matter: this is ten files of one layer, while braces would give two files with
    // 10 layers and 1 layer.
    const std::vector<int> ten(10, 1);
    const std::vector<Case> cases = {
        {{{"a", ten}}, 0, true, "add 10 cameras", ":/images/icon32_chunk.png"},
        {{{"a", ten}}, 1, true, "add 1 multiframe cameras", ":/images/icon32_chunk_multiframe.png"},
        {{{"a", ten}}, 0, false, "add 1 chunks, 10 cameras", ":/images/icon32_chunk.png"},
        {{{"a", ten}},
         1,
         false,
         "add 1 multiframe chunks, 1 cameras",
         ":/images/icon32_chunk_multiframe.png"},
        {{{"a", std::vector<int>(12, 1)}, {"b", std::vector<int>(20, 1)}, {"c", std::vector<int>(15, 1)}},
         1,
         true,
         "add 3 chunks, 12 - 20 cameras",
         ":/images/icon32_chunks.png"},
        {{{"a", {2, 2}}, {"b", {2, 2}}},
         0,
         true,
         "add 2 multiframe chunks, 2 cameras",
         ":/images/icon32_chunks_multiframe.png"},
    };
    for (const Case& c : cases) {
        const std::vector<PhotoLayout> layouts = add_photos::photoLayouts(foldersOf(c.shape));
        ASSERT_LT(c.layout, layouts.size());
        // A range is written only when the chunks differ, from the smallest to the largest: 12, 20
        // and 15 cameras give "12 - 20", two folders of two files each give plain "2 cameras".
        EXPECT_EQ(add_photos::layoutSummary(layouts[c.layout], c.target), c.summary)
            << c.summary.toStdString();
        EXPECT_EQ(add_photos::layoutIcon(layouts[c.layout]), c.icon) << c.summary.toStdString();
    }
}

TEST(AddPhotosLayouts, FrameLayoutTakesTheFirstPhotosOfEachQualifyingFileOrFolder) {
    // The second argument is the number of cameras to fill. Of five files the first three are
    // used, one per camera, and the rest are ignored; with two files for three cameras there is no
    // layout.
    const auto five = add_photos::frameLayout(foldersOf({{"", {1, 1, 1, 1, 1}}}), 3);
    ASSERT_TRUE(five);
    EXPECT_EQ(five->title, "Create frame from files");
    ASSERT_EQ(five->chunks.at(0).cameras.size(), 3u);
    EXPECT_EQ(five->chunks[0].cameras[2].photos.at(0).path, "/f2.tif");
    EXPECT_EQ(five->chunks[0].cameras[2].photos.size(), 1u);
    EXPECT_FALSE(add_photos::frameLayout(foldersOf({{"", {1, 1}}}), 3));

    const auto folders = add_photos::frameLayout(foldersOf({{"a", {1, 1}}, {"b", {1}}, {"c", {1, 1, 1}}}), 2);
    ASSERT_TRUE(folders);
    EXPECT_EQ(folders->title, "Create frame from each folder");
    // Two cameras need two files per folder: a fits, b with one file does not, and c gives its
    // first two of three. The result is two frames, so two photos per camera.
    EXPECT_EQ(folders->chunks[0].cameras[1].photos.size(), 2u);  // b is skipped

    // Layers beyond the camera count are ignored, files with fewer are skipped.
    const auto layers = add_photos::frameLayout(foldersOf({{"", {3, 1, 3}}}), 2);
    ASSERT_TRUE(layers);
    EXPECT_EQ(layers->title, "Create frame from each multilayer file");
    const std::vector<CameraLayout>& cameras = layers->chunks.at(0).cameras;
    ASSERT_EQ(cameras.size(), 2u);
    ASSERT_EQ(cameras[1].photos.size(), 2u);
    // Camera index and layer index agree: the second camera takes layer 1 of f0 and of f2. Layer 2
    // of both goes unused, and f1 has too few layers.
    EXPECT_EQ(cameras[1].photos[0].layer, 1);
    EXPECT_EQ(cameras[1].photos[1].path, "/f2.tif");
    EXPECT_EQ(cameras[0].photos[1].layer, 0);
}

// ---- Applying ----

TEST_F(AddPhotosTest, PhotosOfTwoModelsGiveTwoSensorsCamerasInLabelOrderAndOneNotification) {
    std::shared_ptr<Chunk> chunk = workspace->createChunk();
    const std::shared_ptr<CameraGroup> group = chunk->addCameraGroup();
    ExifTags other;
    other.model = "Model B";
    other.orientation = 6;
    ui->fileAnswers.push_back({QString::fromStdString(jpeg("c.jpg")),
                               QString::fromStdString(jpeg("a.jpg", other)),
                               QString::fromStdString(jpeg("b.jpg"))});
    // Made after the chunk and the group, so only the addition itself is recorded.
    NotificationRecorder notes;
    ASSERT_TRUE(UIAddPhotos::addPhotos(*ui, chunk, group));
    EXPECT_EQ(notes.workspaceMasks, std::vector<int>{Workspace::ChunksChanged});
    // The chunk's own signal must stay silent: the one workspace notification already covers the
    // new cameras and sensors.
    EXPECT_TRUE(notes.chunkFlags.empty());
    EXPECT_FALSE(workspace->signalsBlocked());
    EXPECT_FALSE(chunk->signalsBlocked());

    EXPECT_EQ(workspace->chunkCount(), 1u);
    EXPECT_EQ(chunk->frameCount(), 1u);
    std::vector<std::string> labels;
    for (const auto& c : chunk->cameras()) {
        labels.push_back(c->label());
        EXPECT_EQ(c->group(), group);
        EXPECT_FALSE(c->signalsBlocked());
        // A chunk's camera holds what is common to all frames, such as label, sensor and
        // orientation. The photo belongs to the frame, so it is reached through the frame's
        // matching camera.
        EXPECT_TRUE(chunk->frameAt(0)->matchingCamera(c)->photo());
    }
    EXPECT_EQ(labels, (std::vector<std::string>{"a.jpg", "b.jpg", "c.jpg"}));
    EXPECT_EQ(chunk->sensorCount(), 2u);
    // b and c carry the same tags and share a sensor, while a has another model and gets its own.
    // The next line would fail if all photos were put on one sensor.
    EXPECT_EQ(camera(chunk, "b.jpg")->sensor(), camera(chunk, "c.jpg")->sensor());
    EXPECT_NE(camera(chunk, "a.jpg")->sensor(), camera(chunk, "b.jpg")->sensor());
    EXPECT_EQ(camera(chunk, "a.jpg")->orientation(), 6);
    EXPECT_EQ(camera(chunk, "b.jpg")->orientation(), 1);
    EXPECT_FALSE(camera(chunk, "a.jpg")->reference.locationSet);
    EXPECT_TRUE(ui->messages.empty());

    // A layout of new chunks made through the group: the group belongs to the target only.
    ui->fileAnswers.push_back({QString::fromStdString(tiff("pages.tif", {{16, 12}, {16, 12}})),
                               QString::fromStdString(jpeg("d.jpg"))});
    // No row is scripted, so the preselected first one applies: a chunk per file. The target keeps
    // its three cameras and two chunks are added, d.jpg ahead of pages.tif by name.
    ASSERT_TRUE(UIAddPhotos::addPhotos(*ui, chunk, group));
    EXPECT_EQ(ui->dialogsShown, std::vector<QString>{"AddPhotosDialog"});
    ASSERT_EQ(workspace->chunkCount(), 3u);
    EXPECT_EQ(workspace->chunk(1)->label(), "d.jpg");
    EXPECT_EQ(workspace->chunk(2)->cameras().at(1)->label(), "pages.tif [2]");
    EXPECT_FALSE(workspace->chunk(2)->cameras().at(1)->group());
    EXPECT_EQ(chunk->cameraCount(), 3u);
}

TEST_F(AddPhotosTest, GpsTagsSwitchANewChunkToWgs84UnlessItHoldsProjectedReferences) {
    ExifTags gps;
    gps.gps = true;
    const std::vector<std::string> files = {jpeg("g1.jpg", gps), jpeg("g2.jpg", gps)};

    // No target chunk: the workspace makes one, which takes WGS 84 and the GPS locations.
    std::shared_ptr<Chunk> none;
    ASSERT_TRUE(UIAddPhotos::addFiles(*ui, none, files));
    ASSERT_EQ(workspace->chunkCount(), 1u);
    const std::shared_ptr<Chunk> made = workspace->chunk(0);
    EXPECT_EQ(made->label(), "Chunk 1");
    EXPECT_TRUE(made->crs() == CoordinateSystem::fromString("EPSG::4326"));
    const CameraReference& ref = camera(made, "g1.jpg")->reference;
    EXPECT_TRUE(ref.locationSet);
    // EXIF stores these values without a sign and gives the sign in separate reference tags, so
    // three negative numbers show that those tags are read as well.
    EXPECT_DOUBLE_EQ(ref.location.x, -20.25);
    EXPECT_DOUBLE_EQ(ref.location.y, -10.5);
    EXPECT_DOUBLE_EQ(ref.location.z, -12.5);

    // A chunk with a marker referenced in a projected system keeps it, the cameras stay empty.
    std::shared_ptr<Chunk> projected = workspace->createChunk();
    const CoordinateSystem utm = CoordinateSystem::fromString("EPSG::32633");
    ASSERT_TRUE(utm.isProjected());
    projected->setCrs(utm);
    // The flag alone makes the marker count as referenced; no location has to be filled in.
    projected->addMarker()->reference.locationSet = true;
    ASSERT_TRUE(UIAddPhotos::addFiles(*ui, projected, files));
    EXPECT_TRUE(projected->crs() == utm);
    EXPECT_FALSE(camera(projected, "g1.jpg")->reference.locationSet);

    // A chunk already on WGS 84 with referenced cameras takes the GPS locations.
    std::shared_ptr<Chunk> referenced = workspace->createChunk();
    referenced->setCrs(CoordinateSystem::fromString("EPSG::4326"));
    ASSERT_TRUE(UIAddPhotos::addFiles(*ui, referenced, {jpeg("plain.jpg")}));
    // Set by hand because plain.jpg has no GPS tags. The chunk now holds a reference, yet its
    // system already fits the tags, so nothing stands in the way of the new locations.
    referenced->cameras().front()->reference.locationSet = true;
    ASSERT_TRUE(UIAddPhotos::addFiles(*ui, referenced, files));
    EXPECT_TRUE(camera(referenced, "g2.jpg")->reference.locationSet);
    EXPECT_DOUBLE_EQ(camera(referenced, "g2.jpg")->reference.location.y, -10.5);
}

TEST_F(AddPhotosTest, ChooserRowsPickTheLayoutAndCancelAddsNothing) {
    for (const char* name : {"set/a/1.jpg", "set/a/2.jpg", "set/a/3.jpg", "set/b/1.jpg", "set/b/2.jpg",
                             "set/b/3.jpg", "set/b/4.jpg", "set/b/5.jpg"})
        jpeg(name);
    std::shared_ptr<Chunk> target = workspace->createChunk();
    const QString set = QString::fromStdString(path("set"));

    ui->fileAnswers.push_back({set});
    // Cancels the next dialog only. The later calls queue no answer and their dialogs count as
    // accepted.
    ui->dialogAnswers.push_back(false);
    EXPECT_FALSE(UIAddPhotos::addFolder(*ui, target));
    EXPECT_TRUE(ui->messages.empty());
    EXPECT_EQ(target->cameraCount(), 0u);
    EXPECT_EQ(ui->chooser["titles"].toStringList(),
              (QStringList{"Create camera from each file", "Create chunk from each folder",
                           "Create multiframe cameras from folders as cameras",
                           "Create multiframe cameras from folders as frames"}));
    EXPECT_EQ(ui->chooser["summaries"].toStringList().at(1), "add 2 chunks, 3 - 5 cameras");
    EXPECT_EQ(ui->chooser["icons"].toStringList().at(2), ":/images/icon32_chunk_multiframe.png");
    // Still the preselected row, saved before any scripted choice.
    EXPECT_EQ(ui->chooser["row"].toInt(), 0);

    // Chunk from each folder: new chunks named after the folders, the target untouched.
    ui->fileAnswers.push_back({set});
    ui->chosenRow = 1;
    ASSERT_TRUE(UIAddPhotos::addFolder(*ui, target));
    ASSERT_EQ(workspace->chunkCount(), 3u);
    EXPECT_EQ(workspace->chunk(1)->label(), "a");
    EXPECT_EQ(workspace->chunk(2)->label(), "b");
    EXPECT_EQ(workspace->chunk(2)->cameraCount(), 5u);
    EXPECT_EQ(target->cameraCount(), 0u);

    // Folders as cameras on the one-frame target: frames up to the longest folder.
    ui->fileAnswers.push_back({set});
    ui->chosenRow = 2;
    ASSERT_TRUE(UIAddPhotos::addFolder(*ui, target));
    ASSERT_EQ(target->frameCount(), 5u);
    const std::shared_ptr<CameraBase> a = camera(target, "a");
    ASSERT_TRUE(a);
    EXPECT_TRUE(target->frameAt(2)->matchingCamera(a)->photo());
    // a has three files, so its photos end at frame 2, while b fills all five frames. Frames past
    // the end of a shorter folder exist but hold no photo for it.
    EXPECT_FALSE(target->frameAt(3)->matchingCamera(a)->photo());
    EXPECT_EQ(target->frameAt(4)->matchingCamera(camera(target, "b"))->photo()->path(), path("set/b/5.jpg"));

    // An accepted chooser without a current row adds nothing.
    ui->fileAnswers.push_back({set});
    ui->chosenRow = -1;
    EXPECT_FALSE(UIAddPhotos::addFolder(*ui, target));
    // The two cameras are a and b from the step before, not new ones.
    EXPECT_EQ(target->cameraCount(), 2u);
    EXPECT_TRUE(ui->messages.empty());
}

TEST_F(AddPhotosTest, AFailureWhileApplyingRestoresEverySignalFlagAndSendsNoNotification) {
    std::shared_ptr<Chunk> chunk = workspace->createChunk();
    // Keys read from a file can leave the chunk's next camera key taken: after -1 and -2 the
    // counter wraps to -1 again.
    ASSERT_TRUE(chunk->addCameraWithKey(-1));
    ASSERT_TRUE(chunk->addCameraWithKey(-2));
    const std::vector<std::string> files = {jpeg("1.jpg"), jpeg("2.jpg")};
    NotificationRecorder notes;
    // The first new camera asks for key -1, which is taken, so applying fails after the signals
    // have been blocked. The error must surface as one message and a false result, with the flags
    // put back on the way out.
    EXPECT_FALSE(UIAddPhotos::addFiles(*ui, chunk, files));
    EXPECT_EQ(warnings(), std::vector<QString>{"Unexpected error"});
    EXPECT_FALSE(workspace->signalsBlocked());
    EXPECT_FALSE(chunk->signalsBlocked());
    EXPECT_TRUE(notes.workspaceMasks.empty());

    // Flags blocked before stay blocked.
    chunk->addCameraWithKey(-2);  // refused, but the counter is back on -1
    // Proves that the earlier state is restored and not just cleared: the workspace was blocked by
    // the caller and stays so, the chunk was open and is open again.
    workspace->blockSignals(true);
    EXPECT_FALSE(UIAddPhotos::addFiles(*ui, chunk, files));
    EXPECT_TRUE(workspace->signalsBlocked());
    EXPECT_FALSE(chunk->signalsBlocked());
}

TEST_F(AddPhotosTest, FramesGoToTheExistingCamerasWithOneChunkNotification) {
    std::shared_ptr<Chunk> chunk = workspace->createChunk();
    // The chunk starts with one frame and this makes two, so the frame added below has index 2.
    chunk->addFrame();
    for (int i = 0; i < 3; ++i)
        chunk->addCamera()->setLabel("cam" + std::to_string(i));
    ExifTags turned;
    turned.orientation = 8;
    ui->fileAnswers.push_back({QString::fromStdString(jpeg("f/3.jpg")),
                               QString::fromStdString(jpeg("f/1.jpg", turned)),
                               QString::fromStdString(jpeg("f/2.jpg"))});
    NotificationRecorder notes;
    ASSERT_TRUE(UIAddPhotos::addFrames(*ui, chunk));
    EXPECT_EQ(notes.chunkFlags, std::vector<int>{Chunk::FramesChanged});
    EXPECT_TRUE(notes.workspaceMasks.empty());
    ASSERT_EQ(chunk->frameCount(), 3u);
    EXPECT_EQ(chunk->cameraCount(), 3u);
    for (std::size_t n = 0; n < 3; ++n) {
        // The photos were picked as 3, 1, 2 and are sorted by name first, so camera n gets file n
        // + 1.
        const std::shared_ptr<Camera> c = chunk->frameAt(2)->cameraAt(n);
        ASSERT_TRUE(c->photo());
        EXPECT_EQ(c->photo()->path(), path("f/" + std::to_string(n + 1) + ".jpg"));
        EXPECT_FALSE(c->base()->signalsBlocked());
        EXPECT_FALSE(chunk->frameAt(0)->cameraAt(n)->photo());
    }
    // Orientation lies on the shared camera, not on the frame's, so the tag of the new photo takes
    // effect for the camera in all its frames.
    EXPECT_EQ(chunk->frameAt(2)->cameraAt(0)->base()->orientation(), 8);
    EXPECT_FALSE(chunk->signalsBlocked());

    // Too few photos for the cameras, or a chunk without cameras: nothing, no message.
    ui->fileAnswers.push_back(
        {QString::fromStdString(jpeg("g/1.jpg")), QString::fromStdString(jpeg("g/2.jpg"))});
    EXPECT_FALSE(UIAddPhotos::addFrames(*ui, chunk));
    EXPECT_EQ(chunk->frameCount(), 3u);
    std::shared_ptr<Chunk> empty = workspace->createChunk();
    ui->fileAnswers.push_back({QString::fromStdString(jpeg("g/1.jpg"))});
    EXPECT_FALSE(UIAddPhotos::addFrames(*ui, empty));
    // Without cameras the call returns before opening the file dialog, so the queued answer is
    // still there.
    EXPECT_EQ(ui->fileAnswers.size(), 1u);  // not even asked
    EXPECT_TRUE(ui->messages.empty());
}

}  // namespace add_photos_test
