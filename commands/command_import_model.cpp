/*
 * Reads meshes and textures from files into the frames of a chunk. Both commands first ask for
 * files and pair them with frame positions in framePaths, then walk that map in ascending order,
 * either directly or, for meshes, as one batch record per frame. The mesh command also asks for
 * coordinates and a shift, and confirms before edited or textured models are replaced. Its single
 * task object is reused for every file, so the path has to be set before each run or encoding.
 * Failures are printed, and the runChunkWithProgress() overrides turn them into a message box.
 */
#include "commands/command_import_model.h"

#include <iostream>
#include <string>

#include <QCoreApplication>
#include <QSettings>
#include <QVariantList>

#include "commands/failure_report.h"
#include "commands/processing_settings.h"
#include "commands/ui_services.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/products/mesh_model.h"
#include "foundation/progress.h"
#include "foundation/staged_output.h"

namespace import_model {

// Built on the first call and shared afterwards, so the returned reference stays valid. The codes
// do not follow the list's order, so they are looked up and never used as positions. OBJ has to
// stay first, because filterOfFormat() falls back to the front entry.
const std::vector<MeshFormat>& meshFormats() {
    static const std::vector<MeshFormat> formats = {
        {"Wavefront OBJ (*.obj)", 1}, {"3DS models (*.3ds)", 2},   {"OpenCTM models (*.ctm)", 11},
        {"COLLADA (*.dae)", 5},       {"Stanford PLY (*.ply)", 4}, {"STL models (*.stl)", 12},
        {"Autodesk FBX (*.fbx)", 9},  {"Autodesk DXF (*.dxf)", 8}, {"U3D models (*.u3d)", 6}};
    return formats;
}

// Compares the whole filter text, so "Stanford PLY (*.ply)" gives 4, while a differently worded
// filter keeps the previous code.
int formatOfFilter(const QString& filter, int previous) {
    for (const MeshFormat& format : meshFormats())
        if (filter == format.filter)
            return format.code;
    return previous;
}

// Code 5 gives the COLLADA filter; code 3 is not in the table and gives the OBJ one. A stale
// stored setting thus still preselects a valid filter.
QString filterOfFormat(int code) {
    for (const MeshFormat& format : meshFormats())
        if (format.code == code)
            return format.filter;
    return meshFormats().front().filter;
}

QStringList chooseFiles(UiServices& ui, const std::shared_ptr<Chunk>& chunk, const QString& filter,
                        QString* selectedFilter) {
    QStringList files;
    if (chunk->frameCount() == 1)
        files = {ui.chooseOpenFile(QString(), QString(), filter, selectedFilter)};
    else
        files = ui.chooseOpenFiles(QString(), QString(), filter, selectedFilter);
    // An empty path, which a null QString also matches, is removed here, so callers only need to
    // test whether the list is empty.
    files.removeAll(QString());
    return files;
}

// The list of files must not be empty, since the short path takes its front. On that path any
// further files are ignored.
bool assignFiles(UiServices& ui, const std::shared_ptr<Chunk>& chunk, const QStringList& files,
                 const char* title, std::map<std::size_t, std::string>& assignment) {
    const std::size_t frameCount = chunk->frameCount();
    if (frameCount < 2) {
        assignment = {{0, files.front().toStdString()}};
        return true;
    }
    // The dialog opens on the files in the order chosen, one per frame from the first.
    QVariantMap proposed;
    // Stops at whichever runs out first: five files for three frames propose files 0 to 2, two
    // files for three frames leave the last frame open. Positions become decimal strings because a
    // QVariantMap has string keys.
    for (qsizetype i = 0; i < files.size() && std::size_t(i) < frameCount; ++i)
        proposed[QString::number(i)] = files[i];
    QVariantMap values{{"title", QCoreApplication::translate("ImportModelsDialog", title)},
                       {"files", files},
                       {"frame_count", qulonglong(frameCount)},
                       {"assignment", proposed}};
    // The dialog works on values in place, so its result is read from the same map afterwards.
    if (!ui.execDialog("ImportModelsDialog", values))
        return false;
    // Cleared only after the dialog is accepted, so a cancelled one leaves the earlier assignment
    // as it was.
    assignment.clear();
    const QVariantMap chosen = values.value("assignment").toMap();
    for (auto it = chosen.constBegin(); it != chosen.constEnd(); ++it) {
        bool isIndex = false;
        // A key that is not a number is skipped, and so is a frame with an empty file. An accepted
        // dialog can therefore yield an empty assignment and still return true.
        const qulonglong index = it.key().toULongLong(&isIndex);
        const std::string file = it.value().toString().toStdString();
        if (isIndex && !file.empty())
            assignment[std::size_t(index)] = file;
    }
    return true;
}

}  // namespace import_model

