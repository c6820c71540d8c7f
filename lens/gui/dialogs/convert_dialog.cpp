#include "lens/gui/dialogs/convert_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSpacerItem>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "foundation/output_tap.h"
#include "lens/gui/commands/cmd_convert.h"
#include "lens/gui/lens_ui.h"

namespace lens {

namespace {

struct Field {
    int id;
    double CmdConvert::*member;
    const char* key;
};

const Field kFields[] = {
    {1, &CmdConvert::flength, "convert/flength"},
    {2, &CmdConvert::cx, "convert/cx"},
    {3, &CmdConvert::cy, "convert/cy"},
    {4, &CmdConvert::affinity, "convert/affinity"},
    {5, &CmdConvert::skew, "convert/skew"},
    {6, &CmdConvert::k1, "convert/k1"},
    {7, &CmdConvert::k2, "convert/k2"},
    {8, &CmdConvert::k3, "convert/k3"},
    {9, &CmdConvert::k4, "convert/k4"},
    {10, &CmdConvert::p1, "convert/p1"},
    {11, &CmdConvert::p2, "convert/p2"},
    {12, &CmdConvert::pixel_width, "convert/pixel_width"},
    {13, &CmdConvert::pixel_height, "convert/pixel_height"},
    {14, &CmdConvert::sensor_width, "convert/sensor_width"},
    {15, &CmdConvert::sensor_height, "convert/sensor_height"},
    {16, &CmdConvert::scaling, "convert/scaling"},
};

double* fieldOf(CmdConvert& command, int id) {
    for (const Field& field : kFields)
        if (field.id == id)
            return &(command.*field.member);
    return nullptr;
}

struct Row {
    const char* name;
    int id;
};

const Row kPhotoModelerRows[] = {{"Focal length, mm", 1},           {"Format width, mm", 14},
                                 {"Format height, mm", 15},         {"Principal point X, mm", 2},
                                 {"Principal point Y, mm", 3},      {"Radial distortion K1", 6},
                                 {"Radial distortion K2", 7},       {"Radial distortion K3", 8},
                                 {"Decentering distortion P1", 10}, {"Decentering distortion P2", 11}};
const Row kAustralisRows[] = {{"Photosite width, mm", 12},         {"Photosite height, mm", 13},
                              {"Principal distance, mm", 1},       {"Principal point offset X, mm", 2},
                              {"Principal point offset Y, mm", 3}, {"3rd order radial correction", 6},
                              {"5rd order radial correction", 7},  {"7rd order radial correction", 8},
                              {"Decentering correction P1", 10},   {"Decentering correction P2", 11},
                              {"Differential scaling B1", 4},      {"Non-orthogonality B2", 5}};
const Row kCalibCamRows[] = {{"Photosite width, mm", 12},         {"Photosite height, mm", 13},
                             {"Principal distance, mm", 1},       {"Principal point offset X, mm", 2},
                             {"Principal point offset Y, mm", 3}, {"3rd order radial correction", 6},
                             {"5rd order radial correction", 7},  {"7rd order radial correction", 8},
                             {"9rd order radial correction", 9},  {"Decentering correction P1", 10},
                             {"Decentering correction P2", 11},   {"Differential scaling B1", 4},
                             {"Non-orthogonality B2", 5}};
const Row kCalCamRows[] = {{"Principal point X", 2}, {"Principal point Y", 3}, {"Focal length", 1},
                           {"General scaling", 16},  {"Affinity", 4},          {"Skew", 5},
                           {"Radial k1 (^3)", 6},    {"Radial k2 (^5)", 7},    {"Radial k3 (^7)", 8},
                           {"Decentering t1", 10},   {"Decentering t2", 11}};

template <std::size_t N>
std::vector<Row> rows(const Row (&table)[N]) {
    return std::vector<Row>(table, table + N);
}

std::vector<Row> rowsOf(int type) {
    switch (type) {
        case CmdConvert::PhotoModeler:
            return rows(kPhotoModelerRows);
        case CmdConvert::Australis:
            return rows(kAustralisRows);
        case CmdConvert::CalibCam:
            return rows(kCalibCamRows);
        case CmdConvert::CalCam:
            return rows(kCalCamRows);
        default:
            return {};
    }
}

QString sixDigits(double value) {
    return QString::number(value, 'g', 6);
}

const QString kAustralisFilter = QStringLiteral("Australis Camera Parameters (*.txt)");
const QString kPhotoModelerFilter = QStringLiteral("PhotoModeler Camera Calibration (*.ini)");
const QString kCalibCamFilter = QStringLiteral("3DM CalibCam Camera Parameters (*.txt)");
const QString kCalCamFilter = QStringLiteral("CalCam Camera Calibration (*.cal)");

}  // namespace

QWidget* ConvertTreeDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                           const QModelIndex& index) const {
    if (index.column() != 1)
        return nullptr;
    return QItemDelegate::createEditor(parent, option, index);
}

