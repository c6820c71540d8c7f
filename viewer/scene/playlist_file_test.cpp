#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include <QSignalSpy>

#include "project/xml_member_test_util.h"
#include "project/xml_mutants_test_util.h"
#include "viewer/scene/scene.h"
#include "viewer/scene/scene_test_files.h"

namespace {

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Counts every signal of a scene.
struct Signals {
    QSignalSpy loaded, saved, site, workspace;
    explicit Signals(viewer::Scene& scene)
        : loaded(&scene, &viewer::Scene::workspaceLoaded),
          saved(&scene, &viewer::Scene::workspaceSaved),
          site(&scene, &viewer::Scene::siteModified),
          workspace(&scene, &viewer::Scene::workspaceModified) {}
    int total() const { return int(loaded.count() + saved.count() + site.count() + workspace.count()); }
};

}  // namespace

TEST(PlaylistFile, EmptySiteAndVisibilityValues) {
    scene_test::TempDir dir;
    viewer::Scene scene;
    scene.addSite();
    Signals spy(scene);
    ASSERT_TRUE(scene.savePlaylist(dir / "empty.3dv"));
    EXPECT_EQ(spy.saved.count(), 1);
    const std::string text = readFile(dir / "empty.3dv");
    EXPECT_NE(text.find("<document>\n  <site>\n    <datasets/>\n  </site>\n</document>"), std::string::npos)
        << text;
    viewer::Scene back;
    ASSERT_TRUE(back.loadPlaylist(dir / "empty.3dv"));
    ASSERT_EQ(back.sites().size(), 1u);
    const viewer::Site& site = *back.sites()[0];
    EXPECT_TRUE(site.datasets().empty() && site.title().empty() && !site.cameraTrack() &&
                !site.hasDefaultCamera() && !site.hasThumbnail());

    for (const char* name : {"a.tls", "b.tls", "c.tls", "d.tls", "e.tls"})
        scene_test::writeTls(dir / name);
    tls_test::writeFile(dir / "visible.3dv", R"(<?xml version="1.0" encoding="UTF-8"?>
<document>
  <site>
    <datasets>
      <dataset path="a.tls" visible="false"/>
      <dataset path="b.tls" visible="0"/>
      <dataset path="c.tls" visible="no"/>
      <dataset path="d.tls" visible="1"/>
      <dataset path="e.tls"/>
      <dataset path="missing.tls"/>
    </datasets>
  </site>
  <dataset path=""/>
  <dataset path="a.tls"/>
</document>
)");
    ASSERT_TRUE(back.loadPlaylist(dir / "visible.3dv"));
    ASSERT_EQ(back.sites().size(), 2u);
    std::vector<bool> visible;
    for (const auto& dataset : back.sites()[0]->datasets())
        visible.push_back(dataset->isVisible());
    EXPECT_EQ(visible, (std::vector<bool>{false, false, false, true, true}));
    EXPECT_EQ(back.sites()[1]->datasets().size(), 1u);
    ASSERT_TRUE(back.savePlaylist(dir / "visible.3dv"));
    const std::string written = readFile(dir / "visible.3dv");
    EXPECT_NE(written.find(R"(<dataset path="a.tls" visible="false"/>)"), std::string::npos) << written;
    EXPECT_NE(written.find("<dataset path=\"e.tls\"/>\n    </datasets>"), std::string::npos) << written;
}

TEST(PlaylistFile, RelativePathsSurviveMovingTheFolders) {
    scene_test::TempDir dir;
    std::filesystem::create_directories(dir / "before/list");
    std::filesystem::create_directories(dir / "before/other");
    scene_test::writeTls(dir / "before/other/model.tls");
    viewer::Scene scene;
    ASSERT_TRUE(scene.addDatasets({dir / "before/other/model.tls"}, nullptr));
    ASSERT_TRUE(scene.savePlaylist(dir / "before/list/tour.3dv"));
    EXPECT_NE(readFile(dir / "before/list/tour.3dv").find(R"(path="../other/model.tls")"), std::string::npos);
    scene.unloadAll();
    std::filesystem::rename(dir / "before", dir / "after");
    ASSERT_TRUE(scene.loadPlaylist(dir / "after/list/tour.3dv"));
    ASSERT_EQ(scene.sites()[0]->datasets().size(), 1u);
    EXPECT_EQ(scene.sites()[0]->datasets()[0]->path(), dir / "after/other/model.tls");
    EXPECT_EQ(scene.sites()[0]->title(), "model");
}

