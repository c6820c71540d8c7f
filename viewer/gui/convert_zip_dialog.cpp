#include "viewer/gui/convert_zip_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace viewer {

namespace {

// Not in code order: the list reads as the formats are known, COLLADA before PLY.
const struct {
    const char* text;
    int code;
} kMeshFormats[] = {
    {"Wavefront OBJ", 1}, {"3DS", 2}, {"VRML", 3}, {"COLLADA", 5}, {"Stanford PLY", 4}, {"OpenCTM", 11},
};

const int kDefaultMeshFormat = 11;

}  // namespace

ConvertZIPDialog::ConvertZIPDialog(QWidget* parent) : QDialog(parent, Qt::WindowCloseButtonHint) {
    setWindowTitle(tr("Convert ZIP"));
    resize(352, 108);
    auto* layout = new QVBoxLayout(this);
    auto* group = new QGroupBox(tr("Parameters"), this);
    auto* row = new QHBoxLayout(group);
    row->addWidget(new QLabel(tr("Mesh format:"), group));
    comboMeshFormat_ = new QComboBox(group);
    comboMeshFormat_->setObjectName("comboMeshFormat");
    row->addWidget(comboMeshFormat_, 1);
    layout->addWidget(group);
    layout->addStretch(1);
    auto* buttons =
        new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
    buttons->setObjectName("buttonBox");
    buttons->setCenterButtons(true);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &ConvertZIPDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &ConvertZIPDialog::reject);
    for (const auto& format : kMeshFormats)
        comboMeshFormat_->addItem(QString::fromUtf8(format.text), format.code);
}

void ConvertZIPDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    comboMeshFormat_->setCurrentIndex(comboMeshFormat_->findData(meshFormat));
}

void ConvertZIPDialog::accept() {
    meshFormat =
        comboMeshFormat_->currentIndex() < 0 ? kDefaultMeshFormat : comboMeshFormat_->currentData().toInt();
    QDialog::accept();
}

}  // namespace viewer
