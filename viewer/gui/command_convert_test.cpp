/*
 * Drives CommandConvert from the selection to the written file, with a fake ui in place of real
 * dialogs. A test scripts the answers first (save path, filter, format, buttons, cancellation),
 * calls execute, then reads back which dialogs, boxes and progress runs the fake recorded and what
 * the folder holds. The selection and save-dialog tests use bare paths, while those that convert
 * build small tiled models and clouds in a temporary folder. Most expectations are about order: a
 * refusal has to come before the questions, and the questions before the run. Folder listings and
 * file bytes taken before and after show that a failure changed nothing.
 */
#include "viewer/gui/command_convert.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <QComboBox>
#include <QFileInfo>

#include "foundation/project_lock_test_util.h"
#include "project/zip_reader.h"
#include "viewer/datasets/dataset_oc3.h"
#include "viewer/datasets/dataset_tls.h"
#include "viewer/datasets/oc3_test_files.h"
#include "viewer/datasets/tls_test_files.h"
#include "viewer/gui/convert_zip_dialog.h"
#include "viewer/gui/gui_test_support.h"

namespace {

using tls_test::TempDir;

// A dataset that is only its path: the checks and dialogs never read the file.
struct PathDataset : Dataset {
    int kind() const override { return 0; }
    // Reports success without touching the path, which lets the tables below use paths such as
    // /d/a.tls that need not exist.
    bool open(const std::string&) override { return true; }
    osg::ref_ptr<osg::Node> loadTile(int) override { return nullptr; }
    box3d tileBounds(int) const override { return box3d::empty(); }
    double tileResolution(int) const override { return 0; }
    std::vector<int> tileChildren(int) const override { return {}; }
    bool hasChildren(int) const override { return false; }
};

// The result of load is not looked at: what matters is that the dataset carries its path, since
// the kind of conversion follows the extension.
std::shared_ptr<Dataset> pathDataset(const std::string& path) {
    auto dataset = std::make_shared<PathDataset>();
    dataset->load(path);
    return dataset;
}

// Loads a real file through the dataset type T. The check is an EXPECT because gtest's ASSERT
// macros cannot be used in a function that returns a value; after a failed load the dataset is
// still returned and the test goes on, with the path in the failure message.
template <typename T>
std::shared_ptr<Dataset> opened(const std::string& path) {
    auto dataset = std::make_shared<T>();
    EXPECT_TRUE(dataset->load(path)) << path;
    return dataset;
}

// Writes a small tiled model whose three filled records share one 8x8 JPEG page. The second record
// is an empty string, so a conversion of this file also has to cope with an entry that has no
// bytes.
std::string tilesFile(const TempDir& dir, const std::string& name) {
    const std::string path = dir / name;
    const auto page = tls_test::jpegPage(8, 8);
    tls_test::writeFile(path,
                        tls_test::tlsBytes(tls_test::threeLevelTree(),
                                           {tls_test::tileRecord(*tls_test::grid(3, 0, 0, 1, 64, page)), "",
                                            tls_test::tileRecord(*tls_test::grid(4, 0, 0, 2, 16, page)),
                                            tls_test::tileRecord(*tls_test::grid(5, 32, 32, 3, 32, page))}));
    return path;
}

// Two levels: the root holds a sample, its two leaves the points.
std::string cloudFile(const TempDir& dir, const std::string& name, uint8_t shift) {
    const std::string path = dir / name;
    std::vector<oc3_test::Point> low, high;
    for (uint8_t i = 0; i < 20; ++i) {
        // The casts are needed because the arithmetic is done in int and braces refuse to narrow
        // it. The values stay within a byte for the shifts used here: with i = 19 and shift 3 the
        // largest are 193 here and 212 in the other leaf, and 200 - 19 * 7 is still 67.
        low.push_back(
            {uint8_t(i * 10 + shift), uint8_t(i * 5), uint8_t(200 - i * 7), 0, 0, 127, 200, 100, 50, 0});
        high.push_back({uint8_t(i * 3), uint8_t(i * 11 + shift), uint8_t(i * 2), 0, 127, 0, 50, 100, 200, 0});
    }
    // Only the diagonal is written below; the other entries keep what the matrix constructor gave
    // them.
    matrix4d identity;
    for (int i = 0; i < 4; ++i)
        identity(i, i) = 1;
    // The root's sample is a copy of low[0], which the first leaf also holds, so the file stores
    // 41 points: 20 in each leaf and one in the root.
    EXPECT_TRUE(oc3_test::writeFile(path, {{-1, 0, {low[0]}}, {0, 0, low}, {0, 1, high}}, {-50, 10, 0},
                                    {200, 200, 200}, identity));
    return path;
}

// Returns the whole file, or the marker "<missing>" when it cannot be opened. The marker lets a
// before-and-after comparison also catch a file that appeared or vanished. An empty file gives an
// empty string, not the marker, because the state tested is that of the input stream.
std::string bytesOf(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return file ? bytes.str() : std::string("<missing>");
}

// Lists one folder level, subfolders included by name but not entered. Directory iteration has no
// fixed order, so the names are sorted before they are compared; the sort is by byte, which puts
// MODEL.TLS ahead of layer.zip.
std::vector<std::string> filesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Answers the format dialog with the entry of `code`, recording the entry it opened on.
std::function<int(QDialog&)> formatAnswer(int code, QString* openedOn = nullptr) {
    // The closure keeps the raw pointer, so the QString has to outlive the ui that holds the
    // answer. The reference cast throws if the command opens some other dialog, which keeps a
    // wrong dialog from being answered by mistake.
    return [code, openedOn](QDialog& dialog) {
        auto& format = dynamic_cast<viewer::ConvertZIPDialog&>(dialog);
        if (openedOn)
            *openedOn = format.comboMeshFormat()->currentText();
        // The entry is found by the code stored with it, not by its position, so reordering the
        // list does not change what a test picks. It has to follow the read of currentText above,
        // which would otherwise record the new choice.
        format.comboMeshFormat()->setCurrentIndex(format.comboMeshFormat()->findData(code));
        format.accept();
        return format.result();
    };
}

}  // namespace

