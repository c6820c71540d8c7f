#include "commands/command_export_model.h"

#include <QCoreApplication>
#include <QSettings>
#include <QVariantList>

#include "commands/command_kinds.h"
#include "commands/frame_files.h"
#include "commands/ui_services.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/products/mesh_model.h"
#include "formats/format_factories.h"

namespace model_export {

namespace {

const char* const kDefaultComment = "Generated with Velmoro Lumakorde";

// The file-dialog order.
const MeshFormat kFormats[] = {
    {1, "Wavefront OBJ (*.obj)", "obj", "Wavefront OBJ"},
    {2, "3DS models (*.3ds)", "3ds", "3DS"},
    {3, "VRML models (*.wrl)", "wrl", "VRML"},
    {5, "COLLADA (*.dae)", "dae", "Collada"},
    {4, "Stanford PLY (*.ply)", "ply", "PLY"},
    {12, "STL models (*.stl)", "stl", "STL"},
    {9, "Autodesk FBX (*.fbx)", "fbx", "FBX"},
    {8, "Autodesk DXF Polyline (*.dxf)", "dxf", "DXF Polyline"},
    {13, "Autodesk DXF 3DFace (*.dxf)", "dxf", "DXF 3DFace"},
    {6, "U3D models (*.u3d)", "u3d", "U3D"},
    {7, "Adobe PDF (*.pdf)", "pdf", "PDF"},
    {10, "Google Earth KMZ (*.kmz)", "kmz", "Google Earth KMZ"},
};

int writerCapabilities(int format) {
    const std::unique_ptr<MeshWriter> writer = createMeshWriter(format);
    return writer ? writer->capabilities() : 0;
}

}  // namespace

std::vector<MeshFormat> offeredFormats() {
    std::vector<MeshFormat> formats;
    for (const MeshFormat& format : kFormats) {
        if (createMeshWriter(format.code))
            formats.push_back(format);
    }
    return formats;
}

std::vector<export_command::OutputFormat> outputFormats() {
    std::vector<export_command::OutputFormat> formats;
    for (const MeshFormat& format : offeredFormats())
        formats.push_back({format.filter, QString(), format.code});
    return formats;
}

const MeshFormat* formatOfCode(int code) {
    for (const MeshFormat& format : kFormats) {
        if (format.code == code)
            return &format;
    }
    return nullptr;
}

ModelOptions modelOptions(int format, int capabilities, bool hasTextures, bool hasColours) {
    ModelOptions options;
    const bool text = capabilities & MeshWriter::Text;
    const bool binary = capabilities & MeshWriter::Binary;
    options.binaryEditable = text && binary;
    options.binaryFixed = binary && !text;
    options.normals = capabilities & MeshWriter::Normals;
    options.colors = (capabilities & MeshWriter::Colors) && hasColours;
    options.cameras = capabilities & MeshWriter::Cameras;
    options.texture = (capabilities & MeshWriter::TextureFiles) && hasTextures;
    options.comment = capabilities & MeshWriter::Comment;
    options.coordinates = format != 10 && format != 7;
    // U3D, PDF and KMZ carry JPEG and PNG pages only.
    if (format == 6 || format == 7 || format == 10)
        options.textureFormats = {1, 3};
    else
        options.textureFormats = {1, 3, 2, 5};
    return options;
}

}  // namespace model_export

namespace {

// The chunk can be placed on the globe: a complete transform and a georeferenced system.
bool modelKmzAllowed(UiServices& ui, const std::shared_ptr<Chunk>& chunk) {
    const CoordinateSystem crs = chunk->crs();
    if (!chunk->hasFullReference() || !crs.isValid() || crs.isLocal()) {
        ui.showInformation("KMZ export is supported for georeferenced models only.");
        return false;
    }
    CoordinateSystem wgs84;
    if (!wgs84.initFromAuthority("EPSG::4326") || !crs.datum().canTransformTo(wgs84.datum())) {
        ui.showInformation("Transformation to WGS84 is not available.");
        return false;
    }
    return true;
}

}  // namespace

bool CommandExportModel::isApplicable(const std::shared_ptr<Chunk>& chunk) {
    return export_command::taskApplies<TaskExportModel>(chunk);
}

void CommandExportModel::loadSettings(QSettings& settings) {
    task_.strip_camera_ext = settings.value("main/strip_camera_ext", task_.strip_camera_ext).toBool();
}

