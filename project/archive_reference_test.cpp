/*
 * Checks that marker locations, scale bar distances, enabled flags, accuracies, the coordinate
 * system and the camera offset get through the project archive, whichever version is written. The
 * first test saves a whole workspace to disk and loads it into an empty one. The later tests work
 * in memory, either on the XML the writer builds or on handwritten XML given to the reader. Two
 * tests share the workspace from referenceWorkspace and repeat its values as literals in their
 * expectations, so a changed value there must be changed in both. Rotations are compared as
 * matrices, because one rotation can be spelled with different angles.
 */
#include <gtest/gtest.h>

#include <string>

#include "crs/coordinate_system.h"
#include "document/chunk.h"
#include "document/records/chunk_transform.h"
#include "document/records/frame_base.h"
#include "document/records/marker.h"
#include "document/records/scalebar.h"
#include "document/temp_folder_test_util.h"
#include "document/workspace.h"
#include "project/archive_reader.h"
#include "project/archive_test_util.h"
#include "project/archive_writer.h"

namespace {

// Only the test that saves real files needs the temporary folder. The others use the suite name
// ArchiveReference, as gtest does not let TEST and TEST_F share one suite name.
class ArchiveReferenceTest : public TempFolderTest {};

// Gives back the root node after the document itself has gone out of scope, so callers hold the
// node alone. EXPECT is used because an ASSERT macro returns without a value and does not compile
// in a function that has to return one.
XMLDocument::NodePtr parseElement(const std::string& text) {
    XMLDocument doc;
    EXPECT_TRUE(doc.parse(text)) << text;
    return doc.root;
}

// Markers 0 "a" (located, enabled), 1 "b" (not located, disabled) and 2 "c" (untouched); scale
// bars 0 (a-b, distance 2.5, disabled) and 1 (b-c, untouched); accuracies, master channel 2,
// a projected system, and a camera offset given by location alone.
std::shared_ptr<Workspace> referenceWorkspace() {
    const auto workspace = Workspace::create();
    const auto chunk = workspace->addChunkWithKey(0);
    chunk->setCrs(CoordinateSystem::fromString("EPSG::32633"));
    const auto a = chunk->addMarker();
    a->setLabel("a");
    // Three different values, one negative and one large, so that a swapped axis or a lost sign
    // shows up.
    a->reference.location = {1.5, -2, 1e5};
    a->reference.locationSet = true;
    const auto b = chunk->addMarker();
    b->setLabel("b");
    // No location goes with the cleared flag, so the marker must get a record for the flag alone.
    b->reference.enabled = false;
    const auto c = chunk->addMarker();
    c->setLabel("c");
    const auto ab = chunk->addMarkerScalebar(a, b);
    ab->reference.distance = 2.5;
    ab->reference.distanceSet = true;
    ab->reference.enabled = false;
    // Left at its defaults on purpose: the element test expects no record for it, just as for
    // marker "c".
    chunk->addMarkerScalebar(b, c);
    FrameBase& frameBase = *chunk->frameBase();
    // These fractions are exact in binary and differ from each other, so the tests can compare
    // with plain equality and notice two accuracies changing places.
    frameBase.accuracyTiepoints = 0.5;
    frameBase.accuracyCameras = 3;
    frameBase.accuracyMarkers = 0.25;
    frameBase.accuracyScalebars = 0.125;
    frameBase.accuracyProjections = 1.5;
    chunk->setMasterChannel(2);
    frameBase.cameraOffset().location = {0.1, 0.2, -0.3};
    // rotationSet stays down here. The archive holds all six numbers of an offset, so loading
    // raises both flags, which the round trip test expects.
    frameBase.cameraOffset().locationSet = true;
    return workspace;
}

// Returns the largest difference between matching elements of the two rotation matrices. Angles
// are not compared directly because a yaw of 350 and one of -10 differ by 360 as numbers and yet
// give the same matrix, hence a distance near 0.
double rotationDistance(const vector3d& a, const vector3d& b) {
    const matrix3d A = matrixFromYawPitchRoll(a[0], a[1], a[2]);
    const matrix3d B = matrixFromYawPitchRoll(b[0], b[1], b[2]);
    double largest = 0;
    for (int k = 0; k < 9; ++k)
        largest = std::max(largest, std::abs(A[k] - B[k]));
    return largest;
}

}  // namespace