TEST(PlaylistFile, TracksCamerasTextsAndThumbnailsRoundTrip) {
    scene_test::TempDir dir;
    viewer::Scene scene;
    const std::string texts[3] = {"Title <&> \xc3\xa9", "two\nlines", "author"};
    const int loops[2] = {viewer::CameraTrack::LoopOn, viewer::CameraTrack::LoopSwing};
    for (int s = 0; s < 2; ++s) {
        auto site = scene.addSite();
        site->setTitle(texts[0]);
        site->setDescription(texts[1]);
        site->setAuthor(texts[2]);
        auto track = std::make_shared<viewer::CameraTrack>();
        track->setLabel(s == 0 ? "flight.path" : "");
        track->setLoopMode(loops[s]);
        track->insert(0.1, {osg::Vec3d(1.5, -2, 1234.56789), osg::Quat(0, 0, 0, 1), "lighting=off"});
        track->insert(1.0 / 3, {osg::Vec3d(0.001, 2, 3), osg::Quat(0.5, 0.5, -0.5, 0.5), ""});
        site->setCameraTrack(track);
        viewer::CameraPose pose;
        pose.position.set(4, 5, 6.25);
        pose.rotation.set(0, 0, std::sqrt(0.5), std::sqrt(0.5));
        site->setDefaultCamera(pose);
        image<unsigned char> picture(5, 3, 4);
        for (uint64_t i = 0; i < 60; ++i)
            picture.data[i] = static_cast<unsigned char>(i * 37 + s);
        site->setThumbnail(&picture);
    }
    ASSERT_TRUE(scene.savePlaylist(dir / "tour.3dv"));
    const std::string text = readFile(dir / "tour.3dv");
    for (const char* expected :
         {R"(<point time="0.3333333333333333" pos="0.001 2 3" rot="0.5 0.5 -0.5 0.5"/>)",
          R"(<point time="0.1" pos="1.5 -2 1234.56789" rot="0 0 0 1" opt="lighting=off"/>)",
          R"(<camera_path label="flight.path" loop="on">)", R"(<camera_path loop="swing">)",
          "<title>Title &lt;&amp;&gt; \xc3\xa9</title>"})
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;

    viewer::Scene back;
    ASSERT_TRUE(back.loadPlaylist(dir / "tour.3dv"));
    ASSERT_EQ(back.sites().size(), 2u);
    for (int s = 0; s < 2; ++s) {
        const viewer::Site& site = *back.sites()[size_t(s)];
        const viewer::Site& original = *scene.sites()[size_t(s)];
        EXPECT_EQ(site.title(), texts[0]);
        EXPECT_EQ(site.description(), texts[1]);
        EXPECT_EQ(site.author(), texts[2]);
        ASSERT_TRUE(site.cameraTrack());
        EXPECT_EQ(site.cameraTrack()->label(), original.cameraTrack()->label());
        EXPECT_EQ(site.cameraTrack()->loopMode(), loops[s]);
        ASSERT_EQ(site.cameraTrack()->points().size(), 2u);
        auto a = site.cameraTrack()->points().begin();
        auto b = original.cameraTrack()->points().begin();
        for (; b != original.cameraTrack()->points().end(); ++a, ++b) {
            EXPECT_EQ(a->first, b->first);
            EXPECT_EQ(a->second.position, b->second.position);
            EXPECT_EQ(a->second.rotation, b->second.rotation);
            EXPECT_EQ(a->second.option, b->second.option);
        }
        ASSERT_TRUE(site.hasDefaultCamera());
        EXPECT_EQ(site.defaultCamera().position, original.defaultCamera().position);
        EXPECT_EQ(site.defaultCamera().rotation, original.defaultCamera().rotation);
        EXPECT_EQ(site.thumbnailBytes(), original.thumbnailBytes());
    }

    // A track with loop off carries no loop attribute and reads back off.
    scene.sites()[0]->cameraTrack()->setLoopMode(viewer::CameraTrack::LoopOff);
    ASSERT_TRUE(scene.savePlaylist(dir / "tour.3dv"));
    EXPECT_NE(readFile(dir / "tour.3dv").find(R"(<camera_path label="flight.path">)"), std::string::npos);
    ASSERT_TRUE(back.loadPlaylist(dir / "tour.3dv"));
    EXPECT_EQ(back.sites()[0]->cameraTrack()->loopMode(), viewer::CameraTrack::LoopOff);
}

