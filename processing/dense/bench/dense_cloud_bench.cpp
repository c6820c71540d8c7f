// The dense cloud's two heavy stages on analytic depth maps of a gently curved ground seen from
// above by a ring of frame cameras.
//
// Fusion: eight 1000 x 750 depth maps become samples (untimed), then the samples of every camera
// are merged into the 64 buckets on 1 to 8 threads; counters give samples per second and the
// lock waits of the merge. The peer is PCL 1.13's VoxelGrid on the same samples (position, normal
// and colour) with the same cell, on one thread as it runs. Semantics differ: VoxelGrid averages
// every attribute of a voxel, the fusion keeps the best-weighted sample's geometry and averages
// colour only; VoxelGrid sorts all samples by voxel index, the fusion looks cells up in tries.
//
// Whole fusion: the same eight depth maps (with a grey colour image) to samples, ordered merges
// and fused points, the way a tile's accumulation runs, on 1 to 8 threads. The peer is COLMAP 3.8's
// stereo_fusion on the same depth maps, written in its workspace layout with normals from the
// depth maps' neighbouring pixels when LUMAK_COLMAP_WORKSPACE names a folder
// (bench/colmap_fusion.sh runs both). Semantics differ: stereo_fusion grows clusters of pixels
// whose depths, normals and reprojections agree across views and keeps clusters of at least 5
// pixels, one point each; the fusion keeps one point per grid cell of every sample.
//
// Filter: a 2000 x 1500 reference and 8 neighbours, the warp and the vote timed apart.

#include <benchmark/benchmark.h>
#include <omp.h>
#include <pcl/filters/voxel_grid.h>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "document/image_operations/depth_image.h"
#include "document/products/dense_cloud.h"
#include "foundation/threads.h"
#include "processing/dense/dense_cloud_builder.h"
#include "processing/dense/point_accumulator.h"

namespace {

double ground(double x, double y) {
    return 0.2 * std::sin(1.3 * x) * std::cos(0.9 * y);
}

Calibration pinhole(uint64_t w, uint64_t h, double f) {
    Calibration c;
    c.type = Calibration::Pinhole;
    c.width = w, c.height = h;
    c.fx = c.fy = f;
    c.cx = w / 2.0, c.cy = h / 2.0;
    return c;
}

matrix4d lookingDown(double x, double y, double z) {
    matrix4d T;
    T(0, 0) = 1, T(1, 1) = -1, T(2, 2) = -1, T(3, 3) = 1;
    T(0, 3) = x, T(1, 3) = y, T(2, 3) = z;
    return T;
}

// Depth of the ground along each pixel's ray, by a few fixed-point steps.
std::shared_ptr<DepthImage> groundDepth(const Calibration& c, const matrix4d& T) {
    auto d = std::make_shared<DepthImage>(c.width, c.height);
    d->camera = CorrectedCalibration(c);
    d->transform = T;
    for (uint64_t i = 0; i < c.height; ++i)
        for (uint64_t j = 0; j < c.width; ++j) {
            const vector3d r = c.unproject(j + 0.5, i + 0.5);
            const double dx = r.x, dy = -r.y;  // world direction per unit depth; z falls by 1
            double t = T(2, 3);
            for (int k = 0; k < 8; ++k)
                t = T(2, 3) - ground(T(0, 3) + t * dx, T(1, 3) + t * dy);
            d->data[i * c.width + j] = static_cast<float>(t);
        }
    return d;
}

const double kCentres[8][2] = {{0, 0},    {0.8, 0},   {-0.8, 0},    {0, 0.8},
                               {0, -0.8}, {0.6, 0.6}, {-0.6, -0.6}, {0.6, -0.6}};

struct FusionInput {
    Region region;
    double cell = 0;
    Calibration calibration;
    std::vector<std::shared_ptr<DepthImage>> depths;
    std::vector<unsigned char> grey;
    std::vector<DepthSampleLists> lists;
    size_t samples = 0;
};

// COLMAP's array file: "width&height&channels&" and the channels one after another, row-major.
void writeColmapArray(const std::filesystem::path& path, uint64_t w, uint64_t h,
                      const std::vector<float>& data) {
    std::ofstream out(path, std::ios::binary);
    out << w << "&" << h << "&" << data.size() / (w * h) << "&";
    out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size() * sizeof(float)));
}

