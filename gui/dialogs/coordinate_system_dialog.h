// The full chooser of a coordinate system behind the "More..." item of every coordinate system
// combo box: the built-in systems and the user-defined ones chosen or loaded before, filtered by a
// text, with the description of the highlighted system, projection files (WKT text) to load and
// save, and removal of user-defined systems. Beside it the two services the combo box shares: the
// store of recent systems and the rule that decides which systems a caller may be offered.
//
// The recent store is the setting "recentCRS" at the top level of the program's settings store
// (a QSettings made without arguments, opened for each access): a string list of at most five WKT
// texts (CoordinateSystem::toWkt), newest first, compared as exact texts. GUI thread only.
#pragma once

#include <QDialog>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "crs/coordinate_system.h"

class QDialogButtonBox;
class QLineEdit;
class QPlainTextEdit;
class QShowEvent;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class Workspace;

// Whether a caller restricted to the datum `restriction` (the datum of some system, whose kind is
// that system's kind; a default Datum restricts nothing) may offer `system`: a local system only
// with allowLocal; a georeferenced one when the restriction is not georeferenced or its datum can
// be carried to the system's. A system of kind none never.
bool isCoordinateSystemAllowed(const CoordinateSystem& system, const Datum& restriction, bool allowLocal);

// The stored recent systems that parse and that the rule admits, in stored order.
std::vector<CoordinateSystem> loadRecentCoordinateSystems(const Datum& restriction, bool allowLocal);
// Puts the system's WKT text first in the store (dropping equal texts and all past the fifth).
// Nothing for a system of kind none or one without WKT text.
void addRecentCoordinateSystem(const CoordinateSystem& system);
// Takes every entry equal to the system's WKT text out of the store; the same preconditions.
void removeRecentCoordinateSystem(const CoordinateSystem& system);

// Runs the dialog modally over parent with current preselected: the system the user accepted, or
// the empty system when the dialog was cancelled.
CoordinateSystem runCoordinateSystemDialog(QWidget* parent, const CoordinateSystem& current,
                                           const Datum& restriction, bool allowLocal);

class CoordinateSystemDialog : public QDialog {
    Q_OBJECT

public:
    // One system of the list; current marks the first entry equal to the dialog's system.
    struct Entry {
        CoordinateSystem system;
        bool current = false;
    };

    // Current system WGS 84, no restriction, local systems not offered.
    explicit CoordinateSystemDialog(QWidget* parent = nullptr);

    void setCurrent(const CoordinateSystem& system) { current_ = system; }
    const CoordinateSystem& current() const { return current_; }
    void setRestriction(const Datum& restriction) { restriction_ = restriction; }
    void setAllowLocal(bool allowLocal) { allowLocal_ = allowLocal; }
    const std::vector<Entry>& entries() const { return entries_; }

    // Rebuilds the entries from the built-in table (every admitted row in order), the user-defined
    // recent systems and a user-defined current system not among them (admitted or not), then
    // refills the tree under the filter. Nothing is kept from the previous build.
    void updateList();

    // The open project, whose files Save refuses to replace; the main window sets it, since the
    // dialog opens from combo boxes deep in other dialogs. Unset, nothing is refused.
    static std::function<std::shared_ptr<Workspace>()>& openProject();

public Q_SLOTS:
    // Takes the highlighted system and closes; stays open on a category or datum node.
    void accept() override;

protected:
    void showEvent(QShowEvent* event) override;

private Q_SLOTS:
    void onLoad();
    void onSave();
    void onRemove();
    void onClear();
    void onFilterChanged();
    void onCurrentItemChanged();

private:
    // Clears the tree and lists the entries whose name or authority holds the filter's bytes
    // (case counts), grouped by kind and, for projected built-in systems, by datum.
    void fillTree(const std::string& filter);
    // The entry of the tree's current item, or null for none, a category or a datum node.
    const Entry* currentEntry() const;
    void showClearIcon();

    CoordinateSystem current_;
    Datum restriction_;
    bool allowLocal_ = false;
    std::vector<Entry> entries_;

    QToolButton* buttonLoad_;
    QToolButton* buttonSave_;
    QToolButton* buttonRemove_;
    QLineEdit* editFilter_;
    QToolButton* buttonClear_;
    QTreeWidget* treeCoordinates_;
    QPlainTextEdit* editCoordinates_;
    QDialogButtonBox* buttonBox_;
};
