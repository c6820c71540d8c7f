// The camera and marker exchange file read back: round trips into the same chunk with the
// matching rules, the version gate and bad input that must leave the target untouched.
#include "project/exchange_xml_reader.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "project/exchange_test_chunk.h"

namespace {

using namespace exchange_test;

bool readCameras(const std::string& text, const std::shared_ptr<Chunk>& target, bool* prepared = nullptr) {
    std::istringstream in(text);
    return ChunkXmlReader().readCameras(in, target, [prepared](Chunk&) {
        if (prepared)
            *prepared = true;
    });
}

bool readMarkers(const std::string& text, const std::shared_ptr<Chunk>& target) {
    std::istringstream in(text);
    return ChunkXmlReader().readMarkers(in, target);
}

// The chunk as both exports see it, for before/after comparisons.
std::string snapshot(const std::shared_ptr<Chunk>& chunk) {
    std::ostringstream out;
    ChunkXmlWriter writer;
    XMLDocument document = XMLDocument::create("document");
    writer.camerasPart = writer.markersPart = writer.scalebarsPart = writer.referencePart = true;
    writer.writeChunk(*document.root, *chunk);
    return document.toString() + chunk->crs().toWkt();
}

TEST(ExchangeXmlReaderTest, CamerasComeBackIntoTheSameChunk) {
    ExchangeChunk source;
    const std::string text = writeCameras(source.chunk);
    const auto& c = source.cameras;
    // Undo what the file holds: the import must bring it back.
    c[0]->resetTransform();
    c[1]->setTransform(cameraPose(9));
    c[1]->setEnabled(true);
    c[2]->reference = CameraReference();
    source.chunk->clearRegion();
    source.chunk->resetTransform();
    source.chunk->setCrs(CoordinateSystem::fromEpsg(0));
    // A camera the file does not know keeps everything.
    const auto extra = source.chunk->addCamera();
    extra->setLabel("extra");
    extra->setSensor(source.otherSensor);
    extra->setTransform(cameraPose(7));

    bool prepared = false;
    ASSERT_TRUE(readCameras(text, source.chunk, &prepared));
    EXPECT_TRUE(prepared);
    EXPECT_TRUE(c[0]->aligned());
    EXPECT_NEAR(c[0]->transform()(0, 3), 1, 1e-12);
    EXPECT_FALSE(c[1]->enabled());
    EXPECT_NEAR(c[1]->transform()(0, 3), 2, 1e-12);
    EXPECT_TRUE(c[2]->reference.locationSet && c[2]->reference.rotationSet);
    EXPECT_FALSE(c[2]->reference.enabled);
    EXPECT_EQ(c[2]->reference.rotation, vector3d(4, 5, 6));
    EXPECT_FALSE(c[3]->aligned());
    EXPECT_TRUE(extra->aligned());
    EXPECT_EQ(extra->sensor(), source.otherSensor);
    // Every matched camera is on a new sensor; sensor 7 is gone, 8 stays for "extra".
    const auto sensor = c[0]->sensor();
    ASSERT_TRUE(sensor);
    EXPECT_GT(sensor->key(), 8);
    EXPECT_EQ(c[1]->sensor(), sensor);
    EXPECT_EQ(sensor->label(), "body (35 mm)");
    EXPECT_EQ(sensor->focalLength, 35);
    EXPECT_EQ(sensor->userCalibration.k1, -0.125);
    EXPECT_TRUE(sensor->calibrationSet);
    EXPECT_EQ(sensor->adjustedCalibration.fx, source.frameSensor->adjustedCalibration.fx);
    EXPECT_EQ(c[3]->sensor()->type(), Calibration::Fisheye);
    EXPECT_NE(c[3]->sensor(), source.otherSensor);
    EXPECT_EQ(source.chunk->sensorKeys(), (std::set<int32_t>{8, sensor->key(), c[3]->sensor()->key()}));
    // The chunk-level reference data.
    EXPECT_EQ(source.chunk->frameBase()->region().size, vector3d(0, 0, 5));
    EXPECT_TRUE(source.chunk->hasFullReference());
    EXPECT_EQ(source.chunk->crs().authority(), "EPSG::4326");
}

// The chunk's elements may come in another order while their ids resolve: cameras before the
// sensors they name read as the file in our order does.
TEST(ExchangeXmlReaderTest, CamerasBeforeTheirSensorsRead) {
    ExchangeChunk source;
    const std::string text = writeCameras(source.chunk);
    const size_t start = text.find("<sensors");
    const size_t end = text.find("</sensors>") + std::string("</sensors>").size();
    const size_t camerasEnd = text.find("</cameras>") + std::string("</cameras>").size();
    ASSERT_TRUE(start != std::string::npos && start < text.find("<cameras") && camerasEnd > end);
    const std::string sensors = text.substr(start, end - start);
    std::string reordered = text;
    reordered.insert(camerasEnd, sensors);
    reordered.erase(start, end - start);
    ExchangeChunk inOrder, sensorsLast;
    ASSERT_TRUE(readCameras(text, inOrder.chunk));
    ASSERT_TRUE(readCameras(reordered, sensorsLast.chunk));
    EXPECT_EQ(snapshot(sensorsLast.chunk), snapshot(inOrder.chunk));
    EXPECT_TRUE(sensorsLast.cameras[0]->aligned());
}

TEST(ExchangeXmlReaderTest, ImportResetUnalignsEveryCameraAndClearsTheRegion) {
    ExchangeChunk chunk;
    resetForCameraImport(*chunk.chunk);
    EXPECT_EQ(chunk.chunk->alignedCameraCount(), 0u);
    EXPECT_TRUE(chunk.chunk->frameBase()->region().isNull());
}

TEST(ExchangeXmlReaderTest, CameraMatchingRules) {
    ExchangeChunk source;
    const std::string text = writeCameras(source.chunk);
    // Only labels and sizes match: a target with two cameras "b" of the same size, one "a" on a
    // sensor of another size, and a local system that the file's system replaces.
    ExchangeChunk target;
    target.cameras[0]->setSensor(target.otherSensor);
    target.cameras[0]->resetTransform();
    target.cameras[2]->setLabel("b");
    target.cameras[1]->resetTransform();
    target.chunk->setCrs(CoordinateSystem::fromEpsg(0));
    ASSERT_TRUE(readCameras(text, target.chunk));
    EXPECT_FALSE(target.cameras[0]->aligned());  // size 1000 x 800 does not match
    EXPECT_EQ(target.cameras[0]->sensor(), target.otherSensor);
    EXPECT_FALSE(target.cameras[1]->aligned());  // the earlier "b" is not reached
    EXPECT_TRUE(target.cameras[2]->aligned());   // the later "b" takes the data
    EXPECT_FALSE(target.cameras[2]->enabled());
    EXPECT_FALSE(target.cameras[2]->reference.locationSet);
    EXPECT_EQ(target.chunk->crs().authority(), "EPSG::4326");

    // A file without transform and reference leaves an unset transform and local coordinates.
    ExchangeChunk plain;
    plain.chunk->resetTransform();
    plain.chunk->setCrs(CoordinateSystem::fromEpsg(0));
    const std::string withoutReference = writeCameras(plain.chunk);
    ASSERT_TRUE(readCameras(withoutReference, target.chunk));
    EXPECT_FALSE(target.chunk->frameBase()->transform().translationSet);
    EXPECT_EQ(target.chunk->crs().name(), "Local Coordinates");
}

TEST(ExchangeXmlReaderTest, MarkersComeBackIntoTheSameChunk) {
    ExchangeChunk source;
    const std::string text = writeMarkers(source.chunk);
    const std::set<int32_t> oldKeys = source.chunk->markerKeys();
    ASSERT_TRUE(readMarkers(text, source.chunk));

    const auto markers = source.chunk->markers();
    ASSERT_EQ(markers.size(), 2u);
    for (const auto& marker : markers)
        EXPECT_EQ(oldKeys.count(marker->key()), 0u);
    EXPECT_EQ(markers[0]->label(), "m1");
    EXPECT_TRUE(markers[0]->reference.locationSet);
    EXPECT_EQ(markers[0]->reference.location, vector3d(10, 20, 30));
    EXPECT_EQ(markers[1]->meta()->value("note", ""), "x");
    const auto first = source.chunk->frameAt(0)->matchingMarker(markers[0]);
    EXPECT_EQ(first->cameraKeys(), (std::set<int32_t>{source.cameras[0]->key(), source.cameras[1]->key()}));
    const MarkerProjection p = first->projectionByKey(source.cameras[0]->key());
    EXPECT_EQ(p.x, 100.5f);
    EXPECT_EQ(p.y, 200.25f);
    EXPECT_TRUE(p.pinned);
    EXPECT_TRUE(
        source.chunk->frameAt(1)->matchingMarker(markers[1])->hasProjectionByKey(source.cameras[3]->key()));

    // The marker scale bar is made anew between the new markers; the camera one stays.
    const auto bars = source.chunk->scalebars();
    ASSERT_EQ(bars.size(), 2u);
    EXPECT_TRUE(bars[0]->camera0());
    EXPECT_EQ(bars[1]->marker0(), markers[0]);
    EXPECT_EQ(bars[1]->marker1(), markers[1]);
    EXPECT_EQ(bars[1]->reference.distance, 2.5);
    EXPECT_TRUE(bars[1]->reference.distanceSet);
}

// A reference disabled without values comes back disabled: the writer keeps the flag alone.
TEST(ExchangeXmlReaderTest, DisabledReferencesWithoutValuesComeBack) {
    ExchangeChunk source;
    source.cameras[3]->reference.enabled = false;
    source.markers[1]->reference.enabled = false;
    const auto bar = source.chunk->scalebars()[0];
    ASSERT_TRUE(bar->marker0());
    bar->reference = ScalebarReference();
    bar->reference.enabled = false;
    const std::string cameras = writeCameras(source.chunk);
    const std::string markers = writeMarkers(source.chunk);
    EXPECT_NE(markers.find("<reference enabled=\"false\"/>"), std::string::npos) << markers;

    source.cameras[3]->reference.enabled = true;
    ASSERT_TRUE(readCameras(cameras, source.chunk));
    EXPECT_FALSE(source.cameras[3]->reference.enabled);
    EXPECT_FALSE(source.cameras[3]->reference.locationSet || source.cameras[3]->reference.rotationSet);
    ASSERT_TRUE(readMarkers(markers, source.chunk));
    const auto read = source.chunk->markers();
    ASSERT_EQ(read.size(), 2u);
    EXPECT_TRUE(read[0]->reference.enabled);
    EXPECT_FALSE(read[1]->reference.enabled);
    EXPECT_FALSE(read[1]->reference.locationSet);
    const auto bars = source.chunk->scalebars();
    ASSERT_EQ(bars.size(), 2u);
    EXPECT_FALSE(bars[1]->reference.enabled);
    EXPECT_FALSE(bars[1]->reference.distanceSet);
}

TEST(ExchangeXmlReaderTest, MarkerProjectionsNeedAMatchingCameraAndFrame) {
    ExchangeChunk source;
    const std::string text = writeMarkers(source.chunk);
    // One frame only, and camera "a" renamed: the second frame's projection and those on "a" go.
    const std::shared_ptr<Chunk> target = Chunk::create();
    target->addFrame();
    const auto sensor = target->addSensor();
    sensor->setResolution(6000, 4000);
    std::vector<std::shared_ptr<CameraBase>> cameras;
    for (const char* label : {"renamed", "b"}) {
        cameras.push_back(target->addCamera());
        cameras.back()->setLabel(label);
        cameras.back()->setSensor(sensor);
    }
    ASSERT_TRUE(readMarkers(text, target));
    const auto markers = target->markers();
    ASSERT_EQ(markers.size(), 2u);
    EXPECT_EQ(target->frameAt(0)->matchingMarker(markers[0])->cameraKeys(),
              std::set<int32_t>{cameras[1]->key()});
    EXPECT_TRUE(target->frameAt(0)->matchingMarker(markers[1])->cameraKeys().empty());
    EXPECT_EQ(target->scalebarCount(), 1u);
    EXPECT_EQ(target->crs().authority(), "EPSG::4326");
}

std::string document(const std::string& version, const std::string& chunk) {
    return "<?xml version=\"1.0\"?><document" + version + "><chunk>" + chunk + "</chunk></document>";
}

TEST(ExchangeXmlReaderTest, VersionGate) {
    EXPECT_EQ(ChunkXmlReader::splitVersion("1.0.0"), (std::array<int32_t, 3>{1, 0, 0}));
    EXPECT_EQ(ChunkXmlReader::splitVersion("0.9.1"), (std::array<int32_t, 3>{0, 9, 1}));
    EXPECT_EQ(ChunkXmlReader::splitVersion(" 2.x.-3"), (std::array<int32_t, 3>{2, 0, -3}));
    EXPECT_EQ(ChunkXmlReader::splitVersion("1.1"), (std::array<int32_t, 3>{1, 1, 1}));
    EXPECT_EQ(ChunkXmlReader::splitVersion("99999999999.0.0"), (std::array<int32_t, 3>{INT32_MAX, 0, 0}));

    const std::string chunk = "<markers><marker id=\"4\" label=\"m\"/></markers>";
    const struct {
        const char* version;
        bool reads;
        const char* printed;
    } cases[] = {
        // A file without its version is damaged, not read by some version's rules.
        {"", false, ""},
        {" version=\"\"", false, ""},
        {" version=\"1.0.0\"", true, ""},
        {" version=\"1.1.0\"", true, ""},
        {" version=\"0.8.5\"", true, ""},
        {" version=\"1.1.1\"", false, "Lumakorde version 1.1.1 or later is required to open this file.\n"},
        {" version=\"1.2.0\"", false, "Lumakorde version 1.2.0 or later is required to open this file.\n"},
        {" version=\"2.0.0\"", false, "Lumakorde version 2.0.0 or later is required to open this file.\n"},
        // A version not of three numbers is a damaged one, not a newer one.
        {" version=\"1.1\"", false, ""},
        {" version=\"1.x.0\"", false, ""},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.version);
        const std::shared_ptr<Chunk> target = Chunk::create();
        testing::internal::CaptureStdout();
        EXPECT_EQ(readMarkers(document(entry.version, chunk), target), entry.reads);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), entry.printed);
        EXPECT_EQ(target->markerCount(), entry.reads ? 1u : 0u);
    }
    ChunkXmlReader reader;
    std::istringstream in(document(" version=\"1.1\"", chunk));
    EXPECT_FALSE(reader.readMarkers(in, Chunk::create()));
    EXPECT_EQ(reader.valueFault(),
              "element document, attribute version: \"1.1\" is no version of three numbers");
}

