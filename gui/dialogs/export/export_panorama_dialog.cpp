/*
 * Lets the user turn a panorama of a camera station in quarter turns, watch a preview, and choose
 * the groups, file names and frames to export. The dialog owns the orientation matrix; a turn or a
 * change of camera group posts a request to a worker thread, which renders it and sends the image
 * back through a queued signal. The worker holds a single request slot, so a newer request
 * replaces the waiting one and cancels the blend in progress. Request data is shared under a
 * mutex, while the cancel flag is also read without it during blending. The caller sets the
 * dialog's public values before showing it, because the widgets are filled from them in the show
 * event.
 */
#include "gui/dialogs/export/export_panorama_dialog.h"

#include <cmath>
#include <exception>

#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMutexLocker>
#include <QPixmap>
#include <QRadioButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/records/camera.h"
#include "document/records/chunk_transform.h"
#include "document/records/frame_base.h"
#include "document/records/sensor.h"
#include "document/workspace.h"
#include "exports/images/panorama_blender.h"
#include "foundation/progress.h"
#include "gui/dialogs/processing_dialog_parts.h"

// Resources of a static library are registered by hand, outside any namespace.
static void initPanoramaImages() {
    Q_INIT_RESOURCE(dialog_images);
}

namespace export_panorama_dialog {

namespace {

// Translation context for the texts here, and also handed to the shared helpers that build the
// combo items and the frames group.
const char kContext[] = "ExportPanoramaDialog";

QString text(const char* source) {
    return QCoreApplication::translate(kContext, source);
}

// The blending's progress: a raised cancel flag ends the preview at its next report.
class CancelProgress : public ProgressCallback {
public:
    // Keeps a reference, so the flag must outlive this object and a change made by another thread
    // is seen at the next report.
    explicit CancelProgress(const std::atomic<bool>& cancel) : cancel_(cancel) {}
    // Throwing is the way out of a blend: the exception unwinds through the blender and ends in
    // the catch of ExportPanoramaThread::run.
    void progress(double) override {
        if (cancel_)
            throw aborted();
    }
    void subrange(double, double) override {}
    void status(const char*) override {}

private:
    const std::atomic<bool>& cancel_;
};

QToolButton* turnButton(const char* icon, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setText(QStringLiteral("..."));
    button->setIcon(QIcon(QString::fromLatin1(icon)));
    return button;
}

}  // namespace

}  // namespace export_panorama_dialog

ExportPanoramaThread::ExportPanoramaThread(Renderer renderer, QObject* parent)
    : QThread(parent), renderer_(std::move(renderer)) {}

