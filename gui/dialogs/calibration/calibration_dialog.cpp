/*
 * Drives the calibration window as a loop between widgets and the group record current in list_.
 * User edits reach slots, which write into that record and then refresh the window, either through
 * updateControls or, for typed numbers, by redrawing just the dependent values. updateControls
 * goes the other way, from record to widgets, and has to avoid setting off the slots that would
 * write back half-filled widgets. The list, combos and first display are set up before signals are
 * connected, so that construction changes no record. Nothing reaches the chunk until accept hands
 * the records over through applySensors.
 */
#include "gui/dialogs/calibration/calibration_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QDialogButtonBox>
#include <QDoubleValidator>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSplitter>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/photos/metadata.h"
#include "document/photos/photo.h"
#include "document/records/camera.h"
#include "gui/dialogs/calibration/calibration_files.h"

namespace {

// The free helpers have no tr() of their own, so the translation context is named explicitly.
// Without a matching translation Qt returns the source text unchanged.
QString calibrationText(const char* text) {
    return QCoreApplication::translate("CalibrationDialog", text);
}

// Formats to six significant digits, not six decimals: 8333.3333 becomes "8333.33" and 1234567
// becomes "1.23457e+06". A value read back from an edit therefore carries this rounding.
QString sixDigits(double value) {
    return QString::number(value, 'g', 6);
}

// Text that is no number reads as 0.
double numberIn(const QLineEdit* edit) {
    return edit->text().toDouble();
}

// Maps an edit's position to the parameter it shows. The order must match the labels in buildForm
// and the order given for CalibrationEdits, or values would appear under the wrong name. The index
// is not checked and must lie in 0..10. The result points into c, so it is valid as long as c is.
double* calibrationParameter(Calibration& c, int index) {
    double* const fields[11] = {&c.fx, &c.fy, &c.cx, &c.cy, &c.skew, &c.k1,
                                &c.k2, &c.k3, &c.k4, &c.p1, &c.p2};
    return fields[index];
}

// Types whose parameters, pixel size and focal length can be edited here. Any other type,
// Spherical included, takes the branch of updateControls that blanks and disables these controls.
bool editableType(int32_t type) {
    return type == Calibration::Frame || type == Calibration::Fisheye;
}

}  // namespace

