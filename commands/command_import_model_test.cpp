// The import model and import texture commands: files chosen and assigned to frames, the format
// remembered, the run over the assigned frames and one network record per frame.
#include "commands/command_import_model.h"

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QSettings>

#include "commands/command_services_test_util.h"
#include "commands/export_commands_test_fixture.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/images/image_files.h"
#include "document/products/mesh_model.h"
#include "document/products/texture.h"

namespace command_import_model_test {

using Image = image<unsigned char>;

class ImportModelCommandTest : public export_commands_test::ExportCommandsFixture {
protected:
    // A one-triangle OBJ file whose first vertex is at x.
    std::string writeObj(const std::string& name, double x) const {
        const std::string file = dir.filePath(QString::fromStdString(name)).toStdString();
        std::ofstream(file) << "v " << x << " 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
        return file;
    }
    float firstX(std::size_t frame) const {
        const auto model = chunk->frameAt(frame)->model();
        return model && !model->mesh().vertices.empty() ? model->mesh().vertices[0].x : -1.0f;
    }
    void frames(std::size_t count) {
        while (chunk->frameCount() < count)
            chunk->addFrame();
    }
};

TEST_F(ImportModelCommandTest, FormatFromTheFilterRememberedAndPreselected) {
    struct Row {
        int stored;
        const char* preselected;
        const char* chosen;
        int format;
    };
    for (const Row& row : std::vector<Row>{{0, "Wavefront OBJ (*.obj)", "Stanford PLY (*.ply)", 4},
                                           {4, "Stanford PLY (*.ply)", "Autodesk DXF (*.dxf)", 8},
                                           {3, "Wavefront OBJ (*.obj)", "OpenCTM models (*.ctm)", 11},
                                           {12, "STL models (*.stl)", "No such filter", 12}}) {
        SCOPED_TRACE(row.stored);
        if (row.stored)
            settings->setValue("main/import_model_format", row.stored);
        ui->fileDialogsShown.clear();
        ui->fileAnswers = {{"mesh.any"}};
        ui->filterAnswers = {row.chosen};
        CommandImportModel command;
        command.setServices(*ui);
        ASSERT_TRUE(command.configureChunk(chunk));
        ASSERT_EQ(ui->fileDialogsShown.size(), 1u);
        EXPECT_EQ(ui->fileDialogsShown[0].selectedFilter, QString(row.preselected));
        EXPECT_EQ(ui->fileDialogsShown[0].filter,
                  "Wavefront OBJ (*.obj);;3DS models (*.3ds);;OpenCTM models (*.ctm);;COLLADA (*.dae);;"
                  "Stanford PLY (*.ply);;STL models (*.stl);;Autodesk FBX (*.fbx);;Autodesk DXF (*.dxf);;"
                  "U3D models (*.u3d)");
        EXPECT_EQ(command.task_.format, row.format);
        EXPECT_EQ(settings->value("main/import_model_format").toInt(), row.format);
    }
}

TEST_F(ImportModelCommandTest, OneFrameTakesTheFirstFileWithoutTheAssignmentDialog) {
    addModels();
    const std::string a = writeObj("a.obj", 7), b = writeObj("b.obj", 8);
    ui->fileAnswers = {{QString::fromStdString(a), QString::fromStdString(b)}};
    ui->dialogEdit = [](const QString&, QVariantMap& values) {
        values["shift"] = QVariantList{1.0, 2.0, 3.0};
    };
    CommandImportModel command;
    command.setServices(*ui);
    ASSERT_TRUE(command.execChunk(chunk));
    EXPECT_EQ(ui->dialogsShown, (std::vector<QString>{"ImportMeshDialog"}));
    EXPECT_EQ(command.framePaths, (std::map<std::size_t, std::string>{{0, a}}));
    // The dialog's shift is negated into the task, which takes the file as shifted by it.
    EXPECT_EQ(command.task_.shift, (std::array<double, 3>{-1.0, -2.0, -3.0}));
    EXPECT_FLOAT_EQ(firstX(0), 8.0f);
    EXPECT_TRUE(ui->messages.empty());

    // Cancelled in the file dialog or the import dialog: nothing runs.
    ui->dialogsShown.clear();
    EXPECT_FALSE(served(*ui, CommandImportModel()).execChunk(chunk));
    EXPECT_TRUE(ui->dialogsShown.empty());
    ui->fileAnswers = {{QString::fromStdString(b)}};
    ui->dialogAnswers = {false};
    EXPECT_FALSE(served(*ui, CommandImportModel()).execChunk(chunk));
    EXPECT_FLOAT_EQ(firstX(0), 8.0f);
    EXPECT_TRUE(ui->messages.empty());
}

// An import over a model with edits would take them and their Undo with it, and one over a
// textured model its pages: each asks first, No by default, and No leaves the model, its faces
// and its history. A plain model without edits is replaced as before.
TEST_F(ImportModelCommandTest, AnImportOverAnEditedOrTexturedModelAsksFirst) {
    const std::string file = writeObj("a.obj", 7);
    const struct {
        const char* name;
        bool edited, textured;
        QString question;
    } cases[] = {
        {"edited", true, false,
         "The mesh has edits that the import would discard, with their Undo. Replace it?"},
        {"textured", false, true, "The textured mesh would be replaced by the imported one. Replace it?"},
        {"plain", false, false, QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        addModels();
        const std::shared_ptr<MeshModel> model = chunk->frame()->model();
        if (c.edited) {
            MeshFace face;
            face.vertices[1] = 1;
            face.vertices[2] = 2;
            model->addFaces({face});
            ASSERT_TRUE(model->canUndo());
        }
        if (c.textured)
            model->setTexture(0, std::make_shared<Texture>());
        for (const bool yes : {false, true}) {
            ui->messages.clear();
            ui->questionAnswers = {yes};
            ui->fileAnswers = {{QString::fromStdString(file)}};
            const bool imported = served(*ui, CommandImportModel()).execChunk(chunk);
            if (c.question.isEmpty()) {
                EXPECT_TRUE(imported);
                EXPECT_TRUE(ui->messages.empty());
                break;
            }
            ASSERT_EQ(ui->messages.size(), 1u);
            EXPECT_EQ(ui->messages[0].text, c.question);
            EXPECT_EQ(imported, yes);
            if (!yes) {
                EXPECT_EQ(chunk->frame()->model(), model);
                EXPECT_EQ(model->canUndo(), c.edited);
            }
        }
        EXPECT_FLOAT_EQ(firstX(0), 7.0f);
    }
}

TEST_F(ImportModelCommandTest, SeveralFramesImportOnlyTheAssignedOnes) {
    frames(3);
    addModels();
    const std::string a = writeObj("a.obj", 5), b = writeObj("b.obj", 6);
    ui->fileAnswers = {{QString::fromStdString(a), QString::fromStdString(b)}};
    QVariantMap opened;
    ui->dialogEdit = [&opened](const QString& name, QVariantMap& values) {
        if (name != "ImportModelsDialog")
            return;
        opened = values;
        QVariantMap assignment = values["assignment"].toMap();
        assignment.remove("1");
        assignment["2"] = assignment.take("0");
        assignment["0"] = values["files"].toStringList().at(1);
        values["assignment"] = assignment;
    };
    CommandImportModel command;
    command.setServices(*ui);
    ASSERT_TRUE(command.execChunk(chunk));
    EXPECT_EQ(ui->dialogsShown, (std::vector<QString>{"ImportMeshDialog", "ImportModelsDialog"}));
    EXPECT_EQ(opened.value("title").toString(), "Import Models");
    EXPECT_EQ(opened.value("frame_count").toInt(), 3);
    EXPECT_EQ(opened.value("assignment").toMap().size(), 2);
    EXPECT_EQ(command.framePaths, (std::map<std::size_t, std::string>{{0, b}, {2, a}}));
    EXPECT_FLOAT_EQ(firstX(0), 6.0f);
    EXPECT_FLOAT_EQ(firstX(1), 0.0f);  // kept its mesh
    EXPECT_FLOAT_EQ(firstX(2), 5.0f);

    // Network: one record per assigned frame with its file; a frame the chunk lacks gets none.
    command.framePaths[7] = a;
    std::vector<BatchTaskSpec> records;
    ASSERT_TRUE(command.createChunkJobs(records, {chunk}));
    ASSERT_EQ(records.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(records[i].name, "ImportModel");
        const std::size_t frame = i == 0 ? 0 : 2;
        EXPECT_EQ(
            records[i].frames,
            (std::map<std::int32_t, std::set<std::int32_t>>{{chunk->key(), {chunk->frameAt(frame)->key()}}}));
        EXPECT_EQ(records[i].params.at("path").toString(), frame == 0 ? b : a);
    }

    // An assigned frame that fails stops the run; frames before it keep their new meshes.
    // The box gives the file and the reason before the failure.
    const std::string missing = dir.filePath("missing.obj").toStdString();
    command.framePaths = {{0, a}, {1, missing}, {2, b}};
    EXPECT_FALSE(command.runChunkWithProgress(chunk));
    ASSERT_EQ(ui->messages.size(), 1u);
    EXPECT_EQ(ui->messages[0].text.toStdString(),
              "can't open file: " + missing + ": No such file or directory\nCan't import model");
    EXPECT_FLOAT_EQ(firstX(0), 5.0f);
    EXPECT_FLOAT_EQ(firstX(2), 5.0f);

    // Never configured: the model import does nothing and succeeds, the texture import fails.
    EXPECT_TRUE(CommandImportModel().processChunk(chunk, nullptr));
    EXPECT_FALSE(CommandImportTexture().processChunk(chunk, nullptr));
}

TEST_F(ImportModelCommandTest, TexturesForTheAssignedFramesThatHaveAModel) {
    Image page(4, 4, 3);
    page.setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::RGB));
    std::fill(page.data, page.data + 48, 200);
    const std::string file = dir.filePath("tex.png").toStdString();
    ASSERT_TRUE(saveImage(file, page));
    // Not applicable without a model, and nothing asked.
    EXPECT_FALSE(CommandImportTexture::isApplicable(chunk));
    EXPECT_FALSE(served(*ui, CommandImportTexture()).configureChunk(chunk));
    EXPECT_TRUE(ui->fileDialogsShown.empty());

