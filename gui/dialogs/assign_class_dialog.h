// The source and target class of assigning a class to the selected points of a dense cloud.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include <QDialog>
#include <QVariantMap>

class DenseCloud;
class QComboBox;
class QShowEvent;
class Workspace;

namespace point_classes {

// Per class byte value (bits 0 to 5) whether a selected point not removed holds it.
using ClassPresence = std::array<bool, 256>;

// Walks the cloud's octree in step with its selection: subtrees outside the selection are
// skipped, wholly selected nodes count every point, partly selected ones their flagged points.
// Without a selection nothing counts. Each node visited is reported to onVisit when given.
// Child indices, point ranges and the depth are checked against the cloud as the walk goes:
// false for a damaged octree, presence then holding what was seen before the fault.
bool selectedClasses(const DenseCloud& cloud, ClassPresence& presence,
                     const std::function<void(std::int32_t node)>& onVisit = {});

}  // namespace point_classes

// From offers "Any class" and the classes present among the selected points, To the named classes.
class AssignClassDialog : public QDialog {
public:
    explicit AssignClassDialog(QWidget* parent = nullptr);

    // -1: any class.
    std::int32_t fromClass = -1;
    std::int32_t toClass = 0;
    // Not owned; kept alive by the caller during exec.
    DenseCloud* denseCloud = nullptr;

    // A To class no item holds keeps the class given.
    void accept() override;

    QComboBox* fromCombo;
    QComboBox* toCombo;

protected:
    void showEvent(QShowEvent* event) override;
};

namespace assign_class_dialog {

// The seam's "AssignClassDialog": "source_class" and "target_class" in and out, over the dense
// cloud of the active chunk's active frame.
bool exec(QWidget* parent, const std::shared_ptr<Workspace>& workspace, QVariantMap& values);

}  // namespace assign_class_dialog
