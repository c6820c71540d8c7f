/*
 * Finds which classes the selected points of a dense cloud hold and offers them as the source of a
 * class change, beside a fixed list of targets. selectedClasses walks the octree and a selection
 * cursor in parallel and fills a table of flags; the dialog turns the set flags into items when it
 * is shown, and accept reads the chosen codes back into the fields. exec ties this to the active
 * chunk's frame and the command's value map. The fields and the cloud must be set before the
 * dialog is shown, since the source list is built and both choices are made then.
 */
#include "gui/dialogs/assign_class_dialog.h"

#include <vector>

#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QShowEvent>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "commands/batch_parameter.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/products/dense_cloud.h"
#include "document/products/dense_cloud_selection.h"
#include "document/workspace.h"
#include "gui/dialogs/processing_dialog_parts.h"
#include "gui/shell/message_boxes.h"

namespace point_classes {

namespace {

// The node's children lie in the node array and its points in the point array.
bool nodeIsSound(const DenseCloud& cloud, const DenseNode& node) {
    const std::size_t nodes = cloud.nodes().size();
    // -1 passes as no child. An index back to an earlier node, such as 0, also passes here; the
    // visit limit of the walk catches it.
    for (const std::int32_t child : node.children)
        if (child < -1 || (child >= 0 && std::size_t(child) >= nodes))
            return false;
    // Subtracting avoids the sum first + count, which could wrap for huge values, and is valid
    // only once first <= points holds. With 8 points and first 6, a count of 2 passes and 3 fails.
    const std::uint64_t points = cloud.points().size();
    return node.first <= points && node.count <= points - node.first;
}

// Null flags count every point. The mask keeps bits 0 to 5, so the index stays below 64 in a table
// of 256.
void addClasses(const DensePoint* points, std::uint64_t count, const std::uint8_t* flags,
                ClassPresence& presence) {
    for (std::uint64_t i = 0; i < count; ++i)
        if ((!flags || flags[i]) && !points[i].removed())
            presence[points[i].classByte & kDenseClassMask] = true;
}

}  // namespace

// presence is only added to, never cleared, so the caller has to pass it initialised.
bool selectedClasses(const DenseCloud& cloud, ClassPresence& presence,
                     const std::function<void(std::int32_t node)>& onVisit) {
    const std::shared_ptr<DenseCloudSelection> selection = cloud.selection();
    if (!selection || cloud.nodes().empty())
        return true;
    // The cursor is given a bare pointer; the shared_ptr above holds the selection for the whole
    // walk.
    DenseCloudSelectionCursor cursor(selection.get());
    std::vector<std::uint8_t> flags;
    // A tree visits each node once: more visits mean shared or cyclic children.
    std::uint64_t visits = 0;
    const std::uint64_t limit = cloud.nodes().size();
    for (DenseCloudIterator it(cloud); it.valid(); it.next()) {
        // Tested before the node is read. With 5 nodes the sixth visit fails; with depth 3 the
        // levels 0 to 2 are allowed.
        if (++visits > limit || it.level() >= cloud.depth())
            return false;
        const DenseNode& node = cloud.nodes()[std::size_t(it.node())];
        // Checked before next() follows the children.
        if (!nodeIsSound(cloud, node))
            return false;
        if (onVisit)
            onVisit(it.node());
        const DenseCloudSelectionCursor::Coverage coverage = cursor.seek(it.path());
        // The node itself has been reported to onVisit by now, but nothing below it will be.
        if (coverage == DenseCloudSelectionCursor::NotCovered) {
            it.skipChildren();
            continue;
        }
        const DensePoint* points = cloud.points().data() + node.first;
        // The children are still visited after this, because a node's range covers its own points
        // and not those of the nodes below it.
        if (coverage == DenseCloudSelectionCursor::WhollySelected) {
            addClasses(points, node.count, nullptr, presence);
        } else {
            DenseCloudSelection::selectTileByClasses(*selection, cloud, it.node(), cursor, flags);
            // addClasses reads one flag per point of the node, so a shorter vector would be read
            // past its end.
            if (flags.size() < node.count)
                return false;
            addClasses(points, node.count, flags.data(), presence);
        }
    }
    return true;
}

}  // namespace point_classes

