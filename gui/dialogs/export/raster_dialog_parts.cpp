/*
 * Builds the shared controls of the raster dialogs and moves numbers between their line edits,
 * plain double arrays and QVariant lists. A region is four doubles in the order min x, min y, max
 * x, max y, while the functions that touch edits take them paired by axis, so indices 1 and 2 swap
 * places between the two. An empty region has its minimum above its maximum and travels as an
 * empty list, which readDoubles then ignores. estimateRegion fills a region through MosaicExporter
 * and writes to it only after success.
 */
#include "gui/dialogs/export/raster_dialog_parts.h"

#include <algorithm>
#include <cfloat>
#include <exception>
#include <memory>

#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>

#include "crs/coordinate_system.h"
#include "document/chunk.h"
#include "exports/raster/mosaic_exporter.h"
#include "foundation/progress.h"
#include "gui/dialogs/processing_dialog_parts.h"
#include "gui/shell/input_dialogs.h"
#include "gui/shell/message_boxes.h"
#include "gui/shell/progress_workers.h"

namespace raster_dialogs {

// The layout has no parent yet, so the caller must install it in a dialog or another layout, which
// also gives the widgets their parent.
QHBoxLayout* row(std::initializer_list<QWidget*> widgets) {
    auto* layout = new QHBoxLayout;
    layout->setSpacing(6);
    for (QWidget* widget : widgets)
        layout->addWidget(widget,
                          qobject_cast<QLineEdit*>(widget) || qobject_cast<QComboBox*>(widget) ? 1 : 0);
    return layout;
}

// The standard Ok and Cancel buttons keep their roles and only change their text, so accepted and
// rejected still fire. The dialog is the parent of the box and deletes it.
QDialogButtonBox* exportButtons(QDialog* dialog, const char* context) {
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    buttons->button(QDialogButtonBox::Ok)->setText(QCoreApplication::translate(context, "Export..."));
    buttons->button(QDialogButtonBox::Cancel)->setText(QCoreApplication::translate(context, "Cancel"));
    buttons->setCenterButtons(true);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return buttons;
}

// Rounds for display: 0.123456789 becomes "0.123457" and 1234567 becomes "1.23457e+06". A value
// read back from such text has lost its further digits.
QString numberText(double value) {
    return QString::number(value, 'g', 6);
}

// The numbers are modes, not positions: "Average" is second in the list but has mode 0. Reordering
// the items is harmless as long as each keeps its number.
void addBlendingItems(QComboBox* combo, const char* context) {
    processing_dialogs::addItems(combo, context,
                                 {{"Mosaic (default)", 3},
                                  {"Average", 0},
                                  {"Max intensity", 2},
                                  {"Min intensity", 1},
                                  {"Disabled", 4}});
}

// With these bounds the first point merged by min and max replaces all four numbers, and
// regionList recognises the region as empty.
void setEmptyRegion(double region[4]) {
    region[0] = region[1] = DBL_MAX;
    region[2] = region[3] = -DBL_MAX;
}

// X edits holding 40 and 10 give rect[0] = 10 and rect[2] = 40.
void editsRect(const QLineEdit* minX, const QLineEdit* maxX, const QLineEdit* minY, const QLineEdit* maxY,
               double rect[4]) {
    const double x0 = processing_dialogs::readDouble(minX->text()),
                 x1 = processing_dialogs::readDouble(maxX->text());
    const double y0 = processing_dialogs::readDouble(minY->text()),
                 y1 = processing_dialogs::readDouble(maxY->text());
    rect[0] = std::min(x0, x1);
    rect[1] = std::min(y0, y1);
    rect[2] = std::max(x0, x1);
    rect[3] = std::max(y0, y1);
}

void showRegion(const double region[4], int decimals, QLineEdit* minX, QLineEdit* maxX, QLineEdit* minY,
                QLineEdit* maxY) {
    minX->setText(QString::number(region[0], 'f', decimals));
    maxX->setText(QString::number(region[2], 'f', decimals));
    minY->setText(QString::number(region[1], 'f', decimals));
    maxY->setText(QString::number(region[3], 'f', decimals));
}

// The comparison is strict, so a region of zero width or height still yields four numbers.
QVariantList regionList(const double region[4]) {
    if (region[0] > region[2] || region[1] > region[3])
        return {};
    return doubleList(region, 4);
}

QVariantList doubleList(const double* values, int count) {
    QVariantList list;
    for (int i = 0; i < count; ++i)
        list << values[i];
    return list;
}

// Callers must fill values with defaults first, because a short list, or a variant that is no
// list, leaves the remaining entries alone.
void readDoubles(const QVariant& list, double* values, int count) {
    const QVariantList items = list.toList();
    for (int i = 0; i < count && i < items.size(); ++i)
        values[i] = items[i].toDouble();
}

// One length is asked for two axes, so the proposal is their mean. With sx = 100000, sy = 50000
// and edits 0.00001 and 0.00004, the sides are 1 and 2 metres and 1.5 is proposed; confirming it
// writes 1.5e-05 and 3e-05. Both factors must be nonzero.
bool askMetres(QDialog* dialog, const char* context, double sx, double sy, QLineEdit* pixelX,
               QLineEdit* pixelY, double& metres) {
    const double proposed = (sx * processing_dialogs::readDouble(pixelX->text()) +
                             sy * processing_dialogs::readDouble(pixelY->text())) /
                            2;
    bool ok = false;
    const QString answer =
        input_dialogs::askText(dialog, QString::fromLatin1(message_boxes::kTitle),
                               QCoreApplication::translate(context, "Resolution in metres:"),
                               QLineEdit::Normal, numberText(proposed), &ok);
    if (!ok)
        return false;
    // The caller receives the number as read, while the edits below get it rounded to six
    // significant digits.
    metres = processing_dialogs::readDouble(answer);
    pixelX->setText(numberText(metres / sx));
    pixelY->setText(numberText(metres / sy));
    return true;
}

bool estimateRegion(QDialog* dialog, const char* context, Chunk* chunk, int projectionType,
                    const CoordinateSystem& crs, const double planarMatrix[16], double region[4]) {
    bool done = false;
    if (chunk) {
        // The exporter works on its own copies of the settings, and its result stays in
        // exporter.region until success is known.
        MosaicExporter exporter(chunk->shared_from_this(), chunk->activeFrame());
        exporter.projectionType = projectionType;
        exporter.crs = crs;
        std::copy(planarMatrix, planarMatrix + 16, exporter.planarMatrix);
        try {
            done = runWithProgress(dialog, [&exporter](ProgressCallback* progress) {
                return exporter.estimateRegion(progress);
            });
        } catch (const aborted&) {
            // A cancel leaves before the warning below, since the user already knows why there is
            // no region.
            return false;
        } catch (const std::exception&) {
            // An exception ends like an estimate that returned false: one warning, and region
            // unchanged.
            done = false;
        }
        if (done)
            std::copy(exporter.region, exporter.region + 4, region);
    }
    if (!done)
        showWarning(dialog->parentWidget(), QCoreApplication::translate(context, "Can't estimate region"));
    return done;
}

}  // namespace raster_dialogs
