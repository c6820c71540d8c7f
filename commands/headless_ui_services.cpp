/*
 * Stands in for the user interface without opening a window: requests to the user are met from
 * queues and callbacks filled beforehand, and what would have been shown is largely kept in lists.
 * Queued answers are used up in call order. With an empty queue a question gets no and a file
 * dialog counts as cancelled, while other dialogs, network follows and image checks count as
 * accepted. Batch and network runs do real work, on the document and against a server.
 */
#include "commands/headless_ui_services.h"

#include <stdexcept>
#include <string>
#include <thread>

#include <QFileInfo>

#include "commands/batch_list.h"
#include "commands/close_holes_preview.h"
#include "commands/command.h"
#include "document/workspace.h"
#include "foundation/json_connection.h"
#include "foundation/progress.h"
#include "network/control_client.h"
#include "tasks/network_data_root.h"
#include "tasks/task_project.h"

namespace headless_ui {

// Progress of headless runs goes nowhere; cancel is never asked for.
class SilentProgress : public ProgressCallback {
public:
    void progress(double) override {}
    void subrange(double, double) override {}
    void status(const char*) override {}
};

}  // namespace headless_ui

// QSettings can't be copied, so settings_ refers to the caller's object, which has to outlive this
// one.
HeadlessUiServices::HeadlessUiServices(QSettings& settings) : settings_(settings) {}

void HeadlessUiServices::showWarning(const QString& text) {
    messages.push_back({MessageKind::Warning, text});
}

// Adds one entry to each list. A plain warning adds none to warningDetails, so the two lists don't
// share indices.
void HeadlessUiServices::showWarningDetails(const QString& text, const QString& details) {
    showWarning(text);
    warningDetails.push_back(details);
}

void HeadlessUiServices::showInformation(const QString& text) {
    messages.push_back({MessageKind::Information, text});
}

bool HeadlessUiServices::askQuestion(const QString& text) {
    messages.push_back({MessageKind::Question, text});
    if (questionAnswers.empty())
        return false;
    const bool answer = questionAnswers.front();
    questionAnswers.pop_front();
    return answer;
}

QStringList HeadlessUiServices::nextFiles(const QString& caption, const QString& folderKey,
                                          const QString& filter, QString* selectedFilter) {
    // Recorded first, so the entry holds the filter the caller proposed and not the answer written
    // over it below.
    fileDialogsShown.push_back({caption, folderKey, filter, selectedFilter ? *selectedFilter : QString()});
    if (fileAnswers.empty())
        return {};
    QStringList files = fileAnswers.front();
    fileAnswers.pop_front();
    // A queued empty list plays a cancelled dialog: it uses up its turn but leaves the filter, its
    // queue and the remembered folder alone.
    if (files.isEmpty())
        return files;
    if (selectedFilter && !filterAnswers.empty()) {
        *selectedFilter = filterAnswers.front();
        filterAnswers.pop_front();
    }
    // The folder of the first file is kept: "/data/a.ply" stores "/data".
    if (!folderKey.isEmpty())
        settings_.setValue("folders/" + folderKey, QFileInfo(files.front()).absolutePath());
    return files;
}

QString HeadlessUiServices::chooseOpenFile(const QString& caption, const QString& folderKey,
                                           const QString& filter, QString* selectedFilter) {
    const QStringList files = nextFiles(caption, folderKey, filter, selectedFilter);
    return files.isEmpty() ? QString() : files.front();
}

QStringList HeadlessUiServices::chooseOpenFiles(const QString& caption, const QString& folderKey,
                                                const QString& filter, QString* selectedFilter) {
    return nextFiles(caption, folderKey, filter, selectedFilter);
}

QString HeadlessUiServices::chooseSaveFile(const QString& caption, const QString& folderKey,
                                           const QString& filter, QString* selectedFilter) {
    const QStringList files = nextFiles(caption, folderKey, filter, selectedFilter);
    return files.isEmpty() ? QString() : files.front();
}

QString HeadlessUiServices::chooseDirectory(const QString& caption, const QString& folderKey) {
    // For "/data/scans" this call stores the parent "/data", so the write further down has to come
    // after it to replace that value.
    const QStringList files = nextFiles(caption, folderKey, QString(), nullptr);
    if (files.isEmpty())
        return QString();
    // A chosen folder is remembered as itself, not by the folder above it.
    if (!folderKey.isEmpty())
        settings_.setValue("folders/" + folderKey, QFileInfo(files.front()).absoluteFilePath());
    return files.front();
}