// The rows also pin down that case is ignored when extensions are compared: a.zip with b.ZIP gets
// the warning for multiple tiled models, not the one for mixed types. Clouds may be several, so
// a.oc3 with b.OC3 is refused only because c.zip joins them.
TEST(ViewerCommandConvert, SelectionsThatCannotConvertWarnBeforeAnyDialog) {
    gui_test::application();
    const struct {
        std::vector<std::string> paths;
        QString warning;  // empty: refused silently
    } cases[] = {
        {{"/d/a.tls", "/d/b.oc3"}, "Can't convert mixed data types"},
        {{"/d/a.oc3", "/d/b.OC3", "/d/c.zip"}, "Can't convert mixed data types"},
        {{"/d/a.tls", "/d/b.tls"}, "Can't convert multiple tiled models"},
        {{"/d/a.zip", "/d/b.ZIP"}, "Can't convert multiple tiled models"},
        {{"/d/a.ply"}, ""},
        {{"/d/noextension"}, ""},
        {{}, ""},
    };
    for (const auto& c : cases) {
        gui_test::FakeUi ui;
        // A usable answer is ready, so a selection that wrongly passed the checks would go on and
        // show up in saveCalls or progressRuns.
        ui.saveAnswer = "/d/out.zip";
        std::vector<std::shared_ptr<Dataset>> datasets;
        for (const auto& path : c.paths)
            datasets.push_back(pathDataset(path));
        viewer::CommandConvert command(ui, datasets);
        EXPECT_FALSE(command.execute()) << c.warning.toStdString();
        EXPECT_TRUE(ui.saveCalls.empty());
        EXPECT_EQ(ui.progressRuns, 0);
        if (c.warning.isEmpty()) {
            EXPECT_TRUE(ui.boxes.empty());
        } else {
            // An ASSERT, because the lines after it index the first box.
            ASSERT_EQ(ui.boxes.size(), 1u);
            EXPECT_EQ(ui.boxes[0].kind, viewer::ViewerUi::Box::Warning);
            EXPECT_EQ(ui.boxes[0].title, "Velmoro Viewer");
            EXPECT_EQ(ui.boxes[0].text, c.warning);
        }
    }
}