CalibrationDialog::CalibrationDialog(const std::shared_ptr<Chunk>& chunk, QWidget* parent)
    : QDialog(parent, Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint), chunk_(chunk) {
    initCalibrationImages();
    photoEnabled_ = QIcon(QStringLiteral(":/images/icon16_photo_enabled.png"));
    photoDisabled_ = QIcon(QStringLiteral(":/images/icon16_photo_disabled.png"));
    buildForm();
    // The type value travels as item data, and the code finds entries with findData and
    // currentData. Entries can thus be reordered without changing what is stored in a record.
    cameraType_->addItem(calibrationText("Frame"), int(Calibration::Frame));
    cameraType_->addItem(calibrationText("Fisheye"), int(Calibration::Fisheye));
    cameraType_->addItem(calibrationText("Spherical"), int(Calibration::Spherical));
    // The data values 0 for Auto and 1 for Precalibrated are what onInitialTypeChanged,
    // updateControls and the sensor value slots compare against.
    initialType_->addItem(calibrationText("Auto"), 0);
    initialType_->addItem(calibrationText("Precalibrated"), 1);
    for (QLineEdit* edit : {pixelWidth_, pixelHeight_, focalLength_})
        edit->setPlaceholderText(calibrationText("unknown"));

    list_->setChunk(chunk_);
    list_->loadSensors();
    list_->removeEmptyRecords();

    // Owned by the dialog rather than by a menu, because onContextMenu builds a new menu on each
    // request and adds this same action to it.
    actionCreateGroup_ = new QAction(calibrationText("Create Group"), this);
    cameras_->setRootIsDecorated(false);
    cameras_->setHeaderLabels({calibrationText("Image"), calibrationText("Resolution"),
                               calibrationText("Camera model"), calibrationText("Focal length"),
                               calibrationText("Date & time")});
    cameras_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Rows can be dragged out of the tree, but nothing can be dropped on it. The per-row drag flag
    // is set in fillCameraTree.
    cameras_->setDragEnabled(true);
    cameras_->setAcceptDrops(false);
    cameras_->setDragDropMode(QAbstractItemView::DragOnly);
    cameras_->setContextMenuPolicy(Qt::CustomContextMenu);
    cameras_->setSortingEnabled(true);
    cameras_->sortByColumn(0, Qt::AscendingOrder);

    list_->resetItems();
    list_->updateItems();
    updateControls();

    for (QLineEdit* edit : {pixelWidth_, pixelHeight_, focalLength_})
        edit->setValidator(new QDoubleValidator(edit));
    for (const CalibrationEdits* tab : {&initial_, &adjusted_})
        for (QLineEdit* edit : tab->edits)
            edit->setValidator(new QDoubleValidator(edit));

    // Connected after the first fill. Earlier, adding the first combo item or showing the first
    // record would already have run slots that write into records.
    connect(list_, &QListWidget::currentItemChanged, this, &CalibrationDialog::onRecordChanged);
    connect(cameras_, &QWidget::customContextMenuRequested, this, &CalibrationDialog::onContextMenu);
    connect(initial_.load, &QToolButton::clicked, this, &CalibrationDialog::onInitialImport);
    connect(initial_.save, &QToolButton::clicked, this, &CalibrationDialog::onInitialExport);
    connect(adjusted_.load, &QToolButton::clicked, this, &CalibrationDialog::onRefinedImport);
    connect(adjusted_.save, &QToolButton::clicked, this, &CalibrationDialog::onRefinedExport);
    // currentIndexChanged also fires when code sets the index, unlike the textEdited signal used
    // for the edits. That is why updateControls blocks initialType_ and fix_, whose toggled signal
    // behaves the same way, while onCameraModelChanged checks for an unchanged type.
    connect(cameraType_, &QComboBox::currentIndexChanged, this, &CalibrationDialog::onCameraModelChanged);
    connect(initialType_, &QComboBox::currentIndexChanged, this, &CalibrationDialog::onInitialTypeChanged);
    connect(fix_, &QCheckBox::toggled, this, &CalibrationDialog::onFixCalibrationChanged);
    // textEdited reports typing but not setText, so showCalibration and updateControls can fill
    // the edits without the values being stored again.
    connect(focalLength_, &QLineEdit::textEdited, this, &CalibrationDialog::onFocalLengthEdited);
    connect(pixelWidth_, &QLineEdit::textEdited, this, &CalibrationDialog::onPixelSizeEdited);
    connect(pixelHeight_, &QLineEdit::textEdited, this, &CalibrationDialog::onPixelSizeEdited);
    for (QLineEdit* edit : initial_.edits)
        connect(edit, &QLineEdit::textEdited, this, &CalibrationDialog::onInitialEdited);
    for (QLineEdit* edit : adjusted_.edits)
        connect(edit, &QLineEdit::textEdited, this, &CalibrationDialog::onRefinedEdited);
    connect(actionCreateGroup_, &QAction::triggered, this, &CalibrationDialog::onContextPhotoCreateGroup);
}

CalibrationDialog::~CalibrationDialog() = default;

