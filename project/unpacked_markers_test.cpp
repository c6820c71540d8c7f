/*
 * Tests the marker, scale bar and projection elements in both directions. Two fixtures build
 * chunks whose keys and ends are deliberately out of order; the writers are compared with the
 * exact XML text, and the readers are fed either that output or short handwritten elements. The
 * failure tests run tables of malformed input against a new chunk per case and check the return
 * value together with what was left behind, since a failing load keeps the items read before the
 * fault.
 */
#include "project/unpacked_markers.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/photos/metadata.h"
#include "document/records/camera.h"
#include "document/records/marker.h"
#include "document/records/scalebar.h"

namespace {

// Parses handwritten XML for a test. A parse failure is recorded with the text but does not stop
// the test, because the fatal gtest assertions cannot be used in a function that returns a value.
XMLDocument parsed(const std::string& text) {
    XMLDocument document;
    EXPECT_TRUE(document.parse(text)) << text;
    return document;
}

// Cameras 0 and 3; markers 1 (reference set, disabled) and 4 (metadata, reference unset but
// disabled); scale bars 2 between the markers (distance set) and 6 between the cameras.
std::shared_ptr<Chunk> markedChunk() {
    const auto chunk = Chunk::create();
    const auto c0 = chunk->addCameraWithKey(0);
    const auto c3 = chunk->addCameraWithKey(3);
    const auto m1 = chunk->addMarkerWithKey(1);
    m1->setLabel("target 1");
    // 3e-3 has no exact binary form, so it shows whether enough digits are written to get the same
    // double back.
    m1->reference.location = {100.5, -20, 3e-3};
    m1->reference.locationSet = true;
    m1->reference.enabled = false;
    const auto m4 = chunk->addMarkerWithKey(4);
    m4->setLabel("");
    // The value holds a character that XML must escape, which covers the escaping on writing and
    // its reversal on reading.
    m4->meta()->setValue("note", "a<b");
    m4->reference.enabled = false;
    // The ends run from the higher key to the lower, as do those of the camera bar below, so
    // sorting the ends by key anywhere on the way would show up as a swapped bar.
    const auto bar = chunk->addMarkerScalebarWithKey(2, m4, m1);
    bar->setLabel("bar");
    bar->reference.distance = 1.25;
    bar->reference.distanceSet = true;
    bar->reference.enabled = false;
    bar->meta()->setValue("k", "v");
    chunk->addCameraScalebarWithKey(6, c3, c0)->setLabel("baseline");
    // Higher than the largest marker key, 4, requires. Reading back 8 therefore proves that the
    // stored counter is used and not one derived from the keys.
    chunk->nextMarkerKey = 8;
    chunk->nextScalebarKey = 7;
    return chunk;
}

TEST(UnpackedMarkers, ChunkElementsAreWrittenInOrder) {
    XMLDocument document = XMLDocument::create("chunk");
    const auto chunk = markedChunk();
    EXPECT_TRUE(saveMarkersXml(*document.root, *chunk));
    EXPECT_TRUE(saveScalebarsXml(*document.root, *chunk));
    // The whole text is compared, so the order of elements and attributes is fixed too. Marker 1
    // has no metadata entries and shows no meta element; bar 6 is enabled without a distance and
    // shows no reference.
    EXPECT_EQ(document.toString(),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<chunk>\n"
              "  <markers next_id=\"8\">\n"
              "    <marker id=\"1\" label=\"target 1\">\n"
              "      <reference x=\"1.0050000000000000e+002\" y=\"-2.0000000000000000e+001\" "
              "z=\"3.0000000000000001e-003\" enabled=\"false\"/>\n"
              "    </marker>\n"
              "    <marker id=\"4\" label=\"\">\n"
              "      <meta>\n"
              "        <property name=\"note\" value=\"a&lt;b\"/>\n"
              "      </meta>\n"
              "      <reference enabled=\"false\"/>\n"
              "    </marker>\n"
              "  </markers>\n"
              "  <scalebars next_id=\"7\">\n"
              "    <scalebar id=\"2\" label=\"bar\">\n"
              "      <endpoint marker_id=\"4\"/>\n"
              "      <endpoint marker_id=\"1\"/>\n"
              "      <meta>\n"
              "        <property name=\"k\" value=\"v\"/>\n"
              "      </meta>\n"
              "      <reference d=\"1.2500000000000000e+000\" enabled=\"false\"/>\n"
              "    </scalebar>\n"
              "    <scalebar id=\"6\" label=\"baseline\">\n"
              "      <endpoint camera_id=\"3\"/>\n"
              "      <endpoint camera_id=\"0\"/>\n"
              "    </scalebar>\n"
              "  </scalebars>\n"
              "</chunk>\n");

    // With nothing to write, both functions must return false and leave no empty list element
    // behind.
    XMLDocument empty = XMLDocument::create("chunk");
    EXPECT_FALSE(saveMarkersXml(*empty.root, *Chunk::create()));
    EXPECT_FALSE(saveScalebarsXml(*empty.root, *Chunk::create()));
    EXPECT_TRUE(empty.root->children.empty());
}

TEST(UnpackedMarkers, ChunkElementsReadBack) {
    const auto chunk = markedChunk();
    XMLDocument document = XMLDocument::create("chunk");
    saveMarkersXml(*document.root, *chunk);
    saveScalebarsXml(*document.root, *chunk);
    const auto back = Chunk::create();
    // The cameras are not part of the two elements under test, yet bar 6 is looked up by their
    // keys, so they have to exist before the scale bars are read.
    back->addCameraWithKey(0);
    back->addCameraWithKey(3);
    // Markers come first because bar 2 refers to markers 4 and 1. ASSERT stops the test here, as
    // the lines below dereference what was loaded.
    ASSERT_TRUE(loadMarkersXml(*document.root->child("markers"), *back));
    ASSERT_TRUE(loadScalebarsXml(*document.root->child("scalebars"), *back));

    EXPECT_EQ(back->markerKeys(), (std::set<int32_t>{1, 4}));
    EXPECT_EQ(back->nextMarkerKey, 8u);
    EXPECT_EQ(back->nextScalebarKey, 7u);
    const auto m1 = back->marker(1);
    EXPECT_EQ(m1->label(), "target 1");
    EXPECT_TRUE(m1->reference.locationSet);
    // Exact comparison is right here: 17 significant digits are enough to restore any double.
    EXPECT_EQ(m1->reference.location, vector3d(100.5, -20, 3e-3));
    EXPECT_FALSE(m1->reference.enabled);
    const auto m4 = back->marker(4);
    EXPECT_EQ(m4->label(), "");
    EXPECT_EQ(m4->meta()->value("note", ""), "a<b");
    EXPECT_FALSE(m4->reference.locationSet);
    EXPECT_FALSE(m4->reference.enabled) << "kept also without a location";

    const auto bar = back->scalebar(2);
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->label(), "bar");
    // Compares pointers, so the bar has to refer to the chunk's own marker objects and not to
    // equal copies.
    EXPECT_EQ(bar->marker0(), m4);
    EXPECT_EQ(bar->marker1(), m1);
    EXPECT_TRUE(bar->reference.distanceSet);
    EXPECT_EQ(bar->reference.distance, 1.25);
    EXPECT_FALSE(bar->reference.enabled);
    EXPECT_EQ(bar->meta()->value("k", ""), "v");
    const auto baseline = back->scalebar(6);
    ASSERT_TRUE(baseline);
    EXPECT_EQ(baseline->label(), "baseline");
    EXPECT_EQ(baseline->camera0(), back->camera(3));
    EXPECT_EQ(baseline->camera1(), back->camera(0));
    // A camera bar must leave its marker ends empty, since a marker takes precedence over a camera
    // when an end is written.
    EXPECT_FALSE(baseline->marker0());
    EXPECT_FALSE(baseline->reference.distanceSet);
}