// A calibration element of the current layout with the given terms.
std::string calibration(const std::string& terms) {
    return "<calibration type=\"frame\" class=\"adjusted\"><resolution width=\"60\" height=\"40\"/>" + terms +
           "<fy>50</fy><cx>30</cx><cy>20</cy></calibration>";
}

TEST(ExchangeXmlReaderTest, BadInputLeavesTheTargetUntouched) {
    ExchangeChunk source;
    const std::string cameras = writeCameras(source.chunk);
    const std::string markers = writeMarkers(source.chunk);
    const std::string cameraList =
        "<sensors><sensor id=\"0\" label=\"s\"><resolution width=\"6000\" "
        "height=\"4000\"/></sensor></sensors>"
        "<cameras><camera id=\"0\" label=\"a\" sensor_id=\"0\"/></cameras>";
    const std::string legacyMarker =
        "<markers><marker id=\"0\" label=\"m\"><location camera_id=\"0\" frame=\"";
    const std::string limit = std::to_string(ChunkXmlReader::kMaxLegacyFrameIndex);
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"truncated cameras", cameras.substr(0, cameras.size() / 2)},
        {"truncated markers", markers.substr(0, markers.size() - 12)},
        {"empty", ""},
        {"garbage", "\x01\xff<<not xml"},
        {"another root", "<?xml version=\"1.0\"?><collection><chunk/></collection>"},
        {"no chunk", "<?xml version=\"1.0\"?><document version=\"1.1.0\"/>"},
        {"sensor without id", document("", "<sensors><sensor label=\"s\"/></sensors>")},
        {"camera without id", document("", "<cameras><camera label=\"a\"/></cameras>")},
        {"group id -1", document("", "<cameras><group id=\"-1\"/></cameras>")},
        {"frame index 4e9",
         document(" version=\"1.0.0\"", cameraList + legacyMarker + "4000000000\"/></marker></markers>")},
        {"camera frames past the bound",
         document(
             "",
             "<sensors><sensor id=\"0\" label=\"s\"/></sensors><cameras><camera id=\"0\" label=\"a\" "
             "sensor_id=\"0\"><frames>" +
                 [] {
                     std::string frames;
                     for (uint64_t i = 0; i <= ChunkXmlReader::kMaxFramePosition; ++i)
                         frames += "<frame/>";
                     return frames;
                 }() +
                 "</frames></camera></cameras>")},
        {"frame index at the bound",
         document(" version=\"1.0.0\"", cameraList + legacyMarker + limit + "\"/></marker></markers>")},
        {"negative frame index",
         document(" version=\"1.0.0\"", cameraList + legacyMarker + "-1\"/></marker></markers>")},
        {"location on an unknown camera",
         document("",
                  cameraList + "<markers><marker id=\"0\"><location camera_id=\"5\"/></marker></markers>")},
        {"scale bar with one marker end",
         document("",
                  "<markers><marker id=\"0\"/></markers><scalebars><scalebar id=\"0\"><endpoint "
                  "marker_id=\"0\"/><endpoint marker_id=\"3\"/></scalebar></scalebars>")},
        {"projection of an unknown marker",
         document(
             "",
             cameraList +
                 "<frames><frame id=\"0\"><markers><marker marker_id=\"2\"/></markers></frame></frames>")},
        {"projection on an unknown camera",
         document("", cameraList +
                          "<markers><marker id=\"0\"/></markers><frames><frame><markers><marker "
                          "marker_id=\"0\"><location camera_id=\"1\"/></marker></markers></frame></frames>")},
        // Values the objects need: finite, and present where the writer always gives them.
        {"calibration fx nan", document("",
                                        "<sensors><sensor id=\"0\" label=\"s\"><resolution width=\"60\" "
                                        "height=\"40\"/>" +
                                            calibration("<fx>nan</fx>") + "</sensor></sensors>")},
        {"calibration k1 inf", document("",
                                        "<sensors><sensor id=\"0\" label=\"s\"><resolution width=\"60\" "
                                        "height=\"40\"/>" +
                                            calibration("<fx>50</fx><k1>inf</k1>") + "</sensor></sensors>")},
        {"sensor without its resolution",
         document("", "<sensors><sensor id=\"0\" label=\"s\">" + calibration("<fx>50</fx>") +
                          "</sensor></sensors>")},
        {"camera reference without y",
         document("",
                  "<sensors><sensor id=\"0\" label=\"s\"/></sensors><cameras><camera id=\"0\" "
                  "label=\"a\" sensor_id=\"0\"><reference x=\"1\" z=\"3\"/></camera></cameras>")},
        {"region without size",
         document("", "<region><center>0 0 0</center><R>1 0 0 0 1 0 0 0 1</R></region>")},
        {"projection without a camera id",
         document("", cameraList + "<markers><marker id=\"0\"/></markers><frames><frame><markers><marker "
                                   "marker_id=\"0\"><location/></marker></markers></frame></frames>")},
    };
    const std::string before = snapshot(source.chunk);
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.what);
        bool prepared = false;
        EXPECT_FALSE(readCameras(entry.text, source.chunk, &prepared));
        EXPECT_FALSE(prepared);
        EXPECT_FALSE(readMarkers(entry.text, source.chunk));
        EXPECT_EQ(snapshot(source.chunk), before);
    }
    std::istringstream bad(markers);
    bad.setstate(std::ios::badbit);
    EXPECT_FALSE(ChunkXmlReader().readMarkers(bad, source.chunk));
    EXPECT_FALSE(ChunkXmlReader().readCameras(bad, nullptr));
}