// Runs the whole save and load once per version. An ASSERT that fails ends the test for the
// versions still to come as well, while EXPECT lets the loop go on; SCOPED_TRACE puts the version
// into each message.
TEST_F(ArchiveReferenceTest, ReferenceSettingsAndDisabledFlagsSurviveEveryVersion) {
    const auto source = referenceWorkspace();
    const auto chunk = source->chunk(0);
    for (const char* version : kProjectVersions) {
        SCOPED_TRACE(version);
        const bool oldest = std::string(version) == "0.8.5";
        ProjectArchiveWriter writer;
        ASSERT_TRUE(writer.setVersion(version));
        // The version is part of the file name, so no run can load what another one wrote.
        const std::string file = path(std::string(version) + ".lkz");
        ASSERT_TRUE(writer.save(source, file, nullptr));
        // Loading into a new workspace means that each value found below came from the file and
        // not from the source.
        const auto target = Workspace::create();
        ProjectArchiveReader reader(target);
        ASSERT_TRUE(reader.load(file, nullptr));
        const auto back = target->chunk(0);
        ASSERT_TRUE(back);
        // The system travels in "ground_control" even without a chunk transform.
        EXPECT_TRUE(back->crs().isProjected());
        const FrameBase& frameBase = *back->frameBase();
        EXPECT_EQ(frameBase.accuracyTiepoints, 0.5);
        EXPECT_EQ(frameBase.accuracyCameras, 3.0);
        EXPECT_EQ(frameBase.accuracyMarkers, 0.25);
        EXPECT_EQ(frameBase.accuracyScalebars, 0.125);
        EXPECT_EQ(frameBase.accuracyProjections, 1.5);
        // -1 means that no master channel is chosen. The chosen channel 2 is lost in "0.8.5"
        // alone.
        EXPECT_EQ(frameBase.masterChannel(), oldest ? -1 : 2) << "the oldest version has no settings";
        const CameraOffset& offset = frameBase.cameraOffset();
        EXPECT_EQ(offset.location, (vector3d{0.1, 0.2, -0.3}));
        EXPECT_TRUE(offset.locationSet && offset.rotationSet) << "both forms raise both flags";
        // A small tolerance is needed because the angles may be converted on the way out and back,
        // which can leave rounding noise even for a zero rotation.
        EXPECT_LT(rotationDistance(offset.rotation, vector3d{0, 0, 0}), 1e-12);

        // ASSERT, since the lines after it index markers 0 to 2 and would reach past the end of a
        // shorter list.
        ASSERT_EQ(back->markerCount(), 3u);
        const auto a = back->markerAt(0);
        const auto b = back->markerAt(1);
        const auto c = back->markerAt(2);
        // Exact equality is meant: doubles are written with 17 significant digits, enough to
        // restore the same value.
        EXPECT_EQ(a->reference.location, chunk->markerAt(0)->reference.location);
        EXPECT_TRUE(a->reference.locationSet && a->reference.enabled);
        EXPECT_FALSE(b->reference.locationSet);
        EXPECT_FALSE(b->reference.enabled) << "a cleared flag without a location is kept";
        EXPECT_FALSE(c->reference.locationSet);
        EXPECT_TRUE(c->reference.enabled);
        ASSERT_EQ(back->scalebarCount(), 2u);
        const auto ab = back->scalebarAt(0);
        EXPECT_EQ(ab->reference.distance, 2.5);
        EXPECT_TRUE(ab->reference.distanceSet);
        EXPECT_FALSE(ab->reference.enabled);
        // The untouched scale bar has no record in the file, so what is seen here are the
        // defaults: no distance, enabled.
        EXPECT_FALSE(back->scalebarAt(1)->reference.distanceSet);
        EXPECT_TRUE(back->scalebarAt(1)->reference.enabled);
    }
}