// The depth maps with their cameras, grey photos and normals from neighbouring depths, in the
// layout stereo_fusion reads (sparse text model, images, stereo/depth_maps, stereo/normal_maps,
// stereo/fusion.cfg).
void writeColmapWorkspace(const std::filesystem::path& root, const FusionInput& in) {
    namespace fs = std::filesystem;
    for (const char* sub : {"sparse", "images", "stereo/depth_maps", "stereo/normal_maps"})
        fs::create_directories(root / sub);
    const Calibration& c = in.calibration;
    const uint64_t w = c.width, h = c.height;
    std::ofstream(root / "sparse/cameras.txt")
        << "1 PINHOLE " << w << " " << h << " " << c.fx << " " << c.fy << " " << c.cx << " " << c.cy << "\n";
    // stereo_fusion pairs views by the tie points they share: a grid of ground points and its
    // projections.
    struct Observation {
        double u, v;
        uint64_t point;
    };
    std::vector<vector3d> points;
    for (double x = -3; x <= 3; x += 0.25)
        for (double y = -2; y <= 2; y += 0.25)
            points.push_back({x, y, ground(x, y)});
    std::vector<std::vector<Observation>> seen(in.depths.size());
    std::vector<std::vector<std::pair<size_t, size_t>>> tracks(points.size());
    for (size_t k = 0; k < in.depths.size(); ++k) {
        const matrix4d& T = in.depths[k]->transform;
        for (size_t p = 0; p < points.size(); ++p) {
            const double x = points[p].x - T(0, 3), y = T(1, 3) - points[p].y, z = T(2, 3) - points[p].z;
            const double u = c.fx * x / z + c.cx, v = c.fy * y / z + c.cy;
            if (u < 0 || v < 0 || u >= double(w) || v >= double(h))
                continue;
            tracks[p].push_back({k + 1, seen[k].size()});
            seen[k].push_back({u, v, p + 1});
        }
    }
    std::ofstream tiePoints(root / "sparse/points3D.txt");
    for (size_t p = 0; p < points.size(); ++p) {
        if (tracks[p].size() < 2)
            continue;
        tiePoints << p + 1 << " " << points[p].x << " " << points[p].y << " " << points[p].z
                  << " 128 128 128 0";
        for (const auto& [image, index] : tracks[p])
            tiePoints << " " << image << " " << index;
        tiePoints << "\n";
    }
    std::ofstream images(root / "sparse/images.txt");
    std::ofstream config(root / "stereo/fusion.cfg");
    for (size_t k = 0; k < in.depths.size(); ++k) {
        const DepthImage& d = *in.depths[k];
        const std::string name = "view" + std::to_string(k) + ".ppm";
        // Camera axes are world x, -y, -z: world to camera is a half turn about x, t = -R C.
        const matrix4d& T = d.transform;
        images << k + 1 << " 0 1 0 0 " << -T(0, 3) << " " << T(1, 3) << " " << T(2, 3) << " 1 " << name
               << "\n";
        for (const Observation& o : seen[k])
            images << o.u << " " << o.v << " " << (tracks[o.point - 1].size() < 2 ? -1 : int64_t(o.point))
                   << " ";
        images << "\n";
        config << name << "\n";
        std::ofstream photo(root / "images" / name, std::ios::binary);
        photo << "P6\n" << w << " " << h << "\n255\n";
        photo.write(reinterpret_cast<const char*>(in.grey.data()), std::streamsize(in.grey.size()));

        std::vector<float> depth(d.data, d.data + w * h), normals(3 * w * h, 0.0f);
        auto point = [&](uint64_t j, uint64_t i) {
            const double z = d.data[i * w + j];
            return vector3d(z * (j + 0.5 - c.cx) / c.fx, z * (i + 0.5 - c.cy) / c.fy, z);
        };
        for (uint64_t i = 0; i < h; ++i)
            for (uint64_t j = 0; j < w; ++j) {
                const uint64_t j0 = j > 0 ? j - 1 : j, j1 = j + 1 < w ? j + 1 : j;
                const uint64_t i0 = i > 0 ? i - 1 : i, i1 = i + 1 < h ? i + 1 : i;
                const vector3d a = point(j1, i) - point(j0, i), b = point(j, i1) - point(j, i0);
                vector3d n(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
                const double len = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z) * (n.z > 0 ? -1 : 1);
                for (int r = 0; r < 3; ++r)
                    normals[r * w * h + i * w + j] = float(n[r] / len);
            }
        writeColmapArray(root / "stereo/depth_maps" / (name + ".geometric.bin"), w, h, depth);
        writeColmapArray(root / "stereo/normal_maps" / (name + ".geometric.bin"), w, h, normals);
    }
}

