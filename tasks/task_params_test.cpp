/*
 * Exercises the row checks through a small task whose rows cover bounds, a closed list, a positive
 * size and free text. One test sets single values and compares the exact message and the task's
 * state afterwards; the other decodes whole records, where one refusal stops the work.
 */
#include "tasks/task_params.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tasks/task_build_dense_cloud.h"

namespace {

// A task of every row shape the checks know: an open range, a closed choice and a free value.
class CheckedTask : public AbstractTask {
public:
    // The row is called "level" while the field is level_: records, lookups and messages use the
    // row's string, never the member's name.
    std::int32_t level_ = 2;
    std::int32_t mode = 1;
    double scale = 0.5;
    double width = 2;
    std::int64_t count = 10;
    std::string label = "x";

    std::string name() const override { return "Checked"; }

    const std::vector<TaskParamRow>& paramRows() const override {
        // param() builds a default CheckedTask for each row while this static is being
        // initialised, so constructing the task must not call paramRows(). Being static, the rows
        // also keep pointers from findParamRow() valid.
        static const TaskParamRows rows = {
            param("level", &CheckedTask::level_).range(1, 8),
            param("mode", &CheckedTask::mode).choices({{"One", 1}, {"Three", 3}}, true),
            param("scale", &CheckedTask::scale).range(0, NAN),
            param("width", &CheckedTask::width).positive(),
            param("count", &CheckedTask::count).range(NAN, 1e6),
            param("label", &CheckedTask::label),
        };
        return rows;
    }
};

}  // namespace

TEST(TaskParamCheck, RefusalsNameTheParameterAndTheValuesItTakes) {
    struct Case {
        const char* row;
        TypedValue value;
        const char* message;  // empty: accepted
    };
    // Bounds are tried on both sides of the edge: 1 and 8 pass, 0 and 9 fail. 1e-300 passes for
    // width because a Double row has no float limit, and 1000001 must be printed in full, not
    // rounded to 1e+06.
    const Case cases[] = {
        {"level", TypedValue::fromInt(1), ""},
        {"level", TypedValue::fromInt(8), ""},
        {"level", TypedValue::fromInt(0), "Parameter \"level\" refused: 0 is below 1"},
        {"level", TypedValue::fromInt(9), "Parameter \"level\" refused: 9 is above 8"},
        {"mode", TypedValue::fromInt(3), ""},
        {"mode", TypedValue::fromInt(2), "Parameter \"mode\" refused: 2 is not one of 1, 3"},
        {"scale", TypedValue::fromDouble(0), ""},
        {"scale", TypedValue::fromDouble(-0.25), "Parameter \"scale\" refused: -0.25 is below 0"},
        {"scale", TypedValue::fromDouble(NAN), "Parameter \"scale\" refused: nan is not finite"},
        {"width", TypedValue::fromDouble(1e-300), ""},
        {"width", TypedValue::fromDouble(0), "Parameter \"width\" refused: 0 is not above 0"},
        {"width", TypedValue::fromDouble(-3), "Parameter \"width\" refused: -3 is not above 0"},
        {"width", TypedValue::fromDouble(INFINITY), "Parameter \"width\" refused: inf is not finite"},
        {"width", TypedValue::fromDouble(NAN), "Parameter \"width\" refused: nan is not finite"},
        {"count", TypedValue::fromInt64(1000000), ""},
        {"count", TypedValue::fromInt64(1000001), "Parameter \"count\" refused: 1000001 is above 1000000"},
        {"label", TypedValue::fromString("anything"), ""},
        {"size", TypedValue::fromInt(1), "Parameter \"size\" refused: Checked has no such parameter"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.row) + " " + c.value.toString());
        CheckedTask task;
        // The task is still at its defaults here, so a refused value that was set anyway would add
        // an entry and change the record's size.
        const TaskParams before = [&] {
            TaskParams p;
            task.encodeParams(p);
            return p;
        }();
        EXPECT_EQ(setCheckedParam(task, c.row, c.value), c.message);
        TaskParams after;
        task.encodeParams(after);
        // A refused value leaves the task as it was; an accepted one is set.
        if (*c.message) {
            EXPECT_EQ(after.size(), before.size());
        } else if (const TaskParamRow* row = findParamRow(task.paramRows(), c.row)) {
            // Compared as text, which spares the table a separate expected value for each kind.
            EXPECT_EQ(row->value(task).toString(), c.value.toString());
        }
    }
}

TEST(TaskParamCheck, CheckedDecodingOfARecordNamesTheFirstRefusedParameter) {
    TaskBuildDenseCloud task;
    EXPECT_EQ(decodeCheckedParams(task, {{"downscale", TypedValue::fromInt(2)}}), "");
    EXPECT_EQ(task.downscale, 2);
    // The raw value is refused before anything is decoded.
    EXPECT_EQ(decodeCheckedParams(task, {{"downscale", TypedValue::fromInt(0)}}),
              "Parameter \"downscale\" refused: 0 is below 1");
    CheckedTask checked;
    // Both values are out of bounds but only one message comes back. It is level's, although mode
    // is written first, because the check walks the record in the record's own order.
    EXPECT_EQ(
        decodeCheckedParams(checked, {{"mode", TypedValue::fromInt(2)}, {"level", TypedValue::fromInt(12)}}),
        "Parameter \"level\" refused: 12 is above 8");
}