// Creates the widgets and the tab order but puts no data in them. It must run before the rest of
// the constructor, which uses list_, the combos, the edits and cameras_ straight away.
void CalibrationDialog::buildForm() {
    setObjectName(QStringLiteral("CalibrationDialog"));
    setWindowTitle(calibrationText("Camera Calibration"));
    resize(765, 663);
    auto* layout = new QVBoxLayout(this);
    auto* horizontal = new QSplitter(Qt::Horizontal, this);
    list_ = new ListSensors(horizontal);
    horizontal->addWidget(list_);
    auto* vertical = new QSplitter(Qt::Vertical, horizontal);
    horizontal->addWidget(vertical);
    // Extra width goes to the right-hand pane, so the list keeps its size when the window grows.
    // The starting widths add up to the dialog's own: 190 + 575 = 765.
    horizontal->setStretchFactor(1, 1);
    // Wide enough for an entry's "<n> images, <w>x<h> pix" line.
    horizontal->setSizes({190, 575});

    auto* settings = new QWidget(vertical);
    auto* settingsLayout = new QVBoxLayout(settings);
    settingsLayout->setContentsMargins(0, 0, 0, 0);
    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(calibrationText("Camera type:")), 0, 0);
    cameraType_ = new QComboBox;
    grid->addWidget(cameraType_, 0, 1, 1, 3);
    grid->addWidget(new QLabel(calibrationText("Pixel size (mm):")), 1, 0);
    pixelWidth_ = new QLineEdit;
    pixelHeight_ = new QLineEdit;
    grid->addWidget(pixelWidth_, 1, 1);
    grid->addWidget(new QLabel(calibrationText("x")), 1, 2);
    grid->addWidget(pixelHeight_, 1, 3);
    grid->addWidget(new QLabel(calibrationText("Focal length (mm):")), 2, 0);
    focalLength_ = new QLineEdit;
    grid->addWidget(focalLength_, 2, 1, 1, 3);
    grid->setColumnStretch(0, 2);
    // The grid's labels and edits were created without a parent. They get settings as their parent
    // here, when the grid joins its layout.
    settingsLayout->addLayout(grid);

    tabs_ = new QTabWidget;
    // Same order as calibrationParameter. Entry i labels edit i on both tabs.
    const char* const labels[11] = {
        "fx:", "fy:", "cx:", "cy:", "skew:", "k1:", "k2:", "k3:", "k4:", "p1:", "p2:"};
    // Builds one tab page and fills the given edits. The Type combo and the Fix check box exist on
    // the Initial page alone, so initialType_ and fix_ are set by the first of the two calls and
    // left as they are by the second.
    auto buildTab = [&](CalibrationEdits& edits, bool initialTab) {
        auto* page = new QWidget;
        auto* tabGrid = new QGridLayout(page);
        if (initialTab) {
            tabGrid->addWidget(new QLabel(calibrationText("Type:")), 0, 0);
            initialType_ = new QComboBox;
            tabGrid->addWidget(initialType_, 0, 1);
        }
        auto* buttons = new QHBoxLayout;
        buttons->addStretch(1);
        edits.load = new QToolButton;
        edits.load->setText(QStringLiteral("..."));
        edits.load->setIcon(QIcon(QStringLiteral(":/images/icon16_open.png")));
        edits.load->setToolTip(calibrationText("Load"));
        edits.save = new QToolButton;
        edits.save->setText(QStringLiteral("..."));
        edits.save->setIcon(QIcon(QStringLiteral(":/images/icon16_save.png")));
        edits.save->setToolTip(calibrationText("Save"));
        buttons->addWidget(edits.load);
        buttons->addWidget(edits.save);
        tabGrid->addLayout(buttons, 0, 2, 1, 2);
        for (int i = 0; i < 11; ++i) {
            edits.edits[i] = new QLineEdit;
            // fx..skew in the left column, k1..p2 in the right one.
            const int row = i < 5 ? i + 1 : i - 4;
            // Row and column for some indices: fx (0) is at row 1 left, skew (4) at row 5 left, k1
            // (5) at row 1 right and p2 (10) at row 6 right. Each label is followed by its edit in
            // the next column.
            const int column = i < 5 ? 0 : 2;
            tabGrid->addWidget(new QLabel(calibrationText(labels[i])), row, column);
            tabGrid->addWidget(edits.edits[i], row, column + 1);
        }
        if (initialTab) {
            fix_ = new QCheckBox(calibrationText("Fix calibration"));
            // Row 6 is free on the left because fx..skew end at row 5, so the box sits beside p2.
            tabGrid->addWidget(fix_, 6, 0, 1, 2);
        }
        // Row 7 is empty and takes the spare height, which keeps the fields together at the top.
        tabGrid->setRowStretch(7, 1);
        return page;
    };
    tabs_->addTab(buildTab(initial_, true), calibrationText("Initial"));
    tabs_->addTab(buildTab(adjusted_, false), calibrationText("Adjusted"));
    settingsLayout->addWidget(tabs_);
    vertical->addWidget(settings);

    cameras_ = new QTreeWidget(vertical);
    vertical->addWidget(cameras_);
    layout->addWidget(horizontal, 1);

    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    box->setCenterButtons(true);
    connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(box);

    // Start of the keyboard order. It comes after all the layouts are in place, because
    // setTabOrder needs both widgets in the same window and many of them gained their parent
    // through a layout.
    QWidget* order[] = {list_,
                        box->button(QDialogButtonBox::Ok),
                        box->button(QDialogButtonBox::Cancel),
                        cameraType_,
                        pixelWidth_,
                        pixelHeight_,
                        focalLength_,
                        tabs_,
                        initialType_,
                        initial_.load,
                        initial_.save};
    QWidget* last = nullptr;
    // Links each widget to the one before it. The first call just remembers its widget, since
    // there is nothing to link from yet.
    auto chain = [&last](QWidget* next) {
        if (last)
            setTabOrder(last, next);
        last = next;
    };
    for (QWidget* w : order)
        chain(w);
    for (QLineEdit* edit : initial_.edits)
        chain(edit);
    chain(fix_);
    chain(adjusted_.load);
    chain(adjusted_.save);
    for (QLineEdit* edit : adjusted_.edits)
        chain(edit);
    chain(cameras_);
}

