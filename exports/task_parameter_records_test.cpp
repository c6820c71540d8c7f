// Every task's parameter record against the records stored by an earlier build: what a node or a
// saved batch holds must read back to the same values, and encode to the same bytes.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include <json/json.h>

#include "exports/export_tasks.h"
#include "foundation/startup/test_paths.h"
#include "tasks/batch_task_records.h"
#include "tasks/task_factory.h"
#include "tasks/task_params.h"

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

namespace {

std::string valueText(const TypedValue& value) {
    return compact(paramsToJson(TaskParams{{"value", value}}));
}

}  // namespace

// Every row of every task at its stored value goes into a record and back into a default task
// unchanged; the stored records hold each row at a value other than its default, so a row that
// does not travel shows.
// A record of an export from before it took the files agreed to replace (the stored record less
// that member) reads back to the same values, agreeing to replace none.
TEST(TaskParameterRecords, AnExportRecordWithoutAgreedFilesReadsBackAgreeingToNone) {
    registerExportTasks();
    const Json::Value records = storedRecords();
    for (const char* name : {"ExportModel", "ExportPoints", "ExportDem", "ExportOrthophoto"}) {
        SCOPED_TRACE(name);
        Json::Value older = records[name];
        ASSERT_TRUE(older.isMember("replace_files"));
        older.removeMember("replace_files");
        const std::shared_ptr<AbstractTask> task = createTask(name);
        ASSERT_NE(task, nullptr);
        task->decodeParams(paramsFromJson(older));
        TaskParams encoded;
        task->encodeParams(encoded);
        // None agreed is the empty default, which the record leaves out.
        EXPECT_EQ(compact(paramsToJson(encoded)), compact(older));
    }
}

TEST(TaskParameterRecords, EveryRowOfEveryTaskTravelsThroughTheRecord) {
    registerExportTasks();
    const Json::Value records = storedRecords();
    for (int type = 0; type < kTaskTypeCount; ++type) {
        const TaskCreator creator = taskCreator(type);
        if (!creator)
            continue;
        const std::shared_ptr<AbstractTask> task = creator();
        task->decodeParams(paramsFromJson(records[task->name()]));
        TaskParams record;
        task->encodeParams(record);
        const std::shared_ptr<AbstractTask> back = creator();
        back->decodeParams(record);
        for (const TaskParamRow& row : task->paramRows()) {
            SCOPED_TRACE(task->name() + "." + row.name);
            EXPECT_NE(valueText(row.value(*task)), valueText(row.defaultValue));
            EXPECT_EQ(valueText(row.value(*back)), valueText(row.value(*task)));
            EXPECT_EQ(valueText(row.value(*creator())), valueText(row.defaultValue));
        }
    }
}