// The default name swaps only the last extension, whatever its case: Model.v2.tls gives
// Model.v2.zip and MODEL.TLS gives MODEL.zip. The two clouds get no suggested name, and a filter
// is preselected only where there are two to choose from.
TEST(ViewerCommandConvert, TheSaveDialogOffersTheTargetsOfTheExtensionAndCancelDoesNothing) {
    gui_test::application();
    const struct {
        std::vector<std::string> paths;
        QString filter, selected, defaultName;
    } cases[] = {
        {{"/d/Model.v2.tls"},
         "PhotoMesh Layer (*.zip);;Lumakorde Tile Archive (*.zip)",
         "PhotoMesh Layer (*.zip)",
         "Model.v2.zip"},
        {{"/d/MODEL.TLS"},
         "PhotoMesh Layer (*.zip);;Lumakorde Tile Archive (*.zip)",
         "PhotoMesh Layer (*.zip)",
         "MODEL.zip"},
        {{"/d/tiles.zip"}, "Lumakorde Tiles (*.tls)", "", "tiles.tls"},
        {{"/d/a.oc3", "/d/b.oc3"}, "Lumakorde Dense Cloud (*.oc3)", "", ""},
    };
    for (const auto& c : cases) {
        gui_test::FakeUi ui;  // its save answer is empty: the user cancels
        std::vector<std::shared_ptr<Dataset>> datasets;
        for (const auto& path : c.paths)
            datasets.push_back(pathDataset(path));
        viewer::CommandConvert command(ui, datasets);
        EXPECT_FALSE(command.execute());
        ASSERT_EQ(ui.saveCalls.size(), 1u);
        EXPECT_EQ(ui.saveCalls[0].folderKey, "export");
        EXPECT_EQ(ui.saveCalls[0].filter, c.filter);
        EXPECT_EQ(ui.saveCalls[0].selectedFilter, c.selected);
        EXPECT_EQ(ui.saveCalls[0].defaultName, c.defaultName);
        // False without a box is how a cancel differs from a failed run, which returns false too
        // but warns.
        EXPECT_TRUE(ui.boxes.empty());
        EXPECT_EQ(ui.dialogs, 0);
        EXPECT_EQ(ui.progressRuns, 0);
    }
}