TEST(PlaylistFile, RepeatedTimesAndMissingNumbers) {
    scene_test::TempDir dir;
    tls_test::writeFile(dir / "points.3dv", R"(<document><site>
  <camera_path loop="swing">
    <point time="2" pos="1 2 3" rot="0 0 0 1"/>
    <point time="2" pos="9 9 9" rot="0 0 0 1"/>
  </camera_path>
</site></document>)");
    viewer::Scene scene;
    ASSERT_TRUE(scene.loadPlaylist(dir / "points.3dv"));
    const viewer::Site& site = *scene.sites()[0];
    const auto& points = site.cameraTrack()->points();
    ASSERT_EQ(points.size(), 1u);
    EXPECT_EQ(site.cameraTrack()->loopMode(), viewer::CameraTrack::LoopSwing);
    EXPECT_EQ(points.at(2).position, osg::Vec3d(1, 2, 3));

    // Numbers that are not there, a loop or an element of no name the writer writes, and a
    // dataset renamed or cut to text: the playlist is refused, naming the element, where the
    // reader filled in zeros or left the item out.
    const struct {
        const char* inside;
        const char* fault;
    } cases[] = {
        {"<default_camera pos=\"1 2\" rot=\"0 0 0 1\"/>",
         "element default_camera, attribute pos: 2 numbers where 3 are needed"},
        {"<default_camera pos=\"1 2 3\" rot=\"0 1\"/>",
         "element default_camera, attribute rot: 2 numbers where 4 are needed"},
        {"<default_camera pos=\"1 2 nan\" rot=\"0 0 0 1\"/>",
         "element default_camera, attribute pos: \"nan\" is not a finite number"},
        {"<camera_path loop=\"sometimes\"/>",
         "element camera_path, attribute loop: \"sometimes\" is not a name it takes"},
        {"<camera_path><anything pos=\"7\" rot=\"0 1\"/></camera_path>",
         "element camera_path: element anything is unknown"},
        {"<datasets><datasez path=\"a.tls\"/></datasets>", "element datasets: element datasez is unknown"},
        {"<datasets>dataset path=\"a.tls\"/></datasets>", "element datasets: text where it holds none"},
        // The decoder skips what is no base64, and the writer writes no empty text, label or
        // thumbnail: each read as another site.
        {"<thumbnail>iVBO=w0KGgo</thumbnail>", "element thumbnail: the text is no base64"},
        {"<thumbnail>abc</thumbnail>", "element thumbnail: the text is no base64"},
        {"<thumbnail></thumbnail>", "element thumbnail: the text is no base64"},
        {"<author></author>", "element author: \"\" is not a name"},
        {"<camera_path label=\"\"/>", "element camera_path, attribute label: \"\" is not a name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.inside);
        tls_test::writeFile(dir / "bad.3dv",
                            std::string("<document><site>") + c.inside + "</site></document>");
        std::vector<std::string> refusals;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(scene.loadPlaylist(dir / "bad.3dv", &refusals));
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(refusals, std::vector<std::string>{dir / "bad.3dv" + ": the file is damaged: " + c.fault});
        ASSERT_EQ(scene.sites().size(), 1u);
        EXPECT_EQ(scene.sites()[0]->cameraTrack()->points().at(2).position, osg::Vec3d(1, 2, 3));
    }
}

// A document of one site listing `count` datasets of that path.
std::string siteListing(const std::string& path, size_t count) {
    std::string text = "<document><site><datasets>";
    for (size_t i = 0; i < count; ++i)
        text += "<dataset path=\"" + path + "\"/>";
    return text + "</datasets></site></document>";
}

TEST(PlaylistFile, FailedReadsKeepTheListAnnounceNothingAndSayWhy) {
    scene_test::TempDir dir;
    scene_test::writeTls(dir / "a.tls");
    tls_test::writeFile(dir / "damaged.tls", "not a tiled model");
    tls_test::writeFile(dir / "notes.txt", "text");
    viewer::Scene scene;
    scene.addSite()->setTitle("kept");
    const std::string playlist = dir / "bad.3dv";
    const struct {
        const char* name;
        std::string text;
        // Each refusal line in order: the file it names (relative to the folder) and a part of the
        // reason.
        std::vector<std::pair<std::string, std::string>> lines;
    } cases[] = {
        {"empty document", "<document/>", {{"bad.3dv", "holds no site"}}},
        {"empty file", "", {{"bad.3dv", "not a playlist"}}},
        {"malformed", "<document><site>", {{"bad.3dv", "not a playlist"}}},
        {"other root", "<playlist><site/></playlist>", {{"bad.3dv", "not a playlist"}}},
        {"sites whose datasets are missing",
         "<document><dataset path=\"gone.tls\"><title>discarded</title></dataset><dataset path=\"\"/>"
         "</document>",
         {{"bad.3dv", "none of its datasets opens"},
          {"gone.tls", "can't open the file"},
          {"bad.3dv", "a dataset entry names no file and is left out"}}},
        {"nested one level deeper than the parser takes",
         "<document><site>" + nestedElements(255, "x") + "</site></document>",
         {{"bad.3dv", "the file is damaged: elements nested deeper than 256"}}},
        {"nested 200,000 levels",
         "<document>" + nestedElements(200000, "site") + "</document>",
         {{"bad.3dv", "the file is damaged: elements nested deeper than 256"}}},
        {"a site whose datasets all fail, each named once",
         "<document><site><title>t</title><datasets><dataset path=\"gone.tls\"/><dataset path=\"gone.tls\"/>"
         "<dataset path=\"damaged.tls\"/><dataset path=\"notes.txt\"/></datasets></site></document>",
         {{"bad.3dv", "none of its datasets opens"},
          {"gone.tls", "can't open the file"},
          {"damaged.tls", "not a tiled model file"},
          {"notes.txt", "not a dataset file"}}},
        {"more datasets than a playlist may list",
         siteListing("a.tls", viewer::kMaxPlaylistDatasets + 1),
         {{"bad.3dv", "lists " + std::to_string(viewer::kMaxPlaylistDatasets + 1) + " datasets"}}},
    };
    Signals spy(scene);
    for (const auto& c : cases) {
        tls_test::writeFile(playlist, c.text);
        std::vector<std::string> refusals;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(scene.loadPlaylist(playlist, &refusals)) << c.name;
        const std::string printed = testing::internal::GetCapturedStdout();
        ASSERT_EQ(scene.sites().size(), 1u) << c.name;
        EXPECT_EQ(scene.sites()[0]->title(), "kept");
        EXPECT_EQ(spy.total(), 0) << c.name;
        ASSERT_EQ(refusals.size(), c.lines.size()) << c.name << ": " << printed;
        for (size_t i = 0; i < refusals.size(); ++i) {
            const std::string file = dir / c.lines[i].first;
            EXPECT_EQ(refusals[i].rfind(file + ": ", 0), 0u) << c.name << ": " << refusals[i];
            EXPECT_NE(refusals[i].find(c.lines[i].second), std::string::npos)
                << c.name << ": " << refusals[i];
            EXPECT_NE(printed.find(refusals[i] + "\n"), std::string::npos) << c.name;
        }
    }
    std::vector<std::string> refusals;
    EXPECT_FALSE(scene.loadPlaylist(dir / "missing.3dv", &refusals));
    EXPECT_EQ(refusals, (std::vector<std::string>{dir / "missing.3dv" + ": can't open the file"}));
    EXPECT_FALSE(scene.savePlaylist(dir / "no/such/folder/list.3dv"));
    EXPECT_EQ(spy.total(), 0);
}

// A file listed again is opened once per visibility and shared, also across sites; a site shows
// each dataset once; a playlist at the bound still opens; a file that fails among files that open
// is named, and the playlist opens.
TEST(PlaylistFile, FilesListedManyTimesOpenOnce) {
    scene_test::TempDir dir;
    scene_test::writeTls(dir / "a.tls");
    tls_test::writeFile(dir / "shared.3dv", R"(<document>
  <site><datasets>
    <dataset path="a.tls"/><dataset path="a.tls" visible="false"/><dataset path="a.tls"/>
    <dataset path="./a.tls" visible="0"/><dataset path="gone.tls"/><dataset path="gone.tls"/>
    <dataset path=""/><dataset visible="true"/>
  </datasets></site>
  <site><datasets><dataset path="a.tls"/></datasets></site>
  <dataset path="a.tls"/>
</document>)");
    viewer::Scene scene;
    std::vector<std::string> refusals;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(scene.loadPlaylist(dir / "shared.3dv", &refusals));
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(scene.sites().size(), 3u);
    const auto& first = scene.sites()[0]->datasets();
    ASSERT_EQ(first.size(), 2u);
    EXPECT_TRUE(first[0]->isVisible());
    EXPECT_FALSE(first[1]->isVisible());
    EXPECT_EQ(scene.sites()[1]->datasets(), (std::vector<std::shared_ptr<Dataset>>{first[0]}));
    EXPECT_EQ(scene.sites()[2]->datasets(), (std::vector<std::shared_ptr<Dataset>>{first[0]}));
    const std::string unnamed = dir / "shared.3dv" + ": a dataset entry names no file and is left out";
    EXPECT_EQ(refusals,
              (std::vector<std::string>{dir / "gone.tls" + ": can't open the file", unnamed, unnamed}));

    tls_test::writeFile(dir / "many.3dv", siteListing("a.tls", viewer::kMaxPlaylistDatasets));
    ASSERT_TRUE(scene.loadPlaylist(dir / "many.3dv", &refusals));
    ASSERT_EQ(scene.sites().size(), 1u);
    EXPECT_EQ(scene.sites()[0]->datasets().size(), 1u);
    EXPECT_TRUE(refusals.empty());
}

// A site nested as deep as the parser takes is parsed, and then refused for the first element no
// playlist holds; one level more is refused for its depth (above).
TEST(PlaylistFile, ASiteNestedToTheParsersBoundIsParsedAndRefusedForItsElements) {
    scene_test::TempDir dir;
    tls_test::writeFile(dir / "deep.3dv", "<document><site><title>deep</title>" + nestedElements(254, "x") +
                                              "</site></document>");
    viewer::Scene scene;
    std::vector<std::string> refusals;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(scene.loadPlaylist(dir / "deep.3dv", &refusals));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(refusals, std::vector<std::string>{
                            dir / "deep.3dv" + ": the file is damaged: element site: element x is unknown"});
}

TEST(PlaylistFile, SavingReplacesTheOldFileWhole) {
    scene_test::TempDir dir;
    viewer::Scene scene;
    scene.addSite()->setTitle("old");
    ASSERT_TRUE(scene.savePlaylist(dir / "list.3dv"));
    // A second name of the old file: writing over the file in place would change it too.
    std::filesystem::create_hard_link(dir / "list.3dv", dir / "backup.3dv");
    const std::string old = readFile(dir / "backup.3dv");
    scene.sites()[0]->setTitle("new");
    ASSERT_TRUE(scene.savePlaylist(dir / "list.3dv"));
    EXPECT_EQ(readFile(dir / "backup.3dv"), old);
    EXPECT_NE(readFile(dir / "list.3dv").find("<title>new</title>"), std::string::npos);
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path))
        files += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 2u);
}

