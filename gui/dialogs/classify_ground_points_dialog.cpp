/*
 * Edits the settings of a ground classification task in a dialog and offers an exec function that
 * passes them in and out through a map. The constructor only lays out and connects the controls;
 * the values are filled in when the dialog is shown, from the task and chunk pointers the caller
 * has set by then. For a chunk with a single frame the class list is narrowed to what its cloud
 * holds. Accepting reads the controls back into the task and stores the chosen frames, while
 * cancelling leaves the task untouched.
 */
#include "gui/dialogs/classify_ground_points_dialog.h"

#include <array>

#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QShowEvent>
#include <QSlider>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "commands/batch_parameter.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/products/dense_cloud.h"
#include "document/workspace.h"
#include "gui/dialogs/processing_dialog_parts.h"
#include "tasks/task_classify_ground_points.h"

namespace {

// The translation context is named explicitly because the class declares no Q_OBJECT, so tr()
// would look the texts up under QDialog.
QString classifyText(const char* source) {
    return QCoreApplication::translate("ClassifyGroundPointsDialog", source);
}

// Six significant digits without trailing zeros: 15.0 shows as 15 and 0.12345678 as 0.123457.
QString generalText(double value) {
    return QString::number(value, 'g', 6);
}

// Per class whether it is offered: for one frame with a dense cloud the classes of its points not
// removed; otherwise every class.
std::array<bool, 64> groundDialogClasses(const Chunk* chunk) {
    std::array<bool, 64> present;
    present.fill(true);
    if (!chunk || chunk->frameCount() != 1)
        return present;
    const std::shared_ptr<Frame> frame = chunk->frame();
    const std::shared_ptr<DenseCloud> cloud = frame ? frame->denseCloud() : nullptr;
    if (!cloud)
        return present;
    // Starts again from nothing, so a cloud whose points are all removed offers no class besides
    // "Any class".
    present.fill(false);
    for (const DensePoint& point : cloud->points())
        if (!point.removed())
            present[point.classByte & kDenseClassMask] = true;
    return present;
}

}  // namespace

ClassifyGroundPointsDialog::ClassifyGroundPointsDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      fromCombo(new QComboBox(this)),
      toCombo(new QComboBox(this)),
      angleSlider(new QSlider(Qt::Horizontal, this)),
      angleEdit(new QLineEdit(this)),
      distanceEdit(new QLineEdit(this)),
      cellSizeEdit(new QLineEdit(this)),
      framesGroup(new FramesGroup("ClassifyGroundPointsDialog", this)) {
    setObjectName(QStringLiteral("ClassifyGroundPointsDialog"));
    setWindowTitle(classifyText("Classify Ground Points"));

    auto* classes = new QGroupBox(classifyText("Classes"), this);
    QGridLayout* classGrid = processing_dialogs::twoColumnGrid(classes);
    classGrid->addWidget(new QLabel(classifyText("From:"), classes), 0, 0);
    classGrid->addWidget(fromCombo, 0, 1);
    classGrid->addWidget(new QLabel(classifyText("To:"), classes), 1, 0);
    classGrid->addWidget(toCombo, 1, 1);
    toCombo->addItem(classifyText("Ground + Low Points"));
    toCombo->setCurrentIndex(0);
    toCombo->setEnabled(false);

    auto* parameters = new QGroupBox(classifyText("Parameters"), this);
    QGridLayout* grid = processing_dialogs::twoColumnGrid(parameters);
    auto* angleRow = new QHBoxLayout;
    angleRow->addWidget(angleSlider, 5);
    angleRow->addWidget(angleEdit, 1);
    angleSlider->setRange(0, 90);
    // The text only displays the slider's angle, which is why accept reads the slider and not this
    // field.
    angleEdit->setReadOnly(true);
    grid->addWidget(new QLabel(classifyText("Max angle (deg):"), parameters), 0, 0);
    grid->addLayout(angleRow, 0, 1);
    grid->addWidget(new QLabel(classifyText("Max distance (m):"), parameters), 1, 0);
    grid->addWidget(distanceEdit, 1, 1);
    grid->addWidget(new QLabel(classifyText("Cell size (m):"), parameters), 2, 0);
    grid->addWidget(cellSizeEdit, 2, 1);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setCenterButtons(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &ClassifyGroundPointsDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(classes);
    layout->addWidget(parameters);
    layout->addWidget(framesGroup);
    layout->addItem(new QSpacerItem(20, 10, QSizePolicy::Minimum, QSizePolicy::Expanding));
    layout->addWidget(buttons);
    connect(angleSlider, &QSlider::valueChanged, this, [this] { updateControls(); });
    connect(framesGroup->customRange, &QRadioButton::toggled, this, [this] { updateControls(); });
    resize(352, 300);
}

void ClassifyGroundPointsDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Spontaneous show events come from the window system, for example when a minimised window is
    // restored. Filling again would append every class a second time and overwrite the user's
    // edits.
    if (event->spontaneous())
        return;
    // Added first so that index 0 is a valid fallback, with -1 as the task's value for no
    // restriction.
    fromCombo->addItem(QCoreApplication::translate("PointClasses", "Any class"), -1);
    const std::array<bool, 64> present = groundDialogClasses(chunk);
    // The codes index the array directly and therefore have to lie in 0 to 63.
    for (const auto& [code, name] : pointClassNames())
        if (present[std::size_t(code)])
            fromCombo->addItem(QCoreApplication::translate("PointClasses", name), code);
    if (task) {
        // findData gives -1 for a class that is not offered, and the first entry is then selected.
        const int from = fromCombo->findData(task->cls_from);
        fromCombo->setCurrentIndex(from < 0 ? 0 : from);
        cellSizeEdit->setText(generalText(task->cell_size));
        distanceEdit->setText(generalText(task->max_distance));
        // Converts degrees to half degrees and cuts the rest: 15.3 gives 30.6, so the slider
        // stands at 30 and shows 15.
        angleSlider->setValue(int(task->max_angle * 90 / 45));
    }
    if (chunk)
        framesGroup->reset(*chunk);
    processing_dialogs::resizeToContents(this);
    // Needed even after setValue: the slider signals only real changes, so an angle of 0 would
    // otherwise leave the angle text empty.
    updateControls();
}

void ClassifyGroundPointsDialog::updateControls() {
    angleEdit->setText(generalText(angleSlider->value() * 45.0 / 90.0));
    framesGroup->updateControls();
}

void ClassifyGroundPointsDialog::accept() {
    if (task) {
        task->cls_from = processing_dialogs::currentValue(fromCombo, -1);
        task->cell_size = processing_dialogs::readDouble(cellSizeEdit->text());
        task->max_distance = processing_dialogs::readDouble(distanceEdit->text());
        task->max_angle = angleSlider->value() * 45.0 / 90.0;
    }
    // Filled before the base class ends the dialog, so the frames are ready when exec returns.
    // Without a chunk the set is empty.
    frames = chunk ? framesGroup->selection(*chunk) : std::set<std::uint64_t>{};
    QDialog::accept();
}

namespace classify_ground_points_dialog {

bool exec(QWidget* parent, const std::shared_ptr<Workspace>& workspace, QVariantMap& values) {
    // The task values exchanged with the map; the chosen frames are not among them, as they are
    // only returned.
    static const std::vector<const char*> edited{"cls_from", "cell_size", "max_distance", "max_angle"};
    return processing_dialogs::execFramesTaskDialog<TaskClassifyGroundPoints, ClassifyGroundPointsDialog>(
        parent, workspace, values, edited);
}

}  // namespace classify_ground_points_dialog