bool CommandExportModel::configureChunk(const std::shared_ptr<Chunk>& chunk) {
    using namespace model_export;
    if (!isApplicable(chunk))
        return false;
    UiServices& ui = services();
    QSettings& settings = ui.settings();

    bool hasTextures = false;
    bool hasColours = false;
    for (std::size_t i = 0; i < chunk->frameCount(); ++i) {
        const std::shared_ptr<Frame> frame = chunk->frameAt(i);
        const std::shared_ptr<MeshModel> model = frame ? frame->model() : nullptr;
        if (!model)
            continue;
        hasTextures = hasTextures || model->textureCount() != 0;
        hasColours = hasColours || model->hasColours();
    }

    task_.format = settings.value("main/format_model", 1).toInt();
    loadSettings(settings);

    const std::vector<export_command::OutputFormat> formats = outputFormats();
    QString selected = export_command::filterOfFormat(formats, task_.format);
    if (selected.isEmpty())
        selected = export_command::filterOfFormat(formats, 1);
    const std::string path =
        export_command::chooseOutputFile(services(), export_command::filterList(formats), &selected);
    if (path.empty())
        return false;
    task_.path = path;
    const int stored = task_.format;
    const int chosen = export_command::formatFromFilter(formats, selected, 0);
    if ((chosen == 10 || (chosen == 0 && stored == 10)) && !modelKmzAllowed(services(), chunk))
        return false;
    if (chosen != 0)
        task_.format = chosen;
    settings.setValue("main/format_model", task_.format);

    task_.export_normals = true;
    task_.export_colors = true;
    task_.export_uv = false;
    task_.export_cameras = true;
    task_.export_texture = false;
    if (hasTextures) {
        task_.export_uv = true;
        task_.export_normals = false;
        task_.export_texture = true;
    }

    ui.currentViewpoint(task_.viewpoint);

    const int capabilities = writerCapabilities(task_.format);
    const MeshFormat* format = formatOfCode(task_.format);
    const QString group = format ? QString(format->group) : QString::number(task_.format);
    const auto stored_ = [&](const char* key, bool fallback) {
        return settings.value(group + "/" + key, fallback).toBool();
    };
    task_.export_normals =
        (capabilities & MeshWriter::Normals) && stored_("save_normals", task_.export_normals);
    task_.export_colors = (capabilities & MeshWriter::Colors) && stored_("save_colors", task_.export_colors);
    if (capabilities & MeshWriter::TextureFiles) {
        task_.export_uv = stored_("save_uv", task_.export_uv);
        task_.export_texture = stored_("save_texture", task_.export_texture);
    } else {
        task_.export_uv = task_.export_texture = false;
    }
    task_.export_cameras =
        (capabilities & MeshWriter::Cameras) && stored_("save_cameras", task_.export_cameras);
    if (capabilities & MeshWriter::Comment) {
        task_.export_comment = stored_("save_comment", task_.export_comment);
        task_.comment = settings.value(group + "/comment", kDefaultComment).toString().toStdString();
    } else {
        task_.export_comment = false;
    }
    if (!hasTextures)
        task_.export_texture = task_.export_uv = false;
    if (!hasColours)
        task_.export_colors = false;

    // The dialog edits the values of the options it offers; the others stay unchecked.
    const ModelOptions options = modelOptions(task_.format, capabilities, hasTextures, hasColours);
    QVariantList textureFormats;
    for (int code : options.textureFormats)
        textureFormats.push_back(code);
    QVariantMap values{
        {"title_format", format ? QString(format->title) : QString()},
        {"binary", options.binaryEditable ? task_.binary : options.binaryFixed},
        {"binary_editable", options.binaryEditable},
        {"precision", task_.precision},
        {"export_normals", task_.export_normals},
        {"normals_offered", options.normals},
        {"export_colors", task_.export_colors},
        {"colors_offered", options.colors},
        {"export_cameras", task_.export_cameras},
        {"cameras_offered", options.cameras},
        {"export_texture", task_.export_texture},
        {"texture_offered", options.texture},
        {"texture_format", 1},
        {"texture_formats", textureFormats},
        {"export_comment", task_.export_comment},
        {"comment", QString::fromStdString(task_.comment)},
        {"comment_offered", options.comment},
        {"coordinates_offered", options.coordinates},
        {"crs_list_offered", options.coordinates && chunk->hasFullReference() && chunk->crs().isValid() &&
                                 !chunk->crs().isLocal()},
        {"coordinates", QVariant::fromValue(task_.coordinates)},
        {"shift", QVariantList{0.0, 0.0, 0.0}},
        {"frames_offered", chunk->frameCount() > 1},
        {"frames", QVariantList()},
    };
    if (!ui.execDialog("ExportModelDialog", values))
        return false;

    task_.binary = options.binaryEditable ? values.value("binary").toBool() : options.binaryFixed;
    task_.precision = values.value("precision", task_.precision).toInt();
    task_.export_normals = options.normals && values.value("export_normals").toBool();
    task_.export_colors = options.colors && values.value("export_colors").toBool();
    task_.export_cameras = options.cameras && values.value("export_cameras").toBool();
    task_.export_texture = options.texture && values.value("export_texture").toBool();
    task_.export_uv = task_.export_texture;
    if (task_.export_texture) {
        const int textureFormat = values.value("texture_format", 1).toInt();
        task_.texture_format = textureFormats.contains(textureFormat) ? textureFormat : 1;
    }
    task_.export_comment = options.comment && values.value("export_comment").toBool();
    if (options.comment)
        task_.comment = values.value("comment").toString().toStdString();
    if (options.coordinates) {
        const QVariant crs = values.value("coordinates");
        if (crs.canConvert<CoordinateSystem>())
            task_.coordinates = crs.value<CoordinateSystem>();
        const QVariantList shift = values.value("shift").toList();
        for (int i = 0; i < 3 && i < shift.size(); ++i)
            task_.shift[i] = -shift[i].toDouble();
    }
    frames.clear();
    for (const QVariant& position : values.value("frames").toList())
        frames.insert(std::size_t(position.toULongLong()));

    if (options.normals)
        settings.setValue(group + "/save_normals", int(task_.export_normals));
    if (options.cameras)
        settings.setValue(group + "/save_cameras", int(task_.export_cameras));
    if (options.colors)
        settings.setValue(group + "/save_colors", int(task_.export_colors));
    if (options.texture) {
        settings.setValue(group + "/save_uv", int(task_.export_uv));
        settings.setValue(group + "/save_texture", int(task_.export_texture));
    }
    if (options.comment) {
        settings.setValue(group + "/save_comment", int(task_.export_comment));
        if (task_.export_comment)
            settings.setValue(group + "/comment", QString::fromStdString(task_.comment));
    }
    return true;
}

