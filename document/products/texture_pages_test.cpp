/*
 * Checks page file names, the defaults of a plain MeshWriter, and MeshModel's page transfers
 * through files, a map and an in-memory archive. The pages come from small generated images, and
 * results are compared byte for byte where the stored format matches the output name. Formats
 * appear as bare codes: 1 goes with .jpg, 3 with .png and 5 with .exr. MapArchive is both writer
 * and reader, and its last entry can be read only after finish().
 */
#include "document/products/texture_pages.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "document/products/archive_entries.h"
#include "document/products/mesh_model.h"
#include "document/products/mesh_test_util.h"
#include "document/products/mesh_writer.h"
#include "document/products/texture.h"
#include "document/temp_folder_test_util.h"
#include "foundation/imageio/image_io.h"

namespace {

// An encoded image of a colour ramp in the format code.
std::string encodedRamp(int format, int width = 8, int height = 4) {
    image<unsigned char> img(width, height, 3);
    // A row holds 3 * width samples. The cast wraps modulo 256: at the default size the last
    // sample is 20 * 23 + 7 * 3 = 481, stored as 225.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < 3 * width; ++x)
            img.row(y)[x] = static_cast<unsigned char>(20 * x + 7 * y);
    img.setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::RGB));
    std::ostringstream out;
    // EXPECT rather than ASSERT, since a fatal assertion can only be used in a function returning
    // void.
    EXPECT_TRUE(saveImage(out, format, img));
    return out.str();
}

// A missing file gives an empty string, just as an empty file does.
std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Entries into a map, as an archive would hold them.
struct MapArchive : ArchiveEntryWriter, ArchiveEntryReader {
    std::map<std::string, std::string> entries;
    // Name of the entry being written; empty when there is none, which lets finish() be called at
    // any time.
    std::string open;
    std::ostringstream current;
    std::istringstream reading;

    std::ostream* beginEntry(const std::string& name, bool) override {
        // Stores the previous entry first, since all entries are written through the one stream.
        finish();
        open = name;
        return &current;
    }
    void finish() {
        if (!open.empty())
            entries[open] = current.str();
        current.str(std::string());
        open.clear();
    }
    uint64_t entrySize(const std::string& name) const override {
        auto it = entries.find(name);
        // Absent and empty entries both report 0, and readTextureFromArchive refuses either.
        return it == entries.end() ? 0 : it->second.size();
    }
    std::istream* openEntry(const std::string& name) override {
        auto it = entries.find(name);
        if (it == entries.end())
            return nullptr;
        // str() replaces the text but not the state flags, so an end or failure met in an earlier
        // read would carry over to this entry.
        reading.clear();
        reading.str(it->second);
        return &reading;
    }
};