bool CommandImportModel::isApplicable(const std::shared_ptr<Chunk>& chunk) {
    return TaskImportModel().isApplicableToChunk(chunk);
}

namespace import_model {

// Looks at all assigned frames before asking, so the user gets at most one question however many
// models are affected. Edits take precedence over textures, as their loss includes the Undo
// history.
bool replacementAllowed(UiServices& ui, const std::shared_ptr<Chunk>& chunk,
                        const std::map<std::size_t, std::string>& framePaths) {
    bool edited = false, textured = false;
    for (const auto& [index, file] : framePaths) {
        // A position past the last frame, or a frame without a model, has nothing to lose and adds
        // no reason to ask.
        const std::shared_ptr<Frame> frame = index < chunk->frameCount() ? chunk->frameAt(index) : nullptr;
        const std::shared_ptr<MeshModel> model = frame ? frame->model() : nullptr;
        edited = edited || (model && model->canUndo());
        textured = textured || (model && model->textureCount() != 0);
    }
    // The import replaces the model whole and is no edit of it: its history goes with it.
    if (edited)
        return ui.askQuestion(QCoreApplication::translate(
            "Confirmations",
            "The mesh has edits that the import would discard, with their Undo. Replace it?"));
    if (textured)
        return ui.askQuestion(QCoreApplication::translate(
            "Confirmations", "The textured mesh would be replaced by the imported one. Replace it?"));
    return true;
}

}  // namespace import_model

// Asks in a fixed order: files, import options, assignment, replacement. The last question needs
// framePaths, so it can only follow the assignment. Any cancelled step returns false before a
// model is touched.
bool CommandImportModel::configureChunk(const std::shared_ptr<Chunk>& chunk) {
    if (!isApplicable(chunk))
        return false;
    UiServices& ui = services();
    QSettings& settings = ui.settings();
    task_.format = 1;  // OBJ when none is stored
    loadTaskSettings(settings, task_, {"format"});
    QStringList filters;
    for (const import_model::MeshFormat& format : import_model::meshFormats())
        filters << format.filter;
    QString selected = import_model::filterOfFormat(task_.format);
    const QStringList files = import_model::chooseFiles(services(), chunk, filters.join(";;"), &selected);
    if (files.isEmpty())
        return false;
    // An unknown filter keeps the loaded format. The setting is saved right away, so the format is
    // remembered even if a later dialog is cancelled.
    task_.format = import_model::formatOfFilter(selected, task_.format);
    saveTaskSettings(settings, task_, {"format"});
    // The import dialog opens on the chunk's system when the chunk is referenced.
    const CoordinateSystem preset =
        chunk->hasFullReference() && chunk->crs().isValid() ? chunk->crs() : task_.coordinates;
    QVariantMap values{{"coordinates", QVariant::fromValue(preset)}, {"shift", QVariantList{0.0, 0.0, 0.0}}};
    if (!ui.execDialog("ImportMeshDialog", values))
        return false;
    // A value that is not a coordinate system leaves the task's own in place.
    const QVariant crs = values.value("coordinates");
    if (crs.canConvert<CoordinateSystem>())
        task_.coordinates = crs.value<CoordinateSystem>();
    const QVariantList shift = values.value("shift").toList();
    // The task takes the shift with the opposite sign: 100 entered in the dialog becomes -100 in
    // the task. Components missing from the list become 0.
    for (int i = 0; i < 3; ++i)
        task_.shift[std::size_t(i)] = i < shift.size() ? -shift[i].toDouble() : 0.0;
    if (!import_model::assignFiles(services(), chunk, files,
                                   QT_TRANSLATE_NOOP("ImportModelsDialog", "Import Models"), framePaths))
        return false;
    return import_model::replacementAllowed(ui, chunk, framePaths);
}

// Shares are counted by file, not by frame position: files for frames 2 and 7 get 0-50 % and
// 50-100 %. With no files the loop body never runs, so the division by n is never reached.
bool CommandImportModel::processChunk(const std::shared_ptr<Chunk>& chunk, ProgressCallback* progress) {
    if (!isApplicable(chunk))
        return false;
    const std::size_t n = framePaths.size();
    std::size_t i = 0;
    for (const auto& [index, file] : framePaths) {
        const double lo = 100.0 * double(i) / double(n);
        const double hi = 100.0 * double(i + 1) / double(n);
        // Fits the task's own progress into this file's share. The task receives it only when
        // there is a callback to report to, and null otherwise.
        ProgressCallbackAdaptor adaptor(progress, lo, hi, false);
        task_.path = file;
        if (!task_.applyToFrame(chunk->frameAt(index), progress ? &adaptor : nullptr))
            return false;
        // Brings the progress to the end of the share, even if the task stopped reporting earlier.
        if (progress)
            progress->progress(hi);
        ++i;
    }
    return true;
}