bool CommandExportModel::processChunk(const std::shared_ptr<Chunk>& chunk, ProgressCallback* progress) {
    return frame_files::exportFrames(task_, chunk, frames, progress);
}

bool CommandExportModel::createChunkJobs(std::vector<BatchTaskSpec>& records,
                                         const std::vector<std::shared_ptr<Chunk>>& chunks) {
    return frame_files::appendFrameRecords(task_, records, chunks, frames);
}

QList<BatchParameter*> CommandExportModel::batchParameters() {
    const char* dialog = "ExportModelDialog";
    BatchSlots<11>& s = batchSlots;
    for (BatchParameter& slot : s)
        slot.clearChoices();
    s[0].setText(QCoreApplication::translate("BatchJobDialog", "Path"));
    s[0].setValue(QString::fromStdString(task_.path));
    s[0].path = true;
    s[0].pathMode = 1;
    s[0].caption = QString();
    s[0].filter = export_command::filterList(model_export::outputFormats()).join(";;");
    s[1].setText(QCoreApplication::translate(dialog, "Mesh format"));
    const std::pair<const char*, int> meshChoices[] = {
        {"Wavefront OBJ", 1}, {"3DS models", 2},   {"VRML models", 3},       {"Stanford PLY", 4},
        {"COLLADA", 5},       {"STL models", 12},  {"U3D models", 6},        {"Adobe PDF", 7},
        {"Autodesk DXF", 8},  {"Autodesk FBX", 9}, {"Google Earth KMZ", 10},
    };
    for (const auto& [text, code] : meshChoices) {
        if (createMeshWriter(code))
            s[1].addChoice(text, code);
    }
    s[1].setValue(int(task_.format));
    s[2].setText(QCoreApplication::translate(dialog, "Texture format"));
    const std::pair<const char*, int> textureChoices[] = {
        {"None", 0}, {"JPEG", 1}, {"PNG", 3}, {"TIFF", 2}, {"OpenEXR", 5}};
    for (const auto& [text, code] : textureChoices)
        s[2].addChoice(text, code);
    s[2].setValue(int(task_.texture_format));
    s[3].setText(QCoreApplication::translate(dialog, "Binary encoding"));
    s[3].setValue(task_.binary);
    s[4].setText(QCoreApplication::translate(dialog, "Precision"));
    s[4].setValue(int(task_.precision));
    s[5].setText(QCoreApplication::translate(dialog, "Comment"));
    s[5].setValue(QString::fromStdString(task_.comment));
    s[6].setText(QCoreApplication::translate(dialog, "Textures"));
    s[6].setValue(task_.export_texture);
    s[7].setText(QCoreApplication::translate(dialog, "Vertex normals"));
    s[7].setValue(task_.export_normals);
    s[8].setText(QCoreApplication::translate(dialog, "Vertex colors"));
    s[8].setValue(task_.export_colors);
    s[9].setText(QCoreApplication::translate(dialog, "Cameras"));
    s[9].setValue(task_.export_cameras);
    s[10].setText(QCoreApplication::translate(dialog, "Coordinate System"));
    s[10].setValue(QVariant::fromValue(task_.coordinates));
    QList<BatchParameter*> list;
    for (BatchParameter& slot : s)
        list.push_back(&slot);
    return list;
}

void CommandExportModel::applyBatchParameters() {
    const BatchSlots<11>& s = batchSlots;
    task_.path = s[0].value.toString().toStdString();
    task_.format = s[1].value.toInt();
    task_.texture_format = s[2].value.toInt();
    task_.binary = s[3].value.toBool();
    task_.precision = s[4].value.toInt();
    task_.comment = s[5].value.toString().toStdString();
    task_.export_texture = s[6].value.toBool();
    task_.export_normals = s[7].value.toBool();
    task_.export_colors = s[8].value.toBool();
    task_.export_cameras = s[9].value.toBool();
    if (s[10].value.canConvert<CoordinateSystem>())
        task_.coordinates = s[10].value.value<CoordinateSystem>();
}
