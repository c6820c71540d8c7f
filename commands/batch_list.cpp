#include "commands/batch_list.h"

#include "commands/command.h"
#include "document/chunk.h"
#include "document/workspace.h"

std::vector<std::shared_ptr<Chunk>> batchTargetChunks(const BatchJob& job,
                                                      const std::shared_ptr<Workspace>& workspace) {
    if (!workspace)
        return {};
    if (job.target == BatchJob::Selection)
        return workspace->chunksByKeys(job.chunks);
    std::vector<std::shared_ptr<Chunk>> chunks;
    // The count is read on every step: a job may change the chunk list.
    for (std::size_t i = 0; i < workspace->chunkCount(); ++i) {
        std::shared_ptr<Chunk> chunk = workspace->chunk(i);
        if (!chunk)
            continue;
        if (job.target == BatchJob::UnprocessedChunks && job.command->isProcessed(chunk))
            continue;
        chunks.push_back(chunk);
    }
    return chunks;
}

bool createBatchRecords(const BatchList& list, std::vector<BatchTaskSpec>& records,
                        const std::shared_ptr<Workspace>& workspace) {
    for (const BatchJob& job : list.jobs) {
        if (!job.command)
            continue;
        if (job.command->scope() == DocumentScope) {
            if (!job.command->createDocumentJobs(records, workspace))
                return false;
        } else if (job.command->scope() == ChunkScope) {
            if (!job.command->createChunkJobs(records, batchTargetChunks(job, workspace)))
                return false;
        }
    }
    return true;
}
