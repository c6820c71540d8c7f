#include "gui/dialogs/reference_import_dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QRadioButton>
#include <QSettings>
#include <QShowEvent>
#include <QSpinBox>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <vector>

#include "crs/reference/reference_text.h"
#include "document/chunk.h"
#include "document/photos/metadata.h"
#include "document/records/frame_base.h"
#include "gui/dialogs/coordinate_system_combo.h"
#include "gui/shell/csv_column_settings.h"
#include "gui/shell/message_boxes.h"
#include "processing/align/chunk_transform_update.h"

namespace reference_files {

QString importFilters() {
    return QStringList{QString::fromLatin1(kCsvFilter), QString::fromLatin1(kXmlFilter),
                       QString::fromLatin1(kMavinciFilter), QString::fromLatin1(kTelFilter),
                       QString::fromLatin1(kBramorFilter)}
        .join(QStringLiteral(";;"));
}

QString exportFilters() {
    return QStringList{QString::fromLatin1(kCsvFilter), QString::fromLatin1(kXmlFilter),
                       QString::fromLatin1(kTelFilter)}
        .join(QStringLiteral(";;"));
}

std::vector<std::string> previewCells(const std::string& line, const std::string& delimiter, bool combine) {
    if (delimiter.empty())
        return {line};
    std::vector<std::string> cells;
    const char cut = delimiter[0];
    std::size_t begin = 0;
    while (begin < line.size()) {
        const std::size_t next = line.find(cut, begin);
        if (next == std::string::npos) {
            cells.push_back(line.substr(begin));
            break;
        }
        cells.push_back(line.substr(begin, next - begin));
        begin = next + 1;
    }
    if (combine)
        cells.erase(std::remove(cells.begin(), cells.end(), std::string()), cells.end());
    return cells;
}

QStringList axisLabels(const CoordinateSystem& crs) {
    const char* names[3] = {"X", "Y", "Z"};
    if (crs.isGeographic()) {
        names[0] = "Longitude", names[1] = "Latitude", names[2] = "Altitude";
    } else if (crs.isProjected() && crs.method == MethodTransverseMercatorSouth) {
        names[0] = "Westing", names[1] = "Southing", names[2] = "Altitude";
    } else if (crs.isProjected()) {
        names[0] = "Easting", names[1] = "Northing", names[2] = "Altitude";
    }
    QStringList labels;
    for (const char* name : names)
        labels << QCoreApplication::translate("ReferencePane", name) + QLatin1Char(':');
    return labels;
}

}  // namespace reference_files

namespace reference_import_export_detail {

QString text(const char* context, const char* source) {
    return QCoreApplication::translate(context, source);
}

// The delimiter radio buttons in the order they are tested (tab, semicolon, comma, space, other)
// with the line edit of "Other:".
struct DelimiterButtons {
    QRadioButton* buttons[5];
    QLineEdit* other;

