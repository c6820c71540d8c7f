// The export model tiles command: the pixel size estimated on the progress worker, the tile size
// asked, the file chosen.
#include <functional>

#include <QCoreApplication>
#include <QVariant>

#include "commands/command_kinds.h"
#include "commands/processing_settings.h"
#include "commands/ui_services.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/records/chunk_transform.h"
#include "document/records/frame_base.h"

namespace export_model_tiles_command {

const char* const kFilter = "Lumakorde Model Tiles (*.tls)";

}  // namespace export_model_tiles_command

bool CommandExportModelTiles::isApplicable(const std::shared_ptr<Chunk>& chunk) {
    return export_command::taskApplies<TaskExportModelTiles>(chunk);
}

void CommandExportModelTiles::loadSettings(QSettings& settings) {
    loadTaskSettings(settings, task_, {"face_size", "network_distribute"});
}

bool CommandExportModelTiles::estimatePixelSize(const std::shared_ptr<Chunk>& chunk,
                                                ProgressCallback* progress) {
    const std::shared_ptr<Frame> frame = chunk ? chunk->frame() : nullptr;
    if (!frame)
        return false;
    task_.pixel_size = frame->mosaicResolution(progress) * chunk->frameBase()->transform().scale();
    return task_.pixel_size != 0;  // NaN passes on to the dialog
}

WriteSet CommandExportModelTiles::filesToWrite(const std::shared_ptr<Chunk>&) {
    WriteSet set;
    set.add(task_.path);
    return set;
}

bool CommandExportModelTiles::configureChunk(const std::shared_ptr<Chunk>& chunk) {
    if (!isApplicable(chunk))
        return false;
    UiServices& ui = services();
    using namespace std::placeholders;
    if (!ui.runWithProgress(std::bind(&CommandExportModelTiles::estimatePixelSize, this, chunk, _1))) {
        ui.showWarning(ui_services::errorsText("Can't estimate pixel size"));
        return false;
    }
    QSettings& settings = ui.settings();
    loadTaskSettings(settings, task_, {"tile_size", "face_size", "network_distribute"});

    // Stand-in for the model tiles dialog: the pixel size as its text field shows it.
    QVariantMap values = dialogValues(task_, {"pixel_size", "tile_size"});
    values.insert("pixel_size", QString::number(task_.pixel_size, 'g', 6));
    if (!ui.execDialog("ExportModelTilesDialog", values))
        return false;
    applyDialogValues(task_, values, {"pixel_size", "tile_size"});
    saveTaskSettings(settings, task_, {"tile_size"});

    QString selected = export_model_tiles_command::kFilter;
    task_.path = export_command::chooseOutputFile(services(), {selected}, &selected);
    return !task_.path.empty();
}

QList<BatchParameter*> CommandExportModelTiles::batchParameters() {
    setPathRecord(pathRecord_, task_.path, export_model_tiles_command::kFilter);
    QList<BatchParameter*> list =
        batch_.build({{nullptr, nullptr, {{&task_, "pixel_size"}, {&task_, "tile_size"}}}});
    list.prepend(&pathRecord_);
    return list;
}

void CommandExportModelTiles::applyBatchParameters() {
    task_.path = export_command::withExtension(pathRecord_.currentValue.toString().toStdString(), ".tls");
    batch_.apply();
}
