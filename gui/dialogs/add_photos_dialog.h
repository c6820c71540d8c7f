// The layout chooser of adding photos: one row per layout (icon, bold title, summary), the first
// one current, OK and Cancel.
#pragma once

#include <QDialog>
#include <QString>
#include <QVariantMap>

class QIcon;
class QListWidget;

class AddPhotosDialog : public QDialog {
public:
    // The size it opens with, the icon size, the row size and the margin around a row's icon and
    // texts, in pixels.
    static constexpr int kWidth = 480;
    static constexpr int kHeight = 360;
    static constexpr int kIconSize = 32;
    static constexpr int kRowWidth = 100;
    static constexpr int kRowHeight = 64;
    static constexpr int kRowMargin = 10;

    explicit AddPhotosDialog(QWidget* parent = nullptr);

    void addEntry(const QString& title, const QString& summary, const QIcon& icon);
    // The row made current when the dialog opens; after OK the row that was current, -1 for none.
    void setSelectedIndex(int index);
    int selectedIndex() const { return selected_; }

    QListWidget* list() const { return list_; }

    void accept() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QListWidget* list_;
    int selected_ = 0;
};

namespace add_photos_dialog {

// The user-interface seam's "AddPhotosDialog" call: entries from the string lists "titles",
// "summaries" and "icons" (resource paths), preselected "row"; on OK "row" receives the chosen
// row. False when the user cancelled.
bool exec(QWidget* parent, QVariantMap& values);

}  // namespace add_photos_dialog
