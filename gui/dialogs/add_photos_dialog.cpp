/*
 * Lets the user pick one entry from a list of data layouts, each drawn with an icon, a bold title
 * and a summary. The free function exec fills the dialog from a value map, runs it and writes the
 * chosen row back. The preselected row is kept in selected_, applied again when the dialog is
 * shown and replaced by the list's current row on acceptance. AddFramesDialog shares all of this
 * and differs in its title and translation context.
 */
#include "gui/dialogs/add_photos_dialog.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFont>
#include <QFontMetrics>
#include <QIcon>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QStringList>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

// Resources of a static library are registered by hand, outside any namespace.
static void initDialogImages() {
    Q_INIT_RESOURCE(dialog_images);
}

namespace add_photos_dialog {

namespace {

// addEntry stores the summary under this role and the delegate's paint reads it back, so the two
// must agree on it.
constexpr int kSummaryRole = Qt::UserRole + 1;

// Icon on the left, the title in bold above the summary.
class LayoutRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
        return {AddPhotosDialog::kRowWidth, AddPhotosDialog::kRowHeight};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        // The style draws the row from a copy without text and icon, which leaves the background
        // and the selection highlight. The contents are then painted on top by hand.
        QStyleOptionViewItem background = option;
        initStyleOption(&background, index);
        background.text.clear();
        background.icon = QIcon();
        QApplication::style()->drawControl(QStyle::CE_ItemViewItem, &background, painter, background.widget);

        const int m = AddPhotosDialog::kRowMargin;
        const QRect inner = option.rect.adjusted(m, m, -m, -m);
        const QIcon icon = index.data(Qt::DecorationRole).value<QIcon>();
        const int side = AddPhotosDialog::kIconSize;
        // The icon is centred vertically in the row: with a side of 32 and a centre at y 40, its
        // top is at 24.
        icon.paint(painter, QRect(inner.left(), inner.center().y() - side / 2, side, side));

        const QRect text = inner.adjusted(side + m, 0, 0, 0);
        const bool selected = option.state & QStyle::State_Selected;
        // The view uses the same painter for other rows, so the pen and font set here are restored
        // afterwards.
        painter->save();
        painter->setPen(option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
        QFont bold = option.font;
        bold.setBold(true);
        painter->setFont(bold);
        painter->drawText(text, Qt::AlignLeft | Qt::AlignTop, index.data(Qt::DisplayRole).toString());
        painter->setFont(option.font);
        painter->drawText(text, Qt::AlignLeft | Qt::AlignBottom, index.data(kSummaryRole).toString());
        painter->restore();
    }
};

}  // namespace

// The map serves as both input and output. On Cancel it is left unchanged; on OK "row" receives
// the chosen index, which is -1 if no row was current.
bool exec(QWidget* parent, QVariantMap& values) {
    AddPhotosDialog dialog(parent);
    const QStringList titles = values.value("titles").toStringList();
    const QStringList summaries = values.value("summaries").toStringList();
    const QStringList icons = values.value("icons").toStringList();
    // The titles set the number of rows. Where the summaries or icons are shorter, value(i) yields
    // an empty string instead of reading past the end.
    for (int i = 0; i < titles.size(); ++i)
        dialog.addEntry(titles[i], summaries.value(i), QIcon(icons.value(i)));
    dialog.setSelectedIndex(values.value("row", 0).toInt());
    if (dialog.exec() != QDialog::Accepted)
        return false;
    values["row"] = dialog.selectedIndex();
    return true;
}

}  // namespace add_photos_dialog

AddPhotosDialog::AddPhotosDialog(QWidget* parent)
    : AddPhotosDialog(parent, "AddPhotosDialog", "Add Photos") {}

AddFramesDialog::AddFramesDialog(QWidget* parent)
    : AddPhotosDialog(parent, "AddFramesDialog", "Add Frames") {}

AddPhotosDialog::AddPhotosDialog(QWidget* parent, const char* context, const char* title)
    : QDialog(parent, Qt::WindowCloseButtonHint), list_(new QListWidget(this)) {
    // This comes first so that the images are registered before entries with icons are added.
    initDialogImages();
    setWindowTitle(QCoreApplication::translate(context, title));
    // The view does not take ownership of a delegate, so the list is also made its parent and
    // deletes it.
    list_->setItemDelegate(new add_photos_dialog::LayoutRowDelegate(list_));
    list_->setIconSize(QSize(kIconSize, kIconSize));
    list_->setSelectionMode(QAbstractItemView::SingleSelection);

    auto* buttons = buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setCenterButtons(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &AddPhotosDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &AddPhotosDialog::reject);
    // A double click makes its row current first, so accept() picks up the clicked row as if OK
    // had been pressed.
    connect(list_, &QListWidget::itemDoubleClicked, this, &AddPhotosDialog::accept);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QCoreApplication::translate(context, "Please select data layout:"), this));
    layout->addWidget(list_);
    layout->addWidget(buttons);
    resize(kWidth, kHeight);
}

void AddPhotosDialog::addEntry(const QString& title, const QString& summary, const QIcon& icon) {
    // Passing the list to the constructor appends the item and hands over its ownership, so rows
    // follow the order of the calls.
    auto* item = new QListWidgetItem(icon, title, list_);
    item->setData(add_photos_dialog::kSummaryRole, summary);
}

// An index outside the list, such as -1, leaves no current row. It is still remembered, as
// showEvent applies it again.
void AddPhotosDialog::setSelectedIndex(int index) {
    selected_ = index;
    list_->setCurrentRow(index);
}

void AddPhotosDialog::showEvent(QShowEvent* event) {
    list_->setCurrentRow(selected_);
    // A list taking the focus without a current row makes its first row current, and OK would
    // then hand back a row the caller did not preselect: the focus goes to the buttons instead.
    if (list_->currentRow() < 0)
        buttons_->setFocus();
    QDialog::showEvent(event);
}

// Selection is read before the base class ends the dialog, so exec finds the final row afterwards.
// Without a valid current index it becomes -1.
void AddPhotosDialog::accept() {
    selected_ = list_->currentIndex().isValid() ? list_->currentRow() : -1;
    QDialog::accept();
}
