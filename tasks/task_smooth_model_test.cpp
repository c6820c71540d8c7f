#include "tasks/task_smooth_model.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/products/mesh_model.h"
#include "document/records/sigslot.h"
#include "foundation/progress.h"
#include "tasks/model_task_test_meshes.h"
#include "tasks/task_params.h"

namespace {

using Point = std::array<double, 3>;

std::shared_ptr<MeshModel> meshOf(const std::vector<Point>& points,
                                  const std::vector<std::array<int, 3>>& faces) {
    auto model = MeshModel::create();
    for (const Point& p : points) {
        MeshVertex v;
        v.x = float(p[0]), v.y = float(p[1]), v.z = float(p[2]);
        model->mesh().vertices.push_back(v);
    }
    for (const auto& f : faces) {
        MeshFace face;
        for (int k = 0; k < 3; ++k)
            face.vertices[k] = f[k];
        model->mesh().faces.push_back(face);
    }
    return model;
}

// Geometry signals of one model.
struct ModelSignals : sigslot::has_slots {
    explicit ModelSignals(const MeshModel* m) : model(m) {
        MeshModel::modified.connect(this, &ModelSignals::on);
    }
    void on(MeshModel* m, int mask) {
        if (m == model)
            masks.push_back(mask);
    }
    const MeshModel* model;
    std::vector<int> masks;
};

struct SmoothCase {
    const char* name;
    std::vector<Point> points;
    std::vector<std::array<int, 3>> faces;
    bool cotangent;
    std::vector<Point> expected;  // after one pass
};

// A triangle (all edges on the border), a closed tetrahedron with an isolated vertex, and two
// triangles sharing an edge whose border vertices ignore that edge.
const std::vector<SmoothCase>& smoothCases() {
    static const std::vector<SmoothCase> cases = {
        {"triangle",
         {{0, 0, 0}, {2, 0, 0}, {0, 4, 0}},
         {{0, 1, 2}},
         false,
         {{1, 2, 0}, {0, 2, 0}, {1, 0, 0}}},
        {"triangle cotangent",
         {{0, 0, 0}, {2, 0, 0}, {0, 4, 0}},
         {{0, 1, 2}},
         true,
         {{1, 2, 0}, {0, 2, 0}, {1, 0, 0}}},
        {"tetrahedron",
         {{0, 0, 0}, {3, 0, 0}, {0, 3, 0}, {0, 0, 3}, {7, 7, 7}},
         {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}},
         false,
         {{1, 1, 1}, {0, 1, 1}, {1, 0, 1}, {1, 1, 0}, {7, 7, 7}}},
        {"two triangles",
         {{0, 0, 0}, {1, 0, 0}, {2, 1, 0}, {0, 1, 0}},
         {{0, 1, 2}, {0, 2, 3}},
         false,
         {{0.5, 0.5, 0}, {1, 0.5, 0}, {0.5, 0.5, 0}, {1, 0.5, 0}}},
        {"two triangles cotangent",
         {{0, 0, 0}, {1, 0, 0}, {2, 1, 0}, {0, 1, 0}},
         {{0, 1, 2}, {0, 2, 3}},
         true,
         {{0.5, 0.5, 0}, {1, 0.5, 0}, {0.5, 0.5, 0}, {1, 0.5, 0}}},
    };
    return cases;
}

TEST(SmoothModel, OnePassMovesEachVertexToTheMeanOfItsNeighbours) {
    for (const SmoothCase& c : smoothCases()) {
        SCOPED_TRACE(c.name);
        auto model = meshOf(c.points, c.faces);
        TaskSmoothModel::smoothMesh(*model, 1, c.cotangent);
        ASSERT_EQ(model->mesh().vertices.size(), c.expected.size());
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            const MeshVertex& v = model->mesh().vertices[i];
            EXPECT_NEAR(v.x, c.expected[i][0], 1e-6) << i;
            EXPECT_NEAR(v.y, c.expected[i][1], 1e-6) << i;
            EXPECT_NEAR(v.z, c.expected[i][2], 1e-6) << i;
        }
    }
}

