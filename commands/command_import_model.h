// Meshes and texture pages read from files into the frames of a chunk: one file for a chunk of
// one frame, otherwise several, paired with frames in an assignment dialog.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include "commands/command.h"
#include "exports/export_tasks.h"

class Chunk;
class UiServices;

namespace import_model {

// One mesh format of the file dialog: its filter and the task's format code.
struct MeshFormat {
    const char* filter;
    int code;
};
// In the order the file dialog offers them.
const std::vector<MeshFormat>& meshFormats();
// The code of the filter; previous when it is none of them.
int formatOfFilter(const QString& filter, int previous);
// The filter of the code; the OBJ filter for a code without one.
QString filterOfFormat(int code);

// The files chosen for the chunk (one file for a chunk of one frame), empty ones dropped.
QStringList chooseFiles(UiServices& ui, const std::shared_ptr<Chunk>& chunk, const QString& filter,
                        QString* selectedFilter);
// The frame-to-file assignment of the chosen files: frame 0 for a chunk of fewer than two
// frames, otherwise the assignment dialog, titled as given (translated in the context
// "ImportModelsDialog"). False when that dialog was cancelled.
bool assignFiles(UiServices& ui, const std::shared_ptr<Chunk>& chunk, const QStringList& files,
                 const char* title, std::map<std::size_t, std::string>& assignment);

// Whether the models of the assigned frames may be replaced: asked, No by default, when one has
// edits in its history (the import cannot be undone and takes them away) or a texture; true
// otherwise.
bool replacementAllowed(UiServices& ui, const std::shared_ptr<Chunk>& chunk,
                        const std::map<std::size_t, std::string>& framePaths);

}  // namespace import_model

// Each assigned frame's mesh replaced by the one read from its file, in the coordinate system and
// with the shift of the import dialog.
class CommandImportModel : public AbstractCommand {
public:
    // Any chunk that is set.
    static bool isApplicable(const std::shared_ptr<Chunk>& chunk);
    AbstractTask* task() override { return &task_; }
    bool configureChunk(const std::shared_ptr<Chunk>& chunk) override;
    // The assigned frames in ascending order, each on its share of the progress; the first that
    // fails ends the run with false, earlier frames keeping their new meshes. Nothing assigned:
    // true.
    bool processChunk(const std::shared_ptr<Chunk>& chunk, ProgressCallback* progress) override;
    // One record per assigned frame that the chunk has, carrying that frame's file.
    bool createChunkJobs(std::vector<BatchTaskSpec>& records,
                         const std::vector<std::shared_ptr<Chunk>>& chunks) override;
    // When the run fails, a box with the file and the reason the import printed, then "Can't
    // import model"; the printed lines as its details.
    bool runChunkWithProgress(const std::shared_ptr<Chunk>& chunk) override;

    TaskImportModel task_;
    std::map<std::size_t, std::string> framePaths;  // file by frame position
};

// Each assigned frame's texture replaced by the pages read from its file; no task of its own.
class CommandImportTexture : public AbstractCommand {
public:
    // A chunk with a model.
    static bool isApplicable(const std::shared_ptr<Chunk>& chunk);
    // Nothing asked unless the active frame has a model.
    bool configureChunk(const std::shared_ptr<Chunk>& chunk) override;
    // Nothing assigned: false. Frames missing or without a model are skipped; the first file that
    // fails ends the run with false, earlier frames keeping their new textures.
    bool processChunk(const std::shared_ptr<Chunk>& chunk, ProgressCallback* progress) override;
    // When the run fails, a box with the file and the reason (an unreadable file, or no image the
    // program reads), then "Can't import texture"; the printed lines as its details.
    bool runChunkWithProgress(const std::shared_ptr<Chunk>& chunk) override;

    std::map<std::size_t, std::string> framePaths;  // file by frame position
};
