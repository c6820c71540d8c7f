#include "processing/dense/ground_classifier.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "crs/coordinate_system.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/photos/metadata.h"
#include "document/products/dense_cloud.h"
#include "document/records/chunk_transform.h"
#include "document/records/sigslot.h"
#include "foundation/abort_at_report_test_util.h"
#include "foundation/progress.h"

namespace {

// Point kinds of the synthetic scenes, carried through the octree in the red byte.
enum Kind : std::uint8_t { Terrain, Roof, Noise, Canopy, Probe };

struct ScenePoint {
    double x, y, z;  // metres, z up
    Kind kind;
    std::uint8_t classByte;
};

double hills(double x, double y) {
    return 0.8 * std::sin(x / 5.0) + 0.04 * y;
}

bool underRoof(double x, double y) {
    return (x >= 6 && x <= 11 && y >= 6 && y <= 11) || (x >= 18 && x <= 24 && y >= 16 && y <= 21);
}

// Hilly terrain every 0.25 m over 30 x 30 m with two box buildings 6 m high (roofs only, as seen
// from the air) and points 5 m below the terrain, which the terrain above covers. Every 7th
// terrain point carries the kept bit.
std::vector<ScenePoint> buildingsScene() {
    std::vector<ScenePoint> scene;
    int n = 0;
    for (int i = 0; i <= 120; ++i)
        for (int j = 0; j <= 120; ++j) {
            const double x = 0.25 * j, y = 0.25 * i;
            if (underRoof(x, y))
                scene.push_back({x, y, hills(x, y) + 6.0, Roof, 1});
            else
                scene.push_back({x, y, hills(x, y), Terrain, std::uint8_t(n++ % 7 == 0 ? 0x41 : 1)});
        }
    for (const double x : {4.1, 14.1, 26.1})
        for (const double y : {3.1, 14.1, 25.1})
            if (!underRoof(x, y))
                scene.push_back({x, y, hills(x, y) - 5.0, Noise, 1});
    return scene;
}

// Places scene points in a chunk. Cloud coordinates are Qᵀ p / cloudScale for the cloud
// transform cloudScale Q, and the chunk transform (when given) maps chunk coordinates c to
// t + s R c.
struct Placement {
    matrix3d Q;
    double cloudScale = 1.0;
    bool reference = false;
    ChunkTransform chunkTransform;
    CoordinateSystem crs;
};

matrix3d identity3() {
    matrix3d R;
    identityMatrix3x3(R);
    return R;
}

// A turn that puts the terrain's up direction along the cloud's y axis, and turns it about it.
matrix3d tilt() {
    matrix3d R;
    const double a = 0.3;
    // Columns: images of the up frame's axes in the cloud frame, orthonormal.
    const double c[3][3] = {{std::cos(a), std::sin(a), 0}, {0, 0, 1}, {std::sin(a), -std::cos(a), 0}};
    for (int col = 0; col < 3; ++col)
        for (int row = 0; row < 3; ++row)
            R(row, col) = c[col][row];
    return R;
}

struct Scene {
    std::shared_ptr<Chunk> chunk;
    std::shared_ptr<DenseCloud> cloud;
};

// chunkInverse maps metres (z up) to chunk coordinates; the cloud's transform then takes cloud
// coordinates to chunk coordinates.
Scene makeScene(const std::vector<ScenePoint>& points, const Placement& place, const matrix3d& chunkInverse,
                double chunkScale, double resolution, const char* resolutionKey) {
    std::vector<DenseInputPoint> input;
    box3d box = box3d::empty();
    const matrix3d Qt = transposeMatrix3x3(place.Q);
    for (const ScenePoint& s : points) {
        vector3d c, p;
        transformVector3(chunkInverse, vector3d(s.x, s.y, s.z), false, c);
        const double k = 1.0 / (chunkScale * place.cloudScale);
        transformVector3(Qt, vector3d(c.x * k, c.y * k, c.z * k), false, p);
        DenseInputPoint q;
        q.x = float(p.x);
        q.y = float(p.y);
        q.z = float(p.z);
        q.red = s.kind;
        q.classByte = s.classByte;
        input.push_back(q);
    }
    // The box of the stored floats: the cloud's grid must hold every point exactly as it is kept.
    for (const DenseInputPoint& q : input)
        extendBox(box, vector3d(q.x, q.y, q.z));
    Scene scene;
    scene.cloud = DenseCloud::create();
    scene.cloud->reset(box, resolution);
    scene.cloud->buildFrom(input, true);
    matrix4d T = matrix3x3ToMatrix4x4(place.Q);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            T(r, c) *= place.cloudScale;
    scene.cloud->setTransform(T);
    if (resolutionKey)
        scene.cloud->meta()->setValue("dense_cloud/resolution", resolutionKey);
    scene.chunk = Chunk::create();
    if (place.reference) {
        scene.chunk->setCrs(place.crs);
        scene.chunk->setTransform(place.chunkTransform);
    }
    scene.chunk->addFrame()->setDenseCloud(scene.cloud);
    scene.cloud->setModified(false);
    return scene;
}

Scene makeScene(const std::vector<ScenePoint>& points, double resolution, const char* resolutionKey) {
    Placement place;
    place.Q = identity3();
    return makeScene(points, place, identity3(), 1.0, resolution, resolutionKey);
}

struct LeafPoint {
    int kind;
    std::uint8_t classByte;
    vector3d position;  // cloud coordinates
};

// The points of the octree's leaves, in octree order.
std::vector<LeafPoint> leafPoints(const DenseCloud& cloud) {
    std::vector<LeafPoint> out;
    for (DenseCloudIterator it(cloud); it.valid(); it.next()) {
        if (!cloud.nodes()[std::size_t(it.node())].isLeaf())
            continue;
        for (std::uint64_t i = 0; i < it.pointCount(); ++i)
            out.push_back({it.points()[i].red, it.points()[i].classByte, it.point(i)});
    }
    return out;
}

struct ModifiedCount : sigslot::has_slots {
    ModifiedCount() { DenseCloud::modified.connect(this, &ModifiedCount::on); }
    void on(DenseCloud*) { ++count; }
    int count = 0;
};

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Terrain becomes ground (the kept bit stays), roofs keep their class and the covered points far
// below become low points, however the cloud sits in the chunk and the chunk in the world.
TEST(GroundClassifier, TerrainBuildingsAndLowNoiseInEveryFrame) {
    const std::vector<ScenePoint> points = buildingsScene();
    struct Case {
        const char* name;
        Placement place;
        matrix3d chunkInverse;
        double chunkScale;
    };
    std::vector<Case> cases;
    cases.push_back({"plain", {identity3(), 1.0, false, {}, {}}, identity3(), 1.0});
    cases.push_back({"turned and scaled cloud", {tilt(), 2.0, false, {}, {}}, identity3(), 1.0});
    {
        // A local system: the chunk's rotation and scale lead to metres.
        Case c{"local chunk", {identity3(), 1.0, true, {}, {}}, transposeMatrix3x3(tilt()), 0.5};
        ASSERT_TRUE(
            c.place.crs.initFromWkt(R"(LOCAL_CS["Local",LOCAL_DATUM["Local Datum",0],UNIT["metre",1]])"));
        ASSERT_TRUE(c.place.crs.isLocal());
        c.place.chunkTransform.storedRotation = tilt();
        c.place.chunkTransform.storedScale = 0.5;
        c.place.chunkTransform.storedTranslation = {100, -40, 7};
        c.place.chunkTransform.rotationSet = c.place.chunkTransform.scaleSet = true;
        c.place.chunkTransform.translationSet = true;
        cases.push_back(c);
    }
    {
        // Geocentric world: the chunk is placed at longitude 10, latitude 45 with the scene's
        // axes east, north and up there (turned by tilt inside the chunk).
        Case c{"geographic chunk",
               {identity3(), 1.0, true, {}, CoordinateSystem::fromString("EPSG::4326")},
               transposeMatrix3x3(tilt()),
               1.0};
        const double lon = 10 * M_PI / 180, lat = 45 * M_PI / 180;
        const double enu[3][3] = {
            {-std::sin(lon), std::cos(lon), 0},
            {-std::sin(lat) * std::cos(lon), -std::sin(lat) * std::sin(lon), std::cos(lat)},
            {std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon), std::sin(lat)}};
        matrix3d E;
        for (int axis = 0; axis < 3; ++axis)
            for (int row = 0; row < 3; ++row)
                E(row, axis) = enu[axis][row];
        c.place.chunkTransform.storedRotation = multiplyMatrix3x3(E, tilt());
        c.place.chunkTransform.storedTranslation = c.place.crs.unproject({10, 45, 200});
        c.place.chunkTransform.rotationSet = c.place.chunkTransform.scaleSet = true;
        c.place.chunkTransform.translationSet = true;
        ASSERT_FALSE(c.place.crs.isLocal());
        cases.push_back(c);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const double unit = c.chunkScale * c.place.cloudScale;
        Scene scene = makeScene(points, c.place, c.chunkInverse, c.chunkScale, 0.05 / unit, nullptr);
        scene.cloud->meta()->setValue("dense_cloud/resolution", std::to_string(0.25 / unit));
        GroundClassifier classifier;
        classifier.cellSize = 10;
        ModifiedCount signals;
        testing::internal::CaptureStdout();
        ASSERT_TRUE(classifyGroundPoints(classifier, scene.cloud.get(), nullptr));
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_NEAR(classifier.scale, unit, 1e-12);
        EXPECT_TRUE(contains(log, "classified ") && contains(log, " low points\n")) << log;
        EXPECT_TRUE(contains(log, " ground points\n")) << log;
        EXPECT_TRUE(contains(log, "estimating ground surface... *")) << log;
        EXPECT_TRUE(scene.cloud->isModified());
        EXPECT_EQ(signals.count, 1);

        int seen[3] = {0, 0, 0};
        int kept = 0;
        for (const LeafPoint& p : leafPoints(*scene.cloud)) {
            const int kind = p.kind;
            const std::uint8_t classByte = p.classByte;
            ++seen[kind];
            if (kind == Terrain) {
                ASSERT_EQ(classByte & 0x3F, 2);
                kept += (classByte & 0x40) != 0;
            } else {
                ASSERT_EQ(classByte, kind == Roof ? 1 : 7) << kind;
            }
        }
        EXPECT_EQ(seen[Roof], 21 * 21 + 25 * 21);
        EXPECT_EQ(seen[Noise], 9);
        EXPECT_EQ(kept, (seen[Terrain] + 6) / 7);
        // The lines count the points, each once: not the inner nodes' copies, nor a point twice
        // for the two triangles whose shared edge it lies on.
        EXPECT_TRUE(contains(log, "classified " + std::to_string(seen[Terrain]) + " ground points\n")) << log;
        EXPECT_TRUE(contains(log, "classified 9 low points\n")) << log;
    }
}