    addModels();
    ui->fileAnswers = {{QString::fromStdString(file)}};
    CommandImportTexture one;
    one.setServices(*ui);
    ASSERT_TRUE(one.execChunk(chunk));
    ASSERT_EQ(ui->fileDialogsShown.size(), 1u);
    EXPECT_EQ(ui->fileDialogsShown[0].filter,
              "All Formats (*.jpg *.jpeg *.tif *.tiff *.png *.bmp *.exr *.pgm *.ppm);;All Files (*.*);;"
              "JPEG (*.jpg *.jpeg);;TIFF (*.tif *.tiff);;PNG (*.png);;BMP (*.bmp);;OpenEXR (*.exr);;"
              "Portable Bit Map (*.pgm *.ppm)");
    EXPECT_TRUE(ui->dialogsShown.empty());
    EXPECT_EQ(chunk->frame()->model()->textureCount(), 1u);

    // Two frames, the second without a model: skipped without an error.
    frames(2);
    ui->fileAnswers = {{QString::fromStdString(file), QString::fromStdString(file)}};
    CommandImportTexture two;
    two.setServices(*ui);
    ASSERT_TRUE(two.execChunk(chunk));
    EXPECT_EQ(ui->dialogValues.back().value("title").toString(), "Import Textures");
    EXPECT_EQ(two.framePaths.size(), 2u);
    EXPECT_TRUE(ui->messages.empty());

    // A file that cannot be loaded: the warning gives the file and the reason.
    const std::string none = dir.filePath("none.png").toStdString();
    two.framePaths = {{0, none}};
    EXPECT_FALSE(two.runChunkWithProgress(chunk));
    ASSERT_EQ(ui->messages.size(), 1u);
    EXPECT_EQ(ui->messages[0].text.toStdString(),
              "can't open file: " + none + ": No such file or directory\nCan't import texture");
}

}  // namespace command_import_model_test