// Pins the XML layout itself, which a round trip cannot do: a writer and a reader that changed
// together would still agree with each other.
TEST(ArchiveReference, ElementFormsOfEachVersion) {
    const auto workspace = referenceWorkspace();
    const auto chunk = workspace->chunk(0);
    // One row per layout. "0.8.5" writes a false flag as "0", names the system "crs" and puts the
    // accuracies straight into "ground_control". The other rows write "false" and "reference", and
    // gather the accuracies in a nested "settings".
    const struct {
        const char* version;
        const char* enabledFalse;
        const char* crsChild;
        const char* accuracyParent;
        bool settings;
    } cases[] = {
        {"0.8.5", "0", "crs", "ground_control", false},
        {"0.9.0", "false", "reference", "settings", true},
        {"1.0.0", "false", "reference", "settings", true},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.version);
        ProjectArchiveWriter writer;
        ASSERT_TRUE(writer.setVersion(row.version));
        const XMLDocument::NodePtr element = writtenChunkElement(writer, *workspace);
        ASSERT_TRUE(element);
        const XMLDocument::NodePtr gc = element->child("ground_control");
        ASSERT_TRUE(gc);
        // System, three records, offset, then five "param" or one "settings".
        ASSERT_EQ(gc->childCount(), row.settings ? 6u : 10u);
        // The first five children are the same in each row: 1 system + 3 records + 1 offset. Five
        // "param" then make 10 and a single "settings" makes 6. The size_t cast picks the lookup
        // by position instead of the one by name.
        EXPECT_EQ(gc->child(size_t(0))->name, row.crsChild);
        // Marker a with its location, marker b for its flag alone, then scale bar 0.
        const XMLDocument::Node& a = *gc->child(size_t(1));
        EXPECT_EQ(a.attribute("marker_id", ""), "0");
        EXPECT_EQ(a.attribute("z", ""), XMLDocument::formatDouble(1e5));
        const XMLDocument::Node& b = *gc->child(size_t(2));
        EXPECT_EQ(b.attribute("marker_id", ""), "1");
        EXPECT_EQ(b.attribute("enabled", ""), row.enabledFalse);
        // An "x" here would make the reader raise locationSet, as a record with "x" alone already
        // counts as a location.
        EXPECT_FALSE(b.hasAttribute("x"));
        const XMLDocument::Node& bar = *gc->child(size_t(3));
        EXPECT_EQ(bar.attribute("scalebar_id", ""), "0");
        EXPECT_EQ(bar.attribute("d", ""), XMLDocument::formatDouble(2.5));
        const XMLDocument::Node& camera = *gc->child(size_t(4));
        EXPECT_EQ(camera.name, "camera");
        // Three for the location and three for the rotation, although only the location was set.
        EXPECT_EQ(camera.attributes.size(), 6u);
        // This "settings" sits inside "ground_control" and holds accuracies. The one looked up
        // further down is a child of the chunk element and holds the master channel.
        const XMLDocument::NodePtr accuracies =
            std::string(row.accuracyParent) == "settings" ? gc->child("settings") : gc;
        ASSERT_TRUE(accuracies);
        // The accuracies are written last in both layouts, so the last child of either parent has
        // to be the final accuracy.
        EXPECT_EQ(accuracies->child(accuracies->childCount() - 1)->attribute("name", ""),
                  "accuracy_projections");
        const XMLDocument::NodePtr settings = element->child("settings");
        EXPECT_EQ(bool(settings), row.settings);
        if (settings) {
            ASSERT_EQ(settings->childCount(), 1u) << "only the master channel before the current version";
            EXPECT_EQ(settings->child(size_t(0))->attribute("value", ""), "2");
        }
    }

    // The current version: no master channel when none is chosen, the accuracies and the shift
    // as stored; older versions then write no "settings" at all.
    chunk->setMasterChannel(-1);
    // Only the angles are assigned, with rotationSet still down; the yaw is expected in the output
    // all the same.
    chunk->frameBase()->cameraOffset().rotation = {10, 20, 30};
    // Without a call to setVersion the writer uses the current version.
    ProjectArchiveWriter writer;
    XMLDocument current = XMLDocument::create("chunk");
    writer.writeChunkSettings(*current.root, *chunk);
    const XMLDocument::NodePtr settings = current.root->child("settings");
    ASSERT_TRUE(settings);
    // Five accuracies at positions 0 to 4, then the camera shift at position 5. A chosen master
    // channel would add a seventh child.
    ASSERT_EQ(settings->childCount(), 6u);
    EXPECT_EQ(settings->child(size_t(0))->attribute("name", ""), "accuracy_tiepoints");
    EXPECT_EQ(settings->child(size_t(5))->attribute("yaw", ""), XMLDocument::formatDouble(10));
    ASSERT_TRUE(writer.setVersion("1.0.0"));
    XMLDocument older = XMLDocument::create("chunk");
    writer.writeChunkSettings(*older.root, *chunk);
    EXPECT_TRUE(older.root->children.empty());
}