    void show(const std::string& delimiter) {
        static const char* const known[] = {"\t", ";", ",", " "};
        for (int i = 0; i < 4; ++i)
            if (delimiter == known[i]) {
                buttons[i]->setChecked(true);
                return;
            }
        buttons[4]->setChecked(true);
        other->setText(QString::fromStdString(delimiter));
    }
    std::string read() const {
        static const char* const known[] = {"\t", ";", ",", " "};
        for (int i = 0; i < 4; ++i)
            if (buttons[i]->isChecked())
                return known[i];
        return other->text().toUtf8().toStdString();
    }
};

// A "Delimiter" group of five radio buttons, the last with its line edit; the buttons go into out.
QGroupBox* delimiterGroup(QWidget* parent, const char* context, const char* prefix, QRadioButton** out,
                          QLineEdit*& other) {
    auto* group = new QGroupBox(text(context, "Delimiter"), parent);
    auto* grid = new QGridLayout(group);
    const char* const texts[] = {"Tab", "Semicolon", "Comma", "Space", "Other:"};
    const char* const names[] = {"Tab", "Semicolon", "Comma", "Space", "Other"};
    for (int i = 0; i < 5; ++i) {
        out[i] = new QRadioButton(text(context, texts[i]), group);
        out[i]->setObjectName(QString::fromLatin1(prefix) + QString::fromLatin1(names[i]));
        grid->addWidget(out[i], i, 0);
    }
    other = new QLineEdit(group);
    grid->addWidget(other, 4, 1);
    grid->setColumnStretch(1, 1);
    return group;
}

QDialogButtonBox* okCancel(QDialog* dialog) {
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    buttons->setObjectName(QStringLiteral("buttonBox"));
    buttons->setCenterButtons(true);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return buttons;
}

QSpinBox* columnSpin(QWidget* parent, const char* name) {
    auto* spin = new QSpinBox(parent);
    spin->setObjectName(QString::fromLatin1(name));
    spin->setRange(1, 99);
    return spin;
}

QString number(double value) {
    return QString::number(value, 'g', 6);
}

double readNumber(const QLineEdit* edit) {
    bool ok = false;
    const double value = QLocale::c().toDouble(edit->text().trimmed(), &ok);
    return ok ? value : 0.0;
}

// An accuracy weighs its measurements by its inverse: only a finite number above 0 is one.
bool readAccuracy(const QLineEdit* edit, double& value) {
    bool ok = false;
    value = QLocale::c().toDouble(edit->text().trimmed(), &ok);
    return ok && std::isfinite(value) && value > 0.0;
}

}  // namespace reference_import_export_detail

using namespace reference_import_export_detail;

// ---- Coordinate system choice ----

CoordinateSystemChoice::CoordinateSystemChoice(QComboBox* combo, bool allowLocal)
    : QObject(combo), combo_(combo), allowLocal_(allowLocal) {
    connect(combo_, &QComboBox::activated, this, &CoordinateSystemChoice::onActivated);
}

void CoordinateSystemChoice::fill(const CoordinateSystem& current, const CoordinateSystem& filter) {
    current_ = current;
    restriction_ = filter.datum();
    fillCoordinateSystemCombo(combo_, current_, restriction_, allowLocal_);
}

void CoordinateSystemChoice::onActivated() {
    current_ = selectedCoordinateSystem(combo_, current_, restriction_, allowLocal_);
    Q_EMIT changed();
}

// ---- Import CSV ----

