#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <string>
#include <vector>

#include "document/images/stored_images.h"
#include "document/photos/photo.h"
#include "document/products/depth_maps.h"
#include "document/records/camera.h"
#include "document/records/sensor.h"
#include "document/temp_folder_test_util.h"
#include "project/archive_reader.h"
#include "project/archive_test_util.h"
#include "project/archive_writer.h"
#include "project/unpacked_frame_test_util.h"

namespace {

// Image bytes the members recognise by their first bytes.
const std::string kPngBytes = unpacked_frame_test::pngBytes("mask ");
const std::string kTiffBytes = unpacked_frame_test::tiffBytes();
const std::string kJpegBytes = unpacked_frame_test::jpegBytes("thumb ");

class ArchiveCamerasTest : public TempFolderTest {
protected:
    // Loads a doc.xml text from an archive of its own into a new workspace; null on failure.
    std::shared_ptr<Workspace> loadDoc(const std::string& doc) {
        return loadCraftedArchive(path("crafted.lkz"), doc);
    }

    // A current-version document with one chunk of key 1 holding the given children.
    static std::string chunkDoc(const std::string& children, const char* version = "1.1.0") {
        return std::string("<document version=\"") + version +
               "\"><chunks next_id=\"2\"><chunk id=\"1\" label=\"C\">" + children +
               "</chunk></chunks></document>";
    }
    // The same in a document of an older version, whose layouts the reader takes beside the
    // current one: a current document holds only what its declaration allows.
    static std::string olderChunkDoc(const std::string& children) { return chunkDoc(children, "1.0.0"); }
};

// Chunk 1 with sensor 3, groups 4 (station, holding camera 5) and 6 (empty folder), cameras 5, 9
// and 2 in that order, and frames 7 and 8. Photos lie in <folder>/photos; camera 9's masks are
// TIFF, camera 5's PNG, camera 2 has neither mask nor thumbnail.
std::shared_ptr<Workspace> cameraWorkspace(const std::string& folder) {
    const auto workspace = Workspace::create();
    const auto chunk = workspace->addChunkWithKey(1);
    chunk->setLabel("Cams");
    const auto sensor = chunk->addSensorWithKey(3);
    sensor->setResolution(600, 400);
    Calibration user = initCalibration(Calibration::Frame, 600, 400);
    user.k1 = -0.125;
    sensor->setUserCalibration(user);
    user.fx = 700;
    sensor->setCalibration(user);
    const auto station = chunk->addCameraGroupWithKey(4);
    station->setLabel("Head");
    station->setType(CameraGroup::Station);
    chunk->addCameraGroupWithKey(6)->setLabel("Empty");
    chunk->addFrameWithKey(7);
    chunk->addFrameWithKey(8);

    const auto b = chunk->addCameraWithKey(5);
    b->setLabel("b");
    b->setGroup(station);
    b->setSensor(sensor);
    matrix4d pose;
    pose.m[1] = -1;
    pose.m[4] = 1;
    pose.m[10] = 1;
    pose.m[3] = 10.5;
    pose.m[7] = -2.25;
    pose.m[11] = 1e3;
    pose.m[15] = 1;
    b->setTransform(pose);
    b->setOrientation(6);
    b->reference.location = {1.5, 2.5, 3.5};
    b->reference.rotation = {10, 20, 30};
    b->reference.locationSet = b->reference.rotationSet = true;
    b->reference.enabled = false;
    b->meta()->setValue("far_plane", "12");

    const auto a = chunk->addCameraWithKey(9);
    a->setLabel("a");
    a->setSensor(sensor);
    a->reference.location = {-7, 0, 0};
    a->reference.locationSet = true;

    const auto c = chunk->addCameraWithKey(2);
    c->setLabel("c");
    c->setSensor(sensor);
    c->setEnabled(false);
    c->reference.enabled = false;  // nothing set, yet the flag is kept

    // A depth map of camera 9 in frame 8 only.
    const auto depthMaps = DepthMaps::create();
    const auto depthMap = std::make_shared<DepthMap>();
    depthMap->calibration = initCalibration(Calibration::Frame, 150, 100);
    depthMaps->setDepthMap(9, depthMap);
    chunk->frameByKey(8)->setDepthMaps(depthMaps);

    for (const auto& frame : chunk->frames()) {
        for (const auto& camera : frame->cameras()) {
            const auto photo = std::make_shared<Photo>();
            photo->setPath(folder + "/photos/" + camera->label() + std::to_string(frame->key()) + ".jpg");
            photo->meta()->setValue("Exif/Orientation", "8");
            photo->meta()->setValue("Exif/Make", "Maker");
            if (camera->key() == 9)
                photo->setLayer(2);
            camera->setPhoto(photo);
            if (camera->key() != 2) {
                const auto mask = std::make_shared<Mask>();
                mask->data = (camera->key() == 9 ? kTiffBytes : kPngBytes) + camera->label();
                camera->setMask(mask);
                const auto thumbnail = std::make_shared<Thumbnail>();
                thumbnail->data = kJpegBytes + camera->label();
                camera->setThumbnail(thumbnail);
            }
        }
    }
    return workspace;
}

std::shared_ptr<Camera> cameraIn(const Chunk& chunk, size_t frame, const std::string& label) {
    for (const auto& camera : chunk.frameAt(frame)->cameras()) {
        if (camera->label() == label)
            return camera;
    }
    ADD_FAILURE() << "no camera " << label << " in frame " << frame;
    return nullptr;
}

}  // namespace

