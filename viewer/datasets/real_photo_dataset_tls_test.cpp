// The tiled model of the monstree photos' dense cloud, exported as a ".tls" file by task name as the
// other real-photo tests do, opened as a viewer dataset and paged by a real viewer under Xvfb down
// to its finest level: every tile arrives once, with the file's triangles.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <osg/Geode>
#include <osg/Geometry>
#include <osg/GraphicsContext>
#include <osg/Image>
#include <osg/NodeVisitor>
#include <osg/PagedLOD>
#include <osgDB/DatabasePager>
#include <osgDB/WriteFile>
#include <osgViewer/Viewer>

#include "document/chunk.h"
#include "document/products/mesh_model.h"
#include "exports/export_tasks.h"
#include "exports/real_photo_chain_test_util.h"
#include "formats/mesh/tls_tile_reader.h"
#include "tasks/photo_matcher/monstree_test_chunk.h"
#include "viewer/datasets/dataset_registry.h"
#include "viewer/datasets/dataset_tls.h"
#include "viewer/datasets/reader_writer_lod.h"

#ifndef LUMAK_SCREENSHOT_DIR
#define LUMAK_SCREENSHOT_DIR "."
#endif

namespace {

// Tiles shown and their triangles, and the paged nodes whose children have not arrived.
struct ShownTiles : osg::NodeVisitor {
    size_t tiles = 0;
    size_t triangles = 0;
    size_t waiting = 0;
    ShownTiles() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
    void apply(osg::PagedLOD& node) override {
        waiting += node.getNumChildren() < 2 ? 1 : 0;
        traverse(node);
    }
    void apply(osg::Geode& geode) override {
        ++tiles;
        for (unsigned i = 0; i < geode.getNumDrawables(); ++i) {
            const osg::Geometry* page = geode.getDrawable(i)->asGeometry();
            for (unsigned p = 0; page && p < page->getNumPrimitiveSets(); ++p)
                triangles += page->getPrimitiveSet(p)->getNumIndices() / 3;
        }
    }
};

// Reads the frame back once it is drawn.
struct FrameCapture : osg::Camera::DrawCallback {
    osg::ref_ptr<osg::Image> image = new osg::Image;
    int width, height;
    FrameCapture(int w, int h) : width(w), height(h) {}
    void operator()(osg::RenderInfo&) const override {
        image->readPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE);
    }
};

// The triangles of every tile record but the root's (the root tile is never shown), read by the
// mesh reader of tile records.
size_t fileTriangles(const std::string& path, const DatasetTLS& dataset) {
    std::ifstream file(path, std::ios::binary);
    const TileTree& tree = dataset.index();
    MeshReaderTLS reader;
    size_t triangles = 0;
    for (size_t k = 1; k < tree.nodes.size(); ++k) {
        if (tree.sizes[k] == 0)
            continue;
        file.seekg(static_cast<std::streamoff>(tree.offsets[k]));
        std::string record(tree.sizes[k], '\0');
        file.read(&record[0], std::streamsize(record.size()));
        std::istringstream in(record);
        auto tile = MeshModel::create();
        EXPECT_TRUE(readTlsTile(reader, *tile, in, nullptr)) << "node " << k;
        triangles += tile->mesh().faces.size();
    }
    return triangles;
}

}  // namespace

TEST(RealPhotoDatasetTLS, MonstreeTiledModelPagesEveryTileOnceToTheFinestLevel) {
    const std::vector<std::string> files = monstreePhotoPaths();
    if (files.empty())
        GTEST_SKIP() << "the 12 monstree photos were not found";
    registerExportTasks();
    std::shared_ptr<Chunk> chunk;
    ASSERT_NO_FATAL_FAILURE(
        export_real_photo::buildMonstreeChunk(files, export_real_photo::MonstreeStage::Model, chunk));
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("viewer_real_photo_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string path = (folder / "monstree.tls").string();
    TaskParams params;
    params["path"] = TypedValue::fromString(path);
    ASSERT_TRUE(export_real_photo::runByName("ExportModelTiles", params, chunk));

    ReaderWriterLODRegistration registration;
    auto dataset = std::make_shared<DatasetTLS>();
    ASSERT_TRUE(dataset->load(path));
    const size_t nodes = dataset->index().nodes.size();
    ASSERT_GT(nodes, 2u);
    DatasetRegistry::instance().add(dataset);

    osg::ref_ptr<osg::GraphicsContext::Traits> traits = new osg::GraphicsContext::Traits;
    traits->readDISPLAY();
    traits->setUndefinedScreenDetailsToDefaultScreen();
    traits->width = 640;
    traits->height = 480;
    traits->pbuffer = true;
    traits->doubleBuffer = false;
    osg::ref_ptr<osg::GraphicsContext> context = osg::GraphicsContext::createGraphicsContext(traits.get());
    ASSERT_TRUE(context.valid()) << "no OpenGL pbuffer: run under xvfb-run";

    osgViewer::Viewer viewer;
    viewer.setThreadingModel(osgViewer::Viewer::SingleThreaded);
    osg::Camera* camera = viewer.getCamera();
    camera->setGraphicsContext(context.get());
    camera->setViewport(0, 0, traits->width, traits->height);
    camera->setProjectionMatrixAsPerspective(30, double(traits->width) / traits->height, 0.01, 1e6);
    // Every tile in view and drawn far larger than its detail: the finest level is asked for.
    camera->setCullingMode(osg::CullSettings::NO_CULLING);
    camera->setLODScale(1e-6f);
    osg::ref_ptr<osg::Group> scene = new osg::Group;
    scene->addChild(dataset->rootNode().get());
    viewer.setSceneData(scene.get());
    const osg::BoundingSphere bound = scene->getBound();
    camera->setViewMatrixAsLookAt(bound.center() + osg::Vec3d(0, 0, 4 * bound.radius()), bound.center(),
                                  osg::Vec3d(0, 1, 0));
    viewer.getDatabasePager()->setUpThreads(2, 0);
    viewer.getDatabasePager()->setTargetMaximumNumberOfPageLOD(1u << 30);
    viewer.realize();
    ASSERT_TRUE(viewer.isRealized());

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (std::chrono::steady_clock::now() < deadline) {
        viewer.frame();
        ShownTiles pending;
        scene->accept(pending);
        if (pending.waiting == 0 && viewer.getDatabasePager()->getFileRequestListSize() == 0)
            break;
    }
    ShownTiles shown;
    scene->accept(shown);
    // The finest level as a user would see it, saved under the build folder.
    osg::ref_ptr<FrameCapture> capture = new FrameCapture(traits->width, traits->height);
    camera->setFinalDrawCallback(capture.get());
    viewer.frame();
    camera->setFinalDrawCallback(nullptr);
    EXPECT_TRUE(osgDB::writeImageFile(*capture->image,
                                      std::string(LUMAK_SCREENSHOT_DIR) + "/viewer_monstree_tiles.png"));
    EXPECT_EQ(shown.waiting, 0u);
    // One geode per tile below the root: a tile loaded twice would be a second child.
    EXPECT_EQ(shown.tiles, nodes - 1);
    EXPECT_EQ(shown.triangles, fileTriangles(path, *dataset));
    EXPECT_GT(shown.triangles, 1000u);

    DatasetRegistry::instance().remove(dataset.get());
    viewer.setSceneData(nullptr);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}
