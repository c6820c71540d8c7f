#include "viewer/scene/scene.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include "viewer/datasets/dataset_registry.h"
#include "viewer/scene/scene_test_files.h"

namespace {

// The signals of a scene in the order they came, as "name(flags)" texts.
class SignalLog {
public:
    explicit SignalLog(viewer::Scene& scene) {
        connections = {QObject::connect(&scene, &viewer::Scene::workspaceModified,
                                        [this](int f) { add("workspace", f); }),
                       QObject::connect(&scene, &viewer::Scene::siteModified,
                                        [this](viewer::Site*, int f) { add("site", f); }),
                       QObject::connect(&scene, &viewer::Scene::workspaceLoaded,
                                        [this] { entries.push_back("loaded"); })};
    }
    ~SignalLog() {
        for (const auto& connection : connections)
            QObject::disconnect(connection);
    }
    std::vector<QMetaObject::Connection> connections;
    void add(const char* name, int flags) {
        entries.push_back(std::string(name) + "(" + std::to_string(flags) + ")");
    }
    std::vector<std::string> entries;
};

using Log = std::vector<std::string>;

}  // namespace

TEST(SceneSites, NextAndPreviousWrapAndTheCurrentSiteFallsBack) {
    viewer::Scene scene;
    scene.nextSite();
    scene.previousSite();
    EXPECT_FALSE(scene.currentSite());
    const auto a = scene.addSite();
    {
        SignalLog log(scene);
        scene.nextSite();
        scene.previousSite();
        scene.setCurrentSite(a);
        EXPECT_TRUE(log.entries.empty());
    }
    // Setting the fallback first site emits nothing but keeps it: new sites do not take over.
    const auto b = scene.addSite();
    const auto c = scene.addSite();
    EXPECT_EQ(scene.currentSite(), a);
    QSignalSpy spy(&scene, &viewer::Scene::workspaceModified);
    scene.setCurrentSite(c);
    scene.nextSite();
    EXPECT_EQ(scene.currentSite(), a);
    scene.previousSite();
    EXPECT_EQ(scene.currentSite(), c);
    EXPECT_EQ(spy.count(), 3);
    EXPECT_EQ(spy.last()[0].toInt(), 2);

    // The current site removed: the first stands in, silently; next goes to the second.
    scene.removeSite(c.get());
    EXPECT_EQ(spy.last()[0].toInt(), 1);
    EXPECT_EQ(scene.currentSite(), a);
    EXPECT_EQ(scene.indexOfSite(c.get()), 2u);
    scene.nextSite();
    EXPECT_EQ(scene.currentSite(), b);
    scene.unloadAll();
    EXPECT_FALSE(scene.currentSite());
}

TEST(SceneSites, AddSiteMakesItCurrentWhenTheReferenceIsEmptyOrExpired) {
    viewer::Scene scene;
    SignalLog log(scene);
    const auto first = scene.addSite();
    EXPECT_EQ(log.entries, (Log{"workspace(1)"}));
    EXPECT_EQ(scene.currentSite(), first);
    // The first stays current as more sites follow it.
    scene.addSite();
    EXPECT_EQ(scene.currentSite(), first);
    EXPECT_EQ(log.entries, (Log{"workspace(1)", "workspace(1)"}));

    viewer::Scene other;
    {
        auto gone = std::make_shared<viewer::Site>();
        other.addSite();
        other.setCurrentSite(gone);
    }
    SignalLog otherLog(other);
    const auto added = other.addSite();
    EXPECT_EQ(otherLog.entries, (Log{"workspace(2)", "workspace(1)"}));
    other.setCurrentSite(added);
    EXPECT_EQ(otherLog.entries.size(), 2u);
    EXPECT_NE(other.currentSite(), other.sites()[0]);
}

