/*
 * Assigns model files to frames, at most one per frame, and lets the user move rows before
 * accepting. The state is places_, with one slot per frame and an empty path where a frame has no
 * file. setFiles fills it, moves swap its slots, and the tree is rebuilt from it after either, so
 * the tree is just a view. Accepting collects the filled slots by 0-based frame index, and exec
 * hands them on in the values map.
 */
#include "gui/dialogs/import_models_dialog.h"

#include <algorithm>

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QGridLayout>
#include <QHeaderView>
#include <QIcon>
#include <QPushButton>
#include <QShowEvent>
#include <QSpacerItem>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "document/photos/file_utils.h"

namespace {

constexpr char kImportModelsContext[] = "ImportModelsDialog";

QPushButton* arrowButton(const char* name, const char* icon, QStyle::StandardPixmap fallback,
                         QWidget* parent) {
    auto* button = new QPushButton(QStringLiteral("..."), parent);
    button->setObjectName(QString::fromLatin1(name));
    // The arrow of the program's images where they hold it, else the style's, so that up and
    // down can be told apart.
    const QString path = QString::fromLatin1(icon);
    // An icon made from a missing path would just be blank, so the file is looked up first.
    button->setIcon(QFile::exists(path) ? QIcon(path) : button->style()->standardIcon(fallback));
    return button;
}

// Works on its own copy, so the caller's path keeps its backslashes. A path ending in a separator
// gives an empty name.
std::string displayName(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

namespace import_models_dialog {

long long trailingNumber(const std::string& name) {
    // Without a "." find returns npos and substr takes the whole name, so "part12" gives 12.
    // "scan_5.final.obj" is cut to "scan_5" and gives 5.
    const std::string stem = name.substr(0, name.find('.'));
    std::size_t start = stem.size();
    // Comparing with '0' and '9' directly keeps the scan free of the locale, and the bytes of
    // non-ASCII UTF-8 characters end the run.
    while (start > 0 && stem[start - 1] >= '0' && stem[start - 1] <= '9')
        --start;
    if (start == stem.size())
        return -1;
    // More digits than any frame count could need read as too large.
    if (stem.size() - start > 18)
        return -1;
    // At most 18 digits get here, and a long long holds any such number, so stoll can't throw for
    // range. Leading zeros count towards the 18.
    return std::stoll(stem.substr(start));
}

bool exec(QWidget* parent, QVariantMap& values) {
    ImportModelsDialog dialog(parent);
    const QString title = values.value(QStringLiteral("title")).toString();
    if (!title.isEmpty())
        dialog.setWindowTitle(title);
    std::vector<std::string> paths;
    for (const QString& file : values.value(QStringLiteral("files")).toStringList())
        paths.push_back(file.toStdString());
    // A missing frame_count reads as 0, which leaves no slots and drops the files.
    dialog.setFiles(paths, std::size_t(values.value(QStringLiteral("frame_count")).toULongLong()));
    if (dialog.exec() != QDialog::Accepted)
        return false;
    QVariantMap assignment;
    // The map's keys are text and sort as text, so frame "10" comes before "2".
    for (const auto& [frame, path] : dialog.framePaths)
        assignment.insert(QString::number(frame), QString::fromStdString(path));
    values.insert(QStringLiteral("assignment"), assignment);
    return true;
}

}  // namespace import_models_dialog

ImportModelsDialog::ImportModelsDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      treeFrames(new QTreeWidget(this)),
      buttonMoveUp(arrowButton("buttonMoveUp", ":/images/icon16_arrow_up.png", QStyle::SP_ArrowUp, this)),
      buttonMoveDown(
          arrowButton("buttonMoveDown", ":/images/icon16_arrow_down.png", QStyle::SP_ArrowDown, this)) {
    setObjectName(QString::fromLatin1(kImportModelsContext));
    setWindowTitle(QCoreApplication::translate(kImportModelsContext, "Import Models"));
    treeFrames->setObjectName(QStringLiteral("treeFrames"));
    treeFrames->setColumnCount(2);
    treeFrames->setHeaderLabels({QCoreApplication::translate(kImportModelsContext, "Frame"),
                                 QCoreApplication::translate(kImportModelsContext, "File")});
    treeFrames->setRootIsDecorated(false);
    // Several rows may be selected, with gaps between them, and move handles them together.
    treeFrames->setSelectionMode(QAbstractItemView::ExtendedSelection);
    auto* moves = new QVBoxLayout;
    moves->setObjectName(QStringLiteral("verticalLayout_2"));
    moves->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    moves->addWidget(buttonMoveUp);
    moves->addWidget(buttonMoveDown);
    moves->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    auto* grid = new QGridLayout;
    grid->setObjectName(QStringLiteral("gridLayout"));
    grid->addWidget(treeFrames, 0, 0);
    grid->addLayout(moves, 0, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName(QStringLiteral("buttonBox"));
    buttons->setCenterButtons(true);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(buttons);
    connect(treeFrames, &QTreeWidget::itemSelectionChanged, this, &ImportModelsDialog::updateControls);
    connect(buttonMoveUp, &QPushButton::clicked, this, &ImportModelsDialog::onMoveUp);
    connect(buttonMoveDown, &QPushButton::clicked, this, &ImportModelsDialog::onMoveDown);
    connect(buttons, &QDialogButtonBox::accepted, this, &ImportModelsDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    resize(400, 434);
}

void ImportModelsDialog::setFiles(const std::vector<std::string>& paths, std::size_t frameCount) {
    std::vector<FileEntry> entries;
    for (const std::string& path : paths)
        entries.push_back({path, displayName(path)});
    // Being stable, the sort keeps the given order for equal names from different folders.
    std::stable_sort(entries.begin(), entries.end(), [](const FileEntry& a, const FileEntry& b) {
        return compareNatural(a.name.c_str(), b.name.c_str()) < 0;
    });
    // After this cut there are no more entries than slots, so the second pass below has a slot for
    // each remaining file.
    if (entries.size() > frameCount)
        entries.resize(frameCount);
    places_.assign(frameCount, FileEntry{});

    std::vector<FileEntry> remaining;
    for (FileEntry& entry : entries) {
        const long long k = import_models_dialog::trailingNumber(entry.name);
        // A name without a usable number has k = -1 and fails the first test, as does "part0.obj"
        // with 0. When two names carry the same number, the one sorted first gets the slot.
        if (k >= 1 && std::size_t(k) <= frameCount && places_[std::size_t(k - 1)].path.empty())
            places_[std::size_t(k - 1)] = std::move(entry);
        else
            remaining.push_back(std::move(entry));
    }
    // With a2, b2 and c9 over 3 frames, a2 takes slot 1 in the first pass. b2 then fills slot 0,
    // the search skips slot 1, and c9 lands in slot 2.
    std::size_t place = 0;
    for (FileEntry& entry : remaining) {
        while (place < frameCount && !places_[place].path.empty())
            ++place;
        if (place == frameCount)
            break;
        places_[place] = std::move(entry);
    }
    refresh();
}

void ImportModelsDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!event->spontaneous())
        refresh();
}

void ImportModelsDialog::refresh() {
    // Keeps the rebuild from emitting selection changes. updateControls is called once at the end
    // instead.
    const QSignalBlocker quiet(treeFrames);
    treeFrames->clear();
    for (std::size_t i = 0; i < places_.size(); ++i) {
        auto* item = new QTreeWidgetItem(
            treeFrames, {QString::number(i + 1), QString::fromUtf8(places_[i].name.c_str())});
        // move reads this 0-based slot index back, while the column shows the frame counted from
        // 1.
        item->setData(0, Qt::UserRole, qulonglong(i));
    }
    treeFrames->resizeColumnToContents(0);
    updateControls();
}

void ImportModelsDialog::updateControls() {
    const bool selected = !treeFrames->selectedItems().isEmpty();
    buttonMoveUp->setEnabled(selected);
    buttonMoveDown->setEnabled(selected);
}

void ImportModelsDialog::onMoveUp() {
    move(-1);
}

void ImportModelsDialog::onMoveDown() {
    move(+1);
}

void ImportModelsDialog::move(int step) {
    std::vector<long long> selected;
    for (const QTreeWidgetItem* item : treeFrames->selectedItems())
        selected.push_back(item->data(0, Qt::UserRole).toLongLong());
    if (selected.empty())
        return;
    // selectedItems promises no order. Sorted, the first and last index are enough to check that
    // the whole selection fits, and one row that would leave the list stops the entire move.
    std::sort(selected.begin(), selected.end());
    if (selected.front() + step < 0 || selected.back() + step >= (long long)places_.size())
        return;
    // Moving down has to start with the lowest row. For A B C D with rows 1 and 2 selected, the
    // swaps give A B D C and then A D B C. Starting from row 1 would carry B down twice and push C
    // up.
    if (step > 0)
        std::reverse(selected.begin(), selected.end());
    for (const long long index : selected)
        std::swap(places_[std::size_t(index)], places_[std::size_t(index + step)]);
    refresh();
    // The rebuild deleted the old items, so the rows are selected again at their new positions.
    // The blocker in refresh is gone by now, and these signals enable the buttons again.
    for (const long long index : selected)
        treeFrames->topLevelItem(int(index + step))->setSelected(true);
}

void ImportModelsDialog::accept() {
    framePaths.clear();
    // Keys are slot indices, one less than the number shown. Frames without a file are left out,
    // so gaps in the keys are normal.
    for (std::size_t i = 0; i < places_.size(); ++i)
        if (!places_[i].path.empty())
            framePaths[int(i)] = places_[i].path;
    QDialog::accept();
}