TEST(ViewerCommandConvert, TheArchiveFormatIsAskedRememberedAndACancelledFormatConvertsNothing) {
    gui_test::application();
    TempDir dir;
    const std::string input = tilesFile(dir, "MODEL.TLS");
    // One fake serves the whole test, so its settings, boxes and counters add up from block to
    // block; the counts expected below are running totals.
    gui_test::FakeUi ui;
    ui.saveAnswer = QString::fromStdString(dir / "out.zip");
    ui.saveFilterAnswer = "Lumakorde Tile Archive (*.zip)";

    // Cancelling the format: nothing is written, stored or shown.
    viewer::CommandConvert cancelled(ui, {opened<DatasetTLS>(input)});
    // No dialog answer is scripted yet, so the fake counts the format dialog and leaves it
    // cancelled.
    EXPECT_FALSE(cancelled.execute());
    EXPECT_EQ(ui.dialogs, 1);
    EXPECT_FALSE(ui.settings()->contains("main/zip/mesh_format"));
    EXPECT_TRUE(ui.boxes.empty());
    EXPECT_EQ(ui.progressRuns, 0);

    // The first choice opens on the default and is stored; the second opens on it.
    QString openedOn;
    ui.dialogAnswer = formatAnswer(4, &openedOn);
    viewer::CommandConvert first(ui, {opened<DatasetTLS>(input)});
    // The run prints to standard output. Each capture has to be ended by GetCapturedStdout before
    // the next begins, since gtest allows one at a time.
    testing::internal::CaptureStdout();
    EXPECT_TRUE(first.execute());
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(openedOn, "OpenCTM");
    EXPECT_EQ(first.meshFormat(), 4);
    EXPECT_EQ(ui.settings()->value("main/zip/mesh_format").toInt(), 4);
    ui.dialogAnswer = formatAnswer(1, &openedOn);
    viewer::CommandConvert second(ui, {opened<DatasetTLS>(input)});
    testing::internal::CaptureStdout();
    EXPECT_TRUE(second.execute());
    testing::internal::GetCapturedStdout();
    // Code 4, stored by the first run, is the PLY entry, so the second dialog opens there and not
    // on the OpenCTM default.
    EXPECT_EQ(openedOn, "Stanford PLY");
    // The second archive replaces the first, after the question that names it.
    ASSERT_EQ(ui.boxes.size(), 1u);
    // The first run found no out.zip, so this box comes from the second. No button answer was
    // scripted, and the fake's default lets the replacement go ahead.
    EXPECT_EQ(ui.boxes[0].kind, viewer::ViewerUi::Box::Question);
    EXPECT_EQ(ui.boxes[0].text, "out.zip already exists.\nDo you want to replace it?");
    EXPECT_EQ(ui.progressRuns, 2);

    // The capitals' archive holds tiles of the last chosen format, and nothing is left beside it.
    ZipReader zip;
    ASSERT_TRUE(zip.openArchive(dir / "out.zip"));
    EXPECT_TRUE(zip.contains("index.dat"));
    EXPECT_EQ(filesIn(dir.path), std::vector<std::string>({"MODEL.TLS", "out.zip"}));

    // The other target asks no format and writes the LOD-tree layer.
    ui.saveAnswer = QString::fromStdString(dir / "layer.zip");
    // With no filter reported back, the command takes the layer, which is also the entry the save
    // dialog preselects.
    ui.saveFilterAnswer.clear();
    viewer::CommandConvert layer(ui, {opened<DatasetTLS>(input)});
    testing::internal::CaptureStdout();
    EXPECT_TRUE(layer.execute());
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(layer.meshFormat(), 0);
    // Still the three dialogs of the cancelled, first and second commands; the layer added none.
    EXPECT_EQ(ui.dialogs, 3);
    ZipReader layerZip;
    ASSERT_TRUE(layerZip.openArchive(dir / "layer.zip"));
    // This entry tells the two kinds of zip apart: the layer has it, the tile archive does not.
    EXPECT_TRUE(layerZip.contains("LODTreeExport.xml"));
    EXPECT_EQ(filesIn(dir.path), std::vector<std::string>({"MODEL.TLS", "layer.zip", "out.zip"}));

    // A stored code that the list does not offer: OK without a choice converts to OpenCTM and
    // stores that, never the format 0 that would mean the layer.
    ui.settings()->setValue("main/zip/mesh_format", 7);
    ui.saveAnswer = QString::fromStdString(dir / "default.zip");
    ui.saveFilterAnswer = "Lumakorde Tile Archive (*.zip)";
    // Accepts without touching the list, so the outcome depends on what the dialog makes of the
    // stored 7. The empty text recorded here shows that no entry was selected.
    ui.dialogAnswer = [&openedOn](QDialog& dialog) {
        auto& format = dynamic_cast<viewer::ConvertZIPDialog&>(dialog);
        openedOn = format.comboMeshFormat()->currentText();
        format.accept();
        return format.result();
    };
    viewer::CommandConvert unknown(ui, {opened<DatasetTLS>(input)});
    testing::internal::CaptureStdout();
    EXPECT_TRUE(unknown.execute());
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(openedOn, "");
    EXPECT_EQ(unknown.meshFormat(), 11);
    EXPECT_EQ(ui.settings()->value("main/zip/mesh_format").toInt(), 11);
    ZipReader defaultZip;
    ASSERT_TRUE(defaultZip.openArchive(dir / "default.zip"));
    std::string header;
    ASSERT_TRUE(defaultZip.open("index.dat").readString(header, 36));
    // The four bytes after the first 32 name the tile format. The length is passed to the string
    // so that it keeps the closing zero byte, which a plain literal would lose.
    EXPECT_EQ(header.substr(32, 4), std::string("CTM\0", 4));
    EXPECT_FALSE(defaultZip.contains("LODTreeExport.xml"));
}

