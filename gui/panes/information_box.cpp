/*
 * Collects a few lines of text about a camera or a marker and shows them in a modal dialog with an
 * OK button. The two line builders look the object up in its chunk's active frame and cope with
 * any missing link on the way; show() does the display for both.
 */
#include "gui/panes/information_box.h"

#include <memory>

#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/photos/photo.h"
#include "document/records/camera.h"
#include "document/records/marker.h"
#include "gui/shell/shell_ui_services.h"

namespace information_box {

namespace {

// Looks the text up in the WorkspacePane context; a translation filed under another context is not
// found and the source text appears.
QString text(const char* source) {
    return QCoreApplication::translate("WorkspacePane", source);
}

}  // namespace

// The dialog lives on the stack and owns its layout, text and buttons, so they go when this
// returns.
void show(UiServices& ui, QWidget* parent, const QString& title, const QStringList& lines) {
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("InformationDialog"));
    dialog.setWindowTitle(title);
    auto* layout = new QVBoxLayout(&dialog);
    auto* body = new QPlainTextEdit(lines.join(QLatin1Char('\n')), &dialog);
    body->setReadOnly(true);
    layout->addWidget(body);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    layout->addWidget(buttons);
    execWidgetDialog(ui, dialog);
}

// Without a chunk, frame, camera or photo the path line is left out; the alignment line is there
// in every case.
QStringList cameraLines(const CameraBase& camera) {
    QStringList lines;
    const std::shared_ptr<Chunk> chunk = camera.chunk();
    const std::shared_ptr<Frame> frame = chunk ? chunk->frame() : nullptr;
    const std::shared_ptr<Camera> shot = frame ? frame->camera(camera.key()) : nullptr;
    if (const std::shared_ptr<Photo> photo = shot ? shot->photo() : nullptr)
        lines << text("Path: %1").arg(QString::fromStdString(photo->path()));
    lines << text("Aligned: %1").arg(camera.aligned() ? text("yes") : text("no"));
    return lines;
}

// A marker that is missing from the frame counts as having 0 projections.
QStringList markerLines(const MarkerBase& marker) {
    const std::shared_ptr<Chunk> chunk = marker.chunk();
    const std::shared_ptr<Frame> frame = chunk ? chunk->frame() : nullptr;
    const std::shared_ptr<Marker> placed = frame ? frame->marker(marker.key()) : nullptr;
    const int photos = placed ? int(placed->cameraKeys().size()) : 0;
    return {text("Projections: %1").arg(photos)};
}

void showCamera(UiServices& ui, QWidget* parent, const CameraBase& camera) {
    show(ui, parent, QString::fromStdString(camera.label()), cameraLines(camera));
}

void showMarker(UiServices& ui, QWidget* parent, const MarkerBase& marker) {
    show(ui, parent, QString::fromStdString(marker.label()), markerLines(marker));
}

}  // namespace information_box
