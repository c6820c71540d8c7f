// Every kind of the command table that writes files, placed as a batch job to write into a folder
// of its own, and the walk that aims each at files no run may write: the open project's own file,
// a project another process holds open, and a set that names one file twice. Header-only: the
// commands' tests and the window's walk it after each action that moves the open project.
#pragma once

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QRegularExpression>
#include <QSettings>

#include "commands/batch_list.h"
#include "commands/batch_parameter.h"
#include "commands/camera_scope_commands.h"
#include "commands/command_batch_process.h"
#include "commands/command_export_panorama.h"
#include "commands/command_kinds.h"
#include "commands/command_types.h"
#include "commands/command_undistort_photos.h"
#include "commands/export_command.h"
#include "commands/export_scene_test_util.h"
#include "commands/headless_ui_services.h"
#include "commands/write_gate.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/photos/photo.h"
#include "document/records/camera.h"
#include "document/workspace.h"
#include "foundation/project_lock_test_util.h"

namespace writing_commands_test {

namespace fs = std::filesystem;

inline std::string bytesOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void writeFile(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

// Every file under a folder with its bytes, by path.
inline std::map<std::string, std::string> snapshot(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            files[entry.path().string()] = bytesOf(entry.path());
    return files;
}

// Products in every frame of the chunk and photos for its cameras, named in the folder and not
// present: every writing kind then has something to write.
inline void addProducts(Chunk& chunk, const fs::path& photos) {
    for (const std::shared_ptr<Frame>& frame : chunk.frames()) {
        frame->setModel(scene_mesh_test::twoPages());
        frame->setDenseCloud(export_scene_test::denseCloud());
        const auto cloud = std::make_shared<PointCloud>();
        cloud->setPoints(point_cloud_test::makePoints(
            {point_cloud_test::point(0, 0, 0, 0), point_cloud_test::point(1, 2, 3, 1)}));
        frame->setPointCloud(cloud);
        for (const std::shared_ptr<Camera>& camera : frame->cameras()) {
            auto photo = std::make_shared<Photo>();
            photo->setPath(
                (photos / (camera->label() + "_" + std::to_string(frame->index()) + ".jpg")).string());
            camera->setPhoto(photo);
        }
    }
}

// Headless services over a settings file of their own, the project not saved after each batch
// step: what the walk's runs answer through.
struct WalkServices {
    explicit WalkServices(const fs::path& settingsFile)
        : settings(QString::fromStdString(settingsFile.string()), QSettings::IniFormat), ui(settings) {
        settings.setValue("main/batch_save_project", 0);
    }
    QSettings settings;
    HeadlessUiServices ui;
};

// The batch editor's record of the file to save, among the records and their children.
inline BatchParameter* savePathRecord(const QList<BatchParameter*>& records) {
    for (BatchParameter* record : records) {
        if (record->isPath && record->pathMode == 1)
            return record;
        if (BatchParameter* child = savePathRecord(record->children))
            return child;
    }
    return nullptr;
}

// "w" with the first extension of the record's filter, in the folder.
inline std::string outputName(const BatchParameter& record, const fs::path& folder) {
    const QRegularExpressionMatch match = QRegularExpression("\\*(\\.[A-Za-z0-9]+)").match(record.fileFilter);
    return (folder / ("w" + (match.hasMatch() ? match.captured(1).toStdString() : std::string()))).string();
}

// Kinds that choose their files in dialogs alone, placed by hand as their dialogs place them; with
// oneName, a kind that names a file per photo or group by a pattern is given one without a
// placeholder, so that every output takes one name.
using Place = std::function<void(AbstractCommand&, const fs::path&, bool oneName)>;
inline const std::map<CommandType, Place>& dialogPlaced() {
    static const std::map<CommandType, Place> kinds = {
        {CommandType::ExportCameras,
         [](AbstractCommand& c, const fs::path& d, bool) {
             static_cast<CommandExportCameras&>(c).task_.path = (d / "cameras.xml").string();
         }},
        {CommandType::ExportMarkers,
         [](AbstractCommand& c, const fs::path& d, bool) {
             static_cast<CommandExportMarkers&>(c).path = (d / "markers.xml").string();
         }},
        {CommandType::ExportMatches,
         [](AbstractCommand& c, const fs::path& d, bool) {
             auto& task = static_cast<CommandExportMatches&>(c).task_;
             task.path = (d / "matches.txt").string();
             task.format = 0;
             task.bingo_export_geoin = task.bingo_export_gps = true;
             task.bingo_path_geoin = "geoin.dat";
             task.bingo_path_gps = "gps.dat";
         }},
        {CommandType::ExportDepth,
         [](AbstractCommand& c, const fs::path& d, bool oneName) {
             auto& task = static_cast<CommandExportDepth&>(c).task_;
             const std::string photo = oneName ? "one" : "{filename}";
             task.path_diffuse = (d / (photo + "_diffuse.png")).string();
             task.path_depth = (d / (photo + "_depth.png")).string();
             task.path_normals = (d / (photo + "_normals.png")).string();
         }},
        {CommandType::ExportMasks,
         [](AbstractCommand& c, const fs::path& d, bool oneName) {
             static_cast<CommandExportMasks&>(c).task_.path =
                 (d / (oneName ? "one_mask.png" : "{filename}_mask.png")).string();
         }},
        {CommandType::ExportPanorama,
         [](AbstractCommand& c, const fs::path& d, bool oneName) {
             static_cast<CommandExportPanorama&>(c).task_.path =
                 (d / (oneName ? "one.jpg" : "{group}-{frame}.jpg")).string();
         }},
        {CommandType::UndistortPhotos,
         [](AbstractCommand& c, const fs::path& d, bool oneName) {
             static_cast<CommandUndistortPhotos&>(c).task_.path =
                 (d / (oneName ? "same.jpg" : "{filename}.{fileext}")).string();
         }},
    };
    return kinds;
}

// A command of the kind placed to write into the folder; null for a kind that writes no file.
inline std::shared_ptr<AbstractCommand> placed(CommandType type, const fs::path& folder, UiServices& ui,
                                               bool oneName = false) {
    std::shared_ptr<AbstractCommand> command = createCommand(type, ui);
    if (!command)
        return nullptr;
    const auto byDialog = dialogPlaced().find(type);
    if (byDialog != dialogPlaced().end()) {
        byDialog->second(*command, folder, oneName);
        return command;
    }
    BatchParameter* record = savePathRecord(command->batchParameters());
    if (!record)
        return nullptr;
    record->currentValue = QString::fromStdString(outputName(*record, folder));
    command->applyBatchParameters();
    return command;
}

// What the command names by its scope.
inline WriteSet named(AbstractCommand& command, const std::shared_ptr<Workspace>& workspace,
                      const std::shared_ptr<Chunk>& chunk) {
    return command.scope() == DocumentScope ? command.filesToWriteInDocument(workspace)
                                            : command.filesToWrite(chunk);
}

// Every file the set names, made with bytes of its own; one block of each family.
inline std::vector<fs::path> fill(const WriteSet& set) {
    std::vector<fs::path> made;
    for (const std::string& file : set.files)
        made.push_back(file);
    for (const WriteSet::Family& family : set.families)
        made.push_back(fs::path(family.folder) / "w-0-0.tif");
    for (const fs::path& file : made)
        writeFile(file, "kept " + file.string());
    for (const fs::path& file : made)
        EXPECT_TRUE(set.covers(file.string())) << file << " is made as one of the set but not in it";
    return made;
}

// The commands as one batch over the workspace, each job on every chunk.
inline bool runBatch(const std::vector<std::shared_ptr<AbstractCommand>>& commands, UiServices& ui,
                     const std::shared_ptr<Workspace>& workspace) {
    CommandBatchProcess batch;
    batch.setServices(ui);
    BatchList& list = *CommandBatchProcess::programList();
    list.jobs.clear();
    for (const std::shared_ptr<AbstractCommand>& command : commands)
        list.jobs.push_back({command, BatchJob::AllChunks, {}});
    const bool ran = batch.execDocument(workspace);
    list.jobs.clear();
    return ran;
}

// Runs the command as a batch job expecting one warning that satisfies refused, no question, and
// the folder as it was.
inline void expectRefused(const std::shared_ptr<AbstractCommand>& command, HeadlessUiServices& ui,
                          const std::shared_ptr<Workspace>& workspace, const fs::path& folder,
                          const std::function<bool(const QString&)>& refused, const char* aim) {
    SCOPED_TRACE(aim);
    const auto before = snapshot(folder);
    ui.messages.clear();
    ui.questionAnswers = {true, true};
    EXPECT_FALSE(runBatch({command}, ui, workspace));
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].kind, HeadlessUiServices::MessageKind::Warning)
        << ui.messages[0].text.toStdString();
    EXPECT_TRUE(refused(ui.messages[0].text)) << ui.messages[0].text.toStdString();
    EXPECT_EQ(snapshot(folder), before);
}

