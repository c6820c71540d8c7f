/*
 * Exports the models of a chunk's frames to one of several mesh formats. Configuration picks the
 * file and format, combines the writer's capabilities with what the models contain to decide which
 * options are offered, and puts the dialog's answers into the task and the frame set. The list of
 * files, the local run and the network records then read those two members, so they must be filled
 * first. Format and options are stored apart: the format under a common key, the options in a
 * group per file extension. Batch editing takes another way into the same task, through parameter
 * records that are built first and applied later.
 */
#include "commands/command_export_model.h"

#include <memory>
#include <set>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>
#include <QVariantList>

#include "commands/command_kinds.h"
#include "commands/frame_files.h"
#include "commands/processing_settings.h"
#include "commands/ui_services.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/products/mesh_model.h"
#include "exports/file_name_templates.h"
#include "formats/format_factories.h"
#include "formats/mesh/obj_mesh_writer.h"

namespace model_export {

namespace {

// Used as the starting comment when the format's settings group holds none.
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

// A code without a writer yields 0, which turns off every option that depends on a capability
// instead of failing.
int writerCapabilities(int format) {
    const std::unique_ptr<MeshWriter> writer = createMeshWriter(format);
    return writer ? writer->capabilities() : 0;
}

}  // namespace

// A format is offered only if a writer can be created for it. The writer made here serves as a
// test and is destroyed at once.
std::vector<MeshFormat> offeredFormats() {
    std::vector<MeshFormat> formats;
    for (const MeshFormat& format : kFormats) {
        if (createMeshWriter(format.code))
            formats.push_back(format);
    }
    return formats;
}

// The group name doubles as the file extension, so "obj" becomes ".obj". Both DXF entries
// therefore have the extension ".dxf" and are told apart by filter text or code.
std::vector<export_command::OutputFormat> outputFormats() {
    std::vector<export_command::OutputFormat> formats;
    for (const MeshFormat& format : offeredFormats())
        formats.push_back({format.filter, "." + QString::fromLatin1(format.group), format.code});
    return formats;
}

// Searches the full table, including formats with no writer at hand. The pointer leads into a
// static array and stays valid; an unknown code gives null, which callers must check.
const MeshFormat* formatOfCode(int code) {
    for (const MeshFormat& format : kFormats) {
        if (format.code == code)
            return &format;
    }
    return nullptr;
}

// Decides what the dialog offers. Normals, cameras and the comment depend on the writer alone,
// while colours and textures also need to be present in the chunk's models.
ModelOptions modelOptions(int format, int capabilities, bool hasTextures, bool hasColours) {
    ModelOptions options;
    const bool text = capabilities & MeshWriter::Text;
    const bool binary = capabilities & MeshWriter::Binary;
    // The choice between text and binary is open only if the writer has both. A binary-only writer
    // fixes it to true; a text-only one leaves both flags false, which later sets the task to
    // text.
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
    // A full transform alone isn't enough: a local or invalid system has no position on the globe
    // either.
    if (!chunk->hasFullReference() || !crs.isValid() || crs.isLocal()) {
        ui.showInformation("KMZ export is supported for georeferenced models only.");
        return false;
    }
    CoordinateSystem wgs84;
    // A failed lookup of the WGS 84 definition is treated like a datum that can't be transformed
    // to it.
    if (!wgs84.initFromAuthority("EPSG::4326") || !crs.datum().canTransformTo(wgs84.datum())) {
        ui.showInformation("Transformation to WGS84 is not available.");
        return false;
    }
    return true;
}

// Every file the export writes for the frames: per frame its model file, for OBJ the material
// file beside it, and, where the writer saves texture pages beside the model, each page's image.
WriteSet writtenFiles(const TaskExportModel& task, const std::shared_ptr<Chunk>& chunk,
                      const std::set<std::size_t>& positions) {
    WriteSet files;
    const std::vector<std::shared_ptr<Frame>> frames = frame_files::selectedFrames(chunk, positions);
    // A record of format 0 writes the format its name's extension names: its side files too.
    const int format = task.writtenFormat(task.path);
    // May be null for an unknown format; pageFiles is then false, so the writer is not used below.
    const std::unique_ptr<MeshWriter> writer = createMeshWriter(format);
    // U3D, PDF and KMZ carry their pages inside.
    const bool pageFiles = writer && task.export_texture && task.texture_format != 0 &&
                           (writer->capabilities() & MeshWriter::TextureFiles) && format != 6 &&
                           format != 7 && format != 10;
    if (writer)
        writer->textureFormat = task.texture_format;
    for (const std::shared_ptr<Frame>& frame : frames) {
        // The number comes from the frame's index in the chunk, not from its place in the
        // selection: choosing the first and third frames gives 1 and 3. A single selected frame
        // keeps the plain name, even in a chunk of many.
        const std::string named =
            frames.size() > 1 ? frame_files::numberedFrameFileName(task.path, frame->index() + 1) : task.path;
        // Placeholders are expanded after the number is inserted, and the names of the side files
        // are derived from the expanded path.
        const std::string path = expandFileNameTemplate(named, frame, 0);
        files.add(path);
        if (format == 1)
            files.addCompanion(mtlFileName(path));
        const std::shared_ptr<MeshModel> model = frame->model();
        if (pageFiles && model)
            for (const auto& page : model->textures())
                files.addCompanion(writer->textureFileName(path, page.first));
    }
    return files;
}

}  // namespace

