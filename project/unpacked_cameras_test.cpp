/*
 * Checks the camera reader and writer against exact XML text, by a round trip between two chunks,
 * and with hand-written elements that are partial, malformed or carry low counters. The writing
 * and round-trip tests share the chunk built by groupedChunk, whose cameras differ in which
 * optional fields they have. The other tests parse short strings and inspect the chunk that
 * results.
 */
#include "project/unpacked_cameras.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "document/chunk.h"
#include "document/photos/metadata.h"
#include "document/records/camera.h"
#include "document/records/sensor.h"

namespace {

// Uses EXPECT rather than ASSERT, because ASSERT macros can't be used in a function that returns a
// value. A parse failure is recorded with its text, and the document is still returned to the
// caller.
XMLDocument parsed(const std::string& text) {
    XMLDocument document;
    EXPECT_TRUE(document.parse(text)) << text;
    return document;
}

// Returns the keys in the chunk's own camera order, which shows the order in which loading added
// them.
std::vector<int32_t> cameraKeysInOrder(const Chunk& chunk) {
    std::vector<int32_t> keys;
    for (const auto& camera : chunk.cameras())
        keys.push_back(camera->key());
    return keys;
}

// Sensor 4; groups 0 (folder "Flight") and 2 (station "Pano"); cameras interleaved between them:
// 0 in Flight, 1 without a group, 2 in Pano, 5 in Flight.
std::shared_ptr<Chunk> groupedChunk() {
    const auto chunk = Chunk::create();
    const auto sensor = chunk->addSensorWithKey(4);
    const auto flight = chunk->addCameraGroupWithKey(0);
    flight->setLabel("Flight");
    const auto pano = chunk->addCameraGroupWithKey(2);
    pano->setLabel("Pano");
    pano->setType(CameraGroup::Station);
    const auto c0 = chunk->addCameraWithKey(0);
    c0->setLabel("IMG_0001.JPG");
    c0->setSensor(sensor);
    c0->setGroup(flight);
    // The matrix is given row by row, so the translation (10, -2.5, 0.001) stands at indexes 3, 7
    // and 11.
    const matrix4d pose{{1, 0, 0, 10, 0, 1, 0, -2.5, 0, 0, 1, 1e-3, 0, 0, 0, 1}};
    c0->setTransform(pose);
    c0->setOrientation(6);
    // The ampersand has to be escaped on writing and restored on reading.
    c0->meta()->setValue("Exif/Make", "Maker & Co");
    c0->reference.location = {12.5, 45.25, 300};
    c0->reference.locationSet = true;
    c0->reference.rotation = {90, -1, 0.5};
    c0->reference.rotationSet = true;
    // Disabled although both parts are set, so the flag has to travel together with the six
    // numbers.
    c0->reference.enabled = false;
    // Has no sensor, group, transform or reference, so it is written as an element without
    // children.
    const auto c1 = chunk->addCameraWithKey(1);
    c1->setLabel("loose");
    c1->setEnabled(false);
    const auto c2 = chunk->addCameraWithKey(2);
    c2->setGroup(pano);
    // With the rotation alone set, the reference element must carry yaw, pitch and roll but no x,
    // y or z.
    c2->reference.rotation = {1, 2, 3};
    c2->reference.rotationSet = true;
    const auto c5 = chunk->addCameraWithKey(5);
    c5->setGroup(flight);
    c5->setSensor(sensor);
    // Lies above 6, the value that follows from the highest key 5, so the tests can tell a stored
    // counter from a derived one.
    chunk->nextCameraKey = 9;
    return chunk;
}

TEST(UnpackedCameras, WritesGroupsWithTheirCamerasThenTheUngroupedOnes) {
    const auto chunk = groupedChunk();
    XMLDocument document = XMLDocument::create("chunk");
    ASSERT_TRUE(saveCamerasXml(*document.root, *chunk));
    // The whole text is compared, which pins attribute order, indentation and number format.
    // Camera 5 comes before camera 2 because it belongs to the first group, and camera 1 comes
    // last because it has none. An empty label is still written, while a missing sensor leaves out
    // its attribute. The group counter is 3, one past the highest group key 2.
    EXPECT_EQ(
        document.toString(),
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<chunk>\n"
        "  <cameras next_id=\"9\" next_group_id=\"3\">\n"
        "    <group id=\"0\" label=\"Flight\" type=\"folder\">\n"
        "      <camera id=\"0\" label=\"IMG_0001.JPG\" sensor_id=\"4\" enabled=\"true\">\n"
        "        <meta>\n"
        "          <property name=\"Exif/Make\" value=\"Maker &amp; Co\"/>\n"
        "        </meta>\n"
        "        <transform>1.0000000000000000e+000 0.0000000000000000e+000 0.0000000000000000e+000 "
        "1.0000000000000000e+001 0.0000000000000000e+000 1.0000000000000000e+000 0.0000000000000000e+000 "
        "-2.5000000000000000e+000 0.0000000000000000e+000 0.0000000000000000e+000 1.0000000000000000e+000 "
        "1.0000000000000000e-003 0.0000000000000000e+000 0.0000000000000000e+000 0.0000000000000000e+000 "
        "1.0000000000000000e+000</transform>\n"
        "        <orientation>6</orientation>\n"
        "        <reference x=\"1.2500000000000000e+001\" y=\"4.5250000000000000e+001\" "
        "z=\"3.0000000000000000e+002\" yaw=\"9.0000000000000000e+001\" pitch=\"-1.0000000000000000e+000\" "
        "roll=\"5.0000000000000000e-001\" enabled=\"false\"/>\n"
        "      </camera>\n"
        "      <camera id=\"5\" label=\"\" sensor_id=\"4\" enabled=\"true\"/>\n"
        "    </group>\n"
        "    <group id=\"2\" label=\"Pano\" type=\"station\">\n"
        "      <camera id=\"2\" label=\"\" enabled=\"true\">\n"
        "        <reference yaw=\"1.0000000000000000e+000\" pitch=\"2.0000000000000000e+000\" "
        "roll=\"3.0000000000000000e+000\" enabled=\"true\"/>\n"
        "      </camera>\n"
        "    </group>\n"
        "    <camera id=\"1\" label=\"loose\" enabled=\"false\"/>\n"
        "  </cameras>\n"
        "</chunk>\n");

    // A chunk without cameras still lists its counters.
    XMLDocument bare = XMLDocument::create("chunk");
    saveCamerasXml(*bare.root, *Chunk::create());
    EXPECT_EQ(bare.root->child("cameras")->children.size(), 0u);
    EXPECT_EQ(bare.root->child("cameras")->attribute("next_id", ""), "0");
}

TEST(UnpackedCameras, ReadBackGroupByGroupWithEveryField) {
    const auto chunk = groupedChunk();
    XMLDocument document = XMLDocument::create("chunk");
    saveCamerasXml(*document.root, *chunk);
    const auto back = Chunk::create();
    // The sensor has to exist before the cameras are read; otherwise sensor_id 4 would find
    // nothing and the sensor comparison below would fail.
    back->addSensorWithKey(4);
    ASSERT_TRUE(loadCamerasXml(*document.root->child("cameras"), *back));

    // The groups come first, each with its own cameras, so the original order 0, 1, 2, 5 is not
    // restored.
    EXPECT_EQ(cameraKeysInOrder(*back), (std::vector<int32_t>{0, 5, 2, 1}));
    // The stored 9 wins over 6, which the camera keys alone would give.
    EXPECT_EQ(back->nextCameraKey, 9u);
    EXPECT_EQ(back->nextCameraGroupKey, 3u);
    ASSERT_EQ(back->cameraGroupCount(), 2u);
    EXPECT_EQ(back->cameraGroup(0)->label(), "Flight");
    EXPECT_EQ(back->cameraGroup(0)->type(), CameraGroup::Folder);
    EXPECT_EQ(back->cameraGroup(2)->label(), "Pano");
    EXPECT_EQ(back->cameraGroup(2)->type(), CameraGroup::Station);
    for (const auto& camera : chunk->cameras()) {
        const auto read = back->camera(camera->key());
        const std::string where = "camera " + std::to_string(camera->key());
        // Stops the test here on a missing camera, since the following lines dereference it.
        ASSERT_TRUE(read) << where;
        EXPECT_EQ(read->label(), camera->label()) << where;
        EXPECT_EQ(read->enabled(), camera->enabled()) << where;
        // Keys are compared, not pointers, because the two chunks hold different sensor objects. A
        // missing sensor counts as -1 on both sides.
        EXPECT_EQ(read->sensor() ? read->sensor()->key() : -1,
                  camera->sensor() ? camera->sensor()->key() : -1)
            << where;
        EXPECT_EQ(read->group() ? read->group()->key() : -1, camera->group() ? camera->group()->key() : -1)
            << where;
        EXPECT_EQ(read->aligned(), camera->aligned()) << where;
        for (int k = 0; k < 16; ++k)
            EXPECT_NEAR(read->transform()[k], camera->transform()[k], 1e-15) << where << " element " << k;
        EXPECT_EQ(read->orientation(), camera->orientation()) << where;
        EXPECT_EQ(read->meta()->value("Exif/Make", ""), camera->meta()->value("Exif/Make", "")) << where;
        EXPECT_EQ(read->reference.locationSet, camera->reference.locationSet) << where;
        EXPECT_EQ(read->reference.rotationSet, camera->reference.rotationSet) << where;
        EXPECT_EQ(read->reference.enabled, camera->reference.enabled) << where;
        // The vectors are compared only for set parts, since an unset part is not written and its
        // numbers are not carried over.
        if (camera->reference.locationSet) {
            EXPECT_EQ(read->reference.location, camera->reference.location) << where;
        }
        if (camera->reference.rotationSet) {
            EXPECT_EQ(read->reference.rotation, camera->reference.rotation) << where;
        }
        // Loading blocks the camera's signals for a while and has to put the earlier state back.
        EXPECT_FALSE(read->signalsBlocked()) << where;
    }
}

TEST(UnpackedCameras, PartialChildrenKeepOrDefaultTheirValues) {
    const auto chunk = Chunk::create();
    chunk->addSensorWithKey(0);
    const XMLDocument document = parsed(
        "<cameras next_id=\"2\">"
        "<camera id=\"0\" sensor_id=\"7\"><reference x=\"2.5\"/><orientation>6</orientation>"
        "<transform>1 2 3</transform><unknown/></camera>"
        "<camera id=\"1\" sensor_id=\"0\" enabled=\"no\"><reference enabled=\"0\"/>"
        "<orientation>3</orientation><orientation>8</orientation></camera>"
        "</cameras>");
    // Partial content does not make loading fail: too few transform numbers, an unknown child and
    // a sensor id without a sensor are all passed over.
    ASSERT_TRUE(loadCamerasXml(*document.root, *chunk));
    const auto c0 = chunk->camera(0);
    EXPECT_FALSE(c0->sensor());  // a sensor id naming nothing leaves the camera without one
    EXPECT_FALSE(c0->aligned());
    EXPECT_EQ(c0->orientation(), 6);
    EXPECT_TRUE(c0->reference.locationSet);
    // Only x is given, so y and z read as 0 and the location still counts as set.
    EXPECT_EQ(c0->reference.location, vector3d(2.5, 0, 0));
    EXPECT_FALSE(c0->reference.rotationSet);
    // The reference element has no enabled attribute, which reads as true.
    EXPECT_TRUE(c0->reference.enabled);
    EXPECT_TRUE(c0->enabled());
    const auto c1 = chunk->camera(1);
    EXPECT_EQ(c1->sensor(), chunk->sensor(0));
    // Both "no" here and "0" in the reference's flag below read as false.
    EXPECT_FALSE(c1->enabled());
    // A reference element that carries just its enabled flag sets neither the location nor the
    // rotation.
    EXPECT_FALSE(c1->reference.locationSet);
    EXPECT_FALSE(c1->reference.rotationSet);
    EXPECT_FALSE(c1->reference.enabled);
    // The element holds 3 and then 8; children are applied in order, so the last one stays.
    EXPECT_EQ(c1->orientation(), 8);
}

TEST(UnpackedCameras, MalformedElementsFail) {
    struct Case {
        const char* text;
        // How many cameras the chunk holds after the failure; those added before the faulty
        // element are not removed.
        std::size_t camerasAdded;
    };
    // The first two cases fail on next_id before camera 0 is looked at, so nothing is added. In
    // the third, camera 0 is in the chunk when the element without an id ends the load, which
    // leaves 1. The last case does the same inside a group, where the camera's failure has to pass
    // up through the group.
    const Case cases[] = {
        {"<cameras><camera id=\"0\"/></cameras>", 0},
        {"<cameras next_id=\"-1\"><camera id=\"0\"/></cameras>", 0},
        {"<cameras next_id=\"3\"><camera id=\"0\"/><camera/></cameras>", 1},
        {"<cameras next_id=\"3\"><camera id=\"-1\"/></cameras>", 0},
        {"<cameras next_id=\"3\"><camera id=\"1\"/><camera id=\"1\"/></cameras>", 1},
        {"<cameras next_id=\"3\"><camera id=\"2147483647\"/></cameras>", 0},
        {"<cameras next_id=\"3\"><group label=\"g\"><camera id=\"0\"/></group></cameras>", 0},
        {"<cameras next_id=\"3\"><group id=\"-1\"/></cameras>", 0},
        {"<cameras next_id=\"3\"><group id=\"0\"/><group id=\"0\"/></cameras>", 0},
        {"<cameras next_id=\"3\"><group id=\"0\"><camera id=\"0\"/><camera id=\"-1\"/></group></cameras>", 1},
    };
    for (const Case& c : cases) {
        // Each case gets a new chunk, so keys of an earlier case can't collide with its own.
        const auto chunk = Chunk::create();
        EXPECT_FALSE(loadCamerasXml(*parsed(c.text).root, *chunk)) << c.text;
        EXPECT_EQ(chunk->cameraCount(), c.camerasAdded) << c.text;
    }
}

TEST(UnpackedCameras, StoredCountersNeverFallToAKeyInUse) {
    struct Case {
        const char* text;
        uint32_t nextCamera;
        uint32_t nextGroup;
    };
    // Camera key 4 alone gives a counter of 5: a stored 20 raises it to 20, and a stored 2 leaves
    // it at 5. Group key 3 gives 4 whether the file says 0 or 9, since next_group_id is not read.
    // Without any children both counters stay at 0.
    const Case cases[] = {
        {"<cameras next_id=\"20\" next_group_id=\"0\"><group id=\"3\"><camera id=\"4\"/></group></cameras>",
         20, 4},
        {"<cameras next_id=\"2\" next_group_id=\"9\"><group id=\"3\"><camera id=\"4\"/></group></cameras>", 5,
         4},
        {"<cameras next_id=\"0\"/>", 0, 0},
    };
    for (const Case& c : cases) {
        const auto chunk = Chunk::create();
        ASSERT_TRUE(loadCamerasXml(*parsed(c.text).root, *chunk)) << c.text;
        EXPECT_EQ(chunk->nextCameraKey, c.nextCamera) << c.text;
        EXPECT_EQ(chunk->nextCameraGroupKey, c.nextGroup) << c.text;
    }
}

}  // namespace