// The same bits at any thread count, with or without someone listening (which makes the searches
// count their steps and the calling thread report the others' while they search).
TEST(GroundClassifier, SameClassesAtAnyThreadCount) {
    const std::vector<ScenePoint> points = buildingsScene();
    const int threads = omp_get_max_threads();
    const auto classesOf = [&](int count, bool listening) {
        omp_set_num_threads(count);
        Scene scene = makeScene(points, 0.05, "0.25");
        GroundClassifier classifier;
        classifier.cellSize = 10;
        classifier.itemsPerReport = 8;
        AbortAtReport progress(0);
        testing::internal::CaptureStdout();
        EXPECT_TRUE(classifyGroundPoints(classifier, scene.cloud.get(), listening ? &progress : nullptr));
        testing::internal::GetCapturedStdout();
        std::vector<std::uint8_t> classes;
        for (const DensePoint& p : scene.cloud->points())
            classes.push_back(p.classByte);
        return classes;
    };
    const std::vector<std::uint8_t> alone = classesOf(1, false);
    for (const int count : {1, 2, 3, 15})
        for (const bool listening : {false, true}) {
            SCOPED_TRACE(testing::Message() << count << " threads, listening " << listening);
            EXPECT_EQ(classesOf(count, listening), alone);
        }
    omp_set_num_threads(threads);
}

