// Tile loading and point picking of the viewer's datasets against OpenSceneGraph's own.
//  - Tiles per second: one 50176-vertex tile (a 224 x 224 grid, 99458 triangles) with a 1024 x 1024
//    JPEG page, read by DatasetTLS::loadTile from a .tls file, against osgDB reading the same
//    geometry as .osgb (written by osgDB's own writer, as osgconv would) with the same JPEG as its
//    external image file, object cache off. Both sides decode the JPEG and build the arrays.
//  - Microseconds per pick: a segment through a cloud of 200000 points, TileIntersector against
//    osgUtil::PolytopeIntersector with a square polytope of the same tolerance around the segment.
//  - Reading "tiles.xml" of a tile archive with 2,001 members (a PLY tile and its JPEG page per
//    tile, and the tree) by TileTree::loadXml, against XMLDocument::parse of the same text (the
//    parse alone, the floor of any reading of it): an ordinary tree of 1,000 tiles, and the largest
//    tree the bounds accept for that archive (64 + 2 x 2,001 tiles).
// Run pinned and interleaved, for example:
//   taskset -c 2 bench_viewer --benchmark_enable_random_interleaving=true --benchmark_repetitions=5
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include <osg/Geode>
#include <osg/Geometry>
#include <osg/Image>
#include <osg/Texture2D>
#include <osgDB/ReadFile>
#include <osgDB/WriteFile>
#include <osgUtil/IntersectionVisitor>
#include <osgUtil/PolytopeIntersector>

#include "document/products/mesh_model.h"
#include "document/products/texture.h"
#include "exports/tiled_model/tile_tree.h"
#include "exports/tiled_model_file.h"
#include "foundation/image.h"
#include "project/xml_document.h"
#include "project/zip_reader.h"
#include "project/zip_writer.h"
#include "viewer/datasets/dataset_tls.h"
#include "viewer/datasets/tile_intersector.h"
#include "viewer/datasets/xml_tile_tree.h"

namespace {

constexpr int kGrid = 224;
constexpr int kTexture = 1024;
constexpr int kCloud = 200000;

std::string writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    return path;
}

// A textured grid with photo-like noise in its texture, so that the JPEG is of a usual size.
std::shared_ptr<MeshModel> benchTile() {
    image<unsigned char> img(kTexture, kTexture, 3);
    std::mt19937 random(7);
    for (int y = 0; y < kTexture; ++y)
        for (int x = 0; x < kTexture; ++x)
            for (int c = 0; c < 3; ++c)
                img.data[(size_t(y) * kTexture + x) * 3 + c] =
                    static_cast<unsigned char>((x / 8 * 37 + y / 8 * 11 + c * 50) % 200 + random() % 40);
    auto page = std::make_shared<Texture>();
    page->setImage(&img, 1);
    auto model = MeshModel::create();
    for (int j = 0; j < kGrid; ++j) {
        for (int i = 0; i < kGrid; ++i) {
            MeshVertex v;
            v.x = float(i), v.y = float(j), v.z = float((i * j) % 7);
            model->mesh().vertices.push_back(v);
            model->texMesh().texVertices.push_back({float(i) / (kGrid - 1), float(j) / (kGrid - 1)});
        }
    }
    for (int j = 0; j + 1 < kGrid; ++j) {
        for (int i = 0; i + 1 < kGrid; ++i) {
            const int32_t a = j * kGrid + i, b = a + 1, c = a + kGrid, d = c + 1;
            const int32_t tris[2][3] = {{a, b, d}, {a, d, c}};
            for (const auto& t : tris) {
                MeshFace f;
                MeshTexFace tf;
                for (int k = 0; k < 3; ++k)
                    f.vertices[k] = tf.texVertices[k] = t[k];
                model->mesh().faces.push_back(f);
                model->texMesh().texFaces.push_back(tf);
            }
        }
    }
    model->setTexture(0, page);
    return model;
}

