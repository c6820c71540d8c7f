// The Exif values that matter for a calibration, one row per photo of the document (groups in
// order, photos in order): size, date, make, model, focal lengths, aperture, ISO, shutter and the
// focal-plane resolution. Filled once on construction; the caller keeps the Scene idle meanwhile,
// since the document is read directly. A header click sorts by that column's text.
#pragma once

#include <QDialog>

class QTreeWidget;

namespace lens {

class LensDocument;
class LensPhoto;

class ExifDataDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 400;
    static constexpr int kHeight = 300;

    ExifDataDialog(const LensDocument& document, QWidget* parent);

    QTreeWidget* tree() const { return treePhotos_; }

    // The twelve cell texts of a photo's row.
    static QStringList rowTexts(const LensPhoto& photo);

private:
    void fill(const LensDocument& document);

    QTreeWidget* treePhotos_;
};

}  // namespace lens