// The records go into the chunk before the dialog closes. Cancel is connected to QDialog::reject,
// which skips this step, so pending edits are then dropped along with the list.
void CalibrationDialog::accept() {
    list_->applySensors();
    QDialog::accept();
}

// A user calibration made for another type is passed over, so changing the camera type falls back
// to automatic values. With a focal length and both pixel sizes known, the focal length in pixels
// is their quotient: 24 mm / 0.004 mm = 6000. If one of the three is 0, meaning unknown, the
// values from initCalibration stand and there is no division by zero.
Calibration CalibrationDialog::initialCalibrationOf(const SensorRecord& record) {
    if (record.hasUserCalibration && record.userCalibration.type == record.type)
        return record.userCalibration;
    Calibration result = initCalibration(record.type, record.width, record.height);
    if (editableType(record.type) && record.focalLength != 0 && record.pixelWidth != 0 &&
        record.pixelHeight != 0) {
        result.fx = record.focalLength / record.pixelWidth;
        result.fy = record.focalLength / record.pixelHeight;
    }
    return result;
}

// Fills all eleven edits of a tab, or clears them when calibration is null. Read-only applies to
// the edits alone; the Load and Save buttons are not touched.
void CalibrationDialog::showCalibration(const CalibrationEdits& edits, const Calibration* calibration,
                                        bool isEditable) {
    for (int i = 0; i < 11; ++i) {
        QLineEdit* edit = edits.edits[i];
        if (calibration) {
            // calibrationParameter needs a non-const object to hand out pointers into, hence the
            // copy.
            Calibration copy = *calibration;
            edit->setText(sixDigits(*calibrationParameter(copy, i)));
        } else {
            edit->clear();
        }
        edit->setReadOnly(!isEditable);
    }
}

// Rebuilds a whole calibration from the text of a tab. It starts from initCalibration so that
// whatever the eleven edits do not cover matches the record's type and size. All eleven are
// replaced on every call, and an empty edit gives 0.
Calibration CalibrationDialog::readEdits(const CalibrationEdits& edits, const SensorRecord& record) const {
    Calibration result = initCalibration(record.type, record.width, record.height);
    for (int i = 0; i < 11; ++i)
        *calibrationParameter(result, i) = numberIn(edits.edits[i]);
    return result;
}