TEST_F(ArchiveCamerasTest, CurrentVersionKeepsKeysGroupsPosesReferencesAndItemsAfterAMove) {
    const std::string before = path("before");
    std::filesystem::create_directories(before);
    const auto source = cameraWorkspace(before);
    ProjectArchiveWriter writer;
    ASSERT_TRUE(writer.save(source, before + "/p.lkz", nullptr)) << writer.failures().front();
    const std::string doc = memberText(before + "/p.lkz", "doc.xml");
    EXPECT_NE(doc.find("<photo path=\"photos/a7.jpg\" layer=\"2\">"), std::string::npos) << doc;
    EXPECT_NE(doc.find("<cameras next_id=\"10\" next_group_id=\"7\">"), std::string::npos);
    EXPECT_NE(doc.find("<group id=\"6\" label=\"Empty\" type=\"folder\"/>"), std::string::npos);
    EXPECT_NE(doc.find("<camera id=\"2\" label=\"c\" sensor_id=\"3\" enabled=\"false\">\n"
                       "          <reference enabled=\"false\"/>\n        </camera>"),
              std::string::npos)
        << "no orientation or transform for a plain camera, a reference only for its false flag";
    EXPECT_NE(doc.find("<photo path=\"photos/b7.jpg\">"), std::string::npos) << "no layer 0";
    ProjectArchiveWriter absolute;
    absolute.setAbsolutePaths(true);
    ASSERT_TRUE(absolute.save(source, before + "/abs.lkz", nullptr));
    EXPECT_NE(
        memberText(before + "/abs.lkz", "doc.xml").find("<photo path=\"" + before + "/photos/b7.jpg\">"),
        std::string::npos);

    const std::string after = path("after");
    std::filesystem::rename(before, after);
    const auto target = Workspace::create();
    ProjectArchiveReader reader(target);
    ASSERT_TRUE(reader.load(after + "/p.lkz", nullptr));
    const auto chunk = target->chunkByKey(1);
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->cameraKeys(), (std::set<int32_t>{2, 5, 9}));
    EXPECT_EQ(chunk->cameraAt(0)->label(), "a") << "sorted by label";
    EXPECT_EQ(chunk->nextCameraKey, 10u);
    EXPECT_EQ(chunk->cameraGroupKeys(), (std::set<int32_t>{4, 6}));
    EXPECT_EQ(chunk->nextCameraGroupKey, 7u);
    EXPECT_EQ(chunk->cameraGroup(4)->label(), "Head");
    EXPECT_EQ(chunk->cameraGroup(4)->type(), CameraGroup::Station);
    EXPECT_EQ(chunk->cameraGroup(6)->type(), CameraGroup::Folder);
    EXPECT_EQ(chunk->frameKeys(), (std::set<int32_t>{7, 8}));
    EXPECT_EQ(chunk->nextFrameKey(), 9u);

    const auto b = chunk->camera(5);
    EXPECT_EQ(b->group(), chunk->cameraGroup(4));
    EXPECT_EQ(b->sensor(), chunk->sensor(3));
    EXPECT_TRUE(b->aligned());
    for (int k = 0; k < 16; ++k)
        EXPECT_NEAR(b->transform()[k], source->chunk(0)->camera(5)->transform()[k], 1e-12) << k;
    EXPECT_EQ(b->orientation(), 6) << "the camera's own code, not the photo's";
    EXPECT_EQ(b->reference.location, (vector3d{1.5, 2.5, 3.5}));
    EXPECT_EQ(b->reference.rotation, (vector3d{10, 20, 30}));
    EXPECT_FALSE(b->reference.enabled) << "a false enabled flag is kept";
    EXPECT_EQ(metaText(*b->meta()), "far_plane=12;");
    const auto a = chunk->camera(9);
    EXPECT_FALSE(a->group());
    EXPECT_TRUE(a->reference.locationSet);
    EXPECT_FALSE(a->reference.rotationSet);
    const auto c = chunk->camera(2);
    EXPECT_FALSE(c->enabled());
    EXPECT_FALSE(c->aligned());
    EXPECT_EQ(c->orientation(), 0);
    EXPECT_FALSE(c->reference.enabled);
    EXPECT_FALSE(c->reference.locationSet || c->reference.rotationSet);

    for (size_t f = 0; f < 2; ++f) {
        for (const std::string label : {"a", "b", "c"}) {
            const auto camera = cameraIn(*chunk, f, label);
            ASSERT_TRUE(camera && camera->photo());
            const std::string frameKey = f == 0 ? "7" : "8";
            EXPECT_EQ(camera->photo()->path(), after + "/photos/" + label + frameKey + ".jpg");
            EXPECT_EQ(camera->photo()->layer(), label == "a" ? 2 : 0);
            EXPECT_EQ(metaText(*camera->photo()->meta()), "Exif/Make=Maker;Exif/Orientation=8;");
            if (label == "c") {
                EXPECT_FALSE(camera->getMask());
                EXPECT_FALSE(camera->getThumbnail());
                continue;
            }
            ASSERT_TRUE(camera->getMask() && camera->getThumbnail()) << label;
            EXPECT_EQ(camera->getMask()->data, (label == "a" ? kTiffBytes : kPngBytes) + label)
                << "TIFF masks are stored as \".tif\" and recognised by their bytes";
            EXPECT_EQ(camera->getThumbnail()->data, kJpegBytes + label);
        }
    }
}

