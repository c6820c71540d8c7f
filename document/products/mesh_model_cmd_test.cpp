/*
 * Exercises recorded mesh edits through the model's own entry points: a small strip is built,
 * faces are removed, cropped or added, and the model is then stepped back and forth through its
 * history. The four element arrays are compared as raw bytes, so a restored element in the wrong
 * position or with a changed bit fails the test. A signal counter is created after the setup, so
 * it sees only the edits under test. The last test changes the mesh behind the history's back to
 * show that commands depend on matching element counts.
 */
#include "document/products/mesh_model_cmd.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "document/products/mesh_model.h"
#include "document/products/mesh_test_util.h"

namespace {

// The red channel tells the vertices apart in the byte comparisons.
MeshVertex vertex(float x, float y, float z) {
    // Vertex (1, 2, 0) gets 12 and (9, 9, 9) gets 99; the seven strip vertices all get different
    // values.
    return mesh_test::vertex(x, y, z, static_cast<uint8_t>(x * 10 + y));
}
using mesh_test::face;
using mesh_test::Signals;

// A strip of four triangles over six vertices, an isolated vertex (6), and a texture mesh.
std::shared_ptr<MeshModel> strip(bool textured) {
    const auto model = MeshModel::create();
    model->mesh().vertices = {vertex(0, 0, 0), vertex(1, 0, 0), vertex(0, 1, 0), vertex(1, 1, 0),
                              vertex(0, 2, 0), vertex(1, 2, 0), vertex(9, 9, 9)};
    // Each face carries a different flag bit, so faces restored in the wrong order show up in the
    // bytes. The selection bit is set directly here, without a recount of the model's selected
    // faces.
    model->mesh().faces = {face(0, 1, 2, 4), face(1, 3, 2, 8), face(2, 3, 4, 16 | kFaceSelected),
                           face(3, 5, 4, 32)};
    if (textured) {
        // The texture faces use (0, 1, 7), (1, 2, 6), (2, 3, 5) and (3, 4, 4), so all eight
        // texture vertices are in use and only number 5 depends on face 2 alone.
        for (int i = 0; i < 8; ++i)
            model->texMesh().texVertices.push_back({float(i) / 8, 1 - float(i) / 8});
        for (int f = 0; f < 4; ++f) {
            MeshTexFace t;
            t.texVertices[0] = f;
            t.texVertices[1] = f + 1;
            t.texVertices[2] = 7 - f;
            t.page = f;
            model->texMesh().texFaces.push_back(t);
        }
    }
    return model;
}

// The four arrays as bytes, to compare models bit for bit.
std::string arrays(const MeshModel& m) {
    // Takes the whole storage of a vector, flags and colours included; an empty vector gives an
    // empty string.
    const auto bytes = [](const auto& v) {
        return std::string(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(v[0]));
    };
    return bytes(m.mesh().vertices) + "|" + bytes(m.mesh().faces) + "|" + bytes(m.texMesh().texVertices) +
           "|" + bytes(m.texMesh().texFaces);
}

TEST(MeshModelCmd, RemovingFacesTakesUnusedVerticesAndUndoRestoresEveryByte) {
    for (bool textured : {false, true}) {
        const auto model = strip(textured);
        const std::string before = arrays(*model);
        Signals signals;
        model->removeFaces(false);
        // Face 2 goes; vertex 6 was used by no face and goes with the first removal.
        ASSERT_EQ(model->mesh().faces.size(), 3u);
        EXPECT_EQ(model->mesh().vertices.size(), 6u);
        EXPECT_EQ(model->mesh().faces[2].flags, 32);
        // The old face 3 moves down to position 2. Its index 5 needs no shift because the only
        // vertex taken out, 6, lies after it.
        EXPECT_EQ(model->mesh().faces[2].vertices[1], 5);
        EXPECT_EQ(signals.masks, (std::vector<int>{1, 1}));  // execute, then the edit
        EXPECT_EQ(model->selectedFaceCount(), 0u);
        if (textured) {
            EXPECT_EQ(model->texMesh().texFaces.size(), 3u);
            EXPECT_EQ(model->texMesh().texFaces[2].page, 3);
            // Texture vertex 5 served only the removed face.
            EXPECT_EQ(model->texMesh().texVertices.size(), 7u);
        }
        const std::string after = arrays(*model);
        ASSERT_TRUE(model->undo());
        EXPECT_EQ(arrays(*model), before);
        // Face 2 comes back with its selection bit, and undo recounts, so the count returns to 1.
        EXPECT_EQ(model->selectedFaceCount(), 1u);
        ASSERT_TRUE(model->redo());
        EXPECT_EQ(arrays(*model), after);
        // A second undo shows that applying a command does not use up its record.
        ASSERT_TRUE(model->undo());
        EXPECT_EQ(arrays(*model), before);
    }
}

TEST(MeshModelCmd, RemovingEveryFaceAndCroppingWithEverySelection) {
    const auto model = strip(true);
    for (MeshFace& f : model->mesh().faces)
        f.flags |= kFaceSelected;
    const std::string before = arrays(*model);
    // Cropping to all faces removes only the isolated vertex.
    model->cropSelection();
    // Four faces are selected, so the crop is not skipped as an empty selection, although no face
    // goes.
    EXPECT_EQ(model->mesh().faces.size(), 4u);
    EXPECT_EQ(model->mesh().vertices.size(), 6u);
    ASSERT_TRUE(model->undo());
    EXPECT_EQ(arrays(*model), before);

    // The undo also brought back the selection bits, so this removal takes all four faces and
    // leaves no vertex in use.
    model->removeFaces(false);
    EXPECT_TRUE(model->mesh().faces.empty());
    EXPECT_TRUE(model->mesh().vertices.empty());
    EXPECT_TRUE(model->texMesh().texFaces.empty());
    EXPECT_TRUE(model->texMesh().texVertices.empty());
    // Here undo starts from four empty lists and has to rebuild them from the record alone.
    ASSERT_TRUE(model->undo());
    EXPECT_EQ(arrays(*model), before);
}

TEST(MeshModelCmd, NothingSelectedRecordsNothing) {
    const auto model = strip(false);
    model->clearSelection();
    Signals signals;
    // With crop set, an all-zero mask would mean removing every face. The edit returns before it
    // makes a command, so the mesh stays whole.
    model->removeFaces(true);
    model->removeFaces(false);
    model->addFaces({});
    EXPECT_EQ(model->mesh().faces.size(), 4u);
    EXPECT_TRUE(signals.masks.empty());
    EXPECT_FALSE(model->canUndo());
    // An empty undo stack returns before the signal, unlike a command that is present but does not
    // apply.
    EXPECT_FALSE(model->undo());
    EXPECT_TRUE(signals.masks.empty());
}

TEST(MeshModelCmd, AddedFacesShareOneNewTextureVertex) {
    const auto model = strip(true);
    const std::string before = arrays(*model);
    model->addFaces({face(0, 5, 6, kFaceSelected), face(6, 5, 1)});
    ASSERT_EQ(model->mesh().faces.size(), 6u);
    EXPECT_EQ(model->mesh().faces[4].flags, kFaceSelected);
    // The strip's face 2 and the new face 4 are selected; the other new face is not.
    EXPECT_EQ(model->selectedFaceCount(), 2u);
    ASSERT_EQ(model->texMesh().texFaces.size(), 6u);
    // The eight old texture vertices plus one shared by both new faces, which therefore has index
    // 8.
    ASSERT_EQ(model->texMesh().texVertices.size(), 9u);
    EXPECT_EQ(model->texMesh().texVertices[8].u, 0.0f);
    EXPECT_EQ(model->texMesh().texVertices[8].v, 0.0f);
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(model->texMesh().texFaces[5].texVertices[k], 8);
    EXPECT_EQ(model->texMesh().texFaces[5].page, 0);
    ASSERT_TRUE(model->undo());
    EXPECT_EQ(arrays(*model), before);

    // Without texture faces the texture vertices are left alone.
    const auto plain = strip(false);
    plain->texMesh().texVertices = {{0.5f, 0.5f}};
    plain->addFaces({face(0, 1, 6)});
    EXPECT_EQ(plain->texMesh().texVertices.size(), 1u);
    // Swaps the selection so that the removal takes the added face and not face 2. The lone
    // texture vertex, used by nothing, still stays.
    plain->mesh().faces[4].flags = kFaceSelected;
    plain->mesh().faces[2].flags = 0;
    plain->removeFaces(false);
    EXPECT_EQ(plain->texMesh().texVertices.size(), 1u);
}

TEST(MeshModelCmd, CommandsOfAReplacedMeshNoLongerApply) {
    const auto model = strip(false);
    model->removeFaces(false);
    ASSERT_TRUE(model->canUndo());
    const auto replacement = strip(true);
    model->mesh() = replacement->mesh();
    // The recorded removal goes from 4 faces and 7 vertices to 3 and 6. The copied mesh has 4 and
    // 7, which would fit a redo, so a fifth face is added to make both directions fail.
    model->mesh().faces.push_back(face(0, 1, 2));
    EXPECT_FALSE(model->canUndo());
    Signals signals;
    const std::string replaced = arrays(*model);
    EXPECT_FALSE(model->undo());
    // The failed undo still moves the command to the redo stack and announces a modification once.
    EXPECT_EQ(signals.masks, (std::vector<int>{1}));
    EXPECT_EQ(arrays(*model), replaced);
    EXPECT_FALSE(model->canRedo());
    EXPECT_FALSE(model->redo());
    // The failed redo has put the command back on the undo stack, where it still needs 3 faces.
    EXPECT_FALSE(model->canUndo());

    // A command that does not apply is not stored by execute.
    auto stale = std::make_shared<MeshModelCmd>(model.get());
    // Recorded for a mesh of 5 faces; dropping one afterwards makes the counts differ before it is
    // applied.
    stale->addFaces({face(0, 1, 2)});
    model->mesh().faces.pop_back();
    EXPECT_FALSE(model->execute(stale));
    EXPECT_FALSE(model->canUndo());
}

}  // namespace
