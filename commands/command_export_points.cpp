#include "commands/command_export_points.h"

#include <cmath>

#include <QCoreApplication>
#include <QSettings>
#include <QVariantList>

#include "commands/command_kinds.h"
#include "commands/frame_files.h"
#include "commands/ui_services.h"
#include "document/chunk.h"
#include "formats/format_factories.h"

namespace points_export {

namespace {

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
        if ((format.code != 10 || withDenseCloud) && createPointsWriter(format.code))
            formats.push_back(format);
    }
    return formats;
}

std::vector<export_command::OutputFormat> outputFormats(bool withDenseCloud) {
    std::vector<export_command::OutputFormat> formats;
    for (const PointFormat& format : offeredFormats(withDenseCloud))
        formats.push_back({format.filter, QString(), format.code});
    return formats;
}

}  // namespace points_export

namespace {

bool usableBlockSize(const QVariant& value, double* size) {
    bool ok = false;
    const double v = value.toDouble(&ok);
    if (!ok || !std::isfinite(v) || v <= 0)
        return false;
    *size = v;
    return true;
}

}  // namespace

bool CommandExportPoints::isApplicable(const std::shared_ptr<Chunk>& chunk) {
    return export_command::taskApplies<TaskExportPoints>(chunk);
}

bool CommandExportPoints::configureChunk(const std::shared_ptr<Chunk>& chunk) {
    if (!isApplicable(chunk))
        return false;
    UiServices& ui = services();
    QSettings& settings = ui.settings();
    task_.format = settings.value("main/format_points", task_.format).toInt();
    task_.coordinates = chunk->crs();
    const bool dense = chunk->hasDenseCloud();
    task_.dense_points = dense;

    const std::vector<export_command::OutputFormat> formats = points_export::outputFormats(dense);
    QString selected = export_command::filterOfFormat(formats, task_.format);
    if (selected.isEmpty())
        selected = export_command::filterOfFormat(formats, 1);
    const std::string path =
        export_command::chooseOutputFile(services(), export_command::filterList(formats), &selected);
    if (path.empty())
        return false;
    task_.path = path;
    task_.format = export_command::formatFromFilter(formats, selected, task_.format);
    settings.setValue("main/format_points", task_.format);

    ui.currentViewpoint(task_.viewpoint);
    const std::unique_ptr<PointsWriter> writer = createPointsWriter(task_.format);
    const int capabilities = writer ? writer->capabilities() : 0;
    const bool normals = capabilities & PointsWriter::Normals;
    const bool colors = capabilities & PointsWriter::Colors;
    const bool comments = capabilities & PointsWriter::Comment;
    const bool text = capabilities & PointsWriter::Text;
    const bool binary = capabilities & PointsWriter::Binary;
    task_.export_normals = normals && settings.value("points/export_normals", task_.export_normals).toBool();
    task_.export_colors = colors && settings.value("points/export_colors", task_.export_colors).toBool();
    task_.export_comment = comments && settings.value("points/export_comment", task_.export_comment).toBool();
    if (comments)
        task_.comment =
            settings.value("points/comment", points_export::kDefaultComment).toString().toStdString();

    if (task_.format == 10) {
        // The octree keeps everything of the dense cloud: nothing to ask.
        task_.export_normals = task_.export_colors = task_.dense_points = true;
    } else {
        QVariantMap values{
            {"binary", text && binary ? task_.binary : !text},
            {"binary_editable", text && binary},
            {"precision", task_.precision},
            {"export_normals", task_.export_normals},
            {"normals_offered", normals},
            {"export_colors", task_.export_colors},
            {"colors_offered", colors},
            {"export_comment", task_.export_comment},
            {"comment", QString::fromStdString(task_.comment)},
            {"comment_offered", comments},
            {"dense_points", task_.dense_points},
            {"dense_offered", dense},
            {"write_tiles", task_.write_tiles},
            {"tile_width", task_.tile_width},
            {"tile_height", task_.tile_height},
            {"coordinates", QVariant::fromValue(task_.coordinates)},
            {"shift", QVariantList{-task_.shift[0], -task_.shift[1], -task_.shift[2]}},
            {"frames_offered", chunk->frameCount() > 1},
            {"frames", QVariantList()},
        };
        if (!ui.execDialog("ExportPointsDialog", values))
            return false;
        task_.binary = text && binary ? values.value("binary").toBool() : !text;
        task_.precision = values.value("precision", task_.precision).toInt();
        task_.export_normals = normals && values.value("export_normals").toBool();
        task_.export_colors = colors && values.value("export_colors").toBool();
        task_.export_comment = comments && values.value("export_comment").toBool();
        if (comments)
            task_.comment = values.value("comment").toString().toStdString();
        task_.dense_points = dense && values.value("dense_points").toBool();
        task_.write_tiles = values.value("write_tiles").toBool();
        usableBlockSize(values.value("tile_width"), &task_.tile_width);
        usableBlockSize(values.value("tile_height"), &task_.tile_height);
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

    if (normals)
        settings.setValue("points/export_normals", int(task_.export_normals));
    if (colors)
        settings.setValue("points/export_colors", int(task_.export_colors));
    if (comments) {
        settings.setValue("points/export_comment", int(task_.export_comment));
        if (task_.export_comment)
            settings.setValue("points/comment", QString::fromStdString(task_.comment));
    }
    return true;
}

bool CommandExportPoints::processChunk(const std::shared_ptr<Chunk>& chunk, ProgressCallback* progress) {
    return frame_files::exportFrames(task_, chunk, frames, progress);
}

bool CommandExportPoints::createChunkJobs(std::vector<BatchTaskSpec>& records,
                                          const std::vector<std::shared_ptr<Chunk>>& chunks) {
    return frame_files::appendFrameRecords(task_, records, chunks, frames);
}

QList<BatchParameter*> CommandExportPoints::batchParameters() {
    const char* dialog = "ExportPointsDialog";
    BatchSlots<12>& s = batchSlots;
    for (BatchParameter& slot : s) {
        slot.clearChoices();
        slot.children.clear();
    }
    // The batch form lists every format: the source may gain a dense cloud before the job runs.
    const std::vector<export_command::OutputFormat> formats = points_export::outputFormats(true);
    s[0].setText(QCoreApplication::translate("BatchJobDialog", "Path"));
    s[0].setValue(QString::fromStdString(task_.path));
    s[0].path = true;
    s[0].pathMode = 1;
    s[0].caption = QString();
    s[0].filter = export_command::filterList(formats).join(";;");
    s[1].setText(QCoreApplication::translate(dialog, "Format"));
    for (const points_export::PointFormat& format : points_export::offeredFormats(true))
        s[1].addChoice(format.choice, format.code);
    s[1].setValue(int(task_.format));
    s[2].setText(QCoreApplication::translate(dialog, "Source data"));
    s[2].addChoice(QCoreApplication::translate(dialog, "Sparse cloud"), false);
    s[2].addChoice(QCoreApplication::translate(dialog, "Dense cloud"), true);
    s[2].setValue(task_.dense_points);
    s[3].setText(QCoreApplication::translate(dialog, "Binary encoding"));
    s[3].setValue(task_.binary);
    s[4].setText(QCoreApplication::translate(dialog, "Precision"));
    s[4].setValue(int(task_.precision));
    s[5].setText(QCoreApplication::translate(dialog, "Comment"));
    s[5].setValue(QString::fromStdString(task_.comment));
    s[6].setText(QCoreApplication::translate(dialog, "Point normals"));
    s[6].setValue(task_.export_normals);
    s[7].setText(QCoreApplication::translate(dialog, "Point colors"));
    s[7].setValue(task_.export_colors);
    s[8].setText(QCoreApplication::translate(dialog, "Coordinate System"));
    s[8].setValue(QVariant::fromValue(task_.coordinates));
    s[9].setText(QCoreApplication::translate(dialog, "Split in blocks"));
    s[9].setValue(task_.write_tiles);
    s[10].setText(QCoreApplication::translate(dialog, "Block width"));
    s[10].setValue(task_.tile_width);
    s[11].setText(QCoreApplication::translate(dialog, "Block height"));
    s[11].setValue(task_.tile_height);
    s[9].children = {&s[10], &s[11]};
    QList<BatchParameter*> list;
    for (int i = 0; i < 10; ++i)
        list.push_back(&s[i]);
    return list;
}

void CommandExportPoints::applyBatchParameters() {
    const BatchSlots<12>& s = batchSlots;
    task_.path = s[0].value.toString().toStdString();
    task_.comment = s[5].value.toString().toStdString();
    task_.format = s[1].value.toInt();
    task_.dense_points = s[2].value.toBool();
    task_.export_normals = s[6].value.toBool();
    task_.export_colors = s[7].value.toBool();
    task_.binary = s[3].value.toBool();
    task_.precision = s[4].value.toInt();
    task_.write_tiles = s[9].value.toBool();
    usableBlockSize(s[10].value, &task_.tile_width);
    usableBlockSize(s[11].value, &task_.tile_height);
    if (s[8].value.canConvert<CoordinateSystem>())
        task_.coordinates = s[8].value.value<CoordinateSystem>();
}
