// The build dense cloud command: quality, depth filtering, depth-map reuse and frames asked in
// its dialog, the other parameters from the settings; one frame-level record on the network.
#pragma once

#include <memory>
#include <set>
#include <vector>

#include "commands/batch_parameter.h"
#include "commands/command.h"
#include "commands/processing_settings.h"
#include "tasks/task_build_dense_cloud.h"

class CommandBuildDenseCloud : public AbstractCommand {
public:
    static bool isApplicable(const std::shared_ptr<Chunk>& chunk);

    AbstractTask* task() override { return &task_; }
    std::set<std::size_t> frameSelection() const override { return frames_; }

    bool configureChunk(const std::shared_ptr<Chunk>& chunk) override;
    bool runChunkWithProgress(const std::shared_ptr<Chunk>& chunk) override;
    void loadSettings(QSettings& settings) override;
    QList<BatchParameter*> batchParameters() override;
    void applyBatchParameters() override;

    TaskBuildDenseCloud task_;

protected:
    // Settings, dialog and settings written back; configureChunk runs it on an applicable chunk.
    bool configureParameters();

    // The batch editor's groups over the task's rows.
    std::vector<BatchEntries::Group> batchLayout();

    std::set<std::size_t> frames_;
    BatchEntries batch_;
};
