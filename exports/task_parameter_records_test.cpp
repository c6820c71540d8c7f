// Every task's parameter record against the records stored by an earlier build: what a node or a
// saved batch holds must read back to the same values, and encode to the same bytes.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include <json/json.h>

#include "exports/export_tasks.h"
#include "foundation/startup/test_paths.h"
#include "tasks/batch_task_spec.h"
#include "tasks/task_factory.h"

namespace {

Json::Value storedRecords() {
    std::ifstream in(LUMAK_TASK_RECORDS);
    Json::Value records;
    Json::CharReaderBuilder reader;
    std::string errors;
    EXPECT_TRUE(Json::parseFromStream(reader, in, &records, &errors)) << LUMAK_TASK_RECORDS << ": " << errors;
    return records;
}

std::string compact(const Json::Value& value) {
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    return Json::writeString(writer, value);
}

}  // namespace

// One stored record per registered task, every parameter it writes at a value other than its
// default; decoding it into a default task and encoding again gives the same record.
TEST(TaskParameterRecords, StoredRecordOfEveryTaskReadsBackToTheSameValues) {
    registerExportTasks();
    const Json::Value records = storedRecords();
    int registered = 0;
    for (int type = 0; type < kTaskTypeCount; ++type) {
        const TaskCreator creator = taskCreator(type);
        if (!creator)
            continue;
        ++registered;
        const std::shared_ptr<AbstractTask> task = creator();
        SCOPED_TRACE(task->name());
        ASSERT_TRUE(records.isMember(task->name()));
        const Json::Value& stored = records[task->name()];
        task->decodeParams(paramsFromJson(stored));
        TaskParams encoded;
        task->encodeParams(encoded);
        EXPECT_EQ(compact(paramsToJson(encoded)), compact(stored));
    }
    EXPECT_EQ(records.size(), Json::ArrayIndex(registered));
}
