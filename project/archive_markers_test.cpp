#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/photos/metadata.h"
#include "document/photos/photo.h"
#include "document/records/camera.h"
#include "document/records/marker.h"
#include "document/records/scalebar.h"
#include "document/temp_folder_test_util.h"
#include "document/workspace.h"
#include "project/archive_reader.h"
#include "project/archive_test_util.h"
#include "project/archive_writer.h"

namespace {

XMLDocument::NodePtr parseElement(const std::string& text) {
    XMLDocument doc;
    EXPECT_TRUE(doc.parse(text)) << text;
    return doc.root;
}

// Cameras with the keys 7, 2, 5 (in that order) in three frames; marker 4 "m" placed on all three
// cameras in frame 0 and on camera 2 in frame 1, with metadata; marker 9 "n" unplaced, located.
std::shared_ptr<Chunk> placedMarkersChunk(const std::shared_ptr<Workspace>& workspace) {
    const auto chunk = workspace->createChunk();
    chunk->addFrame();
    chunk->addFrame();
    for (const int32_t key : {7, 2, 5})
        chunk->addCameraWithKey(key);
    const auto m = chunk->addMarkerWithKey(4);
    m->setLabel("m");
    m->meta()->setValue("k", "v");
    const auto n = chunk->addMarkerWithKey(9);
    n->setLabel("n");
    n->reference.location = {0.1, 2, 3};
    n->reference.locationSet = true;
    const auto frame0 = chunk->frameAt(0);
    const auto placed = frame0->matchingMarker(m);
    placed->setProjectionByKey(7, {7.0f, 1.0f, false});
    placed->setProjectionByKey(2, {1234.5f, -0.5f, true});
    placed->setProjectionByKey(5, {5.0f, 1.0f, false});
    chunk->frameAt(1)->matchingMarker(m)->setProjectionByKey(2, {2.0f, 3.0f, false});
    return chunk;
}

// Gives the cameras of the keys a photo "<key>.jpg" in frame 0.
void givePhotos(const Chunk& chunk, const std::string& folder, std::initializer_list<int32_t> keys) {
    for (const int32_t key : keys) {
        const auto photo = std::make_shared<Photo>();
        photo->setPath(folder + "/" + std::to_string(key) + ".jpg");
        chunk.frameAt(0)->camera(key)->setPhoto(photo);
    }
}

std::string attributesOf(const XMLDocument::Node& node) {
    std::string text;
    for (const auto& attribute : node.attributes)
        text += attribute.first + "=" + attribute.second + " ";
    return text;
}

// The attributes of every "location" child, one line each.
std::string locationsOf(const XMLDocument::Node& marker) {
    std::string text;
    for (const XMLDocument::NodePtr& child : marker.children) {
        if (child->name == "location")
            text += attributesOf(*child) + "\n";
    }
    return text;
}

const char* const kOneChunk = "<document version=\"1.1.0\"><chunks><chunk id=\"0\">";
const char* const kEnd = "</chunk></chunks></document>";

}  // namespace