TEST(UnpackedMarkers, ReferencesReadWhatTheyHold) {
    const auto chunk = Chunk::create();
    chunk->addMarkerWithKey(0);
    chunk->addMarkerWithKey(1);
    // Bar 0 has a second end that also names camera 9, which does not exist; two marker ends
    // decide the bar, so this does no harm. Bar 1 has two reference elements, and the later one
    // has to win over the unreadable distance and supply both values.
    const XMLDocument document = parsed(
        "<scalebars next_id=\"4\">"
        "<scalebar id=\"0\"><endpoint marker_id=\"0\"/><endpoint marker_id=\"1\" camera_id=\"9\"/>"
        "<reference enabled=\"no\"/></scalebar>"
        "<scalebar id=\"1\" label=\"b\"><endpoint marker_id=\"0\"/><endpoint marker_id=\"1\"/>"
        "<reference d=\"x\"/><reference d=\"2\" enabled=\"1\"/></scalebar>"
        "</scalebars>");
    ASSERT_TRUE(loadScalebarsXml(*document.root, *chunk));
    EXPECT_FALSE(chunk->scalebar(0)->reference.distanceSet);
    // "no" has to read as false, just as "1" reads as true for the other bar.
    EXPECT_FALSE(chunk->scalebar(0)->reference.enabled);
    EXPECT_TRUE(chunk->scalebar(1)->reference.distanceSet);
    EXPECT_EQ(chunk->scalebar(1)->reference.distance, 2.0);
    EXPECT_TRUE(chunk->scalebar(1)->reference.enabled);

    // Marker 2 gives one coordinate out of three and marker 3 gives none, which is the line
    // between a set and an unset location. next_id 3 is too low on purpose, because key 3 is in
    // use.
    const XMLDocument markers = parsed(
        "<markers next_id=\"3\"><marker id=\"2\"><reference z=\"5\"/></marker>"
        "<marker id=\"3\"><reference enabled=\"false\"/></marker></markers>");
    const auto other = Chunk::create();
    ASSERT_TRUE(loadMarkersXml(*markers.root, *other));
    EXPECT_TRUE(other->marker(2)->reference.locationSet);
    // The coordinates left out read as 0.
    EXPECT_EQ(other->marker(2)->reference.location, vector3d(0, 0, 5));
    EXPECT_FALSE(other->marker(3)->reference.locationSet);
    EXPECT_FALSE(other->marker(3)->reference.enabled);
    EXPECT_EQ(other->nextMarkerKey, 4u);  // raised above the keys read
}