TEST(ViewerCommandConvert, DenseCloudsMergeIntoOneFileUnderTheProgressRunner) {
    gui_test::application();
    TempDir dir;
    gui_test::FakeUi ui;
    ui.saveAnswer = QString::fromStdString(dir / "merged.oc3");
    // The shifts 0 and 3 give the two clouds different points, so the merge does not get the same
    // file twice.
    viewer::CommandConvert command(
        ui, {opened<DatasetOC3>(cloudFile(dir, "a.oc3", 0)), opened<DatasetOC3>(cloudFile(dir, "b.oc3", 3))});
    testing::internal::CaptureStdout();
    EXPECT_TRUE(command.execute());
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_EQ(ui.progressRuns, 1);
    EXPECT_TRUE(ui.boxes.empty()) << console << (ui.boxes.empty() ? "" : ui.boxes[0].text.toStdString());
    // Loading the result again shows that the merged file is one the cloud reader accepts.
    auto merged = std::make_shared<DatasetOC3>();
    EXPECT_TRUE(merged->load(dir / "merged.oc3"));
}

TEST(ViewerCommandConvert, AnOutputThatIsAnInputOrFailsIsRefusedAndLeavesEveryFileAsItWas) {
    gui_test::application();
    TempDir dir;
    const std::string tiles = tilesFile(dir, "model.tls");
    const std::string cloud = cloudFile(dir, "cloud.oc3", 0);
    // A valid index over tiles whose records do not parse: the writer stops after creating the archive.
    tls_test::writeFile(
        dir / "broken.tls",
        tls_test::tlsBytes(tls_test::threeLevelTree(), {"not a tile", "", "not a tile", "not a tile"}));
    // Plain text is enough, as this file is never read as an archive; its bytes only have to be
    // the same afterwards.
    tls_test::writeFile(dir / "old.zip", "the archive of yesterday");
    // The folder has to exist for a path like sub/../model.tls to lead back to the model.
    std::filesystem::create_directory(dir / "sub");
    const struct {
        std::string input, output, filter, reason;
    } cases[] = {
        // The tiled model picked as its own archive, through a detour in the path.
        {tiles, dir / "sub/../model.tls", "Lumakorde Tile Archive (*.zip)",
         "output file is one of the inputs"},
        {tiles, dir / "./model.tls", "PhotoMesh Layer (*.zip)", "output file is one of the inputs"},
        {cloud, dir / "sub/../cloud.oc3", "", "output file is one of the inputs"},
        // A conversion that fails half-way keeps the file it would have replaced.
        {dir / "broken.tls", dir / "old.zip", "Lumakorde Tile Archive (*.zip)", ""},
        {dir / "broken.tls", dir / "new.zip", "Lumakorde Tile Archive (*.zip)", ""},
    };
    // Taken once, after the fixtures are in place, so a leftover from one row would also fail the
    // rows after it.
    const std::vector<std::string> before = filesIn(dir.path);
    for (const auto& c : cases) {
        // Folds the detours, so that the name in the message can be compared. The weak form is
        // needed because new.zip does not exist and the strict one would throw on it.
        const std::string target = std::filesystem::weakly_canonical(c.output).string();
        const std::string original = bytesOf(target);
        gui_test::FakeUi ui;
        ui.saveAnswer = QString::fromStdString(c.output);
        ui.saveFilterAnswer = QString::fromStdString(c.filter);
        ui.dialogAnswer = formatAnswer(11);
        const bool isCloud = c.input == cloud;
        // The tiled inputs carry only their path, so setting up a row does not itself load
        // broken.tls.
        viewer::CommandConvert command(ui, {isCloud ? opened<DatasetOC3>(c.input) : pathDataset(c.input)});
        testing::internal::CaptureStdout();
        EXPECT_FALSE(command.execute()) << c.output;
        const std::string console = testing::internal::GetCapturedStdout();
        const QString name = QFileInfo(QString::fromStdString(target)).fileName();
        // A row with a reason is refused as soon as the name is chosen; a row without one reaches
        // the run and fails there.
        if (!c.reason.empty()) {
            // Refused by name when chosen, before any question or conversion.
            ASSERT_EQ(ui.boxes.size(), 1u) << c.output;
            EXPECT_EQ(ui.boxes[0].kind, viewer::ViewerUi::Box::Warning);
            EXPECT_EQ(ui.boxes[0].text,
                      name + " is a file of an open dataset and cannot be replaced. Choose another name.");
            EXPECT_EQ(ui.progressRuns, 0);
        } else {
            // An output that exists is asked about first (and replacing it confirmed).
            const bool existed = original != "<missing>";
            // For old.zip the question comes first and the failure second, which makes two boxes;
            // new.zip has nothing to replace, so only the failure is shown.
            ASSERT_EQ(ui.boxes.size(), existed ? 2u : 1u) << c.output;
            if (existed) {
                EXPECT_EQ(ui.boxes[0].text, name + " already exists.\nDo you want to replace it?");
            }
            EXPECT_EQ(ui.boxes.back().text, "Can't convert dataset");
        }
        EXPECT_EQ(bytesOf(target), original) << c.output;
        EXPECT_EQ(filesIn(dir.path), before) << c.output;
    }
}