// "0.9.0" keeps one depth calibration a camera, the first frame's: a later frame's map of another
// size would be refused by the next open, so the save refuses it naming the camera and frames,
// while maps of one size in every frame save.
TEST_F(ArchiveCamerasTest, AnOldestSaveRefusesOneCamerasDepthMapsOfDifferentSizes) {
    const std::string folder = path("project");
    std::filesystem::create_directories(folder);
    for (const uint64_t width : {150, 300}) {
        SCOPED_TRACE(width);
        const auto source = cameraWorkspace(folder);
        const auto depthMaps = DepthMaps::create();
        const auto depthMap = std::make_shared<DepthMap>();
        depthMap->calibration = initCalibration(Calibration::Frame, width, 100);
        depthMaps->setDepthMap(9, depthMap);
        source->chunk(0)->frameByKey(7)->setDepthMaps(depthMaps);
        ProjectArchiveWriter writer;
        ASSERT_TRUE(writer.setVersion("0.9.0"));
        const std::string file = folder + "/depth" + std::to_string(width) + ".lkz";
        const bool saved = writer.save(source, file, nullptr);
        EXPECT_EQ(saved, width == 150);
        EXPECT_EQ(std::filesystem::exists(file), width == 150);
        if (width != 150) {
            ASSERT_EQ(writer.failures().size(), 1u);
            EXPECT_EQ(writer.failures()[0],
                      "version 0.9.0 keeps one depth map size a camera, and the depth maps of camera 'a' are "
                      "300 x 100 in frame 1 and 150 x 100 in frame 2");
        }
    }
}