ImportCSVDialog::ImportCSVDialog(ReferenceFormat& format, QSettings& settings, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      format_(format),
      settings_(settings) {
    const char* const context = "ImportCSVDialog";
    setObjectName(QStringLiteral("ImportCSVDialog"));
    setWindowTitle(text(context, "Import CSV"));
    loadCsvImportSettings(settings_, format_);

    auto* systemGroup = new QGroupBox(text(context, "Coordinate System"), this);
    auto* combo = new QComboBox(systemGroup);
    combo->setObjectName(QStringLiteral("comboCoordinates"));
    (new QVBoxLayout(systemGroup))->addWidget(combo);
    coordinates_ = new CoordinateSystemChoice(combo, true);

    QRadioButton* radios[5];
    QGroupBox* delimiters = delimiterGroup(this, context, "radioDelimiter", radios, editDelimiter_);
    radioTab_ = radios[0], radioSemicolon_ = radios[1], radioComma_ = radios[2], radioSpace_ = radios[3],
    radioOther_ = radios[4];
    editDelimiter_->setObjectName(QStringLiteral("editDelimiter"));
    checkGroup_ = new QCheckBox(text(context, "Combine consecutive delimiters"), delimiters);
    checkGroup_->setObjectName(QStringLiteral("checkGroupDelimiters"));
    static_cast<QGridLayout*>(delimiters->layout())->addWidget(checkGroup_, 5, 0, 1, 2);

    auto* columns = new QGroupBox(text(context, "Columns"), this);
    auto* grid = new QGridLayout(columns);
    spinLabel_ = columnSpin(columns, "spinColumnLabel");
    spinX_ = columnSpin(columns, "spinColumnX");
    spinY_ = columnSpin(columns, "spinColumnY");
    spinZ_ = columnSpin(columns, "spinColumnZ");
    spinYaw_ = columnSpin(columns, "spinColumnYaw");
    spinPitch_ = columnSpin(columns, "spinColumnPitch");
    spinRoll_ = columnSpin(columns, "spinColumnRoll");
    labelX_ = new QLabel(text(context, "X/East:"), columns);
    labelY_ = new QLabel(text(context, "Y/North:"), columns);
    labelZ_ = new QLabel(text(context, "Z/Alt:"), columns);
    labelX_->setObjectName(QStringLiteral("labelX"));
    labelY_->setObjectName(QStringLiteral("labelY"));
    labelZ_->setObjectName(QStringLiteral("labelZ"));
    checkRotation_ = new QCheckBox(text(context, "Load orientation"), columns);
    checkRotation_->setObjectName(QStringLiteral("checkImportRotation"));
    grid->addWidget(new QLabel(text(context, "Label:"), columns), 0, 0);
    grid->addWidget(spinLabel_, 0, 1);
    grid->addWidget(checkRotation_, 0, 2, 1, 2);
    grid->addWidget(labelX_, 1, 0);
    grid->addWidget(spinX_, 1, 1);
    grid->addWidget(new QLabel(text(context, "Yaw:"), columns), 1, 2);
    grid->addWidget(spinYaw_, 1, 3);
    grid->addWidget(labelY_, 2, 0);
    grid->addWidget(spinY_, 2, 1);
    grid->addWidget(new QLabel(text(context, "Pitch:"), columns), 2, 2);
    grid->addWidget(spinPitch_, 2, 3);
    grid->addWidget(labelZ_, 3, 0);
    grid->addWidget(spinZ_, 3, 1);
    grid->addWidget(new QLabel(text(context, "Roll:"), columns), 3, 2);
    grid->addWidget(spinRoll_, 3, 3);

    spinSkipRows_ = new QSpinBox(this);
    spinSkipRows_->setObjectName(QStringLiteral("spinSkipRows"));
    spinSkipRows_->setRange(1, 99);
    treePreview_ = new QTreeWidget(this);
    treePreview_->setObjectName(QStringLiteral("treePreview"));
    treePreview_->setRootIsDecorated(false);

    auto* groups = new QHBoxLayout;
    groups->addWidget(delimiters, 1);
    groups->addWidget(columns, 1);
    auto* skip = new QHBoxLayout;
    skip->addWidget(new QLabel(text(context, "Start import at row:"), this));
    skip->addWidget(spinSkipRows_);
    skip->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(systemGroup);
    layout->addLayout(groups);
    layout->addLayout(skip);
    layout->addWidget(treePreview_, 1);
    layout->addWidget(okCancel(this));
    resize(560, 520);

    showFormat();
    for (QRadioButton* radio : radios)
        connect(radio, &QRadioButton::toggled, this, &ImportCSVDialog::updateControls);
    connect(checkGroup_, &QCheckBox::toggled, this, &ImportCSVDialog::updateControls);
    connect(checkRotation_, &QCheckBox::toggled, this, &ImportCSVDialog::updateControls);
    connect(editDelimiter_, &QLineEdit::textEdited, this, &ImportCSVDialog::updateControls);
    for (QSpinBox* spin : {spinLabel_, spinX_, spinY_, spinZ_, spinYaw_, spinPitch_, spinRoll_})
        connect(spin, QOverload<int>::of(&QSpinBox::valueChanged), this, &ImportCSVDialog::updateControls);
    connect(coordinates_, &CoordinateSystemChoice::changed, this, [this] {
        crs_ = coordinates_->current();
        updateControls();
    });
}

void ImportCSVDialog::showFormat() {
    DelimiterButtons{{radioTab_, radioSemicolon_, radioComma_, radioSpace_, radioOther_}, editDelimiter_}
        .show(format_.delimiter);
    checkGroup_->setChecked(format_.groupDelimiters);
    checkRotation_->setChecked(format_.importRotation);
    spinLabel_->setValue(format_.labelColumn + 1);
    spinX_->setValue(format_.xColumn + 1);
    spinY_->setValue(format_.yColumn + 1);
    spinZ_->setValue(format_.zColumn + 1);
    spinYaw_->setValue(format_.yawColumn + 1);
    spinPitch_->setValue(format_.pitchColumn + 1);
    spinRoll_->setValue(format_.rollColumn + 1);
    spinSkipRows_->setValue(format_.skipRows + 1);
}

void ImportCSVDialog::setPreview(const std::vector<std::string>& lines) {
    preview_ = lines;
    updateControls();
}

void ImportCSVDialog::setCrs(const CoordinateSystem& crs) {
    crs_ = crs;
    coordinates_->fill(crs_, CoordinateSystem());
    updateControls();
}

void ImportCSVDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    coordinates_->fill(crs_, CoordinateSystem());
    updateControls();
}