bool CommandExportModel::isApplicable(const std::shared_ptr<Chunk>& chunk) {
    return export_command::taskApplies<TaskExportModel>(chunk);
}

// The list names the keys to load, so this reads a single setting and leaves the rest of the task
// alone.
void CommandExportModel::loadSettings(QSettings& settings) {
    loadTaskSettings(settings, task_, {"strip_camera_ext"});
}

bool CommandExportModel::configureChunk(const std::shared_ptr<Chunk>& chunk) {
    using namespace model_export;
    if (!isApplicable(chunk))
        return false;
    UiServices& ui = services();
    QSettings& settings = ui.settings();

    bool hasTextures = false;
    bool hasColours = false;
    // One textured or coloured model in any frame is enough to offer the option, whichever frames
    // are chosen later in the dialog.
    for (std::size_t i = 0; i < chunk->frameCount(); ++i) {
        const std::shared_ptr<Frame> frame = chunk->frameAt(i);
        const std::shared_ptr<MeshModel> model = frame ? frame->model() : nullptr;
        if (!model)
            continue;
        hasTextures = hasTextures || model->textureCount() != 0;
        hasColours = hasColours || model->hasColours();
    }

    // Loaded ahead of the file dialog, because the stored format decides which filter is
    // preselected.
    loadTaskSettings(settings, task_, {"format", "strip_camera_ext"});

    const std::vector<export_command::OutputFormat> formats = outputFormats();
    QString selected = export_command::filterOfFormat(formats, task_.format);
    // Code 1, Wavefront OBJ, takes over when the stored format is unknown or has no writer.
    if (selected.isEmpty())
        selected = export_command::filterOfFormat(formats, 1);
    // The files written are known only once the options and frames are chosen: the write gate
    // asks about them all then, rather than name a file that may not be written.
    const std::string path =
        export_command::chooseOutputFile(services(), export_command::filterList(formats), &selected, false);
    if (path.empty())
        return false;
    task_.path = path;
    // Kept apart from the choice below, which can come out as 0 when neither the name nor the
    // filter settles the format.
    const int stored = task_.format;
    // A typed extension that names an offered format decides it ("m12.ply" with the OBJ filter
    // left selected is a PLY); other names take the filter's.
    const int chosen = export_command::formatOfChoice(formats, QString::fromStdString(path), selected, 0);
    // The second half covers a choice of 0, where the stored KMZ format stays in force and needs
    // the same check. A refusal returns before the format is saved.
    if ((chosen == 10 || (chosen == 0 && stored == 10)) && !modelKmzAllowed(services(), chunk))
        return false;
    if (chosen != 0)
        task_.format = chosen;
    // Saved before the options dialog, so cancelling that dialog still leaves the format
    // remembered.
    saveTaskSettings(settings, task_, {"format"});

    // Starting values for options that have nothing stored. They are set anew at each
    // configuration, so choices made for an earlier chunk don't linger. Textured models start with
    // textures and texture coordinates on and normals off.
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
    // Each format keeps the options it has in a group of its own.
    const QString group = format ? QString(format->group) : QString::number(task_.format);
    // Chosen by the writer's capabilities alone. Whether the chunk has colours or textures is
    // applied after loading, so it doesn't affect which keys are read.
    std::vector<const char*> kept;
    if (capabilities & MeshWriter::Normals)
        kept.push_back("export_normals");
    if (capabilities & MeshWriter::Colors)
        kept.push_back("export_colors");
    if (capabilities & MeshWriter::TextureFiles)
        kept.insert(kept.end(), {"export_uv", "export_texture"});
    if (capabilities & MeshWriter::Cameras)
        kept.push_back("export_cameras");
    if (capabilities & MeshWriter::Comment) {
        kept.insert(kept.end(), {"export_comment", "comment"});
        task_.comment = kDefaultComment;  // when none is stored
    }
    // The group is a state of the shared settings object. A return between beginGroup and endGroup
    // would put later keys under the wrong prefix.
    settings.beginGroup(group);
    loadTaskSettings(settings, task_, kept);
    settings.endGroup();
    // Defaults were set without regard to the writer, and a key it can't honour is not loaded, so
    // the flags are masked here. Colours also need a coloured model.
    task_.export_normals = (capabilities & MeshWriter::Normals) && task_.export_normals;
    task_.export_colors = (capabilities & MeshWriter::Colors) && hasColours && task_.export_colors;
    task_.export_cameras = (capabilities & MeshWriter::Cameras) && task_.export_cameras;
    task_.export_comment = (capabilities & MeshWriter::Comment) && task_.export_comment;
    // Texture coordinates go off together with the textures, whether the writer or the chunk is
    // what lacks them.
    if (!(capabilities & MeshWriter::TextureFiles) || !hasTextures)
        task_.export_texture = task_.export_uv = false;

    // The dialog edits the values of the options it offers; the others stay unchecked.
    const ModelOptions options = modelOptions(task_.format, capabilities, hasTextures, hasColours);
    QVariantList textureFormats;
    for (int code : options.textureFormats)
        textureFormats.push_back(code);
    // These are the values moved in both directions. The comment text is added only where the
    // format offers one, so that the dialog can't overwrite it otherwise.
    std::vector<const char*> edited = {"binary",         "precision",      "export_normals", "export_colors",
                                       "export_cameras", "export_texture", "export_comment"};
    if (options.comment)
        edited.push_back("comment");
    QVariantMap values = dialogValues(task_, edited);
    // Entries given here replace those of the same name from dialogValues. That matters for
    // "binary", where a format with a single encoding shows its fixed value instead of the task's.
    // The texture format always opens at 1, and the shift at zero.
    values.insert({
        {"format", task_.format},
        {"title_format", format ? QString(format->title) : QString()},
        {"has_texture", hasTextures},
        {"has_colors", hasColours},
        {"binary", options.binaryEditable ? task_.binary : options.binaryFixed},
        {"binary_editable", options.binaryEditable},
        {"normals_offered", options.normals},
        {"colors_offered", options.colors},
        {"cameras_offered", options.cameras},
        {"texture_offered", options.texture},
        {"texture_format", 1},
        {"texture_formats", textureFormats},
        {"comment", QString::fromStdString(task_.comment)},
        {"comment_offered", options.comment},
        {"coordinates_offered", options.coordinates},
        {"crs_list_offered", options.coordinates && chunk->hasFullReference() && chunk->crs().isValid() &&
                                 !chunk->crs().isLocal()},
        {"coordinates", QVariant::fromValue(task_.coordinates)},
        {"shift", QVariantList{0.0, 0.0, 0.0}},
        {"frames_offered", chunk->frameCount() > 1},
        {"frames", QVariantList()},
    });
    // On a cancel the option settings stay as they were, though the task already holds the new
    // path and format.
    if (!ui.execDialog("ExportModelDialog", values))
        return false;

    applyDialogValues(task_, values, edited);
    // For a format with one encoding the dialog's answer is overruled, so the task can't ask for
    // an encoding the writer lacks.
    if (!options.binaryEditable)
        task_.binary = options.binaryFixed;
    // Masked again after the dialog, since its values could switch on an option that was not
    // offered.
    task_.export_normals = options.normals && task_.export_normals;
    task_.export_colors = options.colors && task_.export_colors;
    task_.export_cameras = options.cameras && task_.export_cameras;
    task_.export_texture = options.texture && task_.export_texture;
    // Texture coordinates have no switch in the dialog and follow the texture choice.
    task_.export_uv = task_.export_texture;
    if (task_.export_texture) {
        applyDialogValues(task_, values, {"texture_format"});
        // A code outside the format's list falls back to 1. For PDF the list is 1 and 3, so 2
        // becomes 1.
        if (!textureFormats.contains(task_.texture_format))
            task_.texture_format = 1;
    }
    task_.export_comment = options.comment && task_.export_comment;
    if (options.coordinates) {
        const QVariant crs = values.value("coordinates");
        // An answer that holds no coordinate system leaves the task's present one in place.
        if (crs.canConvert<CoordinateSystem>())
            task_.coordinates = crs.value<CoordinateSystem>();
        const QVariantList shift = values.value("shift").toList();
        // The task keeps the opposite sign of what the dialog shows: 100 entered there is stored
        // as -100. A list shorter than three leaves the remaining components unchanged.
        for (int i = 0; i < 3 && i < shift.size(); ++i)
            task_.shift[i] = -shift[i].toDouble();
    }
    // Cleared first, so a selection from an earlier configuration can't mix with this one. An
    // empty list from the dialog sets no restriction to particular frames.
    frames.clear();
    for (const QVariant& position : values.value("frames").toList())
        frames.insert(std::size_t(position.toULongLong()));
    // Built from the options offered, unlike the list used for loading. Exporting a chunk without
    // colours or textures therefore doesn't overwrite the choice stored for chunks that have them.
    std::vector<const char*> saved;
    if (options.normals)
        saved.push_back("export_normals");
    if (options.cameras)
        saved.push_back("export_cameras");
    if (options.colors)
        saved.push_back("export_colors");
    if (options.texture)
        saved.insert(saved.end(), {"export_uv", "export_texture"});
    if (options.comment)
        saved.push_back("export_comment");
    // The comment is kept only while it is written.
    if (options.comment && task_.export_comment)
        saved.push_back("comment");
    // The same group as for loading, so the next export with this extension finds these values.
    settings.beginGroup(group);
    saveTaskSettings(settings, task_, saved);
    settings.endGroup();
    return true;
}

