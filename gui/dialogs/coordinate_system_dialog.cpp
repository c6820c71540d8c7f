/*
 * Keeps the recent systems in the settings, decides which systems a caller may be offered, and
 * runs the modal chooser. The dialog rebuilds entries_ from the EPSG table, the recent store and
 * current_, then fills the tree from it; a system's tree item holds its index into entries_, so
 * the two must be rebuilt together. Showing, filtering, loading and removing all go through
 * updateList. The chosen system reaches the caller through current_, which accept sets from the
 * selected item.
 */
#include "gui/dialogs/coordinate_system_dialog.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QShowEvent>
#include <QStringList>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <ostream>

#include "crs/epsg_tables.h"
#include "document/images/image_files.h"
#include "foundation/utf8.h"
#include "gui/shell/file_dialogs.h"
#include "gui/shell/message_boxes.h"

namespace coordinate_system_dialog {

// The settings value is a list of texts, newest first. Entries are written as WKT, but reading
// takes whatever CoordinateSystem::fromString parses.
const char kRecentKey[] = "recentCRS";
const int kRecentCount = 5;

// A missing value reads as an empty list.
QStringList storedRecent() {
    return QSettings().value(QLatin1String(kRecentKey)).toStringList();
}

void storeRecent(const QStringList& texts) {
    QSettings().setValue(QLatin1String(kRecentKey), texts);
}

QString projectionFilters() {
    // The platform's "*.*" needs a dot in the name; "*" is every file here.
    return QStringLiteral("Projection files (*.prj);;All Files (*)");
}

// The text of a projection file with its line ends dropped, so that a WKT wrapped over lines
// (with LF or CR LF ends) reads as one line; empty when the file cannot be read.
std::string readProjectionFile(const std::string& path) {
    utf8::ifstream stream(path.c_str());
    std::string text;
    std::string line;
    while (std::getline(stream, line)) {
        // getline removes the LF alone, so a line ending in CR LF still carries its CR here.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        text += line;
    }
    return text;
}

}  // namespace coordinate_system_dialog

// The one rule for what is offered, used by the combo box, the recent list and the dialog. A local
// system is judged by allowLocal alone, before validity and datum are looked at.
bool isCoordinateSystemAllowed(const CoordinateSystem& system, const Datum& restriction, bool allowLocal) {
    if (system.isLocal())
        return allowLocal;
    if (!system.isValid())
        return false;
    // Only a Geodetic restriction narrows the choice; a default Datum() lets each valid system
    // through. With a restriction to a datum that has no parameters towards WGS 84, WGS 84 itself
    // is turned down.
    return restriction.kind != Datum::Geodetic || restriction.canTransformTo(system.datum());
}

// Keeps the store's order, newest first. Entries that do not parse or are not admitted are skipped
// but stay in the store, so a call with another restriction can still return them.
std::vector<CoordinateSystem> loadRecentCoordinateSystems(const Datum& restriction, bool allowLocal) {
    std::vector<CoordinateSystem> systems;
    for (const QString& text : coordinate_system_dialog::storedRecent()) {
        CoordinateSystem system = CoordinateSystem::fromString(text.toUtf8().toStdString());
        if (isCoordinateSystemAllowed(system, restriction, allowLocal))
            systems.push_back(std::move(system));
    }
    return systems;
}

void addRecentCoordinateSystem(const CoordinateSystem& system) {
    const QString wkt = QString::fromStdString(system.toWkt());
    if (!system.isValid() || wkt.isEmpty())
        return;
    QStringList texts = coordinate_system_dialog::storedRecent();
    // Taking out an equal text first moves a known system to the head instead of listing it twice.
    // With A B C D E stored, adding C gives C A B D E; adding F then gives F C A B D, and E drops
    // out.
    texts.removeAll(wkt);
    texts.prepend(wkt);
    // A loop, so that a longer list already in the settings is also cut to five.
    while (texts.size() > coordinate_system_dialog::kRecentCount)
        texts.removeLast();
    coordinate_system_dialog::storeRecent(texts);
}

