// The camera export, match export and camera import tasks of export_tasks.h.
#include <cerrno>
#include <iostream>
#include <string>
#include <vector>

#include "document/chunk.h"
#include "document/frame.h"
#include "exports/cameras/bingo_companions.h"
#include "exports/cameras/camera_export.h"
#include "exports/cameras/camera_import.h"
#include "exports/cameras/match_files.h"
#include "exports/export_names.h"
#include "exports/export_refusal.h"
#include "exports/export_tasks.h"
#include "exports/file_name_templates.h"
#include "foundation/output_tap.h"
#include "foundation/progress.h"
#include "foundation/staged_output.h"
#include "foundation/utf8.h"
#include "tasks/network_data_root.h"
#include "tasks/task_params.h"

// ---------------------------------------------------------------- camera export

bool TaskExportCameras::isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const {
    // The test needs at least one aligned camera, not just any camera, so a chunk whose cameras
    // are all unaligned is not applicable. The import task below is content with unaligned ones.
    return chunk && chunk->alignedCameraCount() > 0;
}

// The checks run before the output is staged, so a refused job never gets as far as opening a
// file. With a null chunk or a refused path the task returns false without a message of its own;
// other refusals go through refuseExport with their reason.
bool TaskExportCameras::applyToChunk(const std::shared_ptr<Chunk>& chunk, ProgressCallback* progress) {
    if (!chunk || pathRefused_)
        return false;
    if (!isApplicableToChunk(chunk))
        return refuseExport("no aligned cameras");
    // The fields can be set directly, without decodeParams, so the range is tested here as well as
    // being declared in paramRows. The comparison covers both ends and relies on the enumerators
    // between them being contiguous.
    if (format < camera_exchange::ExportXml || format > camera_exchange::ExportInpho)
        return refuseExport(export_names::unknownFormat("camera", format, path));
    // An empty path skips the name check and goes on to StagedOutput, whose ok() decides what
    // becomes of it.
    if (!path.empty())
        if (const std::string refused =
                export_names::refusal(chunk.get(), path, export_names::cameraExtensions(format));
            !refused.empty())
            return refuseExport(refused);
    StagedOutput out(path);
    if (!out.ok())
        return out.refuse();
    if (progress) {
        progress->status("Saving cameras...");
        progress->progress(0);
    }
    camera_exchange::CameraExportSettings settings;
    settings.format = format;
    settings.precision = precision;
    settings.rotationOrder = order_rotate;
    // The exporter is given the staged name, not the final path. On failure errno is read at once,
    // because a library call placed in between could overwrite the cause that writeFailure
    // reports.
    if (!camera_exchange::exportCameras(chunk, out.path(), transform, settings))
        return refuseExport(out.writeFailure(errno));
    // Heard before the file takes its name: a cancel leaves no file.
    if (progress)
        progress->progress(100);
    // refuse() runs only when commit() fails, and its result then becomes the task's result.
    return out.commit() || out.refuse();
}

const std::vector<TaskParamRow>& TaskExportCameras::paramRows() const {
    using T = TaskExportCameras;
    // Built on the first call and shared by all instances. The rows hold pointers to members
    // rather than values, and the static lifetime keeps the returned reference valid. The
    // transform has no row, since encodeParams and decodeParams carry it separately.
    static const TaskParamRows rows = {
        param("path", &T::path),
        param("format", &T::format).range(camera_exchange::ExportXml, camera_exchange::ExportInpho),
        param("precision", &T::precision),
        param("binary", &T::binary),
        param("order_transform", &T::order_transform),
        param("order_rotate", &T::order_rotate),
    };
    return rows;
}

void TaskExportCameras::encodeParams(TaskParams& params) const {
    AbstractTask::encodeParams(params);
    // Adds the transform to the same map the base call has just filled. Its keys are written even
    // for a default transform, unlike scalar rows left at their defaults.
    camera_exchange::encodeWorldTransform(params, transform);
}

void TaskExportCameras::decodeParams(const TaskParams& params) {
    AbstractTask::decodeParams(params);
    camera_exchange::decodeWorldTransform(params, transform);
    // Must follow the base call, which is what fills path. The function has no return value, so a
    // refusal is kept in the flag and applyToChunk acts on it. The flag is assigned afresh on
    // every decode, so a task refused once can be decoded again with a good path and run.
    pathRefused_ = !network_paths::confineJobPath(path, path);
}

// ---------------------------------------------------------------- match export

bool TaskExportMatches::isApplicableToFrame(const std::shared_ptr<Frame>& frame) const {
    // Only the presence of a point cloud is tested. An empty cloud still counts and gives a file
    // without tie point lines.
    return frame && frame->pointCloud();
}

