#include "lens/gui/dialogs/exif_data_dialog.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QSpacerItem>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "foundation/image_properties.h"
#include "lens/lens_document.h"

namespace lens {

namespace {

const char* const kHeaders[] = {
    QT_TRANSLATE_NOOP("ExifDataDialog", "Photo"),        QT_TRANSLATE_NOOP("ExifDataDialog", "Size"),
    QT_TRANSLATE_NOOP("ExifDataDialog", "Date & time"),  QT_TRANSLATE_NOOP("ExifDataDialog", "Make"),
    QT_TRANSLATE_NOOP("ExifDataDialog", "Model"),        QT_TRANSLATE_NOOP("ExifDataDialog", "Focal length"),
    QT_TRANSLATE_NOOP("ExifDataDialog", "Aperture"),     QT_TRANSLATE_NOOP("ExifDataDialog", "ISO"),
    QT_TRANSLATE_NOOP("ExifDataDialog", "Shutter"),      QT_TRANSLATE_NOOP("ExifDataDialog", "35mm focal"),
    QT_TRANSLATE_NOOP("ExifDataDialog", "Sensor X res"), QT_TRANSLATE_NOOP("ExifDataDialog", "Sensor Y res"),
};
constexpr int kColumns = int(sizeof kHeaders / sizeof kHeaders[0]);

// Real values are single precision, shown with six significant digits.
QString real(float value) {
    return QStringLiteral("%1").arg(double(value), 0, 'g', 6);
}

}  // namespace

ExifDataDialog::ExifDataDialog(const LensDocument& document, QWidget* parent)
    : QDialog(parent, Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("ExifDataDialog"));
    setWindowTitle(tr("EXIF Information"));
    treePhotos_ = new QTreeWidget(this);
    treePhotos_->setObjectName(QStringLiteral("treePhotos"));
    treePhotos_->setRootIsDecorated(false);
    treePhotos_->setSortingEnabled(true);
    treePhotos_->header()->setHighlightSections(false);
    treePhotos_->header()->setProperty("showSortIndicator", true);
    auto* buttonClose = new QPushButton(tr("Close"), this);
    buttonClose->setObjectName(QStringLiteral("buttonClose"));
    buttonClose->setDefault(true);
    connect(buttonClose, &QPushButton::clicked, this, &QDialog::accept);

    auto* buttons = new QHBoxLayout;
    buttons->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    buttons->addWidget(buttonClose);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(treePhotos_);
    layout->addLayout(buttons);
    resize(kWidth, kHeight);
    fill(document);
}

QStringList ExifDataDialog::rowTexts(const LensPhoto& photo) {
    const ImageProperties& meta = photo.meta;
    auto value = [&meta](int32_t key) { return meta.find(key); };
    auto has = [&meta](int32_t key) { return meta.count(key) != 0; };
    auto text = [&](int32_t key) {
        return has(key) ? QString::fromStdString(value(key)->second.toString()) : QString();
    };
    auto number = [&](int32_t key) { return has(key) ? value(key)->second.toFloat() : 0.0f; };

    QStringList cells;
    cells << QString::fromStdString(photo.fileName());
    cells << QStringLiteral("%1x%2").arg(photo.width()).arg(photo.height());
    cells << text(ImageKey::DateTime) << text(ImageKey::Make) << text(ImageKey::Model);
    cells << (has(ImageKey::FocalLength) ? real(number(ImageKey::FocalLength)) : QString());
    cells << (has(ImageKey::FNumber) ? QStringLiteral("F/%1").arg(real(number(ImageKey::FNumber)))
                                     : QString());
    cells << (has(ImageKey::ISOSpeedRatings)
                  ? QString::number(value(ImageKey::ISOSpeedRatings)->second.toInt())
                  : QString());
    QString shutter;
    if (has(ImageKey::ExposureTime)) {
        const float t = number(ImageKey::ExposureTime);
        shutter = t > 0.6f ? real(t) : QStringLiteral("1/%1").arg(real(1.0f / t));
    }
    cells << shutter;
    cells << (has(ImageKey::FocalLengthIn35mmFilm) ? real(number(ImageKey::FocalLengthIn35mmFilm))
                                                   : QString());
    // A missing resolution reads as 0, and 0 is shown as nothing.
    for (int32_t key : {int32_t(ImageKey::FocalPlaneXResolution), int32_t(ImageKey::FocalPlaneYResolution)}) {
        const float resolution = number(key);
        cells << (resolution != 0.0f ? real(resolution) : QString());
    }
    return cells;
}

void ExifDataDialog::fill(const LensDocument& document) {
    QStringList headers;
    for (const char* header : kHeaders)
        headers << tr(header);
    treePhotos_->setHeaderLabels(headers);
    for (const LensGroupPtr& group : document.groups)
        for (const LensPhotoPtr& photo : group->photos)
            treePhotos_->addTopLevelItem(new QTreeWidgetItem(rowTexts(*photo)));
    for (int column = 0; column < kColumns; ++column)
        treePhotos_->resizeColumnToContents(column);
}

}  // namespace lens