// Older versions store the camera offset in another angle form. The writer turns the angles and
// the reader has to turn them back, so the test needs both directions.
TEST(ArchiveReference, OldCameraOffsetAnglesComeBackAsTheSameRotation) {
    const auto workspace = Workspace::create();
    const auto chunk = workspace->createChunk();
    CameraOffset& offset = chunk->frameBase()->cameraOffset();
    // Large angles on all three axes, so a conversion that skips an axis or flips a sign cannot
    // pass by chance. The location is left unset, yet both flags are expected after reading.
    offset.rotation = {350, 60, -170};
    offset.rotationSet = true;
    ProjectArchiveWriter writer;
    ASSERT_TRUE(writer.setVersion("0.9.1"));
    const XMLDocument::NodePtr element = writtenChunkElement(writer, *workspace);
    ASSERT_TRUE(element);
    const XMLDocument::NodePtr camera = element->child("ground_control")->child("camera");
    ASSERT_TRUE(camera);
    EXPECT_NE(camera->attribute("pitch", ""), XMLDocument::formatDouble(60)) << "stored turned";

    // A second chunk takes the written element, so nothing of the first chunk's offset can be
    // mistaken for a value that was read.
    const auto fresh = workspace->createChunk();
    ProjectArchiveReader reader(workspace);
    reader.readGroundControl(*element->child("ground_control"), *fresh);
    const CameraOffset& back = fresh->frameBase()->cameraOffset();
    EXPECT_TRUE(back.locationSet && back.rotationSet);
    EXPECT_LT(rotationDistance(back.rotation, offset.rotation), 1e-9);
}

// Feeds handwritten "ground_control" elements to the reader to fix what it accepts, skips and lets
// win.
TEST(ArchiveReference, GroundControlReadingRules) {
    const std::string markers =
        "<markers><marker id=\"0\" label=\"m0\"/><marker id=\"1\" label=\"m1\"/></markers>"
        "<scalebars><scalebar id=\"0\"><endpoint marker_id=\"0\"/><endpoint marker_id=\"1\"/>"
        "</scalebar></scalebars>";
    // Builds a chunk with two markers and a scale bar between them, followed by the given XML, and
    // reads it in one go. The text in "before" comes ahead of the ground control, which lets a
    // case set a coordinate system first.
    const auto run = [&markers](const std::string& groundControl, const std::string& before) {
        const auto workspace = Workspace::create();
        const auto chunk = workspace->createChunk();
        ProjectArchiveReader reader(workspace);
        EXPECT_TRUE(reader.readChunk(*parseElement("<chunk>" + markers + before + groundControl + "</chunk>"),
                                     chunk));
        return chunk;
    };

    // One record serves a marker and a scale bar; "x" alone gives (x, 0, 0); unknown ids and
    // attributes are skipped.
    auto chunk =
        run("<ground_control><record marker_id=\"1\" scalebar_id=\"0\" x=\"7\" d=\"4\" "
            "enabled=\"no\" odd=\"1\"/><record marker_id=\"9\" scalebar_id=\"-3\" x=\"1\"/>"
            "<unknown/></ground_control>",
            "");
    // The first record names marker 1 and scale bar 0, so its "no" clears the flag of both, while
    // "x" goes to the marker and "d" to the scale bar. Marker 0 is not named and stays as it was.
    const auto m1 = chunk->markerAt(1);
    EXPECT_EQ(m1->reference.location, (vector3d{7, 0, 0}));
    EXPECT_TRUE(m1->reference.locationSet);
    EXPECT_FALSE(m1->reference.enabled);
    EXPECT_FALSE(chunk->markerAt(0)->reference.locationSet);
    EXPECT_EQ(chunk->scalebarAt(0)->reference.distance, 4.0);
    EXPECT_FALSE(chunk->scalebarAt(0)->reference.enabled);
    EXPECT_EQ(chunk->crs().name(), "Local Coordinates") << "a system set before is replaced";

    // Enabled spellings: "1", "true" and "yes" are true, anything else false.
    const struct {
        const char* text;
        bool enabled;
    } flags[] = {{"1", true}, {"yes", true}, {"true", true}, {"0", false}, {"on", false}};
    // A record with a flag and no coordinates must change the flag and leave locationSet down.
    for (const auto& row : flags) {
        chunk = run(std::string("<ground_control><record marker_id=\"0\" enabled=\"") + row.text +
                        "\"/></ground_control>",
                    "");
        EXPECT_EQ(chunk->markerAt(0)->reference.enabled, row.enabled) << row.text;
        EXPECT_FALSE(chunk->markerAt(0)->reference.locationSet) << row.text;
    }

    // Accuracies: the later of "param" and "settings" wins; "projectionWKT" sets the system,
    // an unreadable one leaves the last accepted.
    chunk =
        run("<ground_control><param name=\"accuracy_markers\" value=\"0.5\"/>"
            "<settings><property name=\"accuracy_markers\" value=\"0.75\"/>"
            "<property name=\"master_channel\" value=\"3\"/></settings>"
            "<param name=\"accuracy_cameras\" value=\"2\"/>"
            "<settings><param name=\"accuracy_cameras\" value=\"6\"/></settings>"
            "<param name=\"accuracy_tiepoints\" value=\"9\"/>"
            "<param name=\"projectionWKT\" value=\"EPSG::4326\"/>"
            "<param name=\"projectionWKT\" value=\"nonsense\"/></ground_control>",
            "<reference>EPSG::32633</reference>");
    // Traced in document order: markers go 0.5, then 0.75; cameras go 2, then 6; tiepoints are set
    // once to 9. The system goes from EPSG::32633, which is projected, to EPSG::4326, which is
    // geographic, and "nonsense" leaves it there, so isGeographic tells which of the two was kept.
    const FrameBase& frameBase = *chunk->frameBase();
    EXPECT_EQ(frameBase.accuracyMarkers, 0.75);
    EXPECT_EQ(frameBase.accuracyCameras, 6.0);
    EXPECT_EQ(frameBase.accuracyTiepoints, 9.0);
    EXPECT_EQ(frameBase.accuracyProjections, 0.1) << "absent accuracies keep their defaults";
    EXPECT_EQ(frameBase.masterChannel(), -1) << "the master channel is not read here";
    EXPECT_TRUE(chunk->crs().isGeographic());
}

