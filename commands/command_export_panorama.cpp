/*
 * Exports panoramas of station groups: configureChunk turns the dialog's answers into task_,
 * frames, entireWorkspace and singleFile_, which the later steps read. An empty stationKeys stands
 * for every station group, while exactly one key selects a single output file instead of a folder
 * joined with a name template. filesToWrite predicts the names and runFrame sets the path for each
 * frame. Both number a single file in the same way, so a change to one needs the same change in
 * the other.
 */
#include "commands/command_export_panorama.h"

#include <QSettings>
#include <QStringList>
#include <QVariantList>

#include "commands/export_command.h"
#include "commands/ui_services.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/records/camera.h"
#include "document/records/sensor.h"

CommandExportPanorama::CommandExportPanorama(const std::shared_ptr<CameraGroup>& group) {
    if (group)
        task_.stationKeys.insert(group->key());
}

CommandExportPanorama::CommandExportPanorama(const std::set<std::int32_t>& groupKeys) {
    task_.stationKeys = groupKeys;
}

bool CommandExportPanorama::isApplicable(const std::shared_ptr<Chunk>& chunk) {
    return export_command::taskApplies<TaskExportPanorama>(chunk);
}

bool CommandExportPanorama::configureChunk(const std::shared_ptr<Chunk>& chunk) {
    using namespace export_panorama;
    if (!isApplicable(chunk))
        return false;
    UiServices& ui = services();
    QSettings& settings = ui.settings();
    std::string fileTemplate = camera_scope::fileNamePart(task_.path);
    // Keys given to a constructor win; the chunk's selection is read only when there are none. If
    // that is empty too, the dialog opens with the active chunk as its scope.
    if (task_.stationKeys.empty())
        task_.stationKeys = chunk->selectedStationGroupKeys();
    fileTemplate = settings.value("panorama/export_template", QString::fromStdString(fileTemplate))
                       .toString()
                       .toStdString();
    QVariantList rotation;
    for (double value : task_.rotation)
        rotation << value;
    const bool groupsOffered = !task_.stationKeys.empty();
    QVariantList groups;
    for (const std::int32_t key : task_.stationKeys)
        groups << key;
    QVariantMap values{{"groups", groups},
                       {"selected_groups_enabled", groupsOffered},
                       {"scope", groupsOffered ? SelectedGroups : ActiveChunk},
                       {"template", QString::fromStdString(fileTemplate)},
                       {"rotation", rotation},
                       {"frame_count", qulonglong(chunk->frameCount())},
                       {"frames", QVariantList()}};
    if (!ui.execDialog("ExportPanoramaDialog", values))
        return false;
    entireWorkspace = false;
    // Keeping the keys means the selected groups; the other scopes clear them, because an empty
    // set covers every station.
    switch (values.value("scope").toInt()) {
        case SelectedGroups:
            break;
        case EntireWorkspace:
            entireWorkspace = true;
            task_.stationKeys.clear();
            break;
        default:
            task_.stationKeys.clear();
            break;
    }
    frames.clear();
    for (const QVariant& position : values.value("frames").toList())
        frames.insert(position.toULongLong());
    // At most nine values are taken, and a shorter list leaves the remaining entries of the
    // rotation as they were.
    const QVariantList turned = values.value("rotation").toList();
    for (int i = 0; i < 9 && i < turned.size(); ++i)
        task_.rotation[i] = turned[i].toDouble();
    fileTemplate = values.value("template").toString().toStdString();
    // Stored before a file or folder is asked for, so cancelling the chooser still keeps the
    // accepted template.
    settings.setValue("panorama/export_template", QString::fromStdString(fileTemplate));
    // Counted after the scope is applied: one preselected group exported with the active chunk
    // scope has no key left here and goes to a folder.
    singleFile_ = task_.stationKeys.size() == 1;
    if (singleFile_) {
        const QStringList filters{"JPEG (*.jpg)", "PNG (*.png)", "TIFF (*.tif)", "BMP (*.bmp)",
                                  "All Files (*.*)"};
        task_.path =
            ui.chooseSaveFileUnasked(QString(), QString(), filters.join(";;"), nullptr).toStdString();
    } else {
        const std::string folder = ui.chooseDirectory(QString(), QString()).toStdString();
        // An empty folder means the chooser was cancelled and must stay empty, or the check below
        // could not tell.
        task_.path = folder.empty() ? folder : camera_scope::folderTemplate(folder, fileTemplate);
    }
    return !task_.path.empty();
}

WriteSet CommandExportPanorama::filesToWrite(const std::shared_ptr<Chunk>& chunk) {
    WriteSet set;
    std::vector<camera_scope::ChosenFrame> list;
    if (!camera_scope::chosenFrames(chunk, frames, entireWorkspace, list))
        return set;
    for (const camera_scope::ChosenFrame& chosen : list) {
        const std::shared_ptr<Chunk> owner = chosen.frame->chunk();
        if (!owner)
            continue;
        TaskExportPanorama task = task_;
        if (singleFile_ && list.size() > 1)
            task.path = camera_scope::framePath(task_.path, chosen.position);
        // The stations the task blends: groups of enabled, aligned cameras.
        std::set<std::int32_t> groups;
        for (const auto& camera : owner->cameras()) {
            // A camera that is disabled or not aligned contributes no group, so a station with
            // only such cameras adds no file. The insert succeeds once per key, so further cameras
            // of a station do not add its file again.
            const auto group = camera->enabled() && camera->aligned() ? camera->group() : nullptr;
            if (group && group->type() == CameraGroup::Station &&
                (task.stationKeys.empty() || task.stationKeys.count(group->key())) &&
                groups.insert(group->key()).second)
                set.add(panoramaFileName(task, *group, *chosen.frame));
        }
    }
    return set;
}

bool CommandExportPanorama::runFrame(const camera_scope::ChosenFrame& frame, std::size_t count,
                                     ProgressCallback* progress) {
    if (!singleFile_ || count < 2)
        return CameraScopeCommand::runFrame(frame, count, progress);
    const std::string path = task_.path;
    task_.path = camera_scope::framePath(path, frame.position);
    const bool ok = CameraScopeCommand::runFrame(frame, count, progress);
    // Restored, whether the run succeeded or not, so the next frame is numbered from the chosen
    // name: one.jpg gives one1.jpg, then one2.jpg, not one12.jpg.
    task_.path = path;
    return ok;
}

bool CommandExportPanorama::runChunkWithProgress(const std::shared_ptr<Chunk>& chunk) {
    // The qualified call picks the base implementation; an unqualified one would dispatch back to
    // this override and recurse.
    return export_command::runChunk(services(), type(), chunk,
                                    [this, &chunk] { return AbstractCommand::runChunkWithProgress(chunk); });
}
