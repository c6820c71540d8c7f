/*
 * Gives the UI services their default answers and the error handling that commands share. Defaults
 * either fall back to a simpler service of the same interface or answer that there is nothing to
 * show or follow, so an implementation overrides only what it can do better. runGuarded is the
 * outer boundary for errors: what the work throws, including errors raised again by
 * runWithProgress, becomes a text through errorText and one warning.
 */
#include "commands/ui_services.h"

#include <new>
#include <stdexcept>

#include <QCoreApplication>

#include "commands/secret_store.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/workspace.h"
#include "foundation/progress.h"
#include "tasks/task_project.h"

UiServices::~UiServices() = default;

QString UiServices::chooseSaveFileUnasked(const QString& caption, const QString& folderKey,
                                          const QString& filter, QString* selectedFilter) {
    return chooseSaveFile(caption, folderKey, filter, selectedFilter);
}

bool UiServices::currentViewpoint(Viewpoint&) {
    return false;
}

void UiServices::showWarningDetails(const QString& text, const QString&) {
    showWarning(text);
}

// The store is made at the first call and then shared by all services that keep this default.
SecretStore& UiServices::secretStore() {
    static KeychainSecretStore keychain;
    return keychain;
}

bool UiServices::followNetworkBatch(const std::shared_ptr<Workspace>&) {
    return true;
}

// The ignored list is left untouched, so a true result here names no photos to leave out.
bool UiServices::checkImagesIgnoring(const std::shared_ptr<Chunk>& chunk,
                                     const std::set<std::int32_t>& frameKeys,
                                     const std::set<std::int32_t>& cameraKeys, std::vector<IgnoredPhoto>&) {
    return checkImagesOfFrames(chunk, frameKeys, cameraKeys);
}

void UiServices::openMesh(const std::shared_ptr<MeshModel>&) {}

// Looks from the workspace down to chunks and frames and stops at the first modified one; null
// entries are skipped, and no workspace means nothing to save.
bool UiServices::hasUnsavedChanges(const std::shared_ptr<Workspace>& workspace) {
    if (!workspace)
        return false;
    if (workspace->isModified())
        return true;
    for (const std::shared_ptr<Chunk>& chunk : workspace->chunks()) {
        if (!chunk)
            continue;
        if (chunk->isModified())
            return true;
        for (const std::shared_ptr<Frame>& frame : chunk->frames())
            if (frame && frame->isModified())
                return true;
    }
    return false;
}

bool UiServices::saveProjectAs(const std::shared_ptr<Workspace>& workspace) {
    const QString path =
        chooseSaveFile(QCoreApplication::translate("MainWindow", "Save Project As"), "project",
                       QCoreApplication::translate("MainWindow", "Lumakorde Project Files (*.lkz)"), nullptr);
    if (path.isEmpty() || !workspace)
        return false;
    TaskSaveProject save;
    save.path = path.toStdString();
    save.compression = settings().value("main/lkz_compression", 6).toInt();
    // The lambda uses the local save by reference, which holds because runWithProgress waits for
    // the work to end.
    return runWithProgress(
        [&](ProgressCallback* progress) { return save.applyToDocument(workspace, progress); });
}

// False can mean that the work returned false or that it threw; only in the second case is a
// warning shown here.
bool UiServices::runGuarded(const std::function<bool()>& work) {
    try {
        return work();
    } catch (...) {
        showWarning(ui_services::errorText(std::current_exception()));
        return false;
    }
}

namespace ui_services {

QString errorsText(const char* source) {
    return QCoreApplication::translate("Errors", source);
}

// Raises the error again just to sort it by type, so the pointer must not be null. The catch-all
// has to stay last.
QString errorText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const aborted&) {
        return errorsText("Aborted by user");
    } catch (const std::bad_alloc&) {
        return errorsText("Not enough memory");
    } catch (const opencl_not_found&) {
        return errorsText("OpenCL not supported");
    } catch (...) {
        return errorsText("Unexpected error");
    }
}

}  // namespace ui_services

// This type matches none of the named handlers in errorText, so under runGuarded the user reads
// "Unexpected error" and not the text given here.
MissingUiServices::MissingUiServices(const QString& what) : std::logic_error(what.toStdString()) {}