TEST(ExchangeXmlReaderTest, LegacyMarkerLocationsAddFramesUpToTheirIndex) {
    // Projections inside the marker, by camera id and frame index, as the older versions wrote.
    const std::string text = document(" version=\"1.0.0\"",
                                      "<sensors><sensor id=\"0\" label=\"s\"><resolution width=\"6000\" "
                                      "height=\"4000\"/></sensor></sensors>"
                                      "<cameras><camera id=\"0\" label=\"a\" sensor_id=\"0\"/><camera "
                                      "id=\"1\" label=\"b\" sensor_id=\"0\"/></cameras>"
                                      "<markers><marker label=\"m\"><location camera_id=\"1\" frame=\"2\" "
                                      "pinned=\"1\" x=\"3\" y=\"4\"/></marker>"
                                      "<marker label=\"n\"><location camera_id=\"0\" frame=\"" +
                                          std::to_string(ChunkXmlReader::kMaxLegacyFrameIndex - 1) +
                                          "\" x=\"1\" y=\"1\"/></marker></markers>"
                                          "<scalebars><scalebar><endpoint marker_id=\"0\"/><endpoint "
                                          "marker_id=\"1\"/></scalebar></scalebars>");
    ExchangeChunk target;  // three frames: the projection in the third is kept
    target.chunk->addFrame();
    ASSERT_TRUE(readMarkers(text, target.chunk));
    const auto markers = target.chunk->markers();
    ASSERT_EQ(markers.size(), 2u);
    const auto projected = target.chunk->frameAt(2)->matchingMarker(markers[0]);
    ASSERT_TRUE(projected->hasProjectionByKey(target.cameras[1]->key()));
    EXPECT_TRUE(projected->projectionByKey(target.cameras[1]->key()).pinned);
    EXPECT_EQ(projected->projectionByKey(target.cameras[1]->key()).x, 3.0f);
    EXPECT_EQ(target.chunk->frameCount(), 3u);
    // Markers without ids are numbered in document order, and the scale bar finds them.
    ASSERT_EQ(target.chunk->scalebarCount(), 2u);
    EXPECT_EQ(target.chunk->scalebarAt(1)->marker1(), markers[1]);
}

}  // namespace