// Shows the current record in every control to the right of the list. Without a current record it
// leaves the controls as they are. It may be called again after any change to the record, since it
// derives everything afresh from there.
void CalibrationDialog::updateControls() {
    const ListSensors::RecordPtr record = list_->currentRecord();
    if (!record)
        return;
    // Announced like a user's pick; the slot finds the type already stored.
    cameraType_->setCurrentIndex(cameraType_->findData(int(record->type)));
    if (editableType(record->type)) {
        // The flag alone is not enough: after a change of camera type the record may still hold a
        // calibration for the former type. It stays stored and shows again if that type is chosen
        // again.
        const bool precalibrated = record->hasUserCalibration && record->userCalibration.type == record->type;
        {
            // Without the blocker a switch to Precalibrated would run onInitialTypeChanged, which
            // reads the edits. At this point they still show the previous group, whose values
            // would be stored in this record.
            const QSignalBlocker block(initialType_);
            initialType_->setCurrentIndex(initialType_->findData(precalibrated ? 1 : 0));
        }
        {
            // An unblocked change would run onFixCalibrationChanged, which calls back into this
            // function before it has finished.
            const QSignalBlocker block(fix_);
            fix_->setChecked(record->fixed);
        }
        fix_->setEnabled(true);
        const Calibration initial = initialCalibrationOf(*record);
        showCalibration(initial_, &initial, precalibrated);
        const bool adjusted = record->hasCalibration && record->calibration.type == record->type;
        showCalibration(adjusted_, adjusted ? &record->calibration : nullptr, adjusted);
        for (QLineEdit* edit : {pixelWidth_, pixelHeight_, focalLength_})
            edit->setEnabled(true);
        focalLength_->setText(record->focalLength == 0 ? QString() : sixDigits(record->focalLength));
        // One known size is enough to show both, so a width of 0.004 with no height reads "0.004"
        // and "0". Both are left empty, showing the "unknown" placeholder, when neither is known.
        if (record->pixelWidth != 0 || record->pixelHeight != 0) {
            pixelWidth_->setText(sixDigits(record->pixelWidth));
            pixelHeight_->setText(sixDigits(record->pixelHeight));
        } else {
            pixelWidth_->clear();
            pixelHeight_->clear();
        }
        // A 0 from the EXIF getters stands for a missing value here.
        auto exif = [](double value) { return value == 0 ? calibrationText("unknown") : sixDigits(value); };
        const std::pair<double, double> pixel = record->exifPixelSize();
        focalLength_->setToolTip(calibrationText("Camera focal length in mm.\nEXIF value: ") +
                                 exif(record->exifFocalLength()));
        pixelWidth_->setToolTip(calibrationText("Camera pixel width in mm.\nEXIF value: ") +
                                exif(pixel.first));
        pixelHeight_->setToolTip(calibrationText("Camera pixel height in mm.\nEXIF value: ") +
                                 exif(pixel.second));
        // With a fixed group or no adjusted values, the Adjusted tab is closed off. Initial is
        // made current first, so the tab being disabled is not the one in view. Otherwise the
        // current tab is kept, which lets the user stay on Adjusted while stepping through groups.
        if (record->fixed || !adjusted) {
            tabs_->setCurrentIndex(0);
            tabs_->setTabEnabled(0, true);
            tabs_->setTabEnabled(1, false);
        } else {
            tabs_->setTabEnabled(0, true);
            tabs_->setTabEnabled(1, true);
        }
    } else {
        {
            const QSignalBlocker block(initialType_);
            initialType_->setCurrentIndex(initialType_->findData(1));
        }
        {
            // Blocked because the tick is for display: onFixCalibrationChanged would store fixed =
            // true in the record, and it would remain set after a return to an editable type.
            const QSignalBlocker block(fix_);
            fix_->setChecked(true);
        }
        for (QLineEdit* edit : {pixelWidth_, pixelHeight_, focalLength_}) {
            // A space rather than an empty text, because an empty edit would show its "unknown"
            // placeholder.
            edit->setText(QStringLiteral(" "));
            edit->setEnabled(false);
            edit->setToolTip(QString());
        }
        showCalibration(initial_, nullptr, false);
        showCalibration(adjusted_, nullptr, false);
        tabs_->setCurrentIndex(0);
        // Disabling a tab also disables its page, and with it the Type combo, the Fix check box
        // and the buttons on it. This is why the editable branch alone sets fix_ enabled
        // explicitly.
        tabs_->setTabEnabled(0, false);
        tabs_->setTabEnabled(1, false);
    }
    fillCameraTree(*record);
}

