// The report export task on the report tests' synthetic survey.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include <unistd.h>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/records/chunk_transform.h"
#include "document/records/frame_base.h"
#include "exports/export_tasks.h"
#include "processing/ortho/report/report_test_scene.h"

namespace report_task_test {

namespace fs = std::filesystem;

// The base Survey is complete before sensor's initialiser calls addSensor, and sensor is set
// before the constructor body hands it to both cameras. commit() stays last, after the cameras and
// the grid have been added.
struct ReportTaskSurvey : report_test::Survey {
    std::shared_ptr<Sensor> sensor = addSensor(1000, 1000, 1000);
    ReportTaskSurvey() {
        addCamera(sensor, -20, 0, 100);
        addCamera(sensor, 20, 0, 100);
        addGrid(21, 50);
        commit();
    }
};

// A chunk without a complete reference is reported in its own units, so it is applicable as well:
// a command gated by the check must not be disabled for it.
TEST(ReportTask, EveryChunkWithTiePointsIsApplicableReferencedOrNot) {
    ReportTaskSurvey s;
    TaskExportReport task;
    EXPECT_TRUE(task.isApplicableToFrame(s.frame));
    EXPECT_TRUE(task.isApplicableToChunk(s.chunk));
    // Each pass clears one flag of the chunk transform: part 0 the scale, part 1 the translation,
    // part 2 the rotation. The other two stay set, so each missing part is tried alone.
    for (int part = 0; part < 3; ++part) {
        // t is a copy, so edits to it reach the chunk only through setTransform.
        ChunkTransform t = s.chunk->frameBase()->transform();
        (part == 0 ? t.scaleSet : part == 1 ? t.translationSet : t.rotationSet) = false;
        s.chunk->setTransform(t);
        EXPECT_TRUE(task.isApplicableToFrame(s.frame)) << part;
        EXPECT_TRUE(task.isApplicableToChunk(s.chunk)) << part;
        // The process id keeps concurrent runs apart. The three passes share the name, so the file
        // is removed at the end of each; otherwise the size check could pass on an earlier report.
        task.path = (fs::temp_directory_path() / ("lumak_report_task_" + std::to_string(::getpid()) + ".pdf"))
                        .string();
        // gtest allows one stdout capture at a time. The call inside it is checked with EXPECT,
        // not ASSERT, so that a failure still reaches GetCapturedStdout and closes the capture.
        testing::internal::CaptureStdout();
        EXPECT_TRUE(task.applyToFrame(s.frame, nullptr)) << part;
        EXPECT_NE(testing::internal::GetCapturedStdout().find("report in chunk units"), std::string::npos);
        // file_size throws when the file does not exist, so a missing report fails the test here
        // too.
        EXPECT_TRUE(fs::file_size(task.path) > 0) << part;
        fs::remove(task.path);
        // With all three flags back, the next pass again lacks a single part, and after the loop
        // only the removed point cloud can account for the false answers.
        t.scaleSet = t.translationSet = t.rotationSet = true;
        s.chunk->setTransform(t);
    }
    s.frame->setPointCloud(nullptr);
    EXPECT_FALSE(task.isApplicableToFrame(s.frame));
    EXPECT_FALSE(task.isApplicableToChunk(s.chunk));
}

TEST(ReportTask, EmptyPathsTravelAsNothing) {
    TaskParams params;
    TaskExportReport().encodeParams(params);
    EXPECT_TRUE(params.empty());
    TaskExportReport task;
    task.path = "/reports/r.pdf";
    // Decoding a record without a path must leave the task's own path alone.
    task.decodeParams(TaskParams());
    EXPECT_EQ(task.path, "/reports/r.pdf");
    task.encodeParams(params);
    TaskExportReport back;
    back.decodeParams(params);
    EXPECT_EQ(back.path, task.path);
}

// The expected names show that the placeholder is numbered from 1.
TEST(ReportTask, AFramePlaceholderGivesOneReportPerFrame) {
    const fs::path folder = fs::temp_directory_path() / ("lumak_report_task_" + std::to_string(::getpid()));
    fs::create_directories(folder);
    ReportTaskSurvey s;
    const std::shared_ptr<Frame> second = s.chunk->addFrame();
    for (const auto& camera : s.chunk->cameras())
        second->matchingCamera(camera);
    second->setPointCloud(s.cloud->copy());
    TaskExportReport task;
    task.path = (folder / "report{frame}.pdf").string();
    testing::internal::CaptureStdout();
    // The result is held back until the capture is closed, so the log can be attached to each
    // failed check.
    const bool written = task.applyToChunk(s.chunk, nullptr);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(written) << log;
    EXPECT_TRUE(fs::exists(folder / "report1.pdf")) << log;
    EXPECT_TRUE(fs::exists(folder / "report2.pdf")) << log;
    fs::remove_all(folder);
}

}  // namespace report_task_test
