// The export cameras command: format from the filter left selected, the format's own options,
// and the transform from internal to written coordinates.
#include <QCoreApplication>
#include <QVariant>

#include "commands/command_kinds.h"
#include "commands/ui_services.h"
#include "document/chunk.h"
#include "exports/cameras/camera_export.h"

namespace export_cameras_command {

// List order, not code order: Bundler is code 2 but second, CHAN code 1 but third; the two
// "*.txt" filters are told apart by their text alone.
const std::vector<export_command::OutputFormat>& formats() {
    // Built once on first use and returned by reference, so callers can hold on to it. The first
    // entry doubles as the preselected filter when the remembered code matches none of the list.
    static const std::vector<export_command::OutputFormat> list = {
        {"Lumakorde XML (*.xml)", ".xml", 0},
        {"Bundler (*.out)", ".out", 2},
        {"CHAN files (*.chan)", ".chan", 1},
        {"Boujou (*.txt)", ".txt", 3},
        {"Omega Phi Kappa (*.txt)", ".txt", 4},
        {"PATB Exterior Orientation (*.ptb)", ".ptb", 5},
        {"BINGO Exterior Orientation (*.dat)", ".dat", 6},
        {"AeroSys Exterior Orientation (*.orn)", ".orn", 7},
        {"Inpho Project File (*.prj)", ".prj", 8},
    };
    return list;
}

}  // namespace export_cameras_command

// A null chunk is turned down before its count is read, and so is one whose cameras are all
// unaligned, since there is no pose to write.
bool CommandExportCameras::isApplicable(const std::shared_ptr<Chunk>& chunk) {
    return chunk && chunk->alignedCameraCount() != 0;
}

WriteSet CommandExportCameras::filesToWrite(const std::shared_ptr<Chunk>&) {
    WriteSet set;
    set.add(task_.path);
    // The path joins the set whatever its extension; the verdict on that extension against the
    // chosen format travels beside it.
    set.refused =
        export_command::extensionRefusal(task_.path, export_cameras_command::formats(), task_.format);
    return set;
}

bool CommandExportCameras::configureChunk(const std::shared_ptr<Chunk>& chunk) {
    if (!isApplicable(chunk))
        return false;
    UiServices& ui = services();
    QSettings& settings = ui.settings();
    const auto& formats = export_cameras_command::formats();
    task_.format = settings.value("main/format_export_cameras", task_.format).toInt();

    QString selected = export_command::filterOfFormat(formats, task_.format);
    if (selected.isEmpty())
        selected = formats.front().filter;
    task_.path = export_command::chooseOutputFile(services(), export_command::filterList(formats), &selected);
    if (task_.path.empty())
        return false;
    // Two filters share *.txt, so the extension can't tell code 3 from code 4; the whole filter
    // text left in selected has to be matched.
    task_.format = export_command::formatFromFilter(formats, selected, task_.format);
    // Stored before the later questions, so a No to the Bundler warning or a cancelled dialog
    // still leaves this format remembered.
    settings.setValue("main/format_export_cameras", task_.format);

    if (task_.format == 2 &&
        !ui.askQuestion(QCoreApplication::translate(
            "Confirmations",
            "Warning! Bundler file format doesn't support saving full calibration matrix. "
            "Some data will be lost. Are you sure you want to continue?")))
        return false;
    if (task_.format == 1) {
        // The CHAN axis orders: both start at 0.
        QVariantMap values{{"order_transform", 0}, {"order_rotate", 0}};
        if (!ui.execDialog("ExportChanDialog", values))
            return false;
        task_.order_transform = values.value("order_transform").toInt();
        task_.order_rotate = values.value("order_rotate").toInt();
    }

    const CoordinateSystem chunkCrs = chunk->crs();
    const bool georeferenced = chunk->hasFullReference() && !chunkCrs.isLocal();
    CoordinateSystem output;
    // Codes 0 and 1 skip the dialog, as does a chunk without a full reference or with a local
    // system; output then stays as default-constructed.
    if (task_.format >= 2 && task_.format <= 8 && georeferenced) {
        // Stand-in for the projection dialog: the chunk's system, local systems offered too.
        QVariantMap values{{"crs", QVariant::fromValue(chunkCrs)}, {"allow_local", true}};
        if (!ui.execDialog("ProjectionDialog", values))
            return false;
        output = values.value("crs").value<CoordinateSystem>();
    }

    // A local system picked in the dialog counts as no projection: the call below then gets a null
    // pointer, just as when no dialog was shown.
    const bool projected = output.isValid() && !output.isLocal();
    // Fills task_.transform, or fails when the chunk's datum can't reach the chosen one. With a
    // null system, a chunk of scale 2 placed at (6378137, 0, 0) sends the internal point (1, 2, 3)
    // to (4, 6, 2) in east, north, up.
    if (!camera_exchange::cameraExportTransform(*chunk, projected ? &output : nullptr, task_.transform)) {
        ui.showWarning(ui_services::errorsText("Selected transformation is not supported."));
        return false;
    }
    return true;
}
