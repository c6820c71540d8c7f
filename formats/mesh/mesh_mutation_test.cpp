// Our writers' PLY, STL and OBJ files changed one byte and one token at a time: each mutant is
// refused, or reads to the original's values but for one item the mutant itself holds. A bounded
// set runs here; the mesh_mutation benchmark runs every mutant.
#include "formats/mesh/mesh_mutants.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>

#include "document/temp_folder_test_util.h"

namespace {

using mesh_mutants::Verdict;

// The verdict itself: a face dropped, a coordinate filled with 0 everywhere or the texture lost
// is wrong; one coordinate or one face changed is what the mutant holds.
TEST(MeshMutants, TheVerdictTellsOneChangedItemFromValuesTheFileDoesNotHold) {
    const std::shared_ptr<MeshModel> original = mesh_mutants::sampleModel();
    const auto changed = [&original](const std::function<void(MeshModel&)>& change) {
        const std::shared_ptr<MeshModel> copy = MeshModel::create();
        copy->mesh() = original->mesh();
        copy->texMesh() = original->texMesh();
        copy->setHasColours(original->hasColours());
        change(*copy);
        return mesh_mutants::judge(*original, *copy);
    };
    const struct {
        const char* what;
        std::function<void(MeshModel&)> change;
        Verdict verdict;
    } cases[] = {
        {"nothing", [](MeshModel&) {}, Verdict::Same},
        {"one vertex moved", [](MeshModel& m) { m.mesh().vertices[3].x = 0.5f; }, Verdict::OneItem},
        {"one corner renamed", [](MeshModel& m) { m.mesh().faces[4].vertices[1] = 7; }, Verdict::OneItem},
        {"one page", [](MeshModel& m) { m.texMesh().texFaces[2].page = 5; }, Verdict::OneItem},
        {"one colour", [](MeshModel& m) { m.mesh().vertices[0].blue = 1; }, Verdict::OneItem},
        {"a face left out", [](MeshModel& m) { m.mesh().faces.pop_back(), m.texMesh().texFaces.pop_back(); },
         Verdict::Wrong},
        {"every z filled with 0",
         [](MeshModel& m) {
             for (MeshVertex& v : m.mesh().vertices)
                 v.z = 0;
         },
         Verdict::Wrong},
        {"the texture lost", [](MeshModel& m) { m.clearTexMesh(); }, Verdict::Wrong},
        {"two vertices moved",
         [](MeshModel& m) {
             m.mesh().vertices[1].y = 3;
             m.mesh().vertices[6].y = 3;
         },
         Verdict::Wrong},
    };
    for (const auto& c : cases)
        EXPECT_EQ(changed(c.change), c.verdict) << c.what;

    // Where a node transform places the model, one map of every place is the one item a changed
    // transform is; a map that flattens it, or one place more, is not.
    const auto moved = [&original](const std::function<void(MeshVertex&)>& move, int more) {
        const std::shared_ptr<MeshModel> copy = MeshModel::create();
        copy->mesh() = original->mesh();
        copy->texMesh() = original->texMesh();
        copy->setHasColours(original->hasColours());
        for (MeshVertex& v : copy->mesh().vertices)
            move(v);
        if (more >= 0)
            copy->mesh().vertices[size_t(more)].y += 0.25f;
        return copy;
    };
    const auto scaled = moved([](MeshVertex& v) { v.x *= 2, v.z += 3; }, -1);
    EXPECT_EQ(mesh_mutants::judge(*original, *scaled, nullptr, true), Verdict::OneItem);
    EXPECT_EQ(mesh_mutants::judge(*original, *scaled), Verdict::Wrong);
    EXPECT_EQ(mesh_mutants::judge(*original, *moved([](MeshVertex& v) { v.x = 0; }, -1), nullptr, true),
              Verdict::Wrong);
    EXPECT_EQ(mesh_mutants::judge(*original, *moved([](MeshVertex& v) { v.x *= 2; }, 5), nullptr, true),
              Verdict::Wrong);
    // A flattening map is one item only where the mutant changed a transform value.
    const auto flat = moved([](MeshVertex& v) { v.y = 0; }, -1);
    EXPECT_EQ(mesh_mutants::judge(*original, *flat, nullptr, true, true), Verdict::OneItem);
    EXPECT_EQ(mesh_mutants::judge(*original, *moved([](MeshVertex& v) { v.y = 0; }, 2), nullptr, true, true),
              Verdict::Wrong);

    // Faces given material by material, as the scene library gives them: one face on another page
    // and in that page's run is one item; the faces in another order, or two moved, are not.
    const auto byPage = [&original](const std::vector<size_t>& moved, bool reversed) {
        std::vector<MeshTexFace> pages = original->texMesh().texFaces;
        for (const size_t f : moved)
            pages[f].page = 1 - pages[f].page;
        std::vector<size_t> order(pages.size());
        for (size_t f = 0; f < order.size(); ++f)
            order[f] = f;
        std::stable_sort(order.begin(), order.end(),
                         [&pages](size_t a, size_t b) { return pages[a].page < pages[b].page; });
        if (reversed)
            std::reverse(order.begin(), order.end());
        const std::shared_ptr<MeshModel> copy = MeshModel::create();
        copy->mesh().vertices = original->mesh().vertices;
        copy->texMesh().texVertices = original->texMesh().texVertices;
        copy->setHasColours(original->hasColours());
        for (const size_t f : order) {
            copy->mesh().faces.push_back(original->mesh().faces[f]);
            copy->texMesh().texFaces.push_back(pages[f]);
        }
        return copy;
    };
    const std::shared_ptr<MeshModel> grouped = byPage({}, false);
    EXPECT_EQ(mesh_mutants::judge(*grouped, *byPage({9}, false)), Verdict::OneItem);
    EXPECT_EQ(mesh_mutants::judge(*grouped, *byPage({}, true)), Verdict::Wrong);
    EXPECT_EQ(mesh_mutants::judge(*grouped, *byPage({0, 9}, false)), Verdict::Wrong);
}

// The stride an environment variable sets for a long run, else `otherwise`.
size_t strideFrom(const char* variable, size_t otherwise) {
    const char* const stride = std::getenv(variable);
    return stride && std::atoi(stride) > 0 ? size_t(std::atoi(stride)) : otherwise;
}

// Prints what became of a format's mutants and fails for any read wrong (the first 8 named).
void expectNoneWrong(const std::string& name, const mesh_mutants::Tally& tally) {
    std::cout << name << ": " << tally.tried << " mutants, " << tally.refused << " refused, " << tally.same
              << " read the same, " << tally.oneItem << " with one item changed, " << tally.wrong.size()
              << " wrong" << std::endl;
    std::string wrong;
    for (size_t i = 0; i < tally.wrong.size() && i < 8; ++i)
        wrong += "\n" + tally.wrong[i];
    EXPECT_TRUE(tally.wrong.empty()) << tally.wrong.size() << " of " << tally.tried << wrong;
    EXPECT_GT(tally.refused, 0u);
}

// Every 11th byte, line and token of each format: thousands of mutants in a few seconds under the
// sanitizers, each kind of outcome among them. LUMAK_MESH_MUTANT_STRIDE=1 runs them all.
TEST(MeshMutants, EveryMutantIsRefusedOrReadsToValuesItHolds) {
    const size_t stride = strideFrom("LUMAK_MESH_MUTANT_STRIDE", 11);
    for (const mesh_mutants::Format& format : mesh_mutants::formats()) {
        SCOPED_TRACE(format.name);
        const mesh_mutants::Tally tally = mesh_mutants::run(format, stride);
        expectNoneWrong(format.name, tally);
        EXPECT_GT(tally.same + tally.oneItem, 0u);
    }
}

// The formats read through the scene library (DXF in both forms, COLLADA, our FBX writer's binary
// file), each mutant a file read as an import reads it. Every mutant costs a child process, so CI
// takes every 1201st; LUMAK_SCENE_MUTANT_STRIDE=1 (and LUMAK_SCENE_MUTANT_FORMAT to pick one) runs
// them all.
class SceneMeshMutants : public TempFolderTest {};

TEST_F(SceneMeshMutants, EveryMutantIsRefusedOrReadsToValuesItHolds) {
    const size_t stride = strideFrom("LUMAK_SCENE_MUTANT_STRIDE", 1201);
    const char* const only = std::getenv("LUMAK_SCENE_MUTANT_FORMAT");
    for (const mesh_mutants::Format& format : mesh_mutants::sceneFormats(dir_.string())) {
        if (only && format.name != only)
            continue;
        SCOPED_TRACE(format.name);
        expectNoneWrong(format.name, mesh_mutants::run(format, stride));
    }
}

// A COLLADA scale made 0 is a transform the mutant holds; one whose value no longer reads, or
// that lost a value, is not, so a read that flattened the model there stays wrong.
TEST_F(SceneMeshMutants, OnlyTransformValuesThatReadAreTransformsTheMutantHolds) {
    const std::vector<mesh_mutants::Format> formats = mesh_mutants::sceneFormats(dir_.string());
    const auto collada = std::find_if(formats.begin(), formats.end(),
                                      [](const mesh_mutants::Format& f) { return f.name == "collada"; });
    ASSERT_NE(collada, formats.end());
    const std::string original = collada->transforms(collada->bytes);
    const size_t scale = collada->bytes.find("<scale>1 1 1</scale>");
    ASSERT_NE(scale, std::string::npos);
    ASSERT_FALSE(original.empty());
    const struct {
        const char* by;
        bool holds;
    } cases[] = {
        {"1 0 1", true}, {"1 1e-300 1", true}, {"1 x 1", false}, {"1 11", false}, {"1 inf 1", false}};
    for (const auto& c : cases) {
        std::string mutant = collada->bytes;
        mutant.replace(scale + 7, 5, c.by);
        const std::string stated = collada->transforms(mutant);
        EXPECT_EQ(!stated.empty() && stated != original, c.holds) << c.by;
    }
}

// A 3D face whose fourth corner no longer repeats its third is a quad the file states: its read is
// compared with the quad's two triangles, not counted wrong for the face more than the original.
TEST_F(SceneMeshMutants, ADxfFaceMadeAQuadIsComparedAsTheTrianglesItStates) {
    const std::vector<mesh_mutants::Format> formats = mesh_mutants::sceneFormats(dir_.string());
    const mesh_mutants::Format& faces = formats.front();
    ASSERT_EQ(faces.name, "dxf faces");
    const std::shared_ptr<MeshModel> original = MeshModel::create();
    ASSERT_TRUE(faces.read(faces.bytes, *original));
    EXPECT_TRUE(faces.stated(faces.bytes, *original).empty());
    std::string quad = faces.bytes;
    const size_t fourth = quad.find("\n13\n", quad.find("3DFACE")) + 4;
    quad.replace(fourth, quad.find('\n', fourth) - fourth, "0.5000");
    const std::shared_ptr<MeshModel> read = MeshModel::create();
    ASSERT_TRUE(faces.read(quad, *read));
    EXPECT_EQ(read->mesh().faces.size(), original->mesh().faces.size() + 1);
    EXPECT_EQ(mesh_mutants::judge(*original, *read), Verdict::Wrong);
    bool matched = false;
    for (const std::shared_ptr<MeshModel>& stated : faces.stated(quad, *original)) {
        EXPECT_EQ(stated->mesh().faces.size(), read->mesh().faces.size());
        matched = matched || mesh_mutants::judge(*stated, *read) == Verdict::Same;
    }
    EXPECT_TRUE(matched);
    // The quad's read with a triangle of it left out matches none.
    read->mesh().faces.pop_back();
    for (const std::shared_ptr<MeshModel>& stated : faces.stated(quad, *original))
        EXPECT_EQ(mesh_mutants::judge(*stated, *read), Verdict::Wrong);
}

}  // namespace