void ImportCSVDialog::readOptions(ReferenceFormat& format) const {
    format.delimiter =
        DelimiterButtons{{radioTab_, radioSemicolon_, radioComma_, radioSpace_, radioOther_}, editDelimiter_}
            .read();
    format.groupDelimiters = checkGroup_->isChecked();
    format.labelColumn = spinLabel_->value() - 1;
    format.xColumn = spinX_->value() - 1;
    format.yColumn = spinY_->value() - 1;
    format.zColumn = spinZ_->value() - 1;
    format.yawColumn = spinYaw_->value() - 1;
    format.pitchColumn = spinPitch_->value() - 1;
    format.rollColumn = spinRoll_->value() - 1;
    format.skipRows = spinSkipRows_->value() - 1;
    format.importRotation = checkRotation_->isChecked();
}

void ImportCSVDialog::updateControls() {
    const QStringList axes = reference_files::axisLabels(crs_);
    labelX_->setText(axes[0]);
    labelY_->setText(axes[1]);
    labelZ_->setText(axes[2]);
    const bool rotation = checkRotation_->isChecked();
    for (QSpinBox* spin : {spinYaw_, spinPitch_, spinRoll_})
        spin->setEnabled(rotation);
    editDelimiter_->setEnabled(radioOther_->isChecked());
    if (preview_.empty()) {
        treePreview_->setEnabled(false);
        return;
    }
    ReferenceFormat options;
    readOptions(options);
    int count = 1 + std::max({0, options.labelColumn, options.xColumn, options.yColumn, options.zColumn});
    if (rotation)
        count = std::max(count, 1 + std::max({options.yawColumn, options.pitchColumn, options.rollColumn}));
    std::vector<std::vector<std::string>> rows;
    for (const std::string& line : preview_) {
        rows.push_back(reference_files::previewCells(line, options.delimiter, options.groupDelimiters));
        count = std::max(count, static_cast<int>(rows.back().size()));
    }
    QStringList header;
    for (int i = 0; i < count; ++i)
        header << QString();
    // Later roles name a shared column.
    const auto name = [&](int column, const QString& title) {
        if (column >= 0 && column < count)
            header[column] = title;
    };
    const auto withoutColon = [](QString label) { return label.left(label.size() - 1); };
    name(options.labelColumn, text("ImportCSVDialog", "Label"));
    name(options.xColumn, withoutColon(axes[0]));
    name(options.yColumn, withoutColon(axes[1]));
    name(options.zColumn, withoutColon(axes[2]));
    if (rotation) {
        name(options.yawColumn, text("ImportCSVDialog", "Yaw"));
        name(options.pitchColumn, text("ImportCSVDialog", "Pitch"));
        name(options.rollColumn, text("ImportCSVDialog", "Roll"));
    }
    treePreview_->clear();
    treePreview_->setColumnCount(count);
    treePreview_->setHeaderLabels(header);
    for (const std::vector<std::string>& cells : rows) {
        if (cells.empty())
            continue;
        auto* item = new QTreeWidgetItem(treePreview_);
        for (std::size_t i = 0; i < cells.size(); ++i)
            item->setText(static_cast<int>(i),
                          QString::fromUtf8(cells[i].data(), static_cast<int>(cells[i].size())));
    }
    for (int i = 0; i < count; ++i)
        treePreview_->resizeColumnToContents(i);
    treePreview_->setEnabled(true);
}

