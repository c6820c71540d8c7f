// What the raster export dialogs share: rows of controls, the "Export..." button box, numbers as
// their edits show them, regions as edits and as the seam carries them, the metres prompt and the
// region estimate on the progress worker.
#pragma once

#include <initializer_list>

#include <QVariant>
#include <QVariantList>

class Chunk;
class CoordinateSystem;
class QComboBox;
class QDialog;
class QDialogButtonBox;
class QHBoxLayout;
class QLineEdit;
class QString;
class QWidget;

namespace raster_dialogs {

// The widgets side by side, the edits stretching.
QHBoxLayout* row(std::initializer_list<QWidget*> widgets);
// Centred "Export..." (accept) and "Cancel" (reject) buttons wired to the dialog, translated in
// context.
QDialogButtonBox* exportButtons(QDialog* dialog, const char* context);
// General format with 6 significant digits.
QString numberText(double value);

// The blending items in their order, with their modes as values.
void addBlendingItems(QComboBox* combo, const char* context);

// (largest, largest, −largest, −largest).
void setEmptyRegion(double region[4]);
// The rectangle of the four edits, each axis ordered, so reversed bounds are accepted.
void editsRect(const QLineEdit* minX, const QLineEdit* maxX, const QLineEdit* minY, const QLineEdit* maxY,
               double rect[4]);
// The region in the edits in fixed notation with the given decimals.
void showRegion(const double region[4], int decimals, QLineEdit* minX, QLineEdit* maxX, QLineEdit* minY,
                QLineEdit* maxY);
// The four numbers as the seam carries a region; no number for the empty region.
QVariantList regionList(const double region[4]);
QVariantList doubleList(const double* values, int count);
// Up to count numbers of a list into values; the rest stay.
void readDoubles(const QVariant& list, double* values, int count);

// The metres prompt: proposes (sx · x + sy · y) / 2 from the edits and, when the user confirms m,
// shows m / sx and m / sy in them. False, edits untouched, when cancelled.
bool askMetres(QDialog* dialog, const char* context, double sx, double sy, QLineEdit* pixelX,
               QLineEdit* pixelY, double& metres);

// The extent of the active frame's model in the output plane (projection type 0 into crs, 1 by
// the planar matrix), estimated on the progress worker under a modal progress dialog. On failure
// (no chunk or model, a datum that cannot be carried over, an error) region stays as it was and
// "Can't estimate region", translated in context, is shown over the dialog's parent; a cancel
// shows nothing.
bool estimateRegion(QDialog* dialog, const char* context, Chunk* chunk, int projectionType,
                    const CoordinateSystem& crs, const double planarMatrix[16], double region[4]);

}  // namespace raster_dialogs
