/*
 * Carries a command from its start to its task, on a whole document or on one chunk. The exec
 * methods refuse to run without services, then hand the start methods to a guarded run; these
 * configure the command, get agreement for the files it will write, and either run the task here
 * with progress or encode it into batch records for network processing. The same task serves both
 * ways, and its level decides whether it gets the document, the chunk or a set of frames. The
 * defaults here supply no task, files or frame selection and accept every configuration.
 */
#include "commands/command.h"

#include <iostream>

#include <QCoreApplication>
#include <QSettings>

#include "commands/command_types.h"
#include "commands/ui_services.h"
#include "commands/write_gate.h"
#include "document/chunk.h"
#include "document/workspace.h"
#include "tasks/network_data_root.h"
#include "tasks/task.h"
#include "tasks/task_project.h"

AbstractCommand::~AbstractCommand() = default;

bool AbstractCommand::hasServices() const {
    return services_ != nullptr;
}

// Throws when no services were given, so code that may run without them must ask hasServices
// first. The message uses a general word when the command has no display name.
UiServices& AbstractCommand::services() const {
    if (!services_)
        throw MissingUiServices(QStringLiteral("%1: no user-interface services given")
                                    .arg(name().isEmpty() ? QStringLiteral("Command") : name()));
    return *services_;
}

// The check for the exec methods: it reports on standard output and returns false, where
// services() would throw.
bool AbstractCommand::servicesGiven() const {
    if (hasServices())
        return true;
    const QString text = QStringLiteral("%1: started without user-interface services, not run")
                             .arg(name().isEmpty() ? QStringLiteral("Command") : name());
    std::cout << text.toStdString() << std::endl;
    return false;
}

// Looked up in the command table from the object itself; a command without a row gets the value 0,
// and its scope is NoScope.
CommandType AbstractCommand::type() const {
    const CommandTypeRow* row = commandTypeRowOf(*this);
    return row ? row->type : CommandType(0);
}

int AbstractCommand::scope() const {
    const CommandTypeRow* row = commandTypeRowOf(*this);
    return row ? row->scope : NoScope;
}

// A missing task, or one made for chunks or frames, is a failed run here and not an exception.
bool AbstractCommand::processDocument(const std::shared_ptr<Workspace>& workspace,
                                      ProgressCallback* progress) {
    AbstractTask* t = task();
    if (!t || t->level() != DocumentLevel)
        return false;
    return t->applyToDocument(workspace, progress);
}

bool AbstractCommand::processChunk(const std::shared_ptr<Chunk>& chunk, ProgressCallback* progress) {
    return runTaskOnChunk(task(), chunk, progress);
}

// A chunk task is handed the chunk as it is, even null, while a frame task needs a real chunk
// because its frames are looked up there.
bool AbstractCommand::runTaskOnChunk(AbstractTask* t, const std::shared_ptr<Chunk>& chunk,
                                     ProgressCallback* progress) {
    if (!t)
        return false;
    if (t->level() == ChunkLevel)
        return t->applyToChunk(chunk, progress);
    if (t->level() != FrameLevel || !chunk)
        return false;
    std::set<std::int32_t> keys = selectFrames(chunk);
    // An empty selection means every frame, not none: a chunk of three frames with nothing
    // selected is processed on all three. Network records follow the same rule, so both ways cover
    // the same frames.
    if (keys.empty())
        keys = chunk->frameKeys();
    return t->applyToFrames(chunk, keys, progress);
}

bool AbstractCommand::isProcessed(const std::shared_ptr<Chunk>&) const {
    return false;
}

// The records are left as they were when this returns false, and the caller finds out from their
// being empty.
bool AbstractCommand::createDocumentJobs(std::vector<BatchTaskSpec>& records,
                                         const std::shared_ptr<Workspace>&) {
    AbstractTask* t = task();
    if (!t || t->level() != DocumentLevel)
        return false;
    TaskParams params;
    t->encodeParams(params);
    records.emplace_back(t->name(), params);
    return true;
}

bool AbstractCommand::createChunkJobs(std::vector<BatchTaskSpec>& records,
                                      const std::vector<std::shared_ptr<Chunk>>& chunks) {
    return appendChunkRecord(task(), records, chunks);
}