// Entries are matched by their exact WKT text, not by CoordinateSystem::operator==.
void removeRecentCoordinateSystem(const CoordinateSystem& system) {
    const QString wkt = QString::fromStdString(system.toWkt());
    if (!system.isValid() || wkt.isEmpty())
        return;
    QStringList texts = coordinate_system_dialog::storedRecent();
    texts.removeAll(wkt);
    coordinate_system_dialog::storeRecent(texts);
}

CoordinateSystem runCoordinateSystemDialog(QWidget* parent, const CoordinateSystem& current,
                                           const Datum& restriction, bool allowLocal) {
    CoordinateSystemDialog dialog(parent);
    // Restriction, flag and current system are set before exec(), because showEvent builds the
    // list from them.
    dialog.setRestriction(restriction);
    dialog.setAllowLocal(allowLocal);
    dialog.setCurrent(current);
    // A cancelled dialog gives a default system, which selectedCoordinateSystem recognises by
    // isValid() and replaces with its current one.
    if (dialog.exec() != QDialog::Accepted)
        return CoordinateSystem();
    return dialog.current();
}

// ---- The dialog ----

std::function<std::shared_ptr<Workspace>()>& CoordinateSystemDialog::openProject() {
    static std::function<std::shared_ptr<Workspace>()> project;
    return project;
}