// The walk: each writing kind of the table as a batch job on the workspace's first chunk, in a
// folder of its own under root, aimed at
//  - the open project's own file, as a hard link of it under the kind's first name, and as a
//    symbolic link to it, named with the project it leads to;
//  - the kind's first file held open by another process;
//  - one name twice: its job on two chunks alike, and a pattern without a placeholder where the
//    kind names a file per photo or group;
// each refused before any question, naming the file, with every file as it was. The project is at
// the workspace's path at the moment of the call, wherever the action before put it. Returns the
// names of the kinds walked.
inline std::vector<std::string> expectEveryWriterRefused(const fs::path& root, HeadlessUiServices& ui,
                                                         const std::shared_ptr<Workspace>& workspace) {
    std::vector<std::string> walked;
    const std::string project = workspace->path();
    EXPECT_TRUE(fs::is_regular_file(project)) << "no project at " << project;
    if (!fs::is_regular_file(project) || workspace->chunkCount() == 0)
        return walked;
    const std::string projectBytes = bytesOf(project);
    const std::shared_ptr<Chunk> chunk = workspace->chunks().front();
    std::vector<std::string> notTwice;
    for (int i = 0; i < kCommandTypeCount; ++i) {
        const CommandType type = CommandType(i);
        const std::string kind = commandTypeRow(type).name;
        const fs::path folder = root / kind;
        const std::shared_ptr<AbstractCommand> command = placed(type, folder, ui);
        if (!command)
            continue;
        SCOPED_TRACE(kind);
        walked.push_back(kind);
        const std::vector<fs::path> made = fill(named(*command, workspace, chunk));
        if (made.empty()) {
            ADD_FAILURE() << "a writing kind names no file: it would pass the gate unasked";
            continue;
        }
        const fs::path first = made.front();
        const QString firstName = QString::fromStdString(first.filename().string());

        fs::remove(first);
        fs::create_hard_link(project, first);
        expectRefused(
            command, ui, workspace, folder,
            [&](const QString& text) { return text == write_gate::projectRefusal(first.string()); },
            "over the open project");
        // A symbolic link is named with the project it leads to.
        fs::remove(first);
        fs::create_symlink(project, first);
        const QString throughLink = write_gate::projectRefusal(first.string());
        EXPECT_TRUE(throughLink.startsWith(firstName + " (a link to " +
                                           QString::fromStdString(fs::weakly_canonical(project).string()) +
                                           ") "))
            << throughLink.toStdString();
        expectRefused(
            command, ui, workspace, folder, [&](const QString& text) { return text == throughLink; },
            "through a link to the open project");
        fs::remove(first);
        writeFile(first, "kept");
        {
            const OtherProcessHolding other(first.string());
            EXPECT_TRUE(other.held());
            expectRefused(
                command, ui, workspace, folder,
                [&](const QString& text) {
                    return text.startsWith(firstName + " is open in another window (");
                },
                "over a file another process holds");
        }

        const auto twice = [&](const QString& text) {
            return text.endsWith(
                " would be written more than once, each output over the one before. Give each "
                "output a name of its own.");
        };
        bool collided = false;
        if (dialogPlaced().count(type)) {
            const std::shared_ptr<AbstractCommand> oneName = placed(type, folder, ui, true);
            if (!write_gate::repeatedFileAmong(named(*oneName, workspace, chunk)).empty()) {
                collided = true;
                expectRefused(oneName, ui, workspace, folder, twice, "with a pattern of one name");
            }
        }
        if (command->scope() == ChunkScope) {
            const std::shared_ptr<Chunk> twin = chunk->copy();
            EXPECT_TRUE(workspace->addChunk(twin));
            WriteSet both = command->filesToWrite(chunk);
            both.merge(command->filesToWrite(twin));
            if (!write_gate::repeatedFileAmong(both).empty()) {
                collided = true;
                expectRefused(command, ui, workspace, folder, twice, "on two chunks alike");
            }
            workspace->removeChunks({twin->key()});
        }
        if (!collided && command->scope() == ChunkScope)
            notTwice.push_back(kind);
    }
    EXPECT_EQ(notTwice, std::vector<std::string>()) << "kinds no set of which names a file twice";
    EXPECT_EQ(bytesOf(project), projectBytes) << project;
    EXPECT_EQ(workspace->path(), project);
    return walked;
}

}  // namespace writing_commands_test
