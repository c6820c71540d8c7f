// UiServices without widgets: messages and file dialogs are recorded, questions, file dialogs,
// parameter dialogs, mesh dialogs and network follow-ups are answered from queues filled by the caller (a
// default answer when a queue is empty), progress work runs on a worker thread, and network batches go to the
// control server of the settings without a progress dialog.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "commands/secret_store.h"
#include "commands/ui_services.h"
#include "document/tie_points/viewpoint.h"

class HeadlessUiServices : public UiServices {
public:
    enum class MessageKind { Warning, Information, Question };
    struct Message {
        MessageKind kind;
        QString text;
    };

    // settings is used as the store; the services own neither it nor the workspace.
    explicit HeadlessUiServices(QSettings& settings);

    // Answers, taken in order; when empty: questions No, file dialogs cancelled, dialogs
    // accepted with the values as they are, photo checks passed.
    std::deque<bool> questionAnswers;
    std::deque<QStringList> fileAnswers;
    std::deque<bool> dialogAnswers;
    std::deque<bool> imageCheckAnswers;
    // The photos a check that goes on lists as ignored, one list per such check; none when empty.
    std::deque<std::vector<IgnoredPhoto>> imageCheckIgnored;
    // Filters the user leaves selected in file dialogs that preselect one; when empty the
    // preselected filter stays.
    std::deque<QString> filterAnswers;
    // Answers of the network follow-up of an opened project; when empty: followed to its end.
    std::deque<bool> followAnswers;

    std::vector<Message> messages;
    // The details of each warning shown with details, in order (the warning is in messages too).
    std::vector<QString> warningDetails;
    // The protected storage: in memory, since test machines have no keyring.
    MemorySecretStore secrets;
    std::vector<QString> dialogsShown;
    // The values each dialog was opened with, and an optional user's edit of them before an answer.
    std::vector<QVariantMap> dialogValues;
    std::function<void(const QString& dialogName, QVariantMap& values)> dialogEdit;
    // The mesh dialogs are recorded in dialogsShown by their names ("MeshStatisticsDialog",
    // "MeshMappingDialog", "CloseHolesDialog", "MeshMetricsDialog") and their analyses handed to
    // the edit, when set, where a script reads them or acts as the user would (fixes the topology,
    // previews levels). The close holes level is then accepted or rejected by the next entry of
    // dialogAnswers (accepted when empty).
    std::function<void(UIMeshStatistics& statistics)> meshStatisticsEdit;
    std::function<void(const UIMeshMapping& mapping)> meshMappingEdit;
    std::function<void(CloseHolesPreview& preview)> closeHolesEdit;
    std::function<void(const CmdMeshMetrics& metrics)> meshMetricsEdit;
    // The meshes handed to the central view, in order.
    std::vector<std::shared_ptr<MeshModel>> meshesOpened;
    struct FileDialog {
        QString caption;
        QString folderKey;
        QString filter;
        QString selectedFilter;  // as preselected
    };
    std::vector<FileDialog> fileDialogsShown;
    // The viewpoint of a model view, when a test gives one.
    std::optional<Viewpoint> modelView;
    int networkFollows = 0;
    int newProjects = 0;
    int batchSucceeded = 0;
    int batchFailed = 0;
    int batchSaves = 0;  // project saves between and after batch steps
    int announcements = 0;
    // The id of the last batch created on the control server; -1 before.
    std::int32_t lastBatchId = -1;

    void setWorkspace(const std::shared_ptr<Workspace>& workspace) { workspace_ = workspace; }
    void setActiveChunk(const std::shared_ptr<Chunk>& chunk) { activeChunk_ = chunk; }

    void showWarning(const QString& text) override;
    void showInformation(const QString& text) override;
    bool askQuestion(const QString& text) override;
    void showWarningDetails(const QString& text, const QString& details) override;
    QString chooseOpenFile(const QString& caption, const QString& folderKey, const QString& filter,
                           QString* selectedFilter) override;
    QStringList chooseOpenFiles(const QString& caption, const QString& folderKey, const QString& filter,
                                QString* selectedFilter) override;
    QString chooseSaveFile(const QString& caption, const QString& folderKey, const QString& filter,
                           QString* selectedFilter) override;
    QString chooseDirectory(const QString& caption, const QString& folderKey) override;
    bool execDialog(const QString& dialogName, QVariantMap& values) override;
    bool runWithProgress(const std::function<bool(ProgressCallback*)>& work) override;
    // Also counts the target chunks that succeeded and failed, over all jobs, and the saves: with
    // the list's save flag and a project path, one before each step and one after the last job.
    bool runBatchProcessing(const std::shared_ptr<Workspace>& workspace, const BatchList& list) override;
    bool runNetworkProcessing(const std::shared_ptr<Workspace>& workspace,
                              const std::vector<BatchTaskSpec>& records) override;
    bool followNetworkBatch(const std::shared_ptr<Workspace>& workspace) override;
    bool checkImagesOfFrames(const std::shared_ptr<Chunk>& chunk, const std::set<std::int32_t>& frameKeys,
                             const std::set<std::int32_t>& cameraKeys) override;
    bool checkImagesIgnoring(const std::shared_ptr<Chunk>& chunk, const std::set<std::int32_t>& frameKeys,
                             const std::set<std::int32_t>& cameraKeys,
                             std::vector<IgnoredPhoto>& ignored) override;
    bool currentViewpoint(Viewpoint& viewpoint) override;
    void showMeshStatistics(UIMeshStatistics& statistics) override;
    void showMeshMapping(const UIMeshMapping& mapping) override;
    bool chooseCloseHolesLevel(CloseHolesPreview& preview) override;
    void showMeshMetrics(const CmdMeshMetrics& metrics) override;
    void openMesh(const std::shared_ptr<MeshModel>& model) override { meshesOpened.push_back(model); }
    QSettings& settings() override { return settings_; }
    SecretStore& secretStore() override { return secrets; }
    std::shared_ptr<Workspace> workspace() override { return workspace_; }
    std::shared_ptr<Chunk> activeChunk() override { return activeChunk_; }
    void announceWorkspace() override { ++announcements; }
    void startNewProject() override;

private:
    // The next entry of dialogAnswers; true when there is none.
    bool nextDialogAnswer();
    // The next answer of a file dialog, recorded; a chosen file's folder is stored for the key.
    QStringList nextFiles(const QString& caption, const QString& folderKey, const QString& filter,
                          QString* selectedFilter);

    QSettings& settings_;
    std::shared_ptr<Workspace> workspace_;
    std::shared_ptr<Chunk> activeChunk_;
};