// Builds the widgets and connections but leaves the tree empty; showEvent fills it once the caller
// has set its values. Until setCurrent is called, WGS 84 is the current system.
CoordinateSystemDialog::CoordinateSystemDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      current_(CoordinateSystem::fromString("EPSG::4326")) {
    setObjectName(QStringLiteral("CoordinateSystemDialog"));
    setWindowTitle(tr("Select Coordinate System"));

    const auto toolButton = [this](const char* name, const char* icon) {
        auto* button = new QToolButton(this);
        // The object names let code outside the class find the widgets with findChild.
        button->setObjectName(QString::fromLatin1(name));
        button->setIcon(QIcon(QString::fromLatin1(icon)));
        button->setAutoRaise(true);
        return button;
    };
    buttonLoad_ = toolButton("buttonLoad", ":/images/icon16_open.png");
    buttonLoad_->setToolTip(tr("Load"));
    buttonSave_ = toolButton("buttonSave", ":/images/icon16_save.png");
    buttonSave_->setToolTip(tr("Save"));
    buttonRemove_ = toolButton("buttonRemove", ":/images/icon16_delete.png");
    editFilter_ = new QLineEdit(this);
    editFilter_->setObjectName(QStringLiteral("editFilter"));
    buttonClear_ = toolButton("buttonClear", ":/images/icon16_magnifier.png");
    buttonClear_->setToolTip(tr("Search"));

    treeCoordinates_ = new QTreeWidget(this);
    treeCoordinates_->setObjectName(QStringLiteral("treeCoordinates"));
    treeCoordinates_->setColumnCount(2);
    treeCoordinates_->setHeaderLabels({tr("Coordinate System"), tr("Authority")});
    treeCoordinates_->setRootIsDecorated(true);
    treeCoordinates_->setUniformRowHeights(true);
    QHeaderView* header = treeCoordinates_->header();
    // The name column takes the spare width; with the last section stretching, the authority
    // column would grow instead of keeping its own width.
    header->setStretchLastSection(false);
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    header->setSectionResizeMode(1, QHeaderView::Interactive);
    header->resizeSection(1, 100);

    editCoordinates_ = new QPlainTextEdit(this);
    editCoordinates_->setObjectName(QStringLiteral("editCoordinates"));
    editCoordinates_->setReadOnly(true);

    buttonBox_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttonBox_->setObjectName(QStringLiteral("buttonBox"));
    buttonBox_->setCenterButtons(true);

    auto* files = new QHBoxLayout;
    files->setSpacing(0);
    files->addWidget(buttonLoad_);
    files->addWidget(buttonSave_);
    files->addWidget(buttonRemove_);
    auto* top = new QHBoxLayout;
    top->addLayout(files);
    top->addWidget(new QLabel(tr("Filter:"), this));
    top->addWidget(editFilter_, 1);
    top->addWidget(buttonClear_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(treeCoordinates_, 2);
    layout->addWidget(editCoordinates_, 1);
    layout->addWidget(buttonBox_);
    resize(520, 560);

    // Nothing is selected yet. onCurrentItemChanged enables these buttons once a system is.
    buttonSave_->setEnabled(false);
    buttonRemove_->setEnabled(false);
    buttonBox_->button(QDialogButtonBox::Ok)->setEnabled(false);

    connect(buttonLoad_, &QToolButton::clicked, this, &CoordinateSystemDialog::onLoad);
    connect(buttonSave_, &QToolButton::clicked, this, &CoordinateSystemDialog::onSave);
    connect(buttonRemove_, &QToolButton::clicked, this, &CoordinateSystemDialog::onRemove);
    connect(buttonClear_, &QToolButton::clicked, this, &CoordinateSystemDialog::onClear);
    // textEdited reports typing only, not changes from code. That is why onClear has to call
    // updateList itself after emptying the field.
    connect(editFilter_, &QLineEdit::textEdited, this, &CoordinateSystemDialog::onFilterChanged);
    connect(treeCoordinates_, &QTreeWidget::currentItemChanged, this,
            &CoordinateSystemDialog::onCurrentItemChanged);
    // Ok runs the class's own accept, which stores the selected system before closing.
    connect(buttonBox_, &QDialogButtonBox::accepted, this, &CoordinateSystemDialog::accept);
    connect(buttonBox_, &QDialogButtonBox::rejected, this, &CoordinateSystemDialog::reject);
}

// Rebuilds entries_ from scratch and refills the tree. Pointers from currentEntry are invalid
// afterwards.
void CoordinateSystemDialog::updateList() {
    entries_.clear();
    for (int32_t row = 0; row < kEpsgSystemCount; ++row) {
        // The argument is a row of the table, not an EPSG code; row 0 is the local system.
        CoordinateSystem system = CoordinateSystem::fromEpsg(row);
        if (isCoordinateSystemAllowed(system, restriction_, allowLocal_))
            entries_.push_back({std::move(system), false});
    }
    for (CoordinateSystem& system : loadRecentCoordinateSystems(restriction_, allowLocal_))
        if (system.epsgIndex() < 0)
            entries_.push_back({std::move(system), false});
    // A user-defined current system is listed whatever the rule says: it is what the caller has.
    if (current_.epsgIndex() < 0 &&
        std::none_of(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.system == current_; }))
        entries_.push_back({current_, false});
    // At most one entry is marked, the first equal one. A current system from the table that the
    // restriction rejects is not in entries_, so then nothing is marked.
    for (Entry& entry : entries_)
        if (entry.system == current_) {
            entry.current = true;
            break;
        }
    fillTree(editFilter_->text().toUtf8().toStdString());
}

namespace coordinate_system_dialog {

// An entry shown in the tree, with the texts it is matched and sorted by.
struct Shown {
    // Position in entries_; it becomes the tree item's user data and leads back to the system.
    int index;
    std::string name;
    std::string authority;
};

void sortByName(std::vector<Shown>& group) {
    // Entries with the same name keep their order from entries_.
    std::stable_sort(group.begin(), group.end(),
                     [](const Shown& a, const Shown& b) { return a.name < b.name; });
}

QTreeWidgetItem* systemItem(const Shown& shown) {
    auto* item =
        new QTreeWidgetItem({QString::fromStdString(shown.name), QString::fromStdString(shown.authority)});
    // Category and datum nodes get no such data, which is how currentEntry tells them from
    // systems.
    item->setData(0, Qt::UserRole, shown.index);
    return item;
}

}  // namespace coordinate_system_dialog