// Before "1.1.0" ids are positions, groups are dropped, the items travel inside the cameras and
// the orientation comes from the photo; "0.9.0" has no sensor elements, so each camera gets a
// sensor built from its size and photo metadata.
TEST_F(ArchiveCamerasTest, OlderVersionsWritePositionsAndReadTheItemsBackFromTheCameras) {
    const std::string folder = path("project");
    std::filesystem::create_directories(folder);
    const auto source = cameraWorkspace(folder);
    for (const char* version : {"1.0.0", "0.9.1", "0.9.0"}) {
        SCOPED_TRACE(version);
        ProjectArchiveWriter writer;
        ASSERT_TRUE(writer.setVersion(version));
        const std::string file = folder + "/" + version + ".lkz";
        ASSERT_TRUE(writer.save(source, file, nullptr));
        const std::string doc = memberText(file, "doc.xml");
        EXPECT_EQ(doc.find("<group"), std::string::npos);
        EXPECT_NE(doc.find("<camera id=\"2\" label=\"c\""), std::string::npos)
            << "third camera at position 2";
        EXPECT_NE(doc.find("<image path=\"photos/a7.jpg\" layer=\"2\""), std::string::npos) << doc;
        EXPECT_NE(doc.find("<resolution width=\"600\" height=\"400\"/>"), std::string::npos);
        const bool oldest = std::string(version) == "0.9.0";
        const bool projection = doc.find("<projection type=\"frame\"/>") != std::string::npos;
        EXPECT_EQ(projection, oldest);
        const size_t depth = doc.find("<calibration class=\"depth\">\n          <width>150</width>");
        EXPECT_EQ(depth != std::string::npos, oldest) << "the depth map's calibration";
        EXPECT_EQ(depth != std::string::npos &&
                      doc.rfind("<camera id=\"1\" label=\"a\"", depth) > doc.rfind("<camera id=\"0\"", depth),
                  oldest);

        const auto target = Workspace::create();
        ProjectArchiveReader reader(target);
        ASSERT_TRUE(reader.load(file, nullptr));
        const auto chunk = target->chunk(0);
        EXPECT_EQ(chunk->cameraKeys(), (std::set<int32_t>{0, 1, 2}));
        EXPECT_EQ(chunk->camera(0)->label(), "b");
        EXPECT_EQ(chunk->cameraGroupCount(), 0u);
        EXPECT_EQ(chunk->frameCount(), 2u);
        EXPECT_EQ(chunk->camera(0)->orientation(), 8) << "taken from the photo";
        EXPECT_TRUE(chunk->camera(0)->aligned());
        // References travel in ground control.
        EXPECT_EQ(chunk->camera(0)->reference.location, (vector3d{1.5, 2.5, 3.5}));
        EXPECT_EQ(chunk->camera(0)->reference.rotation, (vector3d{10, 20, 30}));
        EXPECT_FALSE(chunk->camera(0)->reference.enabled);
        EXPECT_FALSE(chunk->camera(2)->reference.enabled || chunk->camera(2)->reference.locationSet);
        for (const auto& camera : chunk->cameras()) {
            ASSERT_TRUE(camera->sensor()) << camera->label();
            EXPECT_EQ(camera->width(), 600);
            EXPECT_EQ(camera->height(), 400);
        }
        ASSERT_EQ(chunk->sensorCount(), 1u) << "one sensor shared by equal cameras";
        const auto sensor = chunk->sensorAt(0);
        EXPECT_TRUE(sensor->userCalibrationSet && sensor->calibrationSet);
        EXPECT_EQ(sensor->userCalibration.k1, -0.125);
        EXPECT_EQ(sensor->adjustedCalibration.fx, 700.0);
        const auto b1 = cameraIn(*chunk, 1, "b");
        ASSERT_TRUE(b1 && b1->photo() && b1->getMask());
        EXPECT_EQ(b1->photo()->path(), folder + "/photos/b8.jpg");
        EXPECT_EQ(b1->getMask()->data, kPngBytes + "b");
        EXPECT_EQ(b1->getThumbnail()->data, kJpegBytes + "b");
        EXPECT_EQ(b1->photo()->meta()->value("Exif/Make", std::string()), "Maker") << "old names migrate";
        EXPECT_EQ(b1->photo()->imageWidth(), 600u);
    }
}

