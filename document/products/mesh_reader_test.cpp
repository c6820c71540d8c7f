/*
 * Checks how image names in model files are resolved, first as plain strings and then by loading a
 * real image from a temporary folder. The second test writes one small PNG and asks for it from
 * two model paths, one whose folder holds the image and one whose folder lies below it. No model
 * file is ever created, since only its path matters.
 */
#include "document/products/mesh_reader.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "document/products/mesh_model.h"
#include "document/temp_folder_test_util.h"
#include "foundation/imageio/image_io.h"

namespace {

TEST(MeshReader, NamedFilesResolveInsideTheModelFolderOnly) {
    struct Case {
        const char* model;
        const char* name;
        const char* path;
    };
    // An empty path means the name must be refused. The backslash rows show that conversion comes
    // before the checks, and "." that a name with no component left counts as empty.
    const Case cases[] = {
        {"/data/site/model.obj", "tex.jpg", "/data/site/tex.jpg"},
        {"/data/site/model.obj", "maps\\tex.jpg", "/data/site/maps/tex.jpg"},
        {"/data/site/model.obj", "./maps//tex.jpg", "/data/site/maps/tex.jpg"},
        {"model.obj", "tex.png", "tex.png"},
        {"/data/site/model.obj", "../tex.jpg", ""},
        {"/data/site/model.obj", "maps/../../tex.jpg", ""},
        {"/data/site/model.obj", "..\\tex.jpg", ""},
        {"/data/site/model.obj", "/etc/passwd", ""},
        {"/data/site/model.obj", "C:\\textures\\tex.jpg", ""},
        {"/data/site/model.obj", "", ""},
        {"/data/site/model.obj", ".", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mesh_files::resolveNamedFile(c.model, c.name), c.path) << c.name;
}

class MeshReaderTextures : public TempFolderTest {};

TEST_F(MeshReaderTextures, BaseRefusesAndNamedTexturesLoadOrWarn) {
    MeshReader reader;
    EXPECT_EQ(reader.transform, nullptr);
    const auto model = MeshModel::create();
    EXPECT_FALSE(reader.readFile(*model, path("m.obj"), nullptr));

    // 2 x 2 pixels of 3 channels make the 12 samples, all filled through the pointer to row 0.
    image<unsigned char> img(2, 2, 3);
    for (int i = 0; i < 12; ++i)
        img.row(0)[i] = 100;
    img.setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::RGB));
    {
        // The inner block closes the stream, so the PNG is fully on disk before it is loaded.
        std::ofstream out(path("tex.png"), std::ios::binary);
        ASSERT_TRUE(saveImage(out, 3, img));
    }
    std::filesystem::create_directories(path("inner"));
    // The ".." here is in the model path, which is not checked, so the load succeeds; the folder
    // "inner" was made so that this path can be followed.
    EXPECT_TRUE(MeshReader::loadNamedTexture(*model, path("inner/../m.obj"), "tex.png"));
    EXPECT_TRUE(model->hasTexture(0));

    // The file exists one folder up, but a model may not name it.
    const auto other = MeshModel::create();
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(MeshReader::loadNamedTexture(*other, path("inner/m.obj"), "../tex.png"));
    // The warning carries the name as the model gave it, not a resolved path.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "warning: failed to load texture ../tex.png\n");
    EXPECT_FALSE(other->hasTexture(0));
}

}  // namespace