// Two windows on one playlist: each saves its own, until the other has saved it since it was read;
// that save is refused naming the file and why, and leaves the other's file as it was.
TEST(PlaylistFile, ASaveOverAPlaylistSavedElsewhereSinceItWasReadIsRefused) {
    scene_test::TempDir dir;
    const std::string list = dir / "list.3dv";
    {
        viewer::Scene first;
        first.addSite()->setTitle("first");
        ASSERT_TRUE(first.savePlaylist(list));
    }
    viewer::Scene a, b;
    ASSERT_TRUE(a.loadPlaylist(list));
    ASSERT_TRUE(b.loadPlaylist(list));
    a.sites()[0]->setTitle("by a");
    ASSERT_TRUE(a.savePlaylist(list));
    a.sites()[0]->setTitle("by a again");
    ASSERT_TRUE(a.savePlaylist(list));
    const std::string saved = readFile(list);
    b.sites()[0]->setTitle("by b");
    std::string reason;
    EXPECT_FALSE(b.savePlaylist(list, &reason));
    EXPECT_EQ(reason, list + ": it was saved by someone else since this window read it");
    EXPECT_EQ(readFile(list), saved);
    // Another name is its own to write; read again, the playlist is b's to save.
    EXPECT_TRUE(b.savePlaylist(dir / "copy.3dv"));
    ASSERT_TRUE(b.loadPlaylist(list));
    EXPECT_TRUE(b.savePlaylist(list));
}