TEST(SmoothModel, DegenerateCotangentCornerWeighsOne) {
    // Centre 0, ring 1..4 at unit distance, 5 a second vertex at the place of 1.
    auto model = meshOf({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, -1, 0}, {1, 0, 0}},
                        {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}, {0, 4, 5}, {0, 5, 1}});
    TaskSmoothModel::smoothMesh(*model, 1, true);
    // The right-angled faces weigh cot 45° = 1 and the degenerate one 1 per edge, so 1 and 5 weigh
    // 2 each like the others: (2 (1, 0, 0) + 2 (0, 1, 0) + 2 (-1, 0, 0) + 2 (0, -1, 0) + 2 (1, 0, 0))
    // / 10. A weight of 0 there would leave the centre at 0.
    const MeshVertex& centre = model->mesh().vertices[0];
    EXPECT_NEAR(centre.x, 0.2, 1e-6);
    EXPECT_NEAR(centre.y, 0.0, 1e-6);
    EXPECT_NEAR(centre.z, 0.0, 1e-6);

    // Uniform weights count each neighbour edge once from each side: the duplicate makes 1 and 5
    // one neighbour of double weight, (2 (1, 0, 0) + (0, 1, 0) + (-1, 0, 0) + (0, -1, 0)) / 5.
    auto uniform = meshOf({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, -1, 0}, {1, 0, 0}},
                          {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}, {0, 4, 5}, {0, 5, 1}});
    TaskSmoothModel::smoothMesh(*uniform, 1, false);
    EXPECT_NEAR(uniform->mesh().vertices[0].x, 0.2, 1e-6);
}

TEST(SmoothModel, TaskRunsItsPassesAndMarksTheModel) {
    struct Run {
        std::int32_t passes;
        float x0;  // vertex 0 of the triangle afterwards
    };
    // The triangle mirrors through its centroid and halves each pass: x of vertex 0 is 0, 1, 0.5.
    for (const Run run : {Run{0, 0.0f}, Run{-2, 0.0f}, Run{1, 1.0f}, Run{2, 0.5f}}) {
        SCOPED_TRACE(run.passes);
        const auto chunk = Chunk::create();
        const auto frame = chunk->addFrame();
        const auto model = meshOf({{0, 0, 0}, {2, 0, 0}, {0, 4, 0}}, {{0, 1, 2}});
        frame->setModel(model);
        model->setModified(false, 0);
        ModelSignals signals(model.get());
        TaskSmoothModel task;
        task.npasses = run.passes;
        EXPECT_TRUE(task.isApplicableToChunk(chunk));
        ASSERT_TRUE(task.applyToFrame(frame, nullptr));
        EXPECT_FLOAT_EQ(model->mesh().vertices[0].x, run.x0);
        EXPECT_TRUE(model->isModified());
        EXPECT_EQ(signals.masks, std::vector<int>{MeshModel::GeometryChanged});
    }
    TaskSmoothModel task;
    EXPECT_FALSE(task.applyToFrame(nullptr, nullptr));
    const auto chunk = Chunk::create();
    const auto frame = chunk->addFrame();
    EXPECT_FALSE(task.applyToFrame(frame, nullptr));
    EXPECT_FALSE(task.isApplicableToChunk(chunk));
}

TEST(SmoothModel, ParametersTravelUnderTheirWireKeys) {
    TaskSmoothModel task;
    TaskParams params;
    task.encodeParams(params);
    EXPECT_TRUE(params.empty());
    task.cotangent_weghts = true;
    task.encodeParams(params);
    ASSERT_EQ(params.size(), 1u);
    EXPECT_EQ(params.at("cotangent_weghts").toInt(), 1);
    task.npasses = 7;
    task.encodeParams(params);
    TaskSmoothModel back;
    back.decodeParams(params);
    EXPECT_EQ(back.npasses, 7);
    EXPECT_TRUE(back.cotangent_weghts);
}

TEST(SmoothModel, FacesWithCornersOutsideTheVerticesTakeNoPart) {
    auto model = meshOf({{0, 0, 0}, {2, 0, 0}, {0, 4, 0}}, {{0, 1, 2}, {0, 1, 99}, {-1, 1, 2}});
    TaskSmoothModel::smoothMesh(*model, 1, false);
    EXPECT_FLOAT_EQ(model->mesh().vertices[0].x, 1.0f);
    EXPECT_FLOAT_EQ(model->mesh().vertices[0].y, 2.0f);
}