// The search for covered points is most of the run on a large cloud: it reports as it goes, in
// order, and a cancel there stops the run with the cloud as it was, at any thread count.
TEST(GroundClassifier, CoveredPointSearchReportsProgressAndStopsAtCancel) {
    const std::vector<ScenePoint> points = buildingsScene();
    const int threads = omp_get_max_threads();
    for (const int count : {1, 4}) {
        SCOPED_TRACE(count);
        omp_set_num_threads(count);
        Scene scene = makeScene(points, 0.05, "0.25");
        const std::vector<DensePoint> before = scene.cloud->points();
        GroundClassifier classifier;
        classifier.cellSize = 10;
        AbortAtReport whole(0);
        testing::internal::CaptureStdout();
        EXPECT_TRUE(classifyGroundPoints(classifier, scene.cloud.get(), &whole));
        const std::string log = testing::internal::GetCapturedStdout();
        // The densification's iterations, one "*" each after the first, report on the way from
        // the search's share to the end.
        const std::string surfaceLine = log.substr(log.find("estimating ground surface"));
        const auto iterations = std::count(surfaceLine.begin(), surfaceLine.end(), '*');
        const auto densifying = std::count_if(whole.values.begin(), whole.values.end(), [](double value) {
            return value > GroundClassifier::kCoveredShare && value < 100;
        });
        EXPECT_GT(iterations, 1);
        EXPECT_GE(densifying, iterations);
        const auto searching = std::count_if(whole.values.begin(), whole.values.end(), [](double value) {
            return value > 0 && value < GroundClassifier::kCoveredShare;
        });
        // A report every 64 points at least, whoever searches them.
        EXPECT_GT(searching, 100);
        EXPECT_TRUE(std::is_sorted(whole.values.begin(), whole.values.end()));
        EXPECT_EQ(whole.values.back(), 100);

        // At the first report, and at the last one below the search's share: the count of reports
        // up to the search's end is the same at any thread count, so that one comes in the search
        // (before the second tree's "initializing") whoever searched the last points, though in a
        // team the last pieces to finish may hold no candidate and report the whole share.
        const std::size_t lastSearching =
            std::size_t(std::count_if(whole.values.begin(), whole.values.end(),
                                      [](double value) { return value < GroundClassifier::kCoveredShare; }));
        for (const std::size_t at : {std::size_t(1), lastSearching}) {
            SCOPED_TRACE(at);
            scene = makeScene(points, 0.05, "0.25");
            const bool wasModified = scene.cloud->isModified();
            AbortAtReport cancelling(at);
            ModifiedCount signals;
            GroundClassifier cancelled;
            cancelled.cellSize = 10;
            testing::internal::CaptureStdout();
            EXPECT_THROW(classifyGroundPoints(cancelled, scene.cloud.get(), &cancelling), aborted);
            const std::string cut = testing::internal::GetCapturedStdout();
            ASSERT_EQ(cancelling.values.size(), at);
            EXPECT_LE(cancelling.values.back(), GroundClassifier::kCoveredShare);
            EXPECT_EQ(cut.find("initializing"), cut.rfind("initializing")) << cut;
            EXPECT_EQ(signals.count, 0);
            EXPECT_EQ(scene.cloud->isModified(), wasModified);
            ASSERT_EQ(scene.cloud->points().size(), before.size());
            for (std::size_t i = 0; i < before.size(); ++i)
                ASSERT_EQ(scene.cloud->points()[i].classByte, before[i].classByte) << i;
        }
    }
    omp_set_num_threads(threads);
}

