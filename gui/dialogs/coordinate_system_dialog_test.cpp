/*
 * Drives the coordinate system chooser and its recent store through real widgets and checks what
 * ends up in the tree, the settings and the files. The fixtures start each test with an emptied
 * settings store in a temporary folder, so store contents carry over only within a test. Shown
 * configures and shows a dialog, then exposes its controls; clicks and typed text go in there, and
 * item texts, button states and the current system are read back. File and message boxes are
 * answered by a ScriptedDialogs object, which is created before the click that opens them; the
 * modal run is answered by a timer instead.
 */
#include "gui/dialogs/coordinate_system_dialog.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QTreeWidget>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "foundation/startup/test_paths.h"
#include "gui/dialogs/coordinate_system_test_util.h"
#include "gui/shell/dialog_test_hook.h"

#ifndef LUMAK_SCREENSHOT_DIR
// The screenshots land in the working directory unless the build defines another folder.
#define LUMAK_SCREENSHOT_DIR "."
#endif

namespace coordinate_system_dialog_test {

// A user-defined system: a Transverse Mercator on WGS 84 that names no authority.
const char kUserWkt[] =
    "PROJCS[\"Site grid, north\",GEOGCS[\"WGS 84\",DATUM[\"World Geodetic System 1984\","
    "SPHEROID[\"WGS 84\",6378137,298.257223563],TOWGS84[0,0,0,0,0,0,0]],PRIMEM[\"Greenwich\",0],"
    "UNIT[\"degree\",0.0174532925199433]],PROJECTION[\"Transverse_Mercator\"],"
    "PARAMETER[\"latitude_of_origin\",0],PARAMETER[\"central_meridian\",9.5],"
    "PARAMETER[\"scale_factor\",1],PARAMETER[\"false_easting\",1000],PARAMETER[\"false_northing\",0],"
    "UNIT[\"metre\",1]]";

// Parses the text anew on each call, so comparisons with its result test equality of value, not
// identity of one object.
CoordinateSystem userSystem() {
    return CoordinateSystem::fromString(kUserWkt);
}

// Binary mode keeps line ends as they are on disk, which the exact comparisons need. A file that
// can't be opened reads as an empty string, not as an error.
std::string readBytes(const QString& path) {
    std::ifstream in(path.toStdString(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Replaces what the file held. The stream is a temporary, so it is flushed and closed at the end
// of the statement and the next line can already read the file.
void writeBytes(const QString& path, const std::string& bytes) {
    std::ofstream(path.toStdString(), std::ios::binary) << bytes;
}

// The dialog, shown, with its controls.
struct Shown {
    // The setters merely store their values, so they run before show, after which the tests find
    // the list built. The controls are looked up by object name and type; findChild returns null
    // when either differs, so renaming a control in the dialog breaks the tests here.
    explicit Shown(const CoordinateSystem& current, const Datum& restriction = Datum(),
                   bool allowLocal = true) {
        dialog.setCurrent(current);
        dialog.setRestriction(restriction);
        dialog.setAllowLocal(allowLocal);
        dialog.show();
        // Lets the pending show and layout events run, so the controls and the screenshots are in
        // their final state.
        QApplication::processEvents();
        filter = dialog.findChild<QLineEdit*>("editFilter");
        tree = dialog.findChild<QTreeWidget*>("treeCoordinates");
        description = dialog.findChild<QPlainTextEdit*>("editCoordinates");
        save = dialog.findChild<QToolButton*>("buttonSave");
        load = dialog.findChild<QToolButton*>("buttonLoad");
        remove = dialog.findChild<QToolButton*>("buttonRemove");
        clear = dialog.findChild<QToolButton*>("buttonClear");
        ok = dialog.findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Ok);
    }

    // QLineEdit::setText emits textChanged but not textEdited, which Qt keeps for input by the
    // user. The signal is therefore emitted by hand to imitate typing.
    void type(const QString& text) {
        filter->setText(text);
        filter->textEdited(text);
    }
    QStringList topLevel() const {
        QStringList titles;
        for (int i = 0; i < tree->topLevelItemCount(); ++i)
            titles << tree->topLevelItem(i)->text(0);
        return titles;
    }
    // The system items shown, as "name|authority", in tree order.
    QStringList systems() const {
        QStringList found;
        // The iterator walks the tree depth first. Only system items carry a value under
        // Qt::UserRole, so category and datum nodes drop out of the result.
        for (QTreeWidgetItemIterator it(tree); *it; ++it)
            if ((*it)->data(0, Qt::UserRole).isValid())
                found << (*it)->text(0) + "|" + (*it)->text(1);
        return found;
    }
    // Empty when the tree has no current item, which happens when the marked system is filtered
    // out or not admitted.
    QString currentText() const { return tree->currentItem() ? tree->currentItem()->text(0) : QString(); }

    // Owns the controls the pointers below refer to, so they are valid as long as this object
    // lives.
    CoordinateSystemDialog dialog;
    QLineEdit* filter;
    QTreeWidget* tree;
    QPlainTextEdit* description;
    QToolButton* save;
    QToolButton* load;
    QToolButton* remove;
    QToolButton* clear;
    QPushButton* ok;
};

// Checks that the widget painted something, not how it looks: one sampled pixel that differs from
// the top left one is enough, and every second pixel in both directions is sampled. The image is
// saved for viewing, and a failed save fails the test.
void expectScreenshot(QWidget& widget, const char* name) {
    const QImage shot = widget.grab().toImage();
    // A grab is in device pixels: a widget 300 wide at a ratio of 2 gives an image 600 wide.
    EXPECT_EQ(shot.size(), widget.size() * widget.devicePixelRatioF());
    bool varied = false;
    for (int y = 0; y < shot.height() && !varied; y += 2)
        for (int x = 0; x < shot.width() && !varied; x += 2)
            varied = shot.pixel(x, y) != shot.pixel(0, 0);
    EXPECT_TRUE(varied) << name;
    EXPECT_TRUE(shot.save(QString(LUMAK_SCREENSHOT_DIR) + "/" + name));
}

// Adds nothing to the shared fixture; the class gives the tests of the store a suite name of their
// own.
class RecentCoordinateSystems : public coordinate_system_test::RecentStoreTest {};

TEST_F(RecentCoordinateSystems, KeepFiveNewestFirstWithoutDuplicates) {
    const char* const codes[] = {"EPSG::4326", "EPSG::32632", "EPSG::25832", "EPSG::2056", "EPSG::3857"};
    // Added in array order, so the last code is the newest and the store reads as the array
    // reversed.
    for (const char* code : codes)
        addRecentCoordinateSystem(CoordinateSystem::fromString(code));
    EXPECT_EQ(stored(), (QStringList{wktOf("EPSG::3857"), wktOf("EPSG::2056"), wktOf("EPSG::25832"),
                                     wktOf("EPSG::32632"), wktOf("EPSG::4326")}));
    // A sixth drops the oldest; a re-added one moves to the front.
    addRecentCoordinateSystem(userSystem());
    // After the user system the store holds user, 3857, 2056, 25832, 32632, with 4326 pushed out.
    // Adding 25832 again moves it from fourth to first; the count stays five, so 32632 is not
    // dropped.
    addRecentCoordinateSystem(CoordinateSystem::fromString("EPSG::25832"));
    EXPECT_EQ(stored(), (QStringList{wktOf("EPSG::25832"), QString::fromStdString(userSystem().toWkt()),
                                     wktOf("EPSG::3857"), wktOf("EPSG::2056"), wktOf("EPSG::32632")}));
    // Nothing for the empty system; a remove takes the text out.
    addRecentCoordinateSystem(CoordinateSystem());
    // The empty system has no text to match, so neither call changes the store. The next remove
    // then leaves four entries in their former order.
    removeRecentCoordinateSystem(CoordinateSystem());
    removeRecentCoordinateSystem(CoordinateSystem::fromString("EPSG::3857"));
    EXPECT_EQ(stored(), (QStringList{wktOf("EPSG::25832"), QString::fromStdString(userSystem().toWkt()),
                                     wktOf("EPSG::2056"), wktOf("EPSG::32632")}));
}

TEST_F(RecentCoordinateSystems, SkipEntriesThatDoNotParseAndSurviveTheIniFile) {
    // Written straight to the settings, since adding a system could never store a text that does
    // not parse.
    store({"PROJCS[\"cut short\"", QString::fromStdString(userSystem().toWkt()), wktOf("EPSG::32632")});
    const std::vector<CoordinateSystem> recent = loadRecentCoordinateSystems(Datum(), false);
    ASSERT_EQ(recent.size(), 2u);
    EXPECT_TRUE(recent[0] == userSystem());
    EXPECT_EQ(recent[1].authority(), "EPSG::32632");
    // Loading skips the broken entry but does not rewrite the store, so three texts remain there
    // while two systems came back.
    EXPECT_EQ(stored().size(), 3);

    // A WKT with commas and quotes read back from the file by a fresh store.
    const QString wkt = QString::fromStdString(userSystem().toWkt());
    // Commas separate list items and quotes delimit them in an INI file. Without both characters
    // in the text, the round trip below would prove nothing about escaping.
    ASSERT_TRUE(wkt.contains(',') && wkt.contains('"'));
    QSettings settings;
    // QSettings may hold changes in memory, so they are written out before the file is copied.
    // Reading a copy under another path keeps the second object from being served by the cached
    // state of the first.
    settings.sync();
    const QString copy = path("copy.ini");
    ASSERT_TRUE(QFile::copy(settings.fileName(), copy));
    QSettings reread(copy, QSettings::IniFormat);
    // Index 1 because the broken text is still entry 0; value(1) gives an empty string if the list
    // came back shorter.
    EXPECT_EQ(reread.value("recentCRS").toStringList().value(1), wkt);
    EXPECT_NE(readBytes(copy).find("recentCRS="), std::string::npos);
}

TEST(CoordinateSystemRule, AdmitsBySystemKindRestrictionAndLocalFlag) {
    // The local system, whose datum is not georeferenced. It serves both as a candidate and,
    // through its datum, as a restriction that excludes no georeferenced system.
    const CoordinateSystem local = CoordinateSystem::fromEpsg(0);
    const CoordinateSystem wgs84 = CoordinateSystem::fromString("EPSG::4326");
    const CoordinateSystem twd67 = CoordinateSystem::fromString("EPSG::3821");
    const CoordinateSystem nad27 = CoordinateSystem::fromString("EPSG::4267");
    // The case of a datum without a shift relies on this. If the table ever gave this datum a
    // shift to WGS 84, that case would no longer test a refusal.
    ASSERT_FALSE(twd67.datum().hasToWgs84);
    // Each row is one call of the rule. The text is printed on failure, as the loop would
    // otherwise not tell which row broke. A datum reaches itself without a shift, so the row with
    // the same datum is admitted although the next one is not.
    const struct {
        const char* what;
        CoordinateSystem system;
        Datum restriction;
        bool allowLocal;
        bool admitted;
    } cases[] = {
        {"local, allowed", local, Datum(), true, true},
        {"local, not allowed", local, Datum(), false, false},
        {"local, allowed under a datum", local, wgs84.datum(), true, true},
        {"no system", CoordinateSystem(), Datum(), true, false},
        {"georeferenced, no restriction", twd67, Datum(), false, true},
        {"georeferenced, local restriction", twd67, local.datum(), false, true},
        {"same datum", twd67, twd67.datum(), false, true},
        {"datum without a shift", twd67, wgs84.datum(), false, false},
        {"both reach WGS 84", nad27, wgs84.datum(), false, nad27.datum().hasToWgs84},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isCoordinateSystemAllowed(c.system, c.restriction, c.allowLocal), c.admitted) << c.what;
}

class CoordinateSystemDialogTest : public coordinate_system_test::RecentStoreTest {};

TEST_F(CoordinateSystemDialogTest, ListsEverySystemByKindWithTheCurrentOneCurrent) {
    Shown shown(CoordinateSystem::fromString("EPSG::4326"));
    EXPECT_EQ(shown.dialog.windowTitle(), "Select Coordinate System");
    EXPECT_EQ(shown.topLevel(), (QStringList{"Local Coordinate Systems", "Geographic Coordinate Systems",
                                             "Projected Coordinate Systems"}));
    // With no restriction, local systems allowed, an empty recent store and a built-in current
    // system, the entries are exactly the built-in table. The number changes whenever that table
    // does.
    EXPECT_EQ(shown.dialog.entries().size(), 4591u);
    EXPECT_EQ(shown.systems().size(), 4591);
    EXPECT_EQ(shown.currentText(), "WGS 84");
    // The value under Qt::UserRole is the index of the item's system in entries(), which ties the
    // tree to the list.
    EXPECT_TRUE(
        shown.dialog
            .entries()[static_cast<std::size_t>(shown.tree->currentItem()->data(0, Qt::UserRole).toInt())]
            .current);
    // Not expanded as a whole: the projected systems stay folded.
    EXPECT_FALSE(shown.tree->topLevelItem(2)->isExpanded());
    // Projected systems under their datum, datums in name order.
    QTreeWidgetItem* projected = shown.tree->topLevelItem(2);
    // The names are compared as UTF-8 bytes, not by locale. The strict comparison also shows that
    // no datum has two nodes.
    for (int i = 1; i < projected->childCount(); ++i)
        EXPECT_LT(projected->child(i - 1)->text(0).toUtf8(), projected->child(i)->text(0).toUtf8());
    bool wgs84Datum = false;
    for (int i = 0; i < projected->childCount(); ++i)
        if (projected->child(i)->text(0) == "World Geodetic System 1984") {
            wgs84Datum = true;
            EXPECT_EQ(projected->child(i)->data(0, Qt::UserRole).isValid(), false);
        }
    EXPECT_TRUE(wgs84Datum);
    EXPECT_TRUE(shown.save->isEnabled());
    EXPECT_TRUE(shown.ok->isEnabled());
    // The current system is built in, and removal is offered for user-defined ones.
    EXPECT_FALSE(shown.remove->isEnabled());
    EXPECT_EQ(shown.description->toPlainText().toStdString(),
              CoordinateSystem::fromString("EPSG::4326").description());
    expectScreenshot(shown.dialog, "coordinate_system_dialog.png");

    // A category node: nothing to save or accept.
    shown.tree->setCurrentItem(shown.tree->topLevelItem(0));
    EXPECT_FALSE(shown.save->isEnabled());
    EXPECT_FALSE(shown.ok->isEnabled());
    EXPECT_TRUE(shown.description->toPlainText().isEmpty());
    // Called directly because the disabled OK button would not pass a click on. The dialog has to
    // refuse by itself and stay open.
    shown.dialog.accept();
    EXPECT_TRUE(shown.dialog.isVisible());
}

TEST_F(CoordinateSystemDialogTest, FiltersByNameOrAuthorityCaseSensitively) {
    Shown shown(CoordinateSystem::fromString("EPSG::32632"));
    // QIcon has no comparison, so the icons are rendered at 16 pixels and compared as images.
    const QIcon cross(":/images/icon16_cross.png");
    const QIcon magnifier(":/images/icon16_magnifier.png");
    const auto iconIs = [&](const QIcon& icon) {
        return shown.clear->icon().pixmap(16).toImage() == icon.pixmap(16).toImage();
    };
    EXPECT_TRUE(iconIs(magnifier));

    shown.type("4326");
    EXPECT_EQ(shown.systems(), (QStringList{"WGS 84|EPSG::4326"}));
    EXPECT_TRUE(iconIs(cross));
    EXPECT_FALSE(shown.ok->isEnabled());  // the marked system is not shown

    shown.type("UTM zone 32N");
    EXPECT_TRUE(shown.systems().contains("WGS 84 / UTM zone 32N|EPSG::32632"));
    // The system stays marked while the filter hides it, so it becomes the current item again once
    // a filter lets it through.
    EXPECT_EQ(shown.currentText(), "WGS 84 / UTM zone 32N");
    // A filter expands the whole tree.
    for (QTreeWidgetItemIterator it(shown.tree); *it; ++it)
        if ((*it)->childCount()) {
            EXPECT_TRUE((*it)->isExpanded()) << (*it)->text(0).toStdString();
        }
    expectScreenshot(shown.dialog, "coordinate_system_dialog_filtered.png");

    shown.type("wgs");
    // The names spell WGS in capitals, so nothing matches. Categories left without systems are not
    // shown either, hence no top-level item at all.
    EXPECT_EQ(shown.tree->topLevelItemCount(), 0);
    EXPECT_FALSE(shown.save->isEnabled());
    EXPECT_FALSE(shown.remove->isEnabled());
    EXPECT_FALSE(shown.ok->isEnabled());

    // Clear empties the filter and lists everything again; on an empty filter it focuses the edit.
    shown.clear->click();
    EXPECT_TRUE(shown.filter->text().isEmpty());
    EXPECT_TRUE(iconIs(magnifier));
    EXPECT_EQ(shown.systems().size(), 4591);
    EXPECT_EQ(shown.currentText(), "WGS 84 / UTM zone 32N");
}

TEST_F(CoordinateSystemDialogTest, ARestrictionHidesUnreachableDatumsButKeepsAUserDefinedCurrent) {
    const CoordinateSystem twd67 = CoordinateSystem::fromString("EPSG::3821");
    {
        // The user system lies on WGS 84, which a datum without a shift can't reach, so the rule
        // would refuse it. It is listed all the same because it is both user-defined and current.
        Shown shown(userSystem(), twd67.datum(), false);
        EXPECT_EQ(shown.topLevel().last(), "User-Defined Coordinate Systems");
        EXPECT_FALSE(shown.topLevel().contains("Local Coordinate Systems"));
        EXPECT_TRUE(shown.systems().contains("TWD67|EPSG::3821"));
        EXPECT_FALSE(shown.systems().contains("WGS 84|EPSG::4326"));
        // User-defined entries have a negative index and are exempt here; each built-in entry has
        // to satisfy the restriction.
        for (const CoordinateSystemDialog::Entry& entry : shown.dialog.entries())
            if (entry.system.epsgIndex() >= 0) {
                EXPECT_TRUE(entry.system.datum().canTransformTo(twd67.datum())) << entry.system.name();
            }
        EXPECT_EQ(shown.currentText(), QString::fromStdString(userSystem().name()));
        EXPECT_TRUE(shown.remove->isEnabled());
        EXPECT_TRUE(shown.ok->isEnabled());
    }
    // A built-in current system that fails the restriction is not listed: no item is current.
    Shown shown(CoordinateSystem::fromString("EPSG::4326"), twd67.datum(), false);
    EXPECT_FALSE(shown.systems().contains("WGS 84|EPSG::4326"));
    EXPECT_FALSE(shown.ok->isEnabled());
}

TEST_F(CoordinateSystemDialogTest, LoadsWrappedProjectionFilesAndWarnsOfBadOnes) {
    const std::string wkt = userSystem().toWkt();
    const QString wrapped = path("site.prj");
    // Breaks the text after 40 and after 130 characters (40 + 90) with CR LF, wherever that falls,
    // and ends it with another. The store below must hold the text without these breaks.
    writeBytes(wrapped, wkt.substr(0, 40) + "\r\n" + wkt.substr(40, 90) + "\r\n" + wkt.substr(130) + "\r\n");
    const QString garbage = path("garbage.prj");
    writeBytes(garbage, "GEOGCS[\"half\",DATUM[");

    Shown shown(CoordinateSystem::fromString("EPSG::4326"));
    ScriptedDialogs dialogs;
    // One answer for each click on Load, in this order: a good file, one with broken text, and one
    // that does not exist.
    dialogs.fileAnswers = {{wrapped}, {garbage}, {path("missing.prj")}};
    shown.load->click();
    ASSERT_TRUE(dialogs.boxes.empty()) << dialogs.boxes[0].text.toStdString();
    // Loading makes the system current and puts it in the recent store at once, without waiting
    // for the dialog to be accepted.
    EXPECT_TRUE(shown.dialog.current() == userSystem());
    EXPECT_EQ(stored(), (QStringList{QString::fromStdString(wkt)}));
    EXPECT_EQ(shown.topLevel().last(), "User-Defined Coordinate Systems");
    EXPECT_EQ(shown.currentText(), QString::fromStdString(userSystem().name()));
    ASSERT_EQ(dialogs.fileRequests.size(), 1u);
    EXPECT_EQ(dialogs.fileRequests[0].filter, "Projection files (*.prj);;All Files (*)");

    // Taken after the good load, to show that the two failing ones leave the list, the current
    // system and the store as they were.
    const std::size_t entries = shown.dialog.entries().size();
    shown.load->click();
    shown.load->click();
    ASSERT_EQ(dialogs.boxes.size(), 2u);
    for (const ScriptedDialogs::Box& box : dialogs.boxes) {
        EXPECT_EQ(box.text, "Can't load coordinate system");
        EXPECT_EQ(box.title, "Velmoro Lumakorde");
        EXPECT_EQ(box.icon, QMessageBox::Warning);
        EXPECT_EQ(box.buttons, QMessageBox::Ok);
    }
    EXPECT_TRUE(shown.dialog.current() == userSystem());
    EXPECT_EQ(shown.dialog.entries().size(), entries);
    EXPECT_EQ(stored().size(), 1);
}

TEST_F(CoordinateSystemDialogTest, SavesTheWktWithoutLineEndAndLoadsItBack) {
    Shown shown(CoordinateSystem::fromString("EPSG::32632"));
    ScriptedDialogs dialogs;
    const QString file = path("utm.prj");
    // The first answer serves the save, the second the load in the other dialog.
    dialogs.fileAnswers = {{file}, {file}};
    shown.save->click();
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_EQ(readBytes(file), CoordinateSystem::fromString("EPSG::32632").toWkt());

    Shown other(CoordinateSystem::fromString("EPSG::4326"));
    other.load->click();
    // The text read back equals the built-in system, so the tree marks the built-in item instead
    // of adding a user-defined one.
    EXPECT_TRUE(other.dialog.current() == CoordinateSystem::fromString("EPSG::32632"));
    EXPECT_EQ(other.currentText(), "WGS 84 / UTM zone 32N");
}

TEST_F(CoordinateSystemDialogTest, AFailedSaveIsReportedAndLeavesTheOldFileWhole) {
    Shown shown(CoordinateSystem::fromString("EPSG::32632"));
    ScriptedDialogs dialogs;
    const QString file = path("kept.prj");
    writeBytes(file, "old contents");
    const QString nowhere = path("missing/folder/out.prj");
    dialogs.fileAnswers = {{nowhere}, {file}};

    // The folder does not exist, so this save fails, and the message names the file before the
    // reason.
    shown.save->click();
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_TRUE(dialogs.boxes[0].text.startsWith("Can't save coordinate system\n" + nowhere + ": "))
        << dialogs.boxes[0].text.toStdString();
    EXPECT_EQ(dialogs.boxes[0].title, "Velmoro Lumakorde");

    // A write that fails part way (the file size limit) leaves the file that was there.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit previous{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
    rlimit small = previous;
    // Just the soft limit is lowered, to 16 bytes, far less than the text to write. The hard limit
    // stays, so the old value can be restored without privileges.
    small.rlim_cur = 16;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // Replacing the file is asked about first, and confirmed.
    dialogs.buttonAnswers = {QMessageBox::Yes};
    shown.save->click();
    // The limit applies to the whole process, so it is lifted before the checks, which might
    // themselves write to a file.
    setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousHandler);
    // The failed save from before, the question about replacing the file, and the report of the
    // failed write.
    ASSERT_EQ(dialogs.boxes.size(), 3u);
    EXPECT_EQ(dialogs.boxes[1].text, "kept.prj already exists.\nDo you want to replace it?");
    EXPECT_TRUE(dialogs.boxes[2].text.startsWith("Can't save coordinate system\n" + file + ": "))
        << dialogs.boxes[2].text.toStdString();
    EXPECT_EQ(readBytes(file), "old contents");
    // No partly written or temporary file may stay beside the old one.
    EXPECT_EQ(QDir(path("")).entryList(QDir::Files), (QStringList{"kept.prj"}));

    // A pipe under the name is refused by name, not replaced by the file moved over it.
    const QString pipe = path("pipe.prj");
    // A FIFO exists under the name but is no regular file. One box follows, the refusal, with no
    // question about replacing it.
    ASSERT_EQ(::mkfifo(pipe.toLocal8Bit().constData(), 0600), 0);
    dialogs.fileAnswers = {{pipe}};
    shown.save->click();
    ASSERT_EQ(dialogs.boxes.size(), 4u);
    EXPECT_EQ(dialogs.boxes[3].text, "Can't save coordinate system\n" + pipe + ": not a regular file");
    EXPECT_TRUE(std::filesystem::is_fifo(std::filesystem::status(pipe.toStdString())));
}

TEST_F(CoordinateSystemDialogTest, RemovingTheUserDefinedCurrentSystemKeepsItListed) {
    addRecentCoordinateSystem(CoordinateSystem::fromString("EPSG::32632"));
    addRecentCoordinateSystem(userSystem());
    Shown shown(userSystem());
    ASSERT_TRUE(shown.remove->isEnabled());
    // Takes the text out of the store but leaves the dialog's current system alone, so the rebuilt
    // list shows it as a user-defined current system missing from the store.
    shown.remove->click();
    EXPECT_EQ(stored(), (QStringList{wktOf("EPSG::32632")}));
    EXPECT_EQ(shown.topLevel().last(), "User-Defined Coordinate Systems");
    EXPECT_EQ(shown.currentText(), QString::fromStdString(userSystem().name()));

    // Accepting takes the highlighted system.
    shown.type("EPSG::25832");
    // Column 1 holds the authority. The search has to be recursive because projected systems sit
    // two levels down, under their category and datum.
    shown.tree->setCurrentItem(
        shown.tree->findItems("EPSG::25832", Qt::MatchExactly | Qt::MatchRecursive, 1)[0]);
    shown.dialog.accept();
    EXPECT_EQ(shown.dialog.result(), QDialog::Accepted);
    EXPECT_EQ(shown.dialog.current().authority(), "EPSG::25832");
}

TEST_F(CoordinateSystemDialogTest, RunReturnsTheChoiceOrTheEmptySystem) {
    {
        // The timer must be held in a variable: as a discarded temporary it would be destroyed
        // before the modal call starts, and the call would wait for a user.
        const auto answer = coordinate_system_test::answerModal<CoordinateSystemDialog>(
            [](CoordinateSystemDialog& dialog) { dialog.reject(); });
        EXPECT_FALSE(runCoordinateSystemDialog(nullptr, userSystem(), Datum(), true).isValid());
    }
    // The first timer ended with its block, so this answer alone meets the second dialog. It
    // accepts without selecting anything, which shows that the system passed in is preselected.
    const auto answer = coordinate_system_test::answerModal<CoordinateSystemDialog>(
        [](CoordinateSystemDialog& dialog) { dialog.accept(); });
    EXPECT_TRUE(runCoordinateSystemDialog(nullptr, userSystem(), Datum(), true) == userSystem());
}

}  // namespace coordinate_system_dialog_test
