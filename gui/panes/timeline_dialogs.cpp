/*
 * Lets the user choose frames of a chunk and turns the choice into 0-based indices. The radio
 * buttons decide which source accept() reads, and updateControls() keeps the text field in step
 * with them. Each showing goes back to the current frame, while the typed text stays. The caller
 * reads frames() after the dialog was accepted.
 */
#include "gui/panes/timeline_dialogs.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLineEdit>
#include <QRadioButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include "document/chunk.h"
#include "gui/shell/frame_ranges.h"

// ---- RemoveFramesDialog ----

RemoveFramesDialog::RemoveFramesDialog(std::shared_ptr<Chunk> chunk, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      chunk_(std::move(chunk)) {
    setWindowTitle(tr("Remove Frames"));
    resize(352, 100);
    auto* grid = new QGridLayout();
    radioFrameCurrent = new QRadioButton(tr("Current frame"));
    radioFrameRange = new QRadioButton(tr("Custom range:"));
    editFrameRange = new QLineEdit(QStringLiteral("1"));
    setObjectName(QStringLiteral("RemoveFramesDialog"));
    radioFrameCurrent->setObjectName(QStringLiteral("radioFrameCurrent"));
    radioFrameRange->setObjectName(QStringLiteral("radioFrameRange"));
    editFrameRange->setObjectName(QStringLiteral("editFrameRange"));
    radioFrameCurrent->setChecked(true);
    grid->addWidget(radioFrameCurrent, 0, 0, 1, 2);
    grid->addWidget(radioFrameRange, 1, 0);
    grid->addWidget(editFrameRange, 1, 1);
    buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    buttonBox->setCenterButtons(true);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addStretch();
    layout->addWidget(buttonBox);
    connect(buttonBox, &QDialogButtonBox::accepted, this, &RemoveFramesDialog::accept);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &RemoveFramesDialog::reject);
    // Both buttons end up with the dialog as parent, so checking one unchecks the other, and this
    // one signal covers both directions.
    connect(radioFrameRange, &QRadioButton::toggled, this, &RemoveFramesDialog::updateControls);
    updateControls();
}

RemoveFramesDialog::~RemoveFramesDialog() = default;

void RemoveFramesDialog::updateControls() {
    editFrameRange->setEnabled(radioFrameRange->isChecked());
}

void RemoveFramesDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    radioFrameCurrent->setChecked(true);
    // Called explicitly because no toggled signal comes when the current frame was already chosen.
    updateControls();
}

void RemoveFramesDialog::accept() {
    // A dialog can be accepted more than once, and an earlier choice must not add to the new one.
    // Without a chunk the set stays empty.
    frames_.clear();
    if (chunk_ && radioFrameCurrent->isChecked())
        frames_.insert(static_cast<int>(chunk_->activeFrame()));
    // The parser gets the frame count to limit the result: with 10 frames "2,4-6" gives 1, 3, 4,
    // 5. The set sorts the indices and drops repeats.
    if (chunk_ && radioFrameRange->isChecked())
        for (const std::int32_t index :
             parseIndexRanges(editFrameRange->text(), static_cast<std::uint32_t>(chunk_->frameCount())))
            frames_.insert(index);
    QDialog::accept();
}