namespace {

struct FrameSignals : sigslot::has_slots {
    FrameSignals() { Chunk::modified.connect(this, &FrameSignals::onModified); }
    void onModified(Chunk*, int flags) { flags == 256 ? ++frames : ++others; }
    int frames = 0;
    int others = 0;
};

TEST(ExchangeXmlReaderTest, EnsureFrameAtAppendsFramesUpToThePosition) {
    const auto chunk = Chunk::create();
    chunk->addCamera();
    for (int i = 0; i < 3; ++i)
        chunk->addFrame();
    const auto second = chunk->frameAt(1);
    {
        FrameSignals signals;
        EXPECT_EQ(ChunkXmlReader::ensureFrameAt(*chunk, 1), second);
        EXPECT_EQ(chunk->frameCount(), 3u);
        EXPECT_EQ(signals.frames, 0);
        const auto fourth = ChunkXmlReader::ensureFrameAt(*chunk, 3);
        ASSERT_TRUE(fourth);
        EXPECT_EQ(fourth->key(), 3);
        EXPECT_EQ(chunk->frameCount(), 4u);
        EXPECT_EQ(signals.frames, 1);
        EXPECT_EQ(ChunkXmlReader::ensureFrameAt(*chunk, 3), fourth) << "the second call adds nothing";
        EXPECT_EQ(signals.frames, 1);
        EXPECT_TRUE(fourth->cameras().size() == 1u) << "a new frame mirrors the chunk's cameras";
    }

    const auto empty = Chunk::create();
    {
        FrameSignals signals;
        const auto third = ChunkXmlReader::ensureFrameAt(*empty, 2);
        ASSERT_TRUE(third);
        EXPECT_EQ(empty->frameCount(), 3u);
        EXPECT_EQ(empty->frameAt(0)->key(), 0);
        EXPECT_EQ(empty->frameAt(1)->key(), 1);
        EXPECT_EQ(third->key(), 2);
        EXPECT_EQ(signals.frames, 3);
        EXPECT_EQ(signals.others, 0);
        const bool blocked = empty->blockSignals(true);
        ChunkXmlReader::ensureFrameAt(*empty, 5);
        empty->blockSignals(blocked);
        EXPECT_EQ(empty->frameCount(), 6u);
        EXPECT_EQ(signals.frames, 3) << "blocked signals announce no frame";
    }

    // A position read from a file is bounded: the last one below the bound is made, the bound
    // itself adds nothing and gives no frame.
    const auto bounded = Chunk::create();
    EXPECT_FALSE(ChunkXmlReader::ensureFrameAt(*bounded, ChunkXmlReader::kMaxFramePosition));
    EXPECT_FALSE(ChunkXmlReader::ensureFrameAt(*bounded, UINT64_MAX));
    EXPECT_EQ(bounded->frameCount(), 0u);
    EXPECT_TRUE(ChunkXmlReader::ensureFrameAt(*bounded, ChunkXmlReader::kMaxFramePosition - 1));
    EXPECT_EQ(bounded->frameCount(), ChunkXmlReader::kMaxFramePosition);
}

}  // namespace