TEST(UnpackedMarkers, MalformedChunkElementsFail) {
    // The counts are the items that remain from the failed load, on top of what the chunk held
    // before it.
    struct Case {
        std::string text;
        std::size_t markersAdded;
        std::size_t scalebarsAdded;
    };
    const char* const ends = "<endpoint marker_id=\"0\"/><endpoint marker_id=\"1\"/>";
    // Left open after its first complete scale bar, so that a case can append a second one and
    // close the list itself.
    const std::string both =
        std::string("<scalebars next_id=\"5\"><scalebar id=\"0\">") + ends + "</scalebar>";
    // Most cases break one rule and leave nothing behind. In the third, marker 5 is read before
    // the marker without an id fails, so one marker stays; in the last, the first bar stays and
    // the second is refused for its repeated key.
    const Case cases[] = {
        {"<markers><marker id=\"5\"/></markers>", 0, 0},
        {"<markers next_id=\"-1\"><marker id=\"5\"/></markers>", 0, 0},
        {"<markers next_id=\"9\"><marker id=\"5\"/><marker label=\"x\"/></markers>", 1, 0},
        {"<markers next_id=\"9\"><marker id=\"-1\"/></markers>", 0, 0},
        {"<markers next_id=\"9\"><marker id=\"0\"/></markers>", 0, 0},  // key in use
        {"<scalebars><scalebar id=\"0\"/></scalebars>", 0, 0},
        {"<scalebars next_id=\"-1\"/>", 0, 0},
        {"<scalebars next_id=\"5\"><scalebar/></scalebars>", 0, 0},
        {"<scalebars next_id=\"5\"><scalebar id=\"-1\"/></scalebars>", 0, 0},
        {"<scalebars next_id=\"5\"><scalebar id=\"3\"><endpoint marker_id=\"0\"/></scalebar></scalebars>", 0,
         0},
        {"<scalebars next_id=\"5\"><scalebar id=\"3\"><endpoint marker_id=\"0\"/><endpoint camera_id=\"0\"/>"
         "</scalebar></scalebars>",
         0, 0},
        {"<scalebars next_id=\"5\"><scalebar id=\"3\"><endpoint marker_id=\"0\"/><endpoint marker_id=\"7\"/>"
         "</scalebar></scalebars>",
         0, 0},
        {"<scalebars next_id=\"5\"><scalebar id=\"3\"><endpoint camera_id=\"0\"/><endpoint camera_id=\"8\"/>"
         "</scalebar></scalebars>",
         0, 0},
        {"<scalebars next_id=\"5\"><scalebar id=\"3\"><endpoint marker_id=\"0\"/><endpoint marker_id=\"1\"/>"
         "<endpoint marker_id=\"1\"/></scalebar></scalebars>",
         0, 0},
        {both + "<scalebar id=\"0\">" + ends + "</scalebar></scalebars>", 0, 1},  // key in use
    };
    for (const Case& c : cases) {
        const auto chunk = Chunk::create();
        // Camera 0 and markers 0 and 1 make the ends in the table valid unless a case means
        // otherwise. The bar between marker 0 and camera 0 thus fails for mixing kinds and not for
        // an unknown key, and the marker with id 0 meets a key in use.
        chunk->addCameraWithKey(0);
        chunk->addMarkerWithKey(0);
        chunk->addMarkerWithKey(1);
        const XMLDocument document = parsed(c.text);
        // The root's name picks the loader, so one table serves both lists.
        const bool ok = document.root->name == "markers" ? loadMarkersXml(*document.root, *chunk)
                                                         : loadScalebarsXml(*document.root, *chunk);
        EXPECT_FALSE(ok) << c.text;
        // The 2 stands for markers 0 and 1 added above.
        EXPECT_EQ(chunk->markerCount(), 2 + c.markersAdded) << c.text;
        EXPECT_EQ(chunk->scalebarCount(), c.scalebarsAdded) << c.text;
    }
}

