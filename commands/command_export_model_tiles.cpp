// The export model tiles command: the pixel size estimated on the progress worker, the tile size
// asked, the file chosen.
#include <functional>

#include <QCoreApplication>
#include <QVariant>

#include "commands/command_kinds.h"
#include "commands/ui_services.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/records/chunk_transform.h"
#include "document/records/frame_base.h"

namespace export_model_tiles_command {

const char* const kFilter = "Lumakorde Model Tiles (*.tls)";
const int kTileSizes[] = {256, 512, 1024, 2048, 4096, 8192};

}  // namespace export_model_tiles_command

bool CommandExportModelTiles::isApplicable(const std::shared_ptr<Chunk>& chunk) {
    return export_command::taskApplies<TaskExportModelTiles>(chunk);
}

void CommandExportModelTiles::loadSettings(QSettings& settings) {
    task_.face_size = settings.value("main/tiles/face_size", task_.face_size).toDouble();
    task_.network_distribute =
        settings.value("main/tiles_network_distribute", task_.network_distribute).toBool();
}

bool CommandExportModelTiles::estimatePixelSize(const std::shared_ptr<Chunk>& chunk,
                                                ProgressCallback* progress) {
    const std::shared_ptr<Frame> frame = chunk ? chunk->frame() : nullptr;
    if (!frame)
        return false;
    task_.pixel_size = frame->mosaicResolution(progress) * chunk->frameBase()->transform().scale();
    return task_.pixel_size != 0;  // NaN passes on to the dialog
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
    task_.tile_size = settings.value("main/tiles/tile_size", task_.tile_size).toInt();
    loadSettings(settings);

    // Stand-in for the model tiles dialog: the pixel size as its text field shows it.
    QVariantMap values{{"pixel_size", QString::number(task_.pixel_size, 'g', 6)},
                       {"tile_size", task_.tile_size}};
    if (!ui.execDialog("ExportModelTilesDialog", values))
        return false;
    task_.pixel_size = values.value("pixel_size").toString().toDouble();
    task_.tile_size = values.value("tile_size").toInt();
    settings.setValue("main/tiles/tile_size", task_.tile_size);

    QString selected = export_model_tiles_command::kFilter;
    task_.path = export_command::chooseOutputFile(services(), {selected}, &selected);
    return !task_.path.empty();
}

QList<BatchParameter*> CommandExportModelTiles::batchParameters() {
    BatchParameter& path = batchSlots[0];
    path.setText(QCoreApplication::translate("BatchJobDialog", "Path"));
    path.path = true;
    path.pathMode = 1;
    path.caption = QString();
    path.filter = export_model_tiles_command::kFilter;
    path.setValue(QString::fromStdString(task_.path));
    BatchParameter& pixelSize = batchSlots[1];
    pixelSize.setText(QCoreApplication::translate("ExportModelTilesDialog", "Pixel size"));
    pixelSize.setValue(task_.pixel_size);
    BatchParameter& tileSize = batchSlots[2];
    tileSize.setText(QCoreApplication::translate("ExportModelTilesDialog", "Tile size"));
    tileSize.clearChoices();
    for (int size : export_model_tiles_command::kTileSizes)
        tileSize.addChoice(QString::number(size), size);
    tileSize.setValue(int(task_.tile_size));
    return {&batchSlots[0], &batchSlots[1], &batchSlots[2]};
}

void CommandExportModelTiles::applyBatchParameters() {
    task_.path = batchSlots[0].value.toString().toStdString();
    task_.pixel_size = batchSlots[1].value.toDouble();
    task_.tile_size = batchSlots[2].value.toInt();
}