// Runs in a fixed order: validate, write the match file under its staged name, write the BINGO
// companions next to it, then commit. Committing last means that a failed companion stops the main
// file from taking its final name.
bool TaskExportMatches::applyToFrame(const std::shared_ptr<Frame>& frame, ProgressCallback* progress) {
    if (!frame || pathRefused_)
        return false;
    if (!isApplicableToFrame(frame))
        return refuseExport("no tie points");
    if (format < camera_exchange::MatchBingo || format > camera_exchange::MatchPatb)
        return refuseExport(export_names::unknownFormat("match", format, path));
    // BINGO's companions lie beside the file: neither may be the file itself or the other.
    std::vector<std::string> sides;
    // Only companions that are switched on are collected, so the path of an unused one cannot
    // cause a refusal. A relative path is resolved against the output: "geoin.dat" with
    // /out/image.dat gives /out/geoin.dat.
    if (format == camera_exchange::MatchBingo) {
        if (bingo_export_geoin)
            sides.push_back(utf8::absolutePath(bingo_path_geoin, path, 0));
        if (bingo_export_gps)
            sides.push_back(utf8::absolutePath(bingo_path_gps, path, 0));
    }
    if (!path.empty())
        if (const std::string refused = export_names::refusal(frame->chunk().get(), path, {}, sides);
            !refused.empty())
            return refuseExport(refused);
    // The companions are joined to the staged name's folder and so move with it.
    StagedOutput staged(path);
    if (!staged.ok())
        return staged.refuse();
    if (progress)
        progress->status("Saving matches...");
    camera_exchange::MatchFileSettings settings;
    settings.format = format;
    settings.precision = precision;
    settings.exportPoints = export_points;
    settings.exportMarkers = export_markers;
    settings.useLabels = use_labels;
    {
        // The inner block ends the stream's life before the companions are written and the file is
        // committed. Binary mode keeps the line ends exactly as the writer emits them on every
        // platform.
        utf8::ofstream out(staged.path().c_str(), std::ios::out | std::ios::binary | std::ios::trunc);
        if (!out.is_open() || !camera_exchange::writeMatchFile(*frame, out, settings, progress))
            return refuseExport(staged.writeFailure(errno));
        // Closing flushes what is still buffered, so a full disk may show up only here. That is
        // why fail() is tested after close() and not only after the last write.
        out.close();
        if (out.fail())
            return refuseExport(staged.writeFailure(errno));
    }
    // The companions belong to BINGO alone; the other formats are complete after one file.
    if (format != camera_exchange::MatchBingo)
        return staged.commit() || staged.refuse();
    camera_exchange::BingoCompanionSettings companions;
    companions.precision = precision;
    companions.useLabels = use_labels;
    companions.exportMarkers = export_markers;
    companions.exportGeoin = bingo_export_geoin;
    companions.exportGps = bingo_export_gps;
    companions.geoinPath = bingo_path_geoin;
    companions.gpsPath = bingo_path_gps;
    // The companion paths are handed over as the user gave them, together with the staged name,
    // and not as the joined paths in sides, which served only the name check.
    if (!camera_exchange::writeBingoCompanions(*frame, staged.path(), companions))
        return refuseExport(staged.writeFailure(errno));
    return staged.commit() || staged.refuse();
}

const std::vector<TaskParamRow>& TaskExportMatches::paramRows() const {
    using T = TaskExportMatches;
    // The key passed to stored() is separate from the parameter name and need not match it:
    // use_labels is kept under "main/matches_export_labels". The output path and the two companion
    // paths have no stored key.
    static const TaskParamRows rows = {
        param("path", &T::path),
        param("format", &T::format)
            .stored("main/matches_export_format")
            .range(camera_exchange::MatchBingo, camera_exchange::MatchPatb),
        param("precision", &T::precision).stored("main/matches_export_precision"),
        param("export_points", &T::export_points).stored("main/matches_export_points"),
        param("export_markers", &T::export_markers).stored("main/matches_export_markers"),
        param("use_labels", &T::use_labels).stored("main/matches_export_labels"),
        param("bingo_export_geoin", &T::bingo_export_geoin).stored("main/bingo_export_geoin"),
        param("bingo_export_gps", &T::bingo_export_gps).stored("main/bingo_export_gps"),
        param("bingo_path_geoin", &T::bingo_path_geoin),
        param("bingo_path_gps", &T::bingo_path_gps),
    };
    return rows;
}