// The trees' builds over millions of points and a few dozen searches under a tall canopy each take
// most of a second: the builds report (at 0 and at the search's share) every itemsPerReport *
// kSortedPerItem points sorted, a search every itemsPerReport nodes it visits, the classes are the
// same bits at any bound and thread count, and a cancel at any such report leaves the cloud.
TEST(GroundClassifier, TheTreesBuildsAndEachSearchReportByTheirWork) {
    const std::vector<ScenePoint> points = buildingsScene();
    const int threads = omp_get_max_threads();
    const auto classesOf = [](const Scene& scene) {
        std::vector<std::uint8_t> classes;
        for (const DensePoint& p : scene.cloud->points())
            classes.push_back(p.classByte);
        return classes;
    };
    const auto run = [&](std::uint64_t perReport, AbortAtReport& progress, Scene& scene) {
        GroundClassifier classifier;
        classifier.cellSize = 10;
        classifier.itemsPerReport = perReport;
        testing::internal::CaptureStdout();
        try {
            classifyGroundPoints(classifier, scene.cloud.get(), &progress);
        } catch (const aborted&) {
            testing::internal::GetCapturedStdout();
            throw;
        }
        testing::internal::GetCapturedStdout();
    };
    const auto counted = [](const AbortAtReport& p, double lo, double hi) {
        return std::size_t(
            std::count_if(p.values.begin(), p.values.end(), [&](double v) { return v >= lo && v <= hi; }));
    };
    const double share = GroundClassifier::kCoveredShare;
    omp_set_num_threads(1);
    Scene plain = makeScene(points, 0.05, "0.25");
    AbortAtReport once(0);
    run(std::uint64_t(1) << 40, once, plain);
    // Bounds of 1 and 8 items: the splits sort each of the 14,700 points once a level, hundreds or
    // dozens of reports a tree; the searches visit a hundred times more nodes than they have points.
    struct Case {
        std::uint64_t perReport;
        std::size_t treeReports, searchReports;
    };
    for (const Case c : {Case{1, 300, 100000}, Case{8, 40, 12000}}) {
        for (const int t : {1, 3}) {
            SCOPED_TRACE(testing::Message() << c.perReport << " items a report, " << t << " threads");
            omp_set_num_threads(t);
            Scene scene = makeScene(points, 0.05, "0.25");
            AbortAtReport often(0);
            run(c.perReport, often, scene);
            EXPECT_EQ(classesOf(plain), classesOf(scene));
            EXPECT_TRUE(std::is_sorted(often.values.begin(), often.values.end()));
            if (t != 1)
                continue;
            EXPECT_GE(counted(often, 0, 0), counted(once, 0, 0) + c.treeReports);
            EXPECT_GE(counted(often, share, share), counted(once, share, share) + c.treeReports);
            const double above = std::nextafter(0.0, 1.0), below = std::nextafter(share, 0.0);
            EXPECT_GE(counted(often, above, below), counted(once, above, below) + c.searchReports);
        }
    }
    // A cancel in the first tree's build, inside the search and in the second tree's build.
    omp_set_num_threads(1);
    Scene scene = makeScene(points, 0.05, "0.25");
    AbortAtReport often(0);
    run(8, often, scene);
    const auto firstAbove = [&](double v) {
        return std::size_t(
            std::find_if(often.values.begin(), often.values.end(), [&](double x) { return x > v; }) -
            often.values.begin());
    };
    for (const std::size_t at :
         {std::size_t(3), firstAbove(0) + 40, firstAbove(std::nextafter(share, 0.0)) + 3}) {
        SCOPED_TRACE(at);
        Scene cut = makeScene(points, 0.05, "0.25");
        const std::vector<std::uint8_t> before = classesOf(cut);
        ModifiedCount signals;
        AbortAtReport cancelling(at);
        EXPECT_THROW(run(8, cancelling, cut), aborted);
        EXPECT_EQ(signals.count, 0);
        EXPECT_FALSE(cut.cloud->isModified());
        ASSERT_EQ(classesOf(cut), before);
    }
    omp_set_num_threads(threads);
}