// Blends a small panorama of one station group. A null image is the answer when the frame or its
// chunk is gone, the key is unknown, the group is not a station, no camera qualifies or the blend
// yields nothing.
QImage ExportPanoramaThread::renderPreview(const std::shared_ptr<Frame>& frame, std::int32_t groupKey,
                                           const Orientation& orientation, ProgressCallback* progress) {
    const std::shared_ptr<Chunk> chunk = frame ? frame->chunk() : nullptr;
    if (!chunk)
        return QImage();
    const std::shared_ptr<CameraGroup> group = chunk->cameraGroup(groupKey);
    if (!group || group->type() != CameraGroup::Station)
        return QImage();
    panorama::PanoramaBlender blender;
    blender.layout = ChannelLayout::fromPreset(ChannelLayout::RGBA);
    matrix3d M;
    for (int k = 0; k < 9; ++k)
        M[k] = orientation[static_cast<std::size_t>(k)];
    // The transpose of a rotation is its inverse, so this takes the chunk's own rotation out of
    // the result. With an identity orientation just that inverse remains.
    blender.rotation = multiplyMatrix3x3(transposeMatrix3x3(chunk->frameBase()->transform().rotation()), M);
    std::set<int32_t> keys;
    for (const auto& camera : chunk->cameras()) {
        const auto cameraGroup = camera->group();
        // A camera may have no group, so the pointer is tested before its key is read.
        if (camera->enabled() && camera->aligned() && cameraGroup && cameraGroup->key() == groupKey)
            keys.insert(camera->key());
    }
    const std::vector<std::shared_ptr<Camera>> cameras = frame->camerasByKeys(keys);
    if (cameras.empty())
        return QImage();
    const auto pano =
        panorama::blendPanorama(blender, cameras, kPreviewWidth, kPreviewHeight, progress, true);
    if (!pano || pano->channels < 1)
        return QImage();
    // QImage pads each RGB888 line to a multiple of 4 bytes: a width of 5 takes 15 bytes of pixels
    // in a 16 byte line. Lines are therefore addressed through scanLine and not by one running
    // offset.
    QImage out(static_cast<int>(pano->width), static_cast<int>(pano->height), QImage::Format_RGB888);
    const int n = pano->channels;
    for (uint64_t y = 0; y < pano->height; ++y) {
        const unsigned char* in = pano->row(y);
        uchar* line = out.scanLine(static_cast<int>(y));
        for (uint64_t x = 0; x < pano->width; ++x) {
            const unsigned char* p = in + x * static_cast<uint64_t>(n);
            // With three or more channels the first three are copied and the rest dropped; with
            // fewer, the first is repeated as grey. For n = 4 and x = 2, bytes 8 to 10 of the
            // input go to bytes 6 to 8 of the line.
            for (int c = 0; c < 3; ++c)
                line[3 * x + static_cast<uint64_t>(c)] = n >= 3 ? p[c] : p[0];
        }
    }
    return out;
}

// Stores the request and returns without waiting for the render. There is one slot, not a queue:
// three quick clicks may lead to a single render, that of the last orientation.
void ExportPanoramaThread::requestPreview(const std::shared_ptr<Frame>& frame, std::int32_t groupKey,
                                          const Orientation& orientation) {
    QMutexLocker locker(&lock_);
    pending_ = true;
    frame_ = frame;
    groupKey_ = groupKey;
    orientation_ = orientation;
    // Raised under the lock, because run clears it under the same lock while taking the request.
    // Outside it, run could clear the flag of a request it had not yet taken.
    cancel_ = true;
}

void ExportPanoramaThread::run() {
    // One object serves all the renders, since it reads the live flag and keeps no state of its
    // own.
    export_panorama_dialog::CancelProgress progress(cancel_);
    while (!stop_) {
        bool pending = false;
        std::shared_ptr<Frame> frame;
        std::int32_t key = 0;
        Orientation orientation{};
        {
            QMutexLocker locker(&lock_);
            pending = pending_;
            // The stored frame is a weak reference. Locking it keeps the frame alive for this
            // render; if it has already gone, the renderer gets null.
            frame = frame_.lock();
            key = groupKey_;
            orientation = orientation_;
            pending_ = false;
            cancel_ = false;
        }
        // The idle sleep comes after the lock is released, so requestPreview is not held up by it.
        // A new request may wait about 100 ms before it starts.
        if (!pending) {
            msleep(100);
            continue;
        }
        // The render runs without the lock, so new requests can be posted meanwhile. Everything
        // thrown is caught here, as an exception that left run would end the program.
        try {
            const QImage image = renderer_(frame, key, orientation, &progress);
            // A request that came while blending makes this preview stale: the newer one follows.
            if (!cancel_)
                Q_EMIT previewReady(image);
        } catch (...) {
            // A cancel or a failed blend: nothing is shown, the next request is served.
        }
    }
}

