#include "processing/mesh/vertex_colors.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/products/dense_cloud.h"
#include "document/products/mesh_model.h"
#include "document/tie_points/point_cloud.h"
#include "foundation/progress.h"

namespace {

using Rgb = std::array<uint8_t, 3>;

DenseInputPoint point(double x, double y, double z, Rgb colour, uint8_t classByte = 0) {
    DenseInputPoint p;
    p.x = static_cast<float>(x);
    p.y = static_cast<float>(y);
    p.z = static_cast<float>(z);
    p.nz = 1;
    p.red = colour[0];
    p.green = colour[1];
    p.blue = colour[2];
    p.classByte = classByte;
    return p;
}

// The points as a cloud of the given cell size over their box.
std::shared_ptr<DenseCloud> cloudOf(const std::vector<DenseInputPoint>& points, double cell) {
    box3d box = box3d::empty();
    for (const DenseInputPoint& p : points)
        extendBox(box, vector3d{p.x, p.y, p.z});
    std::shared_ptr<DenseCloud> cloud = DenseCloud::create();
    cloud->reset(box, cell);
    cloud->buildFrom(points, true);
    return cloud;
}

// A point every `step` on the rectangle [x0, x1) x [0, y1) of the plane z = 0; `colour` of x.
template <class Colour>
std::vector<DenseInputPoint> planePoints(double x0, double x1, double step, Colour colour, double y1 = 1) {
    std::vector<DenseInputPoint> points;
    for (double x = x0; x < x1 - step / 2; x += step)
        for (double y = 0; y < y1 - step / 2; y += step)
            points.push_back(point(x, y, 0, colour(x)));
    return points;
}

std::shared_ptr<MeshModel> verticesAt(const std::vector<vector3f>& positions) {
    std::shared_ptr<MeshModel> model = MeshModel::create();
    for (const vector3f& p : positions) {
        MeshVertex v;
        v.x = p.x;
        v.y = p.y;
        v.z = p.z;
        v.red = v.green = v.blue = 7;
        model->mesh().vertices.push_back(v);
    }
    return model;
}

Rgb colourOf(const MeshModel& model, size_t i) {
    const MeshVertex& v = model.mesh().vertices[i];
    return {v.red, v.green, v.blue};
}

struct Coloured {
    bool result = false;
    std::string output;
};

Coloured colour(MeshModel& model, const std::shared_ptr<DenseCloud>& cloud, const std::set<int>& classes = {},
                ProgressCallback* progress = nullptr) {
    VertexColorCalculator calculator;
    calculator.setClasses(classes);
    testing::internal::CaptureStdout();
    Coloured coloured;
    coloured.result = calculateVertexColors(calculator, model, cloud, progress);
    coloured.output = testing::internal::GetCapturedStdout();
    return coloured;
}

const Rgb kRed{230, 20, 10}, kBlue{5, 40, 210}, kGreen{0, 255, 0}, kGrey{123, 131, 97};

TEST(VertexColors, ColoursFromThePointsAroundEachVertex) {
    // A one-colour plane: every vertex on it or near it takes that colour exactly.
    {
        const auto cloud = cloudOf(planePoints(0, 1, 0.01, [](double) { return kGrey; }), 0.01);
        const auto model = verticesAt({{0.5f, 0.5f, 0}, {0.013f, 0.97f, 0.02f}, {0.99f, 0.01f, -0.05f}});
        const Coloured coloured = colour(*model, cloud);
        ASSERT_TRUE(coloured.result);
        for (size_t i = 0; i < 3; ++i)
            EXPECT_EQ(colourOf(*model, i), kGrey) << "vertex " << i;
        EXPECT_EQ(coloured.output.find("processing nodes...  done in "), 0u);
        EXPECT_NE(coloured.output.find("\ncalculating colors...  done in "), std::string::npos);
    }
    // Red for x < 0.5, blue beyond: the kernels of the first level reach 12 cells, so vertices 20
    // cells from the border take their side's colour alone, and one on the border a mix.
    {
        const auto cloud =
            cloudOf(planePoints(0, 1, 0.01, [](double x) { return x < 0.495 ? kRed : kBlue; }), 0.01);
        const auto model = verticesAt({{0.3f, 0.5f, 0}, {0.7f, 0.5f, 0}, {0.5f, 0.5f, 0}});
        ASSERT_TRUE(colour(*model, cloud).result);
        EXPECT_EQ(colourOf(*model, 0), kRed);
        EXPECT_EQ(colourOf(*model, 1), kBlue);
        const Rgb mixed = colourOf(*model, 2);
        EXPECT_GT(mixed[0], kBlue[0] + 50);
        EXPECT_LT(mixed[0], kRed[0] - 50);
    }
}

TEST(VertexColors, FarVerticesTakeNodeMeansOrTheCloudMean) {
    // 100 red points near x = 0 and 300 blue ones near x = 5.12 (512 cells away).
    std::vector<DenseInputPoint> points = planePoints(
        0, 0.1, 0.01, [](double) { return kRed; }, 0.1);
    for (const DenseInputPoint& p : planePoints(
             5.12, 5.42, 0.01, [](double) { return kBlue; }, 0.1))
        points.push_back(p);
    ASSERT_EQ(points.size(), 400u);
    const auto cloud = cloudOf(points, 0.01);
    // Vertex 0 is 200 cells from the red points, beyond every kernel of the fine stage (96 cells);
    // vertex 1 lies beyond 1.5 root sides from the root's centre, where only the cloud's mean is left:
    // (230 * 100 + 5 * 300) / 400 = 61.25, (20 * 100 + 40 * 300) / 400 = 35, (10 * 100 + 210 * 300) /
    // 400 = 160.
    const auto model = verticesAt({{2.1f, 0.05f, 0}, {1e4f, 1e4f, 1e4f}});
    ASSERT_TRUE(colour(*model, cloud).result);
    const Rgb nodes = colourOf(*model, 0);
    EXPECT_GT(nodes[0], 61) << "the nearer red nodes weigh more than in the cloud's mean";
    EXPECT_LT(nodes[0], kRed[0]) << "no point is close enough to give its own colour";
    EXPECT_EQ(colourOf(*model, 1), (Rgb{61, 35, 160}));
}

TEST(VertexColors, ClassFilterAndRemovedPoints) {
    // Class 2 red and class 3 blue points alternate, with removed green points between them.
    std::vector<DenseInputPoint> points;
    for (int i = 0; i < 60; ++i)
        for (int j = 0; j < 60; ++j) {
            const int kind = (i + j) % 3;
            const Rgb c = kind == 0 ? kRed : kind == 1 ? kBlue : kGreen;
            const uint8_t classByte = kind == 0 ? 2 : kind == 1 ? 3 : uint8_t(kDenseRemovedBit | 2);
            points.push_back(point(i * 0.01, j * 0.01, 0, c, classByte));
        }
    const auto cloud = cloudOf(points, 0.01);
    const struct {
        std::set<int> classes;
        bool result;
        Rgb colour;
    } cases[] = {
        {{2}, true, kRed},
        {{3, 9}, true, kBlue},
        {{1, 4, 5}, false, {7, 7, 7}},
    };
    for (const auto& c : cases) {
        const auto model = verticesAt({{0.3f, 0.3f, 0}});
        const Coloured coloured = colour(*model, cloud, c.classes);
        EXPECT_EQ(coloured.result, c.result);
        EXPECT_EQ(colourOf(*model, 0), c.colour);
        if (!c.result) {
            EXPECT_EQ(coloured.output.find("processing nodes...  done in "), 0u);
            EXPECT_EQ(coloured.output.find("calculating colors"), std::string::npos);
        }
    }
    // Every class passes an empty mask, removed points still not: red and blue mixed, no green.
    const auto model = verticesAt({{0.3f, 0.3f, 0}});
    ASSERT_TRUE(colour(*model, cloud).result);
    const Rgb mixed = colourOf(*model, 0);
    EXPECT_GT(mixed[0], 50);
    EXPECT_LT(mixed[0], 190);
    EXPECT_GE(mixed[1], kRed[1]);
    EXPECT_LE(mixed[1], kBlue[1]) << "green points would lift it far above";

    EXPECT_FALSE(colour(*model, nullptr).result);
    EXPECT_FALSE(colour(*model, DenseCloud::create()).result) << "no nodes";
}

TEST(VertexColors, SameColoursAtAnyThreadCount) {
    std::mt19937 random(11);
    std::uniform_real_distribution<double> unit(0, 1);
    std::vector<DenseInputPoint> points;
    for (int i = 0; i < 20000; ++i)
        points.push_back(point(unit(random), unit(random), 0.2 * unit(random),
                               {uint8_t(random() % 256), uint8_t(random() % 256), uint8_t(random() % 256)}));
    const auto cloud = cloudOf(points, 0.002);
    std::vector<vector3f> positions;
    for (int i = 0; i < 3000; ++i)
        positions.push_back(
            {float(1.4 * unit(random) - 0.2), float(1.4 * unit(random) - 0.2), float(unit(random))});
    const int threads = omp_get_max_threads();
    std::vector<Rgb> reference;
    for (const int n : {1, 8, 3}) {
        omp_set_num_threads(n);
        const auto model = verticesAt(positions);
        ASSERT_TRUE(colour(*model, cloud).result);
        std::vector<Rgb> colours;
        for (size_t i = 0; i < positions.size(); ++i)
            colours.push_back(colourOf(*model, i));
        if (reference.empty())
            reference = colours;
        EXPECT_EQ(colours, reference) << n << " threads";
    }
    omp_set_num_threads(threads);
}

TEST(VertexColors, FirstLevelIsTheSplineWeightedMeanOfAllPointsAround) {
    // Random colours at random points, four leaves of some 15000 points each: the points of such
    // leaves are visited by blocks of 16 cells, and none within the kernel's reach may be missed.
    std::mt19937 random(3);
    std::uniform_real_distribution<double> unit(0, 1);
    std::vector<DenseInputPoint> points;
    for (int i = 0; i < 60000; ++i)
        points.push_back(point(unit(random), unit(random), 0.05 * unit(random),
                               {uint8_t(random() % 256), uint8_t(random() % 256), uint8_t(random() % 256)}));
    const auto cloud = cloudOf(points, 0.002);
    std::vector<vector3f> positions;
    for (int i = 0; i < 40; ++i)
        positions.push_back({float(0.1 + 0.8 * unit(random)), float(0.1 + 0.8 * unit(random)), 0.025f});
    // Vertices on the border of two blocks (0.256 is 128 cells) and on that of four leaves.
    positions.push_back({0.256f, 0.3f, 0.02f});
    positions.push_back({0.512f, 0.512f, 0.02f});
    const auto model = verticesAt(positions);
    ASSERT_TRUE(colour(*model, cloud).result);
    const double s = 8 * 0.002;
    for (size_t v = 0; v < positions.size(); ++v) {
        double sums[4] = {0, 0, 0, 0};
        for (DenseCloudIterator it = cloud->beginNodes(-1); it.valid(); it.nextAtLevel(-1)) {
            for (uint64_t i = 0; i < it.pointCount(); ++i) {
                const vector3d p = it.point(i);
                const double w = quadraticBSpline((p.x - positions[v].x) / s) *
                                 quadraticBSpline((p.y - positions[v].y) / s) *
                                 quadraticBSpline((p.z - positions[v].z) / s);
                const DensePoint& d = it.points()[i];
                sums[0] += d.red * w;
                sums[1] += d.green * w;
                sums[2] += d.blue * w;
                sums[3] += w;
            }
        }
        ASSERT_GT(sums[3], 1) << "the first level suffices";
        const Rgb got = colourOf(*model, v);
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(got[c], sums[c] / sums[3], 1.0) << "vertex " << v << " channel " << c;
    }
}

class CancellingProgress : public ProgressCallback {
public:
    void progress(double) override { throw aborted(); }
    void subrange(double, double) override {}
    void status(const char*) override {}
};

TEST(VertexColors, CancelKeepsTheColoursMadeSoFar) {
    const auto cloud = cloudOf(planePoints(0, 0.04, 0.01, [](double) { return kGrey; }), 0.01);
    const auto model = verticesAt(std::vector<vector3f>(16389, {0.02f, 0.02f, 0}));
    const int threads = omp_get_max_threads();
    omp_set_num_threads(1);
    CancellingProgress progress;
    VertexColorCalculator calculator;
    testing::internal::CaptureStdout();
    EXPECT_THROW(calculateVertexColors(calculator, *model, cloud, &progress), aborted);
    const std::string output = testing::internal::GetCapturedStdout();
    omp_set_num_threads(threads);
    EXPECT_NE(output.find("Error: aborted by user\n"), std::string::npos);
    // The report after the 16,385th vertex raised it; the rest stay as they were.
    EXPECT_EQ(colourOf(*model, 16384), kGrey);
    EXPECT_EQ(colourOf(*model, 16385), (Rgb{7, 7, 7}));
}

// A sparse cloud in a frame of a chunk: tie point i at the position with track i's colour.
std::shared_ptr<PointCloud> tiePoints(const std::shared_ptr<Chunk>& chunk,
                                      const std::vector<vector3f>& positions, const std::vector<Rgb>& colours,
                                      uint32_t flags) {
    auto cloud = std::make_shared<PointCloud>();
    auto points = std::make_shared<PointCloudPoints>();
    auto tracks = std::make_shared<PointCloudTracks>();
    for (size_t i = 0; i < positions.size(); ++i) {
        PointCloudPoint p;
        p.x = positions[i].x;
        p.y = positions[i].y;
        p.z = positions[i].z;
        p.flags = flags;
        p.track = static_cast<uint32_t>(i);
        points->records().push_back(p);
    }
    for (const Rgb& c : colours)
        tracks->records().push_back({c[0], c[1], c[2]});
    cloud->setPoints(points);
    cloud->setTracks(tracks);
    if (chunk)
        chunk->addFrame()->setPointCloud(cloud);
    return cloud;
}

TEST(VertexColors, FromTiePoints) {
    const std::shared_ptr<Chunk> chunk = Chunk::create();
    std::vector<vector3f> positions;
    for (int i = 0; i < 400; ++i)
        positions.push_back({float(i % 20) * 0.05f, float(i / 20) * 0.05f, 0.3f});
    const std::vector<Rgb> colours(positions.size(), kGrey);
    const auto cloud = tiePoints(chunk, positions, colours, PointCloud::Valid);
    const struct {
        const char* name;
        std::vector<vector3f> vertices;
        bool result;
    } cases[] = {
        {"a model over the points", {{0, 0, 0}, {1, 1, 0.5f}, {0.5f, 0.4f, 0.3f}}, true},
        // All vertices on one vertical line: no horizontal extent for the cell.
        {"a vertical line", {{0.5f, 0.5f, 0}, {0.5f, 0.5f, 1}}, true},
        // One point: no extent at all.
        {"a single vertex", {{0.5f, 0.5f, 0.3f}}, true},
        {"no vertices", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto model = verticesAt(c.vertices);
        VertexColorCalculator calculator;
        testing::internal::CaptureStdout();
        EXPECT_EQ(calculateVertexColorsSparse(calculator, *model, cloud, nullptr), c.result);
        testing::internal::GetCapturedStdout();
        for (size_t i = 0; i < c.vertices.size(); ++i)
            EXPECT_EQ(colourOf(*model, i), kGrey);
    }

    // No valid tie point, a point naming no track, or a cloud outside any frame: false, nothing
    // printed, since no temporary cloud is made.
    const auto model = verticesAt({{0.5f, 0.5f, 0.3f}});
    const std::shared_ptr<PointCloud> refused[] = {
        tiePoints(chunk, positions, colours, 0),
        tiePoints(chunk, {{0.5f, 0.5f, 0.3f}}, {}, PointCloud::Valid),
        tiePoints(nullptr, positions, colours, PointCloud::Valid),
        nullptr,
    };
    for (const auto& sparse : refused) {
        VertexColorCalculator calculator;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(calculateVertexColorsSparse(calculator, *model, sparse, nullptr));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(colourOf(*model, 0), (Rgb{7, 7, 7}));
    }
}

TEST(VertexColors, QuadraticBSpline) {
    const struct {
        double x, value;
    } cases[] = {{0, 0.75}, {0.25, 0.6875}, {-0.5, 0.5}, {1, 0.125}, {-1.25, 0.03125}, {1.5, 0}, {-7, 0}};
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(quadraticBSpline(c.x), c.value) << c.x;
}

}  // namespace
