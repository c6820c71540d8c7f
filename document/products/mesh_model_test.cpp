/*
 * Checks the mesh model as a data object and as a member of a frame: defaults, bounds, normals,
 * picking, index repair, texture pages, copying, and saving and loading. Most tests fill the
 * public mesh lists directly and compare the results with values worked out by hand. Change
 * signals are collected as lists of masks, so both their number and their order are tested. The
 * frame tests place the model in a chunk to see which changes reach the frame and how the chunk
 * transform affects the view tools. The file tests write to temporary paths that contain the
 * process id, which keeps parallel runs apart.
 */
#include "document/products/mesh_model.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <filesystem>
#include <fstream>
#include <vector>

#include "document/chunk.h"
#include "document/concurrent_load_test_util.h"
#include "document/frame.h"
#include "document/photos/metadata.h"
#include "document/products/mesh_test_util.h"
#include "document/products/texture.h"
#include "document/records/chunk_transform.h"
#include "document/records/frame_base.h"
#include "document/tie_points/view_projection.h"

namespace {

using mesh_test::face;
using mesh_test::Signals;
using mesh_test::vertex;

namespace fs = std::filesystem;

TEST(MeshModel, NewModelDefaults) {
    const auto model = MeshModel::create();
    // A new model counts as loaded, so tests that want a file read have to call setLoaded(false)
    // first.
    EXPECT_TRUE(model->isLoaded());
    EXPECT_TRUE(model->isModified());
    EXPECT_EQ(model->colour(), 0xffb08080u);
    EXPECT_FALSE(model->hasColours());
    EXPECT_EQ(model->textureCount(), 0u);
    EXPECT_FALSE(model->signalsBlocked());
    EXPECT_EQ(model->frame(), nullptr);
    const box3d box = model->bounds(matrix4d());
    // Without vertices the box is inverted, with its minimum above its maximum, so it cannot be
    // mistaken for a real extent.
    EXPECT_EQ(box.min.x, DBL_MAX);
    EXPECT_EQ(box.max.z, -DBL_MAX);
}

TEST(MeshModel, BoundsMapVerticesWithHomogeneousDivision) {
    const auto model = MeshModel::create();
    model->mesh().vertices = {vertex(1, 2, 3), vertex(-1, 5, 0)};
    matrix4d m;
    m(0, 0) = m(1, 1) = m(2, 2) = 1;
    m(0, 3) = 10;
    m(3, 3) = 0.5;  // everything doubles
    const box3d box = model->bounds(m);
    // The fourth component is 0.5 for both points. In x, (-1 + 10) / 0.5 is 18 and (1 + 10) / 0.5
    // is 22; y and z simply double.
    EXPECT_EQ(box.min, (vector3d{18, 4, 0}));
    EXPECT_EQ(box.max, (vector3d{22, 10, 6}));
}

TEST(MeshModel, SetModifiedFollowsItsMask) {
    const auto model = MeshModel::create();
    Signals signals;
    model->setModified(false, 1);  // a clear flag with a mask does nothing
    EXPECT_TRUE(model->isModified());
    // Only a mask of 0 clears the flag, and it does so without a signal.
    model->setModified(false, 0);
    EXPECT_FALSE(model->isModified());
    model->setModified(true, 2);  // textures: the frame's business, not the model's flag
    EXPECT_FALSE(model->isModified());
    model->setModified(true, 1);
    EXPECT_TRUE(model->isModified());
    // The two calls with true are announced, each with its own mask; the calls with false are not.
    EXPECT_EQ(signals.masks, (std::vector<int>{2, 1}));
    model->blockSignals(true);
    model->setModified(true, 1);
    EXPECT_EQ(signals.masks.size(), 2u);
    // blockSignals returns the previous state, so a caller can restore it afterwards.
    EXPECT_TRUE(model->blockSignals(false));
}

TEST(MeshModel, TexturePagesAnnounceEveryChange) {
    const auto model = MeshModel::create();
    Signals signals;
    model->removeTextures();  // empty: nothing
    model->removeTexture(4);  // absent: announced all the same
    const auto page = makeTexture("\x89PNG");
    model->setTexture(2, page);
    model->setTexture(0, makeTexture("x"));
    EXPECT_EQ(model->textureIndices(), (std::set<uint64_t>{0, 2}));
    // The model hands back the very page it was given, not a copy.
    EXPECT_EQ(model->textureRef(2), page);
    EXPECT_EQ(model->textureRef(1), nullptr);
    model->removeTextures();
    // One signal each for removing the absent page, setting two pages and clearing them all;
    // clearing the empty model gave none.
    EXPECT_EQ(signals.masks, (std::vector<int>{2, 2, 2, 2}));
    EXPECT_EQ(model->textureCount(), 0u);
}

// The open holds a model's pages to the atlas size its meta states: a page of another size set
// later (a script's, say) drops that statement, so the project saved after it opens whole.
TEST(MeshModel, APageOfAnotherSizeThanTheStatedAtlasDropsTheStatement) {
    const auto pageOf = [](uint64_t side) {
        image<unsigned char> pixels(side, side, 3);
        // One grey value fills all three channels of a square image, 3 * side * side bytes in all;
        // only the size matters to this test.
        std::fill(pixels.data, pixels.data + 3 * side * side, 120);
        const auto page = std::make_shared<Texture>();
        EXPECT_TRUE(page->setImage(&pixels, 3));
        return page;
    };
    const struct {
        uint64_t side;
        bool kept;
    } cases[] = {{8, true}, {16, false}};
    // A side of 8 agrees with the stated atlas and keeps both entries. A side of 16 contradicts
    // it, and both entries go together.
    for (const auto& c : cases) {
        const auto model = MeshModel::create();
        model->meta()->setValue("atlas/atlas_width", "8");
        model->meta()->setValue("atlas/atlas_height", "8");
        // A page that cannot be decoded has no size to compare, so it must not drop the statement;
        // the first case would fail if it did.
        model->setTexture(0, makeTexture("bytes of no image"));
        model->setTexture(1, pageOf(c.side));
        EXPECT_EQ(model->meta()->contains("atlas/atlas_width"), c.kept) << c.side;
        EXPECT_EQ(model->meta()->contains("atlas/atlas_height"), c.kept) << c.side;
        // With the entry gone, the stated side reads as 0.
        EXPECT_EQ(MeshModel::statedAtlasSide(*model->meta(), "atlas/atlas_width"), c.kept ? 8u : 0u);
    }
}

TEST(MeshModel, RepairIndicesReportsWhatItFixed) {
    const auto model = MeshModel::create();
    model->mesh().vertices = {vertex(0, 0, 0), vertex(1, 0, 0), vertex(0, 1, 0)};
    // With three vertices the valid indices are 0 to 2, so 5, -1 and the 3 in the last face are
    // the three faults reported.
    model->mesh().faces = {face(0, 5, -1), face(0, 1, 2), face(0, 1, 3)};
    model->texMesh().texVertices = {{0, 0}};
    model->texMesh().texFaces.resize(3);
    // There is a single texture vertex, so index 1 is already out of range.
    model->texMesh().texFaces[1].texVertices[2] = 1;
    ::testing::internal::CaptureStdout();
    model->repairIndices();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Warning: 3 invalid vertex indices fixed\nWarning: 1 invalid uv indices fixed\n");
    // A bad index is replaced by 0 and the face is kept, even if it collapses.
    EXPECT_EQ(model->mesh().faces[0].vertices[1], 0);
    EXPECT_EQ(model->mesh().faces[0].vertices[2], 0);
    EXPECT_EQ(model->mesh().faces[2].vertices[2], 0);

    // 10 texture faces for 12 faces: the texture mesh goes, nothing is left to repair.
    model->mesh().faces.assign(12, face(0, 1, 2));
    model->texMesh().texFaces.assign(10, MeshTexFace());
    // This index is invalid too, but no message may mention it: the count mismatch discards the
    // texture mesh before its indices matter.
    model->texMesh().texFaces[0].texVertices[0] = 7;
    ::testing::internal::CaptureStdout();
    model->repairIndices();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Warning: UV faces count mismatch fixed\n");
    EXPECT_TRUE(model->texMesh().texVertices.empty());

    // Without vertices the faces go, silently.
    model->mesh().vertices.clear();
    ::testing::internal::CaptureStdout();
    model->repairIndices();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    // With no vertices there is not even an index 0 to point to, so the faces cannot be kept.
    EXPECT_TRUE(model->mesh().faces.empty());
}

TEST(MeshModel, VertexNormalsWeighFacesByArea) {
    const auto model = MeshModel::create();
    model->mesh().vertices = {vertex(0, 0, 0), vertex(2, 0, 0), vertex(0, 2, 0), vertex(0, 0, 1),
                              vertex(5, 5, 5), vertex(1, 1, 1), vertex(2, 2, 2)};
    // A big face up (z) and a small one along x share vertex 0; vertex 4 only has a degenerate face.
    model->mesh().faces = {face(0, 1, 2), face(0, 2, 3), face(4, 5, 6)};
    std::vector<vector3f> normals;
    model->vertexNormals(normals);
    ASSERT_EQ(normals.size(), 7u);
    // The cross product of two edges has twice the area as its length: (0, 0, 4) for the big face
    // and (2, 0, 0) for the small one. Their sum, (2, 0, 4), has length sqrt(20).
    EXPECT_NEAR(normals[0].z, 4 / std::sqrt(20.0f), 1e-6);  // (2, 0, 4) normalised
    EXPECT_NEAR(normals[0].x, 2 / std::sqrt(20.0f), 1e-6);
    EXPECT_EQ(normals[1].z, 1.0f);
    // The three points of this face lie on one line, so its cross product is zero. The normal
    // stays zero and does not become NaN through a division by its length.
    EXPECT_EQ(normals[4], (vector3f{0, 0, 0}));
}

TEST(MeshModel, PickFindsTheNearestFaceAlongTheRay) {
    const auto model = MeshModel::create();
    vector3f hit{9, 9, 9};
    // An empty mesh gives -1, the same answer as a miss.
    EXPECT_EQ(model->pick({0, 0, -1}, {0, 0, 1}, hit), -1);
    // Two squares' triangles at z = 3 (behind) and z = 1 (in front), and one behind the origin.
    model->mesh().vertices = {vertex(-1, -1, 3),  vertex(1, -1, 3),  vertex(0, 1, 3),
                              vertex(-1, -1, 1),  vertex(1, -1, 1),  vertex(0, 1, 1),
                              vertex(-1, -1, -5), vertex(1, -1, -5), vertex(0, 1, -5)};
    model->mesh().faces = {face(0, 1, 2), face(3, 4, 5, kFaceHidden), face(6, 7, 8)};
    // The ray along +z meets face 1 at z = 1 before face 0 at z = 3, and face 2 lies behind its
    // start.
    EXPECT_EQ(model->pick({0, 0, 0}, {0, 0, 10}, hit), 1);  // hidden faces are hit too
    EXPECT_EQ(hit, (vector3f{0, 0, 1}));
    hit = {9, 9, 9};
    // The face at z = -5 is hit although the second point is at -0.5: that point gives the
    // direction, not the end of the ray.
    EXPECT_EQ(model->pick({0, 0, 0}, {0, 0, -0.5f}, hit), 2);
    EXPECT_EQ(model->pick({5, 5, 0}, {5, 5, 10}, hit), -1);
    EXPECT_EQ(model->pick({0, 0, 0}, {0, 0, 0}, hit), -1);  // no direction
    // The hit point is still that of the last successful pick; the two misses after it did not
    // touch it.
    EXPECT_EQ(hit, (vector3f{0, 0, -5}));
}

TEST(MeshModel, CopyTakesDataAndPageBytes) {
    const std::string dir =
        (fs::temp_directory_path() / ("lumak_mesh_copy_" + std::to_string(::getpid()))).string();
    const auto model = MeshModel::create();
    model->mesh().vertices = {vertex(0, 0, 0, 9)};
    model->mesh().faces = {face(0, 0, 0, kFaceSelected)};
    model->setHasColours(true);
    model->meta()->setValue("model/resolution", "0.5");
    model->setTexture(0, makeTexture("bytes"));
    auto missing = std::make_shared<Texture>();
    missing->path = dir + "/missing.png";
    // Marked as not loaded and pointing at a file that does not exist, so copying this page has to
    // try a load that fails.
    missing->loaded = false;
    model->setTexture(3, missing);
    // The selection bit was written straight into the face, so the count has to be refreshed
    // before it can be copied.
    model->updateSelection();
    model->setPath("/x/model.ply");
    ::testing::internal::CaptureStdout();
    const auto copy = model->copy();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "can't load texture: " + missing->path + "\n");
    EXPECT_EQ(copy->mesh().vertices[0].red, 9);
    EXPECT_EQ(copy->selectedFaceCount(), 1u);
    EXPECT_TRUE(copy->hasColours());
    EXPECT_EQ(copy->meta()->value("model/resolution", ""), "0.5");
    // The copy has its own metadata and its own pages, so a change to one model does not show in
    // the other.
    EXPECT_NE(copy->meta(), model->meta());
    EXPECT_NE(copy->textureRef(0), model->textureRef(0));
    EXPECT_EQ(copy->textureRef(0)->bytes, "bytes");
    // A page that cannot be read costs a message but not its place: index 3 stays present, with no
    // bytes.
    ASSERT_NE(copy->textureRef(3), nullptr);
    EXPECT_TRUE(copy->textureRef(3)->bytes.empty());
    // The copy belongs to no file yet and counts as modified until it is saved.
    EXPECT_TRUE(copy->path().empty());
    EXPECT_TRUE(copy->isModified());
}