ConvertDialog::ConvertDialog(CmdConvert& command, QWidget* parent)
    : QDialog(parent, Qt::WindowCloseButtonHint), command_(command) {
    setObjectName(QStringLiteral("ConvertDialog"));
    setWindowTitle(tr("Convert"));
    resize(400, 335);
    auto* layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    auto* grid = new QGridLayout();
    grid->setObjectName(QStringLiteral("gridLayout"));
    auto* label = new QLabel(tr("Type:"), this);
    label->setObjectName(QStringLiteral("label"));
    comboType_ = new QComboBox(this);
    comboType_->setObjectName(QStringLiteral("comboType"));
    auto* importBox = new QHBoxLayout();
    importBox->setObjectName(QStringLiteral("horizontalLayout"));
    importBox->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    auto* buttonImport = new QPushButton(tr("Import..."), this);
    buttonImport->setObjectName(QStringLiteral("buttonImport"));
    importBox->addWidget(buttonImport);
    grid->addWidget(label, 0, 0);
    grid->addWidget(comboType_, 0, 1);
    grid->addLayout(importBox, 0, 3);
    auto* label2 = new QLabel(tr("Image width, pix:"), this);
    label2->setObjectName(QStringLiteral("label_2"));
    editImageWidth_ = new QLineEdit(this);
    editImageWidth_->setObjectName(QStringLiteral("editImageWidth"));
    auto* label3 = new QLabel(tr("Image height, pix:"), this);
    label3->setObjectName(QStringLiteral("label_3"));
    editImageHeight_ = new QLineEdit(this);
    editImageHeight_->setObjectName(QStringLiteral("editImageHeight"));
    grid->addWidget(label2, 1, 0);
    grid->addWidget(editImageWidth_, 1, 1);
    grid->addWidget(label3, 1, 2);
    grid->addWidget(editImageHeight_, 1, 3);
    layout->addLayout(grid);
    auto* label19 = new QLabel(tr("Parameters:"), this);
    label19->setObjectName(QStringLiteral("label_19"));
    layout->addWidget(label19);
    treeParameters_ = new QTreeWidget(this);
    treeParameters_->setObjectName(QStringLiteral("treeParameters"));
    treeParameters_->setColumnCount(2);
    layout->addWidget(treeParameters_);
    auto* buttonBox =
        new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    buttonBox->setCenterButtons(true);
    layout->addWidget(buttonBox);
    connect(buttonBox, &QDialogButtonBox::accepted, this, &ConvertDialog::accept);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &ConvertDialog::reject);

    QSettings settings;
    command_.calib_type = settings.value(QStringLiteral("convert/calib_type"), command_.calib_type).toInt();
    command_.width = settings.value(QStringLiteral("convert/width"), command_.width).toInt();
    command_.height = settings.value(QStringLiteral("convert/height"), command_.height).toInt();
    for (const Field& field : kFields)
        command_.*field.member =
            settings.value(QString::fromUtf8(field.key), command_.*field.member).toDouble();

    treeParameters_->setItemDelegate(new ConvertTreeDelegate(treeParameters_));
    comboType_->addItem(QStringLiteral("PhotoModeler"), int(CmdConvert::PhotoModeler));
    comboType_->addItem(QStringLiteral("Australis"), int(CmdConvert::Australis));
    comboType_->addItem(QStringLiteral("3DM CalibCam"), int(CmdConvert::CalibCam));
    comboType_->addItem(QStringLiteral("CalCam"), int(CmdConvert::CalCam));
    connect(buttonImport, &QPushButton::clicked, this, &ConvertDialog::onImport);
    connect(comboType_, qOverload<int>(&QComboBox::currentIndexChanged), this, &ConvertDialog::onTypeChanged);
    // Connected before the values are first shown: each comes back through onItemChanged and is
    // kept as the six-digit number the table shows.
    connect(treeParameters_, &QTreeWidget::itemChanged, this, &ConvertDialog::onItemChanged);
    treeParameters_->setHeaderLabels({tr("Parameter"), tr("Value")});
    treeParameters_->setRootIsDecorated(true);
    treeParameters_->setColumnWidth(0, 180);
    refresh();
}

