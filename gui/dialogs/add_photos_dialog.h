// The layout choosers of adding photos and of adding frames: one row per layout (icon, bold title,
// summary), the preselected one current, OK and Cancel. The two differ only in title and context.
#pragma once

#include <QDialog>
#include <QString>
#include <QVariantMap>

class QDialogButtonBox;
class QIcon;
class QListWidget;

class AddPhotosDialog : public QDialog {
public:
    // The size it opens with, the icon size, the row size and the margin around a row's icon and
    // texts, in pixels.
    static constexpr int kWidth = 352;
    static constexpr int kHeight = 317;
    static constexpr int kIconSize = 32;
    static constexpr int kRowWidth = 100;
    static constexpr int kRowHeight = 52;
    static constexpr int kRowMargin = 10;

    explicit AddPhotosDialog(QWidget* parent = nullptr);

    void addEntry(const QString& title, const QString& summary, const QIcon& icon);
    // The row made current when the dialog opens; after OK the row that was current, -1 for none.
    void setSelectedIndex(int index);
    int selectedIndex() const { return selected_; }

    QListWidget* list() const { return list_; }

    void accept() override;

protected:
    // The chooser titled title, its texts translated in context.
    AddPhotosDialog(QWidget* parent, const char* context, const char* title);
    void showEvent(QShowEvent* event) override;

private:
    QListWidget* list_;
    QDialogButtonBox* buttons_;
    int selected_ = 0;
};

class AddFramesDialog : public AddPhotosDialog {
public:
    explicit AddFramesDialog(QWidget* parent = nullptr);
};

namespace add_photos_dialog {

// The user-interface seam's "AddPhotosDialog" call: entries from the string lists "titles",
// "summaries" and "icons" (resource paths), preselected "row"; on OK "row" receives the chosen
// row. False when the user cancelled.
bool exec(QWidget* parent, QVariantMap& values);

}  // namespace add_photos_dialog
