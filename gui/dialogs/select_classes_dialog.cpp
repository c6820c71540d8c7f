#include "gui/dialogs/select_classes_dialog.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QShowEvent>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "commands/batch_parameter.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/products/dense_cloud.h"
#include "gui/dialogs/point_class_counts.h"

namespace {

DenseCloud* loadedCloud(const std::shared_ptr<Frame>& frame) {
    if (!frame || !frame->load())
        return nullptr;
    const std::shared_ptr<DenseCloud> cloud = frame->denseCloud();
    if (!cloud)
        return nullptr;
    // A cloud read lazily has no points in memory until now.
    if (!cloud->isLoaded())
        cloud->load(nullptr);
    return cloud.get();
}

}  // namespace

PointClassesDialog::PointClassesDialog(QWidget* parent, const char* context, const char* title, int firstCode)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      tree_(new QTreeWidget(this)) {
    setObjectName(QString::fromLatin1(context));
    setWindowTitle(QCoreApplication::translate(context, title));
    tree_->setObjectName(QStringLiteral("treeClasses"));
    tree_->setColumnCount(1);
    tree_->headerItem()->setText(0, QStringLiteral("1"));
    tree_->setHeaderHidden(true);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName(QStringLiteral("buttonBox"));
    buttons->setCenterButtons(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    layout->addWidget(tree_);
    layout->addWidget(buttons);
    resize(352, 300);

    for (const auto& entry : pointClassNames()) {
        if (entry.first < firstCode)
            continue;
        auto* item = new QTreeWidgetItem(tree_, {QCoreApplication::translate("PointClasses", entry.second)});
        item->setData(0, Qt::UserRole, entry.first);
        item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
        item->setCheckState(0, Qt::Checked);
    }
}

PointClassesDialog::~PointClassesDialog() = default;

void PointClassesDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    point_classes::ClassCounts counts{};
    const DenseCloud* cloud = denseCloud();
    if (cloud)
        point_classes::countClasses(cloud->points().data(), cloud->points().size(), counts);
    for (int i = 0; i < tree_->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = tree_->topLevelItem(i);
        // Disabled by an earlier showing: stays as it is.
        if (!(item->flags() & Qt::ItemIsEnabled))
            continue;
        const int code = item->data(0, Qt::UserRole).toInt();
        const bool checked = classes.empty() || classes.count(code);
        if (cloud && code >= 0 && code < 256 && counts[std::size_t(code)] == 0) {
            item->setFlags(item->flags() & ~Qt::ItemIsEnabled);
            item->setCheckState(0, Qt::Unchecked);
        } else {
            item->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
        }
    }
}

std::set<int> PointClassesDialog::checkedClasses(bool& allChecked) const {
    std::set<int> checked;
    allChecked = true;
    for (int i = 0; i < tree_->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = tree_->topLevelItem(i);
        if (!(item->flags() & Qt::ItemIsEnabled))
            continue;
        if (item->checkState(0) == Qt::Checked)
            checked.insert(item->data(0, Qt::UserRole).toInt());
        else
            allChecked = false;
    }
    return checked;
}

SelectClassesDialog::SelectClassesDialog(QWidget* parent)
    : PointClassesDialog(parent, "SelectClassesDialog",
                         QT_TRANSLATE_NOOP("SelectClassesDialog", "Select Point Classes"), 0) {}

SelectClassesDialog::~SelectClassesDialog() = default;

DenseCloud* SelectClassesDialog::denseCloud() const {
    // Several frames may hold different classes: then every class is offered.
    if (!chunk || chunk->frameCount() != 1 || chunk->activeFrame() != 0)
        return nullptr;
    return loadedCloud(chunk->frameAt(0));
}

void SelectClassesDialog::accept() {
    bool allChecked = false;
    classes = checkedClasses(allChecked);
    if (allChecked)
        classes.clear();
    QDialog::accept();
}

ResetClassesDialog::ResetClassesDialog(QWidget* parent)
    : PointClassesDialog(parent, "ResetClassesDialog",
                         QT_TRANSLATE_NOOP("ResetClassesDialog", "Reset Point Classes"), 1) {}

ResetClassesDialog::~ResetClassesDialog() = default;

DenseCloud* ResetClassesDialog::denseCloud() const {
    return chunk ? loadedCloud(chunk->frame()) : nullptr;
}

void ResetClassesDialog::accept() {
    bool allChecked = false;
    classes = checkedClasses(allChecked);
    if (allChecked && !classes.empty())
        classes = {-1};
    QDialog::accept();
}