// Makes one record for all the chunks, not one for each. For a frame task the frames of all chunks
// are joined: with no selection, chunks of 3 and 1 frames give a single record of 4 frames.
bool AbstractCommand::appendChunkRecord(AbstractTask* t, std::vector<BatchTaskSpec>& records,
                                        const std::vector<std::shared_ptr<Chunk>>& chunks) {
    if (!t)
        return false;
    if (t->level() != ChunkLevel && t->level() != FrameLevel)
        return false;
    TaskParams params;
    t->encodeParams(params);
    if (t->level() == ChunkLevel) {
        records.emplace_back(t->name(), params, chunks);
        return true;
    }
    std::vector<std::shared_ptr<Frame>> frames;
    for (const std::shared_ptr<Chunk>& chunk : chunks) {
        if (!chunk)
            continue;
        std::set<std::int32_t> keys = selectFrames(chunk);
        if (keys.empty())
            keys = chunk->frameKeys();
        for (const std::shared_ptr<Frame>& frame : chunk->framesByKeys(keys))
            frames.push_back(frame);
    }
    records.emplace_back(t->name(), params, frames);
    return true;
}

bool AbstractCommand::execDocument(const std::shared_ptr<Workspace>& workspace) {
    if (!servicesGiven())
        return false;
    // The workspace is captured by value, so the callable shares its ownership for as long as it
    // exists.
    return services().runGuarded([this, workspace] { return startDocument(workspace); });
}

bool AbstractCommand::execChunk(const std::shared_ptr<Chunk>& chunk) {
    if (!servicesGiven())
        return false;
    return services().runGuarded([this, chunk] { return startChunk(chunk); });
}

void AbstractCommand::loadSettings(QSettings&) {}

QString AbstractCommand::name() const {
    return commandDisplayName(type());
}

QList<BatchParameter*> AbstractCommand::batchParameters() {
    return {};
}

void AbstractCommand::applyBatchParameters() {}

// Without a task the process methods fail, no records are made, and the network is not used.
AbstractTask* AbstractCommand::task() {
    return nullptr;
}

std::set<std::size_t> AbstractCommand::frameSelection() const {
    return {};
}

// The selection holds positions in the frame list, while tasks address frames by key; the chunk
// translates one into the other.
std::set<std::int32_t> AbstractCommand::selectFrames(const std::shared_ptr<Chunk>& chunk) const {
    if (!chunk)
        return {};
    return chunk->frameKeysFromIndices(frameSelection());
}

bool AbstractCommand::useNetwork(const std::shared_ptr<Workspace>& workspace) {
    // A command without a task has no record to send: it always runs locally.
    return task() && networkApplies(workspace);
}

// Network processing needs a workspace whose path ends in .lkx, in any letter case, and the
// setting switched on; it is off by default. The services are asked last, so a null or unsaved
// workspace is turned down without needing them.
bool AbstractCommand::networkApplies(const std::shared_ptr<Workspace>& workspace) const {
    if (!workspace)
        return false;
    const QString path = QString::fromStdString(workspace->path());
    if (!path.toLower().endsWith(".lkx"))
        return false;
    return services().settings().value("main/network_enable", false).toBool();
}

namespace command_network {

// The server works on the project files, and the document is read back from them when the batch
// ends: unsaved changes (of any chunk, frame or product, or marked by the window) are saved first;
// the user may refuse, and then nothing is sent and the document stays as it is.
bool saveBeforeUnload(UiServices& ui, const std::shared_ptr<Workspace>& workspace) {
    if (!ui.hasUnsavedChanges(workspace))
        return true;
    if (!ui.askQuestion(QCoreApplication::translate(
            "Errors", "The project has unsaved changes. Save it before network processing?")))
        return false;
    // The task's own defaults are the fallback for settings that were never stored.
    TaskSaveProject save;
    save.path = workspace->path();
    save.compression = ui.settings().value("main/project_compression", save.compression).toInt();
    save.absolute_paths = ui.settings().value("main/project_absolute_paths", save.absolute_paths).toBool();
    if (!ui.runWithProgress(
            [&](ProgressCallback* progress) { return save.applyToDocument(workspace, progress); })) {
        ui.showWarning(ui_services::errorsText("Can't save project"));
        return false;
    }
    return true;
}

}  // namespace command_network