// Without a modelView the caller's viewpoint is left as it was.
bool HeadlessUiServices::currentViewpoint(Viewpoint& viewpoint) {
    if (!modelView)
        return false;
    viewpoint = *modelView;
    return true;
}

// execDialog() and chooseCloseHolesLevel() draw on this one queue, so answers have to be queued in
// the order in which both kinds of dialog come up.
bool HeadlessUiServices::nextDialogAnswer() {
    if (dialogAnswers.empty())
        return true;
    const bool answer = dialogAnswers.front();
    dialogAnswers.pop_front();
    return answer;
}

bool HeadlessUiServices::execDialog(const QString& dialogName, QVariantMap& values) {
    dialogsShown.push_back(dialogName);
    // A copy from before the edit: dialogValues shows what the command offered. Edits made by the
    // callback stay in the caller's map even when the answer is no.
    dialogValues.push_back(values);
    if (dialogEdit)
        dialogEdit(dialogName, values);
    return nextDialogAnswer();
}

// Has no result, so it takes nothing from dialogAnswers; an answer queued for it would go to the
// next dialog that asks.
void HeadlessUiServices::showMeshStatistics(UIMeshStatistics& statistics) {
    dialogsShown.push_back(QStringLiteral("MeshStatisticsDialog"));
    if (meshStatisticsEdit)
        meshStatisticsEdit(statistics);
}

void HeadlessUiServices::showMeshMapping(const UIMeshMapping& mapping) {
    dialogsShown.push_back(QStringLiteral("MeshMappingDialog"));
    if (meshMappingEdit)
        meshMappingEdit(mapping);
}

// The callback works on the preview before it is settled; after that exactly one of accept() and
// reject() is called, matching the result.
bool HeadlessUiServices::chooseCloseHolesLevel(CloseHolesPreview& preview) {
    dialogsShown.push_back(QStringLiteral("CloseHolesDialog"));
    if (closeHolesEdit)
        closeHolesEdit(preview);
    const bool accepted = nextDialogAnswer();
    if (accepted)
        preview.accept();
    else
        preview.reject();
    return accepted;
}

void HeadlessUiServices::showMeshMetrics(const CmdMeshMetrics& metrics) {
    dialogsShown.push_back(QStringLiteral("MeshMetricsDialog"));
    if (meshMetricsEdit)
        meshMetricsEdit(metrics);
}

bool HeadlessUiServices::runWithProgress(const std::function<bool(ProgressCallback*)>& work) {
    bool result = false;
    // An exception that leaves a thread's function ends the program, so it is caught in the
    // worker, carried over here and thrown again in the calling thread.
    std::exception_ptr error;
    std::thread worker([&] {
        headless_ui::SilentProgress progress;
        try {
            result = work(&progress);
        } catch (...) {
            error = std::current_exception();
        }
    });
    // The join has to come before result and error are read; it makes the worker's writes visible
    // here. It also means the call blocks until the work is done.
    worker.join();
    if (error)
        std::rethrow_exception(error);
    return result;
}

bool HeadlessUiServices::runBatchProcessing(const std::shared_ptr<Workspace>& workspace,
                                            const BatchList& list) {
    // Saving between the steps needs a project path. A batch that went on past a failed save would
    // leave the user a project without the steps they asked to keep: the failure ends the batch.
    const auto saveStep = [&](ProgressCallback* progress) {
        // A project that has never been given a path is skipped without an error, and batchSaves
        // doesn't count it.
        if (!list.saveProject || !workspace || workspace->path().empty())
            return;
        TaskSaveProject save;
        const std::string path = workspace->path();
        save.path = path;
        save.compression = list.compression;
        progress->subrange(0, 100);
        const bool saved = save.applyToDocument(workspace, progress);
        // Counted before the result is looked at, so a failed save is included.
        ++batchSaves;
        // Leaves the job loop at once; runWithProgress() passes the exception on to the caller of
        // runBatchProcessing(), and the remaining jobs don't run.
        if (!saved)
            throw std::runtime_error("project not saved: " + path);
    };
    return runWithProgress([&](ProgressCallback* progress) {
        for (const BatchJob& job : list.jobs) {
            if (!job.command)
                continue;
            if (job.command->scope() == DocumentScope) {
                // The save comes before each step and once more after the loop. Two document jobs
                // give save, job, save, job, save, so three saves.
                saveStep(progress);
                progress->subrange(0, 100);
                // A failed step is only counted and the batch goes on.
                ++(job.command->processDocument(workspace, progress) ? batchSucceeded : batchFailed);
            } else if (job.command->scope() == ChunkScope) {
                // Each target chunk is a step of its own: a job on three chunks adds three to the
                // counters.
                for (const std::shared_ptr<Chunk>& chunk : batchTargetChunks(job, workspace)) {
                    saveStep(progress);
                    progress->subrange(0, 100);
                    ++(job.command->processChunk(chunk, progress) ? batchSucceeded : batchFailed);
                }
            }
        }
        saveStep(progress);
        // True even when steps failed, so a caller who needs to know has to look at batchFailed.
        return true;
    });
}