void ConvertDialog::onTypeChanged() {
    command_.calib_type = comboType_->currentData().toInt();
    buildRows(command_.calib_type);
    showValues();
}

void ConvertDialog::onItemChanged(QTreeWidgetItem* item, int column) {
    (void)column;
    const int id = item->data(0, Qt::UserRole).toInt();
    const double value = item->text(1).toDouble();
    if (double* field = fieldOf(command_, id))
        *field = value;
    item->setText(1, sixDigits(value));
}

void ConvertDialog::onImport() {
    const QString filter =
        QStringList{kAustralisFilter, kPhotoModelerFilter, kCalibCamFilter, kCalCamFilter}.join(
            QStringLiteral(";;"));
    QString selected = kAustralisFilter;
    const QString path = lensUi().openFileNameFiltered(this, QString(), QString(), filter, &selected);
    const std::string utf8 = path.toUtf8().toStdString();
    if (utf8.empty())
        return;
    bool read = false;
    const OutputTap tap;
    if (selected == kPhotoModelerFilter)
        read = command_.importPhotoModeler(utf8);
    else if (selected == kCalibCamFilter)
        read = command_.importCalibCam(utf8);
    else if (selected == kCalCamFilter)
        read = command_.importCalCam(utf8);
    else
        read = command_.importAustralis(utf8);
    if (!read)
        showRefusal(this, QStringLiteral("Can't load data"), printedLines(tap));
    refresh();
}

void ConvertDialog::refresh() {
    // The combo's own signal would rebuild the rows of the type it passes through.
    {
        const QSignalBlocker blocker(comboType_);
        comboType_->setCurrentIndex(comboType_->findData(command_.calib_type, Qt::UserRole));
    }
    editImageWidth_->setText(QString::number(command_.width));
    editImageHeight_->setText(QString::number(command_.height));
    buildRows(command_.calib_type);
    showValues();
}

void ConvertDialog::buildRows(int type) {
    treeParameters_->clear();
    for (const Row& row : rowsOf(type)) {
        auto* item = new QTreeWidgetItem();
        item->setText(0, QString::fromUtf8(row.name));
        item->setFlags(item->flags() | Qt::ItemIsEditable);
        item->setData(0, Qt::UserRole, row.id);
        treeParameters_->addTopLevelItem(item);
    }
}

void ConvertDialog::showValues() {
    for (int i = 0; i < treeParameters_->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = treeParameters_->topLevelItem(i);
        const double* field = fieldOf(command_, item->data(0, Qt::UserRole).toInt());
        item->setText(1, sixDigits(field ? *field : 0.0));
    }
}

void ConvertDialog::accept() {
    command_.calib_type = comboType_->currentData().toInt();
    command_.width = editImageWidth_->text().toInt();
    command_.height = editImageHeight_->text().toInt();
    QSettings settings;
    settings.setValue(QStringLiteral("convert/width"), command_.width);
    settings.setValue(QStringLiteral("convert/height"), command_.height);
    settings.setValue(QStringLiteral("convert/calib_type"), command_.calib_type);
    for (const Field& field : kFields)
        settings.setValue(QString::fromUtf8(field.key), sixDigits(command_.*field.member));
    QDialog::accept();
}

}  // namespace lens
