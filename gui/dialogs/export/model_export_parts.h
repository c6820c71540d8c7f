// What the model, point and texture export dialogs share: the output system with its shift, the
// options a writer's capability bits govern, the plain "Frames" group and the dialogs' frame
// around them.
#pragma once

#include <array>
#include <cstdint>
#include <set>

#include <QGroupBox>
#include <QVariantMap>

#include "crs/coordinate_system.h"

class Chunk;
class QCheckBox;
class QDialog;
class QComboBox;
class QLineEdit;
class QRadioButton;
class QString;

namespace model_export_parts {

// The "Coordinate System" group: the system combo box over the label "Shift:" and three boxes.
struct CoordinateControls {
    QGroupBox* group = nullptr;
    QComboBox* combo = nullptr;
    QLineEdit* shiftX = nullptr;
    QLineEdit* shiftY = nullptr;
    QLineEdit* shiftZ = nullptr;
};
// Texts translated in context (the owning dialog's).
CoordinateControls addCoordinateGroup(QWidget* parent, const char* context);

// The encoding rows by the text and binary bits: the precision shown only for a format with text
// output; "Binary encoding" editable (checked from binary) only with both, checked for binary
// only, unchecked otherwise.
void loadEncoding(QCheckBox* binaryCheck, QLineEdit* precisionEdit, bool textBit, bool binaryBit, bool binary,
                  int precision);
// An option of one bit: checked from value and enabled when offered, unchecked and disabled else.
void loadOption(QCheckBox* check, bool offered, bool value);

// The systems the combo box offers are limited by the chunk's datum once the chunk is referenced
// (translation, rotation and scale set), otherwise by that of the starting system.
Datum restrictionOf(const Chunk* chunk, const CoordinateSystem& start);
// A georeferenced output the chunk's datum cannot reach: the export task would refuse it.
bool datumUnsupported(const Chunk& chunk, const CoordinateSystem& output);
// The boxes read as doubles (0 for a text that is no number), negated: the task adds its shift.
std::array<double, 3> taskShift(const CoordinateControls& controls);

// The dialog's layout: the coordinate group above the parameters and the frames, the centred OK
// and Cancel buttons below them, answered by the dialog's accept and reject.
void layOutExportDialog(QDialog* dialog, const CoordinateControls& coordinates, QWidget* parameters,
                        QWidget* frames);
// On show: the shifts 0, crs local and datum what the chunk allows, the combo box filled, and
// editable for a geodetic datum where the format takes a system; the shifts where it takes one.
void showCoordinates(const CoordinateControls& controls, const Chunk* chunk, bool formatTakesCoordinates,
                     CoordinateSystem& crs, Datum& datum);
// On OK: "Unsupported datum transformation" (translated in context) for an output the chunk's
// datum cannot reach, over the dialog's parent; true when the output is refused.
bool refuseUnsupportedDatum(QDialog* dialog, const Chunk& chunk, const CoordinateSystem& output,
                            const char* context);
// The placement every export dialog hands back: "coordinates", "shift" as typed (the task's
// negated) and "frames".
void insertPlacement(QVariantMap& values, const CoordinateSystem& crs, const std::array<double, 3>& taskShift,
                     const std::set<std::uint64_t>& frames);

}  // namespace model_export_parts

// The export dialogs' "Frames" group (`groupFrames`): "All frames", "Current frame" and "Custom
// range:" with its range text (initially "1").
class ExportFramesGroup : public QGroupBox {
public:
    ExportFramesGroup(const char* context, QWidget* parent);

    // On show: hidden for a chunk of exactly one frame, "All frames" checked.
    void reset(const Chunk& chunk);
    // The range text is editable only while "Custom range:" is checked.
    void updateControls();
    // All frame indices, the active one, or the range's 0-based indices inside 1 to the frame
    // count (possibly none).
    std::set<std::uint64_t> selection(const Chunk& chunk) const;

    QRadioButton* radioFrameAll;
    QRadioButton* radioFrameCurrent;
    QRadioButton* radioFrameRange;
    QLineEdit* editFrameRange;
};