TEST(ArchiveReference, ChunkSettingsReadMasterChannelAccuraciesAndShift) {
    const auto workspace = Workspace::create();
    const auto chunk = workspace->createChunk();
    // Static, so no reader or workspace is needed. The entries are recognized by their "name"
    // attribute: "meta" and "param" both work as element names, and the unknown name "other" is
    // passed over.
    ProjectArchiveReader::readChunkSettings(
        *parseElement(
            "<settings><meta name=\"master_channel\" value=\"1\"/>"
            "<param name=\"accuracy_scalebars\" value=\"0.5\"/><property name=\"other\" value=\"x\"/>"
            "<camera_shift x=\"1\" roll=\"45\" extra=\"7\"/></settings>"),
        *chunk);
    const FrameBase& frameBase = *chunk->frameBase();
    EXPECT_EQ(frameBase.masterChannel(), 1);
    EXPECT_EQ(frameBase.accuracyScalebars, 0.5);
    // Not in the XML, so this is the default a new chunk starts with.
    EXPECT_EQ(frameBase.accuracyMarkers, 0.005);
    // Components left out of the shift count as 0: x alone gives (1, 0, 0), and roll alone gives
    // (0, 0, 45) in the order yaw, pitch, roll.
    const CameraOffset& offset = frameBase.cameraOffset();
    EXPECT_EQ(offset.location, (vector3d{1, 0, 0}));
    EXPECT_EQ(offset.rotation, (vector3d{0, 0, 45}));
    EXPECT_TRUE(offset.locationSet && offset.rotationSet);

    // An empty element must change nothing, in particular not raise the offset flags for a shift
    // that is not there.
    const auto plain = workspace->createChunk();
    ProjectArchiveReader::readChunkSettings(*parseElement("<settings/>"), *plain);
    EXPECT_FALSE(plain->frameBase()->cameraOffset().locationSet);
    EXPECT_EQ(plain->frameBase()->masterChannel(), -1);
}
