// The report export task of export_tasks.h.
#include <cerrno>
#include <memory>
#include <string>

#include "document/chunk.h"
#include "document/frame.h"
#include "exports/export_names.h"
#include "exports/export_refusal.h"
#include "exports/export_tasks.h"
#include "exports/file_name_templates.h"
#include "exports/tasks/task_coordinates.h"
#include "foundation/staged_output.h"
#include "processing/ortho/report/processing_report.h"

// A chunk without a reference is reported in its own units, so only the tie points are needed.
bool TaskExportReport::isApplicableToFrame(const std::shared_ptr<Frame>& frame) const {
    const std::shared_ptr<Chunk> chunk = frame ? frame->chunk() : nullptr;
    const std::shared_ptr<Frame> active = chunk ? chunk->frame() : nullptr;
    return active && active->pointCloud();
}

bool TaskExportReport::applyToFrame(const std::shared_ptr<Frame>& frame, ProgressCallback* progress) {
    if (!frame || pathRefused_)
        return false;
    if (!frame->pointCloud())
        return refuseExport("no tie points");
    // The folder is tried before the rasters are made; the report itself is written beside its
    // target and renamed.
    const std::string target = expandFileNameTemplate(path, frame, 0);
    if (!target.empty())
        if (const std::string refused = export_names::refusal(frame->chunk().get(), target, {".pdf"});
            !refused.empty())
            return refuseExport(refused);
    StagedOutput out(target);
    if (!out.ok())
        return out.refuse();
    ProcessingReport report;
    report.frame = frame.get();
    report.outputPath = out.path();
    if (!writeProcessingReport(report, progress)) {
        // A refusal before the document names its own reason; a failed write of the document
        // removed what it staged, and is named with the errno it left.
        if (report.writeFailed)
            return refuseExport(out.writeFailure(report.writeError));
        return out.started() ? refuseExport(out.writeFailure(errno)) : false;
    }
    return out.commit() || out.refuse();
}

void TaskExportReport::encodeParams(TaskParams& params) const {
    task_coordinates::encodePath(params, path);
}

void TaskExportReport::decodeParams(const TaskParams& params) {
    pathRefused_ = !task_coordinates::decodePath(params, path);
}
