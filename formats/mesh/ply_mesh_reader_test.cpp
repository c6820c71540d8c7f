/*
 * Checks the header scan on literal headers in memory, then a whole import in which a textured
 * triangle and its JPEG are written side by side into a temporary folder before the reader runs.
 */
#include "formats/mesh/ply_mesh_reader.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "document/products/mesh_model.h"
#include "document/products/texture_test_util.h"
#include "document/temp_folder_test_util.h"

namespace {

TEST(PlyTextureFileNames, NamesInOrderUpToTheEndOfTheHeader) {
    struct Case {
        const char* what;
        std::string header;
        std::vector<std::string> names;
    } const cases[] = {
        {"one per page, an empty one for a missing page",
         "ply\ncomment TextureFile\ncomment TextureFile my model1.jpg\nend_header\n", {"", "my model1.jpg"}},
        {"CR line ends, other comments skipped",
         "ply\r\ncomment made here\r\ncomment TextureFile a.png\r\nend_header\r\n", {"a.png"}},
        {"nothing after the header", "ply\nend_header\ncomment TextureFile body.png\n", {}},
        {"a longer keyword is another comment", "ply\ncomment TextureFiles x.png\nend_header\n", {}},
    };
    for (const Case& c : cases) {
        std::istringstream in(c.header);
        EXPECT_EQ(plyTextureFileNames(in), c.names) << c.what;
    }
}

class PlyTexturedFiles : public TempFolderTest {};

// Page 1 is named, page 0 is not: only page 1 is loaded; the faces keep their pages.
TEST_F(PlyTexturedFiles, NamedPagesAreLoadedBesideTheFile) {
    // Each temporary stream closes at the end of its statement, so both files are complete on disk
    // before the import opens them.
    std::ofstream(path("b.jpg"), std::ios::binary) << texture_test::jpegBytes(200);
    // The face row reads as three corners 0 1 2, six texture values (0,0) (1,0) (0,1), and a final
    // 1 for texnumber, the page checked at the end.
    std::ofstream(path("m.ply"), std::ios::binary)
        << "ply\nformat ascii 1.0\ncomment TextureFile\ncomment TextureFile b.jpg\n"
           "element vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
           "element face 1\nproperty list uchar int vertex_indices\nproperty list uchar float texcoord\n"
           "property int texnumber\nend_header\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2 6 0 0 1 0 0 1 1\n";
    MeshReaderPLYFile reader;
    const auto model = MeshModel::create();
    // Capture starts before the import because a refusal is printed to std::cout.
    testing::internal::CaptureStdout();
    ASSERT_TRUE(reader.readFile(*model, path("m.ply"), nullptr));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // Index 1 alone shows that the empty first name was skipped without moving b.jpg down to page
    // 0.
    EXPECT_EQ(model->textureIndices(), std::set<uint64_t>{1});
    // An assertion that stops the test here, since the next check indexes the first face.
    ASSERT_EQ(model->texMesh().texFaces.size(), 1u);
    EXPECT_EQ(model->texMesh().texFaces[0].page, 1);
}

}  // namespace