TEST_F(ArchiveCamerasTest, UnusableIdsAndDanglingReferencesFailTheLoad) {
    const std::string camera = "<cameras><camera id=\"0\" label=\"x\"/></cameras>";
    const struct {
        const char* what;
        std::string children;
    } cases[] = {
        {"camera without id", "<cameras><camera label=\"x\"/></cameras>"},
        {"camera id -3", "<cameras><camera id=\"-3\"/></cameras>"},
        {"camera id at the largest int", "<cameras><camera id=\"2147483647\"/></cameras>"},
        {"camera id twice",
         "<cameras><camera id=\"4\"/><group id=\"1\"><camera id=\"4\"/></group></cameras>"},
        {"group id -1", "<cameras><group id=\"-1\"/></cameras>"},
        {"group without id", "<cameras><group label=\"g\"/></cameras>"},
        {"group id twice", "<cameras><group id=\"2\"/><group id=\"2\"/></cameras>"},
        {"station without id", "<stations><station label=\"s\"/></stations>"},
        {"station past the largest group key",
         "<cameras><group id=\"2147483646\"/></cameras><stations><station id=\"0\"/></stations>"},
        {"old camera frames past the largest frame key",
         "<frames next_id=\"2147483646\"/><cameras><camera id=\"0\"><frames><frame/><frame/></frames>"
         "</camera></cameras>"},
        {"frame id -2", "<frames><frame id=\"-2\"/></frames>"},
        {"frame id at the largest int", "<frames><frame id=\"2147483647\"/></frames>"},
        {"frame id twice", "<frames><frame id=\"3\"/><frame id=\"3\"/></frames>"},
        {"frame camera without camera_id",
         camera + "<frames><frame id=\"0\"><cameras><camera/></cameras></frame></frames>"},
        {"frame camera of an unknown camera",
         camera + "<frames><frame id=\"0\"><cameras><camera camera_id=\"1\"/></cameras></frame></frames>"},
        {"frame camera read before its camera",
         "<frames><frame id=\"0\"><cameras><camera camera_id=\"0\"/></cameras></frame></frames>" + camera},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(loadDoc(chunkDoc(c.children))) << c.what;

    // Camera ids resolve within their own chunk only.
    EXPECT_FALSE(loadDoc("<document version=\"1.1.0\"><chunks><chunk id=\"1\">" + camera +
                         "</chunk><chunk id=\"2\"><frames><frame><cameras><camera camera_id=\"0\"/>"
                         "</cameras></frame></frames></chunk></chunks></document>"));
    EXPECT_TRUE(
        loadDoc(olderChunkDoc("<frames next_id=\"2147483646\"/><cameras><camera id=\"0\"><frames><frame/>"
                              "</frames></camera></cameras>")))
        << "the last frame key that leaves a next one";
    const auto good = loadDoc(chunkDoc(camera + "<frames><frame id=\"0\"><cameras><camera camera_id=\"0\"/>"
                                                "</cameras></frame></frames>"));
    ASSERT_TRUE(good);
    EXPECT_FALSE(cameraIn(*good->chunk(0), 0, "x")->photo()) << "a bare frame camera has no items";
}

// Stored next keys only ever raise the counters: a value below a key in use, negative or at the
// largest int leaves the counter where the keys put it. The group counter is not read back.
TEST_F(ArchiveCamerasTest, StoredNextKeysNeverLowerTheCounters) {
    const struct {
        const char* next;
        uint32_t camera;
        uint32_t frame;
    } cases[] = {{"1", 6, 4}, {"6", 6, 6}, {"100", 100, 100}, {"-5", 6, 4}, {"2147483647", 6, 4}};
    for (const auto& c : cases) {
        const std::string next = c.next;
        const auto workspace = loadDoc(chunkDoc("<cameras next_id=\"" + next +
                                                "\" next_group_id=\"50\">"
                                                "<group id=\"2\"><camera id=\"5\"/></group><camera id=\"1\"/>"
                                                "</cameras><frames next_id=\"" +
                                                next +
                                                "\"><frame id=\"3\"/>"
                                                "</frames>"));
        ASSERT_TRUE(workspace) << next;
        const auto chunk = workspace->chunk(0);
        EXPECT_EQ(chunk->nextCameraKey, c.camera) << next;
        EXPECT_EQ(chunk->nextFrameKey(), c.frame) << next;
        EXPECT_EQ(chunk->nextCameraGroupKey, 3u) << next;
        EXPECT_TRUE(chunk->addCamera()) << "the next key is free";
        EXPECT_TRUE(chunk->addFrame());
    }
    // A frame without id takes the next key.
    const auto workspace = loadDoc(olderChunkDoc("<frames next_id=\"4\"><frame/><frame id=\"1\"/></frames>"));
    ASSERT_TRUE(workspace);
    EXPECT_EQ(workspace->chunk(0)->frameKeys(), (std::set<int32_t>{1, 4}));

    // Keys already in use when a lower stored value arrives: a second "cameras" element, and
    // frames made by old camera elements before a "frames" element.
    const auto late =
        loadDoc(olderChunkDoc("<cameras><camera id=\"5\"><frames><frame/><frame/></frames></camera>"
                              "</cameras><cameras next_id=\"1\"/><frames next_id=\"0\"/>"));
    ASSERT_TRUE(late);
    EXPECT_EQ(late->chunk(0)->nextCameraKey, 6u);
    EXPECT_EQ(late->chunk(0)->nextFrameKey(), 2u);
}

TEST_F(ArchiveCamerasTest, RecordChildrenAsTheReaderTakesThem) {
    const std::string identity = "1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1";
    const auto workspace = loadDoc(olderChunkDoc(
        "<cameras unknown=\"1\"><camera id=\"0\" label=\"x\" sensor_id=\"8\" enabled=\"0\" color=\"red\">"
        "<extra/><reference x=\"4\" y=\"0\" z=\"0\"/>"
        "<transform>" +
        identity +
        "</transform>"
        "<transform>1 0 0 5 0 1 0 6 0 0 1 7 0 0 0 1</transform>"
        "<transform class=\"optimized\">1 0 0 9 0 1 0 9 0 0 1 9 0 0 0 1</transform>"
        "<orientation>3</orientation></camera>"
        "<camera id=\"1\"><reference enabled=\"false\"/></camera>"
        "<station/></cameras>"
        "<stations><station id=\"7\" label=\"Pano\"/></stations>"
        "<frames><frame id=\"0\"><cameras><camera camera_id=\"0\" extra=\"1\">"
        "<photo path=\"shots\\x.jpg\" layer=\"-2\"><meta><property name=\"flength\" "
        "value=\"35\"/></meta></photo>"
        "<mask path=\"\"/><thumbnail/>"
        "</camera></cameras></frame></frames>"));
    ASSERT_TRUE(workspace);
    const auto chunk = workspace->chunk(0);
    const auto x = chunk->camera(0);
    EXPECT_FALSE(x->enabled());
    EXPECT_EQ(x->reference.location, (vector3d{4, 0, 0}));
    EXPECT_TRUE(x->reference.locationSet);
    EXPECT_FALSE(x->reference.rotationSet);
    EXPECT_EQ(x->transform()[3], 5.0) << "the last full refined transform wins";
    EXPECT_EQ(x->transform()[11], 7.0);
    EXPECT_EQ(x->orientation(), 3);
    ASSERT_TRUE(x->sensor()) << "an unknown sensor id leaves the sensor to the photo metadata";
    const auto y = chunk->camera(1);
    EXPECT_FALSE(y->reference.locationSet || y->reference.rotationSet);
    EXPECT_FALSE(y->reference.enabled);
    ASSERT_EQ(chunk->cameraGroupCount(), 1u);
    EXPECT_EQ(chunk->cameraGroupAt(0)->key(), 0) << "a station takes the next group key";
    EXPECT_EQ(chunk->cameraGroupAt(0)->label(), "Pano");
    const auto photo = cameraIn(*chunk, 0, "x")->photo();
    ASSERT_TRUE(photo);
    EXPECT_EQ(photo->layer(), 0) << "a negative layer is ignored";
    EXPECT_EQ(photo->path(), path("shots/x.jpg")) << "separators turned, resolved against the archive";
    EXPECT_EQ(photo->meta()->value("Exif/FocalLength", std::string()), "35") << "old names migrate";
    EXPECT_FALSE(cameraIn(*chunk, 0, "x")->getThumbnail()) << "an item without a path names no member";

    // A transform of another length is damage in every version, not a camera left unaligned.
    for (const char* version : {"0.9.0", "1.0.0", "1.1.0"}) {
        SCOPED_TRACE(version);
        testing::internal::CaptureStdout();
        EXPECT_FALSE(
            loadDoc(chunkDoc("<cameras><camera id=\"0\" label=\"x\"><transform>" +
                                 identity.substr(0, identity.size() - 2) + "</transform></camera></cameras>",
                             version)));
        EXPECT_NE(
            testing::internal::GetCapturedStdout().find("element transform: 15 numbers where 16 are needed"),
            std::string::npos);
    }
}

// The old camera layout: the j-th "frame" child belongs to frame j, frames are added as needed,
// later values of repeated children win, and the photo is set also without an "image".
TEST_F(ArchiveCamerasTest, OldCameraFramesAddFramesAndKeepTheLastValues) {
    const auto workspace = loadDoc(
        "<document version=\"1.0.0\"><chunk><cameras><camera id=\"0\" label=\"x\"><frames>"
        "<frame/><other/><frame><image path=\"a.jpg\" layer=\"1\"/><image path=\"..\\b.jpg\"/>"
        "<meta><property name=\"orientation\" value=\"6\"/></meta></frame>"
        "<frame/><frame><mask/></frame>"
        "</frames></camera></cameras></chunk>"
        "<photo id=\"3\" label=\"doc-level\"/></document>");
    ASSERT_TRUE(workspace);
    ASSERT_EQ(workspace->chunkCount(), 2u) << "document-level photos make a chunk of their own";
    const auto chunk = workspace->chunk(0);
    EXPECT_EQ(chunk->frameCount(), 4u);
    const auto second = cameraIn(*chunk, 1, "x")->photo();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->path(), (dir_.parent_path() / "b.jpg").string()) << "resolved and cleaned";
    EXPECT_EQ(second->layer(), 1) << "the later image keeps the layer read before";
    EXPECT_EQ(chunk->camera(0)->orientation(), 6) << "the first photo with a code gives it";
    ASSERT_TRUE(cameraIn(*chunk, 3, "x")->photo());
    EXPECT_FALSE(cameraIn(*chunk, 3, "x")->getMask());
    EXPECT_EQ(workspace->chunk(1)->cameraKeys(), (std::set<int32_t>{3}));
}