// Relabelling the points against the surface and carrying the classes up the octree take most of a
// second on millions of points: they report (at 100) every itemsPerReport faces or inner nodes,
// the classes the same bits as in one stretch, and a cancel at any of those reports leaves the
// cloud as it was, where the classes were written as the faces went.
TEST(GroundClassifier, RelabellingReportsAsItGoesAndACancelThereLeavesTheCloud) {
    const std::vector<ScenePoint> points = buildingsScene();
    const int threads = omp_get_max_threads();
    omp_set_num_threads(1);
    const auto classesOf = [](const Scene& scene) {
        std::vector<std::uint8_t> classes;
        for (const DensePoint& p : scene.cloud->points())
            classes.push_back(p.classByte);
        return classes;
    };
    const auto run = [&](std::uint64_t perReport, AbortAtReport& progress, Scene& scene) {
        GroundClassifier classifier;
        classifier.cellSize = 10;
        classifier.itemsPerReport = perReport;
        testing::internal::CaptureStdout();
        try {
            classifyGroundPoints(classifier, scene.cloud.get(), &progress);
        } catch (const aborted&) {
            testing::internal::GetCapturedStdout();
            throw;
        }
        testing::internal::GetCapturedStdout();
    };
    const auto hundreds = [](const AbortAtReport& p) {
        return std::size_t(std::count(p.values.begin(), p.values.end(), 100.0));
    };
    Scene plain = makeScene(points, 0.05, "0.25"), each = makeScene(points, 0.05, "0.25");
    AbortAtReport once(0), everyItem(0);
    run(std::uint64_t(1) << 40, once, plain);
    run(1, everyItem, each);
    EXPECT_EQ(classesOf(plain), classesOf(each));
    const std::size_t items = hundreds(everyItem) - hundreds(once);
    EXPECT_GT(items, 100u);
    // A cancel at each report of the relabelling, some 16 of them, and at the one before.
    const std::uint64_t perReport = items / 16 + 1;
    Scene some = makeScene(points, 0.05, "0.25");
    AbortAtReport often(0);
    run(perReport, often, some);
    EXPECT_EQ(classesOf(plain), classesOf(some));
    const std::size_t extra = hundreds(often) - hundreds(once);
    EXPECT_GE(extra, 15u);
    for (std::size_t at = often.values.size() - extra; at <= often.values.size(); ++at) {
        SCOPED_TRACE(at);
        Scene scene = makeScene(points, 0.05, "0.25");
        const std::vector<std::uint8_t> before = classesOf(scene);
        ModifiedCount signals;
        AbortAtReport cancelling(at);
        EXPECT_THROW(run(perReport, cancelling, scene), aborted);
        EXPECT_EQ(signals.count, 0);
        ASSERT_EQ(classesOf(scene), before);
    }
    omp_set_num_threads(threads);
}

// Each densification pass of the surface over millions of points takes most of a second: its
// triangles and its insertions report every itemsPerReport, the classes are the same bits, and a
// cancel at any of those reports leaves the cloud as it was.
TEST(GroundClassifier, TheSurfaceReportsWithinEachPassAndACancelThereLeavesTheCloud) {
    const std::vector<ScenePoint> points = buildingsScene();
    const int threads = omp_get_max_threads();
    const auto classesOf = [](const Scene& scene) {
        std::vector<std::uint8_t> classes;
        for (const DensePoint& p : scene.cloud->points())
            classes.push_back(p.classByte);
        return classes;
    };
    const auto run = [&](std::uint64_t perReport, AbortAtReport& progress, Scene& scene) {
        GroundClassifier classifier;
        classifier.cellSize = 10;
        classifier.itemsPerReport = perReport;
        testing::internal::CaptureStdout();
        try {
            classifyGroundPoints(classifier, scene.cloud.get(), &progress);
        } catch (const aborted&) {
            testing::internal::GetCapturedStdout();
            throw;
        }
        testing::internal::GetCapturedStdout();
    };
    // Reports of the surface's passes after the first (whose value the point search ends at).
    const auto surfaceReports = [](const AbortAtReport& p) {
        return std::size_t(std::count_if(p.values.begin(), p.values.end(), [](double v) {
            return v > GroundClassifier::kCoveredShare && v < 100.0;
        }));
    };
    omp_set_num_threads(1);
    Scene plain = makeScene(points, 0.05, "0.25");
    AbortAtReport once(0);
    run(std::uint64_t(1) << 40, once, plain);
    const std::size_t passes = surfaceReports(once);
    for (const int t : {1, 3}) {
        SCOPED_TRACE(t);
        omp_set_num_threads(t);
        Scene each = makeScene(points, 0.05, "0.25");
        AbortAtReport everyItem(0);
        run(1, everyItem, each);
        EXPECT_EQ(classesOf(plain), classesOf(each));
        EXPECT_GT(surfaceReports(everyItem), passes + 100);
    }
    omp_set_num_threads(1);
    Scene some = makeScene(points, 0.05, "0.25");
    AbortAtReport often(0);
    run(8, often, some);
    EXPECT_EQ(classesOf(plain), classesOf(some));
    // A cancel at some 20 reports spread over the surface's stretch.
    std::vector<std::size_t> stretch;
    for (std::size_t k = 0; k < often.values.size(); ++k)
        if (often.values[k] > GroundClassifier::kCoveredShare && often.values[k] < 100.0)
            stretch.push_back(k + 1);
    ASSERT_GT(stretch.size(), passes + 20);
    for (std::size_t j = 0; j < stretch.size(); j += stretch.size() / 20) {
        const std::size_t at = stretch[j];
        SCOPED_TRACE(at);
        Scene scene = makeScene(points, 0.05, "0.25");
        const std::vector<std::uint8_t> before = classesOf(scene);
        ModifiedCount signals;
        AbortAtReport cancelling(at);
        EXPECT_THROW(run(8, cancelling, scene), aborted);
        EXPECT_EQ(signals.count, 0);
        ASSERT_EQ(classesOf(scene), before);
    }
    omp_set_num_threads(threads);
}

// Flat terrain at z = 0 every 0.5 m with probes at known heights. A probe below the terrain sits
// under a canopy 8 m above it (12 points in each quadrant of the ring between 1/10 and 1/4 of
// that height), which keeps it out of the surface; probes above lie within a grid square, too
// steep from its corners to join the surface. Coordinates are multiples of 1/64, which the
// octree of that resolution holds exactly.
struct BandScene {
    std::vector<ScenePoint> points;