TEST(ArchiveMarkers, ProjectionsAreWrittenPerVersionInCameraKeyOrder) {
    const auto workspace = Workspace::create();
    const auto chunk = placedMarkersChunk(workspace);
    givePhotos(*chunk, "/tmp", {7, 2});
    workspace->createChunk()->addFrame();
    const struct {
        const char* version;
        const char* locations;
    } cases[] = {
        // Only frame 0's cameras with a photo: the photo set holds no others.
        {"0.8.5",
         "photo_id=1 x=1.23450000e+003 y=-5.00000000e-001 \nphoto_id=0 x=7.00000000e+000 y=1.00000000e+000 "
         "\n"},
        {"1.0.0",
         "camera_id=1 frame=0 pinned=true x=1.23450000e+003 y=-5.00000000e-001 \n"
         "camera_id=2 frame=0 pinned=false x=5.00000000e+000 y=1.00000000e+000 \n"
         "camera_id=0 frame=0 pinned=false x=7.00000000e+000 y=1.00000000e+000 \n"
         "camera_id=1 frame=1 pinned=false x=2.00000000e+000 y=3.00000000e+000 \n"},
        {"1.1.0", ""},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.version);
        const bool current = std::string(row.version) == "1.1.0";
        ProjectArchiveWriter writer;
        ASSERT_TRUE(writer.setVersion(row.version));
        const XMLDocument::NodePtr element = writtenChunkElement(writer, *workspace);
        ASSERT_TRUE(element);
        const XMLDocument::NodePtr markers = element->child("markers");
        ASSERT_TRUE(markers);
        EXPECT_EQ(markers->attribute("next_id", "none"), current ? "10" : "none");
        ASSERT_EQ(markers->childCount(), 2u);
        const XMLDocument::Node& m = *markers->child(size_t(0));
        EXPECT_EQ(attributesOf(m), current ? "id=4 label=m " : "id=0 label=m ");
        EXPECT_EQ(locationsOf(m), row.locations);
        EXPECT_EQ(m.child(m.childCount() - 1)->name, "meta");
        const XMLDocument::Node& n = *markers->child(size_t(1));
        EXPECT_EQ(n.attribute("id", ""), current ? "9" : "1");
        const XMLDocument::NodePtr reference = n.child("reference");
        ASSERT_EQ(bool(reference), current) << "older versions keep reference data in ground control";
        if (reference) {
            EXPECT_EQ(attributesOf(*reference),
                      "x=1.0000000000000001e-001 y=2.0000000000000000e+000 z=3.0000000000000000e+000 "
                      "enabled=true ");
        }
    }

    // The current version's frames carry the projections, every marker listed.
    ProjectArchiveWriter writer;
    const XMLDocument::NodePtr element = writtenChunkElement(writer, *workspace);
    ASSERT_TRUE(element);
    const XMLDocument::NodePtr frame = element->child("frames")->child(size_t(0));
    const XMLDocument::NodePtr markers = frame->child("markers");
    ASSERT_TRUE(markers);
    ASSERT_EQ(markers->childCount(), 2u);
    EXPECT_EQ(attributesOf(*markers->child(size_t(0))), "marker_id=4 ");
    EXPECT_EQ(locationsOf(*markers->child(size_t(0))),
              "camera_id=2 pinned=true x=1.23450000e+003 y=-5.00000000e-001 \n"
              "camera_id=5 pinned=false x=5.00000000e+000 y=1.00000000e+000 \n"
              "camera_id=7 pinned=false x=7.00000000e+000 y=1.00000000e+000 \n");
    EXPECT_EQ(attributesOf(*markers->child(size_t(1))), "marker_id=9 ");
    EXPECT_TRUE(markers->child(size_t(1))->children.empty());

    // Without markers neither the chunk nor its frames get the element (the second chunk).
    XMLDocument doc;
    ASSERT_TRUE(doc.parse(writer.buildDocument(*workspace, "/tmp/w.lkz")));
    const XMLDocument::NodePtr second = doc.root->child("chunks")->child(size_t(1));
    EXPECT_FALSE(second->hasChild("markers") || second->hasChild("scalebars"));
    EXPECT_FALSE(second->child("frames")->child(size_t(0))->hasChild("markers"));
}

TEST(ArchiveMarkers, ScalebarsBetweenCamerasOnlyInTheCurrentVersion) {
    const auto workspace = Workspace::create();
    const auto chunk = workspace->createChunk();
    const auto c0 = chunk->addCameraWithKey(3);
    const auto c1 = chunk->addCameraWithKey(1);
    const auto m0 = chunk->addMarkerWithKey(6);
    const auto m1 = chunk->addMarkerWithKey(2);
    const auto cameraBar = chunk->addCameraScalebarWithKey(5, c0, c1);
    cameraBar->setLabel("cams");
    const auto markerBar = chunk->addMarkerScalebarWithKey(8, m1, m0);
    markerBar->setLabel("marks");
    markerBar->reference.enabled = false;
    markerBar->meta()->setValue("a", "b");
    const struct {
        const char* version;
        const char* bars;
    } cases[] = {
        {"1.0.0", "id=1 label=marks |marker_id=1 |marker_id=0 |meta|\n"},
        {"1.1.0",
         "id=5 label=cams |camera_id=3 |camera_id=1 |\n"
         "id=8 label=marks |marker_id=2 |marker_id=6 |meta|enabled=false |\n"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.version);
        ProjectArchiveWriter writer;
        ASSERT_TRUE(writer.setVersion(row.version));
        const XMLDocument::NodePtr element = writtenChunkElement(writer, *workspace);
        ASSERT_TRUE(element);
        const XMLDocument::NodePtr scalebars = element->child("scalebars");
        ASSERT_TRUE(scalebars);
        std::string text;
        for (const XMLDocument::NodePtr& bar : scalebars->children) {
            text += attributesOf(*bar) + "|";
            for (const XMLDocument::NodePtr& child : bar->children)
                text += (child->name == "meta" ? std::string("meta") : attributesOf(*child)) + "|";
            text += "\n";
        }
        EXPECT_EQ(text, row.bars);
    }
}