// The oldest camera form names only some sensor types; the others, fisheye among them, are
// written without a type and read back as frame cameras.
TEST_F(ArchiveCamerasTest, ProjectionOfTheOldestCameraFormNamesOnlySomeTypes) {
    const struct {
        int32_t type;
        const char* element;
        int32_t readBack;
    } cases[] = {
        {Calibration::Frame, "<projection type=\"frame\"/>", Calibration::Frame},
        {Calibration::Fisheye, "<projection/>", Calibration::Frame},
        {Calibration::Spherical, "<projection type=\"spherical\"/>", Calibration::Spherical},
        {Calibration::TransverseCylindrical, "<projection type=\"transverse_cylindrical\"/>",
         Calibration::TransverseCylindrical},
    };
    for (const auto& c : cases) {
        const auto source = Workspace::create();
        const auto chunk = source->addChunkWithKey(0);
        const auto sensor = chunk->addSensor();
        sensor->setType(c.type);
        sensor->setResolution(40, 30);
        chunk->addCamera()->setSensor(sensor);
        ProjectArchiveWriter writer;
        ASSERT_TRUE(writer.setVersion("0.9.0"));
        const std::string file = path("p.lkz");
        ASSERT_TRUE(writer.save(source, file, nullptr));
        EXPECT_NE(memberText(file, "doc.xml").find(c.element), std::string::npos) << c.element;
        const auto target = Workspace::create();
        ProjectArchiveReader reader(target);
        ASSERT_TRUE(reader.load(file, nullptr));
        EXPECT_EQ(target->chunk(0)->camera(0)->sensorType(), c.readBack) << c.element;
    }
}
