/*
 * Checks the relocation at two levels. The path helpers are called directly with literal paths.
 * The whole operation runs through its static entry on scripted services, which supply the picked
 * file and the dialog's answer and record what was shown. The fixture's old folders are only
 * strings in the photos; real JPEG files are written just for the picks, since the operation opens
 * no other file.
 */
#include "commands/relocate_photos.h"

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/add_photos_test_util.h"
#include "commands/photo_chunk_operations_test_util.h"

namespace relocate_photos_test {

namespace fs = std::filesystem;
using photo_chunk_operations_test::makePhotoChunk;
using photo_chunk_operations_test::photoPath;

TEST(RelocatePhotoPrefixes, CommonTrailingComponentsAreCut) {
    struct Case {
        const char* oldPath;
        const char* newPath;
        const char* oldPrefix;
        const char* newPrefix;
    };
    // The identical pair is cut down to its root: /p/x.jpg loses "x.jpg", then "p/", and the
    // single "/" left has no inner slash to cut at. A bare x.jpg has no slash at all, so that pair
    // stays whole although the names agree.
    const Case cases[] = {
        {"C:/a/b/x.jpg", "D:/c/b/x.jpg", "C:/a/", "D:/c/"},
        {"C:/a/b/x.jpg", "C:/a/b/y.jpg", "C:/a/b/x.jpg", "C:/a/b/y.jpg"},
        {"/old/set/x.jpg", "/home/u/new/set/x.jpg", "/old/", "/home/u/new/"},
        {"x.jpg", "/new/x.jpg", "x.jpg", "/new/x.jpg"},
        {"/p/x.jpg", "/p/x.jpg", "/", "/"},
        // Whole components only: "ab/" and "b/" differ.
        {"/ab/x.jpg", "/q/b/x.jpg", "/ab/", "/q/b/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.oldPath + std::string(" -> ") + c.newPath);
        const relocate_photos::Prefixes prefixes = relocate_photos::changedPrefixes(c.oldPath, c.newPath);
        EXPECT_EQ(prefixes.oldPrefix, c.oldPrefix);
        EXPECT_EQ(prefixes.newPrefix, c.newPrefix);
    }
}

// Spaces would split the old name into several patterns, so each one must come out as "?". The
// start and the end of the filter text are checked, which also fixes the order of the first
// formats.
TEST(RelocatePhotoPrefixes, FirstFilterOffersTheOldNameWithSpacesAsWildcards) {
    const QString filter = relocate_photos::fileFilter("C:/photos/my tree 1.jpg");
    EXPECT_TRUE(
        filter.startsWith("my?tree?1.jpg;;All Formats (*.jpg *.jpeg *.tif *.tiff *.png *.bmp *.exr "
                          "*.pgm *.ppm *.mpo);;All Files (*.*);;JPEG (*.jpg *.jpeg)"))
        << filter.toStdString();
    EXPECT_TRUE(filter.endsWith(";;Portable Bit Map (*.pgm *.ppm);;Multi-Picture Object (*.mpo)"));
    // A path without a folder is offered as it is.
    EXPECT_TRUE(relocate_photos::fileFilter("x.jpg").startsWith("x.jpg;;"));
}

class RelocatePhotosTest : public photo_chunk_operations_test::PhotoChunkOperationsTest {
protected:
    // Cameras 0 and 1 under the old folder (camera 1 with Windows separators), camera 2 elsewhere,
    // in two frames; a second chunk of the workspace has one camera under the old folder.
    void SetUp() override {
        // The base set-up has to come first, because the workspace is used further down.
        PhotoChunkOperationsTest::SetUp();
        chunk = makePhotoChunk({"/gone/set/a.jpg", "\\gone\\set\\b.jpg", "/kept/c.jpg"}, 2);
        other = makePhotoChunk({"/gone/more/d.jpg"}, 1);
        ASSERT_TRUE(workspace->addChunk(chunk));
        ASSERT_TRUE(workspace->addChunk(other));
        fs::create_directories(path("new/set"));
        // The trailing slash makes the later replacement by "@" cut at a folder boundary.
        newRoot = path("new") + "/";
    }
    std::string jpeg(const std::string& name, int w = 32, int h = 24) {
        // An EXPECT, because ASSERT cannot be used in a function that returns a value. The default
        // 32 by 24 is the size the relocation accepts for the cameras here.
        EXPECT_TRUE(add_photos_fixtures::writeJpeg(path(name), w, h));
        return path(name);
    }
    std::shared_ptr<Chunk> chunk;
    std::shared_ptr<Chunk> other;
    std::string newRoot;
};

// Picking new/set/a.jpg for /gone/set/a.jpg cuts "set/a.jpg" from both, so "/gone/" is exchanged
// for the new folder. That is why b.jpg follows a.jpg, why the workspace scope also moves
// /gone/more/d.jpg to more/d.jpg, and why /kept/c.jpg never moves.
TEST_F(RelocatePhotosTest, RewritesTheChangedPrefixOfTheChosenCamerasAndFrames) {
    struct Case {
        const char* name;
        const char* picked;                 // under the test folder
        int scope;                          // the dialog's answer
        std::vector<qulonglong> frames;     // the dialog's answer
        std::set<std::int32_t> selected;    // selected cameras of the chunk
        std::vector<std::string> expected;  // a, b, c in frame 0, a, b, c in frame 1, d of the other chunk
    };
    const std::string n = "@";  // stands for the new folder
    // In the second case cameras 1 and 2 are selected in frame 1 only: camera 2 stays because its
    // path is outside "/gone/", and camera 0, whose file was picked, stays because it is not
    // selected. In the last case the names differ, so the prefixes are the full paths and only
    // a.jpg matches.
    const Case cases[] = {
        {"all cameras, all frames",
         "new/set/a.jpg",
         1,
         {0, 1},
         {},
         {"@set/a.jpg", "@set/b.jpg", "/kept/c.jpg", "@set/a.jpg", "@set/b.jpg", "/kept/c.jpg",
          "/gone/more/d.jpg"}},
        {"selected cameras, current frame",
         "new/set/a.jpg",
         0,
         {1},
         {1, 2},
         {"/gone/set/a.jpg", "/gone/set/b.jpg", "/kept/c.jpg", "/gone/set/a.jpg", "@set/b.jpg", "/kept/c.jpg",
          "/gone/more/d.jpg"}},
        {"all cameras, current frame",
         "new/set/a.jpg",
         1,
         {0},
         {},
         {"@set/a.jpg", "@set/b.jpg", "/kept/c.jpg", "/gone/set/a.jpg", "/gone/set/b.jpg", "/kept/c.jpg",
          "/gone/more/d.jpg"}},
        {"entire workspace",
         "new/set/a.jpg",
         2,
         {},
         {},
         {"@set/a.jpg", "@set/b.jpg", "/kept/c.jpg", "@set/a.jpg", "@set/b.jpg", "/kept/c.jpg",
          "@more/d.jpg"}},
        {"another name keeps full paths",
         "new/set/z.jpg",
         1,
         {0, 1},
         {},
         {"@set/z.jpg", "/gone/set/b.jpg", "/kept/c.jpg", "@set/z.jpg", "/gone/set/b.jpg", "/kept/c.jpg",
          "/gone/more/d.jpg"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from the old paths.
        for (std::size_t f = 0; f < 2; ++f) {
            chunk->frameAt(f)->camera(0)->photo()->setPath("/gone/set/a.jpg");
            // Set with backslashes each time, so every case also covers a stored path with Windows
            // separators.
            chunk->frameAt(f)->camera(1)->photo()->setPath("\\gone\\set\\b.jpg");
        }
        other->frameAt(0)->camera(0)->photo()->setPath("/gone/more/d.jpg");
        // The selection is set on the base frame's cameras and holds for the whole chunk; each key
        // is set or cleared so that nothing remains from the case before.
        for (std::int32_t key = 0; key < 3; ++key)
            chunk->frameBase()->camera(key)->setSelected(c.selected.count(key) != 0);
        // The picked file has to exist with the right size, as the operation reads it before it
        // asks for the scope.
        ui->fileAnswers = {{QString::fromStdString(jpeg(c.picked))}};
        QVariantList frames;
        for (qulonglong f : c.frames)
            frames.push_back(f);
        ui->answer = {{"scope", c.scope}, {"frames", frames}};

        EXPECT_TRUE(UIRelocatePhotos::relocatePhotos(*ui, chunk->frameAt(0)->camera(0)));
        EXPECT_TRUE(ui->messages.empty());
        std::vector<std::string> paths;
        // Collected in the order of the expected list: frame by frame, camera by camera, then the
        // other chunk's one camera.
        for (std::size_t f = 0; f < 2; ++f)
            for (std::int32_t key = 0; key < 3; ++key)
                paths.push_back(photoPath(chunk, f, key));
        paths.push_back(photoPath(other, 0, 0));
        // The test folder differs from run to run, so its path is folded back into "@" before the
        // comparison.
        for (std::string& p : paths)
            if (p.rfind(newRoot, 0) == 0)
                p = n + p.substr(newRoot.size());
        EXPECT_EQ(paths, c.expected);
        // The dialog opened on "All frames" and the scope matching the selection.
        EXPECT_EQ(ui->shown.value("scope").toInt(), c.selected.empty() ? 1 : 0);
        // What was shown is the state in which the dialog opened, not the answer: the scope is 0
        // or 1 by the selection even in the case that answers 2.
        EXPECT_EQ(ui->shown.value("has_selection").toBool(), !c.selected.empty());
        // Both frames are offered in every case, however many the answer then names.
        EXPECT_EQ(ui->shown.value("frames").toList().size(), 2);
        EXPECT_TRUE(ui->shown.value("show_frames").toBool());
    }
    ASSERT_FALSE(ui->fileDialogsShown.empty());
    EXPECT_EQ(ui->fileDialogsShown.back().caption, "Select file");
    EXPECT_EQ(ui->fileDialogsShown.back().folderKey, "photos");
    // The last case ends with the camera at z.jpg, but its dialog opened while the path was still
    // a.jpg, so the old name is expected.
    EXPECT_TRUE(ui->fileDialogsShown.back().filter.startsWith("a.jpg;;All Formats"));
}

TEST_F(RelocatePhotosTest, RefusalsChangeNothing) {
    // 40 pixels wide instead of 32, with the right height: one differing side is enough for a
    // refusal.
    const std::string wrongSize = jpeg("new/set/a.jpg", 40, 24);
    // The extension says JPEG and the content does not, so this file is refused only if the
    // content is what counts.
    std::ofstream(path("new/set/text.jpg")) << "not an image\n";
    struct Case {
        const char* name;
        QStringList picked;  // empty: cancelled
        bool dialogAccepted;
        std::vector<QString> warnings;
    };
    // The jpeg() calls run while the table is built, so these files are all on disk before the
    // first case starts.
    const Case cases[] = {
        {"size mismatch", {QString::fromStdString(wrongSize)}, true, {"Image size mismatch"}},
        {"not an image", {QString::fromStdString(path("new/set/text.jpg"))}, true, {"Can't load image"}},
        {"missing file", {QString::fromStdString(path("new/set/none.jpg"))}, true, {"Can't load image"}},
        {"file dialog cancelled", {}, true, {}},
        {"dialog rejected", {QString::fromStdString(jpeg("new/set/b.jpg"))}, false, {}},
        // Another name: the old prefix is a.jpg's full path, which the selected camera 1 lacks.
        {"no camera under the old prefix", {QString::fromStdString(jpeg("new/set/z.jpg"))}, true, {}},
    };
    // With scope 0 this makes camera 1 the only candidate. Its b.jpg path does not begin with the
    // full path of a.jpg, so the last case finds nobody to change.
    chunk->frameBase()->camera(1)->setSelected(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, so the warnings compared below belong to that case alone.
        ui->messages.clear();
        ui->fileAnswers = {c.picked};
        ui->dialogAnswers = {c.dialogAccepted};
        // In the size mismatch case this answer would move camera 1 in both frames if the wrong
        // file were let through, so the paths checked below would show it.
        ui->answer = {{"scope", 0}, {"frames", QVariantList{0, 1}}};
        EXPECT_FALSE(UIRelocatePhotos::relocatePhotos(*ui, chunk->frameAt(0)->camera(0)));
        EXPECT_EQ(warnings(), c.warnings);
        for (std::size_t f = 0; f < 2; ++f) {
            EXPECT_EQ(photoPath(chunk, f, 0), "/gone/set/a.jpg");
            EXPECT_EQ(photoPath(chunk, f, 1), "/gone/set/b.jpg");
            EXPECT_EQ(photoPath(chunk, f, 2), "/kept/c.jpg");
        }
    }

    // No photo or no camera: silent, without a file dialog.
    ui->messages.clear();
    const std::size_t dialogs = ui->fileDialogsShown.size();
    // Done after the loop, because every case above needs camera 0 to have its photo.
    chunk->frameAt(0)->camera(0)->clearPhoto();
    EXPECT_FALSE(UIRelocatePhotos::relocatePhotos(*ui, chunk->frameAt(0)->camera(0)));
    // A null camera gives the operation no chunk, so it stops at its first check.
    EXPECT_FALSE(UIRelocatePhotos::relocatePhotos(*ui, nullptr));
    // An unchanged count shows that both calls ended before a file was asked for.
    EXPECT_EQ(ui->fileDialogsShown.size(), dialogs);
    EXPECT_TRUE(ui->messages.empty());
}

}  // namespace relocate_photos_test