TEST(PlaylistFile, GeoreferencedSiteKeepsItsFrameViewsAndTrack) {
    scene_test::TempDir dir;
    scene_test::writeGeoreferencedTls(dir.path, "geo");
    viewer::Scene scene;
    ASSERT_TRUE(scene.addDatasets({dir / "geo.tls"}, nullptr));
    const auto site = scene.sites()[0];
    const box3d bounds = site->bounds();
    site->setDefaultCamera(site->defaultView());
    site->setCameraTrack(site->orbitTrack());
    ASSERT_TRUE(scene.savePlaylist(dir / "geo.3dv"));

    viewer::Scene back;
    ASSERT_TRUE(back.loadPlaylist(dir / "geo.3dv"));
    const auto read = back.sites()[0];
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(read->siteMatrix()[i], site->siteMatrix()[i], 1e-9) << i;
    const box3d readBounds = read->bounds();
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(readBounds.min[k], bounds.min[k], 1e-6);
        EXPECT_NEAR(readBounds.max[k], bounds.max[k], 1e-6);
        // Metres around the origin, not thousands of kilometres away in float.
        EXPECT_LT(std::abs(readBounds.max[k]), 1000);
    }
    // The saved views still frame the data: the camera looks at the bounds' centre from its
    // distance, and so do the orbit's points.
    const osg::Vec3d centre((bounds.min.x + bounds.max.x) / 2, (bounds.min.y + bounds.max.y) / 2,
                            (bounds.min.z + bounds.max.z) / 2);
    const viewer::CameraPose home = read->homeView();
    const osg::Vec3d towards = centre - home.position;
    EXPECT_NEAR((home.rotation * osg::Vec3d(0, 0, -1)) * towards / towards.length(), 1, 1e-9);
    viewer::TrackPoint point;
    ASSERT_TRUE(read->cameraTrack()->pointAt(1.23, point));
    const osg::Vec3d fromOrbit = centre - point.position;
    EXPECT_NEAR((point.rotation * osg::Vec3d(0, 0, -1)) * fromOrbit / fromOrbit.length(), 1, 1e-6);
}

