/*
 * Checks the combo box against a controlled recent store: which items a fill offers, in what order
 * and with which one selected, and what a choice returns and leaves in the store. The tests call
 * selectedCoordinateSystem themselves after setting the index, because a change from code does not
 * emit activated(int). Where "More..." is chosen, a handler set up beforehand answers the modal
 * dialog. The last test opens the list and saves a picture of it.
 */
#include "gui/dialogs/coordinate_system_combo.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QTreeWidget>

#include <vector>

#include "foundation/startup/test_paths.h"
#include "gui/dialogs/coordinate_system_dialog.h"
#include "gui/dialogs/coordinate_system_test_util.h"

#ifndef LUMAK_SCREENSHOT_DIR
// Where the build sets no directory, the screenshot goes to the working directory.
#define LUMAK_SCREENSHOT_DIR "."
#endif

namespace coordinate_system_combo_test {

using coordinate_system_test::answerModal;

// Item texts as the user sees them: name, then authority in brackets. The local system has no
// authority, so its name stands alone.
const char kWgs84[] = "WGS 84 (EPSG::4326)";
const char kUtm32[] = "WGS 84 / UTM zone 32N (EPSG::32632)";
const char kEtrs32[] = "ETRS89 / UTM zone 32N (EPSG::25832)";
const char kLocal[] = "Local Coordinates";
const char kMore[] = "More...";

QStringList itemsOf(const QComboBox& combo) {
    QStringList items;
    for (int i = 0; i < combo.count(); ++i)
        items << combo.itemText(i);
    return items;
}

// Adds nothing to its base; it gives the tests their suite name.
class CoordinateSystemCombo : public coordinate_system_test::RecentStoreTest {};

TEST_F(CoordinateSystemCombo, OffersRecentCurrentWgs84AndLocalSortedWithTheCurrentSelected) {
    const CoordinateSystem none;
    const CoordinateSystem local = CoordinateSystem::fromEpsg(0);
    const CoordinateSystem utm = CoordinateSystem::fromString("EPSG::32632");
    const CoordinateSystem etrs = CoordinateSystem::fromString("EPSG::25832");
    // A datum without parameters towards WGS 84: nothing on another datum reaches it.
    const Datum isolated = CoordinateSystem::fromString("EPSG::3821").datum();
    ASSERT_FALSE(isolated.hasToWgs84);
    // Each row is one fill: the texts in the store, the arguments, then the expected items and
    // selected index. In the first row the fill gathers local, WGS 84 and ETRS89; sorting puts
    // local first and ETRS89 before WGS 84, so the current ETRS89 ends at index 1. In the
    // duplicates row "WGS 84" sorts before "WGS 84 / UTM zone 32N" because it is a prefix of it,
    // which puts the current system at index 2.
    const struct {
        const char* what;
        QStringList store;
        CoordinateSystem current;
        Datum restriction;
        bool allowLocal;
        QStringList items;
        int selected;
    } cases[] = {
        {"empty store, projected current, local allowed",
         {},
         etrs,
         Datum(),
         true,
         {kLocal, kEtrs32, kWgs84, kMore},
         1},
        {"local not allowed", {}, etrs, Datum(), false, {kEtrs32, kWgs84, kMore}, 0},
        {"local offered when it is current", {}, local, Datum(), false, {kLocal, kWgs84, kMore}, 0},
        {"current rejected by the restriction", {}, utm, isolated, true, {kLocal, kUtm32, kMore}, 1},
        {"no duplicates of the current system or WGS 84",
         {wktOf("EPSG::32632"), wktOf("EPSG::4326"), "EPSG::25832"},
         utm,
         Datum(),
         false,
         {kEtrs32, kWgs84, kUtm32, kMore},
         2},
        {"stored entries the restriction rejects or that do not parse are left out",
         {"not a system", wktOf("EPSG::25832"), wktOf("EPSG::3821")},
         utm,
         utm.datum(),
         false,
         {kEtrs32, kWgs84, kUtm32, kMore},
         2},
        {"no system: an item of its own, selected", {}, none, Datum(), true, {kLocal, "", kWgs84, kMore}, 1},
    };
    // One combo box serves all rows, so a fill that left old items behind would fail the next row.
    QComboBox combo;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        store(c.store);
        fillCoordinateSystemCombo(&combo, c.current, c.restriction, c.allowLocal);
        EXPECT_EQ(itemsOf(combo), c.items);
        EXPECT_EQ(combo.currentIndex(), c.selected);
        // System items carry their WKT; "More..." carries nothing.
        for (int i = 0; i + 1 < combo.count(); ++i)
            EXPECT_TRUE(combo.itemData(i).isValid());
        EXPECT_FALSE(combo.itemData(combo.count() - 1).isValid());
        // Ties the selected index to the system itself, not just to a matching text.
        EXPECT_EQ(combo.currentData().toString().toStdString(), c.current.toWkt());
    }
}

