// The camera and marker exchange file as written: layouts of the two exports and failures.
#include "project/exchange_xml_writer.h"

#include <gtest/gtest.h>

#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "project/exchange_test_chunk.h"

namespace {

using namespace exchange_test;

// A stream whose every write fails, as on a full disk.
struct FailingBuffer : std::streambuf {
    // No buffer is set up, so the first character written already lands here. Returning eof makes
    // the ostream set its bad state.
    int overflow(int) override { return traits_type::eof(); }
};

TEST(ExchangeXmlWriterTest, CameraAndMarkerLayouts) {
    ExchangeChunk source;
    const XMLDocument cameras = parsed(writeCameras(source.chunk));
    EXPECT_EQ(cameras.root->name, "document");
    EXPECT_EQ(cameras.root->attribute("version", ""), "1.1.0");
    const auto& chunk = *cameras.root->child("chunk");
    EXPECT_TRUE(chunk.attributes.empty());
    // The source chunk also has markers, scale bars and frames, as the second half of the test
    // shows, so their absence here comes from the part switches.
    EXPECT_EQ(childNames(chunk), (std::vector<std::string>{"sensors", "cameras", "transform", "reference",
                                                           "region", "settings"}));
    const auto sensor = chunk.child("sensors")->child("sensor");
    EXPECT_EQ(sensor->attribute("id", ""), "7");
    EXPECT_EQ(childNames(*sensor), (std::vector<std::string>{"resolution", "property", "property", "property",
                                                             "property", "calibration", "calibration"}));
    const auto group = chunk.child("cameras")->child("group");
    EXPECT_EQ(group->attribute("type", ""), "station");
    EXPECT_EQ(group->child("camera")->attribute("sensor_id", ""), "7");
    // The lookup sees direct children only, so this is the first ungrouped camera, not the one
    // nested in the group above.
    const auto b = chunk.child("cameras")->child("camera");
    EXPECT_EQ(b->attribute("label", ""), "b");
    EXPECT_EQ(b->attribute("enabled", ""), "false");
    // No "reference" appears although the camera is disabled: the camera's own flag and the flag
    // of its reference are separate.
    EXPECT_EQ(childNames(*b), (std::vector<std::string>{"meta", "transform", "orientation"}));

    const XMLDocument markers = parsed(writeMarkers(source.chunk));
    const auto& markerChunk = *markers.root->child("chunk");
    EXPECT_EQ(childNames(markerChunk),
              (std::vector<std::string>{"sensors", "cameras", "markers", "scalebars", "frames", "transform",
                                        "reference", "region", "settings"}));
    // The same sensor loses its properties and calibrations here because camerasPart is false.
    EXPECT_EQ(childNames(*markerChunk.child("sensors")->child("sensor")),
              (std::vector<std::string>{"resolution"}));
    const auto plain = markerChunk.child("cameras")->child("camera");
    EXPECT_TRUE(plain->children.empty());
    EXPECT_FALSE(plain->hasAttribute("enabled"));
    const auto frames = markerChunk.child("frames");
    ASSERT_EQ(frames->childCount(), 2u);
    const auto locations = frames->child(size_t(0))->child("markers")->child("marker");
    ASSERT_EQ(locations->childCount(), 2u);
    // Comparing the whole list fixes attribute order as well as values. The float 100.5 becomes
    // "1.00500000e+002": nine significant digits, enough to restore any float exactly, and a
    // three-digit exponent.
    EXPECT_EQ(
        locations->child(size_t(0))->attributes,
        (std::vector<std::pair<std::string, std::string>>{
            {"camera_id", "0"}, {"pinned", "true"}, {"x", "1.00500000e+002"}, {"y", "2.00250000e+002"}}));
    // The camera-end scale bar is written with its camera ids.
    const auto bars = markerChunk.child("scalebars");
    ASSERT_EQ(bars->childCount(), 2u);
    EXPECT_EQ(bars->child(size_t(1))->child("endpoint")->attribute("camera_id", ""), "0");
}

TEST(ExchangeXmlWriterTest, ConditionalChildrenAndFailures) {
    ExchangeChunk source;
    // A null region, a local system and an unset transform are left out.
    source.chunk->clearRegion();
    source.chunk->setCrs(CoordinateSystem::fromEpsg(0));
    source.chunk->resetTransform();
    // Without scale bars the count is 0 and the list element is omitted, while "frames" stays
    // because the markers remain.
    source.chunk->removeScalebars(source.chunk->scalebarKeys());
    EXPECT_EQ(childNames(*parsed(writeMarkers(source.chunk)).root->child("chunk")),
              (std::vector<std::string>{"sensors", "cameras", "markers", "frames", "settings"}));

    const std::shared_ptr<Chunk> empty = Chunk::create();
    std::ostringstream out;
    ChunkXmlWriter writer;
    EXPECT_FALSE(writer.writeCameras(out, empty));
    EXPECT_FALSE(writer.writeMarkers(out, empty));
    EXPECT_FALSE(writer.writeCameras(out, nullptr));
    // None of the three refused calls may leave even a partial document behind.
    EXPECT_EQ(out.str(), "");

    // Stream errors are reported, not taken for a written file.
    FailingBuffer failing;
    // The stream starts out good, so the first export passes the early check and fails only after
    // writing. The error state then persists, so the second export is refused before it builds
    // anything. The chunk still has cameras and markers, so neither result comes from the count
    // checks.
    std::ostream full(&failing);
    EXPECT_FALSE(writer.writeCameras(full, source.chunk));
    EXPECT_FALSE(writer.writeMarkers(full, source.chunk));
}

}  // namespace