TEST(ArchiveMarkers, ReadingKeepsKeysUniqueAndTakesNextKeysForMissingIds) {
    const auto workspace = Workspace::create();
    const auto chunk = workspace->createChunk();
    chunk->addFrame();
    ProjectArchiveReader reader(workspace);
    ASSERT_TRUE(reader.readChunk(
        *parseElement(
            "<chunk><markers next_id=\"1\" extra=\"x\"><marker id=\"3\" label=\"b\" odd=\"1\">"
            "<meta><property name=\"k\" value=\"v\"/></meta><reference x=\"5\" enabled=\"false\"/>"
            "<note/></marker><marker label=\"a\"/><marker id=\"0\"><reference enabled=\"false\"/>"
            "<reference/></marker></markers>"
            "<scalebars next_id=\"2147483647\"><scalebar id=\"2\" label=\"bar\"><endpoint marker_id=\"3\" "
            "camera_id=\"7\"/><endpoint marker_id=\"4\"/><reference enabled=\"false\"/>"
            "<meta><property name=\"s\" value=\"t\"/></meta></scalebar>"
            "<scalebar><endpoint marker_id=\"0\"/><endpoint marker_id=\"0\" /><reference d=\"1.5\"/>"
            "</scalebar></scalebars></chunk>"),
        chunk));
    EXPECT_EQ(chunk->markerKeys(), (std::set<int32_t>{0, 3, 4}));
    EXPECT_EQ(chunk->nextMarkerKey, 5u) << "a stored next key below a key in use is raised past it";
    const auto b = reader.markerById(3);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->label(), "b");
    EXPECT_EQ(b->meta()->value("k", std::string()), "v");
    EXPECT_EQ(b->reference.location, (vector3d{5, 0, 0}));
    EXPECT_TRUE(b->reference.locationSet);
    EXPECT_FALSE(b->reference.enabled);
    const auto a = reader.markerById(4);
    ASSERT_TRUE(a) << "a marker without id takes the next key";
    EXPECT_EQ(a->label(), "a");
    EXPECT_TRUE(a->reference.enabled && !a->reference.locationSet);
    EXPECT_TRUE(reader.markerById(0)->reference.enabled) << "a later reference replaces the flag";
    EXPECT_EQ(chunk->frameAt(0)->markers().size(), 3u) << "every frame holds each marker";

    const auto bar = reader.scalebarById(2);
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->marker0(), b) << "a marker id decides over a camera id";
    EXPECT_EQ(bar->marker1(), a);
    EXPECT_EQ(bar->label(), "bar");
    EXPECT_FALSE(bar->reference.distanceSet);
    EXPECT_FALSE(bar->reference.enabled);
    EXPECT_EQ(bar->meta()->value("s", std::string()), "t");
    const auto unnamed = reader.scalebarById(3);
    ASSERT_TRUE(unnamed) << "a bar without id takes the next key; the largest next_id is not taken";
    EXPECT_EQ(unnamed->label(), "") << "not the joined labels of its ends";
    EXPECT_EQ(unnamed->reference.distance, 1.5);
    EXPECT_TRUE(unnamed->reference.distanceSet && unnamed->reference.enabled);
    EXPECT_EQ(chunk->nextScalebarKey, 4u);
    EXPECT_EQ(chunk->addMarker()->key(), 5);
}

