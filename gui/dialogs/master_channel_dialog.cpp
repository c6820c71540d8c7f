/*
 * Offers the channels found in the chunk's photos and sets the chosen one as the chunk's master
 * channel. The scan has to run before the dialog is shown, because the show event builds the list
 * from the count it leaves behind. Apply and OK both write to the chunk; Cancel only closes, so it
 * does not take back an earlier Apply.
 */
#include "gui/dialogs/master_channel_dialog.h"

#include <algorithm>

#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/photos/photo.h"
#include "document/records/camera.h"
#include "document/records/frame_base.h"
#include "foundation/image.h"
#include "foundation/imageio/image_io.h"
#include "foundation/progress.h"
#include "foundation/utf8.h"
#include "gui/shell/progress_workers.h"

namespace {

QString trDialog(const char* text) {
    return QCoreApplication::translate("MasterChannelDialog", text);
}

}  // namespace

MasterChannelDialog::MasterChannelDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("MasterChannelDialog"));
    resize(352, 78);
    setWindowTitle(trDialog("Set Master Channel"));
    verticalLayout = new QVBoxLayout(this);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    horizontalLayout = new QHBoxLayout;
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    label = new QLabel(trDialog("Master channel:"), this);
    label->setObjectName(QStringLiteral("label"));
    comboMasterChannel = new QComboBox(this);
    comboMasterChannel->setObjectName(QStringLiteral("comboMasterChannel"));
    horizontalLayout->addWidget(label);
    horizontalLayout->addWidget(comboMasterChannel, 1);
    verticalLayout->addLayout(horizontalLayout);
    verticalLayout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    buttonBox = new QDialogButtonBox(
        QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Apply, Qt::Horizontal, this);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    buttonBox->setCenterButtons(true);
    verticalLayout->addWidget(buttonBox);
    connect(buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The Apply button triggers neither accepted nor rejected of the button box, so it needs a
    // connection of its own.
    connect(buttonBox->button(QDialogButtonBox::Apply), &QPushButton::clicked, this,
            &MasterChannelDialog::apply);
}

// Runs the count under a progress display and returns its result.
bool MasterChannelDialog::scanChannels() {
    return runWithProgress(this, [this](ProgressCallback* progress) { return countChannels(progress); });
}

// Finds the largest number of colour channels in any photo of any frame, reading only the image
// headers. Photos that cannot be opened or read are passed over and do not make the scan fail.
bool MasterChannelDialog::countChannels(ProgressCallback* progress) {
    if (!chunk)
        return false;
    // Starting at 1 keeps at least one channel on offer when no photo can be read.
    channelCount = 1;
    for (std::size_t i = 0; i < chunk->frameCount(); ++i) {
        const std::shared_ptr<Frame> frame = chunk->frameAt(i);
        if (!frame)
            continue;
        for (std::size_t j = 0; j < frame->cameraCount(); ++j) {
            // The percentage covers the cameras of one frame and starts again at 0 for the next.
            if (progress)
                progress->progress(double(j) * 100.0 / double(frame->cameraCount()));
            const std::shared_ptr<Camera> camera = frame->cameraAt(j);
            const std::shared_ptr<Photo> photo = camera ? camera->photo() : nullptr;
            if (!photo)
                continue;
            utf8::ifstream stream(photo->path().c_str(), std::ios::binary);
            ImageInfo info;
            if (!stream || !readImageInfo(stream, 0, photo->layer(), info))
                continue;
            // A header is outside data: a count it gives out of range is no channel count.
            if (info.width == 0 || info.height == 0 || info.channels <= 0 || info.channels > kMaxChannels)
                continue;
            const ChannelLayout layout = channelLayoutOf(info);
            int n = info.channels;
            // Alpha is no channel to choose, so an RGBA image counts 4 - 1 = 3.
            if (layout.alpha >= 0)
                --n;
            // The maximum over all photos: with 3 and 5 channels among them, the list runs to
            // "Channel 5", which the first photos lack.
            channelCount = std::max(channelCount, n);
        }
    }
    return true;
}

void MasterChannelDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Each entry carries the channel as its data: -1 for the default, otherwise the 0-based index.
    // "Channel 1" thus holds 0.
    comboMasterChannel->addItem(trDialog("Default"), -1);
    for (int i = 0; i < channelCount; ++i)
        comboMasterChannel->addItem(trDialog("Channel") + QLatin1Char(' ') + QString::number(i + 1), i);
    const int current = chunk ? chunk->frameBase()->masterChannel() : -1;
    // The entry is found by its data, as its position in the list is one higher than the channel.
    comboMasterChannel->setCurrentIndex(
        comboMasterChannel->findData(current, Qt::UserRole, Qt::MatchExactly));
}

void MasterChannelDialog::apply() {
    // Takes the entry's data and not its position, for the same shift by one.
    const int channel = comboMasterChannel->currentData().toInt();
    if (chunk)
        chunk->setMasterChannel(channel);
}

void MasterChannelDialog::accept() {
    apply();
    QDialog::accept();
}
