/*
 * Checks that the UV mapping leaves a UV mesh parallel to the model's faces, and that the helpers
 * beneath it behave at their edges. A test builds its input from a synthetic chart or by hand,
 * runs the builder or a single helper, and reads the result back, mostly through the model's
 * texMesh. Where exact equality matters, the UV mesh is flattened to raw bytes; where only the
 * structure matters, index ranges and pages are checked instead. Mapping changes the model in
 * place, so a result that is needed later has to be copied before the next call.
 */
#include "processing/texture/atlas_builder.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "document/products/mesh_model.h"
#include "foundation/progress.h"
#include "processing/texture/atlas/synthetic_charts.h"
#include "processing/texture/uv_mapping_test_meshes.h"

namespace {

// Joins the memory of the UV vertices and then the UV faces, so two results compare equal only if
// they agree bit for bit. This is stricter than comparing floats: 0.0f and -0.0f are equal as
// numbers but differ here.
std::string uvBytes(const MeshModel& model) {
    const TexMesh& uv = model.texMesh();
    std::string bytes(reinterpret_cast<const char*>(uv.texVertices.data()),
                      uv.texVertices.size() * sizeof(MeshTexVertex));
    bytes.append(reinterpret_cast<const char*>(uv.texFaces.data()), uv.texFaces.size() * sizeof(MeshTexFace));
    return bytes;
}

// Keeps what is reported, in call order. Subranges are ignored, so the values are stored exactly
// as they arrive and are not rescaled; texts are copied into strings, so the caller's pointer need
// not outlive the call.
class RecordingProgress : public ProgressCallback {
public:
    std::vector<double> values;
    std::vector<std::string> texts;
    void progress(double percent) override { values.push_back(percent); }
    void subrange(double, double) override {}
    void status(const char* text) override { texts.push_back(text); }
};

// The UV mesh a successful mapping must leave: one UV face per face with valid indices, page in
// range, texture coordinates on the page, and the faces that share a UV vertex (one chart) on one
// page.
void expectPagedAtlas(const MeshModel& model, std::int64_t pageCount, const std::string& what) {
    const TexMesh& uv = model.texMesh();
    // A failed ASSERT leaves only this helper, not the calling test, which goes on with its next
    // case.
    ASSERT_EQ(uv.texFaces.size(), model.mesh().faces.size()) << what;
    for (const MeshTexVertex& v : uv.texVertices) {
        EXPECT_GE(v.u, 0.0f) << what;
        EXPECT_LE(v.u, 1.0f) << what;
        EXPECT_GE(v.v, 0.0f) << what;
        EXPECT_LE(v.v, 1.0f) << what;
    }
    std::map<std::int32_t, std::int32_t> pageOfVertex;
    for (const MeshTexFace& f : uv.texFaces) {
        EXPECT_GE(f.page, 0) << what;
        EXPECT_LT(f.page, pageCount) << what;
        for (std::int32_t v : f.texVertices) {
            // The sign is tested before the cast below, because a negative index turned into
            // size_t would become a huge positive number.
            ASSERT_GE(v, 0) << what;
            ASSERT_LT(static_cast<std::size_t>(v), uv.texVertices.size()) << what;
            // emplace keeps an entry that already exists, so found.first always holds the page on
            // which the vertex was first seen. If vertex 5 came first with page 0 and now comes
            // with page 1, the map still says 0 and the next line reports it.
            const auto found = pageOfVertex.emplace(v, f.page);
            EXPECT_EQ(found.first->second, f.page) << what << ": UV vertex " << v << " on two pages";
        }
    }
}

TEST(AtlasBuilderTest, GenericMappingGivesEveryFaceOneUvFaceOnItsChartsPage) {
    const struct {
        const char* what;
        std::shared_ptr<geom::Chart> shape;
        std::int64_t pages;
    } cases[] = {
        {"cube", geom::synthetic::cube(2), 2},
        {"sphere", geom::synthetic::sphere(3), 1},
    };
    for (const auto& c : cases) {
        std::shared_ptr<MeshModel> model = uvtest::modelFromChart(*c.shape);
        AtlasBuilder builder;
        builder.pageCount = c.pages;
        ASSERT_TRUE(builder.parameterize(*model, nullptr)) << c.what;
        expectPagedAtlas(*model, c.pages, c.what);
    }
}

TEST(AtlasBuilderTest, FacesNoChartHoldsGetNoPageAndNothingIsWrittenOutsideTheFaces) {
    // Through the driver: a degenerate face is dropped by it and must still get its UV face.
    std::shared_ptr<MeshModel> model = uvtest::modelFromChart(*geom::synthetic::cube(2));
    // Corners 0, 0, 1 span no area. Inserted at index 3 rather than at the end, the face shifts
    // the later ones by one, so UV faces that merely followed the surviving triangles would end up
    // at the wrong index.
    MeshFace degenerate;
    degenerate.vertices[0] = degenerate.vertices[1] = 0, degenerate.vertices[2] = 1;
    model->mesh().faces.insert(model->mesh().faces.begin() + 3, degenerate);
    ASSERT_TRUE(AtlasBuilder().parameterize(*model, nullptr));
    ASSERT_EQ(model->texMesh().texFaces.size(), model->mesh().faces.size());
    EXPECT_EQ(model->texMesh().texFaces[3].page, -1);
    for (std::size_t f = 0; f < model->mesh().faces.size(); ++f) {
        if (f != 3) {
            EXPECT_GE(model->texMesh().texFaces[f].page, 0) << f;
        }
    }

    // Directly: charts naming faces past the model's end or none at all.
    std::shared_ptr<MeshModel> small = MeshModel::create();
    // Only the number of faces matters here: the faces keep their default corners and the mesh has
    // no vertices.
    small->mesh().faces.resize(4);
    geom::ChartPipeline atlas;
    auto first = std::make_shared<geom::Chart>();
    first->vertices.resize(3, geom::ChartVertex{0, 0, 0, 0.25f, 0.5f});
    // The first field is the source face: 2 exists in the four-face model, while 9 in the next
    // triangle lies past its end and must be skipped.
    first->triangles = {geom::ChartTriangle{2, {0, 1, 2}, {-1, -1, -1}, {-1, -1, -1}},
                        geom::ChartTriangle{9, {2, 1, 0}, {-1, -1, -1}, {-1, -1, -1}}};
    first->pageIndex = 1;
    auto second = std::make_shared<geom::Chart>();
    second->vertices.resize(4, geom::ChartVertex{0, 0, 0, 0.75f, 0.125f});
    second->triangles = {geom::ChartTriangle{-1, {0, 1, 2}, {-1, -1, -1}, {-1, -1, -1}},
                         geom::ChartTriangle{0, {1, 3, 2}, {-1, -1, -1}, {-1, -1, -1}}};
    // The order decides the numbering: the first chart's three vertices become 0 to 2, the
    // second's four become 3 to 6. Vertices are written even when a triangle using them is
    // skipped, hence seven below.
    atlas.charts = {first, second};
    writeAtlasUV(atlas, *small);
    const TexMesh& uv = small->texMesh();
    ASSERT_EQ(uv.texFaces.size(), 4u);
    ASSERT_EQ(uv.texVertices.size(), 7u);
    // Row f is model face f. Face 0 comes from the second chart, whose corners 1, 3, 2 move up by
    // 3 to 4, 6, 5; face 2 comes from the first chart with no offset. No valid triangle names
    // faces 1 and 3, so they get zero corners and page -1.
    const struct {
        std::int32_t a, b, c, page;
    } expected[] = {{4, 6, 5, 0}, {0, 0, 0, -1}, {0, 1, 2, 1}, {0, 0, 0, -1}};
    for (std::size_t f = 0; f < 4; ++f) {
        EXPECT_EQ(uv.texFaces[f].texVertices[0], expected[f].a) << f;
        EXPECT_EQ(uv.texFaces[f].texVertices[1], expected[f].b) << f;
        EXPECT_EQ(uv.texFaces[f].texVertices[2], expected[f].c) << f;
        EXPECT_EQ(uv.texFaces[f].page, expected[f].page) << f;
    }
    // Vertices 2 and 3 lie on either side of the seam between the charts. The values are exact in
    // binary, so plain equality is enough.
    EXPECT_EQ(uv.texVertices[2].u, 0.25f);
    EXPECT_EQ(uv.texVertices[3].u, 0.75f);
    EXPECT_EQ(uv.texVertices[6].v, 0.125f);
}

TEST(AtlasBuilderTest, ParameterizerCodesSelectTheDriversMethodOrFailWithTheModelUnchanged) {
    const struct {
        std::int32_t code;
        bool valid;
        std::uint32_t method, check;
    } cases[] = {{0, true, 1, 1}, {1, true, 2, 1},  {2, true, 3, 1},
                 {3, true, 0, 0}, {4, false, 7, 5}, {-1, false, 7, 5}};
    for (const auto& c : cases) {
        geom::ChartPipeline pipeline;
        // 7 and 5 differ from the results of the valid codes, so finding them again after a
        // rejected code shows that neither setting was written.
        pipeline.flattening = 7;
        pipeline.checkCharts = 5;
        EXPECT_EQ(selectFlattening(c.code, pipeline), c.valid) << c.code;
        EXPECT_EQ(pipeline.flattening, c.method) << c.code;
        EXPECT_EQ(pipeline.checkCharts, c.check) << c.code;
        if (c.valid) {
            continue;
        }
        std::shared_ptr<MeshModel> model = uvtest::modelFromChart(*geom::synthetic::cube(1));
        // Existing UV data with recognisable values, so that clearing or partly overwriting it
        // before the code is rejected would change the bytes.
        model->texMesh().texVertices = {{0.5f, 0.25f}, {0.125f, 1.0f}};
        model->texMesh().texFaces.assign(model->mesh().faces.size(), MeshTexFace{{1, 0, 1}, 3});
        const std::string before = uvBytes(*model);
        AtlasBuilder builder;
        builder.parameterizer = c.code;
        EXPECT_FALSE(builder.parameterize(*model, nullptr)) << c.code;
        EXPECT_EQ(uvBytes(*model), before) << c.code;
    }
}

TEST(AtlasBuilderTest, ProgressReachesTheCallbackAsPercent) {
    std::shared_ptr<MeshModel> model = uvtest::modelFromChart(*geom::synthetic::cube(2));
    RecordingProgress recorder;
    ASSERT_TRUE(AtlasBuilder().parameterize(*model, &recorder));
    ASSERT_FALSE(recorder.values.empty());
    EXPECT_EQ(recorder.values.front(), 0.0);
    EXPECT_EQ(recorder.values.back(), 100.0);

    // The bridge is also driven directly, as the mapping above does not show that texts are passed
    // on.
    ProgressAtlas bridge(&recorder);
    bridge.message("flattening");
    EXPECT_EQ(recorder.texts.back(), "flattening");
    EXPECT_FALSE(bridge.cancelled());
    // Without a callback both calls must simply return; there is nothing to compare, and a crash
    // would be the failure.
    ProgressAtlas silent(nullptr);
    silent.progress(50);
    silent.message("nobody listens");
}

TEST(AtlasBuilderTest, AtlasIsBitIdenticalAtAnyThreadCount) {
    // A small patch, and a closed model large enough that its charts are worked on by several
    // threads and cut over several rounds.
    const std::function<std::shared_ptr<geom::Chart>()> meshes[] = {
        [] { return geom::synthetic::bumpPatch(12, 10, 0.4); }, [] { return geom::synthetic::cube(24); }};
    const int saved = omp_get_max_threads();
    for (const auto& mesh : meshes) {
        std::string reference;
        for (int threads : {1, 3, 8}) {
            omp_set_num_threads(threads);
            // A new model for each thread count, so no run starts from the UV mesh of the one
            // before.
            std::shared_ptr<MeshModel> model = uvtest::modelFromChart(*mesh());
            AtlasBuilder builder;
            builder.orthophoto_thresh = 0.7f;
            ASSERT_TRUE(builder.parameterizeOrthophoto(*model, nullptr));
            // Taken now because the generic mapping below works on the same model and replaces
            // this result.
            std::string bytes = uvBytes(*model);
            ASSERT_TRUE(builder.parameterize(*model, nullptr));
            bytes += uvBytes(*model);
            // The first pass, with one thread, supplies the reference, so its own comparison holds
            // trivially; the runs with 3 and 8 threads are the real test.
            if (reference.empty()) {
                reference = bytes;
            }
            EXPECT_EQ(bytes, reference) << threads << " threads, " << model->mesh().faces.size() << " faces";
        }
    }
    // The thread count outlasts this test; without this line later tests would run with 8.
    omp_set_num_threads(saved);
}

TEST(AtlasBuilderTest, ChartHelpersKeepOrderAndRenumberCorners) {
    std::shared_ptr<MeshModel> model = MeshModel::create();
    model->mesh().vertices.resize(6);
    for (std::size_t i = 0; i < 6; ++i) {
        // x stores the original index, so the vertices that survive compaction can be recognised
        // by it.
        model->mesh().vertices[i].x = static_cast<float>(i);
    }
    const std::int32_t faces[3][3] = {{0, 1, 3}, {3, 4, 5}, {1, 4, 3}};
    for (const auto& f : faces) {
        MeshFace face;
        face.vertices[0] = f[0], face.vertices[1] = f[1], face.vertices[2] = f[2];
        model->mesh().faces.push_back(face);
    }
    std::shared_ptr<geom::Chart> chart = makeChart(model->mesh());
    ASSERT_EQ(chart->vertices.size(), 6u);
    EXPECT_EQ(chart->triangles[2].sourceFace, 2);

    // With false as the last argument a flag of 1 drops the face, so face 0 goes while 1 and 2
    // stay in order.
    filterChartFaces(*chart, {1, 0}, false);  // the missing third flag counts as 0
    ASSERT_EQ(chart->triangles.size(), 2u);
    EXPECT_EQ(chart->triangles[0].sourceFace, 1);
    EXPECT_EQ(chart->triangles[1].sourceFace, 2);
    compactChartVertices(*chart);
    ASSERT_EQ(chart->vertices.size(), 4u);  // 0 and 2 unused
    const float kept[4] = {1, 3, 4, 5};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(chart->vertices[i].x, kept[i]);
    }
    // The kept faces were 3, 4, 5 and 1, 4, 3. Compaction maps 1, 3, 4, 5 to 0, 1, 2, 3, which
    // gives 1, 2, 3 and 0, 2, 1.
    const std::uint32_t corners[2][3] = {{1, 2, 3}, {0, 2, 1}};
    for (int t = 0; t < 2; ++t) {
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(chart->triangles[t].vertex[k], corners[t][k]);
        }
    }
    // Growing from two to three adds a triangle with source face -1, the value that writeAtlasUV
    // skips, but its neighbour entry is 0, not -1.
    resizeChartFaces(*chart, 3);
    EXPECT_EQ(chart->triangles[2].sourceFace, -1);
    EXPECT_EQ(chart->triangles[2].neighbour[1], 0);
    resizeChartFaces(*chart, 1);
    EXPECT_EQ(chart->triangles.size(), 1u);
}

}  // namespace