namespace {

QString assignText(const char* source) {
    return QCoreApplication::translate("AssignClassDialog", source);
}

// The code travels as item data because rows and codes differ in From: with classes 2, 3 and 5
// present, class 5 is item 3, after "Any class".
void addAssignClassItem(QComboBox* combo, int code, const char* name) {
    combo->addItem(QCoreApplication::translate("PointClasses", name), code);
}

}  // namespace

AssignClassDialog::AssignClassDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      fromCombo(new QComboBox(this)),
      toCombo(new QComboBox(this)) {
    setObjectName(QStringLiteral("AssignClassDialog"));
    setWindowTitle(assignText("Assign Class"));
    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(assignText("From:"), this), 0, 0);
    grid->addWidget(fromCombo, 0, 1);
    grid->addWidget(new QLabel(assignText("To:"), this), 1, 0);
    grid->addWidget(toCombo, 1, 1);
    grid->setColumnStretch(1, 1);
    // The targets do not depend on the cloud, so they are filled once here; From waits for
    // showEvent.
    for (const auto& [code, name] : pointClassNames())
        addAssignClassItem(toCombo, code, name);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setCenterButtons(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &AssignClassDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addItem(new QSpacerItem(20, 10, QSizePolicy::Minimum, QSizePolicy::Expanding));
    layout->addWidget(buttons);
    resize(300, 120);
}

void AssignClassDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The window system sends show events too, for instance when a minimised window is restored;
    // filling again would double the items.
    if (event->spontaneous())
        return;
    fromCombo->addItem(QCoreApplication::translate("PointClasses", "Any class"), -1);
    point_classes::ClassPresence presence{};
    // After the warning the list is still filled, with the classes found before the fault.
    if (denseCloud && !point_classes::selectedClasses(*denseCloud, presence))
        ::showWarning(
            this, assignText("The dense cloud is damaged: its octree refers outside its nodes or points"));
    for (const auto& [code, name] : pointClassNames())
        if (presence[std::size_t(code)])
            addAssignClassItem(fromCombo, code, name);
    // Selected last, since the items have to exist first.
    processing_dialogs::selectValue(fromCombo, fromClass);
    processing_dialogs::selectValue(toCombo, toClass);
}

void AssignClassDialog::accept() {
    fromClass = processing_dialogs::currentValue(fromCombo, fromClass);
    // Without a current item the class given stays: 0 would reclassify to "Created".
    toClass = processing_dialogs::currentValue(toCombo, toClass);
    QDialog::accept();
}

namespace assign_class_dialog {

bool exec(QWidget* parent, const std::shared_ptr<Workspace>& workspace, QVariantMap& values) {
    const std::shared_ptr<Chunk> chunk = workspace ? workspace->activeChunk() : nullptr;
    const std::shared_ptr<Frame> frame = chunk ? chunk->frame() : nullptr;
    // Each missing link in this chain gives a null cloud, and the dialog then offers only "Any
    // class". The local shared_ptr keeps the cloud alive while the dialog holds its bare pointer.
    const std::shared_ptr<DenseCloud> cloud = frame ? frame->denseCloud() : nullptr;
    AssignClassDialog dialog(parent);
    dialog.fromClass = values.value(QStringLiteral("source_class"), -1).toInt();
    dialog.toClass = values.value(QStringLiteral("target_class"), 0).toInt();
    dialog.denseCloud = cloud.get();
    // On Cancel the map keeps the values it came with.
    if (dialog.exec() != QDialog::Accepted)
        return false;
    values.insert(QStringLiteral("source_class"), dialog.fromClass);
    values.insert(QStringLiteral("target_class"), dialog.toClass);
    return true;
}

}  // namespace assign_class_dialog
