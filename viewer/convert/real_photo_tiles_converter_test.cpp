// The tiled model of the monstree photos, exported as a ".tls" file by task name as the other
// real-photo tests do, converted into a tile archive in each mesh format the writers offer. Every
// archive must convert, open as a dataset and page under Xvfb to its finest level with the file's
// tiles and triangles; its tiles.xml describes the same tree within the bounds the archive sets.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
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
#include "exports/export_tasks.h"
#include "exports/real_photo_chain_test_util.h"
#include "exports/tiled_model/tile_overlay.h"
#include "project/zip_reader.h"
#include "tasks/photo_matcher/monstree_test_chunk.h"
#include "viewer/convert/tiles_converter.h"
#include "viewer/datasets/dataset_registry.h"
#include "viewer/datasets/dataset_tls.h"
#include "viewer/datasets/dataset_zip.h"
#include "viewer/datasets/reader_writer_lod.h"
#include "viewer/datasets/xml_tile_tree.h"

#ifndef LUMAK_SCREENSHOT_DIR
// Without a folder from the build the pictures go to the working directory.
#define LUMAK_SCREENSHOT_DIR "."
#endif

namespace {

// Reads the frame back once it is drawn.
struct FrameCapture : osg::Camera::DrawCallback {
    osg::ref_ptr<osg::Image> image = new osg::Image;
    int width, height;
    FrameCapture(int w, int h) : width(w), height(h) {}
    // Runs as the camera's final draw callback, while the context is still current, which reading
    // pixels needs. The method is const, yet it may fill the image, because the reference itself
    // does not change.
    void operator()(osg::RenderInfo&) const override {
        image->readPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE);
    }
};

// Tiles shown and their triangles, and the paged nodes whose children have not arrived.
struct ShownTiles : osg::NodeVisitor {
    size_t tiles = 0;
    size_t triangles = 0;
    size_t waiting = 0;
    // Visiting all children, not just the active ones, makes the counts cover every level that is
    // loaded, whatever the camera would draw.
    ShownTiles() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
    void apply(osg::PagedLOD& node) override {
        // A paged node with fewer than two children still lacks its finer level. The traversal
        // then goes on, since the children may hold paged nodes of their own.
        waiting += node.getNumChildren() < 2 ? 1 : 0;
        traverse(node);
    }
    void apply(osg::Geode& geode) override {
        ++tiles;
        for (unsigned i = 0; i < geode.getNumDrawables(); ++i) {
            const osg::Geometry* page = geode.getDrawable(i)->asGeometry();
            // A drawable that is not a geometry leaves the pointer null and adds no triangles; its
            // tile is counted all the same.
            for (unsigned p = 0; page && p < page->getNumPrimitiveSets(); ++p)
                triangles += page->getPrimitiveSet(p)->getNumIndices() / 3;
        }
    }
};

// Pages the dataset's scene with a real viewer until no paged node waits (five minutes at most),
// then saves the frame as a picture of that name under the build folder.
ShownTiles pageToFinestLevel(const std::shared_ptr<Dataset>& dataset, const std::string& picture) {
    osg::ref_ptr<osg::GraphicsContext::Traits> traits = new osg::GraphicsContext::Traits;
    // The display comes from the DISPLAY variable, which xvfb-run sets. The pbuffer draws off
    // screen, and with a single buffer the pixels are read from the one that was drawn to.
    traits->readDISPLAY();
    traits->setUndefinedScreenDetailsToDefaultScreen();
    traits->width = 640;
    traits->height = 480;
    traits->pbuffer = true;
    traits->doubleBuffer = false;
    osg::ref_ptr<osg::GraphicsContext> context = osg::GraphicsContext::createGraphicsContext(traits.get());
    EXPECT_TRUE(context.valid()) << "no OpenGL pbuffer: run under xvfb-run";
    // The empty result has no waiting nodes, so that check alone would pass; the caller's demand
    // for more than 1000 triangles is what stops the test.
    if (!context.valid())
        return {};
    osgViewer::Viewer viewer;
    // Culling and drawing stay in this thread, so the visitor can walk the scene between two
    // frames without meeting a draw in progress.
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
    // Four radii away, the bounding sphere spans a half angle of asin(1/4), about 14.5 degrees,
    // which fits in the 15 degrees that half of the 30 degree view offers.
    camera->setViewMatrixAsLookAt(bound.center() + osg::Vec3d(0, 0, 4 * bound.radius()), bound.center(),
                                  osg::Vec3d(0, 1, 0));
    viewer.getDatabasePager()->setUpThreads(2, 0);
    // The pager drops tiles out of view or use once there are more paged nodes than its target. A
    // target this high keeps them all, so loaded levels do not vanish again while the loop waits
    // for the rest.
    viewer.getDatabasePager()->setTargetMaximumNumberOfPageLOD(1u << 30);
    viewer.realize();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (std::chrono::steady_clock::now() < deadline) {
        // Each frame both asks for missing tiles and merges those that have arrived, so the tree
        // grows by drawing, not by waiting.
        viewer.frame();
        ShownTiles pending;
        scene->accept(pending);
        // Both conditions are needed: no node without its finer level, and no request still
        // queued. When the deadline passes first, the loop just ends and the caller sees the
        // waiting nodes in the result.
        if (pending.waiting == 0 && viewer.getDatabasePager()->getFileRequestListSize() == 0)
            break;
    }
    ShownTiles shown;
    scene->accept(shown);
    osg::ref_ptr<FrameCapture> capture = new FrameCapture(traits->width, traits->height);
    // The callback is set for one extra frame and taken off again, so the frames of the loop are
    // not read back.
    camera->setFinalDrawCallback(capture.get());
    viewer.frame();
    camera->setFinalDrawCallback(nullptr);
    EXPECT_TRUE(osgDB::writeImageFile(*capture->image, std::string(LUMAK_SCREENSHOT_DIR) + "/" + picture));
    viewer.setSceneData(nullptr);
    return shown;
}

}  // namespace