// The files of both sides, written once in a folder of their own.
struct TileFiles {
    std::string dir;
    std::string tls;
    std::string osgb;
    TileFiles() {
        dir = (std::filesystem::temp_directory_path() / ("viewer_bench_" + std::to_string(::getpid())))
                  .string();
        std::filesystem::create_directories(dir);
        const auto model = benchTile();
        std::stringstream file(std::ios::in | std::ios::out | std::ios::binary);
        TileStreamWriter writer(file);
        writer.writeHeader();
        TileTree tree;
        std::vector<uint8_t> masks = {0x00};
        tree.rebuildNodes(masks);
        tree.tileSizePixels = kTexture;
        tree.offsets.push_back(writer.position());
        writer.writeTile(*model);
        tree.sizes.push_back(uint32_t(writer.position() - tree.offsets[0]));
        writer.writeIndex(tree);
        tls = writeBytes(dir + "/tile.tls", file.str());

        DatasetTLS dataset;
        dataset.load(tls);
        osg::ref_ptr<osg::Node> tile = dataset.loadTile(0);
        osg::Geometry* page = tile->asGeode()->getDrawable(0)->asGeometry();
        auto* texture = static_cast<osg::Texture2D*>(
            page->getStateSet()->getTextureAttribute(0, osg::StateAttribute::TEXTURE));
        texture->getImage()->setFileName(writeBytes(dir + "/tile.jpg", model->texture(0)->bytes));
        osgb = dir + "/tile.osgb";
        osgDB::writeNodeFile(*tile, osgb);
    }
    ~TileFiles() {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
};

TileFiles& files() {
    static TileFiles instance;
    return instance;
}

void BM_TileLoad_DatasetTLS(benchmark::State& state) {
    DatasetTLS dataset;
    if (!dataset.load(files().tls)) {
        state.SkipWithError("the .tls tile does not open");
        return;
    }
    for (auto _ : state) {
        osg::ref_ptr<osg::Node> tile = dataset.loadTile(0);
        benchmark::DoNotOptimize(tile.get());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TileLoad_DatasetTLS)->Unit(benchmark::kMillisecond);

void BM_TileLoad_Osgb(benchmark::State& state) {
    osg::ref_ptr<osgDB::Options> options = new osgDB::Options;
    options->setObjectCacheHint(osgDB::Options::CACHE_NONE);
    osg::ref_ptr<osg::Node> probe = osgDB::readRefNodeFile(files().osgb, options.get());
    const osg::Geometry* page =
        probe.valid() && probe->asGeode() ? probe->asGeode()->getDrawable(0)->asGeometry() : nullptr;
    const auto* texture = page && page->getStateSet()
                              ? dynamic_cast<const osg::Texture2D*>(
                                    page->getStateSet()->getTextureAttribute(0, osg::StateAttribute::TEXTURE))
                              : nullptr;
    if (!texture || !texture->getImage() || texture->getImage()->s() != kTexture) {
        state.SkipWithError("the .osgb tile or its JPEG does not read (osgDB plugins missing?)");
        return;
    }
    for (auto _ : state) {
        osg::ref_ptr<osg::Node> tile = osgDB::readRefNodeFile(files().osgb, options.get());
        benchmark::DoNotOptimize(tile.get());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TileLoad_Osgb)->Unit(benchmark::kMillisecond);

// The cloud spans 64 m, so the intersector's tolerance is 1 m; the segment runs along z.
osg::ref_ptr<osg::Geode> benchCloud() {
    std::mt19937 random(3);
    std::uniform_real_distribution<float> coordinate(-18.4f, 18.4f);
    osg::ref_ptr<osg::Vec3Array> points = new osg::Vec3Array;
    for (int i = 0; i < kCloud; ++i)
        points->push_back({coordinate(random), coordinate(random), coordinate(random)});
    osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
    geometry->setVertexArray(points.get());
    geometry->addPrimitiveSet(new osg::DrawArrays(GL_POINTS, 0, kCloud));
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->addDrawable(geometry.get());
    return geode;
}

void BM_Pick_TileIntersector(benchmark::State& state) {
    osg::ref_ptr<osg::Geode> cloud = benchCloud();
    size_t hits = 0;
    for (auto _ : state) {
        osg::ref_ptr<TileIntersector> picker =
            new TileIntersector(osg::Vec3d(0.3, 0.2, -50), osg::Vec3d(0.3, 0.2, 50));
        osgUtil::IntersectionVisitor visitor(picker.get());
        cloud->accept(visitor);
        hits += picker->getIntersections().size();
    }
    benchmark::DoNotOptimize(hits);
}
BENCHMARK(BM_Pick_TileIntersector)->Unit(benchmark::kMicrosecond);

void BM_Pick_PolytopeIntersector(benchmark::State& state) {
    osg::ref_ptr<osg::Geode> cloud = benchCloud();
    const double tolerance = cloud->getDrawable(0)->getBoundingBox().radius() / 32;
    osg::Polytope box;
    box.add(osg::Plane(1, 0, 0, -(0.3 - tolerance)));
    box.add(osg::Plane(-1, 0, 0, 0.3 + tolerance));
    box.add(osg::Plane(0, 1, 0, -(0.2 - tolerance)));
    box.add(osg::Plane(0, -1, 0, 0.2 + tolerance));
    size_t hits = 0;
    for (auto _ : state) {
        osg::ref_ptr<osgUtil::PolytopeIntersector> picker = new osgUtil::PolytopeIntersector(box);
        picker->setPrimitiveMask(osgUtil::PolytopeIntersector::POINT_PRIMITIVES);
        osgUtil::IntersectionVisitor visitor(picker.get());
        cloud->accept(visitor);
        hits += picker->getIntersections().size();
    }
    benchmark::DoNotOptimize(hits);
}
BENCHMARK(BM_Pick_PolytopeIntersector)->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {

constexpr int kArchiveTiles = 1000;

// A root folder and its tile folders as the archive writer sets them out (extent, resolution,
// model), the first kArchiveTiles naming their PLY entry.
std::string tilesXml(int tiles) {
    XMLDocument document = XMLDocument::create("document");
    const XMLDocument::NodePtr root = document.root->appendChild("folder");
    for (int i = 0; i < tiles; ++i) {
        const XMLDocument::NodePtr folder = root->appendChild("folder");
        const XMLDocument::NodePtr extent = folder->appendChild("extent");
        for (const char* side : {"xmin", "xmax", "ymin", "ymax", "zmin", "zmax"})
            extent->appendChild(side, XMLDocument::formatDouble(i * 0.37 + side[1] * 1e-3));
        folder->appendChild("resolution", XMLDocument::formatDouble(0.0625));
        if (i < kArchiveTiles)
            folder->appendChild("model")->setAttribute("mesh", "t" + std::to_string(i) + ".ply");
    }
    return document.toString();
}

// Archives of kArchiveTiles PLY tiles with their pages (stand-in bytes: the tree reader reads
// names only), one with the ordinary tree and one with the largest the bounds accept.
struct TreeArchives {
    std::string dir;
    std::string ordinary, largest;
    std::string ordinaryText, largestText;
    TreeArchives() {
        dir = (std::filesystem::temp_directory_path() / ("viewer_tree_bench_" + std::to_string(::getpid())))
                  .string();
        std::filesystem::create_directories(dir);
        const uint64_t members = 2 * kArchiveTiles + 1;
        ordinaryText = tilesXml(kArchiveTiles);
        largestText = tilesXml(int(viewer::kTilesFloor + viewer::kTilesPerMember * members) - 1);
        ordinary = write("ordinary.zip", ordinaryText);
        largest = write("largest.zip", largestText);
    }
    std::string write(const std::string& name, const std::string& xml) const {
        ZipWriter zip;
        const std::string path = dir + "/" + name;
        if (!zip.open(path))
            std::abort();
        for (int i = 0; i < kArchiveTiles; ++i) {
            zip.beginEntry("t" + std::to_string(i) + ".ply", true);
            zip.writeString("ply");
            zip.beginEntry("t" + std::to_string(i) + ".jpg", false);
            zip.writeString("jpg");
        }
        zip.beginEntry("tiles.xml", true);
        zip.writeString(xml);
        if (!zip.close())
            std::abort();
        return path;
    }
    ~TreeArchives() {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
};

TreeArchives& archives() {
    static TreeArchives instance;
    return instance;
}

void treeLoad(benchmark::State& state, const std::string& path, const std::string& text) {
    ZipReader zip;
    if (!zip.openArchive(path))
        state.SkipWithError("the archive did not open");
    for (auto _ : state) {
        viewer::TileTree tree;
        if (!tree.loadXml(zip, "tiles.xml"))
            state.SkipWithError("the tree did not read");
        benchmark::DoNotOptimize(tree.nodes.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void treeParse(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        XMLDocument document;
        if (!document.parse(text))
            state.SkipWithError("the text did not parse");
        benchmark::DoNotOptimize(document.root.get());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void BM_TilesXml_LoadOrdinary(benchmark::State& state) {
    treeLoad(state, archives().ordinary, archives().ordinaryText);
}
BENCHMARK(BM_TilesXml_LoadOrdinary)->Unit(benchmark::kMillisecond);

void BM_TilesXml_ParseOrdinary(benchmark::State& state) {
    treeParse(state, archives().ordinaryText);
}
BENCHMARK(BM_TilesXml_ParseOrdinary)->Unit(benchmark::kMillisecond);

void BM_TilesXml_LoadLargestAccepted(benchmark::State& state) {
    treeLoad(state, archives().largest, archives().largestText);
}
BENCHMARK(BM_TilesXml_LoadLargestAccepted)->Unit(benchmark::kMillisecond);

void BM_TilesXml_ParseLargestAccepted(benchmark::State& state) {
    treeParse(state, archives().largestText);
}
BENCHMARK(BM_TilesXml_ParseLargestAccepted)->Unit(benchmark::kMillisecond);

}  // namespace