void TaskExportMatches::decodeParams(const TaskParams& params) {
    AbstractTask::decodeParams(params);
    pathRefused_ = !network_paths::confineJobPath(path, path);
    // The companions land beside the output, so their joined paths must stay inside the root too.
    const std::string root = networkDataRoot();
    // Needs path in its confined form, because the companions are joined to it. With root /data
    // and path /data/image.dat, "../../gps.dat" leads out of /data and refuses the whole job. Both
    // companions are tested, even one that is switched off.
    if (!pathRefused_ && !root.empty()) {
        for (const std::string* companion : {&bingo_path_geoin, &bingo_path_gps}) {
            // Serves only to receive the decoded path. The companion fields keep their original
            // text, which applyToFrame joins again.
            std::string joined;
            if (!network_paths::decodeJobPath(utf8::absolutePath(*companion, path, 0), joined))
                pathRefused_ = true;
        }
    }
}

// ---------------------------------------------------------------- camera import

bool TaskImportCameras::isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const {
    return chunk && chunk->cameraCount() > 0;
}

bool TaskImportCameras::applyToChunk(const std::shared_ptr<Chunk>& chunk, ProgressCallback* progress) {
    if (!chunk || pathRefused_)
        return false;
    if (!isApplicableToChunk(chunk))
        return refuseExport("no cameras");
    if (format < camera_exchange::ImportXml || format > camera_exchange::ImportSurveyReport)
        return refuseExport(export_names::unknownFormat("camera", format, path));
    // The path may be a file name template, so the expanded name is the one that is checked, read
    // and quoted in messages.
    const std::string file = expandFileNameTemplate(path, chunk, 0);
    if (const std::string unreadable = unreadableInput(file); !unreadable.empty())
        return refuseExport(unreadable);
    // One read of one file: a cancel is heard before it changes the chunk.
    if (progress)
        progress->progress(0);
    // Must exist before the import starts so that it sees the lines the importer prints. If the
    // importer has explained its failure, false is returned alone; the general message is added
    // only when nothing was said.
    const OutputTap said;
    if (!camera_exchange::importCameras(chunk, file, format, distortion_grids))
        return said.lines().empty() ? refuseExport("can't import cameras from " + file) : false;
    return true;
}

const std::vector<TaskParamRow>& TaskImportCameras::paramRows() const {
    using T = TaskImportCameras;
    // Only the format has a row. The path and the grid list need conversion to and from job paths,
    // which encodeParams and decodeParams do by hand.
    static const TaskParamRows rows = {
        param("format", &T::format)
            .stored("main/format_import_cameras")
            .range(camera_exchange::ImportXml, camera_exchange::ImportSurveyReport),
    };
    return rows;
}

void TaskImportCameras::encodeParams(TaskParams& params) const {
    AbstractTask::encodeParams(params);
    if (!path.empty())
        params["path"] = TypedValue::fromString(network_paths::encodeJobPath(path));
    // Joins the grids with ';' between entries and none at the end. An empty list leaves the key
    // out, which decodeParams reads back as an empty list.
    std::string grids;
    for (const std::string& grid : distortion_grids)
        grids += (grids.empty() ? "" : ";") + network_paths::encodeJobPath(grid);
    if (!grids.empty())
        params["distortion_grids"] = TypedValue::fromString(grids);
}

void TaskImportCameras::decodeParams(const TaskParams& params) {
    AbstractTask::decodeParams(params);
    // Cleared once here and only raised further down, so a good grid cannot undo the refusal of a
    // bad path or of an earlier grid.
    pathRefused_ = false;
    // A missing "path" falls back to the current value, which then goes through the same decoding
    // as a supplied one.
    const TypedValue stored = getParamOrDefault(params, "path", TypedValue::fromString(path));
    if (!network_paths::decodeJobPath(stored.toString(), path))
        pathRefused_ = true;
    // Unlike the path, the grids do not survive a missing key: the list is emptied first, so a
    // reused task cannot keep grids from an earlier job.
    distortion_grids.clear();
    const std::string grids =
        getParamOrDefault(params, "distortion_grids", TypedValue::fromString("")).toString();
    std::size_t start = 0;
    // Splits at ';' and takes the end of the string as the last separator. For "/g/a;/g/b;" the
    // pieces start at 0 and 5, then start becomes 10, the string's size, and the loop ends, so a
    // trailing ';' adds no empty entry.
    while (start < grids.size()) {
        std::size_t end = grids.find(';', start);
        if (end == std::string::npos)
            end = grids.size();
        std::string grid;
        // A refused grid is left out of the list and also blocks the task, so the import never
        // runs with only part of its grids. The loop goes on, so later grids are decoded too.
        if (network_paths::decodeJobPath(grids.substr(start, end - start), grid))
            distortion_grids.push_back(grid);
        else
            pathRefused_ = true;
        start = end + 1;
    }
}
