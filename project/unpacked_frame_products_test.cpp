/*
 * Each test builds a small project in the temporary folder of the fixture, which also registers
 * the unpacked project store that reads and writes it. Some tests fill a frame in memory, save it
 * and compare the frame file, the data files and a freshly opened workspace with what went in.
 * Others save a bare project, replace its frame.xml with hand-written elements and check what the
 * reader makes of them. Files have to be in place before the project is opened again, because
 * opening it reads the frame file at once, while most product data wait until first use.
 */
#include "project/unpacked_frame_products.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "document/frame.h"
#include "document/images/stored_images.h"
#include "document/photos/metadata.h"
#include "document/products/dense_cloud.h"
#include "document/products/depth_maps.h"
#include "document/products/mesh_model.h"
#include "document/products/texture.h"
#include "document/tie_points/point_cloud.h"
#include "document/tie_points/point_cloud_test_scene.h"
#include "project/archive_writer.h"
#include "project/encoded_images_test_util.h"
#include "project/unpacked_frame_members.h"
#include "project/unpacked_frame_test_util.h"

namespace {

namespace fs = std::filesystem;
using namespace unpacked_frame_test;
using namespace point_cloud_test;

using FrameProductsTest = UnpackedFrameTest;

// The map gets no path here, so a save has to name it from its key and from the leading bytes of
// the data.
std::shared_ptr<DepthMap> depthMapOf(const std::string& bytes) {
    const std::shared_ptr<DepthMap> map = std::make_shared<DepthMap>();
    map->data = bytes;
    return map;
}

// The "path" (and "id") of each "texture" of the model element written for these pages.
std::vector<std::pair<std::string, std::string>> textureEntries(
    const std::shared_ptr<Frame>& frame, const std::map<uint64_t, std::string>& pages) {
    const std::shared_ptr<MeshModel> model = MeshModel::create();
    for (const auto& page : pages)
        model->setTexture(page.first, makeTexture(page.second));
    // The writer takes the model from the frame and appends no element without one, so this has to
    // come before the call below.
    frame->setModel(model);
    XMLDocument document = XMLDocument::create("frame");
    // Called directly, without a workspace save: the names are worked out from the bytes in memory
    // and from the frame path that the fixture has already set.
    saveModelXml(*document.root, frame);
    std::vector<std::pair<std::string, std::string>> entries;
    for (const auto& child : document.root->child("model")->children) {
        // The "mesh" and "meta" children share the element and are passed over. The default "none"
        // tells a texture written without an id from one whose id is there.
        if (child->name == "texture")
            entries.emplace_back(child->attribute("path", ""), child->attribute("id", "none"));
    }
    return entries;
}

// The page number is dropped from the name, and the id from the element, just when page 0 is the
// model's single page: page 3 alone still becomes texture_3 with id 3. BMP and PGM pages are kept
// but get a name without an extension.
TEST_F(FrameProductsTest, TexturePageNames) {
    using Entries = std::vector<std::pair<std::string, std::string>>;
    // The pages sit in a map ordered by index, so the expected entries are listed in ascending
    // index too, and the vectors can be compared directly.
    const struct {
        std::map<uint64_t, std::string> pages;
        Entries expected;
    } cases[] = {
        {{{0, jpegBytes()}}, {{"model/texture.jpg", "none"}}},
        {{{0, pngBytes()}, {1, pngBytes()}}, {{"model/texture_0.png", "0"}, {"model/texture_1.png", "1"}}},
        {{{3, tiffBytes()}}, {{"model/texture_3.tif", "3"}}},
        {{{0, exrBytes()}}, {{"model/texture.exr", "none"}}},
        {{{0, bmpBytes()}}, {{"model/texture", "none"}}},
        {{{0, pgmBytes()}}, {{"model/texture", "none"}}},
        // No bytes, or bytes of no known format: the page is left out, and still counts as a page.
        {{{0, ""}, {1, "??"}, {2, jpegBytes()}}, {{"model/texture_2.jpg", "2"}}},
    };
    for (const auto& c : cases) {
        const auto workspace = workspaceWithCameras({});
        EXPECT_EQ(textureEntries(frameOf(workspace), c.pages), c.expected);
    }
}

// Covers naming by key and content, the order of the elements, and a map whose key has no camera:
// its file is written but the frame file does not mention it.
TEST_F(FrameProductsTest, DepthMapNamesAndOrphans) {
    const auto workspace = workspaceWithCameras({0, 4, 10});
    const auto frame = frameOf(workspace);
    const auto maps = DepthMaps::create();
    // The keys are set out of order (4, 0, 10, 7) so that the ascending order of the elements
    // cannot come from the order of insertion.
    maps->setDepthMap(4, depthMapOf(encoded_images_test::depthMapBytes(4)));
    // The same JPEG bytes that give a texture page ".jpg" give a depth map no extension, hence the
    // plain "depth0" expected below.
    maps->setDepthMap(0, depthMapOf(jpegBytes()));
    // A depth map holds one sample of more than 8 bits a pixel: a 16-bit grey PNM.
    maps->setDepthMap(10, depthMapOf(std::string("P5\n1 1\n65535\n\x01\x02", 15)));
    maps->setDepthMap(7, depthMapOf(pngBytes()));  // no camera 7 in this frame
    maps->find(4)->calibration.fx = 1000;
    maps->meta()->setValue("depth/depth_downscale", "4");
    frame->setDepthMaps(maps);
    ASSERT_TRUE(workspace->save(nullptr));

    const XMLDocument file = frameFile();
    const auto element = file.root->child("depth_maps");
    ASSERT_TRUE(element);
    std::vector<std::pair<std::string, std::string>> entries;
    for (const auto& child : element->children) {
        if (child->name == "depth_map") {
            entries.emplace_back(child->attribute("camera_id", ""), child->attribute("path", ""));
            EXPECT_FALSE(child->child("calibration")->hasAttribute("class"));
        }
    }
    // Keys sort as numbers: as text, "10" would come before "4". Key 7 is absent because the frame
    // has no such camera.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"0", "depth_maps/depth0"}, {"4", "depth_maps/depth4.exr"}, {"10", "depth_maps/depth10.pfm"}};
    EXPECT_EQ(entries, expected);
    EXPECT_TRUE(element->child("meta"));
    // The orphan made in memory is named from its key in the frame folder instead of blocking the
    // save with an empty path.
    EXPECT_EQ(readText(path("project/chunk0/frame0/depth_maps/depth7.png")), pngBytes());
    // A written map no longer counts as modified, so the next save has no reason to write it
    // again.
    EXPECT_FALSE(maps->find(7)->modified);

    const auto reread = reopened({0, 4, 10});
    const auto readMaps = frameOf(reread)->depthMaps();
    ASSERT_TRUE(readMaps);
    // Key 7 does not come back although depth7.png lies in the folder: the reader follows the
    // elements of the frame file and does not search for files.
    EXPECT_EQ(readMaps->cameraKeys(), (std::set<int32_t>{0, 4, 10}));
    const auto four = readMaps->find(4);
    // This has to be checked before depthMap(4) below, which reads the file. The calibration is
    // already there because it is stored in the frame file, not with the depth data.
    EXPECT_FALSE(four->loaded.load());
    EXPECT_EQ(four->calibration.fx, 1000);
    EXPECT_EQ(readMaps->depthMap(4)->data, encoded_images_test::depthMapBytes(4));
    EXPECT_EQ(readMaps->meta()->value("depth/depth_downscale", ""), "4");
}

// Paths read from a frame file may point anywhere, so a save must not write through them
// unchecked. Both maps without a camera are edited here and have to land in the frame's own
// depth_maps folder.
TEST_F(FrameProductsTest, ModifiedDepthMapOfAKeyWithoutCameraIsWrittenOnlyInsideTheFrameFolder) {
    const auto workspace = workspaceWithCameras({1});
    ASSERT_TRUE(workspace->save(nullptr));
    // Seen from project/chunk0/frame0, "../../../victim.txt" is victim.txt at the top of the
    // temporary folder. The path of key 8 begins with depth_maps but climbs out again and resolves
    // to project/chunk0/elsewhere.exr, so looking at its first folder is not enough.
    writeText(path("project/chunk0/frame0/frame.xml"),
              "<frame><depth_maps>"
              "<depth_map camera_id=\"1\" path=\"depth_maps/depth1.exr\"/>"
              "<depth_map camera_id=\"9\" path=\"../../../victim.txt\"/>"
              "<depth_map camera_id=\"8\" path=\"depth_maps/../../../chunk0/elsewhere.exr\"/>"
              "</depth_maps></frame>");
    writeText(path("victim.txt"), "untouched");
    const auto reread = reopened({1});
    const auto frame = frameOf(reread);
    // The frame loads although depth1.exr was never written, since the elements are taken by path
    // and the data are left for first use.
    ASSERT_TRUE(frame->isLoaded());
    const auto maps = frame->depthMaps();
    // Reading keeps the maps of keys 8 and 9 even though the chunk has camera 1 alone; it is the
    // writer that leaves such maps out of the frame file.
    ASSERT_EQ(maps->cameraKeys(), (std::set<int32_t>{1, 8, 9}));
    for (int32_t key : {8, 9}) {
        const auto map = maps->find(key);
        // Data and both flags are set together because a save passes over a map that is not loaded
        // or not modified, and the checks below would then prove nothing.
        map->data = exrBytes();
        map->loaded.store(true);
        map->modified = true;
    }
    ASSERT_TRUE(reread->save(nullptr));
    EXPECT_EQ(readText(path("victim.txt")), "untouched");
    // The name is rebuilt from the key, so neither old path survives: key 9 leaves victim.txt, and
    // key 8 leaves elsewhere.exr.
    EXPECT_EQ(readText(path("project/chunk0/frame0/depth_maps/depth9")), exrBytes());
    EXPECT_EQ(maps->find(8)->path, path("project/chunk0/frame0/depth_maps/depth8.exr"));
    EXPECT_EQ(readText(path("project/chunk0/frame0/depth_maps/depth8.exr")), exrBytes());
}

// Saves a point cloud, a dense cloud and a model together, then checks the order of the elements,
// the names of the files, and that opening the project restores the metadata without loading the
// data.
TEST_F(FrameProductsTest, PointCloudDenseCloudAndModelRoundTrip) {
    const auto workspace = workspaceWithCameras({0, 3});
    const auto frame = frameOf(workspace);
    const auto cloud = std::make_shared<PointCloud>();
    cloud->setTracks(makeTracks(3));
    cloud->setPoints(pointsOfTracks({0, 1, 2}));
    cloud->setGroupPoints(2, pointsOfTracks({1}));
    // Camera 0 gets no projections, so a single "projections" element, for camera 3, is expected.
    cloud->setProjections(3, projectionsOfTracks({0, 2}));
    cloud->meta()->setValue("match/duration", "1.5");
    frame->setPointCloud(cloud);
    const auto dense = DenseCloud::create();
    matrix4d transform = dense->transform();
    // One entry off the diagonal shows up a transposed matrix: 12.5 is the fourth of the 16
    // row-major numbers, and reading them by columns would put it at (3, 0).
    transform(0, 3) = 12.5;
    dense->setTransform(transform);
    dense->meta()->setValue("dense_cloud/resolution", "0.01");
    frame->setDenseCloud(dense);
    const auto model = triangleModel();
    model->setTexture(0, makeTexture(encoded_images_test::pageBytes(ImageFormat::JPEG, 9)));
    model->meta()->setValue("model/resolution", "0.02");
    frame->setModel(model);
    ASSERT_TRUE(workspace->save(nullptr));

    const XMLDocument file = frameFile();
    std::vector<std::string> order;
    for (const auto& child : file.root->children)
        order.push_back(child->name);
    // There is no "depth_maps" entry because the frame was given no depth maps.
    EXPECT_EQ(order, (std::vector<std::string>{"cameras", "point_cloud", "dense_cloud", "model"}));
    std::vector<std::string> cloudEntries;
    // The two ids are joined without a separator, so a part with neither shows two spaces in a
    // row: "tracks  point_cloud/tracks.ply" against "points 2 point_cloud/points2.ply".
    for (const auto& child : file.root->child("point_cloud")->children)
        cloudEntries.push_back(child->name + " " + child->attribute("group_id", "") +
                               child->attribute("camera_id", "") + " " + child->attribute("path", ""));
    EXPECT_EQ(cloudEntries,
              (std::vector<std::string>{"tracks  point_cloud/tracks.ply", "points  point_cloud/points.ply",
                                        "points 2 point_cloud/points2.ply",
                                        "projections 3 point_cloud/projections3.ply", "meta  "}));
    EXPECT_EQ(file.root->child("dense_cloud")->child("points")->attribute("path", ""),
              "dense_cloud/points.oc3");
    EXPECT_EQ(file.root->child("model")->child("mesh")->attribute("path", ""), "model/mesh.ply");
    for (const char* name :
         {"point_cloud/tracks.ply", "point_cloud/points.ply", "point_cloud/points2.ply",
          "point_cloud/projections3.ply", "dense_cloud/points.oc3", "model/mesh.ply", "model/texture.jpg"})
        EXPECT_TRUE(fs::is_regular_file(path(std::string("project/chunk0/frame0/") + name))) << name;

    const auto reread = reopened({0, 3});
    const auto readFrame = frameOf(reread);
    ASSERT_TRUE(readFrame->isLoaded());
    // Setting products up from the file must not mark the frame as changed, or merely opening a
    // project would give the next save something to write.
    EXPECT_FALSE(readFrame->isModified());
    const auto readCloud = readFrame->pointCloud();
    ASSERT_TRUE(readCloud);
    EXPECT_FALSE(readCloud->tracksRef()->isLoaded());
    // The count is known before the tracks are loaded because it is taken from the vertex count in
    // the header of tracks.ply.
    EXPECT_EQ(readCloud->tracksRef()->storedCount(), 3u);
    EXPECT_EQ(readCloud->groupIds(), (std::set<int32_t>{2}));
    EXPECT_EQ(readCloud->cameraKeys(), (std::set<int32_t>{3}));
    EXPECT_EQ(readCloud->meta()->value("match/duration", ""), "1.5");
    // The first call that needs the projection file itself; the two records are those of tracks 0
    // and 2.
    EXPECT_EQ(readCloud->projections(3)->records().size(), 2u);
    // The peek accessor leaves the cloud unloaded, which the next checks depend on. The transform
    // and metadata are available regardless, since they are kept in the frame file.
    const auto readDense = readFrame->peekDenseCloud();
    ASSERT_TRUE(readDense);
    EXPECT_FALSE(readDense->isLoaded());
    EXPECT_EQ(readDense->transform()(0, 3), 12.5);
    EXPECT_EQ(readDense->meta()->value("dense_cloud/resolution", ""), "0.01");
    const auto readModel = readFrame->peekModel();
    ASSERT_TRUE(readModel);
    EXPECT_FALSE(readModel->isLoaded());
    EXPECT_FALSE(readModel->isModified());
    EXPECT_EQ(readModel->meta()->value("model/resolution", ""), "0.02");
    ASSERT_TRUE(readModel->textureRef(0));
    // The order matters: the flag is checked before load() reads the page, and the bytes are
    // compared after it.
    EXPECT_FALSE(readModel->textureRef(0)->loaded.load());
    EXPECT_TRUE(readModel->textureRef(0)->load());
    EXPECT_EQ(readModel->textureRef(0)->bytes, encoded_images_test::pageBytes(ImageFormat::JPEG, 9));
}

// Each case puts one element into an otherwise valid frame file. Some faults refuse the whole
// frame, such as a dense cloud transform of 15 numbers, while others leave out one product or page
// and let the rest load.
TEST_F(FrameProductsTest, ReadingMalformedProductElements) {
    // What the frame file's declaration does not allow refuses the frame, as a product file that
    // does not read does: none is read with its element skipped, cut or filled in. A tracks file
    // that does not read leaves the cloud out, as one cut does, and the frame reads.
    const struct {
        const char* element;
        bool loads;
        // Picks the block of checks run after the read; empty for the cases where the frame must
        // not load.
        const char* check;
    } cases[] = {
        {"<point_cloud><tracks path=\"point_cloud/missing.ply\"/></point_cloud>", true, "left out"},
        {"<point_cloud><tracks path=\"point_cloud/bad.ply\"/></point_cloud>", true, "left out"},
        {"<point_cloud><tracks path=\"point_cloud/tracks.ply\"/><points path=\"p.ply\"/>"
         "<points group_id=\"4\" path=\"g.ply\"/></point_cloud>",
         true, "cloud"},
        {"<point_cloud><tracks path=\"point_cloud/tracks.ply\"/><projections path=\"x.ply\"/></point_cloud>",
         false, ""},
        {"<depth_maps><depth_map path=\"d.exr\"/><meta><property name=\"k\" "
         "value=\"v\"/></meta></depth_maps>",
         false, ""},
        {"<dense_cloud><transform>1 0 0 5 0 1 0 6 0 0 1 7 0 0 0</transform><points "
         "path=\"d.oc3\"/></dense_cloud>",
         false, ""},
        {"<dense_cloud><points/><transform>2 0 0 0 0 2 0 0 0 0 2 0 0 0 0 1</transform></dense_cloud>", false,
         ""},
        {"<model><texture path=\"t.jpg\"/></model>", false, ""},
        {"<model><mesh path=\"m.ply\"/><texture id=\"2\" path=\"b.png\"/></model>", true, "model"},
        // A page without an id among several is left out, not put in page 0's place.
        {"<model><mesh path=\"m.ply\"/><texture path=\"a.png\"/><texture id=\"2\" path=\"b.png\"/></model>",
         true, "model"},
        {"<model><mesh path=\"m.ply\"/><texture id=\"2\" path=\"a.png\"/><texture id=\"2\" "
         "path=\"b.png\"/></model>",
         false, ""},
        {"<unknown/><frame/>", false, ""},
    };
    for (const auto& c : cases) {
        const auto workspace = workspaceWithCameras({1});
        ASSERT_TRUE(workspace->save(nullptr));
        // The body has to match the header or the cloud would be left out: 5 vertices of 3
        // one-byte properties make 15 bytes.
        writeText(path("project/chunk0/frame0/point_cloud/tracks.ply"),
                  "ply\nformat binary_little_endian 1.0\nelement vertex 5\nproperty uchar red\n"
                  "property uchar green\nproperty uchar blue\nend_header\n" +
                      std::string(15, '\x07'));
        writeText(path("project/chunk0/frame0/point_cloud/bad.ply"), "not a ply file");
        // Written after the save, which produces a frame.xml of its own, and before the project is
        // opened again.
        writeText(path("project/chunk0/frame0/frame.xml"), std::string("<frame>") + c.element + "</frame>");
        const auto reread = reopened({1});
        const auto frame = frameOf(reread);
        // An assertion rather than an expectation, because the blocks below use the products of a
        // loaded frame without further checks.
        ASSERT_EQ(frame->isLoaded(), c.loads) << c.element;
        const std::string check = c.check;
        if (!c.loads) {
            EXPECT_EQ(frame->pointCloud(), nullptr) << "a failed read keeps the frame's cloud";
        }
        if (check == "cloud") {
            const auto cloud = frame->pointCloud();
            EXPECT_EQ(cloud->tracksRef()->storedCount(), 5u);
            // Neither p.ply nor g.ply exists: the paths are resolved against the frame folder and
            // the files are not opened.
            EXPECT_EQ(cloud->pointsRef()->path(), path("project/chunk0/frame0/p.ply"));
            EXPECT_EQ(cloud->groupPointsRef(4)->path(), path("project/chunk0/frame0/g.ply"));
            EXPECT_TRUE(cloud->cameraKeys().empty());
        } else if (check == "left out") {
            EXPECT_EQ(frame->pointCloud(), nullptr) << c.element;
        } else if (check == "model") {
            const auto model = frame->peekModel();
            // One page is expected both where page 2 is the only texture and where a texture
            // without an id stands before it, so the latter must not be counted.
            EXPECT_EQ(model->textureCount(), 1u);
            EXPECT_EQ(model->textureRef(2)->path, path("project/chunk0/frame0/b.png"));
            EXPECT_EQ(model->path(), path("project/chunk0/frame0/m.ply"));
        }
    }
}

// A page's id and file place it: an id past the largest page number a project stores, or a file
// another page names, refuses that page naming its file, never counting up to the id or reading
// another page's bytes, and the model keeps it named, so that a save refuses rather than losing it.
TEST_F(FrameProductsTest, APageOfAnIdPastTheBoundOrOfAnotherPagesFileIsRefusedAndKept) {
    // The cases sit on both sides of the bound: id 2147483647 is placed and 2147483648 is refused.
    // In the last one "./a.png" and "a.png" are spelled differently but resolve to one file, so
    // page 1 is refused and page 0 stays.
    const struct {
        const char* textures;
        const char* fault;  // after "<file>: "; empty: every page is placed
        std::set<uint64_t> placed;
    } cases[] = {
        {"<texture id=\"100000\" path=\"a.png\"/>", "", {100000}},
        {"<texture id=\"2147483647\" path=\"a.png\"/>", "", {2147483647}},
        {"<texture id=\"4000000000\" path=\"a.png\"/>",
         "its element has id \"4000000000\", which is no page number",
         {}},
        {"<texture id=\"2147483648\" path=\"a.png\"/>",
         "its element has id \"2147483648\", which is no page number",
         {}},
        {"<texture id=\"0\" path=\"a.png\"/><texture id=\"1\" path=\"a.png\"/>",
         "the file is named for pages 0 and 1",
         {0}},
        {"<texture id=\"0\" path=\"a.png\"/><texture id=\"1\" path=\"./a.png\"/>",
         "the file is named for pages 0 and 1",
         {0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.textures);
        const auto workspace = workspaceWithCameras({1});
        ASSERT_TRUE(workspace->save(nullptr));
        // The page file exists and starts as a PNG, so a refusal can come from the id or the
        // shared name and not from a missing file.
        writeText(path("project/chunk0/frame0/a.png"), pngBytes());
        writeText(path("project/chunk0/frame0/frame.xml"),
                  std::string("<frame><model><mesh path=\"m.ply\"/>") + c.textures + "</model></frame>");
        // Opened step by step instead of through reopened(), because the text printed while the
        // frame is read has to be captured on its own.
        const std::shared_ptr<Workspace> reread = Workspace::create();
        ASSERT_TRUE(reread->open(path("project/project.lkx")));
        testing::internal::CaptureStdout();
        const std::shared_ptr<Chunk> chunk = reread->chunkByKey(0);
        // Ends the first capture and drops its text. Google Test allows one stdout capture at a
        // time, so this must come before the next one starts.
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(chunk);
        testing::internal::CaptureStdout();
        const std::shared_ptr<Frame> frame = chunk->frameByKey(0);
        const std::string printed = testing::internal::GetCapturedStdout();
        // A refused page does not refuse the frame: the model is still set, with the pages that
        // could be placed.
        ASSERT_TRUE(frame && frame->isLoaded());
        const auto model = frame->peekModel();
        ASSERT_TRUE(model);
        EXPECT_EQ(model->textureIndices(), c.placed);
        const std::string file = path("project/chunk0/frame0/a.png");
        // Where every page is placed, nothing may be printed or recorded, and the refusal checks
        // below do not apply.
        if (!*c.fault) {
            EXPECT_EQ(printed, "");
            EXPECT_EQ(model->refusedPageFault(), "");
            continue;
        }
        // Compared whole, so a second message or a repeated one would fail the test as well.
        EXPECT_EQ(printed, "can't load texture page: " + file + ": " + c.fault + "\n");
        EXPECT_EQ(model->refusedPageFault(), "texture page " + file + " is refused: " + c.fault);
        // Neither layout saves the model without the page, nor names a member from the id.
        ProjectArchiveWriter writer;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(writer.save(reread, path("copy.lkz"), nullptr));
        testing::internal::GetCapturedStdout();
        // The mesh file m.ply does not exist either, so a false result alone would not show the
        // cause; the refusal has to carry the page's fault.
        EXPECT_NE(writer.refusal().find(c.fault), std::string::npos) << writer.refusal();
        // A refused save must not leave an archive behind that could be taken for a complete copy.
        EXPECT_FALSE(fs::exists(path("copy.lkz")));
    }
    // A page numbered past the bound in memory is refused by every save, never named from its id.
    const auto workspace = workspaceWithCameras({});
    const auto model = triangleModel();
    // The bound is widened to 64 bits before 1 is added, so the sum is 2147483648 whatever the
    // constant's own type.
    model->setTexture(uint64_t(MeshModel::kMaxPageId) + 1, makeTexture(pngBytes()));
    frameOf(workspace)->setModel(model);
    ProjectArchiveWriter writer;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(writer.save(workspace, path("past.lkz"), nullptr));
    // The unpacked save has to refuse the same model as the archive writer above.
    EXPECT_FALSE(workspace->save(nullptr));
    testing::internal::GetCapturedStdout();
    EXPECT_NE(writer.refusal().find("texture page 2147483648 of the model of chunk"), std::string::npos)
        << writer.refusal();
    EXPECT_FALSE(fs::exists(path("past.lkz")));
}

// A cloud that is neither loaded nor modified would normally stay unread and unwritten. Here its
// file has to move to points.oc3, so the save loads it and writes it out under the new name.
TEST_F(FrameProductsTest, OlderOctreeFileIsWrittenAgainInTheCurrentFormat) {
    const auto workspace = workspaceWithCameras({});
    const auto frame = frameOf(workspace);
    const std::string older = frameDataPath(*frame, "dense_cloud/older.oct");
    // Nothing has been saved yet, so the folder for the older file has to be made by hand.
    fs::create_directories(fs::path(older).parent_path());
    // A separate object writes the file, so the cloud placed in the frame later can get its
    // content from disk alone.
    const auto written = DenseCloud::create();
    written->setPath(older);
    ASSERT_TRUE(written->save(nullptr));
    const std::string olderBytes = readText(older);

    const auto held = DenseCloud::create();
    held->setPath(older);
    // Clearing both flags makes the cloud look as it does after a project is opened: a path to a
    // file, with no data read and no changes.
    held->setLoaded(false);
    held->setModified(false);
    frame->setDenseCloud(held);
    ASSERT_TRUE(workspace->save(nullptr));
    EXPECT_TRUE(held->isLoaded());
    EXPECT_EQ(held->path(), frameDataPath(*frame, "dense_cloud/points.oc3"));
    EXPECT_TRUE(fs::is_regular_file(held->path()));
    // The older file is read but neither changed nor removed; the cloud simply stops pointing at
    // it.
    EXPECT_EQ(readText(older), olderBytes);
    EXPECT_EQ(frameFile().root->child("dense_cloud")->child("points")->attribute("path", ""),
              "dense_cloud/points.oc3");
}

}  // namespace