// Sorts the entries that pass the filter into categories, builds the nodes apart from the tree and
// adds them in one step. An empty filter lets all entries pass.
void CoordinateSystemDialog::fillTree(const std::string& filter) {
    treeCoordinates_->clear();
    std::vector<coordinate_system_dialog::Shown> local, geographic, user;
    std::map<std::string, std::vector<coordinate_system_dialog::Shown>>
        projected;  // by datum name, in byte order
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const CoordinateSystem& system = entries_[i].system;
        coordinate_system_dialog::Shown shown{static_cast<int>(i), system.name(), system.authority()};
        // A case-sensitive substring search in name or authority: "2056" finds "EPSG::2056", while
        // "utm" does not find "UTM zone 32N".
        if (!filter.empty() && shown.name.find(filter) == std::string::npos &&
            shown.authority.find(filter) == std::string::npos)
            continue;
        // Tested first, so a user-defined system goes to its own category even when it is
        // geographic or projected.
        if (system.epsgIndex() < 0)
            user.push_back(std::move(shown));
        else if (system.isLocal())
            local.push_back(std::move(shown));
        else if (system.isGeographic())
            geographic.push_back(std::move(shown));
        else if (system.isProjected())
            projected[system.datum().name].push_back(std::move(shown));
    }

    QTreeWidgetItem* marked = nullptr;
    // Sorts one group, hangs its items under node and remembers the item of the current entry for
    // the selection below.
    const auto fill = [&](QTreeWidgetItem* node, std::vector<coordinate_system_dialog::Shown>& group) {
        coordinate_system_dialog::sortByName(group);
        QList<QTreeWidgetItem*> items;
        items.reserve(static_cast<int>(group.size()));
        for (const coordinate_system_dialog::Shown& shown : group) {
            items.append(coordinate_system_dialog::systemItem(shown));
            if (entries_[static_cast<std::size_t>(shown.index)].current)
                marked = items.back();
        }
        node->addChildren(items);
    };
    QList<QTreeWidgetItem*> categories;
    // Called for non-empty groups only, so a filter leaves no empty category behind.
    const auto category = [&](const char* title) {
        categories.append(new QTreeWidgetItem({tr(title)}));
        return categories.back();
    };
    if (!local.empty())
        fill(category("Local Coordinate Systems"), local);
    if (!geographic.empty())
        fill(category("Geographic Coordinate Systems"), geographic);
    if (!projected.empty()) {
        QTreeWidgetItem* node = category("Projected Coordinate Systems");
        // Projected systems get one more level, a node for each datum; the map already yields the
        // datums in order.
        for (auto& [datum, group] : projected) {
            auto* datumNode = new QTreeWidgetItem({QString::fromStdString(datum)});
            fill(datumNode, group);
            node->addChild(datumNode);
        }
    }
    if (!user.empty())
        fill(category("User-Defined Coordinate Systems"), user);
    treeCoordinates_->addTopLevelItems(categories);

    // Matches would otherwise stay hidden in collapsed categories.
    if (!filter.empty())
        treeCoordinates_->expandAll();
    // Must follow addTopLevelItems, since an item can become current only once it belongs to the
    // tree. Selecting it triggers onCurrentItemChanged, which updates the buttons and the
    // description. When the filter hides the current system, marked is null and nothing is
    // selected here.
    if (marked) {
        treeCoordinates_->setCurrentItem(marked);
        treeCoordinates_->scrollToItem(marked, QAbstractItemView::PositionAtCenter);
    }
}

// Null when no item is selected or the item is a category or datum node. The pointer leads into
// entries_ and holds only until the next updateList.
const CoordinateSystemDialog::Entry* CoordinateSystemDialog::currentEntry() const {
    const QTreeWidgetItem* item = treeCoordinates_->currentItem();
    if (!item)
        return nullptr;
    const QVariant index = item->data(0, Qt::UserRole);
    if (!index.isValid())
        return nullptr;
    const int i = index.toInt();
    if (i < 0 || i >= static_cast<int>(entries_.size()))
        return nullptr;
    return &entries_[static_cast<std::size_t>(i)];
}

void CoordinateSystemDialog::onCurrentItemChanged() {
    const Entry* entry = currentEntry();
    buttonSave_->setEnabled(entry != nullptr);
    // Only user-defined systems can be removed; those from the EPSG table are fixed.
    buttonRemove_->setEnabled(entry && entry->system.epsgIndex() < 0);
    buttonBox_->button(QDialogButtonBox::Ok)->setEnabled(entry != nullptr);
    editCoordinates_->setPlainText(entry ? QString::fromStdString(entry->system.description()) : QString());
}

