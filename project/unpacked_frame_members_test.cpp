/*
 * Checks how camera photos, masks and thumbnails are named, stored, read back and rewritten. Some
 * tests call saveFrameCamerasXml on a bare document and look at the elements and items before a
 * file is written; others go through a full workspace save and a fresh opening. loadedItem and
 * itemOnDisk build the two states that naming depends on: bytes in memory, or just a path to a
 * file. Several tests replace the frame file's text to feed the reader paths and ids that a save
 * wouldn't produce.
 */
#include "project/unpacked_frame_members.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "document/frame.h"
#include "document/images/stored_images.h"
#include "document/photos/metadata.h"
#include "document/photos/photo.h"
#include "document/records/camera.h"
#include "document/workspace.h"
#include "project/encoded_images_test_util.h"
#include "project/unpacked_frame_test_util.h"

namespace {

namespace fs = std::filesystem;
using namespace unpacked_frame_test;

using FrameCameraMembersTest = UnpackedFrameTest;

// The item has bytes but no path, like one just made in memory, so its name must come from the
// stored format.
template <class Item>
std::shared_ptr<Item> loadedItem(const std::string& bytes) {
    const std::shared_ptr<Item> item = std::make_shared<Item>();
    item->data = bytes;
    return item;
}

// An item still on disk under the given name: its bytes are not read to choose the extension.
template <class Item>
std::shared_ptr<Item> itemOnDisk(const std::string& path) {
    // Sets the same fields as the frame file's reader does. The file need not exist, which lets a
    // test notice an unwanted read.
    const std::shared_ptr<Item> item = std::make_shared<Item>();
    item->path = path;
    item->loaded.store(false);
    item->modified = false;
    return item;
}

TEST_F(FrameCameraMembersTest, MaskAndThumbnailNamesFollowTheStoredFormat) {
    // The same bytes can give different names: JPEG leaves a mask without an extension but makes a
    // thumbnail ".jpg". The last row holds bytes of no image format and expects no extension for
    // either.
    const struct {
        std::string bytes;
        const char* mask;
        const char* thumbnail;
    } cases[] = {
        {pngBytes(), "masks/mask12.png", "thumbnails/thumb12.png"},
        {tiffBytes(), "masks/mask12.tif", "thumbnails/thumb12.tif"},
        {jpegBytes(), "masks/mask12", "thumbnails/thumb12.jpg"},
        {exrBytes(), "masks/mask12", "thumbnails/thumb12.exr"},
        {pgmBytes(), "masks/mask12", "thumbnails/thumb12.pfm"},
        {bmpBytes(), "masks/mask12", "thumbnails/thumb12"},
        {"B", "masks/mask12", "thumbnails/thumb12"},
    };
    for (const auto& c : cases) {
        // A new workspace for each row, so a path given in an earlier row can't influence the next
        // one.
        const auto workspace = workspaceWithCameras({12});
        const auto camera = cameraOf(workspace, 12);
        camera->setMask(loadedItem<Mask>(c.bytes));
        camera->setThumbnail(loadedItem<Thumbnail>(c.bytes));
        XMLDocument document = XMLDocument::create("frame");
        // Only the element writer runs, not the data-file pass, so the modified flag it sets can
        // still be seen below.
        saveFrameCamerasXml(*document.root, frameOf(workspace));
        const auto element = document.root->child("cameras")->child("camera");
        EXPECT_EQ(element->child("mask")->attribute("path", ""), c.mask) << c.bytes;
        EXPECT_EQ(element->child("thumbnail")->attribute("path", ""), c.thumbnail) << c.bytes;
        // The item now lies at that name beside the frame file, waiting to be written.
        EXPECT_EQ(camera->getMask()->path, frameDataPath(*frameOf(workspace), c.mask));
        EXPECT_TRUE(camera->getMask()->modified);
    }
}

TEST_F(FrameCameraMembersTest, ItemsOnDiskKeepTheirExtensionWithoutBeingRead) {
    const auto workspace = workspaceWithCameras({3});
    const auto frame = frameOf(workspace);
    const auto camera = cameraOf(workspace, 3);
    // In place already: nothing changes and no file is needed.
    camera->setMask(itemOnDisk<Mask>(frameDataPath(*frame, "masks/mask3.tif")));
    // Named by an older layout: moved only when the old file can be read.
    camera->setThumbnail(itemOnDisk<Thumbnail>(frameDataPath(*frame, "thumbnails/old.png")));
    XMLDocument document = XMLDocument::create("frame");
    // Capturing starts before the save because a failed read announces itself on standard output.
    testing::internal::CaptureStdout();
    saveFrameCamerasXml(*document.root, frame);
    // The exact match also covers the mask: its file doesn't exist either, so an attempt to read
    // it would have shown in the output.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "can't load thumbnail: " + frameDataPath(*frame, "thumbnails/old.png") + "\n");
    const auto element = document.root->child("cameras")->child("camera");
    EXPECT_EQ(element->child("mask")->attribute("path", ""), "masks/mask3.tif");
    EXPECT_FALSE(camera->getMask()->loaded.load());
    EXPECT_FALSE(camera->getMask()->modified);
    // An unreadable file keeps its old name rather than leave an empty file at the new one.
    EXPECT_EQ(element->child("thumbnail")->attribute("path", ""), "thumbnails/old.png");
    // Left unmarked, the thumbnail is passed over by the data-file pass.
    EXPECT_FALSE(camera->getThumbnail()->modified);

    // Now the old file exists, so the same placing that failed above can go through.
    writeText(frameDataPath(*frame, "thumbnails/old.png"),
              encoded_images_test::pageBytes(ImageFormat::PNG, 7));
    // saveFrameCamerasXml appends a further "cameras" element, so the second run needs an empty
    // document.
    document = XMLDocument::create("frame");
    saveFrameCamerasXml(*document.root, frame);
    // The ".png" comes from the old file name, as the name is chosen before the bytes are read.
    EXPECT_EQ(document.root->child("cameras")->child("camera")->child("thumbnail")->attribute("path", ""),
              "thumbnails/thumb3.png");
    // Moving the item required reading it, so the bytes are in memory, marked to be written under
    // the new name.
    EXPECT_EQ(camera->getThumbnail()->data, encoded_images_test::pageBytes(ImageFormat::PNG, 7));
    EXPECT_TRUE(camera->getThumbnail()->modified);
}

TEST_F(FrameCameraMembersTest, CamerasElementText) {
    // Camera 1 is given nothing, to show that it still appears as an element with its id.
    const auto workspace = workspaceWithCameras({0, 1, 2});
    const auto photo = std::make_shared<Photo>();
    // The space must come through unchanged, while the "&" in the metadata value below has to be
    // escaped as "&amp;".
    photo->setPath(path("photos/a b.jpg"));
    photo->setLayer(2);
    photo->meta()->setValue("Exif/Make", "Maker & Co");
    cameraOf(workspace, 0)->setPhoto(photo);
    cameraOf(workspace, 0)->setMask(loadedItem<Mask>(pngBytes()));
    const auto plain = std::make_shared<Photo>();
    // This photo lies inside the project folder and is stored relative all the same, two levels up
    // from the frame folder. Its layer 0 and empty metadata leave no trace in the expected text.
    plain->setPath(path("project/inside.tif"));
    cameraOf(workspace, 2)->setPhoto(plain);
    cameraOf(workspace, 2)->setThumbnail(loadedItem<Thumbnail>(jpegBytes()));
    ASSERT_TRUE(workspace->save(nullptr));
    EXPECT_EQ(readText(path("project/chunk0/frame0/frame.xml")),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<frame>\n"
              "  <cameras>\n"
              "    <camera camera_id=\"0\">\n"
              "      <photo path=\"../../../photos/a b.jpg\" layer=\"2\">\n"
              "        <meta>\n"
              "          <property name=\"Exif/Make\" value=\"Maker &amp; Co\"/>\n"
              "        </meta>\n"
              "      </photo>\n"
              "      <mask path=\"masks/mask0.png\"/>\n"
              "    </camera>\n"
              "    <camera camera_id=\"1\"/>\n"
              "    <camera camera_id=\"2\">\n"
              "      <photo path=\"../../inside.tif\"/>\n"
              "      <thumbnail path=\"thumbnails/thumb2.jpg\"/>\n"
              "    </camera>\n"
              "  </cameras>\n"
              "</frame>\n");
    EXPECT_EQ(readText(path("project/chunk0/frame0/masks/mask0.png")), pngBytes());
    EXPECT_EQ(readText(path("project/chunk0/frame0/thumbnails/thumb2.jpg")), jpegBytes());
    // A successful write clears the flag, so the next save has no reason to write the mask again.
    EXPECT_FALSE(cameraOf(workspace, 0)->getMask()->modified);

    // With absolute paths asked for, the photo is stored as held.
    projectAbsolutePaths = true;
    // Nothing in the frame has changed since the last save, so it is marked by hand to have the
    // frame file written with the new setting.
    frameOf(workspace)->setModified(true, 0);
    // The result is kept so that the global setting is reset before the assertion can end the
    // test; otherwise later tests would run with absolute paths.
    const bool saved = workspace->save(nullptr);
    projectAbsolutePaths = false;
    ASSERT_TRUE(saved);
    const XMLDocument file = frameFile();
    EXPECT_EQ(file.root->child("cameras")->child("camera")->child("photo")->attribute("path", ""),
              path("photos/a b.jpg"));
}

TEST_F(FrameCameraMembersTest, ProjectMovedWithItsPhotosFindsThemAtTheNewPlace) {
    const auto workspace = workspaceWithCameras({5}, "old/project/project.lkx");
    const auto photo = std::make_shared<Photo>();
    photo->setPath(path("old/photos/IMG_1.JPG"));
    cameraOf(workspace, 5)->setPhoto(photo);
    cameraOf(workspace, 5)->setMask(loadedItem<Mask>(encoded_images_test::pageBytes(ImageFormat::TIFF, 8)));
    ASSERT_TRUE(workspace->save(nullptr));
    // The project and its photos move together, so the stored "../../../photos/IMG_1.JPG" still
    // leads from the frame folder to the photo.
    fs::rename(dir_ / "old", dir_ / "moved");

    const auto reread = reopened({5}, "moved/project/project.lkx");
    const auto camera = cameraOf(reread, 5);
    ASSERT_TRUE(frameOf(reread)->isLoaded());
    EXPECT_EQ(camera->photo()->path(), path("moved/photos/IMG_1.JPG"));
    EXPECT_EQ(camera->photo()->layer(), 0);
    // getMask leaves the mask unread, whereas mask() below brings in its bytes.
    EXPECT_FALSE(camera->getMask()->loaded.load());
    EXPECT_EQ(camera->getMask()->path, path("moved/project/chunk0/frame0/masks/mask5.tif"));
    EXPECT_EQ(camera->mask()->data, encoded_images_test::pageBytes(ImageFormat::TIFF, 8));
}

TEST_F(FrameCameraMembersTest, ReadingPathsAndLayers) {
    const auto workspace = workspaceWithCameras({0, 1, 2});
    ASSERT_TRUE(workspace->save(nullptr));
    writeText(path("project/chunk0/frame0/frame.xml"),
              "<frame><cameras>"
              "<camera camera_id=\"0\"><photo path=\"..\\..\\..\\photos\\x.jpg\" layer=\"-3\"/>"
              "<mask path=\"../../../outside.png\"/><thumbnail path=\"/etc/passwd\"/></camera>"
              "<camera camera_id=\"1\"><photo path=\"/data/y.jpg\" layer=\"1\"><meta>"
              "<property name=\"k\" value=\"v\"/></meta></photo><mask path=\"masks/custom\"/></camera>"
              "</cameras></frame>");
    // Camera 0 has a backslash path, a negative layer and two data files outside the project;
    // camera 1 has an absolute photo path and a mask with an unusual name inside the frame folder;
    // camera 2 isn't listed.
    const auto reread = reopened({0, 1, 2});
    ASSERT_TRUE(frameOf(reread)->isLoaded());
    const auto first = cameraOf(reread, 0);
    // From project/chunk0/frame0, three steps up lead to the folder that holds both the project
    // and the photos.
    EXPECT_EQ(first->photo()->path(), path("photos/x.jpg"));
    EXPECT_EQ(first->photo()->layer(), 0);
    // Data files outside the project folder are replaced by their standard names.
    EXPECT_EQ(first->getMask()->path, path("project/chunk0/frame0/masks/mask0"));
    EXPECT_EQ(first->getThumbnail()->path, path("project/chunk0/frame0/thumbnails/thumb0"));
    const auto second = cameraOf(reread, 1);
    // Photos may lie anywhere, so an absolute path outside the project is kept, unlike the
    // thumbnail path of camera 0.
    EXPECT_EQ(second->photo()->path(), "/data/y.jpg");
    EXPECT_EQ(second->photo()->layer(), 1);
    EXPECT_EQ(second->photo()->meta()->value("k", ""), "v");
    // A name other than the standard one is accepted as long as it stays inside the project
    // folder.
    EXPECT_EQ(second->getMask()->path, path("project/chunk0/frame0/masks/custom"));
    EXPECT_FALSE(second->getMask()->modified);
    EXPECT_EQ(second->getThumbnail(), nullptr);
    EXPECT_EQ(cameraOf(reread, 2)->photo(), nullptr);
    // Reading a frame must not count as an edit, or opening a project would be enough to have it
    // saved again.
    EXPECT_FALSE(frameOf(reread)->isModified());
}

TEST_F(FrameCameraMembersTest, CameraIdsThatNameNoCameraFailTheFrame) {
    const struct {
        const char* camera;
        bool loads;
    } cases[] = {
        // A second element claiming the same camera would shift the photos.
        {"<camera camera_id=\"1\"/>", false},  {"<camera/>", false},
        {"<camera camera_id=\"-1\"/>", false}, {"<camera camera_id=\"7\"/>", false},
        {"<camera camera_id=\"x\"/>", false},  // reads as 0: no camera 0 here
    };
    for (const auto& c : cases) {
        // The chunk holds camera 1 alone, so the ids 7 and 0 name no camera.
        const auto workspace = workspaceWithCameras({1});
        ASSERT_TRUE(workspace->save(nullptr));
        // The first element is the same valid one in each case, so the outcome turns on the
        // element taken from the table.
        writeText(
            path("project/chunk0/frame0/frame.xml"),
            std::string("<frame><cameras><camera camera_id=\"1\"><mask path=\"masks/mask1\"/></camera>") +
                c.camera + "</cameras></frame>");
        const auto reread = reopened({1});
        EXPECT_EQ(frameOf(reread)->isLoaded(), c.loads) << c.camera;
    }
}

TEST_F(FrameCameraMembersTest, DataFilePassWritesOnlyModifiedNamedItems) {
    const auto workspace = workspaceWithCameras({0, 1});
    // The text passed to pngBytes makes the contents distinguishable, so an old mask file can't
    // pass for the new one.
    cameraOf(workspace, 0)->setMask(loadedItem<Mask>(pngBytes("first")));
    cameraOf(workspace, 1)->setThumbnail(loadedItem<Thumbnail>(pngBytes("thumb")));
    ASSERT_TRUE(workspace->save(nullptr));
    const std::string maskFile = path("project/chunk0/frame0/masks/mask0.png");
    ASSERT_EQ(readText(maskFile), pngBytes("first"));

    // A changed mask is written without the frame file being rewritten (a rewrite replaces it by
    // a new file).
    const std::string frameText = readText(path("project/chunk0/frame0/frame.xml"));
    // A file that replaces another normally gets a different inode, and the nanoseconds of the
    // modification time help to notice a rewrite in place.
    const auto frameFile = [this] {
        struct stat status {};
        ::stat(path("project/chunk0/frame0/frame.xml").c_str(), &status);
        return std::make_pair(status.st_ino, status.st_mtim.tv_nsec);
    };
    const auto before = frameFile();
    // The mask keeps the path it got in the first save, so frameHasUnnamedData finds nothing that
    // would call for a new frame file.
    cameraOf(workspace, 0)->getMask()->data = pngBytes("second");
    cameraOf(workspace, 0)->getMask()->modified = true;
    ASSERT_TRUE(workspace->save(nullptr));
    EXPECT_EQ(readText(maskFile), pngBytes("second"));
    EXPECT_EQ(frameFile(), before);

    // A new item has no name until the frame file gives it one, so the frame file is written.
    cameraOf(workspace, 1)->setMask(loadedItem<Mask>(jpegBytes()));
    // JPEG bytes give a mask no extension, hence the file name "mask1" checked below.
    ASSERT_TRUE(workspace->save(nullptr));
    EXPECT_EQ(readText(path("project/chunk0/frame0/masks/mask1")), jpegBytes());
    EXPECT_NE(readText(path("project/chunk0/frame0/frame.xml")), frameText);

    // A mask that cannot be written fails the save and stays modified.
    fs::remove_all(path("project/chunk0/frame0/masks"));
    // With a plain file in the folder's place, "masks/mask0.png" can't be created, whatever rights
    // the test runs with.
    writeText(path("project/chunk0/frame0/masks"), "a file where the folder should be");
    // The earlier save cleared the flag; without setting it again, the pass would skip this mask
    // and succeed.
    cameraOf(workspace, 0)->getMask()->modified = true;
    EXPECT_FALSE(workspace->save(nullptr));
    // Because the flag survives the failure, a later save will try this mask again.
    EXPECT_TRUE(cameraOf(workspace, 0)->getMask()->modified);
}

}  // namespace