// The mutants of a saved playlist tried in every run; the long run (LUMAK_MUTANTS=5000, with the
// benchmarks) tries thousands.
size_t mutantsPerRun() {
    const char* const count = std::getenv("LUMAK_MUTANTS");
    return count && std::atoi(count) > 0 ? size_t(std::atoi(count)) : 160;
}

// A saved playlist, changed one byte or one token at a time: each mutant is refused, opens with a
// line for what it left out, or opens to the original's values or to those the changed text
// says, never to values the file does not hold.
TEST(PlaylistFile, MutantsAreRefusedLeftOutOrReadAsTheyStand) {
    scene_test::TempDir dir;
    scene_test::writeTls(dir / "a.tls");
    scene_test::writeTls(dir / "b.tls");
    tls_test::writeFile(dir / "made.3dv", R"(<document>
  <site><title>Tour &lt;1&gt;</title><description>two
lines</description><author>me</author>
    <datasets><dataset path="a.tls"/><dataset path="b.tls" visible="false"/></datasets>
    <camera_path label="flight" loop="swing">
      <point time="0.5" pos="1.5 -2 1234.56789" rot="0 0 0 1" opt="lighting=off"/>
      <point time="2" pos="4 5 6" rot="0.5 0.5 -0.5 0.5"/>
    </camera_path>
    <default_camera pos="1 2 3.25" rot="0 0 0.7071067811865476 0.7071067811865476"/>
  </site>
  <site><datasets><dataset path="b.tls"/></datasets>
    <camera_path loop="on"><point time="1" pos="0 0 1" rot="0 0 0 1"/></camera_path></site>
</document>)");
    viewer::Scene made;
    ASSERT_TRUE(made.loadPlaylist(dir / "made.3dv"));
    image<unsigned char> picture(5, 3, 4);
    for (uint64_t i = 0; i < 60; ++i)
        picture.data[i] = static_cast<unsigned char>(i * 37);
    made.sites()[0]->setThumbnail(&picture);
    ASSERT_TRUE(made.savePlaylist(dir / "tour.3dv"));
    const std::string text = readFile(dir / "tour.3dv");

    // What a scene holds is what it saves: the values read, as the writer writes them.
    const auto read = [&](const std::string& mutant) {
        xml_mutants::Reading reading;
        tls_test::writeFile(dir / "mutant.3dv", mutant);
        viewer::Scene scene;
        std::vector<std::string> refusals;
        testing::internal::CaptureStdout();
        reading.opened = scene.loadPlaylist(dir / "mutant.3dv", &refusals);
        testing::internal::GetCapturedStdout();
        reading.saidLine = !refusals.empty();
        if (reading.opened && scene.savePlaylist(dir / "values.3dv"))
            reading.values = readFile(dir / "values.3dv");
        return reading;
    };
    const xml_mutants::Reading original = read(text);
    ASSERT_EQ(original.values, text);
    const xml_mutants::Tally tally = xml_mutants::tally(
        xml_mutants::mutantsOf(text, mutantsPerRun(), xml_mutants::mutantSeed()), original, read);
    std::cout << "playlist: " << tally.tried << " mutants, " << tally.refused << " refused, " << tally.leftOut
              << " left out with a line, " << tally.same << " read as the original, " << tally.another
              << " read as they stand, " << tally.wrong.size() << " wrong" << std::endl;
    EXPECT_GT(tally.refused, 0u);
    std::string wrong;
    for (const std::string& how : tally.wrong)
        wrong += "  " + how + "\n";
    EXPECT_TRUE(tally.wrong.empty()) << tally.wrong.size()
                                     << " mutants opened to values the file does not hold:\n"
                                     << wrong;
}
