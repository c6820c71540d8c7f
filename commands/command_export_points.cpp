/*
 * Configures and runs the export of points, with the format as the choice that the other options
 * depend on. The format table is cut down to what has a writer, and the resulting filters and
 * extensions serve the file chooser, the batch form and the refusal of unsuitable names.
 * configureChunk settles path and format first, asks that format's writer what it can store, and
 * only then loads, shows and saves the matching options. filesToWrite, processChunk and
 * createChunkJobs work from the same task_ and frames. The batch route has no dialog:
 * batchParameters builds rows over task_ and applyBatchParameters writes them back.
 */
#include "commands/command_export_points.h"

#include <QCoreApplication>
#include <QSettings>
#include <QVariantList>

#include "commands/command_kinds.h"
#include "commands/frame_files.h"
#include "commands/processing_settings.h"
#include "commands/ui_services.h"
#include "document/chunk.h"
#include "document/photos/file_utils.h"
#include "formats/format_factories.h"

namespace points_export {

namespace {

// The codes, not the row positions, go into the settings and the task, so a code must keep its
// format. No row has 3 or 6; a stored one of these falls back to OBJ in configureChunk.
const PointFormat kPointFormats[] = {
    {1, "Wavefront OBJ (*.obj)", "Wavefront OBJ"},
    {2, "Stanford PLY (*.ply)", "Stanford PLY"},
    {4, "XYZ Point Cloud (*.txt)", "XYZ Point Cloud"},
    {5, "ASPRS LAS (*.las)", "ASPRS LAS"},
    {9, "ASTM E57 (*.e57)", "ASTM E57"},
    {7, "U3D (*.u3d)", "U3D"},
    {8, "Adobe PDF (*.pdf)", "Adobe PDF"},
    {11, "potree (*.zip)", "potree"},
    {10, "Lumakorde OC3 (*.oc3)", "Lumakorde OC3"},
};

}  // namespace

const char* const kDefaultComment = "Generated with Velmoro Lumakorde";

std::vector<PointFormat> offeredFormats(bool withDenseCloud) {
    std::vector<PointFormat> formats;
    for (const PointFormat& format : kPointFormats) {
        // A writer is created just to learn whether the format has one, and is dropped at once.
        if ((format.code != 10 || withDenseCloud) && createPointsWriter(format.code))
            formats.push_back(format);
    }
    return formats;
}

std::vector<export_command::OutputFormat> outputFormats(bool withDenseCloud) {
    std::vector<export_command::OutputFormat> formats;
    for (const PointFormat& format : offeredFormats(withDenseCloud)) {
        // The one pattern of the filter, "(*.obj)", gives the extension ".obj".
        const QString filter = QString::fromLatin1(format.filter);
        // In "Wavefront OBJ (*.obj)" the match is at 14, so mid(16) gives ".obj)" and dropping the
        // last character leaves ".obj". A filter without the pattern gets an empty extension.
        const int star = filter.lastIndexOf(QStringLiteral("(*."));
        const QString extension = star < 0 ? QString() : filter.mid(star + 2).chopped(1).toLower();
        formats.push_back({filter, extension, format.code});
    }
    return formats;
}

}  // namespace points_export

bool CommandExportPoints::isApplicable(const std::shared_ptr<Chunk>& chunk) {
    return export_command::taskApplies<TaskExportPoints>(chunk);
}

