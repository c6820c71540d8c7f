/*
 * Checks the ".lod" loader at three levels: splitting a name, answering single reads, and serving
 * a real DatabasePager on several threads. The data are full octrees built in memory, written to a
 * temporary directory and loaded as DatasetTLS. A read succeeds only while a
 * ReaderWriterLODRegistration exists and the dataset is in the shared DatasetRegistry, so the
 * paging tests set up both first and take their datasets out again before they end. The pager runs
 * without a viewer: one helper collects the paged nodes still lacking children, another requests
 * them frame by frame.
 */
#include "viewer/datasets/reader_writer_lod.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <osg/FrameStamp>
#include <osg/Geode>
#include <osg/NodeVisitor>
#include <osg/PagedLOD>
#include <osgDB/DatabasePager>
#include <osgDB/ReadFile>
#include <osgDB/Registry>

#include "viewer/datasets/dataset_registry.h"
#include "viewer/datasets/dataset_tls.h"
#include "viewer/datasets/tls_test_files.h"

namespace {

// A full octree of the given depth below the root, one 3 x 3 grid per tile.
std::string fullTreeFile(int depth, size_t& nodeCount) {
    // One child mask per node, parent before its children: 0xFF gives all eight, 0x00 marks a
    // leaf. Depth 2 yields 1 + 8 + 64 = 73 masks, depth 3 yields 585.
    std::vector<uint8_t> masks;
    std::function<void(int)> add = [&](int level) {
        masks.push_back(level < depth ? 0xFF : 0x00);
        if (level < depth)
            for (int k = 0; k < 8; ++k)
                add(level + 1);
    };
    add(0);
    TileTree tree;
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and cannot
    // be used in a function that returns a string.
    EXPECT_TRUE(tree.rebuildNodes(masks));
    tree.tileSize = {64, 64, 64};
    tree.box = {{0, 0, 0}, {64, 64, 64}};
    tree.tileSizePixels = 16;
    tree.levelCount = depth + 1;
    nodeCount = tree.nodes.size();
    const std::string record = tls_test::tileRecord(*tls_test::grid(3, 0, 0, 0, 1, tls_test::jpegPage(8, 8)));
    // Every node, inner or leaf, gets the same record; the tests count tiles and never compare
    // their contents.
    return tls_test::tlsBytes(tree, std::vector<std::string>(nodeCount, record));
}

// The paged nodes of a scene and the tiles shown in it.
struct SceneCount : osg::NodeVisitor {
    // The pointers own nothing, so the list is good only until the scene next changes; pageFrames
    // uses it up before updateSceneGraph.
    std::vector<std::pair<osg::PagedLOD*, osg::NodePath>> waiting;  // children not loaded yet
    size_t paged = 0;
    size_t geodes = 0;
    SceneCount() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
    void apply(osg::PagedLOD& node) override {
        ++paged;
        // Child 1 is the one read by file name, so fewer than two children means it has not been
        // merged yet.
        if (node.getNumChildren() < 2)
            waiting.emplace_back(&node, getNodePath());
        // Without this the walk would stop at the topmost paged nodes and miss the tiles already
        // loaded beneath them.
        traverse(node);
    }
    void apply(osg::Geode&) override { ++geodes; }
};

// Runs frames of the pager, asking every frame for the children of each paged node that has none
// yet, as the cull traversal would for a camera close enough. `during` runs before each frame.
size_t pageFrames(osgDB::DatabasePager& pager, osg::Node& scene, int frames,
                  const std::function<void(int)>& during) {
    osg::ref_ptr<osg::FrameStamp> stamp = new osg::FrameStamp;
    size_t waiting = 0;
    for (int frame = 0; frame < frames; ++frame) {
        during(frame);
        stamp->setFrameNumber(frame);
        stamp->setReferenceTime(frame * 0.01);
        stamp->setSimulationTime(frame * 0.01);
        // The pager expects this order: begin the frame, make the requests, end the frame, then
        // merge what its threads have finished. Scene nodes are added only in updateSceneGraph, on
        // this thread.
        pager.signalBeginFrame(stamp.get());
        SceneCount count;
        scene.accept(count);
        waiting = count.waiting.size();
        // Requests are repeated each frame because the pager drops those not renewed; the node's
        // request handle lets it recognise a repeat instead of queueing a second load.
        for (auto& [node, path] : count.waiting)
            pager.requestNodeFile(node->getFileName(1), path, 1.0f, stamp.get(), node->getDatabaseRequest(1),
                                  nullptr);
        pager.signalEndFrame();
        pager.updateSceneGraph(*stamp);
        if (waiting == 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Counted at the start of the last frame, before its merge, so 0 means an earlier frame had
    // already completed the tree.
    return waiting;
}

}  // namespace

TEST(LodLoader, NamesGiveTheDatasetIdAndTile) {
    struct Case {
        const char* name;
        bool handled;
        const char* id;
        int tile;
    };
    // Only the last two dots split, so "model.tls.3.9.lod" is tile 9 of "model.tls.3", not tile
    // 3.9. Text that is no number reads as 0, and 1e99, being beyond int, becomes -1.
    const Case cases[] = {
        {"D:/scans/city.b/model.tls.42.lod", true, "D:/scans/city.b/model.tls", 42},
        {"/data/city.b/model.tls.42.lod", true, "/data/city.b/model.tls", 42},
        {"7.lod", true, "", 7},
        {"model.tls.42.LOD", true, "model.tls", 42},
        {"model.tls.x.lod", true, "model.tls", 0},
        {"model.tls.3.9.lod", true, "model.tls.3", 9},
        {"model.tls.1e99.lod", true, "model.tls", -1},
        {"model.tls.42.osg", false, "", 0},
        {"model.tls.42", false, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting values that no handled case expects, so a result left unset shows up as a
        // failure.
        std::string id = "unchanged";
        int tile = -5;
        ASSERT_EQ(ReaderWriterLOD::parseName(c.name, id, tile), c.handled);
        if (c.handled) {
            EXPECT_EQ(id, c.id);
            EXPECT_EQ(tile, c.tile);
        }
    }
}

TEST(LodLoader, TheRegistryServesTheChildrenOfOpenDatasetsOnly) {
    ReaderWriterLODRegistration registration;
    tls_test::TempDir dir;
    size_t nodes = 0;
    tls_test::writeFile(dir / "city.b.tls", fullTreeFile(2, nodes));
    auto dataset = std::make_shared<DatasetTLS>();
    testing::internal::CaptureStdout();
    ASSERT_TRUE(dataset->load(dir / "city.b.tls"));
    testing::internal::GetCapturedStdout();
    DatasetRegistry::instance().add(dataset);

    osgDB::ReaderWriter* loader = osgDB::Registry::instance()->getReaderWriterForExtension("lod");
    ASSERT_NE(loader, nullptr);
    EXPECT_STREQ(loader->className(), "LOD Pseudo Loader");
    osgDB::ReaderWriter::ReadResult served = loader->readNode(dataset->path() + ".1.LOD", nullptr);
    ASSERT_EQ(served.status(), osgDB::ReaderWriter::ReadResult::FILE_LOADED);
    ASSERT_NE(served.getNode(), nullptr);
    EXPECT_EQ(served.getNode()->asGroup()->getNumChildren(), 8u);
    // Through the registry's own lookup by extension, as the pager reads.
    osg::ref_ptr<osg::Node> read = osgDB::readRefNodeFile(dataset->path() + ".0.lod");
    ASSERT_TRUE(read.valid());
    EXPECT_EQ(read->asGroup()->getNumChildren(), 8u);

    using Status = osgDB::ReaderWriter::ReadResult::ReadStatus;
    // The tree has 73 nodes, so tile 1000 is out of range; the ".osg" name asks for a tile that
    // does have children and is refused for its extension alone.
    const std::pair<std::string, Status> refused[] = {
        {dir / "other.tls.1.lod", Status::FILE_NOT_HANDLED},
        {dataset->path() + ".9.lod", Status::FILE_NOT_HANDLED},  // a leaf: no children to serve
        {dataset->path() + ".1000.lod", Status::FILE_NOT_HANDLED},
        {dataset->path() + ".1.osg", Status::FILE_NOT_HANDLED},
    };
    for (const auto& [name, status] : refused)
        EXPECT_EQ(loader->readNode(name, nullptr).status(), status) << name;

    // The same file open twice: the first added serves until it is removed.
    auto second = std::make_shared<DatasetTLS>();
    testing::internal::CaptureStdout();
    ASSERT_TRUE(second->load(dir / "city.b.tls"));
    testing::internal::GetCapturedStdout();
    DatasetRegistry::instance().add(second);
    // Adding the first dataset again neither moves it behind the second nor needs a second
    // removal: one remove below is enough for the second to be found.
    DatasetRegistry::instance().add(dataset);
    EXPECT_EQ(DatasetRegistry::instance().find(dataset->path()), dataset);
    DatasetRegistry::instance().remove(dataset.get());
    EXPECT_EQ(DatasetRegistry::instance().find(dataset->path()), second);
    DatasetRegistry::instance().remove(second.get());
    EXPECT_EQ(loader->readNode(dataset->path() + ".1.lod", nullptr).status(),
              osgDB::ReaderWriter::ReadResult::FILE_NOT_HANDLED);
    // A dataset that has ended is not found, even before it is removed.
    DatasetRegistry::instance().add(dataset);
    // Copied first, since the path cannot be read from the dataset once the last reference here is
    // gone.
    const std::string id = dataset->path();
    dataset.reset();
    EXPECT_EQ(DatasetRegistry::instance().find(id), nullptr);
}

TEST(LodLoader, APagerOnFourThreadsPagesEveryTileOnceAndSurvivesTheDatasetsRemoval) {
    ReaderWriterLODRegistration registration;
    tls_test::TempDir dir;
    size_t nodes = 0;
    tls_test::writeFile(dir / "model.tls", fullTreeFile(3, nodes));
    // 1 + 8 + 64 + 512 tiles over four levels.
    ASSERT_EQ(nodes, 585u);

    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run == 0 ? "paged to the end" : "removed while paging");
        auto dataset = std::make_shared<DatasetTLS>();
        testing::internal::CaptureStdout();
        ASSERT_TRUE(dataset->load(dir / "model.tls"));
        testing::internal::GetCapturedStdout();
        DatasetRegistry::instance().add(dataset);
        osg::ref_ptr<osg::Group> scene = new osg::Group;
        scene->addChild(dataset->rootNode().get());

        osg::ref_ptr<osgDB::DatabasePager> pager = new osgDB::DatabasePager;
        // Four threads in all, none reserved for HTTP, so each may take any request and reads of
        // one dataset can overlap.
        pager->setUpThreads(4, 0);
        // Identifies the dataset for remove without holding a reference, which would keep it alive
        // past the reset below.
        const Dataset* raw = dataset.get();
        // Loads asked for in frame 0 are under way when the user interface closes the dataset in
        // frame 1; the levels below are asked for after that, and never arrive.
        const size_t waiting = pageFrames(*pager, *scene, run == 0 ? 5000 : 50, [&](int frame) {
            // This runs before frame 1 makes its requests. After the reset only a lookup already
            // made by a loading thread can still hold the dataset for its read.
            if (run == 1 && frame == 1) {
                DatasetRegistry::instance().remove(raw);
                dataset.reset();
            }
        });
        if (run == 0) {
            EXPECT_EQ(waiting, 0u);
            SceneCount count;
            scene->accept(count);
            // Every tile below the root once: 8 and 64 paged tiles above 512 leaves.
            EXPECT_EQ(count.geodes, nodes - 1);
            EXPECT_EQ(count.paged, 72u);
            DatasetRegistry::instance().remove(raw);
        } else {
            // Holds however the threads were timed: if the eight first loads finished, their 64
            // paged children wait for good; if a load came too late, its own node still waits.
            EXPECT_GT(waiting, 0u);
            EXPECT_EQ(DatasetRegistry::instance().find(dir / "model.tls"), nullptr);
        }
        // Stops the paging threads before the scene and dataset of this run go away.
        pager->cancel();
    }
}