// An output the write gate refuses is refused by name before any question or conversion: a file
// another window holds open, one in the folders of an unpacked project another window holds, a
// name with no room for what a write adds to it; and the window's own playlist, by that name.
TEST(ViewerCommandConvert, AnOutputTheWriteGateRefusesIsRefusedByNameBeforeAnyQuestion) {
    gui_test::application();
    TempDir dir;
    const std::string tiles = tilesFile(dir, "model.tls");
    tls_test::writeFile(dir / "held.zip", "another window's file");
    tls_test::writeFile(dir / "p.lkx", "another window's project");
    std::filesystem::create_directory(dir / "chunk0");
    const OtherProcessHolding heldFile(dir / "held.zip");
    const OtherProcessHolding heldProject(dir / "p.lkx");
    // Without both locks the first and third rows would meet ordinary paths and prove nothing
    // about other windows, so the test stops here.
    ASSERT_TRUE(heldFile.held() && heldProject.held());
    tls_test::writeFile(dir / "tour.3dv", "the window's playlist");
    // Only the address is used: it identifies the window that holds the playlist, and the same
    // address has to be passed to release it.
    static int window;
    holdProjectFile(&window, dir / "tour.3dv");
    // With ".zip" the name is 254 bytes, which still fits the usual limit of 255 for a file name.
    // It is refused because the write first uses a longer, temporary name beside it.
    const std::string longName(250, 'z');
    // A link is named with the file it leads to.
    std::filesystem::create_symlink(dir / "tour.3dv", dir / "tour-link.zip");
    const struct {
        std::string output, refusal;
    } cases[] = {
        {dir / "held.zip", "held.zip is open in another window ("},
        {dir / "tour-link.zip", "tour-link.zip (a link to " +
                                    std::filesystem::weakly_canonical(dir / "tour.3dv").string() +
                                    ") is the playlist open in this window and cannot be replaced."},
        {dir / "chunk0/layer.zip",
         "layer.zip lies in the folder of p.lkx, which is open in another window ("},
        {dir / (longName + ".zip"),
         longName + ".zip can't be written: File name too long. The name is 254 bytes"},
        {dir / "tour.3dv",
         "tour.3dv is the playlist open in this window and cannot be replaced. Choose another name."},
    };
    const std::vector<std::string> before = filesIn(dir.path);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refusal.substr(0, 40));
        gui_test::FakeUi ui;
        ui.saveAnswer = QString::fromStdString(c.output);
        ui.saveFilterAnswer = QStringLiteral("Lumakorde Tile Archive (*.zip)");
        // Yes is ready, so a question asked by mistake would be agreed to and the run would start,
        // failing the counts below.
        ui.buttonAnswers = {QMessageBox::Yes};
        ui.dialogAnswer = formatAnswer(11);
        viewer::CommandConvert command(ui, {pathDataset(tiles)});
        command.openPlaylist = [&dir] { return QString::fromStdString(dir / "tour.3dv"); };
        testing::internal::CaptureStdout();
        EXPECT_FALSE(command.execute());
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(ui.boxes.size(), 1u);
        EXPECT_EQ(ui.boxes[0].kind, viewer::ViewerUi::Box::Warning);
        // Only the start is compared, because several messages go on with details that differ from
        // run to run, such as what follows the opening bracket.
        EXPECT_TRUE(ui.boxes[0].text.startsWith(QString::fromStdString(c.refusal)))
            << ui.boxes[0].text.toStdString();
        EXPECT_EQ(ui.progressRuns, 0);
    }
    EXPECT_EQ(bytesOf(dir / "held.zip"), "another window's file");
    EXPECT_EQ(bytesOf(dir / "tour.3dv"), "the window's playlist");
    EXPECT_EQ(filesIn(dir.path), before);
    // Checked on its own, since the folder listing does not look inside chunk0.
    EXPECT_FALSE(std::filesystem::exists(dir / "chunk0/layer.zip"));
    // Unlike the two locks above, which are objects of this test, this hold was made by a call and
    // has to be given up by one.
    releaseProjectFile(&window);
}

