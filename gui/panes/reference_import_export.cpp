/*
 * Moves reference data between the active chunk and the outside: camera and marker references read
 * from or written to a file, GPS positions taken from photo metadata, and locations converted to
 * another coordinate system. The file filter chosen by the user selects the reader or writer, and
 * character-separated files also pass through a dialog that shares its format or options object
 * with them. Cancelling a file or settings dialog returns before the chunk is touched. Once
 * references have changed, updateTransform() runs after the new coordinate system is in place, and
 * projectModified() tells the rest of the program.
 */
#include "gui/panes/reference_import_export.h"

#include <QCoreApplication>

#include <iostream>
#include <vector>

#include "commands/failure_report.h"
#include "commands/ui_services.h"
#include "crs/reference/flight_logs.h"
#include "crs/reference/reference_csv.h"
#include "crs/reference/reference_text.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/photos/file_utils.h"
#include "document/photos/metadata.h"
#include "document/photos/photo.h"
#include "document/records/camera.h"
#include "document/records/frame_base.h"
#include "document/records/marker.h"
#include "foundation/output_tap.h"
#include "foundation/staged_output.h"
#include "foundation/utf8.h"
#include "gui/dialogs/projection_dialog.h"
#include "gui/panes/reference_pane.h"
#include "gui/shell/file_dialogs.h"
#include "gui/shell/message_boxes.h"
#include "gui/shell/scene.h"
#include "gui/shell/shell_ui_services.h"
#include "processing/align/chunk_transform_update.h"
#include "project/ground_control_xml.h"

namespace {

// Gives the free functions' and slots' texts the pane's translation context. Without a
// translation, Qt returns the source text itself.
QString paneText(const char* source) {
    return QCoreApplication::translate("ReferencePane", source);
}

}  // namespace

// ---- The pane's import and export slots ----

void ReferencePane::onImport() {
    const std::shared_ptr<Chunk> chunk = scene_->activeChunk();
    if (!chunk)
        return;
    // Goes in as the preselected filter and comes back as the chosen one. A filter that matches
    // none of the named formats below is handled as character-separated values.
    QString filter = QString::fromLatin1(reference_files::kCsvFilter);
    const QString path =
        chooseOpenFile(this, QString(), QString(), reference_files::importFilters(), &filter);
    if (path.isEmpty())
        return;
    const std::string file = path.toUtf8().toStdString();
    // The box names the file and gives the reason the readers printed, or one said here.
    const OutputTap tap;
    bool read = false;
    // Only the XML reader changes this. For the other formats it stays Parsed, and the parse
    // message below is skipped.
    XMLDocument::ParseResult parsed = XMLDocument::ParseResult::Parsed;
    if (filter == QLatin1String(reference_files::kXmlFilter)) {
        utf8::ifstream stream(file.c_str(), std::ios::binary);
        read = loadReferenceXml(stream, chunk, &parsed);
    } else if (filter == QLatin1String(reference_files::kTelFilter)) {
        read = loadReferenceTel(file, chunk);
    } else if (filter == QLatin1String(reference_files::kMavinciFilter)) {
        read = loadReferenceMavinci(file, chunk);
    } else if (filter == QLatin1String(reference_files::kBramorFilter)) {
        read = loadReferenceBramor(file, chunk);
    } else if (!importCsv(chunk, path, read)) {
        // The user cancelled the dialog: nothing was changed, so there is neither a modified
        // signal nor a warning.
        return;
    }
    // Sent after a failed read as well, since the chunk may have changed by then: importCsv()
    // stores the coordinate system before it reads.
    Q_EMIT projectModified();
    if (read) {
        updateTransform(chunk);
        updateActions();
    } else {
        // An unreadable file is reported ahead of a parse error. The reason is printed, not passed
        // on, because the box below takes its details from the tap, so this has to come first.
        if (const std::string unreadable = unreadableInput(file); !unreadable.empty())
            std::cout << unreadable << std::endl;
        else if (parsed != XMLDocument::ParseResult::Parsed)
            std::cout << file << " " << XMLDocument::describe(parsed) << std::endl;
        const failure_report::Box box =
            failure_report::box(paneText("Can't import reference data"), file, tap);
        if (box.withDetails)
            showWarningDetails(window(), box.text, box.details);
        else
            showWarning(window(), box.text);
    }
}