    BandScene() {
        for (int i = 0; i <= 40; ++i)
            for (int j = 0; j <= 40; ++j)
                points.push_back({0.5 * j, 0.5 * i, 0.0, Terrain, 1});
    }
    void probe(double x, double y, double z, std::uint8_t classByte) {
        const double px = x + 13.0 / 64, py = y + 6.0 / 64;
        points.push_back({px, py, z, Probe, classByte});
        if (z >= 0)
            return;
        for (int q = 0; q < 4; ++q)
            for (int k = 0; k < 12; ++k) {
                const double a = (90.0 * q + 10 + 6 * k) * M_PI / 180;
                points.push_back({std::round((px + 1.25 * std::cos(a)) * 64) / 64,
                                  std::round((py + 1.25 * std::sin(a)) * 64) / 64, z + 8, Canopy, 1});
            }
    }
};

TEST(GroundClassifier, GroundBandEdgesTargetsAndClassFilter) {
    // Probes: exactly D below, 1/64 more, 1/64 short of D above, exactly D above, far below in
    // class 6, and a removed point far below (bit 6 set on the third).
    BandScene band;
    // The removed probe, lowest of all, sets the octree's origin so that no other height falls on
    // the border of a leaf cube (4 m), where the octree would move it by a cell.
    const double z[] = {-1.0, -1.0 - 1.0 / 64, 1.0 - 1.0 / 64, 1.0, -3.0, -3.5};
    const std::uint8_t in[] = {1, 1, 0x41, 1, 6, 0x81};
    for (int k = 0; k < 6; ++k)
        band.probe(3.0 + 2.5 * k, 5.0 + 2.0 * k, z[k], in[k]);

    struct Case {
        std::int32_t from, toLow, toGround;
        std::uint8_t expected[6];
        bool lowLine, groundLine;
    };
    const Case cases[] = {
        {-1, 7, 2, {2, 7, 0x42, 1, 7, 0x81}, true, true},
        {-1, -1, 2, {2, 1, 0x42, 1, 6, 0x81}, false, true},
        {-1, 7, -1, {1, 7, 0x41, 1, 7, 0x81}, true, false},
        {1, 9, 3, {3, 9, 0x43, 1, 6, 0x81}, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " " << c.toLow << " " << c.toGround);
        Scene scene = makeScene(band.points, 1.0 / 64, nullptr);
        GroundClassifier classifier;
        classifier.clsFrom = c.from;
        classifier.clsToLow = c.toLow;
        classifier.clsToGround = c.toGround;
        testing::internal::CaptureStdout();
        ASSERT_TRUE(classifyGroundPoints(classifier, scene.cloud.get(), nullptr));
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(contains(log, " low points\n"), c.lowLine) << log;
        EXPECT_EQ(contains(log, " ground points\n"), c.groundLine) << log;
        int probes = 0;
        for (const LeafPoint& p : leafPoints(*scene.cloud)) {
            if (p.kind == Probe) {
                const int k = int(std::lround((p.position.x - 13.0 / 64 - 3.0) / 2.5));
                EXPECT_EQ(p.classByte, c.expected[k]) << k;
                ++probes;
            } else if (p.kind == Terrain) {
                EXPECT_EQ(p.classByte, c.toGround >= 0 ? c.toGround : 1);
            } else {
                EXPECT_EQ(p.classByte, 1);
            }
        }
        EXPECT_EQ(probes, 6);
    }
}

// An octree of three levels built by hand: each inner point takes the smallest class among the
// live child points in its 1/32 sub-cell of the child's cube, deepest level first.
TEST(GroundClassifier, InnerNodesTakeTheSmallestClassOfTheirSubCell) {
    auto cloud = DenseCloud::create();
    cloud->setGrid({0, 0, 0}, {1.0 / 64, 1.0 / 64, 1.0 / 64}, 3);
    auto point = [](std::uint8_t x, std::uint8_t y, std::uint8_t z, std::uint8_t classByte) {
        DensePoint p;
        p.x = x;
        p.y = y;
        p.z = z;
        p.classByte = classByte;
        return p;
    };
    std::vector<DensePoint>& records = cloud->points();
    records = {
        // Root: (0, 0, 0) lies in the sub-cell of the child's 1 and 3; (8, 0, 0) in that of its 2
        // alone; (4, 0, 0) in an empty one; (200, 0, 0) in an octant without child.
        point(0, 0, 0, 0x40 | 5),
        point(8, 0, 0, 5),
        point(4, 0, 0, 5),
        point(200, 0, 0, 5),
        point(0, 0, 0, 0x80 | 5),
        // Child 0 of the root: its (0, 0, 0) first takes the grandchild's class 1.
        point(0, 0, 0, 6),
        point(7, 7, 7, 3),
        point(16, 0, 0, 2),
        point(0, 0, 0, 0x80),
        // Grandchild 0.
        point(0, 0, 0, 1),
    };
    cloud->insertNode("", 0, 5);
    cloud->insertNode(std::string(1, '\0'), 5, 4);
    cloud->insertNode(std::string(2, '\0'), 9, 1);
    auto chunk = Chunk::create();
    chunk->addFrame()->setDenseCloud(cloud);

    GroundClassifier classifier;
    classifier.clsToLow = classifier.clsToGround = -1;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(classifyGroundPoints(classifier, cloud.get(), nullptr));
    testing::internal::GetCapturedStdout();
    const std::uint8_t expected[] = {0x40 | 1, 2, 5, 5, 0x80 | 5, 1, 3, 2, 0x80, 1};
    for (std::size_t i = 0; i < records.size(); ++i)
        EXPECT_EQ(records[i].classByte, expected[i]) << i;
}