// Each document fails the load; a reader that refuses one leaves the next keys in range.
TEST(ArchiveMarkers, CraftedDocumentsThatFailTheLoad) {
    const std::string twoMarkers =
        "<markers><marker id=\"0\"/><marker id=\"1\"/><marker id=\"2\"/></markers>";
    const struct {
        const char* what;
        std::string chunk;
    } cases[] = {
        {"negative marker id", "<markers><marker id=\"-2\"/></markers>"},
        {"largest int as marker id", "<markers><marker id=\"2147483647\"/></markers>"},
        {"marker id used twice", "<markers><marker id=\"1\"/><marker id=\"1\"/></markers>"},
        {"no key left for a marker without id",
         "<markers next_id=\"2147483646\"><marker/><marker/></markers>"},
        {"location without camera", "<markers><marker id=\"0\"><location x=\"1\"/></marker></markers>"},
        {"location of an unknown camera",
         "<markers><marker id=\"0\"><location camera_id=\"0\" frame=\"0\"/></marker></markers>"},
        {"scale bar with three markers",
         twoMarkers + "<scalebars><scalebar id=\"0\"><endpoint marker_id=\"0\"/><endpoint marker_id=\"1\"/>"
                      "<endpoint marker_id=\"2\"/></scalebar></scalebars>"},
        {"scale bar with one end",
         twoMarkers + "<scalebars><scalebar id=\"0\"><endpoint marker_id=\"0\"/></scalebar></scalebars>"},
        {"scale bar end of an unknown marker",
         twoMarkers + "<scalebars><scalebar><endpoint marker_id=\"0\"/><endpoint marker_id=\"5\"/>"
                      "</scalebar></scalebars>"},
        {"scale bar end of an unknown camera",
         "<scalebars><scalebar><endpoint camera_id=\"0\"/><endpoint "
         "camera_id=\"1\"/></scalebar></scalebars>"},
        {"scale bar id used twice",
         twoMarkers + "<scalebars><scalebar id=\"4\"><endpoint marker_id=\"0\"/><endpoint marker_id=\"1\"/>"
                      "</scalebar><scalebar id=\"4\"><endpoint marker_id=\"0\"/><endpoint marker_id=\"1\"/>"
                      "</scalebar></scalebars>"},
        {"location in a frame that does not exist",
         "<cameras><camera id=\"0\"/></cameras><markers><marker id=\"0\"><location camera_id=\"0\"/>"
         "</marker></markers>"},
        {"scale bar between a marker and a camera",
         "<cameras><camera id=\"0\"/></cameras>" + twoMarkers +
             "<scalebars><scalebar><endpoint marker_id=\"0\"/><endpoint "
             "camera_id=\"0\"/></scalebar></scalebars>"},
        {"frame marker without marker id",
         twoMarkers + "<frames><frame id=\"0\"><markers><marker/></markers></frame></frames>"},
        {"frame marker on an unknown camera",
         "<cameras><camera id=\"0\"/></cameras>" + twoMarkers +
             "<frames><frame id=\"0\"><markers><marker marker_id=\"1\"><location camera_id=\"5\"/>"
             "</marker></markers></frame></frames>"},
        {"negative scale bar id",
         twoMarkers + "<scalebars><scalebar id=\"-7\"><endpoint marker_id=\"0\"/><endpoint marker_id=\"1\"/>"
                      "</scalebar></scalebars>"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.what);
        const auto workspace = Workspace::create();
        ProjectArchiveReader reader(workspace);
        EXPECT_FALSE(reader.readDocument(*parseElement(kOneChunk + row.chunk + kEnd)));
    }
}

TEST(ArchiveMarkers, FrameMarkersNeedAKnownMarker) {
    const auto workspace = Workspace::create();
    const auto chunk = workspace->createChunk();
    const auto frame = chunk->addFrame();
    ProjectArchiveReader reader(workspace);
    ASSERT_TRUE(
        reader.readChunk(*parseElement("<chunk><markers><marker id=\"6\"/></markers></chunk>"), chunk));
    EXPECT_TRUE(reader.readFrameMarkers(
        *parseElement("<markers><marker marker_id=\"6\" odd=\"1\"><other/></marker><note/></markers>"),
        *frame));
    for (const char* text :
         {"<markers><marker/></markers>", "<markers><marker marker_id=\"5\"/></markers>",
          "<markers><marker marker_id=\"6\"><location camera_id=\"0\"/></marker></markers>"}) {
        EXPECT_FALSE(reader.readFrameMarkers(*parseElement(text), *frame)) << text;
    }
}