ExportPanoramaDialog::ExportPanoramaDialog(QWidget* parent, ExportPanoramaThread::Renderer renderer)
    : QDialog(parent, Qt::WindowCloseButtonHint),
      thread_(new ExportPanoramaThread(std::move(renderer), this)) {
    using export_panorama_dialog::text;
    using export_panorama_dialog::turnButton;
    // Has to come before the buttons are made, since their icons are loaded from these resources.
    initPanoramaImages();
    setWindowTitle(text("Export Panorama"));

    auto* preview = new QGroupBox(text("Preview"), this);
    preview->setObjectName(QStringLiteral("groupBox_3"));
    auto* previewGrid = new QGridLayout(preview);
    previewGrid->setColumnStretch(1, 1);
    previewGrid->addWidget(new QLabel(text("Camera group:"), preview), 0, 0);
    comboGroup = new QComboBox(preview);
    previewGrid->addWidget(comboGroup, 0, 1);
    labelPreview = new QLabel(text("Preview"), preview);
    labelPreview->setFrameShape(QFrame::StyledPanel);
    labelPreview->setAlignment(Qt::AlignCenter);
    labelPreview->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    previewGrid->addWidget(labelPreview, 1, 0, 1, 2);
    buttonUp = turnButton(":/images/icon16_arrow_up.png", preview);
    buttonLeft = turnButton(":/images/icon16_arrow_left.png", preview);
    buttonRight = turnButton(":/images/icon16_arrow_right.png", preview);
    buttonDown = turnButton(":/images/icon16_arrow_down.png", preview);
    buttonRotateLeft = turnButton(":/images/icon16_arrow_anticlockwise.png", preview);
    buttonRotateRight = turnButton(":/images/icon16_arrow_clockwise.png", preview);
    auto* arrows = new QGridLayout;
    arrows->addWidget(buttonUp, 0, 1);
    arrows->addWidget(buttonLeft, 1, 0);
    arrows->addWidget(buttonRight, 1, 2);
    arrows->addWidget(buttonDown, 2, 1);
    auto* rotations = new QHBoxLayout;
    rotations->addWidget(buttonRotateLeft);
    rotations->addWidget(buttonRotateRight);
    auto* column = new QVBoxLayout;
    column->addStretch(1);
    column->addLayout(arrows);
    column->addStretch(1);
    column->addLayout(rotations);
    column->addStretch(1);
    previewGrid->addLayout(column, 1, 2);

    auto* parameters = new QGroupBox(text("Parameters"), this);
    parameters->setObjectName(QStringLiteral("groupBox"));
    auto* parameterGrid = new QGridLayout(parameters);
    parameterGrid->addWidget(new QLabel(text("Export panoramas for:"), parameters), 0, 0);
    comboTarget = new QComboBox(parameters);
    parameterGrid->addWidget(comboTarget, 0, 1);
    parameterGrid->addWidget(new QLabel(text("File names:"), parameters), 1, 0);
    editTemplate = new QLineEdit(parameters);
    parameterGrid->addWidget(editTemplate, 1, 1);

    groupFrames = new FramesGroup(export_panorama_dialog::kContext, this);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setCenterButtons(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &ExportPanoramaDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &ExportPanoramaDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(preview, 1);
    layout->addWidget(parameters);
    layout->addWidget(groupFrames);
    layout->addWidget(buttons);

    connect(buttonUp, &QToolButton::clicked, this, &ExportPanoramaDialog::onButtonUp);
    connect(buttonDown, &QToolButton::clicked, this, &ExportPanoramaDialog::onButtonDown);
    connect(buttonLeft, &QToolButton::clicked, this, &ExportPanoramaDialog::onButtonLeft);
    connect(buttonRight, &QToolButton::clicked, this, &ExportPanoramaDialog::onButtonRight);
    connect(buttonRotateLeft, &QToolButton::clicked, this, &ExportPanoramaDialog::onButtonRotateLeft);
    connect(buttonRotateRight, &QToolButton::clicked, this, &ExportPanoramaDialog::onButtonRotateRight);
    // This connection also starts the first preview: filling the combo in showEvent changes its
    // index.
    connect(comboGroup, &QComboBox::currentIndexChanged, this, &ExportPanoramaDialog::updatePreview);
    connect(comboTarget, &QComboBox::currentIndexChanged, this, &ExportPanoramaDialog::updateControls);
    connect(groupFrames->customRange, &QRadioButton::toggled, this, &ExportPanoramaDialog::updateControls);
    // The signal is emitted on the worker thread, and widgets may be touched on the GUI thread
    // alone. The queued connection moves the call there.
    connect(thread_, &ExportPanoramaThread::previewReady, this, &ExportPanoramaDialog::previewReady,
            Qt::QueuedConnection);
    resize(kWidth, kHeight);
    // Started last, with the result already connected. The thread idles until a request is posted.
    thread_->start(QThread::InheritPriority);
}

// The thread is a child object that QObject would delete later, and Qt aborts when a running
// QThread is destroyed. It must therefore have finished before this body ends.
ExportPanoramaDialog::~ExportPanoramaDialog() {
    if (thread_->isRunning()) {
        thread_->stop();
        thread_->wait();
    }
}

// Returns m times a quarter turn about the given axis, with both matrices stored row by row. From
// the identity, axis 2 and sign +1 give {0, -1, 0, 1, 0, 0, 0, 0, 1}, apart from a tiny rounding
// residue because cos of the rounded angle is not exactly 0.
ExportPanoramaDialog::Orientation ExportPanoramaDialog::turned(const Orientation& m, int axis, int sign) {
    const double angle = sign * 1.5707963267948966;
    const double c = std::cos(angle);
    const double s = std::sin(angle);
    Orientation r{};
    switch (axis) {
        case 0:
            r = {1, 0, 0, 0, c, -s, 0, s, c};
            break;
        case 1:
            r = {c, 0, s, 0, 1, 0, -s, 0, c};
            break;
        // Takes axis 2 and also any value other than 0 and 1.
        default:
            r = {c, -s, 0, s, c, 0, 0, 0, 1};
            break;
    }
    Orientation out{};
    // The turn is the right-hand factor, and the order matters because rotations about different
    // axes do not commute. For i = 0 and j = 1 the sum is m[0] * r[1] + m[1] * r[4] + m[2] * r[7].
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t j = 0; j < 3; ++j)
            out[3 * i + j] = m[3 * i] * r[j] + m[3 * i + 1] * r[3 + j] + m[3 * i + 2] * r[6 + j];
    return out;
}

