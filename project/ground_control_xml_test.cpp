/*
 * Checks reading and writing of reference data as XML by passing whole documents through string
 * streams. The small helpers turn a chunk into text and text back into a chunk, and one fixture
 * holds a chunk with known coordinates, angles and a camera offset. The first tests pin the
 * written text and a write-then-read cycle. The later ones load hand-written documents in both
 * forms and look at the chunk's fields afterwards, including that a refused document leaves them
 * as they were.
 */
#include "project/ground_control_xml.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "crs/coordinate_system.h"
#include "crs/reference/reference_test_chunk.h"

namespace {

// The check inside does not end the caller: after a failed write the partial text is still
// returned, and the caller's own comparison then shows how far it got.
std::string save(const std::shared_ptr<Chunk>& chunk) {
    std::ostringstream stream;
    EXPECT_TRUE(saveReferenceXml(stream, chunk));
    return stream.str();
}

// Passes no result pointer, so tests see only success or refusal. Tests that need the reason read
// it from standard output.
bool load(const std::string& text, const std::shared_ptr<Chunk>& chunk) {
    std::istringstream stream(text);
    return loadReferenceXml(stream, chunk);
}

// Turns quotes into the form they take inside an attribute value, so GEOGCS["x"] becomes
// GEOGCS[&quot;x&quot;]. Ampersands and angle brackets pass through unchanged, so it suits only
// text without them.
std::string escapeQuotes(const std::string& text) {
    std::string out;
    for (const char c : text)
        out += c == '"' ? std::string("&quot;") : std::string(1, c);
    return out;
}

// Ends with the line break that separates the declaration from the root, so expected texts append
// the root directly.
const char* const kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// One item for each way a record can look: a camera with coordinates and angles, a disabled camera
// with coordinates only, a marker, and a camera and a marker that yield no record. ExactText
// spells out these values, so a change here must be made there too.
struct GeoreferencedChunk : ReferenceTestChunk {
    GeoreferencedChunk() {
        chunk->setCrs(CoordinateSystem::fromString("EPSG::4326"));
        first = addCamera("/p/IMG_1.JPG");
        first->reference.location = vector3d(1.5, -2.25, 100);
        first->reference.rotation = vector3d(10, 0, -0.5);
        // The values alone are not enough: the set flags say which groups a record carries. The
        // second camera leaves rotationSet alone, and its record has no yaw, pitch or roll.
        first->reference.locationSet = first->reference.rotationSet = true;
        second = addCamera("/p/IMG_2.JPG");
        second->reference.location = vector3d(3, 4, 5);
        second->reference.locationSet = true;
        second->reference.enabled = false;
        addCamera("/p/IMG_3.JPG");  // nothing to write
        gcp = addMarker("gcp 1");
        gcp->reference.location = vector3d(0.125, 0, 1e-3);
        gcp->reference.locationSet = true;
        addMarker("unplaced");
        // Only the location part is set, so the written camera element has x, y and z but no
        // angles.
        base->cameraOffset().location = vector3d(0, 0, 0.25);
        base->cameraOffset().locationSet = true;
    }
    std::shared_ptr<CameraBase> first, second;
    std::shared_ptr<MarkerBase> gcp;
};

// Compares the complete output byte for byte, so element order, indentation, attribute order and
// number format are all fixed by it.
TEST(GroundControlXml, ExactText) {
    GeoreferencedChunk t;
    // The WKT is asked from the library instead of being spelled out, so the test does not depend
    // on its exact wording.
    const std::string wkt = escapeQuotes(CoordinateSystem::fromString("EPSG::4326").toWkt());
    // Order is system, camera records, marker records, offset, accuracies. The rotation vector
    // (10, 0, -0.5) appears as yaw, pitch, roll in that order. Sixteen decimals make 17
    // significant digits, which is why 0.005 shows as 5.0000000000000001e-003. The fixture sets no
    // accuracy, so 10, 0.005 and 0.1 are the chunk's starting values.
    const std::string expected =
        std::string(kDeclaration) +
        "<ground_control>\n"
        "  <crs>\n"
        "    <param name=\"epsg_crs_code\" value=\"EPSG::4326\"/>\n"
        "    <param name=\"wkt_crs_code\" value=\"" +
        wkt +
        "\"/>\n"
        "  </crs>\n"
        "  <record photo=\"IMG_1.JPG\" enabled=\"1\" x=\"1.5000000000000000e+000\" "
        "y=\"-2.2500000000000000e+000\""
        " z=\"1.0000000000000000e+002\" yaw=\"1.0000000000000000e+001\" pitch=\"0.0000000000000000e+000\""
        " roll=\"-5.0000000000000000e-001\"/>\n"
        "  <record photo=\"IMG_2.JPG\" enabled=\"0\" x=\"3.0000000000000000e+000\" "
        "y=\"4.0000000000000000e+000\""
        " z=\"5.0000000000000000e+000\"/>\n"
        "  <record marker=\"gcp 1\" enabled=\"1\" x=\"1.2500000000000000e-001\" y=\"0.0000000000000000e+000\""
        " z=\"1.0000000000000000e-003\"/>\n"
        "  <camera x=\"0.0000000000000000e+000\" y=\"0.0000000000000000e+000\" "
        "z=\"2.5000000000000000e-001\"/>\n"
        "  <param name=\"accuracy_cameras\" value=\"1.0000000000000000e+001\"/>\n"
        "  <param name=\"accuracy_markers\" value=\"5.0000000000000001e-003\"/>\n"
        "  <param name=\"accuracy_projections\" value=\"1.0000000000000001e-001\"/>\n"
        "</ground_control>\n";
    EXPECT_EQ(save(t.chunk), expected);

    // No reference data at all: only the empty root.
    ReferenceTestChunk empty;
    // A camera without coordinates and with its flag still on does not count as reference data, so
    // not even the accuracies are written.
    empty.addCamera("/p/a.jpg");
    EXPECT_EQ(save(empty.chunk), std::string(kDeclaration) + "<ground_control/>\n");
    // A scale bar's distance counts as reference data, though it is not written.
    const auto a = empty.addMarker("a"), b = empty.addMarker("b");
    empty.addScalebar(a, b)->reference.distanceSet = true;
    // The accuracies appear only in a root that is not empty, so finding one shows that the
    // distance alone was enough.
    EXPECT_NE(save(empty.chunk).find("accuracy_cameras"), std::string::npos);
}

TEST(GroundControlXml, RoundTrip) {
    GeoreferencedChunk source;
    // Differs from the starting value of 10, so the 2.5 found in the target can only come from the
    // document.
    source.base->accuracyCameras = 2.5;
    source.base->cameraOffset().rotation = vector3d(1, 2, 3);
    source.base->cameraOffset().rotationSet = true;
    const std::string text = save(source.chunk);

    ReferenceTestChunk target;
    // The path differs from the source's as well, which shows that the label and not the file name
    // picks the camera: IMG_1.JPG in the text reaches img_1.jpg here.
    const auto first = target.addCamera("/q/x.jpg", "img_1.jpg");  // labels compared in lower case
    const auto second = target.addCamera("/q/y.jpg", "IMG_2.JPG");
    const auto gcp = target.addMarker("GCP 1");
    ASSERT_TRUE(load(text, target.chunk));
    EXPECT_EQ(target.chunk->crs(), source.chunk->crs());
    EXPECT_EQ(first->reference.location, source.first->reference.location);
    EXPECT_EQ(first->reference.rotation, source.first->reference.rotation);
    EXPECT_TRUE(first->reference.rotationSet && first->reference.enabled);
    EXPECT_EQ(second->reference.location, source.second->reference.location);
    EXPECT_FALSE(second->reference.rotationSet);
    EXPECT_FALSE(second->reference.enabled);
    EXPECT_EQ(gcp->reference.location, source.gcp->reference.location);
    EXPECT_TRUE(gcp->reference.locationSet);
    EXPECT_EQ(target.base->cameraOffset().location, vector3d(0, 0, 0.25));
    EXPECT_EQ(target.base->cameraOffset().rotation, vector3d(1, 2, 3));
    EXPECT_EQ(target.base->accuracyCameras, 2.5);
    // Exact comparison of doubles is right here, since 17 significant digits give back the same
    // double.
    EXPECT_EQ(target.base->accuracyMarkers, 0.005);
    EXPECT_EQ(target.base->accuracyProjections, 0.1);
}

// A camera or marker whose reference is disabled keeps that also without coordinates: its record
// carries the flag alone, and reading it back clears the location it lands on.
TEST(GroundControlXml, DisabledReferencesWithoutValuesRoundTrip) {
    ReferenceTestChunk source;
    source.addCamera("/p/IMG_1.JPG")->reference.enabled = false;
    source.addMarker("gcp 1")->reference.enabled = false;
    source.addMarker("plain");
    const std::string text = save(source.chunk);
    EXPECT_NE(text.find("<record photo=\"IMG_1.JPG\" enabled=\"0\"/>"), std::string::npos) << text;
    EXPECT_NE(text.find("<record marker=\"gcp 1\" enabled=\"0\"/>"), std::string::npos) << text;
    // An enabled marker without coordinates gets no record, so reading the file back leaves such a
    // marker alone.
    EXPECT_EQ(text.find("plain"), std::string::npos) << text;

    ReferenceTestChunk target;
    const auto camera = target.addCamera("/q/x.jpg", "IMG_1.JPG");
    const auto marker = target.addMarker("gcp 1");
    // Placed beforehand so that the clearing can be seen; the target camera never had a location.
    marker->reference.location = vector3d(1, 2, 3);
    marker->reference.locationSet = true;
    ASSERT_TRUE(load(text, target.chunk));
    EXPECT_FALSE(camera->reference.enabled);
    EXPECT_FALSE(camera->reference.locationSet || camera->reference.rotationSet);
    EXPECT_FALSE(marker->reference.enabled);
    EXPECT_FALSE(marker->reference.locationSet);
}

TEST(GroundControlXml, ReadingGroundControlElements) {
    ReferenceTestChunk t;
    const auto camera = t.addCamera("/p/c.jpg", "img_0001.jpg");
    const auto marker = t.addMarker("m");
    // Both labels become "twin" in lower case, so a record for TWIN can reach only one of them.
    const auto twinA = t.addMarker("Twin");
    const auto twinB = t.addMarker("twin");
    const std::string wgs84 = escapeQuotes(CoordinateSystem::fromString("EPSG::4326").toWkt());
    // Mixes the accepted variants: a system given as a code under projectionWKT, the word "no" as
    // a flag, one record naming a marker and a photo, a label nobody has, and an unknown param
    // name. The last two are passed over without refusing the file, unlike an unknown element or
    // attribute.
    const std::string text =
        "<ground_control>"
        "<crs><param name=\"epsg_crs_code\" value=\"EPSG::4326\"/></crs>"
        "<param name=\"projectionWKT\" value=\"EPSG::32632\"/>"
        "<record marker=\"m\" photo=\"img_0001.jpg\" x=\"1\" y=\"2\" z=\"3\" enabled=\"no\"/>"
        "<record marker=\"TWIN\" x=\"5\" y=\"0\" z=\"0\"/>"
        "<record marker=\"nobody\" x=\"7\" y=\"0\" z=\"0\"/>"
        "<camera x=\"4\" y=\"0\" z=\"0\"/>"
        "<param name=\"accuracy_markers\" value=\"0\"/>"
        "<param name=\"other\" value=\"1\"/>"
        "</ground_control>";
    ASSERT_TRUE(load(text, t.chunk));
    EXPECT_EQ(t.chunk->crs().authority(), "EPSG::32632");  // the later element wins
    // The record names both.
    EXPECT_EQ(camera->reference.location, vector3d(1, 2, 3));
    EXPECT_FALSE(camera->reference.rotationSet);
    EXPECT_FALSE(camera->reference.enabled);
    EXPECT_EQ(marker->reference.location, vector3d(1, 2, 3));
    EXPECT_FALSE(marker->reference.enabled);
    EXPECT_FALSE(twinA->reference.locationSet);  // the later label in frame order is reached
    EXPECT_EQ(twinB->reference.location, vector3d(5, 0, 0));
    const CameraOffset& offset = t.base->cameraOffset();
    EXPECT_EQ(offset.location, vector3d(4, 0, 0));
    EXPECT_EQ(offset.rotation, vector3d(0, 0, 0));
    EXPECT_TRUE(offset.locationSet);
    EXPECT_FALSE(offset.rotationSet) << "the file gives no angles";
    EXPECT_EQ(t.base->accuracyMarkers, 0.0);

    // Loads into the same chunk again, so leftovers from the first document would show. The record
    // has angles only: the location (1, 2, 3) goes back to zero, and the absent enabled attribute
    // counts as true, undoing the earlier "no".
    ASSERT_TRUE(
        load("<ground_control><record photo=\"IMG_0001.JPG\" yaw=\"12\" pitch=\"0\" roll=\"0\"/>"
             "</ground_control>",
             t.chunk));
    EXPECT_EQ(camera->reference.rotation, vector3d(12, 0, 0));
    EXPECT_TRUE(camera->reference.rotationSet);
    EXPECT_TRUE(camera->reference.enabled);
    EXPECT_EQ(camera->reference.location, vector3d(0, 0, 0));
    EXPECT_TRUE(t.chunk->crs().isLocal());  // reset before reading, nothing named
}

TEST(GroundControlXml, UnreadableSystemsLeaveTheLastGoodOne) {
    ReferenceTestChunk t;
    t.addCamera("/p/c.jpg");
    struct Case {
        const char* name;
        std::string body;
        std::string authority;  // of the system afterwards; empty for the local default
    };
    // In "good then bad" the first param sets EPSG::4326, then an unknown code and an unreadable
    // WKT follow; neither replaces it. In "code before WKT" the code wins although it stands
    // second in the element.
    const Case cases[] = {
        {"unknown code", "<crs><param name=\"epsg_crs_code\" value=\"EPSG::1\"/></crs>", ""},
        {"bad WKT", "<crs><param name=\"wkt_crs_code\" value=\"GEOGCS[\"/></crs>", ""},
        {"empty crs", "<crs/>", ""},
        {"code before WKT",
         "<crs><param name=\"wkt_crs_code\" value=\"junk\"/>"
         "<param name=\"epsg_crs_code\" value=\"EPSG::4326\"/></crs>",
         "EPSG::4326"},
        {"last code counts",
         "<crs><param name=\"epsg_crs_code\" value=\"EPSG::4326\"/>"
         "<param name=\"epsg_crs_code\" value=\"EPSG::32632\"/></crs>",
         "EPSG::32632"},
        {"good then bad",
         "<param name=\"projectionWKT\" value=\"EPSG::4326\"/>"
         "<crs><param name=\"epsg_crs_code\" value=\"EPSG::1\"/></crs>"
         "<param name=\"projectionWKT\" value=\"nonsense\"/>",
         "EPSG::4326"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from a system that no case names. A local result therefore proves the reset
        // before reading, and a leftover EPSG::3857 would fail every case.
        t.chunk->setCrs(CoordinateSystem::fromString("EPSG::3857"));
        // A system that cannot be read does not refuse the file; loading still succeeds.
        ASSERT_TRUE(load("<ground_control>" + c.body + "</ground_control>", t.chunk));
        if (c.authority.empty())
            EXPECT_EQ(t.chunk->crs(), CoordinateSystem::fromEpsg(0));
        else
            EXPECT_EQ(t.chunk->crs().authority(), c.authority);
    }

    // A local chunk is written without a system and reads back local.
    t.base->cameraAt(0)->reference.locationSet = true;
    t.chunk->setCrs(CoordinateSystem::fromEpsg(0));
    const std::string text = save(t.chunk);
    EXPECT_EQ(text.find("<crs"), std::string::npos);
    // Made non-local again so that the final check depends on the load.
    t.chunk->setCrs(CoordinateSystem::fromString("EPSG::4326"));
    ASSERT_TRUE(load(text, t.chunk));
    EXPECT_TRUE(t.chunk->crs().isLocal());
}

TEST(GroundControlXml, OlderKeypointsDocument) {
    ReferenceTestChunk t;
    const auto camera = t.addCamera("/p/c.jpg", "Cam");
    // Set without any angles, only so that the load can be seen to clear it.
    camera->reference.rotationSet = true;
    const auto marker = t.addMarker("Point");
    // Here lat goes to y and lon to x, so 45.5 and 7.25 arrive as (7.25, 45.5), and the empty alt
    // reads as 0. In the camera, x and east name the same axis: 1 is read first, then replaced by
    // 2. The camera called "missing" matches nothing and is skipped.
    const std::string text =
        "<keypoints coordinates=\"geographic\">"
        "<marker name=\"point\" enabled=\"0\"><lat>45.5</lat><lon>7.25</lon><alt></alt></marker>"
        "<camera name=\"CAM\"><x>1</x><east>2</east><north>3</north><z>4</z></camera>"
        "<camera name=\"missing\"><x>1</x></camera>"
        "</keypoints>";
    ASSERT_TRUE(load(text, t.chunk));
    EXPECT_EQ(t.chunk->crs().authority(), "EPSG::4326");
    EXPECT_EQ(marker->reference.location, vector3d(7.25, 45.5, 0));
    EXPECT_FALSE(marker->reference.enabled);
    EXPECT_EQ(camera->reference.location, vector3d(2, 3, 4));  // a later child overrides
    EXPECT_FALSE(camera->reference.rotationSet);
    EXPECT_TRUE(camera->reference.enabled);

    ASSERT_TRUE(load("<keypoints coordinates=\"local\"/>", t.chunk));
    EXPECT_TRUE(t.chunk->crs().isLocal());
}

TEST(GroundControlXml, RefusesWhatItCannotUse) {
    ReferenceTestChunk t;
    const auto marker = t.addMarker("m");
    // Set before the refused loads, because accepting any of them would reset the system to local;
    // the check after them relies on this.
    t.chunk->setCrs(CoordinateSystem::fromString("EPSG::4326"));
    EXPECT_FALSE(load("", t.chunk));
    EXPECT_FALSE(load("not xml", t.chunk));
    EXPECT_FALSE(load("<other/>", t.chunk));
    EXPECT_FALSE(load("<ground_control/>", nullptr));
    // The document and the chunk pointer are both fine here, so what remains as the reason for
    // refusal is the lack of an active frame.
    EXPECT_FALSE(load("<ground_control/>", ReferenceTestChunk(0).chunk));
    std::istringstream bad("<ground_control/>");
    // The text itself would be accepted; only the stream's state makes the load fail.
    bad.setstate(std::ios::failbit);
    EXPECT_FALSE(loadReferenceXml(bad, t.chunk));
    EXPECT_EQ(t.chunk->crs().authority(), "EPSG::4326");

    // Outside files named by entities are never read.
    const std::string secret = testing::TempDir() + "ground_control_secret.txt";
    // The temporary stream closes at the end of this statement, so the content is on disk before
    // the document naming it is loaded.
    std::ofstream(secret) << "42";
    const std::string text = "<?xml version=\"1.0\"?><!DOCTYPE keypoints [<!ENTITY s SYSTEM \"file://" +
                             secret + "\">]><keypoints><marker name=\"m\"><x>&s;</x></marker></keypoints>";
    // The return value is ignored on purpose: refusing the document and reading it without the
    // entity's content are both acceptable, as long as 42 does not reach the marker.
    load(text, t.chunk);
    EXPECT_NE(marker->reference.location.x, 42.0);

    std::ostringstream badOut;
    badOut.setstate(std::ios::badbit);
    EXPECT_FALSE(saveReferenceXml(badOut, t.chunk));
    // A buffer with no room: with no put area, each character goes to overflow, which reports
    // failure. Unlike the stream above, this one is good at the start, so the failure comes from
    // the writing itself.
    struct Full : std::streambuf {
        int overflow(int) override { return traits_type::eof(); }
    } full;
    std::ostream failing(&full);
    EXPECT_FALSE(saveReferenceXml(failing, t.chunk));
}

// What a record or keypoint holds is checked whole before the chunk is touched: a value that
// does not read, a coordinate without the others or an element of another name refuses the file
// with one line, and the chunk keeps every value it had.
TEST(GroundControlXml, ValuesThatDoNotReadOrStandAloneRefuseTheFile) {
    // Each entry pairs a document with the exact reason printed. "nan" parses but is not finite,
    // while "1e999" is beyond the range of a double and counts as no number at all. The photo
    // given twice is not in the chunk, so repeats are found in the document alone. Marker "M" is
    // reported as "m", the lower-cased label used for matching.
    const struct {
        std::string text;
        std::string fault;
    } cases[] = {
        {"<ground_control><record marker=\"m\" x=\"nan\" y=\"2\" z=\"3\"/></ground_control>",
         "element record, attribute x: \"nan\" is not a finite number"},
        {"<ground_control><record marker=\"m\" x=\"1\" z=\"3\"/></ground_control>",
         "element record: attribute y is missing"},
        {"<ground_control><record marker=\"m\" yaw=\"1\" pitch=\"2\"/></ground_control>",
         "element record: attribute roll is missing"},
        {"<ground_control><record marker=\"m\" x=\"1\" y=\"2\" zz=\"3\"/></ground_control>",
         "element record: attribute zz is unknown"},
        {"<ground_control><recorf marker=\"m\" x=\"1\" y=\"2\" z=\"3\"/></ground_control>",
         "element ground_control: element recorf is unknown"},
        {"<ground_control><camera x=\"1e999\" y=\"0\" z=\"0\"/></ground_control>",
         "element camera, attribute x: \"1e999\" is not a number"},
        {"<ground_control><param name=\"accuracy_markers\" value=\"abc\"/></ground_control>",
         "element param, attribute value: \"abc\" is not a number"},
        {"<keypoints><marker name=\"m\"><x>nan</x><y>1</y></marker></keypoints>",
         "element x: \"nan\" is not a finite number"},
        // A second record of one photo or marker (labels match without regard to case), or a
        // second accuracy of one kind, is no one value of it.
        {"<ground_control><record photo=\"IMG_1.JPG\" yaw=\"12\" pitch=\"0\" roll=\"0\"/>"
         "<record marker=\"x\" photo=\"img_1.jpg\" x=\"1\" y=\"2\" z=\"3\"/></ground_control>",
         "element record: photo \"img_1.jpg\" is given twice"},
        {"<ground_control><record marker=\"m\" x=\"1\" y=\"2\" z=\"3\"/>"
         "<record marker=\"M\" x=\"5\" y=\"2\" z=\"3\"/></ground_control>",
         "element record: marker \"m\" is given twice"},
        {"<ground_control><param name=\"accuracy_markers\" value=\"1\"/>"
         "<param name=\"accuracy_markers\" value=\"2\"/></ground_control>",
         "element param: the parameter \"accuracy_markers\" is given twice"},
        {"<keypoints><marker name=\"m\"><x>1</x></marker><marker name=\"m\"><x>2</x></marker></keypoints>",
         "element marker: marker \"m\" is given twice"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // A new chunk for each case, so a value changed by one document cannot hide or cause a
        // failure in the next. Its marker is the "m" most documents name, so an early write would
        // land on it.
        ReferenceTestChunk t;
        const auto marker = t.addMarker("m");
        marker->reference.location = vector3d(1, 2, 3);
        marker->reference.locationSet = true;
        t.base->accuracyMarkers = 0.25;
        t.chunk->setCrs(CoordinateSystem::fromString("EPSG::4326"));
        // Capturing must end before the next case starts another. The check in between does not
        // leave the loop on failure, so the pair stays matched.
        testing::internal::CaptureStdout();
        EXPECT_FALSE(load(c.text, t.chunk));
        // Equality, not a search, so a second line of output would fail as well.
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "can't read reference data: the file is damaged: " + c.fault + "\n");
        EXPECT_EQ(marker->reference.location, vector3d(1, 2, 3));
        EXPECT_EQ(t.base->accuracyMarkers, 0.25);
        // These documents name no system, so a reset made before the values were checked would
        // show up here as a local system.
        EXPECT_EQ(t.chunk->crs().authority(), "EPSG::4326");
    }
}

}  // namespace