// Lists the cameras of the record, which can differ from the chunk's grouping until OK. The
// selection is taken from the chunk each time, so rows selected in the tree alone are not restored
// by a refill.
void CalibrationDialog::fillCameraTree(const SensorRecord& record) {
    cameras_->clear();
    if (record.cameras.empty())
        return;
    const std::set<int32_t> selected = chunk_ ? chunk_->selectedCameraKeys() : std::set<int32_t>();
    const std::shared_ptr<Frame> frame = chunk_ ? chunk_->frame() : nullptr;
    QList<QTreeWidgetItem*> rows;
    std::vector<int32_t> keys;
    for (const std::shared_ptr<CameraBase>& base : record.cameras) {
        auto* row = new QTreeWidgetItem;
        row->setText(0, QString::fromStdString(base->label()));
        row->setIcon(0, base->enabled() ? photoEnabled_ : photoDisabled_);
        // The key identifies the camera whatever the sort order; selectedCameraKeys reads it back
        // from this role.
        row->setData(0, Qt::UserRole, int(base->key()));
        row->setFlags(row->flags() | Qt::ItemIsDragEnabled);
        // A camera without a counterpart in the frame, or without a photo, still gets a row, with
        // just its label, icon and key.
        const std::shared_ptr<Camera> camera = frame ? frame->camera(base->key()) : nullptr;
        const std::shared_ptr<Photo> photo = camera ? camera->photo() : nullptr;
        if (photo) {
            row->setText(1, QStringLiteral("%1x%2").arg(photo->imageWidth()).arg(photo->imageHeight()));
            if (const std::shared_ptr<MetaData> meta = photo->meta()) {
                row->setText(2, QString::fromStdString(meta->value("Exif/Model", "")));
                if (meta->contains("Exif/FocalLength"))
                    row->setText(
                        3, sixDigits(QString::fromStdString(meta->value("Exif/FocalLength", "")).toDouble()));
                row->setText(4, QString::fromStdString(meta->value("Exif/DateTime", "")));
            }
        }
        rows << row;
        keys.push_back(base->key());
    }
    // The tree sorts rows as they go in, but rows and keys keep the order of record.cameras, so
    // index i still pairs the two. Selecting has to wait until here, because an item has no
    // selection state to change before it belongs to a tree.
    cameras_->addTopLevelItems(rows);
    for (int i = 0; i < rows.size(); ++i)
        if (selected.count(keys[std::size_t(i)]))
            rows[i]->setSelected(true);
}

std::set<int32_t> CalibrationDialog::selectedCameraKeys() const {
    std::set<int32_t> keys;
    for (QTreeWidgetItem* row : cameras_->selectedItems())
        keys.insert(int32_t(row->data(0, Qt::UserRole).toInt()));
    return keys;
}

// The file is read into a local calibration, so a cancelled or failed load leaves the record
// untouched. On success the values are stored as read, without the six-digit rounding of the
// edits.
void CalibrationDialog::onInitialImport() {
    const ListSensors::RecordPtr record = list_->currentRecord();
    if (!record)
        return;
    Calibration calibration;
    if (!importCalibration(this, *record, calibration))
        return;
    record->userCalibration = calibration;
    record->hasUserCalibration = true;
    list_->updateItems();
    updateControls();
}

// Exports the values behind the Initial tab, computed from the record rather than read from the
// edits, so automatic values go out at full precision.
void CalibrationDialog::onInitialExport() {
    const ListSensors::RecordPtr record = list_->currentRecord();
    if (!record)
        return;
    exportCalibration(this, *record, initialCalibrationOf(*record), chunk_ ? chunk_->workspace() : nullptr);
}

void CalibrationDialog::onRefinedImport() {
    const ListSensors::RecordPtr record = list_->currentRecord();
    if (!record)
        return;
    Calibration calibration;
    if (!importCalibration(this, *record, calibration))
        return;
    record->calibration = calibration;
    record->hasCalibration = true;
    updateControls();
}

void CalibrationDialog::onRefinedExport() {
    const ListSensors::RecordPtr record = list_->currentRecord();
    // The same condition under which updateControls shows adjusted values: a calibration left over
    // from another type is not exported.
    if (!record || !record->hasCalibration || record->calibration.type != record->type)
        return;
    exportCalibration(this, *record, record->calibration, chunk_ ? chunk_->workspace() : nullptr);
}