// Older layouts: a camera's "frames" child makes the frames; "photo_id" is the camera id and wins
// over "camera_id" in a location, while a ground-control record takes "camera_id" first.
TEST(ArchiveMarkers, OlderCameraIdNamesInLocationsAndRecords) {
    const std::string doc =
        "<document version=\"1.0.0\"><chunk><cameras>"
        "<camera id=\"3\" label=\"c3\"><frames><frame/><frame/></frames></camera>"
        "<camera id=\"4\" label=\"c4\"><frames><frame/></frames></camera></cameras>"
        "<markers><marker id=\"0\" label=\"m\"><location camera_id=\"3\" photo_id=\"4\" x=\"1\" y=\"2\"/>"
        "<location camera_id=\"3\" frame=\"1\" pinned=\"true\" x=\"5\"/></marker>"
        "<marker id=\"1\" label=\"n\"/></markers>"
        "<scalebars><scalebar id=\"0\"><endpoint camera_id=\"3\"/><endpoint marker_id=\"0\"/>"
        "<endpoint camera_id=\"4\"/><endpoint marker_id=\"1\"/></scalebar>"
        "<scalebar id=\"1\"><endpoint camera_id=\"4\"/><endpoint camera_id=\"3\"/></scalebar></scalebars>"
        "<ground_control><record photo_id=\"3\" x=\"7\"/><record camera_id=\"4\" photo_id=\"3\" yaw=\"9\"/>"
        "</ground_control></chunk></document>";
    const auto workspace = Workspace::create();
    ProjectArchiveReader reader(workspace);
    ASSERT_TRUE(reader.readDocument(*parseElement(doc)));
    const auto chunk = reader.cameraById(3)->chunk();
    ASSERT_TRUE(chunk);
    ASSERT_EQ(chunk->frameCount(), 2u);
    const auto marker = reader.markerById(0);
    const auto first = chunk->frameAt(0)->matchingMarker(marker);
    EXPECT_EQ(first->cameraKeys(), (std::set<int32_t>{4}));
    EXPECT_EQ(first->projectionByKey(4).x, 1.0f);
    EXPECT_EQ(first->projectionByKey(4).y, 2.0f);
    EXPECT_FALSE(first->projectionByKey(4).pinned);
    const auto second = chunk->frameAt(1)->matchingMarker(marker);
    EXPECT_EQ(second->cameraKeys(), (std::set<int32_t>{3}));
    EXPECT_TRUE(second->projectionByKey(3).pinned);

    // Two markers among the ends make a marker bar; two cameras alone a camera bar.
    EXPECT_EQ(reader.scalebarById(0)->marker0(), marker);
    EXPECT_FALSE(reader.scalebarById(0)->camera0());
    EXPECT_EQ(reader.scalebarById(1)->camera0(), reader.cameraById(4));
    EXPECT_EQ(reader.scalebarById(1)->camera1(), reader.cameraById(3));

    const CameraReference& c3 = reader.cameraById(3)->reference;
    EXPECT_EQ(c3.location, (vector3d{7, 0, 0}));
    EXPECT_TRUE(c3.locationSet);
    EXPECT_FALSE(c3.rotationSet);
    const CameraReference& c4 = reader.cameraById(4)->reference;
    EXPECT_EQ(c4.rotation, (vector3d{9, 0, 0}));
    EXPECT_TRUE(c4.rotationSet);
    EXPECT_FALSE(c4.locationSet);
}

class ArchiveMarkersTest : public TempFolderTest {};