// Reports two things apart: the return value is false only when the dialog was cancelled, while
// read tells whether the file could be loaded. After a cancel, read is left as the caller set it.
bool ReferencePane::importCsv(const std::shared_ptr<Chunk>& chunk, const QString& path, bool& read) {
    const std::string file = path.toUtf8().toStdString();
    ReferenceFormat format;
    UiServices& ui = scene_->services();
    ImportCSVDialog dialog(format, ui.settings(), this);
    std::vector<std::string> lines;
    {
        // This stream serves only the ten preview lines and closes with the block; the real read
        // opens the file again and starts from its beginning. If the file can't be opened, the
        // dialog still appears, with an empty preview.
        utf8::ifstream preview(file.c_str(), std::ios::binary);
        if (preview.good())
            readPreviewLines(preview, lines, 10);
    }
    dialog.setPreview(lines);
    // Starts from the chunk's own system, so confirming without a change keeps it.
    dialog.setCrs(chunk->crs());
    if (!execWidgetDialog(ui, dialog))
        return false;
    // Stored before the read, so that the reader meets the chunk with the system the user chose
    // for the file's numbers.
    chunk->setCrs(dialog.crs());
    utf8::ifstream stream(file.c_str(), std::ios::binary);
    read = loadReferenceCsv(format, stream, chunk);
    // The reader leaves the entries it could not match in the format object. They are offered as
    // new markers only if the read succeeded.
    if (read && !format.unmatchedEntries.empty())
        createUnmatchedMarkers(chunk, format);
    return true;
}

// Asks about each entry until an answer covers the rest. For entries A, B and C with the answers
// No and Yes to All, A is skipped, B is created, C is created without a question, and created ends
// at 2.
void ReferencePane::createUnmatchedMarkers(const std::shared_ptr<Chunk>& chunk,
                                           const ReferenceFormat& format) {
    int created = 0;
    {
        // One chunk notification for the whole batch.
        ChunkSignalBlocker blocker(*chunk);
        bool ask = true;
        for (const auto& [label, entry] : format.unmatchedEntries) {
            if (ask) {
                const QString text =
                    paneText("Can't find match for '%1' entry. Create new marker?")
                        .arg(QString::fromUtf8(label.data(), static_cast<int>(label.size())));
                const QMessageBox::StandardButton answer = askQuestion(
                    window(), text,
                    QMessageBox::Yes | QMessageBox::YesToAll | QMessageBox::No | QMessageBox::NoToAll);
                if (answer == QMessageBox::No)
                    continue;
                // Leaves the loop but not the method, so markers made for earlier entries stay and
                // are still announced below.
                if (answer == QMessageBox::NoToAll)
                    break;
                if (answer == QMessageBox::YesToAll)
                    ask = false;
            }
            const std::shared_ptr<MarkerBase> marker = chunk->addMarker();
            if (!marker)
                continue;
            marker->reference.location = entry.location;
            marker->reference.locationSet = true;
            marker->setLabel(label);
            ++created;
        }
    }
    // Sent after the blocker's scope has ended, as it would be held back inside. If no marker was
    // made, nothing is sent.
    if (created > 0)
        chunk->emitModified(Chunk::MarkersChanged);
}

void ReferencePane::onExport() {
    const std::shared_ptr<Chunk> chunk = scene_->activeChunk();
    if (!chunk)
        return;
    QString filter = QString::fromLatin1(reference_files::kCsvFilter);
    const QString path = chooseGatedSaveFile(this, chunk->workspace(), QString(), QString(),
                                             reference_files::exportFilters(), &filter);
    if (path.isEmpty())
        return;
    const std::string file = path.toUtf8().toStdString();
    ReferenceExportOptions options;
    // Only the character-separated writer uses the options, so only it needs the dialog. The test
    // has to agree with the choice of writer below, where everything but these two filters goes to
    // saveReferenceCsv().
    if (filter != QLatin1String(reference_files::kXmlFilter) &&
        filter != QLatin1String(reference_files::kTelFilter)) {
        UiServices& ui = scene_->services();
        ExportCSVDialog dialog(options, ui.settings(), this);
        if (!execWidgetDialog(ui, dialog))
            return;
    }
    // Written beside the file and moved over it whole: a write in place would go through a hard
    // link into the file it shares, and a failed one would leave half a file.
    StagedOutput staged(file);
    bool written = false;
    if (staged.ok()) {
        // Binary mode writes the XML's line ends unchanged; the text formats get those of the
        // platform.
        utf8::ofstream stream(staged.path().c_str(), filter == QLatin1String(reference_files::kXmlFilter)
                                                         ? std::ios::out | std::ios::binary
                                                         : std::ios::out);
        if (filter == QLatin1String(reference_files::kXmlFilter))
            written = saveReferenceXml(stream, chunk);
        else if (filter == QLatin1String(reference_files::kTelFilter))
            written = saveReferenceTel(stream, chunk);
        else
            written = saveReferenceCsv(options, stream, chunk);
        // Closing flushes the last buffered data, so an error such as a full disk may show only
        // now. The stream state is therefore read after close(), and the short-circuit keeps
        // commit() from running after any failure.
        stream.close();
        written = written && !stream.fail() && staged.commit();
    }
    // Also reached when the staged file could not be set up, because written is then still false.
    if (!written)
        showWarning(window(), paneText("Can't export reference data"));
}