// Everything that can refuse comes first: the document is unloaded only once there are records and
// the project on disk is up to date. The result of the processing is kept while the document is
// loaded again and returned after that.
bool AbstractCommand::runNetworkJobs(const std::shared_ptr<Workspace>& workspace,
                                     const std::vector<BatchTaskSpec>& records) {
    UiServices& ui = services();
    if (!workspace)
        return false;
    if (records.empty()) {
        ui.showWarning(ui_services::errorsText("No tasks created"));
        return false;
    }
    if (!command_network::saveBeforeUnload(ui, workspace))
        return false;
    // What the user agreed to replace goes with the records: a node has no one to ask.
    std::vector<BatchTaskSpec> sent = records;
    // Done while the document is still loaded, and on a copy, since the caller's records are
    // const.
    write_gate::carryAgreement(sent, workspace.get());
    workspace->unload();
    ui.announceWorkspace();
    const bool ok = ui.runNetworkProcessing(workspace, sent);
    // The project on disk holds every change, so the document comes back whatever happened.
    workspace->load();
    ui.announceWorkspace();
    return ok;
}

// The order matters: configuring comes first because the files to write can depend on what is
// chosen there, and nothing is run or sent until writing them is approved. A false from either
// step ends the start.
bool AbstractCommand::startDocument(const std::shared_ptr<Workspace>& workspace) {
    if (!configureDocument(workspace))
        return false;
    // Lives until the method returns, so it spans the approval as well as the run or the sending.
    const write_gate::RunAgreement agreement;
    if (!write_gate::approve(services(), filesToWriteInDocument(workspace),
                             workspace ? workspace : services().workspace()))
        return false;
    if (!useNetwork(workspace))
        return runDocumentWithProgress(workspace);
    // The records' paths travel relative to the root, as the chunk commands' do.
    setNetworkDataRoot(services().settings().value("main/network_path", QString()).toString().toStdString());
    std::vector<BatchTaskSpec> records;
    // The return value is not needed: a command that makes no record leaves the list empty, and
    // runNetworkJobs then warns and stops before touching the document.
    createDocumentJobs(records, workspace);
    return runNetworkJobs(workspace, records);
}

WriteSet AbstractCommand::filesToWrite(const std::shared_ptr<Chunk>&) {
    return {};
}

WriteSet AbstractCommand::filesToWriteInDocument(const std::shared_ptr<Workspace>&) {
    return {};
}

// The chunk counterpart of startDocument. A null chunk gives a null workspace, for which the
// network is ruled out, so it takes the local path; the approval then uses the workspace of the
// services.
bool AbstractCommand::startChunk(const std::shared_ptr<Chunk>& chunk) {
    if (!configureChunk(chunk))
        return false;
    const std::shared_ptr<Workspace> workspace = chunk ? chunk->workspace() : nullptr;
    const write_gate::RunAgreement agreement;
    if (!write_gate::approve(services(), filesToWrite(chunk), workspace ? workspace : services().workspace()))
        return false;
    if (!useNetwork(workspace))
        return runChunkWithProgress(chunk);
    // Has to come before the records are made, because encoding the task's parameters is when its
    // paths are written out.
    setNetworkDataRoot(services().settings().value("main/network_path", QString()).toString().toStdString());
    std::vector<BatchTaskSpec> records;
    createChunkJobs(records, {chunk});
    return runNetworkJobs(workspace, records);
}

// Accepting is the default, for a command with nothing to ask. Returning false stops the start
// before any file is approved.
bool AbstractCommand::configureDocument(const std::shared_ptr<Workspace>&) {
    return true;
}

bool AbstractCommand::configureChunk(const std::shared_ptr<Chunk>&) {
    return true;
}

// Runs the processing under the services' progress display and passes its result on.
bool AbstractCommand::runDocumentWithProgress(const std::shared_ptr<Workspace>& workspace) {
    return services().runWithProgress(
        [this, workspace](ProgressCallback* progress) { return processDocument(workspace, progress); });
}

bool AbstractCommand::runChunkWithProgress(const std::shared_ptr<Chunk>& chunk) {
    return services().runWithProgress(
        [this, chunk](ProgressCallback* progress) { return processChunk(chunk, progress); });
}