TEST_F(CoordinateSystemCombo, TheLargestListHoldsFiveRecentTheCurrentWgs84AndLocal) {
    const QStringList recent{"EPSG::2056", "EPSG::25833", "EPSG::25832", "EPSG::3857", "EPSG::4258"};
    // Added from the back, because each addition goes to the head of the store; "EPSG::2056"
    // therefore ends up first.
    for (auto it = recent.rbegin(); it != recent.rend(); ++it)
        addRecentCoordinateSystem(CoordinateSystem::fromString(it->toStdString()));
    ASSERT_EQ(stored().size(), 5);
    QComboBox combo;
    fillCoordinateSystemCombo(&combo, CoordinateSystem::fromString("EPSG::32632"), Datum(), true);
    // Five recent systems, the current one, WGS 84, local and "More..." make nine.
    ASSERT_EQ(combo.count(), 9) << itemsOf(combo).join(" | ").toStdString();
    EXPECT_EQ(combo.itemText(0), kLocal);
    EXPECT_EQ(combo.itemText(8), kMore);
    EXPECT_EQ(combo.currentText(), kUtm32);
    // Byte order of the names, shorter first on a common prefix.
    QStringList names = itemsOf(combo).mid(1, 7);
    // The check sorts whole item texts while the fill sorts names alone. Both agree here because
    // the bracket of "WGS 84 (" comes before the slash of "WGS 84 / UTM" in byte order.
    QStringList sorted = names;
    std::sort(sorted.begin(), sorted.end(),
              [](const QString& a, const QString& b) { return a.toUtf8() < b.toUtf8(); });
    EXPECT_EQ(names, sorted);
}

TEST_F(CoordinateSystemCombo, AnOrdinaryChoiceReturnsItsSystemAndLeavesTheStore) {
    const CoordinateSystem utm = CoordinateSystem::fromString("EPSG::32632");
    QComboBox combo;
    fillCoordinateSystemCombo(&combo, utm, Datum(), true);
    combo.setCurrentIndex(combo.findText(kWgs84));
    const CoordinateSystem chosen = selectedCoordinateSystem(&combo, utm, Datum(), true);
    EXPECT_TRUE(chosen == CoordinateSystem::fromString("EPSG::4326"));
    EXPECT_EQ(combo.currentText(), kWgs84);
    // Only a system accepted in the full chooser enters the store.
    EXPECT_TRUE(stored().isEmpty());

    // Item data that no longer parses falls back to the current system.
    combo.setItemData(0, QStringLiteral("PROJCS[broken"));
    // The refill around WGS 84 dropped the UTM item, as the store is empty. Its return below shows
    // that the fallback refills around the system passed as current.
    combo.setCurrentIndex(0);
    EXPECT_TRUE(selectedCoordinateSystem(&combo, utm, Datum(), true) == utm);
    EXPECT_EQ(combo.currentText(), kUtm32);
}

TEST_F(CoordinateSystemCombo, MoreCancelledKeepsTheItemsAndTheCurrentSystem) {
    const CoordinateSystem utm = CoordinateSystem::fromString("EPSG::32632");
    QComboBox combo;
    fillCoordinateSystemCombo(&combo, utm, Datum(), true);
    const QStringList before = itemsOf(combo);
    combo.setCurrentIndex(combo.count() - 1);
    // Without this flag the test would also pass if the dialog never opened, since the result is
    // utm either way.
    bool asked = false;
    // Set up before the call below, which blocks in the dialog's exec() until the dialog closes.
    const auto answer = answerModal<CoordinateSystemDialog>([&](CoordinateSystemDialog& dialog) {
        asked = true;
        EXPECT_TRUE(dialog.current() == utm);
        dialog.reject();
    });
    EXPECT_TRUE(selectedCoordinateSystem(&combo, utm, Datum(), true) == utm);
    EXPECT_TRUE(asked);
    EXPECT_EQ(itemsOf(combo), before);
    EXPECT_EQ(combo.currentText(), kUtm32);
    EXPECT_TRUE(stored().isEmpty());
}

