/*
 * Builds the item list of the combo box and turns the user's choice back into a system. A fill
 * gathers the candidates without duplicates, marks one as selected, sorts them and only then
 * writes the items. Reading a choice parses the item's WKT, or runs the full chooser when the item
 * has no data, and ends with another fill, so items and selection match the returned system. No
 * state is kept between calls except the combo box's items and the recent store in the settings.
 */
#include "gui/dialogs/coordinate_system_combo.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QVariant>

#include <algorithm>
#include <vector>

#include "gui/dialogs/coordinate_system_dialog.h"

namespace coordinate_system_combo {

struct Offered {
    CoordinateSystem system;
    bool marked = false;
};

// Compares by CoordinateSystem::operator==, so one system stored under two spellings, such as its
// WKT and "EPSG::25832", gives one item.
bool offeredAlready(const std::vector<Offered>& offered, const CoordinateSystem& system) {
    return std::any_of(offered.begin(), offered.end(), [&](const Offered& o) { return o.system == system; });
}

QString itemText(const CoordinateSystem& system) {
    QString text = QString::fromStdString(system.name());
    const std::string authority = system.authority();
    if (!authority.empty())
        text += QStringLiteral(" (") + QString::fromStdString(authority) + QLatin1Char(')');
    return text;
}

}  // namespace coordinate_system_combo

void fillCoordinateSystemCombo(QComboBox* combo, const CoordinateSystem& current, const Datum& restriction,
                               bool allowLocal) {
    std::vector<coordinate_system_combo::Offered> offered;
    for (CoordinateSystem& system : loadRecentCoordinateSystems(restriction, allowLocal))
        offered.push_back({std::move(system), false});
    // Added without asking isCoordinateSystemAllowed. From here on offered has at least one
    // element, which front() below relies on.
    if (!coordinate_system_combo::offeredAlready(offered, current))
        offered.insert(offered.begin(), {current, false});
    for (const CoordinateSystem& fixed :
         {CoordinateSystem::fromString("EPSG::4326"), CoordinateSystem::fromEpsg(0)})
        if (isCoordinateSystemAllowed(fixed, restriction, allowLocal) &&
            !coordinate_system_combo::offeredAlready(offered, fixed))
            offered.insert(offered.begin(), {fixed, false});

    // Marked before the sort, because sorting moves the elements and the flag travels with its
    // entry.
    const auto marked =
        std::find_if(offered.begin(), offered.end(),
                     [&](const coordinate_system_combo::Offered& o) { return o.system == current; });
    (marked != offered.end() ? *marked : offered.front()).marked = true;
    std::stable_sort(
        offered.begin(), offered.end(),
        [](const coordinate_system_combo::Offered& a, const coordinate_system_combo::Offered& b) {
            if (a.system.isLocal() != b.system.isLocal())
                return a.system.isLocal();
            return a.system.name() < b.system.name();
        });

    combo->clear();
    int selected = 0;
    for (const coordinate_system_combo::Offered& o : offered) {
        // The count before addItem is the index the new item will get.
        if (o.marked)
            selected = combo->count();
        combo->addItem(coordinate_system_combo::itemText(o.system), QString::fromStdString(o.system.toWkt()));
    }
    combo->addItem(QCoreApplication::translate("CoordinateSystemDialog", "More..."));
    combo->setCurrentIndex(selected);
}

CoordinateSystem selectedCoordinateSystem(QComboBox* combo, const CoordinateSystem& current,
                                          const Datum& restriction, bool allowLocal) {
    // Without data the choice is "More...".
    const QVariant data = combo->currentData(Qt::UserRole);
    CoordinateSystem result;
    if (data.isValid()) {
        result = CoordinateSystem::fromString(data.toString().toUtf8().toStdString());
    } else {
        result = runCoordinateSystemDialog(combo, current, restriction, allowLocal);
        if (result.isValid())
            addRecentCoordinateSystem(result);
    }
    if (!result.isValid())
        result = current;
    // A cancelled "More..." is also refilled, which moves the selection back to current. Qt emits
    // activated(int) for user choices alone, so the refill does not re-enter a slot on that
    // signal.
    fillCoordinateSystemCombo(combo, result, restriction, allowLocal);
    return result;
}
