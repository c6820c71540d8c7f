// The per-frame pick of the camera manipulator against a k-d tree radius search of PCL 1.13 on
// the same points:
//  - intersectViewAxis: the segment from 50 units above a point of the tile straight down through
//    a tile of N points (one GL_POINTS drawable, a 1000 x 1000 square), through TileIntersector,
//    as every frame of a playing track does; nothing is built beforehand.
//  - pcl::KdTreeFLANN::radiusSearch: the neighbours of the same point within the intersector's
//    tolerance (half the tile's box diagonal over 32), the tree built once before timing, as its
//    fastest documented use.
// N is 10^5, 10^6 and 10^7. Run pinned and interleaved, with `uptime` noted, for example:
//   uptime; taskset -c 2 bench_viewer_manipulator --benchmark_enable_random_interleaving=true
//   --benchmark_repetitions=5
#include <benchmark/benchmark.h>

#include <random>

#include <pcl/kdtree/kdtree_flann.h>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>
#include <osg/Geode>
#include <osg/Geometry>

#include "viewer/view/camera_manipulator.h"

namespace {

struct Tile {
    osg::ref_ptr<osg::Geode> node = new osg::Geode;
    osg::ref_ptr<osg::Vec3Array> points = new osg::Vec3Array;
};

Tile& tile(size_t n) {
    static std::map<size_t, Tile> tiles;
    Tile& t = tiles[n];
    if (t.points->empty()) {
        std::mt19937 random(7);
        std::uniform_real_distribution<float> across(0, 1000), up(0, 5);
        for (size_t i = 0; i < n; ++i)
            t.points->push_back(osg::Vec3(across(random), across(random), up(random)));
        osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
        geometry->setVertexArray(t.points.get());
        geometry->addPrimitiveSet(new osg::DrawArrays(GL_POINTS, 0, GLsizei(n)));
        t.node->addDrawable(geometry.get());
    }
    return t;
}

void BM_IntersectViewAxis(benchmark::State& state) {
    Tile& t = tile(size_t(state.range(0)));
    osg::ref_ptr<viewer::CameraManipulator> manipulator = new viewer::CameraManipulator;
    manipulator->setNode(t.node.get());
    const osg::Vec3 target = (*t.points)[t.points->size() / 2];
    const osg::Vec3d start(target.x(), target.y(), 50);
    osg::Vec3d hit;
    for (auto _ : state) {
        const bool found = manipulator->intersectViewAxis(start, osg::Quat(), hit);
        benchmark::DoNotOptimize(found);
        benchmark::DoNotOptimize(hit);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_PclRadiusSearch(benchmark::State& state) {
    Tile& t = tile(size_t(state.range(0)));
    pcl::PointCloud<pcl::PointXYZ>::Ptr cloud(new pcl::PointCloud<pcl::PointXYZ>);
    cloud->reserve(t.points->size());
    for (const osg::Vec3& p : *t.points)
        cloud->push_back(pcl::PointXYZ(p.x(), p.y(), p.z()));
    pcl::KdTreeFLANN<pcl::PointXYZ> tree;
    tree.setInputCloud(cloud);
    const osg::BoundingBox box = t.node->getDrawable(0)->getBoundingBox();
    const double tolerance = 0.5 * (box._max - box._min).length() / 32;
    const osg::Vec3 target = (*t.points)[t.points->size() / 2];
    const pcl::PointXYZ query(target.x(), target.y(), target.z());
    std::vector<int> indices;
    std::vector<float> distances;
    for (auto _ : state) {
        const int found = tree.radiusSearch(query, tolerance, indices, distances);
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}

}  // namespace

BENCHMARK(BM_IntersectViewAxis)->Arg(100000)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PclRadiusSearch)->Arg(100000)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond);
