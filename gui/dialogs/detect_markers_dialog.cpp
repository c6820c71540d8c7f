/*
 * Shows a marker detection task's settings in widgets and copies them back when the user accepts,
 * so a cancel leaves the task untouched. showEvent fills the widgets from the task and the chunk,
 * and accept reads them again, so both pointers have to be set before the dialog is shown. The
 * slider holds the tolerance and the text field mirrors it: slider moves rewrite the text, while
 * typing moves the slider with its signals blocked. Changes of type or frame range go through
 * updateControls, which decides what is enabled. exec passes these classes to the shared runner of
 * frame task dialogs.
 */
#include "gui/dialogs/detect_markers_dialog.h"

#include <algorithm>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "commands/batch_parameter.h"
#include "document/chunk.h"
#include "document/workspace.h"
#include "gui/dialogs/processing_dialog_parts.h"
#include "tasks/task_detect_markers.h"

namespace {

constexpr char kMarkersContext[] = "DetectMarkersDialog";

QString markersText(const char* source) {
    return QCoreApplication::translate(kMarkersContext, source);
}

// Used both as item values and in updateControls, so the list entry and the rule that depends on
// it share one number.
constexpr int kCrossTarget = 8;
constexpr int kCircleTarget = 9;

}  // namespace

DetectMarkersDialog::DetectMarkersDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      comboType(new QComboBox(this)),
      sliderTolerance(new QSlider(Qt::Horizontal, this)),
      editTolerance(new QLineEdit(this)),
      checkInverted(new QCheckBox(markersText("Inverted (white on black)"), this)),
      checkNoParity(new QCheckBox(markersText("Disable parity"), this)),
      groupFrames(new FramesGroup(kMarkersContext, this)) {
    setObjectName(QStringLiteral("DetectMarkersDialog"));
    setWindowTitle(markersText("Detect Markers"));
    comboType->setObjectName(QStringLiteral("comboType"));
    sliderTolerance->setObjectName(QStringLiteral("sliderTolerance"));
    editTolerance->setObjectName(QStringLiteral("editTolerance"));
    checkInverted->setObjectName(QStringLiteral("checkInverted"));
    checkNoParity->setObjectName(QStringLiteral("checkNoParity"));
    // The code travels with the item, so a row number is not a type: "Circular 16 bit" is row 1
    // but has the value 5.
    processing_dialogs::addItems(comboType, kMarkersContext,
                                 {{"Circular 12 bit", 3},
                                  {"Circular 16 bit", 5},
                                  {"Circular 20 bit", 7},
                                  {"Cross (non coded)", kCrossTarget},
                                  {"Circle (non coded)", kCircleTarget}});
    sliderTolerance->setRange(0, 100);
    editTolerance->setFixedWidth(40);

    auto* parameters = new QGroupBox(markersText("Parameters"), this);
    auto* grid = new QGridLayout(parameters);
    grid->addWidget(new QLabel(markersText("Marker type:"), parameters), 0, 0);
    grid->addWidget(comboType, 0, 1, 1, 2);
    grid->addWidget(new QLabel(markersText("Tolerance:"), parameters), 1, 0);
    grid->addWidget(sliderTolerance, 1, 1);
    grid->addWidget(editTolerance, 1, 2);
    grid->addWidget(checkInverted, 2, 0, 1, 3);
    grid->addWidget(checkNoParity, 3, 0);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setCenterButtons(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &DetectMarkersDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(parameters);
    layout->addWidget(groupFrames);
    layout->addItem(new QSpacerItem(20, 10, QSizePolicy::Minimum, QSizePolicy::Expanding));
    layout->addWidget(buttons);

    connect(comboType, qOverload<int>(&QComboBox::currentIndexChanged), this, [this] { updateControls(); });
    // textEdited fires for typing but not for setText, so the text written by updateToleranceText
    // does not come back here.
    connect(editTolerance, &QLineEdit::textEdited, this, [this] { updateTolerancePosition(); });
    connect(sliderTolerance, &QSlider::valueChanged, this, [this] { updateToleranceText(); });
    connect(groupFrames->customRange, &QRadioButton::toggled, this, [this] { updateControls(); });
    resize(352, 285);
}

void DetectMarkersDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A spontaneous event comes from the window system, for example on restoring a minimized
    // window; filling the widgets again would discard the user's edits.
    if (event->spontaneous())
        return;
    if (task) {
        processing_dialogs::selectValue(comboType, task->target_type);
        // The slider starts at 0, so a task tolerance of 0 emits no valueChanged and would leave
        // the text field empty.
        sliderTolerance->setValue(task->tolerance);
        updateToleranceText();  // also when the value did not change
        checkInverted->setChecked(task->inverted);
        checkNoParity->setChecked(task->noparity);
    }
    if (chunk)
        groupFrames->reset(*chunk);
    processing_dialogs::resizeToContents(this);
    // Needed even after the selection above: a task of type 3 matches row 0, which is already
    // current, so no index change is signalled.
    updateControls();
}

void DetectMarkersDialog::updateControls() {
    const int type = processing_dialogs::currentValue(comboType, 0);
    // Disabling a box keeps its check mark, and accept still stores it.
    checkInverted->setEnabled(type != kCrossTarget);
    checkNoParity->setEnabled(type != kCrossTarget && type != kCircleTarget);
    groupFrames->updateControls();
}

void DetectMarkersDialog::updateToleranceText() {
    editTolerance->setText(QString::number(sliderTolerance->value()));
}

void DetectMarkersDialog::updateTolerancePosition() {
    const int value = std::clamp(processing_dialogs::readInt(editTolerance->text()), 0, 100);
    // Without the blocker, valueChanged would rewrite the field during typing. With it, "250"
    // moves the slider to 100, the text stays "250" and accept stores 100.
    const QSignalBlocker blocker(sliderTolerance);
    sliderTolerance->setValue(value);
}

void DetectMarkersDialog::accept() {
    if (task) {
        task->target_type = processing_dialogs::currentValue(comboType, task->target_type);
        task->tolerance = sliderTolerance->value();
        task->inverted = checkInverted->isChecked();
        task->noparity = checkNoParity->isChecked();
    }
    // Has to be filled before the base class closes the dialog, because the caller reads it
    // afterwards; without a chunk it is empty.
    frames = chunk ? groupFrames->selection(*chunk) : std::set<std::uint64_t>{};
    QDialog::accept();
}

namespace detect_markers_dialog {

bool exec(QWidget* parent, const std::shared_ptr<Workspace>& workspace, QVariantMap& values) {
    // These are the four task settings that showEvent loads and accept stores; a new setting needs
    // its name here as well as in both methods.
    static const std::vector<const char*> edited{"target_type", "tolerance", "inverted", "noparity"};
    return processing_dialogs::execFramesTaskDialog<TaskDetectMarkers, DetectMarkersDialog>(parent, workspace,
                                                                                            values, edited);
}

}  // namespace detect_markers_dialog