// Each check that fails shows one warning and returns false. The checks that need no server come
// first, so an empty record list or an unset host never opens a connection.
bool HeadlessUiServices::runNetworkProcessing(const std::shared_ptr<Workspace>& workspace,
                                              const std::vector<BatchTaskSpec>& records) {
    const QString host = settings_.value("main/network_host", QString()).toString();
    const QString root = settings_.value("main/network_path", QString()).toString();
    const int port = settings_.value("main/network_port", ControlClient::kDefaultPort).toInt();
    if (records.empty()) {
        showWarning(ui_services::errorsText("No tasks created"));
        return false;
    }
    if (host.isEmpty()) {
        showWarning(ui_services::errorsText("Network server is not set"));
        return false;
    }
    ControlClient client;
    if (!client.connect(host.toStdString(), port)) {
        showWarning(ui_services::errorsText("Can't connect to server") + " " +
                    QString::fromStdString(displayAddress(host.toStdString(), port)));
        return false;
    }
    // The server knows projects by their place under the network root only.
    const std::string projectPath = workspace ? workspace->path() : std::string();
    if (!network_paths::isInsideFolder(projectPath, root.toStdString())) {
        showWarning(ui_services::errorsText("Project is outside the network data root"));
        return false;
    }
    std::string stored;
    {
        // The root from the settings is in force only while the path is encoded; the former one is
        // put back so that later code finds the value it had.
        const std::string previousRoot = networkDataRoot();
        setNetworkDataRoot(root.toStdString());
        stored = network_paths::encodeJobPath(projectPath);
        setNetworkDataRoot(previousRoot);
    }
    lastBatchId = client.createBatch(stored, records);
    // A negative id means that no batch was created, and then nothing is resumed. When only the
    // resume fails, lastBatchId still holds the id of the batch that was created.
    if (lastBatchId < 0 || !client.resumeBatch(lastBatchId)) {
        showWarning(ui_services::errorsText("Can't initialize processing"));
        return false;
    }
    return true;
}

// Each call is counted, whether its answer is queued or the default.
bool HeadlessUiServices::followNetworkBatch(const std::shared_ptr<Workspace>&) {
    ++networkFollows;
    if (followAnswers.empty())
        return true;
    const bool answer = followAnswers.front();
    followAnswers.pop_front();
    return answer;
}

// The chunk and the keys play no part; the result comes from the queue alone.
bool HeadlessUiServices::checkImagesOfFrames(const std::shared_ptr<Chunk>&, const std::set<std::int32_t>&,
                                             const std::set<std::int32_t>&) {
    if (imageCheckAnswers.empty())
        return true;
    const bool answer = imageCheckAnswers.front();
    imageCheckAnswers.pop_front();
    return answer;
}

bool HeadlessUiServices::checkImagesIgnoring(const std::shared_ptr<Chunk>& chunk,
                                             const std::set<std::int32_t>& frameKeys,
                                             const std::set<std::int32_t>& cameraKeys,
                                             std::vector<IgnoredPhoto>& ignored) {
    // A refused check returns before imageCheckIgnored is touched, so its front list waits for the
    // next check that passes.
    if (!checkImagesOfFrames(chunk, frameKeys, cameraKeys))
        return false;
    if (!imageCheckIgnored.empty()) {
        // A reference into the queue, so the entry can be popped only after its photos are copied.
        // They are added to what the caller's list already holds.
        const std::vector<IgnoredPhoto>& listed = imageCheckIgnored.front();
        ignored.insert(ignored.end(), listed.begin(), listed.end());
        imageCheckIgnored.pop_front();
    }
    return true;
}

// Only counts the request; no workspace is created or changed.
void HeadlessUiServices::startNewProject() {
    ++newProjects;
}