// Cameras 0, 2 and 5, markers 1 and 3 in one frame.
std::shared_ptr<Chunk> projectedChunk() {
    const auto chunk = Chunk::create();
    // Added out of key order, so that ascending cameras in the output cannot come from the order
    // of insertion.
    for (int32_t key : {5, 0, 2})
        chunk->addCameraWithKey(key);
    // Marker 3 goes in before marker 1: the output is expected to keep this order, unlike that of
    // the cameras.
    chunk->addMarkerWithKey(3);
    chunk->addMarkerWithKey(1);
    chunk->addFrame();
    return chunk;
}

TEST(UnpackedMarkers, ProjectionsRoundTripThroughAFrameElement) {
    const auto chunk = projectedChunk();
    const auto frame = chunk->frameAt(0);
    // Camera 5 is set before camera 0, but the text below has to list 0 first. The coordinates are
    // exact in a float, so they can be compared with plain equality after the round trip.
    frame->marker(3)->setProjectionByKey(5, {1.5f, -2.25f, true});
    frame->marker(3)->setProjectionByKey(0, {100.125f, 0.0f, false});
    XMLDocument document = XMLDocument::create("frame");
    ASSERT_TRUE(saveMarkerProjectionsXml(*document.root, *frame));
    // Marker 1 has no projections and still appears, as an empty element; camera 2 holds none and
    // gets no location.
    EXPECT_EQ(
        document.toString(),
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<frame>\n"
        "  <markers>\n"
        "    <marker marker_id=\"3\">\n"
        "      <location camera_id=\"0\" pinned=\"false\" x=\"1.00125000e+002\" y=\"0.00000000e+000\"/>\n"
        "      <location camera_id=\"5\" pinned=\"true\" x=\"1.50000000e+000\" y=\"-2.25000000e+000\"/>\n"
        "    </marker>\n"
        "    <marker marker_id=\"1\"/>\n"
        "  </markers>\n"
        "</frame>\n");

    // A second chunk with the same keys but no projections, so whatever is found in it afterwards
    // came from the XML.
    const auto other = projectedChunk();
    const auto target = other->frameAt(0);
    ASSERT_TRUE(loadMarkerProjectionsXml(*document.root->child("markers"), *target));
    EXPECT_EQ(target->marker(3)->cameraKeys(), (std::set<int32_t>{0, 5}));
    const MarkerProjection p = target->marker(3)->projectionByKey(5);
    EXPECT_EQ(p.x, 1.5f);
    EXPECT_EQ(p.y, -2.25f);
    EXPECT_TRUE(p.pinned);
    EXPECT_FALSE(target->marker(3)->projectionByKey(0).pinned);
    EXPECT_TRUE(target->marker(1)->cameraKeys().empty());

    // A frame without markers writes nothing; one without a chunk neither, and fails.
    XMLDocument bare = XMLDocument::create("frame");
    const auto plain = Chunk::create();
    // Having no markers counts as success here, in contrast to the chunk-level writers, which
    // return false for an empty list.
    EXPECT_TRUE(saveMarkerProjectionsXml(*bare.root, *plain->addFrame()));
    std::shared_ptr<Frame> orphan;
    {
        // The block drops the last owner of the chunk while orphan keeps the frame alive, which
        // leaves a frame that belongs to no chunk.
        const auto gone = projectedChunk();
        orphan = gone->frameAt(0);
    }
    EXPECT_FALSE(saveMarkerProjectionsXml(*bare.root, *orphan));
    // Checked after both calls, so it covers the successful empty save as well as the refused one.
    EXPECT_TRUE(bare.root->children.empty());
    EXPECT_FALSE(loadMarkerProjectionsXml(*document.root->child("markers"), *orphan));
}

