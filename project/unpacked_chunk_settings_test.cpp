/*
 * Checks the settings writer against exact text, then the settings reader and the coordinate
 * system functions on what they must change and what they must leave alone. The reading tests run
 * tables of short XML strings, each on a new chunk. Failure is judged by the chunk's state as well
 * as by the return value.
 */
#include "project/unpacked_chunk_settings.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "crs/coordinate_system.h"
#include "document/chunk.h"
#include "document/records/frame_base.h"

namespace {

// A parse failure is recorded with its text but does not stop the test, as an ASSERT macro can't
// be used in a function returning a value.
XMLDocument parsed(const std::string& text) {
    XMLDocument document;
    EXPECT_TRUE(document.parse(text)) << text;
    return document;
}

TEST(UnpackedChunkSettings, WrittenInOrder) {
    const auto chunk = Chunk::create();
    const auto base = chunk->frameBase();
    XMLDocument defaults = XMLDocument::create("chunk");
    saveChunkSettingsXml(*defaults.root, *chunk);
    // No master_channel appears, because a new chunk has none selected. Numbers carry 17
    // significant digits, enough to read back the same double, which is why 0.005 shows as
    // 5.0000000000000001e-003.
    EXPECT_EQ(defaults.toString(),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<chunk>\n"
              "  <settings>\n"
              "    <property name=\"accuracy_tiepoints\" value=\"4.0000000000000000e+000\"/>\n"
              "    <property name=\"accuracy_cameras\" value=\"1.0000000000000000e+001\"/>\n"
              "    <property name=\"accuracy_markers\" value=\"5.0000000000000001e-003\"/>\n"
              "    <property name=\"accuracy_scalebars\" value=\"1.0000000000000000e-003\"/>\n"
              "    <property name=\"accuracy_projections\" value=\"1.0000000000000001e-001\"/>\n"
              "  </settings>\n"
              "</chunk>\n");

    // The master channel from 0 on; the camera offset with all six values when one part is set.
    chunk->setMasterChannel(0);
    base->cameraOffset().location = {0.5, 0, -1};
    base->cameraOffset().rotation = {7, 8, 9};
    // Only the location is marked as set, yet the rotation 7, 8, 9 must be written too.
    base->cameraOffset().locationSet = true;
    XMLDocument document = XMLDocument::create("chunk");
    saveChunkSettingsXml(*document.root, *chunk);
    const XMLDocument::Node& settings = *document.root->child("settings");
    // One master channel, five accuracies and the camera shift make 7 children, which puts the
    // shift at index 6.
    ASSERT_EQ(settings.children.size(), 7u);
    EXPECT_EQ(settings.children[0]->attribute("name", ""), "master_channel");
    EXPECT_EQ(settings.children[0]->attribute("value", ""), "0");
    const XMLDocument::Node& shift = *settings.children[6];
    EXPECT_EQ(shift.name, "camera_shift");
    ASSERT_EQ(shift.attributes.size(), 6u);
    EXPECT_EQ(shift.attributes[0].first, "x");
    EXPECT_EQ(shift.attributes[5].first, "roll");
    EXPECT_EQ(shift.attribute("yaw", ""), "7.0000000000000000e+000");

    const auto back = Chunk::create();
    ASSERT_TRUE(loadChunkSettingsXml(settings, *back));
    const CameraOffset& offset = back->frameBase()->cameraOffset();
    EXPECT_TRUE(offset.locationSet);
    EXPECT_TRUE(offset.rotationSet);  // a stored offset sets both parts
    EXPECT_EQ(offset.location, vector3d(0.5, 0, -1));
    EXPECT_EQ(offset.rotation, vector3d(7, 8, 9));
    EXPECT_EQ(back->frameBase()->masterChannel(), 0);
    // An exact comparison holds here because the written digits identify the double uniquely.
    EXPECT_EQ(back->frameBase()->accuracyMarkers, 0.005);
}

TEST(UnpackedChunkSettings, AbsentSettingsKeepTheChunksValues) {
    struct Case {
        const char* text;
        int32_t masterChannel;
        double accuracyCameras;
        bool offsetSet;
    };
    // The third case shows three different outcomes for poor input: a master channel of -1 is
    // taken as it stands, "abc" reads as 0, and an empty camera_shift sets a zero offset. In the
    // fourth the later of two equal names wins, so 7.5 replaces 1, and the unknown element between
    // them is ignored.
    const Case cases[] = {
        {"<settings/>", 3, 2.5, false},
        {"<settings><property name=\"accuracy_markers\" value=\"0.25\"/></settings>", 3, 2.5, false},
        {"<settings><property name=\"master_channel\" value=\"-1\"/>"
         "<property name=\"accuracy_cameras\" value=\"abc\"/><camera_shift/></settings>",
         -1, 0.0, true},
        {"<settings><property name=\"accuracy_cameras\" value=\"1\"/><other/>"
         "<property name=\"accuracy_cameras\" value=\"7.5\"/></settings>",
         3, 7.5, false},
    };
    for (const Case& c : cases) {
        const auto chunk = Chunk::create();
        // The starting values differ from those of a new chunk, whose camera accuracy is 10, so a
        // kept value can be told from a reset one.
        chunk->setMasterChannel(3);
        chunk->frameBase()->accuracyCameras = 2.5;
        // The location gets numbers without its flag, so the cases without a camera_shift must
        // leave both the numbers and the cleared flag.
        chunk->frameBase()->cameraOffset().location = {1, 1, 1};
        ASSERT_TRUE(loadChunkSettingsXml(*parsed(c.text).root, *chunk)) << c.text;
        EXPECT_EQ(chunk->frameBase()->masterChannel(), c.masterChannel) << c.text;
        EXPECT_EQ(chunk->frameBase()->accuracyCameras, c.accuracyCameras) << c.text;
        const CameraOffset& offset = chunk->frameBase()->cameraOffset();
        EXPECT_EQ(offset.locationSet, c.offsetSet) << c.text;
        EXPECT_EQ(offset.rotationSet, c.offsetSet) << c.text;
        // The numbers are replaced exactly when the flags are raised.
        EXPECT_EQ(offset.location, c.offsetSet ? vector3d(0, 0, 0) : vector3d(1, 1, 1)) << c.text;
    }
}

TEST(UnpackedChunkSettings, ReferenceHoldsOnlyGeoreferencedSystems) {
    const auto chunk = Chunk::create();
    XMLDocument local = XMLDocument::create("chunk");
    // Neither a new chunk's system nor a default-constructed one is written, and both attempts
    // must leave the root without children.
    EXPECT_FALSE(saveChunkReferenceXml(*local.root, *chunk));
    chunk->setCrs(CoordinateSystem());
    EXPECT_FALSE(saveChunkReferenceXml(*local.root, *chunk));
    EXPECT_TRUE(local.root->children.empty());

    chunk->setCrs(CoordinateSystem::fromString("EPSG::32633"));
    XMLDocument projected = XMLDocument::create("chunk");
    ASSERT_TRUE(saveChunkReferenceXml(*projected.root, *chunk));
    const XMLDocument::NodePtr reference = projected.root->child("reference");
    EXPECT_EQ(reference->text(), chunk->crs().toWkt());
    EXPECT_TRUE(reference->attributes.empty());

    struct Case {
        std::string text;
        bool ok;
        CoordinateSystem expected;
    };
    // Equals the system a new chunk starts with, so the failing cases can show that the chunk's
    // system was left alone.
    const CoordinateSystem start = CoordinateSystem::fromEpsg(0);
    // White space around a code or a WKT text is accepted, while white space alone counts as
    // empty. "EPSG::1" has the right form but names no known system, so it fails like plain words
    // do.
    const Case cases[] = {
        {reference->text(), true, chunk->crs()},
        {"EPSG::4326", true, CoordinateSystem::fromString("EPSG::4326")},
        {"\n   EPSG::4326\n  ", true, CoordinateSystem::fromString("EPSG::4326")},
        {"\t\r\n" + reference->text() + " ", true, chunk->crs()},
        {" \n ", false, start},
        {"", false, start},
        {"EPSG::1", false, start},
        {"not a system", false, start},
    };
    for (const Case& c : cases) {
        const auto target = Chunk::create();
        const XMLDocument element = parsed("<reference>" + c.text + "</reference>");
        EXPECT_EQ(loadChunkReferenceXml(*element.root, *target), c.ok) << c.text;
        EXPECT_TRUE(target->crs() == c.expected) << c.text;
    }
}

}  // namespace
