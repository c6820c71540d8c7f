// The plain combo box in which every dialog that offers a coordinate system shows it: the recent
// systems (see coordinate_system_dialog.h), the caller's current system, WGS 84, the local system
// "Local Coordinates" and a last item "More..." that opens the full chooser. Each system item
// carries its WKT text (CoordinateSystem::toWkt) as user-role data; "More..." carries none. The
// items are rebuilt from the settings on every fill. GUI thread only.
#pragma once

#include "crs/coordinate_system.h"

class QComboBox;

// Replaces the items: the recent systems that isCoordinateSystemAllowed admits for restriction
// and allowLocal, current (always, whatever its kind), WGS 84 and the local system (each when
// admitted), without duplicates (CoordinateSystem::operator==); local systems first, then the
// others, each group by name in byte order; then "More...". The item of current is selected.
// Callers run it when their dialog is shown.
void fillCoordinateSystemCombo(QComboBox* combo, const CoordinateSystem& current, const Datum& restriction,
                               bool allowLocal);

// The system of the combo box's current item, read from its data; for "More..." the system
// accepted in the full chooser (which then heads the recent store). current when the chooser
// was cancelled or the data no longer parses. Refills the combo box around the result. Callers
// run it on the combo box's activated(int), with the restriction and flag of their fill.
CoordinateSystem selectedCoordinateSystem(QComboBox* combo, const CoordinateSystem& current,
                                          const Datum& restriction, bool allowLocal);
