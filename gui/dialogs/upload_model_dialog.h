// The upload dialog of a chunk's model: the service list, title, description with its character
// count, the masked API key with a note on where the service shows it, and "Remember API key".
#pragma once

#include <QDialog>
#include <QString>
#include <QVariantMap>

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;

class UploadModelDialog : public QDialog {
public:
    static constexpr int kIconSize = 32;

    explicit UploadModelDialog(QWidget* parent = nullptr);

    // The values of the user-interface seam's "UploadModelDialog" call: "service" (1 is listed
    // first, then 0), "title", "description", "token_sketchfab", "token_verold", "remember".
    void setValues(const QVariantMap& values);
    // "service", "title", "description", "token" (of the selected service) and "remember", plus
    // the tokens of both services as typed.
    QVariantMap values() const;

    QListWidget* services() const { return services_; }
    QLineEdit* titleEdit() const { return title_; }
    QPlainTextEdit* descriptionEdit() const { return description_; }
    QLabel* characterCount() const { return count_; }
    QLineEdit* tokenEdit() const { return token_; }
    QLabel* tokenNote() const { return note_; }
    QCheckBox* rememberBox() const { return remember_; }

private:
    int selectedService() const;
    // The token typed for the service left is kept, the one of the service chosen shown.
    void showService(int row);

    QListWidget* services_;
    QLineEdit* title_;
    QPlainTextEdit* description_;
    QLabel* count_;
    QLineEdit* token_;
    QLabel* note_;
    QCheckBox* remember_;
    QString tokens_[2];      // by service number, as typed
    QString remembered_[2];  // by service number, as handed in
    int shownRow_ = -1;
};

namespace upload_model_dialog {

// The user-interface seam's "UploadModelDialog" call; false when the user cancelled.
bool exec(QWidget* parent, QVariantMap& values);

}  // namespace upload_model_dialog
