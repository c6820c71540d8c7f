/*
 * Writes the texture pages of a chunk's models to image files and the report of its active frame
 * to a PDF. For both commands configureChunk asks for the output, filesToWrite lists the resulting
 * names, and in batch use batchParameters and applyBatchParameters take the place of the dialogs.
 * The texture command keeps its path and frames itself and does the work in its own processChunk;
 * the report command keeps its path in task_ and leaves the run to its base class. The texture
 * names are built in both filesToWrite and processChunk, so a change to one must be made in the
 * other.
 */
#include <iostream>
#include <memory>

#include <QCoreApplication>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include "commands/command_kinds.h"
#include "commands/frame_files.h"
#include "commands/ui_services.h"
#include "document/chunk.h"
#include "document/document_store.h"
#include "document/frame.h"
#include "document/products/mesh_model.h"
#include "document/products/texture.h"
#include "document/products/texture_pages.h"
#include "exports/file_name_templates.h"
#include "foundation/imageio/image_format.h"

namespace texture_report_export {

namespace {

const QStringList& textureFilters() {
    static const QStringList filters = {"JPEG (*.jpg)", "PNG (*.png)",     "TIFF (*.tif)",
                                        "BMP (*.bmp)",  "OpenEXR (*.exr)", "All Files (*)"};
    return filters;
}

const char* const kReportFilter = "PDF Documents (*.pdf)";

// A null frame and a frame without a model both count as untextured, so callers can pass what they
// have.
bool hasTexturedModel(const std::shared_ptr<Frame>& frame) {
    const std::shared_ptr<MeshModel> model = frame ? frame->model() : nullptr;
    return model && model->textureCount() > 0;
}

}  // namespace

}  // namespace texture_report_export

// ---------------------------------------------------------------- texture

bool CommandExportTexture::isApplicable(const std::shared_ptr<Chunk>& chunk) {
    if (!chunk)
        return false;
    // One textured frame anywhere is enough here, while configureChunk wants the active frame
    // textured. With a model only in an inactive frame the command is offered, but configuring it
    // returns false before a dialog opens.
    for (const std::shared_ptr<Frame>& frame : chunk->frames())
        if (texture_report_export::hasTexturedModel(frame))
            return true;
    return false;
}

bool CommandExportTexture::configureChunk(const std::shared_ptr<Chunk>& chunk) {
    if (!chunk || !texture_report_export::hasTexturedModel(chunk->frame()))
        return false;
    // No selected filter is asked back, because the extension of the name decides the image format
    // in processChunk.
    path = export_command::chooseOutputFile(services(), texture_report_export::textureFilters(), nullptr);
    if (path.empty())
        return false;
    // An empty set stands for all frames, so a choice left from an earlier run must be dropped
    // even when no frame dialog follows.
    frames.clear();
    if (chunk->frameCount() >= 2) {
        QVariantMap values{{"frames", QVariantList()}};
        if (!services().execDialog("ExportTextureDialog", values))
            return false;
        // These are positions in the chunk, not frame keys: position 0 is the frame whose files
        // get number 1.
        for (const QVariant& position : values.value("frames").toList())
            frames.insert(std::size_t(position.toULongLong()));
    }
    return true;
}

WriteSet CommandExportTexture::filesToWrite(const std::shared_ptr<Chunk>& chunk) {
    WriteSet set;
    if (!chunk || path.empty())
        return set;
    // The chunk's total decides, not the number of frames chosen: one frame picked out of three
    // still gets its number.
    const bool numbered = chunk->frameCount() > 1;
    for (const std::shared_ptr<Frame>& frame : frame_files::selectedFrames(chunk, frames)) {
        if (!texture_report_export::hasTexturedModel(frame))
            continue;
        // For the third frame "t{frame}_.png" is first numbered to "t{frame}_3.png" and then
        // expanded to "t3_3.png".
        const std::string output = expandFileNameTemplate(
            numbered ? frame_files::numberedFrameFileName(path, frame->index() + 1) : path, frame, 0);
        // Page 0 keeps the name and later pages add their index: tex.jpg, then tex1.jpg.
        for (const uint64_t page : frame->model()->textureIndices())
            set.add(texture_pages::pageFileName(output, page));
    }
    return set;
}