void CalibrationDialog::onCameraModelChanged() {
    const ListSensors::RecordPtr record = list_->currentRecord();
    if (!record || cameraType_->currentIndex() < 0)
        return;
    const int32_t type = int32_t(cameraType_->currentData().toInt());
    // Ends the round trip in which updateControls sets the combo and the combo signals back here.
    // Stored calibrations are not erased by a change of type; they are ignored while their type
    // differs.
    if (type == record->type)
        return;
    record->type = type;
    list_->updateItems();
    updateControls();
}

// Switching to Precalibrated adopts the numbers on show as the user calibration. Switching to Auto
// just clears the flag.
void CalibrationDialog::onInitialTypeChanged() {
    const ListSensors::RecordPtr record = list_->currentRecord();
    if (!record)
        return;
    const bool precalibrated = initialType_->currentData().toInt() == 1;
    // Must come before updateControls, which would otherwise replace the automatic values in the
    // edits with whatever userCalibration held before.
    if (precalibrated)
        onInitialEdited();
    record->hasUserCalibration = precalibrated;
    list_->updateItems();
    updateControls();
}

void CalibrationDialog::onFixCalibrationChanged() {
    const ListSensors::RecordPtr record = list_->currentRecord();
    if (!record)
        return;
    record->fixed = fix_->isChecked();
    list_->updateItems();
    // Ticking the box closes the Adjusted tab and brings Initial to the front; clearing it opens
    // Adjusted again if the group has matching values.
    updateControls();
}

// Leaves hasUserCalibration alone. When the user types, the edits are writable because the flag is
// already set; when onInitialTypeChanged calls this, it sets the flag itself right afterwards.
void CalibrationDialog::onInitialEdited() {
    const ListSensors::RecordPtr record = list_->currentRecord();
    if (record)
        record->userCalibration = readEdits(initial_, *record);
}

void CalibrationDialog::onRefinedEdited() {
    const ListSensors::RecordPtr record = list_->currentRecord();
    if (record)
        record->calibration = readEdits(adjusted_, *record);
}

// Does not call updateControls, since that would rewrite the edit under the cursor: "24." would
// turn into "24" before the next digit. Just the automatic values are redrawn, and in
// Precalibrated mode the user's numbers stay. Clearing the edit stores 0, which means unknown.
void CalibrationDialog::onFocalLengthEdited() {
    const ListSensors::RecordPtr record = list_->currentRecord();
    if (!record)
        return;
    record->focalLength = numberIn(focalLength_);
    list_->updateItems();
    if (initialType_->currentData().toInt() == 0) {
        const Calibration initial = initialCalibrationOf(*record);
        showCalibration(initial_, &initial, false);
    }
}

// Serves both pixel edits and reads both each time. While one is still empty it reads as 0, and
// initialCalibrationOf keeps the default focal length. As with the focal length, the edits being
// typed in are not rewritten.
void CalibrationDialog::onPixelSizeEdited() {
    const ListSensors::RecordPtr record = list_->currentRecord();
    if (!record)
        return;
    record->pixelWidth = numberIn(pixelWidth_);
    record->pixelHeight = numberIn(pixelHeight_);
    list_->updateItems();
    if (initialType_->currentData().toInt() == 0) {
        const Calibration initial = initialCalibrationOf(*record);
        showCalibration(initial_, &initial, false);
    }
}

void CalibrationDialog::onRecordChanged() {
    updateControls();
}

// The menu opens at the cursor's screen position, so the widget-relative position argument is not
// needed. Without a selected row there is nothing to group and no menu appears.
void CalibrationDialog::onContextMenu(const QPoint&) {
    if (cameras_->selectedItems().isEmpty())
        return;
    QMenu menu(this);
    menu.addAction(actionCreateGroup_);
    menu.exec(QCursor::pos());
}

void CalibrationDialog::onContextPhotoCreateGroup() {
    // The keys are copied out of the tree before the records change, so a refill of the tree
    // during the move cannot alter which cameras are moved.
    const std::set<int32_t> keys = selectedCameraKeys();
    const ListSensors::RecordPtr record = list_->currentRecord();
    if (keys.empty() || !record)
        return;
    const ListSensors::RecordPtr created = list_->addRecord(record);
    list_->moveCameras(keys, created);
    list_->updateItems();
}
