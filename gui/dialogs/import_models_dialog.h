// One mesh file per frame: proposed from the numbers ending the file names, then moved between
// frames by the user.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include <QDialog>
#include <QStringList>
#include <QVariantMap>

class QPushButton;
class QShowEvent;
class QTreeWidget;

class ImportModelsDialog : public QDialog {
public:
    explicit ImportModelsDialog(QWidget* parent = nullptr);

    struct FileEntry {
        std::string path;  // as given; empty for a frame without a file
        std::string name;  // after the last separator, '\\' counted as one
    };

    // Places the paths, sorted by name in natural order and cut to the frame count: a name whose
    // part before its first "." ends in the number k (1 to frameCount) goes to frame k - 1 when
    // that is free, the others to the first free frame at or after the one used before them.
    void setFiles(const std::vector<std::string>& paths, std::size_t frameCount);
    const std::vector<FileEntry>& places() const { return places_; }

    // Filled by accept: frame index to path, for the frames with a file.
    std::map<int, std::string> framePaths;

    void accept() override;
    // The move buttons are enabled exactly while rows are selected.
    void updateControls();
    // Move the selected rows by one frame; nothing when one would leave the list.
    void onMoveUp();
    void onMoveDown();

    QTreeWidget* treeFrames;
    QPushButton* buttonMoveUp;
    QPushButton* buttonMoveDown;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    void move(int step);

    std::vector<FileEntry> places_;
};

namespace import_models_dialog {

// The run of decimal digits ending the part of name before its first "."; -1 when there is none.
long long trailingNumber(const std::string& name);

// The seam's "ImportModelsDialog": "files" and "frame_count" in, "assignment" (frame index as
// text to path) out; "title" is the window title.
bool exec(QWidget* parent, QVariantMap& values);

}  // namespace import_models_dialog