bool CommandExportTexture::processChunk(const std::shared_ptr<Chunk>& chunk, ProgressCallback* progress) {
    if (!chunk)
        return false;
    const std::vector<std::shared_ptr<Frame>> chosen = frame_files::selectedFrames(chunk, frames);
    // Nothing selected is a success, not a failure.
    if (chosen.empty())
        return true;
    if (progress)
        progress->status("Saving textures...");
    const bool numbered = chunk->frameCount() > 1;
    // A double keeps the shares below from being cut to whole numbers: with four frames the second
    // covers 25 to 50.
    const double n = double(chosen.size());
    for (std::size_t i = 0; i < chosen.size(); ++i) {
        const std::shared_ptr<Frame>& frame = chosen[i];
        // A skipped frame reports nothing; its share is passed over by the next frame or by the
        // final 100.
        if (!texture_report_export::hasTexturedModel(frame))
            continue;
        // Numbered first, so that a "{frame}" in the name is expanded in the numbered path.
        const std::string framePath =
            numbered ? frame_files::numberedFrameFileName(path, frame->index() + 1) : path;
        const std::string output = expandFileNameTemplate(framePath, frame, 0);
        if (progress) {
            progress->subrange(100.0 * double(i) / n, 100.0 * double(i + 1) / n);
            progress->progress(0);
        }
        // The pages are written in the format the name's extension gives: a name of no image
        // format would fail at the first page with no word.
        if (imageFormatFromPath(output) == 0) {
            // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole name
            // is printed.
            std::cout << "can't export texture: " << output.substr(output.find_last_of('/') + 1)
                      << ": the name's extension is no image format's (jpg, png, tif, bmp, exr)" << std::endl;
            return false;
        }
        const std::shared_ptr<MeshModel> model = frame->model();
        // A page is decoded first here when nothing showed it: one that does not decode is named,
        // in one line with its file and reason.
        const UnsaidReads oneLine;
        // All pages of the frame are tried before exportTexture runs, so a bad page leaves none of
        // this frame's files half done. Files of frames already exported stay.
        for (const uint64_t page : model->textureIndices()) {
            const std::shared_ptr<Texture> texture = model->texture(page);
            if (texture && texture->failsToDecode()) {
                std::cout << "can't export texture: " << texture->decodeFault() << std::endl;
                return false;
            }
        }
        if (!model->exportTexture(output))
            return false;
        if (progress)
            progress->progress(100);
    }
    if (progress) {
        // The range is widened to the whole again, or the last 100 would count only within the
        // last frame's share.
        progress->subrange(0, 100);
        progress->progress(100);
    }
    return true;
}

QList<BatchParameter*> CommandExportTexture::batchParameters() {
    // The row is refilled from path on each call. The returned pointer leads into this command, so
    // the list must not outlive it.
    setPathRecord(batchSlots[0], path, texture_report_export::textureFilters().join(";;"));
    return {&batchSlots[0]};
}

void CommandExportTexture::applyBatchParameters() {
    path = batchSlots[0].currentValue.toString().toStdString();
    // The batch form has no row for frames, so an earlier choice is cleared and every textured
    // frame is exported.
    frames.clear();
}

// ---------------------------------------------------------------- report

bool CommandExportReport::isApplicable(const std::shared_ptr<Chunk>& chunk) {
    const std::shared_ptr<Frame> frame = chunk ? chunk->frame() : nullptr;
    // Only the active frame is judged; tie points in another frame do not enable the command.
    return frame && TaskExportReport().isApplicableToFrame(frame);
}

std::set<std::int32_t> CommandExportReport::selectFrames(const std::shared_ptr<Chunk>& chunk) const {
    const std::shared_ptr<Frame> frame = chunk ? chunk->frame() : nullptr;
    if (!frame)
        return {};
    // The key, not the position, limits the run, the network record and filesToWrite to this
    // frame.
    return {frame->key()};
}

bool CommandExportReport::configureChunk(const std::shared_ptr<Chunk>& chunk) {
    if (!isApplicable(chunk))
        return false;
    task_.path = export_command::chooseOutputFile(
        services(), {texture_report_export::kReportFilter, QStringLiteral("All Files (*.*)")}, nullptr);
    return !task_.path.empty();
}

WriteSet CommandExportReport::filesToWrite(const std::shared_ptr<Chunk>& chunk) {
    WriteSet set;
    // A null chunk gives an empty list, so selectFrames is not reached with null. As it returns a
    // single key, at most one name is added.
    for (const std::shared_ptr<Frame>& frame :
         chunk ? chunk->frames() : std::vector<std::shared_ptr<Frame>>())
        if (frame && selectFrames(chunk).count(frame->key()) && !task_.path.empty())
            set.add(expandFileNameTemplate(task_.path, frame, 0));
    // The report is a PDF document whatever its name says.
    set.refused = export_command::extensionRefusal(
        task_.path, {{texture_report_export::kReportFilter, QStringLiteral(".pdf"), 0}}, 0);
    return set;
}

QList<BatchParameter*> CommandExportReport::batchParameters() {
    setPathRecord(batchSlots[0], task_.path, texture_report_export::kReportFilter);
    return {&batchSlots[0]};
}

void CommandExportReport::applyBatchParameters() {
    // The batch path is given its .pdf here, while a path from the file dialog stays as chosen and
    // has its extension judged in filesToWrite.
    task_.path = export_command::withExtension(batchSlots[0].currentValue.toString().toStdString(), ".pdf");
}