void CoordinateSystemDialog::accept() {
    const Entry* entry = currentEntry();
    // Without a selected system the dialog stays open, whichever way accept was called.
    if (!entry)
        return;
    // Copied before closing, because runCoordinateSystemDialog reads current() as soon as exec()
    // returns.
    current_ = entry->system;
    QDialog::accept();
}

void CoordinateSystemDialog::onSave() {
    const Entry* entry = currentEntry();
    if (!entry)
        return;
    // Taken before the file dialog opens, so entry is not needed once that dialog has run its own
    // event loop.
    const std::string wkt = entry->system.toWkt();
    // The first call returns the hook, which is tested for being set; the second pair of brackets
    // calls it for the project.
    const QString path = chooseGatedSaveFile(this, openProject() ? openProject()() : nullptr, QString(),
                                             QString(), coordinate_system_dialog::projectionFilters());
    if (path.isEmpty())
        return;
    // Through a temporary file beside the target, so that a failed save leaves an existing file
    // whole; the user hears of the failure with the file and the reason.
    errno = 0;
    const bool saved = writeFileReplacing(path.toStdString(), [&](std::ostream& out) {
        out << wkt;
        return static_cast<bool>(out);
    });
    if (!saved) {
        // Read at once, before later calls can change errno. It was zeroed before the write, so
        // zero here means no system reason is known and the general text is used.
        const int error = errno;
        const QString reason = !writeReplacingFault().empty() ? tr("not a regular file")
                               : error                        ? QString::fromLocal8Bit(std::strerror(error))
                                                              : tr("the file could not be written");
        showWarning(this, tr("Can't save coordinate system") + QStringLiteral("\n") + path +
                              QStringLiteral(": ") + reason);
    }
}

void CoordinateSystemDialog::onLoad() {
    const QString path =
        chooseOpenFile(this, QString(), QString(), coordinate_system_dialog::projectionFilters());
    if (path.isEmpty())
        return;
    // Read into a fresh system: a failed read leaves fields half set.
    CoordinateSystem loaded;
    if (!loaded.init(coordinate_system_dialog::readProjectionFile(path.toStdString()))) {
        showWarning(this, tr("Can't load coordinate system"));
        return;
    }
    // The loaded system enters the recent store right away and stays there even if the dialog is
    // then cancelled.
    addRecentCoordinateSystem(loaded);
    // Set before updateList, so that the loaded system is listed and selected.
    current_ = loaded;
    updateList();
}

void CoordinateSystemDialog::onRemove() {
    const Entry* entry = currentEntry();
    if (!entry || entry->system.epsgIndex() >= 0)
        return;
    // Must come before updateList, which clears the entries_ that entry points into. If the
    // removed system is current_, it leaves the store but updateList lists it again.
    removeRecentCoordinateSystem(entry->system);
    updateList();
}

void CoordinateSystemDialog::showClearIcon() {
    buttonClear_->setIcon(QIcon(editFilter_->text().isEmpty()
                                    ? QStringLiteral(":/images/icon16_magnifier.png")
                                    : QStringLiteral(":/images/icon16_cross.png")));
}

// The button has two roles: with text in the filter it clears it and shows the full list again;
// with an empty filter it puts the cursor in the field.
void CoordinateSystemDialog::onClear() {
    buttonClear_->setIcon(QIcon(QStringLiteral(":/images/icon16_magnifier.png")));
    if (!editFilter_->text().isEmpty()) {
        editFilter_->clear();
        updateList();
    } else {
        editFilter_->setFocus();
    }
}

void CoordinateSystemDialog::onFilterChanged() {
    showClearIcon();
    updateList();
}

// Refills on each show, so the list reflects the values set since construction and the present
// recent store.
void CoordinateSystemDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    updateList();
    treeCoordinates_->setFocus();
}
