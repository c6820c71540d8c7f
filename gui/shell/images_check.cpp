#include "gui/shell/images_check.h"

#include <omp.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <mutex>

#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "commands/ui_services.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/photos/metadata.h"
#include "document/photos/photo.h"
#include "document/records/camera.h"
#include "foundation/elapsed.h"
#include "foundation/parallel_errors.h"
#include "foundation/progress.h"
#include "gui/shell/shell_ui_services.h"

namespace gui {

namespace images_check {

// The stored facts of the photo against the file's; true when the file changed.
bool fileChanged(const Photo& photo, const FileInfo& info) {
    const std::shared_ptr<MetaData> meta = photo.meta();
    const std::string storedSize = meta ? meta->value("System/FileSize", "") : std::string();
    if (parseInt64(storedSize) != info.size)
        return true;
    const std::string storedDate = meta ? meta->value("System/FileModifyDate", "") : std::string();
    return storedDate != info.modified.toString();
}

QString dialogText(const char* source) {
    return QCoreApplication::translate("MissingImagesDialog", source);
}

}  // namespace images_check

UICheckImages::UICheckImages(UiServices& ui, std::vector<std::shared_ptr<Camera>> cameras)
    : services_(ui), readHeader([](const Photo& photo) { return photo.imageInfo(); }) {
    entries.reserve(cameras.size());
    for (std::shared_ptr<Camera>& camera : cameras) {
        ImageCheckEntry entry;
        entry.camera = std::move(camera);
        entries.push_back(std::move(entry));
    }
}

bool UICheckImages::run() {
    if (entries.empty())
        return true;
    std::size_t changed = 0;
    for (ImageCheckEntry& entry : entries) {
        entry.changed = false;
        const std::shared_ptr<Photo> photo = entry.camera ? entry.camera->photo() : nullptr;
        if (!photo)
            continue;
        FileInfo info;
        if (!getFileInfo(photo->path(), info)) {
            entry.fileInfo.size = 0;
            continue;
        }
        entry.fileInfo = info;
        if (images_check::fileChanged(*photo, info)) {
            entry.changed = true;
            ++changed;
        }
    }
    if (changed > 0 &&
        !services_.runWithProgress([this](ProgressCallback* progress) { return loadImageInfo(progress); }))
        return false;

    std::vector<MissingImage> images;
    std::size_t missing = 0;
    std::size_t resized = 0;
    for (const ImageCheckEntry& entry : entries) {
        if (entry.fileInfo.size == 0 || (entry.changed && entry.imageInfo.channels == 0)) {
            images.push_back({entry.camera, 0, 0});
            ++missing;
            continue;
        }
        if (!entry.changed)
            continue;
        const std::int64_t width = static_cast<std::int64_t>(entry.imageInfo.width);
        const std::int64_t height = static_cast<std::int64_t>(entry.imageInfo.height);
        const std::shared_ptr<CameraBase>& base = entry.camera->base();
        if (base && width == base->width() && height == base->height()) {
            entry.camera->photo()->loadFileInfoMeta(entry.fileInfo);
            continue;
        }
        images.push_back({entry.camera, width, height});
        ++resized;
    }
    listed = images;
    if (missing > 0)
        std::cout << missing << " missing images detected" << std::endl;
    if (resized > 0)
        std::cout << resized << " resized images detected" << std::endl;
    return showMissingImagesDialog(services_, images);
}

bool UICheckImages::loadImageInfo(ProgressCallback* progress) {
    if (progress)
        progress->status("Checking for missing images...");
    std::cout << "checking for missing images..." << std::flush;
    const auto start = std::chrono::steady_clock::now();

    ParallelError error;
    std::mutex progressMutex;
    std::size_t done = 0;
    const long count = static_cast<long>(entries.size());
#pragma omp parallel for schedule(dynamic, 1)
    for (long i = 0; i < count; ++i) {
        if (error.failed())
            continue;
        ImageCheckEntry& entry = entries[static_cast<std::size_t>(i)];
        const std::shared_ptr<Photo> photo = entry.camera ? entry.camera->photo() : nullptr;
        if (photo && entry.changed) {
            // A file the reader chokes on is as good as missing; the other files are still checked.
            try {
                entry.imageInfo = readHeader(*photo);
            } catch (...) {
                entry.imageInfo = ImageInfo();
            }
        }
        try {
            std::lock_guard<std::mutex> lock(progressMutex);
            ++done;
            if (progress && !error.failed())
                progress->progress(static_cast<double>(done) * 100.0 / static_cast<double>(count));
        } catch (const std::exception& e) {
            reportException(error, e);
        } catch (...) {
            reportUnknownException(error);
        }
    }
    rethrowStoredError(error);
    if (progress)
        progress->progress(100);
    const double seconds = secondsSince(start);
    std::cout << " done in " << seconds << " sec" << std::endl;
    return true;
}

bool showMissingImagesDialog(UiServices& ui, const std::vector<MissingImage>& images) {
    if (images.empty())
        return true;
    QDialog dialog(nullptr, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    dialog.setObjectName(QStringLiteral("MissingImagesDialog"));
    dialog.setModal(true);
    dialog.setWindowTitle(images_check::dialogText("Missing Images"));
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(
        new QLabel(images_check::dialogText("Some images are either missing or were resized."), &dialog));
    auto* tree = new QTreeWidget(&dialog);
    tree->setHeaderLabels({images_check::dialogText("Path"), images_check::dialogText("Status")});
    for (const MissingImage& image : images) {
        const std::shared_ptr<Photo> photo = image.camera ? image.camera->photo() : nullptr;
        if (!photo)
            continue;
        auto* item = new QTreeWidgetItem(tree);
        item->setText(0, QString::fromStdString(photo->path()));
        item->setText(1, image.width != 0 && image.height != 0 ? images_check::dialogText("Resized")
                                                               : images_check::dialogText("Missing"));
    }
    tree->header()->setStretchLastSection(false);
    tree->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    layout->addWidget(tree);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ignore | QDialogButtonBox::Cancel, &dialog);
    buttons->setCenterButtons(true);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    dialog.resize(600, 400);
    return execWidgetDialog(ui, dialog);
}

bool checkImages(UiServices& ui, const std::vector<std::shared_ptr<Camera>>& cameras,
                 std::vector<MissingImage>* ignored) {
    UICheckImages check(ui, cameras);
    bool result = false;
    if (!ui.runGuarded([&] {
            result = check.run();
            return result;
        }))
        return false;
    if (result && ignored)
        ignored->insert(ignored->end(), check.listed.begin(), check.listed.end());
    return result;
}

bool checkImagesOfFrames(UiServices& ui, const std::shared_ptr<Chunk>& chunk,
                         const std::set<std::int32_t>& frameKeys, const std::set<std::int32_t>& cameraKeys,
                         std::vector<MissingImage>* ignored) {
    std::vector<std::shared_ptr<Camera>> cameras;
    if (chunk) {
        for (const std::shared_ptr<Frame>& frame : chunk->framesByKeys(frameKeys)) {
            if (!frame)
                continue;
            for (std::shared_ptr<Camera>& camera : frame->camerasByKeys(cameraKeys))
                cameras.push_back(std::move(camera));
        }
    }
    return checkImages(ui, cameras, ignored);
}

bool checkImagesOfChunk(UiServices& ui, const std::shared_ptr<Chunk>& chunk,
                        const std::set<std::int32_t>& frameKeys) {
    if (!chunk)
        return checkImages(ui, {});
    return checkImagesOfFrames(ui, chunk, frameKeys.empty() ? chunk->frameKeys() : frameKeys,
                               chunk->enabledCameraKeys());
}

bool checkAllImagesOfChunk(UiServices& ui, const std::shared_ptr<Chunk>& chunk) {
    return checkImagesOfChunk(ui, chunk, {});
}

bool checkImagesOfFrame(UiServices& ui, const std::shared_ptr<Frame>& frame,
                        const std::set<std::int32_t>& cameraKeys) {
    return checkImages(ui, frame ? frame->camerasByKeys(cameraKeys) : std::vector<std::shared_ptr<Camera>>());
}

bool checkAllImagesOfFrame(UiServices& ui, const std::shared_ptr<Frame>& frame) {
    return checkImagesOfFrame(ui, frame, frame ? frame->enabledCameraKeys() : std::set<std::int32_t>());
}

}  // namespace gui