// An archive refused comes as one line naming it and the reason, the one its caller gives
// ("<archive>: <reason>"), where the open printed a line of its own before it, without the file.
TEST(SceneDatasets, ATileArchiveRefusalIsOneLineNamingTheArchiveAndTheReason) {
    scene_test::TempDir dir;
    {
        ZipWriter zip;
        ASSERT_TRUE(zip.open(dir / "outside.zip"));
        ASSERT_TRUE(zip.beginEntry("tiles.xml", false));
        ASSERT_TRUE(zip.writeString("<document><folder><model mesh=\"../a.ply\"/></folder></document>"));
        ASSERT_TRUE(zip.close());
    }
    tls_test::writeFile(dir / "plain.zip", "plain text");
    const struct {
        std::string file, reason;
    } cases[] = {
        {dir / "outside.zip", "tiles.xml is damaged: model mesh \"../a.ply\" leads outside the archive"},
        {dir / "plain.zip", "can't open the ZIP file: "},
        {dir / "missing.zip", "can't open the ZIP file: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        viewer::Scene scene;
        std::vector<std::string> refusals;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(scene.addDatasets({c.file}, nullptr, &refusals));
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(printed.find("can't"), std::string::npos) << printed;
        ASSERT_EQ(refusals.size(), 1u);
        EXPECT_EQ(refusals[0].rfind(c.file + ": " + c.reason, 0), 0u) << refusals[0];
        EXPECT_EQ(refusals[0].find('\n'), std::string::npos) << refusals[0];
        if (c.reason.back() == ' ') {
            EXPECT_GT(refusals[0].size(), c.file.size() + 2 + c.reason.size()) << "the reason is given";
        }
    }
}

TEST(SceneDatasets, AddDatasetsOpensWhatItCanAndTitlesNewSites) {
    scene_test::TempDir dir;
    scene_test::writeTls(dir / "a.TLS");
    tls_test::writeFile(dir / "b.xyz", "1 2 3\n");
    ASSERT_NO_FATAL_FAILURE(scene_test::writeZip(dir / "city.block.zip"));

    viewer::Scene scene;
    {
        SignalLog log(scene);
        EXPECT_FALSE(scene.addDatasets({dir / "b.xyz", dir / "missing.tls", dir / "b.oc3"}, nullptr));
        EXPECT_TRUE(log.entries.empty());
        EXPECT_TRUE(scene.sites().empty());
    }
    SignalLog log(scene);
    ASSERT_TRUE(scene.addDatasets({dir / "a.TLS", dir / "b.xyz"}, nullptr));
    ASSERT_EQ(scene.sites().size(), 1u);
    const auto site = scene.sites()[0];
    EXPECT_EQ(site->title(), "a");
    ASSERT_EQ(site->datasets().size(), 1u);
    EXPECT_EQ(site->datasets()[0]->kind(), 0);
    EXPECT_EQ(log.entries, (Log{"workspace(1)", "site(2)", "site(1)", "workspace(1)"}));

    ASSERT_TRUE(scene.addDatasets({dir / "city.block.zip"}, nullptr));
    ASSERT_EQ(scene.sites().size(), 2u);
    EXPECT_EQ(scene.sites()[1]->title(), "city.block");
    EXPECT_EQ(scene.currentSite(), scene.sites()[1]);
    ASSERT_TRUE(scene.addDatasets({dir / "a.TLS"}, site));
    EXPECT_EQ(site->datasets().size(), 2u);
    EXPECT_EQ(scene.currentSite(), site);

    // Paths compare exactly; the pager's registry follows the list.
    const std::string stored = site->datasets()[0]->path();
    EXPECT_EQ(scene.findDataset(stored), site->datasets()[0]);
    EXPECT_EQ(scene.findDataset(scene.sites()[1]->datasets()[0]->path()), scene.sites()[1]->datasets()[0]);
    EXPECT_FALSE(scene.findDataset(dir / "a.tls"));
    EXPECT_FALSE(scene.findDataset(dir.path + "//a.TLS"));
    EXPECT_EQ(DatasetRegistry::instance().find(stored), site->datasets()[0]);
    const std::shared_ptr<Dataset> kept = scene.sites()[1]->datasets()[0];
    scene.removeSite(scene.sites()[1].get());
    EXPECT_FALSE(DatasetRegistry::instance().find(kept->path()));
    site->removeDataset(site->datasets()[0].get());
    EXPECT_EQ(DatasetRegistry::instance().find(stored), site->datasets()[0]);
    scene.unloadAll();
    EXPECT_FALSE(DatasetRegistry::instance().find(stored));
}
