// The base of every user command: it owns its task, asks for the task's parameters, and runs
// the task locally under the progress runner or, for an unpacked project with network
// processing enabled, as batch records on the processing server. Its one datum is the services
// it asks and reports through, given when it is made or launched; every operation is virtual
// with a working default, so a command overrides only what differs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include <QList>
#include <QString>

#include "commands/write_gate.h"
#include "tasks/batch_task_records.h"

class AbstractTask;
class BatchParameter;
class Chunk;
class ProgressCallback;
class QSettings;
class UiServices;
class Workspace;
enum class CommandType : int;

// Command scopes.
enum CommandScope : int { NoScope = 0, ChunkScope = 1, DocumentScope = 2 };

class AbstractCommand {
public:
    virtual ~AbstractCommand();

    // The user-interface services of the command's dialogs, runners and settings: given by
    // createCommand(type, services), by the launch path or by whoever makes the command. They
    // must outlive every call that uses them.
    void setServices(UiServices& services) { services_ = &services; }
    bool hasServices() const;
    // Throws MissingUiServices when none were given.
    UiServices& services() const;

    // The command type id and scope of the command table's row of this class; 0 and NoScope for
    // a class without a row.
    virtual CommandType type() const;
    virtual int scope() const;

    // Worker-thread runs; they never show a dialog. False without a task or for a task of the
    // wrong level. A frame task runs on the frames of selectFrames, all frames when that is empty.
    virtual bool processDocument(const std::shared_ptr<Workspace>& workspace, ProgressCallback* progress);
    virtual bool processChunk(const std::shared_ptr<Chunk>& chunk, ProgressCallback* progress);
    // Whether the chunk already holds this command's result; false here.
    virtual bool isProcessed(const std::shared_ptr<Chunk>& chunk) const;

    // Append the network records of the task: one record of a document task; one record of a
    // chunk task with the chunks' keys or of a frame task with the chosen frames by chunk.
    // False, appending nothing, without a task or for a task of another level.
    virtual bool createDocumentJobs(std::vector<BatchTaskSpec>& records,
                                    const std::shared_ptr<Workspace>& workspace);
    virtual bool createChunkJobs(std::vector<BatchTaskSpec>& records,
                                 const std::vector<std::shared_ptr<Chunk>>& chunks);

    // User-interface entries: the start path under the guarded runner; false when cancelled,
    // failed or when an error was raised (and shown). Without services the command refuses:
    // one line on the console and false, nothing run.
    virtual bool execDocument(const std::shared_ptr<Workspace>& workspace);
    virtual bool execChunk(const std::shared_ptr<Chunk>& chunk);

    // Task parameters that batch jobs do not edit, copied from the settings; nothing here.
    virtual void loadSettings(QSettings& settings);
    // The display name of type().
    virtual QString name() const;
    // The top-level batch parameter records, refilled from the task; none here.
    virtual QList<BatchParameter*> batchParameters();
    // The edited batch parameter values into the task; nothing here.
    virtual void applyBatchParameters();

    // The command's task; none here.
    virtual AbstractTask* task();
    // The 0-based frame positions chosen in the dialog; empty (every frame) here.
    virtual std::set<std::size_t> frameSelection() const;
    // The keys of the chunk's frames at the chosen positions (positions past the end skipped).
    virtual std::set<std::int32_t> selectFrames(const std::shared_ptr<Chunk>& chunk) const;

    // True for a loaded-or-not workspace whose project is unpacked (".lkx", any case) while
    // "main/network_enable" is set, and only for a command with a task to send.
    virtual bool useNetwork(const std::shared_ptr<Workspace>& workspace);
    // Sends the records and follows the batch. The document is saved (or the user asked) before
    // it is unloaded for the server, and loaded again afterwards; false when nothing was sent.
    virtual bool runNetworkJobs(const std::shared_ptr<Workspace>& workspace,
                                const std::vector<BatchTaskSpec>& records);

    // Every file a run on the chunk would create or replace, as configured; none here. The start
    // path hands it to the write gate before anything runs or is sent, the batch before its first
    // job: a command that writes files names them all here.
    virtual WriteSet filesToWrite(const std::shared_ptr<Chunk>& chunk);
    // The same for a document command's run; none here.
    virtual WriteSet filesToWriteInDocument(const std::shared_ptr<Workspace>& workspace);

    // Configure, then (once the write gate lets the files be written) run locally or on the
    // network.
    virtual bool startDocument(const std::shared_ptr<Workspace>& workspace);
    virtual bool startChunk(const std::shared_ptr<Chunk>& chunk);
    // Ask the user for parameters; false when cancelled or not applicable. True here.
    virtual bool configureDocument(const std::shared_ptr<Workspace>& workspace);
    virtual bool configureChunk(const std::shared_ptr<Chunk>& chunk);

    // processDocument / processChunk under the progress runner; the result unchanged.
    virtual bool runDocumentWithProgress(const std::shared_ptr<Workspace>& workspace);
    virtual bool runChunkWithProgress(const std::shared_ptr<Chunk>& chunk);

protected:
    // The project and settings half of useNetwork, for commands whose tasks are not task().
    bool networkApplies(const std::shared_ptr<Workspace>& workspace) const;
    // The base runs and records for one given task, for commands with more than one.
    bool runTaskOnChunk(AbstractTask* task, const std::shared_ptr<Chunk>& chunk, ProgressCallback* progress);
    bool appendChunkRecord(AbstractTask* task, std::vector<BatchTaskSpec>& records,
                           const std::vector<std::shared_ptr<Chunk>>& chunks);
    // For an entry of its own: false after one console line when there are no services.
    bool servicesGiven() const;

private:
    UiServices* services_ = nullptr;
};