TEST(MeshModel, SavedModelLoadsBackAndALoadedModelIsNotReadAgain) {
    const fs::path dir = fs::temp_directory_path() / ("lumak_mesh_model_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const auto model = MeshModel::create();
    model->mesh().vertices = {vertex(0, 0, 0, 10), vertex(1, 0, 0, 20), vertex(0, 1, 0, 30)};
    model->mesh().faces = {face(0, 1, 2)};
    model->texMesh().texVertices = {{0.25f, 0.5f}, {1, 0}};
    MeshTexFace t;
    t.texVertices[1] = 1;
    // No page 2 is set on the model, yet the number has to survive the file.
    t.page = 2;
    model->texMesh().texFaces = {t};
    model->setHasColours(true);
    model->setPath((dir / "model.ply").string());
    ASSERT_TRUE(model->save(nullptr));
    EXPECT_FALSE(model->isModified());

    const auto fresh = MeshModel::create();
    fresh->setPath(model->path());
    // Without this the new model would count as loaded, and load would return without reading.
    fresh->setLoaded(false);
    ASSERT_TRUE(fresh->load(nullptr));
    EXPECT_FALSE(fresh->isModified());
    EXPECT_TRUE(fresh->hasColours());
    ASSERT_EQ(fresh->mesh().vertices.size(), 3u);
    EXPECT_EQ(fresh->mesh().vertices[2].blue, 30);
    ASSERT_EQ(fresh->texMesh().texFaces.size(), 1u);
    EXPECT_EQ(fresh->texMesh().texFaces[0].page, 2);
    // The file is deleted and the faces are cleared, so a second read would either fail or bring
    // the face back; success with an empty list shows there was none.
    fs::remove(dir / "model.ply");
    fresh->mesh().faces.clear();
    EXPECT_TRUE(fresh->load(nullptr));  // loaded: the file is not read
    EXPECT_TRUE(fresh->mesh().faces.empty());

    const auto unreadable = MeshModel::create();
    unreadable->setPath((dir / "model.ply").string());
    unreadable->setLoaded(false);
    EXPECT_FALSE(unreadable->load(nullptr));
    // A failed load leaves the model unloaded, so it is not taken for an empty mesh.
    EXPECT_FALSE(unreadable->isLoaded());

    // Paths from the project file stay inside the project folder.
    const auto outside = model->copy();
    outside->setProjectFolder((dir / "project").string());
    // The text of the path begins with the project folder, but it resolves to the folder above, so
    // a plain prefix comparison would let it through.
    outside->setPath((dir / "project/../model.ply").string());
    fs::create_directories(dir / "project");
    EXPECT_FALSE(outside->save(nullptr));
    // The file was deleted earlier in this test, so finding it here would mean that the refused
    // save had written it.
    EXPECT_FALSE(fs::exists(dir / "model.ply"));
    fs::remove_all(dir);
}

TEST(MeshModelInFrame, FrameHoldsOneModelAndMarksItselfForItsChanges) {
    const auto chunk = Chunk::create();
    const auto frame = Frame::create(chunk->frameBase(), 0);
    const auto other = Frame::create(chunk->frameBase(), 1);
    const auto model = MeshModel::create();
    std::vector<int> flags;
    sigslot::connection c = Frame::modified.connect([&](Frame*, int f) { flags.push_back(f); });
    frame->setModel(model);
    EXPECT_EQ(model->frame(), frame);
    EXPECT_EQ(model->chunk(), chunk);
    frame->setModel(model);  // already the frame's: no change, no signal
    other->setModel(model);  // owned elsewhere: refused
    EXPECT_EQ(other->model(), nullptr);
    // Three calls but one signal: neither setting the same model again nor the refused frame
    // announces anything.
    EXPECT_EQ(flags, (std::vector<int>{Frame::ModelChanged}));

    // Texture changes mark the frame for saving without a frame signal.
    frame->setModified(false, 0);
    model->setTexture(0, makeTexture("x"));
    EXPECT_TRUE(frame->isModified());
    frame->setModified(false, 0);
    // Mask 1 is the model's own modification and leaves the frame unmarked, while the texture
    // change before it and mask 4 after it mark the frame.
    model->setModified(true, 1);
    EXPECT_FALSE(frame->isModified());
    model->setModified(true, 4);
    EXPECT_TRUE(frame->isModified());

    const auto replacement = MeshModel::create();
    frame->setModel(replacement);
    // Replacing a model cuts its link to the frame, just as clearing it does below.
    EXPECT_EQ(model->frame(), nullptr);
    frame->setModel(nullptr);
    EXPECT_EQ(replacement->frame(), nullptr);
    frame->setModel(nullptr);  // nothing to clear
    // One signal each for the first model, its replacement and the clearing; the texture and
    // modification calls in between added none.
    EXPECT_EQ(flags, (std::vector<int>{Frame::ModelChanged, Frame::ModelChanged, Frame::ModelChanged}));
    // The handler writes to a local vector, so it must be gone before the test returns.
    c.disconnect();
}

TEST(MeshModelInFrame, ViewToolsDrawThroughTheChunkTransform) {
    // An orthographic view 100 pixels wide over x and y in -50..50, looking down -z.
    ViewProjection view;
    view.width = view.height = 100;
    view.transform(0, 0) = view.transform(1, 1) = view.transform(2, 2) = view.transform(3, 3) = 1;
    // One unit is one pixel here, and the window position is the coordinate plus 50.
    view.left = view.bottom = -50;
    view.right = view.top = 50;
    view.near = 1;
    view.far = 10;
    view.perspective = false;
    const auto model = MeshModel::create();
    // Clicks pick along window depths 0 to 1: z = -8 lies at depth 5/9.
    model->mesh().vertices = {vertex(-100, 0, -8), vertex(-90, 0, -8), vertex(-100, 10, -8)};
    model->mesh().faces = {face(0, 1, 2)};
    // Without a chunk the face lies outside the window.
    model->selectRectangle(view, WindowPoint{0, 0}, WindowPoint{100, 100}, 0);
    EXPECT_EQ(model->selectedFaceCount(), 0u);

    const auto chunk = Chunk::create();
    ChunkTransform t;
    // Moves the face by 100 in x. Its corners become (0, 0), (10, 0) and (0, 10), drawn at (50,
    // 50), (60, 50) and (50, 60).
    t.storedTranslation = {100, 0, 0};
    t.translationSet = true;
    chunk->frameBase()->setTransform(t);
    const auto frame = Frame::create(chunk->frameBase(), 0);
    frame->setModel(model);
    // The click at (52, 52) is at (2, 2) in the moved face, inside its slanted edge where x + y is
    // 10.
    model->selectAtPoint(view, WindowPoint{52, 52}, 0);
    EXPECT_EQ(model->selectedFaceCount(), 1u);
    model->selectCircle(view, WindowPoint{60, 50}, 0.5, -1);  // vertex 1 drawn at (60, 50)
    EXPECT_EQ(model->selectedFaceCount(), 0u);
    image<unsigned char> mask(100, 100, 1);
    std::fill(mask.data, mask.data + 100 * 100, 0);
    // The index is row times width plus column, so this is row 60, column 50, the only non-zero
    // pixel of the mask.
    mask.data[60 * 100 + 50] = 1;  // vertex 2 at (50, 60)
    model->selectFreeform(view, &mask, 1);
    EXPECT_EQ(model->selectedFaceCount(), 1u);
}

TEST(MeshModelInFrame, ThreadsFirstTouchingAModelReadItsFileOnce) {
    const std::string file =
        (fs::temp_directory_path() / ("lumak_model_once_" + std::to_string(::getpid()) + ".ply")).string();
    const auto written = MeshModel::create();
    written->mesh().vertices = {vertex(0, 0, 0), vertex(1, 0, 0), vertex(0, 1, 0)};
    written->mesh().faces = {face(0, 1, 2)};
    written->setPath(file);
    ASSERT_TRUE(written->save(nullptr));

    const auto chunk = Chunk::create();
    const auto frame = Frame::create(chunk->frameBase(), 0);
    const auto model = MeshModel::create();
    model->setPath(file);
    // Puts the model in the state of one named by a project but not yet read, so the first use has
    // to load it.
    model->setLoaded(false);
    model->setModified(false, 0);
    frame->setModel(model);
    std::vector<char> results;
    // Eight threads ask for the model through the frame at once, and the helper returns how often
    // the file was opened. Each thread must see a loaded model, including those that only waited
    // for the one that read.
    const int opens = concurrent_load_test::opensOfConcurrentLoads(
        file, model.get(), 8, [&] { return frame->model()->isLoaded(); }, results);
    for (char r : results)
        EXPECT_TRUE(r);
    EXPECT_EQ(opens, 1);
    EXPECT_EQ(model->mesh().faces.size(), 1u);

    // The same for a texture page.
    auto page = std::make_shared<Texture>();
    // The mesh file serves as page content here; the test needs a page that loads some bytes, not
    // an image.
    page->path = file;
    page->loaded = false;
    const int pageOpens = concurrent_load_test::opensOfConcurrentLoads(
        file, page.get(), 8, [&] { return page->load(); }, results);
    EXPECT_EQ(pageOpens, 1);
    EXPECT_FALSE(page->bytes.empty());
    fs::remove(file);
}

}  // namespace