// A cancel is heard within every pass, a few thousand faces apart, and one heard at any report
// leaves the model as it was: a run of many passes stops at once and changes nothing.
TEST(SmoothModel, ACancelIsHeardWithinAPassAndLeavesTheModelAsItWas) {
    // 2 * 199 * 99 faces: several reports in each of a pass's walks over them.
    const auto model = model_test::heightField(200, 100);
    const std::size_t faces = model->mesh().faces.size();
    const std::vector<MeshVertex> before = model->mesh().vertices;
    const auto chunk = Chunk::create();
    const auto frame = chunk->addFrame();
    frame->setModel(model);
    model->setModified(false, 0);

    model_test::ProgressLog log;
    TaskSmoothModel::smoothMesh(*meshOf({{0, 0, 0}, {2, 0, 0}, {0, 4, 0}}, {{0, 1, 2}}), 2, false, &log);
    EXPECT_EQ(log.values, (std::vector<double>{0, 0, 0, 50, 100}));

    // Finding the border hears a cancel at least once in each of its two walks over the edges'
    // every 16,384 (its reports stay at 0); before, one sort of every edge heard none.
    const std::size_t perPass = 1 + 3 * faces / (1 << 14);
    model_test::ProgressLog whole;
    TaskSmoothModel::smoothMesh(*model, 2, true, &whole);
    model->setModified(false, 0);
    std::size_t border = 0;
    while (border < whole.values.size() && whole.values[border] == 0)
        ++border;
    ASSERT_GE(border, 2 + 2 * (3 * faces / (1 << 14)));
    // No stretch of more than the report's share of faces goes unheard in the passes either.
    EXPECT_EQ(whole.values.size(), 2 * perPass + border);
    ASSERT_EQ(model->mesh().vertices.size(), before.size());

    // Cancelled before the border is found, while it is found, in the middle of the first pass
    // and at the last report, when every pass is done but the vertices are not yet replaced.
    const auto fresh = model_test::heightField(200, 100);
    frame->setModel(fresh);
    fresh->setModified(false, 0);
    const std::vector<MeshVertex> start = fresh->mesh().vertices;
    for (const std::size_t cancelAt :
         {std::size_t(1), border / 2, border + perPass / 2, whole.values.size()}) {
        SCOPED_TRACE(cancelAt);
        struct CancelAt : ProgressCallback {
            std::size_t at, reports = 0;
            void progress(double) override {
                if (++reports == at)
                    throw aborted();
            }
            void subrange(double, double) override {}
            void status(const char*) override {}
        } cancel;
        cancel.at = cancelAt;
        TaskSmoothModel task;
        task.npasses = 2;
        EXPECT_THROW(task.applyToFrame(frame, &cancel), aborted);
        EXPECT_EQ(cancel.reports, cancelAt);
        ASSERT_EQ(fresh->mesh().vertices.size(), start.size());
        for (std::size_t i = 0; i < start.size(); ++i)
            ASSERT_EQ(fresh->mesh().vertices[i].z, start[i].z) << i;
        EXPECT_FALSE(fresh->isModified());
    }
}

// The passes a record, a script or the batch editor may ask for: from 1 to the bound.
TEST(SmoothModel, PassesOutsideTheirDomainAreRefused) {
    TaskSmoothModel task;
    EXPECT_EQ(setCheckedParam(task, "npasses", TypedValue::fromInt(0)),
              "Parameter \"npasses\" refused: 0 is below 1");
    EXPECT_EQ(setCheckedParam(task, "npasses", TypedValue::fromInt(2000000000)),
              "Parameter \"npasses\" refused: 2000000000 is above 1000");
    EXPECT_EQ(setCheckedParam(task, "npasses", TypedValue::fromInt(TaskSmoothModel::kMaxPasses)), "");
    EXPECT_EQ(task.npasses, TaskSmoothModel::kMaxPasses);
}

}  // namespace