TEST_F(CoordinateSystemCombo, MoreAcceptingANewSystemHeadsTheStoreAndIsSelected) {
    const CoordinateSystem utm = CoordinateSystem::fromString("EPSG::32632");
    const CoordinateSystem swiss = CoordinateSystem::fromString("EPSG::2056");
    QComboBox combo;
    fillCoordinateSystemCombo(&combo, utm, Datum(), true);
    // Matched by the start of the text, because the item also carries the authority in brackets.
    ASSERT_EQ(combo.findText(QString::fromStdString(swiss.name()), Qt::MatchStartsWith), -1);
    combo.setCurrentIndex(combo.count() - 1);
    const auto answer = answerModal<CoordinateSystemDialog>([&](CoordinateSystemDialog& dialog) {
        auto* filter = dialog.findChild<QLineEdit*>("editFilter");
        auto* tree = dialog.findChild<QTreeWidget*>("treeCoordinates");
        filter->setText("EPSG::2056");
        // setText does not emit textEdited, the signal the dialog filters on, so it is emitted by
        // hand.
        filter->textEdited(filter->text());
        // Column 1 holds the authority. The search is recursive because systems sit below category
        // and datum nodes.
        const QList<QTreeWidgetItem*> found =
            tree->findItems("EPSG::2056", Qt::MatchExactly | Qt::MatchRecursive, 1);
        ASSERT_EQ(found.size(), 1);
        tree->setCurrentItem(found.front());
        dialog.accept();
    });
    const CoordinateSystem chosen = selectedCoordinateSystem(&combo, utm, Datum(), true);
    EXPECT_TRUE(chosen == swiss);
    // The store keeps the WKT, not the authority text typed into the filter.
    EXPECT_EQ(stored().value(0).toStdString(), swiss.toWkt());
    EXPECT_EQ(combo.currentText(), QString::fromStdString(swiss.name()) + " (EPSG::2056)");
    EXPECT_EQ(combo.count(), 4);  // local, the new system, WGS 84, "More..."

    // The next fill anywhere offers it from the store.
    QComboBox other;
    // The current system is UTM here, so the Swiss one can come from the store alone.
    fillCoordinateSystemCombo(&other, utm, Datum(), false);
    EXPECT_NE(other.findText(QString::fromStdString(swiss.name()) + " (EPSG::2056)"), -1);
}

TEST_F(CoordinateSystemCombo, TheOpenComboBoxScreenshotShowsItsItems) {
    addRecentCoordinateSystem(CoordinateSystem::fromString("EPSG::2056"));
    QComboBox combo;
    combo.resize(320, combo.sizeHint().height());
    fillCoordinateSystemCombo(&combo, CoordinateSystem::fromString("EPSG::32632"), Datum(), true);
    combo.show();
    combo.showPopup();
    // Lets the popup handle its pending show and layout events before it is grabbed.
    QApplication::processEvents();
    // The list opens in a top-level window of its own, so grabbing the combo box would miss it.
    QWidget* popup = combo.view()->window();
    ASSERT_TRUE(popup->isVisible());
    const QImage shot = popup->grab().toImage();
    // The grabbed image is measured in device pixels, the widget in logical ones; at a ratio of 2
    // a width of 320 gives 640.
    EXPECT_EQ(shot.size(), popup->size() * popup->devicePixelRatioF());
    // Five rows: local, the recent Swiss system, UTM, WGS 84 and "More...".
    EXPECT_GE(shot.height(), 5 * combo.view()->sizeHintForRow(0));
    // One pixel that differs from the top left corner shows that the popup was not painted in a
    // single colour.
    bool varied = false;
    for (int y = 0; y < shot.height() && !varied; ++y)
        for (int x = 0; x < shot.width() && !varied; ++x)
            varied = shot.pixel(x, y) != shot.pixel(0, 0);
    EXPECT_TRUE(varied);
    EXPECT_TRUE(shot.save(QString(LUMAK_SCREENSHOT_DIR) + "/coordinate_system_combo_open.png"));
    combo.hidePopup();
}

}  // namespace coordinate_system_combo_test
