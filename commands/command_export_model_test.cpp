// The model export command: the formats and options it offers, the settings it keeps per format,
// KMZ refusals, the files of a run over frames, its network records and its batch parameters.
#include "commands/command_export_model.h"

#include <gtest/gtest.h>

#include "commands/command_kinds.h"
#include "commands/command_services_test_util.h"
#include "commands/export_scene_test_util.h"
#include "crs/coordinate_system.h"

namespace export_model_command_test {

const QString kObj = "Wavefront OBJ (*.obj)";

class ExportModelCommandTest : public ExportSceneTest {
protected:
    // Configures on the scene with the filter the user leaves selected and the file named by it
    // ("model.dxf" for a DXF filter) unless one is given; the dialog's values as they were
    // offered, empty when none was shown.
    bool configure(CommandExportModel& command, const QString& filter, std::string file = std::string()) {
        if (file.empty())
            file = "model." + filter.section("(*.", 1).chopped(1).toStdString();
        ui->fileAnswers = {{QString::fromStdString(path(file))}};
        ui->filterAnswers = {filter};
        ui->dialogValues.clear();
        return command.configureChunk(chunk);
    }
    QVariantMap offered() const { return ui->dialogValues.empty() ? QVariantMap() : ui->dialogValues.back(); }
};

TEST_F(ExportModelCommandTest, FormatsAndOptionsOfferedFollowTheWriterAndTheModel) {
    EXPECT_EQ(export_command::filterList(model_export::outputFormats()).join(";;"),
              QString("Wavefront OBJ (*.obj);;3DS models (*.3ds);;VRML models (*.wrl);;COLLADA (*.dae);;"
                      "Stanford PLY (*.ply);;STL models (*.stl);;Autodesk FBX (*.fbx);;"
                      "Autodesk DXF Polyline (*.dxf);;Autodesk DXF 3DFace (*.dxf);;U3D models (*.u3d);;"
                      "Adobe PDF (*.pdf);;Google Earth KMZ (*.kmz)"));
    struct Case {
        const char* filter;
        bool textured;
        int format;
        bool binaryEditable, binary, normals, colors, cameras, texture, comment, coordinates;
    };
    // Neither model carries vertex colours; the textured one has two pages.
    const std::vector<Case> cases = {
        {"Autodesk DXF Polyline (*.dxf)", true, 8, false, false, false, false, false, false, false, true},
        {"Autodesk DXF 3DFace (*.dxf)", false, 13, false, false, false, false, false, false, false, true},
        {"STL models (*.stl)", true, 12, true, true, false, false, false, false, false, true},
        {"Wavefront OBJ (*.obj)", false, 1, false, false, true, false, false, false, false, true},
        {"Wavefront OBJ (*.obj)", true, 1, false, false, true, false, false, true, false, true},
        {"3DS models (*.3ds)", true, 2, false, true, false, false, true, true, false, true},
        {"Adobe PDF (*.pdf)", false, 7, false, true, true, false, false, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.filter << (c.textured ? " textured" : " plain"));
        scene(1, c.textured, false);
        CommandExportModel command;
        command.setServices(*ui);
        ASSERT_TRUE(configure(command, c.filter));
        EXPECT_EQ(command.task_.format, c.format);
        const QVariantMap values = offered();
        EXPECT_EQ(values.value("binary_editable").toBool(), c.binaryEditable);
        EXPECT_EQ(values.value("binary").toBool(), c.binary);
        EXPECT_EQ(command.task_.binary, c.binary);
        EXPECT_TRUE(values.contains("precision"));
        EXPECT_EQ(values.value("normals_offered").toBool(), c.normals);
        EXPECT_EQ(values.value("colors_offered").toBool(), c.colors);
        EXPECT_EQ(values.value("cameras_offered").toBool(), c.cameras);
        EXPECT_EQ(values.value("texture_offered").toBool(), c.texture);
        EXPECT_EQ(values.value("comment_offered").toBool(), c.comment);
        EXPECT_EQ(values.value("coordinates_offered").toBool(), c.coordinates);
        EXPECT_FALSE(values.value("crs_list_offered").toBool());  // the scene is not georeferenced
        // The dialog makes the format's writer itself and knows what the model carries.
        EXPECT_EQ(values.value("format").toInt(), c.format);
        EXPECT_EQ(values.value("has_texture").toBool(), c.textured);
        EXPECT_FALSE(values.value("has_colors").toBool());
        // An option not offered is never exported.
        EXPECT_TRUE(c.normals || !command.task_.export_normals);
        EXPECT_TRUE(c.texture || (!command.task_.export_texture && !command.task_.export_uv));
        EXPECT_TRUE(c.cameras || !command.task_.export_cameras);
        EXPECT_FALSE(command.task_.export_colors);
    }
    // Vertex colours count once the model has them; TIFF and EXR pages are not offered to U3D.
    const model_export::ModelOptions ply = model_export::modelOptions(4, 55, true, true);
    EXPECT_TRUE(ply.colors && ply.texture && ply.binaryEditable);
    EXPECT_EQ(ply.textureFormats, (std::vector<int>{1, 3, 2, 5}));
    EXPECT_EQ(model_export::modelOptions(6, 54, true, true).textureFormats, (std::vector<int>{1, 3}));
}

TEST_F(ExportModelCommandTest, PerFormatSettingsAreWrittenOnlyAfterAcceptance) {
    scene(1, false, false);
    // A stored code that the dialog does not offer preselects OBJ.
    settings->setValue("main/format_model", 11);
    settings->setValue("obj/save_texture", 1);
    CommandExportModel rejected;
    rejected.setServices(*ui);
    ui->dialogAnswers = {false};
    EXPECT_FALSE(configure(rejected, kObj));
    ASSERT_EQ(ui->fileDialogsShown.size(), 1u);
    EXPECT_EQ(ui->fileDialogsShown[0].selectedFilter, kObj);
    EXPECT_EQ(settings->value("main/format_model").toInt(), 1);  // stored once a file was chosen
    EXPECT_FALSE(settings->contains("obj/save_normals"));

    // Accepted with normals switched off: the OBJ group keeps it; a texture stored as wanted is
    // not exported from a model without one and stays stored.
    CommandExportModel accepted;
    accepted.setServices(*ui);
    ui->dialogEdit = [](const QString&, QVariantMap& values) { values["export_normals"] = false; };
    ASSERT_TRUE(configure(accepted, kObj));
    EXPECT_FALSE(accepted.task_.export_normals);
    EXPECT_FALSE(accepted.task_.export_texture);
    EXPECT_EQ(settings->value("obj/save_normals").toInt(), 0);
    EXPECT_EQ(settings->value("obj/save_texture").toInt(), 1);
    EXPECT_FALSE(settings->contains("obj/comment"));
    // The next OBJ export starts from it; another format keeps its own switches.
    CommandExportModel again;
    again.setServices(*ui);
    ui->dialogEdit = nullptr;
    ASSERT_TRUE(configure(again, kObj));
    EXPECT_FALSE(offered().value("export_normals").toBool());
    CommandExportModel pdf;
    pdf.setServices(*ui);
    // The model view's viewpoint goes with the task; without a view the task keeps its own.
    EXPECT_EQ(again.task_.viewpoint.mag, Viewpoint().mag);
    Viewpoint view;
    view.mag = 0.25;
    view.coo = vector3d(1, 2, 3);
    ui->modelView = view;
    ui->dialogEdit = [](const QString&, QVariantMap& values) { values["comment"] = "hello"; };
    ASSERT_TRUE(configure(pdf, "Adobe PDF (*.pdf)", "model.pdf"));
    EXPECT_TRUE(offered().value("export_normals").toBool());
    EXPECT_EQ(offered().value("comment").toString(), QString("Generated with Velmoro Lumakorde"));
    EXPECT_EQ(settings->value("pdf/comment").toString(), QString("hello"));
    EXPECT_EQ(pdf.task_.comment, "hello");
    EXPECT_EQ(pdf.task_.viewpoint.mag, 0.25);
    EXPECT_EQ(pdf.task_.viewpoint.coo.z, 3.0);
    EXPECT_EQ(settings->value("main/format_model").toInt(), 7);

    // Cancelling the file dialog stores nothing and shows nothing.
    CommandExportModel cancelled;
    cancelled.setServices(*ui);
    ui->fileAnswers = {QStringList()};
    EXPECT_FALSE(cancelled.configureChunk(chunk));
    EXPECT_EQ(settings->value("main/format_model").toInt(), 7);
    EXPECT_TRUE(ui->messages.empty());
}

TEST_F(ExportModelCommandTest, KmzNeedsAGeoreferencedChunk) {
    scene(1, false, false);
    CommandExportModel command;
    command.setServices(*ui);
    EXPECT_FALSE(configure(command, "Google Earth KMZ (*.kmz)", "model.kmz"));
    ASSERT_EQ(ui->messages.size(), 1u);
    EXPECT_EQ(ui->messages[0].kind, HeadlessUiServices::MessageKind::Information);
    EXPECT_EQ(ui->messages[0].text, QString("KMZ export is supported for georeferenced models only."));
    EXPECT_TRUE(ui->dialogValues.empty());
    // Not applicable without a model: quiet.
    ui->messages.clear();
    EXPECT_FALSE(served(*ui, CommandExportModel()).configureChunk(Chunk::create()));
    EXPECT_TRUE(ui->messages.empty());
    EXPECT_EQ(ui->fileDialogsShown.size(), 1u);
}

TEST_F(ExportModelCommandTest, FramesGiveNumberedFilesLocallyAndOnTheNetwork) {
    scene(3, false, false);
    struct Case {
        std::set<std::size_t> frames;
        const char* name;
        std::vector<std::string> files;
    };
    const std::vector<Case> cases = {
        {{}, "model.ply", {"model1.ply", "model2.ply", "model3.ply"}},
        {{0}, "model.ply", {"model.ply"}},
        {{1, 2}, "model.ply", {"model2.ply", "model3.ply"}},
        {{0, 1}, "model", {"model1", "model2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CommandExportModel command;
        command.setServices(*ui);
        command.task_.format = 4;
        command.task_.path = path(c.name);
        command.frames = c.frames;
        ASSERT_TRUE(command.processChunk(chunk, nullptr));
        EXPECT_EQ(written(), c.files);
        EXPECT_EQ(command.task_.path, path(c.name));

        std::vector<BatchTaskSpec> records;
        ASSERT_TRUE(command.createChunkJobs(records, {chunk}));
        ASSERT_EQ(records.size(), c.files.size());
        for (std::size_t i = 0; i < records.size(); ++i) {
            EXPECT_EQ(records[i].name, "ExportModel");
            EXPECT_EQ(records[i].frames.size(), 1u);
            EXPECT_EQ(records[i].frames.begin()->second.size(), 1u);
            EXPECT_EQ(records[i].params.at("path").toString(), path(c.files[i]));
        }
        for (const std::string& file : written())
            std::filesystem::remove(dir_ / file);
    }
    // A frame without a model fails the run; the frames before it keep their files.
    chunk->frameAt(1)->setModel(nullptr);
    CommandExportModel failing;
    failing.setServices(*ui);
    failing.task_.format = 4;
    failing.task_.path = path("model.ply");
    EXPECT_FALSE(failing.processChunk(chunk, nullptr));
    EXPECT_EQ(written(), (std::vector<std::string>{"model1.ply"}));
}

// A record of format 0 writes the format its extension names, and names the same files beside it
// as a record of that format: the material and the texture pages, which may not be replaced unasked.
TEST_F(ExportModelCommandTest, AFormatNamedByTheExtensionNamesItsSideFiles) {
    scene(1, true, false);
    const auto filesOf = [&](int format, const std::string& name) {
        CommandExportModel command;
        command.task_.format = format;
        command.task_.path = path(name);
        return command.filesToWrite(chunk);
    };
    for (const auto& [format, name] : {std::pair<int, std::string>{1, "m.obj"}, {4, "m.ply"}}) {
        SCOPED_TRACE(name);
        const WriteSet named = filesOf(format, name), unnamed = filesOf(0, name);
        ASSERT_FALSE(named.companions.empty());
        EXPECT_EQ(unnamed.files, named.files);
        EXPECT_EQ(unnamed.companions, named.companions);
    }
}

TEST_F(ExportModelCommandTest, BatchParametersRoundTrip) {
    CommandExportModel command;
    command.setServices(*ui);
    command.task_.path = "/out/model.fbx";
    command.task_.format = 9;
    command.task_.export_uv = false;
    const QList<BatchParameter*> parameters = command.batchParameters();
    QStringList names;
    for (const BatchParameter* parameter : parameters)
        names << parameter->displayText;
    EXPECT_EQ(names.join("|"), QString("Path|Mesh format|Texture format|Binary encoding|Precision|Comment|"
                                       "Textures|Vertex normals|Vertex colors|Cameras|Coordinate System"));
    EXPECT_TRUE(parameters[0]->isPath);
    EXPECT_EQ(parameters[0]->pathMode, 1);
    EXPECT_TRUE(parameters[0]->fileFilter.startsWith("Wavefront OBJ (*.obj);;3DS models (*.3ds)"));
    EXPECT_EQ(parameters[1]->valueText(), QString("Autodesk FBX"));
    EXPECT_EQ(parameters[1]->choiceTexts.size(), 11);
    EXPECT_EQ(parameters[2]->choiceTexts.join(","), QString("None,JPEG,PNG,TIFF,OpenEXR"));

    parameters[0]->currentValue = "/out/other.stl";
    parameters[1]->currentValue = 12;
    parameters[2]->currentValue = 0;
    parameters[3]->currentValue = false;
    parameters[4]->currentValue = 9;
    parameters[5]->currentValue = "note";
    parameters[6]->currentValue = false;
    parameters[7]->currentValue = false;
    parameters[8]->currentValue = false;
    parameters[9]->currentValue = false;
    const CoordinateSystem wgs84 = [] {
        CoordinateSystem crs;
        crs.initFromAuthority("EPSG::4326");
        return crs;
    }();
    parameters[10]->currentValue = QVariant::fromValue(wgs84);
    command.applyBatchParameters();
    const TaskExportModel& t = command.task_;
    EXPECT_EQ(t.path, "/out/other.stl");
    EXPECT_EQ(t.format, 12);
    EXPECT_EQ(t.texture_format, 0);
    EXPECT_FALSE(t.binary || t.export_texture || t.export_normals || t.export_colors || t.export_cameras);
    EXPECT_EQ(t.precision, 9);
    EXPECT_EQ(t.comment, "note");
    EXPECT_TRUE(t.coordinates == wgs84);
    EXPECT_FALSE(t.export_uv);  // not a batch parameter
    // Filled again from the task, the records read as they were set.
    EXPECT_EQ(command.batchParameters()[1]->valueText(), QString("STL models"));
}

}  // namespace export_model_command_test
