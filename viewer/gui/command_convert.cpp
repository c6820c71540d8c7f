/*
 * Converts the chosen datasets in two steps: configure asks for the output and the mesh format in
 * dialogs, and run does the work from the stored answers. execute joins them, with run under the
 * progress dialog and exceptions turned into warnings. The extension of the first dataset picks
 * the conversion in both steps, so the branches of configure and run have to match. run opens no
 * dialogs and can also be called alone once the output and mesh format are set.
 */
#include "viewer/gui/command_convert.h"

#include <filesystem>
#include <iostream>
#include <new>
#include <system_error>

#include <unistd.h>

#include <QCoreApplication>
#include <QFileInfo>

#include "foundation/progress.h"
#include "foundation/utf8.h"
#include "gui/shell/dialog_paths.h"
#include "viewer/convert/archive_converter.h"
#include "viewer/convert/conversion_output.h"
#include "viewer/convert/dense_cloud_merge.h"
#include "viewer/convert/tiles_converter.h"
#include "viewer/datasets/dataset.h"
#include "viewer/datasets/dataset_oc3.h"
#include "viewer/gui/convert_zip_dialog.h"
#include "viewer/gui/message_boxes.h"
#include "viewer/gui/viewer_ui.h"

namespace viewer {

namespace {

// The first two filters share the .zip extension, so configure tells a layer from an archive by
// the filter the user picked, not by the file name.
const char* const kLodTreeFilter = "PhotoMesh Layer (*.zip)";
const char* const kArchiveFilter = "Lumakorde Tile Archive (*.zip)";
const char* const kTilesFilter = "Lumakorde Tiles (*.tls)";
const char* const kCloudFilter = "Lumakorde Dense Cloud (*.oc3)";
const char* const kMeshFormatKey = "main/zip/mesh_format";
const char* const kFolderKey = "export";

// Looks the text up in the "Errors" translation context; without a translation Qt returns the text
// itself.
QString errorText(const char* text) {
    return QCoreApplication::translate("Errors", text);
}

// The lower-case extension with its dot; empty without one.
QString extensionOf(const std::shared_ptr<Dataset>& dataset) {
    // Counts from the last dot: "/data/Town.Final.TLS" gives ".tls", while baseNameOf gives
    // "Town.Final". Lower case lets configure and run compare with plain literals.
    const QString name = QFileInfo(QString::fromStdString(dataset->path())).fileName();
    const qsizetype dot = name.lastIndexOf('.');
    return dot < 0 ? QString() : name.mid(dot).toLower();
}

QString baseNameOf(const std::shared_ptr<Dataset>& dataset) {
    const QString name = QFileInfo(QString::fromStdString(dataset->path())).fileName();
    const qsizetype dot = name.lastIndexOf('.');
    return dot < 0 ? name : name.left(dot);
}

// Turns an exception from the operation into one warning and false. A plain false passes through
// without a message, so the operation has to report such failures itself.
bool runGuarded(ViewerUi& ui, const std::function<bool()>& operation) {
    const char* text = nullptr;
    try {
        return operation();
    } catch (const aborted&) {
        text = "Aborted by user";
    } catch (const std::bad_alloc&) {
        text = "Not enough memory";
    } catch (const opencl_not_found&) {
        text = "OpenCL not supported";
    } catch (...) {
        text = "Unexpected error";
    }
    // Reached only after an exception. The box opens once the handler has ended, not inside it.
    showWarning(ui, mainWindow(), errorText(text));
    return false;
}

// Writes through a temporary file beside the output: the converters leave what they wrote when
// they fail half-way, and the output may be a file the user still needs.
bool writeReplacing(const std::string& output, const std::function<bool(const std::string&)>& write) {
    std::string temporary;
    // The call creates the file and gives back its name. The descriptor is closed at once, since
    // write gets the path and not the descriptor. Lying beside the output, the file can be renamed
    // onto it without crossing file systems.
    const int fd = utf8::createTemporaryBeside(output, temporary);
    if (fd < 0) {
        std::cout << "can't create " << output << std::endl;
        return false;
    }
    ::close(fd);
    // Passing an error code keeps remove and rename from throwing, so a failed cleanup cannot hide
    // the first failure.
    std::error_code error;
    bool written = false;
    try {
        written = write(temporary);
    } catch (...) {
        // Removes the partial file, then passes the exception on, so that runGuarded can still
        // choose its message by type.
        std::filesystem::remove(std::filesystem::path(temporary), error);
        throw;
    }
    if (written) {
        // Until this rename an existing output keeps its old content; on POSIX systems the rename
        // replaces it in one step.
        std::filesystem::rename(std::filesystem::path(temporary), std::filesystem::path(output), error);
        if (error) {
            std::cout << "can't write " << output << ": " << error.message() << std::endl;
            written = false;
        }
    }
    // Covers both a write that returned false and a rename that failed.
    if (!written)
        std::filesystem::remove(std::filesystem::path(temporary), error);
    return written;
}

// The gate of the chosen output, before anything is asked or written: a file that is read (an input
// or an open dataset), one held open elsewhere and a name with no room to be written are refused by
// name; an existing one is asked about once, No by default.
bool approveOutput(ViewerUi& ui, const QString& file, const std::vector<std::shared_ptr<Dataset>>& datasets,
                   const QString& playlist) {
    // The checks run from refusal to question, so the user is not asked to replace a file that
    // would be refused anyway. False means stop, and the user has then seen a warning or declined.
    std::vector<std::string> inputs;
    for (const auto& dataset : datasets)
        inputs.push_back(dataset->path());
    if (!refusedOutput(file.toStdString(), inputs).empty()) {
        showWarning(ui, mainWindow(), openDatasetRefusal(file));
        return false;
    }
    // The window's own playlist is named as such, not as a file another document holds.
    if (!playlist.isEmpty() && !dialog_paths::fileAmong(file, {playlist}).isEmpty()) {
        showWarning(ui, mainWindow(), openPlaylistRefusal(file));
        return false;
    }
    // Another window's project or playlist, a held project's folders, a name with no room.
    if (const QString refused = dialog_paths::writeRefusal(file); !refused.isEmpty()) {
        showWarning(ui, mainWindow(), refused);
        return false;
    }
    // exists() follows links, so a link to a missing target counts as not existing; the second
    // test makes sure such a link is asked about too.
    const QFileInfo existing(file);
    if (!existing.exists() && !existing.isSymLink())
        return true;
    return askQuestion(ui, mainWindow(), dialog_paths::replaceQuestion(file),
                       QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

}  // namespace

CommandConvert::CommandConvert(ViewerUi& ui, std::vector<std::shared_ptr<Dataset>> datasets)
    : ui_(ui), datasets_(std::move(datasets)) {}

// False covers a cancelled dialog as well as a failure. Refusals in configure have shown their own
// warning, so only a false from the conversion gets the general one here.
bool CommandConvert::execute() {
    return runGuarded(ui_, [this] {
        if (!configure())
            return false;
        if (!ui_.runWithProgress(mainWindow(),
                                 [this](ProgressCallback* progress) { return run(progress); })) {
            showWarning(ui_, mainWindow(), errorText("Can't convert dataset"));
            return false;
        }
        return true;
    });
}

// Fills output_ and meshFormat_ for run. Only a return of true means that both can be used:
// cancelling the mesh format dialog returns false with output_ already changed.
bool CommandConvert::configure() {
    if (datasets_.empty())
        return false;
    const QString extension = extensionOf(datasets_.front());
    // One conversion handles one kind of input, so a .tls together with an .oc3 is refused.
    for (const auto& dataset : datasets_) {
        if (extensionOf(dataset) != extension) {
            showWarning(ui_, mainWindow(), errorText("Can't convert mixed data types"));
            return false;
        }
    }
    // For these types run reads only the first dataset, so further ones would be dropped in
    // silence. Several .oc3 files are fine, since they are merged.
    if ((extension == ".tls" || extension == ".zip") && datasets_.size() > 1) {
        showWarning(ui_, mainWindow(), errorText("Can't convert multiple tiled models"));
        return false;
    }
    const QString base = baseNameOf(datasets_.front());
    if (extension == ".tls") {
        // Goes in as the preselected filter and comes back as the chosen one, which is compared
        // below.
        QString filter = kLodTreeFilter;
        const QString file = ui_.chooseSaveFile(
            mainWindow(), QString(), kFolderKey, QString(kLodTreeFilter) + ";;" + kArchiveFilter, &filter,
            base + ".zip", dialog_paths::SaveNaming::ExtensionWhenBare, false);
        if (file.isEmpty() || !approveOutput(ui_, file, datasets_, openPlaylist ? openPlaylist() : QString()))
            return false;
        output_ = file;
        if (filter == kArchiveFilter) {
            const std::unique_ptr<QSettings> store = ui_.settings();
            ConvertZIPDialog dialog(mainWindow());
            // Starts from the format accepted last time, or 11 when none is stored. The new choice
            // is stored only after the dialog is accepted.
            dialog.meshFormat = store->value(kMeshFormatKey, 11).toInt();
            if (ui_.runDialog(dialog) != QDialog::Accepted)
                return false;
            meshFormat_ = dialog.meshFormat;
            store->setValue(kMeshFormatKey, meshFormat_);
        } else {
            // Zero marks the layer output; run tests for it before it uses the value as a mesh
            // format.
            meshFormat_ = 0;
        }
        return true;
    }
    // A "model.zip" is offered as "model.tls". Dense clouds get no suggested name, as there may be
    // several inputs.
    if (extension == ".zip" || extension == ".oc3") {
        const bool tiles = extension == ".zip";
        const QString file = ui_.chooseSaveFile(
            mainWindow(), QString(), kFolderKey, tiles ? kTilesFilter : kCloudFilter, nullptr,
            tiles ? base + ".tls" : QString(), dialog_paths::SaveNaming::ExtensionWhenBare, false);
        if (file.isEmpty() || !approveOutput(ui_, file, datasets_, openPlaylist ? openPlaylist() : QString()))
            return false;
        output_ = file;
        return true;
    }
    // An unknown extension, or none, ends here without a message.
    return false;
}

// Runs on a worker thread under the progress dialog, so messages go to std::cout: Qt widgets
// belong to the GUI thread.
bool CommandConvert::run(ProgressCallback* progress) {
    if (datasets_.empty())
        return false;
    const std::string output = output_.toStdString();
    std::vector<std::string> inputs;
    for (const auto& dataset : datasets_)
        inputs.push_back(dataset->path());
    // Checked again although approveOutput did so, because a caller may set the output and call
    // run without configure.
    const std::string refused = refusedOutput(output, inputs);
    if (!refused.empty()) {
        std::cout << refused << std::endl;
        return false;
    }
    const std::shared_ptr<Dataset>& first = datasets_.front();
    const QString extension = extensionOf(first);
    if (extension == ".tls") {
        // The converter gets the temporary path as its target; the real output is touched only
        // after it returns true.
        return writeReplacing(output, [&](const std::string& target) {
            TilesConverter converter;
            converter.source = first->path();
            converter.output = target;
            converter.textureFormat = 1;
            converter.transform = first->transform();
            converter.crs = first->coordinateSystem();
            // A stored 0 selects the layer with its fixed mesh format 5, while a stored 11 goes on
            // to the archive unchanged.
            if (meshFormat_ == 0) {
                converter.meshFormat = 5;
                return converter.toLodTreeLayer(progress);
            }
            converter.meshFormat = uint32_t(meshFormat_);
            return converter.toArchive(progress);
        });
    }
    if (extension == ".zip") {
        return writeReplacing(output, [&](const std::string& target) {
            ArchiveConverter converter;
            converter.source = first->path();
            converter.output = target;
            converter.transform = first->transform();
            converter.crs = first->coordinateSystem();
            return converter.toTiles(progress);
        });
    }
    if (extension == ".oc3") {
        std::vector<std::shared_ptr<DatasetOC3>> clouds;
        for (const auto& dataset : datasets_) {
            // The extension comes from the path and says nothing about the class, so the cast
            // decides. One dataset of another class stops the run before the merge starts.
            auto cloud = std::dynamic_pointer_cast<DatasetOC3>(dataset);
            if (!cloud) {
                std::cout << "can't load " << dataset->path() << std::endl;
                return false;
            }
            clouds.push_back(std::move(cloud));
        }
        return mergeDenseClouds(output, clouds, progress);
    }
    return false;
}

}  // namespace viewer