void ReferencePane::onImportExif() {
    const std::shared_ptr<Chunk> chunk = scene_->activeChunk();
    const std::shared_ptr<Frame> frame = chunk ? chunk->frame() : nullptr;
    if (!frame)
        return;
    const std::vector<std::shared_ptr<Camera>> cameras = frame->cameras();
    if (cameras.empty())
        return;
    // References are gathered first and applied after the question, so the question can give the
    // number of cameras and a refusal leaves them all unchanged.
    std::vector<std::pair<std::shared_ptr<CameraBase>, CameraReference>> found;
    for (const std::shared_ptr<Camera>& camera : cameras) {
        // A camera without a photo, metadata or a base record is passed over. The base is what
        // receives the reference later.
        const std::shared_ptr<Photo> photo = camera ? camera->photo() : nullptr;
        const std::shared_ptr<MetaData> meta = photo ? photo->meta() : nullptr;
        if (!meta || !camera->base())
            continue;
        if (meta->contains("Exif/GPSLongitude") || meta->contains("Exif/GPSLatitude") ||
            meta->contains("Exif/GPSAltitude"))
            found.emplace_back(camera->base(), gpsReferenceFromExif(*meta));
    }
    if (found.empty()) {
        showWarning(window(), paneText("GPS meta data not found"));
        return;
    }
    // Calls translate() directly because the plural form of %n needs the count, which paneText()
    // does not take.
    const QString question =
        QCoreApplication::translate("ReferencePane", "Import GPS data from EXIF for %n cameras?", nullptr,
                                    static_cast<int>(found.size()));
    if (askQuestion(window(), question) != QMessageBox::Yes)
        return;
    for (auto& [camera, reference] : found) {
        reference.rotation = vector3d();
        reference.rotationSet = false;
        reference.locationSet = true;
        reference.enabled = true;
        // Replaces the whole reference, so a rotation that the camera had before is dropped along
        // with its old location.
        camera->reference = reference;
        camera->emitModified(CameraBase::ReferenceChanged);
    }
    // EPSG:4326 is WGS 84 in degrees, the system of GPS positions. It must be set before
    // updateTransform(), which is given only the chunk and would otherwise fit against the former
    // system.
    chunk->setCrs(CoordinateSystem::fromString("EPSG::4326"));
    updateTransform(chunk);
    Q_EMIT projectModified();
    updateActions();
    applyCoordinateKind();
}

void ReferencePane::onConvert() {
    const std::shared_ptr<Chunk> chunk = scene_->activeChunk();
    if (!chunk)
        return;
    const CoordinateSystem source = chunk->crs();
    ProjectionDialog dialog(this);
    dialog.setWindowTitle(paneText("Select Projection"));
    dialog.setCrs(source);
    if (!execWidgetDialog(scene_->services(), dialog))
        return;
    const CoordinateSystem target = dialog.crs();
    // Checked before the first location is rewritten, so an unsupported pair of datums leaves the
    // chunk as it was.
    if (!source.datum().canTransformTo(target.datum())) {
        showWarning(window(), paneText("Selected transformation is not supported."));
        return;
    }
    const matrix4d M = datumTransform(source.datum(), target.datum());
    // Goes from source coordinates to Cartesian ones, through the datum matrix, and into the
    // target system. From WGS 84 to its UTM zone 33N, for instance, longitude 15 and latitude 0
    // become easting 500000 and northing 0.
    const auto convert = [&](vector3d& location) {
        location = target.project(transformPointProjective(M, source.unproject(location)));
    };
    // Markers and cameras whose location is not set are skipped in both loops, as their stored
    // numbers stand for no position.
    for (std::size_t i = 0; i < chunk->markerCount(); ++i) {
        const std::shared_ptr<MarkerBase> marker = chunk->markerAt(i);
        if (!marker || !marker->reference.locationSet)
            continue;
        convert(marker->reference.location);
        marker->emitModified();
    }
    for (std::size_t i = 0; i < chunk->cameraCount(); ++i) {
        const std::shared_ptr<CameraBase> camera = chunk->cameraAt(i);
        if (!camera || !camera->reference.locationSet)
            continue;
        convert(camera->reference.location);
        camera->emitModified(CameraBase::ReferenceChanged);
    }
    // The locations are already in the target system here, so numbers and system agree again
    // before the transform is updated. The loops used the copy in source and did not depend on the
    // chunk's own setting.
    chunk->setCrs(target);
    updateTransform(chunk);
    Q_EMIT projectModified();
    updateActions();
    applyCoordinateKind();
}
