// The report export task of export_tasks.h.
#include <memory>

#include "document/frame.h"
#include "exports/export_tasks.h"
#include "exports/file_name_templates.h"
#include "exports/tasks/task_coordinates.h"
#include "processing/ortho/report/processing_report.h"

bool TaskExportReport::isApplicableToFrame(const std::shared_ptr<Frame>& frame) const {
    ProcessingReport report;
    report.frame = frame.get();
    return report.isAvailable();
}

bool TaskExportReport::applyToFrame(const std::shared_ptr<Frame>& frame, ProgressCallback* progress) {
    if (!frame || pathRefused_)
        return false;
    ProcessingReport report;
    report.frame = frame.get();
    report.outputPath = expandFileNameTemplate(path, frame, 0);
    return writeProcessingReport(report, progress);
}

void TaskExportReport::encodeParams(TaskParams& params) const {
    task_coordinates::encodePath(params, path);
}

void TaskExportReport::decodeParams(const TaskParams& params) {
    pathRefused_ = !task_coordinates::decodePath(params, path);
}
