/*
 * Packs a one-triangle model with two texture pages into a zip file on disk and reads it back
 * through the entry adaptors. One test uses the PLY reader and loads a page by its entry name,
 * another uses the import reader, which must find the pages itself. Missing entries, names that
 * leave the model's folder and a writer that was never opened must be refused.
 */
#include "formats/zip_entries.h"

#include <gtest/gtest.h>

#include <sstream>

#include "document/products/mesh_ply.h"
#include "document/products/texture.h"
#include "document/temp_folder_test_util.h"
#include "formats/mesh/ply_mesh_reader.h"
#include "foundation/imageio/image_io.h"
#include "project/zip_reader.h"
#include "project/zip_writer.h"

namespace {

std::string pngBytes(unsigned char grey) {
    image<unsigned char> img(3, 2, 3);
    // A row is 9 bytes, 3 pixels of 3 channels. Each page gets its own grey, so swapped pages
    // would fail the byte comparisons.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 9; ++x)
            img.row(y)[x] = grey;
    img.setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::RGB));
    std::ostringstream out;
    EXPECT_TRUE(saveImage(out, 3, img));
    return out.str();
}

std::shared_ptr<MeshModel> texturedTriangle() {
    const auto model = MeshModel::create();
    model->mesh().vertices.resize(3);
    model->mesh().vertices[1].x = 1;
    model->mesh().vertices[2].y = 1;
    MeshFace face;
    face.vertices[1] = 1, face.vertices[2] = 2;
    model->mesh().faces = {face};
    model->texMesh().texVertices = {{0, 0}, {1, 0}, {0, 1}};
    MeshTexFace tex;
    // The only face uses page 1; page 0 has no face, yet it must still reach the archive.
    tex.texVertices[1] = 1, tex.texVertices[2] = 2, tex.page = 1;
    model->texMesh().texFaces = {tex};
    model->setTexture(0, makeTexture(pngBytes(40)));
    model->setTexture(1, makeTexture(pngBytes(90)));
    return model;
}

class ZipEntries : public TempFolderTest {};

// The model as "mesh/model.ply" with its pages as PNG entries beside it.
void writePack(const std::string& archive, const MeshModel& model) {
    // A fatal assertion leaves only this function, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    ZipWriter zip;
    ASSERT_TRUE(zip.open(archive));
    ZipEntryWriter entries(zip);
    MeshWriterPLY writer;
    writer.uv = true;
    writer.textureFormat = 3;
    ASSERT_TRUE(writer.writeArchive(model, entries, "mesh/model.ply", nullptr));
    // The archive must be closed before it is read, because a zip file's directory is written at
    // its end.
    ASSERT_TRUE(zip.close());
}

TEST_F(ZipEntries, ModelsAndPagesGoThroughARealArchive) {
    const auto model = texturedTriangle();
    ASSERT_NO_FATAL_FAILURE(writePack(path("pack.zip"), *model));
    ZipReader zip;
    ASSERT_TRUE(zip.openArchive(path("pack.zip")));
    // Page 0 takes the model's name without a number, page 1 appends its index.
    EXPECT_TRUE(zip.contains("mesh/model.png") && zip.contains("mesh/model1.png"));
    ZipEntryReader entries(zip);
    EXPECT_EQ(entries.entrySize("absent.ply"), 0u);
    // The reads below use the same reader, so a failed open must not spoil later ones.
    EXPECT_EQ(entries.openEntry("absent.ply"), nullptr);

    MeshReaderPLY reader;
    const auto back = MeshModel::create();
    ASSERT_TRUE(reader.readArchive(*back, entries, "mesh/model.ply", nullptr));
    EXPECT_EQ(back->mesh().faces.size(), 1u);
    EXPECT_EQ(back->texMesh().texFaces[0].page, 1);
    ASSERT_TRUE(back->readTextureFromArchive(1, entries, "mesh/model1.png"));
    EXPECT_EQ(back->texture(1)->bytes, model->texture(1)->bytes);
    // Named pages resolve inside the model entry's folder only.
    EXPECT_TRUE(MeshReader::readNamedTexture(*back, entries, "mesh/model.ply", "model.png"));
    ::testing::internal::CaptureStdout();
    // Once resolved, this path would lead to an entry that exists, so the refusal comes from the
    // form of the name and not from a missing page.
    EXPECT_FALSE(MeshReader::readNamedTexture(*back, entries, "mesh/model.ply", "../mesh/model.png"));
    EXPECT_NE(::testing::internal::GetCapturedStdout().find("warning: failed to load texture"),
              std::string::npos);
}

// The import reader takes an entry's pages from the entries its header names beside it.
TEST_F(ZipEntries, ImportedPlyEntryReadsTheNamedPages) {
    const auto model = texturedTriangle();
    ASSERT_NO_FATAL_FAILURE(writePack(path("pack.zip"), *model));
    ZipReader zip;
    ASSERT_TRUE(zip.openArchive(path("pack.zip")));
    ZipEntryReader entries(zip);
    MeshReaderPLYFile reader;
    const auto back = MeshModel::create();
    ASSERT_TRUE(reader.readArchive(*back, entries, "mesh/model.ply", nullptr));
    EXPECT_EQ(back->mesh().faces.size(), 1u);
    // No page was loaded by hand here, so both must have come in with readArchive, including the
    // one without a face.
    for (uint64_t page : {0u, 1u}) {
        ASSERT_TRUE(back->hasTexture(page)) << page;
        EXPECT_EQ(back->texture(page)->bytes, model->texture(page)->bytes) << page;
    }
}

TEST_F(ZipEntries, AWriterThatNeverOpenedRefusesEntries) {
    ZipWriter zip;
    ZipEntryWriter entries(zip);
    // The adaptor's null is what the PLY writer below has to turn into false.
    EXPECT_EQ(entries.beginEntry("a.ply", true), nullptr);
    MeshWriterPLY writer;
    EXPECT_FALSE(writer.writeArchive(*texturedTriangle(), entries, "a.ply", nullptr));
}

}  // namespace