// The output passes one gate when chosen: a name typed bare gets the target's extension, and the
// file of that name, when it exists, is asked about once; No converts nothing and leaves it.
TEST(ViewerCommandConvert, AnExistingOutputIsAskedAboutOnceAndOnlyYesReplacesIt) {
    gui_test::application();
    TempDir dir;
    const std::string tiles = tilesFile(dir, "model.tls");
    const std::string cloud = cloudFile(dir, "cloud.oc3", 0);
    const struct {
        std::string input, typed, written;
    } cases[] = {
        {tiles, "layer", "layer.zip"},
        {cloud, "merged", "merged.oc3"},
    };
    for (const auto& c : cases) {
        tls_test::writeFile(dir / c.written, "kept");
        const std::vector<std::string> before = filesIn(dir.path);
        // No has to come first: the file is written once per row, and the Yes run needs it
        // untouched to have something to ask about and replace.
        for (const QMessageBox::StandardButton answer : {QMessageBox::No, QMessageBox::Yes}) {
            gui_test::FakeUi ui;
            // The typed name has no extension, yet the question names layer.zip, so the extension
            // is added before the check for an existing file. No filter is scripted, so the tiled
            // model becomes a layer and no format is asked.
            ui.saveAnswer = QString::fromStdString(dir / c.typed);
            ui.buttonAnswers = {answer};
            viewer::CommandConvert command(
                ui, {c.input == cloud ? opened<DatasetOC3>(c.input) : opened<DatasetTLS>(c.input)});
            testing::internal::CaptureStdout();
            EXPECT_EQ(command.execute(), answer == QMessageBox::Yes) << c.written;
            testing::internal::GetCapturedStdout();
            ASSERT_EQ(ui.boxes.size(), 1u) << c.written;
            EXPECT_EQ(ui.boxes[0].kind, viewer::ViewerUi::Box::Question);
            EXPECT_EQ(ui.boxes[0].text,
                      QString::fromStdString(c.written) + " already exists.\nDo you want to replace it?");
            EXPECT_EQ(ui.progressRuns, answer == QMessageBox::Yes ? 1 : 0);
            // Compares two truths: after No the bytes are still "kept", after Yes they must
            // differ.
            EXPECT_EQ(bytesOf(dir / c.written) == "kept", answer == QMessageBox::No) << c.written;
            // The listing already held the output, so it stays the same even after a replacement,
            // and a temporary file left behind would show.
            EXPECT_EQ(filesIn(dir.path), before) << c.written;
        }
    }
}

TEST(ViewerCommandConvert, ACancelledConversionSaysSoAndLeavesNoFile) {
    gui_test::application();
    TempDir dir;
    const std::string input = tilesFile(dir, "model.tls");
    const struct {
        QString filter;
        std::string output;
    } cases[] = {
        {"Lumakorde Tile Archive (*.zip)", "archive.zip"},
        {"PhotoMesh Layer (*.zip)", "layer.zip"},
    };
    for (const auto& c : cases) {
        gui_test::FakeUi ui;
        ui.saveAnswer = QString::fromStdString(dir / c.output);
        ui.saveFilterAnswer = c.filter;
        // Used by the archive row only; the layer asks for no format.
        ui.dialogAnswer = formatAnswer(4);
        // The user's cancel reaches the command as something thrown out of the run, so its own
        // text is shown, and the single box expected below means the general failure warning is
        // not added to it.
        ui.cancelProgress = true;
        viewer::CommandConvert command(ui, {opened<DatasetTLS>(input)});
        testing::internal::CaptureStdout();
        EXPECT_FALSE(command.execute());
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(ui.boxes.size(), 1u) << c.output;
        EXPECT_EQ(ui.boxes[0].text, "Aborted by user");
        // Neither the output nor the temporary file beside it may remain, for either writer.
        EXPECT_EQ(filesIn(dir.path), std::vector<std::string>({"model.tls"})) << c.output;
    }
}
