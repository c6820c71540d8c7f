// The point-class check lists: the classes an operation works on, and the classes whose points
// are reset to class 0. Classes the chunk's dense cloud does not hold are offered disabled.
#pragma once

#include <set>

#include <QDialog>

class Chunk;
class DenseCloud;
class QShowEvent;
class QTreeWidget;

// The shared form: a one-column check list of classes and OK / Cancel.
class PointClassesDialog : public QDialog {
public:
    ~PointClassesDialog() override;

    // On entry the preset (how "all" reads depends on the dialog), on OK the result.
    std::set<int> classes;
    // Tells which classes occur; may be null, not owned.
    Chunk* chunk = nullptr;

    QTreeWidget* tree() const { return tree_; }

protected:
    // firstCode: the lowest table code offered.
    PointClassesDialog(QWidget* parent, const char* context, const char* title, int firstCode);

    void showEvent(QShowEvent* event) override;
    // The checked enabled codes; allChecked tells whether no enabled item was unchecked.
    std::set<int> checkedClasses(bool& allChecked) const;
    // The cloud whose classes are offered, or null.
    virtual DenseCloud* denseCloud() const = 0;

private:
    QTreeWidget* tree_;
};

class SelectClassesDialog : public PointClassesDialog {
public:
    explicit SelectClassesDialog(QWidget* parent = nullptr);
    ~SelectClassesDialog() override;

    // Every enabled class checked, or none enabled: the empty set (all classes).
    void accept() override;

protected:
    // Only a chunk of one frame, with frame 0 active.
    DenseCloud* denseCloud() const override;
};

class ResetClassesDialog : public PointClassesDialog {
public:
    explicit ResetClassesDialog(QWidget* parent = nullptr);
    ~ResetClassesDialog() override;

    // Every enabled class checked: {-1} (any class); nothing checked: the empty set (none).
    void accept() override;

protected:
    // The active frame's cloud.
    DenseCloud* denseCloud() const override;
};
