// The program's batch jobs as the record building sees them: each job's command, which chunks it
// targets, and the network records of a whole list.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "tasks/batch_task_records.h"

class AbstractCommand;
class Chunk;
class Workspace;

struct BatchJob {
    // Chunk choices.
    enum Target : int { Selection = 0, AllChunks = 1, UnprocessedChunks = 2 };

    std::shared_ptr<AbstractCommand> command;
    int target = AllChunks;
    std::set<std::int32_t> chunks;  // for Selection
};

struct BatchList {
    std::vector<BatchJob> jobs;
    bool saveProject = false;      // save the project between the steps of a local run
    std::int32_t compression = 6;  // archive compression of those saves
};

// The chunks a chunk job runs on: the listed keys for Selection, otherwise every chunk of
// the workspace, without those the command reports processed for UnprocessedChunks.
std::vector<std::shared_ptr<Chunk>> batchTargetChunks(const BatchJob& job,
                                                      const std::shared_ptr<Workspace>& workspace);

// The records of every job in list order: document commands through createDocumentJobs, chunk
// commands through createChunkJobs on their target chunks, commands of no scope nothing. False
// at the first job that makes no record; the records made before stay.
bool createBatchRecords(const BatchList& list, std::vector<BatchTaskSpec>& records,
                        const std::shared_ptr<Workspace>& workspace);