// Placed markers and both kinds of bars through a save and a load: the current version keeps keys
// and camera bars, older ones renumber by position and drop camera bars.
TEST_F(ArchiveMarkersTest, ProjectionsAndBarsComeBackInTheirFrames) {
    const auto source = Workspace::create();
    const auto chunk = placedMarkersChunk(source);
    const auto cameraBar = chunk->addCameraScalebarWithKey(6, chunk->camera(7), chunk->camera(2));
    cameraBar->reference.distance = 3;
    cameraBar->reference.distanceSet = true;
    cameraBar->reference.enabled = false;
    chunk->addMarkerScalebarWithKey(2, chunk->marker(4), chunk->marker(9))->setLabel("mn");
    for (const char* version : {"1.1.0", "1.0.0", "0.9.0"}) {
        SCOPED_TRACE(version);
        const bool current = std::string(version) == "1.1.0";
        ProjectArchiveWriter writer;
        ASSERT_TRUE(writer.setVersion(version));
        const std::string file = path(std::string(version) + ".lkz");
        ASSERT_TRUE(writer.save(source, file, nullptr));
        const auto target = Workspace::create();
        ProjectArchiveReader reader(target);
        ASSERT_TRUE(reader.load(file, nullptr));
        const auto back = target->chunk(0);
        ASSERT_EQ(back->frameCount(), chunk->frameCount());
        // Camera keys 7, 2, 5 are positions 0, 1, 2 before the current version.
        const int32_t key2 = current ? 2 : 1;
        const int32_t key5 = current ? 5 : 2;
        const int32_t key7 = current ? 7 : 0;
        const auto m = back->marker(current ? 4 : 0);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->label(), "m");
        EXPECT_EQ(metaText(*m->meta()), "k=v;");
        const auto first = back->frameAt(0)->matchingMarker(m);
        EXPECT_EQ(first->cameraKeys(), (std::set<int32_t>{key2, key5, key7}));
        EXPECT_EQ(first->projectionByKey(key2).x, 1234.5f);
        EXPECT_TRUE(first->projectionByKey(key2).pinned);
        EXPECT_EQ(first->projectionByKey(key7).x, 7.0f);
        const auto second = back->frameAt(1)->matchingMarker(m);
        EXPECT_EQ(second->cameraKeys(), (std::set<int32_t>{key2}));
        EXPECT_EQ(second->projectionByKey(key2).y, 3.0f);
        const auto n = back->marker(current ? 9 : 1);
        ASSERT_TRUE(n);
        EXPECT_EQ(n->reference.location, (vector3d{0.1, 2, 3}));
        EXPECT_TRUE(back->frameAt(1)->matchingMarker(n)->cameraKeys().empty());

        ASSERT_EQ(back->scalebarCount(), current ? 2u : 1u);
        const auto bar = back->scalebarAt(current ? 1 : 0);
        EXPECT_EQ(bar->label(), "mn");
        EXPECT_EQ(bar->marker0(), m);
        EXPECT_EQ(bar->marker1(), n);
        if (current) {
            EXPECT_EQ(back->nextScalebarKey, 7u);
            EXPECT_EQ(back->nextMarkerKey, 10u);
            const auto cams = back->scalebar(6);
            ASSERT_TRUE(cams);
            EXPECT_EQ(cams->camera0(), back->camera(7));
            EXPECT_EQ(cams->camera1(), back->camera(2));
            EXPECT_EQ(cams->reference.distance, 3.0);
            EXPECT_FALSE(cams->reference.enabled);
        }
    }
}

// The oldest version reads back the projections on its photo-set cameras.
TEST_F(ArchiveMarkersTest, OldestVersionKeepsProjectionsOnPhotoSetCameras) {
    const auto source = Workspace::create();
    const auto chunk = placedMarkersChunk(source);
    givePhotos(*chunk, dir_.string(), {7, 2});
    ProjectArchiveWriter writer;
    ASSERT_TRUE(writer.setVersion("0.8.5"));
    const std::string file = path("old.lkz");
    ASSERT_TRUE(writer.save(source, file, nullptr));
    const auto target = Workspace::create();
    ProjectArchiveReader reader(target);
    ASSERT_TRUE(reader.load(file, nullptr));
    const auto back = target->chunk(0);
    ASSERT_EQ(back->cameraCount(), 2u);
    const auto m = back->marker(0);
    ASSERT_TRUE(m);
    const auto placed = back->frameAt(0)->matchingMarker(m);
    ASSERT_EQ(placed->cameraKeys().size(), 2u);
    for (const auto& camera : back->frameAt(0)->camerasByKeys(placed->cameraKeys())) {
        ASSERT_TRUE(camera->photo());
        const bool two = camera->photo()->path().find("2.jpg") != std::string::npos;
        EXPECT_EQ(placed->projection(*camera).x, two ? 1234.5f : 7.0f) << camera->photo()->path();
    }
}