TEST(UnpackedMarkers, ProjectionLocationsNameTheirCamera) {
    struct Case {
        const char* text;
        bool ok;
        int32_t camera;  // the camera that holds the projection afterwards, -1 for none
    };
    // The second and third cases show that photo_id wins by being present: 5 is taken over camera
    // 2, and -1 fails although camera 2 would be valid. The fourth names no camera and the fifth
    // an unknown one. In the last, the projection on camera 0 outlives the failure at marker 9.
    const Case cases[] = {
        {"<markers><marker marker_id=\"3\"><location camera_id=\"2\" x=\"1\"/></marker></markers>", true, 2},
        {"<markers><marker marker_id=\"3\"><location photo_id=\"5\" camera_id=\"2\"/></marker></markers>",
         true, 5},
        {"<markers><marker marker_id=\"3\"><location photo_id=\"-1\" camera_id=\"2\"/></marker></markers>",
         false, -1},
        {"<markers><marker marker_id=\"3\"><location x=\"1\"/></marker></markers>", false, -1},
        {"<markers><marker marker_id=\"3\"><location camera_id=\"4\"/></marker></markers>", false, -1},
        {"<markers><marker><location camera_id=\"2\"/></marker></markers>", false, -1},
        {"<markers><marker marker_id=\"-1\"/></markers>", false, -1},
        {"<markers><marker marker_id=\"7\"/></markers>", false, -1},
        {"<markers><marker marker_id=\"3\"><location camera_id=\"0\"/></marker><marker "
         "marker_id=\"9\"/></markers>",
         false, 0},
    };
    for (const Case& c : cases) {
        const auto chunk = projectedChunk();
        const auto frame = chunk->frameAt(0);
        // The temporary document lives until the end of the full expression, so its root stays
        // valid during the load.
        EXPECT_EQ(loadMarkerProjectionsXml(*parsed(c.text).root, *frame), c.ok) << c.text;
        const std::set<int32_t> expected = c.camera < 0 ? std::set<int32_t>{} : std::set<int32_t>{c.camera};
        // Checked for failing cases too, which tells a load that stopped before storing anything
        // from one that stopped later.
        EXPECT_EQ(frame->marker(3)->cameraKeys(), expected) << c.text;
    }
}

}  // namespace