const FusionInput& fusionInput() {
    static const FusionInput input = [] {
        FusionInput in;
        in.region.rotation(0, 0) = in.region.rotation(1, 1) = in.region.rotation(2, 2) = 1;
        in.region.size = {8, 6, 1};
        const Calibration c = pinhole(1000, 750, 800);
        in.calibration = c;
        in.cell = 5.0 / 800;
        PointAccumulator acc;
        acc.reset(in.region, in.cell);
        in.grey.assign(1000 * 750 * 3, 128);
        const image<unsigned char> colour(1000, 750, 3, in.grey.data(), 3000);
        for (const auto& centre : kCentres) {
            const auto d = groundDepth(c, lookingDown(centre[0], centre[1], 5));
            in.depths.push_back(d);
            const image<float> view(d->width, d->height, 1, d->data, d->width);
            DepthSampleLists lists;
            accumulateDepthPoints(acc, &view, &colour, d->transform, c, lists);
            for (const auto& l : lists)
                in.samples += l.size();
            in.lists.push_back(std::move(lists));
        }
        if (const char* folder = std::getenv("LUMAK_COLMAP_WORKSPACE"))
            writeColmapWorkspace(folder, in);
        return in;
    }();
    return input;
}

void BM_FusionMerge(benchmark::State& state) {
    const FusionInput& in = fusionInput();
    const int threads = static_cast<int>(state.range(0));
    uint64_t waits = 0;
    for (auto _ : state) {
        state.PauseTiming();
        PointAccumulator acc;
        acc.reset(in.region, in.cell);
        std::vector<DepthSampleLists> lists = in.lists;
        state.ResumeTiming();
        const int n = static_cast<int>(lists.size());
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads)
        for (int k = 0; k < n; ++k)
            mergeDepthSamples(acc, lists[k], k);
        waits += acc.lockWaits();
        benchmark::DoNotOptimize(acc.buckets[0].points.data());
    }
    state.counters["samples_per_s"] =
        benchmark::Counter(double(in.samples) * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["lock_waits"] = double(waits) / double(state.iterations());
}
// 1, 2 and 4 threads where the run has them, and every processor it may use.
void fusionMergeThreads(benchmark::internal::Benchmark* b) {
    const int all = usableProcessorCount();
    for (int threads : {1, 2, 4})
        if (threads < all)
            b->Arg(threads);
    b->Arg(all);
}
BENCHMARK(BM_FusionMerge)->Apply(fusionMergeThreads)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PclVoxelGrid(benchmark::State& state) {
    const FusionInput& in = fusionInput();
    pcl::PointCloud<pcl::PointXYZRGBNormal>::Ptr cloud(new pcl::PointCloud<pcl::PointXYZRGBNormal>);
    for (const auto& lists : in.lists)
        for (const auto& l : lists)
            for (const DepthSample& s : l) {
                pcl::PointXYZRGBNormal p;
                p.x = s.x, p.y = s.y, p.z = s.z;
                p.normal_x = s.nx, p.normal_y = s.ny, p.normal_z = s.nz;
                p.r = p.g = p.b = 128;
                cloud->push_back(p);
            }
    pcl::PointCloud<pcl::PointXYZRGBNormal> out;
    for (auto _ : state) {
        pcl::VoxelGrid<pcl::PointXYZRGBNormal> grid;
        grid.setInputCloud(cloud);
        const float leaf = static_cast<float>(in.cell);
        grid.setLeafSize(leaf, leaf, leaf);
        grid.filter(out);
        benchmark::DoNotOptimize(out.points.data());
    }
    state.counters["samples_per_s"] =
        benchmark::Counter(double(cloud->size()) * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["points"] = double(out.size());
}
BENCHMARK(BM_PclVoxelGrid)->Unit(benchmark::kMillisecond)->UseRealTime();

// Depth maps to fused points as a tile's accumulation does it: each camera's samples, merged in
// camera order, then the points into a cloud of a quarter-cell step.
void BM_FusionWhole(benchmark::State& state) {
    const FusionInput& in = fusionInput();
    const int threads = static_cast<int>(state.range(0));
    const image<unsigned char> colour(1000, 750, 3, const_cast<unsigned char*>(in.grey.data()), 3000);
    uint64_t points = 0;
    box3d bounds = box3d::empty();
    for (double x : {-4.0, 4.0})
        for (double y : {-3.0, 3.0})
            for (double z : {-0.5, 0.5})
                extendBox(bounds, vector3d(x, y, z));
    for (auto _ : state) {
        PointAccumulator acc;
        acc.reset(in.region, in.cell);
        const int n = static_cast<int>(in.depths.size());
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads)
        for (int k = 0; k < n; ++k) {
            const DepthImage& d = *in.depths[size_t(k)];
            const image<float> view(d.width, d.height, 1, d.data, d.width);
            DepthSampleLists lists;
            accumulateDepthPoints(acc, &view, &colour, d.transform, in.calibration, lists);
            mergeDepthSamples(acc, lists, k);
        }
        const auto cloud = DenseCloud::create();
        cloud->reset(bounds, in.cell * 0.25);
        fuseDepthPoints(acc, *cloud);
        points = cloud->pointCount();
    }
    state.counters["samples_per_s"] =
        benchmark::Counter(double(in.samples) * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["points"] = double(points);
}
BENCHMARK(BM_FusionWhole)->Arg(1)->Arg(usableProcessorCount())->Unit(benchmark::kMillisecond)->UseRealTime();

struct FilterInput {
    std::vector<std::shared_ptr<DepthImage>> sources;
    std::vector<std::shared_ptr<image<float>>> weights;
};

const FilterInput& filterInput() {
    static const FilterInput input = [] {
        FilterInput in;
        const Calibration c = pinhole(2000, 1500, 1600);
        in.sources.push_back(groundDepth(c, lookingDown(0, 0, 5)));
        for (int k = 1; k < 9; ++k)
            in.sources.push_back(
                groundDepth(c, lookingDown(kCentres[k % 8][0] * 0.5 + 0.1 * k, kCentres[k % 8][1], 5)));
        for (const auto& s : in.sources) {
            auto w = std::make_shared<image<float>>(s->width, s->height, 1);
            s->borderWeights(w->data, true);
            in.weights.push_back(w);
        }
        return in;
    }();
    return input;
}

// Fresh targets in the reference grid, with the reference itself at index 0.
void makeTargets(const FilterInput& in, std::vector<std::shared_ptr<DepthImage>>& targets,
                 std::vector<std::shared_ptr<image<float>>>& targetWeights) {
    const DepthImage& ref = *in.sources[0];
    targets = {in.sources[0]};
    targetWeights = {in.weights[0]};
    for (size_t k = 1; k < in.sources.size(); ++k) {
        auto t = std::make_shared<DepthImage>(ref.width, ref.height);
        t->camera = ref.camera;
        t->transform = ref.transform;
        std::fill(t->data, t->data + ref.width * ref.height, 0.0f);
        targets.push_back(t);
        auto w = std::make_shared<image<float>>(ref.width, ref.height, 1);
        std::fill(w->data, w->data + ref.width * ref.height, 0.0f);
        targetWeights.push_back(w);
    }
}

void BM_FilterWarp(benchmark::State& state) {
    const FilterInput& in = filterInput();
    omp_set_num_threads(static_cast<int>(state.range(0)));
    std::vector<std::shared_ptr<DepthImage>> targets;
    std::vector<std::shared_ptr<image<float>>> targetWeights;
    for (auto _ : state) {
        state.PauseTiming();
        makeTargets(in, targets, targetWeights);
        state.ResumeTiming();
        warpNeighbourDepths(in.sources, in.weights, targets, targetWeights);
    }
}
BENCHMARK(BM_FilterWarp)->Arg(1)->Arg(usableProcessorCount())->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FilterVote(benchmark::State& state) {
    const FilterInput& in = filterInput();
    omp_set_num_threads(static_cast<int>(state.range(0)));
    std::vector<std::shared_ptr<DepthImage>> targets;
    std::vector<std::shared_ptr<image<float>>> targetWeights;
    makeTargets(in, targets, targetWeights);
    warpNeighbourDepths(in.sources, in.weights, targets, targetWeights);
    DepthImage result(in.sources[0]->width, in.sources[0]->height);
    for (auto _ : state)
        voteDepths(in.sources, in.weights, targets, targetWeights, result);
}
BENCHMARK(BM_FilterVote)->Arg(1)->Arg(usableProcessorCount())->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