bool CommandExportPoints::configureChunk(const std::shared_ptr<Chunk>& chunk) {
    if (!isApplicable(chunk))
        return false;
    UiServices& ui = services();
    QSettings& settings = ui.settings();
    // Only the format is loaded here, since the other options to read depend on the writer found
    // further down.
    loadTaskSettings(settings, task_, {"format"});
    task_.coordinates = chunk->crs();
    const bool dense = chunk->hasDenseCloud();
    task_.dense_points = dense;

    const std::vector<export_command::OutputFormat> formats = points_export::outputFormats(dense);
    // A stored 10 finds no filter when the chunk has no dense cloud, and code 1 is preselected
    // instead.
    QString selected = export_command::filterOfFormat(formats, task_.format);
    if (selected.isEmpty())
        selected = export_command::filterOfFormat(formats, 1);
    const std::string path =
        export_command::chooseOutputFile(services(), export_command::filterList(formats), &selected);
    if (path.empty())
        return false;
    task_.path = path;
    // A typed extension that names a format offered decides it ("m12pts.oc3" with the OBJ filter
    // left selected is an octree); other names take the filter's.
    task_.format =
        export_command::formatOfChoice(formats, QString::fromStdString(path), selected, task_.format);
    // Saved before the options dialog, so the format is remembered even when that dialog is
    // rejected.
    saveTaskSettings(settings, task_, {"format"});

    ui.currentViewpoint(task_.viewpoint);
    // The writer is made only to be asked for its capabilities; without one, every flag below is
    // false.
    const std::unique_ptr<PointsWriter> writer = createPointsWriter(task_.format);
    const int capabilities = writer ? writer->capabilities() : 0;
    const bool normals = capabilities & PointsWriter::Normals;
    const bool colors = capabilities & PointsWriter::Colors;
    const bool comments = capabilities & PointsWriter::Comment;
    const bool text = capabilities & PointsWriter::Text;
    const bool binary = capabilities & PointsWriter::Binary;
    // The format's options are kept per option; those it lacks stay off and their keys untouched.
    std::vector<const char*> options;
    if (normals)
        options.push_back("export_normals");
    if (colors)
        options.push_back("export_colors");
    if (comments) {
        // The comment text has to stay the last entry, because the pop_back near the end removes
        // it by position.
        options.insert(options.end(), {"export_comment", "comment"});
        task_.comment = points_export::kDefaultComment;  // when none is stored
    }
    loadTaskSettings(settings, task_, options);
    // The task may still hold true from before, so each option is masked by what the writer can
    // store.
    task_.export_normals = normals && task_.export_normals;
    task_.export_colors = colors && task_.export_colors;
    task_.export_comment = comments && task_.export_comment;

    // This branch leaves frames, classes and shift as they were, whereas the dialog branch
    // replaces them.
    if (task_.format == 10) {
        // The octree keeps everything of the dense cloud: nothing to ask.
        task_.export_normals = task_.export_colors = task_.dense_points = true;
    } else {
        // The same list fills the dialog and reads it back, so a name added here takes part in
        // both directions.
        const auto edited = {"binary",  "precision",    "export_normals", "export_colors", "export_comment",
                             "comment", "dense_points", "write_tiles",    "tile_width",    "tile_height"};
        QVariantMap values = dialogValues(task_, edited);
        QVariantList classes;
        for (const std::int32_t code : task_.classes)
            classes << code;
        // With a single encoding the value is fixed: a text-only format shows binary as false, a
        // binary-only one as true. The shift is shown with its sign reversed and turned back after
        // the dialog, so a task shift of -500 appears as 500.
        values.insert({
            {"format", task_.format},
            {"classes", classes},
            {"binary", text && binary ? task_.binary : !text},
            {"binary_editable", text && binary},
            {"normals_offered", normals},
            {"colors_offered", colors},
            {"comment_offered", comments},
            {"dense_offered", dense},
            {"coordinates", QVariant::fromValue(task_.coordinates)},
            {"shift", QVariantList{-task_.shift[0], -task_.shift[1], -task_.shift[2]}},
            {"frames_offered", chunk->frameCount() > 1},
            {"frames", QVariantList()},
        });
        if (!ui.execDialog("ExportPointsDialog", values))
            return false;
        // Block sizes that are not positive and finite are refused: the task keeps its own.
        applyCheckedDialogValues(task_, values, edited);
        if (!(text && binary))
            task_.binary = !text;
        // Masked a second time, since the dialog's values can hold true for something that was not
        // offered.
        task_.export_normals = normals && task_.export_normals;
        task_.export_colors = colors && task_.export_colors;
        task_.export_comment = comments && task_.export_comment;
        task_.dense_points = dense && task_.dense_points;
        // The classes of a dense-cloud export; empty means all.
        task_.classes.clear();
        for (const QVariant& code : values.value("classes").toList())
            task_.classes.insert(code.toInt());
        const QVariant crs = values.value("coordinates");
        if (crs.canConvert<CoordinateSystem>())
            task_.coordinates = crs.value<CoordinateSystem>();
        const QVariantList shift = values.value("shift").toList();
        for (int i = 0; i < 3 && i < shift.size(); ++i)
            task_.shift[i] = -shift[i].toDouble();
        frames.clear();
        for (const QVariant& position : values.value("frames").toList())
            frames.insert(std::size_t(position.toULongLong()));
    }

    // The comment is kept only while it is written.
    if (comments && !task_.export_comment)
        options.pop_back();
    saveTaskSettings(settings, task_, options);
    return true;
}