void ImportCSVDialog::accept() {
    readOptions(format_);
    // An empty delimiter would read every line as one field: no column could be found.
    if (radioOther_->isChecked() && format_.delimiter.empty()) {
        showWarning(this, text("ImportCSVDialog", "Delimiter can't be empty"));
        editDelimiter_->setFocus();
        return;
    }
    if (acceptCsvImportSettings(this, settings_, format_))
        QDialog::accept();
}

// ---- Export CSV ----

ExportCSVDialog::ExportCSVDialog(ReferenceExportOptions& options, QSettings& settings, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      options_(options),
      settings_(settings) {
    const char* const context = "ExportCSVDialog";
    setObjectName(QStringLiteral("ExportCSVDialog"));
    setWindowTitle(text(context, "Export CSV"));
    const int precision = options_.precision;
    loadCsvExportSettings(settings_, options_);
    options_.precision = precision;

    QRadioButton* radios[5];
    QGroupBox* delimiters = delimiterGroup(this, context, "radioSeparator", radios, editSeparator_);
    radioTab_ = radios[0], radioSemicolon_ = radios[1], radioComma_ = radios[2], radioSpace_ = radios[3],
    radioOther_ = radios[4];
    editSeparator_->setObjectName(QStringLiteral("editSeparator"));
    auto* columns = new QGroupBox(text(context, "Columns"), this);
    auto* checks = new QVBoxLayout(columns);
    checkRotation_ = new QCheckBox(text(context, "Save orientation"), columns);
    checkErrors_ = new QCheckBox(text(context, "Save errors"), columns);
    checkEstimated_ = new QCheckBox(text(context, "Save estimated values"), columns);
    checkRotation_->setObjectName(QStringLiteral("checkExportRotation"));
    checkErrors_->setObjectName(QStringLiteral("checkExportErrors"));
    checkEstimated_->setObjectName(QStringLiteral("checkExportEstimated"));
    for (QCheckBox* check : {checkRotation_, checkErrors_, checkEstimated_})
        checks->addWidget(check);
    checks->addStretch(1);
    editPrecision_ = new QLineEdit(this);
    editPrecision_->setObjectName(QStringLiteral("editPrecision"));

    auto* groups = new QHBoxLayout;
    groups->addWidget(delimiters, 1);
    groups->addWidget(columns, 1);
    auto* precisionRow = new QHBoxLayout;
    precisionRow->addWidget(new QLabel(text(context, "Precision:"), this));
    precisionRow->addWidget(editPrecision_);
    precisionRow->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(groups);
    layout->addLayout(precisionRow);
    layout->addStretch(1);
    layout->addWidget(okCancel(this));
    resize(401, 231);

    DelimiterButtons{{radioTab_, radioSemicolon_, radioComma_, radioSpace_, radioOther_}, editSeparator_}
        .show(options_.separator);
    checkRotation_->setChecked(options_.rotation);
    checkErrors_->setChecked(options_.errors);
    checkEstimated_->setChecked(options_.estimated);
    editPrecision_->setText(QString::number(options_.precision));
}

void ExportCSVDialog::accept() {
    const std::string separator =
        DelimiterButtons{{radioTab_, radioSemicolon_, radioComma_, radioSpace_, radioOther_}, editSeparator_}
            .read();
    // Columns written without a separator run together: the file could not be read back.
    if (separator.empty()) {
        showWarning(this, text("ExportCSVDialog", "Delimiter can't be empty"));
        editSeparator_->setFocus();
        return;
    }
    options_.separator = separator;
    options_.rotation = checkRotation_->isChecked();
    options_.errors = checkErrors_->isChecked();
    options_.estimated = checkEstimated_->isChecked();
    options_.precision = editPrecision_->text().trimmed().toInt();
    saveCsvExportSettings(settings_, options_);
    QDialog::accept();
}

// ---- Reference Settings ----

ReferenceSettingsDialog::ReferenceSettingsDialog(const std::shared_ptr<Chunk>& chunk, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint), chunk_(chunk) {
    const char* const context = "ReferenceSettingsDialog";
    setObjectName(QStringLiteral("ReferenceSettingsDialog"));
    setWindowTitle(text(context, "Reference Settings"));
    const auto edit = [this](const char* name) {
        auto* line = new QLineEdit(this);
        line->setObjectName(QString::fromLatin1(name));
        return line;
    };
    auto* systemGroup = new QGroupBox(text(context, "Coordinate System"), this);
    auto* combo = new QComboBox(systemGroup);
    combo->setObjectName(QStringLiteral("comboCoordinates"));
    (new QVBoxLayout(systemGroup))->addWidget(combo);
    coordinates_ = new CoordinateSystemChoice(combo, true);

    auto* accuracy = new QGroupBox(text(context, "Measurement accuracy"), this);
    auto* accuracyGrid = new QGridLayout(accuracy);
    accuracyCameras_ = edit("editAccuracyCameras");
    accuracyMarkers_ = edit("editAccuracyMarkers");
    accuracyScalebars_ = edit("editAccuracyScalebars");
    accuracyProjections_ = edit("editAccuracyProjections");
    accuracyTiepoints_ = edit("editAccuracyTiepoints");
    const std::pair<const char*, QLineEdit*> accuracyRows[] = {
        {"Camera accuracy (m):", accuracyCameras_},
        {"Marker accuracy (m):", accuracyMarkers_},
        {"Scale bar accuracy (m):", accuracyScalebars_},
        {"Projection accuracy (pix):", accuracyProjections_},
        {"Tie point accuracy (pix):", accuracyTiepoints_}};
    int row = 0;
    for (const auto& [label, line] : accuracyRows) {
        accuracyGrid->addWidget(new QLabel(text(context, label), accuracy), row, 0);
        accuracyGrid->addWidget(line, row++, 1);
    }

    auto* correction = new QGroupBox(text(context, "Camera correction"), this);
    auto* correctionGrid = new QGridLayout(correction);
    checkCorrection_ = new QCheckBox(text(context, "Enable correction"), correction);
    checkCorrection_->setObjectName(QStringLiteral("checkCorrection"));
    correctionGrid->addWidget(checkCorrection_, 0, 0, 1, 4);
    const char* const names[] = {"editCorrectionX",   "editCorrectionY",     "editCorrectionZ",
                                 "editCorrectionYaw", "editCorrectionPitch", "editCorrectionRoll"};
    const char* const labels[] = {"X:", "Y:", "Z:", "Yaw:", "Pitch:", "Roll:"};
    for (int i = 0; i < 6; ++i) {
        correction_[i] = edit(names[i]);
        correctionGrid->addWidget(new QLabel(text(context, labels[i]), correction), 1 + i % 3, i < 3 ? 0 : 2);
        correctionGrid->addWidget(correction_[i], 1 + i % 3, i < 3 ? 1 : 3);
    }

    auto* misc = new QGroupBox(text(context, "Miscellaneous"), this);
    auto* miscGrid = new QGridLayout(misc);
    groundAltitude_ = edit("editGroundAltitude");
    miscGrid->addWidget(new QLabel(text(context, "Ground altitude (m):"), misc), 0, 0);
    miscGrid->addWidget(groundAltitude_, 0, 1);
    miscGrid->setColumnStretch(0, 1);
    miscGrid->setColumnStretch(1, 1);

    auto* middle = new QHBoxLayout;
    middle->addWidget(accuracy, 1);
    middle->addWidget(correction, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(systemGroup);
    layout->addLayout(middle);
    layout->addWidget(misc);
    layout->addStretch(1);
    layout->addWidget(okCancel(this));
    resize(489, 339);

    if (chunk_) {
        crs_ = chunk_->crs();
        const FrameBase& base = *chunk_->frameBase();
        accuracyCameras_->setText(number(base.accuracyCameras));
        accuracyMarkers_->setText(number(base.accuracyMarkers));
        accuracyScalebars_->setText(number(base.accuracyScalebars));
        accuracyProjections_->setText(number(base.accuracyProjections));
        accuracyTiepoints_->setText(number(base.accuracyTiepoints));
        const CameraOffset& offset = base.cameraOffset();
        checkCorrection_->setChecked(offset.locationSet || offset.rotationSet);
        if (checkCorrection_->isChecked())
            for (int i = 0; i < 6; ++i)
                correction_[i]->setText(number(i < 3 ? offset.location[i] : offset.rotation[i - 3]));
        const std::shared_ptr<MetaData> meta = chunk_->meta();
        if (meta && meta->contains("ground_altitude"))
            groundAltitude_->setText(number(parseDouble(meta->value("ground_altitude", std::string()))));
    }
    coordinates_->fill(crs_, CoordinateSystem());
    updateControls();
    connect(coordinates_, &CoordinateSystemChoice::changed, this, [this] { crs_ = coordinates_->current(); });
    connect(checkCorrection_, &QCheckBox::toggled, this, &ReferenceSettingsDialog::updateControls);
}

void ReferenceSettingsDialog::updateControls() {
    const bool on = checkCorrection_->isChecked();
    for (QLineEdit* line : correction_) {
        line->setEnabled(on);
        if (!on)
            line->setText(QStringLiteral("0"));
    }
}

void ReferenceSettingsDialog::accept() {
    if (chunk_) {
        QLineEdit* const boxes[] = {accuracyCameras_, accuracyMarkers_, accuracyScalebars_,
                                    accuracyProjections_, accuracyTiepoints_};
        double accuracies[5];
        for (int i = 0; i < 5; ++i)
            if (!readAccuracy(boxes[i], accuracies[i])) {
                showWarning(this, text("ReferenceSettingsDialog", "Accuracy must be a positive number"));
                boxes[i]->setFocus();
                boxes[i]->selectAll();
                return;
            }
        FrameBase& base = *chunk_->frameBase();
        CameraOffset& offset = base.cameraOffset();
        if (checkCorrection_->isChecked()) {
            for (int i = 0; i < 3; ++i) {
                offset.location[i] = readNumber(correction_[i]);
                offset.rotation[i] = readNumber(correction_[i + 3]);
            }
            offset.locationSet = offset.rotationSet = true;
        } else {
            offset.locationSet = offset.rotationSet = false;
        }
        base.accuracyCameras = accuracies[0];
        base.accuracyMarkers = accuracies[1];
        base.accuracyScalebars = accuracies[2];
        base.accuracyProjections = accuracies[3];
        base.accuracyTiepoints = accuracies[4];
        chunk_->setCrs(crs_);
        if (std::shared_ptr<MetaData> meta = chunk_->meta()) {
            if (groundAltitude_->text().trimmed().isEmpty())
                meta->remove("ground_altitude");
            else
                meta->setValue("ground_altitude", doubleToString(readNumber(groundAltitude_)));
        }
        updateTransform(chunk_);
    }
    QDialog::accept();
}