// Turns accumulate in the public orientation, which exec returns to the caller after acceptance.
void ExportPanoramaDialog::turn(int axis, int sign) {
    orientation = turned(orientation, axis, sign);
    updatePreview();
}

// Up and down are opposite turns about axis 0, so one undoes the other up to rounding. Left and
// right pair up the same way on axis 1, and the two rotate buttons on axis 2.
void ExportPanoramaDialog::onButtonUp() {
    turn(0, +1);
}
void ExportPanoramaDialog::onButtonDown() {
    turn(0, -1);
}
void ExportPanoramaDialog::onButtonLeft() {
    turn(1, -1);
}
void ExportPanoramaDialog::onButtonRight() {
    turn(1, +1);
}
void ExportPanoramaDialog::onButtonRotateLeft() {
    turn(2, +1);
}
void ExportPanoramaDialog::onButtonRotateRight() {
    turn(2, -1);
}

// Shows a waiting text and posts the current group and orientation. With no group in the combo the
// key is 0, and without a chunk the frame is null; the request is posted all the same.
void ExportPanoramaDialog::updatePreview() {
    const std::int32_t key = comboGroup->count() > 0 ? comboGroup->currentData().toInt() : 0;
    const std::shared_ptr<Frame> frame = chunk ? chunk->frame() : nullptr;
    labelPreview->setPixmap(QPixmap());
    labelPreview->setText(export_panorama_dialog::text("Updating preview..."));
    thread_->requestPreview(frame, key, orientation);
}