// The same assignment is applied to each chunk given: with files for frames 0 and 2, a chunk of
// three frames gets two records and a chunk of one frame gets one.
bool CommandImportModel::createChunkJobs(std::vector<BatchTaskSpec>& records,
                                         const std::vector<std::shared_ptr<Chunk>>& chunks) {
    for (const std::shared_ptr<Chunk>& chunk : chunks) {
        if (!chunk)
            continue;
        for (const auto& [index, file] : framePaths) {
            const std::shared_ptr<Frame> frame = chunk->frameAt(index);
            if (!frame)
                continue;
            // The path must be set before encoding, because the record carries the encoded
            // parameters and not the task.
            task_.path = file;
            TaskParams params;
            task_.encodeParams(params);
            records.emplace_back(task_.name(), params, std::vector<std::shared_ptr<Frame>>{frame});
        }
    }
    return true;
}

// The base class run is called by its qualified name; an unqualified call would come back to this
// override and recurse.
bool CommandImportModel::runChunkWithProgress(const std::shared_ptr<Chunk>& chunk) {
    // The readers print why a file is refused: the box gives that line, not only the failure.
    return failure_report::runShowingFailure(services(), QT_TRANSLATE_NOOP("Errors", "Can't import model"),
                                             task_.path,
                                             [&] { return AbstractCommand::runChunkWithProgress(chunk); });
}

bool CommandImportTexture::isApplicable(const std::shared_ptr<Chunk>& chunk) {
    return chunk && chunk->hasModel();
}

// Only the active frame's model is required here. Other frames may be assigned a file without
// having a model, and processChunk() passes over them.
bool CommandImportTexture::configureChunk(const std::shared_ptr<Chunk>& chunk) {
    if (!chunk)
        return false;
    const std::shared_ptr<Frame> active = chunk->frame();
    if (!active || !active->model())
        return false;
    const char* const filter =
        "All Formats (*.jpg *.jpeg *.tif *.tiff *.png *.bmp *.exr *.pgm *.ppm);;All Files (*.*);;"
        "JPEG (*.jpg *.jpeg);;TIFF (*.tif *.tiff);;PNG (*.png);;BMP (*.bmp);;OpenEXR (*.exr);;"
        "Portable Bit Map (*.pgm *.ppm)";
    // No selected filter is passed, so unlike the mesh import the user's choice of format is not
    // stored.
    const QStringList files = import_model::chooseFiles(services(), chunk, filter, nullptr);
    if (files.isEmpty())
        return false;
    return import_model::assignFiles(services(), chunk, files,
                                     QT_TRANSLATE_NOOP("ImportModelsDialog", "Import Textures"), framePaths);
}

bool CommandImportTexture::processChunk(const std::shared_ptr<Chunk>& chunk, ProgressCallback* progress) {
    if (framePaths.empty() || !chunk)
        return false;
    const std::size_t n = framePaths.size();
    std::size_t i = 0;
    for (const auto& [index, file] : framePaths) {
        if (progress) {
            // The texture import reports no progress of its own.
            progress->subrange(100.0 * double(i) / double(n), 100.0 * double(i + 1) / double(n));
            progress->progress(0);
        }
        const std::shared_ptr<Frame> frame = chunk->frameAt(index);
        const std::shared_ptr<MeshModel> model = frame ? frame->model() : nullptr;
        // A skipped frame still counts towards i below, so the progress moves on past it.
        if (model && !model->importTexture(file)) {
            // The texture reader says nothing of its own; the box takes this line.
            const std::string unreadable = unreadableInput(file);
            std::cout << (unreadable.empty()
                              ? "can't load texture: " + file + ": not an image file the program reads"
                              : unreadable)
                      << std::endl;
            return false;
        }
        ++i;
    }
    if (progress)
        progress->progress(100);
    return true;
}

// No path is handed over, because framePaths may hold several files and only processChunk() knows
// which one failed.
bool CommandImportTexture::runChunkWithProgress(const std::shared_ptr<Chunk>& chunk) {
    // The failing file is named by the line processChunk prints.
    return failure_report::runShowingFailure(services(), QT_TRANSLATE_NOOP("Errors", "Can't import texture"),
                                             std::string(),
                                             [&] { return AbstractCommand::runChunkWithProgress(chunk); });
}
