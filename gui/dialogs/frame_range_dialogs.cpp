/*
 * Asks for a start and an end frame and gives them back only once they form a valid range. The
 * base dialog holds references to two numbers owned elsewhere: it fills its edits from them when
 * first shown and writes them on OK. The split dialog points these references at its own fields,
 * the marker dialog at the caller's variables. The two exec functions move the range between the
 * value map and the dialog and leave the map alone on cancel.
 */
#include "gui/dialogs/frame_range_dialogs.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QShowEvent>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "document/chunk.h"
#include "document/workspace.h"
#include "gui/shell/message_boxes.h"

// Only binds the references and must not read them: for SplitChunkDialog they name members whose
// initialisers have not yet run. context serves as object name and translation context.
FrameRangeDialog::FrameRangeDialog(const char* context, std::int64_t& start, std::int64_t& end,
                                   QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      editFrameStart(new QLineEdit(this)),
      editFrameEnd(new QLineEdit(this)),
      start_(start),
      end_(end) {
    setObjectName(QString::fromLatin1(context));
    editFrameStart->setObjectName(QStringLiteral("editFrameStart"));
    editFrameEnd->setObjectName(QStringLiteral("editFrameEnd"));
    auto* group = new QGroupBox(QCoreApplication::translate(context, "Parameters"), this);
    group->setObjectName(QStringLiteral("groupBox"));
    auto* grid = new QGridLayout(group);
    auto* startLabel = new QLabel(QCoreApplication::translate(context, "Starting frame:"), group);
    startLabel->setObjectName(QStringLiteral("label"));
    auto* endLabel = new QLabel(QCoreApplication::translate(context, "Ending frame:"), group);
    endLabel->setObjectName(QStringLiteral("label_7"));
    grid->addWidget(startLabel, 0, 0);
    grid->addWidget(editFrameStart, 0, 1);
    grid->addWidget(endLabel, 1, 0);
    grid->addWidget(editFrameEnd, 1, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName(QStringLiteral("buttonBox"));
    buttons->setCenterButtons(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &FrameRangeDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group);
    layout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    layout->addWidget(buttons);
    resize(352, 135);
}

void FrameRangeDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Spontaneous events come from the window system, such as a restore after minimising;
    // refilling the edits then would discard what was typed.
    if (event->spontaneous())
        return;
    editFrameStart->setText(QString::number(start_ + 1));
    editFrameEnd->setText(QString::number(end_ + 1));
}

void FrameRangeDialog::accept() {
    // Text that is no number reads as 0, the index -1.
    const std::int64_t start = editFrameStart->text().toLongLong() - 1;
    const std::int64_t end = editFrameEnd->text().toLongLong() - 1;
    // Without a chunk the typed end sets the limit: 6 and 3 give a count of 3, so the start index
    // 5 is refused by the range check below.
    const std::int64_t count = chunk ? std::int64_t(chunk->frameCount()) : end + 1;
    if (start < 0 || end < 0 || start >= count || end >= count) {
        ::showWarning(
            this,
            QCoreApplication::translate("Errors", "Frame numbers must lie between 1 and %1").arg(count));
        return;
    }
    // Equal numbers pass and give a range of one frame.
    if (start > end) {
        ::showWarning(this, QCoreApplication::translate(
                                "Errors", "The starting frame must not come after the ending frame"));
        return;
    }
    // Written together after both checks, so a refused entry leaves the caller's numbers as they
    // were.
    start_ = start;
    end_ = end;
    QDialog::accept();
}

// start and end here are the dialog's own members. Binding references to them before they are
// initialised is allowed; the caller assigns them after construction and before the dialog is
// shown.
SplitChunkDialog::SplitChunkDialog(QWidget* parent)
    : FrameRangeDialog("SplitChunkDialog", start, end, parent) {
    setWindowTitle(QCoreApplication::translate("SplitChunkDialog", "Split Chunk"));
}

TrackMarkersDialog::TrackMarkersDialog(std::int64_t& start, std::int64_t& end, QWidget* parent)
    : FrameRangeDialog("TrackMarkersDialog", start, end, parent) {
    setWindowTitle(QCoreApplication::translate("TrackMarkersDialog", "Track Markers"));
}

namespace frame_range_dialogs {

bool execSplitChunk(QWidget* parent, const std::shared_ptr<Workspace>& workspace, QVariantMap& values) {
    // This shared pointer keeps the chunk alive while the dialog borrows the raw one.
    const std::shared_ptr<Chunk> chunk = workspace ? workspace->activeChunk() : nullptr;
    SplitChunkDialog dialog(parent);
    dialog.chunk = chunk.get();
    dialog.start = values.value(QStringLiteral("first")).toLongLong();
    dialog.end = values.value(QStringLiteral("last")).toLongLong();
    if (dialog.exec() != QDialog::Accepted)
        return false;
    values.insert(QStringLiteral("first"), qulonglong(dialog.start));
    values.insert(QStringLiteral("last"), qulonglong(dialog.end));
    return true;
}

bool execTrackMarkers(QWidget* parent, const std::shared_ptr<Workspace>& workspace, QVariantMap& values) {
    const std::shared_ptr<Chunk> chunk = workspace ? workspace->activeChunk() : nullptr;
    // A missing or non-numeric entry becomes -1, is shown as 0 and is refused until corrected.
    std::int64_t start = values.value(QStringLiteral("starting_frame")).toString().toLongLong() - 1;
    std::int64_t end = values.value(QStringLiteral("ending_frame")).toString().toLongLong() - 1;
    TrackMarkersDialog dialog(start, end, parent);
    dialog.chunk = chunk.get();
    if (dialog.exec() != QDialog::Accepted)
        return false;
    values.insert(QStringLiteral("starting_frame"), QString::number(start + 1));
    values.insert(QStringLiteral("ending_frame"), QString::number(end + 1));
    return true;
}

}  // namespace frame_range_dialogs