WriteSet CommandExportModel::filesToWrite(const std::shared_ptr<Chunk>& chunk) {
    WriteSet set = writtenFiles(task_, chunk, frames);
    // The refusal is judged on the path as entered, before numbering and placeholders, against the
    // formats that have a writer.
    set.refused = export_command::extensionRefusal(task_.path, model_export::outputFormats(), task_.format);
    return set;
}

bool CommandExportModel::processChunk(const std::shared_ptr<Chunk>& chunk, ProgressCallback* progress) {
    // Takes the same task and frame set as filesToWrite, so both work on the same selection.
    return frame_files::exportFrames(task_, chunk, frames, progress);
}

bool CommandExportModel::createChunkJobs(std::vector<BatchTaskSpec>& records,
                                         const std::vector<std::shared_ptr<Chunk>>& chunks) {
    return frame_files::appendFrameRecords(task_, records, chunks, frames);
}

// Rebuilds the records from the current task and returns pointers to them. The path and coordinate
// records are members of the command, so the list must not be used after the command is gone, and
// a second call resets their values.
QList<BatchParameter*> CommandExportModel::batchParameters() {
    // The path and the coordinate system are handled by hand, apart from the plain task properties
    // that batch_ builds and applies by name.
    setPathRecord(pathRecord_, task_.path,
                  export_command::filterList(model_export::outputFormats()).join(";;"));
    coordinatesRecord_ = BatchParameter(QCoreApplication::translate("ExportModelDialog", "Coordinate System"),
                                        QVariant::fromValue(task_.coordinates));
    QList<BatchParameter*> list = batch_.build({{nullptr,
                                                 nullptr,
                                                 {{&task_, "format"},
                                                  {&task_, "texture_format"},
                                                  {&task_, "binary"},
                                                  {&task_, "precision"},
                                                  {&task_, "comment"},
                                                  {&task_, "export_texture"},
                                                  {&task_, "export_normals"},
                                                  {&task_, "export_colors"},
                                                  {&task_, "export_cameras"}}}});
    // The path goes first and the coordinate system last, around the properties from batch_.
    list.prepend(&pathRecord_);
    list.append(&coordinatesRecord_);
    return list;
}

// Carries the edited records back into the task; batchParameters must have built them before.
void CommandExportModel::applyBatchParameters() {
    // Comes first because the next step reads task_.format, which may have just been edited. In
    // the other order the path would get the extension of the previous format.
    batch_.apply();
    task_.path = export_command::withFormatExtension(pathRecord_.currentValue.toString().toStdString(),
                                                     model_export::outputFormats(), task_.format);
    // A record without a usable coordinate system leaves the task's own unchanged.
    if (coordinatesRecord_.currentValue.canConvert<CoordinateSystem>())
        task_.coordinates = coordinatesRecord_.currentValue.value<CoordinateSystem>();
}