TEST(GroundClassifier, RefusesWithoutChunkOrWithUnusableParameters) {
    BandScene band;
    struct Case {
        const char* name;
        bool chunk;
        double cloudScale, cellSize;
        std::int32_t toGround;
    };
    for (const Case& c : {Case{"no chunk", false, 1, 50, 2}, Case{"zero scale", true, 0, 50, 2},
                          Case{"zero cell size", true, 1, 0, 2}, Case{"NaN cell size", true, 1, NAN, 2},
                          Case{"class past 63", true, 1, 50, 64}}) {
        SCOPED_TRACE(c.name);
        Scene scene = makeScene(band.points, 1.0 / 64, nullptr);
        if (!c.chunk) {
            scene.cloud = scene.cloud->copy();
            scene.cloud->setModified(false);
        }
        matrix4d T = scene.cloud->transform();
        for (int r = 0; r < 3; ++r)
            for (int k = 0; k < 3; ++k)
                T(r, k) *= c.cloudScale;
        scene.cloud->setTransform(T);
        const std::vector<DensePoint> before = scene.cloud->points();
        GroundClassifier classifier;
        classifier.cellSize = c.cellSize;
        classifier.clsToGround = c.toGround;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(classifyGroundPoints(classifier, scene.cloud.get(), nullptr));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        for (std::size_t i = 0; i < before.size(); ++i)
            ASSERT_EQ(scene.cloud->points()[i].classByte, before[i].classByte);
        EXPECT_FALSE(scene.cloud->isModified());
    }
    GroundClassifier classifier;
    EXPECT_FALSE(classifyGroundPoints(classifier, nullptr, nullptr));
}

// The working record filled by hand over a point table.
void prepare(GroundClassifier& g, const std::vector<std::array<float, 3>>& points) {
    g.scale = 1.0;
    g.points.clear();
    g.xy.clear();
    for (const auto& p : points) {
        g.points.insert(g.points.end(), p.begin(), p.end());
        g.xy.push_back(p[0]);
        g.xy.push_back(p[1]);
    }
    g.state.assign(points.size(), kGroundCandidate);
    g.xyTree.build(g.xy.data(), points.size(), 16, 64);
}

// The seed grid over a box narrower than one cell has one cell, framed by eight. Only the four
// corner cells of the frame are reached from the seed (diagonal neighbours); the four edge cells
// are not and stay out of the surface, which thus spans the points with five vertices.
TEST(GroundClassifier, SeedSurfaceOfABoxSmallerThanACell) {
    for (const float extent : {0.0f, 2.0f, 30.0f}) {
        SCOPED_TRACE(extent);
        GroundClassifier g;
        prepare(g, {{100, 200, 5}, {100 + extent, 203, 4}, {100.5f, 201, 6}});
        GroundTin surface;
        g.seedSurface(surface, 50.0f);
        ASSERT_EQ(surface.vertexCount(), 5u);
        EXPECT_EQ(surface.faceCount(), 4u);
        int seeds = 0;
        for (const auto& v : surface.vertices()) {
            EXPECT_GT(v.x, 40.0f);
            EXPECT_GT(v.y, 140.0f);
            EXPECT_EQ(v.payload, 4.0f);
            seeds += v.x == 100 + extent && v.y == 203;
        }
        EXPECT_EQ(seeds, 1);
        EXPECT_EQ(g.state[1], kGroundNotCandidate);
        EXPECT_EQ(g.state[0], kGroundCandidate);
    }
}

// Each cell seeds one point at most: the grid, with its ring, has at most 4 cells per point plus
// 4096. 16 x 16 points over 48 cells in y take 100 cells in x (102 x 50 = 5100 cells) but not 101
// (5150), past 4 * 256 + 4096 = 5120.
TEST(GroundClassifier, SeedGridIsBoundedByThePointCount) {
    for (const float width : {100.0f, 101.0f}) {
        SCOPED_TRACE(width);
        GroundClassifier g;
        std::vector<std::array<float, 3>> points;
        for (int i = 0; i < 16; ++i)
            for (int j = 0; j < 16; ++j)
                points.push_back({std::round(float(i) * width / 15.0f), std::round(float(j) * 48.0f / 15.0f),
                                  float(i % 3)});
        prepare(g, points);
        GroundTin surface;
        if (width == 100.0f) {
            g.seedSurface(surface, 1.0f);
            EXPECT_GT(surface.vertexCount(), 256u);
            continue;
        }
        try {
            g.seedSurface(surface, 1.0f);
            ADD_FAILURE() << "a grid past the bound was made";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(
                error.what(),
                "cell size 1 is too small: its seed grid of 5150 cells over 256 points exceeds 5120");
        }
        EXPECT_EQ(surface.vertexCount(), 0u);
        EXPECT_EQ(std::count(g.state.begin(), g.state.end(), kGroundCandidate), 256);
    }
}