TEST(TexturePages, PageNamesNumberAfterTheFileNameOnly) {
    struct Case {
        const char* path;
        uint64_t page;
        const char* name;
    };
    const Case cases[] = {
        {"dir/model.jpg", 0, "dir/model.jpg"},    {"dir/model.jpg", 2, "dir/model2.jpg"},
        {"dir/model.jpg", 10, "dir/model10.jpg"}, {"model", 3, "model3"},
        {"out.v2/model", 1, "out.v2/model1"},     {"out.v2/model.png", 1, "out.v2/model1.png"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(texture_pages::pageFileName(c.path, c.page), c.name) << c.path;

    MeshWriter writer;
    // Format 0, the default, gives the page name no extension, yet the model's own is still
    // removed.
    EXPECT_EQ(writer.textureFileName("model.ply", 0), "model");
    writer.textureFormat = 1;
    EXPECT_EQ(writer.textureFileName("model.ply", 10), "model10.jpg");
    EXPECT_EQ(writer.textureFileName("dir/model.obj", 0), "dir/model.jpg");
    // The folder's "." is no extension: the pages stay inside out.v2.
    EXPECT_EQ(writer.textureFileName("out.v2/model", 2), "out.v2/model2.jpg");
    writer.textureFormat = 5;
    // Only the last extension is replaced: ".ply" goes, while "c.d" stays whole and takes the
    // number.
    EXPECT_EQ(writer.textureFileName("a.b/c.d.ply", 1), "a.b/c.d1.exr");
    writer.textureFormat = 6;
    // Code 6 adds no extension, so just the page number follows the base.
    EXPECT_EQ(writer.textureFileName("model.ply", 1), "model1");
    // A backslash is an ordinary character here; the name starts after the last "/".
    EXPECT_EQ(fileNameOfPath("a\\b/c\\d.jpg"), "c\\d.jpg");
}

TEST(MeshWriter, BaseOffersNothingAndRefusesEveryWrite) {
    MeshWriter writer;
    EXPECT_EQ(writer.capabilities(), 0);
    EXPECT_EQ(writer.transform, nullptr);
    EXPECT_TRUE(!writer.normals && writer.colors && writer.uv && writer.binary);
    EXPECT_EQ(writer.precision, 6);
    EXPECT_EQ(writer.textureFormat, 0);
    const auto model = MeshModel::create();
    std::map<std::string, std::string> files;
    MapArchive zip;
    EXPECT_FALSE(writer.writeFiles(*model, files, "m.ply", nullptr));
    EXPECT_FALSE(writer.writeArchive(*model, zip, "m.ply", nullptr));
    EXPECT_FALSE(writer.writeFile(*model, "/nonexistent/m.ply", nullptr));
    // The refused writes must not leave partial output behind either.
    EXPECT_TRUE(files.empty() && zip.entries.empty());
    writer.addCamera(matrix3d(), matrix4d(), 640, 480, "first");
    // Width and height differ, so the height check below would catch the two being swapped.
    writer.addCamera(matrix3d(), matrix4d(), 10, 20, "second");
    ASSERT_EQ(writer.cameras.size(), 2u);
    EXPECT_EQ(writer.cameras[1].label, "second");
    EXPECT_EQ(writer.cameras[1].height, 20);
}

class TexturePageFiles : public TempFolderTest {};

TEST_F(TexturePageFiles, StoredBytesAreCopiedOrReencodedAndBadNamesWriteNothing) {
    const auto model = MeshModel::create();
    const std::string jpeg = encodedRamp(1);
    model->setTexture(0, makeTexture(jpeg));

    ASSERT_TRUE(model->saveTexture(0, path("copy.jpg")));
    // Equal bytes show that the page was copied: the name asks for the format it is stored in.
    EXPECT_EQ(fileBytes(path("copy.jpg")), jpeg);
    ASSERT_TRUE(model->saveTexture(0, path("decoded.png")));
    std::ifstream png(path("decoded.png"), std::ios::binary);
    ImageInfo info;
    ASSERT_TRUE(readImageInfo(png, 0, 0, info));
    EXPECT_EQ(imageFormatFromPath("x.png"), 3);
    EXPECT_EQ(Texture::format(fileBytes(path("decoded.png"))), 3);
    EXPECT_EQ(info.width, 8u);
    // The ramp has three channels; four show that the page was decoded to RGBA and encoded anew.
    EXPECT_EQ(info.channels, 4);

    // The first two names give no format, an unknown extension and none at all. The third is a
    // good name for a page the model does not have.
    EXPECT_FALSE(model->saveTexture(0, path("page.xyz")));
    EXPECT_FALSE(model->saveTexture(0, path("page")));
    EXPECT_FALSE(model->saveTexture(1, path("missing.jpg")));
    EXPECT_FALSE(std::filesystem::exists(path("page.xyz")));
    EXPECT_FALSE(std::filesystem::exists(path("missing.jpg")));

    std::map<std::string, std::string> files;
    EXPECT_TRUE(model->writeTextureFiles(0, files, "t.jpg"));
    EXPECT_EQ(files["t.jpg"], jpeg);
    EXPECT_FALSE(model->writeTextureFiles(0, files, "t.jpg"));  // already in the map
    EXPECT_FALSE(model->writeTextureFiles(0, files, "t.gif"));
    EXPECT_EQ(files.size(), 1u);

    MapArchive zip;
    EXPECT_TRUE(model->writeTextureToArchive(0, zip, "pages/t.jpg"));
    // Without this the entry would still be in the stream and not yet in the map.
    zip.finish();
    EXPECT_EQ(zip.entries["pages/t.jpg"], jpeg);
    zip.entries["empty.jpg"] = "";
    const auto back = MeshModel::create();
    // Page numbers need not start at 0 or be contiguous: page 4 is the only one in this model.
    EXPECT_TRUE(back->readTextureFromArchive(4, zip, "pages/t.jpg"));
    EXPECT_EQ(back->texture(4)->bytes, jpeg);
    EXPECT_FALSE(back->readTextureFromArchive(5, zip, "empty.jpg"));
    EXPECT_FALSE(back->readTextureFromArchive(5, zip, "absent.jpg"));
    // The failed reads must leave page 5 absent, not present with no bytes.
    EXPECT_FALSE(back->hasTexture(5));
}

TEST_F(TexturePageFiles, ExportWritesEveryPageAndImportLoadsWhatItFinds) {
    const auto empty = MeshModel::create();
    EXPECT_FALSE(empty->exportTexture(path("none.jpg")));
    EXPECT_TRUE(std::filesystem::is_empty(dir_));

    const auto model = MeshModel::create();
    model->setTexture(0, makeTexture(encodedRamp(1)));
    // A PNG page exported under a .jpg name, so it has to be encoded anew. Its width of 5 tells it
    // from page 0, which is 8 wide, after the import.
    model->setTexture(3, makeTexture(encodedRamp(3, 5, 2)));
    ASSERT_TRUE(model->exportTexture(path("model.jpg")));
    EXPECT_TRUE(std::filesystem::exists(path("model.jpg")));
    EXPECT_TRUE(std::filesystem::exists(path("model3.jpg")));
    EXPECT_FALSE(std::filesystem::exists(path("model1.jpg")));

    // Faces use pages 0 and 3 of 4: pages 1 and 2 are missing, 0 and 3 load, one signal.
    const auto target = MeshModel::create();
    target->mesh().vertices = {mesh_test::vertex(0, 0, 0), mesh_test::vertex(1, 0, 0),
                               mesh_test::vertex(0, 1, 0)};
    target->mesh().faces = {mesh_test::face(0, 1, 2), mesh_test::face(0, 2, 1)};
    target->texMesh().texVertices.resize(3);
    target->texMesh().texFaces.resize(2);
    target->texMesh().texFaces[1].page = 3;
    mesh_test::Signals signals;
    // The highest page in use is 3, so four files are tried; the two missing ones make the result
    // false without keeping page 3 from loading.
    EXPECT_FALSE(target->importTexture(path("model.jpg")));
    EXPECT_EQ(signals.masks, std::vector<int>{MeshModel::TexturesChanged});
    // The import must put back the unblocked state it found.
    EXPECT_FALSE(target->signalsBlocked());
    ASSERT_TRUE(target->hasTexture(0) && target->hasTexture(3));
    EXPECT_FALSE(target->hasTexture(1) || target->hasTexture(2));
    EXPECT_EQ(target->texture(0)->storedFormat(), 3);  // stored as PNG
    EXPECT_EQ(target->texture(3)->imageInfo().width, 5u);
}

TEST_F(TexturePageFiles, FloatImagesLoadAsOpenExr) {
    image<float> img(4, 2, 3);
    // Each row has 4 * 3 = 12 samples. The largest is 0.1 * 11 + 1 = 2.1, beyond the 0 to 1 range
    // of ordinary colours.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 12; ++x)
            img.row(y)[x] = 0.1f * x + y;
    img.setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::RGB));
    {
        // The inner scope closes the stream, so the file is completely written before loadTexture
        // opens it.
        std::ofstream out(path("hdr.exr"), std::ios::binary);
        ASSERT_TRUE(saveImage(out, 5, img));
    }
    const auto model = MeshModel::create();
    ASSERT_TRUE(model->loadTexture(2, path("hdr.exr")));
    EXPECT_EQ(model->texture(2)->storedFormat(), 5);
    // The samples must still be 32-bit float after loading, not reduced to bytes as other files
    // are.
    EXPECT_EQ(model->texture(2)->imageInfo().sampleType, SampleType::Float32);
    EXPECT_FALSE(model->loadTexture(1, path("absent.exr")));
}

}  // namespace