WriteSet CommandExportPoints::filesToWrite(const std::shared_ptr<Chunk>& chunk) {
    WriteSet set;
    for (const std::string& name : frame_files::frameFileNames(task_.path, chunk, frames)) {
        if (!task_.write_tiles) {
            set.add(name);
            continue;
        }
        // Blocks are "<stem>-<column>-<row><extension>"; an empty block gets no file.
        const std::string extension = fileExtension(name);
        const std::string stem = name.substr(0, name.size() - extension.size());
        // For "/out/cloud.las" this gives the directory "/out", a pattern of "cloud", two numbers
        // and ".las", and the sample name "cloud-0-0.las". A bare file name has no directory and
        // uses ".".
        set.addFamily(fileDirectory(name).empty() ? std::string(".") : fileDirectory(name),
                      write_gate::literalPattern(fileName(stem)) + "-[0-9]+-[0-9]+" +
                          write_gate::literalPattern(extension),
                      fileName(stem) + "-0-0" + extension);
    }
    // An XYZ cloud is text under either of its usual names, and its refusal names both.
    std::vector<export_command::OutputFormat> named = points_export::outputFormats(true);
    named.push_back({QString(), QStringLiteral(".xyz"), 4});
    set.refused = export_command::extensionRefusal(task_.path, named, task_.format);
    return set;
}

// The numbering is left to exportFrames: in a chunk of five frames, positions 1 and 4 turn
// cloud.ply into cloud2.ply and cloud5.ply, a single frame keeps the name, and an empty set means
// every frame.
bool CommandExportPoints::processChunk(const std::shared_ptr<Chunk>& chunk, ProgressCallback* progress) {
    return frame_files::exportFrames(task_, chunk, frames, progress);
}

bool CommandExportPoints::createChunkJobs(std::vector<BatchTaskSpec>& records,
                                          const std::vector<std::shared_ptr<Chunk>>& chunks) {
    return frame_files::appendFrameRecords(task_, records, chunks, frames);
}

// The entries point into task_, so the rows start from its current values and apply writes to the
// same fields. The last group hangs the two block sizes under write_tiles, as one row with two
// children.
std::vector<BatchEntries::Group> CommandExportPoints::batchLayout() {
    return {{nullptr,
             nullptr,
             {{&task_, "format"},
              {&task_, "dense_points"},
              {&task_, "binary"},
              {&task_, "precision"},
              {&task_, "comment"},
              {&task_, "export_normals"},
              {&task_, "export_colors"}}},
            {nullptr, nullptr, {{&task_, "tile_width"}, {&task_, "tile_height"}}, {&task_, "write_tiles"}}};
}

// The path and coordinate records are members because the returned pointers refer to them after
// the call; a further call overwrites edits made there.
QList<BatchParameter*> CommandExportPoints::batchParameters() {
    // The batch form lists every format: the source may gain a dense cloud before the job runs.
    const std::vector<export_command::OutputFormat> formats = points_export::outputFormats(true);
    setPathRecord(pathRecord_, task_.path, export_command::filterList(formats).join(";;"));
    coordinatesRecord_ =
        BatchParameter(QCoreApplication::translate("ExportPointsDialog", "Coordinate System"),
                       QVariant::fromValue(task_.coordinates));
    QList<BatchParameter*> list = batch_.build(batchLayout());
    list.prepend(&pathRecord_);
    // Goes in before the last row, which keeps the block row at the end: seven options, the block
    // row and the path make nine, so the coordinate system lands at index 8 and the blocks at 9.
    list.insert(list.size() - 1, &coordinatesRecord_);
    return list;
}

void CommandExportPoints::applyBatchParameters() {
    // Has to run first: the extension below is chosen from task_.format, which this call updates.
    batch_.apply();
    task_.path = export_command::withFormatExtension(pathRecord_.currentValue.toString().toStdString(),
                                                     points_export::outputFormats(true), task_.format);
    if (coordinatesRecord_.currentValue.canConvert<CoordinateSystem>())
        task_.coordinates = coordinatesRecord_.currentValue.value<CoordinateSystem>();
}