// One triangle's candidate from single points, against a fan of four triangles around the
// origin: flat towards +x and +y, rising to 1 at (-10, 0) and (0, -10).
TEST(GroundClassifier, CandidateTests) {
    struct Case {
        const char* name;
        float x, y, z, S;
        bool candidate, tooClose;
    };
    const float T = std::tan(15.0f * float(M_PI) / 180.0f);
    for (const Case& c : {
             Case{"far below", 3, 3, -100, 0, true, false},
             Case{"D above", 3, 3, 1.0f, 0, true, false},
             Case{"past D above", 3, 3, 1.01f, 0, false, false},
             Case{"too steep from a corner", 1, 1, 0.9f, 0, false, false},
             Case{"steep, no spacing: no mirror", 1.5f, 1.5f, 0.6f, 0, false, false},
             Case{"steep, mirrored across the corner", 1.5f, 1.5f, 0.6f, 1, true, false},
             Case{"steep, mirror too far", 1.5f, 1.5f, 0.6f, 0.5f, false, false},
             Case{"within S of a corner", 0.5f, 0.5f, 0, 1, false, true},
             Case{"above a corner", 10, 0, 0.5f, 0, false, false},
         }) {
        SCOPED_TRACE(c.name);
        GroundClassifier g;
        prepare(g, {{c.x, c.y, c.z}});
        GroundTin surface;
        for (const GroundTin::Vertex v :
             {GroundTin::Vertex{10, 0, 0}, GroundTin::Vertex{0, 10, 0}, GroundTin::Vertex{-10, 0, 1},
              GroundTin::Vertex{0, -10, 1}, GroundTin::Vertex{0, 0, 0}})
            ASSERT_TRUE(surface.insert(v, 0));
        const PlanarLocation at = surface.locate(c.x * 0.999f + 0.001f, c.y * 0.999f + 0.001f, 0);
        ASSERT_GE(at.face, 0);
        std::vector<std::uint32_t> tooClose;
        const std::int64_t found =
            g.selectCandidates(surface, std::uint32_t(at.face), c.S, 1.0f, T, tooClose);
        EXPECT_EQ(found, c.candidate ? 0 : -1);
        EXPECT_EQ(tooClose.size(), c.tooClose ? 1u : 0u);
    }
}

// Of two candidates the lower wins; and state other than 0 keeps a point out.
TEST(GroundClassifier, LowestCandidateWinsAndOnlyCandidatesCount) {
    GroundClassifier g;
    prepare(g, {{3, 3, 0.2f}, {4, 2, -0.5f}, {2, 4, -0.8f}, {3, 2, -2.0f}});
    g.state[2] = kGroundNotCandidate;
    g.state[3] = kGroundTooClose;
    GroundTin surface;
    for (const GroundTin::Vertex v :
         {GroundTin::Vertex{0, 0, 0}, GroundTin::Vertex{10, 0, 0}, GroundTin::Vertex{0, 10, 0}})
        ASSERT_TRUE(surface.insert(v, 0));
    std::vector<std::uint32_t> tooClose;
    EXPECT_EQ(g.selectCandidates(surface, 0, 0, 1, 0.27f, tooClose), 1);
}

// The covered point search reports for every piece of points and every few nodes searched,
// whichever thread searches them: the calling thread, once out of points of its own, keeps
// reporting the others' work until the last piece is done, so the count of reports is the same at
// any thread count, and a cancel at any of them, the last included, ends the search there. Once
// the first thread had searched its own share the others' work went unheard, and a cancel with it.
TEST(GroundClassifier, CoveredSearchReportsEveryThreadsWorkOnTheCallingThread) {
    std::vector<std::array<float, 3>> table;
    for (const ScenePoint& p : buildingsScene())
        table.push_back({float(p.x), float(p.y), float(p.z)});
    const int threads = omp_get_max_threads();
    const auto search = [&](int count, std::uint64_t perReport, AbortAtReport& progress) {
        omp_set_num_threads(count);
        GroundClassifier g;
        prepare(g, table);
        g.itemsPerReport = perReport;
        testing::internal::CaptureStdout();
        try {
            g.markCoveredPoints(&progress);
        } catch (const aborted&) {
            testing::internal::GetCapturedStdout();
            throw;
        }
        testing::internal::GetCapturedStdout();
        return g.state;
    };
    for (const std::uint64_t perReport : {std::uint64_t(8), std::uint64_t(1) << 40}) {
        AbortAtReport alone(0);
        const std::vector<std::uint8_t> states = search(1, perReport, alone);
        // 14,700 points make 230 pieces.
        ASSERT_GE(alone.values.size(), 230u);
        EXPECT_EQ(alone.values.back(), GroundClassifier::kCoveredShare);
        for (const int count : {2, 3, 15}) {
            SCOPED_TRACE(testing::Message() << count << " threads, " << perReport << " nodes a report");
            AbortAtReport team(0);
            EXPECT_EQ(search(count, perReport, team), states);
            EXPECT_EQ(team.values.size(), alone.values.size());
            EXPECT_TRUE(std::is_sorted(team.values.begin(), team.values.end()));
            EXPECT_EQ(team.values.back(), GroundClassifier::kCoveredShare);
            for (const std::size_t at : {alone.values.size() / 2, alone.values.size()}) {
                SCOPED_TRACE(at);
                AbortAtReport cancelling(at);
                EXPECT_THROW(search(count, perReport, cancelling), aborted);
                EXPECT_EQ(cancelling.values.size(), at);
            }
        }
    }
    omp_set_num_threads(threads);
}

}  // namespace