// A null image becomes a null pixmap, which still replaces the waiting text, so the label goes
// blank.
void ExportPanoramaDialog::previewReady(const QImage& image) {
    labelPreview->setPixmap(QPixmap::fromImage(image));
}

void ExportPanoramaDialog::updateControls() {
    // A single selected group needs no name template. With one key in groupKeys the field is
    // disabled for "Selected groups" and enabled again for "Active chunk". The fallback -1 keeps
    // an empty combo from counting as target 0.
    const bool single = processing_dialogs::currentValue(comboTarget, -1) == 0 && groupKeys.size() == 1;
    editTemplate->setEnabled(!single);
    groupFrames->updateControls();
}

void ExportPanoramaDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Clearing and refilling would fire updateControls on a half-filled list; it is called once at
    // the end instead.
    comboTarget->blockSignals(true);
    comboTarget->clear();
    if (!groupKeys.empty())
        processing_dialogs::addItems(comboTarget, export_panorama_dialog::kContext, {{"Selected groups", 0}});
    processing_dialogs::addItems(comboTarget, export_panorama_dialog::kContext,
                                 {{"Active chunk", 1}, {"Entire workspace", 2}});
    // The first entry is "Selected groups" when the caller gave keys, otherwise "Active chunk",
    // whose value is 1 and not its index.
    comboTarget->setCurrentIndex(0);
    comboTarget->blockSignals(false);
    // Signals stay on here: the first item added moves the index from -1 to 0, and that requests
    // the preview.
    comboGroup->clear();
    if (chunk) {
        // Without selected groups, the station groups of the chunk are offered.
        const std::set<std::int32_t> offered = groupKeys.empty() ? chunk->stationGroupKeys() : groupKeys;
        for (const auto& group : chunk->cameraGroupsByKeys(offered))
            comboGroup->addItem(QString::fromStdString(group->label()), group->key());
    }
    editTemplate->setText(fileTemplate);
    if (chunk)
        groupFrames->reset(*chunk);
    processing_dialogs::resizeToContents(this);
    updateControls();
}

// Copies the widgets into the public values before the base call closes the dialog, so they are
// ready when exec returns. The template is taken even while its field is disabled.
void ExportPanoramaDialog::accept() {
    target = processing_dialogs::currentValue(comboTarget, 1);
    fileTemplate = editTemplate->text();
    frames = chunk ? groupFrames->selection(*chunk) : std::set<std::uint64_t>();
    QDialog::accept();
}

namespace export_panorama_dialog {

bool exec(QWidget* parent, const std::shared_ptr<Workspace>& workspace, QVariantMap& values) {
    ExportPanoramaDialog dialog(parent);
    dialog.chunk = workspace ? workspace->activeChunk() : nullptr;
    // A missing entry reads as an empty list, which leaves no selected groups.
    for (const QVariant& key : values.value(QStringLiteral("groups")).toList())
        dialog.groupKeys.insert(key.toInt());
    const QVariantList rotation = values.value(QStringLiteral("rotation")).toList();
    // A shorter list replaces just the leading entries of the matrix, and anything past nine is
    // ignored.
    for (int i = 0; i < 9 && i < rotation.size(); ++i)
        dialog.orientation[static_cast<std::size_t>(i)] = rotation[i].toDouble();
    dialog.fileTemplate = values.value(QStringLiteral("template")).toString();
    // On cancel the map is left as it was given, even if the user has turned the preview.
    if (dialog.exec() != QDialog::Accepted)
        return false;
    values[QStringLiteral("scope")] = dialog.target;
    values[QStringLiteral("template")] = dialog.fileTemplate;
    QVariantList turned;
    for (double v : dialog.orientation)
        turned << v;
    values[QStringLiteral("rotation")] = turned;
    values[QStringLiteral("frames")] = processing_dialogs::frameList(dialog.frames);
    return true;
}

}  // namespace export_panorama_dialog