TEST(RealPhotoTilesConverter, MonstreeArchivesPageLikeTheTiledModel) {
    const std::vector<std::string> files = monstreePhotoPaths();
    if (files.empty())
        GTEST_SKIP() << "the 12 monstree photos were not found";
    registerExportTasks();
    std::shared_ptr<Chunk> chunk;
    ASSERT_NO_FATAL_FAILURE(
        export_real_photo::buildMonstreeChunk(files, export_real_photo::MonstreeStage::Model, chunk));
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("viewer_convert_real_photo_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string path = (folder / "monstree.tls").string();
    TaskParams params;
    params["path"] = TypedValue::fromString(path);
    ASSERT_TRUE(export_real_photo::runByName("ExportModelTiles", params, chunk));

    // This object lives to the end of the test and so spans all the paging runs below.
    ReaderWriterLODRegistration registration;
    auto tls = std::make_shared<DatasetTLS>();
    ASSERT_TRUE(tls->load(path));
    const size_t nodes = tls->index().nodes.size();
    ASSERT_GT(nodes, 2u);
    // The dataset is registered before its scene is paged and removed right after, so the runs
    // follow each other with one dataset at a time.
    DatasetRegistry::instance().add(tls);
    const ShownTiles expected = pageToFinestLevel(tls, "convert_monstree_tls.png");
    DatasetRegistry::instance().remove(tls.get());
    // These counts are the reference for every archive. A run cut off by the deadline would give a
    // partial tree to compare with, so it ends the test here.
    ASSERT_EQ(expected.waiting, 0u);
    ASSERT_GT(expected.triangles, 1000u);

    const struct {
        uint32_t format;
        const char* extension;
    } formats[] = {{1, ".obj"}, {2, ".3ds"}, {3, ".wrl"}, {4, ".ply"}, {5, ".dae"}, {11, ".ctm"}};
    for (const auto& f : formats) {
        SCOPED_TRACE(f.extension);
        TilesConverter converter;
        converter.source = path;
        // Each format has an archive of its own, such as monstree.obj.zip.
        converter.output = (folder / (std::string("monstree") + f.extension + ".zip")).string();
        converter.meshFormat = f.format;
        converter.transform = tls->transform();
        converter.crs = tls->coordinateSystem();
        ASSERT_TRUE(converter.toArchive(nullptr));
        ZipReader zip;
        ASSERT_TRUE(zip.openArchive(converter.output));
        EXPECT_TRUE(zip.contains("index.dat"));
        EXPECT_TRUE(zip.contains("tiles.xml"));
        // Checks both ways: the KML has to be there when the model can be brought to WGS 84 and
        // has to be absent when it can't.
        EXPECT_EQ(zip.contains("doc.kml"), canTransformToWgs84(tls->index()));
        // OpenCTM gets one file per texture page, so a root tile without pages has no file at all;
        // the other formats write one for each tile record.
        EXPECT_TRUE(zip.contains(std::string("a") + f.extension) || f.format == 11);
        viewer::TileTree described;
        EXPECT_TRUE(described.loadXml(zip, "tiles.xml")) << described.error();
        EXPECT_EQ(described.nodes.size(), nodes);
        auto archive = std::make_shared<DatasetZIP>();
        ASSERT_TRUE(archive->load(converter.output));
        // Fatal on a mismatch, because the loop below uses the same node numbers in both datasets.
        ASSERT_EQ(archive->index().nodes.size(), nodes);
        for (int node = 0; node < int(nodes); ++node) {
            EXPECT_EQ(archive->tileChildren(node), tls->tileChildren(node));
            EXPECT_EQ(archive->tileResolution(node), tls->tileResolution(node));
        }
        DatasetRegistry::instance().add(archive);
        const ShownTiles shown =
            pageToFinestLevel(archive, std::string("convert_monstree_archive_") + (f.extension + 1) + ".png");
        DatasetRegistry::instance().remove(archive.get());
        EXPECT_EQ(shown.waiting, 0u);
        // A tile counts once per geode. For OpenCTM this holds only if the several files of one
        // tile load as a single geode.
        EXPECT_EQ(shown.tiles, expected.tiles);
        EXPECT_EQ(shown.triangles, expected.triangles);
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}
